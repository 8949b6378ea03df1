// The buffer parameters and the classic buffer: capsules of segments united
// by halving the point sequence.
#include "QlBuffer.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "Algorithm/QlGeneralPolygonClip.h"
#include "Algorithm/QlOpRegions.h"
#include "Algorithm/QlPolygonClipRun.h"
#include "Algorithm/QlRegionIndex.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Algorithm/QlSegmentClip.h"

#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "QlBufferOutlineShared.h"
#include "QlBufferShared.h"

namespace Qel {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// sin and cos of pi / n, kept for the n asked last.
void StepTrig(int n, double& sinT, double& cosT)
{
    thread_local int last = 0;
    thread_local double lastSin = 0, lastCos = 1;
    if (n != last) {
        const double theta = kPi / n;
        lastSin = std::sin(theta);
        lastCos = std::cos(theta);
        last = n;
    }
    sinT = lastSin;
    cosT = lastCos;
}

// Pieces united by UniteRings at once; more are halved.
constexpr int kUniteBlock = 256;
constexpr double kSimpleCrowd = 32;
// Neighbouring simple pieces united first, kNeighbourRun at a time, where
// the classic buffer's segments are on average shorter than kShortSegment
// radii (more at a time, or a second such step, took longer).
constexpr int kNeighbourRun = 4;
constexpr double kShortSegment = 8;

struct UniteBox {
    double x0, y0, x1, y1;
};

// The pieces of one block: ring k at points[from[k]], from[k + 1] - from[k]
// points.
struct UniteBlock {
    std::vector<QlPoint2D> points;
    std::vector<int> from;
    std::vector<UniteBox> boxes;
};

// The rings of the block's pieces listed, one after another.
void UniteAppend(const UniteBlock& block, const std::vector<int>& pieces, QlBufferShared::Rings& out)
{
    for (int k : pieces) {
        const QlPoint2D* p = block.points.data() + block.from[size_t(k)];
        const int n = block.from[size_t(k) + 1] - block.from[size_t(k)];
        out.points.insert(out.points.end(), p, p + n);
        out.counts.push_back(n);
    }
}

// The union of groups from .. to - 1, halved.
bool UniteGroups(const UniteBlock& block, const std::vector<std::vector<int>>& groups, size_t from, size_t to,
                 QlBufferShared::Rings& out)
{
    if (to - from == 1) {
        UniteAppend(block, groups[from], out);
        return true;
    }
    const size_t half = from + (to - from) / 2;
    QlBufferShared::Rings a, b;
    return UniteGroups(block, groups, from, half, a) && UniteGroups(block, groups, half, to, b) &&
           QlBufferShared::Unite(a, b, out);
}

// The union of the block's pieces of any shape: each piece joins the first
// group whose pieces' boxes all keep apart from its box, so a group's rings
// unite without the clipper; the groups are united by halving.
bool UniteGrouped(const UniteBlock& block, const std::vector<int>& pieces, QlBufferShared::Rings& out, bool& clipped)
{
    std::vector<std::vector<int>> groups;
    for (int k : pieces) {
        const UniteBox& b = block.boxes[size_t(k)];
        size_t g = 0;
        for (; g < groups.size(); ++g) {
            bool apart = true;
            for (int o : groups[g]) {
                const UniteBox& a = block.boxes[size_t(o)];
                if (!(a.x1 < b.x0 || b.x1 < a.x0 || a.y1 < b.y0 || b.y1 < a.y0)) {
                    apart = false;
                    break;
                }
            }
            if (apart)
                break;
        }
        if (g == groups.size())
            groups.emplace_back();
        groups[g].push_back(k);
    }
    if (groups.empty())
        return true;
    if (groups.size() > 1)
        clipped = true;
    return UniteGroups(block, groups, 0, groups.size(), out);
}

// Each run of kNeighbourRun contours one after another replaced by their
// union where that is one ring (a run closing round a hole stays as it
// is); held keeps the rings made.
void UniteNeighbours(std::vector<gpc_list>& contours, std::deque<std::vector<QlPoint2D>>& held)
{
    std::vector<gpc_list> out;
    out.reserve(contours.size() / size_t(kNeighbourRun) + 1);
    for (size_t g = 0; g < contours.size(); g += size_t(kNeighbourRun)) {
        const size_t end = std::min(contours.size(), g + size_t(kNeighbourRun));
        Taggpc_polygon run;
        run.contourCount = int(end - g);
        run.contours = contours.data() + g;
        QlPoint2D* points = nullptr;
        int* counts = nullptr;
        int parts = 0;
        if (end - g > 1)
            UniteToClosedRings(&run, points, counts, parts);
        std::unique_ptr<QlPoint2D[]> heldPoints(points);
        std::unique_ptr<int[]> heldCounts(counts);
        if (parts == 1 && points && counts && counts[0] >= 4) {
            held.emplace_back(points, points + counts[0]);
            gpc_list united;
            united.vertices = held.back().data();
            united.vertexCount = counts[0] - 1;
            out.push_back(united);
        } else {
            out.insert(out.end(), contours.begin() + std::ptrdiff_t(g), contours.begin() + std::ptrdiff_t(end));
        }
    }
    contours = std::move(out);
}

// Takes the clipper's new[] arrays of rings into out, freeing them: false
// when no ring came.
bool TakeRings(QlPoint2D* points, int* counts, int parts, QlBufferShared::Rings& out)
{
    std::unique_ptr<QlPoint2D[]> heldPoints(points);
    std::unique_ptr<int[]> heldCounts(counts);
    if (parts < 1 || !points || !counts)
        return false;
    size_t total = 0;
    for (int k = 0; k < parts; ++k)
        total += size_t(counts[k] > 0 ? counts[k] : 0);
    out.points.assign(points, points + total);
    out.counts.assign(counts, counts + parts);
    return true;
}

// The union of the contours (each without its closing point) by one
// nonzero run of the clipper.
bool UniteContours(std::vector<gpc_list>& contours, QlBufferShared::Rings& out)
{
    Taggpc_polygon rings;
    rings.contourCount = int(contours.size());
    rings.contours = contours.data();
    QlPoint2D* points = nullptr;
    int* counts = nullptr;
    int parts = 0;
    UniteToClosedRings(&rings, points, counts, parts);
    return TakeRings(points, counts, parts, out);
}

// The union of the block's simple pieces: as they are where their boxes all
// keep apart, else by one run of the clipper over all of them, a point
// inside where any piece holds it.
bool UniteSimple(const UniteBlock& block, const std::vector<int>& pieces, QlBufferShared::Rings& out, bool& clipped,
                 bool neighbours)
{
    bool apart = true;
    for (size_t i = 0; i < pieces.size() && apart; ++i) {
        const UniteBox& a = block.boxes[size_t(pieces[i])];
        for (size_t j = i + 1; j < pieces.size(); ++j) {
            const UniteBox& b = block.boxes[size_t(pieces[j])];
            if (!(a.x1 < b.x0 || b.x1 < a.x0 || a.y1 < b.y0 || b.y1 < a.y0)) {
                apart = false;
                break;
            }
        }
    }
    if (apart) {
        UniteAppend(block, pieces, out);
        return true;
    }
    clipped = true;
    // A run's cost grows with the edges a scan line meets, about twice the
    // pieces' heights over the height of them all: where they pile up (long
    // pieces crossing one another), the halves go on their own, their
    // unions keeping only the boundaries for the run above them.
    if (pieces.size() > 8) {
        double heights = 0, low = block.boxes[size_t(pieces[0])].y0, high = block.boxes[size_t(pieces[0])].y1;
        for (int k : pieces) {
            const UniteBox& b = block.boxes[size_t(k)];
            heights += b.y1 - b.y0;
            low = std::min(low, b.y0);
            high = std::max(high, b.y1);
        }
        if (2 * heights > kSimpleCrowd * (high - low)) {
            const auto half = pieces.begin() + std::ptrdiff_t(pieces.size() / 2);
            QlBufferShared::Rings a, b;
            return UniteSimple(block, std::vector<int>(pieces.begin(), half), a, clipped, neighbours) &&
                   UniteSimple(block, std::vector<int>(half, pieces.end()), b, clipped, neighbours) &&
                   QlBufferShared::Unite(a, b, out);
        }
    }
    // Each ring without its closing point.
    std::vector<gpc_list> contours(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        const int k = pieces[i];
        contours[i].vertices = const_cast<QlPoint2D*>(block.points.data()) + block.from[size_t(k)];
        contours[i].vertexCount = block.from[size_t(k) + 1] - block.from[size_t(k)] - 1;
    }
    // Where pieces one after another overlap much (capsules of segments
    // short beside the radius), a scan line meets many edges of them: runs
    // of them go first to runs of their own, whose unions keep only their
    // boundaries for the run of them all.
    std::deque<std::vector<QlPoint2D>> held;
    if (neighbours)
        UniteNeighbours(contours, held);
    return UniteContours(contours, out);
}

bool UniteRange(int from, int to, const std::function<bool(int, std::vector<QlPoint2D>&)>& ring,
                QlBufferShared::Rings& out, bool& clipped, bool simple, bool neighbours)
{
    if (to - from > kUniteBlock) {
        const int half = from + (to - from) / 2;
        QlBufferShared::Rings a, b;
        if (!UniteRange(from, half, ring, a, clipped, simple, neighbours) ||
            !UniteRange(half, to, ring, b, clipped, simple, neighbours))
            return false;
        if (!a.counts.empty() && !b.counts.empty())
            clipped = true;
        return QlBufferShared::Unite(a, b, out);
    }
    UniteBlock block;
    std::vector<int> pieces;
    block.from.push_back(0);
    for (int i = from; i < to; ++i) {
        if (!ring(i, block.points)) {
            block.points.resize(size_t(block.from.back()));
            continue;
        }
        const size_t start = size_t(block.from.back());
        if (block.points.size() < start + 3) {
            block.points.resize(start);
            continue;
        }
        UniteBox box{block.points[start].x, block.points[start].y, block.points[start].x, block.points[start].y};
        for (size_t k = start + 1; k < block.points.size(); ++k) {
            const QlPoint2D& p = block.points[k];
            box.x0 = std::min(box.x0, p.x);
            box.x1 = std::max(box.x1, p.x);
            box.y0 = std::min(box.y0, p.y);
            box.y1 = std::max(box.y1, p.y);
        }
        pieces.push_back(int(block.boxes.size()));
        block.boxes.push_back(box);
        block.from.push_back(int(block.points.size()));
    }
    return simple ? UniteSimple(block, pieces, out, clipped, neighbours) : UniteGrouped(block, pieces, out, clipped);
}

}  // namespace

