/*
 * Gives access to rows by position, over a keyset of row numbers (tables and one-table dynasets)
 * or over a copy of all rows (snapshots). Open picks the form; the moves and finds choose a
 * position, Load reads its row, and Land passes over rows that have gone. The current row's values
 * lie in one of three places: the walk's statement, the rows read ahead, or m_rows. Edits collect
 * in m_buffer and m_dirty until Update writes them. Stamps decide whether a keyset, rows read
 * ahead or a find's result may still be used.
 */
#include "QlDaoRecordset.h"

#include "Base/QlLogFile.h"
#include "Base/QlTextCodec.h"
#include "QlDaoCatalogue.h"
#include "QlDaoConnection.h"
#include "QlDaoDatabase.h"
#include "QlDaoException.h"
#include "QlDaoKeyset.h"
#include "QlDaoRows.h"
#include "QlDaoSqlTranslator.h"
#include "QlDaoStatement.h"
#include "QlDaoTableDef.h"
#include "QlDaoText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

namespace Qel {

// The last find's condition: for a dynaset, the positions whose rows meet it
// as of a data stamp and keyset version; for a snapshot, a statement that
// tests one row's values.
struct QlDaoRecordset::FindCache {
    // The filter as UTF-8 and, in the next member, its translation for SQLite. An empty condition
    // means that nothing usable is held.
    std::string filter;
    std::string condition;
    // One bit for each keyset position, 64 to a word, set where the row meets the condition. Holes
    // are not taken out, so a reader also asks IsGone.
    std::vector<uint64_t> bits;
    unsigned long long stamp = 0;
    unsigned long long version = 0;
    bool valid = false;
    QlDaoStatement test;
    bool direct = false;  // the condition is on the table's fields
    QlString given;       // the filter as last given, for the finds that follow
    // The rows found, read with their numbers (up to kMostFound of them), in
    // the form of the rows read ahead: changed places with those while the
    // finds read them (swapped).
    std::unique_ptr<QlDaoRows> rows{new QlDaoRows};
    // Pairs of a row number and its place in rows, sorted by number for the binary search in
    // LoadAhead.
    std::vector<std::pair<long long, long long>> rowsIndex;
    unsigned long long rowsStamp = 0;
    bool rowsValid = false;
    size_t rowsCursor = 0;
    bool swapped = false;
};

namespace {

const int kDatabaseErrorId = 36700;  // "Database error %s"

// Names are handled as UTF-8 throughout this code and become a QlString only here, when the
// exception is made.
[[noreturn]] void Fail(int code, const std::string& text)
{
    throw QlDaoException(code, QlDaoText::Utf8(text));
}

std::string Quote(const std::string& name)
{
    return QlDaoSqlTranslator::QuoteName(name);
}

// The variant type a field's values take.
QlDaoVariant::VarType VarTypeOf(int fieldType)
{
    switch (fieldType) {
    case QlDaoFieldInfo::Boolean: return QlDaoVariant::VtBool;
    case QlDaoFieldInfo::Byte: return QlDaoVariant::VtUI1;
    case QlDaoFieldInfo::Integer: return QlDaoVariant::VtI2;
    case QlDaoFieldInfo::Long: return QlDaoVariant::VtI4;
    case QlDaoFieldInfo::BigInt: return QlDaoVariant::VtI8;
    case QlDaoFieldInfo::Currency: return QlDaoVariant::VtCy;
    case QlDaoFieldInfo::Single:
    case QlDaoFieldInfo::Float: return QlDaoVariant::VtR4;
    case QlDaoFieldInfo::Date:
    case QlDaoFieldInfo::Time:
    case QlDaoFieldInfo::TimeStamp: return QlDaoVariant::VtDate;
    case QlDaoFieldInfo::Numeric:
    case QlDaoFieldInfo::Decimal: return QlDaoVariant::VtDecimal;
    case QlDaoFieldInfo::Double: return QlDaoVariant::VtR8;
    // Guid and Memo are texts and arrive here, as do the binary types. A number that is no field
    // type counts as binary.
    default: return QlDaoFieldInfo::IsTextType(fieldType) ? QlDaoVariant::VtBStr : QlDaoVariant::VtBinary;
    }
}

bool IsNameByte(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to UTF-8 letters and count as part of a name. Setting bit 0x20
    // folds ASCII capitals to small letters.
    return u >= 0x80 || c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

std::string Trimmed(const std::string& text)
{
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' || text[e - 1] == '\n'))
        --e;
    return text.substr(b, e - b);
}

// A SELECT rather than a table's name.
bool IsQuery(const std::string& text)
{
    const std::string t = Trimmed(text);
    // The byte after the word decides: "select*" is a query, while "selection" names a table.
    return t.size() >= 6 && QlDaoText::SameName(t.substr(0, 6), "select") && (t.size() == 6 || !IsNameByte(t[6]));
}

// A table's name as given: "name" or "[name]".
std::string TableNameOf(const std::string& text)
{
    const std::string t = Trimmed(text);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']')
        return t.substr(1, t.size() - 2);
    return t;
}

// The next set bit from p on, stepping by step (1 or -1); -1 or the bits'
// size when there is none.
long long NextBit(const std::vector<uint64_t>& bits, long long p, int step, long long size)
{
    for (; p >= 0 && p < size; p += step) {
        const uint64_t word = bits[size_t(p) >> 6];
        if (word == 0 && ((step > 0 && (p & 63) == 0) || (step < 0 && (p & 63) == 63))) {
            // An empty word is passed over in one go, the loop's step making up the 64: upward
            // from 64, p becomes 127 and then 128. Only a word entered at its edge may be skipped,
            // as a jump from its middle would miss positions in the next one.
            p += step * 63;
            continue;
        }
        if (word >> (p & 63) & 1)
            return p;
    }
    return step > 0 ? size : -1;
}

// A value of the buffer as the statement binds it, so as SQLite stores it
// in a column of its field's type; text is held in utf8.
QlDaoRawValue StoredForm(const QlDaoVariant& value, std::string& utf8)
{
    QlDaoRawValue v;
    // Both number forms are filled in, so that a reader may take either, whatever the storage
    // class.
    const auto integer = [&v](long long i) {
        v.storage = QlDaoFieldInfo::StoreInteger;
        v.integer = i;
        v.real = double(i);
    };
    const auto real = [&v](double d) {
        v.storage = QlDaoFieldInfo::StoreReal;
        v.real = d;
        v.integer = QlDaoRawInteger(d);
    };
    switch (value.GetType()) {
    case QlDaoVariant::VtEmpty:
    case QlDaoVariant::VtNull: break;
    // True is stored as -1 and not as 1, so SQL that compares with a number has to expect -1.
    case QlDaoVariant::VtBool: integer(value.GetBool() ? -1 : 0); break;
    case QlDaoVariant::VtUI1:
    case QlDaoVariant::VtI2:
    case QlDaoVariant::VtI4:
    case QlDaoVariant::VtI8: integer(value.GetInteger()); break;
    // A currency holds ten-thousandths as an integer: 125000 is stored as 12.5.
    case QlDaoVariant::VtCy: real(double(value.GetInteger()) / 10000.0); break;
    case QlDaoVariant::VtBStr:
        // The value's bytes point into utf8, so the caller's string must outlive the value and
        // stay unchanged while it is in use.
        utf8 = QlDaoText::ToUtf8(value.GetText());
        v.storage = QlDaoFieldInfo::StoreText;
        v.bytes = utf8.data();
        v.length = int(utf8.size());
        break;
    case QlDaoVariant::VtBinary:
        v.storage = QlDaoFieldInfo::StoreBlob;
        v.bytes = reinterpret_cast<const char*>(value.GetBytes().data());
        v.length = int(value.GetBytes().size());
        break;
    default: real(value.GetReal()); break;
    }
    return v;
}

}  // namespace

QlDaoRecordset::QlDaoRecordset(QlDaoDatabase* database)
    : m_database(database), m_keyset(new QlDaoKeyset), m_rows(new QlDaoRows), m_fetch(new QlDaoStatement),
      m_insert(new QlDaoStatement), m_update(new QlDaoStatement), m_delete(new QlDaoStatement),
      m_seek(new QlDaoStatement), m_ahead(new QlDaoRows), m_shown(new QlDaoRows), m_walk(new QlDaoStatement)
{
    // Attached from here to the destructor, the recordset hears of transactions and of the
    // database's end. A null database is accepted here, but Open then refuses.
    if (m_database)
        m_database->Attach(this);
    for (auto& batch : m_batch)
        batch.reset(new QlDaoStatement);
}

QlDaoRecordset::~QlDaoRecordset()
{
    // Close comes before Detach because a standing walk still has to give back its hold on the
    // database's connection. After DatabaseGone there is nothing left to detach from.
    Close();
    if (m_database)
        m_database->Detach(this);
}

// ---- Opening and closing ---------------------------------------------------------------

void QlDaoRecordset::Open(QlDaoTableDef& table, int type, int options)
{
    // In brackets: a table's name, whatever it reads like.
    const QlString name = table.GetName();
    // IsQuery meets the bracket first and TableNameOf takes the brackets off again, so a table
    // called "select x" opens as a table.
    QlString source = QlString("[") + name + "]";
    source.SetCharset(name.GetCharset());
    Open(type, source, options);
}

void QlDaoRecordset::Open(int type, const QlString& source, int options)
{
    // The old rows go first, so a failed Open leaves a closed recordset and not the former one.
    Close();
    if (!m_database || !m_database->IsOpen())
        Fail(QlDaoException::InvalidOperation, "the database is not open");
    if (type != Table && type != Dynaset && type != Snapshot)
        Fail(QlDaoException::InvalidArgument, "no recordset of that type");
    const std::string text = QlDaoText::ToUtf8(source);
    try {
        m_requested = type;
        m_options = options;
        m_source = source;
        m_table = type == Table;
        if (!IsQuery(text)) {
            QlDaoTableSchema schema;
            if (!m_database->GetCatalogue().LoadTable(TableNameOf(text), schema))
                Fail(QlDaoException::InputTableNotFound, "no table '" + TableNameOf(text) + "'");
            if (type == Snapshot)
                OpenCopy("SELECT * FROM " + Quote(schema.name));
            else
                OpenRows(schema, "*", Quote(schema.name), std::string());
        } else {
            if (m_table)
                Fail(QlDaoException::InvalidOperation, "a table-type recordset opens on a table, not a query");
            const QlDaoSqlStatement query = QlDaoSqlTranslator::Translate(text);
            if (query.kind != QlDaoSqlStatement::Select)
                Fail(QlDaoException::InvalidOperation, "a recordset opens on a table or a SELECT");
            if (query.parameterCount)
                Fail(QlDaoException::TooFewParameters, "a recordset's query takes no parameters");
            QlDaoTableSchema schema;
            // A dynaset stays tied to its rows only when the query reads one table that the
            // catalogue knows. Other queries are copied whole.
            if (type == Dynaset && query.ReadsOneTable() &&
                m_database->GetCatalogue().LoadTable(query.rowTable, schema))
                OpenRows(schema, query.fieldsSql, query.fromSql, query.tailSql);
            else
                OpenCopy(query.sql);
            if (!query.pickSql.empty())
                TypePicks(query.pickSql);
        }
        // OpenRows and OpenCopy settle m_keyed, so a dynaset that could only be copied reports
        // itself as a snapshot.
        m_type = m_keyed ? type : Snapshot;
        RecordStamp();
        // On an empty result Land leaves the position at the size, 0. It is moved to -1, before
        // the first row; IsBOF and IsEOF are both true there.
        if (!Land(0, 1))
            m_pos = -1;
    } catch (...) {
        Close();
        throw;
    }
}

void QlDaoRecordset::OpenRows(const QlDaoTableSchema& schema, const std::string& fields, const std::string& from,
                              const std::string& tail)
{
    // Set before ReadColumns runs, which marks columns updatable only in a keyed recordset.
    m_keyed = true;
    m_tableName = schema.name;
    m_tableKey = QlDaoText::Lower(schema.name);
    m_tableSlot = QlDaoConnection::TableSlot();
    m_rowidName.clear();
    m_rowidField = schema.rowidField;
    // SQLite's names of the row number, unless a field has taken them.
    for (const char* name : {"rowid", "_rowid_", "oid"})
        if (schema.FindField(name) < 0) {
            m_rowidName = name;
            break;
        }
    if (m_rowidName.empty()) {
        // A table-type recordset cannot work without row numbers and fails. A dynaset falls back
        // to a copy of its rows and so cannot be changed.
        if (m_table)
            Fail(QlDaoException::NotSupported, "the fields of '" + schema.name + "' hide its row numbers");
        m_keyed = false;
        m_rowidField.clear();
        OpenCopy("SELECT " + fields + " FROM " + from + (tail.empty() ? "" : " " + tail));
        return;
    }
    m_fieldsSql = fields;
    m_fromSql = from;
    m_tailSql = tail;
    m_indexes = schema.indexes;
    m_rowidIndex.clear();
    // An index without an SQL name is kept as the row number itself. NumberOrder and Place use the
    // flag to rely on the order of the numbers instead of asking SQLite.
    for (const std::string& sqlName : schema.indexSqlNames)
        m_rowidIndex.push_back(sqlName.empty());
    // The query's tail is not part of this statement: a row is read by its number alone, so one
    // that has stopped meeting the dynaset's condition can still be read and edited.
    m_fetch->PrepareNative(m_database->GetConnection(),
                           "SELECT " + fields + " FROM " + from + " WHERE " + m_rowidName + " = ?1",
                           m_database->GetCharset());
    ReadColumns(*m_fetch, 0);
    m_rowidColumn = -1;
    // When a shown column is itself the row number, LoadAhead takes the number from it and need
    // not select it a second time.
    for (size_t c = 0; c < m_columns.size() && m_rowidColumn < 0 && !m_rowidField.empty(); ++c)
        if (m_columns[c].updatable && QlDaoText::SameName(m_columns[c].field, m_rowidField))
            m_rowidColumn = int(c);
    BuildKeyset();
}

void QlDaoRecordset::OpenCopy(const std::string& sql)
{
    m_keyed = false;
    QlDaoStatement query;
    query.PrepareNative(m_database->GetConnection(), sql, m_database->GetCharset());
    ReadColumns(query, 0);
    const int n = int(m_columns.size());
    // All rows are read at once, so later changes to the tables do not show until Requery.
    while (query.Step()) {
        // SQLite compiles a statement again when the schema has changed, and a "*" may then give
        // other columns than those ReadColumns described.
        if (query.GetColumnCount() != n)
            Fail(QlDaoException::InvalidOperation, "the query's columns changed while it ran");
        m_rows->Append(query, 0);
    }
}

namespace {

// The description of the field a statement's column reads, the tables'
// schemas read once; false for an expression.
bool OriginField(QlDaoDatabase& database, const QlDaoStatement& statement, int c,
                 std::map<std::string, QlDaoTableSchema>& schemas, QlDaoFieldInfo& info)
{
    const std::string table = statement.GetOriginTable(c);
    if (table.empty())
        return false;
    const std::string key = QlDaoText::Lower(table);
    auto it = schemas.find(key);
    if (it == schemas.end()) {
        QlDaoTableSchema schema;
        database.GetCatalogue().LoadTable(table, schema);
        it = schemas.emplace(key, schema).first;
    }
    const int at = it->second.FindField(statement.GetOriginField(c));
    if (at < 0)
        return false;
    info = it->second.fields[size_t(at)];
    return true;
}

}  // namespace

void QlDaoRecordset::ReadColumns(const QlDaoStatement& statement, int first)
{
    std::map<std::string, QlDaoTableSchema> schemas;  // by lower-case name
    // The cached name lookups point at columns by index and would name the wrong ones once the
    // list is rebuilt.
    for (NameHit& hit : m_nameHits)
        hit.column = -1;
    ++m_columnsStamp;
    m_columns.clear();
    for (int c = first; c < statement.GetColumnCount(); ++c) {
        Column column;
        column.name = statement.GetColumnNameUtf8(c);
        column.table = statement.GetOriginTable(c);
        column.field = statement.GetOriginField(c);
        column.hasField = column.typed = OriginField(*m_database, statement, c, schemas, column.info);
        // Only a column that directly shows a field of the recordset's own table can be written;
        // an expression has no field to write to.
        column.updatable = m_keyed && column.hasField && QlDaoText::SameName(column.table, m_tableName);
        m_columns.push_back(column);
    }
    // Columns of one name from different tables are told apart as the
    // engine names them, "table.field".
    for (size_t i = 0; i < m_columns.size(); ++i)
        for (size_t j = i + 1; j < m_columns.size(); ++j)
            if (QlDaoText::SameName(m_columns[i].name, m_columns[j].name) && !m_columns[i].table.empty() &&
                !m_columns[j].table.empty() && !QlDaoText::SameName(m_columns[i].table, m_columns[j].table)) {
                // With ID from Orders and ID from Items, the two become "Orders.ID" and
                // "Items.ID". Resolve accepts this form as well as a table and a field given
                // apart.
                m_columns[i].name = m_columns[i].table + "." + m_columns[i].field;
                m_columns[j].name = m_columns[j].table + "." + m_columns[j].field;
            }
    // True when each column shows a field and none is computed. In a keyed recordset RowsStampNow
    // then watches the rows' own table alone, and Update can show the written values without
    // reading the row again.
    m_plainColumns = true;
    for (const Column& column : m_columns)
        m_plainColumns = m_plainColumns && column.hasField;
    m_rows->Reset(int(m_columns.size()));
    m_buffer.assign(m_columns.size(), QlDaoVariant());
    m_dirty.assign(m_columns.size(), 0);
}

// Gives computed columns a field type by preparing a second statement, whose columns stand for the
// query's one by one, and asking which field each comes from. Only typed and info are set:
// hasField stays false, so such a column is converted on reading but cannot be written.
void QlDaoRecordset::TypePicks(const std::string& pickSql)
{
    QlDaoStatement picks;
    try {
        picks.PrepareNative(m_database->GetConnection(), pickSql, m_database->GetCharset());
    } catch (const QlDaoException&) {
        return;  // the columns keep the types of their values
    }
    // Without the same number of columns the two statements cannot be matched by place, and the
    // types are left alone.
    if (size_t(picks.GetColumnCount()) != m_columns.size())
        return;
    std::map<std::string, QlDaoTableSchema> schemas;
    for (size_t c = 0; c < m_columns.size(); ++c) {
        Column& column = m_columns[c];
        if (!column.typed)
            column.typed = OriginField(*m_database, picks, int(c), schemas, column.info);
    }
    ++m_columnsStamp;
}

// The row number comes last, which makes the order complete: rows with equal keys fall the same
// way each time. An index on a and on b descending gives a, b DESC and then the row number.
std::string QlDaoRecordset::OrderBy() const
{
    if (m_index < 0)
        return m_rowidName;
    std::string order;
    const QlDaoIndexInfo& index = m_indexes[size_t(m_index)];
    for (int k = 0; k < index.fields.GetSize(); ++k)
        order += Quote(QlDaoText::ToUtf8(index.fields[k].name)) + (index.fields[k].descending ? " DESC, " : ", ");
    return order + m_rowidName;
}

void QlDaoRecordset::BuildKeyset()
{
    // A table follows its current index; a dynaset takes what comes after FROM in its query, which
    // decides both the choice of rows and their order.
    const std::string order = m_table ? " ORDER BY " + OrderBy() : (m_tailSql.empty() ? "" : " " + m_tailSql);
    QlDaoStatement keys;
    keys.PrepareNative(m_database->GetConnection(), "SELECT " + m_rowidName + " FROM " + m_fromSql + order,
                       m_database->GetCharset());
    std::unique_ptr<QlDaoKeyset> keyset(new QlDaoKeyset);  // the old one stays if reading fails
    // BuildRun avoids reading the numbers at all when they turn out to be consecutive; otherwise
    // each is read in order. Depth 0 keeps them out of the journal, since a rollback must not take
    // out rows that were merely read inside the transaction.
    if (!BuildRun(*keyset))
        while (keys.Step())
            keyset->Append(keys.GetInteger(0), 0);
    m_keyset.swap(keyset);
    ++m_keysetReads;
    // Positions may mean other rows now, so reading ahead starts over.
    m_lastLoad = -1;
    // The new keyset counts its version from 0 again and could match the old one by chance, so the
    // find's bits are dropped outright.
    if (m_find)
        m_find->valid = false;
}

// Tells whether index i gives the same order as the row numbers. Having no index does, and so does
// an index kept as the row number, unless one of its fields descends.
bool QlDaoRecordset::NumberOrder(int i) const
{
    if (i < 0)
        return true;
    if (!m_rowidIndex[size_t(i)])
        return false;
    const QlDaoIndexInfo& info = m_indexes[size_t(i)];
    for (int k = 0; k < info.fields.GetSize(); ++k)
        if (info.fields[k].descending)
            return false;
    return true;
}

// Tries to describe the keyset by its first number and a count. False means that this cannot be
// shown, and the caller then reads the numbers one by one. True means that keyset is filled, which
// includes the case of an empty table.
bool QlDaoRecordset::BuildRun(QlDaoKeyset& keyset)
{
    QlDaoConnection& connection = m_database->GetConnection();
    if (m_table) {
        if (!NumberOrder(m_index))
            return false;
    } else {
        // A dynaset of every row of a table without an index: SQLite reads
        // its row numbers in their order (an index could give another).
        if (!m_tailSql.empty())
            return false;
        QlDaoStatement indexes;
        indexes.PrepareNative(connection,
                              "SELECT count(*) FROM pragma_index_list(?1)",
                              m_database->GetCharset());
        indexes.BindUtf8(0, m_tableName);
        if (!indexes.Step() || indexes.GetInteger(0) != 0)
            return false;
    }
    // Each alone, so that SQLite counts the pages and finds the ends in the
    // tree without reading every row.
    const std::string from = " FROM " + m_fromSql + ")";
    QlDaoStatement span;
    span.PrepareNative(connection,
                       "SELECT (SELECT count(*)" + from + ", (SELECT min(" + m_rowidName + ")" + from +
                           ", (SELECT max(" + m_rowidName + ")" + from,
                       m_database->GetCharset());
    if (!span.Step())
        return false;
    const long long count = span.GetInteger(0);
    if (count == 0) {
        keyset.Clear();
        return true;
    }
    if (span.IsNull(1) || span.IsNull(2))
        return false;
    const long long first = span.GetInteger(1), last = span.GetInteger(2);
    // Row numbers are unique, so they are consecutive exactly when the span is one less than the
    // count: 5 rows from 10 to 14 form a run, 5 rows from 10 to 15 do not. The subtraction is
    // unsigned because the ends may lie too far apart for a signed one.
    if (last < first || static_cast<unsigned long long>(last) - static_cast<unsigned long long>(first) !=
                            static_cast<unsigned long long>(count - 1))
        return false;
    keyset.SetRun(first, count);
    return true;
}

void QlDaoRecordset::Requery()
{
    RequireOpen();
    const QlString source = m_source;
    // m_requested is the type first asked for, not the one obtained, so a dynaset that became a
    // snapshot is tried as a dynaset again. The local copy of the source keeps the argument apart
    // from m_source, which Open assigns.
    Open(m_requested, source, m_options);
}

// Close must run while the connection still exists. Forgetting the database afterwards keeps the
// destructor from detaching from an object that is gone, and makes a later Open refuse.
void QlDaoRecordset::DatabaseGone()
{
    Close();
    m_database = nullptr;
}

void QlDaoRecordset::Close()
{
    // The walk comes first: it copies its row out of the statement and gives up its hold on the
    // connection, which has to happen before the statement is finalized.
    StopWalk();
    m_walk->Finalize();
    m_walkOff = false;
    m_walkFind = false;
    m_walkCondition.clear();
    m_type = 0;
    m_keyed = false;
    m_rowidField.clear();
    m_rowidColumn = -1;
    m_table = false;
    m_fetch->Finalize();
    m_insert->Finalize();
    m_update->Finalize();
    m_delete->Finalize();
    m_seek->Finalize();
    for (auto& batch : m_batch)
        batch->Finalize();
    m_ahead->Reset(0);
    m_aheadRows.clear();
    m_aheadValid = false;
    m_currentAhead = -1;
    m_lastLoad = -1;
    m_readAhead = 1;
    m_insertShape.clear();
    m_updateShape.clear();
    m_seekShape.clear();
    m_aheadCursor = 0;
    m_rowsStamp = 0;
    m_find.reset();
    m_keyset->Clear();
    m_rows->Reset(0);
    m_columns.clear();
    // Counted up and not reset, so a stamp taken before the close does not come back after the
    // next Open.
    ++m_columnsStamp;
    for (NameHit& hit : m_nameHits)
        hit.column = -1;
    m_indexes.clear();
    m_rowidIndex.clear();
    m_index = -1;
    m_buffer.clear();
    m_dirty.clear();
    m_editMode = EditNone;
    m_pos = -1;
    m_gap = false;
    m_noMatch = false;
    m_stale = false;
    m_keysetReads = 0;
    m_lastModified = -1;
}

// ---- State -----------------------------------------------------------------------------

void QlDaoRecordset::RequireOpen() const
{
    if (!IsOpen())
        Fail(QlDaoException::InvalidOperation, "the recordset is not open");
}

void QlDaoRecordset::RequireUpdatable() const
{
    RequireOpen();
    if (!CanUpdate())
        Fail(QlDaoException::ReadOnly, "the recordset cannot be changed");
}

bool QlDaoRecordset::CanUpdate() const
{
    // Three things must agree: the rows have numbers to write by, the options do not forbid
    // changes, and the database allows them.
    return IsOpen() && m_keyed && !(m_options & ReadOnly) && m_database->CanUpdate();
}

bool QlDaoRecordset::CanTransact() const
{
    return IsOpen() && m_database->CanTransact();
}

int QlDaoRecordset::Depth() const
{
    // A table's keyset is read again after a rollback: it keeps no journal.
    return m_table ? 0 : m_database->GetTransactionDepth();
}

long long QlDaoRecordset::Size() const
{
    return m_keyed ? m_keyset->GetSize() : m_rows->GetCount();
}

long long QlDaoRecordset::LiveCount() const
{
    return m_keyed ? m_keyset->GetLiveCount() : m_rows->GetCount();
}

bool QlDaoRecordset::HasCurrent() const
{
    // A position inside the rows is not enough. A gap marks a place whose row has left the keyset,
    // and a hole marks a row that was deleted but keeps its position.
    return IsOpen() && m_pos >= 0 && m_pos < Size() && !m_gap && !(m_keyed && m_keyset->IsGone(m_pos));
}

bool QlDaoRecordset::RowRead() const
{
    // Says whether the current row's values are at hand in one of the places Current reads from.
    return !m_keyed || m_onWalk || m_currentAhead >= 0 || m_rows->GetCount() > 0;
}

bool QlDaoRecordset::IsDeleted() const
{
    // In range but without a row, so on a hole or at a gap.
    return IsOpen() && m_pos >= 0 && m_pos < Size() && !HasCurrent();
}

bool QlDaoRecordset::IsBOF() const
{
    // When no live row is left, IsBOF and IsEOF are true together, except while the position still
    // rests on a deleted row.
    return !IsOpen() || m_pos < 0 || (LiveCount() == 0 && !IsDeleted());
}

bool QlDaoRecordset::IsEOF() const
{
    return !IsOpen() || m_pos >= Size() || (LiveCount() == 0 && !IsDeleted());
}

long long QlDaoRecordset::GetRecordCount()
{
    RequireOpen();
    Refresh();
    return LiveCount();
}

unsigned long long QlDaoRecordset::Stamp()
{
    if (m_stampHeld)
        return m_heldStamp;
    QlDaoConnection& connection = m_database->GetConnection();
    // A table-type recordset depends on one table only. A dynaset's query may read others in its
    // condition, so any change of data counts for it.
    return m_table ? connection.GetTableStampLower(m_tableKey, m_tableSlot) : connection.GetDataStamp();
}

// Gives the stamp for the values of rows, as opposed to the choice of rows. A dynaset whose
// columns are all fields needs only its own table's stamp here, even when its condition reads
// other tables, so its rows read ahead survive writes to those.
unsigned long long QlDaoRecordset::RowsStampNow()
{
    if (m_table || !(m_keyed && m_plainColumns))
        return m_table || !m_stampHeld ? Stamp() : m_heldStamp;
    return m_database->GetConnection().GetTableStampLower(m_tableKey, m_tableSlot);
}

unsigned long long QlDaoRecordset::RowsStamp() { return m_stampHeld ? m_heldRowsStamp : RowsStampNow(); }

// Holds the stamp read when a move starts until it ends. The rows a move
// reads ahead are then good as of that stamp, which at worst makes the next
// move read them again.
struct QlDaoRecordset::HeldStamp {
    explicit HeldStamp(QlDaoRecordset& rs) : recordset(rs)
    {
        // Both stamps are read before the flag is set, since Stamp and RowsStamp answer from the
        // held values once it is.
        rs.m_heldStamp = rs.Stamp();
        rs.m_heldRowsStamp = rs.RowsStampNow();
        rs.m_stampHeld = true;
    }
    ~HeldStamp() { recordset.m_stampHeld = false; }
    HeldStamp(const HeldStamp&) = delete;
    HeldStamp& operator=(const HeldStamp&) = delete;
    QlDaoRecordset& recordset;
};

void QlDaoRecordset::RecordStamp()
{
    m_stamp = Stamp();
}

void QlDaoRecordset::Refresh()
{
    // Only a table-type recordset follows changes by itself. A dynaset keeps the rows it was
    // opened with until Requery, apart from its own additions and the rows it deletes or finds
    // missing.
    if (m_table && (m_stale || Stamp() != m_stamp))
        Rebuild();
}

void QlDaoRecordset::Rebuild()
{
    // The row is remembered by its number, as its position may differ in the new keyset.
    const bool had = HasCurrent();
    const long long key = had ? m_keyset->Get(m_pos) : 0;
    const bool before = m_pos < 0;
    const bool after = m_pos >= Size();
    const long long old = m_pos;
    BuildKeyset();
    const long long size = Size();
    const long long p = had ? m_keyset->Find(key) : -1;
    m_gap = false;
    if (p >= 0)
        m_pos = p;
    else if (before)
        m_pos = -1;
    else if (after)
        m_pos = size;
    else {
        // If the row at position 4 of 10 has gone, the position stays 4 with m_gap set. MoveNext
        // then goes to the row now at 4, and MovePrev to the one at 3.
        m_pos = std::min(old, size);  // where the row was: no current row
        m_gap = true;
    }
    m_stale = false;
    RecordStamp();
}

void QlDaoRecordset::TransactionEnded(int level, bool committed)
{
    if (!m_keyed)
        return;
    if (m_find)
        m_find->valid = false;
    if (committed) {
        m_keyset->Commit(level);
    } else if (m_table) {
        // Tables keep no journal, so the keyset is only marked here and read again at the next
        // Refresh.
        m_stale = true;
    } else {
        // The callback runs from the last position down. A recordset after the last of 5 rows
        // stands at 5; taking out position 4 moves it to 4, the new size, so it is still after the
        // last row.
        m_keyset->Rollback(level, [this](long long removed) {
            if (m_pos == removed)
                m_gap = true;
            else if (m_pos > removed)
                --m_pos;
        });
    }
}

// ---- Moving ----------------------------------------------------------------------------

bool QlDaoRecordset::Load(long long position, int step, const std::vector<uint64_t>* candidates)
{
    // A snapshot holds all its rows already, so there is nothing to read and nothing to fail.
    if (!m_keyed)
        return true;
    if (step != 0)
        return LoadAhead(position, step, candidates);
    // A row read alone breaks off any walk. StopWalk saves the walk's row into m_rows first, and
    // m_rows is replaced only once the new row is found, so a miss leaves the old values standing.
    StopWalk();
    m_lastLoad = -1;
    m_readAhead = 1;
    m_fetch->Reset();
    m_fetch->Bind(0, QlDaoVariant(m_keyset->Get(position)));
    const bool found = m_fetch->Step();
    if (found) {
        // The columns no longer match those read at Open, and values would appear under the wrong
        // fields.
        if (m_fetch->GetColumnCount() != int(m_columns.size())) {
            m_fetch->Reset();
            Fail(QlDaoException::InvalidOperation, "the definition of '" + m_tableName + "' changed");
        }
        m_rows->Clear();
        m_rows->Append(*m_fetch, 0);
        m_currentAhead = -1;
        // 0 stands for no known stamp: Edit reads the row again unless a caller sets a real one,
        // as LoadAhead does.
        m_rowsStamp = 0;
    }
    // Reset ends the read. Without it the statement would go on holding SQLite's lock.
    m_fetch->Reset();
    return found;
}

// Reads the row at position as part of a movement by step. The sources are tried in turn: a walk,
// rows a find has read, rows read ahead, and last a new read, which doubles in size as long as the
// movement goes on. candidates, when given, are the positions a find will visit, so those are the
// ones collected for reading ahead. False means that the row no longer exists.
bool QlDaoRecordset::LoadAhead(long long position, int step, const std::vector<uint64_t>* candidates)
{
    // Each statement outside a transaction takes and gives back SQLite's
    // lock; a walk reads the rows it comes to next with one statement, up
    // to 64 at a time, and keeps no lock between calls.
    static const int kBatch[3] = {8, 64, 2};  // the last: a range
    static const int kMostAhead = 512;         // rows of a range read at once
    // A walk stands on its statement only where that locks nobody out.
    if (step == 1 && !m_walkOff && m_keyset->IsRun() && m_database->GetConnection().ReadsMayStand()) {
        if (!candidates)
            return WalkTo(position, nullptr);
        // A find onward walks the rows that meet its condition.
        if (m_find && candidates == &m_find->bits && m_find->direct)
            return WalkTo(position, &m_find->condition);
    }
    StopWalk();
    const long long key = m_keyset->Get(position);
    const auto row = [&]() {
        // A walk's next row is the one beside the last.
        const size_t next = m_aheadCursor + size_t(step);
        // Going back from place 0, the unsigned sum wraps to a huge number and fails this test, so
        // no separate check is needed.
        if (next < m_aheadRows.size() && m_aheadRows[next].first == key) {
            m_aheadCursor = next;
            return m_aheadRows.begin() + long(next);
        }
        // LLONG_MIN as the second half makes the pair sort before other entries of this number, so
        // the search stops at the number itself.
        const auto it = std::lower_bound(m_aheadRows.begin(), m_aheadRows.end(), std::make_pair(key, LLONG_MIN));
        if (it == m_aheadRows.end() || it->first != key)
            return m_aheadRows.end();
        m_aheadCursor = size_t(it - m_aheadRows.begin());
        return it;
    };
    QlDaoConnection& connection = m_database->GetConnection();
    if (m_find && candidates == &m_find->bits && !m_find->swapped && m_find->rowsValid &&
        m_find->rowsStamp == RowsStamp() &&
        std::binary_search(m_find->rowsIndex.begin(), m_find->rowsIndex.end(), std::make_pair(key, LLONG_MIN),
                           [](const std::pair<long long, long long>& a, const std::pair<long long, long long>& b) {
                               return a.first < b.first;
                           })) {
        // A row the find read with its number.
        KeepCurrent();
        SwapFound();
    }
    // Rows read ahead count only while their stamp matches. After any other change of the data
    // they are treated as not there and are read anew.
    auto it = m_aheadValid && m_aheadStamp == RowsStamp() ? row() : m_aheadRows.end();
    if (it != m_aheadRows.end() && it->second == kReadAgain) {
        // Changed through this recordset since it was read ahead.
        const int readAhead = m_readAhead;
        // Load sets the read-ahead back to 1, as for a row read alone, so the old size is put back
        // afterwards: one changed row must not slow down the movement around it.
        const bool found = Load(position);
        m_lastLoad = position;
        m_readAhead = readAhead;
        return found;
    }
    if (it == m_aheadRows.end()) {
        // Multiplying by step makes both directions one test: going back from 20 to 19, (19 - 20)
        // * -1 is 1, so the movement goes on.
        const bool onward = m_lastLoad >= 0 && (position - m_lastLoad) * step > 0;
        // The first row is read alone, then come reads of 2, 4, 8 and so on up to 512. Turning
        // round, or reading a row by itself in between, starts again at 1, so a short visit does
        // not fetch hundreds of rows.
        m_readAhead = onward ? std::min(m_readAhead * 2, kMostAhead) : 1;
        if (m_readAhead == 1) {
            const bool found = Load(position);
            m_lastLoad = position;
            m_readAhead = 1;
            // The stamp lets Edit take this row as fresh instead of reading it a second time.
            if (found)
                m_rowsStamp = RowsStamp();
            return found;
        }
        std::vector<long long> keys(1, key);
        const long long size = m_keyset->GetSize();
        // Numbers one by one with no hole: the rows ahead are a run of them.
        const bool run = !candidates && m_keyset->IsRun() && !m_keyset->HasHoles();
        if (run) {
            // Going back from position 100 with 8 rows to read, end is 93. The numbers are then
            // listed upward from there, whatever the direction of the movement.
            const long long end = step > 0 ? std::min(size - 1, position + m_readAhead - 1)
                                           : std::max(0LL, position - m_readAhead + 1);
            const long long low = m_keyset->Get(std::min(position, end));
            keys.resize(size_t(std::abs(end - position) + 1));
            for (size_t k = 0; k < keys.size(); ++k)
                keys[k] = low + (long long)k;
        }
        // Collects further positions in the direction of the movement, from the find's bits or
        // past the holes, until enough are held or an end is reached. For a run the numbers are
        // already listed and the loop does nothing.
        for (long long q = position; !run && int(keys.size()) < m_readAhead;) {
            q = candidates ? NextBit(*candidates, q + step, step, size) : m_keyset->NextLive(q + step, step);
            if (q < 0 || q >= size)
                break;
            if (!m_keyset->IsGone(q))
                keys.push_back(m_keyset->Get(q));
        }
        // Numbers close together are read as a range of rows, others one by one.
        const auto bounds = std::minmax_element(keys.begin(), keys.end());
        const unsigned long long span =
            static_cast<unsigned long long>(*bounds.second) - static_cast<unsigned long long>(*bounds.first);
        // The numbers 10, 12, 13, 17 span 7, less than twice 4, and are read as one range, with a
        // few unwanted rows among them. With 18 in place of 17 the span is 8, and each row is
        // asked for by its number.
        const bool range = span < 2 * keys.size();
        // The larger statement with single numbers has room for 64; the rest wait for the next
        // read.
        if (!range && keys.size() > size_t(kBatch[1]))
            keys.resize(size_t(kBatch[1]));
        const int which = range ? 2 : (keys.size() <= size_t(kBatch[0]) ? 0 : 1);
        QlDaoStatement& batch = *m_batch[which];
        // The row number leads the columns unless a column holds it.
        const int first = m_rowidColumn >= 0 ? 0 : 1;
        // Each of the three shapes is prepared once and then only bound again, until Close
        // finalizes it.
        if (!batch.IsPrepared()) {
            std::string marks;
            for (int i = 1; i <= kBatch[which]; ++i)
                marks += (i > 1 ? ", ?" : "?") + std::to_string(i);
            batch.PrepareNative(connection,
                                "SELECT " + (first ? m_rowidName + ", " : std::string()) + m_fieldsSql + " FROM " +
                                    m_fromSql + " WHERE " + m_rowidName +
                                    (range ? " BETWEEN ?1 AND ?2" : " IN (" + marks + ")"),
                                m_database->GetCharset());
        }
        batch.Reset();
        if (range) {
            batch.Bind(0, QlDaoVariant(*bounds.first));
            batch.Bind(1, QlDaoVariant(*bounds.second));
        } else {
            // Marks left over repeat the first number, as IN gives its row only once however often
            // it is listed.
            for (int i = 0; i < kBatch[which]; ++i)
                batch.Bind(i, QlDaoVariant(keys[size_t(i) < keys.size() ? size_t(i) : 0]));
        }
        // The current row may lie in the rows about to be thrown away, and a find's rows may be
        // standing in their place. Both are settled before anything is overwritten.
        KeepCurrent();
        if (m_find && m_find->swapped)
            SwapFound();
        // Invalid until the new rows are complete, so an exception on the way leaves nothing
        // half-read that looks usable.
        m_aheadValid = false;
        m_ahead->Reset(int(m_columns.size()));
        m_ahead->Reserve(range ? (long long)span + 1 : (long long)keys.size());
        m_aheadRows.reserve(keys.size());
        m_aheadRows.clear();
        // The batch's rows come under the read its first step took.
        for (bool more = batch.Step(); more; more = batch.StepOn()) {
            // Looking at the first row is enough, since the columns stay the same during one run
            // of a statement.
            if (m_aheadRows.empty() && batch.GetColumnCount() != int(m_columns.size()) + first) {
                batch.Reset();
                Fail(QlDaoException::InvalidOperation, "the definition of '" + m_tableName + "' changed");
            }
            const long long at = m_ahead->GetCount();
            m_ahead->Append(batch, first);
            m_aheadRows.emplace_back(first ? batch.GetInteger(0) : m_ahead->Get(at, m_rowidColumn).integer, at);
        }
        batch.Reset();
        // A range comes in the order of the numbers.
        if (!std::is_sorted(m_aheadRows.begin(), m_aheadRows.end()))
            std::sort(m_aheadRows.begin(), m_aheadRows.end());
        // The numbers asked that came back with no row are gone: both in
        // order, they are told apart in one pass.
        // (A run all of whose rows came back has none gone.)
        const size_t found = m_aheadRows.size();
        if (!std::is_sorted(keys.begin(), keys.end()))
            std::sort(keys.begin(), keys.end());
        // If 5, 6, 7 were asked for and 5, 7 came back, 6 is entered with place -1. A move that
        // reaches it then learns that the row is gone without asking SQLite again.
        for (size_t k = 0, r = 0; !(run && found == keys.size()) && k < keys.size(); ++k) {
            while (r < found && m_aheadRows[r].first < keys[k])
                ++r;
            if (r == found || m_aheadRows[r].first != keys[k])
                m_aheadRows.emplace_back(keys[k], -1);
        }
        // The missing numbers were put at the end, and the searches need the list in order.
        if (m_aheadRows.size() != found)
            std::sort(m_aheadRows.begin(), m_aheadRows.end());
        m_aheadStamp = RowsStamp();
        m_aheadValid = true;
        it = row();
    }
    m_lastLoad = position;
    // Land and Find take false to mean a deleted row and turn its position into a hole.
    if (it == m_aheadRows.end() || it->second < 0)
        return false;
    m_currentAhead = it->second;
    return true;
}

void QlDaoRecordset::KeepCurrent()
{
    if (m_currentAhead >= 0) {
        // The current row stays the current row until another is read.
        m_rows->Clear();
        m_rows->Append(*m_ahead, m_currentAhead);
        m_currentAhead = -1;
        m_rowsStamp = 0;
    }
}

// Exchanges the rows read ahead with those a find has read, all five parts together, so the same
// reading code serves both. A second call restores the first state. KeepCurrent must have run
// before, or m_currentAhead would point into the wrong set.
void QlDaoRecordset::SwapFound()
{
    FindCache& f = *m_find;
    std::swap(m_ahead, f.rows);
    std::swap(m_aheadRows, f.rowsIndex);
    std::swap(m_aheadStamp, f.rowsStamp);
    std::swap(m_aheadValid, f.rowsValid);
    std::swap(m_aheadCursor, f.rowsCursor);
    f.swapped = !f.swapped;
}

// Reads a row through one statement that stays open between calls and yields rows in the order of
// their numbers, so the next row costs one step. With a condition only matching rows come, which
// suits a find going onward. The walk starts anew when the condition or the data has changed, or
// when the wanted number lies behind it.
bool QlDaoRecordset::WalkTo(long long position, const std::string* condition)
{
    const long long key = m_keyset->Get(position);
    // A condition may read other tables.
    const unsigned long long stamp = condition ? Stamp() : RowsStamp();
    const bool same = condition ? m_walkFind && m_walkCondition == *condition : !m_walkFind;
    if (m_walkState == WalkNone || !same || m_walkStamp != stamp || key < m_walkRowid) {
        // A walk starts at the second row read onward, not at a row read alone.
        const bool onward = m_lastLoad >= 0 && position > m_lastLoad;
        StopWalk();
        if (!onward) {
            const bool found = Load(position);
            m_lastLoad = position;
            if (found)
                m_rowsStamp = stamp;
            return found;
        }
        QlDaoConnection& connection = m_database->GetConnection();
        // A statement already prepared for the same condition only gets a new starting number.
        if (!m_walk->IsPrepared() || !same) {
            m_walk->Finalize();
            m_walkFind = condition != nullptr;
            m_walkCondition = condition ? *condition : std::string();
            m_walk->PrepareNative(connection,
                                  "SELECT " + m_rowidName + ", " + m_fieldsSql + " FROM " + m_fromSql + " WHERE " +
                                      m_rowidName + " >= ?1" + (condition ? " AND (" + *condition + ")" : "") +
                                      " ORDER BY " + m_rowidName,
                                  m_database->GetCharset());
        }
        m_walk->Reset();
        m_walk->Bind(0, QlDaoVariant(key));
        m_lastLoad = position;
        m_walkStamp = stamp;
        m_walkRowid = key;
        if (!m_walk->Step()) {
            m_walk->Reset();
            // Remembers that no row follows, so further calls onward answer without a query until
            // the data changes.
            m_walkState = WalkEnded;
            return false;
        }
        // One more than the recordset's columns, for the row number in front.
        if (m_walk->GetColumnCount() != int(m_columns.size()) + 1) {
            m_walk->Reset();
            Fail(QlDaoException::InvalidOperation, "the definition of '" + m_tableName + "' changed");
        }
        m_walkState = WalkStanding;
        m_walkRowid = m_walk->GetInteger(0);
        // A standing statement keeps its read open, so the connection is told who holds it.
        // m_walkHolds remembers where StopWalk has to sign off again.
        connection.AddReadHolder(this);
        m_walkHolds = &connection;
    }
    m_lastLoad = position;
    return StepTo(key);
}

// Takes the walk forward until it reaches key or passes it. If 8 is asked for after 7 and that row
// is gone, the statement stops at 9 and the answer is false; a following call for 9 then succeeds
// without a step.
bool QlDaoRecordset::StepTo(long long key)
{
    if (m_walkState == WalkEnded)
        return false;  // no row from m_walkRowid on
    while (m_walkRowid < key) {
        // The step discards the values of the row the walk stood on, so they may no longer be read
        // from the statement.
        m_onWalk = false;
        if (!m_walk->StepOn()) {
            StopWalk();
            // StopWalk has just cleared the state, so the end is noted after it: there is no row
            // from key on.
            m_walkState = WalkEnded;
            m_walkRowid = key;
            return false;
        }
        m_walkRowid = m_walk->GetInteger(0);
    }
    if (m_walkRowid != key) {
        m_onWalk = false;
        return false;
    }
    m_onWalk = true;
    m_currentAhead = -1;
    return true;
}

void QlDaoRecordset::StopWalk()
{
    if (m_walkHolds) {
        m_walkHolds->RemoveReadHolder(this);
        ReleaseRead();
    }
    m_walkState = WalkNone;
}

void QlDaoRecordset::ReleaseRead()
{
    if (m_onWalk) {
        // The current row stays as it was read.
        m_rows->Clear();
        // The walk's columns begin with the row number, hence the offset of 1.
        m_rows->Append(*m_walk, 1);
        // The saved row keeps the walk's stamp, so Edit can still tell whether it is fresh.
        m_rowsStamp = m_walkStamp;
        m_onWalk = false;
    }
    // The reset comes after the copy, because it discards the row the statement stood on.
    m_walk->Reset();
    m_walkHolds = nullptr;
    m_walkState = WalkNone;
}

void QlDaoRecordset::MarkGone(long long position)
{
    // Recorded at the current transaction depth, so that a rollback brings the row back. At depth
    // 0, which is what tables report, the position stays a hole until the keyset is read again.
    m_keyset->MarkGone(position, Depth());
}

// Settles on the first row that can be read from a position on, in the direction of step, and
// loads it. Rows found missing become holes on the way. With none left the position goes past the
// end it was heading for, to the size or to -1, and the answer is false.
bool QlDaoRecordset::Land(long long from, int step)
{
    const long long size = Size();
    while (true) {
        const long long p = m_keyed ? m_keyset->NextLive(from, step) : from;
        if (p < 0 || p >= size) {
            m_pos = step > 0 ? size : -1;
            m_gap = false;
            m_onWalk = false;
            return false;
        }
        if (Load(p, step)) {
            m_pos = p;
            m_gap = false;
            return true;
        }
        MarkGone(p);  // deleted since the keyset was read
        from = p + step;
    }
}

void QlDaoRecordset::Leave()
{
    // Outside an edit no field is marked set.
    if (m_editMode == EditNone)
        return;
    // Only the values of fields set are read: a text goes now, a number and
    // the bytes' room stay until the field is set again.
    for (size_t i = 0; i < m_dirty.size(); ++i)
        if (m_dirty[i]) {
            if (m_buffer[i].GetType() == QlDaoVariant::VtBStr)
                m_buffer[i].Clear();
            m_dirty[i] = 0;
        }
    m_editMode = EditNone;
}

// A pending edit is dropped here without being saved, and a table's keyset is brought up to date
// before positions are worked out from it.
void QlDaoRecordset::StartMove()
{
    RequireOpen();
    Leave();
    Refresh();
}

void QlDaoRecordset::MoveToEnd(int step)
{
    RequireOpen();
    const HeldStamp held(*this);
    StartMove();
    if (!Land(step > 0 ? 0 : Size() - 1, step)) {
        // An empty recordset is left before the first row, whichever end was asked for.
        m_pos = -1;
        Fail(QlDaoException::NoCurrentRecord, "the recordset has no rows");
    }
}

void QlDaoRecordset::MoveFirst()
{
    MoveToEnd(1);
}

void QlDaoRecordset::MoveLast()
{
    MoveToEnd(-1);
}

bool QlDaoRecordset::WalkOn()
{
    // The walk stands on the current row and nothing changed since: no
    // edit to drop, the keyset as it was.
    const long long next = m_pos + 1;
    // A walk with a find's condition would leave out rows that a plain move has to visit. The
    // stamp is read anew for this test, as MoveNext holds none yet.
    if (m_walkFind || m_editMode != EditNone || m_stale || next >= m_keyset->GetSize() || m_keyset->IsGone(next) ||
        RowsStampNow() != m_walkStamp)
        return false;
    if (!StepTo(m_keyset->Get(next)))
        return false;  // the row is gone: the move goes on as any other
    m_pos = next;
    m_lastLoad = next;
    return true;
}

bool QlDaoRecordset::AheadOn()
{
    // The current row is one read ahead, the next one was read beside it
    // and nothing changed since: no edit to drop, the keyset as it was.
    const long long next = m_pos + 1;
    const size_t place = m_aheadCursor + 1;
    if (m_gap || !m_aheadValid || m_editMode != EditNone || m_stale || m_pos < 0 || next >= m_keyset->GetSize() ||
        m_keyset->IsGone(next) || place >= m_aheadRows.size() || m_aheadRows[m_aheadCursor].second != m_currentAhead)
        return false;
    const std::pair<long long, long long>& row = m_aheadRows[place];
    // Neighbours in this list need not be neighbours in the keyset: the list is sorted by number
    // and may hold rows of a range that were not asked for. So both the current and the next
    // number are compared with the keyset.
    if (row.first != m_keyset->Get(next) || row.second < 0 || m_aheadRows[m_aheadCursor].first != m_keyset->Get(m_pos) ||
        RowsStampNow() != m_aheadStamp || (m_table && Stamp() != m_stamp))
        return false;
    m_aheadCursor = place;
    m_currentAhead = row.second;
    m_pos = next;
    m_lastLoad = next;
    return true;
}

void QlDaoRecordset::MoveNext()
{
    // The short cuts may come before the check for an open recordset, because Close leaves
    // m_onWalk false and m_currentAhead at -1. When one of them declines, the move takes the
    // ordinary way.
    if (m_onWalk ? WalkOn() : m_currentAhead >= 0 && AheadOn())
        return;
    RequireOpen();
    const HeldStamp held(*this);
    StartMove();
    if (IsEOF())
        Fail(QlDaoException::NoCurrentRecord, "the recordset stands after its last row");
    // From before the first row the move goes to 0. At a gap the following row has already taken
    // the place m_pos and must not be stepped over; otherwise the next position is m_pos + 1.
    Land(m_pos < 0 ? 0 : (m_gap ? m_pos : m_pos + 1), 1);
}

void QlDaoRecordset::MovePrev()
{
    RequireOpen();
    const HeldStamp held(*this);
    StartMove();
    if (IsBOF())
        Fail(QlDaoException::NoCurrentRecord, "the recordset stands before its first row");
    // A gap needs no case of its own here, as the row before it is at m_pos - 1 either way.
    Land(m_pos >= Size() ? Size() - 1 : m_pos - 1, -1);
}

void QlDaoRecordset::Move(long long rows)
{
    RequireOpen();
    const HeldStamp held(*this);
    StartMove();
    // A move by 0 reads the current row again and so shows changes made to it elsewhere.
    if (rows == 0) {
        if (!HasCurrent())
            Fail(QlDaoException::NoCurrentRecord, "no current record");
        if (!Load(m_pos))
            MarkGone(m_pos);
        return;
    }
    if (IsBOF() && IsEOF())
        Fail(QlDaoException::NoCurrentRecord, "the recordset has no rows");
    const long long size = Size();
    const bool holes = m_keyed && m_keyset->HasHoles();
    if (rows > 0) {
        if (IsEOF())
            Fail(QlDaoException::NoCurrentRecord, "the recordset stands after its last row");
        // The position the rows count from (a gap stands before m_pos).
        long long p = m_pos < 0 ? -1 : (m_gap ? m_pos - 1 : m_pos);
        if (!holes) {
            // With 10 rows and p at 7, a move by 3 or more ends after the last row, and a move by
            // 2 lands on 9. Comparing with the distance left avoids adding a huge count to p.
            if (rows >= size - p) {
                m_pos = size;
                m_gap = false;
            } else {
                Land(p + rows, 1);
            }
            return;
        }
        // Holes do not count as rows, so the live positions are counted off one at a time.
        for (long long k = 0; k < rows; ++k) {
            p = m_keyset->NextLive(p + 1, 1);
            if (p >= size) {
                m_pos = size;
                m_gap = false;
                return;
            }
        }
        Land(p, 1);
    } else {
        if (IsBOF())
            Fail(QlDaoException::NoCurrentRecord, "the recordset stands before its first row");
        long long p = m_pos >= size ? size : m_pos;
        if (!holes) {
            // From position 3, a move by -4 ends before the first row and one by -3 lands on 0.
            // From after the last row the count starts at the size, so -1 gives the last row.
            if (rows < -p) {
                m_pos = -1;
                m_gap = false;
            } else {
                Land(p + rows, -1);
            }
            return;
        }
        for (long long k = rows; k < 0; ++k) {
            p = m_keyset->NextLive(p - 1, -1);
            if (p < 0) {
                m_pos = -1;
                m_gap = false;
                return;
            }
        }
        Land(p, -1);
    }
}

// ---- Row numbers -----------------------------------------------------------------------

long long QlDaoRecordset::GetRowId() const
{
    RequireOpen();
    if (!m_keyed)
        Fail(QlDaoException::NotSupported, "a snapshot has no row numbers");
    // A position on a deleted row and no position at all are reported with different codes.
    if (!HasCurrent())
        Fail(IsDeleted() ? QlDaoException::RecordDeleted : QlDaoException::NoCurrentRecord, "no current record");
    return m_keyset->Get(m_pos);
}

bool QlDaoRecordset::SeekRowId(long long rowId)
{
    RequireOpen();
    if (!m_keyed)
        Fail(QlDaoException::NotSupported, "a snapshot has no row numbers");
    StartMove();
    const long long p = m_keyset->Find(rowId);
    // A miss returns false and leaves m_pos alone, but a pending edit has already been dropped by
    // StartMove.
    if (p < 0 || m_keyset->IsGone(p))
        return false;
    if (!Load(p)) {
        MarkGone(p);
        return false;
    }
    m_pos = p;
    m_gap = false;
    return true;
}

// ---- Table type: the current index and Seek --------------------------------------------

void QlDaoRecordset::SetCurrentIndex(const QlString& index)
{
    RequireOpen();
    if (!m_table)
        Fail(QlDaoException::NotSupported, "only a table-type recordset has a current index");
    // The indexes as they are now: one may have been made since opening.
    QlDaoTableSchema schema;
    if (!m_database->GetCatalogue().LoadTable(m_tableName, schema))
        Fail(QlDaoException::InputTableNotFound, "no table '" + m_tableName + "'");
    int at = -1;
    if (!index.IsEmpty()) {
        at = schema.FindIndex(QlDaoText::ToUtf8(index));
        if (at < 0)
            Fail(QlDaoException::IndexNotFound,
                 "'" + QlDaoText::ToUtf8(index) + "' is not an index of '" + m_tableName + "'");
    }
    // A pending edit is dropped only now, with the index known to exist, so a wrong name changes
    // nothing.
    Leave();
    // The rows keep their order from the row numbers' order to an index of
    // the row numbers (or back): the keyset stays as it is.
    const bool wasNumberOrder = NumberOrder(m_index);
    m_indexes = schema.indexes;
    m_rowidIndex.clear();
    for (const std::string& sqlName : schema.indexSqlNames)
        m_rowidIndex.push_back(sqlName.empty());
    m_index = at;
    // The prepared Seek names the fields of the index that was current before.
    m_seekShape.clear();
    if (!wasNumberOrder || !NumberOrder(m_index))
        m_stale = true;
    // If the order changed, Rebuild looks for the current row by its number, so it stays current
    // as long as it exists.
    Refresh();
}

QlString QlDaoRecordset::GetCurrentIndex() const
{
    RequireOpen();
    return m_index < 0 ? m_database->FromUtf8(std::string())
                       : m_database->FromUtf8(QlDaoText::ToUtf8(m_indexes[size_t(m_index)].name));
}

bool QlDaoRecordset::Seek(const char* comparison, const QlDaoVariant& key)
{
    QlArray<QlDaoVariant> keys;
    keys.Add(key);
    return Seek(comparison, keys);
}

// Asks SQLite for the nearest row that meets the comparison and then looks up its number in the
// keyset to get the position. Fewer keys than index fields are allowed; the leading fields are
// then compared. Without a match m_pos stays where it was and m_noMatch is set.
bool QlDaoRecordset::Seek(const char* comparison, const QlArray<QlDaoVariant>& keys)
{
    RequireOpen();
    if (!m_table)
        Fail(QlDaoException::NotSupported, "Seek is for table-type recordsets; dynasets find");
    if (m_index < 0)
        Fail(QlDaoException::NoCurrentIndex, "the recordset has no current index");
    const std::string op = comparison ? comparison : "";
    if (op != "=" && op != "<" && op != "<=" && op != ">" && op != ">=")
        Fail(QlDaoException::InvalidArgument, "Seek compares with =, <, <=, > or >=");
    const QlDaoIndexInfo& index = m_indexes[size_t(m_index)];
    const int n = keys.GetSize();
    if (n == 0 || n > index.fields.GetSize())
        Fail(QlDaoException::InvalidArgument, "Seek takes a key for each of the first fields of the index, up to " +
                                                  std::to_string(index.fields.GetSize()));
    // Keys convert to their fields' types, as values set do.
    std::vector<QlDaoVariant> values;
    for (int k = 0; k < n; ++k) {
        const int c = Resolve(std::string(), QlDaoText::ToUtf8(index.fields[k].name));
        values.push_back(c >= 0 ? Coerce(m_columns[size_t(c)], keys[k]) : keys[k]);
    }
    StartMove();
    // The operator and the number of keys decide the statement's text: ">=" with two keys has the
    // shape ">=2". A statement of the same shape is only bound again.
    const std::string shape = op + std::to_string(n);
    if (shape != m_seekShape) {
        std::string names, marks, condition, order;
        const bool up = op[0] == '>';
        for (int k = 0; k < n; ++k) {
            const std::string name = Quote(QlDaoText::ToUtf8(index.fields[k].name));
            const std::string mark = "?" + std::to_string(k + 1);
            names += (k ? ", " : "") + name;
            marks += (k ? ", " : "") + mark;
            condition += (k ? " AND " : "") + name + " = " + mark;
            order += name + (op == "=" ? (index.fields[k].descending ? " DESC, " : ", ") : (up ? ", " : " DESC, "));
        }
        // Several keys are compared as one row value: ">=" on a and b gives (a, b) >= (?1, ?2),
        // where b matters only if a is equal. For the keys 3 and 5 the row (4, 1) qualifies, which
        // a test of each field by itself would refuse.
        if (op != "=")
            condition = n == 1 ? names + " " + op + " " + marks : "(" + names + ") " + op + " (" + marks + ")";
        // For "=" the first match in index order is wanted. For "<" and "<=" the order is turned
        // round, so that LIMIT 1 gives the row nearest to the keys and not the smallest one.
        if (op == "=")
            order = OrderBy();
        else
            order += m_rowidName + (up ? "" : " DESC");
        m_seek->PrepareNative(m_database->GetConnection(),
                              "SELECT " + m_rowidName + ", * FROM " + m_fromSql + " WHERE " + condition +
                                  " ORDER BY " + order + " LIMIT 1",
                              m_database->GetCharset());
        m_seekShape = shape;
    }
    m_seek->Reset();
    for (int k = 0; k < n; ++k)
        m_seek->Bind(k, values[size_t(k)]);
    long long p = -1;
    if (m_seek->Step()) {
        p = m_keyset->Find(m_seek->GetInteger(0));
        // A row that SQLite finds but the keyset lacks has no position to go to and counts as no
        // match.
        if (p >= 0 && !m_keyset->IsGone(p) && m_seek->GetColumnCount() == int(m_columns.size()) + 1) {
            // StopWalk may write the walk's row into m_rows, so it goes before the rows are
            // replaced.
            StopWalk();
            m_rows->Clear();
            m_rows->Append(*m_seek, 1);
            m_currentAhead = -1;
            m_rowsStamp = 0;
        } else {
            p = -1;
        }
    }
    m_seek->Reset();
    m_noMatch = p < 0;
    if (p >= 0) {
        m_pos = p;
        m_gap = false;
    }
    return p >= 0;
}

// ---- Finds -------------------------------------------------------------------------------

bool QlDaoRecordset::FindFirst(const QlString& filter)
{
    return Find(First, filter);
}

bool QlDaoRecordset::FindLast(const QlString& filter)
{
    return Find(Last, filter);
}

bool QlDaoRecordset::FindNext(const QlString& filter)
{
    return Find(Next, filter);
}

bool QlDaoRecordset::FindPrev(const QlString& filter)
{
    return Find(Prev, filter);
}

// Translates a filter once and keeps the result while the same one is given. The first test
// compares the text as given and saves even the conversion to UTF-8; the second catches the same
// filter in another charset.
const std::string& QlDaoRecordset::Condition(const QlString& filter)
{
    if (!m_find)
        m_find.reset(new FindCache);
    FindCache& f = *m_find;
    if (!f.condition.empty() && f.given == filter && f.given.GetCharset() == filter.GetCharset())
        return f.condition;
    const std::string text = QlDaoText::ToUtf8(filter);
    f.given.Empty();
    if (f.filter == text && !f.condition.empty()) {
        f.given = filter;
        return f.condition;
    }
    // Cleared first, so that a filter that fails to translate is not taken for a usable one next
    // time.
    f.condition.clear();
    f.valid = false;
    std::string condition;
    if (m_keyed) {
        int parameters = 0;
        condition = QlDaoSqlTranslator::TranslateCondition(text, parameters);
        if (parameters)
            Fail(QlDaoException::TooFewParameters, "a find's condition takes no parameters");
    } else {
        // A snapshot tests each row's values: its names stand for them.
        condition = QlDaoSqlTranslator::TranslateCondition(text, [this](const std::string& q, const std::string& n) {
            const int c = Resolve(q, n);
            if (c < 0)
                return std::string();
            const Column& column = m_columns[size_t(c)];
            const bool text = column.typed && QlDaoFieldInfo::IsTextType(column.info.type);
            // The third column, if it holds text, becomes "?3 COLLATE NOCASE". Matches binds each
            // column's value to the parameter of its number, and a bare parameter would bring no
            // collation with it.
            return "?" + std::to_string(c + 1) + (text ? " COLLATE NOCASE" : "");
        });
        f.test.PrepareNative(m_database->GetConnection(), "SELECT " + condition, m_database->GetCharset());
    }
    f.filter = text;
    f.condition = condition;
    f.given = filter;
    return f.condition;
}

// Runs the condition over the table once and marks the matching positions, so that repeated finds
// only have to look for the next bit. The result serves until the data or the keyset changes.
void QlDaoRecordset::FindRows()
{
    FindCache& f = *m_find;
    QlDaoConnection& connection = m_database->GetConnection();
    if (f.valid && f.stamp == Stamp() && f.version == m_keyset->GetVersion())
        return;
    QlDaoStatement rows;
    // The find's own rows may be standing in as the rows read ahead. They are taken back before
    // they are emptied, and the current row is saved first.
    if (f.swapped) {
        KeepCurrent();
        SwapFound();
    }
    f.rowsValid = false;
    f.rows->Reset(int(m_columns.size()));
    f.rowsIndex.clear();
    f.rowsCursor = 0;
    try {
        // The condition on the table's fields, the rows found read with it ...
        f.direct = false;
        rows.PrepareNative(connection,
                           "SELECT " + m_rowidName + ", " + m_fieldsSql + " FROM " + m_fromSql + " WHERE " +
                               f.condition,
                           m_database->GetCharset());
        f.direct = true;
    } catch (const QlDaoException& e) {
        // Only a name the table does not know leads to the second form; other errors go to the
        // caller.
        if (e.GetCode() != QlDaoException::TooFewParameters)
            throw;
        // ... or on the recordset's columns, which may be named otherwise.
        rows.PrepareNative(connection,
                           "SELECT \"_DaoKey\" FROM (SELECT " + m_rowidName + " AS \"_DaoKey\", " + m_fieldsSql +
                               " FROM " + m_fromSql + ") WHERE " + f.condition,
                           m_database->GetCharset());
    }
    const long long size = m_keyset->GetSize();
    // Rounded up to whole words: 130 positions need 3.
    f.bits.assign(size_t((size + 63) / 64), 0);
    // The rows found come under the read the first step took.
    const bool hold = f.direct && rows.GetColumnCount() == int(m_columns.size()) + 1;
    for (bool more = rows.Step(); more; more = rows.StepOn()) {
        const long long key = rows.GetInteger(0);
        const long long p = m_keyset->Find(key);
        // The statement leaves out the recordset's own tail, so it can find rows that the keyset
        // does not hold; these are passed over.
        if (p < 0)
            continue;
        f.bits[size_t(p) >> 6] |= uint64_t(1) << (p & 63);
        // Past this limit only the bits are kept, and the rows are read when a find reaches them.
        if (hold && f.rowsIndex.size() < size_t(kMostFound)) {
            f.rowsIndex.emplace_back(key, f.rows->GetCount());
            f.rows->Append(rows, 1);
        }
    }
    if (!std::is_sorted(f.rowsIndex.begin(), f.rowsIndex.end()))
        std::sort(f.rowsIndex.begin(), f.rowsIndex.end());
    f.rowsStamp = RowsStamp();
    f.rowsValid = hold;
    f.stamp = Stamp();
    f.version = m_keyset->GetVersion();
    f.valid = true;
}

bool QlDaoRecordset::Matches(long long position)
{
    QlDaoStatement& test = m_find->test;
    test.Reset();
    // SQLite counts parameters up to the highest number used, so a condition on the third column
    // alone has 3, and the first two columns are bound as well.
    const int n = test.GetParameterCount();
    for (int i = 0; i < n; ++i)
        test.BindRaw(i, m_rows->Get(position, i));
    bool hit = false;
    if (test.Step()) {
        // Null is no match, and neither is a text or a blob: only a number other than 0 counts as
        // true.
        const QlDaoRawValue v = test.GetRaw(0);
        hit = (v.storage == QlDaoFieldInfo::StoreInteger && v.integer != 0) ||
              (v.storage == QlDaoFieldInfo::StoreReal && v.real != 0.0);
    }
    test.Reset();
    return hit;
}

bool QlDaoRecordset::Find(FindKind kind, const QlString& filter)
{
    RequireOpen();
    if (m_table)
        Fail(QlDaoException::NotSupported, "the finds are for dynasets and snapshots; a table seeks");
    // A condition that does not translate, or names what the rows lack,
    // fails before anything moves.
    Condition(filter);
    if (m_keyed)
        FindRows();
    Leave();
    const long long size = Size();
    long long p = -1;
    int step = 1;
    switch (kind) {
    case First: p = 0; break;
    case Last:
        p = size - 1;
        step = -1;
        break;
    // As with MoveNext, the row after a gap is at the gap's own position. From after the last row
    // p equals the size, and the loop does not run.
    case Next: p = IsEOF() ? size : (m_pos < 0 ? 0 : (m_gap ? m_pos : m_pos + 1)); break;
    case Prev:
        p = IsBOF() ? -1 : (m_pos >= size ? size - 1 : m_pos - 1);
        step = -1;
        break;
    }
    for (; p >= 0 && p < size; p += step) {
        if (m_keyed) {
            // The bits lead straight to the next match; a match that has become a hole is passed
            // over below.
            p = NextBit(m_find->bits, p, step, size);
            if (p < 0 || p >= size)
                break;
            if (m_keyset->IsGone(p))
                continue;
        } else if (!Matches(p)) {
            continue;
        }
        // Passing the bits lets LoadAhead read the coming matches along with this one.
        if (Load(p, step, m_keyed ? &m_find->bits : nullptr)) {
            m_pos = p;
            m_gap = false;
            m_noMatch = false;
            return true;
        }
        // Reached only with a keyset, as Load cannot fail for a snapshot. The row has gone, so its
        // position becomes a hole and the search goes on.
        MarkGone(p);
    }
    // A failed find leaves m_pos where it was.
    m_noMatch = true;
    return false;
}

// ---- Fields ------------------------------------------------------------------------------

int QlDaoRecordset::Resolve(const std::string& qualifier, const std::string& name) const
{
    // The first column that fits wins. With a qualifier three forms are accepted: a shown name of
    // the form "table.field", the table with its field's own name, and the table with the name
    // shown.
    for (size_t c = 0; c < m_columns.size(); ++c) {
        const Column& column = m_columns[c];
        if (qualifier.empty() ? QlDaoText::SameName(column.name, name)
                              : (QlDaoText::SameName(column.name, qualifier + "." + name) ||
                                 (QlDaoText::SameName(column.table, qualifier) &&
                                  (QlDaoText::SameName(column.field, name) || QlDaoText::SameName(column.name, name)))))
            return int(c);
    }
    return -1;
}

int QlDaoRecordset::GetFieldIndex(const QlString& name) const
{
    if (!IsOpen())
        return -1;
    // Up to four names found before are kept with their columns. The charset is compared as well,
    // since equal bytes in another charset can be another name.
    for (const NameHit& hit : m_nameHits)
        if (hit.column >= 0 && hit.name.GetCharset() == name.GetCharset() && hit.name == name)
            return hit.column;
    const std::string text = QlDaoText::ToUtf8(name);
    const size_t dot = text.find('.');
    int c = -1;
    // The part before the first dot is tried as a table. If that fails the whole text is looked
    // up, as a shown name may hold a dot itself.
    if (dot != std::string::npos && dot > 0)
        c = Resolve(text.substr(0, dot), text.substr(dot + 1));
    if (c < 0)
        c = Resolve(std::string(), text);
    if (c >= 0) {
        // The four places are used in turn, so a new name replaces the entry that was written
        // longest ago.
        NameHit& hit = m_nameHits[m_nameNext++ % 4];
        hit.name = name;
        hit.column = c;
    }
    return c;
}

int QlDaoRecordset::RequireField(const QlString& name) const
{
    RequireOpen();
    const int c = GetFieldIndex(name);
    if (c < 0)
        Fail(QlDaoException::ItemNotFound, "no field '" + QlDaoText::ToUtf8(name) + "' in the recordset");
    return c;
}

QlDaoRawValue QlDaoRecordset::Current(int index) const
{
    if (!m_keyed)
        return m_rows->Get(m_pos, index);
    if (m_onWalk)
        return m_walk->GetRaw(index + 1);
    // This happens after EditRowId has gone to a row that it did not read.
    if (!RowRead())
        Fail(QlDaoException::NoCurrentRecord, "the row is read after a move");
    return m_currentAhead >= 0 ? m_ahead->Get(m_currentAhead, index) : m_rows->Get(0, index);
}

const QlDaoRecordset::Column& QlDaoRecordset::ColumnAt(int index) const
{
    RequireOpen();
    if (index < 0 || size_t(index) >= m_columns.size())
        Fail(QlDaoException::ItemNotFound, "no field of that number in the recordset");
    return m_columns[size_t(index)];
}

// Gives a sample value from which GetFieldInfo takes the type of a computed column. A snapshot
// searches its rows for the first value that is not null; a keyed recordset has only its current
// row to ask.
QlDaoVariant QlDaoRecordset::Computed(int index) const
{
    if (m_keyed)
        return HasCurrent() ? QlDaoStatement::ToVariant(Current(index), 0, QlTextCodec::UTF8Charset)
                            : QlDaoVariant();
    for (long long r = 0; r < m_rows->GetCount(); ++r) {
        const QlDaoRawValue v = m_rows->Get(r, index);
        if (v.storage != QlDaoFieldInfo::StoreNone)
            return QlDaoStatement::ToVariant(v, 0, QlTextCodec::UTF8Charset);
    }
    return QlDaoVariant();
}

void QlDaoRecordset::GetFieldInfo(int index, QlDaoFieldInfo& info) const
{
    const Column& column = ColumnAt(index);
    if (column.hasField) {
        info = m_database->FromUtf8(column.info);
    } else if (column.typed) {
        info = QlDaoFieldInfo();
        // A computed column takes only type and size from the field behind it, since that field's
        // default and rules do not apply to the result.
        info.type = column.info.type;
        info.size = column.info.size;
    } else {
        info = QlDaoFieldInfo();
        switch (Computed(index).GetType()) {
        case QlDaoVariant::VtI4: info.type = QlDaoFieldInfo::Long; break;
        case QlDaoVariant::VtR8: info.type = QlDaoFieldInfo::Double; break;
        case QlDaoVariant::VtBinary: info.type = QlDaoFieldInfo::LongBinary; break;
        // Without a value to go by, the column counts as text.
        default: info.type = QlDaoFieldInfo::Text; break;
        }
        info.size = info.type == QlDaoFieldInfo::Text ? QlDaoFieldInfo::MaxTextSize
                                                      : QlDaoFieldInfo::GetFixedSize(info.type);
    }
    info.name = m_database->FromUtf8(column.name);
    info.ordinalPosition = index;
    info.sourceField = m_database->FromUtf8(column.field);
    info.sourceTable = m_database->FromUtf8(column.table);
    // The flag is worked out for this recordset and replaces the one in the field's description,
    // since the same field may be writable through one recordset and not through another.
    if (column.updatable && CanUpdate())
        info.attributes |= QlDaoFieldInfo::UpdatableField;
    else
        info.attributes &= ~int(QlDaoFieldInfo::UpdatableField);
}

void QlDaoRecordset::GetFieldInfo(const QlString& name, QlDaoFieldInfo& info) const
{
    GetFieldInfo(RequireField(name), info);
}

QlDaoVariant QlDaoRecordset::DefaultOf(const Column& column) const
{
    // The default a new row shows before it is written, worked out when
    // first asked.
    if (!column.defaultRead) {
        // Marked before the attempt, so a default that cannot be evaluated is tried once and not
        // again for each new row.
        column.defaultRead = true;
        if (column.updatable && !column.info.defaultValue.IsEmpty()) {
            try {
                QlDaoStatement value;
                value.PrepareNative(m_database->GetConnection(),
                                    "SELECT " + QlDaoSqlTranslator::TranslateDefault(
                                                    QlDaoText::ToUtf8(column.info.defaultValue)),
                                    m_database->GetCharset());
                if (value.Step())
                    column.defaultValue = QlDaoStatement::ToVariant(value.GetRaw(0), column.info.type,
                                                                    m_database->GetCharset());
            } catch (const QlDaoException&) {
            }
        }
    }
    return column.defaultValue.GetType() == QlDaoVariant::VtEmpty ? QlDaoVariant::Null() : column.defaultValue;
}

QlDaoVariant QlDaoRecordset::GetFieldValue(int index) const
{
    // The row a walk stands on, or a current row read ahead, no edit pending.
    if (m_editMode == EditNone && index >= 0 && size_t(index) < m_columns.size() &&
        (m_onWalk || (m_currentAhead >= 0 && HasCurrent()))) {
        const Column& column = m_columns[size_t(index)];
        return QlDaoStatement::ToVariant(m_onWalk ? m_walk->GetRaw(index + 1) : m_ahead->Get(m_currentAhead, index),
                                         column.typed ? column.info.type : 0, m_database->GetCharset());
    }
    const Column& column = ColumnAt(index);
    // The order of the tests matters: a value set in the edit hides everything else, then a new
    // row shows its defaults, and only then is the stored row asked.
    if (m_editMode != EditNone && m_dirty[size_t(index)])
        return m_buffer[size_t(index)];
    if (m_editMode == EditAdd)
        return DefaultOf(column);
    if (!HasCurrent())
        Fail(IsDeleted() ? QlDaoException::RecordDeleted : QlDaoException::NoCurrentRecord, "no current record");
    return QlDaoStatement::ToVariant(Current(index),
                                     column.typed ? column.info.type : 0, m_database->GetCharset());
}

bool QlDaoRecordset::GetFieldRaw(int index, QlDaoRawValue& value) const
{
    ColumnAt(index);
    // During an edit a field's value may lie in m_buffer as a variant, so no raw value is given
    // and the caller has to use GetFieldValue.
    if (m_editMode != EditNone || !HasCurrent())
        return false;
    value = Current(index);
    return true;
}

bool QlDaoRecordset::GetCurrentRowid(long long& rowid) const
{
    // Where GetRowId throws, this answers false.
    if (!m_keyed || !HasCurrent())
        return false;
    rowid = m_keyset->Get(m_pos);
    return true;
}

bool QlDaoRecordset::GetFieldRaw(int index, QlDaoRawValue& value, int& valueType) const
{
    const Column& column = ColumnAt(index);
    // Set before the test, so the caller learns the type even when the answer is false.
    valueType = column.typed ? column.info.type : 0;
    if (m_editMode != EditNone || !HasCurrent())
        return false;
    value = Current(index);
    return true;
}

QlDaoVariant QlDaoRecordset::GetFieldValue(const QlString& name) const
{
    return GetFieldValue(RequireField(name));
}

QlString QlDaoRecordset::GetFieldText(int index) const
{
    const QlDaoVariant value = GetFieldValue(index);
    // A null gives an empty text in the database's charset and not an error.
    QlString text = m_database->FromUtf8(std::string());
    if (!value.IsNull() && !value.ToText(text))
        Fail(QlDaoException::TypeConversion, "the value of '" + m_columns[size_t(index)].name + "' is no text");
    return text;
}

QlString QlDaoRecordset::GetFieldText(const QlString& name) const
{
    return GetFieldText(RequireField(name));
}

QlDaoVariant QlDaoRecordset::Coerce(const Column& column, const QlDaoVariant& value) const
{
    QlDaoVariant v = value;
    CoerceInPlace(column, v);
    return v;
}

void QlDaoRecordset::CoerceInPlace(const Column& column, QlDaoVariant& value) const
{
    if (value.IsNull()) {
        // An empty variant becomes a proper null, so the buffer holds one form of "no value" only.
        if (value.GetType() != QlDaoVariant::VtNull)
            value = QlDaoVariant::Null();
        return;
    }
    // An expression has no field type to convert to, so the value stays as given.
    if (!column.hasField)
        return;
    const QlDaoVariant::VarType type = VarTypeOf(column.info.type);
    if (!value.ChangeType(type)) {
        // A value the field cannot hold (out of its range, or no number for
        // a number field) is refused, never stored cut.
        const std::string text = "the value does not fit the field '" + column.name + "'";
        QL_LOG_TEXT(LogError, kDatabaseErrorId, QlDaoText::Utf8(text));
        Fail(QlDaoException::TypeConversion, text);
    }
    // SQLite keeps no NaN: it is null, in the buffer as it will be stored.
    if ((type == QlDaoVariant::VtR4 || type == QlDaoVariant::VtR8 || type == QlDaoVariant::VtDate ||
         type == QlDaoVariant::VtDecimal) &&
        std::isnan(value.GetReal()))
        value = QlDaoVariant::Null();
    else if (type == QlDaoVariant::VtBStr)
        QlDaoText::Check(value.GetText());  // refuses bytes its charset does not have
}

void QlDaoRecordset::SetFieldValue(int index, const QlDaoVariant& value)
{
    SetFieldValue(index, QlDaoVariant(value));
}

namespace {

// Why a field cannot be set, out of the way of the setters.
[[noreturn, gnu::noinline, gnu::cold]] void RefuseSet(bool editing, bool hasCurrent, const std::string& name)
{
    // Without an edit the cause is a missing row or a missing call of Edit; with one it can only
    // be the column.
    if (!editing) {
        if (!hasCurrent)
            Fail(QlDaoException::NoCurrentRecord, "no current record");
        Fail(QlDaoException::UpdateWithoutEdit, "a field is set after Edit or AddNew");
    }
    Fail(QlDaoException::FieldNotUpdatable, "'" + name + "' cannot be updated");
}

}  // namespace

const QlDaoRecordset::Column& QlDaoRecordset::Settable(int index) const
{
    const Column& column = ColumnAt(index);
    if (m_editMode == EditNone || !column.updatable)
        RefuseSet(m_editMode != EditNone, HasCurrent(), column.name);
    return column;
}

void QlDaoRecordset::SetFieldValue(int index, QlDaoVariant&& value)
{
    // The conversion comes before the buffer is touched, so a refused value leaves the field as it
    // was.
    CoerceInPlace(Settable(index), value);
    m_buffer[size_t(index)] = std::move(value);
    m_dirty[size_t(index)] = 1;
}

void QlDaoRecordset::SetFieldReal(int index, double value)
{
    const Column& column = Settable(index);
    // Only a Double field takes the number as it is. Other types need a conversion, and a NaN must
    // become null; SetFieldValue sees to both.
    if (!column.hasField || column.info.type != QlDaoFieldInfo::Double || std::isnan(value)) {
        SetFieldValue(index, QlDaoVariant(value));
        return;
    }
    m_buffer[size_t(index)].SetReal(value);
    m_dirty[size_t(index)] = 1;
}

void QlDaoRecordset::SetFieldLong(int index, int value)
{
    const Column& column = Settable(index);
    // An int fits a Long field without a check; for other types it goes through SetFieldValue,
    // which may refuse it.
    if (column.hasField && column.info.type != QlDaoFieldInfo::Long) {
        SetFieldValue(index, QlDaoVariant(value));
        return;
    }
    m_buffer[size_t(index)].SetLong(value);
    m_dirty[size_t(index)] = 1;
}

void QlDaoRecordset::SetFieldBytes(int index, const unsigned char* data, int size)
{
    const Column& column = Settable(index);
    // Fields of a binary type take the bytes directly; for others they are converted like any
    // value and may be refused.
    if (column.hasField && VarTypeOf(column.info.type) != QlDaoVariant::VtBinary) {
        SetFieldValue(index, QlDaoVariant::Binary(data, size));
        return;
    }
    m_buffer[size_t(index)].SetBinary(data, size);
    m_dirty[size_t(index)] = 1;
}

void QlDaoRecordset::SetFieldValue(const QlString& name, const QlDaoVariant& value)
{
    SetFieldValue(RequireField(name), value);
}

void QlDaoRecordset::SetFieldValueNull(int index)
{
    SetFieldValue(index, QlDaoVariant::Null());
}

void QlDaoRecordset::SetFieldValueNull(const QlString& name)
{
    SetFieldValue(RequireField(name), QlDaoVariant::Null());
}

// ---- Editing -----------------------------------------------------------------------------

void QlDaoRecordset::AddNew()
{
    RequireUpdatable();
    Leave();
    // The position is not touched. Until Update the fields show defaults or the values set, and
    // CancelUpdate leads back to the row that was current.
    m_editMode = EditAdd;
}

void QlDaoRecordset::Edit()
{
    RequireUpdatable();
    Leave();
    if (!HasCurrent())
        Fail(QlDaoException::NoCurrentRecord, "no current record");
    // The row as it is now: read again unless nothing changed since.
    const bool fresh = m_keyed && (m_onWalk               ? m_walkStamp == RowsStamp()
                                   : m_currentAhead >= 0 ? m_aheadValid && m_aheadStamp == RowsStamp()
                                                         : RowRead() && m_rowsStamp == RowsStamp());
    // An edit thus starts from the row as stored and not from an older copy read ahead. A row that
    // has gone is noticed here, before any field is set.
    if (!fresh && !Load(m_pos)) {
        MarkGone(m_pos);
        Fail(QlDaoException::RecordDeleted, "the row was deleted");
    }
    m_editMode = EditInProgress;
}

// Starts an edit on a row known by its number, without reading the row, which spares a query when
// fields are only to be written. If this is not the row already shown, asking for a field that has
// not been set fails until the row is read.
void QlDaoRecordset::EditRowId(long long rowId)
{
    RequireUpdatable();
    Leave();
    if (!m_keyed)
        Fail(QlDaoException::NotSupported, "a snapshot has no row numbers");
    Refresh();
    const long long p = m_keyset->Find(rowId);
    if (p < 0 || m_keyset->IsGone(p))
        Fail(QlDaoException::RecordDeleted, "the row was deleted");
    if (p != m_pos || !HasCurrent()) {
        // Another row than the one shown: none is shown until a move.
        StopWalk();
        m_pos = p;
        m_gap = false;
        m_currentAhead = -1;
        m_rows->Clear();
        m_rowsStamp = 0;
    }
    m_editMode = EditInProgress;
}

bool QlDaoRecordset::IsFieldSet(int index) const
{
    return m_editMode != EditNone && index >= 0 && size_t(index) < m_dirty.size() && m_dirty[size_t(index)];
}

void QlDaoRecordset::CancelUpdate()
{
    RequireOpen();
    Leave();
}

// Puts a new row's number into the keyset. In a dynaset it goes to the end, whatever the query's
// order. In a table it goes where the current order wants it, or the keyset is marked to be read
// again.
void QlDaoRecordset::Place(long long rowId)
{
    const long long size = Size();
    const auto append = [&] {
        m_keyset->Append(rowId, Depth());
        // A recordset after the last of 5 rows stands at 5. With a sixth row it must stand at 6,
        // or it would suddenly be on the new one.
        if (m_pos >= size)
            m_pos = size + 1;  // still after the last row
    };
    if (!m_table || size == 0) {
        append();
        return;
    }
    if (m_stale)
        return;
    if (m_index < 0 || m_rowidIndex[size_t(m_index)]) {
        // In the order of the numbers.
        const long long last = m_keyset->Get(size - 1);
        if (rowId > last) {
            append();
            return;
        }
        // Finds the first position whose number is not smaller: among 2, 5, 9 the number 7 goes to
        // position 2.
        long long lo = 0, hi = size;
        while (lo < hi) {
            const long long mid = lo + (hi - lo) / 2;
            if (m_keyset->Get(mid) < rowId)
                lo = mid + 1;
            else
                hi = mid;
        }
        m_keyset->Insert(lo, rowId);
        // The rows from there on have moved up by one, so the position moves along and stays on
        // its row.
        if (m_pos >= lo)
            ++m_pos;
        return;
    }
    // After the last row in the index's order, or read again at the next move.
    QlDaoStatement order;
    // SQLite itself compares the last row with the new one, by the index's own order and
    // collation. If the old last row comes first, the new one belongs at the end.
    order.PrepareNative(m_database->GetConnection(),
                        "SELECT " + m_rowidName + " FROM " + m_fromSql + " WHERE " + m_rowidName +
                            " IN (?1, ?2) ORDER BY " + OrderBy() + " LIMIT 1",
                        m_database->GetCharset());
    const long long last = m_keyset->Get(size - 1);
    order.Bind(0, QlDaoVariant(last));
    order.Bind(1, QlDaoVariant(rowId));
    if (order.Step() && order.GetInteger(0) == last)
        append();
    else
        m_stale = true;
}

bool QlDaoRecordset::SameShape(const std::string& shape) const
{
    // A shape is one byte for each column, 1 where it is set, and a closing "#". With the first
    // and third of three columns set it is 1, 0, 1 and "#". An empty shape is too short to match.
    return shape.size() == m_dirty.size() + 1 && std::equal(m_dirty.begin(), m_dirty.end(), shape.begin());
}

void QlDaoRecordset::WrittenFields(std::vector<int>& written) const
{
    // The fields written, each once (the last column set wins).
    written.clear();
    // Going down from the last column keeps the later of two columns that show one field, as the
    // statement may name each field only once. The list is turned back into column order
    // afterwards.
    for (size_t c = m_columns.size(); c-- > 0;) {
        if (!m_dirty[c])
            continue;
        bool twice = false;
        for (int w : written)
            twice = twice || QlDaoText::SameName(m_columns[size_t(w)].field, m_columns[c].field);
        if (!twice)
            written.push_back(int(c));
    }
    std::reverse(written.begin(), written.end());
}

// Writes the fields set and returns the number of the row. The statement is remembered by its
// shape, so a loop that sets the same fields in each row prepares it once. If SQLite refuses the
// values the edit stays open, and the caller can correct a field and try again.
long long QlDaoRecordset::Update()
{
    RequireOpen();
    if (m_editMode == EditNone)
        Fail(QlDaoException::UpdateWithoutEdit, "Update without Edit or AddNew");
    // For a table this may rebuild the keyset. The row being edited is then found again by its
    // number, or is missed by the test further down.
    Refresh();
    QlDaoConnection& connection = m_database->GetConnection();
    // The fields set decide the statement, made once for each set of them;
    // "#" is never the empty shape of a statement not made.
    if (m_editMode == EditAdd) {
        std::vector<int>& written = m_insertWritten;
        if (!SameShape(m_insertShape)) {
            WrittenFields(written);
            std::string names, marks;
            for (size_t k = 0; k < written.size(); ++k) {
                names += (k ? ", " : "") + Quote(m_columns[size_t(written[k])].field);
                marks += (k ? ", ?" : "?") + std::to_string(k + 1);
            }
            const std::string table = Quote(m_tableName);
            // Emptied until the statement is ready, so that a failed preparation is not taken for
            // a match next time.
            m_insertShape.clear();
            // With no field set the row consists of defaults alone, which needs a form without a
            // column list.
            m_insert->PrepareNative(connection,
                                    written.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                                                    : "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")",
                                    m_database->GetCharset());
            m_insertShape = std::string(m_dirty.begin(), m_dirty.end()) + '#';
        }
        // The buffer stays as it is until the statement is reset.
        m_insert->BindEach(m_buffer, written);
        m_insert->Step();  // a refused row throws and keeps the buffer
        m_insert->Reset();
        // Reported to the connection by hand, so that the table's stamp shows the write to other
        // recordsets as well.
        connection.TableChangedLower(m_tableKey, m_tableSlot);
        const long long rowId = connection.GetLastInsertRowid();
        Place(rowId);
        // Recorded after the row is placed, so that this write alone does not make a table read
        // its keyset again.
        RecordStamp();
        // The position does not move to the new row; its number is kept here for a caller that
        // wants to go there.
        m_lastModified = rowId;
        Leave();
        return rowId;
    }

