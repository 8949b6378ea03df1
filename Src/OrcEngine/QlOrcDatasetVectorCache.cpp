// QlOrcDatasetVector: the local cache files of a dataset or of one of its
// library tiles (GetCacheFile), and the local copy of its R-tree index
// table (RefreshIndexCache). The formats are QlOrcCacheFile.h's.
//
// The files lie in the cache folder: the data source's setting, else the
// configuration entry "CacheFileLocation", else a folder of the user under
// the temporary folder that only the user may enter. Their names are made
// of the server, the schema and the table, each encoded, so that no name
// leaves the folder. A build writes each file under a temporary name that
// it creates exclusively and renames it into place when it is complete: a
// file or link planted at the final name is replaced, never written
// through. A pair is reused only when its header names the same version,
// dataset, tile and record count.
#include "OrcEngine/QlOrcDatasetVector.h"

#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlRegistry.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoLineM.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcCacheFile.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcPlatform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

// The cache file of a tile could not be made or used.
const int kMsgCacheFile = 29359;
// The code of a value larger than its slot.
const unsigned int kTruncated = 1406;
// The batch buffer of the variable records.
const size_t kBatchBytes = 20971520;

// How a dataset type's records are laid out.
enum class Layout { None, Point, Point3D, Reencoded, Stored, StoredCad };

Layout LayoutOf(int type)
{
    switch (type) {
    case 1:
        return Layout::Point;
    case 101:
    case 137:
        return Layout::Point3D;
    case 3:
    case 4:
    case 5:
    case 35:
        return Layout::Reencoded;
    case 7:
        return Layout::Stored;
    case 149:
        return Layout::StoredCad;
    default:
        return Layout::None;
    }
}

bool HasIndex(Layout layout) { return layout != Layout::Point && layout != Layout::Point3D; }

void PutU32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

void PutF64(unsigned char* p, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    PutU32(p, static_cast<uint32_t>(bits));
    PutU32(p + 4, static_cast<uint32_t>(bits >> 32));
}

QlGeometry* NewGeometry(int type)
{
    switch (type) {
    case 3:
    case 4:
        return new QlGeoLine();
    case 5:
        return new QlGeoRegion();
    case 35:
        return new QlGeoLineM();
    default:
        return nullptr;
    }
}

// A level-400 record of the cache message with the tile's identifier.
void LogCacheFailure(int tile)
{
    QlString text;
    text.Format(static_cast<unsigned int>(kMsgCacheFile), tile);
    QL_LOG_TEXT(LogError, kMsgCacheFile, text);
}

QlString WithSeparator(const QlString& folder)
{
    const int n = folder.GetLength();
    if (n == 0 || folder[n - 1] == '/')
        return folder;
    return folder + "/";
}

// A long raw buffer that frees itself.
struct RawBuffer {
    explicit RawBuffer(QlOCIConnection* c) : connection(c) {}
    ~RawBuffer()
    {
        if (raw)
            OCIRawResize(connection->m_pEnv, connection->m_pError, 0, &raw);
    }
    QlOCIConnection* connection;
    OCIRaw* raw = nullptr;
};

}  // namespace

// The build of one cache pair, with the dataset's private helpers.
class QlOrcCacheBuilder {
public:
    QlOrcCacheBuilder(QlOrcDatasetVector& dataset, Layout layout, const QlOrcCacheHeader& header)
        : m_dataset(dataset), m_layout(layout), m_header(header),
          m_quantiser(QlRect2D(header.m_dLeft, header.m_dTop, header.m_dRight, header.m_dBottom),
                      static_cast<int>(header.m_nCodec)),
          m_records(m_cache, kBatchBytes), m_entries(m_index, kBatchBytes)
    {
    }

    // created: the cache file's temporary file could be made.
    bool Build(const QlString& cachePath, const QlString& indexPath, bool& created);

private:
    bool Run(QlOCIConnection* connection);
    bool AddPoint(int row);
    bool AddVariable(int row);

    QlOrcDatasetVector& m_dataset;
    Layout m_layout;
    QlOrcCacheHeader m_header;
    QlOrcCacheQuantiser m_quantiser;
    QlOrcCacheOutput m_cache, m_index;
    QlOrcCacheBuffer m_records, m_entries;
    std::unique_ptr<QlGeometry> m_geometry;
    QlMemoryStream m_encoded;
    // The next variable record's offset from the record area.
    uint64_t m_offset = 0;

