/*
 * Wraps one SQLite connection: opens and closes it, runs SQL on it, adds the aggregates DaoStDev,
 * DaoVar, DaoFirst and DaoLast, and turns SQLite's errors into QlDaoException. It also tells
 * callers whether rows may have changed: a change takes a new number from m_tick, kept per table
 * in m_tables or for all tables at once in m_all. Write paths mark what they changed; Sync, run
 * before a stamp is given out, catches what nobody marked, by SQLite's total of changes, the
 * rollback hook and the file's data version. Read holders keep locks between calls, so Run makes
 * them let go before it executes anything.
 */
#include "QlDaoConnection.h"

#include "QlDaoException.h"
#include "QlDaoText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>

namespace Qel {

namespace {

// How long a statement waits for another connection's lock.
const int kBusyMilliseconds = 100;

// ---- StDev and Var: sample statistics, null below two values -------------------

struct Moments {
    // Counts the numbers taken in; nulls are left out.
    long long n;
    double mean;
    // Sum of the squared distances from the mean so far.
    double m2;
    bool bad;
};

// Updates mean and squared distances with each number, so no values need keeping and no large
// squares are subtracted from each other. For 2, 4, 6 the mean goes 2, 3, 4 and m2 goes 0, 2, 8.
void MomentsStep(sqlite3_context* context, int, sqlite3_value** values)
{
    // SQLite zeroes this memory on the group's first row, which is the starting state needed here.
    Moments* m = static_cast<Moments*>(sqlite3_aggregate_context(context, sizeof(Moments)));
    if (!m)
        return;
    // Text that reads as a number counts as one; other text and blobs set bad, which Final
    // reports.
    const int type = sqlite3_value_numeric_type(values[0]);
    if (type == SQLITE_NULL)
        return;
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
        m->bad = true;
        return;
    }
    const double x = sqlite3_value_double(values[0]);
    ++m->n;
    const double delta = x - m->mean;
    m->mean += delta / double(m->n);
    // Needs the old mean (in delta) and the new one, so the mean must be updated between the two
    // lines.
    m->m2 += delta * (x - m->mean);
}

// Divides by n - 1, the sample form: for 2, 4, 6 the variance is 8 / 2 = 4 and the deviation 2.
void Final(sqlite3_context* context, bool root)
{
    // Size 0 asks for the memory without making it: null when no row reached the step.
    Moments* m = static_cast<Moments*>(sqlite3_aggregate_context(context, 0));
    // The text has the form OwnCode reads, so Fail throws with code 3464 instead of a general
    // SQLite error.
    if (m && m->bad) {
        sqlite3_result_error(context, "dao:3464:StDev and Var take numbers", -1);
        return;
    }
    if (!m || m->n < 2) {
        sqlite3_result_null(context);
        return;
    }
    const double variance = m->m2 / double(m->n - 1);
    sqlite3_result_double(context, root ? std::sqrt(variance) : variance);
}

void StDevFinal(sqlite3_context* context)
{
    Final(context, true);
}

void VarFinal(sqlite3_context* context)
{
    Final(context, false);
}

// ---- First and Last: the value of the group's first or last row ----------------

struct Picked {
    // Owned copy, freed when replaced or in PickFinal.
    sqlite3_value* value;
    // Set by the first row even if its value is null, so First then gives null and does not go on
    // to a later row.
    bool seen;
};

// Shared by both aggregates: First returns early once a row was seen, Last replaces its copy on
// every row.
void PickStep(sqlite3_context* context, sqlite3_value* value, bool last)
{
    Picked* p = static_cast<Picked*>(sqlite3_aggregate_context(context, sizeof(Picked)));
    if (!p || (p->seen && !last))
        return;
    // The argument is valid only during this call, so the value must be copied to outlive the row.
    sqlite3_value* copy = sqlite3_value_dup(value);
    if (!copy) {
        sqlite3_result_error_nomem(context);
        return;
    }
    // The old copy is freed only once the new one exists; on the first row it is null, which
    // SQLite accepts.
    sqlite3_value_free(p->value);
    p->value = copy;
    p->seen = true;
}

void FirstStep(sqlite3_context* context, int, sqlite3_value** values)
{
    PickStep(context, values[0], false);
}

void LastStep(sqlite3_context* context, int, sqlite3_value** values)
{
    PickStep(context, values[0], true);
}

void PickFinal(sqlite3_context* context)
{
    // SQLite frees the Picked itself but not the value it points to, which therefore has to be
    // freed here.
    Picked* p = static_cast<Picked*>(sqlite3_aggregate_context(context, 0));
    if (!p || !p->value) {
        sqlite3_result_null(context);
        return;
    }
    // SQLite takes its own copy of the result, so ours can be freed right after.
    sqlite3_result_value(context, p->value);
    sqlite3_value_free(p->value);
    p->value = nullptr;
}

// "dao:NNNN:text" inside a message: the code of a check of the layer's own.
bool OwnCode(const char* message, int& code, std::string& text)
{
    // Searches the whole message, since SQLite may put words of its own before the text.
    // "dao:3464:StDev and Var take numbers" gives code 3464 and the text after the second colon.
    const char* p = message ? std::strstr(message, "dao:") : nullptr;
    if (!p)
        return false;
    char* end = nullptr;
    const long n = std::strtol(p + 4, &end, 10);
    // No digits, or no colon after them: an ordinary message that happens to contain "dao:".
    if (end == p + 4 || *end != ':')
        return false;
    code = int(n);
    text = end + 1;
    return true;
}

// Goes from the precise to the general: extended codes first, then the primary code, then the
// wording of the message.
int CodeOf(int rc, const char* message)
{
    switch (rc) {
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_ROWID: return QlDaoException::DuplicateKey;
    case SQLITE_CONSTRAINT_DATATYPE: return QlDaoException::TypeConversion;
    case SQLITE_CONSTRAINT_NOTNULL: return QlDaoException::NullInRequired;
    default: break;
    }
    const std::string m = message ? message : "";
    // The low byte of an extended code is its primary code: a failed CHECK, 275, becomes 19,
    // SQLITE_CONSTRAINT.
    switch (rc & 0xFF) {
    case SQLITE_CONSTRAINT: return QlDaoException::InvalidOperation;
    case SQLITE_READONLY: return QlDaoException::ReadOnly;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return QlDaoException::Locked;
    case SQLITE_NOTADB: return QlDaoException::UnrecognizedFormat;
    case SQLITE_CORRUPT: return QlDaoException::Corrupt;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH: return QlDaoException::CannotOpen;
    case SQLITE_FULL: return QlDaoException::DiskFull;
    case SQLITE_IOERR: return QlDaoException::DiskError;
    case SQLITE_NOMEM: return QlDaoException::OutOfResources;
    case SQLITE_TOOBIG: return QlDaoException::FieldTooSmall;
    case SQLITE_MISMATCH: return QlDaoException::TypeMismatch;
    case SQLITE_RANGE: return QlDaoException::TooFewParameters;
    // SQLite has one code for all these errors, so only its English wording tells them apart; what
    // matches nothing counts as a syntax error.
    case SQLITE_ERROR:
        if (m.find("no such table") != std::string::npos)
            return QlDaoException::InputTableNotFound;
        if (m.find("no such column") != std::string::npos)
            return QlDaoException::TooFewParameters;
        if (m.find("ambiguous column") != std::string::npos)
            return QlDaoException::AmbiguousField;
        if (m.find("no such function") != std::string::npos)
            return QlDaoException::UndefinedFunction;
        if (m.find("already exists") != std::string::npos)
            return QlDaoException::TableExists;
        return QlDaoException::SyntaxError;
    default: return QlDaoException::Unknown;
    }
}

}  // namespace

