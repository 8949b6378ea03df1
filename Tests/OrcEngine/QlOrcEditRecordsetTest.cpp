// The Oracle edit recordset on the kit's server: creation by a general query
// and by a list of IDs (the IDs collected and the path taken), the row
// fetched by ID, and the pending values of every field type as a table
// (value written, bind type and length), with the refusals of bad input.
#include "OrcDatasetKit.h"
#include "OrcEditTestAccess.h"
#include "OrcTestAccess.h"

#include "Base/QlMemoryStream.h"
#include "Base/QlTime.h"
#include "Engine/QlJoinItem.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlDataCodec.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoText.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcEditRecordset.h"
#include "OrcEngine/QlOrcSpatialIndex.h"
#include "Geometry/QlGeoFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Qel;
using Edit = QlOrcEditRecordsetTestAccess;

namespace {

// Fixture for the tests below. Its helpers build tables and geometries by direct SQL, make query
// definitions, and turn IDs, variants and field values into plain types that compare with ==. A
// typical test creates a dataset, fills it, opens a recordset on it and then compares what the
// recordset holds with the statements sent.
class QlOrcEditRecordsetTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override { Start("qlorceditrecordsettest"); }

    // Take the size of the statement log before an action and pass it here afterwards to get what
    // the action sent. The start is clamped to the log's size, so a position past the end gives an
    // empty list and not an iterator out of range.
    std::vector<std::string> SentSince(size_t first)
    {
        std::vector<std::string> all = Oci::OciFaultStatements(Env());
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(first, all.size())), all.end());
    }

    // A region dataset: a national text before an integer, then a text, a
    // double and a date; the integer defaults to 7.
    QlOrcDatasetVector* Parcels(const char* name, int options = 0)
    {
        // Type 5 is the region type, the same number the geometry tests expect from GetType of a
        // region. A failed creation is reported here and returned as null, so callers assert on
        // the pointer before they use it.
        auto* made = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name, 5, options)));
        EXPECT_NE(made, nullptr);
        if (!made)
            return nullptr;
        EXPECT_TRUE(made->CreateField("Wide", QlFieldInfo::WideText, 10, 0));
        // Kind is described by a whole QlFieldInfo because the short form of CreateField used for
        // the other fields takes no default value. NewRecordReadsItsPendingValuesAndDefaults
        // depends on this 7.
        QlFieldInfo kind;
        kind.m_strName = "Kind";
        kind.m_nType = QlFieldInfo::Int32;
        kind.m_nSize = 4;
        kind.m_strDefaultValue = "7";
        EXPECT_TRUE(made->CreateField(kind));
        EXPECT_TRUE(made->CreateField("Name", QlFieldInfo::Text, 20, 0));
        EXPECT_TRUE(made->CreateField("Weight", QlFieldInfo::Double, 8, 0));
        EXPECT_TRUE(made->CreateField("Born", QlFieldInfo::Date, 8, 0));
        return made;
    }

    // Records 1 to count (kind i % 3, name "n<i>", a 12-byte geometry), and
    // the stored count of the register.
    void Fill(QlOrcDatasetVector* d, int count, int stored = -1)
    {
        // Record i has the bounds i to i + 1 on both axes, so record 3 covers 3 to 4. Its geometry
        // is one byte repeated twelve times, enough to recognise a row but not a real geometry;
        // Squares replaces it where one is needed. Without the lpad, numbers below 16 would give
        // one hex digit and so six bytes.
        const std::string t = d->GetTableName().Cstr();
        // An ASSERT inside a helper returns from the helper alone. The test is marked as failed
        // but goes on after the call, so later failures can follow from this one.
        ASSERT_TRUE(Sql("insert into " + t +
                        "(vnid, vnsdriw, vnsdrin, vnsdrie, vnsdris, vngeometry, wide, kind, name, weight, born) "
                        "select i, i, i + 1, i + 1, i, decode(repeat(lpad(to_hex(i % 256), 2, '0'), 12), 'hex'), "
                        "'w' || i, i % 3, 'n' || i, i / 4.0, timestamp '2001-02-03' + i * interval '1 day' from "
                        "generate_series(1, " +
                        std::to_string(count) + ") i"));
        // A negative stored count stands for "the same as the rows". Pass another number to make
        // the register disagree with the table.
        SetStored(d, stored < 0 ? count : stored);
    }
    // The long-transaction columns of a dataset.
    void AddCheckColumns(QlOrcDatasetVector* d)
    {
        // The columns are added only if the table lacks them, so this works whether or not the
        // dataset's options have created them. Call it before any SQL that names these columns.
        ASSERT_TRUE(Sql("alter table " + std::string(d->GetTableName().Cstr()) +
                        " add column if not exists VnCheckedUserID int default 0, add column if not exists "
                        "VnEditState int default 0"));
    }
    // Record i's geometry the square of its bounds, in one array update.
    void Squares(QlOrcDatasetVector* d, int count)
    {
        // The encoded geometries differ in length but an array bind needs a fixed step, so the
        // work takes two passes: encode each geometry and find the longest, then lay them out at
        // that stride in one block.
        std::vector<int32_t> ids(static_cast<size_t>(count));
        std::vector<std::vector<unsigned char>> blobs(static_cast<size_t>(count));
        size_t stride = 0;
        for (int i = 1; i <= count; ++i) {
            QlGeoRegion g;
            // The ring repeats its first point at the end, hence five points for four corners. For
            // i = 3 it runs from (3, 3) over (4, 3), (4, 4) and (3, 4) back to (3, 3), which
            // matches the bounds columns written by Fill.
            const QlPoint2D ring[] = {{double(i), double(i)}, {i + 1.0, double(i)}, {i + 1.0, i + 1.0},
                                      {double(i), i + 1.0}, {double(i), double(i)}};
            g.Make(ring, 5);
            QlMemoryStream m;
            ASSERT_TRUE(m.Open(QlStreamStore, 0));
            ASSERT_TRUE(g.Save(m, QlDataCodec::encRaw, true));
            // After saving, the stream's position is the number of bytes written, so it marks the
            // end of the data to copy.
            blobs[static_cast<size_t>(i - 1)].assign(m.GetData(), m.GetData() + m.GetPosition());
            // The four extra bytes hold the length that goes in front of each value.
            stride = std::max(stride, blobs[static_cast<size_t>(i - 1)].size() + 4);
            ids[static_cast<size_t>(i - 1)] = i;
        }
        std::vector<unsigned char> raw(stride * static_cast<size_t>(count));
        for (size_t i = 0; i < blobs.size(); ++i) {
            const uint32_t length = uint32_t(blobs[i].size());
            // An SQLT_LVB value is a four-byte length followed by its bytes. The server reads as
            // many bytes as the length says, so the padding up to the stride is never stored.
            std::memcpy(&raw[i * stride], &length, 4);
            std::memcpy(&raw[i * stride + 4], blobs[i].data(), blobs[i].size());
        }
        // Indicators of 0 mean "not null". Both binds can share the one array because neither the
        // geometries nor the IDs contain a null.
        std::vector<short> present(static_cast<size_t>(count), 0);
        QlOCICursor c(&kit);
        c.Open();
        c.Prepare(("update " + std::string(d->GetTableName().Cstr()) + " set VnGeometry = :g where VnID = :i").c_str());
        c.BindByPos(1, raw.data(), int(stride), present.data(), Oci::SQLT_LVB);
        c.BindByPos(2, ids.data(), 4, present.data(), Oci::SQLT_INT);
        // The statement runs once for each array element: iteration k takes the k-th geometry and
        // the k-th ID. The arrays must therefore stay in step and live until Execute returns.
        c.Execute(count, __FILE__, __LINE__);
        c.Close();
        // Uncommitted changes are visible only to the session that made them, so the new
        // geometries are committed before any recordset reads them.
        ASSERT_TRUE(kit.TransCommit());
    }
    void SetStored(QlOrcDatasetVector* d, int count)
    {
        // Changes the count in the register and leaves the table alone, which lets a test set a
        // stored count that is higher than the number of rows.
        ASSERT_TRUE(Sql("update VnRegister set VnRecordCount = " + std::to_string(count) +
                        " where VnDatasetID = " + std::to_string(d->GetID())));
    }

    // The base of the queries in these tests: IDs starts from it, and the rectangle and join tests
    // change its type or add to it. A filter or sort left empty adds no condition and no order.
    static QlQueryDef General(const char* filter = "", const char* sort = "", int options = 3)
    {
        QlQueryDef q;
        q.m_nQueryType = QlQueryDef::General;
        q.m_nOptions = static_cast<QlQueryDef::QueryOption>(options);
        q.m_nCursorType = QlQueryDef::OpenDynamic;
        q.m_strFilter = filter;
        q.m_strSort = sort;
        return q;
    }
    static QlQueryDef IDs(const std::vector<int>& ids, const char* sort = "")
    {
        // Takes the options and cursor type from General, then changes the query type. The IDs are
        // added in the order given, repeats included, because the order itself is under test.
        QlQueryDef q = General("", sort);
        q.m_nQueryType = QlQueryDef::IDs;
        for (int id : ids)
            q.m_ids.Add(id);
        return q;
    }
    static std::vector<int> Ids(const QlOrcEditRecordset& r)
    {
        // Copies the collected IDs into a vector, so that a later move or edit of the recordset
        // cannot change what the test compares.
        const QlArray<int>& ids = Edit::IDs(r);
        return std::vector<int>(ids.begin(), ids.end());
    }
    static std::string Text(const QlVariant& v)
    {
        // A null gives the word "null". Doubles and floats go through std::to_string, which prints
        // six decimals, so the tables expect 2.5 as "2.500000". Times are formatted to the second,
        // and types not named here are read as whole numbers.
        switch (v.GetType()) {
        case QlVariant::VarNull: return "null";
        case QlVariant::VarTime: return QlTime(v.ToDouble()).Format("%Y-%m-%d %H:%M:%S").Cstr();
        case QlVariant::VarString: return v.ToString().Cstr();
        case QlVariant::VarDouble:
        case QlVariant::VarFloat: return std::to_string(v.ToDouble());
        default: return std::to_string(v.ToLong());
        }
    }
    static std::string Value(QlOrcEditRecordset& r, const char* field)
    {
        QlVariant v;
        // Returns "false" when the read itself fails, which keeps it apart from a successful read
        // of a null, "null". Test data must not store either word as a text, or the two could not
        // be told from a value.
        if (!r.GetFieldValue(field, v))
            return "false";
        return Text(v);
    }
};

}  // namespace

