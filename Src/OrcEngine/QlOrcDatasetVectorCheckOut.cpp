// QlOrcDatasetVector: long transactions over the whole dataset (option
// 0x20): the users' register rows, check-out, check-in and its undo.
//
// While the logged user holds the dataset, every record carries the user
// in VnCheckedUserID; an edited record has a working copy whose VnID is the
// negative of the record's with VnEditState 2, a deleted one keeps its row
// with VnEditState 4. The user's VnRegister row (VnLTUserID the user)
// holds the user's record count and, in bit 0 of VnState, the check-out.
#include "OrcEngine/QlOrcDatasetVector.h"

#include "Base/QlLogFile.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"

namespace Qel {

using namespace Oci;

namespace {

const int kLongTransactions = 0x20;
// Private state bits: checked out by this object, the user's row exists.
const int kCheckedOutHere = 0x4;
// RegisterUser clears this bit on entry and sets it again only on success; EndCheckOut clears it
// together with kCheckedOutHere when the hold is given up.
const int kUserRowKnown = 0x8;
// Bit 0x1 of the check-out flag word: checked out.
const int kCheckOutMark = 0x1;
// Edit states of the records while checked out.
const int kEdited = 2;
const int kDeleted = 4;

// A catalogue name's slot.
const int kNameSlot = 129;

}  // namespace

// Gives 0 without a data source. That is also the VnLTUserID of the main register row, so CheckOut
// and LoggedHolder refuse a user below 1.
int QlOrcDatasetVector::GetLoggedUserID()
{
    auto* source = static_cast<QlOrcDataSource*>(m_pDataSource);
    return source ? source->GetLoggedUserID() : 0;
}

// Finds the holder through the register row with an odd VnState, since MOD(VnState,2) is bit 0: a
// state of 5 counts as checked out, 4 does not. An unsuccessful read and a null user both give -1,
// so a result names a user only when it is at least 1.
int QlOrcDatasetVector::GetCheckedUserID()
{
    int32_t user = -1;
    short indicator = 0;
    if (!ReadRegisterValue("Select VnLTUserID from %s.VnRegister where VnDatasetID=:DTID and MOD(VnState,2)=1", &user,
                           4, SQLT_INT, indicator) ||
        indicator < 0)
        return -1;
    return user;
}

// Returns 1 with count set, 0 when the user has no row for this dataset, and -1 without a
// connection or after a failed statement; count is untouched in the last two cases. RegisterUser
// needs the difference: 0 makes it insert a row, -1 makes it give up.
int QlOrcDatasetVector::ReadUserRecordCount(int user, int32_t& count)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return -1;
    QlString sql;
    sql.Format("SELECT VnRecordCount FROM %s.VnRegister WHERE VnLTUserID = :VnLTUserID AND VnDatasetID=:VnDatasetID",
               GetSchema().Cstr());
    // The cursor is given the addresses of these locals, so they must stay in place until Execute
    // has read the binds and filled the define.
    int32_t ltUser = user, id = m_nID, value = 0;
    short none = 0, indicator = 0;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &ltUser, 4, &none, SQLT_INT);
        cursor.BindByPos(2, &id, 4, &none, SQLT_INT);
        cursor.DefineByPos(1, &value, 4, &indicator, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlCursorDataException&) {
        cursor.Close();
        return 0;  // no row
    } catch (QlCursorGeneralException&) {
        CheckError();
        cursor.Close();
        return -1;
    }
    count = indicator < 0 ? 0 : value;
    return 1;
}

