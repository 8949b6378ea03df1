// Polygon building into region datasets: the argument checks, one table of
// cases on both providers (result records, holes, the lines' side fields,
// the scratch records), the scratch-store variant through its threshold,
// a lattice with the scratch dataset in the other provider, and region
// composition by position.
#include "Topology/QlTopoBuild.h"
#include "TopoTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Builds small line datasets, runs TopoBuildPolygon on them and reads back the regions, the
// scratch record count and the ids left in the lines' side fields. The case table holds shape
// factories and expected values, and PolygonDatasetRun drives one row through one store, so both
// table tests share the same expectations. The side checks tie the two outputs together: an id in
// a line's field has to be the id of a record in the result dataset. Two static thresholds of the
// builder are shared state, so a test that changes one has to restore it before the next build
// runs.
class PolygonDatasetBuilder : public QlTopoBuild {
public:
    using QlTopoBuild::ComposeRegion;
    using QlTopoBuild::s_diskThreshold;
    using QlTopoBuild::s_polygonMemoryLines;
};

// Lowers the threshold of the scratch-store variant for a scope.
struct PolygonDatasetThreshold {
    // The default initializer runs before the constructor body, so the old value is saved before
    // the body overwrites it. The destructor puts it back even when a failed ASSERT returns early
    // from the scope.
    int before = PolygonDatasetBuilder::s_polygonMemoryLines;
    explicit PolygonDatasetThreshold(int lines) { PolygonDatasetBuilder::s_polygonMemoryLines = lines; }
    ~PolygonDatasetThreshold() { PolygonDatasetBuilder::s_polygonMemoryLines = before; }
};

// Record order follows the order of shapes, and the side checks and the ring numbers of the
// ComposeRegion test rely on that. Null is returned when the dataset, a field or the recordset
// cannot be had, so callers assert on the pointer.
QlDatasetVector* PolygonDatasetLines(Store& store, const Shapes& shapes, bool sideFields = true,
                                     const std::vector<int>& errors = {})
{
    QlDatasetVector* dataset = store.NewDataset("Lines", QlDataset::Line);
    if (!dataset)
        return nullptr;
    // The side fields are created before the first record is added. Passing false for sideFields
    // leaves them out, which is how the test of a build without them gets its input.
    if (sideFields && (!dataset->CreateField(QlString("VnTopoLPolygon"), QlFieldInfo::Int32, 4, 0) ||
                       !dataset->CreateField(QlString("VnTopoRPolygon"), QlFieldInfo::Int32, 4, 0)))
        return nullptr;
    QlRecordset* rs = dataset->Query(QlQueryDef());
    if (!rs)
        return nullptr;
    for (size_t i = 0; i < shapes.size(); ++i) {
        rs->AddNew(shapes[i].get(), 0);
        // The value has to be set between AddNew and Update to be part of the new record. Lines
        // beyond the end of errors keep whatever the field holds by default.
        if (i < errors.size())
            rs->SetFieldValue(QlString("VnTopoError"), QlVariant(errors[i]));
        // EXPECT is used because a fatal ASSERT contains a plain return and does not compile in a
        // function that returns a pointer.
        EXPECT_GT(rs->Update(), 0);
    }
    dataset->ReleaseRecordset(rs);
    return dataset;
}

// A result record: its id, area and hole count.
struct PolygonDatasetFace {
    int id;
    double area;
    int holes;
};

// Faces come back in recordset order, which PolygonDatasetRun compares position by position. An
// unreadable dataset gives an empty list, the same as a dataset without records.
std::vector<PolygonDatasetFace> PolygonDatasetFaces(QlDatasetVector* dataset)
{
    std::vector<PolygonDatasetFace> faces;
    if (!dataset->IsOpen() && !dataset->Open())
        return faces;
    QlRecordset* rs = dataset->Query(QlQueryDef());
    if (!rs)
        return faces;
    // One pointer is handed to GetGeometry for the whole walk and deleted once after the loop, so
    // the faces copy out numbers and keep no geometry.
    QlGeometry* g = nullptr;
    // The first part of a region is its outline, so holes are the part count less one: the 3 by 3
    // square around a smaller one has two parts and gives 1.
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(g) && g)
            faces.push_back({rs->GetID(), g->GetArea(), g->GetSubCount() - 1});
    delete g;
    dataset->ReleaseRecordset(rs);
    return faces;
}

