// The file database's vector dataset: creation of every type with its files,
// system fields and field rows; what a reopened data source gives back; the
// byte forms of a new dataset's files; opening refused for datasets that are
// not registered or whose files do not hold what they say.
#include "KdbPlusEngine/KdbDatasetTestUtil.h"
#include "KdbPlusEngine/KdbGeometryTestUtil.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"
#include "KdbPlusEngine/KdbCipher.h"
#include "KdbPlusEngine/QlRTree.h"

using namespace KdbTest;

namespace {

// Tests that expect an exact list of identifiers restart the log once more right before the step
// they look at, since creating the database may have logged too.
class KdbDataset : public ::testing::Test {
protected:
    void SetUp() override { RestartLog(); }
    void TearDown() override { QlLogFile::GetInstance(true).Close(1); }
};

// The expected form of one table column, compared with what GetFieldInfo reads back from the
// stored table.
struct VectorField {
    const char* name;
    int type;
    const char* defaultValue;
    bool required;
};

// These two head the fields of each table checked here. VnUserID is required but has the default
// 0, which is why the tests can insert rows that give VnID alone.
const VectorField kId[] = {{"VnID", 4, "", true}, {"VnUserID", 4, "0", true}};

struct TypeCase {
    QlDataset::DatasetType type;
    std::vector<VectorField> fields;  // after VnID and VnUserID
    // Holds only the fields whose sign is not 0; ExpectTable takes 0 for a name that is missing
    // here.
    std::map<std::string, int> signs;
};

// The order within a field list matters, because ExpectTable compares by position. Only the
// network has signs, on the two fields that name its end nodes. TIN2 is left to a test of its own.
std::vector<TypeCase> TypeCases()
{
    return {
        {QlDataset::Tabular, {}, {}},
        {QlDataset::Point, {}, {}},
        {QlDataset::Line, {{"VnLength", 7, "0", true}, {"VnTopoError", 4, "0", true}}, {}},
        {QlDataset::Network,
         {{"VnEdgeID", 4, "0", true},
          {"VnFNode", 4, "-1", true},
          {"VnTNode", 4, "-1", true},
          {"VnResistanceA", 7, "1", true},
          {"VnResistanceB", 7, "1", true},
          {"VnLength", 7, "0", true},
          {"VnTopoError", 4, "0", true}},
         {{"VnFNode", 2}, {"VnTNode", 3}}},
        {QlDataset::Region, {{"VnArea", 7, "0", true}, {"VnPerimeter", 7, "0", true}}, {}},
        {QlDataset::Text, {}, {}},
        {QlDataset::LineM, {{"VnLength", 7, "0", true}}, {}},
        {QlDataset::PointZ, {}, {}},
        {QlDataset::LineZ, {}, {}},
        {QlDataset::RegionZ, {}, {}},
        {QlDataset::PointGL, {{"VnPointColor", 4, "0", true}, {"VnConjointPoints", 11, "", false}}, {}},
        {QlDataset::CAD, {}, {}},
    };
}

// Checks a table from two sides: the definition stored in the database, and the rows that describe
// its fields. Its ASSERTs leave only this function, so the caller goes on after a failure.
void ExpectTable(Database& db, const char* table, const std::vector<VectorField>& more, const std::map<std::string, int>& signs)
{
    std::vector<VectorField> fields(std::begin(kId), std::end(kId));
    fields.insert(fields.end(), more.begin(), more.end());
    QlDaoTableDef def(&db.source.GetDatabase());
    def.Open(table);
    // Must hold before the loop, which uses the table's field number as an index into the expected
    // list.
    ASSERT_EQ(def.GetFieldCount(), int(fields.size())) << table;
    for (int i = 0; i < def.GetFieldCount(); ++i) {
        QlDaoFieldInfo f;
        def.GetFieldInfo(i, f);
        EXPECT_EQ(std::string(f.name.Cstr()), fields[i].name) << table;
        EXPECT_EQ(f.type, fields[i].type) << f.name.Cstr();
        EXPECT_EQ(std::string(f.defaultValue.Cstr()), fields[i].defaultValue) << f.name.Cstr();
        EXPECT_EQ(f.required, fields[i].required) << f.name.Cstr();
        EXPECT_FALSE(f.allowZeroLength) << f.name.Cstr();
        // Identifiers are not counted up by the table. They are given explicitly with each row,
        // and the dataset keeps the next one itself.
        EXPECT_EQ(f.attributes & QlDaoFieldInfo::AutoIncrField, 0) << f.name.Cstr();
    }
    ASSERT_EQ(def.GetIndexCount(), 1);
    QlDaoIndexInfo index;
    def.GetIndexInfo(0, index);
    EXPECT_EQ(std::string(index.name.Cstr()), "VnID_Index");
    EXPECT_TRUE(index.primary && index.unique);
    ASSERT_EQ(index.fields.GetSize(), 1);
    EXPECT_EQ(std::string(index.fields[0].name.Cstr()), "VnID");
    const auto rows = db.Rows(table);
    // Equal sizes, together with a row found for each expected name, rule out rows left over for
    // fields the table does not have.
    ASSERT_EQ(rows.size(), fields.size()) << table;
    for (const VectorField& f : fields) {
        ASSERT_TRUE(rows.count(f.name)) << f.name;
        EXPECT_EQ(rows.at(f.name).first, f.name);
        EXPECT_EQ(rows.at(f.name).second, signs.count(f.name) ? signs.at(f.name) : 0) << f.name;
    }
}

// Each type gets a new database, so the dataset count after the reopen is exactly 1, and the empty
// log at the end speaks for that type alone.
TEST_F(KdbDataset, EveryTypeGetsItsFilesFieldsAndRows)
{
    for (const TypeCase& c : TypeCases()) {
        const std::string name = "D" + std::to_string(int(c.type));
        SCOPED_TRACE(name);
        Database db("types");
        ASSERT_TRUE(db.ok);
        QlKdbPlusDatasetVector* dataset = db.Create(name.c_str(), c.type);
        ASSERT_TRUE(dataset) << ::testing::PrintToString(AllIds());
        // Creation leaves the dataset closed; its files are on disk already, but Open is a
        // separate step.
        EXPECT_FALSE(dataset->IsOpen());
        EXPECT_EQ(db.File(name, "Info").size(), 192u);
        EXPECT_EQ(db.File(name, "Metadata"), Le().Header("VnMD", 5002003, 1, 0).b);
        // Only a tabular dataset goes without geometry. Its three geometry and index files then
        // give no bytes.
        const bool geometry = c.type != QlDataset::Tabular;
        EXPECT_EQ(db.File(name, "Geometry"), geometry ? Le().Header("VnGM", 5002003, 1, 0).b : FileBytes());
        EXPECT_EQ(db.File(name, "Index"), geometry ? Le().Header("VnIN", 2001999, 0, 0).b : FileBytes());
        // Just the length is looked at here; the contents are compared in the byte test for a new
        // line dataset.
        EXPECT_EQ(db.File(name, "IndexTree").size(), geometry ? 93u : 0u);
        ExpectTable(db, name.c_str(), c.fields, c.signs);
        // The node dataset is a point dataset stored in a folder inside the network's own, with a
        // table of its own beside the network's. VnNodeID carries sign 1, and SignTNode finds the
        // field whose row holds sign 3.
        if (c.type == QlDataset::Network) {
            const std::string node = name + "_Node";
            ASSERT_TRUE(dataset->GetNodeDataset());
            EXPECT_EQ(std::string(dataset->GetNodeDataset()->GetName().Cstr()), node);
            EXPECT_EQ(dataset->GetNodeDataset()->GetType(), QlDataset::Point);
            EXPECT_EQ(db.File(name + "/" + node, "Index"), Le().Header("VnIN", 2001999, 0, 0).b);
            ExpectTable(db, node.c_str(), {{"VnNodeID", 4, "", true}}, {{"VnNodeID", 1}});
            EXPECT_EQ(std::string(dataset->GetFieldNameBySign(QlDatasetVector::SignTNode).Cstr()), "VnTNode");
        }
        EXPECT_EQ(dataset->HasGeometry(), geometry);
        EXPECT_EQ(dataset->GetOptions() & 1, c.type == QlDataset::CAD ? 1 : 0);

        // The pair was saved: the dataset is there after a reopen, and opens.
        ASSERT_TRUE(db.Reopen());
        // The count is 1 for a network too, as its node dataset is reached through the network and
        // is not counted separately.
        ASSERT_EQ(db.source.GetDatasetCount(), 1);
        // Fetched again by name, since the earlier pointer belongs to the source as it was before
        // the reopen.
        dataset = db.Vector(name.c_str());
        ASSERT_TRUE(dataset);
        EXPECT_EQ(dataset->GetType(), c.type);
        EXPECT_EQ(dataset->GetNextId(), 1);
        ASSERT_TRUE(dataset->Open()) << ::testing::PrintToString(AllIds());
        EXPECT_TRUE(dataset->IsOpen());
        // The 2 stands for VnID and VnUserID, so a line dataset has 4 fields and a network 9.
        EXPECT_EQ(dataset->GetFieldCount(), int(2 + c.fields.size()));
        EXPECT_EQ(dataset->GetBounds().right, 200);
        if (c.type == QlDataset::Network) {
            EXPECT_TRUE(dataset->GetNodeDataset()->IsOpen());
        }
        EXPECT_TRUE(ProviderIds().empty()) << ::testing::PrintToString(ProviderIds());
    }
}

// A TIN2 dataset makes its table and its vertex dataset, and a reopen
// registers it with its vertex dataset.
TEST_F(KdbDataset, ATinDatasetMadeDirectlyHasItsVertexDataset)
{
    Database db("tin");
    ASSERT_TRUE(db.ok);
    QlFolder* datasets = db.source.GetDatasetsFolder();
    {
        // Made on the stack and not through the data source, so it is not the object the source
        // lists later. The inner block ends its life before the source is saved and reopened.
        QlKdbPlusDatasetVector tin(&db.source, "Tin", nullptr, datasets);
        ASSERT_TRUE(tin.Create("Tin", QlDataset::TIN2, 0, datasets, nullptr, QlDataCodec::CodecType(0)));
        ASSERT_TRUE(tin.GetNodeDataset());
        EXPECT_EQ(std::string(tin.GetNodeDataset()->GetName().Cstr()), "Tin_TINVertex");
        EXPECT_EQ(tin.GetNodeDataset()->GetType(), QlDataset::PointGL);
        EXPECT_FALSE(tin.HasAbility(QlEngAbility(5)));
    }
    ExpectTable(db, "Tin", {{"VnSlope", 7, "0", false}, {"VnAspect", 7, "0", false}}, {});
    // The vertex dataset is of type PointGL and has the same two extra fields as any dataset of
    // that type.
    ExpectTable(db, "Tin_TINVertex", {{"VnPointColor", 4, "0", true}, {"VnConjointPoints", 11, "", false}}, {});
    EXPECT_EQ(db.File("Tin/Tin_TINVertex", "Index"), Le().Header("VnIN", 2001999, 0, 0).b);
    ASSERT_TRUE(db.source.SaveInfo());
    ASSERT_TRUE(db.Reopen());
    ASSERT_EQ(db.source.GetDatasetCount(), 1);
    auto* reopened = dynamic_cast<QlKdbPlusDatasetVector*>(db.source.GetDataset("Tin"));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->GetType(), QlDataset::TIN2);
    ASSERT_TRUE(reopened->GetNodeDataset());
    EXPECT_EQ(std::string(reopened->GetNodeDataset()->GetName().Cstr()), "Tin_TINVertex");
}

