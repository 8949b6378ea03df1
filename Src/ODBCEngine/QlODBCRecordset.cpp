// QlODBCRecordset: construction, the checks of Create, the creators of the
// three query types, the linked recordsets and Close.
#include "ODBCEngine/QlODBCRecordset.h"

#include "Base/QlLogFile.h"
#include "Base/QlTextCodec.h"
#include "Engine/QlDBRTree.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlLinkItem.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCDatasource.h"
#include "ODBCEngine/QlODBCPlatform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Qel {

namespace {

// Dataset flag tested for versioned data: with it set, the stored object count is not taken as the
// result's count, and R-tree results go through RefineVersionTabIDs.
constexpr int kFlagDataVersions = 0x40000;
// Bytes of geometry one block of an ID query may plan for, 20 MiB; CreateWithIDs divides it by the
// dataset's largest geometry.
constexpr int kFetchBudget = 20971520;

// The key-parameter layout of a linked recordset by the key field's type.
void KeyBindLayout(int fieldType, int fieldSize, int& bindType, int& size)
{
    // The size is that of the value buffer Create2 allocates. Text of type 10 gets two bytes
    // beyond the field size, so a field of 50 takes 52, and a size of zero or less still gives 2.
    // An unlisted type yields size 0, for which Create2 allocates no value buffer.
    switch (fieldType) {
    case 1: case 3: case 4: bindType = 4; size = 4; return;
    case 5: case 7: case 19: case 20: bindType = 7; size = 8; return;
    case 6: bindType = 6; size = 4; return;
    case 8: case 22: case 23: bindType = 23; size = 16; return;
    case 10: bindType = 10; size = (fieldSize > 0 ? fieldSize : 0) + 2; return;
    case 12: bindType = 12; size = 3490; return;
    case 127: bindType = 127; size = 3490; return;
    default: bindType = 0; size = 0; return;
    }
}

}  // namespace

QlODBCRecordset::QlODBCRecordset() { m_rcQueryBounds.SetEmpty(); }

QlODBCRecordset::QlODBCRecordset(QlODBCDatasetVector* dataset) : QlODBCRecordset()
{
    m_pDataset = dataset;
    m_nRowsPerBlock = 0;
}

// Members not set here start from their in-class defaults, so the copy's buffer pointers are null
// and its lists empty. Its destructor therefore never frees memory the source still owns.
QlODBCRecordset::QlODBCRecordset(const QlODBCRecordset& other) : QlRecordset(other)
{
    m_rcQueryBounds.SetEmpty();
    m_nRowsPerBlock = other.m_nRowsPerBlock;
    m_nIDsPerFetch = other.m_nIDsPerFetch;
}

QlODBCRecordset& QlODBCRecordset::operator=(const QlODBCRecordset& other)
{
    // Without this test, assigning a recordset to itself would close it and clear its statement
    // and fields.
    if (this == &other)
        return *this;
    // Frees the target's own buffers and linked recordsets; Reset below only clears state and
    // releases neither.
    Close();
    QlRecordset::operator=(other);
    Reset();
    m_bOpen = false;
    m_aryFieldInfos.RemoveAll();
    m_arySelectFields.RemoveAll();
    m_nRowsPerBlock = other.m_nRowsPerBlock;
    m_nIDsPerFetch = other.m_nIDsPerFetch;
    return *this;
}

QlODBCRecordset::~QlODBCRecordset()
{
    m_aryIDs.RemoveAll();
    Close();
}

QlODBCConnection* QlODBCRecordset::GetConnection() const
{
    // Null without a dataset, and also when the data source is not an ODBC one, so callers test
    // the result.
    if (!m_pDataset)
        return nullptr;
    QlODBCDatasource* source = dynamic_cast<QlODBCDatasource*>(m_pDataset->GetDataSource());
    return source ? source->GetConnection() : nullptr;
}

// Clears the statement, its parameters and the position, but not the query definition, the link
// lists or the fetch buffers. It frees no memory for the link keys, so the creators call Close
// first.
void QlODBCRecordset::Reset()
{
    m_strSQLTail.Empty();
    m_aryParamBinds.RemoveAll();
    m_aryQueryGrids.RemoveAll();
    m_aryIDs.RemoveAll();
    // CreateWithIDs sets this; left standing, it would carry the identifier form over into a later
    // general or bounds query.
    m_bFetchByIDs = false;
    m_strGridSubquery.Empty();
    m_strSQL.Empty();
    m_strCountedSQL.Empty();
    m_nRecordCount = 0;
    m_nCurrentPos = 0;
    m_nSlotFloor = 0;
}

