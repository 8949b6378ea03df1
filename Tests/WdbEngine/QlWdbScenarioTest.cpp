// The callers' own sequences on the temporary workspace: the edit
// history's store, topology's scratch datasets, smoothing's batches and the
// clip's truncate-and-query loop.
#include "WdbTestKit.h"

#include "Base/QlFile.h"
#include "Dao/QlDaoDatabase.h"
#include "WdbEngine/QlWdbDataSource.h"
#include "WdbEngine/QlWdbDatasetVector.h"

#include <cmath>
#include <string>
#include <unistd.h>

using namespace Qel;
using namespace WdbTest;

// Builds an edit-history store in a file-backed data source: three datasets with the same five
// fields, of which the region one then takes three steps of four records. Those twelve records are
// looked up, counted, partly dropped and added to again, so each later expectation depends on the
// order and number of the earlier additions.
TEST(WdbScenario, HistoryStore)
{
    // The process id keeps two runs at the same time off each other's file. The unlink clears a
    // leftover of the same name, and its result is ignored because there is usually nothing to
    // remove.
    const std::string path = QlFile::GetTemporaryPath().StdString() + "/history" + std::to_string(getpid()) + ".wdb";
    unlink(path.c_str());
    DataSourcePtr ds(QlDataSourceManager::CreateDataSource(30));
    ASSERT_TRUE(ds);
    ds->GetConnectionInfo().m_strServer = path.c_str();
    ds->GetConnectionInfo().m_strAlias = "historyds";
    ASSERT_TRUE(ds->Create());
    ds->SetPrjCoordSys(QlPrjCoordSys());
    QlDatasetVector* store[3] = {NewDataset(*ds, "HisPoint", QlDataset::Point),
                                 NewDataset(*ds, "HisLine", QlDataset::Line),
                                 NewDataset(*ds, "HisRegion", QlDataset::Region)};
    for (QlDatasetVector* dv : store) {
        ASSERT_TRUE(dv);
        ASSERT_TRUE(dv->CreateField("HisID", QlFieldInfo::Int16, 4, 0));
        ASSERT_TRUE(dv->CreateField("OpType", QlFieldInfo::Int16, 4, 0));
        ASSERT_TRUE(dv->CreateField("SrcID", QlFieldInfo::Int16, 4, 0));
        ASSERT_TRUE(dv->CreateField("DtName", QlFieldInfo::Text, 80, 0));
        ASSERT_TRUE(dv->CreateField("Remark", QlFieldInfo::Text, 255, 0));
    }
    // Each step keeps the records it replaced, under the identifiers AddNew gave.
    QlDatasetVector* regions = store[2];
    std::vector<int> kept;
    for (int step = 1; step <= 3; ++step) {
        // A condition no record can meet opens an empty recordset, which serves here just to add
        // records without loading the existing ones.
        QlRecordset* rs = regions->Query(Filter("1<0"));
        ASSERT_TRUE(rs);
        for (int k = 0; k < 4; ++k) {
            QlGeoRegion sq = Square(step, k);
            const int id = rs->AddNew(&sq, 1);
            ASSERT_GT(id, 0);
            // Identifiers are kept in order of creation, so record k of a step sits at index (step
            // - 1) * 4 + k.
            kept.push_back(id);
            rs->SetFieldValue(QlString("HisID"), QlVariant(step));
            rs->SetFieldValue(QlString("OpType"), QlVariant(k % 2));
            rs->SetFieldValue(QlString("SrcID"), QlVariant(100 + k));
            rs->SetFieldValue(QlString("DtName"), QlVariant(QlString("Parcels")));
            ASSERT_EQ(rs->Update(), id);
        }
        regions->ReleaseRecordset(rs);
    }
    EXPECT_EQ(regions->GetObjectCount(), 12);
    // Undo finds a step's records by its three keys and counts them.
    QlString filter;
    // Step 2 with SrcID 101 means k = 1, whose OpType is 1 % 2 = 1. Its index is (2 - 1) * 4 + 1 =
    // 5, hence kept[5] below.
    filter.Format("%s=%d and %s=%d and %s=%d", "HisID", 2, "OpType", 1, "SrcID", 101);
    QlRecordset* found = regions->Query(Filter(filter.Cstr()));
    ASSERT_TRUE(found);
    ASSERT_EQ(IDs(*found), (std::vector<int>{kept[5]}));
    found->MoveFirst();
    QlGeometry* g = nullptr;
    ASSERT_TRUE(found->GetGeometry(g));
    // The bottom edge follows k, which is 1 for this record, and not the step, which is 2, so
    // swapped coordinates would show.
    EXPECT_DOUBLE_EQ(g->GetBounds().bottom, 1);
    delete g;
    regions->ReleaseRecordset(found);

    QlQueryDef count = Filter("HisID=3", QlQueryDef::Attribute);
    // The aggregate replaces the record's own fields, so the count is read as field 0 of the
    // result. Step 3 added four records.
    count.m_fields.Add("COUNT(*) AS RSCOUNT");
    count.m_nCursorType = QlQueryDef::OpenStatic;
    QlRecordset* c = regions->Query(count);
    ASSERT_TRUE(c);
    QlVariant n;
    ASSERT_TRUE(c->GetFieldValue(0, n));
    EXPECT_EQ(n.ToInt(), 4);
    regions->ReleaseRecordset(c);

    // Redo drops the steps after the current one; the texts stay whole.
    ASSERT_TRUE(regions->UpdateField("Remark", QlVariant(QlString(std::string(400, 'r').c_str())), "HisID>=2"));
    QlRecordset* later = regions->Query(Filter("HisID>=2"));
    ASSERT_TRUE(later);
    later->MoveFirst();
    // 400 characters are more than the 255 Remark was created with, so this fails if the declared
    // width cuts the text.
    EXPECT_EQ(Value(*later, "Remark").ToString().GetLength(), 400);
    // Steps 2 and 3 hold eight of the twelve records, which leaves the four of step 1, the first
    // four entries of kept.
    ASSERT_TRUE(later->DeleteAll());
    regions->ReleaseRecordset(later);
    EXPECT_EQ(regions->GetObjectCount(), 4);
    QlRecordset* rest = regions->Query(Filter(""));
    EXPECT_EQ(IDs(*rest), (std::vector<int>(kept.begin(), kept.begin() + 4)));
    // A new step never takes an identifier of the dropped ones.
    QlGeoRegion sq = Square(9, 9);
    // Twelve identifiers have been given out, so the next is 13. Taking the highest one still
    // stored plus one would give 5 and could confuse a new record with a dropped one.
    EXPECT_EQ(Add(*rest, &sq), 13);

    ds->Close();
    ds.reset();
    // A result of 0 also proves that the store really was a file at this path.
    EXPECT_EQ(unlink(path.c_str()), 0);
}

