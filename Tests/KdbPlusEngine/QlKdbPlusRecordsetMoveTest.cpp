// Moving the file-database recordset against a model: random selections with
// holes, in table and in query access, index-driven and row-driven, with and
// without attributes; then the deletion flags, seeks, finds, field values and
// bad input.
#include "KdbPlusEngine/KdbDatasetTestUtil.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"

#include "Geometry/QlGeoPoint.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Qel;
using namespace KdbTest;

namespace {

// Ids run from 1 to 90, and the multiples of 7 from 7 to 84 are deleted, which leaves 78 live
// features. The id lists written out in the tests rely on this range and on that gap pattern.
const int kFeatures = 90;

// Sites: a point dataset; feature id has Tag id * 10, Value a distinct
// number in random order and Kind 0 to 3; every seventh one is deleted.
class QlKdbPlusRecordsetMove : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestartLog();
        ASSERT_TRUE(db.ok);
        ds = db.Create("Sites", QlDataset::Point);
        ASSERT_TRUE(ds);
        ASSERT_TRUE(ds->Open());
        ASSERT_TRUE(ds->CreateField("Tag", QlFieldInfo::FieldType(4), 4, 0));
        ASSERT_TRUE(ds->CreateField("Kind", QlFieldInfo::FieldType(4), 4, 0));
        ASSERT_TRUE(ds->CreateField("Value", QlFieldInfo::FieldType(7), 8, 0));
        ASSERT_TRUE(ds->CreateField("Name", QlFieldInfo::FieldType(10), 20, 0));
        // The fixed seed makes a run repeatable, but the standard leaves the exact result of
        // std::shuffle to the library. The tests therefore work out their expectations from kind
        // and value and hold no literal values for those fields.
        std::mt19937 rng(20261215);
        std::vector<int> values(kFeatures);
        for (int i = 0; i < kFeatures; ++i)
            values[size_t(i)] = i;
        std::shuffle(values.begin(), values.end(), rng);
        // This recordset is built straight on the dataset, without a query, and serves only to
        // write geometry. The attribute rows go in separately through SQL, so each feature is
        // written twice and the shared id ties the halves together.
        QlKdbPlusRecordset store(ds);
        QlDaoDatabase& jet = db.source.GetDatabase();
        for (int id = 1; id <= kFeatures; ++id) {
            QlGeoPoint point;
            point.Make(double(id), double(id % 50));
            point.SetID(id);
            ASSERT_TRUE(store.AppendGeometryRecord(id, point));
            // Both vectors get an entry for every id, also for those deleted below, so that
            // kind[id - 1] and value[id - 1] stay aligned with the ids.
            kind.push_back(int(rng() % 4));
            value.push_back(values[size_t(id - 1)]);
            QlString sql;
            sql.Format("INSERT INTO Sites (VnID, Tag, Kind, Value, Name) VALUES (%d, %d, %d, %d, 'n%d')", id, id * 10,
                       kind.back(), value.back(), id);
            jet.Execute(sql);
        }
        for (int id = 7; id <= kFeatures; id += 7) {
            // A deletion has to hit both halves: the geometry is marked dead and the attribute row
            // is removed. With only one of them done, table and query access would select
            // different features.
            ASSERT_TRUE(store.MarkGeometryDead(id));
            jet.Execute(QlString("DELETE FROM Sites WHERE VnID = ") + QlString::From(id));
        }
        // 90 / 7 is 12 in whole numbers, so the dataset is told 78, the number of ids from 1 to 90
        // that Live accepts.
        ds->SetObjectCount(kFeatures - kFeatures / 7);
    }

    bool Live(int id) const { return id % 7 != 0; }

    // A listed field or a sort gives query access; else table access.
    QlKdbPlusRecordset* Run(int options, const char* filter = "", const char* sort = "", bool fields = false)
    {
        // In options, bit 1 asks for the geometry and bit 2 for the attributes, so 3 asks for
        // both. The caller checks the result for null and hands it back with ReleaseRecordset.
        QlQueryDef def;
        if (fields)
            for (const char* f : {"VnID", "Tag", "Kind", "Value", "Name"})
                def.m_fields.Add(f);
        def.m_nQueryType = QlQueryDef::General;
        def.m_nOptions = QlQueryDef::QueryOption(options);
        def.m_strFilter = filter;
        def.m_strSort = sort;
        return static_cast<QlKdbPlusRecordset*>(ds->Query(def));
    }

    // A failed read gives -1, which can't pass for a real tag, since those are the positive
    // numbers 10 to 900.
    int Tag(QlKdbPlusRecordset* rs)
    {
        QlVariant v;
        return rs->GetFieldValue(QlString("Tag"), v) ? v.ToInt() : -1;
    }

    Database db{"move"};
    QlKdbPlusDatasetVector* ds = nullptr;
    std::vector<int> kind, value;
};

