// Intersecting all lines of a dataset: the cut on both providers (crossings,
// touches, overlaps, self-crossings, fold-backs, short pieces and the
// tolerances, attributes of the pieces), the search of one query cell (parts
// split, repeated vertices dropped, points on cell edges), the query cells
// and their thresholds, the providers' walk over added records, refused
// writes and bad records.
#include "TopoTestKit.h"

#include "Engine/QlFieldInfo.h"
#include "Topology/QlTopoBuild.h"
#include "Topology/QlTopoGridEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Reaches the builder's search of one cell, its query cells and their unit.
class IntersectAllBuild : public QlTopoBuild {
public:
    using QlTopoBuild::GetIntersectPnt;
    using QlTopoBuild::IntersectAllCells;
    // The unit is a static of the builder and so shared by every builder in the process. Returning
    // a reference lets the scope guard below both read and overwrite it.
    static int& CellUnit() { return s_queryCellUnit; }
};

// Lowers the query-cell unit for one scope.
struct IntersectAllCellSeam {
    // The member initializer runs before the constructor body, so the old unit is kept before the
    // new one replaces it.
    int saved = IntersectAllBuild::CellUnit();
    explicit IntersectAllCellSeam(int unit) { IntersectAllBuild::CellUnit() = unit; }
    // Restoring in the destructor also covers a failed ASSERT, which returns early from the scope.
    // Otherwise the lowered unit would leak into later tests.
    ~IntersectAllCellSeam() { IntersectAllBuild::CellUnit() = saved; }
};

using IntersectAllPts = std::vector<QlPoint2D>;

// Points are compared as text. Twelve significant digits hide rounding noise from computed
// crossings, so 5 + 1e-13 prints as "5", while a coordinate such as 100000 still prints in full.
std::string IntersectAllText(const IntersectAllPts& points)
{
    std::ostringstream out;
    out.precision(12);
    for (size_t i = 0; i < points.size(); ++i)
        out << (i ? " " : "") << points[i].x << "," << points[i].y;
    return out.str();
}

// One record as read back. A record whose geometry is no line keeps parts at 0 and points empty,
// and a record without a tag value keeps tag at -1.
struct IntersectAllRecord {
    int id;
    int parts;
    IntersectAllPts points;
    int tag;
};

// Reads records in the order the plain query delivers them. The dataset is opened first because
// the cut leaves it closed. A query that gives no recordset yields an empty vector, which looks
// the same as a dataset without records.
std::vector<IntersectAllRecord> IntersectAllRead(QlDatasetVector& dataset)
{
    std::vector<IntersectAllRecord> out;
    dataset.Open();
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return out;
    // The same pointer is handed to every GetGeometry call of the walk and deleted once after the
    // loop, so nothing may keep it beyond one step. That is why the points are copied into the
    // record.
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        IntersectAllRecord r{rs->GetID(), 0, {}, -1};
        if (rs->GetGeometry(geometry) && geometry && geometry->GetType() == QlGeometry::GeoLine) {
            const QlGeoLine* line = static_cast<const QlGeoLine*>(geometry);
            r.parts = line->GetSubCount();
            // Copies GetPointCount points starting at part 0, so a line of several parts becomes
            // one flat run of points. Only the parts member then shows that there was more than
            // one.
            r.points.assign(line->GetPoints(0), line->GetPoints(0) + line->GetPointCount());
        }
        QlVariant value;
        // A drawing dataset made without the field, or a record added without a value, leaves the
        // tag at -1.
        if (rs->GetFieldValue(QlString("Tag"), value) && value.GetType() != QlVariant::VarNull)
            r.tag = value.ToInt();
        out.push_back(r);
    }
    delete geometry;
    dataset.ReleaseRecordset(rs);
    return out;
}

// The records as "tag|points", sorted.
std::multiset<std::string> IntersectAllPieces(QlDatasetVector& dataset)
{
    // A multiset ignores the order in which providers store new pieces but still counts
    // duplicates, so a piece written twice makes a comparison fail.
    std::multiset<std::string> out;
    for (const IntersectAllRecord& r : IntersectAllRead(dataset))
        out.insert(std::to_string(r.tag) + "|" + IntersectAllText(r.points));
    return out;
}

// A line dataset with the field "Tag"; line i gets tag 100 + i.
QlDatasetVector* IntersectAllDataset(Store& store, const std::string& name, const Shapes& shapes)
{
    // The field has to exist before the recordset is queried and filled. A null result stands for
    // any failed step, and callers assert on it before using the dataset.
    QlDatasetVector* dataset = store.NewDataset(name.c_str(), QlDataset::Line);
    if (!dataset || !dataset->CreateField("Tag", QlFieldInfo::Int32, 4, 0))
        return nullptr;
    QlRecordset* rs = dataset->Query(QlQueryDef());
    if (!rs)
        return nullptr;
    for (size_t i = 0; i < shapes.size(); ++i) {
        // The tag is set between AddNew and Update so that it is stored with the new record. The
        // shape is passed as a raw pointer and stays owned by the shapes vector.
        if (rs->AddNew(shapes[i].get(), 0) == -1 || !rs->SetFieldValue(QlString("Tag"), QlVariant(int(100 + i))) ||
            rs->Update() <= 0) {
            // The recordset is released on the failure path too, since the early return would skip
            // the release after the loop.
            dataset->ReleaseRecordset(rs);
            return nullptr;
        }
    }
    dataset->ReleaseRecordset(rs);
    return dataset;
}