// Makes sure the user has a register row for this dataset. An existing row is reused and, unless
// keepState is set, marked as checked out; otherwise the main row, the one with VnLTUserID 0, is
// copied under the user's number.
unsigned char QlOrcDatasetVector::RegisterUser(int user, bool keepState)
{
    UnsetMyOption(kUserRowKnown);
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    const QlString schema = GetSchema();
    int32_t count = 0, ltUser = user, id = m_nID;
    const int found = ReadUserRecordCount(user, count);
    if (found < 0)
        return 0;
    if (found > 0) {
        // A row made without the state marks the check-out now.
        if (!keepState) {
            QlString sql;
            // Adding 1 sets bit 0 only on an even state: 4 becomes 5 and the higher bits stay.
            // Without the MOD condition a row already at 5 would go to 6, which loses the mark and
            // changes another bit.
            sql.Format("Update %s.VnRegister set VnState=VnState+1 where VnLTUserID=:LTUID and VnDatasetID=:DTID "
                       "and MOD(VnState,2)=0",
                       schema.Cstr());
            QlArray<QlOCIBind> binds;
            binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &ltUser, "LTUID"));
            binds.Add(QlOCIBind(0, SQLT_INT, 2, 4, nullptr, &id, "DTID"));
            if (!connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, InTrans() ? 0 : 1))
                return 0;
        }
        m_info.m_nObjectCount = count;
        m_info.m_nLTUserID = user;
        SetMyOption(kUserRowKnown);
        return 1;
    }

    // The main row copied column by column, in the register's order.
    QlString owner = schema, columns, sql;
    // SQLT_STR text ends with a null, so the slot takes names of up to 128 bytes.
    char name[kNameSlot] = {};
    int32_t position = 0;
    short none = 0, nameNull = 0, positionNull = 0;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        // Oracle's catalogue keeps unquoted names in upper case, hence upper() and the upper-case
        // table name. The order by column_id matters because the INSERT below names no target
        // columns and fills them by position.
        cursor.Prepare("select column_name,column_id from all_tab_columns where OWNER=upper(:OWNER) and "
                       "table_name='VNREGISTER' order by column_id");
        cursor.BindByPos(1, const_cast<char*>(owner.Cstr()), owner.GetLength() + 1, &none, SQLT_STR);
        cursor.DefineByPos(1, name, kNameSlot, &nameNull, SQLT_STR);
        cursor.DefineByPos(2, &position, 4, &positionNull, SQLT_INT);
        cursor.Execute(0, __FILE__, __LINE__);
        for (;;) {
            try {
                cursor.Fetch(1);
            } catch (QlCursorDataException&) {
                break;  // no row left
            }
            QlString column = nameNull < 0 ? QlString() : QlString(name);
            // The name becomes part of the SQL text, where no bind can stand for a column, so
            // anything but an identifier stops the copy.
            if (!QlOrcDataSource::IsOracleIdentifier(column))
                throw QlCursorGeneralException(0, "a register column is no Oracle name", __FILE__, __LINE__);
            if (!columns.IsEmpty())
                columns += ",";
            // Two columns can be replaced by literals in the select list. For user 7 without
            // keepState, VNDATASETID, VNLTUSERID and VNSTATE become "VNDATASETID,7,1"; with
            // keepState the main row's state is copied as it is.
            if (column.CompareNoCase("VNLTUSERID") == 0)
                column.Format("%d", user);
            else if (column.CompareNoCase("VNSTATE") == 0 && !keepState)
                column = "1";
            columns += column;
        }
        cursor.Close();
        sql.Format("INSERT INTO %s.VnRegister (SELECT %s FROM %s.VnRegister Where VnLTUserID = 0 AND VnDatasetID = "
                   ":VnDatasetID)",
                   schema.Cstr(), columns.Cstr(), schema.Cstr());
        // Earlier work is committed first, so that the rollback in the handler below takes back no
        // more than the insert.
        CommitUnlessInTrans();
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        // Without a main row nothing was copied.
        if (cursor.GetRowCount() != 1)
            throw QlCursorGeneralException(0, "the dataset has no register row to copy", __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        if (!InTrans())
            connection->TransRollBack();
        return 0;
    }
    CommitUnlessInTrans();
    SetMyOption(kUserRowKnown);
    return 1;
}

