// The spatial query's dispatch tables: for each predicate and the kinds of
// its inputs, the topology predicate it calls (search object first), its
// refusals and what it answers. The expected tables are written out below
// cell by cell; each cell is also run over layers of every kind in the
// temporary workspace and its outcome compared with a direct call of the
// topology predicate named.
#include "SpatialQueryTestAccess.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Geometry/QlGeoText.h"

using namespace SpatialQueryKit;

namespace {

using Cell = QlSpatialQueryCell;
using Q = QlTopoSpatialQuery;

// Turns a cell's text into the member pointer it stands for, so the tables below can stay plain
// strings. CommonSegment appears in this map and in the next; the value type of each map selects
// the overload whose address is taken.
const std::map<std::string, Cell::GeometryCall>& GeometryCalls()
{
    static const std::map<std::string, Cell::GeometryCall> calls = {
        {"LineIntersectPoints", &Q::LineIntersectPoints},     {"LineIntersectLines", &Q::LineIntersectLines},
        {"LineIntersectRegions", &Q::LineIntersectRegions},   {"RegionIntersectPoints", &Q::RegionIntersectPoints},
        {"RegionIntersectLines", &Q::RegionIntersectLines},   {"RegionIntersectRegions", &Q::RegionIntersectRegions},
        {"LineTouchPoints", &Q::LineTouchPoints},             {"LineTouchLines", &Q::LineTouchLines},
        {"LineTouchRegions", &Q::LineTouchRegions},           {"RegionTouchPoints", &Q::RegionTouchPoints},
        {"RegionTouchLines", &Q::RegionTouchLines},           {"RegionTouchRegions", &Q::RegionTouchRegions},
        {"LineOverlapLines", &Q::LineOverlapLines},           {"RegionOverlapRegions", &Q::RegionOverlapRegions},
        {"LineCrossLines", &Q::LineCrossLines},               {"LineCrossRegions", &Q::LineCrossRegions},
        {"LineWithinLines", &Q::LineWithinLines},             {"LineWithinRegions", &Q::LineWithinRegions},
        {"RegionWithinRegions", &Q::RegionWithinRegions},     {"LineContainPoints", &Q::LineContainPoints},
        {"LineContainLines", &Q::LineContainLines},           {"RegionContainPoints", &Q::RegionContainPoints},
        {"RegionContainLines", &Q::RegionContainLines},       {"RegionContainRegions", &Q::RegionContainRegions},
        {"RegionContainCentroid", &Q::RegionContainCentroid}, {"RegionIdenticalRegions", &Q::RegionIdenticalRegions},
        {"CommonSegment", &Q::CommonSegment},
    };
    return calls;
}

// The same for the calls that take two recordsets. In these names the kind of the search recordset
// comes first and the searched kind second, matching the argument order (by, searched, ids).
const std::map<std::string, Cell::RecordsetCall>& RecordsetCalls()
{
    static const std::map<std::string, Cell::RecordsetCall> calls = {
        {"PointsIntersectPoints", &Q::PointsIntersectPoints},
        {"LinesIntersectPoints", &Q::LinesIntersectPoints},
        {"RegionsIntersectPoints", &Q::RegionsIntersectPoints},
        {"PointsIntersectLines", &Q::PointsIntersectLines},
        {"LinesIntersectLines", &Q::LinesIntersectLines},
        {"RegionsIntersectLines", &Q::RegionsIntersectLines},
        {"PointsIntersectRegions", &Q::PointsIntersectRegions},
        {"LinesIntersectRegions", &Q::LinesIntersectRegions},
        {"RegionsIntersectRegions", &Q::RegionsIntersectRegions},
        {"LinesTouchPoints", &Q::LinesTouchPoints},
        {"RegionsTouchPoints", &Q::RegionsTouchPoints},
        {"PointsTouchLines", &Q::PointsTouchLines},
        {"LinesTouchLines", &Q::LinesTouchLines},
        {"RegionsTouchLines", &Q::RegionsTouchLines},
        {"PointsTouchRegions", &Q::PointsTouchRegions},
        {"LinesTouchRegions", &Q::LinesTouchRegions},
        {"RegionsTouchRegions", &Q::RegionsTouchRegions},
        {"LinesOverlapLines", &Q::LinesOverlapLines},
        {"RegionsOverlapRegions", &Q::RegionsOverlapRegions},
        {"LinesCrossLines", &Q::LinesCrossLines},
        {"LinesCrossRegions", &Q::LinesCrossRegions},
        {"LinesWithinLines", &Q::LinesWithinLines},
        {"LinesWithinRegions", &Q::LinesWithinRegions},
        {"RegionsWithinRegions", &Q::RegionsWithinRegions},
        {"LinesContainLines", &Q::LinesContainLines},
        {"RegionsContainLines", &Q::RegionsContainLines},
        {"RegionsContainRegions", &Q::RegionsContainRegions},
        {"RegionsContainLinesCentroid", &Q::RegionsContainLinesCentroid},
        {"RegionsContainRegionsCentroid", &Q::RegionsContainRegionsCentroid},
        {"RegionsIdenticalRegions", &Q::RegionsIdenticalRegions},
        {"CommonSegment", &Q::CommonSegment},
    };
    return calls;
}

// Cell texts: "-" nothing, "rNNNNN" a refusal, "=I" the intersects step,
// "IdL" the identical-lines call with kind 1, "P1" ... "T2" a scan, else the
// topology predicate's name; a trailing "!" marks "its result".
struct GeometryRow {
    // Has to equal a name given by Access::Name, since ModeOf looks it up when the tables are run.
    const char* predicate;
    // Dimension of the search geometry; -1 is what a text gives.
    int dimension;
    // Cell c belongs to the searched kind kGeometryKinds[c], so columns and that array must be
    // reordered together.
    const char* cells[6];  // point, line, network, region, texts, other
};

// The row is the search geometry, the column the searched layer. Networks often share the line's
// predicate, as in Touches, but not throughout: for a search line, Crosses calls LineCrossLines on
// lines and refuses networks with 30031. Crosses has no row for -1 here; the dimensions outside 0
// to 2 are checked for it after the loop of GeometryCellsAreTheTable.
const GeometryRow kGeometryRows[] = {
    {"Identical", 0, {"=I!", "-", "-", "-", "-", "-"}},
    {"Identical", 1, {"-", "IdL", "IdL", "-", "-", "-"}},
    {"Identical", 2, {"-", "-", "-", "RegionIdenticalRegions", "-", "-"}},
    {"Identical", -1, {"-", "-", "-", "-", "-", "-"}},
    {"Intersects", 0, {"P1", "P2", "P2", "P3", "P3", "r30031"}},
    {"Intersects", 1, {"LineIntersectPoints", "LineIntersectLines", "LineIntersectLines", "LineIntersectRegions",
                       "LineIntersectRegions", "r30031"}},
    {"Intersects", 2, {"RegionIntersectPoints", "RegionIntersectLines", "RegionIntersectLines",
                       "RegionIntersectRegions", "RegionIntersectRegions", "r30031"}},
    {"Intersects", -1, {"r29640", "r29640", "r29640", "r29640", "r29640", "r29640"}},
    {"Touches", 0, {"r30031", "T1", "T1", "T2", "r30031", "r30031"}},
    {"Touches", 1, {"LineTouchPoints", "LineTouchLines", "LineTouchLines", "LineTouchRegions", "r30031", "r30031"}},
    {"Touches", 2,
     {"RegionTouchPoints", "RegionTouchLines", "RegionTouchLines", "RegionTouchRegions", "r30031", "r30031"}},
    {"Touches", -1, {"r29640", "r29640", "r29640", "r29640", "r29640", "r29640"}},
    {"Overlaps", 0, {"-", "-", "-", "-", "-", "-"}},
    {"Overlaps", 1, {"-", "LineOverlapLines", "LineOverlapLines", "-", "-", "-"}},
    {"Overlaps", 2, {"-", "-", "-", "RegionOverlapRegions", "-", "-"}},
    {"Overlaps", -1, {"-", "-", "-", "-", "-", "-"}},
    {"Crosses", 0, {"r29640", "r29640", "r29640", "r29640", "r29640", "r29640"}},
    {"Crosses", 1, {"r30031", "LineCrossLines", "r30031", "LineCrossRegions", "r30031", "r30031"}},
    {"Crosses", 2, {"r29640", "r29640", "r29640", "r29640", "r29640", "r29640"}},
    {"Within", 0, {"=I!", "=I!", "=I!", "=I!", "=I!", "=I!"}},
    {"Within", 1, {"-", "LineWithinLines!", "-", "LineWithinRegions!", "-", "-"}},
    {"Within", 2, {"r30031", "r30031", "r30031", "RegionWithinRegions!", "r30031", "r30031"}},
    {"Within", -1, {"r29640", "r29640", "r29640", "r29640", "r29640", "r29640"}},
    {"Contains", 0, {"=I!", "r30031", "r30031", "r30031", "r30031", "r30031"}},
    {"Contains", 1, {"LineContainPoints", "LineContainLines", "LineContainLines", "r30031", "r30031", "r30031"}},
    {"Contains", 2, {"RegionContainPoints", "RegionContainLines", "RegionContainLines", "RegionContainRegions",
                     "RegionContainRegions", "r30031"}},
    {"Contains", -1, {"r29640", "r29640", "r29640", "r29640", "r29640", "r29640"}},
    {"CommonSegment", 0, {"r29640", "r29640", "r29640", "r29640", "r29640", "r29640"}},
    {"CommonSegment", 1, {"r30031", "CommonSegment", "r30031", "CommonSegment", "r30031", "r30031"}},
    {"CommonSegment", 2, {"r30031", "CommonSegment", "r30031", "CommonSegment", "r30031", "r30031"}},
    {"CentroidInPolygon", 0, {"r29640", "r29640", "r29640", "r29640", "r29640", "r29640"}},
    {"CentroidInPolygon", 1, {"r29640", "r29640", "r29640", "r29640", "r29640", "r29640"}},
    {"CentroidInPolygon", 2, {"RegionContainPoints!", "RegionContainCentroid!", "r30031", "RegionContainCentroid!",
                              "r30031", "r30031"}},
};

struct RecordsetRow {
    // Looked up by name as in GeometryRow.
    const char* predicate;
    int searchKind;        // 0: a kind the table does not list
    // Cell c belongs to the search kind kRecordsetKinds[c].
    const char* cells[5];  // by point, line, network, region, other
};

// Turned round against the geometry table: the row is now the searched kind and the column the
// search kind. Within, row 5, by line is LinesWithinRegions, the search lines within the searched
// regions. Lines and networks again part in places: Identical on searched networks makes the
// identical-lines call whatever the search kind, on searched lines just for a line layer.
const RecordsetRow kRecordsetRows[] = {
    {"Identical", 1, {"=I!", "-", "-", "-", "-"}},
    {"Identical", 3, {"-", "IdL", "-", "-", "-"}},
    {"Identical", 4, {"IdL", "IdL", "IdL", "IdL", "IdL"}},
    {"Identical", 5, {"-", "-", "-", "RegionsIdenticalRegions", "-"}},
    {"Identical", 0, {"-", "-", "-", "-", "-"}},
    {"Intersects", 1, {"PointsIntersectPoints!", "LinesIntersectPoints!", "LinesIntersectPoints!",
                       "RegionsIntersectPoints!", "r29653"}},
    {"Intersects", 3, {"PointsIntersectLines!", "LinesIntersectLines!", "LinesIntersectLines!",
                       "RegionsIntersectLines!", "r29653"}},
    {"Intersects", 4, {"PointsIntersectLines!", "LinesIntersectLines!", "LinesIntersectLines!",
                       "RegionsIntersectLines!", "r29653"}},
    {"Intersects", 5, {"PointsIntersectRegions!", "LinesIntersectRegions!", "LinesIntersectRegions!",
                       "RegionsIntersectRegions!", "r29653"}},
    {"Intersects", 0, {"r30031", "r30031", "r30031", "r30031", "r30031"}},
    {"Touches", 1, {"r29653", "LinesTouchPoints", "LinesTouchPoints", "RegionsTouchPoints", "r29653"}},
    {"Touches", 3, {"PointsTouchLines", "LinesTouchLines", "LinesTouchLines", "RegionsTouchLines", "r29653"}},
    {"Touches", 4, {"PointsTouchLines", "LinesTouchLines", "LinesTouchLines", "RegionsTouchLines", "r29653"}},
    {"Touches", 5, {"PointsTouchRegions", "LinesTouchRegions", "LinesTouchRegions", "RegionsTouchRegions", "r29653"}},
    {"Touches", 0, {"r30031", "r30031", "r30031", "r30031", "r30031"}},
    {"Overlaps", 1, {"-", "-", "-", "-", "-"}},
    {"Overlaps", 3, {"-", "LinesOverlapLines", "-", "-", "-"}},
    {"Overlaps", 4, {"-", "-", "-", "-", "-"}},
    {"Overlaps", 5, {"-", "-", "-", "RegionsOverlapRegions", "-"}},
    {"Overlaps", 0, {"-", "-", "-", "-", "-"}},
    {"Crosses", 1, {"r29653", "r30031", "r29653", "r29653", "r29653"}},
    {"Crosses", 3, {"r29653", "LinesCrossLines", "r29653", "r29653", "r29653"}},
    {"Crosses", 4, {"r29653", "r30031", "r29653", "r29653", "r29653"}},
    {"Crosses", 5, {"r29653", "LinesCrossRegions", "r29653", "r29653", "r29653"}},
    {"Crosses", 0, {"r29653", "r30031", "r29653", "r29653", "r29653"}},
    {"Within", 1, {"=I!", "-", "r29653", "r30031", "r29653"}},
    {"Within", 3, {"=I!", "LinesWithinLines!", "r29653", "r30031", "r29653"}},
    {"Within", 4, {"=I!", "-", "r29653", "r30031", "r29653"}},
    {"Within", 5, {"=I!", "LinesWithinRegions!", "r29653", "RegionsWithinRegions!", "r29653"}},
    {"Within", 0, {"=I!", "-", "r29653", "r30031", "r29653"}},
    {"Contains", 1, {"=I!", "=I!", "=I!", "=I!", "=I!"}},
    {"Contains", 3, {"r29653", "LinesContainLines", "r29653", "RegionsContainLines", "r29653"}},
    {"Contains", 4, {"r30031", "r30031", "r30031", "r30031", "r30031"}},
    {"Contains", 5, {"r29653", "r29653", "r29653", "RegionsContainRegions", "r29653"}},
    {"Contains", 0, {"r30031", "r30031", "r30031", "r30031", "r30031"}},
    {"CommonSegment", 1, {"r30031", "r30031", "r30031", "r30031", "r30031"}},
    {"CommonSegment", 3, {"r29653", "CommonSegment", "r29653", "CommonSegment", "r29653"}},
    {"CommonSegment", 4, {"r30031", "r30031", "r30031", "r30031", "r30031"}},
    {"CommonSegment", 5, {"r29653", "CommonSegment", "r29653", "CommonSegment", "r29653"}},
    {"CommonSegment", 0, {"r30031", "r30031", "r30031", "r30031", "r30031"}},
    {"CentroidInPolygon", 1, {"r29653", "r29653", "r29653", "=I!", "r29653"}},
    {"CentroidInPolygon", 3, {"r29653", "r29653", "r29653", "RegionsContainLinesCentroid!", "r29653"}},
    {"CentroidInPolygon", 4, {"r29653", "r29653", "r29653", "r30031", "r29653"}},
    {"CentroidInPolygon", 5, {"r29653", "r29653", "r29653", "RegionsContainRegionsCentroid!", "r29653"}},
    {"CentroidInPolygon", 0, {"r29653", "r29653", "r29653", "r30031", "r29653"}},
};

// Column order of kGeometryRows. The numbers are dataset types, with 7 for texts; 0 stands for the
// last column and is run with a recordset that has no dataset.
const int kGeometryKinds[] = {1, 3, 4, 5, 7, 0};
// Column order of kRecordsetRows, which has no column for texts; a text layer falls under the last
// one.
const int kRecordsetKinds[] = {1, 3, 4, 5, 0};

// A table cell in comparable form. The defaults are those of a "-" cell: nothing is called and the
// answer depends on the size of the id list.
struct Expected {
    Cell::Action action = Cell::Nothing;
    // Size answers whether the id list holds anything after the step, earlier entries included;
    // Its passes on the result of the predicate called.
    Cell::Answer answer = Cell::Size;
    // Message id of a refusal; it is compared only when action is Refuse.
    int refusal = 0;
    // Key into GeometryCalls or RecordsetCalls, filled only for Call.
    std::string name;
};

// Takes the text by value because the mark is cut off it. "RegionWithinRegions!" becomes Call with
// that name and Its, "=I!" becomes Intersects with Its, and "r30031" becomes Refuse with 30031 and
// the default Size.
Expected Parse(std::string text)
{
    Expected e;
    // The mark has to go first: neither the action keys below nor the names in the call maps
    // contain it.
    if (!text.empty() && text.back() == '!') {
        e.answer = Cell::Its;
        text.pop_back();
    }
    static const std::map<std::string, Cell::Action> actions = {
        {"-", Cell::Nothing},   {"=I", Cell::Intersects}, {"IdL", Cell::IdenticalLines}, {"P1", Cell::ScanP1},
        {"P2", Cell::ScanP2},   {"P3", Cell::ScanP3},     {"T1", Cell::ScanT1},          {"T2", Cell::ScanT2}};
    // Six characters starting with a small r can only be a refusal, as the predicate names begin
    // with a capital.
    if (text.size() == 6 && text[0] == 'r') {
        e.action = Cell::Refuse;
        e.refusal = std::stoi(text.substr(1));
    } else if (actions.count(text)) {
        e.action = actions.at(text);
    } else {
        // Whatever is not recognised counts as a name, so a misspelt cell gets through here and is
        // caught where the tests look it up in the call maps.
        e.action = Cell::Call;
        e.name = text;
    }
    return e;
}

// Compares the stored cells without running a query, so a failure here points to the table and one
// in the tests over layers to the code acting on it.
TEST(SpatialQueryDispatch, GeometryCellsAreTheTable)
{
    for (const GeometryRow& row : kGeometryRows)
        for (int c = 0; c < 6; ++c) {
            SCOPED_TRACE(std::string(row.predicate) + " dimension " + std::to_string(row.dimension) + " kind " +
                         std::to_string(kGeometryKinds[c]));
            const Expected e = Parse(row.cells[c]);
            const Cell& cell = Access::GeometryCell(row.predicate, row.dimension, kGeometryKinds[c]);
            EXPECT_EQ(cell.action, e.action);
            EXPECT_EQ(cell.answer, e.answer);
            if (e.action == Cell::Refuse) {
                EXPECT_EQ(cell.refusal, e.refusal);
            }
            if (e.action == Cell::Call) {
                // Fatal, because at() on the next line would throw for a name that is not in the
                // map.
                ASSERT_TRUE(GeometryCalls().count(e.name)) << e.name;
                EXPECT_TRUE(cell.geometryCall == GeometryCalls().at(e.name)) << e.name;
            }
        }
    // Dimensions outside 0 to 2 (texts and compounds give -1) are one row.
    for (int dimension : {-1, 3, 7})
        EXPECT_EQ(Access::GeometryCell("Crosses", dimension, 3).refusal, 29640);
}

// The same comparison for the recordset table. Note the argument order of RecordsetCell: searched
// kind first, then search kind, although the predicates themselves take the search recordset
// first.
TEST(SpatialQueryDispatch, RecordsetCellsAreTheTable)
{
    for (const RecordsetRow& row : kRecordsetRows)
        for (int c = 0; c < 5; ++c) {
            SCOPED_TRACE(std::string(row.predicate) + " searched " + std::to_string(row.searchKind) + " by " +
                         std::to_string(kRecordsetKinds[c]));
            const Expected e = Parse(row.cells[c]);
            const Cell& cell = Access::RecordsetCell(row.predicate, row.searchKind, kRecordsetKinds[c]);
            EXPECT_EQ(cell.action, e.action);
            EXPECT_EQ(cell.answer, e.answer);
            if (e.action == Cell::Refuse) {
                EXPECT_EQ(cell.refusal, e.refusal);
            }
            if (e.action == Cell::Call) {
                ASSERT_TRUE(RecordsetCalls().count(e.name)) << e.name;
                EXPECT_TRUE(cell.recordsetCall == RecordsetCalls().at(e.name)) << e.name;
            }
        }
    // Texts are not a kind of the recordset tables.
    EXPECT_EQ(Access::RecordsetCell("Intersects", 7, 5).refusal, 30031);
    // The two sides fall back differently. A searched text layer takes the row of kind 0 and gives
    // 30031; a search text layer takes the last column of the region row and gives 29653.
    EXPECT_EQ(Access::RecordsetCell("Intersects", 5, 7).refusal, 29653);
}

// ---- The tables run over layers ----------------------------------------------------------

int ModeOf(const std::string& predicate)
{
    // Searches the names in mode order, so the tables need no numbers of their own. A name that
    // matches none gives -1.
    for (int m = 0; m < Access::ModeCount; ++m)
        if (predicate == Access::Name(m))
            return m;
    return -1;
}

std::unique_ptr<QlGeometry> Text(double x, double y)
{
    auto text = std::make_unique<QlGeoText>();
    text->Make(QlString("A"), QlPoint2D(x, y), 0);
    return text;
}

// Shapes chosen to stand in different relations to the search objects, so that a wrong predicate
// has a chance to return other ids. A kind not listed gives an empty set.
Shapes SearchedShapes(int kind)
{
    Shapes shapes;
    switch (kind) {
    case 1:
        // The search layer's points (5, 5) and (10, 0) are both among these, and (3, 0) lies on
        // the search line from (0, 0) to (10, 0).
        for (QlPoint2D p : {QlPoint2D(0, 0), QlPoint2D(5, 5), QlPoint2D(10, 0), QlPoint2D(3, 0), QlPoint2D(30, 30)})
            shapes.push_back(Point(p.x, p.y));
        break;
    case 3:
    case 4:
        // Against the search line from (0, 0) to (10, 0) these are, in order: the same line, one
        // crossing it at (5, 0), a parallel two units above, one meeting its end, and one far
        // away. Networks get the same lines, so a difference between the two kinds comes from the
        // dispatch and not from the data.
        shapes.push_back(Line({{0, 0}, {10, 0}}));
        shapes.push_back(Line({{5, -5}, {5, 5}}));
        shapes.push_back(Line({{2, 2}, {8, 2}}));
        shapes.push_back(Line({{10, 0}, {20, 0}}));
        shapes.push_back(Line({{30, 30}, {40, 40}}));
        break;
    case 5:
        shapes.push_back(Square(0, 0, 10));
        shapes.push_back(Square(10, 0, 10));
        shapes.push_back(Square(2, 2, 3));
        shapes.push_back(Square(-5, -5, 30));
        shapes.push_back(Donut(30, 30, 10, 4));
        break;
    case 7: shapes.push_back(Text(5, 5)); break;
    default: break;
    }
    return shapes;
}

QlDataset::DatasetType TypeOf(int kind)
{
    // The kind numbers used in the tables are the values of the enumeration itself, so a cast is
    // enough.
    return QlDataset::DatasetType(kind);
}

// The layers of every kind, searched and search ones apart; kind 0 is a
// recordset without a dataset.
class Layers {
public:
    // Creates two datasets for each kind, S1 and B1, S3 and B3 and so on; the prefixes keep the
    // names apart within the one store.
    explicit Layers(const Store& store)
    {
        for (int kind : {1, 3, 4, 5, 7}) {
            m_searched[kind] = std::make_unique<Layer>(store, ("S" + std::to_string(kind)).c_str(), TypeOf(kind),
                                                       SearchedShapes(kind));
            m_by[kind] =
                std::make_unique<Layer>(store, ("B" + std::to_string(kind)).c_str(), TypeOf(kind), ByShapes(kind));
        }
    }
    // The recordset stays owned by this object. For kind 0 each call builds a new one and destroys
    // the one before, so a pointer from an earlier Searched(0) must not be used after the next.
    QlRecordset* Searched(int kind)
    {
        if (kind == 0)
            return Orphan(m_searchedOrphan);
        return m_searched.at(kind)->Records();
    }
    // Has an orphan of its own, so that both sides can be kind 0 at once without one call
    // destroying the other's recordset.
    QlRecordset* By(int kind)
    {
        if (kind == 0)
            return Orphan(m_byOrphan);
        return m_by.at(kind)->Records();
    }

private:
    static Shapes ByShapes(int kind)
    {
        Shapes shapes;
        if (kind == 1) {
            // Both points also occur in the searched layer; CommonPointArgumentOrder counts on
            // exactly these two being found.
            shapes.push_back(Point(5, 5));
            shapes.push_back(Point(10, 0));
        } else if (kind == 3 || kind == 4) {
            // The first line equals a searched one, which gives the identical and common-segment
            // calls something to find; the second runs diagonally through the searched points (0,
            // 0) and (5, 5).
            shapes.push_back(Line({{0, 0}, {10, 0}}));
            shapes.push_back(Line({{0, 0}, {10, 10}}));
        } else if (kind == 5) {
            shapes.push_back(Square(0, 0, 10));
            shapes.push_back(Square(1, 1, 3));
        } else {
            shapes.push_back(Text(5, 5));
        }
        return shapes;
    }
    static QlRecordset* Orphan(std::unique_ptr<MemoryRecordset>& orphan)
    {
        // Filled with the region shapes, so a refusal for kind 0 is due to the missing dataset and
        // not to an empty recordset. The assignment frees the previous recordset.
        orphan = std::make_unique<MemoryRecordset>(SearchedShapes(5));
        return orphan.get();
    }
    std::map<int, std::unique_ptr<Layer>> m_searched, m_by;
    // Kept as members so that the raw pointers handed out outlive the call.
    std::unique_ptr<MemoryRecordset> m_searchedOrphan, m_byOrphan;
};

// One search object per dimension. The point (5, 0) lies inside the searched line from (0, 0) to
// (10, 0), where another searched line crosses it, and the search line starts out along that same
// line. Any other dimension gives a text, whose dimension must be -1.
std::unique_ptr<QlGeometry> SearchGeometry(int dimension)
{
    if (dimension == 0)
        return Point(5, 0);
    if (dimension == 1)
        return Line({{0, 0}, {10, 0}, {10, 10}});
    if (dimension == 2)
        return Square(0, 0, 10);
    return Text(5, 5);
}

// What a cell does with ids holding a marker: a refusal logs its id and
// answers false, a call answers as the topology predicate it names, the
// others are checked by their own tests.
TEST(SpatialQueryDispatch, GeometryCellsRunOverLayers)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    // Declared after the store and therefore destroyed before it, while the datasets its layers
    // use still exist.
    Layers layers(store);
    for (const GeometryRow& row : kGeometryRows)
        for (int c = 0; c < 6; ++c) {
            const int kind = kGeometryKinds[c];
            SCOPED_TRACE(std::string(row.predicate) + " dimension " + std::to_string(row.dimension) + " kind " +
                         std::to_string(kind));
            const Expected e = Parse(row.cells[c]);
            auto by = SearchGeometry(row.dimension);
            // Ties the table's row to the object really used; a text of another dimension would
            // run the wrong row.
            ASSERT_EQ(by->GetDimension(), row.dimension);
            QlSpatialQuery query;
            QlArray<int> ids;
            // The marker shows what happens to ids already in the list: they have to survive a
            // refusal and a cell that does nothing.
            ids.Add(-7);
            unsigned char result = 0;
            const auto errors = ErrorsOf(
                [&] { result = Access::ByGeometry(query, ModeOf(row.predicate), layers.Searched(kind), by.get(), ids); });
            if (e.action == Cell::Refuse) {
                // Exactly one message, so a refusal reported twice, or followed by one from a
                // deeper step, fails too.
                EXPECT_EQ(errors, std::vector<unsigned>{unsigned(e.refusal)});
                EXPECT_FALSE(result);
                EXPECT_EQ(Sorted(ids), std::vector<int>{-7});
            } else if (e.action == Cell::Nothing) {
                EXPECT_TRUE(errors.empty());
                // The answer is the size of the list, and -7 alone makes that one. With an empty
                // list the same cell would have nothing to answer true for.
                EXPECT_TRUE(result) << "the marker is a size of one";
                EXPECT_EQ(Sorted(ids), std::vector<int>{-7});
            } else if (e.action == Cell::Call) {
                // The expected ids come from calling the named predicate directly on the same
                // layer, with the same marker in its list, and not from numbers written here.
                QlTopoSpatialQuery topo;
                QlArray<int> direct;
                direct.Add(-7);
                const unsigned char its = (topo.*GeometryCalls().at(e.name))(by.get(), layers.Searched(kind), direct);
                // Comparing with a std::string compares the characters; two const char pointers
                // would compare addresses. The position of the marker does not matter, as both
                // lists are sorted before they are compared.
                if (row.predicate == std::string("Identical"))
                    direct.InsertAt(0, -7);  // the identical predicates replace; the query appends
                EXPECT_EQ(Sorted(ids), Sorted(direct));
                // For a Size cell the expected answer is worked out from the query's own list,
                // which the line above has already matched with the direct call.
                EXPECT_EQ(result, e.answer == Cell::Its ? its : static_cast<unsigned char>(ids.GetSize() > 0));
            }
        }
}

