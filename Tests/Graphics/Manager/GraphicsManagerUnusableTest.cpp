// Modules without a usable factory (no export, a null one, one that throws)
// are logged and unloaded at once; files that are no modules are skipped
// without a record; a folder with the extension and a module whose name
// ends in "qlx" without the extension are not looked at; the usable module
// among them is registered.
#include "Graphics/QlGraphics.h"
#include "GraphicsManagerTestLog.h"

#include <gtest/gtest.h>

#include <map>

using namespace GraphicsManagerTest;

TEST(GraphicsManagerUnusable, OnlyTheUsableModuleIsRegistered)
{
    // What each file gives at start-up.
    const std::map<std::string, std::vector<std::string>> events = {
        {"empty.qlx", {}},
        {"text.qlx", {}},
        {"noexport.qlx", {"300/29709"}},
        {"null.qlx", {"null gives null", "300/29709"}},
        {"throws.qlx", {"throws throws", "300/29709"}},
        {"good.qlx", {"good factory created"}},
    };
    std::vector<std::string> listed = ListedModules();
    std::vector<std::string> expected;
    for (const std::string& file : listed) {
        ASSERT_EQ(events.count(file), 1u) << file;
        for (const std::string& e : events.at(file))
            expected.push_back(e);
    }
    EXPECT_EQ(listed.size(), events.size());  // neither "x.qlx" nor "fooqlx"
    EXPECT_EQ(Events(), expected);
    ExpectFromTheManager(0);
    for (const std::string& text : TextsSince(0)) {
        if (text.rfind("The graphics plug-in", 0) == 0) {
            EXPECT_EQ(text, "The graphics plug-in gives no factory: it has no export \"CreateGraphicsFactory\", or "
                            "that gives none or fails; it is not registered.");
        }
    }

    ASSERT_EQ(QlGraphicsManager::GetGraphicsCount(), 1);
    EXPECT_STREQ(QlGraphicsManager::GetGraphicsName(1), "Test Windows");
    EXPECT_TRUE(IsLoaded("good.qlx"));
    for (const char* file : {"noexport.qlx", "null.qlx", "throws.qlx", "fooqlx"})
        EXPECT_FALSE(IsLoaded(file)) << file;
}

TEST(GraphicsManagerUnusable, CheckingAModuleDirectly)
{
    TestManager manager;
    ASSERT_EQ(manager.Defines().GetSize(), 1);
    void* module = dlopen((Folder() + "noexport.qlx").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    size_t before = Records().size();
    EXPECT_EQ(manager.CheckGraphicsDefine(module), nullptr);
    EXPECT_EQ(EventsSince(before), std::vector<std::string>{"300/29709"});
    dlclose(module);  // the caller keeps the module

    before = Records().size();
    EXPECT_EQ(manager.CheckGraphicsDefine(nullptr), nullptr);
    EXPECT_EQ(EventsSince(before), std::vector<std::string>{"300/29709"});

    module = dlopen((Folder() + "good.qlx").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    QlGraphicsManager::QlGraphicsDefine* define = manager.CheckGraphicsDefine(module);
    ASSERT_NE(define, nullptr);
    EXPECT_EQ(define->m_hModule, module);
    EXPECT_EQ(define->m_nType, 1);
    EXPECT_STREQ(define->m_strName, "Test Windows");
    before = Records().size();
    delete define->m_pFactory;
    delete define;
    dlclose(module);
    EXPECT_EQ(EventsSince(before), std::vector<std::string>{"good factory deleted"});
}
