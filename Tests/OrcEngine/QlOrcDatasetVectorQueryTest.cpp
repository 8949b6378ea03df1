// The queries of an Oracle vector dataset on the kit's server: the
// recordset class that Query chooses as its table says, the bounds, IDs and
// tile queries, the recordset list and its release, linked tables read
// through a second data source (a table of scenarios), and the whole road
// on a data source made by the manager: create, add, query by bounds,
// reopen, query again.
#include "OrcBoxRecords.h"
#include "OrcTestAccess.h"

#include "Engine/QlDataSourceManager.h"
#include "Engine/QlJoinItem.h"
#include "Engine/QlLinkItem.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/QlOrcEditRecordset.h"
#include "OrcEngine/QlOrcRecordset.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using Access = QlOrcRecordsetTestAccess;
using DatasetAccess = QlOrcDatasetVectorTestAccess;

namespace {

// Fixture shared by the tests below. BoxSuite supplies the data source, the kit's own SQL access
// and the log that they use; this class adds makers for datasets, counts and connection records.
// Expected values come either from fixed tables in the tests or from SQL run beside the dataset,
// so a recordset is checked against something other than itself.
class QlOrcDatasetVectorQueryTest : public OrcTestKit::BoxSuite {
protected:
    void SetUp() override { Start("qlorcdatasetvectorquerytest"); }

    QlOrcDatasetVector* Make(const char* name, int type, int options = 0)
    {
        // The dataset stays with the data source that made it: the tests close it or release its
        // recordsets but do not delete it. The static cast relies on this source making Oracle
        // vector datasets.
        auto* made = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name, type, options)));
        // EXPECT rather than ASSERT, because a failing ASSERT does a plain return, which does not
        // compile in a function that returns a value.
        EXPECT_NE(made, nullptr) << name;
        return made;
    }

    // Region records 1 to n, box i at (i, i) of side 1, with a name "r<i>"
    // and the kind i % 3.
    QlOrcDatasetVector* Regions(const char* name, int n)
    {
        // Type 5 is a region dataset, so its records carry geometry; the tests use type 0 for the
        // plain tables that are joined or linked.
        QlOrcDatasetVector* d = Make(name, 5);
        EXPECT_TRUE(d->CreateField("Name", QlFieldInfo::Text, 20, 0));
        EXPECT_TRUE(d->CreateField("Kind", QlFieldInfo::Int32, 4, 0));
        std::vector<OrcTestKit::Box> boxes;
        for (int i = 1; i <= n; ++i)
            boxes.push_back({i, double(i), i + 1.0, i + 1.0, double(i)});
        Fill(d, boxes);
        // The attributes are derived from the identifier in one statement, so a test can work out
        // what a record holds: record 5 gets the name 'r5' and the kind 5 % 3 = 2.
        EXPECT_TRUE(Sql("update " + Table(d) + " set Name = 'r' || VnID, Kind = VnID % 3"));
        return d;
    }

    long long Rows(const std::string& sql)
    {
        // The result is taken before the commit, which then ends the transaction the count ran in,
        // so the kit's session does not sit in an open one while the datasets go on working on the
        // same tables.
        const long long n = Count(sql);
        kit.TransCommit();
        return n;
    }

    // A connection record of this data source's schema, of engine type 12.
    QlDsConnection SameConnection()
    {
        // A copy, so changing the engine type or the user in it leaves the data source's own
        // record as it was. The engine type must be one that has a provider, since the linked data
        // source is made from this record; the test of unservable links shows what 999 gives.
        QlDsConnection c = source.GetConnectionInfo();
        c.m_nEngineType = 12;
        c.m_bAutoConnect = true;
        return c;
    }
};

}  // namespace

