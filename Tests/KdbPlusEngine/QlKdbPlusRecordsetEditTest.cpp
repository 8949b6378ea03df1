// Editing through the file-database recordset: the edit states as call
// sequences, many additions with edits and deletions kept across a reopen,
// a refused Jet row or record write that leaves the store as it was,
// deletion of everything, copying a field, restoring a feature, the sequence
// versions, a query at a sequence time and texts in the dataset's charset.
#include "Algorithm/QlQTreeManager.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "KdbPlusEngine/KdbDatasetTestUtil.h"
#include "KdbPlusEngine/KdbGeometryTestUtil.h"
#include "KdbPlusEngine/KdbWalk.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"
#include "KdbPlusEngine/QlKdbPlusRecordsetSequence.h"
#include "CompoundFile/QlFileDisk.h"

#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Qel;
using namespace KdbTest;

namespace {

// The cursor asks for geometry and attributes together, so edits through it can set both. The cast
// is unchecked: a null from Query comes through as null, and a dataset of a sequence gives the
// derived cursor behind the same pointer.
QlKdbPlusRecordset* QueryAll(QlKdbPlusDatasetVector* ds, const char* filter = "")
{
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::General;
    def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    def.m_strFilter = filter;
    return static_cast<QlKdbPlusRecordset*>(ds->Query(def));
}

// The base is 1 long, so the area is half the height: Triangle(2e-21) has area 1e-21 and
// Triangle(2e-19) has area 1e-19.
std::unique_ptr<QlGeoRegion> Triangle(double height)
{
    auto region = std::make_unique<QlGeoRegion>();
    const QlPoint2D ring[] = {QlPoint2D(0, 0), QlPoint2D(1, 0), QlPoint2D(0.5, height)};
    region->Make(ring, 3);
    return region;
}

// Index entries count from 0 while identifiers start at 1, so in a fresh dataset feature n sits at
// entry n - 1. The tests expect -1 from an entry whose feature was deleted.
int Id(QlKdbPlusDatasetVector* ds, int index)
{
    return ds->GetIndexFile().GetIDByIndex(index);
}

// The value of a field as the tables show it: "null", a date by its calendar
// fields, anything else as its text.
std::string Shown(const QlVariant& v)
{
    // Null needs its own word, or it could not be told from an empty text. A stored text reading
    // "null" would look the same, so the expected tables must not use one.
    if (v.GetType() == QlVariant::VarNull)
        return "null";
    // The format is spelled out with the time of day, so a date at midnight shows as "2021-03-04
    // 00:00:00" and the tables can be compared as plain strings.
    if (v.GetType() == QlVariant::VarTime)
        return QlTime(v.GetValue().tmVal).Format("%Y-%m-%d %H:%M:%S").Cstr();
    return v.ToString().Cstr();
}

// Reads the field from the first record to the last, which moves the cursor: a caller that needs a
// position must seek again afterwards.
std::vector<std::string> Column(QlKdbPlusRecordset* rs, const char* field)
{
    std::vector<std::string> values;
    // MoveFirst answers true even on an empty cursor, so the end is tested as well before the
    // first read.
    for (bool more = rs->MoveFirst() && !rs->IsEOF(); more; more = rs->MoveNext() && !rs->IsEOF()) {
        QlVariant v;
        // A value that cannot be read still takes its place in the list, so the later entries stay
        // in step with their rows and the comparison shows which one failed.
        values.push_back(rs->GetFieldValue(field, v) ? Shown(v) : "unread");
    }
    return values;
}

class QlKdbPlusRecordsetEdit : public ::testing::Test {
protected:
    // A failed ASSERT here makes the test framework skip the test body, so the tests can use the
    // database without checking it again.
    void SetUp() override
    {
        RestartLog();
        ASSERT_TRUE(db.ok);
    }
    QlKdbPlusDatasetVector* Make(const char* name, QlDataset::DatasetType type)
    {
        // Any failing step gives null, so a test needs to check just the pointer. The dataset
        // comes back open, with a text field of 20 characters and a long field beside the system
        // fields.
        QlKdbPlusDatasetVector* ds = db.Create(name, type);
        if (!ds || !ds->Open() || !ds->CreateField("Name", QlFieldInfo::Text, 20, 0) ||
            !ds->CreateField("Num", QlFieldInfo::Int32, 4, 0))
            return nullptr;
        return ds;
    }
    // The framework builds a new fixture object for each test, so each one starts with its own new
    // database and identifiers begin at 1 again.
    Database db{"kdbedit"};
};

// Walks one line dataset through the edit modes in order, each block relying on the state the one
// before it left: a single feature, no edit pending, and the cursor on that feature.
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
    // The refused second call must leave the first addition pending, because the field set next
    // and the Update after it still belong to that one and give identifier 1.
    EXPECT_EQ(rs->AddNew(line.get(), 0), 0);
    // The field was created as "Name"; setting it as "name" shows that the lookup ignores case.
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
    // GetGeometry hands out an object the caller owns, so each result is deleted here. It must
    // differ from the pointer given to SetGeometry, or the delete would destroy an object that
    // unique_ptr also frees.
    QlGeometry* got = nullptr;
    ASSERT_TRUE(rs->GetGeometry(got));
    EXPECT_NE(got, longer.get());
    EXPECT_DOUBLE_EQ(got->GetLength(), longer->GetLength());
    delete got;
    EXPECT_EQ(rs->Update(), 1);
    // The test never sets VnLength itself. Update has to derive it from the new geometry, so the
    // row and the geometry record agree.
    QlVariant length;
    ASSERT_TRUE(rs->GetFieldValue("VnLength", length));
    EXPECT_NEAR(length.ToDouble(), longer->GetLength(), 1e-9);

    // Refusals: zero length, the wrong type (logged), NaN coordinates.
    RestartLog();
    QlGeoLine flat;
    // Two equal points make a line that has points but no length, which a check on the point count
    // alone would let through.
    const QlPoint2D same[] = {QlPoint2D(5, 5), QlPoint2D(5, 5)};
    flat.Make(same, 2);
    auto point = MakePoint(1, 2);
    QlGeoLine broken;
    const QlPoint2D nan[] = {QlPoint2D(std::nan(""), 1), QlPoint2D(2, 2)};
    broken.Make(nan, 2);
    // The casts give the list one element type; without them the compiler could not deduce it from
    // a mix of line and geometry pointers.
    for (QlGeometry* refused : {static_cast<QlGeometry*>(&flat), point.get(), static_cast<QlGeometry*>(&broken)}) {
        // A refused SetGeometry also ends the edit, which the mode check below confirms, so each
        // round has to call Edit again.
        ASSERT_TRUE(rs->Edit());
        EXPECT_FALSE(rs->SetGeometry(*refused));
        EXPECT_EQ(rs->GetEditMode(), QlRecordset::EditNone);
    }
    EXPECT_EQ(rs->AddNew(point.get(), 0), 0);
    EXPECT_EQ(rs->AddNew(&broken, 0), 0);
    // Logged by the recordsets' shared check (the wrong type, NaN coordinates).
    const std::vector<int> ids = AllIds();
    // The count is a lower bound, since the log spans five refusals: three through SetGeometry and
    // two through AddNew. At least two of them must leave this number.
    EXPECT_GE(std::count(ids.begin(), ids.end(), 29553), 2);

    // CancelUpdate ends an edit and answers false without one.
    ASSERT_TRUE(rs->Edit());
    EXPECT_TRUE(rs->CancelUpdate());
    EXPECT_FALSE(rs->CancelUpdate());
    // After the refusals and the cancelled edit, the first feature is still the one object
    // counted.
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
    // Both triangles are far smaller than anything drawn, and they lie on either side of the
    // smallest area a region dataset keeps.
    auto tiny = Triangle(2e-21), small = Triangle(2e-19);
    ASSERT_TRUE(rr->Edit());
    EXPECT_FALSE(rr->SetGeometry(*tiny));
    // The refusal of the tiny triangle ended the edit, so a second Edit is needed before the next
    // geometry can be given.
    ASSERT_TRUE(rr->Edit());
    EXPECT_TRUE(rr->SetGeometry(*small));
    EXPECT_EQ(rr->Update(), 1);
    QlVariant area;
    ASSERT_TRUE(rr->GetFieldValue("VnArea", area));
    // The tolerance is a hundredth of the expected area. The usual 1e-9 would accept a stored area
    // of zero.
    EXPECT_NEAR(area.ToDouble(), 1e-19, 1e-21);