void QlODBCRecordset::Close()
{
    // The suspended statement has columns bound to the block's buffers, so it is closed before
    // they are freed.
    m_blockCursor.Close();
    ClearBuffer();
    for (int i = 0; i < m_aryLinkBinds.GetSize(); ++i) {
        // These come from calloc in Create2. The parameter list holds copies of the same pointers,
        // so they are freed through this list alone; a null value buffer is harmless to free.
        std::free(m_aryLinkBinds[i].m_buffer);
        std::free(m_aryLinkBinds[i].m_indicator);
    }
    // Emptied so that a second Close, such as the destructor's after an explicit one, finds
    // nothing to free again.
    m_aryLinkBinds.RemoveAll();
    for (int i = 0; i < m_aryLinkRecordsets.GetSize(); ++i) {
        QlRecordset* linked = m_aryLinkRecordsets[i];
        // PrepareLink leaves a null entry for a link it could not open. The others are given back
        // to the dataset that made them, not deleted here.
        if (linked && linked->GetDataset())
            linked->GetDataset()->ReleaseRecordset(linked);
    }
    m_aryLinkRecordsets.RemoveAll();
    // The binds point into buffers just freed: nothing reads through them
    // until a new creation.
    m_aryParamBinds.RemoveAll();
    m_aryColumnBinds.RemoveAll();
    m_bOpen = false;
    m_bBlockValid = false;
}

// Works on the member copy of the definition, which the steps below change: link fields move out,
// the filter may be converted and the key field filled in. The old result is closed before the
// checks, so a refused definition leaves the recordset closed.
bool QlODBCRecordset::Create(const QlQueryDef& def)
{
    m_queryDef = def;
    // Close frees the link binds that the parameter list may point into,
    // then the creation starts afresh.
    Close();
    Reset();

    // Link fields: "<link name>.<field>" entries go to their link item.
    QlArray<QlString>& fields = m_queryDef.m_fields;
    QlArray<QlLinkItem>& links = m_queryDef.m_linkItems;
    if (links.GetSize() > 0 && fields.GetSize() > 0) {
        // Runs backwards because RemoveAt shifts the later entries, which are already handled.
        // Entries of one link therefore reach its item last first: "A.x", "A.y" arrive as "A.y",
        // "A.x".
        for (int i = fields.GetSize() - 1; i >= 0; --i) {
            QlString entry = fields[i];
            entry.TrimLeft();
            // An entry without a dot, or starting with one, has no link name and stays an own
            // field.
            if (entry.Find('.') <= 0)
                continue;
            for (int l = 0; l < links.GetSize(); ++l) {
                const QlString& name = links[l].m_strLinkName;
                // At least one character must follow the dot; this also keeps the index in the
                // next test within the entry.
                if (name.IsEmpty() || entry.GetLength() <= name.GetLength() + 1)
                    continue;
                // With the link "Roads", "roads.Name" matches: its first 5 characters agree apart
                // from case and character 5 is the dot. The entry is handed over whole, prefix
                // included.
                if (entry.Left(name.GetLength()).CompareNoCase(name) == 0 && entry[name.GetLength()] == '.') {
                    links[l].m_fields.Add(fields[i]);
                    fields.RemoveAt(i);
                    break;
                }
            }
        }
    }

    if (!m_pDataset || !m_pDataset->IsOpen()) {
        QL_LOG(LogError, 24180);
        return false;
    }
    m_aryFieldInfos.RemoveAll();
    if (m_queryDef.m_nOptions < 1) {
        QL_LOG(LogError, 30144);
        return false;
    }
    if (!m_pDataset->HasGeometry() && (m_queryDef.m_nOptions & QlQueryDef::Geometry)) {
        QL_LOG(LogError, 24179);
        return false;
    }
    InitFields();

    QlString& filter = m_queryDef.m_strFilter;
    const int charset = static_cast<int>(m_pDataset->GetCharset());
    if (!filter.IsEmpty() && filter.GetCharset() != charset) {
        QlTextCodec codec(static_cast<QlTextCodec::Charset>(charset),
                          static_cast<QlTextCodec::Charset>(filter.GetCharset()));
        QlString converted;
        // A failed conversion does not stop the creation: the filter then goes on in its own
        // charset.
        if (codec.Convert(converted, filter.Cstr(), filter.GetLength())) {
            converted.SetCharset(charset);
            filter = converted;
        }
    }

    switch (def.m_nQueryType) {
    case QlQueryDef::General: return CreateWithGeneral(m_queryDef);
    case QlQueryDef::Bounds:
        // Bounds that are no numbers select nothing sensible: refused.
        if (!m_queryDef.m_bounds.IsValid()) {
            QL_LOG(LogError, 30145);
            return false;
        }
        return CreateWithBounds(m_queryDef.m_bounds, m_queryDef.m_nOptions, m_queryDef.m_nMode);
    case QlQueryDef::IDs:
        if (m_queryDef.m_ids.GetSize() == 0) {
            QL_LOG(LogError, 29045);
            return false;
        }
        if (m_queryDef.m_strKeyField.IsEmpty())
            m_queryDef.m_strKeyField = "VnID";
        return CreateWithIDs(m_queryDef.m_ids.GetData(), m_queryDef.m_ids.GetSize(), m_queryDef.m_strKeyField);
    default: QL_LOG(LogWarning, 24379); return false;
    }
}

