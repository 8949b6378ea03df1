// The Oracle edit recordset's writes on the kit's server: records added,
// moved, changed and deleted on datasets of each type and index kind, each
// step checked against SQL over the table and a brute-force look at the
// index; the register's bounds, the prepared INSERT, history rows, the
// commit rule, failed upkeeps and the refusals of bad input.
#include "OrcBoxRecords.h"
#include "OrcEditTestAccess.h"

#include "Base/QlTime.h"
#include "Engine/QlDatasetTopo.h"
#include "Engine/QlMaybeItems.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Engine/QlTLQuadTree.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcEditRecordset.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Qel;
using Edit = QlOrcEditRecordsetTestAccess;

namespace {

using OrcTestKit::Square;

QlGeoLine Diagonal(double x, double y, double side)
{
    QlGeoLine g;
    const QlPoint2D points[] = {{x, y}, {x + side, y + side}};
    g.Make(points, 2);
    return g;
}

class QlOrcEditRecordsetUpdateTest : public OrcTestKit::BoxSuite {
protected:
    void SetUp() override
    {
        Start("qlorceditrecordsetupdatetest");
        source.GetConnectionInfo().m_bTransacted = true;
    }

    // The geometry of the dataset's type at (x, y) of the side.
    static QlGeometry* Shape(int type, double x, double y, double side)
    {
        if (type == 1) {
            auto* p = new QlGeoPoint();
            p->Make(x, y);
            return p;
        }
        if (type == 3)
            return new QlGeoLine(Diagonal(x, y, side));
        return new QlGeoRegion(Square(x, y, side));
    }

    // A dataset with a text and a date field, 30 records of side 2 on a
    // 6 x 5 grid over (0, 0) to (100, 100), and the index of the kind.
    QlOrcDatasetVector* Dataset(const std::string& name, int type, int kind, int options = 0)
    {
        auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name.c_str(), type, options)));
        EXPECT_NE(d, nullptr);
        if (!d)
            return nullptr;
        EXPECT_TRUE(d->CreateField("Name", QlFieldInfo::Text, 20, 0));
        EXPECT_TRUE(d->CreateField("Born", QlFieldInfo::Date, 8, 0));
        if (options & 0x08) {
            EXPECT_TRUE(Sql("alter table " + Table(d) +
                            " add column if not exists VnSequenceStart timestamp(0), add column if not exists "
                            "VnSequenceEnd timestamp(0), add column if not exists VnSequenceState int default 0"));
            EXPECT_TRUE(d->QueryFieldInfos());
        }
        std::vector<OrcTestKit::Box> boxes;
        for (int i = 0; i < 30; ++i) {
            const double x = 5 + (i % 6) * 16, y = 5 + (i / 6) * 18;
            boxes.push_back({i + 1, x, y + (type == 1 ? 0 : 2), x + (type == 1 ? 0 : 2), y});
        }
        Fill(d, boxes, type == 1);
        EXPECT_TRUE(Sql("alter sequence " + std::string(d->GetSequenceName().Cstr()) + " restart with 1000"));
        if (type == 3)
            Squares(d, boxes, type);
        Index(d, kind);
        return d;
    }
    // The stored geometry of each box of a line or region dataset.
    void Squares(QlOrcDatasetVector* d, const std::vector<OrcTestKit::Box>& boxes, int type)
    {
        for (const OrcTestKit::Box& b : boxes) {
            QlOrcEditRecordset r(d);
            QlQueryDef q = Query();
            q.m_nQueryType = QlQueryDef::IDs;
            q.m_ids.Add(b.id);
            ASSERT_TRUE(r.Create(q));
            ASSERT_TRUE(r.Edit());
            std::unique_ptr<QlGeometry> g(Shape(type, b.w, b.s, 2));
            ASSERT_TRUE(r.SetGeometry(*g));
            ASSERT_EQ(r.Update(), b.id);
        }
    }

    std::string One(const std::string& sql)
    {
        const auto rows = OrcTestKit::Column(kit, sql);
        kit.TransCommit();
        return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
    }
    long long Number(const std::string& sql) { return std::atoll(One(sql).c_str()); }
    std::string Reg(QlOrcDatasetVector* d, const std::string& column)
    {
        return One("select " + column + " from VnRegister where VnDatasetID = " + std::to_string(d->GetID()));
    }
    double RegDouble(QlOrcDatasetVector* d, const std::string& column)
    {
        return std::strtod(Reg(d, column).c_str(), nullptr);
    }
    // The stored bounds of a record.
    QlRect2D Stored(QlOrcDatasetVector* d, int id)
    {
        const bool point = d->GetType() == 1;
        const auto rows = OrcTestKit::Rows(kit, std::string("select ") + (point ? "VnX,VnY,VnX,VnY" :
                                                "VnSdriW,VnSdriN,VnSdriE,VnSdriS") + " from " + Table(d) +
                                                " where VnID = " + std::to_string(id));
        kit.TransCommit();
        if (rows.size() != 1)
            return QlRect2D(0, 0, 0, 0);
        return QlRect2D(std::atof(rows[0][0].c_str()), std::atof(rows[0][1].c_str()), std::atof(rows[0][2].c_str()),
                        std::atof(rows[0][3].c_str()));
    }

    // The register's count and bounds against SQL over the table.
    void ExpectRegisterMatches(QlOrcDatasetVector* d)
    {
        const std::string t = Table(d);
        const bool point = d->GetType() == 1;
        const std::string current = d->HasFlag(0x08) ? " where VnSequenceState is distinct from 2" : "";
        EXPECT_EQ(Number("select VnRecordCount from VnRegister where VnDatasetID = " + std::to_string(d->GetID())),
                  Number("select count(*) from " + t + current));
        EXPECT_EQ(d->GetInfo()->m_nObjectCount, Number("select count(*) from " + t + current));
        // The registered bounds hold every record.
        const auto rows = OrcTestKit::Rows(kit, "select min(" + std::string(point ? "VnX" : "VnSdriW") + "), max(" +
                                                    (point ? "VnX" : "VnSdriE") + "), max(" +
                                                    (point ? "VnY" : "VnSdriN") + "), min(" +
                                                    (point ? "VnY" : "VnSdriS") + ") from " + t);
        kit.TransCommit();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_LE(RegDouble(d, "VnLeft"), std::atof(rows[0][0].c_str()));
        EXPECT_GE(RegDouble(d, "VnRight"), std::atof(rows[0][1].c_str()));
        EXPECT_GE(RegDouble(d, "VnTop"), std::atof(rows[0][2].c_str()));
        EXPECT_LE(RegDouble(d, "VnBottom"), std::atof(rows[0][3].c_str()));
    }

    // The record is found by the index at its place (and, for kind 3, holds
    // that place's key); a place it left does not give it.
    void ExpectIndexed(QlOrcDatasetVector* d, int id, const QlRect2D& at, const QlRect2D* left)
    {
        const int kind = d->GetInfo()->m_nIndexType;
        if (kind == IndexNone)
            return;
        EXPECT_TRUE(Found(d, at).count(id)) << "not found where it is: " << id;
        if (left) {
            EXPECT_FALSE(Found(d, *left).count(id)) << "found where it was: " << id;
        }
    }
};

}  // namespace

