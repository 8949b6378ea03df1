/*
 * Opens a tile file, checks its header, colour table and tiers, and builds one raster dataset per
 * kept tier. Open runs Load, which first fills m_tiers completely and only then makes the
 * datasets, because these hold pointers into that vector and read through m_file. The coordinate
 * system comes from a side file beside the image and is written back by SaveInfo. Close takes
 * everything down in the reverse direction, datasets before tiers.
 */
#include "QlHixDataSource.h"

#include "Base/QlCompress.h"
#include "Base/QlFile.h"
#include "Base/QlToolkit.h"
#include "Geometry/QlDataCodec.h"
#include "QlHixDatasetRaster.h"
#include "QlHixSideFile.h"

#include <climits>
#include <cmath>
#include <new>

namespace Qel {

namespace {

// Tile indexes above this many bytes are refused (a 2^27-tile tier).
constexpr int64_t kMaxIndexBytes = int64_t(1) << 31;

// The header's codec number is later cast to CodecType, so a value outside these four ends the
// load.
bool KnownCodec(int32_t codec)
{
    return codec == QlDataCodec::encRaw || codec == QlDataCodec::encDCT || codec == QlDataCodec::encSGL ||
           codec == QlDataCodec::encZip;
}

}  // namespace

QlHixDataSource::QlHixDataSource()
{
    m_connection.m_nEngineType = QlEngineTypes::HixFile;
    m_bOpen = 0;
    m_prjCoordSys.SetPlanar(10000);
}

QlHixDataSource::~QlHixDataSource()
{
    // A virtual call in a destructor runs this class's own version, which frees the tiers while
    // they still exist.
    Close();
}

QlTime QlHixDataSource::GetDateLastUpdated()
{
    return QlTime(0.0);
}

QlTime QlHixDataSource::GetDateCreated()
{
    return QlTime(0.0);
}

unsigned char QlHixDataSource::Open()
{
    if (m_bOpen)
        Close();
    m_connection.m_bReadOnly = 1;
    m_connection.m_bTransacted = 0;
    // The flag tells whether the header is taken as masked.
    m_connection.m_bEncrypt = m_connection.m_strPassword.IsEmpty() ? 0 : 1;
    if (!m_file.Open(m_connection.m_strServer.Cstr()))
        return 0;
    // A failed Load may leave some tiers and datasets behind; Close frees them, so the next Open
    // starts with empty lists.
    if (!Load()) {
        Close();
        m_file.Close();
        return 0;
    }
    m_bOpen = 1;
    // The result is ignored: an image without a usable side file still opens, with the coordinate
    // system it already had.
    OpenPrjFile();
    return 1;
}

bool QlHixDataSource::OpenPrjFile()
{
    const QlString image = m_connection.m_strServer;
    if (image.IsEmpty())
        return false;
    // The readers fill this copy, and the member is replaced only once a side file has loaded.
    QlPrjCoordSys system = m_prjCoordSys;
    const QlString xml = HixSideFile::XmlPath(image);
    // An XML side file that exists decides the matter: if it cannot be read, the PRJ file is not
    // tried in its place.
    if (HixIsFile(xml.Cstr())) {
        if (!HixSideFile::ReadXml(xml, system))
            return false;
        SetPrjCoordSys(system);
        // Clearing the flag must follow SetPrjCoordSys, or SaveInfo would rewrite a file that was
        // just read.
        m_bModified = 0;
        return true;
    }
    const QlString prj = HixSideFile::PrjPath(image);
    if (!HixIsFile(prj.Cstr()) || !HixSideFile::ReadPrj(prj, system))
        return false;
    SetPrjCoordSys(system);
    return true;
}

unsigned char QlHixDataSource::SaveInfo()
{
    if (!m_bModified)
        return 1;
    if (m_connection.m_strServer.IsEmpty() ||
        !HixSideFile::WriteXml(HixSideFile::XmlPath(m_connection.m_strServer), m_prjCoordSys))
        return 0;
    m_bModified = 0;
    return 1;
}

bool QlHixDataSource::Load()
{
    unsigned char bytes[HixHeader::Size];
    if (!m_file.ReadAt(0, bytes, sizeof bytes))
        return false;
    // Without a password the header is taken as plain. With a wrong one the unmasked bytes do not
    // give the expected tag, and the check below ends the load.
    if (!m_connection.m_strPassword.IsEmpty())
        HixMaskHeader(bytes, m_connection.m_strPassword.Cstr());
    m_header.Load(bytes);
    const HixHeader& h = m_header;
    if (!h.HasTag() || !h.HasVersion())
        return false;
    const int bits = QlToolkit::GetBitCount(static_cast<PixelFormat>(h.pixelFormat));
    // The offset table follows the header directly: 3 tiers need 24 bytes from byte 128, so the
    // file must have at least 152. Checking this before the resize keeps a huge tier count from
    // asking for more memory than the file could fill.
    if (h.tierCount < 1 || !m_file.Holds(HixHeader::Size, int64_t(h.tierCount) * 8) || h.tileSide <= 0 ||
        bits <= 0 || !KnownCodec(h.codec) || !std::isfinite(h.left) || !std::isfinite(h.top) ||
        !std::isfinite(h.right) || !std::isfinite(h.bottom))
        return false;
    std::vector<unsigned char> offsets;
    try {
        offsets.resize(static_cast<size_t>(h.tierCount) * 8);
        // The reserve is only a start; the vector may still grow past 64 tiers, as no pointer to
        // an element is held yet.
        m_tiers.reserve(std::min<size_t>(static_cast<size_t>(h.tierCount), 64));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!m_file.ReadAt(HixHeader::Size, offsets.data(), static_cast<int64_t>(offsets.size())) || !LoadColorTable())
        return false;

    QlString dir, title, ext;
    QlFile::SplitPath(m_connection.m_strServer, dir, title, ext);
    // Tier 0 always counts, the others while they have two tiles or more.
    for (int32_t n = 0; n < h.tierCount; ++n) {
        HixTier tier;
        tier.offset = HixBytes::I64(offsets.data() + 8 * static_cast<size_t>(n));
        // The header is read before the tile count is known, so even the tier that ends the loop
        // must have a readable header.
        if (!ReadTierHeader(tier.offset, tier.header))
            return false;
        // A tier of 1 × 1 tiles ends the list, and later tiers are not looked at even if they are
        // larger.
        if (n > 0 && int64_t(tier.header.tileCols) * tier.header.tileRows < 2)
            break;
        if (!LoadIndex(tier))
            return false;
        // The copy carries the raw index pointer, and from here the entry in m_tiers owns it until
        // Close.
        m_tiers.push_back(tier);
    }
    // The tiers stay where they are from here on: the datasets point at them.
    QlHixDatasetRaster* root = nullptr;
    for (size_t n = 0; n < m_tiers.size(); ++n) {
        QlString name = title;
        // For the title "map" the second tier is named "map_Tier1", while tier 0 keeps the plain
        // title.
        if (n > 0)
            name.Format("%s_Tier%ld", title.Cstr(), static_cast<long>(n));
        // The option follows the header's tier count, not the number kept, so it is set even when
        // each further tier was dropped.
        const int options = n == 0 && h.tierCount > 1 ? 4 : 0;
        QlHixDatasetRaster* dataset = MakeDataset(m_tiers[n], static_cast<int>(n) + 1, name, options);
        if (!dataset)
            return false;
        if (n == 0) {
            root = dataset;
            // The root joins the list at once, so if a later tier fails, Close deletes it, and its
            // destructor deletes the pyramid datasets attached so far.
            m_datasets.Add(root);
        } else {
            dataset->SetParentDataset(root);
            root->GetPyramidDatasets().Add(dataset);
        }
    }
    return root != nullptr;
}

bool QlHixDataSource::LoadColorTable()
{
    m_palette.SetColorSize(0);
    if (m_header.colorTableSize <= 0)
        return true;
    // The stored offset counts from the end of the header: 1000 means byte 1128 of the file. The
    // size is in bytes with 4 to a colour, so 1024 gives 256 entries and a remainder below 4 is
    // dropped.
    const int64_t start = int64_t(HixHeader::Size) + m_header.colorTableOffset;
    const int count = m_header.colorTableSize / 4;
    if (start > UINT32_MAX || !m_file.Holds(start, int64_t(count) * 4))
        return false;
    std::vector<unsigned char> bytes;
    try {
        bytes.resize(static_cast<size_t>(count) * 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!m_file.ReadAt(start, bytes.data(), static_cast<int64_t>(bytes.size())))
        return false;
    m_palette.SetColorSize(count);
    // The size is read back because the loop below writes each of the count entries.
    if (m_palette.GetSize() != count)
        return false;
    for (int i = 0; i < count; ++i)
        m_palette[i] = HixBytes::U32(bytes.data() + 4 * static_cast<size_t>(i));
    return true;
}

bool QlHixDataSource::ReadTierHeader(int64_t offset, HixTierHeader& header)
{
    unsigned char bytes[HixTierHeader::Size];
    if (!m_file.ReadAt(offset, bytes, sizeof bytes))
        return false;
    header.Load(bytes);
    return true;
}

// Reads the locator that follows the tier header, then unpacks the index into a buffer sized from
// the tile grid. On success the tier holds a new buffer that the caller must keep track of; on
// failure its index is null.
bool QlHixDataSource::LoadIndex(HixTier& tier)
{
    const HixTierHeader& t = tier.header;
    if (t.width <= 0 || t.height <= 0 || t.tileCols <= 0 || t.tileRows <= 0)
        return false;
    // A grid of 3 columns and 2 rows has 6 entries, so 96 bytes.
    const int64_t size = int64_t(t.tileCols) * t.tileRows * HixTileEntry::Size;
    unsigned char bytes[HixIndexLocator::Size];
    if (size > kMaxIndexBytes || size > UINT32_MAX ||
        !m_file.ReadAt(tier.offset + HixTierHeader::Size, bytes, sizeof bytes))
        return false;
    HixIndexLocator locator;
    locator.Load(bytes);
    // The size stated in the file must equal the one computed from the grid, since LoadBlock finds
    // entries by row and column.
    if (locator.packedSize <= 0 || locator.unpackedSize != static_cast<uint64_t>(size) ||
        !m_file.Holds(locator.offset, locator.packedSize))
        return false;
    std::vector<unsigned char> packed;
    tier.index = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
    tier.indexSize = size;
    // A failed allocation leaves packed empty, which the test below treats like a failed read, so
    // both buffers share one way out.
    try {
        packed.resize(static_cast<size_t>(locator.packedSize));
    } catch (const std::bad_alloc&) {
    }
    bool good = tier.index && !packed.empty() &&
                m_file.ReadAt(locator.offset, packed.data(), static_cast<int64_t>(packed.size()));
    // Goes in as the room in the index buffer and is compared afterwards, so a stream that unpacks
    // to fewer bytes is refused too.
    unsigned int unpacked = static_cast<unsigned int>(size);
    good = good && QlCompress::UnZip(tier.index, unpacked, packed.data(), static_cast<unsigned int>(packed.size())) &&
           unpacked == static_cast<unsigned int>(size);
    // The tier is not in m_tiers yet, so Close could not free this buffer.
    if (!good) {
        delete[] tier.index;
        tier.index = nullptr;
    }
    return good;
}

QlHixDatasetRaster* QlHixDataSource::MakeDataset(HixTier& tier, int id, const QlString& name, int options)
{
    // The dataset keeps the address of the tier, so the tier must outlive it and must not move.
    auto* dataset = new (std::nothrow) QlHixDatasetRaster(this, &tier, id);
    if (!dataset)
        return nullptr;
    QlDatasetRasterInfo info;
    info.m_dMinZ = info.m_dMaxZ = 0.0;
    info.m_strName = info.m_strTableName = name;
    info.m_nBlockSize = static_cast<QlDatasetRasterInfo::IBSizeOption>(m_header.tileSide);
    info.m_nPixelFormat = static_cast<PixelFormat>(m_header.pixelFormat);
    info.m_nCodecType = static_cast<QlDataCodec::CodecType>(m_header.codec);
    info.m_nType = QlDataset::Image;
    info.m_nOptions = options;
    info.m_bounds = QlRect2D(m_header.left, m_header.top, m_header.right, m_header.bottom);
    info.m_colorset = m_palette;
    info.m_nWidth = tier.header.width;
    info.m_nHeight = tier.header.height;
    info.m_nColBlockCount = tier.header.tileCols;
    info.m_nRowBlockCount = tier.header.tileRows;
    info.m_nRowBytes = 0;
    if (!dataset->Take(info)) {
        delete dataset;
        return nullptr;
    }
    return dataset;
}

// Also serves a half-finished Load, so it relies on no m_bOpen test. Datasets go before the tile
// indexes because they point at the tiers and read through the file; only tier 0 is in the list,
// and its destructor deletes the others.
void QlHixDataSource::Close()
{
    m_palette.SetColorSize(0);
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        QlDataset* dataset = m_datasets[i];
        if (dataset) {
            dataset->Close();
            delete dataset;
        }
    }
    m_datasets.RemoveAll();
    for (HixTier& tier : m_tiers)
        delete[] tier.index;
    m_tiers.clear();
    m_file.Close();
    m_bOpen = 0;
}

}  // namespace Qel
