// Editing through the file-database recordset: the edit states as call
// sequences, many additions with edits and deletions kept across a reopen,
// a refused Jet row that leaves the store as it was, deletion of everything,
// copying a field, restoring a feature and the sequence versions.
#include "Engine/QlSpatialIndexInfo.h"
#include "KdbPlusEngine/KdbDatasetTestUtil.h"
#include "KdbPlusEngine/KdbGeometryTestUtil.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"
#include "KdbPlusEngine/QlKdbPlusRecordsetSequence.h"

#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"

#include <cmath>
#include <limits>
#include <memory>
#include <set>

using namespace Qel;
using namespace KdbTest;

namespace {

QlKdbPlusRecordset* QueryAll(QlKdbPlusDatasetVector* ds, const char* filter = "")
{
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::General;
    def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    def.m_strFilter = filter;
    return static_cast<QlKdbPlusRecordset*>(ds->Query(def));
}

std::unique_ptr<QlGeoRegion> Triangle(double height)
{
    auto region = std::make_unique<QlGeoRegion>();
    const QlPoint2D ring[] = {QlPoint2D(0, 0), QlPoint2D(1, 0), QlPoint2D(0.5, height)};
    region->Make(ring, 3);
    return region;
}

int Id(QlKdbPlusDatasetVector* ds, int index)
{
    return ds->GetIndexFile().GetIDByIndex(index);
}

class QlKdbPlusRecordsetEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestartLog();
        ASSERT_TRUE(db.ok);
    }
    QlKdbPlusDatasetVector* Make(const char* name, QlDataset::DatasetType type)
    {
        QlKdbPlusDatasetVector* ds = db.Create(name, type);
        if (!ds || !ds->Open() || !ds->CreateField("Name", QlFieldInfo::Text, 20, 0) ||
            !ds->CreateField("Num", QlFieldInfo::Int32, 4, 0))
            return nullptr;
        return ds;
    }
    Database db{"kdbedit"};
};