// ---- The scenario table -------------------------------------------------------------------------

// Every dataset type with each index kind it takes: a record added, its
// geometry moved, its attributes changed and the record deleted, through
// one edit recordset; after each step the register against SQL, the index
// by brute force, and the IDs the recordset hands out.
TEST_F(QlOrcEditRecordsetUpdateTest, AddMoveChangeDeleteKeepRegisterAndIndex)
{
    QL_PG_REQUIRE();
    struct Case {
        int type;
        int kind;
        int options;
    };
    const Case cases[] = {
        {1, IndexNone, 0},         {1, IndexDynamicGrid, 0}, {3, IndexNone, 0},          {3, IndexRTree, 0},
        {3, IndexQuadTreeKey, 0},  {3, IndexDynamicGrid, 0}, {5, IndexNone, 0},          {5, IndexRTree, 0},
        {5, IndexQuadTreeKey, 0},  {5, IndexDynamicGrid, 0}, {5, IndexRTree, 0x08},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " kind " + std::to_string(c.kind) + " options " +
                     std::to_string(c.options));
        QlOrcDatasetVector* d = Dataset("Scene" + std::to_string(n++), c.type, c.kind, c.options);
        ASSERT_NE(d, nullptr);
        const double side = c.type == 1 ? 0 : 2;
        QlOrcEditRecordset r(d);
        ASSERT_TRUE(r.Create(Query()));
        ASSERT_EQ(r.GetRecordCount(), 30);
        const long long version = Number("select VnDtVersion from VnRegister where VnDatasetID = " +
                                         std::to_string(d->GetID()));

        // Added, with a value.
        std::unique_ptr<QlGeometry> g(Shape(c.type, 40, 60, side));
        ASSERT_EQ(r.AddNew(g.get(), 0), 1);
        ASSERT_TRUE(r.SetFieldValue("Name", QlString("new")));
        const int id = r.Update();
        ASSERT_GE(id, 1000);
        EXPECT_EQ(r.GetRecordCount(), 31);
        EXPECT_EQ(r.GetID(), id);
        EXPECT_EQ(Number("select VnDtVersion from VnRegister where VnDatasetID = " + std::to_string(d->GetID())),
                  version + 1);
        EXPECT_EQ(One("select Name from " + Table(d) + " where VnID = " + std::to_string(id)), "new");
        const QlRect2D first = g->GetBounds();
        EXPECT_EQ(Stored(d, id), first);
        ExpectRegisterMatches(d);
        ExpectIndexed(d, id, first, nullptr);

        // Moved.
        ASSERT_TRUE(r.Edit());
        g.reset(Shape(c.type, 70, 20, side));
        ASSERT_TRUE(r.SetGeometry(*g));
        ASSERT_EQ(r.Update(), id);
        const QlRect2D moved = g->GetBounds();
        EXPECT_EQ(Stored(d, id), moved);
        ExpectRegisterMatches(d);
        ExpectIndexed(d, id, moved, &first);
        if (c.options & 0x08) {
            // The old version kept under a new ID, closed one second ago.
            EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnSequenceState = 2"), 1);
            EXPECT_EQ(One("select Name from " + Table(d) + " where VnSequenceState = 2"), "new");
            EXPECT_EQ(Number("select count(*) from " + Table(d) +
                             " where VnSequenceState = 2 and VnGeometry is not null and VnSdriW = 40 and "
                             "VnSequenceEnd < VnSequenceStart + interval '1 hour'"),
                      1);
        }

        // Attributes only: neither register nor index is written.
        const std::string registered = Reg(d, "VnDtVersion") + Reg(d, "VnLeft") + Reg(d, "VnTop");
        const size_t registers = SentWith("VnRegister"), grids = SentWith("VN_GDX"), keys = SentWith("VnKey"),
                     leaves = SentWith("vn_idx_");
        ASSERT_TRUE(r.Edit());
        ASSERT_TRUE(r.SetFieldValue("Name", QlString("changed")));
        ASSERT_TRUE(r.SetFieldValue("Born", QlString("2001-02-03 04:05:06")));
        ASSERT_EQ(r.Update(), id);
        EXPECT_EQ(One("select Name from " + Table(d) + " where VnID = " + std::to_string(id)), "changed");
        EXPECT_EQ(One("select to_char(Born, 'YYYY-MM-DD HH24:MI:SS') from " + Table(d) + " where VnID = " +
                      std::to_string(id)),
                  "2001-02-03 04:05:06");
        EXPECT_EQ(SentWith("VnRegister"), registers);
        EXPECT_EQ(SentWith("VN_GDX"), grids);
        EXPECT_EQ(SentWith("VnKey"), keys);
        EXPECT_EQ(SentWith("vn_idx_"), leaves);
        EXPECT_EQ(Reg(d, "VnDtVersion") + Reg(d, "VnLeft") + Reg(d, "VnTop"), registered);
        QlVariant value;
        ASSERT_TRUE(r.GetFieldValue("Name", value));
        EXPECT_STREQ(value.ToString().Cstr(), "changed");

        // Deleted.
        ASSERT_TRUE(r.Delete());
        EXPECT_EQ(r.GetRecordCount(), 30);
        EXPECT_EQ(Edit::Position(r), 29);
        if (c.options & 0x08)
            EXPECT_EQ(One("select VnSequenceState from " + Table(d) + " where VnID = " + std::to_string(id)), "2");
        else
            EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnID = " + std::to_string(id)), 0);
        EXPECT_TRUE(d->IsSupportMyOption(0x2));
        ExpectRegisterMatches(d);
        if (c.kind != IndexNone && c.kind != IndexQuadTreeKey) {
            EXPECT_FALSE(Found(d, moved).count(id));
        }
        // A stored record moved and deleted too.
        ASSERT_TRUE(r.MoveFirst());
        ASSERT_TRUE(r.Edit());
        g.reset(Shape(c.type, 60, 70, side));
        ASSERT_TRUE(r.SetGeometry(*g));
        ASSERT_EQ(r.Update(), 1);
        ExpectIndexed(d, 1, g->GetBounds(), nullptr);
        ExpectIndexed(d, 1, g->GetBounds(), &first);
        ASSERT_TRUE(r.Delete());
        EXPECT_EQ(Edit::Position(r), 0);
        EXPECT_EQ(r.GetID(), 2);
        ExpectRegisterMatches(d);
        if (c.kind == IndexRTree || c.kind == IndexDynamicGrid) {
            EXPECT_FALSE(Found(d, g->GetBounds()).count(1));
        }
        // The other records are where they were.
        ExpectIndexed(d, 2, Stored(d, 2), nullptr);
    }
}