// As for geometries, with a layer on both sides. Identical-lines cells are checked here too, while
// cells naming the intersects step are left to CellsOfTheIntersectsStep.
TEST(SpatialQueryDispatch, RecordsetCellsRunOverLayers)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    Layers layers(store);
    for (const RecordsetRow& row : kRecordsetRows)
        for (int c = 0; c < 5; ++c) {
            const int byKind = kRecordsetKinds[c];
            SCOPED_TRACE(std::string(row.predicate) + " searched " + std::to_string(row.searchKind) + " by " +
                         std::to_string(byKind));
            const Expected e = Parse(row.cells[c]);
            QlSpatialQuery query;
            QlArray<int> ids;
            ids.Add(-7);
            unsigned char result = 0;
            // Despite its name, search is the recordset being searched; by holds the search
            // objects.
            QlRecordset* search = layers.Searched(row.searchKind);
            QlRecordset* by = layers.By(byKind);
            const auto errors =
                ErrorsOf([&] { result = Access::ByRecordset(query, ModeOf(row.predicate), search, by, ids); });
            if (e.action == Cell::Refuse) {
                EXPECT_EQ(errors, std::vector<unsigned>{unsigned(e.refusal)});
                EXPECT_FALSE(result);
                EXPECT_EQ(Sorted(ids), std::vector<int>{-7});
            } else if (e.action == Cell::Nothing) {
                EXPECT_TRUE(errors.empty());
                EXPECT_TRUE(result);
                EXPECT_EQ(Sorted(ids), std::vector<int>{-7});
            } else if (e.action == Cell::Call || e.action == Cell::IdenticalLines) {
                QlTopoSpatialQuery topo;
                QlArray<int> direct;
                direct.Add(-7);
                // The predicates take the search recordset first, the reverse of ByRecordset.
                // Swapping the two would still compile, since both have the same type, and would
                // ask the converse question.
                const unsigned char its = e.action == Cell::Call
                                              ? (topo.*RecordsetCalls().at(e.name))(by, search, direct)
                                              : topo.LinesIdenticalLines(by, search, direct, 1);
                // No marker is put back here, unlike in the geometry test: the query's list has to
                // equal the direct call's as it stands.
                EXPECT_EQ(Sorted(ids), Sorted(direct));
                EXPECT_EQ(result, e.answer == Cell::Its ? its : static_cast<unsigned char>(ids.GetSize() > 0));
            }
        }
}