    if (!HasCurrent()) {
        Leave();
        Fail(QlDaoException::RecordDeleted, "the row was deleted");
    }
    // A row changed under the walk's statement makes SQLite seek its place
    // again at the next step: a walk that edits reads ahead instead.
    if (m_walkState != WalkNone) {
        StopWalk();
        m_walkOff = true;
    }
    const long long rowId = m_keyset->Get(m_pos);
    std::vector<int>& written = m_updateWritten;
    if (!SameShape(m_updateShape)) {
        WrittenFields(written);
        // Every column of a field written shows its value, a field shown
        // twice included.
        m_updateShows.clear();
        for (size_t k = 0; k < written.size(); ++k) {
            const Column& source = m_columns[size_t(written[k])];
            // Pairs a column with the place of its value in written. If columns 0 and 2 show one
            // field and 2 was set, the pairs are (0, 0) and (2, 0).
            for (size_t c = 0; c < m_columns.size(); ++c)
                if (size_t(written[k]) == c || QlDaoText::SameName(m_columns[c].field, source.field))
                    m_updateShows.emplace_back(int(c), int(k));
        }
    }
    // An edit that set no field sends nothing to SQLite and still ends as a success.
    if (!written.empty()) {
        if (!SameShape(m_updateShape)) {
            std::string sets;
            for (size_t k = 0; k < written.size(); ++k)
                sets += (k ? ", " : "") + Quote(m_columns[size_t(written[k])].field) + " = ?" + std::to_string(k + 1);
            m_updateShape.clear();
            m_update->PrepareNative(connection,
                                    "UPDATE " + Quote(m_tableName) + " SET " + sets + " WHERE " + m_rowidName + " = ?" +
                                        std::to_string(written.size() + 1),
                                    m_database->GetCharset());
            m_updateShape = std::string(m_dirty.begin(), m_dirty.end()) + '#';
        }
        // The rows read ahead stay good but this one when nothing else
        // changed since they were read and they hold fields alone.
        // Nothing but this statement may have changed them: the stamp of all
        // tables stays and the rows' stamp moves by this write alone.
        const unsigned long long before = RowsStamp();
        const unsigned long long allBefore = connection.GetAllTablesStamp();
        // Decided before the write. Afterwards the stamp differs in any case, and it could no
        // longer be told whether the rows had been good until then.
        const bool keepAhead = m_aheadValid && m_aheadStamp == before && m_plainColumns;
        m_update->BindEach(m_buffer, written);
        m_update->Bind(int(written.size()), QlDaoVariant(rowId));
        m_update->Step();
        m_update->Reset();
        connection.TableChangedLower(m_tableKey, m_tableSlot);
        // No row changed means that the number no longer exists: the row was deleted by someone
        // else since the keyset was read.
        if (connection.GetChanges() == 0) {
            MarkGone(m_pos);
            Leave();
            RecordStamp();
            Fail(QlDaoException::RecordDeleted, "the row was deleted");
        }
        // A table shows the row in its index's order at the next move.
        if (m_table && m_index >= 0) {
            const QlDaoIndexInfo& index = m_indexes[size_t(m_index)];
            for (int c : written)
                for (int k = 0; k < index.fields.GetSize(); ++k)
                    if (QlDaoText::SameName(m_columns[size_t(c)].field, QlDaoText::ToUtf8(index.fields[k].name)))
                        m_stale = true;
        }
        const unsigned long long after = RowsStamp();
        const bool onlyThis = connection.GetAllTablesStamp() == allBefore;
        // Load, used below for computed columns, resets both. They are put back so that reading
        // ahead continues at its size.
        const long long lastLoad = m_lastLoad;
        const int readAhead = m_readAhead;
        // The row as stored now: the fields written show the values bound,
        // as SQLite keeps them in the fields' types; a recordset with
        // computed columns reads it again. Neither breaks a walk.
        const bool read = RowRead();  // else it is read at the next move
        if (read && m_plainColumns)
            ShowWritten(written);
        else if (read)
            Load(m_pos);
        m_rowsStamp = read ? after : 0;
        m_lastLoad = lastLoad;
        m_readAhead = readAhead;
        // A table that shows the row elsewhere at the next move keeps them
        // too: they are found by row number, not by place.
        if (keepAhead && onlyThis && after > before)
            ForgetAhead(rowId, after);
        RecordStamp();
    }
    m_lastModified = rowId;
    Leave();
    return rowId;
}