// A refusal must leave nothing behind, so the end of the test counts both the registered datasets
// and their folders.
TEST_F(KdbDataset, UnsupportedTypesAndNamesCreateNothing)
{
    Database db("refused");
    ASSERT_TRUE(db.ok);
    for (QlDataset::DatasetType type : {QlDataset::LinkTable, QlDataset::TIN, QlDataset::Image}) {
        // Restarted for each type, so that exactly one message per refused type can be asked for.
        RestartLog();
        EXPECT_FALSE(db.Create("T", type)) << int(type);
        EXPECT_EQ(ProviderIds(), std::vector<int>{29724}) << int(type);
    }
    ASSERT_TRUE(db.Create("Roads", QlDataset::Line));
    EXPECT_FALSE(db.Create("roads", QlDataset::Line)) << "names are compared without case";
    EXPECT_FALSE(db.Create("1abc", QlDataset::Line));
    ASSERT_TRUE(db.Create("Net", QlDataset::Network));
    EXPECT_FALSE(db.Create("Net_Node", QlDataset::Point)) << "the node dataset holds the name";
    // Only Roads and Net remain. The folder count is also 2, because the folder of Net_Node lies
    // inside that of Net.
    EXPECT_EQ(db.source.GetDatasetCount(), 2);
    EXPECT_EQ(db.source.GetDatasetsFolder()->GetSubFolderCount(), 2);
}

