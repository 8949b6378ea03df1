// QlOrcCacheRecordset: opening on a tile's cache pair, the moves, the
// entries and the geometries.
#include "OrcEngine/QlOrcCacheRecordset.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoPoint.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <algorithm>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgCacheFile = 29359;
const int kMsgTileCount = 29723;
const int kMsgNoRecord = 29493;
const int kMsgNoGeometry = 24389;
const int kMsgNoCachedGeometry = 24484;
const int kMsgNoSuchID = 24486;
const int kMsgNoBounds = 24487;

// Shared by the failures of the pair, its entries and its records; the tile number is the argument
// of the message text.
void LogCacheFailure(int tile)
{
    QlString text;
    text.Format(static_cast<unsigned int>(kMsgCacheFile), tile);
    QL_LOG_TEXT(LogError, kMsgCacheFile, text);
}

// The geometry code a record of the dataset type is read as; 0 when the
// cache holds none (CAD: the entry's code).
int GeometryCode(int type, int cadType)
{
    // Types 3, 4 and 103 are all read as code 3. Type 155 has an indexed layout but no code here,
    // so its entries can be walked while GetGeometry reports 24484.
    switch (type) {
    case 3:
    case 4:
    case 103:
        return 3;
    case 5:
        return 5;
    case 7:
        return 7;
    case 35:
        return 35;
    case 149:
        return cadType;
    default:
        return 0;
    }
}

}  // namespace

QlOrcCacheRecordset::QlOrcCacheRecordset(QlOrcDatasetVector* dataset)
    : QlOrcRecordset(dataset), m_nCurIndex(-1), m_nBindID(0), m_nFetchedID(0), m_nTileID(0),
      m_nMemoryLimit(QlOrcCacheReader::MemoryLimit), m_bRowQuery(false), m_bPositions(false)
{
}

QlOrcCacheRecordset::~QlOrcCacheRecordset()
{
    // Close leaves the column caches in place for a later opening, so they are dropped separately
    // here.
    Close();
    m_aryColumns.RemoveAll();
}

// Gets the tile's file, opens the pair, loads the first entry and prepares the attribute query, in
// that order. A recordset that is already open returns at once and ignores the fields passed in.
unsigned char QlOrcCacheRecordset::OpenCache(QlArray<QlString>& fields)
{
    if (IsOpen())
        return 1;
    if (!m_pOrcDataset || !m_pConnection)
        return 0;
    QlOrcDatasetVector& dataset = *m_pOrcDataset;
    if (m_nTileID == 0) {
        m_nRecordCount = dataset.GetObjectCountDirectly();
    } else {
        QlString sql;
        sql.Format("select vnrecordcount from %s.%s where vnid=:vnid", dataset.GetSchema().Cstr(),
                   dataset.GetMiniatureDtName().Cstr());
        int32_t tile = m_nTileID, count = 0;
        short none = 0, indicator = 0;
        QlOCICursor cursor(m_pConnection);
        try {
            cursor.Open();
            cursor.Prepare(sql);
            cursor.BindByPos(1, &tile, 4, &none, SQLT_INT);
            cursor.DefineByPos(1, &count, 4, &indicator, SQLT_INT);
            cursor.Execute(1, __FILE__, __LINE__);
            cursor.Close();
            // An indicator of -1 is Oracle's mark for a null column, which counts as no records.
            m_nRecordCount = indicator == -1 ? 0 : count;
        } catch (QlException&) {
            CheckError();
            cursor.Close();
            QL_LOG(LogError, kMsgTileCount);
            return 0;
        }
    }
    // Only the local-cache option gives a pair to walk.
    QlString path;
    if (!dataset.HasFlag(0x80)) {
        LogCacheFailure(m_nTileID);
        return 0;
    }
    dataset.GetCacheFile(path, m_nTileID);
    // Besides holding together, the pair must name this tile and this dataset in its header, or a
    // file left under the same name for other data would be walked as this one.
    if (path.IsEmpty() || !m_Reader.Open(path, dataset.GetType(), m_nMemoryLimit) ||
        m_Reader.Header().m_nTileID != static_cast<uint32_t>(m_nTileID) ||
        m_Reader.Header().m_nDatasetID != static_cast<uint32_t>(dataset.GetID())) {
        m_Reader.Close();
        LogCacheFailure(m_nTileID);
        return 0;
    }
    // The count in the file replaces the one from the database, since positions index the entries
    // of the pair and must not pass them.
    m_nRecordCount = m_Reader.Count();
    m_positions.clear();
    m_bPositions = false;
    // On an empty tile position 0 equals the count, so the recordset starts at EOF and LoadEntry
    // reads nothing.
    m_nCurIndex = 0;
    LoadEntry();

    m_aryFieldNames.RemoveAll();
    m_bRowQuery = false;
    if (fields.GetSize() > 0) {
        QlString sql = "Select ";
        // Fields A and "B AS C" give "Select A,B AS C From schema.table Where VNID=:VnID".
        for (int i = 0; i < fields.GetSize(); ++i)
            sql += (i > 0 ? "," : "") + fields[i];
        sql += " From " + dataset.GetSchema() + "." + dataset.GetTableName() + " Where VNID=:VnID";
        m_aryFieldNames = fields;
        PrepareFieldQuery(sql);
    }
    // Set last, since Close does nothing while this flag is clear; the failing paths above close
    // the reader themselves.
    m_bOpen = 1;
    return 1;
}