// ---- The register's bounds ------------------------------------------------------------------

// The first record sets the bounds grown by 10 times the node snap; one
// inside raises count and version only; one outside widens them by CASE
// expressions that never shrink what is stored; the values are bound, not
// rounded by formatting.
TEST_F(QlOrcEditRecordsetUpdateTest, RegisterBoundsGrowAndNeverShrink)
{
    QL_PG_REQUIRE();
    auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Bounds", 5)));
    ASSERT_NE(d, nullptr);
    d->SetToleranceNodeSnap(0.001);
    ASSERT_EQ(d->GetInfo()->m_nObjectCount, 0);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(Query()));
    const QlGeoRegion first = Square(10.123456789, 20.987654321, 1);
    ASSERT_EQ(r.AddNew(const_cast<QlGeoRegion*>(&first), 0), 1);
    ASSERT_GT(r.Update(), 0);
    EXPECT_DOUBLE_EQ(RegDouble(d, "VnLeft"), 10.123456789 - 0.01);
    EXPECT_DOUBLE_EQ(RegDouble(d, "VnBottom"), 20.987654321 - 0.01);
    EXPECT_DOUBLE_EQ(RegDouble(d, "VnRight"), 11.123456789 + 0.01);
    EXPECT_DOUBLE_EQ(RegDouble(d, "VnTop"), 21.987654321 + 0.01);
    EXPECT_EQ(Reg(d, "VnRecordCount"), "1");
    const std::string version = Reg(d, "VnDtVersion");

    // Inside: count and version.
    const size_t cases = SentWith("CASE WHEN");
    QlGeoRegion inside = Square(10.5, 21.2, 0.2);
    ASSERT_EQ(r.AddNew(&inside, 0), 1);
    ASSERT_GT(r.Update(), 0);
    EXPECT_EQ(Reg(d, "VnRecordCount"), "2");
    EXPECT_EQ(std::atoll(Reg(d, "VnDtVersion").c_str()), std::atoll(version.c_str()) + 1);
    EXPECT_DOUBLE_EQ(RegDouble(d, "VnLeft"), 10.123456789 - 0.01);
    EXPECT_EQ(SentWith("CASE WHEN"), cases);

    // Outside to the right while another writer widened the left: the CASE
    // keeps the wider stored side.
    ASSERT_TRUE(Sql("update VnRegister set VnLeft = -500 where VnDatasetID = " + std::to_string(d->GetID())));
    QlGeoRegion right = Square(30.000000123, 21, 1);
    ASSERT_EQ(r.AddNew(&right, 0), 1);
    ASSERT_GT(r.Update(), 0);
    EXPECT_EQ(SentWith("CASE WHEN"), cases + 1);
    EXPECT_DOUBLE_EQ(RegDouble(d, "VnLeft"), -500);
    EXPECT_DOUBLE_EQ(RegDouble(d, "VnRight"), 31.000000123 + 0.01);
    EXPECT_DOUBLE_EQ(RegDouble(d, "VnTop"), 22 + 0.01);
    EXPECT_EQ(Reg(d, "VnRecordCount"), "3");
    // No value was formatted into the statements.
    for (const std::string& s : Oci::OciFaultStatements(Env()))
        if (s.find("VnRegister") != std::string::npos) {
            EXPECT_EQ(s.find("31.0000"), std::string::npos) << s;
        }

    // A geometry moved beyond the bounds widens them too, bound.
    ASSERT_TRUE(r.MoveFirst());
    ASSERT_TRUE(r.Edit());
    QlGeoRegion far = Square(10, -40.5, 1);
    ASSERT_TRUE(r.SetGeometry(far));
    ASSERT_GT(r.Update(), 0);
    EXPECT_DOUBLE_EQ(RegDouble(d, "VnBottom"), -40.5);
    EXPECT_DOUBLE_EQ(RegDouble(d, "VnLeft"), -500);
    EXPECT_EQ(Reg(d, "VnRecordCount"), "3");
}