double QlBuffer::m_dBufferRadius = 0;
double QlBuffer::m_dBufferRadius2 = 0;
int QlBuffer::m_nSemicircleSegments = 12;
QlPoint2D* QlBuffer::m_pCirclePoints = nullptr;
double QlBuffer::m_dBufferRadiusEx = 0;
double QlBuffer::m_dBufferRadius2Ex = 0;
double QlBuffer::m_dBufferRadiusExAbs = 0;
int QlBuffer::m_nSemicircleSegmentsEx = 12;
double QlBuffer::m_dTolerance = 1e-10;

std::recursive_mutex& QlBufferShared::Lock()
{
    static std::recursive_mutex lock;
    return lock;
}

bool QlBufferShared::UniteInto(QlGeoRegion& into, const QlGeometry& other)
{
    QlGeometry* result = nullptr;
    const bool united = QlGeoOperator::Union(&into, &other, result) != 0;
    std::unique_ptr<QlGeometry> held(result);
    const QlGeoRegion* region = dynamic_cast<const QlGeoRegion*>(held.get());
    if (!united || !region)
        return false;
    into = *region;
    return true;
}

bool QlBufferShared::Unite(Rings& a, Rings& b, Rings& out)
{
    if (a.counts.empty() || b.counts.empty()) {
        Rings& given = a.counts.empty() ? b : a;
        if (&out != &given)
            out = std::move(given);
        return true;
    }
    QlPoint2D* points = nullptr;
    int* counts = nullptr;
    int parts = 0;
    const bool united = QlOpRegions::Intersects(a.points.data(), a.counts.data(), int(a.counts.size()),
                                                b.points.data(), b.counts.data(), int(b.counts.size()), points,
                                                counts, parts, 2) != 0;
    return TakeRings(points, counts, united ? parts : 0, out);
}

