// QlOrcRecordset: queries by a list of IDs through a temporary ID table,
// and the completion of an ID list from the R-tree and the data version.
#include "OrcEngine/QlOrcRecordset.h"

#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlTLQuadTree.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <algorithm>
#include <set>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgCountFailed = 24383;
const int kMsgFetchFailed = 24384;
const int kMsgBadField = 24385;
const int kMsgNoTempTable = 24395;
const int kBatchRows = 8192;

// Without a data source the answer is false, and the caller then lets its statements commit by
// themselves.
bool InTrans(QlOrcDatasetVector* d) { return d->GetDataSource() && d->GetDataSource()->IsTransStarted(); }

// Takes the value by reference because the bind is built on its address. The callers keep their
// doubles in local variables that outlast the execution.
QlOCIBind FloatBind(int position, double& value)
{
    return QlOCIBind(0, SQLT_FLT, position, 8, nullptr, &value, QlString());
}

}  // namespace

// Reserves a numbered table and fills it with the IDs. The reservation is not undone here on
// failure: m_nTempTableID stays set, and CreateWithIDs gives the table back through
// ReleaseTempTable.
unsigned char QlOrcRecordset::AddIDsToTempTable(int* ids, int count)
{
    QlOrcDataSource* source =
        m_pOrcDataset ? static_cast<QlOrcDataSource*>(m_pOrcDataset->GetDataSource()) : nullptr;
    const int number = source ? source->GetFreeTempTableID() : -1;
    if (number < 0) {
        QL_LOG(LogError, kMsgNoTempTable);
        return 0;
    }
    m_nTempTableID = static_cast<int16_t>(number);
    // Flagged as taken before the first statement runs, so that the number is already reserved
    // while the table is being filled.
    source->SetTempTableEngrossedFlag(number, 1);
    if (count <= 0)
        return 1;
    const QlString schema = m_pOrcDataset->GetSchema();
    QlString sql;
    QlOCICursor cursor(m_pConnection);
    try {
        // Emptied by DELETE: TRUNCATE is DDL and would end the caller's
        // transaction.
        sql.Format("Delete from %s.VnID_tmp%d", schema.Cstr(), number);
        cursor.Open();
        cursor.Prepare(sql);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
        sql.Format("Insert Into %s.VnID_tmp%d(VnID) Values(:VnID)", schema.Cstr(), number);
        // One indicator per row of a batch, all zero, which tells OCI that no ID is null. The same
        // array serves each batch.
        std::vector<short> present(kBatchRows, 0);
        for (int first = 0; first < count; first += kBatchRows) {
            // The last batch is shorter: 20000 IDs go in as 8192, 8192 and 3616 rows. Each batch
            // binds the caller's array at its own offset, so the IDs are not copied into another
            // buffer first.
            const int n = std::min(kBatchRows, count - first);
            cursor.Open();
            cursor.Prepare(sql);
            cursor.BindByPos(1, ids + first, 4, present.data(), SQLT_INT);
            cursor.Execute(n, __FILE__, __LINE__);
            cursor.Close();
        }
    } catch (QlException&) {
        // A query on part of the IDs would answer for all of them.
        CheckError();
        cursor.Close();
        QL_LOG(LogError, kMsgFetchFailed);
        return 0;
    }
    return 1;
}

