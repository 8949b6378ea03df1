// The overlay analyst's failures through the memory engine's injected
// faults: a bounds query that gives no recordset, a result whose AddNew
// answers no record, and a clip whose batch cannot be appended.
#include "Operation/QlOverlayAnalyst.h"

#include "Engine/Memory/MemoryDataSource.h"
#include "Engine/Memory/MemoryDataset.h"
#include "TopoTestKit.h"

#include <string>

using namespace Qel;
using namespace TopoTestKit;

namespace {

bool Logs(const std::vector<QlLogItem>& items, unsigned id)
{
    for (const auto& item : items)
        if (unsigned(item.m_nResID) == id)
            return true;
    return false;
}

MemoryEngine::MemoryDataset* Filled(MemoryEngine::MemoryDataSource& source, const char* name,
                                    QlDataset::DatasetType type, const Shapes& shapes)
{
    MemoryEngine::MemoryDataset* dataset = source.CreateMemoryDataset(QlString(name), type);
    dataset->Open();
    dataset->CreateField(QlString("CODE"), QlFieldInfo::Int32, 4, 0);
    for (size_t i = 0; i < shapes.size(); ++i)
        dataset->AddRecord(shapes[i].get(), {QlVariant(int(i))});
    dataset->ComputeBounds();
    return dataset;
}

double Area(MemoryEngine::MemoryDataset& dataset)
{
    double area = 0;
    for (int id : dataset.GetIDs())
        area += dataset.GetStoredGeometry(id)->GetArea();
    return area;
}

Shapes TwoSquares(double x)
{
    Shapes shapes;
    shapes.push_back(Square(x, x, 4));
    shapes.push_back(Square(100 * (x >= 0 ? 1 : -1), 100 * (x >= 0 ? 1 : -1), 1));
    return shapes;
}

}  // namespace

// A failed bounds query: the leftovers are written (modes that leave
// objects), nothing is overlaid, false with 29859.
TEST(OverlayAnalystFailures, ABoundsQueryWithoutRecordsetAnswersFalse)
{
    struct Case {
        QlOverlayAnalyst::QlOverlayMode mode;
        size_t written;
        double area;
    } cases[] = {
        {QlOverlayAnalyst::OverlayErase, 2, 16 + 1},
        {QlOverlayAnalyst::OverlayIntersect, 0, 0},
    };
    for (const auto& c : cases) {
        MemoryEngine::MemoryDataSource source;
        MemoryEngine::MemoryDataset* src = Filled(source, "S", QlDataset::Region, TwoSquares(0));
        MemoryEngine::MemoryDataset* op = Filled(source, "O", QlDataset::Region, TwoSquares(-2));
        MemoryEngine::MemoryDataset* res = source.CreateMemoryDataset(QlString("R"), QlDataset::Region);
        op->SetFailQuery(true);
        QlOverlayAnalyst analyst;
        unsigned char ok = true;
        auto logged = Logged([&] { ok = analyst.Overlay(src, op, res, c.mode); });
        EXPECT_FALSE(ok) << c.mode;
        EXPECT_TRUE(Logs(logged, 29859)) << c.mode;
        EXPECT_EQ(res->GetIDs().size(), c.written) << c.mode;
        EXPECT_NEAR(Area(*res), c.area, 1e-9) << c.mode;
    }
}

// A result whose AddNew answers 0 or less gives no record: neither the line
// overlay nor the copy of the line it leaves (erase) writes values into a
// record that is not there, whichever the provider's answer for a failure.
TEST(OverlayAnalystFailures, AddNewOfNoRecordWritesNothing)
{
    for (int answer : {0, -1}) {
        MemoryEngine::MemoryDataSource source;
        Shapes lines;
        lines.push_back(Line({{2, 2}, {8, 2}}));
        lines.push_back(Line({{50, 50}, {60, 60}}));
        MemoryEngine::MemoryDataset* src = Filled(source, "S", QlDataset::Line, lines);
        Shapes squares;
        squares.push_back(Square(0, 0, 4));
        MemoryEngine::MemoryDataset* op = Filled(source, "O", QlDataset::Region, squares);
        MemoryEngine::MemoryDataset* res = source.CreateMemoryDataset(QlString("R"), QlDataset::Line);
        res->SetAddNewAnswer(answer);
        QlOverlayAnalyst analyst;
        unsigned char ok = true;
        auto logged = Logged([&] { ok = analyst.Overlay(src, op, res, QlOverlayAnalyst::OverlayErase); });
        // The topology's line overlay logs its failed write and goes on.
        EXPECT_TRUE(Logs(logged, 11066)) << answer;
        EXPECT_TRUE(ok) << answer;
        EXPECT_TRUE(res->GetIDs().empty()) << answer;
    }
}

// The clip into a result that refuses the batch's append: false with
// 29860; a later clip into a working result is whole.
TEST(OverlayAnalystFailures, AClipWhoseAppendFailsAnswersFalse)
{
    MemoryEngine::MemoryDataSource source;
    ASSERT_TRUE(source.Open());
    Shapes lines;
    lines.push_back(Line({{1, 1}, {3, 3}}));
    lines.push_back(Line({{2, 2}, {8, 2}}));
    MemoryEngine::MemoryDataset* src = Filled(source, "S", QlDataset::Line, lines);
    MemoryEngine::MemoryDataset* res = source.CreateMemoryDataset(QlString("R"), QlDataset::Line);
    res->Open();
    auto region = Square(0, 0, 4);
    QlOverlayAnalyst analyst;
    res->SetFailAppend(true);
    unsigned char ok = true;
    auto logged = Logged([&] { ok = analyst.ClipDatasets(src, static_cast<QlGeoRegion*>(region.get()), res); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Logs(logged, 29860));
    EXPECT_TRUE(res->GetIDs().empty());
    res->SetFailAppend(false);
    EXPECT_TRUE(analyst.ClipDatasets(src, static_cast<QlGeoRegion*>(region.get()), res));
    EXPECT_EQ(res->GetIDs().size(), 2u);
}
