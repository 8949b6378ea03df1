// The bounds the temporary workspace keeps in memory for its bounds queries
// and identifier lists, checked against the table's own condition through
// a filter query after each kind of change a caller can make.
#include "WdbTestKit.h"

#include "Geometry/GeometryTestLog.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <random>
#include <string>

using namespace Qel;
using namespace WdbTest;

namespace {

// Fixture in which a test starts with a new workspace and one empty region dataset with a Code
// field. Both gives two answers to one window, CheckWindows compares them, and the tests call it
// after each change to the table.
class WdbBoundsIndex : public GeometryTest::LoggedTest {
protected:
    void SetUp() override
    {
        // The base class is set up first. An ASSERT that fails in SetUp keeps the test body from
        // running, so the tests use ds and dv without checking them again.
        GeometryTest::LoggedTest::SetUp();
        ds = NewWorkspace();
        ASSERT_TRUE(ds);
        dv = NewDataset(*ds, "Squares", QlDataset::Region);
        ASSERT_TRUE(dv && dv->CreateField("Code", QlFieldInfo::Int32, 4, 0));
    }

    // Ids of the records the bounds query gives and those the table's own
    // condition gives as a filter.
    std::pair<std::vector<int>, std::vector<int>> Both(const QlRect2D& window)
    {
        // The same window is asked for twice, once as a bounds query and once as a condition on
        // the four bounds columns. The two lists are compared as vectors, so the order of the
        // identifiers must agree as well as the set.
        QlQueryDef bounds;
        bounds.m_nQueryType = QlQueryDef::Bounds;
        bounds.m_bounds = window;
        QlRecordset* rs = dv->Query(bounds);
        std::vector<int> found;
        if (rs) {
            found = IDs(*rs);
            dv->ReleaseRecordset(rs);
        }
        // A window may be given with its corners swapped, so the sides are put in order before
        // they go into the filter. Given as (101, -1, -1, 101) it becomes left -1, right 101,
        // bottom -1, top 101.
        const double left = std::min(window.left, window.right), right = std::max(window.left, window.right);
        const double bottom = std::min(window.top, window.bottom), top = std::max(window.top, window.bottom);
        char filter[512];
        // Seventeen significant digits bring a double back unchanged when the text is read, so the
        // filter compares with the window's exact sides. The comparisons include equality: a box
        // that only touches the window belongs to the answer.
        std::snprintf(filter, sizeof filter,
                      "VnSdriW <= %.17g AND VnSdriE >= %.17g AND VnSdriS <= %.17g AND VnSdriN >= %.17g AND "
                      "VnGeometry IS NOT NULL",
                      right, left, top, bottom);
        QlRecordset* scan = dv->Query(Filter(filter));
        std::vector<int> want;
        if (scan) {
            want = IDs(*scan);
            dv->ReleaseRecordset(scan);
        }
        return {found, want};
    }

    QlRect2D RandomBox(std::mt19937& random)
    {
        // Corners are drawn from 0 up to 100 and sides from 0 up to 12, so no box reaches beyond
        // 112. The rectangle takes left, top, right, bottom, which is why the larger y comes
        // second.
        std::uniform_real_distribution<double> at(0, 100), side(0, 12);
        const double x = at(random), y = at(random);
        return QlRect2D(x, y + side(random), x + side(random), y);
    }

