// The spatial query's public queries on the temporary workspace and the file
// database: every overload in every mode returns exactly the records the
// mode's predicate finds over the whole searched layer, once each, with the
// caller's cursor type, and leaves no recordset of its own behind; the
// failure table; extents that do not meet; the node-snap tolerance; bad
// input.
#include "SpatialQueryTestAccess.h"

#include <gtest/gtest.h>

#include <random>

using namespace SpatialQueryKit;

namespace {

using A = QlSpatialQueryTestAccess;
using Mode = QlSpatialQuery::QlSpatialQueryMode;
// The tests walk the modes as plain ints from 0 to 12 and cast each to Mode, so this must grow
// with the enum. The failure table counts on 13 being the first number that is no mode.
constexpr int kModes = 13;

// The ids of a result recordset, in its order.
std::vector<int> Read(QlRecordset* rs)
{
    std::vector<int> ids;
    // Rewinds first, so what is read does not depend on where the cursor stood; the recordset is
    // left at its end.
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        ids.push_back(rs->GetID());
    return ids;
}

// Sorts a copy and drops the repeats. unique removes equal neighbours only, so the sort has to
// come first. Since repeats vanish here, a test that cares about them must also compare sizes, as
// Check does, or use Read directly.
std::vector<int> SortedOf(const std::vector<int>& ids)
{
    std::vector<int> v = ids;
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// Coordinates are whole numbers from 0 to extent, both ends included, so that points often fall
// exactly on the sides and corners of squares that also lie on whole numbers. The caller's fixed
// seed makes a run repeatable.
Shapes RandomPoints(int count, int extent, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> at(0, extent);
    Shapes shapes;
    for (int i = 0; i < count; ++i)
        shapes.push_back(Point(at(random), at(random)));
    return shapes;
}

// A square is given by its lower left corner and its side. The corner lies between 0 and extent
// and the side between 1 and extent / 3, so for an extent of 20 the sides go up to 6 and the
// squares reach as far as 26, past the extent itself. An extent below 3 would give the side an
// empty range, which the distribution does not allow.
Shapes RandomSquares(int count, int extent, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> at(0, extent), side(1, extent / 3);
    Shapes shapes;
    for (int i = 0; i < count; ++i)
        shapes.push_back(Square(at(random), at(random), side(random)));
    return shapes;
}

// The records of a searched layer by dimension: 0 gives points, 1 gives lines and anything else
// gives squares. The order must match kTypes, because the tests use one index for both.
Shapes LayerShapes(int dimension, unsigned seed)
{
    if (dimension == 0)
        return RandomPoints(30, 20, seed);
    if (dimension == 1)
        return Soup(25, 20, seed);
    return RandomSquares(25, 20, seed);
}

// Indexed by dimension, in step with LayerShapes, SearchGeometry and SearchShapes.
const QlDataset::DatasetType kTypes[] = {QlDataset::Point, QlDataset::Line, QlDataset::Region};

// One search geometry for each dimension, placed among the random shapes, which start between 0
// and 20, so that most modes have something to find. Moving it may bring the number of cells that
// find records below the bound the first test asserts.
std::unique_ptr<QlGeometry> SearchGeometry(int dimension)
{
    if (dimension == 0)
        return Point(7, 5);
    if (dimension == 1)
        return Line({{1, 1}, {12, 9}, {18, 3}});
    return Square(3, 3, 8);
}

// The search records used in place of SearchGeometry: two for each dimension, set apart, so that a
// query has to gather what it finds over more than one search record.
Shapes SearchShapes(int dimension)
{
    Shapes shapes;
    if (dimension == 0) {
        shapes.push_back(Point(7, 5));
        shapes.push_back(Point(15, 15));
    } else if (dimension == 1) {
        shapes.push_back(Line({{1, 1}, {12, 9}}));
        shapes.push_back(Line({{15, 2}, {15, 18}}));
    } else {
        shapes.push_back(Square(3, 3, 8));
        shapes.push_back(Square(14, 14, 4));
    }
    return shapes;
}

// The pattern of the relate mode: one that every form can answer.
QlString PatternFor(bool byGeometry)
{
    // The two forms get different patterns, and they are not interchangeable: the failure table
    // shows the geometry's pattern finding nothing when regions are searched by line records.
    return QlString(byGeometry ? "TFFFFFFF" : "FFFFTFFF");
}

// What a public query gave: the ids (sorted, once each) or none, checked for
// repeats, the cursor type and the recordsets left to the searched dataset.
void Check(QlDatasetVector* searched, const std::function<QlRecordset*()>& query, const std::vector<int>& expected,
           QlQueryDef::CursorType cursorType)
{
    // Taken before the query runs. Layers hold a recordset of their own, so the checks below
    // compare with this number and not with zero.
    const int before = searched->GetRecordsetCount();
    QlRecordset* rs = nullptr;
    const auto errors = ErrorsOf([&] { rs = query(); });
    // An empty expectation means a null result, not a recordset without records. The errors are
    // not looked at on this path, because finding nothing is itself logged by some forms.
    if (expected.empty()) {
        EXPECT_EQ(rs, nullptr) << "nothing found gives no recordset";
        // Reached with a recordset only when the check above has failed. Releasing it keeps the
        // counts right for the cells that follow.
        if (rs)
            searched->ReleaseRecordset(rs);
        EXPECT_EQ(searched->GetRecordsetCount(), before);
        return;
    }
    // A failure here leaves Check only, so the caller's loops go on to the next cell.
    ASSERT_NE(rs, nullptr);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(rs->GetDataset(), searched);
    const std::vector<int> ids = Read(rs);
    // Compared before the repeats are dropped: the ids 4, 7, 7 have size 3 against 2 once sorted,
    // and that fails although the set of ids is right.
    EXPECT_EQ(ids.size(), SortedOf(ids).size()) << "each record once";
    EXPECT_EQ(SortedOf(ids), expected);
    QlQueryDef def;
    rs->GetQueryDef(def);
    // Read back from the result's own definition, so a query that opened its result with some
    // fixed cursor type is caught here.
    EXPECT_EQ(def.m_nCursorType, cursorType);
    EXPECT_EQ(searched->GetRecordsetCount(), before + 1) << "only the result is left";
    // The result belongs to the caller, who must hand it back to the dataset it came from; this
    // also brings the count back to what it was.
    searched->ReleaseRecordset(rs);
}

TEST(SpatialQueryFrontEnd, EveryOverloadInEveryModeByAGeometry)
{
    OnEachProvider([](Store& store) {
        // Built once for each provider and shared by all the cells below, which read them only.
        // This is why each Check must leave the recordset count as it found it.
        std::unique_ptr<Layer> layers[3];
        for (int d = 0; d < 3; ++d)
            layers[d] = std::make_unique<Layer>(store, ("S" + std::to_string(d)).c_str(), kTypes[d],
                                                LayerShapes(d, 7 + d));
        // Counts the cells that expect records, out of 3 x 3 x 13 = 117. Without the bound at the
        // end, a fixture in which nothing meets anything would let every cell pass on null
        // results.
        int found = 0;
        for (int byDimension = 0; byDimension < 3; ++byDimension) {
            auto by = SearchGeometry(byDimension);
            for (int d = 0; d < 3; ++d)
                for (int m = 0; m < kModes; ++m) {
                    SCOPED_TRACE("mode " + std::to_string(m) + " by dimension " + std::to_string(byDimension) +
                                 " of kind " + std::to_string(int(kTypes[d])));
                    Layer& layer = *layers[d];
                    const QlString pattern = PatternFor(true);
                    // The expected ids come from the predicate run directly over the layer's full
                    // recordset, past the front end's own opening, narrowing and collecting. The
                    // test therefore checks the front end against the predicates, and does not
                    // check the predicates themselves.
                    QlSpatialQuery oracle;
                    QlArray<int> direct;
                    // ErrorsOf is used here only to take up what the predicate logs; its return
                    // value is dropped on purpose, as some cells refuse their kinds.
                    ErrorsOf([&] { A::Dispatch(oracle, layer.Records(), by.get(), m, direct, pattern); });
                    const std::vector<int> expected = Sorted(direct);
                    found += !expected.empty();
                    // Spreads the cursor types over the modes: m % 5 - 1 runs through -1, 0, 1, 2,
                    // 3 and starts again, so mode 0 gets -1, mode 4 gets 3 and mode 7 gets 1. The
                    // failure table uses -2 and 4 as the nearest values outside this range.
                    const auto cursor = QlQueryDef::CursorType(m % 5 - 1);
                    QlSpatialQuery query;
                    // Both forms must agree with the one expected list, whether the caller passes
                    // an open recordset or the dataset.
                    Check(layer.Dataset(),
                          [&] { return query.Query(layer.Records(), by.get(), Mode(m), pattern, cursor); }, expected,
                          cursor);
                    Check(layer.Dataset(),
                          [&] { return query.Query(layer.Dataset(), by.get(), Mode(m), pattern, cursor); }, expected,
                          cursor);
                }
        }
        EXPECT_GT(found, 40) << "most cells find records";
    });
}

TEST(SpatialQueryFrontEnd, EveryOverloadInEveryModeByRecords)
{
    OnEachProvider([](Store& store) {
        std::unique_ptr<Layer> layers[3], by[3];
        for (int d = 0; d < 3; ++d) {
            layers[d] = std::make_unique<Layer>(store, ("S" + std::to_string(d)).c_str(), kTypes[d],
                                                LayerShapes(d, 17 + d));
            by[d] = std::make_unique<Layer>(store, ("B" + std::to_string(d)).c_str(), kTypes[d], SearchShapes(d));
        }
        // Guards against a run that passes because nothing is found, as in the test by a geometry.
        int found = 0;
        for (int byDimension = 0; byDimension < 3; ++byDimension)
            for (int d = 0; d < 3; ++d)
                for (int m = 0; m < kModes; ++m) {
                    SCOPED_TRACE("mode " + std::to_string(m) + " by records of dimension " +
                                 std::to_string(byDimension) + " of kind " + std::to_string(int(kTypes[d])));
                    Layer& layer = *layers[d];
                    Layer& byLayer = *by[byDimension];
                    const QlString pattern = PatternFor(false);
                    QlSpatialQuery oracle;
                    QlArray<int> direct;
                    // The predicates called by recordset are numbered without the relate mode,
                    // which has an entry of its own. Modes below ModeRelate keep their number and
                    // later ones move down by one, so the mode just after relate uses relate's own
                    // number. The common point mode is passed by its named constant and must be
                    // tested before that shift is applied.
                    ErrorsOf([&] {
                        if (m == QlSpatialQuery::ModeRelate)
                            A::Relate(oracle, layer.Records(), byLayer.Records(), direct, pattern);
                        else if (m == QlSpatialQuery::ModeCommonPoint)
                            A::ByRecordset(oracle, A::CommonPoint, layer.Records(), byLayer.Records(), direct);
                        else
                            A::ByRecordset(oracle, m < QlSpatialQuery::ModeRelate ? m : m - 1, layer.Records(),
                                           byLayer.Records(), direct);
                    });
                    const std::vector<int> expected = Sorted(direct);
                    found += !expected.empty();
                    const auto cursor = QlQueryDef::CursorType(m % 5 - 1);
                    QlSpatialQuery query;
                    // The three forms are recordset by recordset, dataset by recordset and dataset
                    // by dataset. All must give the same ids, however much the dataset forms
                    // narrow the records first.
                    Check(layer.Dataset(),
                          [&] { return query.Query(layer.Records(), byLayer.Records(), Mode(m), pattern, cursor); },
                          expected, cursor);
                    Check(layer.Dataset(),
                          [&] { return query.Query(layer.Dataset(), byLayer.Records(), Mode(m), pattern, cursor); },
                          expected, cursor);
                    Check(layer.Dataset(),
                          [&] { return query.Query(layer.Dataset(), byLayer.Dataset(), Mode(m), pattern, cursor); },
                          expected, cursor);
                    // Check watches the searched dataset only. The form by two datasets may open a
                    // recordset on the search side as well, so that side is counted here; the 1 is
                    // the recordset the layer holds itself.
                    EXPECT_EQ(byLayer.Dataset()->GetRecordsetCount(), 1) << "the narrowed search layer released";
                }
        EXPECT_GT(found, 40) << "most cells find records";
    });
}

// ---- Failure table ------------------------------------------------------------------------

struct FailureCase {
    // The label shown in the trace when the case fails; nothing is decided by it.
    const char* what;
    // Takes the query object as an argument, so that each case runs on a fresh one and no state
    // passes from case to case.
    std::function<QlRecordset*(QlSpatialQuery&)> call;
    // The error codes the call must log, in any order but with their repeats. An empty list means
    // that the call must fail without logging, not that the log is left unchecked.
    std::vector<unsigned> log;
};

// Each row must return null, log just the codes listed and leave the regions dataset with as many
// recordsets as before. The same mistake has a different code in different forms: a null search
// argument gives 29652 for a recordset, 29641 for a dataset and 29639 for a geometry.
TEST(SpatialQueryFrontEnd, FailureTable)
{
    Store store(Provider::Workspace);
    // Without a store no layer can be built, so the test stops here.
    ASSERT_NE(store.Get(), nullptr);
    Layer regions(store, "R", QlDataset::Region, RandomSquares(10, 20, 3));
    Shapes lineShapes;
    lineShapes.push_back(Line({{0, 0}, {5, 5}}));
    Layer lines(store, "L", QlDataset::Line, lineShapes);
    Layer empty(store, "E", QlDataset::Region, Shapes());
    Shapes far;
    // Far beyond the other shapes, which end at 26 at most, so that neither the extents nor the
    // records meet.
    far.push_back(Square(100, 100, 1));
    Layer apart(store, "F", QlDataset::Region, far);
    QlRecordset* rs = regions.Records();
    QlRecordset* byRs = lines.Records();
    QlDatasetVector* ds = regions.Dataset();
    QlDatasetVector* byDs = lines.Dataset();
    auto geometry = Square(1, 1, 3);
    QlGeometry* g = geometry.get();
    QlGeoRegion invalid;  // no rings
    // Passed wherever the mode is not relate, since the pattern is not read there.
    const QlString none;
    using Q = QlSpatialQuery;
    const auto I = Q::ModeIntersects;
    const auto D = QlQueryDef::OpenDynamic;
    // The null arguments are cast because the overloads differ only in their pointer types: a bare
    // nullptr would fit several of them and not compile. The lambdas may capture by reference
    // here, since what they use lives until the end of the test.
    std::vector<FailureCase> cases = {
        {"rs/rs: searched null", [&](Q& q) { return q.Query((QlRecordset*)nullptr, byRs, I, none, D); }, {30030}},
        {"rs/rs: by null", [&](Q& q) { return q.Query(rs, (QlRecordset*)nullptr, I, none, D); }, {29652}},
        {"ds/rs: searched null", [&](Q& q) { return q.Query((QlDatasetVector*)nullptr, byRs, I, none, D); }, {30030}},
        {"ds/rs: by null", [&](Q& q) { return q.Query(ds, (QlRecordset*)nullptr, I, none, D); }, {29652}},
        {"ds/ds: searched null",
         [&](Q& q) { return q.Query((QlDatasetVector*)nullptr, byDs, I, none, D); },
         {30030}},
        {"ds/ds: by null", [&](Q& q) { return q.Query(ds, (QlDatasetVector*)nullptr, I, none, D); }, {29641}},
        {"rs/g: searched null", [&](Q& q) { return q.Query((QlRecordset*)nullptr, g, I, none, D); }, {30030}},
        {"rs/g: by null", [&](Q& q) { return q.Query(rs, (QlGeometry*)nullptr, I, none, D); }, {29639}},
        {"ds/g: searched null", [&](Q& q) { return q.Query((QlDatasetVector*)nullptr, g, I, none, D); }, {30028}},
        {"ds/g: by null", [&](Q& q) { return q.Query(ds, (QlGeometry*)nullptr, I, none, D); }, {29639}},
                // The geometry tells why it is not valid (30164).
        {"rs/g: invalid", [&](Q& q) { return q.Query(rs, &invalid, I, none, D); }, {30172, 30164}},
        {"ds/g: invalid", [&](Q& q) { return q.Query(ds, &invalid, I, none, D); }, {30172, 30164}},
        {"nothing found, rs/g", [&](Q& q) { return q.Query(apart.Records(), g, I, none, D); }, {29644}},
        {"nothing found, ds/g", [&](Q& q) { return q.Query(apart.Dataset(), g, I, none, D); }, {29644}},
        {"nothing found, rs/rs", [&](Q& q) { return q.Query(apart.Records(), byRs, I, none, D); }, {29644}},
        {"an empty by recordset, ds/rs", [&](Q& q) { return q.Query(ds, empty.Records(), I, none, D); }, {29644}},
        {"an empty searched layer, ds/g", [&](Q& q) { return q.Query(empty.Dataset(), g, I, none, D); }, {29644}},
        {"nothing disjoint, ds/g: every record meets",
         [&](Q& q) { return q.Query(lines.Dataset(), g, Q::ModeDisjoint, none, D); },
         {29644}},
        {"extents apart, ds/ds", [&](Q& q) { return q.Query(ds, apart.Dataset(), I, none, D); }, {}},
        {"relate: a T met by nothing",
         [&](Q& q) { return q.Query(rs, byRs, Q::ModeRelate, QlString("TFFFFFFF"), D); },
         {29644}},
        {"relate: a short pattern", [&](Q& q) { return q.Query(rs, g, Q::ModeRelate, QlString("T"), D); },
         {29944, 29644}},
    };
    // 13 is the first number past the modes; -1 and 255 lie further out. The forms by a geometry
    // log 29643 and then also that nothing was found, 29644, while the other forms log 29643
    // alone.
    for (int mode : {13, -1, 255}) {
        const Mode m = Mode(mode);
        const std::string name = " mode " + std::to_string(mode);
        // Captured by value, unlike the table above: m belongs to one round of this loop and is
        // gone by the time the cases are called. Capturing by reference would leave the lambdas
        // with dangling references.
        cases.push_back({"rs/rs", [=](Q& q) { return q.Query(rs, byRs, m, none, D); }, {29643}});
        cases.push_back({"ds/rs", [=](Q& q) { return q.Query(ds, byRs, m, none, D); }, {29643}});
        cases.push_back({"ds/ds", [=](Q& q) { return q.Query(ds, byDs, m, none, D); }, {29643}});
        cases.push_back({"rs/g", [=](Q& q) { return q.Query(rs, g, m, none, D); }, {29643, 29644}});
        cases.push_back({"ds/g", [=](Q& q) { return q.Query(ds, g, m, none, D); }, {29643, 29644}});
    }
    // Values on both sides of the range -1 to 3 and one far from it. Every form returns null here
    // without logging anything, although the arguments are otherwise those of a sound query.
    for (auto cursor : {4, -2, 1000}) {
        const auto c = QlQueryDef::CursorType(cursor);
        cases.push_back({"cursor type rs/rs", [=](Q& q) { return q.Query(rs, byRs, I, none, c); }, {}});
        cases.push_back({"cursor type ds/rs", [=](Q& q) { return q.Query(ds, byRs, I, none, c); }, {}});
        cases.push_back({"cursor type ds/ds", [=](Q& q) { return q.Query(ds, byDs, I, none, c); }, {}});
        cases.push_back({"cursor type rs/g", [=](Q& q) { return q.Query(rs, g, I, none, c); }, {}});
        cases.push_back({"cursor type ds/g", [=](Q& q) { return q.Query(ds, g, I, none, c); }, {}});
    }
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        QlSpatialQuery query;
        // Counted afresh for each case and on the regions dataset only, also where the case
        // searches another layer.
        const int before = ds->GetRecordsetCount();
        // A value that is not null and is never dereferenced, so the check for null below passes
        // only if the call really assigned its result.
        QlRecordset* result = reinterpret_cast<QlRecordset*>(1);
        // The log hands out its records newest first: compare as sets.
        std::vector<unsigned> errors = ErrorsOf([&] { result = c.call(query); });
        // A copy, because the case is const and has to be sorted for the comparison. The sorted
        // lists keep their repeats, so a code logged twice where one is expected still fails.
        std::vector<unsigned> expected = c.log;
        std::sort(errors.begin(), errors.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(errors, expected);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(ds->GetRecordsetCount(), before);
    }
}

// The modes apart from disjoint find nothing between datasets whose extents
// do not meet, and say nothing; disjoint gives every record, dynamic.
TEST(SpatialQueryFrontEnd, DatasetsWhoseExtentsDoNotMeet)
{
    OnEachProvider([](Store& store) {
        // These squares end at 26 at most, well short of the one at 100, so the two extents have a
        // gap between them and no tolerance near zero can join them.
        Layer regions(store, "R", QlDataset::Region, RandomSquares(12, 20, 5));
        Shapes far;
        far.push_back(Square(100, 100, 1));
        Layer apart(store, "F", QlDataset::Region, far);
        QlSpatialQuery query;
        for (int m = 0; m < kModes; ++m) {
            // Disjoint is the one mode in which extents that do not meet mean that everything is
            // found; it is checked on its own below.
            if (m == QlSpatialQuery::ModeDisjoint)
                continue;
            SCOPED_TRACE(m);
            QlRecordset* rs = reinterpret_cast<QlRecordset*>(1);
            // Every mode gets a pattern of full length, so that relate cannot stay empty merely
            // because its pattern was refused; the other modes do not read it.
            EXPECT_TRUE(ErrorsOf([&] {
                            rs = query.Query(regions.Dataset(), apart.Dataset(), Mode(m), QlString("TFFFFFFF"),
                                             QlQueryDef::OpenStatic);
                        }).empty());
            EXPECT_EQ(rs, nullptr);
        }
        // Two rounds, told apart by comparing the pointer with the dataset: the first calls the
        // form by a dataset, the second the form by a recordset. Both must take the same way out.
        for (auto* by : {static_cast<void*>(apart.Dataset()), static_cast<void*>(apart.Records())}) {
            QlRecordset* all =
                by == apart.Dataset()
                    ? query.Query(regions.Dataset(), apart.Dataset(), QlSpatialQuery::ModeDisjoint, QlString(),
                                  QlQueryDef::OpenStatic)
                    : query.Query(regions.Dataset(), apart.Records(), QlSpatialQuery::ModeDisjoint, QlString(),
                                  QlQueryDef::OpenStatic);
            ASSERT_NE(all, nullptr);
            EXPECT_EQ(SortedOf(Read(all)), SortedOf(regions.Ids()));
            QlQueryDef def;
            all->GetQueryDef(def);
            // OpenStatic was asked for above. Code that relies on the cursor type it passed has to
            // allow for this one case.
            EXPECT_EQ(def.m_nCursorType, QlQueryDef::OpenDynamic) << "not the caller's";
            regions.Dataset()->ReleaseRecordset(all);
        }
        // Releases are checked once at the end: only the layer's own recordset may be left after
        // all the modes.
        EXPECT_EQ(regions.Dataset()->GetRecordsetCount(), 1);
    });
}

// A node-snap tolerance below zero widens the common extent as much as its
// size: a region met by a line along its edge is found.
TEST(SpatialQueryFrontEnd, ANegativeNodeSnapToleranceWidens)
{
    OnEachProvider([](Store& store) {
        Shapes squares;
        // The first square has its right side on x = 10, where the first line runs from y = 2 to y
        // = 8, so the common extent only touches it. The second square spans x from 20 to 25 and y
        // from 0 to 5; the line at y = 12 passes above it, so it lies within the common extent but
        // is not found.
        squares.push_back(Square(0, 0, 10));
        squares.push_back(Square(20, 0, 5));
        Layer regions(store, "R", QlDataset::Region, squares);
        Shapes edge;
        edge.push_back(Line({{10, 2}, {10, 8}}));
        edge.push_back(Line({{10, 12}, {22, 12}}));
        Layer lines(store, "L", QlDataset::Line, edge);
        // All four values must give the same single record: two below zero, one above and zero
        // itself. -1e-10 tests a size that is almost nothing.
        for (double snap : {-0.5, -1e-10, 0.5, 0.0}) {
            SCOPED_TRACE(snap);
            // Set on the search dataset, not the searched one. Each round overwrites the value of
            // the round before.
            lines.Dataset()->SetToleranceNodeSnap(snap);
            QlSpatialQuery query;
            QlRecordset* rs = query.Query(regions.Dataset(), lines.Dataset(), QlSpatialQuery::ModeIntersects,
                                          QlString(), QlQueryDef::OpenStatic);
            // Inside the lambda a failed ASSERT leaves the lambda only, not the whole test.
            ASSERT_NE(rs, nullptr);
            EXPECT_EQ(SortedOf(Read(rs)), std::vector<int>{regions.Id(0)});
            regions.Dataset()->ReleaseRecordset(rs);
        }
    });
}

// A record collected more than once (two identical search lines) comes back
// once, from both providers.
TEST(SpatialQueryFrontEnd, IdentifiersCollectedTwiceComeBackOnce)
{
    OnEachProvider([](Store& store) {
        Shapes searched;
        searched.push_back(Line({{0, 0}, {10, 0}}));
        searched.push_back(Line({{0, 5}, {10, 5}}));
        Layer lines(store, "L", QlDataset::Line, searched);
        Shapes twice;
        twice.push_back(Line({{0, 0}, {10, 0}}));
        twice.push_back(Line({{0, 0}, {10, 0}}));
        Layer by(store, "B", QlDataset::Line, twice);
        QlSpatialQuery query;
        QlArray<int> direct;
        A::ByRecordset(query, A::Identical, lines.Records(), by.Records(), direct);
        // Shows that the case is a real one: the first searched line is collected once for each of
        // the two search lines. If the predicate dropped repeats itself, the checks below would
        // prove nothing about the front end.
        ASSERT_EQ(direct.GetSize(), 2) << "collected twice";
        QlRecordset* rs = query.Query(lines.Records(), by.Records(), QlSpatialQuery::ModeIdentical, QlString(),
                                      QlQueryDef::OpenStatic);
        ASSERT_NE(rs, nullptr);
        // Uses Read without SortedOf, which would hide a repeated id.
        EXPECT_EQ(Read(rs), std::vector<int>{lines.Id(0)});
        EXPECT_EQ(rs->GetRecordCount(), 1);
        lines.Dataset()->ReleaseRecordset(rs);
    });
}

// The relate pattern is read in the relate mode only; through the front end
// a T position met by nothing gives no recordset.
TEST(SpatialQueryFrontEnd, ThePatternIsReadInTheRelateModeOnly)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    Layer regions(store, "R", QlDataset::Region, RandomSquares(15, 20, 9));
    auto by = Square(4, 4, 6);
    QlSpatialQuery query;
    for (int m = 0; m < kModes; ++m) {
        if (m == QlSpatialQuery::ModeRelate)
            continue;
        SCOPED_TRACE(m);
        // One list of ids for each pattern, in the order of the loop below.
        std::vector<std::vector<int>> results;
        // An empty pattern, one of full length and one that is too short and has an unknown
        // letter. In the relate mode they would differ; in the others they must not change the
        // result.
        for (const char* pattern : {"", "TTTTTTTT", "x"}) {
            QlRecordset* rs = nullptr;
            ErrorsOf([&] { rs = query.Query(regions.Records(), by.get(), Mode(m), QlString(pattern), QlQueryDef::OpenStatic); });
            // A null result becomes an empty list, so that finding nothing can be compared like
            // any other answer.
            results.push_back(rs ? SortedOf(Read(rs)) : std::vector<int>{});
            if (rs)
                regions.Dataset()->ReleaseRecordset(rs);
        }
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(results[0], results[2]);
    }
    // Far from all the squares, so that nothing can meet the T in the first position. The outer
    // ErrorsOf also checks that 29644 is all that is logged.
    auto apart = Point(100, 100);
    EXPECT_EQ(ErrorsOf([&] {
                  EXPECT_EQ(query.Query(regions.Dataset(), apart.get(), QlSpatialQuery::ModeRelate,
                                        QlString("TFFFFFFF"), QlQueryDef::OpenStatic),
                            nullptr);
              }),
              std::vector<unsigned>{29644});
    EXPECT_EQ(regions.Dataset()->GetRecordsetCount(), 1);
}

// A searched recordset opened with a filter and one field: the result is a
// query of the whole dataset, with every field, and the caller's cursor.
TEST(SpatialQueryFrontEnd, ARecordReachedThroughAFilterComesBackWhole)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    Shapes squares;
    // The point (3, 3) searched for below lies in both squares, the second spanning 2 to 5. Only
    // the second passes the filter, so finding it alone shows that the filter limits which records
    // are searched, though not which fields come back.
    squares.push_back(Square(0, 0, 10));
    squares.push_back(Square(2, 2, 3));
    Layer regions(store, "R", QlDataset::Region, squares);
    QlQueryDef def;
    def.m_strFilter = QlString(("VnID = " + std::to_string(regions.Id(1))).c_str());
    def.m_fields.Add(QlString("VnID"));
    // Differs from the keyset cursor asked for below, so that a result that took over the cursor
    // of the searched recordset would be noticed.
    def.m_nCursorType = QlQueryDef::OpenForwardOnly;
    QlRecordset* filtered = regions.Dataset()->Query(def);
    ASSERT_NE(filtered, nullptr);
    auto by = Point(3, 3);
    QlSpatialQuery query;
    QlRecordset* rs =
        query.Query(filtered, by.get(), QlSpatialQuery::ModeIntersects, QlString(), QlQueryDef::OpenKeyset);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(Read(rs), std::vector<int>{regions.Id(1)});
    // The filtered recordset was opened with one field; the result must have as many as the
    // layer's own full recordset.
    EXPECT_EQ(rs->GetFieldCount(), regions.Records()->GetFieldCount());
    QlQueryDef result;
    rs->GetQueryDef(result);
    EXPECT_EQ(result.m_nCursorType, QlQueryDef::OpenKeyset);
    regions.Dataset()->ReleaseRecordset(rs);
    // The query does not take over the recordset it searches; the test opened it and has to
    // release it.
    regions.Dataset()->ReleaseRecordset(filtered);
}

