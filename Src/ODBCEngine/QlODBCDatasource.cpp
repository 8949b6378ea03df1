// The ODBC data sources' shared part.
#include "ODBCEngine/QlODBCDatasource.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCEngineProc.h"

#include <sql.h>
#include <sqlext.h>

#include <new>
#include <string>
#include <vector>

namespace Qel {

namespace {

// Runs the store-level work of an ODBC data source over one connection: information row, id
// lookups, counts, transactions and closing. Most methods return their failure value at once when
// m_pConnection is null; a cursor or ExecStatCount does the statement, and errors are logged by
// resource id instead of being passed on. QlODBCException arrives as a pointer, so each catch
// block deletes it. BeginTrans turns autocommit off, and Commit or Rollback turns it on again,
// with m_bTransStarted as their shared state. Close ties these together and must save and commit
// before it gives up the connection.
void ODBCDatasourceLog(int id, const QlODBCException* e)
{
    QlString text;
    text.LoadResString(id);
    if (e)
        text += e->GetSqlState();
    QL_LOG_TEXT(LogError, id, text);
}

}  // namespace

// Appends pieces until the driver reports the whole value delivered. A 10000-character text
// arrives as 4095, 4095 and 1810 characters. An empty value returns true with out empty, while
// NULL returns false, so a caller that must tell NULL from an error has to pass isNull.
bool QlODBCDatasource::ReadColumn(void* statement, unsigned short column, short cType, std::string& out,
                                  bool* isNull)
{
    SQLHSTMT h = static_cast<SQLHSTMT>(statement);
    out.clear();
    if (isNull)
        *isNull = false;
    char buffer[4096];
    // For character data the driver ends every piece with a zero byte, which takes one of the 4096
    // places and must not get into out. Binary pieces fill the whole buffer.
    const SQLLEN terminator = cType == SQL_C_CHAR ? 1 : 0;
    for (;;) {
        SQLLEN length = 0;
        const SQLRETURN rc = SQLGetData(h, column, cType, buffer, sizeof(buffer), &length);
        if (rc == SQL_NO_DATA)
            return true;
        if (!SQL_SUCCEEDED(rc))
            return false;
        if (length == SQL_NULL_DATA) {
            if (isNull)
                *isNull = true;
            return false;
        }
        const SQLLEN room = static_cast<SQLLEN>(sizeof(buffer)) - terminator;
        // length is what was left before this call, not what was copied, and may be SQL_NO_TOTAL.
        // Anything above room therefore means a full buffer: with 10000 left only 4095 characters
        // are taken.
        const SQLLEN got = (length == SQL_NO_TOTAL || length > room) ? room : length;
        out.append(buffer, static_cast<size_t>(got));
        // SQL_SUCCESS marks the last piece. SQL_SUCCESS_WITH_INFO means the value was cut, so the
        // loop asks for the next part.
        if (rc == SQL_SUCCESS)
            return true;
    }
}

QlODBCDatasource::QlODBCDatasource() { m_nVersion = 0; }

// The copy borrows the connection: it uses the same pointer but never deletes it. The source must
// therefore stay open for as long as the copy uses the connection.
QlODBCDatasource::QlODBCDatasource(const QlODBCDatasource& other)
    : QlDataSource(other), m_pConnection(other.m_pConnection), m_bConnected(other.m_bConnected),
      m_bOwnsConnection(false)
{
}

QlODBCDatasource& QlODBCDatasource::operator=(const QlODBCDatasource& other)
{
    if (this != &other) {
        QlDataSource::operator=(other);
        m_pConnection = other.m_pConnection;
        m_bConnected = other.m_bConnected;
        m_bOwnsConnection = false;
    }
    return *this;
}

// The qualified call makes plain that a deriving class's Close does not run here, since that part
// of the object is already destroyed. After an earlier Close this one finds no datasets and no
// connection.
QlODBCDatasource::~QlODBCDatasource() { QlODBCDatasource::Close(); }

// Disconnects and deletes an owned connection, but only forgets a borrowed one. The ownership flag
// goes back to true, so a connection assigned to m_pConnection afterwards counts as this object's
// own.
void QlODBCDatasource::DeleteConnection()
{
    if (m_pConnection && m_bOwnsConnection) {
        m_pConnection->DisConnect();
        delete m_pConnection;
    }
    m_pConnection = nullptr;
    m_bOwnsConnection = true;
    m_bConnected = false;
}

// The nothrow form gives a null pointer when memory runs out, so the caller has to test the
// result.
QlEngineProc* QlODBCDatasource::GetEngineProc() { return new (std::nothrow) QlODBCEngineProc; }

// Runs a statement without reading any result from it. A missing connection or a cursor that does
// not open returns false without a log entry here; a failing statement is logged with its SQL
// state.
unsigned char QlODBCDatasource::Execute(const QlString& statement)
{
    if (!m_pConnection)
        return false;
    QlODBCCursor cursor(m_pConnection);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
        return false;
    try {
        cursor.Prepare(statement);
        cursor.Execute();
    } catch (QlODBCException* e) {
        ODBCDatasourceLog(29535, e);
        delete e;
        cursor.Close();
        return false;
    }
    cursor.Close();
    return true;
}

// The order matters: datasets go first while the connection still exists, then the information row
// is saved so that a running transaction includes it, then the commit, then the connection.
// m_bOpen is cleared last because Commit refuses to work on a source that is not open.
void QlODBCDatasource::Close()
{
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        QlDataset* dataset = m_datasets.GetAt(i);
        if (dataset) {
            dataset->Close();
            delete dataset;
        }
    }
    m_datasets.RemoveAll();
    if (m_bModified && m_bConnected)
        SaveInfo();
    if (m_bConnected && m_connection.m_bTransacted && m_bTransStarted)
        Commit();
    DeleteConnection();
    m_bTransStarted = false;
    m_bOpen = false;
}

