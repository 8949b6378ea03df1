// The two segment intersection primitives beside GEOS: random segment pairs
// on a small integer grid (many collinear, touching, nested, coinciding and
// degenerate pairs) and segments that cross or touch at very small angles.
// A pair meets nowhere exactly when GEOS's intersection is empty; otherwise
// the primitives give GEOS's point or the two ends of its shared stretch,
// with the code of that configuration.
#include <geos_c.h>

#include "TestSize.h"
#include "Topology/QlTopoGlobalFunctions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>

using namespace Qel;

namespace {

void SegmentGeosQuiet(const char*, ...) {}

struct SegmentGeos {
    GEOSContextHandle_t h = GEOS_init_r();
    SegmentGeos()
    {
        GEOSContext_setNoticeHandler_r(h, SegmentGeosQuiet);
        GEOSContext_setErrorHandler_r(h, SegmentGeosQuiet);
    }
    ~SegmentGeos() { GEOS_finish_r(h); }

    GEOSGeometry* Segment(const QlPoint2D& p, const QlPoint2D& q) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, 2, 2);
        GEOSCoordSeq_setXY_r(h, seq, 0, p.x, p.y);
        GEOSCoordSeq_setXY_r(h, seq, 1, q.x, q.y);
        return GEOSGeom_createLineString_r(h, seq);
    }

    // What GEOS gives for the intersection: 0 empty, 1 a point (in e1),
    // 2 a stretch (its ends in e1 and e2), -1 anything else.
    int Intersection(const QlPoint2D& a1, const QlPoint2D& a2, const QlPoint2D& b1, const QlPoint2D& b2,
                     QlPoint2D& e1, QlPoint2D& e2) const
    {
        GEOSGeometry* a = Segment(a1, a2);
        GEOSGeometry* b = Segment(b1, b2);
        GEOSGeometry* r = GEOSIntersection_r(h, a, b);
        int kind = -1;
        if (r && GEOSisEmpty_r(h, r)) {
            kind = 0;
        } else if (r && GEOSGeomTypeId_r(h, r) == GEOS_POINT) {
            GEOSGeomGetX_r(h, r, &e1.x);
            GEOSGeomGetY_r(h, r, &e1.y);
            kind = 1;
        } else if (r && GEOSGeomTypeId_r(h, r) == GEOS_LINESTRING) {
            const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, r);
            unsigned n = 0;
            GEOSCoordSeq_getSize_r(h, seq, &n);
            if (n == 2) {
                GEOSCoordSeq_getXY_r(h, seq, 0, &e1.x, &e1.y);
                GEOSCoordSeq_getXY_r(h, seq, 1, &e2.x, &e2.y);
                kind = 2;
            }
        }
        if (r)
            GEOSGeom_destroy_r(h, r);
        GEOSGeom_destroy_r(h, a);
        GEOSGeom_destroy_r(h, b);
        return kind;
    }
};

bool SegmentGeosSame(const QlPoint2D& p, const QlPoint2D& q, double tolerance = 1e-9)
{
    return std::fabs(p.x - q.x) <= tolerance && std::fabs(p.y - q.y) <= tolerance;
}

double SegmentGeosL1(const QlPoint2D& p, const QlPoint2D& q) { return std::fabs(p.x - q.x) + std::fabs(p.y - q.y); }

// Exact on integer coordinates.
double SegmentGeosCross(const QlPoint2D& o, const QlPoint2D& p, const QlPoint2D& q)
{
    return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
}