TEST_F(QlKdbPlusRecordsetEdit, EditStatesFollowTheCallSequences)
{
    QlKdbPlusDatasetVector* ds = Make("Roads", QlDataset::Line);
    ASSERT_TRUE(ds);
    QlKdbPlusRecordset* rs = QueryAll(ds);
    ASSERT_TRUE(rs);
    auto line = MakeLine(20);
    // AddNew answers 1; a second one before Update fails; Update gives the id.
    EXPECT_EQ(rs->AddNew(line.get(), 0), 1);
    EXPECT_EQ(rs->GetEditMode(), QlRecordset::EditAdding);
    EXPECT_EQ(rs->AddNew(line.get(), 0), 0);
    EXPECT_TRUE(rs->SetFieldValue("name", QlVariant(QlString("first"))));
    EXPECT_FALSE(rs->SetFieldValue("NoSuchField", QlVariant(1)));
    EXPECT_EQ(rs->Update(), 1);
    EXPECT_EQ(rs->GetEditMode(), QlRecordset::EditNone);
    EXPECT_EQ(rs->AddNew(nullptr, 0), 0);  // a geometry cursor needs one

    // SetGeometry needs Edit; then GetGeometry gives a copy of the pending one.
    auto longer = MakeLine(60);
    EXPECT_FALSE(rs->SetGeometry(*longer));
    ASSERT_TRUE(rs->MoveFirst());
    ASSERT_TRUE(rs->Edit());
    ASSERT_TRUE(rs->SetGeometry(*longer));
    EXPECT_EQ(rs->GetEditMode(), QlRecordset::EditGeometryPending);
    QlGeometry* got = nullptr;
    ASSERT_TRUE(rs->GetGeometry(got));
    EXPECT_NE(got, longer.get());
    EXPECT_DOUBLE_EQ(got->GetLength(), longer->GetLength());
    delete got;
    EXPECT_EQ(rs->Update(), 1);
    QlVariant length;
    ASSERT_TRUE(rs->GetFieldValue("VnLength", length));
    EXPECT_NEAR(length.ToDouble(), longer->GetLength(), 1e-9);

    // Refusals: zero length, the wrong type (logged), NaN coordinates.
    RestartLog();
    QlGeoLine flat;
    const QlPoint2D same[] = {QlPoint2D(5, 5), QlPoint2D(5, 5)};
    flat.Make(same, 2);
    auto point = MakePoint(1, 2);
    QlGeoLine broken;
    const QlPoint2D nan[] = {QlPoint2D(std::nan(""), 1), QlPoint2D(2, 2)};
    broken.Make(nan, 2);
    for (QlGeometry* refused : {static_cast<QlGeometry*>(&flat), point.get(), static_cast<QlGeometry*>(&broken)}) {
        ASSERT_TRUE(rs->Edit());
        EXPECT_FALSE(rs->SetGeometry(*refused));
        EXPECT_EQ(rs->GetEditMode(), QlRecordset::EditNone);
    }
    EXPECT_EQ(rs->AddNew(point.get(), 0), 0);
    EXPECT_EQ(rs->AddNew(&broken, 0), 0);
    const std::vector<int> ids = ProviderIds();
    EXPECT_GE(std::count(ids.begin(), ids.end(), 29553), 1);

    // CancelUpdate ends an edit and answers false without one.
    ASSERT_TRUE(rs->Edit());
    EXPECT_TRUE(rs->CancelUpdate());
    EXPECT_FALSE(rs->CancelUpdate());
    EXPECT_EQ(ds->GetObjectCount(), 1);

    // Regions: area 1e-21 refused, 1e-19 kept; perimeter and area written.
    QlKdbPlusDatasetVector* parcels = Make("Parcels", QlDataset::Region);
    ASSERT_TRUE(parcels);
    QlKdbPlusRecordset* rr = QueryAll(parcels);
    ASSERT_TRUE(rr);
    auto big = MakeRegion(30);
    ASSERT_EQ(rr->AddNew(big.get(), 0), 1);
    ASSERT_EQ(rr->Update(), 1);
    ASSERT_TRUE(rr->MoveFirst());
    auto tiny = Triangle(2e-21), small = Triangle(2e-19);
    ASSERT_TRUE(rr->Edit());
    EXPECT_FALSE(rr->SetGeometry(*tiny));
    ASSERT_TRUE(rr->Edit());
    EXPECT_TRUE(rr->SetGeometry(*small));
    EXPECT_EQ(rr->Update(), 1);
    QlVariant area;
    ASSERT_TRUE(rr->GetFieldValue("VnArea", area));
    EXPECT_NEAR(area.ToDouble(), 1e-19, 1e-21);

    // CheckBounds: the first object sets the bounds, later ones widen them.
    QlDatasetVectorInfo info;
    info.m_nObjectCount = 1;
    QlKdbPlusRecordset::CheckBounds(info, QlRect2D(1, 5, 3, 2), -1, 1);
    EXPECT_EQ(info.m_bounds.left, 1);
    EXPECT_EQ(info.m_dMinZ, -1);
    info.m_nObjectCount = 2;
    QlKdbPlusRecordset::CheckBounds(info, QlRect2D(0, 4, 2, -1), 0, 3);
    EXPECT_EQ(info.m_bounds.left, 0);
    EXPECT_EQ(info.m_bounds.top, 5);
    EXPECT_EQ(info.m_bounds.right, 3);
    EXPECT_EQ(info.m_bounds.bottom, -1);
    EXPECT_EQ(info.m_dMinZ, -1);
    EXPECT_EQ(info.m_dMaxZ, 3);
}