// Writes the modified datasets and then the source's own row. When the row cannot be written
// m_bModified stays true, so a later call tries again.
unsigned char QlODBCDatasource::SaveInfo()
{
    if (!m_bModified)
        return true;
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        QlDataset* dataset = m_datasets.GetAt(i);
        if (dataset && dataset->IsModified())
            dataset->SaveInfo();
    }
    if (!SetDatasourceInfo()) {
        QL_LOG(LogError, 24364);
        return false;
    }
    m_bModified = false;
    return true;
}

// Brings the table to exactly one row and then updates that row. The update has no condition, so
// it relies on the count having been put right first.
bool QlODBCDatasource::SetDatasourceInfo()
{
    if (!m_pConnection)
        return false;
    bool failed = false;
    const unsigned int rows = m_pConnection->ExecStatCount("Select count(*) from VnDataSourceInfo", __FILE__, &failed);
    if (failed) {
        ODBCDatasourceLog(30053, nullptr);
        return false;
    }
    // More than one row: the store was written by hand or by a faulty
    // writer; the rows are replaced by the one this data source holds.
    if (rows > 1 && !m_pConnection->ExecUpdate("Delete from VnDataSourceInfo")) {
        ODBCDatasourceLog(30053, nullptr);
        return false;
    }
    // rows still holds the count from before the delete, so both an empty table and one just
    // cleared get a new row: 0 and 3 lead here, 1 does not.
    if (rows != 1) {
        QlString insert;
        insert.Format("Insert into VnDataSourceInfo(VnVersion) values (%d) ", static_cast<int>(m_nVersion));
        if (!m_pConnection->ExecUpdate(insert.Cstr())) {
            ODBCDatasourceLog(30053, nullptr);
            return false;
        }
    }
    QlMemoryStream stream;
    stream.Open(QlStreamStore, 1024);
    m_prjCoordSys.GetData(stream, 5);
    // The write position after GetData is the length of the stream form. When it is 0 the shorter
    // statement is used and the stored VnProjectInfo stays as it is.
    const SQLLEN streamLength = static_cast<SQLLEN>(stream.GetPosition());
    // The parameters are bound by address and read only in Execute, so the values are copied into
    // locals of the bound type that outlive the call. The same holds for description and the
    // stream, which is closed after the cursor.
    SQLINTEGER version = m_nVersion, type = m_prjCoordSys.GetSpatialRefType(), unit = m_prjCoordSys.GetUnit(),
               distUnit = m_prjCoordSys.GetDistUnit();
    const std::string description = m_strDescription.Cstr();
    SQLLEN intLen = 0, textLen = static_cast<SQLLEN>(description.size()), blobLen = streamLength;
    QlODBCCursor cursor(m_pConnection);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
        return false;
    bool ok = true;
    try {
        const char* sql = streamLength
                              ? "Update VnDataSourceInfo set VnVersion = ?, VnCoordSys = ?, VnCoordUnit = ?, "
                                "VnDistanceUnit = ?, VnDsDescription = ?, VnProjectInfo = ?"
                              : "Update VnDataSourceInfo set VnVersion = ?, VnCoordSys = ?, VnCoordUnit = ?, "
                                "VnDistanceUnit = ?, VnDsDescription = ?";
        cursor.Prepare(sql);
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        SQLINTEGER* ints[] = {&version, &type, &unit, &distUnit};
        for (SQLUSMALLINT i = 0; i < 4; ++i)
            SQLBindParameter(h, i + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ints[i], 0, &intLen);
        SQLBindParameter(h, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0,
                         const_cast<char*>(description.c_str()), textLen, &textLen);
        if (streamLength)
            SQLBindParameter(h, 6, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, streamLength, 0,
                             stream.GetData(), streamLength, &blobLen);
        cursor.Execute();
    } catch (QlODBCException* e) {
        ODBCDatasourceLog(30053, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    stream.Close();
    return ok;
}

// A table without a row still returns true. Only a missing connection, a cursor that does not open
// or an exception gives false.
bool QlODBCDatasource::ReadDatasourceInfo()
{
    if (!m_pConnection)
        return false;
    QlODBCCursor cursor(m_pConnection);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
        return false;
    bool ok = true;
    try {
        cursor.Prepare("SELECT VnVersion, VnCoordSys, VnCoordUnit, VnDistanceUnit, VnDsDescription, VnProjectInfo "
                       "FROM VnDataSourceInfo");
        cursor.Execute();
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        if (SQL_SUCCEEDED(SQLFetch(h))) {
            SQLINTEGER values[4] = {0, 0, 0, 0};
            SQLLEN nulls[4] = {0, 0, 0, 0};
            // Columns are fetched in rising order, 1 to 4 here and then 5 and 6, because many
            // drivers allow SQLGetData only in that order.
            for (SQLUSMALLINT i = 0; i < 4; ++i)
                SQLGetData(h, i + 1, SQL_C_SLONG, &values[i], 0, &nulls[i]);
            std::string description, info;
            const bool hasDescription = ReadColumn(h, 5, SQL_C_CHAR, description);
            const bool hasInfo = ReadColumn(h, 6, SQL_C_BINARY, info);
            m_nVersion = nulls[0] == SQL_NULL_DATA ? 0 : values[0];
            m_strDescription = hasDescription ? QlString(description.c_str()) : QlString();
            if (hasInfo && !info.empty()) {
                // The system is built in a local object and assigned only when SetData succeeds,
                // so unreadable bytes leave the current one in place and cost no more than a
                // warning.
                QlPrjCoordSys read;
                QlMemoryStream stream;
                std::vector<unsigned char> bytes(info.begin(), info.end());
                stream.Open(QlStreamLoad, static_cast<unsigned int>(bytes.size()), bytes.data());
                read.SetSpatialRefType(static_cast<tagPJSpatialRefType>(values[1]));
                read.SetDistUnit(values[3]);
                if (read.SetData(stream, 5))
                    m_prjCoordSys = read;
                else
                    QL_LOG(LogWarning, 30077);
                stream.Close();
            }
            m_bModified = false;
        }
    } catch (QlODBCException* e) {
        QL_LOG(LogError, 30077);
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

// Mode 1 advances the sequence; any other mode only looks at it. With PostgreSQL the current value
// is an error, and so 0, until this session has drawn a next value.
unsigned int QlODBCDatasource::GetSeqValue(QlString& name, int mode)
{
    if (!m_pConnection)
        return 0;
    const QlODBCDialect& dialect = m_pConnection->GetDialect();
    const std::string sql = mode == 1 ? dialect.NextSequenceValue(name.Cstr()) : dialect.CurrentSequenceValue(name.Cstr());
    bool failed = false;
    const unsigned int value = m_pConnection->ExecStatCount(sql.c_str(), __FILE__, &failed);
    if (failed) {
        QL_LOG(LogError, 29535);
        return 0;
    }
    return value;
}

unsigned int QlODBCDatasource::GetSysTableSelValue(QlString table, QlString column)
{
    if (!m_pConnection)
        return 0;
    QlString sql;
    sql.Format("SELECT Max(%s) FROM %s", column.Cstr(), table.Cstr());
    QlODBCCursor cursor(m_pConnection);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
        return 0;
    // Max over an empty table still yields a row, but its value is NULL, so this 1 remains. A
    // maximum of 41 gives 42.
    unsigned int result = 1;
    try {
        cursor.Prepare(sql);
        cursor.Execute();
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        if (SQL_SUCCEEDED(SQLFetch(h))) {
            SQLINTEGER value = 0;
            SQLLEN indicator = 0;
            if (SQL_SUCCEEDED(SQLGetData(h, 1, SQL_C_SLONG, &value, 0, &indicator)) && indicator != SQL_NULL_DATA)
                result = static_cast<unsigned int>(value) + 1;
        }
    } catch (QlODBCException* e) {
        ODBCDatasourceLog(30001, e);
        delete e;
        result = 0;
    }
    cursor.Close();
    return result;
}

// Takes the largest id over the four tables. Results of 8, 13, 1 and 1 stand for maxima of 7, 12,
// 0 and 0 and give 12; four empty tables give 0.
int QlODBCDatasource::GetMaxTableID()
{
    static const char* const registers[][2] = {
        {"VnRegister", "VnDatasetID"}, {"VnImgRegister", "VnDatasetID"}, {"VnTopoRelation", "VnID"},
        {"VnTopoRules", "VnID"}};
    int largest = 0;
    for (const auto& r : registers) {
        const unsigned int next = GetSysTableSelValue(r[0], r[1]);
        if (next == 0)
            return -1;  // a register that cannot be read gives no answer
        if (static_cast<int>(next) - 1 > largest)
            largest = static_cast<int>(next) - 1;
    }
    return largest;
}

// The filter goes into the statement as written, without the word "where". An error also returns
// 0, so only the log tells it from an empty table.
int QlODBCDatasource::GetRecordCount(QlString table, QlString filter)
{
    if (!m_pConnection)
        return 0;
    QlString sql;
    sql.Format("Select count(*) from %s", table.Cstr());
    if (!filter.IsEmpty()) {
        sql += " where ";
        sql += filter;
    }
    bool failed = false;
    const unsigned int count = m_pConnection->ExecStatCount(sql.Cstr(), __FILE__, &failed);
    if (failed) {
        QL_LOG(LogError, 30019);
        return 0;
    }
    return static_cast<int>(count);
}

// ODBC has no begin call: with autocommit off the next statement opens the transaction. Calls do
// not nest; a second one returns true and the first Commit ends the whole.
unsigned char QlODBCDatasource::BeginTrans()
{
    if (m_bTransStarted)
        return true;
    if (!m_bOpen || !m_pConnection) {
        QL_LOG(LogError, 24366);
        return false;
    }
    if (m_connection.m_bReadOnly) {
        QL_LOG(LogWarning, 29556);
        return false;
    }
    const SQLRETURN rc = SQLSetConnectAttr(static_cast<SQLHDBC>(m_pConnection->GetHandle()), SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    if (!SQL_SUCCEEDED(rc)) {
        QL_LOG(LogError, 24367);
        return false;
    }
    m_bTransStarted = true;
    return true;
}

void QlODBCDatasource::Commit()
{
    if (!m_bTransStarted) {
        QL_LOG(LogError, 24368);
        return;
    }
    if (!m_bOpen || !m_pConnection) {
        QL_LOG(LogError, 24366);
        return;
    }
    if (m_connection.m_bReadOnly) {
        QL_LOG(LogWarning, 29556);
        return;
    }
    // Must come before the commit, so that the register changes and the records they describe are
    // stored together or not at all.
    if (!FlushRegisters()) {
        QL_LOG(LogError, 29535);
        Rollback();
        return;
    }
    // A refused commit keeps the transaction open for a rollback.
    if (!m_pConnection->TransCommit()) {
        QL_LOG(LogError, 29535);
        return;
    }
    // Autocommit returns only after the commit succeeded; otherwise each later statement would
    // stay in an open transaction.
    SQLSetConnectAttr(static_cast<SQLHDBC>(m_pConnection->GetHandle()), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    m_bTransStarted = false;
}

void QlODBCDatasource::Rollback()
{
    if (!m_bTransStarted)
        return;
    if (!m_bOpen || !m_pConnection) {
        QL_LOG(LogError, 24366);
        return;
    }
    if (m_connection.m_bReadOnly) {
        QL_LOG(LogWarning, 29556);
        return;
    }
    // The changes gathered in memory describe records that are about to vanish. If they stayed,
    // the next FlushRegisters would write them.
    for (int i = 0; i < m_datasets.GetSize(); ++i)
        if (auto* vector = dynamic_cast<QlODBCDatasetVector*>(m_datasets.GetAt(i)))
            vector->DropRegisterChanges();
    m_pConnection->TransRollBack();
    SQLSetConnectAttr(static_cast<SQLHDBC>(m_pConnection->GetHandle()), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    m_bTransStarted = false;
}

bool QlODBCDatasource::FlushRegisters()
{
    bool ok = true;
    for (int i = 0; i < m_datasets.GetSize(); ++i)
        if (auto* vector = dynamic_cast<QlODBCDatasetVector*>(m_datasets.GetAt(i)))
            ok = vector->FlushRegister() && ok;
    return ok;
}

}  // namespace Qel
