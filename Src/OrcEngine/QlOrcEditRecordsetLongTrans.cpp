// QlOrcEditRecordset: the writes of datasets with long transactions (option
// 0x20) and data versions (option 0x40000): the long-transaction delete,
// the working copy an update of a stored record writes into, and the
// delete in the current data version. The record states are those of
// QlOrcRecordsetLongTrans.cpp; every row written names its holder, so that
// a row another user took meanwhile is refused, never written.
#include "OrcEngine/QlOrcEditRecordset.h"

#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcStep.h"


namespace Qel {

using namespace Oci;

namespace {

const int kMsgEmptyRecordset = 29492;
const int kMsgOffRecords = 29493;
const int kMsgNobodyLogged = 39890;
const int kMsgNotTheUsers = 39891;

const int kAdded = 1;
const int kDeleted = 4;
// The state of a record deleted in a data version.
const int kVersionDeleted = 3;

QlOrcDataSource* SourceOf(QlOrcDatasetVector* d) { return static_cast<QlOrcDataSource*>(d->GetDataSource()); }

}  // namespace

// ---- Long transactions ------------------------------------------------------------------------

unsigned char QlOrcEditRecordset::DeleteWithLT()
{
    if (m_nEditMode != EditNone && Update() == -1)
        return 0;
    if (!CanUpdate())
        return 0;
    if (IsEmpty()) {
        QL_LOG(LogError, kMsgEmptyRecordset);
        return 0;
    }
    if (IsBOF() || IsEOF()) {
        QL_LOG(LogError, kMsgOffRecords);
        return 0;
    }
    QlOrcDataSource* source = SourceOf(m_pOrcDataset);
    const int32_t user = source ? source->GetLoggedUserID() : 0;
    const bool automatic = source && source->IsAutoCheckOut();
    if (user < 1) {
        QL_LOG(LogError, kMsgNobodyLogged);
        return 0;
    }
    // The row through which the user sees the record; none when it went
    // meanwhile.
    const int32_t realID = GetRealID();
    if (realID == 0)
        return 0;
    const QlString schema = m_pOrcDataset->GetSchema(), table = m_pOrcDataset->GetTableName();
    const char* s = schema.Cstr();
    const char* t = table.Cstr();
    QlString sql;
    int32_t holder = 0;
    {
        QlOrcStep read(m_pConnection, true);
        try {
            bool found = false;
            sql.Format("Select VnCheckedUserID from %s.%s where VnID = :VnID", s, t);
            holder = read.Value(sql, {realID}, &found);
            if (!found)
                return 0;
        } catch (QlException&) {
            CheckError();
            read.Fail();
            return 0;
        }
    }
    if ((realID < 0 && holder != user) || (holder > 0 && holder != user) || (holder == 0 && !automatic))
        return 0;
    // A record taken by the delete is counted in the user's register row.
    if (holder == 0 && !m_pOrcDataset->RegisterUser(user, true))
        return 0;
    QlOrcStep step(m_pConnection, m_pOrcDataset);
    auto body = [&] {
        if (realID < 0) {
            sql.Format("Select VnEditState from %s.%s where VnID = :VnID", s, t);
            const int state = step.Value(sql, {realID});
            sql.Format("DELETE FROM %s.%s WHERE VNID=:VnID AND VnCheckedUserID=:CKUID", s, t);
            QlOrcStep::Expect(step.Exec(sql, {realID, user}));
            // The shared row of a modified record stays, deleted by the user;
            // an added record has none.
            if (state != kAdded) {
                sql.Format("UPDATE %s.%s SET VnEditState=%d where VnID=:VnID AND VnCheckedUserID=:CKUID", s, t,
                           kDeleted);
                QlOrcStep::Expect(step.Exec(sql, {-realID, user}));
            }
        } else {
            if (automatic)
                sql.Format("Update %s.%s set VnCheckedUserID = :VnCheckedUserID,VnEditState = %d where VnID = :VnID "
                           "AND VnCheckedUserID IN (0, :CKUID)",
                           s, t, kDeleted);
            else
                sql.Format("Update %s.%s set VnCheckedUserID = :VnCheckedUserID,VnEditState = %d where VnID = :VnID "
                           "AND VnCheckedUserID = :CKUID",
                           s, t, kDeleted);
            QlOrcStep::Expect(step.Exec(sql, {user, realID, user}));
        }
        sql.Format("UPDATE %s.VnRegister SET VnRecordCount = VnRecordCount-1,VnDtVersion = VnDtVersion+1,"
                   "VnLastUpdateTime=SYSDATE WHERE VnDatasetID=:VnDatasetID AND VnLTUserID = :VnLTUserID",
                   s);
        step.Exec(sql, {m_pOrcDataset->GetID(), user});
    };
    if (!step.Run(body, [this] { CheckError(); }))
        return 0;
    m_pOrcDataset->SetMyOption(0x2);
    // The fetch buffers and their defines stay; the next read fetches anew.
    m_bRebindDefines = true;
    AfterRemoval(true);
    return 1;
}

int QlOrcEditRecordset::PrepareForUpdateWithLT(int user)
{
    if (!m_bOpen || !m_pConnection || m_nCurrentID <= 0)
        return -1;
    QlOrcDataSource* source = SourceOf(m_pOrcDataset);
    const bool automatic = source && source->IsAutoCheckOut();
    const QlString schema = m_pOrcDataset->GetSchema(), table = m_pOrcDataset->GetTableName();
    const char* s = schema.Cstr();
    const char* t = table.Cstr();
    const int32_t id = m_nCurrentID;
    // Part of the calling write: nothing committed or rolled back here.
    QlOrcStep step(m_pConnection, true);
    auto body = [&] {
        QlString sql;
        sql.Format("UPdate %s.%s Set VnCheckedUserID=:CUID, VnEditState=2  where VnID=:VnID AND VnEditState=0 AND "
                   "VnCheckedUserID IN (%s:CKUID)",
                   s, t, automatic ? "0, " : "");
        QlOrcStep::Expect(step.Exec(sql, {user, id, user}));
        const QlString columns = CopyColumns({});
        const QlString comma = columns.IsEmpty() ? QlString() : QlString(",");
        sql.Format("Insert into %s.%s (VnID%s%s) select :newVnID%s%s from %s.%s where VnID = :VnID ", s, t,
                   comma.Cstr(), columns.Cstr(), comma.Cstr(), columns.Cstr(), s, t);
        QlOrcStep::Expect(step.Exec(sql, {-id, id}));
    };
    if (!step.Run(body, [this] { CheckError(); }))
        return -1;
    if (m_pOrcDataset->HasGeometry() && !m_pOrcDataset->IsPointDT() && !CopyGeometry(id, -id)) {
        CheckError();
        return -1;
    }
    return id;
}

bool QlOrcEditRecordset::PrepareLongTransWrite()
{
    QlOrcDataSource* source = SourceOf(m_pOrcDataset);
    const int user = source ? source->GetLoggedUserID() : 0;
    int checked = 0;
    if (!ReadOwnColumn("VnCheckedUserID", checked))
        return false;
    if (user < 1) {
        // Nobody logged in: only a record nobody holds.
        if (checked == 0)
            return true;
        QL_LOG(LogError, kMsgNotTheUsers);
        return false;
    }
    const int real = GetRealID();
    if (real < 0 && checked == user)
        return true;  // the working copy exists
    if (real <= 0 || !(checked == user || (checked == 0 && source->IsAutoCheckOut()))) {
        QL_LOG(LogError, kMsgNotTheUsers);
        return false;
    }
    // A record taken by the write is counted in the user's register row.
    if ((checked == 0 && !m_pOrcDataset->RegisterUser(user, true)) || PrepareForUpdateWithLT(user) == -1) {
        QL_LOG(LogError, kMsgNotTheUsers);
        return false;
    }
    // The recordset shows the working copy from now on.
    m_aryIDs[m_nCurrentPos] = -real;
    m_nCurrentID = -real;
    m_nFetchedPos = -1;
    return true;
}

// ---- Data versions ---------------------------------------------------------------------------

unsigned char QlOrcEditRecordset::DeleteWithDV()
{
    if (!CanUpdate())
        return 0;
    const int32_t id = GetID();
    QlOrcDataSource* source = SourceOf(m_pOrcDataset);
    const int32_t version = source ? source->GetDataversionID() : 0;
    if (id <= 0 || version <= 0)
        return 0;
    const QlString schema = m_pOrcDataset->GetSchema();
    const QlString states = m_pOrcDataset->GetDVDTabName(), records = m_pOrcDataset->GetDVATabName(),
                   grid = m_pOrcDataset->GetDVAIndexTabName();
    const char* s = schema.Cstr();
    QlOrcStep step(m_pConnection, m_pOrcDataset);
    auto body = [&] {
        QlString sql;
        sql.Format("select count(*) from %s.%s where VnID = :VnID and VnDataversionID = :Version", s, states.Cstr());
        const int changed = step.Value(sql, {id, version});
        QlString dropRecord, dropGrid;
        dropRecord.Format("delete from %s.%s where VnID = :VnID and VnDataVersionID = :Version", s, records.Cstr());
        dropGrid.Format("delete from %s.%s where VnOID = :VnID and VnDataVersionID = :Version", s, grid.Cstr());
        if (changed > 0) {
            // Changed in this version: its copy goes, its state says deleted.
            step.Exec(dropRecord, {id, version});
            step.Exec(dropGrid, {id, version});
            sql.Format("Update %s.%s set VnEditState = %d where VnID = :VnID and VnDataversionID = :Version", s,
                       states.Cstr(), kVersionDeleted);
            QlOrcStep::Expect(step.Exec(sql, {id, version}));
        } else {
            sql.Format("select count(*) from %s.%s where VnID = :VnID and VnDataversionID = :Version", s,
                       records.Cstr());
            if (step.Value(sql, {id, version}) > 0) {
                // Added in this version: nothing of it remains.
                QlOrcStep::Expect(step.Exec(dropRecord, {id, version}));
                step.Exec(dropGrid, {id, version});
            } else {
                // A record of the base data: deleted in this version.
                sql.Format("Insert into %s.%s(VnID,VnDataversionID,VnEditState) values(:VnID,:Version,%d)", s,
                           states.Cstr(), kVersionDeleted);
                step.Exec(sql, {id, version});
            }
        }
        sql.Format("Update %s.VnExtInfo set VnRecordCount = VnRecordCount-1 where VnDatasetID = :DTID and VnActionID "
                   "= :Version",
                   s);
        step.Exec(sql, {m_pOrcDataset->GetID(), version});
    };
    if (!step.Run(body, [this] { CheckError(); }))
        return 0;
    AfterRemoval(true);
    return 1;
}

}  // namespace Qel
