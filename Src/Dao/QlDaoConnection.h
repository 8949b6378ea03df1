// QlDaoConnection: one SQLite connection as the database layer uses it.
//
// Files are kept in rollback-journal mode ("DELETE": no file beside the
// database outside a transaction) with full synchronisation. An exclusive
// connection holds SQLite's exclusive lock from opening to closing, so that
// every other connection, in this process or another, fails to open; a
// read-only connection refuses every change. Errors become QlDaoException
// with the engine's codes.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Qel {

class QlDaoConnection {
public:
    QlDaoConnection() = default;
    ~QlDaoConnection();
    QlDaoConnection(const QlDaoConnection&) = delete;
    QlDaoConnection& operator=(const QlDaoConnection&) = delete;

    // Creates a new file, or opens an existing one, reading its schema once
    // so that a file that is not a database fails here. An existing file is
    // not changed until UseRollbackJournal.
    void Open(const std::string& path, bool create, bool readOnly, bool exclusive);
    // Journal mode "DELETE" for a file that SQLite may write.
    void UseRollbackJournal();
    // Journal mode "MEMORY" and no synchronisation, for scratch data.
    void UseScratchJournal();
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    bool IsReadOnly() const { return m_readOnly; }
    // SQLite could only open the file for reading.
    bool IsFileReadOnly() const { return m_fileReadOnly; }
    sqlite3* GetHandle() const { return m_db; }
    const std::string& GetPath() const { return m_path; }

    // Runs the layer's own statements (no values from outside).
    void Exec(const std::string& sql);
    // Exec for one statement that recurs (a savepoint's): kept prepared
    // until the connection closes.
    void ExecKept(const std::string& sql);
    // Rows changed by the last data change.
    long long GetChanges() const;
    // True while an explicit transaction or savepoint is open.
    bool InTransaction() const;
    // The row number the last insert gave.
    long long GetLastInsertRowid() const;
    // Changes whenever rows may have changed: through this connection at
    // once, through another one once this connection has read since.
    unsigned long long GetDataStamp() const;

    // The field type the catalogue gives a column, 0 when it has none.
    int GetFieldType(const char* table, const char* column);

    // Throws the exception that an SQLite result code stands for.
    [[noreturn]] void Fail(int rc, const std::string& context = std::string()) const;
    [[noreturn]] static void Fail(sqlite3* db, int rc, const std::string& context);

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_fieldType = nullptr;
    std::vector<std::pair<std::string, sqlite3_stmt*>> m_kept;
    std::string m_path;
    bool m_readOnly = false;
    bool m_fileReadOnly = false;
};

}  // namespace Qel
