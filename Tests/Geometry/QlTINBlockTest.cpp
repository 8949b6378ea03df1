// TIN blocks: the body byte for byte, round trips, refused bodies, copies
// that own their records, the record helpers, and the queries: edge sides,
// points in triangles, the hit test against the list walk it stands for,
// triangles as lines and the contour lookup.
#include "Base/QlMemoryStream.h"
#include "Base/QlStyle.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlTINBlock.h"
#include "GeometryTestBytes.h"
#include "GeometryTestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

class QlTINBlockTest : public LoggedTest {};

// The protected predicates.
struct TinProbe : QlTINBlock {
    using QlTINBlock::counterclockwise;
    using QlTINBlock::PntInTriangle;
};

QlTri Triangle(int a, int b, int c, double value1 = 0, unsigned char skip = 0)
{
    QlTri t{};
    t.vertex[0] = a;
    t.vertex[1] = b;
    t.vertex[2] = c;
    t.value1 = value1;
    t.skip = skip;
    return t;
}

// The vertices of a side x side lattice of unit cells, each moved by up to
// 0.15 in x and y.
std::vector<QlPoint3D> JitteredLattice(int side, std::mt19937& rng)
{
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<QlPoint3D> pts;
    for (int j = 0; j <= side; ++j)
        for (int i = 0; i <= side; ++i)
            pts.push_back({i + 0.3 * (unit(rng) - 0.5), j + 0.3 * (unit(rng) - 0.5), 0});
    return pts;
}

// Points, triangles and the counts; the walked count is the real one.
void Fill(QlTINBlock& block, const std::vector<QlPoint3D>& points, const std::vector<QlTri>& triangles)
{
    block.AllocTinBlock();
    QlPoint3D* p = block.AllocRealPntCount(static_cast<int>(points.size()));
    for (size_t i = 0; i < points.size(); ++i)
        p[i] = points[i];
    block.SetLivePntCount(static_cast<int>(points.size()));
    QlTri* t = block.AllocRealTriCount(static_cast<int>(triangles.size()));
    for (size_t i = 0; i < triangles.size(); ++i)
        t[i] = triangles[i];
    block.SetTriCount(static_cast<int>(triangles.size()));
}

// Asks the block as often as it scans after a change, so that its next
// query makes what it keeps.
void AskUntilKept(const QlTINBlock& block)
{
    TriInfo info;
    const int walked = std::min(block.GetTriCount(), block.GetRealTriCount());
    for (int k = QlTINBlock::ScansBeforeSearch(walked, block.GetRealPntCount()); k > 0; --k)
        block.HitTest1(QlPoint2D(-1e300, -1e300), 0, info);
}

ContourLayer* Layer(double level, std::vector<std::vector<Contour>> lines)
{
    auto* layer = new ContourLayer;
    layer->level = level;
    for (const auto& l : lines) {
        auto* line = new QlArray<Contour>;
        for (const Contour& c : l)
            line->Add(c);
        layer->lines.Add(line);
    }
    return layer;
}

// Five points, one of them borrowed, two triangles with every field set, a
// neighbour, the elevation range and two contour layers.
void Sample(QlTINBlock& block)
{
    QlTri a = Triangle(0, 1, 2);
    QlTri b = Triangle(1, 3, 2);
    for (QlTri* t : {&a, &b}) {
        t->bytes[0] = 1;
        t->bytes[1] = 2;
        t->bytes[2] = 3;
        t->value1 = 0.5;
        t->value2 = 1.5;
        for (int k = 0; k < 3; ++k)
            t->edges[k] = {11 + k, static_cast<unsigned char>(1 + k)};
    }
    b.skip = 9;
    Fill(block, {{0, 0, 10}, {4, 0, 20}, {0, 4, 30}, {4, 4, 40}, {9, 9, 99}}, {a, b});
    block.SetLivePntCount(4);
    block.SetDeadPntCount(1);
    PntLocation* loc = block.AllocPntLocation(1);
    loc[0].first = 7;
    loc[0].second = 8;
    block.AddNeighbour(new TriLocation{5, 6, 7});
    block.SetMin(10);
    block.SetMax(40);
    block.GetContourLayer().Add(Layer(30, {{{25, 100}, {15, 101}}, {}}));
    block.GetContourLayer().Add(Layer(20, {{{20, 200}}}));
    block.SetBounds(QlRect2D(0, 4, 4, 0));
}

Bytes U8(std::initializer_list<unsigned char> v)
{
    return Bytes(v);
}

Bytes TriangleBytes(int a, int b, int c, unsigned char skip)
{
    return Cat({U8({1, 2, 3}), Doubles({0.5, 1.5}), Int(a), Int(b), Int(c), Int(11), U8({1}), Int(12), U8({2}),
                Int(13), U8({3}), U8({skip})});
}

const Bytes& SampleBody()
{
    static const Bytes body =
        Cat({Doubles({0, 4, 4, 0}),  // left, right, top, bottom
             Int(5), Int(4), Int(1),
             Doubles({0, 0, 10, 4, 0, 20, 0, 4, 30, 4, 4, 40, 9, 9, 99}),
             Int(8), Int(7),  // the location, second value first
             Int(2), Int(2), TriangleBytes(0, 1, 2, 0), TriangleBytes(1, 3, 2, 9),
             Int(1), Int(5), U8({6}), Int(7),
             Doubles({10, 40}),
             Int(2), Doubles({30}), Int(2), Int(2), Doubles({25}), Int(100), Doubles({15}), Int(101), Int(0),
             Doubles({20}), Int(1), Int(1), Doubles({20}), Int(200)});
    return body;
}

Bytes BodyOf(const QlTINBlock& block)
{
    return Written([&](QlStream& s) { block.SaveGeoData(s, QlDataCodec::encRaw, false); });
}

bool LoadBody(QlTINBlock& block, const Bytes& body)
{
    return ReadFrom(body, [&](QlStream& s) { return block.LoadGeoData(s, QlDataCodec::encRaw, false); });
}

