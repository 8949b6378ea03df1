#include <gtest/gtest.h>

#include <vector>

#include "Algorithm/QlOpLineRegion.h"
#include "Base/QlLogFile.h"

using namespace Qel;

namespace {

using Pts = std::vector<QlPoint2D>;

Pts Square(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// Parts as lists of points.
std::vector<Pts> Parts(const QlPoint2D* points, const int* counts, int partCount)
{
    std::vector<Pts> out;
    for (int k = 0; k < partCount; ++k) {
        out.emplace_back(points, points + counts[k]);
        points += counts[k];
    }
    return out;
}

std::vector<Pts> Parts(const QlArray<QlPoint2D>& points, const QlArray<int>& counts, int partCount)
{
    return Parts(points.GetData(), counts.GetData(), partCount);
}

struct ClipCase {
    const char* name;
    Pts line;
    unsigned char keepInside;
    std::vector<Pts> want;   // empty: false
};

void ExpectParts(const std::vector<Pts>& got, const std::vector<Pts>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].size(), want[k].size()) << "part " << k;
        for (size_t i = 0; i < got[k].size(); ++i)
            EXPECT_EQ(got[k][i], want[k][i]) << "part " << k << " point " << i;
    }
}

} // namespace

TEST(QlOpLineRegion, ClipByRectangle)
{
    const QlRect2D rect(0, 10, 10, 0);
    const ClipCase cases[] = {
        {"across, inside", {{-5, 5}, {5, 5}, {15, 5}}, 1, {{{0, 5}, {5, 5}, {10, 5}}}},
        {"across, outside", {{-5, 5}, {5, 5}, {15, 5}}, 0, {{{-5, 5}, {0, 5}}, {{10, 5}, {15, 5}}}},
        {"outside, inside", {{-5, -5}, {-1, -5}, {-1, -1}}, 1, {}},
        {"outside, outside", {{-5, -5}, {-1, -5}, {-1, -1}}, 0, {{{-5, -5}, {-1, -5}, {-1, -1}}}},
        {"through, outside", {{5, -5}, {5, 15}}, 0, {{{5, -5}, {5, 0}}, {{5, 10}, {5, 15}}}},
        {"in and out twice", {{-1, 2}, {11, 2}, {11, 8}, {-1, 8}}, 1, {{{0, 2}, {10, 2}}, {{10, 8}, {0, 8}}}},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        QlArray<QlPoint2D> pts;
        QlArray<int> counts;
        int parts = -1;
        const int n = static_cast<int>(c.line.size());
        const unsigned char ok = QlOpLineRegion::Clip(c.line.data(), &n, 1, rect, pts, counts, parts, c.keepInside);
        EXPECT_EQ(ok != 0, !c.want.empty());
        if (ok)
            ExpectParts(Parts(pts, counts, parts), c.want);
    }
    QlArray<QlPoint2D> pts;
    QlArray<int> counts;
    int parts = 0;
    EXPECT_FALSE(QlOpLineRegion::Clip(nullptr, nullptr, 1, rect, pts, counts, parts, 1));
}

