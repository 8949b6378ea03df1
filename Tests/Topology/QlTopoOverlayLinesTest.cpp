// Line and point overlay into a result recordset on both providers: the
// modes, overlapping regions, holes, boundaries, the values carried over,
// progress, and refused or failing input.
#include "Topology/QlTopoOverlay.h"

#include "Base/QlProgress.h"
#include "Base/QlRegistry.h"
#include "Base/QlTextCodec.h"
#include "Engine/QlFieldInfo.h"

#include "TopoTestKit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>

using namespace TopoTestKit;

namespace {

const int kLinesOverlayNoCode = -999;

// A region of the rings given as corner lists (closed here).
std::unique_ptr<QlGeometry> LinesOverlayRegion(const std::vector<std::vector<QlPoint2D>>& rings)
{
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    for (const auto& ring : rings) {
        points.insert(points.end(), ring.begin(), ring.end());
        points.push_back(ring.front());
        counts.push_back(int(ring.size()) + 1);
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

std::vector<QlPoint2D> LinesOverlayBox(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A region of the layer with its CODE.
struct LinesOverlayZone {
    std::vector<std::vector<QlPoint2D>> rings;
    int code;
};

// Source "S" (NAME text, SIZE double), overlay "B" (CODE), result "R"
// (RNAME, RSIZE, RCODE) with the lists mapping them in that order.
struct LinesOverlayRun {
    QlDatasetVector* source = nullptr;
    QlDatasetVector* overlay = nullptr;
    QlDatasetVector* result = nullptr;
    QlArray<QlString> sourceFields, overlayFields, resultFields;
    std::vector<int> sourceIDs, overlayIDs;
};

void LinesOverlayMake(Store& store, LinesOverlayRun& run, QlDataset::DatasetType kind, const Shapes& shapes,
                      const std::vector<LinesOverlayZone>& zones)
{
    run.source = store.NewDataset("S", kind);
    run.overlay = store.NewDataset("B", QlDataset::Region);
    run.result = store.NewDataset("R", kind);
    ASSERT_TRUE(run.source && run.overlay && run.result);
    ASSERT_TRUE(run.source->CreateField("NAME", QlFieldInfo::Text, 20, 0));
    ASSERT_TRUE(run.source->CreateField("SIZE", QlFieldInfo::Double, 8, 0));
    ASSERT_TRUE(run.overlay->CreateField("CODE", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(run.result->CreateField("RNAME", QlFieldInfo::Text, 20, 0));
    ASSERT_TRUE(run.result->CreateField("RSIZE", QlFieldInfo::Double, 8, 0));
    ASSERT_TRUE(run.result->CreateField("RCODE", QlFieldInfo::Int32, 4, 0));
    QlRecordset* rs = run.source->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    for (size_t i = 0; i < shapes.size(); ++i) {
        ASSERT_NE(rs->AddNew(shapes[i].get(), 0), -1);
        // The second record's NAME stays null.
        if (i != 1)
            rs->SetFieldValue(QlString("NAME"), QlVariant(QlString(("s" + std::to_string(i)).c_str())));
        rs->SetFieldValue(QlString("SIZE"), QlVariant(0.5 + double(i)));
        run.sourceIDs.push_back(rs->Update());
    }
    run.source->ReleaseRecordset(rs);
    rs = run.overlay->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    for (const auto& zone : zones) {
        auto region = LinesOverlayRegion(zone.rings);
        ASSERT_NE(rs->AddNew(region.get(), 0), -1);
        rs->SetFieldValue(QlString("CODE"), QlVariant(zone.code));
        run.overlayIDs.push_back(rs->Update());
    }
    run.overlay->ReleaseRecordset(rs);
    for (const char* name : {"NAME", "SIZE"})
        run.sourceFields.Add(name);
    run.overlayFields.Add("CODE");
    for (const char* name : {"RNAME", "RSIZE", "RCODE"})
        run.resultFields.Add(name);
}

// What a result record holds.
struct LinesOverlayRecord {
    double measure;  // a line's length; a point's x * 1000 + y
    std::string name;  // "-" when null
    double size;       // -1 when null
    int code;          // kLinesOverlayNoCode when null
    bool operator<(const LinesOverlayRecord& o) const
    {
        return std::tie(code, measure, name) < std::tie(o.code, o.measure, o.name);
    }
};

std::vector<LinesOverlayRecord> LinesOverlayRead(QlDatasetVector& result)
{
    std::vector<LinesOverlayRecord> records;
    QlRecordset* rs = result.Query(QlQueryDef());
    if (!rs)
        return records;
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        LinesOverlayRecord record{0, "-", -1, kLinesOverlayNoCode};
        if (rs->GetGeometry(geometry) && geometry) {
            if (auto* point = dynamic_cast<QlGeoPoint*>(geometry))
                record.measure = point->GetPoint().x * 1000 + point->GetPoint().y;
            else
                record.measure = std::round(geometry->GetLength() * 1e6) / 1e6;
        }
        QlVariant value;
        if (rs->GetFieldValue(QlString("RNAME"), value) && value.GetType() != QlVariant::VarNull)
            record.name = value.ToString().Cstr();
        if (rs->GetFieldValue(QlString("RSIZE"), value) && value.GetType() != QlVariant::VarNull)
            record.size = value.ToDouble();
        if (rs->GetFieldValue(QlString("RCODE"), value) && value.GetType() != QlVariant::VarNull)
            record.code = value.ToInt();
        records.push_back(record);
    }
    delete geometry;
    result.ReleaseRecordset(rs);
    std::sort(records.begin(), records.end());
    return records;
}

// Runs line (lines true) or point overlay over fresh queries; the result
// through a recordset of the result dataset, released after.
unsigned char LinesOverlayDo(LinesOverlayRun& run, bool lines, int mode, QlRecordset* sourceRs = nullptr,
                             QlRecordset* overlayRs = nullptr, QlRecordset* resultRs = nullptr)
{
    QlRecordset* a = run.source->Query(QlQueryDef());
    QlRecordset* b = run.overlay->Query(QlQueryDef());
    QlRecordset* r = run.result->Query(QlQueryDef());
    QlTopoOverlay overlay;
    const auto m = QlTopoOverlay::QlTopoOverlayMode(mode);
    QlRecordset* s = sourceRs ? sourceRs : a;
    QlRecordset* o = overlayRs ? overlayRs : b;
    QlRecordset* w = resultRs ? resultRs : r;
    const unsigned char ok =
        lines ? overlay.OverlayLines(s, o, w, run.sourceFields, run.overlayFields, run.resultFields, m)
              : overlay.OverlayPoints(s, o, w, run.sourceFields, run.overlayFields, run.resultFields, m);
    run.source->ReleaseRecordset(a);
    run.overlay->ReleaseRecordset(b);
    run.result->ReleaseRecordset(r);
    return ok;
}

// The level-400 and level-200 ids of the overlay's records.
std::vector<int> LinesOverlayIDs(const std::vector<QlLogItem>& items, QlLogFile::LogLevelType level)
{
    std::vector<int> ids;
    for (const QlLogItem& item : items)
        if (item.m_level == level && std::string(item.m_strCodeFile.Cstr()).find("Src/Topology/QlTopoOverlay") == 0)
            ids.push_back(item.m_nResID);
    return ids;
}

void LinesOverlayDrop(Store& store)
{
    for (const char* name : {"S", "B", "R"})
        store.Get()->DeleteDataset(QlString(name));
}

// Expected records: (measure, code); the source values are checked apart.
using LinesOverlayPairs = std::vector<std::pair<double, int>>;

LinesOverlayPairs LinesOverlayPairsOf(const std::vector<LinesOverlayRecord>& records)
{
    LinesOverlayPairs pairs;
    for (const auto& r : records)
        pairs.emplace_back(r.measure, r.code);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

}  // namespace

// The line cases, one line each, per mode: lengths and the region codes.
TEST(QlTopoOverlayLines, ModesOverTheLineCases)
{
    const double d = std::sqrt(8.0);
    const struct {
        const char* what;
        std::vector<QlPoint2D> line;
        std::vector<LinesOverlayZone> zones;
        LinesOverlayPairs intersect, erase, identity;
    } cases[] = {
        {"crossing two disjoint regions",
         {{-1, 1}, {7, 1}},
         {{{LinesOverlayBox(0, 0, 2, 2)}, 1}, {{LinesOverlayBox(4, 0, 6, 2)}, 2}},
         {{2, 1}, {2, 2}},
         {{4, kLinesOverlayNoCode}},
         {{4, kLinesOverlayNoCode}, {2, 1}, {2, 2}}},
        {"wholly inside two overlapping regions",
         {{3, 5}, {7, 5}},
         {{{LinesOverlayBox(0, 0, 10, 10)}, 1}, {{LinesOverlayBox(2, 2, 8, 8)}, 2}},
         {{4, 1}},
         {},
         {{4, 1}}},
        {"through two overlapping regions",
         {{-1, 2}, {7, 2}},
         {{{LinesOverlayBox(0, 0, 4, 4)}, 1}, {{LinesOverlayBox(2, 0, 6, 4)}, 2}},
         {{4, 1}, {4, 2}},
         {{2, kLinesOverlayNoCode}},
         {{2, kLinesOverlayNoCode}, {4, 1}, {2, 2}}},
        {"wholly inside a region", {{1, 1}, {3, 3}}, {{{LinesOverlayBox(0, 0, 4, 4)}, 1}}, {{d, 1}}, {}, {{d, 1}}},
        {"outside every region",
         {{5, 5}, {7, 7}},
         {{{LinesOverlayBox(0, 0, 1, 1)}, 1}},
         {},
         {{d, kLinesOverlayNoCode}},
         {{d, kLinesOverlayNoCode}}},
        {"crossing a hole",
         {{-1, 5}, {11, 5}},
         {{{LinesOverlayBox(0, 0, 10, 10), LinesOverlayBox(4, 4, 6, 6)}, 3}},
         {{8, 3}},
         {{4, kLinesOverlayNoCode}},
         {{4, kLinesOverlayNoCode}, {8, 3}}},
        {"through a vertex into the region",
         {{-2, -2}, {2, 2}},
         {{{LinesOverlayBox(0, 0, 4, 4)}, 1}},
         {{d, 1}},
         {{d, kLinesOverlayNoCode}},
         {{d, kLinesOverlayNoCode}, {d, 1}}},
    };
    OnEachProvider([&](Store& store) {
        for (const auto& c : cases) {
            for (int mode : {0, 1, 2}) {
                SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
                LinesOverlayRun run;
                Shapes shapes;
                shapes.push_back(Line(c.line));
                LinesOverlayMake(store, run, QlDataset::Line, shapes, c.zones);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(LinesOverlayDo(run, true, mode));
                const auto records = LinesOverlayRead(*run.result);
                LinesOverlayPairs expected = mode == 0 ? c.intersect : mode == 1 ? c.erase : c.identity;
                for (auto& e : expected)
                    e.first = std::round(e.first * 1e6) / 1e6;
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(LinesOverlayPairsOf(records), expected);
                for (const auto& r : records) {
                    EXPECT_EQ(r.name, "s0");
                    EXPECT_DOUBLE_EQ(r.size, 0.5);
                }
                LinesOverlayDrop(store);
            }
        }
    });
}
