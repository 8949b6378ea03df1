/*
 * Keeps the definitions of tables, fields and indexes in four tables of the SQLite database
 * itself, and changes them together with the real schema. A read goes through LoadTable: first the
 * temporary tables, then the copies kept in memory, then the catalogue's rows. A change checks its
 * arguments against the loaded schema, then runs its SQL and rewrites the rows inside one
 * savepoint, so both sides move together or not at all. Verify builds the SQL texts again and
 * compares them with what SQLite stores, so the functions that build index and trigger texts also
 * fix a file format. Temporary tables have no catalogue rows and live only in m_temporary.
 */
#include "QlDaoCatalogue.h"
#include "QlDaoSaveRecord.h"

#include "Base/QlTextCodec.h"
#include "Base/QlTime.h"
#include "QlDaoConnection.h"
#include "QlDaoException.h"
#include "QlDaoSqlTranslator.h"
#include "QlDaoStatement.h"
#include "QlDaoText.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace Qel {

namespace {

// Create writes this number, and Verify accepts records from 1 up to it.
const int kCatalogueVersion = 1;

// The catalogue's tables, as SQLite keeps their text.
const char* const kCatalogueTables[] = {
    "CREATE TABLE _DaoDatabase(Version INTEGER NOT NULL, Locale TEXT NOT NULL, Options INTEGER NOT NULL, "
    "Verifier TEXT NOT NULL, NextId INTEGER NOT NULL) STRICT",
    "CREATE TABLE _DaoTables(Id INTEGER PRIMARY KEY, Name TEXT NOT NULL UNIQUE COLLATE NOCASE, "
    "Created REAL NOT NULL, Updated REAL NOT NULL, RowidField TEXT NOT NULL) STRICT",
    "CREATE TABLE _DaoFields(TableId INTEGER NOT NULL, Ordinal INTEGER NOT NULL, Name TEXT NOT NULL COLLATE NOCASE, "
    "Type INTEGER NOT NULL, Size INTEGER NOT NULL, Attributes INTEGER NOT NULL, Required INTEGER NOT NULL, "
    "AllowZeroLength INTEGER NOT NULL, CollatingOrder INTEGER NOT NULL, ForeignName TEXT NOT NULL, "
    "ValidationRule TEXT NOT NULL, ValidationText TEXT NOT NULL, DefaultValue TEXT NOT NULL, "
    "PRIMARY KEY(TableId, Name)) STRICT",
    "CREATE TABLE _DaoIndexes(TableId INTEGER NOT NULL, Ordinal INTEGER NOT NULL, Name TEXT NOT NULL COLLATE NOCASE, "
    "Fields TEXT NOT NULL, IsPrimary INTEGER NOT NULL, IsUnique INTEGER NOT NULL, Clustered INTEGER NOT NULL, "
    "IgnoreNulls INTEGER NOT NULL, Required INTEGER NOT NULL, SqlName TEXT NOT NULL, "
    "PRIMARY KEY(TableId, Name)) STRICT"};
// In the same order as kCatalogueTables, because Verify pairs the two by position. It compares the
// stored text exactly, so even a changed space in a table's text would make existing databases
// count as changed.
const char* const kCatalogueNames[] = {"_DaoDatabase", "_DaoTables", "_DaoFields", "_DaoIndexes"};

std::string Utf8Of(const QlString& s)
{
    return QlDaoText::ToUtf8(s);
}

std::string Quote(const std::string& name)
{
    return QlDaoSqlTranslator::QuoteName(name);
}

std::string Number(long long v)
{
    return std::to_string(v);
}

// Does not return, so callers need no return after it and may rely on the tested condition from
// there on.
[[noreturn]] void Fail(int code, const std::string& text)
{
    throw QlDaoException(code, QlDaoText::Utf8(text));
}

// A statement of the layer's own with its parameters.
class Query {
public:
    // The connection keeps the statement of a text of constant tables
    // prepared for the next query of it; one made for a table is not kept.
    Query(QlDaoConnection& connection, const std::string& sql, bool keep = true)
    {
        if (keep)
            m_statement.PrepareKept(connection, sql, QlTextCodec::UTF8Charset);
        else
            m_statement.PrepareNative(connection, sql, QlTextCodec::UTF8Charset);
    }
    // Parameters are counted from 0 here but from 1 in the SQL: Text(0, v) fills ?1. The binders
    // return the query, so that calls can be chained up to Run.
    Query& Text(int i, const std::string& v)
    {
        m_statement.BindUtf8(i, v);
        return *this;
    }
    Query& Int(int i, long long v)
    {
        m_statement.Bind(i, QlDaoVariant(v));
        return *this;
    }
    Query& Real(int i, double v)
    {
        m_statement.Bind(i, QlDaoVariant(v));
        return *this;
    }
    bool Next() { return m_statement.Step(); }
    // Steps to the end and drops any rows, which also finishes a statement whose first row was
    // already read, as NextId needs.
    void Run()
    {
        while (m_statement.Step()) {
        }
    }
    long long GetInt(int c) const { return m_statement.GetInteger(c); }
    double GetReal(int c) const { return m_statement.GetReal(c); }
    std::string GetText(int c) const { return m_statement.GetUtf8(c); }

private:
    QlDaoStatement m_statement;
};

// One change of definition: all of it or nothing.
class Scope {
public:
    explicit Scope(QlDaoConnection& connection) : m_connection(connection)
    {
        // A savepoint works both inside a transaction of the caller and outside one, where it
        // starts its own. Savepoints of the same name may nest: SQLite takes the innermost.
        m_connection.Exec("SAVEPOINT _DaoDefinition");
    }
    ~Scope()
    {
        if (!m_done) {
            try {
                // ROLLBACK TO undoes the changes but leaves the savepoint standing, so it has to
                // be released too. Exceptions stop here because the destructor may already be
                // running on account of one.
                m_connection.Exec("ROLLBACK TO _DaoDefinition; RELEASE _DaoDefinition");
            } catch (...) {
            }
        }
    }
    void Commit()
    {
        m_connection.Exec("RELEASE _DaoDefinition");
        // Set only after the release went through: if that throws, the destructor still rolls
        // back.
        m_done = true;
    }

private:
    QlDaoConnection& m_connection;
    bool m_done = false;
};

// Several reads as one: a consistent view, and one lock for all of them.
class ReadScope {
public:
    explicit ReadScope(QlDaoConnection& connection) : m_connection(connection)
    {
        // Inside a transaction that is already open nothing is begun, and m_open stays false so
        // that the destructor does not end a transaction it did not start.
        if (!m_connection.InTransaction()) {
            m_connection.ExecControl("BEGIN");
            m_open = true;
        }
    }
    ~ReadScope()
    {
        if (!m_open)
            return;
        try {
            m_connection.ExecControl("COMMIT");
        } catch (...) {
            // Nothing was written: ending the transaction is all that counts.
            try {
                m_connection.Exec("ROLLBACK");
            } catch (...) {
            }
        }
    }

private:
    QlDaoConnection& m_connection;
    bool m_open = false;
};

// These are type names a STRICT table accepts, and Verify compares them with the declared column
// types. A type without storage would also come out as BLOB, so Normalize refuses it beforehand
// and Verify tests for it separately.
const char* StorageName(int type)
{
    switch (QlDaoFieldInfo::GetStorage(type)) {
    case QlDaoFieldInfo::StoreInteger: return "INTEGER";
    case QlDaoFieldInfo::StoreReal: return "REAL";
    case QlDaoFieldInfo::StoreText: return "TEXT";
    default: return "BLOB";
    }
}

// The constraint's name carries the error code and the field, as in dao:<code>:<field>. SQLite
// puts that name into its failure message, and the triggers raise texts of the same form.
std::string Check(int code, const std::string& field, const std::string& condition)
{
    return " CONSTRAINT " + Quote("dao:" + Number(code) + ":" + field) + " CHECK (" + condition + ")";
}

// The column of a field: its storage, collation, key, default and the limits
// of its type, which SQLite checks on every value written.
std::string ColumnDefinition(const QlDaoFieldInfo& field, bool rowid)
{
    const std::string name = Utf8Of(field.name);
    const std::string q = Quote(name);
    std::string def = q + " " + StorageName(field.type);
    if (QlDaoFieldInfo::IsTextType(field.type))
        def += " COLLATE NOCASE";
    // INTEGER PRIMARY KEY makes the column SQLite's row number itself, so no separate index is
    // needed. AUTOINCREMENT also keeps the numbers of deleted rows from being given out again.
    if (rowid)
        def += (field.attributes & QlDaoFieldInfo::AutoIncrField) ? " PRIMARY KEY AUTOINCREMENT" : " PRIMARY KEY";
    if (!field.defaultValue.IsEmpty())
        def += " DEFAULT " + QlDaoSqlTranslator::TranslateDefault(Utf8Of(field.defaultValue));
    // A null passes all these checks, because SQLite refuses a row only when the condition is
    // false; the triggers deal with nulls. A Byte field takes 0 to 255, so 256 fails with the
    // Overflow code, and a Boolean takes only 0 and -1, so 1 fails.
    switch (field.type) {
    case QlDaoFieldInfo::Boolean: def += Check(QlDaoException::TypeConversion, name, q + " IN (0, -1)"); break;
    case QlDaoFieldInfo::Byte: def += Check(QlDaoException::Overflow, name, q + " BETWEEN 0 AND 255"); break;
    case QlDaoFieldInfo::Integer: def += Check(QlDaoException::Overflow, name, q + " BETWEEN -32768 AND 32767"); break;
    case QlDaoFieldInfo::Long:
        def += Check(QlDaoException::Overflow, name, q + " BETWEEN -2147483648 AND 2147483647");
        break;
    case QlDaoFieldInfo::Single:
    case QlDaoFieldInfo::Float:
        def += Check(QlDaoException::Overflow, name, "abs(" + q + ") <= 3.4028234663852886e38");
        break;
    case QlDaoFieldInfo::Currency:
        def += Check(QlDaoException::Overflow, name, "abs(" + q + ") <= 922337203685477.5807");
        break;
    case QlDaoFieldInfo::Date:
    case QlDaoFieldInfo::Time:
    case QlDaoFieldInfo::TimeStamp:
        def += Check(QlDaoException::Overflow, name, q + " BETWEEN -657434 AND 2958466");
        break;
    default:
        // A sized field of size 50 gets the condition length <= 50; for text, SQLite's length
        // counts characters, not bytes.
        if (QlDaoFieldInfo::IsSizedType(field.type))
            def += Check(QlDaoException::FieldTooSmall, name, "length(" + q + ") <= " + Number(field.size));
        break;
    }
    return def;
}

// Writes the fields as a sign and a name each, with tabs between: Name ascending and Day
// descending become "+Name", a tab and "-Day". ParseIndexFields reads this form back, so the two
// must change together.
std::string IndexFieldsText(const QlDaoIndexInfo& index)
{
    std::string s;
    for (int i = 0; i < index.fields.GetSize(); ++i) {
        if (i)
            s += '\t';
        s += index.fields[i].descending ? '-' : '+';
        s += Utf8Of(index.fields[i].name);
    }
    return s;
}

void ParseIndexFields(const std::string& text, QlDaoIndexInfo& index)
{
    // For "+Name", a tab and "-Day" the first tab is at 5, which gives Name ascending. The next
    // field starts at 6 and ends with the text at 10, which gives Day descending; start becomes 11
    // and the loop ends. An empty text adds no field.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\t', start);
        if (end == std::string::npos)
            end = text.size();
        QlDaoIndexField field;
        // Only a minus means descending; a field with any other sign is read as ascending.
        field.descending = text[start] == '-';
        field.name = QlDaoText::Utf8(text.substr(start + 1, end - start - 1));
        index.fields.Add(field);
        start = end + 1;
    }
}