bool QlBufferShared::UniteRings(int count, const std::function<bool(int, std::vector<QlPoint2D>&)>& ring,
                                Rings& out, bool* pClipped, bool simple, bool neighbours)
{
    out.points.clear();
    out.counts.clear();
    bool clipped = false;
    const bool united = UniteRange(0, count, ring, out, clipped, simple, neighbours);
    if (pClipped)
        *pClipped = clipped;
    return united;
}

void QlBufferShared::Clockwise(Rings& rings)
{
    size_t from = 0;
    for (int n : rings.counts) {
        const QlPoint2D* p = rings.points.data() + from;
        double twice = 0;
        for (int i = 0; i + 1 < n; ++i)
            twice += (p[i].x - p[0].x) * (p[i + 1].y - p[0].y) - (p[i + 1].x - p[0].x) * (p[i].y - p[0].y);
        if (twice > 0)
            std::reverse(rings.points.begin() + std::ptrdiff_t(from), rings.points.begin() + std::ptrdiff_t(from + n));
        from += size_t(n);
    }
}

bool QlBufferShared::MakeRegion(const Rings& rings, QlGeoRegion& region)
{
    if (rings.counts.empty()) {
        region.Clear();
        return true;
    }
    return region.Make(rings.points.data(), rings.counts.data(), int(rings.counts.size())) != 0;
}

QlBuffer::~QlBuffer() = default;

void QlBuffer::SetParam(double dRadius, int nSegments)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    double radius = dRadius;
    if (!(radius >= 1e-10))
        radius = 20.0;
    m_dBufferRadius = radius;
    m_dBufferRadius2 = radius * radius;
    int segments = nSegments;
    if (segments < 4)
        segments = 25;
    else if (segments > 200)
        segments = 200;
    m_nSemicircleSegments = segments;
    m_dBufferRadiusEx = radius;
    m_dBufferRadiusExAbs = std::fabs(radius);
    m_nSemicircleSegmentsEx = segments;
    m_dBufferRadius2Ex = radius * radius;
}

double QlBuffer::CosAdd(double sinA, double sinB, double cosA, double cosB) { return cosA * cosB - sinA * sinB; }

double QlBuffer::SinAdd(double sinA, double sinB, double cosA, double cosB) { return sinB * cosA + sinA * cosB; }

void QlBuffer::Init()
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    delete[] m_pCirclePoints;
    m_pCirclePoints = nullptr;
    if (m_nSemicircleSegments < 1)
        return;
    m_pCirclePoints = new QlPoint2D[2 * size_t(m_nSemicircleSegments)];
    MakeCircle(m_pCirclePoints, m_nSemicircleSegments);
}

void QlBuffer::MakeCircle(QlPoint2D* pPoints, int nSegments)
{
    if (!pPoints || nSegments < 1)
        return;
    const double theta = kPi / nSegments;
    const double sinT = std::sin(theta), cosT = std::cos(theta);
    const double r = m_dBufferRadius;
    pPoints[0] = QlPoint2D(r, 0);
    double c = cosT, s = sinT;
    for (int i = 1; i < 2 * nSegments; ++i) {
        pPoints[i] = QlPoint2D(r * c, r * s);
        const double next = c * cosT - s * sinT;
        s = c * sinT + s * cosT;
        c = next;
    }
}

void QlBuffer::MakeSemicircle(const QlPoint2D& centre, double dx, double dy, unsigned char bEnd, QlPoint2D* pOut)
{
    const int n = m_nSemicircleSegments;
    if (n <= 1 || !pOut)
        return;
    double sinT, cosT;
    StepTrig(n, sinT, cosT);
    const double len = std::sqrt(dx * dx + dy * dy);
    const double vx = bEnd ? dy / len : -dy / len;
    const double vy = bEnd ? -dx / len : dx / len;
    const double r = m_dBufferRadius;
    double a = vy, b = vx;
    for (int k = 1; k < n; ++k) {
        const double a2 = a * cosT + b * sinT;
        const double b2 = b * cosT - a * sinT;
        a = a2;
        b = b2;
        pOut[k - 1] = QlPoint2D(centre.x + r * b, centre.y + r * a);
    }
}

int QlBuffer::CapsuleRing(const QlPoint2D& a, const QlPoint2D& b, QlPoint2D* pRing)
{
    const int n = m_nSemicircleSegments;
    const double r = m_dBufferRadius;
    if (a == b) {
        // A circle about the point, computed as the point buffer does (the
        // template is not read: nothing keeps it in step with SetParam).
        const double step = kTwoPi / (2 * n);
        for (int k = 0; k < 2 * n; ++k)
            pRing[k] = QlPoint2D(a.x + r * std::cos(k * step), a.y + r * std::sin(k * step));
        pRing[2 * n] = pRing[0];
        return 2 * n + 1;
    }
    // The lower end first (on equal y the left one).
    const bool aFirst = a.y < b.y || (a.y == b.y && a.x < b.x);
    const QlPoint2D& A = aFirst ? a : b;
    const QlPoint2D& B = aFirst ? b : a;
    const double dx = B.x - A.x, dy = B.y - A.y;
    // r times the unit left normal of A -> B.
    double lx, ly;
    if (A.y == B.y) {
        lx = 0;
        ly = r;
    } else {
        const double k = dx / dy;
        const double s = std::sqrt(m_dBufferRadius2 / (1 + k * k));
        const double t = std::fabs(k * s);
        lx = -s;
        ly = A.x < B.x ? t : -t;
    }
    pRing[0] = QlPoint2D(A.x + lx, A.y + ly);
    MakeSemicircle(A, dx, dy, 0, &pRing[1]);
    pRing[n] = QlPoint2D(A.x - lx, A.y - ly);
    pRing[n + 1] = QlPoint2D(B.x - lx, B.y - ly);
    MakeSemicircle(B, dx, dy, 1, &pRing[n + 2]);
    pRing[2 * n + 1] = QlPoint2D(B.x + lx, B.y + ly);
    pRing[2 * n + 2] = pRing[0];
    return 2 * n + 3;
}

