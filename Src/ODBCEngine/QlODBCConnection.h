// The ODBC access layer: a connection to a data source through the driver
// manager, its cursors (one statement each) with their parameter and column
// bindings, column-wise buffers for bulk work, and the exception that carries
// a failed statement's diagnostic records.
//
// Every statement on a connection runs through a cursor, which holds the
// connection's recursive lock from Open to Close: statements of one
// connection run one at a time, and one thread may nest cursors. A failed
// ODBC call of a cursor throws a QlODBCException* (allocated with new); the
// catcher logs it, deletes it and closes the cursor.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlMutex.h"
#include "Base/QlString.h"
#include "Base/QlVariant.h"
#include "ODBCEngine/QlODBCDialect.h"
#include "ODBCEngine/VrODBCEngineApi.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Qel {

// The driver manager's length/indicator and row-count types (SQLLEN and
// SQLULEN of a 64-bit unixODBC).
typedef long QlSqlLen;
typedef unsigned long QlSqlULen;

// One diagnostic record.
struct ODBCERRORINFO {
    int32_t nNativeError;
    char szSqlState[512];  // the five-character SQLSTATE
    char szMessage[512];   // at most 510 characters
};

// The diagnostic records of a failed statement, in the driver's order.
class VRODBCENGINE_API QlODBCException : public QlArray<ODBCERRORINFO> {
public:
    // The SQL state of the first record; empty when there is none.
    QlString GetSqlState() const;
};

class QlODBCBind;
class QlColumnBind;

class VRODBCENGINE_API QlODBCConnection {
public:
    QlODBCConnection();
    virtual ~QlODBCConnection();
    QlODBCConnection(const QlODBCConnection&) = delete;
    QlODBCConnection& operator=(const QlODBCConnection&) = delete;

    // By data source name.
    bool Connect(const QlString& dsn, const QlString& user, const QlString& password);
    bool Connect(const char* dsn, const char* user, const char* password);
    // Again with what the last connect stored (pooled mode).
    bool Connect();
    // By driver connect string: every value braced, a "}" in it doubled; the
    // dialect's driver options follow the five keys.
    bool DriverConnect(const QlString& driver, const QlString& server, const QlString& database,
                       const QlString& user, const QlString& password);
    bool DriverConnect(const char* driver, const char* server, const char* database, const char* user,
                       const char* password);
    // A second connection to where other is connected, as other made its
    // own (its charset and forced dialect too); false when other is not
    // connected.
    bool ConnectLike(const QlODBCConnection& other);
    // Disconnects and wipes the stored password.
    void DisConnect();
    bool IsConnected() const { return m_connected; }

    bool IsUsingConnpool() const { return m_usingPool; }
    // Ignored while connected unpooled.
    void SetUsingConnpool(bool pool);

    // Before connecting: the login time-out in seconds.
    void SetLoginTimeOut(int seconds);
    int GetLoginTimeOut();
    void SetReadOnly(bool readOnly);
    bool GetReadOnly();

    // Into a buffer of at least 512 bytes; the length, or -1.
    short GetServerName(char* buffer);
    short GetDatabaseName(char* buffer);
    short GetUserNameA(char* buffer);

    bool IsFunctionSupported(unsigned short function);
    bool TransCommit();
    bool TransRollBack();
    // Statements commit one by one (on) or wait for TransCommit (off).
    bool SetAutoCommit(bool on);
    // Whether statements wait for TransCommit now: a transaction that a
    // run of statements joins rather than ends.
    bool InTransaction() const;
    // How many transactions TransCommit and TransRollBack have ended (or
    // tried to): what a transaction holds until its end, and no longer,
    // compares it.
    unsigned int GetTransactionEnds() const { return m_transactionEnds.load(); }

    // The integer in column 1 of the first row; 0 when no row comes or the
    // statement fails, which *failed tells apart (true on failure).
    unsigned int ExecStatCount(const char* sql, const char* sourceFile, bool* failed = nullptr);
    unsigned int ExecStatCount(const char* sql, QlArray<QlODBCBind>& binds, const char* sourceFile,
                               bool* failed = nullptr);
    // Runs a statement without result.
    bool ExecUpdate(const char* sql);

    // The dialect of the server: chosen by the driver's name before a
    // connect, confirmed by the server's name after it; Force fixes it.
    const QlODBCDialect& GetDialect() const { return m_dialect; }
    void ForceDialect(QlODBCDialect::Kind kind);
    // The charset of the texts exchanged (QlTextCodec::Charset; the default
    // charset is the ANSI code page's, GB18030 for 936 and for a page
    // without a charset of its own).
    void SetCharset(int charset) { m_charset = charset; }
    int GetCharset() const { return m_charset; }

