// The fields of the SQL Server vector dataset: the table's columns, the
// VnFieldInfo rows beside them and the field signs.
#include "Base/QlLogFile.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCVectorSql.h"
#include "SqlPlusEngine/QlSqlDatasetVector.h"

#include <cctype>
#include <string>

namespace Qel {

using namespace ODBCVectorSql;

namespace {

// Turns a sign number into the text kept in VnFieldSign. Numbers outside 1 to 5 give an empty
// string, which both users test before touching the database: GetFieldNameBySign then returns an
// empty name, and SetFieldSign logs and fails.
const char* SqlFieldSignText(int sign)
{
    switch (sign) {
    case 1: return "VnNodeID";
    case 2: return "VnFNode";
    case 3: return "VnTNode";
    case 4: return "VnEdgeID";
    case 5: return "VnRouteID";
    default: return "";
    }
}

// Column 1 of the first row as text: 1 a row with a value, 0 none (or
// NULL), -1 a failure (logged with logId).
int SqlFieldQueryText(QlODBCConnection* c, const std::string& sql, Params& params, std::string& out, int logId)
{
    // Cleared before anything can fail, so a result of 0 or -1 leaves no text from an earlier call
    // in the caller's string.
    out.clear();
    QlODBCCursor cursor(c);
    if (!c || !cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, logId);
        return -1;
    }
    int result = 0;
    try {
        cursor.Prepare(sql.c_str());
        BindAll(cursor, params);
        cursor.Execute();
        if (cursor.Fetch() != SQL_NO_DATA) {
            // Room for 128 characters and the terminator.
            char buffer[129] = {0};
            SQLLEN indicator = 0;
            SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
            if (!QlSqlOk(SQLGetData(h, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator)))
                cursor.CheckError(__FILE__, "SqlFieldQueryText", __LINE__);
            if (indicator != SQL_NULL_DATA) {
                out = buffer;
                result = 1;
            }
        }
    } catch (QlODBCException* e) {
        // The exception arrives as a pointer that this handler owns: it is logged first, then
        // deleted. Control then falls through to the Close below, so success and failure share one
        // way out.
        LogState(logId, e);
        delete e;
        result = -1;
    }
    cursor.Close();
    return result;
}

// Types for which CreateField adds no trailing blank to the statement when the field has no
// default.
bool SqlFieldIsText(int type) { return type == 10 || type == 12 || type == 127; }

}  // namespace

// Strips the parentheses around a stored default and reduces it to TRUE or FALSE. For "((1))" the
// first cut leaves "1))" and the second leaves "1", so the result is TRUE; "((0))" gives FALSE.
// Empty text, bare parentheses and any value other than 1 or true (in any case) also give FALSE.
std::string QlSqlDatasetVector::BooleanDefault(const std::string& stored)
{
    std::string text = stored;
    const size_t b = text.find_first_not_of('(');
    text = b == std::string::npos ? std::string() : text.substr(b);
    const size_t e = text.find_last_not_of(')');
    text = e == std::string::npos ? std::string() : text.substr(0, e + 1);
    return text == "1" || QlString(text.c_str()).CompareNoCase("true") == 0 ? "TRUE" : "FALSE";
}

