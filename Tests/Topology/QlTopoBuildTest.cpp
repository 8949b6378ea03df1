// The builder object: construction and its tolerance rule, copying, the
// interval, the node filter, the small searches, the fixed answers and the
// write rule.
#include "Topology/QlTopoBuild.h"
#include "Topology/QlTopoLineTable.h"

#include "TopoTestKit.h"

#include <cmath>
#include <limits>
#include <vector>

namespace Qel {

// Reaches the builder's protected and private members.
class QlTopoBuildTestAccess {
public:
    static double Dangle(const QlTopoBuild& b) { return b.dangleTolerance; }
    static double Vertex(const QlTopoBuild& b) { return b.vertexTolerance; }
    static double Merge(const QlTopoBuild& b) { return b.mergeTolerance; }
    static double NodeSnap(const QlTopoBuild& b) { return b.nodeSnapTolerance; }
    // Returns a reference, as the next two do, so a test can put the filter into any state
    // directly instead of going through SetFilterElement, which refuses the filter test's call.
    static double& FilterRadius(QlTopoBuild& b) { return b.filterRadius; }
    static unsigned char& FilterOn(QlTopoBuild& b) { return b.nodeFilterOn; }
    static QlArray<QlPoint2D>& FilterPoints(QlTopoBuild& b) { return b.filterPoints; }
    static bool IsFilterNode(QlTopoBuild& b, const QlPoint2D& p) { return b.IsFilterNode(p); }
    static int FindInsetPos(QlTopoBuild& b, int value, int* array, int count)
    {
        return b.FindInsetPos(value, array, count);
    }
    static int GetArcIDIndex(QlTopoBuild& b, int id, QlArray<int>& ids) { return b.GetArcIDIndex(id, ids); }
    // True when each call answers no and region is still without parts at the end. The chain stops
    // at the first yes, so a false result does not tell which call gave it.
    static bool FixedAnswersAreFalse(QlTopoBuild& b)
    {
        QlGeoLine* line = nullptr;
        QlGeoRegion region;
        QlPoint2D point(1, 2);
        b.TopoPreprocess(nullptr);
        // A bare nullptr would fit both overloads of TopoBuildHatchPolygon, so the casts pick the
        // recordset form first and the dataset form second.
        return !b.TopoEditLongDangleLineExtend(nullptr) && !b.TopoSeparateComplex(nullptr) &&
               !b.TopoBuildHatchPolygon(static_cast<QlRecordset*>(nullptr), point, region) &&
               !b.TopoBuildHatchPolygon(static_cast<QlDatasetVector*>(nullptr), point, region) &&
               !b.IsTopoLineValid(line) && !b.GetNodeXYFromDT() && region.GetSubCount() == 0;
    }
    static bool Written(int result) { return QlTopoBuild::Written(result); }
    // The count is a static member shared by all builders. A test that changes it through this
    // reference has to put the old value back.
    static int& WindowLineCount() { return QlTopoBuild::s_windowLineCount; }
    // Cutting, repeated-line removal and polygon building on the lines,
    // each step on its own or in a row through a line table (given: the
    // table starts with the dataset's lines, as their writer keeps them);
    // whether the row's table was valid after the cut, and the faces'
    // inner points the row hands out.
    static bool BuildFaces(QlDatasetVector* lines, int groupCount, bool inRow, QlArray<QlGeoRegion*>& faces,
                           bool* tableValid = nullptr, bool given = false,
                           std::vector<QlPoint2D>* innerPoints = nullptr)
    {
        lines->ComputeBounds();
        // Has to come before the builder is made: the constructor copies the dataset's tolerances
        // into the builder, so a later change to the dataset would not reach it.
        lines->SetToleranceToDefault();
        QlTopoBuild build(lines);
        build.SetInterval(lines->GetToleranceNodeSnap());
        // Each step here gets only the dataset, so what one step hands to the next goes through
        // the stored lines. A step that fails ends the chain, and faces is then not filled by the
        // polygon step.
        if (!inRow)
            return build.LineDTIntersect(lines, groupCount) && build.LineDTClearRepeateLine(lines, groupCount) &&
                   build.TopoBuildPolygon(lines, faces);
        QlTopoLineTable table;
        if (given) {
            // Marked valid before the first Add, because the loop below runs only while the table
            // is valid.
            table.valid = true;
            lines->Open();
            QlRecordset* rs = lines->Query(QlQueryDef());
            QlGeometry* geometry = nullptr;
            for (rs->MoveFirst(); table.valid && !rs->IsEOF(); rs->MoveNext()) {
                // The same geometry object is passed to GetGeometry for each record and deleted
                // once after the loop, so line must not be used beyond its own turn. A failed read
                // or another geometry type gives null and takes the Clear branch.
                const QlGeoLine* line = rs->GetGeometry(geometry) ? dynamic_cast<QlGeoLine*>(geometry) : nullptr;
                // A table entry holds one run of points under one ID, so a line of several parts
                // cannot be entered and the table is given up as a whole.
                if (line && line->GetSubCount() == 1)
                    table.Add(rs->GetID(), line->GetPoints(0), line->GetPointCount());
                else
                    table.Clear();
            }
            delete geometry;
            lines->ReleaseRecordset(rs);
        }
        // The result is kept in a variable so that the table's state can be read right after the
        // cut, before the two later steps receive the same table, and also when the cut failed.
        const bool cut = build.LineDTIntersectTable(lines, groupCount, &table);
        if (tableValid)
            *tableValid = table.valid;
        return cut && build.LineDTClearRepeateLineTable(lines, &table) &&
               build.TopoBuildPolygonTable(lines, faces, &table, innerPoints);
    }
};

}  // namespace Qel