// The cursor as the data model says: the features in their order (ids), the
// place in that order (-1 before the first, n after the last), the reported
// position and, for moves over indexes, the current feature.
struct Model {
    std::vector<int> order;   // the order of the moves that follow rows
    std::vector<int> byId;    // the selection in index order
    bool indexDriven = true;  // else the Jet rows decide
    bool geometry = true;
    // The recordset's position is never compared with this one directly. It shows only through
    // MoveTo, which turns a target position into a relative move, so a wrong position comes out as
    // a wrong feature some steps later.
    int at = 0, position = 0, current = 0;

    int Count() const { return int(order.size()); }
    // The rank counts in index order and Place in the order of the moves. The two agree unless a
    // sort decides the order.
    int Rank(int id) const { return int(std::find(byId.begin(), byId.end(), id) - byId.begin()); }
    int Place(int id) const { return int(std::find(order.begin(), order.end(), id) - order.begin()); }
    void Stand(int newAt)
    {
        // Off either end, current keeps the feature that was left. A row-driven Move needs this,
        // since it counts from current even when the cursor stands before the first row or after
        // the last.
        at = newAt;
        if (at >= 0 && at < Count())
            current = order[size_t(at)];
    }

    bool MoveFirst()
    {
        if (order.empty())
            return false;
        Stand(0);
        position = 0;
        return true;
    }
    bool MoveLast()
    {
        if (order.empty())
            return false;
        Stand(Count() - 1);
        position = Count() - 1;
        return true;
    }
    bool MoveNext()
    {
        if (at >= Count())
            return false;
        // An index-driven cursor enters at the first feature with position 0, whatever the
        // position was. A row-driven one falls through and only adds one to its position.
        if (indexDriven && at < 0) {
            Stand(0);
            position = 0;
            return true;
        }
        Stand(at + 1);
        // Index-driven, the end has the fixed position Count(). Row-driven, the position is a
        // plain counter that can drift away from at, because Move advances both by different
        // rules.
        position = indexDriven && at == Count() ? Count() : position + 1;
        return true;
    }
    bool MovePrev()
    {
        if (at < 0)
            return false;
        if (indexDriven && at >= Count()) {
            Stand(Count() - 1);
            position = Count() - 1;
            return true;
        }
        Stand(at - 1);
        // This mirrors MoveNext: index-driven, the place before the first has position -1, while
        // row-driven the counter just goes down by one.
        position = indexDriven && at < 0 ? -1 : position - 1;
        return true;
    }
    bool Move(long long n)
    {
        if (n == 0)
            return true;
        // Without geometry an overlong move still moves the cursor, and then reports failure. From
        // place 2, a move of -6 aims at -4, is held at -1 and returns false, with the cursor
        // before the first row. The long long parameter keeps INT_MIN and INT_MAX from overflowing
        // the sum.
        if (!geometry) {
            // The rows' relative move, stopping before the first or after the last.
            const long long to = std::min<long long>(std::max<long long>(at + n, -1), Count());
            at = int(to);
            if (at >= 0 && at < Count())
                current = order[size_t(at)];
            position = int(std::min<long long>(std::max<long long>(position + n, -1), Count()));
            return at >= 0 && at < Count();
        }
        // Over the selected indexes from the current one, whatever the order.
        long long rank = Rank(current);
        // Only an index-driven cursor counts from outside the selection: from -1 a move of 2
        // reaches rank 1, and from Count() a move of -1 reaches the last feature.
        if (indexDriven && at < 0)
            rank = -1;
        else if (indexDriven && at >= Count())
            rank = Count();
        // With byId 1, 2, 3, 4, 5, 6, 8 and current 6, the rank is 5 and a move of 1 gives feature
        // 8. Under a sort, at then jumps to wherever 8 stands in the order, while position still
        // grows by just 1. A target outside the selection changes nothing.
        const long long to = rank + n;
        if (to < 0 || to >= Count())
            return false;
        current = byId[size_t(to)];
        at = Place(current);
        position = int(position + n);
        return true;
    }
    bool MoveTo(int p)
    {
        if (p < 0)
            return false;
        // Position 0 goes to the first of the order directly and needs no relative move, so it
        // also sets right a position that has drifted under a sort.
        if (p == 0) {
            position = 0;
            return MoveFirst();
        }
        // The cast comes before the subtraction because INT_MAX minus a position of -1 would
        // overflow an int. At position 3, MoveTo(5) is Move(2), which with geometry steps through
        // the index order even if the rows are sorted.
        return Move(static_cast<long long>(p) - position);
    }
};

}  // namespace

