// The four-colouring on both providers: the small maps whose colours the
// seed clique and the saturation order fix, the colour field (created,
// existing, of text), the refusals, regions meeting at one point only, and
// random brick maps coloured properly with at most five colours.
#include "Operation/QlFourColor.h"

#include "Engine/QlFieldInfo.h"

#include "BrickMap.h"
#include "TopoProcessTestKit.h"

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>

using namespace TopoProcessKit;

namespace {

const double kPi = 3.14159265358979323846;

// The colour of every record by id; 0 where the field is null or missing.
std::map<int, int> Colours(QlDatasetVector& dataset, const char* field)
{
    std::map<int, int> colours;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        QlVariant value;
        colours[rs->GetID()] = rs->GetFieldValue(QlString(field), value) ? IntOf(value).value_or(0) : 0;
    }
    dataset.ReleaseRecordset(rs);
    return colours;
}

// The colours in the order of the ids written.
std::vector<int> InOrder(const std::map<int, int>& colours, const std::vector<int>& ids)
{
    std::vector<int> out;
    for (int id : ids)
        out.push_back(colours.count(id) ? colours.at(id) : -1);
    return out;
}

// Sectors between two regular polygons about the origin, k in order: each
// shares a radial edge with the next only.
Shapes Sectors(int count, double inner, double outer)
{
    Shapes shapes;
    auto at = [&](double r, int k) {
        const double a = 2 * kPi * k / count;
        return QlPoint2D(r * std::cos(a), r * std::sin(a));
    };
    for (int k = 0; k < count; ++k)
        shapes.push_back(Rings({{at(inner, k), at(outer, k), at(outer, k + 1), at(inner, k + 1)}}));
    return shapes;
}

// Six regions of five triangles each; every two share one base segment:
// all mutually adjacent.
Shapes SixMutual()
{
    std::vector<std::vector<QlPoint2D>> parts[6];
    int k = 0;
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j, ++k) {
            const double x = 10.0 * k;
            parts[i].push_back({{x, 0}, {x + 1, 0}, {x + 0.5, 1}});
            parts[j].push_back({{x + 1, 0}, {x, 0}, {x + 0.5, -1}});
        }
    Shapes shapes;
    for (auto& p : parts)
        shapes.push_back(Rings(p));
    return shapes;
}

struct ColourCase {
    const char* name;
    std::function<Shapes()> make;
    std::vector<int> expected;  // by write position
};

TEST(FourColorTest, SmallMapsGetTheColoursOfTheCliqueAndSaturationOrder)
{
    const ColourCase cases[] = {
        {"one region", [] { return Of(Square(0, 0, 1)); }, {1}},
        {"no neighbours", [] { return Of(Square(0, 0, 1), Square(3, 0, 1), Square(6, 0, 1)); }, {1, 1, 1}},
        {"meeting at corners only", [] { return Of(Square(0, 0, 1), Square(1, 1, 1), Square(2, 2, 1)); }, {1, 1, 1}},
        {"a triangle: 1, 2, 3 in clique order",
         [] {
             return Of(Rings({{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}}}), Rings({Box(0, 1, 1, 2)}),
                       Rings({Box(1, 1, 2, 2)}));
         },
         {1, 2, 3}},
        {"a chain: its ends alike", [] { return Of(Square(0, 0, 1), Square(1, 0, 1), Square(2, 0, 1)); }, {2, 1, 2}},
        {"a ring of five", [] { return Sectors(5, 1, 3); }, {1, 2, 1, 2, 3}},
        {"two identical regions", [] { return Of(Square(0, 0, 1), Square(0, 0, 1)); }, {1, 2}},
    };
    OnEachProvider([&](Store& store) {
        int index = 0;
        for (const ColourCase& c : cases) {
            SCOPED_TRACE(c.name);
            QlDatasetVector* dataset = store.NewDataset(("Case" + std::to_string(index++)).c_str(), QlDataset::Region);
            ASSERT_NE(dataset, nullptr);
            const auto ids = Write(*dataset, c.make());
            QlFourColor colour;
            ASSERT_TRUE(colour.FourColor(dataset, QlString("Colour")));
            EXPECT_EQ(InOrder(Colours(*dataset, "Colour"), ids), c.expected);
        }
    });
}