// Runs once without a password and once with one, so the same expected record serves for the plain
// and the enciphered form.
TEST_F(KdbDataset, ANewLineDatasetsFilesByteForByte)
{
    for (const char* password : {"", "Secret"}) {
        SCOPED_TRACE(password);
        Database db("bytes", password);
        ASSERT_TRUE(db.ok);
        ASSERT_TRUE(db.Create("L", QlDataset::Line, 0x0300));
        EXPECT_EQ(db.File("L", "IndexTree"), NewIndexTree());
        EXPECT_EQ(db.File("L", "Index"), Le().Header("VnIN", 2001999, 0, 0).b);

        KdbVectorInfoRecord record = KdbVectorInfoRecord::New(3);
        record.type = 3;
        record.nextId = 1;
        record.reservedInt = 5;
        record.bounds = record.indexBounds = QlRect2D(0, 100, 200, 0);
        // The key has to be in the record before SaveInfo turns it into bytes, as it is part of
        // what is compared with the stored file.
        record.SetKey(KdbCipher::KeyOf(password));
        FileBytes info(192);
        record.SaveInfo(info.data());
        // Apply works in place, so the plain form is kept aside to show below that only a real
        // password changes the bytes.
        const FileBytes plain = info;
        KdbCipher::Apply(info.data(), 192, password);
        const FileBytes stored = db.File("L", "Info");
        ASSERT_EQ(stored.size(), 192u);
        for (size_t i = 0; i < 192; ++i)
            EXPECT_EQ(stored[i], info[i]) << "byte " << i;
        EXPECT_EQ(info == plain, *password == 0);

        // Enciphering is its own inverse.
        QlKdbPlusDatasetVector* dataset = db.Vector("L");
        // The first call works on top of whatever is stored, enciphered or not, and the second
        // with the same word brings back exactly those bytes. The empty word then leaves them as
        // they are.
        ASSERT_TRUE(dataset->Encrypt("other"));
        EXPECT_NE(db.File("L", "Info"), info);
        ASSERT_TRUE(dataset->Encrypt("other"));
        EXPECT_EQ(db.File("L", "Info"), info);
        ASSERT_TRUE(dataset->Encrypt(""));
        EXPECT_EQ(db.File("L", "Info"), info);

        // A network's node "Info" is never enciphered: it is read plain.
        ASSERT_TRUE(db.Create("Net", QlDataset::Network));
        const FileBytes node = db.File("Net/Net_Node", "Info");
        // Read without passing through the cipher first. In the run with a password this would not
        // give the expected type if the node's bytes had been enciphered.
        KdbReader in(node.data(), unsigned(node.size()));
        KdbVectorInfoRecord nodeRecord;
        ASSERT_TRUE(nodeRecord.ReadInfo(in));
        EXPECT_EQ(nodeRecord.type, 1);
        ASSERT_TRUE(db.Reopen());
        ASSERT_TRUE(db.Vector("Net") && db.Vector("Net")->Open());
        EXPECT_TRUE(db.Vector("Net")->GetNodeDataset()->IsOpen());
        // Nor when the node dataset is saved again.
        db.Vector("Net")->GetNodeDataset()->SetNextId(9);
        db.Vector("Net")->GetNodeDataset()->SetModifiedFlag(1);
        db.Vector("Net")->SetModifiedFlag(1);
        // Only the network is saved, with both flags raised. The 9 found after the reopen shows
        // that its save carries the node dataset along.
        ASSERT_TRUE(db.Vector("Net")->SaveInfo());
        ASSERT_TRUE(db.Reopen());
        ASSERT_TRUE(db.Vector("Net")) << "the network keeps its node dataset";
        EXPECT_EQ(db.Vector("Net")->GetNodeDataset()->GetNextId(), 9);
    }
}