TEST_F(QlOrcDatasetVectorQueryTest, QueryChoosesTheRecordsetAsItsTableSays)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Regions("Regions", 12);
    QlOrcDatasetVector* kinds = Make("Kinds", 0);
    ASSERT_TRUE(kinds->CreateField("Kind", QlFieldInfo::Int32, 4, 0));
    // Gives the kinds 0, 1 and 2 once each. Every region has one of these kinds, so the inner join
    // finds exactly one partner for each record and the joined count stays 12.
    ASSERT_TRUE(Sql("insert into Kinds(VnID, Kind) select i, i - 1 from generate_series(1, 3) i"));

    QlJoinItem join;
    join.m_nJoinType = QlJoinItem::InnerJoin;
    join.m_strForeignTable = "Kinds";
    // Both tables have a field named Kind, so the filter must name the table on each side to be
    // unambiguous.
    join.m_strJoinFilter = "Regions.Kind = Kinds.Kind";
    QlLinkItem link;
    link.m_strForeignTable = "Kinds";
    link.m_foreignKeys.Add("Kind");
    link.m_primaryKeys.Add("Kind");
    link.m_connection = SameConnection();

    // Refused means a null result, Edit a QlOrcEditRecordset, and Read a QlOrcRecordset that is
    // not an edit one.
    enum Made { Refused, Edit, Read };
    // One row is a definition and what becomes of it: cursor and options go in, cursorAfter and
    // optionsAfter are read back from the recordset's own definition. The names of the rows show
    // that cursor 2 is dynamic and 3 static. A group by turns the cursor to 3 and the options to 2
    // whatever they were; a sort changes just the cursor. In the last row that change comes before
    // the check on joins, so a dynamic join that would be refused is served.
    struct Case {
        const char* what;
        int cursor, options;
        const char* groupBy;
        const char* sort;
        bool joined, linked;
        Made made;
        int cursorAfter, optionsAfter;
        long long rows;  // -1: by SQL over the table
    } cases[] = {
        {"default", 2, 3, "", "", false, false, Edit, 2, 3, 12},
        {"group by, lower case", 2, 3, "group by Kind", "", false, false, Read, 3, 2, 3},
        {"group by, upper case", 2, 1, "GROUP BY Kind", "", false, false, Read, 3, 2, 3},
        {"group by, mixed case", 3, 3, "Group By Kind", "", false, false, Read, 3, 2, 3},
        {"order by", 2, 3, "", "order by Regions.VnID desc", false, false, Read, 3, 3, 12},
        {"ORDER BY", 2, 2, "", "ORDER BY Regions.Name", false, false, Read, 3, 2, 12},
        {"dynamic with a join", 2, 3, "", "", true, false, Refused, 0, 0, 0},
        {"dynamic with a link", 2, 3, "", "", false, true, Refused, 0, 0, 0},
        {"static with a join", 3, 3, "", "", true, false, Read, 3, 3, 12},
        {"static with a link", 3, 3, "", "", false, true, Read, 3, 3, 12},
        {"a sort makes a join static", 2, 3, "", "order by Regions.VnID", true, false, Read, 3, 3, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QlQueryDef q;
        q.m_nCursorType = static_cast<QlQueryDef::CursorType>(c.cursor);
        q.m_nOptions = static_cast<QlQueryDef::QueryOption>(c.options);
        q.m_strGroupBy = c.groupBy;
        q.m_strSort = c.sort;
        // With a group by, SQL accepts in the select list only grouped fields and aggregates, so
        // these two are named instead of leaving the field list empty. The 12 regions fall into
        // kinds 0, 1 and 2, hence 3 rows.
        if (*c.groupBy) {
            q.m_fields.Add("Kind");
            q.m_fields.Add("count(*)");
        }
        if (c.joined)
            q.m_joinItems.Add(join);
        if (c.linked)
            q.m_linkItems.Add(link);
        // Emptied just before the query, so the count of 29188 below belongs to this case and not
        // to an earlier one.
        log.Reset();
        QlRecordset* r = d->Query(q);
        if (c.made == Refused) {
            EXPECT_EQ(r, nullptr);
            // A refusal leaves three marks: a null result, one log record, and a recordset list
            // that has not grown.
            EXPECT_EQ(log.Count(400, 29188), 1);
            EXPECT_EQ(d->GetRecordsetCount(), 0);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(d->GetRecordsetCount(), 1);
        EXPECT_EQ(d->GetRecordsetAt(0), r);
        // The edit class is also a QlOrcRecordset, as the next cast requires in both cases, so
        // only this cast tells the two apart.
        EXPECT_EQ(dynamic_cast<QlOrcEditRecordset*>(r) != nullptr, c.made == Edit);
        auto* read = dynamic_cast<QlOrcRecordset*>(r);
        ASSERT_NE(read, nullptr);
        // The definition the recordset works with, not q: the changes to cursor and options are
        // looked for here.
        const QlQueryDef& used = Access::QueryDef(*read);
        EXPECT_EQ(used.m_nCursorType, c.cursorAfter);
        EXPECT_EQ(used.m_nOptions, c.optionsAfter);
        EXPECT_EQ(std::string(used.m_strGroupBy.Cstr()), c.groupBy);  // the texts pass as they are
        EXPECT_EQ(std::string(used.m_strSort.Cstr()), c.sort);
        EXPECT_EQ(r->GetRecordCount(), c.rows);
        // Released within the loop so that the next case starts from an empty list; the expected
        // count of 1 and the index 0 above depend on it.
        EXPECT_TRUE(d->ReleaseRecordset(r));
        EXPECT_EQ(d->GetRecordsetCount(), 0);
    }

    // A creation that fails destroys the recordset and lists nothing.
    QlQueryDef none;
    // Options of 0 ask for neither attributes nor geometry. Both cursor types are tried because
    // they lead to different recordset classes, and each has to fail in the same way.
    none.m_nOptions = static_cast<QlQueryDef::QueryOption>(0);
    for (int cursor : {2, 3}) {
        none.m_nCursorType = static_cast<QlQueryDef::CursorType>(cursor);
        log.Reset();
        EXPECT_EQ(d->Query(none), nullptr);
        EXPECT_EQ(log.Count(400, 29655), 1);
        EXPECT_EQ(d->GetRecordsetCount(), 0);
    }
    QlQueryDef geometry;
    // Kinds was made with type 0 and has no geometry to give, so a query for geometry alone fails
    // in the creation, with a log id of its own.
    geometry.m_nOptions = QlQueryDef::Geometry;
    log.Reset();
    EXPECT_EQ(kinds->Query(geometry), nullptr);
    EXPECT_EQ(log.Count(400, 29399), 1);
    EXPECT_EQ(kinds->GetRecordsetCount(), 0);
}

TEST_F(QlOrcDatasetVectorQueryTest, BoundsIDsAndTileQueries)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Regions("Regions", 20);
    // The dataset as created has no tile column, and the tile query filters on it, so it is added
    // by SQL. Tile and granule both follow from the identifier: record 6 lies in tile 6 % 4 = 2
    // with granule 6.
    ASSERT_TRUE(Sql("alter table Regions add column VnLibTileID int default 0"));
    ASSERT_TRUE(Sql("update Regions set VnLibTileID = VnID % 4"));
    ASSERT_TRUE(Sql("update Regions set VnGranule = VnID"));

    // Bounds: a read recordset of the records meeting the rectangle, though
    // the definition keeps the dynamic cursor type.
    QlRecordset* r = d->QueryWithBounds(QlRect2D(4.5, 8.5, 8.5, 4.5), QlQueryDef::Attribute, QlQueryDef::GeneralQuery);
    ASSERT_NE(r, nullptr);
    // Unlike Query, which would make an edit recordset for a dynamic cursor, the bounds query
    // gives a read one, so its class cannot be told from the cursor type in its definition.
    EXPECT_EQ(dynamic_cast<QlOrcEditRecordset*>(r), nullptr);
    const QlQueryDef& bounds = Access::QueryDef(*static_cast<QlOrcRecordset*>(r));
    EXPECT_EQ(bounds.m_nQueryType, QlQueryDef::Bounds);
    EXPECT_EQ(bounds.m_nCursorType, QlQueryDef::OpenDynamic);
    EXPECT_EQ(bounds.m_nOptions, QlQueryDef::Attribute);
    // The rectangle is left, top, right, bottom. Box i spans i to i + 1 on both axes, so it meets
    // 4.5 to 8.5 when i <= 8 and i + 1 >= 4.5: records 4 to 8, five in all. Boxes 4 and 8 are
    // merely cut by the edges and still count.
    EXPECT_EQ(r->GetRecordCount(),
              Rows("select count(*) from Regions where VnSdriW <= 8.5 and VnSdriE >= 4.5 and VnSdriS <= 8.5 and "
                   "VnSdriN >= 4.5"));

    // IDs: an edit recordset of the first count identifiers.
    int ids[] = {7, 3, 11, 19};
    // The array holds four identifiers and the count says 3, so 19 must stay out.
    QlRecordset* e = d->QueryWithIDs(ids, 3, QlQueryDef::Attribute, QlQueryDef::GeneralQuery);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(dynamic_cast<QlOrcEditRecordset*>(e), nullptr);
    EXPECT_EQ(e->GetRecordCount(), 3);
    std::vector<int> seen;
    for (e->MoveFirst(); !e->IsEOF(); e->MoveNext())
        seen.push_back(e->GetID());
    // The records come in the order of the array, not sorted by identifier.
    EXPECT_EQ(seen, (std::vector<int>{7, 3, 11}));
    // The bounds recordset is still open, so the list holds it and this one.
    EXPECT_EQ(d->GetRecordsetCount(), 2);
    // No identifiers: Create refuses, nothing is listed.
    for (int count : {0, -1}) {
        log.Reset();
        EXPECT_EQ(d->QueryWithIDs(ids, count, QlQueryDef::Attribute, QlQueryDef::GeneralQuery), nullptr);
        EXPECT_EQ(log.Count(400, 24386), 1);
    }
    EXPECT_EQ(d->QueryWithIDs(nullptr, 3, QlQueryDef::Attribute, QlQueryDef::GeneralQuery), nullptr);
    EXPECT_EQ(d->GetRecordsetCount(), 2);

    // A tile without the cache option: geometries only of the tile's
    // records above the granule; the fields are not used.
    QlArray<QlString> fields;
    // No column has this name, so the query would fail if the name reached the select list.
    fields.Add("Nothing such");
    QlRecordset* t = d->QueryWithLibTileID(2, fields, 5.5);
    ASSERT_NE(t, nullptr);
    auto* tile = static_cast<QlOrcRecordset*>(t);
    EXPECT_EQ(dynamic_cast<QlOrcEditRecordset*>(t), nullptr);
    const QlQueryDef& tq = Access::QueryDef(*tile);
    // The filter names the tile and nothing else. The limit on the granule does not show in it,
    // only in the number of records below.
    EXPECT_EQ(std::string(tq.m_strFilter.Cstr()), std::string(d->GetTableName().Cstr()) + ".VnLibTileID = 2");
    EXPECT_EQ(tq.m_nOptions, QlQueryDef::Geometry);
    EXPECT_EQ(tq.m_nCursorType, QlQueryDef::OpenStatic);
    EXPECT_EQ(tq.m_nQueryType, QlQueryDef::General);
    // Tile 2 holds records 2, 6, 10, 14 and 18; the granule above 5.5 removes record 2 and leaves
    // four.
    EXPECT_EQ(t->GetRecordCount(), Rows("select count(*) from Regions where VnLibTileID = 2 and VnGranule > 5.5"));
    EXPECT_EQ(d->GetRecordsetCount(), 3);

    // The spatial-index operations answer as the spatial-index object does.
    ASSERT_TRUE(Sql("update Regions set VnKey = 0 where VnID <= 3"));
    // A separate object over the same dataset. Both sides of the comparisons read the same table,
    // so they must agree whatever the number of dirty records is, and again after the build has
    // changed it.
    QlOrcSpatialIndex index(d);
    EXPECT_EQ(d->IsSpatialIndexDirty(), index.IsSpatialIndexDirty());
    EXPECT_EQ(d->GetDirtyRecordCount(), index.GetDirtyRecordCount());
    QlSpatialIndexInfo keys(6);
    EXPECT_TRUE(d->BuildSpatialIndex(keys));
    // The index type in the dataset's info follows the operations: IndexQuadTreeKey after the
    // build, IndexNone after the drop.
    EXPECT_EQ(d->GetInfo()->m_nIndexType, IndexQuadTreeKey);
    EXPECT_EQ(d->GetDirtyRecordCount(), index.GetDirtyRecordCount());
    EXPECT_EQ(d->IsSpatialIndexDirty(), index.IsSpatialIndexDirty());
    EXPECT_TRUE(d->DropSpatialIndex());
    EXPECT_EQ(d->GetInfo()->m_nIndexType, IndexNone);

    // Closed: the queries answer null, only the tile query logs.
    d->Close();
    EXPECT_EQ(d->GetRecordsetCount(), 0);
    log.Reset();
    QlQueryDef all;
    QlLinkItem link;
    EXPECT_EQ(d->Query(all), nullptr);
    EXPECT_EQ(d->QueryWithBounds(QlRect2D(0, 30, 30, 0), QlQueryDef::Attribute, QlQueryDef::GeneralQuery), nullptr);
    EXPECT_EQ(d->QueryWithIDs(ids, 2, QlQueryDef::Attribute, QlQueryDef::GeneralQuery), nullptr);
    EXPECT_EQ(d->Query2(link), nullptr);
    // Checked before the tile query, because that one does write a record and would spoil the
    // check for the four silent ones.
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ(d->QueryWithLibTileID(2, fields, 0), nullptr);
    EXPECT_EQ(log.Count(400, 29579), 1);
    EXPECT_EQ(d->GetRecordsetCount(), 0);
    EXPECT_FALSE(d->StatisticIndex(&source));
    EXPECT_FALSE(d->StatisticIndex(nullptr));
}