    // Needs the dataset open, and works on an empty table too. A failed ASSERT here returns from
    // this helper alone; the calling test goes on with its next change, and the step text tells
    // which change a message belongs to.
    void CheckWindows(std::mt19937& random, const std::string& step)
    {
        for (int k = 0; k < 6; ++k) {
            QlRect2D window = RandomBox(random);
            // Boxes begin between 0 and 100 in both directions, so this window meets all boxes as
            // RandomBox makes them. Window 1 is a random box with swapped corners, and the other
            // four are random boxes as drawn.
            if (k == 0)
                window = QlRect2D(-1, 101, 101, -1);
            if (k == 1)  // given upside down
                window = QlRect2D(window.right, window.bottom, window.left, window.top);
            const auto [found, want] = Both(window);
            ASSERT_EQ(found, want) << step << ", window " << k;
            // The bounds in memory give the same records, each with bounds
            // that meet the window.
            QlArray<int> ids;
            // The two arrays run side by side: bounds[i] belongs to the record ids[i], so their
            // sizes must be equal before they are read by one index.
            QlArray<QlRect2D> bounds;
            ASSERT_TRUE(dv->GetRecordBounds(window, ids, bounds)) << step;
            ASSERT_EQ(std::vector<int>(ids.begin(), ids.end()), want) << step << ", window " << k;
            ASSERT_EQ(bounds.GetSize(), ids.GetSize());
            // The sides are ordered again because window 1 comes upside down, and the test below
            // uses the same four comparisons as the filter in Both.
            const double left = std::min(window.left, window.right), right = std::max(window.left, window.right);
            const double bottom = std::min(window.top, window.bottom), top = std::max(window.top, window.bottom);
            for (int i = 0; i < bounds.GetSize(); ++i)
                EXPECT_TRUE(bounds[i].left <= right && bounds[i].right >= left && bounds[i].bottom <= top &&
                            bounds[i].top >= bottom)
                    << step << ", record " << ids[i];
        }
        // The dataset's computed bounds are the least and greatest of the
        // bounds columns of the records with a geometry.
        QlRecordset* scan = dv->Query(Filter("VnGeometry IS NOT NULL"));
        ASSERT_TRUE(scan) << step;
        QlRect2D want;
        // With no geometry in the table the rectangle stays empty, and the dataset's computed
        // bounds must then equal an empty rectangle. The check after Truncate depends on this.
        want.SetEmpty();
        bool any = false;
        for (scan->MoveFirst(); !scan->IsEOF(); scan->MoveNext()) {
            QlVariant w, n, e, s;
            ASSERT_TRUE(scan->GetFieldValue(QlString("VnSdriW"), w) && scan->GetFieldValue(QlString("VnSdriN"), n) &&
                        scan->GetFieldValue(QlString("VnSdriE"), e) && scan->GetFieldValue(QlString("VnSdriS"), s));
            // The first record replaces the empty rectangle outright, so whatever values stand for
            // empty take no part in the least and greatest that follow.
            if (!any)
                want.SetRect(w.ToDouble(), n.ToDouble(), e.ToDouble(), s.ToDouble());
            want.left = std::min(want.left, w.ToDouble());
            want.top = std::max(want.top, n.ToDouble());
            want.right = std::max(want.right, e.ToDouble());
            want.bottom = std::min(want.bottom, s.ToDouble());
            any = true;
        }
        dv->ReleaseRecordset(scan);
        // The bounds are computed anew before they are read, so the comparison is with the present
        // columns and not with bounds that grew while records were added.
        ASSERT_TRUE(dv->ComputeBounds()) << step;
        const QlRect2D got = dv->GetBounds();
        // Exact equality is right here: each side is picked from a stored column value and nothing
        // is calculated from it.
        EXPECT_EQ(got.left, want.left) << step;
        EXPECT_EQ(got.top, want.top) << step;
        EXPECT_EQ(got.right, want.right) << step;
        EXPECT_EQ(got.bottom, want.bottom) << step;
    }

    DataSourcePtr ds;
    QlDatasetVector* dv = nullptr;
};

// Gives the identifier of a random existing record, or -1 for an empty table. It reads the
// identifiers from the table because deletions leave gaps, so a number drawn from a range might
// name no record.
int RandomId(std::mt19937& random, QlDatasetVector& dv)
{
    QlRecordset* rs = dv.Query(Filter("", QlQueryDef::Attribute));
    const std::vector<int> ids = rs ? IDs(*rs) : std::vector<int>();
    dv.ReleaseRecordset(rs);
    // The empty case is taken first because size() - 1 would wrap round for an empty list. The
    // distribution includes both its ends, hence the last index as the upper one.
    return ids.empty() ? -1 : ids[std::uniform_int_distribution<size_t>(0, ids.size() - 1)(random)];
}

}  // namespace