TEST_F(QlKdbPlusRecordsetEdit, ManyAdditionsEditsAndDeletionsSurviveAReopen)
{
    QlKdbPlusDatasetVector* ds = Make("Roads", QlDataset::Line);
    ASSERT_TRUE(ds);
    QlKdbPlusRecordset* rs = QueryAll(ds);
    ASSERT_TRUE(rs);
    const int n = 10001;
    QlDaoDatabase& jet = db.source.GetDatabase();
    jet.BeginTrans();
    for (int i = 1; i <= n; ++i) {
        QlGeoLine line;
        const QlPoint2D points[] = {QlPoint2D(i % 200, i % 97), QlPoint2D(i % 200 + 0.5, i % 97 + 0.25)};
        line.Make(points, 2);
        ASSERT_EQ(rs->AddNew(&line, 0), 1);
        ASSERT_TRUE(rs->SetFieldValue("Num", QlVariant(i * 3)));
        ASSERT_EQ(rs->Update(), i);
    }
    jet.CommitTrans();
    EXPECT_EQ(rs->GetRecordCount(), n);
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(rs->GetSpatialFilterFlag(i)) << i;

    // One geometry longer (the record moves), one shorter (in place), an attribute.
    auto longer = MakeLine(80), shorter = MakeLine(2);
    ASSERT_TRUE(rs->SeekID(5));
    ASSERT_TRUE(rs->Edit());
    ASSERT_TRUE(rs->SetGeometry(*longer));
    ASSERT_EQ(rs->Update(), 5);
    ASSERT_TRUE(rs->SeekID(6));
    const int position6 = ds->GetGeoPosByIndex(5);
    ASSERT_TRUE(rs->Edit());
    ASSERT_TRUE(rs->SetGeometry(*shorter));
    ASSERT_EQ(rs->Update(), 6);
    EXPECT_EQ(ds->GetGeoPosByIndex(5), position6);
    ASSERT_TRUE(rs->SeekID(7));
    ASSERT_TRUE(rs->Edit());
    ASSERT_TRUE(rs->SetFieldValue("Name", QlVariant(QlString("seven"))));
    ASSERT_EQ(rs->Update(), 7);

    // The first selected feature goes; MoveFirst lands on the next.
    ASSERT_TRUE(rs->MoveFirst());
    ASSERT_TRUE(rs->Delete());
    ASSERT_TRUE(rs->MoveFirst());
    EXPECT_EQ(rs->GetID(), 2);
    EXPECT_EQ(rs->GetRecordCount(), n - 1);
    ASSERT_TRUE(ds->SaveInfo());
    ds->Close();

    ASSERT_TRUE(ds->Open());
    EXPECT_EQ(ds->GetObjectCount(), n - 1);
    EXPECT_EQ(ds->GetNextId(), n + 1);
    EXPECT_EQ(ds->GetIndexFile().GetCount(), n);
    EXPECT_EQ(Id(ds, 0), -1);
    EXPECT_EQ(Id(ds, 4), 5);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads"), n - 1);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE VnID = 1"), 0);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE Name = 'seven' AND VnID = 7"), 1);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE Num = VnID * 3"), n - 1);
    // Every live entry has a readable record and a row with its id.
    QlKdbPlusRecordset* back = QueryAll(ds);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetRecordCount(), n - 1);
    ASSERT_TRUE(back->SeekID(5));
    QlGeometry* got = nullptr;
    ASSERT_TRUE(back->GetGeometry(got));
    EXPECT_NEAR(got->GetLength(), longer->GetLength(), 1e-9);
    ASSERT_TRUE(back->SeekID(6));
    ASSERT_TRUE(back->GetGeometry(got));
    EXPECT_NEAR(got->GetLength(), shorter->GetLength(), 1e-9);
    delete got;
    // A window query around the deleted feature's old place finds only live ones.
    QlSpatialIndexInfo rtree(IndexRTree);
    ASSERT_TRUE(ds->BuildSpatialIndex(rtree));
    QlKdbPlusRecordset* window =
        static_cast<QlKdbPlusRecordset*>(ds->QueryWithBounds(QlRect2D(0.5, 1.5, 2, 0.5), 3, 0));
    ASSERT_TRUE(window);
    for (bool more = window->MoveFirst(); more && !window->IsEOF(); more = window->MoveNext())
        EXPECT_NE(window->GetID(), 1);
    // Features added while a general query is open come after all others.
    QlKdbPlusRecordset* walk = QueryAll(ds);
    ASSERT_TRUE(walk);
    QlGeoLine extra;
    extra.Make(QlPoint2D(1, 1), QlPoint2D(2, 2));
    ASSERT_EQ(walk->AddNew(&extra, 0), 1);
    ASSERT_EQ(walk->Update(), n + 1);
    int last = 0, previous = 0;
    for (bool more = walk->MoveFirst(); more && !walk->IsEOF(); more = walk->MoveNext()) {
        last = walk->GetID();
        EXPECT_GT(last, previous);
        previous = last;
    }
    EXPECT_EQ(last, n + 1);
}