TEST(WdbScenario, TopologyScratchDatasets)
{
    DataSourcePtr ds = NewWorkspace();
    ASSERT_TRUE(ds);
    QlDatasetVector* src = NewDataset(*ds, "RegionSrc", QlDataset::Region);
    QlDatasetVector* tag = NewDataset(*ds, "RegionTag", QlDataset::Point);
    QlDatasetVector* lines = NewDataset(*ds, "Linetemp", QlDataset::Line);
    ASSERT_TRUE(src && tag && lines);
    ASSERT_TRUE(src->CreateField("SrcRegionID", QlFieldInfo::Int16, 4, 0));
    ASSERT_TRUE(tag->CreateField("SrcRegionID", QlFieldInfo::Int16, 4, 0));
    QlRecordset* rs = src->Query(Filter("1<0"));
    QlRecordset* tags = tag->Query(Filter("1<0"));
    for (int i = 0; i < 6; ++i) {
        // Squares of side 2 placed 3 apart never touch. Each has area 4 and perimeter 8, the
        // figures the queries below rely on.
        QlGeoRegion sq = Square(i * 3, 0, 2);
        // Flag 0 still fills the area.
        const int id = rs->AddNew(&sq, 0);
        // AddNew gives the identifier before Update, so the record can carry its own identifier in
        // a field when it is first stored.
        rs->SetFieldValue(QlString("SrcRegionID"), QlVariant(id));
        ASSERT_EQ(rs->Update(), id);
        QlGeoPoint inner = Point(i * 3 + 1, 1);
        ASSERT_GT(Add(*tags, &inner, {{"SrcRegionID", QlVariant(id)}}), 0);
    }
    // The test never sets VnArea, so the engine has to fill it from the geometry. The range leaves
    // room for rounding.
    QlRecordset* big = src->Query(Filter("VnArea>3.9 and VnArea<4.1"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->GetRecordCount(), 6);
    // Boundaries go to the line dataset, then its lengths are read back.
    QlRecordset* lrs = lines->Query(Filter("1<0"));
    for (big->MoveFirst(); !big->IsEOF(); big->MoveNext()) {
        QlGeometry* g = nullptr;
        ASSERT_TRUE(big->GetGeometry(g));
        QlGeoLine boundary;
        ASSERT_TRUE(g->ConvertToLine(boundary, 0));
        ASSERT_GT(Add(*lrs, &boundary, {{"VnTopoError", QlVariant(0)}}), 0);
        delete g;
    }
    // Each boundary is one square's outline, 4 * 2 = 8 long.
    QlRecordset* all = lines->Query(Filter(""));
    for (all->MoveFirst(); !all->IsEOF(); all->MoveNext())
        EXPECT_DOUBLE_EQ(Value(*all, "VnLength").ToDouble(), 8);
    EXPECT_EQ(lines->GetObjectCount(), 6);
    // Tags found by the region they belong to.
    QlString filter;
    // Identifiers count from 1 in a new dataset, so 4 is the square made at i = 3, and exactly one
    // tag carries it.
    filter.Format("%s=%d", "SrcRegionID", 4);
    QlRecordset* t = tag->Query(Filter(filter.Cstr()));
    ASSERT_EQ(t->GetRecordCount(), 1);
    EXPECT_TRUE(ds->DeleteDataset("Linetemp"));
    EXPECT_TRUE(ds->DeleteDataset("RegionTag"));
}

TEST(WdbScenario, SmoothingBatchesOf3000)
{
    DataSourcePtr ds = NewWorkspace();
    ASSERT_TRUE(ds);
    QlDatasetVector* dv = NewDataset(*ds, "Smooth", QlDataset::Line);
    ASSERT_TRUE(dv);
    const int batch = 3000;
    // Runs on through both rounds, so the second batch, added through a new recordset, must
    // continue at 3001.
    int next = 1;
    for (int round = 0; round < 2; ++round) {
        QlRecordset* rs = dv->Query(Filter("1<0"));
        ASSERT_TRUE(rs);
        for (int i = 0; i < batch; ++i) {
            QlGeoLine line = Segment(i, round, i + 1, round);
            ASSERT_EQ(rs->AddNew(&line, 0), next);
            ASSERT_EQ(rs->Update(), next++);
        }
        // Counts what was added through this recordset, not the dataset: the second round still
        // expects 3000 while 6000 are stored.
        EXPECT_EQ(rs->GetRecordCount(), batch);
        dv->ReleaseRecordset(rs);
    }
    // Every line made twice as long in place.
    QlRecordset* all = dv->Query(Filter(""));
    ASSERT_TRUE(all);
    int edited = 0;
    for (all->MoveFirst(); !all->IsEOF(); all->MoveNext()) {
        QlGeometry* g = nullptr;
        ASSERT_TRUE(all->GetGeometry(g));
        auto* line = static_cast<QlGeoLine*>(g);
        const QlRect2D b = line->GetBounds();
        // Each line runs from left to right at one height, so the left and bottom of its bounds
        // are its start point. Ending 2 further on doubles the length from 1 to 2.
        QlGeoLine longer = Segment(b.left, b.bottom, b.left + 2, b.bottom);
        ASSERT_TRUE(all->Edit());
        ASSERT_TRUE(all->SetGeometry(longer));
        // The edit must keep the identifier and leave the walk in place. A record skipped or met
        // twice would upset the edited total.
        ASSERT_EQ(all->Update(), all->GetID());
        ++edited;
        delete g;
    }
    EXPECT_EQ(edited, 2 * batch);
    // Finds any record whose stored length did not follow its new geometry.
    QlRecordset* check = dv->Query(Filter("VnLength<>2"));
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->IsEOF());
    EXPECT_EQ(dv->GetObjectCount(), 2 * batch);
    // The last line starts at 2999 and now ends at 3001, which is batch + 1; before the edits the
    // right edge was 3000.
    EXPECT_DOUBLE_EQ(dv->GetBounds().right, batch + 1);
}