namespace {

using namespace Qel;
using namespace TopoTestKit;
using BuildTestAccess = QlTopoBuildTestAccess;

}  // namespace

TEST(QlTopoBuildCore, DefaultConstructionGivesDefinedValues)
{
    QlTopoBuild build;
    EXPECT_EQ(BuildTestAccess::Dangle(build), 0);
    EXPECT_EQ(BuildTestAccess::Vertex(build), 0);
    EXPECT_EQ(BuildTestAccess::Merge(build), 0);
    EXPECT_EQ(BuildTestAccess::NodeSnap(build), 0);
    EXPECT_EQ(BuildTestAccess::FilterRadius(build), 0);
    EXPECT_EQ(BuildTestAccess::FilterOn(build), 0);
    EXPECT_EQ(BuildTestAccess::FilterPoints(build).GetSize(), 0);
    EXPECT_EQ(build.GetInterval(), 1e-10);
    // A null dataset is allowed and leaves the tolerances at zero, as the default constructor
    // does.
    QlTopoBuild fromNull(nullptr);
    EXPECT_EQ(BuildTestAccess::NodeSnap(fromNull), 0);
}

TEST(QlTopoBuildCore, ConstructionTakesOrResetsTheDatasetsTolerances)
{
    // The rows spell out the rule: a tolerance closer to zero than 1e-10 counts as unset, and one
    // unset value is enough to reset both. So 5e-11 and -5e-11 are reset, while -1 and exactly
    // 1e-10 or -1e-10 stand, negative or not.
    struct Case {
        double nodeSnap, dangle;
        bool reset;
    } cases[] = {
        {0, 5, true}, {-1, 5, false}, {5e-11, 5, true}, {-5e-11, 5, true}, {3, 0, true},
        {1e-10, -1e-10, false}, {2, 7, false},
    };
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("tolerances", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        Shapes shapes;
        shapes.push_back(Line({{0, 0}, {100, 50}}));
        Write(*dataset, shapes);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.nodeSnap << " " << c.dangle);
            dataset->SetToleranceNodeSnap(c.nodeSnap);
            dataset->SetToleranceDangle(c.dangle);
            QlTopoBuild build(dataset);
            if (c.reset) {
                // Holds for the row {3, 0} too: the node snap of 3 was usable, but the missing
                // dangle tolerance makes the constructor replace it as well.
                EXPECT_NE(dataset->GetToleranceNodeSnap(), c.nodeSnap);
                EXPECT_GT(dataset->GetToleranceDangle(), 0);
            } else {
                EXPECT_EQ(dataset->GetToleranceNodeSnap(), c.nodeSnap);
                EXPECT_EQ(dataset->GetToleranceDangle(), c.dangle);
            }
            // Checked after both outcomes: the builder holds what the dataset holds once
            // construction is over, so a reset is written to the dataset and not just to the
            // builder. Vertex and merge tolerance have no source of their own here and follow the
            // node snap.
            EXPECT_EQ(BuildTestAccess::NodeSnap(build), dataset->GetToleranceNodeSnap());
            EXPECT_EQ(BuildTestAccess::Dangle(build), dataset->GetToleranceDangle());
            EXPECT_EQ(BuildTestAccess::Vertex(build), BuildTestAccess::NodeSnap(build));
            EXPECT_EQ(BuildTestAccess::Merge(build), BuildTestAccess::NodeSnap(build));
            EXPECT_EQ(BuildTestAccess::FilterOn(build), 0);

            // Copies carry every field.
            QlTopoBuild copy(build);
            QlTopoBuild assigned;
            // Gives the target an interval of its own first; an assignment that skipped the field
            // would leave the 3 behind and be noticed.
            assigned.SetInterval(3);
            assigned = build;
            for (const QlTopoBuild* b : {&copy, &assigned}) {
                EXPECT_EQ(BuildTestAccess::NodeSnap(*b), BuildTestAccess::NodeSnap(build));
                EXPECT_EQ(BuildTestAccess::Dangle(*b), BuildTestAccess::Dangle(build));
                EXPECT_EQ(b->GetInterval(), build.GetInterval());
            }
        }
    });
}