// ---- Creation -------------------------------------------------------------------------------

// General queries as a table: the IDs collected, whether the result was
// counted by a statement, and the first record read.
TEST_F(QlOrcEditRecordsetTest, GeneralQueriesCollectTheirIDsAndFetchTheFirstRecord)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Parcels("General");
    ASSERT_NE(d, nullptr);
    Fill(d, 9);
    struct Case {
        const char* filter;
        const char* sort;
        std::vector<int> ids;
        // Without a filter the size comes from the register's stored count and no Count(*) is
        // sent. A filter makes that number useless, so one counting statement is expected.
        bool counted;
        const char* firstName;
    };
    // Kind is i % 3, so among nine records Kind = 1 gives 1, 4 and 7, and Kind = 2 gives 2, 5 and
    // 8, here in descending order of name.
    const Case cases[] = {
        {"", "order by VnID desc", {9, 8, 7, 6, 5, 4, 3, 2, 1}, false, "n9"},
        {"Kind = 1", "order by VnID", {1, 4, 7}, true, "n1"},
        {"Kind = 2", "order by Name desc", {8, 5, 2}, true, "n8"},
        {"1 = 0", "", {}, true, "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        // The statement log keeps growing over the cases, so the count is taken before Create and
        // the difference is compared.
        const size_t counts = SentWith("Count(*)");
        QlOrcEditRecordset r(d);
        ASSERT_TRUE(r.Create(General(c.filter, c.sort)));
        EXPECT_EQ(Ids(r), c.ids);
        EXPECT_EQ(r.GetRecordCount(), static_cast<int>(c.ids.size()));
        EXPECT_EQ(SentWith("Count(*)") - counts, c.counted ? 1u : 0u);
        EXPECT_EQ(Value(r, "Name"), c.firstName);
        if (c.ids.empty()) {
            // An empty result has no position to stand on: -1 rather than 0, no row held, and a
            // current ID of 0, which is not the ID of any filled record.
            EXPECT_EQ(Edit::Position(r), -1);
            EXPECT_FALSE(Edit::RowHeld(r));
            EXPECT_EQ(Edit::CurrentID(r), 0);
        } else {
            EXPECT_EQ(Edit::Position(r), 0);
            EXPECT_EQ(Edit::CurrentID(r), c.ids[0]);
            EXPECT_EQ(r.GetID(), c.ids[0]);
        }
    }
}

// 20000 records without a filter: the stored count, every ID; a stored
// count above the rows names no record of ID 0; the row statement binds
// the one ID.
TEST_F(QlOrcEditRecordsetTest, StoredCountSizesTheIDsButTheStatementTellsThem)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Parcels("Many");
    ASSERT_NE(d, nullptr);
    Fill(d, 20000);
    {
        QlOrcEditRecordset r(d);
        ASSERT_TRUE(r.Create(General("", "order by VnID")));
        ASSERT_EQ(Edit::IDs(r).GetSize(), 20000);
        // IDs start at 1 and positions at 0, so with the ascending sort position p holds ID p + 1.
        EXPECT_EQ(Edit::IDs(r)[8192], 8193);
        EXPECT_EQ(Edit::IDs(r)[19999], 20000);
    }
    // The register now claims five records more than the table has. The list must shrink to the
    // rows really fetched; otherwise positions 20000 to 20004 would hold ID 0 and MoveLast would
    // land on one of them.
    SetStored(d, 20005);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(General("", "order by VnID")));
    EXPECT_EQ(r.GetRecordCount(), 20000);
    r.MoveLast();
    EXPECT_EQ(Value(r, "Name"), "n20000");
}

// Aggregates are refused before any statement; so are joins, whose rows
// have no one ID.
TEST_F(QlOrcEditRecordsetTest, AggregateAndJoinedQueriesAreRefused)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Parcels("Refused");
    ASSERT_NE(d, nullptr);
    Fill(d, 3);
    // An unchanged log size after the first Create proves that the aggregate was refused from the
    // query definition alone, before the server was asked anything.
    const size_t sent = Oci::OciFaultStatements(Env()).size();
    QlQueryDef q = General();
    q.m_fields.Add("MAX(Kind)");
    QlOrcEditRecordset r(d);
    EXPECT_FALSE(r.Create(q));
    EXPECT_EQ(log.Count(400, 29334), 1);
    EXPECT_EQ(Oci::OciFaultStatements(Env()).size(), sent);
    QlQueryDef joined = General();
    QlJoinItem join;
    join.m_strForeignTable = "Other";
    join.m_strJoinFilter = "1=1";
    joined.m_joinItems.Add(join);
    // The same recordset object is used again after the first refusal. The join is refused with
    // its own message number, so the two reasons can be told apart in the log.
    EXPECT_FALSE(r.Create(joined));
    EXPECT_EQ(log.Count(400, 24379), 1);
}

