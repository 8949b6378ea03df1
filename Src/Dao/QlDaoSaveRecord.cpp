/*
 * Keeps one row of save data in a table inside the database and reads it back. Write opens a
 * savepoint, creates the table on first use, deletes the old row and inserts the new one; Read
 * looks for the table first and copies the row out. Both run their queries through Statement,
 * which prepares on construction, finalises on destruction and hands SQLite's error codes to the
 * connection.
 */
#include "QlDaoSaveRecord.h"

#include "QlDaoConnection.h"
#include "QlDaoDatabase.h"
#include "QlDaoException.h"

#include <sqlite3.h>

namespace Qel {

// The name is also spelled out in TableSql, in HasTable and in the statements below, so a new name
// has to go into all of them.
const char* const QlDaoSaveRecord::TableName = "_DaoSaveRecord";
const char* const QlDaoSaveRecord::TableSql =
    "CREATE TABLE _DaoSaveRecord(Stamp INTEGER NOT NULL, Token BLOB NOT NULL, Prepared BLOB NOT NULL) STRICT";

namespace {

// One statement of this record with its own finalisation.
class Statement {
public:
    Statement(QlDaoConnection& connection, const char* sql) : m_connection(connection)
    {
        connection.NoteStatement();
        const int rc = sqlite3_prepare_v2(connection.GetHandle(), sql, -1, &m_statement, nullptr);
        if (rc != SQLITE_OK)
            connection.Fail(rc, "the save record");
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Blob(int index, const std::vector<unsigned char>& bytes)
    {
        // An empty vector may have a null data pointer, and SQLite binds a null pointer as NULL,
        // which the NOT NULL columns refuse. A real address with length 0 binds an empty blob.
        static const unsigned char none = 0;
        const int rc = sqlite3_bind_blob(m_statement, index, bytes.empty() ? &none : bytes.data(), int(bytes.size()),
                                         SQLITE_TRANSIENT);
        if (rc != SQLITE_OK)
            m_connection.Fail(rc, "the save record");
    }
    // True while a row comes.
    bool Step()
    {
        m_connection.NoteStatement();
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            m_connection.Fail(rc, "the save record");
        return false;
    }
    sqlite3_stmt* Get() const { return m_statement; }

private:
    QlDaoConnection& m_connection;
    sqlite3_stmt* m_statement = nullptr;
};

std::vector<unsigned char> ColumnBytes(sqlite3_stmt* statement, int column)
{
    // SQLite gives a null pointer for a blob without bytes, so null and size 0 both become an
    // empty vector, the counterpart of what Blob binds.
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
    const int size = sqlite3_column_bytes(statement, column);
    return data && size > 0 ? std::vector<unsigned char>(data, data + size) : std::vector<unsigned char>();
}

bool HasTable(QlDaoConnection& connection)
{
    Statement q(connection, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = '_DaoSaveRecord'");
    return q.Step() && sqlite3_column_int(q.Get(), 0) > 0;
}

}  // namespace

void QlDaoSaveRecord::Write(QlDaoDatabase& database, const QlDaoSaveRecord& record)
{
    if (!database.IsOpen())
        throw QlDaoException(QlDaoException::InvalidOperation, "the database is not open");
    if (!database.CanUpdate())
        throw QlDaoException(QlDaoException::ReadOnly, "the database is open for reading only");
    QlDaoConnection& connection = database.GetConnection();
    // All of it or nothing, inside the caller's transaction.
    connection.Exec("SAVEPOINT _DaoSaveRecord");
    try {
        if (!HasTable(connection))
            connection.Exec(TableSql);
        // Read takes the first row it meets without any ordering, so the table must hold no more
        // than one.
        connection.Exec("DELETE FROM _DaoSaveRecord");
        Statement insert(connection, "INSERT INTO _DaoSaveRecord(Stamp, Token, Prepared) VALUES (?1, ?2, ?3)");
        sqlite3_bind_int64(insert.Get(), 1, record.stamp);
        insert.Blob(2, record.token);
        insert.Blob(3, record.prepared);
        insert.Step();
    } catch (...) {
        // ROLLBACK TO leaves the savepoint itself open, hence the RELEASE after it. An error in
        // this cleanup is dropped so that the caller gets the first one.
        try {
            connection.Exec("ROLLBACK TO _DaoSaveRecord; RELEASE _DaoSaveRecord");
        } catch (...) {
        }
        throw;
    }
    connection.Exec("RELEASE _DaoSaveRecord");
}

bool QlDaoSaveRecord::Read(QlDaoDatabase& database, QlDaoSaveRecord& record)
{
    if (!database.IsOpen())
        throw QlDaoException(QlDaoException::InvalidOperation, "the database is not open");
    QlDaoConnection& connection = database.GetConnection();
    if (!HasTable(connection))
        return false;
    Statement q(connection, "SELECT Stamp, Token, Prepared FROM _DaoSaveRecord");
    if (!q.Step())
        return false;
    // Reached only with a row at hand; on the false returns above, the caller's record is left as
    // it was.
    record.stamp = sqlite3_column_int64(q.Get(), 0);
    record.token = ColumnBytes(q.Get(), 1);
    record.prepared = ColumnBytes(q.Get(), 2);
    return true;
}

}  // namespace Qel
