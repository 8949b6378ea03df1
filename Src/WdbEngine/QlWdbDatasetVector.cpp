/*
 * Keeps one dataset as a table and mirrors in memory what queries need: the live identifiers in
 * m_live, the bounds in m_boundsIndex, the count and the extent. CreateTable comes first, then
 * Open. Query takes plain requests from memory through KeysOf and hands the recordset sorted
 * identifiers, while filters, grouping, sorting and expressions go to SQL. Changes must reach both
 * sides, so RecordAdded, GeometryChanged, RecordDeleted, DeleteRecords and Truncate update the
 * mirrors. The R-tree is stored leaf by leaf in a second table.
 */
#include "QlWdbDatasetVector.h"

#include "Base/QlMemoryStream.h"
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoException.h"
#include "Dao/QlDaoRecordset.h"
#include "Dao/QlDaoStatement.h"
#include "Dao/QlDaoText.h"
#include "Dao/QlDaoTableDef.h"
#include "Base/QlAutoPtr.h"
#include "Engine/QlDBRTree.h"
#include "Engine/QlDBRTreeNodeItems.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlQueryRegion.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "QlWdbDataSource.h"
#include "QlWdbLog.h"
#include "QlWdbRecordset.h"
#include "QlWdbValue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <memory>

namespace Qel {

// These two columns exist in the table but not in m_fieldInfos, so FindField does not find them;
// select lists append them after the fields, type first.
const char* const QlWdbDatasetVector::GeoTypeColumn = "VnGeoType";
const char* const QlWdbDatasetVector::GeometryColumn = "VnGeometry";

namespace {

// Identifiers per DELETE statement.
const int kDeleteChunk = 500;

// The default does double duty: MakeField marks a field as required exactly when it has one.
struct SystemField {
    const char* name;
    QlFieldInfo::FieldType type;
    const char* defaultValue;  // null: none
};

const SystemField kLine[] = {{"VnLength", QlFieldInfo::Double, "0"}, {"VnTopoError", QlFieldInfo::Int32, "0"}};
const SystemField kNetwork[] = {{"VnEdgeID", QlFieldInfo::Int32, "0"},      {"VnFNode", QlFieldInfo::Int32, "-1"},
                                {"VnTNode", QlFieldInfo::Int32, "-1"},      {"VnResistanceA", QlFieldInfo::Double, "1"},
                                {"VnResistanceB", QlFieldInfo::Double, "1"}, {"VnLength", QlFieldInfo::Double, "0"},
                                {"VnTopoError", QlFieldInfo::Int32, "0"}};
const SystemField kRegion[] = {{"VnArea", QlFieldInfo::Double, "0"}, {"VnPerimeter", QlFieldInfo::Double, "0"}};
const SystemField kLineM[] = {{"VnLength", QlFieldInfo::Double, "0"}};
const SystemField kPointGL[] = {{"VnPointColor", QlFieldInfo::Int32, "0"},
                                {"VnConjointPoints", QlFieldInfo::LongBinary, nullptr}};
const SystemField kTin2[] = {{"VnSlope", QlFieldInfo::Double, "0"}, {"VnAspect", QlFieldInfo::Double, "0"}};
const SystemField kNode[] = {{"VnNodeID", QlFieldInfo::Int32, "0"}};
// The order west, north, east, south is also that of the index entries, and IsBoundsField
// recognises the columns by this list.
const SystemField kBounds[] = {{"VnSdriW", QlFieldInfo::Double, "0"},
                               {"VnSdriN", QlFieldInfo::Double, "0"},
                               {"VnSdriE", QlFieldInfo::Double, "0"},
                               {"VnSdriS", QlFieldInfo::Double, "0"}};

QlFieldInfo MakeField(const SystemField& s)
{
    QlFieldInfo f;
    f.m_strName = s.name;
    f.m_nType = s.type;
    // The tables above hold only Int32, Double and LongBinary, which is why 4 is enough for the
    // remaining case.
    f.m_nSize = s.type == QlFieldInfo::LongBinary ? 0 : (s.type == QlFieldInfo::Double ? 8 : 4);
    f.m_bRequired = s.defaultValue != nullptr;
    f.m_bAllowZeroLength = 0;
    f.m_strDefaultValue = s.defaultValue ? s.defaultValue : "";
    f.m_strCaption = s.name;
    return f;
}

QlDaoFieldInfo StoreField(const QlFieldInfo& field, bool system)
{
    QlDaoFieldInfo f;
    f.name = field.m_strName;
    f.type = QlWdbValue::StoredType(field.m_nType);
    // Type and size follow the stored type, not the size the caller gave. A caller's default text
    // stays in the field's description and does not enter the table definition.
    f.size = QlDaoFieldInfo::GetFixedSize(f.type);
    f.allowZeroLength = true;
    // Only the system's own defaults are store expressions.
    if (system)
        f.defaultValue = field.m_strDefaultValue;
    return f;
}

QlDaoFieldInfo Column(const char* name, int type)
{
    QlDaoFieldInfo f;
    f.name = name;
    f.type = type;
    f.size = QlDaoFieldInfo::GetFixedSize(type);
    return f;
}

// A table of the columns whose first is its primary key.
bool MakeKeyedTable(QlDaoDatabase* database, const QlString& name, const std::vector<QlDaoFieldInfo>& columns)
{
    try {
        QlDaoTableDef table(database);
        table.Create(name);
        for (const QlDaoFieldInfo& column : columns)
            table.CreateField(column);
        QlDaoIndexInfo key;
        // The index is named after the key column, and LoadRTreeLeaf depends on it: LeafID gives
        // "LeafID_Index". The list of columns must not be empty.
        key.name = columns[0].name + "_Index";
        key.SetFields(columns[0].name);
        key.primary = true;
        key.unique = true;
        table.CreateIndex(key);
        table.Append();
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
        return false;
    }
    return true;
}

QlString Number(double value)
{
    QlString text;
    // Seventeen significant digits read back as the same double, so the SQL comparison sees the
    // exact limit; 0.1 becomes 0.10000000000000001. The value must be finite, which Query checks
    // before.
    text.Format("%.17g", value);
    return text;
}

bool SameName(const QlString& a, const QlString& b)
{
    return a.CompareNoCase(b) == 0;
}

// Identifiers a bounds query lists at least, however few of the table's
// records they are; ranges one condition lists at most (each is a term of
// SQLite's expression, whose depth is limited).
const size_t kMostIdsListed = 4096;
// Runs beyond this number are listed identifier by identifier in the IN list, which adds no
// further OR terms.
const size_t kMostRangesListed = 200;

}  // namespace

// Builds the condition from runs of neighbours and needs ids ascending and without duplicates. 1,
// 2, 3, 4, 7, 9, 10 gives ([VnID] BETWEEN 1 AND 4 OR [VnID] IN (7,9,10)): only three or more in a
// row become a range.
QlString QlWdbDatasetVector::IdCondition(const Keys& ids)
{
    // A condition that no record meets, so an empty selection finds nothing instead of everything.
    if (ids.empty())
        return "1<0";
    std::string singles, ranges;
    size_t rangeCount = 0;
    char number[64];
    for (size_t i = 0; i < ids.size();) {
        size_t j = i;
        // Compared as long long because adding 1 to the largest int would overflow.
        while (j + 1 < ids.size() && (long long)ids[j + 1] == (long long)ids[j] + 1)
            ++j;
        if (j - i >= 2 && rangeCount < kMostRangesListed) {
            std::snprintf(number, sizeof number, "%s[VnID] BETWEEN %d AND %d", ranges.empty() ? "" : " OR ", ids[i],
                          ids[j]);
            ranges += number;
            ++rangeCount;
        } else {
            for (size_t k = i; k <= j; ++k) {
                std::snprintf(number, sizeof number, "%s%d", singles.empty() ? "" : ",", ids[k]);
                singles += number;
            }
        }
        i = j + 1;
    }
    std::string text = ranges;
    if (!singles.empty())
        text += (text.empty() ? "" : " OR ") + std::string("[VnID] IN (") + singles + ")";
    // The outer parentheses keep the OR terms together when the caller joins this with AND.
    return QlString(("(" + text + ")").c_str());
}

QlWdbDatasetVector::QlWdbDatasetVector(QlWdbDataSource* dataSource, const QlDatasetVectorInfo& info, int id,
                                       const QlString& tableName)
    : m_pWdb(dataSource), m_created(QlTime::GetCurrentTime())
{
    m_info = info;
    // The count given with the info belongs to some other state; the table made for this dataset
    // starts empty.
    m_info.m_nObjectCount = 0;
    // No tree until one is built, whatever kind the record names.
    m_info.SetIndexType(IndexNone);
    m_nID = id;
    m_pDataSource = dataSource;
    m_strTableName = tableName;
}

QlWdbDatasetVector::~QlWdbDatasetVector()
{
    // The readers hold statements on the database, so they go while the data source still has it
    // open.
    m_leafReader.reset();
    m_readers.clear();
    ReleaseAllRecordsets();
}

QlDaoDatabase* QlWdbDatasetVector::GetDatabase() const
{
    return m_pWdb->GetDatabase();
}

QlString QlWdbDatasetVector::Utf8(const QlString& text)
{
    QlString utf8 = text;
    // When the conversion fails the bytes stay as they are and only the label changes, so the
    // result is marked as UTF-8 in either case.
    if (utf8.GetCharset() != QlTextCodec::UTF8Charset && !utf8.ChangeCharset(QlTextCodec::UTF8Charset))
        utf8.SetCharset(QlTextCodec::UTF8Charset);
    return utf8;
}

QlString QlWdbDatasetVector::Bracket(const QlString& name)
{
    // The name goes in unchanged. Callers here pass the generated table names or names taken from
    // m_fieldInfos.
    QlString text = "[" + Utf8(name) + "]";
    text.SetCharset(QlTextCodec::UTF8Charset);
    return text;
}

const std::shared_ptr<const QlWdbColumns>& QlWdbDatasetVector::AllColumns()
{
    // m_allSelect and m_allFields are filled together with the description, so they may be read
    // only after this call. Whatever changes m_fieldInfos must reset m_allColumns, as CreateTable,
    // AddField and SetFieldInfo do, or an outdated select list would be used.
    if (!m_allColumns) {
        m_allSelect.Empty();
        m_allFields.clear();
        for (int i = 0; i < m_fieldInfos.GetSize(); ++i) {
            m_allSelect += (i ? ", " : "") + Bracket(m_fieldInfos[i].m_strName);
            m_allFields.push_back(i);
        }
        m_allSelect += QlString(", [") + GeoTypeColumn + "], [" + GeometryColumn + "]";
        m_allSelect.SetCharset(QlTextCodec::UTF8Charset);
        m_allColumns = QlWdbRecordset::Describe(*this, m_allFields, true, nullptr);
    }
    return m_allColumns;
}

bool QlWdbDatasetVector::CreateTable()
{
    m_allColumns.reset();
    m_fieldInfos.RemoveAll();
    // The key is the first field, at index 0; UpdateField and CopyField rely on that when they
    // refuse index 0 as a target.
    QlFieldInfo id;
    id.m_strName = "VnID";
    id.m_nType = QlFieldInfo::Int32;
    id.m_nSize = 4;
    id.m_bRequired = 1;
    id.m_bAllowZeroLength = 0;
    id.m_strCaption = "VnID";
    m_fieldInfos.Add(id);
    m_fieldInfos.Add(MakeField({"VnUserID", QlFieldInfo::Int32, "0"}));
    auto add = [this](const SystemField* fields, size_t n) {
        for (size_t i = 0; i < n; ++i)
            m_fieldInfos.Add(MakeField(fields[i]));
    };
#define QL_WDB_ADD(list) add(list, sizeof(list) / sizeof(list[0]))
    // Adds the system fields of the type. A Point dataset gets the node number only under a
    // network, so the parent must be set before this runs.
    switch (GetType()) {
    case Point:
        if (IsNodeDataset())
            QL_WDB_ADD(kNode);
        break;
    case Line: QL_WDB_ADD(kLine); break;
    case Network: QL_WDB_ADD(kNetwork); break;
    case Region: QL_WDB_ADD(kRegion); break;
    case LineM: QL_WDB_ADD(kLineM); break;
    case PointGL: QL_WDB_ADD(kPointGL); break;
    case TIN2: QL_WDB_ADD(kTin2); break;
    default: break;
    }
    // The bounds columns feed the bounds index and the SQL window condition, so each type with a
    // geometry needs them.
    if (HasGeometry())
        QL_WDB_ADD(kBounds);
#undef QL_WDB_ADD
    for (int i = 0; i < m_fieldInfos.GetSize(); ++i)
        m_fieldInfos[i].m_nOrdinalPosition = i;
    // Tells by sign which fields hold the node numbers, so that callers can ask for them without
    // knowing the names.
    if (GetType() == Network) {
        m_signs.emplace_back("VnFNode", SignFNode);
        m_signs.emplace_back("VnTNode", SignTNode);
    } else if (IsNodeDataset()) {
        m_signs.emplace_back("VnNodeID", SignNodeID);
    }
    // The geometry columns follow the fields here, but fields added later come after them in the
    // table. Positions in m_fieldInfos are therefore not column positions, and rows are read
    // through select lists that name their columns.
    std::vector<QlDaoFieldInfo> columns;
    for (int i = 0; i < m_fieldInfos.GetSize(); ++i)
        columns.push_back(StoreField(m_fieldInfos[i], true));
    columns.push_back(Column(GeoTypeColumn, QlDaoFieldInfo::Long));
    columns.push_back(Column(GeometryColumn, QlDaoFieldInfo::LongBinary));
    if (!MakeKeyedTable(GetDatabase(), m_strTableName, columns))
        return false;
    // Open refuses the dataset until this is set.
    m_bTableMade = true;
    m_lowerTable = QlDaoText::Lower(QlDaoText::ToUtf8(m_strTableName));
    // A new table has no record: the bounds in memory follow it from here.
    if (HasGeometry())
        m_boundsIndex.Build({});
    return true;
}

bool QlWdbDatasetVector::DropTable()
{
    // Prepared statements and open cursors on the tables go first, since SQLite refuses to drop a
    // table that a running statement still reads.
    m_leafReader.reset();
    m_readers.clear();
    bool ok = true;
    // Both tables are tried even if one fails; the failure only shows in the result.
    for (const QlString& table : {m_strTableName, RTreeTable()}) {
        try {
            if (GetDatabase()->HasTableDef(table))
                GetDatabase()->DeleteTableDef(table);
        } catch (const QlDaoException& e) {
            QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
            ok = false;
        }
    }
    m_bTableMade = false;
    m_bRTreeMade = false;
    m_boundsIndex.Forget();
    return ok;
}

bool QlWdbDatasetVector::IsNodeDataset()
{
    // Depends on m_pParentDataset, so the answer changes once the parent is set.
    return GetType() == Point && m_pParentDataset && m_pParentDataset->GetType() == Network;
}

void QlWdbDatasetVector::ForgetSubDataset(QlDatasetVector* dataset)
{
    // Runs backwards so that a removal does not shift entries still to be looked at. Only the
    // pointer is dropped; deleting the dataset is left to the data source.
    for (int i = m_subDatasets.GetSize() - 1; i >= 0; --i)
        if (m_subDatasets[i] == dataset)
            m_subDatasets.RemoveAt(i);
}

bool QlWdbDatasetVector::Run(const QlString& text, const QlArray<QlDaoVariant>& parameters)
{
    QlString sql = text;
    sql.SetCharset(QlTextCodec::UTF8Charset);
    try {
        GetDatabase()->Execute(sql, parameters);
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
        return false;
    }
    // Reports the changed rows to the batch. The cap of 1048576 keeps the number within int and is
    // still above the batch limit, so a huge statement leads to a commit all the same.
    m_pWdb->Changed(int(std::min<long long>(GetDatabase()->GetRecordsAffected(), 1 << 20)));
    return true;
}

int QlWdbDatasetVector::FindField(const QlString& name) const
{
    // Compares without regard to case and returns the place in m_fieldInfos, or -1, which callers
    // must test before using it as an index.
    for (int i = 0; i < m_fieldInfos.GetSize(); ++i)
        if (SameName(m_fieldInfos[i].m_strName, name))
            return i;
    return -1;
}

void QlWdbDatasetVector::RecordAdded(int id, const QlRect2D* bounds)
{
    if (id > 0) {
        // Grows to at least twice the size, so identifiers given in ascending order do not cause a
        // copy each time.
        if (size_t(id) >= m_live.size())
            m_live.resize(std::max(size_t(id) + 1, m_live.size() * 2));
        // Counted only when the mark is new, so m_nLive stays equal to the number of marks set;
        // KeyedQuery compares against it.
        if (!m_live[size_t(id)])
            ++m_nLive;
        m_live[size_t(id)] = true;
    }
    ++m_info.m_nObjectCount;
    // A null pointer stands for a record without bounds, which stays out of the index and the
    // extent.
    if (bounds)
        GeometryChanged(id, *bounds);
    m_bModified = 1;
}

void QlWdbDatasetVector::GeometryChanged(int id, const QlRect2D& bounds)
{
    // The dataset's extent only grows here, also when a geometry shrinks or moves; ComputeBounds
    // makes it tight again. The index entry, by contrast, is replaced.
    WidenBounds(bounds);
    m_boundsIndex.Put(id, bounds.left, bounds.top, bounds.right, bounds.bottom);
}

void QlWdbDatasetVector::WidenBounds(const QlRect2D& bounds)
{
    // An extent that is null or invalid cannot be united with, so the first bounds are taken over
    // whole.
    if (m_info.m_bounds.IsNull() || !m_info.m_bounds.IsValid())
        m_info.m_bounds = bounds;
    else
        m_info.m_bounds.Union(bounds);
    m_bModified = 1;
}

void QlWdbDatasetVector::RecordDeleted(int id)
{
    m_boundsIndex.Remove(id);
    // The test keeps m_nLive right when an identifier is unknown or deleted twice. The dataset's
    // extent is left as it is.
    if (IsLive(id)) {
        m_live[size_t(id)] = false;
        --m_nLive;
    }
    ++m_nDeletions;
    if (m_info.m_nObjectCount > 0)
        --m_info.m_nObjectCount;
    m_bModified = 1;
}

bool QlWdbDatasetVector::IsBoundsField(int index) const
{
    // Accepts -1 from FindField and answers false for it.
    if (index < 0 || index >= m_fieldInfos.GetSize())
        return false;
    for (const SystemField& field : kBounds)
        if (SameName(m_fieldInfos[index].m_strName, field.name))
            return true;
    return false;
}

bool QlWdbDatasetVector::BoundsIndexReady()
{
    // Reads the table only when the index is not built. After a failure it stays unbuilt, so the
    // next query tries again.
    if (m_boundsIndex.IsBuilt())
        return true;
    QlWdbLargeArray<QlWdbBoundsIndex::Entry> entries;
    entries.reserve(size_t(std::max<long long>(m_info.m_nObjectCount, 0)));
    try {
        QlDaoStatement rows;
        // Only records with a geometry are read, the same restriction the SQL window condition
        // makes, so both ways find the same records.
        QlString sql = "SELECT [VnID], [VnSdriW], [VnSdriN], [VnSdriE], [VnSdriS] FROM " + Bracket(m_strTableName) +
                       " WHERE [VnGeometry] IS NOT NULL";
        sql.SetCharset(QlTextCodec::UTF8Charset);
        rows.Prepare(*GetDatabase(), sql);
        while (rows.Step()) {
            // A bound that is null meets no window, as one that is not a number.
            double v[4];
            for (int i = 0; i < 4; ++i)
                v[i] = rows.IsNull(i + 1) ? NAN : rows.GetReal(i + 1);
            // Column 0 is the identifier and columns 1 to 4 are the bounds in the entry's order.
            // Entries with a NaN are dropped when Build puts them in.
            entries.push_back(QlWdbBoundsIndex::Entry{v[0], v[1], v[2], v[3], int(rows.GetInteger(0))});
        }
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgQueryFailed, e.GetText().Cstr());
        return false;
    }
    m_boundsIndex.Build(std::move(entries));
    return true;
}