// Builds the current row from its old values and those just written, which spares reading it back.
void QlDaoRecordset::ShowWritten(const std::vector<int>& written)
{
    const size_t n = m_columns.size();
    m_showValues.resize(n);
    // These values may point into m_rows or m_ahead. So the new row is built in m_shown and
    // exchanged afterwards; emptying m_rows first would destroy the source.
    for (size_t c = 0; c < n; ++c)
        m_showValues[c] = Current(int(c));
    // Resized before the loop, because the raw values point into these strings and a later resize
    // could move them.
    if (m_showTexts.size() < written.size())
        m_showTexts.resize(written.size());
    m_showWritten.resize(written.size());
    for (size_t k = 0; k < written.size(); ++k)
        m_showWritten[k] = StoredForm(m_buffer[size_t(written[k])], m_showTexts[k]);
    for (const std::pair<int, int>& show : m_updateShows)
        m_showValues[size_t(show.first)] = m_showWritten[size_t(show.second)];
    m_shown->Reset(int(n));
    m_shown->Append(m_showValues.data());
    m_rows.swap(m_shown);
    // The row now lies in m_rows, so the other two places Current looks in are switched off.
    m_currentAhead = -1;
    m_onWalk = false;
}

// Keeps the rows read ahead after the recordset's own write. The row changed is marked to be read
// again, and the stamp moves on to the one after the write, so the others still count as good. The
// caller must have made sure that nothing else changed in between.
void QlDaoRecordset::ForgetAhead(long long rowId, unsigned long long stamp)
{
    // Most often the row of the walk's place.
    auto it = m_aheadCursor < m_aheadRows.size() && m_aheadRows[m_aheadCursor].first == rowId
                  ? m_aheadRows.begin() + long(m_aheadCursor)
                  : std::lower_bound(m_aheadRows.begin(), m_aheadRows.end(), std::make_pair(rowId, LLONG_MIN));
    if (it != m_aheadRows.end() && it->first == rowId)
        it->second = kReadAgain;
    m_aheadStamp = stamp;
    m_aheadValid = true;
}

