// The topology dataset base through a subclass that fills the provider
// slots: its members, rules, error datasets and dirty area, with datasets of
// the temporary workspace (loaded by the manager from the output folder) and
// of the memory engine where a failure must be injected.
#include "Engine/QlDatasetTopo.h"
#include "Engine/QlWebDatasetVector.h"
#include "Engine/Vector/VectorTestKit.h"
#include "WdbTestKit.h"

#include "Geometry/QlGeoRegion.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace {

using namespace Qel;
using VectorTest::VectorFixture;
using MemoryEngine::MemoryDataset;

// Take compares this with the start of the code file kept in each log item, so it matches whatever
// follows the prefix, such as the extension. Items logged from other source files don't reach the
// expectations.
const char* const kTopoPath = "Src/Engine/QlDatasetTopo";

// The provider slots answered simply; the open calls are counted and can be
// made to fail.
class Topo : public QlDatasetTopo {
public:
    // The data source is borrowed. It must outlive the Topo, which holds in these tests because
    // each Topo is local to a test body and the sources belong to the fixture.
    explicit Topo(QlDataSource* ds) { m_pDataSource = ds; }
    unsigned char Open() override
    {
        ++opens;
        // The one value becomes both the open state and the answer, so a failed open also leaves
        // the dataset closed. The call is counted before that, so failed attempts show in opens
        // too.
        return m_bOpen = failOpen ? 0 : 1;
    }
    void Close() override { m_bOpen = 0; }
    QlTime GetDateLastUpdated() override { return QlTime(); }
    QlTime GetDateCreated() override { return QlTime(); }
    QlString GetName() override { return m_strName; }
    unsigned char Rename(const QlString&) override { return 0; }
    int GetOptions() override { return 0; }
    unsigned char SaveInfo() override { return 0; }
    unsigned char RefreshInfo() override { return 0; }
    void SetOptions(int) override {}

    // What the provider reads from its tables.
    void SetErrorDatasets(std::vector<QlDatasetVector*> datasets)
    {
        // The list is replaced, not extended, and the place of an entry gives its role: 0 points,
        // 1 lines, 2 regions, 3 dirty areas. A null is added like any other entry, so it keeps the
        // later ones in their places.
        m_errorDatasets.RemoveAll();
        for (QlDatasetVector* dataset : datasets)
            m_errorDatasets.Add(dataset);
    }
    // Members and Rules read the lists directly. GetAllRelation and GetAllRules would open the
    // dataset first and so change the count in opens.
    int Members() const { return m_relations.GetSize(); }
    int Rules() const { return m_rules.GetSize(); }

    int opens = 0;
    bool failOpen = false;
};

// A logged record: id and level.
using Record = std::pair<int, int>;

// Tests that need a real provider use wdb; those that need injected failures use the memory
// datasets made by Dataset. A topology dataset accepts members of its own data source only, so a
// Topo must be built on the source its members come from.
class TopoTest : public VectorFixture {
protected:
    void SetUp() override
    {
        VectorFixture::SetUp();
        wdb = WdbTest::NewWorkspace();
        // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
        // wdb without a check of their own.
        ASSERT_TRUE(wdb);
    }

    QlDatasetVector* Wdb(const char* name, QlDataset::DatasetType type)
    {
        // A function that returns a value can't use ASSERT, so a failure is recorded and null goes
        // back to the caller, who must assert on it before any dereference.
        QlDatasetVector* dataset = WdbTest::NewDataset(*wdb, name, type);
        EXPECT_NE(dataset, nullptr) << name;
        return dataset;
    }

    // The records the topology dataset logged since the last call, oldest
    // first; the log starts afresh.
    static std::vector<Record> Take()
    {
        std::vector<Record> records;
        // Only the id and level are kept, since the expectations compare nothing else. Records
        // gives the newest item first, hence the reversal after the loop.
        for (const QlLogItem& item : Records())
            if (std::string(item.m_strCodeFile.Cstr()).rfind(kTopoPath, 0) == 0)
                records.emplace_back(int(item.m_nResID), int(item.m_level));
        std::reverse(records.begin(), records.end());
        // Closing and reopening the log in memory discards everything in it, including the items
        // just filtered out. Call Take before the step under test to drop the records of the
        // preparation, and once after it to read its own. The repeat filter is set to 0 again
        // after each Open, as the rule table expects the same record from one call after another.
        QlLogFile& log = QlLogFile::GetInstance(true);
        log.Close(1);
        EXPECT_TRUE(log.Open(QlLogFile::Memory));
        log.SetFilterRepeat(0);
        return records;
    }