std::string IndexSql(const QlDaoTableSchema& schema, size_t i)
{
    // A primary index is made unique even when its unique flag is not set. Verify compares the
    // result with SQLite's stored text, so a change in spacing or order here would make existing
    // indexes disagree with the catalogue.
    const QlDaoIndexInfo& index = schema.indexes[i];
    std::string sql = std::string("CREATE ") + (index.unique || index.primary ? "UNIQUE " : "") + "INDEX " +
                      Quote(schema.indexSqlNames[i]) + " ON " + Quote(schema.name) + " (";
    for (int k = 0; k < index.fields.GetSize(); ++k) {
        if (k)
            sql += ", ";
        sql += Quote(Utf8Of(index.fields[k].name));
        if (index.fields[k].descending)
            sql += " DESC";
    }
    return sql + ")";
}

std::string InsertTriggerName(const QlDaoTableSchema& schema)
{
    // Built from the id, which a rename leaves alone, so Change can drop the triggers under the
    // same names before and after a new table name. A temporary table's negative id puts a minus
    // into the name, which is why it must be quoted.
    return "_DaoInsert" + Number(schema.id);
}

std::string UpdateTriggerName(const QlDaoTableSchema& schema)
{
    return "_DaoUpdate" + Number(schema.id);
}

// The checks that SQLite's column constraints cannot make without testing
// the rows a table already has: a required field refuses null, a text field
// without zero-length values refuses "". On update only a changed value is
// tested, so rows from before a field was added are not tested again.
void TriggerSql(const QlDaoTableSchema& schema, std::string& insert, std::string& update)
{
    // The fields of a primary or required index refuse nulls even when the field itself is not
    // marked as required.
    std::set<std::string> keyFields;
    for (const QlDaoIndexInfo& index : schema.indexes)
        if (index.primary || index.required)
            for (int k = 0; k < index.fields.GetSize(); ++k)
                keyFields.insert(QlDaoText::Lower(Utf8Of(index.fields[k].name)));
    std::string insertCases, updateCases;
    for (const QlDaoFieldInfo& field : schema.fields) {
        const std::string name = Utf8Of(field.name);
        if (QlDaoText::SameName(name, schema.rowidField))
            continue;  // null numbers the row
        const std::string q = Quote(name);
        const bool key = keyFields.count(QlDaoText::Lower(name)) != 0;
        auto raiseOf = [&](int code) {
            return " THEN RAISE(ABORT, " + QlDaoSqlTranslator::QuoteText("dao:" + Number(code) + ":" + name) + ")";
        };
        if (field.required || key) {
            // For a field that is both required and part of such an index, the index's code is the
            // one reported.
            const std::string raise = raiseOf(key ? QlDaoException::NullInIndex : QlDaoException::NullInRequired);
            insertCases += " WHEN NEW." + q + " IS NULL" + raise;
            updateCases += " WHEN NEW." + q + " IS NULL AND OLD." + q + " IS NOT NULL" + raise;
        }
        if (QlDaoFieldInfo::IsTextType(field.type) && !field.allowZeroLength) {
            const std::string raise = raiseOf(QlDaoException::ZeroLengthText);
            insertCases += " WHEN NEW." + q + " = ''" + raise;
            // IS NOT is used because the old value may be null: a change from null to "" must be
            // caught, while a plain comparison with null would give null and let it pass.
            updateCases += " WHEN NEW." + q + " = '' AND OLD." + q + " IS NOT ''" + raise;
        }
    }
    insert.clear();
    update.clear();
    // Each case is added to both texts, so the two are empty together; callers therefore test only
    // the insert text.
    if (insertCases.empty())
        return;
    // The first case that holds raises its error, so with several bad fields the earliest in the
    // table is reported. RAISE(ABORT) undoes the whole statement. When no case holds, the CASE
    // gives null and the row goes through.
    insert = "CREATE TRIGGER " + Quote(InsertTriggerName(schema)) + " BEFORE INSERT ON " + Quote(schema.name) +
             " BEGIN SELECT CASE" + insertCases + " END; END";
    update = "CREATE TRIGGER " + Quote(UpdateTriggerName(schema)) + " BEFORE UPDATE ON " + Quote(schema.name) +
             " BEGIN SELECT CASE" + updateCases + " END; END";
}

