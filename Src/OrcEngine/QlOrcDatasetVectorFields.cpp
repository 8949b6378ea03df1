// QlOrcDatasetVector: the field list and the description rows of fields in
// VnFieldInfo, the columns' creation, update, copy and deletion, indexes,
// the field signs, the library dataset's name and the row slots of values.
#include "OrcEngine/QlOrcDatasetVector.h"

#include "Base/QlLogFile.h"
#include "Base/QlTime.h"
#include "Base/QlVariant.h"
#include "Engine/QlFieldInfos.h"

#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcHelper.h"
#include "OrcEngine/QlOrcOciDate.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Qel {

using namespace Oci;

namespace {

// Message numbers for QL_LOG. CreateFields also loads the text of kMsgCreateFieldFailed, to put
// the field's name behind it.
const int kMsgNoStatementForType = 24431;
const int kMsgFieldsNotOpen = 24432;
const int kMsgFieldNameTaken = 24433;
const int kMsgFieldNameTooLong = 24434;
const int kMsgNoFieldToDelete = 24435;
const int kMsgFieldIndexOutOfRange = 24436;
const int kMsgSystemFieldKept = 24437;
const int kMsgNoSuchField = 24438;
const int kMsgFieldNameInvalid = 24441;
const int kMsgFieldNameUsed = 24440;
const int kMsgUnknownOracleType = 24442;
const int kMsgFieldsUnreadable = 29638;
const int kMsgCreateFieldFailed = 29742;
const int kMsgFieldInfosUnreadable = 29991;
const int kMsgIndexNameInvalid = 39818;

// Words that CheckFieldName puts in quotes. The count is asserted below because a forgotten comma
// would silently join two neighbouring strings into one; a word added here needs the count raised
// as well.
const char* const kReservedWords[] = {
    "ABORT", "ACCEPT", "ACCESS", "ADD", "ALL", "ALTER", "AND", "ANY", "ARRAY", "ARRAYLEN", "AS", "ASC", "ASSERT",
    "ASSIGN", "AT", "AUDIT", "BETWEEN", "BINARY_INTEGER", "BODY", "BOOLEAN", "BY", "CASE", "CHAR", "CHAR_BASE",
    "CHECK", "CLOSE", "CLUSTER", "CLUSTERS", "COLAUTH", "COLUMN", "COMMENT", "COMMIT", "COMPRESS", "CONNECT",
    "CONSTANT", "CRASH", "CREATE", "CURRENT", "CURRVAL", "CURSOR", "DATABASE", "DATA_BASE", "DATE", "DBA",
    "DEBUGOFF", "DEBUGON", "DECLARE", "DECIMAL", "DEFAULT", "DEFINITION", "DELAY", "DELETE", "DESC", "DIGITS",
    "DISPOSE", "DISTINCT", "DO", "DROP", "ELSE", "ELSIF", "EXCLUSIVE", "EXISTS", "EXIT", "FALSE", "FETCH", "FILE",
    "FLOAT", "FOR", "FORM", "FROM", "FUNCTION", "GENERIC", "GOTO", "GRANT", "GROUP", "HAVING", "IDENTIFIED", "IF",
    "IMMEDIATE", "IN", "INCREMENT", "INDEX", "INDEXES", "INDICATOR", "INITIAL", "INSERT", "INTEGER", "INTERFACE",
    "INTERSECT", "INTO", "IS", "LEVEL", "LIKE", "LIMITED", "LOCK", "LONG", "LOOP", "MAX", "MAXEXTENTS", "MIN",
    "MINUS", "MLSLABEL", "MOD", "MODE", "MODIFY", "NATUAL", "NATURALN", "NEW", "NEXTVAL", "NOAUDIT", "NOCOMPRESS",
    "NOT", "NOWAIT", "NULL", "NUMBER", "NUMBER_BASE", "OF", "OFFLINE", "ON", "ONLINE", "OPEN", "OPTION", "OR",
    "ORDER", "OTHERS", "OUT", "PACKAGE", "PARTITION", "PCTFREE", "PLS_INTEGER", "POSITIVE", "POSITIVEN", "PRAGMA",
    "PRIOR", "PRIVATE", "PRIVILEGES", "PROCEDURE", "PUBLIC", "RAISE", "RANGE", "RAW", "REAL", "RECORD", "REF",
    "RELEASE", "REMR", "RENAME", "RESOURCE", "RETURN", "REVERSE", "REVOKE", "ROLLBACK", "ROW", "ROWID",
    "ROWLABEL", "ROWNUM", "ROWS", "ROWTYPE", "RUN", "SAVEPOINT", "SCHEMA", "SELECT", "SEPARATE", "SESSION", "SET",
    "SHARE", "SIZE", "SMALLINT", "SPACE", "SQL", "SQLCODE", "SQLERRM", "START", "STATE", "STATEMENT", "STTDEV",
    "SUBTYPE", "SUCCESSFUL", "SUM", "SYNONYM", "SYSDATE", "TABAUTH", "TABLE", "TABLES", "TASK", "TERMINATE",
    "THEN", "TO", "TRIGGER", "TRUE", "TYPE", "UID", "UNION", "UNIQUE", "UPDATE", "USE", "USER", "VALIDATE",
    "VALUES", "VARCHAR", "VARCHAR2", "VARIANCE", "VIEW", "VIEWS", "WHEN", "WHENEVER", "WHERE", "WHILE", "WITH",
    "WORK", "WRITE", "XOR"};
static_assert(sizeof(kReservedWords) / sizeof(kReservedWords[0]) == 212, "the reserved words");

// A quoted column name "NAME" without its quotes, else the name.
QlString Unquoted(const QlString& name)
{
    // The length test keeps a single quote character from being taken for both the opening and the
    // closing one. "LEVEL" in quotes has 7 characters, and the 5 from index 1 on are returned.
    if (name.GetLength() >= 2 && name[0] == '"' && name[name.GetLength() - 1] == '"')
        return name.Mid(1, name.GetLength() - 2);
    return name;
}

// Doubles each single quote, so that the text can stand inside an SQL literal: it's becomes it''s.
QlString Doubled(const QlString& text)
{
    QlString out;
    for (int i = 0; i < text.GetLength(); ++i) {
        out += text[i];
        if (text[i] == '\'')
            out += '\'';
    }
    return out;
}

// The cursor is given the address of the text's buffer, so text and indicator must both outlive
// Execute. The length includes the terminating zero.
void BindText(QlOCICursor& cursor, int position, const QlString& text, short* indicator)
{
    cursor.BindByPos(position, const_cast<char*>(text.Cstr()), text.GetLength() + 1, indicator, SQLT_STR);
}

// An index name: an Oracle identifier, or "schema.name" of two.
bool IsIndexName(const QlString& name)
{
    const int dot = name.Find('.');
    if (dot < 0)
        return QlOrcDataSource::IsOracleIdentifier(name);
    return QlOrcDataSource::IsOracleIdentifier(name.Left(dot)) &&
           QlOrcDataSource::IsOracleIdentifier(name.Mid(dot + 1));
}

}  // namespace

