/*
 * Holds one tagged value at a time: a setter frees the old string or blob through Clear, writes
 * one union member and sets the matching tag. The conversions and comparisons switch on that tag
 * to choose the member they read. Strings and blobs are held by pointer and copied in full on
 * assignment. Floating values reach the integer conversions through rounding helpers that saturate
 * instead of overflowing, and blob bytes are reached by briefly taking the buffer out of the
 * stream.
 */
#include "QlVariant.h"

#include "QlDefine.h"
#include "QlMemoryStream.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace Qel {

namespace {

// Duplicates the bytes and hands the duplicate to a new stream. Null data, size 0 and a failed
// duplication end the same way, as a stream given a null buffer of size 0, so callers get a stream
// in each case.
QlMemoryStream* NewBlob(const unsigned char* data, unsigned int size)
{
    void* block = nullptr;
    if (data && size > 0 && !qlmemdup(&block, data, size))
        block = nullptr;
    QlMemoryStream* blob = new QlMemoryStream;
    blob->Open(QlStreamLoad, 0, nullptr);
    blob->GiveBuffer(static_cast<unsigned char*>(block), block ? size : 0);
    return blob;
}

// The blob's block; the stream keeps owning it, its read cursor at the start.
unsigned char* BlobBuffer(QlMemoryStream* blob, unsigned int& size)
{
    size = 0;
    if (!blob)
        return nullptr;
    unsigned char* data = nullptr;
    // The stream shows its block only by handing it over, so it is given back at once and nothing
    // may return between the two calls. Comparing or copying a const variant therefore still
    // touches its stream for a moment.
    blob->TakeBuffer(data, size);
    blob->GiveBuffer(data, size);
    if (!data)
        size = 0;
    return data;
}

// Half away from zero, saturating at the target's range (NaN gives 0).
long long RoundLong(double v)
{
    // 2.5 becomes 3.0 and -2.5 becomes -3.0; the cast below then cuts off what is left, so 0.4
    // becomes 0.9 and ends as 0.
    const double r = v > 0 ? v + 0.5 : v - 0.5;
    if (!(r == r))
        return 0;
    // As a double this literal is 2^63, one above LLONG_MAX, so the test must include equality.
    // Casting a value out of range would be undefined.
    if (r >= 9223372036854775807.0)
        return LLONG_MAX;
    if (r <= -9223372036854775808.0)
        return LLONG_MIN;
    return static_cast<long long>(r);
}

// Drops the fraction towards zero, 2.9 to 2 and -2.9 to -2, with the same NaN and range rules as
// RoundLong. The conversions use it for times.
long long TruncLong(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 9223372036854775807.0)
        return LLONG_MAX;
    if (v <= -9223372036854775808.0)
        return LLONG_MIN;
    return static_cast<long long>(v);
}

// Narrows after rounding: a double of 3e9 passes RoundLong unchanged and ends here as 2147483647.
int ClampInt(long long v)
{
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

}  // namespace

// The tag decides which pointer is deleted, so it has to match the union at this point. Afterwards
// the tag is VarNull, and a second call deletes nothing.
void QlVariant::Clear()
{
    if (m_type == VarBinary)
        delete m_value.pBlob;
    else if (m_type == VarString)
        delete m_value.pString;
    m_type = VarNull;
    m_value.lVal = 0;
}

void QlVariant::Set(unsigned char v)
{
    Clear();
    m_value.bVal = v;
    m_type = VarByte;
}

void QlVariant::Set(short v)
{
    Clear();
    m_value.sVal = v;
    m_type = VarShort;
}

void QlVariant::Set(int v)
{
    Clear();
    m_value.iVal = v;
    m_type = VarInt;
}

void QlVariant::Set(long long v)
{
    Clear();
    m_value.lVal = v;
    m_type = VarLong;
}

void QlVariant::Set(float v)
{
    Clear();
    m_value.fVal = v;
    m_type = VarFloat;
}