// SQLite takes only a single column declared INTEGER as its row number, so CreateTable asks this
// before it lets a primary key stand for it.
bool IsIntegerKeyType(int type)
{
    return type == QlDaoFieldInfo::Byte || type == QlDaoFieldInfo::Integer || type == QlDaoFieldInfo::Long ||
           type == QlDaoFieldInfo::BigInt;
}

}  // namespace

// ---- QlDaoTableSchema ---------------------------------------------------------------

int QlDaoTableSchema::FindField(const std::string& field) const
{
    for (size_t i = 0; i < fields.size(); ++i)
        if (QlDaoText::SameName(Utf8Of(fields[i].name), field))
            return int(i);
    return -1;
}

int QlDaoTableSchema::FindIndex(const std::string& index) const
{
    for (size_t i = 0; i < indexes.size(); ++i)
        if (QlDaoText::SameName(Utf8Of(indexes[i].name), index))
            return int(i);
    return -1;
}

// ---- The database's record ------------------------------------------------------------

void QlDaoCatalogue::Create(const std::string& locale, int options)
{
    Scope scope(m_connection);
    // Without IF NOT EXISTS, a second Create on the same database fails here, and the savepoint
    // undoes what was made.
    for (const char* sql : kCatalogueTables)
        m_connection.Exec(sql);
    // The verifier starts out empty, and the first id that NextId hands out is 1.
    Query(m_connection, "INSERT INTO _DaoDatabase VALUES (?1, ?2, ?3, '', 1)")
        .Int(0, kCatalogueVersion)
        .Text(1, locale)
        .Int(2, options)
        .Run();
    scope.Commit();
}

QlDaoCatalogue::Record QlDaoCatalogue::ReadRecord()
{
    Query q(m_connection, "SELECT Version, Locale, Options, Verifier FROM _DaoDatabase");
    Record r;
    if (!q.Next())
        Fail(QlDaoException::Corrupt, "the catalogue has no record of the database");
    r.version = int(q.GetInt(0));
    r.locale = q.GetText(1);
    r.options = int(q.GetInt(2));
    r.verifier = q.GetText(3);
    // A second row would leave it open which record counts. The extra step also runs the statement
    // to its end.
    if (q.Next())
        Fail(QlDaoException::Corrupt, "the catalogue has more than one record of the database");
    return r;
}

void QlDaoCatalogue::SetVerifier(const std::string& verifier)
{
    CheckWritable();
    Query(m_connection, "UPDATE _DaoDatabase SET Verifier = ?1").Text(0, verifier).Run();
}

long long QlDaoCatalogue::NextId()
{
    // Raises the counter and returns its earlier value in one statement: with 5 stored, it becomes
    // 6 and the caller gets 5. Tables and indexes share these numbers. Inside a Scope a rollback
    // takes the number back as well.
    Query q(m_connection, "UPDATE _DaoDatabase SET NextId = NextId + 1 RETURNING NextId - 1");
    if (!q.Next())
        Fail(QlDaoException::Corrupt, "the catalogue has no record of the database");
    const long long id = q.GetInt(0);
    // Finishes the statement: SQLite refuses to commit while a writing statement is still in
    // progress.
    q.Run();
    return id;
}

// Called at the start of a change, so that a read-only database gives one plain error before any
// statement of the change has run.
void QlDaoCatalogue::CheckWritable()
{
    if (m_connection.IsReadOnly())
        Fail(QlDaoException::ReadOnly, "the database is open for reading only");
}

// ---- Reading ------------------------------------------------------------------------------

std::vector<std::string> QlDaoCatalogue::GetTableNames()
{
    std::vector<std::string> names;
    // Ids rise as tables are made, so this is the order of creation, and a rename does not move a
    // table.
    Query q(m_connection, "SELECT Name FROM _DaoTables ORDER BY Id");
    while (q.Next())
        names.push_back(q.GetText(0));
    return names;
}

bool QlDaoCatalogue::LoadTemporary(const std::string& name, QlDaoTableSchema& schema)
{
    // Spares the query below as long as there are no temporary tables, the common case for every
    // table lookup.
    if (m_temporary.empty())
        return false;
    auto it = m_temporary.find(QlDaoText::Lower(name));
    if (it == m_temporary.end())
        return false;
    // A rollback takes the table out of SQLite's schema: forget it then.
    Query q(m_connection, "SELECT 1 FROM sqlite_temp_schema WHERE type = 'table' AND name = ?1");
    // The lookup key is in lower case, but SQLite compares this name byte for byte, so the name as
    // it was made is bound.
    q.Text(0, it->second.name);
    if (!q.Next()) {
        m_temporary.erase(it);
        return false;
    }
    schema = it->second;
    return true;
}

bool QlDaoCatalogue::IsTemporary(const std::string& table)
{
    QlDaoTableSchema schema;
    return LoadTemporary(table, schema);
}

std::string QlDaoCatalogue::UnusedTemporaryName(const std::string& prefix)
{
    for (;;) {
        // The number goes up with every try and is not set back, so two calls do not give the same
        // name even when the first one's table has not been made yet.
        const std::string name = prefix + Number(++m_temporaryNumber);
        QlDaoTableSchema schema;
        Query q(m_connection, "SELECT 1 FROM sqlite_temp_schema WHERE name = ?1 COLLATE NOCASE");
        q.Text(0, name);
        // The first test finds temporary objects of any kind, indexes and triggers too; LoadTable
        // adds the tables of the catalogue.
        if (!q.Next() && !LoadTable(name, schema))
            return name;
    }
}

bool QlDaoCatalogue::LoadTable(const std::string& name, QlDaoTableSchema& schema)
{
    // Temporary tables come first, in the order in which SQLite itself resolves a name without a
    // database. When the result is false, schema is left as it was.
    if (LoadTemporary(name, schema))
        return true;
    // Must run before the map is searched, because it empties the map when the kept copies may be
    // out of date.
    const long long version = KeepCurrent();
    const std::string key = QlDaoText::Lower(name);
    const auto kept = m_loaded.find(key);
    if (kept != m_loaded.end()) {
        schema = kept->second;
        return true;
    }
    if (!ReadTable(name, schema))
        return false;
    // With a negative version KeepCurrent empties the map on every call, so there is no point in
    // keeping the schema.
    if (version >= 0)
        m_loaded[key] = schema;
    return true;
}

