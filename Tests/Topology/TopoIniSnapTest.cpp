// The rule checker's node snapping: case tables of both passes on small
// fixtures of both providers (interval 0.5, coordinates in quarters), the
// ring-closure and last-vertex cases, the tile thresholds and failures on
// the memory engine, and a brute-force oracle (every pair, no grid) on
// random layers with planted close pairs.
#include "Topology/QlTopoRulesCheck.h"

#include "Algorithm/QlOpPointLine.h"
#include "Topology/QlTopoGlobalFunctions.h"

#include "TopoIniTestKit.h"

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace TopoIniTestKit;

namespace {

// Quarters and the eighths that come from halving them are exact in binary, so the expected
// midpoints and feet in the case table carry no rounding and can be compared with equality.
constexpr double kInterval = 0.5;

// A member of a case: type, precision order, shapes and, per shape, what it
// becomes (empty: unchanged).
struct SnapLayer {
    QlDataset::DatasetType type;
    int order;
    std::vector<std::unique_ptr<QlGeometry>> shapes;
    // Runs parallel to shapes: entry k is the outcome of shape k. Add appends to both, so filling
    // either vector directly would shift the expectations.
    std::vector<IniShape> after;
    SnapLayer& Add(std::unique_ptr<QlGeometry> shape, std::vector<Points> becomes = {})
    {
        // An outcome left out is stored as an IniShape without points. RunSnapCase takes that as
        // "same as before the pass", so a case spells out only the shapes that change.
        shapes.push_back(std::move(shape));
        after.push_back(becomes.empty() ? IniShape() : Expect(becomes));
        return *this;
    }
};

enum class Pass { VertexVertex, VertexSegment, Both };

struct SnapCase {
    const char* name;
    Pass pass;
    // A function rather than ready layers: the shapes are held by unique_ptr and cannot be copied,
    // and the table runs once per provider, so each run builds its own set.
    std::function<std::vector<SnapLayer>()> layers;
};

std::vector<SnapLayer> Layers(std::initializer_list<std::pair<QlDataset::DatasetType, int>> kinds)
{
    // Filled by push_back of temporaries, which moves them. An initializer list of SnapLayer would
    // have to copy, which the unique_ptr members forbid.
    std::vector<SnapLayer> v;
    for (const auto& k : kinds)
        v.push_back(SnapLayer{k.first, k.second, {}, {}});
    return v;
}

// Runs the pass over the layers in their order (highest order first, as
// TopoIniNodeSnap sorts them).
bool RunPass(QlTopoRulesCheck& check, Pass pass, const QlArray<QlDatasetVector*>& datasets, const QlArray<int>& orders)
{
    // The two single passes are called directly and hand back their own result, so a failing pass
    // shows here. Neither call sorts, so the caller must list the datasets with the highest order
    // first.
    if (pass == Pass::VertexVertex)
        return QlTopoRulesCheckTestAccess::VertexSnapVertex(check, datasets, orders);
    if (pass == Pass::VertexSegment)
        return QlTopoRulesCheckTestAccess::VertexSnapSegment(check, datasets, orders);
    // The public entry sorts the member list it is given. Sorting this local copy leaves the
    // caller's datasets and orders in case order, so results are still matched to layers by index.
    QlArray<QlTopoDTPricision> members;
    for (int i = 0; i < datasets.GetSize(); ++i)
        members.Add({datasets[i], orders[i]});
    return check.TopoIniNodeSnap(members);
}

void RunSnapCase(Store& store, const SnapCase& c)
{
    SCOPED_TRACE(c.name);
    std::vector<SnapLayer> layers = c.layers();
    QlArray<QlDatasetVector*> datasets;
    QlArray<int> orders;
    std::vector<std::vector<int>> ids;
    std::vector<std::map<int, IniShape>> before;
    // Static because one store receives the datasets of the whole table: the number keeps rising
    // from case to case and from provider to provider, and no name comes up twice.
    static int serial = 0;
    for (auto& layer : layers) {
        const std::string name = "S" + std::to_string(++serial);
        QlDatasetVector* dataset = store.NewDataset(name.c_str(), layer.type);
        ASSERT_NE(dataset, nullptr);
        ids.push_back(Write(*dataset, layer.shapes));
        // The passes lay their cells over the bounds of the datasets, so the bounds have to take
        // in the shapes just written before a pass runs.
        dataset->ComputeBounds();
        // The reference for unchanged shapes is what the provider gives back, not the geometry
        // handed to it, so a difference made by storing alone does not count as a move.
        before.push_back(ReadShapes(*dataset));
        datasets.Add(dataset);
        orders.Add(layer.order);
    }
    QlTopoRulesCheck check;
    check.SetInterval(kInterval);
    EXPECT_TRUE(RunPass(check, c.pass, datasets, orders));
    for (size_t i = 0; i < layers.size(); ++i) {
        const auto after = ReadShapes(*datasets[int(i)]);
        for (size_t k = 0; k < ids[i].size(); ++k) {
            const int id = ids[i][k];
            // A shape without an expectation must equal its own earlier reading, which makes every
            // shape of a case checked, including those that only widen the extent.
            const IniShape& expected = layers[i].after[k].points.empty() ? before[i].at(id) : layers[i].after[k];
            ASSERT_TRUE(after.count(id));
            EXPECT_EQ(after.at(id), expected) << "layer " << i << " shape " << k;
        }
    }
}

const QlDataset::DatasetType P = QlDataset::Point, L = QlDataset::Line, R = QlDataset::Region;

// (*) marks a case the sound behaviour changes: close vertices in
// neighbouring cells meet, closed parts stay closed, moves of a last vertex
// apply.
const SnapCase kSnapCases[] = {
    // ---- vertex to vertex ----
    {"per axis and strict: exactly the interval apart stays, closer meets halfway", Pass::VertexVertex, [] {
         // The first two points differ by exactly 0.5 in x and the comparison is strict, so they
         // stay. The next two differ by 0.25 on both axes and share an order, so both go to
         // (10.125, 0.125).
         auto v = Layers({{P, 1}});
         v[0].Add(Point(0, 0)).Add(Point(0.5, 0)).Add(Point(10, 0), {{{10.125, 0.125}}}).Add(Point(10.25, 0.25), {{{10.125, 0.125}}});
         v[0].Add(Point(0, 30));  // widens the extent
         return v;
     }},
    {"of different orders the earlier (higher) dataset's vertex stays", Pass::VertexVertex, [] {
         // The point has order 2 and the line order 1, so the line's first vertex takes the place
         // (0, 0) itself, not the midpoint (0.125, 0), and the point is not moved.
         auto v = Layers({{P, 2}, {L, 1}});
         v[0].Add(Point(0, 0));
         v[1].Add(Line({{0.25, 0}, {20, 20}}), {{{0, 0}, {20, 20}}});
         return v;
     }},
    {"a lower third dataset snaps onto the vertex as read", Pass::VertexVertex, [] {
         // The first two points share order 2 and meet at (0.125, 0). The third is near both and
         // takes its first target, which is still (0, 0) as read: targets come from the
         // coordinates before any move, so moves do not build on each other.
         auto v = Layers({{P, 2}, {P, 2}, {P, 1}});
         v[0].Add(Point(0, 0), {{{0.125, 0}}});
         v[1].Add(Point(0.25, 0), {{{0.125, 0}}});
         v[2].Add(Point(0.25, 0.25), {{{0, 0}}}).Add(Point(30, 30));
         return v;
     }},
    {"a point moves to its first target, a line vertex to its last", Pass::VertexVertex, [] {
         // The two points of order 2 are exactly 0.5 apart and so form no pair. The line vertex
         // (0, 0) is near both; its moves overwrite each other and the last, (-0.25, 0), remains.
         // The point of order 0 is near both as well and keeps the first, (0.25, 0).
         auto v = Layers({{P, 2}, {L, 1}, {P, 0}});
         v[0].Add(Point(0.25, 0)).Add(Point(-0.25, 0));
         v[1].Add(Line({{0, 0}, {40, 40}}), {{{-0.25, 0}, {40, 40}}});
         v[2].Add(Point(0, 0.125), {{{0.25, 0}}});
         return v;
     }},
    {"close vertices of one record meet at their midpoint; the ring stays closed (*)", Pass::VertexVertex, [] {
         // The first and the closing vertex, at one place, form no pair of
         // their own (*): all three go to the midpoint.
         auto v = Layers({{R, 1}});
         v[0].Add(Rings({{{0, 0}, {0.25, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}),
                  {{{0.125, 0}, {0.125, 0}, {10, 0}, {10, 10}, {0, 10}, {0.125, 0}}});
         return v;
     }},
    {"close vertices on either side of a cell border meet (*)", Pass::VertexVertex, [] {
         // 2 records: 5 x 5 cells over -1..26 (the bounds inflated by the
         // interval twice), a column border at x = 4.4 between the two.
         auto v = Layers({{P, 1}, {L, 1}});
         // The line's far vertices fix the x extent at 0..25 and with it the cells: 27 / 5 = 5.4
         // wide, so the first border is at -1 + 5.4 = 4.4. Changing those vertices, or adding
         // records, moves the border away from the pair and the case stops testing it.
         v[0].Add(Point(4.25, 12), {{{4.375, 12}}});
         v[1].Add(Line({{4.5, 12}, {25, 25}, {0, 0.25}}), {{{4.375, 12}, {25, 25}, {0, 0.25}}});
         return v;
     }},
    // ---- vertex to segment ----
    {"exactly the interval from a segment stays, closer meets it halfway", Pass::VertexSegment, [] {
         // The point at height 0.5 is not strictly closer than the interval. The one at 0.25 has
         // its foot at (5, 0); with equal orders the point moves to (5, 0.125) and the line gains
         // the same place as a new vertex.
         auto v = Layers({{P, 1}, {L, 1}});
         v[0].Add(Point(3, 0.5)).Add(Point(5, 0.25), {{{5, 0.125}}});
         v[1].Add(Line({{0, 0}, {10, 0}}), {{{0, 0}, {5, 0.125}, {10, 0}}});
         return v;
     }},
    {"within the interval of a segment's end: not snapped to that segment", Pass::VertexSegment, [] {
         // The point is 0.25 above the line, close enough for the segment, but also within the
         // interval of the end (0, 0). Such a pair belongs to the vertex pass; inserting here
         // would put a vertex right beside the end.
         auto v = Layers({{P, 1}, {L, 1}});
         v[0].Add(Point(0.25, 0.25));
         v[1].Add(Line({{0, 0}, {10, 0}}));
         return v;
     }},
    {"vertex dataset of lower order: the segment gains the vertex", Pass::VertexSegment, [] {
         // The reverse of the vertex pass: here the segment has the higher order and yet it is the
         // one that bends. The point of lower order is the target as it stands and is not edited.
         auto v = Layers({{L, 2}, {P, 1}});
         v[0].Add(Line({{0, 0}, {10, 0}}), {{{0, 0}, {5, 0.25}, {10, 0}}});
         v[1].Add(Point(5, 0.25));
         return v;
     }},
    {"vertex dataset of higher order: the vertex moves to the foot, which the segment gains", Pass::VertexSegment, [] {
         // With the vertex on the higher order the line keeps its course: the foot (5, 0) lies on
         // it, so the new vertex adds no bend.
         auto v = Layers({{P, 2}, {L, 1}});
         v[0].Add(Point(5, 0.25), {{{5, 0}}});
         v[1].Add(Line({{0, 0}, {10, 0}}), {{{0, 0}, {5, 0}, {10, 0}}});
         return v;
     }},
    {"a vertex snaps to a non-adjacent segment of its own geometry; its last vertex moves (*)", Pass::VertexSegment,
     [] {
         // Vertex 3 is tested against segment 0 only because it is neither of that segment's ends;
         // the segment leading to it is skipped. Record and order are the same on both sides, so
         // both take the midpoint of (5, 0.25) and its foot (5, 0).
         auto v = Layers({{L, 1}});
         v[0].Add(Line({{0, 0}, {10, 0}, {10, 10}, {5, 0.25}}), {{{0, 0}, {5, 0.125}, {10, 0}, {10, 10}, {5, 0.125}}});
         return v;
     }},
    {"inserted points in order along the segment; one equal to the point before replaces it", Pass::VertexSegment, [] {
         // The line runs towards smaller x, so the points are taken as 8, 5.125, 5, 2. The one at
         // 5.125 goes in first, then 5 is within the interval of it and takes its place, which is
         // why 5.125 is not in the result.
         auto v = Layers({{L, 2}, {P, 1}});
         v[0].Add(Line({{10, 0}, {0, 0}}), {{{10, 0}, {8, 0.25}, {5, -0.25}, {2, 0.25}, {0, 0}}});
         v[1].Add(Point(2, 0.25)).Add(Point(8, 0.25)).Add(Point(5, -0.25)).Add(Point(5.125, -0.25));
         return v;
     }},
    {"a ring whose start snaps stays closed (*)", Pass::VertexSegment, [] {
         // The corner (0, 0) is 0.5 / sqrt(2), about 0.354, from the line x + y = 0.5, with its
         // foot at (0.25, 0.25). The start and the closing vertex both find it, so the line is
         // offered the same place twice and still gains a single vertex.
         auto v = Layers({{R, 2}, {L, 1}});
         v[0].Add(Rings({{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}),
                  {{{0.25, 0.25}, {10, 0}, {10, 10}, {0, 10}, {0.25, 0.25}}});
         v[1].Add(Line({{-5, 5.5}, {5.5, -5}}), {{{-5, 5.5}, {0.25, 0.25}, {5.5, -5}}});
         return v;
     }},
    // ---- both passes ----
    {"both passes: vertices first, then segments", Pass::Both, [] {
         // The layers are listed with the lower order first, so the result also depends on the
         // sort in TopoIniNodeSnap. The first point moves onto the line's end (0, 0) in the vertex
         // pass and is then too near that end to be inserted by the segment pass.
         auto v = Layers({{P, 1}, {L, 2}});
         v[0].Add(Point(0.25, 0), {{{0, 0}}}).Add(Point(5, 0.25));
         v[1].Add(Line({{0, 0}, {10, 0}}), {{{0, 0}, {5, 0.25}, {10, 0}}});
         return v;
     }},
};

// A failed ASSERT inside RunSnapCase returns from that case alone; the remaining cases still run,
// and the trace names the one that failed.
TEST(TopoIniSnap, CaseTableOnBothProviders)
{
    OnEachProvider([](Store& store) {
        for (const SnapCase& c : kSnapCases)
            RunSnapCase(store, c);
    });
}

TEST(TopoIniSnap, NodeSnapSortsStablyAndAnswersTrue)
{
    MemoryLayers layers;
    Shapes none;
    MemoryEngine::MemoryDataset* a = layers.Add("A", QlDataset::Point, none);
    MemoryEngine::MemoryDataset* b = layers.Add("B", QlDataset::Point, none);
    MemoryEngine::MemoryDataset* c = layers.Add("C", QlDataset::Point, none);
    MemoryEngine::MemoryDataset* d = layers.Add("D", QlDataset::Point, none);
    ASSERT_TRUE(a && b && c && d);
    QlArray<QlTopoDTPricision> members;
    members.Add({a, 1});
    members.Add({b, 3});
    members.Add({c, 1});
    members.Add({d, 3});
    QlTopoRulesCheck check;
    // The list is sorted in place, which the checks below read: order 3 gives B, D and order 1
    // gives A, C, each pair in the order it was added.
    EXPECT_TRUE(check.TopoIniNodeSnap(members));
    ASSERT_EQ(members.GetSize(), 4);
    EXPECT_EQ(members[0].dataset, b);
    EXPECT_EQ(members[1].dataset, d);
    EXPECT_EQ(members[2].dataset, a);
    EXPECT_EQ(members[3].dataset, c);
    // A pass that fails still answers true.
    a->SetFailQuery(true);
    EXPECT_TRUE(check.TopoIniNodeSnap(members));
    QlArray<QlTopoDTPricision> empty;
    EXPECT_TRUE(check.TopoIniNodeSnap(empty));
}

// Records without a match are not edited: an update of them would fail
// and be logged.
TEST(TopoIniSnap, RecordsWithoutMatchAreNotEdited)
{
    MemoryLayers layers;
    Shapes squares;
    // Lies more than the interval from the two points, so this record takes part in the search but
    // has no match.
    squares.push_back(Square(0, 0, 10));
    MemoryEngine::MemoryDataset* regions = layers.Add("R", QlDataset::Region, squares);
    Shapes points;
    points.push_back(Point(20, 20));
    points.push_back(Point(20.25, 20));
    MemoryEngine::MemoryDataset* dots = layers.Add("P", QlDataset::Point, points);
    ASSERT_TRUE(regions && dots);
    // Makes an unneeded write visible: if the pass updated the square although it has no match,
    // the update would be refused and leave an entry in the log.
    regions->SetFailUpdateOf(regions->GetIDs()[0]);
    QlArray<QlTopoDTPricision> members;
    members.Add({regions, 1});
    members.Add({dots, 1});
    QlTopoRulesCheck check;
    check.SetInterval(kInterval);
    // The answer is dropped because TopoIniNodeSnap returns true even when a pass fails. The log
    // and the stored shapes are what tell.
    const auto logged = Logged([&] { check.TopoIniNodeSnap(members); });
    for (const auto& item : logged)
        EXPECT_NE(item.m_nResID, 30303);
    // The two points, 0.25 apart, must still meet at x = 20.125. Without this the log check would
    // also pass if no snapping had taken place.
    const auto after = ReadShapes(*dots);
    EXPECT_EQ(after.at(dots->GetIDs()[0]), Expect({{{20.125, 20}}}));
    EXPECT_EQ(after.at(dots->GetIDs()[1]), Expect({{{20.125, 20}}}));
}

// The object totals around the tile threshold in both passes; a dataset
// without records in a tile keeps its order and node table for the others.
TEST(TopoIniSnap, TileThresholds)
{
    struct Row {
        int total;
        // How many queries each dataset receives for the search itself, that is, the number of
        // tiles.
        size_t runs;
        int type;
    };
    // Below 20000 objects one run reads everything with a general query. At 20000 it is still one
    // run but already by bounds, and one object more splits it into four tiles.
    const Row rows[] = {{19999, 1, QlQueryDef::General}, {20000, 1, QlQueryDef::Bounds}, {20001, 4, QlQueryDef::Bounds}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.total);
        MemoryLayers layers;
        Shapes a, b, c;
        a.push_back(Point(0, 40));       // top-left only
        b.push_back(Point(40, 0));       // bottom-right
        b.push_back(Point(0, 39.75));
        c.push_back(Point(40.25, 0.25));  // beside b's, lower order
        MemoryEngine::MemoryDataset* da = layers.Add("A", QlDataset::Point, a);
        MemoryEngine::MemoryDataset* db = layers.Add("B", QlDataset::Point, b);
        MemoryEngine::MemoryDataset* dc = layers.Add("C", QlDataset::Point, c);
        ASSERT_TRUE(da && db && dc);
        // Only the reported count is raised, so no thousands of records are needed. B and C hold
        // three records between them, and the total seen by the checker is exactly row.total.
        da->SetObjectCount(row.total - 3);
        QlArray<QlTopoDTPricision> members;
        members.Add({da, 3});
        members.Add({db, 2});
        members.Add({dc, 1});
        QlTopoRulesCheck check;
        check.SetInterval(kInterval);
        EXPECT_TRUE(check.TopoIniNodeSnap(members));
        // Vertex to vertex: gathering, the runs, the write-back; then the
        // same for vertex to segment (no write-back: nothing near a segment).
        const auto& types = dc->Calls().queryTypes;
        // Entry 0 is the query that gathers the identifiers, the runs follow from entry 1, then
        // comes the write-back. The second pass appends its own queries to the same list, so the
        // size is a lower bound.
        ASSERT_GE(types.size(), 2 + row.runs);
        for (size_t i = 0; i < row.runs; ++i)
            EXPECT_EQ(types[1 + i], row.type) << i;
        // The shapes must come out alike for one run and for four. C reaches B's (40, 0) in a
        // corner where A has no record, B's second point reaches A's (0, 40), and A, with the
        // highest order, stays.
        EXPECT_EQ(ReadShapes(*dc).begin()->second, Expect({{{40, 0}}}));
        EXPECT_EQ(ReadShapes(*db).at(db->GetIDs()[1]), Expect({{{0, 40}}}));
        EXPECT_EQ(ReadShapes(*da).begin()->second, Expect({{{0, 40}}}));
    }
}

TEST(TopoIniSnap, FailuresChangeNoRecord)
{
    struct Row {
        const char* name;
        // How many queries succeed before one is refused; -1 sets no limit. With 0 the gathering
        // of identifiers fails, with 1 that succeeds and the first run fails.
        int queriesLeft;
        // The same count for allocations. The value 4 lets gathering finish and fails inside the
        // run, so it depends on how many allocations come before the run and must follow a change
        // in that number.
        int allocationsLeft;
        int logged;
    };
    const Row rows[] = {
        {"identifier query refused", 0, -1, 30301},
        {"run query refused", 1, -1, 30302},
        {"no memory for the identifiers", -1, 0, 30301},
        {"no memory for the run", -1, 4, 30302},
    };
    for (Pass pass : {Pass::VertexVertex, Pass::VertexSegment})
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            MemoryLayers layers;
            Shapes lines, points;
            // Both passes have work to do here: (0.25, 0) is near the line's end for the vertex
            // pass, (5, 0.25) near its interior for the segment pass. Unchanged shapes are
            // therefore due to the failure and not to a lack of pairs.
            lines.push_back(Line({{0, 0}, {10, 0}}));
            points.push_back(Point(0.25, 0));
            points.push_back(Point(5, 0.25));
            MemoryEngine::MemoryDataset* dl = layers.Add("L", QlDataset::Line, lines);
            MemoryEngine::MemoryDataset* dp = layers.Add("P", QlDataset::Point, points);
            ASSERT_TRUE(dl && dp);
            const auto beforeL = ReadShapes(*dl), beforeP = ReadShapes(*dp);
            // Only the line dataset is limited. It stands first in the list, so its refusal comes
            // up at the start of each stage.
            dl->SetQueriesLeft(row.queriesLeft);
            QlTopoRulesCheckTestAccess::SetIniAllocations(row.allocationsLeft);
            QlArray<QlDatasetVector*> datasets;
            datasets.Add(dl);
            datasets.Add(dp);
            QlArray<int> orders;
            orders.Add(1);
            orders.Add(1);
            QlTopoRulesCheck check;
            check.SetInterval(kInterval);
            bool result = true;
            const auto logged = Logged([&] { result = RunPass(check, pass, datasets, orders); });
            // The allocation limit is set without naming a check object, so it would outlive this
            // one. It is lifted right after the pass and before the first expectation, as is the
            // query limit, so that reading back and the next row are not affected.
            QlTopoRulesCheckTestAccess::SetIniAllocations(-1);
            dl->SetQueriesLeft(-1);
            EXPECT_FALSE(result);
            bool found = false;
            // Other entries may be logged along with the expected one, so the search is for its
            // presence and not for an exact list.
            for (const auto& item : logged)
                found |= item.m_nResID == row.logged;
            EXPECT_TRUE(found);
            EXPECT_EQ(ReadShapes(*dl), beforeL);
            EXPECT_EQ(ReadShapes(*dp), beforeP);
        }
}

// The frame's mends, once through the snapping passes: records found by
// identifier on a provider answering in descending order, a degenerate
// dataset first in the list still taking part, and a segment gaining more
// points than 16-bit bounds reach.
TEST(TopoIniSnap, FrameMendsApplyToSnapping)
{
    {
        SCOPED_TRACE("descending provider order");
        MemoryEngine::MemoryDataSource source;
        source.Create();
        QlDatasetVectorInfo info;
        info.m_strName = "Descending";
        info.m_nType = QlDataset::Point;
        DescendingDataset points(&source, info, 98);
        points.Open();
        // Two separate pairs, at opposite ends of the identifier order. If a pass matched records
        // to answers by position, the descending order would hand the moves of one pair to the
        // records of the other.
        for (const auto& shape : {Point(0, 0), Point(0.25, 0), Point(10, 10), Point(10, 10.25)})
            points.AddRecord(shape.get());
        points.ComputeBounds();
        QlArray<QlTopoDTPricision> members;
        members.Add({&points, 1});
        QlTopoRulesCheck check;
        check.SetInterval(kInterval);
        EXPECT_TRUE(check.TopoIniNodeSnap(members));
        const std::vector<int> ids = points.GetIDs();
        EXPECT_EQ(ShapeOf(points.GetStoredGeometry(ids[0])), Expect({{{0.125, 0}}}));
        EXPECT_EQ(ShapeOf(points.GetStoredGeometry(ids[1])), Expect({{{0.125, 0}}}));
        EXPECT_EQ(ShapeOf(points.GetStoredGeometry(ids[2])), Expect({{{10, 10.125}}}));
        EXPECT_EQ(ShapeOf(points.GetStoredGeometry(ids[3])), Expect({{{10, 10.125}}}));
    }
    {
        // The line's bounds have no height and the point's have neither width nor height. Only the
        // square, last in the list, has bounds with an area, so a pass that ignored datasets with
        // empty bounds would lose the one pair there is.
        SCOPED_TRACE("degenerate datasets first");
        MemoryLayers layers;
        Shapes a, b, c;
        a.push_back(Line({{0, 5}, {20, 5}}));
        b.push_back(Point(2, 5.25));
        c.push_back(Square(10, 0, 2));
        MemoryEngine::MemoryDataset* da = layers.Add("A", QlDataset::Line, a);
        MemoryEngine::MemoryDataset* db = layers.Add("B", QlDataset::Point, b);
        MemoryEngine::MemoryDataset* dc = layers.Add("C", QlDataset::Region, c);
        ASSERT_TRUE(da && db && dc);
        QlArray<QlDatasetVector*> datasets;
        datasets.Add(da);
        datasets.Add(db);
        datasets.Add(dc);
        QlArray<int> orders;
        for (int i = 0; i < 3; ++i)
            orders.Add(1);
        QlTopoRulesCheck check;
        check.SetInterval(kInterval);
        EXPECT_TRUE(QlTopoRulesCheckTestAccess::VertexSnapSegment(check, datasets, orders));
        // The point is 0.25 above the line and of equal order, so it drops to 5.125 and the line
        // gains that same place.
        EXPECT_EQ(ReadShapes(*db).begin()->second, Expect({{{2, 5.125}}}));
        EXPECT_EQ(ReadShapes(*da).begin()->second, Expect({{{0, 5}, {2, 5.125}, {20, 5}}}));
    }
    {
        SCOPED_TRACE("more than 32767 points on one segment, close pairs across tile borders");
        const int count = 33000;
        MemoryLayers layers;
        Shapes line, points;
        line.push_back(Line({{count, 0}, {0, 0}}));
        // Neighbouring points are 1 apart, so none replaces another when inserted. The outermost,
        // at 0.5 and 32999.5, are exactly the interval from the line's ends in x and so are not
        // held back by them.
        for (int i = 0; i < count; ++i)
            points.push_back(Point(i + 0.5, 0.25));
        MemoryEngine::MemoryDataset* dl = layers.Add("L", QlDataset::Line, line);
        MemoryEngine::MemoryDataset* dp = layers.Add("P", QlDataset::Point, points);
        ASSERT_TRUE(dl && dp);
        QlArray<QlDatasetVector*> datasets;
        datasets.Add(dl);
        datasets.Add(dp);
        QlArray<int> orders;
        orders.Add(2);
        orders.Add(1);
        QlTopoRulesCheck check;
        check.SetInterval(kInterval);
        EXPECT_TRUE(QlTopoRulesCheckTestAccess::VertexSnapSegment(check, datasets, orders));
        const IniShape after = ShapeOf(dl->GetStoredGeometry(dl->GetIDs()[0]));
        // Each point must be gained once: 33000 plus the two ends. The 33001 records are over the
        // tile threshold, so a point taken up again in a neighbouring tile would have to be
        // noticed. The size is asserted first because the loop indexes by it.
        ASSERT_EQ(after.points.size(), size_t(count) + 2);
        // The line runs from x = 33000 to 0, so the inserted vertices descend: i = 1 is 32999.5
        // and i = 33000 is 0.5.
        for (int i = 1; i <= count; ++i)
            ASSERT_EQ(after.points[size_t(i)], QlPoint2D(count - i + 0.5, 0.25)) << i;
    }
}

// Records with vertices that are not finite keep them, and leave the close
// pair beside them to meet; intervals of 1e-10 and of the whole
// extent end with finite vertices.
TEST(TopoIniSnap, OddVerticesAndExtremeIntervals)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    {
        SCOPED_TRACE("vertices that are not finite");
        MemoryLayers layers;
        Shapes points, odd;
        points.push_back(Point(0, 0));
        points.push_back(Point(0.25, 0));
        // The first segment is finite and the last vertex is not, so one record mixes usable and
        // unusable parts; the next record starts with an infinite vertex.
        odd.push_back(Line({{5, -1}, {5, 11}, {nan, 3}}));
        odd.push_back(Line({{inf, 0}, {20, 20}}));
        MemoryEngine::MemoryDataset* dp = layers.Add("P", QlDataset::Point, points);
        MemoryEngine::MemoryDataset* dl = layers.Add("L", QlDataset::Line, odd);
        ASSERT_TRUE(dp && dl);
        const auto before = ReadShapes(*dl);
        QlArray<QlTopoDTPricision> members;
        members.Add({dp, 1});
        members.Add({dl, 1});
        QlTopoRulesCheck check;
        check.SetInterval(kInterval);
        EXPECT_TRUE(check.TopoIniNodeSnap(members));
        // The odd records share the run and the order of these points, so a grid or extent spoilt
        // by NaN or infinity would show up as a missed pair here.
        for (const auto& [id, shape] : ReadShapes(*dp))
            EXPECT_EQ(shape, Expect({{{0.125, 0}}})) << id;
        // Point counts: a vertex that is not a number equals nothing.
        const auto after = ReadShapes(*dl);
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [id, shape] : before)
            EXPECT_EQ(after.at(id).points.size(), shape.points.size()) << id;
    }
    // 1e-10 is tiny against the extent and 100 is larger than all of it, so nearly every vertex is
    // near every other. For the large interval only finite results are asked for, not particular
    // places.
    for (const double interval : {1e-10, 100.0}) {
        SCOPED_TRACE(interval);
        MemoryLayers layers;
        Shapes points, lines;
        points.push_back(Point(0, 0));
        // Half the small interval from the first point, so these two meet at 2.5e-11. The pair at
        // (1, 1) is 1e-9 apart, ten times the interval, and stays.
        points.push_back(Point(5e-11, 0));
        points.push_back(Point(1, 1));
        points.push_back(Point(1 + 1e-9, 1));
        // The two lines cross at (2, 2), but no vertex of either is near the other, so the small
        // interval must leave them alone: crossings by themselves are not snapped.
        lines.push_back(Line({{0, 2}, {3, 2}, {3, 5}}));
        lines.push_back(Line({{2, 0}, {2, 4}}));
        MemoryEngine::MemoryDataset* dp = layers.Add("P", QlDataset::Point, points);
        MemoryEngine::MemoryDataset* dl = layers.Add("L", QlDataset::Line, lines);
        ASSERT_TRUE(dp && dl);
        const auto beforeL = ReadShapes(*dl);
        QlArray<QlTopoDTPricision> members;
        members.Add({dp, 1});
        members.Add({dl, 1});
        QlTopoRulesCheck check;
        check.SetInterval(interval);
        EXPECT_TRUE(check.TopoIniNodeSnap(members));
        const auto afterP = ReadShapes(*dp);
        for (const auto& [id, shape] : ReadShapes(*dl))
            for (const QlPoint2D& p : shape.points)
                EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << id;
        for (const auto& [id, shape] : afterP) {
            ASSERT_EQ(shape.points.size(), 1u);
            EXPECT_TRUE(std::isfinite(shape.points[0].x) && std::isfinite(shape.points[0].y)) << id;
        }
        if (interval < 1) {
            const std::vector<int> ids = dp->GetIDs();
            EXPECT_EQ(afterP.at(ids[0]), Expect({{{2.5e-11, 0}}}));
            EXPECT_EQ(afterP.at(ids[1]), Expect({{{2.5e-11, 0}}}));
            EXPECT_EQ(afterP.at(ids[2]), Expect({{{1, 1}}}));
            EXPECT_EQ(afterP.at(ids[3]), Expect({{{1 + 1e-9, 1}}}));
            EXPECT_EQ(ReadShapes(*dl), beforeL);
        }
    }
}