// Marks the records first, then the user's register row, and changes the object's own state only
// when both have succeeded. A dataset that already has a holder is refused, even if the holder is
// the same user.
unsigned char QlOrcDatasetVector::CheckOut()
{
    QlOCIConnection* connection = GetConnection();
    const int type = GetType();
    const int user = GetLoggedUserID();
    if (!connection || !HasFlag(kLongTransactions) || type == TIN2 || type == Network || type == LineM || user < 1 ||
        GetCheckedUserID() >= 1)
        return 0;
    UnsetMyOption(kCheckedOutHere);
    const QlString schema = GetSchema();
    QlString sql;
    // In SQL a null is never <>0, so records with a null VnCheckedUserID count as free. The failed
    // flag tells a true count of 0 from a statement that did not run.
    sql.Format("Select Count(*) from %s.%s where VnCheckedUserID<>0", schema.Cstr(), m_strTableName.Cstr());
    bool failed = false;
    if (connection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__, &failed) != 0 || failed)
        return 0;
    const unsigned char commit = InTrans() ? 0 : 1;
    int32_t holder = user;
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &holder, "CKUID"));
    sql.Format("UPDATE %s.%s SET VnCheckedUserID=:CKUID", schema.Cstr(), m_strTableName.Cstr());
    if (!connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, commit))
        return 0;
    // Records held without the user's row would be held by nobody.
    if (!RegisterUser(user, false)) {
        // Outside a transaction the first update is already committed and a rollback cannot reach
        // it, so a second update releases the records. It may clear them all because the count
        // above found none held before.
        sql.Format("UPDATE %s.%s SET VnCheckedUserID=0", schema.Cstr(), m_strTableName.Cstr());
        connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, commit);
        return 0;
    }
    m_nCheckOutFlags |= kCheckOutMark;
    SetMyOption(kCheckedOutHere);
    // RegisterUser sets this only for a row that already existed, not for one it has just copied.
    m_info.m_nLTUserID = user;
    return 1;
}

unsigned char QlOrcDatasetVector::ReadRegisterCount(const char* format, int32_t& count)
{
    short indicator = 0;
    if (!ReadRegisterValue(format, &count, 4, SQLT_INT, indicator))
        return 0;
    if (indicator < 0)
        count = 0;
    return 1;
}

// Returns 0 as the refusal, which no valid user can equal. It asks the register and not
// kCheckedOutHere, so a check-out that the same user made through another object can be ended here
// too.
int QlOrcDatasetVector::LoggedHolder()
{
    const int user = GetLoggedUserID();
    if (!GetConnection() || !HasFlag(kLongTransactions) || user < 1 || GetCheckedUserID() != user)
        return 0;
    return user;
}

// Runs the steps in order without committing any of them singly. The first failure rolls all of
// them back, or leaves that to the caller inside a transaction. The object's state changes only
// after the last step has succeeded.
unsigned char QlOrcDatasetVector::EndCheckOut(std::vector<std::pair<QlString, std::vector<int32_t>>>& steps,
                                              bool keep, int32_t count)
{
    QlOCIConnection* connection = GetConnection();
    for (auto& step : steps) {
        QlArray<QlOCIBind> binds;
        // Values are bound by position, so they must follow the order of the placeholders in the
        // step's text: :DTID before :LTID in CheckIn, :LTUID before :DTID in UndoCheckOut. The
        // binds point into the vector, which must not be resized before ExecUpdate returns.
        for (size_t i = 0; i < step.second.size(); ++i)
            binds.Add(QlOCIBind(0, SQLT_INT, static_cast<int>(i) + 1, 4, nullptr, &step.second[i], QlString()));
        if (!connection->ExecUpdate(step.first.Cstr(), binds, __FILE__, __LINE__, 0)) {
            CheckError();
            if (!InTrans())
                connection->TransRollBack();
            return 0;
        }
    }
    CommitUnlessInTrans();
    if (!keep) {
        UnsetMyOption(kCheckedOutHere | kUserRowKnown);
        m_nCheckOutFlags &= ~kCheckOutMark;
        m_info.m_nLTUserID = -1;
    }
    m_info.m_nObjectCount = count;
    return 1;
}

