#include "QlDaoVariant.h"

#include "Base/QlMemoryStream.h"
#include "Base/QlTime.h"
#include "Base/QlVariant.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace Qel {

namespace {

const long long kCurrencyScale = 10000;
// Times 10000 this is 9223372036854770000, just inside long long, so an amount within the limit
// can be scaled without overflow.
const double kMaxCurrency = 922337203685477.0;  // the largest whole amount

// Currency is left out although it too lives in m_int: its number is scaled by 10000 and must not
// be read as whole units.
bool IsIntegerType(QlDaoVariant::VarType t)
{
    return t == QlDaoVariant::VtBool || t == QlDaoVariant::VtUI1 || t == QlDaoVariant::VtI2 ||
           t == QlDaoVariant::VtI4 || t == QlDaoVariant::VtI8;
}

bool IsRealType(QlDaoVariant::VarType t)
{
    return t == QlDaoVariant::VtR4 || t == QlDaoVariant::VtR8 || t == QlDaoVariant::VtDate ||
           t == QlDaoVariant::VtDecimal;
}

// Only a is folded, so b must be given in lower case. a needs no terminator, since its length is
// passed and compared first.
bool SameText(const char* a, size_t n, const char* b)
{
    if (std::strlen(b) != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if ((a[i] | 0x20) != b[i])
            return false;
    return true;
}

// The text without surrounding blanks.
void Trim(const char*& p, size_t& n)
{
    while (n > 0 && (*p == ' ' || *p == '\t')) {
        ++p;
        --n;
    }
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t'))
        --n;
}

bool ParseInteger(const char* p, size_t n, long long& v)
{
    Trim(p, n);
    // std::from_chars takes a minus sign but no plus sign, so a leading plus is skipped by hand.
    if (n > 0 && *p == '+') {
        ++p;
        --n;
    }
    const auto r = std::from_chars(p, p + n, v);
    // Requiring the parse to end at the last character refuses partial numbers such as "12abc" or
    // "2.5".
    return n > 0 && r.ec == std::errc() && r.ptr == p + n;
}

bool ParseReal(const char* p, size_t n, double& v)
{
    Trim(p, n);
    if (n > 0 && *p == '+') {
        ++p;
        --n;
    }
    if (n == 0 || !(std::isdigit(static_cast<unsigned char>(*p)) || *p == '-' || *p == '.'))
        return false;  // refuses "inf" and "nan"
    const auto r = std::from_chars(p, p + n, v);
    // "-inf" gets past the first-character test, as it starts with a minus sign; isfinite stops it
    // here.
    return r.ec == std::errc() && r.ptr == p + n && std::isfinite(v);
}

// Half to even, as OLE rounds; false outside the range of long long.
bool RoundReal(double v, long long& out)
{
    if (!std::isfinite(v))
        return false;
    // nearbyint follows the current rounding mode, which is half to even by default: 2.5 gives 2
    // and 3.5 gives 4.
    const double r = std::nearbyint(v);
    // The upper test is >= because 2^63 is exact as a double but one too large for long long,
    // while -2^63 still fits.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        return false;
    out = static_cast<long long>(r);
    return true;
}

// Ten-thousandths to units, half to even.
long long RoundCurrency(long long cy)
{
    long long q = cy / kCurrencyScale;
    long long r = cy % kCurrencyScale;
    // C++ division cuts towards zero, so a negative remainder is moved up to make q the floor.
    // -15000 starts as q -1, r -5000 and becomes q -2, r 5000; that is a tie with q even, so the
    // result is -2.
    if (r < 0) {
        r += kCurrencyScale;
        --q;
    }
    if (r > kCurrencyScale / 2 || (r == kCurrencyScale / 2 && (q & 1)))
        ++q;
    return q;
}

bool InRange(QlDaoVariant::VarType t, long long v)
{
    switch (t) {
    case QlDaoVariant::VtUI1: return v >= 0 && v <= 255;
    case QlDaoVariant::VtI2: return v >= SHRT_MIN && v <= SHRT_MAX;
    case QlDaoVariant::VtI4: return v >= INT_MIN && v <= INT_MAX;
    default: return true;
    }
}

std::string RealText(double v, bool single)
{
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back to the same value.
    // Narrowing to float first lets a VtR4 of 0.1 come out as 0.1, not with the long tail of its
    // widened double.
    const auto r = single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(v))
                          : std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

// ---- Dates -------------------------------------------------------------------

struct Scanner {
    const char* p;
    const char* end;
    bool AtEnd() const { return p == end; }
    void SkipBlanks()
    {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
    }
    // Digits as a number; the digit count, 0 when none.
    int Number(int& v)
    {
        int digits = 0;
        v = 0;
        // Five digits at most keep v far from overflow; a further digit stays unread and makes the
        // caller's next test fail.
        while (p < end && *p >= '0' && *p <= '9' && digits < 5) {
            v = v * 10 + (*p - '0');
            ++p;
            ++digits;
        }
        return digits;
    }
    bool Take(char c)
    {
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
};

bool ValidDate(int y, int m, int d)
{
    // February has 29 here, so day 29 passes the table and is then decided by the leap year rule:
    // 2000 has it, 1900 does not.
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1])
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m != 2 || d <= 28 || leap;
}

// "H:M[:S] [AM|PM]" from the scanner's position to the end.
bool ParseTime(Scanner& s, int& h, int& mi, int& sec)
{
    sec = 0;
    if (s.Number(h) == 0 || h > 23 || !s.Take(':') || s.Number(mi) != 2 || mi > 59)
        return false;
    // Without a second colon the seconds stay 0; with one, exactly two digits must follow.
    if (s.Take(':') && (s.Number(sec) != 2 || sec > 59))
        return false;
    s.SkipBlanks();
    if (s.end - s.p == 2 && (s.p[1] | 0x20) == 'm' && ((s.p[0] | 0x20) == 'a' || (s.p[0] | 0x20) == 'p')) {
        if (h < 1 || h > 12)
            return false;
        const bool pm = (s.p[0] | 0x20) == 'p';
        // The remainder turns 12 into 0 before the half day is added: 12 AM gives 0, 12 PM gives
        // 12 and 1 PM gives 13. Hours outside 1 to 12 are refused above when a suffix is present.
        h = (h % 12) + (pm ? 12 : 0);
        s.p = s.end;
    }
    return s.AtEnd();
}

}  // namespace