// ---- The brute-force oracle -----------------------------------------------------------

struct OracleLayer {
    QlDataset::DatasetType type;
    int order;
    // The position here stands for the identifier, so it has to follow the ascending map that
    // ReadShapes returns; the comparison later walks both in step.
    std::vector<IniShape> shapes;  // in identifier order
};

struct OracleVertex {
    size_t layer, shape;
    // Index into the flat point list of the shape, counted across its parts and not within one.
    int vertex;
    // A copy of the coordinates as read. The oracle can edit the layers without changing the input
    // of pairs not yet looked at.
    QlPoint2D p;
};

struct OracleSegment {
    size_t layer, shape;
    // Index of the segment's start vertex in the flat point list; it ends at first + 1. Inserted
    // points are listed under this same index.
    int first;
    QlPoint2D a, b;
};

// The comparison is borrowed from the library and not restated, so the oracle is independent of
// the search for pairs but not of this function.
bool OracleEQ(QlPoint2D a, QlPoint2D b)
{
    double t = kInterval;
    return QlTopoGlobalFunctions::EQ(a, b, t);
}

// The sequence layer, shape, vertex is part of the result: the pair loops take it as the order in
// which targets are found, and the first or last target decides the outcome.
std::vector<OracleVertex> OracleVertices(const std::vector<OracleLayer>& layers)
{
    std::vector<OracleVertex> v;
    for (size_t l = 0; l < layers.size(); ++l)
        for (size_t s = 0; s < layers[l].shapes.size(); ++s)
            for (size_t k = 0; k < layers[l].shapes[s].points.size(); ++k)
                v.push_back({l, s, int(k), layers[l].shapes[s].points[k]});
    return v;
}

