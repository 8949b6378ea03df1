// The ODBC connection, its cursors and the bindings.
#include "ODBCEngine/QlODBCConnection.h"

#include "Base/QlLogFile.h"
#include "Base/QlTextCodec.h"
#include "Base/QlTime.h"
#include "Base/QlToolkit.h"
#include "QlODBCPlatform.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
// Base64Runs is built only for x86 with the GCC target attribute; elsewhere Base64ToBytes decodes
// with its tables alone.
#define QL_ODBC_BASE64_SSSE3 1
#endif

namespace Qel {

namespace {

// Overwrites a secret before its storage is given back.
void Wipe(std::string& secret)
{
    // Written through volatile so that the compiler cannot drop the zeroing of bytes that are
    // given up right after. An empty string has no first element to point at, and the loop then
    // does not run.
    volatile char* p = secret.empty() ? nullptr : &secret[0];
    for (size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

// Turns a null text into an empty one, so that the ODBC calls and the string assignments get a
// valid pointer.
const char* Text(const char* s) { return s ? s : ""; }

// The length is SQL_NTS for a null text too, since Text() hands the driver an empty terminated one
// in its place.
SQLSMALLINT Nts(const char* s) { return static_cast<SQLSMALLINT>(SQL_NTS); (void)s; }

void LogError(int id) { QL_LOG(LogError, id); }

// Logs the resource text of id followed by the state of the first diagnostic. e may be null, and
// it stays the caller's to delete.
void LogWithState(int id, const QlODBCException* e)
{
    QlString text;
    text.LoadResString(id);
    if (e)
        text += e->GetSqlState();
    QL_LOG_TEXT(LogError, id, text);
}

// The bound types of a field type, by binding direction.
bool ParameterTypes(int fieldType, SQLSMALLINT& cType, SQLSMALLINT& sqlType)
{
    // Types 19 and 20 go in as floats here, while ColumnType reads them as numeric structures. A
    // type without a case returns false and leaves both outputs unset, so a caller must test the
    // answer before using them.
    switch (fieldType) {
    case 1: cType = SQL_C_BIT; sqlType = SQL_BIT; return true;
    case 2: cType = SQL_C_TINYINT; sqlType = SQL_TINYINT; return true;
    case 3: cType = SQL_C_SSHORT; sqlType = SQL_SMALLINT; return true;
    case 4: cType = SQL_C_LONG; sqlType = SQL_INTEGER; return true;
    case 5: case 7: cType = SQL_C_DOUBLE; sqlType = SQL_DOUBLE; return true;
    case 6: case 19: case 20: case 21: cType = SQL_C_FLOAT; sqlType = SQL_FLOAT; return true;
    case 8: cType = SQL_C_TYPE_DATE; sqlType = SQL_TYPE_DATE; return true;
    case 9: cType = SQL_C_BINARY; sqlType = SQL_BINARY; return true;
    case 10: case 127: cType = SQL_C_CHAR; sqlType = SQL_VARCHAR; return true;
    case 11: case 17: cType = SQL_C_BINARY; sqlType = SQL_LONGVARBINARY; return true;
    case 18: cType = SQL_C_CHAR; sqlType = SQL_CHAR; return true;
    case 22: cType = SQL_C_TYPE_TIME; sqlType = SQL_TYPE_TIME; return true;
    case 23: cType = SQL_C_TYPE_TIMESTAMP; sqlType = SQL_TYPE_TIMESTAMP; return true;
    case kBindDoubleText: cType = SQL_C_CHAR; sqlType = SQL_DOUBLE; return true;
    default: return false;
    }
}

// Gives the C type a result column is fetched as. kBindDoubleText has no case here, so it serves
// parameters only; an unlisted type leaves cType unset.
bool ColumnType(int fieldType, SQLSMALLINT& cType)
{
    switch (fieldType) {
    case 1: cType = SQL_C_BIT; return true;
    case 2: cType = SQL_C_TINYINT; return true;
    case 3: cType = SQL_C_SSHORT; return true;
    case 4: cType = SQL_C_LONG; return true;
    case 5: case 7: cType = SQL_C_DOUBLE; return true;
    case 6: case 21: cType = SQL_C_FLOAT; return true;
    case 8: cType = SQL_C_TYPE_DATE; return true;
    case 9: case 11: case 17: cType = SQL_C_BINARY; return true;
    case 10: case 18: case 127: cType = SQL_C_CHAR; return true;
    case 19: case 20: cType = SQL_C_NUMERIC; return true;
    case 22: cType = SQL_C_TYPE_TIME; return true;
    case 23: cType = SQL_C_TYPE_TIMESTAMP; return true;
    default: return false;
    }
}

}  // namespace

// ---- QlODBCException ------------------------------------------------------

QlString QlODBCException::GetSqlState() const
{
    // The first record speaks for the whole exception. There may be none, when the driver offered
    // no diagnostics, and the state is then empty.
    if (GetSize() == 0)
        return QlString();
    return QlString((*this)[0].szSqlState);
}

// ---- QlODBCConnection -----------------------------------------------------

QlODBCConnection::QlODBCConnection() = default;

QlODBCConnection::~QlODBCConnection()
{
    // The connection handle goes before its environment, since ODBC does not free an environment
    // that still has connections.
    DisConnect();
    if (m_initialized) {
        SQLFreeHandle(SQL_HANDLE_ENV, m_henv);
        m_henv = nullptr;
        m_initialized = false;
    }
}

bool QlODBCConnection::Initialize()
{
    // Pooling is an attribute of the process, so it is set on the null environment, and before the
    // environment below is allocated so that it applies to it.
    SQLSetEnvAttr(SQL_NULL_HENV, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER),
                  SQL_IS_UINTEGER);
    SQLHENV env = SQL_NULL_HENV;
    if (!QlSqlOk(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return false;
    // ODBC wants the version declared before a connection handle can be allocated from the
    // environment.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_UINTEGER);
    SQLSetEnvAttr(env, SQL_ATTR_CP_MATCH, reinterpret_cast<SQLPOINTER>(SQL_CP_RELAXED_MATCH), SQL_IS_UINTEGER);
    // The members are set only once the environment exists, so after a failure the next connect
    // tries again from the start.
    m_henv = env;
    m_initialized = true;
    return true;
}

// Disconnects first, because ODBC refuses to free a connected handle. The dsn and driver fields
// stay, so that Connect() without arguments can open the connection again; without a handle only
// the flag is reset.
void QlODBCConnection::FreeConnectionHandle()
{
    if (m_hdbc) {
        if (m_connected)
            SQLDisconnect(m_hdbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_hdbc);
        m_hdbc = nullptr;
    }
    m_connected = false;
}

// A fresh connection handle (the one before, if any, freed) with the
// attributes set before connecting.
bool QlODBCConnection::AllocConnectionHandle()
{
    FreeConnectionHandle();
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!QlSqlOk(SQLAllocHandle(SQL_HANDLE_DBC, m_henv, &dbc)))
        return false;
    m_hdbc = dbc;
    // A negative value means that no timeout was asked for, and the driver keeps its own. The
    // attribute has to be set before connecting to count for that attempt.
    if (m_loginTimeout >= 0)
        SQLSetConnectAttr(m_hdbc, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_loginTimeout)), SQL_IS_UINTEGER);
    return true;
}

void QlODBCConnection::ClearDsnFields()
{
    Wipe(m_password);
    m_dsn.clear();
    m_user.clear();
}

void QlODBCConnection::ClearDriverFields()
{
    // The connect string is wiped like the password, because it carries the password in its PWD
    // part.
    Wipe(m_driverPassword);
    Wipe(m_connectString);
    m_driver.clear();
    m_server.clear();
    m_database.clear();
    m_driverUser.clear();
}

bool QlODBCConnection::Connect(const QlString& dsn, const QlString& user, const QlString& password)
{
    return Connect(dsn.Cstr(), user.Cstr(), password.Cstr());
}

// Connects through a data source name. The driver fields are dropped first, and the dsn fields are
// stored only after success, for Connect() and ConnectLike to use again. A connection already open
// is closed by the allocation of the new handle.
bool QlODBCConnection::Connect(const char* dsn, const char* user, const char* password)
{
    if (!m_initialized && !Initialize()) {
        LogError(29203);
        return false;
    }
    ClearDriverFields();
    if (!AllocConnectionHandle()) {
        LogError(29204);
        m_connected = false;
        return false;
    }
    SQLSetConnectAttr(m_hdbc, SQL_ATTR_ODBC_CURSORS, reinterpret_cast<SQLPOINTER>(SQL_CUR_USE_DRIVER),
                      SQL_IS_UINTEGER);
    m_driverMode = false;
    const SQLRETURN rc =
        SQLConnect(m_hdbc, (SQLCHAR*)Text(dsn), Nts(dsn), (SQLCHAR*)Text(user), Nts(user),
                   (SQLCHAR*)Text(password), Nts(password));
    if (!QlSqlOk(rc)) {
        dumpError(SQL_HANDLE_DBC, m_hdbc);
        FreeConnectionHandle();
        ClearDsnFields();
        return false;
    }
    m_connected = true;
    m_dsn = Text(dsn);
    m_user = Text(user);
    Wipe(m_password);
    m_password = Text(password);
    // A dsn does not tell what server is behind it, so SqlServer stands until ConfirmDialect has
    // asked. A forced dialect is left alone.
    if (!m_dialectForced)
        m_dialect = QlODBCDialect(QlODBCDialect::SqlServer);
    ConfirmDialect();
    return true;
}

bool QlODBCConnection::MakeConnectString(const QlODBCDialect& dialect, const char* driver, const char* server,
                                         const char* database, const char* user, const char* password,
                                         const std::string& options, std::string& out)
{
    // Each value passes through the dialect's ConnectValue, and one refusal fails the whole string
    // with out left empty. The caller owns the wiping of out, which holds the password on success.
    std::string d, sv, db, u, pw;
    out.clear();
    if (!dialect.ConnectValue("Driver", Text(driver), d) || !dialect.ConnectValue("SERVER", Text(server), sv) ||
        !dialect.ConnectValue("DATABASE", Text(database), db) || !dialect.ConnectValue("UID", Text(user), u) ||
        !dialect.ConnectValue("PWD", Text(password), pw)) {
        Wipe(pw);
        return false;
    }
    // The Oracle form takes the server as DBQ and has no DATABASE part, so there the database
    // value is checked but not used.
    if (std::strstr(Text(driver), "Oracle"))
        out = "Driver=" + d + ";UID=" + u + ";PWD=" + pw + ";DBQ=" + sv + ";DBA=W;";
    else
        out = "Driver=" + d + ";SERVER=" + sv + ";DATABASE=" + db + ";UID=" + u + ";PWD=" + pw;
    Wipe(pw);
    if (!options.empty()) {
        // The options follow exactly one ';': a string ending in "PWD=x" gets one added, while the
        // Oracle form already ends in one.
        if (out.back() != ';')
            out += ';';
        out += options;
    }
    return true;
}

bool QlODBCConnection::DriverConnect(const QlString& driver, const QlString& server, const QlString& database,
                                     const QlString& user, const QlString& password)
{
    return DriverConnect(driver.Cstr(), server.Cstr(), database.Cstr(), user.Cstr(), password.Cstr());
}

// Connects by driver and server names instead of a dsn. m_connectString is built and kept before
// the attempt, and the single fields are stored after success for ConnectLike. Each failure clears
// the driver fields again, so no password stays behind in them.
bool QlODBCConnection::DriverConnect(const char* driver, const char* server, const char* database,
                                     const char* user, const char* password)
{
    if (!m_initialized && !Initialize()) {
        QL_LOG(LogWarning, 29440);
        return false;
    }
    // The arguments must not point into this object's own fields, which are emptied here before
    // the arguments are read.
    ClearDsnFields();
    ClearDriverFields();
    // The dialect is needed before connecting, to write the values and options, so it is taken
    // from the driver's name; ConfirmDialect puts it right once the server can be asked.
    if (!m_dialectForced)
        m_dialect = QlODBCDialect(QlODBCDialect::FromDriverName(driver));
    m_driverMode = true;
    // The default charset is the ANSI code page's, as the texts' own
    // conversions take it.
    const int charset = m_charset == QlTextCodec::DefaultCharset ? QlToolkit::GetCurCharset() : m_charset;
    if (!MakeConnectString(m_dialect, driver, server, database, user, password, m_dialect.DriverOptions(charset),
                           m_connectString)) {
        // A value the driver would read as more keys.
        ClearDriverFields();
        LogError(24241);
        return false;
    }
    if (!AllocConnectionHandle()) {
        LogError(29204);
        ClearDriverFields();
        return false;
    }
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnect(m_hdbc, nullptr, (SQLCHAR*)m_connectString.c_str(), SQL_NTS, out,
                                          sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
    // The completed string may carry the password too.
    volatile SQLCHAR* o = out;
    for (size_t i = 0; i < sizeof out; ++i)
        o[i] = 0;
    if (!QlSqlOk(rc)) {
        dumpError(SQL_HANDLE_DBC, m_hdbc);
        FreeConnectionHandle();
        ClearDriverFields();
        LogError(24241);
        return false;
    }
    m_connected = true;
    m_driver = Text(driver);
    m_server = Text(server);
    m_database = Text(database);
    m_driverUser = Text(user);
    m_driverPassword = Text(password);
    ConfirmDialect();
    return true;
}

// Opens this connection the way other was opened, by driver fields or by dsn as its m_driverMode
// says, with its charset and, if it was forced, its dialect. The two then have separate handles
// and transactions.
bool QlODBCConnection::ConnectLike(const QlODBCConnection& other)
{
    // Copying from itself is refused, since connecting clears fields that would be its own
    // arguments. An unconnected other has no fields sure to work.
    if (&other == this || !other.m_connected)
        return false;
    m_charset = other.m_charset;
    m_dialectForced = other.m_dialectForced;
    if (m_dialectForced)
        m_dialect = other.m_dialect;
    if (other.m_driverMode)
        return DriverConnect(other.m_driver.c_str(), other.m_server.c_str(), other.m_database.c_str(),
                             other.m_driverUser.c_str(), other.m_driverPassword.c_str());
    return Connect(other.m_dsn.c_str(), other.m_user.c_str(), other.m_password.c_str());
}

// Replaces the assumed dialect by that of the name the server reports. A forced dialect, a failed
// question or a name that FromDbmsName does not know leaves m_dialect as it is.
void QlODBCConnection::ConfirmDialect()
{
    if (m_dialectForced || !m_hdbc)
        return;
    char name[512] = {0};
    SQLSMALLINT length = 0;
    if (!QlSqlOk(SQLGetInfo(m_hdbc, SQL_DBMS_NAME, name, sizeof name, &length)))
        return;
    QlODBCDialect::Kind kind;
    if (QlODBCDialect::FromDbmsName(name, kind))
        m_dialect = QlODBCDialect(kind);
}

// From here on neither connecting nor ConfirmDialect changes the dialect. ConnectLike still does,
// since it takes over the other connection's flag, whether set or not.
void QlODBCConnection::ForceDialect(QlODBCDialect::Kind kind)
{
    m_dialect = QlODBCDialect(kind);
    m_dialectForced = true;
}

// Opens the connection again from the stored fields, by connect string or dsn as m_driverMode
// says, and answers true at once when it is open. A failed attempt keeps the fields, so that a
// later call can try again.
bool QlODBCConnection::Connect()
{
    if (m_hdbc && m_connected)
        return true;
    if (!m_initialized && !Initialize()) {
        LogError(29203);
        m_connected = false;
        return false;
    }
    if (!AllocConnectionHandle()) {
        LogError(29204);
        m_connected = false;
        return false;
    }
    // m_connected was reset by AllocConnectionHandle, so a refusal here answers false. The unused
    // handle stays until the next allocation or disconnect frees it.
    if (!QlSqlOk(SQLSetConnectAttr(m_hdbc, SQL_ATTR_ODBC_CURSORS,
                                   reinterpret_cast<SQLPOINTER>(SQL_CUR_USE_DRIVER), SQL_IS_UINTEGER)))
        return m_connected;
    SQLRETURN rc;
    if (m_driverMode) {
        SQLCHAR out[1024];
        SQLSMALLINT outLength = 0;
        rc = SQLDriverConnect(m_hdbc, nullptr, (SQLCHAR*)m_connectString.c_str(), SQL_NTS, out, sizeof out,
                              &outLength, SQL_DRIVER_NOPROMPT);
        volatile SQLCHAR* o = out;
        for (size_t i = 0; i < sizeof out; ++i)
            o[i] = 0;
    } else {
        rc = SQLConnect(m_hdbc, (SQLCHAR*)m_dsn.c_str(), SQL_NTS, (SQLCHAR*)m_user.c_str(), SQL_NTS,
                        (SQLCHAR*)m_password.c_str(), SQL_NTS);
    }
    if (!QlSqlOk(rc)) {
        dumpError(SQL_HANDLE_DBC, m_hdbc);
        FreeConnectionHandle();
        return false;
    }
    m_connected = true;
    return true;
}

// Unlike FreeConnectionHandle this also forgets the stored fields, so Connect() has nothing left
// to connect with. The pool count goes to 0, and releases still owed by cursors then do nothing.
void QlODBCConnection::DisConnect()
{
    FreeConnectionHandle();
    m_poolUsers = 0;
    ClearDsnFields();
    ClearDriverFields();
}

// Ignored on a connection opened outside the pool: the first pooled cursor to close would bring
// the count to 0 and free a handle that was opened to stay.
void QlODBCConnection::SetUsingConnpool(bool pool)
{
    if (m_connected && !m_usingPool)
        return;
    m_usingPool = pool;
}

// Counts a cursor in, and connects when it is the first or the connection is gone.
bool QlODBCConnection::PoolAcquire()
{
    // The count rises before the test: with 0 users the left side is false and Connect() runs,
    // with 1 or more an open connection is shared.
    if (m_poolUsers++ > 0 && m_connected)
        return true;
    if (Connect())
        return true;
    // A failed user is counted out again, so that it owes no release.
    --m_poolUsers;
    return false;
}

// The last user out closes the handle: 2 to 1 keeps it, 1 to 0 frees it. A call at 0 changes
// nothing, so the count cannot go negative.
void QlODBCConnection::PoolRelease()
{
    if (m_poolUsers > 0 && --m_poolUsers == 0)
        FreeConnectionHandle();  // the stored fields stay for the next cursor
}

// Negative values and calls on an open connection are ignored, as the timeout matters only while
// connecting. The value is kept for handles allocated later and set at once on a handle that waits
// unconnected.
void QlODBCConnection::SetLoginTimeOut(int seconds)
{
    if (seconds < 0 || m_connected)
        return;
    m_loginTimeout = seconds;
    if (m_hdbc)
        SQLSetConnectAttr(m_hdbc, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), SQL_IS_UINTEGER);
}

// Asks the driver when there is a handle. Without one, or when the driver cannot tell, the stored
// value is the answer, with a negative "not set" shown as 0.
int QlODBCConnection::GetLoginTimeOut()
{
    if (!m_hdbc)
        return m_loginTimeout < 0 ? 0 : m_loginTimeout;
    SQLUINTEGER value = 0;
    if (!QlSqlOk(SQLGetConnectAttr(m_hdbc, SQL_ATTR_LOGIN_TIMEOUT, &value, SQL_IS_UINTEGER, nullptr)))
        return m_loginTimeout < 0 ? 0 : m_loginTimeout;
    return static_cast<int>(value);
}

// Acts on the present handle only. Nothing is stored, so a handle allocated later starts without
// the setting and this has to be called again.
void QlODBCConnection::SetReadOnly(bool readOnly)
{
    if (!m_hdbc)
        return;
    SQLSetConnectAttr(m_hdbc, SQL_ATTR_ACCESS_MODE,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(readOnly ? SQL_MODE_READ_ONLY
                                                                                 : SQL_MODE_READ_WRITE)),
                      SQL_IS_UINTEGER);
}

