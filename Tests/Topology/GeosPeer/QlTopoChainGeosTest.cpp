// Pseudo-node merging beside GEOS: a lattice cut into two-point lines, with
// a pseudo node in the middle of every cell edge, merges into the lines
// GEOSLineMerge gives, on both providers; smoothing those lines keeps every
// line's end points.
#include <geos_c.h>

#include "TopoTestKit.h"
#include "Topology/QlTopoBuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

void ChainGeosQuiet(const char*, ...) {}

using ChainGeosLine = std::vector<std::pair<double, double>>;

// The line in the one of its two directions that sorts first.
ChainGeosLine ChainGeosCanonical(ChainGeosLine line)
{
    ChainGeosLine reversed(line.rbegin(), line.rend());
    return std::min(line, reversed);
}

// Every cell edge of a cols x rows lattice of unit cells as two two-point lines.
Shapes ChainGeosCutLattice(int cols, int rows)
{
    Shapes shapes;
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c < cols; ++c) {
            shapes.push_back(Line({{double(c), double(r)}, {c + 0.5, double(r)}}));
            shapes.push_back(Line({{c + 0.5, double(r)}, {c + 1.0, double(r)}}));
        }
    for (int c = 0; c <= cols; ++c)
        for (int r = 0; r < rows; ++r) {
            shapes.push_back(Line({{double(c), double(r)}, {double(c), r + 0.5}}));
            shapes.push_back(Line({{double(c), r + 0.5}, {double(c), r + 1.0}}));
        }
    return shapes;
}

// Rows of a cells x cells lattice cut at every unit, columns at every second
// unit (the odd points of the rows are pseudo nodes), and at every second
// crossing a stub of two pieces in turn directions ending free, at
// coordinates that are no binary fractions.
Shapes ChainGeosStubLattice(int cells)
{
    Shapes shapes;
    for (int r = 0; r <= cells; ++r)
        for (int c = 0; c < cells; ++c)
            shapes.push_back(Line({{double(c), double(r)}, {c + 1.0, double(r)}}));
    for (int c = 0; c <= cells; c += 2)
        for (int r = 0; r < cells; ++r)
            shapes.push_back(Line({{double(c), double(r)}, {double(c), r + 1.0}}));
    for (int c = 0; c <= cells; c += 2)
        for (int r = 0; r <= cells; ++r)
            if ((c / 2 + r) % 2 == 0) {
                const double x = c, y = r, turn = (c / 2) % 2 ? 1 : -1;
                shapes.push_back(r % 2 ? Line({{x + 0.3, y + 0.1}, {x, y}}) : Line({{x, y}, {x + 0.3, y + 0.1}}));
                shapes.push_back(Line({{x + 0.3, y + 0.1}, {x + 0.7, y + 0.1 + turn * 0.3}}));
            }
    return shapes;
}

std::vector<ChainGeosLine> ChainGeosLineMerge(const Shapes& shapes)
{
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSContext_setNoticeHandler_r(h, ChainGeosQuiet);
    GEOSContext_setErrorHandler_r(h, ChainGeosQuiet);
    std::vector<GEOSGeometry*> lines;
    for (const auto& shape : shapes) {
        const auto* line = static_cast<const QlGeoLine*>(shape.get());
        const int m = line->GetPointCount();
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(m), 2);
        for (int i = 0; i < m; ++i)
            GEOSCoordSeq_setXY_r(h, seq, unsigned(i), line->GetPoints(0)[i].x, line->GetPoints(0)[i].y);
        lines.push_back(GEOSGeom_createLineString_r(h, seq));
    }
    GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, lines.data(), unsigned(lines.size()));
    GEOSGeometry* merged = GEOSLineMerge_r(h, all);
    std::vector<ChainGeosLine> result;
    for (int i = 0; merged && i < GEOSGetNumGeometries_r(h, merged); ++i) {
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, GEOSGetGeometryN_r(h, merged, i));
        unsigned size = 0;
        GEOSCoordSeq_getSize_r(h, seq, &size);
        ChainGeosLine line;
        for (unsigned k = 0; k < size; ++k) {
            double x, y;
            GEOSCoordSeq_getXY_r(h, seq, k, &x, &y);
            line.emplace_back(x, y);
        }
        result.push_back(ChainGeosCanonical(line));
    }
    if (merged)
        GEOSGeom_destroy_r(h, merged);
    GEOSGeom_destroy_r(h, all);
    GEOS_finish_r(h);
    std::sort(result.begin(), result.end());
    return result;
}

Shapes ChainGeosShapes(const std::vector<ChainGeosLine>& lines)
{
    Shapes shapes;
    for (const ChainGeosLine& l : lines) {
        std::vector<QlPoint2D> points;
        for (const auto& p : l)
            points.emplace_back(p.first, p.second);
        shapes.push_back(Line(points));
    }
    return shapes;
}

