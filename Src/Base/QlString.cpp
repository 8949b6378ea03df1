/*
 * Implements a byte string that pairs a std::string with a charset number. Editing, trimming,
 * extraction and search pass the bytes to the Detail templates, which clamp positions and treat
 * null text as nothing; case change, reversal, number conversion, formatting and splitting are
 * worked out here. The charset steers just the case changes and the reversal in this code, while
 * comparison and hashing ignore it. The signed From overloads end in the unsigned long long one,
 * and both printf-style entries end in FormatLoop. Zero bytes can sit inside the text, but copying
 * a string cuts it at the first.
 */
#include "QlString.h"
#include "QlTextCodec.h"

#include "QlPlatform.h"
#include "QlStringAlgorithm.h"
#include "QlToolkit.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace Qel {

// ---- Construction ------------------------------------------------------------

QlString::QlString(const char* text, int count)
{
    // Takes exactly count bytes, zero bytes included, so text must have that many readable. A null
    // text or a count below 1 gives an empty string.
    if (text && count > 0)
        m_text.assign(text, static_cast<size_t>(count));
}

QlString::QlString(char c, int count)
{
    if (count > 0)
        m_text.assign(static_cast<size_t>(count), c);
}

QlString::QlString(const QlString& other) : m_text(other.m_text.c_str()), m_charset(other.m_charset) {}

QlString::QlString(QlString&& other) noexcept : m_text(std::move(other.m_text)), m_charset(other.m_charset)
{
    // The cut can only shorten the text, since strlen stops at or before the terminator; nothing
    // is allocated, which keeps the noexcept promise.
    m_text.resize(std::strlen(m_text.c_str()));
    // A moved-from std::string has unspecified contents, so it is emptied explicitly.
    other.m_text.clear();
}

QlString& QlString::operator=(const QlString& other)
{
    // Assigning a string to itself must change nothing; without this test the text would lose what
    // follows its first zero byte.
    if (this != &other) {
        m_text.assign(other.m_text.c_str());
        m_charset = other.m_charset;
    }
    return *this;
}

QlString& QlString::operator=(QlString&& other) noexcept
{
    // Without this test a self-move would reach the clear() below and lose the text.
    if (this != &other) {
        m_text.swap(other.m_text);
        m_text.resize(std::strlen(m_text.c_str()));
        m_charset = other.m_charset;
        other.m_text.clear();
    }
    return *this;
}

QlString& QlString::operator=(const char* text)
{
    m_text.assign(text ? text : "");
    // Plain text brings no charset of its own, so the string returns to the default, as if newly
    // constructed from text.
    m_charset = 1;
    return *this;
}

// ---- Raw access --------------------------------------------------------------

void QlString::SetLength(int length)
{
    // Growth is filled with zero bytes that count in GetLength: "abc" after SetLength(10) has
    // length 10, yet a copy of it has length 3. A negative length empties the text.
    m_text.resize(length > 0 ? static_cast<size_t>(length) : 0);
}

void QlString::SetCapacity(int capacity)
{
    if (capacity > 0)
        m_text.reserve(static_cast<size_t>(capacity));
}

void QlString::Append(const char* text, int count)
{
    // Unlike operator+=, this keeps zero bytes among the count bytes it adds.
    if (text && count > 0)
        m_text.append(text, static_cast<size_t>(count));
}

// ---- Editing -------------------------------------------------------------------

int QlString::Delete(int index, int count)
{
    // Returns the new length. A negative index becomes 0 without shortening count: Delete(-2, 3)
    // on "abcdef" leaves "def" and returns 3.
    return Detail::Delete(m_text, index, count);
}

int QlString::Insert(int index, const char* text)
{
    return Detail::Insert(m_text, index, text);
}

int QlString::Insert(int index, char c, int count)
{
    return Detail::Insert(m_text, index, c, count);
}

int QlString::Remove(char c)
{
    return Detail::Remove(m_text, c);
}