TEST_F(WdbBoundsIndex, BoundsQueriesAgreeWithTheTableAfterEveryKindOfChange)
{
    // A constant seed repeats the same draws from run to run, so a round that fails can be run
    // again.
    std::mt19937 random(66);
    // The condition 1<0 holds for no record, so this recordset starts empty and serves for adding
    // alone.
    QlRecordset* add = dv->Query(Filter("1<0"));
    ASSERT_TRUE(add);
    for (int i = 0; i < 300; ++i) {
        QlGeoRegion square;
        square.Make(RandomBox(random), 1);
        // Every seventeenth record, from i = 0 to i = 289, has no geometry: 18 of the 300. They
        // must stay out of bounds answers whatever later steps write into their bounds columns.
        ASSERT_GT(Add(*add, i % 17 == 0 ? nullptr : &square, {{"Code", QlVariant(i)}}), 0);
    }
    dv->ReleaseRecordset(add);
    CheckWindows(random, "filled");

    // The names stand in the order of the switch cases below; a new step needs its name at the
    // same place, and the remainder by 8 changed too.
    const char* const steps[] = {"add",      "edit geometry", "edit without bounds columns", "set a bound",
                                 "delete",   "delete records", "update a bounds field",      "copy into a bound"};
    // 48 rounds take each of the eight steps six times, on a table already changed by the steps
    // before.
    for (int round = 0; round < 48; ++round) {
        const int step = round % 8;
        const std::string name = std::string(steps[step]) + " " + std::to_string(round);
        QlGeoRegion square;
        square.Make(RandomBox(random), 1);
        const int id = RandomId(random, *dv);
        ASSERT_GT(id, 0);
        QlQueryDef one;
        one.m_nQueryType = QlQueryDef::IDs;
        one.m_ids.Add(id);
        if (step == 2) {
            // The geometry alone: the bounds columns keep their values.
            one.m_fields.Add("Code");
            one.m_nOptions = QlQueryDef::Geometry;
        }
        // Adding wants an empty recordset; the other steps open the one record chosen. In steps 5
        // to 7 that recordset stays open while the dataset itself changes the table.
        QlRecordset* rs = dv->Query(step == 0 ? Filter("1<0") : one);
        ASSERT_TRUE(rs) << name;
        switch (step) {
        case 0:
            ASSERT_GT(Add(*rs, &square), 0);
            ASSERT_GT(Add(*rs, nullptr), 0);
            break;
        case 1:
        case 2:
            ASSERT_TRUE(rs->Edit());
            ASSERT_TRUE(rs->SetGeometry(square));
            ASSERT_EQ(rs->Update(), id);
            break;
        case 3:
            ASSERT_TRUE(rs->Edit());
            // Only the west column changes, to -47 in round 3 up to -7 in round 43, and the
            // geometry stays where it was. The bounds query must follow the column, not the shape.
            ASSERT_TRUE(rs->SetFieldValue(QlString("VnSdriW"), QlVariant(-50.0 + round)));
            ASSERT_EQ(rs->Update(), id);
            break;
        case 4: ASSERT_TRUE(rs->Delete()); break;
        case 5: {
            // The two identifiers after id may already be deleted and 100000 was never given, yet
            // the call must succeed and remove those that exist.
            const int ids[] = {id, id + 1, id + 2, 100000};
            ASSERT_TRUE(dv->DeleteRecords(ids, 4));
            break;
        }
        // Codes 0 to 39 belong to the first fill. Records added in step 0 have a null Code, which
        // no comparison selects, so they keep their east bound.
        case 6: ASSERT_TRUE(dv->UpdateField("VnSdriE", QlVariant(200.0), "Code < 40")); break;
        // West is copied into north for the whole table, so north can fall below south. A box with
        // west 10 and south 50 gets north 10, and then meets just the windows that reach from 10
        // or lower to 50 or higher.
        case 7: ASSERT_TRUE(dv->CopyField("VnSdriW", "VnSdriN")); break;
        }
        dv->ReleaseRecordset(rs);
        CheckWindows(random, name);
    }
    ASSERT_TRUE(dv->Truncate());
    CheckWindows(random, "truncated");
    QlRecordset* again = dv->Query(Filter("1<0"));
    // One square in the emptied table: any identifier kept in memory from before the truncation
    // would show up as an extra one.
    QlGeoRegion square = Square(10, 10);
    ASSERT_GT(Add(*again, &square), 0);
    dv->ReleaseRecordset(again);
    CheckWindows(random, "added after truncation");
}