// A walk reads its records in place as it goes; another recordset's
// changes ahead of it show, a record deleted ahead is passed over.
TEST(WdbScenario, WalkSeesChangesAheadOfIt)
{
    DataSourcePtr ds = NewWorkspace();
    ASSERT_TRUE(ds);
    QlDatasetVector* dv = NewDataset(*ds, "Walk", QlDataset::Point);
    ASSERT_TRUE(dv);
    QlRecordset* add = dv->Query(Filter("1<0"));
    ASSERT_TRUE(add);
    for (int i = 1; i <= 10; ++i) {
        QlGeoPoint p = Point(i, 0);
        ASSERT_EQ(Add(*add, &p), i);
    }
    dv->ReleaseRecordset(add);
    // Gives -1 when no geometry can be read. No point lies there, so a failed read shows up in the
    // compared values.
    const auto x = [](QlRecordset& rs) {
        QlGeometry* g = nullptr;
        if (!rs.GetGeometry(g))
            return -1.0;
        const double value = g->GetBounds().left;
        delete g;
        return value;
    };
    QlRecordset* walk = dv->Query(Filter(""));
    ASSERT_TRUE(walk);
    walk->MoveFirst();
    EXPECT_EQ(x(*walk), 1);
    walk->MoveNext();
    EXPECT_EQ(x(*walk), 2);
    // Opened while the walk stands on record 2, so both changes, to 5 and 7, fall ahead of it.
    QlRecordset* other = dv->Query(Filter(""));
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->SeekID(5));
    ASSERT_TRUE(other->Edit());
    QlGeoPoint moved = Point(50, 0);
    ASSERT_TRUE(other->SetGeometry(moved));
    ASSERT_EQ(other->Update(), 5);
    ASSERT_TRUE(other->SeekID(7));
    ASSERT_TRUE(other->Delete());
    dv->ReleaseRecordset(other);
    std::vector<double> seen;
    // Starts with MoveNext because record 2 has already been checked.
    for (walk->MoveNext(); !walk->IsEOF(); walk->MoveNext())
        seen.push_back(x(*walk));
    // Record 5 keeps its place in the order though its x is now 50, and 7 is missing without
    // ending the walk.
    EXPECT_EQ(seen, (std::vector<double>{3, 4, 50, 6, 8, 9, 10}));
    dv->ReleaseRecordset(walk);
}