std::vector<OracleSegment> OracleSegments(const std::vector<OracleLayer>& layers)
{
    std::vector<OracleSegment> v;
    for (size_t l = 0; l < layers.size(); ++l)
        for (size_t s = 0; s < layers[l].shapes.size(); ++s) {
            const IniShape& shape = layers[l].shapes[s];
            if (layers[l].type == QlDataset::Point)
                continue;
            // Each part is walked on its own, so its last vertex is never joined to the first of
            // the next. With counts {5, 4} the segments start at 0 to 3 and at 5 to 7.
            for (size_t p = 0, first = 0; p < shape.counts.size(); first += size_t(shape.counts[p]), ++p)
                for (size_t k = first + 1; k < first + size_t(shape.counts[p]); ++k)
                    v.push_back({l, s, int(k - 1), shape.points[k - 1], shape.points[k]});
        }
    return v;
}

// Closed parts: indices of first and last vertex.
void OracleClose(IniShape& shape, const IniShape& original)
{
    // Two offsets are kept because a part may have grown against the original; the number of parts
    // must be the same in both.
    for (size_t p = 0, first = 0, ofirst = 0; p < shape.counts.size(); ++p) {
        const size_t last = first + size_t(shape.counts[p]) - 1;
        const size_t olast = ofirst + size_t(original.counts[p]) - 1;
        // Closure is judged on the original, since the moves may already have pulled the ends
        // apart. The type is not asked, so a closed line is kept closed as well; the closing
        // vertex follows the first.
        if (original.counts[p] > 2 && original.points[ofirst] == original.points[olast])
            shape.points[last] = shape.points[first];
        first += size_t(shape.counts[p]);
        ofirst += size_t(original.counts[p]);
    }
}