TEST_F(WdbBoundsIndex, LargeAnswersAndIdentifierListsOfRunsAndSingles)
{
    QlRecordset* add = dv->Query(Filter("1<0"));
    ASSERT_TRUE(add);
    for (int i = 0; i < 6000; ++i) {
        // The squares form a grid of 100 columns and 60 rows with side 0.5. The record with i =
        // 4120 has its corner at column 20, row 41, and identifier 4121.
        QlGeoRegion square = Square(i % 100, i / 100, 0.5);
        ASSERT_GT(Add(*add, &square, {{"Code", QlVariant(i)}}), 0);
    }
    dv->ReleaseRecordset(add);
    // Most of the table, a few rows of it, and a column: runs of
    // identifiers and singles.
    for (const QlRect2D& window : {QlRect2D(-1, 70, 101, -1), QlRect2D(-1, 45.2, 101, 40.7),
                                   QlRect2D(20.2, 70, 20.7, 0), QlRect2D(200, 300, 300, 200)}) {
        // The windows give four shapes of answer: all 6000 records; rows 41 to 45, which is the
        // single run 4101 to 4600, since row 40 ends at 40.5; column 20, which is 60 identifiers
        // lying 100 apart; and nothing.
        const auto [found, want] = Both(window);
        EXPECT_EQ(found, want);
    }
    struct Case {
        std::vector<int> ids;
        std::vector<int> want;
    };
    std::vector<int> many;
    // Steps of three after each multiple of five give 1 to 5, 8 to 10, 13 to 15 and so on: short
    // runs with two identifiers left out between them.
    for (int i = 1; i <= 6000; i += (i % 5 == 0 ? 3 : 1))
        many.push_back(i);
    std::vector<int> scattered;
    // Even identifiers from 6000 down to 2, so no two are neighbours and the list comes in falling
    // order. The answer must still rise.
    for (int i = 1; i <= 6000; i += 2)
        scattered.push_back(6001 - i);
    std::vector<int> scatteredWant(scattered.rbegin(), scattered.rend());
    // Answers are ascending, name a repeated identifier once and leave out those without a record.
    // The list with INT_MIN and INT_MAX puts runs at both ends of the int range, where stepping
    // one further would overflow.
    const std::vector<Case> cases = {
        {{}, {}},
        {{7, 2, 70, 2, 7}, {2, 7, 70}},
        {{INT_MIN, -1, 0, 1, 2, 3, 5999, 6000, 6001, INT_MAX - 1, INT_MAX}, {1, 2, 3, 5999, 6000}},
        {many, many},
        {scattered, scatteredWant},
    };
    for (const Case& c : cases) {
        QlQueryDef q;
        q.m_nQueryType = QlQueryDef::IDs;
        for (int id : c.ids)
            q.m_ids.Add(id);
        QlRecordset* rs = dv->Query(q);
        // An empty identifier list must also give a recordset, one without records, and not null.
        ASSERT_TRUE(rs) << c.ids.size();
        EXPECT_EQ(IDs(*rs), c.want) << c.ids.size();
        // Each record read is its own, where the identifiers run with gaps
        // as where they lie apart: its code and its square.
        int read = 0;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++read) {
            const int id = rs->GetID();
            // Identifiers of a new dataset start at 1 and the records were added in order, so one
            // less than the identifier is the i the record was made with.
            const int i = id - 1;
            EXPECT_EQ(Value(*rs, "Code").ToInt(), i) << "record " << id;
            QlGeometry* geometry = nullptr;
            ASSERT_TRUE(rs->GetGeometry(geometry)) << "record " << id;
            const QlRect2D b = geometry->GetBounds();
            EXPECT_EQ(b.left, double(i % 100)) << "record " << id;
            EXPECT_EQ(b.bottom, double(i / 100)) << "record " << id;
            delete geometry;
        }
        EXPECT_EQ(read, int(c.want.size()));
        dv->ReleaseRecordset(rs);
    }
}

// More records than the packing sorts by comparison: the tree it packs by
// their places' digits answers as the table does.
TEST_F(WdbBoundsIndex, ManyRecordsPackedAgreeWithTheTable)
{
    QlRecordset* add = dv->Query(Filter("1<0"));
    ASSERT_TRUE(add);
    std::mt19937 random(17);
    for (int i = 0; i < 17000; ++i) {
        QlGeoRegion square;
        square.Make(RandomBox(random), 1);
        ASSERT_GT(Add(*add, &square, {{"Code", QlVariant(i)}}), 0);
    }
    dv->ReleaseRecordset(add);
    CheckWindows(random, "packed");
    // Some of them moved and deleted after the packing.
    for (int k = 0; k < 600; ++k) {
        QlQueryDef one;
        one.m_nQueryType = QlQueryDef::IDs;
        // The identifiers run from 1 to 16773 in steps of 28, all different and within the 17000,
        // so no turn meets a record that an earlier one deleted.
        one.m_ids.Add(1 + 28 * k);
        QlRecordset* rs = dv->Query(one);
        ASSERT_TRUE(rs && !rs->IsEOF());
        // Odd turns delete and even turns move: 300 of each, spread over the whole table.
        if (k % 2) {
            ASSERT_TRUE(rs->Delete());
        } else {
            QlGeoRegion moved;
            moved.Make(RandomBox(random), 1);
            ASSERT_TRUE(rs->Edit() && rs->SetGeometry(moved));
            ASSERT_GT(rs->Update(), 0);
        }
        dv->ReleaseRecordset(rs);
    }
    CheckWindows(random, "moved and deleted");
}
