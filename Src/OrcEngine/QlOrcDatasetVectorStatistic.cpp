// QlOrcDatasetVector: the operations over many records at once through SQL:
// the stored bounds recomputed from the table, one aggregate of a field, the
// distinct values of a field, and records deleted by identifier (through an
// edit recordset, so that the register and the spatial index follow as for
// one record).
#include "OrcEngine/QlOrcDatasetVector.h"

#include "Base/QlLogFile.h"
#include "Base/QlVariant.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlRecordset.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgNoGeometry = 24179;
const int kMsgNotOpened = 29577;
const int kMsgDeleteFailed = 39884;

// The aggregate functions of the statistic modes 1 to 6.
const char* const kAggregates[] = {"Max", "MIN", "AVG", "SUM", "STDDEV", "VARIANCE"};

// The value comes by reference because the bind gets its address: a by-value parameter would be
// gone on return. The caller's variable has to live until the statement has run.
QlOCIBind IntBind(int position, int32_t& value, const char* name)
{
    return QlOCIBind(0, SQLT_INT, position, 4, nullptr, &value, name);
}

}  // namespace

// ---- ComputeBounds -----------------------------------------------------------------------

unsigned char QlOrcDatasetVector::ComputeBounds()
{
    if (!HasGeometry()) {
        QL_LOG(LogError, kMsgNoGeometry);
        return 0;
    }
    // With no objects this is a success that leaves the stored bounds as they are.
    if (GetObjectCount() == 0)
        return 1;
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    const QlString schema = GetSchema();
    const int version = m_pDataSource->GetDataversionID();
    // A versioned dataset with version 7 gets its bounds written to the VnExtInfo row with
    // VnActionID = 7; otherwise they go to VnRegister. The version is put in as text, so it takes
    // no bind position.
    const bool versioned = HasFlag(0x40000) && version > 0;
    QlString extra;
    if (versioned)
        extra.Format(" and VnActionID = %d", version);
    // Points (3D points too) by their coordinates, the others by their
    // stored bounds.
    const bool point = IsPointDT() != 0;
    const char* columns = point ? "VnX,VnY,VnX,VnY" : "VnSdriW,VnSdriN,VnSdriE,VnSdriS";
    QlString rows;
    // Points select two columns, not four: naming VnX twice inside the subquery would make
    // Min(VnX) ambiguous outside it.
    rows.Format("Select %s FROM %s.%s", point ? "VnX,VnY" : columns, schema.Cstr(), m_strTableName.Cstr());
    QlString filter;
    const int32_t user = GetLoggedUserID();
    bool byUser = false;
    if (HasFlag(0x20)) {
        if (user > 0) {
            // For user 5, a row with a positive VnID checked by 5 counts while its VnEditState is
            // 0, and drops out once the state is not 0; rows with a negative VnID count if 5
            // checked them. The outer parentheses hold the OR together, so that a condition
            // appended with AND applies to both halves.
            filter.Format(" ((VnID>0 AND ((VnCheckedUserID = %ld AND VnEditState = 0) OR (VnCheckedUserID <> %ld)))   "
                          "OR (VnID<0 AND VncheckedUserID = %d)) ",
                          static_cast<long>(user), static_cast<long>(user), user);
            int32_t dataset = m_nID, lt = user;
            QlArray<QlOCIBind> binds;
            binds.Add(IntBind(1, dataset, "DTID"));
            binds.Add(IntBind(2, lt, "LTUID"));
            QlString count;
            count.Format("Select Count(*) from %s.VnRegister where VnDatasetID=:DTID and VnLTUserID=:LTUID",
                         schema.Cstr());
            // If the register has a row for this dataset and this user, the update is narrowed to
            // that user's row.
            byUser = connection->ExecStatCount(count.Cstr(), binds, __FILE__, __LINE__) > 0;
        } else {
            filter = " VnID>0 ";
        }
        rows += " WHERE " + filter;
    }
    // The search depends on the exact text " WHERE " appended just above; a change of its case or
    // spaces there would give a statement with two WHERE clauses.
    if (HasFlag(0x8))
        rows += rows.Find(" WHERE ") >= 0 ? " AND VnSequenceState=0" : " WHERE VnSequenceState=0";
    // The aggregates over the rows as the current version shows them (one
    // row, whatever the rewrite unites).
    QlString query;
    // The order is left, top, right, bottom, with top the larger y. The array v, the update's
    // binds and the rectangle at the end all rely on it.
    if (point)
        query.Format("Select Min(VnX),MAX(VnY),MAX(VnX),MIN(VnY) FROM (%s) VnBoundsRows",
                     (versioned ? ReplaceTNameByVName(rows) : rows).Cstr());
    else
        query.Format("Select Min(VNSDRIW),MAX(VNSDRIN),MAX(VNSDRIE),MIN(VNSDRIS) FROM (%s) VnBoundsRows",
                     (versioned ? ReplaceTNameByVName(rows) : rows).Cstr());
    QlString update;
    update.Format("Update %s.%s Set VnLeft = :VnLeft,VnTop = :VnTop,VnRight = :VnRight,VnBottom = :VnBottom WHERE "
                  "VnDatasetID=:VnDatasetID %s",
                  schema.Cstr(), versioned ? "VnExtInfo" : "VnRegister", extra.Cstr());
    // Appended last, so that the user becomes bind 6, after the four bounds and the dataset
    // identifier.
    if (byUser)
        update += " AND VnLTUserID=:LTUID";

    double v[4] = {0, 0, 0, 0};
    // Starting at -1 (null) means that a value never filled in is treated like a null aggregate,
    // not as a bound of 0.
    short indicators[4] = {-1, -1, -1, -1};
    // Remembered up front: on failure only work outside a caller's transaction is rolled back
    // here, and an open one is left for its owner to end.
    const bool inTrans = InTrans() != 0;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(query);
        // The outputs must be defined before Execute, which fills them itself: no separate fetch
        // follows.
        for (int i = 0; i < 4; ++i)
            cursor.DefineByPos(i + 1, &v[i], 8, &indicators[i], SQLT_FLT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
        // Every record filtered out: nothing to bound, the bounds stay.
        for (short indicator : indicators)
            if (indicator < 0)
                return 1;
        // Widens the box on all four sides. With a tolerance of 0.001 the margin is 0.01, so a
        // single point at (5, 5) gives 4.99 to 5.01 both ways instead of a box without area.
        const double snap = 10 * m_info.m_dToleranceNodeSnap;
        v[0] -= snap;
        v[1] += snap;
        v[2] += snap;
        v[3] -= snap;
        int32_t dataset = m_nID, lt = user;
        // Indicators of 0 mark the bound values as not null; -1 here would store nulls.
        short present[6] = {0, 0, 0, 0, 0, 0};
        CommitUnlessInTrans();
        cursor.Open();
        cursor.Prepare(update);
        for (int i = 0; i < 4; ++i)
            cursor.BindByPos(i + 1, &v[i], 8, &present[i], SQLT_FLT);
        cursor.BindByPos(5, &dataset, 4, &present[4], SQLT_INT);
        if (byUser)
            cursor.BindByPos(6, &lt, 4, &present[5], SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
        CommitUnlessInTrans();
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        if (!inTrans)
            connection->TransRollBack();
        return 0;
    }
    // The bounds in memory change after the update has succeeded, so a failure leaves them as they
    // were.
    m_info.m_bounds = QlRect2D(v[0], v[1], v[2], v[3]);
    // The first sub-dataset recomputes its own bounds; its result does not alter the one returned
    // here.
    if (m_subDatasets.GetSize() > 0 && m_subDatasets[0])
        m_subDatasets[0]->ComputeBounds();
    return 1;
}

// ---- Statistic, CalculateUniqueValues --------------------------------------------------------

QlVariant QlOrcDatasetVector::Statistic(const QlString& field, QlStatisticMode mode)
{
    // Mode 3 picks kAggregates[2], AVG. A mode outside 1 to 6 gives 0.0 before the connection or
    // the field is looked at.
    const int m = static_cast<int>(mode);
    if (m < 1 || m > 6)
        return QlVariant(0.0);
    QlOCIConnection* connection = GetConnection();
    QlString column;
    // An empty variant stands for failure, here and after an SQL error, as distinct from the 0.0
    // of a table without values.
    if (!connection || !FieldColumn(field, column))
        return QlVariant();
    QlString sql;
    // The aggregate runs over the whole table, with none of the user, sequence or version
    // conditions of ComputeBounds, and is read as a double whatever the field's type.
    sql.Format("Select %s(%s) From %s.%s", kAggregates[m - 1], column.Cstr(), GetSchema().Cstr(),
               m_strTableName.Cstr());
    double value = 0;
    short indicator = -1;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.DefineByPos(1, &value, 8, &indicator, SQLT_FLT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        return QlVariant();
    }
    // No record, or only null values.
    return QlVariant(indicator < 0 ? 0.0 : value);
}

// Returns 1 on success, 0 on failure, -1 for too many values, -2 for no rows and -3 for a field
// type it can't read. The groups are counted first to size one fetch buffer; the caller's array is
// cleared and filled on success alone.
int QlOrcDatasetVector::CalculateUniqueValues(const QlString& field, QlArray<QlVariant>& values)
{
    QlOCIConnection* connection = GetConnection();
    QlString column;
    QlFieldInfo info;
    if (!connection || !FieldColumn(field, column) || !GetFieldInfo(field, info))
        return 0;
    const QlString schema = GetSchema();
    QlString sql;
    // Counting groups includes the null group, which count(distinct) would omit: 1, 1, 2, null
    // gives 3, matching the rows fetched later.
    sql.Format("select count(*) from (select %s from %s.%s group by %s) VnGroups", column.Cstr(), schema.Cstr(),
               m_strTableName.Cstr(), column.Cstr());
    bool failed = false;
    const unsigned int counted = connection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__, &failed);
    if (failed) {
        CheckError();
        return 0;
    }
    // Tested before the buffer is sized, so the limit also bounds the memory taken.
    if (counted > static_cast<unsigned int>(MaxUniqueValues))
        return -1;
    if (counted < 1)
        return -2;
    const int count = static_cast<int>(counted);
    const int type = static_cast<int>(info.m_nType);
    unsigned short ociType = 0;
    int width = 0;
    if (type >= 1 && type <= 4) {
        ociType = SQLT_INT, width = 4;
    } else if (type == 6 || type == 7 || type == 21) {
        ociType = SQLT_FLT, width = 8;
    } else if (type == 10 || type == 127) {
        ociType = SQLT_STR;
        // A size of 20 gives 22 bytes for type 10 and 42 for type 127, leaving room for the
        // terminator. A negative size counts as 0.
        width = (type == 127 ? 2 : 1) * std::max(0, static_cast<int>(info.m_nSize)) + 2;
    } else {
        return -3;
    }
    // Grouping and ordering by the same column returns the values sorted. The count in the second
    // column is not defined as an output and is not read.
    sql.Format("Select %s,Count(*) from %s.%s group by %s order by %s", column.Cstr(), schema.Cstr(),
               m_strTableName.Cstr(), column.Cstr(), column.Cstr());
    // One block with a fixed stride: 3 values of width 22 take 66 bytes, the third starting at
    // offset 44. Both the define and the loop below use this width.
    std::vector<unsigned char> slots(static_cast<size_t>(count) * static_cast<size_t>(width), 0);
    std::vector<short> indicators(static_cast<size_t>(count), -1);
    int got = 0;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.DefineByPos(1, slots.data(), width, indicators.data(), ociType);
        cursor.Execute(0, __FILE__, __LINE__);
        bool last = false;
        // At most count rows fit the buffer. The loop goes by got, since rows may have changed
        // since the count.
        got = cursor.FetchBatch(count, 0, last);
        cursor.Close();
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        return 0;
    }
    values.RemoveAll();
    for (int i = 0; i < got; ++i) {
        unsigned char* slot = &slots[static_cast<size_t>(i) * static_cast<size_t>(width)];
        // A group of null values is an empty value.
        if (indicators[static_cast<size_t>(i)] < 0) {
            values.Add(QlVariant());
            continue;
        }
        if (ociType == SQLT_INT) {
            int32_t v = 0;
            std::memcpy(&v, slot, 4);
            values.Add(QlVariant(static_cast<int>(v)));
        } else if (ociType == SQLT_FLT) {
            double v = 0;
            std::memcpy(&v, slot, 8);
            values.Add(QlVariant(v));
        } else {
            // Forces an end inside the slot, so that building the string can't run into the next
            // value.
            slot[width - 1] = 0;
            QlString text(reinterpret_cast<const char*>(slot));
            if (type == 10)
                text.SetCharset(m_nCharset);
            values.Add(QlVariant(text));
        }
    }
    return 1;
}