Shapes IntersectAllShapes(const std::vector<IntersectAllPts>& lines)
{
    Shapes shapes;
    for (const IntersectAllPts& l : lines)
        shapes.push_back(Line(l));
    return shapes;
}

// Builds one line from a flat run of points, with sizes giving the number of points per part: {2,
// 2, 3} takes points 0-1, 2-3 and 4-6. It returns null when Make refuses the input, so callers
// check the result before using it.
std::unique_ptr<QlGeometry> IntersectAllParts(const IntersectAllPts& points, std::vector<int> sizes)
{
    auto line = std::make_unique<QlGeoLine>();
    if (!line->Make(points.data(), sizes.data(), int(sizes.size())))
        return nullptr;
    return line;
}

// No tagged piece holds a segment of zero length (the untagged bad records,
// lines of equal points among them, stay as they were).
void IntersectAllNoZeroSegment(QlDatasetVector& dataset)
{
    // Both differences must be within 1e-12 for a segment to count as zero, so horizontal and
    // vertical pieces pass. Starting at index 1 leaves out records with no point or a single one.
    for (const IntersectAllRecord& r : IntersectAllRead(dataset))
        for (size_t i = 1; i < r.points.size() && r.tag >= 100; ++i)
            EXPECT_FALSE(std::fabs(r.points[i].x - r.points[i - 1].x) <= 1e-12 &&
                         std::fabs(r.points[i].y - r.points[i - 1].y) <= 1e-12)
                << IntersectAllText(r.points);
}

// The search of one cell over a recordset of the whole dataset.
struct IntersectAllSearch {
    // ids and nodes run in parallel, entry k of each belonging to line k. The points are one pool
    // shared by all lines, and each line refers to them by index.
    QlArray<int> ids, fields;
    QlArray<QlTopoGridUnitNodesEx> nodes;
    QlArray<QlPoint2D> points;
    int lineCount = 0;
    unsigned char result = 0;

    // The points recorded on line k as "segment:x,y", repeats kept.
    std::multiset<std::string> On(int k)
    {
        // segmentNumbers and pointIndexes are parallel arrays, one entry per recorded point.
        // Segments count from 1, so "1:5,5" is a point on the segment between the first two
        // vertices.
        std::multiset<std::string> out;
        for (int e = 0; e < nodes[k].segmentNumbers.GetSize(); ++e)
            out.insert(std::to_string(nodes[k].segmentNumbers[e]) + ":" +
                       IntersectAllText({points[nodes[k].pointIndexes[e]]}));
        return out;
    }
};

// Prepares what the search expects: the ids, one node entry for each line, and the indexes of the
// user fields. The cell is given as left, top, right, bottom, with top the larger y.
IntersectAllSearch IntersectAllRunSearch(QlDatasetVector& dataset, QlRect2D cell)
{
    IntersectAllSearch s;
    for (int id : ReadIDs(dataset))
        s.ids.Add(id);
    s.lineCount = s.ids.GetSize();
    // The node array must hold one entry per line before the search starts. When the search splits
    // a line of parts it grows ids, nodes and lineCount together, for example from 3 to 5.
    s.nodes.SetSize(s.lineCount);
    QlFieldInfos fields;
    dataset.GetFieldInfos(fields, false);
    // Only user fields are listed. They are the attributes a record split off from a line of parts
    // takes over, such as its tag, while system fields like the id must differ for each record.
    for (int i = 0; i < fields.GetSize(); ++i)
        if (!fields[i].IsSystemField())
            s.fields.Add(i);
    QlQueryDef def;
    // Walking by id puts records added during the search behind the existing ones, so their
    // entries can be appended to the arrays without shifting earlier positions.
    def.m_strSort = "ORDER BY VnID ";
    QlRecordset* rs = dataset.Query(def);
    IntersectAllBuild build;
    s.result = build.GetIntersectPnt(cell, rs, s.nodes, s.lineCount, s.fields, s.points, s.ids);
    dataset.ReleaseRecordset(rs);
    return s;
}

}  // namespace

// ---- The cut ------------------------------------------------------------------------------