void QlDaoRecordset::Delete()
{
    RequireUpdatable();
    Leave();
    if (!HasCurrent())
        Fail(QlDaoException::NoCurrentRecord, "no current record");
    // The test before the refresh catches a recordset without a current row, the one after it a
    // row that has vanished meanwhile; the two are reported with different codes.
    Refresh();
    if (!HasCurrent())
        Fail(QlDaoException::RecordDeleted, "the row was deleted");
    if (m_walkState != WalkNone) {
        // As in Update, a walk is given up for good once the recordset changes rows; until Close
        // it reads ahead in batches instead.
        StopWalk();
        m_walkOff = true;
    }
    if (!m_delete->IsPrepared())
        m_delete->PrepareNative(m_database->GetConnection(),
                                "DELETE FROM " + Quote(m_tableName) + " WHERE " + m_rowidName + " = ?1",
                                m_database->GetCharset());
    m_delete->Reset();
    m_delete->Bind(0, QlDaoVariant(m_keyset->Get(m_pos)));
    m_delete->Step();
    m_delete->Reset();
    m_database->GetConnection().TableChangedLower(m_tableKey, m_tableSlot);
    const bool gone = m_database->GetConnection().GetChanges() == 0;
    // Marked in both cases, whether this statement removed the row or it was already gone. The
    // position stays on the hole, so IsDeleted is true until a move.
    MarkGone(m_pos);
    RecordStamp();
    // Thrown last, when the keyset and the stamp are already in order.
    if (gone)
        Fail(QlDaoException::RecordDeleted, "the row was deleted");
}

}  // namespace Qel