// p on the closed segment a-b, given that it lies on its line.
bool SegmentGeosOn(const QlPoint2D& p, const QlPoint2D& a, const QlPoint2D& b)
{
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

std::string SegmentGeosText(const QlPoint2D& a1, const QlPoint2D& a2, const QlPoint2D& b1, const QlPoint2D& b2)
{
    std::ostringstream s;
    s.precision(17);
    s << "A (" << a1.x << " " << a1.y << ")-(" << a2.x << " " << a2.y << ") B (" << b1.x << " " << b1.y << ")-("
      << b2.x << " " << b2.y << ")";
    return s.str();
}

// What both primitives must give for a non-degenerate pair of grid segments,
// from GEOS's answer and the exact configuration.
struct SegmentGeosExpected {
    int code;    // IntersectLineSect
    int codeEx;  // IntersectLineSectEx
    QlPoint2D out1, out2;
    bool touch;  // a collinear touch: out1 = out2 in IntersectLineSect, code 2 or 3
};

bool SegmentGeosExpect(int kind, const QlPoint2D& e1, const QlPoint2D& a1, const QlPoint2D& a2,
                       const QlPoint2D& b1, const QlPoint2D& b2, SegmentGeosExpected& x)
{
    x = SegmentGeosExpected{0, 0, {}, {}, false};
    if (kind == 0)
        return true;
    const bool collinear = SegmentGeosCross(a1, a2, b1) == 0 && SegmentGeosCross(a1, a2, b2) == 0;
    if (kind == 1) {
        x.code = x.codeEx = 1;
        x.out1 = x.out2 = e1;
        x.touch = collinear;
        return true;
    }
    if (kind != 2 || !collinear)
        return false;
    const auto eq = [](const QlPoint2D& p, const QlPoint2D& q) { return p.x == q.x && p.y == q.y; };
    const bool a1InB = SegmentGeosOn(a1, b1, b2), a2InB = SegmentGeosOn(a2, b1, b2);
    const bool b1InA = SegmentGeosOn(b1, a1, a2), b2InA = SegmentGeosOn(b2, a1, a2);
    if ((eq(a1, b1) && eq(a2, b2)) || (eq(a1, b2) && eq(a2, b1))) {
        x = {4, 6, a1, a2, false};
    } else if (a1InB && a2InB) {
        x = {4, 5, a1, a2, false};
    } else if (b1InA && b2InA) {
        const bool first = SegmentGeosL1(b1, a1) <= SegmentGeosL1(b2, a1);
        x = {4, 4, first ? b1 : b2, first ? b2 : b1, false};
    } else if (a2InB) {
        x = {2, 2, b1InA ? b1 : b2, a2, false};
    } else if (a1InB) {
        x = {3, 3, a1, b1InA ? b1 : b2, false};
    } else {
        return false;
    }
    return true;
}

// GEOS's answers for grid pairs, asked once per pair of point sets: the
// intersection does not depend on the order of the ends nor of the two
// segments, and moves with a translation (exactly, on integers). A
// sanitized GEOS call costs far more than the primitives.
class SegmentGeosMemo {
public:
    int Intersection(const QlPoint2D& a1, const QlPoint2D& a2, const QlPoint2D& b1, const QlPoint2D& b2,
                     QlPoint2D& e1, QlPoint2D& e2)
    {
        const double dx = std::min(std::min(a1.x, a2.x), std::min(b1.x, b2.x));
        const double dy = std::min(std::min(a1.y, a2.y), std::min(b1.y, b2.y));
        // Each point as 10 bits, each segment as 20 with its smaller end first.
        const auto point = [&](const QlPoint2D& p) { return uint64_t(p.x - dx) << 5 | uint64_t(p.y - dy); };
        const auto segment = [&](const QlPoint2D& p, const QlPoint2D& q) {
            const uint64_t u = point(p), v = point(q);
            return u < v ? u << 10 | v : v << 10 | u;
        };
        const double span = std::max(std::max(std::max(a1.x, a2.x), std::max(b1.x, b2.x)) - dx,
                                     std::max(std::max(a1.y, a2.y), std::max(b1.y, b2.y)) - dy);
        if (span >= 32)
            return m_geos.Intersection(a1, a2, b1, b2, e1, e2);
        const uint64_t s = segment(a1, a2), t = segment(b1, b2);
        const uint64_t key = s < t ? s << 20 | t : t << 20 | s;
        auto it = m_answers.find(key);
        if (it == m_answers.end()) {
            Answer answer;
            const QlPoint2D shift(dx, dy);
            answer.kind = m_geos.Intersection(a1 - shift, a2 - shift, b1 - shift, b2 - shift, answer.e1, answer.e2);
            it = m_answers.emplace(key, answer).first;
        }
        e1 = QlPoint2D(it->second.e1.x + dx, it->second.e1.y + dy);
        e2 = QlPoint2D(it->second.e2.x + dx, it->second.e2.y + dy);
        return it->second.kind;
    }
    size_t Asked() const { return m_answers.size(); }

private:
    struct Answer {
        int kind = -1;
        QlPoint2D e1, e2;
    };
    SegmentGeos m_geos;
    std::unordered_map<uint64_t, Answer> m_answers;
};

// n random pairs with coordinates 0 to top; failures are counted, the first few shown.
void SegmentGeosRandomPairs(int n, int top)
{
    SegmentGeosMemo geos;
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> coordinate(0, top);
    std::uniform_int_distribution<int> along(-1, 2);
    const QlPoint2D unset(-999, -999);
    double tolerance = 1e-10;
    int failures = 0, degenerate = 0, points = 0, stretches = 0, touches = 0;
    for (int i = 0; i < n && failures < 10; ++i) {
        QlPoint2D a1(coordinate(random), coordinate(random)), a2(coordinate(random), coordinate(random));
        QlPoint2D b1(coordinate(random), coordinate(random)), b2(coordinate(random), coordinate(random));
        // One pair in eight shares a segment's line, so that nested and
        // overlapping pairs are common.
        if (i % 8 == 0 && !(a1 == a2)) {
            const int s = along(random), e = along(random);
            b1 = QlPoint2D(a1.x + s * (a2.x - a1.x), a1.y + s * (a2.y - a1.y));
            b2 = QlPoint2D(a1.x + e * (a2.x - a1.x), a1.y + e * (a2.y - a1.y));
        }
        QlPoint2D o1 = unset, o2 = unset, x1 = unset, x2 = unset;
        const int code = QlTopoGlobalFunctions::IntersectLineSect(a1, a2, b1, b2, o1, o2, tolerance);
        const int codeEx = QlTopoGlobalFunctions::IntersectLineSectEx(a1, a2, b1, b2, x1, x2, tolerance);
        const auto pair = [&] { return SegmentGeosText(a1, a2, b1, b2); };
        if ((a1.x == a2.x && a1.y == a2.y) || (b1.x == b2.x && b1.y == b2.y)) {
            ++degenerate;
            if (code != 0 || codeEx != 0 || !(o1 == unset) || !(x1 == unset)) {
                ADD_FAILURE() << "degenerate " << pair() << ": " << code << " " << codeEx;
                ++failures;
            }
            continue;
        }
        QlPoint2D e1, e2;
        const int kind = geos.Intersection(a1, a2, b1, b2, e1, e2);
        SegmentGeosExpected x;
        if (!SegmentGeosExpect(kind, e1, a1, a2, b1, b2, x)) {
            ADD_FAILURE() << "GEOS answer " << kind << " not understood for " << pair();
            ++failures;
            continue;
        }
        points += kind == 1 && !x.touch;
        stretches += kind == 2;
        touches += x.touch;
        bool ok = code != 0 ? true : x.code == 0;
        if (kind == 0) {
            ok = code == 0 && codeEx == 0 && o1 == unset && o2 == unset && x1 == unset && x2 == unset;
        } else if (kind == 1 && x.touch) {
            ok = (code == 2 || code == 3) && SegmentGeosSame(o1, e1) && SegmentGeosSame(o2, e1) && codeEx == 1 &&
                 SegmentGeosSame(x1, e1) && x2 == unset;
        } else if (kind == 1) {
            ok = code == 1 && codeEx == 1 && SegmentGeosSame(o1, e1) && SegmentGeosSame(x1, e1) && o2 == unset &&
                 x2 == unset;
        } else {
            // The stretch: the outputs as the tables give them, and GEOS's ends.
            const bool geosEnds = (SegmentGeosSame(o1, e1) && SegmentGeosSame(o2, e2)) ||
                                  (SegmentGeosSame(o1, e2) && SegmentGeosSame(o2, e1));
            ok = code == x.code && codeEx == x.codeEx && geosEnds && SegmentGeosSame(o1, x.out1) &&
                 SegmentGeosSame(o2, x.out2) && SegmentGeosSame(x1, x.out1) && SegmentGeosSame(x2, x.out2);
        }
        if (!ok) {
            ++failures;
            ADD_FAILURE() << pair() << ": GEOS " << kind << " (" << e1.x << " " << e1.y << ")-(" << e2.x << " " << e2.y
                          << "), expected " << x.code << "/" << x.codeEx << ", got " << code << " (" << o1.x << " "
                          << o1.y << ")-(" << o2.x << " " << o2.y << ") and " << codeEx << " (" << x1.x << " " << x1.y
                          << ")-(" << x2.x << " " << x2.y << ")";
        }
    }
    std::printf("%d pairs, %zu asked of GEOS\n", n, geos.Asked());
    // Every configuration came up often.
    EXPECT_GT(degenerate, n / 100);
    EXPECT_GT(points, n / 20);
    EXPECT_GT(stretches, n / 100);
    EXPECT_GT(touches, n / 200);
}

}  // namespace