TEST(QlTopoBuildIntersectAll, PartEdgeCases)
{
    struct Case {
        // The name goes into the trace of a failure, as all cases run in one loop.
        const char* name;
        std::vector<IntersectAllPts> lines;
        bool dropShort;
        // Pieces shorter than this go when dropShort is set. With 1, the line from 5,-0.5 to 5,10
        // loses its piece of length 0.5 below the crossing and keeps the one of length 10. The
        // line at x = 2 falls into two pieces of 0.3 and vanishes altogether.
        double tolerance;
        std::multiset<std::string> pieces;
    } cases[] = {
        {"crossing", {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}}, false, 0,
         {"100|0,0 5,5", "100|5,5 10,10", "101|0,10 5,5", "101|5,5 10,0"}},
        {"end on another line", {{{0, 0}, {10, 0}}, {{5, 0}, {5, 5}}}, false, 0,
         {"100|0,0 5,0", "100|5,0 10,0", "101|5,0 5,5"}},
        {"ends meet", {{{0, 0}, {10, 0}}, {{10, 0}, {10, 5}}}, false, 0, {"100|0,0 10,0", "101|10,0 10,5"}},
        {"partial overlap", {{{0, 0}, {10, 0}}, {{5, 0}, {15, 0}}}, false, 0,
         {"100|0,0 5,0", "100|5,0 10,0", "101|5,0 10,0", "101|10,0 15,0"}},
        {"self-crossing", {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}, false, 0,
         {"100|0,0 5,5", "100|5,5 10,10 10,0 5,5", "100|5,5 0,10"}},
        // A straight vertex is no cut; a crossing there cuts once, the
        // vertex not doubled in either piece.
        {"cut at a straight vertex", {{{0, 0}, {5, 0}, {10, 0}}, {{5, -5}, {5, 5}}}, false, 0,
         {"100|0,0 5,0", "100|5,0 10,0", "101|5,-5 5,0", "101|5,0 5,5"}},
        {"straight vertex alone", {{{0, 0}, {5, 0}, {10, 0}}}, false, 0, {"100|0,0 5,0 10,0"}},
        {"cut at a turning vertex", {{{0, 0}, {5, 5}, {10, 0}}, {{5, 0}, {5, 10}}}, false, 0,
         {"100|0,0 5,5", "100|5,5 10,0", "101|5,0 5,5", "101|5,5 5,10"}},
        {"line end on a vertex", {{{0, 0}, {5, 5}, {10, 0}}, {{5, 5}, {5, 10}}}, false, 0,
         {"100|0,0 5,5", "100|5,5 10,0", "101|5,5 5,10"}},
        {"split points within 1e-12", {{{0, 0}, {10, 0}}, {{5, -1}, {5, 1}}, {{5 + 1e-13, -1}, {5 + 1e-13, 1}}}, false,
         0, {"100|0,0 5,0", "100|5,0 10,0", "101|5,-1 5,0", "101|5,0 5,1", "102|5,-1 5,0", "102|5,0 5,1"}},
        // The turn is cut too: the second segment takes the tip.
        {"fold-back", {{{0, 0}, {10, 0}, {5, 0}}}, false, 0, {"100|0,0 5,0", "100|5,0 10,0", "100|10,0 5,0"}},
        {"closed ring", {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}}, false, 0, {"100|0,0 10,0 10,10 0,0"}},
        {"short pieces kept", {{{0, 0}, {10, 0}}, {{5, -0.5}, {5, 10}}, {{2, -0.3}, {2, 0.3}}}, false, 1,
         {"100|0,0 2,0", "100|2,0 5,0", "100|5,0 10,0", "101|5,-0.5 5,0", "101|5,0 5,10", "102|2,-0.3 2,0",
          "102|2,0 2,0.3"}},
        // The overshoot goes; the short line cut into two short pieces is
        // deleted; a short line without cuts stays.
        {"short pieces dropped",
         {{{0, 0}, {10, 0}}, {{5, -0.5}, {5, 10}}, {{2, -0.3}, {2, 0.3}}, {{20, 0}, {20, 0.5}}},
         true,
         1,
         {"100|0,0 2,0", "100|2,0 5,0", "100|5,0 10,0", "101|5,0 5,10", "103|20,0 20,0.5"}},
    };
    OnEachProvider([&](Store& store) {
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The cases share one store, so each needs a dataset name of its own: All0, All1 and
            // so on.
            QlDatasetVector* dataset = IntersectAllDataset(store, "All" + std::to_string(n++), IntersectAllShapes(c.lines));
            ASSERT_NE(dataset, nullptr);
            // This node snap is small against the shapes, whose shortest piece is 0.3 long, so it
            // cannot merge points that the expected pieces keep apart.
            dataset->SetToleranceNodeSnap(1e-6);
            QlTopoBuild build;
            ASSERT_TRUE(build.TopoEditIntersectAllLine(dataset, c.dropShort, c.tolerance));
            // The cut closes the dataset it worked on. Code that reads it afterwards has to open
            // it again, as IntersectAllRead does.
            EXPECT_FALSE(dataset->IsOpen());
            EXPECT_EQ(IntersectAllPieces(*dataset), c.pieces);
            IntersectAllNoZeroSegment(*dataset);
        }
    });
}

// The first piece keeps the record and its id; the new pieces come after
// every earlier id and carry the line's attribute values.
TEST(QlTopoBuildIntersectAll, FirstPiecesKeepTheRecords)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* dataset =
            IntersectAllDataset(store, "AllIds", IntersectAllShapes({{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}}));
        ASSERT_NE(dataset, nullptr);
        // The ids are taken before the cut because they are what the first two records are
        // compared with afterwards.
        const std::vector<int> ids = ReadIDs(*dataset);
        QlTopoBuild build;
        ASSERT_TRUE(build.TopoEditIntersectAllLine(dataset, false, 0));
        const std::vector<IntersectAllRecord> records = IntersectAllRead(*dataset);
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(records[0].id, ids[0]);
        EXPECT_EQ(IntersectAllText(records[0].points), "0,0 5,5");
        EXPECT_EQ(records[1].id, ids[1]);
        EXPECT_EQ(IntersectAllText(records[1].points), "0,10 5,5");
        EXPECT_GT(records[2].id, ids[1]);
        EXPECT_GT(records[3].id, records[2].id);
        // Which line's second piece is added first is left open. The tags 100 and 101 add up to
        // 201 in either order, while two pieces of the same line would give 200 or 202.
        EXPECT_EQ(records[2].tag + records[3].tag, 201);
    });
}