// Counts the description rows of a name without regard to case. Returns -1 on failure, so callers
// can tell a failed query from a field that has no row; SetFieldInfo and SetFieldSign both depend
// on that.
long QlOrcDatasetVector::CountFieldRows(const QlString& name)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return -1;
    QlString sql, field = name;
    sql.Format("SELECT Count(*) FROM %s.VnFieldInfo WHERE (VnDatasetID = :DTID) AND (upper(VnFieldName) = "
               "upper(:FLDNAME))",
               GetSchema().Cstr());
    // The bind needs the address of a 4-byte integer, which this local copy provides.
    int32_t id = m_nID;
    short none = 0;
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(none, SQLT_INT, 1, 4, nullptr, &id, "DTID"));
    binds.Add(QlOCIBind(none, SQLT_STR, 2, field.GetLength() + 1, nullptr, const_cast<char*>(field.Cstr()),
                        "FLDNAME"));
    bool failed = false;
    const unsigned int n = connection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed);
    CommitUnlessInTrans();
    return failed ? -1 : static_cast<long>(n);
}

// Packs the arguments into a QlFieldInfo and passes it on; the members not named here keep their
// defaults.
unsigned char QlOrcDatasetVector::SetFieldInfo(const QlString& name, const QlString& caption,
                                               QlFieldInfo::FieldType type, const QlString& format,
                                               const QlString& domain, unsigned char updatable)
{
    QlFieldInfo field;
    field.m_strName = name;
    field.m_strCaption = caption;
    field.m_nType = type;
    field.m_strFormat = format;
    field.m_strDomain = domain;
    field.m_bUpdatable = updatable;
    return SetFieldInfo(name, field);
}

// Updates the description row if there is one and inserts it otherwise. The argument name finds
// the row, while field.m_strName is used by the insert alone, so an update cannot rename a field.
// The loaded field list is not changed.
unsigned char QlOrcDatasetVector::SetFieldInfo(const QlString& name, const QlFieldInfo& field)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    const long rows = CountFieldRows(name);
    if (rows < 0)
        return 0;
    const QlString schema = GetSchema();
    QlString sql;
    QlString fieldName = field.m_strName, caption = field.m_strCaption;
    // Oracle would store an empty string as NULL, so a blank stands for "none". QueryFieldInfos
    // trims the format again on reading.
    QlString format = field.m_strFormat.IsEmpty() ? QlString(" ") : field.m_strFormat;
    QlString domain = field.m_strDomain.IsEmpty() ? QlString(" ") : field.m_strDomain;
    QlString key = name;
    // Copies of exactly 4 bytes, because the binds below take their addresses with that length.
    int32_t type = field.m_nType, updatable = field.m_bUpdatable, id = m_nID;
    short none = 0;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        // The binds go by position and the two statements order their values differently: the id
        // is sixth in the update and first in the insert.
        if (rows > 0) {
            sql.Format("Update %s.VnFieldInfo Set VnFieldCaption=:Cap, VnFieldType=:Type, VnFieldFormat=:Format,"
                       "VnFieldDomain=:Domain,VnFieldUpdatable=:Updatable Where VnDatasetID=:DTID and "
                       "upper(VnFieldName)=upper(:FLDNAME)",
                       schema.Cstr());
            cursor.Prepare(sql);
            BindText(cursor, 1, caption, &none);
            cursor.BindByPos(2, &type, 4, &none, SQLT_INT);
            BindText(cursor, 3, format, &none);
            BindText(cursor, 4, domain, &none);
            cursor.BindByPos(5, &updatable, 4, &none, SQLT_INT);
            cursor.BindByPos(6, &id, 4, &none, SQLT_INT);
            BindText(cursor, 7, key, &none);
        } else {
            sql.Format("Insert into %s.VnFieldInfo (VnID,VnDatasetID,VnFieldName,VnFieldCaption,VnFieldType,"
                       "VnFieldFormat,VnFieldDomain,VnFieldUpdatable)  values( %s.Vn_Seq_FieldInfo.nextval,:DtID,"
                       ":fldName,:fldCap, :fldType, :fldFormat,:fldDomain,:fldUpdatable)",
                       schema.Cstr(), schema.Cstr());
            cursor.Prepare(sql);
            cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
            BindText(cursor, 2, fieldName, &none);
            BindText(cursor, 3, caption, &none);
            cursor.BindByPos(4, &type, 4, &none, SQLT_INT);
            BindText(cursor, 5, format, &none);
            BindText(cursor, 6, domain, &none);
            cursor.BindByPos(7, &updatable, 4, &none, SQLT_INT);
        }
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        // Inside a transaction the rollback is left to whoever started it.
        cursor.Close();
        if (!InTrans())
            connection->TransRollBack();
        return 0;
    }
    CommitUnlessInTrans();
    return 1;
}