// The hit test as the per-vertex lists describe it: lists of the usable
// triangles of each vertex, the nearest vertex met first, its triangles in
// index order; then the other triangles in index order.
int ListHit(const std::vector<QlPoint3D>& pts, const std::vector<QlTri>& tris, const QlPoint2D& p)
{
    std::vector<std::vector<int>> lists(pts.size());
    std::vector<bool> made(pts.size());
    double best = DBL_MAX;
    int nearest = -1;
    for (int t = 0; t < static_cast<int>(tris.size()); ++t) {
        if (tris[t].skip)
            continue;
        for (int v : tris[t].vertex) {
            if (!made[v]) {
                made[v] = true;
                const double d = (pts[v].x - p.x) * (pts[v].x - p.x) + (pts[v].y - p.y) * (pts[v].y - p.y);
                if (d < best) {
                    best = d;
                    nearest = v;
                }
            }
            lists[v].push_back(t);
        }
    }
    auto holds = [&](int t) {
        double ring[8];
        for (int k = 0; k < 3; ++k) {
            ring[2 * k] = pts[tris[t].vertex[k]].x;
            ring[2 * k + 1] = pts[tris[t].vertex[k]].y;
        }
        ring[6] = ring[0];
        ring[7] = ring[1];
        const double x0 = std::min({ring[0], ring[2], ring[4]}), x1 = std::max({ring[0], ring[2], ring[4]});
        const double y0 = std::min({ring[1], ring[3], ring[5]}), y1 = std::max({ring[1], ring[3], ring[5]});
        return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1 && TinProbe::PntInTriangle(p, ring) != -1;
    };
    if (nearest < 0)
        return -1;
    for (int t : lists[nearest])
        if (holds(t))
            return t;
    for (int t = 0; t < static_cast<int>(tris.size()); ++t)
        if (!tris[t].skip && holds(t))
            return t;
    return -1;
}

}  // namespace

// ---- Body ------------------------------------------------------------------------------

TEST_F(QlTINBlockTest, BodyIsWrittenFieldByField)
{
    QlTINBlock block;
    Sample(block);
    EXPECT_EQ(BodyOf(block), SampleBody());
    // The record frames the body with a style length of 0; a style is
    // written for the block's dimension.
    EXPECT_EQ(Record(block, QlDataCodec::encDWord, true), Cat({Int(0), SampleBody()}));
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlTINBlockTest, RoundTripKeepsEveryField)
{
    QlTINBlock block;
    ASSERT_TRUE(LoadBody(block, SampleBody()));
    EXPECT_EQ(BodyOf(block), SampleBody());
    EXPECT_EQ(block.GetBounds().left, 0);
    EXPECT_EQ(block.GetBounds().top, 4);
    EXPECT_EQ(block.GetRealPntCount(), 5);
    EXPECT_EQ(block.GetLivePntCount(), 4);
    EXPECT_EQ(block.GetDeadPntCount(), 1);
    EXPECT_EQ(block.GetOriLocation(4)->first, 7);
    EXPECT_EQ(block.GetOriLocation(4)->second, 8);
    EXPECT_EQ(block.GetTriangle()[1].skip, 9);
    EXPECT_EQ(block.GetTriangle()[1].edges[2].value, 13);
    EXPECT_EQ(block.GetNeighbour(0)->flag, 6);
    ASSERT_EQ(block.GetContourLayer().GetSize(), 2);
    EXPECT_EQ(block.GetContourLayer()[0]->lines[0]->GetAt(1).id, 101);
    EXPECT_EQ(block.GetContourLayer()[0]->lines[1]->GetSize(), 0);
    EXPECT_EQ(block.GetMax(), 40);
    EXPECT_TRUE(block.IsValid());
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlTINBlockTest, BlocksWithoutBorrowedPointsOrTriangles)
{
    QlTINBlock block;
    Fill(block, {{1, 2, 3}}, {});
    EXPECT_FALSE(block.IsValid());
    // No locations and no triangles; a fresh block's elevation is 0 to 0.
    const Bytes body = Cat({Doubles({0, 0, 0, 0}), Int(1), Int(1), Int(0), Doubles({1, 2, 3}), Int(0), Int(0),
                            Int(0), Doubles({0, 0}), Int(0)});
    EXPECT_EQ(BodyOf(block), body);
    QlTINBlock back;
    ASSERT_TRUE(LoadBody(back, body));
    EXPECT_EQ(back.GetTriangle(), nullptr);
    EXPECT_EQ(back.GetPntLocation(), nullptr);
    EXPECT_EQ(BodyOf(back), body);
}

TEST_F(QlTINBlockTest, NothingIsWrittenWithoutPoints)
{
    QlTINBlock none;
    QlTINBlock empty;
    empty.AllocTinBlock();
    QlTINBlock inverted;  // more live points than points
    Fill(inverted, {{0, 0, 0}}, {});
    inverted.SetLivePntCount(2);
    for (QlTINBlock* b : {&none, &empty, &inverted}) {
        const Bytes written = Written([&](QlStream& s) { EXPECT_FALSE(b->SaveGeoData(s, QlDataCodec::encRaw, false)); });
        EXPECT_TRUE(written.empty());
    }
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlTINBlockTest, BodiesWithoutLivePointsAreRefusedSilently)
{
    const Bytes head = Doubles({1, 2, 3, 4});
    for (const Bytes& counts : {Cat({Int(3), Int(0), Int(0)}), Cat({Int(0), Int(0), Int(0)}),
                                Cat({Int(-1), Int(1), Int(0)})}) {
        QlTINBlock block;
        EXPECT_FALSE(LoadBody(block, Cat({head, counts, Doubles({0, 0, 0, 0, 0, 0, 0, 0, 0})})));
        // The record keeps the counts read, and no arrays.
        EXPECT_TRUE(block.IsInUse());
        EXPECT_EQ(block.GetPoints(), nullptr);
    }
    EXPECT_TRUE(LoggedIds().empty());
}