// Searched datasets of kinds no cell takes: the predicates refuse them, the
// front end finds nothing.
TEST(SpatialQueryFrontEnd, SearchedKindsNoCellTakes)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    auto by = Square(0, 0, 10);
    for (auto type : {QlDataset::LineM, QlDataset::LineZ, QlDataset::Tabular}) {
        SCOPED_TRACE(int(type));
        // The type's number in the name keeps the three datasets in one store apart.
        QlDatasetVector* dataset = store.NewDataset(("K" + std::to_string(int(type))).c_str(), type);
        if (!dataset) {
            // Records the failure and goes on, so that the remaining kinds are still tested.
            ADD_FAILURE() << "the workspace makes no dataset of type " << int(type);
            continue;
        }
        QlSpatialQuery query;
        QlRecordset* rs = reinterpret_cast<QlRecordset*>(1);
        const auto errors = ErrorsOf([&] {
            rs = query.Query(dataset, by.get(), QlSpatialQuery::ModeTouches, QlString(), QlQueryDef::OpenStatic);
        });
        EXPECT_EQ(rs, nullptr);
        std::vector<unsigned> sorted = errors;
        std::sort(sorted.begin(), sorted.end());
        // For a table only the presence of 30030 is asked for, while the line kinds must log
        // exactly two codes, compared in sorted order.
        if (type == QlDataset::Tabular) {
            // The workspace gives a table no bounds query: the recordset
            // form is handed none.
            EXPECT_NE(std::find(sorted.begin(), sorted.end(), 30030u), sorted.end());
        } else {
            EXPECT_EQ(sorted, (std::vector<unsigned>{29644, 30031}));
        }
    }
}

