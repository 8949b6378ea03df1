// The Oracle vector dataset's Append on the kit's server: records of the
// memory provider and of another Oracle dataset loaded into datasets of each
// type, each checked against SQL over the table, the register and the
// spatial index; the field-matching and type-check tables, large
// geometries, the identifiers, the library tile, the grid rows, progress,
// the commit rule and bad input.
#include "OrcBoxRecords.h"

#include "Base/QlProgress.h"
#include "Base/QlRegistry.h"
#include "Base/QlTime.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoText.h"
#include "MemoryDataSource.h"
#include "MemoryRecordset.h"
#include "OrcEngine/QlOrcEditRecordset.h"
#include "OrcEngine/QlOrcSpatialIndex.h"
#include "Project/QlPrjCoordSys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Qel;
using MemoryEngine::MemoryDataset;
using MemoryEngine::MemoryDataSource;
using MemoryEngine::MemoryRecordset;

namespace {

using OrcTestKit::Diagonal;
using OrcTestKit::Square;

QlGeoPoint Point(double x, double y)
{
    QlGeoPoint p;
    p.Make(x, y);
    return p;
}

// A region of one ring with that many vertices around (x, y): its binary
// form grows by 16 bytes a vertex.
QlGeoRegion Ring(double x, double y, int vertices)
{
    // The circle is walked in vertices - 1 steps, each point 5 units from the centre, and the last
    // place is kept for the closing point.
    std::vector<QlPoint2D> ring;
    for (int i = 0; i < vertices - 1; ++i) {
        const double a = 2 * M_PI * i / (vertices - 1);
        ring.push_back({x + 5 * std::cos(a), y + 5 * std::sin(a)});
    }
    // Repeating the first point closes the ring and brings the count to exactly the number asked
    // for: 4373 vertices are 4372 steps round the circle and this one.
    ring.push_back(ring.front());
    QlGeoRegion g;
    g.Make(ring.data(), static_cast<int>(ring.size()));
    return g;
}

// The geometry is saved to a memory stream and the write position afterwards is its size. The size
// depends on the codec, so a check against stored bytes has to pass the dataset's codec and not
// the raw default.
size_t FormSize(const QlGeometry& g, QlDataCodec::CodecType codec = QlDataCodec::encRaw)
{
    QlMemoryStream m;
    m.Open(QlStreamStore, 256);
    g.Save(m, codec, true);
    return static_cast<size_t>(m.GetPosition());
}

// A memory recordset that fails to move on after a number of moves.
class FailingRecordset : public MemoryRecordset {
public:
    // The number of moves counts successful MoveNext calls and not records. The record a reader
    // starts on needs no move, so 1100 moves give 1101 readable records.
    FailingRecordset(MemoryDataset* d, const QlQueryDef& q, std::vector<Column> columns, int moves)
        : MemoryRecordset(d, q, std::move(columns)), m_left(moves)
    {
    }
    // Once the moves are used up the base class is not called, so the position stays on the last
    // record reached instead of running to the end. That is what sets a failed move apart from a
    // source that is simply finished.
    unsigned char MoveNext() override { return m_left-- > 0 ? MemoryRecordset::MoveNext() : 0; }

private:
    // Moves still allowed; it goes on below zero when MoveNext is called again after the failure.
    int m_left;
};


// The tests write through source and check through kit, which is a connection of its own and so
// sees committed rows only. Source records come from memory, and recordsets opened by All stay
// open until the test ends.
class QlOrcDatasetVectorAppendTest : public OrcTestKit::BoxSuite {
protected:
    void SetUp() override
    {
        Start("qlorcdatasetvectorappendtest");
        memory.Open();
    }
    void TearDown() override
    {
        // A recordset is released by the dataset that made it, which is why held keeps the two
        // together.
        for (auto& r : held)
            r.first->ReleaseRecordset(r.second);
        held.clear();
    }

    // A failed creation is recorded but does not stop the test, and null comes back. A test that
    // goes on to use the pointer has to assert on it first, since ASSERT macros cannot be used in
    // a function that returns a value.
    QlOrcDatasetVector* Dataset(const std::string& name, int type, int options = 0)
    {
        auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name.c_str(), type, options)));
        EXPECT_NE(d, nullptr);
        return d;
    }
    MemoryDataset* Memory(const std::string& name, int type)
    {
        // The dataset is opened here, so the tests can create fields and add records at once.
        MemoryDataset* m = memory.CreateMemoryDataset(name.c_str(), static_cast<QlDataset::DatasetType>(type));
        EXPECT_NE(m, nullptr);
        if (m)
            m->Open();
        return m;
    }
    // A general query of every record, geometry and attributes (options 3)
    // or attributes only (2).
    QlRecordset* All(QlDatasetVector* d, int options = 3)
    {
        QlQueryDef q;
        q.m_nQueryType = QlQueryDef::General;
        q.m_nOptions = static_cast<QlQueryDef::QueryOption>(options);
        q.m_nCursorType = QlQueryDef::OpenStatic;
        // Identifier order is asked for because the checks pair the record at position i with the
        // identifier that Append gives it.
        q.m_strSort = "order by VnID";
        QlRecordset* r = d->Query(q);
        EXPECT_NE(r, nullptr);
        // TearDown releases it, so callers must not release a recordset from All themselves.
        if (r)
            held.push_back({d, r});
        return r;
    }

    // Reads a single value as text. Any other number of rows comes back as a text such as "<0
    // rows>", so a failed comparison shows how many there were. The commit ends the kit's read
    // transaction, so the next query starts afresh and no lock is left on the table.
    std::string One(const std::string& sql)
    {
        const auto rows = OrcTestKit::Column(kit, sql);
        kit.TransCommit();
        return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
    }
    // A text that is not a number, "<0 rows>" among them, turns into 0 here. A check against 0
    // should therefore use count(*), which gives one row even over an empty table.
    long long Number(const std::string& sql) { return std::atoll(One(sql).c_str()); }
    double Real(const std::string& sql) { return std::strtod(One(sql).c_str(), nullptr); }
    // Reads the dataset's row in the register from the database, as text. Comparing it with
    // GetObjectCount shows whether the stored count and the one held by the object agree.
    std::string Reg(QlOrcDatasetVector* d, const std::string& column)
    {
        return One("select " + column + " from VnRegister where VnDatasetID = " + std::to_string(d->GetID()));
    }
    std::vector<std::vector<std::string>> Rows(const std::string& sql)
    {
        auto rows = OrcTestKit::Rows(kit, sql);
        kit.TransCommit();
        return rows;
    }
    // Taking the value uses it up: the sequence moves on and the number is lost to later records.
    // Call it after the other identifier checks.
    long long NextFromSequence(QlOrcDatasetVector* d)
    {
        return Number("select nextval('" + std::string(d->GetSequenceName().Cstr()) + "')");
    }

    MemoryDataSource memory;
    std::vector<std::pair<QlDatasetVector*, QlRecordset*>> held;
};

}  // namespace