unsigned long long QlWdbDatasetVector::GetRowsStamp()
{
    return GetDatabase()->GetConnection().GetTableStampLower(m_lowerTable, m_stampSlot);
}

QlString QlWdbDatasetVector::RowSql(const QlString& columns, const char* condition) const
{
    // The condition continues the column name, as "= ?" or "BETWEEN ? AND ?" do. The identifier is
    // column 0 of the result, so the requested columns start at 1.
    QlString sql = "SELECT [VnID], " + columns + " FROM " + Bracket(m_strTableName) + " WHERE [VnID] " + condition +
                   " ORDER BY [VnID]";
    sql.SetCharset(QlTextCodec::UTF8Charset);
    return sql;
}

QlDaoStatement& QlWdbDatasetVector::RowStatement(const QlString& columns, bool range)
{
    // m_readers is ordered by use, the latest at the end, with one reader per select list. The
    // statement returned belongs to its reader and is gone once eight other lists have been asked
    // for.
    auto at = std::find_if(m_readers.begin(), m_readers.end(),
                           [&](const std::unique_ptr<RowReader>& r) { return r->columns == columns; });
    if (at == m_readers.end()) {
        // A few select lists are in use at a time; the one used longest ago goes.
        const size_t kMostReaders = 8;
        if (m_readers.size() >= kMostReaders)
            m_readers.erase(m_readers.begin());
        auto reader = std::make_unique<RowReader>();
        reader->columns = columns;
        m_readers.push_back(std::move(reader));
        at = m_readers.end() - 1;
    } else if (at + 1 != m_readers.end()) {
        // Moves the reader found to the end and keeps the order of the others: with A, B, C, D a
        // use of B gives A, C, D, B. Only the pointers move, so references to a reader's
        // statements stay valid.
        std::rotate(at, at + 1, m_readers.end());
        at = m_readers.end() - 1;
    }
    RowReader& reader = **at;
    QlDaoStatement& statement = range ? reader.range : reader.one;
    // Each reader has two statements, one for a single record and one for a range, and each is
    // prepared when first asked for.
    if (!statement.IsPrepared()) {
        statement.Prepare(*GetDatabase(), RowSql(columns, range ? "BETWEEN ? AND ?" : "= ?"));
    }
    return statement;
}