bool QlODBCConnection::GetReadOnly()
{
    if (!m_hdbc)
        return false;
    // Preset to read-write, so a driver that cannot answer the question gives false.
    SQLUINTEGER value = SQL_MODE_READ_WRITE;
    SQLGetConnectAttr(m_hdbc, SQL_ATTR_ACCESS_MODE, &value, SQL_IS_UINTEGER, nullptr);
    return value == SQL_MODE_READ_ONLY;
}

namespace {

// buffer must have 512 bytes and begin with a nonzero byte, or the answer is -1. Otherwise the
// length of the text is returned without its terminator: a name of 600 characters is cut and gives
// 511.
short InfoText(void* hdbc, SQLUSMALLINT what, char* buffer)
{
    if (!buffer || buffer[0] == 0 || !hdbc)
        return -1;
    SQLSMALLINT length = 0;
    if (!QlSqlOk(SQLGetInfo(hdbc, what, buffer, 512, &length)))
        return -1;
    buffer[511] = 0;
    return length > 511 ? 511 : length;
}

}  // namespace

short QlODBCConnection::GetServerName(char* buffer) { return InfoText(m_hdbc, SQL_SERVER_NAME, buffer); }
// The answer is the name of the DBMS product (SQL_DBMS_NAME), not of the database connected to.
short QlODBCConnection::GetDatabaseName(char* buffer) { return InfoText(m_hdbc, SQL_DBMS_NAME, buffer); }
short QlODBCConnection::GetUserNameA(char* buffer) { return InfoText(m_hdbc, SQL_USER_NAME, buffer); }

// function must be the id of a single ODBC function. The ids that ask for all functions at once
// make the driver write an array, for which supported has no room. Without a handle the answer is
// false, and logged as well.
bool QlODBCConnection::IsFunctionSupported(unsigned short function)
{
    SQLUSMALLINT supported = SQL_FALSE;
    if (m_hdbc && QlSqlOk(SQLGetFunctions(m_hdbc, function, &supported)) && supported == SQL_TRUE)
        return true;
    LogError(30168);
    return false;
}

bool QlODBCConnection::TransCommit()
{
    // Counted before the attempt, so a failed commit counts too: the number tells that an end was
    // tried, not that it succeeded.
    ++m_transactionEnds;
    if (m_hdbc && QlSqlOk(SQLEndTran(SQL_HANDLE_DBC, m_hdbc, SQL_COMMIT)))
        return true;
    LogError(24348);
    return false;
}

// Off puts the connection in manual-commit mode, where the work stays open until TransCommit or
// TransRollBack. Turning it on again commits whatever is still open, as ODBC defines it, so a
// rollback has to come first.
bool QlODBCConnection::SetAutoCommit(bool on)
{
    const SQLULEN mode = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    return m_hdbc && QlSqlOk(SQLSetConnectAttr(static_cast<SQLHDBC>(m_hdbc), SQL_ATTR_AUTOCOMMIT,
                                               reinterpret_cast<SQLPOINTER>(mode), 0));
}

