// The spatial predicates of the spatial query: the grid predicates made from
// one table (name, form, grid over the query side, worker, relation code,
// what an empty recordset gives) and the forwarders.
#include "QlTopoSpatialQuery.h"

#include <cmath>

#include "Base/QlLogFile.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeometry.h"
#include "QlTopoGridEnv.h"

namespace Qel {

namespace {

// The relation codes by their names, and none for the worker without one.
struct Code : QlTopoOperators {
    // A filler for rows whose worker takes no relation code. It lets the predicate macros write
    // Code:: before every relation in the table, this one included.
    static constexpr QlTopoType None = QlTopoType(0);
};

using Worker = unsigned char (*)(QlTopoSpatialQuery&, TopoGridEnv&, QlRecordset*, QlArray<int>&,
                                 QlTopoOperators::QlTopoType);

// Every worker called with the same arguments.
namespace Run {
// Wraps a member worker in a plain function of the same name, so that a table row can hold its
// address as a Worker. The object is passed as the first argument.
#define QL_TOPO_CODED_WORKER(Name)                                                                           \
    unsigned char Name(QlTopoSpatialQuery& q, TopoGridEnv& env, QlRecordset* rs, QlArray<int>& ids,          \
                       QlTopoOperators::QlTopoType code)                                                     \
    {                                                                                                        \
        return q.Name(env, rs, ids, code);                                                                   \
    }
// A worker that takes a code must be listed here before the predicate table can name it; otherwise
// &Run::Work does not compile.
QL_TOPO_CODED_WORKER(GetPointIDs)
QL_TOPO_CODED_WORKER(GetPLineIDs)
QL_TOPO_CODED_WORKER(GetPRegionIDs)
QL_TOPO_CODED_WORKER(GetLLineIDs)
QL_TOPO_CODED_WORKER(GetLRegionIDs)
QL_TOPO_CODED_WORKER(GetGeoRLineIDs)
QL_TOPO_CODED_WORKER(GetRSRLineIDs)
QL_TOPO_CODED_WORKER(GetRRegionIDs)
QL_TOPO_CODED_WORKER(GetRSRRegionIDs)
#undef QL_TOPO_CODED_WORKER

unsigned char GetTouchPointIDs(QlTopoSpatialQuery& q, TopoGridEnv& env, QlRecordset* rs, QlArray<int>& ids,
                               QlTopoOperators::QlTopoType)
{
    // This worker has no code parameter, so its wrapper is written by hand and drops the code to
    // fit the common signature.
    return q.GetTouchPointIDs(env, rs, ids);
}
}  // namespace Run

// What an empty recordset gives in the recordset form: false with a log
// record (Logged) or without one (Quiet). The geometry form has none (NA).
enum Empty { Logged, Quiet, NA };

// What sets one grid predicate apart from the others. OnGeometry and OnRecords hold the steps they
// share and read the rest from here.
struct Row {
    // What the cells list. It has to suit the worker: GetTouchPointIDs and GetPLineIDs read an
    // entry as a point, GetPointIDs and GetLLineIDs read it as the start of a segment.
    QlTopoOperators::QlTopoGridType grid;
    Worker worker;
    // Handed to the worker unchanged. Several predicates share a worker and differ only in this
    // value.
    QlTopoOperators::QlTopoType code;
    // Read by OnRecords alone.
    Empty empty;
};

}  // namespace

// The grid predicates. Geometry form: the grid over the query geometry;
// Records form: the grid over every record of the query recordset, with
// sqrt(8 x searched count) cells along its longer side. The worker walks
// the searched recordset with the code.
#define QL_TOPO_GRID_PREDICATES(X)                                                   \
    X(LineIntersectPoints, Geometry, GridSegments, GetPointIDs, TopoIntersect, NA)   \
    X(LineContainPoints, Geometry, GridSegments, GetPointIDs, TopoIntersect, NA)     \
    X(RegionTouchPoints, Geometry, GridSegments, GetPointIDs, TopoIntersect, NA)     \
    X(LineIIPoints, Geometry, GridSegments, GetPointIDs, TopoII, NA)                 \
    X(LineTouchPoints, Geometry, GridLineEnds, GetTouchPointIDs, None, NA)           \
    X(CommonPoint, Geometry, GridPoints, GetTouchPointIDs, None, NA)                 \
    X(LineIntersectLines, Geometry, GridSegments, GetLLineIDs, TopoIntersect, NA)    \
    X(LineTouchLines, Geometry, GridSegments, GetLLineIDs, TopoTouch, NA)            \
    X(LineOverlapLines, Geometry, GridSegments, GetLLineIDs, TopoOverlap, NA)        \
    X(LineCrossLines, Geometry, GridSegments, GetLLineIDs, TopoCross, NA)            \
    X(LineContainLines, Geometry, GridSegments, GetLLineIDs, TopoContain, NA)        \
    X(CommonSegment, Geometry, GridSegments, GetLLineIDs, TopoCommonSegment, NA)     \
    X(LineIILines, Geometry, GridSegments, GetLLineIDs, TopoII, NA)                  \
    X(LineEILines, Geometry, GridSegments, GetLLineIDs, TopoEI, NA)                  \
    X(LineIntersectRegions, Geometry, GridSegments, GetLRegionIDs, TopoIntersect, NA) \
    X(LineTouchRegions, Geometry, GridSegments, GetLRegionIDs, TopoTouch, NA)        \
    X(LineCrossRegions, Geometry, GridSegments, GetLRegionIDs, TopoCross, NA)        \
    X(LineWithinRegions, Geometry, GridSegments, GetLRegionIDs, TopoWithin, NA)      \
    X(LineIIRegions, Geometry, GridSegments, GetLRegionIDs, TopoII, NA)              \
    X(LineIBRegions, Geometry, GridSegments, GetLRegionIDs, TopoIB, NA)              \
    X(LineIERegions, Geometry, GridSegments, GetLRegionIDs, TopoIE, NA)              \
    X(LineEBRegions, Geometry, GridSegments, GetLRegionIDs, TopoEB, NA)              \
    X(RegionIntersectLines, Geometry, GridSegments, GetGeoRLineIDs, TopoIntersect, NA) \
    X(RegionContainLines, Geometry, GridSegments, GetGeoRLineIDs, TopoContain, NA)   \
    X(RegionTouchLines, Geometry, GridSegments, GetGeoRLineIDs, TopoTouch, NA)       \
    X(RegionTouchRegions, Geometry, GridSegments, GetGeoRLineIDs, TopoTouch, NA)     \
    X(RegionIILines, Geometry, GridSegments, GetGeoRLineIDs, TopoII, NA)             \
    X(RegionBILines, Geometry, GridSegments, GetGeoRLineIDs, TopoBI, NA)             \
    X(RegionEILines, Geometry, GridSegments, GetGeoRLineIDs, TopoEI, NA)             \
    X(RegionIntersectRegions, Geometry, GridSegments, GetRRegionIDs, TopoIntersect, NA) \
    X(RegionOverlapRegions, Geometry, GridSegments, GetRRegionIDs, TopoOverlap, NA)  \
    X(RegionContainRegions, Geometry, GridSegments, GetRRegionIDs, TopoContain, NA)  \
    X(RegionWithinRegions, Geometry, GridSegments, GetRRegionIDs, TopoWithin, NA)    \
    X(RegionIIRegions, Geometry, GridSegments, GetRRegionIDs, TopoII, NA)            \
    X(RegionIBRegions, Geometry, GridSegments, GetRRegionIDs, TopoIB, NA)            \
    X(RegionBIRegions, Geometry, GridSegments, GetRRegionIDs, TopoBI, NA)            \
    X(RegionBERegions, Geometry, GridSegments, GetRRegionIDs, TopoBE, NA)            \
    X(RegionEIRegions, Geometry, GridSegments, GetRRegionIDs, TopoEI, NA)            \
    X(RegionEBRegions, Geometry, GridSegments, GetRRegionIDs, TopoEB, NA)            \
    X(PointsIntersectPoints, Records, GridPoints, GetTouchPointIDs, None, Logged)    \
    X(PointsIntersectLines, Records, GridPoints, GetPLineIDs, TopoIntersect, Logged) \
    X(PointsTouchLines, Records, GridPoints, GetPLineIDs, TopoTouch, Logged)         \
    X(PointsTouchRegions, Records, GridPoints, GetPLineIDs, TopoIntersect, Logged)   \
    X(PointsIntersectRegions, Records, GridPoints, GetPRegionIDs, TopoIntersect, Logged) \
    X(LinesIntersectPoints, Records, GridSegments, GetPointIDs, TopoIntersect, Logged) \
    X(RegionsTouchPoints, Records, GridSegments, GetPointIDs, TopoIntersect, Quiet)  \
    X(LinesTouchPoints, Records, GridLineEnds, GetTouchPointIDs, None, Quiet)        \
    X(LinesIntersectLines, Records, GridSegments, GetLLineIDs, TopoIntersect, Logged) \
    X(LinesTouchLines, Records, GridSegments, GetLLineIDs, TopoTouch, Logged)        \
    X(LinesOverlapLines, Records, GridSegments, GetLLineIDs, TopoOverlap, Logged)    \
    X(LinesCrossLines, Records, GridSegments, GetLLineIDs, TopoCross, Logged)        \
    X(LinesContainLines, Records, GridSegments, GetLLineIDs, TopoContain, Logged)    \
    X(CommonSegment, Records, GridSegments, GetLLineIDs, TopoCommonSegment, Logged)  \
    X(LinesIntersectRegions, Records, GridSegments, GetLRegionIDs, TopoIntersect, Logged) \
    X(LinesTouchRegions, Records, GridSegments, GetLRegionIDs, TopoTouch, Logged)    \
    X(LinesCrossRegions, Records, GridSegments, GetLRegionIDs, TopoCross, Logged)    \
    X(RegionsIntersectLines, Records, GridSegments, GetRSRLineIDs, TopoIntersect, Quiet) \
    X(RegionsTouchLines, Records, GridSegments, GetRSRLineIDs, TopoTouch, Quiet)     \
    X(RegionsContainLines, Records, GridSegments, GetRSRLineIDs, TopoContain, Logged) \
    X(RegionsTouchRegions, Records, GridSegments, GetRSRLineIDs, TopoTouch, Logged)  \
    X(RegionsContainRegions, Records, GridSegments, GetRSRLineIDs, TopoContain, Logged) \
    X(RegionsIntersectRegions, Records, GridSegments, GetRSRRegionIDs, TopoIntersect, Logged) \
    X(RegionsOverlapRegions, Records, GridSegments, GetRSRRegionIDs, TopoOverlap, Logged)

namespace {

// A null argument: false with 400/30042, nothing touched.
bool Missing(const void* query, const QlRecordset* searched)
{
    // The query side comes as an untyped pointer so that both forms can use this test. The result
    // is turned round: true means an argument is missing, and the caller then returns false
    // without logging again.
    if (query && searched)
        return false;
    QL_LOG(LogError, 30042);
    return true;
}

// A geometry-form grid predicate.
unsigned char OnGeometry(QlTopoSpatialQuery& q, const Row& r, QlGeometry* query, QlRecordset* searched,
                         QlArray<int>& ids)
{
    // Steps of the geometry form: check the arguments, build the grid over the query, let the
    // worker walk the searched records. Record counts are not looked at here, so the row's policy
    // for empty recordsets plays no part.
    if (Missing(query, searched))
        return false;
    // The grid lives for this one call, so the worker must be done with it when it returns.
    TopoGridEnv env;
    // A geometry without spatial data has been logged (30007) by the builder.
    if (!q.BuildTopoGrid(query, env, r.grid))
        return false;
    // The worker's result is the predicate's result. True means the walk was completed, not that
    // an id was found.
    return r.worker(q, env, searched, ids, r.code);
}

// A recordset-form grid predicate.
unsigned char OnRecords(QlTopoSpatialQuery& q, const Row& r, QlRecordset* query, QlRecordset* searched,
                        QlArray<int>& ids)
{
    // The same steps as the geometry form, with a test of both record counts put before the build.
    // The searched count is also needed for the size of the grid.
    if (Missing(query, searched))
        return false;
    const int searchedCount = searched->GetRecordCount();
    const int queryCount = query->GetRecordCount();
    // Either side being empty returns false, not true with no ids, so callers cannot tell it from
    // a failure by the result alone.
    if (searchedCount <= 0 || queryCount <= 0) {
        if (r.empty == Logged) {
            // The searched side is tested first, so when both recordsets are empty only 30029 is
            // logged.
            if (searchedCount <= 0)
                QL_LOG(LogError, 30029);
            else
                QL_LOG(LogError, 29651);
        }
        return false;
    }
    // For 50 searched records the grid gets sqrt(400) = 20 cells along its longer side, for 200
    // records 40. The factor is written as 8.0 so that the product is a double; 8 times 300
    // million would not fit a 32-bit int.
    TopoGridEnv env;
    // A query record without spatial data stops the builder (30007 logged):
    // a worker on the part it loaded would answer wrongly.
    if (!q.BuildTopoGrid(query, std::sqrt(8.0 * searchedCount), env, r.grid))
        return false;
    return r.worker(q, env, searched, ids, r.code);
}

}  // namespace

// Defines one member function for a Geometry row. The row is a static constant inside the
// function, so it is shared by all calls and objects and is only read.
#define QL_TOPO_PREDICATE_Geometry(Name, Grid, Work, Relation, Policy)                                       \
    unsigned char QlTopoSpatialQuery::Name(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids)      \
    {                                                                                                        \
        static const Row row = {QlTopoOperators::Grid, &Run::Work, Code::Relation, Policy};                \
        return OnGeometry(*this, row, query, searched, ids);                                                     \
    }
// The Records twin, with a recordset as the query. Because the parameter types differ, one name
// may stand in the table once in each form, as CommonSegment does, and gives two overloads.
#define QL_TOPO_PREDICATE_Records(Name, Grid, Work, Relation, Policy)                                        \
    unsigned char QlTopoSpatialQuery::Name(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids)     \
    {                                                                                                        \
        static const Row row = {QlTopoOperators::Grid, &Run::Work, Code::Relation, Policy};                \
        return OnRecords(*this, row, query, searched, ids);                                                     \
    }
// The Form column picks the macro by its name, so it can only be Geometry or Records. Another word
// would paste a macro name that does not exist and break the build.
#define QL_TOPO_PREDICATE(Name, Form, Grid, Work, Relation, Policy) \
    QL_TOPO_PREDICATE_##Form(Name, Grid, Work, Relation, Policy)

// All the grid predicates are defined here, one for each row. A new row also needs its member
// declared in the class, and a change to the column order has to be made in the three macros above
// as well.
QL_TOPO_GRID_PREDICATES(QL_TOPO_PREDICATE)

#undef QL_TOPO_PREDICATE
#undef QL_TOPO_PREDICATE_Records
#undef QL_TOPO_PREDICATE_Geometry
#undef QL_TOPO_GRID_PREDICATES

// ---- Forwarders ----------------------------------------------------------------------

unsigned char QlTopoSpatialQuery::CommonPoint(QlRecordset* searched, QlRecordset* query, QlArray<int>& ids)
{
    // The arguments change places. This overload takes the searched recordset first, while the
    // predicate it calls takes the query first; passing them straight on would build the grid over
    // the wrong side and return ids from the query recordset.
    return PointsIntersectPoints(query, searched, ids);
}

unsigned char QlTopoSpatialQuery::RegionIdenticalRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids)
{
    // Regions go through the comparison for lines, with 2 as the extra argument. The recordset
    // form below passes the same value, so the two should be changed together.
    return LineIdenticalLines(query, searched, ids, 2);
}

unsigned char QlTopoSpatialQuery::RegionsIdenticalRegions(QlRecordset* query, QlRecordset* searched,
                                                          QlArray<int>& ids)
{
    // Query and searched keep their order here, unlike in CommonPoint above.
    return LinesIdenticalLines(query, searched, ids, 2);
}

// The point-in-region, within-lines, identical and per-record within names are in
// QlTopoSpatialQueryWithin.cpp.

}  // namespace Qel
