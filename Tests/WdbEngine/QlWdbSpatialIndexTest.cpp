// The temporary workspace's R-tree index: built through the spatial index
// service into the store, loaded back from the trunk record and checked
// against a scan of the records, rebuilt and dropped.
#include "WdbTestKit.h"

#include "Base/QlMemoryStream.h"
#include "Engine/QlDBRTree.h"
#include "Engine/QlDBRTreeNodeItems.h"
#include "Engine/QlSpatialIndex.h"
#include "Geometry/GeometryTestLog.h"

#include <algorithm>
#include <random>

using namespace Qel;
using namespace WdbTest;

namespace {

// Tree number 0 holds the trunk and the leaves follow from 512 without gaps, so a tree of n leaves
// uses 512 to 512 + n - 1.
const int kFirstLeaf = 512;

// One row as the scan sees it, with bounds in map coordinates. CheckWindows converts them with the
// tree's own ToSpace before comparing.
struct Record {
    int id;
    QlRect2D bounds;
};

// The bytes stored for the leaf, as a stream to load from.
std::vector<unsigned char> Stored(QlDatasetVector& dv, int leaf)
{
    QlMemoryStream stream;
    stream.Open(QlStreamStore, 256);
    // The result is the byte count. Zero or less becomes an empty vector, which the tests read as
    // nothing stored under that number.
    const int size = dv.LoadRTreeLeaf(leaf, stream);
    if (size <= 0)
        return {};
    // The bytes are copied out because the stream is local and ends with this call.
    return std::vector<unsigned char>(stream.GetData(), stream.GetData() + size);
}

// Returns false when nothing is stored, since the chain stops before the stream is opened. The
// byte vector outlives the load that reads from it.
bool LoadStored(QlDatasetVector& dv, int leaf, QlDBRTree& tree)
{
    std::vector<unsigned char> bytes = Stored(dv, leaf);
    QlMemoryStream stream;
    return !bytes.empty() && stream.Open(QlStreamLoad, unsigned(bytes.size()), bytes.data()) && tree.Load(stream);
}

// A leaf with nothing stored gives an empty list and no failure here, so a lost leaf shows up
// later as missing identifiers. Bytes that do not load fail at once.
QlArray<QlDBRTreeNodeItem> LeafItems(QlDatasetVector& dv, int leaf)
{
    QlDBRTreeNodeItems items;
    std::vector<unsigned char> bytes = Stored(dv, leaf);
    QlMemoryStream stream;
    if (!bytes.empty() && stream.Open(QlStreamLoad, unsigned(bytes.size()), bytes.data())) {
        EXPECT_TRUE(items.Load(stream)) << "leaf " << leaf;
    }
    return items.m_items;
}

// Every record with a geometry and its stored bounds, read back through a
// query.
std::vector<Record> DatasetRecords(QlDatasetVector& dv)
{
    std::vector<Record> records;
    QlRecordset* rs = dv.Query(Filter("[VnGeometry] IS NOT NULL"));
    EXPECT_NE(rs, nullptr);
    // A fatal assertion cannot be used in a function that returns a value, so the null case is
    // left by hand.
    if (!rs)
        return records;
    // The rectangle takes left, top, right, bottom, hence the field order W, N, E, S.
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        records.push_back({rs->GetID(), QlRect2D(Value(*rs, "VnSdriW").ToDouble(), Value(*rs, "VnSdriN").ToDouble(),
                                                 Value(*rs, "VnSdriE").ToDouble(), Value(*rs, "VnSdriS").ToDouble())});
    dv.ReleaseRecordset(rs);
    return records;
}

// Takes a copy, so the caller's order stays. Leaves and queries deliver identifiers in their own
// order, and comparing them as sets needs both sides sorted.
std::vector<int> Sorted(std::vector<int> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Gives each test a fresh workspace, a generator of repeatable squares and the window check that
// compares a loaded tree with a scan.
class WdbRTree : public GeometryTest::LoggedTest {
protected:
    void SetUp() override
    {
        GeometryTest::LoggedTest::SetUp();
        ds = NewWorkspace();
        // A fatal failure in SetUp keeps the test body from running, so the tests use ds without
        // checking it.
        ASSERT_TRUE(ds);
    }

    // Squares over 0 ... 1000 x 0 ... 600, most small, some large, a few
    // identical; and one record without geometry.
    QlDatasetVector* Regions(const char* name, int n)
    {
        QlDatasetVector* dv = NewDataset(*ds, name, QlDataset::Region);
        EXPECT_TRUE(dv && dv->Open());
        // The filter matches no row, which gives an empty recordset that serves just for adding.
        QlRecordset* rs = dv ? dv->Query(Filter("1<0")) : nullptr;
        EXPECT_NE(rs, nullptr);
        if (!rs)
            return dv;
        // Seeded with the count, so the same n repeats the same random sequence.
        std::mt19937 random{unsigned(n)};
        // The ranges limit the lower left corner, not the far edges: a large square starting near
        // 990 can reach almost 1390.
        std::uniform_real_distribution<double> x(0, 990), y(0, 590), small(0.01, 3), large(50, 400);
        for (int i = 0; i < n; ++i) {
            // Every fiftieth square, from i = 7 on, is the same unit square at (100, 100). This
            // test comes before the one for large squares: i = 207 fits both (207 % 50 = 7, 207 %
            // 23 = 0) and becomes a unit square.
            const double left = i % 50 == 7 ? 100 : x(random), bottom = i % 50 == 7 ? 100 : y(random);
            QlGeoRegion square = Square(left, bottom, i % 50 == 7 ? 1 : (i % 23 == 0 ? large(random) : small(random)));
            EXPECT_GT(Add(*rs, &square), 0);
        }
        // Added last, so that the squares have the identifiers 1 to n, which the tests count on.
        EXPECT_GT(Add(*rs, nullptr), 0);
        dv->ReleaseRecordset(rs);
        return dv;
    }

    // The leaf query plus the per-object test of the partial leaves, with
    // the leaves read from the store, against the records a scan finds in
    // the integer space; and the map-space hits are among them.
    void CheckWindows(QlDatasetVector& dv, QlDBRTree& tree, const std::vector<Record>& records)
    {
        // The fixed seed makes every call start from the same random sequence, whatever the
        // dataset.
        std::mt19937 random(5);
        std::uniform_real_distribution<double> x(-100, 1100), y(-100, 700), side(0, 300);
        // The fixed windows are one around everything, the exact bounds of the identical squares,
        // a single point and the nominal extent.
        std::vector<QlRect2D> windows = {QlRect2D(-1e9, 1e9, 1e9, -1e9), QlRect2D(100, 101, 101, 100),
                                         QlRect2D(500, 300, 500, 300), QlRect2D(0, 600, 1000, 0)};
        for (int i = 0; i < 60; ++i) {
            const double left = x(random), bottom = y(random);
            // Every ninth window, from i = 0 on, has top equal to bottom and so no height, which
            // tests a degenerate range.
            windows.emplace_back(left, bottom + (i % 9 == 0 ? 0 : side(random)), left + side(random), bottom);
        }
        for (const QlRect2D& window : windows) {
            SCOPED_TRACE(testing::Message() << window.left << " " << window.top << " " << window.right << " "
                                            << window.bottom);
            QlArray<int> contained, partial;
            QlRectUInt w;
            // Query also hands back the window in the tree's integer space as w. All checks on
            // leaves and items below use w, so both sides share the same rounding.
            tree.Query(window, w, contained, partial);
            std::vector<int> found;
            QlRectUInt rect;
            for (int leaf : contained) {
                ASSERT_TRUE(tree.GetLeafBounds(leaf, rect));
                // The window must cover the whole leaf, because the items of a contained leaf are
                // taken next without a test of their own.
                EXPECT_TRUE(w.Contain(rect));
                for (const QlDBRTreeNodeItem& item : LeafItems(dv, leaf))
                    found.push_back(item.m_nID);
            }
            for (int leaf : partial) {
                ASSERT_TRUE(tree.GetLeafBounds(leaf, rect));
                // A partial leaf must meet the window without lying inside it. Otherwise it
                // belongs in the other list or in neither.
                EXPECT_TRUE(w.IsIntersect(rect) && !w.Contain(rect));
                for (const QlDBRTreeNodeItem& item : LeafItems(dv, leaf))
                    if (w.IsIntersect(item.GetBound()))
                        found.push_back(item.m_nID);
            }
            std::vector<int> expected, meeting;
            for (const Record& r : records) {
                // The expected hits are decided in the integer space, exactly as for the items of
                // the partial leaves.
                if (w.IsIntersect(tree.ToSpace(r.bounds)))
                    expected.push_back(r.id);
                // Closed comparison in map coordinates: a record that just touches the window's
                // edge counts as meeting it.
                if (r.bounds.left <= window.right && r.bounds.right >= window.left &&
                    r.bounds.bottom <= window.top && r.bounds.top >= window.bottom)
                    meeting.push_back(r.id);
            }
            found = Sorted(found);
            // The comparison keeps duplicates, so a record reported from two leaves fails as
            // surely as a missing one.
            ASSERT_EQ(found, Sorted(expected));
            // Checked one way only: the integer space may add hits but must not lose one.
            // std::includes needs both ranges ascending, and meeting keeps the order of the
            // records.
            EXPECT_TRUE(std::includes(found.begin(), found.end(), meeting.begin(), meeting.end()));
            QlArray<int> sampled;
            // This overload answers with record identifiers instead of leaf numbers and must agree
            // with the hits gathered by hand.
            tree.Query(window, QlRect2D(), 0, 0.0, sampled);
            EXPECT_EQ(Sorted(std::vector<int>(sampled.begin(), sampled.end())), found);
        }
    }

    // Owns the workspace and deletes it with the fixture. The tests hold plain dataset pointers
    // and do not delete them.
    DataSourcePtr ds;
};

}  // namespace

TEST_F(WdbRTree, BuiltIntoTheStoreAndLoadedFromTheTrunkAnswersAsAScan)
{
    QlDatasetVector* dv = Regions("Squares", 3000);
    ASSERT_TRUE(dv);
    QlSpatialIndexInfo info(IndexRTree);
    ASSERT_TRUE(QlSpatialIndex::BuildSpatialIndex(dv, info));
    // The caller named just the index kind, yet after the build the info shows leaf parameter 5.
    EXPECT_EQ(info.m_nLeafParameter, 5);
    EXPECT_EQ(dv->GetInfo()->GetIndexType(), IndexRTree);
    EXPECT_TRUE(TakeIdsFrom("").empty());

    QlDBRTree tree;
    tree.SetVector(dv);
    ASSERT_TRUE(LoadStored(*dv, 0, tree));
    EXPECT_EQ(tree.GetBound(), dv->GetBounds());
    // Every record but the one without geometry sits in exactly one leaf.
    QlArray<QlRectUInt> leaves;
    tree.GetAllLeafBounds(leaves);
    // Both calls work on the same array, and its size afterwards is taken as the number of leaves.
    tree.GetAllLeafBounds2(leaves);
    EXPECT_GE(leaves.GetSize(), 13);
    std::vector<int> held;
    for (int leaf = kFirstLeaf; leaf < kFirstLeaf + leaves.GetSize(); ++leaf)
        for (const QlDBRTreeNodeItem& item : LeafItems(*dv, leaf))
            held.push_back(item.m_nID);
    std::vector<int> ids;
    for (int id = 1; id <= 3000; ++id)
        ids.push_back(id);
    // Equality with 1 to 3000 shows that no square is missing or held twice, and that the record
    // without geometry, added after them, is in no leaf.
    EXPECT_EQ(Sorted(held), ids);
    // The number right after the last leaf must be empty, which confirms the leaf count.
    EXPECT_TRUE(Stored(*dv, kFirstLeaf + leaves.GetSize()).empty());

    const std::vector<Record> records = DatasetRecords(*dv);
    ASSERT_EQ(records.size(), 3000u);
    CheckWindows(*dv, tree, records);

    // A record added after the build is still found by a bounds query.
    QlRecordset* rs = dv->Query(Filter("1<0"));
    ASSERT_TRUE(rs);
    // The built squares end below 1390, so this one lies well outside the bounds the tree was
    // built with.
    QlGeoRegion late = Square(2000, 2000, 5);
    const int id = Add(*rs, &late);
    dv->ReleaseRecordset(rs);
    QlQueryDef bounds;
    bounds.m_nQueryType = QlQueryDef::Bounds;
    // The window from 2001 to 2003 lies within the new square, 2000 to 2005, and far from all
    // others, so exactly one identifier is expected.
    bounds.m_bounds = QlRect2D(2001, 2003, 2003, 2001);
    rs = dv->Query(bounds);
    ASSERT_TRUE(rs);
    EXPECT_EQ(IDs(*rs), std::vector<int>{id});
    dv->ReleaseRecordset(rs);
}

TEST_F(WdbRTree, RebuildReplacesTheStoredTreeAndDropRemovesIt)
{
    QlDatasetVector* dv = Regions("Squares", 3000);
    ASSERT_TRUE(dv);
    QlSpatialIndexInfo first(IndexRTree);
    ASSERT_TRUE(QlSpatialIndex::BuildSpatialIndex(dv, first));
    QlDBRTree before;
    ASSERT_TRUE(LoadStored(*dv, 0, before));
    QlArray<QlRectUInt> leaves;
    before.GetAllLeafBounds(leaves);
    before.GetAllLeafBounds2(leaves);
    // Kept from the first build, to know later which leaf numbers might still hold old data.
    const int builtLeaves = leaves.GetSize();

    // Fewer records, larger leaves: no leaf of the first build is left.
    std::vector<int> gone;
    for (int id = 1; id <= 2000; ++id)
        gone.push_back(id);
    // Of the squares 2001 to 3000 remain, the 1000 records expected below.
    ASSERT_TRUE(dv->DeleteRecords(gone.data(), int(gone.size())));
    QlSpatialIndexInfo second(40, "again");
    // Built over the existing tree without a drop, so the build itself has to clear what the first
    // one stored.
    ASSERT_TRUE(QlSpatialIndex::BuildSpatialIndex(dv, second));
    QlDBRTree tree;
    tree.SetVector(dv);
    ASSERT_TRUE(LoadStored(*dv, 0, tree));
    // The array still holds the leaves of the first build and would spoil the count.
    leaves.RemoveAll();
    tree.GetAllLeafBounds(leaves);
    tree.GetAllLeafBounds2(leaves);
    // Without fewer leaves the next loop would run zero times and prove nothing.
    ASSERT_LT(leaves.GetSize(), builtLeaves);
    // Looks at the numbers used by the first build alone. With 90 leaves before and 20 now, these
    // would be 532 to 601.
    for (int leaf = kFirstLeaf + leaves.GetSize(); leaf < kFirstLeaf + builtLeaves; ++leaf)
        EXPECT_TRUE(Stored(*dv, leaf).empty()) << leaf;
    const std::vector<Record> records = DatasetRecords(*dv);
    ASSERT_EQ(records.size(), 1000u);
    CheckWindows(*dv, tree, records);

    EXPECT_TRUE(QlSpatialIndex::DropSpatialIndex(dv));
    EXPECT_EQ(dv->GetInfo()->GetIndexType(), IndexNone);
    // Samples the trunk, the first leaf and the last leaf of the dropped tree.
    for (int leaf : {0, kFirstLeaf, kFirstLeaf + leaves.GetSize() - 1})
        EXPECT_TRUE(Stored(*dv, leaf).empty()) << leaf;
    EXPECT_TRUE(dv->DropSpatialIndex());  // nothing stored: still true

    // Built again, read, and the dataset deleted with its tree.
    QlSpatialIndexInfo third(IndexRTree);
    ASSERT_TRUE(QlSpatialIndex::BuildSpatialIndex(dv, third));
    // Makes sure there is a stored tree for the deletion to deal with.
    ASSERT_FALSE(Stored(*dv, kFirstLeaf).empty());
    EXPECT_TRUE(ds->DeleteDataset("Squares"));
    EXPECT_TRUE(TakeIdsFrom("").empty());
    // The same name is used again with no build, so a trunk found here would be left over from the
    // deleted dataset.
    QlDatasetVector* again = Regions("Squares", 20);
    ASSERT_TRUE(again);
    EXPECT_TRUE(Stored(*again, 0).empty());
}

TEST_F(WdbRTree, RefusedBuildsStoreNothing)
{
    QlDatasetVector* few = Regions("Few", 9);  // and one without geometry
    QlDatasetVector* many = Regions("Many", 40);
    QlDatasetVector* points = NewDataset(*ds, "Points", QlDataset::Point);
    ASSERT_TRUE(few && many && points);
    const struct {
        const char* name;
        QlDatasetVector* dataset;
        bool direct;  // the dataset's own slot rather than the service
        QlSpatialIndexInfo info;
        const char* logger;
        // The one identifier the refusal has to log under the logger named before it.
        int id;
    } cases[] = {
        {"ten objects", few, false, QlSpatialIndexInfo(IndexRTree), "Src/Engine/QlSpatialIndex", 24478},
        {"point dataset", points, false, QlSpatialIndexInfo(IndexRTree), "Src/Engine/QlSpatialIndex", 24477},
        {"quad-tree kind", many, false, QlSpatialIndexInfo(6), "Src/Engine/QlSpatialIndex", 24477},
        {"kind 3 direct", many, true, QlSpatialIndexInfo(6), "Src/WdbEngine/QlWdbDatasetVector", 36810},
        {"leaf parameter 0", many, true, QlSpatialIndexInfo(0, ""), "Src/WdbEngine/QlWdbDatasetVector", 36810},
    };
    // Each case is a copy, so a build that changes its info leaves the table as it is.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        TakeIdsFrom("");
        EXPECT_FALSE(c.direct ? c.dataset->BuildSpatialIndex(c.info)
                              : QlSpatialIndex::BuildSpatialIndex(c.dataset, c.info));
        EXPECT_EQ(TakeIdsFrom(c.logger), std::vector<int>{c.id});
        // A refused build must leave neither a trunk nor a changed index type.
        EXPECT_TRUE(Stored(*c.dataset, 0).empty());
        EXPECT_EQ(c.dataset->GetInfo()->GetIndexType(), IndexNone);
    }
    // A point dataset asked directly needs no tree.
    QlSpatialIndexInfo rtree(5, "");
    // Reports success although nothing is stored, while the service refuses the same dataset with
    // 24477.
    EXPECT_TRUE(points->BuildSpatialIndex(rtree));
    EXPECT_TRUE(Stored(*points, 0).empty());
}