QlDaoConnection::~QlDaoConnection()
{
    Close();
}

// Always throws. An error raised by the layer's own checks keeps its own code and has its text
// quoted; for others CodeOf picks the code and SQLite's message is the text. The message belongs
// to db, so db must still be open.
void QlDaoConnection::Fail(sqlite3* db, int rc, const std::string& context)
{
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = 0;
    std::string own;
    std::string text;
    if (OwnCode(message, code, own)) {
        text = own.empty() ? std::string() : "'" + own + "'";
    } else {
        code = CodeOf(rc, message);
        text = message ? message : "";
    }
    if (!context.empty())
        text = text.empty() ? context : context + ": " + text;
    throw QlDaoException(code, QlDaoText::Utf8(text), rc);
}

void QlDaoConnection::Fail(int rc, const std::string& context) const
{
    Fail(m_db, rc, context);
}

// Closes what was open before, then sets the new connection up completely or leaves it closed and
// throws.
void QlDaoConnection::Open(const std::string& path, bool create, bool readOnly, bool exclusive)
{
    Close();
    sqlite3* db = nullptr;
    // A connection serves one thread at a time: SQLite need not lock it.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (create)
        flags |= SQLITE_OPEN_CREATE;
    // The file is opened for writing even when readOnly is asked; SQLite falls back to reading if
    // the system forbids writing, and m_fileReadOnly records that further down.
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite gives a handle even when opening fails, as it carries the message, except when
        // memory ran out.
        if (!db)
            throw QlDaoException(QlDaoException::OutOfResources, QlDaoText::Utf8(path), rc);
        // Fail reads its message from the handle, so the handle is closed only after the exception
        // is built.
        try {
            Fail(db, rc, path);
        } catch (...) {
            sqlite3_close_v2(db);
            throw;
        }
    }
    // Set before the setup, because Exec works on m_db and Close must find the handle if a step
    // fails.
    m_db = db;
    m_path = path;
    const char* file = sqlite3_db_filename(db, "main");
    m_fileName = file ? file : "";
    try {
        // Without extended codes CodeOf could not tell a duplicate key from a null in a required
        // field.
        sqlite3_extended_result_codes(db, 1);
        // A quoted name is a name: SQLite would otherwise read an unknown one
        // as a string.
        sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
        sqlite3_busy_timeout(db, kBusyMilliseconds);
        const int text = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
        sqlite3_create_function(db, "DaoStDev", 1, text, nullptr, nullptr, MomentsStep, StDevFinal);
        sqlite3_create_function(db, "DaoVar", 1, text, nullptr, nullptr, MomentsStep, VarFinal);
        // The rows' order decides: not deterministic.
        sqlite3_create_function(db, "DaoFirst", 1, SQLITE_UTF8, nullptr, nullptr, FirstStep, PickFinal);
        sqlite3_create_function(db, "DaoLast", 1, SQLITE_UTF8, nullptr, nullptr, LastStep, PickFinal);
        // The first read: a file that is no database, or is locked
        // exclusively by another connection, fails here.
        Exec("SELECT count(*) FROM sqlite_schema");
        m_fileReadOnly = sqlite3_db_readonly(db, "main") == 1;
        m_readOnly = readOnly || m_fileReadOnly;
        if (create)
            UseRollbackJournal();
        Exec("PRAGMA synchronous=FULL; PRAGMA recursive_triggers=OFF; PRAGMA foreign_keys=OFF");
        m_exclusive = exclusive;
        if (exclusive) {
            Exec("PRAGMA locking_mode=EXCLUSIVE");
            // Takes the lock now and keeps it until the connection closes;
            // a file SQLite may only read keeps a shared lock instead.
            Exec(m_fileReadOnly ? "BEGIN; SELECT count(*) FROM sqlite_schema; COMMIT" : "BEGIN EXCLUSIVE; COMMIT");
        }
        // Comes after the journal and lock settings; from here on SQLite itself refuses writes,
        // also to a file that could be written.
        if (m_readOnly)
            Exec("PRAGMA query_only=ON");
        sqlite3_rollback_hook(db, RolledBack, this);
        m_tables.clear();
    ++m_tablesChanged;
        // The starting points Sync compares with: changes counted so far, the file's version and
        // the others' version.
        m_counted = sqlite3_total_changes64(db);
        sqlite3_file_control(db, nullptr, SQLITE_FCNTL_DATA_VERSION, &m_fileVersion);  // null: "main"
        m_othersVersion = OthersVersion();
        // A value no count of statements has reached, so that the first Sync does read the
        // version.
        m_versionRead = ~0ULL;
        m_rolledBack = false;
        // The tick is never set back, so a stamp kept from an earlier opening cannot match a new
        // one.
        m_all = ++m_tick;
    } catch (const QlDaoException& e) {
        Close();
        // Locked at opening: another connection holds the file exclusively.
        if ((e.GetSqliteCode() & 0xFF) == SQLITE_BUSY)
            throw QlDaoException(QlDaoException::FileInUse, QlDaoText::Utf8(path), e.GetSqliteCode());
        throw;
    }
}