// Works on its own copy: all pairs are found on the vertices as passed in, the moves are
// collected, and only then written. The layers must come with the highest order first.
std::vector<OracleLayer> OracleVertexVertex(std::vector<OracleLayer> layers)
{
    const std::vector<OracleVertex> v = OracleVertices(layers);
    // Moves per layer and shape, in the order the pairs were found.
    std::map<std::pair<size_t, size_t>, std::vector<std::pair<int, QlPoint2D>>> moves;
    for (size_t a = 0; a < v.size(); ++a)
        for (size_t b = a + 1; b < v.size(); ++b) {
            // Vertices already at one place are no pair, or the two ends of a ring would give each
            // other a move to where they are.
            if (!OracleEQ(v[a].p, v[b].p) || v[a].p == v[b].p)
                continue;
            const bool both = layers[v[a].layer].order == layers[v[b].layer].order;
            // Taking the first vertex as the target for unequal orders is right only because
            // earlier layers have the higher order. Equal orders give the midpoint, as with 0 and
            // 0.25 giving 0.125.
            const QlPoint2D t = both ? QlPoint2D((v[a].p.x + v[b].p.x) * 0.5, (v[a].p.y + v[b].p.y) * 0.5) : v[a].p;
            if (both)
                moves[{v[a].layer, v[a].shape}].emplace_back(v[a].vertex, t);
            moves[{v[b].layer, v[b].shape}].emplace_back(v[b].vertex, t);
        }
    for (auto& [key, list] : moves) {
        IniShape& shape = layers[key.first].shapes[key.second];
        const IniShape original = shape;
        if (layers[key.first].type == QlDataset::Point) {
            // A point keeps the first target found, while the loop below overwrites and so leaves
            // a line or ring vertex at its last.
            shape.points[0] = list.front().second;
            continue;
        }
        for (const auto& m : list)
            shape.points[size_t(m.first)] = m.second;
        OracleClose(shape, original);
    }
    return layers;
}

