/*
 * Computes 32-bit hash codes without keeping any state. The number hashes fold or cut a value's
 * bits down to 32, while both text hashes run two accumulators from kSeed through Mix and join
 * them in Finish. The text hashes take different input, single bytes against pairs of UCS-2 units,
 * so their codes for one text are not interchangeable.
 */
#include "QlHashCode.h"

#include "QlStringUCS2LE.h"

#include <cstring>

namespace Qel {

namespace {

constexpr uint32_t kSeed = 352654597u;        // 0x15051505
constexpr uint32_t kCombine = 1566083941u;    // 0x5D588B65

// (h * 33 + (h >> 27, arithmetic)) ^ x, in 32-bit wrap-around arithmetic.
uint32_t Mix(uint32_t h, uint32_t x)
{
    const uint32_t shifted = static_cast<uint32_t>(static_cast<int32_t>(h) >> 27);
    return (h * 33u + shifted) ^ x;
}

int Finish(uint32_t h1, uint32_t h2)
{
    return static_cast<int32_t>(h2 * kCombine + h1);
}

}  // namespace

int QlHashCode::ByteToHashCode(unsigned char b)
{
    return b;
}

int QlHashCode::BoolToHashCode(unsigned char b)
{
    return b ? 1 : 0;
}

int QlHashCode::ShortToHashCode(short s)
{
    // The sign-extended value is laid over its own upper half: 1 gives 0x00010001, and a negative
    // value such as -2 comes back as -2.
    const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(s));
    return static_cast<int32_t>((v << 16) | v);
}

int QlHashCode::LONGToHashCode(int64_t v)
{
    // Values that differ by a multiple of 2^32 share a code.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

int QlHashCode::PointerToHashCode(const void* p)
{
    return LONGToHashCode(static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)));
}

int QlHashCode::FloatToHashCode(float f)
{
    // 0.0 and -0.0 compare equal but differ in their bits, so both must give 0.
    if (f == 0.0f)
        return 0;
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return static_cast<int32_t>(bits);
}

int QlHashCode::DoubleToHashCode(double d)
{
    if (d == 0.0)
        return 0;
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof(bits));
    return static_cast<int32_t>(static_cast<uint32_t>(bits) ^ static_cast<uint32_t>(bits >> 32));
}

int QlHashCode::FastStringToHashCode(const QlString& text)
{
    uint32_t h1 = kSeed;
    uint32_t h2 = kSeed;
    const std::string& s = text.StdString();
    // Sign-extends the byte, so the code does not depend on whether char is signed.
    const auto widen = [](char c) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))); };
    for (size_t i = 0; i < s.size(); i += 2) {
        h1 = Mix(h1, widen(s[i]));
        if (i + 1 < s.size())
            h2 = Mix(h2, widen(s[i + 1]));
    }
    return Finish(h1, h2);
}

int QlHashCode::StringToHashCode(const QlString& text)
{
    const QlStringUCS2LE ucs2(text, QlTextCodec::DefaultCharset);
    const char16_t* units = ucs2.Cstr();
    const size_t count = size_t(ucs2.GetLength()) + 1;  // with the terminator
    const auto unit = [units, count](size_t i) { return i < count ? uint32_t(units[i]) : 0u; };
    uint32_t h1 = kSeed;
    uint32_t h2 = kSeed;
    for (size_t i = 0; i < count; i += 4) {
        h1 = Mix(h1, unit(i) | (unit(i + 1) << 16));
        // The second word exists when more than two units are left: "a" and its terminator fill
        // just h1, while "ab" also reaches h2.
        if (count - i > 2)
            h2 = Mix(h2, unit(i + 2) | (unit(i + 3) << 16));
    }
    return Finish(h1, h2);
}

}  // namespace Qel