    WdbTest::DataSourcePtr wdb;
};

// Stands for "nothing logged" in the case tables, where a Record field can't be left out. Expect
// turns it into an empty list and any other record into a list of one, so a comparison with Take
// also fails when a call logs more than expected.
const Record kNone{0, 0};
std::vector<Record> Expect(Record r)
{
    return r == kNone ? std::vector<Record>{} : std::vector<Record>{r};
}

// The rule kinds and the dataset types each accepts, written from the
// rule table: on one dataset the types ("PLR" letters), on two datasets the
// first/second pairs.
struct RuleKind {
    // The number is cast to TopoRuleMode, which lets the table include values that must be
    // refused, such as -1 and 1000.
    int mode;
    const char* one;
    std::vector<const char*> two;
};

// An empty string or list means that form is refused for every type. Kind 6 has both forms: a line
// dataset alone, or two line datasets. In the pairs the order counts: kind 5 takes a region
// dataset first and a point dataset second, and refuses "PR".
const RuleKind kRuleKinds[] = {
    {-1, "", {}},         {0, "R", {"RR"}},     {1, "R", {}},         {2, "", {"RR"}},      {3, "", {"RR"}},
    {4, "", {"RR"}},      {5, "", {"RP"}},      {6, "L", {"LL"}},     {7, "L", {}},         {8, "L", {}},
    {9, "L", {}},         {10, "L", {}},        {11, "L", {}},        {12, "L", {}},        {13, "", {"LP"}},
    {14, "", {"PR"}},     {15, "", {"PL"}},     {16, "", {"PL", "PR", "LL", "LR", "RL", "RR"}},
    {17, "LR", {}},       {18, "", {}},         {1000, "", {}},
};