// The cells that name the intersects step answer what it answers, and its
// refusal comes from it.
TEST(SpatialQueryDispatch, CellsOfTheIntersectsStep)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    Layers layers(store);
    auto point = SearchGeometry(0);
    // For a search point on a point layer the tables give "=I!" for all three, so answer and ids
    // must both be those of Intersects.
    for (int mode : {Access::Identical, Access::Within, Access::Contains}) {
        SCOPED_TRACE(Access::Name(mode));
        QlSpatialQuery query;
        QlArray<int> ids, direct;
        EXPECT_EQ(Access::ByGeometry(query, mode, layers.Searched(1), point.get(), ids),
                  Access::ByGeometry(query, Access::Intersects, layers.Searched(1), point.get(), direct));
        EXPECT_EQ(Sorted(ids), Sorted(direct));
    }
    // Within by a point refuses other kinds through the intersects step.
    QlSpatialQuery query;
    QlArray<int> ids;
    // Within has no refusal of its own in this cell. The 30031 is the one Intersects holds for a
    // point against the last column, and it must be logged once, not once per step.
    EXPECT_EQ(ErrorsOf([&] { EXPECT_FALSE(Access::ByGeometry(query, Access::Within, layers.Searched(0), point.get(), ids)); }),
              std::vector<unsigned>{30031});
    // Recordset forms: contains of searched points by a line layer.
    QlArray<int> a, b;
    // The table sends Contains on searched points to the intersects step for every search kind,
    // and that step calls LinesIntersectPoints for a line layer.
    EXPECT_EQ(Access::ByRecordset(query, Access::Contains, layers.Searched(1), layers.By(3), a),
              Access::ByRecordset(query, Access::Intersects, layers.Searched(1), layers.By(3), b));
    EXPECT_EQ(Sorted(a), Sorted(b));
    // Two empty lists would agree as well. Four of the five searched points lie on the two search
    // lines, so there must be ids to compare.
    EXPECT_FALSE(Sorted(a).empty());
}