// More live than real points would give a negative location count.
TEST_F(QlTINBlockTest, MoreLiveThanRealPointsIsRefused)
{
    QlTINBlock block;
    EXPECT_FALSE(LoadBody(block, Cat({Doubles({0, 0, 0, 0}), Int(1), Int(2), Int(0), Doubles({1, 2, 3, 4, 5, 6}),
                                      Int(0), Int(0), Int(0), Doubles({0, 0}), Int(0)})));
    EXPECT_EQ(block.GetPoints(), nullptr);
    EXPECT_EQ(LoggedIds(), std::vector<int>{29106});
}

// Every count is checked against the bytes left before anything is
// allocated for it, and every cut is refused.
TEST_F(QlTINBlockTest, CountsBeyondTheBytesAreRefused)
{
    const Bytes& body = SampleBody();
    const size_t pointsAt = 32, locationsAt = 44 + 5 * 24, trianglesAt = locationsAt + 8,
                 neighboursAt = trianglesAt + 8 + 2 * 47, layersAt = neighboursAt + 4 + 9 + 16;
    const size_t lineAt = layersAt + 4 + 8, elementsAt = lineAt + 4;
    for (size_t at : {pointsAt, trianglesAt, neighboursAt, layersAt, lineAt, elementsAt}) {
        Bytes huge = body;
        for (size_t k = 0; k < 4; ++k)
            huge[at + k] = 0xFF;
        huge[at + 3] = 0x7F;
        QlTINBlock block;
        EXPECT_FALSE(LoadBody(block, huge)) << at;
    }
    for (size_t n = 0; n < body.size(); ++n) {
        QlTINBlock block;
        EXPECT_FALSE(LoadBody(block, Bytes(body.begin(), body.begin() + static_cast<long>(n)))) << n;
    }
}

// ---- Copies and the record ------------------------------------------------------------

TEST_F(QlTINBlockTest, CopiesNeverShareARecord)
{
    QlStyle style;
    style.SetLineWidth(4);
    auto source = std::make_unique<QlTINBlock>();
    Sample(*source);
    source->SetID(12);
    source->SetStyle(&style);

    QlTINBlock made;
    made.SetID(3);
    ASSERT_EQ(made.Make(*source), 1);
    EXPECT_EQ(made.GetID(), 3);  // identifier and style are not Make's
    EXPECT_EQ(made.GetStyle(), nullptr);

    QlTINBlock constructed(*source);
    EXPECT_EQ(constructed.GetID(), 12);
    ASSERT_NE(constructed.GetStyle(), nullptr);
    QlTINBlock assigned;
    Fill(assigned, {{5, 5, 5}}, {});
    assigned = *source;
    for (QlTINBlock* copy : {&made, &constructed, &assigned}) {
        EXPECT_NE(copy->GetPoints(), source->GetPoints());
        EXPECT_NE(copy->GetTriangle(), source->GetTriangle());
        EXPECT_NE(copy->GetPntLocation(), source->GetPntLocation());
        EXPECT_NE(copy->GetNeighbour(0), source->GetNeighbour(0));
        EXPECT_NE(copy->GetContourLayer()[0], source->GetContourLayer()[0]);
        EXPECT_EQ(BodyOf(*copy), SampleBody());
    }
    // The source goes first: the copies keep everything.
    source.reset();
    for (QlTINBlock* copy : {&made, &constructed, &assigned})
        EXPECT_EQ(BodyOf(*copy), SampleBody());
    ASSERT_EQ(made.Make(made), 1);  // a block copies itself unharmed
    EXPECT_EQ(BodyOf(made), SampleBody());
    assigned = QlTINBlock();
    EXPECT_FALSE(assigned.IsInUse());
    EXPECT_TRUE(assigned.GetContourLayer().GetSize() == 0);
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlTINBlockTest, MakeOfABlockWithoutLivePoints)
{
    QlTINBlock source;
    Fill(source, {{1, 1, 1}}, {Triangle(0, 0, 0)});
    source.SetLivePntCount(0);
    source.GetContourLayer().Add(Layer(5, {}));
    QlTINBlock copy;
    copy.GetContourLayer().Add(Layer(7, {}));
    EXPECT_EQ(copy.Make(source), 0);
    EXPECT_TRUE(copy.IsInUse());
    EXPECT_EQ(copy.GetRealPntCount(), 1);
    EXPECT_EQ(copy.GetPoints(), nullptr);
    EXPECT_EQ(copy.GetContourLayer()[0]->level, 7);  // not reached
    QlTINBlock none;
    EXPECT_EQ(copy.Make(none), 0);
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlTINBlockTest, RecordHelpers)
{
    QlTINBlock block;
    EXPECT_FALSE(block.IsInUse());
    TinBlock* record = block.AllocTinBlock();
    EXPECT_EQ(block.AllocTinBlock(), record);
    EXPECT_EQ(record->triangles, nullptr);
    EXPECT_EQ(block.GetNbrCount(), 0);

    QlPoint3D* p = block.AllocRealPntCount(3);
    p[0] = {1, 2, 3};
    p = block.AllocRealPntCount(6);
    EXPECT_EQ(p[0].z, 3);
    EXPECT_EQ(p[5].x, 0);
    EXPECT_EQ(block.GetRealPntCount(), 6);
    block.SetLivePntCount(4);
    for (int i : {-1, 0, 3, 6, 7})
        EXPECT_EQ(block.GetOriLocation(i), nullptr) << i;  // no array yet

    // Without dead points a new array takes the place of the old one.
    PntLocation* loc = block.AllocPntLocation(2);
    loc[0] = {1, 2};
    loc = block.AllocPntLocation(2);
    EXPECT_EQ(loc[0].first, 0);
    loc[0] = {1, 2};
    block.SetDeadPntCount(1);
    loc = block.AllocPntLocation(3);
    EXPECT_EQ(loc[0].second, 2);
    EXPECT_EQ(block.GetOriLocation(4), loc);
    EXPECT_EQ(block.GetOriLocation(5), loc + 1);
    for (int i : {0, 3, 6})
        EXPECT_EQ(block.GetOriLocation(i), nullptr) << i;

    QlTri* t = block.AllocRealTriCount(2);
    t[1] = Triangle(0, 1, 2, 8);
    t = block.AllocRealTriCount(3);
    EXPECT_EQ(t[1].value1, 8);
    EXPECT_EQ(block.GetRealTriCount(), 3);
    EXPECT_EQ(block.AddNeighbour(new TriLocation), 0);
    EXPECT_EQ(block.AddNeighbour(new TriLocation), 1);
    EXPECT_EQ(block.GetNeighbour(1)->first, -1);
    EXPECT_EQ(block.AllocRealTriCount(0), nullptr);
    EXPECT_EQ(block.GetRealTriCount(), 0);
}

