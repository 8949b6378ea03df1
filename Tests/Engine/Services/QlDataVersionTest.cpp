// The data-version entry: its refusals, and the calls it hands through to a
// data source and a dataset that note them, then once on the temporary
// workspace, which keeps no versions.
#include "Engine/QlDataVersion.h"
#include "Geometry/GeometryTestLog.h"
#include "ServicesTestKit.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Qel;
using namespace ServicesTest;

// Runs a table of QlDataVersion calls against a memory data source and dataset whose overrides
// write each call down as text instead of versioning anything. The dataset's notes go into the
// list of its source, so one vector shows, in order, what reached either of them. The table's
// lambdas take their strings and arrays from namespace-level variables, which the fixture resets
// before each test. Rows with a refusal id must stop in QlDataVersion and log that id; the others
// must arrive with the provider's answer returned, and they run again on ordinary providers.
std::string Str(const QlString& s) { return s.Cstr(); }

// A "#" in a note marks the overload that takes an id. A version named "3" would be noted as
// "Current 3" and the id 3 as "Current #3", so a call sent to the wrong overload shows.
class NotedSource : public MemoryEngine::MemoryDataSource {
public:
    unsigned char CreateDataVersion(QlString& name, QlString& description) override
    {
        return Note("Create " + Str(name) + "/" + Str(description));
    }
    unsigned char DeleteDataVersion(QlString& name) override { return Note("Delete " + Str(name)); }
    unsigned char SetCurrentVersion(int id) override { return Note("Current #" + std::to_string(id)); }
    unsigned char SetCurrentVersion(QlString& name) override { return Note("Current " + Str(name)); }
    // Adds one entry to whatever the list holds, whatever the answer, so a caller that empties the
    // list on the way is found out by the entries missing before id 7.
    unsigned char GetDataVersionInfos(QlArray<QlDataVersionInfo>& infos) override
    {
        QlDataVersionInfo info;
        info.m_nID = 7;
        info.m_strName = "v7";
        infos.Add(info);
        return Note("Infos");
    }
    // The overrides end here, so setting answer once decides what any noted call returns.
    unsigned char Note(const std::string& call)
    {
        calls.push_back(call);
        return answer;
    }
    std::vector<std::string> calls;
    unsigned char answer = 1;
};

// Keeps a plain pointer to the source and notes through it, so the source has to outlive the
// dataset. The tests declare the source first for that reason.
class NotedDataset : public MemoryEngine::MemoryDataset {
public:
    NotedDataset(NotedSource* source) : MemoryDataset(source, Info(), 1), m_source(source) {}
    using MemoryDataset::PostToMainVersion;
    unsigned char RegisterOption(int option) override { return m_source->Note("Register " + std::to_string(option)); }
    unsigned char UnRegisterOption(int option) override
    {
        return m_source->Note("UnRegister " + std::to_string(option));
    }
    // Adds a conflict with object id 11 and the version it was given. The overload by name adds
    // object id 12 and version 0, so the conflict list also tells which of the two ran.
    unsigned char PostToMainVersion(int version, QlPostOption option, QlArray<QlCheckConflict>& conflicts) override
    {
        conflicts.Add(QlCheckConflict{11, version, 2});
        return m_source->Note("Post #" + std::to_string(version) + " " + std::to_string(int(option)));
    }
    unsigned char PostToMainVersion(QlString version, QlPostOption option,
                                    QlArray<QlCheckConflict>& conflicts) override
    {
        conflicts.Add(QlCheckConflict{12, 0, 3});
        return m_source->Note("Post " + Str(version) + " " + std::to_string(int(option)));
    }
    unsigned char RollBackVersion(int version) override { return m_source->Note("RollBack #" + std::to_string(version)); }

private:
    // Static because the constructor calls it for the base class's argument, before this object's
    // own members exist.
    static QlDatasetVectorInfo Info()
    {
        QlDatasetVectorInfo info;
        info.m_strName = "Roads";
        info.m_nType = QlDataset::Line;
        return info;
    }
    NotedSource* m_source;
};

using VersionCall = std::function<unsigned char(QlDataVersion&, QlDataSource*, QlDatasetVector*)>;

// refusedWith splits the table between the tests. Refused rows hold a null noted, which must not
// be made into a std::string, so only tests that skip those rows may read it.
struct VersionCase {
    const char* what;
    VersionCall call;
    int refusedWith;   // 0: handed through
    const char* noted; // the call as the provider saw it
};

// The lambdas capture nothing and find their arguments here. The strings are not const because the
// provider's methods take them as QlString&.
QlString g_name, g_empty, g_description;
QlArray<QlDataVersionInfo> g_infos;
QlArray<QlCheckConflict> g_conflicts;
// Only its number counts here: it has to come back as the 5 at the end of "Post Spring 5".
const QlPostOption kOption = QlPostOption(5);