    // The column arrays of one batch.
    size_t m_rows = 0, m_slot = 0;
    std::vector<int32_t> m_ids, m_geoTypes;
    std::vector<double> m_x, m_y, m_z, m_sides[4];
    std::vector<unsigned char> m_geometries;
    std::vector<short> m_indicators[8];
};

bool QlOrcCacheBuilder::Build(const QlString& cachePath, const QlString& indexPath, bool& created)
{
    created = m_cache.Create(cachePath);
    if (!created)
        return false;
    unsigned char head[QlOrcCacheHeader::Size];
    m_header.ToBytes(head);
    bool ok = m_cache.Write(head, sizeof head) && m_cache.WriteZeros(QlOrcCacheHeader::DataOffset - sizeof head);
    if (ok && HasIndex(m_layout)) {
        unsigned char indexHead[QlOrcCacheIndexHeader::Size];
        QlOrcCacheIndexHeader().ToBytes(indexHead);
        ok = m_index.Create(indexPath) && m_index.Write(indexHead, sizeof indexHead) &&
             m_index.WriteZeros(QlOrcCacheIndexHeader::EntryOffset - sizeof indexHead);
    }
    QlOCIConnection* connection = m_dataset.GetConnection();
    ok = ok && connection && Run(connection);
    // The index first: a cache file in place always has its own index.
    if (ok && HasIndex(m_layout))
        ok = m_index.Commit();
    else if (HasIndex(m_layout))
        m_index.Discard();
    if (ok)
        ok = m_cache.Commit();
    else
        m_cache.Discard();
    return ok;
}

bool QlOrcCacheBuilder::Run(QlOCIConnection* connection)
{
    const int tile = static_cast<int>(m_header.m_nTileID);
    const uint32_t total = m_header.m_nRecordCount;
    const bool variable = HasIndex(m_layout);
    if (m_layout == Layout::Reencoded) {
        m_geometry.reset(NewGeometry(m_dataset.GetType()));
        if (!m_geometry || !m_encoded.Open(QlStreamStore, 4096))
            return false;
    }
    const char* columns = "VnID,VnX,VnY";
    if (m_layout == Layout::Point3D)
        columns = "VnID,VnX,VnY,VnZ";
    else if (m_layout == Layout::StoredCad)
        columns = tile != 0 ? "VnID,VnSDRIW,VnSDRIN,VnSDRIE,VnSDRIS,VnGeometry,VnGeoType"
                            : "VnID,VnSDRIW,VnSDRIN,VnSDRIE,VnSDRIS,VnGeometry, VnGeoType";
    else if (variable)
        columns = "VnID,VnSDRIW,VnSDRIN,VnSDRIE,VnSDRIS,VnGeometry";
    QlString sql;
    if (tile != 0)
        sql.Format("Select %s FROM %s.%s WHERE VnLibTileID=:VnLibTileID order By VnID", columns,
                   m_dataset.GetSchema().Cstr(), m_dataset.GetTableName().Cstr());
    else
        sql.Format("Select %s FROM %s.%s order By VnID", columns, m_dataset.GetSchema().Cstr(),
                   m_dataset.GetTableName().Cstr());

    m_rows = std::max<size_t>(1, std::min<size_t>(m_dataset.GetOnceFetchCount(), std::max<uint32_t>(total, 1)));
    m_slot = static_cast<size_t>(std::max(0, m_dataset.GetMaxGeoSize())) + 4;
    if (m_slot > 0x7fffffff)
        return false;  // no define takes a slot that large
    try {
        m_ids.assign(m_rows, 0);
        for (auto& i : m_indicators)
            i.assign(m_rows, 0);
        if (variable) {
            for (auto& s : m_sides)
                s.assign(m_rows, 0);
            m_geometries.assign(m_rows * m_slot, 0);
            if (m_layout == Layout::StoredCad)
                m_geoTypes.assign(m_rows, 0);
        } else {
            m_x.assign(m_rows, 0);
            m_y.assign(m_rows, 0);
            if (m_layout == Layout::Point3D)
                m_z.assign(m_rows, 0);
        }
    } catch (std::bad_alloc&) {
        return false;
    }

    int32_t tileBind = tile;
    short none = 0;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        if (tile != 0)
            cursor.BindByPos(1, &tileBind, 4, &none, SQLT_INT);
        int position = 1;
        cursor.DefineByPos(position++, m_ids.data(), 4, m_indicators[0].data(), SQLT_INT);
        if (variable) {
            for (int k = 0; k < 4; ++k)
                cursor.DefineByPos(position++, m_sides[k].data(), 8, m_indicators[1 + k].data(), SQLT_FLT);
            cursor.DefineByPos(position++, m_geometries.data(), static_cast<int>(m_slot), m_indicators[5].data(),
                               SQLT_LVB);
            if (m_layout == Layout::StoredCad)
                cursor.DefineByPos(position++, m_geoTypes.data(), 4, m_indicators[6].data(), SQLT_INT);
        } else {
            cursor.DefineByPos(position++, m_x.data(), 8, m_indicators[1].data(), SQLT_FLT);
            cursor.DefineByPos(position++, m_y.data(), 8, m_indicators[2].data(), SQLT_FLT);
            if (m_layout == Layout::Point3D)
                cursor.DefineByPos(position++, m_z.data(), 8, m_indicators[3].data(), SQLT_FLT);
        }
        cursor.Execute(0, __FILE__, __LINE__);
        uint32_t taken = 0;
        bool last = false;
        while (taken < total) {
            const int want = static_cast<int>(std::min<uint64_t>(m_rows, total - taken));
            if (last)
                break;
            const int got = cursor.FetchBatch(want, taken, last);
            // Only the rows that came are read; fewer than the count fail
            // the build, so that the header's count is what was written.
            for (int row = 0; row < got; ++row)
                if (!(variable ? AddVariable(row) : AddPoint(row)))
                    return false;
            taken += static_cast<uint32_t>(got);
            if (!m_records.Flush() || (variable && !m_entries.Flush()))
                return false;
            if (got < want)
                break;
        }
        cursor.Close();
        return taken == total;
    } catch (QlException& e) {
        m_dataset.CheckError();
        cursor.Close();
        // A geometry larger than the registered largest: the next build
        // (and recordset) makes room for it, as the recordset does.
        if (e.GetErrorInfo().m_nErrorCode == kTruncated)
            m_dataset.SetMaxGeoSize(std::max(2 * m_dataset.GetMaxGeoSize(), 256));
        return false;
    }
}