unsigned long long QlDaoCatalogue::CatalogueStamp()
{
    // The greatest of the three stamps stands for all of them. The names are given in lower case,
    // as the called method's name asks, and _DaoDatabase is left out because a table's schema
    // takes nothing from it.
    unsigned long long stamp = 0;
    for (const char* table : {"_daotables", "_daofields", "_daoindexes"})
        stamp = std::max(stamp, m_connection.GetTableStampLower(table));
    return stamp;
}

long long QlDaoCatalogue::KeepCurrent()
{
    // The version first: its read takes in other connections' commits,
    // which the stamp then shows.
    const long long version = m_connection.GetSchemaVersion();
    const unsigned long long stamp = CatalogueStamp();
    // A difference in either value drops all kept schemas, not just those of the changed table.
    // The changing methods therefore need not remove entries themselves, as long as they write to
    // the catalogue's tables.
    if (version < 0 || version != m_loadedVersion || stamp != m_loadedStamp) {
        m_loaded.clear();
        m_loadedVersion = version;
        m_loadedStamp = stamp;
    }
    return version;
}

// Must give exactly what ReadTable would, because CreateTable keeps the result in m_loaded in
// place of a read. A field or index property added to one of them belongs in the other too.
QlDaoTableSchema QlDaoCatalogue::AsStored(const QlDaoTableSchema& made)
{
    // The texts as read back, in UTF-8, and what the catalogue does not hold
    // left out.
    const auto text = [](const QlString& s) { return QlDaoText::Utf8(Utf8Of(s)); };
    QlDaoTableSchema schema;
    schema.id = made.id;
    schema.name = made.name;
    schema.created = made.created;
    schema.updated = made.updated;
    schema.rowidField = made.rowidField;
    schema.indexSqlNames = made.indexSqlNames;
    for (const QlDaoFieldInfo& given : made.fields) {
        QlDaoFieldInfo field;
        field.name = text(given.name);
        field.type = given.type;
        field.size = given.size;
        field.attributes = given.attributes;
        field.ordinalPosition = int(schema.fields.size());
        field.required = given.required;
        field.allowZeroLength = given.allowZeroLength;
        field.collatingOrder = given.collatingOrder;
        field.foreignName = text(given.foreignName);
        field.sourceField = field.name;
        field.sourceTable = QlDaoText::Utf8(schema.name);
        field.validationRule = text(given.validationRule);
        field.validationText = text(given.validationText);
        field.defaultValue = text(given.defaultValue);
        schema.fields.push_back(field);
    }
    for (const QlDaoIndexInfo& given : made.indexes) {
        QlDaoIndexInfo index;
        index.name = text(given.name);
        // Goes through the stored text and back, so the fields come out just as they would from
        // the catalogue.
        ParseIndexFields(IndexFieldsText(given), index);
        index.primary = given.primary;
        // WriteIndexes stores a primary index as unique, so it has to show as unique here as well.
        index.unique = given.unique || given.primary;
        index.clustered = given.clustered;
        index.ignoreNulls = given.ignoreNulls;
        index.required = given.required;
        schema.indexes.push_back(index);
    }
    return schema;
}

bool QlDaoCatalogue::ReadTable(const std::string& name, QlDaoTableSchema& schema)
{
    // The table, its fields and its indexes come from three queries; one transaction keeps another
    // connection's change from falling between them.
    ReadScope read(m_connection);
    {
        // The Name column is declared NOCASE, so the comparison finds the table in any mix of
        // upper and lower case ASCII letters.
        Query q(m_connection, "SELECT Id, Name, Created, Updated, RowidField FROM _DaoTables WHERE Name = ?1");
        q.Text(0, name);
        if (!q.Next())
            return false;
        // Cleared only once the table is found, so that fields of an earlier use of the object do
        // not stay in front of the new ones.
        schema = QlDaoTableSchema();
        schema.id = q.GetInt(0);
        schema.name = q.GetText(1);
        schema.created = q.GetReal(2);
        schema.updated = q.GetReal(3);
        schema.rowidField = q.GetText(4);
    }
    Query f(m_connection,
            "SELECT Name, Type, Size, Attributes, Required, AllowZeroLength, CollatingOrder, ForeignName, "
            "ValidationRule, ValidationText, DefaultValue FROM _DaoFields WHERE TableId = ?1 ORDER BY Ordinal");
    f.Int(0, schema.id);
    while (f.Next()) {
        QlDaoFieldInfo field;
        field.name = QlDaoText::Utf8(f.GetText(0));
        field.type = int(f.GetInt(1));
        field.size = int(f.GetInt(2));
        field.attributes = int(f.GetInt(3));
        // Counted from the rows read, so the position equals the field's place in the vector.
        field.ordinalPosition = int(schema.fields.size());
        field.required = f.GetInt(4) != 0;
        field.allowZeroLength = f.GetInt(5) != 0;
        field.collatingOrder = int(f.GetInt(6));
        field.foreignName = QlDaoText::Utf8(f.GetText(7));
        field.sourceField = field.name;
        field.sourceTable = QlDaoText::Utf8(schema.name);
        field.validationRule = QlDaoText::Utf8(f.GetText(8));
        field.validationText = QlDaoText::Utf8(f.GetText(9));
        field.defaultValue = QlDaoText::Utf8(f.GetText(10));
        schema.fields.push_back(field);
    }
    Query x(m_connection,
            "SELECT Name, Fields, IsPrimary, IsUnique, Clustered, IgnoreNulls, Required, SqlName FROM _DaoIndexes "
            "WHERE TableId = ?1 ORDER BY Ordinal");
    x.Int(0, schema.id);
    while (x.Next()) {
        QlDaoIndexInfo index;
        index.name = QlDaoText::Utf8(x.GetText(0));
        ParseIndexFields(x.GetText(1), index);
        index.primary = x.GetInt(2) != 0;
        index.unique = x.GetInt(3) != 0;
        index.clustered = x.GetInt(4) != 0;
        index.ignoreNulls = x.GetInt(5) != 0;
        index.required = x.GetInt(6) != 0;
        schema.indexes.push_back(index);
        // Runs parallel to indexes, entry for entry. An empty name means that the table's row
        // number serves as this index and SQLite has no index of its own for it.
        schema.indexSqlNames.push_back(x.GetText(7));
    }
    return true;
}

long long QlDaoCatalogue::CountRows(const std::string& table)
{
    // The text names one particular table, so the statement is not kept for later queries.
    Query q(m_connection, "SELECT count(*) FROM " + Quote(table), false);
    return q.Next() ? q.GetInt(0) : 0;
}

QlDaoTableSchema QlDaoCatalogue::RequireStored(const std::string& table)
{
    // A temporary table has no rows in the catalogue that a change could rewrite, so the changing
    // methods get their schema through here.
    if (IsTemporary(table))
        Fail(QlDaoException::NotSupported, "the definition of the temporary table '" + table + "' stays as made");
    return Require(table);
}

QlDaoTableSchema QlDaoCatalogue::Require(const std::string& table)
{
    // The caller gets a copy and may alter it while preparing a change; if the change fails, the
    // kept schema is untouched.
    QlDaoTableSchema schema;
    if (!LoadTable(table, schema))
        Fail(QlDaoException::ItemNotFound, "no table '" + table + "'");
    return schema;
}

// ---- The agreement of catalogue and schema -------------------------------------------