unsigned char QlBuffer::Outline(const QlPoint2D& a, const QlPoint2D& b, QlGeoRegion*& pRegion)
{
    const int n = m_nSemicircleSegments;
    if (n < 1)
        return false;
    if (!QlBufferShared::Finite(a) || !QlBufferShared::Finite(b)) {
        QL_LOG(LogError, 30176);
        return false;
    }
    if (!pRegion)
        pRegion = new QlGeoRegion;
    std::vector<QlPoint2D> ring(2 * size_t(n) + 3);
    const int count = CapsuleRing(a, b, ring.data());
    return pRegion->Make(ring.data(), count);
}

namespace {

// The segments whose capsules the classic buffer of a point sequence
// unites, as its halving takes them: a point alone, the first two of three
// equal, the last two equal.
void ClassicPieces(const QlPoint2D* p, int n, std::vector<std::pair<QlPoint2D, QlPoint2D>>& pieces)
{
    switch (n) {
    case 1:
        pieces.emplace_back(p[0], p[0]);
        return;
    case 2:
        pieces.emplace_back(p[0], p[1]);
        return;
    case 3:
        if (p[0] == p[1]) {
            pieces.emplace_back(p[1], p[2]);
        } else if (p[1] == p[2]) {
            pieces.emplace_back(p[0], p[1]);
        } else {
            pieces.emplace_back(p[0], p[1]);
            pieces.emplace_back(p[1], p[2]);
        }
        return;
    default: {
        // Two halves sharing point h.
        const int h = n / 2;
        ClassicPieces(p, h + 1, pieces);
        ClassicPieces(p + h, n - h, pieces);
    }
    }
}

// The buffer of a region by radius r, its band round the rings given:
// every part of the plane outside the band lies wholly inside the region
// or wholly outside it (the band covers the rings, at least 0.9 r each
// side), and a ring of the band's bounds on its outer side one such part.
// So dropping the rings whose first point lies within the region adds the
// region's inside. False (the band left) for rings that are not closed or
// a radius too small beside the coordinates to tell the sides apart.
bool FillWithin(QlBufferShared::Rings& band, const QlPoint2D* points, const int* counts, int parts, double r)
{
    double scale = 0;
    int from = 0;
    for (int k = 0; k < parts; ++k) {
        if (counts[k] < 2 || !(points[from] == points[from + counts[k] - 1]))
            return false;
        for (int i = from; i < from + counts[k]; ++i)
            scale = std::max(scale, std::max(std::fabs(points[i].x), std::fabs(points[i].y)));
        from += counts[k];
    }
    if (!(r > 1e-9 * scale) || !std::isfinite(r))
        return false;
    // Many rings: through an index of the region's edges.
    std::unique_ptr<QlRegionIndex> index;
    if (band.counts.size() > 4)
        index = std::make_unique<QlRegionIndex>(points, counts, parts);
    QlBufferShared::Rings kept;
    size_t at = 0;
    for (int n : band.counts) {
        const QlPoint2D& first = band.points[at];
        const bool within = index ? index->IsWithin(first, 0) != 0
                                  : QlRelPointRegion::IsWithin(first, points, counts, parts, nullptr, 0) != 0;
        if (!within) {
            kept.points.insert(kept.points.end(), band.points.begin() + std::ptrdiff_t(at),
                               band.points.begin() + std::ptrdiff_t(at + size_t(n)));
            kept.counts.push_back(n);
        }
        at += size_t(n);
    }
    band = std::move(kept);
    return true;
}

// The buffer of a region of one simple ring by radius r, traced as one
// outline: the outer half of each segment's rectangle (trimmed where two
// offsets cross at an inward turn), and at each outward turn the outer
// boundary of the two caps there, whose vertices and crossings are found
// in step around the vertex. Summed as chains these pieces and the ring
// give the outline, so the points it winds round are the ring's inside and
// the pieces': where the outline does not cross itself it is their union's
// one ring, else a nonzero run of the clipper over it makes the union.
// That is the union of the capsules and the region when each capsule is
// covered: its inner half and the parts of its caps outside the outline's
// pieces lie in the region or in a neighbour's rectangle (checked by the
// neighbours' lengths and by the ring's segments near it).
// False (nothing made) for rings this does not take: not closed, repeated
// points, crossing themselves or turning straight back, a capsule not
// known to be covered, a radius too small beside the coordinates.
namespace RingOutline {

inline double Cross(const QlPoint2D& a, const QlPoint2D& b) { return a.x * b.y - a.y * b.x; }
inline double Dot(const QlPoint2D& a, const QlPoint2D& b) { return a.x * b.x + a.y * b.y; }
inline QlPoint2D Sub(const QlPoint2D& a, const QlPoint2D& b) { return QlPoint2D(a.x - b.x, a.y - b.y); }

using QlBufferShared::Orient;
using QlBufferShared::SegmentsMeet;

// Whether segment pq meets the box [u0, u1] x [v0, v1] of the frame at o
// with axes u and v (unit, v = u turned left).
bool SegmentMeetsFrameBox(const QlPoint2D& p, const QlPoint2D& q, const QlPoint2D& o, const QlPoint2D& u,
                          const QlPoint2D& v, double u0, double u1, double v0, double v1)
{
    const QlPoint2D a = Sub(p, o), b = Sub(q, o);
    const double au = Dot(a, u), av = Dot(a, v), bu = Dot(b, u), bv = Dot(b, v);
    if ((au < u0 && bu < u0) || (au > u1 && bu > u1) || (av < v0 && bv < v0) || (av > v1 && bv > v1))
        return false;
    double t0 = 0, t1 = 1;
    return ClipSegmentToBox(QlPoint2D(au, av), QlPoint2D(bu, bv), u0, v0, u1, v1, t0, t1);
}

// The segments of a closed ring (segment k from point k to the next) in a
// grid of their boxes, cells no smaller than minCell; a query visits each
// segment whose box meets the query's box once.
class RingCells {
public:
    RingCells(const QlPoint2D* points, int count, double minCell)
        : m_points(points), m_count(count), m_mark(size_t(count), 0), m_grid(Boxes(points, count).data(), size_t(count), minCell)
    {
    }