    // CheckBounds: the first object sets the bounds, later ones widen them.
    QlDatasetVectorInfo info;
    // CheckBounds reads the object count with the new object already in it: 1 means that nothing
    // was there before, so the empty starting bounds are replaced and not widened.
    info.m_nObjectCount = 1;
    QlKdbPlusRecordset::CheckBounds(info, QlRect2D(1, 5, 3, 2), -1, 1);
    EXPECT_EQ(info.m_bounds.left, 1);
    EXPECT_EQ(info.m_dMinZ, -1);
    info.m_nObjectCount = 2;
    // The rectangle is given as left, top, right, bottom, with top above bottom. Widening (1, 5,
    // 3, 2) by (0, 4, 2, -1) takes the smaller left and bottom and the larger top and right,
    // giving (0, 5, 3, -1); the heights -1..1 and 0..3 become -1..3.
    QlKdbPlusRecordset::CheckBounds(info, QlRect2D(0, 4, 2, -1), 0, 3);
    EXPECT_EQ(info.m_bounds.left, 0);
    EXPECT_EQ(info.m_bounds.top, 5);
    EXPECT_EQ(info.m_bounds.right, 3);
    EXPECT_EQ(info.m_bounds.bottom, -1);
    EXPECT_EQ(info.m_dMinZ, -1);
    EXPECT_EQ(info.m_dMaxZ, 3);
}

// Fills a dataset, changes a few features in different ways and compares after Close and Open, so
// the counters, the index entries, the geometry records and the Jet rows are read from what was
// saved.
TEST_F(QlKdbPlusRecordsetEdit, ManyAdditionsEditsAndDeletionsSurviveAReopen)
{
    QlKdbPlusDatasetVector* ds = Make("Roads", QlDataset::Line);
    ASSERT_TRUE(ds);
    QlKdbPlusRecordset* rs = QueryAll(ds);
    ASSERT_TRUE(rs);
    const int n = 10001;
    QlDaoDatabase& jet = db.source.GetDatabase();
    // One Jet transaction spans the additions, so their rows are committed together and not one at
    // a time.
    jet.BeginTrans();
    for (int i = 1; i <= n; ++i) {
        QlGeoLine line;
        // The lines lie on a grid of 200 by 97 places. That pattern repeats after 19400 features,
        // so no two of the 10001 lines start at the same point.
        const QlPoint2D points[] = {QlPoint2D(i % 200, i % 97), QlPoint2D(i % 200 + 0.5, i % 97 + 0.25)};
        line.Make(points, 2);
        ASSERT_EQ(rs->AddNew(&line, 0), 1);
        // Num is three times the identifier, which lets one SQL statement after the reopen prove
        // that each row still belongs to its feature.
        ASSERT_TRUE(rs->SetFieldValue("Num", QlVariant(i * 3)));
        ASSERT_EQ(rs->Update(), i);
    }
    jet.CommitTrans();
    EXPECT_EQ(rs->GetRecordCount(), n);
    // The flags go by index entry, from 0. An added feature must count as selected in the cursor
    // that added it, or a walk would pass it over.
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(rs->GetSpatialFilterFlag(i)) << i;

    // One geometry longer, one shorter (each record moves to the end), an attribute.
    auto longer = MakeLine(80), shorter = MakeLine(2);
    ASSERT_TRUE(rs->SeekID(5));
    ASSERT_TRUE(rs->Edit());
    ASSERT_TRUE(rs->SetGeometry(*longer));
    ASSERT_EQ(rs->Update(), 5);
    ASSERT_TRUE(rs->SeekID(6));
    // Nothing has been deleted yet, so feature 6 is at entry 5. Its position is taken before the
    // edit to show afterwards that the record moved.
    const int position6 = ds->GetGeoPosByIndex(5);
    ASSERT_TRUE(rs->Edit());
    ASSERT_TRUE(rs->SetGeometry(*shorter));
    ASSERT_EQ(rs->Update(), 6);
    EXPECT_GT(ds->GetGeoPosByIndex(5), position6);
    ASSERT_TRUE(rs->SeekID(7));
    ASSERT_TRUE(rs->Edit());
    ASSERT_TRUE(rs->SetFieldValue("Name", QlVariant(QlString("seven"))));
    ASSERT_EQ(rs->Update(), 7);

    // The first selected feature goes; MoveFirst lands on the next.
    ASSERT_TRUE(rs->MoveFirst());
    // Delete leaves the cursor without a usable current record here, so MoveFirst is called again
    // before the identifier is read. Feature 1 is gone, which makes 2 the first.
    ASSERT_TRUE(rs->Delete());
    ASSERT_TRUE(rs->MoveFirst());
    EXPECT_EQ(rs->GetID(), 2);
    EXPECT_EQ(rs->GetRecordCount(), n - 1);
    ASSERT_TRUE(ds->SaveInfo());
    ds->Close();

    ASSERT_TRUE(ds->Open());
    EXPECT_EQ(ds->GetObjectCount(), n - 1);
    // Deleting does not give identifiers back: 10001 features were added, so the next is 10002
    // although 10000 objects remain.
    EXPECT_EQ(ds->GetNextId(), n + 1);
    // The index keeps an entry for the deleted feature and marks it -1. Removing it would shift
    // the others, and feature 5 would no longer be at entry 4.
    EXPECT_EQ(ds->GetIndexFile().GetCount(), n);
    EXPECT_EQ(Id(ds, 0), -1);
    EXPECT_EQ(Id(ds, 4), 5);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads"), n - 1);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE VnID = 1"), 0);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE Name = 'seven' AND VnID = 7"), 1);
    // Had the edits, the deletion or the save paired a row with the wrong identifier, its Num
    // would no longer be three times its VnID and the count would fall short.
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
    // Feature 1 ran from (1, 1) to (1.5, 1.25), inside this window. Feature 3202 starts at (2, 1)
    // and touches the right edge, so there is still a live feature near the old place.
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
    // The cursor was opened before this addition, so the walk below shows whether it takes in a
    // feature that its query never saw.
    ASSERT_EQ(walk->AddNew(&extra, 0), 1);
    ASSERT_EQ(walk->Update(), n + 1);
    int last = 0, previous = 0;
    // Each identifier must be larger than the one before, which rules out repeats as well as a
    // wrong order, and the last one has to be the feature just added.
    for (bool more = walk->MoveFirst(); more && !walk->IsEOF(); more = walk->MoveNext()) {
        last = walk->GetID();
        EXPECT_GT(last, previous);
        previous = last;
    }
    EXPECT_EQ(last, n + 1);
}

// Makes Jet itself refuse the row, then checks each place an addition writes to: the object count,
// the next identifier, the index entries, the geometry bytes, the cursor and the table.
TEST_F(QlKdbPlusRecordsetEdit, ARefusedRowLeavesCountersIndexAndGeometryAsTheyWere)
{
    QlKdbPlusDatasetVector* ds = Make("Roads", QlDataset::Line);
    ASSERT_TRUE(ds);
    // The field goes straight into the Jet table because the dataset's CreateField, as used in
    // these tests, takes no required flag. It has to exist before the query so that the cursor
    // knows it.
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
    // The state is taken after one good addition, so the comparisons run against a store that
    // holds something and not against an empty one.
    const FileBytes geometry = db.File("Roads", "Geometry");
    const int count = ds->GetObjectCount(), next = ds->GetNextId(), entries = ds->GetIndexFile().GetCount();

    RestartLog();
    ASSERT_EQ(rs->AddNew(line.get(), 0), 1);
    EXPECT_EQ(rs->Update(), -1);  // Must left null
    // The whole list is compared, so the failure must leave exactly one error: neither silence nor
    // a second message from an outer step.
    EXPECT_EQ(ErrorIds(), std::vector<int>{36700});
    EXPECT_EQ(rs->GetEditMode(), QlRecordset::EditNone);
    EXPECT_EQ(ds->GetObjectCount(), count);
    // The identifier of the refused addition is not used up: the next good addition would get it.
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
    // SetGeometry has already accepted the longer line, so the geometry is pending when the null
    // makes the row fail. The unchanged bytes show that no part of it reached the file.
    ASSERT_TRUE(rs->SetFieldValueNull("Must"));
    EXPECT_EQ(rs->Update(), -1);
    EXPECT_EQ(db.File("Roads", "Geometry"), geometry);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE Must = 1"), 1);
}

