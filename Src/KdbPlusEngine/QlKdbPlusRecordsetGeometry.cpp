// The geometry store of QlKdbPlusRecordset: the records of "Geometry" and
// the entries of "Index" that point at them. The records' forms are
// KdbGeometryStore's; these members bring the dataset's file, form and
// index entries to it.
#include <new>
#include <vector>

#include "Algorithm/QlQTreeManager.h"
#include "Base/QlMemoryStream.h"
#include "CompoundFile/QlFileLogical.h"
#include "Geometry/QlGeometry.h"
#include "KdbBytes.h"
#include "KdbGeometryBlock.h"
#include "KdbGeometryStore.h"
#include "QlKdbPlusDatasetVector.h"
#include "QlKdbPlusRecordset.h"

namespace Qel {

// ---- Work buffer ----------------------------------------------------------------

bool QlKdbPlusRecordset::GrowWorkBuffer(unsigned int size)
{
    // A buffer that is already large enough is kept, so the size only grows between calls to
    // FreeWorkBuffer. A null buffer goes on even for size 0, which is then refused below.
    if (m_pWorkBuffer && size <= m_nWorkBufferSize)
        return true;
    // Rounded up to a whole number of steps: a size one byte over a step takes two steps, an exact
    // multiple stays as it is. The sum is made in 64 bits because a size near the top of unsigned
    // int would wrap to a small one.
    const unsigned long long want =
        (static_cast<unsigned long long>(size) + WorkBufferStep - 1) / WorkBufferStep * WorkBufferStep;
    // The old buffer goes first, so its bytes are not carried over and pointers into it end here.
    // If a check below fails, the recordset is left with no buffer and size 0, not with the former
    // one.
    FreeWorkBuffer();
    if (want == 0 || want > 0x7FFFFFFFull)
        return false;
    m_pWorkBuffer = new (std::nothrow) unsigned char[size_t(want)];
    if (!m_pWorkBuffer)
        return false;
    m_nWorkBufferSize = static_cast<unsigned int>(want);
    return true;
}

void QlKdbPlusRecordset::FreeWorkBuffer()
{
    // Pointer and size are reset together: GrowWorkBuffer trusts the size only beside a non-null
    // pointer, and Close may call this when no buffer was ever made.
    delete[] m_pWorkBuffer;
    m_pWorkBuffer = nullptr;
    m_nWorkBufferSize = 0;
}

// ---- Static operations ------------------------------------------------------------

bool QlKdbPlusRecordset::WriteGeoData(QlFileLogical& file, const QlGeometry& geometry)
{
    // The block is built whole in memory before the file is touched, so a geometry that refuses to
    // save writes nothing.
    std::vector<unsigned char> block;
    if (!KdbGeometryBlock::Save(geometry, QlDataCodec::encRaw, false, block))
        return false;
    file.Write(block.data(), unsigned(block.size()));
    return true;
}

bool QlKdbPlusRecordset::ReadGeoData(QlFileLogical& file, QlGeometry& geometry)
{
    unsigned char bytes[16];
    const unsigned int at = file.GetPosition();
    // The length is compared with the position before the subtraction, which is unsigned and would
    // wrap if the position lay past the end. With length 100 and position 90 only 10 bytes remain,
    // so nothing is read.
    if (file.GetLength() < at || file.GetLength() - at < sizeof bytes || file.Read(bytes, sizeof bytes) != sizeof bytes)
        return false;
    return KdbGeometryBlock::Load(geometry, bytes, sizeof bytes, QlDataCodec::encRaw, false);
}

bool QlKdbPlusRecordset::WriteGeoStyle(QlFileLogical& file, const QlGeometry& geometry)
{
    std::vector<unsigned char> block;
    if (!KdbGeometryStore::AppendStyleBlock(block, geometry))
        return false;
    file.Write(block.data(), unsigned(block.size()));
    return true;
}

int QlKdbPlusRecordset::GetGeoDataSize(const QlGeometry& geometry)
{
    // The size is found by saving the geometry in the same raw form WriteGeoData uses and
    // measuring the result, so a call costs a full save. A geometry that cannot be saved gives -1.
    std::vector<unsigned char> block;
    return KdbGeometryBlock::Save(geometry, QlDataCodec::encRaw, false, block) ? int(block.size()) : -1;
}

bool QlKdbPlusRecordset::HasBounds(const QlGeometry& geometry)
{
    const QlGeometry::Type type = geometry.GetType();
    return type != QlGeometry::GeoPoint && type != QlGeometry::GeoPointZ;
}

bool QlKdbPlusRecordset::WriteGeometry(QlFileLogical& file, const QlGeometry& geometry)
{
    // Goes through a growing memory stream, since the saved size is not known beforehand. After
    // the save the stream's position is the number of bytes written.
    QlMemoryStream stream;
    if (!stream.Open(QlStreamStore, 1024) || !geometry.Save(stream, QlDataCodec::encRaw, false))
        return false;
    file.Write(stream.GetData(), unsigned(stream.GetPosition()));
    return true;
}

// ---- Bodies -------------------------------------------------------------------------

int QlKdbPlusRecordset::CompressGeometryData(bool& zipped, int& unpackedSize)
{
    // Both outputs are set before the first return, so they hold defined values even when the
    // result is -1.
    zipped = false;
    unpackedSize = 0;
    if (!m_pPendingGeometry)
        return -1;
    return CompressGeometryData(*m_pPendingGeometry, zipped, unpackedSize);
}

int QlKdbPlusRecordset::CompressGeometryData(const QlGeometry& geometry, bool& zipped, int& unpackedSize)
{
    zipped = false;
    unpackedSize = 0;
    if (!m_pDataset)
        return -1;
    // The form comes from the dataset, so the sizes reported are those of a body prepared for this
    // dataset and not of the geometry's raw block.
    const KdbGeometryStore::Body body = KdbGeometryStore::Prepare(KdbGeometryStore::Form::Of(*m_pDataset), *this, geometry);
    zipped = body.zipped;
    unpackedSize = body.unpacked;
    return body.size;
}


// ---- Geometry store: members over the dataset -------------------------------------

bool QlKdbPlusRecordset::GetGeometryDirectly(int position, QlGeometry*& geometry)
{
    QlKdbPlusDatasetVector* dataset = GetKdbDataset();
    // The position comes from the caller but the identifier from the current index entry: both
    // must belong to the same feature, or the geometry carries another feature's identifier.
    return dataset && ReadGeometry(position, dataset->GetIDByIndex(m_nCurrentIndex), geometry);
}

bool QlKdbPlusRecordset::ReadGeometry(int position, int id, QlGeometry*& geometry)
{
    QlKdbPlusDatasetVector* dataset = GetKdbDataset();
    QlFileLogical* file = dataset ? dataset->GetGeometryFile() : nullptr;
    if (!file || !KdbGeometryStore::Read(*file, KdbGeometryStore::Form::Of(*dataset), *this, position, geometry))
        return false;
    // The identifier is the one the caller passes, set after the read, so it replaces whatever the
    // read left in the geometry.
    geometry->SetID(id);
    return true;
}

bool QlKdbPlusRecordset::GetGeometryBoundsDirectly(int position, QlRect2D& bounds, double& minZ, double& maxZ)
{
    QlKdbPlusDatasetVector* dataset = GetKdbDataset();
    QlFileLogical* file = dataset ? dataset->GetGeometryFile() : nullptr;
    if (!file || dataset->GetType() == QlDataset::Tabular)
        return false;
    // ReadBounds is given only the rectangle, so the heights stay 0 for each feature read this
    // way. When the test above fails, the outputs keep the caller's values.
    minZ = 0;
    maxZ = 0;
    bounds.SetEmpty();
    return KdbGeometryStore::ReadBounds(*file, KdbGeometryStore::Form::Of(*dataset), *this, position, bounds);
}

unsigned char QlKdbPlusRecordset::GetGeometryBounds(QlRect2D& bounds, double& minZ, double& maxZ)
{
    if (!IsOpen() || !HasGeometry() || IsBOF() || IsEOF() || !GetSpatialFilterFlag(m_nCurrentIndex))
        return 0;
    const int position = GetKdbDataset()->GetGeoPosByIndex(m_nCurrentIndex);
    // Positions below 16 are refused before the file is read, and the outputs are then left as the
    // caller set them.
    if (position < 16)
        return 0;
    return GetGeometryBoundsDirectly(position, bounds, minZ, maxZ) ? 1 : 0;
}

bool QlKdbPlusRecordset::AppendGeometryRecord(int id, const QlGeometry& geometry)
{
    QlKdbPlusDatasetVector* dataset = GetKdbDataset();
    QlFileLogical* file = dataset ? dataset->GetGeometryFile() : nullptr;
    if (!file || id < 1)
        return false;
    const KdbGeometryStore::Form form = KdbGeometryStore::Form::Of(*dataset);
    const unsigned int end = file->GetLength();
    // For this type no record is written: the entry gets the present end of the file as its
    // position.
    if (form.type == QlDataset::TIN2)
        return dataset->AddNewIDandPos(id, int(end));
    KdbGeometryStore::Bytes record;
    if (!form.IsHeaded() && !form.IsBare())
        return false;
    if (!KdbGeometryStore::Build(form, *this, geometry, form.Codes(), record))
        return false;
    // The record first: the entry points at it only once it is written.
    unsigned int position = 0;
    if (!AppendRecord(*file, form, id, record, position))
        return false;
    // A refused entry would leave a record that nothing points at, so the file is cut back to
    // where the record began.
    if (!dataset->AddNewIDandPos(id, int(position))) {
        file->SetLength(position);
        return false;
    }
    return true;
}

bool QlKdbPlusRecordset::AppendRecord(QlFileLogical& file, const KdbGeometryStore::Form& form, int id,
                                      std::vector<unsigned char>& record, unsigned int& position)
{
    position = file.GetLength();
    // Positions are kept as signed int in the index, so the end of the record may not pass
    // 0x7FFFFFFF. At position 0x7FFFFF00 there is room for 255 bytes and a record of 256 is
    // refused.
    if (record.size() > 0x7FFFFFFFu - position)
        return false;
    // The head names the feature, so that "Index" can be made again from
    // the records.
    if (form.IsHeaded() && record.size() >= KdbRecordHead::Size)
        KdbBytes::PutI32(record.data(), id);
    return file.Append(record.data(), unsigned(record.size()));
}

bool QlKdbPlusRecordset::ReplaceGeometryRecord(int index, const QlGeometry& geometry)
{
    QlKdbPlusDatasetVector* dataset = GetKdbDataset();
    QlFileLogical* file = dataset ? dataset->GetGeometryFile() : nullptr;
    if (!file || index < 0 || index >= dataset->GetIndexFile().GetCount())
        return false;
    const KdbGeometryStore::Form form = KdbGeometryStore::Form::Of(*dataset);
    // Features of this type have no record of their own here, so there is nothing to replace and
    // the call succeeds.
    if (form.type == QlDataset::TIN2)
        return true;
    if (!form.IsHeaded() && !form.IsBare())
        return false;
    const int position = dataset->GetGeoPosByIndex(index);
    unsigned int oldLength = 0;
    KdbRecordHead head;
    // Called for its verdict: an entry whose position holds no readable record is refused before
    // anything is written. The length and head it returns are not used further on.
    if (!KdbGeometryStore::RecordLength(*file, form, position, oldLength, head))
        return false;
    KdbGeometryStore::Bytes record;
    if (!KdbGeometryStore::Build(form, *this, geometry, form.zip || form.Codes(), record))
        return false;
    // The new record goes to the end, never over the old one, which reads as
    // it was until the entry moves: a refusal of the disk, or of the row
    // when the entry moves back, leaves the feature's old geometry whole.
    // Once written the old record stays behind, dead.
    unsigned int end = 0;
    // Entry and identifier differ by one, so index + 1 is the identifier the head receives.
    if (!AppendRecord(*file, form, index + 1, record, end))
        return false;
    // Until this call succeeds the entry still points at the old record, so cutting the file back
    // undoes everything.
    if (!dataset->SetGeoPosByIndex(index, int(end))) {
        file->SetLength(end);
        return false;
    }
    // The old record is marked only after the entry has moved. If marking fails, the entry is put
    // back first and the file cut second; the other order would leave the entry pointing past the
    // end for a moment.
    if (form.IsHeaded() && !KdbGeometryStore::MarkDead(*file, form, position, true)) {
        dataset->SetGeoPosByIndex(index, position);
        file->SetLength(end);
        return false;
    }
    return true;
}

bool QlKdbPlusRecordset::MarkGeometryDead(int id)
{
    QlKdbPlusDatasetVector* dataset = GetKdbDataset();
    QlFileLogical* file = dataset ? dataset->GetGeometryFile() : nullptr;
    // The entry of an identifier is at id - 1. The test that it still carries this identifier
    // refuses an entry that was deleted before or is held by another feature.
    const int index = id - 1;
    if (!file || id < 1 || index >= dataset->GetIndexFile().GetCount() || dataset->GetIDByIndex(index) != id)
        return false;
    const KdbGeometryStore::Form form = KdbGeometryStore::Form::Of(*dataset);
    // The record is flagged before the entry is deleted: a failure here leaves the entry untouched
    // and the feature in place.
    if (form.IsHeaded() && !KdbGeometryStore::MarkDead(*file, form, dataset->GetGeoPosByIndex(index), true))
        return false;
    return dataset->DeleteIDandPos(id);
}

bool QlKdbPlusRecordset::RestoreGeometryRecord(int index, int id, const QlGeometry& geometry)
{
    QlKdbPlusDatasetVector* dataset = GetKdbDataset();
    QlFileLogical* file = dataset ? dataset->GetGeometryFile() : nullptr;
    if (!file || id < 1 || index < 0 || index >= dataset->GetIndexFile().GetCount())
        return false;
    const KdbGeometryStore::Form form = KdbGeometryStore::Form::Of(*dataset);
    // Undoes MarkGeometryDead with the flag turned off. It relies on the entry still holding the
    // record's position, since no position is passed in.
    if (form.IsHeaded() && !KdbGeometryStore::MarkDead(*file, form, dataset->GetGeoPosByIndex(index), false))
        return false;
    if (!dataset->SetIDByIndex(index, id))
        return false;
    // The geometry is used only for its bounds, which choose the tree cell; its record is not
    // written again. The tree stores the entry's index, not the identifier, and CreateWithBounds
    // queries this tree as well as the R-tree.
    QlQTreeManager& tree = dataset->GetQTreeManager();
    tree.Add(tree.GetIndex(geometry.GetBounds()), unsigned(index));
    return true;
}

}  // namespace Qel