TEST(QlOpLineRegion, ClipByRegion)
{
    const Pts sq = Square(0, 0, 10, 10);
    const int sqParts[] = {5};
    Pts holed = sq;
    const Pts hole = Square(3, 3, 7, 7);
    holed.insert(holed.end(), hole.begin(), hole.end());
    const int holedParts[] = {5, 5};
    struct Case {
        const char* name;
        Pts line;
        const Pts* region;
        const int* parts;
        int partCount;
        unsigned char keepInside;
        std::vector<Pts> want;
    } cases[] = {
        {"across, inside", {{-5, 5}, {15, 5}}, &sq, sqParts, 1, 1, {{{0, 5}, {10, 5}}}},
        {"across, outside", {{-5, 5}, {15, 5}}, &sq, sqParts, 1, 0, {{{-5, 5}, {0, 5}}, {{10, 5}, {15, 5}}}},
        {"along the edge", {{5, 5}, {10, 5}, {10, 8}}, &sq, sqParts, 1, 1, {{{5, 5}, {10, 5}, {10, 8}}}},
        {"along the edge, outside", {{5, 5}, {10, 5}, {10, 8}}, &sq, sqParts, 1, 0, {{{10, 5}, {10, 8}}}},
        {"over the hole", {{-1, 5}, {11, 5}}, &holed, holedParts, 2, 1, {{{0, 5}, {3, 5}}, {{7, 5}, {10, 5}}}},
        {"over the hole, outside", {{-1, 5}, {11, 5}}, &holed, holedParts, 2, 0,
         {{{-1, 5}, {0, 5}}, {{3, 5}, {7, 5}}, {{10, 5}, {11, 5}}}},
        {"touching a corner", {{-5, 5}, {0, 0}, {-5, -5}}, &sq, sqParts, 1, 1, {}},
        {"bent inside", {{-2, 2}, {2, 2}, {2, 12}}, &sq, sqParts, 1, 1, {{{0, 2}, {2, 2}, {2, 10}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QlPoint2D* out = nullptr;
        int* counts = nullptr;
        int parts = -1;
        const int n = static_cast<int>(c.line.size());
        const unsigned char ok = QlOpLineRegion::Clip(c.line.data(), &n, 1, c.region->data(), c.parts, c.partCount,
                                                      out, counts, parts, c.keepInside);
        EXPECT_EQ(ok != 0, !c.want.empty());
        if (ok) {
            ExpectParts(Parts(out, counts, parts), c.want);
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(counts, nullptr);
            EXPECT_EQ(parts, 0);
        }
        delete[] out;
        delete[] counts;
    }
    // Two polyline parts: the results follow one another.
    const Pts two = {{-5, 5}, {15, 5}, {5, -5}, {5, 15}};
    const int twoParts[] = {2, 2};
    QlPoint2D* out = nullptr;
    int* counts = nullptr;
    int parts = 0;
    ASSERT_TRUE(QlOpLineRegion::Clip(two.data(), twoParts, 2, sq.data(), sqParts, 1, out, counts, parts, 1));
    ExpectParts(Parts(out, counts, parts), {{{0, 5}, {10, 5}}, {{5, 0}, {5, 10}}});
    delete[] out;
    delete[] counts;
    EXPECT_FALSE(QlOpLineRegion::Clip(two.data(), twoParts, 2, nullptr, sqParts, 1, out, counts, parts, 1));
    EXPECT_EQ(out, nullptr);
}

TEST(QlOpLineRegion, Split)
{
    const Pts sq = Square(0, 0, 10, 10);
    const Pts line = {{5, -1}, {5, 11}};
    QlArray<QlPoint2D> a, b;
    ASSERT_TRUE(QlOpLineRegion::Split(line.data(), 2, sq.data(), 5, a, b));
    const Pts wantA = {{5, 0}, {5, 10}, {10, 10}, {10, 0}, {5, 0}};
    const Pts wantB = {{5, 0}, {5, 10}, {0, 10}, {0, 0}, {5, 0}};
    ExpectParts({Pts(a.GetData(), a.GetData() + a.GetSize())}, {wantA});
    ExpectParts({Pts(b.GetData(), b.GetData() + b.GetSize())}, {wantB});

    const Pts back = {{5, 11}, {5, -1}};
    ASSERT_TRUE(QlOpLineRegion::Split(back.data(), 2, sq.data(), 5, a, b));
    ExpectParts({Pts(a.GetData(), a.GetData() + a.GetSize())}, {wantB});
    ExpectParts({Pts(b.GetData(), b.GetData() + b.GetSize())}, {wantA});

    // A bent cutter: its inner vertex joins both rings. It meets the crossing
    // on the higher-numbered edge first, so the forward ring comes first.
    const Pts bent = {{-1, 5}, {5, 5}, {5, 11}};
    ASSERT_TRUE(QlOpLineRegion::Split(bent.data(), 3, sq.data(), 5, a, b));
    ExpectParts({Pts(a.GetData(), a.GetData() + a.GetSize())},
                {{{5, 10}, {5, 5}, {0, 5}, {0, 0}, {10, 0}, {10, 10}, {5, 10}}});
    ExpectParts({Pts(b.GetData(), b.GetData() + b.GetSize())}, {{{5, 10}, {5, 5}, {0, 5}, {0, 10}, {5, 10}}});

    a.RemoveAll();
    const Pts stops = {{5, -1}, {5, 5}};
    EXPECT_FALSE(QlOpLineRegion::Split(stops.data(), 2, sq.data(), 5, a, b));
    EXPECT_EQ(a.GetSize(), 0);
    const Pts zigzag = {{2, -1}, {2, 11}, {8, 11}, {8, -1}};
    EXPECT_FALSE(QlOpLineRegion::Split(zigzag.data(), 4, sq.data(), 5, a, b));
    EXPECT_FALSE(QlOpLineRegion::Split(line.data(), 1, sq.data(), 5, a, b));
}

TEST(QlOpLineRegion, MinDistance)
{
    const Pts sq = Square(0, 0, 10, 10);
    const int sqParts[] = {5};
    const int two[] = {2};
    const Pts crossing = {{5, 5}, {15, 5}};
    const Pts inside = {{2, 2}, {3, 3}};
    const Pts away = {{13, 0}, {13, 10}};
    EXPECT_EQ(QlOpLineRegion::MinDistance(crossing.data(), two, 1, sq.data(), sqParts, 1), 0);
    EXPECT_EQ(QlOpLineRegion::MinDistance(inside.data(), two, 1, sq.data(), sqParts, 1), 0);
    EXPECT_NEAR(QlOpLineRegion::MinDistance(away.data(), two, 1, sq.data(), sqParts, 1), 3, 1e-12);
    EXPECT_EQ(QlOpLineRegion::MinDistance(nullptr, two, 1, sq.data(), sqParts, 1), 0);
}