// The compound file's disk refuses writes after the first `allowed` ones.
int g_allowedWrites = 0;
// True lets the disk operation go ahead and false refuses it; what kind of operation it is and
// where it lands make no difference.
bool FailingDisk(QlFileDisk::HookOperation, long long, long long)
{
    // The count goes down on refused calls too. With 2 allowed, the third call is refused and
    // leaves -1, while an operation needing just two leaves 0; so a value of 0 or more afterwards
    // means that nothing was refused.
    return g_allowedWrites-- > 0;
}

// Refuses one disk operation after another during an addition and an edit, and after each failure
// compares the counters, index, geometry and rows with what they were.
TEST_F(QlKdbPlusRecordsetEdit, ARefusedRecordWriteLeavesIndexAndCountersAsTheyWere)
{
    QlKdbPlusDatasetVector* ds = Make("Roads", QlDataset::Line);
    ASSERT_TRUE(ds);
    QlKdbPlusRecordset* rs = QueryAll(ds);
    ASSERT_TRUE(rs);
    auto first = MakeLine(10), second = MakeLine(20);
    for (QlGeometry* line : {first.get(), second.get()}) {
        ASSERT_EQ(rs->AddNew(line, 0), 1);
        ASSERT_GT(rs->Update(), 0);
    }
    // The save writes out what the two additions left in the cache, so that the operations counted
    // below belong to the long records.
    ASSERT_TRUE(db.source.SaveInfo());
    // Records longer than a block go to the disk at once, the growth of the
    // file before them; short writes wait in the block cache. The refusal
    // comes at each disk operation of the addition in turn, until the
    // addition needs fewer of them.
    auto longAdd = MakeLine(900), longEdit = MakeLine(700);
    // The loop has no limit of its own because the number of disk operations is not known
    // beforehand. It ends in the first round where the allowance covers the whole addition.
    for (int allowed = 0;; ++allowed) {
        const std::string at = "after " + std::to_string(allowed) + " writes";
        const FileBytes geometry = db.File("Roads", "Geometry"), index = db.File("Roads", "Index");
        const int position = ds->GetGeoPosByID(1);
        g_allowedWrites = allowed;
        QlFileDisk::SetWriteHook(FailingDisk);
        ASSERT_EQ(rs->AddNew(longAdd.get(), 0), 1) << at;
        const int added = rs->Update();
        if (g_allowedWrites >= 0) {
            // No refusal reached it: the disk takes writes again.
            QlFileDisk::SetWriteHook(nullptr);
            // The two features took 1 and 2. Getting 3 here shows that the failed rounds before
            // this one used up no identifier.
            EXPECT_EQ(added, 3) << at;
            // The round with nothing allowed has to fail. If it passed, the addition would never
            // have reached the disk and the test would have checked nothing.
            EXPECT_GE(allowed, 1);
            break;
        }
        EXPECT_EQ(added, -1) << at;
        // The hook is still set and its count already below zero, so the first disk write this
        // edit makes is refused as well.
        ASSERT_TRUE(rs->SeekID(1)) << at;
        ASSERT_TRUE(rs->Edit()) << at;
        ASSERT_TRUE(rs->SetGeometry(*longEdit)) << at;
        EXPECT_EQ(rs->Update(), -1) << at;
        QlFileDisk::SetWriteHook(nullptr);
        EXPECT_EQ(ds->GetObjectCount(), 2) << at;
        EXPECT_EQ(ds->GetNextId(), 3) << at;
        EXPECT_EQ(ds->GetIndexFile().GetCount(), 2) << at;
        EXPECT_EQ(ds->GetGeoPosByID(1), position) << at;
        // The Geometry stream is compared by size alone, while the Index must match byte for byte.
        // What the old record holds is checked by reading it back further down.
        EXPECT_EQ(db.File("Roads", "Geometry").size(), geometry.size()) << at;
        EXPECT_EQ(db.File("Roads", "Index"), index) << at;
        EXPECT_EQ(rs->GetRecordCount(), 2) << at;
        EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads"), 2) << at;
        QlGeometry* got = nullptr;
        QlVariant length;
        // The length is read from the geometry record and from the row, because a rollback that
        // reached just one of them would leave the two in disagreement.
        ASSERT_TRUE(rs->SeekID(1) && rs->GetGeometry(got) && rs->GetFieldValue("VnLength", length)) << at;
        EXPECT_NEAR(got->GetLength(), first->GetLength(), 1e-9) << at;
        EXPECT_NEAR(length.ToDouble(), first->GetLength(), 1e-9) << at;
        delete got;
    }
    // The feature the disk took got the refused one's id, and the pair
    // reopens in agreement. The refused writes were undone: the save
    // reports its own result.
    ASSERT_TRUE(db.source.SaveInfo());
    // The dataset and recordset pointers belong to the source as it was before the reopen, so the
    // dataset is looked up again and a new cursor is made.
    ASSERT_TRUE(db.Reopen());
    ds = db.Vector("Roads");
    ASSERT_TRUE(ds && ds->Open());
    EXPECT_EQ(ds->GetObjectCount(), 3);
    EXPECT_EQ(ds->GetIndexFile().GetCount(), 3);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads"), 3);
    QlKdbPlusRecordset* back = QueryAll(ds);
    ASSERT_TRUE(back);
    for (int id = 1; id <= 3; ++id) {
        QlGeometry* got = nullptr;
        ASSERT_TRUE(back->SeekID(id) && back->GetGeometry(got)) << id;
        // Feature 3 holds the line of the last round, the first one the disk accepted in full.
        // Features 1 and 2 must still have their original lengths after all the failed edits.
        EXPECT_NEAR(got->GetLength(), (id == 1 ? first : id == 2 ? second : longAdd)->GetLength(), 1e-9) << id;
        delete got;
    }
}

// A shorter geometry over a saved one of several blocks, the disk refusing
// a write at one step after another: the old record stays whole while the
// row rolls back, and the next save succeeds.
TEST_F(QlKdbPlusRecordsetEdit, ARefusedShorterRewriteLeavesTheOldRecordWhole)
{
    QlKdbPlusDatasetVector* ds = Make("Roads", QlDataset::Line);
    ASSERT_TRUE(ds);
    QlKdbPlusRecordset* rs = QueryAll(ds);
    ASSERT_TRUE(rs);
    auto saved = MakeLine(1200), shorter = MakeLine(1000, 5, 5);
    ASSERT_EQ(rs->AddNew(saved.get(), 0), 1);
    ASSERT_EQ(rs->Update(), 1);
    // The long record has to be on the disk before the loop, since the test is about replacing a
    // saved record and not one still waiting in the cache.
    ASSERT_TRUE(db.source.SaveInfo());
    // Each disk operation of the rewrite in turn, until it needs fewer (the
    // old record's mark waits in the block cache).
    for (int allowed = 0;; ++allowed) {
        const std::string at = "after " + std::to_string(allowed) + " writes";
        const FileBytes geometry = db.File("Roads", "Geometry"), index = db.File("Roads", "Index");
        // The geometry is set before the hook, so the operations counted are those of Update
        // alone.
        ASSERT_TRUE(rs->SeekID(1) && rs->Edit() && rs->SetGeometry(*shorter)) << at;
        g_allowedWrites = allowed;
        QlFileDisk::SetWriteHook(FailingDisk);
        const int result = rs->Update();
        // The hook comes off right after Update in either outcome, before an assertion can leave
        // the test, so the checks and the save below work with a normal disk.
        QlFileDisk::SetWriteHook(nullptr);
        if (g_allowedWrites >= 0) {
            EXPECT_EQ(result, 1) << at;
            EXPECT_GE(allowed, 1);
            break;
        }
        EXPECT_EQ(result, -1) << at;
        // Comparing inside EXPECT_TRUE keeps a failure from printing the bytes of the whole
        // stream.
        EXPECT_TRUE(db.File("Roads", "Geometry") == geometry) << at;
        EXPECT_TRUE(db.File("Roads", "Index") == index) << at;
        QlGeometry* got = nullptr;
        QlVariant length;
        ASSERT_TRUE(rs->SeekID(1) && rs->GetGeometry(got) && rs->GetFieldValue("VnLength", length)) << at;
        EXPECT_NEAR(got->GetLength(), saved->GetLength(), 1e-9) << at;
        EXPECT_NEAR(length.ToDouble(), saved->GetLength(), 1e-9) << at;
        delete got;
        // A refused rewrite must not leave an error behind that fails the next save. The save also
        // gives the next round a store with nothing waiting in the cache.
        EXPECT_TRUE(db.source.SaveInfo()) << at;
    }
    // The rewrite is done once more without a hook, over a record that is itself the result of a
    // rewrite, and this time it is followed through a save and a reopen.
    ASSERT_TRUE(rs->SeekID(1) && rs->Edit() && rs->SetGeometry(*shorter));
    EXPECT_EQ(rs->Update(), 1);
    ASSERT_TRUE(db.source.SaveInfo());
    ASSERT_TRUE(db.Reopen());
    ds = db.Vector("Roads");
    ASSERT_TRUE(ds && ds->Open());
    QlKdbPlusRecordset* back = QueryAll(ds);
    QlGeometry* got = nullptr;
    ASSERT_TRUE(back && back->SeekID(1) && back->GetGeometry(got));
    EXPECT_NEAR(got->GetLength(), shorter->GetLength(), 1e-9);
    delete got;
}