QlDaoVariant QlDaoVariant::Null()
{
    QlDaoVariant v;
    v.m_type = VtNull;
    return v;
}

QlDaoVariant QlDaoVariant::Currency(long long tenThousandths)
{
    QlDaoVariant v;
    v.m_type = VtCy;
    v.m_int = tenThousandths;
    return v;
}

QlDaoVariant QlDaoVariant::Date(double days)
{
    QlDaoVariant v;
    v.m_type = VtDate;
    v.m_real = days;
    return v;
}

QlDaoVariant QlDaoVariant::Decimal(double value)
{
    QlDaoVariant v;
    v.m_type = VtDecimal;
    v.m_real = value;
    return v;
}

QlDaoVariant QlDaoVariant::Binary(const unsigned char* data, int size)
{
    QlDaoVariant v;
    v.SetBinary(data, size);
    return v;
}

void QlDaoVariant::SetBinary(const unsigned char* data, int size)
{
    Take(VtBinary);
    m_int = 0;
    m_real = 0.0;
    // Null data or a size of zero or less gives an empty binary value, which is not the same as a
    // null one.
    if (data && size > 0)
        m_bytes.assign(data, data + size);
    else
        m_bytes.clear();
}

QlDaoVariant QlDaoVariant::PlainText(const char* bytes, int length, int charset)
{
    QlDaoVariant v;
    v.m_type = VtBStr;
    // The text ends at the first zero byte even if length goes further: five bytes "ab", zero,
    // "cd" give "ab". The bytes are not converted, only tagged, so they must already be in
    // charset.
    if (bytes && length > 0)
        v.m_text.Append(bytes, int(::strnlen(bytes, size_t(length))));
    v.m_text.SetCharset(charset);
    return v;
}

