// Every spatial predicate on two small layers made from the input: points,
// lines, regions, compounds without spatial data and records without a
// geometry, on a small grid of coordinates with NaN and infinities among
// them. Each call answers false, or true with IDs of searched records
// appended once each after the entries the array held; nothing crashes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "../Topology/TopoTestKit.h"
#include "Geometry/QlGeoCompound.h"
#include "Topology/QlTopoSpatialQuery.h"

using namespace Qel;

namespace {

using Geo = unsigned char (QlTopoSpatialQuery::*)(QlGeometry*, QlRecordset*, QlArray<int>&);
using Rec = unsigned char (QlTopoSpatialQuery::*)(QlRecordset*, QlRecordset*, QlArray<int>&);
using Q = QlTopoSpatialQuery;

// CommonPoint and CommonSegment appear in this table and the next; the element type of each array
// picks the overload, so an entry moved to the other table binds to a different function or fails
// to compile.
const Geo kGeometryForms[] = {
    &Q::LineIntersectPoints, &Q::LineContainPoints, &Q::RegionTouchPoints, &Q::LineIIPoints, &Q::LineTouchPoints,
    &Q::CommonPoint, &Q::LineIntersectLines, &Q::LineTouchLines, &Q::LineOverlapLines, &Q::LineCrossLines,
    &Q::LineContainLines, &Q::CommonSegment, &Q::LineIILines, &Q::LineEILines, &Q::LineIntersectRegions,
    &Q::LineTouchRegions, &Q::LineCrossRegions, &Q::LineWithinRegions, &Q::LineIIRegions, &Q::LineIBRegions,
    &Q::LineIERegions, &Q::LineEBRegions, &Q::RegionIntersectLines, &Q::RegionContainLines, &Q::RegionTouchLines,
    &Q::RegionTouchRegions, &Q::RegionIILines, &Q::RegionBILines, &Q::RegionEILines, &Q::RegionIntersectRegions,
    &Q::RegionOverlapRegions, &Q::RegionContainRegions, &Q::RegionWithinRegions, &Q::RegionIIRegions,
    &Q::RegionIBRegions, &Q::RegionBIRegions, &Q::RegionBERegions, &Q::RegionEIRegions, &Q::RegionEBRegions,
    &Q::RegionIntersectPoints, &Q::RegionContainPoints, &Q::RegionContainCentroid, &Q::RegionIdenticalRegions,
    &Q::LineWithinLines, &Q::RegionBELines, &Q::LineIELines, &Q::RegionIBLines, &Q::RegionIERegions,
    &Q::LineBILines, &Q::LineBBLines};

// CommonPoint is the one entry whose arguments run the other way round; the loop that calls this
// table swaps the recordsets for it.
const Rec kRecordsetForms[] = {
    &Q::PointsIntersectPoints, &Q::PointsIntersectLines, &Q::PointsTouchLines, &Q::PointsTouchRegions,
    &Q::PointsIntersectRegions, &Q::LinesIntersectPoints, &Q::RegionsTouchPoints, &Q::LinesTouchPoints,
    &Q::LinesIntersectLines, &Q::LinesTouchLines, &Q::LinesOverlapLines, &Q::LinesCrossLines, &Q::LinesContainLines,
    &Q::CommonSegment, &Q::LinesIntersectRegions, &Q::LinesTouchRegions, &Q::LinesCrossRegions,
    &Q::RegionsIntersectLines, &Q::RegionsTouchLines, &Q::RegionsContainLines, &Q::RegionsTouchRegions,
    &Q::RegionsContainRegions, &Q::RegionsIntersectRegions, &Q::RegionsOverlapRegions, &Q::CommonPoint,
    &Q::RegionsIntersectPoints, &Q::RegionsContainLinesCentroid, &Q::RegionsContainRegionsCentroid,
    &Q::RegionsIdenticalRegions, &Q::LinesWithinRegions, &Q::RegionsWithinRegions, &Q::LinesWithinLines,
    &Q::PointsIIPoints, &Q::PointsIILines, &Q::PointsIIRegions, &Q::LinesIIPoints, &Q::LinesIILines,
    &Q::LinesIIRegions, &Q::RegionsIIPoints, &Q::RegionsIILines, &Q::RegionsIIRegions, &Q::LinesIBLines,
    &Q::LinesIBRegions, &Q::RegionsIBLines, &Q::RegionsIBRegions, &Q::LinesIELines, &Q::LinesIERegions,
    &Q::RegionsIERegions, &Q::LinesBILines, &Q::RegionsBILines, &Q::RegionsBIRegions, &Q::LinesBBLines,
    &Q::LinesBBRegions, &Q::RegionsBBLines, &Q::LinesBELines, &Q::LinesBERegions, &Q::RegionsBELines,
    &Q::RegionsBERegions, &Q::LinesEILines, &Q::RegionsEILines, &Q::RegionsEIRegions, &Q::LinesEBLines,
    &Q::LinesEBRegions, &Q::RegionsEBLines, &Q::RegionsEBRegions};

// A cursor over the fuzzer's bytes. Past the end Next gives 0 without advancing, so a short input
// still decodes to something definite: zero counts, kind 0 and coordinates of 0.
struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    int Next() { return at < size ? data[at++] : 0; }
    bool Done() const { return at >= size; }
    // The few grid values make shared vertices, overlapping segments and repeated points common.
    // Byte 37 gives 37 % 16 = 5, hence 2.5; finite results run from 0 to 7.5 in steps of 0.5.
    double Coordinate()
    {
        const int b = Next();
        if (b == 255)
            return std::numeric_limits<double>::quiet_NaN();
        // The sign comes from the position after the read: a 254 at index 4 leaves at = 5, odd,
        // and gives plus infinity.
        if (b == 254)
            return at % 2 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        return (b % 16) * 0.5;
    }
};