void QlVariant::Set(double v)
{
    Clear();
    m_value.dVal = v;
    m_type = VarDouble;
}

void QlVariant::Set(const QlTime& v)
{
    const double t = v.GetTime();  // v may live in this variant's value
    Clear();
    m_value.tmVal = t;
    m_type = VarTime;
}

void QlVariant::Set(const QlString& v)
{
    QlString* copy = new QlString(v);  // before Clear: v may be this variant's string
    Clear();
    m_value.pString = copy;
    m_type = VarString;
}

void QlVariant::Set(const unsigned char* data, int size)
{
    // Built before Clear, because data may point into this variant's own blob. A negative size
    // counts as 0.
    QlMemoryStream* blob = NewBlob(data, size > 0 ? unsigned(size) : 0);
    Clear();
    m_value.pBlob = blob;
    m_type = VarBinary;
}

const QlVariant& QlVariant::operator=(const QlVariant& other)
{
    // Without this test Clear would delete the very string or blob that is about to be copied.
    if (&other == this)
        return *this;
    Clear();
    switch (other.m_type) {
    case VarBinary: {
        unsigned int size = 0;
        const unsigned char* data = BlobBuffer(other.m_value.pBlob, size);
        // A source blob without bytes is copied as a null pointer under the VarBinary tag, so code
        // reading pBlob has to allow for null.
        m_value.pBlob = size ? NewBlob(data, size) : nullptr;
        break;
    }
    case VarString:
        m_value.pString = other.m_value.pString ? new QlString(*other.m_value.pString) : nullptr;
        break;
    case VarFloat:
        m_value.fVal = other.m_value.fVal;
        break;
    // Null and the remaining plain kinds own nothing, so copying the whole union is enough.
    default:
        m_value = other.m_value;
        break;
    }
    // Set last: if an allocation above throws, the variant is still the VarNull that Clear left.
    m_type = other.m_type;
    return *this;
}

double QlVariant::ToDouble() const
{
    switch (m_type) {
    case VarByte: return m_value.bVal;
    case VarShort: return m_value.sVal;
    case VarInt: return m_value.iVal;
    case VarLong: return double(m_value.lVal);
    case VarFloat: return m_value.fVal;
    case VarDouble: return m_value.dVal;
    case VarTime: return m_value.tmVal;
    case VarString: return m_value.pString ? m_value.pString->ToDouble() : 0.0;
    default: return 0.0;
    }
}

// Floats and doubles round and saturate, times lose their fraction, and null and blobs give 0. So
// 1.9 gives 2 as a double but 1 as a time.
int QlVariant::ToInt() const
{
    switch (m_type) {
    case VarByte: return m_value.bVal;
    case VarShort: return m_value.sVal;
    case VarInt: return m_value.iVal;
    // 4294967301 (2^32 + 5) gives 5 here, while the same number held as a double gives INT_MAX.
    case VarLong: return static_cast<int>(static_cast<uint32_t>(m_value.lVal));  // the low 32 bits
    case VarFloat: return ClampInt(RoundLong(m_value.fVal));
    case VarDouble: return ClampInt(RoundLong(m_value.dVal));
    case VarTime: return ClampInt(TruncLong(m_value.tmVal));
    case VarString: return m_value.pString ? m_value.pString->ToInt(10) : 0;
    default: return 0;
    }
}

long long QlVariant::ToLong() const
{
    switch (m_type) {
    case VarByte: return m_value.bVal;
    case VarShort: return m_value.sVal;
    case VarInt: return m_value.iVal;
    case VarLong: return m_value.lVal;
    case VarFloat: return RoundLong(m_value.fVal);
    case VarDouble: return RoundLong(m_value.dVal);
    case VarTime: return TruncLong(m_value.tmVal);
    case VarString: return m_value.pString ? m_value.pString->ToLong(10) : 0;
    default: return 0;
    }
}