// ---- The prepared INSERT, drawn IDs, NULL edits, dates ----------------------------------------

// Cycles with the same assignments prepare one INSERT; another field set
// prepares again; a drawn ID goes into VALUES and comes back; a server
// clock and a bound NULL keep their placeholders in step.
TEST_F(QlOrcEditRecordsetUpdateTest, RepeatedCyclesShareOnePreparedInsert)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Dataset("Cycles", 1, IndexNone);
    ASSERT_NE(d, nullptr);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(Query()));
    const int before = Oci::OciFaultCalls(Env(), "OCIStmtPrepare");
    const size_t inserts = SentWith("Insert into");
    std::vector<int> ids;
    for (int i = 0; i < 5; ++i) {
        QlGeoPoint p;
        p.Make(i, i * 2);
        ASSERT_EQ(r.AddNew(&p, 0), 1);
        ASSERT_TRUE(r.SetFieldValue("Name", QlString(("p" + std::to_string(i) + (i % 2 ? "" : "longer")).c_str())));
        if (i == 3) {
            ASSERT_TRUE(r.SetFieldValueNull("Name"));
        }
        ids.push_back(r.Update());
        ASSERT_GT(ids.back(), 0);
    }
    EXPECT_EQ(SentWith("Insert into") - inserts, 5u);
    // One INSERT prepared, one register statement per record.
    EXPECT_EQ(Oci::OciFaultCalls(Env(), "OCIStmtPrepare") - before, 1 + 5);
    EXPECT_EQ(One("select Name from " + Table(d) + " where VnID = " + std::to_string(ids[2])), "p2longer");
    EXPECT_EQ(One("select Name from " + Table(d) + " where VnID = " + std::to_string(ids[1])), "p1");
    EXPECT_EQ(One("select coalesce(Name, 'null') from " + Table(d) + " where VnID = " + std::to_string(ids[3])),
              "null");
    EXPECT_EQ(Number("select VnY from " + Table(d) + " where VnID = " + std::to_string(ids[4])), 8);
    EXPECT_EQ(r.GetRecordCount(), 35);

    // Another field set prepares again.
    QlGeoPoint p;
    p.Make(50, 50);
    ASSERT_EQ(r.AddNew(&p, 0), 1);
    ASSERT_TRUE(r.SetFieldValue("Born", QlString("SYSDATE")));
    const int prepared = Oci::OciFaultCalls(Env(), "OCIStmtPrepare");
    const int clock = r.Update();
    ASSERT_GT(clock, 0);
    EXPECT_EQ(Oci::OciFaultCalls(Env(), "OCIStmtPrepare") - prepared, 2);
    EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnID = " + std::to_string(clock) +
                     " and Born > LOCALTIMESTAMP - interval '1 day'"),
              1);

    // A drawn ID goes into VALUES; the next cycle without one prepares again
    // and draws from the sequence.
    ASSERT_EQ(r.AddNew(&p, 0), 1);
    ASSERT_TRUE(r.SetFieldValue("Born", QlString("SYSDATE")));
    const int drawn = r.GetID();
    ASSERT_GT(drawn, clock);
    EXPECT_EQ(r.Update(), drawn);
    EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnID = " + std::to_string(drawn)), 1);
    ASSERT_EQ(r.AddNew(&p, 0), 1);
    ASSERT_TRUE(r.SetFieldValue("Born", QlString("SYSDATE")));
    const int again = Oci::OciFaultCalls(Env(), "OCIStmtPrepare");
    const int next = r.Update();
    EXPECT_GT(next, drawn);
    EXPECT_EQ(Oci::OciFaultCalls(Env(), "OCIStmtPrepare") - again, 2);
    EXPECT_EQ(SentWith("Insert into") - inserts, 8u);
    EXPECT_EQ(Number("select count(*) from " + Table(d)), 38);
}