TEST_F(QlKdbPlusRecordsetEdit, ARefusedRowLeavesCountersIndexAndGeometryAsTheyWere)
{
    QlKdbPlusDatasetVector* ds = Make("Roads", QlDataset::Line);
    ASSERT_TRUE(ds);
    QlDaoFieldInfo must;
    must.name = "Must";
    must.type = QlDaoFieldInfo::Long;
    must.required = true;
    ds->GetTableDef()->CreateField(must);
    QlKdbPlusRecordset* rs = QueryAll(ds);
    ASSERT_TRUE(rs);
    auto line = MakeLine(10);
    ASSERT_EQ(rs->AddNew(line.get(), 0), 1);
    ASSERT_TRUE(rs->SetFieldValue("Must", QlVariant(1)));
    ASSERT_EQ(rs->Update(), 1);
    const FileBytes geometry = db.File("Roads", "Geometry");
    const int count = ds->GetObjectCount(), next = ds->GetNextId(), entries = ds->GetIndexFile().GetCount();

    ASSERT_EQ(rs->AddNew(line.get(), 0), 1);
    EXPECT_EQ(rs->Update(), -1);  // Must left null
    EXPECT_EQ(rs->GetEditMode(), QlRecordset::EditNone);
    EXPECT_EQ(ds->GetObjectCount(), count);
    EXPECT_EQ(ds->GetNextId(), next);
    EXPECT_EQ(ds->GetIndexFile().GetCount(), entries);
    EXPECT_EQ(db.File("Roads", "Geometry"), geometry);
    EXPECT_EQ(rs->GetRecordCount(), 1);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads"), 1);

    // An edit whose row is refused keeps the old geometry too.
    ASSERT_TRUE(rs->MoveFirst());
    ASSERT_TRUE(rs->Edit());
    auto other = MakeLine(40);
    ASSERT_TRUE(rs->SetGeometry(*other));
    ASSERT_TRUE(rs->SetFieldValueNull("Must"));
    EXPECT_EQ(rs->Update(), -1);
    EXPECT_EQ(db.File("Roads", "Geometry"), geometry);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE Must = 1"), 1);
}

TEST_F(QlKdbPlusRecordsetEdit, DeleteAllCopyFieldAndRestore)
{
    QlKdbPlusDatasetVector* ds = Make("Sites", QlDataset::Point);
    ASSERT_TRUE(ds);
    ASSERT_TRUE(ds->CreateField("Copy", QlFieldInfo::Double, 8, 0));
    QlKdbPlusRecordset* rs = QueryAll(ds);
    ASSERT_TRUE(rs);
    for (int i = 1; i <= 5; ++i) {
        auto point = MakePoint(i, i);
        ASSERT_EQ(rs->AddNew(point.get(), 0), 1);
        ASSERT_TRUE(rs->SetFieldValue("Num", QlVariant(i)));
        ASSERT_EQ(rs->Update(), i);
    }
    // By statement (mode 0), then by walk (another mode) with a conversion.
    ASSERT_TRUE(rs->CopyField("Num", "Name"));
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Sites WHERE Name = '3'"), 1);
    EXPECT_FALSE(rs->CopyField("Num", "NoSuch"));
    QlQueryDef def;
    def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    def.m_nMode = QlQueryDef::FuzzyQuery;
    QlKdbPlusRecordset* fuzzy = static_cast<QlKdbPlusRecordset*>(ds->Query(def));
    ASSERT_TRUE(fuzzy);
    ASSERT_TRUE(fuzzy->CopyField("Num", "Copy"));
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Sites WHERE Copy = Num"), 5);
    ds->ReleaseRecordset(fuzzy);

    // Restore: refused (false, not 255) without "vnObjIndexPos".
    ASSERT_TRUE(rs->SeekID(2));
    ASSERT_TRUE(rs->Delete());
    QlDaoDatabase& jet = db.source.GetDatabase();
    jet.Execute("CREATE TABLE Saved (VnID LONG, Num LONG, vnObjIndexPos LONG)");
    jet.Execute("INSERT INTO Saved VALUES (2, 22, 1)");
    QlDaoRecordset source(&jet);
    source.Open(QlDaoRecordset::Snapshot, "SELECT VnID, Num FROM Saved");
    auto point = MakePoint(2, 2);
    EXPECT_EQ(rs->Restore(2, point.get(), &source), false);
    source.Close();
    source.Open(QlDaoRecordset::Snapshot, "SELECT * FROM Saved");
    EXPECT_TRUE(rs->Restore(2, point.get(), &source));
    EXPECT_EQ(Id(ds, 1), 2);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Sites WHERE VnID = 2 AND Num = 22"), 1);
    EXPECT_EQ(rs->GetRecordCount(), 5);
    EXPECT_EQ(ds->GetObjectCount(), 5);

    // DeleteAll leaves an empty cursor that still moves.
    ASSERT_TRUE(rs->DeleteAll());
    EXPECT_TRUE(rs->MoveFirst());
    EXPECT_EQ(rs->GetRecordCount(), 0);
    EXPECT_EQ(ds->GetObjectCount(), 0);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Sites"), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Id(ds, i), -1);
}