void QlDaoConnection::UseRollbackJournal()
{
    if (!m_fileReadOnly) {
        Exec("PRAGMA journal_mode=DELETE");
        m_scratch = false;
    }
}

// The journal is held in memory and nothing is flushed: a rollback still works, but a crash in the
// middle of a write can leave the file damaged. Suited only to a file that can be made again.
void QlDaoConnection::UseScratchJournal()
{
    if (!m_fileReadOnly) {
        Exec("PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF");
        m_scratch = true;
    }
}

namespace {

// The connections of this thread that have a read holder, linked through
// their m_nextHolding (nothing to destroy when the thread ends).
thread_local QlDaoConnection* t_firstHolding = nullptr;

}  // namespace

// Adding the same holder twice has no effect. The first holder also puts the connection on this
// thread's list, where ReleaseOthersOfThread finds it.
void QlDaoConnection::AddReadHolder(ReadHolder* holder)
{
    if (std::find(m_readHolders.begin(), m_readHolders.end(), holder) != m_readHolders.end())
        return;
    if (m_readHolders.empty()) {
        // Remembers which thread's list was joined, so that removal unlinks from that same list.
        m_holdingList = &t_firstHolding;
        m_nextHolding = t_firstHolding;
        t_firstHolding = this;
        s_holding.fetch_add(1, std::memory_order_relaxed);
    }
    m_readHolders.push_back(holder);
}

