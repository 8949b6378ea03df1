// The Oracle data source's smaller services: statements, dates, passwords,
// transactions, the action table, temporary tables and table names.
#include "Base/QlLogFile.h"
#include "Engine/QlDatasetVector.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <cstring>
#include <functional>

namespace Qel {

using namespace Oci;

namespace {

// Runs single statements for the data source and keeps its session state: the transaction flag,
// the logged user and the map of temporary tables in use. BeginTrans, Commit and Rollback share
// the transaction flag, which changes only once the server call has succeeded. Commit first writes
// the register changes held by the vector datasets, and Rollback drops them. The schema and user
// names that GetDateCreated, FindVersionID and ChangePassword put into statement text must first
// pass as plain Oracle identifiers.
const int kMsgExecuteNotOpen = 24366;
const int kMsgPasswordNotOpen = 24488;
const int kMsgPasswordNoUser = 24489;
const int kMsgBeginNotOpen = 24490;
const int kMsgBeginNotTransacted = 24491;
const int kMsgTransactionKept = 39862;

// A name of at most this many characters is kept by ReviseTableName.
const int kKeptNameLength = 23;
// With the largest number tried, 999999, a revised name has 16 + 6 = 22 characters and stays
// within the kept length.
const int kRevisedPrefixLength = 16;

}  // namespace

// Answers 0 only when the connection is not open or the statement fails; a statement that finds no
// data still answers 1.
unsigned char QlOrcDataSource::Execute(const QlString& sql)
{
    if (!m_bOpen || !m_pConnection) {
        QL_LOG(LogError, kMsgExecuteNotOpen);
        return 0;
    }
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.Execute(1, __FILE__, __LINE__);
    } catch (QlCursorGeneralException&) {
        cursor.Close();
        return 0;
    } catch (QlCursorDataException&) {
        // Ran: no row or a warning is no failure of the statement.
    }
    cursor.Close();
    return 1;
}

// The statement must give one date as its first column. A default QlTime stands for no connection,
// a failed statement and a null date alike.
QlTime QlOrcDataSource::ReadDate(const char* sql)
{
    if (!m_pConnection)
        return QlTime();
    OCIDate date{};
    short indicator = 0;
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.DefineByPos(1, &date, static_cast<int>(sizeof date), &indicator, SQLT_ODT);
        // Executed with 1 row, so the date arrives without a separate fetch; the define must come
        // before this call.
        cursor.Execute(1, __FILE__, __LINE__);
    } catch (QlException&) {
        cursor.Close();
        return QlTime();
    }
    cursor.Close();
    if (indicator < 0)
        return QlTime();
    return QlTime(date.OCIDateYYYY, date.OCIDateMM, date.OCIDateDD, date.OCIDateTime.OCITimeHH,
                  date.OCIDateTime.OCITimeMI, date.OCIDateTime.OCITimeSS);
}

QlTime QlOrcDataSource::GetDateCreated()
{
    if (!IsOracleIdentifier(GetSchema()))
        return QlTime();
    QlString sql;
    sql.Format(" SELECT CREATED FROM ALL_OBJECTS  WHERE OWNER='%s'  AND   OBJECT_TYPE='TABLE'  AND   "
               "OBJECT_NAME='VNREGISTER'",
               GetSchema().Cstr());
    return ReadDate(sql.Cstr());
}

QlTime QlOrcDataSource::GetCurServerTime() { return ReadDate(" SELECT SYSDATE from DUAL"); }

unsigned char QlOrcDataSource::ChangePassword(const QlString& password)
{
    if (!m_bOpen || !m_pConnection) {
        QL_LOG(LogError, kMsgPasswordNotOpen);
        return 0;
    }
    // The user of the current connection is the one whose password changes.
    const QlString user = m_connection.m_strUser;
    if (user.IsEmpty()) {
        QL_LOG(LogError, kMsgPasswordNoUser);
        return 0;
    }
    // DDL takes no binds: the user only as a plain name, the password only
    // as a quoted name.
    if (!IsOracleIdentifier(user) || password.IsEmpty() || password.Find("\"", 0) >= 0 ||
        static_cast<int>(std::strlen(password.Cstr())) != password.GetLength())
        return 0;
    QlString sql = "ALTER USER " + user + " IDENTIFIED BY \"" + password + "\"";
    QlOCICursor cursor(m_pConnection);
    unsigned char ok = 1;
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.Execute(1, __FILE__, __LINE__);
    } catch (QlException&) {
        ok = 0;
    }
    cursor.Close();
    // the clear text is not kept beyond the record's Password
    sql = QlString();
    if (!ok)
        return 0;
    if (!m_bTransStarted)
        m_pConnection->TransCommit();
    // Replaced only after the server took the new password, so a refused change leaves the old one
    // in the record.
    m_connection.m_strPassword = password;
    return 1;
}