QlDaoVariant QlDaoVariant::FromValue(const QlVariant& value)
{
    const QlVariant::VarValue& v = value.GetValue();
    switch (value.GetType()) {
    case QlVariant::VarByte: return QlDaoVariant(v.bVal);
    case QlVariant::VarShort: return QlDaoVariant(v.sVal);
    case QlVariant::VarInt: return QlDaoVariant(v.iVal);
    case QlVariant::VarLong: return QlDaoVariant(v.lVal);
    case QlVariant::VarFloat: return QlDaoVariant(v.fVal);
    case QlVariant::VarDouble: return QlDaoVariant(v.dVal);
    case QlVariant::VarTime: return Date(v.tmVal);
    // A missing string becomes null, whereas a missing blob below becomes an empty binary value.
    case QlVariant::VarString: return v.pString ? QlDaoVariant(*v.pString) : Null();
    case QlVariant::VarBinary: {
        const QlMemoryStream* blob = v.pBlob;
        if (!blob || !blob->GetData())
            return Binary(nullptr, 0);
        return Binary(blob->GetData(), int(blob->GetSpace()));
    }
    default: return Null();
    }
}

bool QlDaoVariant::ToValue(QlVariant& value) const
{
    // Clearing first is what carries a null across: empty and null values return true and leave
    // the target cleared.
    value.Clear();
    switch (m_type) {
    case VtEmpty:
    case VtNull: return true;
    // A true Boolean may be stored as -1, as ChangeType does, so it is brought to 1 before it goes
    // into an unsigned byte.
    case VtBool: value.Set(static_cast<unsigned char>(m_int != 0 ? 1 : 0)); return true;
    case VtUI1: value.Set(static_cast<unsigned char>(m_int)); return true;
    case VtI2: value.Set(static_cast<short>(m_int)); return true;
    case VtI4: value.Set(static_cast<int>(m_int)); return true;
    case VtI8: value.Set(m_int); return true;
    case VtR4: value.Set(static_cast<float>(m_real)); return true;
    case VtR8:
    case VtDecimal: value.Set(m_real); return true;
    // QlVariant is given currency as a double in whole units, so reading it back through FromValue
    // yields VtR8, not VtCy.
    case VtCy: value.Set(double(m_int) / double(kCurrencyScale)); return true;
    case VtDate: value.Set(QlTime(m_real)); return true;
    case VtBStr: value.Set(m_text); return true;
    case VtBinary: value.Set(m_bytes.empty() ? nullptr : m_bytes.data(), int(m_bytes.size())); return true;
    default: return false;
    }
}

bool QlDaoVariant::ToDouble(double& value) const
{
    // Booleans count as integers here, so a true stored as -1 gives -1.0.
    if (IsIntegerType(m_type)) {
        value = double(m_int);
        return true;
    }
    if (IsRealType(m_type)) {
        value = m_real;
        return true;
    }
    if (m_type == VtCy) {
        value = double(m_int) / double(kCurrencyScale);
        return true;
    }
    if (m_type == VtBStr)
        return ParseReal(m_text.Cstr(), size_t(m_text.GetLength()), value);
    return false;
}