// A tolerance of 0 takes the extend tolerance; with empty tolerances the
// dataset's are reset to their defaults, the minimum length staying the one
// read before (0: the overshoot stays although the new extend tolerance is
// longer).
TEST(QlTopoBuildIntersectAll, ToleranceZeroTakesTheExtendTolerance)
{
    OnEachProvider([](Store& store) {
        // The second line overshoots the first by 0.5. That is below the extend tolerance of 1 set
        // on one dataset, and also below the default which the other dataset holds after its run.
        const std::vector<IntersectAllPts> lines{{{0, 0}, {100000, 0}}, {{5, -0.5}, {5, 10}}};
        QlDatasetVector* set = IntersectAllDataset(store, "AllExtendSet", IntersectAllShapes(lines));
        QlDatasetVector* empty = IntersectAllDataset(store, "AllExtendEmpty", IntersectAllShapes(lines));
        ASSERT_TRUE(set && empty);
        set->SetToleranceExtend(1);
        set->SetToleranceNodeSnap(1e-6);
        empty->SetToleranceExtend(0);
        empty->SetToleranceNodeSnap(0);
        QlTopoBuild build;
        ASSERT_TRUE(build.TopoEditIntersectAllLine(set, true, 0));
        EXPECT_EQ(IntersectAllPieces(*set),
                  (std::multiset<std::string>{"100|0,0 5,0", "100|5,0 100000,0", "101|5,0 5,10"}));
        ASSERT_TRUE(build.TopoEditIntersectAllLine(empty, true, 0));
        // The overshoot from 5,-0.5 to 5,0 survives here although short pieces are to be dropped,
        // because the minimum length in force is still the 0 from before the reset.
        EXPECT_EQ(IntersectAllPieces(*empty), (std::multiset<std::string>{"100|0,0 5,0", "100|5,0 100000,0",
                                                                          "101|5,-0.5 5,0", "101|5,0 5,10"}));
        EXPECT_GT(empty->GetToleranceNodeSnap(), 0);
        EXPECT_GT(empty->GetToleranceExtend(), 0.5);
    });
}

TEST(QlTopoBuildIntersectAll, NullAndEmptyDatasets)
{
    QlTopoBuild build;
    int records = 0;
    // Logged runs the call and hands back what was logged meanwhile. A null dataset must return
    // false and log 11003 exactly once.
    for (const QlLogItem& item : Logged([&] { EXPECT_FALSE(build.TopoEditIntersectAllLine(nullptr, false, 0)); }))
        records += item.m_nResID == 11003;
    EXPECT_EQ(records, 1);
    OnEachProvider([](Store& store) {
        QlDatasetVector* empty = store.NewDataset("AllEmpty", QlDataset::Line);
        ASSERT_NE(empty, nullptr);
        QlTopoBuild build;
        // A dataset without records also returns false, so false does not always mean that a write
        // failed.
        EXPECT_FALSE(build.TopoEditIntersectAllLine(empty, true, 1));
        EXPECT_TRUE(IntersectAllRead(*empty).empty());
    });
}

// A line of three parts becomes three lines with its attributes, then cut.
TEST(QlTopoBuildIntersectAll, PartsBecomeLinesAndAreCut)
{
    OnEachProvider([](Store& store) {
        Shapes shapes;
        // Six points in parts of two give 0,0 to 10,0, then 0,5 to 10,5, then 20,0 to 30,0. The
        // vertical line at x = 5 crosses the first two and misses the third, which makes 2 + 2 + 1
        // pieces here and 3 from the vertical line.
        shapes.push_back(IntersectAllParts({{0, 0}, {10, 0}, {0, 5}, {10, 5}, {20, 0}, {30, 0}}, {2, 2, 2}));
        shapes.push_back(Line({{5, -5}, {5, 10}}));
        ASSERT_TRUE(shapes[0]);
        QlDatasetVector* dataset = IntersectAllDataset(store, "AllParts", shapes);
        ASSERT_NE(dataset, nullptr);
        QlTopoBuild build;
        ASSERT_TRUE(build.TopoEditIntersectAllLine(dataset, false, 0));
        EXPECT_EQ(IntersectAllPieces(*dataset),
                  (std::multiset<std::string>{"100|0,0 5,0", "100|5,0 10,0", "100|0,5 5,5", "100|5,5 10,5",
                                              "100|20,0 30,0", "101|5,-5 5,0", "101|5,0 5,5", "101|5,5 5,10"}));
        for (const IntersectAllRecord& r : IntersectAllRead(*dataset))
            EXPECT_EQ(r.parts, 1);
    });
}