// Additions of points are short writes that wait in the block cache until
// the save. A disk that refuses them there fails the save with a log record
// and leaves the pair at its last save; the additions stay, and the next
// save writes them.
TEST_F(QlKdbPlusRecordsetEdit, ARefusedWriteOutAtTheSaveLeavesTheLastSave)
{
    QlKdbPlusDatasetVector* ds = Make("Sites", QlDataset::Point);
    ASSERT_TRUE(ds);
    QlKdbPlusRecordset* rs = QueryAll(ds);
    ASSERT_TRUE(rs);
    QlGeoPoint point;
    // The coordinates follow from the identifier, feature 3 lying at (3, 6), so a record read back
    // shows which feature it belongs to. The point is declared outside because the recordset holds
    // the geometry until Update.
    const auto add = [&](int id) {
        point.Make(id, 2 * id);
        return rs->AddNew(&point, 0) == 1 && rs->Update() == id;
    };
    ASSERT_TRUE(add(1) && add(2));
    ASSERT_TRUE(db.source.SaveInfo());
    for (int id = 3; id <= 40; ++id)
        ASSERT_TRUE(add(id)) << id;
    RestartLog();
    // With none allowed, the very first disk operation of the save is refused.
    g_allowedWrites = 0;
    QlFileDisk::SetWriteHook(FailingDisk);
    // The result is kept in a variable so that the hook is removed before it is checked; otherwise
    // the later save and copies would run with a refusing disk.
    const bool saved = db.source.SaveInfo();
    QlFileDisk::SetWriteHook(nullptr);
    EXPECT_FALSE(saved);
    const std::vector<int> ids = AllIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), 52008), ids.end());
    {
        // The pair on the disk opens in the state of the last save.
        TempFolder copy("kdbeditrefused");
        // Both files are copied and opened through a second source, because the open one answers
        // from memory and would show 40 features whatever the disk holds.
        WriteFile(copy.File("d.kdb"), ReadFile(db.kdb));
        WriteFile(copy.File("d.kdd"), ReadFile(db.dir.File("d.kdd")));
        QlKdbPlusDataSource source;
        source.GetConnectionInfo().m_strServer = copy.File("d.kdb").c_str();
        ASSERT_TRUE(source.Open());
        auto* sites = static_cast<QlKdbPlusDatasetVector*>(source.GetDataset(QlString("Sites")));
        ASSERT_TRUE(sites && sites->Open());
        EXPECT_EQ(sites->GetObjectCount(), 2);
        source.Close();
    }
    // The open dataset still counts the 38 additions made since the last save; a failed save must
    // not throw them away.
    EXPECT_EQ(ds->GetObjectCount(), 40);
    ASSERT_TRUE(db.source.SaveInfo());
    ASSERT_TRUE(db.Reopen());
    ds = db.Vector("Sites");
    ASSERT_TRUE(ds && ds->Open());
    EXPECT_EQ(ds->GetObjectCount(), 40);
    QlKdbPlusRecordset* back = QueryAll(ds);
    ASSERT_TRUE(back);
    for (int id : {1, 2, 3, 40}) {
        QlGeometry* got = nullptr;
        ASSERT_TRUE(back->SeekID(id) && back->GetGeometry(got)) << id;
        // For a point the bounds shrink to its position, so left is x and top is y.
        EXPECT_EQ(got->GetBounds().left, double(id)) << id;
        EXPECT_EQ(got->GetBounds().top, double(2 * id)) << id;
        delete got;
    }
}

// A dataset stores only the geometry types its kind allows: an addition or
// an edit with another type is refused with a record and stores nothing.
TEST_F(QlKdbPlusRecordsetEdit, AGeometryOfAnotherTypeIsRefusedWithARecord)
{
    using Maker = std::unique_ptr<QlGeometry> (*)();
    // Each case pairs a geometry that the dataset kind stores with one it does not. The lambdas
    // capture nothing, which is what lets them convert to the plain function pointers of Maker.
    const struct {
        QlDataset::DatasetType type;
        Maker own, other;
    } cases[] = {
        {QlDataset::Region, [] { return MakeRegion(6); }, [] { return MakePoint(1, 2); }},
        {QlDataset::Point, [] { return MakePoint(1, 2); }, [] { return MakeLine(4); }},
        {QlDataset::Network, [] { return MakeLine(4); }, [] { return MakeRegion(6); }},
    };
    int made = 0;
    for (const auto& c : cases) {
        const std::string at = "type " + std::to_string(c.type);
        QlKdbPlusDatasetVector* ds = Make(("T" + std::to_string(++made)).c_str(), c.type);
        ASSERT_TRUE(ds) << at;
        QlKdbPlusRecordset* rs = QueryAll(ds);
        ASSERT_TRUE(rs) << at;
        const std::unique_ptr<QlGeometry> own = c.own(), other = c.other();
        QlGeometry::Type type = other->GetType();
        // The answer is a number, with 0 for a type the dataset does not store.
        EXPECT_EQ(rs->IsGeometryTypeValid(type), 0) << at;
        ASSERT_EQ(rs->AddNew(own.get(), 0), 1) << at;
        ASSERT_EQ(rs->Update(), 1) << at;
        const FileBytes geometry = db.File(ds->GetName().Cstr(), "Geometry");

        RestartLog();
        // The answer of AddNew is left unchecked on purpose of the comparison that follows:
        // whichever step refuses the type, Update has to answer -1.
        rs->AddNew(other.get(), 0);
        EXPECT_EQ(rs->Update(), -1) << at;
        // AddNew and Update both meet the bad addition, yet exactly one error may be logged for
        // it.
        EXPECT_EQ(ErrorIds(), std::vector<int>{29553}) << at;
        RestartLog();
        ASSERT_TRUE(rs->SeekID(1) && rs->Edit()) << at;
        rs->SetGeometry(*other);
        EXPECT_EQ(rs->Update(), -1) << at;
        EXPECT_EQ(ErrorIds(), std::vector<int>{29553}) << at;

        EXPECT_EQ(ds->GetObjectCount(), 1) << at;
        EXPECT_EQ(ds->GetIndexFile().GetCount(), 1) << at;
        EXPECT_TRUE(db.File(ds->GetName().Cstr(), "Geometry") == geometry) << at;
        QlGeometry* got = nullptr;
        ASSERT_TRUE(rs->SeekID(1) && rs->GetGeometry(got)) << at;
        EXPECT_EQ(got->GetType(), own->GetType()) << at;
        delete got;
    }
}