TEST_F(QlTINBlockTest, ValidityClearAndDelete)
{
    QlTINBlock block;
    EXPECT_FALSE(block.IsValid());
    Fill(block, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {Triangle(0, 1, 2)});
    EXPECT_TRUE(block.IsValid());
    block.SetTriCount(0);  // triangles allocated, none walked
    EXPECT_FALSE(block.IsValid());

    QlTINBlock bare;
    bare.GetContourLayer().Add(Layer(1, {{{1, 1}}}));
    bare.SetBounds(QlRect2D(1, 2, 3, 0));
    bare.Clear();  // no record: the layers stay
    EXPECT_EQ(bare.GetContourLayer().GetSize(), 1);
    EXPECT_EQ(bare.GetBounds().right, 0);
    bare.DeleteTinBlock();
    EXPECT_EQ(bare.GetContourLayer().GetSize(), 0);

    block.GetContourLayer().Add(Layer(1, {}));
    block.Clear();
    EXPECT_FALSE(block.IsInUse());
    EXPECT_EQ(block.GetContourLayer().GetSize(), 0);
}

// The geometry operations leave a block as it is.
TEST_F(QlTINBlockTest, GeometryOperationsDoNothing)
{
    QlTINBlock block;
    Sample(block);
    block.Offset(3, 4);
    block.Inflate(2);
    block.Rotate(QlPoint2D(1, 1), 30.0);
    EXPECT_TRUE(block.Resize(QlRect2D(0, 9, 9, 0)));
    EXPECT_FALSE(block.Mirror(QlPoint2D(0, 0), QlPoint2D(1, 1)));
    block.MoveHandle(1, QlPoint2D(-5, 5), QlEditType::EditNone);
    EXPECT_EQ(BodyOf(block), SampleBody());
    EXPECT_EQ(block.GetType(), 139);
    EXPECT_EQ(block.GetDimension(), 1);
    EXPECT_TRUE(block.HitTest(QlPoint2D(100, 100), 0));
    EXPECT_EQ(block.GetSubCount(), 0);
    EXPECT_TRUE(block.ToXML(QlGeometry::GMLNative, 0).IsEmpty());
    EXPECT_TRUE(block.FromXML("<x/>", QlGeometry::GMLNative));
    EXPECT_EQ(block.DelNode(10), 0u);
    EXPECT_EQ(block.CalAssistantLine(nullptr, 0, QlEditType::EditNone, nullptr), nullptr);
    QlArray<QlArray<QlPoint2D>*> lines;
    EXPECT_FALSE(block.GetSnapLines(lines));
    QlArray<QlPoint2D> snaps;
    EXPECT_TRUE(block.GetSnapPoints(snaps));
    EXPECT_EQ(snaps.GetSize(), 1);
}

// ---- Queries ---------------------------------------------------------------------------

TEST_F(QlTINBlockTest, EdgeSides)
{
    const struct {
        double x1, y1, x2, y2, px, py;
        int side;
    } cases[] = {
        {0, 0, 1, 0, 0.5, 1, 1}, {0, 0, 1, 0, 0.5, -1, -1}, {0, 0, 1, 0, 0.5, 0, 0},
        {1, 0, 0, 0, 0.5, 1, -1}, {1, 0, 0, 0, 0.5, -1, 1},
        {0, 0, 0, 1, -1, 0.5, 1}, {0, 0, 0, 1, 1, 0.5, -1}, {0, 0, 0, 1, 0, 7, 0},
        {0, 1, 0, 0, 1, 0.5, 1}, {0, 1, 0, 0, -1, 0.5, -1},
        {2, 2, 2, 2, 5, -3, 1}, {2, 2, 2, 2, 2, 2, 1},
        {0, 0, 2e-11, 1, 1, 0.5, -1},  // within 1e-10 of vertical
    };
    for (const auto& c : cases)
        EXPECT_EQ(TinProbe::counterclockwise(c.x1, c.y1, c.x2, c.y2, c.px, c.py), c.side)
            << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2 << " " << c.px << "," << c.py;
}

TEST_F(QlTINBlockTest, PointsInTriangles)
{
    const double ccw[8] = {0, 0, 1, 0, 0, 1, 0, 0};
    const double cw[8] = {0, 0, 0, 1, 1, 0, 0, 0};
    const QlPoint2D centroid(1.0 / 3, 1.0 / 3);
    EXPECT_EQ(TinProbe::PntInTriangle(centroid, ccw), 1);
    EXPECT_EQ(TinProbe::PntInTriangle(centroid, cw), -1);
    EXPECT_EQ(TinProbe::PntInTriangle(QlPoint2D(0.5, 0), ccw), 0);
    EXPECT_EQ(TinProbe::PntInTriangle(QlPoint2D(0, 0), ccw), 0);
    EXPECT_EQ(TinProbe::PntInTriangle(QlPoint2D(2, 2), ccw), -1);
    // A point on the line of the first edge beyond it, inside the box, is
    // outside the triangle.
    const double slim[8] = {0, 0, 1, 1, 2, 3, 0, 0};
    EXPECT_EQ(TinProbe::PntInTriangle(QlPoint2D(1.5, 1.5), slim), -1);
    EXPECT_EQ(TinProbe::PntInTriangle(QlPoint2D(0.5, 0.5), slim), 0);
}