TEST(QlTopoBuildCore, SetInterval)
{
    QlTopoBuild build;
    build.SetInterval(0.5);
    // The rows run in order on one builder, and a refused value leaves the interval of the row
    // before. That is why 0 expects 2, and why the first three rows expect the 0.5 set above. NaN
    // needs its own row because a plain "less than 1e-10" test is false for it and would let it
    // in.
    struct Case {
        double value, interval;
    } cases[] = {{5e-11, 0.5},
                 {std::numeric_limits<double>::quiet_NaN(), 0.5},
                 {-1, 0.5},
                 {1e-10, 1e-10},
                 {2, 2},
                 {0, 2}};
    for (const Case& c : cases) {
        build.SetInterval(c.value);
        EXPECT_EQ(build.GetInterval(), c.interval) << c.value;
    }
}

TEST(QlTopoBuildCore, FindInsetPosAndGetArcIDIndex)
{
    QlTopoBuild build;
    int four[] = {1, 3, 7, 9};
    int two[] = {1, 3};
    // The position is where value has to go to keep the array ascending, or -1 when it is already
    // there. In {1, 3, 7, 9} the value 8 goes to 3, before the 9; in {1, 3} the value 10 goes to
    // 2, which is the count, so behind the last element. A null array with count 0 gives 0.
    struct Case {
        int value;
        int* array;
        int count;
        int position;
    } cases[] = {{7, four, 4, -1}, {8, four, 4, 3}, {0, two, 2, 0}, {10, two, 2, 2},
                 {5, nullptr, 0, 0}, {1, four, 4, -1}, {2, four, 4, 1}, {9, four, 4, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(BuildTestAccess::FindInsetPos(build, c.value, c.array, c.count), c.position) << c.value;

    QlArray<int> ids;
    for (int id : {1, 3, 5})
        ids.Add(id);
    // Unlike FindInsetPos, this search returns the position of an ID that is present and -1 for
    // one that is not, so the two uses of -1 are opposite.
    EXPECT_EQ(BuildTestAccess::GetArcIDIndex(build, 0, ids), -1);
    EXPECT_EQ(BuildTestAccess::GetArcIDIndex(build, 5, ids), 2);
    EXPECT_EQ(BuildTestAccess::GetArcIDIndex(build, 4, ids), -1);
    QlArray<int> none;
    EXPECT_EQ(BuildTestAccess::GetArcIDIndex(build, 1, none), -1);
}

TEST(QlTopoBuildCore, NodeFilter)
{
    QlTopoBuild build;
    BuildTestAccess::FilterPoints(build).Add(QlPoint2D(0, 0));
    const QlPoint2D atRadius(3, 4);
    // A radius of zero or less matches nothing, not even a point that coincides with a filter
    // point.
    for (double radius : {0.0, -5.0}) {
        BuildTestAccess::FilterRadius(build) = radius;
        EXPECT_FALSE(BuildTestAccess::IsFilterNode(build, QlPoint2D(0, 0))) << radius;
    }
    BuildTestAccess::FilterRadius(build) = 5;
    // The distance from (0, 0) to (3, 4) is exactly 5, so the radius itself still counts as
    // inside; (3, 4.001) is about 5.0008 away and falls out. The on flag is still 0 here, so
    // IsFilterNode goes by points and radius alone.
    EXPECT_TRUE(BuildTestAccess::IsFilterNode(build, atRadius));
    EXPECT_FALSE(BuildTestAccess::IsFilterNode(build, QlPoint2D(3, 4.001)));

    // SetFilterElement refuses; the filter stays as it was.
    const double radius = 1;
    EXPECT_FALSE(build.SetFilterElement(nullptr, "name", radius));
    EXPECT_EQ(BuildTestAccess::FilterRadius(build), 5);
    EXPECT_TRUE(BuildTestAccess::IsFilterNode(build, atRadius));
    // Set by hand, since the flag has been 0 up to here and CancelNodeFilter would otherwise have
    // nothing to clear.
    BuildTestAccess::FilterOn(build) = 1;
    build.CancelNodeFilter();
    EXPECT_EQ(BuildTestAccess::FilterOn(build), 0);
}

TEST(QlTopoBuildCore, FixedAnswersAndTheWriteRule)
{
    QlTopoBuild build;
    EXPECT_TRUE(BuildTestAccess::FixedAnswersAreFalse(build));
    struct Case {
        int result;
        bool written;
    } cases[] = {{1, true}, {42, true}, {0, false}, {-1, false}};
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so the check passes only if the call
        // inside Logged really ran and assigned it.
        bool written = !c.written;
        const auto logged = Logged([&] { written = BuildTestAccess::Written(c.result); });
        EXPECT_EQ(written, c.written) << c.result;
        // A positive result is silent; zero and negative ones leave exactly one error record. The
        // size is asserted because logged[0] is read next.
        ASSERT_EQ(logged.size(), c.written ? 0u : 1u) << c.result;
        if (!c.written) {
            EXPECT_EQ(logged[0].m_nResID, 11030);
            EXPECT_EQ(logged[0].m_level, QlLogFile::LogError);
        }
    }
}

// The region checks and region overlay run the cut, the repeated-line
// removal and polygon building in a row, the lines handed on in a table
// instead of written back and read again: the faces are those of the steps
// run one by one, point for point, over the whole extent and in windows,
// with and without groups, with repeated lines; the row leaves its dataset
// as it was, unless a line of several parts makes the cut write as on its
// own. The same when the row starts from the lines as their writer kept
// them (the dataset not read); the inner points the row hands out are the
// faces' own where they have no hole.
TEST(QlTopoBuildCore, StepsInARowGiveTheFacesOfTheStepsOneByOne)
{
    // A groupCount of -1 means no groups. The windowLines value of 60 is far below the number of
    // lines written and brings in the windows, while 20000 is far above it and keeps the whole
    // extent in one go.
    struct Case {
        const char* name;
        int groupCount;
        int windowLines;
        bool multiPart;
        bool given;
    };
    const Case cases[] = {{"whole", -1, 20000, false, false},
                          {"groups", 150, 20000, false, false},
                          {"windows", -1, 60, false, false},
                          {"groups in windows", 150, 60, false, false},
                          {"a line of two parts", -1, 20000, true, false},
                          {"given lines", -1, 20000, false, true},
                          {"given lines in groups and windows", 150, 60, false, true},
                          {"given lines, one of two parts", -1, 20000, true, true}};
    int& windowLines = BuildTestAccess::WindowLineCount();
    const int savedWindowLines = windowLines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windowLines = c.windowLines;
        Shapes shapes = Soup(300, 30, 7);
        // Repeated two-point lines, one of them reversed.
        shapes.push_back(Line({{3, 3}, {21, 9}}));
        shapes.push_back(Line({{21, 9}, {3, 3}}));
        shapes.push_back(Line({{3, 3}, {21, 9}}));
        if (c.multiPart) {
            auto line = std::make_unique<QlGeoLine>();
            // Four points split by the counts {2, 2} into a horizontal and a vertical part that
            // cross at (15, 15).
            const QlPoint2D points[] = {{0, 15}, {30, 15}, {15, 0}, {15, 30}};
            const int counts[] = {2, 2};
            line->Make(points, counts, 2);
            shapes.push_back(std::move(line));
        }
        Store store(Provider::Workspace);
        ASSERT_NE(store.Get(), nullptr);
        // Two datasets with the same content are needed because the steps run one by one write
        // their results back into the lines they work on.
        QlDatasetVector* single = store.NewDataset("Single", QlDataset::Line);
        QlDatasetVector* row = store.NewDataset("Row", QlDataset::Line);
        ASSERT_TRUE(single && row);
        Write(*single, shapes);
        Write(*row, shapes);
        const std::vector<int> before = ReadIDs(*row);

        QlArray<QlGeoRegion*> one, inRow;
        bool valid = false;
        std::vector<QlPoint2D> inner;
        ASSERT_TRUE(BuildTestAccess::BuildFaces(single, c.groupCount, false, one));
        ASSERT_TRUE(BuildTestAccess::BuildFaces(row, c.groupCount, true, inRow, &valid, c.given, &inner));
        // The two-part line costs the table its validity in both ways of starting: when the table
        // is filled from the dataset beforehand and when the cut is left to fill it.
        EXPECT_EQ(valid, !c.multiPart);
        row->Open();
        // Compares two truths: the IDs must be unchanged for single-part lines and must have
        // changed when the cut had to write.
        EXPECT_EQ(ReadIDs(*row) == before, !c.multiPart);

        // Keeps the comparison below from passing on empty or nearly empty results.
        ASSERT_GT(one.GetSize(), 10);
        ASSERT_EQ(one.GetSize(), inRow.GetSize());
        for (int i = 0; i < one.GetSize(); ++i) {
            // A face list may hold null entries; they must then stand at the same positions in
            // both lists.
            ASSERT_EQ(one[i] == nullptr, inRow[i] == nullptr) << i;
            if (!one[i])
                continue;
            ASSERT_EQ(one[i]->GetSubCount(), inRow[i]->GetSubCount()) << i;
            ASSERT_EQ(one[i]->GetPointCount(), inRow[i]->GetPointCount()) << i;
            // The index runs over the points of all rings from the first ring's pointer, which
            // relies on the rings lying one after another in memory.
            for (int k = 0; k < one[i]->GetPointCount(); ++k)
                ASSERT_TRUE(one[i]->GetPoints(0)[k] == inRow[i]->GetPoints(0)[k]) << i << " " << k;
        }
        ASSERT_EQ(int(inner.size()), inRow.GetSize());
        for (int i = 0; i < inRow.GetSize(); ++i) {
            // The inner points run parallel to the faces. For a null face or one with holes no
            // point is handed out, and the entry says so with an x that is not finite.
            if (!inRow[i] || inRow[i]->GetSubCount() > 1) {
                EXPECT_FALSE(std::isfinite(inner[size_t(i)].x)) << i;
                continue;
            }
            const QlPoint2D own = inRow[i]->GetInnerPoint();
            EXPECT_TRUE(inner[size_t(i)].x == own.x && inner[size_t(i)].y == own.y) << i;
        }
        // The faces belong to the caller. One index serves both lists because their sizes were
        // asserted equal, and deleting a null entry does nothing.
        for (int i = 0; i < one.GetSize(); ++i) {
            delete one[i];
            delete inRow[i];
        }
    }
    windowLines = savedWindowLines;
}
