// Whole polylines: mutual crossings, densifying, splitting, offset, resampling.
#include <cmath>

#include "QlOpLines.h"
#include "QlOpPoints.h"

namespace Qel {

namespace {

// Finds where polylines cross, densifies or cuts them there, and builds offset or thinned copies.
// IntersectLine and SplitLine test segment pairs with IntersectLineSegs and pass hits to Record,
// which marks an existing vertex or keeps a new point for its segment. SortInserted must order
// those points before they go into the line, as they arrive in the order of the other line's
// segments. Parallel and ReSample work on a single line and need none of this.
const double kTwoPi = 6.283185307179586;

// The points inserted into one segment, sorted by distance from its start
// (exchange sort); with a positive tolerance, points whose distance is within
// it of an earlier one are dropped first.
void SortInserted(QlArray<QlPoint2D>& pts, const QlPoint2D& start, double tolerance)
{
    // Distances are kept beside the points, so both arrays must be changed together.
    QlArray<double> dist;
    for (int k = 0; k < pts.GetSize(); ++k)
        dist.Add(QlOpPoints::Distance(start, pts[k]));
    if (tolerance > 0) {
        for (int k = 1; k < pts.GetSize();) {
            bool repeat = false;
            for (int e = 0; e < k && !repeat; ++e)
                repeat = std::fabs(dist[k] - dist[e]) < tolerance;
            if (repeat) {
                // k stays put, because the next point has moved into this place. With tolerance
                // 0.1, distances 5, 2, 5.05 lose the third and are then sorted to 2, 5.
                pts.RemoveAt(k);
                dist.RemoveAt(k);
            } else {
                ++k;
            }
        }
    }
    const int n = pts.GetSize();
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            if (dist[b] < dist[a]) {
                std::swap(dist[a], dist[b]);
                std::swap(pts[a], pts[b]);
            }
}

// Records a crossing P of segment i of a line: marks a vertex within the
// tolerance (or equal, for a zero tolerance) or keeps P for insertion.
void Record(const QlPoint2D* line, int i, const QlPoint2D& P, double tolerance, QlArray<unsigned char>& marks,
            QlArray<QlArray<QlPoint2D>>& inserted)
{
    const bool near0 = tolerance > 0 ? QlOpPoints::Distance(line[i], P) < tolerance : line[i] == P;
    const bool near1 = tolerance > 0 ? QlOpPoints::Distance(line[i + 1], P) < tolerance : line[i + 1] == P;
    // The start wins when both ends are near. A mark is a flag, so a vertex hit from both
    // neighbouring segments counts once.
    if (near0)
        marks[i] = 1;
    else if (near1)
        marks[i + 1] = 1;
    else
        inserted[i].Add(P);
}

// The densified line with the positions of marked vertices and inserted points.
void Densify(const QlPoint2D* line, int count, const QlArray<unsigned char>& marks,
             QlArray<QlArray<QlPoint2D>>& inserted, double tolerance, QlArray<QlPoint2D>& dense, QlArray<int>& at)
{
    dense.RemoveAll();
    for (int i = 0; i < count; ++i) {
        // The size before adding is the index the vertex will take. For three vertices with the
        // second marked and one point in the first segment, at becomes 1, 2. A mark on the last
        // vertex adds no entry.
        if (i + 1 < count && marks[i])
            at.Add(dense.GetSize());
        dense.Add(line[i]);
        if (i + 1 < count) {
            SortInserted(inserted[i], line[i], tolerance);
            for (int k = 0; k < inserted[i].GetSize(); ++k) {
                at.Add(dense.GetSize());
                dense.Add(inserted[i][k]);
            }
        }
    }
}

}  // namespace

// Adds to points without clearing it, and keeps repeats such as a crossing at a vertex found from
// two segments.
bool QlOpLines::IntersetPolylines(const QlPoint2D* line1, int count1, const QlPoint2D* line2, int count2,
                                  QlArray<QlPoint2D>& points)
{
    if (!line1 || !line2 || count1 < 2 || count2 < 2)
        return false;
    bool found = false;
    for (int i = 0; i + 1 < count1; ++i)
        for (int j = 0; j + 1 < count2; ++j) {
            QlPoint2D P;
            if (IntersectLineSegs(line1[i], line1[i + 1], line2[j], line2[j + 1], P)) {
                points.Add(P);
                found = true;
            }
        }
    return found;
}

bool QlOpLines::IntersetPolyPolylines(const QlPoint2D* points1, const int* partCounts1, int parts1,
                                      const QlPoint2D* points2, const int* partCounts2, int parts2,
                                      QlArray<QlPoint2D>& points)
{
    if (!points1 || !partCounts1 || !points2 || !partCounts2 || parts1 <= 0 || parts2 <= 0)
        return false;
    const QlPoint2D* a = points1;
    for (int i = 0; i < parts1; ++i) {
        const int na = partCounts1[i] > 0 ? partCounts1[i] : 0;
        const QlPoint2D* b = points2;
        for (int j = 0; j < parts2; ++j) {
            const int nb = partCounts2[j] > 0 ? partCounts2[j] : 0;
            IntersetPolylines(a, na, b, nb, points);
            b += nb;
        }
        a += na;
    }
    // Repeats are cleaned out over the whole of points, including what it held before the call;
    // the result counts those earlier points too.
    QlArray<QlPoint2D> clean;
    QlOpPoints::CleanRepeat(points.GetData(), points.GetSize(), clean);
    if (clean.GetSize() < points.GetSize())
        points = clean;
    return points.GetSize() > 0;
}

// True needs an entry in both at1 and at2, but the dense lines are filled even without a crossing.
// at1 and at2 are cleared here because Densify only appends to them.
bool QlOpLines::IntersectLine(QlPoint2D* line1, QlPoint2D* line2, int count1, int count2, QlArray<QlPoint2D>& dense1,
                              QlArray<QlPoint2D>& dense2, QlArray<int>& at1, QlArray<int>& at2, double tolerance)
{
    if (!line1 || !line2 || count1 <= 0 || count2 <= 0)
        return false;
    // A tolerance near zero is raised to 1e-10, so Record and SortInserted compare distances here
    // and not exact equality.
    if (tolerance < 0 || std::fabs(tolerance) < 1e-10)
        tolerance = 1e-10;
    at1.RemoveAll();
    at2.RemoveAll();
    QlArray<unsigned char> marks1, marks2;
    marks1.SetSize(count1);
    marks2.SetSize(count2);
    QlArray<QlArray<QlPoint2D>> ins1, ins2;
    ins1.SetSize(count1);
    ins2.SetSize(count2);
    for (int i = 0; i + 1 < count1; ++i)
        for (int j = 0; j + 1 < count2; ++j) {
            QlPoint2D P;
            if (!IntersectLineSegs(line1[i], line1[i + 1], line2[j], line2[j + 1], P))
                continue;
            Record(line1, i, P, tolerance, marks1, ins1);
            Record(line2, j, P, tolerance, marks2, ins2);
        }
    Densify(line1, count1, marks1, ins1, tolerance, dense1, at1);
    Densify(line2, count2, marks2, ins2, tolerance, dense2, at2);
    return at1.GetSize() > 0 && at2.GetSize() > 0;
}

// Deals the pieces out to A and B in turn, starting with A. A line from x = 0 to 10 cut at 3 and 7
// puts 0 to 3 and 7 to 10 into A, and 3 to 7 into B. An uncut line goes to A whole, and the result
// is still true.
bool QlOpLines::SplitLine(QlPoint2D* line, int count, QlPoint2D* cutter, int cutterCount,
                          QlArray<QlPoint2D>& pointsA, QlArray<int>& countsA, QlArray<QlPoint2D>& pointsB,
                          QlArray<int>& countsB)
{
    if (!line || !cutter || count < 1 || cutterCount < 1)
        return false;
    pointsA.RemoveAll();
    countsA.RemoveAll();
    pointsB.RemoveAll();
    countsB.RemoveAll();
    QlArray<unsigned char> marks;
    marks.SetSize(count);
    QlArray<QlArray<QlPoint2D>> inserted;
    inserted.SetSize(count);
    for (int i = 0; i + 1 < count; ++i)
        for (int j = 0; j + 1 < cutterCount; ++j) {
            QlPoint2D P;
            if (IntersectLineSegs(line[i], line[i + 1], cutter[j], cutter[j + 1], P))
                Record(line, i, P, 0, marks, inserted);
        }

    bool toA = true;
    QlArray<QlPoint2D> piece;
    // Closes the current piece and switches sides. The cut point has to be added again afterwards,
    // as it also starts the next piece.
    auto emit = [&]() {
        QlArray<QlPoint2D>& pts = toA ? pointsA : pointsB;
        QlArray<int>& counts = toA ? countsA : countsB;
        for (int k = 0; k < piece.GetSize(); ++k)
            pts.Add(piece[k]);
        counts.Add(piece.GetSize());
        toA = !toA;
        piece.RemoveAll();
    };
    piece.Add(line[0]);
    for (int i = 0; i + 1 < count; ++i) {
        // A mark on the first vertex closes a piece of one point. The last vertex is not checked,
        // since nothing follows it.
        if (marks[i]) {
            emit();
            piece.Add(line[i]);
        }
        SortInserted(inserted[i], line[i], 0);
        for (int k = 0; k < inserted[i].GetSize(); ++k) {
            piece.Add(inserted[i][k]);
            emit();
            piece.Add(inserted[i][k]);
        }
        piece.Add(line[i + 1]);
    }
    emit();
    return true;
}

// out[i] is the offset of points[i], so indices match. For (0,0), (10,0), (10,10) and distance 1
// the corner goes to (9,1) and the ends to (0,1) and (9,10).
bool QlOpLines::Parallel(const QlPoint2D* points, int count, double distance, QlArray<QlPoint2D>& out)
{
    if (!points || count < 2)
        return false;
    out.SetSize(count);
    const bool closed = count > 3 && points[0] == points[count - 1];
    int prev = 0;
    int i = 1;
    while (i <= count - 2) {
        // prev must differ from the current vertex, because a leg of zero length has no direction
        // for FindBisectorPoint.
        if (points[i] != points[i - 1])
            prev = i - 1;
        if (points[i] != points[i + 1]) {
            out[i] = FindBisectorPoint(points[prev], points[i], points[i + 1], distance);
            ++i;
            continue;
        }
        int next = i + 1;
        while (next < count && points[next] == points[i])
            ++next;
        if (next == count)
            break;  // the run reaches the last point: filled with the end below
        // One corner serves the whole run of equal points, taken from the distinct vertices on
        // either side.
        const QlPoint2D corner = FindBisectorPoint(points[prev], points[i], points[next], distance);
        for (int k = i; k < next; ++k)
            out[k] = corner;
        prev = i;
        i = next;
    }
    // Both ends of a closed line get the same corner, so the offset line closes too.
    if (closed) {
        out[0] = FindBisectorPoint(points[count - 2], points[0], points[1], distance);
        out[count - 1] = out[0];
    } else {
        out[0] = FindPoint(points[0], points[1], distance, 90);
        // A repeated last point is offset against the last vertex that differs from it.
        int before = count - 2;
        while (before > 0 && points[before] == points[count - 1])
            --before;
        // The direction here runs backwards from the last point, so the negative distance puts the
        // offset on the same side as at the start.
        out[count - 1] = FindPoint(points[count - 1], points[before], -distance, 90);
    }
    // A run of equal points reaching the last point takes the end's offset.
    for (int k = count - 2; k >= 1 && points[k] == points[count - 1]; --k)
        out[k] = out[count - 1];
    return true;
}

// Thins the line by holding a range of directions, low to high, seen from the last kept point.
// Points inside the range are passed over and narrow it; the first one outside makes the point
// before it the new anchor.
bool QlOpLines::ReSample(const QlPoint2D* points, int count, double tolerance, QlArray<QlPoint2D>& out)
{
    if (!points || tolerance < 0)
        return false;
    out.RemoveAll();
    if (count <= 2)
        return false;
    out.Add(points[0]);
    QlPoint2D anchor = points[0];
    double low = 0, high = kTwoPi;
    bool pending = false;
    int i = 1;
    while (i < count) {
        const QlPoint2D& p = points[i];
        const double dx = p.x - anchor.x;
        const double dy = p.y - anchor.y;
        const double d = std::hypot(dx, dy);
        bool inside = false;
        // At the anchor's own position there is no direction. If points are pending, the line has
        // come back on itself, so control falls through to keep the previous point.
        if (d < 1e-10) {
            if (!pending) {
                ++i;
                continue;
            }
        } else {
            double c = dx / d;
            // Rounding may push the quotient just past 1, where acos gives no number.
            c = c > 1 ? 1 : (c < -1 ? -1 : c);
            const double s = dy / d;
            double theta = std::acos(c);
            if (!(s > 0 || std::fabs(s) < 1e-10))
                theta = kTwoPi - theta;
            if ((theta > low && theta < high) || std::fabs(theta - low) < 1e-10 || std::fabs(theta - high) < 1e-10) {
                // A point 10 away with tolerance 1 allows atan(0.1), about 0.1 radians, to either
                // side; nearer points allow more.
                const double alpha = std::atan(tolerance / d);
                low = std::fmax(low, theta - alpha);
                high = std::fmin(high, theta + alpha);
                pending = true;
                ++i;
                inside = true;
            }
        }
        if (!inside && !pending) {
            ++i;  // no direction (not a number): the point is skipped
            continue;
        }
        // i is not advanced, so the same point is tried again from the new anchor. With the range
        // reset it is accepted or skipped, so the loop moves on.
        if (!inside) {
            anchor = points[i - 1];
            out.Add(anchor);
            low = 0;
            high = kTwoPi;
            pending = false;
        }
    }
    out.Add(points[count - 1]);
    // Nothing was dropped, so out is emptied and false tells this apart from a thinned line.
    if (out.GetSize() == count) {
        out.RemoveAll();
        return false;
    }
    return true;
}

}  // namespace Qel