TEST_F(QlKdbPlusRecordsetMove, RandomMovesMeetTheModel)
{
    struct Config {
        const char* what;
        int options;
        const char* filter;
        const char* sort;
        bool tableAccess;
    };
    const Config configs[] = {
        {"table access, index-driven", 3, "", "", true},
        {"table access with a filter", 3, "Kind <> 0", "", true},
        {"table access, geometry only", 1, "", "", true},
        {"query access, index-driven", 3, "Kind <> 1", "", false},
        {"query access, sorted rows", 3, "Kind <> 2", "ORDER BY Value DESC", false},
        {"query access, geometry only, sorted", 1, "", "ORDER BY Value", false},
        {"query access, geometry only, filtered and sorted", 1, "Kind <> 1", "ORDER BY Value", false},
        {"query access, attributes only", 2, "Kind <> 3", "", false},
        {"query access, attributes only, sorted", 2, "", "ORDER BY Value", false},
    };
    // One generator runs on through all configurations, so adding, removing or reordering an entry
    // changes the random steps of those after it.
    std::mt19937 rng(4711);
    for (const Config& c : configs) {
        SCOPED_TRACE(c.what);
        QlKdbPlusRecordset* rs = Run(c.options, c.filter, c.sort, !c.tableAccess);
        ASSERT_TRUE(rs);
        // The kind of access is checked only where geometry is asked for; the attribute-only
        // configurations leave it open.
        if (c.options & 1) {
            EXPECT_EQ(rs->IsTableAccess(), c.tableAccess);
        }
        Model m;
        m.geometry = (c.options & 1) != 0;
        // The sort orders the Jet rows, when there are any: the attributes'
        // or those a filter selects through.
        m.indexDriven = m.geometry && (c.sort[0] == 0 || ((c.options & 2) == 0 && c.filter[0] == 0));
        // In "Kind <> 0" the character at index 8 is the digit, so each filter in the table must
        // keep exactly this form with a one-digit kind. Without a filter, -1 matches no kind and
        // excludes nothing.
        const int excluded = c.filter[0] ? c.filter[8] - '0' : -1;
        for (int id = 1; id <= kFeatures; ++id)
            if (Live(id) && kind[size_t(id - 1)] != excluded)
                m.byId.push_back(id);
        m.order = m.byId;
        if (c.sort[0] && (!m.geometry || !m.indexDriven)) {
            const bool descending = std::string(c.sort).find("DESC") != std::string::npos;
            // The values are distinct, so the sort has no ties and the model's order is the only
            // correct one.
            std::sort(m.order.begin(), m.order.end(), [&](int a, int b) {
                return descending ? value[size_t(a - 1)] > value[size_t(b - 1)]
                                  : value[size_t(a - 1)] < value[size_t(b - 1)];
            });
        }
        // The record count is compared only for selections with geometry.
        if (m.geometry) {
            EXPECT_EQ(rs->GetRecordCount(), m.Count());
        }
        ASSERT_TRUE(rs->MoveFirst());
        m.MoveFirst();
        for (int step = 0; step < 400; ++step) {
            // Next and previous have two of the nine cases each, so single steps are twice as
            // likely as any other move.
            const int op = int(rng() % 9);
            // The step n runs from -6 to 6, zero included. It is drawn in every round, whether or
            // not the chosen operation uses it.
            const int n = int(rng() % 13) - 6;
            std::string what = "step " + std::to_string(step) + " op " + std::to_string(op);
            bool got = false, want = false;
            switch (op) {
            case 0: got = rs->MoveFirst(); want = m.MoveFirst(); break;
            case 1: got = rs->MoveLast(); want = m.MoveLast(); break;
            case 2:
            case 3: got = rs->MoveNext(); want = m.MoveNext(); break;
            case 4:
            case 5: got = rs->MovePrev(); want = m.MovePrev(); break;
            case 6: got = rs->Move(n); want = m.Move(n); what += " n " + std::to_string(n); break;
            case 7: {
                // The remainder runs from 0 to Count() + 2, so p runs from -1 to Count() + 1 and
                // covers a negative target and two positions beyond the last.
                const int p = int(rng() % unsigned(m.Count() + 3)) - 1;
                got = rs->MoveTo(p);
                want = m.MoveTo(p);
                what += " p " + std::to_string(p);
                break;
            }
            default: {
                // Before the first and after the last: both ends.
                const int big = rng() % 2 ? INT_MAX : INT_MIN;
                got = rs->Move(big);
                want = m.Move(big);
                what += " far";
                break;
            }
            }
            // The first difference ends the test, since model and cursor would stand in different
            // places from then on and later mismatches would say nothing.
            ASSERT_EQ(got, want) << what;
            const bool inside = m.at >= 0 && m.at < m.Count();
            ASSERT_EQ(rs->IsBOF() != 0, m.at < 0) << what;
            ASSERT_EQ(rs->IsEOF() != 0, m.at >= m.Count()) << what;
            if (inside) {
                const int id = m.order[size_t(m.at)];
                ASSERT_EQ(rs->GetID(), id) << what;
                if (c.options & 2) {
                    ASSERT_EQ(Tag(rs), id * 10) << what;  // the Jet row stands on the feature
                }
            } else if (m.indexDriven) {
                // Off the ends, an index-driven cursor has no feature and gives -1. For a
                // row-driven one the id there is left unchecked.
                ASSERT_EQ(rs->GetID(), -1) << what;
            }
        }
        ds->ReleaseRecordset(rs);
    }
}