// An edit that only sets NULLs writes them alone; a text date is bound as a
// date; an edit with nothing assigned writes nothing.
TEST_F(QlOrcEditRecordsetUpdateTest, NullOnlyEditsAndDates)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Dataset("Nulls", 5, IndexNone);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Sql("update " + Table(d) + " set Name = 'x', Born = timestamp '2000-01-01'"));
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(Query()));
    ASSERT_TRUE(r.MoveNext());
    ASSERT_TRUE(r.Edit());
    ASSERT_TRUE(r.SetFieldValueNull("Name"));
    ASSERT_TRUE(r.SetFieldValueNull("Born"));
    ASSERT_EQ(r.Update(), 2);
    std::string update;
    for (const std::string& s : Oci::OciFaultStatements(Env()))
        if (s.rfind("Update", 0) == 0 && s.find(Table(d)) != std::string::npos)
            update = s;
    EXPECT_NE(update.find("Set NAME=NULL,BORN=NULL WHERE"), std::string::npos) << update;
    EXPECT_EQ(Number("select count(*) from " + Table(d) + " where Name is null and Born is null"), 1);

    ASSERT_TRUE(r.Edit());
    ASSERT_TRUE(r.SetFieldValue("Born", QlString("1999/12/31 23:59")));
    ASSERT_EQ(r.Update(), 2);
    EXPECT_EQ(One("select to_char(Born, 'YYYY-MM-DD HH24:MI:SS') from " + Table(d) + " where VnID = 2"),
              "1999-12-31 23:59:00");
    const size_t updates = SentWith("Update ");
    ASSERT_TRUE(r.Edit());
    EXPECT_EQ(r.Update(), 2);
    EXPECT_EQ(SentWith("Update "), updates);
}

// ---- Delete and the cursor ----------------------------------------------------------------------

TEST_F(QlOrcEditRecordsetUpdateTest, DeleteLeavesTheCursorBeforeOrOnTheNewFirst)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Dataset("Deletes", 5, IndexRTree);
    ASSERT_NE(d, nullptr);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(Query("VnID <= 3")));
    ASSERT_EQ(r.GetRecordCount(), 3);
    ASSERT_TRUE(r.MoveTo(1));
    ASSERT_TRUE(r.Delete());  // record 2: back to record 1
    EXPECT_EQ(Edit::Position(r), 0);
    EXPECT_EQ(r.GetID(), 1);
    ASSERT_TRUE(r.Delete());  // the first: the new first is record 3
    EXPECT_EQ(Edit::Position(r), 0);
    EXPECT_EQ(r.GetID(), 3);
    QlVariant v;
    ASSERT_TRUE(r.GetFieldValue("VnSdriW", v));
    EXPECT_EQ(v.ToDouble(), Stored(d, 3).left);
    ASSERT_TRUE(r.Delete());  // the only one
    EXPECT_EQ(Edit::Position(r), -1);
    EXPECT_EQ(Edit::CurrentID(r), -1);
    EXPECT_EQ(r.GetRecordCount(), 0);
    log.Reset();
    EXPECT_FALSE(r.Delete());
    EXPECT_EQ(log.Count(400, 29493), 1);
    EXPECT_EQ(Number("select count(*) from " + Table(d)), 27);
    ExpectRegisterMatches(d);
    for (int id = 1; id <= 3; ++id)
        EXPECT_FALSE(Found(d, QlRect2D(0, 40, 60, 0)).count(id));

    // DeleteAll over the recordset's records only.
    QlOrcEditRecordset all(d);
    ASSERT_TRUE(all.Create(Query("VnID <= 10")));
    ASSERT_TRUE(all.DeleteAll());
    EXPECT_EQ(Number("select count(*) from " + Table(d)), 20);
    ExpectRegisterMatches(d);
}

// ---- The commit rule --------------------------------------------------------------------------