// Collects, under each vertex or segment start, the places it is to take up, then rebuilds each
// affected shape part by part. As in the vertex pass, distances are measured on the layers as
// passed in.
std::vector<OracleLayer> OracleVertexSegment(std::vector<OracleLayer> layers)
{
    const std::vector<OracleVertex> v = OracleVertices(layers);
    const std::vector<OracleSegment> segments = OracleSegments(layers);
    std::map<std::pair<size_t, size_t>, std::vector<std::pair<int, QlPoint2D>>> lists;
    for (const OracleVertex& q : v)
        for (const OracleSegment& s : segments) {
            // Leaves out the two segments meeting at the vertex, by index. For a ring's start
            // vertex the closing segment has other indices; it drops out below, because it ends at
            // that very place.
            if (q.layer == s.layer && q.shape == s.shape && (q.vertex == s.first || q.vertex == s.first + 1))
                continue;
            if (!(QlOpPointLine::DistanceToSegment(q.p, s.a, s.b) < kInterval) || OracleEQ(q.p, s.a) ||
                OracleEQ(q.p, s.b))
                continue;
            const QlPoint2D foot = QlOpPointLine::ProjectPoint(q.p, s.a, s.b);
            const int pv = layers[q.layer].order, ps = layers[s.layer].order;
            // Equal orders meet halfway between vertex and foot. Otherwise a lower vertex is the
            // target as it is, and a higher one goes to its foot.
            const QlPoint2D t = pv == ps ? QlPoint2D((q.p.x + foot.x) * 0.5, (q.p.y + foot.y) * 0.5)
                                         : (pv < ps ? q.p : foot);
            // The vertex's own record is listed only if it moves. The segment's is always listed,
            // since it gains the target in all three cases.
            if (pv >= ps)
                lists[{q.layer, q.shape}].emplace_back(q.vertex, t);
            lists[{s.layer, s.shape}].emplace_back(s.first, t);
        }
    for (auto& [key, list] : lists) {
        IniShape& shape = layers[key.first].shapes[key.second];
        if (layers[key.first].type == QlDataset::Point) {
            shape.points[0] = list.front().second;
            continue;
        }
        const IniShape original = shape;
        // Built afresh because insertions change the counts and would shift the indices that the
        // list refers to.
        IniShape out;
        for (size_t p = 0, first = 0; p < original.counts.size(); first += size_t(original.counts[p]), ++p) {
            const size_t begin = out.points.size();
            const size_t last = first + size_t(original.counts[p]) - 1;
            for (size_t i = first; i <= last; ++i) {
                out.points.push_back(original.points[i]);
                std::vector<QlPoint2D> run;
                // Gathers what belongs to index i, both moves of vertex i and points for the
                // segment starting there. They are not told apart here; their distance from the
                // vertex decides below.
                for (const auto& m : list)
                    if (size_t(m.first) == i)
                        run.push_back(m.second);
                const QlPoint2D a = original.points[i];
                // The last vertex of a part starts no segment, so the end is set to the vertex
                // itself. Its moves can then replace it, but nothing is added behind it.
                const QlPoint2D b = i < last ? original.points[i + 1] : a;
                // Sorts in the direction of travel, by x, or by y where the segment is upright to
                // within 1e-10. From (10, 0) to (0, 0) larger x comes first. The stable sort keeps
                // equal places in the order they were found.
                std::stable_sort(run.begin(), run.end(), [&](const QlPoint2D& x, const QlPoint2D& y) {
                    if (std::fabs(a.x - b.x) < 1e-10)
                        return a.y < b.y ? x.y < y.y : x.y > y.y;
                    return b.x > a.x ? x.x < y.x : x.x > y.x;
                });
                // Each place is compared with the last one written, which may be the vertex
                // itself. Within the interval it replaces that one, which is how a vertex moves;
                // farther off it becomes a new vertex.
                for (const QlPoint2D& r : run) {
                    if (OracleEQ(r, out.points.back()))
                        out.points.back() = r;
                    else if (i < last)
                        out.points.push_back(r);
                }
            }
            // The start may have been replaced while the closing vertex was handled separately, so
            // the closing one is set to the start again.
            if (original.counts[p] > 2 && original.points[first] == original.points[last])
                out.points.back() = out.points[begin];
            out.counts.push_back(int(out.points.size() - begin));
        }
        shape = out;
    }
    return layers;
}