TEST_F(QlKdbPlusRecordsetMove, EndsOfTheSelection)
{
    for (const char* filter : {"", "Kind <> 0"}) {
        SCOPED_TRACE(filter);
        QlKdbPlusRecordset* rs = Run(3, filter);
        ASSERT_TRUE(rs);
        const int count = rs->GetRecordCount();
        // The steps below visit the first, second and third feature, so a smaller selection could
        // not carry them.
        ASSERT_GT(count, 2);
        ASSERT_TRUE(rs->MoveLast());
        const int last = rs->GetID();
        // Past the last: once, at position count.
        EXPECT_TRUE(rs->MoveNext());
        EXPECT_TRUE(rs->IsEOF());
        EXPECT_FALSE(rs->IsBOF());
        EXPECT_EQ(rs->GetID(), -1);
        EXPECT_FALSE(rs->MoveNext());
        EXPECT_FALSE(rs->Move(1));
        // Past the end the cursor counts from position count, so one step back lands on the last
        // feature and not on the one before it.
        EXPECT_TRUE(rs->Move(-1));
        EXPECT_EQ(rs->GetID(), last);
        // Before the first: position -1, so MoveTo(1) is two steps on.
        ASSERT_TRUE(rs->MoveFirst());
        const int first = rs->GetID();
        EXPECT_TRUE(rs->MovePrev());
        EXPECT_TRUE(rs->IsBOF());
        EXPECT_FALSE(rs->MovePrev());
        EXPECT_TRUE(rs->MoveNext());
        EXPECT_EQ(rs->GetID(), first);
        ASSERT_TRUE(rs->MovePrev());
        // Two steps from position -1 reach the second feature at position 1. MoveTo(1) then asks
        // for the place already held, and the step after it gives the third feature, which
        // MoveTo(2) must confirm.
        EXPECT_TRUE(rs->Move(2));
        ASSERT_TRUE(rs->MoveTo(1));
        EXPECT_TRUE(rs->MoveNext());
        const int third = rs->GetID();
        ASSERT_TRUE(rs->MoveTo(2));
        EXPECT_EQ(rs->GetID(), third);
        // MoveTo beyond the count, negative, Move by the extremes: refused, in place.
        EXPECT_FALSE(rs->MoveTo(count));
        EXPECT_FALSE(rs->MoveTo(-1));
        EXPECT_FALSE(rs->MoveTo(INT_MAX));
        EXPECT_FALSE(rs->Move(INT_MIN));
        EXPECT_FALSE(rs->Move(INT_MAX));
        EXPECT_EQ(rs->GetID(), third);
        // A move by zero succeeds and stays, unlike the refused moves above.
        EXPECT_TRUE(rs->Move(0));
        // Flushing reads the record again and stays on it.
        rs->FlushCurrentRecord();
        EXPECT_EQ(rs->GetID(), third);
        EXPECT_EQ(Tag(rs), third * 10);
        ds->ReleaseRecordset(rs);
    }
}

