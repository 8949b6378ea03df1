// QlDaoDatabase: a database file of the engine, kept by SQLite.
//
// The file is an SQLite database with the catalogue of its tables (see
// QlDaoCatalogue); files of the engine's own format cannot be read. A
// database may be given a password, of which only a crypt(3) verifier is
// kept: it then opens only with ";PWD=<password>" in the connect string. The
// encryption option of Create is recorded and reported, but the file is not
// encrypted.
//
// Statements run in the engine's dialect (QlDaoSqlTranslator) and commit one
// by one unless a transaction is open. Failures throw QlDaoException.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "QlDaoFieldInfo.h"
#include "QlDaoVariant.h"

#include <memory>
#include <vector>

namespace Qel {

class QlDaoCatalogue;
class QlDaoConnection;
class QlDaoRecordset;
class QlDaoSqlStatement;

class QlDaoDatabase {
public:
    enum CreateOption { Version40 = 64, Encrypt = 2, Decrypt = 4 };
    enum ExecuteOption { FailOnError = 128 };
    // English, the engine's general sort order.
    static const char* const LangGeneral;

    QlDaoDatabase();
    virtual ~QlDaoDatabase();
    QlDaoDatabase(const QlDaoDatabase&) = delete;
    QlDaoDatabase& operator=(const QlDaoDatabase&) = delete;

    // A new database at path (which must not exist), left open for reading
    // and writing.
    void Create(const QlString& path, const QlString& locale = LangGeneral, int options = 0);
    // Create, the file made here at once and exclusively, for its owner
    // alone: an existing file or link at path fails (DatabaseExists) and is
    // left untouched.
    void CreatePrivate(const QlString& path, const QlString& locale = LangGeneral, int options = 0);
    // Scratch data from now on: the journal in memory and no
    // synchronisation, so nothing is promised after a crash.
    void UseScratchJournal();
    // CreatePrivate with the scratch journal from the start: the new
    // database's own tables are written without synchronisation too.
    void CreateScratch(const QlString& path, const QlString& locale = LangGeneral, int options = 0);
    // An exclusive database fails to open anywhere else until it is closed;
    // a read-only one refuses every change. connect may hold ";PWD=...".
    void Open(const QlString& path, bool exclusive = false, bool readOnly = false,
              const QlString& connect = QlString());
    void Close();
    bool IsOpen() const;

    QlString GetName() const { return m_path; }
    // The connect string of Open without its password.
    QlString GetConnect() const { return m_connect; }
    QlString GetLocale() const;
    int GetOptions() const;
    bool IsEncrypted() const { return (GetOptions() & Encrypt) != 0; }
    bool HasPassword() const;
    // Replaces the password; the old one must match ("" for none), a new
    // empty one removes it.
    void SetPassword(const QlString& oldPassword, const QlString& newPassword);
    bool IsExclusive() const { return m_exclusive; }
    bool CanUpdate() const;
    bool CanTransact() const { return IsOpen(); }

    // Runs a data change or a data definition; values go as parameters ("?"
    // in the text). Every statement changes all it should or nothing; with or
    // without FailOnError a failure throws.
    void Execute(const QlString& sql, int options = FailOnError);
    void Execute(const QlString& sql, const QlArray<QlDaoVariant>& parameters, int options = FailOnError);
    // Rows changed by the last Execute.
    long long GetRecordsAffected() const { return m_recordsAffected; }

    // Transactions nest; each level commits into the one around it. The
    // recordsets of the database follow: a row added through one inside a
    // level that rolls back leaves it again, a row deleted returns.
    void BeginTrans();
    void CommitTrans();
    void Rollback();
    int GetTransactionDepth() const { return m_depth; }
    // False only when a transaction is open that has changed nothing in the
    // file: committing it would write nothing.
    bool HasPendingWrites() const;

    // The tables, in order of creation; the catalogue's are never listed.
    int GetTableDefCount();
    void GetTableDefInfo(int index, QlDaoTableDefInfo& info);
    void GetTableDefInfo(const QlString& name, QlDaoTableDefInfo& info);
    bool HasTableDef(const QlString& name);
    void DeleteTableDef(const QlString& name);

    // The charset of texts returned (names, values); texts given carry their
    // own. 1, the default, converts as GB18030.
    void SetCharset(int charset) { m_charset = charset; }
    int GetCharset() const { return m_charset; }

    // Ends the use of databases before the module that uses them goes: every
    // database still open is logged and closed. The number closed.
    static int Terminate();

    // For the table definitions and recordsets of this layer.
    QlDaoConnection& GetConnection() { return *m_connection; }
    QlDaoCatalogue& GetCatalogue() { return *m_catalogue; }
    // Changes whenever a definition may have changed: by this database, by a
    // rollback or by another connection.
    long long GetSchemaStamp() const;
    // Marks a change of definition made through this database (the rows
    // of every table count as changed too).
    void SchemaChanged();
    // A text of the caller as UTF-8, and back in this database's charset.
    std::string ToUtf8(const QlString& text) const;
    QlString FromUtf8(const std::string& text) const;
    // A field description kept in UTF-8, its texts in this database's charset.
    QlDaoFieldInfo FromUtf8(const QlDaoFieldInfo& field) const;
    // The recordsets made on this database, from construction to
    // destruction: told of transactions, closed with the database.
    void Attach(QlDaoRecordset* recordset);
    void Detach(QlDaoRecordset* recordset);

private:
    // Create, or with claimFile CreatePrivate, with scratch CreateScratch.
    void CreateNew(const QlString& path, const QlString& locale, int options, bool claimFile, bool scratch);
    void TransactionEnded(int level, bool committed);
    void RequireOpen() const;
    void Register();
    void Unregister();
    void RunDefinition(const QlDaoSqlStatement& statement);

    std::unique_ptr<QlDaoConnection> m_connection;
    std::unique_ptr<QlDaoCatalogue> m_catalogue;
    QlString m_path;
    QlString m_connect;
    bool m_exclusive = false;
    int m_charset = 1;
    int m_depth = 0;
    long long m_generation = 0;
    long long m_recordsAffected = 0;
    std::vector<QlDaoRecordset*> m_recordsets;
};

// A transaction that rolls back unless committed.
class QlDaoTransaction {
public:
    explicit QlDaoTransaction(QlDaoDatabase& database) : m_database(database) { m_database.BeginTrans(); }
    ~QlDaoTransaction();
    void Commit();

private:
    QlDaoDatabase& m_database;
    bool m_done = false;
};

}  // namespace Qel