// Random layers (lines, rings, points) whose vertices lie more than twice
// the interval from every other vertex and segment, then points planted
// within the interval of one vertex or one segment each.
std::vector<OracleLayer> OracleLayers(unsigned seed, double extent)
{
    // A fixed seed repeats the layers on one standard library. The distributions may yield other
    // values on another, so nothing below may count on particular coordinates.
    std::mt19937 random(seed);
    // Shifting by up to 0.2 per axis moves a planted point at most about 0.283 from its base, well
    // under the interval of 0.5.
    std::uniform_real_distribution<double> coordinate(0, extent), offset(-0.2, 0.2);
    std::uniform_int_distribution<int> kind(0, 2), orders(0, 2);
    // Until the sort at the end the positions have fixed roles: 0 lines, 1 rings, 2 points, 3
    // planted points. With orders drawn from 0 to 2 both equal and unequal pairs occur.
    std::vector<OracleLayer> layers = {{QlDataset::Line, orders(random), {}},
                                       {QlDataset::Region, orders(random), {}},
                                       {QlDataset::Point, orders(random), {}},
                                       {QlDataset::Point, orders(random), {}}};
    const double apart = 2 * kInterval;
    // Tries the candidate on a copy of the layers. A ring is put among the lines for the trial,
    // which makes no difference here: only its vertices and segments count, and just the point
    // layer has no segments.
    auto clear = [&](const std::vector<QlPoint2D>& points, bool asPoint) {
        std::vector<OracleLayer> trial = layers;
        trial[asPoint ? 2 : 0].shapes.push_back({points, {int(points.size())}});
        const auto v = OracleVertices(trial);
        const auto s = OracleSegments(trial);
        for (size_t a = 0; a < v.size(); ++a) {
            for (size_t b = a + 1; b < v.size(); ++b)
                if (std::hypot(v[a].p.x - v[b].p.x, v[a].p.y - v[b].p.y) <= apart &&
                    !(v[a].layer == v[b].layer && v[a].shape == v[b].shape && v[a].p == v[b].p))
                    return false;
            // A vertex may touch the segments it belongs to, by index or, for a ring's start, by
            // place. Any other segment must be more than 1.0 away. Lines may still cross, since
            // only vertices are measured.
            for (const auto& seg : s)
                if (!(v[a].layer == seg.layer && v[a].shape == seg.shape &&
                      (v[a].vertex == seg.first || v[a].vertex == seg.first + 1 || v[a].p == seg.a || v[a].p == seg.b)) &&
                    QlOpPointLine::DistanceToSegment(v[a].p, seg.a, seg.b) <= apart)
                    return false;
        }
        return true;
    };
    // The tries are capped because a small extent may have no room for 14 shapes; the layers then
    // simply hold fewer.
    for (int tries = 0; tries < 400 && layers[0].shapes.size() + layers[1].shapes.size() + layers[2].shapes.size() < 14;
         ++tries) {
        const int k = kind(random);
        std::vector<QlPoint2D> points;
        if (k == 0) {
            points = {{coordinate(random), coordinate(random)}, {coordinate(random), coordinate(random)}};
        } else if (k == 1) {
            const double x = coordinate(random), y = coordinate(random);
            // The sides are about 3, 3.2 and 2.69 long, so the corners of one ring are themselves
            // more than 1.0 apart. The ring may reach past the extent by up to 3.
            points = {{x, y}, {x + 3, y}, {x + 1, y + 2.5}, {x, y}};
        } else {
            points = {{coordinate(random), coordinate(random)}};
        }
        if (!clear(points, k == 2))
            continue;
        layers[size_t(k == 1 ? 1 : k == 2 ? 2 : 0)].shapes.push_back({points, {int(points.size())}});
    }
    // Planted points: each near one vertex (with its copies and its own
    // segments) or one long segment's interior, and nothing else.
    const auto vertices = OracleVertices(layers);
    const auto segments = OracleSegments(layers);
    if (vertices.empty() || segments.empty())
        return layers;
    // Neither list is empty at this point; with an unsigned size of 0 the upper limit would wrap
    // round.
    std::uniform_int_distribution<size_t> pickV(0, vertices.size() - 1), pickS(0, segments.size() - 1);
    // On a segment at least 3 long the base stays 1.05 or more from both ends. After the shift
    // some 0.76 remains, which exceeds the interval on at least one axis, so the end does not
    // count as near.
    std::uniform_real_distribution<double> along(0.35, 0.65);
    for (int plants = 0, tries = 0; plants < 6 && tries < 400; ++tries) {
        QlPoint2D p;
        if (tries % 2 == 0) {
            p = vertices[pickV(random)].p;
        } else {
            const auto& s = segments[pickS(random)];
            // Shorter segments are passed over, among them the ring side of about 2.69.
            if (std::hypot(s.b.x - s.a.x, s.b.y - s.a.y) < 3)
                continue;
            const double t = along(random);
            p = QlPoint2D(s.a.x + t * (s.b.x - s.a.x), s.a.y + t * (s.b.y - s.a.y));
        }
        p.x += offset(random);
        p.y += offset(random);
        int nearV = 0, nearS = 0;
        QlPoint2D at;
        bool oneVertex = true;
        // Counts vertices within 1.0 and notes whether they share one place. A ring's start and
        // closing vertex count as two but are still a single target.
        for (const auto& v : vertices)
            if (std::hypot(v.p.x - p.x, v.p.y - p.y) <= apart) {
                oneVertex = oneVertex && (nearV == 0 || v.p == at);
                at = v.p;
                ++nearV;
            }
        // Segments ending at the vertex found come near along with it and are not counted as a
        // second target.
        for (const auto& s : segments)
            if (QlOpPointLine::DistanceToSegment(p, s.a, s.b) <= apart && !(nearV > 0 && (s.a == at || s.b == at)))
                ++nearS;
        // Planted points are kept more than 2.0 apart. Two that both came within the interval of
        // one place could not be, so no two of them compete for a target.
        bool farFromPlants = true;
        for (const auto& q : layers[3].shapes)
            farFromPlants = farFromPlants && std::hypot(q.points[0].x - p.x, q.points[0].y - p.y) > 2 * apart;
        // Accepts either one vertex place with no foreign segment, or one segment with no vertex.
        // A single target makes the result independent of the sequence in which the pairs are
        // found.
        const bool single = (nearV > 0 && oneVertex && nearS == 0) || (nearV == 0 && nearS == 1);
        if (!farFromPlants || !single)
            continue;
        layers[3].shapes.push_back({{p}, {1}});
        ++plants;
    }
    // Puts the highest order first, which the oracle's vertex pass takes for granted and which the
    // single passes, called without TopoIniNodeSnap, do not establish themselves.
    std::stable_sort(layers.begin(), layers.end(),
                     [](const OracleLayer& a, const OracleLayer& b) { return a.order > b.order; });
    return layers;
}

