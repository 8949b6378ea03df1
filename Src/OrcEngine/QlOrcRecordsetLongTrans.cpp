// QlOrcRecordset: long transactions and locks on the recordset's records.
//
// Record states under option 0x20 (U a long-transaction user):
//   free            shared row (VnID > 0), VnCheckedUserID 0, VnEditState 0
//   checked out     shared row, VnCheckedUserID U, VnEditState 0
//   modified        shared row and a working copy (VnID the negated ID),
//                   both VnCheckedUserID U and VnEditState 2
//   deleted         shared row, VnCheckedUserID U, VnEditState 4
//   added           one row of a negative VnID, VnCheckedUserID U, state 1
// U's register row (VnLTUserID U) counts the records U sees. The users are
// separated by the database: every statement that writes a row names its
// holder, so a row another user took meanwhile is never written.
#include "OrcEngine/QlOrcRecordset.h"

#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcStep.h"

#include <algorithm>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

const int kLongTransactions = 0x20;
const int kLocks = 0x40;
// Edit states.
const int kAdded = 1;
const int kModified = 2;
const int kDeleted = 4;
// Private state bits of the dataset: checked out as a whole, user registered.
const int kCheckedOutHere = 0x4;
const int kUserRowKnown = 0x8;

QlOrcDataSource* SourceOf(QlOrcDatasetVector* d) { return static_cast<QlOrcDataSource*>(d->GetDataSource()); }

}  // namespace

// ---- Gate and scope ---------------------------------------------------------------------------

int QlOrcRecordset::LongTransUser()
{
    if (!m_bOpen || !m_pOrcDataset || !m_pConnection || !m_pOrcDataset->HasFlag(kLongTransactions))
        return 0;
    const int type = m_pOrcDataset->GetType();
    if (type == QlDataset::TIN2 || type == QlDataset::Network || type == QlDataset::LineM)
        return 0;
    const int user = m_pOrcDataset->GetLoggedUserID();
    if (user < 1 || m_pOrcDataset->GetCheckedUserID() > 0)
        return 0;
    return user;
}

QlString QlOrcRecordset::ScopeCondition(ScopeRows rows) const
{
    const QlString schema = m_pOrcDataset->GetSchema();
    const char* s = schema.Cstr();
    const int t = m_nTempTableID;
    QlString condition;
    if (rows == ScopeBoth)
        condition.Format(" AND ( VNID in(Select VNID from %s.VnID_tmp%d) or -VNID in(Select VNID from %s.VnID_tmp%d) ) ",
                         s, t, s, t);
    else if (rows == ScopeCopies)
        condition.Format(" AND ( -VNID in(Select VNID from %s.VnID_tmp%d)) ", s, t);
    else
        condition.Format(" AND ( VNID in(Select VNID from %s.VnID_tmp%d)) ", s, t);
    return condition;
}

bool QlOrcRecordset::TakeScope(bool& empty)
{
    empty = false;
    // The edit recordset's records, its new ones among them.
    QlArray<int> ids;
    HeldIDs(ids);
    if (m_queryDef.m_nQueryType == QlQueryDef::IDs) {
        ids.Append(m_queryDef.m_ids);
    } else {
        // The records of the recordset's own statement, the rows its caller
        // does not see included (his deleted records, the shared rows of his
        // working copies): the visibility condition widened to every shared
        // row and the caller's own copies.
        const QlString kept = m_strFilter, lt = BuildLTFilter();
        if (!lt.IsEmpty()) {
            const QlString t = m_pOrcDataset->GetTableName();
            QlString widened;
            widened.Format(" ((%s.VnID>0) OR (%s.VnID<0 AND %s.VnCheckedUserID = %d)) ", t.Cstr(), t.Cstr(), t.Cstr(),
                           m_pOrcDataset->GetLoggedUserID());
            m_strFilter.Replace(lt.Cstr(), widened.Cstr());
        }
        QlString clause;
        bool bound = false;
        QlArray<QlOCIBind> none;
        QlArray<int> found;
        const bool listed = RecordsClause(clause, bound) &&
                            FetchIDList("Select " + m_pOrcDataset->GetTableName() + ".VnID" + clause,
                                        bound ? m_aryBinds : none, found);
        m_strFilter = kept;
        if (!listed)
            return false;
        ids.Append(found);
    }
    // A record stands for both of its rows: its absolute ID, once.
    std::vector<int> absolute;
    absolute.reserve(static_cast<size_t>(ids.GetSize()));
    for (int i = 0; i < ids.GetSize(); ++i)
        if (ids[i] != 0)
            absolute.push_back(ids[i] < 0 ? -ids[i] : ids[i]);
    std::sort(absolute.begin(), absolute.end());
    absolute.erase(std::unique(absolute.begin(), absolute.end()), absolute.end());
    if (absolute.empty()) {
        empty = true;
        return true;
    }
    m_nHeldTempTableID = m_nTempTableID;
    m_nTempTableID = -1;
    if (!AddIDsToTempTable(absolute.data(), static_cast<int>(absolute.size()))) {
        ReleaseScope();
        return false;
    }
    return true;
}