// Does more than build text: it fills the temporary table, completes m_aryFieldNames and sets
// m_strFromClause and m_strFilter. For table Road in schema U, temporary table 3 and field VnID,
// the core is FROM U.Road , ( select distinct(VnID) from VnID_tmp3 ) VnDistinctTemp WHERE
// (VnDistinctTemp.VnID = Road.VnID). An empty result means failure.
QlString QlOrcRecordset::BuildIDsSQL(int* ids, int count, const QlString& field, unsigned char addOutsideLeaves)
{
    if (!m_pOrcDataset || !m_pConnection)
        return QlString();
    // The ID field names a field of the dataset: only such a name reaches
    // the statement.
    QlFieldInfo info;
    if (!m_pOrcDataset->GetFieldInfo(field, info)) {
        QL_LOG_TEXT(LogError, kMsgBadField, field);
        return QlString();
    }
    if (!AddIDsToTempTable(ids, count))
        return QlString();
    const QlString schema = m_pOrcDataset->GetSchema(), table = m_pOrcDataset->GetTableName();
    const int number = m_nTempTableID;
    QlString temp, distinct, piece;
    temp.Format("VnID_tmp%d", number);
    // The distinct matters: the caller's list may repeat an ID, and the inserts below may add one
    // that is already there. A plain join would return the record once for each copy.
    distinct.Format("( select distinct(VnID) from VnID_tmp%d ) VnDistinctTemp", number);
    // The WHERE text names it: aggregates over the records take it too.
    m_strFromClause = distinct;
    // Inside a transaction of the caller the inserts must not commit, as that would also make the
    // caller's own pending changes permanent.
    const unsigned char commit = InTrans(m_pOrcDataset) ? 0 : 1;
    if (addOutsideLeaves && !m_pOrcDataset->IsPointDT() && m_pOrcDataset->GetRTree()) {
        piece.Format("Insert into %s.%s(VnID) select VnID from %s.%s where vnkey>-2", schema.Cstr(), temp.Cstr(),
                     schema.Cstr(), table.Cstr());
        if (!m_pConnection->ExecUpdate(piece.Cstr(), __FILE__, __LINE__, commit))
            return QlString();
    }

    const QlString lt = BuildLTFilter();
    QlString sql;
    if (m_aryFieldNames.GetSize() == 0) {
        sql.Format("SELECT %s.* ", table.Cstr());
    } else {
        CheckFields(m_aryFieldNames);
        sql = "SELECT ";
        for (int i = 0; i < m_aryFieldNames.GetSize(); ++i) {
            QlFieldInfo f;
            // Long binaries are left out of the statement here as well, even if asked for by name;
            // only the geometry field passes.
            if (m_pOrcDataset->GetFieldInfo(m_aryFieldNames[i], f) && f.m_nType == QlFieldInfo::LongBinary &&
                !f.IsGeoField())
                continue;
            sql += m_aryFieldNames[i] + ",";
        }
        sql.TrimRight();
        sql = sql.Left(sql.GetLength() - 1) + " ";
    }
    const QlArray<QlJoinItem>& joins = m_queryDef.m_joinItems;
    if (joins.GetSize() == 0) {
        // The blank before the comma lets a version's view name its table.
        piece.Format(" FROM %s.%s , %s ", schema.Cstr(), table.Cstr(), distinct.Cstr());
        sql += piece;
    } else {
        piece.Format(" FROM %s.%s,%s,", schema.Cstr(), table.Cstr(), distinct.Cstr());
        sql += piece;
        for (int j = 0; j < joins.GetSize(); ++j) {
            piece.Format("%s.%s,", schema.Cstr(), joins[j].m_strForeignTable.Cstr());
            sql += piece;
        }
        // Each table was added with a comma behind it, so one is left over after the last.
        sql.TrimRight(',');
        sql += " ";
    }
    QlString where;
    where.Format("(VnDistinctTemp.VnID = %s.%s) ", table.Cstr(), field.Cstr());
    if (joins.GetSize() > 0) {
        QlString conditions;
        for (int j = 0; j < joins.GetSize(); ++j) {
            if (j > 0)
                conditions += " and ";
            // A join without a filter contributes 1=1, which keeps the chain of "and" valid: two
            // joins of which only the first has a filter give (first filter and 1=1).
            conditions += joins[j].m_strJoinFilter.IsEmpty() ? QlString("1=1") : joins[j].m_strJoinFilter;
        }
        where += "and (" + conditions + ") ";
    }
    // The brackets are needed because AND binds tighter than OR: a filter "a or b" without them
    // would let in records that are not in the ID list.
    if (!m_queryDef.m_strFilter.IsEmpty())
        where += " AND  (" + m_queryDef.m_strFilter + ") ";
    if (m_pOrcDataset->HasFlag(0x08)) {
        const double day = m_queryDef.m_sequenceTime.GetTime();
        QlString condition;
        // A time of -1 or 0 counts as no time given and selects the records whose VnSequenceState
        // is 0. Any other time selects those whose span from VnSequenceStart to VnSequenceEnd
        // contains it, both ends included.
        if (day == -1.0 || day == 0.0) {
            condition.Format(" (%s=0) ", "VnSequenceState");
        } else {
            const QlString t =
                m_queryDef.m_sequenceTime.Format("%Y-%m-%d") + " " + m_queryDef.m_sequenceTime.Format("%H:%M:%S");
            condition.Format(" (%s<=to_date('%s','YYYY-MM-DD HH24:MI:SS') and %s>=to_date('%s','YYYY-MM-DD "
                             "HH24:MI:SS')) ",
                             "VnSequenceStart", t.Cstr(), "VnSequenceEnd", t.Cstr());
        }
        where += " AND " + condition;
    }
    if (!lt.IsEmpty())
        where = " (" + lt + ") and " + where;
    // Kept without the WHERE keyword and without the sort; together with m_strFromClause it
    // describes the same set of records.
    m_strFilter = where;
    sql += " WHERE " + where;
    // The sort orders a version's view, a union, as a whole (below).
    QlString sort;
    if (!m_queryDef.m_strSort.IsEmpty())
        sort = " " + m_queryDef.m_strSort;

    // A bounds query of a level-5 R-tree: the records keyed outside the
    // leaves whose cell covers the rectangle, over the upkeep's key grid.
    const QlDatasetVectorInfo& record = *m_pOrcDataset->GetInfo();
    if (m_queryDef.m_nQueryType == QlQueryDef::Bounds && record.m_nIndexType == IndexRTree &&
        record.m_nIndexLevel == 5) {
        const QlRect2D& b = record.m_indexBounds;
        const double w = b.right - b.left, h = b.top - b.bottom;
        QlTLQuadTree grid;
        // The grid is three times as wide and high as the index bounds: bounds from 0 to 100 on
        // both axes give a grid from -100 to 200.
        grid.SetEntireBounds(QlRect2D(b.left - w, b.top + h, b.right + w, b.bottom - h),
                             static_cast<short>(record.m_nIndexLevel));
        QlRect2D q = m_queryDef.m_bounds;
        // The four comparisons below assume left not above right and bottom not above top, so a
        // rectangle given with swapped corners is put in order first.
        q.Normalize();
        const QlString keys = grid.BuildQdTreeSQL(q);
        // The key cells reach beyond the rectangle: their records are taken
        // where their bounds meet it.
        piece.Format("Insert into %s(VnID) (select VnID from %s.%s where (%s) and (VnSDRIW <=:VnSDRIE AND VnSDRIN "
                     ">=:VnSDRIS AND VnSDRIE >=:VnSDRIW AND VnSDRIS <=:VnSDRIN)) ",
                     temp.Cstr(), schema.Cstr(), table.Cstr(), keys.Cstr());
        // The order of the binds follows the placeholders: west is compared with right, north with
        // bottom, east with left and south with top. This is the usual overlap test, and bounds
        // that only touch the rectangle count as meeting it. The rows can still be added at this
        // point because the SELECT has not run yet.
        double right = q.right, bottom = q.bottom, left = q.left, top = q.top;
        QlArray<QlOCIBind> binds;
        binds.Add(FloatBind(1, right));
        binds.Add(FloatBind(2, bottom));
        binds.Add(FloatBind(3, left));
        binds.Add(FloatBind(4, top));
        if (!m_pConnection->ExecUpdate(piece.Cstr(), binds, __FILE__, __LINE__, commit))
            return QlString();
    }
    return m_pOrcDataset->ReplaceTNameByVName(sql) + sort;
}

