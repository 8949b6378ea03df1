// The Oracle vector dataset's operations over many records on the kit's
// server: bounds recomputed and stored (with the long-transaction, time-
// sequence and data-version views), aggregates and distinct values of a
// field, and records deleted by identifier with the register and the
// spatial index kept.
#include "OrcBoxRecords.h"
#include "OrcTestAccess.h"

#include "Base/QlTime.h"
#include "OrcEngine/QlOrcEditRecordset.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// Tests here work from two sides. They change data through the dataset object or by plain SQL,
// then read the outcome back by SQL, so a result held only in the object's memory does not pass
// for one that was stored. Each test makes its own dataset under its own name.
class QlOrcDatasetVectorStatisticTest : public OrcTestKit::BoxSuite {
protected:
    void SetUp() override { Start("qlorcvectorstattest"); }

    QlOrcDatasetVector* Dataset(const std::string& name, int type, int options = 0)
    {
        auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name.c_str(), type, options)));
        EXPECT_NE(d, nullptr);
        return d;
    }
    // Reads a single value as text. The commit ends the kit connection's transaction after the
    // read. With no row or several, a marker such as "<0 rows>" comes back, so a comparison of
    // texts fails and shows the number of rows.
    std::string One(const std::string& sql)
    {
        const auto rows = OrcTestKit::Column(kit, sql);
        kit.TransCommit();
        return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
    }
    // The marker of One starts with "<", which atoll reads as 0. Use it with queries that give one
    // row whatever the data, such as count(*), or a missing row looks like a zero.
    long long Number(const std::string& sql) { return std::atoll(One(sql).c_str()); }
    // Reads a column of the dataset's register row from the database, found by the dataset's
    // identifier, and not the copy the object holds. The column name goes into the statement as it
    // stands.
    double Reg(QlOrcDatasetVector* d, const std::string& column)
    {
        return std::strtod(
            One("select " + column + " from VnRegister where VnDatasetID = " + std::to_string(d->GetID())).c_str(),
            nullptr);
    }
    // A dataset of the type with the boxes stored and registered.
    QlOrcDatasetVector* Boxed(const std::string& name, int type, const std::vector<OrcTestKit::Box>& boxes,
                              double snap = 0)
    {
        // The snap tolerance goes into the info before the dataset is created. Type 1 is the point
        // type, for which Fill is told to store points instead of boxes.
        QlDatasetVectorInfo info = Info(name.c_str(), type);
        info.m_dToleranceNodeSnap = snap;
        auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(info));
        EXPECT_NE(d, nullptr);
        if (d)
            Fill(d, boxes, type == 1);
        return d;
    }
    // Boxes of side 2 in rows of ten, 10 apart, numbered from 1, so record id sits at index id -
    // 1. The integer division picks the row: i = 13 gives x = 30, y = 10 and the box {14, 30, 12,
    // 32, 10}, in the order id, west, north, east, south.
    static std::vector<OrcTestKit::Box> Grid(int count)
    {
        std::vector<OrcTestKit::Box> boxes;
        for (int i = 0; i < count; ++i) {
            const double x = (i % 10) * 10, y = (i / 10) * 10;
            boxes.push_back({i + 1, x, y + 2, x + 2, y});
        }
        return boxes;
    }
};

}  // namespace

// ---- ComputeBounds ------------------------------------------------------------------------

TEST_F(QlOrcDatasetVectorStatisticTest, BoundsWidenedByTheNodeSnapAndStored)
{
    QL_PG_REQUIRE();
    // The boxes together span 0 to 20 across and 0 to 10 up. With a snap of 0.5 each side is
    // expected 5 further out, ten times the snap: left -5, top 15, right 25, bottom -5.
    QlOrcDatasetVector* d = Boxed("Snap", 5, {{1, 0, 4, 6, 0}, {2, 14, 10, 20, 2}}, 0.5);
    ASSERT_NE(d, nullptr);
    // Checked first, so that a tolerance lost at creation shows here and not as unexplained bounds
    // below.
    ASSERT_DOUBLE_EQ(d->GetInfo()->m_dToleranceNodeSnap, 0.5);
    ASSERT_TRUE(d->ComputeBounds());
    EXPECT_DOUBLE_EQ(Reg(d, "VnLeft"), -5);
    EXPECT_DOUBLE_EQ(Reg(d, "VnTop"), 15);
    EXPECT_DOUBLE_EQ(Reg(d, "VnRight"), 25);
    EXPECT_DOUBLE_EQ(Reg(d, "VnBottom"), -5);
    // ComputeBounds has to update the object's own bounds as well as the register row.
    EXPECT_DOUBLE_EQ(d->GetBounds().left, -5);
    EXPECT_DOUBLE_EQ(d->GetBounds().top, 15);

    // Points by their coordinates.
    QlOrcDatasetVector* p = Boxed("SnapPoints", 1, {{1, 1, 2, 1, 2}, {2, 7, 9, 7, 9}});
    // No snap is given for the points, so the bounds are their exact extremes: 1 and 7 across, 2
    // and 9 up.
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->ComputeBounds());
    EXPECT_DOUBLE_EQ(Reg(p, "VnLeft"), 1);
    EXPECT_DOUBLE_EQ(Reg(p, "VnTop"), 9);
    EXPECT_DOUBLE_EQ(Reg(p, "VnRight"), 7);
    EXPECT_DOUBLE_EQ(Reg(p, "VnBottom"), 2);
}