// Passes a copy, since Create overwrites and edits m_queryDef while still reading its argument.
// Link fields moved by the first creation are already in their link items and no longer in the
// field list, so they are not added twice.
unsigned char QlODBCRecordset::Refresh() { return Create(QlQueryDef(m_queryDef)); }

bool QlODBCRecordset::CreateWithGeneral(const QlQueryDef& def)
{
    QlString sql = BuildGeneralSQL();
    if (!def.m_strGroupBy.IsEmpty())
        sql += QlString(" ") + def.m_strGroupBy;
    // Taken after the group-by and before the sort, because the counted statement is used as a
    // derived table.
    m_strCountedSQL = sql;
    // Where the driver reads a result whole, one of the dataset's stored
    // size within the budget is counted by its execution (the count
    // statement reads every record as the query does); the stored count
    // sizes the blocks until then.
    const QlODBCConnection* c = GetConnection();
    // A group-by rules this out: its result has one row per group, for which the stored object
    // count says nothing.
    const bool whole = c && c->GetDialect().HasServerCursors() && def.m_strGroupBy.IsEmpty();
    const int stored = whole ? m_pDataset->GetObjectCount() : 0;
    // A stored count of zero or less is not relied on; the count statement runs instead.
    m_bCountFromResult = stored > 0;
    m_nRecordCount = m_bCountFromResult ? stored : StatisticRecordCount(sql);
    if (m_nRecordCount < 0) {
        m_nRecordCount = 0;
        QL_LOG(LogWarning, 29630);
        return false;
    }
    if (!def.m_strSort.IsEmpty())
        sql += QlString(" ") + def.m_strSort;
    const bool ok = FetchData(sql);
    // Cleared on success and failure alike, as it applies only to this first execution.
    m_bCountFromResult = false;
    if (!ok) {
        QL_LOG(LogError, 29995);
        return false;
    }
    m_bOpen = true;
    m_nCurrentPos = 0;
    PrepareLink();
    return true;
}

// Chooses between three routes: the R-tree, which turns the rectangle into an ID query, the
// dynamic-grid statement and the plain bounds statement. A rectangle equal to the dataset's bounds
// skips both indexes, since they would narrow nothing.
bool QlODBCRecordset::CreateWithBounds(const QlRect2D& bounds, int, int)
{
    QlRect2D d = m_pDataset->GetBounds();
    d.Normalize();
    QlRect2D q = bounds;
    q.Normalize();
    // Also clips q to the dataset. With bounds 0 to 100 on an axis, a request for 50 to 150 leaves
    // 50 to 100.
    const bool meets = q.IntersectRect(d);
    const int indexType = m_pDataset->GetInfo()->GetIndexType();
    const bool versioned = m_pDataset->HasFlag(kFlagDataVersions);
    // Compares the rectangle as requested, not the clipped one: a request larger than the dataset
    // is not whole here, although q then equals d.
    const bool whole = bounds == d;
    QlString sql;
    bool dynamic = false;
    if (indexType == IndexRTree && meets && !whole) {
        QlArray<int> ids;
        if (!GetRTreeWindowIDs(q, ids))
            return false;
        if (ids.GetSize() == 0) {
            // No record in the rectangle: open and empty, as without a tree.
            m_nRecordCount = 0;
            m_nCurrentPos = -1;
            m_bOpen = true;
            PrepareLink();
            return true;
        }
        QlString key("VnID");
        // The definition keeps its bounds type, so Refresh searches the tree again instead of
        // reusing this list.
        return CreateWithIDs(ids.GetData(), ids.GetSize(), key);
    }
    if (indexType == IndexDynamicGrid && !whole) {
        sql = BuildDynamicSQL(q);
        dynamic = true;
    } else {
        sql = BuildBoundsSQL(q);
    }
    // The group-by of a grid query is part of the counted statement; the
    // sort follows the count (no server sorts a derived table).
    if (dynamic && !m_queryDef.m_strGroupBy.IsEmpty())
        sql += QlString(" ") + m_queryDef.m_strGroupBy;
    m_strCountedSQL = sql;
    // The stored count serves only when nothing narrows the result. The builder fills
    // m_strSQLTail, so this test has to come after the statement is built.
    if (q == d && m_strSQLTail.IsEmpty() && !versioned && indexType == IndexNone)
        m_nRecordCount = m_pDataset->GetObjectCount();
    else
        m_nRecordCount = StatisticRecordCount(sql);
    if (m_nRecordCount < 0) {
        m_nRecordCount = 0;
        QL_LOG(LogError, 30041);
        return false;
    }
    if (!m_queryDef.m_strSort.IsEmpty())
        sql += QlString(" ") + m_queryDef.m_strSort;
    if (m_nRecordCount > 0) {
        if (!FetchData(sql)) {
            QL_LOG(LogError, 29995);
            return false;
        }
        m_nCurrentPos = 0;
    } else {
        // An empty result is not executed; the statement is kept for GetSQL and the position -1
        // marks that there is no record.
        m_strSQL = sql;
        m_nCurrentPos = -1;
    }
    m_bOpen = true;
    PrepareLink();
    return true;
}