std::vector<ChainGeosLine> ChainGeosRead(QlDatasetVector& dataset)
{
    std::vector<ChainGeosLine> result;
    dataset.Open();
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return result;
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        ChainGeosLine line;
        if (rs->GetGeometry(geometry) && geometry)
            if (auto* l = dynamic_cast<QlGeoLine*>(geometry))
                for (int k = 0; k < l->GetPointCount(); ++k)
                    line.emplace_back(l->GetPoints(0)[k].x, l->GetPoints(0)[k].y);
        result.push_back(ChainGeosCanonical(line));
    }
    delete geometry;
    dataset.ReleaseRecordset(rs);
    std::sort(result.begin(), result.end());
    return result;
}

// The end points of each line, as a sorted pair, sorted.
std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>> ChainGeosEnds(
    const std::vector<ChainGeosLine>& lines)
{
    std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>> ends;
    for (const ChainGeosLine& l : lines)
        if (!l.empty())
            ends.emplace_back(std::min(l.front(), l.back()), std::max(l.front(), l.back()));
    std::sort(ends.begin(), ends.end());
    return ends;
}

TEST(QlTopoChainGeos, CutLatticeMergesAsLineMerge)
{
    const Shapes shapes = ChainGeosCutLattice(60, 60);
    const std::vector<ChainGeosLine> expected = ChainGeosLineMerge(shapes);
    ASSERT_FALSE(expected.empty());
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Lines", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        ASSERT_TRUE(dataset->CreateField("Tag", QlFieldInfo::Int32, 4, 0));
        Write(*dataset, shapes);
        QlTopoBuild builder;
        ASSERT_TRUE(builder.TopoEditMergePseudoNode(dataset));
        const std::vector<ChainGeosLine> merged = ChainGeosRead(*dataset);
        EXPECT_EQ(merged.size(), expected.size());
        EXPECT_TRUE(merged == expected) << "the merged lines differ from GEOSLineMerge's";

        QlString field("Tag");
        ASSERT_TRUE(builder.TopoSmoothAfterMerge(dataset, field, 3));
        EXPECT_EQ(ChainGeosEnds(ChainGeosRead(*dataset)), ChainGeosEnds(merged));
    });
}

// The stubs give chains from free ends: the merge is GEOSLineMerge's, and
// smoothing replaces exactly the merged lines with a free end by lines
// through the same end points, keeping the others and GEOSLineMerge's count.
TEST(QlTopoChainGeos, StubLatticeMergesAndSmoothsTheFreeChains)
{
    const Shapes shapes = ChainGeosStubLattice(12);
    const std::vector<ChainGeosLine> expected = ChainGeosLineMerge(shapes);
    ASSERT_FALSE(expected.empty());
    // The merged lines with an end that no other merged line has.
    std::map<std::pair<double, double>, int> ends;
    for (const ChainGeosLine& l : expected) {
        ++ends[l.front()];
        ++ends[l.back()];
    }
    std::vector<ChainGeosLine> free, inner;
    for (const ChainGeosLine& l : expected)
        (ends[l.front()] == 1 || ends[l.back()] == 1 ? free : inner).push_back(l);
    ASSERT_EQ(free.size(), 46u) << "one chain a stub (at 46 of the 7 x 13 crossings)";
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Lines", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        ASSERT_TRUE(dataset->CreateField("Tag", QlFieldInfo::Int32, 4, 0));
        Write(*dataset, shapes);
        QlTopoBuild builder;
        ASSERT_TRUE(builder.TopoEditMergePseudoNode(dataset));
        const std::vector<ChainGeosLine> merged = ChainGeosRead(*dataset);
        EXPECT_TRUE(merged == expected) << "the merged lines differ from GEOSLineMerge's";

        QlString field("Tag");
        ASSERT_TRUE(builder.TopoSmoothAfterMerge(dataset, field, 3));
        const std::vector<ChainGeosLine> smoothed = ChainGeosRead(*dataset);
        EXPECT_EQ(smoothed.size(), ChainGeosLineMerge(ChainGeosShapes(smoothed)).size());
        EXPECT_EQ(ChainGeosEnds(smoothed), ChainGeosEnds(expected)) << "every end point kept exactly";
        std::vector<ChainGeosLine> kept, changed;
        for (const ChainGeosLine& l : smoothed)
            (std::binary_search(inner.begin(), inner.end(), l) ? kept : changed).push_back(l);
        EXPECT_EQ(kept, inner) << "lines between nodes of three or more ends stay";
        EXPECT_EQ(ChainGeosEnds(changed), ChainGeosEnds(free));
        for (const ChainGeosLine& l : changed)
            EXPECT_GT(l.size(), 3u) << "a chain from a free end is smoothed";
    });
}

}  // namespace