    // The connect string of a driver connect in the dialect's form (values
    // braced where the driver reads braces, "}" doubled), the Oracle form
    // when the driver's name holds "Oracle", then the options; false when a
    // value cannot be passed as one value.
    static bool MakeConnectString(const QlODBCDialect& dialect, const char* driver, const char* server,
                                  const char* database, const char* user, const char* password,
                                  const std::string& options, std::string& out);
    // The driver manager's connection handle (SQLHDBC), null when none.
    void* GetHandle() const { return m_hdbc; }

private:
    friend class QlODBCCursor;
    bool Initialize();
    void FreeConnectionHandle();
    bool AllocConnectionHandle();
    void ClearDsnFields();
    void ClearDriverFields();
    void ConfirmDialect();
    // Pooled mode: the first open cursor connects, the last close disconnects.
    bool PoolAcquire();
    void PoolRelease();
    void dumpError(int handleType, void* handle);

    void* m_henv = nullptr;
    QlMutex m_mutex;
    void* m_hdbc = nullptr;
    bool m_initialized = false;
    bool m_connected = false;
    bool m_driverMode = false;
    std::string m_dsn, m_user, m_password;
    std::string m_driver, m_server, m_database, m_driverUser, m_driverPassword;
    std::string m_connectString;  // holds the password: wiped with it
    bool m_usingPool = false;
    int m_poolUsers = 0;
    int m_loginTimeout = -1;
    int m_charset = 1;
    std::atomic<unsigned int> m_transactionEnds{0};
    bool m_dialectForced = false;
    QlODBCDialect m_dialect;
};

// The parameter code (beyond the field types) of a double given as its
// decimal text, the parameter typed as a double: a driver that sends every
// parameter as text then takes the text as it is instead of printing the
// number again.
constexpr int kBindDoubleText = 200;

// One bound parameter or column; owns neither buffer nor indicator.
class VRODBCENGINE_API QlODBCBind {
public:
    QlODBCBind() = default;
    QlODBCBind(short position, int fieldType, int size, const QlString& name, void* buffer, QlSqlLen* indicator)
        : m_position(position), m_fieldType(fieldType), m_size(size), m_name(name), m_buffer(buffer),
          m_indicator(indicator)
    {
    }

    short m_position = 0;
    int m_fieldType = 0;
    int m_size = 0;  // column size of a parameter, buffer length of a column
    QlString m_name;
    void* m_buffer = nullptr;
    QlSqlLen* m_indicator = nullptr;
};

class VRODBCENGINE_API QlODBCCursor {
public:
    QlODBCCursor() = default;
    explicit QlODBCCursor(QlODBCConnection* connection) : m_connection(connection) {}
    // A copy has the connection only, never the statement.
    QlODBCCursor(const QlODBCCursor& other) : m_connection(other.m_connection) {}
    QlODBCCursor& operator=(const QlODBCCursor& other);
    // An open cursor is closed (and the connection unlocked).
    virtual ~QlODBCCursor();

    void SetConnection(QlODBCConnection* connection);
    QlODBCConnection* GetConnection() const { return m_connection; }
    // The statement handle (SQLHSTMT) for direct ODBC calls; null when closed.
    void* GetStatement() const { return m_hstmt; }
    bool IsOpen() const { return m_locked; }
    // The rows the last execution wrote, or its result holds where the
    // driver read it whole, into rows; false where the driver cannot tell.
    bool AffectedRows(QlSqlLen& rows) const;

    // Locks the connection and allocates a statement of the cursor type.
    // False, unlocked, when there is no connection or no statement.
    bool Open(int cursorType);
    // Closes a suspended cursor too (taking the lock to free its statement).
    bool Close();
    // Keeps the statement and its result but unlocks the connection, so
    // that other statements may run until Resume locks it again; a cursor
    // that is not open cannot be suspended.
    bool Suspend();
    bool Resume();
    bool IsSuspended() const { return m_suspended; }

