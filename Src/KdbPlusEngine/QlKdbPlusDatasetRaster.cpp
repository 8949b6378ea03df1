/*
 * Keeps a raster as a folder of stored files: a description, a colour table and square blocks,
 * held either in equal raw slots whose place follows from the block number or as compressed
 * records found through an index. Create or ReadInfo fills m_info, from which CheckLayout derives
 * m_nBlockBytes, the base of the raw slot offsets. Open then opens the files, LoadBlock supplies
 * single blocks, and SaveInfo writes changed blocks before the description. Reduced tiers are
 * instances of the same class, owned by their parent, stored in its pyramid folder and each built
 * by halving the one before.
 */
#include "QlKdbPlusDatasetRaster.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Base/QlProgress.h"
#include "CompoundFile/QlFileLogical.h"
#include "CompoundFile/QlFolder.h"
#include "Geometry/QlGeoRegion.h"
#include "KdbBytes.h"
#include "KdbClipRegionRecord.h"
#include "KdbFileHeader.h"
#include "KdbPlatform.h"
#include "KdbRasterLayout.h"
#include "KdbReader.h"
#include "QlKdbPlusDataSource.h"

namespace Qel {

namespace {

const int kMsgNotInSource = 29595;
const int kMsgNoColorTable = 30079;
const int kMsgSlotSize = 39240;
const int kMsgBadBlockRecord = 39241;
const int kMsgBadColorRecord = 39242;
const int kMsgNoRoom = 39244;
const int kMsgBadLayout = 39245;
const int kMsgPyramidTitle = 39246;
const int kMsgPyramidLines = 39247;

// Element names inside a dataset's folder. They are part of the stored form, so changing one hides
// the data of existing datasets. "Index" is created for compressed codecs only, and "Pyramid" is a
// subfolder holding one folder per tier, while the others are files.
const char kInfo[] = "Info";
const char kMetadata[] = "Metadata";
const char kColorTable[] = "Color Table";
const char kGeometry[] = "Geometry";
const char kIndex[] = "Index";
const char kPyramid[] = "Pyramid";

// A compressed record larger than this many block sizes is damaged.
const int64_t kMaxRecordFactor = 10;
// Tier blocks computed before they are encoded and stored together.
const size_t kTierBatch = 16;

// Link types may have no blocks at all, which is why the size, pixel format and room checks below
// make exceptions for them.
bool IsLink(int type)
{
    return type == QlDataset::MrSID || type == QlDataset::ECW;
}

// Grid types differ from images in three ways here: empty blocks are filled with the no-value,
// opening sets a grid colour table, and tiers average cell values instead of colours.
bool IsGrid(int type)
{
    return type == QlDataset::Grid || type == QlDataset::DEM;
}

// Converts the no-value to the integer that is stored. Converting a double outside the range of
// int is undefined in C++, so such values are clamped first and infinities and NaN become 0. The
// fraction is cut towards zero: -9999.7 gives -9999.
int ToStoredInt(double value)
{
    if (!std::isfinite(value))
        return 0;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(value);
}

// Reads exactly n bytes or fails. The room left is found by subtraction because offset + n could
// wrap around in unsigned arithmetic: at offset 100 of a 120-byte file 20 bytes are left, so n =
// 24 is refused before the file is touched.
bool ReadAt(QlFileLogical* file, unsigned int offset, void* out, unsigned int n)
{
    if (!file || offset > file->GetLength() || file->GetLength() - offset < n)
        return false;
    file->Seek(static_cast<int>(offset), 0);
    return file->Read(out, n) == n;
}

// Tests no range and reports no failure, unlike ReadAt, so the offset has to be settled by the
// caller beforehand, as WriteIndexEntry does against the length of the index.
void WriteAt(QlFileLogical* file, unsigned int offset, const void* data, unsigned int n)
{
    file->Seek(static_cast<int>(offset), 0);
    file->Write(data, n);
}

// The record head of a block and its rectangle.
void PutBlockHead(unsigned char* out, int n, int validWidth, int validHeight, unsigned int size)
{
    // The rectangle runs from 0, 0 to the valid width and height in pixels, relative to the block
    // itself. It takes bytes 16 to 47, so out must have room for at least 48 bytes.
    KdbRecordHead(n, KdbRasterLayout::BlockKind, KdbRasterLayout::BlockFlags, size).Save(out);
    KdbBytes::PutF64(out + 16, 0);
    KdbBytes::PutF64(out + 24, 0);
    KdbBytes::PutF64(out + 32, validWidth);
    KdbBytes::PutF64(out + 40, validHeight);
}

}  // namespace

// Only records the names and the folder. Nothing is read or opened until ReadInfo, Create or Open
// is called.
QlKdbPlusDatasetRaster::QlKdbPlusDatasetRaster(QlKdbPlusDataSource* dataSource, const QlString& name,
                                               QlFolder* folder)
    : m_pFolder(folder)
{
    m_pDataSource = dataSource;
    m_info.m_strName = name;
    m_info.m_strTableName = name;
}

// Makes a tier. It has no data source of its own, so code that needs one must go through Owner,
// and Close does nothing for it: ReleasePyramidDatasets or the destructor shuts it.
QlKdbPlusDatasetRaster::QlKdbPlusDatasetRaster(QlKdbPlusDatasetRaster* parent, const QlString& name)
    : m_pFolder(nullptr), m_pParent(parent)
{
    m_pDataSource = nullptr;
    SetParentDataset(parent);
    m_info.m_strName = name;
    m_info.m_strTableName = name;
}

QlKdbPlusDatasetRaster::~QlKdbPlusDatasetRaster()
{
    // A tier that is still open here is shut without saving. Changes to a tier survive only if
    // SaveInfo ran before, which ReleasePyramidDatasets sees to. A main dataset goes through
    // Close, which does save.
    if (IsTier()) {
        if (m_bOpen) {
            ReleaseAllBlock();
            CloseFiles();
            m_bOpen = 0;
        }
    } else {
        Close();
    }
    ForgetTiers();
}

// Climbs to the topmost parent, since m_pDataSource is null in tiers. The result can be null when
// the root has no data source, and callers test for that.
QlKdbPlusDataSource* QlKdbPlusDatasetRaster::Owner() const
{
    const QlKdbPlusDatasetRaster* root = this;
    while (root->m_pParent)
        root = root->m_pParent;
    return static_cast<QlKdbPlusDataSource*>(root->m_pDataSource);
}

// The folder in which this dataset's own folder lies: the parent's pyramid folder for a tier, the
// data source's datasets folder otherwise. It is null while the parent has no pyramid folder or
// the dataset has no source.
QlFolder* QlKdbPlusDatasetRaster::HomeFolder() const
{
    if (IsTier())
        return m_pParent->m_pPyramidFolder;
    auto* source = static_cast<QlKdbPlusDataSource*>(m_pDataSource);
    return source ? source->GetDatasetsFolder() : nullptr;
}

// ---- Description ------------------------------------------------------------------------

void QlKdbPlusDatasetRaster::MakeRecords()
{
    // Both records are rebuilt whole from m_info, so m_info is the one place to change a property.
    // The bounds go into both records. The no-value is stored as an integer, so a fraction in it
    // does not come back when TakeRecords reads the record.
    KdbVectorInfoRecord record;
    record.type = m_info.m_nType;
    record.options = static_cast<uint32_t>(m_info.m_nOptions);
    record.bounds = m_info.m_bounds;
    record.minZ = m_info.m_dMinZ;
    record.maxZ = m_info.m_dMaxZ;
    record.codecType = m_info.m_nCodecType;
    m_record = record;

    KdbRasterInfoRecord grid;
    grid.rasterKind = KdbRasterInfoRecord::KindOfType(m_info.m_nType, 0);
    grid.SetSizes(m_info.m_nPixelFormat, m_info.m_nWidth, m_info.m_nHeight, m_info.m_nRowBytes, m_info.m_nBlockSize);
    grid.colBlockCount = m_info.m_nColBlockCount;
    grid.rowBlockCount = m_info.m_nRowBlockCount;
    grid.bounds = m_info.m_bounds;
    grid.value = ToStoredInt(m_info.m_dNoValue);
    m_grid = grid;
}

// Rewrites everything behind the file header in the order ReadInfo expects: vector record, raster
// record, clip region. The header itself, written by Create, is left as it is.
void QlKdbPlusDatasetRaster::WriteInfoRecords()
{
    MakeRecords();
    m_pInfoFile->Seek(static_cast<int>(KdbFileHeader::Size), 0);
    {
        KdbWriter out(*m_pInfoFile);
        m_record.Write(out);
        m_grid.Write(out);
        KdbClipRegionRecord::Write(out, m_pClipRegion);
    }
    // Cuts the file at the last byte written. A clip region smaller than the former one, or none,
    // would otherwise leave old bytes behind that ReadInfo could take for a region.
    m_pInfoFile->SetLength(m_pInfoFile->GetPosition());
}

// Derives m_nBlockBytes and proves that the offsets will fit the signed 32-bit positions used with
// the files. The field stays 0 on failure and for a link without blocks, and the block methods
// take 0 as nothing to load or save.
bool QlKdbPlusDatasetRaster::CheckLayout()
{
    m_nBlockBytes = 0;
    const int64_t side = m_info.m_nBlockSize;
    const int64_t blocks = static_cast<int64_t>(m_info.m_nColBlockCount) * m_info.m_nRowBlockCount;
    const int64_t rowBytes = KdbRasterLayout::RowBytes(m_info.m_nPixelFormat, side);
    if (IsLink(m_info.m_nType) && blocks == 0)
        return true;
    // Example: with 768 bytes per row and a side of 256 a block has 196608 bytes. The product is
    // formed in 64 bits, so an oversized block is seen as too large instead of wrapping, and it
    // must agree with the size the base class works with.
    const int64_t bytes = rowBytes * side;
    bool good = side > 0 && rowBytes > 0 && bytes <= INT_MAX && bytes == GetBlockByteSize();
    if (good) {
        // The limit covers the file whose size is known in advance: the index with 4 bytes per
        // block for compressed data, "Geometry" with all its slots for raw data. The growth of
        // compressed records cannot be foreseen and is checked on each append.
        const int64_t end = KdbRasterLayout::IsCompressed(m_info.m_nCodecType)
                                ? KdbFileHeader::Size + 4 * blocks
                                : KdbFileHeader::Size + blocks * (bytes + KdbRasterLayout::RecordHeadSize);
        good = end <= INT_MAX;
    }
    if (!good) {
        QL_LOG(LogError, kMsgBadLayout);
        return false;
    }
    m_nBlockBytes = static_cast<int>(bytes);
    return true;
}

// Raw slots lie one behind the other after the header, so the block number alone gives the place.
// With slots of 65584 bytes, slot 3 begins 196752 bytes after the header. The result has 64 bits
// because CheckLayout bounds it only for a valid layout.
int64_t QlKdbPlusDatasetRaster::SlotOffset(int n) const
{
    return KdbFileHeader::Size + static_cast<int64_t>(n) * (m_nBlockBytes + KdbRasterLayout::RecordHeadSize);
}

// Takes the stored description into m_info, or leaves m_info as it was. The records are kept in
// m_record and m_grid only after the layout has been accepted.
bool QlKdbPlusDatasetRaster::TakeRecords(const KdbVectorInfoRecord& record, const KdbRasterInfoRecord& grid)
{
    const int type = record.type;
    const bool known = type >= QlDataset::Image && type <= QlDataset::ECW &&
                       KdbRasterInfoRecord::TypeOfKind(grid.rasterKind, -1) != -1;
    // Calling RowBytes with width 0 tests the pixel format alone: a negative result marks a format
    // without a known row size. Links are let through because they need not hold blocks.
    if (!known || (!IsLink(type) && KdbRasterLayout::RowBytes(grid.pixelFormat, 0) < 0)) {
        QL_LOG(LogError, kMsgBadLayout);
        return false;
    }
    // ValidateInfo and CheckLayout work on m_info itself, so the new values must be put in before
    // they can be judged. This copy undoes that when they are refused.
    const QlDatasetRasterInfo before = m_info;
    m_info.m_nType = QlDataset::DatasetType(type);
    m_info.m_nOptions = static_cast<int32_t>(record.options);
    m_info.m_bounds = record.bounds;
    m_info.m_dMinZ = record.minZ;
    m_info.m_dMaxZ = record.maxZ;
    m_info.m_nCodecType = QlDataCodec::CodecType(record.codecType);
    m_info.m_nPixelFormat = PixelFormat(grid.pixelFormat);
    m_info.m_nWidth = grid.width;
    m_info.m_nHeight = grid.height;
    m_info.m_nBlockSize = QlDatasetRasterInfo::IBSizeOption(grid.blockSize);
    m_info.m_nColBlockCount = grid.colBlockCount;
    m_info.m_nRowBlockCount = grid.rowBlockCount;
    m_info.m_dNoValue = grid.value;
    // The row size is computed from format and width, not read from the record. A size that does
    // not fit an int becomes 0.
    const int64_t rowBytes = KdbRasterLayout::RowBytes(grid.pixelFormat, grid.width);
    m_info.m_nRowBytes = rowBytes > 0 && rowBytes <= INT_MAX ? static_cast<int32_t>(rowBytes) : 0;
    if (!ValidateInfo() || !CheckLayout()) {
        m_info = before;
        return false;
    }
    m_record = record;
    m_grid = grid;
    return true;
}

// Reads "Info" through a file handle of its own and closes it again, so it can run before Open and
// leaves m_pInfoFile alone. It must come first for a stored dataset, because OpenFiles decides by
// the type and codec in m_info which files are needed.
bool QlKdbPlusDatasetRaster::ReadInfo()
{
    QlFileLogical* info = nullptr;
    if (!m_pFolder || !m_pFolder->OpenFile(kInfo, info) || !info)
        return false;
    info->SeekToBegin();
    KdbReader in(*info);
    KdbFileHeader header;
    KdbVectorInfoRecord record;
    KdbRasterInfoRecord grid;
    bool ok = header.Read(in) && record.Read(in) && grid.Read(in) && TakeRecords(record, grid);
    if (ok) {
        QlGeoRegion* clip = nullptr;
        // A clip region that does not load is dropped (logged); the dataset stays.
        if (in.Left() >= KdbRecordHead::Size)
            KdbClipRegionRecord::Read(in, clip);
        // The dataset owns its clip region. The old one is freed even when none was read, so a
        // second call neither leaks it nor keeps an outdated one.
        delete m_pClipRegion;
        m_pClipRegion = clip;
    }
    info->Close();
    return ok;
}

// The colour set is emptied first, so on any failure it stays empty instead of half filled. A file
// too short for a record counts as success with no colours. Open and OpenPyramid ignore the
// result, so a damaged table does not keep a dataset from opening.
bool QlKdbPlusDatasetRaster::ReadColorRecord()
{
    m_info.m_colorset.RemoveAll();
    KdbRecordHead head;
    if (!m_pColorTable || m_pColorTable->GetLength() < KdbFileHeader::Size + KdbRecordHead::Size)
        return true;
    m_pColorTable->Seek(static_cast<int>(KdbFileHeader::Size), 0);
    KdbReader in(*m_pColorTable);
    if (!head.Read(in))
        return false;
    // A colour takes 4 bytes, so any other remainder means damage. Comparing with the bytes left
    // also keeps a wrong size from causing a huge allocation below.
    if (head.size % 4 != 0 || head.size > in.Left()) {
        QL_LOG(LogError, kMsgBadColorRecord);
        return false;
    }
    std::vector<unsigned char> bytes(head.size);
    if (!in.Read(bytes.data(), head.size))
        return false;
    m_info.m_colorset.SetColorSize(static_cast<int>(head.size / 4));
    for (unsigned int i = 0; i < head.size / 4; ++i)
        m_info.m_colorset[static_cast<int>(i)] = KdbBytes::GetU32(bytes.data() + 4 * i);
    return true;
}

void QlKdbPlusDatasetRaster::WriteColorRecord()
{
    const int n = m_info.m_colorset.GetSize();
    std::vector<unsigned char> bytes(KdbRecordHead::Size + 4 * static_cast<size_t>(n));
    KdbRecordHead(0, KdbRecordHead::ColorTableKind, 0, 4 * static_cast<uint32_t>(n)).Save(bytes.data());
    for (int i = 0; i < n; ++i)
        KdbBytes::PutU32(bytes.data() + KdbRecordHead::Size + 4 * i, m_info.m_colorset[i]);
    // Shortening to the bare header first removes a longer former table, for instance when 256
    // colours are replaced by 2.
    m_pColorTable->SetLength(KdbFileHeader::Size);
    WriteAt(m_pColorTable, KdbFileHeader::Size, bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// ---- Create, open, close ----------------------------------------------------------------

bool QlKdbPlusDatasetRaster::HasRoom()
{
    // Compares the free space of the volume holding the data source file with the size of all
    // blocks uncompressed, so for compressed codecs this is an estimate. A tier has no data source
    // and passes without a test.
    QlKdbPlusDataSource* source = static_cast<QlKdbPlusDataSource*>(m_pDataSource);
    if (!source)
        return true;
    const QlDsConnection& connection = source->GetConnectionInfo();
    QlString path = connection.m_strServer;
    if (path.IsEmpty())
        path = connection.m_strDatabase;
    QlString folder = path.IsEmpty() ? KdbPlatform::CurrentFolder() : QlFile::GetDir(QlKdbPlusDataSource::KdbPath(path));
    if (folder.IsEmpty())
        folder = KdbPlatform::CurrentFolder();
    // Widening the first factor makes the whole product 64 bits wide. Free space exactly equal to
    // the need is refused, since headers and records take room too.
    const int64_t need = static_cast<int64_t>(m_nBlockBytes) * m_info.m_nRowBlockCount * m_info.m_nColBlockCount;
    const int64_t free = KdbPlatform::FreeBytes(folder);
    if (free > need)
        return true;
    QL_LOG(LogError, kMsgNoRoom);
    return false;
}

// Makes the folder and files of a new dataset or tier and leaves it open and marked as modified,
// so that a later SaveInfo stores it. Whatever fails after the folder exists goes through fail,
// which removes the folder again.
bool QlKdbPlusDatasetRaster::Create(const QlDatasetRasterInfo& info)
{
    if (m_bOpen || (!m_pDataSource && !IsTier()))
        return false;
    QlFolder* home = HomeFolder();
    const QlString name = info.m_strName;
    m_info = info;
    m_info.m_strTableName = name;
    const int type = m_info.m_nType;
    // A one-bit image without colours gets black for 0 and white for 1.
    if (m_info.m_nPixelFormat == IPF_MONO && m_info.m_colorset.GetSize() == 0) {
        m_info.m_colorset.SetColorSize(2);
        m_info.m_colorset[0] = QlRGB(0, 0, 0);
        m_info.m_colorset[1] = QlRGB(255, 255, 255);
    }
    if (!home || type < QlDataset::Image || type > QlDataset::ECW ||
        (!IsLink(type) && (m_info.m_nWidth < 1 || m_info.m_nHeight < 1)))
        return false;
    // An element of that name belongs to someone else: it is left alone.
    if (!home->CreateFolder(name, m_pFolder) || !m_pFolder)
        return false;
    // The files are closed before their folder is removed, and m_pFolder is cleared since it would
    // point to a removed element. The block counts go to 0 so that the object does not seem to
    // have blocks.
    auto fail = [&] {
        CloseFiles();
        home->RemoveElement(name);
        m_pFolder = nullptr;
        m_info.m_nColBlockCount = m_info.m_nRowBlockCount = 0;
        return false;
    };
    const int64_t rowBytes = KdbRasterLayout::RowBytes(m_info.m_nPixelFormat, m_info.m_nWidth);
    if (!IsLink(type) && (rowBytes < 0 || rowBytes > INT_MAX)) {
        QL_LOG(LogError, kMsgBadLayout);
        return fail();
    }
    m_info.m_nRowBytes = rowBytes > 0 ? static_cast<int32_t>(rowBytes) : 0;
    // Block counts handed in by the caller are discarded. Those used from here on are what
    // ValidateInfo leaves in m_info.
    m_info.m_nColBlockCount = m_info.m_nRowBlockCount = 0;
    if (!ValidateInfo() || !CheckLayout())
        return fail();

    const bool compressed = KdbRasterLayout::IsCompressed(m_info.m_nCodecType);
    const int blocks = m_info.m_nColBlockCount * m_info.m_nRowBlockCount;
    bool ok = m_pFolder->CreateNewFile(kInfo, m_pInfoFile) && m_pFolder->CreateNewFile(kMetadata, m_pMetadata) &&
              m_pFolder->CreateNewFile(kColorTable, m_pColorTable) &&
              m_pFolder->CreateNewFile(kGeometry, m_pGeometry) &&
              (!compressed || m_pFolder->CreateNewFile(kIndex, m_pIndex));
    if (!ok)
        return fail();
    {
        KdbWriter out(*m_pInfoFile);
        KdbFileHeader::DatasetInfo().Write(out);
    }
    WriteInfoRecords();
    {
        KdbWriter meta(*m_pMetadata);
        KdbFileHeader::Metadata(0).Write(meta);
        KdbWriter colors(*m_pColorTable);
        KdbFileHeader("VnCT", KdbFileHeader::DatasetVersion, 1, 0).Write(colors);
        KdbWriter geometry(*m_pGeometry);
        KdbFileHeader::Geometry(0).Write(geometry);
    }
    // The colour record is placed behind the file header, so the headers have to be written first.
    WriteColorRecord();

    if (!IsLink(type) && blocks > 0) {
        if (!HasRoom())
            return fail();
        if (compressed) {
            std::vector<unsigned char> index(KdbFileHeader::Size + 4 * static_cast<size_t>(blocks));
            KdbFileHeader("VnIN", KdbFileHeader::DatasetVersion, 2, static_cast<uint32_t>(blocks)).Save(index.data());
            // Every entry starts as NotStored, which ReadStoredRecord takes as a block without
            // data and not as an error. Loading any block of a new dataset therefore gives an
            // empty one.
            for (int n = 0; n < blocks; ++n)
                KdbBytes::PutI32(index.data() + KdbFileHeader::Size + 4 * n, KdbRasterLayout::NotStored);
            m_pIndex->SetLength(static_cast<unsigned int>(index.size()));
            WriteAt(m_pIndex, 0, index.data(), static_cast<unsigned int>(index.size()));
        } else {
            // No slot is written here: a slot beyond the end of "Geometry"
            // loads as an empty block, and the slots in front of a block
            // saved past the end are written empty with it.
            m_emptySlots.assign(static_cast<size_t>(blocks), true);
        }
    }
    m_blocks.SetDataset(this, 0);
    m_bOpen = 1;
    m_bModified = 1;
    PrepareGeoRefrence();
    // A tier takes the colour table of its parent, so that all resolutions of a grid are drawn
    // with the same colours.
    if (IsGrid(type))
        SetGridColorTable(IsTier() ? m_pParent->GetColorTable() : nullptr);
    return true;
}

bool QlKdbPlusDatasetRaster::OpenFiles(bool checkIndex)
{
    // All pointers are cleared before the first file is opened, so that CloseFiles, called on
    // failure, closes only what this call has opened.
    m_pInfoFile = m_pMetadata = m_pGeometry = m_pColorTable = m_pIndex = nullptr;
    bool ok = m_pFolder->OpenFile(kInfo, m_pInfoFile) && m_pFolder->OpenFile(kMetadata, m_pMetadata) &&
              m_pFolder->OpenFile(kGeometry, m_pGeometry);
    if (ok && !m_pFolder->OpenFile(kColorTable, m_pColorTable)) {
        if (!IsTier())
            QL_LOG(LogError, kMsgNoColorTable);
        ok = false;
    }
    // Without checkIndex, as for tiers, a missing index is tolerated. GetBlockPosition then
    // returns -1 for each block, and loading gives empty blocks.
    if (ok && !IsLink(m_info.m_nType) && KdbRasterLayout::IsCompressed(m_info.m_nCodecType) &&
        !m_pFolder->OpenFile(kIndex, m_pIndex) && checkIndex)
        ok = false;
    if (!ok)
        CloseFiles();
    return ok;
}

void QlKdbPlusDatasetRaster::CloseFiles()
{
    // The flags for empty slots last only as long as the files are open. After reopening, the
    // length of "Geometry" alone tells which slots were never written.
    m_emptySlots.clear();
    for (QlFileLogical** file : {&m_pInfoFile, &m_pMetadata, &m_pColorTable, &m_pGeometry, &m_pIndex}) {
        if (*file)
            (*file)->Close();
        *file = nullptr;
    }
}

// Searches the source for this very object, not for its name. Open relies on it to refuse a
// dataset that its source does not list.
unsigned char QlKdbPlusDatasetRaster::IsValidDataset()
{
    QlDataSource* source = m_pDataSource;
    if (!source)
        return 0;
    for (int i = 0; i < source->GetDatasetCount(); ++i)
        if (source->GetDataset(i) == this)
            return 1;
    return 0;
}

// The flag alone is not enough: the folder and "Geometry" must be there too, because the block
// methods use them without a further test.
unsigned char QlKdbPlusDatasetRaster::IsOpen() const
{
    return m_bOpen && m_pFolder && m_pGeometry ? 1 : 0;
}

// Opens the files by what m_info already says, so ReadInfo or Create must have filled it before. A
// call on an open dataset changes nothing, and a tier is opened through its parent's pyramid
// folder.
unsigned char QlKdbPlusDatasetRaster::Open()
{
    if (IsOpen())
        return 1;
    if (IsTier())
        return OpenPyramid(m_pParent->m_pPyramidFolder) ? 1 : 0;
    if (!IsValidDataset()) {
        QL_LOG(LogError, kMsgNotInSource);
        return 0;
    }
    QlFolder* home = HomeFolder();
    if (!m_pFolder && home)
        m_pFolder = home->GetSubFolder(m_info.m_strName);
    if (!m_pFolder || !OpenFiles(true))
        return 0;
    if (!IsLink(m_info.m_nType)) {
        ReadColorRecord();
        m_blocks.SetDataset(this, 0);
    }
    m_bOpen = 1;
    PrepareGeoRefrence();
    if (IsGrid(m_info.m_nType))
        SetGridColorTable(nullptr);
    // Tiers are looked for only when the option is set. Their absence or failure does not make
    // opening fail.
    if (m_info.m_nOptions & PyramidOption)
        FillPyramidDatasets();
    // Cleared last, so that nothing done while opening counts as a change that Close would have to
    // write.
    m_bModified = 0;
    return 1;
}

// The counterpart of Open for tiers. It skips the search in the data source, accepts a missing
// index and takes the grid colour table from the parent. On failure m_pFolder is null again, so a
// later attempt starts afresh.
bool QlKdbPlusDatasetRaster::OpenPyramid(QlFolder* pyramidFolder)
{
    if (IsOpen())
        return true;
    QlFolder* folder = pyramidFolder ? pyramidFolder->GetSubFolder(m_info.m_strName) : nullptr;
    if (!folder)
        return false;
    m_pFolder = folder;
    if (!OpenFiles(false)) {
        m_pFolder = nullptr;
        return false;
    }
    ReadColorRecord();
    m_blocks.SetDataset(this, 0);
    m_bOpen = 1;
    PrepareGeoRefrence();
    if (IsGrid(m_info.m_nType) && m_pParent)
        SetGridColorTable(m_pParent->GetColorTable());
    m_bModified = 0;
    return true;
}

// The order matters: changes are saved while the files are open, and the tiers are released before
// this dataset lets go of its folders, because their files lie inside them. Calling it again does
// nothing.
void QlKdbPlusDatasetRaster::Close()
{
    if (!m_bOpen || IsTier() || !m_pDataSource)
        return;
    if (m_bModified)
        SaveInfo();
    ReleasePyramidDatasets();
    ReleaseAllBlock();
    CloseFiles();
    m_pFolder = nullptr;
    m_pPyramidFolder = nullptr;
    m_bOpen = 0;
}

unsigned char QlKdbPlusDatasetRaster::RefreshInfo()
{
    QlKdbPlusDataSource::LogUnsupported("RefreshInfo");
    return 0;
}

// Writes in the order of dependence: changed blocks, missing raw slots, tiers, then the
// description. On any failure the description is not written and m_bModified stays set, so a later
// call tries again. An unmodified dataset reports success even if it is closed.
unsigned char QlKdbPlusDatasetRaster::SaveInfo()
{
    if (!m_bModified)
        return 1;
    QlKdbPlusDataSource* source = Owner();
    if (!IsOpen() || !m_pInfoFile || !source || !source->IsConnected() || source->IsReadOnly())
        return 0;
    // Blocks first: their z ranges belong in the record.
    bool ok = true;
    if (QlImgBlocks* blocks = m_blocks.GetAllBlocks())
        ok = SaveBlocks(blocks->GetData(), blocks->GetSize());
    // A saved raw raster holds every slot: those never written go empty.
    if (ok && !IsLink(m_info.m_nType) && !KdbRasterLayout::IsCompressed(m_info.m_nCodecType) && m_pGeometry &&
        m_nBlockBytes > 0)
        ok = SaveRawBlocks(nullptr, 0, true);
    for (QlDataset* tier : m_pyramidDatasets)
        if (tier->IsModified() && !tier->SaveInfo())
            ok = false;
    if (!ok)
        return 0;
    WriteInfoRecords();
    WriteColorRecord();
    m_bModified = 0;
    return 1;
}

// The stored folder is renamed under its old name before m_info changes, so a refusal by the file
// leaves both names in agreement. The flags set at the end make this dataset's description and the
// source count as changed.
unsigned char QlKdbPlusDatasetRaster::Rename(const QlString& name)
{
    auto* source = static_cast<QlKdbPlusDataSource*>(m_pDataSource);
    QlDataSource::InvalidNameState state = QlDataSource::NameEmpty;
    if (!source || !source->IsAvailableDatasetName(name, state))
        return 0;
    if (!IsOpen() && !Open())
        return 0;
    QlFolder* home = HomeFolder();
    if (!home || !home->RenameElement(m_info.m_strName, name))
        return 0;
    m_info.m_strName = name;
    m_info.m_strTableName = name;
    m_bModified = 1;
    source->SetModifiedFlag(1);
    return 1;
}

// ---- Options ------------------------------------------------------------------------------

unsigned char QlKdbPlusDatasetRaster::CanUpdate()
{
    QlKdbPlusDataSource* source = Owner();
    return source && !source->IsReadOnly() ? 1 : 0;
}

// Only RegisterableOption can be set or cleared from outside. The pyramid option follows from
// BuildPyramid and RemovePyramids and is refused here.
unsigned char QlKdbPlusDatasetRaster::RegisterOption(int option)
{
    if (option != RegisterableOption)
        return 0;
    m_info.m_nOptions |= option;
    m_bModified = 1;
    return 1;
}

unsigned char QlKdbPlusDatasetRaster::UnRegisterOption(int option)
{
    if (option != RegisterableOption)
        return 0;
    m_info.m_nOptions &= ~option;
    m_bModified = 1;
    return 1;
}

// Asks the base class about one option at a time. When flag holds both bits, the registerable one
// decides alone.
unsigned char QlKdbPlusDatasetRaster::HasFlag(int flag)
{
    if (flag & RegisterableOption)
        return QlDatasetRaster::HasFlag(RegisterableOption);
    if (flag & PyramidOption)
        return QlDatasetRaster::HasFlag(PyramidOption);
    return 0;
}

unsigned char QlKdbPlusDatasetRaster::IsSupport(QlEngAction action)
{
    if (action == 20)
        return 1;
    if (action == 16)
        return m_info.m_nType == Image || m_info.m_nType == Grid || m_info.m_nType == DEM ? 1 : 0;
    return 0;
}

// Takes the count from the stored header on every call instead of keeping it. The result is -1
// when the dataset is closed or the header is cut short, and counts beyond the range of int are
// clamped.
int QlKdbPlusDatasetRaster::GetMetadataDescCount()
{
    KdbFileHeader header;
    unsigned char bytes[KdbFileHeader::Size];
    if (!IsOpen() || !ReadAt(m_pMetadata, 0, bytes, KdbFileHeader::Size))
        return -1;
    header.Load(bytes);
    return header.count > INT_MAX ? INT_MAX : static_cast<int>(header.count);
}

// ---- Blocks -------------------------------------------------------------------------------

void QlKdbPlusDatasetRaster::PlaceBlock(QlImgBlock* block, int row, int col)
{
    // Gives a block its place in the grid but no data. With a side of 256, column 3 begins at
    // pixel 768. m_nBlockBytes divided by the side gives back the row size because CheckLayout
    // formed it as row size times side. The valid size tells which part of an edge block belongs
    // to the raster.
    const int side = m_info.m_nBlockSize;
    block->SetPixelFormat(m_info.m_nPixelFormat);
    block->SetRow(row);
    block->SetColumn(col);
    block->SetXOffset(col * side);
    block->SetYOffset(row * side);
    block->SetWidth(side);
    block->SetHeight(side);
    block->SetWidthBytes(m_nBlockBytes / side);
    block->SetValidSize(QlSize(KdbRasterLayout::ValidExtent(col, m_info.m_nWidth, side),
                               KdbRasterLayout::ValidExtent(row, m_info.m_nHeight, side)));
    block->SetColorset(&m_info.m_colorset);
}

// Makes the block that stands for data never stored or unreadable: the no-value in grids, the
// default content otherwise. The caller owns it. It can return null when memory runs out or the
// block cannot be filled.
QlImgBlock* QlKdbPlusDatasetRaster::EmptyBlock(int row, int col)
{
    auto* block = new (std::nothrow) QlImgBlock;
    if (!block)
        return nullptr;
    const int side = m_info.m_nBlockSize;
    block->Create(m_info.m_nPixelFormat, row, col, row * side, col * side, side, side,
                  QlSize(KdbRasterLayout::ValidExtent(col, m_info.m_nWidth, side),
                         KdbRasterLayout::ValidExtent(row, m_info.m_nHeight, side)),
                  &m_info.m_colorset, 0, m_nBlockBytes / side);
    const bool made = IsGrid(m_info.m_nType) ? block->InitGrid(ToStoredInt(m_info.m_dNoValue)) : block->Init();
    if (!made) {
        delete block;
        return nullptr;
    }
    // Filling the block is no change by the user. Left marked, each empty block that was merely
    // looked at would be written by the next save.
    block->SetModifiedFlag(0);
    return block;
}

// Returns a new block that the caller owns. Null means a place outside the grid, a closed dataset
// or no memory. Stored data that is missing or damaged gives an empty block instead, so that one
// bad slot does not stop the rest from being read.
QlImgBlock* QlKdbPlusDatasetRaster::LoadBlock(int row, int col)
{
    if (row < 0 || col < 0 || row >= m_info.m_nRowBlockCount || col >= m_info.m_nColBlockCount || !IsOpen() ||
        m_nBlockBytes <= 0)
        return nullptr;
    if (KdbRasterLayout::IsCompressed(m_info.m_nCodecType))
        return LoadCompressedBlock(row, col);
    QlMutexLock guard(GetMutex());
    guard.lock();
    const int n = row * m_info.m_nColBlockCount + col;
    // Tested before reading, because a slot that was never written is normal and must not be
    // logged as damage.
    if (IsEmptySlot(n)) {
        QlImgBlock* empty = EmptyBlock(row, col);
        if (empty)
            empty->SetExtremumStale(1);
        return empty;
    }
    // CheckLayout has made sure that the end of the last slot fits a signed 32-bit number, so the
    // casts below lose nothing.
    const int64_t at = SlotOffset(n);
    unsigned char head[KdbRasterLayout::RecordHeadSize];
    KdbRecordHead stored;
    bool ok = ReadAt(m_pGeometry, static_cast<unsigned int>(at), head, sizeof head);
    if (ok) {
        stored.Load(head);
        ok = stored.size == static_cast<uint32_t>(m_nBlockBytes);
    }
    if (!ok) {
        // A slot cut short or of another size holds no block of this dataset.
        QL_LOG(LogError, kMsgSlotSize);
        return EmptyBlock(row, col);
    }
    auto* block = new (std::nothrow) QlImgBlock;
    if (!block)
        return nullptr;
    PlaceBlock(block, row, col);
    // The read below fills the data whole, or the block is dropped.
    block->SetByteSizeForOverwrite(m_nBlockBytes);
    if (!block->GetBlockData() ||
        !ReadAt(m_pGeometry, static_cast<unsigned int>(at) + KdbRasterLayout::RecordHeadSize, block->GetBlockData(),
                static_cast<unsigned int>(m_nBlockBytes))) {
        delete block;
        QL_LOG(LogError, kMsgSlotSize);
        return EmptyBlock(row, col);
    }
    block->SetModifiedFlag(0);
    // The minimum and maximum are marked as outdated, since only the pixels were read here.
    block->SetExtremumStale(1);
    return block;
}

// The start of the block's record in "Geometry", or -1 when there is no index, n is negative or
// the index is too short to hold the entry.
int32_t QlKdbPlusDatasetRaster::GetBlockPosition(int n)
{
    unsigned char bytes[4];
    if (!m_pIndex || n < 0 || !ReadAt(m_pIndex, KdbFileHeader::Size + 4 * static_cast<unsigned int>(n), bytes, 4))
        return -1;
    return KdbBytes::GetI32(bytes);
}

// Accepts a position only if it lies behind the file header, which also excludes negative values,
// and if the record there names block n. An index entry that points at another block's record is
// refused that way.
bool QlKdbPlusDatasetRaster::ReadStoredHead(int32_t position, int n, unsigned char* bytes, KdbRecordHead& head)
{
    if (position < static_cast<int32_t>(KdbFileHeader::Size) ||
        !ReadAt(m_pGeometry, static_cast<unsigned int>(position), bytes, KdbRasterLayout::RecordHeadSize))
        return false;
    head.Load(bytes);
    return head.id == n;
}

// Returns the record with its head in front, the form that AppendStoredRecord takes. NotStored
// fails quietly, while any other failure is logged and leaves record empty. LoadCompressedBlock
// holds the mutex while calling this, so the same thread locks it twice and the mutex has to allow
// that.
bool QlKdbPlusDatasetRaster::ReadStoredRecord(int n, std::vector<unsigned char>& record)
{
    QlMutexLock guard(GetMutex());
    guard.lock();
    record.clear();
    const int32_t position = GetBlockPosition(n);
    if (position == KdbRasterLayout::NotStored)
        return false;
    unsigned char head[KdbRasterLayout::RecordHeadSize];
    KdbRecordHead stored;
    // The size is limited before memory is reserved for it. With blocks of 65536 bytes a record
    // may claim at most 655360, so a damaged head cannot demand gigabytes.
    bool ok = ReadStoredHead(position, n, head, stored) && stored.size > 0 &&
              stored.size <= kMaxRecordFactor * m_nBlockBytes;
    if (ok) {
        record.resize(KdbRasterLayout::RecordHeadSize + stored.size);
        std::memcpy(record.data(), head, sizeof head);
        ok = ReadAt(m_pGeometry, static_cast<unsigned int>(position) + KdbRasterLayout::RecordHeadSize,
                    record.data() + sizeof head, stored.size);
    }
    if (!ok) {
        record.clear();
        QL_LOG(LogError, kMsgBadBlockRecord);
    }
    return ok;
}

QlImgBlock* QlKdbPlusDatasetRaster::LoadCompressedBlock(int row, int col)
{
    QlMutexLock guard(GetMutex());
    guard.lock();
    const int n = row * m_info.m_nColBlockCount + col;
    std::vector<unsigned char> record;
    if (!ReadStoredRecord(n, record))
        return EmptyBlock(row, col);
    auto* block = new (std::nothrow) QlImgBlock;
    if (!block)
        return nullptr;
    PlaceBlock(block, row, col);
    const int size = static_cast<int>(record.size() - KdbRasterLayout::RecordHeadSize);
    if (!DecodeBlock(block, record.data() + KdbRasterLayout::RecordHeadSize, size)) {
        delete block;
        return EmptyBlock(row, col);
    }
    // Set a second time because decoding works on the block itself: whatever it did to sizes or
    // place, the block leaves with the layout of this dataset.
    PlaceBlock(block, row, col);
    block->SetModifiedFlag(0);
    return block;
}

// Tells slots never written from damaged ones by two signs: the file ends on a slot boundary in
// front of slot n, or the flag from this session is set. If the file ends in the middle of slot 2,
// slot 3 is not called empty, so LoadBlock tries to read it and logs the damage.
bool QlKdbPlusDatasetRaster::IsEmptySlot(int n) const
{
    if (n < 0)
        return false;
    // A file that ends where a slot begins was not cut: the slots past its
    // end were never written.
    const int64_t length = m_pGeometry ? static_cast<int64_t>(m_pGeometry->GetLength()) : 0;
    const int64_t slot = static_cast<int64_t>(m_nBlockBytes) + KdbRasterLayout::RecordHeadSize;
    if (m_pGeometry && SlotOffset(n) >= length && length >= static_cast<int64_t>(KdbFileHeader::Size) &&
        (length - KdbFileHeader::Size) % slot == 0)
        return true;
    return static_cast<size_t>(n) < m_emptySlots.size() && m_emptySlots[static_cast<size_t>(n)];
}

// Changes an existing entry and never lengthens the index, which Create has sized for all blocks.
// A number beyond it fails instead of leaving a gap.
bool QlKdbPlusDatasetRaster::WriteIndexEntry(int n, int32_t position)
{
    if (!m_pIndex)
        return false;
    const unsigned int at = KdbFileHeader::Size + 4 * static_cast<unsigned int>(n);
    if (at + 4 > m_pIndex->GetLength())
        return false;
    unsigned char bytes[4];
    KdbBytes::PutI32(bytes, position);
    WriteAt(m_pIndex, at, bytes, 4);
    return true;
}

// Writes at the current position of the file, so the caller has to seek first.
void QlKdbPlusDatasetRaster::WriteBlockRecord(QlFileLogical* file, int n, int validWidth, int validHeight,
                                              const unsigned char* data, unsigned int size)
{
    unsigned char head[KdbRasterLayout::RecordHeadSize];
    PutBlockHead(head, n, validWidth, validHeight, size);
    file->Write(head, sizeof head);
    file->Write(data, size);
}

// Stores one block if it has changed, and an unchanged one counts as saved. Raw blocks take the
// same path as whole groups, so the filling of gaps is handled in one place.
unsigned char QlKdbPlusDatasetRaster::SaveBlock(QlImgBlock* block)
{
    if (!block)
        return 0;
    if (!block->IsModified())
        return 1;
    if (!IsOpen() || m_nBlockBytes <= 0)
        return 0;
    if (KdbRasterLayout::IsCompressed(m_info.m_nCodecType))
        return SaveCompressedBlock(block);
    return SaveRawBlocks(&block, 1, false) ? 1 : 0;
}

// Writes the given blocks in slot order and fills the gap between the end of the file and each run
// with empty slots. Blocks outside the grid or of the wrong size are skipped and make the result
// false, but the others are still written. With toEnd the file is also filled up to its last slot.
bool QlKdbPlusDatasetRaster::SaveRawBlocks(QlImgBlock* const* blocks, int count, bool toEnd)
{
    std::vector<std::pair<int, QlImgBlock*>> slots;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        QlImgBlock* block = blocks[i];
        const int row = block->GetRow(), col = block->GetColumn();
        if (row < 0 || col < 0 || row >= m_info.m_nRowBlockCount || col >= m_info.m_nColBlockCount ||
            !IsBlockOfDataset(block) || block->GetByteSize() != m_nBlockBytes || !block->GetBlockData())
            ok = false;
        else
            slots.emplace_back(row * m_info.m_nColBlockCount + col, block);
    }
    // Order is needed both to find neighbouring slots and to let the file grow forwards only. A
    // slot given twice ends its run and is simply written again in the next one.
    std::sort(slots.begin(), slots.end(),
              [](const std::pair<int, QlImgBlock*>& a, const std::pair<int, QlImgBlock*>& b) { return a.first < b.first; });
    const int total = m_info.m_nRowBlockCount * m_info.m_nColBlockCount;
    // Past the last block, the slots up to the end of the grid when asked.
    if (toEnd && SlotOffset(total) > static_cast<int64_t>(m_pGeometry->GetLength()))
        slots.emplace_back(total, nullptr);
    const unsigned int slot = static_cast<unsigned int>(m_nBlockBytes) + KdbRasterLayout::RecordHeadSize;
    const int side = m_info.m_nBlockSize;
    std::unique_ptr<QlImgBlock> empty;
    if (slots.empty())
        return ok;
    QlMutexLock guard(GetMutex());
    guard.lock();
    // Runs of consecutive slots, written straight from the blocks (a copy
    // into fresh memory costs more than the writes); the never-written
    // slots between the end of "Geometry" and a run go empty in front of it.
    // The file grows once per run.
    unsigned char head[KdbRasterLayout::RecordHeadSize];
    // Example: the file holds slots 0 and 1 of 9, and blocks 4 and 5 are given. Then first is 4,
    // start is 2 and stop is 6, so the file grows to six slots and 2 and 3 are written empty. A
    // later call with only the end marker has first and stop 9 and start 6, and it fills slots 6
    // to 8.
    for (size_t i = 0; i < slots.size();) {
        const int first = slots[i].first;
        // The end marker (toEnd): only the empty slots in front of it.
        const bool marker = !slots[i].second;
        const int64_t length = m_pGeometry->GetLength();
        int start = first;
        // Division rounds down, so a slot that the end of the file cuts through is included and
        // rewritten whole as empty. Otherwise its remains would stay in the middle of the file.
        if (SlotOffset(first) > length)
            start = length < static_cast<int64_t>(KdbFileHeader::Size)
                        ? 0
                        : static_cast<int>((length - KdbFileHeader::Size) / slot);
        int stop = first;
        for (size_t k = i; k < slots.size() && slots[k].first == stop && slots[k].second; ++k)
            ++stop;
        if (stop > start && SlotOffset(stop) > length) {
            // The growth is verified by reading the length back before anything is written. On
            // failure no block has lost its modified flag yet, not even those of earlier runs, so
            // a later save repeats them all.
            m_pGeometry->SetLength(static_cast<unsigned int>(SlotOffset(stop)));
            if (static_cast<int64_t>(m_pGeometry->GetLength()) != SlotOffset(stop))
                return false;  // no room: logged by the compound file
        }
        if (stop > start)
            m_pGeometry->Seek(static_cast<int>(SlotOffset(start)), 0);
        for (int n = start; n < stop; ++n) {
            const bool block = n >= first;
            // One empty block serves for all gaps, since only its data is used and the head is
            // made for each slot. It is created only when a gap turns up.
            if (!block && !empty) {
                empty.reset(EmptyBlock(0, 0));
                if (!empty)
                    return false;
            }
            const unsigned char* data = block ? slots[i].second->GetBlockData() : empty->GetBlockData();
            const int row = n / m_info.m_nColBlockCount, col = n % m_info.m_nColBlockCount;
            PutBlockHead(head, block ? n : 0, KdbRasterLayout::ValidExtent(col, m_info.m_nWidth, side),
                         KdbRasterLayout::ValidExtent(row, m_info.m_nHeight, side),
                         static_cast<unsigned int>(m_nBlockBytes));
            m_pGeometry->Write(head, sizeof head);
            m_pGeometry->Write(data, static_cast<unsigned int>(m_nBlockBytes));
            if (static_cast<size_t>(n) < m_emptySlots.size())
                m_emptySlots[static_cast<size_t>(n)] = !block;
            // The outer index moves on with each block written, so after the run it stands on the
            // first entry not yet handled. The end marker writes no block and is stepped over
            // separately.
            if (block)
                ++i;
        }
        if (marker)
            ++i;
    }
    guard.unlock();
    // Flags are cleared and the base class is called only after all runs have been written and the
    // lock has been released.
    for (const auto& entry : slots) {
        if (!entry.second)
            continue;
        entry.second->SetModifiedFlag(0);
        QlDatasetRaster::SaveBlock(entry.second);
    }
    return ok;
}

// Encodes and stores under one lock, because the encoded bytes lie in a buffer of the dataset that
// another thread's encoding could overwrite in between. An encoding that yields no bytes passes
// size 0 on, and StoreEncoded then stores the block's own data.
unsigned char QlKdbPlusDatasetRaster::SaveCompressedBlock(QlImgBlock* block)
{
    QlMutexLock guard(GetMutex());
    guard.lock();
    // The codec may move the buffer: it is taken after the encoding.
    const int size = block && IsOpen() && m_pIndex ? EncodeBlock(block) : 0;
    return StoreEncoded(block, size, GetBlockCache());
}

// Stores the encoded bytes of a block and points its index entry at them. A size of 0 or less
// means there is no encoding: the plain bytes are stored, provided they have the full block size.
unsigned char QlKdbPlusDatasetRaster::StoreEncoded(QlImgBlock* block, int size, const unsigned char* data)
{
    if (!block || !IsOpen() || !m_pIndex)
        return 0;
    const int row = block->GetRow(), col = block->GetColumn();
    if (row < 0 || col < 0 || row >= m_info.m_nRowBlockCount || col >= m_info.m_nColBlockCount)
        return 0;
    {
        QlMutexLock guard(GetMutex());
        guard.lock();
        const int n = row * m_info.m_nColBlockCount + col;
        if (size <= 0) {
            if (block->GetByteSize() != m_nBlockBytes || !block->GetBlockData())
                return 0;
            size = m_nBlockBytes;
            data = block->GetBlockData();
        }
        // In place when the old record holds the new bytes, else at the end.
        int32_t position = GetBlockPosition(n);
        unsigned char head[KdbRasterLayout::RecordHeadSize];
        KdbRecordHead old;
        // Example: a record of 900 bytes takes 600 new ones in place, and its head then says 600.
        // If 700 bytes follow, they go to the end although 900 once fitted, and the old place
        // stays unused in the file.
        const bool inPlace = ReadStoredHead(position, n, head, old) && old.size >= static_cast<uint32_t>(size);
        if (!inPlace) {
            const int64_t end = m_pGeometry->GetLength();
            // Index entries are signed 32-bit numbers, so a record must end within that range.
            // Nothing is written when it would not.
            if (end + KdbRasterLayout::RecordHeadSize + size > INT32_MAX) {
                QL_LOG(LogError, kMsgBadLayout);
                return 0;
            }
            position = static_cast<int32_t>(end);
        }
        const int side = m_info.m_nBlockSize;
        m_pGeometry->Seek(position, 0);
        WriteBlockRecord(m_pGeometry, n, KdbRasterLayout::ValidExtent(col, m_info.m_nWidth, side),
                         KdbRasterLayout::ValidExtent(row, m_info.m_nHeight, side), data,
                         static_cast<unsigned int>(size));
        block->SetModifiedFlag(0);
        // The entry is set after the record, so it does not point at bytes that have yet to be
        // written.
        if (!WriteIndexEntry(n, position))
            return 0;
    }
    return QlDatasetRaster::SaveBlock(block);
}

// Saves the changed blocks among those given, where null entries are allowed. Raw blocks go out
// together in runs. Two or more compressed ones are encoded as a group and then stored one by one.
// What remains goes through SaveBlock, which also reports failure for a closed dataset.
bool QlKdbPlusDatasetRaster::SaveBlocks(QlImgBlock* const* blocks, int count)
{
    bool ok = true;
    std::vector<QlImgBlock*> modified;
    for (int i = 0; i < count; ++i)
        if (blocks[i] && blocks[i]->IsModified())
            modified.push_back(blocks[i]);
    if (!KdbRasterLayout::IsCompressed(m_info.m_nCodecType) && IsOpen() && m_nBlockBytes > 0)
        return SaveRawBlocks(modified.data(), static_cast<int>(modified.size()), false);
    if (!KdbRasterLayout::IsCompressed(m_info.m_nCodecType) || modified.size() < 2 || !IsOpen() ||
        m_nBlockBytes <= 0) {
        for (QlImgBlock* block : modified)
            if (!SaveBlock(block))
                ok = false;
        return ok;
    }
    std::vector<std::vector<unsigned char>> encoded;
    EncodeBlocks(modified.data(), static_cast<int>(modified.size()), encoded);
    // EncodeBlocks has to leave one entry per block in the same order. An empty entry arrives at
    // StoreEncoded as size 0 and is stored unencoded.
    for (size_t i = 0; i < modified.size(); ++i)
        if (!StoreEncoded(modified[i], static_cast<int>(encoded[i].size()), encoded[i].data()))
            ok = false;
    return ok;
}

// Appends a finished record, head included, without decoding it. The bytes are written unchanged,
// so the head must already name block n, or ReadStoredHead will refuse the record later. A former
// record of that block is no longer pointed at.
bool QlKdbPlusDatasetRaster::AppendStoredRecord(int n, const std::vector<unsigned char>& record)
{
    QlMutexLock guard(GetMutex());
    guard.lock();
    if (!IsOpen() || !m_pIndex || record.size() < KdbRasterLayout::RecordHeadSize || n < 0 ||
        n >= m_info.m_nColBlockCount * m_info.m_nRowBlockCount)
        return false;
    const int64_t end = m_pGeometry->GetLength();
    if (end + static_cast<int64_t>(record.size()) > INT32_MAX) {
        QL_LOG(LogError, kMsgBadLayout);
        return false;
    }
    WriteAt(m_pGeometry, static_cast<unsigned int>(end), record.data(), static_cast<unsigned int>(record.size()));
    return WriteIndexEntry(n, static_cast<int32_t>(end));
}

// Replaces the cache with the given range of blocks. Parts of the range beyond the grid load as
// null and are passed over, so the result is 1 even when not every block could be cached.
unsigned char QlKdbPlusDatasetRaster::CacheByBlock(int colStart, int rowStart, int colCount, int rowCount)
{
    if (colStart < 0 || rowStart < 0 || colCount > m_info.m_nColBlockCount || rowCount > m_info.m_nRowBlockCount)
        return 0;
    ReleaseAllBlock();
    for (int j = 0; j < rowCount; ++j)
        for (int i = 0; i < colCount; ++i) {
            const int row = rowStart + j, col = colStart + i;
            QlImgBlock* block = LoadBlock(row, col);
            // A block accepted by the cache belongs to it. One that is refused still belongs to
            // this method and must be freed here.
            if (block && !SetBlockByPos(row * m_info.m_nColBlockCount + col, block))
                delete block;
        }
    return 1;
}

// ---- Pyramids -----------------------------------------------------------------------------

void QlKdbPlusDatasetRaster::ForgetTiers()
{
    // Frees the tiers without saving them, in contrast to ReleasePyramidDatasets, which saves
    // first.
    for (QlDataset* tier : m_pyramidDatasets)
        delete tier;
    m_pyramidDatasets.RemoveAll();
}

// Creates an empty tier with this dataset's type, pixel format, codec and colours but its own
// size. The caller owns it until it is added to m_pyramidDatasets. The block counts and row size
// are zeroed because they follow from the new size and are worked out in Create.
QlDatasetRaster* QlKdbPlusDatasetRaster::Tier(QlString name, int width, int height,
                                              QlDatasetRasterInfo::IBSizeOption blockSize, int options)
{
    if (width < 1 || height < 1)
        return nullptr;
    auto* tier = new (std::nothrow) QlKdbPlusDatasetRaster(this, name);
    if (!tier)
        return nullptr;
    QlDatasetRasterInfo info = m_info;
    info.m_strName = name;
    info.m_strTableName = name;
    info.m_nWidth = width;
    info.m_nHeight = height;
    info.m_nBlockSize = blockSize;
    info.m_nOptions = options;
    info.m_nColBlockCount = info.m_nRowBlockCount = 0;
    info.m_nRowBytes = 0;
    if (!tier->Create(info)) {
        delete tier;
        return nullptr;
    }
    tier->m_bModified = 1;
    // A tier covers the same ground as its parent with fewer pixels, so it gets the parent's
    // bounds.
    tier->SetGeoReference(m_info.m_bounds);
    return tier;
}

// Builds the tier objects anew from the folders found under "Pyramid". A tier that cannot be read
// is left out and the others are kept.
bool QlKdbPlusDatasetRaster::FillPyramidDatasets()
{
    ForgetTiers();
    m_pPyramidFolder = m_pFolder ? m_pFolder->GetSubFolder(kPyramid) : nullptr;
    if (!m_pPyramidFolder)
        return false;
    for (int i = 0; i < m_pPyramidFolder->GetSubFolderCount(); ++i) {
        QlFolder* folder = m_pPyramidFolder->GetSubFolder(i);
        auto* tier = new (std::nothrow) QlKdbPlusDatasetRaster(this, folder->GetName());
        if (!tier)
            return false;
        // The folder must be set before ReadInfo, which reads from it, and ReadInfo must run
        // before OpenPyramid, which needs the type and codec.
        tier->m_pFolder = folder;
        if (!tier->ReadInfo() || !tier->OpenPyramid(m_pPyramidFolder)) {
            delete tier;
            continue;
        }
        m_pyramidDatasets.Add(tier);
    }
    return true;
}

// Saves, shuts and frees each tier. A failed save shows in the result but does not keep the tier
// alive. Clearing m_bOpen tells the tier's destructor that there is nothing left to shut.
bool QlKdbPlusDatasetRaster::ReleasePyramidDatasets()
{
    bool ok = true;
    for (QlDataset* dataset : m_pyramidDatasets) {
        auto* tier = static_cast<QlKdbPlusDatasetRaster*>(dataset);
        if (tier->m_bOpen) {
            if (!tier->SaveInfo())
                ok = false;
            tier->ReleaseAllBlock();
            tier->CloseFiles();
            tier->m_pFolder = nullptr;
            tier->m_bOpen = 0;
        }
        delete tier;
    }
    m_pyramidDatasets.RemoveAll();
    return ok;
}

unsigned char QlKdbPlusDatasetRaster::RemovePyramids()
{
    if (!IsOpen())
        return 0;
    // The tiers have files open inside the pyramid folder, so they are released before it is
    // removed.
    ReleasePyramidDatasets();
    if (m_pFolder->FindSubFolder(kPyramid) >= 0)
        m_pFolder->RemoveElement(kPyramid);
    m_pPyramidFolder = nullptr;
    m_info.m_nOptions &= ~PyramidOption;
    m_bModified = 1;
    return 1;
}

namespace {

// The one of four palette pixels whose colour lies nearest their mean
// colour; on a tie the earlier pixel.
int NearestOfFour(const int index[4], const QlColorset& colors)
{
    // Palette indices cannot be averaged, as the number between two indices may be an unrelated
    // colour. So one of the four is chosen. With greys 0, 10, 20 and 200 the mean is 57.5, and 20
    // is nearest at 37.5. An index outside the palette counts as colour 0. The result is the index
    // itself, not its place among the four.
    int rgb[4][3];
    int sum[3] = {0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const unsigned int colour =
            index[k] >= 0 && index[k] < colors.GetSize() ? colors.GetAt(index[k]) : 0u;
        for (int c = 0; c < 3; ++c) {
            rgb[k][c] = static_cast<int>((colour >> (8 * c)) & 0xFF);
            sum[c] += rgb[k][c];
        }
    }
    int best = 0;
    double bestDistance = 0;
    for (int k = 0; k < 4; ++k) {
        double d = 0;
        for (int c = 0; c < 3; ++c) {
            const double delta = rgb[k][c] - sum[c] / 4.0;
            d += delta * delta;
        }
        if (k == 0 || d < bestDistance) {
            best = k;
            bestDistance = d;
        }
    }
    return index[best];
}

}  // namespace

// The fast way for byte and RGB images: works on block memory instead of single pixels. False
// means that the case does not fit or a step failed, and ComputeTier then computes the whole tier
// pixel by pixel, including parts already saved here.
bool QlKdbPlusDatasetRaster::ComputeTierByBlocks(QlKdbPlusDatasetRaster* source, QlKdbPlusDatasetRaster* tier)
{
    const PixelFormat format = m_info.m_nPixelFormat;
    if (m_info.m_nType != Image || (format != IPF_BYTE && format != IPF_RGB))
        return false;
    const QlColorset& colors = source->m_info.m_colorset;
    const bool palette = format == IPF_BYTE && colors.GetSize() > 0;
    const int side = tier->m_info.m_nBlockSize;
    // An even side shared by source and tier is what makes each tier block cover exactly two by
    // two source blocks and keeps pixel pairs from straddling a block edge.
    if (side < 2 || side % 2 != 0 || side != source->m_info.m_nBlockSize)
        return false;
    const int rows = tier->m_info.m_nRowBlockCount, cols = tier->m_info.m_nColBlockCount;
    std::vector<std::unique_ptr<QlImgBlock>> batch;
    QlProgress progress;
    for (int trow = 0; trow < rows; ++trow) {
        for (int tcol = 0; tcol < cols; ++tcol) {
            // The two source blocks across and down that the tier block covers.
            QlImgBlock* in[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 2; ++c) {
                    // At the right and lower edge the second block may not exist. Its entry stays
                    // null, which matters only if a valid tier pixel needs it.
                    const int row = 2 * trow + r, col = 2 * tcol + c;
                    if (row < source->m_info.m_nRowBlockCount && col < source->m_info.m_nColBlockCount &&
                        !source->GetBlockAt(row, col, in[r][c]))
                        return false;
                }
            QlImgBlock* out = tier->EmptyBlock(trow, tcol);
            if (!out)
                return false;
            const int validWidth = out->GetValidSize().cx, validHeight = out->GetValidSize().cy;
            // Source pixels 2x and 2x + 1 of a row lie in one block, as do
            // rows 2y and 2y + 1 (the side is even): the tier row's left half
            // comes from the left blocks, its right half from the right ones.
            const int half = side / 2;
            bool covered = true;
            for (int y = 0; y < validHeight && covered; ++y) {
                unsigned char* target = out->GetBlockData() + static_cast<ptrdiff_t>(y) * out->GetWidthBytes();
                // With a side of 256, tier row 130 begins at source row 260: r is 1 and rowInBlock
                // is 4. rowInBlock is always even, so the row after it, used as b, is still in the
                // same block.
                const int r = 2 * y / side, rowInBlock = 2 * y % side;
                for (int c = 0; c < 2 && covered; ++c) {
                    const int x0 = c * half, x1 = std::min(validWidth, x0 + half);
                    if (x0 >= x1)
                        break;
                    QlImgBlock* block = in[r][c];
                    if (!block) {
                        covered = false;
                        break;
                    }
                    const ptrdiff_t stride = block->GetWidthBytes();
                    const unsigned char* a = block->GetBlockData() + rowInBlock * stride;
                    const unsigned char* b = a + stride;
                    // Each channel is averaged on its own and rounded down: 10, 11, 12 and 14 add
                    // up to 47 and give 11. The source pointers advance two pixels of 3 bytes for
                    // each target pixel.
                    if (format == IPF_RGB) {
                        unsigned char* t = target + 3 * x0;
                        for (int x = x0; x < x1; ++x, a += 6, b += 6, t += 3)
                            for (int k = 0; k < 3; ++k)
                                t[k] = static_cast<unsigned char>((a[k] + a[k + 3] + b[k] + b[k + 3]) >> 2);
                    } else if (palette) {
                        for (int x = x0; x < x1; ++x, a += 2, b += 2) {
                            const int index[4] = {a[0], a[1], b[0], b[1]};
                            target[x] = static_cast<unsigned char>(NearestOfFour(index, colors));
                        }
                    } else {
                        for (int x = x0; x < x1; ++x, a += 2, b += 2)
                            target[x] = static_cast<unsigned char>((a[0] + a[1] + b[0] + b[1]) / 4);
                    }
                }
            }
            if (!covered) {
                delete out;
                return false;
            }
            out->SetModifiedFlag(1);
            batch.emplace_back(out);
        }
        // The codecs of a batch run side by side.
        if (batch.size() >= kTierBatch || trow == rows - 1) {
            std::vector<QlImgBlock*> blocks;
            for (const auto& block : batch)
                blocks.push_back(block.get());
            const bool saved = tier->SaveBlocks(blocks.data(), static_cast<int>(blocks.size()));
            batch.clear();
            if (!saved)
                return false;
        }
        if (progress.IsShow()) {
            // The last row of blocks may reach beyond the image, hence the cap: with a side of 256
            // and a height of 300 the second row would give 170 percent.
            const int done = static_cast<int>(std::min<int64_t>(100, static_cast<int64_t>(trow + 1) * side * 100 /
                                                                          tier->m_info.m_nHeight));
            progress.SetProgressPos(done);
            progress.SetMessage(kMsgPyramidLines, done);
        }
    }
    return true;
}

// Fills tier from source, which must be about twice its size: each tier pixel stands for the two
// by two source pixels from 2x, 2y on. An odd last column or row of the source has no pair and is
// not used. This loop handles what the block method declines.
void QlKdbPlusDatasetRaster::ComputeTier(QlKdbPlusDatasetRaster* source, QlKdbPlusDatasetRaster* tier)
{
    if (ComputeTierByBlocks(source, tier))
        return;
    const int w = tier->GetWidth(), h = tier->GetHeight();
    const int type = m_info.m_nType;
    const PixelFormat format = m_info.m_nPixelFormat;
    const bool palette = (format == IPF_MONO || format == IPF_FBIT || format == IPF_BYTE) &&
                         source->m_info.m_colorset.GetSize() > 0;
    const bool colour = format == IPF_TBYTE || format == IPF_RGB || format == IPF_RGBA;
    const bool indexed = format == IPF_MONO || format == IPF_FBIT || format == IPF_BYTE;
    QlProgress progress;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int sx = 2 * x, sy = 2 * y;
            // Grids take the mean of the four values, colour formats the mean of each channel,
            // palette images the pixel nearest the mean colour and indexed images without a
            // palette the integer mean. Any other format takes over the upper left pixel.
            if (IsGrid(type)) {
                const double sum = source->GetValue(sx, sy) + source->GetValue(sx + 1, sy) +
                                   source->GetValue(sx, sy + 1) + source->GetValue(sx + 1, sy + 1);
                tier->SetValue(x, y, sum / 4);
            } else if (colour) {
                const unsigned int p[4] = {source->GetPixel(sx, sy), source->GetPixel(sx + 1, sy),
                                           source->GetPixel(sx, sy + 1), source->GetPixel(sx + 1, sy + 1)};
                unsigned int result = 0;
                for (int c = 0; c < 3; ++c) {
                    unsigned int s = 0;
                    for (unsigned int v : p)
                        s += (v >> (8 * c)) & 0xFF;
                    result |= (s >> 2) << (8 * c);
                }
                tier->SetPixel(x, y, result);
            } else if (indexed) {
                const int index[4] = {static_cast<int>(source->GetValue(sx, sy)),
                                      static_cast<int>(source->GetValue(sx + 1, sy)),
                                      static_cast<int>(source->GetValue(sx, sy + 1)),
                                      static_cast<int>(source->GetValue(sx + 1, sy + 1))};
                const int value = palette ? NearestOfFour(index, source->m_info.m_colorset)
                                          : (index[0] + index[1] + index[2] + index[3]) / 4;
                tier->SetValue(x, y, value);
            } else {
                tier->SetValue(x, y, source->GetValue(sx, sy));
            }
        }
        if (y % 10 == 0 && progress.IsShow()) {
            const int percent = static_cast<int>(static_cast<int64_t>(y) * 100 / h);
            progress.SetProgressPos(percent);
            progress.SetMessage(kMsgPyramidLines, percent);
        }
    }
    if (progress.IsShow())
        progress.SetProgressPos(100);
}