// Rectangles as a table over the index kinds: the IDs of the records whose
// bounds meet the rectangle, by the path the index decides (the stored
// count for the whole extent, the R-tree's IDs, the grid's derived table or
// the bounds statement), rows by ID.
TEST_F(QlOrcEditRecordsetTest, RectanglesTakeTheIndexPathAndReadRowsByID)
{
    QL_PG_REQUIRE();
    // The path is recognised by the statements it leaves in the log. Counted and Grid send a
    // Count(*), Grid also names VnGdx, and Stored and Leaves do neither.
    enum Path { Stored, Counted, Leaves, Grid };
    struct Case {
        int index;
        QlRect2D rect;
        Path path;
    };
    // The arguments are left, top, right and bottom. The 300 squares together cover 1 to 301 on
    // both axes, so this rectangle equals the extent written to the register below, and the stored
    // count can serve as the result's size.
    const QlRect2D whole(1, 301, 301, 1);
    // Record i meets a rectangle when i to i + 1 touches it on both axes. The rectangle 10.5 to
    // 20.5 therefore gives records 10 to 20, the one at 500 gives none, the one from 20 to 300
    // gives 19 to 300, and the grid's 40.5 to 52 gives 40 to 52.
    const Case cases[] = {
        {IndexNone, whole, Stored},
        {IndexNone, QlRect2D(10.5, 20.5, 20.5, 10.5), Counted},
        {IndexNone, QlRect2D(500, 600, 600, 500), Counted},
        {IndexRTree, QlRect2D(10.5, 20.5, 20.5, 10.5), Leaves},
        {IndexRTree, QlRect2D(0, 300, 300, 20), Counted},  // above the index-use ratio
        {IndexDynamicGrid, QlRect2D(40.5, 52, 52, 40.5), Grid},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // Each case gets a dataset of its own, because the index built for one case would change
        // the path taken by the next.
        QlOrcDatasetVector* d = Parcels(("Bounds" + std::to_string(n++)).c_str());
        ASSERT_NE(d, nullptr);
        Fill(d, 300);
        Squares(d, 300);
        ASSERT_TRUE(Sql("update VnRegister set VnLeft = 1, VnBottom = 1, VnRight = 301, VnTop = 301 where "
                        "VnDatasetID = " + std::to_string(d->GetID())));
        // The SQL above changed the extent in the register behind the dataset object's back, so
        // the object has to reload it before the recordset compares the rectangle with it.
        ASSERT_TRUE(d->RefreshInfo());
        if (c.index == IndexRTree) {
            QlSpatialIndexInfo info(1, "");
            ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
            // Checks that the dataset really holds the tree. Without it the query could still
            // return the right IDs by another path.
            ASSERT_NE(d->GetRTree(), nullptr);
        } else if (c.index == IndexDynamicGrid) {
            QlSpatialIndexInfo info(IndexDynamicGrid);
            info.m_gridOrigin = QlPoint2D(0, 0);
            // One grid size is set and the other two are zero, which asks for a grid of a single
            // level with cells of 10, wide enough for several of the unit squares.
            info.m_dGridSize1 = 10, info.m_dGridSize2 = 0, info.m_dGridSize3 = 0;
            info.m_dGridFactor = 1;
            ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexDynamic(info));
        }
        ASSERT_TRUE(source.GetConnection()->TransCommit());
        std::set<int> expected;
        QlRect2D q = c.rect;
        // The comparisons below need left <= right and bottom <= top, so a copy is put in order.
        // The query itself gets the rectangle as the case states it.
        q.Normalize();
        for (int i = 1; i <= 300; ++i)
            if (i <= q.right && i + 1 >= q.left && i <= q.top && i + 1 >= q.bottom)
                expected.insert(i);
        // Taken after the dataset and its index are built, so that statements sent during the
        // preparation do not count for the query.
        const size_t counts = SentWith("Count(*)"), grids = SentWith("VnGdx");
        QlQueryDef query = General();
        query.m_nQueryType = QlQueryDef::Bounds;
        query.m_bounds = c.rect;
        QlOrcEditRecordset r(d);
        ASSERT_TRUE(r.Create(query));
        std::vector<int> ids = Ids(r);
        // The query has no sort, so the IDs are compared as a set. The size check on the next line
        // catches what a set hides: an ID collected twice, for instance once for each of two grid
        // cells a square lies in.
        EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), expected);
        EXPECT_EQ(ids.size(), expected.size());
        EXPECT_EQ(SentWith("Count(*)") > counts, c.path == Counted || c.path == Grid);
        EXPECT_EQ(SentWith("VnGdx") > grids, c.path == Grid);
        if (!ids.empty()) {
            // Reading the first and the last record shows that rows are fetched by the collected
            // ID, whatever order the index returned them in.
            EXPECT_EQ(Value(r, "Name"), "n" + std::to_string(ids[0]));
            r.MoveLast();
            EXPECT_EQ(Value(r, "Name"), "n" + std::to_string(ids.back()));
        } else {
            EXPECT_EQ(Edit::Position(r), -1);
        }
    }
}

// A failed collection of the IDs fails the creation.
TEST_F(QlOrcEditRecordsetTest, FailedIDCollectionFailsTheCreation)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Parcels("Lost");
    ASSERT_NE(d, nullptr);
    Fill(d, 5);
    QlOrcEditRecordset r(d);
    // The fault fits the statement that collects the IDs by its text, so the steps before it run
    // normally. It is disarmed right after Create to keep it away from later statements.
    Oci::OciFaultArmStatement(Env(), "Select VnID FROM", -1, 942);
    EXPECT_FALSE(r.Create(General("Kind >= 0")));
    Oci::OciFaultDisarm(Env());
    EXPECT_EQ(log.Count(400, 24384), 1);
    // The failure must not leave a recordset that looks open but holds an empty or partial list.
    EXPECT_FALSE(r.IsOpen());
}

// ID lists as a table: (IDs, sort, long transactions) -> the IDs collected
// and whether a temporary table was taken.
TEST_F(QlOrcEditRecordsetTest, IDListsKeepTheirOrderOrGoThroughATemporaryTable)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* plain = Parcels("Listed");
    QlOrcDatasetVector* checked = Parcels("Checked", 0x20);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(checked, nullptr);
    Fill(plain, 6);
    // The check columns come before the rows and the update below, since both the update and the
    // insert of the working copy name them.
    AddCheckColumns(checked);
    Fill(checked, 6);
    // Record 5 has a working copy of user 7.
    const std::string ct = checked->GetTableName().Cstr();
    ASSERT_TRUE(Sql("update " + ct + " set VnCheckedUserID = 7 where VnID = 5"));
    // A working copy is a row of the same table under the negative ID of its record: -5 is the
    // copy of 5.
    ASSERT_TRUE(Sql("insert into " + ct + " (VnID, VnCheckedUserID, VnEditState, Name) values (-5, 7, 1, 'copy')"));
    QlOrcDataSourceTestAccess::SetLoggedUser(source, 7);
    struct Case {
        QlOrcDatasetVector* dataset;
        std::vector<int> given;
        const char* sort;
        // An empty list here means that the server's order is not fixed and that the test compares
        // sorted IDs instead.
        std::vector<int> ids;
        bool table;
    };
    // Without a sort the list is taken as given: the repeated 3 stays and so does 99, which no row
    // has. With a sort the IDs are joined to the table, which drops 99 but keeps 3 twice. With
    // long transactions the list {5, 2} also brings in the working copy -5, so even an unsorted
    // list needs the table.
    const Case cases[] = {
        {plain, {3, 1, 3, 99}, "", {3, 1, 3, 99}, false},
        {plain, {3, 1, 3, 99}, "order by VnID desc", {3, 3, 1}, true},
        {checked, {5, 2}, "", {}, true},  // order of the server: checked below
        {checked, {5, 2}, "order by VnID", {-5, 2, 5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sort);
        const size_t inserts = SentWith("Insert Into");
        QlOrcEditRecordset r(c.dataset);
        ASSERT_TRUE(r.Create(IDs(c.given, c.sort)));
        std::vector<int> got = Ids(r);
        if (c.ids.empty()) {
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, (std::vector<int>{-5, 2, 5}));
        } else {
            EXPECT_EQ(got, c.ids);
        }
        EXPECT_EQ(Edit::TempTable(r) >= 0, c.table);
        // The whole list goes into the temporary table with one insert statement, however many IDs
        // it has.
        EXPECT_EQ(SentWith("Insert Into") - inserts, c.table ? 1u : 0u);
        // GetID reports the record's own number, so a recordset standing on the working copy -5
        // answers 5.
        EXPECT_EQ(r.GetID(), std::abs(got[0]));
        EXPECT_TRUE(Edit::RowHeld(r));
    }
    // The logged-in user belongs to the data source and not to the recordset, so it outlives r and
    // has to be put back.
    QlOrcDataSourceTestAccess::SetLoggedUser(source, 0);
    // Each recordset was destroyed at the end of its loop pass. If one had kept its temporary
    // table, the first free number would no longer be 0.
    EXPECT_EQ(source.GetFreeTempTableID(), 0);  // each gave its table back
}