// Manual-commit mode counts as a transaction, whether or not a statement has run in it. Without a
// handle, or when the driver cannot tell, the answer is false.
bool QlODBCConnection::InTransaction() const
{
    SQLULEN mode = SQL_AUTOCOMMIT_ON;
    return m_hdbc && QlSqlOk(SQLGetConnectAttr(static_cast<SQLHDBC>(m_hdbc), SQL_ATTR_AUTOCOMMIT, &mode, 0, nullptr)) &&
           mode == SQL_AUTOCOMMIT_OFF;
}

bool QlODBCConnection::TransRollBack()
{
    // Counted before the attempt, as in TransCommit.
    ++m_transactionEnds;
    if (m_hdbc && QlSqlOk(SQLEndTran(SQL_HANDLE_DBC, m_hdbc, SQL_ROLLBACK)))
        return true;
    QL_LOG(LogWarning, 30152);
    return false;
}

unsigned int QlODBCConnection::ExecStatCount(const char* sql, const char* sourceFile, bool* failed)
{
    QlArray<QlODBCBind> none;
    return ExecStatCount(sql, none, sourceFile, failed);
}

// Runs a statement whose first column is a count and reads one row of it. No row or a NULL gives 0
// and still counts as success; the source file name is not used.
unsigned int QlODBCConnection::ExecStatCount(const char* sql, QlArray<QlODBCBind>& binds, const char*,
                                             bool* failed)
{
    // Starts as true and is reset only at the very end, so each early return reports a failure.
    // The returned 0 alone cannot tell an error from a count of zero.
    if (failed)
        *failed = true;
    QlODBCCursor cursor(this);
    int value = 0;
    SQLLEN indicator = 0;
    try {
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
            LogError(29632);
            return 0;
        }
        if (!QlSqlOk(static_cast<SQLRETURN>(cursor.Prepare(sql)))) {
            cursor.Close();
            LogError(29632);
            return 0;
        }
        cursor.Bind(binds);
        // Field type 4 binds value as a 32-bit integer. The driver writes value and indicator
        // during Fetch, so both must still be alive then.
        cursor.DefineByPos(1, &value, 4, &indicator, 4);
        cursor.Execute();
        if (cursor.Fetch() == SQL_NO_DATA || indicator == SQL_NULL_DATA)
            value = 0;
    } catch (QlODBCException* e) {
        // The exception was thrown by pointer, so it is deleted here, after its state has been
        // read for the log.
        LogWithState(29632, e);
        delete e;
        cursor.Close();
        return 0;
    }
    cursor.Close();
    if (failed)
        *failed = false;
    return static_cast<unsigned int>(value);
}

// Runs one statement on a cursor of its own. Driver errors reach it as exceptions from
// DirectExecute; they are logged and turned into false, so nothing the cursor throws gets out.
bool QlODBCConnection::ExecUpdate(const char* sql)
{
    QlODBCCursor cursor(this);
    try {
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
            LogError(29536);
            return false;
        }
        const short rc = cursor.DirectExecute(sql);
        cursor.Close();
        // SQL_NO_DATA is a success here: ODBC 3 gives it for an UPDATE or DELETE that touched no
        // row.
        if (!QlSqlOk(rc) && rc != SQL_NO_DATA && rc != SQL_NEED_DATA) {
            LogError(29536);
            return false;
        }
    } catch (QlODBCException* e) {
        LogWithState(29536, e);
        delete e;
        cursor.Close();
        return false;
    }
    return true;
}

// Writes the diagnostic records of a handle to the log. It does not throw a QlODBCException,
// unlike ThrowDiagnostics, so failure paths can call it before they free the handle; afterwards
// the records would be gone.
void QlODBCConnection::dumpError(int handleType, void* handle)
{
    char label[64];
    switch (handleType) {
    case SQL_HANDLE_ENV: std::snprintf(label, sizeof label, "henv %p", handle); break;
    case SQL_HANDLE_DBC: std::snprintf(label, sizeof label, "hdbc %p", handle); break;
    case SQL_HANDLE_STMT: std::snprintf(label, sizeof label, "hstmt %p", handle); break;
    case SQL_HANDLE_DESC: std::snprintf(label, sizeof label, "hdesc %p", handle); break;
    default: std::snprintf(label, sizeof label, "unknown handle"); break;
    }
    if (!handle)
        return;
    // Field SQL_DIAG_NUMBER of record 0, the header, tells how many records there are; the records
    // themselves are numbered from 1.
    SQLINTEGER count = 0;
    if (!QlSqlOk(SQLGetDiagField(static_cast<SQLSMALLINT>(handleType), handle, 0, SQL_DIAG_NUMBER, &count,
                                 SQL_IS_INTEGER, nullptr)) ||
        count < 1)
        return;
    for (SQLSMALLINT n = 1; n <= count; ++n) {
        SQLCHAR state[8] = {0};
        SQLINTEGER native = 0;
        SQLCHAR message[512] = {0};
        SQLSMALLINT length = 0;
        if (!QlSqlOk(SQLGetDiagRec(static_cast<SQLSMALLINT>(handleType), handle, n, state, &native, message,
                                   sizeof message, &length)))
            break;
        message[sizeof message - 1] = 0;
        QlString text;
        text.Format("Diag(%s):%s:%d:%s", label, reinterpret_cast<char*>(state), static_cast<int>(native),
                    reinterpret_cast<char*>(message));
        QL_LOG_TEXT(LogError, -100, text);
    }
}

// ---- QlODBCCursor ---------------------------------------------------------

QlODBCCursor& QlODBCCursor::operator=(const QlODBCCursor& other)
{
    // Only the connection is taken over. A statement, its bindings and its hold on the mutex
    // belong to one cursor, so the assigned one has to be opened before use.
    if (this != &other) {
        Close();
        m_connection = other.m_connection;
    }
    return *this;
}

QlODBCCursor::~QlODBCCursor() { Close(); }

void QlODBCCursor::SetConnection(QlODBCConnection* connection)
{
    // Close has to run while the old connection is still set, since it gives back that
    // connection's mutex and pool count.
    if (connection != m_connection)
        Close();
    m_connection = connection;
}

// Returns the cursor to its state before Open, apart from the mutex and the pool count, which
// Close gives back. It can run on a cursor that has no statement.
void QlODBCCursor::FreeStatement()
{
    if (m_bulkStatement) {
        SQLFreeStmt(m_bulkStatement, SQL_RESET_PARAMS);
        SQLFreeHandle(SQL_HANDLE_STMT, m_bulkStatement);
        m_bulkStatement = nullptr;
    }
    m_bulkPrepared = false;
    m_bulkWaiting = false;
    m_bulkSelect.clear();
    m_defined.clear();
    // Comes before the main statement is freed, because the CLOSE for the server's cursor is sent
    // on that statement.
    CloseServerCursor();
    m_prepared.clear();
    m_blockRows = 0;
    if (m_hstmt) {
        SQLFreeStmt(m_hstmt, SQL_UNBIND);
        SQLFreeStmt(m_hstmt, SQL_CLOSE);
        SQLFreeHandle(SQL_HANDLE_STMT, m_hstmt);
        m_hstmt = nullptr;
    }
    m_rowsetSize = 0;
    m_rowsFetched = nullptr;
    m_rowsetInitialized = false;
    m_bound.clear();
}

// Takes the connection's mutex and holds it until Close or Suspend, so that a cursor opened in
// another thread waits. Each failing step calls Close, which gives back just what m_locked and
// m_pooled have recorded so far.
bool QlODBCCursor::Open(int cursorType)
{
    if (!m_connection)
        return false;
    Close();
    // Locked before PoolAcquire, which changes the pool count and may connect, with no lock of its
    // own.
    m_connection->m_mutex.lock();
    m_locked = true;
    if (m_connection->m_usingPool) {
        if (!m_connection->PoolAcquire()) {
            Close();
            return false;
        }
        m_pooled = true;
    }
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!m_connection->m_hdbc || !QlSqlOk(SQLAllocHandle(SQL_HANDLE_STMT, m_connection->m_hdbc, &stmt))) {
        if (m_connection->m_hdbc)
            m_connection->dumpError(SQL_HANDLE_DBC, m_connection->m_hdbc);
        Close();
        return false;
    }
    m_hstmt = stmt;
    // A cursor type the driver refuses is logged but not fatal; the statement stays open with the
    // type the driver keeps.
    if (!QlSqlOk(SQLSetStmtAttr(m_hstmt, SQL_ATTR_CURSOR_TYPE,
                                reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(cursorType)), SQL_IS_UINTEGER)))
        m_connection->dumpError(SQL_HANDLE_STMT, m_hstmt);
    return true;
}

// Gives everything back in reverse order: the statement, then the pool count, whose release may
// free the connection handle, then the mutex. It may be called again or on a cursor never opened.
bool QlODBCCursor::Close()
{
    // A suspended cursor does not hold the mutex, which freeing the statement needs, so it is
    // taken again first. This can wait for another cursor.
    if (m_suspended)
        Resume();
    FreeStatement();
    if (m_connection) {
        if (m_pooled) {
            m_connection->PoolRelease();
            m_pooled = false;
        }
        if (m_locked) {
            m_locked = false;
            m_connection->m_mutex.unlock();
        }
    }
    return true;
}

// Lets other cursors use the connection while this one keeps its statement and, in the pool, its
// count, so the handle is not freed meanwhile. A cursor that is closed or already suspended gives
// false. Resume must come before the next call on the statement.
bool QlODBCCursor::Suspend()
{
    if (!m_locked || !m_hstmt || !m_connection)
        return false;
    m_suspended = true;
    m_locked = false;
    m_connection->m_mutex.unlock();
    return true;
}

// Answers whether the mutex is held afterwards: true for an open cursor that was not suspended,
// false for a closed one.
bool QlODBCCursor::Resume()
{
    if (!m_suspended)
        return m_locked;
    m_connection->m_mutex.lock();
    m_locked = true;
    m_suspended = false;
    return true;
}

namespace {

// Collects the statement's diagnostic records into an exception made with new, which the catcher
// has to delete. The loop ends at the first record that cannot be read, so the exception may hold
// none.
[[noreturn]] void ThrowDiagnostics(SQLHSTMT statement)
{
    QlODBCException* e = new QlODBCException;
    for (SQLSMALLINT n = 1;; ++n) {
        ODBCERRORINFO info;
        std::memset(&info, 0, sizeof info);
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, statement, n, reinterpret_cast<SQLCHAR*>(info.szSqlState),
                                           &native, reinterpret_cast<SQLCHAR*>(info.szMessage), 511, &length);
        if (!QlSqlOk(rc))
            break;
        info.nNativeError = native;
        info.szSqlState[sizeof info.szSqlState - 1] = 0;
        info.szMessage[510] = 0;
        e->Add(info);
    }
    throw e;
}

}  // namespace

// Throws the statement's diagnostics; none of the three arguments is used. It returns only when
// there is no statement, and callers must expect that.
void QlODBCCursor::CheckError(const char*, const char*, unsigned int)
{
    if (m_hstmt)
        ThrowDiagnostics(m_hstmt);
}

// Check for a statement other than m_hstmt, such as the one of a bulk insert. needData and noData
// name the codes the caller handles itself; with noData false, for instance, SQL_NO_DATA throws. A
// null statement gets its code back.
short QlODBCCursor::CheckOn(void* statement, short code, bool needData, bool noData)
{
    if (QlSqlOk(code) || (needData && code == SQL_NEED_DATA) || (noData && code == SQL_NO_DATA) || !statement)
        return code;
    ThrowDiagnostics(statement);
}

// Passes on success and the codes the caller allows, and throws for the others. With no statement
// open there is nothing to throw from, and the code is returned as it is.
short QlODBCCursor::Check(short code, bool needData, bool noData)
{
    if (QlSqlOk(code) || (needData && code == SQL_NEED_DATA) || (noData && code == SQL_NO_DATA))
        return code;
    CheckError(__FILE__, "", __LINE__);
    return code;
}