// Fills the index, both trees, the table and the description, saves once, and compares after a
// reopen. Then it repeats the index checks through the copy in memory and checks the bytes that
// copy writes.
TEST_F(KdbDataset, AReopenedDataSourceGivesEverythingBack)
{
    Database db("reopen", "pw");
    ASSERT_TRUE(db.ok);
    QlKdbPlusDatasetVector* dataset = db.Create("Roads", QlDataset::Line);
    ASSERT_TRUE(dataset && dataset->Open());
    // Room in "Geometry" for the (empty) records the entries point at.
    const FileBytes room(500, 0);
    // The room covers offsets 16 to 515, and the entries point at 116, 216 and 316, all inside it.
    dataset->GetGeometryFile()->Seek(16, 0);
    dataset->GetGeometryFile()->Write(room.data(), unsigned(room.size()));
    for (int id = 1; id <= 3; ++id) {
        ASSERT_TRUE(db.source.Execute(("INSERT INTO [Roads] ([VnID]) VALUES (" + std::to_string(id) + ")").c_str()));
        ASSERT_TRUE(dataset->AddNewIDandPos(id, 16 + 100 * id));
    }
    // Deleting marks the entry and does not remove it, so later entries keep their index. The
    // index still counts 3 entries while 2 features are left.
    ASSERT_TRUE(dataset->DeleteIDandPos(2));
    ASSERT_TRUE(db.source.Execute("DELETE FROM [Roads] WHERE [VnID] = 2"));
    dataset->SetObjectCount(2);
    dataset->SetNextId(4);
    dataset->SetDescription("Main roads");
    QlArray<QlRTreeNodeItem> items;
    // The trees hold zero-based entry numbers, not identifiers: 0 is the feature with VnID 1 and 2
    // the one with VnID 3. Number 1 is left out because its feature was deleted.
    items.Add(QlRTreeNodeItem(0, QlRect2D(1, 5, 4, 2)));
    items.Add(QlRTreeNodeItem(2, QlRect2D(50, 60, 70, 40)));
    ASSERT_TRUE(dataset->GetRTree().Create(items, QlRect2D(0, 100, 200, 0), 5, 0));
    QlQTreeManager& qtree = dataset->GetQTreeManager();
    qtree.Add(qtree.GetIndex(QlRect2D(10, 20, 12, 18)), 2);
    QlArray<int> inside, partial;
    // The answer is taken before the save and compared with the same query after the reopen, so
    // the test needs no count of its own. A second query outside the bounds then has to find
    // nothing.
    const int found = dataset->GetRTree().Query(QlRect2D(45, 65, 75, 35), inside, partial);
    dataset->SetModifiedFlag(1);
    ASSERT_TRUE(dataset->SaveInfo());
    EXPECT_FALSE(dataset->IsModified());

    ASSERT_TRUE(db.Reopen());
    dataset = db.Vector("Roads");
    ASSERT_TRUE(dataset);
    // Both numbers are read before Open: they come with the dataset's registration when the source
    // opens. The description is asked for only once the dataset is open.
    EXPECT_EQ(dataset->GetNextId(), 4);
    EXPECT_EQ(dataset->GetObjectCount(), 2);
    ASSERT_TRUE(dataset->Open()) << ::testing::PrintToString(AllIds());
    EXPECT_EQ(std::string(dataset->GetDescription().Cstr()), "Main roads");
    EXPECT_EQ(dataset->GetIndexFile().GetCount(), 3);
    EXPECT_EQ(dataset->GetIDByIndex(1), -1);
    // 316 is 16 + 100 * 3, the position given to the third entry, undisturbed by the deleted one
    // before it.
    EXPECT_EQ(dataset->GetGeoPosByID(3), 316);
    EXPECT_EQ(dataset->GetRTree().Query(QlRect2D(45, 65, 75, 35), inside, partial), found);
    EXPECT_EQ(dataset->GetRTree().Query(QlRect2D(-5, -5, -1, -6), inside, partial), 0);
    EXPECT_EQ(dataset->GetQTreeManager().GetKeyNum(), 1);
    EXPECT_EQ(dataset->GetMetadataDescCount(), 1);
    FileBytes geometry = db.File("Roads", "Geometry");
    ASSERT_EQ(geometry.size(), 16 + room.size());
    geometry.resize(16);
    // The last number of this header is 2, the features left, whereas the index header counts the
    // deleted entry as well.
    EXPECT_EQ(geometry, Le().Header("VnGM", 5002003, 1, 2).b);
    // The same entries through the copy in memory.
    ASSERT_TRUE(dataset->EnableIndexCopy(1));
    EXPECT_EQ(dataset->GetIndexFile().GetCapacity(), 10000);
    EXPECT_EQ(dataset->GetIDByIndex(1), -1);
    EXPECT_EQ(dataset->GetGeoPosByID(3), 316);
    ASSERT_TRUE(dataset->AddNewIDandPos(4, 400));
    EXPECT_EQ(dataset->GetObjectCount(), 3);
    // Byte 12 is the low byte of the header's last number. It still says 3 although the fourth
    // entry has been added.
    EXPECT_EQ(db.File("Roads", "Index")[12], 3) << "the header's count follows at the save";

    ASSERT_TRUE(db.source.Execute("INSERT INTO [Roads] ([VnID]) VALUES (4)"));
    ASSERT_TRUE(dataset->SaveInfo());
    // Each entry is an identifier and a position. The deleted one keeps its place and its position
    // 216, with -1 for the identifier, and the new entry follows as number four.
    EXPECT_EQ(db.File("Roads", "Index"),
              Le().Header("VnIN", 2001999, 0, 4).I32(1).I32(116).I32(-1).I32(216).I32(3).I32(316).I32(4).I32(400).b);
    // A dataset saved again unchanged keeps its files.
    const FileBytes tree = db.File("Roads", "IndexTree");
    // Raised by hand so that a dataset with no change still goes through a whole save.
    dataset->SetModifiedFlag(1);
    ASSERT_TRUE(dataset->SaveInfo());
    EXPECT_EQ(db.File("Roads", "IndexTree"), tree);
    EXPECT_EQ(dataset->GetMetadataDescCount(), 1);
    EXPECT_TRUE(ProviderIds().empty()) << ::testing::PrintToString(ProviderIds());
}