// A null pointer or an empty name is refused, but an id is not judged: -1 goes through to the
// provider. Choosing a version is refused with 24453 by name and 24454 by id, whereas posting
// gives 24458 for both. Register and UnRegister get no option from the caller, so the 262144 in
// their notes is what QlDataVersion itself passes on.
const VersionCase kVersionCases[] = {
    {"create without a data source", [](QlDataVersion& v, QlDataSource*, QlDatasetVector*) { return v.CreateDataVersion(nullptr, g_name, g_description); }, 24381, nullptr},
    {"create without a name", [](QlDataVersion& v, QlDataSource* s, QlDatasetVector*) { return v.CreateDataVersion(s, g_empty, g_description); }, 24381, nullptr},
    {"create", [](QlDataVersion& v, QlDataSource* s, QlDatasetVector*) { return v.CreateDataVersion(s, g_name, g_description); }, 0, "Create Spring/planned roads"},
    {"delete without a data source", [](QlDataVersion& v, QlDataSource*, QlDatasetVector*) { return v.DeleteDataVersion(nullptr, g_name); }, 24382, nullptr},
    {"delete without a name", [](QlDataVersion& v, QlDataSource* s, QlDatasetVector*) { return v.DeleteDataVersion(s, g_empty); }, 24382, nullptr},
    {"delete", [](QlDataVersion& v, QlDataSource* s, QlDatasetVector*) { return v.DeleteDataVersion(s, g_name); }, 0, "Delete Spring"},
    {"choose by name without a data source", [](QlDataVersion& v, QlDataSource*, QlDatasetVector*) { return v.SetCurrentVersion(nullptr, g_name); }, 24453, nullptr},
    {"choose by an empty name", [](QlDataVersion& v, QlDataSource* s, QlDatasetVector*) { return v.SetCurrentVersion(s, g_empty); }, 24453, nullptr},
    {"choose by name", [](QlDataVersion& v, QlDataSource* s, QlDatasetVector*) { return v.SetCurrentVersion(s, g_name); }, 0, "Current Spring"},
    {"choose by id without a data source", [](QlDataVersion& v, QlDataSource*, QlDatasetVector*) { return v.SetCurrentVersion(nullptr, 3); }, 24454, nullptr},
    {"choose id -1", [](QlDataVersion& v, QlDataSource* s, QlDatasetVector*) { return v.SetCurrentVersion(s, -1); }, 0, "Current #-1"},
    {"list without a data source", [](QlDataVersion& v, QlDataSource*, QlDatasetVector*) { return v.GetDataVersionInfos(nullptr, g_infos); }, 24455, nullptr},
    {"list", [](QlDataVersion& v, QlDataSource* s, QlDatasetVector*) { return v.GetDataVersionInfos(s, g_infos); }, 0, "Infos"},
    {"register no dataset", [](QlDataVersion& v, QlDataSource*, QlDatasetVector*) { return v.Register(nullptr); }, 24456, nullptr},
    {"register", [](QlDataVersion& v, QlDataSource*, QlDatasetVector* d) { return v.Register(d); }, 0, "Register 262144"},
    {"unregister no dataset", [](QlDataVersion& v, QlDataSource*, QlDatasetVector*) { return v.UnRegister(nullptr); }, 24457, nullptr},
    {"unregister", [](QlDataVersion& v, QlDataSource*, QlDatasetVector* d) { return v.UnRegister(d); }, 0, "UnRegister 262144"},
    {"post by name without a dataset", [](QlDataVersion& v, QlDataSource*, QlDatasetVector*) { return v.PostToMainVersion(nullptr, g_name, kOption, g_conflicts); }, 24458, nullptr},
    {"post by an empty name", [](QlDataVersion& v, QlDataSource*, QlDatasetVector* d) { return v.PostToMainVersion(d, g_empty, kOption, g_conflicts); }, 24458, nullptr},
    {"post by name", [](QlDataVersion& v, QlDataSource*, QlDatasetVector* d) { return v.PostToMainVersion(d, g_name, kOption, g_conflicts); }, 0, "Post Spring 5"},
    {"post by id without a dataset", [](QlDataVersion& v, QlDataSource*, QlDatasetVector*) { return v.PostToMainVersion(nullptr, 4, kOption, g_conflicts); }, 24458, nullptr},
    {"post id -1", [](QlDataVersion& v, QlDataSource*, QlDatasetVector* d) { return v.PostToMainVersion(d, -1, kOption, g_conflicts); }, 0, "Post #-1 5"},
    {"roll back without a dataset", [](QlDataVersion& v, QlDataSource*, QlDatasetVector*) { return v.RollBackVersion(nullptr, 2); }, 24459, nullptr},
    {"roll back to -1", [](QlDataVersion& v, QlDataSource*, QlDatasetVector* d) { return v.RollBackVersion(d, -1); }, 0, "RollBack #-1"},
};

