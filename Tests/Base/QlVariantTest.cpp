/*
 * Checks a variant that holds a number, time, string or byte block: its conversions, its
 * comparisons and the ownership of its contents. Copies are deep, so a test can clear or overwrite
 * the source and still read the copy. Values of different types do not compare as equal; within
 * one type the contents decide. An empty byte block is the special case, as its copy has no stream
 * at all.
 */
#include "Base/QlMemoryStream.h"
#include "Base/QlVariant.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <cmath>

using namespace Qel;

TEST(QlVariant, Conversions)
{
    struct Case {
        QlVariant v;
        int i;
        long long l;
        double d;
        const char* text;
    };
    // Floating values round half away from zero (2.5 to 3, -2.5 to -3), while a time drops its
    // fraction (2.75 to 2). Too large a double stops at INT_MAX, but a long keeps its low 32 bits:
    // 2^32 + 1 becomes 1. Text is read as far as it forms a number, and a byte block converts to 0
    // and an empty string.
    const Case cases[] = {
        {QlVariant(), 0, 0, 0.0, ""},
        {QlVariant(static_cast<unsigned char>(200)), 200, 200, 200.0, "200"},
        {QlVariant(static_cast<short>(-7)), -7, -7, -7.0, "-7"},
        {QlVariant(42), 42, 42, 42.0, "42"},
        {QlVariant(-5LL), -5, -5, -5.0, "-5"},
        {QlVariant((1LL << 32) + 1), 1, (1LL << 32) + 1, 4294967297.0, "4294967297"},
        {QlVariant(2.5), 3, 3, 2.5, "2.5"},
        {QlVariant(-2.5), -3, -3, -2.5, "-2.5"},
        {QlVariant(0.4), 0, 0, 0.4, "0.4"},
        {QlVariant(-0.4), 0, 0, -0.4, "-0.4"},
        {QlVariant(0.1), 0, 0, 0.1, "0.1"},
        {QlVariant(3.0), 3, 3, 3.0, "3.0"},
        {QlVariant(3000000000.0), INT_MAX, 3000000000LL, 3000000000.0, "3000000000.0"},
        {QlVariant(0.1f), 0, 0, double(0.1f), "0.1"},
        {QlVariant(2.5f), 3, 3, 2.5, "2.5"},
        {QlVariant(QlTime(2.75)), 2, 2, 2.75, "1900-01-01 18:00:00"},
        {QlVariant(QlString(" -12x")), -12, -12, -12.0, " -12x"},
        {QlVariant(reinterpret_cast<const unsigned char*>("abc"), 3), 0, 0, 0.0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.i, c.v.ToInt()) << c.text;
        EXPECT_EQ(c.l, c.v.ToLong()) << c.text;
        EXPECT_DOUBLE_EQ(c.d, c.v.ToDouble()) << c.text;
        EXPECT_STREQ(c.text, c.v.ToString()) << c.text;
    }
    EXPECT_EQ(QlVariant::VarInt, QlVariant(1).GetType());
    EXPECT_EQ(QlVariant::VarLong, QlVariant(1LL).GetType());
    EXPECT_EQ(QlVariant::VarTime, QlVariant(QlTime(1.0)).GetType());
}

TEST(QlVariant, TextUsesTheCLocale)
{
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "no German locale";
    // German writes a decimal comma, so a conversion that followed the locale would give 2,5.
    EXPECT_STREQ("2.5", QlVariant(2.5).ToString());
    std::setlocale(LC_ALL, "C");
}

TEST(QlVariant, Comparisons)
{
    // 1 and 1.0 differ by type alone, and 1 < 2.0 below is false for the same reason.
    EXPECT_FALSE(QlVariant(1) == QlVariant(1.0));
    EXPECT_TRUE(QlVariant(1) != QlVariant(1.0));
    EXPECT_TRUE(QlVariant(1) < QlVariant(2));
    EXPECT_FALSE(QlVariant(2) < QlVariant(1));
    EXPECT_FALSE(QlVariant(1) < QlVariant(2.0));
    // As a signed byte 200 would be -56, and the order would turn round.
    EXPECT_TRUE(QlVariant(static_cast<unsigned char>(1)) < QlVariant(static_cast<unsigned char>(200)));
    EXPECT_TRUE(QlVariant() == QlVariant());
    EXPECT_FALSE(QlVariant(std::nan("")) == QlVariant(std::nan("")));
    EXPECT_FALSE(QlVariant(std::nan("")) < QlVariant(1.0));
    EXPECT_TRUE(QlVariant(QlString("a")) < QlVariant(QlString("b")));
    EXPECT_TRUE(QlVariant(QlString("a")) == QlVariant(QlString("a")));

    const unsigned char bytes[] = {1, 2, 3};
    const QlVariant a(bytes, 3), b(bytes, 3), c(bytes, 2);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(c < a);  // equal prefixes are never less
    EXPECT_FALSE(a < b);
}

TEST(QlVariant, OwnsItsContents)
{
    QlVariant s(QlString("text"));
    s = s;
    EXPECT_STREQ("text", s.ToString());
    QlVariant copy(s);
    s.Clear();
    EXPECT_EQ(QlVariant::VarNull, s.GetType());
    EXPECT_STREQ("text", copy.ToString());
    // The argument is the variant's own string, so its text has to be copied before the old
    // contents are freed.
    copy.Set(*copy.GetValue().pString);  // re-set from its own string
    EXPECT_STREQ("text", copy.ToString());

    const unsigned char bytes[] = {9, 0, 7};
    QlVariant blob(bytes, 3);
    QlVariant blobCopy;
    blobCopy = blob;
    // Overwriting the source shows that blobCopy has bytes of its own.
    blob.Set(1);
    EXPECT_EQ(QlVariant::VarBinary, blobCopy.GetType());
    ASSERT_NE(nullptr, blobCopy.GetValue().pBlob);
    unsigned char* data = nullptr;
    unsigned int size = 0;
    blobCopy.GetValue().pBlob->TakeBuffer(data, size);
    ASSERT_EQ(3u, size);
    EXPECT_EQ(0, std::memcmp(data, bytes, 3));
    // Gives back the buffer that TakeBuffer handed out, so that the stream has its bytes again for
    // the Load below.
    blobCopy.GetValue().pBlob->GiveBuffer(data, size);
    // The copy's stream reads its bytes from the start.
    unsigned char first = 0;
    blobCopy.GetValue().pBlob->Load(&first, 1);
    EXPECT_EQ(9, first);
}

TEST(QlVariant, EmptyBlobs)
{
    QlVariant v;
    v.Set(nullptr, 0);
    EXPECT_EQ(QlVariant::VarBinary, v.GetType());
    ASSERT_NE(nullptr, v.GetValue().pBlob);
    EXPECT_EQ(nullptr, v.GetValue().pBlob->GetData());
    EXPECT_STREQ("", v.ToString());
    const QlVariant copy(v);  // an empty blob copies as a null stream
    EXPECT_EQ(QlVariant::VarBinary, copy.GetType());
    EXPECT_EQ(nullptr, copy.GetValue().pBlob);
    // v has a stream without data and copy has none, so they compare unequal although both are
    // empty.
    EXPECT_FALSE(copy == v);
    EXPECT_STREQ("", copy.ToString());
}
