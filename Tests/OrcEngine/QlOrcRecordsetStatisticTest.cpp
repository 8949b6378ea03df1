// The aggregates of the Oracle recordsets on the kit's server: the
// statistics of a field against SQL's aggregates over the recordset's
// records, and the bounds of the records against SQL over their stored
// bounds, for general, bounds and IDs queries, each index kind, 3D points
// and the working copies of a long-transaction dataset.
#include "OrcBoxRecords.h"
#include "OrcTestAccess.h"

#include "Engine/QlSpatialIndexInfo.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcEditRecordset.h"
#include "OrcEngine/QlOrcRecordset.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// Expected values come from SQL run through the kit, while the results under test come from
// recordsets opened on the source. A test first fills a table, then opens a recordset over a
// filter and compares its Statistic or ComputeBounds with the same condition written out as SQL,
// so filter and WHERE text must be kept in step.
class QlOrcRecordsetStatisticTest : public OrcTestKit::BoxSuite {
protected:
    void SetUp() override { Start("qlorcrecordsetstatistictest"); }

    QlOrcDatasetVector* Make(const char* name, int type, int options = 0)
    {
        auto* made = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name, type, options)));
        // A non-fatal check, because the ASSERT macros of gtest return void and cannot stand in a
        // function that returns a pointer.
        EXPECT_NE(made, nullptr) << name;
        return made;
    }

    // The numeric defaults are cast to the enum types. The tests below vary options for statistics
    // and refusals, and pair cursor type 2 with the edit recordset and 3 with the read one.
    static QlQueryDef Query(const char* filter = "", int options = 3, int cursor = 3)
    {
        QlQueryDef q;
        q.m_strFilter = filter;
        q.m_nOptions = static_cast<QlQueryDef::QueryOption>(options);
        q.m_nCursorType = static_cast<QlQueryDef::CursorType>(cursor);
        return q;
    }

    // Column 1 of a query's one row as text ("" for a null).
    std::string One(const std::string& sql)
    {
        const auto rows = OrcTestKit::Rows(kit, sql);
        kit.TransCommit();
        // A result of no row or several rows gives a marker text instead of "", so that One keeps
        // it apart from a single row holding a null.
        return rows.size() == 1 && !rows[0].empty() ? rows[0][0] : std::string("<no row>");
    }
    // strtod makes 0.0 of both "" and the "<no row>" marker, so a query whose expected answer is 0
    // should be one that surely returns a row, such as a count.
    double Number(const std::string& sql) { return std::strtod(One(sql).c_str(), nullptr); }

    // The count includes statements sent earlier, so callers take it before and after a call and
    // look at the difference.
    size_t Sent() { return Oci::OciFaultStatements(source.GetConnection()->m_pEnv).size(); }

    // The bounds of the records of a condition, by SQL over the stored
    // bounds (the coordinates of points).
    QlRect2D Expected(QlOrcDatasetVector* d, const std::string& where, bool points = false)
    {
        const std::string t = Table(d);
        const std::string w = points ? "VnX" : "VnSdriW", n = points ? "VnY" : "VnSdriN";
        const std::string e = points ? "VnX" : "VnSdriE", s = points ? "VnY" : "VnSdriS";
        // The select order west, north, east, south is the argument order of QlRect2D. For points
        // both pairs name the same columns, giving the minimum and maximum of VnX and VnY.
        const auto rows = OrcTestKit::Rows(kit, "select min(" + w + "), max(" + n + "), max(" + e + "), min(" + s +
                                                    ") from " + t + " where " + where);
        kit.TransCommit();
        EXPECT_EQ(rows.size(), 1u);
        // Aggregates over no record still return one row, of nulls. Its empty text would make
        // std::stod throw, so an empty rectangle is returned instead.
        if (rows.size() != 1 || rows[0].size() != 4 || rows[0][0].empty())
            return QlRect2D();
        return QlRect2D(std::stod(rows[0][0]), std::stod(rows[0][1]), std::stod(rows[0][2]), std::stod(rows[0][3]));
    }

    // Boxes 1 to n on a diagonal, box i at (i, 2i) of side i % 4 + 1.
    QlOrcDatasetVector* Boxes(const char* name, int n, int options = 0)
    {
        QlOrcDatasetVector* d = Make(name, 5, options);
        std::vector<OrcTestKit::Box> boxes;
        for (int i = 1; i <= n; ++i) {
            // The varying side keeps the last record from always setting the far edges: box 3 has
            // side 4 and reaches east 7 and north 10, while box 4 has side 1 and reaches only 5
            // and 9.
            const double side = i % 4 + 1;
            boxes.push_back({i, double(i), 2.0 * i + side, i + side, 2.0 * i});
        }
        Fill(d, boxes);
        return d;
    }
};

}  // namespace