    int Prepare(const char* sql);
    int Prepare(const QlString& sql) { return Prepare(sql.Cstr()); }
    short Execute();
    short Execute(unsigned int line, const char* sourceFile);
    short Execute(unsigned int line, const char* operation, const char* sourceFile);
    short DirectExecute(const char* sql);
    short DirectExecute(const QlString& sql) { return DirectExecute(sql.Cstr()); }
    short Fetch();
    short FetchScroll(short orientation, int offset);
    bool FreeStmt();
    // Before Execute: a prepared SELECT's result read in blocks of at least
    // rows rows where the server keeps a cursor of its own (the dialect's
    // server cursors), so that the driver, which holds each result whole,
    // holds one block at a time. Execute then declares the cursor and
    // fetches the first block; Fetch and SQL_FETCH_NEXT go on from block to
    // block, SQL_FETCH_ABSOLUTE moves the server's cursor where it is not
    // there already (other orientations are not offered). 0, the default,
    // reads results whole; so does a server without such cursors, or one
    // that refuses this SELECT as a cursor.
    void ReadInBlocks(int rows) { m_blockRows = rows < 0 ? 0 : rows; }
    // Whether the result comes from a server cursor in blocks.
    bool IsReadingInBlocks() const { return !m_serverCursor.empty(); }

    // Input parameters; -1 and no call for an unknown field type.
    int BindByPos(unsigned short position, void* buffer, int columnSize, void* indicator, int fieldType);
    int BindByPos(QlODBCBind& bind);
    int Bind(QlArray<QlODBCBind>& binds);
    // The same for a statement run again and again: only the parameters
    // that differ (position, type, size, buffer or indicator) from the last
    // BindChanged on this statement are bound again. Any other bind, and
    // freeing the statement, forget what it bound.
    int BindChanged(QlArray<QlODBCBind>& binds);
    // Result columns; -1 and no call for an unknown field type.
    int DefineByPos(unsigned short column, void* buffer, int bufferLength, void* indicator, int fieldType);
    int DefineByPos(QlODBCBind& bind);
    int Define(QlArray<QlODBCBind>& binds);

    // Column-wise rowset; false when already set for this statement.
    bool InitRowset(unsigned short rows, QlSqlULen* rowsFetched, unsigned short* rowStatus);
    void ClearRowset();
    unsigned short GetRowsetSize() const { return m_rowsetSize; }

    // 1 prepares a bulk add of rows per batch, 2 adds rows.
    short BulkOpration(long rows, short operation);
    // A bulk add in the dialect's way: SQLBulkOperations over the dialect's
    // SELECT where the driver offers it (SQL Server), else an INSERT of
    // parameter arrays (psqlODBC, whose bulk add serves the long values of
    // a batch's first row only). Prepare once, bind each column buffer
    // (1-based, in the order of columns), then add batches of rows; an
    // answer of SQL_NEED_DATA asks for the long values row by row, the
    // columns of a row in order, through ParamData and PutData.
    short BulkAddPrepare(const char* table, const char* columns, int columnCount, long rows);
    int BulkAddBind(unsigned short column, QlColumnBind& bind);
    short BulkAddRows(long rows);
    // Sends one piece of a data-at-execution value, then asks for the next
    // (token receives the bound buffer of the one wanted next).
    short PutData(const void* data, QlSqlLen length, void** token = nullptr);
    // token receives the bound buffer of the parameter or column wanted.
    short ParamData(void** token = nullptr);
    int PrepareColumns(const QlString& table);
    bool GetFieldInfo(unsigned short column, QlString& name, short& fieldType, unsigned long& size,
                      short& precision, short& scale, short& nullable);
    void SetOption(unsigned short concurrency, long keysetSize, unsigned short rowsetSize);
    // Throws the statement's diagnostic records; returns when no statement.
    void CheckError(const char* file, const char* operation, unsigned int line);
    // A long binary column of the fetched row read whole through SQLGetData
    // into out (grown as needed, its first length bytes), as hex text where
    // the dialect reads it so: -1 NULL, 0 read, 1 longer than limit or not
    // readable (not kept). Throws the statement's diagnostics.
    int GetLongBinary(unsigned short column, std::vector<unsigned char>& out, size_t& length, size_t limit);
    // The same for a column of the dialect's LongBinaryBase64 term: its
    // base64 text read whole and decoded (1 also for a text that is no
    // base64).
    int GetBase64Binary(unsigned short column, std::vector<unsigned char>& out, size_t& length, size_t limit);
    // The most base64 characters of bytes bytes: 4 for 3 and a line break
    // for 57.
    static size_t Base64Chars(size_t bytes) { return bytes / 3 * 4 + bytes / 57 * 2 + 16; }
    // A text column read whole into text (grown as needed; chars of it, no
    // terminator kept): -1 NULL, 0 read, 1 longer than most (not kept).
    // Throws the statement's diagnostics.
    int GetLongText(unsigned short column, std::vector<unsigned char>& text, size_t& chars, size_t most);
    // Hex digits (chars of them, an even count) into bytes; false, out
    // undefined, at a character that is no hex digit.
    static bool HexToBytes(const char* hex, size_t chars, unsigned char* out);
    // Base64 text (line breaks and blanks between digits allowed, padded
    // quads at the end) into bytes, length of them; out holds at least
    // chars / 4 * 3 + 3. False, out undefined, for a text that is no base64.
    static bool Base64ToBytes(const char* text, size_t chars, unsigned char* out, size_t& length);

private:
    short Check(short code, bool needData, bool noData);
    // The server cursor of ReadInBlocks: declared over the prepared SELECT
    // (false, nothing changed, when the server refuses it); a block of rows
    // from a 0-based row on; closed (errors ignored).
    bool DeclareServerCursor();
    short FetchServerBlock(long long first, long long rows);
    long long ServerFetchRows() const;
    void CloseServerCursor();
    // The same for a call on another statement of this cursor.
    short CheckOn(void* statement, short code, bool needData, bool noData);
    void FreeStatement();
    // psqlODBC's bulk add: the rows as parameter arrays of an INSERT made
    // from the SELECT that opened it; false when that SELECT does not say
    // which table and columns (SQLBulkOperations is used then).
    bool BulkAddAsArrays(long rows, short& code);
    int BindParameter(unsigned short position, void* buffer, int columnSize, void* indicator, int fieldType);
    struct BoundParameter {
        int fieldType;
        int size;
        void* buffer;
        void* indicator;
    };
    struct DefinedColumn {
        unsigned short column;
        void* buffer;
        int length;
        void* indicator;
        int fieldType;
    };