std::unique_ptr<QlGeometry> OracleGeometry(QlDataset::DatasetType type, const IniShape& shape)
{
    if (type == QlDataset::Point)
        return Point(shape.points[0].x, shape.points[0].y);
    // All points go into a single ring, which fits because the generated shapes have one part
    // each.
    if (type == QlDataset::Region)
        return Rings({shape.points});
    return Line(shape.points);
}

// Counts are asserted first, so the indices below are valid for both shapes. The small tolerance
// allows for midpoints and feet computed with another sequence of operations.
void ExpectNear(const IniShape& ours, const IniShape& oracle, const std::string& what)
{
    ASSERT_EQ(ours.counts, oracle.counts) << what << ": ours" << ours << " oracle" << oracle;
    for (size_t i = 0; i < ours.points.size(); ++i) {
        EXPECT_NEAR(ours.points[i].x, oracle.points[i].x, 1e-12) << what << " vertex " << i;
        EXPECT_NEAR(ours.points[i].y, oracle.points[i].y, 1e-12) << what << " vertex " << i;
    }
}

// Compares the two ends of each ring with each other, because ExpectNear's tolerance would let a
// ring pass whose ends had drifted slightly apart.
void ExpectClosed(const IniShape& shape, QlDataset::DatasetType type, const std::string& what)
{
    if (type != QlDataset::Region)
        return;
    for (size_t p = 0, first = 0; p < shape.counts.size(); first += size_t(shape.counts[p]), ++p)
        EXPECT_EQ(shape.points[first], shape.points[first + size_t(shape.counts[p]) - 1]) << what << " part " << p;
}