namespace {

// How a rectangle lies towards the axis-aligned box of the query: 3
// covered, 1 crossing its edge, 0 apart; computed directly.
int WdbQueryBoxRelation(const QlRect2D& box, const QlRect2D& r)
{
    // Strict comparison: a rectangle that touches the box from outside is not apart but counts as
    // crossing.
    if (r.right < box.left || r.left > box.right || r.top < box.bottom || r.bottom > box.top)
        return 0;
    // Strict here too, so a rectangle inside the box that touches its edge gives 1, not 3.
    return r.left > box.left && r.right < box.right && r.bottom > box.bottom && r.top < box.top ? 3 : 1;
}

// The order is kept, not sorted, so the comparisons below also check that the query answers in the
// order the records were added.
std::vector<int> WdbQueryIds(const QlArray<int>& a) { return std::vector<int>(a.GetData(), a.GetData() + a.GetSize()); }

}  // namespace

// The engine's query answers the same identifiers without an index and with
// the R-tree, for points and for squares across the region's edge; a record
// without geometry is among the others; an option of no list is refused.
TEST_F(WdbRTree, TheEngineQueryAnswersWithAndWithoutAnIndex)
{
    // The edges avoid the point coordinates. Points run from 0.5 to 9.5 in steps of 1, so 2.5 to
    // 7.5 fall inside: 6 x 6 = 36 points, none on the edge.
    const QlRect2D box(2.2, 7.7, 7.7, 2.2);
    QlGeoRegion region;
    region.Make(box, 1);
    QlDatasetVector* points = NewDataset(*ds, "P", QlDataset::Point);
    QlDatasetVector* squares = NewDataset(*ds, "S", QlDataset::Region);
    ASSERT_TRUE(points && points->Open() && squares && squares->Open());
    std::vector<std::pair<int, QlRect2D>> pointBounds, squareBounds;
    QlRecordset* prs = points->Query(Filter("1<0"));
    QlRecordset* srs = squares->Query(Filter("1<0"));
    ASSERT_TRUE(prs && srs);
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) {
            QlGeoPoint p = Point(i + 0.5, j + 0.5);
            pointBounds.emplace_back(Add(*prs, &p), p.GetBounds());
            // In x, the square for i = 2 spans 2.1 to 3.0 and crosses the edge at 2.2, the one for
            // i = 3 spans 3.1 to 3.7 and lies within, and the one for i = 1 ends at 2.0, outside.
            QlGeoRegion s = Square(i + 0.1, j + 0.1, i % 3 == 0 ? 0.6 : 0.9);
            squareBounds.emplace_back(Add(*srs, &s), s.GetBounds());
        }
    const int noGeometry = Add(*srs, nullptr);
    ASSERT_GT(noGeometry, 0);
    points->ReleaseRecordset(prs);
    squares->ReleaseRecordset(srs);

    const auto all = SpatialQueryOption(SpatialInside | SpatialMaybe | SpatialOutside);
    for (QlDatasetVector* dv : {points, squares}) {
        std::vector<int> wantInside, wantMaybe, wantOthers;
        for (const auto& [id, bounds] : dv == points ? pointBounds : squareBounds) {
            const int r = WdbQueryBoxRelation(box, bounds);
            (r == 3 ? wantInside : r == 1 ? wantMaybe : wantOthers).push_back(id);
        }
        if (dv == squares) {
            // A record without geometry counts as outside. It was added last, so it also comes
            // last in the expected order.
            wantOthers.push_back(noGeometry);
            // Asked of the squares alone, since no point crosses the edge.
            ASSERT_FALSE(wantMaybe.empty());
        }
        ASSERT_GT(wantInside.size(), 10u);
        // The run without an index has to come first, because the tree built in the second run
        // stays.
        for (IndexType kind : {IndexNone, IndexRTree}) {
            SCOPED_TRACE(std::string(dv == points ? "points" : "squares") + (kind == IndexNone ? "" : ", R-tree"));
            if (kind == IndexNone) {
                ASSERT_EQ(dv->GetInfo()->GetIndexType(), IndexNone);
            } else {
                // The service builds no tree for points.
                if (dv == points)
                    continue;
                QlSpatialIndexInfo rtree(IndexRTree);
                ASSERT_TRUE(QlSpatialIndex::BuildSpatialIndex(dv, rtree));
                ASSERT_EQ(dv->GetInfo()->GetIndexType(), IndexRTree);
            }
            QlArray<int> inside, outside;
            QlMaybeItems maybe;
            ASSERT_TRUE(dv->SpatialQuery(&region, inside, maybe, outside, all, 0.0));
            EXPECT_EQ(WdbQueryIds(inside), wantInside);
            // One query geometry gives one entry, even for the points, where its list of
            // identifiers is empty.
            ASSERT_EQ(maybe.GetSize(), 1);
            ASSERT_NE(maybe[0].m_pGeometry, nullptr);
            // The entry must not point at the caller's own region.
            EXPECT_NE(maybe[0].m_pGeometry, &region);
            EXPECT_EQ(WdbQueryIds(maybe[0].m_ids), wantMaybe);
            EXPECT_EQ(WdbQueryIds(outside), wantOthers);
            maybe.ReleaseAll();
            // The arrays are passed again uncleared. The checks after it show that the query
            // replaces their contents, and that the list not asked for ends up empty.
            ASSERT_TRUE(dv->SpatialQuery(&region, inside, maybe, outside, SpatialInside, 0.0));
            EXPECT_EQ(WdbQueryIds(inside), wantInside);
            EXPECT_TRUE(outside.GetSize() == 0);
            maybe.ReleaseAll();
        }
        QlArray<int> inside, outside;
        QlMaybeItems maybe;
        EXPECT_FALSE(dv->SpatialQuery(&region, inside, maybe, outside, SpatialQueryOption(8), 0.0));
        EXPECT_FALSE(dv->SpatialQuery(nullptr, inside, maybe, outside, all, 0.0));
        QlGeoLine line = Segment(0, 0, 5, 5);
        // A line is refused as the query geometry, just like the null pointer before it.
        EXPECT_FALSE(dv->SpatialQuery(&line, inside, maybe, outside, all, 0.0));
    }
}