// Replaces any existing pyramid with a newly computed one. A dataset opened only for this is
// closed again at the end, which also saves the changed option.
unsigned char QlKdbPlusDatasetRaster::BuildPyramid(unsigned char)
{
    if (IsTier() || !m_pDataSource)
        return 0;
    const bool openedHere = !IsOpen();
    if (openedHere && !Open())
        return 0;
    // Every way out after opening passes through here. A failure removes all tiers and their
    // folder and clears the option, so the description never announces a pyramid that is not
    // there.
    auto finish = [&](bool ok) -> unsigned char {
        if (!ok) {
            ReleasePyramidDatasets();
            if (m_pFolder && m_pFolder->FindSubFolder(kPyramid) >= 0)
                m_pFolder->RemoveElement(kPyramid);
            m_pPyramidFolder = nullptr;
            if (m_info.m_nOptions & PyramidOption) {
                m_info.m_nOptions &= ~PyramidOption;
                m_bModified = 1;
            }
        }
        if (openedHere)
            Close();
        return ok ? 1 : 0;
    };
    ReleasePyramidDatasets();
    if (m_pFolder->FindSubFolder(kPyramid) >= 0)
        m_pFolder->RemoveElement(kPyramid);
    m_pPyramidFolder = nullptr;
    if (!m_pFolder->CreateFolder(kPyramid, m_pPyramidFolder) || !m_pPyramidFolder)
        return finish(false);
    const int type = m_info.m_nType;
    if (type != Image && type != Grid && type != DEM)
        return finish(false);
    QlProgress progress;
    if (progress.IsShow()) {
        progress.SetTitleMessage(kMsgPyramidTitle, m_info.m_strName.Cstr());
        progress.SetProgressPos(0);
    }
    int w = m_info.m_nWidth, h = m_info.m_nHeight;
    QlKdbPlusDatasetRaster* source = this;
    // Each tier is computed from the one before, not from the full image. For 1000 by 50 pixels
    // the tiers are 500 by 25, 250 by 12, 125 by 6 and 62 by 3, after which both sides are within
    // 64. An image that starts within 64 by 64 gets no tier but still has the option set.
    for (int k = 0;; ++k) {
        if (w <= 64 && h <= 64) {
            m_info.m_nOptions |= PyramidOption;
            m_bModified = 1;
            return finish(true);
        }
        // A side of 1 or 2 is not halved further, so a long narrow image never reaches a side of
        // 0, which Tier would refuse.
        if (w > 2)
            w /= 2;
        if (h > 2)
            h /= 2;
        QlString name;
        name.Format("%s%d", "Tier", k);
        auto* tier = static_cast<QlKdbPlusDatasetRaster*>(Tier(name, w, h, m_info.m_nBlockSize, 0));
        if (!tier)
            return finish(false);
        // Added before it is computed, so that the list owns the tier and finish can release it if
        // a later step fails.
        m_pyramidDatasets.Add(tier);
        ComputeTier(source, tier);
        // The tier's blocks go to its files now; a source tier's are no
        // longer needed.
        if (!tier->SaveInfo())
            return finish(false);
        tier->ReleaseAllBlock();
        // A finished source tier gives up its cached blocks, which keeps memory use down over many
        // tiers. The cache of the main dataset is left alone, as it may be in use outside this
        // method.
        if (source != this)
            source->ReleaseAllBlock();
        source = tier;
    }
}

}  // namespace Qel