// The row statement with long transactions binds its one placeholder; the
// joined count goes without the sort; a record and its working copy read
// their own rows.
TEST_F(QlOrcEditRecordsetTest, WorkingCopiesReadTheirOwnRows)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Parcels("Copies", 0x20);
    ASSERT_NE(d, nullptr);
    AddCheckColumns(d);
    Fill(d, 3);
    const std::string t = d->GetTableName().Cstr();
    ASSERT_TRUE(Sql("update " + t + " set VnCheckedUserID = 7 where VnID = 2"));
    ASSERT_TRUE(Sql("insert into " + t + " (VnID, VnCheckedUserID, VnEditState, Name) values (-2, 7, 1, 'copy')"));
    QlOrcDataSourceTestAccess::SetLoggedUser(source, 7);
    const size_t first = Oci::OciFaultStatements(Env()).size();
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(IDs({2}, "order by VnID")));
    // The list names record 2 alone, yet two rows come back. Ascending order puts the working copy
    // -2 before its record, so the first read gives "copy" and the read after MoveNext gives "n2".
    EXPECT_EQ(Ids(r), (std::vector<int>{-2, 2}));
    EXPECT_EQ(Value(r, "Name"), "copy");
    r.MoveNext();
    EXPECT_EQ(Value(r, "Name"), "n2");
    EXPECT_EQ(r.GetID(), 2);
    for (const std::string& s : SentSince(first))
        if (s.find("Count(*)") != std::string::npos) {
            // The sort in this test is written in lower case, so this search finds it if it was
            // carried over into a counting statement, where an order has no effect on the result.
            EXPECT_EQ(s.find("order by"), std::string::npos) << s;
        }
    QlOrcDataSourceTestAccess::SetLoggedUser(source, 0);
}

// An empty field list selects every column of the table; the ID field
// names a field of the dataset.
TEST_F(QlOrcEditRecordsetTest, EmptyFieldListAndTheIDField)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Parcels("Star");
    ASSERT_NE(d, nullptr);
    Fill(d, 4);
    QlOrcEditRecordset r(d);
    // CreateWithIDs is called directly here and not through Create, so the query definition has to
    // be set by hand first.
    r.SetQueryDef(IDs({4, 2}));
    const size_t first = Oci::OciFaultStatements(Env()).size();
    int ids[] = {4, 2};
    ASSERT_TRUE(Edit::CreateWithIDs(r, ids, 2, "VnID"));
    bool star = false;
    // The select list must stand at the very start of the statement: the table's name and a star
    // in place of an empty list.
    for (const std::string& s : SentSince(first))
        star |= s.find("SELECT " + std::string(d->GetTableName().Cstr()) + ".* ") == 0;
    EXPECT_TRUE(star);
    // Create is bypassed, so the recordset is marked as open by hand before its values are read.
    Edit::SetOpen(r);
    EXPECT_EQ(Value(r, "Name"), "n4");
    r.Close();

    // By another field: through the table, joined on it.
    QlOrcEditRecordset byKind(d);
    // The four records have the kinds 1, 2, 0 and 1, so the key 2 matches record 2 alone. The key
    // 1 would have matched both 1 and 4.
    QlQueryDef q = IDs({2});
    q.m_strKeyField = "Kind";
    ASSERT_TRUE(byKind.Create(q));
    EXPECT_EQ(Ids(byKind).size(), 1u);
    EXPECT_EQ(byKind.GetID(), 2);
    // The key field becomes part of the SQL text, so a string that is not the name of a field has
    // to be refused before a statement is built. The check on the log confirms that none carried
    // it.
    q.m_strKeyField = "Kind) or (1=1";
    QlOrcEditRecordset bad(d);
    EXPECT_FALSE(bad.Create(q));
    EXPECT_EQ(SentWith("1=1"), 0u);
}

// A record deleted after creation: the fetch finds no row, the values read
// false; the other records read on.
TEST_F(QlOrcEditRecordsetTest, DeletedRecordReadsNothing)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Parcels("Deleted");
    ASSERT_NE(d, nullptr);
    Fill(d, 3);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(IDs({1, 2, 3})));
    // The row goes after its ID was collected. The list still says 1, 2, 3, so moves step onto
    // position 1 as before and only the fetch finds nothing.
    ASSERT_TRUE(Sql("delete from " + std::string(d->GetTableName().Cstr()) + " where VnID = 2"));
    EXPECT_EQ(Value(r, "Name"), "n1");
    r.MoveNext();
    EXPECT_EQ(Value(r, "Name"), "false");
    EXPECT_EQ(Value(r, "Kind"), "false");
    // The row of record 1 must not stay in the buffer, or its values would be read as those of the
    // deleted record.
    EXPECT_FALSE(Edit::RowHeld(r));
    r.MoveNext();
    EXPECT_EQ(Value(r, "Name"), "n3");
    // Two steps back lead from record 3 over the deleted one to record 1, which must be fetched
    // afresh.
    r.MovePrev();
    r.MovePrev();
    EXPECT_EQ(Value(r, "Kind"), "1");
    // Record 1 has twelve bytes in this column, yet the value reads as null: the general getter
    // does not hand out geometry bytes, and GetGeometry is the way to them.
    EXPECT_EQ(Value(r, "VnGeometry"), "null");
    EXPECT_EQ(Value(r, "VnID"), "1");
}

// ---- Pending values -------------------------------------------------------------------------

