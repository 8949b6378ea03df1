// The spatial query's frame: its intervals, both ways of building a grid and
// the sizes they lay out, the frame every worker shares, the point and
// line-grid workers code by code on small integer fixtures (grids of both
// forms, walked records of both providers), and the predicates that find
// nothing.
#include "TopoTestKit.h"

#include "Base/QlLogFile.h"
#include "Geometry/QlGeoCompound.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Topology/QlTopoGridEnv.h"
#include "Topology/QlTopoOperators.h"
#include "Topology/QlTopoSpatialQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Qel {

// Opens the query's own operators object and its cell lookup to the tests. It stands in namespace
// Qel rather than in the anonymous namespace below, because a friend declaration in another file
// can only name a type that has external linkage.
class QlTopoSpatialQueryTestAccess {
public:
    // The operators object holds an interval of its own, apart from the one that the query's
    // GetInterval returns, so the tests compare both after each change.
    static double OperatorsInterval(const QlTopoSpatialQuery& query) { return query.m_operators.GetInterval(); }
    // The result tells whether the point could be placed. Row and column come back through the
    // references and mean something only when it is true.
    static unsigned char CellOf(const TopoGridEnv& env, const QlPoint2D& p, int32_t& row, int32_t& col)
    {
        return QlTopoSpatialQuery::CellOf(env, p, row, col);
    }
};

}  // namespace Qel

using namespace Qel;
using namespace TopoTestKit;