void QlOrcRecordset::ReleaseScope()
{
    ReleaseTempTable();
    m_nTempTableID = m_nHeldTempTableID;
    m_nHeldTempTableID = -1;
}

bool QlOrcRecordset::WriteScope(const std::function<void(QlOrcStep&)>& body)
{
    bool empty = false;
    if (!TakeScope(empty))
        return false;
    if (empty)
        return true;
    bool done = false;
    {
        QlOrcStep step(m_pConnection, m_pOrcDataset);
        done = step.Run([&] { body(step); }, [this] { CheckError(); });
    }
    // Given back once the step is over: the release commits on its own.
    ReleaseScope();
    return done;
}

// ---- Check-out, check-in, undo of the scope ---------------------------------------------------

unsigned char QlOrcRecordset::CheckOut()
{
    const int user = LongTransUser();
    if (!user)
        return 0;
    const QlString schema = m_pOrcDataset->GetSchema(), table = m_pOrcDataset->GetTableName();
    return WriteScope([&](QlOrcStep& step) {
        QlString sql;
        sql.Format("UPDATE %s.%s SET VnCheckedUserID = :CKUID WHERE VnCheckedUserID=0", schema.Cstr(), table.Cstr());
        step.Exec(sql + ScopeCondition(ScopeBoth), {user});
        // Records held without the user's register row would be counted by
        // nobody: both or neither (the row's failure rolls the step back).
        if (!m_pOrcDataset->RegisterUser(user, true))
            throw QlOrcStep::Refused();
    }) ? 1 : 0;
}

namespace {

// The scope's net of the user's added records less his deleted ones.
int NetAdded(QlOrcStep& step, const QlString& schema, const QlString& table, const QlString& copies,
             const QlString& both, int user)
{
    QlString sql;
    sql.Format("SELECT COUNT(*) FROM %s.%s WHERE VnCheckedUserID = :CKUID AND VnEditState = %d", schema.Cstr(),
               table.Cstr(), kAdded);
    const int added = step.Value(sql + copies, {user});
    sql.Format("SELECT COUNT(*) FROM %s.%s WHERE VnCheckedUserID = :CKUID AND VnEditState = %d", schema.Cstr(),
               table.Cstr(), kDeleted);
    const int deleted = step.Value(sql + both, {user});
    return added - deleted;
}

// Releases (or, keeping, resets the states of) the user's rows of the
// scope; released, a user left without a row loses his register row (true).
bool Release(QlOrcStep& step, QlOrcDatasetVector* d, const QlString& both, int user, bool keep)
{
    const QlString schema = d->GetSchema(), table = d->GetTableName();
    QlString sql;
    if (keep) {
        sql.Format("UPDATE %s.%s SET VnEditState=0 WHERE VnCheckedUserID=:CKUID", schema.Cstr(), table.Cstr());
        step.Exec(sql + both, {user});
        return false;
    }
    sql.Format("UPDATE %s.%s SET VnCheckedUserID=0, VnEditState=0 WHERE VnCheckedUserID=:CKUID", schema.Cstr(),
               table.Cstr());
    step.Exec(sql + both, {user});
    sql.Format("Select Count(*) from %s.%s where VnCheckedUserID=:CKUID", schema.Cstr(), table.Cstr());
    if (step.Value(sql, {user}) == 0) {
        sql.Format("DELETE FROM %s.VnRegister WHERE VnDatasetID=:DTID and VnLTUserID = :LTID", schema.Cstr());
        step.Exec(sql, {d->GetID(), user});
        return true;
    }
    return false;
}

}  // namespace

