// QlDaoException: the one error of the database layer.
//
// The code is the engine's error number where callers tell cases apart
// (an object that exists or is missing, a duplicate key, a bad password, a
// read-only database, a file that cannot be opened ...). The text names the
// object concerned; the SQLite result code, when there is one, is kept for
// diagnosis.
#pragma once

#include "Base/QlString.h"

namespace Qel {

class QlDaoException {
public:
    enum Code {
        Unknown = 3000,
        InvalidArgument = 3001,
        TableExists = 3010,
        ObjectNotFound = 3011,
        ObjectExists = 3012,
        IndexNotFound = 3015,
        NoCurrentIndex = 3019,
        UpdateWithoutEdit = 3020,
        InvalidOperation = 3219,
        NoCurrentRecord = 3021,
        DuplicateKey = 3022,
        FileNotFound = 3024,
        DiskFull = 3026,
        ReadOnly = 3027,
        BadPassword = 3031,
        OutOfResources = 3035,
        NoTransaction = 3034,
        DiskError = 3043,
        FileInUse = 3045,
        Corrupt = 3049,
        CannotOpen = 3051,
        NullInIndex = 3058,
        TooFewParameters = 3061,
        SelectNotExecutable = 3065,
        SyntaxError = 3075,
        InputTableNotFound = 3078,
        AmbiguousField = 3079,
        UndefinedFunction = 3085,
        InvalidName = 3125,
        InvalidStatement = 3129,
        TrailingCharacters = 3142,
        FieldTooSmall = 3163,
        FieldNotUpdatable = 3164,
        RecordDeleted = 3167,
        FieldDefinedTwice = 3191,
        Locked = 3218,
        NotSupported = 3251,
        DatabaseExists = 3204,
        InvalidFieldType = 3259,
        NoFields = 3264,
        ItemNotFound = 3265,
        FieldInIndex = 3280,
        IndexExists = 3284,
        NullInRequired = 3314,
        ZeroLengthText = 3315,
        UnrecognizedFormat = 3343,
        Overflow = 3349,
        TypeConversion = 3421,
        TypeMismatch = 3464
    };

    QlDaoException(int code, const QlString& text, int sqliteCode = 0);

    int GetCode() const { return m_code; }
    // What went wrong and with which object, in English.
    const QlString& GetText() const { return m_text; }
    // SQLite's extended result code; 0 when SQLite was not asked.
    int GetSqliteCode() const { return m_sqliteCode; }
    // The code, its description and the text, in one line.
    QlString GetSummary() const;

    // The engine's short description of a code.
    static const char* Describe(int code);

private:
    int m_code;
    QlString m_text;
    int m_sqliteCode;
};

}  // namespace Qel