// ---- Points: batches, identifiers, the register -----------------------------------------------

TEST_F(QlOrcDatasetVectorAppendTest, PointsInTwoBatchesNumberedFromOneWithTheSequenceAfterThem)
{
    QL_PG_REQUIRE();
    MemoryDataset* m = Memory("Pts", 1);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->CreateField("Rank", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(m->CreateField("Label", QlFieldInfo::Text, 20, 0));
    for (int i = 0; i < 1500; ++i) {
        // The points fill a grid of 50 columns and 30 rows. The last one, i = 1499, lies at (49,
        // 29), which gives the right and top bounds expected in the register below.
        const QlGeoPoint p = Point(i % 50, i / 50);
        m->AddRecord(&p, {QlVariant(i * 3), QlVariant(QlString(("p" + std::to_string(i)).c_str()))});
    }
    QlOrcDatasetVector* d = Dataset("Points", 1);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->CreateField("Rank", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(d->CreateField("Label", QlFieldInfo::Text, 20, 0));
    QlRecordset* r = All(m);
    ASSERT_NE(r, nullptr);
    // The count is taken before the append so that the difference holds its own insert statements
    // and nothing sent earlier.
    const size_t before = SentWith("(VnID,VnX,VnY,");
    ASSERT_TRUE(d->Append(r, 1, ""));
    // Two array executions: 1024 rows and 476.
    EXPECT_EQ(SentWith("(VnID,VnX,VnY,") - before, 2u);
    const std::string t = Table(d);
    EXPECT_EQ(Number("select count(*) from " + t), 1500);
    EXPECT_EQ(Number("select min(VnID) from " + t), 1);
    EXPECT_EQ(Number("select max(VnID) from " + t), 1500);
    // Record i gets identifier i + 1, so each column can be worked out again from VnID. For VnID
    // 52, i is 51: Rank 153, Label "p51", VnX 1 and VnY 1. A record written with another one's
    // values would drop out of the count.
    EXPECT_EQ(Number("select count(*) from " + t + " where Rank = (VnID - 1) * 3 and Label = 'p' || (VnID - 1) and "
                     "VnX = (VnID - 1) % 50 and VnY = (VnID - 1) / 50"),
              1500);
    EXPECT_EQ(Reg(d, "VnRecordCount"), "1500");
    EXPECT_EQ(d->GetObjectCount(), 1500);
    EXPECT_DOUBLE_EQ(std::atof(Reg(d, "VnRight").c_str()), 49);
    EXPECT_DOUBLE_EQ(std::atof(Reg(d, "VnTop").c_str()), 29);
    EXPECT_EQ(Reg(d, "VnOnceFetchCount"), "4096");
    // The sequence goes on after them.
    EXPECT_EQ(NextFromSequence(d), 1501);
}

TEST_F(QlOrcDatasetVectorAppendTest, NewIdentifiersFollowTheLargestAndTheSequenceStaysUsable)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Dataset("After41", 1);
    ASSERT_NE(d, nullptr);
    std::vector<OrcTestKit::Box> boxes;
    for (int i = 1; i <= 41; ++i)
        boxes.push_back({i, double(i), double(i), double(i), double(i)});
    Fill(d, boxes, true);  // rows written around the sequence
    MemoryDataset* m = Memory("Ten", 1);
    for (int i = 0; i < 10; ++i) {
        const QlGeoPoint p = Point(100 + i, 0);
        m->AddRecord(&p);
    }
    ASSERT_TRUE(d->Append(All(m), 1, ""));
    // Identifiers 1 to 41 were written without drawing on the sequence, so numbering taken from
    // the sequence alone would collide with them. The ten new records have to start after the
    // largest stored identifier.
    EXPECT_EQ(One("select string_agg(VnID::text, ',' order by VnID) from " + Table(d) + " where VnID > 41"),
              "42,43,44,45,46,47,48,49,50,51");
    EXPECT_EQ(Reg(d, "VnRecordCount"), "51");
    // An edit recordset's new record takes the next identifier.
    QlQueryDef q;
    q.m_nQueryType = QlQueryDef::General;
    q.m_nOptions = static_cast<QlQueryDef::QueryOption>(3);
    q.m_nCursorType = QlQueryDef::OpenDynamic;
    // No record meets this filter, so the recordset opens empty and serves only to add one.
    q.m_strFilter = "1<0";
    QlRecordset* e = d->Query(q);
    ASSERT_NE(e, nullptr);
    QlGeoPoint p = Point(7, 7);
    ASSERT_TRUE(e->AddNew(&p, 0));
    // Update returns the identifier of the new record. The append ended at 51, and 52 shows that
    // it also moved the sequence, from which single edits are numbered.
    EXPECT_EQ(e->Update(), 52);
    d->ReleaseRecordset(e);
    // A second append goes on after it.
    ASSERT_TRUE(d->Append(All(m), 1, ""));
    // The ten points are appended a second time. VnX >= 100 leaves out the boxes and the edited
    // point at 7, and VnID > 52 leaves out the first ten, so the smallest one left is the first of
    // the second append.
    EXPECT_EQ(Number("select min(VnID) from " + Table(d) + " where VnX >= 100 and VnID > 52"), 53);
    // 41 boxes, 10 points, 1 edited record and 10 points again make 62. Counting distinct
    // identifiers also shows that none was given twice.
    EXPECT_EQ(Number("select count(distinct VnID) from " + Table(d)), 62);
    EXPECT_EQ(Reg(d, "VnRecordCount"), "62");
}

// ---- Regions: measures, large geometries, records without geometry ----------------------------

TEST_F(QlOrcDatasetVectorAppendTest, RegionsCarryBoundsMeasuresAndTheirWholeForms)
{
    QL_PG_REQUIRE();
    MemoryDataset* m = Memory("Regs", 5);
    std::vector<QlGeoRegion> kept;
    for (int i = 0; i < 300; ++i) {
        // The squares stand 10 apart with sides from 1 to 7, so they do not overlap, and
        // neighbours differ in size. A row that got another record's bounds or measures would
        // show.
        kept.push_back(Square((i % 20) * 10, (i / 20) * 10, 1 + i % 7));
        m->AddRecord(&kept.back());
    }
    // One form of about 70000 bytes, written after the batches.
    const int vertices = 4373;
    // At 16 bytes a vertex the points alone take 69968 bytes, more than the 65536 of a batch slot.
    QlGeoRegion big = Ring(500, 500, vertices);
    m->AddRecord(&big);
    // A record without geometry takes no row.
    m->AddRecord(nullptr);
    QlOrcDatasetVector* d = Dataset("Regions", 5);
    ASSERT_NE(d, nullptr);
    // The size is measured in the codec the dataset stores with, since another codec could give
    // another length.
    const size_t bigSize = FormSize(big, d->GetCodecType());
    // Makes sure that the form, with its 4 bytes of length, really is too large for a slot. If the
    // codec or the vertex count changed, the test could otherwise pass without reaching the path
    // for large forms.
    ASSERT_GT(bigSize + 4, 65536u);
    ASSERT_TRUE(d->Append(All(m), 1, ""));
    const std::string t = Table(d);
    // 302 records went in and 301 come out: 300 squares and the large region. The largest
    // identifier is 301 as well, so the record without geometry used up no number.
    EXPECT_EQ(Number("select count(*) from " + t), 301);
    EXPECT_EQ(Reg(d, "VnRecordCount"), "301");
    EXPECT_EQ(Number("select max(VnID) from " + t), 301);
    // The register counts the 4 bytes of length along with the form.
    EXPECT_EQ(std::atoll(Reg(d, "VnMaxGeometrySize").c_str()), static_cast<long long>(bigSize + 4));
    // Every square's stored bounds, granule, area and perimeter.
    const auto rows = Rows("select VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnGranule, VnArea, VnPerimeter from " +
                           t + " where VnID <= 300 order by VnID");
    ASSERT_EQ(rows.size(), 300u);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Rows come in identifier order, so row i belongs to kept[i]. W, N, E and S in the query
        // stand against left, top, right and bottom here.
        const QlRect2D b = kept[i].GetBounds();
        const double side = 1 + i % 7;
        EXPECT_DOUBLE_EQ(std::atof(rows[i][1].c_str()), b.left) << i;
        EXPECT_DOUBLE_EQ(std::atof(rows[i][2].c_str()), b.top) << i;
        EXPECT_DOUBLE_EQ(std::atof(rows[i][3].c_str()), b.right) << i;
        EXPECT_DOUBLE_EQ(std::atof(rows[i][4].c_str()), b.bottom) << i;
        // Width and height of a square are equal, so the granule is simply its side.
        EXPECT_DOUBLE_EQ(std::atof(rows[i][5].c_str()), side) << i;
        EXPECT_NEAR(std::atof(rows[i][6].c_str()), side * side, 1e-9) << i;
        EXPECT_NEAR(std::atof(rows[i][7].c_str()), 4 * side, 1e-9) << i;
    }
    // The large region reads back whole, as does a small one.
    QlRecordset* back = All(d);
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->SeekID(301));
    // GetGeometry fills the pointer through a reference and the caller owns the result. The same
    // pointer is used for both reads, so it is deleted once, after the last of them.
    QlGeometry* g = nullptr;
    ASSERT_TRUE(back->GetGeometry(g));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(static_cast<QlGeoRegion*>(g)->GetPointCount(), vertices);
    EXPECT_NEAR(g->GetArea(), big.GetArea(), 1e-6);
    // Identifier 17 is the record at index 16. It is read after the large one, so a buffer left
    // over from the large form would show in its area.
    ASSERT_TRUE(back->SeekID(17));
    ASSERT_TRUE(back->GetGeometry(g));
    EXPECT_NEAR(g->GetArea(), kept[16].GetArea(), 1e-9);
    delete g;
}