// Finds the field that carries a sign. Returns an empty string when there is no connection, the
// query fails or the name is NULL.
QlString QlOrcDatasetVector::GetFieldNameBySign(FieldSign sign)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return QlString();
    QlString sql;
    sql.Format("SELECT VnFieldName FROM %s.VnFieldInfo WHERE VnDatasetID = :DTID AND VnFieldSign = :SIGN",
               GetSchema().Cstr());
    int32_t id = m_nID, value = sign;
    short none = 0, indicator = 0;
    // Room for 64 characters and the zero. It starts out zeroed, so a query that writes nothing
    // reads as an empty name.
    char name[65] = {0};
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        cursor.BindByPos(2, &value, 4, &none, SQLT_INT);
        cursor.DefineByPos(1, name, 65, &indicator, SQLT_STR);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        cursor.Close();
        return QlString();
    }
    return indicator < 0 ? QlString() : QlString(name);
}

// Gives a sign to one field of the dataset. The sign is first taken from whichever field holds it
// and then set on the new one, so no two fields share it. Outside a transaction, both updates are
// committed together at the end.
unsigned char QlOrcDatasetVector::SetFieldSign(const QlString& field, FieldSign sign)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    const long rows = CountFieldRows(field);
    if (rows < 0)
        return 0;
    // A field without a description row gets one first, built from the field list, and the method
    // then calls itself. The repeated count makes sure that the row exists, which stops the
    // recursion from going on without end.
    if (rows == 0) {
        QlFieldInfo info;
        return GetFieldInfo(field, info) && SetFieldInfo(field, info) && CountFieldRows(field) > 0 &&
               SetFieldSign(field, sign);
    }
    const QlString schema = GetSchema();
    QlString sql, key = field;
    int32_t id = m_nID, value = sign;
    short none = 0;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        sql.Format("Update %s.VnFieldInfo set VnFieldSign=0 where VnDatasetID=:DTID and VnFieldSign=:Sign",
                   schema.Cstr());
        cursor.Prepare(sql);
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        cursor.BindByPos(2, &value, 4, &none, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Open();
        sql.Format("Update %s.VnFieldInfo set VnFieldSign=:Sign where VnDatasetID=:DTID and "
                   "upper(VnFieldName)=upper(:FLDNAME)",
                   schema.Cstr());
        cursor.Prepare(sql);
        // The positions are the other way round from the first update: here the sign comes first
        // and the id second.
        cursor.BindByPos(1, &value, 4, &none, SQLT_INT);
        cursor.BindByPos(2, &id, 4, &none, SQLT_INT);
        BindText(cursor, 3, key, &none);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        cursor.Close();
        if (!InTrans())
            connection->TransRollBack();
        return 0;
    }
    CommitUnlessInTrans();
    return 1;
}

// Translates an Oracle type name into a field type. For NUMBER the scale decides first:
// Number(38,16) has scale 16 and gives Double, while an "int" column, with scale 0 and a data
// length of 22, gives Int32. An unknown name returns 0 and leaves type as the caller set it.
unsigned char QlOrcDatasetVector::ORAType2FieldType(const QlString& name, int length, int scale,
                                                     QlFieldInfo::FieldType& type)
{
    using F = QlFieldInfo;
    if (name == "BLOB" || name == "LONG RAW" || name == "NCLOB")
        type = F::LongBinary;
    else if (name == "CHAR" || name == "VARCHAR2")
        type = F::Text;
    else if (name == "CLOB")
        type = F::Memo;
    else if (name == "DATE")
        type = F::Date;
    else if (name == "FLOAT")
        type = F::Double;
    else if (name == "int" || name == "RAW")
        type = F::Binary;
    else if (name == "NCHAR" || name == "NVARCHAR2")
        type = F::WideText;
    else if (name == "NUMBER")
        type = scale != 0 ? F::Double : length == 1 ? F::Boolean : length == 2 ? F::Byte : F::Int32;
    else if (name == "ROWID")
        type = F::Int32;
    else {
        QL_LOG(LogError, kMsgUnknownOracleType);
        return 0;
    }
    return 1;
}

// Turns a field name into the form used in statements. "Area(m2)" becomes "Area_m2": the closing
// bracket at the end is cut and the opening one replaced. A reserved word such as level becomes
// LEVEL within double quotes. A name already in quotes matches no word and passes unchanged.
QlString QlOrcDatasetVector::CheckFieldName(const QlString& name)
{
    QlString out = name;
    out.TrimRight(')');
    out.Replace("(", "_");
    for (const char* word : kReservedWords)
        if (out.CompareNoCase(word) == 0) {
            // Oracle compares quoted names with regard to case and stores unquoted ones in
            // capitals, so the quoted form has to be in capitals too.
            out.MakeUpper();
            return "\"" + out + "\"";
        }
    return out;
}