TEST(TopoIniSnap, GridPassesMatchBruteForceOracle)
{
    // Counts shapes the oracle changes, in both passes. It guards the comparison itself: if
    // neither side moved anything, all shapes would agree and prove nothing.
    size_t moved = 0;
    for (unsigned seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        // Every third seed uses an extent of 12 instead of 30, which crowds the shapes and spreads
        // the cells differently.
        std::vector<OracleLayer> layers = OracleLayers(seed, seed % 3 == 0 ? 12 : 30);
        MemoryLayers memory;
        QlArray<QlDatasetVector*> datasets;
        QlArray<int> orders;
        std::vector<MemoryEngine::MemoryDataset*> stored;
        for (size_t l = 0; l < layers.size(); ++l) {
            Shapes shapes;
            for (const auto& s : layers[l].shapes)
                shapes.push_back(OracleGeometry(layers[l].type, s));
            const std::string name = "O" + std::to_string(l);
            MemoryEngine::MemoryDataset* d = memory.Add(name.c_str(), layers[l].type, shapes);
            ASSERT_NE(d, nullptr);
            // The stored form (a region stores its ring closed as given).
            const auto read = ReadShapes(*d);
            // The oracle starts from the stored form, in identifier order, so it sees the same
            // coordinates as the pass.
            layers[l].shapes.clear();
            for (const auto& [id, shape] : read)
                layers[l].shapes.push_back(shape);
            stored.push_back(d);
            datasets.Add(d);
            orders.Add(layers[l].order);
        }
        QlTopoRulesCheck check;
        check.SetInterval(kInterval);
        const auto compare = [&](const std::vector<OracleLayer>& expected, const char* pass) {
            for (size_t l = 0; l < layers.size(); ++l) {
                const auto read = ReadShapes(*stored[l]);
                size_t k = 0;
                for (const auto& [id, shape] : read) {
                    const std::string what = std::string(pass) + " layer " + std::to_string(l) + " record " +
                                             std::to_string(id);
                    // The counter pairs the records of the ascending map with the oracle's shapes,
                    // which works because those were filled from the same kind of map and a pass
                    // adds or removes no records.
                    ExpectNear(shape, expected[l].shapes[k++], what);
                    ExpectClosed(shape, layers[l].type, what);
                }
            }
        };
        ASSERT_TRUE(QlTopoRulesCheckTestAccess::VertexSnapVertex(check, datasets, orders));
        // The layers still hold the shapes read before the pass, although the datasets have been
        // rewritten by now.
        const std::vector<OracleLayer> vv = OracleVertexVertex(layers);
        for (size_t l = 0; l < layers.size(); ++l)
            for (size_t k = 0; k < layers[l].shapes.size(); ++k)
                moved += !(vv[l].shapes[k] == layers[l].shapes[k]);
        compare(vv, "vertex to vertex");
        // The second pass from what the first wrote.
        for (size_t l = 0; l < layers.size(); ++l) {
            // Starting from the stored result and not from the oracle's keeps rounding differences
            // of the first pass out of the second comparison.
            layers[l].shapes.clear();
            for (const auto& [id, shape] : ReadShapes(*stored[l]))
                layers[l].shapes.push_back(shape);
        }
        ASSERT_TRUE(QlTopoRulesCheckTestAccess::VertexSnapSegment(check, datasets, orders));
        const std::vector<OracleLayer> vs = OracleVertexSegment(layers);
        for (size_t l = 0; l < layers.size(); ++l)
            for (size_t k = 0; k < layers[l].shapes.size(); ++k)
                moved += !(vs[l].shapes[k] == layers[l].shapes[k]);
        compare(vs, "vertex to segment");
    }
    // The planted pairs do meet.
    EXPECT_GT(moved, 40u);
}

}  // namespace