    // visit(k) for each such segment until it answers false; whether none did.
    template <class Visit>
    bool ForEach(double x0, double y0, double x1, double y1, Visit visit)
    {
        if (++m_stamp == 0) {
            std::fill(m_mark.begin(), m_mark.end(), 0);
            m_stamp = 1;
        }
        return !m_grid.ForCellsUntil({x0, y0, x1, y1}, [&](size_t c) {
            for (const int* e = m_grid.Begin(c); e != m_grid.End(c); ++e) {
                const int k = *e;
                if (m_mark[size_t(k)] == m_stamp)
                    continue;
                m_mark[size_t(k)] = m_stamp;
                const QlPoint2D& p = m_points[k];
                const QlPoint2D& q = m_points[k + 1 == m_count ? 0 : k + 1];
                if (std::max(p.x, q.x) < x0 || std::min(p.x, q.x) > x1 || std::max(p.y, q.y) < y0 ||
                    std::min(p.y, q.y) > y1)
                    continue;
                if (!visit(k))
                    return true;
            }
            return false;
        });
    }

private:
    using Grid = QlBufferOutlineShared::BoxGrid;
    static std::vector<Grid::Box> Boxes(const QlPoint2D* points, int count)
    {
        std::vector<Grid::Box> boxes(static_cast<size_t>(count));
        for (int k = 0; k < count; ++k) {
            const QlPoint2D& p = points[k];
            const QlPoint2D& q = points[k + 1 == count ? 0 : k + 1];
            boxes[size_t(k)] = {std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x), std::max(p.y, q.y)};
        }
        return boxes;
    }

    const QlPoint2D* m_points;
    int m_count;
    std::vector<unsigned> m_mark;
    unsigned m_stamp = 0;
    Grid m_grid;
};

// Where the lines through a, b and c, d cross.
inline QlPoint2D LinesCross(const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D& c, const QlPoint2D& d)
{
    const QlPoint2D ab = Sub(b, a), cd = Sub(d, c);
    const double t = Cross(Sub(c, a), cd) / Cross(ab, cd);
    return QlPoint2D(a.x + t * ab.x, a.y + t * ab.y);
}

// Whether the closed polyline through points meets itself nowhere but
// where one segment joins the next (and none folds back onto the one
// before), no two others coming within margin. Its segments come in runs
// that do not meet themselves, from[k] .. from[k + 1] - 1 (from[count] the
// point count); the runs are taken in pieces of a few segments, and each
// piece is tested against the pieces whose box meets its own.
bool OutlineSimple(const std::vector<QlPoint2D>& points, const std::vector<int>& from, double margin)
{
    const size_t n = points.size();
    if (n < 3)
        return false;
    // t below 2 n.
    const auto point = [&](size_t t) -> const QlPoint2D& { return points[t < n ? t : t - n]; };
    for (size_t t = 0; t < n; ++t) {
        const QlPoint2D d1 = Sub(point(t + 1), point(t)), d2 = Sub(point(t + 2), point(t + 1));
        if (Cross(d1, d2) == 0 && Dot(d1, d2) < 0)
            return false;
    }
    struct Piece {
        size_t first, last;  // segments first .. last - 1
        size_t run;
        double x0, y0, x1, y1;
    };
    constexpr size_t kPiece = 16;
    std::vector<Piece> pieces;
    for (size_t k = 0; k + 1 < from.size(); ++k)
        for (size_t first = size_t(from[k]); first < size_t(from[k + 1]); first += kPiece) {
            Piece piece{first, std::min(first + kPiece, size_t(from[k + 1])), k, point(first).x, point(first).y, 0, 0};
            piece.x1 = piece.x0;
            piece.y1 = piece.y0;
            for (size_t t = first + 1; t <= piece.last; ++t) {
                const QlPoint2D& p = point(t);
                piece.x0 = std::min(piece.x0, p.x);
                piece.x1 = std::max(piece.x1, p.x);
                piece.y0 = std::min(piece.y0, p.y);
                piece.y1 = std::max(piece.y1, p.y);
            }
            pieces.push_back(piece);
        }
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.x0 < b.x0; });
    const double margin2 = margin * margin;
    const auto outside = [&](size_t t, const Piece& o) {
        const QlPoint2D& a = point(t);
        const QlPoint2D& b = point(t + 1);
        return std::min(a.x, b.x) > o.x1 + margin || std::max(a.x, b.x) < o.x0 - margin ||
               std::min(a.y, b.y) > o.y1 + margin || std::max(a.y, b.y) < o.y0 - margin;
    };
    const auto meet = [&](size_t t, size_t u) {
        const QlPoint2D& a = point(t);
        const QlPoint2D& b = point(t + 1);
        const QlPoint2D& c = point(u);
        const QlPoint2D& d = point(u + 1);
        if (std::min(a.x, b.x) > std::max(c.x, d.x) + margin || std::min(c.x, d.x) > std::max(a.x, b.x) + margin ||
            std::min(a.y, b.y) > std::max(c.y, d.y) + margin || std::min(c.y, d.y) > std::max(a.y, b.y) + margin)
            return false;
        return SegmentsMeet(a, b, c, d) || QlBufferOutlineShared::SegmentDistance2(a, c, d) <= margin2 ||
               QlBufferOutlineShared::SegmentDistance2(b, c, d) <= margin2 ||
               QlBufferOutlineShared::SegmentDistance2(c, a, b) <= margin2 ||
               QlBufferOutlineShared::SegmentDistance2(d, a, b) <= margin2;
    };
    size_t near1[kPiece], near2[kPiece];
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        for (size_t j = i + 1; j < pieces.size() && pieces[j].x0 <= p.x1 + margin; ++j) {
            const Piece& o = pieces[j];
            if (o.y0 > p.y1 + margin || p.y0 > o.y1 + margin || o.run == p.run)
                continue;
            size_t c1 = 0, c2 = 0;
            for (size_t t = p.first; t < p.last; ++t)
                if (!outside(t, o))
                    near1[c1++] = t;
            for (size_t u = o.first; u < o.last && c1 > 0; ++u)
                if (!outside(u, p))
                    near2[c2++] = u;
            for (size_t a = 0; a < c1; ++a)
                for (size_t b = 0; b < c2; ++b) {
                    const size_t t = near1[a], u = near2[b];
                    if ((u + 1 == n ? 0 : u + 1) != (t < n ? t : t - n) && (t + 1 == n ? 0 : t + 1) != (u < n ? u : u - n) &&
                        meet(t, u))
                        return false;
                }
        }
    }
    return true;
}

}  // namespace RingOutline