// Outside a transaction every write commits; inside the caller's nothing
// is committed or rolled back, and the caller's rollback undoes it all.
TEST_F(QlOrcEditRecordsetUpdateTest, InsideATransactionNothingIsCommitted)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Dataset("Trans", 5, IndexDynamicGrid);
    ASSERT_NE(d, nullptr);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(Query()));
    ASSERT_TRUE(source.BeginTrans());
    const int commits = Oci::OciFaultCalls(Env(), "OCITransCommit");
    const int rollbacks = Oci::OciFaultCalls(Env(), "OCITransRollback");
    QlGeoRegion g = Square(33, 33, 1);
    ASSERT_EQ(r.AddNew(&g, 0), 1);
    const int id = r.Update();
    ASSERT_GT(id, 0);
    ASSERT_TRUE(r.Edit());
    QlGeoRegion moved = Square(55, 55, 1);
    ASSERT_TRUE(r.SetGeometry(moved));
    ASSERT_EQ(r.Update(), id);
    ASSERT_TRUE(r.MoveFirst());
    ASSERT_TRUE(r.Delete());
    // The register row is written with the commit, not once a record.
    EXPECT_EQ(Reg(d, "VnRecordCount"), "30");
    // A failed write inside the transaction: -1, no rollback of its own.
    Oci::OciFaultArmStatement(Env(), "VN_GDX_" + std::to_string(d->GetID()) + " values", -1, 1400);
    ASSERT_EQ(r.AddNew(&g, 0), 1);
    EXPECT_EQ(r.Update(), -1);
    Oci::OciFaultDisarm(Env());
    EXPECT_EQ(Oci::OciFaultCalls(Env(), "OCITransCommit"), commits);
    EXPECT_EQ(Oci::OciFaultCalls(Env(), "OCITransRollback"), rollbacks);
    // Another connection sees nothing of it.
    EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnID = " + std::to_string(id)), 0);
    EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnID = 1"), 1);
    source.Rollback();
    EXPECT_EQ(Number("select count(*) from " + Table(d)), 30);
    EXPECT_EQ(Reg(d, "VnRecordCount"), "30");

    // Committed, the register row takes the transaction's changes at once.
    ASSERT_TRUE(d->RefreshInfo());
    ASSERT_TRUE(source.BeginTrans());
    QlOrcEditRecordset inside(d);
    ASSERT_TRUE(inside.Create(Query()));
    for (int i = 0; i < 3; ++i) {
        QlGeoRegion far = Square(200 + i, -50, 1);
        ASSERT_EQ(inside.AddNew(&far, 0), 1);
        ASSERT_GT(inside.Update(), 0);
    }
    ASSERT_TRUE(inside.MoveFirst());
    ASSERT_TRUE(inside.Delete());
    const size_t registers = SentWith("VnRegister");
    source.Commit();
    EXPECT_EQ(SentWith("VnRegister"), registers + 1);
    EXPECT_EQ(Reg(d, "VnRecordCount"), "32");
    EXPECT_DOUBLE_EQ(RegDouble(d, "VnRight"), 203);
    EXPECT_DOUBLE_EQ(RegDouble(d, "VnBottom"), -50);
    ExpectRegisterMatches(d);

    // Outside: committed at once.
    ASSERT_TRUE(d->RefreshInfo());
    QlOrcEditRecordset again(d);
    ASSERT_TRUE(again.Create(Query()));
    ASSERT_EQ(again.AddNew(&g, 0), 1);
    const int kept = again.Update();
    ASSERT_GT(kept, 0);
    EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnID = " + std::to_string(kept)), 1);
    EXPECT_EQ(Reg(d, "VnRecordCount"), "33");
}

// ---- Failed writes --------------------------------------------------------------------------