unsigned char QlOrcRecordset::EndCheckOut(bool publish, bool keep)
{
    const int user = LongTransUser();
    if (!user)
        return 0;
    const QlString schema = m_pOrcDataset->GetSchema(), table = m_pOrcDataset->GetTableName();
    const char* s = schema.Cstr();
    const char* t = table.Cstr();
    const int datasetID = m_pOrcDataset->GetID();
    int32_t own = 0;
    int net = 0;
    bool dropped = false;
    const bool done = WriteScope([&](QlOrcStep& step) {
        const QlString both = ScopeCondition(ScopeBoth), copies = ScopeCondition(ScopeCopies);
        net = NetAdded(step, schema, table, copies, both, user);
        QlString sql;
        if (publish) {
            sql.Format("SELECT VnRecordCount FROM %s.VnRegister where VnDatasetID=:DTID and VnLTUserID=:LUID", s);
            own = step.Value(sql, {datasetID, user});
            // The shared rows of the modified records and the deleted records go.
            sql.Format("DELETE FROM %s.%s  WHERE VnCheckedUserID=:CKUID AND VnID>0 AND ((VnEditState = %d AND VnID "
                       "IN(SELECT -b.VnID FROM %s.%s b WHERE b.VnID<0 AND b.VnCheckedUserID=:CKUID2 AND b.VnEditState "
                       "= %d )) OR VnEditState=%d)",
                       s, t, kModified, s, t, kModified, kDeleted);
            step.Exec(sql + both, {user, user});
            // Working copies and added records become shared rows.
            sql.Format("UPDATE %s.%s SET VnId=-VnId WHERE VnId<0 AND VnCheckedUserID=:CKUID", s, t);
            step.Exec(sql + copies, {user});
            if (net != 0) {
                sql.Format("Update %s.VnRegister set VnRecordCount=VnRecordCount+:recCount,VnLastUpdateTime=SYSDATE "
                           "where VnDatasetID=:DTID and VnLTUserID<>:LTUID",
                           s);
                step.Exec(sql, {net, datasetID, user});
            }
        } else {
            if (net != 0) {
                sql.Format("Update %s.VnRegister set VnRecordCount=VnRecordCount-:recCount,VnLastUpdateTime=SYSDATE "
                           "where VnDatasetID=:DTID and VnLTUserID=:LTUID",
                           s);
                step.Exec(sql, {net, datasetID, user});
            }
            // The working copies and added records go.
            sql.Format("DELETE FROM %s.%s where VnCheckedUserID=:CKUID AND VnID<0", s, t);
            step.Exec(sql + copies, {user});
        }
        dropped = Release(step, m_pOrcDataset, both, user, keep);
    });
    if (!done)
        return 0;
    QlDatasetVectorInfo& info = *m_pOrcDataset->GetInfo();
    m_pOrcDataset->SetObjectCount(publish ? own : std::max(0, info.m_nObjectCount - net));
    if (dropped)
        m_pOrcDataset->UnsetMyOption(kCheckedOutHere | kUserRowKnown);
    return 1;
}

unsigned char QlOrcRecordset::CheckIn(unsigned char keep) { return EndCheckOut(true, keep != 0); }

unsigned char QlOrcRecordset::UndoCheckOut(unsigned char keep) { return EndCheckOut(false, keep != 0); }

// ---- The current record ----------------------------------------------------------------------

