// QlFieldInfo: one attribute field of a vector dataset, a table or a
// recordset: name, data type, size, flags, caption, default value, display
// format, value domain and whether users may edit it.
//
// Providers fill the record from their store's catalogue and their system
// field table, and take it when they create fields. The record also tells,
// from the name alone, which fields are the system's own ("Vn" fields):
// providers leave those out of field lists when asked, and copies of
// attribute fields between datasets skip them.
#pragma once

#include "Base/QlString.h"
#include "VrEngineApi.h"

#include <cstdint>

namespace Qel {

class VRENGINE_API QlFieldInfo {
public:
    // The store's field data type codes (handed to the database unchanged),
    // plus two numbers of the system's own (127 and 128). No other number is
    // a field type.
    enum FieldType : int32_t {
        NoType = 0,
        Boolean = 1,     // size 1
        Byte = 2,
        Int16 = 3,
        Int32 = 4,       // size 4
        Currency = 5,
        Single = 6,
        Double = 7,      // size 8
        Date = 8,        // size 8
        Binary = 9,      // fixed length
        Text = 10,       // at most size characters
        LongBinary = 11, // size 0
        Memo = 12,
        Guid = 15,
        BigInt = 16,     // 64-bit integer
        VarBinary = 17,
        Char = 18,       // fixed length
        Numeric = 19,    // precision and scale
        Decimal = 20,    // precision and scale
        Float = 21,      // single precision
        Time = 22,
        TimeStamp = 23,
        WideText = 127,  // national characters, at most size of them
        Blob = 128       // stored like LongBinary where accepted
    };

    // No type, size 0, zero length allowed, updatable, scale and precision
    // -1 (unset), every text empty.
    QlFieldInfo();
    QlFieldInfo(const QlFieldInfo& other);
    QlFieldInfo& operator=(const QlFieldInfo& other);
    ~QlFieldInfo();

    // One of the system's own fields: the name after the first "." (when it
    // does not start the name) is, without case, one of the identity,
    // spatial-index, geometry, coordinate and network fields. VnUserID is
    // not one of them.
    unsigned char IsSystemField() const;
    // Users may change the values: every field without the "Vn" prefix
    // (after the qualifier), and VnUserID.
    unsigned char CanUpdate() const;
    // The geometry column or a coordinate column: the upper-cased name
    // begins with VNGEOMETRY, VNX, VNY or VNZ, or holds one of them after a
    // "." that does not start the name. No qualifier is stripped.
    unsigned char IsGeoField() const;
    // indexMark is not empty.
    unsigned char IsContainIndex() const;

    QlString m_strName;
    FieldType m_nType;
    // Bytes of fixed-width types; characters of text types; 0 for long binary.
    int32_t m_nSize;
    // Attribute bits the store reports for the field.
    int32_t m_nAttributes;
    // Position of the field in its table.
    int32_t m_nOrdinalPosition;
    unsigned char m_bRequired;
    unsigned char m_bAllowZeroLength;
    int32_t m_nCollatingOrder;
    // Display caption; providers use the name when it is empty.
    QlString m_strCaption;
    QlString m_strSourceField;
    QlString m_strSourceTable;
    QlString m_strValidationRule;
    QlString m_strValidationText;
    // The default value, as text.
    QlString m_strDefaultValue;
    // Digits after the point and total digits of Numeric and Decimal; -1 unset.
    int32_t m_nScale;
    int32_t m_nPrecision;
    QlString m_strFormat;
    QlString m_strDomain;
    unsigned char m_bUpdatable;
    // Not empty when the field carries an index.
    QlString m_strIndexMark;
};

}  // namespace Qel
