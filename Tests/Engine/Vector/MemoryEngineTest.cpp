// The memory engine itself, as the engine's tests and other providers'
// tests use it: records in identifier order, editing, appending, the node
// dataset of a network, the computed bound columns and the counted index
// operations.
#include "VectorTestKit.h"

#include <gtest/gtest.h>

using namespace Qel;
using namespace VectorTest;

namespace {

class MemoryEngineTest : public VectorFixture {};

// Moves the recordset's own cursor and leaves it past the last record, so callers must seek again
// before they edit. An empty recordset gives an empty list.
std::vector<int> WalkIDs(QlRecordset& recordset)
{
    std::vector<int> ids;
    for (recordset.MoveFirst(); !recordset.IsEOF(); recordset.MoveNext())
        ids.push_back(recordset.GetID());
    return ids;
}

}  // namespace

TEST_F(MemoryEngineTest, DataSourceAndDatasets)
{
    EXPECT_EQ(source.GetEngineType(), QlEngineTypes::Memory);
    EXPECT_STREQ(source.GetEngineName(), "Memory Engine");
    source.SetEngineType(QlEngineTypes::TavPlusOracle);
    source.SetVersion(7);
    EXPECT_EQ(source.GetEngineType(), QlEngineTypes::TavPlusOracle);
    EXPECT_EQ(source.GetVersion(), 7);

    MemoryDataset* roads = Dataset("Roads", QlDataset::Line);
    ASSERT_NE(roads, nullptr);
    EXPECT_EQ(roads->GetDataSource(), &source);
    EXPECT_STREQ(roads->GetName(), "Roads");
    EXPECT_STREQ(roads->GetTableName(), "Roads");
    // Names must be unique without regard to case, even across types: a point dataset "ROADS" is
    // refused because the line dataset "Roads" exists. An empty name is refused too.
    EXPECT_EQ(source.CreateMemoryDataset("ROADS", QlDataset::Point), nullptr);
    EXPECT_EQ(source.CreateMemoryDataset("", QlDataset::Point), nullptr);
    EXPECT_EQ(source.GetMemoryDataset("roads"), roads);

    // A network brings its node dataset.
    MemoryDataset* net = Dataset("Net", QlDataset::Network);
    ASSERT_NE(net, nullptr);
    QlDatasetVector* nodes = net->GetChildDataset();
    ASSERT_NE(nodes, nullptr);
    EXPECT_EQ(nodes, source.GetMemoryDataset("Net_Node"));
    EXPECT_EQ(nodes->GetType(), QlDataset::Point);
    EXPECT_EQ(nodes->GetParentDataset(), net);
    EXPECT_TRUE(nodes->IsOpen());
    // The node dataset cannot be deleted on its own, only along with its network. Deleting "Net"
    // removes both, which leaves "Roads" as the single dataset.
    EXPECT_FALSE(source.DeleteDataset("Net_Node"));
    EXPECT_TRUE(source.DeleteDataset("Net"));
    EXPECT_EQ(source.GetDatasetCount(), 1);
}