TEST(WdbScenario, ClipTruncatesAndQueriesAgain)
{
    DataSourcePtr ds = NewWorkspace();
    ASSERT_TRUE(ds);
    QlDatasetVector* source = NewDataset(*ds, "ClipSource", QlDataset::Region);
    ASSERT_TRUE(source->CreateField("Code", QlFieldInfo::Text, 10, 0));
    QlRecordset* s = source->Query(Filter("1<0"));
    for (int i = 0; i < 5; ++i) {
        QlGeoRegion sq = Square(i, 0);
        Add(*s, &sq, {{"Code", QlVariant(QlString("c"))}});
    }
    // A null result leads to a dataset built by hand with the same Code field, so the loop below
    // runs either way.
    QlDataset* made = ds->CreateDatasetFrom("ClipResult", source, QlDataCodec::encRaw);
    QlDatasetVector* result = made ? static_cast<QlDatasetVector*>(made) : NewDataset(*ds, "ClipResult", QlDataset::Region);
    ASSERT_TRUE(result);
    if (!made) {
        ASSERT_TRUE(result->CreateField("Code", QlFieldInfo::Text, 10, 0));
    }
    for (int round = 0; round < 3; ++round) {
        // Without this the rounds would pile up to 10 and then 15 records. The first round
        // truncates a dataset that is already empty.
        ASSERT_TRUE(result->Truncate());
        // Stays open while Append fills the same dataset, and is released only at the end of the
        // round; the new records are counted through a fresh query.
        QlRecordset* r = result->Query(Filter(""));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->IsEOF());
        QlRecordset* from = source->Query(Filter("Code='c'"));
        ASSERT_TRUE(result->Append(from, 0, QlString()));
        source->ReleaseRecordset(from);
        QlRecordset* again = result->Query(Filter(""));
        EXPECT_EQ(again->GetRecordCount(), 5) << round;
        EXPECT_EQ(result->GetObjectCount(), 5);
        result->ReleaseRecordset(again);
        result->ReleaseRecordset(r);
    }
    // Comes after the loop so that its checks have already run, and the skip only reports which
    // way the dataset was made.
    if (!made)
        GTEST_SKIP() << "the data source's shared CreateDatasetFrom is not there yet; the loop ran on a created dataset";
}