// ---- DeleteRecords ----------------------------------------------------------------------

unsigned char QlOrcDatasetVector::DeleteRecords(const int* ids, int count)
{
    // The count is tested before the pointer: null with a count of 0 succeeds, null with a count
    // of 3 fails.
    if (count <= 0)
        return 1;
    if (!ids)
        return 0;
    if (!IsOpen() && !Open()) {
        QL_LOG(LogError, kMsgNotOpened);
        return 0;
    }
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    // Each record once; no record has an identifier below 1.
    std::vector<int> unique;
    unique.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (ids[i] > 0)
            unique.push_back(ids[i]);
    // Sorting puts duplicates side by side, as std::unique needs: 7, 3, 7, -2, 0 ends as 3, 7.
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    if (unique.empty())
        return 1;

    if (HasFlag(0x20) || HasFlag(0x40000)) {
        // Working copies and versions keep their own rows: the table's rows
        // go, the count by the rows deleted.
        const bool inTrans = InTrans() != 0;
        QlString sql;
        sql.Format("Delete From %s.%s Where VnID=:VNID", GetSchema().Cstr(), m_strTableName.Cstr());
        int32_t id = 0, deleted = 0;
        short present = 0;
        QlOCICursor cursor(connection);
        try {
            CommitUnlessInTrans();
            cursor.Open();
            cursor.Prepare(sql);
            // Bound once by address; the loop changes id before each execution, so the statement
            // is prepared a single time.
            cursor.BindByPos(1, &id, 4, &present, SQLT_INT);
            for (int value : unique) {
                id = value;
                cursor.Execute(1, __FILE__, __LINE__);
                // An identifier without a row adds 0 and is no error, so the total reflects rows
                // really deleted.
                deleted += static_cast<int32_t>(cursor.GetRowCount());
            }
            cursor.Close();
        } catch (QlException&) {
            CheckError();
            cursor.Close();
            if (!inTrans)
                connection->TransRollBack();
            return 0;
        }
        // Three rows deleted gather a count of -3 and a version step of 1; the bounds are not
        // touched. Inside a caller's transaction the change stays gathered for a later flush.
        AddRegisterChange(-deleted, 1, nullptr, false);
        // The register is written before the commit, so that the deletions and the new count stand
        // or fall together. A failed flush has already dropped the gathered change, so it isn't
        // applied again later.
        if (!inTrans && (!FlushRegister() || !connection->TransCommit())) {
            connection->TransRollBack();
            return 0;
        }
        SetObjectCount(std::max(0, m_info.m_nObjectCount - deleted));
        SetMyOption(0x2);
        return 1;
    }

    // The records that exist (a read recordset of the identifiers, matched
    // through a temporary table), then deleted through an edit recordset:
    // each deletion lowers the count and keeps the index as a single Delete
    // does, all of them in one transaction of the data source when none is
    // open and the data source is transacted.
    QlQueryDef q;
    q.m_nQueryType = QlQueryDef::IDs;
    q.m_nOptions = static_cast<QlQueryDef::QueryOption>(2);
    q.m_nCursorType = QlQueryDef::OpenStatic;
    q.m_strSort = "order by VnID";
    for (int value : unique)
        q.m_ids.Add(value);
    // The sorted static query keeps just the identifiers that have a record.
    QlRecordset* found = Query(q);
    if (!found) {
        QL_LOG(LogError, kMsgDeleteFailed);
        return 0;
    }
    QlArray<int> existing;
    for (found->MoveFirst(); !found->IsEOF() && !found->IsBOF(); found->MoveNext())
        existing.Add(found->GetID());
    // The identifiers are copied by now; the recordset belongs to the dataset's list and must not
    // be used after this.
    ReleaseRecordset(found);
    if (existing.GetSize() == 0)
        return 1;
    QlDataSource* source = m_pDataSource;
    // True only if the transaction was begun here; one that was already open is neither committed
    // nor rolled back below.
    const bool own = !source->IsTransStarted() && CanTransact() && source->BeginTrans();
    q.m_nOptions = static_cast<QlQueryDef::QueryOption>(HasGeometry() ? 3 : 2);
    q.m_nCursorType = QlQueryDef::OpenDynamic;
    // The sort has to go: Query turns any definition with ORDER BY into a static cursor, which
    // would replace the edit recordset needed for deleting.
    q.m_strSort.Empty();
    q.m_ids = existing;
    QlRecordset* recordset = Query(q);
    const bool done = recordset && recordset->DeleteAll();
    if (recordset)
        ReleaseRecordset(recordset);
    if (own) {
        if (done)
            source->Commit();
        else
            source->Rollback();
        // A transaction still open after Commit is taken as a failed commit: it is rolled back and
        // the deletion reported as failed.
        if (done && source->IsTransStarted()) {
            source->Rollback();
            QL_LOG(LogError, kMsgDeleteFailed);
            return 0;
        }
    }
    if (!done) {
        QL_LOG(LogError, kMsgDeleteFailed);
        return 0;
    }
    return 1;
}

}  // namespace Qel