bool QlODBCRecordset::GetRTreeWindowIDs(QlRect2D q, QlArray<int>& ids)
{
    QlArray<int> outside;
    // Asked with the full rectangle, before q is clipped to the tree, because records outside the
    // tree may lie beyond its bounds.
    if (!GetNonRTreeIDs(q, outside))
        return false;
    QlODBCDatasetVector* dataset = dynamic_cast<QlODBCDatasetVector*>(m_pDataset);
    QlDBRTree* tree = dataset ? dataset->GetRTree() : nullptr;
    if (tree) {
        QlRect2D treeBounds = tree->GetBound();
        treeBounds.Normalize();
        QlRect2D clipped = q;
        if (clipped.IntersectRect(treeBounds)) {
            q = clipped;
            QlRect2D none;
            none.SetEmpty();
            // The leaves the query reads, read ahead by one statement.
            QlRectUInt converted;
            QlArray<int> contained, partial;
            // This first pass only collects the leaves the rectangle touches, wholly or partly;
            // the second query below gathers the record identifiers.
            tree->Query(q, converted, contained, partial);
            contained.Append(partial);
            // A named object, so that it lives until the block ends and thus through the query
            // that reads those leaves.
            const QlODBCDatasetVector::LeafReadAhead ahead(dataset, contained);
            tree->Query(q, none, 1, m_queryDef.m_dGranule, ids);
        }
    }
    ids.Append(outside);
    if (m_pDataset->HasFlag(kFlagDataVersions) && !RefineVersionTabIDs(q, ids))
        return false;
    // unique drops only neighbouring repeats, hence the sort. 7, 3, 7, 5 becomes 3, 5, 7, 7; three
    // are distinct, and the one entry from index 3 on is removed.
    std::sort(ids.begin(), ids.end());
    const int distinct = static_cast<int>(std::unique(ids.begin(), ids.end()) - ids.begin());
    ids.RemoveAt(distinct, ids.GetSize() - distinct);
    return true;
}

bool QlODBCRecordset::CreateWithIDs(int* ids, int count, QlString& idField)
{
    if (count <= 0 || !ids) {
        QL_LOG(LogError, 29056);
        return false;
    }
    m_bFetchByIDs = true;
    if (!GetIDsByFieldQuery(ids, count, idField))
        return false;
    m_nRowsPerBlock = m_nIDsPerFetch;
    const int largest = m_pDataset->GetMaxGeoSize();
    // With a largest geometry of 1 MiB the budget allows 20 rows, fewer than the default 256. One
    // of 30 MiB divides to 0 and is raised to 1 row. A size of zero is skipped, which also avoids
    // dividing by it.
    if (largest > 0 && kFetchBudget / largest < m_nRowsPerBlock)
        m_nRowsPerBlock = std::max(1, kFetchBudget / largest);
    // One marker per row of the block, so the row count must be final before the statement is
    // built.
    const QlString sql = BuildIDsSQL(m_nRowsPerBlock);
    if (m_nRecordCount == 0) {
        // No record of the identifiers: open and empty.
        m_strSQL = sql;
        m_nCurrentPos = -1;
        m_bOpen = true;
        PrepareLink();
        return true;
    }
    if (!FetchData(sql)) {
        QL_LOG(LogError, 29995);
        return false;
    }
    m_nCurrentPos = 0;
    PrepareLink();
    m_bOpen = true;
    return true;
}