void QlDaoConnection::RemoveReadHolder(ReadHolder* holder)
{
    const auto it = std::find(m_readHolders.begin(), m_readHolders.end(), holder);
    if (it == m_readHolders.end())
        return;
    m_readHolders.erase(it);
    if (m_readHolders.empty()) {
        // Walks the links rather than the connections, so the head of the list needs no case of
        // its own.
        for (QlDaoConnection** link = m_holdingList; link && *link; link = &(*link)->m_nextHolding)
            if (*link == this) {
                *link = m_nextHolding;
                break;
            }
        m_holdingList = nullptr;
        m_nextHolding = nullptr;
        s_holding.fetch_sub(1, std::memory_order_relaxed);
    }
}

void QlDaoConnection::ReleaseReads()
{
    // Each holder leaves the list as it lets go.
    while (!m_readHolders.empty()) {
        ReadHolder* holder = m_readHolders.back();
        holder->ReleaseRead();
        // Does nothing if the holder removed itself; otherwise it makes sure the loop ends.
        RemoveReadHolder(holder);
    }
}

// Number of connections, over all threads, that have at least one read holder.
std::atomic<int> QlDaoConnection::s_holding{0};

// A read lock held by another connection of this thread would block a write here until the busy
// timeout runs out, since the thread that could release it is the one waiting.
void QlDaoConnection::ReleaseOthersOfThread()
{
    // The file by SQLite's full name, whatever path each was opened by.
    if (!m_db)
        return;
    for (QlDaoConnection* other = t_firstHolding; other;) {
        if (other != this && other->m_db && other->m_fileName == m_fileName) {
            other->ReleaseReads();  // it leaves the list: look again from its start
            other = t_firstHolding;
        } else {
            other = other->m_nextHolding;
        }
    }
}