// The setters as a table: field, the value given (text or variant), the
// value read back while editing, the bind's type and length (or refused).
TEST_F(QlOrcEditRecordsetTest, SettersWriteTheValueAndItsBind)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Parcels("Setters");
    ASSERT_NE(d, nullptr);
    Fill(d, 2);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(IDs({1})));
    struct Case {
        const char* field;
        // Chooses the overload under test: true passes the value as a string, false passes the
        // variant. A string inside a variant takes the second way and is still parsed for the
        // field's type.
        bool text;
        QlVariant value;
        const char* read;  // "refused": 24373, nothing recorded
        int bindType;
        int bindLength;
        short indicator;
    };
    const QlTime noon(2024, 2, 29, 12, 30, 15);
    // Texts are cut to the field's size less three characters.
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QlFieldInfo name, wide;
    ASSERT_TRUE(r.GetFieldInfo("Name", name));
    ASSERT_TRUE(r.GetFieldInfo("Wide", wide));
    // The 52 letters must be longer than either field for the cut to happen, so the sizes reported
    // by the recordset are checked and then used, not the 20 and 10 given at creation.
    ASSERT_LT(name.m_nSize, 50);
    ASSERT_LT(wide.m_nSize, 50);
    const std::string cutName = alphabet.substr(0, static_cast<size_t>(name.m_nSize - 3));
    const std::string cutWide = alphabet.substr(0, static_cast<size_t>(wide.m_nSize - 3));
    // Numbers may have blanks around them but nothing after them, and must fit the field: 2.9 is
    // rounded to 3, while 99999999999 does not fit an Int32. Text lengths include the terminator,
    // so "hello" binds 6 bytes. An empty date or the word sysdate binds a null with indicator -1,
    // and 2023-02-29 is refused because that year has no such day.
    const Case cases[] = {
        {"Kind", false, QlVariant(42), "42", 3, 4, 0},
        {"Kind", false, QlVariant(2.9), "3", 3, 4, 0},
        {"Kind", true, QlVariant(QlString(" -17 ")), "-17", 3, 4, 0},
        {"Kind", true, QlVariant(QlString("12abc")), "refused", 0, 0, 0},
        {"Kind", true, QlVariant(QlString("99999999999")), "refused", 0, 0, 0},
        {"Kind", false, QlVariant(QlString("5")), "5", 3, 4, 0},
        {"Weight", false, QlVariant(2.5), "2.500000", 4, 8, 0},
        {"Weight", true, QlVariant(QlString("1e3")), "1000.000000", 4, 8, 0},
        {"Weight", true, QlVariant(QlString("1,5")), "refused", 0, 0, 0},
        {"Weight", true, QlVariant(QlString("nan")), "refused", 0, 0, 0},
        {"Born", false, QlVariant(noon), "2024-02-29 12:30:15", 156, 8, 0},
        {"Born", true, QlVariant(QlString("2024/02/29 13:45:10")), "2024-02-29 13:45:10", 156, 8, 0},
        {"Born", true, QlVariant(QlString(" 2024-3-5 ")), "2024-03-05 00:00:00", 156, 8, 0},
        {"Born", true, QlVariant(QlString("2024.12.31T23:59")), "2024-12-31 23:59:00", 156, 8, 0},
        {"Born", true, QlVariant(QlString("sysdate")), "null", 156, 8, -1},
        {"Born", true, QlVariant(QlString("  ")), "null", 156, 8, -1},
        {"Born", true, QlVariant(QlString("2023-02-29")), "refused", 0, 0, 0},
        {"Born", true, QlVariant(QlString("To_date('2020/01/01','YYYY/MM/DD')")), "refused", 0, 0, 0},
        {"Born", true, QlVariant(QlString("2020-01-01') or ('1'='1")), "refused", 0, 0, 0},
        {"Born", true, QlVariant(QlString("24:00")), "refused", 0, 0, 0},
        {"Name", true, QlVariant(QlString("hello")), "hello", 5, 6, 0},
        {"Name", false, QlVariant(12), "12", 5, 3, 0},
        {"Name", true, QlVariant(QlString(alphabet)), cutName.c_str(), 5, static_cast<int>(cutName.size()) + 1, 0},
        {"Wide", true, QlVariant(QlString(alphabet)), cutWide.c_str(), 5, static_cast<int>(cutWide.size()) + 1, 0},
        {"VnGeometry", true, QlVariant(QlString("x")), "refused", 0, 0, 0},
        {"NoSuchField", false, QlVariant(1), "refused", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.value.ToString().Cstr());
        // Starts a fresh edit for each case. The checks for exactly one entry and one bind, or for
        // none, rely on the previous case's values being gone.
        Edit::Begin(r, 2);
        log.Reset();
        const bool set = c.text ? r.SetFieldValue(c.field, c.value.ToString()) : r.SetFieldValue(c.field, c.value);
        if (std::string(c.read) == "refused") {
            EXPECT_FALSE(set);
            EXPECT_EQ(log.Count(400, 24373), 1);
            // A refused value leaves neither an entry nor a bind, so a later write cannot send
            // half of an assignment.
            EXPECT_EQ(Edit::Entries(r).GetSize(), 0);
            EXPECT_EQ(Edit::EditBinds(r).GetSize(), 0);
            continue;
        }
        ASSERT_TRUE(set);
        EXPECT_EQ(log.Count(400, 24394), 0);  // a first assignment is no error
        // The first recorded value adds bit 4 to the mode that Begin set. SetGeometry adds bit 8
        // in the same way.
        EXPECT_EQ(r.GetEditMode() & 4, 4);
        ASSERT_EQ(Edit::Entries(r).GetSize(), 1);
        ASSERT_EQ(Edit::EditBinds(r).GetSize(), 1);
        const QlOCIBind& bind = Edit::EditBinds(r)[0];
        EXPECT_EQ(bind.m_nDataType, c.bindType);
        EXPECT_EQ(bind.m_nValueSize, c.bindLength);
        EXPECT_EQ(bind.m_nIndicator, c.indicator);
        EXPECT_EQ(bind.m_nPosition, 1);
        EXPECT_EQ(Value(r, c.field), c.read);
        // The bind points where the row is fetched.
        int index = -1;
        // Returns the field's offset in the row buffer and puts its position in the select list
        // into index, where -1 stays if the field is not found.
        const int at = r.GetFieldBufferPos(c.field, index);
        ASSERT_GE(index, 0);
        // The pending value is written into the same memory the column is fetched into, and the
        // bind, the define and the row buffer all point there. Whoever moves one of them has to
        // move the others.
        EXPECT_EQ(bind.m_pValue, Edit::Defines(r)[index].m_pValue);
        EXPECT_EQ(bind.m_pValue, Edit::RowBuffer(r) + at);
    }
    // The date keywords keep their meaning in the entry.
    Edit::Begin(r, 2);
    ASSERT_TRUE(r.SetFieldValue("Born", QlString("SysDate")));
    // The keyword is recognised in any case and kept in capitals in the entry, since the bind
    // itself holds a null and cannot tell "now" from "no value". A literal date given later has to
    // clear the keyword and the null indicator again.
    EXPECT_EQ(std::string(Edit::Entries(r)[0].m_strDefaultValue.Cstr()), "SYSDATE");
    ASSERT_TRUE(r.SetFieldValue("Born", QlString("2001-01-01")));
    EXPECT_EQ(std::string(Edit::Entries(r)[0].m_strDefaultValue.Cstr()), "");
    EXPECT_EQ(Edit::EditBinds(r)[0].m_nIndicator, 0);
    Edit::End(r);
}

// A second assignment keeps one entry and one bind, with the new value's
// length; binds are numbered in order of first assignment.
TEST_F(QlOrcEditRecordsetTest, SecondAssignmentRefreshesTheBind)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Parcels("Twice");
    ASSERT_NE(d, nullptr);
    Fill(d, 1);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(IDs({1})));
    Edit::Begin(r, 2);
    ASSERT_TRUE(r.SetFieldValue("Name", QlString("ab")));
    ASSERT_TRUE(r.SetFieldValue("Kind", QlVariant(3)));
    // Field names are matched without regard to case, so "name" finds the entry made for "Name".
    // The length goes from 3 to 7, each with its terminator, and the bind keeps position 1.
    ASSERT_TRUE(r.SetFieldValue("name", QlString("abcdef")));
    ASSERT_EQ(Edit::EditBinds(r).GetSize(), 2);
    EXPECT_EQ(Edit::Entries(r).GetSize(), 2);
    EXPECT_EQ(Edit::EditBinds(r)[0].m_nValueSize, 7);
    EXPECT_EQ(Edit::EditBinds(r)[1].m_nPosition, 2);
    EXPECT_EQ(std::string(static_cast<const char*>(Edit::EditBinds(r)[0].m_pValue)), "abcdef");
    EXPECT_EQ(Value(r, "Name"), "abcdef");
    EXPECT_EQ(Value(r, "Kind"), "3");
    EXPECT_TRUE(r.IsFieldModifyed("KIND"));
    EXPECT_FALSE(r.IsFieldModifyed("Weight"));
    // A value set to NULL by name: the entry's bind goes null.
    ASSERT_TRUE(r.SetFieldValueNull("Kind"));
    EXPECT_EQ(Edit::EditBinds(r)[1].m_nIndicator, -1);
    // Name was assigned first and Kind second, and a null for an assigned field is set in its
    // existing bind. Adding Kind to the NULL clause as well would name the column twice in one
    // update.
    EXPECT_TRUE(Edit::NullClause(r).IsEmpty());
    EXPECT_EQ(Value(r, "Kind"), "null");
    Edit::End(r);
}

