// QlDaoConnection: one SQLite connection as the database layer uses it.
//
// Files are kept in rollback-journal mode ("DELETE": no file beside the
// database outside a transaction) with full synchronisation. An exclusive
// connection holds SQLite's exclusive lock from opening to closing, so that
// every other connection, in this process or another, fails to open; a
// read-only connection refuses every change. Errors become QlDaoException
// with the engine's codes. A connection serves one thread at a time.
//
// Stamps tell the recordsets when rows may have changed: each table's
// changes through the layer's write paths move that table's stamp; changes
// it cannot place (a rollback, a definition, a statement that marked
// nothing) and commits of other connections move every stamp.
#pragma once

#include <atomic>
#include <string>
#include <unordered_map>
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

    // Runs the layer's own statements (no values from outside); they may
    // change anything, so every table counts as changed.
    void Exec(const std::string& sql);
    // Exec for statements that begin, end or mark a transaction and change
    // no rows (BEGIN, COMMIT, SAVEPOINT, RELEASE).
    void ExecControl(const std::string& sql);
    // ExecControl for one statement that recurs (a savepoint's): kept
    // prepared until the connection closes.
    void ExecKept(const std::string& sql);
    // Rows changed by the last data change.
    long long GetChanges() const;
    // True while an explicit transaction or savepoint is open.
    bool InTransaction() const;
    // False only when a transaction is open that has written no page of the
    // file (its rollback journal is not open): committing it would change
    // nothing on disk.
    bool HasPendingWrites() const;
    // Whether a statement left standing between calls shuts out nobody that
    // could write the file: inside a transaction (SQLite holds its lock
    // until the end anyway), on a file held exclusively, on scratch data.
    bool ReadsMayStand() const { return m_exclusive || m_scratch || InTransaction(); }
    // The row number the last insert gave.
    long long GetLastInsertRowid() const;
    // Changes whenever rows may have changed: through this connection at
    // once, through another one once this connection has read since.
    unsigned long long GetDataStamp();
    // GetDataStamp for the rows of one table: changes with the changes this
    // connection makes to that table, with those it cannot place (a
    // rollback, a definition, a statement of unknown target) and with every
    // change of another connection.
    unsigned long long GetTableStamp(const std::string& table);
    // The same for a name already in lower case (as QlDaoText::Lower gives it).
    unsigned long long GetTableStampLower(const std::string& lowered);
    // The same through the caller's note of where the table's stamp is
    // kept, found again when the tables known change: for a caller that asks
    // at every move.
    struct TableSlot {
        unsigned long long* stamp = nullptr;
        unsigned long long tables = ~0ULL;
    };
    unsigned long long GetTableStampLower(const std::string& lowered, TableSlot& slot);
    // The part of the stamps that counts for every table: it moves with the
    // changes no table is named for (a trigger's rows elsewhere, a rollback,
    // another connection's commit).
    unsigned long long GetAllTablesStamp()
    {
        Sync();
        return m_all;
    }
    // Marks the rows of table as changed by the statement that just ran.
    // Rows it changed elsewhere (or changes nothing marked) count for every
    // table.
    void TableChanged(const std::string& table);
    // The same for the table's name in lower case, through the caller's slot.
    void TableChangedLower(const std::string& lowered, TableSlot& slot);
    // Marks the rows of every table as changed.
    void AllChanged();
    // The tables the statements prepared from now on until EndWatch write,
    // as SQLite names them; EndWatch is false when it could not tell.
    void BeginWatch();
    bool EndWatch(std::vector<std::string>& tables);

    // A statement left standing on a row between calls (a recordset's walk
    // onward) holds SQLite's shared lock on the file. Its holder lets it go
    // when asked: before this connection runs its own statements (Exec: a
    // transaction's end, a definition) or closes, and before another
    // connection of the same thread to the same file writes. Connections of
    // other threads and processes wait for it as for any reader.
    class ReadHolder {
    public:
        virtual void ReleaseRead() = 0;

    protected:
        ~ReadHolder() = default;
    };
    void AddReadHolder(ReadHolder* holder);
    void RemoveReadHolder(ReadHolder* holder);
    // Every holder of this connection lets go.
    void ReleaseReads();
    // Before a write: the holders of the other connections of this thread
    // to the same file let go.
    void ReleaseOthersReads()
    {
        const int holding = s_holding.load(std::memory_order_relaxed);
        if (holding > (m_readHolders.empty() ? 0 : 1))
            ReleaseOthersOfThread();
    }

    // Statements about to run or be prepared on the handle say so here: only
    // they take SQLite's lock again, at which the file's data version may
    // change.
    void NoteStatement() { ++m_statements; }

    // Statements of the layer's own kept prepared for their next use (the
    // catalogue's): the one kept of that text, taken out, or null; given
    // back reset and unbound (finalised when the pool is full or the
    // statement is of another handle).
    sqlite3_stmt* TakeKept(const std::string& sql);
    void GiveBack(const std::string& sql, sqlite3_stmt* statement);

    // The field type the catalogue gives a column, 0 when it has none.
    int GetFieldType(const char* table, const char* column);
    // SQLite's count of changes of the schema as this connection sees it
    // (its own changes at once, others' from the read this makes); -1 when
    // it cannot be read.
    long long GetSchemaVersion();

    // Throws the exception that an SQLite result code stands for.
    [[noreturn]] void Fail(int rc, const std::string& context = std::string()) const;
    [[noreturn]] static void Fail(sqlite3* db, int rc, const std::string& context);

private:
    void Run(const std::string& sql);
    // Takes in what changed since the last look: changes no write path
    // marked, rollbacks, and commits of other connections.
    void Sync();
    long long OthersVersion();
    static void RolledBack(void* self);
    static int Watch(void* self, int action, const char* table, const char* column, const char* db,
                     const char* trigger);

    sqlite3* m_db = nullptr;
    // Stamps: a counter that only grows; the last change of each table (by
    // lower-case name) and of all of them.
    unsigned long long m_tick = 0;
    unsigned long long m_all = 0;
    std::unordered_map<std::string, unsigned long long> m_tables;
    unsigned long long m_tablesChanged = 0;  // grows when a name comes or goes
    long long m_counted = 0;            // total changes taken in
    unsigned int m_fileVersion = 0;     // SQLite's data version of the file
    unsigned long long m_statements = 0;    // NoteStatement's count
    unsigned long long m_versionRead = ~0ULL;  // that count when m_fileVersion was read
    long long m_othersVersion = 0;      // PRAGMA data_version: others' commits
    sqlite3_stmt* m_dataVersion = nullptr;
    sqlite3_stmt* m_schemaVersion = nullptr;
    bool m_rolledBack = false;
    bool m_watching = false;
    bool m_watchFailed = false;
    std::vector<std::string> m_watched;
    sqlite3_stmt* m_fieldType = nullptr;
    std::vector<std::pair<std::string, sqlite3_stmt*>> m_kept;
    std::vector<std::pair<std::string, sqlite3_stmt*>> m_pool;
    std::vector<ReadHolder*> m_readHolders;
    // The connections of the process that have a read holder; those of the
    // thread it registered in, linked.
    static std::atomic<int> s_holding;
    QlDaoConnection** m_holdingList = nullptr;
    QlDaoConnection* m_nextHolding = nullptr;
    void ReleaseOthersOfThread();
    std::string m_path;
    std::string m_fileName;  // SQLite's full name of the main file, kept at opening
    bool m_readOnly = false;
    bool m_fileReadOnly = false;
    bool m_exclusive = false;
    bool m_scratch = false;
};

}  // namespace Qel