bool QlOrcCacheBuilder::AddPoint(int row)
{
    const bool three = m_layout == Layout::Point3D;
    unsigned char* p = m_records.Extend(three ? 20 : 12);
    if (!p)
        return false;
    PutU32(p, static_cast<uint32_t>(m_ids[row]));
    PutU32(p + 4, m_quantiser.X(m_x[row]));
    PutU32(p + 8, m_quantiser.Y(m_y[row]));
    if (three)
        PutF64(p + 12, m_z[row]);
    return true;
}

bool QlOrcCacheBuilder::AddVariable(int row)
{
    const unsigned char* slot = m_geometries.data() + static_cast<size_t>(row) * m_slot;
    const unsigned char* bytes = nullptr;
    uint32_t length = 0;
    if (m_indicators[5][row] != -1) {
        std::memcpy(&length, slot, 4);
        length = std::min<uint32_t>(length, static_cast<uint32_t>(m_slot - 4));
        bytes = slot + 4;
    }
    // A null geometry, or one that does not load, keeps its entry with an
    // empty record.
    if (m_layout == Layout::Reencoded) {
        bool encoded = false;
        if (length > 0) {
            QlMemoryStream in;
            in.Open(QlStreamLoad, length, const_cast<unsigned char*>(bytes));
            encoded = m_geometry->Load(in) && m_encoded.SetPosition(0, QlSeekBegin) &&
                      m_geometry->Save(m_encoded, static_cast<QlDataCodec::CodecType>(m_header.m_nCodec), true);
            in.Close();
        }
        bytes = encoded ? m_encoded.GetData() : nullptr;
        length = encoded ? static_cast<uint32_t>(m_encoded.GetPosition()) : 0;
    }
    if (m_offset + 4 + length > 0xffffffffull)
        return false;  // past what a 32-bit offset reaches
    unsigned char word[4];
    PutU32(word, length);
    if (!m_records.Append(word, 4) || !m_records.Append(bytes, length))
        return false;

    const bool cad = m_layout == Layout::StoredCad;
    unsigned char* e = m_entries.Extend(cad ? 28 : 24);
    if (!e)
        return false;
    const bool flat = m_quantiser.Flat();
    PutU32(e, flat ? 0 : m_quantiser.X(m_sides[0][row]));
    PutU32(e + 4, flat ? 0 : m_quantiser.Y(m_sides[1][row]));
    PutU32(e + 8, flat ? 0 : m_quantiser.X(m_sides[2][row]));
    PutU32(e + 12, flat ? 0 : m_quantiser.Y(m_sides[3][row]));
    PutU32(e + 16, static_cast<uint32_t>(m_ids[row]));
    PutU32(e + 20, static_cast<uint32_t>(m_offset));
    if (cad)
        PutU32(e + 24, static_cast<uint32_t>(m_indicators[6][row] == -1 ? 0 : m_geoTypes[row]));
    m_offset += 4 + length;
    return true;
}