unsigned char QlOrcDatasetVector::CheckIn(unsigned char keep)
{
    const int user = LoggedHolder();
    if (!user)
        return 0;
    int32_t count = 0;
    // Read before the steps run, because without keep one of them deletes this row.
    if (!ReadRegisterCount("SELECT VnRecordCount FROM %s.VnRegister where VnDatasetID=:DTID and MOD(VnState,2)=1",
                           count))
        return 0;
    const QlString schema = GetSchema();
    const char* s = schema.Cstr();
    const char* t = m_strTableName.Cstr();
    std::vector<std::pair<QlString, std::vector<int32_t>>> steps(4);
    // The records with an edited copy and the deleted ones go; the copies
    // take the identifiers of the records they replace.
    steps[0].first.Format("DELETE FROM %s.%s  WHERE (VnID IN(SELECT -b.VnID FROM %s.%s b WHERE b.VnID<0 AND "
                          "b.VnEditState = %d ) OR (VnEditState=%d))",
                          s, t, s, t, kEdited, kDeleted);
    // Must follow the deletion. For record 12 edited as -12, the step above removes row 12 and
    // this one turns -12 into 12; the other way round, two rows would carry 12 and the deletion
    // would find no negative copy.
    steps[1].first.Format("UPDATE %s.%s SET VnId=-VnId WHERE VnId<0", s, t);
    if (keep) {
        steps[2].first.Format("UPDATE %s.%s SET VnEditState=0 ", s, t);
        // A step left empty would be executed as an empty statement.
        steps.erase(steps.begin() + 3);
    } else {
        steps[2].first.Format("UPDATE %s.%s SET VnCheckedUserID=0, VnEditState=0 ", s, t);
        steps[3].first.Format("DELETE FROM %s.VnRegister WHERE VnDatasetID=:DTID and VnLTUserID = :LTID", s);
        steps[3].second = {m_nID, user};
    }
    // Runs after the user's row is gone when keep is not set. The condition names only the
    // dataset, so with keep both the main row and the user's row take the count and a raised
    // version.
    steps.push_back({QlString(), {count, m_nID}});
    steps.back().first.Format("Update %s.VnRegister set VnRecordCount=:recCount,VnDtVersion=VnDtVersion+1,"
                              "VnLastUpdateTime=SYSDATE where VnDatasetID=:DTID",
                              s);
    return EndCheckOut(steps, keep != 0, count);
}

unsigned char QlOrcDatasetVector::UndoCheckOut(unsigned char keep)
{
    const int user = LoggedHolder();
    if (!user)
        return 0;
    // Pending work is committed first, so a rollback in EndCheckOut undoes only the steps below.
    CommitUnlessInTrans();
    int32_t count = 0;
    // The main row still holds the count from before the user's edits, which is what the dataset
    // returns to.
    if (!ReadRegisterCount("SELECT VnRecordCount FROM %s.VnRegister WHERE VnLTUserID = 0 AND VnDatasetID=:DTID",
                           count))
        return 0;
    const QlString schema = GetSchema();
    const char* s = schema.Cstr();
    const char* t = m_strTableName.Cstr();
    // The working copies go; the deleted records come back.
    std::vector<std::pair<QlString, std::vector<int32_t>>> steps(3);
    // With record 12 edited as -12, only -12 is removed; row 12 stays and has its edit state reset
    // by the next step.
    steps[0].first.Format("DELETE FROM %s.%s WHERE VnID<0", s, t);
    if (keep) {
        steps[1].first.Format("UPDATE %s.%s SET VnEditState=0", s, t);
        // Only the user's row needs its count put back. Unlike CheckIn, this leaves VnDtVersion as
        // it was.
        steps[2].first.Format("UPDATE %s.VnRegister SET VnRecordCount = :RecCount,VnLastUpdateTime=SYSDATE WHERE "
                              "VnLTUserID = :LTUID AND VnDatasetID=:DTID",
                              s);
        steps[2].second = {count, user, m_nID};
    } else {
        steps[1].first.Format("UPDATE %s.%s SET VnCheckedUserID=0, VnEditState=0", s, t);
        steps[2].first.Format("DELETE FROM %s.VnRegister WHERE VnLTUserID = :LTUID AND VnDatasetID=:DTID", s);
        steps[2].second = {user, m_nID};
    }
    return EndCheckOut(steps, keep != 0, count);
}

}  // namespace Qel