// The steps depend on each other: BuildIDsSQL fills the table, ExecuteCounted runs against it, and
// OpenCounted opens on that result. The two unnamed arguments are not used.
unsigned char QlOrcRecordset::CreateWithIDs(int* ids, int count, int, int, QlString& field,
                                            unsigned char addOutsideLeaves)
{
    m_nRecordCount = count;
    m_nCurrentPos = 0;
    // A recordset that does not open gives its temporary table back at
    // once: Close passes over a recordset that is not open.
    auto fail = [this](int message) {
        if (message)
            QL_LOG(LogError, message);
        ReleaseTempTable();
        return static_cast<unsigned char>(0);
    };
    const QlString sql = BuildIDsSQL(ids, count, field, addOutsideLeaves);
    if (sql.IsEmpty())
        return fail(kMsgCountFailed);
    // Replaces the provisional count taken from the caller: repeated IDs, the filter and the
    // records added by BuildIDsSQL can all make the result differ from the length of the list.
    m_nRecordCount = ExecuteCounted(sql);
    if (m_nRecordCount < 0)
        return fail(kMsgCountFailed);
    // Open and empty without records, as the general statement is.
    if (!OpenCounted(sql, true))
        return fail(0);
    return 1;
}

// Appends the first column of the result to ids without clearing the list. If a later batch fails,
// the earlier ones are already in it, so the callers pass a fresh list and use it only on success.
bool QlOrcRecordset::FetchIDList(const QlString& sql, QlArray<QlOCIBind>& binds, QlArray<int>& ids)
{
    if (!m_pConnection)
        return false;
    std::vector<int32_t> buffer(kBatchRows);
    std::vector<short> indicators(kBatchRows);
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.Bind(binds);
        // The column can be defined before the execution because its type is known, a 4-byte
        // integer; ExecuteAndDescribe has to wait for the description instead.
        cursor.DefineByPos(1, buffer.data(), 4, indicators.data(), SQLT_INT);
        cursor.Execute(0, __FILE__, __LINE__);
        long long read = 0;
        for (bool last = false; !last;) {
            const int got = cursor.FetchBatch(kBatchRows, read, last);
            for (int i = 0; i < got; ++i)
                if (indicators[static_cast<size_t>(i)] >= 0)
                    ids.Add(buffer[static_cast<size_t>(i)]);
            // Counts the rows fetched, nulls included, since FetchBatch is given the position in
            // the result and not the number of IDs kept.
            read += got;
        }
        cursor.Close();
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        return false;
    }
    return true;
}