TEST_F(QlTINBlockTest, HitTestWalksTheTrianglesAroundTheNearestVertex)
{
    // Two triangles sharing the edge (1, 0)-(0, 1); triangle 2 is skipped.
    QlTINBlock block;
    Fill(block, {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {1, 1, 3}},
         {Triangle(0, 1, 2, 10), Triangle(1, 3, 2, 11), Triangle(0, 1, 3, 12, 1)});
    TriInfo info;
    ASSERT_EQ(block.HitTest1(QlPoint2D(0.2, 0.2), 0, info), 1);
    EXPECT_EQ(info.value1, 10);
    EXPECT_EQ(info.vertex[2], QlPoint2D(0, 1));
    ASSERT_EQ(block.HitTest1(QlPoint2D(0.9, 0.8), 0, info), 1);
    EXPECT_EQ(info.value1, 11);
    // On the shared edge, nearest vertex 1: its first triangle that holds it.
    ASSERT_EQ(block.HitTest1(QlPoint2D(0.6, 0.4), 0, info), 1);
    EXPECT_EQ(info.value1, 10);
    EXPECT_EQ(block.HitTest1(QlPoint2D(2, 2), 0, info), 0);

    QlGeoLine* lines = nullptr;
    int count = -1;
    block.ToGeoLine(lines, count);
    EXPECT_EQ(count, 2);
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines[1].GetPointCount(), 4);
    EXPECT_EQ(lines[1].GetPoints(0)[1], QlPoint2D(1, 1));
    EXPECT_EQ(lines[1].GetPoints(0)[3], QlPoint2D(1, 0));
    EXPECT_EQ(lines[2].GetPointCount(), 0);
    delete[] lines;
}

// A point whose nearest vertex is no corner of the triangle holding it is
// still found.
TEST_F(QlTINBlockTest, HitTestFindsTrianglesAwayFromTheNearestVertex)
{
    // A long thin triangle 0 and a vertex 3 of another triangle close to the
    // query point.
    QlTINBlock block;
    Fill(block, {{0, 0, 0}, {10, 0, 0}, {5, 1, 0}, {5, 0.9, 0}, {6, 3, 0}, {4, 3, 0}},
         {Triangle(0, 1, 2, 20), Triangle(3, 4, 5, 21)});
    TriInfo info;
    ASSERT_EQ(block.HitTest1(QlPoint2D(5, 0.5), 0, info), 1);
    EXPECT_EQ(info.value1, 20);
}

// Two vertices at the same distance, the later of them met first in the
// walk (and four points apart, as the scan's lanes of points go): the
// nearest vertex is the one met first, and its triangle answers.
TEST_F(QlTINBlockTest, HitTestTieGoesToTheVertexMetFirst)
{
    QlTINBlock block;
    Fill(block, {{1, 0, 0}, {2, -3, 0}, {2, 3, 0}, {-2, 3, 0}, {-1, 0, 0}, {-2, -3, 0}, {10, 10, 0}, {11, 10, 0}},
         {Triangle(4, 1, 2, 30), Triangle(0, 3, 5, 31), Triangle(6, 7, 2, 32)});
    TriInfo info;
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_EQ(block.HitTest1(QlPoint2D(0, 0), 0, info), 1) << pass;
        EXPECT_EQ(info.value1, 30) << pass;
    }
}

// The queries trust neither the walked count nor the vertex indexes.
TEST_F(QlTINBlockTest, QueriesStayInsideTheRecord)
{
    QlTINBlock block;
    Fill(block, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {Triangle(0, 1, 7, 1), Triangle(0, 1, 2, 2), Triangle(-1, 1, 2)});
    block.SetTriCount(1000);
    TriInfo info;
    ASSERT_EQ(block.HitTest1(QlPoint2D(0.25, 0.25), 0, info), 1);
    EXPECT_EQ(info.value1, 2);
    QlGeoLine* lines = nullptr;
    int count = 0;
    block.ToGeoLine(lines, count);
    EXPECT_EQ(count, 1);
    delete[] lines;
    block.ToTriInfo(&block.GetTriangle()[0], info);
    EXPECT_EQ(info.vertex[1], QlPoint2D(1, 0));
    EXPECT_EQ(info.vertex[2], QlPoint2D(0, 0));

    QlTINBlock empty;
    EXPECT_EQ(empty.HitTest1(QlPoint2D(0, 0), 0, info), 0);
    empty.ToGeoLine(lines, count);
    EXPECT_EQ(lines, nullptr);
    EXPECT_EQ(count, 0);
}

// The walk answers as the per-vertex lists would, on grids with ties,
// jittered points, skipped and clockwise triangles, and points of no
// triangle lying closer than any vertex.
TEST_F(QlTINBlockTest, HitTestMatchesTheListWalk)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0, 1);
    int hits = 0;
    for (int round = 0; round < 6; ++round) {
        const int n = 6;
        std::vector<QlPoint3D> pts;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double jitter = round % 2 ? 0.3 * (unit(rng) - 0.5) : 0;
                pts.push_back({i + jitter, j + jitter, 0});
            }
        std::vector<QlTri> tris;
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i) {
                const int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
                tris.push_back(Triangle(a, b, d, static_cast<double>(tris.size()), unit(rng) < 0.15));
                if (unit(rng) < 0.1)
                    tris.push_back(Triangle(a, c, d, static_cast<double>(tris.size())));  // clockwise
                else
                    tris.push_back(Triangle(a, d, c, static_cast<double>(tris.size())));
            }
        // Triangles in shuffled order, so lists are not in grid order.
        std::shuffle(tris.begin(), tris.end(), rng);
        if (round % 3 == 2)
            for (int k = 0; k < 12; ++k)
                pts.push_back({unit(rng) * n, unit(rng) * n, 0});
        for (size_t t = 0; t < tris.size(); ++t)
            tris[t].value1 = static_cast<double>(t);
        QlTINBlock block;
        Fill(block, pts, tris);
        for (int q = 0; q < 400; ++q) {
            QlPoint2D p(unit(rng) * (n + 1) - 1, unit(rng) * (n + 1) - 1);
            if (q % 4 == 1)
                p = QlPoint2D(std::floor(p.x), std::floor(p.y));  // on vertices
            if (q % 4 == 2)
                p = QlPoint2D(std::floor(p.x) + 0.5, std::floor(p.y));  // on edges
            const int expected = ListHit(pts, tris, p);
            TriInfo info;
            const unsigned char hit = block.HitTest1(p, 0, info);
            ASSERT_EQ(hit != 0, expected >= 0) << p.x << "," << p.y;
            if (hit) {
                EXPECT_EQ(info.value1, expected) << p.x << "," << p.y;
                ++hits;
            }
        }
    }
    EXPECT_GT(hits, 1000);
}

