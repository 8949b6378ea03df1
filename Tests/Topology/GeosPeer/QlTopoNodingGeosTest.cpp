// Line-dataset intersection and repeated-line removal beside GEOSNode, on
// lines that do not cross themselves (GEOSNode also cuts self-crossings,
// which the builder keeps): soups of two-point segments with integer ends,
// lattices, and the soups scaled by 1e-5 (data in degrees), on both
// providers. After the cut the pieces have GEOSNode's node set; after the
// removal of repeats they meet only at their ends and are GEOSNode's edges
// taken once (GEOSNode keeps some copies of an edge and edges of rounding
// length, more so on small coordinates): their count and total length.
#include <geos_c.h>

#include "TopoTestKit.h"
#include "Topology/QlTopoBuild.h"
#include "Topology/QlTopoGlobalFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

using NodingGeosLines = std::vector<std::vector<QlPoint2D>>;

// The builder's segment test, whose bounds follow the segment lengths.
class NodingGeosBuild : public QlTopoBuild {
public:
    using QlTopoBuild::IntersectLineSect;
};

void NodingGeosQuiet(const char*, ...) {}

struct NodingGeos {
    GEOSContextHandle_t h = GEOS_init_r();
    NodingGeos()
    {
        GEOSContext_setNoticeHandler_r(h, NodingGeosQuiet);
        GEOSContext_setErrorHandler_r(h, NodingGeosQuiet);
    }
    ~NodingGeos() { GEOS_finish_r(h); }

    // GEOSNode of the lines: its edges as point lists.
    NodingGeosLines Node(const NodingGeosLines& lines) const
    {
        std::vector<GEOSGeometry*> parts;
        for (const auto& line : lines) {
            GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(line.size()), 2);
            for (unsigned i = 0; i < line.size(); ++i)
                GEOSCoordSeq_setXY_r(h, seq, i, line[i].x, line[i].y);
            parts.push_back(GEOSGeom_createLineString_r(h, seq));
        }
        GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, parts.data(), unsigned(parts.size()));
        GEOSGeometry* noded = GEOSNode_r(h, all);
        NodingGeosLines out;
        for (int g = 0; noded && g < GEOSGetNumGeometries_r(h, noded); ++g) {
            const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, GEOSGetGeometryN_r(h, noded, g));
            unsigned n = 0;
            GEOSCoordSeq_getSize_r(h, seq, &n);
            std::vector<QlPoint2D> points(n);
            for (unsigned i = 0; i < n; ++i)
                GEOSCoordSeq_getXY_r(h, seq, i, &points[i].x, &points[i].y);
            out.push_back(points);
        }
        if (noded)
            GEOSGeom_destroy_r(h, noded);
        GEOSGeom_destroy_r(h, all);
        return out;
    }
};

// The end points of the lines, those within tolerance of an earlier one
// dropped, sorted by x.
std::vector<QlPoint2D> NodingGeosNodes(const NodingGeosLines& lines, double tolerance)
{
    std::vector<QlPoint2D> ends;
    for (const auto& line : lines)
        if (!line.empty()) {
            ends.push_back(line.front());
            ends.push_back(line.back());
        }
    std::sort(ends.begin(), ends.end(), [](const QlPoint2D& a, const QlPoint2D& b) { return a.x < b.x; });
    std::vector<QlPoint2D> out;
    for (const QlPoint2D& p : ends) {
        bool seen = false;
        for (size_t k = out.size(); k-- > 0 && out[k].x >= p.x - tolerance;)
            if (std::fabs(out[k].y - p.y) <= tolerance) {
                seen = true;
                break;
            }
        if (!seen)
            out.push_back(p);
    }
    std::sort(out.begin(), out.end(), [](const QlPoint2D& a, const QlPoint2D& b) { return a.x < b.x; });
    return out;
}

// The nodes of a missing from b (within tolerance), as text.
std::string NodingGeosMissing(const std::vector<QlPoint2D>& a, const std::vector<QlPoint2D>& b, double tolerance)
{
    std::string out;
    int shown = 0;
    for (const QlPoint2D& p : a) {
        auto it = std::lower_bound(b.begin(), b.end(), p.x - tolerance,
                                   [](const QlPoint2D& q, double x) { return q.x < x; });
        bool found = false;
        for (; it != b.end() && it->x <= p.x + tolerance; ++it)
            if (std::fabs(it->y - p.y) <= tolerance) {
                found = true;
                break;
            }
        if (!found && shown++ < 5)
            out += " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    }
    return out;
}

// The two-point edges, each once (ends within tolerance in either order),
// those of rounding length left out.
NodingGeosLines NodingGeosOnce(const NodingGeosLines& edges, double tolerance)
{
    auto same = [&](const QlPoint2D& p, const QlPoint2D& q) {
        return std::fabs(p.x - q.x) <= tolerance && std::fabs(p.y - q.y) <= tolerance;
    };
    NodingGeosLines out;
    for (const auto& e : edges) {
        if (same(e.front(), e.back()))
            continue;
        bool seen = false;
        for (const auto& o : out)
            if ((same(o.front(), e.front()) && same(o.back(), e.back())) ||
                (same(o.front(), e.back()) && same(o.back(), e.front()))) {
                seen = true;
                break;
            }
        if (!seen)
            out.push_back(e);
    }
    return out;
}

NodingGeosLines NodingGeosRead(QlDatasetVector& dataset)
{
    NodingGeosLines out;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return out;
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(geometry) && geometry && geometry->GetType() == QlGeometry::GeoLine) {
            const QlGeoLine* line = static_cast<const QlGeoLine*>(geometry);
            out.emplace_back(line->GetPoints(0), line->GetPoints(0) + line->GetPointCount());
        }
    delete geometry;
    dataset.ReleaseRecordset(rs);
    return out;
}