// Can be called at any time, also twice. Leaves the object ready for another Open.
void QlDaoConnection::Close()
{
    ReleaseReads();
    if (m_fieldType) {
        sqlite3_finalize(m_fieldType);
        m_fieldType = nullptr;
    }
    if (m_dataVersion) {
        sqlite3_finalize(m_dataVersion);
        m_dataVersion = nullptr;
    }
    if (m_schemaVersion) {
        sqlite3_finalize(m_schemaVersion);
        m_schemaVersion = nullptr;
    }
    for (auto& kept : m_kept)
        sqlite3_finalize(kept.second);
    m_kept.clear();
    for (auto& kept : m_pool)
        sqlite3_finalize(kept.second);
    m_pool.clear();
    if (m_db) {
        // The handle may live on after this object through statements held elsewhere, so it must
        // not keep a pointer to this in its hooks.
        sqlite3_rollback_hook(m_db, nullptr, nullptr);
        sqlite3_set_authorizer(m_db, nullptr, nullptr);
        // Statements still held by recordsets keep the connection alive
        // until they are finalised.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_path.clear();
    m_fileName.clear();
    m_readOnly = false;
    m_exclusive = false;
    m_scratch = false;
    m_fileReadOnly = false;
    m_tables.clear();
    // Slots hold addresses of entries in m_tables; the new number makes them look up again.
    ++m_tablesChanged;
    m_watching = false;
    m_watched.clear();
    m_all = ++m_tick;
}

// Runs one or more statements, stopping at the first that fails; those before it have taken
// effect.
void QlDaoConnection::Run(const std::string& sql)
{
    if (!m_db)
        throw QlDaoException(QlDaoException::InvalidOperation, "the database is not open");
    ReleaseReads();
    ReleaseOthersReads();
    char* error = nullptr;
    NoteStatement();
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
    // Only a copy of the message; Fail reads it again from the connection.
    sqlite3_free(error);
    if (rc != SQLITE_OK)
        Fail(rc);
}

void QlDaoConnection::Exec(const std::string& sql)
{
    try {
        Run(sql);
    } catch (...) {
        AllChanged();  // a part may have run
        throw;
    }
    AllChanged();
}

// Does not mark the tables as changed. Row changes are still noticed by Sync through the total,
// and a rollback of the whole transaction through the hook.
void QlDaoConnection::ExecControl(const std::string& sql)
{
    Run(sql);
}

// For statements run again and again: compiled at first use and kept until Close. It is stepped
// once, so rows beyond the first are not fetched, and none is handed on.
void QlDaoConnection::ExecKept(const std::string& sql)
{
    if (!m_db)
        throw QlDaoException(QlDaoException::InvalidOperation, "the database is not open");
    sqlite3_stmt* statement = nullptr;
    for (const auto& kept : m_kept)
        if (kept.first == sql)
            statement = kept.second;
    if (!statement) {
        const int rc = sqlite3_prepare_v2(m_db, sql.c_str(), int(sql.size()), &statement, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(statement);
            Fail(rc);
        }
        m_kept.emplace_back(sql, statement);
    }
    NoteStatement();
    const int rc = sqlite3_step(statement);
    // A statement not reset would stay active and could hold its lock.
    sqlite3_reset(statement);
    // A release that ended the transaction ends what stood on its lock.
    if (!ReadsMayStand())
        ReleaseReads();
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        Fail(rc);
}

// Hands the statement over: it leaves the pool, so no two users share it, and the caller returns
// it by GiveBack or finalises it. Null when none is free. The latest returned is found first.
sqlite3_stmt* QlDaoConnection::TakeKept(const std::string& sql)
{
    for (size_t i = m_pool.size(); i-- > 0;)
        if (m_pool[i].first == sql) {
            sqlite3_stmt* statement = m_pool[i].second;
            m_pool.erase(m_pool.begin() + long(i));
            return statement;
        }
    return nullptr;
}

void QlDaoConnection::GiveBack(const std::string& sql, sqlite3_stmt* statement)
{
    static const size_t kMostKept = 32;
    if (!statement)
        return;
    // The handle differs when the connection was closed or reopened while the statement was out;
    // such a statement belongs to the old handle and can only be finalised.
    if (!m_db || sqlite3_db_handle(statement) != m_db || m_pool.size() >= kMostKept) {
        sqlite3_finalize(statement);
        return;
    }
    sqlite3_reset(statement);
    // A reset keeps the bound values, which would otherwise reach the next user.
    sqlite3_clear_bindings(statement);
    m_pool.emplace_back(sql, statement);
}

long long QlDaoConnection::GetChanges() const
{
    return m_db ? sqlite3_changes64(m_db) : 0;
}

bool QlDaoConnection::InTransaction() const
{
    return m_db && sqlite3_get_autocommit(m_db) == 0;
}

// False only inside a transaction whose journal is not open yet, when no page of the main file has
// been changed. Outside a transaction, or when SQLite cannot tell, the answer is true.
bool QlDaoConnection::HasPendingWrites() const
{
    if (!InTransaction())
        return true;
    // The pager opens the journal before the first page it changes.
    sqlite3_file* journal = nullptr;
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) != SQLITE_OK)
        return true;
    // SQLite leaves pMethods null in a file object that is not open.
    return journal == nullptr || journal->pMethods != nullptr;
}