// capsule(a, b, ring) writes the capsule ring of segment ab (2 n + 3
// points, counter-clockwise, the lower end's cap at 0 .. n).
template <class Capsule>
bool RingBuffer(const QlPoint2D* points, int count, double r, int n, const Capsule& capsule,
                QlBufferShared::Rings& out)
{
    using namespace RingOutline;
    if (count < 4 || n < 2 || !(points[0] == points[count - 1]) || !QlBufferShared::Finite(points, count))
        return false;
    const int m = count - 1;
    double scale = 0, twice = 0;
    for (int i = 0; i < m; ++i) {
        if (points[i] == points[i + 1])
            return false;
        scale = std::max(scale, std::max(std::fabs(points[i].x), std::fabs(points[i].y)));
        twice += Orient(points[0], points[i], points[i + 1]);
    }
    if (!(r > 1e-9 * scale) || !std::isfinite(r) || !(twice != 0))
        return false;
    // The ring counter-clockwise, without its closing point.
    std::vector<QlPoint2D> v(points, points + m);
    if (twice < 0)
        std::reverse(v.begin(), v.end());
    // Indices from -1 to m taken round the ring.
    const auto edge = [&](int i) { return size_t(i < 0 ? i + m : (i >= m ? i - m : i)); };
    const auto at = [&](int i) -> const QlPoint2D& { return v[edge(i)]; };
    std::vector<QlPoint2D> dir(static_cast<size_t>(m));
    std::vector<double> len(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        const QlPoint2D d = Sub(at(i + 1), at(i));
        len[size_t(i)] = std::sqrt(Dot(d, d));
        dir[size_t(i)] = QlPoint2D(d.x / len[size_t(i)], d.y / len[size_t(i)]);
    }
    // Turns at each vertex (from the segment before it to its own): none
    // straight back.
    std::vector<double> sinTurn(static_cast<size_t>(m)), cosTurn(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        const QlPoint2D& a = dir[edge(i - 1)];
        const QlPoint2D& b = dir[size_t(i)];
        sinTurn[size_t(i)] = Cross(a, b);
        cosTurn[size_t(i)] = Dot(a, b);
        if (cosTurn[size_t(i)] < 0 && std::fabs(sinTurn[size_t(i)]) < 1e-9)
            return false;
    }
    RingCells index(v.data(), m, r / 4);
    const auto adjacent = [&](int i, int j) { return j == i || edge(i + 1) == size_t(j) || edge(i - 1) == size_t(j); };
    // A simple ring: no two segments meet but neighbours at their vertex.
    for (int i = 0; i < m; ++i) {
        const QlPoint2D& a = at(i);
        const QlPoint2D& b = at(i + 1);
        const bool apart = index.ForEach(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y), [&](int j) {
            return adjacent(i, j) || !SegmentsMeet(at(i), at(i + 1), at(j), at(j + 1));
        });
        if (!apart)
            return false;
    }
    const double grow = 1 + 1e-9;
    // Whether the inner half of segment i's rectangle lies in the region, but
    // for where a neighbour turning back over it cuts it, there inside the
    // neighbour's rectangle (long enough to cross the half).
    std::vector<unsigned char> innerIn(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        const QlPoint2D& u = dir[size_t(i)];
        const QlPoint2D left(-u.y, u.x);
        const QlPoint2D& o = at(i);
        const double margin = 1e-9 * (r + len[size_t(i)]);
        const QlPoint2D c0 = o, c1 = QlPoint2D(o.x + u.x * len[size_t(i)], o.y + u.y * len[size_t(i)]);
        const QlPoint2D c2(c1.x + left.x * r, c1.y + left.y * r), c3(c0.x + left.x * r, c0.y + left.y * r);
        const double x0 = std::min({c0.x, c1.x, c2.x, c3.x}) - margin, x1 = std::max({c0.x, c1.x, c2.x, c3.x}) + margin;
        const double y0 = std::min({c0.y, c1.y, c2.y, c3.y}) - margin, y1 = std::max({c0.y, c1.y, c2.y, c3.y}) + margin;
        bool clear = index.ForEach(x0, y0, x1, y1, [&](int j) {
            return adjacent(i, j) || !SegmentMeetsFrameBox(at(j), at(j + 1), o, u, left, -margin,
                                                           len[size_t(i)] + margin, -margin, r + margin);
        });
        // Neighbours turning back by more than a right angle enter it.
        for (int end = 0; end < 2 && clear; ++end) {
            const size_t vertex = end ? edge(i + 1) : size_t(i);
            const size_t other = end ? edge(i + 1) : edge(i - 1);
            if (cosTurn[vertex] < 0 && sinTurn[vertex] > 0 && !(len[other] * sinTurn[vertex] >= r * grow))
                clear = false;
        }
        innerIn[size_t(i)] = clear;
    }
    // Whether no segment but the two at vertex i comes within r of it.
    const auto diskClear = [&](int i) {
        const QlPoint2D& w = at(i);
        const double reach = r * grow, reach2 = reach * reach;
        return index.ForEach(w.x - reach, w.y - reach, w.x + reach, w.y + reach, [&](int j) {
            return size_t(j) == size_t(i) || size_t(j) == edge(i - 1) ||
                   QlBufferOutlineShared::SegmentDistance2(w, at(j), at(j + 1)) > reach2;
        });
    };
    std::vector<unsigned char> nearClear(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i)
        nearClear[size_t(i)] = sinTurn[size_t(i)] > 0 || diskClear(i);
    // Capsule i into ring (its caps at the segment's start and end from
    // start and end on); false where it is not finite.
    const int ringSize = 2 * n + 3;
    const auto makeCapsule = [&](int i, QlPoint2D* ring, int* start, int* end) {
        const QlPoint2D& a = at(i);
        const QlPoint2D& b = at(i + 1);
        if (capsule(a, b, ring) != ringSize || !QlBufferShared::Finite(ring, ringSize))
            return false;
        const bool aLower = a.y < b.y || (a.y == b.y && a.x < b.x);
        *start = aLower ? 0 : n + 1;
        *end = aLower ? n + 1 : 0;
        return true;
    };
    // The segment before the vertex and the vertex's own.
    std::vector<QlPoint2D> before(static_cast<size_t>(ringSize)), own(static_cast<size_t>(ringSize));
    int beforeStart = 0, beforeEnd = 0, ownStart = 0, ownEnd = 0;
    if (!makeCapsule(m - 1, before.data(), &beforeStart, &beforeEnd))
        return false;
    const auto longEnough = [&](size_t i) { return len[i] >= r * grow; };
    // A capsule not known to be covered leaves the ring to the general union.
    for (int i = 0; i < m; ++i) {
        const size_t s = size_t(i), b = edge(i - 1), a = edge(i + 1);
        if (!(innerIn[s] && longEnough(b) && innerIn[b] && nearClear[s] && longEnough(a) && innerIn[a] &&
              nearClear[a]))
            return false;
    }
    // The outline, vertex by vertex.
    std::vector<QlPoint2D> outline;
    outline.reserve(size_t(m) * size_t(m <= 4096 ? n + 4 : 2) + size_t(n));
    const auto push = [&](const QlPoint2D& p) {
        if (outline.empty() || outline.back().x != p.x || outline.back().y != p.y)
            outline.push_back(p);
    };
    const double theta = kPi / n;
    const double tol = 1e-6 * theta;
    // How far the offsets before and after an inward turn reach past their
    // crossing, r tan(turn / 2); cut there where each segment holds the
    // cuts at both its ends (else the outline goes through the vertex).
    std::vector<double> trims(static_cast<size_t>(m), 0.0);
    for (int i = 0; i < m; ++i)
        if (sinTurn[size_t(i)] <= 0)
            trims[size_t(i)] = r * -sinTurn[size_t(i)] / (1 + cosTurn[size_t(i)]);
    std::vector<unsigned char> cut(static_cast<size_t>(m), 0);
    for (int i = 0; i < m; ++i)
        cut[size_t(i)] = sinTurn[size_t(i)] <= 0 && trims[size_t(i)] + trims[edge(i - 1)] <= len[edge(i - 1)] &&
                         trims[size_t(i)] + trims[edge(i + 1)] <= len[size_t(i)];
    std::vector<int> from;
    from.reserve(size_t(m) + 1);
    bool throughVertex = false;
    for (int i = 0; i < m; ++i) {
        from.push_back(int(outline.size()));
        if (i > 0)
            std::swap(before, own), std::swap(beforeStart, ownStart), std::swap(beforeEnd, ownEnd);
        if (!makeCapsule(i, own.data(), &ownStart, &ownEnd))
            return false;
        const size_t previous = edge(i - 1);
        const QlPoint2D* cap1 = before.data() + beforeEnd;  // ends the segment before, from P
        const QlPoint2D* cap2 = own.data() + ownStart;      // starts this one, up to Q
        const QlPoint2D& w = at(i);
        const double s = sinTurn[size_t(i)], c = cosTurn[size_t(i)];
        if (s <= 0) {
            // Inward: the offsets cross at X, within half of each segment.
            if (cut[size_t(i)]) {
                const QlPoint2D& d1 = dir[previous];
                const QlPoint2D& d2 = dir[size_t(i)];
                const double k = r / (1 + c);
                push(QlPoint2D(w.x + k * (d1.y + d2.y), w.y - k * (d1.x + d2.x)));
            } else {
                push(cap1[0]);
                push(w);
                push(cap2[n]);
                throughVertex = true;
            }
            continue;
        }
        // Outward by alpha: the caps' vertices at k theta (cap1 from P) and
        // alpha - (n - j) theta (cap2 up to Q), alternating, with the
        // crossings of their edges between.
        const double alpha = std::atan2(s, c);
        push(cap1[0]);
        const int steps = alpha > tol ? std::min(n - 1, int(std::floor((alpha - tol) / theta))) : -1;
        const double offset = alpha - steps * theta;
        if (steps < 0 || offset > theta - tol) {
            for (int k = 1; k <= steps; ++k)
                push(cap1[k]);
        } else {
            const int j0 = n - steps;
            for (int k = 0; k <= steps; ++k) {
                const int j = j0 + k;
                if (k > 0)
                    push(cap1[k]);
                push(LinesCross(cap1[k], cap1[k + 1], cap2[j - 1], cap2[j]));
                if (j < n) {
                    push(cap2[j]);
                    push(LinesCross(cap2[j], cap2[j + 1], cap1[k], cap1[k + 1]));
                }
            }
        }
        push(cap2[n]);
    }
    if (outline.size() > 1 && outline.front().x == outline.back().x && outline.front().y == outline.back().y)
        outline.pop_back();
    from.push_back(int(outline.size()));
    for (int& f : from)
        f = std::min(f, int(outline.size()));
    // A crossing of nearly parallel edges out of range leaves the ring to
    // the general union too.
    if (!QlBufferShared::Finite(outline.data(), int(outline.size())))
        return false;
    // Without crossings of its own the outline is the union's one ring
    // (clockwise, as the clipper writes outer rings).
    if (!throughVertex && OutlineSimple(outline, from, 1e-10 * (scale + r))) {
        out.points.assign(outline.rbegin(), outline.rend());
        out.points.push_back(out.points.front());
        out.counts.assign(1, int(out.points.size()));
        return true;
    }
    std::vector<gpc_list> contours(1);
    contours[0].vertices = outline.data();
    contours[0].vertexCount = int(outline.size());
    return UniteContours(contours, out);
}

}  // namespace