// Selections with long runs of entries left out, across and along the
// bytes of the selection, walk both ways through exactly their features.
TEST_F(QlKdbPlusRecordsetMove, SparseSelectionsWalkBothWays)
{
    // Counting ids from 0 and in groups of eight, 8 and 9, 16 and 17, 64 and 65 or 80 and 81 sit
    // on either side of a group boundary. The lists hold no multiple of 7 and are ascending, as
    // the walks are compared with them directly.
    const std::vector<std::vector<int>> cases = {
        {89}, {1, 89}, {2, 60}, {8, 9, 10, 11, 12, 13, 15, 16, 17, 25}, {64, 65, 72}, {1, 8, 9, 16, 17, 24, 80, 81}};
    for (int options : {1, 3}) {
        for (const std::vector<int>& ids : cases) {
            SCOPED_TRACE(testing::Message() << "options " << options << ", first " << ids.front() << ", count "
                                            << ids.size());
            QlKdbPlusRecordset* rs =
                static_cast<QlKdbPlusRecordset*>(ds->QueryWithIDs(ids.data(), int(ids.size()), options, 0));
            ASSERT_TRUE(rs);
            std::vector<int> forward, backward;
            // The step past the last feature returns true, so the result alone can't end the loop.
            // Without the IsEOF test a -1 would be added to the list; IsBOF does the same for the
            // way back.
            for (bool more = rs->MoveFirst(); more && !rs->IsEOF(); more = rs->MoveNext())
                forward.push_back(rs->GetID());
            for (bool more = rs->MoveLast(); more && !rs->IsBOF(); more = rs->MovePrev())
                backward.push_back(rs->GetID());
            std::reverse(backward.begin(), backward.end());
            EXPECT_EQ(forward, ids);
            EXPECT_EQ(backward, ids);
            ds->ReleaseRecordset(rs);
        }
    }
}

TEST_F(QlKdbPlusRecordsetMove, DeletionFlags)
{
    QlKdbPlusRecordset* rs = Run(3, "Kind <> 0");
    ASSERT_TRUE(rs);
    const int count = rs->GetRecordCount();
    ASSERT_TRUE(rs->MoveFirst());
    const int first = rs->GetID();
    ASSERT_TRUE(rs->MoveNext());
    const int second = rs->GetID();
    ASSERT_TRUE(rs->MoveLast());
    const int last = rs->GetID();
    ASSERT_TRUE(rs->MovePrev());
    const int beforeLast = rs->GetID();

    // The first feature deleted: MoveFirst goes on to the next, which is the
    // first now, at position 0.
    rs->SetSpatialFilterFlag(first - 1, false);
    rs->SetFirstChanged(true);
    ASSERT_TRUE(rs->MoveFirst());
    EXPECT_EQ(rs->GetID(), second);
    EXPECT_FALSE(rs->GetFirstChanged());
    EXPECT_EQ(rs->GetFirstSelected(), second - 1);
    EXPECT_TRUE(rs->MovePrev());
    EXPECT_TRUE(rs->IsBOF());
    // The cursor stands before the first at position -1, so this must pass the feature that has
    // become the first and reach the one after it.
    ASSERT_TRUE(rs->MoveTo(1));
    EXPECT_NE(rs->GetID(), second);

    // The last deleted: MoveLast goes back to the one before it.
    rs->SetSpatialFilterFlag(last - 1, false);
    rs->SetLastChanged(true);
    ASSERT_TRUE(rs->MoveLast());
    EXPECT_EQ(rs->GetID(), beforeLast);
    EXPECT_EQ(rs->GetLastSelected(), beforeLast - 1);
    EXPECT_TRUE(rs->MoveNext());
    EXPECT_TRUE(rs->IsEOF());
    (void)count;

    // Nothing left: each move resets to an empty cursor and succeeds once.
    for (int move = 0; move < 5; ++move) {
        SCOPED_TRACE(move);
        // The entries left in the selection are not cleared by hand, so the raised flag has to be
        // enough to empty the cursor. The first-changed flag is raised as well, to see that one
        // move settles both.
        rs->SetEmptyChanged(true);
        rs->SetFirstChanged(true);
        unsigned char ok = 0;
        switch (move) {
        case 0: ok = rs->MoveFirst(); break;
        case 1: ok = rs->MoveLast(); break;
        case 2: ok = rs->MoveNext(); break;
        case 3: ok = rs->MovePrev(); break;
        default: ok = rs->Move(3); break;
        }
        EXPECT_TRUE(ok);
        EXPECT_FALSE(rs->GetEmptyChanged());
        EXPECT_FALSE(rs->GetFirstChanged());
        EXPECT_EQ(rs->GetRecordCount(), 0);
        EXPECT_TRUE(rs->IsEmpty());
        EXPECT_TRUE(rs->IsBOF());
        EXPECT_TRUE(rs->IsEOF());
        // First lies above last, so no index falls between the two in an empty selection.
        EXPECT_EQ(rs->GetFirstSelected(), 2147483647);
        EXPECT_EQ(rs->GetLastSelected(), -1);
        // The flags were used up by the move above, so from here on the cursor is plainly empty
        // and moves are refused.
        EXPECT_FALSE(rs->MoveFirst());
        EXPECT_FALSE(rs->MoveNext());
        EXPECT_FALSE(rs->MoveTo(1));
        EXPECT_EQ(rs->GetID(), -1);
    }
    ds->ReleaseRecordset(rs);
}

