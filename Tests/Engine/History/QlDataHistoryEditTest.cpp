// Undo and redo of three events over 50 region features, run for each
// provider of the targets: every state before and after each event comes
// back exactly, seen through the generic interfaces, and what a provider
// keeps after closing is the last state.
#include "HistoryTestKit.h"
#include "Engine/KdbTestSource.h"

#include <cstdlib>
#include <set>
#include <unistd.h>

using namespace Qel;
using namespace HistoryTest;

namespace {

// A provider of target datasets. Open gives an open data source that
// holds the target, made in the folder; Reopen opens it again after it was
// closed, or is null when the provider keeps nothing after closing.
struct TargetProvider {
    const char* name;
    std::function<DataSourcePtr(const std::string& folder)> create;
    std::function<DataSourcePtr(const std::string& folder)> reopen;
};

void PrintTo(const TargetProvider& provider, std::ostream* os)
{
    *os << provider.name;
}

const TargetProvider kProviders[] = {
    {"Workspace", [](const std::string&) { return NewWorkspace(); }, nullptr},
    {"FileDatabase",
     [](const std::string& folder) { return DataSourcePtr(KdbTestSource::Connect(folder + "/target.kdb", true)); },
     [](const std::string& folder) { return DataSourcePtr(KdbTestSource::Connect(folder + "/target.kdb", false)); }},
};

class EditHistory : public ::testing::TestWithParam<TargetProvider> {
protected:
    void SetUp() override
    {
        std::string pattern = QlFile::GetTemporaryPath().StdString() + "histedit.XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern.data()));
        folder = pattern;
    }
    void TearDown() override
    {
        const std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string folder;
};

std::set<int> Identifiers(const Snapshot& shot)
{
    std::set<int> ids;
    for (const Feature& f : shot.features)
        ids.insert(f.id);
    return ids;
}

void ExpectState(QlDatasetVector& dv, const Snapshot& expected, const char* step)
{
    const Snapshot now = Take(dv);
    EXPECT_TRUE(now.SameContent(expected)) << step;
    EXPECT_EQ(now.objectCount, expected.objectCount) << step;
    EXPECT_TRUE(BoundsHoldAll(now)) << step;
}

TEST_P(EditHistory, ThreeEventsBackAndForth)
{
    const TargetProvider& provider = GetParam();
    DataSourcePtr ds = provider.create(folder);
    ASSERT_TRUE(ds);
    QlDatasetVector* dv = MakeTarget(*ds, "Parcels");
    ASSERT_TRUE(dv);
    const std::vector<int> ids = Fill(*dv, 50);
    for (int id : ids)
        ASSERT_GT(id, 0);
    QlDataHistory history;
    const Snapshot before1 = Take(*dv);
    ASSERT_EQ(before1.objectCount, 50);

    // Event 1: three features change geometry and attributes.
    const std::vector<int> modified = {ids[2], ids[6], ids[10]};
    ASSERT_TRUE(history.BeginEvent(1, "modify three"));
    {
        Rs rs(dv, ByIDs(modified));
        ASSERT_TRUE(history.SetEvtInfo(QlDataHistory::Modified, rs.get()));
        int k = 0;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++k) {
            QlGeoRegion moved = Square(300 + 10 * k, 40, 3);
            const int id = rs->GetID();
            ASSERT_TRUE(rs->Edit());
            ASSERT_TRUE(rs->SetGeometry(moved));
            rs->SetFieldValue(QlString("Name"), QlVariant(QlString(("M" + std::to_string(k)).c_str())));
            rs->SetFieldValue(QlString("Count"), QlVariant(1000 + k));
            ASSERT_EQ(rs->Update(), id);
        }
    }
    history.EndEvent(true);
    const Snapshot before2 = Take(*dv);

    // Event 2: two deleted, one of them modified in event 1.
    const int modifiedThenDeleted = ids[6];
    ASSERT_TRUE(history.BeginEvent(2, "delete two"));
    {
        const std::vector<int> doomed = {modifiedThenDeleted, ids[19]};
        Rs rs(dv, ByIDs(doomed));
        ASSERT_TRUE(history.SetEvtInfo(QlDataHistory::Deleted, rs.get()));
        // Some providers move on after Delete, the file database stays on
        // the deleted record: each record is sought by its identifier.
        for (int id : doomed) {
            ASSERT_TRUE(rs->SeekID(id)) << id;
            ASSERT_TRUE(rs->Delete()) << id;
        }
    }
    history.EndEvent(true);
    const Snapshot before3 = Take(*dv);
    ASSERT_EQ(before3.objectCount, 48);