// Bad records: empty and one-point parts, lines of one point or equal
// points, NaN; none crashes, the others are cut and nothing is lost.
TEST(QlTopoBuildIntersectAll, BadLines)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* dataset =
            IntersectAllDataset(store, "AllBad", IntersectAllShapes({{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}}));
        ASSERT_NE(dataset, nullptr);
        // Providers may differ in which bad shapes they accept, so the accepted ones are counted
        // and the final size is measured against that number.
        int taken = 0;
        {
            // Whatever the provider takes of these.
            QlRecordset* rs = dataset->Query(QlQueryDef());
            ASSERT_NE(rs, nullptr);
            Shapes bad = IntersectAllShapes({{{3, 3}, {3, 3}, {3, 3}}, {{7, 7}}, {{std::nan(""), 0}, {1, 1}}});
            bad.push_back(IntersectAllParts({{20, 0}, {20, 5}, {21, 0}, {25, 0}}, {2, 1, 1}));
            bad.push_back(IntersectAllParts({{30, 0}, {31, 0}, {30, -1}, {30, 1}}, {1, 1, 2}));
            for (const auto& shape : bad)
                if (shape && rs->AddNew(shape.get(), 0) != -1 && rs->Update() > 0)
                    ++taken;
            dataset->ReleaseRecordset(rs);
        }
        QlTopoBuild build;
        ASSERT_TRUE(build.TopoEditIntersectAllLine(dataset, false, 0));
        const std::multiset<std::string> pieces = IntersectAllPieces(*dataset);
        EXPECT_EQ(pieces.count("100|0,0 5,5"), 1u);
        EXPECT_EQ(pieces.count("101|5,5 10,0"), 1u);
        // The two crossing lines give four pieces, and each accepted bad record must still count
        // as exactly one. This includes the one with a two-point part and two one-point parts,
        // which may not be split into three.
        EXPECT_EQ(pieces.size(), 4u + size_t(taken));
        IntersectAllNoZeroSegment(*dataset);
    });
}

// Records that are no lines (a drawing dataset takes any geometry) are
// passed over.
TEST(QlTopoBuildIntersectAll, OtherGeometriesArePassedOver)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("AllDrawing", QlDataset::CAD);
        if (!dataset)
            GTEST_SKIP() << "the provider makes no drawing dataset";
        Shapes shapes = IntersectAllShapes({{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}});
        // The point lies right on the crossing of the two lines, yet it must neither add a cut nor
        // be changed itself.
        shapes.push_back(Point(5, 5));
        shapes.push_back(Square(2, 2, 6));
        const std::vector<int> ids = Write(*dataset, shapes);
        ASSERT_EQ(ids.size(), 4u);
        QlTopoBuild build;
        ASSERT_TRUE(build.TopoEditIntersectAllLine(dataset, false, 0));
        const std::vector<IntersectAllRecord> records = IntersectAllRead(*dataset);
        // Two lines cut once each make four records, and the point and the square stay as one
        // each. Both keep their ids and their places behind the two first pieces.
        ASSERT_EQ(records.size(), 6u);
        EXPECT_EQ(records[2].id, ids[2]);
        EXPECT_EQ(records[2].parts, 0);
        EXPECT_EQ(records[3].id, ids[3]);
        EXPECT_EQ(records[3].parts, 0);
    });
}

// A file database opened read-only refuses every write: false, a record
// 11030, the lines as they were; also when a line of parts is to be split.
TEST(QlTopoBuildIntersectAll, RefusedWrites)
{
    // The second pass adds a line of two parts, so that splitting parts, which writes before any
    // cutting, meets the refusal as well.
    for (int parts = 0; parts < 2; ++parts) {
        SCOPED_TRACE(parts ? "parts" : "crossing");
        // The folder is declared before the source and therefore destroyed after it, so the source
        // is gone before the folder that holds its file.
        PrivateFolder folder;
        ASSERT_TRUE(folder.IsValid());
        const SourcePtr source = ReadOnlyLines(folder, [&](QlDatasetVector& dataset) {
            Shapes shapes = IntersectAllShapes({{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}});
            if (parts)
                shapes.push_back(IntersectAllParts({{20, 0}, {21, 0}, {22, 0}, {23, 0}}, {2, 2}));
            ASSERT_EQ(Write(dataset, shapes).size(), shapes.size());
        });
        ASSERT_NE(source, nullptr);
        QlDatasetVector* dataset = LinesOf(*source);
        const std::multiset<std::string> before = IntersectAllPieces(*dataset);
        QlTopoBuild build;
        // Starts at 1 so that the check for false passes only if the call really assigned its
        // result.
        unsigned char result = 1;
        int records = 0;
        for (const QlLogItem& item : Logged([&] { result = build.TopoEditIntersectAllLine(dataset, false, 0); }))
            records += item.m_nResID == 11030;
        EXPECT_FALSE(result);
        // At least one record is asked for, as the number of refused writes that get logged is not
        // fixed.
        EXPECT_GE(records, 1);
        EXPECT_EQ(IntersectAllPieces(*dataset), before);
        source->Close();
    }
}

// More than 32767 split points on one segment are sorted along it.
TEST(QlTopoBuildIntersectAll, ManySplitPointsOnOneSegment)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    // 32767 is the largest value of a signed 16-bit integer, so an index or count of that width
    // would overflow with 33000 points.
    const int n = 33000;
    // The long line runs from right to left, so its split points must be ordered by distance from
    // its start and not by rising x.
    std::vector<IntersectAllPts> lines{{{n + 1.0, 0}, {0, 0}}};
    for (int i = 1; i <= n; ++i)
        lines.push_back({{double(i), 0}, {double(i), 1}});
    QlDatasetVector* dataset = IntersectAllDataset(store, "AllMany", IntersectAllShapes(lines));
    ASSERT_NE(dataset, nullptr);
    QlTopoBuild build;
    ASSERT_TRUE(build.TopoEditIntersectAllLine(dataset, false, 0));
    const std::vector<IntersectAllRecord> records = IntersectAllRead(*dataset);
    ASSERT_EQ(records.size(), size_t(2 * n + 1));
    // The first record keeps the piece at the start of the line, from 33001 to 33000. Points
    // sorted the wrong way would put another piece here.
    EXPECT_EQ(IntersectAllText(records[0].points), IntersectAllText({{n + 1.0, 0}, {double(n), 0}}));
    // Every piece must span exactly one unit and run in the direction of the line, from i + 1 down
    // to i. A single misplaced split point would give a longer or reversed piece.
    std::set<std::string> expected, got;
    for (int i = 0; i <= n; ++i)
        expected.insert(IntersectAllText({{i + 1.0, 0}, {double(i), 0}}));
    for (const IntersectAllRecord& r : records)
        if (r.tag == 100)
            got.insert(IntersectAllText(r.points));
    EXPECT_EQ(got, expected);
}