QlString QlWdbDatasetVector::KeyedQuery(const QlString& columns, const Keys& ids) const
{
    // The identifiers of every record need no condition, so that the
    // database layer keeps them as a run.
    bool every = ids.size() == m_nLive;
    for (size_t i = 0; every && i < ids.size(); ++i)
        every = IsLive(ids[i]);
    QlString sql = "SELECT " + columns + " FROM " + Bracket(m_strTableName);
    if (!every)
        sql += " WHERE " + IdCondition(ids);
    sql.SetCharset(QlTextCodec::UTF8Charset);
    return sql;
}

bool QlWdbDatasetVector::KeysOf(const QlQueryDef& queryDef, Keys& keys)
{
    // Each branch leaves the keys ascending and without duplicates. Only the bounds branch can
    // fail, when the table cannot be read.
    keys.clear();
    if (queryDef.m_nQueryType == QlQueryDef::Bounds) {
        const QlRect2D& r = queryDef.m_bounds;
        if (!BoundsIndexReady())
            return false;
        // The corners are put in order first, since a rectangle may have its edges either way
        // round.
        m_boundsIndex.Find(std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                           std::max(r.top, r.bottom), keys);
        return true;
    }
    if (queryDef.m_nQueryType == QlQueryDef::IDs) {
        keys.reserve(size_t(std::max(0, queryDef.m_ids.GetSize())));
        // Identifiers without a record are dropped here, so 5, 2, 5, 9 with record 9 deleted ends
        // as 2, 5.
        for (int i = 0; i < queryDef.m_ids.GetSize(); ++i)
            if (IsLive(queryDef.m_ids[i]))
                keys.push_back(queryDef.m_ids[i]);
        // Identifiers mostly come ascending already.
        if (!std::is_sorted(keys.begin(), keys.end()))
            std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        return true;
    }
    // Any other query type means all records. Identifiers start at 1, and the walk over the marks
    // yields them already sorted.
    for (size_t id = 1; id < m_live.size(); ++id)
        if (m_live[id])
            keys.push_back(int(id));
    return true;
}