void QlDaoCatalogue::Verify()
{
    // Verify collects every object of the schema by name and strikes out each one that the
    // catalogue accounts for. What is left at the end is something the catalogue does not know.
    struct Object {
        std::string type, table, sql;
    };
    ReadScope read(m_connection);
    std::map<std::string, Object> objects;  // by lower-case name
    {
        // SQLite stores no text for the indexes it makes itself; coalesce turns that null into an
        // empty string.
        Query q(m_connection, "SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_schema");
        while (q.Next()) {
            const std::string name = q.GetText(1);
            // Names beginning with sqlite_ are reserved for SQLite's own objects, such as
            // sqlite_sequence and the automatic indexes of UNIQUE columns, which have no entry in
            // the catalogue.
            if (QlDaoText::Lower(name).compare(0, 7, "sqlite_") == 0)
                continue;
            objects[QlDaoText::Lower(name)] = Object{q.GetText(0), q.GetText(2), q.GetText(3)};
        }
    }
    for (size_t i = 0; i < sizeof kCatalogueNames / sizeof kCatalogueNames[0]; ++i) {
        auto it = objects.find(QlDaoText::Lower(kCatalogueNames[i]));
        // A missing catalogue table means a database of another kind, while a changed one means a
        // damaged catalogue, hence the two codes.
        if (it == objects.end())
            Fail(QlDaoException::UnrecognizedFormat, "the database has no catalogue");
        if (it->second.sql != kCatalogueTables[i])
            Fail(QlDaoException::Corrupt, std::string("the catalogue table ") + kCatalogueNames[i] + " was changed");
        objects.erase(it);
    }
    const Record record = ReadRecord();
    if (record.version < 1 || record.version > kCatalogueVersion)
        Fail(QlDaoException::UnrecognizedFormat, "the catalogue is of a version this layer does not read");

    for (const std::string& name : GetTableNames()) {
        QlDaoTableSchema schema;
        LoadTable(name, schema);
        auto table = objects.find(QlDaoText::Lower(name));
        if (table == objects.end() || table->second.type != "table")
            Fail(QlDaoException::Corrupt, "the catalogue lists a table '" + name + "' the database lacks");
        objects.erase(table);
        // The columns: names, storage and the rowid, in order.
        Query c(m_connection, "SELECT name, type, pk FROM pragma_table_xinfo(?1)");
        c.Text(0, name);
        size_t n = 0;
        while (c.Next()) {
            // Tested before fields[n] is used, since the table may have more columns than the
            // catalogue lists.
            if (n >= schema.fields.size())
                Fail(QlDaoException::Corrupt, "the table '" + name + "' has columns the catalogue lacks");
            const QlDaoFieldInfo& field = schema.fields[n];
            const std::string fieldName = Utf8Of(field.name);
            const bool rowid = QlDaoText::SameName(fieldName, schema.rowidField);
            // Name, declared type and key must all agree at the same position. Exactly the rowid
            // field may be part of the primary key: a key column elsewhere, or a rowid field that
            // is no key, is refused.
            if (c.GetText(0) != fieldName || c.GetText(1) != StorageName(field.type) ||
                QlDaoFieldInfo::GetStorage(field.type) == QlDaoFieldInfo::StoreNone || (c.GetInt(2) != 0) != rowid)
                Fail(QlDaoException::Corrupt,
                     "the field '" + fieldName + "' of '" + name + "' disagrees with the catalogue");
            ++n;
        }
        // Catches the opposite case, fields with no column behind them, and also a table without
        // any column.
        if (n != schema.fields.size() || n == 0)
            Fail(QlDaoException::Corrupt, "the table '" + name + "' lacks fields the catalogue lists");
        // Its indexes and checks, as the catalogue would make them.
        for (size_t i = 0; i < schema.indexes.size(); ++i) {
            // An index that the row number serves has nothing in the schema to compare.
            if (schema.indexSqlNames[i].empty())
                continue;
            auto index = objects.find(QlDaoText::Lower(schema.indexSqlNames[i]));
            if (index == objects.end() || index->second.sql != IndexSql(schema, i))
                Fail(QlDaoException::Corrupt, "an index of '" + name + "' disagrees with the catalogue");
            objects.erase(index);
        }
        std::string insert, update;
        TriggerSql(schema, insert, update);
        if (!insert.empty()) {
            // Each trigger must be there with exactly the text TriggerSql builds from the
            // catalogue, so a check that was dropped or altered in the database is noticed.
            for (const auto& expected : {std::make_pair(InsertTriggerName(schema), insert),
                                         std::make_pair(UpdateTriggerName(schema), update)}) {
                auto trigger = objects.find(QlDaoText::Lower(expected.first));
                if (trigger == objects.end() || trigger->second.sql != expected.second)
                    Fail(QlDaoException::Corrupt, "the checks of '" + name + "' disagree with the catalogue");
                objects.erase(trigger);
            }
        }
    }
    // The store's save record, a table of the layer's own.
    auto saveRecord = objects.find(QlDaoText::Lower(QlDaoSaveRecord::TableName));
    // This table may be absent. With any other text it stays in the map and is reported below.
    if (saveRecord != objects.end() && saveRecord->second.type == "table" &&
        saveRecord->second.sql == QlDaoSaveRecord::TableSql)
        objects.erase(saveRecord);
    if (!objects.empty())
        Fail(QlDaoException::Corrupt, "the database holds '" + objects.begin()->first + "', which the catalogue lacks");
}

// ---- Changes of definition --------------------------------------------------------------

void QlDaoCatalogue::Normalize(QlDaoFieldInfo& field)
{
    // Works on the caller's field in place, filling in or replacing its size, so it has to run
    // before the field is stored or turned into SQL.
    const std::string name = Utf8Of(field.name);
    if (!QlDaoSqlTranslator::IsValidName(name))
        Fail(QlDaoException::InvalidName, "'" + name + "' is not a valid field name");
    if (QlDaoFieldInfo::GetStorage(field.type) == QlDaoFieldInfo::StoreNone)
        Fail(QlDaoException::InvalidFieldType, "field '" + name + "' has no valid type");
    if ((field.attributes & QlDaoFieldInfo::AutoIncrField) && field.type != QlDaoFieldInfo::Long)
        Fail(QlDaoException::InvalidFieldType, "the counter '" + name + "' must be a long integer");
    if (QlDaoFieldInfo::IsSizedType(field.type)) {
        // A size of 0 means that none was given and becomes the largest, 255; a negative one or
        // 256 is refused.
        if (field.size == 0)
            field.size = QlDaoFieldInfo::MaxTextSize;
        if (field.size < 0 || field.size > QlDaoFieldInfo::MaxTextSize)
            Fail(QlDaoException::InvalidArgument, "field '" + name + "' takes a size of 1 to 255");
    } else {
        // The type decides the size of the other fields, whatever the caller gave.
        field.size = QlDaoFieldInfo::GetFixedSize(field.type);
    }
    if (!field.validationRule.IsEmpty())
        Fail(QlDaoException::NotSupported, "validation rules are not supported (field '" + name + "')");
    if (!field.defaultValue.IsEmpty())
        QlDaoSqlTranslator::TranslateDefault(Utf8Of(field.defaultValue));
}