long long QlDaoConnection::GetLastInsertRowid() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

// ---- Stamps of the rows --------------------------------------------------------------------

void QlDaoConnection::RolledBack(void* self)
{
    // Any table's rows may have come back; a rollback to a savepoint is
    // marked by the one who asks for it.
    static_cast<QlDaoConnection*>(self)->m_rolledBack = true;
}

// A number that moves when another connection commits, not with this one's own commits; -1 when it
// cannot be read.
long long QlDaoConnection::OthersVersion()
{
    if (!m_db)
        return 0;
    if (!m_dataVersion && sqlite3_prepare_v2(m_db, "PRAGMA data_version", -1, &m_dataVersion, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_dataVersion);
        m_dataVersion = nullptr;
        return -1;
    }
    NoteStatement();
    const long long version = sqlite3_step(m_dataVersion) == SQLITE_ROW ? sqlite3_column_int64(m_dataVersion, 0) : -1;
    sqlite3_reset(m_dataVersion);
    return version;
}

void QlDaoConnection::Sync()
{
    if (!m_db)
        return;
    // Rows changed by a statement no write path marked.
    const long long total = sqlite3_total_changes64(m_db);
    // A marked write leaves m_counted equal to the total. If it was 10 and an unmarked update of 3
    // rows makes it 13, nobody knows which table changed, so all count as changed.
    if (total != m_counted || m_rolledBack) {
        m_counted = total;
        m_rolledBack = false;
        m_all = ++m_tick;
    }
    // The file's data version counts this connection's commits and, from
    // its next read on, every other connection's; the pragma counts the
    // others' alone, and is asked only when the file changed.
    // Without a statement since it was read it is as it was.
    if (m_versionRead == m_statements)
        return;
    m_versionRead = m_statements;
    unsigned int version = 0;
    sqlite3_file_control(m_db, nullptr, SQLITE_FCNTL_DATA_VERSION, &version);  // null: "main"
    if (version != m_fileVersion) {
        m_fileVersion = version;
        const long long others = OthersVersion();
        // If only this connection committed, the others' number stands still and no stamp moves.
        // An unreadable number counts as a change.
        if (others != m_othersVersion || others < 0) {
            m_othersVersion = others;
            m_all = ++m_tick;
        }
    }
}

unsigned long long QlDaoConnection::GetDataStamp()
{
    Sync();
    return m_tick;
}

unsigned long long QlDaoConnection::GetTableStamp(const std::string& table)
{
    return GetTableStampLower(QlDaoText::Lower(table));
}

unsigned long long QlDaoConnection::GetTableStampLower(const std::string& lowered)
{
    Sync();
    const auto it = m_tables.find(lowered);
    // The later of the two marks. With m_all at 7 and the table at 9 the stamp is 9; once
    // everything is marked at 10 it is 10. A table never marked has m_all.
    return it != m_tables.end() && it->second > m_all ? it->second : m_all;
}

// Same result without a search each time: the slot keeps the address of the table's mark, or null
// if it has none, for as long as m_tablesChanged stays the same.
unsigned long long QlDaoConnection::GetTableStampLower(const std::string& lowered, TableSlot& slot)
{
    Sync();
    if (slot.tables != m_tablesChanged) {
        const auto it = m_tables.find(lowered);
        slot.stamp = it != m_tables.end() ? &it->second : nullptr;
        slot.tables = m_tablesChanged;
    }
    return slot.stamp && *slot.stamp > m_all ? *slot.stamp : m_all;
}

void QlDaoConnection::TableChanged(const std::string& table)
{
    TableSlot slot;
    TableChangedLower(QlDaoText::Lower(table), slot);
}