// The first query of a block scans it, later ones use what it keeps: both
// answer as the list walk on shared edges and vertices, in a notch of the
// hull, beyond the points, and where triangles overlap (one of them over the
// whole block, one degenerate).
TEST_F(QlTINBlockTest, HitTestScanAndKeptSearchAgree)
{
    for (const int n : {5, 7}) {
        SCOPED_TRACE(n);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> unit(0, 1);
        std::vector<QlPoint3D> pts;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                pts.push_back({static_cast<double>(i), static_cast<double>(j), 0});
        std::vector<QlTri> tris;
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i) {
                if (i >= 2 && i <= 3 && j >= 3)
                    continue;  // the notch
                const int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
                tris.push_back(Triangle(a, b, d));
                tris.push_back(Triangle(a, d, c));
            }
        tris.push_back(Triangle(0, n - 1, n * n - 1));  // over half the block
        tris.push_back(Triangle(8, 8, 9));              // a segment
        std::shuffle(tris.begin(), tris.end(), rng);
        for (size_t t = 0; t < tris.size(); ++t)
            tris[t].value1 = static_cast<double>(t);
        QlTINBlock block;
        Fill(block, pts, tris);
        AskUntilKept(block);

        int hits = 0, misses = 0;
        for (int q = 0; q < 300; ++q) {
            QlPoint2D p(unit(rng) * (n + 1) - 1, unit(rng) * (n + 1) - 1);
            if (q % 5 == 1)
                p = QlPoint2D(std::floor(p.x), std::floor(p.y));
            if (q % 5 == 2)
                p = QlPoint2D(std::floor(p.x) + 0.5, std::floor(p.y));
            if (q % 5 == 3)
                p = QlPoint2D(std::floor(p.x) + 0.5, std::floor(p.y) + 0.5);  // on a diagonal
            const int expected = ListHit(pts, tris, p);
            QlTINBlock fresh(block);
            TriInfo scanned, kept;
            const unsigned char first = fresh.HitTest1(p, 0, scanned);
            const unsigned char later = block.HitTest1(p, 0, kept);
            ASSERT_EQ(first != 0, expected >= 0) << p.x << "," << p.y;
            ASSERT_EQ(later != 0, expected >= 0) << p.x << "," << p.y;
            if (expected >= 0) {
                EXPECT_EQ(scanned.value1, expected) << p.x << "," << p.y;
                EXPECT_EQ(kept.value1, expected) << p.x << "," << p.y;
            }
            (expected >= 0 ? hits : misses)++;
        }
        EXPECT_GT(hits, 150);
        EXPECT_GT(misses, 20);

        TriInfo info;
        EXPECT_EQ(block.HitTest1(QlPoint2D(NAN, 1), 0, info), 0);
        EXPECT_EQ(block.HitTest1(QlPoint2D(1, INFINITY), 0, info), 0);
    }
}

// A block of a few triangles keeps them in cells with what settles the
// nearest vertex for points well inside; kept and fresh answers stay those
// of the list walk on jittered grids moved far from the origin or shrunk,
// with extra points (close to a triangle's inside, on a corner's place,
// not finite), a steep edge, overlapping and clockwise triangles, and
// points next to corners and edges.
TEST_F(QlTINBlockTest, KeptFewTrianglesAnswerAsTheListWalk)
{
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> unit(0, 1);
    int hits = 0;
    for (int round = 0; round < 24; ++round) {
        const int n = 2 + round % 5;
        const double scale = round % 3 == 1 ? 1e-7 : 1, shift = round % 4 == 2 ? 3e8 : 0;
        std::vector<QlPoint3D> pts;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                pts.push_back({shift + scale * (i + 0.4 * (unit(rng) - 0.5)), shift + scale * (j + 0.4 * (unit(rng) - 0.5)), 0});
        std::vector<QlTri> tris;
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i) {
                const int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
                tris.push_back(Triangle(a, b, d, 0, unit(rng) < 0.1));
                tris.push_back(unit(rng) < 0.1 ? Triangle(a, c, d) : Triangle(a, d, c));
            }
        if (round % 2)
            tris.push_back(Triangle(0, n - 1, n * n - 1));  // over others
        if (round % 6 == 3) {
            // A steep edge: a corner moved straight above another.
            pts[static_cast<size_t>(n + 1)].x = pts[1].x + scale * 1e-12;
        }
        const size_t grid = pts.size();
        const QlPoint3D a = pts[0], b = pts[static_cast<size_t>(n + 1)], c = pts[static_cast<size_t>(n)];
        pts.push_back({(2 * a.x + b.x) / 3, (2 * a.y + b.y) / 3, 0});  // inside a triangle
        pts.push_back(c);                                             // on a corner
        pts.push_back({NAN, a.y, 0});
        pts.push_back({INFINITY, a.y, 0});
        if (round % 5 == 4)
            pts.resize(grid);
        std::shuffle(tris.begin(), tris.end(), rng);
        for (size_t t = 0; t < tris.size(); ++t)
            tris[t].value1 = static_cast<double>(t);
        QlTINBlock block;
        Fill(block, pts, tris);
        ASSERT_LE(block.GetTriCount(), 64);
        AskUntilKept(block);
        for (int q = 0; q < 300; ++q) {
            QlPoint2D p(shift + scale * (unit(rng) * (n + 1) - 1), shift + scale * (unit(rng) * (n + 1) - 1));
            const QlPoint3D v = pts[static_cast<size_t>(q) % grid];
            const QlPoint3D w = pts[(static_cast<size_t>(q) * 7 + 1) % grid];
            if (q % 4 == 1)
                p = QlPoint2D(v.x + scale * 1e-9 * (unit(rng) - 0.5), v.y + scale * 1e-9 * (unit(rng) - 0.5));
            if (q % 4 == 2)
                p = QlPoint2D((v.x + w.x) / 2, (v.y + w.y) / 2);  // on edges and diagonals
            const int expected = ListHit(pts, tris, p);
            QlTINBlock fresh(block);
            TriInfo scanned, kept;
            const unsigned char first = fresh.HitTest1(p, 0, scanned);
            const unsigned char later = block.HitTest1(p, 0, kept);
            ASSERT_EQ(first != 0, expected >= 0) << round << ": " << p.x << "," << p.y;
            ASSERT_EQ(later != 0, expected >= 0) << round << ": " << p.x << "," << p.y;
            if (expected >= 0) {
                EXPECT_EQ(scanned.value1, expected) << round << ": " << p.x << "," << p.y;
                EXPECT_EQ(kept.value1, expected) << round << ": " << p.x << "," << p.y;
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(kept.vertex[k], scanned.vertex[k]);
                ++hits;
            }
        }
    }
    EXPECT_GT(hits, 2500);

    // A corner of an overlapping later triangle lies nearer than the first
    // holder's corners, though not within its reach: that triangle answers.
    QlTINBlock overlap;
    Fill(overlap, {{0, 0, 0}, {4, 0, 0}, {2, 1, 0}, {2, -0.4, 0}, {3, 1.5, 0}, {1, 1.5, 0}},
         {Triangle(0, 1, 2, 10), Triangle(3, 4, 5, 11)});
    for (int k = 0; k < 3; ++k) {
        if (k == 1)
            AskUntilKept(overlap);
        TriInfo info;
        ASSERT_EQ(overlap.HitTest1(QlPoint2D(2, 0.25), 0, info), 1);
        EXPECT_EQ(info.value1, 11);
        ASSERT_EQ(overlap.HitTest1(QlPoint2D(2, 0.8), 0, info), 1);
        EXPECT_EQ(info.value1, 10);
    }
}