TEST_F(QlOrcDatasetVectorStatisticTest, BoundsOfEmptyAndTabularDatasets)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* empty = Dataset("Nothing", 5);
    ASSERT_NE(empty, nullptr);
    // The register's starting values are read instead of assumed. A computation over no records
    // succeeds and must leave them alone.
    const double left = Reg(empty, "VnLeft"), top = Reg(empty, "VnTop");
    EXPECT_TRUE(empty->ComputeBounds());
    EXPECT_DOUBLE_EQ(Reg(empty, "VnLeft"), left);
    EXPECT_DOUBLE_EQ(Reg(empty, "VnTop"), top);
    // Type 0 is a table without geometry. Here the call is refused with a log record, unlike the
    // empty dataset above, which succeeds.
    QlOrcDatasetVector* table = Dataset("Plain", 0);
    ASSERT_NE(table, nullptr);
    log.Reset();
    EXPECT_FALSE(table->ComputeBounds());
    EXPECT_EQ(log.Count(400, 24179), 1);
}

TEST_F(QlOrcDatasetVectorStatisticTest, BoundsKeepOnlyCurrentRecordsOfATimeSequence)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Boxed("History", 5, {{1, 0, 2, 2, 0}, {2, 50, 60, 60, 50}});
    ASSERT_NE(d, nullptr);
    // The default of 0 leaves record 1 current. State 2 then closes record 2, which reaches out to
    // 60, so a right bound of 2 shows that it was left out.
    ASSERT_TRUE(Sql("alter table " + Table(d) + " add column VnSequenceState int default 0"));
    ASSERT_TRUE(Sql("update " + Table(d) + " set VnSequenceState = 2 where VnID = 2"));
    // The flag is what makes ComputeBounds look at VnSequenceState. It is set after the column
    // exists.
    d->SetFlag(0x8, 1);
    ASSERT_TRUE(d->ComputeBounds());
    EXPECT_DOUBLE_EQ(Reg(d, "VnRight"), 2);
    EXPECT_DOUBLE_EQ(Reg(d, "VnTop"), 2);
    // Every record closed: the bounds stay.
    ASSERT_TRUE(Sql("update " + Table(d) + " set VnSequenceState = 2"));
    ASSERT_TRUE(d->ComputeBounds());
    EXPECT_DOUBLE_EQ(Reg(d, "VnRight"), 2);
}

TEST_F(QlOrcDatasetVectorStatisticTest, BoundsOfTheLongTransactionViewOfTheLoggedUser)
{
    QL_PG_REQUIRE();
    // Record 2 lies between record 1 and the working copy -2, so the bounds of user 7's view, 0 to
    // 32, come out the same whether or not record 2 is counted. Without a user the right bound of
    // 12 shows that 2 counts and -2 does not.
    QlOrcDatasetVector* d = Boxed("Checked", 5, {{1, 0, 2, 2, 0}, {2, 10, 12, 12, 10}, {-2, 30, 32, 32, 30}});
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Sql("alter table " + Table(d) +
                    " add column if not exists VnCheckedUserID int default 0, add column if not exists VnEditState "
                    "int default 0"));
    // Record 2 is checked out by user 7, whose working copy -2 lies further out.
    ASSERT_TRUE(Sql("update " + Table(d) + " set VnCheckedUserID = 7, VnEditState = 1 where VnID in (2, -2)"));
    d->SetFlag(0x20, 1);
    QlOrcDataSourceTestAccess::SetLoggedUser(source, 7);
    ASSERT_TRUE(d->ComputeBounds());
    EXPECT_DOUBLE_EQ(Reg(d, "VnRight"), 32);
    EXPECT_DOUBLE_EQ(Reg(d, "VnLeft"), 0);
    // Without a logged user: the main records only.
    QlOrcDataSourceTestAccess::SetLoggedUser(source, 0);
    ASSERT_TRUE(d->ComputeBounds());
    EXPECT_DOUBLE_EQ(Reg(d, "VnRight"), 12);
}

// ---- Statistic ----------------------------------------------------------------------------