double NodingGeosLength(const NodingGeosLines& lines)
{
    double total = 0;
    for (const auto& line : lines)
        for (size_t i = 1; i < line.size(); ++i)
            total += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
    return total;
}

NodingGeosLines NodingGeosScaled(NodingGeosLines lines, double scale)
{
    for (auto& line : lines)
        for (QlPoint2D& p : line)
            p = QlPoint2D(p.x * scale, p.y * scale);
    return lines;
}

NodingGeosLines NodingGeosSoup(int count, int extent, unsigned seed, double scale)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> coordinate(0, extent);
    NodingGeosLines out;
    while (int(out.size()) < count) {
        const int x0 = coordinate(random), y0 = coordinate(random), x1 = coordinate(random), y1 = coordinate(random);
        if (x0 == x1 && y0 == y1)
            continue;
        out.push_back({QlPoint2D(x0 * scale, y0 * scale), QlPoint2D(x1 * scale, y1 * scale)});
    }
    return out;
}

NodingGeosLines NodingGeosLattice(int n, double scale)
{
    NodingGeosLines out;
    for (int i = 0; i <= n; ++i) {
        out.push_back({QlPoint2D(0, i * scale), QlPoint2D(n * scale, i * scale)});
        out.push_back({QlPoint2D(i * scale, 0), QlPoint2D(i * scale, n * scale)});
    }
    // Two diagonals through lattice points.
    out.push_back({QlPoint2D(0, 0), QlPoint2D(n * scale, n * scale)});
    out.push_back({QlPoint2D(0, n * scale), QlPoint2D(n * scale, 0)});
    return out;
}

}  // namespace

TEST(QlTopoNodingGeos, NodeSetLengthAndEndsAgree)
{
    // GEOS nodes the integer lines; the scaled lines are set beside its
    // result scaled (in binary, scaled collinear segments are no longer
    // exactly collinear for GEOS's exact predicates, while the builder
    // works within its interval).
    struct Case {
        const char* name;
        NodingGeosLines lines;
        double extent;
        double scale;
    } cases[] = {
        {"soup", NodingGeosSoup(120, 12, 3, 1), 12, 1},
        {"dense soup", NodingGeosSoup(80, 5, 8, 1), 5, 1},
        {"lattice", NodingGeosLattice(6, 1), 6, 1},
        {"scaled soup", NodingGeosSoup(120, 12, 3, 1), 12, 1e-5},
        {"scaled dense soup", NodingGeosSoup(80, 5, 8, 1), 5, 1e-5},
        {"scaled lattice", NodingGeosLattice(6, 1), 6, 1e-5},
    };
    NodingGeos geos;
    OnEachProvider([&](Store& store) {
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const double tolerance = 1e-9 * c.extent * c.scale;
            const NodingGeosLines lines = NodingGeosScaled(c.lines, c.scale);
            const NodingGeosLines expected = NodingGeosScaled(geos.Node(c.lines), c.scale);
            ASSERT_FALSE(expected.empty());
            const std::vector<QlPoint2D> expectedNodes = NodingGeosNodes(expected, tolerance);

            const std::string name = "NodingGeos" + std::to_string(n++);
            QlDatasetVector* dataset = store.NewDataset(name.c_str(), QlDataset::Line);
            ASSERT_NE(dataset, nullptr);
            Shapes shapes;
            for (const auto& line : lines)
                shapes.push_back(Line(line));
            ASSERT_EQ(Write(*dataset, shapes).size(), shapes.size());

            QlTopoBuild build;
            ASSERT_TRUE(build.LineDTIntersect(dataset, -1));
            const std::vector<QlPoint2D> nodes = NodingGeosNodes(NodingGeosRead(*dataset), tolerance);
            EXPECT_EQ(nodes.size(), expectedNodes.size());
            EXPECT_EQ(NodingGeosMissing(expectedNodes, nodes, tolerance), "") << "GEOS nodes that the pieces lack";
            EXPECT_EQ(NodingGeosMissing(nodes, expectedNodes, tolerance), "") << "piece ends GEOS lacks";

            ASSERT_TRUE(build.LineDTClearRepeateLine(dataset, -1));
            const NodingGeosLines pieces = NodingGeosRead(*dataset);
            // GEOSNode keeps some copies of an edge and edges of rounding
            // length (more so on small coordinates): its edges taken once.
            const NodingGeosLines once = NodingGeosOnce(expected, tolerance);
            EXPECT_NEAR(NodingGeosLength(pieces), NodingGeosLength(once), 1e-9 * NodingGeosLength(once));
            EXPECT_EQ(pieces.size(), once.size());
            // Meeting only at their ends: no crossing, touching or overlap
            // away from the ends of both pieces.
            double t = tolerance;
            NodingGeosBuild segments;
            int bad = 0;
            for (size_t i = 0; i < pieces.size(); ++i)
                for (size_t j = i + 1; j < pieces.size(); ++j) {
                    QlPoint2D a0 = pieces[i].front(), a1 = pieces[i].back(), b0 = pieces[j].front(),
                              b1 = pieces[j].back(), o1, o2;
                    const int code = segments.IntersectLineSect(a0, a1, b0, b1, o1, o2);
                    const bool atEnds = code == 1 &&
                                        (QlTopoGlobalFunctions::EQ(o1, a0, t) || QlTopoGlobalFunctions::EQ(o1, a1, t)) &&
                                        (QlTopoGlobalFunctions::EQ(o1, b0, t) || QlTopoGlobalFunctions::EQ(o1, b1, t));
                    if (code != 0 && !atEnds && bad++ < 3)
                        ADD_FAILURE() << "pieces " << i << " and " << j << " meet with code " << code;
                }
        }
    });
}