int QlODBCCursor::Prepare(const char* sql)
{
    // A server cursor left from the statement before would make Fetch read that result instead of
    // the new one.
    CloseServerCursor();
    // The text is kept because DeclareServerCursor wraps it and a second Execute prepares it
    // again.
    m_prepared = Text(sql);
    return Check(SQLPrepare(m_hstmt, (SQLCHAR*)Text(sql), SQL_NTS), false, false);
}

short QlODBCCursor::Execute()
{
    if (!m_serverCursor.empty()) {
        // Run again: a new cursor, the statement prepared again.
        CloseServerCursor();
        Check(SQLPrepare(m_hstmt, (SQLCHAR*)m_prepared.c_str(), SQL_NTS), false, false);
    }
    // With a block size set, the SELECT is declared as a cursor on the server and its first block
    // fetched at once, ready for Fetch. If that is not possible the prepared statement runs as it
    // is.
    if (m_blockRows > 0 && DeclareServerCursor()) {
        FetchServerBlock(0, ServerFetchRows());
        return SQL_SUCCESS;
    }
    return Check(SQLExecute(m_hstmt), true, true);
}
short QlODBCCursor::Execute(unsigned int, const char*) { return Execute(); }
short QlODBCCursor::Execute(unsigned int, const char*, const char*) { return Execute(); }

short QlODBCCursor::DirectExecute(const char* sql)
{
    CloseServerCursor();
    // In bulk mode, begun by BulkOpration 1, the SELECT is noted so that BulkAddAsArrays can take
    // the table and columns from it.
    if (m_bulkPrepared)
        m_bulkSelect = Text(sql);
    return Check(SQLExecDirect(m_hstmt, (SQLCHAR*)Text(sql), SQL_NTS), true, true);
}

short QlODBCCursor::Fetch()
{
    // On a server cursor a plain SQLFetch would stop at the end of the block; FetchScroll goes on
    // to the next one.
    if (m_serverCursor.empty())
        return Check(SQLFetch(m_hstmt), false, true);
    return FetchScroll(SQL_FETCH_NEXT, 0);
}

// On a server cursor it offers next, first and absolute, fetching blocks as needed; without one
// the driver gets the call as it is. SQL_NO_DATA is returned and not thrown.
short QlODBCCursor::FetchScroll(short orientation, int offset)
{
    if (m_serverCursor.empty())
        return Check(SQLFetchScroll(m_hstmt, orientation, offset), false, true);
    if (orientation == SQL_FETCH_FIRST) {
        orientation = SQL_FETCH_ABSOLUTE;
        offset = 1;
    }
    if (orientation == SQL_FETCH_ABSOLUTE) {
        // The rowset asked for, from its first row.
        SQLULEN rowset = 1;
        SQLGetStmtAttr(m_hstmt, SQL_ATTR_ROW_ARRAY_SIZE, &rowset, 0, nullptr);
        if (offset < 1)
            return SQL_NO_DATA;
        // offset counts from 1 and the server's position from 0: offset 101 with a rowset of 50
        // fetches the rows 101 to 150.
        FetchServerBlock(offset - 1, static_cast<long long>(std::max<SQLULEN>(rowset, 1)));
    } else if (orientation != SQL_FETCH_NEXT) {
        // Thrown in the same form as a driver's error, so that callers need one catch for both.
        // HY106 is the ODBC state for a fetch type out of range.
        QlODBCException* e = new QlODBCException;
        ODBCERRORINFO info;
        std::memset(&info, 0, sizeof info);
        std::strcpy(info.szSqlState, "HY106");
        std::strcpy(info.szMessage, "fetch orientation not offered on a result read in blocks");
        e->Add(info);
        throw e;
    }
    SQLRETURN rc = SQLFetchScroll(m_hstmt, SQL_FETCH_NEXT, 0);
    // SQL_NO_DATA means only that the block is used up; m_serverAtEnd tells whether the result is
    // too. The next block is fetched and read once, and if it is empty SQL_NO_DATA stands.
    if (rc == SQL_NO_DATA && !m_serverAtEnd) {
        FetchServerBlock(m_serverPosition, ServerFetchRows());
        rc = SQLFetchScroll(m_hstmt, SQL_FETCH_NEXT, 0);
    }
    return Check(rc, false, true);
}

// Ends the result but keeps the statement, its bindings and the prepared text, so Execute can run
// it again.
bool QlODBCCursor::FreeStmt()
{
    CloseServerCursor();
    return QlSqlOk(Check(SQLFreeStmt(m_hstmt, SQL_CLOSE), false, false));
}

// Tries to read the prepared SELECT through a cursor on the server, so that the rows come in
// blocks. On false the statement is still prepared and can be executed whole.
bool QlODBCCursor::DeclareServerCursor()
{
    if (!m_connection || !m_connection->GetDialect().HasServerCursors())
        return false;
    // Blanks and opening brackets are passed over, so "(select a" qualifies too. Seven characters
    // are compared, the word and one blank after it, which keeps out a name that merely begins
    // with it; a text starting with WITH is read whole.
    const size_t start = m_prepared.find_first_not_of(" \t\r\n(");
    if (start == std::string::npos || m_prepared.size() - start < 7)
        return false;
    std::string head = m_prepared.substr(start, 7);
    for (char& c : head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head != "select " && head != "select\t" && head != "select\n")
        return false;
    // One counter serves the whole process, and being atomic it gives cursors made in different
    // threads different names.
    static std::atomic<unsigned long long> made{0};
    const std::string name = "ql_cursor_" + std::to_string(++made);
    const std::string declare = m_connection->GetDialect().DeclareCursor(name, m_prepared);
    if (!QlSqlOk(SQLExecDirect(m_hstmt, (SQLCHAR*)declare.c_str(), SQL_NTS))) {
        // Refused (a SELECT that cannot be held): read whole, as prepared.
        SQLFreeStmt(m_hstmt, SQL_CLOSE);
        Check(SQLPrepare(m_hstmt, (SQLCHAR*)m_prepared.c_str(), SQL_NTS), false, false);
        return false;
    }
    // The handle must be free of the DECLARE before it can take the fetches. Position 0 stands
    // before the first row.
    SQLFreeStmt(m_hstmt, SQL_CLOSE);
    m_serverCursor = name;
    m_serverPosition = 0;
    m_serverAtEnd = false;
    return true;
}

// Rounds m_blockRows up to whole rowsets: 1000 rows with a rowset of 300 give (1000 + 299) / 300 =
// 4 rowsets, 1200 rows. A rowset larger than the block gives one rowset.
long long QlODBCCursor::ServerFetchRows() const
{
    SQLULEN rowset = 1;
    SQLGetStmtAttr(m_hstmt, SQL_ATTR_ROW_ARRAY_SIZE, &rowset, 0, nullptr);
    const long long r = static_cast<long long>(std::max<SQLULEN>(rowset, 1));
    // Whole rowsets, so that only the last block's last rowset is short.
    return std::max<long long>(1, (std::max<long long>(m_blockRows, r) + r - 1) / r) * r;
}

// Fetches rows rows from the zero-based row first and leaves them as the open result of m_hstmt.
// When first is where the last block ended the server just reads on; otherwise the cursor is moved
// there.
short QlODBCCursor::FetchServerBlock(long long first, long long rows)
{
    const QlODBCDialect& dialect = m_connection->GetDialect();
    SQLFreeStmt(m_hstmt, SQL_CLOSE);
    const bool moved = first != m_serverPosition;
    const std::string sql =
        moved ? dialect.MoveAndFetch(m_serverCursor, first, rows) : dialect.FetchForward(m_serverCursor, rows);
    m_serverPosition = -1;  // unknown until the block has come
    // If this throws, the position stays at -1, which equals no row, so the next call moves to its
    // place instead of reading on from an unknown one.
    Check(SQLExecDirect(m_hstmt, (SQLCHAR*)sql.c_str(), SQL_NTS), false, false);
    SQLSMALLINT columns = 0;
    // The move and the fetch can come back as two results. One without columns is the move's and
    // is stepped over, so that the rows are the current result.
    if (moved && QlSqlOk(SQLNumResultCols(m_hstmt, &columns)) && columns == 0)
        Check(SQLMoreResults(m_hstmt), false, false);
    SQLLEN got = 0;
    Check(SQLRowCount(m_hstmt, &got), false, false);
    m_serverPosition = first + std::max<SQLLEN>(got, 0);
    // Fewer rows than asked mean the end: 700 of 1200. If the result ends exactly with the block
    // this stays false, and the next block comes empty.
    m_serverAtEnd = got < rows;
    return SQL_SUCCESS;
}

// rows stays untouched on false. A driver that does not know the count may succeed with -1, so the
// caller has to expect a negative number.
bool QlODBCCursor::AffectedRows(QlSqlLen& rows) const
{
    SQLLEN n = 0;
    if (!m_hstmt || !QlSqlOk(SQLRowCount(m_hstmt, &n)))
        return false;
    rows = n;
    return true;
}

void QlODBCCursor::CloseServerCursor()
{
    if (m_serverCursor.empty())
        return;
    const std::string close = m_connection ? m_connection->GetDialect().CloseCursor(m_serverCursor) : std::string();
    // The name is dropped first and the results of the calls below are not checked: this runs
    // while statements are being given up, where a failed CLOSE must not throw.
    m_serverCursor.clear();
    if (!m_hstmt || close.empty())
        return;
    // An open result has to be closed before the handle can run another statement.
    SQLFreeStmt(m_hstmt, SQL_CLOSE);
    SQLExecDirect(m_hstmt, (SQLCHAR*)close.c_str(), SQL_NTS);
    SQLFreeStmt(m_hstmt, SQL_CLOSE);
}

int QlODBCCursor::BindByPos(unsigned short position, void* buffer, int columnSize, void* indicator,
                            int fieldType)
{
    // m_bound is what BindChanged believes to be bound. A direct bind makes that stale, so it is
    // forgotten and the next BindChanged binds anew.
    m_bound.clear();
    return BindParameter(position, buffer, columnSize, indicator, fieldType);
}

int QlODBCCursor::BindParameter(unsigned short position, void* buffer, int columnSize, void* indicator,
                                int fieldType)
{
    SQLSMALLINT cType, sqlType;
    // A field type without a binding gives -1 and no exception, unlike an error of the driver.
    if (fieldType < 1 || (fieldType > 127 && fieldType != kBindDoubleText) || !ParameterTypes(fieldType, cType, sqlType))
        return -1;
    // Texts and binaries give their width as the buffer length, so that
    // parameter arrays step through them.
    const bool variable = cType == SQL_C_CHAR || cType == SQL_C_BINARY;
    // The driver keeps the addresses and reads buffer and indicator only when the statement is
    // executed, so both must stay in place until then. A negative width is passed as 0.
    return Check(SQLBindParameter(m_hstmt, position, SQL_PARAM_INPUT, cType, sqlType,
                                  columnSize < 0 ? 0 : static_cast<SQLULEN>(columnSize), 0, buffer,
                                  variable && columnSize > 0 ? columnSize : 0, static_cast<SQLLEN*>(indicator)),
                 false, false);
}

int QlODBCCursor::BindByPos(QlODBCBind& bind)
{
    return BindByPos(static_cast<unsigned short>(bind.m_position), bind.m_buffer, bind.m_size, bind.m_indicator,
                     bind.m_fieldType);
}