unsigned char QlBuffer::UniteCapsules(const QlPoint2D* pPoints, const int* pCounts, int nParts, QlGeoRegion& region,
                                      bool* pFilled)
{
    if (pFilled)
        *pFilled = false;
    const int n = m_nSemicircleSegments;
    if (n < 1)
        return false;
    std::vector<std::pair<QlPoint2D, QlPoint2D>> pieces;
    int from = 0;
    for (int k = 0; k < nParts; ++k) {
        if (pCounts[k] < 1)
            return false;
        if (!QlBufferShared::Finite(pPoints + from, pCounts[k])) {
            QL_LOG(LogError, 30176);
            return false;
        }
        ClassicPieces(pPoints + from, pCounts[k], pieces);
        from += pCounts[k];
    }
    if (pieces.size() == 1) {
        QlGeoRegion* target = &region;
        return Outline(pieces[0].first, pieces[0].second, target);
    }
    // Capsule i less the points of its ring that the capsule before it
    // holds (all but the first and last of each run of them): what it
    // loses lies in that capsule (both are convex), and a point of the
    // union lies in the first capsule that holds it, which keeps it. A
    // point counts as held within the circle inscribed in the polygon of
    // the caps, r cos(pi / 2 n), of the segment.
    bool finite = true;
    const double held = m_dBufferRadius * std::cos(kPi / (2 * n)) * (1 - 1e-9);
    const double held2 = held * held;
    std::vector<QlPoint2D> capsule(2 * size_t(n) + 3);
    std::vector<unsigned char> inside;
    const auto ring = [&](int i, std::vector<QlPoint2D>& points) {
        const QlPoint2D& a = pieces[size_t(i)].first;
        const QlPoint2D& b = pieces[size_t(i)].second;
        const int count = CapsuleRing(a, b, capsule.data());
        if (!QlBufferShared::Finite(capsule.data(), count)) {
            finite = false;
            return false;
        }
        const int m = count - 1;  // without the closing point
        inside.assign(size_t(m), 0);
        int held_count = 0;
        if (i > 0 && held > 0) {
            const QlPoint2D& c = pieces[size_t(i) - 1].first;
            const QlPoint2D& d = pieces[size_t(i) - 1].second;
            for (int k = 0; k < m; ++k)
                if (QlBufferOutlineShared::SegmentDistance2(capsule[size_t(k)], c, d) < held2) {
                    inside[size_t(k)] = 1;
                    ++held_count;
                }
        }
        if (held_count == m)
            return false;
        int first = 0;
        while (inside[size_t(first)])
            ++first;
        const size_t start = points.size();
        for (int j = 0; j < m; ++j) {
            const int k = (first + j) % m;
            if (inside[size_t(k)] && inside[size_t((k + m - 1) % m)] && inside[size_t((k + 1) % m)])
                continue;
            points.push_back(capsule[size_t(k)]);
        }
        points.push_back(points[start]);
        return true;
    };
    QlBufferShared::Rings rings;
    bool clipped = false;
    // Segments short beside the radius (on average under kShortSegment
    // radii): each capsule lies over its neighbours most of its length.
    double length = 0;
    for (const auto& piece : pieces)
        length += std::hypot(piece.second.x - piece.first.x, piece.second.y - piece.first.y);
    const bool neighbours = length < kShortSegment * m_dBufferRadius * double(pieces.size());
    if (!QlBufferShared::UniteRings(int(pieces.size()), ring, rings, &clipped, true, neighbours) || !finite)
        return false;
    if (!clipped)
        QlBufferShared::Clockwise(rings);
    if (pFilled)
        *pFilled = FillWithin(rings, pPoints, pCounts, nParts, m_dBufferRadius);
    return QlBufferShared::MakeRegion(rings, region);
}