// Common point calls the topology query's CommonPoint: search object first
// in the geometry form, the searched recordset first in the recordset form.
TEST(SpatialQueryDispatch, CommonPointArgumentOrder)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    Layers layers(store);
    QlSpatialQuery query;
    QlTopoSpatialQuery topo;
    auto line = SearchGeometry(1);
    QlArray<int> ids, direct;
    // Both sides get the line first and the searched points second, in keeping with the other
    // geometry calls.
    EXPECT_EQ(Access::ByGeometry(query, Access::CommonPoint, layers.Searched(1), line.get(), ids),
              topo.CommonPoint(line.get(), layers.Searched(1), direct));
    EXPECT_EQ(Sorted(ids), Sorted(direct));
    QlArray<int> rs, rsDirect;
    // Here the searched recordset goes first, the opposite of the recordset predicates in the
    // tables, which take the search recordset first. Code that treats CommonPoint like those would
    // swap its arguments.
    EXPECT_EQ(Access::ByRecordset(query, Access::CommonPoint, layers.Searched(1), layers.By(1), rs),
              topo.CommonPoint(layers.Searched(1), layers.By(1), rsDirect));
    EXPECT_EQ(Sorted(rs), Sorted(rsDirect));
    // The searched points at (5, 5) and (10, 0) are the by points.
    EXPECT_EQ(Sorted(rs).size(), 2u);
}

}  // namespace