// The (left, right) side fields of every line, in id order.
std::vector<std::pair<int, int>> PolygonDatasetSides(QlDatasetVector* dataset)
{
    std::vector<std::pair<int, int>> sides;
    if (!dataset->IsOpen() && !dataset->Open())
        return sides;
    QlRecordset* rs = dataset->Query(QlQueryDef());
    if (!rs)
        return sides;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        QlVariant l, r;
        rs->GetFieldValue(QlString("VnTopoLPolygon"), l);
        rs->GetFieldValue(QlString("VnTopoRPolygon"), r);
        sides.emplace_back(l.ToInt(), r.ToInt());
    }
    dataset->ReleaseRecordset(rs);
    return sides;
}

// Failure to open gives -1, which cannot be mistaken for the count 0 that several tests expect of
// an untouched dataset.
int PolygonDatasetCount(QlDatasetVector* dataset)
{
    if (!dataset->IsOpen() && !dataset->Open())
        return -1;
    return dataset->GetObjectCount();
}

// The fifth point repeats the first, so the line closes on itself and bounds a face without help
// from another line.
std::unique_ptr<QlGeometry> PolygonDatasetSquare(double x, double y, double side)
{
    return Line({{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}});
}

// One row of the table. The shapes are a factory because the geometries are owned by the list and
// built anew for each run. The value of keep goes straight into the last argument of
// TopoBuildPolygon, scratchRecords is compared only when ok is true, and a null sides skips the
// side check.
struct PolygonDatasetCase {
    const char* name;
    std::function<Shapes()> shapes;
    unsigned char keep;
    bool ok;
    std::vector<std::pair<double, int>> faces;  // (area, holes) in the order written
    int scratchRecords;
    // Checks the side fields (line order) against the result ids.
    std::function<void(const std::vector<std::pair<int, int>>&, const std::vector<PolygonDatasetFace>&)> sides;
};

// Looks the id up among the records read back, so the checks do not depend on which ids the
// provider hands out.
bool PolygonDatasetIsFace(int id, const std::vector<PolygonDatasetFace>& faces)
{
    return std::any_of(faces.begin(), faces.end(), [id](const PolygonDatasetFace& f) { return f.id == id; });
}

// One side holds a face's id, the other none.
void PolygonDatasetOneSide(const std::pair<int, int>& s, const std::vector<PolygonDatasetFace>& faces)
{
    // Which side faces the polygon depends on the direction the line was drawn, so both orders
    // pass. With faces 5 and 6, the pairs (5, 0) and (0, 6) pass while (5, 6) and (0, 0) fail.
    EXPECT_TRUE((PolygonDatasetIsFace(s.first, faces) && s.second == 0) ||
                (PolygonDatasetIsFace(s.second, faces) && s.first == 0))
        << s.first << " " << s.second;
}

// Both sides hold two different faces' ids.
void PolygonDatasetTwoSides(const std::pair<int, int>& s, const std::vector<PolygonDatasetFace>& faces)
{
    EXPECT_TRUE(PolygonDatasetIsFace(s.first, faces)) << s.first;
    EXPECT_TRUE(PolygonDatasetIsFace(s.second, faces)) << s.second;
    // Without this check a line with the same face on both sides would pass, though it separates
    // nothing.
    EXPECT_NE(s.first, s.second);
}