// ---- The dataset's operations ---------------------------------------------------------------

QlString QlOrcDatasetVector::GetCacheFolderSetting(unsigned char* isDefault)
{
    auto* source = static_cast<QlOrcDataSource*>(m_pDataSource);
    QlString folder = source ? source->GetCacheFolder() : QlString();
    if (folder.IsEmpty())
        folder = QlRegistry::Root()["CacheFileLocation"];
    if (isDefault)
        *isDefault = folder.IsEmpty();
    if (!folder.IsEmpty())
        return WithSeparator(folder);
    QlString own;
    own.Format("%sqel-cache-%u/", QlFile::GetTemporaryPath().Cstr(), OrcPlatform::UserId());
    return own;
}

unsigned char QlOrcDatasetVector::PrepareCacheFolder(QlString& folder)
{
    unsigned char isDefault = 0;
    folder = GetCacheFolderSetting(&isDefault);
    SetCacheTempPath(folder);
    const QlString bare = folder.Left(folder.GetLength() - 1);
    return folder.GetLength() >= 2 && OrcPlatform::PrepareFolder(bare.Cstr(), isDefault != 0);
}

unsigned char QlOrcDatasetVector::CacheBaseName(int tile, QlString& name)
{
    auto* source = static_cast<QlOrcDataSource*>(m_pDataSource);
    return source &&
           QlOrcCacheName::BaseName(source->GetConnectionInfo().m_strServer, GetSchema(), GetTableName(), tile, name);
}

namespace {

// The pair at these paths is the one the header describes: both files the
// user's own regular files (no links), the cache file of at least 80
// bytes with the same version, dataset, tile, record count and data
// offset.
bool IsCurrent(const QlString& cachePath, const QlString& indexPath, const QlOrcCacheHeader& wanted)
{
    int64_t size = 0;
    const int index = OrcPlatform::OpenOwnForRead(indexPath.Cstr(), size);
    if (index < 0)
        return false;
    OrcPlatform::Close(index);
    if (size < QlOrcCacheIndexHeader::Size)
        return false;
    const int cache = OrcPlatform::OpenOwnForRead(cachePath.Cstr(), size);
    if (cache < 0)
        return false;
    unsigned char bytes[QlOrcCacheHeader::Size];
    const size_t got = size >= QlOrcCacheHeader::Size ? OrcPlatform::Read(cache, bytes, sizeof bytes) : 0;
    OrcPlatform::Close(cache);
    QlOrcCacheHeader found;
    return got == sizeof bytes && found.FromBytes(bytes, got) && found.m_nVersion == wanted.m_nVersion &&
           found.m_nDatasetID == wanted.m_nDatasetID && found.m_nTileID == wanted.m_nTileID &&
           found.m_nRecordCount == wanted.m_nRecordCount && found.m_nDataOffset == wanted.m_nDataOffset;
}

}  // namespace

unsigned char QlOrcDatasetVector::GetCacheFile(QlString& path, int tileID)
{
    QlRect2D bounds;
    int count = 0, version = 0;
    if (!GetLibTileInfo(tileID, bounds, count, version)) {
        LogCacheFailure(tileID);
        path.Empty();
        return 0;
    }
    QlString folder, base;
    if (!PrepareCacheFolder(folder) || !CacheBaseName(tileID, base)) {
        LogCacheFailure(tileID);
        return 0;
    }
    const QlString cachePath = folder + base + ".ktg", indexPath = folder + base + ".ktx";
    const Layout layout = LayoutOf(GetType());
    if (layout == Layout::None) {
        OrcPlatform::Remove(cachePath.Cstr());
        OrcPlatform::Remove(indexPath.Cstr());
        path.Empty();
        return 0;
    }

    QlOrcCacheHeader header;
    header.m_nVersion = static_cast<uint32_t>(version);
    header.m_nRecordCount = static_cast<uint32_t>(std::max(count, 0));
    header.m_nCodec = static_cast<uint32_t>(QlOrcCacheQuantiser::FileCodec(GetCodecType()));
    header.m_nDatasetID = static_cast<uint32_t>(GetID());
    header.m_nTileID = static_cast<uint32_t>(tileID);
    header.m_dLeft = bounds.left;
    header.m_dTop = bounds.top;
    header.m_dRight = bounds.right;
    header.m_dBottom = bounds.bottom;
    const QlOrcCacheQuantiser quantiser(bounds, static_cast<int>(header.m_nCodec));
    header.m_dXScale = quantiser.XScale();
    header.m_dYScale = quantiser.YScale();

    if (HasIndex(layout) && IsCurrent(cachePath, indexPath, header)) {
        path = cachePath;
        return 1;
    }
    OrcPlatform::Remove(cachePath.Cstr());
    OrcPlatform::Remove(indexPath.Cstr());
    bool created = false;
    QlOrcCacheBuilder builder(*this, layout, header);
    const bool built = builder.Build(cachePath, indexPath, created);
    if (!built) {
        OrcPlatform::Remove(cachePath.Cstr());
        OrcPlatform::Remove(indexPath.Cstr());
        LogCacheFailure(tileID);
        if (created)
            path.Empty();
        return 0;
    }
    if (!HasIndex(layout))
        OrcPlatform::Remove(indexPath.Cstr());
    path = cachePath;
    return 1;
}