TEST_F(QlOrcDatasetVectorAppendTest, FormsAroundTheSlotBorderAndEmptyOnes)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Dataset("Border", 3);
    ASSERT_NE(d, nullptr);
    // Lines whose forms take 65532 and 65533 bytes (the slot holds 65532
    // after the length).
    MemoryDataset* m = Memory("Lines", 3);
    std::vector<std::unique_ptr<QlGeoLine>> lines;
    for (size_t target : {size_t(65532), size_t(65533)}) {
        std::vector<QlPoint2D> points;
        size_t n = 2;
        auto line = std::make_unique<QlGeoLine>();
        // Points are added one at a time until the form, measured in the dataset's codec, is no
        // smaller than the target.
        for (;; ++n) {
            points.clear();
            for (size_t k = 0; k < n; ++k)
                points.push_back({double(k), double(k % 3)});
            line->Make(points.data(), static_cast<int>(n));
            if (FormSize(*line, d->GetCodecType()) >= target)
                break;
        }
        lines.push_back(std::move(line));
    }
    for (auto& l : lines)
        m->AddRecord(l.get());
    ASSERT_TRUE(d->Append(All(m), 1, ""));
    QlRecordset* back = All(d);
    ASSERT_NE(back, nullptr);
    for (int id = 1; id <= 2; ++id) {
        ASSERT_TRUE(back->SeekID(id));
        QlGeometry* g = nullptr;
        ASSERT_TRUE(back->GetGeometry(g)) << id;
        EXPECT_EQ(static_cast<QlGeoLine*>(g)->GetPointCount(), lines[size_t(id - 1)]->GetPointCount()) << id;
        delete g;
    }
    // The column holds the form alone. The 4 bytes of length that count towards the slot and
    // towards VnMaxGeometrySize are not part of the stored value.
    EXPECT_EQ(Number("select length(VnGeometry) from " + Table(d) + " where VnID = 1"),
              static_cast<long long>(FormSize(*lines[0], d->GetCodecType())));
}