unsigned char QlOrcRecordset::GetNonRTreeIDs(QlRect2D rect, QlArray<int>& ids)
{
    // Only an index of level 5 is served. For another level the answer is 0 and the list stays as
    // it was.
    if (!m_pOrcDataset || m_pOrcDataset->GetInfo()->m_nIndexLevel != 5)
        return 0;
    QlString sql;
    sql.Format("Select VnID from %s.%s where VnKey>=-1 and  (VnSDRIW <=:VnSDRIW AND VnSDRIN >=:VnSDRIW AND VnSDRIE "
               ">=:VnSDRIW AND VnSDRIS <=:VnSDRIN)",
               m_pOrcDataset->GetSchema().Cstr(), m_pOrcDataset->GetTableName().Cstr());
    double right = rect.right, bottom = rect.bottom, left = rect.left, top = rect.top;
    QlArray<QlOCIBind> binds;
    binds.Add(FloatBind(1, right));
    binds.Add(FloatBind(2, bottom));
    binds.Add(FloatBind(3, left));
    binds.Add(FloatBind(4, top));
    // Collected apart, so that a failed query leaves the caller's list unchanged.
    QlArray<int> found;
    if (!FetchIDList(sql, binds, found))
        return 0;
    ids.Append(found);
    return 1;
}

// With the list 1, 2, 3, a version that changed record 2 and now has records 2 and 9 in the
// rectangle gives 1, 3, 2, 9. The removal has to come first, or it would take out the version's
// own rows again. On failure of the second query the list is already reduced, so a result of 0
// means it is incomplete.
unsigned char QlOrcRecordset::RefineVersionTabIDs(QlRect2D rect, QlArray<int>& ids)
{
    if (!m_pOrcDataset)
        return 0;
    const QlDataSource* source = m_pOrcDataset->GetDataSource();
    int32_t version = source ? source->GetDataversionID() : 0;
    // Without the flag, or with no version above 0, there is nothing to adjust: the list is
    // already right as it stands, and the call succeeds.
    if (!m_pOrcDataset->HasFlag(0x40000) || version <= 0)
        return 1;
    const QlString schema = m_pOrcDataset->GetSchema();
    QlArray<QlOCIBind> versionBind;
    versionBind.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &version, QlString()));
    QlString sql;
    // The records the version changed or deleted leave the list, every
    // entry of them (a leaf's entry names the stored place): the version's
    // rows that meet the rectangle come in below.
    {
        sql.Format("Select VnID from %s.%s where VnDataVersionID = :v", schema.Cstr(),
                   m_pOrcDataset->GetDVDTabName().Cstr());
        QlArray<int> deleted;
        if (!FetchIDList(sql, versionBind, deleted))
            return 0;
        // A set, because each ID of the list is looked up in it, and both lists can be long.
        const std::set<int> changed(deleted.GetData(), deleted.GetData() + deleted.GetSize());
        QlArray<int> kept;
        for (int i = 0; i < ids.GetSize(); ++i)
            if (!changed.count(ids[i]))
                kept.Add(ids[i]);
        ids = kept;
    }
    sql.Format("Select VnID from %s.%s  where (VnSDRIW <=:VnSDRIE AND VnSDRIN >=:VnSDRIS AND VnSDRIE >=:VnSDRIW AND "
               "VnSDRIS <=:VnSDRIN) and (VnDataVersionID=:VnVersionID)",
               schema.Cstr(), m_pOrcDataset->GetDVATabName().Cstr());
    double right = rect.right, bottom = rect.bottom, left = rect.left, top = rect.top;
    QlArray<QlOCIBind> binds;
    binds.Add(FloatBind(1, right));
    binds.Add(FloatBind(2, bottom));
    binds.Add(FloatBind(3, left));
    binds.Add(FloatBind(4, top));
    binds.Add(QlOCIBind(0, SQLT_INT, 5, 4, nullptr, &version, QlString()));
    QlArray<int> added;
    if (!FetchIDList(sql, binds, added))
        return 0;
    ids.Append(added);
    return 1;
}

}  // namespace Qel
