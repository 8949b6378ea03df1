// QlDaoFieldInfo, QlDaoIndexInfo, QlDaoTableDefInfo: the descriptions of a
// table's fields, of its indexes and of a table in the database's list.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "Base/QlTime.h"

namespace Qel {

class QlDaoFieldInfo {
public:
    // The engine's field type numbers.
    enum FieldType {
        Boolean = 1,
        Byte = 2,
        Integer = 3,
        Long = 4,
        Currency = 5,
        Single = 6,
        Double = 7,
        Date = 8,
        Binary = 9,
        Text = 10,
        LongBinary = 11,
        Memo = 12,
        Guid = 15,
        BigInt = 16,
        VarBinary = 17,
        Char = 18,
        Numeric = 19,
        Decimal = 20,
        Float = 21,
        Time = 22,
        TimeStamp = 23
    };
    enum Attribute {
        FixedField = 1,
        VariableField = 2,
        AutoIncrField = 16,  // a counter: numbers the rows, never reuses a number
        UpdatableField = 32
    };
    // How SQLite keeps the values of a type.
    enum Storage { StoreNone = 0, StoreInteger = 1, StoreReal = 2, StoreText = 3, StoreBlob = 4 };

    // The engine's field description, member by member.
    QlString name;
    int type = 0;
    int size = 0;  // characters of text, bytes of fixed binary; fixed types get their width
    int attributes = 0;
    int ordinalPosition = 0;  // the field's place in its table, from 0
    bool required = false;
    bool allowZeroLength = false;
    int collatingOrder = 0;
    QlString foreignName;
    QlString sourceField;  // the field's own name once it belongs to a table
    QlString sourceTable;  // and its table's
    QlString validationRule;
    QlString validationText;
    QlString defaultValue;  // an expression: 0, -1, true, "text" with its quotes, #date#

    // StoreNone for a number that is no field type.
    static Storage GetStorage(int type);
    // The width of a fixed-size type, 0 for the others.
    static int GetFixedSize(int type);
    static bool IsTextType(int type) { return GetStorage(type) == StoreText; }
    // Text and binary types whose size limits their values.
    static bool IsSizedType(int type) { return type == Text || type == Char || type == Binary || type == VarBinary; }
    static const int MaxTextSize = 255;
};

class QlDaoIndexField {
public:
    QlString name;
    bool descending = false;
};

class QlDaoIndexInfo {
public:
    QlString name;  // compared without case
    QlArray<QlDaoIndexField> fields;
    bool primary = false;
    bool unique = false;  // a primary index is unique as well
    bool clustered = false;
    bool ignoreNulls = false;
    bool required = false;
    bool foreign = false;  // never set: there are no relations
    int distinctCount = 0;

    // "a,b , c": fields named in order, ascending.
    void SetFields(const QlString& commaSeparated);
};

class QlDaoTableDefInfo {
public:
    QlString name;
    int attributes = 0;
    QlTime dateCreated;
    QlTime lastUpdated;  // the last change of the table's definition
    bool updatable = false;
    QlString sourceTableName;
    QlString connect;
    QlString validationRule;
    QlString validationText;
    long long recordCount = 0;
};

}  // namespace Qel