// Errors of the driver are thrown from the single binds; an unknown field type is passed over, and
// the answer is 0.
int QlODBCCursor::Bind(QlArray<QlODBCBind>& binds)
{
    for (int i = 0; i < binds.GetSize(); ++i)
        BindByPos(binds[i]);
    return 0;
}

// Binds only the parameters whose type, width, buffer or indicator differ from the last call,
// which spares driver calls when a statement is run again and again. New values in the same
// buffers need no new bind. Positions below 1 are skipped.
int QlODBCCursor::BindChanged(QlArray<QlODBCBind>& binds)
{
    for (int i = 0; i < binds.GetSize(); ++i) {
        const QlODBCBind& b = binds[i];
        if (b.m_position < 1)
            continue;
        const size_t k = static_cast<size_t>(b.m_position - 1);
        // Position 5 with 2 remembered grows the list to 5. The new entries have field type -1,
        // which no bindable type equals, so they are bound when their turn comes.
        if (k >= m_bound.size())
            m_bound.resize(k + 1, BoundParameter{-1, 0, nullptr, nullptr});
        BoundParameter& was = m_bound[k];
        if (was.fieldType == b.m_fieldType && was.size == b.m_size && was.buffer == b.m_buffer &&
            was.indicator == b.m_indicator)
            continue;
        // Forgotten until the bind has succeeded (a failure throws).
        was.fieldType = -1;
        const int rc = BindParameter(static_cast<unsigned short>(b.m_position), b.m_buffer, b.m_size,
                                     b.m_indicator, b.m_fieldType);
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
            was = BoundParameter{b.m_fieldType, b.m_size, b.m_buffer, b.m_indicator};
    }
    return 0;
}

// Binds a result column to buffer and indicator, which the driver fills at each fetch and which
// must live as long. An unknown field type gives -1.
int QlODBCCursor::DefineByPos(unsigned short column, void* buffer, int bufferLength, void* indicator,
                              int fieldType)
{
    SQLSMALLINT cType;
    if (fieldType < 1 || fieldType > 127 || !ColumnType(fieldType, cType))
        return -1;
    // In bulk mode the column is noted too, since BulkAddAsArrays binds the same buffers as
    // parameters of an INSERT.
    if (m_bulkPrepared)
        m_defined.push_back({column, buffer, bufferLength, indicator, fieldType});
    return Check(SQLBindCol(m_hstmt, column, cType, buffer, bufferLength, static_cast<SQLLEN*>(indicator)), false,
                 false);
}

int QlODBCCursor::DefineByPos(QlODBCBind& bind)
{
    return DefineByPos(static_cast<unsigned short>(bind.m_position), bind.m_buffer, bind.m_size, bind.m_indicator,
                       bind.m_fieldType);
}

int QlODBCCursor::Define(QlArray<QlODBCBind>& binds)
{
    for (int i = 0; i < binds.GetSize(); ++i)
        DefineByPos(binds[i]);
    return 0;
}

// Sets how many rows one fetch brings, with arrays bound column by column. The driver writes to
// rowsFetched and rowStatus at each fetch, so they must outlive the fetching, and rowStatus needs
// one element per row. A second call is refused until ClearRowset or a new statement.
bool QlODBCCursor::InitRowset(unsigned short rows, QlSqlULen* rowsFetched, unsigned short* rowStatus)
{
    if (m_rowsetInitialized)
        return false;
    m_rowsetSize = rows;
    m_rowsFetched = rowsFetched;
    SQLSetStmtAttr(m_hstmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(m_hstmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows)), 0);
    SQLSetStmtAttr(m_hstmt, SQL_ATTR_ROW_STATUS_PTR, rowStatus, 0);
    SQLSetStmtAttr(m_hstmt, SQL_ATTR_ROWS_FETCHED_PTR, rowsFetched, 0);
    m_rowsetInitialized = true;
    return true;
}

// Forgets the members so that InitRowset may run again. The attributes of the statement, its
// pointers included, stay set until it does.
void QlODBCCursor::ClearRowset()
{
    m_rowsetSize = 0;
    m_rowsFetched = nullptr;
    m_rowsetInitialized = false;
}

// Operation 1 prepares the statement for adding rows, operation 2 adds the rows now in the bound
// buffers. The SELECT and the column binds belong between the two.
short QlODBCCursor::BulkOpration(long rows, short operation)
{
    const SQLPOINTER size = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows < 0 ? 0 : rows));
    SQLRETURN rc;
    if (operation == 1) {
        m_bulkPrepared = true;
        // Concurrency and cursor type have to be set before the SELECT is executed; ODBC does not
        // take them while a cursor is open.
        SQLSetStmtAttr(m_hstmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_ROWVER), 0);
        SQLSetStmtAttr(m_hstmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_DYNAMIC), 0);
        SQLSetStmtAttr(m_hstmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
        rc = SQLSetStmtAttr(m_hstmt, SQL_ATTR_ROW_ARRAY_SIZE, size, 0);
    } else if (operation == 2) {
        short code = 0;
        // Returns false before anything has been executed when arrays cannot be used, and the
        // driver's own bulk add then runs.
        if (BulkAddAsArrays(rows, code))
            return code;
        // Set again for each batch, since the last one may have fewer rows than were prepared for.
        SQLSetStmtAttr(m_hstmt, SQL_ATTR_ROW_ARRAY_SIZE, size, 0);
        rc = SQLBulkOperations(m_hstmt, SQL_ADD);
    } else {
        rc = operation;
    }
    return Check(rc, true, false);
}

// Begins a bulk add and chooses its way: a cursor the driver adds rows through, or an INSERT run
// with parameter arrays. BulkAddBind for each column and BulkAddRows for each batch follow.
short QlODBCCursor::BulkAddPrepare(const char* table, const char* columns, int columnCount, long rows)
{
    const QlODBCDialect dialect = m_connection ? m_connection->GetDialect() : QlODBCDialect();
    SQLUINTEGER keyset = 0;
    // The driver is asked whether its keyset cursors can add in bulk; PostgreSQL goes the INSERT
    // way without asking. m_bulkByParameters keeps the choice, because BulkAddBind and BulkAddRows
    // must go the same way.
    const bool offered = m_connection && m_connection->m_hdbc && !dialect.IsPostgreSql() &&
                         QlSqlOk(SQLGetInfo(m_connection->m_hdbc, SQL_KEYSET_CURSOR_ATTRIBUTES1, &keyset,
                                            sizeof keyset, nullptr)) &&
                         (keyset & SQL_CA1_BULK_ADD);
    m_bulkByParameters = !offered;
    if (offered) {
        BulkOpration(rows, 1);
        return DirectExecute(dialect.BulkAddSelect(Text(table), Text(columns)).c_str());
    }
    SQLSetStmtAttr(m_hstmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(m_hstmt, SQL_ATTR_PARAMSET_SIZE,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows < 1 ? 1 : rows)), 0);
    return static_cast<short>(Prepare(dialect.BulkAddInsert(Text(table), Text(columns), columnCount).c_str()));
}

// Must follow BulkAddPrepare, which decides between parameter and column. The arrays of bind are
// bound by address, so it has to live until the last BulkAddRows.
int QlODBCCursor::BulkAddBind(unsigned short column, QlColumnBind& bind)
{
    if (m_bulkByParameters)
        return BindByPos(column, bind.GetData(), bind.GetFieldSize(), bind.GetIndicator(), bind.GetFieldType());
    return DefineByPos(column, bind.GetData(), bind.GetFieldSize(), bind.GetIndicator(), bind.GetFieldType());
}

// Adds the first rows rows of the bound arrays: 2500 rows through arrays of 1000 take calls with
// 1000, 1000 and 500. SQL_NEED_DATA comes back when values given at execution are due, to be sent
// with ParamData and PutData.
short QlODBCCursor::BulkAddRows(long rows)
{
    if (!m_bulkByParameters)
        return BulkOpration(rows, 2);
    // The paramset size follows the batch; a count below 1 is sent as 1.
    SQLSetStmtAttr(m_hstmt, SQL_ATTR_PARAMSET_SIZE,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows < 1 ? 1 : rows)), 0);
    return Check(SQLExecute(m_hstmt), true, false);
}

// Sends one value and asks for the next: SQLParamData ends the value just put, so each call must
// bring a value whole, not a piece of one. While more are due it returns SQL_NEED_DATA and token
// tells which one.
short QlODBCCursor::PutData(const void* data, QlSqlLen length, void** token)
{
    // In an array INSERT the statement that waits for data is m_bulkStatement, not m_hstmt.
    void* statement = m_bulkWaiting ? m_bulkStatement : m_hstmt;
    const SQLRETURN put = SQLPutData(statement, const_cast<void*>(data), length);
    if (!QlSqlOk(put)) {
        m_bulkWaiting = false;
        return CheckOn(statement, put, false, false);
    }
    SQLPOINTER next = nullptr;
    const SQLRETURN rc = SQLParamData(statement, &next);
    if (token)
        *token = next;
    // With the last value the statement has run, and later calls concern m_hstmt again.
    if (rc != SQL_NEED_DATA)
        m_bulkWaiting = false;
    return CheckOn(statement, rc, true, false);
}

// Gives the token of the first value after an execution that answered SQL_NEED_DATA. The code is
// returned unchecked, so unlike PutData a failure does not throw here.
short QlODBCCursor::ParamData(void** token)
{
    void* statement = m_bulkWaiting ? m_bulkStatement : m_hstmt;
    SQLPOINTER value = nullptr;
    const SQLRETURN rc = SQLParamData(statement, &value);
    if (token)
        *token = value;
    if (rc != SQL_NEED_DATA)
        m_bulkWaiting = false;
    return rc;
}

namespace {

// "SELECT a,b FROM t ..." -> t and "a,b"; false for another form.
bool SelectTableAndColumns(const std::string& sql, std::string& table, std::string& columns)
{
    // Searched in a lowercase copy and cut from the original, so the names keep their case. Both
    // have the same length, which lets positions found in one serve the other.
    std::string lower = sql;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    size_t start = lower.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || lower.compare(start, 7, "select ") != 0)
        return false;
    start += 7;
    const size_t from = lower.find(" from ", start);
    if (from == std::string::npos)
        return false;
    columns = sql.substr(start, from - start);
    // A call or a quoted name could hold commas that BulkAddAsArrays would count as columns:
    // "f(a,b)" would give two. Searching from start - 1 takes in the blank after SELECT, so "
    // distinct " is found right behind it.
    if (columns.find_first_of("*()'\"") != std::string::npos || lower.find(" distinct ", start - 1) < from)
        return false;
    size_t t = lower.find_first_not_of(" ", from + 6);
    if (t == std::string::npos)
        return false;
    // The name ends at a blank, comma or semicolon: "t where 1=0" gives t, while "t, u" and "t
    // join u" fail the test of the rest below.
    const size_t end = lower.find_first_of(" \t\r\n,;", t);
    table = sql.substr(t, end == std::string::npos ? std::string::npos : end - t);
    const std::string rest = end == std::string::npos ? std::string() : lower.substr(end);
    // One table: whatever follows is a condition or nothing.
    const size_t more = rest.find_first_not_of(" \t\r\n");
    return !table.empty() && (more == std::string::npos || rest.compare(more, 6, "where ") == 0);
}

}  // namespace