bool QlDaoVariant::ToText(QlString& text) const
{
    switch (m_type) {
    case VtBStr: text = m_text; return true;
    case VtBool: text = m_int ? "True" : "False"; return true;
    case VtUI1:
    case VtI2:
    case VtI4:
    case VtI8: text = QlString::From(m_int); return true;
    case VtR4: text = RealText(m_real, true); return true;
    case VtR8:
    case VtDecimal: text = RealText(m_real, false); return true;
    case VtCy: {
        // Negating in unsigned arithmetic keeps the lowest long long correct, since its magnitude
        // does not fit the signed type.
        const unsigned long long magnitude =
            m_int < 0 ? 0ULL - static_cast<unsigned long long>(m_int) : static_cast<unsigned long long>(m_int);
        std::string s = std::to_string(magnitude / kCurrencyScale);
        unsigned long long fraction = magnitude % kCurrencyScale;
        if (fraction) {
            char digits[8];
            // The padding to four digits keeps the place value: a fraction of 50 becomes "0050"
            // and, once the trailing zeros go, 0.005. Likewise -12500 splits into 1 and 2500 and
            // gives -1.25.
            std::snprintf(digits, sizeof digits, "%04llu", fraction);
            std::string f(digits);
            while (!f.empty() && f.back() == '0')
                f.pop_back();
            s += "." + f;
        }
        text = (m_int < 0 ? "-" : "") + s;
        return true;
    }
    case VtDate: {
        QlString formatted = QlTime(m_real).Format("%Y-%m-%d %H:%M:%S");
        // An empty result means the day count could not be formatted, and it is reported as a
        // failed conversion.
        if (formatted.IsEmpty())
            return false;
        text = formatted;
        return true;
    }
    default: return false;
    }
}

// Converts in place. Null and empty change only into each other, binary changes into nothing else,
// and asking for the type already held succeeds at once. On false the value is as it was.
bool QlDaoVariant::ChangeType(VarType type)
{
    if (type == m_type)
        return true;
    if (type == VtEmpty || type == VtNull) {
        if (!IsNull())
            return false;
        m_type = type;
        return true;
    }
    if (IsNull() || m_type == VtBinary)
        return false;

    // The new value is built apart because text points into m_text, which must stay untouched
    // until the parsing is over.
    QlDaoVariant result;
    result.m_type = type;
    const char* text = m_text.Cstr();
    const size_t length = size_t(m_text.GetLength());

    switch (type) {
    case VtBool: {
        double v = 0;
        if (m_type == VtBStr) {
            const char* p = text;
            size_t n = length;
            Trim(p, n);
            // Words are tried before numbers, in any case and with blanks around them. Any other
            // number than zero counts as true, so "2.5" gives -1 and "0" gives 0.
            if (SameText(p, n, "true"))
                v = 1;
            else if (!SameText(p, n, "false") && !ParseReal(p, n, v))
                return false;
        } else if (!ToDouble(v)) {
            return false;
        }
        result.m_int = v != 0 ? -1 : 0;
        break;
    }
    case VtUI1:
    case VtI2:
    case VtI4:
    case VtI8: {
        long long v = 0;
        if (IsIntegerType(m_type)) {
            v = m_int;
        } else if (m_type == VtCy) {
            v = RoundCurrency(m_int);
        } else if (m_type == VtBStr) {
            double d = 0;
            // The integer parse comes first because a double would lose digits beyond 2^53. The
            // real parse then takes forms such as "1e3" (1000) or "2.5" (2); "9223372036854775808"
            // fails the first, and RoundReal refuses it in the second.
            if (!ParseInteger(text, length, v) && !(ParseReal(text, length, d) && RoundReal(d, v)))
                return false;
        } else if (!RoundReal(m_real, v)) {
            return false;
        }
        // Checked after rounding, since rounding can leave the range: 255.5 becomes 256 and does
        // not fit VtUI1.
        if (!InRange(type, v))
            return false;
        result.m_int = v;
        break;
    }
    case VtR4:
    case VtR8:
    case VtDecimal:
    case VtDate: {
        double v = 0;
        if (m_type == VtBStr && type == VtDate && ParseDate(text, int(length), v)) {
        } else if (!ToDouble(v)) {
            return false;
        }
        if (type == VtR4) {
            // Tested before the cast, as a double beyond the range of float, such as 1e39, has no
            // finite float value.
            if (std::fabs(v) > FLT_MAX)
                return false;
            v = static_cast<float>(v);
        }
        result.m_real = v;
        break;
    }
    case VtCy: {
        if (IsIntegerType(m_type)) {
            // The limit is tested on whole units, before the multiplication that could overflow.
            if (m_int > static_cast<long long>(kMaxCurrency) || m_int < -static_cast<long long>(kMaxCurrency))
                return false;
            result.m_int = m_int * kCurrencyScale;
        } else {
            double v = 0;
            long long scaled = 0;
            // A NaN passes the fabs comparison, and it is RoundReal that refuses it. Scaling
            // precedes rounding, so 1.25 becomes 12500 and digits past the fourth decimal round
            // half to even.
            if (!ToDouble(v) || std::fabs(v) > kMaxCurrency || !RoundReal(v * double(kCurrencyScale), scaled))
                return false;
            result.m_int = scaled;
        }
        break;
    }
    case VtBStr: {
        QlString t;
        if (!ToText(t))
            return false;
        result.m_text = t;
        break;
    }
    default: return false;
    }
    *this = result;
    return true;
}