TEST_F(QlKdbPlusRecordsetMove, SeeksAndFinds)
{
    // Table access: ids of deleted features, 0 and beyond the index are refused.
    QlKdbPlusRecordset* rs = Run(3);
    ASSERT_TRUE(rs);
    for (int id : {0, -1, 7, kFeatures + 1, INT_MIN, INT_MAX})
        EXPECT_FALSE(rs->SeekID(id)) << id;
    ASSERT_TRUE(rs->SeekID(40));
    EXPECT_EQ(rs->GetID(), 40);
    EXPECT_EQ(Tag(rs), 400);
    EXPECT_TRUE(rs->MoveNext());
    EXPECT_EQ(rs->GetID(), 41);
    // Finds are refused in table access.
    EXPECT_FALSE(rs->FindFirst("Tag = 100"));
    EXPECT_EQ(rs->GetID(), 41);
    ds->ReleaseRecordset(rs);

    // Query access under a sort: the seek and finds land on the row wherever
    // the sort puts it; a failed find returns to the row it left.
    rs = Run(3, "Kind <> 9", "ORDER BY Value DESC");
    ASSERT_TRUE(rs);
    EXPECT_FALSE(rs->IsTableAccess());
    ASSERT_TRUE(rs->MoveFirst());
    for (int id : {2, 89, 1, 45}) {
        ASSERT_TRUE(rs->SeekID(id)) << id;
        EXPECT_EQ(rs->GetID(), id);
        EXPECT_EQ(Tag(rs), id * 10);
    }
    EXPECT_TRUE(rs->SeekVnID(3));
    EXPECT_EQ(Tag(rs), 30);
    EXPECT_FALSE(rs->SeekVnID(7));
    EXPECT_FALSE(rs->SeekVnID(0));

    ASSERT_TRUE(rs->SeekID(50));
    EXPECT_TRUE(rs->FindFirst("Tag = 120"));
    EXPECT_EQ(rs->GetID(), 12);
    EXPECT_EQ(Tag(rs), 120);
    // Tags are unique, so there is no second row with 120, and the cursor must be back on feature
    // 12 with both its id and its row.
    EXPECT_FALSE(rs->FindNext("Tag = 120"));
    EXPECT_EQ(rs->GetID(), 12);
    EXPECT_EQ(Tag(rs), 120);
    EXPECT_FALSE(rs->FindPrev("Tag = 70"));  // deleted
    EXPECT_EQ(Tag(rs), 120);
    EXPECT_FALSE(rs->FindFirst("Tag = = 3 )"));  // not valid SQL
    EXPECT_EQ(Tag(rs), 120);
    EXPECT_TRUE(rs->FindLast("Tag < 30"));
    const int lastSmall = rs->GetID();
    // Tags 10 and 20 both match, and the random values decide which of the two the descending sort
    // puts last.
    EXPECT_TRUE(lastSmall == 1 || lastSmall == 2);
    EXPECT_EQ(Tag(rs), lastSmall * 10);
    ds->ReleaseRecordset(rs);

    // Finds need the attributes.
    rs = Run(1, "Kind <> 9");
    ASSERT_TRUE(rs);
    ASSERT_TRUE(rs->MoveFirst());
    EXPECT_FALSE(rs->FindFirst("Tag = 100"));
    ds->ReleaseRecordset(rs);

    // Without geometry SeekID finds the row.
    rs = Run(2, "Kind <> 9");
    ASSERT_TRUE(rs);
    ASSERT_TRUE(rs->SeekID(33));
    EXPECT_EQ(Tag(rs), 330);
    // 35 is a multiple of 7, so its row was deleted.
    EXPECT_FALSE(rs->SeekID(35));
    ds->ReleaseRecordset(rs);
}