// Opening depends on the object being the one the source has registered. A second object with the
// same name and folder is refused, and one with no source at all fails in an orderly way.
TEST_F(KdbDataset, OpenRefusesDatasetsThatAreNotRegistered)
{
    Database db("unregistered");
    ASSERT_TRUE(db.ok);
    ASSERT_TRUE(db.Create("Roads", QlDataset::Line));
    QlKdbPlusDatasetVector stray(&db.source, "Roads", nullptr, db.source.GetDatasetsFolder());
    RestartLog();
    EXPECT_FALSE(stray.Open());
    EXPECT_EQ(ProviderIds(), std::vector<int>{29595});
    QlKdbPlusDatasetVector orphan(nullptr, "X", nullptr);
    EXPECT_FALSE(orphan.Open());
}

TEST_F(KdbDataset, ATableWhoseRowsDifferFromTheCountOpensNothingReadOnly)
{
    Database db("count");
    ASSERT_TRUE(db.ok);
    QlKdbPlusDatasetVector* dataset = db.Create("Roads", QlDataset::Line);
    // The row goes straight into the table, behind the dataset's back, so the table has 1 row
    // while the dataset counts 0 features.
    ASSERT_TRUE(db.source.Execute("INSERT INTO [Roads] ([VnID]) VALUES (1)"));
    ASSERT_TRUE(db.source.SaveInfo());
    db.source.Close();
    // A read-only source cannot put the difference right, so Open must refuse, leave no file open
    // and log a single message.
    db.source.GetConnectionInfo().m_bReadOnly = 1;
    ASSERT_TRUE(db.source.Open());
    dataset = db.Vector("Roads");
    ASSERT_TRUE(dataset);
    RestartLog();
    EXPECT_FALSE(dataset->Open());
    EXPECT_FALSE(dataset->IsOpen());
    EXPECT_FALSE(dataset->GetIndexFile().IsOpen());
    EXPECT_FALSE(dataset->GetGeometryFile());
    EXPECT_EQ(ProviderIds(), std::vector<int>{39166});
    // Writable: the row without a feature moves to the side table, never
    // deleted, and the dataset opens.
    db.source.Close();
    db.source.GetConnectionInfo().m_bReadOnly = 0;
    ASSERT_TRUE(db.source.Open());
    RestartLog();
    ASSERT_TRUE(db.Vector("Roads")->Open());
    EXPECT_EQ(ProviderIds(), std::vector<int>{39271});
    // The row is gone from the dataset's table but is found in the side table under the same
    // identifier.
    EXPECT_EQ(db.Count("SELECT Count(*) FROM [Roads]"), 0);
    EXPECT_EQ(db.Count("SELECT Count(*) FROM [Roads_Orphans] WHERE [VnID] = 1"), 1);
    // A table takes the count of its rows.
    QlKdbPlusDatasetVector* table = db.Create("T", QlDataset::Tabular);
    ASSERT_TRUE(db.source.Execute("INSERT INTO [T] ([VnID]) VALUES (7)"));
    ASSERT_TRUE(table->Open());
    EXPECT_EQ(table->GetObjectCount(), 1);
}