// Many lines through one point: each is cut there once.
TEST(QlTopoBuildIntersectAll, ManyLinesThroughOnePoint)
{
    OnEachProvider([](Store& store) {
        const int n = 400;
        std::vector<IntersectAllPts> lines;
        for (int i = 0; i < n; ++i) {
            // The angles run from 0 up to but not including pi, so no two lines coincide. The
            // product with i is taken first and is a double, so dividing by n does not truncate.
            const double a = 3.141592653589793 * i / n;
            lines.push_back({{-10 * std::cos(a), -10 * std::sin(a)}, {10 * std::cos(a), 10 * std::sin(a)}});
        }
        QlDatasetVector* dataset = IntersectAllDataset(store, "AllStar", IntersectAllShapes(lines));
        ASSERT_NE(dataset, nullptr);
        QlTopoBuild build;
        ASSERT_TRUE(build.TopoEditIntersectAllLine(dataset, false, 0));
        const std::vector<IntersectAllRecord> records = IntersectAllRead(*dataset);
        ASSERT_EQ(records.size(), size_t(2 * n));
        for (const IntersectAllRecord& r : records) {
            // Two points per piece show that the shared point was not inserted twice, although
            // each line meets 399 others there.
            ASSERT_EQ(r.points.size(), 2u);
            // The computed crossings carry rounding errors, so the end nearer to the origin is
            // checked against 1e-9 instead of exact zero.
            EXPECT_LT(std::min(std::hypot(r.points[0].x, r.points[0].y), std::hypot(r.points[1].x, r.points[1].y)),
                      1e-9);
        }
    });
}

// ---- The search of one cell -------------------------------------------------------------

TEST(QlTopoBuildIntersectPnt, RecordingRules)
{
    OnEachProvider([](Store& store) {
        struct Case {
            const char* name;
            std::vector<IntersectAllPts> lines;
            // One set per line, with entries "segment:x,y". A point is recorded on a line only
            // where it would cut it: an end resting on another line's interior is recorded for
            // that other line alone, and ends that meet are recorded for neither. The
            // self-crossing appears twice, on segments 1 and 3 of the same line.
            std::vector<std::multiset<std::string>> expected;
        } cases[] = {
            {"crossing", {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}}, {{"1:5,5"}, {"1:5,5"}}},
            {"ends touch", {{{0, 0}, {10, 0}}, {{10, 0}, {10, 5}}}, {{}, {}}},
            {"end on an interior", {{{0, 0}, {10, 0}}, {{5, 0}, {5, 5}}}, {{"1:5,0"}, {}}},
            {"self-crossing", {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}, {{"1:5,5", "3:5,5"}}},
            {"fold-back", {{{0, 0}, {10, 0}, {5, 0}}}, {{"1:5,0", "2:10,0"}}},
            {"overlap", {{{0, 0}, {10, 0}}, {{5, 0}, {15, 0}}}, {{"1:5,0"}, {"1:10,0"}}},
        };
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            QlDatasetVector* dataset =
                IntersectAllDataset(store, "Pnt" + std::to_string(n++), IntersectAllShapes(c.lines));
            ASSERT_NE(dataset, nullptr);
            // The cell reaches from -1 to 16 both ways and so holds all the shapes, whose largest
            // coordinate is 15.
            IntersectAllSearch s = IntersectAllRunSearch(*dataset, QlRect2D(-1, 16, 16, -1));
            ASSERT_TRUE(s.result);
            for (size_t k = 0; k < c.expected.size(); ++k)
                EXPECT_EQ(s.On(int(k)), c.expected[k]) << "line " << k;
        }

        // A point on the edge between two grid cells (two records: 5 x 5
        // cells of 2 over the cell) is recorded for each of them.
        QlDatasetVector* edge = IntersectAllDataset(store, "PntEdge", IntersectAllShapes({{{0, 5}, {10, 5}}, {{4, 0}, {4, 10}}}));
        ASSERT_NE(edge, nullptr);
        IntersectAllSearch s = IntersectAllRunSearch(*edge, QlRect2D(0, 10, 10, 0));
        ASSERT_TRUE(s.result);
        // Grid edges lie at 0, 2, 4, 6, 8 and 10. The crossing at x = 4 is on an edge, but y = 5
        // lies inside the row from 4 to 6, so two cells share it, not four. The search keeps such
        // repeats, and the whole cut has to cope with them.
        EXPECT_EQ(s.On(0), (std::multiset<std::string>{"1:4,5", "1:4,5"}));
        EXPECT_EQ(s.On(1), (std::multiset<std::string>{"1:4,5", "1:4,5"}));

        // No record: true, nothing recorded.
        QlDatasetVector* empty = store.NewDataset("PntEmpty", QlDataset::Line);
        ASSERT_NE(empty, nullptr);
        s = IntersectAllRunSearch(*empty, QlRect2D(0, 10, 10, 0));
        EXPECT_TRUE(s.result);
        EXPECT_EQ(s.points.GetSize(), 0);
    });
}