const std::vector<PolygonDatasetCase>& PolygonDatasetCases()
{
    // Built on first use and then shared by the two table tests, which is why rows hold no state
    // that a run could change.
    static const std::vector<PolygonDatasetCase> cases = {
        {"a rectangle cut by a middle line, a line hanging from a corner",
         [] {
             Shapes s;
             // The pieces meet at their end points (0, 0), (1, 0) and (1, 1). The first two lines
             // bound the left unit square together with the middle one, and the fourth closes the
             // right square.
             s.push_back(Line({{1, 0}, {0, 0}}));
             s.push_back(Line({{0, 0}, {0, 1}, {1, 1}}));
             s.push_back(Line({{1, 0}, {1, 1}}));
             s.push_back(Line({{1, 0}, {2, 0}, {2, 1}, {1, 1}}));
             s.push_back(Line({{0, 0}, {0.5, 0.5}}));
             return s;
         },
         0, true, {{1, 0}, {1, 0}}, 4,
         [](const std::vector<std::pair<int, int>>& s, const std::vector<PolygonDatasetFace>& f) {
             ASSERT_EQ(s.size(), 5u);
             PolygonDatasetOneSide(s[0], f);
             PolygonDatasetOneSide(s[1], f);
             PolygonDatasetTwoSides(s[2], f);
             PolygonDatasetOneSide(s[3], f);
             // The hanging line lies inside the left square but bounds no face, so both of its
             // fields stay 0 instead of naming the square around it.
             EXPECT_EQ(s[4], std::make_pair(0, 0));
         }},
        {"a square inside a square",
         [] {
             Shapes s;
             // The outer area is 9 and the inner one 1, so the outer face is expected with area 9
             // - 1 = 8 and one hole. The inner square is also written as a face of its own.
             s.push_back(PolygonDatasetSquare(0, 0, 3));
             s.push_back(PolygonDatasetSquare(1, 1, 1));
             return s;
         },
         0, true, {{8, 1}, {1, 0}}, 5,
         [](const std::vector<std::pair<int, int>>& s, const std::vector<PolygonDatasetFace>& f) {
             ASSERT_EQ(s.size(), 2u);
             PolygonDatasetOneSide(s[0], f);
             // The inner outline has the holed face outside it and the small square inside it, so
             // it needs two ids although it touches no other line.
             PolygonDatasetTwoSides(s[1], f);
         }},
        {"a single closed line", [] {
             Shapes s;
             s.push_back(PolygonDatasetSquare(0, 0, 1));
             return s;
         },
         0, true, {{1, 0}}, 3, nullptr},
        {"a line joining two squares",
         [] {
             Shapes s;
             // Both closed lines start and end where the joining line ends, at (1, 0) and (2, 0).
             // The joining line has the same outer space on both sides and must therefore keep 0
             // in both fields.
             s.push_back(Line({{1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}}));
             s.push_back(Line({{1, 0}, {2, 0}}));
             s.push_back(Line({{2, 0}, {3, 0}, {3, 1}, {2, 1}, {2, 0}}));
             return s;
         },
         0, true, {{1, 0}, {1, 0}}, 5,
         [](const std::vector<std::pair<int, int>>& s, const std::vector<PolygonDatasetFace>& f) {
             ASSERT_EQ(s.size(), 3u);
             PolygonDatasetOneSide(s[0], f);
             EXPECT_EQ(s[1], std::make_pair(0, 0));
             PolygonDatasetOneSide(s[2], f);
         }},
        {"twin lines", [] {
             Shapes s;
             // Two lines on top of each other form a closed walk without area. The build still
             // succeeds, with no result record and one scratch record.
             s.push_back(Line({{0, 0}, {1, 1}}));
             s.push_back(Line({{0, 0}, {1, 1}}));
             return s;
         },
         0, true, {}, 1, nullptr},
        {"an open polyline", [] {
             Shapes s;
             s.push_back(Line({{0, 0}, {1, 0}, {1, 1}}));
             return s;
         },
         0, true, {}, 1, nullptr},
        {"one horizontal line", [] {
             Shapes s;
             // The extent of this input has no height. The run must fail and log 11007, whereas
             // the bent open line in the row before succeeds with no faces.
             s.push_back(Line({{0, 0}, {1, 0}}));
             return s;
         },
         0, false, {}, 0, nullptr},
        {"the keep flag writes the bounds without its child",
         [] {
             Shapes s;
             // The two lines together span x from 0 to 3 and y from 0 to 2, so the bounds have
             // area 3 * 2 = 6. They come first and show 0 holes, although the unit square lies
             // inside them.
             s.push_back(PolygonDatasetSquare(0, 0, 1));
             s.push_back(Line({{2, 2}, {3, 2}}));
             return s;
         },
         1, true, {{6, 0}, {1, 0}}, 3, nullptr},
        {"two squares sharing a side",
         [] {
             Shapes s;
             // The three lines run between the same two end points, (1, 0) and (1, 1). The middle
             // one is shared, so it is the one expected to carry two ids.
             s.push_back(Line({{1, 0}, {0, 0}, {0, 1}, {1, 1}}));
             s.push_back(Line({{1, 0}, {1, 1}}));
             s.push_back(Line({{1, 0}, {2, 0}, {2, 1}, {1, 1}}));
             return s;
         },
         0, true, {{1, 0}, {1, 0}}, 4,
         [](const std::vector<std::pair<int, int>>& s, const std::vector<PolygonDatasetFace>& f) {
             ASSERT_EQ(s.size(), 3u);
             PolygonDatasetOneSide(s[0], f);
             PolygonDatasetTwoSides(s[1], f);
             PolygonDatasetOneSide(s[2], f);
         }},
    };
    return cases;
}