// Decodes up to five records, fewer when the bytes run out. A record's index in the result is what
// Check later recovers from its ID, so null and compound records keep their places.
TopoTestKit::Shapes Layer(Bytes& in)
{
    TopoTestKit::Shapes shapes;
    const int count = in.Next() % 6;
    for (int i = 0; i < count && !in.Done(); ++i) {
        const int kind = in.Next() % 5;
        if (kind == 0) {
            // x is read in its own statement because the order in which arguments are evaluated is
            // unspecified; two reads in one call could swap x and y between compilers.
            const double x = in.Coordinate();
            shapes.push_back(TopoTestKit::Point(x, in.Coordinate()));
            continue;
        }
        if (kind == 3) {
            shapes.push_back(std::make_unique<QlGeoCompound>());
            continue;
        }
        if (kind == 4) {
            shapes.push_back(nullptr);
            continue;
        }
        std::vector<QlPoint2D> points;
        std::vector<int> counts;
        // Only regions get a second part; a line is made from one run of points.
        const int parts = kind == 2 ? 1 + in.Next() % 2 : 1;
        for (int p = 0; p < parts; ++p) {
            // From 0 to 6 points, so empty, single-point and unclosed parts all reach Make, whose
            // result is not consulted before the shape is added.
            const int n = in.Next() % 7;
            for (int k = 0; k < n; ++k) {
                const double x = in.Coordinate();
                points.emplace_back(x, in.Coordinate());
            }
            counts.push_back(n);
        }
        if (kind == 1) {
            auto line = std::make_unique<QlGeoLine>();
            line->Make(points.data(), int(points.size()));
            shapes.push_back(std::move(line));
        } else {
            auto region = std::make_unique<QlGeoRegion>();
            region->Make(points.data(), counts.data(), int(counts.size()));
            shapes.push_back(std::move(region));
        }
    }
    return shapes;
}

// Expects the -7 put in before the call to be still in front, and every later entry to be 100 plus
// the index of a searched record, none twice. With walked = 3, the entries 100 to 102 pass once
// each, while 103 or a second 101 aborts.
void Check(bool answer, const QlArray<int>& ids, int walked)
{
    if (ids.GetSize() < 1 || ids[0] != -7)
        std::abort();
    std::vector<bool> seen(size_t(walked), false);
    for (int i = 1; i < ids.GetSize(); ++i) {
        const int k = ids[i] - 100;
        if (k < 0 || k >= walked || seen[size_t(k)])
            std::abort();
        seen[size_t(k)] = true;
    }
    (void)answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Bytes in{data, size};
    // Gives 0, 0.25, 0.5 or 0.75, so the interval falls below, on or above the grid spacing of
    // 0.5.
    const double interval = (in.Next() % 4) * 0.25;
    TopoTestKit::Shapes query = Layer(in);
    TopoTestKit::Shapes searched = Layer(in);
    QlTopoSpatialQuery spatial;
    spatial.SetInterval(interval);
    // Every call gets recordsets built from fresh clones, so nothing a predicate does to its
    // records carries over to the next one. Null records stay null.
    const auto copies = [](const TopoTestKit::Shapes& shapes) {
        TopoTestKit::Shapes out;
        for (const auto& s : shapes)
            out.emplace_back(s ? QlGeoFactory::CloneGeometry(s.get()) : nullptr);
        return out;
    };
    QlGeoCompound none;
    // Stands in an empty compound when the query layer is empty or starts with a null record, so
    // the geometry passed is never null. It is shared by all calls of the first loop, not cloned.
    QlGeometry* first = query.empty() || !query.front() ? &none : query.front().get();
    for (Geo name : kGeometryForms) {
        TopoTestKit::MemoryRecordset rs(copies(searched));
        QlArray<int> ids;
        ids.Add(-7);
        // Check takes ids by reference, so it sees the array as the predicate left it.
        Check((spatial.*name)(first, &rs, ids), ids, int(searched.size()));
    }
    for (Rec name : kRecordsetForms) {
        TopoTestKit::MemoryRecordset a(copies(query)), b(copies(searched));
        QlArray<int> ids;
        // The cast selects the recordset overload of CommonPoint, which the bare name leaves
        // ambiguous.
        ids.Add(-7);
        // CommonPoint takes the searched recordset first.
        const bool common = name == static_cast<Rec>(&Q::CommonPoint);
        const bool answer = common ? (spatial.*name)(&b, &a, ids) : (spatial.*name)(&a, &b, ids);
        // Whichever order the arguments had, the IDs must belong to the searched layer, so its
        // size is the limit.
        Check(answer, ids, int(searched.size()));
    }
    return 0;
}