// A line of three parts becomes three records, the first two added with
// its attributes, the record keeping the last; repeated vertices are gone
// before the search.
TEST(QlTopoBuildIntersectPnt, PartsAndRepeatedVertices)
{
    OnEachProvider([](Store& store) {
        Shapes shapes;
        // Without its repeated vertices this line has two segments, 0,8 to 5,8 and 5,8 to 10,8.
        // Segment numbers refer to the line after this reduction.
        shapes.push_back(Line({{0, 8}, {0, 8}, {5, 8}, {5, 8}, {10, 8}}));
        shapes.push_back(IntersectAllParts({{0, 0}, {10, 0}, {0, 5}, {10, 5}, {20, 0}, {20, 0}, {30, 0}}, {2, 2, 3}));
        shapes.push_back(Line({{5, -5}, {5, 10}}));
        ASSERT_TRUE(shapes[1]);
        QlDatasetVector* dataset = IntersectAllDataset(store, "PntParts", shapes);
        ASSERT_NE(dataset, nullptr);
        const std::vector<int> before = ReadIDs(*dataset);
        IntersectAllSearch s = IntersectAllRunSearch(*dataset, QlRect2D(-1, 11, 31, -6));
        ASSERT_TRUE(s.result);
        // Three records were passed in and two were split off, so the count comes back as 5, with
        // ids and nodes grown to match.
        EXPECT_EQ(s.lineCount, 5);
        ASSERT_EQ(s.ids.GetSize(), 5);
        ASSERT_EQ(s.nodes.GetSize(), 5);
        EXPECT_GT(s.ids[3], before.back());
        EXPECT_GT(s.ids[4], s.ids[3]);
        const std::vector<IntersectAllRecord> records = IntersectAllRead(*dataset);
        ASSERT_EQ(records.size(), 5u);
        EXPECT_EQ(IntersectAllText(records[0].points), "0,8 5,8 10,8");
        EXPECT_EQ(records[1].id, before[1]);
        EXPECT_EQ(IntersectAllText(records[1].points), "20,0 30,0");
        EXPECT_EQ(records[1].parts, 1);
        EXPECT_EQ(records[3].id, s.ids[3]);
        EXPECT_EQ(IntersectAllText(records[3].points), "0,0 10,0");
        EXPECT_EQ(records[3].tag, 101);
        EXPECT_EQ(IntersectAllText(records[4].points), "0,5 10,5");
        EXPECT_EQ(records[4].tag, 101);
        // The vertical line crosses the horizontal ones, the added among them.
        EXPECT_EQ(s.On(0), (std::multiset<std::string>{"1:5,8", "2:5,8"}));
        EXPECT_EQ(s.On(2), (std::multiset<std::string>{"1:5,0", "1:5,5", "1:5,8"}));
        EXPECT_EQ(s.On(3), (std::multiset<std::string>{"1:5,0"}));
        EXPECT_EQ(s.On(4), (std::multiset<std::string>{"1:5,5"}));
    });
}

// What the search relies on: a record added through the recordset being
// walked is reached by the walk, with an id above all earlier ones.
TEST(QlTopoBuildIntersectPnt, ProvidersWalkOnToAddedRecords)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* dataset =
            IntersectAllDataset(store, "PntWalk", IntersectAllShapes({{{0, 0}, {1, 0}}, {{0, 1}, {1, 1}}}));
        ASSERT_NE(dataset, nullptr);
        QlQueryDef def;
        def.m_strSort = "ORDER BY VnID ";
        QlRecordset* rs = dataset->Query(def);
        ASSERT_NE(rs, nullptr);
        std::vector<int> seen;
        int added = -1;
        rs->MoveFirst();
        // The bound of 10 ends the loop if a provider's walk should never reach its end.
        for (int k = 0; k < 10 && !rs->IsEOF(); ++k, rs->MoveNext()) {
            const int id = rs->GetID();
            seen.push_back(id);
            // Adding only on the first step leaves one original record between the current
            // position and the new one, so the walk has to pass it before reaching the addition.
            if (k == 0) {
                auto extra = Line({{0, 2}, {1, 2}});
                ASSERT_NE(rs->AddNew(extra.get(), 0), -1);
                added = rs->Update();
                ASSERT_GT(added, 0);
                // Puts the recordset back on the record being visited, so that MoveNext goes on to
                // the second original record wherever Update left the position.
                ASSERT_TRUE(rs->SeekID(id));
                ASSERT_EQ(rs->GetID(), id);
            }
        }
        dataset->ReleaseRecordset(rs);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen.back(), added);
        EXPECT_GT(added, seen[1]);
    });
}

// ---- Query cells ----------------------------------------------------------------------------