QlString QlVariant::ToString() const
{
    QlString s;
    switch (m_type) {
    case VarByte: s.Format("%hd", short(m_value.bVal)); break;
    case VarShort: s.Format("%hd", m_value.sVal); break;
    case VarInt: s.Format("%d", m_value.iVal); break;
    case VarLong: s = QlString::From(m_value.lVal, 10); break;
    case VarFloat: s.Format("%g", double(m_value.fVal)); break;
    case VarDouble:
        // Six decimals are written, then trailing zeros go: 2.500000 becomes 2.5, and 3.000000
        // becomes "3." and then 3.0, so a whole double still shows a decimal point. Text without a
        // point, such as that of an infinity, is left alone.
        s.Format("%lf", m_value.dVal);
        if (s.Find('.') >= 0) {
            s.TrimRight('0');
            if (s.GetLength() > 0 && s[s.GetLength() - 1] == '.')
                s += '0';
        }
        break;
    case VarTime: s = QlTime(m_value.tmVal).Format("%Y-%m-%d %X"); break;
    case VarString:
        if (m_value.pString)
            s = *m_value.pString;
        break;
    default: break;
    }
    return s;
}

unsigned char QlVariant::operator==(const QlVariant& other) const
{
    if (&other == this)
        return 1;
    // No conversion takes place: an int 1 and a long long 1 are unequal.
    if (m_type != other.m_type)
        return 0;
    switch (m_type) {
    case VarNull: return 1;
    case VarByte: return m_value.bVal == other.m_value.bVal;
    case VarShort: return m_value.sVal == other.m_value.sVal;
    case VarInt: return m_value.iVal == other.m_value.iVal;
    case VarLong: return m_value.lVal == other.m_value.lVal;
    case VarFloat: return m_value.fVal == other.m_value.fVal;
    case VarDouble: return m_value.dVal == other.m_value.dVal;
    case VarTime: return m_value.tmVal == other.m_value.tmVal;
    case VarBinary: {
        if (!m_value.pBlob || !other.m_value.pBlob)
            return 0;
        unsigned int n1 = 0, n2 = 0;
        const unsigned char* a = BlobBuffer(m_value.pBlob, n1);
        const unsigned char* b = BlobBuffer(other.m_value.pBlob, n2);
        // The lengths are compared first, so memcmp stays within both blocks; it is skipped for
        // length 0, where the pointers may be null.
        return n1 == n2 && (n1 == 0 || std::memcmp(a, b, n1) == 0);
    }
    case VarString:
        return m_value.pString && other.m_value.pString &&
               m_value.pString->Compare(*other.m_value.pString) == 0;
    default: return 0;
    }
}

unsigned char QlVariant::operator<(const QlVariant& other) const
{
    // Values of different kinds have no order: the answer is 0 whichever side they stand on.
    if (m_type != other.m_type)
        return 0;
    switch (m_type) {
    case VarNull: return 1;
    case VarByte: return m_value.bVal < other.m_value.bVal;
    case VarShort: return m_value.sVal < other.m_value.sVal;
    case VarInt: return m_value.iVal < other.m_value.iVal;
    case VarLong: return m_value.lVal < other.m_value.lVal;
    case VarFloat: return m_value.fVal < other.m_value.fVal;
    case VarDouble: return m_value.dVal < other.m_value.dVal;
    case VarTime: return m_value.tmVal < other.m_value.tmVal;
    case VarBinary: {
        if (!m_value.pBlob || !other.m_value.pBlob)
            return 0;
        unsigned int n1 = 0, n2 = 0;
        const unsigned char* a = BlobBuffer(m_value.pBlob, n1);
        const unsigned char* b = BlobBuffer(other.m_value.pBlob, n2);
        return n1 < n2 && (n1 == 0 || std::memcmp(a, b, n1) < 0);
    }
    case VarString:
        return m_value.pString && other.m_value.pString && m_value.pString->Compare(*other.m_value.pString) < 0;
    default: return 0;
    }
}

}  // namespace Qel