// ---- Field matching and the type checks -------------------------------------------------------

TEST_F(QlOrcDatasetVectorAppendTest, FieldsMeetByNameAndType)
{
    QL_PG_REQUIRE();
    MemoryDataset* m = Memory("Src", 0);
    // The numbers are field types, from in the source and to in the dataset. meets says whether
    // the value must arrive. BigToBig has the same type on both sides and still does not: it
    // matches, but type 16 has no bind.
    struct Case {
        const char* name;
        int from;
        int to;  // -1: the dataset lacks the field
        bool meets;
    };
    const Case cases[] = {
        {"DblToSingle", 7, 6, true}, {"SingleToDbl", 6, 7, true}, {"DblToInt", 7, 4, false},
        {"IntToShort", 4, 3, true},  {"TextToMemo", 10, 12, true}, {"IntToBinary", 4, 11, false},
        {"Missing", 4, -1, false},   {"TextToInt", 10, 4, false}, {"BigToBig", 16, 16, false},
    };
    QlOrcDatasetVector* d = Dataset("Matched", 0);
    ASSERT_NE(d, nullptr);
    std::vector<QlVariant> values;
    for (const Case& c : cases) {
        ASSERT_TRUE(m->CreateField(c.name, static_cast<QlFieldInfo::FieldType>(c.from), c.from == 10 ? 20 : 8, 0));
        if (c.to >= 0) {
            ASSERT_TRUE(d->CreateField(c.name, static_cast<QlFieldInfo::FieldType>(c.to), c.to == 10 ? 20 : 8, 0))
                << c.name;
        }
        // The values are picked so that the stored number tells what happened: 7.5 for types 6 and
        // 7, and 7 for the rest. The text is "7" so that the memo column can be read back as a
        // number too.
        values.push_back(c.from == 10                 ? QlVariant(QlString("7"))
                         : c.from == 4 || c.from == 16 ? QlVariant(7)
                                                       : QlVariant(7.5));
    }
    // The dataset is of type 0 and has no geometry, so null is passed here and the query below
    // asks for attributes only.
    m->AddRecord(nullptr, values);
    log.Reset();
    ASSERT_TRUE(d->Append(All(m, 2), 1, ""));
    EXPECT_GE(log.Count(400, 24438), 1);
    // A matched field of a type without a bind is left out, once.
    EXPECT_EQ(log.Count(300, 39880), 1);
    const auto rows = Rows("select * from " + Table(d));
    ASSERT_EQ(rows.size(), 1u);
    for (const Case& c : cases) {
        // There is no column to read for a field the dataset lacks. Its part of the test is that
        // Append still succeeds.
        if (c.to < 0)
            continue;
        const std::string stored = One("select " + std::string(c.name) + " from " + Table(d));
        if (c.meets) {
            EXPECT_EQ(std::atof(stored.c_str()), c.from == 6 || c.from == 7 ? 7.5 : 7.0) << c.name;
        } else {
            // A column that got no value may be null, which reads as an empty text, or hold a
            // default of 0. Both count as not written; a 7 would not.
            EXPECT_TRUE(stored.empty() || std::atof(stored.c_str()) == 0) << c.name << " " << stored;
        }
    }
}