class DataVersionTest : public GeometryTest::LoggedTest {
protected:
    // The arrays are shared by the whole file and grow with each listing or posting, so entries
    // left by one test would upset the sizes the next one checks.
    void SetUp() override
    {
        LoggedTest::SetUp();
        g_name = "Spring";
        g_empty = "";
        g_description = "planned roads";
        g_infos.RemoveAll();
        g_conflicts.RemoveAll();
    }
};

TEST_F(DataVersionTest, RefusalsLogTheirIdAndCallNothing)
{
    for (const VersionCase& c : kVersionCases) {
        if (!c.refusedWith)
            continue;
        SCOPED_TRACE(c.what);
        // New for each row, so that calls holds nothing from the row before.
        NotedSource source;
        NotedDataset dataset(&source);
        QlDataVersion versions;
        // The source would answer 1, so a 0 here can only come from QlDataVersion itself.
        EXPECT_EQ(c.call(versions, &source, &dataset), 0);
        EXPECT_TRUE(source.calls.empty());
        // Comparing whole vectors demands exactly one id, so a refusal logged twice fails as well.
        EXPECT_EQ(TakeIdsFrom("Src/Engine/QlDataVersion"), std::vector<int>{c.refusedWith});
    }
}

TEST_F(DataVersionTest, OtherCallsReachTheProviderUnchangedWithItsAnswer)
{
    // With one answer alone, an entry that returned a constant would pass. Both 1 and 0 have to
    // come back as given.
    for (unsigned char answer : {1, 0}) {
        for (const VersionCase& c : kVersionCases) {
            if (c.refusedWith)
                continue;
            SCOPED_TRACE(std::string(c.what) + (answer ? " answered true" : " answered false"));
            NotedSource source;
            source.answer = answer;
            NotedDataset dataset(&source);
            QlDataVersion versions;
            EXPECT_EQ(c.call(versions, &source, &dataset), answer);
            EXPECT_EQ(source.calls, std::vector<std::string>{c.noted});
            // A provider's 0 is passed on as an answer and is not logged as a refusal.
            EXPECT_TRUE(LoggedIds().empty());
        }
    }
}

// Each list starts with an entry of the test's own. The conflicts must then read 1, 11, 12: the
// entry already there, the one from posting by id, and the one from posting by name. The infos
// must read 1, 7.
TEST_F(DataVersionTest, ListsAreAppendedToNeverEmptied)
{
    NotedSource source;
    NotedDataset dataset(&source);
    QlDataVersion versions;
    g_conflicts.Add(QlCheckConflict{1, 1, 1});
    ASSERT_TRUE(versions.PostToMainVersion(&dataset, 9, kOption, g_conflicts));
    ASSERT_TRUE(versions.PostToMainVersion(&dataset, QlString("Spring"), kOption, g_conflicts));
    ASSERT_EQ(g_conflicts.GetSize(), 3);
    EXPECT_EQ(g_conflicts[0].m_nObjectID, 1);
    EXPECT_EQ(g_conflicts[1].m_nObjectID, 11);
    // The 9 given to PostToMainVersion has travelled through to the dataset and back in its
    // conflict.
    EXPECT_EQ(g_conflicts[1].m_nVersionID, 9);
    EXPECT_EQ(g_conflicts[2].m_nObjectID, 12);
    QlDataVersionInfo first;
    first.m_nID = 1;
    g_infos.Add(first);
    ASSERT_TRUE(versions.GetDataVersionInfos(&source, g_infos));
    ASSERT_EQ(g_infos.GetSize(), 2);
    EXPECT_EQ(g_infos[0].m_nID, 1);
    EXPECT_EQ(g_infos[1].m_nID, 7);
}

// Providers without versioning give the bases' false, and nothing is logged.
TEST_F(DataVersionTest, WorkspaceWithoutVersioningAnswersFalseSilently)
{
    for (bool workspace : {false, true}) {
        SCOPED_TRACE(workspace ? "type-30 workspace" : "memory engine");
        DataSourcePtr ds = workspace ? MakeWorkspace() : MakeMemory();
        ASSERT_TRUE(ds);
        // A real dataset is needed even though it keeps no versions: with a null one, Register and
        // the other dataset calls would be refused and logged, and the check for an empty log
        // would fail.
        QlDatasetVector* dataset = NewDataset(*ds, "Roads", QlDataset::Line);
        ASSERT_TRUE(dataset);
        QlDataVersion versions;
        for (const VersionCase& c : kVersionCases) {
            if (c.refusedWith)
                continue;
            SCOPED_TRACE(c.what);
            EXPECT_EQ(c.call(versions, ds.get(), dataset), 0);
        }
        // The calls that ask for lists must leave them as they were, not merely answer 0.
        EXPECT_TRUE(g_conflicts.GetSize() == 0 && g_infos.GetSize() == 0);
        EXPECT_TRUE(LoggedIds().empty());
    }
}

}  // namespace
