// One back-end of type 4: lookups by the current type fail until it is made
// current, its objects are of its type and go through their own
// destructors, and unloading deletes its factory and frees the module.
#include "Graphics/QlGraphics.h"
#include "GraphicsManagerTestLog.h"

#include <gtest/gtest.h>

#include <functional>

using namespace GraphicsManagerTest;

namespace {

struct PostScriptTestCase {
    const char* kind;
    std::function<int(int)> makeAndDelete;  // the object's graphics type, -1 for none
    int id;
};

template <class T>
int PostScriptTestTypeOf(T* object)
{
    if (!object)
        return -1;
    const int type = object->GetGraphicsType();
    delete object;  // through the module's own destructor
    return type;
}

const PostScriptTestCase kPostScriptTestCases[] = {
    {"device", [](int t) { return PostScriptTestTypeOf(QlGraphicsManager::NewGraphics(t)); }, 29240},
    {"brush", [](int t) { return PostScriptTestTypeOf(QlGraphicsManager::NewBrush(t)); }, 29207},
    {"font", [](int t) { return PostScriptTestTypeOf(QlGraphicsManager::NewFont(t)); }, 29208},
    {"image", [](int t) { return PostScriptTestTypeOf(QlGraphicsManager::NewImage(t)); }, 29209},
    {"pen", [](int t) { return PostScriptTestTypeOf(QlGraphicsManager::NewPen(t)); }, 29210},
    {"region", [](int t) { return PostScriptTestTypeOf(QlGraphicsManager::NewRgn(t)); }, 29211},
};

}  // namespace

TEST(GraphicsManagerPostScript, StartUpRegistersIt)
{
    EXPECT_EQ(Events(), std::vector<std::string>{"ps factory created"});
    ASSERT_EQ(QlGraphicsManager::GetGraphicsCount(), 1);
    const QlGraphicsManager::QlGraphicsDefine* define = TestManager::Global()[0];
    EXPECT_EQ(define->m_nType, 4);
    EXPECT_STREQ(define->m_strName, "Test PostScript");
    EXPECT_NE(define->m_pFactory, nullptr);
    EXPECT_NE(define->m_hModule, nullptr);
    EXPECT_TRUE(IsLoaded("ps.qlx"));
    EXPECT_STREQ(QlGraphicsManager::GetGraphicsName(4), "Test PostScript");
}

TEST(GraphicsManagerPostScript, CurrentTypeSelectsTheBackEnd)
{
    // Nothing is current yet: type 0 matches no back-end.
    ASSERT_EQ(QlGraphicsManager::GetCurGraphicsType(), 0);
    for (const PostScriptTestCase& c : kPostScriptTestCases) {
        const size_t before = Records().size();
        EXPECT_EQ(c.makeAndDelete(0), -1) << c.kind;
        EXPECT_EQ(EventsSince(before), (std::vector<std::string>{"300/29623", "300/" + std::to_string(c.id)}))
            << c.kind;
        EXPECT_EQ(TextsSince(before)[0], "No graphics back-end of type 0 is registered.");
    }
    // Type 4 asked for by number works while none is current.
    EXPECT_EQ(kPostScriptTestCases[0].makeAndDelete(4), 4);

    ASSERT_TRUE(QlGraphicsManager::SetCurGraphicsType(4));
    EXPECT_EQ(QlGraphicsManager::GetCurGraphicsType(), 4);
    EXPECT_STREQ(QlGraphicsManager::GetGraphicsName(0), "Test PostScript");
    for (const PostScriptTestCase& c : kPostScriptTestCases) {
        const size_t before = Records().size();
        EXPECT_EQ(c.makeAndDelete(0), 4) << c.kind;
        EXPECT_EQ(EventsSince(before), (std::vector<std::string>{std::string("ps ") + c.kind + " created",
                                                                  std::string("ps ") + c.kind + " deleted"}))
            << c.kind;
    }

    // 0 while 4 is current finds the back-end and makes 0 current.
    size_t before = Records().size();
    EXPECT_TRUE(QlGraphicsManager::SetCurGraphicsType(0));
    EXPECT_EQ(QlGraphicsManager::GetCurGraphicsType(), 0);
    EXPECT_EQ(EventsSince(before), std::vector<std::string>{});
    // And then 0 again finds nothing.
    EXPECT_FALSE(QlGraphicsManager::SetCurGraphicsType(0));
    EXPECT_EQ(QlGraphicsManager::GetCurGraphicsType(), 0);

    // A type without a back-end keeps the current one.
    ASSERT_TRUE(QlGraphicsManager::SetCurGraphicsType(4));
    before = Records().size();
    EXPECT_FALSE(QlGraphicsManager::SetCurGraphicsType(7));
    EXPECT_EQ(QlGraphicsManager::GetCurGraphicsType(), 4);
    EXPECT_EQ(EventsSince(before), (std::vector<std::string>{"300/29623", "300/30059"}));
    EXPECT_EQ(TextsSince(before)[1], "The current graphics type cannot be set to 7: no back-end of that type is "
                                     "registered; the current type is kept.");
    ExpectFromTheManager(before);
    EXPECT_TRUE(QlGraphicsManager::SetCurGraphicsType(0));
}

TEST(GraphicsManagerPostScript, AManagerOfItsOwnLoadsAndUnloadsAgain)
{
    size_t before = Records().size();
    {
        TestManager manager;
        EXPECT_EQ(EventsSince(before), std::vector<std::string>{"ps factory created"});
        ASSERT_EQ(manager.Defines().GetSize(), 1);
        EXPECT_NE(manager.Defines()[0]->m_pFactory, TestManager::Global()[0]->m_pFactory);
        EXPECT_EQ(manager.Defines()[0]->m_hModule, TestManager::Global()[0]->m_hModule);
        before = Records().size();
    }
    EXPECT_EQ(EventsSince(before), std::vector<std::string>{"ps factory deleted"});
    // The library's own manager keeps its back-end.
    EXPECT_TRUE(IsLoaded("ps.qlx"));
    EXPECT_EQ(PostScriptTestTypeOf(QlGraphicsManager::NewPen(4)), 4);
}

// Last: the library's own manager is emptied.
TEST(GraphicsManagerPostScriptUnload, DeletesTheFactoryAndFreesTheModule)
{
    QlPen* pen = QlGraphicsManager::NewPen(4);
    ASSERT_NE(pen, nullptr);
    delete pen;  // before the module goes
    ASSERT_TRUE(QlGraphicsManager::SetCurGraphicsType(4));
    const size_t before = Records().size();
    g_GraphicsManager.UnloadGraphics();
    EXPECT_EQ(EventsSince(before), std::vector<std::string>{"ps factory deleted"});
    EXPECT_EQ(QlGraphicsManager::GetGraphicsCount(), 0);
    EXPECT_EQ(QlGraphicsManager::GetCurGraphicsType(), 0);
    EXPECT_FALSE(IsLoaded("ps.qlx"));
    EXPECT_EQ(QlGraphicsManager::NewPen(4), nullptr);
}
