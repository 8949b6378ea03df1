// Three provider modules, one of them without "CreateDataSource": two are
// registered, the third is logged and unloaded again.
#include "Engine/QlDataSource.h"
#include "ManagerTestLog.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace ManagerTest;

namespace {

// The records of one module that registers, in their order.
std::vector<std::string> Registered(const char* module)
{
    // These six records fit a module whose factory works. The probe's "created" and "deleted"
    // stand before the registration records, so a provider's data source is gone again by the time
    // its module is logged as registered.
    return {"200/29435", std::string(module) + " created", std::string(module) + " deleted",
            "200/29051", "200/29270",  "200/29274"};
}

}  // namespace

// Compares the whole start-up log, then single texts, then the engine list, and last asks the
// dynamic loader which modules are still resident.
TEST(ManagerThree, StartUpRegistersTwo)
{
    std::vector<std::string> expected = {"200/29434", "200/29187"};
    for (const std::string& e : Registered("kdb"))
        expected.push_back(e);
    // The module without a factory gives two level 400 records where the others have their
    // "created" and "deleted" pair and the registration. It still ends with 200/29274 like them.
    for (const char* e : {"200/29435", "400/29985", "400/30157", "200/29274"})
        expected.push_back(e);
    for (const std::string& e : Registered("oracle"))
        expected.push_back(e);
    expected.push_back("200/29273");
    // Each probe is deleted before the next file is loaded.
    EXPECT_EQ(Events(), expected);

    const std::vector<std::string> texts = Texts();
    // An assertion, because the fixed indices below need the full list: 2 opening records, 6 for
    // kdb, 4 for the failing module, 6 for oracle and 1 at the end make 19.
    ASSERT_EQ(texts.size(), expected.size());
    EXPECT_EQ(texts[1], "Provider plug-ins found: 3.");
    EXPECT_EQ(texts[2], "Loading the provider plug-in: " + Beside("kdb.tav"));
    // The records of kdb take indices 2 to 7, so 6 is its 200/29270 and 7 its 200/29274.
    EXPECT_EQ(texts[6], "The provider plug-in " + Beside("kdb.tav") + " is registered.");
    EXPECT_EQ(texts[7], "Done with the provider plug-in " + Beside("kdb.tav") + ".");
    // The second module starts at index 8, which makes 10 its 400/30157.
    EXPECT_EQ(texts[10], "The provider plug-in is not registered: " + Beside("nofactory.tav"));

    const QlArray<QlEngineDefine>& engines = TestManager::Global();
    ASSERT_EQ(engines.GetSize(), 2);
    EXPECT_EQ(engines[0].m_nEngineType, 14);
    EXPECT_STREQ(engines[0].m_strEngineName, "KDB Plus Engine");
    EXPECT_EQ(engines[1].m_nEngineType, 12);
    EXPECT_STREQ(engines[1].m_strEngineName, "TAV Plus for Oracle");
    EXPECT_NE(engines[0].m_hHandle, nullptr);
    EXPECT_NE(engines[0].m_hHandle, engines[1].m_hHandle);

    // The module without the export is no longer loaded; the others are.
    EXPECT_EQ(dlopen(Beside("nofactory.tav").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    // With RTLD_NOLOAD, dlopen loads nothing and only answers for a module already resident.
    // Success also takes a reference to it.
    void* kdb = dlopen(Beside("kdb.tav").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(kdb, nullptr);
    EXPECT_EQ(kdb, engines[0].m_hHandle);
    // Gives back the reference taken by dlopen above. Without this the module would stay resident
    // even after its manager unloads it.
    dlclose(kdb);
}

TEST(ManagerThree, CreatesDataSourcesByEngineType)
{
    struct Case {
        QlEngineType type;
        const char *module, *name;
    };
    const Case cases[] = {{14, "kdb", "KDB Plus Engine"}, {12, "oracle", "TAV Plus for Oracle"}};
    for (const Case& c : cases) {
        // Counted anew for each case, so that records from start-up and from earlier cases stay
        // out of the comparison.
        const size_t before = Records().size();
        QlDataSource* ds = QlDataSourceManager::CreateDataSource(c.type);
        ASSERT_NE(ds, nullptr) << c.type;
        EXPECT_EQ(ds->GetEngineType(), c.type);
        EXPECT_STREQ(ds->GetEngineName(), c.name);
        delete ds;  // through the provider's own destructor
        EXPECT_EQ(EventsSince(before), (std::vector<std::string>{std::string(c.module) + " created",
                                                                  std::string(c.module) + " deleted"}));
    }
    // Unregistered types, the one whose module had no factory among them.
    for (QlEngineType type : {30, 16, 5, -1}) {
        const size_t before = Records().size();
        EXPECT_EQ(QlDataSourceManager::CreateDataSource(type), nullptr) << type;
        EXPECT_EQ(EventsSince(before), std::vector<std::string>{"400/24452"}) << type;
    }
}

TEST(ManagerThree, FreeDaoCallsTheFileDatabaseOnly)
{
    const size_t before = Records().size();
    QlDataSourceManager::FreeDao();
    // The list must match exactly, so this also shows that the oracle module logs nothing during
    // the call.
    EXPECT_EQ(EventsSince(before), std::vector<std::string>{"kdb BeforeTavUnload"});
}

TEST(ManagerThree, LoadingAgainRegistersAnew)
{
    // No LoadTAV call is needed before the check below, as construction alone fills the list with
    // two engines.
    TestManager manager;  // loads for itself
    ASSERT_EQ(manager.Engines().GetSize(), 2);
    const void* kdb = manager.Engines()[0].m_hHandle;
    // Taken after the constructor's own load, so the events below belong to the second load alone.
    const size_t before = Records().size();
    manager.LoadTAV();
    const std::vector<std::string> events = EventsSince(before);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "200/29434");
    EXPECT_EQ(events.back(), "200/29273");
    ASSERT_EQ(manager.Engines().GetSize(), 2);  // not four
    EXPECT_EQ(manager.Engines()[0].m_nEngineType, 14);
    // The library's own manager keeps the module resident throughout, so loading the same file
    // again yields the same handle.
    EXPECT_EQ(manager.Engines()[0].m_hHandle, kdb);
    EXPECT_EQ(manager.Engines()[1].m_nEngineType, 12);

    manager.UnloadTAV();
    EXPECT_EQ(manager.Engines().GetSize(), 0);
    // The library's own manager still holds its modules.
    QlDataSource* ds = QlDataSourceManager::CreateDataSource(14);
    ASSERT_NE(ds, nullptr);
    delete ds;
}

TEST(ManagerThreeDeathTest, ADataSourceMustNotOutliveItsModule)
{
#ifdef NDEBUG
    GTEST_SKIP() << "checked in builds without NDEBUG";
#else
    // The statement runs in a child process, so the data source left alive and the abort do not
    // touch the other tests. The text is matched against what the child writes to stderr.
    EXPECT_DEATH(
        {
            TestManager manager;
            QlDataSource* ds = QlDataSourceManager::CreateDataSource(14);
            (void)ds;
            manager.UnloadTAV();  // while a data source of its module lives
        },
        "outlives its provider plug-in");
#endif
}