// ---- QlDataset ---------------------------------------------------------------------------------

unsigned char QlWdbDatasetVector::Open()
{
    // Works only between CreateTable and DropTable and while the database is open; no data are
    // read.
    if (!m_bTableMade || !GetDatabase() || !GetDatabase()->IsOpen())
        return 0;
    m_bOpen = 1;
    return 1;
}

void QlWdbDatasetVector::Close()
{
    // The recordsets go, but the table and the mirrors in memory stay, so Query can simply open
    // the dataset again.
    ReleaseAllRecordsets();
    m_bOpen = 0;
}

unsigned char QlWdbDatasetVector::Rename(const QlString& name)
{
    int state = 0;
    QlDataset* other = m_pWdb->GetDataset(name);
    // Finding the dataset itself under the new name is no conflict.
    if (!QlDataSource::IsValidFieldOrTableName(name, state) || (other && other != this)) {
        QL_WDB_LOG(WdbMsgDatasetRefused, name.Cstr());
        return 0;
    }
    // Only the catalogue and the info change; the table keeps its generated name, so statements
    // already prepared still fit.
    m_info.m_strName = name;
    return SaveInfo();
}

unsigned char QlWdbDatasetVector::SaveInfo()
{
    QlArray<QlDaoVariant> values;
    // The values must stand in the order of the question marks. When the statement fails,
    // m_bModified keeps its state.
    values.Add(QlDaoVariant(m_info.m_strName));
    values.Add(QlDaoVariant(m_nNextID));
    values.Add(QlDaoVariant(int(m_info.m_nObjectCount)));
    values.Add(QlDaoVariant(int(m_nID)));
    if (!Run("UPDATE WdbDataset SET DatasetName = ?, NextID = ?, ObjectCount = ? WHERE DatasetID = ?", values))
        return 0;
    m_bModified = 0;
    return 1;
}

unsigned char QlWdbDatasetVector::ComputeBounds()
{
    if (!HasGeometry())
        return 0;
    // The bounds index, when it holds the table's bounds, answers as the
    // table would.
    if (m_boundsIndex.IsBuilt() && IsOpen()) {
        QlRect2D bounds;
        bounds.SetEmpty();
        double v[4];
        // Extent answers false when no record is held; the bounds are then stored empty.
        if (m_boundsIndex.Extent(v[0], v[1], v[2], v[3]))
            bounds.SetRect(v[0], v[1], v[2], v[3]);
        m_info.m_bounds = bounds;
        m_bModified = 1;
        return 1;
    }
    try {
        QlDaoRecordset rows(GetDatabase());
        rows.Open(QlDaoRecordset::Snapshot, "SELECT Min([VnSdriW]), Max([VnSdriN]), Max([VnSdriE]), Min([VnSdriS]) "
                                            "FROM " + Bracket(m_strTableName) + " WHERE [VnGeometry] IS NOT NULL");
        QlRect2D bounds;
        bounds.SetEmpty();
        double v[4];
        bool all = true;
        // Min and Max over no rows give null. If one of the four is not a number, the bounds stay
        // empty instead of being filled in part.
        for (int i = 0; i < 4; ++i)
            all = all && rows.GetFieldValue(i).ToDouble(v[i]);
        if (all)
            bounds.SetRect(v[0], v[1], v[2], v[3]);
        m_info.m_bounds = bounds;
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
        return 0;
    }
    m_bModified = 1;
    return 1;
}

// ---- The spatial query ------------------------------------------------------------------------

unsigned char QlWdbDatasetVector::SpatialQuery(QlGeometry* region, QlArray<int>& insideIds,
                                               QlMaybeItems& maybeItems, QlArray<int>& outsideIds,
                                               SpatialQueryOption option, double tolerance)
{
    // Without one of the three result options the request belongs to the base class; otherwise it
    // is answered from the stored bounds.
    if ((option & (SpatialInside | SpatialMaybe | SpatialOutside)) == 0)
        return QlDatasetVector::SpatialQuery(region, insideIds, maybeItems, outsideIds, option, tolerance);
    return RTreeSpatialQuery(region, insideIds, maybeItems, outsideIds, option, tolerance);
}

unsigned char QlWdbDatasetVector::RTreeSpatialQuery(QlGeometry* region, QlArray<int>& insideIds,
                                                    QlMaybeItems& maybeItems, QlArray<int>& outsideIds,
                                                    SpatialQueryOption option, double)
{
    // The results are emptied before the first check, so a refused call does not leave those of an
    // earlier one.
    insideIds.RemoveAll();
    maybeItems.ReleaseAll();
    outsideIds.RemoveAll();
    if (!region)
        return 0;
    QlQueryRegion rings;
    if (!rings.Take(*region) || !HasGeometry() || !IsOpen()) {
        QL_WDB_LOG(WdbMsgQueryFailed, "region");
        return 0;
    }
    const QlRect2D limits = region->GetBounds();
    // Orders the edges, because the comparisons below need left <= right and bottom <= top.
    const double left = std::min(limits.left, limits.right), right = std::max(limits.left, limits.right);
    const double bottom = std::min(limits.top, limits.bottom), top = std::max(limits.top, limits.bottom);
    QlArray<int> candidates, others;
    // Records far from the region matter only when those outside are wanted. Without that option
    // the index finds the few that can be inside or candidates.
    if (!(option & SpatialOutside)) {
        // The records whose bounds meet the region's, from memory.
        if (!BoundsIndexReady())
            return 0;
        std::vector<QlWdbBoundsIndex::Entry> near;
        m_boundsIndex.Find(left, bottom, right, top, near);
        // The index returns entries in no order; sorting gives the ascending identifiers that the
        // other branch gets from ORDER BY.
        std::sort(near.begin(), near.end(),
                  [](const QlWdbBoundsIndex::Entry& a, const QlWdbBoundsIndex::Entry& b) { return a.id < b.id; });
        for (const QlWdbBoundsIndex::Entry& entry : near) {
            QlRect2D bounds(entry.w, entry.n, entry.e, entry.s);
            // Judged by the record's rectangle alone: Inside is final, while a Candidate still
            // needs its geometry compared by the caller. Other records are left out.
            const QlQueryRegion::Relation relation = rings.Relate(bounds);
            if (relation == QlQueryRegion::Inside)
                insideIds.Add(entry.id);
            else if (relation == QlQueryRegion::Candidate)
                candidates.Add(entry.id);
        }
        // The item gets its own copy of the region and is added even when no candidate was found.
        maybeItems.Add(QlMaybeItem(QlGeoFactory::CloneGeometry(region), candidates));
        return 1;
    }
    try {
        // For the outside list each record must be put somewhere, so the whole table is read.
        QlDaoRecordset rows(GetDatabase());
        rows.Open(QlDaoRecordset::Snapshot, "SELECT [VnID], [VnSdriW], [VnSdriN], [VnSdriE], [VnSdriS], "
                                            "[VnGeometry] IS NOT NULL FROM " + Bracket(m_strTableName) +
                                                " ORDER BY [VnID]");
        for (; !rows.IsEOF(); rows.MoveNext()) {
            const int id = int(rows.GetFieldValue(0).GetInteger());
            double v[4];
            // A record without geometry, or with a bound that is not a number, stays Apart and so
            // counts as outside.
            bool known = rows.GetFieldValue(5).GetInteger() != 0;
            for (int i = 0; i < 4; ++i)
                known = known && rows.GetFieldValue(i + 1).ToDouble(v[i]);
            QlQueryRegion::Relation relation = QlQueryRegion::Apart;
            // The plain window test spares the comparison with the rings for records that cannot
            // touch the region.
            if (known && v[0] <= right && v[2] >= left && v[3] <= top && v[1] >= bottom) {
                QlRect2D bounds(v[0], v[1], v[2], v[3]);
                relation = rings.Relate(bounds);
            }
            if (relation == QlQueryRegion::Inside)
                insideIds.Add(id);
            else if (relation == QlQueryRegion::Candidate)
                candidates.Add(id);
            else if (option & SpatialOutside)
                others.Add(id);
        }
    } catch (const QlDaoException& e) {
        // Only insideIds has been filled so far, as candidates and others are local; clearing it
        // leaves all results empty on failure.
        insideIds.RemoveAll();
        QL_WDB_LOG(WdbMsgQueryFailed, e.GetText().Cstr());
        return 0;
    }
    maybeItems.Add(QlMaybeItem(QlGeoFactory::CloneGeometry(region), candidates));
    outsideIds.Append(others);
    return 1;
}