// A file of a dataset replaced by bytes that do not hold what they say.
TEST_F(KdbDataset, FilesThatDoNotLoadOpenNothingAndStayAsTheyAre)
{
    const FileBytes quad = Le().F64(0).F64(100).F64(200).F64(0).U32(5).U32(0).U32(0).b;
    // Each entry gives a file, its bytes and the identifier Open must log. The index, for example,
    // announces 1 entry with none following, and the first tree block announces 9 bytes where 1
    // follows. The last metadata entry is 8 bytes long, filled by its two numbers, so its name of
    // 5 lies outside.
    const struct {
        const char* what;
        const char* file;
        FileBytes bytes;
        int id;
    } cases[] = {
        {"an index count beyond its length", "Index", Le().Header("VnIN", 2001999, 0, 1).b, 39160},
        {"an index tree block beyond the file", "IndexTree",
         Le().Header("VnIN", 2001999, 1, 2).Head(-1, 2015, 0, 9).Raw({0}).b, 39161},
        {"a quad-tree that does not load", "IndexTree",
         Le().Header("VnIN", 2001999, 1, 2).Head(-1, 2015, 0, 1).Raw({0}).Head(-1, 2017, 0, 8).U32(5).U32(0).b, 39162},
        {"a metadata count beyond the file", "Metadata", Le().Header("VnMD", 5002003, 1, 2).Head(0, 0, 0, 8).U32(0).U32(0).b,
         39164},
        {"a metadata entry beyond the file", "Metadata",
         Le().Header("VnMD", 5002003, 1, 1).Head(0, 0, 0, 12).U32(2).Text("ab").U32(9).b, 39164},
        {"a metadata name beyond its entry", "Metadata",
         Le().Header("VnMD", 5002003, 1, 1).Head(0, 0, 0, 8).U32(5).U32(0).Text("abcde").b, 39164},
        {"a geometry file of another kind", "Geometry", Le().Header("VnIN", 5002003, 1, 0).b, 39168},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Database db("badfiles");
        ASSERT_TRUE(db.ok);
        ASSERT_TRUE(db.Create("Roads", QlDataset::Line));
        // The editor works on the database file itself, so the source is closed first. The block
        // around the editor ends before the source opens again.
        db.source.Close();
        {
            StoreEditor editor(db.kdb);
            ASSERT_TRUE(editor.IsOpen());
            StoreEditor::Put(editor.Datasets()->GetSubFolder("Roads"), c.file, c.bytes);
        }
        // The source opens in spite of the bad file and lists the dataset; the fault comes to
        // light only when the dataset itself is opened.
        ASSERT_TRUE(db.source.Open());
        QlKdbPlusDatasetVector* dataset = db.Vector("Roads");
        ASSERT_TRUE(dataset);
        RestartLog();
        EXPECT_FALSE(dataset->Open());
        EXPECT_FALSE(dataset->IsOpen());
        const std::vector<int> ids = ProviderIds();
        ASSERT_FALSE(ids.empty());
        // Only the last message is compared, as others may be logged before it.
        EXPECT_EQ(ids.back(), c.id) << ::testing::PrintToString(ids);
        db.source.Close();
        ASSERT_TRUE(db.source.Open());
        // Read after another reopen: a refused Open must not have rewritten or cleared the file.
        EXPECT_EQ(db.File("Roads", c.file), c.bytes);
    }
}