unsigned char QlBuffer::CreateBuffer(QlPoint2D* pPoints, int nCount, QlGeoRegion& region)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    if (!pPoints || nCount < 1)
        return false;
    QlGeoRegion united;
    if (!UniteCapsules(pPoints, &nCount, 1, united, nullptr))
        return false;
    region = united;
    return true;
}

unsigned char QlBuffer::CreateBuffer(QlGeometry* pGeometry, QlGeoRegion& region)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    if (!pGeometry)
        return false;
    switch (pGeometry->GetType()) {
    case QlGeometry::GeoLine:
    case QlGeometry::GeoRegion: {
        QlAutoPtr<QlPoint2D> data;
        QlAutoPtr<int> counts;
        int parts = 0;
        if (!pGeometry->GetSpatialData(data, counts, parts, 0) || parts < 1 || !data.GetData() || !counts.GetData())
            return false;
        const bool isRegion = pGeometry->GetType() == QlGeometry::GeoRegion;
        // A region of one simple ring: its outline traced.
        if (isRegion && parts == 1) {
            QlBufferShared::Rings traced;
            const auto capsule = [](const QlPoint2D& a, const QlPoint2D& b, QlPoint2D* ring) {
                return CapsuleRing(a, b, ring);
            };
            if (RingBuffer(data.GetData(), counts[0], m_dBufferRadius, m_nSemicircleSegments, capsule, traced)) {
                QlGeoRegion united;
                if (!QlBufferShared::MakeRegion(traced, united))
                    return false;
                region = united;
                return true;
            }
        }
        // All parts' capsules at once; a region's inside added to their band.
        bool filled = false;
        QlGeoRegion united;
        if (!UniteCapsules(data.GetData(), counts.GetData(), parts, united, isRegion ? &filled : nullptr))
            return false;
        if (isRegion && !filled && !QlBufferShared::UniteInto(united, *pGeometry))
            return false;
        region = united;
        return true;
    }
    case QlGeometry::GeoPoint: {
        const int n = m_nSemicircleSegments;
        if (n < 0 || !m_pCirclePoints)
            return false;
        QlAutoPtr<QlPoint2D> data;
        QlAutoPtr<int> counts;
        int parts = 0;
        const bool read = pGeometry->GetSpatialData(data, counts, parts, 0) && parts >= 1 && data.GetData();
        const QlPoint2D centre = read ? data[0] : QlPoint2D();
        if (!read)
            return false;
        if (!QlBufferShared::Finite(centre)) {
            QL_LOG(LogError, 30176);
            return false;
        }
        const double r = m_dBufferRadius;
        const double step = kTwoPi / (2 * n);
        std::vector<QlPoint2D> ring(2 * size_t(n) + 1);
        for (int k = 0; k < 2 * n; ++k)
            ring[k] = QlPoint2D(centre.x + r * std::cos(k * step), centre.y + r * std::sin(k * step));
        ring[2 * size_t(n)] = ring[0];
        return region.Make(ring.data(), int(ring.size()));
    }
    default:
        return false;
    }
}

}  // namespace Qel