TEST_F(QlOrcRecordsetStatisticTest, StatisticsEqualTheAggregatesOfSql)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Numbers", 0);
    ASSERT_TRUE(d->CreateField("I", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(d->CreateField("D", QlFieldInfo::Double, 8, 0));
    ASSERT_TRUE(d->CreateField("C", QlFieldInfo::Currency, 8, 0));
    ASSERT_TRUE(d->CreateField("T", QlFieldInfo::Text, 10, 0));
    ASSERT_TRUE(d->CreateField("Nothing", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(Sql("insert into Numbers(VnID, I, D, C, T) select i, (i * 7) % 11 - 3, i * 0.75 - 4, i * 1.25, 't' || i "
                    "from generate_series(1, 30) i"));
    const char* const functions[] = {"max", "min", "avg", "sum", "stddev", "variance"};
    struct Case {
        const char* field;
        const char* filter;
        bool integer;
    } cases[] = {
        {"I", "", true},         {"I", "VnID > 10 and VnID <= 25", true}, {"D", "", false},
        {"D", "I < 0", false},   {"C", "VnID <= 7", false},
    };
    for (const Case& c : cases) {
        QlOrcRecordset r(d);
        ASSERT_TRUE(r.Create(Query(c.filter, 2)));
        const std::string where = *c.filter ? std::string(" where ") + c.filter : std::string();
        // Modes count from 1 and the array from 0, so mode 3 is compared with functions[2], avg.
        for (int mode = 1; mode <= 6; ++mode) {
            SCOPED_TRACE(std::string(c.field) + " " + functions[mode - 1] + where);
            const QlVariant v = r.Statistic(c.field, static_cast<QlStatisticMode>(mode));
            const double sql =
                Number(std::string("select ") + functions[mode - 1] + "(" + c.field + ") from Numbers" + where);
            if (c.integer) {
                EXPECT_EQ(v.GetType(), QlVariant::VarInt);
                EXPECT_EQ(v.ToInt(), static_cast<int>(std::trunc(sql)));
            } else {
                EXPECT_EQ(v.GetType(), QlVariant::VarDouble);
                // The tolerance grows with the size of the value, and the added 1 keeps it from
                // shrinking to nothing when the aggregate is close to 0.
                EXPECT_NEAR(v.ToDouble(), sql, 1e-9 * (1 + std::fabs(sql)));
            }
        }
    }

    // The average of 1 and 2: 1 of an integer field, 1.5 of a double one.
    ASSERT_TRUE(Sql("update Numbers set I = VnID, D = VnID"));
    QlOrcRecordset two(d);
    ASSERT_TRUE(two.Create(Query("VnID in (1, 2)", 2)));
    EXPECT_EQ(two.Statistic("I", static_cast<QlStatisticMode>(3)).ToInt(), 1);
    EXPECT_EQ(two.Statistic("I", static_cast<QlStatisticMode>(3)).GetType(), QlVariant::VarInt);
    EXPECT_DOUBLE_EQ(two.Statistic("D", static_cast<QlStatisticMode>(3)).ToDouble(), 1.5);

    // Another mode runs nothing: 0, or 0.0 for a double field.
    size_t before = Sent();
    // Modes 7 and 0 lie just outside the valid range on either side. The type of the zero still
    // follows the field.
    QlVariant none = two.Statistic("D", static_cast<QlStatisticMode>(7));
    EXPECT_EQ(none.GetType(), QlVariant::VarDouble);
    EXPECT_EQ(none.ToDouble(), 0.0);
    none = two.Statistic("I", static_cast<QlStatisticMode>(0));
    EXPECT_EQ(none.GetType(), QlVariant::VarInt);
    EXPECT_EQ(none.ToInt(), 0);
    EXPECT_EQ(Sent(), before);

    // A text field: the statement runs, the answer is 0.
    before = Sent();
    // SQL itself can answer max over T, here with t2, but the text is not handed on. The statement
    // count shows that the field's type does not stop the query from being sent.
    const QlVariant text = two.Statistic("T", static_cast<QlStatisticMode>(1));
    EXPECT_EQ(text.GetType(), QlVariant::VarInt);
    EXPECT_EQ(text.ToInt(), 0);
    EXPECT_EQ(Sent(), before + 1);

    // Only nulls, or no record: no aggregate, an empty value.
    for (int mode = 1; mode <= 6; ++mode)
        EXPECT_EQ(two.Statistic("Nothing", static_cast<QlStatisticMode>(mode)).GetType(), QlVariant::VarNull) << mode;
    // SQL's sum over no rows is null rather than 0, and the empty value lets a caller tell "no
    // records" from a true sum of 0.
    QlOrcRecordset empty(d);
    ASSERT_TRUE(empty.Create(Query("VnID > 1000", 2)));
    EXPECT_EQ(empty.Statistic("D", static_cast<QlStatisticMode>(4)).GetType(), QlVariant::VarNull);

    // A field that is not one: 0, logged.
    log.Reset();
    const QlVariant unknown = two.Statistic("NoSuchField", static_cast<QlStatisticMode>(1));
    EXPECT_EQ(unknown.GetType(), QlVariant::VarInt);
    EXPECT_EQ(unknown.ToInt(), 0);
    EXPECT_EQ(log.Count(400, 24394), 1);
}

TEST_F(QlOrcRecordsetStatisticTest, StatisticsOfBoundsAndIDsQueriesAndLargeSums)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Boxes("Boxes", 40);
    ASSERT_TRUE(d->CreateField("Big", QlFieldInfo::Int32, 4, 0));
    // Each value fits 32 bits, but two of them together already exceed 2147483647, so any sum over
    // several records needs the wider type.
    ASSERT_TRUE(Sql("update Boxes set Big = 2000000000 - VnID"));
    // A bounds query's WHERE text carries its binds; an IDs query's its
    // derived table.
    QlOrcRecordset bounds(d);
    QlQueryDef q = Query("VnID <> 12");
    q.m_nQueryType = QlQueryDef::Bounds;
    q.m_bounds = QlRect2D(5, 50, 20, 20);
    ASSERT_TRUE(bounds.Create(q));
    // The rectangle test written out in SQL, with touching edges counted as meeting. Box 9 has its
    // top at 20, exactly the lower edge, and belongs; box 8 ends at 17 and does not. Boxes 9 to 20
    // without 12 remain: 11 records whose IDs sum to 162.
    const std::string meets = "VnSdriW <= 20 and VnSdriE >= 5 and VnSdriS <= 50 and VnSdriN >= 20 and VnID <> 12";
    ASSERT_EQ(bounds.GetRecordCount(), Number("select count(*) from Boxes where " + meets));
    EXPECT_EQ(bounds.Statistic("VnID", static_cast<QlStatisticMode>(4)).ToInt(),
              int(Number("select sum(VnID) from Boxes where " + meets)));
    // A sum beyond 32 bits is given whole.
    const QlVariant big = bounds.Statistic("Big", static_cast<QlStatisticMode>(4));
    EXPECT_EQ(big.GetType(), QlVariant::VarLong);
    // The 11 values sum to 21999999838. That is far below 2^53, so the detour through double in
    // Number loses nothing.
    EXPECT_EQ(big.ToLong(), static_cast<long long>(Number("select sum(Big) from Boxes where " + meets)));

    QlOrcRecordset ids(d);
    QlQueryDef byID = Query();
    byID.m_nQueryType = QlQueryDef::IDs;
    // ID 9 is given twice but its record counts once: 3 + 9 + 27 is 39, where a doubled record
    // would give 48.
    for (int id : {3, 9, 27, 9})
        byID.m_ids.Add(id);
    ASSERT_TRUE(ids.Create(byID));
    EXPECT_EQ(ids.Statistic("VnID", static_cast<QlStatisticMode>(4)).ToInt(), 39);
    EXPECT_EQ(ids.Statistic("VnID", static_cast<QlStatisticMode>(2)).ToInt(), 3);
}

// Repeats the same queries on three tables of equal content that differ in their spatial index,
// with both recordset classes, since the index can change the statement a bounds query sends.
TEST_F(QlOrcRecordsetStatisticTest, BoundsOfGeneralAndBoundsQueriesOfEachIndex)
{
    QL_PG_REQUIRE();
    struct Case {
        const char* name;
        int kind;
    } kinds[] = {{"Plain", IndexNone}, {"RTree", IndexRTree}, {"Grid", IndexDynamicGrid}};
    for (const Case& k : kinds) {
        SCOPED_TRACE(k.name);
        QlOrcDatasetVector* d = Boxes(k.name, 60);
        if (k.kind == IndexRTree) {
            QlSpatialIndexInfo info(4, "");
            ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
        } else if (k.kind == IndexDynamicGrid) {
            QlSpatialIndexInfo info(IndexDynamicGrid);
            // Cells of size 8 from the origin make some boxes cross cell lines: box 7 spans x 7 to
            // 11 and y 14 to 18, over the lines at 8 and 16.
            info.m_gridOrigin = QlPoint2D(0, 0);
            info.m_dGridSize1 = 8, info.m_dGridSize2 = 0, info.m_dGridSize3 = 0;
            info.m_dGridFactor = 1;
            ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexDynamic(info));
        }
        ASSERT_TRUE(source.GetConnection()->TransCommit());

        // The bounds of the records the recordset walks.
        const std::string even = Table(d) + ".VnID % 2 = 0";
        // The trailing underscore keeps the fixture's Query function callable in this scope. The
        // even filter names its table because a dynamic grid's statement joins a derived table.
        struct Query_ {
            std::string filter;
            bool byBounds;
        } queries[] = {{"", false}, {"VnID between 10 and 20", false}, {"", true}, {even, true}};
        for (const Query_& c : queries) {
            SCOPED_TRACE(c.filter + (c.byBounds ? " by bounds" : ""));
            for (int cursor : {2, 3}) {
                std::unique_ptr<QlOrcRecordset> r(cursor == 2 ? new QlOrcEditRecordset(d) : new QlOrcRecordset(d));
                QlQueryDef q = Query(c.filter.c_str(), 3, cursor);
                if (c.byBounds) {
                    q.m_nQueryType = QlQueryDef::Bounds;
                    q.m_bounds = QlRect2D(10, 70, 30, 25);
                }
                ASSERT_TRUE(r->Create(q)) << cursor;
                // Guards against a comparison that would hold trivially, and against an empty ID
                // list, which would make the IN condition below invalid SQL.
                ASSERT_GT(r->GetRecordCount(), 2) << cursor;
                std::string walked;
                // The expected rectangle is built from the IDs actually walked, so it does not
                // depend on which records an index selects. The walk ends past the last record,
                // and ComputeBounds must work from that position too.
                for (r->MoveFirst(); !r->IsEOF(); r->MoveNext())
                    walked += (walked.empty() ? "" : ",") + std::to_string(r->GetID());
                QlRect2D b;
                // Starting at 5 shows that the zeros checked below are written by the call, not
                // left over.
                double minZ = 5, maxZ = 5;
                ASSERT_TRUE(r->ComputeBounds(b, minZ, maxZ)) << cursor;
                EXPECT_EQ(b, Expected(d, "VnID in (" + walked + ")")) << cursor;
                EXPECT_EQ(minZ, 0);
                EXPECT_EQ(maxZ, 0);
            }
        }
    }
}

// A refusal must also clear its outputs, so the rectangle and heights start with other values. The
// second part checks the coordinates used for points.
TEST_F(QlOrcRecordsetStatisticTest, BoundsRefusedAndOfPoints)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Boxes("Boxes", 10);
    QlRect2D b(1, 2, 3, 4);
    double minZ = 7, maxZ = 7;
    struct Case {
        const char* filter;
        int options;
        int message;
    } refused[] = {{"VnID > 100", 3, 30041}, {"", 2, 24179}};
    // The first case has no records. The second has records but was opened with option 2, and is
    // told apart by its own message number.
    for (const Case& c : refused) {
        QlOrcRecordset r(d);
        ASSERT_TRUE(r.Create(Query(c.filter, c.options)));
        log.Reset();
        EXPECT_FALSE(r.ComputeBounds(b, minZ, maxZ));
        EXPECT_EQ(log.Count(400, c.message), 1) << c.message;
        EXPECT_TRUE(b.IsEmpty());
        EXPECT_EQ(minZ, 0);
        EXPECT_EQ(maxZ, 0);
    }
    // Create is never called on this one. It gives the same message as a recordset without
    // records.
    QlOrcRecordset closed(d);
    log.Reset();
    EXPECT_FALSE(closed.ComputeBounds(b, minZ, maxZ));
    EXPECT_EQ(log.Count(400, 30041), 1);

    // Points: the coordinates; 3D points fill the height range too.
    for (int type : {1, 101}) {
        SCOPED_TRACE(type);
        QlOrcDatasetVector* p = Make(type == 1 ? "Points" : "Points3D", type);
        const std::string t = Table(p);
        // VnY falls while VnX rises, so the corners come from different records. For IDs 3 to 8
        // the heights run from -11 to 44, so a range wrongly left at 0 would show at both ends.
        ASSERT_TRUE(Sql("insert into " + t + "(VnID, VnX, VnY" + (type == 101 ? ", VnZ" : "") +
                        ") select i, i * 1.5, 40 - i" + (type == 101 ? ", i * i - 20" : "") +
                        " from generate_series(1, 12) i"));
        QlOrcRecordset r(p);
        ASSERT_TRUE(r.Create(Query("VnID >= 3 and VnID <= 8")));
        // Set again for each type, so the plain points must have their heights reset to 0 by the
        // call.
        minZ = maxZ = 7;
        ASSERT_TRUE(r.ComputeBounds(b, minZ, maxZ));
        EXPECT_EQ(b, Expected(p, "VnID >= 3 and VnID <= 8", true));
        EXPECT_EQ(minZ, type == 101 ? Number("select min(VnZ) from " + t + " where VnID between 3 and 8") : 0.0);
        EXPECT_EQ(maxZ, type == 101 ? Number("select max(VnZ) from " + t + " where VnID between 3 and 8") : 0.0);
    }
}

