// The edit history over targets in the temporary workspace: the event list
// and position as a table of operation sequences, datasets destroyed before
// the history, copies, and stored records damaged behind its back.
#include "HistoryTestKit.h"
#include "MemoryDataSource.h"
#include "MemoryRecordset.h"

#include <sstream>
#include <unistd.h>

using namespace Qel;
using namespace HistoryTest;

namespace {

// Gives each test a fresh workspace of its own. A history local to a test body is destroyed before
// this fixture, so it normally ends before its targets do; tests of the other order reset the
// pointer themselves.
class HistoryOverWorkspace : public ::testing::Test {
protected:
    void SetUp() override
    {
        targets = NewWorkspace();
        ASSERT_TRUE(targets);
    }

    // Makes a dataset in the workspace and fills it with features counting 1, 2, 3 and so on. The
    // identifiers land in ids, and a second call replaces those of the first. On failure it
    // answers null and may leave ids as they were.
    QlDatasetVector* Target(const char* name, int records)
    {
        QlDatasetVector* dv = MakeTarget(*targets, name);
        if (dv)
            ids = Fill(*dv, records);
        return dv;
    }

    // Reads through a recordset of its own, so it does not move one the caller has open. A missing
    // record or an unreadable field gives -1, which no count written by Fill equals. The comma
    // expression moves to the first record before the end is tested.
    int CountOf(QlDatasetVector& dv, int id)
    {
        Rs rs(&dv, ByIDs({id}));
        QlVariant v;
        if (!rs || (rs->MoveFirst(), rs->IsEOF()) || !rs->GetFieldValue(QlString("Count"), v))
            return -1;
        return v.ToInt();
    }