// "Info" is read when the source opens, so a wrong length keeps the dataset off the list
// altogether, unlike the other files, which matter only at its own Open. The source still opens
// and logs a message.
TEST_F(KdbDataset, AnInfoOfAnotherLengthIsNotRegistered)
{
    for (const char* password : {"", "pw"}) {
        SCOPED_TRACE(password);
        Database db("infolength", password);
        ASSERT_TRUE(db.ok);
        ASSERT_TRUE(db.Create("Roads", QlDataset::Line));
        const FileBytes info = db.File("Roads", "Info");
        db.source.Close();
        {
            StoreEditor editor(db.kdb);
            // 150 of the 192 bytes are kept, cut from the stored form, so with a password the rest
            // is still enciphered.
            StoreEditor::Put(editor.Datasets()->GetSubFolder("Roads"), "Info", Prefix(info, 150));
        }
        RestartLog();
        ASSERT_TRUE(db.source.Open());
        EXPECT_EQ(db.source.GetDatasetCount(), 0);
        EXPECT_FALSE(ProviderIds().empty());
    }
}

// Points added through a recordset at (i, i); their identifiers.
std::vector<int> DeleteTestAddPoints(QlKdbPlusDatasetVector* ds, int n)
{
    QlQueryDef none;
    // No identifier is below 0, so the recordset starts empty and serves only for adding.
    none.m_strFilter = "[VnID] < 0";
    none.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    QlRecordset* rs = ds->Query(none);
    std::vector<int> ids;
    // Without a recordset the loop does not run and the empty list makes the caller's comparison
    // fail. Update stores the point begun by AddNew and returns its identifier.
    for (int i = 0; rs && i < n; ++i) {
        const auto point = MakePoint(i, i);
        if (rs->AddNew(point.get(), 0) == 1)
            ids.push_back(rs->Update());
    }
    ds->ReleaseRecordset(rs);
    return ids;
}