unsigned char QlOrcRecordset::CheckOutCurrent()
{
    const int user = LongTransUser();
    if (!user || !OnRecord())
        return 0;
    // The shared row, taken only when nobody holds it.
    const int32_t id = GetID();
    if (id <= 0)
        return 0;
    const QlString schema = m_pOrcDataset->GetSchema(), table = m_pOrcDataset->GetTableName();
    QlOrcStep step(m_pConnection, m_pOrcDataset);
    return step.Run(
               [&] {
                   QlString sql;
                   sql.Format("UPDATE %s.%s SET VNCHECKEDUSERID = :CKUID WHERE VNID = :VNID AND VNCHECKEDUSERID = 0",
                              schema.Cstr(), table.Cstr());
                   QlOrcStep::Expect(step.Exec(sql, {user, id}));
                   if (!m_pOrcDataset->RegisterUser(user, true))
                       throw QlOrcStep::Refused();
               },
               [this] { CheckError(); })
               ? 1
               : 0;
}

unsigned char QlOrcRecordset::EndCurrent(bool publish, bool keep)
{
    const int user = LongTransUser();
    if (!user || !OnRecord())
        return 0;
    // The row through which the user sees the record; none when it went
    // meanwhile.
    const int32_t realID = GetRealID();
    if (realID == 0)
        return 0;
    QlOrcDatasetVector* d = m_pOrcDataset;
    const QlString schema = d->GetSchema(), table = d->GetTableName();
    const char* s = schema.Cstr();
    const char* t = table.Cstr();
    QlOrcStep step(m_pConnection, d);
    auto body = [&] {
        QlString sql;
        if (realID > 0) {
            // The shared row the user holds.
            if (keep)
                sql.Format("UPDATE %s.%s SET VnEditState = 0 WHERE VnID = :VNID AND VnCheckedUserID = :CKUID", s, t);
            else
                sql.Format("UPDATE %s.%s SET VnCheckedUserID = 0,VnEditState = 0 WHERE VnID = :VNID AND "
                           "VnCheckedUserID = :CKUID",
                           s, t);
            QlOrcStep::Expect(step.Exec(sql, {realID, user}));
            return;
        }
        // The working copy of a modified record, or an added record.
        sql.Format("SELECT VNEDITSTATE FROM %s.%s WHERE VNID = :VNID AND VNCHECKEDUSERID = :CKUID", s, t);
        bool found = false;
        const int state = step.Value(sql, {realID, user}, &found);
        if (!found)
            throw QlOrcStep::Refused();
        if (publish) {
            if (state == kModified) {
                sql.Format("DELETE FROM %s.%s WHERE VnID = :VnID AND VnCheckedUserID = :CKUID", s, t);
                QlOrcStep::Expect(step.Exec(sql, {-realID, user}));
            } else if (state == kAdded) {
                sql.Format("UPDATE %s.VNREGISTER SET VNRECORDCOUNT = VNRECORDCOUNT + 1,VnLastUpdateTime=SYSDATE "
                           "WHERE VNLTUSERID <> :LTUID AND VNDATASETID=:DTID",
                           s);
                step.Exec(sql, {user, d->GetID()});
            }
            if (keep)
                sql.Format("UPDATE %s.%s SET VnID = -VnID,VnEditState = 0 WHERE VnID = :VNID AND VnCheckedUserID = "
                           ":CKUID",
                           s, t);
            else
                sql.Format("UPDATE %s.%s SET VnID = -VnID,VnCheckedUserID = 0,VnEditState = 0 WHERE VnID = :VnID AND "
                           "VnCheckedUserID = :CKUID",
                           s, t);
            QlOrcStep::Expect(step.Exec(sql, {realID, user}));
            return;
        }
        sql.Format("DELETE FROM %s.%s WHERE VnID=:VnID AND VnCheckedUserID = :CKUID", s, t);
        QlOrcStep::Expect(step.Exec(sql, {realID, user}));
        if (state == kModified) {
            if (keep)
                sql.Format("UPDATE %s.%s SET VnEditState = 0 WHERE VnID=:VNID AND VnCheckedUserID = :CKUID", s, t);
            else
                sql.Format("UPDATE %s.%s SET VnCheckedUserID=0,VnEditState = 0 WHERE VnID=:VnID AND VnCheckedUserID = "
                           ":CKUID",
                           s, t);
            QlOrcStep::Expect(step.Exec(sql, {-realID, user}));
        } else if (state == kAdded) {
            sql.Format("UPDATE %s.vnRegister SET VNRECORDCOUNT = VNRECORDCOUNT-1,VnLastUpdateTime=SYSDATE WHERE "
                       "VnLTUserID = :VnLTUserID and VnDatasetID=:VnDatasetID",
                       s);
            step.Exec(sql, {user, d->GetID()});
        }
    };
    return step.Run(body, [this] { CheckError(); }) ? 1 : 0;
}