// An IDs query without a WHERE text of its own: the records of the
// temporary ID table (taken for the purpose when the recordset holds none,
// given back when it closes); on a long-transaction dataset the working
// copies of the IDs too.
TEST_F(QlOrcRecordsetStatisticTest, BoundsOfIDsQueriesThroughTheTemporaryTable)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* plain = Boxes("Plain", 20);
    QlOrcDatasetVector* lt = Boxes("Checked", 20, 0x20);
    ASSERT_TRUE(lt->HasFlag(0x20));  // with its columns
    // User 7's working copies of records 4 and 5, far off.
    ASSERT_TRUE(Sql("update " + Table(lt) + " set VnCheckedUserID = 7 where VnID in (4, 5)"));
    // The two copies push out different edges. IDs 4, 5 and 9 alone give west 4, north 20, east
    // 11, south 8; with the copies it becomes -30, 210, 105, -40, so leaving out either one
    // changes the result.
    ASSERT_TRUE(Sql("insert into " + Table(lt) + "(VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnCheckedUserID, "
                    "VnEditState) values (-4, 100, 210, 105, 200, 7, 1), (-5, -30, -10, -20, -40, 7, 1)"));
    // Must precede the queries: the copies belong to user 7, and the expected condition counts on
    // that user's being logged in.
    QlOrcDataSourceTestAccess::SetLoggedUser(source, 7);

    int ids[] = {4, 5, 9};
    struct Case {
        QlOrcDatasetVector* d;
        const char* where;
    } cases[] = {{plain, "VnID in (4, 5, 9)"}, {lt, "VnID in (4, 5, 9, -4, -5)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Table(c.d));
        // The number the source would hand out next. It changes while the recordset holds a table
        // and must return to this value after the release.
        const int free = source.GetFreeTempTableID();
        QlRecordset* r = c.d->QueryWithIDs(ids, 3, static_cast<QlQueryDef::QueryOption>(3), QlQueryDef::GeneralQuery);
        ASSERT_NE(r, nullptr);
        QlRect2D b;
        double minZ = 0, maxZ = 0;
        ASSERT_TRUE(r->ComputeBounds(b, minZ, maxZ));
        EXPECT_EQ(b, Expected(c.d, c.where));
        EXPECT_NE(source.GetFreeTempTableID(), free);  // held by the recordset
        // Runs while the temporary table is still held. The smallest ID is 4 on the plain dataset
        // and -5 on the other, so the statistic takes in the working copies as well.
        EXPECT_EQ(r->Statistic("VnID", static_cast<QlStatisticMode>(2)).ToInt(),
                  int(Number("select min(VnID) from " + Table(c.d) + " where " + c.where)));
        // The recordset must not be used after this call. The checks that follow need it done
        // first, as closing gives the number back and leaves the table empty for its next user.
        ASSERT_TRUE(c.d->ReleaseRecordset(r));
        EXPECT_EQ(source.GetFreeTempTableID(), free);
        EXPECT_EQ(Number("select count(*) from VnID_tmp" + std::to_string(free)), 0);
    }
}