bool QlDaoVariant::operator==(const QlDaoVariant& other) const
{
    // No conversion takes place: a VtI4 of 1 and a VtI8 of 1 are different values.
    if (m_type != other.m_type)
        return false;
    if (IsRealType(m_type))
        return m_real == other.m_real;
    if (m_type == VtBStr)
        return m_text == other.m_text;
    if (m_type == VtBinary)
        return m_bytes == other.m_bytes;
    // Any nonzero number means true, so a 1 and a -1 compare equal.
    if (m_type == VtBool)
        return (m_int != 0) == (other.m_int != 0);
    return m_int == other.m_int;
}

bool QlDaoVariant::ParseDate(const char* text, int length, double& days)
{
    if (!text || length <= 0)
        return false;
    Scanner s{text, text + length};
    s.SkipBlanks();
    while (s.end > s.p && (s.end[-1] == ' ' || s.end[-1] == '\t'))
        --s.end;
    const char* start = s.p;
    // A time alone keeps this date, which is day zero of OLE dates, so only the fraction of a day
    // remains.
    int y = 1899, m = 12, d = 30, h = 0, mi = 0, sec = 0;
    int a = 0;
    const int digitsA = s.Number(a);
    if (digitsA > 0 && s.p < s.end && *s.p == ':') {
        // The number just read was the hour, so the scanner goes back and ParseTime reads it again
        // from the start.
        s.p = start;  // a time alone
        if (!ParseTime(s, h, mi, sec))
            return false;
    } else {
        if (digitsA == 0 || s.AtEnd())
            return false;
        const char separator = *s.p;
        if (separator != '-' && separator != '/')
            return false;
        ++s.p;
        int b = 0, c = 0;
        // Both separators must be the same character: "2024-1/5" is refused.
        if (s.Number(b) == 0 || !s.Take(separator))
            return false;
        const int digitsC = s.Number(c);
        if (digitsC == 0)
            return false;
        // The digit counts choose the order. Four digits first mean year, month, day; one or two
        // first mean month, day, year, so "3/4/2024" is March 4. A two-digit year below 30 falls
        // in the 2000s: 29 gives 2029, 30 gives 1930.
        if (digitsA == 4) {
            y = a;
            m = b;
            d = c;
        } else if (digitsA <= 2 && (digitsC == 4 || digitsC == 2)) {
            m = a;
            d = b;
            y = digitsC == 2 ? (c < 30 ? 2000 + c : 1900 + c) : c;
        } else {
            return false;
        }
        if (!ValidDate(y, m, d))
            return false;
        if (!s.AtEnd()) {
            // A blank must part date and time. Trailing blanks were cut off above, so whatever
            // follows this one has to be a complete time.
            if (*s.p != ' ' && *s.p != '\t')
                return false;
            s.SkipBlanks();
            if (!ParseTime(s, h, mi, sec))
                return false;
        }
    }
    const QlTime t(y, m, d, h, mi, sec);
    days = t.GetTime();
    return true;
}

}  // namespace Qel