// Runs a case: the result faces in the order written and the sides.
void PolygonDatasetRun(Store& store, const PolygonDatasetCase& c, bool scratchStores)
{
    // The three datasets are created anew for each run, since a scratch dataset that already holds
    // records is refused.
    QlDatasetVector* lines = PolygonDatasetLines(store, c.shapes());
    QlDatasetVector* result = store.NewDataset("Result", QlDataset::Region);
    QlDatasetVector* scratch = store.NewDataset("Scratch", QlDataset::Region);
    ASSERT_TRUE(lines && result && scratch);
    PolygonDatasetBuilder builder;
    bool ok = false;
    {
        // The threshold 0 sends even these tiny inputs to the scratch-store variant. Otherwise the
        // current value is set again, which changes nothing and lets both variants share this
        // block.
        PolygonDatasetThreshold threshold(scratchStores ? 0 : PolygonDatasetBuilder::s_polygonMemoryLines);
        std::vector<QlLogItem> log = Logged([&] { ok = builder.TopoBuildPolygon(lines, result, scratch, c.keep); });
        if (!c.ok) {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].m_nResID, 11007);
        }
    }
    EXPECT_EQ(ok, c.ok);
    const std::vector<PolygonDatasetFace> faces = PolygonDatasetFaces(result);
    // The sizes must agree before the loop indexes both lists, so this stops the run instead of
    // merely noting a difference.
    ASSERT_EQ(faces.size(), c.faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
        EXPECT_NEAR(faces[i].area, c.faces[i].first, 1e-12) << "face " << i;
        EXPECT_EQ(faces[i].holes, c.faces[i].second) << "face " << i;
    }
    if (c.ok) {
        // Scratch records are counted only after a success; the 0 in the failing row is not
        // compared.
        EXPECT_EQ(PolygonDatasetCount(scratch), c.scratchRecords);
    }
    const auto sides = PolygonDatasetSides(lines);
    // The scratch-store variant leaves the side fields alone, so they have to read as 0 for each
    // line, even for lines that bound a face.
    if (scratchStores) {
        for (const auto& s : sides)
            EXPECT_EQ(s, std::make_pair(0, 0));
    } else if (c.sides) {
        c.sides(sides, faces);
    }
}

}  // namespace

TEST(QlTopoBuildPolygonDataset, CasesOnBothProviders)
{
    for (const PolygonDatasetCase& c : PolygonDatasetCases()) {
        SCOPED_TRACE(c.name);
        OnEachProvider([&](Store& store) { PolygonDatasetRun(store, c, false); });
    }
}

// The scratch-store variant gives the same result records, dangles
// included, and writes no side field: with the stores in memory and in
// temporary files, which the walks read and rewrite record by record.
TEST(QlTopoBuildPolygonDataset, ScratchStoreVariantGivesTheSameRecords)
{
    for (const bool onDisk : {false, true}) {
        // A failed ASSERT inside PolygonDatasetRun returns from that function alone, so control
        // still reaches the line that restores this value after the rows have run.
        const int before = PolygonDatasetBuilder::s_diskThreshold;
        if (onDisk)
            PolygonDatasetBuilder::s_diskThreshold = 0;
        for (const PolygonDatasetCase& c : PolygonDatasetCases()) {
            SCOPED_TRACE(std::string(c.name) + (onDisk ? ", stores on disk" : ", stores in memory"));
            OnEachProvider([&](Store& store) { PolygonDatasetRun(store, c, true); });
        }
        PolygonDatasetBuilder::s_diskThreshold = before;
    }
}