TEST_F(QlOrcDatasetVectorStatisticTest, StatisticModesAndBadFields)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Boxed("Stats", 5, Grid(4));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->CreateField("N", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(Sql("update " + Table(d) + " set N = VnID * 10"));  // 10, 20, 30, 40
    // For 10, 20, 30 and 40 the modes give the maximum, minimum, average, sum, standard deviation
    // and variance. The last two divide by n - 1: the squared distances from 25 add up to 500, 500
    // / 3 is 166.67, and its root is 12.91.
    struct Case {
        int mode;
        double expected;
    } cases[] = {{1, 40}, {2, 10}, {3, 25}, {4, 100}, {5, 12.909944487358056}, {6, 166.66666666666666}};
    for (const Case& c : cases) {
        const QlVariant v = d->Statistic("N", static_cast<QlStatisticMode>(c.mode));
        // The result is a double even though the field holds integers.
        ASSERT_EQ(v.GetType(), QlVariant::VarDouble) << c.mode;
        EXPECT_NEAR(v.ToDouble(), c.expected, 1e-9) << c.mode;
    }
    // Another mode: 0.0 without a statement.
    const size_t sent = SentWith("Select");
    const QlVariant seven = d->Statistic("N", static_cast<QlStatisticMode>(7));
    EXPECT_EQ(seven.GetType(), QlVariant::VarDouble);
    EXPECT_EQ(seven.ToDouble(), 0.0);
    // The number of "Select" statements sent is the same as before the call, so the 0.0 did not
    // come from the server.
    EXPECT_EQ(SentWith("Select"), sent);
    // A name that is no field of the dataset never reaches a statement.
    log.Reset();
    // Pasted into an aggregate, this name would close the parenthesis and turn the rest of the
    // statement into a comment. The null variant sets a refused name apart from the 0.0 of an
    // unknown mode or of a field without values.
    const QlVariant bad = d->Statistic("N) From VnRegister --", static_cast<QlStatisticMode>(1));
    EXPECT_EQ(bad.GetType(), QlVariant::VarNull);
    EXPECT_EQ(log.Count(400, 24438), 1);
    EXPECT_EQ(SentWith("VnRegister --"), 0u);
    // No values: 0.0.
    ASSERT_TRUE(Sql("update " + Table(d) + " set N = null"));
    // The sum over nothing but nulls is null in SQL, and Statistic turns it into 0.0.
    EXPECT_EQ(d->Statistic("N", static_cast<QlStatisticMode>(4)).ToDouble(), 0.0);
}

// ---- CalculateUniqueValues ------------------------------------------------------------------

TEST_F(QlOrcDatasetVectorStatisticTest, UniqueValuesInOrderWithTheNullGroupLast)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Boxed("Uniq", 5, Grid(7));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->CreateField("Code", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(d->CreateField("Label", QlFieldInfo::Text, 10, 0));
    ASSERT_TRUE(d->CreateField("Ratio", QlFieldInfo::Double, 8, 0));
    ASSERT_TRUE(d->CreateField("Born", QlFieldInfo::Date, 8, 0));
    // Code runs 1, 2, 0, 1, 2, 0 for records 1 to 6 and is null for record 7, since the case has
    // no else. That makes four groups. Label gives two, and Ratio gives seven, from 0.25 to 1.75.
    ASSERT_TRUE(Sql("update " + Table(d) +
                    " set Code = case when VnID < 7 then VnID % 3 end, Label = 'L' || (VnID % 2), Ratio = VnID / 4.0, "
                    "Born = timestamp '2020-01-01 00:00:00' + (VnID % 2) * interval '1 day'"));
    QlArray<QlVariant> values;
    // The return value is a status and not a count. In these tests 1 is success, 0 a name that is
    // no field, -1 too many values, -2 an empty table and -3 a type without a reader.
    ASSERT_EQ(d->CalculateUniqueValues("Code", values), 1);
    ASSERT_EQ(values.GetSize(), 4);
    EXPECT_EQ(values[0].ToInt(), 0);
    EXPECT_EQ(values[1].ToInt(), 1);
    EXPECT_EQ(values[2].ToInt(), 2);
    EXPECT_EQ(values[3].GetType(), QlVariant::VarNull);
    ASSERT_EQ(d->CalculateUniqueValues("Label", values), 1);
    // Two values and not six: a successful call replaces what the list held.
    ASSERT_EQ(values.GetSize(), 2);
    EXPECT_STREQ(values[0].ToString().Cstr(), "L0");
    EXPECT_STREQ(values[1].ToString().Cstr(), "L1");
    ASSERT_EQ(d->CalculateUniqueValues("Ratio", values), 1);
    ASSERT_EQ(values.GetSize(), 7);
    EXPECT_DOUBLE_EQ(values[6].ToDouble(), 1.75);
    // A date field has no reader, after the count.
    EXPECT_EQ(d->CalculateUniqueValues("Born", values), -3);
    log.Reset();
    EXPECT_EQ(d->CalculateUniqueValues("Code from VnRegister", values), 0);
    EXPECT_EQ(log.Count(400, 24438), 1);
}