// Each kind is tried on three single datasets and nine ordered pairs, and every accepted rule is
// added a second time to see the duplicate refused. By the table 11 rules are accepted on one
// dataset and 15 on two, so the topology ends with 26.
TEST_F(TopoTest, RuleTableOnOneAndOnTwoDatasets)
{
    const char kTypes[] = "PLR";
    const QlDataset::DatasetType types[] = {QlDataset::Point, QlDataset::Line, QlDataset::Region};
    QlDatasetVector* first[3];
    QlDatasetVector* second[3];
    Topo topo(wdb.get());
    for (int t = 0; t < 3; ++t) {
        // Two datasets of each type are needed because a rule on the same dataset twice is
        // refused: the pair "RR" is tested as AR with BR.
        first[t] = Wdb((std::string("A") + kTypes[t]).c_str(), types[t]);
        second[t] = Wdb((std::string("B") + kTypes[t]).c_str(), types[t]);
        ASSERT_TRUE(first[t] && second[t]);
        ASSERT_TRUE(topo.AddDataset(first[t], t));
        ASSERT_TRUE(topo.AddDataset(second[t], t));
    }
    Take();
    int rules = 0;
    for (const RuleKind& kind : kRuleKinds) {
        const auto mode = QlDatasetTopo::TopoRuleMode(kind.mode);
        for (int t = 0; t < 3; ++t) {
            SCOPED_TRACE(testing::Message() << "mode " << kind.mode << " on " << kTypes[t]);
            const bool accepted = std::string(kind.one).find(kTypes[t]) != std::string::npos;
            EXPECT_EQ(topo.AddRule(first[t], mode), accepted);
            EXPECT_EQ(Take(), Expect(accepted ? kNone : Record{30162, 400}));
            if (accepted) {
                ++rules;
                EXPECT_FALSE(topo.AddRule(first[t], mode));
                // A duplicate is logged at level 200, a wrong type at 400. The duplicate's id also
                // depends on the form: 29427 for one dataset, 29057 for two.
                EXPECT_EQ(Take(), Expect({29427, 200}));
            }
        }
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                SCOPED_TRACE(testing::Message() << "mode " << kind.mode << " on " << kTypes[a] << kTypes[b]);
                // The braces build a string of two characters, "PR" for a = 0 and b = 2. The
                // search then compares it by content with the literals in the table.
                const std::string pair{kTypes[a], kTypes[b]};
                const bool accepted =
                    std::find(kind.two.begin(), kind.two.end(), pair) != kind.two.end();
                EXPECT_EQ(topo.AddRule(first[a], second[b], mode), accepted);
                EXPECT_EQ(Take(), Expect(accepted ? kNone : Record{30162, 400}));
                if (accepted) {
                    ++rules;
                    EXPECT_FALSE(topo.AddRule(first[a], second[b], mode));
                    EXPECT_EQ(Take(), Expect({29057, 200}));
                }
            }
    }
    EXPECT_EQ(topo.Rules(), rules);

    // Refusals before the kind is looked at.
    QlDatasetVector* stranger = Wdb("Stranger", QlDataset::Region);
    const QlDatasetVector* r = first[2];
    const struct {
        const char* name;
        QlDatasetVector* a;
        QlDatasetVector* b;  // null with one: the one-dataset form
        // Tells a null second dataset from the one-dataset form, which also leaves b null.
        bool two;
        Record logged;
    } refusals[] = {
        {"null", nullptr, nullptr, false, {29312, 400}},
        {"null first", nullptr, first[2], true, {29312, 400}},
        {"null second", first[2], nullptr, true, {29312, 400}},
        {"no member", stranger, nullptr, false, {29575, 400}},
        {"second no member", first[2], stranger, true, {29575, 400}},
        {"first no member", stranger, first[2], true, {29575, 400}},
        {"same dataset twice", first[2], first[2], true, kNone},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        // Every refusal must come from the datasets, as the expected ids show: 29312 for a null
        // and 29575 for a dataset that is no member. The same dataset given twice is refused
        // without a record.
        EXPECT_FALSE(c.two ? topo.AddRule(c.a, c.b, TopoRegionNotCovered) : topo.AddRule(c.a, TopoMultiPart));
        EXPECT_EQ(Take(), Expect(c.logged));
    }
    EXPECT_EQ(topo.Rules(), rules);
    QlArray<QlTopoRule> all;
    ASSERT_TRUE(topo.GetAllRules(all));
    ASSERT_EQ(all.GetSize(), rules);
    // The first rule stored is kind 0 on AR, because kind -1 is refused everywhere and kind 0
    // alone accepts only a region dataset. A one-dataset rule carries its dataset in both places.
    EXPECT_EQ(all[0].topoID, topo.GetID());
    EXPECT_EQ(all[0].firstDataset, r);
    EXPECT_EQ(all[0].secondDataset, r);
    EXPECT_EQ(all[0].mode, TopoRegionOverlap);
}