    // Resetting this pointer in a test destroys the targets while the history is still alive.
    DataSourcePtr targets;
    // In the order of creation: ids[0] belongs to "F1" with Count 1, ids[1] to "F2" with Count 2.
    std::vector<int> ids;
};

// ---- The event list and the position --------------------------------------------------------

// Operations, separated by spaces; a trailing "!" expects a refusal.
//   k, kN    an event kept: BeginEvent, SetEvtInfo over the first N records
//            (1: the first record, which the event then modifies), EndEvent(true)
//   x        the same, discarded with EndEvent(false)
//   o, e     BeginEvent alone; EndEvent(true) alone
//   b f      GoBack, GoForward       gN  Goto(N)       rN  RemoveEvent(N)
//   mN cN    SetMaxEvtCount, SetCapacity                a   RemoveAllEvent
struct PositionCase {
    // Also becomes the test's name, so it must stay unique once its punctuation is turned into
    // underscores.
    const char* name;
    int records;
    const char* ops;
    // The event numbers expected in list order after the last operation. They count from 0, and a
    // number is free again once its event is dropped from the end.
    std::vector<int> events;
    // An index into the list, not an event number. It names the last event in effect; -1 means
    // that none is.
    int position;
    int storedObjects;  // the target's object table size; -1 not looked at
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of the type. Without
// it a failing case would print as raw bytes.
void PrintTo(const PositionCase& c, std::ostream* os)
{
    *os << c.ops;
}

// For example, "k k k b r0" keeps events 0, 1 and 2 and steps back to position 1. Removing event 0
// leaves {1, 2}, and the position drops to 0 so that it still names event 1. The capacity is
// inclusive: 800 + 200 = 1000 fits, while 800 + 300 = 1100 is refused, yet that event is listed
// with no records stored.
const PositionCase kPositionCases[] = {
    {"new history", 1, "b! f! g-1! g0! r0!", {}, -1, -1},
    {"two kept, both undone, a third replaces them", 1, "k k b b k", {0}, 0, 1},
    {"kept at 0 of three drops 1 and 2", 1, "k k k g0 k", {0, 1}, 1, 2},
    {"discarded after undo keeps the undone", 1, "k k b x f", {0, 1}, 1, 2},
    {"discarded records go", 1, "k x x", {0}, 0, 1},
    {"eviction at the maximum count", 1, "m2 k k k", {1, 2}, 1, 2},
    {"eviction moves the position", 1, "m2 k k b k", {0}, 0, 1},
    {"eviction with nothing in effect", 1, "m2 k k g-1 k", {0}, 0, 1},
    {"capacity 1000: 800 + 300 refused", 800, "c1000 k800 k300!", {0, 1}, 1, 800},
    {"capacity 1000: 800 + 200 fits", 800, "c1000 k800 k200", {0, 1}, 1, 1000},
    {"goto the current position", 1, "k k k g2!", {0, 1, 2}, 2, -1},
    {"goto out of range", 1, "k k k g3! g-2!", {0, 1, 2}, 2, -1},
    {"goto back and forth", 1, "k k k g-1 g1", {0, 1, 2}, 1, -1},
    {"remove below the position", 1, "k k k b r0", {1, 2}, 0, 2},
    {"remove at the position", 1, "k k k b r1", {0, 2}, 0, 2},
    {"remove above the position", 1, "k k k b b r2", {0, 1}, 0, 2},
    {"remove out of range", 1, "k r1! r-1!", {0}, 0, -1},
    {"refusals while an event is open", 1, "k o o! b! f! g-1! e", {0, 1}, 1, 1},
    {"remove all", 1, "k k a", {}, -1, -1},
    {"remove all, then a new first event", 1, "k k a k", {0}, 0, -1},
    {"undone to the start and redone", 1, "k k k b b b b! f f f f!", {0, 1, 2}, 2, 3},
};

// The fixture already derives from Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class PositionTable : public HistoryOverWorkspace, public ::testing::WithParamInterface<PositionCase> {};

// Runs the operations from left to right on one history and checks the answer of each. The list,
// the position and the store are compared only after the last one.
TEST_P(PositionTable, EventsAndPosition)
{
    const PositionCase& c = GetParam();
    QlDatasetVector* dv = Target("Target", c.records);
    ASSERT_TRUE(dv);
    QlDataHistory history;
    std::istringstream in(c.ops);
    std::string op;
    while (in >> op) {
        // "g-1!" splits into the verb g, the number -1 and an expected refusal.
        const bool refused = op.back() == '!';
        const std::string body = refused ? op.substr(0, op.size() - 1) : op;
        const char verb = body[0];
        // A word without a number counts as 1, so "k" is an event over one record.
        const int n = body.size() > 1 ? std::stoi(body.substr(1)) : 1;
        bool result = true;
        switch (verb) {
        case 'k':
        case 'x': {
            ASSERT_TRUE(history.BeginEvent(1, "case")) << op;
            // The number must not exceed the case's records, or the range would run past the end
            // of ids; that is why the capacity cases ask for 800.
            std::vector<int> some(ids.begin(), ids.begin() + n);
            Rs rs(dv, ByIDs(some));
            // Comes before the edit, while the record still has its old values for the history to
            // store.
            result = history.SetEvtInfo(QlDataHistory::Modified, rs.get());
            // Larger events only fill the store and leave the target alone. A refused record is
            // not edited either, as the history could not undo that.
            if (n == 1 && result) {
                const int count = CountOf(*dv, ids[0]);
                rs->MoveFirst();
                ASSERT_TRUE(rs->Edit());
                rs->SetFieldValue(QlString("Count"), QlVariant(count + 1));
                ASSERT_GT(rs->Update(), 0);
            }
            // Runs after a refusal too: the event must be closed before the next BeginEvent, and
            // with 'k' it joins the list even if it stored nothing.
            history.EndEvent(verb == 'k');
            break;
        }
        case 'o': result = history.BeginEvent(2, "open"); break;
        case 'e': history.EndEvent(true); break;
        case 'b': result = history.GoBack(); break;
        case 'f': result = history.GoForward(); break;
        case 'g': result = history.Goto(n); break;
        case 'r': result = history.RemoveEvent(n); break;
        // The setter answers the limit now in force, so a valid number must come back unchanged.
        // The result stays true, so these words take no "!".
        case 'm': EXPECT_EQ(history.SetMaxEvtCount(n), n); break;
        case 'c': EXPECT_EQ(history.SetCapacity(n), n); break;
        case 'a': result = history.RemoveAllEvent(); break;
        // An unknown letter ends the case at once, so a typing error in the table cannot pass as
        // an operation.
        default: FAIL() << op;
        }
        EXPECT_EQ(result, !refused) << op;
    }
    std::vector<int> events;
    for (int i = 0; i < history.GetEventIDs().GetSize(); ++i)
        events.push_back(history.GetEventIDs()[i]);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(history.GetPosition(), c.position);
    EXPECT_EQ(history.GetEvtCount(), int(c.events.size()));
    EXPECT_EQ(history.CanGoBack(), c.position >= 0);
    // The cast matters for an empty list: the unsigned size less one would wrap to a huge number,
    // while as int the test reads -1 < -1 and is false. With {0, 1} at position 0 it reads 0 < 1,
    // so a redo is possible.
    EXPECT_EQ(history.CanGoForward(), c.position < int(c.events.size()) - 1);
    if (c.storedObjects >= 0) {
        // Catches records left behind by dropped, discarded or evicted events, which the event
        // list alone would not show.
        EXPECT_EQ(history.GetDataPool()->GetTbSize("VnObj1"), c.storedObjects);
    }
    // Every record left in the store belongs to an event of the list.
    if (QlDatasetVector* table = StoreTable(*history.GetDataPool(), "EventTable")) {
        // Cases that stored nothing may have no event table, and then there is nothing to check.
        Rs rs(table, All());
        ASSERT_TRUE(rs);
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            QlVariant v;
            rs->GetFieldValue(QlString("EventID"), v);
            EXPECT_NE(std::find(events.begin(), events.end(), v.ToInt()), events.end()) << v.ToInt();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(History, PositionTable, ::testing::ValuesIn(kPositionCases),
                         [](const ::testing::TestParamInfo<PositionCase>& info) {
                             // GoogleTest takes only letters, digits and underscores here, so
                             // "goto out of range" becomes "goto_out_of_range".
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST_F(HistoryOverWorkspace, ModificationUndoneAndRedone)
{
    QlDatasetVector* dv = Target("Target", 3);
    ASSERT_TRUE(dv);
    QlDataHistory history;
    // A limit that is not positive gives the default: 0 answers 10000 events, and -5 below answers
    // 1000 records.
    EXPECT_EQ(history.SetMaxEvtCount(0), 10000);
    EXPECT_EQ(history.SetCapacity(-5), 1000);
    const Snapshot before = Take(*dv);
    ASSERT_TRUE(ModifyEvent(history, *dv, {ids[1]}));
    const Snapshot edited = Take(*dv);
    ASSERT_FALSE(edited.SameContent(before));
    ASSERT_TRUE(history.GoBack());
    EXPECT_TRUE(Take(*dv).SameContent(before));
    ASSERT_EQ(history.GetEditHistoryInfo().GetSize(), 1);
    // Kind 1 reports records modified in place by the undo.
    EXPECT_EQ(history.GetEditHistoryInfo()[0].m_nKind, 1);
    EXPECT_EQ(history.GetEditHistoryInfo()[0].m_pDataset, dv);
    ASSERT_TRUE(history.GoForward());
    EXPECT_TRUE(Take(*dv).SameContent(edited));
    ASSERT_TRUE(history.GoBack());
    EXPECT_TRUE(Take(*dv).SameContent(before));
    // Undoing a modification keeps the identifiers, unlike undoing a deletion, which adds the
    // records under new ones.
    EXPECT_EQ(IDsOf(*dv), (std::vector<int>(ids.begin(), ids.end())));
}

// ---- Datasets destroyed before the history --------------------------------------------------

TEST_F(HistoryOverWorkspace, DatasetDestroyedBeforeUndo)
{
    // A second workspace, so that one dataset can be destroyed while the other lives on.
    DataSourcePtr other = NewWorkspace();
    ASSERT_TRUE(other);
    QlDatasetVector* kept = Target("Kept", 2);
    const std::vector<int> keptIDs = ids;
    QlDatasetVector* doomed = MakeTarget(*other, "Doomed");
    ASSERT_TRUE(kept && doomed);
    const std::vector<int> doomedIDs = Fill(*doomed, 2);
    QlDataHistory history;
    // One event over both datasets, then one over the doomed alone.
    ASSERT_TRUE(history.BeginEvent(1, "both"));
    {
        // The order of the two SetEvtInfo calls decides the table names: the kept dataset comes
        // first, so the doomed one gets VnObj2.
        Rs a(kept, ByIDs({keptIDs[0]})), b(doomed, ByIDs({doomedIDs[0]}));
        ASSERT_TRUE(history.SetEvtInfo(QlDataHistory::Modified, a.get()));
        ASSERT_TRUE(history.SetEvtInfo(QlDataHistory::Deleted, b.get()));
        a->MoveFirst();
        ASSERT_TRUE(a->Edit());
        a->SetFieldValue(QlString("Count"), QlVariant(50));
        ASSERT_GT(a->Update(), 0);
        b->MoveFirst();
        ASSERT_TRUE(b->Delete());
    }
    history.EndEvent(true);
    ASSERT_TRUE(ModifyEvent(history, *doomed, {doomedIDs[1]}));
    QlDataPool& pool = *history.GetDataPool();
    int id = 0;
    // The type is 2 while the dataset is known and 0 once it is gone.
    ASSERT_EQ(pool.GetTbType("VnObj2", id), 2);

    other.reset();  // closes and destroys the doomed dataset
    EXPECT_EQ(pool.GetTbType("VnObj2", id), 0);
    // Of the two registered datasets only the kept one still has its row.
    EXPECT_EQ(pool.GetTbSize("ObjInf"), 1);
    // Its records are skipped; the other dataset's are undone and redone.
    EXPECT_TRUE(history.GoBack());
    // The first step back met only records of the destroyed dataset and still moved the position.
    // This one undoes the shared event, and Count returns from 50 to the 1 that Fill wrote.
    EXPECT_TRUE(history.GoBack());
    EXPECT_EQ(CountOf(*kept, keptIDs[0]), 1);
    EXPECT_TRUE(history.GoForward());
    EXPECT_EQ(CountOf(*kept, keptIDs[0]), 50);
    EXPECT_TRUE(history.GoForward());
    EXPECT_EQ(history.GetPosition(), 1);
}

TEST_F(HistoryOverWorkspace, DestructionInEitherOrder)
{
    std::string path;
    {
        QlDatasetVector* dv = Target("Target", 2);
        ASSERT_TRUE(dv);
        // On the heap, so that it can be destroyed in the middle of the scope, before its dataset.
        auto history = std::make_unique<QlDataHistory>();
        ASSERT_TRUE(ModifyEvent(*history, *dv, {ids[0]}));
        path = history->GetDataPool()->GetStorePath().StdString();
        ASSERT_EQ(access(path.c_str(), F_OK), 0);
        // The history goes first: the dataset tells it nothing afterwards.
        history.reset();
        // The store is a file on disk, and it goes with its last history.
        EXPECT_NE(access(path.c_str(), F_OK), 0);
        // The dataset must not call on the history that is already gone.
        EXPECT_TRUE(targets->DeleteDataset("Target"));
    }
    {
        QlDatasetVector* dv = Target("Second", 2);
        ASSERT_TRUE(dv);
        QlDataHistory history;
        ASSERT_TRUE(ModifyEvent(history, *dv, {ids[0]}));
        // Now the other way round: the dataset ends first and must leave the list of the living
        // history.
        targets.reset();
        EXPECT_EQ(history.GetDataPool()->GetHandledDatasets().GetSize(), 0);
        EXPECT_TRUE(history.GoBack());
        // A null dataset is refused.
        EXPECT_FALSE(history.OnDatasetDestory(nullptr));
    }
}

// Copies share the store; each copy hears of the dataset's end, and the
// last one destroys the store.
TEST_F(HistoryOverWorkspace, CopiesShareOneStore)
{
    QlDatasetVector* dv = Target("Target", 2);
    ASSERT_TRUE(dv);
    auto first = std::make_unique<QlDataHistory>();
    ASSERT_TRUE(ModifyEvent(*first, *dv, {ids[0]}));
    const std::string path = first->GetDataPool()->GetStorePath().StdString();
    QlDataHistory copy(*first);
    // Starts with a store of its own, which the assignment replaces by the shared one.
    QlDataHistory assigned;
    assigned = *first;
    EXPECT_EQ(copy.GetDataPool(), first->GetDataPool());
    EXPECT_EQ(assigned.GetDataPool(), first->GetDataPool());
    // The position is copied along with the store, and from here on each copy moves its own.
    EXPECT_EQ(copy.GetPosition(), 0);
    first.reset();
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    // Count was 1, and the event made it 2. The undo writes back 1 and leaves the 2 in the shared
    // store.
    EXPECT_TRUE(copy.GoBack());
    EXPECT_EQ(CountOf(*dv, ids[0]), 1);
    // This copy still stands at position 0, so its undo exchanges the same record once more, and
    // Count goes from 1 back to 2.
    EXPECT_TRUE(assigned.GoBack());  // its own position, the same exchange
    EXPECT_EQ(CountOf(*dv, ids[0]), 2);
    // A dataset destroyed now reaches the copies still alive.
    EXPECT_TRUE(targets->DeleteDataset("Target"));
    EXPECT_EQ(copy.GetDataPool()->GetHandledDatasets().GetSize(), 0);
    // Gives up its share for a new history. The file must remain, as copy still uses it.
    assigned = QlDataHistory();
    EXPECT_NE(assigned.GetDataPool(), copy.GetDataPool());
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
}

TEST_F(HistoryOverWorkspace, CopiedStoreDestroyedOnce)
{
    QlDatasetVector* dv = Target("Target", 1);
    ASSERT_TRUE(dv);
    std::string path;
    {
        QlDataHistory first;
        ASSERT_TRUE(ModifyEvent(first, *dv, {ids[0]}));
        path = first.GetDataPool()->GetStorePath().StdString();
        QlDataHistory second(first);
        // A copy of a copy shares the store as well. The three end here in reverse order, and only
        // the last of them may delete the file.
        QlDataHistory third(second);
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // The dataset knows the three only as unregistered.
    EXPECT_TRUE(targets->DeleteDataset("Target"));
}

// ---- Records damaged behind the history's back ----------------------------------------------

// The first record of a store table, edited.
void EditFirst(QlDatasetVector* table, const char* field, const QlVariant& value)
{
    // A null table gives an empty recordset and fails the next line. A failed ASSERT leaves only
    // this function; the calling test goes on.
    Rs rs(table, All());
    ASSERT_TRUE(rs);
    rs->MoveFirst();
    ASSERT_FALSE(rs->IsEOF());
    ASSERT_TRUE(rs->Edit());
    ASSERT_TRUE(rs->SetFieldValue(QlString(field), value));
    ASSERT_GT(rs->Update(), 0);
}

struct DamageCase {
    const char* name;
    const char* table;
    const char* field;
    // Must suit the field's type: the handle is stored as text, the two identifiers as integers.
    QlVariant value;
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.table << "." << c.field;
}

class DamagedStore : public HistoryOverWorkspace, public ::testing::WithParamInterface<DamageCase> {};

// Undo follows a chain from the event record through the registry to the object table and the
// target record. Each case breaks one link and expects that record to be skipped without an error.
TEST_P(DamagedStore, RecordsSkippedNothingElseChanged)
{
    const DamageCase& c = GetParam();
    QlDatasetVector* dv = Target("Target", 2);
    ASSERT_TRUE(dv);
    QlDataHistory history;
    ASSERT_TRUE(ModifyEvent(history, *dv, {ids[0]}));
    const Snapshot edited = Take(*dv);
    // Done between the event and its undo, so that the undo is the first to meet the damage.
    EditFirst(StoreTable(*history.GetDataPool(), c.table), c.field, c.value);
    EXPECT_TRUE(history.GoBack());
    EXPECT_EQ(history.GetPosition(), -1);
    // The state is still the edited one, though the undo succeeded and moved the position to -1.
    EXPECT_TRUE(Take(*dv).SameContent(edited));
    EXPECT_TRUE(history.GoForward());
    EXPECT_TRUE(Take(*dv).SameContent(edited));
}

INSTANTIATE_TEST_SUITE_P(
    History, DamagedStore,
    ::testing::Values(DamageCase{"HandleNotANumber", "ObjInf", "DatasetHandle", QlVariant(QlString("abc"))},
                      DamageCase{"HandleOfNoDataset", "ObjInf", "DatasetHandle", QlVariant(QlString("999999"))},
                      DamageCase{"ObjTbIDOfNoTable", "EventTable", "ObjTbID", QlVariant(999)},
                      DamageCase{"ObjectIDOfNoRecord", "VnObj1", "ObjectID", QlVariant(99999)}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// A missing event table is a failure, and the position stays: a later redo
// does not redo an event that was never undone. Goto stops there too.
TEST_F(HistoryOverWorkspace, EventTableDroppedBehindTheHistory)
{
    QlDatasetVector* dv = Target("Target", 2);
    ASSERT_TRUE(dv);
    QlDataHistory history;
    ASSERT_TRUE(ModifyEvent(history, *dv, {ids[0]}));
    ASSERT_TRUE(ModifyEvent(history, *dv, {ids[0]}));
    // Leaves position 0 of two events, so there is one to undo and one to redo. The refusals below
    // then come from the missing table and not from an end of the list.
    ASSERT_TRUE(history.GoBack());
    const Snapshot middle = Take(*dv);
    ASSERT_TRUE(history.GetDataPool()->GetDataSource()->DeleteDataset("EventTable"));
    EXPECT_FALSE(history.GoBack());
    EXPECT_EQ(history.GetPosition(), 0);
    EXPECT_FALSE(history.GoForward());
    EXPECT_EQ(history.GetPosition(), 0);
    EXPECT_FALSE(history.Goto(-1));
    EXPECT_FALSE(history.Goto(1));
    EXPECT_EQ(history.GetPosition(), 0);
    EXPECT_TRUE(Take(*dv).SameContent(middle));
    // New events are refused without their table; the list itself goes on.
    ASSERT_TRUE(history.BeginEvent(1, "after"));
    Rs rs(dv, ByIDs({ids[1]}));
    EXPECT_FALSE(history.SetEvtInfo(QlDataHistory::Modified, rs.get()));
    history.EndEvent(true);
    // Event 1 had been undone, so the new event takes its place and the count stays at 2, although
    // nothing was stored for it.
    EXPECT_EQ(history.GetEvtCount(), 2);
    EXPECT_TRUE(history.RemoveAllEvent());
}

TEST_F(HistoryOverWorkspace, RegistryDroppedBehindTheHistory)
{
    QlDatasetVector* dv = Target("Target", 2);
    ASSERT_TRUE(dv);
    QlDataHistory history;
    ASSERT_TRUE(ModifyEvent(history, *dv, {ids[0]}));
    ASSERT_TRUE(history.GetDataPool()->GetDataSource()->DeleteDataset("ObjInf"));
    const Snapshot edited = Take(*dv);
    // Unlike a missing event table, a missing registry only makes the records unusable: they are
    // skipped, and the step succeeds.
    EXPECT_TRUE(history.GoBack());  // its record names no table any more
    EXPECT_TRUE(Take(*dv).SameContent(edited));
    ASSERT_TRUE(history.BeginEvent(1, "after"));
    Rs rs(dv, ByIDs({ids[1]}));
    // A new record needs a registered object table, so it is refused.
    EXPECT_FALSE(history.SetEvtInfo(QlDataHistory::Modified, rs.get()));
    history.EndEvent(false);
}

// A field added to the target between events: the store lacks it, so
// undo and redo leave it alone.
TEST_F(HistoryOverWorkspace, TargetFieldsChangedBetweenEvents)
{
    QlDatasetVector* dv = Target("Target", 2);
    ASSERT_TRUE(dv);
    QlDataHistory history;
    ASSERT_TRUE(history.BeginEvent(1, "delete"));
    {
        Rs rs(dv, ByIDs({ids[0]}));
        ASSERT_TRUE(history.SetEvtInfo(QlDataHistory::Deleted, rs.get()));
        rs->MoveFirst();
        ASSERT_TRUE(rs->Delete());
    }
    history.EndEvent(true);
    ASSERT_TRUE(ModifyEvent(history, *dv, {ids[1]}));
    ASSERT_TRUE(dv->CreateField("Extra", QlFieldInfo::Int32, 4, 0));
    // Only the record of ids[1] exists at this moment. The 9 marks its new field, to show later
    // that undo and redo did not overwrite it.
    ASSERT_TRUE(dv->UpdateField("Extra", QlVariant(9), ""));
    ASSERT_TRUE(history.GoBack());
    // Fill wrote 2, the event made it 3, and the undo brings back 2.
    EXPECT_EQ(CountOf(*dv, ids[1]), 2);
    ASSERT_TRUE(history.GoBack());
    std::vector<int> now = IDsOf(*dv);
    ASSERT_EQ(now.size(), 2u);
    // The list is sorted, and the record added again has the higher identifier, so it comes
    // second.
    EXPECT_NE(now[1], ids[0]);
    EXPECT_EQ(CountOf(*dv, now[1]), 1);  // the record added again
    ASSERT_TRUE(history.GoForward());
    ASSERT_TRUE(history.GoForward());
    // Redo deletes the record under its new identifier and leaves the other one in place.
    EXPECT_EQ(IDsOf(*dv), std::vector<int>{ids[1]});
    EXPECT_EQ(CountOf(*dv, ids[1]), 3);
    Rs rs(dv, ByIDs({ids[1]}));
    rs->MoveFirst();
    QlVariant extra;
    rs->GetFieldValue(QlString("Extra"), extra);
    EXPECT_EQ(extra.ToInt(), 9);
}

TEST_F(HistoryOverWorkspace, RefusedRecordsets)
{
    QlDatasetVector* dv = Target("Target", 1);
    ASSERT_TRUE(dv);
    QlDataHistory history;
    Rs all(dv, All());
    EXPECT_FALSE(history.SetEvtInfo(QlDataHistory::Modified, all.get()));  // no open event
    ASSERT_TRUE(history.BeginEvent(1, "refused"));
    // The condition is false for every record, which gives a valid but empty recordset.
    Rs none(dv, Filter("1<0"));
    EXPECT_FALSE(history.SetEvtInfo(QlDataHistory::Modified, nullptr));
    EXPECT_FALSE(history.SetEvtInfo(QlDataHistory::Modified, none.get()));
    // A note with quotes is kept as it is.
    history.EndEvent(true);
    ASSERT_TRUE(history.BeginEvent(7, "it's \"quoted\""));
    EXPECT_TRUE(history.SetEvtInfo(QlDataHistory::Modified, all.get()));
    history.EndEvent(true);
    // The refused event stored no record, so the first one in the table belongs to the event with
    // action 7.
    Rs notes(StoreTable(*history.GetDataPool(), "EventTable"), All());
    ASSERT_TRUE(notes);
    notes->MoveFirst();
    QlVariant note, action;
    notes->GetFieldValue(QlString("EventNote"), note);
    notes->GetFieldValue(QlString("EventAction"), action);
    EXPECT_EQ(note.ToString().StdString(), "it's \"quoted\"");
    EXPECT_EQ(action.ToInt(), 7);
}

// ---- Identifiers of records the history adds ------------------------------------------------

// A target whose AddNew answers only that a record was begun (1), as the
// file database does; the record's identifier comes from Update. A filter
// "1<0" gives a recordset to append to.
class BegunRecordset : public MemoryEngine::MemoryRecordset {
public:
    using MemoryRecordset::MemoryRecordset;
    // Reduces the identifier to 1 or 0. A caller that took this answer for the identifier would
    // note 1 for each record added.
    int AddNew(QlGeometry* geometry, unsigned char flag) override
    {
        return MemoryRecordset::AddNew(geometry, flag) > 0 ? 1 : 0;
    }
};

class BegunDataset : public MemoryEngine::MemoryDataset {
public:
    using MemoryDataset::MemoryDataset;
    QlRecordset* Query(const QlQueryDef& q) override
    {
        // Answers only general queries that have no filter or the filter "1<0". A query by
        // identifiers gets null, so the test deletes through DeleteRecords.
        if (!IsOpen() || q.m_nQueryType != QlQueryDef::General ||
            !(q.m_strFilter.IsEmpty() || q.m_strFilter.Compare("1<0") == 0))
            return nullptr;
        std::vector<MemoryEngine::MemoryRecordset::Column> columns;
        if (!MemoryEngine::MemoryRecordset::ResolveColumns(*this, q.m_fields, columns))
            return nullptr;
        auto* rs = new BegunRecordset(this, q, std::move(columns));
        m_recordsets.Add(rs);
        return rs;
    }
};

TEST(HistoryIdentifiers, TakenFromUpdateNotFromAddNew)
{
    DataSourcePtr store = NewWorkspace();  // the plug-in is there
    ASSERT_TRUE(store);
    MemoryEngine::MemoryDataSource source;
    ASSERT_TRUE(source.Create());
    QlDatasetVectorInfo info;
    info.m_strName = "Begun";
    info.m_nType = QlDataset::Region;
    // Built directly, since the source's own factory would not make this class. It is declared
    // after the source and before the history, so the history is destroyed first and the source
    // last.
    BegunDataset dv(&source, info, 1);
    ASSERT_TRUE(dv.Open());
    // AddFeature writes to these two fields by name, so they must match those of MakeTarget.
    ASSERT_TRUE(dv.CreateField("Name", QlFieldInfo::Text, 40, 0));
    ASSERT_TRUE(dv.CreateField("Count", QlFieldInfo::Int32, 4, 0));
    const std::vector<int> ids = Fill(dv, 3);
    ASSERT_EQ(ids, (std::vector<int>{1, 2, 3}));
    const Snapshot before = Take(dv);

    QlDataHistory history;
    ASSERT_TRUE(history.BeginEvent(1, "delete all"));
    {
        Rs all(&dv, All());
        ASSERT_TRUE(history.SetEvtInfo(QlDataHistory::Deleted, all.get()));
    }
    // The history has already stored the records and their recordset is released, so they can be
    // deleted past any recordset.
    ASSERT_TRUE(dv.DeleteRecords(ids.data(), 3));
    history.EndEvent(true);
    ASSERT_EQ(dv.GetObjectCount(), 0);

    ASSERT_TRUE(history.GoBack());
    EXPECT_TRUE(Take(dv).SameContent(before));
    const std::vector<int> again = IDsOf(dv);
    ASSERT_EQ(history.GetEditHistoryInfo().GetSize(), 1);
    std::vector<int> noted;
    for (int i = 0; i < history.GetEditHistoryInfo()[0].m_ids.GetSize(); ++i)
        noted.push_back(history.GetEditHistoryInfo()[0].m_ids[i]);
    // IDsOf sorts its list, so this one is sorted before the two are compared.
    std::sort(noted.begin(), noted.end());
    EXPECT_EQ(noted, again);
    // The engine does not reuse identifiers: 1 to 3 were deleted, and the undo adds 4 to 6. Had
    // the history taken the answer of AddNew, it would have noted 1 three times.
    EXPECT_EQ(again, (std::vector<int>{4, 5, 6}));
    // Redo finds the records under the identifiers they were stored with.
    ASSERT_TRUE(history.GoForward());
    // An empty dataset shows that redo looked for 4 to 6, not for the original 1 to 3.
    EXPECT_EQ(dv.GetObjectCount(), 0);
    ASSERT_TRUE(history.GoBack());
    // A second undo adds the records once more, so the identifiers move on to 7 to 9 while the
    // content stays the same.
    EXPECT_EQ(IDsOf(dv), (std::vector<int>{7, 8, 9}));
    EXPECT_TRUE(Take(dv).SameContent(before));
}

}  // namespace