// On PostgreSQL, adds the rows bound to the bulk SELECT through an INSERT with parameter arrays.
// False means nothing was executed and the caller must go another way; true puts the result in
// code. The INSERT is prepared for the first batch and kept until FreeStatement, so later batches
// use the buffers bound then.
bool QlODBCCursor::BulkAddAsArrays(long rows, short& code)
{
    if (!m_connection || !m_connection->GetDialect().IsPostgreSql() || !m_bulkPrepared || m_defined.empty())
        return false;
    if (!m_bulkStatement) {
        std::string table, columns;
        if (!SelectTableAndColumns(m_bulkSelect, table, columns))
            return false;
        // One column more than there are commas: "a,b,c" gives 3.
        int count = 1;
        for (char ch : columns)
            count += ch == ',';
        std::vector<DefinedColumn> defined = m_defined;
        // Parameter k of the INSERT must be column k of the SELECT, so the defined columns are
        // sorted and have to run 1, 2, 3 without a gap: 1, 2, 4 or 1, 2, 2 are refused.
        std::sort(defined.begin(), defined.end(),
                  [](const DefinedColumn& a, const DefinedColumn& b) { return a.column < b.column; });
        for (size_t i = 0; i < defined.size(); ++i)
            if (defined[i].column != i + 1)
                return false;
        if (static_cast<int>(defined.size()) != count)
            return false;
        SQLSMALLINT cType, sqlType;
        for (const DefinedColumn& d : defined)
            if (d.fieldType == 19 || d.fieldType == 20 || !ParameterTypes(d.fieldType, cType, sqlType))
                return false;  // a numeric structure has no parameter form here
        SQLHSTMT statement = SQL_NULL_HSTMT;
        if (!QlSqlOk(SQLAllocHandle(SQL_HANDLE_STMT, m_connection->m_hdbc, &statement)))
            return false;
        // Stored before the calls that can throw, so that FreeStatement frees it in any case.
        m_bulkStatement = statement;
        SQLSetStmtAttr(statement, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
        const std::string insert = m_connection->GetDialect().BulkAddInsert(table, columns, count);
        CheckOn(statement, SQLPrepare(statement, (SQLCHAR*)insert.c_str(), SQL_NTS), false, false);
        for (const DefinedColumn& d : defined) {
            ParameterTypes(d.fieldType, cType, sqlType);
            const bool variable = cType == SQL_C_CHAR || cType == SQL_C_BINARY;
            CheckOn(statement,
                    SQLBindParameter(statement, d.column, SQL_PARAM_INPUT, cType, sqlType,
                                     d.length < 0 ? 0 : static_cast<SQLULEN>(d.length), 0, d.buffer,
                                     variable && d.length > 0 ? d.length : 0, static_cast<SQLLEN*>(d.indicator)),
                    false, false);
        }
    }
    // From batch to batch only the number of rows changes; the statement and its bindings stay.
    SQLSetStmtAttr(m_bulkStatement, SQL_ATTR_PARAMSET_SIZE,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows < 1 ? 1 : rows)), 0);
    const SQLRETURN rc = SQLExecute(m_bulkStatement);
    // Set before the code is checked, so that ParamData and PutData then address this statement.
    m_bulkWaiting = rc == SQL_NEED_DATA;
    code = CheckOn(m_bulkStatement, rc, true, false);
    return true;
}

namespace {

// The value of each hex digit; 16 for every other character.
struct HexDigits {
    unsigned char value[256];
    HexDigits()
    {
        // The values 0 to 15 leave bit 4 clear and 16 sets it, so HexToBytes can join all values
        // with "or" and test them once at its end.
        std::memset(value, 16, sizeof value);
        for (int i = 0; i < 10; ++i)
            value['0' + i] = static_cast<unsigned char>(i);
        for (int i = 0; i < 6; ++i)
            value['a' + i] = value['A' + i] = static_cast<unsigned char>(10 + i);
    }
};
const HexDigits kHexDigits;

// The value of each base64 digit; kBase64Pad for '=', kBase64Space for the
// line breaks and blanks between digits, kBase64Bad for every other byte.
constexpr unsigned char kBase64Pad = 64, kBase64Space = 65, kBase64Bad = 66;
struct Base64Digits {
    unsigned char value[256];
    Base64Digits()
    {
        // The three marks lie above the digit values 0 to 63, so "below 64" is the whole test for
        // a digit.
        std::memset(value, kBase64Bad, sizeof value);
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(digits[i])] = static_cast<unsigned char>(i);
        value['='] = kBase64Pad;
        for (unsigned char c : {'\n', '\r', ' ', '\t'})
            value[c] = kBase64Space;
    }
};
const Base64Digits kBase64Digits;

// The digits of each place of a quad shifted to their bits of its 24; a byte
// that is no digit sets bit 31.
struct Base64Places {
    uint32_t place[4][256];
    Base64Places()
    {
        for (int k = 0; k < 4; ++k)
            for (int c = 0; c < 256; ++c) {
                const uint32_t v = kBase64Digits.value[c];
                // The shifts are 18, 12, 6 and 0. "TWFu" has the values 19, 22, 5 and 46, and
                // joined they make 0x4D616E, the bytes of "Man". Bit 31 is outside the 24, so one
                // test finds a bad byte at any place.
                place[k][c] = v < 64 ? v << (18 - 6 * k) : 0x80000000u;
            }
    }
};
// Must stay below kBase64Digits, which its constructor reads: objects of one file are built in the
// order of their definitions.
const Base64Places kBase64Places;

#if defined(QL_ODBC_BASE64_SSSE3)
// Digits decoded 16 at a time into 12 bytes, passing over the line breaks
// that follow whole quads; stops before the first 16 that hold anything
// else (a pad, another break, a byte no digit). Answers the characters read
// and sets produced to the bytes written.
__attribute__((target("ssse3"))) size_t Base64Runs(const unsigned char* p, size_t chars, unsigned char* out,
                                                   size_t& produced)
{
    // A byte is a digit when the classes of its high and of its low half
    // share no bit: its high half picks one of the bits 1, 2, 4, 8 (16 for
    // halves no digit has), its low half sets those of the high halves it
    // is no digit under (16 always).
    const __m128i lowClasses = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                             0x1B, 0x1B, 0x1B, 0x1A);
    const __m128i highClasses = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                              0x10, 0x10, 0x10, 0x10);
    // What a digit adds to give its value, by its high half ('/' by 1).
    const __m128i shifts = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i halves = _mm_set1_epi8(0x0F), slash = _mm_set1_epi8('/'), zero = _mm_setzero_si128();
    // The weights 64 and 1 join two 6-bit values, then 4096 and 1 join two such pairs: 19, 22 give
    // 1238, 5, 46 give 366, and 1238 * 4096 + 366 is 0x4D616E.
    const __m128i pairs = _mm_set1_epi32(0x01400140), quads = _mm_set1_epi32(0x00011000);
    // Each quad's 24 bits lie in a little-endian lane of 32, so its bytes are picked as 2, 1, 0.
    // The four bytes left over are set to zero at the end.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    size_t i = 0;
    unsigned char* o = out;
    // Runs only while 16 characters are left, so the load does not read past the text.
    while (i + 16 <= chars) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i high = _mm_and_si128(_mm_srli_epi32(c, 4), halves);
        const __m128i low = _mm_and_si128(c, halves);
        const __m128i clash =
            _mm_and_si128(_mm_shuffle_epi8(lowClasses, low), _mm_shuffle_epi8(highClasses, high));
        // One bit for each byte that is no digit; 0 means all 16 are.
        const int others = ~_mm_movemask_epi8(_mm_cmpeq_epi8(clash, zero)) & 0xFFFF;
        // The comparison gives -1 for '/', which moves it from entry 2 to entry 1: 47 + 16 = 63.
        // '+' stays at entry 2: 43 + 19 = 62.
        const __m128i shift = _mm_shuffle_epi8(shifts, _mm_add_epi8(high, _mm_cmpeq_epi8(c, slash)));
        const __m128i values = _mm_add_epi8(c, shift);
        // 6-bit values to 12-bit pairs, to 24-bit quads, to their bytes.
        const __m128i bits = _mm_madd_epi16(_mm_maddubs_epi16(values, pairs), quads);
        const __m128i bytes = _mm_shuffle_epi8(bits, order);
        if (others == 0) {
            // Stored as 8 and 4 bytes, exactly the 12 produced, so nothing is written beyond the
            // decoded length.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
            const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
            std::memcpy(o + 8, &last, 4);
            o += 12;
            i += 16;
            continue;
        }
        // The whole quads before a line break, and on after it.
        const int first = __builtin_ctz(static_cast<unsigned>(others));
        // A break inside a quad, or any byte but a newline, is left to the caller, which takes it
        // character by character.
        if (first % 4 != 0 || p[i + static_cast<size_t>(first)] != '\n')
            break;
        alignas(16) unsigned char part[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(part), bytes);
        // With the newline at 8, two quads give 6 bytes and i moves on by 9. A newline at 0 copies
        // nothing and is just passed over.
        std::memcpy(o, part, static_cast<size_t>(first / 4 * 3));
        o += first / 4 * 3;
        i += static_cast<size_t>(first) + 1;
    }
    produced = static_cast<size_t>(o - out);
    return i;
}

// Base64Runs is compiled for SSSE3 even where the rest is not, so it may be called only on a
// processor that has it. The processor data is set up first because this runs among the static
// initializers.
const bool kBase64Ssse3 = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
#endif

}  // namespace

// Writes chars / 2 bytes to out, in blocks of 32 digits where SSE2 is there and the rest by table.
// An odd count or a character that is no hex digit gives false, and out may then be partly
// written.
bool QlODBCCursor::HexToBytes(const char* hex, size_t chars, unsigned char* out)
{
    if (chars % 2 != 0)
        return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(hex);
    size_t i = 0;
#if defined(__SSE2__)
    // 32 digits at a time: each digit's value from its range ('0'-'9',
    // 'a'-'f' or 'A'-'F'), checked, then the pairs joined into bytes.
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), lower = _mm_set1_epi8(0x20),
                  a = _mm_set1_epi8('a'), five = _mm_set1_epi8(5), ten = _mm_set1_epi8(10),
                  low = _mm_set1_epi16(0x00FF), bias = _mm_set1_epi8(static_cast<char>(0x80));
    // Gathers the bad characters of all blocks, so that one test after the loop replaces a branch
    // in each round.
    __m128i bad = _mm_setzero_si128();
    auto values = [&](__m128i c) {
        // Unsigned comparisons through the sign bias.
        const __m128i d = _mm_sub_epi8(c, zero);
        const __m128i isDigit = _mm_cmpgt_epi8(_mm_xor_si128(nine, bias), _mm_xor_si128(d, bias));
        const __m128i isDigitOrNine = _mm_or_si128(isDigit, _mm_cmpeq_epi8(d, nine));
        // Setting bit 0x20 folds the capitals onto the small letters: 'C' becomes 'c', less 'a' is
        // 2, plus ten is 12. Characters outside a to f give more than 5 in the unsigned
        // comparison.
        const __m128i l = _mm_sub_epi8(_mm_or_si128(c, lower), a);
        const __m128i isLetter = _mm_or_si128(_mm_cmpgt_epi8(_mm_xor_si128(five, bias), _mm_xor_si128(l, bias)),
                                              _mm_cmpeq_epi8(l, five));
        bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_or_si128(isDigitOrNine, isLetter), _mm_set1_epi8(-1)));
        return _mm_or_si128(_mm_and_si128(isDigitOrNine, d), _mm_and_si128(isLetter, _mm_add_epi8(l, ten)));
    };
    for (; i + 32 <= chars; i += 32) {
        const __m128i v0 = values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        const __m128i v1 = values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)));
        // Each 16-bit lane holds a pair, its first digit in the low byte.
        const __m128i b0 = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v0, low), 4), _mm_srli_epi16(v0, 8));
        const __m128i b1 = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v1, low), 4), _mm_srli_epi16(v1, 8));
        // The pair "4D" has become 4 << 4 | 13 = 0x4D in its 16-bit lane; packing narrows 16 such
        // lanes to 16 bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i / 2), _mm_packus_epi16(b0, b1));
    }
    if (_mm_movemask_epi8(bad) != 0)
        return false;