TEST_F(QlOrcDatasetVectorQueryTest, ReleaseByIndexAndByPointer)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Regions("Regions", 5);
    QlOrcDatasetVector* other = Regions("Other", 2);
    QlQueryDef q;
    q.m_nCursorType = QlQueryDef::OpenStatic;
    // Three queries of one definition give three entries in the list, in the order of the calls;
    // nothing is shared or reused between them.
    QlRecordset* made[3] = {d->Query(q), d->Query(q), d->Query(q)};
    QlRecordset* foreign = other->Query(q);
    ASSERT_TRUE(made[0] && made[1] && made[2] && foreign);
    ASSERT_EQ(d->GetRecordsetCount(), 3);

    // The indices next to the valid range 0 to 2 on either side. Releasing logs the refusal, while
    // GetRecordsetAt just answers null.
    for (int index : {-1, 3}) {
        log.Reset();
        EXPECT_FALSE(d->ReleaseRecordset(index)) << index;
        EXPECT_EQ(log.Count(400, 24157), 1) << index;
        EXPECT_EQ(d->GetRecordsetAt(index), nullptr) << index;
    }
    log.Reset();
    // A recordset of another dataset is refused although it is a live one: a dataset releases only
    // what its own list holds. The null pointer is refused with the same log id, so two records
    // are counted.
    EXPECT_FALSE(d->ReleaseRecordset(foreign));
    EXPECT_FALSE(d->ReleaseRecordset(static_cast<QlRecordset*>(nullptr)));
    EXPECT_EQ(log.Count(400, 24157), 2);
    EXPECT_EQ(d->GetRecordsetCount(), 3);
    EXPECT_EQ(other->GetRecordsetAt(0), foreign);

    // Index 1 moves to 0 when 0 goes.
    EXPECT_TRUE(d->ReleaseRecordset(0));
    EXPECT_EQ(d->GetRecordsetCount(), 2);
    EXPECT_EQ(d->GetRecordsetAt(0), made[1]);
    EXPECT_EQ(d->GetRecordsetAt(1), made[2]);
    EXPECT_TRUE(d->ReleaseRecordset(made[2]));
    EXPECT_FALSE(d->ReleaseRecordset(made[2]));  // gone already
    EXPECT_EQ(d->GetRecordsetAt(0), made[1]);
    EXPECT_EQ(d->GetRecordsetCount(), 1);
    // The remaining recordset still answers after both its neighbours have gone.
    EXPECT_EQ(made[1]->GetRecordCount(), 5);
    EXPECT_TRUE(other->ReleaseRecordset(0));
    EXPECT_EQ(other->GetRecordsetCount(), 0);
    EXPECT_EQ(d->GetRecordsetAt(1), nullptr);
}

