// Intersecting all lines beside GEOSNode, on both providers: soups of
// segments and of short polylines, lattices and self-crossing polylines
// (lines that turn straight back along themselves left out: the builder cuts
// the turn where GEOSNode may not). Afterwards the lines have GEOSNode's
// node set, meet only at their ends (noding them again adds no node), keep
// the input's total length, and every piece lies on the line whose tag it
// carries, the pieces of a line adding up to its length.
#include <geos_c.h>

#include "TopoTestKit.h"
#include "Engine/QlFieldInfo.h"
#include "Topology/QlTopoBuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

using IntersectAllGeosLines = std::vector<std::vector<QlPoint2D>>;

void IntersectAllGeosQuiet(const char*, ...) {}

// GEOSNode of the lines: its edges.
IntersectAllGeosLines IntersectAllGeosNode(const IntersectAllGeosLines& lines)
{
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSContext_setNoticeHandler_r(h, IntersectAllGeosQuiet);
    GEOSContext_setErrorHandler_r(h, IntersectAllGeosQuiet);
    std::vector<GEOSGeometry*> parts;
    for (const auto& line : lines) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(line.size()), 2);
        for (unsigned i = 0; i < line.size(); ++i)
            GEOSCoordSeq_setXY_r(h, seq, i, line[i].x, line[i].y);
        parts.push_back(GEOSGeom_createLineString_r(h, seq));
    }
    GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, parts.data(), unsigned(parts.size()));
    GEOSGeometry* noded = GEOSNode_r(h, all);
    IntersectAllGeosLines out;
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
    GEOS_finish_r(h);
    return out;
}

// The line ends, those within tolerance of an earlier one dropped, by x.
std::vector<QlPoint2D> IntersectAllGeosNodes(const IntersectAllGeosLines& lines, double tolerance)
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

// The nodes of a missing from b (within tolerance): their count and the
// first few as text.
std::string IntersectAllGeosMissing(const std::vector<QlPoint2D>& a, const std::vector<QlPoint2D>& b,
                                    double tolerance)
{
    std::string out;
    int missing = 0;
    for (const QlPoint2D& p : a) {
        auto it = std::lower_bound(b.begin(), b.end(), p.x - tolerance,
                                   [](const QlPoint2D& q, double x) { return q.x < x; });
        bool found = false;
        for (; it != b.end() && it->x <= p.x + tolerance; ++it)
            if (std::fabs(it->y - p.y) <= tolerance) {
                found = true;
                break;
            }
        if (!found && missing++ < 5)
            out += " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    }
    return missing ? std::to_string(missing) + out : std::string();
}

double IntersectAllGeosLength(const std::vector<QlPoint2D>& line)
{
    double total = 0;
    for (size_t i = 1; i < line.size(); ++i)
        total += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
    return total;
}

double IntersectAllGeosDistance(const QlPoint2D& p, const std::vector<QlPoint2D>& line)
{
    double best = HUGE_VAL;
    for (size_t i = 1; i < line.size(); ++i) {
        const QlPoint2D& a = line[i - 1];
        const QlPoint2D& b = line[i];
        const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
        double t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0;
        t = std::max(0.0, std::min(1.0, t));
        best = std::min(best, std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy)));
    }
    return best;
}

// count polylines of vertices points (at least 2) with integer coordinates
// in 0 to extent, none turning straight back or going on straight (no two
// neighbouring segments on one line) and no repeated point.
IntersectAllGeosLines IntersectAllGeosWalks(int count, int vertices, int extent, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> coordinate(0, extent);
    IntersectAllGeosLines out;
    while (int(out.size()) < count) {
        std::vector<QlPoint2D> line;
        line.emplace_back(coordinate(random), coordinate(random));
        while (int(line.size()) < vertices) {
            const QlPoint2D p(coordinate(random), coordinate(random));
            const QlPoint2D& b = line.back();
            if (p.x == b.x && p.y == b.y)
                continue;
            if (line.size() >= 2) {
                const QlPoint2D& a = line[line.size() - 2];
                if ((b.x - a.x) * (p.y - b.y) - (b.y - a.y) * (p.x - b.x) == 0)
                    continue;
            }
            line.push_back(p);
        }
        out.push_back(line);
    }
    return out;
}

// The lines into a dataset with "Tag" 100 + i for line i; null on failure.
QlDatasetVector* IntersectAllGeosDataset(Store& store, const std::string& name, const IntersectAllGeosLines& lines)
{
    QlDatasetVector* dataset = store.NewDataset(name.c_str(), QlDataset::Line);
    if (!dataset || !dataset->CreateField("Tag", QlFieldInfo::Int32, 4, 0))
        return nullptr;
    QlRecordset* rs = dataset->Query(QlQueryDef());
    if (!rs)
        return nullptr;
    bool ok = true;
    QlGeoLine line;
    for (size_t i = 0; ok && i < lines.size(); ++i)
        ok = line.Make(lines[i].data(), int(lines[i].size())) && rs->AddNew(&line, 0) != -1 &&
             rs->SetFieldValue(QlString("Tag"), QlVariant(int(100 + i))) && rs->Update() > 0;
    dataset->ReleaseRecordset(rs);
    return ok ? dataset : nullptr;
}

}  // namespace

