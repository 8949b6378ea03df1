// The rule checker's crossing preprocessing beside GEOSNode on random soups
// of integer lines of two to four vertices without collinear overlaps
// (GEOSNode nodes overlaps, the step does not), on both providers: the
// vertices the step adds are GEOSNode's new nodes (within 1e-9), no line
// repeats a vertex, and a second run changes nothing.
#include <geos_c.h>

#include "TopoTestKit.h"
#include "Topology/QlTopoRulesCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

using IniGeosLine = std::vector<QlPoint2D>;

// Has the variadic signature GEOS wants for its notice and error handlers and drops the message,
// so a failed noding shows only as a null result.
void IniGeosQuiet(const char*, ...) {}

// Whether segments a-b and c-d lie on one line and share more than a point.
bool IniGeosOverlap(const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D& c, const QlPoint2D& d)
{
    // Twice the signed area of the triangle o, p, q, zero when q is on the line through o and p.
    // The soup's coordinates are small integers, so the products are exact and the comparison with
    // 0 needs no tolerance.
    auto cross = [](const QlPoint2D& o, const QlPoint2D& p, const QlPoint2D& q) {
        return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
    };
    if (cross(a, b, c) != 0 || cross(a, b, d) != 0)
        return false;
    // Project on the longer axis.
    const bool byX = std::fabs(b.x - a.x) >= std::fabs(b.y - a.y);
    // On the shorter axis a vertical segment such as (0,0)-(0,5) would shrink to the range 0..0
    // and hide an overlap; on y it keeps its length 0..5.
    double a0 = byX ? a.x : a.y, a1 = byX ? b.x : b.y, c0 = byX ? c.x : c.y, c1 = byX ? d.x : d.y;
    if (a0 > a1)
        std::swap(a0, a1);
    if (c0 > c1)
        std::swap(c0, c1);
    // Strictly greater, so collinear segments that only meet end to end pass: 0..2 and 2..5 give
    // min(2,5) - max(0,2) = 0, no overlap.
    return std::min(a1, c1) - std::max(a0, c0) > 0;
}

// count lines of 2 to 4 integer vertices in 0..extent, no zero-length
// segment and no two segments (of any lines) overlapping along a stretch.
std::vector<IniGeosLine> IniGeosSoup(int count, int extent, unsigned seed)
{
    // The soup depends on the seed alone, so a seed named in a failure trace can be run again with
    // the same standard library.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> coordinate(0, extent), vertices(2, 4);
    std::vector<IniGeosLine> lines;
    std::vector<std::pair<QlPoint2D, QlPoint2D>> segments;
    // A line that breaks a rule is thrown away whole and drawn anew. There is no limit on the
    // tries, so extent must leave room for count lines.
    while (int(lines.size()) < count) {
        IniGeosLine line;
        for (int n = vertices(random), i = 0; i < n; ++i)
            line.emplace_back(coordinate(random), coordinate(random));
        bool ok = true;
        // Kept apart from segments until the line is accepted, so a rejected line leaves nothing
        // behind. It is searched as well, which rejects a line folding back on itself: (0,0),
        // (4,0), (2,0) overlaps over 2..4.
        std::vector<std::pair<QlPoint2D, QlPoint2D>> own;
        for (size_t i = 1; i < line.size() && ok; ++i) {
            if (line[i] == line[i - 1])
                ok = false;
            for (const auto& s : segments)
                ok = ok && !IniGeosOverlap(line[i - 1], line[i], s.first, s.second);
            for (const auto& s : own)
                ok = ok && !IniGeosOverlap(line[i - 1], line[i], s.first, s.second);
            own.emplace_back(line[i - 1], line[i]);
        }
        if (!ok)
            continue;
        segments.insert(segments.end(), own.begin(), own.end());
        lines.push_back(line);
    }
    return lines;
}

// GEOSNode of the lines as one multi-line: the end points of its edges.
std::vector<QlPoint2D> IniGeosNodes(const std::vector<IniGeosLine>& lines)
{
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSContext_setNoticeHandler_r(h, IniGeosQuiet);
    GEOSContext_setErrorHandler_r(h, IniGeosQuiet);
    std::vector<GEOSGeometry*> parts;
    for (const auto& line : lines) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(line.size()), 2);
        for (unsigned i = 0; i < line.size(); ++i)
            GEOSCoordSeq_setXY_r(h, seq, i, line[i].x, line[i].y);
        // The line string takes over the coordinate sequence, so seq is not destroyed here.
        parts.push_back(GEOSGeom_createLineString_r(h, seq));
    }
    // The collection takes over the line strings; destroying it later frees them too, and parts
    // must not be freed one by one.
    GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, parts.data(), unsigned(parts.size()));
    GEOSGeometry* noded = GEOSNode_r(h, all);
    std::vector<QlPoint2D> nodes;
    for (int g = 0; noded && g < GEOSGetNumGeometries_r(h, noded); ++g) {
        // The sequence belongs to the noded geometry, so its coordinates are copied out before
        // that geometry is destroyed.
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, GEOSGetGeometryN_r(h, noded, g));
        unsigned n = 0;
        GEOSCoordSeq_getSize_r(h, seq, &n);
        for (unsigned i = 0; i < n; ++i) {
            QlPoint2D p;
            GEOSCoordSeq_getXY_r(h, seq, i, &p.x, &p.y);
            // Input vertices and repeated edge ends come along here; IniGeosNew removes both.
            nodes.push_back(p);
        }
    }
    if (noded)
        GEOSGeom_destroy_r(h, noded);
    GEOSGeom_destroy_r(h, all);
    GEOS_finish_r(h);
    return nodes;
}