// Gives the identifier of the version with that name, compared without case, or 0 if there is none
// or the query fails.
int QlOrcDataSource::FindVersionID(const QlString& name)
{
    if (!m_pConnection || !IsOracleIdentifier(GetSchema()))
        return 0;
    QlString sql;
    sql.Format("select VnVersionID from %s.VnVersions where upper(VnVersionName) = upper(:VnVersionName)",
               GetSchema().Cstr());
    // The bind points into this copy, which must outlive the query.
    QlString value = name;
    short present = 0;
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(present, SQLT_STR, 1, value.GetLength() + 1, nullptr, const_cast<char*>(value.Cstr()),
                        "VnVersionName"));
    bool failed = false;
    const unsigned int id = m_pConnection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed);
    return failed ? 0 : static_cast<int>(id);
}

// An unknown name reaches the overload for identifiers as 0.
unsigned char QlOrcDataSource::SetCurrentVersion(QlString& name) { return SetCurrentVersion(FindVersionID(name)); }

unsigned char QlOrcDataSource::HasAbility(QlEngAbility) const { return 1; }

// Answers from the connection record and the logged user alone. On a transacted, read-only
// connection 14 is supported, while 2, 3, 11 and 15 are not; 12 depends only on a logged user.
// Codes not listed get 0.
unsigned char QlOrcDataSource::IsSupport(QlEngAction action) const
{
    const bool transacted = m_connection.m_bTransacted != 0;
    switch (action) {
    case 2:
    case 3:
        return transacted && !m_connection.m_bReadOnly;
    case 11:
        return !transacted && m_nLoggedUserID <= 0;
    case 12:
        return m_nLoggedUserID > 0;
    case 14:
        return transacted;
    case 15:
        return !transacted;
    default:
        return 0;
    }
}

// Transactions do not nest: a second call answers 0 and leaves the running one as it is.
unsigned char QlOrcDataSource::BeginTrans()
{
    if (m_bTransStarted)
        return 0;
    if (!m_bOpen || !m_pConnection) {
        QL_LOG(LogError, kMsgBeginNotOpen);
        return 0;
    }
    if (!m_connection.m_bTransacted) {
        QL_LOG(LogError, kMsgBeginNotTransacted);
        return 0;
    }
    // Ends whatever is still pending on the connection, so that a later Rollback undoes only the
    // work done after this point.
    if (!m_pConnection->TransCommit())
        return 0;
    m_bTransStarted = 1;
    return 1;
}

void QlOrcDataSource::Commit()
{
    if (!m_bTransStarted || !m_bOpen || !m_connection.m_bTransacted || !m_pConnection)
        return;
    // The register changes of the transaction's edits go with it; a change
    // that cannot be written undoes the transaction.
    bool written = true;
    // The flush stands left of the && on purpose: with the operands swapped, the first failure
    // would keep the remaining datasets from being flushed.
    ForEachVector([&written](QlOrcDatasetVector* d) { written = d->FlushRegister() && written; });
    if (!written) {
        if (m_pConnection->TransRollBack()) {
            m_bTransStarted = 0;
            ClearDeletedFlags();
        } else {
            QL_LOG(LogError, kMsgTransactionKept);
        }
        return;
    }
    // If the commit fails, the flag stays set, so the transaction still counts as running and
    // Commit or Rollback can be called again.
    if (m_pConnection->TransCommit()) {
        m_bTransStarted = 0;
        ClearDeletedFlags();
    } else {
        QL_LOG(LogError, kMsgTransactionKept);
    }
}