// Rebuilds m_fieldInfos from Oracle's column catalogue joined with VnFieldInfo. The description
// supplies caption, format and type where it exists; size, default and NOT NULL come from the
// table itself. To be called after each change to the columns.
unsigned char QlOrcDatasetVector::QueryFieldInfos()
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    QlString owner = GetSchema(), table = m_strTableName;
    // The sizes include the terminating zero: 64 characters for names, 30 for type names, 4000 for
    // defaults.
    char name[65] = {0}, typeName[31] = {0}, defaultText[4001] = {0}, nullable[2] = {0};
    char caption[65] = {0}, format[65] = {0};
    int32_t length = 0, scale = 0, columnID = 0, descType = -1, id = m_nID;
    short none = 0, nameInd = 0, typeInd = 0, lengthInd = 0, scaleInd = 0, defaultInd = 0, nullInd = 0,
          idInd = 0, descInd = 0;
    short captionInd = 0, formatInd = 0;
    QlOCICursor columns(connection);
    QlString sql;
    // Emptied before the query, so after an early failure the list is empty and the next getter
    // tries to load it again.
    m_fieldInfos.RemoveAll();
    try {
        // The table's columns with their descriptions, in one statement; a
        // column described more than once takes its first description.
        columns.Open();
        // The outer join keeps columns that have no description. Ordering by COLUMN_ID puts
        // repeated descriptions of a column next to each other, which the lastColumn test in the
        // loop depends on.
        sql.Format("SELECT c.COLUMN_NAME,c.DATA_TYPE,c.DATA_LENGTH,c.DATA_SCALE,c.DATA_DEFAULT,c.NULLABLE,c.COLUMN_ID,"
                   "f.VnFieldCaption,f.VnFieldFormat,f.VnFieldType FROM ALL_TAB_COLUMNS c LEFT OUTER JOIN "
                   "%s.VnFieldInfo f ON f.VnDatasetID=:DatasetID AND upper(f.VnFieldName)=c.COLUMN_NAME WHERE "
                   "c.OWNER=upper(:Owner) AND UPPER(c.TABLE_NAME)=UPPER(:TableName) ORDER BY c.COLUMN_ID",
                   owner.Cstr());
        columns.Prepare(sql);
        // The dataset id is the first placeholder because the join condition stands ahead of the
        // WHERE clause.
        columns.BindByPos(1, &id, 4, &none, SQLT_INT);
        BindText(columns, 2, owner, &none);
        BindText(columns, 3, table, &none);
        columns.DefineByPos(1, name, sizeof name, &nameInd, SQLT_STR);
        columns.DefineByPos(2, typeName, sizeof typeName, &typeInd, SQLT_STR);
        columns.DefineByPos(3, &length, 4, &lengthInd, SQLT_INT);
        columns.DefineByPos(4, &scale, 4, &scaleInd, SQLT_INT);
        columns.DefineByPos(5, defaultText, sizeof defaultText, &defaultInd, SQLT_STR);
        columns.DefineByPos(6, nullable, sizeof nullable, &nullInd, SQLT_STR);
        columns.DefineByPos(7, &columnID, 4, &idInd, SQLT_INT);
        columns.DefineByPos(8, caption, sizeof caption, &captionInd, SQLT_STR);
        columns.DefineByPos(9, format, sizeof format, &formatInd, SQLT_STR);
        columns.DefineByPos(10, &descType, 4, &descInd, SQLT_INT);
        // Runs the query without fetching; the loop fetches row by row.
        columns.Execute(0, __FILE__, __LINE__);
        int32_t lastColumn = -1;
        for (;;) {
            try {
                // A NULL column leaves its variable as it was, so the value of the previous row
                // would carry over. This matters most for scale, which is NULL for text columns
                // and whose indicator is not tested below.
                scale = 0;
                descType = -1;
                caption[0] = format[0] = 0;
                columns.Fetch(1);
            } catch (QlCursorDataException&) {
                // A data exception is taken as the end of the rows, and the fields read so far are
                // kept. Any other QlException goes to the outer handler, which returns 0.
                break;
            }
            if (columnID == lastColumn)
                continue;
            lastColumn = columnID;
            QlFieldInfo field;
            // A negative indicator means NULL, as for a column that has no description row at all.
            if (descInd < 0)
                descType = -1;
            if (captionInd < 0)
                caption[0] = 0;
            if (formatInd < 0)
                format[0] = 0;
            // Only a type of 1 or more counts as a description. Otherwise caption and format are
            // left out too, and the type is worked out from Oracle's below.
            if (descType >= 1) {
                field.m_strCaption = QlString(caption).TrimRight();
                field.m_strFormat = QlString(format).TrimRight();
                field.m_nType = static_cast<QlFieldInfo::FieldType>(descType);
            }
            field.m_bAllowZeroLength = 0;
            // The list holds names as statements need them: a column LEVEL is kept with its double
            // quotes. Code that needs the bare word has to go through Unquoted.
            field.m_strName = CheckFieldName(QlString(name).TrimRight());
            if (field.m_strCaption.IsEmpty())
                field.m_strCaption = field.m_strName;
            if (descType < 1) {
                // An Oracle type outside the table: kept as a 32-bit integer.
                QlFieldInfo::FieldType type = QlFieldInfo::Int32;
                ORAType2FieldType(QlString(typeName).TrimRight(), length, scale, type);
                field.m_nType = type;
            }
            // Sizes in bytes: fixed ones for numbers, the column's length plus the terminating
            // zero for text, so VARCHAR2(20) gives 21. Wide text gets two bytes for its zero.
            switch (static_cast<int>(field.m_nType)) {
            case 1: field.m_nSize = 1; break;
            case 3: field.m_nSize = 2; break;
            case 4:
            case 6:
            case 21: field.m_nSize = 4; break;
            case 5:
            case 7: field.m_nSize = 8; break;
            case 10:
            case 12: field.m_nSize = length + 1; field.m_bAllowZeroLength = 1; break;
            case 127: field.m_nSize = length + 2; field.m_bAllowZeroLength = 1; break;
            default: field.m_nSize = length + 1; break;
            }
            // Anything but "Y" in NULLABLE makes the field required.
            field.m_bRequired = QlString(nullable).CompareNoCase("Y") != 0;
            // Oracle returns the default as it was typed, trailing blanks included, so it is
            // trimmed before the comparison with "0" below.
            field.m_strDefaultValue = defaultInd == -1 ? QlString() : QlString(defaultText).TrimRight();
            // COLUMN_ID starts at 1, the ordinal position at 0.
            field.m_nOrdinalPosition = columnID - 1;
            // Reverses what CreateField does: it writes TRUE as DEFAULT 1 and FALSE as DEFAULT 0.
            if (field.m_nType == QlFieldInfo::Boolean)
                field.m_strDefaultValue = field.m_strDefaultValue == "0" ? "FALSE" : "TRUE";
            m_fieldInfos.Add(field);
        }
    } catch (QlException&) {
        columns.Close();
        return 0;
    }
    columns.Close();
    return 1;
}