// A few random triangles overlapping each other (some clockwise) over a
// few random points, some of them in no triangle: the kept answers of a
// lattice of points over the block, where corners of later triangles lie
// inside earlier ones and points of none lie nearer than a holder's
// corners, stay the list walk's.
TEST_F(QlTINBlockTest, KeptFewOverlappingTrianglesAnswerAsTheListWalk)
{
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> unit(0, 1);
    int hits = 0, fromNearest = 0;
    for (int round = 0; round < 150; ++round) {
        const int np = 3 + round % 6, nt = 1 + round % 3;
        std::vector<QlPoint3D> pts;
        for (int i = 0; i < np; ++i)
            pts.push_back({4 * unit(rng), 4 * unit(rng), 0});
        std::vector<QlTri> tris;
        std::uniform_int_distribution<int> pick(0, np - 1);
        while (static_cast<int>(tris.size()) < nt) {
            int a = pick(rng), b = pick(rng), c = pick(rng);
            if (a == b || b == c || a == c)
                continue;
            const double cross = (pts[b].x - pts[a].x) * (pts[c].y - pts[a].y) - (pts[b].y - pts[a].y) * (pts[c].x - pts[a].x);
            if ((cross < 0) != (unit(rng) < 0.1))
                std::swap(b, c);
            tris.push_back(Triangle(a, b, c, static_cast<double>(tris.size())));
        }
        QlTINBlock block;
        Fill(block, pts, tris);
        TriInfo info;
        AskUntilKept(block);
        for (int i = 0; i <= 40; ++i)
            for (int j = 0; j <= 40; ++j) {
                const QlPoint2D p(0.1 * i, 0.1 * j);
                const int expected = ListHit(pts, tris, p);
                ASSERT_EQ(block.HitTest1(p, 0, info) != 0, expected >= 0) << round << ": " << p.x << "," << p.y;
                if (expected < 0)
                    continue;
                ASSERT_EQ(info.value1, expected) << round << ": " << p.x << "," << p.y;
                ++hits;
                // Held by an earlier triangle too: the nearest vertex chose.
                for (int t = 0; t < expected; ++t) {
                    double ring[8];
                    for (int k = 0; k < 4; ++k) {
                        ring[2 * k] = pts[tris[t].vertex[k % 3]].x;
                        ring[2 * k + 1] = pts[tris[t].vertex[k % 3]].y;
                    }
                    if (TinProbe::PntInTriangle(p, ring) == 1) {
                        ++fromNearest;
                        break;
                    }
                }
            }
    }
    EXPECT_GT(hits, 20000);
    EXPECT_GT(fromNearest, 600);
}