// A read recordset of parcels linked to the counties of a second data
// source of the same connection record, by an integer, a text or a date
// key; the scenarios of each key as a table.
TEST_F(QlOrcDatasetVectorQueryTest, LinkedTablesReadByTheCurrentRecordsKeys)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* parcels = Make("Parcels", 0);
    ASSERT_TRUE(parcels->CreateField("CountyID", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(parcels->CreateField("Code", QlFieldInfo::Text, 40, 0));
    ASSERT_TRUE(parcels->CreateField("Born", QlFieldInfo::Date, 8, 0));
    QlOrcDatasetVector* counties = Make("Counties", 0);
    ASSERT_TRUE(counties->CreateField("ID", QlFieldInfo::Int32, 4, 0));
    // Only 4 wide, against 40 for the code of a parcel. This difference is what lets a long parcel
    // code begin with a whole county code.
    ASSERT_TRUE(counties->CreateField("Code", QlFieldInfo::Text, 4, 0));
    ASSERT_TRUE(counties->CreateField("Born", QlFieldInfo::Date, 8, 0));
    ASSERT_TRUE(counties->CreateField("Label", QlFieldInfo::Text, 20, 0));
    ASSERT_TRUE(counties->CreateField("Pop", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(Sql("insert into Counties(VnID, ID, Code, Born, Label, Pop) values "
                    "(1, 1, 'abcd', timestamp '2020-01-02 03:04:05', 'one', 100), "
                    "(2, 2, 'xy', timestamp '2021-05-06 07:08:09', 'two', 200), "
                    "(3, 3, 'q', timestamp '2022-01-01 00:00:00', 'three', 300)"));
    // Parcel 3's code begins with county 1's whole code: it is no key of it.
    struct Parcel {
        int id;
        const char* county;  // NULL as "null"
        const char* code;
        const char* born;
        const char* label;  // the county's label by the integer key, "" when none
    } rows[] = {
        {1, "2", "'xy'", "timestamp '2021-05-06 07:08:09'", "two"},
        {2, "null", "null", "null", ""},
        {3, "1", "'abcdefghijklmnopqrstuvwxyz0123456789ABCD'", "timestamp '2020-01-02 03:04:05'", "one"},
        {4, "9", "'zz'", "timestamp '1999-01-01 00:00:00'", ""},
        {5, "3", "'q'", "timestamp '2022-01-01 00:00:00'", "three"},
    };
    for (const Parcel& p : rows)
        ASSERT_TRUE(Sql("insert into Parcels(VnID, CountyID, Code, Born) values (" + std::to_string(p.id) + ", " +
                        p.county + ", " + p.code + ", " + p.born + ")"));

    // One key pair and the labels it should lead to. Parcels 2 and 4 are missing in all three, one
    // having null keys and the other keys that no county has. Parcel 3 is missing for Code alone:
    // its 40 characters start with 'abcd', and a comparison cut to the width of the county field
    // would wrongly give it "one".
    struct Key {
        const char* own;
        const char* linked;
        std::map<int, std::string> labels;  // the label each parcel reads; missing: none
    } keys[] = {
        {"CountyID", "ID", {{1, "two"}, {3, "one"}, {5, "three"}}},
        {"Code", "Code", {{1, "two"}, {5, "three"}}},
        {"Born", "Born", {{1, "two"}, {3, "one"}, {5, "three"}}},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.own);
        QlLinkItem link;
        link.m_strForeignTable = "Counties";
        link.m_foreignKeys.Add(k.own);
        link.m_primaryKeys.Add(k.linked);
        link.m_fields.Add("Label");
        link.m_fields.Add("Pop");
        link.m_connection = SameConnection();
        QlQueryDef q;
        q.m_nCursorType = QlQueryDef::OpenStatic;
        q.m_nOptions = QlQueryDef::Attribute;
        // Fixes the order, so position i holds parcel i + 1 and the walk below meets the null keys
        // at a known place.
        q.m_strSort = "order by VnID";
        q.m_linkItems.Add(link);
        QlRecordset* r = parcels->Query(q);
        ASSERT_NE(r, nullptr);
        // A link does not filter: parcels 2 and 4 have no county and are still among the five
        // records.
        ASSERT_EQ(r->GetRecordCount(), 5);
        // Stays 1 through all three keys: the first query lists the linked data source, and the
        // later ones, with an equal connection record, use the same one.
        ASSERT_EQ(DatasetAccess::LinkDatasources(*parcels).GetSize(), 1);
        // The linked fields are counted too and stand at the end, in the order they were added. So
        // own is the index of Label and own + 1 that of Pop.
        const int own = static_cast<QlOrcRecordset*>(r)->GetFieldCount() - 2;
        // Twice over, so that a key follows a null one and the reverse.
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < 5; ++i) {
                ASSERT_TRUE(r->MoveTo(pass ? 4 - i : i));
                QlVariant vnid;
                ASSERT_TRUE(r->GetFieldValue(QlString("VnID"), vnid));
                const int id = vnid.ToInt();
                const auto expected = k.labels.find(id);
                QlVariant label, pop;
                const bool byName = r->GetFieldValue("Label", label) != 0;
                const bool byIndex = r->GetFieldValue(own + 1, pop) != 0;
                // Without a matching county both reads must fail. A value here would be left over
                // from the parcel visited before, which is why the walk mixes matching and missing
                // keys.
                if (expected == k.labels.end()) {
                    EXPECT_FALSE(byName) << id;
                    EXPECT_FALSE(byIndex) << id;
                    continue;
                }
                ASSERT_TRUE(byName) << id;
                ASSERT_TRUE(byIndex) << id;
                EXPECT_STREQ(label.ToString().Cstr(), expected->second.c_str()) << id;
                EXPECT_EQ(pop.ToInt(), expected->second == "one" ? 100 : expected->second == "two" ? 200 : 300) << id;
            }
        EXPECT_TRUE(parcels->ReleaseRecordset(r));
    }
    // The link recordsets went with their recordsets.
    QlDataSource* linked = DatasetAccess::LinkDatasources(*parcels)[0];
    auto* foreign = dynamic_cast<QlDatasetVector*>(linked->GetDataset(QlString("Counties")));
    ASSERT_NE(foreign, nullptr);
    // Each release in the loop has to release the recordset opened on Counties as well; otherwise
    // three would be left here.
    EXPECT_EQ(foreign->GetRecordsetCount(), 0);
    parcels->Close();
    EXPECT_EQ(DatasetAccess::LinkDatasources(*parcels).GetSize(), 0);
}

TEST_F(QlOrcDatasetVectorQueryTest, LinkItemsThatCannotBeServed)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Regions("Regions", 4);
    QlOrcDatasetVector* kinds = Make("Kinds", 0);
    ASSERT_TRUE(kinds->CreateField("Kind", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(kinds->CreateField("Label", QlFieldInfo::Text, 10, 0));
    // The label carries the kind and not the identifier: the row with VnID 3 has kind 2 and the
    // label 'k2'. Region 2 has kind 2 % 3 = 2 and so reads "k2".
    ASSERT_TRUE(Sql("insert into Kinds(VnID, Kind, Label) select i, i - 1, 'k' || (i - 1) from generate_series(1, 3) i"));

    // Builds a link that differs from a working one in just the table, the key or the connection,
    // so a failing case has a single cause.
    auto item = [&](const char* table, const char* key, const QlDsConnection& connection) {
        QlLinkItem link;
        link.m_strForeignTable = table;
        link.m_foreignKeys.Add(key);
        link.m_primaryKeys.Add("Kind");
        link.m_fields.Add("Label");
        link.m_connection = connection;
        return link;
    };
    // Two failures at different stages: for engine type 999 no data source can be made, so none is
    // listed; with an unknown user one is made and listed but does not open.
    QlDsConnection noProvider = SameConnection();
    noProvider.m_nEngineType = 999;
    QlDsConnection noLogon = SameConnection();
    noLogon.m_strUser = "nobody_of_the_kit";
    struct Case {
        const char* what;
        std::vector<QlLinkItem> items;
        int sources;                  // linked data sources listed after the query
        std::vector<int> logs;        // records of level 400 with these ids, once each
        std::vector<bool> served;     // whether each item gives its recordset
    } cases[] = {
        {"two items of equal connection records", {item("Kinds", "Kind", SameConnection()), item("Kinds", "Kind", SameConnection())},
         1, {}, {true, true}},
        {"a table the linked data source lacks", {item("Nowhere", "Kind", SameConnection())}, 1, {}, {false}},
        {"a key that is no field", {item("Kinds", "NoSuchKey", SameConnection())}, 1, {24438}, {true}},
        {"an engine type without a provider", {item("Kinds", "Kind", noProvider)}, 0, {39843}, {false}},
        {"a data source that does not open", {item("Kinds", "Kind", noLogon)}, 1, {39842}, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QlQueryDef q;
        q.m_nCursorType = QlQueryDef::OpenStatic;  // geometry too: the keys join the select list
        for (const QlLinkItem& link : c.items)
            q.m_linkItems.Add(link);
        log.Reset();
        QlRecordset* r = d->Query(q);
        // A link that cannot be served does not fail the query: the recordset comes with its four
        // records, and just the linked fields are missing.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->GetRecordCount(), 4);
        EXPECT_EQ(DatasetAccess::LinkDatasources(*d).GetSize(), c.sources);
        for (int id : c.logs)
            EXPECT_GE(log.Count(400, id), 1) << id;
        QlArray<QlRecordset*>& links = Access::LinkRecordsets(*static_cast<QlOrcRecordset*>(r));
        // The list has one place for each link item, null where the item is not served, so the
        // indices keep matching those of the items.
        ASSERT_EQ(links.GetSize(), static_cast<int>(c.served.size()));
        for (size_t i = 0; i < c.served.size(); ++i)
            EXPECT_EQ(links[int(i)] != nullptr, c.served[i]) << i;
        // A served item reads its field by the key; the others read nothing.
        const bool keyed = c.served[0] && c.items[0].m_foreignKeys[0] == QlString("Kind");
        ASSERT_TRUE(r->MoveTo(1));
        QlVariant label;
        EXPECT_EQ(r->GetFieldValue("Label", label) != 0, keyed);
        if (keyed) {
            EXPECT_STREQ(label.ToString().Cstr(), "k2");  // record 2: kind 2
        }
        EXPECT_TRUE(d->ReleaseRecordset(r));
        // Asked again, the listed data source is used as it is.
        if (c.sources == 1 && c.logs.size() == 1 && c.logs[0] == 39842) {
            log.Reset();
            r = d->Query(q);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(log.Count(400, 39842), 0);
            EXPECT_TRUE(d->ReleaseRecordset(r));
        }
        // Needed between the cases: a data source listed by one case would otherwise be counted in
        // the next, and the case that expects 0 would find those before it.
        d->Close();  // the linked data sources go with it
        EXPECT_EQ(DatasetAccess::LinkDatasources(*d).GetSize(), 0);
        ASSERT_TRUE(d->Open());
    }
}

// The whole road on a data source that the manager makes from the output
// folder: its schema created, a region dataset created by the dataset
// itself, 1,000 records added through a default query, read back by
// bounds, and read again after the data source was closed and reopened.
TEST_F(QlOrcDatasetVectorQueryTest, DataSourceOfTheManagerCreateAddQueryReopen)
{
    QL_PG_REQUIRE();
    // Copied before the fixture's data source is closed and its contents are emptied, because both
    // data sources of this test are set up from this record.
    QlDsConnection record = source.GetConnectionInfo();
    source.Close();
    Empty();
    std::unique_ptr<QlDataSource> made(QlDataSourceManager::CreateDataSource(12));
    ASSERT_NE(made, nullptr);
    made->GetConnectionInfo() = record;
    // Set again because the assignment above replaced the whole record, including the engine type.
    made->GetConnectionInfo().m_nEngineType = 12;
    ASSERT_TRUE(made->Create());
    // Closed before the dataset is created elsewhere and opened afterwards, so it can know the
    // dataset only from what was stored in the database.
    made->Close();

    // The dataset's own Create, on a data source of this program.
    {
        QlOrcDataSource mine;
        mine.GetConnectionInfo() = record;
        ASSERT_TRUE(mine.Open());
        // Declared after the data source it points to, so it is also destroyed before it; the
        // calls to Close keep the same order.
        QlOrcDatasetVector regions(&mine, "Regions", "Regions", QlDataset::Region);
        QlDatasetVectorInfo info = Info("Regions", QlDataset::Region);
        // Wide enough for the boxes added later, which reach at most 97.5 + 2 = 99.5 across and 96
        // + 2 = 98 up.
        info.m_bounds = QlRect2D(0, 100, 100, 0);
        ASSERT_TRUE(regions.Create("Regions", nullptr, info));
        ASSERT_TRUE(regions.CreateField("Name", QlFieldInfo::Text, 20, 0));
        regions.Close();
        mine.Close();
    }

    ASSERT_TRUE(made->Open());
    // Used after each opening of the data source, since closing it ends the use of the earlier
    // dataset pointer. It returns a value and so cannot use ASSERT; the callers check for null.
    // The last cast is unchecked and relies on engine type 12 giving this class.
    auto opened = [&]() {
        auto* d = dynamic_cast<QlDatasetVector*>(made->GetDataset(QlString("Regions")));
        EXPECT_NE(d, nullptr);
        if (d) {
            EXPECT_TRUE(d->Open());
        }
        return static_cast<QlOrcDatasetVector*>(d);
    };
    QlOrcDatasetVector* d = opened();
    ASSERT_NE(d, nullptr);
    // The default definition is dynamic, so this is an edit recordset, which the adding below
    // needs.
    QlRecordset* editing = d->Query(QlQueryDef());
    ASSERT_NE(editing, nullptr);
    EXPECT_EQ(editing->GetRecordCount(), 0);
    std::map<int, std::pair<std::string, QlRect2D>> added;
    for (int i = 0; i < 1000; ++i) {
        // A grid of 40 columns and 25 rows; i / 40 is an integer division. Record i = 83 gets x =
        // 3 * 2.5 = 7.5, y = 2 * 4 = 8 and side 1 + 2 * 0.5 = 2. The largest side, 2, is less than
        // either spacing, so no two boxes touch.
        const double x = (i % 40) * 2.5, y = (i / 40) * 4.0, side = 1 + (i % 3) * 0.5;
        // The ring is closed: the first corner is repeated as the fifth point.
        const QlPoint2D ring[] = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}};
        QlGeoRegion g;
        g.Make(ring, 5);
        // AddNew starts the record with its geometry, SetFieldValue fills it and Update stores it
        // and returns the new identifier. The region g lives until the end of the round, past the
        // Update.
        ASSERT_EQ(editing->AddNew(&g, 0), 1) << i;
        const std::string name = "n" + std::to_string(i);
        ASSERT_TRUE(editing->SetFieldValue(QlString("Name"), QlVariant(QlString(name.c_str())))) << i;
        const int id = editing->Update();
        ASSERT_GT(id, 0) << i;
        added[id] = {name, g.GetBounds()};
    }
    // The map is keyed by identifier, so a size of 1000 also proves that no identifier was given
    // twice.
    ASSERT_EQ(added.size(), 1000u);
    EXPECT_EQ(editing->GetRecordCount(), 1000);
    EXPECT_TRUE(d->ReleaseRecordset(editing));

    // Every record meeting the window, values and geometries as added.
    const QlRect2D window(20, 60, 70, 10);
    std::map<int, std::pair<std::string, QlRect2D>> expected;
    for (const auto& a : added)
        if (a.second.second.left <= window.right && a.second.second.right >= window.left &&
            a.second.second.bottom <= window.top && a.second.second.top >= window.bottom)
            expected.insert(a);
    // Guards against a comparison of two nearly empty maps. The grid gives 280: 21 columns by 13
    // rows, and 7 boxes of the row below that touch the window from underneath.
    ASSERT_GT(expected.size(), 100u);
    // Returns nothing, as the ASSERT macros inside require. A failing one leaves just this lambda,
    // and the test goes on after the call.
    auto walk = [&](QlOrcDatasetVector* dataset) {
        QlRecordset* r = dataset->QueryWithBounds(window, static_cast<QlQueryDef::QueryOption>(3),
                                                  QlQueryDef::GeneralQuery);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->GetRecordCount(), static_cast<int>(expected.size()));
        std::map<int, std::pair<std::string, QlRect2D>> read;
        for (r->MoveFirst(); !r->IsEOF(); r->MoveNext()) {
            QlVariant name;
            ASSERT_TRUE(r->GetFieldValue(QlString("Name"), name));
            QlGeometry* g = nullptr;
            ASSERT_TRUE(r->GetGeometry(g));
            ASSERT_NE(g, nullptr);
            read[r->GetID()] = {name.ToString().Cstr(), g->GetBounds()};
            // GetGeometry hands over an object that the caller owns, so it is deleted in each
            // round once its bounds are taken.
            delete g;
        }
        // Compares identifiers, names and bounds at once and exactly, so a missing, surplus or
        // altered record fails here.
        EXPECT_EQ(read, expected);
        EXPECT_TRUE(dataset->ReleaseRecordset(r));
        EXPECT_EQ(dataset->GetRecordsetCount(), 0);
    };
    walk(d);
    made->Close();

    ASSERT_TRUE(made->Open());
    d = opened();
    ASSERT_NE(d, nullptr);
    // Asked on a freshly opened dataset, so the number comes from what was stored and not from the
    // session that added the records.
    EXPECT_EQ(d->GetObjectCount(), 1000);
    walk(d);
    QlRecordset* all = d->Query(QlQueryDef());
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->GetRecordCount(), 1000);
    EXPECT_TRUE(d->ReleaseRecordset(all));
    made->Close();
    // Counted through the kit after the data source has closed: the records are in the table
    // itself, independent of any open recordset.
    EXPECT_EQ(Rows("select count(*) from Regions"), 1000);
}