TEST(QlTopoBuildPolygonDataset, ArgumentsAreChecked)
{
    OnEachProvider([](Store& store) {
        Shapes s;
        s.push_back(PolygonDatasetSquare(0, 0, 1));
        QlDatasetVector* lines = PolygonDatasetLines(store, s);
        QlDatasetVector* result = store.NewDataset("Result", QlDataset::Region);
        QlDatasetVector* scratch = store.NewDataset("Scratch", QlDataset::Region);
        QlDatasetVector* lineScratch = store.NewDataset("LineScratch", QlDataset::Line);
        ASSERT_TRUE(lines && result && scratch && lineScratch);
        QlTopoBuild builder;
        struct Case {
            const char* name;
            QlDatasetVector *lines, *result, *scratch;
            int record;  // the one record logged, 0 for none
        };
        // The first row has null for all three datasets and still expects 11008, which shows that
        // the lines are checked before the result. A missing scratch dataset is refused without a
        // log record, hence its 0.
        const Case cases[] = {
            {"no lines", nullptr, nullptr, nullptr, 11008},
            {"no result", lines, nullptr, scratch, 11009},
            {"no scratch", lines, result, nullptr, 0},
            {"result and scratch the same", lines, result, result, 11039},
            {"a scratch dataset of lines", lines, result, lineScratch, 11039},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The flag starts as the opposite of the expected result, so the check below cannot
            // pass unless the call has assigned it.
            bool ok = true;
            auto log = Logged([&] { ok = builder.TopoBuildPolygon(c.lines, c.result, c.scratch, 0); });
            EXPECT_FALSE(ok);
            ASSERT_EQ(log.size(), c.record ? 1u : 0u);
            if (c.record) {
                EXPECT_EQ(log[0].m_nResID, c.record);
            }
        }
        // The refused calls must not have written a thing, and the next step relies on an empty
        // scratch dataset to which it adds one record itself.
        EXPECT_EQ(PolygonDatasetCount(result), 0);
        EXPECT_EQ(PolygonDatasetCount(scratch), 0);

        // A scratch dataset that holds records already is refused.
        QlRecordset* rs = scratch->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        auto square = Square(5, 5, 1);
        ASSERT_GT(Add(*rs, square.get()), 0);
        // The recordset is released before the build, so the refusal comes from the stored record
        // and not from a recordset still held here.
        scratch->ReleaseRecordset(rs);
        bool ok = true;
        auto log = Logged([&] { ok = builder.TopoBuildPolygon(lines, result, scratch, 0); });
        EXPECT_FALSE(ok);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].m_nResID, 11039);
        EXPECT_EQ(PolygonDatasetCount(result), 0);
    });
}

TEST(QlTopoBuildPolygonDataset, LinesWithoutErrorFreeOrSideFields)
{
    OnEachProvider([](Store& store) {
        Shapes s;
        s.push_back(PolygonDatasetSquare(0, 0, 1));
        s.push_back(PolygonDatasetSquare(2, 0, 1));
        // Both lines carry the error value 1, which leaves the build without a line to use. It
        // returns false and logs nothing, unlike the argument failures.
        QlDatasetVector* lines = PolygonDatasetLines(store, s, true, {1, 1});
        QlDatasetVector* result = store.NewDataset("Result", QlDataset::Region);
        QlDatasetVector* scratch = store.NewDataset("Scratch", QlDataset::Region);
        ASSERT_TRUE(lines && result && scratch);
        QlTopoBuild builder;
        bool ok = true;
        auto log = Logged([&] { ok = builder.TopoBuildPolygon(lines, result, scratch, 0); });
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(PolygonDatasetCount(result), 0);
        EXPECT_EQ(PolygonDatasetCount(scratch), 0);
    });
    // Without the side fields the polygons are written, with one record.
    OnEachProvider([](Store& store) {
        Shapes s;
        s.push_back(PolygonDatasetSquare(0, 0, 1));
        QlDatasetVector* lines = PolygonDatasetLines(store, s, false);
        QlDatasetVector* result = store.NewDataset("Result", QlDataset::Region);
        QlDatasetVector* scratch = store.NewDataset("Scratch", QlDataset::Region);
        ASSERT_TRUE(lines && result && scratch);
        QlTopoBuild builder;
        bool ok = false;
        auto log = Logged([&] { ok = builder.TopoBuildPolygon(lines, result, scratch, 0); });
        EXPECT_TRUE(ok);
        ASSERT_EQ(log.size(), 1u);
        // Missing side fields do not stop the build: it returns true and writes the one face, and
        // record 11040 is the sole trace of the fields not being filled.
        EXPECT_EQ(log[0].m_nResID, 11040);
        EXPECT_EQ(PolygonDatasetCount(result), 1);
    });
}

