/*
 * Turns an error code, a text and an optional SQLite result code into the one exception type the
 * database layer throws. Constructing an exception also writes its summary to the log at debug
 * level, so a failure leaves a record even where a caller catches it and goes on. The summary
 * joins the code, the description that Describe finds for it and the text.
 */
#include "QlDaoException.h"

#include "Base/QlLogFile.h"

namespace Qel {

namespace {
// The number equals kDatabaseErrorId in the recordset code, so both kinds of record come under one
// message id.
const int kLoggedId = 36700;
}

// The members are initialised before the body runs, which GetSummary relies on. Copying an
// exception does not log again, as only this constructor writes the record.
QlDaoException::QlDaoException(int code, const QlString& text, int sqliteCode)
    : m_code(code), m_text(text), m_sqliteCode(sqliteCode)
{
    // Callers catch these and answer by result; the record helps diagnosis.
    QL_LOG_TEXT(LogDebug, kLoggedId, GetSummary());
}

QlString QlDaoException::GetSummary() const
{
    QlString summary;
    // For code 3022 and a text T the line reads "3022 Duplicate value in an index or primary key:
    // T".
    summary.Format("%d %s: %s", m_code, Describe(m_code), m_text.Cstr());
    // The number and the description are plain ASCII, so the charset of the object's text can
    // describe the whole line.
    summary.SetCharset(m_text.GetCharset());
    return summary;
}

// The strings are literals, so the caller has nothing to free. A code without a case, Unknown
// (3000) among them, gets the default text, so the result is never null.
const char* QlDaoException::Describe(int code)
{
    switch (code) {
    case InvalidArgument: return "Invalid argument";
    case TableExists: return "Table already exists";
    case ObjectNotFound: return "Object not found";
    case ObjectExists: return "Object already exists";
    case IndexNotFound: return "Not an index in this table";
    case NoCurrentIndex: return "Operation invalid without a current index";
    case UpdateWithoutEdit: return "Update or CancelUpdate without AddNew or Edit";
    case InvalidOperation: return "Invalid operation";
    case NoCurrentRecord: return "No current record";
    case DuplicateKey: return "Duplicate value in an index or primary key";
    case FileNotFound: return "Could not find file";
    case DiskFull: return "Not enough space on disk";
    case ReadOnly: return "Database or object is read-only";
    case BadPassword: return "Not a valid password";
    case OutOfResources: return "System resource exceeded";
    case NoTransaction: return "Commit or rollback without a transaction";
    case DiskError: return "Disk or network error";
    case FileInUse: return "File already in use";
    case Corrupt: return "Database is corrupt";
    case CannotOpen: return "Cannot open the file";
    case NullInIndex: return "Index or primary key cannot contain a null value";
    case TooFewParameters: return "Unknown name or too few parameters";
    case SelectNotExecutable: return "Cannot execute a select query";
    case SyntaxError: return "Syntax error";
    case InputTableNotFound: return "Cannot find the input table or query";
    case AmbiguousField: return "The field could refer to more than one table";
    case UndefinedFunction: return "Undefined function in expression";
    case InvalidName: return "Not a valid name";
    case InvalidStatement: return "Invalid SQL statement";
    case TrailingCharacters: return "Characters found after end of SQL statement";
    case FieldTooSmall: return "The field is too small for the data";
    case FieldNotUpdatable: return "The field cannot be updated";
    case RecordDeleted: return "Record is deleted";
    case FieldDefinedTwice: return "Cannot define field more than once";
    case Locked: return "Could not update; currently locked";
    case NotSupported: return "Operation is not supported";
    case DatabaseExists: return "Database already exists";
    case InvalidFieldType: return "Invalid field data type";
    case NoFields: return "No field defined";
    case ItemNotFound: return "Item not found in this collection";
    case FieldInIndex: return "The field is part of an index";
    case IndexExists: return "Index already exists";
    case NullInRequired: return "The field cannot contain a null value";
    case ZeroLengthText: return "The field cannot be a zero-length string";
    case UnrecognizedFormat: return "Unrecognized database format";
    case Overflow: return "Numeric field overflow";
    case TypeConversion: return "Data type conversion error";
    case TypeMismatch: return "Data type mismatch";
    default: return "Database error";
    }
}

}  // namespace Qel