    // Event 3: five added.
    std::vector<int> added;
    ASSERT_TRUE(history.BeginEvent(3, "add five"));
    {
        Rs rs(dv, Filter("1<0"));
        ASSERT_TRUE(rs);
        for (int k = 0; k < 5; ++k) {
            QlGeoRegion sq = Square(-50 - 5 * k, -20, 2);
            added.push_back(AddFeature(*rs.get(), sq, "A" + std::to_string(k), 500 + k));
            ASSERT_GT(added.back(), 0);
        }
    }
    {
        Rs rs(dv, ByIDs(added));
        ASSERT_TRUE(history.SetEvtInfo(QlDataHistory::Added, rs.get()));
    }
    history.EndEvent(true);
    const Snapshot after3 = Take(*dv);
    ASSERT_EQ(after3.objectCount, 53);
    ASSERT_EQ(history.GetEvtCount(), 3);
    // The four states differ, and every record shows a geometry.
    ASSERT_FALSE(before2.SameContent(before1));
    ASSERT_FALSE(before3.SameContent(before2));
    for (const Feature& f : after3.features)
        ASSERT_FALSE(f.geometry.empty()) << f.id;

    // Back through the three events.
    ASSERT_TRUE(history.GoBack());
    ExpectState(*dv, before3, "undo 3");
    ASSERT_TRUE(history.GoBack());
    ExpectState(*dv, before2, "undo 2");
    const QlArray<EditHistoryInfo> readded = history.GetEditHistoryInfo();
    ASSERT_EQ(readded.GetSize(), 1);
    EXPECT_EQ(readded[0].m_nKind, 0);
    ASSERT_EQ(readded[0].m_ids.GetSize(), 2);
    // The features whose deletion was undone carry new identifiers.
    const std::set<int> old(ids.begin(), ids.end());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(old.count(readded[0].m_ids[i]), 0u) << readded[0].m_ids[i];
    const Snapshot restored = Take(*dv);
    const Feature* again = restored.Named("M1");
    ASSERT_TRUE(again);
    const int newID = again->id;
    EXPECT_NE(newID, modifiedThenDeleted);
    ASSERT_TRUE(history.GoBack());
    ExpectState(*dv, before1, "undo 1");
    // Undoing event 1 found that feature under its new identifier.
    const Snapshot first = Take(*dv);
    const Feature* original = first.Named("F7");
    ASSERT_TRUE(original);
    EXPECT_EQ(original->id, newID);
    EXPECT_FALSE(history.CanGoBack());
    EXPECT_FALSE(history.GoBack());

    // And forward again.
    ASSERT_TRUE(history.GoForward());
    ExpectState(*dv, before2, "redo 1");
    ASSERT_TRUE(history.GoForward());
    ExpectState(*dv, before3, "redo 2");
    ASSERT_TRUE(history.GoForward());
    ExpectState(*dv, after3, "redo 3");
    const Snapshot last = Take(*dv);
    for (int id : added)
        EXPECT_EQ(Identifiers(last).count(id), 0u) << id;
    EXPECT_FALSE(history.CanGoForward());
    EXPECT_FALSE(history.GoForward());

    // Closed, the dataset leaves the history; its events are skipped.
    ds.reset();
    EXPECT_EQ(history.GetDataPool()->GetHandledDatasets().GetSize(), 0);
    EXPECT_TRUE(history.GoBack());
    EXPECT_TRUE(history.GoForward());
    if (!provider.reopen)
        return;
    ds = provider.reopen(folder);
    ASSERT_TRUE(ds);
    QlDataset* reopened = ds->GetDataset(QlString("Parcels"));
    ASSERT_TRUE(reopened && reopened->IsVector() && (reopened->IsOpen() || reopened->Open()));
    ExpectState(*static_cast<QlDatasetVector*>(reopened), last, "reopened");
}

INSTANTIATE_TEST_SUITE_P(History, EditHistory, ::testing::ValuesIn(kProviders),
                         [](const ::testing::TestParamInfo<TargetProvider>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