TEST_F(QlOrcDatasetVectorAppendTest, EveryBoundTypeStoresItsValueAndNull)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Dataset("Typed", 0);
    ASSERT_NE(d, nullptr);
    MemoryDataset* m = Memory("Typed", 0);
    struct Case {
        const char* name;
        int type;
        QlVariant value;
        const char* stored;
    };
    const QlTime when(2024, 5, 17, 13, 45, 30);
    // Most values come back as they went in. FBool is the exception: it is given 5 and has to be
    // stored as 1.
    const Case cases[] = {
        {"FBool", 1, QlVariant(5), "1"},
        {"FShort", 3, QlVariant(-12), "-12"},
        {"FInt", 4, QlVariant(123456), "123456"},
        {"FMoney", 5, QlVariant(12.25), "12.25"},
        {"FSingle", 6, QlVariant(0.5), "0.5"},
        {"FDouble", 7, QlVariant(-3.125), "-3.125"},
        {"FDate", 8, QlVariant(when), "2024-05-17 13:45:30"},
        {"FText", 10, QlVariant(QlString("abc")), "abc"},
        {"FMemo", 12, QlVariant(QlString("a long text")), "a long text"},
        {"FWide", 127, QlVariant(QlString("wide")), "wide"},
    };
    // The first record carries a value in each field and the second a null in each, so they become
    // VnID 1 and VnID 2 in the checks below.
    std::vector<QlVariant> values, nulls;
    for (const Case& c : cases) {
        const int size = c.type == 10 || c.type == 127 ? 20 : 8;
        ASSERT_TRUE(m->CreateField(c.name, static_cast<QlFieldInfo::FieldType>(c.type), size, 0));
        ASSERT_TRUE(d->CreateField(c.name, static_cast<QlFieldInfo::FieldType>(c.type), size, 0)) << c.name;
        values.push_back(c.value);
        nulls.push_back(QlVariant());
    }
    // A time-stamp field of a column made by SQL.
    ASSERT_TRUE(Sql("alter table " + Table(d) + " add column FStamp timestamp(0)"));
    // The column was added behind the dataset's back, so the field is described first and the
    // field list read again after it. Both have to come before Append, which matches against the
    // fields the dataset knows.
    ASSERT_TRUE(d->SetFieldInfo("FStamp", "FStamp", QlFieldInfo::TimeStamp, "", "", 1));
    ASSERT_TRUE(d->QueryFieldInfos());
    ASSERT_TRUE(m->CreateField("FStamp", QlFieldInfo::TimeStamp, 8, 0));
    values.push_back(QlVariant(when));
    nulls.push_back(QlVariant());
    m->AddRecord(nullptr, values);
    m->AddRecord(nullptr, nulls);
    ASSERT_TRUE(d->Append(All(m, 2), 1, ""));
    for (const Case& c : cases) {
        // Dates are formatted explicitly because the plain text form of a date depends on the
        // server's DateStyle setting.
        const std::string column = c.type == 8 ? "to_char(" + std::string(c.name) + ", 'YYYY-MM-DD HH24:MI:SS')"
                                               : std::string(c.name) + "::text";
        std::string stored = One("select " + column + " from " + Table(d) + " where VnID = 1");
        // Numbers are compared by value, since the column's scale may change the text: 12.25 and
        // 12.2500 are the same amount.
        if (c.type == 5 || c.type == 6 || c.type == 7) {
            EXPECT_DOUBLE_EQ(std::atof(stored.c_str()), std::atof(c.stored)) << c.name;
        } else {
            EXPECT_EQ(stored, c.stored) << c.name;
        }
        EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnID = 2 and " + c.name + " is null"), 1)
            << c.name;
    }
    EXPECT_EQ(One("select to_char(FStamp, 'YYYY-MM-DD HH24:MI:SS') from " + Table(d) + " where VnID = 1"),
              "2024-05-17 13:45:30");
    EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnID = 2 and FStamp is null"), 1);
}

TEST_F(QlOrcDatasetVectorAppendTest, TypeChecksAndRefusals)
{
    QL_PG_REQUIRE();
    MemoryDataset* lines = Memory("L", 3);
    MemoryDataset* network = Memory("N", 4);
    MemoryDataset* regions = Memory("R", 5);
    QlGeoLine l = Diagonal(0, 0, 1);
    QlGeoRegion s = Square(0, 0, 1);
    lines->AddRecord(&l);
    network->AddRecord(&l);
    regions->AddRecord(&s);
    QlOrcDatasetVector* lineSet = Dataset("LineSet", 3);
    QlOrcDatasetVector* netSet = Dataset("NetSet", 4);
    QlOrcDatasetVector* cadSet = Dataset("CadSet", 149);
    ASSERT_TRUE(lineSet && netSet && cadSet);
    // message is the error expected in the log, or 0 where none is checked. options goes to All,
    // so 2 offers the source without its geometry.
    struct Case {
        QlDatasetVector* from;
        int options;
        QlOrcDatasetVector* into;
        bool ok;
        int message;
    };
    // The order counts for the checks after the loop. The CAD set takes the region before the
    // line, hence "5,3", and the line set ends with one record, from the type 4 source. That pair
    // works one way only: type 4 goes into type 3, but type 3 is refused by type 4.
    const Case cases[] = {
        {lines, 3, netSet, false, 24408},  {network, 3, lineSet, true, 0}, {regions, 3, cadSet, true, 0},
        {lines, 3, cadSet, true, 0},       {lines, 2, lineSet, false, 24439}, {regions, 3, lineSet, false, 24408},
    };
    for (const Case& c : cases) {
        log.Reset();
        // Several cases share a target, so the count is compared with the one just before the
        // case. A refused append must leave it unchanged.
        const int before = c.into->GetObjectCount();
        EXPECT_EQ(c.into->Append(All(c.from, c.options), 1, "") != 0, c.ok) << c.from->GetName().Cstr();
        if (c.message) {
            EXPECT_EQ(log.Count(400, c.message), 1) << c.from->GetName().Cstr();
        }
        EXPECT_EQ(c.into->GetObjectCount(), before + (c.ok ? 1 : 0));
    }
    // The CAD rows keep their geometry types.
    EXPECT_EQ(One("select string_agg(VnGeoType::text, ',' order by VnID) from " + Table(cadSet)), "5,3");
    // No recordset; no records.
    log.Reset();
    EXPECT_FALSE(lineSet->Append(nullptr, 1, ""));
    EXPECT_EQ(log.Count(400, 29300), 1);
    MemoryDataset* empty = Memory("E", 3);
    log.Reset();
    // A source without records is not an error: Append returns success with a message of level
    // 100, and the line set keeps its one record. A null recordset above is refused.
    EXPECT_TRUE(lineSet->Append(All(empty), 1, ""));
    EXPECT_EQ(log.Count(100, 29769), 1);
    EXPECT_EQ(lineSet->GetObjectCount(), 1);
}

// ---- Indexes ------------------------------------------------------------------------------