// Checks one index against the fields and indexes already in schema. CreateTable passes a schema
// that grows index by index, so two new indexes of the same name, or two primary ones, are caught
// as well.
void QlDaoCatalogue::ValidateIndex(const QlDaoTableSchema& schema, const QlDaoIndexInfo& index)
{
    const std::string name = Utf8Of(index.name);
    if (!QlDaoSqlTranslator::IsValidName(name))
        Fail(QlDaoException::InvalidName, "'" + name + "' is not a valid index name");
    if (schema.FindIndex(name) >= 0)
        Fail(QlDaoException::IndexExists, "the index '" + name + "' exists");
    if (index.fields.GetSize() == 0)
        Fail(QlDaoException::InvalidArgument, "the index '" + name + "' has no field");
    for (int k = 0; k < index.fields.GetSize(); ++k) {
        const std::string field = Utf8Of(index.fields[k].name);
        const int at = schema.FindField(field);
        if (at < 0)
            Fail(QlDaoException::ItemNotFound, "the index '" + name + "' names no field '" + field + "'");
        // Compares with the fields before this one only, which is enough to find each repeated
        // name once.
        for (int j = 0; j < k; ++j)
            if (QlDaoText::SameName(Utf8Of(index.fields[j].name), field))
                Fail(QlDaoException::FieldDefinedTwice, "the index '" + name + "' names '" + field + "' twice");
    }
    if (index.primary)
        for (const QlDaoIndexInfo& other : schema.indexes)
            if (other.primary)
                Fail(QlDaoException::IndexExists, "the table has a primary key");
}

void QlDaoCatalogue::WriteFields(const QlDaoTableSchema& schema)
{
    // All rows go and are written again, so the ordinals follow the vector without gaps: when the
    // second of three fields is dropped, the third moves from ordinal 2 to 1.
    Query(m_connection, "DELETE FROM _DaoFields WHERE TableId = ?1").Int(0, schema.id).Run();
    for (size_t i = 0; i < schema.fields.size(); ++i)
        WriteField(schema, i);
}

void QlDaoCatalogue::WriteField(const QlDaoTableSchema& schema, size_t at)
{
    const QlDaoFieldInfo& f = schema.fields[at];
    // The values follow the order of the columns in the _DaoFields text, as no column names are
    // given; a column added there needs its place here.
    Query(m_connection, "INSERT INTO _DaoFields VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)")
        .Int(0, schema.id)
        .Int(1, static_cast<long long>(at))
        .Text(2, Utf8Of(f.name))
        .Int(3, f.type)
        .Int(4, f.size)
        .Int(5, f.attributes)
        .Int(6, f.required)
        .Int(7, f.allowZeroLength)
        .Int(8, f.collatingOrder)
        .Text(9, Utf8Of(f.foreignName))
        .Text(10, Utf8Of(f.validationRule))
        .Text(11, Utf8Of(f.validationText))
        .Text(12, Utf8Of(f.defaultValue))
        .Run();
}