unsigned char QlWdbDatasetVector::GetRecordBounds(const QlRect2D& window, QlArray<int>& ids,
                                                  QlArray<QlRect2D>& bounds)
{
    // The two arrays run in parallel, ids[i] with bounds[i], and end up ascending by identifier.
    ids.RemoveAll();
    bounds.RemoveAll();
    if (!HasGeometry() || !IsOpen() || !BoundsIndexReady())
        return 0;
    std::vector<QlWdbBoundsIndex::Entry> near;
    near.reserve(64);
    m_boundsIndex.Find(std::min(window.left, window.right), std::min(window.top, window.bottom),
                       std::max(window.left, window.right), std::max(window.top, window.bottom), near);
    ids.SetCapacity(int(near.size()));
    bounds.SetCapacity(int(near.size()));
    const auto add = [&](const QlWdbBoundsIndex::Entry& entry) {
        ids.Add(entry.id);
        bounds.Add(QlRect2D(entry.w, entry.n, entry.e, entry.s));
    };
    // Many of the records: placed by identifier rather than sorted.
    const bool placed = near.size() * 8 > m_live.size() &&
                        std::all_of(near.begin(), near.end(), [&](const QlWdbBoundsIndex::Entry& entry) {
                            return entry.id >= 0 && size_t(entry.id) < m_live.size();
                        });
    if (placed) {
        // Holds for each identifier the position of its entry, so reading it from front to back
        // gives ascending order without comparisons.
        std::vector<int> at(m_live.size(), -1);
        for (size_t i = 0; i < near.size(); ++i)
            at[size_t(near[i].id)] = int(i);
        for (int i : at)
            if (i >= 0)
                add(near[size_t(i)]);
        // A smaller number would mean that two entries shared an identifier and one overwrote the
        // other; the result is then discarded and made by sorting.
        if (size_t(ids.GetSize()) == near.size())
            return 1;
        ids.RemoveAll();
        bounds.RemoveAll();
    }
    std::sort(near.begin(), near.end(),
              [](const QlWdbBoundsIndex::Entry& a, const QlWdbBoundsIndex::Entry& b) { return a.id < b.id; });
    for (const QlWdbBoundsIndex::Entry& entry : near)
        add(entry);
    return 1;
}

// ---- QlDatasetVector --------------------------------------------------------------------------

void QlWdbDatasetVector::SetFlag(int flag, unsigned char set)
{
    SetOptions(set ? (m_info.m_nOptions | flag) : (m_info.m_nOptions & ~flag));
}

unsigned char QlWdbDatasetVector::HasGeometry()
{
    // Decides whether the table gets bounds columns, and with them whether window and region
    // queries are answered.
    return GetType() != Tabular && GetType() != LinkTable;
}

QlRecordset* QlWdbDatasetVector::Query(const QlQueryDef& queryDef)
{
    // A closed dataset is opened on demand, so a query fails here only when there is no table or
    // no open database.
    if (!m_bOpen && !Open()) {
        QL_WDB_LOG(WdbMsgNotOpen, GetName().Cstr());
        return nullptr;
    }
    // The columns: the query's list, or every field; then the geometry's.
    QlString columns;
    std::vector<int> fields;
    // An empty field list asks for all fields and always includes the geometry; with a list the
    // geometry comes only with its option.
    const bool all = queryDef.m_fields.GetSize() == 0;
    if (all) {
        AllColumns();
        columns = m_allSelect;
        fields = m_allFields;
    } else {
        for (int i = 0; i < queryDef.m_fields.GetSize(); ++i) {
            const QlString& item = queryDef.m_fields[i];
            const int field = FindField(item);
            // An item that is no field name goes into the select list as written, for instance an
            // expression, and is marked -1. That mark forces the SQL way below.
            columns += (i ? ", " : "") + (field >= 0 ? Bracket(m_fieldInfos[field].m_strName) : Utf8(item));
            fields.push_back(field);
        }
    }
    const bool geometry = all || (queryDef.m_nOptions & QlQueryDef::Geometry) != 0;
    if (geometry && !all)
        columns += QlString(", [") + GeoTypeColumn + "], [" + GeometryColumn + "]";

    if (queryDef.m_nQueryType == QlQueryDef::Bounds) {
        const QlRect2D& r = queryDef.m_bounds;
        // Infinite or NaN limits are refused, as Number could not write them as SQL numbers.
        if (!HasGeometry() || !std::isfinite(r.left) || !std::isfinite(r.right) || !std::isfinite(r.top) ||
            !std::isfinite(r.bottom)) {
            QL_WDB_LOG(WdbMsgQueryFailed, "bounds");
            return nullptr;
        }
    }
    // Fields of the table without filter, grouping or order: the records
    // are read by identifier, the identifiers found in memory.
    if (queryDef.m_strFilter.IsEmpty() && queryDef.m_strGroupBy.IsEmpty() && queryDef.m_strSort.IsEmpty() &&
        std::find(fields.begin(), fields.end(), -1) == fields.end()) {
        // No SQL is run to find the records: the recordset receives the sorted identifiers and the
        // select list to read the rows with.
        Keys keys;
        if (!KeysOf(queryDef, keys))
            return nullptr;
        auto* recordset = new QlWdbRecordset(this, queryDef, std::move(keys), columns,
                                             all ? AllColumns()
                                                 : QlWdbRecordset::Describe(*this, fields, geometry, nullptr),
                                             geometry);
        // The dataset owns the recordset from here, until ReleaseRecordset or Close deletes it.
        m_recordsets.Add(recordset);
        return recordset;
    }
    QlArray<QlString> conditions;
    // The parentheses keep an OR in the filter from swallowing the conditions joined after it.
    if (!queryDef.m_strFilter.IsEmpty())
        conditions.Add("(" + Utf8(queryDef.m_strFilter) + ")");
    if (queryDef.m_nQueryType == QlQueryDef::Bounds) {
        const QlRect2D& r = queryDef.m_bounds;
        const double left = std::min(r.left, r.right), right = std::max(r.left, r.right);
        const double bottom = std::min(r.top, r.bottom), top = std::max(r.top, r.bottom);
        if (!BoundsIndexReady())
            return nullptr;
        // The records the bounds in memory give, unless they are most of the
        // table: the table's condition stays the one that decides.
        Keys found;
        m_boundsIndex.Find(left, bottom, right, top, found);
        // The list only narrows the search, so it is left out when it would be long: with 100000
        // bounds held up to 25000 identifiers are listed, with 10000 up to 4096.
        if (found.size() <= std::max<size_t>(kMostIdsListed, m_boundsIndex.GetCount() / 4))
            conditions.Add(IdCondition(found));
        // Added in both cases, so the rows' own values have the last word even when the list of
        // identifiers is present.
        conditions.Add("[VnSdriW] <= " + Number(right) + " AND [VnSdriE] >= " + Number(left) + " AND [VnSdriS] <= " +
                       Number(top) + " AND [VnSdriN] >= " + Number(bottom) + " AND [VnGeometry] IS NOT NULL");
    } else if (queryDef.m_nQueryType == QlQueryDef::IDs) {
        // IdCondition needs its identifiers sorted and unique. Unlike in KeysOf, deleted ones may
        // stay, as they match no row.
        Keys ids(queryDef.m_ids.GetData(), queryDef.m_ids.GetData() + queryDef.m_ids.GetSize());
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        conditions.Add(IdCondition(ids));
    }
    QlString sql = "SELECT " + columns + " FROM " + Bracket(m_strTableName);
    // The first condition opens the WHERE clause and the others are joined with AND; with none,
    // the clause is absent.
    for (int i = 0; i < conditions.GetSize(); ++i)
        sql += (i ? " AND " : " WHERE ") + conditions[i];
    if (!queryDef.m_strGroupBy.IsEmpty())
        sql += " GROUP BY " + Utf8(queryDef.m_strGroupBy);
    if (!queryDef.m_strSort.IsEmpty()) {
        QlString sort = Utf8(queryDef.m_strSort);
        sort.TrimLeft();
        QlString head = sort.Left(5);
        sql += (head.CompareNoCase("order") == 0 ? " " : " ORDER BY ") + sort;
    }
    sql.SetCharset(QlTextCodec::UTF8Charset);
    auto rows = std::make_unique<QlDaoRecordset>(GetDatabase());
    try {
        rows->Open(QlDaoRecordset::Dynaset, sql);
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgQueryFailed, e.GetText().Cstr());
        return nullptr;
    }
    // This recordset works on the rows SQL returned, with fields telling which column is which
    // field and which is an expression (-1).
    auto* recordset = new QlWdbRecordset(this, queryDef, std::move(rows), fields, geometry);
    m_recordsets.Add(recordset);
    return recordset;
}