int QlString::Replace(char from, char to)
{
    return Detail::Replace(m_text, from, to);
}

int QlString::Replace(const char* from, const char* to)
{
    // Returns the number of replacements; matches do not overlap, so replacing "aa" by "b" in
    // "aaa" gives "ba" and returns 1. A null or empty from, or a null to, changes nothing.
    return Detail::Replace(m_text, from, to);
}

QlString& QlString::operator+=(const QlString& text)
{
    // Adds the other text up to its first zero byte; the charset of this string stays.
    m_text.append(text.m_text.c_str());
    return *this;
}

QlString& QlString::operator+=(char c)
{
    m_text.push_back(c);
    return *this;
}

QlString& QlString::operator+=(const char* text)
{
    if (text)
        m_text.append(text);
    return *this;
}

QlString QlString::operator+(char c) const
{
    // The copy carries the charset of the left operand into the result.
    QlString r(*this);
    return r += c;
}

QlString QlString::operator+(const char* text) const
{
    QlString r(*this);
    return r += text;
}

QlString QlString::operator+(const QlString& text) const
{
    QlString r(*this);
    return r += text;
}

QlString operator+(char c, const QlString& text)
{
    // The left operand has no charset here, so the result has the default one, not that of text.
    QlString r(c, 1);
    return r += text;
}

QlString operator+(const char* text, const QlString& other)
{
    QlString r(text);
    return r += other;
}

namespace {

// UTF-8 text: the bytes of a character other than ASCII all have the high bit
// set, so no byte of one is taken for a letter and none needs skipping.
bool IsUtf8Text(int charset)
{
    // The default charset is resolved at the time of the call, so the answer follows the toolkit's
    // current setting.
    return charset == QlTextCodec::UTF8Charset ||
           (charset == QlTextCodec::DefaultCharset && QlToolkit::GetCurCharset() == QlTextCodec::UTF8Charset);
}

}  // namespace

QlString& QlString::MakeUpper()
{
    const bool utf8 = IsUtf8Text(m_charset);
    for (size_t i = 0; i < m_text.size(); ++i) {
        // The second byte of a pair can have the value of an ASCII letter, and changing it would
        // make another character. A lead byte at the very end just ends the loop.
        if (!utf8 && QlToolkit::IsLeadByte(m_text[i]))
            ++i;  // skip the pair
        else if (QlToolkit::IsLittleLetter(m_text[i]))
            m_text[i] = static_cast<char>(m_text[i] - 'a' + 'A');
    }
    return *this;
}

QlString& QlString::MakeLower()
{
    const bool utf8 = IsUtf8Text(m_charset);
    for (size_t i = 0; i < m_text.size(); ++i) {
        if (!utf8 && QlToolkit::IsLeadByte(m_text[i]))
            ++i;
        else if (QlToolkit::IsBigLetter(m_text[i]))
            m_text[i] = static_cast<char>(m_text[i] - 'A' + 'a');
    }
    return *this;
}

QlString& QlString::MakeReverse()
{
    if (IsUtf8Text(m_charset)) {
        // Reverse the bytes of each character first so that reversing the
        // whole keeps their order.
        for (size_t i = 0; i < m_text.size();) {
            size_t end = i + 1;
            // Takes in all continuation bytes that follow, without checking how many the first
            // byte announces. An ASCII or stray continuation byte forms a unit by itself. The
            // bytes E4 B8 AD 41 become AD B8 E4 41 here and 41 E4 B8 AD after the final reversal.
            if (static_cast<unsigned char>(m_text[i]) >= 0xC0)
                while (end < m_text.size() && (static_cast<unsigned char>(m_text[end]) & 0xC0) == 0x80)
                    ++end;
            std::reverse(m_text.begin() + i, m_text.begin() + end);
            i = end;
        }
    } else {
        // Swap each two-byte pair first so that reversing keeps its byte order.
        for (size_t i = 0; i + 1 < m_text.size(); ++i) {
            // D6 D0 41 becomes D0 D6 41 here and 41 D6 D0 after the final reversal. The extra step
            // keeps the moved bytes from being paired again; a lead byte with nothing after it
            // stays single.
            if (QlToolkit::IsLeadByte(m_text[i])) {
                std::swap(m_text[i], m_text[i + 1]);
                ++i;
            }
        }
    }
    std::reverse(m_text.begin(), m_text.end());
    return *this;
}