// Rebuilds m_fieldInfos in two passes: the ODBC column listing creates the fields, then the
// VnFieldInfo rows lay captions and formats over them. The list is emptied first, so a failure
// leaves it empty or partly filled, and a failure in the second pass leaves fields without all
// their captions and formats.
unsigned char QlSqlDatasetVector::QueryFieldInfos()
{
    m_fieldInfos.RemoveAll();
    m_fieldInfos.FreeExtra();
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 29638);
        return false;
    }
    const QlODBCDialect& dialect = c->GetDialect();
    // A driver without SQLColumns counts as success with an empty list, so a true result does not
    // prove that fields were read.
    if (!c->IsFunctionSupported(SQL_API_SQLCOLUMNS))
        return true;
    {
        // The enclosing block ends this cursor's life before the second one is opened on the same
        // connection.
        QlODBCCursor cursor(c);
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
            QL_LOG(LogError, 29638);
            return false;
        }
        int columns = 0;
        try {
            if (!QlSqlOk(static_cast<short>(cursor.PrepareColumns(dialect.CatalogueName(m_strTableName.Cstr()).c_str())))) {
                cursor.Close();
                QL_LOG(LogError, 29638);
                return false;
            }
            SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
            char name[129] = {0}, typeName[129] = {0}, def[129] = {0};
            SQLINTEGER columnSize = 0, bufferLength = 0, digits = 0, nullable = 0;
            SQLLEN nameInd = 0, typeInd = 0, sizeInd = 0, lengthInd = 0, digitsInd = 0, nullInd = 0, defInd = 0;
            // The numbers are the fixed positions in the SQLColumns result: 4 name, 6 type name, 7
            // size, 8 byte length, 9 decimal digits, 11 nullability, 13 default. Each Fetch
            // refills the same buffers, and a NULL leaves a buffer with the previous row's value,
            // so the indicator must be checked before a value is trusted.
            SQLBindCol(h, 4, SQL_C_CHAR, name, sizeof name, &nameInd);
            SQLBindCol(h, 6, SQL_C_CHAR, typeName, sizeof typeName, &typeInd);
            SQLBindCol(h, 7, SQL_C_SLONG, &columnSize, 0, &sizeInd);
            SQLBindCol(h, 8, SQL_C_SLONG, &bufferLength, 0, &lengthInd);
            SQLBindCol(h, 9, SQL_C_SLONG, &digits, 0, &digitsInd);
            SQLBindCol(h, 11, SQL_C_SLONG, &nullable, 0, &nullInd);
            SQLBindCol(h, 13, SQL_C_CHAR, def, sizeof def, &defInd);
            while (cursor.Fetch() != SQL_NO_DATA) {
                // Counted before the type is examined, so a table whose columns are all skipped
                // below still counts as existing.
                ++columns;
                QlODBCDialect::ColumnField column;
                // A column whose type is NULL or has no match in the dialect is left out of the
                // list without an error. A NULL size or length is passed as 0, while NULL digits
                // are reported through the separate flag.
                if (typeInd == SQL_NULL_DATA ||
                    !dialect.FieldFromTypeName(typeName, sizeInd == SQL_NULL_DATA ? 0 : columnSize,
                                               lengthInd == SQL_NULL_DATA ? 0 : bufferLength, digits,
                                               digitsInd == SQL_NULL_DATA, column))
                    continue;
                QlFieldInfo field;
                field.m_strName = name;
                field.m_nType = static_cast<QlFieldInfo::FieldType>(column.type);
                field.m_nSize = column.size;
                field.m_nPrecision = column.precision;
                field.m_nScale = column.scale;
                // Anything but SQL_NULLABLE makes the field required, including the driver's
                // answer that nullability is unknown; a NULL indicator makes it optional.
                field.m_bRequired = nullInd != SQL_NULL_DATA && nullable != SQL_NULLABLE;
                field.m_bAllowZeroLength = column.type == 10;
                if (defInd != SQL_NULL_DATA) {
                    std::string text = def;
                    // Only type 1 has its default normalised; other types keep the text as the
                    // driver delivers it.
                    if (column.type == 1)
                        text = BooleanDefault(text);
                    field.m_strDefaultValue = text.c_str();
                }
                field.m_strSourceField = name;
                field.m_strSourceTable = m_strTableName;
                m_fieldInfos.Add(field);
            }
        } catch (QlODBCException* e) {
            LogState(29637, e);
            delete e;
            cursor.Close();
            return false;
        }
        cursor.Close();
        // Every table has columns: none listed means there is no table.
        if (columns == 0) {
            QL_LOG(LogError, 29638);
            return false;
        }
    }
    // A table no register names (ExpandOpen) has no catalogue rows.
    if (m_nID <= 0)
        return true;
    QlODBCCursor cursor(c);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 29637);
        return false;
    }
    try {
        cursor.Prepare("Select VnFieldName,VnFieldCaption,VnFieldFormat from VnFieldInfo where VnDatasetID = ?");
        Params key = {PInt(m_nID)};
        BindAll(cursor, key);
        cursor.Execute();
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        // Indexed in the order of the Select: 0 name, 1 caption, 2 format. Each holds 64
        // characters and the terminator.
        char texts[3][65];
        SQLLEN indicators[3];
        for (int i = 0; i < 3; ++i)
            SQLBindCol(h, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, texts[i], sizeof texts[i], &indicators[i]);
        while (cursor.Fetch() != SQL_NO_DATA) {
            // Without a name there is nothing to match, and texts[0] could still hold the name
            // from the row before.
            if (indicators[0] == SQL_NULL_DATA)
                continue;
            // Rows are matched to columns by name, ignoring case. A row whose column is not in the
            // list has no effect, and a NULL caption or format leaves the field's own value alone.
            for (int i = 0; i < m_fieldInfos.GetSize(); ++i) {
                QlFieldInfo& field = m_fieldInfos[i];
                if (field.m_strName.CompareNoCase(texts[0]) != 0)
                    continue;
                if (indicators[2] != SQL_NULL_DATA)
                    field.m_strFormat = texts[2];
                if (indicators[1] != SQL_NULL_DATA)
                    field.m_strCaption = texts[1];
            }
        }
    } catch (QlODBCException* e) {
        LogState(29637, e);
        delete e;
        cursor.Close();
        return false;
    }
    cursor.Close();
    return true;
}