unsigned char QlWdbDatasetVector::SetMaxGeoSize(int size)
{
    m_nMaxGeoSize = size;
    return 1;
}

unsigned char QlWdbDatasetVector::Append(QlRecordset* source, unsigned char, QlString)
{
    if (!source)
        return 0;
    QlQueryDef none;
    // A condition that is never true gives an empty recordset with all columns, through which the
    // new records are written.
    none.m_strFilter = "1<0";
    QlRecordset* target = Query(none);
    if (!target)
        return 0;
    auto* into = static_cast<QlWdbRecordset*>(target);
    // A recordset of this engine hands its geometries over as stored.
    auto* from = dynamic_cast<QlWdbRecordset*>(source);
    // The source's attribute fields that this dataset has, by name: the
    // source's column and the target's.
    QlFieldInfos fields;
    source->GetFieldInfos(fields);
    // Pairs of source field and target column, worked out once before the loop. System fields are
    // left out except VnUserID, and so are fields this dataset does not have.
    std::vector<std::pair<int, int>> mapped;
    for (int i = 0; i < fields.GetSize(); ++i) {
        const QlFieldInfo& f = fields[i];
        if ((!f.IsSystemField() || SameName(f.m_strName, "VnUserID")) && FindField(f.m_strName) >= 0) {
            const int column = into->GetColumn(f.m_strName);
            if (column >= 0)
                mapped.emplace_back(i, column);
        }
    }
    unsigned char ok = 1;
    QlWdbStoredGeometry stored;
    QlVariant value;
    for (source->MoveFirst(); !source->IsEOF(); source->MoveNext()) {
        int id;
        // The stored form is used only when the source can give it and the target accepts it;
        // otherwise the geometry is built as an object and added anew.
        if (from && from->GetStoredGeometry(stored) && into->TakesStored(stored)) {
            id = into->AddNewStored(stored);
        } else {
            QlGeometry* geometry = nullptr;
            source->GetGeometry(geometry);
            // Takes ownership of the object GetGeometry handed out, so it is freed on each way out
            // of the block.
            std::unique_ptr<QlGeometry> owned(geometry);
            id = into->AddNew(geometry, 0);
        }
        // A record that cannot be added is skipped and the rest still go through, so a result of 0
        // may mean that part of the source was appended.
        if (id < 0) {
            ok = 0;
            continue;
        }
        for (const auto& m : mapped)
            if (source->GetFieldValue(m.first, value))
                into->SetFieldValue(m.second, value);
        if (into->Update() < 0) {
            // Ends the failed edit, so that the next record starts with a clean one.
            into->CancelUpdate();
            ok = 0;
        }
    }
    ReleaseRecordset(target);
    return ok;
}

QlRecordset* QlWdbDatasetVector::GetRecordsetAt(int index)
{
    return index >= 0 && index < m_recordsets.GetSize() ? m_recordsets[index] : nullptr;
}

unsigned char QlWdbDatasetVector::ReleaseRecordset(QlRecordset* recordset)
{
    // A recordset that does not belong to this dataset is not deleted; the result is 0.
    for (int i = 0; i < m_recordsets.GetSize(); ++i)
        if (m_recordsets[i] == recordset)
            return ReleaseRecordset(i);
    return 0;
}

unsigned char QlWdbDatasetVector::ReleaseRecordset(int index)
{
    if (index < 0 || index >= m_recordsets.GetSize())
        return 0;
    QlRecordset* recordset = m_recordsets[index];
    // Taken off the list before it is deleted, so the list does not hold a dangling pointer at any
    // moment.
    m_recordsets.RemoveAt(index);
    delete recordset;
    return 1;
}

unsigned char QlWdbDatasetVector::IsAvailableFieldName(const QlString& name)
{
    int state = 0;
    // The geometry's two columns need their own test because FindField does not know them; a field
    // of that name would clash in the table.
    return QlDataSource::IsValidFieldOrTableName(name, state) && FindField(name) < 0 &&
           !SameName(name, GeoTypeColumn) && !SameName(name, GeometryColumn);
}

QlString QlWdbDatasetVector::GetFieldNameBySign(FieldSign sign)
{
    // An empty name means that no field carries the sign.
    for (const auto& s : m_signs)
        if (s.second == sign)
            return s.first;
    return QlString();
}

unsigned char QlWdbDatasetVector::SetFieldSign(const QlString& field, FieldSign sign)
{
    const int index = FindField(field);
    if (index < 0)
        return 0;
    // Keeps signs and fields one to one: the sign is taken from its former field and the field
    // loses its former sign. With SignNone the field ends up without a sign.
    m_signs.erase(std::remove_if(m_signs.begin(), m_signs.end(),
                                 [&](const std::pair<QlString, FieldSign>& s) {
                                     return s.second == sign || SameName(s.first, field);
                                 }),
                  m_signs.end());
    if (sign != SignNone)
        m_signs.emplace_back(m_fieldInfos[index].m_strName, sign);
    return 1;
}

unsigned char QlWdbDatasetVector::ComputeRecCount()
{
    try {
        QlDaoRecordset rows(GetDatabase());
        // Replaces the running count by the table's own, which settles differences after
        // statements whose effect was not counted row by row.
        rows.Open(QlDaoRecordset::Snapshot, "SELECT Count(*) FROM " + Bracket(m_strTableName));
        m_info.m_nObjectCount = int(rows.GetFieldValue(0).GetInteger());
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
        return 0;
    }
    return 1;
}