// Texts in another charset are converted to the dataset's; a text of
// more bytes than the fetched column holds is cut at a character boundary.
TEST_F(QlOrcEditRecordsetTest, TextsAreConvertedAndCutAtACharacter)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Parcels("Charset");
    ASSERT_NE(d, nullptr);
    Fill(d, 1);
    QlOrcDatasetVectorTestAccess::SetCharset(*d, QlTextCodec::UTF8Charset);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(IDs({1})));
    Edit::Begin(r, 2);
    int index = -1;
    r.GetFieldBufferPos("Name", index);
    ASSERT_GE(index, 0);
    // The slot counts bytes, with one kept for the terminator. With two-byte letters (slot - 1) /
    // 2 fit: a slot of 20 would hold 9 letters in 18 bytes and leave the last byte unused rather
    // than store half a letter. The long case has 80 bytes, so the slot must be shorter than that
    // for a cut to happen.
    const int slot = Edit::Defines(r)[index].m_nValueSize;
    struct Case {
        int letters;  // e acute in GB18030, two bytes, two in UTF-8 too
        int kept;
    };
    for (const Case& c : {Case{3, 3}, Case{40, (slot - 1) / 2}}) {
        std::string gbk, utf8;
        for (int i = 0; i < c.letters; ++i)
            gbk += "\xA8\xA6";
        for (int i = 0; i < c.kept; ++i)
            utf8 += "\xC3\xA9";
        QlString text(gbk.c_str());
        // The bytes are GB-encoded already; this tag tells the setter which charset to convert
        // them from.
        text.SetCharset(QlTextCodec::GB2312Charset);
        ASSERT_TRUE(r.SetFieldValue("Name", text));
        QlVariant v;
        ASSERT_TRUE(r.GetFieldValue("Name", v));
        EXPECT_EQ(std::string(v.ToString().Cstr()), utf8);
        EXPECT_EQ(v.ToString().GetCharset(), QlTextCodec::UTF8Charset);
        // The bind length follows the converted and cut text, not the text that was passed in.
        EXPECT_EQ(Edit::EditBinds(r)[0].m_nValueSize, static_cast<int>(utf8.size()) + 1);
    }
    Edit::End(r);
}

// NULL by name and index: only fields of the recordset, by their column
// name, once; indexes outside the fields are refused.
TEST_F(QlOrcEditRecordsetTest, NullsAndIndexesAreChecked)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Parcels("Nulls");
    ASSERT_NE(d, nullptr);
    Fill(d, 1);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(IDs({1})));
    log.Reset();
    // No edit has begun, so both setters are refused with the same message, which is why the count
    // is two.
    EXPECT_FALSE(r.SetFieldValueNull("Name"));
    EXPECT_FALSE(r.SetFieldValue("Name", QlString("x")));
    EXPECT_EQ(log.Count(400, 24338), 2);
    Edit::Begin(r, 2);
    int index = -1;
    r.GetFieldBufferPos("Name", index);
    ASSERT_GE(index, 0);
    // The clause uses the column name as the select list stores it, so the expected text is built
    // from that and not from the spelling passed to the setter.
    const std::string column = Edit::SelectFieldInfos(r)[index].m_strName.Cstr();
    ASSERT_TRUE(r.SetFieldValueNull("name"));
    ASSERT_TRUE(r.SetFieldValue("Weight", QlVariant()));  // a null variant
    ASSERT_TRUE(r.SetFieldValueNull("NAME"));
    r.GetFieldBufferPos("Weight", index);
    const std::string weight = Edit::SelectFieldInfos(r)[index].m_strName.Cstr();
    // Name was set to null twice, as "name" and "NAME", but appears once. Each part ends with a
    // comma, so one field can be added or taken out without touching the others.
    EXPECT_EQ(std::string(Edit::NullClause(r).Cstr()), column + "=NULL," + weight + "=NULL,");
    EXPECT_EQ(Value(r, "Name"), "null");
    // A value after the NULL takes the field out of the clause.
    ASSERT_TRUE(r.SetFieldValue("Weight", QlVariant(1.0)));
    // If Weight stayed in the clause after getting a value, the update would assign the column
    // twice.
    EXPECT_EQ(std::string(Edit::NullClause(r).Cstr()), column + "=NULL,");
    log.Reset();
    // The clause is SQL text, so a string may enter it only as the name of a field. "Select" is a
    // well-formed word but no field of this dataset, and is refused like the rest.
    for (const char* name : {"Name=1, VnID", "Name) or (1=1", "Select", ""})
        EXPECT_FALSE(r.SetFieldValueNull(name)) << name;
    EXPECT_EQ(log.Count(400, 24373), 4);
    EXPECT_EQ(std::string(Edit::NullClause(r).Cstr()), column + "=NULL,");
    log.Reset();
    QlVariant v;
    const int fields = r.GetFieldCount();
    EXPECT_FALSE(r.GetFieldValue(-1, v));
    // The field count itself is the first index past the end, so this tests the upper bound
    // exactly.
    EXPECT_FALSE(r.GetFieldValue(fields, v));
    EXPECT_FALSE(r.SetFieldValue(-1, QlVariant(1)));
    EXPECT_FALSE(r.SetFieldValue(1000, QlString("1")));
    EXPECT_FALSE(r.SetFieldValueNull(-1));
    EXPECT_FALSE(r.SetFieldValueNull(1000));
    EXPECT_EQ(log.Count(400, 24394), 6);
    // By index: the select list's entry at it, by its column.
    QlArray<QlString>& list = Edit::Fields(r);
    int kind = -1;
    for (int i = 0; i < list.GetSize(); ++i)
        if (list[i].Find("KIND") >= 0)
            kind = i;
    ASSERT_GE(kind, 0);
    ASSERT_TRUE(r.SetFieldValueNull(kind));
    EXPECT_NE(std::string(Edit::NullClause(r).Cstr()).find("=NULL,"), std::string::npos);
    EXPECT_EQ(Value(r, "Kind"), "null");
    Edit::End(r);
}

// The new record: assigned values from their binds, the others from the
// field's default; a stored record while adding reads defaults too.
TEST_F(QlOrcEditRecordsetTest, NewRecordReadsItsPendingValuesAndDefaults)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Parcels("Adding");
    ASSERT_NE(d, nullptr);
    Fill(d, 2);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(IDs({1, 2})));
    Edit::Begin(r, 1);
    // The two stored records are at positions 0 and 1, so the new record stands one past the last.
    EXPECT_EQ(Edit::Position(r), 2);
    EXPECT_EQ(Value(r, "Kind"), "7");
    EXPECT_EQ(Value(r, "Name"), "null");
    EXPECT_EQ(Value(r, "Unknown"), "false");
    ASSERT_TRUE(r.SetFieldValue("Kind", QlVariant(11)));
    ASSERT_TRUE(r.SetFieldValue("Name", QlString("new")));
    ASSERT_TRUE(r.SetFieldValue("Born", QlString("2010-10-10 10:10:10")));
    ASSERT_TRUE(r.SetFieldValue("Weight", QlVariant(0.5)));
    EXPECT_EQ(Value(r, "Kind"), "11");
    EXPECT_EQ(Value(r, "Name"), "new");
    EXPECT_EQ(Value(r, "Born"), "2010-10-10 10:10:10");
    EXPECT_EQ(Value(r, "Weight"), "0.500000");
    ASSERT_TRUE(r.SetFieldValue("Born", QlString("sysdate")));
    // The date is taken from the server's clock when the record is written, so until then there is
    // no value to show.
    EXPECT_EQ(Value(r, "Born"), "null");
    // A stored record while adding.
    Edit::SetPosition(r, 0);
    // Neither the pending 11 nor the stored value 1 of record 1 is read, but the default 7: while
    // adding, a position on a stored record answers from the defaults.
    EXPECT_EQ(Value(r, "Kind"), "7");
    log.Reset();
    EXPECT_EQ(Value(r, "Unknown"), "false");
    EXPECT_EQ(log.Count(400, 24413), 1);
    Edit::End(r);
}

