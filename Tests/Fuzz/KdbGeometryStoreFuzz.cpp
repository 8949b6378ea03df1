// The file database's "Geometry" records from arbitrary bytes. The first
// byte picks the dataset type, the second the codec and the compression
// option; the rest is the file. Records are walked from position 16: each
// one the store accepts builds a record that reads back, and an uncoded one
// re-saves stably.
#include "CompoundFile/QlFileLogical.h"
#include "CompoundFile/QlFolder.h"
#include "CompoundFile/QlStorehouse.h"
#include "Geometry/QlGeometry.h"
#include "KdbPlusEngine/KdbGeometryStore.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

using namespace Qel;

namespace {

void Check(bool condition)
{
    if (!condition)
        abort();
}

// The record as the first thing in a file of its own: does it read?
bool ReadAlone(QlFileLogical& file, const KdbGeometryStore::Form& form, QlKdbPlusRecordset& work,
               const KdbGeometryStore::Bytes& record, QlGeometry*& geometry)
{
    file.SetLength(0);
    file.SeekToBegin();
    const unsigned char header[16] = {'V', 'n', 'G', 'M'};
    file.Write(header, sizeof header);
    file.Write(record.data(), unsigned(record.size()));
    return KdbGeometryStore::Read(file, form, work, 16, geometry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const QlDataset::DatasetType types[] = {
        QlDataset::Point,  QlDataset::Line,   QlDataset::Network, QlDataset::Region,  QlDataset::Text,
        QlDataset::LineM,  QlDataset::PointZ, QlDataset::LineZ,   QlDataset::RegionZ, QlDataset::PointGL,
        QlDataset::CAD,    QlDataset::TIN2,   QlDataset::Tabular};
    static const QlDataCodec::CodecType codecs[] = {QlDataCodec::encRaw, QlDataCodec::encWord, QlDataCodec::encDWord,
                                                    QlDataCodec::encByte};
    KdbGeometryStore::Form form;
    form.type = types[data[0] % (sizeof types / sizeof types[0])];
    form.codec = codecs[data[1] % 4];
    form.zip = (data[1] & 4) != 0;

    // One compound file for many inputs; its two files start empty. It is
    // made anew now and then, since blocks given up between saves are kept.
    static const std::string path = "geometry_store_fuzz_" + std::to_string(::getpid()) + ".kdb";
    static QlStorehouse store;
    static QlFileLogical* file = nullptr;
    static QlFileLogical* again = nullptr;
    static int runs = 0;
    if (++runs % 512 == 0 && file) {
        store.Close(0);
        file = again = nullptr;
    }
    if (!file && (!store.Create(path.c_str(), 512) || !store.GetRootFolder()->CreateNewFile("Geometry", file) ||
                  !store.GetRootFolder()->CreateNewFile("Again", again)))
        abort();
    file->SetLength(0);
    file->SeekToBegin();
    file->Write(data + 2, unsigned(size - 2));
    QlKdbPlusRecordset work(nullptr);
    int position = 16;
    for (int walked = 0; walked < 64 && unsigned(position) < file->GetLength(); ++walked) {
        unsigned int length = 0;
        KdbRecordHead head;
        if (!KdbGeometryStore::RecordLength(*file, form, position, length, head) || length == 0)
            break;
        QlGeometry* geometry = nullptr;
        if (KdbGeometryStore::Read(*file, form, work, position, geometry)) {
            Check(geometry != nullptr);
            QlRect2D bounds;
            Check(KdbGeometryStore::ReadBounds(*file, form, work, position, bounds));
            for (bool compress : {false, true}) {
                // Written, read back and written again: from the second
                // writing on the bytes stay the same (the first may settle
                // what the stored record left open, such as an absent body).
                KdbGeometryStore::Bytes first, second, third;
                if (!KdbGeometryStore::Build(form, work, *geometry, compress, first))
                    continue;
                QlGeometry* back = nullptr;
                Check(ReadAlone(*again, form, work, first, back));
                Check(back->GetType() == geometry->GetType());
                const bool coded = form.IsHeaded() && first.size() >= 16 && (first[9] & 1);
                if (!coded) {
                    Check(KdbGeometryStore::Build(form, work, *back, compress, second));
                    QlGeometry* twice = nullptr;
                    Check(ReadAlone(*again, form, work, second, twice));
                    Check(KdbGeometryStore::Build(form, work, *twice, compress, third));
                    Check(second == third);
                    delete twice;
                }
                delete back;
            }
        }
        delete geometry;
        position += int(length);
    }
    return 0;
}