unsigned char QlWdbDatasetVector::DeleteRecords(const int* ids, int count)
{
    if (!ids || count < 0)
        return 0;
    // Works in chunks to keep each statement's list short: 1200 identifiers make statements of
    // 500, 500 and 200. A count of 0 only refreshes the record count.
    for (int start = 0; start < count; start += kDeleteChunk) {
        QlString list;
        for (int i = start; i < std::min(count, start + kDeleteChunk); ++i) {
            QlString id;
            id.Format("%d", ids[i]);
            list += (i > start ? "," : "") + id;
        }
        if (!Run("DELETE FROM " + Bracket(m_strTableName) + " WHERE [VnID] IN (" + list + ")"))
            return 0;
        // Memory follows right after each chunk, so if a later statement fails, m_live and the
        // bounds index still match what was deleted.
        for (int i = start; i < std::min(count, start + kDeleteChunk); ++i) {
            m_boundsIndex.Remove(ids[i]);
            // An identifier listed twice or without a record must not lower m_nLive again.
            if (IsLive(ids[i])) {
                m_live[size_t(ids[i])] = false;
                --m_nLive;
            }
        }
        ++m_nDeletions;
    }
    m_bModified = 1;
    // Counted from the table, since the list may hold identifiers that had no record.
    return ComputeRecCount();
}

QlString QlWdbDatasetVector::RTreeTable() const
{
    // For table WdbT3 this is WdbT3R; generated names end in a digit, so it cannot be another
    // dataset's table.
    return m_strTableName + "R";
}

bool QlWdbDatasetVector::EnsureRTreeTable()
{
    // The table is made when the first leaf is stored, so datasets without a tree do not carry
    // one.
    if (m_bRTreeMade)
        return true;
    if (!MakeKeyedTable(GetDatabase(), RTreeTable(),
                        {Column("LeafID", QlDaoFieldInfo::Long), Column("Data", QlDaoFieldInfo::LongBinary)}))
        return false;
    m_bRTreeMade = true;
    return true;
}

int QlWdbDatasetVector::LoadRTreeLeaf(int leaf, QlStream& stream)
{
    // The result is the number of bytes written to the stream; 0 stands alike for no table, no
    // such leaf, an empty leaf or an error.
    if (!m_bRTreeMade)
        return 0;
    try {
        // The cursor stays open between calls, as a search loads many leaves one after another.
        // Its key index has the name MakeKeyedTable gave it.
        if (!m_leafReader) {
            auto reader = std::make_unique<QlDaoRecordset>(GetDatabase());
            reader->Open(QlDaoRecordset::Table, Bracket(RTreeTable()), QlDaoRecordset::ReadOnly);
            reader->SetCurrentIndex("LeafID_Index");
            m_leafReader = std::move(reader);
        }
        if (!m_leafReader->Seek("=", QlDaoVariant(leaf)))
            return 0;
        const QlDaoVariant data = m_leafReader->GetFieldValue(1);
        const std::vector<unsigned char>& bytes = data.GetBytes();
        if (!bytes.empty())
            stream.Save(bytes.data(), static_cast<unsigned int>(bytes.size()));
        return static_cast<int>(bytes.size());
    } catch (const QlDaoException& e) {
        // A reader that failed is dropped, so the next call opens a new one.
        m_leafReader.reset();
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
        return 0;
    }
}

unsigned char QlWdbDatasetVector::StoreRTreeLeaf(int leaf, QlStream& stream)
{
    if (!EnsureRTreeTable())
        return 0;
    std::vector<unsigned char> bytes(static_cast<size_t>(stream.GetLength()));
    // A memory stream's bytes are copied directly, without touching its position; another stream
    // is set to its start and read whole.
    if (auto* memory = dynamic_cast<QlMemoryStream*>(&stream)) {
        if (!bytes.empty())
            std::copy(memory->GetData(), memory->GetData() + bytes.size(), bytes.begin());
    } else if (!bytes.empty()) {
        stream.SetPosition(0, QlSeekBegin);
        stream.Load(bytes.data(), static_cast<unsigned int>(bytes.size()));
    }
    QlArray<QlDaoVariant> key;
    key.Add(QlDaoVariant(leaf));
    QlArray<QlDaoVariant> row = key;
    row.Add(QlDaoVariant::Binary(bytes.data(), int(bytes.size())));
    // Replaces a leaf by deleting and inserting. The insert runs only after the delete succeeded,
    // otherwise the primary key could meet the old row.
    return Run("DELETE FROM " + Bracket(RTreeTable()) + " WHERE [LeafID] = ?", key) &&
           Run("INSERT INTO " + Bracket(RTreeTable()) + " ([LeafID], [Data]) VALUES (?, ?)", row);
}

bool QlWdbDatasetVector::ClearRTree()
{
    // With no table there is nothing to delete, which counts as success.
    return !m_bRTreeMade || Run("DELETE FROM " + Bracket(RTreeTable()));
}

unsigned char QlWdbDatasetVector::BuildSpatialIndex(QlSpatialIndexInfo& info)
{
    if (info.m_nIndexType != IndexRTree || info.m_nLeafParameter < 1) {
        QlString refused;
        refused.Format("%d (leaf parameter %d)", int(info.m_nIndexType), int(info.m_nLeafParameter));
        QL_WDB_LOG(WdbMsgIndexRefused, refused.Cstr());
        return 0;
    }
    // Points and tables without geometry get no tree: the call succeeds, and the index type in the
    // info stays as it was.
    const DatasetType type = GetType();
    if (!HasGeometry() || type == Point || type == PointZ || type == PointGL)
        return 1;
    if (!m_bOpen && !Open()) {
        QL_WDB_LOG(WdbMsgNotOpen, GetName().Cstr());
        return 0;
    }
    // Every record's bounds in the integer space of the dataset's bounds.
    const QlRect2D bounds = m_info.m_bounds;
    QlDBRTree tree;
    tree.SetVector(this);
    // Must precede ToSpace below, which converts each record's bounds into the space set here.
    tree.SetBound(bounds);
    QlDBRTreeNodeItems items;
    items.m_items.SetCapacity(int(std::max<long long>(m_info.m_nObjectCount, 0)));
    try {
        QlDaoRecordset rows(GetDatabase());
        rows.Open(QlDaoRecordset::Snapshot,
                  "SELECT [VnID], [VnSdriW], [VnSdriN], [VnSdriE], [VnSdriS] FROM " + Bracket(m_strTableName) +
                      " WHERE [VnGeometry] IS NOT NULL",
                  QlDaoRecordset::ReadOnly);
        for (; !rows.IsEOF(); rows.MoveNext()) {
            double v[4] = {0, 0, 0, 0};
            for (int i = 0; i < 4; ++i)
                rows.GetFieldValue(i + 1).ToDouble(v[i]);
            const int id = int(rows.GetFieldValue(0).GetInteger());
            items.m_items.Add(QlDBRTreeNodeItem(id, tree.ToSpace(QlRect2D(v[0], v[1], v[2], v[3]))));
        }
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
        return 0;
    }
    // The old leaves go only after all rows were read, so a failed read does not cost the existing
    // tree.
    if (!ClearRTree())
        return 0;
    QlMemoryStream trunk;
    // The steps stop at the first failure. Leaves and trunk belong together, so a tree stored in
    // part is cleared again below.
    const bool built = tree.Create2(&items, bounds, unsigned(info.m_nLeafParameter)) &&
                       trunk.Open(QlStreamStore, 1024) && tree.Store(trunk) && StoreRTreeTrunk(trunk);
    if (!built) {
        ClearRTree();
        return 0;
    }
    // Recorded last, when leaves and trunk are both stored.
    m_info.SetIndexType(IndexRTree);
    m_bModified = 1;
    return 1;
}