TEST_F(QlOrcDatasetVectorStatisticTest, UniqueValuesBeyondTheLimitAndOfAnEmptyTable)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Dataset("Many", 0);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->CreateField("Code", QlFieldInfo::Int32, 4, 0));
    QlArray<QlVariant> values;
    // A value put in beforehand shows that the -2 of an empty table leaves the list untouched.
    values.Add(QlVariant(5));
    EXPECT_EQ(d->CalculateUniqueValues("Code", values), -2);
    EXPECT_EQ(values.GetSize(), 1);
    // 3001 distinct values are one more than is accepted. With the last one deleted, 3000 pass,
    // and the size of exactly 3000 also shows that the earlier 5 is gone.
    ASSERT_TRUE(Sql("insert into " + Table(d) + " (VnID, Code) select g, g from generate_series(1, 3001) g"));
    EXPECT_EQ(d->CalculateUniqueValues("Code", values), -1);
    ASSERT_TRUE(Sql("delete from " + Table(d) + " where VnID = 3001"));
    EXPECT_EQ(d->CalculateUniqueValues("Code", values), 1);
    EXPECT_EQ(values.GetSize(), 3000);
    EXPECT_EQ(values[2999].ToInt(), 3000);
}

// ---- DeleteRecords ------------------------------------------------------------------------

TEST_F(QlOrcDatasetVectorStatisticTest, DeleteLowersTheCountByTheRowsDeleted)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Boxed("Deleting", 5, Grid(20));
    ASSERT_NE(d, nullptr);
    // A repeated identifier, a missing one, a negative one and 0: one row matches, so the count
    // falls from 20 to 19 and not by the length of the list.
    const int ids[] = {5, 5, 999999, -3, 0};
    ASSERT_TRUE(d->DeleteRecords(ids, 5));
    EXPECT_EQ(Number("select count(*) from " + Table(d)), 19);
    EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnID = 5"), 0);
    EXPECT_EQ(Reg(d, "VnRecordCount"), 19);
    EXPECT_EQ(d->GetObjectCount(), 19);
    // Nothing that exists: nothing changes.
    const int missing[] = {999999};
    EXPECT_TRUE(d->DeleteRecords(missing, 1));
    EXPECT_EQ(Reg(d, "VnRecordCount"), 19);
    // A long list, most of it missing.
    std::vector<int> many;
    // Even i give 10, 12, 14 and so on, odd i give negative numbers that match nothing. Of the 19
    // records left, 10, 12, 14, 16, 18 and 20 go, which leaves 13.
    for (int i = 0; i < 100000; ++i)
        many.push_back(i % 2 ? -i : i + 10);
    ASSERT_TRUE(d->DeleteRecords(many.data(), static_cast<int>(many.size())));
    EXPECT_EQ(One("select string_agg(VnID::text, ',' order by VnID) from " + Table(d)), "1,2,3,4,6,7,8,9,11,13,15,17,19");
    EXPECT_EQ(Reg(d, "VnRecordCount"), 13);
}

TEST_F(QlOrcDatasetVectorStatisticTest, DeleteKeepsEachIndexKind)
{
    QL_PG_REQUIRE();
    for (int kind : {int(IndexRTree), int(IndexQuadTreeKey), int(IndexDynamicGrid)}) {
        SCOPED_TRACE(kind);
        const std::vector<OrcTestKit::Box> boxes = Grid(30);
        QlOrcDatasetVector* d = Boxed("Indexed" + std::to_string(kind), 5, boxes);
        ASSERT_NE(d, nullptr);
        Index(d, kind);
        const int ids[] = {3, 17};
        ASSERT_TRUE(d->DeleteRecords(ids, 2));
        // Searching at a deleted record's own place must not return it. The record kept, number 5
        // at index 4, must still be found at its place, or an index that had simply been emptied
        // would pass.
        for (int id : ids) {
            const OrcTestKit::Box& b = boxes[size_t(id - 1)];
            EXPECT_FALSE(Found(d, QlRect2D(b.w, b.n, b.e, b.s)).count(id)) << id;
        }
        const OrcTestKit::Box& kept = boxes[4];
        EXPECT_TRUE(Found(d, QlRect2D(kept.w, kept.n, kept.e, kept.s)).count(5));
        // The dynamic grid keeps its cells in a table of its own, named by the dataset's
        // identifier, so rows for deleted records could stay behind there.
        if (kind == IndexDynamicGrid) {
            EXPECT_EQ(Number("select count(*) from VN_GDX_" + std::to_string(d->GetID()) + " where VnOID in (3, 17)"),
                      0);
        }
        EXPECT_EQ(Reg(d, "VnRecordCount"), 28);
    }
}
