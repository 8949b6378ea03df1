/*
 * Runs one SQLite statement at a time: prepares it, binds values to places counted from 0, steps
 * through the rows and turns stored columns into typed variants. Preparing comes first, because it
 * lets go of the previous statement and sets up the column types and the record of bound numbers
 * that later calls use. After that the order is bind, step, read the row, then reset before
 * binding for another run. Failures of preparing, binding and stepping go to the connection's Fail
 * with SQLite's code, while wrong use throws a QlDaoException here.
 */
#include "QlDaoStatement.h"

#include "QlDaoConnection.h"
#include "QlDaoDatabase.h"
#include "QlDaoException.h"
#include "QlDaoFieldInfo.h"
#include "QlDaoSqlTranslator.h"
#include "QlDaoText.h"

#include <climits>
#include <cstring>
#include <cmath>
#include <sqlite3.h>

namespace Qel {

QlDaoStatement::~QlDaoStatement()
{
    Finalize();
}

// Translation and the check for a definition both come before PrepareNative, so a text refused
// there leaves the previous statement as it was.
void QlDaoStatement::Prepare(QlDaoDatabase& database, const QlString& sql)
{
    const QlDaoSqlStatement translated = QlDaoSqlTranslator::Translate(QlDaoText::ToUtf8(sql));
    if (translated.IsDefinition())
        throw QlDaoException(QlDaoException::InvalidOperation, "a data definition runs through Execute");
    PrepareNative(database.GetConnection(), translated.sql, database.GetCharset());
}

// Takes SQLite's own SQL. The connection, charset and column types are set only after SQLite has
// accepted the text, so a failure leaves this object without a statement.
void QlDaoStatement::PrepareNative(QlDaoConnection& connection, const std::string& sql, int charset)
{
    Finalize();
    if (!connection.IsOpen())
        throw QlDaoException(QlDaoException::InvalidOperation, "the database is not open");
    const char* tail = nullptr;
    connection.NoteStatement();  // the schema may be read
    const int rc = sqlite3_prepare_v2(connection.GetHandle(), sql.c_str(), int(sql.size()), &m_stmt, &tail);
    if (rc != SQLITE_OK) {
        m_stmt = nullptr;
        connection.Fail(rc);
    }
    // SQLite reports success but gives no statement for a text that is blank or only a comment, so
    // the result code alone is not enough.
    if (!m_stmt)
        throw QlDaoException(QlDaoException::SyntaxError, "an empty statement");
    m_connection = &connection;
    m_charset = charset;
    // -1 marks a type not looked up yet; GetFieldType fills it in on first use. The size of the
    // array is also the column limit that GetRaw and GetRaws check against.
    m_types.assign(size_t(sqlite3_column_count(m_stmt)), -1);
    m_writes = sqlite3_stmt_readonly(m_stmt) == 0;
    m_bound.clear();
}

// Reuses a statement the connection holds for exactly this SQL, or prepares a new one. Either way
// Finalize hands it to the connection instead of destroying it.
void QlDaoStatement::PrepareKept(QlDaoConnection& connection, const std::string& sql, int charset)
{
    Finalize();
    if (!connection.IsOpen())
        throw QlDaoException(QlDaoException::InvalidOperation, "the database is not open");
    sqlite3_stmt* kept = connection.TakeKept(sql);
    if (!kept) {
        PrepareNative(connection, sql, charset);
    } else {
        connection.NoteStatement();
        m_stmt = kept;
        m_connection = &connection;
        m_charset = charset;
        m_types.assign(size_t(sqlite3_column_count(m_stmt)), -1);
        m_writes = sqlite3_stmt_readonly(m_stmt) == 0;
        // A kept statement may still hold the bindings of its last user, so nothing is recorded as
        // bound and BindEach binds every place the first time.
        m_bound.clear();
    }
    // Marked only now because PrepareNative calls Finalize, which clears the mark. A failed
    // preparation also never reaches this point.
    m_keptSql = sql;
    m_bKept = true;
}

// May be called repeatedly; without a statement it only clears the state. A kept statement is
// given back through m_connection, so that connection must still exist when this object is
// finalized or destroyed.
void QlDaoStatement::Finalize()
{
    if (m_stmt && m_bKept && m_connection)
        m_connection->GiveBack(m_keptSql, m_stmt);
    else if (m_stmt)
        sqlite3_finalize(m_stmt);
    m_bKept = false;
    m_stmt = nullptr;
    m_connection = nullptr;
    m_types.clear();
    m_writes = false;
    m_bound.clear();
}

// SQLite reports the highest parameter number, not how many are written: a text whose only
// parameter is ?3 gives 3.
int QlDaoStatement::GetParameterCount() const
{
    return m_stmt ? sqlite3_bind_parameter_count(m_stmt) : 0;
}

namespace {

// One value into parameter i (from 1); SQLite's result code.
int BindValue(sqlite3_stmt* stmt, int i, const QlDaoVariant& value, sqlite3_destructor_type keep)
{
    switch (value.GetType()) {
    case QlDaoVariant::VtEmpty:
    case QlDaoVariant::VtNull: return sqlite3_bind_null(stmt, i);
    // True is stored as -1, not 1, so SQL that compares with 1 will not find it. ToVariant reads
    // any nonzero number as true.
    case QlDaoVariant::VtBool: return sqlite3_bind_int64(stmt, i, value.GetBool() ? -1 : 0);
    case QlDaoVariant::VtUI1:
    case QlDaoVariant::VtI2:
    case QlDaoVariant::VtI4:
    case QlDaoVariant::VtI8: return sqlite3_bind_int64(stmt, i, value.GetInteger());
    case QlDaoVariant::VtR4:
    case QlDaoVariant::VtR8:
    case QlDaoVariant::VtDate:
    case QlDaoVariant::VtDecimal: return sqlite3_bind_double(stmt, i, value.GetReal());
    // Currency is held as whole ten-thousandths: 125000 is bound as 12.5, and ToVariant multiplies
    // by 10000 to get 125000 back.
    case QlDaoVariant::VtCy: return sqlite3_bind_double(stmt, i, double(value.GetInteger()) / 10000.0);
    case QlDaoVariant::VtBStr: {
        const QlString& given = value.GetText();
        // Plain text is bound straight from the variant's own characters. With SQLITE_STATIC the
        // variant must therefore stay alive and unchanged while the binding is in use.
        if (QlDaoText::IsPlain(given))
            return sqlite3_bind_text64(stmt, i, given.Cstr(), sqlite3_uint64(given.GetLength()), keep, SQLITE_UTF8);
        const std::string text = QlDaoText::ToUtf8(given);
        // The converted text is a local that ends with this call, so SQLite must copy it whatever
        // the caller asked for in keep.
        return sqlite3_bind_text64(stmt, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case QlDaoVariant::VtBinary: {
        const std::vector<unsigned char>& bytes = value.GetBytes();
        // A null data pointer would bind NULL, and an empty vector may have one; the zero-length
        // blob keeps empty bytes distinct from NULL.
        return bytes.empty() ? sqlite3_bind_zeroblob(stmt, i, 0)
                             : sqlite3_bind_blob64(stmt, i, bytes.data(), bytes.size(), keep);
    }
    }
    return SQLITE_OK;
}

}  // namespace

// The number BindValue binds for the value, as compared (kind 0: a text,
// bytes or a number bound through a conversion, always bound again).
QlDaoStatement::BoundNumber QlDaoStatement::NumberOf(const QlDaoVariant& value)
{
    BoundNumber number;
    switch (value.GetType()) {
    case QlDaoVariant::VtEmpty:
    case QlDaoVariant::VtNull: number.kind = 1; break;
    case QlDaoVariant::VtUI1:
    case QlDaoVariant::VtI2:
    case QlDaoVariant::VtI4:
    case QlDaoVariant::VtI8:
        number.kind = 2;
        number.bits = static_cast<unsigned long long>(value.GetInteger());
        break;
    case QlDaoVariant::VtR4:
    case QlDaoVariant::VtR8:
    case QlDaoVariant::VtDate:
    case QlDaoVariant::VtDecimal: {
        const double real = value.GetReal();
        number.kind = 3;
        // Takes the bit pattern, so 0.0 and -0.0 count as different. The kind is needed beside it:
        // integer 0 and real 0.0 both have all bits clear.
        std::memcpy(&number.bits, &real, sizeof real);
        break;
    }
    default: break;
    }
    return number;
}

// Without copy, plain text and bytes stay in the caller's variant, which must then outlive the
// binding.
void QlDaoStatement::Bind(int index, const QlDaoVariant& value, bool copy)
{
    if (!m_stmt)
        throw QlDaoException(QlDaoException::InvalidOperation, "no statement");
    if (index < 0 || index >= GetParameterCount())
        throw QlDaoException(QlDaoException::TooFewParameters, "no parameter of that number");
    // This binding bypasses BindEach's record, so the record must not keep an older number for the
    // place; BindEach could otherwise skip a bind that is needed.
    ForgetBound(index);
    const int rc = BindValue(m_stmt, index + 1, value, copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
    if (rc != SQLITE_OK)
        m_connection->Fail(rc);
}

// Place k takes values[which[k]]: with which = {2, 0}, the first parameter gets values[2] and the
// second values[0]. The entries of which must be valid indexes into values. Text and bytes are not
// copied, so values must stay alive and unchanged while the statement uses them.
void QlDaoStatement::BindEach(const std::vector<QlDaoVariant>& values, const std::vector<int>& which)
{
    if (!m_stmt)
        throw QlDaoException(QlDaoException::InvalidOperation, "no statement");
    if (int(which.size()) > GetParameterCount())
        throw QlDaoException(QlDaoException::TooFewParameters, "no parameter of that number");
    // The record only grows here. After a shorter list the later places keep their entries, which
    // still match what SQLite holds for them.
    if (m_bound.size() < which.size())
        m_bound.resize(which.size());
    for (size_t k = 0; k < which.size(); ++k) {
        const QlDaoVariant& value = values[size_t(which[k])];
        const BoundNumber number = NumberOf(value);
        // SQLite keeps bindings across a reset, so a number equal to the last one bound here needs
        // no new call.
        if (number.kind != 0 && number == m_bound[k])
            continue;
        // Cleared before the attempt, so that a failed bind leaves the place unrecorded and the
        // next call tries it again.
        m_bound[k] = BoundNumber();
        const int rc = BindValue(m_stmt, int(k) + 1, value, SQLITE_STATIC);
        if (rc != SQLITE_OK)
            m_connection->Fail(rc);
        m_bound[k] = number;
    }
}

void QlDaoStatement::BindAll(const QlArray<QlDaoVariant>& values)
{
    // The count is checked before anything is bound, so a mismatch leaves the earlier bindings
    // untouched.
    if (values.GetSize() != GetParameterCount()) {
        QlString text;
        text.Format("%d parameters expected, %d given", GetParameterCount(), values.GetSize());
        throw QlDaoException(QlDaoException::TooFewParameters, text);
    }
    for (int i = 0; i < values.GetSize(); ++i)
        Bind(i, values[i]);
}

void QlDaoStatement::BindUtf8(int index, const std::string& text)
{
    ForgetBound(index);
    const int rc = sqlite3_bind_text64(m_stmt, index + 1, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        m_connection->Fail(rc);
}

// Starts or continues a run with the connection told first. For a writing statement,
// ReleaseOthersReads must come before SQLite is stepped.
bool QlDaoStatement::Step()
{
    if (!m_stmt)
        throw QlDaoException(QlDaoException::InvalidOperation, "no statement");
    m_connection->NoteStatement();
    if (m_writes)
        m_connection->ReleaseOthersReads();
    return StepOn();
}

// The bare step: true for a row, false at the end. It neither checks for a statement nor notifies
// the connection, so the caller must have a prepared one.
bool QlDaoStatement::StepOn()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The reset ends the failed run before the error is raised; rc was saved beforehand. Fail does
    // not return, which is why no result follows.
    sqlite3_reset(m_stmt);
    m_connection->Fail(rc);
}

// Rewinds the statement but leaves its parameters bound, which BindEach's skipping depends on.
void QlDaoStatement::Reset()
{
    if (m_stmt)
        sqlite3_reset(m_stmt);
}

int QlDaoStatement::GetColumnCount() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

QlString QlDaoStatement::GetColumnName(int column) const
{
    return QlDaoText::FromUtf8(GetColumnNameUtf8(column), m_charset);
}

// Looks up the declared field type by the column's origin table and field, once per preparation.
// Gives 0 without a statement or for a column out of range.
int QlDaoStatement::GetFieldType(int column) const
{
    if (!m_stmt || column < 0 || size_t(column) >= m_types.size())
        return 0;
    int& type = m_types[size_t(column)];
    if (type < 0)
        type = m_connection->GetFieldType(sqlite3_column_table_name(m_stmt, column),
                                          sqlite3_column_origin_name(m_stmt, column));
    return type;
}

// Ask this before GetUtf8 reads the same column, since SQLite leaves the reported type undefined
// after a conversion. No statement counts as null.
bool QlDaoStatement::IsNull(int column) const
{
    return !m_stmt || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

// NULL also reads as 0, so IsNull is needed to tell the two apart.
long long QlDaoStatement::GetInteger(int column) const
{
    return m_stmt ? sqlite3_column_int64(m_stmt, column) : 0;
}

double QlDaoStatement::GetReal(int column) const
{
    return m_stmt ? sqlite3_column_double(m_stmt, column) : 0.0;
}

std::string QlDaoStatement::GetUtf8(int column) const
{
    if (!m_stmt)
        return std::string();
    // The text is fetched before its length because this call may convert the value, and the byte
    // count must be that of the converted text.
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(m_stmt, column)))
                : std::string();
}

bool QlDaoStatement::IsReadOnly() const
{
    return !m_stmt || sqlite3_stmt_readonly(m_stmt) != 0;
}

std::string QlDaoStatement::GetColumnNameUtf8(int column) const
{
    const char* name = m_stmt ? sqlite3_column_name(m_stmt, column) : nullptr;
    return name ? name : "";
}

// The table's name in the schema, not its alias in the query; empty for a column that is an
// expression.
std::string QlDaoStatement::GetOriginTable(int column) const
{
    const char* name = m_stmt ? sqlite3_column_table_name(m_stmt, column) : nullptr;
    return name ? name : "";
}

std::string QlDaoStatement::GetOriginField(int column) const
{
    const char* name = m_stmt ? sqlite3_column_origin_name(m_stmt, column) : nullptr;
    return name ? name : "";
}

namespace {

// A value of a row as it is stored; its own calls take no lock.
void RawOf(sqlite3_value* value, QlDaoRawValue& v)
{
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        v.storage = QlDaoFieldInfo::StoreInteger;
        v.integer = sqlite3_value_int64(value);
        v.real = double(v.integer);
        break;
    case SQLITE_FLOAT:
        v.storage = QlDaoFieldInfo::StoreReal;
        v.real = sqlite3_value_double(value);
        v.integer = QlDaoRawInteger(v.real);
        break;
    case SQLITE_TEXT:
        v.storage = QlDaoFieldInfo::StoreText;
        v.bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
        v.length = sqlite3_value_bytes(value);
        break;
    case SQLITE_BLOB:
        v.storage = QlDaoFieldInfo::StoreBlob;
        v.bytes = static_cast<const char*>(sqlite3_value_blob(value));
        v.length = sqlite3_value_bytes(value);
        break;
    default: v.storage = QlDaoFieldInfo::StoreNone; break;
    }
}

}  // namespace

QlDaoRawValue QlDaoStatement::GetRaw(int column) const
{
    QlDaoRawValue v;
    // The statement's columns are counted once, when it is prepared.
    if (!m_stmt || column < 0 || size_t(column) >= m_types.size())
        throw QlDaoException(QlDaoException::ItemNotFound, "no column of that number");
    RawOf(sqlite3_column_value(m_stmt, column), v);
    return v;
}

void QlDaoStatement::GetRaws(int first, int count, QlDaoRawValue* values) const
{
    // The negative checks come first because a negative int would turn into a huge size_t. With 3
    // columns, first 1 and count 2 pass, while count 3 throws.
    if (!m_stmt || first < 0 || count < 0 || size_t(first) + size_t(count) > m_types.size())
        throw QlDaoException(QlDaoException::ItemNotFound, "no column of that number");
    for (int c = 0; c < count; ++c) {
        // Cleared first because RawOf sets only the members its storage class needs; a reused
        // entry would otherwise keep the previous row's bytes or numbers.
        values[c] = QlDaoRawValue();
        RawOf(sqlite3_column_value(m_stmt, first + c), values[c]);
    }
}

// Copies text and bytes, so a value read from another statement's row can be bound here before
// that statement moves on.
void QlDaoStatement::BindRaw(int index, const QlDaoRawValue& value)
{
    if (!m_stmt)
        throw QlDaoException(QlDaoException::InvalidOperation, "no statement");
    const int i = index + 1;
    ForgetBound(index);
    int rc = SQLITE_OK;
    switch (value.storage) {
    case QlDaoFieldInfo::StoreInteger: rc = sqlite3_bind_int64(m_stmt, i, value.integer); break;
    case QlDaoFieldInfo::StoreReal: rc = sqlite3_bind_double(m_stmt, i, value.real); break;
    case QlDaoFieldInfo::StoreText:
        // A null pointer would bind NULL, so empty text without a buffer is given as "" and stays
        // text.
        rc = sqlite3_bind_text64(m_stmt, i, value.bytes ? value.bytes : "", sqlite3_uint64(value.length),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    case QlDaoFieldInfo::StoreBlob:
        rc = value.length > 0 ? sqlite3_bind_blob64(m_stmt, i, value.bytes, sqlite3_uint64(value.length),
                                                    SQLITE_TRANSIENT)
                              : sqlite3_bind_zeroblob(m_stmt, i, 0);
        break;
    default: rc = sqlite3_bind_null(m_stmt, i); break;
    }
    if (rc != SQLITE_OK)
        m_connection->Fail(rc);
}

QlDaoVariant QlDaoStatement::GetValue(int column) const
{
    return ToVariant(GetRaw(column), GetFieldType(column), m_charset);
}

// The field's type decides only when both the field and the stored value are numeric. Otherwise
// the storage class decides, so text found in a Long field comes back as text.
QlDaoVariant QlDaoStatement::ToVariant(const QlDaoRawValue& value, int field, int charset)
{
    const int storage = value.storage;
    if (storage == QlDaoFieldInfo::StoreNone)
        return QlDaoVariant::Null();
    const QlDaoFieldInfo::Storage expected = QlDaoFieldInfo::GetStorage(field);
    const bool numeric = storage == QlDaoFieldInfo::StoreInteger || storage == QlDaoFieldInfo::StoreReal;
    if ((expected == QlDaoFieldInfo::StoreInteger || expected == QlDaoFieldInfo::StoreReal) && numeric) {
        const long long i = value.integer;
        const double d = value.real;
        switch (field) {
        case QlDaoFieldInfo::Boolean: return QlDaoVariant(i != 0);
        case QlDaoFieldInfo::Byte: return QlDaoVariant(static_cast<unsigned char>(i));
        case QlDaoFieldInfo::Integer: return QlDaoVariant(static_cast<short>(i));
        case QlDaoFieldInfo::Long: return QlDaoVariant(static_cast<int>(i));
        case QlDaoFieldInfo::BigInt: return QlDaoVariant(i);
        // Rounds instead of truncating, because the product may land just below the whole number
        // that was stored.
        case QlDaoFieldInfo::Currency: return QlDaoVariant::Currency(std::llround(d * 10000.0));
        case QlDaoFieldInfo::Single:
        case QlDaoFieldInfo::Float: return QlDaoVariant(static_cast<float>(d));
        case QlDaoFieldInfo::Date:
        case QlDaoFieldInfo::Time:
        case QlDaoFieldInfo::TimeStamp: return QlDaoVariant::Date(d);
        case QlDaoFieldInfo::Numeric:
        case QlDaoFieldInfo::Decimal: return QlDaoVariant::Decimal(d);
        default: return QlDaoVariant(d);
        }
    }
    switch (storage) {
    case QlDaoFieldInfo::StoreInteger:
        // Integers outside the int range become doubles: 3000000000 comes back as 3000000000.0,
        // and beyond 2^53 the last digits may be rounded.
        if (value.integer >= INT_MIN && value.integer <= INT_MAX)
            return QlDaoVariant(static_cast<int>(value.integer));
        return QlDaoVariant(double(value.integer));
    case QlDaoFieldInfo::StoreReal: return QlDaoVariant(value.real);
    case QlDaoFieldInfo::StoreText:
        if (QlDaoText::IsPlainUtf8(value.bytes, value.length, charset))
            return QlDaoVariant::PlainText(value.bytes, value.length, charset);
        return QlDaoVariant(QlDaoText::FromUtf8(value.bytes, value.length, charset));
    // Only blobs arrive here, since StoreNone has already returned Null above.
    default:
        return QlDaoVariant::Binary(reinterpret_cast<const unsigned char*>(value.bytes), value.length);
    }
}

}  // namespace Qel