void QlOrcCacheRecordset::Close()
{
    if (!m_bOpen)
        return;
    m_Reader.Close();
    // The tile goes back to the whole dataset, so SetTileID must be called again before reopening
    // on a library tile.
    m_nTileID = 0;
    m_nRecordCount = 0;
    m_nCurIndex = -1;
    m_CurEntry = QlOrcCacheEntry();
    m_positions.clear();
    m_bPositions = false;
    m_bRowQuery = false;
    m_nFetchedID = 0;
    QlOrcRecordset::Close();
}

unsigned char QlOrcCacheRecordset::IsBOF() { return m_nCurIndex == -1; }
// The position runs from -1 to the count: -1 is before the first record and the count is after the
// last. As the count is not negative while open, the two ends never coincide.
unsigned char QlOrcCacheRecordset::IsEOF() { return m_nCurIndex == m_nRecordCount; }
int QlOrcCacheRecordset::GetRecordCount() { return m_nRecordCount; }
int QlOrcCacheRecordset::GetID() { return m_CurEntry.m_nID; }
// No statistics are computed from the cache; the result is an empty variant for any field and
// mode.
QlVariant QlOrcCacheRecordset::Statistic(const QlString&, QlStatisticMode) { return QlVariant(); }

unsigned char QlOrcCacheRecordset::ComputeBounds(QlRect2D& bounds, double&, double&)
{
    // minZ and maxZ are left as the caller passed them.
    bounds = m_rcBounds;
    return 0;
}

// ---- Entries and moves ----------------------------------------------------------------------

unsigned char QlOrcCacheRecordset::LoadEntry()
{
    // At either end the entry of the last visited record stays in m_CurEntry, so callers must test
    // the position and not the entry.
    if (IsBOF() || IsEOF())
        return 0;
    if (!m_Reader.Entry(m_nCurIndex, m_CurEntry)) {
        // A point that cannot be read stands for no record.
        m_CurEntry = QlOrcCacheEntry();
        LogCacheFailure(m_nTileID);
        return 0;
    }
    // An ID of 0 marks an entry that stands for no record. Most moves ignore this result and
    // report only whether a position was reached.
    return m_CurEntry.m_nID != 0;
}

unsigned char QlOrcCacheRecordset::MoveFirst()
{
    m_nCurIndex = 0;
    LoadEntry();
    return 1;
}

unsigned char QlOrcCacheRecordset::MoveLast()
{
    // On an empty tile this gives -1, which is BOF, and the call still returns 1.
    m_nCurIndex = m_nRecordCount - 1;
    LoadEntry();
    return 1;
}

unsigned char QlOrcCacheRecordset::MoveNext()
{
    // Stepping stops at the count, so repeated calls at the end stay at EOF; from -1 the step
    // lands on the first record.
    if (m_nCurIndex < m_nRecordCount)
        ++m_nCurIndex;
    if (IsEOF())
        return 0;
    LoadEntry();
    return 1;
}

unsigned char QlOrcCacheRecordset::MovePrev()
{
    if (m_nCurIndex > -1)
        --m_nCurIndex;
    if (IsBOF())
        return 0;
    LoadEntry();
    return 1;
}

unsigned char QlOrcCacheRecordset::Move(int rows)
{
    // Added in 64 bits so a large rows cannot overflow. With 10 records at position 7, moving by 5
    // gives 12, clamped to 10, which is EOF; moving by -20 gives -1, which is BOF.
    const long long p = static_cast<long long>(m_nCurIndex) + rows;
    m_nCurIndex = static_cast<int32_t>(std::clamp<long long>(p, -1, m_nRecordCount));
    LoadEntry();
    return 0;
}

unsigned char QlOrcCacheRecordset::MoveTo(int position)
{
    if (position < 0 || position >= m_nRecordCount)
        return 0;
    m_nCurIndex = position;
    // The position has already changed when this returns false for an entry without an ID or one
    // that cannot be read.
    return LoadEntry();
}

