/*
 * Pins the hash codes of primitive values and texts to exact numbers, so a change in the mixing
 * shows up at once. The primitive checks mostly concern widths and signs: which bits survive and
 * how negative input is extended. The text checks run the same kind of input through the fast and
 * the full string hash, which give different results for most of it.
 */
#include "Base/QlHashCode.h"
#include "TestCodePage.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qel;

TEST(QlHashCode, Primitives)
{
    EXPECT_EQ(QlHashCode::ByteToHashCode(200), 200);
    EXPECT_EQ(QlHashCode::BoolToHashCode(7), 1);
    EXPECT_EQ(QlHashCode::BoolToHashCode(0), 0);
    EXPECT_EQ(QlHashCode::ShortToHashCode(1), 65537);
    EXPECT_EQ(QlHashCode::ShortToHashCode(-1), -1);
    // The value is sign-extended before it is combined with its shifted copy: 0xFFFFFFFE |
    // 0xFFFE0000 stays -2, whereas an unsigned low half would give 0xFFFEFFFE.
    EXPECT_EQ(QlHashCode::ShortToHashCode(-2), -2);
    // The upper 32 bits have no influence on the result.
    EXPECT_EQ(QlHashCode::LONGToHashCode(0x123456789ABCDEF0LL), static_cast<int>(0x9ABCDEF0u));
    EXPECT_EQ(QlHashCode::PointerToHashCode(reinterpret_cast<void*>(uintptr_t(0x1234))), 0x1234);
    EXPECT_EQ(QlHashCode::FloatToHashCode(0.0f), 0);
    // Both zeros compare equal, so they must hash alike although the sign bit differs.
    EXPECT_EQ(QlHashCode::FloatToHashCode(-0.0f), 0);
    EXPECT_EQ(QlHashCode::FloatToHashCode(1.0f), 0x3F800000);
    EXPECT_EQ(QlHashCode::DoubleToHashCode(0.0), 0);
    EXPECT_EQ(QlHashCode::DoubleToHashCode(-0.0), 0);
    // 1072693248 is 0x3FF00000, the upper half of the bits of 1.0, whose lower half is zero.
    EXPECT_EQ(QlHashCode::DoubleToHashCode(1.0), 1072693248);
    EXPECT_EQ(QlHashCode::DoubleToHashCode(-1.0), static_cast<int>(0xBFF00000u));
}

TEST(QlHashCode, Texts)
{
    const QlTest::CodePage codePage(936);  // the texts here are GB18030
    // Values worked out by hand from the mixing rule.
    static const struct {
        const char* text;
        int fast;
    } fast[] = {{"", 757602046},
                {"a", -842352705},
                {"ab", 2101109631},
                {"hello world", 999733123},
                {"\xd6\xd0\xce\xc4", 1496838664}};  // bytes above 127 enter signed
    for (const auto& c : fast)
        EXPECT_EQ(QlHashCode::FastStringToHashCode(c.text), c.fast) << c.text;

    static const struct {
        const char* text;
        int full;
    } full[] = {{"", -842352736},   // the terminator unit alone
                {"a", -842352705},
                {"abc", 536991770},
                {"abcd", 398758096},  // last group: terminator paired with 0
                {"\xd6\xd0\xce\xc4", -1487580307}};  // GB18030 bytes of two Chinese characters
    for (const auto& c : full)
        EXPECT_EQ(QlHashCode::StringToHashCode(c.text), c.full) << c.text;
}