TEST_F(QlOrcDatasetVectorAppendTest, AppendedRecordsAreFoundThroughEachIndexKind)
{
    QL_PG_REQUIRE();
    for (int kind : {int(IndexRTree), int(IndexQuadTreeKey), int(IndexDynamicGrid)}) {
        SCOPED_TRACE(kind);
        QlOrcDatasetVector* d = Dataset("Indexed" + std::to_string(kind), 5);
        ASSERT_NE(d, nullptr);
        std::vector<OrcTestKit::Box> boxes;
        for (int i = 0; i < 20; ++i)
            boxes.push_back({i + 1, double(i * 5), double(i * 5 + 2), double(i * 5 + 2), double(i * 5)});
        Fill(d, boxes);
        // The index is built over the first 20 boxes only, so the 200 appended squares can be
        // found through it only if Append keeps it up to date.
        Index(d, kind);
        MemoryDataset* m = Memory("Add" + std::to_string(kind), 5);
        std::vector<QlGeoRegion> squares;
        for (int i = 0; i < 200; ++i)
            squares.push_back(Square((i % 10) * 9 + 1, (i / 10) * 5 + 1, 2));
        for (QlGeoRegion& s : squares)
            m->AddRecord(&s);
        ASSERT_TRUE(d->Append(All(m), 1, ""));
        // Every seventeenth square is looked up, 12 of the 200, to keep the number of queries low.
        // The boxes hold identifiers 1 to 20, so square i has 21 + i.
        for (int i = 0; i < 200; i += 17) {
            const int id = 21 + i;
            EXPECT_TRUE(Found(d, squares[size_t(i)].GetBounds()).count(id)) << id;
        }
        if (kind == IndexDynamicGrid) {
            // The rows of the appended records against the cells computed here.
            long long cells = 0;
            for (QlGeoRegion& s : squares) {
                std::vector<QlPoint> out;
                // One level of cells of size 10 from the origin (0, 0). These figures have to
                // agree with the grid that Index builds, or the two counts cannot be compared.
                const double sizes[3] = {10, 0, 0};
                QlGeoOperator::ComputeGridCells(&s, QlPoint2D(0, 0), sizes, 1, out);
                cells += static_cast<long long>(out.size());
            }
            // The index table has a row for each cell a record touches, so a square across a cell
            // border counts more than once. VnOID > 20 leaves out the rows of the boxes.
            EXPECT_EQ(Number("select count(*) from VN_GDX_" + std::to_string(d->GetID()) + " where VnOID > 20"), cells);
        }
        if (kind == IndexRTree) {
            EXPECT_EQ(Reg(d, "VnIndexLevel"), "5");
        }
    }
}

TEST_F(QlOrcDatasetVectorAppendTest, LibraryTileRecordAndTileIdentifiers)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Dataset("Tiled", 5);
    ASSERT_NE(d, nullptr);
    std::vector<OrcTestKit::Box> boxes;
    for (int i = 0; i < 10; ++i)
        boxes.push_back({i + 1, double(i * 3), double(i * 3 + 2), double(i * 3 + 2), double(i * 3)});
    Fill(d, boxes);
    QlSpatialIndexInfo info(10.0, 10.0);
    ASSERT_TRUE(d->BuildSpatialIndex(info));
    ASSERT_EQ(d->GetInfo()->m_nIndexType, IndexLibTile);
    ASSERT_TRUE(d->HasFlag(0x10000));
    const std::string lib = d->GetMiniatureDtName().Cstr();
    const long long tilesBefore = Number("select count(*) from " + lib);
    // The name of the source dataset matters here: it becomes the name of the new tile.
    MemoryDataset* m = Memory("Sheet7", 5);
    std::vector<QlGeoRegion> squares;
    // The boxes end at x = 29, so the new squares lie well away from the area the index was built
    // over.
    for (int i = 0; i < 5; ++i)
        squares.push_back(Square(100 + i, 100, 1));
    for (QlGeoRegion& s : squares)
        m->AddRecord(&s);
    log.Reset();
    ASSERT_TRUE(d->Append(All(m), 1, ""));
    // The whole append makes one tile record and not one for each square. Being the newest, it has
    // the largest identifier, which is how it is found next.
    EXPECT_EQ(Number("select count(*) from " + lib), tilesBefore + 1);
    const long long tile = Number("select max(VnID) from " + lib);
    EXPECT_EQ(One("select VnLibTileName from " + lib + " where VnID = " + std::to_string(tile)), "Sheet7");
    EXPECT_EQ(Number("select VnRecordCount from " + lib + " where VnID = " + std::to_string(tile)), 5);
    EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnLibTileID = " + std::to_string(tile)), 5);
    // A comparison with <> passes over nulls, so this check alone would miss records without a
    // tile. The count of 5 above covers those.
    EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnID > 10 and VnLibTileID <> " +
                     std::to_string(tile)),
              0);
}

// ---- Sources of this provider, failing sources, progress, transactions -------------------------

TEST_F(QlOrcDatasetVectorAppendTest, FromAnotherOracleDataset)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* from = Dataset("FromLines", 3);
    ASSERT_NE(from, nullptr);
    ASSERT_TRUE(from->CreateField("Name", QlFieldInfo::Text, 20, 0));
    MemoryDataset* m = Memory("Seed", 3);
    ASSERT_TRUE(m->CreateField("Name", QlFieldInfo::Text, 20, 0));
    std::vector<QlGeoLine> kept;
    for (int i = 0; i < 150; ++i)
        kept.push_back(Diagonal(i, 0, 1 + i % 4));
    // Each ninth name is null, beginning with record 0: 0, 9 and so on up to 144, which makes the
    // 17 nulls counted below.
    for (int i = 0; i < 150; ++i)
        m->AddRecord(&kept[size_t(i)], {i % 9 ? QlVariant(QlString(("n" + std::to_string(i)).c_str())) : QlVariant()});
    ASSERT_TRUE(from->Append(All(m), 1, ""));
    QlOrcDatasetVector* into = Dataset("IntoLines", 3);
    ASSERT_NE(into, nullptr);
    ASSERT_TRUE(into->CreateField("Name", QlFieldInfo::Text, 20, 0));
    ASSERT_TRUE(into->Append(All(from), 1, ""));
    const std::string a = Table(from), b = Table(into);
    EXPECT_EQ(Number("select count(*) from " + b), 150);
    // The rows are paired by identifier and their forms compared byte for byte. "is not distinct
    // from" treats two nulls as equal; with a plain = the 17 records without a name would drop out
    // and leave 133.
    EXPECT_EQ(Number("select count(*) from " + a + " x join " + b +
                     " y on x.VnID = y.VnID and x.VnGeometry = y.VnGeometry and x.VnLength = y.VnLength and "
                     "x.Name is not distinct from y.Name"),
              150);
    EXPECT_EQ(Number("select count(*) from " + b + " where Name is null"), 17);
    // Identifier 4 is the record at index 3, the first one made with size 4.
    EXPECT_NEAR(Real("select VnLength from " + b + " where VnID = 4"), kept[3].GetLength(), 1e-9);
}