// Many records: 10^5 searched points against one region, and 10^4 search
// records against a line layer, through the dataset forms.
// A rectangle's intersects, touches, contains and within queries of a dataset whose
// bounds the provider keeps are decided by them where they can be: on whole
// numbers, where sides meet sides and corners, the records found are those
// the predicates find over every record; a region that is not a rectangle
// too, and the bounds decide there only where a rectangle is not needed.
TEST(SpatialQueryFrontEnd, RecordsDecidedByTheirBoundsAreThoseThePredicatesFind)
{
    OnEachProvider([](Store& store) {
        std::mt19937 random(105);
        std::uniform_int_distribution<int> at(0, 16), side(1, 10);
        Shapes squares = RandomSquares(60, 20, 31);
        // Squares holding the query squares below, and one equal to one.
        squares.push_back(Square(0, 0, 21));
        // Equal to the first query square below, so that contains and within both meet the case of
        // two rectangles sharing all their sides.
        squares.push_back(Square(2, 3, 8));
        Layer layers[] = {{store, "P", QlDataset::Point, RandomPoints(80, 20, 29)},
                          {store, "L", QlDataset::Line, Soup(50, 20, 30)},
                          {store, "R", QlDataset::Region, squares}};
        std::vector<std::unique_ptr<QlGeometry>> queries;
        queries.push_back(Square(2, 3, 8));
        // Corners from 0 to 16 and sides from 1 to 10 on whole numbers, so that sides and corners
        // often coincide with those of the layers.
        for (int i = 0; i < 24; ++i)
            queries.push_back(Square(at(random), at(random), side(random)));
        // A donut's bounds are a rectangle but its hole is not part of it, so deciding by bounds
        // as if it were a rectangle would take in records that lie in the hole.
        queries.push_back(Donut(1, 1, 12, 4));
        queries.push_back(Line({{1, 1}, {12, 9}, {18, 3}}));
        int decided = 0;
        for (const auto& by : queries)
            for (Layer& layer : layers)
                for (int m : {2, 3, 6, 7}) {
                    SCOPED_TRACE("mode " + std::to_string(m) + " of kind " +
                                 std::to_string(int(layer.Dataset()->GetType())));
                    QlSpatialQuery oracle;
                    QlArray<int> direct;
                    ErrorsOf([&] { A::Dispatch(oracle, layer.Records(), by.get(), m, direct, QlString()); });
                    QlSpatialQuery query;
                    QlArray<int> ids;
                    // False means that the bounds cannot settle the query, and ids is then not
                    // looked at. Where it is true the ids must be the complete answer, not merely
                    // part of it. The public query is checked in both cases.
                    if (A::DecideByBounds(query, layer.Dataset(), by.get(), m, ids)) {
                        ++decided;
                        EXPECT_EQ(Sorted(ids), Sorted(direct));
                        EXPECT_EQ(layer.Dataset()->GetRecordsetCount(), 1) << "the layer's own only";
                    }
                    Check(layer.Dataset(),
                          [&] { return query.Query(layer.Dataset(), by.get(), Mode(m), QlString(),
                                                   QlQueryDef::OpenStatic); },
                          Sorted(direct), QlQueryDef::OpenStatic);
                }
        // There are 27 x 3 x 4 = 324 cells. The bound makes sure that the short way is really
        // taken often. It is asked of the workspace only, so another provider may decide fewer
        // cells, or none, without failing.
        if (store.GetProvider() == Provider::Workspace) {
            EXPECT_GT(decided, 100) << "the workspace keeps its bounds";
        }
    });
}