// Copies the field list, loading it first if it is empty; a non-zero excludeSystem leaves the
// system fields out.
unsigned char QlOrcDatasetVector::GetFieldInfos(QlFieldInfos& fields, unsigned char excludeSystem)
{
    if (m_fieldInfos.GetSize() == 0 && !QueryFieldInfos()) {
        QL_LOG(LogError, kMsgFieldsUnreadable);
        return 0;
    }
    // Cleared only after the list could be loaded, so on failure the caller's fields stay as they
    // were.
    fields.RemoveAll();
    for (int i = 0; i < m_fieldInfos.GetSize(); ++i)
        if (!excludeSystem || !m_fieldInfos[i].IsSystemField())
            fields.Add(m_fieldInfos[i]);
    return 1;
}

// Compares with the stored name without regard to case, but does not apply CheckFieldName as
// FindField does. A reserved word is therefore found here just in its quoted form.
unsigned char QlOrcDatasetVector::GetFieldInfo(const QlString& name, QlFieldInfo& field)
{
    if (m_fieldInfos.GetSize() == 0 && !QueryFieldInfos()) {
        QL_LOG(LogError, kMsgFieldsUnreadable);
        return 0;
    }
    for (int i = 0; i < m_fieldInfos.GetSize(); ++i)
        if (m_fieldInfos[i].m_strName.CompareNoCase(name) == 0) {
            field = m_fieldInfos[i];
            return 1;
        }
    QL_LOG(LogError, kMsgNoSuchField);
    return 0;
}

// An index out of range returns 0 without a message, unlike an unknown name.
unsigned char QlOrcDatasetVector::GetFieldInfo(int index, QlFieldInfo& field)
{
    if (m_fieldInfos.GetSize() == 0 && !QueryFieldInfos()) {
        QL_LOG(LogError, kMsgFieldsUnreadable);
        return 0;
    }
    if (index < 0 || index >= m_fieldInfos.GetSize())
        return 0;
    field = m_fieldInfos[index];
    return 1;
}

// Also 0 when the list cannot be loaded, so 0 does not prove that there are no fields.
int QlOrcDatasetVector::GetFieldCount()
{
    if (m_fieldInfos.GetSize() == 0 && !QueryFieldInfos())
        return 0;
    return m_fieldInfos.GetSize();
}

// The index serves to find the current name, and that name finds the description row.
unsigned char QlOrcDatasetVector::SetFieldInfo(int index, const QlFieldInfo& field)
{
    QlFieldInfo current;
    if (!GetFieldInfo(index, current))
        return 0;
    return SetFieldInfo(current.m_strName, field);
}

// Checks the spelling without the quotes, but the clash with them, because the field list keeps
// reserved words quoted. The caller should therefore pass the result of CheckFieldName.
unsigned char QlOrcDatasetVector::IsAvailableFieldName(const QlString& name)
{
    int state = 0;
    if (!QlDataSource::IsValidFieldOrTableName(Unquoted(name), state)) {
        QL_LOG(LogInfo, kMsgFieldNameInvalid);
        return 0;
    }
    // Fetched with the system fields, so their names count as taken too.
    QlFieldInfos fields;
    if (!GetFieldInfos(fields, 0)) {
        QL_LOG(LogError, kMsgFieldInfosUnreadable);
        return 0;
    }
    for (int i = 0; i < fields.GetSize(); ++i)
        if (fields[i].m_strName.CompareNoCase(name) == 0) {
            QL_LOG(LogInfo, kMsgFieldNameUsed);
            return 0;
        }
    return 1;
}

unsigned char QlOrcDatasetVector::CreateField(const QlString& name, QlFieldInfo::FieldType type, int size,
                                              int attributes)
{
    QlFieldInfo field;
    field.m_strName = name;
    field.m_nType = type;
    field.m_nSize = size;
    field.m_nAttributes = attributes;
    return CreateField(field);
}