TEST_F(TopoTest, MembersOrderedPointLineRegionWhateverTheOrderOfAdding)
{
    QlDatasetVector* p = Wdb("P", QlDataset::Point);
    QlDatasetVector* l = Wdb("L", QlDataset::Line);
    QlDatasetVector* r = Wdb("R", QlDataset::Region);
    QlDatasetVector* r2 = Wdb("R2", QlDataset::Region);
    ASSERT_TRUE(p && l && r && r2);
    std::vector<QlDatasetVector*> order = {p, l, r};
    do {
        Topo topo(wdb.get());
        // Precision 7 here and 8 for R2 below show that each precision stays with its dataset when
        // a later insertion shifts the list.
        for (QlDatasetVector* dataset : order)
            ASSERT_TRUE(topo.AddDataset(dataset, 7));
        // A dataset of a type present goes before those of that type.
        ASSERT_TRUE(topo.AddDataset(r2, 8));
        QlArray<QlTopoDTPricision> members;
        ASSERT_TRUE(topo.GetAllRelation(members));
        ASSERT_EQ(members.GetSize(), 4);
        EXPECT_EQ(members[0].dataset, p);
        EXPECT_EQ(members[1].dataset, l);
        EXPECT_EQ(members[2].dataset, r2);
        EXPECT_EQ(members[2].precision, 8);
        EXPECT_EQ(members[3].dataset, r);
        EXPECT_EQ(members[3].precision, 7);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(TopoTest, AddDatasetRefusalsChangeNothing)
{
    QlDatasetVector* r = Wdb("R", QlDataset::Region);
    QlDatasetVector* table = Wdb("T", QlDataset::Tabular);
    MemoryDataset* elsewhere = Dataset("Elsewhere", QlDataset::Region);
    // This link table also belongs to the memory source, yet the expected record is the one for a
    // wrong type: the type is checked before the data source. Elsewhere has an accepted type, so
    // only its source can be the reason for its refusal.
    MemoryDataset* link = Dataset("Link", QlDataset::LinkTable);
    ASSERT_TRUE(r && table && elsewhere && link);
    Topo topo(wdb.get());
    ASSERT_TRUE(topo.AddDataset(r, 1));
    Take();
    const struct {
        const char* name;
        QlDatasetVector* dataset;
        Record logged;
    } cases[] = {
        {"null", nullptr, {29312, 400}},
        {"tabular", table, {29851, 400}},
        {"link table", link, {29851, 400}},
        {"another data source", elsewhere, {29566, 400}},
        {"a member already", r, {30123, 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(topo.AddDataset(c.dataset, 2));
        EXPECT_EQ(Take(), Expect(c.logged));
        EXPECT_EQ(topo.Members(), 1);
    }
}

TEST_F(TopoTest, GetAllRelationAndGetAllRulesOpenTheDataset)
{
    QlDatasetVector* r = Wdb("R", QlDataset::Region);
    Topo topo(wdb.get());
    ASSERT_TRUE(topo.AddDataset(r, 1));
    ASSERT_TRUE(topo.AddRule(r, TopoRegionGaps));
    QlArray<QlTopoDTPricision> members;
    QlArray<QlTopoRule> rules;
    EXPECT_TRUE(topo.GetAllRelation(members));
    // A count of 1 also shows that AddDataset and AddRule did not open the dataset. The getters
    // open it only when it is closed, so the count reaches 2 after the Close below.
    EXPECT_EQ(topo.opens, 1);
    EXPECT_TRUE(topo.IsOpen());
    EXPECT_TRUE(topo.GetAllRules(rules));
    EXPECT_EQ(topo.opens, 1);  // open already
    EXPECT_EQ(members.GetSize(), 1);
    EXPECT_EQ(rules.GetSize(), 1);
    topo.Close();
    EXPECT_TRUE(topo.GetAllRules(rules));
    EXPECT_EQ(topo.opens, 2);

    topo.Close();
    topo.failOpen = true;
    Take();
    // Both lists are emptied first, so the sizes checked at the end show that a failed getter
    // fills in nothing. The two getters differ in what they report: GetAllRelation logs 29577 when
    // the open fails, GetAllRules logs nothing.
    members.RemoveAll();
    rules.RemoveAll();
    EXPECT_FALSE(topo.GetAllRelation(members));
    EXPECT_EQ(Take(), Expect({29577, 400}));
    EXPECT_FALSE(topo.GetAllRules(rules));
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(members.GetSize(), 0);
    EXPECT_EQ(rules.GetSize(), 0);
}

TEST_F(TopoTest, ErrorDatasetGettersWithThreeAndFourEntries)
{
    QlDatasetVector* points = Wdb("EP", QlDataset::Point);
    QlDatasetVector* lines = Wdb("EL", QlDataset::Line);
    QlDatasetVector* regions = Wdb("ER", QlDataset::Region);
    QlDatasetVector* dirty = Wdb("Dirty", QlDataset::Region);
    const struct {
        const char* name;
        std::vector<QlDatasetVector*> entries;
        QlDatasetVector* expected[4];
        // A list too short to have a dirty-area entry is a normal state and logs nothing, while a
        // fourth entry that is null is reported as 29933. GetDirtyArea returns null either way.
        Record dirtyAreaLogged;  // GetDirtyArea
    } cases[] = {
        {"none", {}, {nullptr, nullptr, nullptr, nullptr}, kNone},
        {"three", {points, lines, regions}, {points, lines, regions, nullptr}, kNone},
        {"four", {points, lines, regions, dirty}, {points, lines, regions, dirty}, kNone},
        {"four, the dirty areas null", {points, nullptr, regions, nullptr}, {points, nullptr, regions, nullptr},
         {29933, 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Topo topo(wdb.get());
        topo.SetErrorDatasets(c.entries);
        EXPECT_EQ(topo.GetPointErrorDataset(), c.expected[0]);
        EXPECT_EQ(topo.GetLineErrorDataset(), c.expected[1]);
        EXPECT_EQ(topo.GetRegionErrorDataset(), c.expected[2]);
        EXPECT_EQ(topo.GetDirtyAreaDataset(), c.expected[3]);
        Take();
        EXPECT_EQ(topo.GetDirtyArea(), nullptr);  // no dirty area saved
        EXPECT_EQ(Take(), Expect(c.dirtyAreaLogged));
        // Without a dirty-area dataset nothing is saved, and that is no failure.
        QlGeoRegion square = WdbTest::Square(0, 0, 1);
        if (!c.expected[3]) {
            EXPECT_TRUE(topo.SaveDirtyRegion(&square));
            EXPECT_TRUE(Take().empty());
        }
    }
    // The cases that have this dataset only read from it, so it must still be empty.
    EXPECT_EQ(dirty->GetObjectCount(), 0);
}

TEST_F(TopoTest, DirtyAreaOnTheWorkspaceKeepsOneRecordHoldingTheUnion)
{
    QlDatasetVector* dirty = Wdb("Dirty", QlDataset::Region);
    ASSERT_TRUE(dirty);
    // Closed beforehand so that SaveDirtyRegion and GetDirtyArea must open it themselves and
    // restore the closed state.
    dirty->Close();
    Topo topo(wdb.get());
    topo.SetErrorDatasets({nullptr, nullptr, nullptr, dirty});
    QlGeoRegion first = WdbTest::Square(0, 0, 2);
    QlGeoRegion second = WdbTest::Square(1, 1, 2);
    ASSERT_TRUE(topo.SaveDirtyRegion(&first));
    EXPECT_FALSE(dirty->IsOpen());  // closed as it was
    // The caller owns the region GetDirtyArea returns, hence the unique_ptr.
    std::unique_ptr<QlGeoRegion> area(topo.GetDirtyArea());
    ASSERT_TRUE(area);
    EXPECT_EQ(area->GetBounds(), QlRect2D(0, 2, 2, 0));
    EXPECT_NEAR(area->GetArea(), 4.0, 1e-9);
    EXPECT_FALSE(dirty->IsOpen());

    // The caller has the dataset open with a recordset: both stay.
    ASSERT_TRUE(dirty->Open());
    QlRecordset* mine = dirty->Query(WdbTest::Filter(""));
    ASSERT_TRUE(mine);
    ASSERT_TRUE(topo.SaveDirtyRegion(&second));
    EXPECT_TRUE(dirty->IsOpen());
    // Exactly one recordset, the caller's own, means that SaveDirtyRegion released the one it
    // worked with.
    ASSERT_EQ(dirty->GetRecordsetCount(), 1);
    EXPECT_EQ(dirty->GetRecordsetAt(0), mine);
    // The caller's recordset still holds record 1, made by the first save. The second save updates
    // that record instead of adding another, so the object count stays 1.
    EXPECT_EQ(WdbTest::IDs(*mine), std::vector<int>{1});
    dirty->ReleaseRecordset(mine);
    EXPECT_EQ(dirty->GetObjectCount(), 1);
    area.reset(topo.GetDirtyArea());
    ASSERT_TRUE(area);
    EXPECT_TRUE(dirty->IsOpen());
    EXPECT_EQ(area->GetBounds(), QlRect2D(0, 3, 3, 0));
    // The squares cover 0 to 2 and 1 to 3 on both axes and share a 1 by 1 corner: 4 + 4 - 1 = 7.
    EXPECT_NEAR(area->GetArea(), 7.0, 1e-9);
    // The region stays the caller's.
    EXPECT_NEAR(second.GetArea(), 4.0, 1e-9);
    EXPECT_TRUE(Take().empty());
}

// Failures of the dirty-area dataset, injected into a memory dataset.
TEST_F(TopoTest, DirtyAreaRefusalsAndFailuresAreReportedAndChangeNothing)
{
    QlGeoRegion square = WdbTest::Square(0, 0, 2);
    QlGeoRegion other = WdbTest::Square(5, 5, 1);
    const QlGeoLine line = WdbTest::Segment(0, 0, 3, 3);
    enum Setup { Plain, FailOpen, FailQuery, FailUpdate, HoldsLine, TwoRecords, LineDataset };
    const struct {
        const char* name;
        Setup setup;
        bool nullRegion;
        bool saved;
        Record saveLogged;
        Record areaLogged;  // GetDirtyArea afterwards
        int records;        // afterwards
    } cases[] = {
        {"null region", Plain, true, false, {29312, 400}, kNone, 1},
        {"open fails", FailOpen, false, false, {24155, 400}, {24155, 400}, 1},
        {"query fails", FailQuery, false, false, {29750, 400}, {29750, 400}, 1},
        {"update fails", FailUpdate, false, false, {29013, 400}, kNone, 1},
        {"record holds a line", HoldsLine, false, false, {30166, 400}, {30166, 400}, 1},
        {"two records: the first takes the union", TwoRecords, false, true, kNone, kNone, 2},
        {"not a region dataset", LineDataset, false, false, {30166, 400}, {30166, 400}, 1},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a dataset of its own name, because all of them are created in the same
        // memory source.
        const std::string name = "Dirty" + std::to_string(made++);
        MemoryDataset* dirty = Dataset(name.c_str(), c.setup == LineDataset ? QlDataset::Line : QlDataset::Region);
        ASSERT_TRUE(dirty);
        // The cast gives both branches of the conditional a common pointer type. HoldsLine puts
        // the line into a region dataset and LineDataset into a line dataset; both must end in the
        // same record, 30166.
        ASSERT_GT(dirty->AddRecord(c.setup == HoldsLine || c.setup == LineDataset ? static_cast<const QlGeometry*>(&line)
                                                                                  : &square),
                  0);
        if (c.setup == TwoRecords) {
            ASSERT_GT(dirty->AddRecord(&other), 0);
        }
        // The dataset must be closed before the failures are set, or FailOpen would have no open
        // call to act on.
        dirty->Close();
        dirty->SetFailOpen(c.setup == FailOpen);
        dirty->SetFailQuery(c.setup == FailQuery);
        if (c.setup == FailUpdate)
            dirty->SetFailUpdateOf(1);
        Topo topo(&source);
        topo.SetErrorDatasets({nullptr, nullptr, nullptr, dirty});
        Take();
        QlGeoRegion added = WdbTest::Square(1, 1, 2);
        EXPECT_EQ(topo.SaveDirtyRegion(c.nullRegion ? nullptr : &added), c.saved);
        EXPECT_EQ(Take(), Expect(c.saveLogged));
        // The dataset has to be closed again on every path, including those that fail after the
        // open.
        EXPECT_FALSE(dirty->IsOpen());
        // The open and query failures are still set here, so GetDirtyArea meets the same failure
        // as the save and logs the same id. A failed update affects only the save, and the area
        // can still be read.
        std::unique_ptr<QlGeoRegion> area(topo.GetDirtyArea());
        EXPECT_EQ(Take(), Expect(c.areaLogged));
        dirty->SetFailOpen(false);
        dirty->SetFailQuery(false);
        EXPECT_EQ(dirty->GetObjectCount(), c.records);
        if (c.setup == Plain || c.setup == FailUpdate) {
            // The stored region is the one before the call.
            ASSERT_TRUE(area);
            EXPECT_EQ(area->GetBounds(), square.GetBounds());
        } else if (c.setup == TwoRecords) {
            ASSERT_TRUE(area);
            // The first record, 0 to 2, joined with the added square, 1 to 3, spans 0 to 3. The
            // second record lies at 5 to 6; had it been merged too, the bounds would reach 6.
            EXPECT_EQ(area->GetBounds(), QlRect2D(0, 3, 3, 0));
        } else {
            EXPECT_EQ(area, nullptr);
        }
    }

    // An empty dirty-area dataset gives no area and no record.
    MemoryDataset* empty = Dataset("Empty", QlDataset::Region);
    Topo topo(&source);
    topo.SetErrorDatasets({nullptr, nullptr, nullptr, empty});
    Take();
    EXPECT_EQ(topo.GetDirtyArea(), nullptr);
    EXPECT_TRUE(Take().empty());
}

TEST_F(TopoTest, CopiesTakeEveryListAndOwnNoDataset)
{
    QlDatasetVector* r = Wdb("R", QlDataset::Region);
    QlDatasetVector* dirty = Wdb("Dirty", QlDataset::Region);
    auto topo = std::make_unique<Topo>(wdb.get());
    ASSERT_TRUE(topo->AddDataset(r, 1));
    ASSERT_TRUE(topo->AddRule(r, TopoRegionOverlap));
    topo->SetErrorDatasets({nullptr, nullptr, nullptr, dirty});
    topo->SetInterval(0.5);
    Topo copy(*topo);
    Topo assigned(wdb.get());
    assigned = *topo;
    // The copies must stay usable once the original is gone: their lists point to datasets that
    // belong to the workspace. The save through copy below writes to one of them to prove it.
    topo.reset();  // deletes no dataset
    for (Topo* t : {&copy, &assigned}) {
        EXPECT_EQ(t->Members(), 1);
        EXPECT_EQ(t->Rules(), 1);
        EXPECT_EQ(t->GetDirtyAreaDataset(), dirty);
        EXPECT_EQ(t->GetInterval(), 0.5);
    }
    QlGeoRegion square = WdbTest::Square(0, 0, 1);
    EXPECT_TRUE(copy.SaveDirtyRegion(&square));
    EXPECT_EQ(r->GetType(), QlDataset::Region);
    EXPECT_EQ(dirty->GetObjectCount(), 1);
}

TEST_F(TopoTest, MembersOrderedByTypeAndRules)
{
    Topo topo(&source);
    MemoryDataset* p = Dataset("p", QlDataset::Point);
    MemoryDataset* r = Dataset("r", QlDataset::Region);
    MemoryDataset* l = Dataset("l", QlDataset::Line);
    ASSERT_TRUE(topo.AddDataset(p, 1));
    ASSERT_TRUE(topo.AddDataset(r, 2));
    ASSERT_TRUE(topo.AddDataset(l, 3));
    // A refused second addition must leave the three members as they were, which the size below
    // confirms.
    EXPECT_FALSE(topo.AddDataset(l, 3));
    QlArray<QlTopoDTPricision> members;
    ASSERT_TRUE(topo.GetAllRelation(members));
    ASSERT_EQ(members.GetSize(), 3);
    EXPECT_EQ(members[0].dataset, p);
    EXPECT_EQ(members[1].dataset, l);
    EXPECT_EQ(members[2].dataset, r);
    EXPECT_TRUE(topo.AddRule(r, TopoRegionOverlap));
    EXPECT_FALSE(topo.AddRule(r, TopoRegionOverlap));
    EXPECT_FALSE(topo.AddRule(l, TopoRegionOverlap));
    // The one-dataset form above accepts this kind on r, but naming r as both first and second is
    // refused.
    EXPECT_FALSE(topo.AddRule(r, r, TopoRegionOverlap));
    EXPECT_TRUE(topo.AddRule(p, r, TopoPointNotContained));
    // The same two datasets as in the line above, in the wrong order: this kind wants the point
    // dataset first.
    EXPECT_FALSE(topo.AddRule(r, p, TopoPointNotContained));
    EXPECT_EQ(topo.GetDirtyAreaDataset(), nullptr);
}

TEST(WebVector, FieldList)
{
    QlWebDatasetVector web;
    QlFieldInfo field;
    field.m_strName = "A";
    // Setting index 3 in an empty list extends it to four fields, 0 to 3.
    EXPECT_TRUE(web.SetFieldInfo(3, field));
    EXPECT_EQ(web.GetFieldCount(), 4);
    QlFieldInfo out;
    EXPECT_FALSE(web.GetFieldInfo(QlString("Missing"), out));
    // A failed lookup still writes to the output: it comes back with the name that was asked for.
    EXPECT_STREQ(out.m_strName.Cstr(), "Missing");
    EXPECT_TRUE(web.Open());
    // Opening a dataset that is already open succeeds as well.
    EXPECT_TRUE(web.Open());
}

}  // namespace