unsigned char QlOrcDatasetVector::RefreshIndexCache()
{
    if (m_info.m_nIndexType != IndexRTree)
        return 0;
    QlString folder, base;
    if (!PrepareCacheFolder(folder) || !CacheBaseName(0, base)) {
        LogCacheFailure(0);
        return 0;
    }
    const QlString path = folder + base + ".idx";
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    const QlString schema = GetSchema(), table = GetIndexTableName();

    int32_t values[2] = {0, 0};
    short indicators[2] = {0, 0};
    QlString sql;
    sql.Format("Select count(*),max(DataSize) from %s.%s", schema.Cstr(), table.Cstr());
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.DefineByPos(1, &values[0], 4, &indicators[0], SQLT_INT);
        cursor.DefineByPos(2, &values[1], 4, &indicators[1], SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        values[0] = values[1] = 0;
    }
    const int32_t count = indicators[0] < 0 ? 0 : values[0];
    const int32_t largest = indicators[1] < 0 ? 0 : std::max(values[1], 0);

    QlOrcCacheOutput file;
    unsigned char word[12] = {};
    PutU32(word, static_cast<uint32_t>(count));
    if (!file.Create(path) || !file.Write(word, count > 0 ? 12 : 4)) {
        LogCacheFailure(0);
        return 0;
    }
    if (count <= 0)
        return file.Commit() ? 1 : 0;

    bool ok = true;
    RawBuffer raw(connection);
    if (OCIRawResize(connection->m_pEnv, connection->m_pError, static_cast<ub4>(std::max(largest, 1)), &raw.raw) !=
        OCI_SUCCESS)
        ok = false;
    int64_t entry = 12, blob = 12 + 12 * static_cast<int64_t>(count);
    int32_t id = 0, size = 0;
    short idNull = 0, sizeNull = 0, rawNull = 0;
    int32_t rows = 0;
    sql.Format("Select ID,DataSize,IDXData from %s.%s order by ID", schema.Cstr(), table.Cstr());
    try {
        if (ok) {
            cursor.Open();
            cursor.Prepare(sql);
            cursor.DefineByPos(1, &id, 4, &idNull, SQLT_INT);
            cursor.DefineByPos(2, &size, 4, &sizeNull, SQLT_INT);
            cursor.DefineByPos(3, raw.raw, std::max(largest, 1) + 4, &rawNull, SQLT_LVB);
            cursor.Execute(0, __FILE__, __LINE__);
            bool last = false;
            // Rows beyond the count are left out: the directory has no room.
            while (ok && rows < count && !last) {
                if (cursor.FetchBatch(1, rows, last) != 1)
                    break;
                const uint32_t length = rawNull == -1 ? 0 : OCIRawSize(connection->m_pEnv, raw.raw);
                unsigned char item[12];
                PutU32(item, static_cast<uint32_t>(id));
                PutU32(item + 4, length);
                PutU32(item + 8, static_cast<uint32_t>(blob));
                ok = blob + length <= 0xffffffffll && file.WriteAt(entry, item, 12) &&
                     file.WriteAt(blob, OCIRawPtr(connection->m_pEnv, raw.raw), length);
                entry += 12;
                blob += length;
                ++rows;
            }
            cursor.Close();
        }
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        ok = false;
    }
    // Fewer rows than counted would leave directory entries unwritten.
    if (!ok || rows != count || !file.Commit()) {
        file.Discard();
        OrcPlatform::Remove(path.Cstr());
        LogCacheFailure(0);
        return 0;
    }
    return 1;
}

}  // namespace Qel