// Must follow directly on the write, before another statement changes rows, because it relies on
// SQLite's count for the last one.
void QlDaoConnection::TableChangedLower(const std::string& lowered, TableSlot& slot)
{
    if (!m_db)
        return;
    // What the statement changed itself; more in the total is another
    // table's (a trigger's).
    const long long total = sqlite3_total_changes64(m_db);
    // With 10 counted before, an update of 3 rows whose trigger adds 1 brings the total to 14: 4
    // is not 3, so another table changed too and all are marked.
    if (total - m_counted != sqlite3_changes64(m_db))
        m_all = ++m_tick;
    m_counted = total;
    if (slot.tables != m_tablesChanged || !slot.stamp) {
        auto it = m_tables.find(lowered);
        if (it == m_tables.end()) {
            it = m_tables.emplace(lowered, 0).first;
            // Other slots may have noted that this table has no mark, and must look again.
            ++m_tablesChanged;
        }
        slot.stamp = &it->second;
        slot.tables = m_tablesChanged;
    }
    *slot.stamp = ++m_tick;
}

// Takes over the total and clears the rollback flag, so that the next Sync does not report the
// same change again.
void QlDaoConnection::AllChanged()
{
    if (m_db)
        m_counted = sqlite3_total_changes64(m_db);
    m_rolledBack = false;
    m_all = ++m_tick;
}

// SQLite calls this while it compiles a statement and names the tables it would write, those
// written by triggers included; a table can be named several times. It permits everything and only
// takes notes.
int QlDaoConnection::Watch(void* self, int action, const char* table, const char*, const char*, const char*)
{
    QlDaoConnection& c = *static_cast<QlDaoConnection*>(self);
    switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        if (table)
            c.m_watched.push_back(table);
        else
            c.m_watchFailed = true;
        break;
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE: break;
    default: c.m_watchFailed = true; break;  // a definition, a transaction ...
    }
    return SQLITE_OK;
}

// The statement to be watched has to be compiled between this and EndWatch.
void QlDaoConnection::BeginWatch()
{
    m_watched.clear();
    m_watchFailed = false;
    m_watching = m_db && sqlite3_set_authorizer(m_db, Watch, this) == SQLITE_OK;
}

// True only when the list names all tables written. False when nothing is written, or when the
// statement does something else that a list of tables cannot describe; the caller then cannot rely
// on tables.
bool QlDaoConnection::EndWatch(std::vector<std::string>& tables)
{
    if (m_db && m_watching)
        sqlite3_set_authorizer(m_db, nullptr, nullptr);
    const bool told = m_watching && !m_watchFailed && !m_watched.empty();
    m_watching = false;
    tables.swap(m_watched);
    m_watched.clear();
    return told;
}

// Looks the type up in the catalogue's tables. 0 means none found, a null name, a closed database
// or a failure.
int QlDaoConnection::GetFieldType(const char* table, const char* column)
{
    if (!m_db || !table || !column)
        return 0;
    if (!m_fieldType) {
        const char* sql =
            "SELECT f.Type FROM _DaoFields f JOIN _DaoTables t ON f.TableId = t.Id WHERE t.Name = ?1 AND f.Name = ?2";
        // On failure SQLite leaves the pointer null, so the next call tries again, for example
        // once the catalogue's tables exist.
        if (sqlite3_prepare_v2(m_db, sql, -1, &m_fieldType, nullptr) != SQLITE_OK)
            return 0;
    }
    sqlite3_bind_text(m_fieldType, 1, table, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(m_fieldType, 2, column, -1, SQLITE_TRANSIENT);
    int type = 0;
    NoteStatement();
    if (sqlite3_step(m_fieldType) == SQLITE_ROW)
        type = sqlite3_column_int(m_fieldType, 0);
    // Ends the read, so the kept statement holds no lock between calls.
    sqlite3_reset(m_fieldType);
    sqlite3_clear_bindings(m_fieldType);
    return type;
}

// The number SQLite raises with each change of the schema; -1 when closed or unreadable, so
// callers must not take two equal -1 for an unchanged schema.
long long QlDaoConnection::GetSchemaVersion()
{
    if (!m_db)
        return -1;
    if (!m_schemaVersion &&
        sqlite3_prepare_v2(m_db, "PRAGMA schema_version", -1, &m_schemaVersion, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_schemaVersion);
        m_schemaVersion = nullptr;
        return -1;
    }
    NoteStatement();
    const long long version =
        sqlite3_step(m_schemaVersion) == SQLITE_ROW ? sqlite3_column_int64(m_schemaVersion, 0) : -1;
    sqlite3_reset(m_schemaVersion);
    return version;
}

}  // namespace Qel
