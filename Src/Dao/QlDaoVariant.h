// QlDaoVariant: a value as the database layer hands it over, typed by the
// OLE variant numbers (empty, null, 16- and 32-bit integers, single, double,
// currency, date, text, Boolean, decimal, byte, 64-bit integer, bytes).
//
// Dates are OLE day counts (days since 1899-12-30, the fraction the time of
// day); currency is a 64-bit count of ten-thousandths; a decimal is held as
// a double. Text keeps the charset tag of its QlString.
#pragma once

#include "Base/QlString.h"

#include <utility>
#include <vector>

namespace Qel {

class QlVariant;

class QlDaoVariant {
public:
    enum VarType : unsigned short {
        VtEmpty = 0,
        VtNull = 1,
        VtI2 = 2,
        VtI4 = 3,
        VtR4 = 4,
        VtR8 = 5,
        VtCy = 6,
        VtDate = 7,
        VtBStr = 8,
        VtBool = 11,
        VtDecimal = 14,
        VtUI1 = 17,
        VtI8 = 20,
        VtBinary = 0x2011  // an array of bytes
    };

    QlDaoVariant() = default;
    // Only text carries a text and only bytes carry bytes, so a copy or
    // move of a number touches neither.
    QlDaoVariant(const QlDaoVariant& other) : m_type(other.m_type), m_int(other.m_int), m_real(other.m_real)
    {
        if (m_type == VtBStr)
            m_text = other.m_text;
        else if (m_type == VtBinary)
            m_bytes = other.m_bytes;
    }
    QlDaoVariant(QlDaoVariant&& other) noexcept : m_type(other.m_type), m_int(other.m_int), m_real(other.m_real)
    {
        if (m_type == VtBStr)
            m_text = std::move(other.m_text);
        else if (m_type == VtBinary)
            m_bytes.swap(other.m_bytes);
    }
    QlDaoVariant& operator=(const QlDaoVariant& other)
    {
        if (this != &other) {
            Take(other.m_type);
            if (m_type == VtBStr)
                m_text = other.m_text;
            else if (m_type == VtBinary)
                m_bytes = other.m_bytes;
            m_int = other.m_int;
            m_real = other.m_real;
        }
        return *this;
    }
    QlDaoVariant& operator=(QlDaoVariant&& other) noexcept
    {
        if (this != &other) {
            Take(other.m_type);
            if (m_type == VtBStr)
                m_text = std::move(other.m_text);
            else if (m_type == VtBinary)
                m_bytes.swap(other.m_bytes);
            m_int = other.m_int;
            m_real = other.m_real;
        }
        return *this;
    }
    QlDaoVariant(bool v) : m_type(VtBool) { m_int = v ? -1 : 0; }
    QlDaoVariant(unsigned char v) : m_type(VtUI1) { m_int = v; }
    QlDaoVariant(short v) : m_type(VtI2) { m_int = v; }
    QlDaoVariant(int v) : m_type(VtI4) { m_int = v; }
    QlDaoVariant(long long v) : m_type(VtI8) { m_int = v; }
    QlDaoVariant(float v) : m_type(VtR4) { m_real = v; }
    QlDaoVariant(double v) : m_type(VtR8) { m_real = v; }
    QlDaoVariant(const QlString& v) : m_type(VtBStr), m_text(v) {}
    QlDaoVariant(QlString&& v) : m_type(VtBStr), m_text(std::move(v)) {}
    QlDaoVariant(const char* v) : m_type(VtBStr), m_text(v) {}

    static QlDaoVariant Null();
    // A currency amount in ten-thousandths (12.5 is 125000).
    static QlDaoVariant Currency(long long tenThousandths);
    static QlDaoVariant Date(double days);
    static QlDaoVariant Decimal(double value);
    static QlDaoVariant Binary(const unsigned char* data, int size);
    // The value becomes those bytes, in the room it has.
    void SetBinary(const unsigned char* data, int size);
    // The value becomes that double, or that 32-bit integer, in place.
    void SetReal(double v)
    {
        Take(VtR8);
        m_int = 0;
        m_real = v;
    }
    void SetLong(int v)
    {
        Take(VtI4);
        m_int = v;
        m_real = 0.0;
    }
    // Text of bytes that need no conversion into charset, up to the first
    // NUL as a text is kept.
    static QlDaoVariant PlainText(const char* bytes, int length, int charset);

    // The engine's value as the database layer's, each type as its own:
    // byte, 16-, 32- and 64-bit integers, single, double (infinities kept),
    // time (as a date), text, bytes; null as null.
    static QlDaoVariant FromValue(const QlVariant& value);
    // The value as the engine's, the inverse of FromValue: empty and null
    // clear it, a Boolean is the byte 1 or 0, a decimal a double, currency
    // the double of its units. False, value cleared, for no other type.
    bool ToValue(QlVariant& value) const;

    VarType GetType() const { return m_type; }
    // Empty or null.
    bool IsNull() const { return m_type == VtEmpty || m_type == VtNull; }
    void Clear()
    {
        Take(VtEmpty);
        m_int = 0;
        m_real = 0.0;
    }

    // The stored value: the integer of Boolean (-1, 0), byte, 16-, 32- and
    // 64-bit types and of currency (ten-thousandths); the double of single,
    // double, date and decimal; the text; the bytes.
    long long GetInteger() const { return m_int; }
    double GetReal() const { return m_real; }
    const QlString& GetText() const { return m_text; }
    const std::vector<unsigned char>& GetBytes() const { return m_bytes; }
    bool GetBool() const { return m_int != 0; }

    // Converts in place as OLE does: numbers round half to even into integer
    // types, text is read as a number, a Boolean ("true", "false") or a date
    // in the C locale, any non-zero number is true. False, value unchanged,
    // when the value does not fit or cannot be read; null converts only to
    // empty and null.
    bool ChangeType(VarType type);

    // The value as a number (Booleans -1 and 0, currency in units); false for
    // null, bytes and text that is not a number.
    bool ToDouble(double& value) const;
    // The value as text in the C locale (dates "YYYY-MM-DD HH:MM:SS", Booleans
    // "True" and "False"); false for null and bytes.
    bool ToText(QlString& text) const;

    bool operator==(const QlDaoVariant& other) const;
    bool operator!=(const QlDaoVariant& other) const { return !(*this == other); }

    // A date or date-time text as the database reads it: "2020-01-31",
    // "2020/1/31", "1/31/2020" or "1/31/20" (month first), each optionally
    // followed by a time "13:45", "13:45:10" or "1:45:10 PM"; or a time alone.
    // Two-digit years 0 to 29 are 2000 to 2029, 30 to 99 are 1930 to 1999.
    static bool ParseDate(const char* text, int length, double& days);

private:
    // The type becomes type; a text or the bytes of the old one go.
    void Take(VarType type)
    {
        if (m_type == VtBStr && type != VtBStr)
            m_text.Empty();
        else if (m_type == VtBinary && type != VtBinary)
            m_bytes.clear();
        m_type = type;
    }

    VarType m_type = VtEmpty;
    long long m_int = 0;
    double m_real = 0.0;
    QlString m_text;
    std::vector<unsigned char> m_bytes;
};

}  // namespace Qel