unsigned char QlOrcCacheRecordset::SeekID(int id)
{
    // Scans into a local entry, so the current one is replaced only on a match. The search is
    // linear and, in file mode, reads each point from the file.
    QlOrcCacheEntry entry;
    for (int i = 0; i < m_nRecordCount; ++i)
        if (m_Reader.Entry(i, entry) && entry.m_nID == id) {
            m_nCurIndex = i;
            m_CurEntry = entry;
            return 1;
        }
    LoadEntry();
    QL_LOG(LogWarning, kMsgNoSuchID);
    return 0;
}

// Built on the first call and kept until the recordset is closed or reopened. The separate flag
// lets an empty map count as built, so a tile without IDs is not scanned again.
const std::unordered_map<int32_t, int32_t>& QlOrcCacheRecordset::Positions()
{
    if (!m_bPositions) {
        m_positions.clear();
        m_positions.reserve(static_cast<size_t>(std::max(0, m_nRecordCount)));
        QlOrcCacheEntry entry;
        // emplace keeps the first position of a repeated ID, which matches the record SeekID
        // finds.
        for (int i = 0; i < m_nRecordCount; ++i)
            if (m_Reader.Entry(i, entry) && entry.m_nID != 0)
                m_positions.emplace(entry.m_nID, i);
        m_bPositions = true;
    }
    return m_positions;
}

unsigned char QlOrcCacheRecordset::GetCurrentUIntBounds(QlRectUInt& bounds)
{
    // Tests the position because m_CurEntry may still hold the previous record at either end.
    if (m_nCurIndex < 0 || m_nCurIndex >= m_nRecordCount) {
        QL_LOG(LogError, kMsgNoBounds);
        return 0;
    }
    bounds = QlRectUInt(m_CurEntry.m_nWest, m_CurEntry.m_nNorth, m_CurEntry.m_nEast, m_CurEntry.m_nSouth);
    return 1;
}

// ---- Geometry -------------------------------------------------------------------------------

unsigned char QlOrcCacheRecordset::GetGeometry(QlGeometry*& geometry)
{
    if (IsBOF() || IsEOF()) {
        QL_LOG(LogError, kMsgNoRecord);
        return 0;
    }
    const int type = m_pOrcDataset->GetInfo()->m_nType;
    const QlOrcCacheHeader& h = m_Reader.Header();
    if (type == 1) {
        QlGeoFactory::AssureGeoType(geometry, QlGeometry::Type(1));
        auto* point = static_cast<QlGeoPoint*>(geometry);
        // Undoes the quantising: with a left of 100 and an x scale of 0.5, a stored x of 20 gives
        // 110. y is counted up from the bottom, not down from the top.
        point->SetPoint(QlPoint2D(static_cast<double>(m_CurEntry.m_nX) * h.m_dXScale + h.m_dLeft,
                                  static_cast<double>(m_CurEntry.m_nY) * h.m_dYScale + h.m_dBottom));
        point->SetID(m_CurEntry.m_nID);
        return 1;
    }
    // Relies on the order of the Layout enum, where both indexed layouts come after the point
    // layouts; 3D points therefore get code 0 and are refused below.
    const int code = QlOrcCacheReader::LayoutOf(type) >= QlOrcCacheReader::IndexedLayout
                         ? GeometryCode(type, m_CurEntry.m_nGeoType)
                         : 0;
    if (code <= 0) {
        QL_LOG(LogFatal, kMsgNoCachedGeometry);
        return 0;
    }
    const unsigned char* bytes = nullptr;
    uint32_t size = 0;
    const bool read = m_Reader.Record(m_CurEntry.m_nOffset, bytes, size);
    // Whatever fails, the caller keeps no geometry that is not the record's.
    if (!read || size <= 8) {
        delete geometry;
        geometry = nullptr;
        if (read)
            QL_LOG(LogError, kMsgNoGeometry);
        else
            LogCacheFailure(m_nTileID);
        return 0;
    }
    QlGeoFactory::AssureGeoType(geometry, QlGeometry::Type(code));
    if (!geometry) {
        QL_LOG(LogFatal, kMsgNoCachedGeometry);
        return 0;
    }
    QlMemoryStream in;
    // The cast only fits the parameter of Open. The bytes belong to the reader and may lie in a
    // mapping made for reading, so nothing may write through them, and they must be decoded before
    // the next Record call.
    in.Open(QlStreamLoad, size, const_cast<unsigned char*>(bytes));
    const bool loaded = geometry->Load(in);
    in.Close();
    if (!loaded) {
        delete geometry;
        geometry = nullptr;
        LogCacheFailure(m_nTileID);
        return 0;
    }
    // The charset comes from the dataset, for texts and for CAD, and is set once the geometry has
    // been loaded.
    if (type == 7 || type == 149)
        geometry->SetTextCharset(m_pOrcDataset->GetCharset());
    geometry->SetID(m_CurEntry.m_nID);
    return 1;
}

}  // namespace Qel