// A record whose stored geometry is damaged reads as no geometry.
TEST(WdbBadInput, CorruptGeometryRecordsGiveFalse)
{
    // The concrete type is used because GetDatabase is needed to write to the table directly, past
    // the dataset's own calls.
    QlWdbDataSource ds;
    ASSERT_TRUE(ds.Create());
    QlDatasetVector* dv = NewDataset(ds, "Broken", QlDataset::Region);
    ASSERT_TRUE(dv);
    QlRecordset* rs = dv->Query(Filter("1<0"));
    for (int i = 0; i < 4; ++i) {
        QlGeoRegion sq = Square(i, i);
        ASSERT_GT(Add(*rs, &sq), 0);
    }
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0x7f, 1, 2, 3};
    struct Damage {
        int id;
        const char* sql;
        QlArray<QlDaoVariant> values;
    };
    QlArray<QlDaoVariant> garbage, shortRecord, badType;
    garbage.Add(QlDaoVariant::Binary(junk, sizeof junk));
    // Just two bytes of the array, starting at the fifth, while the first value takes all seven.
    shortRecord.Add(QlDaoVariant::Binary(junk + 4, 2));
    badType.Add(QlDaoVariant(9999));
    const QlString table = "[" + dv->GetTableName() + "]";
    ds.GetDatabase()->Execute("UPDATE " + table + " SET [VnGeometry] = ? WHERE [VnID] = 1", garbage);
    ds.GetDatabase()->Execute("UPDATE " + table + " SET [VnGeometry] = ? WHERE [VnID] = 2", shortRecord);
    // Record 3 keeps its geometry bytes and only its type column changes, so the type alone must
    // make the read fail.
    ds.GetDatabase()->Execute("UPDATE " + table + " SET [VnGeoType] = ? WHERE [VnID] = 3", badType);
    QlRecordset* all = dv->Query(Filter(""));
    ASSERT_TRUE(all);
    for (int id = 1; id <= 4; ++id) {
        ASSERT_TRUE(all->SeekID(id));
        // The caller passes in an object of its own. Whether the read fails or succeeds, the
        // pointer must come back unchanged, so the delete below frees exactly this object.
        QlGeometry* holder = new QlGeoRegion;
        QlGeometry* before = holder;
        // Record 4 was left undamaged and shows that the reads still work beside the three bad
        // ones.
        EXPECT_EQ(all->GetGeometry(holder), id == 4) << id;
        EXPECT_EQ(holder, before);
        delete holder;
    }
}