// The pieces of a lattice, the scratch dataset in the other provider:
// (N - 1)^2 unit squares, two different ids on every inner arc.
TEST(QlTopoBuildPolygonDataset, LatticeWithScratchInTheOtherProvider)
{
    // With N = 5 there are 2 * 5 * 4 = 40 arcs and 4 * 4 = 16 squares. Of the arcs, 24 are inner
    // and 16 lie on the border.
    const int N = 5;
    Shapes s;
    // Filled in step with the shapes, so entry i describes line i. A push to one list without the
    // other would shift the side checks.
    std::vector<bool> inner;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            if (c + 1 < N) {
                s.push_back(Line({{double(c), double(r)}, {double(c + 1), double(r)}}));
                // A horizontal arc is inner when its row is neither the first nor the last; for
                // vertical arcs the column decides.
                inner.push_back(r > 0 && r < N - 1);
            }
            if (r + 1 < N) {
                s.push_back(Line({{double(c), double(r)}, {double(c), double(r + 1)}}));
                inner.push_back(c > 0 && c < N - 1);
            }
        }
    for (Provider provider : kProviders) {
        SCOPED_TRACE(ProviderName(provider));
        Store store(provider);
        // The scratch dataset lives in a second store of the opposite kind, so the build has to
        // work across two providers at once, in both combinations.
        Store other(provider == Provider::Workspace ? Provider::FileDatabase : Provider::Workspace);
        QlDatasetVector* lines = PolygonDatasetLines(store, s);
        QlDatasetVector* result = store.NewDataset("Result", QlDataset::Region);
        QlDatasetVector* scratch = other.NewDataset("Scratch", QlDataset::Region);
        ASSERT_TRUE(lines && result && scratch);
        QlTopoBuild builder;
        ASSERT_TRUE(builder.TopoBuildPolygon(lines, result, scratch, 0));
        const auto faces = PolygonDatasetFaces(result);
        ASSERT_EQ(int(faces.size()), (N - 1) * (N - 1));
        for (const auto& f : faces)
            EXPECT_NEAR(f.area, 1, 1e-12);
        const auto sides = PolygonDatasetSides(lines);
        ASSERT_EQ(sides.size(), inner.size());
        for (size_t i = 0; i < sides.size(); ++i) {
            if (inner[i])
                PolygonDatasetTwoSides(sides[i], faces);
            else
                PolygonDatasetOneSide(sides[i], faces);
        }
    }
}

TEST(QlTopoBuildPolygonDataset, ComposeRegionByPosition)
{
    OnEachProvider([](Store& store) {
        Shapes s;
        s.push_back(Line({{0, 0}, {1, 0}, {1, 1}, {0, 0}}));  // arc 1, closed
        s.push_back(Line({{0, 0}, {2, 0}, {2, 2}}));          // arc 2: a, m1, b
        s.push_back(Line({{0, 0}, {0, 2}, {2, 2}}));          // arc 3: a, m2, b
        QlDatasetVector* lines = PolygonDatasetLines(store, s, false);
        ASSERT_NE(lines, nullptr);
        QlRecordset* rs = lines->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        PolygonDatasetBuilder builder;
        // The one region is reused by the calls below, so a ring left over from an earlier call
        // would show up in the next outline.
        QlGeoRegion region;
        // Ring entries count the records from 1, and a minus sign walks the arc backwards. The
        // ring is taken by value because its data is passed on as a plain int pointer.
        auto outline = [&](std::vector<int> ring, bool& ok) {
            ok = builder.ComposeRegion(region, rs, ring.data(), int(ring.size()));
            std::vector<QlPoint2D> points;
            if (region.GetPointCount() > 0)
                points.assign(region.GetPoints(0), region.GetPoints(0) + region.GetPointCount());
            return points;
        };
        using P = std::vector<QlPoint2D>;
        bool ok = false;
        EXPECT_EQ(outline({1}, ok), (P{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
        EXPECT_TRUE(ok);
        EXPECT_EQ(outline({-1}, ok), (P{{0, 0}, {1, 1}, {1, 0}, {0, 0}}));
        EXPECT_TRUE(ok);
        // Arc 2 gives (0, 0), (2, 0), (2, 2). Arc 3 reversed starts at (2, 2), which is already
        // there, so it adds only (0, 2) and (0, 0), and the ring closes with five points.
        EXPECT_EQ(outline({2, -3}, ok), (P{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}));
        EXPECT_TRUE(ok);
        // Fewer than three points empty the region rather than leaving the
        // previous ring in it; an arc that cannot be reached is skipped.
        EXPECT_EQ(outline({}, ok), P{});
        EXPECT_FALSE(ok);
        // There is no record 7, yet arc 2 is still treated as a later entry and loses its first
        // point (0, 0). The four points left run from (2, 0) to (0, 0), so (2, 0) is added again
        // to close the ring.
        EXPECT_EQ(outline({7, 2, -3}, ok), (P{{2, 0}, {2, 2}, {0, 2}, {0, 0}, {2, 0}}));
        EXPECT_TRUE(ok);
        lines->ReleaseRecordset(rs);
    });
}