// Adds the column with ALTER TABLE, stamps the dataset's VnRegister row, stores the field's
// details through SetFieldInfo and only then extends m_fieldInfos. The in-memory list therefore
// gains a field only after every earlier step has succeeded.
unsigned char QlSqlDatasetVector::CreateField(const QlFieldInfo& field)
{
    // The name goes into the statement text unquoted and cannot be bound as a parameter, so it has
    // to be a valid, unreserved identifier before the SQL is built.
    if (!IsValidName(field.m_strName) || QlODBCDialect::IsReservedWord(field.m_strName.Cstr())) {
        QL_LOG(LogError, 29389);
        return false;
    }
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 29763);
        return false;
    }
    const QlODBCDialect& dialect = c->GetDialect();
    // The SQL is built from the caller's field; this copy takes the adjustments and is what gets
    // recorded.
    QlFieldInfo copy = field;
    if (copy.m_strCaption.IsEmpty())
        copy.m_strCaption = copy.m_strName;
    const int type = static_cast<int>(field.m_nType);
    const std::string typeText = dialect.FieldTypeText(type, copy.m_nSize, copy.m_nPrecision, copy.m_nScale);
    if (typeText.empty()) {
        QL_LOG(LogError, 24161);
        return false;
    }
    // Comes after typeText has been built, so 3096 affects only the recorded size and not the
    // column definition.
    if ((type == 12 || type == 127) && copy.m_nSize < 1)
        copy.m_nSize = 3096;
    // Recorded as Text, while the local type keeps 12 for the default and blank handling below.
    if (type == 12)
        copy.m_nType = QlFieldInfo::Text;

    std::string sql = "ALTER TABLE " + std::string(m_strTableName.Cstr()) + " ADD " + field.m_strName.Cstr() + " " +
                      typeText;
    // The checks on the last character keep exactly one blank between parts, whether or not
    // typeText ends in one. With type text "int" and a default rendered as 5, the statement grows
    // from "... int" to "... int DEFAULT 5" and, if required, "... int DEFAULT 5 NOT NULL".
    if (!field.m_strDefaultValue.IsEmpty()) {
        std::string value;
        if (!dialect.FieldDefault(type, field.m_strDefaultValue.Cstr(), value)) {
            QL_LOG_TEXT(LogError, 29763, QlString("default: ") + field.m_strDefaultValue);
            return false;
        }
        sql += (sql.back() == ' ' ? "DEFAULT " : " DEFAULT ") + value;
    } else if (!SqlFieldIsText(type) && sql.back() != ' ') {
        sql += ' ';
    }
    if (field.m_bRequired)
        sql += sql.back() == ' ' ? "NOT NULL" : " NOT NULL";

    Params none;
    // For these three names a failed ALTER TABLE still reports success, whatever the cause, but
    // VnRegister, the field details and m_fieldInfos stay untouched.
    if (!Run(c, sql, none, 29763)) {
        const QlString& name = field.m_strName;
        return name.CompareNoCase("VnUserID") == 0 || name.CompareNoCase("VnID") == 0 ||
               name.CompareNoCase("UVNUSERID") == 0;
    }
    Params id = {PInt(m_nID)};
    if (!Run(c, "Update VnRegister set VnLastUpdateTime = CURRENT_TIMESTAMP where VnDatasetID = ?", id, 29763))
        return false;
    if (!SetFieldInfo(copy.m_strName, copy))
        return false;
    m_fieldInfos.Add(copy);
    return true;
}