// Runs in stages on five points with Num equal to the identifier: copying into a text and a double
// field, deleting and restoring feature 2, then deleting the rest.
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
    // Feature 3 has Num 3, and the copy into the text field turns it into the text '3'.
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Sites WHERE Name = '3'"), 1);
    EXPECT_FALSE(rs->CopyField("Num", "NoSuch"));
    QlQueryDef def;
    def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    // A mode other than the default sends CopyField record by record through the cursor and not
    // through one SQL statement.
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
    // The saved row says that feature 2 with Num 22 belongs at index entry 1. Num was 2 before the
    // deletion, so 22 shows that the values come from this row.
    jet.Execute("CREATE TABLE Saved (VnID LONG, Num LONG, vnObjIndexPos LONG)");
    jet.Execute("INSERT INTO Saved VALUES (2, 22, 1)");
    QlDaoRecordset source(&jet);
    // This selection leaves out the index position. Without it Restore cannot tell which entry the
    // feature goes back to, so it has to refuse.
    source.Open(QlDaoRecordset::Snapshot, "SELECT VnID, Num FROM Saved");
    auto point = MakePoint(2, 2);
    EXPECT_EQ(rs->Restore(2, point.get(), &source), false);
    source.Close();
    source.Open(QlDaoRecordset::Snapshot, "SELECT * FROM Saved");
    // The earlier refusal left nothing half done, so the same call now succeeds. The feature
    // returns under its old identifier at its old entry and not at the end of the index.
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
    // The five entries stay in the index, each marked -1, although no object remains.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Id(ds, i), -1);
}

// Runs each conversion both ways on a dataset of its own and compares the two columns with the
// table, which records where the two ways agree and where they differ.
TEST_F(QlKdbPlusRecordsetEdit, CopyFieldByWalkConvertsAsTheStatementDoes)
{
    using F = QlFieldInfo;
    using Values = std::vector<std::string>;
    // A variant made without a value is null, and in the table it stands for a field without one.
    const QlVariant null;
    // Jet counts dates as days from 1899-12-30, so this day is 44259, the number the date cases
    // expect.
    const QlVariant day(QlTime(2021, 3, 4));
    // An empty list means that the copy must fail. Successful cases therefore need at least one
    // value, or they would be taken for refused ones.
    const Values refused;
    // Each case copies S into A by statement and into B by walk; A and B
    // start at 9 and a refused copy leaves them so.
    struct Case {
        const char* what;
        F::FieldType from, to;
        std::vector<QlVariant> values;
        Values statement, walk;
    };
    // Known differences: the statement refuses 2.5 into a long, while the walk rounds halves away
    // from zero, giving 3 and -3. Jet's true turns into -1, the walk's into 1. A date becomes the
    // text of its day number by statement and a calendar text by walk. In the range cases one
    // value that does not fit refuses the whole copy, so 1 next to 70000 is not copied either.
    const Case cases[] = {
        {"long into integer", F::Int32, F::Int16, {QlVariant(7), QlVariant(-300), null}, {"7", "-300", "null"},
         {"7", "-300", "null"}},
        {"long into byte", F::Int32, F::Byte, {QlVariant(255), QlVariant(0), null}, {"255", "0", "null"},
         {"255", "0", "null"}},
        {"integer into long", F::Int16, F::Int32, {QlVariant(short(-32768)), null}, {"-32768", "null"},
         {"-32768", "null"}},
        {"byte into integer", F::Byte, F::Int16, {QlVariant(static_cast<unsigned char>(200))}, {"200"}, {"200"}},
        {"long into double", F::Int32, F::Double, {QlVariant(-2147483647 - 1), null}, {"-2147483648.0", "null"},
         {"-2147483648.0", "null"}},
        {"long into single", F::Int32, F::Single, {QlVariant(3)}, {"3"}, {"3"}},
        {"long into text", F::Int32, F::Text, {QlVariant(12), QlVariant(-5), null}, {"12", "-5", "null"},
         {"12", "-5", "null"}},
        {"whole double into long", F::Double, F::Int32, {QlVariant(3.0), null}, {"3", "null"}, {"3", "null"}},
        {"double into long rounds", F::Double, F::Int32, {QlVariant(2.5), QlVariant(-2.5), QlVariant(2.4)}, refused,
         {"3", "-3", "2"}},
        {"double into text", F::Double, F::Text, {QlVariant(2.5), QlVariant(1.23456789), null},
         {"2.5", "1.23456789", "null"}, {"2.5", "1.23456789", "null"}},
        {"number text into long", F::Text, F::Int32, {QlVariant(QlString("42")), QlVariant(QlString("-7")), null},
         {"42", "-7", "null"}, {"42", "-7", "null"}},
        {"number text into double", F::Text, F::Double, {QlVariant(QlString("2.5")), null}, {"2.5", "null"},
         {"2.5", "null"}},
        {"long into boolean", F::Int32, F::Boolean, {QlVariant(5), QlVariant(0), null}, refused, {"1", "0", "null"}},
        {"double into boolean", F::Double, F::Boolean, {QlVariant(0.25), QlVariant(0.0)}, refused, {"1", "0"}},
        {"boolean into long", F::Boolean, F::Int32, {QlVariant(1), QlVariant(0), null}, {"-1", "0", "null"},
         {"1", "0", "null"}},
        {"boolean into text", F::Boolean, F::Text, {QlVariant(1), QlVariant(0)}, {"-1", "0"}, {"1", "0"}},
        {"date into double", F::Date, F::Double, {day, null}, {"44259.0", "null"}, {"44259.0", "null"}},
        {"date into text", F::Date, F::Text, {day}, {"44259.0"}, {"2021-03-04 00:00:00"}},
        // The statement counts days from 1899-12-30, the walk seconds from 1970.
        {"long into date", F::Int32, F::Date, {QlVariant(2), null}, {"1900-01-01 00:00:00", "null"},
         {Shown(QlVariant(QlTime(2LL))), "null"}},
        {"long out of integer range", F::Int32, F::Int16, {QlVariant(1), QlVariant(70000)}, refused, refused},
        {"negative into byte", F::Int32, F::Byte, {QlVariant(-1)}, refused, refused},
        {"double out of long range", F::Double, F::Int32, {QlVariant(1.0), QlVariant(3e9)}, refused, refused},
        {"double beyond single", F::Double, F::Single, {QlVariant(1.5), QlVariant(1e39)}, refused, refused},
        {"currency into double", F::Currency, F::Double, {QlVariant(2.5)}, {"2.5"}, {"2.5"}},
        {"text that is no number", F::Text, F::Int32, {QlVariant(QlString("12")), QlVariant(QlString("abc"))},
         refused, refused},
        {"text date into date", F::Text, F::Date, {QlVariant(QlString("2021-03-04"))}, refused, refused},
    };
    // The field type's numeric value is the index here, so the order has to follow the
    // enumeration, and a type added to the cases needs its size at the matching place.
    const int sizes[] = {0, 1, 1, 2, 4, 8, 4, 8, 8, 0, 20};
    int n = 0;
    for (const Case& c : cases) {
        // Names the case in the message of any check that fails in this round.
        SCOPED_TRACE(c.what);
        const std::string name = "Copy" + std::to_string(++n);
        QlKdbPlusDatasetVector* ds = db.Create(name.c_str(), QlDataset::Point);
        ASSERT_TRUE(ds && ds->Open());
        ASSERT_TRUE(ds->CreateField("S", c.from, sizes[c.from], 0));
        ASSERT_TRUE(ds->CreateField("A", c.to, sizes[c.to], 0));
        ASSERT_TRUE(ds->CreateField("B", c.to, sizes[c.to], 0));
        QlKdbPlusRecordset* rs = QueryAll(ds);
        ASSERT_TRUE(rs);
        for (size_t i = 0; i < c.values.size(); ++i) {
            auto point = MakePoint(double(i), 1);
            ASSERT_EQ(rs->AddNew(point.get(), 0), 1);
            ASSERT_TRUE(rs->SetFieldValue("S", c.values[i]));
            // The starting value is unlike the source values, so an untouched column can be told
            // from a copied one.
            ASSERT_TRUE(rs->SetFieldValue("A", QlVariant(9)) && rs->SetFieldValue("B", QlVariant(9)));
            ASSERT_GT(rs->Update(), 0);
        }
        // The starting column is read back and not assumed, because 9 shows differently by type: a
        // boolean or a date field does not show it as "9".
        const Values before = Column(rs, "A");
        // By statement (mode 0), then by walk (another mode).
        EXPECT_EQ(rs->CopyField("S", "A"), !c.statement.empty());
        QlQueryDef def;
        def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
        def.m_nMode = QlQueryDef::FuzzyQuery;
        QlKdbPlusRecordset* walk = static_cast<QlKdbPlusRecordset*>(ds->Query(def));
        ASSERT_TRUE(walk);
        // Clears what the copy by statement may have logged, so the count below belongs to the
        // walk alone: one record when it refuses and none when it succeeds.
        RestartLog();
        EXPECT_EQ(walk->CopyField("S", "B"), !c.walk.empty());
        const std::vector<int> ids = ProviderIds();
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 39285), c.walk.empty() ? 1 : 0);
        ds->ReleaseRecordset(walk);
        EXPECT_EQ(Column(rs, "A"), c.statement.empty() ? before : c.statement);
        // Column B was written through the other cursor. Reading it through rs shows that a cursor
        // opened before the change sees the new values.
        EXPECT_EQ(Column(rs, "B"), c.walk.empty() ? before : c.walk);
        ds->ReleaseRecordset(rs);
    }
}