void QlOrcDataSource::Rollback()
{
    if (!m_bTransStarted || !m_bOpen || !m_connection.m_bTransacted || !m_pConnection)
        return;
    // The held register changes and the deleted flags are dropped only after the server has rolled
    // back; until then they still belong to the running transaction.
    if (m_pConnection->TransRollBack()) {
        m_bTransStarted = 0;
        ForEachVector([](QlOrcDatasetVector* d) { d->DropRegisterChanges(); });
        ClearDeletedFlags();
        // The topology datasets read their member and rule rows again.
        for (int i = 0; i < m_datasets.GetSize(); ++i)
            if (m_datasets[i] && m_datasets[i]->IsTopoDataset())
                m_datasets[i]->Close();
    } else {
        QL_LOG(LogError, kMsgTransactionKept);
    }
}

// Visits each listed vector dataset and then its direct sub-datasets. It does not go deeper and,
// unlike ForEachListedVector, it includes link tables and cannot be stopped by the callback.
void QlOrcDataSource::ForEachVector(const std::function<void(QlOrcDatasetVector*)>& call)
{
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        auto* vector = dynamic_cast<QlOrcDatasetVector*>(m_datasets[i]);
        if (!vector)
            continue;
        call(vector);
        for (int j = 0; j < vector->GetSubDatasets().GetSize(); ++j)
            if (auto* sub = dynamic_cast<QlOrcDatasetVector*>(vector->GetSubDatasets()[j]))
                call(sub);
    }
}

// Clears option bit 0x2 on the same datasets that ForEachVector visits. Commit and Rollback call
// it once the transaction has ended.
void QlOrcDataSource::ClearDeletedFlags()
{
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        auto* vector = dynamic_cast<QlOrcDatasetVector*>(m_datasets[i]);
        if (!vector)
            continue;
        vector->UnsetMyOption(0x2);
        for (int j = 0; j < vector->GetSubDatasets().GetSize(); ++j)
            if (auto* sub = dynamic_cast<QlOrcDatasetVector*>(vector->GetSubDatasets()[j]))
                sub->UnsetMyOption(0x2);
    }
}

// Resets only the state held here and sends nothing to the server. Login calls it first, so a
// failed login also ends the earlier one.
void QlOrcDataSource::LogOff()
{
    m_bLogged = 0;
    m_nLoggedUserID = 0;
    m_strLoggedUserName = QlString();
}

// Finds the lowest clear bit but does not set it: until SetTempTableEngrossedFlag marks the
// number, the next call gives the same one. -1 means that the map is full.
short QlOrcDataSource::GetFreeTempTableID() const
{
    for (int i = 0; i < TempTableCount; ++i)
        if (!(m_tempTables[i / 8] & (1u << (i % 8))))
            return static_cast<short>(i);
    return -1;
}

void QlOrcDataSource::SetTempTableEngrossedFlag(int id, unsigned char engrossed)
{
    if (id < 0 || id >= TempTableCount)
        return;
    // Eight tables share a byte: number 10 is bit 2 of byte 1, so the mask is 0x04. An identifier
    // outside the map was ignored above.
    const unsigned char bit = static_cast<unsigned char>(1u << (id % 8));
    if (engrossed)
        m_tempTables[id / 8] |= bit;
    else
        m_tempTables[id / 8] &= static_cast<unsigned char>(~bit);
}

// A short name is kept without asking whether such a table exists. A longer one becomes its first
// 16 characters and the first free number: "LandUseParcelsOfNorthernRegion" gives
// "LandUseParcelsOf1", or "LandUseParcelsOf2" if the first exists.
unsigned char QlOrcDataSource::ReviseTableName(QlString& name)
{
    if (name.GetLength() <= kKeptNameLength)
        return 1;
    const QlString prefix = name.Left(kRevisedPrefixLength);
    for (int i = 1; i < 1000000; ++i) {
        QlString candidate;
        candidate.Format("%s%d", prefix.Cstr(), i);
        const long n = CountTables(GetSchema(), candidate);
        // A negative count is a failed query, not a free name, so the search stops and the
        // caller's name stays unchanged.
        if (n < 0)
            return 0;
        if (n == 0) {
            name = candidate;
            return 1;
        }
    }
    return 0;
}

}  // namespace Qel