// Checks the name, adds the column, writes the description row and reloads the field list, in that
// order. The reload comes last so that it finds both the column and its description.
unsigned char QlOrcDatasetVector::CreateField(const QlFieldInfo& field)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    // The name itself is checked; the quoted form is what the table takes.
    const QlString column = CheckFieldName(field.m_strName);
    if (!IsAvailableFieldName(column)) {
        QL_LOG(LogError, kMsgFieldNameTaken);
        return 0;
    }
    // The quotes are not part of the name, so they do not count towards the 30 characters.
    if (Unquoted(column).GetLength() > 30) {
        QL_LOG(LogError, kMsgFieldNameTooLong);
        return 0;
    }
    const QlString type = GetStringbyFieldtype(field.m_nType, field.m_nSize);
    // Oracle refuses to add a NOT NULL column without a default to a table that has rows.
    // CopyField clears m_bRequired for that reason.
    const char* nullClause = field.m_bRequired ? "NOT NULL" : "NULL";
    QlString def;
    // Without a default value the clause stays empty and is left out. Each clause starts with a
    // blank, because the statement puts nothing between the type and it.
    if (!field.m_strDefaultValue.IsEmpty()) {
        const QlString& value = field.m_strDefaultValue;
        switch (static_cast<int>(field.m_nType)) {
        case 10:
        case 12:
        case 127: {
            // Quotes and brackets are taken out, not escaped: "it's (new)" becomes 'its new'.
            QlString text = value;
            text.Remove('\'');
            text.Remove('(');
            text.Remove(')');
            def = " DEFAULT '" + text + "'";
            break;
        }
        case 1:
            def = value.CompareNoCase("TRUE") == 0 ? " DEFAULT 1" : " DEFAULT 0";
            break;
        case 8: {
            // SYSDATE has to stay outside quotes to be read as the function. Other text is parsed
            // and written anew, so that it matches the mask given to to_date; text that cannot be
            // parsed yields no DEFAULT clause.
            QlTime time;
            if (value.CompareNoCase("SYSDATE") == 0)
                def = " DEFAULT SYSDATE";
            else if (time.ParseDateTime(value, "%Y-%m-%d %H:%M:%S"))
                def = " DEFAULT to_date('" + time.Format("%Y-%m-%d %H:%M:%S") + "', 'YYYY-MM-DD HH24:MI:SS')";
            break;
        }
        // Numbers are quoted as well and Oracle converts the literal: 3.5 gives DEFAULT '3.5'.
        default:
            def = " DEFAULT '" + Doubled(value) + "'";
            break;
        }
    }
    QlString sql;
    // For a required field Height of type 7 with default 0, the part in brackets reads: Height
    // Number(38,16) DEFAULT '0' NOT NULL.
    sql.Format("ALTER TABLE %s.%s ADD( %s %s%s %s)", GetSchema().Cstr(), m_strTableName.Cstr(), column.Cstr(),
               type.Cstr(), def.Cstr(), nullClause);
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlCursorGeneralException& e) {
        cursor.Close();
        // These two columns belong to the table's own layout, so failing to add them again is
        // reported as success.
        if (column.CompareNoCase("VnUserID") == 0 || column.CompareNoCase("VnID") == 0)
            return 1;
        // Oracle error 904 is an invalid identifier, which here can mean a reserved word that the
        // list does not know. The field is tried once more in capitals and quotes; the test for a
        // leading quote prevents a third attempt.
        if (e.GetErrorInfo().m_nErrorCode == 904 && column[0] != '"') {
            QlFieldInfo quoted = field;
            QlString upper = column;
            upper.MakeUpper();
            quoted.m_strName = "\"" + upper + "\"";
            return CreateField(quoted);
        }
        return 0;
    } catch (QlCursorDataException&) {
        cursor.Close();
        return 0;
    }
    CommitUnlessInTrans();
    // A column without its description row reads back with the column's
    // type: reported as a failure, the column stays.
    const unsigned char described = SetFieldInfo(field.m_strName, field);
    QueryFieldInfos();
    if (!described)
        QL_LOG(LogError, kMsgCreateFieldFailed);
    return described;
}

// A field that fails is logged with its name and the next one is still tried. A result of 1
// therefore says that the list was worked through, not that each field was made.
unsigned char QlOrcDatasetVector::CreateFields(const QlFieldInfos& fields)
{
    if (!IsOpen()) {
        QL_LOG(LogError, kMsgFieldsNotOpen);
        return 0;
    }
    for (int i = 0; i < fields.GetSize(); ++i)
        if (!CreateField(fields[i])) {
            QlString format, text;
            format.LoadResString(kMsgCreateFieldFailed);
            text.Format("%s:%s", format.Cstr(), fields[i].m_strName.Cstr());
            QL_LOG_TEXT(LogError, kMsgCreateFieldFailed, text);
        }
    return 1;
}

// Returns the position in the loaded list, or -1. CheckFieldName is applied first, so level finds
// the column stored as LEVEL in quotes. The list is not loaded here; FieldColumn does that before
// it calls this.
int QlOrcDatasetVector::FindField(const QlString& name) const
{
    const QlString column = CheckFieldName(name);
    for (int i = 0; i < m_fieldInfos.GetSize(); ++i)
        if (m_fieldInfos[i].m_strName.CompareNoCase(column) == 0)
            return i;
    return -1;
}

// Gives the name to write into a statement for a field. It is taken from the loaded list and not
// from the caller's text, so the update, copy and index statements name existing columns. Reserved
// words come back in their quotes.
unsigned char QlOrcDatasetVector::FieldColumn(const QlString& name, QlString& column)
{
    if (m_fieldInfos.GetSize() == 0 && !QueryFieldInfos()) {
        QL_LOG(LogError, kMsgFieldsUnreadable);
        return 0;
    }
    const int index = FindField(name);
    // A column made outside whose name is no identifier is not written into
    // a statement either.
    if (index < 0 || !QlOrcDataSource::IsOracleIdentifier(Unquoted(m_fieldInfos[index].m_strName))) {
        QL_LOG(LogError, kMsgNoSuchField);
        return 0;
    }
    column = m_fieldInfos[index].m_strName;
    return 1;
}

// Converts text to the dataset's charset. If the conversion fails, the text is returned as it
// came, so the caller does get something to use.
QlString QlOrcDatasetVector::InDatasetCharset(const QlString& text) const
{
    QlString out = text;
    if (out.GetCharset() != m_nCharset && !out.ChangeCharset(m_nCharset))
        return text;
    return out;
}

// Runs one statement with its binds and commits it unless a transaction is open. The array may be
// empty. What the binds point to belongs to the caller and must live until this returns.
unsigned char QlOrcDatasetVector::RunStatement(const QlString& sql, QlArray<QlOCIBind>& binds)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.Bind(binds);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        cursor.Close();
        return 0;
    }
    CommitUnlessInTrans();
    return 1;
}