// Intersects between two datasets: where either side holds regions, a
// searched record with a vertex well inside a region of the other (or the
// other's vertex well inside it) is taken without the predicate, and the
// records found are those the predicate finds over every record: squares
// on whole numbers (sides and corners meeting), donuts with squares,
// segments and points in and about their holes, a triangle.
TEST(SpatialQueryFrontEnd, RecordsDecidedByAVertexInsideAreThoseThePredicateFinds)
{
    OnEachProvider([](Store& store) {
        // Apart from the rest: a donut of each side with the other side's
        // records in its hole only, the ring's vertices not inside them.
        Shapes regions = RandomSquares(40, 20, 7);
        regions.push_back(Donut(0, 0, 12, 6));  // its hole from 3 to 9
        // The hole is centred, so its margin is (9 - 5) / 2 = 2 and it spans 16 to 21 both ways.
        regions.push_back(Donut(14, 14, 9, 5));
        // Its hole spans x from 43 to 49 and y from 3 to 9. The search square at (44, 4), the line
        // from (44, 4) to (48, 8) and the point (46, 6) lie wholly within it: inside the outer
        // ring, yet not meeting the region.
        regions.push_back(Donut(40, 0, 12, 6));
        // Lies in the hole of the search donut at (40, 20), which spans x from 43 to 49 and y from
        // 23 to 29. The added searched line and point lie there too, so the same case is tested
        // with the sides exchanged.
        regions.push_back(Square(44, 24, 2));
        auto triangle = std::make_unique<QlGeoRegion>();
        // The ring is closed by repeating its first corner. The long side is y = x + 14, so (4,
        // 18) lies on it. The search square at (2, 18) with side 1 is within the triangle's bounds
        // but outside the triangle: its corner nearest the long side, (3, 18), is above y = 17.
        QlPoint2D corners[] = {{0, 14}, {8, 22}, {8, 14}, {0, 14}};
        triangle->Make(corners, 4);
        regions.push_back(std::move(triangle));
        Shapes searchedLines = Soup(40, 20, 11);
        searchedLines.push_back(Line({{44, 24}, {48, 28}}));
        Shapes searchedPoints = RandomPoints(60, 20, 12);
        searchedPoints.push_back(Point(46, 26));
        Shapes squares = RandomSquares(40, 20, 8);
        squares.push_back(Square(4, 4, 2));  // inside a hole
        // Shares its sides with the hole's ring, so it meets the donut along the boundary only,
        // and no vertex of it is well inside the region.
        squares.push_back(Square(3, 3, 6));  // the hole itself
        squares.push_back(Square(2, 2, 8));  // over the hole's sides
        squares.push_back(Square(2, 18, 1));  // under the triangle's long side
        squares.push_back(Square(44, 4, 2));
        squares.push_back(Donut(40, 20, 12, 6));
        Shapes lines = Soup(40, 20, 9);
        lines.push_back(Line({{4, 4}, {8, 8}}));  // inside a hole
        lines.push_back(Line({{3, 5}, {9, 5}}));  // from side to side of the hole
        lines.push_back(Line({{44, 4}, {48, 8}}));
        Shapes points = RandomPoints(60, 20, 10);
        points.push_back(Point(6, 6));   // inside a hole
        points.push_back(Point(3, 6));   // on the hole's side
        points.push_back(Point(4, 18));  // on the triangle's long side
        points.push_back(Point(46, 6));
        Layer searched[] = {{store, "SR", QlDataset::Region, regions},
                            {store, "SL", QlDataset::Line, searchedLines},
                            {store, "SP", QlDataset::Point, searchedPoints}};
        Layer by[] = {{store, "BR", QlDataset::Region, squares},
                      {store, "BL", QlDataset::Line, lines},
                      {store, "BP", QlDataset::Point, points}};
        int taken = 0;
        for (Layer& s : searched)
            for (Layer& b : by) {
                SCOPED_TRACE("kind " + std::to_string(int(s.Dataset()->GetType())) + " by kind " +
                             std::to_string(int(b.Dataset()->GetType())));
                // The expected ids are again the predicate's own over both full recordsets,
                // without any narrowing.
                QlSpatialQuery oracle;
                QlArray<int> direct;
                ErrorsOf([&] { A::ByRecordset(oracle, QlSpatialQuery::ModeIntersects, s.Records(), b.Records(), direct); });
                QlSpatialQuery query;
                QlArray<int> open, near, decided;
                // NarrowByBounds is handed the extent to work in. The part common to both datasets
                // is widened by 1 on each side, so that records which only touch its edge are not
                // lost.
                QlRect2D common;
                common.IntersectRect(s.Dataset()->GetBounds(), b.Dataset()->GetBounds());
                common.Inflate(1, 1);
                // Only the records already decided are examined here; what is left open is covered
                // by the full query below. False means that this provider or pair cannot be
                // narrowed so, and then that query alone is checked.
                if (A::NarrowByBounds(query, s.Dataset(), b.Dataset(), common, open, near, decided)) {
                    taken += decided.GetSize();
                    // Checked in one direction only: each record taken early must be one the
                    // predicate finds, but the predicate may find more, since records without a
                    // vertex well inside still have to go to it.
                    for (int id : Sorted(decided))
                        EXPECT_NE(std::find(direct.GetData(), direct.GetData() + direct.GetSize(), id),
                                  direct.GetData() + direct.GetSize())
                            << id;
                    EXPECT_EQ(b.Dataset()->GetRecordsetCount(), 1) << "the layer's own only";
                }
                Check(s.Dataset(),
                      [&] { return query.Query(s.Dataset(), b.Dataset(), QlSpatialQuery::ModeIntersects, QlString(),
                                               QlQueryDef::OpenStatic); },
                      Sorted(direct), QlQueryDef::OpenStatic);
            }
        // Asked of the workspace only, as in the test before. It keeps the shortcut from being
        // switched off unnoticed, since the full queries would still give the right records.
        if (store.GetProvider() == Provider::Workspace) {
            EXPECT_GT(taken, 40) << "the workspace keeps its bounds";
        }
    });
}