unsigned char QlOrcRecordset::CheckInCurrent(unsigned char keep) { return EndCurrent(true, keep != 0); }

unsigned char QlOrcRecordset::UndoCheckOutCurrent(unsigned char keep) { return EndCurrent(false, keep != 0); }

// ---- Locks ----------------------------------------------------------------------------------

int QlOrcRecordset::DatabaseUser()
{
    if (!m_bOpen || !m_pOrcDataset || !m_pConnection || !m_pOrcDataset->HasFlag(kLocks))
        return -1;
    QlOrcDataSource* source = SourceOf(m_pOrcDataset);
    return source ? source->GetOracleUserID() : -1;
}

unsigned char QlOrcRecordset::Lock()
{
    const int32_t uid = DatabaseUser();
    if (uid < 0 || m_pOrcDataset->GetLockedUserID() > -1)
        return 0;
    const QlString schema = m_pOrcDataset->GetSchema(), table = m_pOrcDataset->GetTableName();
    return WriteScope([&](QlOrcStep& step) {
        const QlString shared = ScopeCondition(ScopeShared);
        QlString sql;
        // A record another database user locks refuses the whole scope; so
        // does one locked between the count and the update.
        sql.Format("Select Count(*) from %s.%s WHERE VnLockedUserID>-1 and VnLockedUserID <>:VnLockedUserID",
                   schema.Cstr(), table.Cstr());
        if (step.Value(sql + shared, {uid}) > 0)
            throw QlOrcStep::Refused();
        sql.Format("Select Count(*) from %s.%s WHERE VnID>0", schema.Cstr(), table.Cstr());
        const int32_t records = step.Value(sql + shared, {});
        sql.Format("Update %s.%s Set VnLockedUserID = :VnLockedUserID WHERE VnLockedUserID IN (-1, :VnOwnID)",
                   schema.Cstr(), table.Cstr());
        if (static_cast<int32_t>(step.Exec(sql + shared, {uid, uid})) < records)
            throw QlOrcStep::Refused();
    }) ? 1 : 0;
}

unsigned char QlOrcRecordset::UnLock()
{
    const int32_t uid = DatabaseUser();
    if (uid < 0)
        return 0;
    const QlString schema = m_pOrcDataset->GetSchema(), table = m_pOrcDataset->GetTableName();
    return WriteScope([&](QlOrcStep& step) {
        QlString sql;
        sql.Format("Update %s.%s Set VnLockedUserID =-1 where VnLockedUserID=:VnLockedUserID", schema.Cstr(),
                   table.Cstr());
        step.Exec(sql + ScopeCondition(ScopeShared), {uid});
    }) ? 1 : 0;
}

int QlOrcRecordset::GetLockedUserID()
{
    if (!m_bOpen || !m_pOrcDataset || !m_pConnection)
        return -1;
    const int32_t id = GetID();
    if (id <= 0)
        return -1;
    QlString sql;
    sql.Format("Select VnLockedUserID from %s.%s where VnID=:VnID", m_pOrcDataset->GetSchema().Cstr(),
               m_pOrcDataset->GetTableName().Cstr());
    int32_t locked = -1, key = id;
    short none = 0, indicator = 0;
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &key, 4, &none, SQLT_INT);
        cursor.DefineByPos(1, &locked, 4, &indicator, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlCursorDataException&) {
        cursor.Close();
        return -1;  // no row
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        return -1;
    }
    return indicator < 0 ? -1 : locked;
}

unsigned char QlOrcRecordset::IsLockedByOthers()
{
    const int locked = GetLockedUserID();
    if (locked == -1)
        return 0;
    QlOrcDataSource* source = m_pOrcDataset ? SourceOf(m_pOrcDataset) : nullptr;
    return source && locked == source->GetOracleUserID() ? 0 : 1;
}

QlString QlOrcRecordset::GetRecordCheckedBy() { return QlString(); }

}  // namespace Qel