// Sets one column to a bound value in the rows that the filter selects; an empty filter means all
// rows. The filter is condition text without the word WHERE.
unsigned char QlOrcDatasetVector::UpdateField(const QlString& field, const QlVariant& value, const QlString& filter)
{
    // Every value bound by its type: integers as 4 or 8 bytes, floats as
    // doubles, times as OCI dates, texts as zero-terminated strings.
    int32_t int32 = 0;
    // The switch fills one of these, and the bind keeps its address. They are declared out here so
    // that they still exist when RunStatement executes.
    int64_t int64 = 0;
    double real = 0;
    OCIDate date = {};
    QlString text;
    QlOCIBind bind;
    bind.m_strName = "Value";
    switch (value.GetType()) {
    case QlVariant::VarByte:
    case QlVariant::VarShort:
    case QlVariant::VarInt:
        int32 = value.ToInt();
        bind = QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &int32, "Value");
        break;
    case QlVariant::VarLong:
        int64 = value.ToLong();
        bind = QlOCIBind(0, SQLT_INT, 1, 8, nullptr, &int64, "Value");
        break;
    case QlVariant::VarFloat:
    case QlVariant::VarDouble:
        real = value.ToDouble();
        bind = QlOCIBind(0, SQLT_FLT, 1, 8, nullptr, &real, "Value");
        break;
    case QlVariant::VarTime:
        date = ToOciDate(QlTime(value.GetValue().tmVal));
        bind = QlOCIBind(0, SQLT_ODT, 1, sizeof date, nullptr, &date, "Value");
        break;
    case QlVariant::VarString:
        text = value.ToString();
        bind = QlOCIBind(0, SQLT_STR, 1, text.GetLength() + 1, nullptr, const_cast<char*>(text.Cstr()), "Value");
        break;
    // Types without a bind end here, VarNull among them, so this method cannot set a column to
    // NULL.
    default:
        QL_LOG(LogError, kMsgNoStatementForType);
        return 0;
    }
    QlString column;
    if (!GetConnection() || !FieldColumn(field, column))
        return 0;
    QlString sql;
    sql.Format("Update %s.%s set %s=:Value", GetSchema().Cstr(), m_strTableName.Cstr(), column.Cstr());
    // The filter may hold literals, so it is put into the charset of the dataset's stored text
    // first.
    if (!filter.IsEmpty())
        sql += " WHERE " + InDatasetCharset(filter);
    QlArray<QlOCIBind> binds;
    binds.Add(bind);
    return RunStatement(sql, binds);
}

// Like UpdateField, but the expression becomes part of the statement and Oracle works it out for
// each row. It can therefore name other columns: field Price with expression Price*2 gives "set
// Price=Price*2".
unsigned char QlOrcDatasetVector::UpdateFieldEx(const QlString& field, const QlString& expression,
                                                const QlString& filter)
{
    QlString column;
    if (!GetConnection() || !FieldColumn(field, column))
        return 0;
    QlString sql;
    sql.Format("UPDATE %s.%s set %s=%s", GetSchema().Cstr(), m_strTableName.Cstr(), column.Cstr(),
               expression.Cstr());
    if (!filter.IsEmpty())
        sql += " WHERE " + InDatasetCharset(filter);
    QlArray<QlOCIBind> none;
    return RunStatement(sql, none);
}

// Copies one column into another in all rows with a single UPDATE. A missing destination is
// created first, with the type, size and format of the source.
unsigned char QlOrcDatasetVector::CopyField(const QlString& source, const QlString& destination)
{
    QlString from, to;
    if (!GetConnection() || !FieldColumn(source, from))
        return 0;
    if (FindField(destination) < 0) {
        QlFieldInfo field;
        if (!GetFieldInfo(from, field))
            return 0;
        field.m_strName = destination;
        field.m_strCaption = destination;
        // Required without a default would make Oracle refuse the new column if the table has
        // rows.
        if (field.m_strDefaultValue.IsEmpty())
            field.m_bRequired = 0;
        if (!CreateField(field))
            return 0;
    }
    // Looked up after the creation, since CreateField has reloaded the list and the stored name
    // may differ from the one asked for, for example by its quotes.
    if (!FieldColumn(destination, to))
        return 0;
    QlString sql;
    sql.Format("UPDATE %s.%s set %s=%s", GetSchema().Cstr(), m_strTableName.Cstr(), to.Cstr(), from.Cstr());
    QlArray<QlOCIBind> none;
    return RunStatement(sql, none);
}

// Makes an index over a comma-separated list of fields. One unknown field refuses the whole index,
// so it cannot come out with fewer columns than were asked for.
unsigned char QlOrcDatasetVector::CreateIndex(const QlString& fields, const QlString& name)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    if (!QlOrcDataSource::IsOracleIdentifier(name)) {
        QL_LOG(LogError, kMsgIndexNameInvalid);
        return 0;
    }
    // The list rebuilt from the columns of the fields it names.
    QlArray<QlString> parts;
    fields.Split(parts, ",", true);
    QlString list;
    for (int i = 0; i < parts.GetSize(); ++i) {
        QlString part = parts[i], column;
        part.TrimLeft();
        part.TrimRight();
        if (!FieldColumn(part, column))
            return 0;
        // " Name, level " ends up as Name,"LEVEL": blanks trimmed and the stored form of each
        // column used.
        list += (list.IsEmpty() ? "" : ",") + column;
    }
    if (list.IsEmpty()) {
        QL_LOG(LogError, kMsgNoSuchField);
        return 0;
    }
    const QlString schema = GetSchema();
    QlString sql;
    sql.Format("Create index %s.%s on %s.%s(%s)", schema.Cstr(), name.Cstr(), schema.Cstr(), m_strTableName.Cstr(),
               list.Cstr());
    return connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0);
}

// Accepts a bare name or one with its schema. A bare name is looked for in the dataset's schema,
// and one with a dot is used as it is.
unsigned char QlOrcDatasetVector::DropIndex(const QlString& name)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    if (!IsIndexName(name)) {
        QL_LOG(LogError, kMsgIndexNameInvalid);
        return 0;
    }
    QlString sql;
    if (name.Find('.') >= 0)
        sql.Format("Drop Index %s", name.Cstr());
    else
        sql.Format("Drop Index %s.%s", GetSchema().Cstr(), name.Cstr());
    return connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0);
}