QlString& QlString::TrimLeft()
{
    return TrimLeft(Detail::Whitespace<char>());
}

QlString& QlString::TrimRight()
{
    return TrimRight(Detail::Whitespace<char>());
}

QlString& QlString::TrimLeft(char c)
{
    // A text made up wholly of c becomes empty.
    Detail::TrimLeft(m_text, c);
    return *this;
}

QlString& QlString::TrimRight(char c)
{
    Detail::TrimRight(m_text, c);
    return *this;
}

QlString& QlString::TrimLeft(const char* set)
{
    Detail::TrimLeft(m_text, set);
    return *this;
}

QlString& QlString::TrimRight(const char* set)
{
    Detail::TrimRight(m_text, set);
    return *this;
}

// ---- Extraction and search ------------------------------------------------------

QlString QlString::Piece(size_t first, size_t count) const
{
    // The piece is built from a pointer and a count, so zero bytes inside it survive, and its
    // charset is the default one.
    return Detail::Piece<QlString>(m_text, first, count);
}

QlString QlString::Left(int count) const
{
    return Detail::Left<QlString>(m_text, count);
}

QlString QlString::Right(int count) const
{
    return Detail::Right<QlString>(m_text, count);
}

QlString QlString::Mid(int first) const
{
    return Detail::Mid<QlString>(m_text, first);
}

QlString QlString::Mid(int first, int count) const
{
    // A negative first becomes 0 without reducing count: Mid(-1, 2) of "abc" is "ab".
    return Detail::Mid<QlString>(m_text, first, count);
}

QlString QlString::SpanIncluding(const char* set) const
{
    return Piece(0, Detail::SpanIncluding(m_text, set));
}

QlString QlString::SpanExcluding(const char* set) const
{
    return Piece(0, Detail::SpanExcluding(m_text, set));
}

int QlString::Find(char c, int start) const
{
    return Detail::Find(m_text, c, start);
}

int QlString::Find(const char* text, int start) const
{
    return Detail::Find(m_text, text, start);
}

int QlString::ReverseFind(char c) const
{
    return Detail::ReverseFind(m_text, c);
}

int QlString::FindOneOf(const char* set) const
{
    return Detail::FindOneOf(m_text, set);
}

// ---- Comparison and hashing --------------------------------------------------------

int QlString::Compare(const char* text) const
{
    // The whole length counts: "abc" padded with zero bytes by SetLength compares greater than
    // "abc". A null text equals an empty string.
    return Detail::Compare(m_text, text);
}

bool QlString::operator==(const char* text) const
{
    return Compare(text) == 0;
}

bool QlString::operator<(const QlString& text) const
{
    // Orders by unsigned byte values, case included, so the order differs from that of
    // CompareNoCase.
    return m_text < text.m_text;
}

int QlString::CompareNoCase(const QlString& text) const
{
    // Length decides first, so this is not alphabetical order: "b" against "aa" gives -1.
    if (GetLength() != text.GetLength())
        return GetLength() - text.GetLength();
    for (size_t i = 0; i < m_text.size(); ++i) {
        const char a = m_text[i];
        const char b = text.m_text[i];
        bool same;
        if (QlToolkit::IsLeadByte(a) || QlToolkit::IsLeadByte(b))
            same = a == b;
        else
            same = std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        // The bytes are subtracted as signed values, so one with the high bit set ranks below
        // ASCII.
        if (!same)
            return static_cast<signed char>(a) - static_cast<signed char>(b);
    }
    return 0;
}