TEST_F(QlKdbPlusRecordsetMove, FieldValuesAndDescriptions)
{
    ds->SetFieldCaption("Name", "Site name");
    ASSERT_TRUE(ds->CreateField("Price", QlFieldInfo::FieldType(5), 8, 0));  // currency
    db.source.GetDatabase().Execute("UPDATE Sites SET Price = 12.5");
    // 1e400 is beyond the range of a double, so the stored value becomes infinite and the read
    // below must pass it on unchanged.
    db.source.GetDatabase().Execute("UPDATE Sites SET Value = 1e400 WHERE VnID = 3");  // infinity
    QlKdbPlusRecordset* rs = Run(3, "Kind <> 9");
    ASSERT_TRUE(rs);
    ASSERT_TRUE(rs->SeekID(3));
    QlVariant v;
    // Names are looked up here in another case than they were created with, so the match must
    // ignore case.
    ASSERT_TRUE(rs->GetFieldValue(QlString("vnid"), v));
    EXPECT_EQ(v.GetType(), QlVariant::VarInt);
    EXPECT_EQ(v.ToInt(), 3);
    ASSERT_TRUE(rs->GetFieldValue(QlString("VALUE"), v));
    EXPECT_EQ(v.GetType(), QlVariant::VarDouble);
    EXPECT_EQ(v.ToDouble(), HUGE_VAL);  // an infinity is kept
    ASSERT_TRUE(rs->GetFieldValue(QlString("Name"), v));
    EXPECT_EQ(std::string(v.ToString().Cstr()), "n3");
    EXPECT_EQ(v.GetValue().pString->GetCharset(), int(ds->GetCharset()));
    ASSERT_TRUE(rs->GetFieldValue(QlString("Price"), v));  // currency reads as a double
    EXPECT_EQ(v.GetType(), QlVariant::VarDouble);
    EXPECT_EQ(v.ToDouble(), 12.5);
    EXPECT_FALSE(rs->GetFieldValue(QlString("NoSuchField"), v));
    EXPECT_FALSE(rs->GetFieldValue(-1, v));
    // Columns run from 0 to the field count minus one, so the count itself is the first index
    // refused.
    EXPECT_FALSE(rs->GetFieldValue(rs->GetFieldCount(), v));

    QlFieldInfos infos;
    ASSERT_TRUE(rs->GetFieldInfos(infos));
    ASSERT_EQ(infos.GetSize(), rs->GetFieldCount());
    int nameColumn = -1, idColumn = -1;
    for (int i = 0; i < infos.GetSize(); ++i) {
        if (infos[i].m_strName.CompareNoCase("Name") == 0)
            nameColumn = i;
        if (infos[i].m_strName.CompareNoCase("VnID") == 0)
            idColumn = i;
    }
    ASSERT_GE(nameColumn, 0);
    ASSERT_GE(idColumn, 0);
    EXPECT_STREQ(infos[nameColumn].m_strCaption.Cstr(), "Site name");  // from the field registry
    ASSERT_TRUE(rs->GetFieldValue(idColumn, v));
    EXPECT_EQ(v.ToInt(), 3);
    ASSERT_TRUE(rs->GetFieldValue(nameColumn, v));
    EXPECT_EQ(std::string(v.ToString().Cstr()), "n3");
    QlFieldInfo info;
    EXPECT_TRUE(rs->GetFieldInfo(QlString("name"), info));
    EXPECT_EQ(info.m_nOrdinalPosition, infos[nameColumn].m_nOrdinalPosition);
    EXPECT_TRUE(rs->GetFieldInfo(nameColumn, info));
    EXPECT_FALSE(rs->GetFieldInfo(infos.GetSize(), info));
    EXPECT_FALSE(rs->GetFieldInfo(QlString("NoSuchField"), info));
    EXPECT_STREQ(rs->GetFilter().Cstr(), rs->GetDaoRecordset()->GetFilter().Cstr());
    // Every column of rows with null, plain and wider text, read into one
    // value after another, is what the database layer's value gives.
    db.source.GetDatabase().Execute("UPDATE Sites SET Name = NULL, Tag = NULL WHERE VnID = 4");
    db.source.GetDatabase().Execute("UPDATE Sites SET Name = 'caf\xC3\xA9' WHERE VnID = 5");
    db.source.GetDatabase().Execute("UPDATE Sites SET Name = ' ' WHERE VnID = 6");
    QlVariant reused;
    // One value object takes every column of every row, so a null or a text left from an earlier
    // read would show up in the next. Going back to feature 3 at the end checks that a full row
    // reads correctly after the null and the blank one.
    for (const int id : {3, 4, 5, 6, 3}) {
        ASSERT_TRUE(rs->SeekID(id));
        for (int c = 0; c < rs->GetFieldCount(); ++c) {
            SCOPED_TRACE(std::to_string(id) + " " + std::to_string(c));
            QlVariant expected;
            ASSERT_TRUE(QlKdbPlusRecordset::Ole2Ql(rs->GetDaoRecordset()->GetFieldValue(c), expected));
            // The expected text is brought to the dataset's character set first, because the
            // recordset delivers its strings in that set and the comparison covers both the text
            // and the set.
            if (expected.GetType() == QlVariant::VarString)
                expected.GetValue().pString->ChangeCharset(ds->GetCharset());
            ASSERT_TRUE(rs->GetFieldValue(c, reused));
            EXPECT_EQ(reused.GetType(), expected.GetType());
            EXPECT_STREQ(reused.ToString().Cstr(), expected.ToString().Cstr());
            if (expected.GetType() == QlVariant::VarString) {
                EXPECT_EQ(reused.GetValue().pString->GetCharset(), expected.GetValue().pString->GetCharset());
            }
        }
    }
    EXPECT_TRUE(rs->CanUpdate());
    EXPECT_TRUE(rs->CanAppend());
    EXPECT_TRUE(rs->CanTransact());
    ds->ReleaseRecordset(rs);

    // A row whose identifier field holds 0: row-driven moves that meet it fail.
    db.source.GetDatabase().Execute("UPDATE Sites SET VnID = 0 WHERE VnID = 1");
    // Sorting by VnID puts the row with 0 first, so MoveFirst meets it at once. The find for tag
    // 10 meets the same row, while tag 20 belongs to feature 2 and still works.
    rs = Run(3, "Kind <> 9", "ORDER BY VnID");
    ASSERT_TRUE(rs);
    EXPECT_FALSE(rs->MoveFirst());
    EXPECT_FALSE(rs->FindFirst("Tag = 10"));
    EXPECT_TRUE(rs->FindFirst("Tag = 20"));
    EXPECT_EQ(rs->GetID(), 2);
    ds->ReleaseRecordset(rs);
}

