// QlDaoCatalogue: the database's description of its own tables.
//
// SQLite keeps the rows; the catalogue keeps what the engine's descriptions
// hold beyond SQLite's schema (field types, sizes, attributes, defaults,
// captions, index properties, dates) in tables whose names start with
// "_Dao", a name no table of the engine may take. Every change of a
// definition changes schema and catalogue in one transaction; opening checks
// that the two agree. Names and texts here are UTF-8.
#pragma once

#include "QlDaoFieldInfo.h"

#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace Qel {

class QlDaoConnection;

class QlDaoTableSchema {
public:
    long long id = 0;
    std::string name;
    double created = 0.0;
    double updated = 0.0;
    // The field that numbers the rows (SQLite's rowid), empty when none.
    std::string rowidField;
    std::vector<QlDaoFieldInfo> fields;  // in table order
    std::vector<QlDaoIndexInfo> indexes;
    std::vector<std::string> indexSqlNames;  // empty for the index that is the rowid

    int FindField(const std::string& name) const;
    int FindIndex(const std::string& name) const;
};

class QlDaoCatalogue {
public:
    // The database's own record.
    struct Record {
        int version = 0;
        std::string locale;
        int options = 0;
        std::string verifier;  // crypt(3) form; empty without a password
    };

    explicit QlDaoCatalogue(QlDaoConnection& connection) : m_connection(connection) {}

    // Writes the catalogue of a new, empty database.
    void Create(const std::string& locale, int options);
    // Throws QlDaoException when the catalogue is missing (UnrecognizedFormat)
    // or disagrees with SQLite's schema (Corrupt); reads, writes nothing.
    void Verify();
    Record ReadRecord();
    void SetVerifier(const std::string& verifier);

    // Table names in order of creation.
    std::vector<std::string> GetTableNames();
    bool LoadTable(const std::string& name, QlDaoTableSchema& schema);
    long long CountRows(const std::string& table);

    // Definitions: each runs in one transaction of its own (a savepoint
    // inside the caller's) and throws QlDaoException.
    //
    // A temporary table belongs to the connection: SQLite keeps it in its
    // "temp" schema, its description is kept here and not in the file, and
    // both go when the connection closes (or the transaction that made it
    // rolls back). It is found by name like any other table and dropped like
    // one; its definition cannot be changed. It is not listed by
    // GetTableNames.
    void CreateTable(QlDaoTableSchema& schema, bool temporary = false);
    void DropTable(const std::string& table);
    void RenameTable(const std::string& table, const std::string& newName);
    void AddField(const std::string& table, const QlDaoFieldInfo& field);
    void DropField(const std::string& table, const std::string& field);
    void AddIndex(const std::string& table, const QlDaoIndexInfo& index);
    void DropIndex(const std::string& table, const std::string& index);
    // Every row of sourceTable of the attached database from into table, an
    // empty table of the same definition (columns, defaults and checks as
    // SQLite holds them), as SQLite moves records between tables of one
    // definition: the rows met the same checks where they are, so the
    // table's own are set aside for the copy and made again. The rows
    // copied; -1, nothing done, when the definitions differ.
    long long CopyRowsFrom(const std::string& from, const std::string& sourceTable, const std::string& table);

    // The checks and defaults a field gets before it is stored: the size of
    // its type, its default translated; throws on what cannot be stored.
    static void Normalize(QlDaoFieldInfo& field);

    bool IsTemporary(const std::string& table);
    // prefix followed by a number, a name no table of this connection has.
    std::string UnusedTemporaryName(const std::string& prefix);
    // The connection closed: its temporary tables are gone.
    void ForgetTemporaries() { m_temporary.clear(); }

private:
    QlDaoTableSchema Require(const std::string& table);
    // Require, refusing a temporary table, whose definition stays as made.
    QlDaoTableSchema RequireStored(const std::string& table);
    // The description of a temporary table still in SQLite's temp schema.
    bool LoadTemporary(const std::string& name, QlDaoTableSchema& schema);
    void CheckWritable();
    void ValidateIndex(const QlDaoTableSchema& schema, const QlDaoIndexInfo& index);
    long long NextId();
    void WriteFields(const QlDaoTableSchema& schema);
    void WriteField(const QlDaoTableSchema& schema, size_t at);
    bool ChecksIgnored();
    void WriteIndexes(const QlDaoTableSchema& schema);
    void Touch(long long tableId);
    bool HasSequences();
    // One change of a table's definition, in one transaction: alter changes
    // SQLite's schema and the schema object; the catalogue and the checks
    // follow.
    void Change(QlDaoTableSchema& schema, const std::function<void()>& alter);
    void DropTriggers(const QlDaoTableSchema& schema);
    void CreateTriggers(const QlDaoTableSchema& schema);

    // LoadTable from the file, without the descriptions kept.
    bool ReadTable(const std::string& name, QlDaoTableSchema& schema);
    // The stamp of the catalogue's rows: changes with a write to them, a
    // write no path marked, a rollback and another connection's commit, not
    // with the rows other tables' marked writes change.
    unsigned long long CatalogueStamp();
    // The description ReadTable gives of the table made just now.
    static QlDaoTableSchema AsStored(const QlDaoTableSchema& made);
    // Forgets the descriptions kept unless the schema version and the
    // catalogue's stamp are as they were; the version, -1 if unknown.
    long long KeepCurrent();

    QlDaoConnection& m_connection;
    // The descriptions read or made last, by lower-case name: good while
    // the catalogue's stamp and SQLite's schema version stay as they were
    // when the first of them was kept (every change of a definition changes
    // both, a rollback the stamp).
    std::unordered_map<std::string, QlDaoTableSchema> m_loaded;
    unsigned long long m_loadedStamp = 0;
    long long m_loadedVersion = -1;
    // Temporary tables by lower-case name; their ids count down from -1.
    std::map<std::string, QlDaoTableSchema> m_temporary;
    long long m_nextTemporaryId = -1;
    long long m_temporaryNumber = 0;
};

}  // namespace Qel