TEST_F(QlOrcDatasetVectorAppendTest, SourceFailingHalfWayKeepsTheRowsRead)
{
    QL_PG_REQUIRE();
    MemoryDataset* m = Memory("Half", 1);
    for (int i = 0; i < 1500; ++i) {
        const QlGeoPoint p = Point(i, i);
        m->AddRecord(&p);
    }
    QlQueryDef q;
    q.m_nQueryType = QlQueryDef::General;
    q.m_nOptions = static_cast<QlQueryDef::QueryOption>(3);
    std::vector<MemoryRecordset::Column> columns;
    ASSERT_TRUE(MemoryRecordset::ResolveColumns(*m, q.m_fields, columns));
    // This recordset is built by hand and lives on the stack, so it is not put into held: no
    // dataset made it and none may release it.
    FailingRecordset failing(m, q, columns, 1100);
    QlOrcDatasetVector* d = Dataset("HalfSet", 1);
    ASSERT_NE(d, nullptr);
    log.Reset();
    // Append reports the failure but keeps what it has read. This differs from a failing
    // statement, where nothing stays.
    EXPECT_FALSE(d->Append(&failing, 1, ""));
    EXPECT_EQ(log.Count(400, 39882), 1);
    // The first record and 1100 moves make 1101 rows: a full batch of 1024 and a last one of 77.
    // The unfinished batch has to be written too, and the register has to count it.
    EXPECT_EQ(Number("select count(*) from " + Table(d)), 1101);
    EXPECT_EQ(Reg(d, "VnRecordCount"), "1101");
    EXPECT_EQ(d->GetObjectCount(), 1101);
}

TEST_F(QlOrcDatasetVectorAppendTest, ProgressShowsTheRecordsOfEachFiftieth)
{
    QL_PG_REQUIRE();
    MemoryDataset* m = Memory("Prog", 0);
    ASSERT_TRUE(m->CreateField("N", QlFieldInfo::Int32, 4, 0));
    for (int i = 0; i < 1000; ++i)
        m->AddRecord(nullptr, {QlVariant(i)});
    QlOrcDatasetVector* d = Dataset("ProgSet", 0);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->CreateField("N", QlFieldInfo::Int32, 4, 0));
    OrcTestKit::ProgressSeen seen;
    QlString shown;
    // The setting belongs to the whole process, so its value is read first and put back after the
    // append.
    const bool had = QlRegistry::Root().Lookup("ShowProgress", shown);
    QlRegistry::Root().SetAt("ShowProgress", "true");
    QlProgress::SetProgressProc(OrcTestKit::WatchProgress, &seen);
    // The result is kept and asserted only after the callback is cleared. An ASSERT here would
    // leave the test at once, with the callback still pointing at the local seen.
    const bool ok = d->Append(All(m), 1, "") != 0;
    QlProgress::SetProgressProc(nullptr, nullptr);
    QlRegistry::Root().SetAt("ShowProgress", had ? shown : QlString());
    ASSERT_TRUE(ok);
    const std::string processing = "\xd5\xfd\xd4\xda\xb4\xa6\xc0\xed";
    std::vector<std::string> messages;
    for (const std::string& s : seen.messages)
        if (!s.empty())
            messages.push_back(s);
    ASSERT_FALSE(messages.empty());
    // The first message names record 2 and the next 52, a step of 50 records. The second is
    // checked only if it was shown.
    EXPECT_EQ(messages.front(), processing + "2/1000...");
    if (messages.size() > 1) {
        EXPECT_EQ(messages[1], processing + "52/1000...");
    }
    EXPECT_EQ(seen.positions.back(), 100);
    EXPECT_EQ(Number("select count(*) from " + Table(d)), 1000);
}

TEST_F(QlOrcDatasetVectorAppendTest, InsideATransactionNothingIsCommitted)
{
    QL_PG_REQUIRE();
    source.GetConnectionInfo().m_bTransacted = true;
    // The dataset is created before the transaction begins, so the rollback takes back the rows
    // and not the table the checks still query.
    QlOrcDatasetVector* d = Dataset("InTrans", 1);
    ASSERT_NE(d, nullptr);
    MemoryDataset* m = Memory("T", 1);
    for (int i = 0; i < 30; ++i) {
        const QlGeoPoint p = Point(i, 0);
        m->AddRecord(&p);
    }
    ASSERT_TRUE(source.BeginTrans());
    ASSERT_TRUE(d->Append(All(m), 1, ""));
    // The kit's connection does not see them yet.
    EXPECT_EQ(Number("select count(*) from " + Table(d)), 0);
    // The rollback has to undo the count in the register together with the rows, or the register
    // would speak of 30 records in an empty table.
    source.Rollback();
    EXPECT_EQ(Number("select count(*) from " + Table(d)), 0);
    EXPECT_EQ(Reg(d, "VnRecordCount"), "0");
    // The same append is repeated to show that the dataset still works after a rollback, and that
    // its rows appear once the caller commits.
    ASSERT_TRUE(source.BeginTrans());
    ASSERT_TRUE(d->Append(All(m), 1, ""));
    source.Commit();
    EXPECT_EQ(Number("select count(*) from " + Table(d)), 30);
    EXPECT_EQ(Reg(d, "VnRecordCount"), "30");
}