TEST_F(QlKdbPlusRecordsetMove, ClosedCursorRefusesEverything)
{
    // Built directly and never opened by a query, this recordset has no rows behind it. It lives
    // on the stack, so it is not passed to ReleaseRecordset.
    QlKdbPlusRecordset rs(ds);
    QlVariant v;
    QlFieldInfos infos;
    QlFieldInfo info;
    EXPECT_FALSE(rs.MoveFirst());
    EXPECT_FALSE(rs.MoveLast());
    EXPECT_FALSE(rs.MoveNext());
    EXPECT_FALSE(rs.MovePrev());
    EXPECT_FALSE(rs.Move(1));
    EXPECT_FALSE(rs.Move(INT_MIN));
    EXPECT_FALSE(rs.MoveTo(0));
    EXPECT_FALSE(rs.SeekID(1));
    EXPECT_FALSE(rs.SeekVnID(1));
    EXPECT_FALSE(rs.FindFirst("Tag = 10"));
    rs.FlushCurrentRecord();
    EXPECT_EQ(rs.GetID(), -1);
    EXPECT_FALSE(rs.GetFieldValue(QlString("Tag"), v));
    EXPECT_FALSE(rs.GetFieldValue(0, v));
    EXPECT_FALSE(rs.GetFieldInfo(0, info));
    EXPECT_EQ(rs.GetFieldCount(), 0);
    // A closed cursor reports -1 records, which sets it apart from an open but empty one with 0,
    // while its field count is 0.
    EXPECT_EQ(rs.GetRecordCount(), -1);
    EXPECT_TRUE(rs.GetFilter().IsEmpty());
    EXPECT_FALSE(rs.CanTransact());
    EXPECT_FALSE(rs.CanUpdate());
    EXPECT_FALSE(rs.CanAppend());
}

// An attribute cursor whose filter meets no row (the dataset gives no
// recordset for an empty selection with the geometry option).
TEST_F(QlKdbPlusRecordsetMove, EmptyCursorRefusesMoves)
{
    for (int options : {2}) {
        SCOPED_TRACE(options);
        // No feature has kind 99, so the cursor is open but has no row to stand on.
        QlKdbPlusRecordset* rs = Run(options, "Kind = 99");
        ASSERT_TRUE(rs);
        EXPECT_TRUE(rs->IsEmpty());
        EXPECT_FALSE(rs->MoveFirst());
        EXPECT_FALSE(rs->MoveLast());
        EXPECT_FALSE(rs->MoveNext());
        EXPECT_FALSE(rs->MovePrev());
        EXPECT_FALSE(rs->Move(1));
        EXPECT_FALSE(rs->Move(INT_MIN));
        // Position 0 is refused as well, since there is no first row to go to.
        EXPECT_FALSE(rs->MoveTo(0));
        EXPECT_FALSE(rs->MoveTo(3));
        EXPECT_FALSE(rs->SeekID(1));
        EXPECT_EQ(rs->GetID(), -1);
        // Flushing must cope with having no current record to read again.
        rs->FlushCurrentRecord();
        ds->ReleaseRecordset(rs);
    }
}