bool QlODBCRecordset::PrepareLink()
{
    QlODBCDatasetVector* dataset = dynamic_cast<QlODBCDatasetVector*>(m_pDataset);
    QlArray<QlLinkItem>& links = m_queryDef.m_linkItems;
    // Drops the pointers without releasing them, so Close must have run since the last creation.
    m_aryLinkRecordsets.RemoveAll();
    m_aryLinkRecordsets.SetSize(links.GetSize());
    for (int i = 0; i < links.GetSize(); ++i) {
        // Entry i belongs to link item i. A link that cannot be resolved keeps its null place, and
        // the recordset still opens.
        m_aryLinkRecordsets[i] = nullptr;
        if (!dataset)
            continue;
        dataset->X_CreateLinkDatasource(links[i].m_connection);
        QlDataSource* source = nullptr;
        for (int s = 0; s < dataset->GetLinkDatasourceCount(); ++s) {
            QlDataSource* candidate = dataset->GetLinkDatasource(s);
            QlDsConnection wanted = links[i].m_connection;
            // Takes over the candidate's own setting, so a difference in this option alone does
            // not prevent a match.
            wanted.m_bExpandOpen = candidate->GetConnectionInfo().m_bExpandOpen;
            if (candidate->GetConnectionInfo() == wanted) {
                source = candidate;
                break;
            }
        }
        if (!source)
            continue;
        QlDataset* linked = source->GetDataset(links[i].m_strLinkName);
        QlDatasetVector* vector = linked && linked->IsVector() ? static_cast<QlDatasetVector*>(linked) : nullptr;
        if (!vector)
            continue;
        vector->Open();
        m_aryLinkRecordsets[i] = vector->Query2(links[i]);
    }
    return true;
}

// Prepares one row looked up by key: the link's filter, then one equality per primary key. The key
// values are not known yet; FetchForeignKeysVal loads a row for them later.
bool QlODBCRecordset::Create2(QlLinkItem& link)
{
    Close();
    Reset();
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::General;
    def.m_nOptions = QlQueryDef::Attribute;
    def.m_fields = link.m_fields;
    def.m_strFilter = link.m_strFilter;
    m_queryDef = def;
    if (!m_pDataset)
        return false;

    InitFields();
    QlString sql = BuildGeneralSQL();
    sql += link.m_strFilter.IsEmpty() ? " Where " : " and ";

    QlFieldInfos infos;
    m_pDataset->GetFieldInfos(infos, false);
    // Key markers follow those already in the statement, so their numbers go on from there: after
    // two parameters the first key is number 3.
    short number = static_cast<short>(m_aryParamBinds.GetSize());
    for (int k = 0; k < link.m_primaryKeys.GetSize(); ++k) {
        QlString key = link.m_primaryKeys[k];
        key.TrimLeft();
        key.TrimRight();
        for (int f = 0; f < infos.GetSize(); ++f) {
            const QlFieldInfo& info = infos[f];
            if (info.m_strName.CompareNoCase(key) != 0)
                continue;
            int bindType = 0, size = 0;
            KeyBindLayout(info.m_nType, info.m_nSize, bindType, size);
            // The field's own name enters the text, never the caller's.
            QlString term;
            term.Format(" %s=? and", info.m_strName.Cstr());
            sql += term;
            void* buffer = size > 0 ? std::calloc(1, static_cast<size_t>(size)) : nullptr;
            // The indicator starts as NULL, and a comparison with NULL is true for no row, so a
            // key not yet filled in selects nothing.
            QlSqlLen* indicator = static_cast<QlSqlLen*>(std::calloc(1, sizeof(QlSqlLen)));
            *indicator = SQL_NULL_DATA;
            m_aryLinkBinds.Add(QlODBCBind(++number, bindType, size, info.m_strName, buffer, indicator));
        }
    }
    // Appended after the existing parameters to match the order of the markers. The copies share
    // the buffers, so a value written there reaches the statement without binding again.
    m_aryParamBinds.Append(m_aryLinkBinds);
    sql.TrimRight();
    // Each term ends in " and"; for keys A and B, " A=? and B=? and" loses its last four
    // characters.
    if (sql.GetLength() >= 4 && sql.Right(4).CompareNoCase(" and") == 0)
        sql = sql.Left(sql.GetLength() - 4);
    m_nRecordCount = 0;
    return FetchData2(sql);
}

}  // namespace Qel