TEST(FourColorTest, TheColourField)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* created = store.NewDataset("Created", QlDataset::Region);
        const auto ids = Write(*created, Of(Square(0, 0, 1), Square(1, 0, 1)));
        ASSERT_TRUE(QlFourColor().FourColor(created, QlString("Colour")));
        QlFieldInfo info;
        ASSERT_TRUE(created->GetFieldInfo(QlString("Colour"), info));
        EXPECT_EQ(info.m_nType, QlFieldInfo::Int16);
        // Asked with size 4; the file database keeps the size of its type.
        EXPECT_EQ(info.m_nSize, store.GetProvider() == Provider::Workspace ? 4 : 2);
        EXPECT_EQ(InOrder(Colours(*created, "Colour"), ids), (std::vector<int>{1, 2}));

        QlDatasetVector* existing = store.NewDataset("Existing", QlDataset::Region);
        ASSERT_TRUE(existing->CreateField(QlString("Tint"), QlFieldInfo::Int32, 4, 0));
        const auto ids2 = Write(*existing, Of(Square(0, 0, 1), Square(1, 0, 1), Square(2, 0, 1)));
        QlFourColor again;
        ASSERT_TRUE(again.FourColor(existing, QlString("Tint")));
        EXPECT_EQ(InOrder(Colours(*existing, "Tint"), ids2), (std::vector<int>{2, 1, 2}));
        // The object colours a second dataset with a table of its own.
        ASSERT_TRUE(again.FourColor(created, QlString("Colour")));
        QlFourColor copy(again);
        copy = again;
        ASSERT_TRUE(copy.FourColor(existing, QlString("Tint")));

        QlDatasetVector* text = store.NewDataset("Text", QlDataset::Region);
        ASSERT_TRUE(text->CreateField(QlString("Name"), QlFieldInfo::Text, 20, 0));
        Write(*text, Of(Square(0, 0, 1)));
        EXPECT_FALSE(QlFourColor().FourColor(text, QlString("Name")));
    });
}

TEST(FourColorTest, Refusals)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* lines = store.NewDataset("Lines", QlDataset::Line);
        Write(*lines, Of(Line({{0, 0}, {1, 1}})));
        EXPECT_FALSE(QlFourColor().FourColor(lines, QlString("Colour")));
        EXPECT_FALSE(QlFourColor().FourColor(nullptr, QlString("Colour")));
        QlDatasetVector* empty = store.NewDataset("Empty", QlDataset::Region);
        EXPECT_FALSE(QlFourColor().FourColor(empty, QlString("Colour")));
        // Six regions every two of which share a segment: nothing written.
        QlDatasetVector* six = store.NewDataset("Six", QlDataset::Region);
        Write(*six, SixMutual());
        EXPECT_FALSE(QlFourColor().FourColor(six, QlString("Colour")));
        EXPECT_TRUE(six->IsAvailableFieldName(QlString("Colour")));
    });
}

TEST(FourColorTest, RegionsAboutOnePointAndAHubOfTwenty)
{
    OnEachProvider([](Store& store) {
        // Six triangles about one point: each shares an edge with two and
        // only a vertex with the others, so a ring of six, two colours.
        QlDatasetVector* fan = store.NewDataset("Fan", QlDataset::Region);
        Shapes triangles;
        for (int k = 0; k < 6; ++k) {
            const double a = kPi / 3 * k, b = kPi / 3 * (k + 1);
            triangles.push_back(Rings({{{0, 0}, {std::cos(a), std::sin(a)}, {std::cos(b), std::sin(b)}}}));
        }
        const auto fanIDs = Write(*fan, triangles);
        ASSERT_TRUE(QlFourColor().FourColor(fan, QlString("Colour")));
        const auto fanColours = InOrder(Colours(*fan, "Colour"), fanIDs);
        for (int k = 0; k < 6; ++k)
            EXPECT_NE(fanColours[size_t(k)], fanColours[size_t((k + 1) % 6)]);
        EXPECT_EQ(*std::max_element(fanColours.begin(), fanColours.end()), 2);

        // A region of twenty edges with a sector on each.
        QlDatasetVector* hub = store.NewDataset("Hub", QlDataset::Region);
        Shapes shapes = Sectors(20, 1, 2);
        std::vector<QlPoint2D> ring;
        for (int k = 0; k < 20; ++k)
            ring.emplace_back(std::cos(2 * kPi * k / 20), std::sin(2 * kPi * k / 20));
        shapes.push_back(Rings({ring}));
        const auto hubIDs = Write(*hub, shapes);
        ASSERT_TRUE(QlFourColor().FourColor(hub, QlString("Colour")));
        const auto colours = InOrder(Colours(*hub, "Colour"), hubIDs);
        for (int k = 0; k < 20; ++k) {
            EXPECT_NE(colours[size_t(k)], colours[size_t((k + 1) % 20)]);
            EXPECT_NE(colours[size_t(k)], colours[20]);
        }
    });
}

TEST(FourColorTest, RandomBrickMapsAreColouredProperly)
{
    OnEachProvider([](Store& store) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(seed);
            const BrickMap::Map map = BrickMap::Bricks(12, 30, seed);
            Shapes regions;
            for (const auto& ring : map.rings) {
                auto region = std::make_unique<QlGeoRegion>();
                region->Make(ring.data(), int(ring.size()));
                regions.push_back(std::move(region));
            }
            QlDatasetVector* dataset = store.NewDataset(("Bricks" + std::to_string(seed)).c_str(), QlDataset::Region);
            const auto ids = Write(*dataset, regions);
            ASSERT_TRUE(QlFourColor().FourColor(dataset, QlString("Colour")));
            const auto colours = InOrder(Colours(*dataset, "Colour"), ids);
            for (int c : colours) {
                EXPECT_GE(c, 1);
                EXPECT_LE(c, 5);
            }
            for (const auto& [p, q] : map.neighbours)
                EXPECT_NE(colours[size_t(p)], colours[size_t(q)]) << p << " " << q;
        }
    });
}

}  // namespace