#endif
    unsigned rest = 0;
    // Takes what is left after the blocks. chars is even, so p[i + 1] is still within the text.
    for (; i < chars; i += 2) {
        const unsigned high = kHexDigits.value[p[i]], low = kHexDigits.value[p[i + 1]];
        rest |= high | low;
        out[i / 2] = static_cast<unsigned char>(high << 4 | low);
    }
    return rest < 16;
}

// Decodes base64 in which breaks and blanks may stand between digits. Whole quads go through fast
// paths whenever no quad is begun; the lower part takes single characters around breaks, pads and
// split quads. out needs chars / 4 * 3 + 3 bytes, and after a false its content is not to be used.
bool QlODBCCursor::Base64ToBytes(const char* text, size_t chars, unsigned char* out, size_t& length)
{
    const unsigned char* v = kBase64Digits.value;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + chars;
    length = 0;
    uint32_t bits = 0;
    int digits = 0;     // of the quad begun
    int pads = 0, padsDue = 0;
    while (p < end) {
        if (digits == 0 && padsDue == 0) {
            // Whole quads of digits at once, up to a break or the end.
            const uint32_t(&place)[4][256] = kBase64Places.place;
            unsigned char* o = out + length;
#if defined(QL_ODBC_BASE64_SSSE3)
            if (kBase64Ssse3) {
                size_t produced = 0;
                p += Base64Runs(p, static_cast<size_t>(end - p), o, produced);
                o += produced;
            }
#endif
            while (end - p >= 4) {
                // A quad holding anything but digits sets bit 31 and is not consumed; its
                // characters then go one by one.
                const uint32_t q = place[0][p[0]] | place[1][p[1]] | place[2][p[2]] | place[3][p[3]];
                if (q & 0x80000000u)
                    break;
                o[0] = static_cast<unsigned char>(q >> 16);
                o[1] = static_cast<unsigned char>(q >> 8);
                o[2] = static_cast<unsigned char>(q);
                o += 3;
                p += 4;
            }
            length = static_cast<size_t>(o - out);
            if (p == end)
                break;
        }
        const unsigned char c = v[*p++];
        if (c == kBase64Space)
            continue;
        if (c == kBase64Bad)
            return false;
        if (c == kBase64Pad) {
            if (padsDue == 0) {
                // The quad's last bytes: 2 digits give one, 3 give two.
                if (digits < 2)
                    return false;
                padsDue = 4 - digits;
                // Two digits hold 12 bits and three hold 18, so the spare low bits are shifted
                // out. "TQ==" has 19 and 16, making 1232, and 1232 >> 4 is 77, 'M'. "TWE=" makes
                // 79236: >> 10 is 77, and the low byte of >> 2 is 97, 'a'.
                out[length++] = static_cast<unsigned char>(bits >> (digits == 2 ? 4 : 10));
                if (digits == 3)
                    out[length++] = static_cast<unsigned char>(bits >> 2);
                digits = 0;
            }
            // One pad too many fails here; one too few, as in "TQ=", fails at the end.
            if (++pads > padsDue)
                return false;
            continue;
        }
        if (padsDue != 0)
            return false;  // digits after the padding
        bits = bits << 6 | c;
        if (++digits == 4) {
            out[length] = static_cast<unsigned char>(bits >> 16);
            out[length + 1] = static_cast<unsigned char>(bits >> 8);
            out[length + 2] = static_cast<unsigned char>(bits);
            length += 3;
            digits = 0;
            bits = 0;
        }
    }
    // An unfinished quad or a missing pad means that the text was cut. An empty text succeeds with
    // length 0.
    return digits == 0 && pads == padsDue;
}

namespace {

// A text column of the fetched row read whole into text (chars of it, no
// terminator kept), in pieces the indicator sizes, text grown as needed:
// -1 NULL, 0 read, 1 longer than most.
template <class Buffer>
int ReadWholeText(QlODBCCursor& cursor, SQLHSTMT h, unsigned short column, Buffer& text, size_t& chars, size_t most)
{
    chars = 0;
    // The least that can make progress: one character and the terminator that the driver adds to
    // each piece.
    if (text.size() < 2)
        text.resize(2);
    for (;;) {
        const size_t room = text.size() - chars;
        SQLLEN indicator = 0;
        const SQLRETURN rc =
            SQLGetData(h, column, SQL_C_CHAR, text.data() + chars, static_cast<SQLLEN>(room), &indicator);
        // A call after the last piece finds nothing more; what was gathered so far is the whole
        // value.
        if (rc == SQL_NO_DATA)
            return 0;
        if (!QlSqlOk(rc))
            cursor.CheckError(__FILE__, "ReadWholeText", __LINE__);
        if (indicator == SQL_NULL_DATA)
            return -1;
        if (rc == SQL_SUCCESS) {
            // The indicator is the length left before this piece. Where the driver does not know
            // it, the terminator marks the end.
            chars += indicator >= 0
                         ? std::min(room - 1, static_cast<size_t>(indicator))
                         : std::strlen(reinterpret_cast<const char*>(text.data() + chars));
            return chars > most ? 1 : 0;
        }
        // Cut (01004): the piece filled the room but for its terminator.
        const size_t need = indicator >= 0 ? chars + static_cast<size_t>(indicator) : 2 * text.size();
        // The next piece overwrites this one's terminator. With room 101 and a value of 250, the
        // first piece gives 100 characters, the text grows to 251, and the second call brings the
        // other 150.
        chars += room - 1;
        // Tested before growing, so the resize below stays within most + 1.
        if (chars > most || need > most)
            return 1;
        text.resize(std::max(need, chars) + 1);
    }
}

}  // namespace

// Answers -1 for NULL, 0 when read and 1 when longer than most. The size of text is its capacity
// and chars the length read, so a caller can pass the same buffer for row after row.
int QlODBCCursor::GetLongText(unsigned short column, std::vector<unsigned char>& text, size_t& chars, size_t most)
{
    return ReadWholeText(*this, m_hstmt, column, text, chars, most);
}

// Reads a column that comes as base64 text and decodes it into out. The answer is -1 for NULL, 0
// when read, and 1 for a value over limit or a text that does not decode. The size of out on entry
// steers how much text is asked for at first.
int QlODBCCursor::GetBase64Binary(unsigned short column, std::vector<unsigned char>& out, size_t& length,
                                  size_t limit)
{
    length = 0;
    // Room for the text of out's size at once: the driver converts the whole
    // value again for every piece asked.
    const size_t most = Base64Chars(limit);
    const size_t start = std::min(most, Base64Chars(out.size())) + 1;
    if (m_hexText.size() < start)
        m_hexText.resize(start);
    size_t have = 0;
    const int got = ReadWholeText(*this, m_hstmt, column, m_hexText, have, most);
    if (got != 0)
        return got;
    // Four characters give three bytes, and the extra 3 cover an unfinished quad: 10 characters
    // make room for 10 / 4 * 3 + 3 = 9.
    if (out.size() < have / 4 * 3 + 3)
        out.resize(have / 4 * 3 + 3);
    if (!Base64ToBytes(m_hexText.data(), have, out.data(), length) || length > limit) {
        length = 0;
        return 1;
    }
    return 0;
}

// Reads a binary column piece by piece, as bytes or, where the dialect asks, as hex digits. It
// answers -1 for NULL, 0 when read, and 1 for a value over limit or bad digits. out may end up
// larger than length.
int QlODBCCursor::GetLongBinary(unsigned short column, std::vector<unsigned char>& out, size_t& length, size_t limit)
{
    length = 0;
    if (out.size() < 256)
        out.resize(256);
    bool hex = m_connection && m_connection->GetDialect().LongBinaryAsHex();
    if (hex) {
        // Only a column the driver reports as binary comes as digits when asked for as characters.
        // For other types the digits would not be there, so they are read as bytes.
        SQLLEN type = 0;
        hex = QlSqlOk(SQLColAttribute(m_hstmt, column, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type)) &&
              (type == SQL_LONGVARBINARY || type == SQL_VARBINARY || type == SQL_BINARY);
    }
    for (;;) {
        const size_t room = out.size() - length;
        SQLLEN indicator = 0;
        SQLRETURN rc;
        size_t got;
        if (hex) {
            // Room for the bytes as digits and the terminator.
            m_hexText.resize(2 * room + 1);
            // Room for 1000 bytes asks for 2001 characters, 2000 digits and the terminator, so a
            // cut piece still ends on a whole byte.
            rc = SQLGetData(m_hstmt, column, SQL_C_CHAR, m_hexText.data(), static_cast<SQLLEN>(m_hexText.size()),
                            &indicator);
        } else {
            rc = SQLGetData(m_hstmt, column, SQL_C_BINARY, out.data() + length, static_cast<SQLLEN>(room), &indicator);
        }
        if (rc == SQL_NO_DATA)
            return 0;
        if (!QlSqlOk(rc))
            CheckError(__FILE__, "GetLongBinary", __LINE__);
        if (indicator == SQL_NULL_DATA)
            return -1;
        // The indicator, when it is known, counts what was left before this
        // piece (in digits for hex text).
        const size_t unit = hex ? 2 : 1;
        const bool whole = rc == SQL_SUCCESS;
        // Only the last piece can be shorter than the room, and then the indicator gives its size;
        // a cut piece has filled it.
        got = whole && indicator >= 0 ? std::min(room, static_cast<size_t>(indicator) / unit) : room;
        if (hex && !HexToBytes(m_hexText.data(), got * 2, out.data() + length))
            return 1;
        const size_t before = length;
        length += got;
        if (whole)
            return length > limit ? 1 : 0;
        // Cut (01004): the piece filled the room.
        size_t need = indicator >= 0 ? before + static_cast<size_t>(indicator) / unit : out.size() * 2;
        // Stops as soon as the total is known to be over limit, before memory for it is taken.
        if (length > limit || (indicator >= 0 && need > limit))
            return 1;
        // Grows by at least one byte, so that each round gets further, and to no more than limit +
        // 1, where the one byte over shows a value that is too long. With 256 bytes of room and a
        // value of 900, the second piece brings the remaining 644.
        need = std::min(std::max(need, out.size() + 1), limit + 1);
        out.resize(need);
    }
}

// Opens a result that lists the columns of table. SQLColumns takes the name as a pattern, in which
// '_' and '%' match other characters. The code is returned unchecked, so the caller has to test
// it.
int QlODBCCursor::PrepareColumns(const QlString& table)
{
    return SQLColumns(m_hstmt, nullptr, 0, nullptr, 0, (SQLCHAR*)table.Cstr(), SQL_NTS, (SQLCHAR*)"%", SQL_NTS);
}

// Describes a result column, counted from 1, and lets the dialect turn the SQL type into a field
// type. Without a statement it logs and gives false; an error of the driver throws.
bool QlODBCCursor::GetFieldInfo(unsigned short column, QlString& name, short& fieldType, unsigned long& size,
                                short& precision, short& scale, short& nullable)
{
    if (!m_hstmt) {
        LogError(24347);
        return false;
    }
    std::string buffer(64, '\0');
    SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, canBeNull = 0;
    SQLULEN columnSize = 0;
    SQLRETURN rc = SQLDescribeCol(m_hstmt, column, (SQLCHAR*)&buffer[0], 64, &nameLength, &sqlType, &columnSize,
                                  &digits, &canBeNull);
    // nameLength is that of the full name without its terminator: 63 still fits the 64 bytes, 70
    // asks again with 71.
    if (QlSqlOk(rc) && nameLength >= 64) {
        // A longer name than the usual buffer: asked again in full.
        buffer.assign(static_cast<size_t>(nameLength) + 1, '\0');
        rc = SQLDescribeCol(m_hstmt, column, (SQLCHAR*)&buffer[0], static_cast<SQLSMALLINT>(buffer.size()),
                            &nameLength, &sqlType, &columnSize, &digits, &canBeNull);
    }
    if (!QlSqlOk(rc)) {
        Check(rc, false, false);
        return false;
    }
    name = QlString(buffer.c_str());
    scale = digits;
    nullable = canBeNull;
    const QlODBCDialect& dialect = m_connection ? m_connection->GetDialect() : QlODBCDialect();
    dialect.DescribeType(sqlType, columnSize, fieldType, size, precision);
    return true;
}