// Follows four features through registration, an addition, an edit, a deletion and unregistering,
// with the identifiers and index entries showing where past versions are kept.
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
        // The plain cursor is given back before the option is registered, because the option
        // changes the class of cursor that Query makes.
        ds->ReleaseRecordset(rs);
    }
    ASSERT_TRUE(ds->RegisterOption(8));
    EXPECT_TRUE(ds->HasFlag(8));
    // Registering turns the existing rows into current versions: the state is true, the origin is
    // the feature's own identifier and the end is 9999-12-31, which stands for open.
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
    // The edited feature keeps its identifier 2 and takes the new values, while its old state
    // moves to a new feature. Four were in use, so that one becomes 5.
    EXPECT_EQ(rs->Update(), 2);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE VnSequenceOrgID = 2"), 2);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE VnID = 2 AND Name = 'new' AND VnSequenceState = true"), 1);
    // Feature 2 had no name before the edit, so the copy's name must be null. Its end is now a
    // real time, before the open date.
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE VnID = 5 AND Name IS NULL AND VnSequenceState = false AND "
                       "VnSequenceOrgID = 2 AND VnSequenceEnd < #9999-12-31#"),
              1);
    EXPECT_EQ(rs->GetRecordCount(), 4);  // the copy is a past version
    // The sequence cursor leaves past versions out, so a plain recordset on the same dataset reads
    // the record of feature 5, at entry 4, by its position.
    QlKdbPlusRecordset store(ds);
    QlGeometry* copy = nullptr;
    ASSERT_TRUE(store.GetGeometryDirectly(ds->GetGeoPosByIndex(4), copy));
    EXPECT_NEAR(copy->GetLength(), old->GetLength(), 1e-9);  // the old geometry, not the new
    delete copy;

    // A deletion closes the version and keeps row, entry and record.
    ASSERT_TRUE(rs->SeekID(3));
    ASSERT_TRUE(rs->Delete());
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE VnID = 3 AND VnSequenceState = false"), 1);
    // Unlike a plain deletion, this one does not turn the entry into -1, because the closed
    // version must stay readable for queries at an earlier time.
    EXPECT_EQ(Id(ds, 2), 3);
    EXPECT_EQ(rs->GetRecordCount(), 3);
    ds->ReleaseRecordset(rs);
    // A new query has to give the same count as the cursor that made the deletion: features 1, 2
    // and 4.
    QlKdbPlusRecordset* current = QueryAll(ds);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->GetRecordCount(), 3);
    ds->ReleaseRecordset(current);

    // Unregistering keeps only the current rows and drops the fields.
    ASSERT_TRUE(ds->UnRegisterOption(8));
    EXPECT_FALSE(ds->HasFlag(8));
    // Five rows existed: the deleted feature 3 and the past version 5 go, and 1, 2 and 4 stay. The
    // entries 2 and 4 checked next are those of the two removed.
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

namespace {

using namespace Qel;
using namespace KdbTest;

// The stamps the last operation wrote with the clock (any after 1950, short of
// the open end) become January 1st of year.
void Stamp(Database& db, int year)
{
    // Jet SQL takes a date between number signs, in the year-month-day order used here.
    const std::string t = "#" + std::to_string(year) + "-01-01#";
    QlDaoDatabase& jet = db.source.GetDatabase();
    // The year given has to be before 1950. A row stamped once then falls outside the condition,
    // and a later call changes just what came after it.
    jet.Execute(("UPDATE Roads SET VnSequenceStart = " + t + " WHERE VnSequenceStart > #1950-01-01#").c_str());
    // The upper limit spares the end 9999-12-31, which marks a version that is still current.
    jet.Execute(("UPDATE Roads SET VnSequenceEnd = " + t +
                 " WHERE VnSequenceEnd > #1950-01-01# AND VnSequenceEnd < #9999-01-01#")
                    .c_str());
}

// The identifiers a query at the time holds, with each one's "Name" and the
// length of its geometry.
std::map<int, std::pair<std::string, double>> At(QlKdbPlusDatasetVector* ds, const QlTime& time,
                                                 QlQueryDef::QueryType type, const char* filter = "")
{
    QlQueryDef def;
    def.m_nQueryType = type;
    def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    def.m_strFilter = filter;
    // The rectangle is wide enough to hold the test's lines, so a window query should leave out
    // features by time and filter alone.
    def.m_bounds = QlRect2D(-1000, 1000, 1000, -1000);
    def.m_sequenceTime = time;
    std::map<int, std::pair<std::string, double>> seen;
    QlRecordset* rs = ds->Query(def);
    // A failed query gives one entry that no case expects. An empty map would pass as correct in
    // the cases where nothing should be found.
    if (!rs)
        return {{-1, {"no cursor", 0}}};
    for (bool more = rs->MoveFirst(); more && !rs->IsEOF(); more = rs->MoveNext()) {
        QlVariant name;
        QlGeometry* geometry = nullptr;
        rs->GetFieldValue("Name", name);
        // No geometry has a length of -1, so an unreadable one fails the comparison. Deleting the
        // null pointer it leaves is harmless.
        const double length = rs->GetGeometry(geometry) ? geometry->GetLength() : -1;
        delete geometry;
        seen[rs->GetID()] = {name.GetType() == QlVariant::VarString ? name.ToString().Cstr() : "", length};
    }
    ds->ReleaseRecordset(rs);
    return seen;
}

// Builds a history with known dates and asks for the state in each year, through a general query
// and a window query, with and without a filter.
TEST_F(QlKdbPlusRecordsetEdit, AQueryAtASequenceTimeSeesTheVersionsValidThen)
{
    QlKdbPlusDatasetVector* ds = Make("Roads", QlDataset::Line);
    ASSERT_TRUE(ds);
    const double old = MakeLine(10)->GetLength(), longer = MakeLine(50)->GetLength();
    // Each step gets a cursor of its own, released whether it succeeds or not, because between
    // steps the rows are changed by SQL and registering changes the class of cursor.
    auto run = [&](const std::function<bool(QlKdbPlusRecordset*)>& step) {
        QlKdbPlusRecordset* rs = QueryAll(ds);
        const bool ok = rs && step(rs);
        ds->ReleaseRecordset(rs);
        return ok;
    };
    // Gives back a step for run to carry out. It keeps just the pointer to the name, which is
    // enough for the string literals used here.
    auto add = [&](const char* name) {
        return [name](QlKdbPlusRecordset* rs) {
            auto line = MakeLine(10);
            return rs->AddNew(line.get(), 0) == 1 && rs->SetFieldValue("Name", QlVariant(QlString(name))) &&
                   rs->Update() > 0;
        };
    };
    // 1901: a, b and c registered; 1902: d added; 1903: b edited (name and a
    // longer line), its old version becoming feature 5; 1904: c deleted.
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(run(add(name)));
    ASSERT_TRUE(ds->RegisterOption(8));
    // The stamp has to follow each step before the next one runs; otherwise two steps would carry
    // clock times and be moved to the same year.
    Stamp(db, 1901);
    ASSERT_TRUE(run(add("d")));
    Stamp(db, 1902);
    ASSERT_TRUE(run([](QlKdbPlusRecordset* rs) {
        auto line = MakeLine(50);
        return rs->SeekID(2) && rs->Edit() && rs->SetFieldValue("Name", QlVariant(QlString("b2"))) &&
               rs->SetGeometry(*line) && rs->Update() == 2;
    }));
    Stamp(db, 1903);
    ASSERT_TRUE(run([](QlKdbPlusRecordset* rs) { return rs->SeekID(3) && rs->Delete(); }));
    Stamp(db, 1904);
    // The past version takes over the start of the feature it was copied from and ends where the
    // new one begins, so b is covered without a gap: feature 5 from 1901 to 1903 and feature 2
    // from 1903 on.
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE VnID = 5 AND VnSequenceOrgID = 2 AND "
                       "VnSequenceStart = #1901-01-01# AND VnSequenceEnd = #1903-01-01#"),
              1);

    using Seen = std::map<int, std::pair<std::string, double>>;
    // Each query asks for June 1st, between two stamps. For b, 1902 falls within 1901 to 1903 and
    // gives feature 5 with the short line, while 1903 gives feature 2 with the long one. The
    // filter works on the version of that time, so "b" is found in 1902 and no longer in 1903.
    const struct {
        int year;
        const char* filter;
        Seen expected;
    } cases[] = {
        {1900, "", {}},
        {1901, "", {{1, {"a", old}}, {3, {"c", old}}, {5, {"b", old}}}},
        {1902, "", {{1, {"a", old}}, {3, {"c", old}}, {4, {"d", old}}, {5, {"b", old}}}},
        {1903, "", {{1, {"a", old}}, {2, {"b2", longer}}, {3, {"c", old}}, {4, {"d", old}}}},
        {1904, "", {{1, {"a", old}}, {2, {"b2", longer}}, {4, {"d", old}}}},
        {1902, "Name = 'b'", {{5, {"b", old}}}},
        {1903, "Name = 'b'", {}},
    };
    for (const auto& c : cases) {
        const QlTime time(c.year, 6, 1);
        for (QlQueryDef::QueryType type : {QlQueryDef::General, QlQueryDef::Bounds}) {
            const Seen seen = At(ds, time, type, c.filter);
            // The equal sizes and the search for each expected entry together prove that the two
            // sets are the same, with nothing extra.
            EXPECT_EQ(seen.size(), c.expected.size()) << c.year << " " << c.filter << " type " << type;
            for (const auto& e : c.expected) {
                const auto it = seen.find(e.first);
                ASSERT_NE(it, seen.end()) << "feature " << e.first << " at " << c.year << " type " << type;
                EXPECT_EQ(it->second.first, e.second.first) << e.first << " at " << c.year;
                EXPECT_NEAR(it->second.second, e.second.second, 1e-9) << e.first << " at " << c.year;
            }
        }
    }
    // Without a time the cursor holds the current versions.
    QlKdbPlusRecordset* current = QueryAll(ds);
    ASSERT_TRUE(current);
    // Features 1, 2 and 4 are current; 3 was deleted and 5 is a past version.
    EXPECT_EQ(current->GetRecordCount(), 3);
}

}  // namespace