// What a query keeps is dropped by every change made through the block,
// the arrays handed out for writing included.
TEST_F(QlTINBlockTest, HitTestSeesChangesAfterQueries)
{
    QlTINBlock block;
    Fill(block, {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {1, 1, 3}},
         {Triangle(0, 1, 2, 10), Triangle(1, 3, 2, 11), Triangle(0, 1, 3, 12, 1)});
    auto hit = [](const QlTINBlock& b, double x, double y) {
        TriInfo info;
        AskUntilKept(b);
        b.HitTest1(QlPoint2D(x, y), 0, info);
        return b.HitTest1(QlPoint2D(x, y), 0, info) ? info.value1 : -1.0;
    };
    EXPECT_EQ(hit(block, 0.2, 0.1), 10);
    block.GetTriangle()[0].skip = 1;
    block.GetTriangle()[2].skip = 0;
    EXPECT_EQ(hit(block, 0.2, 0.1), 12);

    QlTri* kept = block.GetTriangle();
    EXPECT_EQ(hit(block, 0.2, 0.1), 12);
    kept[2].skip = 1;
    block.ContentsChanged();
    EXPECT_EQ(hit(block, 0.2, 0.1), -1);

    EXPECT_EQ(hit(block, 1.2, 1.2), -1);
    block.GetPoints()[3] = QlPoint3D(2, 2, 0);
    EXPECT_EQ(hit(block, 1.2, 1.2), 11);
    block.SetTriCount(1);
    EXPECT_EQ(hit(block, 1.2, 1.2), -1);

    QlTINBlock other;
    Fill(other, {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {Triangle(0, 1, 2, 20)});
    EXPECT_EQ(hit(other, 3, 0.5), 20);
    other = block;
    EXPECT_EQ(hit(other, 3, 0.5), -1);
}

// Queries across the count a block scans before it keeps its structure,
// a block of a few triangles and a larger one, with edits made through the
// block just before that count, at it, just after it and later, and again
// once the block keeps a structure for the edited record: every answer
// stays the list walk's.
TEST_F(QlTINBlockTest, AnswersStayAcrossTheScansAndEdits)
{
    for (const int side : {3, 8})
        for (const int offset : {-1, 0, 1, 7}) {
            SCOPED_TRACE(testing::Message() << side << " " << offset);
            std::mt19937 rng(41 + side + offset);
            std::uniform_real_distribution<double> unit(0, 1);
            std::vector<QlPoint3D> pts = JitteredLattice(side, rng);
            std::vector<QlTri> tris;
            for (int j = 0; j < side; ++j)
                for (int i = 0; i < side; ++i) {
                    const int a = j * (side + 1) + i, b = a + 1, c = a + side + 1, d = c + 1;
                    tris.push_back(Triangle(a, b, d, 0, unit(rng) < 0.1));
                    tris.push_back(Triangle(a, d, c));
                }
            std::shuffle(tris.begin(), tris.end(), rng);
            for (size_t t = 0; t < tris.size(); ++t)
                tris[t].value1 = static_cast<double>(t);
            QlTINBlock block;
            Fill(block, pts, tris);
            const int scans = QlTINBlock::ScansBeforeSearch(static_cast<int>(tris.size()), static_cast<int>(pts.size()));
            ASSERT_GT(scans, 1);
            const int first = scans + offset, second = first + scans + 3;
            int hits = 0;
            for (int q = 0; q < second + scans + 5; ++q) {
                if (q == first || q == second) {
                    // A triangle skipped or taken back, two triangles
                    // swapped, a point moved.
                    const size_t t = static_cast<size_t>(q) % tris.size();
                    tris[t].skip = !tris[t].skip;
                    block.GetTriangle()[t].skip = tris[t].skip;
                    std::swap(tris[0], tris[tris.size() - 1]);
                    std::swap(block.GetTriangle()[0], block.GetTriangle()[tris.size() - 1]);
                    const size_t v = static_cast<size_t>(q) % pts.size();
                    pts[v].x += 0.2;
                    block.GetPoints()[v] = pts[v];
                }
                const QlPoint2D p(unit(rng) * (side + 1) - 0.5, unit(rng) * (side + 1) - 0.5);
                const int expected = ListHit(pts, tris, p);
                TriInfo info;
                ASSERT_EQ(block.HitTest1(p, 0, info) != 0, expected >= 0) << q << ": " << p.x << "," << p.y;
                if (expected >= 0) {
                    ASSERT_EQ(info.value1, tris[static_cast<size_t>(expected)].value1) << q << ": " << p.x << "," << p.y;
                    ++hits;
                }
            }
            EXPECT_GT(hits, second / 2);
        }
}

// Threads asking one block at once, across the count of scans, while the
// block of a few triangles tells its finer cells and reaches as queries
// meet them: every thread gets the list walk's answers.
TEST_F(QlTINBlockTest, ThreadsAskingAtOnceGetTheListWalksAnswers)
{
    std::mt19937 rng(53);
    std::uniform_real_distribution<double> unit(0, 1);
    const int side = 4;
    std::vector<QlPoint3D> pts = JitteredLattice(side, rng);
    std::vector<QlTri> tris;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const int a = j * (side + 1) + i, b = a + 1, c = a + side + 1, d = c + 1;
            tris.push_back(Triangle(a, b, d, static_cast<double>(tris.size())));
            tris.push_back(Triangle(a, d, c, static_cast<double>(tris.size())));
        }
    QlTINBlock block;
    Fill(block, pts, tris);
    const int count = 2 * QlTINBlock::ScansBeforeSearch(static_cast<int>(tris.size()), static_cast<int>(pts.size()));
    std::vector<QlPoint2D> queries;
    std::vector<int> expected;
    for (int q = 0; q < count; ++q) {
        queries.emplace_back(unit(rng) * (side + 1) - 0.5, unit(rng) * (side + 1) - 0.5);
        expected.push_back(ListHit(pts, tris, queries.back()));
    }
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            const QlTINBlock& asked = block;
            for (int q = 0; q < count; ++q) {
                const size_t at = static_cast<size_t>((q * 7 + k * count / 4) % count);
                TriInfo info;
                const int got = asked.HitTest1(queries[at], 0, info) ? static_cast<int>(info.value1) : -1;
                wrong[static_cast<size_t>(k)] += got != expected[at];
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_F(QlTINBlockTest, ContourLookup)
{
    QlTINBlock block;
    // Descending levels; descending values along each line.
    block.GetContourLayer().Add(Layer(100, {{{100, 1}, {90, 2}, {80, 3}}, {{120, 4}}}));
    block.GetContourLayer().Add(Layer(50, {{{60, 5}, {50, 6}, {40, 7}, {30, 8}}}));
    block.GetContourLayer().Add(Layer(10, {{{10, 9}}, {}}));
    const struct {
        double z;
        std::vector<int> ids;
    } cases[] = {
        {60, {3, 4}},  // the layer of 100; in its first line 80 is just above
        {5, {9, -1}},  // below the last level: the last layer; an empty line gives -1
        {50, {3, 4}},  // a level met exactly steps up
        {30, {7}},     // the layer of 50; a value met exactly steps up too
        {10, {8}},
        {120, {}},
        {100, {}},
    };
    for (const auto& c : cases) {
        QlArray<int> ids;
        ids.Add(99);
        block.FindContours(c.z, ids);
        EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), c.ids) << c.z;
    }
    QlTINBlock none;
    QlArray<int> ids;
    ids.Add(1);
    none.FindContours(3, ids);
    EXPECT_EQ(ids.GetSize(), 0);
}