unsigned char QlOrcDatasetVector::DeleteField(const QlString& name)
{
    const int index = FindField(name);
    if (index < 0) {
        QL_LOG(LogError, kMsgNoFieldToDelete);
        return 0;
    }
    return DeleteField(index);
}

// Drops the column, then its description row, and reloads the list. The positions of later fields
// move down by one, so an index kept from before the call must not be used again.
unsigned char QlOrcDatasetVector::DeleteField(int index)
{
    QlOCIConnection* connection = GetConnection();
    if (index < 0 || index >= m_fieldInfos.GetSize()) {
        QL_LOG(LogError, kMsgFieldIndexOutOfRange);
        return 0;
    }
    // System fields stay, since the layout of the table and the signs of a Network depend on them.
    if (m_fieldInfos[index].IsSystemField()) {
        QL_LOG(LogError, kMsgSystemFieldKept);
        return 0;
    }
    const QlString column = m_fieldInfos[index].m_strName;
    if (!connection || !QlOrcDataSource::IsOracleIdentifier(Unquoted(column))) {
        QL_LOG(LogError, kMsgNoSuchField);
        return 0;
    }
    const QlString schema = GetSchema();
    QlString sql;
    sql.Format("ALTER TABLE %s.%s DROP COLUMN %s", schema.Cstr(), m_strTableName.Cstr(), column.Cstr());
    // The description row is deleted only once the column is gone; if the drop fails, the column
    // keeps its description.
    const unsigned char dropped = connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, InTrans() ? 0 : 1);
    if (dropped) {
        // The description row holds the name as created: a reserved word's
        // row is found by the word without its quotes.
        sql.Format("Delete FROM %s.VnFieldInfo WHERE (VnDatasetID = %d) AND (upper(VnFieldName) = "
                   "upper(:FLDNAME))",
                   schema.Cstr(), m_nID);
        QlString key = Unquoted(column);
        QlArray<QlOCIBind> binds;
        binds.Add(QlOCIBind(0, SQLT_STR, 1, key.GetLength() + 1, nullptr, const_cast<char*>(key.Cstr()),
                            "FLDNAME"));
        // The column no longer exists at this point, so the list is reloaded even though the
        // result is 0.
        if (!RunStatement(sql, binds)) {
            QueryFieldInfos();
            return 0;
        }
    }
    QueryFieldInfos();
    return dropped;
}

// Writes a value into its place in a raw row buffer, in the form that fits the field type. The
// caller provides the room: 4 bytes for types 1, 3 and 4, 8 for floating point, an OCIDate for
// times, and the byte limit plus two for texts. Other types leave the slot untouched.
unsigned char QlOrcDatasetVector::Var2Ptr(unsigned char* slot, const QlFieldInfo& field, QlVariant value)
{
    // The slot itself cannot say NULL: numbers become 0, dates all zeros and texts a single blank.
    const bool null = value.GetType() == QlVariant::VarNull;
    switch (static_cast<int>(field.m_nType)) {
    // Any value other than zero counts as true: 0.5 is stored as 1. It goes through double, since
    // as an integer it would be cut to 0.
    case 1: {
        const int32_t v = !null && value.ToDouble() != 0 ? 1 : 0;
        std::memcpy(slot, &v, 4);
        break;
    }
    // Type 3 takes a full 4 bytes here although QueryFieldInfos gives it a size of 2, so the slot
    // must not be laid out from m_nSize.
    case 3:
    case 4: {
        const int32_t v = null ? 0 : value.ToInt();
        std::memcpy(slot, &v, 4);
        break;
    }
    case 5:
    case 6:
    case 7:
    case 20: {
        const double v = null ? 0.0 : value.ToDouble();
        std::memcpy(slot, &v, 8);
        break;
    }
    // A time value supplies its own number; other values are converted to double and read as a
    // time in the same way.
    case 8:
    case 22:
    case 23: {
        OCIDate date = {};
        if (!null)
            date = ToOciDate(QlTime(value.GetType() == QlVariant::VarTime ? value.GetValue().tmVal : value.ToDouble()));
        std::memcpy(slot, &date, sizeof date);
        break;
    }
    case 10:
    case 12:
    case 127: {
        // A long text's size counts its terminating zero.
        const int limit = field.m_nType == QlFieldInfo::Memo
                              ? std::min(kMemoSlot - 2, field.m_nSize > 1 ? field.m_nSize - 1 : kMemoSlot - 2)
                          : field.m_nType == QlFieldInfo::WideText ? 2 * field.m_nSize
                                                                   : field.m_nSize;
        // Clears the limit and two more bytes, enough for the zero of a wide text. Wide text of
        // size 10 has a limit of 20, so 22 bytes are written and the slot must hold them.
        std::memset(slot, 0, static_cast<size_t>(limit > 0 ? limit : 0) + 2);
        QlString text = null ? QlString() : value.ToString();
        // Trailing blanks are dropped. Text that is empty after that becomes one blank, because
        // Oracle would store an empty string as NULL.
        text.TrimRight();
        if (text.IsEmpty())
            text = " ";
        // Converted before it is measured, because the limit counts bytes and the length can
        // change with the charset.
        text = InDatasetCharset(text);
        const int n = text.CharBoundary(limit, m_nCharset);
        std::memcpy(slot, text.Cstr(), static_cast<size_t>(n));
        break;
    }
    default:
        break;
    }
    return 1;
}

// The length is tested with the prefix, because its four characters can push a table name that
// fits over the limit. The name is then built from the id: 57 gives Lib_VNDATASET_57.
QlString QlOrcDatasetVector::GetMiniatureDtName()
{
    QlString name;
    if (QlOrcHelper::IsLongName("Lib_" + m_strTableName, 0))
        name.Format("Lib_VNDATASET_%d", m_nID);
    else
        name = "Lib_" + m_strTableName;
    return name;
}

}  // namespace Qel