// Reads the identifiers through a fresh query over the whole dataset, so deleted features would
// show if their rows or records were still reachable.
std::vector<int> DeleteTestLiveIds(QlKdbPlusDatasetVector* ds)
{
    QlQueryDef all;
    all.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    QlRecordset* rs = ds->Query(all);
    std::vector<int> ids;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        ids.push_back(rs->GetID());
    ds->ReleaseRecordset(rs);
    return ids;
}

// DeleteRecords removes whole features (row, record, trees), passes over
// identifiers of none and keeps through a reopen; a read-only data source
// deletes nothing. RefreshInfo is not supported and says so.
TEST_F(KdbDataset, DeleteRecordsRemovesWholeFeatures)
{
    Database db("deleterecords");
    QlKdbPlusDatasetVector* points = db.Create("P", QlDataset::Point);
    ASSERT_TRUE(db.ok && points && points->Open());
    ASSERT_EQ(DeleteTestAddPoints(points, 5), (std::vector<int>{1, 2, 3, 4, 5}));
    // 2 and 4 exist and 9 does not; the call still succeeds and leaves 3 of the 5 points.
    const int ids[] = {2, 4, 9};
    EXPECT_TRUE(points->DeleteRecords(ids, 3));
    EXPECT_EQ(DeleteTestLiveIds(points), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(points->GetObjectCount(), 3);
    EXPECT_EQ(db.Count("SELECT Count(*) FROM [P]"), 3);
    // A count of 0 is a success that does nothing, while a null list with a count or a negative
    // count is refused.
    EXPECT_TRUE(points->DeleteRecords(ids, 0));
    EXPECT_FALSE(points->DeleteRecords(nullptr, 2));
    EXPECT_FALSE(points->DeleteRecords(ids, -1));
    QlArray<int> inside, outside;
    QlMaybeItems maybe;
    // The box reaches from -1 to 9 and the points lie at (0, 0) to (4, 4), so each of the five
    // would be inside. Finding just 1, 3 and 5 shows that the trees have lost the deleted ones
    // too.
    std::vector<QlPoint2D> box = {QlPoint2D(-1, -1), QlPoint2D(9, -1), QlPoint2D(9, 9), QlPoint2D(-1, 9)};
    QlGeoRegion region;
    const int count = 4;
    region.Make(box.data(), &count, 1);
    ASSERT_TRUE(points->SpatialQuery(&region, inside, maybe, outside, SpatialOutside));
    EXPECT_EQ(std::vector<int>(inside.GetData(), inside.GetData() + inside.GetSize()), (std::vector<int>{1, 3, 5}));
    maybe.ReleaseAll();

    // Drops whatever the refused calls above have logged, so the empty list below speaks only for
    // the reopen and what follows it.
    RestartLog();
    ASSERT_TRUE(db.Reopen());
    points = db.Vector("P");
    ASSERT_TRUE(points && points->Open());
    EXPECT_EQ(DeleteTestLiveIds(points), (std::vector<int>{1, 3, 5}));
    EXPECT_TRUE(ProviderIds().empty());

    // A tabular dataset's rows go the same way.
    QlKdbPlusDatasetVector* table = db.Create("T", QlDataset::Tabular);
    ASSERT_TRUE(table && table->Open());
    for (int id = 1; id <= 3; ++id)
        ASSERT_TRUE(db.source.Execute(("INSERT INTO [T] ([VnID]) VALUES (" + std::to_string(id) + ")").c_str()));
    // The direct inserts do not pass through the dataset, so its count is set by hand; the
    // deletion then has to bring it from 3 to 2.
    table->SetObjectCount(3);
    const int one = 2;
    EXPECT_TRUE(table->DeleteRecords(&one, 1));
    EXPECT_EQ(db.Count("SELECT Count(*) FROM [T] WHERE [VnID] = 2"), 0);
    EXPECT_EQ(table->GetObjectCount(), 2);

    RestartLog();
    EXPECT_FALSE(points->RefreshInfo());
    EXPECT_EQ(ProviderIds(), std::vector<int>{39342});

    ASSERT_TRUE(db.source.SaveInfo());
    db.source.Close();
    // Set while the source is closed, so that it holds from the next Open on.
    db.source.GetConnectionInfo().m_bReadOnly = 1;
    ASSERT_TRUE(db.source.Open());
    points = db.Vector("P");
    ASSERT_TRUE(points && points->Open());
    const int first = 1;
    EXPECT_FALSE(points->DeleteRecords(&first, 1));
    // The refusal alone is not enough: the identifiers are read again to show that nothing was
    // removed before it.
    EXPECT_EQ(DeleteTestLiveIds(points), (std::vector<int>{1, 3, 5}));
}

}  // namespace