// A failed index upkeep (kind 3: the key not written; kind 5: the grid rows
// not inserted), a failed register statement and a failed DELETE undo the
// whole step outside a transaction: -1 or false, logged, nothing left.
TEST_F(QlOrcEditRecordsetUpdateTest, FailedStepsRollBackAsAWhole)
{
    QL_PG_REQUIRE();
    struct Case {
        int kind;
        const char* pattern;  // the statement made to fail
        int step;             // 0 add, 1 move, 2 delete
        int logged;           // 0: the cursor's own record
    };
    const Case cases[] = {
        {IndexQuadTreeKey, "Set VnKey", 0, 24416},   {IndexQuadTreeKey, "Set VnKey", 1, 24416},
        {IndexDynamicGrid, "VN_GDX_", 0, 0},         {IndexDynamicGrid, "VN_GDX_", 1, 24416},
        {IndexDynamicGrid, "Delete from", 2, 24416}, {IndexNone, "VnRecordCount = VnRecordCount+", 0, 0},
        {IndexNone, "VnRecordCount = VnRecordCount+", 2, 0}, {IndexRTree, "DELETE FROM", 2, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.pattern + " step " + std::to_string(c.step));
        QlOrcDatasetVector* d = Dataset("Fail" + std::to_string(n++), 5, c.kind);
        ASSERT_NE(d, nullptr);
        QlOrcEditRecordset r(d);
        ASSERT_TRUE(r.Create(Query()));
        const std::string table = One("select string_agg(VnID || ':' || VnSdriW || ':' || coalesce(VnKey, 0), ',' "
                                      "order by VnID) from " + Table(d));
        const std::string grid = c.kind == IndexDynamicGrid
                                     ? One("select count(*) || ':' || sum(VnOID) from VN_GDX_" + std::to_string(d->GetID()))
                                     : "";
        const std::string registered = Reg(d, "VnRecordCount") + Reg(d, "VnDtVersion") + Reg(d, "VnRight");
        QlGeoRegion g = Square(40, 60, 2);
        if (c.step == 0) {
            ASSERT_EQ(r.AddNew(&g, 0), 1);
        }
        if (c.step == 1) {
            ASSERT_TRUE(r.Edit());
            ASSERT_TRUE(r.SetGeometry(g));
        }
        // The grid rows' INSERT (after a move's DELETE of the old rows).
        const std::string pattern = std::string(c.pattern) == "VN_GDX_"
                                        ? "VN_GDX_" + std::to_string(d->GetID()) + " values"
                                        : std::string(c.pattern);
        Oci::OciFaultArmStatement(Env(), pattern, -1, 1400);
        log.Reset();
        if (c.step == 2)
            EXPECT_FALSE(r.Delete());
        else
            EXPECT_EQ(r.Update(), -1);
        Oci::OciFaultDisarm(Env());
        if (c.logged) {
            EXPECT_EQ(log.Count(400, c.logged), 1);
        }
        EXPECT_EQ(r.GetEditMode(), 0);
        EXPECT_EQ(One("select string_agg(VnID || ':' || VnSdriW || ':' || coalesce(VnKey, 0), ',' order by VnID) "
                      "from " + Table(d)),
                  table);
        if (c.kind == IndexDynamicGrid) {
            EXPECT_EQ(One("select count(*) || ':' || sum(VnOID) from VN_GDX_" + std::to_string(d->GetID())), grid);
        }
        EXPECT_EQ(Reg(d, "VnRecordCount") + Reg(d, "VnDtVersion") + Reg(d, "VnRight"), registered);
        EXPECT_EQ(r.GetRecordCount(), 30);
        EXPECT_EQ(d->GetInfo()->m_nObjectCount, 30);
        // The recordset writes again afterwards.
        if (c.step == 0) {
            ASSERT_EQ(r.AddNew(&g, 0), 1);
            EXPECT_GT(r.Update(), 0);
        } else if (c.step == 2) {
            EXPECT_TRUE(r.Delete());
        }
        ExpectRegisterMatches(d);
    }
}

// ---- Bad input ------------------------------------------------------------------------------

TEST_F(QlOrcEditRecordsetUpdateTest, BadInputFailsClearlyAndKeepsTheData)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Dataset("Bad", 5, IndexNone);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Sql("alter table " + Table(d) + " add column Needed int not null default 1"));
    ASSERT_TRUE(Sql("alter table " + Table(d) + " alter column Needed drop default"));
    ASSERT_TRUE(d->QueryFieldInfos());
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(Query()));
    const std::string table = One("select count(*) || ':' || sum(VnID) from " + Table(d));
    QlGeoPoint point;
    point.Make(1, 1);
    QlGeoRegion empty;
    QlGeoRegion square = Square(1, 1, 1);
    // AddNew refusals.
    log.Reset();
    EXPECT_EQ(r.AddNew(&point, 0), 0);
    EXPECT_EQ(log.Count(400, 29196), 1);
    log.Reset();
    EXPECT_EQ(r.AddNew(&empty, 0), 0);
    EXPECT_EQ(log.Count(400, 29196), 1);
    log.Reset();
    EXPECT_EQ(r.AddNew(nullptr, 0), 0);
    EXPECT_EQ(log.Count(400, 29815), 1);
    EXPECT_EQ(r.GetEditMode(), 0);
    EXPECT_EQ(Edit::Position(r), 0);
    // Update without an edit.
    log.Reset();
    EXPECT_EQ(r.Update(), -1);
    EXPECT_EQ(log.Count(400, 29095), 1);
    // An edit pending: no second one.
    ASSERT_EQ(r.AddNew(&square, 0), 1);
    log.Reset();
    EXPECT_EQ(r.AddNew(&square, 0), 0);
    EXPECT_EQ(log.Count(200, 29447), 1);
    EXPECT_FALSE(r.Edit());
    EXPECT_EQ(log.Count(400, 29426), 1);
    // A required field left NULL: the server refuses, nothing is written.
    ASSERT_TRUE(r.SetFieldValueNull("Needed"));
    EXPECT_EQ(r.Update(), -1);
    EXPECT_EQ(r.GetEditMode(), 0);
    EXPECT_EQ(r.GetRecordCount(), 30);
    // The register update failing after the INSERT: rolled back.
    ASSERT_EQ(r.AddNew(&square, 0), 1);
    Oci::OciFaultArmStatement(Env(), "VnRecordCount = VnRecordCount+", -1, 1400);
    EXPECT_EQ(r.Update(), -1);
    Oci::OciFaultDisarm(Env());
    EXPECT_EQ(One("select count(*) || ':' || sum(VnID) from " + Table(d)), table);
    EXPECT_EQ(Reg(d, "VnRecordCount"), "30");
    // Off the records.
    ASSERT_TRUE(r.MoveLast());
    ASSERT_TRUE(r.MoveNext());
    log.Reset();
    EXPECT_FALSE(r.Edit());
    EXPECT_EQ(log.Count(400, 29495), 1);
    log.Reset();
    EXPECT_FALSE(r.Delete());
    EXPECT_EQ(log.Count(400, 29493), 1);
    // An empty recordset.
    QlOrcEditRecordset none(d);
    ASSERT_TRUE(none.Create(Query("1 = 0")));
    log.Reset();
    EXPECT_FALSE(none.Delete());
    EXPECT_EQ(log.Count(400, 29493), 1);
    EXPECT_EQ(One("select count(*) || ':' || sum(VnID) from " + Table(d)), table);
    ExpectRegisterMatches(d);
}

