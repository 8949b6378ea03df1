// QlVariant: a tagged value of one of ten kinds, owning its string and blob.
#pragma once

#include "QlString.h"
#include "QlTime.h"
#include "VrBaseApi.h"

namespace Qel {

// A declaration is enough for the pointer kept here; code that deletes or reads the blob needs the
// full type.
class QlMemoryStream;

// The tag and the union change together: the tag names the member that may be read and tells Clear
// what to delete. Copies duplicate the string or blob, so each variant frees its own.
class VRBASE_API QlVariant {
public:
    enum VarType {
        VarNull = 0,
        VarByte = 1,
        VarShort = 2,
        VarInt = 3,
        VarLong = 4,
        VarFloat = 5,
        VarDouble = 6,
        VarTime = 7,
        VarBinary = 8,
        VarString = 9
    };
    // dVal and tmVal are both doubles, so the tag alone tells a time from a plain number.
    union VarValue {
        unsigned char bVal;
        short sVal;
        int iVal;
        long long lVal;
        float fVal;
        double dVal;
        double tmVal;
        QlMemoryStream* pBlob;  // owned
        QlString* pString;      // owned
    };

    // The other constructors delegate here, so the tag is VarNull when Set or the assignment calls
    // Clear, and nothing is deleted.
    QlVariant() { m_value.lVal = 0; }
    QlVariant(unsigned char v) : QlVariant() { Set(v); }
    QlVariant(short v) : QlVariant() { Set(v); }
    QlVariant(int v) : QlVariant() { Set(v); }
    QlVariant(long long v) : QlVariant() { Set(v); }
    QlVariant(float v) : QlVariant() { Set(v); }
    QlVariant(double v) : QlVariant() { Set(v); }
    QlVariant(const QlTime& v) : QlVariant() { Set(v); }
    QlVariant(const QlString& v) : QlVariant() { Set(v); }
    QlVariant(const unsigned char* data, int size) : QlVariant() { Set(data, size); }
    QlVariant(const QlVariant& other) : QlVariant() { *this = other; }
    ~QlVariant() { Clear(); }

    // Each Set replaces the kind as well as the value and frees an owned string or blob.
    void Set(unsigned char v);
    void Set(short v);
    void Set(int v);
    void Set(long long v);
    void Set(float v);
    void Set(double v);
    void Set(const QlTime& v);
    void Set(const QlString& v);
    // A copy of size bytes; null data or size 0 gives an empty blob.
    void Set(const unsigned char* data, int size);

    const QlVariant& operator=(unsigned char v) { Set(v); return *this; }
    const QlVariant& operator=(short v) { Set(v); return *this; }
    const QlVariant& operator=(int v) { Set(v); return *this; }
    const QlVariant& operator=(long long v) { Set(v); return *this; }
    const QlVariant& operator=(float v) { Set(v); return *this; }
    const QlVariant& operator=(double v) { Set(v); return *this; }
    const QlVariant& operator=(const QlTime& v) { Set(v); return *this; }
    const QlVariant& operator=(const QlString& v) { Set(v); return *this; }
    const QlVariant& operator=(const QlVariant& other);

    void Clear();
    VarType GetType() const { return m_type; }
    // Writing through this reference neither changes the tag nor frees anything. A replaced
    // pointer must be deleted by the caller, and its successor must be one that Clear can delete.
    VarValue& GetValue() { return m_value; }
    const VarValue& GetValue() const { return m_value; }

    double ToDouble() const;
    int ToInt() const;
    long long ToLong() const;
    QlString ToString() const;

    unsigned char operator==(const QlVariant& other) const;
    unsigned char operator!=(const QlVariant& other) const { return !(*this == other); }
    unsigned char operator<(const QlVariant& other) const;

private:
    // Clear trusts this tag when it deletes, so it must not name an owning kind while the union
    // holds something else.
    VarType m_type = VarNull;
    VarValue m_value;
};

}  // namespace Qel