TEST_F(QlKdbPlusRecordsetEdit, SequencesKeepVersions)
{
    QlKdbPlusDatasetVector* ds = Make("Roads", QlDataset::Line);
    ASSERT_TRUE(ds);
    {
        QlKdbPlusRecordset* rs = QueryAll(ds);
        auto line = MakeLine(10);
        for (int i = 1; i <= 3; ++i) {
            ASSERT_EQ(rs->AddNew(line.get(), 0), 1);
            ASSERT_EQ(rs->Update(), i);
        }
        ds->ReleaseRecordset(rs);
    }
    ASSERT_TRUE(ds->RegisterOption(8));
    EXPECT_TRUE(ds->HasFlag(8));
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE VnSequenceState = true AND VnSequenceOrgID = VnID AND "
                       "VnSequenceEnd = #9999-12-31#"),
              3);
    QlKdbPlusRecordset* rs = QueryAll(ds);
    ASSERT_TRUE(dynamic_cast<QlKdbPlusRecordsetSequence*>(rs));
    auto added = MakeLine(12);
    ASSERT_EQ(rs->AddNew(added.get(), 0), 1);
    ASSERT_EQ(rs->Update(), 4);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE VnID = 4 AND VnSequenceState = true AND "
                       "VnSequenceOrgID = 4 AND VnSequenceEnd = #9999-12-31#"),
              1);

    // An edit of geometry and attributes keeps the old state as a copy.
    auto old = MakeLine(10), replacement = MakeLine(50);
    ASSERT_TRUE(rs->SeekID(2));
    ASSERT_TRUE(rs->Edit());
    ASSERT_TRUE(rs->SetFieldValue("Name", QlVariant(QlString("new"))));
    ASSERT_TRUE(rs->SetGeometry(*replacement));
    EXPECT_EQ(rs->Update(), 2);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE VnSequenceOrgID = 2"), 2);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE VnID = 2 AND Name = 'new' AND VnSequenceState = true"), 1);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE VnID = 5 AND Name IS NULL AND VnSequenceState = false AND "
                       "VnSequenceOrgID = 2 AND VnSequenceEnd < #9999-12-31#"),
              1);
    EXPECT_EQ(rs->GetRecordCount(), 4);  // the copy is a past version
    QlKdbPlusRecordset store(ds);
    QlGeometry* copy = nullptr;
    ASSERT_TRUE(store.GetGeometryDirectly(ds->GetGeoPosByIndex(4), copy));
    EXPECT_NEAR(copy->GetLength(), old->GetLength(), 1e-9);  // the old geometry, not the new
    delete copy;

    // A deletion closes the version and keeps row, entry and record.
    ASSERT_TRUE(rs->SeekID(3));
    ASSERT_TRUE(rs->Delete());
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE VnID = 3 AND VnSequenceState = false"), 1);
    EXPECT_EQ(Id(ds, 2), 3);
    EXPECT_EQ(rs->GetRecordCount(), 3);
    ds->ReleaseRecordset(rs);
    QlKdbPlusRecordset* current = QueryAll(ds);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->GetRecordCount(), 3);
    ds->ReleaseRecordset(current);

    // Unregistering keeps only the current rows and drops the fields.
    ASSERT_TRUE(ds->UnRegisterOption(8));
    EXPECT_FALSE(ds->HasFlag(8));
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads"), 3);
    EXPECT_EQ(Id(ds, 2), -1);
    EXPECT_EQ(Id(ds, 4), -1);
    EXPECT_EQ(db.Rows("Roads").count("VnSequenceState"), 0u);
    QlKdbPlusRecordset* plain = QueryAll(ds);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(dynamic_cast<QlKdbPlusRecordsetSequence*>(plain));
    EXPECT_EQ(plain->GetRecordCount(), 3);
}

}  // namespace
