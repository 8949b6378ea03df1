/*
 * Measures how a point lies to a segment, line or polyline, and cuts polylines at a point. The
 * polyline routines walk consecutive vertices, asking QlRelPointLine whether P projects onto or
 * lies on a segment and QlOpPoints for distances, with ProjectPoint supplying the foot. Multi-part
 * overloads take points as one packed array: they check the counts first, then step a part pointer
 * along and combine the single-part results. No state is kept between calls, and unusable input
 * returns 0 or false.
 */
#include "QlOpPointLine.h"

#include <cmath>

#include "QlOpPoints.h"
#include "QlRelPointLine.h"

namespace Qel {

namespace {

bool NearZero(double v)
{
    return v > -1e-10 && v < 1e-10;
}

// Every part count non-negative (a negative one would walk before the array).
bool ValidParts(const int* partCounts, int partCount)
{
    for (int i = 0; i < partCount; ++i)
        if (partCounts[i] < 0)
            return false;
    return true;
}

bool SameXY(const QlPoint3D& a, const QlPoint2D& b)
{
    return QlPoint2D(a.x, a.y) == b;
}

}  // namespace

QlPoint2D QlOpPointLine::ProjectPoint(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B)
{
    if (A == B)
        return A;
    // The equality exit above keeps D, the squared length of AB, from being zero. For A (0,0), B
    // (2,2), P (2,0): w = 2, h = -2, D = 8, so x = 8 / 8 = 1 and y = 8 / 8 = 1, the foot (1,1).
    const double w = B.x - A.x;
    const double h = A.y - B.y;
    const double D = w * w + h * h;
    return QlPoint2D((w * h * (A.y - P.y) + h * h * A.x + w * w * P.x) / D,
                     (w * h * (A.x - P.x) + w * w * A.y + h * h * P.y) / D);
}

double QlOpPointLine::DistanceToSegment(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B)
{
    const double L = QlOpPoints::DistanceSquare(A, B);
    double t = 0;
    // A segment shorter than 1e-5 keeps t at 0 and is measured as the point A, which avoids
    // dividing by almost nothing.
    if (std::fabs(L) >= 1e-10) {
        // The law of cosines gives the position along AB: for A (0,0), B (4,0), P (1,3) it is (10
        // + 16 - 18) / 32 = 0.25, the point (1,0). Clamping then turns a foot beyond an end into
        // that end.
        t = (QlOpPoints::DistanceSquare(A, P) + L - QlOpPoints::DistanceSquare(B, P)) / (2 * L);
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
    }
    return QlOpPoints::Distance(A + t * (B - A), P);
}

double QlOpPointLine::DistanceToLineSquare(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B)
{
    if (A == B)
        return QlOpPoints::DistanceSquare(P, A);
    return QlOpPoints::DistanceSquare(P, ProjectPoint(P, A, B));
}

double QlOpPointLine::DistanceToLine(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B)
{
    return std::sqrt(DistanceToLineSquare(P, A, B));
}

// When P projects outside AB the nearer end decides, A winning a tie, so along is then 0 or the
// full length of AB. P comes last here, unlike in the neighbouring methods.
double QlOpPointLine::DistPtToLinesect(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& P, double& along)
{
    if (A == B) {
        along = 0;
        return QlOpPoints::Distance(A, P);
    }
    if (!QlRelPointLine::IsProjectOnLineSegment(P, A, B)) {
        const double dA = QlOpPoints::Distance(A, P);
        const double dB = QlOpPoints::Distance(B, P);
        if (dB >= dA) {
            along = 0;
            return dA;
        }
        along = QlOpPoints::Distance(A, B);
        return dB;
    }
    const QlPoint2D F = ProjectPoint(P, A, B);
    along = QlOpPoints::Distance(A, F);
    return QlOpPoints::Distance(P, F);
}

// The distance from P is convex along a segment, so its maximum sits at an end and no projection
// is needed.
double QlOpPointLine::MaxDistance(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B)
{
    const double dA = QlOpPoints::Distance(P, A);
    if (A == B)
        return dA;
    const double dB = QlOpPoints::Distance(P, B);
    return dA > dB ? dA : dB;
}

// Only the final measure is spherical: the projection test and the foot treat longitude and
// latitude as plane coordinates.
double QlOpPointLine::RadianDistPointToLinesect(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B,
                                                double radius)
{
    if (A == B)
        return QlOpPoints::SphereDistance(P, A, radius);
    if (QlRelPointLine::IsProjectOnLineSegment(P, A, B))
        return QlOpPoints::SphereDistance(ProjectPoint(P, A, B), P, radius);
    const double dA = QlOpPoints::SphereDistance(A, P, radius);
    const double dB = QlOpPoints::SphereDistance(B, P, radius);
    return dA < dB ? dA : dB;
}

double QlOpPointLine::MaxDistance(const QlPoint2D& P, const QlPoint2D* points, int count)
{
    if (!points || count <= 0)
        return 0;
    double best = 0;
    for (int i = 0; i < count; ++i) {
        const double d = QlOpPoints::DistanceSquare(P, points[i]);
        if (d > best)
            best = d;
    }
    return std::sqrt(best);
}

double QlOpPointLine::MaxDistance(const QlPoint2D& P, const QlPoint2D* points, const int* partCounts, int partCount)
{
    if (!points || !partCounts || partCount <= 0 || !ValidParts(partCounts, partCount))
        return 0;
    double best = 0;
    const QlPoint2D* part = points;
    for (int i = 0; i < partCount; ++i) {
        const double d = MaxDistance(P, part, partCounts[i]);
        if (d > best)
            best = d;
        part += partCounts[i];
    }
    return best;
}

// Without points the result is 0, not limit, so callers have to look at index to tell a hit from a
// miss.
double QlOpPointLine::MinDistanceToVertex(const QlPoint2D& P, const QlPoint2D* points, int count, int& index,
                                          double limit)
{
    index = -1;
    if (!points || count <= 0)
        return 0;
    double best = limit;
    double bestSquare = limit * limit;
    for (int i = 0; i < count; ++i) {
        const double dx = std::fabs(points[i].x - P.x);
        const double dy = std::fabs(points[i].y - P.y);
        // One offset reaching best already rules the vertex out before squaring. best and
        // bestSquare must change together, and the strict comparisons keep the first of equally
        // near vertices.
        if (dx >= best || dy >= best)
            continue;
        const double d2 = dx * dx + dy * dy;
        if (d2 < bestSquare) {
            bestSquare = d2;
            best = std::sqrt(d2);
            index = i;
        }
    }
    return best;
}

// Counts only feet that fall on a segment, so index may stay -1 where a vertex is the nearest
// place; Distance therefore measures the vertices first.
double QlOpPointLine::MinDistanceToSegment(const QlPoint2D& P, const QlPoint2D* points, int count, int& index,
                                           double limit)
{
    index = -1;
    if (!points || count <= 0)
        return 0;
    double bestSquare = limit * limit;
    for (int i = 0; i + 1 < count; ++i) {
        if (!QlRelPointLine::IsProjectOnLineSegment(P, points[i], points[i + 1]))
            continue;
        const double d2 = DistanceToLineSquare(P, points[i], points[i + 1]);
        if (d2 < bestSquare) {
            bestSquare = d2;
            index = i;
        }
    }
    return index < 0 ? limit : std::sqrt(bestSquare);
}

double QlOpPointLine::Distance(const QlPoint2D& P, const QlPoint2D* points, int count)
{
    if (!points || count <= 0)
        return 0;
    int vertex = -1;
    const double vertexDistance = MinDistanceToVertex(P, points, count, vertex, qlinfinitebig());
    if (vertex < 0 || vertexDistance == 0)
        return 0;
    int segment = -1;
    // The vertex distance serves as the limit, so a segment wins only with a strictly nearer foot.
    // For (0,0), (4,0) and P (1,3) the vertices give about 3.162, then the segment gives 3.
    const double segmentDistance = MinDistanceToSegment(P, points, count, segment, vertexDistance);
    return segment >= 0 ? segmentDistance : vertexDistance;
}

double QlOpPointLine::Distance(const QlPoint2D& P, const QlPoint2D* points, const int* partCounts, int partCount)
{
    if (!points || !partCounts || partCount <= 0 || !ValidParts(partCounts, partCount))
        return 0;
    double best = qlinfinitebig();
    const QlPoint2D* part = points;
    for (int i = 0; i < partCount; ++i) {
        const double d = Distance(P, part, partCounts[i]);
        if (d < best)
            best = d;
        if (NearZero(best))
            return 0;
        part += partCounts[i];
    }
    return best;
}

// Finds the nearest place anywhere on the polyline, inside segments as well as at vertices. While
// distance is -1 nothing has been found yet; on a tie the earlier segment keeps its point.
bool QlOpPointLine::NearestPointToVertex(const QlPoint2D& P, const QlPoint2D* points, int count, QlPoint2D& nearest,
                                         double& distance)
{
    if (!points || count <= 0)
        return false;
    if (count == 1) {
        nearest = points[0];
        distance = QlOpPoints::Distance(P, points[0]);
        return true;
    }
    distance = -1;
    for (int i = 0; i + 1 < count; ++i) {
        const QlPoint2D& a = points[i];
        const QlPoint2D& b = points[i + 1];
        QlPoint2D candidate;
        double d;
        if (a == b) {
            candidate = a;
            d = QlOpPoints::Distance(a, P);
        } else if (QlRelPointLine::IsProjectOnLineSegment(P, a, b)) {
            candidate = ProjectPoint(P, a, b);
            d = QlOpPoints::Distance(candidate, P);
        } else {
            const double dA = QlOpPoints::Distance(a, P);
            const double dB = QlOpPoints::Distance(b, P);
            candidate = dA < dB ? a : b;
            d = dA < dB ? dA : dB;
        }
        if (distance < 0 || d < distance) {
            nearest = candidate;
            distance = d;
        }
        if (NearZero(distance))
            break;
    }
    return distance > 0 || NearZero(distance);
}

bool QlOpPointLine::NearestPointToVertex(const QlPoint2D& P, const QlPoint2D* points, const int* partCounts,
                                         int partCount, QlPoint2D& nearest, double& distance)
{
    if (!points || !partCounts || partCount <= 0 || !ValidParts(partCounts, partCount))
        return false;
    // Stays -1 when all parts are empty, which makes the method return false with distance set to
    // -1 and nearest untouched.
    double best = -1;
    const QlPoint2D* part = points;
    for (int i = 0; i < partCount; ++i) {
        QlPoint2D p;
        double d = -1;
        if (NearestPointToVertex(P, part, partCounts[i], p, d) && (best < 0 || d < best)) {
            best = d;
            nearest = p;
        }
        if (best >= 0 && NearZero(best))
            break;
        part += partCounts[i];
    }
    distance = best;
    return best > -1e-10;
}

// Cuts at the first place where P lies, and both halves contain the cut. For (0,0), (4,0), (4,4)
// and P (4,2), first is (0,0), (4,0), (4,2) and second is (4,2), (4,4). points must not refer to
// storage of first or second, which are cleared before it is read.
bool QlOpPointLine::Split(const QlPoint2D& P, const QlPoint2D* points, int count, QlArray<QlPoint2D>& first,
                          QlArray<QlPoint2D>& second)
{
    if (!points || count <= 0)
        return false;
    first.RemoveAll();
    second.RemoveAll();
    for (int i = 0; i + 1 < count; ++i) {
        if (P == points[i]) {
            first.Append(points, i + 1);
            second.Append(points + i, count - i);
            return true;
        }
        // A hit on points[i + 1] is left to the next round or the check after the loop; cutting
        // here would put that vertex into second twice.
        if (QlRelPointLine::IsOnLineSegment(P, points[i], points[i + 1], 1e-10) && P != points[i + 1]) {
            first.Append(points, i + 1);
            first.Add(P);
            second.Add(P);
            second.Append(points + i + 1, count - i - 1);
            return true;
        }
    }
    if (P == points[count - 1]) {
        first.Append(points, count);
        second.Add(P);
        return true;
    }
    return false;
}

bool QlOpPointLine::Split(const QlPoint2D& P, const QlPoint3D* points, int count, QlArray<QlPoint3D>& first,
                          QlArray<QlPoint3D>& second)
{
    if (!points || count <= 0)
        return false;
    first.RemoveAll();
    second.RemoveAll();
    for (int i = 0; i + 1 < count; ++i) {
        const QlPoint3D& a = points[i];
        const QlPoint3D& b = points[i + 1];
        if (SameXY(a, P)) {
            first.Append(points, i + 1);
            second.Append(points + i, count - i);
            return true;
        }
        const QlPoint2D a2(a.x, a.y), b2(b.x, b.y);
        // The a2 != b2 test protects the division below, so a segment that only rises in z is
        // passed over. With z 10 at (0,0), 20 at (4,0) and P (1,0), the new vertex gets 10 + 10 *
        // 1 / 4 = 12.5.
        if (a2 != b2 && !SameXY(b, P) && QlRelPointLine::IsOnLineSegment(P, a2, b2, 1e-10)) {
            const double z = a.z + (b.z - a.z) * QlOpPoints::Distance(a2, P) / QlOpPoints::Distance(a2, b2);
            const QlPoint3D cut(P.x, P.y, z);
            first.Append(points, i + 1);
            first.Add(cut);
            second.Add(cut);
            second.Append(points + i + 1, count - i - 1);
            return true;
        }
    }
    if (SameXY(points[count - 1], P)) {
        first.Append(points, count);
        second.Add(points[count - 1]);
        return true;
    }
    return false;
}

// Each hit closes the open piece with P and moves start on. For (0,0), (4,0), (4,4), (2,4), (2,-2)
// and P (2,0) the pieces are (0,0), (2,0); then (2,0), (4,0), (4,4), (2,4), (2,0); then (2,0),
// (2,-2). The loop begins at vertex 1, so P on the first vertex makes no cut there.
bool QlOpPointLine::Break(const QlPoint2D& P, const QlPoint2D* points, int count,
                          QlArray<QlArray<QlPoint2D>*>& pieces)
{
    if (!points || count < 2)
        return false;
    pieces.RemoveAll();
    int start = 0;
    bool startWithP = false;
    // A piece: P when the cut before it fell inside a segment, then points[start..end-1].
    auto makePiece = [&](int end, bool closeWithP) {
        QlArray<QlPoint2D>* piece = new QlArray<QlPoint2D>;
        if (startWithP)
            piece->Add(P);
        piece->Append(points + start, end - start);
        if (closeWithP)
            piece->Add(P);
        pieces.Add(piece);
    };
    for (int i = 1; i < count; ++i) {
        if (P == points[i]) {
            makePiece(i, true);
            start = i;
            // points[i] itself opens the next piece, so P must not be put in front of it as well.
            startWithP = false;
        } else if (P != points[i - 1] && QlRelPointLine::IsOnLineSegment(P, points[i - 1], points[i], 1e-10)) {
            makePiece(i, true);
            start = i;
            startWithP = true;
        }
    }
    // A cut sets start to at least 1, so 0 means that P was not met and no piece was made.
    if (start > 0)
        makePiece(count, false);
    return pieces.GetSize() > 0;
}

// True means that the input was usable, not that a cut was made: a part that Break leaves uncut is
// copied whole, so each part is represented in pieces.
bool QlOpPointLine::Break(const QlPoint2D& P, const QlPoint2D* points, const int* partCounts, int partCount,
                          QlArray<QlArray<QlPoint2D>*>& pieces)
{
    if (!points || !partCounts || partCount <= 0 || !ValidParts(partCounts, partCount))
        return false;
    pieces.RemoveAll();
    const QlPoint2D* part = points;
    QlArray<QlArray<QlPoint2D>*> partPieces;
    for (int i = 0; i < partCount; ++i) {
        if (Break(P, part, partCounts[i], partPieces)) {
            pieces.Append(partPieces);
        } else {
            QlArray<QlPoint2D>* whole = new QlArray<QlPoint2D>;
            whole->Append(part, partCounts[i]);
            pieces.Add(whole);
        }
        partPieces.RemoveAll();
        part += partCounts[i];
    }
    return true;
}

}  // namespace Qel