// The points of points that lie within 1e-9 of none of known, each once,
// sorted.
std::vector<QlPoint2D> IniGeosNew(std::vector<QlPoint2D> points, const std::vector<QlPoint2D>& known)
{
    auto near = [](const QlPoint2D& p, const QlPoint2D& q) {
        return std::fabs(p.x - q.x) <= 1e-9 && std::fabs(p.y - q.y) <= 1e-9;
    };
    std::vector<QlPoint2D> out;
    // A crossing turns up once for every edge that ends there, so a point is compared with those
    // already kept as well as with the known ones.
    for (const auto& p : points) {
        bool old = false;
        for (const auto& k : known)
            old = old || near(p, k);
        for (const auto& o : out)
            old = old || near(p, o);
        if (!old)
            out.push_back(p);
    }
    // An x within 1e-9 counts as equal and y then decides. Without this, rounding could order two
    // points with the same x differently in the two lists, which the test compares index by index.
    std::sort(out.begin(), out.end(), [](const QlPoint2D& a, const QlPoint2D& b) {
        return a.x < b.x - 1e-9 || (std::fabs(a.x - b.x) <= 1e-9 && a.y < b.y);
    });
    return out;
}

// Reads the lines keyed by record id, so that two reads compare equal whatever order the records
// come in. One geometry pointer serves all rows and is deleted once after the loop.
std::map<int, IniGeosLine> IniGeosRead(QlDatasetVector& dataset)
{
    std::map<int, IniGeosLine> lines;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(geometry))
            if (auto* line = dynamic_cast<QlGeoLine*>(geometry))
                lines[rs->GetID()].assign(line->GetPoints(0), line->GetPoints(0) + line->GetPointCount());
    delete geometry;
    dataset.ReleaseRecordset(rs);
    return lines;
}

// Writes a soup to a dataset, runs the step on it in place and compares the points it gained with
// those GEOSNode finds in the same soup held in memory.
TEST(TopoIniIntersectGeos, RandomSoupsAddGeosNodes)
{
    OnEachProvider([](Store& store) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(seed);
            // Odd seeds spread the lines over 0..40, even seeds crowd them into 0..12, where
            // crossings and shared vertices are more frequent. The workspace provider gets 80
            // lines, the other 30.
            const std::vector<IniGeosLine> soup = IniGeosSoup(store.GetProvider() == Provider::Workspace ? 80 : 30,
                                                              seed % 2 ? 40 : 12, seed);
            const std::string name = "Soup" + std::to_string(seed);
            QlDatasetVector* dataset = store.NewDataset(name.c_str(), QlDataset::Line);
            ASSERT_NE(dataset, nullptr);
            Shapes shapes;
            std::vector<QlPoint2D> input;
            for (const auto& line : soup) {
                shapes.push_back(Line(line));
                input.insert(input.end(), line.begin(), line.end());
            }
            Write(*dataset, shapes);
            dataset->ComputeBounds();
            QlArray<QlDatasetVector*> datasets;
            datasets.Add(dataset);
            QlTopoRulesCheck check;
            ASSERT_TRUE(check.TopoIniIntersectPnt(datasets));
            const auto once = IniGeosRead(*dataset);
            std::vector<QlPoint2D> ours;
            for (const auto& [id, line] : once) {
                for (size_t i = 1; i < line.size(); ++i)
                    EXPECT_FALSE(line[i] == line[i - 1]) << "record " << id << " repeats vertex " << i;
                ours.insert(ours.end(), line.begin(), line.end());
            }
            const std::vector<QlPoint2D> added = IniGeosNew(ours, input);
            // Both sides are filtered against the same input vertices, so a crossing that falls on
            // an existing vertex counts on neither side.
            const std::vector<QlPoint2D> geos = IniGeosNew(IniGeosNodes(soup), input);
            // Must stop the test on a mismatch, since the loop below indexes both lists with one
            // counter.
            ASSERT_EQ(added.size(), geos.size());
            for (size_t i = 0; i < added.size(); ++i) {
                EXPECT_NEAR(added[i].x, geos[i].x, 1e-9) << i;
                EXPECT_NEAR(added[i].y, geos[i].y, 1e-9) << i;
            }
            ASSERT_TRUE(check.TopoIniIntersectPnt(datasets));
            // An exact comparison of ids and coordinates without tolerance: the second run may not
            // move a vertex even by rounding.
            EXPECT_EQ(IniGeosRead(*dataset), once);
        }
    });
}

}  // namespace