TEST(QlTopoIntersectAllGeos, NodesLengthsAndTagsAgree)
{
    struct Input {
        std::string name;
        IntersectAllGeosLines lines;
    };
    std::vector<Input> inputs;
    inputs.push_back({"segments", IntersectAllGeosWalks(100, 2, 40, 3)});
    inputs.push_back({"short polylines", IntersectAllGeosWalks(50, 4, 40, 5)});
    inputs.push_back({"self-crossing polylines", IntersectAllGeosWalks(15, 9, 30, 11)});
    {
        IntersectAllGeosLines lattice;
        for (const auto& shape : LatticeLines(8, 6, 1.5)) {
            const QlGeoLine* line = static_cast<const QlGeoLine*>(shape.get());
            lattice.emplace_back(line->GetPoints(0), line->GetPoints(0) + line->GetPointCount());
        }
        inputs.push_back({"lattice", lattice});
    }
    // Small coordinates (data in degrees), scaled by a power of two so that
    // a vertex on another line stays exactly on it for GEOS too (the
    // builder takes touches within its interval).
    inputs.push_back({"scaled polylines", IntersectAllGeosWalks(30, 5, 30, 13)});
    for (auto& line : inputs.back().lines)
        for (QlPoint2D& p : line)
            p = QlPoint2D(std::ldexp(p.x, -17), std::ldexp(p.y, -17));

    OnEachProvider([&](Store& store) {
        int n = 0;
        for (const Input& input : inputs) {
            SCOPED_TRACE(input.name);
            double extent = 0, length = 0;
            for (const auto& line : input.lines) {
                length += IntersectAllGeosLength(line);
                for (const QlPoint2D& p : line)
                    extent = std::max({extent, std::fabs(p.x), std::fabs(p.y)});
            }
            const double tolerance = 1e-9 * extent;
            QlDatasetVector* dataset = IntersectAllGeosDataset(store, "Geos" + std::to_string(n++), input.lines);
            ASSERT_NE(dataset, nullptr);
            QlTopoBuild build;
            ASSERT_TRUE(build.TopoEditIntersectAllLine(dataset, false, 0));

            // The pieces with their tags.
            IntersectAllGeosLines pieces;
            std::vector<int> tags;
            dataset->Open();
            QlRecordset* rs = dataset->Query(QlQueryDef());
            ASSERT_NE(rs, nullptr);
            QlGeometry* geometry = nullptr;
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
                ASSERT_TRUE(rs->GetGeometry(geometry) && geometry && geometry->GetType() == QlGeometry::GeoLine);
                const QlGeoLine* line = static_cast<const QlGeoLine*>(geometry);
                pieces.emplace_back(line->GetPoints(0), line->GetPoints(0) + line->GetPointCount());
                QlVariant value;
                tags.push_back(rs->GetFieldValue(QlString("Tag"), value) ? value.ToInt() : -1);
            }
            delete geometry;
            dataset->ReleaseRecordset(rs);
            EXPECT_GT(pieces.size(), input.lines.size());

            const std::vector<QlPoint2D> ours = IntersectAllGeosNodes(pieces, tolerance);
            const std::vector<QlPoint2D> geos = IntersectAllGeosNodes(IntersectAllGeosNode(input.lines), tolerance);
            EXPECT_EQ(IntersectAllGeosMissing(ours, geos, tolerance), "") << "nodes GEOSNode lacks";
            EXPECT_EQ(IntersectAllGeosMissing(geos, ours, tolerance), "") << "nodes of GEOSNode missing";
            // Meeting only at their ends: noding the pieces adds no node.
            const std::vector<QlPoint2D> again = IntersectAllGeosNodes(IntersectAllGeosNode(pieces), tolerance);
            EXPECT_EQ(IntersectAllGeosMissing(again, ours, tolerance), "") << "pieces still cross";

            // Lengths, and every piece on the line of its tag.
            std::map<int, double> byTag;
            double total = 0;
            for (size_t i = 0; i < pieces.size(); ++i) {
                const int k = tags[i] - 100;
                ASSERT_TRUE(k >= 0 && k < int(input.lines.size())) << "piece " << i << " tag " << tags[i];
                const double l = IntersectAllGeosLength(pieces[i]);
                byTag[k] += l;
                total += l;
                for (const QlPoint2D& p : pieces[i])
                    ASSERT_LE(IntersectAllGeosDistance(p, input.lines[size_t(k)]), tolerance)
                        << "piece " << i << " off line " << k;
            }
            EXPECT_NEAR(total, length, 1e-9 * length);
            for (const auto& [k, l] : byTag)
                EXPECT_NEAR(l, IntersectAllGeosLength(input.lines[size_t(k)]), 1e-9 * l) << "line " << k;
        }
    });
}
