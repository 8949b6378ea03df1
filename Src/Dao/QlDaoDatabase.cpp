/*
 * Opens, creates and closes one database file and runs statements, nested transactions and table
 * queries on it, using a connection for SQLite itself and a catalogue for the stored schema. A
 * database that opens enters a process-wide registry, from which Terminate closes whatever is
 * left. Translated SQL either goes to the catalogue inside a transaction or is prepared and
 * stepped directly, after which the connection's stamps record which rows may be stale. Attached
 * recordsets are told when a transaction level ends, when the database closes and when it is
 * destroyed. m_depth counts the open levels, and m_generation moves at each opening, closing,
 * definition and rollback.
 */
#include "QlDaoDatabase.h"

#include "Base/QlLogFile.h"
#include "QlDaoCatalogue.h"
#include "QlDaoConnection.h"
#include "QlDaoException.h"
#include "QlDaoPlatform.h"
#include "QlDaoRecordset.h"
#include "QlDaoSqlTranslator.h"
#include "QlDaoStatement.h"
#include "QlDaoText.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <set>

namespace Qel {

namespace {

// Message ids handed to QL_LOG_NAMED together with the database path. The first two tell apart a
// file SQLite itself rejects and one whose catalogue the layer rejects.
const int kNotADatabaseId = 36701;
const int kCatalogueId = 36702;
const int kReadOnlyFileId = 36703;
const int kLeftOpenId = 36704;

// The list of open databases is never destroyed, so a database closed by a
// static of another library at exit still finds it. It lives in static
// storage rather than on the heap: a library unloaded at exit leaves no
// block behind (the list is empty by then).
template <class T>
T& NeverDestroyed()
{
    // Being local to a template function, the storage is one block per type T: a second caller
    // asking for the same T would share the first one's object. The initialisation of the static
    // pointer is thread-safe, so the first calls may race.
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* const object = new (storage) T;
    return *object;
}

std::mutex& RegistryLock() { return NeverDestroyed<std::mutex>(); }

std::set<QlDaoDatabase*>& Registry() { return NeverDestroyed<std::set<QlDaoDatabase*>>(); }

// The value of key in a connect string of ";KEY=value" parts; the string
// without that part goes to rest.
bool ConnectPart(const std::string& connect, const char* key, std::string& value, std::string& rest)
{
    // Splits at semicolons. With key "PWD", the string ";PWD=a=b;CP=1252" gives value "a=b",
    // because the cut is at the first equals sign, and rest ";CP=1252". If the key occurs twice
    // the last one wins; if it is missing, value is left as it was and the result is false.
    bool found = false;
    rest.clear();
    size_t start = 0;
    // The bound includes size() so that an empty string or one ending in a semicolon gets a last,
    // empty part, which is dropped. Setting start past the end then stops the loop.
    while (start <= connect.size()) {
        size_t end = connect.find(';', start);
        if (end == std::string::npos)
            end = connect.size();
        const std::string part = connect.substr(start, end - start);
        const size_t eq = part.find('=');
        if (eq != std::string::npos && QlDaoText::SameName(part.substr(0, eq), key)) {
            value = part.substr(eq + 1);
            found = true;
        } else if (!part.empty()) {
            rest += ";" + part;
        }
        start = end + 1;
    }
    return found;
}

}  // namespace

const char* const QlDaoDatabase::LangGeneral = ";LANGID=0x0409;CP=1252;COUNTRY=0";

// The catalogue is built on the connection object, and members are initialised in the order of
// their declaration, so m_connection must be declared before m_catalogue.
QlDaoDatabase::QlDaoDatabase()
    : m_connection(new QlDaoConnection), m_catalogue(new QlDaoCatalogue(*m_connection))
{
}

QlDaoDatabase::~QlDaoDatabase()
{
    // Close must run while the recordsets can still reach the database; only afterwards are they
    // told that it is gone.
    Close();
    // Recordsets that outlive the database know it is gone.
    for (QlDaoRecordset* recordset : m_recordsets)
        recordset->DatabaseGone();
}

bool QlDaoDatabase::IsOpen() const
{
    return m_connection->IsOpen();
}

void QlDaoDatabase::RequireOpen() const
{
    if (!IsOpen())
        throw QlDaoException(QlDaoException::InvalidOperation, "the database is not open");
}

std::string QlDaoDatabase::ToUtf8(const QlString& text) const
{
    return QlDaoText::ToUtf8(text);
}

QlString QlDaoDatabase::FromUtf8(const std::string& text) const
{
    return QlDaoText::FromUtf8(text, m_charset);
}

QlDaoFieldInfo QlDaoDatabase::FromUtf8(const QlDaoFieldInfo& field) const
{
    // Works on a copy: the seven text members listed are read as UTF-8 bytes and rewritten through
    // m_charset, the others stay as they are. A field that has been through here must not be
    // passed again, or its text would be converted twice.
    QlDaoFieldInfo f = field;
    for (QlString* s : {&f.name, &f.foreignName, &f.sourceField, &f.sourceTable, &f.validationRule,
                        &f.validationText, &f.defaultValue})
        *s = FromUtf8(s->StdString());
    return f;
}

void QlDaoDatabase::Register()
{
    std::lock_guard<std::mutex> guard(RegistryLock());
    Registry().insert(this);
}

void QlDaoDatabase::Unregister()
{
    std::lock_guard<std::mutex> guard(RegistryLock());
    Registry().erase(this);
}

int QlDaoDatabase::Terminate()
{
    // The set is emptied under the lock, but the databases are closed outside it, because Close
    // calls Unregister, which takes the same non-recursive mutex and would deadlock. Its erase
    // then finds nothing, which is harmless. The result is the number of databases that were still
    // open.
    std::set<QlDaoDatabase*> open;
    {
        std::lock_guard<std::mutex> guard(RegistryLock());
        open.swap(Registry());
    }
    for (QlDaoDatabase* database : open) {
        QL_LOG_NAMED(LogError, kLeftOpenId, database->m_path);
        database->Close();
    }
    return int(open.size());
}

void QlDaoDatabase::Create(const QlString& path, const QlString& locale, int options)
{
    CreateNew(path, locale, options, false, false);
}

void QlDaoDatabase::CreatePrivate(const QlString& path, const QlString& locale, int options)
{
    CreateNew(path, locale, options, true, false);
}

void QlDaoDatabase::CreateScratch(const QlString& path, const QlString& locale, int options)
{
    CreateNew(path, locale, options, true, true);
}

void QlDaoDatabase::CreateNew(const QlString& path, const QlString& locale, int options, bool claimFile,
                              bool scratch)
{
    // The current database closes before the new path is even checked, so a failed creation leaves
    // this object closed.
    Close();
    const std::string file = path.StdString();
    if (file.empty())
        throw QlDaoException(QlDaoException::InvalidArgument, "no file name");
    // Claimed, the file is made here exclusively and SQLite takes the empty
    // file for a new database.
    if (claimFile ? !QlDaoPlatform::CreateExclusiveFile(file) : QlDaoPlatform::FileExists(file))
        throw QlDaoException(QlDaoException::DatabaseExists, path);
    // The existence test throws before this block, so a file found to be there already is not
    // removed by the handler.
    try {
        m_connection->Open(file, true, false, false);
        if (scratch)
            m_connection->UseScratchJournal();
        m_catalogue->Create(ToUtf8(locale), options);
    } catch (...) {
        // Closing comes before the removal, since Windows does not normally delete a file that is
        // still open.
        m_connection->Close();
        QlDaoPlatform::RemoveFile(file);
        throw;
    }
    // Reached once the catalogue exists. The registry therefore never receives a database whose
    // creation failed.
    m_path = path;
    m_connect.Empty();
    m_exclusive = false;
    m_depth = 0;
    ++m_generation;
    Register();
}

void QlDaoDatabase::UseScratchJournal()
{
    RequireOpen();
    m_connection->UseScratchJournal();
}

void QlDaoDatabase::Open(const QlString& path, bool exclusive, bool readOnly, const QlString& connect)
{
    // As in CreateNew, the old database is closed first and stays closed if this opening fails.
    Close();
    const std::string file = path.StdString();
    if (file.empty() || !QlDaoPlatform::FileExists(file))
        throw QlDaoException(QlDaoException::FileNotFound, path);
    try {
        m_connection->Open(file, false, readOnly, exclusive);
    } catch (const QlDaoException& e) {
        if (e.GetCode() == QlDaoException::UnrecognizedFormat || e.GetCode() == QlDaoException::Corrupt)
            QL_LOG_NAMED(LogError, kNotADatabaseId, path);
        throw;
    }
    try {
        // SQLite can fall back to reading when it may not write the file. A caller who asked for
        // write access learns it here rather than at the first change.
        if (!readOnly && m_connection->IsFileReadOnly()) {
            QL_LOG_NAMED(LogError, kReadOnlyFileId, path);
            throw QlDaoException(QlDaoException::CannotOpen, path + ": the file can only be read");
        }
        // Verify comes before UseRollbackJournal, which may write to the file: a database of some
        // other program is turned away unchanged.
        try {
            m_catalogue->Verify();
        } catch (const QlDaoException& e) {
            // A non-zero SQLite code means the engine could not read the file as a database; zero
            // means the layer raised the error over the catalogue's contents. The log message
            // follows that difference.
            if (e.GetCode() == QlDaoException::UnrecognizedFormat || e.GetCode() == QlDaoException::Corrupt)
                QL_LOG_NAMED(LogError, e.GetSqliteCode() ? kNotADatabaseId : kCatalogueId, path);
            throw;
        }
        if (!readOnly)
            m_connection->UseRollbackJournal();
        // A password counts only if the record holds a verifier; without one, a PWD part is
        // ignored. With one, a missing PWD fails just as a wrong one does. Either way m_connect
        // keeps the connect string without its PWD part.
        const QlDaoCatalogue::Record record = m_catalogue->ReadRecord();
        std::string password, rest;
        const bool given = ConnectPart(ToUtf8(connect), "PWD", password, rest);
        if (!record.verifier.empty() && !(given && QlDaoPlatform::CheckVerifier(password, record.verifier)))
            throw QlDaoException(QlDaoException::BadPassword, path);
        m_connect = QlDaoText::FromUtf8(rest, connect.GetCharset());
    } catch (...) {
        m_connection->Close();
        throw;
    }
    m_path = path;
    m_exclusive = exclusive;
    m_depth = 0;
    ++m_generation;
    Register();
}

// May be called on a closed database: the recordsets are closed again and the rest is skipped. It
// does not itself empty m_recordsets, which the destructor still walks afterwards.
void QlDaoDatabase::Close()
{
    // Recordsets close with their database.
    for (QlDaoRecordset* recordset : m_recordsets)
        recordset->Close();
    if (!IsOpen())
        return;
    Unregister();
    m_connection->Close();  // an open transaction rolls back
    m_catalogue->ForgetTemporaries();
    m_depth = 0;
    m_exclusive = false;
    ++m_generation;
}

QlString QlDaoDatabase::GetLocale() const
{
    RequireOpen();
    return FromUtf8(m_catalogue->ReadRecord().locale);
}

int QlDaoDatabase::GetOptions() const
{
    RequireOpen();
    return m_catalogue->ReadRecord().options;
}

bool QlDaoDatabase::HasPassword() const
{
    RequireOpen();
    return !m_catalogue->ReadRecord().verifier.empty();
}

void QlDaoDatabase::SetPassword(const QlString& oldPassword, const QlString& newPassword)
{
    RequireOpen();
    const QlDaoCatalogue::Record record = m_catalogue->ReadRecord();
    const std::string old = ToUtf8(oldPassword);
    // Without a stored verifier the old password must be given as empty; otherwise it has to match
    // the verifier.
    if (record.verifier.empty() ? !old.empty() : !QlDaoPlatform::CheckVerifier(old, record.verifier))
        throw QlDaoException(QlDaoException::BadPassword, m_path);
    const std::string fresh = ToUtf8(newPassword);
    std::string verifier;
    // An empty new password stores an empty verifier, which is how HasPassword and Open recognise
    // an unprotected database. That is why an empty result from MakeVerifier has to be an error:
    // stored, it would remove the protection.
    if (!fresh.empty()) {
        verifier = QlDaoPlatform::MakeVerifier(fresh);
        if (verifier.empty())
            throw QlDaoException(QlDaoException::OutOfResources, "no password verifier could be made");
    }
    m_catalogue->SetVerifier(verifier);
}

bool QlDaoDatabase::HasPendingWrites() const
{
    // A closed database answers true, in keeping with the connection's rule that false is a
    // definite statement about an open transaction.
    return !IsOpen() || m_connection->HasPendingWrites();
}

bool QlDaoDatabase::CanUpdate() const
{
    return IsOpen() && !m_connection->IsReadOnly();
}

long long QlDaoDatabase::GetSchemaStamp() const
{
    long long version = 0;
    if (IsOpen()) {
        QlDaoStatement q;
        q.PrepareNative(*m_connection, "PRAGMA schema_version", 250);
        if (q.Step())
            version = q.GetInteger(0);
    }
    // The generation fills the upper half and SQLite's schema version the lower: generation 3 and
    // version 7 give 0x300000007. The version shows definitions made by other connections. The
    // generation is needed because a rollback takes the version back to an earlier value, and
    // another file may happen to have the same one.
    return (m_generation << 32) ^ (version & 0xFFFFFFFFLL);
}

void QlDaoDatabase::SchemaChanged()
{
    ++m_generation;
    m_connection->AllChanged();
}

// ---- Statements ---------------------------------------------------------------------------

void QlDaoDatabase::Execute(const QlString& sql, int options)
{
    Execute(sql, QlArray<QlDaoVariant>(), options);
}

void QlDaoDatabase::Execute(const QlString& sql, const QlArray<QlDaoVariant>& parameters, int)
{
    RequireOpen();
    const QlDaoSqlStatement statement = QlDaoSqlTranslator::Translate(ToUtf8(sql));
    if (statement.kind == QlDaoSqlStatement::Select)
        throw QlDaoException(QlDaoException::SelectNotExecutable, "a query is opened as a recordset");
    // Stays 0 for a definition and for a statement that fails; the count is set after the last
    // step.
    m_recordsAffected = 0;
    if (statement.IsDefinition()) {
        if (parameters.GetSize() != 0)
            throw QlDaoException(QlDaoException::TooFewParameters, "a data definition takes no parameters");
        RunDefinition(statement);
        return;
    }
    // The tables the statement writes, as SQLite finds them when it
    // prepares it; every table when it cannot tell.
    QlDaoStatement prepared;
    std::vector<std::string> tables;
    // Each BeginWatch needs its EndWatch, also when preparing throws, or the tables of later
    // statements would be recorded too.
    m_connection->BeginWatch();
    bool told = false;
    try {
        prepared.PrepareNative(*m_connection, statement.sql, m_charset);
        told = m_connection->EndWatch(tables);
    } catch (...) {
        m_connection->EndWatch(tables);
        throw;
    }
    try {
        prepared.BindAll(parameters);
        // The statement does its work while being stepped, so it is run to its end and any rows it
        // returns are dropped.
        while (prepared.Step()) {
        }
    } catch (...) {
        m_connection->AllChanged();
        throw;
    }
    m_recordsAffected = m_connection->GetChanges();
    // One stamp is enough only if all the names are the same table. "Orders", "Orders" moves the
    // stamp of Orders; "Orders", "Log", as when a trigger writes a second table, clears told and
    // every table counts as changed.
    for (const std::string& table : tables)
        told = told && QlDaoText::SameName(table, tables.front());
    if (told)
        m_connection->TableChanged(tables.front());
    else
        m_connection->AllChanged();
}

void QlDaoDatabase::RunDefinition(const QlDaoSqlStatement& s)
{
    SchemaChanged();
    // A statement that makes a field and its index does both or neither.
    QlDaoTransaction scope(*this);
    switch (s.kind) {
    case QlDaoSqlStatement::CreateTable: {
        QlDaoTableSchema schema;
        schema.name = s.table;
        for (int i = 0; i < s.fields.GetSize(); ++i)
            schema.fields.push_back(s.fields[i]);
        for (int i = 0; i < s.indexes.GetSize(); ++i)
            schema.indexes.push_back(s.indexes[i]);
        m_catalogue->CreateTable(schema);
        break;
    }
    case QlDaoSqlStatement::DropTable: m_catalogue->DropTable(s.table); break;
    case QlDaoSqlStatement::AddField:
        // Fields go in before indexes, since an index of the same statement may be on the new
        // field.
        for (int i = 0; i < s.fields.GetSize(); ++i)
            m_catalogue->AddField(s.table, s.fields[i]);
        for (int i = 0; i < s.indexes.GetSize(); ++i)
            m_catalogue->AddIndex(s.table, s.indexes[i]);
        break;
    case QlDaoSqlStatement::DropField: m_catalogue->DropField(s.table, s.dropName); break;
    case QlDaoSqlStatement::CreateIndex:
        for (int i = 0; i < s.indexes.GetSize(); ++i)
            m_catalogue->AddIndex(s.table, s.indexes[i]);
        break;
    case QlDaoSqlStatement::DropIndex: m_catalogue->DropIndex(s.table, s.dropName); break;
    default: break;
    }
    // If anything above throws, this is not reached and the scope's destructor rolls back. Inside
    // a caller's transaction the scope is a savepoint, so the caller's earlier changes survive.
    scope.Commit();
}

void QlDaoDatabase::Attach(QlDaoRecordset* recordset)
{
    // A recordset is listed once however often it attaches, so it gets one notice per event. Close
    // and TransactionEnded walk this list, so a recordset must not attach or detach while handling
    // their calls.
    if (std::find(m_recordsets.begin(), m_recordsets.end(), recordset) == m_recordsets.end())
        m_recordsets.push_back(recordset);
}

void QlDaoDatabase::Detach(QlDaoRecordset* recordset)
{
    m_recordsets.erase(std::remove(m_recordsets.begin(), m_recordsets.end(), recordset), m_recordsets.end());
}

// ---- Transactions ---------------------------------------------------------------------------

void QlDaoDatabase::TransactionEnded(int level, bool committed)
{
    // A rollback may bring back the rows of any table.
    if (!committed)
        m_connection->AllChanged();
    // The level is passed along because m_depth cannot stand for it: CommitTrans calls this before
    // lowering m_depth, Rollback after.
    for (QlDaoRecordset* recordset : m_recordsets)
        recordset->TransactionEnded(level, committed);
}

void QlDaoDatabase::BeginTrans()
{
    RequireOpen();
    // BEGIN IMMEDIATE takes the write lock at once, so a competing writer shows up here and not
    // halfway through the changes; a read-only connection could not take it. Inner levels are
    // savepoints named by depth: the second BeginTrans makes _DaoLevel2. m_depth grows only after
    // the statement succeeds.
    if (m_depth == 0 && !m_connection->InTransaction())
        m_connection->ExecControl(m_connection->IsReadOnly() ? "BEGIN" : "BEGIN IMMEDIATE");
    else
        m_connection->ExecKept("SAVEPOINT _DaoLevel" + std::to_string(m_depth + 1));
    ++m_depth;
}

void QlDaoDatabase::CommitTrans()
{
    RequireOpen();
    if (m_depth == 0)
        throw QlDaoException(QlDaoException::NoTransaction, "no transaction to commit");
    if (!m_connection->InTransaction()) {
        // SQLite rolled the transaction back itself (a full disk, say).
        m_depth = 0;
        SchemaChanged();
        TransactionEnded(1, false);
        throw QlDaoException(QlDaoException::NoTransaction, "the transaction was rolled back");
    }
    // Only level 1 reaches the file for good; releasing a savepoint hands its changes to the level
    // outside it, which can still undo them. If COMMIT throws, m_depth is still 1 and Rollback
    // remains possible.
    if (m_depth == 1)
        m_connection->ExecControl("COMMIT");
    else
        m_connection->ExecKept("RELEASE _DaoLevel" + std::to_string(m_depth));
    TransactionEnded(m_depth, true);
    --m_depth;
}

void QlDaoDatabase::Rollback()
{
    RequireOpen();
    if (m_depth == 0)
        throw QlDaoException(QlDaoException::NoTransaction, "no transaction to roll back");
    int level = m_depth;
    if (!m_connection->InTransaction()) {
        m_depth = 0;  // SQLite rolled it back itself
        level = 1;
    } else if (m_depth == 1) {
        m_connection->Exec("ROLLBACK");
    } else {
        // ROLLBACK TO undoes the changes but leaves the savepoint standing, so RELEASE has to
        // follow. From depth 3 this ends _DaoLevel3, leaves m_depth at 2 and reports level 3 to
        // the recordsets.
        const std::string name = "_DaoLevel" + std::to_string(m_depth);
        m_connection->Exec("ROLLBACK TO " + name + "; RELEASE " + name);
    }
    if (m_depth > 0)
        --m_depth;
    SchemaChanged();
    TransactionEnded(level, false);
}

QlDaoTransaction::~QlDaoTransaction()
{
    if (!m_done) {
        // An exception leaving a destructor would end the program, so a failing rollback is
        // swallowed. One case is a CommitTrans that found the transaction gone and set m_depth to
        // 0: Rollback then throws NoTransaction.
        try {
            m_database.Rollback();
        } catch (...) {
        }
    }
}

void QlDaoTransaction::Commit()
{
    // m_done is set after CommitTrans returns, so that a commit that throws is still rolled back
    // by the destructor.
    m_database.CommitTrans();
    m_done = true;
}

// ---- Table list ----------------------------------------------------------------------------

int QlDaoDatabase::GetTableDefCount()
{
    RequireOpen();
    return int(m_catalogue->GetTableNames().size());
}

void QlDaoDatabase::GetTableDefInfo(int index, QlDaoTableDefInfo& info)
{
    RequireOpen();
    // The names are read anew at each call, so an index holds only until a table is added or
    // dropped. Valid numbers run from 0 to GetTableDefCount() - 1.
    const std::vector<std::string> names = m_catalogue->GetTableNames();
    if (index < 0 || size_t(index) >= names.size())
        throw QlDaoException(QlDaoException::ItemNotFound, "no table of that number");
    GetTableDefInfo(QlDaoText::Utf8(names[size_t(index)]), info);
}

void QlDaoDatabase::GetTableDefInfo(const QlString& name, QlDaoTableDefInfo& info)
{
    RequireOpen();
    QlDaoTableSchema schema;
    if (!m_catalogue->LoadTable(ToUtf8(name), schema))
        throw QlDaoException(QlDaoException::ItemNotFound, name);
    // Cleared only once the table is found: an unknown name throws and leaves the caller's info
    // untouched.
    info = QlDaoTableDefInfo();
    info.name = FromUtf8(schema.name);
    info.dateCreated = QlTime(schema.created);
    info.lastUpdated = QlTime(schema.updated);
    info.updatable = CanUpdate();
    info.recordCount = m_catalogue->CountRows(schema.name);
}

bool QlDaoDatabase::HasTableDef(const QlString& name)
{
    RequireOpen();
    QlDaoTableSchema schema;
    return m_catalogue->LoadTable(ToUtf8(name), schema);
}

void QlDaoDatabase::DeleteTableDef(const QlString& name)
{
    RequireOpen();
    // The stamps move before the drop, so they have changed even if DropTable throws.
    SchemaChanged();
    m_catalogue->DropTable(ToUtf8(name));
}

}  // namespace Qel
