// QlSpatialQuery: the object, its tolerance, and the dispatch of the
// predicates through their tables.
#include "QlSpatialQuery.h"

#include <cmath>

#include "Base/QlLogFile.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeometry.h"
#include "QlSpatialQueryCells.h"

namespace Qel {

namespace {

// The smallest tolerance the object takes, and the one it starts with.
constexpr double kMinInterval = 1e-10;
// The predicates of QlSpatialQuery::Predicate, in its order.
constexpr int kPredicates = 17;

using C = QlSpatialQueryCell;
using Q = QlTopoSpatialQuery;

// Cell makers: nothing, a refusal, a call of a geometry or recordset
// predicate, the identical-lines call, the intersects step, a scan.
constexpr C N{C::Nothing, C::Size, 0, nullptr, nullptr};
// The five initialisers are the action, the kind of answer, the log id of a refusal, the geometry
// call and the recordset call. A maker fills just the slot its action reads and leaves the call
// pointers it does not use null.
constexpr C R(int id) { return C{C::Refuse, C::Size, id, nullptr, nullptr}; }
// With Size, the caller is told whether ids holds anything after the call, including ids it held
// before. With Its, the return value of the called method is passed on. Size is the default, so a
// cell that needs the method's own answer must say so.
constexpr C G(C::GeometryCall f, C::Answer a = C::Size) { return C{C::Call, a, 0, f, nullptr}; }
constexpr C S(C::RecordsetCall f, C::Answer a = C::Size) { return C{C::Call, a, 0, nullptr, f}; }
// No call pointer is stored, because the identical-lines methods take a fourth argument that the
// pointer types have no place for. Run names those methods itself.
constexpr C IL{C::IdenticalLines, C::Size, 0, nullptr, nullptr};
// Sends the query through the Intersects row of the same table for the same pair of kinds. That
// row must therefore never contain I, or Run would call itself without end; the same goes for T
// and the Touches row.
constexpr C I{C::Intersects, C::Its, 0, nullptr, nullptr};
constexpr C Scan(C::Action a) { return C{a, C::Size, 0, nullptr, nullptr}; }

// The three refusals differ only in the id they log. In the geometry table RD and RB fill the
// whole row of a dimension, while RS stands in single cells for a layer kind that the predicate
// does not take.
const C RD = R(29640), RB = R(29653), RS = R(30031);
// The nine-intersection cells: the touches and disjoint predicates (their
// own answer), every record, false without a call, the record loops.
constexpr C T{C::Touches, C::Its, 0, nullptr, nullptr};
// Unlike the G and S cells, D and T cells ignore the answer field: Run hands back the result of
// the predicate they lead to.
constexpr C D{C::Disjoint, C::Its, 0, nullptr, nullptr};
constexpr C E{C::EveryRecord, C::Size, 0, nullptr, nullptr};
// Not the same as N. F answers 0 whatever the array holds, while N adds nothing but still answers
// 1 when the caller's array already had ids in it.
constexpr C F{C::Decline, C::Size, 0, nullptr, nullptr};
// The loop cells belong in the geometry table alone. The recordset form of Run has no case for
// them and would treat one as N.
constexpr C L(C::Action a) { return C{a, C::Size, 0, nullptr, nullptr}; }
const C LA = L(C::LoopA), LB = L(C::LoopB), LC = L(C::LoopC), LD = L(C::LoopD), LE = L(C::LoopE),
        LF = L(C::LoopF), LG = L(C::LoopG), LH = L(C::LoopH), LI = L(C::LoopI), LJ = L(C::LoopJ),
        LK = L(C::LoopK);

// Scans search by a single point, so they stand in the dimension 0 rows of the geometry table. Run
// turns the action into a QlSpatialQuery scan by its distance from ScanP1, so both enumerations
// must list the scans in the same order.
const C P1 = Scan(C::ScanP1), P2 = Scan(C::ScanP2), P3 = Scan(C::ScanP3), T1 = Scan(C::ScanT1),
        T2 = Scan(C::ScanT2);

// Fills the six layer columns with one cell. To read the table, take a line Within a region layer:
// predicate 5, dimension 1, column 3 gives LineWithinRegions with its own answer. The same line
// over a network layer, column 2, gives N.
#define QL_ROW(c) {c, c, c, c, c, c}

// Geometry forms: [predicate][dimension 0, 1, 2, any other][point, line,
// network, region, texts, other kinds of the searched layer].
const C kGeometryCells[kPredicates][4][6] = {
    // Identical
    {{I, N, N, N, N, N},
     {N, IL, IL, N, N, N},
     {N, N, N, G(&Q::RegionIdenticalRegions), N, N},
     QL_ROW(N)},
    // Intersects
    {{P1, P2, P2, P3, P3, RS},
     {G(&Q::LineIntersectPoints), G(&Q::LineIntersectLines), G(&Q::LineIntersectLines),
      G(&Q::LineIntersectRegions), G(&Q::LineIntersectRegions), RS},
     {G(&Q::RegionIntersectPoints), G(&Q::RegionIntersectLines), G(&Q::RegionIntersectLines),
      G(&Q::RegionIntersectRegions), G(&Q::RegionIntersectRegions), RS},
     QL_ROW(RD)},
    // Touches
    {{RS, T1, T1, T2, RS, RS},
     {G(&Q::LineTouchPoints), G(&Q::LineTouchLines), G(&Q::LineTouchLines), G(&Q::LineTouchRegions), RS, RS},
     {G(&Q::RegionTouchPoints), G(&Q::RegionTouchLines), G(&Q::RegionTouchLines), G(&Q::RegionTouchRegions), RS,
      RS},
     QL_ROW(RD)},
    // Overlaps
    {QL_ROW(N),
     {N, G(&Q::LineOverlapLines), G(&Q::LineOverlapLines), N, N, N},
     {N, N, N, G(&Q::RegionOverlapRegions), N, N},
     QL_ROW(N)},
    // Crosses
    {QL_ROW(RD), {RS, G(&Q::LineCrossLines), RS, G(&Q::LineCrossRegions), RS, RS}, QL_ROW(RD), QL_ROW(RD)},
    // Within
    {QL_ROW(I),
     {N, G(&Q::LineWithinLines, C::Its), N, G(&Q::LineWithinRegions, C::Its), N, N},
     {RS, RS, RS, G(&Q::RegionWithinRegions, C::Its), RS, RS},
     QL_ROW(RD)},
    // Contains
    {{I, RS, RS, RS, RS, RS},
     {G(&Q::LineContainPoints), G(&Q::LineContainLines), G(&Q::LineContainLines), RS, RS, RS},
     {G(&Q::RegionContainPoints), G(&Q::RegionContainLines), G(&Q::RegionContainLines),
      G(&Q::RegionContainRegions), G(&Q::RegionContainRegions), RS},
     QL_ROW(RD)},
    // CommonSegment
    {QL_ROW(RD),
     {RS, G(&Q::CommonSegment), RS, G(&Q::CommonSegment), RS, RS},
     {RS, G(&Q::CommonSegment), RS, G(&Q::CommonSegment), RS, RS},
     QL_ROW(RD)},
    // CentroidInPolygon
    {QL_ROW(RD),
     QL_ROW(RD),
     {G(&Q::RegionContainPoints, C::Its), G(&Q::RegionContainCentroid, C::Its), RS,
      G(&Q::RegionContainCentroid, C::Its), RS, RS},
     QL_ROW(RD)},
    // InteriorToInterior
    {{I, LA, RS, LB, RS, RS},
     {G(&Q::LineIIPoints), G(&Q::LineIILines), RS, G(&Q::LineIIRegions), RS, RS},
     {LC, G(&Q::RegionIILines), RS, G(&Q::RegionIIRegions), RS, RS},
     QL_ROW(RB)},
    // InteriorToBoundary
    {{RS, T, RS, T, RS, RS},
     {RS, LD, RS, G(&Q::LineIBRegions), RS, RS},
     {RS, G(&Q::RegionIBLines), RS, G(&Q::RegionIBRegions), RS, RS},
     QL_ROW(RB)},
    // InteriorToExterior: by a point the searched kind is not examined.
    {QL_ROW(D),
     {E, G(&Q::LineIELines), RS, G(&Q::LineIERegions), RS, RS},
     {E, E, RS, G(&Q::RegionIERegions), RS, RS},
     QL_ROW(RB)},
    // BoundaryToInterior: a point has no boundary.
    {QL_ROW(RB),
     {T, G(&Q::LineBILines), RS, LE, RS, RS},
     {T, G(&Q::RegionBILines), RS, G(&Q::RegionBIRegions), RS, RS},
     QL_ROW(RB)},
    // BoundaryToBoundary: the rings of two regions as lines.
    {QL_ROW(RB),
     {RS, G(&Q::LineBBLines), RS, LF, RS, RS},
     {RS, LG, RS, G(&Q::LineIntersectLines), RS, RS},
     QL_ROW(RB)},
    // BoundaryToExterior
    {QL_ROW(RB),
     {E, LH, RS, LI, RS, RS},
     {E, G(&Q::RegionBELines), RS, G(&Q::RegionBERegions), RS, RS},
     QL_ROW(RB)},
    // ExteriorToInterior
    {{D, E, RS, E, RS, RS},
     {D, G(&Q::LineEILines), RS, E, RS, RS},
     {D, G(&Q::RegionEILines), RS, G(&Q::RegionEIRegions), RS, RS},
     QL_ROW(RB)},
    // ExteriorToBoundary: points have no boundary.
    {{RS, E, RS, E, RS, RS},
     {RS, LJ, RS, G(&Q::LineEBRegions), RS, RS},
     {F, LK, RS, G(&Q::RegionEBRegions), RS, RS},
     QL_ROW(RB)},
};

#undef QL_ROW
// Five columns here, as texts have none of their own. The first index after the predicate is the
// searched layer, the second the layer searched by, and swapping them picks another cell. Method
// names usually lead with the layer searched by: Within at [3][1] searches regions by lines and
// calls LinesWithinRegions, while [1][3] is a refusal.
#define QL_ROW(c) {c, c, c, c, c}

// Recordset forms: [predicate][searched point, line, network, region, other]
// [search layer point, line, network, region, other].
const C kRecordsetCells[kPredicates][5][5] = {
    // Identical
    {{I, N, N, N, N},
     {N, IL, N, N, N},
     QL_ROW(IL),
     {N, N, N, S(&Q::RegionsIdenticalRegions), N},
     QL_ROW(N)},
    // Intersects
    {{S(&Q::PointsIntersectPoints, C::Its), S(&Q::LinesIntersectPoints, C::Its), S(&Q::LinesIntersectPoints, C::Its),
      S(&Q::RegionsIntersectPoints, C::Its), RB},
     {S(&Q::PointsIntersectLines, C::Its), S(&Q::LinesIntersectLines, C::Its), S(&Q::LinesIntersectLines, C::Its),
      S(&Q::RegionsIntersectLines, C::Its), RB},
     {S(&Q::PointsIntersectLines, C::Its), S(&Q::LinesIntersectLines, C::Its), S(&Q::LinesIntersectLines, C::Its),
      S(&Q::RegionsIntersectLines, C::Its), RB},
     {S(&Q::PointsIntersectRegions, C::Its), S(&Q::LinesIntersectRegions, C::Its),
      S(&Q::LinesIntersectRegions, C::Its), S(&Q::RegionsIntersectRegions, C::Its), RB},
     QL_ROW(RS)},
    // Touches
    {{RB, S(&Q::LinesTouchPoints), S(&Q::LinesTouchPoints), S(&Q::RegionsTouchPoints), RB},
     {S(&Q::PointsTouchLines), S(&Q::LinesTouchLines), S(&Q::LinesTouchLines), S(&Q::RegionsTouchLines), RB},
     {S(&Q::PointsTouchLines), S(&Q::LinesTouchLines), S(&Q::LinesTouchLines), S(&Q::RegionsTouchLines), RB},
     {S(&Q::PointsTouchRegions), S(&Q::LinesTouchRegions), S(&Q::LinesTouchRegions), S(&Q::RegionsTouchRegions),
      RB},
     QL_ROW(RS)},
    // Overlaps
    {QL_ROW(N),
     {N, S(&Q::LinesOverlapLines), N, N, N},
     QL_ROW(N),
     {N, N, N, S(&Q::RegionsOverlapRegions), N},
     QL_ROW(N)},
    // Crosses: the search layer's kind is tested first.
    {{RB, RS, RB, RB, RB},
     {RB, S(&Q::LinesCrossLines), RB, RB, RB},
     {RB, RS, RB, RB, RB},
     {RB, S(&Q::LinesCrossRegions), RB, RB, RB},
     {RB, RS, RB, RB, RB}},
    // Within: the search layer's kind first.
    {{I, N, RB, RS, RB},
     {I, S(&Q::LinesWithinLines, C::Its), RB, RS, RB},
     {I, N, RB, RS, RB},
     {I, S(&Q::LinesWithinRegions, C::Its), RB, S(&Q::RegionsWithinRegions, C::Its), RB},
     {I, N, RB, RS, RB}},
    // Contains
    {QL_ROW(I),
     {RB, S(&Q::LinesContainLines), RB, S(&Q::RegionsContainLines), RB},
     QL_ROW(RS),
     {RB, RB, RB, S(&Q::RegionsContainRegions), RB},
     QL_ROW(RS)},
    // CommonSegment
    {QL_ROW(RS),
     {RB, S(&Q::CommonSegment), RB, S(&Q::CommonSegment), RB},
     QL_ROW(RS),
     {RB, S(&Q::CommonSegment), RB, S(&Q::CommonSegment), RB},
     QL_ROW(RS)},
    // CentroidInPolygon: the search layer's kind first.
    {{RB, RB, RB, I, RB},
     {RB, RB, RB, S(&Q::RegionsContainLinesCentroid, C::Its), RB},
     {RB, RB, RB, RS, RB},
     {RB, RB, RB, S(&Q::RegionsContainRegionsCentroid, C::Its), RB},
     {RB, RB, RB, RS, RB}},
    // InteriorToInterior: the searched kind first.
    {{S(&Q::PointsIIPoints), S(&Q::LinesIIPoints), RB, S(&Q::RegionsIIPoints), RB},
     {S(&Q::PointsIILines), S(&Q::LinesIILines), RB, S(&Q::RegionsIILines), RB},
     QL_ROW(RS),
     {S(&Q::PointsIIRegions), S(&Q::LinesIIRegions), RB, S(&Q::RegionsIIRegions), RB},
     QL_ROW(RS)},
    // InteriorToBoundary: the searched kind first.
    {QL_ROW(RS),
     {T, S(&Q::LinesIBLines), RB, S(&Q::RegionsIBLines), RB},
     QL_ROW(RS),
     {T, S(&Q::LinesIBRegions), RB, S(&Q::RegionsIBRegions), RB},
     QL_ROW(RS)},
    // InteriorToExterior: the searched kind is not examined.
    {{D, S(&Q::LinesIELines), RB, S(&Q::RegionsIERegions), RB},
     {D, S(&Q::LinesIELines), RB, S(&Q::RegionsIERegions), RB},
     {D, S(&Q::LinesIELines), RB, S(&Q::RegionsIERegions), RB},
     {D, S(&Q::LinesIELines), RB, S(&Q::RegionsIERegions), RB},
     {D, S(&Q::LinesIELines), RB, S(&Q::RegionsIERegions), RB}},
    // BoundaryToInterior: the search layer's kind first; one call serves
    // both mixed cells.
    {{RB, T, RB, T, RB},
     {RB, S(&Q::LinesBILines), RB, S(&Q::RegionsBILines), RB},
     {RB, RS, RB, RS, RB},
     {RB, S(&Q::RegionsBILines), RB, S(&Q::RegionsBIRegions), RB},
     {RB, RS, RB, RS, RB}},
    // BoundaryToBoundary
    {{RB, RS, RB, RS, RB},
     {RB, S(&Q::LinesBBLines), RB, S(&Q::RegionsBBLines), RB},
     {RB, RS, RB, RS, RB},
     {RB, S(&Q::LinesBBRegions), RB, S(&Q::LinesIntersectLines), RB},
     {RB, RS, RB, RS, RB}},
    // BoundaryToExterior
    {{RB, E, RB, E, RB},
     {RB, S(&Q::LinesBELines), RB, S(&Q::RegionsBELines), RB},
     {RB, RS, RB, RS, RB},
     {RB, S(&Q::LinesBERegions), RB, S(&Q::RegionsBERegions), RB},
     {RB, RS, RB, RS, RB}},
    // ExteriorToInterior
    {{D, D, RB, D, RB},
     {E, S(&Q::LinesEILines), RB, S(&Q::RegionsEILines), RB},
     {RS, RS, RB, RS, RB},
     {E, E, RB, S(&Q::RegionsEIRegions), RB},
     {RS, RS, RB, RS, RB}},
    // ExteriorToBoundary: points have no boundary.
    {{RS, RS, RB, F, RB},
     {E, S(&Q::LinesEBLines), RB, S(&Q::RegionsEBLines), RB},
     {RS, RS, RB, RS, RB},
     {E, S(&Q::LinesEBRegions), RB, S(&Q::RegionsEBRegions), RB},
     {RS, RS, RB, RS, RB}},
};

#undef QL_ROW

// The answer of the Size cells. It looks at the whole array, so a caller that wants to know about
// this query alone must pass an empty one.
unsigned char Holds(const QlArray<int>& ids)
{
    return ids.GetSize() > 0;
}

}  // namespace

// Sets the object's own tolerance only; the topology query and the operators keep the values they
// were built with until SetInterval is called.
QlSpatialQuery::QlSpatialQuery() : m_dInterval(kMinInterval) {}

// The helpers are copied along with the tolerance, so the copy answers with the same settings
// without another SetInterval.
QlSpatialQuery::QlSpatialQuery(const QlSpatialQuery& other)
    : m_dInterval(other.m_dInterval), m_topoQuery(other.m_topoQuery), m_operators(other.m_operators)
{
}

QlSpatialQuery& QlSpatialQuery::operator=(const QlSpatialQuery& other)
{
    if (this != &other) {
        m_dInterval = other.m_dInterval;
        m_topoQuery = other.m_topoQuery;
        m_operators = other.m_operators;
    }
    return *this;
}

QlSpatialQuery::~QlSpatialQuery() = default;

// Keeps the tolerance at or above the floor and passes the same kept value to both helpers, so
// that they work with one tolerance. For example 0 and -1 both become 1e-10, while 0.001 is kept.
void QlSpatialQuery::SetInterval(double tolerance)
{
    // A NaN compares false and is kept as given.
    m_dInterval = tolerance < kMinInterval ? kMinInterval : tolerance;
    m_topoQuery.SetInterval(m_dInterval);
    m_operators.SetInterval(m_dInterval);
}

double QlSpatialQuery::GetInterval() const
{
    return m_dInterval;
}

// Comparisons with a NaN are false, so a NaN tolerance is of no use as a distance; the topology
// query's interval stands in for it.
double QlSpatialQuery::Margin() const
{
    return std::isnan(m_dInterval) ? m_topoQuery.GetInterval() : m_dInterval;
}

// Gives 0 for a null recordset and for one without a dataset, so the table lookups need no null
// test of their own.
int QlSpatialQuery::KindOf(QlRecordset* rs)
{
    QlDatasetVector* dataset = rs ? rs->GetDataset() : nullptr;
    return dataset ? int(dataset->GetType()) : 0;
}

// Dimensions other than 0, 1 and 2 share row 3, so -1 and 3 find the same cell. The assertion
// catches a predicate added without a table row, but not rows placed in another order than the
// enumerators.
const QlSpatialQueryCell& QlSpatialQuery::GeometryCell(Predicate predicate, int dimension, int searchKind)
{
    static_assert(kPredicates == PredicateCount, "a table row per predicate");
    const int row = dimension >= 0 && dimension <= 2 ? dimension : 3;
    return kGeometryCells[predicate][row][GeometryColumn(searchKind)];
}

// The searched kind comes first, as in the table; exchanging the two arguments would pick the cell
// of the reverse question.
const QlSpatialQueryCell& QlSpatialQuery::RecordsetCell(Predicate predicate, int searchKind, int byKind)
{
    return kRecordsetCells[predicate][RecordsetIndex(searchKind)][RecordsetIndex(byKind)];
}

// Looks up the cell for the predicate, the dimension of by and the kind of the searched layer,
// then carries out its action. The outcome pairs the answer with a failed flag, which is set for a
// null argument, a refusal or a geometry that yields no search point. Finds are added to what ids
// already holds.
QlSpatialQuery::Outcome QlSpatialQuery::Run(Predicate predicate, QlRecordset* search, QlGeometry* by,
                                            QlArray<int>& ids)
{
    if (!search) {
        QL_LOG(LogError, 30030);
        return {0, 1};
    }
    if (!by) {
        QL_LOG(LogError, 29639);
        return {0, 1};
    }
    const QlSpatialQueryCell& cell = GeometryCell(predicate, by->GetDimension(), KindOf(search));
    switch (cell.action) {
    // Nothing is searched and this is not a failure: the answer is 0 for an empty array and 1 if
    // the caller passed ids in.
    case QlSpatialQueryCell::Nothing: return {Holds(ids), 0};
    case QlSpatialQueryCell::Refuse: QL_LOG(LogError, cell.refusal); return {0, 1};
    case QlSpatialQueryCell::Intersects: {
        // The second lookup uses the same dimension and kind in the Intersects row. Within by a
        // point over a region layer, for instance, comes here and ends in the P3 scan. A refusal
        // met there is passed on through failed.
        const Outcome outcome = Run(Intersects, search, by, ids);
        return {cell.answer == QlSpatialQueryCell::Its ? outcome.result : Holds(ids), outcome.failed};
    }
    case QlSpatialQueryCell::Touches: return Run(Touches, search, by, ids);
    case QlSpatialQueryCell::Disjoint: {
        // Disjoint puts its finds in place of what the array held.
        QlArray<int> found;
        // The answer is the one QueryDisjoint gives for its own finds, so ids that were in the
        // caller's array do not turn it into 1.
        const unsigned char result = QueryDisjoint(search, by, found);
        ids.Append(found);
        return {result, 0};
    }
    case QlSpatialQueryCell::EveryRecord: EveryRecord(search, ids); return {Holds(ids), 0};
    case QlSpatialQueryCell::Decline: return {0, 0};
    case QlSpatialQueryCell::LoopA:
    case QlSpatialQueryCell::LoopB:
    case QlSpatialQueryCell::LoopC:
    case QlSpatialQueryCell::LoopD:
    case QlSpatialQueryCell::LoopE:
    case QlSpatialQueryCell::LoopF:
    case QlSpatialQueryCell::LoopG:
    case QlSpatialQueryCell::LoopH:
    case QlSpatialQueryCell::LoopI:
    case QlSpatialQueryCell::LoopJ:
    case QlSpatialQueryCell::LoopK: return RunLoop(cell.action, search, by, ids);
    case QlSpatialQueryCell::IdenticalLines:
    case QlSpatialQueryCell::Call: {
        unsigned char result;
        // An identical-lines cell has a null geometryCall and is caught only in this branch. Such
        // a cell must stay in the Identical row: under another predicate the branch below would
        // call through the null pointer.
        if (predicate == Identical) {
            // The identical predicates put their finds in place of what the
            // array held: collect apart and append.
            QlArray<int> found;
            result = cell.action == QlSpatialQueryCell::IdenticalLines
                         ? m_topoQuery.LineIdenticalLines(by, search, found, 1)
                         : (m_topoQuery.*cell.geometryCall)(by, search, found);
            ids.Append(found);
        } else {
            result = (m_topoQuery.*cell.geometryCall)(by, search, ids);
        }
        // Suppose ids came in with two entries and the call finds none: a Size cell still answers
        // 1, an Its cell answers whatever the method returned.
        return {cell.answer == QlSpatialQueryCell::Its ? result : Holds(ids), 0};
    }
    // The actions left are the scans, which share the steps after the switch.
    default: break;
    }
    QlPoint2D point;
    // The scans work on a plain point, so by has to yield one first; if it does not, the query
    // counts as failed and ids is unchanged.
    if (!SearchPoint(by, point)) {
        QL_LOG(LogError, 30007);
        return {0, 1};
    }
    // Moves the action from the cell's numbering to that of QlSpatialQuery::Scan. If ScanP3 lies
    // two past ScanP1 in the first, the result lies two past ScanP1 in the second, which holds
    // only while both keep the same order.
    return RunScan(Scan(cell.action - QlSpatialQueryCell::ScanP1 + ScanP1), search, point, ids);
}

// The same dispatch for a whole layer to search by. The cell depends on the kinds of the two
// datasets instead of a dimension, and there are no scans or loops.
QlSpatialQuery::Outcome QlSpatialQuery::Run(Predicate predicate, QlRecordset* search, QlRecordset* by,
                                            QlArray<int>& ids)
{
    if (!search) {
        QL_LOG(LogError, 30030);
        return {0, 1};
    }
    if (!by) {
        QL_LOG(LogError, 29652);
        return {0, 1};
    }
    const QlSpatialQueryCell& cell = RecordsetCell(predicate, KindOf(search), KindOf(by));
    switch (cell.action) {
    case QlSpatialQueryCell::Refuse: QL_LOG(LogError, cell.refusal); return {0, 1};
    case QlSpatialQueryCell::Intersects: {
        // Contains over searched points is such a case: with regions to search by, the Intersects
        // row leads to RegionsIntersectPoints and its own answer.
        const Outcome outcome = Run(Intersects, search, by, ids);
        return {cell.answer == QlSpatialQueryCell::Its ? outcome.result : Holds(ids), outcome.failed};
    }
    case QlSpatialQueryCell::IdenticalLines: {
        // The return value is not used; the answer comes from the size of ids, and the finds go
        // straight into the caller's array.
        m_topoQuery.LinesIdenticalLines(by, search, ids, 1);
        return {Holds(ids), 0};
    }
    case QlSpatialQueryCell::Touches: return Run(Touches, search, by, ids);
    case QlSpatialQueryCell::Disjoint: {
        // Collected apart and appended for the same reason as in the geometry form: the caller's
        // earlier ids must survive.
        QlArray<int> found;
        const unsigned char result = QueryDisjoint(search, by, found);
        ids.Append(found);
        return {result, 0};
    }
    case QlSpatialQueryCell::EveryRecord: EveryRecord(search, ids); return {Holds(ids), 0};
    case QlSpatialQueryCell::Decline: return {0, 0};
    case QlSpatialQueryCell::Call: {
        // The topology query takes the layer searched by first and the searched one second, the
        // reverse of this method's own order.
        const unsigned char result = (m_topoQuery.*cell.recordsetCall)(by, search, ids);
        return {cell.answer == QlSpatialQueryCell::Its ? result : Holds(ids), 0};
    }
    // N cells end here. Any action without a case above would be treated the same way, without a
    // log record, so a new kind of cell in the recordset table needs its own case.
    default: return {Holds(ids), 0};
    }
}

// ---- The predicates ---------------------------------------------------------------

#define QL_PREDICATE(Name)                                                                               \
    unsigned char QlSpatialQuery::Query##Name(QlRecordset* search, QlGeometry* by, QlArray<int>& ids)   \
    {                                                                                                   \
        return Run(Name, search, by, ids).result;                                                       \
    }                                                                                                   \
    unsigned char QlSpatialQuery::Query##Name(QlRecordset* search, QlRecordset* by, QlArray<int>& ids)  \
    {                                                                                                   \
        return Run(Name, search, by, ids).result;                                                       \
    }

// Each line defines the geometry and the recordset overload, and its name serves both as the
// method's suffix and as the enumerator that picks the table rows. Only the result is returned: a
// refused query and one that found nothing can both give 0, and the log tells them apart.
QL_PREDICATE(Identical)
QL_PREDICATE(Intersects)
QL_PREDICATE(Touches)
QL_PREDICATE(Overlaps)
QL_PREDICATE(Crosses)
QL_PREDICATE(Within)
QL_PREDICATE(Contains)
QL_PREDICATE(CommonSegment)
QL_PREDICATE(CentroidInPolygon)

#undef QL_PREDICATE

#define QL_CELL(Name, Cell)                                                                              \
    unsigned char QlSpatialQuery::Name(QlRecordset* search, QlGeometry* by, QlArray<int>& ids)          \
    {                                                                                                   \
        return Run(Cell, search, by, ids).result;                                                       \
    }                                                                                                   \
    unsigned char QlSpatialQuery::Name(QlRecordset* search, QlRecordset* by, QlArray<int>& ids)         \
    {                                                                                                   \
        return Run(Cell, search, by, ids).result;                                                       \
    }

QL_CELL(InteriorToInterior, InteriorInterior)
QL_CELL(InteriorToBoundary, InteriorBoundary)
QL_CELL(InteriorToExterior, InteriorExterior)
QL_CELL(BoundaryToInterior, BoundaryInterior)
QL_CELL(BoundaryToBoundary, BoundaryBoundary)
QL_CELL(BoundaryToExterior, BoundaryExterior)
QL_CELL(ExteriorToInterior, ExteriorInterior)
QL_CELL(ExteriorToBoundary, ExteriorBoundary)

#undef QL_CELL

unsigned char QlSpatialQuery::QueryCommonPoint(QlRecordset* search, QlGeometry* by, QlArray<int>& ids)
{
    // This query has no table row. The kinds of the layer and the geometry are not examined here,
    // and CommonPoint's own answer is returned, whatever ids held before.
    if (!search) {
        QL_LOG(LogError, 30030);
        return 0;
    }
    if (!by) {
        QL_LOG(LogError, 29639);
        return 0;
    }
    return m_topoQuery.CommonPoint(by, search, ids);
}

unsigned char QlSpatialQuery::QueryCommonPoint(QlRecordset* search, QlRecordset* by, QlArray<int>& ids)
{
    // The null tests and log ids match those of the recordset form of Run, with the searched
    // recordset tested first, so if both are null only 30030 is logged.
    if (!search) {
        QL_LOG(LogError, 30030);
        return 0;
    }
    if (!by) {
        QL_LOG(LogError, 29652);
        return 0;
    }
    // The searched recordset comes first here.
    return m_topoQuery.CommonPoint(search, by, ids);
}

}  // namespace Qel