TEST(QlTopoBuildIntersectAllCells, TableThresholdsAndCover)
{
    // With a unit of 2 the table changes at small counts. The rows stand on both sides of each
    // threshold: 15 records give 2 x 2 cells, 16 give 4 x 4.
    IntersectAllCellSeam seam(2);
    const struct {
        int count, side;
    } rows[] = {{1, 1},   {2, 2},   {15, 2},  {16, 4},  {39, 4},  {40, 5},  {79, 5},  {80, 6},
                {119, 6}, {120, 7}, {159, 7}, {160, 8}, {239, 8}, {240, 12}, {399, 12}, {400, 16}};
    // These sides do not divide evenly into the cell counts, so edges computed separately for
    // neighbouring cells could differ by rounding.
    const QlRect2D extent(-1.25, 7.5, 3.1, -0.7);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        QlArray<QlRect2D> cells;
        IntersectAllBuild::IntersectAllCells(extent, row.count, cells);
        const int k = row.side;
        ASSERT_EQ(cells.GetSize(), k * k);
        for (int r = 0; r < k; ++r)
            for (int c = 0; c < k; ++c) {
                // Cells are stored row by row from the top, left to right within a row. In a 4 x 4
                // table the cell at row 1, column 2 is number 6.
                const QlRect2D& cell = cells[r * k + c];
                // The comparison is exact on purpose: neighbours must share the very same edge
                // value, since even a tiny gap could let a line slip between two query cells.
                EXPECT_EQ(cell.left, c == 0 ? extent.left : cells[r * k + c - 1].right);
                EXPECT_EQ(cell.top, r == 0 ? extent.top : cells[(r - 1) * k + c].bottom);
                // The last column and the last row end exactly on the extent and not on a multiple
                // of the cell size, which might fall just short of it.
                if (c == k - 1) {
                    EXPECT_EQ(cell.right, extent.right);
                }
                if (r == k - 1) {
                    EXPECT_EQ(cell.bottom, extent.bottom);
                }
                EXPECT_LT(cell.left, cell.right);
                EXPECT_GT(cell.top, cell.bottom);
            }
    }
}

// Record counts on the thresholds (unit 2): the same pieces as one cell,
// also where a line of parts is split in one cell and its new lines are met
// again in others.
TEST(QlTopoBuildIntersectAllCells, CellsGiveTheOneCellPieces)
{
    OnEachProvider([](Store& store) {
        std::vector<IntersectAllPts> all;
        // Seven horizontal and seven vertical lines, 14 in all, form a grid whose crossings lie on
        // whole numbers. Many lines thus reach across several query cells.
        for (int i = 0; i <= 6; ++i) {
            all.push_back({{0, double(i)}, {6, double(i)}});
            all.push_back({{double(i), 0}, {double(i), 6}});
        }
        all.push_back({{0, 0}, {6, 6}, {6, 0}, {0, 6}});
        all.push_back({{0.5, 0.5}, {5.5, 3}, {0.5, 5.5}});
        for (int count : {1, 15}) {  // with the line of parts 2 and 16 records
            SCOPED_TRACE(count);
            // Takes the last count lines. A count of 1 leaves just the bent line, and 15 leaves
            // out only the horizontal line at y = 0.
            std::vector<IntersectAllPts> lines(all.end() - count, all.end());
            // A shape has a single owner, so each dataset gets its own set built from the same
            // points.
            Shapes oneShapes = IntersectAllShapes(lines), manyShapes = IntersectAllShapes(lines);
            for (Shapes* shapes : {&oneShapes, &manyShapes})
                shapes->push_back(IntersectAllParts({{0.2, 0.1}, {5.9, 5.7}, {0.1, 5.2}, {5.8, 0.3}}, {2, 2}));
            QlDatasetVector* one = IntersectAllDataset(store, "AllOne" + std::to_string(count), oneShapes);
            QlDatasetVector* many = IntersectAllDataset(store, "AllCells" + std::to_string(count), manyShapes);
            ASSERT_TRUE(one && many);
            QlTopoBuild build;
            ASSERT_TRUE(build.TopoEditIntersectAllLine(one, false, 0));
            {
                // The lowered unit applies to the second dataset alone. The first has already been
                // cut with the usual unit and serves as the reference.
                IntersectAllCellSeam seam(2);
                ASSERT_TRUE(build.TopoEditIntersectAllLine(many, false, 0));
            }
            const std::multiset<std::string> a = IntersectAllPieces(*one), b = IntersectAllPieces(*many);
            // More pieces than lines proves that something was cut. Two results that are equal
            // because neither run did anything would otherwise pass.
            EXPECT_GT(a.size(), lines.size());
            EXPECT_EQ(a, b);
        }
    });
}

// Stored bounds that miss some lines: the query cells still cover them.
TEST(QlTopoBuildIntersectAllCells, StoredBoundsMissingLines)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* dataset = IntersectAllDataset(
            store, "AllMissed",
            IntersectAllShapes({{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, {{100, 100}, {110, 110}}, {{100, 110}, {110, 100}}}));
        ASSERT_NE(dataset, nullptr);
        // The stored bounds now cover only the first crossing pair and leave out the pair between
        // 100 and 110. Query cells laid over these bounds alone would never meet the far lines.
        dataset->SetBounds(QlRect2D(0, 10, 10, 0));
        IntersectAllCellSeam seam(1);  // 2 x 2 cells from 1 record
        QlTopoBuild build;
        ASSERT_TRUE(build.TopoEditIntersectAllLine(dataset, false, 0));
        const std::multiset<std::string> pieces = IntersectAllPieces(*dataset);
        // Each of the four lines is cut once, giving eight pieces. The next two checks name pieces
        // of the far pair, the ones that would stay whole if the cells followed the stored bounds.
        EXPECT_EQ(pieces.size(), 8u);
        EXPECT_EQ(pieces.count("102|100,100 105,105"), 1u);
        EXPECT_EQ(pieces.count("103|105,105 110,100"), 1u);
    });
}