unsigned char QlWdbDatasetVector::DropSpatialIndex()
{
    // Empties the tree's table but keeps it for the next build. The type changes only when the
    // rows are really gone.
    if (!ClearRTree())
        return 0;
    m_info.SetIndexType(IndexNone);
    m_bModified = 1;
    return 1;
}

// ---- QlTable ---------------------------------------------------------------------------------------

unsigned char QlWdbDatasetVector::UpdateField(const QlString& field, const QlVariant& value, const QlString& filter)
{
    const int index = FindField(field);
    // Refuses an unknown field (-1) and also VnID at 0, since m_live and the bounds index are
    // keyed by the identifier and would not follow.
    if (index <= 0) {
        QL_WDB_LOG(WdbMsgUnknownField, field.Cstr());
        return 0;
    }
    QlArray<QlDaoVariant> values;
    values.Add(QlWdbValue::ToDao(value));
    QlString sql = "UPDATE " + Bracket(m_strTableName) + " SET " + Bracket(m_fieldInfos[index].m_strName) + " = ?";
    // The value is bound as a parameter, while the filter becomes part of the statement as SQL. An
    // empty filter updates each record.
    if (!filter.IsEmpty())
        sql += " WHERE " + Utf8(filter);
    // A statement may change the bounds of many rows at once, which the index cannot follow entry
    // by entry; it is told before the statement runs.
    if (IsBoundsField(index))
        BoundsWritten();
    return Run(sql, values);
}

unsigned char QlWdbDatasetVector::CopyField(const QlString& source, const QlString& destination)
{
    const int from = FindField(source);
    const int to = FindField(destination);
    // The source may be VnID, but the destination may not, hence the different limits. The log
    // names the source if that is the one missing.
    if (from < 0 || to <= 0) {
        QL_WDB_LOG(WdbMsgUnknownField, (from < 0 ? source : destination).Cstr());
        return 0;
    }
    if (IsBoundsField(to))
        BoundsWritten();
    return Run("UPDATE " + Bracket(m_strTableName) + " SET " + Bracket(m_fieldInfos[to].m_strName) + " = " +
               Bracket(m_fieldInfos[from].m_strName));
}

unsigned char QlWdbDatasetVector::CreateFields(const QlFieldInfos& fields)
{
    unsigned char ok = 1;
    // Goes on after a field that fails, so a result of 0 can mean that some of the fields were
    // created.
    for (int i = 0; i < fields.GetSize(); ++i)
        ok &= CreateField(fields[i]) ? 1 : 0;
    return ok;
}

unsigned char QlWdbDatasetVector::CreateField(const QlString& name, QlFieldInfo::FieldType type, int size,
                                              int attributes)
{
    QlFieldInfo field;
    field.m_strName = name;
    field.m_nType = type;
    field.m_nSize = size;
    field.m_nAttributes = attributes;
    return CreateField(field);
}

unsigned char QlWdbDatasetVector::CreateField(const QlFieldInfo& field)
{
    // Checked here because the name becomes part of SQL text and must not clash with an existing
    // column.
    if (!IsAvailableFieldName(field.m_strName) || !QlWdbValue::IsFieldType(field.m_nType)) {
        QL_WDB_LOG(WdbMsgUnknownField, field.m_strName.Cstr());
        return 0;
    }
    return AddField(field, false) ? 1 : 0;
}

bool QlWdbDatasetVector::AddField(const QlFieldInfo& field, bool system)
{
    // The table is changed first; when that fails, m_fieldInfos stays as it was and both still
    // agree.
    try {
        QlDaoTableDef table(GetDatabase());
        table.Open(m_strTableName);
        table.CreateField(StoreField(field, system));
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
        return false;
    }
    QlFieldInfo added = field;
    added.m_nOrdinalPosition = m_fieldInfos.GetSize();
    if (added.m_strCaption.IsEmpty())
        added.m_strCaption = added.m_strName;
    m_fieldInfos.Add(added);
    // The cached select list lacks the new field, so the next AllColumns call must build it again.
    m_allColumns.reset();
    return true;
}

unsigned char QlWdbDatasetVector::GetFieldInfos(QlFieldInfos& fields, unsigned char excludeSystem)
{
    fields.RemoveAll();
    for (int i = 0; i < m_fieldInfos.GetSize(); ++i)
        if (!excludeSystem || !m_fieldInfos[i].IsSystemField())
            fields.Add(m_fieldInfos[i]);
    return 1;
}

unsigned char QlWdbDatasetVector::GetFieldInfo(int index, QlFieldInfo& field)
{
    if (index < 0 || index >= m_fieldInfos.GetSize())
        return 0;
    field = m_fieldInfos[index];
    return 1;
}

unsigned char QlWdbDatasetVector::GetFieldInfo(const QlString& name, QlFieldInfo& field)
{
    // An unknown name becomes index -1, which the other overload refuses.
    return GetFieldInfo(FindField(name), field);
}

unsigned char QlWdbDatasetVector::SetFieldInfo(int index, const QlFieldInfo& field)
{
    if (index < 0 || index >= m_fieldInfos.GetSize())
        return 0;
    QlFieldInfo& f = m_fieldInfos[index];
    // Name, type, size and position describe the column as it stands in the table, so they are put
    // back; only the remaining properties are taken from the caller.
    const QlFieldInfo kept = f;
    f = field;
    f.m_strName = kept.m_strName;
    f.m_nType = kept.m_nType;
    f.m_nSize = kept.m_nSize;
    f.m_nOrdinalPosition = kept.m_nOrdinalPosition;
    m_allColumns.reset();
    return 1;
}

unsigned char QlWdbDatasetVector::SetFieldInfo(const QlString& name, const QlFieldInfo& field)
{
    return SetFieldInfo(FindField(name), field);
}

unsigned char QlWdbDatasetVector::Truncate()
{
    if (!Run("DELETE FROM " + Bracket(m_strTableName)))
        return 0;
    m_info.m_nObjectCount = 0;
    m_info.m_bounds.SetEmpty();
    // Clear rather than Forget: an index that was built is still right when empty, and needs no
    // new read of the table.
    m_boundsIndex.Clear();
    // The marks are reset but keep their size.
    m_live.assign(m_live.size(), false);
    m_nLive = 0;
    ++m_nDeletions;
    m_bModified = 1;
    return 1;
}

int QlWdbDatasetVector::CalculateUniqueValues(const QlString& field, QlArray<QlVariant>& values)
{
    if (!IsOpen())
        return 0;
    const int at = FindField(field);
    if (at < 0) {
        QL_WDB_LOG(WdbMsgUnknownField, field.Cstr());
        return 0;
    }
    const QlFieldInfo::FieldType type = m_fieldInfos[at].m_nType;
    // Binary values are refused with -3, which callers can tell from the 0 given for a closed
    // dataset, an unknown field or a failed statement.
    if (type == QlFieldInfo::Binary || type == QlFieldInfo::LongBinary || type == QlFieldInfo::VarBinary ||
        type == QlFieldInfo::Blob)
        return -3;
    std::vector<QlVariant> found;
    try {
        const QlString column = Bracket(m_fieldInfos[at].m_strName);
        QlString sql = "SELECT DISTINCT " + column + " FROM " + Bracket(m_strTableName) + " WHERE " + column +
                       " IS NOT NULL ORDER BY " + column;
        sql.SetCharset(QlTextCodec::UTF8Charset);
        QlDaoRecordset rows(GetDatabase());
        rows.Open(QlDaoRecordset::Snapshot, sql);
        // Reads at most one value more than MaxUniqueValues, so a column with very many distinct
        // values is not loaded whole.
        for (; !rows.IsEOF() && found.size() <= size_t(MaxUniqueValues); rows.MoveNext())
            found.push_back(QlWdbValue::FromDao(rows.GetFieldValue(0), type));
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
        return 0;
    }
    return PutUniqueValues(found, values);
}

}  // namespace Qel