TEST_F(QlOrcDatasetVectorAppendTest, AFailingStatementRollsTheAppendBack)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Dataset("Failing", 0);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->CreateField("Code", QlFieldInfo::Int32, 4, 0));
    // Values the column refuses from record 1500 on.
    ASSERT_TRUE(Sql("alter table " + Table(d) + " add constraint small_code check (Code < 1500)"));
    MemoryDataset* m = Memory("Codes", 0);
    ASSERT_TRUE(m->CreateField("Code", QlFieldInfo::Int32, 4, 0));
    // Codes 0 to 1499 satisfy the constraint and 1500 is the first refused. In batches of 1024 the
    // first one goes through and the second fails, so the rollback has to take back rows already
    // sent.
    for (int i = 0; i < 2000; ++i)
        m->AddRecord(nullptr, {QlVariant(i)});
    EXPECT_FALSE(d->Append(All(m), 1, ""));
    EXPECT_EQ(Number("select count(*) from " + Table(d)), 0);
    EXPECT_EQ(Reg(d, "VnRecordCount"), "0");
    // The count held by the object must not run ahead of the table either.
    EXPECT_EQ(d->GetObjectCount(), 0);
}

// Scaled down in CTest: the bench loads a million.
TEST_F(QlOrcDatasetVectorAppendTest, ManyRecordsAndTextsInAnotherCharset)
{
    QL_PG_REQUIRE();
    MemoryDataset* m = Memory("Many", 1);
    ASSERT_TRUE(m->CreateField("Label", QlFieldInfo::Text, 20, 0));
    QlString gbk("\xd6\xd0\xce\xc4");  // "中文" in GBK
    // SetCharset only says how the bytes are to be read; it does not convert them. ChangeCharset
    // further down does the converting.
    gbk.SetCharset(QlTextCodec::GB2312Charset);
    for (int i = 0; i < 20000; ++i) {
        const QlGeoPoint p = Point(i % 1000, i / 1000);
        m->AddRecord(&p, {QlVariant(gbk)});
    }
    QlOrcDatasetVector* d = Dataset("ManySet", 1);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->CreateField("Label", QlFieldInfo::Text, 20, 0));
    ASSERT_TRUE(d->Append(All(m), 1, ""));
    EXPECT_EQ(Number("select count(*) from " + Table(d)), 20000);
    // 20000 records take many batches, and a distinct count equal to the total shows that no
    // identifier was used twice between them.
    EXPECT_EQ(Number("select count(distinct VnID) from " + Table(d)), 20000);
    // Stored in the dataset's charset, whatever the source's.
    QlString expected = gbk;
    // The expected text is a converted copy, so the query compares it with the column in the
    // charset the dataset stores.
    expected.ChangeCharset(d->GetCharset());
    EXPECT_EQ(Number("select count(*) from " + Table(d) + " where Label = '" + std::string(expected.Cstr()) + "'"),
              20000);
}

TEST_F(QlOrcDatasetVectorAppendTest, ThreeDimensionalPointsFillTheirRows)
{
    QL_PG_REQUIRE();
    MemoryDataset* m = Memory("P3", 101);
    for (int i = 0; i < 40; ++i) {
        const QlGeoPoint p = Point(i, 2 * i);
        m->AddRecord(&p);
    }
    QlOrcDatasetVector* d = Dataset("Points3D", 101);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->Append(All(m), 1, ""));
    // The source points are made from x and y only, so VnZ has to be filled with 0 and not left
    // null. Record i lies at (i, 2i) and has identifier i + 1, hence VnX = VnID - 1.
    EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnY = 2 * VnX and VnX = VnID - 1 and VnZ = 0"), 40);
    EXPECT_EQ(Reg(d, "VnRecordCount"), "40");
    EXPECT_EQ(d->GetObjectCount(), 40);
}

TEST_F(QlOrcDatasetVectorAppendTest, LongitudeLatitudeMeasuresOnTheSpheroid)
{
    QL_PG_REQUIRE();
    // The coordinate system is set on the source before the two datasets are created, and their
    // measures are expected to follow it.
    source.SetPrjCoordSys(QlPrjCoordSys(PCS_EARTH_LONGITUDE_LATITUDE));
    QlPrjCoordSys projection = source.GetPrjCoordSys();
    const double axis = projection.GetGeoCoordSys().GetHorizonDatum().GetSpheroid().GetAxis();
    ASSERT_GT(axis, 0);
    MemoryDataset* regions = Memory("LonLatRegions", 5);
    MemoryDataset* lines = Memory("LonLatLines", 3);
    QlGeoRegion square = Square(0.1, 0.2, 0.01);
    QlGeoLine line = Diagonal(0.1, 0.2, 0.01);
    regions->AddRecord(&square);
    lines->AddRecord(&line);
    QlOrcDatasetVector* r = Dataset("LonLatR", 5);
    QlOrcDatasetVector* l = Dataset("LonLatL", 3);
    ASSERT_TRUE(r && l);
    ASSERT_TRUE(r->Append(All(regions), 1, ""));
    ASSERT_TRUE(l->Append(All(lines), 1, ""));
    // The expected length is worked out on the spheroid from its axis, with the same operator for
    // the region's outline and the line.
    const double perimeter = QlGeoOperator::GetRadianDistance(&square, axis);
    ASSERT_GT(perimeter, 0);
    // The tolerance is a share of the value, because lengths in metres are too large for a fixed
    // one as small as those of the flat tests.
    EXPECT_NEAR(Real("select VnPerimeter from " + Table(r)), perimeter, perimeter * 1e-12);
    const double area = square.GetArea(&projection);
    EXPECT_NEAR(Real("select VnArea from " + Table(r)), area, std::fabs(area) * 1e-12);
    // In square degrees the area is about 0.0001. Without this check the comparison above would
    // also pass if both sides were measured on the plane.
    EXPECT_GT(area, 1000 * square.GetArea());  // square metres, not square degrees
    const double length = QlGeoOperator::GetRadianDistance(&line, axis);
    EXPECT_NEAR(Real("select VnLength from " + Table(l)), length, length * 1e-12);
}