// Builds a QlFieldInfo and hands it to the overload above. The last argument is ignored. For
// Numeric the size doubles as the precision with scale 0, so size 9 means nine digits and no
// decimals.
unsigned char QlSqlDatasetVector::CreateField(const QlString& name, QlFieldInfo::FieldType type, int size, int)
{
    QlFieldInfo field;
    field.m_strName = name;
    field.m_strCaption = name;
    field.m_nType = type;
    field.m_nSize = size;
    if (type == QlFieldInfo::Numeric) {
        field.m_nPrecision = size;
        field.m_nScale = 0;
    }
    return static_cast<QlTable*>(this)->CreateField(field);
}

// Needs an open dataset. A failing field does not stop the rest: all are tried, the ones that
// succeed stay, and the result is false if at least one failed. An empty list succeeds.
unsigned char QlSqlDatasetVector::CreateFields(const QlFieldInfos& fields)
{
    if (!m_bOpen) {
        QL_LOG(LogError, 24180);
        return false;
    }
    bool ok = true;
    for (int i = 0; i < fields.GetSize(); ++i)
        if (!static_cast<QlTable*>(this)->CreateField(fields[i])) {
            QL_LOG(LogError, 24161);
            ok = false;
        }
    return ok;
}

unsigned char QlSqlDatasetVector::DeleteField(const QlString& name)
{
    // A temporary field that exists only so IsSystemField can judge the name.
    QlFieldInfo probe;
    probe.m_strName = name;
    if (name.IsEmpty() || !IsValidName(name) || QlODBCDialect::IsReservedWord(name.Cstr()) || probe.IsSystemField()) {
        QL_LOG(LogError, 29389);
        return false;
    }
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 29254);
        return false;
    }
    const QlODBCDialect& dialect = c->GetDialect();
    const std::string table = m_strTableName.Cstr();
    // SQL Server refuses to drop a column that a default constraint still depends on, so the
    // constraint is looked up and dropped first. An empty query text means the dialect needs no
    // such step.
    const std::string constraintQuery = dialect.DefaultConstraintOf();
    if (!constraintQuery.empty()) {
        std::string constraint;
        Params key = {PText(table), PText(table), PText(name.Cstr())};
        // 0 means the column has no default constraint, and the deletion simply goes on; only a
        // failed lookup stops it.
        const int found = SqlFieldQueryText(c, constraintQuery, key, constraint, 29254);
        if (found < 0)
            return false;
        Params none;
        if (found == 1 &&
            !Run(c, "ALTER TABLE " + table + " DROP CONSTRAINT " + dialect.QuoteName(constraint), none, 29254))
            return false;
    }
    Params none;
    if (!Run(c, "ALTER TABLE " + table + " DROP Column " + name.Cstr(), none, 29254))
        return false;
    Params row = {PInt(m_nID), PText(name.Cstr())};
    Params id = {PInt(m_nID)};
    // The || stops at the first failure, so the time stamp is written only after the VnFieldInfo
    // row has been deleted.
    if (!Run(c, "Delete from VnFieldInfo where VnDatasetID = ? and " + dialect.NameEquals("VnFieldName", "?"), row,
             29254) ||
        !Run(c, "Update VnRegister set VnLastUpdateTime = CURRENT_TIMESTAMP where VnDatasetID = ?", id, 29254))
        return false;
    // A column can be missing from the list, for example when QueryFieldInfos skipped its type, so
    // a negative position is not an error.
    const int at = FindField(name);
    if (at >= 0)
        m_fieldInfos.RemoveAt(at, 1);
    return true;
}