TEST(SpatialQueryFrontEnd, LargeLayers)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    // 316 x 316 gives 99,856 points, one unit apart.
    Layer points(store, "P", QlDataset::Point, LatticePoints(316, 316, 1));
    // The square spans 10.5 to 110.5, so on each axis it holds the whole numbers 11 to 110, which
    // are 100, and 100 x 100 points in all. The half keeps every point off the sides, so the count
    // does not hang on how the boundary is treated.
    auto region = Square(10.5, 10.5, 100);
    QlSpatialQuery query;
    QlRecordset* rs = query.Query(points.Dataset(), region.get(), QlSpatialQuery::ModeContains, QlString(),
                                  QlQueryDef::OpenStatic);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->GetRecordCount(), 100 * 100);
    points.Dataset()->ReleaseRecordset(rs);
    Layer squares(store, "S", QlDataset::Region, LatticeSquares(100, 100, 1));
    Layer lines(store, "L", QlDataset::Line, LatticeLines(10, 10, 10));
    rs = query.Query(lines.Dataset(), squares.Dataset(), QlSpatialQuery::ModeIntersects, QlString(),
                     QlQueryDef::OpenStatic);
    ASSERT_NE(rs, nullptr);
    // Counts the searched lines and not the meetings: a line may meet many of the 10,000 squares
    // and still comes back once.
    EXPECT_EQ(rs->GetRecordCount(), 22);
    lines.Dataset()->ReleaseRecordset(rs);
    EXPECT_EQ(points.Dataset()->GetRecordsetCount(), 1);
    EXPECT_EQ(lines.Dataset()->GetRecordsetCount(), 1);
}

}  // namespace