namespace {

using namespace Qel;
using namespace KdbTest;

// SetCharset labels the bytes and leaves them as they are, unlike ChangeCharset, which converts.
// The same bytes can so be offered under different charsets.
QlString Tagged(const char* bytes, int charset)
{
    QlString text(bytes);
    text.SetCharset(charset);
    return text;
}

// Writes texts in several charsets into one dataset and reads them before a save, after a reopen,
// and once more after a row was changed by direct SQL.
TEST_F(QlKdbPlusRecordsetEdit, TextsGoAndComeBackInTheDatasetsCharset)
{
    // A point dataset whose texts are in Windows-1251.
    QlKdbPlusDatasetVector* ds = db.Create("Names", QlDataset::Point, QlTextCodec::RussianCharset << 8);
    ASSERT_TRUE(ds && ds->Open() && ds->CreateField("Name", QlFieldInfo::Text, 40, 0));
    // Creation took the charset shifted left by eight bits in its options; this shows that it was
    // picked out of them.
    ASSERT_EQ(ds->GetCharset(), QlTextCodec::RussianCharset);
    // The same word twice: two bytes a letter in UTF-8 and one in Windows-1251, so a text stored
    // without conversion would come back with twice the length.
    const char* const privetUtf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    const char* const privet1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
    const struct {
        const char* what;
        QlString text;
        const char* stored;  // in Windows-1251; null when refused
    } cases[] = {
        {"UTF-8", Tagged(privetUtf8, QlTextCodec::UTF8Charset), privet1251},
        {"the dataset's own", Tagged(privet1251, QlTextCodec::RussianCharset), privet1251},
        {"ASCII in the default charset", Tagged("plain", QlTextCodec::DefaultCharset), "plain"},
        {"Japanese in UTF-8", Tagged("\xE6\x97\xA5\xE6\x9C\xAC", QlTextCodec::UTF8Charset), nullptr},
        {"Chinese in the default charset", Tagged("\xD6\xD0", QlTextCodec::DefaultCharset), nullptr},
        {"broken UTF-8", Tagged("\xC3\x28", QlTextCodec::UTF8Charset), nullptr},
    };
    QlKdbPlusRecordset* rs = QueryAll(ds);
    ASSERT_TRUE(rs);
    // Each case adds one row, whether its text is accepted or not, so case k gets identifier k +
    // 1. The check below counts on that order.
    for (const auto& c : cases) {
        RestartLog();
        auto point = MakePoint(1, 1);
        ASSERT_EQ(rs->AddNew(point.get(), 0), 1) << c.what;
        EXPECT_EQ(rs->SetFieldValue("Name", QlVariant(c.text)), c.stored ? 1 : 0) << c.what;
        const std::vector<int> ids = ProviderIds();
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 39280), c.stored ? 0 : 1) << c.what;
        // The row goes in without the refused text.
        EXPECT_GT(rs->Update(), 0) << c.what;
    }
    // The dataset pointer is captured by reference, so the second call works with the dataset
    // looked up after the reopen.
    auto check = [&](const char* when) {
        QlKdbPlusRecordset* back = QueryAll(ds);
        ASSERT_TRUE(back) << when;
        int id = 1;
        for (const auto& c : cases) {
            QlVariant value;
            ASSERT_TRUE(back->SeekID(id++) && back->GetFieldValue("Name", value)) << c.what << " " << when;
            // A refused text leaves its field null and not empty or cut short.
            if (!c.stored) {
                EXPECT_EQ(value.GetType(), QlVariant::VarNull) << c.what << " " << when;
                continue;
            }
            ASSERT_EQ(value.GetType(), QlVariant::VarString) << c.what << " " << when;
            QlString text = value.ToString();
            // What comes back carries the dataset's charset, whichever one the text was written
            // in.
            EXPECT_EQ(text.GetCharset(), QlTextCodec::RussianCharset) << c.what << " " << when;
            EXPECT_STREQ(text.Cstr(), c.stored) << c.what << " " << when;
        }
        ds->ReleaseRecordset(back);
    };
    check("before the save");
    ASSERT_TRUE(db.source.SaveInfo());
    ASSERT_TRUE(db.Reopen());
    ds = db.Vector("Names");
    ASSERT_TRUE(ds && ds->Open());
    EXPECT_EQ(ds->GetCharset(), QlTextCodec::RussianCharset);
    check("after a reopen");

    // A text the charset cannot hold, put in by another writer, reads back
    // whole, tagged with a charset that holds it.
    QlString sql = Tagged("UPDATE Names SET Name = '\xE6\x97\xA5' WHERE VnID = 1", QlTextCodec::UTF8Charset);
    // Running the statement on the Jet database goes past the check that SetFieldValue makes, so
    // the row gets a text that the recordset would have refused.
    db.source.GetDatabase().Execute(sql);
    QlKdbPlusRecordset* other = QueryAll(ds);
    ASSERT_TRUE(other);
    QlVariant value;
    ASSERT_TRUE(other->SeekID(1) && other->GetFieldValue("Name", value));
    ASSERT_EQ(value.GetType(), QlVariant::VarString);
    QlString text = value.ToString();
    EXPECT_NE(text.GetCharset(), QlTextCodec::RussianCharset);
    // Which charset the text gets is left open by the test, so it is converted to UTF-8 before the
    // bytes are compared.
    ASSERT_TRUE(text.ChangeCharset(QlTextCodec::UTF8Charset));
    EXPECT_STREQ(text.Cstr(), "\xE6\x97\xA5");
}

}  // namespace