unsigned char QlSqlDatasetVector::DeleteField(int index)
{
    if (index < 0 || index >= m_fieldInfos.GetSize())
        return false;
    // Copied by value because the call below removes this very element from m_fieldInfos, which
    // would leave a reference dangling.
    const QlString name = m_fieldInfos[index].m_strName;
    return static_cast<QlTable*>(this)->DeleteField(name);
}

// An unknown sign, no matching row, a NULL name and a failed query all return an empty name; the
// failed query differs only by its log entry.
QlString QlSqlDatasetVector::GetFieldNameBySign(FieldSign sign)
{
    const std::string text = SqlFieldSignText(sign);
    if (text.empty())
        return QlString();
    std::string name;
    Params key = {PInt(m_nID), PText(text)};
    if (SqlFieldQueryText(GetConnection(), "Select VnFieldName from VnFieldInfo where VnDatasetID = ? and VnFieldSign = ?",
                          key, name, 30146) != 1)
        return QlString();
    return name.c_str();
}

// Keeps each sign on at most one field of the dataset by clearing it everywhere before setting it.
// An empty name just removes the sign.
unsigned char QlSqlDatasetVector::SetFieldSign(const QlString& name, FieldSign sign)
{
    const std::string text = SqlFieldSignText(sign);
    QlODBCConnection* c = GetConnection();
    if (text.empty() || !c) {
        QL_LOG(LogError, 30050);
        return false;
    }
    const QlODBCDialect& dialect = c->GetDialect();
    // Nothing is written when the field already bears the sign. The empty name is excluded because
    // GetFieldNameBySign also returns an empty name on failure, and the two would match.
    if (!name.IsEmpty() && GetFieldNameBySign(sign).CompareNoCase(name) == 0)
        return true;
    // The field that bears the sign now loses it.
    Params clear = {PInt(m_nID), PText(text)};
    // Cleared to a single blank, which matches none of the sign texts, rather than to NULL.
    if (!Run(c, "Update VnFieldInfo set VnFieldSign = ' ' where VnDatasetID = ? and VnFieldSign = ?", clear, 30050))
        return false;
    if (name.IsEmpty())
        return true;
    const std::string nameEquals = dialect.NameEquals("VnFieldName", "?");
    std::vector<Cell> row;
    Params key = {PInt(m_nID), PText(name.Cstr())};
    // A count yields a row even when nothing matches, so any result but 1 is a failure. The count
    // itself then decides between updating the existing row and inserting a new one.
    if (QueryRow(c, "Select count(*) from VnFieldInfo where VnDatasetID = ? and " + nameEquals, key, row, 30050) != 1)
        return false;
    if (row[0].value > 0) {
        Params set = {PText(text), PInt(m_nID), PText(name.Cstr())};
        return Run(c, "Update VnFieldInfo set VnFieldSign = ? where VnDatasetID = ? and " + nameEquals, set, 30050);
    }
    Params none;
    if (QueryRow(c, "Select Max(VnID) from VnFieldInfo", none, row, 30050) < 0)
        return false;
    // VnID is numbered across the whole table, not per dataset: a highest value of 41 gives 42,
    // and no row at all gives 1.
    const int id = row.empty() ? 1 : static_cast<int>(row[0].value) + 1;
    Params insert = {PInt(id), PInt(m_nID), PText(name.Cstr()), PText(text)};
    return Run(c, "Insert into VnFieldInfo (VnID, VnDatasetID, VnFieldName, VnFieldSign) values (?, ?, ?, ?)", insert,
               30050);
}

}  // namespace Qel