TEST_F(MemoryEngineTest, RecordsInIdentifierOrderAndEditing)
{
    MemoryDataset* roads = Dataset("Roads", QlDataset::Line);
    ASSERT_TRUE(roads->CreateField("Name", QlFieldInfo::Text, 20, 0));
    EXPECT_FALSE(roads->CreateField("NAME", QlFieldInfo::Text, 20, 0));
    const QlGeoLine line = Line({{0, 0}, {10, 5}});
    // Identifiers start at 1 and count upwards. A record without geometry, such as the next one,
    // gets an identifier as well.
    EXPECT_EQ(roads->AddRecord(&line, {QlVariant(QlString("Main"))}), 1);
    EXPECT_EQ(roads->AddRecord(nullptr), 2);
    EXPECT_EQ(roads->GetObjectCount(), 2);

    QlQueryDef all;
    QlRecordset* rs = roads->Query(all);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(roads->GetRecordsetCount(), 1);
    EXPECT_EQ(rs->GetDataset(), roads);
    EXPECT_EQ(rs->GetFieldCount(), 2);

    // A record added while the recordset is open comes after the others.
    const int added = rs->AddNew(const_cast<QlGeoLine*>(&line), 0);
    // The new identifier is already known before Update, which later answers with the same 3. The
    // cast is needed because AddNew takes a pointer that is not const.
    EXPECT_EQ(added, 3);
    EXPECT_EQ(rs->GetEditMode(), QlRecordset::EditAdding);
    EXPECT_TRUE(rs->SetFieldValue(QlString("Name"), QlString("Side")));
    // The identifier column cannot be written. The refusal does not end the adding, since Update
    // below still succeeds.
    EXPECT_FALSE(rs->SetFieldValue(QlString("VnID"), QlVariant(9)));
    EXPECT_EQ(rs->Update(), 3);
    EXPECT_EQ(WalkIDs(*rs), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(rs->GetRecordCount(), 3);

    // Edit with a new geometry; the value and the geometry are written.
    ASSERT_TRUE(rs->SeekID(2));
    ASSERT_TRUE(rs->Edit());
    QlGeoLine other = Line({{1, 1}, {2, 2}});
    ASSERT_TRUE(rs->SetGeometry(other));
    EXPECT_EQ(rs->GetEditMode(), QlRecordset::EditGeometryPending);
    // Index 1 is the "Name" field: the value written here by index is read back below by name, in
    // another case.
    ASSERT_TRUE(rs->SetFieldValue(1, QlString("Back")));
    EXPECT_EQ(rs->Update(), 2);
    EXPECT_EQ(rs->GetEditMode(), QlRecordset::EditNone);
    ASSERT_NE(roads->GetStoredGeometry(2), nullptr);
    EXPECT_EQ(Bytes(*roads->GetStoredGeometry(2)), Bytes(other));
    QlVariant value;
    ASSERT_TRUE(rs->GetFieldValue(QlString("name"), value));
    EXPECT_STREQ(value.ToString(), "Back");

    // A failing update answers -1 and leaves the record.
    roads->SetFailUpdateOf(1);
    ASSERT_TRUE(rs->SeekID(1));
    ASSERT_TRUE(rs->Edit());
    ASSERT_TRUE(rs->SetFieldValue(1, QlString("Lost")));
    EXPECT_EQ(rs->Update(), -1);
    // The value is read again from the recordset: the refused "Lost" is gone and the stored "Main"
    // is back.
    ASSERT_TRUE(rs->GetFieldValue(1, value));
    EXPECT_STREQ(value.ToString(), "Main");

    ASSERT_TRUE(rs->Delete());
    // After a deletion there is no current record, so the identifier is -1 until the cursor moves.
    // The remaining records keep their identifiers 2 and 3.
    EXPECT_EQ(rs->GetID(), -1);
    EXPECT_EQ(WalkIDs(*rs), (std::vector<int>{2, 3}));
    EXPECT_EQ(roads->GetObjectCount(), 2);
    EXPECT_TRUE(roads->ReleaseRecordset(rs));
    EXPECT_EQ(roads->GetRecordsetCount(), 0);
}

TEST_F(MemoryEngineTest, QueriesItAnswersAndRefuses)
{
    MemoryDataset* roads = Dataset("Roads", QlDataset::Line);
    const QlGeoLine line = Line({{2, 3}, {12, 8}});
    roads->AddRecord(&line);
    QlQueryDef sizes;
    sizes.m_nOptions = QlQueryDef::Attribute;
    // The bound columns can be subtracted and given an alias. For the line from (2, 3) to (12, 8),
    // the width is 12 - 2 = 10 and the height 8 - 3 = 5.
    sizes.m_fields.Add("(VnSdriE-VnSdriW) as VnWidth_D");
    sizes.m_fields.Add("(VnSdriN-VnSdriS) as VnHigth_D");
    sizes.m_fields.Add("VnSdriW");
    QlRecordset* rs = roads->Query(sizes);
    ASSERT_NE(rs, nullptr);
    QlVariant w, h, west;
    ASSERT_TRUE(rs->GetFieldValue(QlString("VnWidth_D"), w));
    ASSERT_TRUE(rs->GetFieldValue(QlString("VnHigth_D"), h));
    // Result columns follow the order in which the fields were added, so index 2 is the plain west
    // bound, 2.
    ASSERT_TRUE(rs->GetFieldValue(2, west));
    EXPECT_DOUBLE_EQ(w.ToDouble(), 10);
    EXPECT_DOUBLE_EQ(h.ToDouble(), 5);
    EXPECT_DOUBLE_EQ(west.ToDouble(), 2);

    // A filter, an unknown field and a query by identifiers are each answered with null, not with
    // a recordset that ignores the request.
    QlQueryDef filtered;
    filtered.m_strFilter = "VnID > 1";
    QlQueryDef unknown;
    unknown.m_fields.Add("Nothing");
    QlQueryDef byIDs;
    byIDs.m_nQueryType = QlQueryDef::IDs;
    for (const QlQueryDef* def : {&filtered, &unknown, &byIDs})
        EXPECT_EQ(roads->Query(*def), nullptr);
    roads->SetFailQuery(true);
    EXPECT_EQ(roads->Query(QlQueryDef()), nullptr);
    roads->SetFailQuery(false);
    // The recordset was never released by hand. Closing the dataset drops it, so rs must not be
    // used after this.
    roads->Close();
    EXPECT_EQ(roads->GetRecordsetCount(), 0);
}

// A query on a closed dataset opens it; one that cannot be opened answers
// null with a record naming the dataset.
TEST_F(MemoryEngineTest, QueryOpensAClosedDatasetOrLogsIt)
{
    MemoryDataset* roads = Dataset("Roads", QlDataset::Line);
    roads->Close();
    ASSERT_FALSE(roads->IsOpen());
    EXPECT_NE(roads->Query(QlQueryDef()), nullptr);
    EXPECT_TRUE(roads->IsOpen());
    // A successful reopening must not leave the record that a failed one writes.
    EXPECT_FALSE(Logged(39500));

    roads->Close();
    // The dataset has to be closed first, because only a closed one makes Query try to open it.
    roads->SetFailOpen(true);
    EXPECT_EQ(roads->Query(QlQueryDef()), nullptr);
    EXPECT_FALSE(roads->IsOpen());
    EXPECT_EQ(roads->GetRecordsetCount(), 0);
    // Identifier, error level and dataset name must all be found in the same record. Find answers
    // with a position, so 0 counts as found.
    bool named = false;
    for (const QlLogItem& item : Records())
        if (item.m_nResID == 39500 && item.m_level == QlLogFile::LogError)
            named = named || item.m_strDescription.Find("Roads") >= 0;
    EXPECT_TRUE(named);
}

TEST_F(MemoryEngineTest, AppendAndIndexCalls)
{
    MemoryDataset* from = Dataset("From", QlDataset::Point);
    MemoryDataset* to = Dataset("To", QlDataset::Point);
    ASSERT_TRUE(from->CreateField("Kind", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(to->CreateField("Kind", QlFieldInfo::Int32, 4, 0));
    const QlGeoPoint p = Point(1, 2);
    from->AddRecord(&p, {QlVariant(5)});
    from->AddRecord(&p, {QlVariant(6)});
    QlRecordset* rs = from->Query(QlQueryDef());
    ASSERT_TRUE(to->Append(rs, 0, ""));
    // The appended records get identifiers of the target dataset, starting at 1.
    EXPECT_EQ(to->GetIDs(), (std::vector<int>{1, 2}));
    QlRecordset* copied = to->Query(QlQueryDef());
    // The last record is the copy of the second one added, so its "Kind" must be 6. This shows
    // that field values are copied and the order is kept.
    ASSERT_TRUE(copied->MoveLast());
    QlVariant kind;
    ASSERT_TRUE(copied->GetFieldValue(QlString("Kind"), kind));
    EXPECT_EQ(kind.ToInt(), 6);

    // The 5 passed here is read back below as the first grid size, and this form of the
    // constructor gives a dynamic grid index.
    QlSpatialIndexInfo info(QlPoint2D(1, 2), 5, 0, 0, 1.0);
    EXPECT_TRUE(to->BuildSpatialIndex(info));
    EXPECT_EQ(to->GetInfo()->GetIndexType(), IndexDynamicGrid);
    EXPECT_EQ(to->GetInfo()->m_dGridSize1, 5);
    EXPECT_TRUE(to->ReBuildSpatialIndex());
    EXPECT_TRUE(to->DropSpatialIndex());
    EXPECT_EQ(to->GetInfo()->GetIndexType(), IndexNone);
    // Each operation has its own counter, so the rebuild does not count as a second build.
    EXPECT_EQ(to->Calls().build, 1);
    EXPECT_EQ(to->Calls().rebuild, 1);
    EXPECT_EQ(to->Calls().drop, 1);
    EXPECT_TRUE(to->ComputeBounds());
    // Both points lie at (1, 2), so the computed bounds shrink to that point.
    EXPECT_EQ(to->GetBounds().left, 1);
    EXPECT_EQ(to->GetBounds().top, 2);
}
