// Back-ends that report odd answers are registered as they report them: one
// of type 0 with an empty name, which no lookup finds (0 always stands for
// the current type), and one of a negative type, which is found by that
// type and whose factory throws from NewRgn.
#include "Graphics/QlGraphics.h"
#include "GraphicsManagerTestLog.h"

#include <gtest/gtest.h>

using namespace GraphicsManagerTest;

namespace {

const QlGraphicsManager::QlGraphicsDefine* OddTestDefineOf(int type)
{
    for (const QlGraphicsManager::QlGraphicsDefine* define : TestManager::Global())
        if (define->m_nType == type)
            return define;
    return nullptr;
}

}  // namespace

TEST(GraphicsManagerOdd, BothAreRegisteredAsReported)
{
    ASSERT_EQ(QlGraphicsManager::GetGraphicsCount(), 2);
    const QlGraphicsManager::QlGraphicsDefine* zero = OddTestDefineOf(0);
    const QlGraphicsManager::QlGraphicsDefine* negative = OddTestDefineOf(-2);
    ASSERT_NE(zero, nullptr);
    ASSERT_NE(negative, nullptr);
    EXPECT_TRUE(zero->m_strName.IsEmpty());
    EXPECT_STREQ(negative->m_strName, "Test negative");
}

TEST(GraphicsManagerOdd, TypeZeroIsNeverFound)
{
    ASSERT_EQ(QlGraphicsManager::GetCurGraphicsType(), 0);
    const size_t before = Records().size();
    EXPECT_TRUE(QlGraphicsManager::GetGraphicsName(0).IsEmpty());
    EXPECT_EQ(QlGraphicsManager::NewPen(0), nullptr);
    EXPECT_FALSE(QlGraphicsManager::SetCurGraphicsType(0));
    EXPECT_EQ(EventsSince(before), (std::vector<std::string>{"300/29623", "300/29623", "300/29210", "300/29623",
                                                              "300/30059"}));
}

TEST(GraphicsManagerOdd, NegativeTypesAreLookedUpAsGiven)
{
    size_t before = Records().size();
    EXPECT_TRUE(QlGraphicsManager::GetGraphicsName(-1).IsEmpty());
    EXPECT_EQ(EventsSince(before), std::vector<std::string>{"300/29623"});
    EXPECT_EQ(TextsSince(before)[0], "No graphics back-end of type -1 is registered.");

    EXPECT_STREQ(QlGraphicsManager::GetGraphicsName(-2), "Test negative");
    ASSERT_TRUE(QlGraphicsManager::SetCurGraphicsType(-2));
    QlPen* pen = QlGraphicsManager::NewPen(0);
    ASSERT_NE(pen, nullptr);
    EXPECT_EQ(pen->GetGraphicsType(), -2);
    delete pen;

    // A factory that throws gives null, logged under the operation's id.
    before = Records().size();
    EXPECT_EQ(QlGraphicsManager::NewRgn(0), nullptr);
    EXPECT_EQ(EventsSince(before), (std::vector<std::string>{"negative region throws", "300/29211"}));
    EXPECT_EQ(TextsSince(before)[1], "No region of graphics type 0 can be made: no back-end of that type is "
                                     "registered, or it failed.");
    EXPECT_TRUE(QlGraphicsManager::SetCurGraphicsType(0));
}