// The geometry buffers grow to a size; the geometry column's define follows
// and the next read defines again.
TEST_F(QlOrcEditRecordsetTest, GeometryBuffersGrowAndTheDefineFollows)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Parcels("Grown");
    ASSERT_NE(d, nullptr);
    Fill(d, 2);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(IDs({1, 2})));
    EXPECT_EQ(Edit::GeoValueSize(r), Edit::GeoSize(r));
    Edit::ReAllocGeoBuffer(r, 5000);
    // Growing a buffer may move it. The define still holds the old address and size until this
    // call, and a fetch before it would write to the old place.
    Edit::RebindGeoBuffer(r);
    EXPECT_EQ(Edit::GeoSize(r), 5000);
    ASSERT_NE(Edit::EditGeoBuffer(r), nullptr);
    // The flag stays set until a row is fetched. The read after MoveNext defines the columns again
    // and clears it.
    EXPECT_TRUE(Edit::RebindDefines(r));
    bool found = false;
    // The geometry column is found by its length-prefixed type and a size above zero.
    for (int i = 0; i < Edit::Defines(r).GetSize(); ++i)
        if (Edit::Defines(r)[i].m_nDataType == Oci::SQLT_LVB && Edit::Defines(r)[i].m_nValueSize > 0) {
            found = true;
            EXPECT_EQ(Edit::Defines(r)[i].m_pValue, Edit::GeoBuffer(r));
            EXPECT_EQ(Edit::Defines(r)[i].m_nValueSize, 5000);
        }
    EXPECT_TRUE(found);
    r.MoveNext();
    EXPECT_EQ(Value(r, "Name"), "n2");
    EXPECT_FALSE(Edit::RebindDefines(r));
    uint32_t length = 0;
    // The buffer starts with the four-byte length, followed by the value. Record 2 was filled with
    // twelve bytes of value 2, so byte 4 shows that the row was fetched into the new buffer.
    std::memcpy(&length, Edit::GeoBuffer(r), 4);
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(Edit::GeoBuffer(r)[4], 2);
}

// ---- Geometry -------------------------------------------------------------------------------

namespace {

using OrcTestKit::Square;

// The pending columns in the order they were assigned, in capitals so that the tests need not care
// how a name was spelled. The cast to unsigned char is needed because toupper is undefined for
// negative values.
std::vector<std::string> EntryNames(const QlOrcEditRecordset& r)
{
    std::vector<std::string> names;
    for (int i = 0; i < Edit::Entries(r).GetSize(); ++i) {
        std::string n = Edit::Entries(r)[i].m_strName.Cstr();
        for (char& c : n)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        names.push_back(n);
    }
    return names;
}

}  // namespace

// A region: the geometry column and the derived columns, the values read
// back while editing, the stored geometry and bounds of another record, and
// the new record's copy.
TEST_F(QlOrcEditRecordsetTest, RegionsWriteTheirGeometryAndDerivedColumns)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Parcels("Regions");
    ASSERT_NE(d, nullptr);
    Fill(d, 4);
    Squares(d, 4);
    ASSERT_TRUE(Sql("update " + std::string(d->GetTableName().Cstr()) +
                    " set VnGeometry = decode('0000000000000000', 'hex') where VnID = 4"));
    QlOrcEditRecordset r(d);
    // Each position stands for one case: 3 has a good geometry, 0 is no record, 4 has a value of
    // eight bytes that cannot be decoded, and 2 is deleted before it is read. Without a sort the
    // list is kept as given, so the 0 stays in it.
    ASSERT_TRUE(r.Create(IDs({3, 0, 4, 2})));
    QlGeometry* g = nullptr;
    ASSERT_TRUE(r.GetGeometry(g));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetType(), 5);
    EXPECT_EQ(g->GetID(), 3);
    EXPECT_EQ(g->GetBounds(), QlRect2D(3, 4, 4, 3));
    QlRect2D bounds;
    // Set to 1 beforehand, so that a result of 0 shows the call has written it.
    double first = 1, second = 1;
    ASSERT_TRUE(r.GetGeometryBounds(bounds, first, second));
    EXPECT_EQ(bounds, QlRect2D(3, 4, 4, 3));
    EXPECT_EQ(first, 0);
    r.MoveNext();  // ID 0
    log.Reset();
    EXPECT_FALSE(r.GetGeometry(g));
    EXPECT_EQ(log.Count(400, 24412), 1);
    r.MoveNext();  // an 8-byte value
    log.Reset();
    EXPECT_FALSE(r.GetGeometry(g));
    EXPECT_EQ(log.Count(400, 24389), 1);
    r.MoveNext();  // deleted meanwhile
    // The row goes after the move but before the read. The move alone fetches nothing, so the read
    // has to notice that there is no row.
    ASSERT_TRUE(Sql("delete from " + std::string(d->GetTableName().Cstr()) + " where VnID = 2"));
    // An existing object is passed in for the failing read, and it still belongs to the caller
    // afterwards, who deletes it.
    g = new QlGeoRegion(Square(0, 0, 1));
    EXPECT_FALSE(r.GetGeometry(g));
    delete g;
    g = nullptr;
    r.MoveFirst();

    Edit::Begin(r, 2);
    QlGeoRegion square = Square(10, 20, 2);
    ASSERT_TRUE(r.SetGeometry(square));
    EXPECT_EQ(r.GetEditMode() & 8, 8);
    const std::vector<std::string> names = EntryNames(r);
    ASSERT_FALSE(names.empty());
    // The geometry comes before its derived columns, so entry 0 and bind 0 are the ones to look at
    // below.
    EXPECT_EQ(names[0], "VNGEOMETRY");
    for (const char* column : {"VNSDRIW", "VNSDRIN", "VNSDRIE", "VNSDRIS", "VNAREA", "VNPERIMETER", "VNGRANULE"})
        EXPECT_NE(std::find(names.begin(), names.end(), column), names.end()) << column;
    // The square starts at (10, 20) with a side of 2: west is 10, north is 20 + 2 = 22, the area
    // is 4 and the perimeter 8. The values are read from the pending edit, before anything is
    // written.
    EXPECT_EQ(Value(r, "VnSdriW"), "10.000000");
    EXPECT_EQ(Value(r, "VnSdriN"), "22.000000");
    EXPECT_EQ(Value(r, "VnArea"), "4.000000");
    EXPECT_EQ(Value(r, "VnPerimeter"), "8.000000");
    EXPECT_EQ(Value(r, "VnGranule"), "2.000000");
    ASSERT_TRUE(r.GetGeometry(g));
    EXPECT_EQ(g->GetBounds(), QlRect2D(10, 22, 12, 20));
    const QlOCIBind& bind = Edit::EditBinds(r)[0];
    EXPECT_EQ(bind.m_nDataType, Oci::SQLT_LVB);
    // The pending geometry has a buffer of its own, apart from the one rows are fetched into, so
    // setting a geometry does not overwrite the fetched one.
    EXPECT_EQ(bind.m_pValue, Edit::EditGeoBuffer(r));
    EXPECT_EQ(bind.m_nValueSize, Edit::GeoValueSize(r));
    Edit::End(r);

    // The new record: a copy with ID -1; a geometry of another type ends
    // the edit.
    Edit::Begin(r, 1);
    ASSERT_TRUE(r.SetGeometry(square));
    ASSERT_TRUE(r.GetGeometry(g));
    // The new record has no ID of its own at this point, and its geometry says so with -1.
    EXPECT_EQ(g->GetID(), -1);
    EXPECT_EQ(g->GetBounds(), QlRect2D(10, 22, 12, 20));
    QlGeoPoint point;
    point.Make(1, 2);
    log.Reset();
    EXPECT_FALSE(r.SetGeometry(point));
    EXPECT_EQ(log.Count(400, 29553), 1);
    // A geometry of the wrong type ends the whole edit and does not just refuse the value. The
    // square that was accepted before now fails as well, with the message for a recordset that is
    // not being edited.
    EXPECT_EQ(r.GetEditMode(), 0);
    EXPECT_FALSE(r.SetGeometry(square));
    EXPECT_EQ(log.Count(400, 24338), 1);
    delete g;
}