// ---- Dirty regions ------------------------------------------------------------------------------

// With option 0x80000 an added record and a moved geometry hand their
// region to the topology dataset the dataset belongs to, which saves it in
// its dirty-area dataset; the edit does not wait on it.
TEST_F(QlOrcEditRecordsetUpdateTest, DirtyRegionsGoToTheTopology)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* edited = Dataset("Dirty", 5, IndexNone, 0x80000);
    ASSERT_NE(edited, nullptr);
    // The topology's four error datasets, the dirty area last.
    const int dataset = edited->GetID();
    // The topology's row comes before its members' (a register row made as
    // a dataset's, turned into the topology's).
    QlDataset* spare = source.CreateDatasetVector(Info("Spare", 5));
    ASSERT_NE(spare, nullptr);
    const std::string topo = std::to_string(spare->GetID());
    std::vector<int> errors;
    for (const auto& e : {std::make_pair("Vn_PE_Topo", 1), std::make_pair("Vn_LE_Topo", 3),
                          std::make_pair("Vn_RE_Topo", 5), std::make_pair("Vn_DA_Topo", 5)}) {
        QlDataset* made = source.CreateDatasetVector(Info(e.first, e.second));
        ASSERT_NE(made, nullptr);
        errors.push_back(made->GetID());
    }
    ASSERT_TRUE(Sql("update VnRegister set VnDatasetName = 'Topo', VnTableName = ' ', VnDatasetType = 154, VnIsSub = "
                    "'P' where VnDatasetID = " + topo));
    for (int id : errors)
        ASSERT_TRUE(Sql("update VnRegister set VnParentID = " + topo + " where VnDatasetID = " + std::to_string(id)));
    ASSERT_TRUE(Sql("insert into VnTopoRelation(VnID, VnDatasetID, VnRelationID) values (1, " + topo + ", " +
                    std::to_string(dataset) + ")"));
    source.Close();
    ASSERT_TRUE(source.Open());
    QlOrcDatasetVector* d = nullptr;
    for (int i = 0; i < source.GetDatasetCount(); ++i)
        if (source.GetDataset(i)->GetID() == dataset)
            d = static_cast<QlOrcDatasetVector*>(source.GetDataset(i));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->Open());
    QlDataset* topology = d->GetTopoAdscriptionDT();
    ASSERT_NE(topology, nullptr);
    ASSERT_TRUE(topology->IsTopoDataset());
    ASSERT_NE(static_cast<QlDatasetTopo*>(topology)->GetDirtyAreaDataset(), nullptr);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(Query()));
    QlGeoRegion g = Square(40, 60, 2);
    // The dirty-area dataset is reached: its one region grows by the
    // record's bounds (old and new when moved), through its Query.
    auto dirty = [&]() {
        std::string out = std::to_string(Number("select count(*) from Vn_DA_Topo"));
        for (const char* c : {"min(VnSdriW)", "max(VnSdriN)", "max(VnSdriE)", "min(VnSdriS)"})
            out += " " + std::to_string(Number(std::string("select ") + c + " from Vn_DA_Topo"));
        return out;
    };
    log.Reset();
    ASSERT_EQ(r.AddNew(&g, 0), 1);
    const int id = r.Update();
    EXPECT_GT(id, 0);
    EXPECT_EQ(log.Count(400, 29750), 0);
    EXPECT_EQ(dirty(), "1 40 62 42 60");
    ASSERT_TRUE(r.Edit());
    QlGeoRegion moved = Square(10, 10, 2);
    ASSERT_TRUE(r.SetGeometry(moved));
    EXPECT_EQ(r.Update(), id);
    EXPECT_EQ(dirty(), "1 10 62 42 10");
    // Attributes alone are no dirty region.
    ASSERT_TRUE(Sql("delete from Vn_DA_Topo"));
    ASSERT_TRUE(r.Edit());
    ASSERT_TRUE(r.SetFieldValue("Name", QlString("x")));
    EXPECT_EQ(r.Update(), id);
    EXPECT_EQ(dirty(), "0 0 0 0 0");
    EXPECT_EQ(log.Count(400, 29750), 0);
    EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnID = " + std::to_string(id) + " and VnSdriW = 10"),
              1);
}
