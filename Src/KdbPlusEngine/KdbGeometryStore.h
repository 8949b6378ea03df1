// KdbGeometryStore: the records of a vector dataset's "Geometry" file,
// read, built and marked for a dataset's form (type, codec, compression
// option, charset). The recordset's geometry store runs on it; it needs no
// dataset, only the logical file and the recordset whose work buffer holds
// coded and zipped bodies.
//
// Sizes come from the file: a head's body size, style length and unpacked
// size are held against the bytes the file holds (and zlib's largest ratio)
// before anything is allocated; refusals are logged.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/QlTextCodec.h"
#include "Engine/QlDataset.h"
#include "Geometry/QlDataCodec.h"
#include "KdbRecordHead.h"

namespace Qel {

class QlDatasetVector;
class QlFileLogical;
class QlGeometry;
class QlKdbPlusRecordset;
struct QlRect2D;

namespace KdbGeometryStore {

using Bytes = std::vector<unsigned char>;

// The largest body size a head may announce.
constexpr uint32_t MaxBodySize = 0x2FFFFFFF;
// zlib packs at most about 1032 bytes into one.
constexpr uint32_t MaxZipRatio = 1032;

struct Form {
    QlDataset::DatasetType type = QlDataset::Tabular;
    QlDataCodec::CodecType codec = QlDataCodec::encRaw;
    bool zip = false;  // the dataset's option 2
    QlTextCodec::Charset charset = QlTextCodec::Charset(1);

    static Form Of(QlDatasetVector& dataset);
    // Bare records: types 1, 101 and 137.
    bool IsBare() const;
    // Headed records: every other type with geometry but 155.
    bool IsHeaded() const;
    // Codec 2 or 4.
    bool Codes() const;
};

// The body CompressGeometryData prepares in the work buffer.
struct Body {
    int size = 0;  // bytes in the work buffer; 0: the uncoded block; -1: no buffer
    bool zipped = false;
    bool coded = false;
    int unpacked = 0;
};
Body Prepare(const Form& form, QlKdbPlusRecordset& work, const QlGeometry& geometry);

// The style block of a CAD record: i32 length, then the style's fields for
// the geometry's dimension; a single 0 without a style.
bool AppendStyleBlock(Bytes& out, const QlGeometry& geometry);

// The record of geometry in the form; compress: the body is prepared as
// above (else the uncoded block is stored).
bool Build(const Form& form, QlKdbPlusRecordset& work, const QlGeometry& geometry, bool compress, Bytes& record);

// The record at position into geometry (made or replaced by the factory
// when null or of another type). The identifier is not set.
bool Read(QlFileLogical& file, const Form& form, QlKdbPlusRecordset& work, int position, QlGeometry*& geometry);
// The bounds of the record at position: the stored 32 bytes, else from a
// whole read.
bool ReadBounds(QlFileLogical& file, const Form& form, QlKdbPlusRecordset& work, int position, QlRect2D& bounds);
// The length of the whole record at position, and its head (headed forms).
bool RecordLength(QlFileLogical& file, const Form& form, int position, unsigned int& length, KdbRecordHead& head);
// Sets or clears flag 1 in the head at position (headed forms).
bool MarkDead(QlFileLogical& file, const Form& form, int position, bool dead);

}  // namespace KdbGeometryStore
}  // namespace Qel