// A geometry larger than the buffer grows both buffers to exactly its size
// and raises the dataset's largest size; a second, larger one moves the
// bind with the buffer and its length.
TEST_F(QlOrcEditRecordsetTest, GrowingGeometriesMoveTheirBind)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Lines", 3)));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Sql("insert into " + std::string(d->GetTableName().Cstr()) +
                    " (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS) values (1, 0, 1, 1, 0)"));
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(IDs({1})));
    const int initial = Edit::GeoSize(r);
    Edit::Begin(r, 2);
    // Both lines are set within one edit, so the second has to replace the first one's entry and
    // grow a buffer that has already grown once.
    for (int vertices : {1000, 100000}) {
        SCOPED_TRACE(vertices);
        std::vector<QlPoint2D> points;
        for (int i = 0; i < vertices; ++i)
            points.push_back(QlPoint2D(i, (i % 7) * 0.5));
        QlGeoLine line;
        line.Make(points.data(), vertices);
        ASSERT_TRUE(r.SetGeometry(line));
        EXPECT_GT(Edit::GeoSize(r), initial);
        EXPECT_EQ(Edit::GeoSize(r), Edit::GeoValueSize(r));
        // The largest size is kept in the dataset object and in its register row, and both must
        // follow the new geometry.
        EXPECT_EQ(d->GetMaxGeoSize(), Edit::GeoValueSize(r));
        EXPECT_EQ(Count("select VnMaxGeometrySize from VnRegister where VnDatasetID = " + std::to_string(d->GetID())),
                  Edit::GeoValueSize(r));
        ASSERT_EQ(EntryNames(r)[0], "VNGEOMETRY");
        // The bind is looked up again in each pass, since growing the buffer can change the
        // address it holds.
        const QlOCIBind& bind = Edit::EditBinds(r)[0];
        EXPECT_EQ(bind.m_pValue, Edit::EditGeoBuffer(r));
        EXPECT_EQ(bind.m_nValueSize, Edit::GeoValueSize(r));
        uint32_t length = 0;
        std::memcpy(&length, bind.m_pValue, 4);
        // Decodes the geometry from the bound memory, past the four-byte length, as the server
        // would receive it. The object made here belongs to the test.
        QlGeometry* back =
            QlGeoFactory::CreateGeometry(QlGeometry::Type(3), static_cast<unsigned char*>(bind.m_pValue) + 4,
                                         static_cast<int>(length));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetBounds(), line.GetBounds());
        delete back;
    }
    const std::vector<std::string> names = EntryNames(r);
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string("VNGEOMETRY")), 1);
    Edit::End(r);
}

// A point dataset writes VnX and VnY only; its bounds have one corner.
TEST_F(QlOrcEditRecordsetTest, PointsWriteTheirCoordinates)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Points", 1)));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Sql("insert into " + std::string(d->GetTableName().Cstr()) + " (VnID, VnX, VnY) values (1, 5, 6)"));
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(IDs({1})));
    QlRect2D bounds;
    double first = 0, second = 0;
    ASSERT_TRUE(r.GetGeometryBounds(bounds, first, second));
    // A point has no extent, so left equals right (5) and top equals bottom (6).
    EXPECT_EQ(bounds, QlRect2D(5, 6, 5, 6));
    QlGeometry* g = nullptr;
    ASSERT_TRUE(r.GetGeometry(g));
    EXPECT_EQ(static_cast<QlGeoPoint*>(g)->GetX(), 5);
    Edit::Begin(r, 2);
    QlGeoPoint point;
    point.Make(7, 8);
    ASSERT_TRUE(r.SetGeometry(point));
    // The exact list also shows what is absent: a point dataset writes neither a geometry column
    // nor bounds.
    EXPECT_EQ(EntryNames(r), (std::vector<std::string>{"VNX", "VNY"}));
    EXPECT_EQ(Edit::EditBinds(r)[1].m_nDataType, Oci::SQLT_FLT);
    EXPECT_EQ(Edit::EditBinds(r)[1].m_nPosition, 2);
    double y = 0;
    // The value lies in the row buffer at an offset that need not suit a double, so it is copied
    // out and not read through a cast pointer.
    std::memcpy(&y, Edit::EditBinds(r)[1].m_pValue, 8);
    EXPECT_EQ(y, 8);
    ASSERT_TRUE(r.GetGeometry(g));
    EXPECT_EQ(static_cast<QlGeoPoint*>(g)->GetY(), 8);
    delete g;
    Edit::End(r);
}

// With history columns a new record's geometry opens its period: the start
// at the server's clock, the end at 9999-12-30, both bound.
TEST_F(QlOrcEditRecordsetTest, NewRecordsOpenTheirHistoryPeriod)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Parcels("History", 0x08);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Sql("alter table " + std::string(d->GetTableName().Cstr()) +
                    " add column if not exists VnSequenceStart timestamp(0), add column if not exists VnSequenceEnd "
                    "timestamp(0), add column if not exists VnSequenceState int default 0"));
    // The history columns were added by SQL, so the dataset has to read its fields again before it
    // knows them.
    ASSERT_TRUE(d->QueryFieldInfos());
    Fill(d, 1);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(IDs({1})));
    Edit::Begin(r, 1);
    QlGeoRegion square = Square(0, 0, 1);
    ASSERT_TRUE(r.SetGeometry(square));
    const std::vector<std::string> names = EntryNames(r);
    const auto start = std::find(names.begin(), names.end(), "VNSEQUENCESTART");
    const auto end = std::find(names.begin(), names.end(), "VNSEQUENCEEND");
    ASSERT_NE(start, names.end());
    ASSERT_NE(end, names.end());
    // Entries and binds are filled in step here, so one index serves for both arrays.
    const int s = static_cast<int>(start - names.begin()), e = static_cast<int>(end - names.begin());
    EXPECT_EQ(std::string(Edit::Entries(r)[s].m_strDefaultValue.Cstr()), "SYSDATE");
    // The start carries the keyword in its entry and a null in its bind, so the time is taken from
    // the server and not from the client. The end is a fixed date and is bound as a real value.
    EXPECT_EQ(Edit::EditBinds(r)[s].m_nIndicator, -1);
    EXPECT_EQ(Edit::EditBinds(r)[e].m_nIndicator, 0);
    EXPECT_EQ(Edit::EditBinds(r)[e].m_nDataType, Oci::SQLT_ODT);
    EXPECT_EQ(Value(r, "VnSequenceEnd"), "9999-12-30 00:00:00");
    Edit::End(r);
}

// A text geometry is converted to the dataset's charset before it is
// encoded (the given object too), and reads back tagged with it.
TEST_F(QlOrcEditRecordsetTest, TextsAreStoredInTheDatasetCharset)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Labels", 7)));
    ASSERT_NE(d, nullptr);
    QlOrcDatasetVectorTestAccess::SetCharset(*d, QlTextCodec::UTF8Charset);
    ASSERT_TRUE(Sql("insert into " + std::string(d->GetTableName().Cstr()) +
                    " (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS) values (1, 0, 1, 1, 0)"));
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(IDs({1})));
    Edit::Begin(r, 2);
    // In a C++ literal a hex escape runs on as long as hex digits follow. The letter t is not one,
    // so the escape ends where it should; a letter such as a or e would have been swallowed.
    QlString label("\xA8\xA6t\xA8\xA6");
    label.SetCharset(QlTextCodec::GB2312Charset);
    QlGeoText text;
    ASSERT_TRUE(text.Make(label, QlPoint2D(1, 2), 0));
    ASSERT_TRUE(r.SetGeometry(text));
    // The caller's own object is changed by SetGeometry. Code that still needs the text in its
    // first charset has to keep a copy.
    EXPECT_EQ(std::string(text.GetSub(0).GetText().Cstr()), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(EntryNames(r)[0], "VNGEOMETRY");
    QlGeometry* g = nullptr;
    ASSERT_TRUE(r.GetGeometry(g));
    ASSERT_EQ(g->GetType(), 7);
    EXPECT_EQ(std::string(static_cast<QlGeoText*>(g)->GetSub(0).GetText().Cstr()), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(static_cast<QlGeoText*>(g)->GetSub(0).GetText().GetCharset(), QlTextCodec::UTF8Charset);
    delete g;
    // A region does not suit a text dataset.
    QlGeoRegion square = Square(0, 0, 1);
    log.Reset();
    EXPECT_FALSE(r.SetGeometry(square));
    EXPECT_EQ(log.Count(400, 29553), 1);
    // The refusal has already ended the edit, so the test closes without a call to End.
    EXPECT_EQ(r.GetEditMode(), 0);
}