namespace {

using SpatialQueryTestCode = QlTopoOperators::QlTopoType;
using SpatialQueryTestRecords = std::vector<std::pair<int, int>>;

// The (level, id) of the records the spatial query logs while work runs,
// sorted.
SpatialQueryTestRecords SpatialQueryTestLogged(const std::function<void()>& work)
{
    SpatialQueryTestRecords records;
    // Keeps a record only when its source path starts with this prefix, so messages logged by the
    // geometry, data or operators code during the same work do not disturb the expected lists. The
    // comparison with 0 asks for a match at the start of the path, not somewhere inside it.
    for (const QlLogItem& item : TopoTestKit::Logged(work))
        if (std::string(item.m_strCodeFile.Cstr()).find("Src/Topology/QlTopoSpatialQuery") == 0)
            records.emplace_back(int(item.m_level), int(item.m_nResID));
    // Sorting makes the comparison independent of the order of logging, so expected lists are
    // written in ascending order. Duplicates stay, so a message logged twice still fails a list
    // that names it once.
    std::sort(records.begin(), records.end());
    return records;
}

using SpatialQueryTestRs = MemoryRecordset;

// A compound of no members: it gives no spatial data.
std::unique_ptr<QlGeometry> SpatialQueryTestNoData()
{
    return std::make_unique<QlGeoCompound>();
}

// Builds one region out of several rings by laying their points end to end and passing a point
// count per ring. A square with a square hole gives 8 points and the counts {4, 4}. The callers
// list each corner once and do not repeat the first point at the end.
std::unique_ptr<QlGeometry> SpatialQueryTestRing(std::vector<std::vector<QlPoint2D>> rings)
{
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    for (const auto& ring : rings) {
        points.insert(points.end(), ring.begin(), ring.end());
        counts.push_back(int(ring.size()));
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

std::unique_ptr<QlGeometry> SpatialQueryTestLine(std::vector<QlPoint2D> points)
{
    return TopoTestKit::Line(points);
}

// The vector is filled by a move because an initializer list copies its elements, which a
// unique_ptr does not allow.
Shapes SpatialQueryTestShapes(std::unique_ptr<QlGeometry> one)
{
    Shapes shapes;
    shapes.push_back(std::move(one));
    return shapes;
}

// One grid of the query side: the query geometry and the form that loads it.
enum class SpatialQueryTestForm { Geometry, Recordset };
const SpatialQueryTestForm kSpatialQueryTestForms[] = {SpatialQueryTestForm::Geometry, SpatialQueryTestForm::Recordset};

// Loads the query shapes into env: the first alone in the geometry form,
// all of them (as records) in the recordset form with `cells` cells.
bool SpatialQueryTestGrid(QlTopoSpatialQuery& query, SpatialQueryTestForm form, const Shapes& shapes, TopoGridEnv& env,
                          QlTopoOperators::QlTopoGridType type, double cells = 4)
{
    // The geometry form stores the caller's pointer in env, so the shapes must outlive the grid.
    // Shapes after the first, and the cells argument, play no part in this form.
    if (form == SpatialQueryTestForm::Geometry)
        return query.BuildTopoGrid(shapes.front().get(), env, type);
    // The memory recordset takes ownership of what it is given, while the shapes here belong to
    // the caller, so it gets clones.
    std::vector<std::unique_ptr<QlGeometry>> copies;
    for (const auto& shape : shapes)
        copies.emplace_back(QlGeoFactory::CloneGeometry(shape.get()));
    // The recordset dies when the function returns, yet the caller goes on using env. That works
    // only because a grid built from records owns its geometries.
    SpatialQueryTestRs rs(std::move(copies));
    return query.BuildTopoGrid(&rs, cells, env, type);
}

using SpatialQueryTestWork =
    std::function<unsigned char(QlTopoSpatialQuery&, TopoGridEnv&, QlRecordset*, QlArray<int>&)>;

// The walked shapes, written once into a dataset of the kind on the store.
class SpatialQueryTestWalked {
public:
    SpatialQueryTestWalked(Store& store, QlDataset::DatasetType kind, const Shapes& walked)
    {
        // The counter runs on for the whole process, so each object gets a dataset name of its own
        // (Walked1, Walked2 and so on), even when one test makes several on the same store.
        static int serial = 0;
        const std::string name = "Walked" + std::to_string(++serial);
        m_dataset = store.NewDataset(name.c_str(), kind);
        // Write returns the record IDs in the order of the shapes, which Find later turns back
        // into indexes. If the dataset could not be created, the list stays empty and Find reports
        // a failure too.
        if (m_dataset)
            m_written = Write(*m_dataset, walked);
        else
            ADD_FAILURE() << "no dataset";
    }
    // The indexes of the walked shapes the work finds, in the order found.
    std::vector<int> Find(QlTopoSpatialQuery& query, TopoGridEnv& env, const SpatialQueryTestWork& work)
    {
        QlRecordset* rs = m_dataset ? m_dataset->Query(QlQueryDef()) : nullptr;
        if (!rs) {
            ADD_FAILURE() << "no recordset";
            return {};
        }
        QlArray<int> ids;
        EXPECT_TRUE(work(query, env, rs, ids));
        // The recordset goes back to its dataset before the IDs are translated. They are plain
        // numbers, so nothing below needs the records any more.
        m_dataset->ReleaseRecordset(rs);
        std::vector<int> found;
        // Providers hand out their own IDs, so results are compared by position in the walked
        // list. An ID that was not written comes out as -1 and shows up in the failure message
        // instead of being dropped.
        for (int id : ids) {
            int index = -1;
            for (size_t i = 0; i < m_written.size(); ++i)
                if (m_written[i] == id)
                    index = int(i);
            found.push_back(index);
        }
        return found;
    }

private:
    // Points to the dataset that the store handed out, with no delete here, so this object must
    // not be used after the store is gone.
    QlDatasetVector* m_dataset = nullptr;
    std::vector<int> m_written;
};

// For a single search: it writes the shapes into a new dataset on each call. SpatialQueryTestTable
// keeps one SpatialQueryTestWalked for its whole table instead, so the shapes are written once per
// provider.
std::vector<int> SpatialQueryTestFind(Store& store, QlDataset::DatasetType kind, const Shapes& walked,
                                      QlTopoSpatialQuery& query, TopoGridEnv& env, const SpatialQueryTestWork& work)
{
    return SpatialQueryTestWalked(store, kind, walked).Find(query, env, work);
}

// The walked shapes through the memory recordset (IDs 100 + index).
std::vector<int> SpatialQueryTestFindIn(std::vector<std::unique_ptr<QlGeometry>> walked, QlTopoSpatialQuery& query,
                                        TopoGridEnv& env, const SpatialQueryTestWork& work,
                                        unsigned char expected = true)
{
    SpatialQueryTestRs rs(std::move(walked));
    QlArray<int> ids;
    // The comparison is with the exact value, so a worker must return 1 or 0 here. The default
    // argument true becomes 1 as an unsigned char.
    EXPECT_EQ(work(query, env, &rs, ids), expected);
    // A null slot in the list uses up an ID as well, so subtracting 100 gives the position in the
    // list as the test wrote it. The fourth shape is index 3 even when the second one is null.
    std::vector<int> found;
    for (int id : ids)
        found.push_back(id - 100);
    return found;
}

// Binds a worker and its code into the common work signature, so that the same Find functions can
// drive any of the five workers that take a code.
SpatialQueryTestWork SpatialQueryTestWorker(unsigned char (QlTopoSpatialQuery::*worker)(TopoGridEnv&, QlRecordset*,
                                                                                        QlArray<int>&,
                                                                                        QlTopoOperators::QlTopoType),
                                            SpatialQueryTestCode code)
{
    return [worker, code](QlTopoSpatialQuery& query, TopoGridEnv& env, QlRecordset* rs, QlArray<int>& ids) {
        return (query.*worker)(env, rs, ids, code);
    };
}

// GetTouchPointIDs takes no code, so it does not fit the member pointer type above and needs a
// lambda of its own.
SpatialQueryTestWork SpatialQueryTestTouch()
{
    return [](QlTopoSpatialQuery& query, TopoGridEnv& env, QlRecordset* rs, QlArray<int>& ids) {
        return query.GetTouchPointIDs(env, rs, ids);
    };
}

// A table of one worker: per code the indexes of the walked shapes found.
struct SpatialQueryTestCase {
    // The code to ask for, with the indexes expected in the order of the walk. The lists are
    // compared element by element, so their order counts.
    SpatialQueryTestCode code;
    std::vector<int> found;
};

// Runs the table on grids of both forms over the query shapes and walked
// records of both providers.
void SpatialQueryTestTable(unsigned char (QlTopoSpatialQuery::*worker)(TopoGridEnv&, QlRecordset*, QlArray<int>&,
                                                                       QlTopoOperators::QlTopoType),
                           double interval, const std::function<Shapes()>& queryShapes,
                           QlTopoOperators::QlTopoGridType type, QlDataset::DatasetType kind,
                           const std::function<Shapes()>& walkedShapes, const std::vector<SpatialQueryTestCase>& cases)
{
    OnEachProvider([&](Store& store) {
        // The walked shapes are only read by the workers, so one dataset per provider serves both
        // grid forms and the whole table.
        SpatialQueryTestWalked records(store, kind, walkedShapes());
        for (SpatialQueryTestForm form : kSpatialQueryTestForms) {
            SCOPED_TRACE(form == SpatialQueryTestForm::Geometry ? "geometry grid" : "recordset grid");
            // Query and grid are built anew for each code. The workers take env by non-const
            // reference, so a shared grid could carry state from one case into the next.
            for (const SpatialQueryTestCase& c : cases) {
                SCOPED_TRACE("code " + std::to_string(int(c.code)));
                QlTopoSpatialQuery query;
                // The interval has to be set before the grid is built, because the grid's bounds
                // are widened by it on each side.
                query.SetInterval(interval);
                // Declared before env so that it is destroyed after it. In the geometry form env
                // holds a pointer into these shapes.
                const Shapes grid = queryShapes();
                TopoGridEnv env;
                // A failed assertion only leaves this lambda: the remaining cases of the current
                // provider are skipped, and the test function itself goes on.
                ASSERT_TRUE(SpatialQueryTestGrid(query, form, grid, env, type));
                EXPECT_EQ(records.Find(query, env, SpatialQueryTestWorker(worker, c.code)), c.found);
            }
        }
    });
}

}  // namespace

// ---- The class --------------------------------------------------------------------

TEST(QlTopoSpatialQueryFrame, IntervalsMoveTogetherAndNeverBelowTheDefault)
{
    QlTopoSpatialQuery query;
    EXPECT_EQ(query.GetInterval(), 1e-10);
    EXPECT_EQ(QlTopoSpatialQueryTestAccess::OperatorsInterval(query), 1e-10);
    // A value under the default of 1e-10 is not taken over. From the default itself one cannot
    // tell an ignored value from one raised to the default; the loop below, which starts from 0.5,
    // settles that.
    query.SetInterval(1e-11);
    EXPECT_EQ(query.GetInterval(), 1e-10);
    EXPECT_EQ(QlTopoSpatialQueryTestAccess::OperatorsInterval(query), 1e-10);
    query.SetInterval(0.5);
    EXPECT_EQ(query.GetInterval(), 0.5);
    EXPECT_EQ(QlTopoSpatialQueryTestAccess::OperatorsInterval(query), 0.5);
    // Refused values leave the 0.5 in place and do not reset it: 1e-11 is ignored, not raised to
    // 1e-10. NaN and infinity are refused as well; NaN needs care in any change, since each
    // ordered comparison with it is false.
    for (double bad : {1e-11, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        query.SetInterval(bad);
        EXPECT_EQ(query.GetInterval(), 0.5) << bad;
        EXPECT_EQ(QlTopoSpatialQueryTestAccess::OperatorsInterval(query), 0.5) << bad;
    }
    QlTopoSpatialQuery copy(query);
    EXPECT_EQ(copy.GetInterval(), 0.5);
    EXPECT_EQ(QlTopoSpatialQueryTestAccess::OperatorsInterval(copy), 0.5);
    QlTopoSpatialQuery assigned;
    // Starts from a third value, neither the default nor 0.5, so the check shows that assignment
    // replaces the interval in both the query and its operators.
    assigned.SetInterval(0.25);
    assigned = query;
    EXPECT_EQ(assigned.GetInterval(), 0.5);
    EXPECT_EQ(QlTopoSpatialQueryTestAccess::OperatorsInterval(assigned), 0.5);
}

// ---- Grids --------------------------------------------------------------------------

TEST(QlTopoSpatialQueryGrid, GeometryGridSizes)
{
    // The grid aims at 2 sqrt(n) cells along the longer side of the bounds, and floor plus one
    // gives the column count. Four points on a square of side 10 make 4 cells of 2.5 and 5
    // columns. One point has bounds of only 2e-10, the interval on both sides, which gives 2 cells
    // of 1e-10 and 3 columns.
    QlTopoSpatialQuery query;
    struct Case {
        const char* name;
        std::vector<QlPoint2D> points;
        int cols, rows;
        double cell;
    };
    // Steps of 100/99 make 100 points per row span the full side from 0 to 100. With n = 10000 the
    // grid aims at 200 cells, so it has 201 columns and 201 rows, or 40401 cells, well under the
    // cap of the next test.
    std::vector<QlPoint2D> lattice;  // 10000 points over a square of side 100
    for (int i = 0; i < 10000; ++i)
        lattice.emplace_back((i % 100) * (100.0 / 99), (i / 100) * (100.0 / 99));
    const Case cases[] = {
        {"one point", {{0, 0}}, 3, 3, 1e-10},
        {"square of side 10", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 5, 5, 2.5},
        {"square of side 100", lattice, 201, 201, (100 + 2e-10) / 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QlGeoMultiPoint shape;
        shape.Make(c.points.data(), int(c.points.size()));
        TopoGridEnv env;
        ASSERT_TRUE(query.BuildTopoGrid(&shape, env, QlTopoOperators::GridPoints));
        // The grid keeps the caller's own geometry and not a copy of it.
        EXPECT_EQ(env.geometry, &shape);
        EXPECT_EQ(env.colCount, c.cols);
        EXPECT_EQ(env.rowCount, c.rows);
        // The tolerance is relative because the expected cells range from 1e-10 to 2.5. A fixed
        // one would be meaningless at one end or the other.
        EXPECT_NEAR(env.cellSize, c.cell, 1e-6 * c.cell);
        EXPECT_EQ(env.points.GetSize(), int(c.points.size()));
    }
}

TEST(QlTopoSpatialQueryGrid, ThinGeometryOverTheCapIsResizedOnce)
{
    // 2 sqrt(n) = 1095 cells along a side of 1000 asks for about 1096 x 275
    // cells; resized once from the cap (cells of 1) it ends at 1001 x 251.
    std::vector<QlPoint2D> points;
    // The y value jumps between 0 and 250, so the points span the whole height while x runs evenly
    // to 1000. The count of 300000 drives the size even though a grid of line ends stores just two
    // points per line.
    for (int i = 0; i < 300000; ++i)
        points.emplace_back(i * (1000.0 / 299999), (i % 2) * 250.0);
    QlGeoLine line;
    line.Make(points.data(), int(points.size()));
    QlTopoSpatialQuery query;
    TopoGridEnv env;
    ASSERT_TRUE(query.BuildTopoGrid(&line, env, QlTopoOperators::GridLineEnds));
    // Width and height include the default interval of 1e-10 on both sides, just as the grid's
    // bounds do.
    const double w = 1000 + 2e-10, h = 250 + 2e-10;
    // The cell size for which columns times rows would be 250000: with w/h close to 4 the root is
    // close to 1000, and the cell is close to 1.
    const double cell = w / std::sqrt(w / h * 250000);
    EXPECT_NEAR(env.cellSize, cell, 1e-9 * cell);
    EXPECT_EQ(env.colCount, int(std::floor(w / cell)) + 1);
    EXPECT_EQ(env.rowCount, int(std::floor(h / cell)) + 1);
    // The floor plus one is applied after the resize, so the count ends slightly above the cap, at
    // about 251000. A second resize would bring it under 250000 and fail here, and leaving the
    // resize out would give about 300000.
    EXPECT_GT(env.colCount * env.rowCount, 250000);
    EXPECT_LT(env.colCount * env.rowCount, 252000);
}

TEST(QlTopoSpatialQueryGrid, RefusedGeometries)
{
    QlTopoSpatialQuery query;
    {
        TopoGridEnv env;
        QlGeoCompound none;
        // A geometry without spatial data and a null pointer are refused alike, with one and the
        // same log record. With three arguments, nullptr selects the geometry overload.
        EXPECT_EQ(SpatialQueryTestLogged(
                      [&] { EXPECT_FALSE(query.BuildTopoGrid(&none, env, QlTopoOperators::GridSegments)); }),
                  (SpatialQueryTestRecords{{400, 30007}}));
        EXPECT_EQ(SpatialQueryTestLogged(
                      [&] { EXPECT_FALSE(query.BuildTopoGrid(nullptr, env, QlTopoOperators::GridSegments)); }),
                  (SpatialQueryTestRecords{{400, 30007}}));
    }
    // Bounds wider than a double holds.
    for (QlPoint2D far : {QlPoint2D(1e308, 1), QlPoint2D(1, -1e308)}) {
        // Each coordinate is a finite double, but the extent is not: from -1e308 to 1e308 is
        // 2e308, above the largest double of about 1.8e308. The first far point overflows the
        // width and the second the height, so both have to be checked.
        auto line = SpatialQueryTestLine({{-1e308, 1e308}, far});
        TopoGridEnv env;
        EXPECT_FALSE(query.BuildTopoGrid(line.get(), env, QlTopoOperators::GridSegments));
        // The same line as the only record of a recordset must be refused too, since this form
        // works out its bounds on a separate path.
        std::vector<std::unique_ptr<QlGeometry>> records;
        records.push_back(SpatialQueryTestLine({{-1e308, 1e308}, far}));
        SpatialQueryTestRs rs(std::move(records));
        TopoGridEnv env2;
        EXPECT_FALSE(query.BuildTopoGrid(&rs, 4, env2, QlTopoOperators::GridSegments));
    }
    // Object bounds and unknown kinds are not grids of a geometry.
    for (int type : {0, 4, 7}) {
        auto line = SpatialQueryTestLine({{0, 0}, {1, 1}});
        TopoGridEnv env;
        EXPECT_FALSE(query.BuildTopoGrid(line.get(), env, QlTopoOperators::QlTopoGridType(type))) << type;
        std::vector<std::unique_ptr<QlGeometry>> records;
        records.push_back(SpatialQueryTestLine({{0, 0}, {1, 1}}));
        SpatialQueryTestRs rs(std::move(records));
        TopoGridEnv env2;
        // In the recordset form an unsupported kind also logs an error, and no geometry is kept in
        // the grid.
        EXPECT_EQ(SpatialQueryTestLogged([&] {
                      EXPECT_FALSE(query.BuildTopoGrid(&rs, 4, env2, QlTopoOperators::QlTopoGridType(type))) << type;
                  }),
                  (SpatialQueryTestRecords{{400, 29918}}));
        EXPECT_EQ(env2.geometries.GetSize(), 0);
    }
    TopoGridEnv env;
    // Four arguments select the recordset overload, so the nullptr here is a null recordset. It
    // logs the same record as a worker given a null recordset.
    EXPECT_EQ(SpatialQueryTestLogged(
                  [&] { EXPECT_FALSE(query.BuildTopoGrid(nullptr, 4, env, QlTopoOperators::GridPoints)); }),
              (SpatialQueryTestRecords{{400, 30042}}));
}

TEST(QlTopoSpatialQueryGrid, RecordsetGridOwnsItsGeometriesAndStopsAtOneWithoutSpatialData)
{
    QlTopoSpatialQuery query;
    {
        // A recordset without records is not an error: the build succeeds and leaves a grid with
        // no geometries.
        SpatialQueryTestRs empty({});
        TopoGridEnv env;
        EXPECT_TRUE(query.BuildTopoGrid(&empty, 4, env, QlTopoOperators::GridSegments));
        EXPECT_EQ(env.geometries.GetSize(), 0);
    }
    {
        std::vector<std::unique_ptr<QlGeometry>> records;
        records.push_back(SpatialQueryTestLine({{0, 0}, {4, 0}}));
        records.push_back(nullptr);  // no geometry: passed over without a record
        records.push_back(SpatialQueryTestLine({{0, 4}, {4, 4}}));
        SpatialQueryTestRs rs(std::move(records));
        TopoGridEnv env;
        EXPECT_TRUE(SpatialQueryTestLogged([&] {
                        EXPECT_TRUE(query.BuildTopoGrid(&rs, 4, env, QlTopoOperators::GridSegments));
                    }).empty());
        ASSERT_EQ(env.geometries.GetSize(), 2);
        // The null record took ID 101, so the third record is the second geometry held and still
        // carries its own ID, 102.
        EXPECT_EQ(env.geometries[1]->GetID(), 102);
        // The single geometry pointer belongs to the geometry form; here the geometries are found
        // in the list instead.
        EXPECT_EQ(env.geometry, nullptr);
        // Two lines of two points each give four entries in both arrays, which run in parallel.
        EXPECT_EQ(env.points.GetSize(), 4);
        EXPECT_EQ(env.partIndexes.GetSize(), 4);
    }
    {
        std::vector<std::unique_ptr<QlGeometry>> records;
        records.push_back(SpatialQueryTestLine({{0, 0}, {4, 0}}));
        records.push_back(SpatialQueryTestNoData());
        records.push_back(SpatialQueryTestLine({{0, 4}, {4, 4}}));
        SpatialQueryTestRs rs(std::move(records));
        TopoGridEnv env;
        // Unlike a null record, a geometry that is present but gives no spatial data ends the
        // build with false. What was loaded before it stays in env, here the first line and its
        // two points, and the third record is not loaded.
        EXPECT_EQ(SpatialQueryTestLogged(
                      [&] { EXPECT_FALSE(query.BuildTopoGrid(&rs, 4, env, QlTopoOperators::GridPoints)); }),
                  (SpatialQueryTestRecords{{400, 30007}}));
        EXPECT_EQ(env.geometries.GetSize(), 1);
        EXPECT_EQ(env.points.GetSize(), 2);
    }
    // Both providers: the records' IDs go with the geometries.
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("GridLines", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        const std::vector<int> ids = Write(*dataset, LatticeLines(2, 2, 1));
        QlRecordset* rs = dataset->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        TopoGridEnv env;
        EXPECT_TRUE(query.BuildTopoGrid(rs, 4, env, QlTopoOperators::GridLineEnds));
        // Releasing the recordset before the checks shows that the grid does not depend on it any
        // longer.
        dataset->ReleaseRecordset(rs);
        ASSERT_EQ(env.geometries.GetSize(), int(ids.size()));
        // A grid of line ends holds two points per line, its start and its end. The 4 cells asked
        // for give 5 columns by the same floor plus one as in the geometry form.
        EXPECT_EQ(env.points.GetSize(), 2 * int(ids.size()));
        EXPECT_EQ(env.colCount, 5);
    });
}

TEST(QlTopoSpatialQueryGrid, CellOfSaturatesAndRefusesWhatIsNotFinite)
{
    // Cells of 2.25 from (-0.5, 8.5).
    QlTopoSpatialQuery query;
    // The line spans 0 to 8 in both directions. Widened by 0.5 on each side that is 9, and 9 / 4 =
    // 2.25, which a double holds exactly, so the cell size can be compared without a tolerance.
    query.SetInterval(0.5);
    TopoGridEnv env;
    ASSERT_TRUE(SpatialQueryTestGrid(query, SpatialQueryTestForm::Recordset,
                                     SpatialQueryTestShapes(SpatialQueryTestLine({{0, 0}, {8, 8}})), env,
                                     QlTopoOperators::GridSegments, 4));
    ASSERT_EQ(env.cellSize, 2.25);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        QlPoint2D p;
        bool ok;
        int row, col;
    };
    // Rows count downwards from the top and columns from the left. The point at zero lies 8.5
    // below the top, 8.5 / 2.25 = 3.8, so row 3, and 0.5 from the left, so column 0. Far points
    // are held to one step outside the grid, -1 or the count, because converting a double too
    // large for an int is undefined in C++.
    const Case cases[] = {
        {{1e300, -1e300}, true, env.rowCount, env.colCount},
        {{-1e300, 1e300}, true, -1, -1},
        {{-0.0, -0.0}, true, 3, 0},
        {{inf, 0}, false, 0, 0},
        {{0, std::nan("")}, false, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t row = 7, col = 7;
        EXPECT_EQ(QlTopoSpatialQueryTestAccess::CellOf(env, c.p, row, col), c.ok) << c.p.x << " " << c.p.y;
        if (c.ok) {
            EXPECT_EQ(row, c.row);
            EXPECT_EQ(col, c.col);
        }
    }
    // A point on a shared cell edge belongs to the cell below and to the right.
    int32_t row = 0, col = 0;
    // This point is (1.75, 6.25), exactly one cell from the left and from the top. The quotient is
    // exactly 1 both ways, and floor takes it to the cell with the higher index.
    const QlPoint2D edge(env.bounds.left + env.cellSize, env.bounds.top - env.cellSize);
    ASSERT_TRUE(QlTopoSpatialQueryTestAccess::CellOf(env, edge, row, col));
    EXPECT_EQ(row, 1);
    EXPECT_EQ(col, 1);
    // A grid that was never built has no cells, so even a finite point is refused.
    TopoGridEnv none;
    EXPECT_FALSE(QlTopoSpatialQueryTestAccess::CellOf(none, QlPoint2D(0, 0), row, col));
}

// ---- The worker frame --------------------------------------------------------------

TEST(QlTopoSpatialQueryFrame, NullRecordsetIsRefusedByEveryWorker)
{
    QlTopoSpatialQuery query;
    auto line = SpatialQueryTestLine({{0, 0}, {4, 4}});
    TopoGridEnv env;
    ASSERT_TRUE(query.BuildTopoGrid(line.get(), env, QlTopoOperators::GridSegments));
    using Worker =
        unsigned char (QlTopoSpatialQuery::*)(TopoGridEnv&, QlRecordset*, QlArray<int>&, SpatialQueryTestCode);
    const Worker workers[] = {&QlTopoSpatialQuery::GetPointIDs, &QlTopoSpatialQuery::GetPLineIDs,
                              &QlTopoSpatialQuery::GetPRegionIDs, &QlTopoSpatialQuery::GetLLineIDs,
                              &QlTopoSpatialQuery::GetLRegionIDs};
    for (Worker worker : workers) {
        QlArray<int> ids;
        // An ID is put in beforehand to show that a refused call neither clears the array nor adds
        // to it.
        ids.Add(5);
        EXPECT_EQ(SpatialQueryTestLogged(
                      [&] { EXPECT_FALSE((query.*worker)(env, nullptr, ids, QlTopoOperators::TopoIntersect)); }),
                  (SpatialQueryTestRecords{{400, 30042}}));
        ASSERT_EQ(ids.GetSize(), 1);
        EXPECT_EQ(ids[0], 5);
    }
    QlArray<int> ids;
    EXPECT_EQ(SpatialQueryTestLogged([&] { EXPECT_FALSE(query.GetTouchPointIDs(env, nullptr, ids)); }),
              (SpatialQueryTestRecords{{400, 30042}}));
    EXPECT_EQ(ids.GetSize(), 0);
}

TEST(QlTopoSpatialQueryFrame, FoundIDsFollowTheEntriesInWalkOrderOncePerRecord)
{
    QlTopoSpatialQuery query;
    auto line = SpatialQueryTestLine({{0, 0}, {8, 0}});
    TopoGridEnv env;
    ASSERT_TRUE(query.BuildTopoGrid(line.get(), env, QlTopoOperators::GridSegments));
    // Workers append to the array they are given. The long case makes sure that IDs already held
    // survive, whatever the array has to do to grow.
    for (int held : {2, 100000}) {
        SCOPED_TRACE(held);
        std::vector<std::unique_ptr<QlGeometry>> walked;
        // The three segments meet y = 0 at x = 1, 1.5 and 2, so this record offers three hits, but
        // its ID may appear only once.
        walked.push_back(SpatialQueryTestLine({{1, -1}, {1, 1}, {2, -1}, {2, 1}}));  // crosses three times
        walked.push_back(SpatialQueryTestLine({{0, 5}, {8, 5}}));
        walked.push_back(SpatialQueryTestLine({{4, 0}, {4, 3}}));
        SpatialQueryTestRs rs(std::move(walked));
        QlArray<int> ids;
        for (int i = 0; i < held; ++i)
            ids.Add(-i);
        EXPECT_TRUE(query.GetLLineIDs(env, &rs, ids, QlTopoOperators::TopoIntersect));
        // Two new IDs and not three, since the line at y = 5 stays clear of the grid line. The
        // value just before them is the last one put in, for example -1 when two are held.
        ASSERT_EQ(ids.GetSize(), held + 2);
        EXPECT_EQ(ids[held - 1], 1 - held);
        EXPECT_EQ(ids[held], 100);
        EXPECT_EQ(ids[held + 1], 102);
    }
}

TEST(QlTopoSpatialQueryFrame, RecordsWithoutSpatialData)
{
    QlTopoSpatialQuery query;
    auto grid = SpatialQueryTestLine({{0, 0}, {8, 0}});
    TopoGridEnv segments, points;
    ASSERT_TRUE(query.BuildTopoGrid(grid.get(), segments, QlTopoOperators::GridSegments));
    ASSERT_TRUE(query.BuildTopoGrid(grid.get(), points, QlTopoOperators::GridPoints));
    // Builds new shapes on each call because the recordset takes them over. The hits stand first
    // and last with the two empty records between them, so {0} tells that the walk stopped and {0,
    // 3} that it went on.
    const auto walked = [] {
        std::vector<std::unique_ptr<QlGeometry>> shapes;
        shapes.push_back(SpatialQueryTestLine({{0, -1}, {0, 1}}));
        shapes.push_back(nullptr);
        shapes.push_back(SpatialQueryTestNoData());
        shapes.push_back(SpatialQueryTestLine({{8, -1}, {8, 1}}));
        return shapes;
    };
    // The line-grid workers stop: the IDs found stay, the answer is false.
    for (SpatialQueryTestCode code : {QlTopoOperators::TopoIntersect, QlTopoOperators::TopoTouch}) {
        std::vector<int> found;
        EXPECT_EQ(SpatialQueryTestLogged([&] {
                      found =
                          SpatialQueryTestFindIn(walked(), query, segments,
                                                 SpatialQueryTestWorker(&QlTopoSpatialQuery::GetLLineIDs, code), false);
                  }),
                  (SpatialQueryTestRecords{{400, 30007}}));
        EXPECT_EQ(found, std::vector<int>{0});
    }
    std::vector<int> found;
    EXPECT_EQ(SpatialQueryTestLogged([&] {
                  found = SpatialQueryTestFindIn(
                      walked(), query, segments,
                      SpatialQueryTestWorker(&QlTopoSpatialQuery::GetLRegionIDs, QlTopoOperators::TopoIntersect),
                      false);
              }),
              (SpatialQueryTestRecords{{400, 30007}}));
    EXPECT_EQ(found, std::vector<int>{0});
    // The point-grid workers pass the records over and go on.
    EXPECT_EQ(SpatialQueryTestLogged([&] {
                  found = SpatialQueryTestFindIn(
                      walked(), query, points,
                      SpatialQueryTestWorker(&QlTopoSpatialQuery::GetPLineIDs, QlTopoOperators::TopoIntersect));
              }),
              (SpatialQueryTestRecords{{200, 18002}, {200, 18004}}));
    EXPECT_EQ(found, (std::vector<int>{0, 3}));
    EXPECT_EQ(SpatialQueryTestLogged([&] {
                  found = SpatialQueryTestFindIn(
                      walked(), query, points,
                      SpatialQueryTestWorker(&QlTopoSpatialQuery::GetPRegionIDs, QlTopoOperators::TopoIntersect));
              }),
              (SpatialQueryTestRecords{{200, 18002}, {200, 18004}}));
    EXPECT_EQ(found, (std::vector<int>{0, 3}));  // the lines as rings hold the points on their boundary
}

TEST(QlTopoSpatialQueryFrame, RegionWalkStopsAtTheEndWhateverTheCountSays)
{
    QlTopoSpatialQuery query;
    auto grid = SpatialQueryTestLine({{1, 1}, {3, 1}});
    TopoGridEnv env;
    ASSERT_TRUE(query.BuildTopoGrid(grid.get(), env, QlTopoOperators::GridSegments));
    // The recordset holds two regions but claims 1, 2 or 50. The walk ends at whichever comes
    // first, the claimed count or the real end, so 1 finds one region and 50 still finds two. The
    // limit on reads shows that it does not run on past the end.
    for (int reported : {1, 2, 50}) {
        std::vector<std::unique_ptr<QlGeometry>> regions;
        regions.push_back(Square(0, 0, 4));
        regions.push_back(Square(2, 0, 4));
        SpatialQueryTestRs rs(std::move(regions));
        rs.ReportCount(reported);
        QlArray<int> ids;
        EXPECT_TRUE(query.GetLRegionIDs(env, &rs, ids, QlTopoOperators::TopoIntersect));
        EXPECT_EQ(ids.GetSize(), std::min(reported, 2)) << reported;
        EXPECT_LE(rs.Reads(), 2);
    }
}

// ---- Point workers -----------------------------------------------------------------

TEST(QlTopoSpatialQueryPoints, TouchPointsAtTheEndsOfALineStrictAtTheInterval)
{
    // With an interval of 0.5, the point (0.125, 0.125) lies about 0.18 from the start and is
    // found. (0.5, 0) and (2, 1.5) lie exactly 0.5 from an end and are not, so the distance must
    // be strictly smaller. The chosen values are exact in binary, so rounding cannot decide the
    // outcome.
    const auto grid = [] { return SpatialQueryTestShapes(SpatialQueryTestLine({{0, 0}, {2, 0}, {2, 2}})); };
    const auto walked = [] {
        Shapes shapes;
        for (QlPoint2D p : {QlPoint2D(0, 0), QlPoint2D(2, 2), QlPoint2D(2, 0), QlPoint2D(1, 0), QlPoint2D(0.125, 0.125),
                            QlPoint2D(0.5, 0), QlPoint2D(2, 1.5)})
            shapes.push_back(Point(p.x, p.y));
        return shapes;
    };
    OnEachProvider([&](Store& store) {
        for (SpatialQueryTestForm form : kSpatialQueryTestForms) {
            // The kind of grid decides what can be touched: the inner vertex (2, 0), index 2, is
            // found only when the grid holds all points and not just the line's ends.
            for (auto [type, expected] : {std::make_pair(QlTopoOperators::GridLineEnds, std::vector<int>{0, 1, 4}),
                                          std::make_pair(QlTopoOperators::GridPoints, std::vector<int>{0, 1, 2, 4})}) {
                QlTopoSpatialQuery query;
                query.SetInterval(0.5);
                const Shapes shapes = grid();
                TopoGridEnv env;
                ASSERT_TRUE(SpatialQueryTestGrid(query, form, shapes, env, type));
                EXPECT_EQ(SpatialQueryTestFind(store, QlDataset::Point, walked(), query, env, SpatialQueryTestTouch()),
                          expected)
                    << int(type);
            }
        }
    });
}

// TopoII leaves out points at the line's two ends, including index 6, which lies 0.125 from the
// start. An inner vertex counts as interior. Index 5 lies exactly 0.25 from the line and is found,
// so here, unlike with touch points, a distance equal to the interval is enough. For this worker
// touch and intersect give the same answer.
TEST(QlTopoSpatialQueryPoints, PointsOnLinesByCode)
{
    // Points: the line's start, an inner point, the inner vertex, the end,
    // one beside, one within the interval of the inner point.
    SpatialQueryTestTable(
        &QlTopoSpatialQuery::GetPointIDs, 0.25,
        [] {
            return SpatialQueryTestShapes(SpatialQueryTestLine({{0, 0}, {4, 0}, {4, 4}}));
        },
        QlTopoOperators::GridSegments, QlDataset::Point,
        [] {
            Shapes shapes;
            for (QlPoint2D p : {QlPoint2D(0, 0), QlPoint2D(2, 0), QlPoint2D(4, 0), QlPoint2D(4, 4), QlPoint2D(2, 1),
                                QlPoint2D(3.75, 2), QlPoint2D(0, 0.125)})
                shapes.push_back(Point(p.x, p.y));
            return shapes;
        },
        {{QlTopoOperators::TopoII, {1, 2, 5}},
         {QlTopoOperators::TopoIntersect, {0, 1, 2, 3, 5, 6}},
         {QlTopoOperators::TopoTouch, {0, 1, 2, 3, 5, 6}}});
}

TEST(QlTopoSpatialQueryPoints, PointsOnLinesSearchOnlyTheirOwnCell)
{
    // Cells of 2.25 from the top 8.5: the row edge lies at y = 4. The line
    // at y = 3.75 is listed in the row below it only, so a point at 4.25,
    // within the interval of it, is not found; one at 4 is.
    QlTopoSpatialQuery query;
    query.SetInterval(0.5);
    Shapes grid;
    grid.push_back(SpatialQueryTestLine({{0, 3.75}, {8, 3.75}}));
    // This line only stretches the bounds to 0 through 8 in y, which puts a row edge at 8.5 - 2 *
    // 2.25 = 4. It is 6 away from the points, so it gives no hit of its own.
    grid.push_back(SpatialQueryTestLine({{0, 0}, {0, 8}}));
    TopoGridEnv env;
    ASSERT_TRUE(
        SpatialQueryTestGrid(query, SpatialQueryTestForm::Recordset, grid, env, QlTopoOperators::GridSegments, 4));
    ASSERT_EQ(env.cellSize, 2.25);
    std::vector<std::unique_ptr<QlGeometry>> walked;
    // The first point falls in row 1, as (8.5 - 4.25) / 2.25 is below 2; the others fall in row 2,
    // where the line is listed. The last, at 3.25, is exactly one interval away and still counts.
    for (double y : {4.25, 4.0, 3.75, 3.25})
        walked.push_back(Point(6, y));
    walked.push_back(std::make_unique<QlGeoLine>());  // not a point: passed over
    walked.push_back(Line({{6, 3.75}, {7, 3.75}}));
    // A coordinate that is not a number and one far outside the grid both have no cell to search,
    // so neither is found, and the call still succeeds.
    walked.push_back(Point(std::nan(""), 3.75));
    walked.push_back(Point(1e300, 3.75));
    EXPECT_EQ(SpatialQueryTestFindIn(
                  std::move(walked), query, env,
                  SpatialQueryTestWorker(&QlTopoSpatialQuery::GetPointIDs, QlTopoOperators::TopoIntersect)),
              (std::vector<int>{1, 2, 3}));
}

// What decides is where the grid point lies on the walked line: at one of its ends it is a touch,
// elsewhere TopoII, and intersect joins the two. That (4,4) is an end of the query line does not
// matter, since the grid holds bare points; shape 5 passes through it and counts as TopoII.
TEST(QlTopoSpatialQueryPoints, LinesThroughGridPointsByCode)
{
    // Grid points (0,0) (4,0) (4,4). Lines: ending on (4,0), passing through
    // it, starting on (0,0), beside every point, wholly outside the grid,
    // the region boundary through (4,4).
    SpatialQueryTestTable(
        &QlTopoSpatialQuery::GetPLineIDs, 1e-10,
        [] {
            return SpatialQueryTestShapes(SpatialQueryTestLine({{0, 0}, {4, 0}, {4, 4}}));
        },
        QlTopoOperators::GridPoints, QlDataset::Line,
        [] {
            Shapes shapes;
            shapes.push_back(Line({{4, 0}, {6, -2}}));
            shapes.push_back(Line({{2, -2}, {6, 2}}));
            shapes.push_back(Line({{0, 0}, {-2, 3}, {-4, 3}}));
            shapes.push_back(Line({{1, 1}, {3, 3}}));
            shapes.push_back(Line({{20, 20}, {30, 31}}));
            shapes.push_back(Line({{3, 3}, {5, 5}, {6, 3}}));
            return shapes;
        },
        {{QlTopoOperators::TopoTouch, {0, 2}},
         {QlTopoOperators::TopoIntersect, {0, 1, 2, 5}},
         {QlTopoOperators::TopoII, {1, 5}}});
}

TEST(QlTopoSpatialQueryPoints, RegionsHoldingGridPointsAllRingsTogether)
{
    // Grid points (2,2) and (20,20). A point in a hole is outside the region.
    SpatialQueryTestTable(
        &QlTopoSpatialQuery::GetPRegionIDs, 0.5,
        [] {
            return SpatialQueryTestShapes(SpatialQueryTestLine({{2, 2}, {20, 20}}));
        },
        QlTopoOperators::GridPoints, QlDataset::Region,
        [] {
            Shapes shapes;
            shapes.push_back(Square(0, 0, 4));
            shapes.push_back(
                SpatialQueryTestRing({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{1, 1}, {3, 1}, {3, 3}, {1, 3}}}));
            shapes.push_back(Square(2.25, 2.25, 1));  // its corner within the interval
            shapes.push_back(Square(5, 5, 1));
            shapes.push_back(
                SpatialQueryTestRing({{{0, 0}, {30, 0}, {30, 30}, {0, 30}}, {{1, 1}, {3, 1}, {3, 3}, {1, 3}}}));
            shapes.push_back(Square(3, 3, 1));
            return shapes;
        },
        {{QlTopoOperators::TopoIntersect, {0, 2, 4}}});
}

// ---- Line-grid workers -----------------------------------------------------------

namespace {

// Walked lines against the grid line (0,0)-(8,0).
Shapes SpatialQueryTestWalkedLines()
{
    Shapes shapes;
    shapes.push_back(Line({{0, 0}, {8, 0}}));  // 0 the same segment
    shapes.push_back(Line({{8, 0}, {0, 0}}));  // 1 reversed
    shapes.push_back(Line({{0, 0}, {4, 0}}));  // 2 half of it
    shapes.push_back(Line({{4, -4}, {4, 4}}));  // 3 an X
    shapes.push_back(Line({{4, 0}, {4, 4}}));  // 4 a T
    shapes.push_back(Line({{8, 0}, {12, 4}}));  // 5 end to end
    shapes.push_back(Line({{4, 0}, {12, 0}}));  // 6 a shared stretch
    shapes.push_back(Line({{-4, 0}, {12, 0}}));  // 7 covering it
    shapes.push_back(Line({{0, 4}, {8, 4}}));  // 8 apart
    shapes.push_back(Line({{0, -4}, {0, 4}}));  // 9 through its end
    shapes.push_back(Line({{1, 0}, {3, 0}, {3, 0}, {6, 0}}));  // 10 on it, a repeated vertex
    return shapes;
}

}  // namespace

// TopoContain takes the walked lines that lie wholly on the grid line, and TopoEI the rest, so the
// two lists together cover the eleven shapes without overlap. TopoCommonSegment wants the whole
// segment in either direction, so half of it (2) does not count. Passing through the grid line's
// end (9) is a touch and not a cross. Codes that this worker does not answer leave the list empty,
// yet the call returns true.
TEST(QlTopoSpatialQueryLines, LinesAgainstALineByCode)
{
    SpatialQueryTestTable(&QlTopoSpatialQuery::GetLLineIDs, 1e-10,
                          [] {
                              return SpatialQueryTestShapes(SpatialQueryTestLine({{0, 0}, {8, 0}}));
                          },
                          QlTopoOperators::GridSegments, QlDataset::Line, SpatialQueryTestWalkedLines,
                          {{QlTopoOperators::TopoCommonSegment, {0, 1}},
                           {QlTopoOperators::TopoContain, {0, 1, 2, 10}},
                           {QlTopoOperators::TopoCross, {3}},
                           {QlTopoOperators::TopoIntersect, {0, 1, 2, 3, 4, 5, 6, 7, 9, 10}},
                           {QlTopoOperators::TopoOverlap, {0, 1, 2, 6, 7, 10}},
                           {QlTopoOperators::TopoTouch, {4, 5, 9}},
                           {QlTopoOperators::TopoII, {0, 1, 2, 3, 6, 7, 10}},
                           {QlTopoOperators::TopoEI, {3, 4, 5, 6, 7, 8, 9}},
                           {QlTopoOperators::TopoWithin, {}},
                           {QlTopoOperators::TopoIB, {}},
                           {QlTopoOperators::QlTopoType(4), {}}});
}

// For this code a walked line that meets nothing is a hit, unlike for the contact codes, so lines
// far from the grid must not be dropped early. Shape 1 follows the bend and is covered by two
// segments together, hence not found. Shape 4 runs on past the bend to (6,0) and is.
TEST(QlTopoSpatialQueryLines, ExteriorMeetsInteriorLooksAtEverySegment)
{
    // A line lying on a bent grid line touches its other segment at the
    // bend and still lies wholly on it; a line far off lies in the exterior.
    QlTopoSpatialQuery query;
    auto grid = SpatialQueryTestLine({{0, 0}, {4, 0}, {4, 4}});
    TopoGridEnv env;
    ASSERT_TRUE(query.BuildTopoGrid(grid.get(), env, QlTopoOperators::GridSegments));
    std::vector<std::unique_ptr<QlGeometry>> walked;
    walked.push_back(Line({{1, 0}, {4, 0}}));
    walked.push_back(Line({{1, 0}, {4, 0}, {4, 2}}));
    walked.push_back(Line({{10, 10}, {12, 12}}));
    walked.push_back(Line({{100, 100}, {120, 120}}));  // outside the grid
    walked.push_back(Line({{1, 0}, {4, 0}, {6, 0}}));
    EXPECT_EQ(SpatialQueryTestFindIn(std::move(walked), query, env,
                                     SpatialQueryTestWorker(&QlTopoSpatialQuery::GetLLineIDs, QlTopoOperators::TopoEI)),
              (std::vector<int>{2, 3, 4}));
}

// A line along the boundary (1) is both a touch and within, but not TopoII. Crossing needs a part
// inside and a part outside: shape 6 is entered at its vertex (4,2) and holds the line up to
// (6,2). Shape 5 has the line in its hole, 1 from the nearest edge and so beyond the interval of
// 0.5, and no code finds it. The last four codes find nothing here, even for shape 1, which shares
// a segment.
TEST(QlTopoSpatialQueryLines, RegionsAgainstALineByCode)
{
    // The grid line (2,2)-(6,2).
    SpatialQueryTestTable(
        &QlTopoSpatialQuery::GetLRegionIDs, 0.5,
        [] {
            return SpatialQueryTestShapes(SpatialQueryTestLine({{2, 2}, {6, 2}}));
        },
        QlTopoOperators::GridSegments, QlDataset::Region,
        [] {
            Shapes shapes;
            shapes.push_back(Square(0, 0, 8));  // 0 holds it
            shapes.push_back(SpatialQueryTestRing({{{2, 2}, {6, 2}, {6, 4}, {2, 4}}}));  // 1 along its boundary
            shapes.push_back(Square(4, 0, 4));  // 2 crossed
            shapes.push_back(Square(6, 0, 2));  // 3 its end on the boundary
            shapes.push_back(Square(20, 20, 4));  // 4 far
            shapes.push_back(SpatialQueryTestRing(
                {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{1, 1}, {7, 1}, {7, 3}, {1, 3}}}));  // 5 in its hole
            shapes.push_back(SpatialQueryTestRing({{{4, 2}, {8, 0}, {8, 4}}}));  // 6 entered at a vertex
            return shapes;
        },
        {{QlTopoOperators::TopoIntersect, {0, 1, 2, 3, 6}},
         {QlTopoOperators::TopoTouch, {1, 3}},
         {QlTopoOperators::TopoWithin, {0, 1}},
         {QlTopoOperators::TopoII, {0, 2, 6}},
         {QlTopoOperators::TopoCross, {2, 6}},
         {QlTopoOperators::TopoIB, {}},
         {QlTopoOperators::TopoIE, {}},
         {QlTopoOperators::TopoEB, {}},
         {QlTopoOperators::TopoCommonSegment, {}}});
}

TEST(QlTopoSpatialQueryLines, RegionSidesAreReadPastTheBoundaryAtTheDefaultInterval)
{
    // The line runs inside the square from one side to another, and the
    // square lies along the second line; contacts at the default interval.
    QlTopoSpatialQuery query;
    struct Case {
        std::vector<QlPoint2D> line;
        SpatialQueryTestCode code;
        bool found;
    };
    // The walked square covers x from 2 to 6 and y from 4 to 8. The first line joins its right
    // side to its bottom side, so both ends are on the boundary and only the middle shows that it
    // runs inside. The second lies along the bottom and sticks out at both sides. The third enters
    // exactly at the corner (2, 4) and ends inside at (4, 5).
    const Case cases[] = {
        {{{6, 5}, {3, 4}}, QlTopoOperators::TopoTouch, false}, {{{6, 5}, {3, 4}}, QlTopoOperators::TopoII, true},
        {{{6, 5}, {3, 4}}, QlTopoOperators::TopoWithin, true}, {{{6, 5}, {3, 4}}, QlTopoOperators::TopoCross, false},
        {{{1, 4}, {8, 4}}, QlTopoOperators::TopoTouch, true},  {{{1, 4}, {8, 4}}, QlTopoOperators::TopoII, false},
        {{{1, 4}, {8, 4}}, QlTopoOperators::TopoCross, false}, {{{0, 3}, {4, 5}}, QlTopoOperators::TopoCross, true},
    };
    for (const Case& c : cases) {
        auto grid = SpatialQueryTestLine(c.line);
        TopoGridEnv env;
        ASSERT_TRUE(query.BuildTopoGrid(grid.get(), env, QlTopoOperators::GridSegments));
        std::vector<std::unique_ptr<QlGeometry>> walked;
        walked.push_back(Square(2, 4, 4));
        // Just one region is walked, so the number of IDs found is the answer to the predicate.
        EXPECT_EQ(SpatialQueryTestFindIn(std::move(walked), query, env,
                                         SpatialQueryTestWorker(&QlTopoSpatialQuery::GetLRegionIDs, c.code))
                      .size(),
                  c.found ? 1u : 0u)
            << c.line.front().x << "," << c.line.front().y << " code " << int(c.code);
    }
}

TEST(QlTopoSpatialQueryFrame, BadCoordinatesAndDegenerateGrids)
{
    QlTopoSpatialQuery query;
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    // Walked records with a coordinate that is not finite yield nothing;
    // far ones are placed outside the grid.
    const auto walked = [&] {
        std::vector<std::unique_ptr<QlGeometry>> shapes;
        // The first segment is finite and crosses the grid line at (4, 0). The record is still not
        // found, because one bad coordinate later in the line rules out the whole line.
        shapes.push_back(Line({{4, -1}, {4, 1}, {nan, 2}}));
        shapes.push_back(Line({{inf, -1}, {4, 1}}));
        shapes.push_back(Line({{-1e300, -1}, {1e300, 1}}));
        shapes.push_back(Line({{2, -1}, {2, 1}}));
        return shapes;
    };
    auto horizontal = SpatialQueryTestLine({{0, 0}, {8, 0}});
    TopoGridEnv segments, points;
    ASSERT_TRUE(query.BuildTopoGrid(horizontal.get(), segments, QlTopoOperators::GridSegments));
    ASSERT_TRUE(query.BuildTopoGrid(horizontal.get(), points, QlTopoOperators::GridPoints));
    // A horizontal line has a height of only 2e-10, far less than one cell, so floor plus one
    // gives a single row and not zero rows. The upright line further down does the same for
    // columns.
    EXPECT_EQ(segments.rowCount, 1);
    for (SpatialQueryTestCode code :
         {QlTopoOperators::TopoIntersect, QlTopoOperators::TopoCross, QlTopoOperators::TopoEI}) {
        const std::vector<int> found = SpatialQueryTestFindIn(
            walked(), query, segments, SpatialQueryTestWorker(&QlTopoSpatialQuery::GetLLineIDs, code));
        // TopoEI also takes the far line, index 2, which is answered as lying outside the grid.
        // The two records with coordinates that are not finite appear under none of the codes, not
        // even under this one.
        EXPECT_EQ(found, code == QlTopoOperators::TopoEI ? (std::vector<int>{2, 3}) : (std::vector<int>{3}))
            << int(code);
    }
    EXPECT_EQ(
        SpatialQueryTestFindIn(walked(), query, points,
                               SpatialQueryTestWorker(&QlTopoSpatialQuery::GetPLineIDs, QlTopoOperators::TopoTouch)),
        std::vector<int>{});
    std::vector<std::unique_ptr<QlGeometry>> regions;
    regions.push_back(SpatialQueryTestRing({{{nan, 0}, {9, -1}, {9, 1}}}));
    // A ring with finite but huge corners must still be seen to hold the grid line, while the ring
    // with NaN before it is passed over.
    regions.push_back(SpatialQueryTestRing({{{-1e300, -1e300}, {1e300, -1e300}, {1e300, 1e300}, {-1e300, 1e300}}}));
    EXPECT_EQ(
        SpatialQueryTestFindIn(std::move(regions), query, segments,
                               SpatialQueryTestWorker(&QlTopoSpatialQuery::GetLRegionIDs, QlTopoOperators::TopoWithin)),
        std::vector<int>{1});
    // Vertical data, and a line of one repeated point.
    auto vertical = SpatialQueryTestLine({{0, 0}, {0, 8}});
    TopoGridEnv upright;
    ASSERT_TRUE(query.BuildTopoGrid(vertical.get(), upright, QlTopoOperators::GridSegments));
    EXPECT_EQ(upright.colCount, 1);
    std::vector<std::unique_ptr<QlGeometry>> crossing;
    crossing.push_back(Line({{-1, 4}, {1, 4}}));
    EXPECT_EQ(
        SpatialQueryTestFindIn(std::move(crossing), query, upright,
                               SpatialQueryTestWorker(&QlTopoSpatialQuery::GetLLineIDs, QlTopoOperators::TopoCross)),
        std::vector<int>{0});
    // Both points coincide, so the segment has no length and the bounds come from the interval
    // alone. A point at the same place is still found, and one 0.5 above it is not.
    auto dot = SpatialQueryTestLine({{3, 3}, {3, 3}});
    TopoGridEnv single;
    ASSERT_TRUE(query.BuildTopoGrid(dot.get(), single, QlTopoOperators::GridSegments));
    std::vector<std::unique_ptr<QlGeometry>> at;
    at.push_back(Point(3, 3));
    at.push_back(Point(3, 3.5));
    at.push_back(Line({{3, 3}, {4, 4}}));  // not a point
    EXPECT_EQ(SpatialQueryTestFindIn(
                  std::move(at), query, single,
                  SpatialQueryTestWorker(&QlTopoSpatialQuery::GetPointIDs, QlTopoOperators::TopoIntersect)),
              std::vector<int>{0});
    std::vector<std::unique_ptr<QlGeometry>> touching;
    touching.push_back(Point(3, 3));
    // The line starts exactly on the grid point, but this worker too looks only at point records.
    touching.push_back(Line({{3, 3}, {4, 4}}));
    EXPECT_EQ(SpatialQueryTestFindIn(std::move(touching), query, single, SpatialQueryTestTouch()), std::vector<int>{0});
}

// ---- Predicates that find nothing ---------------------------------------------------

TEST(QlTopoSpatialQueryFrame, PredicatesThatFindNothing)
{
    using RecordsetForm = unsigned char (QlTopoSpatialQuery::*)(QlRecordset*, QlRecordset*, QlArray<int>&);
    // Predicates over two recordsets that answer false without looking at their input. A predicate
    // that starts to return results has to leave this list, since the loop below checks that
    // nothing is read, logged or added.
    const RecordsetForm recordsetForms[] = {
        &QlTopoSpatialQuery::PointsIIPoints,   &QlTopoSpatialQuery::PointsIILines,
        &QlTopoSpatialQuery::PointsIIRegions,  &QlTopoSpatialQuery::LinesIIPoints,
        &QlTopoSpatialQuery::LinesIILines,     &QlTopoSpatialQuery::LinesIIRegions,
        &QlTopoSpatialQuery::RegionsIIPoints,  &QlTopoSpatialQuery::RegionsIILines,
        &QlTopoSpatialQuery::RegionsIIRegions, &QlTopoSpatialQuery::LinesIBLines,
        &QlTopoSpatialQuery::LinesIBRegions,   &QlTopoSpatialQuery::RegionsIBLines,
        &QlTopoSpatialQuery::RegionsIBRegions, &QlTopoSpatialQuery::LinesIELines,
        &QlTopoSpatialQuery::LinesIERegions,   &QlTopoSpatialQuery::RegionsIERegions,
        &QlTopoSpatialQuery::LinesBILines,     &QlTopoSpatialQuery::RegionsBILines,
        &QlTopoSpatialQuery::RegionsBIRegions, &QlTopoSpatialQuery::LinesBBLines,
        &QlTopoSpatialQuery::LinesBBRegions,   &QlTopoSpatialQuery::RegionsBBLines,
        &QlTopoSpatialQuery::LinesBELines,     &QlTopoSpatialQuery::LinesBERegions,
        &QlTopoSpatialQuery::RegionsBELines,   &QlTopoSpatialQuery::RegionsBERegions,
        &QlTopoSpatialQuery::LinesEILines,     &QlTopoSpatialQuery::RegionsEILines,
        &QlTopoSpatialQuery::RegionsEIRegions, &QlTopoSpatialQuery::LinesEBLines,
        &QlTopoSpatialQuery::LinesEBRegions,   &QlTopoSpatialQuery::RegionsEBLines,
        &QlTopoSpatialQuery::RegionsEBRegions};
    QlTopoSpatialQuery query;
    for (RecordsetForm predicate : recordsetForms) {
        std::vector<std::unique_ptr<QlGeometry>> a, b;
        a.push_back(Square(0, 0, 4));
        // The second square lies wholly inside the first, so the false answers do not come from
        // shapes that are apart.
        b.push_back(Square(1, 1, 2));
        SpatialQueryTestRs first(std::move(a)), second(std::move(b));
        QlArray<int> ids;
        ids.Add(9);
        EXPECT_TRUE(SpatialQueryTestLogged([&] { EXPECT_FALSE((query.*predicate)(&first, &second, ids)); }).empty());
        // Null recordsets give the same quiet answer. The array is shared by both calls, so the
        // checks below cover the two together.
        EXPECT_FALSE((query.*predicate)(nullptr, nullptr, ids));
        ASSERT_EQ(ids.GetSize(), 1);
        EXPECT_EQ(ids[0], 9);
        EXPECT_EQ(first.Reads() + second.Reads(), 0);
    }
    using GeometryForm = unsigned char (QlTopoSpatialQuery::*)(QlGeometry*, QlRecordset*, QlArray<int>&);
    // The flag tells whether the predicate first builds a grid over its geometry. If it does, a
    // geometry without spatial data shows up as the error logged by BuildTopoGrid; RegionBELines
    // does not, and stays silent.
    const std::pair<GeometryForm, bool> geometryForms[] = {
        {&QlTopoSpatialQuery::RegionBELines, false}, {&QlTopoSpatialQuery::LineIELines, true},
        {&QlTopoSpatialQuery::RegionIBLines, true},  {&QlTopoSpatialQuery::RegionIERegions, true},
        {&QlTopoSpatialQuery::LineBILines, true},    {&QlTopoSpatialQuery::LineBBLines, true}};
    for (auto [predicate, grids] : geometryForms) {
        std::vector<std::unique_ptr<QlGeometry>> b;
        b.push_back(Line({{0, 0}, {4, 4}}));
        SpatialQueryTestRs searched(std::move(b));
        QlArray<int> ids;
        ids.Add(9);
        auto line = SpatialQueryTestLine({{0, 0}, {4, 4}});
        EXPECT_TRUE(
            SpatialQueryTestLogged([&] { EXPECT_FALSE((query.*predicate)(line.get(), &searched, ids)); }).empty());
        QlGeoCompound none;
        const SpatialQueryTestRecords expected =
            grids ? SpatialQueryTestRecords{{400, 30007}} : SpatialQueryTestRecords{};
        EXPECT_EQ(SpatialQueryTestLogged([&] { EXPECT_FALSE((query.*predicate)(&none, &searched, ids)); }), expected);
        ASSERT_EQ(ids.GetSize(), 1);
        EXPECT_EQ(ids[0], 9);
        // Even the predicates that build a grid never go on to walk the recordset.
        EXPECT_EQ(searched.Reads(), 0);
    }
}