TEST(QlTopoSegmentGeos, RandomGridPairsAgree)
{
    // The everyday run draws from a 4 x 4 grid, whose pairs GEOS answers
    // once each; the full run from an 8 x 8 one.
    if (QlTest::FullSize())
        SegmentGeosRandomPairs(1000000, 7);
    else
        SegmentGeosRandomPairs(100000, 3);
}

// Long segments whose slopes differ by less than 1e-5 (the crossings of
// noding at small angles): a pair that crosses, or where one end of B lies
// on A, gives GEOS's point; a pair that misses gives 0.
TEST(QlTopoSegmentGeos, SmallAnglesAgree)
{
    SegmentGeos geos;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> height(-4, 4);
    std::uniform_int_distribution<int> start(0, 3);
    const double length = 1 << 20;
    double tolerance = 1e-10;
    int crossings = 0, misses = 0, failures = 0;
    for (int i = 0; i < 4000 && failures < 10; ++i) {
        QlPoint2D a1(0, height(random)), a2(length, height(random));
        QlPoint2D b1(start(random) * length / 4, height(random)), b2(length, height(random));
        if (i % 4 == 0) {
            // b1 on A exactly.
            const double k = start(random) / 4.0;
            b1 = QlPoint2D(a1.x + k * (a2.x - a1.x), a1.y + k * (a2.y - a1.y));
        }
        QlPoint2D e1, e2;
        const int kind = geos.Intersection(a1, a2, b1, b2, e1, e2);
        if (kind == 2)
            continue;  // collinear pairs: the grid test's business
        QlPoint2D o1(-999, -999), o2(-999, -999), x1(-999, -999), x2(-999, -999);
        const int code = QlTopoGlobalFunctions::IntersectLineSect(a1, a2, b1, b2, o1, o2, tolerance);
        const int codeEx = QlTopoGlobalFunctions::IntersectLineSectEx(a1, a2, b1, b2, x1, x2, tolerance);
        bool ok;
        if (kind == 0) {
            ++misses;
            ok = code == 0 && codeEx == 0;
        } else {
            ++crossings;
            // The crossing of lines this close is ill-conditioned along them.
            const auto near = [&](const QlPoint2D& p) {
                return std::fabs(p.x - e1.x) <= 1e-6 * length && std::fabs(p.y - e1.y) <= 1e-6;
            };
            ok = kind == 1 && code == 1 && codeEx == 1 && near(o1) && near(x1);
        }
        if (!ok) {
            ++failures;
            ADD_FAILURE() << SegmentGeosText(a1, a2, b1, b2) << ": GEOS " << kind << " (" << e1.x << " " << e1.y
                          << "), got " << code << " (" << o1.x << " " << o1.y << ") and " << codeEx << " (" << x1.x
                          << " " << x1.y << ")";
        }
    }
    EXPECT_GT(crossings, 500);
    EXPECT_GT(misses, 500);
}