// Does nothing without a statement; the driver's answer is not looked at.
void QlODBCCursor::SetOption(unsigned short concurrency, long keysetSize, unsigned short rowsetSize)
{
    if (m_hstmt)
        SQLSetScrollOptions(m_hstmt, concurrency, keysetSize, rowsetSize);
}

// ---- QlColumnBind ---------------------------------------------------------

namespace {

// Bytes per row of a fixed-width field type: the value or the ODBC
// structure it is bound as; 0 for the variable-width and unknown types.
int FixedBytes(short fieldType)
{
    // These widths must agree with the C types the columns are bound as, since the driver steps
    // through the arrays by them. Types 19 and 20 have 8 because QlColumnBind keeps them as
    // doubles.
    switch (fieldType) {
    case 1: case 2: return 1;
    case 3: return 2;
    case 4: case 6: case 21: return 4;
    case 5: case 7: case 19: case 20: return 8;
    case 8: return static_cast<int>(sizeof(SQL_DATE_STRUCT));
    case 22: return static_cast<int>(sizeof(SQL_TIME_STRUCT));
    case 23: return static_cast<int>(sizeof(SQL_TIMESTAMP_STRUCT));
    default: return 0;
    }
}

// Types whose width per row the creator of a QlColumnBind chooses; FixedBytes gives 0 for them.
bool IsVariable(short fieldType)
{
    switch (fieldType) {
    case 9: case 10: case 11: case 12: case 17: case 18: case 127: return true;
    default: return false;
    }
}

}  // namespace

QlColumnBind::QlColumnBind(short fieldType, int rows) : QlColumnBind(fieldType, rows, 0) {}

QlColumnBind::QlColumnBind(short fieldType, int rows, int width)
{
    // Negative counts and widths are taken as 0, so the sizes below cannot wrap.
    m_rows = rows < 0 ? 0 : rows;
    m_fieldType = fieldType;
    size_t bytes;
    if (IsVariable(fieldType)) {
        m_width = width < 0 ? 0 : width;
        m_elementBytes = 1;
        // A row has m_width bytes: 100 rows of 32 take 3200. For binaries this is one pool that
        // all rows share.
        bytes = static_cast<size_t>(m_rows) * static_cast<size_t>(m_width);
    } else {
        m_elementBytes = FixedBytes(fieldType);
        bytes = static_cast<size_t>(m_rows) * static_cast<size_t>(m_elementBytes);
        // Changed after the width was taken, which is 8 for both types.
        if (fieldType == 19 || fieldType == 20)
            m_fieldType = 7;  // kept and bound as doubles
    }
    // At least one element is allocated even for no rows, so the pointers are not null. The
    // brackets at the end zero the memory, which leaves each indicator at 0.
    m_data = new unsigned char[bytes ? bytes : 1]();
    m_indicators = new QlSqlLen[m_rows ? m_rows : 1]();
    // Binary values are packed one behind the other, so the start of each has to be kept.
    if (IsBinary())
        m_offsets = new QlSqlLen[m_rows ? m_rows : 1]();
}

QlColumnBind::~QlColumnBind()
{
    delete[] m_data;
    delete[] m_indicators;
    delete[] m_offsets;
}

bool QlColumnBind::IsBinary() const { return m_fieldType == 9 || m_fieldType == 11 || m_fieldType == 17; }
bool QlColumnBind::IsText() const
{
    return m_fieldType == 10 || m_fieldType == 12 || m_fieldType == 18 || m_fieldType == 127;
}

// BulkAddBind passes this as the column size, which for texts and binaries is also the step from
// row to row.
int QlColumnBind::GetFieldSize() const { return IsVariable(m_fieldType) ? m_width : m_elementBytes; }

// Converts value to the column's C type and writes it with its indicator into row. Only a row out
// of range gives false; a type that is not kept here returns true without a write.
bool QlColumnBind::SetFieldValue(int row, QlVariant& value)
{
    if (row < 0 || row >= m_rows) {
        LogError(24349);
        return false;
    }
    if (m_fieldType < 1 || m_fieldType > 127)
        return true;
    // Binary columns end here as well, having no fixed width and being no text; SetBinaryValue
    // fills them.
    const bool known = m_elementBytes > 0 && (FixedBytes(m_fieldType) > 0 || IsText());
    if (!known)
        return true;
    if (value.GetType() == QlVariant::VarNull) {
        m_indicators[row] = SQL_NULL_DATA;
        return true;
    }
    // Row 3 of a text column 20 wide starts at byte 60, row 3 of a double column at byte 24.
    unsigned char* slot = m_data + static_cast<size_t>(row) * (IsText() ? m_width : m_elementBytes);
    switch (m_fieldType) {
    // For fixed-width C types the driver takes no length from the indicator; 0 just says that the
    // value is not NULL.
    case 1: case 2: m_indicators[row] = 0; *slot = static_cast<unsigned char>(value.ToInt()); return true;
    case 3: {
        m_indicators[row] = 0;
        const int16_t v = static_cast<int16_t>(value.ToInt());
        // Copied as bytes, so the slot need not be aligned for the type.
        std::memcpy(slot, &v, sizeof v);
        return true;
    }
    case 4: {
        m_indicators[row] = 0;
        const int32_t v = value.ToInt();
        std::memcpy(slot, &v, sizeof v);
        return true;
    }
    case 5: case 7: {
        m_indicators[row] = 0;
        const double v = value.ToDouble();
        std::memcpy(slot, &v, sizeof v);
        return true;
    }
    case 6: case 21: {
        m_indicators[row] = 0;
        const float v = static_cast<float>(value.ToDouble());
        std::memcpy(slot, &v, sizeof v);
        return true;
    }
    case 8: case 22: case 23: {
        const QlTime time(value.ToDouble());
        // A time below 0 has no date to write, so the row becomes NULL.
        if (time.GetTime() < 0) {
            m_indicators[row] = SQL_NULL_DATA;
            return true;
        }
        m_indicators[row] = 0;
        if (m_fieldType == 8) {
            SQL_DATE_STRUCT d = {static_cast<SQLSMALLINT>(time.GetYear()),
                                 static_cast<SQLUSMALLINT>(time.GetMonth()),
                                 static_cast<SQLUSMALLINT>(time.GetDay())};
            std::memcpy(slot, &d, sizeof d);
        } else if (m_fieldType == 22) {
            SQL_TIME_STRUCT t = {static_cast<SQLUSMALLINT>(time.GetHour()),
                                 static_cast<SQLUSMALLINT>(time.GetMinute()),
                                 static_cast<SQLUSMALLINT>(time.GetSecond())};
            std::memcpy(slot, &t, sizeof t);
        } else {
            SQL_TIMESTAMP_STRUCT ts = {static_cast<SQLSMALLINT>(time.GetYear()),
                                       static_cast<SQLUSMALLINT>(time.GetMonth()),
                                       static_cast<SQLUSMALLINT>(time.GetDay()),
                                       static_cast<SQLUSMALLINT>(time.GetHour()),
                                       static_cast<SQLUSMALLINT>(time.GetMinute()),
                                       static_cast<SQLUSMALLINT>(time.GetSecond()),
                                       0};
            std::memcpy(slot, &ts, sizeof ts);
        }
        return true;
    }
    default: break;
    }
    if (IsText()) {
        // With no width there is no room even for a terminator, so nothing is written.
        if (m_width < 1)
            return true;
        const QlString text = value.ToString();
        // One byte is left for the terminator: a width of 20 passes 19 as the bound.
        const int n = text.CharBoundary(m_width - 1);
        std::memcpy(slot, text.Cstr(), static_cast<size_t>(n));
        slot[n] = 0;
        // Tells the driver to find the length by the terminator, so a row needs no length of its
        // own.
        m_indicators[row] = SQL_NTS;
    }
    return true;
}

// Rows must be filled in order from 0, since each value starts where the one before ends. It
// returns 1 when stored, 0 when there is no room or the row before has no value, -1 when the first
// value alone is too long, and -2 for a wrong column type or row.
int QlColumnBind::SetBinaryValue(int row, const void* data, unsigned int length)
{
    if (!IsBinary() || row < 0 || row >= m_rows)
        return -2;
    const size_t capacity = static_cast<size_t>(m_rows) * static_cast<size_t>(m_width);
    if (row == 0) {
        m_offsets[0] = 0;
        if (length <= capacity) {
            // The macro gives -length - 100, so 5 bytes are kept as -105. Such an indicator makes
            // the driver ask for the value during execution.
            m_indicators[0] = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(length));
            if (length)
                std::memcpy(m_data, data, length);
            return 1;
        }
        m_indicators[0] = SQL_LEN_DATA_AT_EXEC(4);
        if (capacity >= 4)
            std::memcpy(m_data, data, 4);
        return -1;
    }
    // Undoes the macro: -100 - (-105) = 5. A row never filled has 0 and gives -100, a NULL row has
    // -1 and gives -99; neither has an end to start from.
    const SQLLEN previous = SQL_LEN_DATA_AT_EXEC(0) - m_indicators[row - 1];
    if (previous < 0)
        return 0;
    const size_t end = static_cast<size_t>(m_offsets[row - 1]) + static_cast<size_t>(previous);
    // Subtracting after the first test cannot wrap, where adding could: with capacity 100 and end
    // 90, a length of 20 exceeds the 10 left and is refused.
    if (end > capacity || length > capacity - end)
        return 0;
    m_indicators[row] = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(length));
    m_offsets[row] = static_cast<SQLLEN>(end);
    if (length)
        std::memcpy(m_data + end, data, length);
    return 1;
}

// data points into this object's own buffer, so it lives only as long as the object and must not
// be freed. A row without a value gives true with length 0.
bool QlColumnBind::GetBinaryValue(int row, unsigned char*& data, unsigned int& length)
{
    if (!IsBinary() || row < 0 || row >= m_rows) {
        LogError(11022);
        return false;
    }
    data = m_data + m_offsets[row];
    const SQLLEN n = SQL_LEN_DATA_AT_EXEC(0) - m_indicators[row];
    length = n < 0 ? 0u : static_cast<unsigned int>(n);
    return true;
}

// ---- QlColumnBinds --------------------------------------------------------

QlColumnBind* QlColumnBinds::operator[](int i) const
{
    // An index out of range gives null, so callers can test the pointer instead of the count.
    if (i < 0 || i >= GetSize())
        return nullptr;
    // The base is named because a plain index would call this operator again.
    return QlArray<QlColumnBind*>::operator[](i);
}

// Deletes the binds before emptying the list; the array holds bare pointers, and RemoveAll alone
// would leave the objects behind. Pointers taken from the list are dead afterwards.
void QlColumnBinds::ReleaseAll()
{
    for (int i = 0; i < GetSize(); ++i)
        delete QlArray<QlColumnBind*>::operator[](i);
    RemoveAll();
}

}  // namespace Qel