void QlDaoCatalogue::WriteIndexes(const QlDaoTableSchema& schema)
{
    // Replaced as a whole like the fields, which keeps ordinals dense and avoids clashes with the
    // key of table id and name.
    Query(m_connection, "DELETE FROM _DaoIndexes WHERE TableId = ?1").Int(0, schema.id).Run();
    for (size_t i = 0; i < schema.indexes.size(); ++i) {
        const QlDaoIndexInfo& x = schema.indexes[i];
        Query(m_connection, "INSERT INTO _DaoIndexes VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
            .Int(0, schema.id)
            .Int(1, static_cast<long long>(i))
            .Text(2, Utf8Of(x.name))
            .Text(3, IndexFieldsText(x))
            .Int(4, x.primary)
            .Int(5, x.unique || x.primary)
            .Int(6, x.clustered)
            .Int(7, x.ignoreNulls)
            .Int(8, x.required)
            .Text(9, schema.indexSqlNames[i])
            .Run();
    }
}

void QlDaoCatalogue::Touch(long long tableId)
{
    Query(m_connection, "UPDATE _DaoTables SET Updated = ?1 WHERE Id = ?2")
        .Real(0, QlTime::GetCurrentTime().GetTime())
        .Int(1, tableId)
        .Run();
}

bool QlDaoCatalogue::HasSequences()
{
    // SQLite makes sqlite_sequence only with the first AUTOINCREMENT table; a statement that names
    // it earlier would fail.
    Query q(m_connection, "SELECT 1 FROM sqlite_schema WHERE name = 'sqlite_sequence'");
    return q.Next();
}

void QlDaoCatalogue::Change(QlDaoTableSchema& schema, const std::function<void()>& alter)
{
    // The common path of a change to a stored table. The alter function runs the SQL and brings
    // schema to the new state, and the rows and triggers are then written from that schema. If
    // anything throws, the savepoint restores the database; schema may be half changed by then, so
    // callers pass a copy of their own.
    Scope scope(m_connection);
    // The checks name the table and its fields: they go first and come back
    // for the changed definition.
    DropTriggers(schema);
    alter();
    WriteFields(schema);
    WriteIndexes(schema);
    CreateTriggers(schema);
    Touch(schema.id);
    scope.Commit();
}

long long QlDaoCatalogue::CopyRowsFrom(const std::string& from, const std::string& sourceTable,
                                       const std::string& table)
{
    // Returns the number of rows copied, or -1 when nothing was done because the definitions
    // differ or the target already holds rows. The caller can then copy in another way.
    CheckWritable();
    const QlDaoTableSchema schema = RequireStored(table);
    // The columns as SQLite holds them, and the conditions of the checks the
    // triggers make (what follows their names and tables).
    const auto definition = [this](const std::string& database, const std::string& name) {
        std::string text;
        // The byte 1 stands for a column without a default, which keeps it distinct from any
        // ordinary default text. Every value is closed by the byte 0x1f, so that neighbouring
        // values cannot run together into an equal text.
        Query c(m_connection, "SELECT name, type, \"notnull\", ifnull(dflt_value, '\x01'), pk, hidden "
                              "FROM pragma_table_xinfo(?1, ?2)");
        c.Text(0, name).Text(1, database);
        while (c.Next())
            for (int k = 0; k < 6; ++k)
                text += c.GetText(k) + '\x1f';
        // No columns means that there is no such table; an empty target makes the method return
        // -1.
        if (text.empty())
            return text;
        // Both _DaoInsert and _DaoUpdate are 10 characters long, so sorting by the first 10
        // ignores the ids, which may differ between the databases, and puts the insert trigger
        // first on both sides.
        Query t(m_connection, "SELECT sql FROM " + Quote(database) +
                                  ".sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE "
                                  "ORDER BY substr(name, 1, 10), sql",
                false);
        t.Text(0, name);
        while (t.Next()) {
            const std::string sql = t.GetText(0);
            // The text before BEGIN holds the trigger's name and table, which may differ; only the
            // conditions after it are compared.
            const size_t body = sql.find(" BEGIN ");
            text += '\x1e' + (body == std::string::npos ? sql : sql.substr(body));
        }
        return text;
    };
    const std::string target = definition("main", table);
    if (target.empty() || target != definition(from, sourceTable))
        return -1;
    if (CountRows(table) != 0)
        return -1;
    Scope scope(m_connection);
    // The insert trigger would run for every row, and it would refuse source rows that hold a null
    // from before a required field was added. The CHECK constraints of the columns still apply.
    DropTriggers(schema);
    // SELECT * depends on both tables having the same columns in the same order, which the
    // comparison above has established.
    m_connection.Exec("INSERT INTO main." + Quote(table) + " SELECT * FROM " + Quote(from) + "." + Quote(sourceTable));
    // Read straight after the insert, before another statement can change the count.
    const long long rows = m_connection.GetChanges();
    CreateTriggers(schema);
    scope.Commit();
    return rows;
}

void QlDaoCatalogue::DropTriggers(const QlDaoTableSchema& schema)
{
    // IF EXISTS because a table whose fields need no checks has no triggers.
    m_connection.Exec("DROP TRIGGER IF EXISTS " + Quote(InsertTriggerName(schema)) + "; DROP TRIGGER IF EXISTS " +
                      Quote(UpdateTriggerName(schema)));
}

void QlDaoCatalogue::CreateTriggers(const QlDaoTableSchema& schema)
{
    std::string insert, update;
    TriggerSql(schema, insert, update);
    if (!insert.empty()) {
        m_connection.Exec(insert);
        m_connection.Exec(update);
    }
}

void QlDaoCatalogue::CreateTable(QlDaoTableSchema& schema, bool temporary)
{
    CheckWritable();
    if (!QlDaoSqlTranslator::IsValidName(schema.name))
        Fail(QlDaoException::InvalidName, "'" + schema.name + "' is not a valid table name");
    if (schema.fields.empty())
        Fail(QlDaoException::NoFields, "the table '" + schema.name + "' has no field");
    {
        QlDaoTableSchema existing;
        // Finds stored and temporary tables alike, so a temporary table cannot be made over a
        // stored one of the same name, nor the reverse.
        if (LoadTable(schema.name, existing))
            Fail(QlDaoException::TableExists, "the table '" + schema.name + "' exists");
    }
    // Fields and indexes are checked against what comes before them.
    QlDaoTableSchema checked;
    checked.name = schema.name;
    std::string counter;
    for (QlDaoFieldInfo field : schema.fields) {
        // The loop works on copies, so the caller's schema stays unchanged until the table has
        // been made.
        Normalize(field);
        const std::string name = Utf8Of(field.name);
        if (checked.FindField(name) >= 0)
            Fail(QlDaoException::FieldDefinedTwice, "the field '" + name + "' is defined twice");
        if (field.attributes & QlDaoFieldInfo::AutoIncrField) {
            if (!counter.empty())
                Fail(QlDaoException::InvalidFieldType, "a table has one counter at most");
            counter = name;
        }
        field.ordinalPosition = int(checked.fields.size());
        checked.fields.push_back(field);
    }
    for (const QlDaoIndexInfo& index : schema.indexes) {
        ValidateIndex(checked, index);
        checked.indexes.push_back(index);
    }
    // The row number: the counter, else the field of a primary key of one
    // ascending integer field (whose values the caller gives).
    checked.rowidField = counter;
    if (counter.empty()) {
        for (const QlDaoIndexInfo& index : checked.indexes) {
            // A Long field Id with an ascending primary index on it alone becomes the row number.
            // A key of two fields, a descending one or one on text leaves rowidField empty and
            // gets an ordinary index.
            if (index.primary && index.fields.GetSize() == 1 && !index.fields[0].descending) {
                const int at = checked.FindField(Utf8Of(index.fields[0].name));
                if (IsIntegerKeyType(checked.fields[size_t(at)].type))
                    checked.rowidField = Utf8Of(checked.fields[size_t(at)].name);
            }
        }
    }

    Scope scope(m_connection);
    // Temporary tables count their ids downwards, apart from the stored counter. The sign is also
    // how DropTable tells them from stored tables.
    checked.id = temporary ? m_nextTemporaryId-- : NextId();
    checked.created = checked.updated = QlTime::GetCurrentTime().GetTime();
    std::string sql = (temporary ? "CREATE TEMP TABLE " : "CREATE TABLE ") + Quote(checked.name) + " (";
    for (size_t i = 0; i < checked.fields.size(); ++i) {
        if (i)
            sql += ", ";
        sql += ColumnDefinition(checked.fields[i],
                                QlDaoText::SameName(Utf8Of(checked.fields[i].name), checked.rowidField));
    }
    m_connection.Exec(sql + ") STRICT");
    for (size_t i = 0; i < checked.indexes.size(); ++i) {
        const QlDaoIndexInfo& index = checked.indexes[i];
        // The row number is already unique and in ascending order, so a primary or unique index on
        // that field alone needs no index in SQLite.
        const bool isRowid = !checked.rowidField.empty() && index.fields.GetSize() == 1 &&
                             QlDaoText::SameName(Utf8Of(index.fields[0].name), checked.rowidField) &&
                             !index.fields[0].descending && (index.primary || index.unique);
        // The entry is added before IndexSql is called, which reads the name at the same position.
        // It is added even when empty, to keep the two vectors parallel.
        checked.indexSqlNames.push_back(
            isRowid ? std::string() : "_DaoIndex" + Number(temporary ? m_nextTemporaryId-- : NextId()));
        if (!isRowid)
            m_connection.Exec(IndexSql(checked, i));
    }
    // Triggers of a temporary table are temporary too.
    CreateTriggers(checked);
    if (temporary) {
        // A stored table gets its source names from AsStored; a temporary one does not pass
        // through it, so they are set here.
        for (size_t i = 0; i < checked.fields.size(); ++i) {
            checked.fields[i].sourceField = checked.fields[i].name;
            checked.fields[i].sourceTable = QlDaoText::Utf8(checked.name);
        }
        // Committed before the table is entered in m_temporary, so a failed release leaves no
        // entry for a table that was rolled back.
        scope.Commit();
        m_temporary[QlDaoText::Lower(checked.name)] = checked;
        schema = checked;
        return;
    }
    Query(m_connection, "INSERT INTO _DaoTables VALUES (?1, ?2, ?3, ?4, ?5)")
        .Int(0, checked.id)
        .Text(1, checked.name)
        .Real(2, checked.created)
        .Real(3, checked.updated)
        .Text(4, checked.rowidField)
        .Run();
    WriteFields(checked);
    WriteIndexes(checked);
    scope.Commit();
    schema = AsStored(checked);
    // The new table has changed the schema, so KeepCurrent first drops the older copies and takes
    // the new version. The schema is then entered, and the next LoadTable need not read it.
    if (KeepCurrent() >= 0)
        m_loaded[QlDaoText::Lower(schema.name)] = schema;
}

void QlDaoCatalogue::DropTable(const std::string& table)
{
    CheckWritable();
    const QlDaoTableSchema schema = Require(table);
    Scope scope(m_connection);
    if (schema.id < 0) {
        // The temp prefix makes sure that only a temporary table can be dropped here. SQLite
        // removes a table's indexes and triggers along with it, in this case and in the one below.
        m_connection.Exec("DROP TABLE temp." + Quote(schema.name));
        scope.Commit();
        m_temporary.erase(QlDaoText::Lower(schema.name));
        return;
    }
    m_connection.Exec("DROP TABLE " + Quote(schema.name));
    for (const char* sql : {"DELETE FROM _DaoFields WHERE TableId = ?1", "DELETE FROM _DaoIndexes WHERE TableId = ?1",
                            "DELETE FROM _DaoTables WHERE Id = ?1"})
        Query(m_connection, sql).Int(0, schema.id).Run();
    // A table of the same name made later numbers its rows from 1 again.
    if (HasSequences())
        Query(m_connection, "DELETE FROM sqlite_sequence WHERE name = ?1").Text(0, schema.name).Run();
    scope.Commit();
}

void QlDaoCatalogue::RenameTable(const std::string& table, const std::string& newName)
{
    CheckWritable();
    QlDaoTableSchema schema = RequireStored(table);
    if (!QlDaoSqlTranslator::IsValidName(newName))
        Fail(QlDaoException::InvalidName, "'" + newName + "' is not a valid table name");
    QlDaoTableSchema other;
    // A new name that differs only in case, such as orders to Orders, finds the table itself, so
    // the test for an existing table is skipped.
    if (!QlDaoText::SameName(schema.name, newName) && LoadTable(newName, other))
        Fail(QlDaoException::TableExists, "the table '" + newName + "' exists");
    Change(schema, [&] {
        m_connection.Exec("ALTER TABLE " + Quote(schema.name) + " RENAME TO " + Quote(newName));
        Query(m_connection, "UPDATE _DaoTables SET Name = ?1 WHERE Id = ?2").Text(0, newName).Int(1, schema.id).Run();
        if (HasSequences())
            Query(m_connection, "UPDATE sqlite_sequence SET name = ?1 WHERE name = ?2")
                .Text(0, newName)
                .Text(1, schema.name)
                .Run();
        // Changed only after the statements that need the old name and before IndexSql, which
        // writes the new one. Change then makes the triggers from it too.
        schema.name = newName;
        // Index texts name their table: they are made again under the new name.
        for (size_t i = 0; i < schema.indexes.size(); ++i) {
            if (schema.indexSqlNames[i].empty())
                continue;
            // Verify expects the exact text of IndexSql, so the index is built afresh under its
            // old SQL name instead of being left to SQLite's own rewriting.
            m_connection.Exec("DROP INDEX " + Quote(schema.indexSqlNames[i]));
            m_connection.Exec(IndexSql(schema, i));
        }
    });
}

void QlDaoCatalogue::AddField(const std::string& table, const QlDaoFieldInfo& given)
{
    CheckWritable();
    QlDaoTableSchema schema = RequireStored(table);
    // Normalize fills in the size, so it works on a copy; the stored row and the column's check
    // then use the same value.
    QlDaoFieldInfo field = given;
    Normalize(field);
    const std::string name = Utf8Of(field.name);
    if (schema.FindField(name) >= 0)
        Fail(QlDaoException::FieldDefinedTwice, "the field '" + name + "' exists");
    if (field.attributes & QlDaoFieldInfo::AutoIncrField)
        Fail(QlDaoException::NotSupported, "a counter is made with its table");
    field.ordinalPosition = int(schema.fields.size());
    // The field goes after the others: the catalogue takes its one row, and
    // the checks are made again only when the field adds cases to them.
    std::string insertBefore, updateBefore;
    TriggerSql(schema, insertBefore, updateBefore);
    schema.fields.push_back(field);
    std::string insert, update;
    TriggerSql(schema, insert, update);
    const bool checks = insert != insertBefore || update != updateBefore;
    Scope scope(m_connection);
    if (checks)
        DropTriggers(schema);
    {
        // SQLite checks every row against all the table's checks when a
        // column is added. The rows kept meet theirs, and a field without a
        // default is null in them, which meets its own: the check is left
        // out then.
        const bool skipChecks = field.defaultValue.IsEmpty() && !ChecksIgnored();
        if (skipChecks)
            m_connection.Exec("PRAGMA ignore_check_constraints = ON");
        try {
            m_connection.Exec("ALTER TABLE " + Quote(schema.name) + " ADD COLUMN " + ColumnDefinition(field, false));
        } catch (...) {
            // The setting belongs to the connection, not to the statement: left on after a
            // failure, it would let later writes pass without their checks.
            if (skipChecks)
                m_connection.Exec("PRAGMA ignore_check_constraints = OFF");
            throw;
        }
        if (skipChecks)
            m_connection.Exec("PRAGMA ignore_check_constraints = OFF");
    }
    // The others keep their ordinals because the new field is last, so this one row brings the
    // catalogue up to date.
    WriteField(schema, schema.fields.size() - 1);
    if (checks && !insert.empty()) {
        m_connection.Exec(insert);
        m_connection.Exec(update);
    }
    Touch(schema.id);
    scope.Commit();
}

bool QlDaoCatalogue::ChecksIgnored()
{
    Query q(m_connection, "PRAGMA ignore_check_constraints");
    return q.Next() && q.GetInt(0) != 0;
}

void QlDaoCatalogue::DropField(const std::string& table, const std::string& field)
{
    CheckWritable();
    QlDaoTableSchema schema = RequireStored(table);
    const int at = schema.FindField(field);
    if (at < 0)
        Fail(QlDaoException::ItemNotFound, "no field '" + field + "' in '" + schema.name + "'");
    // Takes the catalogue's spelling, since the caller may have given the name in another case.
    const std::string name = Utf8Of(schema.fields[size_t(at)].name);
    for (const QlDaoIndexInfo& index : schema.indexes)
        for (int k = 0; k < index.fields.GetSize(); ++k)
            if (QlDaoText::SameName(Utf8Of(index.fields[k].name), name))
                Fail(QlDaoException::FieldInIndex, "the field '" + name + "' is part of the index '" +
                                                       Utf8Of(index.name) + "'");
    // A counter numbers the rows even when no index names it, so the loop over the indexes would
    // not find it.
    if (QlDaoText::SameName(name, schema.rowidField))
        Fail(QlDaoException::FieldInIndex, "the field '" + name + "' numbers the rows");
    if (schema.fields.size() == 1)
        Fail(QlDaoException::InvalidOperation, "the last field of a table cannot be deleted");
    Change(schema, [&] {
        m_connection.Exec("ALTER TABLE " + Quote(schema.name) + " DROP COLUMN " + Quote(name));
        // Removes the entry from schema, so that Change writes the remaining fields with new
        // ordinals and makes triggers without this one.
        schema.fields.erase(schema.fields.begin() + at);
    });
}

void QlDaoCatalogue::AddIndex(const std::string& table, const QlDaoIndexInfo& index)
{
    CheckWritable();
    QlDaoTableSchema schema = RequireStored(table);
    ValidateIndex(schema, index);
    // The triggers test only later writes, so rows already in the table are searched for nulls
    // here. Duplicate values need no search: SQLite refuses to build a unique index over them, and
    // the change is rolled back.
    if (index.primary || index.required) {
        for (int k = 0; k < index.fields.GetSize(); ++k) {
            Query q(m_connection, "SELECT 1 FROM " + Quote(schema.name) + " WHERE " +
                                      Quote(Utf8Of(index.fields[k].name)) + " IS NULL LIMIT 1",
                    false);
            if (q.Next())
                Fail(QlDaoException::NullInIndex, "the field '" + Utf8Of(index.fields[k].name) + "' holds nulls");
        }
    }
    Change(schema, [&] {
        schema.indexes.push_back(index);
        // The number is taken inside Change's savepoint, so a failed change gives it back. An
        // index added later gets an SQLite index of its own even if it is primary on one integer
        // field, because the row number is settled when the table is made.
        schema.indexSqlNames.push_back("_DaoIndex" + Number(NextId()));
        m_connection.Exec(IndexSql(schema, schema.indexes.size() - 1));
    });
}

void QlDaoCatalogue::DropIndex(const std::string& table, const std::string& index)
{
    CheckWritable();
    QlDaoTableSchema schema = RequireStored(table);
    const int at = schema.FindIndex(index);
    if (at < 0)
        Fail(QlDaoException::ItemNotFound, "no index '" + index + "' in '" + schema.name + "'");
    // Such an index has no SQLite index that could be dropped: it is the table's row number.
    if (schema.indexSqlNames[size_t(at)].empty())
        Fail(QlDaoException::NotSupported, "the index '" + index + "' numbers the rows and stays");
    Change(schema, [&] {
        m_connection.Exec("DROP INDEX " + Quote(schema.indexSqlNames[size_t(at)]));
        // Both vectors lose the same position to stay parallel. Change then makes the triggers
        // again, so null checks that were there only because of this index go with it.
        schema.indexes.erase(schema.indexes.begin() + at);
        schema.indexSqlNames.erase(schema.indexSqlNames.begin() + at);
    });
}

}  // namespace Qel