    QlODBCConnection* m_connection = nullptr;
    void* m_hstmt = nullptr;
    unsigned short m_rowsetSize = 0;
    QlSqlULen* m_rowsFetched = nullptr;
    bool m_rowsetInitialized = false;
    bool m_locked = false;
    bool m_suspended = false;  // a statement kept without the lock
    bool m_pooled = false;  // this cursor acquired the pooled connection
    bool m_bulkByParameters = false;
    bool m_bulkPrepared = false;      // BulkOpration(rows, 1) on this statement
    std::string m_bulkSelect;         // the SELECT run after it
    std::vector<DefinedColumn> m_defined;
    void* m_bulkStatement = nullptr;  // the INSERT of the arrays
    bool m_bulkWaiting = false;       // it waits for long values
    std::string m_prepared;           // the text of the last Prepare
    int m_blockRows = 0;
    std::string m_serverCursor;       // its name while declared
    long long m_serverPosition = 0;   // the rows before where it stands
    bool m_serverAtEnd = false;       // the last block was the last
    std::vector<char> m_hexText;      // GetLongBinary's hex pieces
    std::vector<BoundParameter> m_bound;  // BindChanged's, by position - 1
};

// A column-wise buffer of many rows for bulk work.
class VRODBCENGINE_API QlColumnBind {
public:
    // A fixed-width type: each row as the structure or value it is bound as.
    QlColumnBind(short fieldType, int rows);
    // A variable-width type (text, binary) of width bytes per row; binary
    // rows are packed one after the other. Fixed types ignore the width.
    QlColumnBind(short fieldType, int rows, int width);
    ~QlColumnBind();
    QlColumnBind(const QlColumnBind&) = delete;
    QlColumnBind& operator=(const QlColumnBind&) = delete;

    unsigned char* GetData() { return m_data; }
    QlSqlLen* GetIndicator() { return m_indicators; }
    short GetFieldType() const { return m_fieldType; }
    // The width of variable-width types, the bytes per row of the others.
    int GetFieldSize() const;
    int GetRowCount() const { return m_rows; }

    bool SetFieldValue(int row, QlVariant& value);
    // 1 stored; 0 it does not fit behind the row before; -1 row 0's value is
    // larger than the whole buffer (its first 4 bytes stored); -2 bad row.
    int SetBinaryValue(int row, const void* data, unsigned int length);
    bool GetBinaryValue(int row, unsigned char*& data, unsigned int& length);

private:
    bool IsBinary() const;
    bool IsText() const;
    int m_width = 0;
    int m_elementBytes = 0;
    int m_rows = 0;
    short m_fieldType = 0;
    unsigned char* m_data = nullptr;
    QlSqlLen* m_indicators = nullptr;
    QlSqlLen* m_offsets = nullptr;
};

// Owns its column buffers.
class VRODBCENGINE_API QlColumnBinds : public QlArray<QlColumnBind*> {
public:
    QlColumnBinds() = default;
    ~QlColumnBinds() { ReleaseAll(); }
    QlColumnBinds(const QlColumnBinds&) = delete;
    QlColumnBinds& operator=(const QlColumnBinds&) = delete;
    // Null outside 0 to count-1.
    QlColumnBind* operator[](int i) const;
    void ReleaseAll();
};

}  // namespace Qel