namespace {

using namespace Qel;
using namespace KdbTest;

// Cursors of geometry alone open their rows only when an edit needs them.
TEST_F(QlKdbPlusRecordsetEdit, ACursorOfGeometryAloneEditsTheRowsToo)
{
    QlKdbPlusDatasetVector* ds = Make("Roads", QlDataset::Line);
    ASSERT_TRUE(ds);
    QlQueryDef def;
    // Asking for geometry without attributes is the point of this test: the edits must still write
    // the rows, although the cursor was not opened to read them.
    def.m_nOptions = QlQueryDef::Geometry;
    QlRecordset* general = ds->Query(def);
    ASSERT_TRUE(general);
    auto line = MakeLine(10), longer = MakeLine(40);
    for (int id = 1; id <= 3; ++id) {
        ASSERT_EQ(general->AddNew(line.get(), 0), 1);
        ASSERT_EQ(general->Update(), id);
    }
    ASSERT_TRUE(general->SeekID(1) && general->Edit() && general->SetGeometry(*longer));
    EXPECT_EQ(general->Update(), 1);
    ASSERT_TRUE(general->SeekID(2));
    EXPECT_TRUE(general->Delete());
    ds->ReleaseRecordset(general);
    // A window query of geometry alone deletes what it finds.
    QlRecordset* window = ds->QueryWithBounds(QlRect2D(0, 100, 200, 0), QlQueryDef::Geometry, 0);
    ASSERT_TRUE(window);
    // Of the three features the second was deleted through the other cursor, so the window holds 1
    // and 3.
    EXPECT_EQ(window->GetRecordCount(), 2);
    ASSERT_TRUE(window->SeekID(3));
    EXPECT_TRUE(window->Delete());
    EXPECT_EQ(window->GetRecordCount(), 1);
    ds->ReleaseRecordset(window);

    // The object count and the rows must agree: deleting through a geometry cursor removes the Jet
    // row as well as the record.
    EXPECT_EQ(ds->GetObjectCount(), 1);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads"), 1);
    // Reading VnLength takes a cursor with attributes, which also shows that the edit through the
    // geometry cursor updated the row.
    QlKdbPlusRecordset* rows = QueryAll(ds);
    ASSERT_TRUE(rows && rows->SeekID(1));
    QlVariant length;
    ASSERT_TRUE(rows->GetFieldValue("VnLength", length));
    EXPECT_NEAR(length.ToDouble(), longer->GetLength(), 1e-9);
}

}  // namespace

// Adds nodes directly to the dataset that belongs to a network, and checks how the required node
// identifier behaves when it is left alone, set, or made null.
TEST_F(QlKdbPlusRecordsetEdit, ANetworksNodeDatasetTakesNewRecords)
{
    ASSERT_TRUE(Make("Net", QlDataset::Network));
    // The node dataset comes from its network and is opened separately; opening the network is not
    // relied on to open it.
    QlKdbPlusDatasetVector* nodes = db.Vector("Net")->GetNodeDataset();
    ASSERT_TRUE(nodes && nodes->Open());
    ASSERT_TRUE(nodes->CreateField("Name", QlFieldInfo::Text, 20, 0));
    QlKdbPlusRecordset* rs = QueryAll(nodes);
    ASSERT_TRUE(rs);
    // One node left without a node identifier, one given its own.
    auto first = MakePoint(3, 4), second = MakePoint(5, 6);
    RestartLog();
    ASSERT_EQ(rs->AddNew(first.get(), 0), 1);
    ASSERT_TRUE(rs->SetFieldValue("Name", QlVariant(QlString("a"))));
    EXPECT_EQ(rs->Update(), 1);
    ASSERT_EQ(rs->AddNew(second.get(), 0), 1);
    ASSERT_TRUE(rs->SetFieldValue("VnNodeID", QlVariant(2)));
    EXPECT_EQ(rs->Update(), 2);
    EXPECT_EQ(ErrorIds(), std::vector<int>{});

    // A node identifier left null is refused with a record, and the store
    // stays as it was.
    const FileBytes geometry = db.File("Net/Net_Node", "Geometry");
    auto third = MakePoint(7, 8);
    ASSERT_EQ(rs->AddNew(third.get(), 0), 1);
    // Making the field null is different from leaving it alone: the first node was accepted
    // untouched and reads back 0, while a null given outright is refused by the table.
    ASSERT_TRUE(rs->SetFieldValueNull("VnNodeID"));
    EXPECT_EQ(rs->Update(), -1);
    EXPECT_EQ(ErrorIds(), std::vector<int>{36700});
    EXPECT_EQ(nodes->GetObjectCount(), 2);
    // Two nodes were added, so the next identifier stays 3 after the refusal.
    EXPECT_EQ(nodes->GetNextId(), 3);
    EXPECT_TRUE(db.File("Net/Net_Node", "Geometry") == geometry);
    nodes->ReleaseRecordset(rs);

    ASSERT_TRUE(db.Reopen());
    nodes = db.Vector("Net")->GetNodeDataset();
    ASSERT_TRUE(nodes && nodes->Open());
    rs = QueryAll(nodes);
    ASSERT_TRUE(rs);
    // The untouched node identifier reads 0 and the given one 2. The names mirror this, the second
    // node having been left without one.
    EXPECT_EQ(Column(rs, "VnNodeID"), (std::vector<std::string>{"0", "2"}));
    EXPECT_EQ(Column(rs, "Name"), (std::vector<std::string>{"a", "null"}));
    QlGeometry* got = nullptr;
    ASSERT_TRUE(rs->SeekID(2) && rs->GetGeometry(got));
    EXPECT_EQ(got->GetInnerPoint(), QlPoint2D(5, 6));
    delete got;
    nodes->ReleaseRecordset(rs);
}

// A geometry rewritten within its quad-tree cell or into another one is held
// once by the tree, in the cell of its new bounds.
TEST_F(QlKdbPlusRecordsetEdit, AGeometryRewrittenIsHeldOnceInTheCellOfItsBounds)
{
    QlKdbPlusDatasetVector* ds = Make("Moved", QlDataset::Line);
    ASSERT_TRUE(ds);
    QlKdbPlusRecordset* rs = QueryAll(ds);
    ASSERT_TRUE(rs);
    // Each line runs half a unit right and up from the point given, so its bounds can be worked
    // out from that point in the query below.
    const auto line = [](double x, double y) {
        auto made = std::make_unique<QlGeoLine>();
        made->Make(QlPoint2D(x, y), QlPoint2D(x + 0.5, y + 0.5));
        return made;
    };
    // The recordset holds the geometry given until the update.
    for (int i = 0; i < 3; ++i) {
        const auto added = line(10.0 * i, 10.0 * i);
        ASSERT_EQ(rs->AddNew(added.get(), 0), 1);
        ASSERT_EQ(rs->Update(), i + 1);
    }
    // The tree holds features by index entry, counted from 0, so feature 2 has key 1.
    QlQTreeManager& tree = ds->GetQTreeManager();
    ASSERT_EQ(3, tree.GetKeyNum());
    // 1 stays, 2 moves a little, 3 far.
    const QlPoint2D to[] = {QlPoint2D(0, 0), QlPoint2D(10.01, 10.01), QlPoint2D(-40, 35)};
    // Feature 2 goes from (10, 10) to (10.01, 10.01) and feature 3 from (20, 20) to (-40, 35),
    // which tries a small shift and a long one.
    for (int id = 2; id <= 3; ++id) {
        ASSERT_TRUE(rs->SeekID(id));
        ASSERT_TRUE(rs->Edit());
        const auto moved = line(to[id - 1].x, to[id - 1].y);
        ASSERT_TRUE(rs->SetGeometry(*moved));
        ASSERT_EQ(rs->Update(), id);
    }
    // If a rewrite added the new place without taking out the old one, there would be more than
    // three keys.
    EXPECT_EQ(3, tree.GetKeyNum());
    for (int index = 0; index < 3; ++index) {
        const QlPoint2D at = to[index];
        QlArray<int> certain, maybe;
        // The rectangle is exactly the bounds of the moved line, with top above bottom, so the
        // tree has to look at the place where the feature is now.
        tree.Query(QlRect2D(at.x, at.y + 0.5, at.x + 0.5, at.y), certain, maybe);
        // The tree answers in two lists, and both are searched. A total of 0 means that the
        // feature is missing from its new place, and 2 that it is held twice.
        int held = 0;
        for (int i = 0; i < certain.GetSize(); ++i)
            held += certain[i] == index;
        for (int i = 0; i < maybe.GetSize(); ++i)
            held += maybe[i] == index;
        EXPECT_EQ(1, held) << index;
    }
}
