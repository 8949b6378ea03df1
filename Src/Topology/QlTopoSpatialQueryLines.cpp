// The line-grid workers of the spatial query: line and region records against
// the segments of a segment grid.
#include "QlTopoSpatialQuery.h"
#include "QlTopoSpatialQueryWalk.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeometry.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoGridEnv.h"

namespace Qel {

namespace {

using LineWalk = TopoQueryWalk::RecordWalk;

// Where grid segment k stands in its part: the first segment (a one-segment
// part included), the last, or one in between.
enum SegmentRole { Middle, First, Last };

// One mark per stored point that some entry of the part ends names.
std::vector<unsigned char> PartEndMarks(const TopoGridEnv& env)
{
    // The extra slot at the end lets RoleOf read marks[k + 1] for the last stored point too.
    // Entries of partIndexes outside the stored points are passed over, so a bad index leaves no
    // mark and causes no write out of range.
    std::vector<unsigned char> marks(static_cast<size_t>(env.points.GetSize()) + 1, 0);
    for (int i = 0; i < env.partIndexes.GetSize(); ++i) {
        const int k = env.partIndexes[i];
        if (k >= 0 && k < env.points.GetSize())
            marks[static_cast<size_t>(k)] = 1;
    }
    return marks;
}

// Segment k runs from stored point k to k + 1. With one part of points 0 to 3, marks 0 and 3 are
// set, so segment 0 is First, 1 is Middle and 2 is Last. A one-segment part carries both marks and
// comes out First because that test is made first. k must be below the stored point count.
SegmentRole RoleOf(const std::vector<unsigned char>& marks, int k)
{
    if (marks[static_cast<size_t>(k)])
        return First;
    return marks[static_cast<size_t>(k) + 1] ? Last : Middle;
}

// What one contact does to the record.
enum Outcome { GoOn, Report, Reject };

// Tells which relation codes have a branch in the line worker (regions false) and in the region
// worker (regions true). For any other code the workers still read the records, so a failed read
// still returns false, but they append no id.
bool Handled(QlTopoOperators::QlTopoType code, bool regions)
{
    switch (code) {
        case QlTopoOperators::TopoCross:
        case QlTopoOperators::TopoIntersect:
        case QlTopoOperators::TopoTouch:
        case QlTopoOperators::TopoII:
            return true;
        case QlTopoOperators::TopoCommonSegment:
        case QlTopoOperators::TopoContain:
        case QlTopoOperators::TopoOverlap:
        case QlTopoOperators::TopoEI:
            return !regions;
        case QlTopoOperators::TopoWithin:
            return regions;
        default:
            return false;
    }
}

}  // namespace

// Each searched line is judged by its contacts with the grid's segments. Its segments are taken
// one by one, VisitSpan hands over the grid segments listed in the cells they span, and a contact
// either settles the record through `decided` or leaves a flag for the test after the loops. A
// null recordset or a record whose parts cannot be read returns false; ids appended before that
// are not taken back here.
unsigned char QlTopoSpatialQuery::GetLLineIDs(TopoGridEnv& env, QlRecordset* lines, QlArray<int>& ids,
                                              QlTopoOperators::QlTopoType code)
{
    if (!lines) {
        QL_LOG(LogError, 30042);
        return false;
    }
    ReserveIDs(ids, lines->GetRecordCount());
    double tolerance = m_dInterval;
    const int stored = env.points.GetSize();
    // A grid without cells is treated like a code without a branch. The marks may then stay empty,
    // because the test on `handled` in the loop keeps RoleOf from being reached.
    const bool handled = Handled(code, false) && HasCells(env);
    const std::vector<unsigned char> marks = handled ? PartEndMarks(env) : std::vector<unsigned char>();
    LineWalk walk;
    for (lines->MoveFirst(); !lines->IsEOF(); lines->MoveNext()) {
        if (!walk.Fetch(*lines))
            continue;
        // A record that cannot be fetched is skipped, but one whose parts cannot be read ends the
        // whole query.
        if (!walk.ReadParts()) {
            QL_LOG(LogError, 30007);
            return false;
        }
        if (!handled || !walk.Finite())
            continue;
        const int id = lines->GetID();
        // These flags live for one record. touch and cross only collect evidence, because a later
        // contact may still reject the record, while contained is set anew for each segment.
        bool touch = false, cross = false, contained = false;
        Outcome decided = GoOn;
        QlPoint2D* part = walk.Points();
        // `part` moves on by the count of the part just done, before p goes up. This happens after
        // a continue as well, so a skipped part keeps the pointer and the counts in step.
        for (int p = 0; p < walk.parts && decided == GoOn; part += walk.Counts()[p], ++p) {
            const int n = walk.Counts()[p];
            // The first and last segments of the part that have a length.
            int firstJ = -1, lastJ = -1;
            // Repeated points make segments without length, which are skipped below, so the ends
            // must be tied to segments that are walked. For (0,0), (0,0), (5,0), (5,0) only
            // segment 1 has a length, and firstJ and lastJ both become 1. Tied to segments 0 and
            // 2, the two ends would never be recognised.
            for (int j = 0; j + 1 < n; ++j) {
                if (QlTopoGlobalFunctions::EQ(part[j], part[j + 1], tolerance))
                    continue;
                if (firstJ < 0)
                    firstJ = j;
                lastJ = j;
            }
            // This also catches an empty part, for which part[n - 1] below would lie before the
            // part's points.
            if (firstJ < 0)
                continue;
            QlPoint2D& first = part[0];
            QlPoint2D& last = part[n - 1];
            for (int j = firstJ; j <= lastJ && decided == GoOn; ++j) {
                QlPoint2D& wa = part[j];
                QlPoint2D& wb = part[j + 1];
                if (QlTopoGlobalFunctions::EQ(wa, wb, tolerance))
                    continue;
                // Coverage has to be proved again for each segment. A value kept from the segment
                // before would let an uncovered one pass.
                contained = false;
                int32_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
                // Without cells under it the segment can meet no grid segment. That settles
                // TopoContain and TopoEI at once; for the other codes the segment adds nothing and
                // the walk goes on.
                if (!CellSpan(env, wa, wb, r0, r1, c0, c1)) {
                    if (code == QlTopoOperators::TopoContain)
                        decided = Reject;
                    else if (code == QlTopoOperators::TopoEI)
                        decided = Report;  // wholly outside the grid line
                    continue;
                }
                // A common point at an end of the walked part.
                const auto walkedEnd = [&](QlPoint2D& c) {
                    // The segment index is tested along with the point. Where the line runs over
                    // its own start again in a middle segment, a contact there counts as interior,
                    // not as an end.
                    return (j == firstJ && QlTopoGlobalFunctions::EQ(c, first, tolerance)) ||
                           (j == lastJ && QlTopoGlobalFunctions::EQ(c, last, tolerance));
                };
                // A common point at an end of the grid's part (or, as the
                // first segment's far end, at its second vertex).
                const auto gridEnd = [&](QlPoint2D& c, SegmentRole role, QlPoint2D& ga, QlPoint2D& gb) {
                    // A one-segment part has the role First, so both of its ends must be tried
                    // here; for the role Last the far point is enough.
                    if (role == First)
                        return QlTopoGlobalFunctions::EQ(c, ga, tolerance) ||
                               QlTopoGlobalFunctions::EQ(c, gb, tolerance);
                    return role == Last && QlTopoGlobalFunctions::EQ(c, gb, tolerance);
                };
                bool covered = false;
                // Returning true ends the visit for this segment only, while `decided` ends the
                // record. Meeting the same k in several cells does no harm, as it would only set
                // the same flags and outcomes again.
                TopoQueryWalk::VisitSpan(env.grid, env.colCount, r0, r1, c0, c1, [&](int k) {
                    // k names the first point of a grid segment, so the last stored point cannot
                    // start one.
                    if (k < 0 || k + 1 >= stored)
                        return false;
                    QlPoint2D& ga = env.points[k];
                    QlPoint2D& gb = env.points[k + 1];
                    if (TopoQueryWalk::Apart(ga, gb, wa, wb, tolerance))
                        return false;
                    QlPoint2D c, c2;
                    // The codes below read the result as follows: 0 is no contact, 1 a single
                    // common point given in c, and above 1 a shared stretch. Among these, 4 and 6
                    // are taken as the walked segment lying within the grid segment. The grid
                    // segment therefore has to stay the first pair of arguments.
                    const int kind = QlTopoGlobalFunctions::IntersectLineSectEx(ga, gb, wa, wb, c, c2, tolerance);
                    if (kind == 0)
                        return false;
                    switch (code) {
                        case QlTopoOperators::TopoCommonSegment:
                            if (kind == 6)
                                decided = Report;
                            break;
                        case QlTopoOperators::TopoContain:
                            // One grid segment has to cover the walked one whole. Once it is found
                            // the other cells need no look, and `decided` stays GoOn because the
                            // next segments must be covered too.
                            if (kind == 4 || kind == 6) {
                                contained = true;
                                return true;
                            }
                            // A single common point does not speak against containment, since
                            // neighbouring grid segments meet the walked one in just such points.
                            // A stretch shared only in part rejects the record.
                            if (kind != 1)
                                decided = Reject;
                            break;
                        case QlTopoOperators::TopoCross:
                            // A shared stretch anywhere rules out a crossing, so a point interior
                            // to both lines only sets the flag and the walk goes on. Lines that
                            // cross once and run together elsewhere are rejected whichever contact
                            // is met first.
                            if (kind > 1)
                                decided = Reject;
                            else if (!walkedEnd(c) && !gridEnd(c, RoleOf(marks, k), ga, gb))
                                cross = true;
                            break;
                        case QlTopoOperators::TopoIntersect:
                            decided = Report;
                            break;
                        case QlTopoOperators::TopoOverlap:
                            if (kind > 1)
                                decided = Report;
                            break;
                        case QlTopoOperators::TopoTouch:
                            // Every contact met must lie at an end of one of the two lines. One
                            // point interior to both, or a shared stretch, rejects the record even
                            // after earlier touches.
                            if (kind > 1)
                                decided = Reject;
                            else if (walkedEnd(c) || gridEnd(c, RoleOf(marks, k), ga, gb))
                                touch = true;
                            else
                                decided = Reject;
                            break;
                        case QlTopoOperators::TopoII:
                            // A walked segment (5,-5) to (5,5) meets the grid segment (0,0) to
                            // (10,0) in (5,0), which is an end of neither, so the record is
                            // reported at once. Had the walked line ended in (5,0), walkedEnd
                            // would hold and the search would go on.
                            if (kind > 1 || (!walkedEnd(c) && !gridEnd(c, RoleOf(marks, k), ga, gb)))
                                decided = Report;
                            break;
                        case QlTopoOperators::TopoEI:
                            // Only a segment inside no grid segment reaches the
                            // grid line's exterior; a contact alone says nothing.
                            if (kind == 4 || kind == 6) {
                                covered = true;
                                return true;
                            }
                            break;
                        default:
                            break;
                    }
                    return decided != GoOn;
                });
                if (decided != GoOn)
                    break;
                // Reached when the visit ended without a decision, also when it found no contact
                // at all. One uncovered segment is enough to reject the record for TopoContain,
                // and enough to report it for TopoEI.
                if (code == QlTopoOperators::TopoContain && !contained)
                    decided = Reject;
                else if (code == QlTopoOperators::TopoEI && !covered)
                    decided = Report;
            }
        }
        // TopoIntersect, TopoOverlap, TopoII, TopoEI and TopoCommonSegment set none of the flags
        // and need Report. For TopoContain the flag holds the result of the last segment, which
        // suffices because an earlier uncovered one would have rejected the record. A line whose
        // parts all lack length has no flag and is left out.
        if (decided == Report || (decided == GoOn && (touch || cross || contained)))
            AppendID(ids, id);
    }
    return true;
}

// The ring edges of each region are walked against the grid line, and what the contacts leave open
// is settled afterwards from the ends of the grid's parts. A part that meets no ring edge lies
// wholly on one side of the boundary, so its ends can stand for all of it. Only the outcome Report
// appends an id.
unsigned char QlTopoSpatialQuery::GetLRegionIDs(TopoGridEnv& env, QlRecordset* regions, QlArray<int>& ids,
                                                QlTopoOperators::QlTopoType code)
{
    if (!regions) {
        QL_LOG(LogError, 30042);
        return false;
    }
    const int count = regions->GetRecordCount();
    ReserveIDs(ids, count);
    double tolerance = m_dInterval;
    const int stored = env.points.GetSize();
    const bool handled = Handled(code, true) && HasCells(env);
    // The line ends that intersect and II read for a record without contact:
    // an end inside lies in a cell under the record's bounds, where the grid
    // lists a segment of its part; ends of one-point parts are listed in no
    // cell and are read for every record. Each end is read once a record.
    const bool endsByCells = handled && (code == QlTopoOperators::TopoIntersect || code == QlTopoOperators::TopoII);
    std::vector<unsigned char> endMarks;
    std::vector<int> loneEnds, readFor;
    if (endsByCells) {
        endMarks = PartEndMarks(env);
        // The value is the number of the record an end was last read for; -1 matches none, as the
        // count of walked records starts at 0.
        readFor.assign(static_cast<size_t>(stored), -1);
        // The entries are taken in pairs, the first and the last point of a part, and an equal
        // pair is a part of one point. The range test made here lets `inside` use these indexes
        // unchecked.
        for (int i = 0; i + 1 < env.partIndexes.GetSize(); i += 2) {
            const int k = env.partIndexes[i];
            if (k == env.partIndexes[i + 1] && k >= 0 && k < stored)
                loneEnds.push_back(k);
        }
    }
    LineWalk walk;
    int walked = 0;
    // walked also numbers the records for readFor. It has to rise for skipped records too, which
    // the loop header takes care of.
    for (regions->MoveFirst(); walked < count && !regions->IsEOF(); ++walked, regions->MoveNext()) {
        if (!walk.Fetch(*regions))
            continue;
        if (!walk.ReadParts()) {
            QL_LOG(LogError, 30007);
            return false;
        }
        if (!handled || walk.parts <= 0 || !walk.Finite())
            continue;
        const QlRect2D bounds = walk.geometry->GetBounds();
        const int id = regions->GetID();
        QlPoint2D* points = walk.Points();
        int* counts = walk.Counts();
        const int parts = walk.parts;
        // Inside (1) or outside (0), the boundary counting as `boundary`.
        const auto within = [&](const QlPoint2D& q, unsigned char boundary) {
            return QlRelPointRegion::IsWithin(q, points, counts, parts, &bounds, boundary) == 1;
        };
        // 0 outside, 1 inside, 2 on the boundary.
        const auto grade = [&](const QlPoint2D& q) {
            return QlRelPointRegion::IsWithin(q, points, counts, parts, bounds, 1e-10);
        };
        // A contact lies on the boundary and cannot tell a side by itself, so the side is read at
        // a point taken from it towards the other end of the segment.
        const auto probe = [&](const QlPoint2D& from, const QlPoint2D& towards) {
            return TopoQueryWalk::Probe(from, towards, m_dInterval);
        };
        // Only TopoCross uses this: 0 once the line was seen outside, 1 once it was seen inside.
        int side = -1;  // none yet
        bool contact = false;
        Outcome decided = GoOn;
        // A contact's side against the side of the first one.
        const auto compare = [&](int s) {
            // The first side is only remembered. A later one that differs proves the line to be on
            // both sides of the boundary, which is what a crossing needs.
            if (side < 0)
                side = s;
            else if (s != side)
                decided = Report;
        };
        QlPoint2D* ring = points;
        for (int r = 0; r < parts && decided == GoOn; ring += counts[r], ++r) {
            const int n = counts[r];
            for (int i = 1; i < n && decided == GoOn; ++i) {
                QlPoint2D& e0 = ring[i - 1];
                QlPoint2D& e1 = ring[i];
                if (QlTopoGlobalFunctions::EQ(e0, e1, tolerance))
                    continue;
                int32_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
                // An edge over no cells meets no grid segment. The record stays open, since the
                // line may still lie inside the region.
                if (!CellSpan(env, e0, e1, r0, r1, c0, c1))
                    continue;
                TopoQueryWalk::VisitSpan(env.grid, env.colCount, r0, r1, c0, c1, [&](int k) {
                    if (k < 0 || k + 1 >= stored)
                        return false;
                    QlPoint2D& ga = env.points[k];
                    QlPoint2D& gb = env.points[k + 1];
                    if (TopoQueryWalk::Apart(ga, gb, e0, e1, tolerance))
                        return false;
                    QlPoint2D c, c2;
                    const int kind = QlTopoGlobalFunctions::IntersectLineSectEx(ga, gb, e0, e1, c, c2, tolerance);
                    if (kind == 0)
                        return false;
                    // Set before the kind is looked at, so a line that only runs along the
                    // boundary counts as contact too. The line (2,0) to (8,0) on the lower edge of
                    // a square from 0 to 10 rejects nothing and is reported for TopoTouch after
                    // the walk.
                    contact = true;
                    if (code == QlTopoOperators::TopoIntersect) {
                        decided = Report;
                        return true;
                    }
                    if (kind > 1)
                        return false;
                    // The far end is tried only when the near one does not match, so `from` is the
                    // end at the contact and `towards` the other one. When neither matches, the
                    // branches below use c instead of these two.
                    const bool atStart = QlTopoGlobalFunctions::EQ(c, ga, tolerance);
                    const bool atEnd = !atStart && QlTopoGlobalFunctions::EQ(c, gb, tolerance);
                    const bool atVertex =
                        QlTopoGlobalFunctions::EQ(c, e0, tolerance) || QlTopoGlobalFunctions::EQ(c, e1, tolerance);
                    QlPoint2D& from = atStart ? ga : gb;
                    QlPoint2D& towards = atStart ? gb : ga;
                    switch (code) {
                        case QlTopoOperators::TopoTouch:
                            // The line may end or bend on the boundary as long as it does not go
                            // on into the region. The boundary counts as outside here, so a
                            // segment that runs on along an edge does not reject the record.
                            if (atStart || atEnd) {
                                if (within(probe(from, towards), 0))
                                    decided = Reject;
                            } else if (atVertex) {
                                // Through a ring vertex: a touch unless the line
                                // goes on into the region on either side.
                                if (within(probe(c, ga), 0) || within(probe(c, gb), 0))
                                    decided = Reject;
                            } else {
                                decided = Reject;  // across an edge
                            }
                            break;
                        case QlTopoOperators::TopoWithin:
                            // Crossing an edge between its vertices leaves the region. For the
                            // other contacts the points just inside both ends of the grid segment
                            // are tested, with the boundary counting as inside, so a line along an
                            // edge is still within.
                            if (!atStart && !atEnd && !atVertex)
                                decided = Reject;
                            else if (!within(probe(ga, gb), 1) || !within(probe(gb, ga), 1))
                                decided = Reject;
                            break;
                        case QlTopoOperators::TopoII:
                            // The reverse of the touch rule: what rejects a touch here proves that
                            // the interiors meet. A contact that leads nowhere inside leaves the
                            // record to the end tests below.
                            if (!atStart && !atEnd && !atVertex) {
                                decided = Report;
                            } else if (!atStart && !atEnd) {
                                // Through a ring vertex: the interiors meet where the line
                                // goes on inside, not where it runs along the boundary.
                                if (within(probe(c, ga), 0) || within(probe(c, gb), 0))
                                    decided = Report;
                            } else if (within(probe(from, towards), 0)) {
                                decided = Report;
                            }
                            break;
                        case QlTopoOperators::TopoCross:
                            if (!atStart && !atEnd && !atVertex) {
                                decided = Report;
                            } else if (!atStart && !atEnd) {
                                // Here the line passes a ring vertex between its own ends, so both
                                // directions are graded. Outside with inside is a crossing, and
                                // two boundary grades say nothing. Otherwise the product gives the
                                // side: grades 0 and 2 give 0, grades 1 and 2 give 1, so the
                                // boundary yields to the side that is known.
                                const int g1 = grade(probe(c, ga)), g2 = grade(probe(c, gb));
                                if ((g1 == 0 && g2 == 1) || (g1 == 1 && g2 == 0))
                                    decided = Report;
                                else if (!(g1 == 2 && g2 == 2))
                                    compare((g1 == 0 ? 0 : 1) * (g2 == 0 ? 0 : 1));
                            } else {
                                // A line (-5,5), (0,5), (5,5) bends on the left edge of a square
                                // from 0 to 10. Its first segment ends there and probes outside,
                                // so side becomes 0; the second starts there and probes inside, so
                                // compare(1) reports the crossing. A probe on the boundary is
                                // passed over.
                                const int g = grade(probe(from, towards));
                                if (g != 2)
                                    compare(g);
                            }
                            break;
                        default:
                            break;
                    }
                    return decided != GoOn;
                });
            }
        }
        // The contacts alone did not settle the record. It may have had none, or only such as
        // agree with the relation.
        if (decided == GoOn) {
            const int ends = env.partIndexes.GetSize();
            const auto end = [&](int i) -> const QlPoint2D* {
                const int k = env.partIndexes[i];
                return k >= 0 && k < stored ? &env.points[k] : nullptr;
            };
            switch (code) {
                case QlTopoOperators::TopoCross:
                    // The part ends are held against the side the contacts gave, or against each
                    // other when there was no contact. A line with one part inside and another
                    // outside is therefore a crossing. Ends on the boundary have no side.
                    for (int i = 0; i < ends && decided == GoOn; ++i)
                        if (const QlPoint2D* q = end(i)) {
                            const int g = grade(*q);
                            if (g != 2)
                                compare(g);
                        }
                    break;
                case QlTopoOperators::TopoIntersect:
                case QlTopoOperators::TopoII: {
                    // A line end on the boundary brings no interior inside.
                    const unsigned char boundary = code == QlTopoOperators::TopoIntersect ? 1 : 0;
                    const auto inside = [&](int k) {
                        // An end can come up through several cells and segments. Answering false
                        // the second time is right, because a first answer of true would already
                        // have ended the search.
                        if (readFor[static_cast<size_t>(k)] == walked)
                            return false;
                        readFor[static_cast<size_t>(k)] = walked;
                        return within(env.points[k], boundary);
                    };
                    // These ends are in no cell, so the visit below would miss them.
                    for (size_t i = 0; i < loneEnds.size() && decided == GoOn; ++i)
                        if (inside(loneEnds[i]))
                            decided = Report;
                    // The bounds widened past the point tests' tolerance.
                    const double pad = 1e-7 * (1 + std::fabs(bounds.left) + std::fabs(bounds.right) +
                                                std::fabs(bounds.top) + std::fabs(bounds.bottom)) +
                                       tolerance;
                    int32_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
                    // With bounds from 0 to 100 both ways the pad is 1e-7 * 201, about 2e-5, plus
                    // the tolerance. It grows with the coordinates.
                    if (decided == GoOn &&
                        CellSpan(env, QlPoint2D(bounds.left - pad, bounds.bottom - pad),
                                 QlPoint2D(bounds.right + pad, bounds.top + pad), r0, r1, c0, c1))
                        TopoQueryWalk::VisitSpan(env.grid, env.colCount, r0, r1, c0, c1, [&](int k) {
                            if (k < 0 || k + 1 >= stored)
                                return false;
                            // Both points of the segment are looked at, as either may be a part
                            // end. Vertices between the ends are passed over: without a crossing
                            // they lie on the same side.
                            if ((endMarks[static_cast<size_t>(k)] && inside(k)) ||
                                (endMarks[static_cast<size_t>(k) + 1] && inside(k + 1)))
                                decided = Report;
                            return decided != GoOn;
                        });
                    break;
                }
                case QlTopoOperators::TopoTouch:
                    // Reaching this point means no contact led into the region, so one contact of
                    // any kind makes the touch.
                    if (contact)
                        decided = Report;
                    break;
                case QlTopoOperators::TopoWithin: {
                    // Each listed end must be inside or on the boundary. An index outside the
                    // stored points fails the test, and a grid without part ends is never within.
                    bool all = ends > 0;
                    for (int i = 0; i < ends && all; ++i) {
                        const QlPoint2D* q = end(i);
                        all = q && within(*q, 1);
                    }
                    if (all)
                        decided = Report;
                    break;
                }
                default:
                    break;
            }
        }
        if (decided == Report)
            AppendID(ids, id);
    }
    return true;
}

}  // namespace Qel