int QlString::CompareNoCase(const char* text) const
{
    return CompareNoCase(QlString(text));
}

unsigned int QlString::HashVal() const
{
    uint32_t h = 0;
    // Sign extension is spelled out so that the hash is the same whether plain char is signed or
    // not. For "ab" it goes 97, then 97 * 33 = 3201, and 3201 ^ 98 = 3299. Strings equal under
    // operator== hash alike, as both look at the bytes and not the charset.
    for (char c : m_text)
        h = (h * 33u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return h;
}

// ---- Numbers -----------------------------------------------------------------------

int QlString::ToInt(int base) const
{
    // 32-bit long semantics: out-of-range values clamp as strtol's do there.
    const long long v = std::strtoll(m_text.c_str(), nullptr, base);
    // "3000000000" gives 2147483647; text without a leading number gives 0.
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

unsigned int QlString::ToUInt(int base) const
{
    // 32-bit unsigned long semantics: a magnitude beyond 32 bits gives the
    // maximum, a negative one wraps.
    const char* p = m_text.c_str();
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // The sign is taken off by hand because strtoull would negate in 64 bits: "-5" would then
    // exceed UINT_MAX and clamp, instead of wrapping to 4294967291.
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    // strtoull accepts a sign itself, so "+-5" would otherwise convert.
    if (*p == '-' || *p == '+')
        return 0;  // a second sign converts nothing
    const unsigned long long magnitude = std::strtoull(p, nullptr, base);
    if (magnitude > UINT_MAX)
        return UINT_MAX;
    const unsigned int m = static_cast<unsigned int>(magnitude);
    return negative ? 0u - m : m;
}

double QlString::ToDouble() const
{
    return Platform::StrToDouble(m_text.c_str(), nullptr);
}

float QlString::ToFloat() const
{
    return static_cast<float>(ToDouble());
}

unsigned long long QlString::ToULong(int base) const
{
    // Characters that are not digits are passed over rather than ending the number: "1,234" gives
    // 1234 and "-5" gives 5. Bases other than 10 and 16 give 0, and overflow wraps modulo 2 to the
    // 64th.
    unsigned long long value = 0;
    if (base == 16) {
        size_t i = 0;
        if (m_text.size() >= 2 && m_text[0] == '0' && (m_text[1] == 'x' || m_text[1] == 'X'))
            i = 2;
        for (; i < m_text.size(); ++i) {
            const char c = m_text[i];
            if (QlToolkit::IsDigit(c))
                value = value * 16 + static_cast<unsigned>(c - '0');
            else if (c >= 'A' && c <= 'F')
                value = value * 16 + static_cast<unsigned>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
        }
    } else if (base == 10) {
        for (char c : m_text)
            if (QlToolkit::IsDigit(c))
                value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

long long QlString::ToLong(int base) const
{
    QlString rest(*this);
    rest.TrimLeft();
    if (rest.IsEmpty())
        return 0;
    // Just base 10 honours a minus; in base 16 ToULong skips it, so "-1F" gives 31. TrimLeft
    // removes a whole run of minus signs, so "--5" gives -5.
    if (base == 10 && rest.m_text[0] == '-') {
        rest.TrimLeft('-');
        // Negating as unsigned lets the smallest long long come out without signed overflow.
        return static_cast<long long>(0ull - rest.ToULong(10));
    }
    return static_cast<long long>(rest.ToULong(base));
}

QlString QlString::From(unsigned long long value, int base)
{
    QlString r;
    if (base < 2 || base > 36)
        return r;  // no digits exist for such a base
    // The largest 64-bit value has 20 decimal digits; smaller bases may need more, and the string
    // then grows.
    r.m_text.reserve(20);
    // The body runs once even for 0, giving "0". Digits come out lowest first, hence the reversal:
    // 255 in base 16 ends as "0XFF".
    do {
        const unsigned digit = static_cast<unsigned>(value % static_cast<unsigned>(base));
        r.m_text.push_back(static_cast<char>(digit <= 9 ? '0' + digit : 'A' + digit - 10));
        value /= static_cast<unsigned>(base);
    } while (value != 0);
    std::reverse(r.m_text.begin(), r.m_text.end());
    if (base == 16)
        r.m_text.insert(0, "0X");
    return r;
}

QlString QlString::From(unsigned int value, int base)
{
    return From(static_cast<unsigned long long>(value), base);
}

QlString QlString::From(long long value, int base)
{
    // In other bases a negative value shows its 64-bit two's complement pattern: -1 in base 16
    // gives "0X" and sixteen F's, also when it comes from an int.
    if (base == 10 && value < 0) {
        QlString r = From(0ull - static_cast<unsigned long long>(value), base);
        r.m_text.insert(0, 1, '-');
        return r;
    }
    return From(static_cast<unsigned long long>(value), base);
}

QlString QlString::From(int value, int base)
{
    return From(static_cast<long long>(value), base);
}

// ---- Formatting ----------------------------------------------------------------------

void QlString::FormatLoop(int size, const char* format, va_list args)
{
    // Lives until the function returns, so all attempts format numbers under the C locale.
    Platform::CNumericScope cLocale;
    int written = 0;
    for (;;) {
        // The string itself is the output buffer, so no argument may point into it. The size + 1
        // passed below counts the terminator, which lands on the string's own.
        m_text.resize(static_cast<size_t>(size));
        va_list attempt;
        // vsnprintf uses up the list it is given, so each attempt needs a fresh copy; args itself
        // stays for the caller to end.
        va_copy(attempt, args);
        written = std::vsnprintf(&m_text[0], static_cast<size_t>(size) + 1, format, attempt);
        va_end(attempt);
        if (written < 0) {
            if (size > INT_MAX / 2) {
                written = 0;  // a format that cannot be expanded gives an empty text
                break;
            }
            size *= 2;
        } else if (written > size) {
            // The result reports the length needed, so the next attempt fits: with size 130 and
            // 500 bytes needed, the second pass runs at 500 and ends the loop.
            size = written;
        } else {
            break;
        }
    }
    m_text.resize(static_cast<size_t>(written));
}

void QlString::Format(const char* format, ...)
{
    if (!format || !*format) {
        m_text.clear();
        return;
    }
    va_list args;
    va_start(args, format);
    FormatLoop(static_cast<int>(std::strlen(format)) + 128, format, args);
    va_end(args);
}

void QlString::FormatV(const char* format, va_list args)
{
    if (!format || !*format) {
        m_text.clear();
        return;
    }
    // The length is just a first guess that FormatLoop corrects, but it must be above zero, since
    // doubling zero on an error would never end.
    FormatLoop(static_cast<int>(std::strlen(format)) + 5, format, args);
}

// ---- Splitting -----------------------------------------------------------------------

int QlString::Split(QlArray<QlString>& parts, const QlString& separator, bool whole) const
{
    parts.RemoveAll();
    const std::string& sep = separator.m_text;
    if (whole) {
        if (sep.empty()) {
            parts.Add(Mid(0));  // an empty separator cuts nowhere
            return parts.GetSize();
        }
        size_t start = 0;
        // Empty parts are kept: "a,,b" cut at "," gives "a", "" and "b".
        for (size_t p = m_text.find(sep); p != std::string::npos; p = m_text.find(sep, start)) {
            parts.Add(Piece(start, p - start));
            start = p + sep.size();
        }
        // A separator at the end leaves an empty last part, and an empty text gives one empty
        // part.
        parts.Add(Piece(start, std::string::npos));
        return parts.GetSize();
    }
    // Here any byte of the separator cuts and empty parts vanish: ",a,;b" with ",;" gives "a" and
    // "b", and an empty text gives no parts.
    Detail::ForEachRun(m_text, std::string_view(sep),
                       [&](size_t first, size_t count) { parts.Add(Piece(first, count)); });
    return parts.GetSize();
}

}  // namespace Qel
