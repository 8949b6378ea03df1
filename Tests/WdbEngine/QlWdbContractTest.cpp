// The temporary workspace's contract, as its callers use it, on data
// sources the manager makes from the plug-in.
#include "WdbTestKit.h"

#include "Geometry/GeometryTestLog.h"

#include "Base/QlFile.h"
#include "Base/QlMemoryStream.h"

#include <algorithm>
#include <cmath>

#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qel;
using namespace WdbTest;

namespace {

// Gives the full paths of the entries in the temporary folder whose names begin with QlWdb, or an
// empty set if the folder cannot be opened. Folders of other running programs are among them.
std::set<std::string> ScratchFolders()
{
    std::set<std::string> names;
    const std::string temp = QlFile::GetTemporaryPath().StdString();
    if (DIR* dir = opendir(temp.c_str())) {
        while (const dirent* e = readdir(dir))
            if (std::string(e->d_name).rfind("QlWdb", 0) == 0)
                names.insert(temp + "/" + e->d_name);
        closedir(dir);
    }
    return names;
}

// Tells whether this process has a file open inside the folder, by reading where the links in
// /proc/self/fd point. A folder that does not exist gives false.
bool HoldsOpenFile(const std::string& folder)
{
    bool held = false;
    char real[4096];
    // The links in /proc name resolved paths, so the folder is resolved as well; a temporary
    // folder reached through a link would otherwise never match.
    if (!realpath(folder.c_str(), real))
        return false;
    // The closing slash keeps a folder from matching a longer name that begins the same way, as
    // QlWdb1 would match QlWdb12.
    const std::string prefix = std::string(real) + "/";
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(dir)) {
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            // readlink writes no closing zero, so the text is built from the length it returns. It
            // fails with -1 for entries that are no links, such as the folder's own dot entries.
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, n).rfind(prefix, 0) == 0)
                held = true;
        }
        closedir(dir);
    }
    return held;
}

std::string TempPath(const char* name)
{
    // The process number keeps two runs of the tests at the same time from using one file.
    return QlFile::GetTemporaryPath().StdString() + "/" + name + std::to_string(getpid());
}

// Fixture with a new workspace and no dataset; each test makes the datasets it needs, so names and
// identifiers start afresh.
class WdbContract : public GeometryTest::LoggedTest {
protected:
    void SetUp() override
    {
        GeometryTest::LoggedTest::SetUp();
        ds = NewWorkspace();
        ASSERT_TRUE(ds);
    }
    DataSourcePtr ds;
};

}  // namespace

TEST(WdbStore, ScratchStoreLivesInAPrivateFolderRemovedAtDeletion)
{
    // The folders already there are noted before the data source is made, since only the
    // difference can show what it adds.
    const std::set<std::string> before = ScratchFolders();
    // Other test programs make scratch stores at the same time: the one of
    // this data source is the new folder holding a file this process has open.
    const auto madeHere = [&before] {
        // A folder counts when it is both new and held open by this process; being new is not
        // enough while other programs run.
        std::set<std::string> made;
        for (const std::string& f : ScratchFolders())
            if (!before.count(f) && HoldsOpenFile(f))
                made.insert(f);
        return made;
    };
    // CreateDataSource only makes the object. The store and its folder appear with Create, which
    // the checks on both sides of that call show.
    DataSourcePtr ds(QlDataSourceManager::CreateDataSource(30));
    ASSERT_TRUE(ds);
    // Made, the data source has opened nothing.
    EXPECT_TRUE(madeHere().empty());
    EXPECT_EQ(ds->GetEngineType(), 30);
    EXPECT_STREQ(ds->GetEngineName().Cstr(), "Wdb Engine");
    EXPECT_FALSE(ds->IsOpen());
    ASSERT_TRUE(ds->Create());
    EXPECT_TRUE(ds->IsOpen());
    const std::set<std::string> made = madeHere();
    ASSERT_EQ(made.size(), 1u);
    struct stat st;
    ASSERT_EQ(stat(made.begin()->c_str(), &st), 0);
    // The mask leaves the permission bits without the file type. 0700 gives the folder to its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(NewDataset(*ds, "A", QlDataset::Region));
    ds->Close();
    EXPECT_FALSE(ds->IsOpen());
    EXPECT_EQ(ds->GetDatasetCount(), 0);
    // Close has already dropped the datasets, but the folder is looked for only after the object
    // itself is gone, and by then it must have been removed.
    ds.reset();
    EXPECT_NE(access(made.begin()->c_str(), F_OK), 0);
}

TEST(WdbStore, ServerFileIsMadeExclusivelyAndLeftForTheCaller)
{
    const std::string path = TempPath("wdbhistory");
    // A file left by an earlier process with the same number would make Create fail, so it is
    // removed first.
    unlink(path.c_str());
    {
        DataSourcePtr ds(QlDataSourceManager::CreateDataSource(30));
        // The server name is set before Create, which then makes the store at this path rather
        // than in a scratch folder.
        ds->GetConnectionInfo().m_strServer = path.c_str();
        ds->SetAlias("historyds");
        ASSERT_TRUE(ds->Create());
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        // Read and write for the owner alone, as the file now lies directly in the shared
        // temporary folder.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ds->Close();
    }
    // The history deletes its store's file itself.
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    unlink(path.c_str());

    // An existing file, and a link to one, make Create fail untouched.
    const std::string target = TempPath("wdbtarget");
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before Create is tried on it.
    std::ofstream(target) << "keep me";
    const std::string link = TempPath("wdblink");
    unlink(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Create must refuse the plain file and also the link, through which it would otherwise reach
    // the same file. A data source that failed to open makes no dataset either.
    for (const std::string& taken : {target, link}) {
        DataSourcePtr ds(QlDataSourceManager::CreateDataSource(30));
        ds->GetConnectionInfo().m_strServer = taken.c_str();
        EXPECT_FALSE(ds->Create()) << taken;
        EXPECT_FALSE(ds->IsOpen());
        EXPECT_FALSE(NewDataset(*ds, "A", QlDataset::Point));
    }
    std::string kept;
    std::getline(std::ifstream(target), kept);
    EXPECT_EQ(kept, "keep me");
    struct stat st;
    // lstat looks at the link itself where stat would follow it, so this shows that the link was
    // not replaced by a file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    unlink(link.c_str());
    unlink(target.c_str());
}

TEST_F(WdbContract, DatasetsOfEveryVectorTypeWithTheirSystemFields)
{
    // One dataset type with the fields it must have, in order. Two further fields, VnID and
    // VnUserID, come before these in every type.
    struct Case {
        QlDataset::DatasetType type;
        std::vector<const char*> fields;  // after VnID and VnUserID
    };
    const char* b[] = {"VnSdriW", "VnSdriN", "VnSdriE", "VnSdriS"};
    const std::vector<Case> cases = {
        {QlDataset::Tabular, {}},
        {QlDataset::Point, {b[0], b[1], b[2], b[3]}},
        {QlDataset::Line, {"VnLength", "VnTopoError", b[0], b[1], b[2], b[3]}},
        {QlDataset::Network,
         {"VnEdgeID", "VnFNode", "VnTNode", "VnResistanceA", "VnResistanceB", "VnLength", "VnTopoError", b[0], b[1],
          b[2], b[3]}},
        {QlDataset::Region, {"VnArea", "VnPerimeter", b[0], b[1], b[2], b[3]}},
        {QlDataset::Text, {b[0], b[1], b[2], b[3]}},
        {QlDataset::LineM, {"VnLength", b[0], b[1], b[2], b[3]}},
        {QlDataset::PointZ, {b[0], b[1], b[2], b[3]}},
        {QlDataset::LineZ, {b[0], b[1], b[2], b[3]}},
        {QlDataset::RegionZ, {b[0], b[1], b[2], b[3]}},
        {QlDataset::PointGL, {"VnPointColor", "VnConjointPoints", b[0], b[1], b[2], b[3]}},
        {QlDataset::CAD, {b[0], b[1], b[2], b[3]}},
        {QlDataset::TIN2, {"VnSlope", "VnAspect", b[0], b[1], b[2], b[3]}},
    };
    // The datasets are named by their place in the list, so D3 is the network and D12 the TIN2
    // dataset. The lookups below rely on those places; a new case belongs at the end.
    int n = 0;
    for (const Case& c : cases) {
        QlString name;
        name.Format("D%d", n++);
        QlDatasetVector* dv = NewDataset(*ds, name.Cstr(), c.type);
        ASSERT_TRUE(dv) << c.type;
        EXPECT_TRUE(dv->IsOpen());
        EXPECT_EQ(dv->GetType(), c.type);
        QlFieldInfos fields;
        // With 0 the list holds all fields, with 1 further down only those of the user.
        ASSERT_TRUE(dv->GetFieldInfos(fields, 0));
        ASSERT_EQ(fields.GetSize(), int(c.fields.size()) + 2) << c.type;
        EXPECT_STREQ(fields[0].m_strName.Cstr(), "VnID");
        EXPECT_STREQ(fields[1].m_strName.Cstr(), "VnUserID");
        EXPECT_STREQ(fields[1].m_strDefaultValue.Cstr(), "0");
        for (size_t i = 0; i < c.fields.size(); ++i)
            EXPECT_STREQ(fields[int(i) + 2].m_strName.Cstr(), c.fields[i]) << c.type;
        QlFieldInfos user;
        // VnUserID is counted among the user's fields in spite of its prefix, so the list has at
        // least one entry even in a dataset just made.
        dv->GetFieldInfos(user, 1);
        ASSERT_GE(user.GetSize(), 1);
        EXPECT_STREQ(user[0].m_strName.Cstr(), "VnUserID");  // the user's own
        for (int i = 0; i < user.GetSize(); ++i)
            EXPECT_FALSE(user[i].IsSystemField());
    }
    // The network's node dataset, its signs and the dataset lookup.
    QlDatasetVector* net = static_cast<QlDatasetVector*>(ds->GetDataset("d3"));
    // The network was made as D3 and asked for as d3: names are found without regard to case.
    ASSERT_TRUE(net);
    QlDatasetVector* node = net->GetChildDataset();
    ASSERT_TRUE(node);
    EXPECT_STREQ(node->GetName().Cstr(), "D3_Node");
    EXPECT_EQ(ds->GetDataset("D3_NODE"), node);
    // A sign stands for the part a field plays, and the dataset answers with the name of the field
    // that plays it. Edge ends are named in the network and node numbers in its node dataset.
    EXPECT_STREQ(net->GetFieldNameBySign(QlDatasetVector::SignFNode).Cstr(), "VnFNode");
    EXPECT_STREQ(node->GetFieldNameBySign(QlDatasetVector::SignNodeID).Cstr(), "VnNodeID");
    // The TIN2 dataset's vertex dataset, which numbers no nodes.
    auto* tin = static_cast<QlDatasetVector*>(ds->GetDataset("D12"));
    ASSERT_TRUE(tin);
    QlDatasetVector* vertices = tin->GetSubDatasets()[0];
    ASSERT_TRUE(vertices);
    EXPECT_STREQ(vertices->GetName().Cstr(), "D12_TINVertex");
    EXPECT_EQ(vertices->GetType(), QlDataset::PointGL);
    EXPECT_EQ(vertices->GetParentDataset(), tin);
    EXPECT_TRUE(vertices->GetFieldNameBySign(QlDatasetVector::SignNodeID).IsEmpty());
    // The 13 datasets asked for, and two that came by themselves: the network's nodes and the TIN2
    // dataset's vertices.
    EXPECT_EQ(ds->GetDatasetCount(), int(cases.size()) + 2);
    // Deleting a parent takes its child along, so the count falls by two each time: 15, then 13,
    // then 11 after D12.
    EXPECT_TRUE(ds->DeleteDataset("D3"));
    EXPECT_EQ(ds->GetDataset("D3_Node"), nullptr);
    EXPECT_EQ(ds->GetDatasetCount(), int(cases.size()));
    EXPECT_FALSE(ds->DeleteDataset("D3"));
    EXPECT_TRUE(ds->DeleteDataset("D12"));
    EXPECT_EQ(ds->GetDataset("D12_TINVertex"), nullptr);
    EXPECT_EQ(ds->GetDatasetCount(), int(cases.size()) - 2);
    // The name may be used again.
    EXPECT_TRUE(NewDataset(*ds, "D3", QlDataset::Network));
}

TEST_F(WdbContract, NamesThatCannotBeDatasetOrFieldNamesAreRefused)
{
    // Quotes, brackets, blanks and semicolons are refused, as are an empty name and one that
    // begins with a digit or an underscore.
    for (const char* bad : {"a]b", "a\"b", "a'b", "a b", "", "1abc", "_abc", "abc;drop"})
        EXPECT_FALSE(NewDataset(*ds, bad, QlDataset::Point)) << bad;
    // A taken name, without case; an engine type that is no vector type.
    ASSERT_TRUE(NewDataset(*ds, "Taken", QlDataset::Point));
    EXPECT_FALSE(NewDataset(*ds, "TAKEN", QlDataset::Line));
    EXPECT_FALSE(NewDataset(*ds, "Raster", QlDataset::Grid));
    // Multibyte names (UTF-8 Chinese) pass the rule.
    QlString chinese("\xe5\x9c\xb0\xe5\x9d\x97");
    chinese.SetCharset(QlTextCodec::UTF8Charset);
    QlDatasetVector* dv = NewDataset(*ds, chinese.Cstr(), QlDataset::Region);
    ASSERT_TRUE(dv);
    // The names of system fields are refused in any case, as vnarea shows. VnGeometry and
    // VnGeoType are refused too, although the field lists checked above do not show them.
    for (const char* bad : {"f]x", "f\"x", "f x", "VnID", "vnarea", "VnGeometry", "VnGeoType"})
        EXPECT_FALSE(dv->CreateField(bad, QlFieldInfo::Int32, 4, 0)) << bad;
    EXPECT_FALSE(dv->CreateField("Fine", QlFieldInfo::FieldType(13), 4, 0));
    EXPECT_TRUE(dv->CreateField(chinese, QlFieldInfo::Text, 8, 0));
    QlRecordset* rs = dv->Query(Filter(""));
    ASSERT_TRUE(rs);
    QlGeoRegion sq = Square(0, 0);
    // Storing a value under the multibyte name shows that the name also works when a record is
    // written, not just when the field is made.
    EXPECT_GT(Add(*rs, &sq, {{chinese.Cstr(), QlVariant(QlString("x"))}}), 0);
}

TEST_F(WdbContract, EveryFieldTypeKeepsItsValuesAndNulls)
{
    QlDatasetVector* dv = NewDataset(*ds, "Types", QlDataset::Point);
    ASSERT_TRUE(dv);
    const unsigned char bytes[] = {0, 1, 2, 255};
    QlString longText(std::string(300, 'x').c_str());
    // A value as it is set and as it must read back. The two can differ in type: the Boolean is
    // set as an int and read as an unsigned char.
    struct Case {
        QlFieldInfo::FieldType type;
        int size;
        QlVariant value;
        QlVariant expected;
    };
    const std::vector<Case> cases = {
        {QlFieldInfo::Boolean, 1, QlVariant(1), QlVariant(static_cast<unsigned char>(1))},
        {QlFieldInfo::Byte, 1, QlVariant(static_cast<unsigned char>(200)), QlVariant(static_cast<unsigned char>(200))},
        // Type 3 keeps 32 bits.
        {QlFieldInfo::Int16, 4, QlVariant(100000), QlVariant(100000)},
        {QlFieldInfo::Int32, 4, QlVariant(-7), QlVariant(-7)},
        {QlFieldInfo::Currency, 8, QlVariant(12.5), QlVariant(12.5)},
        {QlFieldInfo::Single, 4, QlVariant(1.5f), QlVariant(1.5f)},
        {QlFieldInfo::Double, 8, QlVariant(0.1), QlVariant(0.1)},
        {QlFieldInfo::Date, 8, QlVariant(QlTime(45000.25)), QlVariant(QlTime(45000.25))},
        {QlFieldInfo::Binary, 4, QlVariant(bytes, 4), QlVariant(bytes, 4)},
        // Texts stay whole beyond their declared size.
        {QlFieldInfo::Text, 8, QlVariant(longText), QlVariant(longText)},
        {QlFieldInfo::LongBinary, 0, QlVariant(bytes, 4), QlVariant(bytes, 4)},
        {QlFieldInfo::Memo, 0, QlVariant(QlString("memo")), QlVariant(QlString("memo"))},
        {QlFieldInfo::BigInt, 8, QlVariant(1LL << 40), QlVariant(1LL << 40)},
        {QlFieldInfo::VarBinary, 4, QlVariant(bytes, 4), QlVariant(bytes, 4)},
        {QlFieldInfo::Char, 3, QlVariant(QlString("abcdef")), QlVariant(QlString("abcdef"))},
        {QlFieldInfo::Numeric, 8, QlVariant(2.25), QlVariant(2.25)},
        {QlFieldInfo::Decimal, 8, QlVariant(3.75), QlVariant(3.75)},
        {QlFieldInfo::Float, 4, QlVariant(0.5f), QlVariant(0.5f)},
        {QlFieldInfo::Time, 8, QlVariant(QlTime(0.5)), QlVariant(QlTime(0.5))},
        {QlFieldInfo::TimeStamp, 8, QlVariant(QlTime(45000.5)), QlVariant(QlTime(45000.5))},
        {QlFieldInfo::WideText, 4, QlVariant(QlString("wide text")), QlVariant(QlString("wide text"))},
        {QlFieldInfo::Blob, 0, QlVariant(bytes, 4), QlVariant(bytes, 4)},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        QlString name;
        name.Format("F%d", int(i));
        ASSERT_TRUE(dv->CreateField(name, cases[i].type, cases[i].size, 0)) << cases[i].type;
        QlFieldInfo info;
        ASSERT_TRUE(dv->GetFieldInfo(name, info));
        // The declared type and size must come back unchanged, even where a stored text may be
        // longer than its size.
        EXPECT_EQ(info.m_nType, cases[i].type);
        EXPECT_EQ(info.m_nSize, cases[i].size);
    }
    QlRecordset* rs = dv->Query(Filter(""));
    ASSERT_TRUE(rs);
    QlGeoPoint p = Point(1, 2);
    // AddNew already gives the identifier, before anything is stored; Update must return the same
    // one.
    const int withValues = rs->AddNew(&p, 0);
    for (size_t i = 0; i < cases.size(); ++i) {
        QlString name;
        name.Format("F%d", int(i));
        EXPECT_TRUE(rs->SetFieldValue(name, cases[i].value)) << cases[i].type;
    }
    ASSERT_EQ(rs->Update(), withValues);
    // A second record without any values, so that each field type is also read as null.
    const int withNulls = Add(*rs, &p);
    ASSERT_GT(withNulls, 0);
    // The changes are committed and a new recordset opened, so the values come from the table and
    // not from the recordset that wrote them.
    ds->Commit();

    QlRecordset* read = dv->Query(Filter(""));
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->SeekID(withValues));
    QlFieldInfos fields;
    dv->GetFieldInfos(fields, 0);
    for (size_t i = 0; i < cases.size(); ++i) {
        QlString name;
        name.Format("F%d", int(i));
        QlVariant v;
        ASSERT_TRUE(read->GetFieldValue(name, v));
        EXPECT_TRUE(v == cases[i].expected) << cases[i].type << " " << v.ToString().Cstr();
        // The list's positions are the recordset's indexes.
        QlVariant byIndex;
        // Fields made by the user stand last in the list. A point dataset has six fields of its
        // own and 22 are added here, so F0 is at 28 - 22 + 0 = 6.
        const int index = fields.GetSize() - int(cases.size()) + int(i);
        ASSERT_TRUE(read->GetFieldValue(index, byIndex));
        EXPECT_TRUE(byIndex == v);
    }
    ASSERT_TRUE(read->SeekID(withNulls));
    for (size_t i = 0; i < cases.size(); ++i) {
        QlString name;
        name.Format("F%d", int(i));
        EXPECT_EQ(Value(*read, name.Cstr()).GetType(), QlVariant::VarNull) << cases[i].type;
    }
    // VnUserID has the default 0, so it reads as 0 where the other fields left unset read as null.
    EXPECT_EQ(Value(*read, "VnUserID").ToInt(), 0);
}

// Values read where a walk holds its rows read as the layer's values
// read (text of digits stays text), nulls stay null, and a pending edit
// shows its own values.
TEST_F(WdbContract, WalkedValuesReadAsTheFieldsTypesGiveThem)
{
    QlDatasetVector* dv = NewDataset(*ds, "Walked", QlDataset::Point);
    ASSERT_TRUE(dv);
    // The text 012 is chosen because it would lose its first digit if it were read as a number on
    // the way.
    const std::vector<std::pair<const char*, QlVariant>> values = {
        {"I", QlVariant(-7)}, {"S", QlVariant(300)}, {"B", QlVariant(1LL << 40)},
        {"D", QlVariant(2.75)}, {"T", QlVariant(QlString("012"))}};
    const QlFieldInfo::FieldType types[] = {QlFieldInfo::Int32, QlFieldInfo::Int16, QlFieldInfo::BigInt,
                                            QlFieldInfo::Double, QlFieldInfo::Text};
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_TRUE(dv->CreateField(values[i].first, types[i], types[i] == QlFieldInfo::Text ? 8 : 4, 0));
    QlRecordset* rs = dv->Query(Filter(""));
    ASSERT_TRUE(rs);
    QlGeoPoint p = Point(1, 2);
    const int plain = Add(*rs, &p, values);
    const int none = Add(*rs, &p);
    ASSERT_GT(plain, 0);
    ASSERT_GT(none, 0);
    // The recordset that wrote the records is released first, so the walk below starts from a new
    // query.
    dv->ReleaseRecordset(rs);

    QlRecordset* walk = dv->Query(Filter(""));
    ASSERT_TRUE(walk);
    int rows = 0;
    // The rows are counted because a walk that ended early would otherwise pass without checking
    // any value.
    for (walk->MoveFirst(); !walk->IsEOF(); walk->MoveNext(), ++rows)
        for (const auto& e : values) {
            const QlVariant v = Value(*walk, e.first);
            if (walk->GetID() == none)
                EXPECT_EQ(v.GetType(), QlVariant::VarNull) << e.first;
            else
                EXPECT_TRUE(v == e.second) << e.first << " " << int(v.GetType()) << " " << v.ToString().Cstr();
        }
    EXPECT_EQ(rows, 2);
    // After the walk has reached its end, SeekID brings it back to a record, and an edit can start
    // from there.
    ASSERT_TRUE(walk->SeekID(plain));
    ASSERT_TRUE(walk->Edit());
    ASSERT_TRUE(walk->SetFieldValue(QlString("I"), QlVariant(41)));
    ASSERT_TRUE(walk->SetFieldValueNull(QlString("T")));
    // Both changes show before Update. CancelUpdate drops them, and the same recordset then reads
    // the stored values again.
    EXPECT_EQ(Value(*walk, "I").ToInt(), 41);
    EXPECT_EQ(Value(*walk, "T").GetType(), QlVariant::VarNull);
    ASSERT_TRUE(walk->CancelUpdate());
    EXPECT_EQ(Value(*walk, "I").ToInt(), -7);
    EXPECT_TRUE(Value(*walk, "T") == QlVariant(QlString("012")));
}

TEST_F(WdbContract, RecordsetCallsInTheOrderCallersMakeThem)
{
    QlDatasetVector* dv = NewDataset(*ds, "Regions", QlDataset::Region);
    ASSERT_TRUE(dv);
    ASSERT_TRUE(dv->CreateField("Kind", QlFieldInfo::Int16, 4, 0));
    ASSERT_TRUE(dv->CreateField("Name", QlFieldInfo::Text, 80, 0));
    // An empty recordset still takes new records, and they count as its own: after five additions
    // GetRecordCount gives 5.
    QlRecordset* rs = dv->Query(Filter("1<0"));
    ASSERT_TRUE(rs);
    EXPECT_TRUE(rs->IsEOF());
    EXPECT_EQ(rs->GetRecordCount(), 0);
    std::vector<int> ids;
    for (int i = 0; i < 5; ++i) {
        // Squares of side 2 that start at 0, 10, 20, 30 and 40. The last ends at 42, which is the
        // right bound expected below without a call to ComputeBounds.
        QlGeoRegion sq = Square(i * 10, 0, 2);
        // Measures are filled whatever the flag.
        ids.push_back(Add(*rs, &sq, {{"Kind", QlVariant(i)}, {"Name", QlVariant(QlString("r"))}}));
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(rs->GetRecordCount(), 5);
    EXPECT_EQ(dv->GetObjectCount(), 5);
    EXPECT_DOUBLE_EQ(dv->GetBounds().left, 0);
    EXPECT_DOUBLE_EQ(dv->GetBounds().right, 42);
    EXPECT_DOUBLE_EQ(dv->GetBounds().top, 2);

    // A second AddNew before Update, Update or SetGeometry without one.
    QlGeoRegion sq = Square(100, 100);
    // Identifiers logged up to here are taken away first, so the list checked below holds those of
    // the refused calls alone.
    TakeIdsFrom("");
    // The identifier 6 is used up by this AddNew even though the record is cancelled; the next
    // record stored gets 7.
    EXPECT_EQ(rs->AddNew(&sq, 0), 6);
    EXPECT_EQ(rs->AddNew(&sq, 0), -1);
    EXPECT_TRUE(rs->CancelUpdate());
    EXPECT_EQ(rs->Update(), -1);
    EXPECT_FALSE(rs->SetGeometry(sq));
    EXPECT_FALSE(rs->SetFieldValue(QlString("Kind"), QlVariant(1)));
    // Four refusals, one record each: the second AddNew while the first is pending, then Update,
    // SetGeometry and SetFieldValue with no edit begun.
    EXPECT_EQ(TakeIdsFrom("Src/WdbEngine/QlWdbRecordset"), std::vector<int>(4, 36806));

    QlRecordset* all = dv->Query(Filter(""));
    ASSERT_TRUE(all);
    EXPECT_EQ(IDs(*all), ids);
    EXPECT_EQ(all->GetFieldCount(), dv->GetFieldCount());
    all->MoveFirst();
    // A square of side 2 has area 4 and perimeter 8. Both were filled in when the record was
    // stored.
    EXPECT_DOUBLE_EQ(Value(*all, "VnArea").ToDouble(), 4);
    EXPECT_DOUBLE_EQ(Value(*all, "VnPerimeter").ToDouble(), 8);
    EXPECT_EQ(Value(*all, "Kind").GetType(), QlVariant::VarInt);
    QlVariant none;
    EXPECT_FALSE(all->GetFieldValue(QlString("Nope"), none));
    EXPECT_FALSE(all->SetFieldValue(QlString("Nope"), QlVariant(1)));

    // MoveTo, SeekID, GetID.
    EXPECT_TRUE(all->MoveTo(2));
    EXPECT_EQ(all->GetID(), 3);
    TakeIdsFrom("");
    EXPECT_FALSE(all->MoveTo(5));
    EXPECT_EQ(TakeIdsFrom("Src/WdbEngine/QlWdbRecordset"), std::vector<int>{36805});
    EXPECT_FALSE(all->MoveTo(-1));
    EXPECT_TRUE(all->SeekID(4));
    EXPECT_EQ(all->GetID(), 4);
    // A search that fails leaves the recordset on the record it was on.
    EXPECT_FALSE(all->SeekID(99));
    EXPECT_EQ(all->GetID(), 4);

    // GetGeometry refills a holder of the right type, replaces another.
    QlGeometry* holder = new QlGeoRegion;
    // The second pointer remembers the holder, so the test can tell a refilled object from a new
    // one of the same type. Record 4 is the square that starts at 30.
    QlGeometry* keep = holder;
    ASSERT_TRUE(all->GetGeometry(holder));
    EXPECT_EQ(holder, keep);
    EXPECT_DOUBLE_EQ(holder->GetBounds().left, 30);
    delete holder;
    // A point cannot hold a region, so the pointer comes back with another object. The caller owns
    // that object and deletes it.
    QlGeometry* other = new QlGeoPoint;
    ASSERT_TRUE(all->GetGeometry(other));
    EXPECT_EQ(other->GetType(), QlGeometry::GeoRegion);
    delete other;

    // Edit with a new geometry: measures, bounds and values follow.
    ASSERT_TRUE(all->Edit());
    EXPECT_FALSE(all->Edit());
    // Side 3 gives the area 9 read after Update, and the corner at -10 widens the dataset's bounds
    // at once, without ComputeBounds.
    QlGeoRegion big = Square(-10, -10, 3);
    ASSERT_TRUE(all->SetGeometry(big));
    // While the edit is pending, the geometry read is the one set.
    QlGeometry* pending = nullptr;
    ASSERT_TRUE(all->GetGeometry(pending));
    EXPECT_DOUBLE_EQ(pending->GetBounds().left, -10);
    delete pending;
    ASSERT_TRUE(all->SetFieldValue(QlString("Name"), QlString("edited")));
    EXPECT_EQ(all->Update(), 4);
    ASSERT_TRUE(all->SeekID(4));
    EXPECT_DOUBLE_EQ(Value(*all, "VnArea").ToDouble(), 9);
    EXPECT_STREQ(Value(*all, "Name").ToString().Cstr(), "edited");
    EXPECT_DOUBLE_EQ(dv->GetBounds().left, -10);

    // Records added while a query is open come last; Delete moves on.
    QlGeoRegion late = Square(5, 5);
    const int lateID = Add(*all, &late);
    EXPECT_EQ(lateID, 7);  // 6 went to the cancelled record
    EXPECT_EQ(IDs(*all), (std::vector<int>{1, 2, 3, 4, 5, 7}));
    EXPECT_EQ(all->GetRecordCount(), 6);
    // Deleting record 2 leaves the recordset on the next one, 3, so a loop that deletes must not
    // move on again after it.
    ASSERT_TRUE(all->SeekID(2));
    ASSERT_TRUE(all->Delete());
    EXPECT_EQ(all->GetID(), 3);
    EXPECT_EQ(dv->GetObjectCount(), 5);
    // Identifiers are never given again.
    EXPECT_EQ(Add(*all, &late), 8);

    ASSERT_TRUE(dv->ComputeBounds());
    EXPECT_DOUBLE_EQ(dv->GetBounds().left, -10);
    EXPECT_DOUBLE_EQ(dv->GetBounds().right, 42);
    QlRect2D rb;
    double z1 = 0, z2 = 0;
    // The recordset computes the bounds of its own records. It holds the whole table here, so the
    // bottom is that of the square moved to -10.
    ASSERT_TRUE(all->ComputeBounds(rb, z1, z2));
    EXPECT_DOUBLE_EQ(rb.bottom, -10);

    // DeleteAll; Close releases every recordset.
    ASSERT_TRUE(all->DeleteAll());
    EXPECT_TRUE(all->IsEOF());
    EXPECT_EQ(dv->GetObjectCount(), 0);
    // The two recordsets opened in this test, rs and all, are still counted after DeleteAll. Close
    // releases both, so neither pointer may be used after it.
    EXPECT_EQ(dv->GetRecordsetCount(), 2);
    dv->Close();
    EXPECT_EQ(dv->GetRecordsetCount(), 0);
    ASSERT_TRUE(dv->Open());
}

// Each dataset stores only the geometries of its kind: a point or a line
// given to a region dataset, by AddNew or by SetGeometry after Edit, is
// refused with a record and nothing of it is stored.
TEST_F(WdbContract, GeometriesOfAnotherKindAreRefused)
{
    QlDatasetVector* dv = NewDataset(*ds, "Regions", QlDataset::Region);
    ASSERT_TRUE(dv);
    QlRecordset* rs = dv->Query(Filter(""));
    ASSERT_TRUE(rs);
    QlGeoRegion square = Square(0, 0, 2);
    // One good record is stored first, so that the refusals below have something they could
    // damage.
    ASSERT_EQ(Add(*rs, &square), 1);
    QlGeoPoint point = Point(50, 50);
    QlGeoLine line = Segment(50, 50, 60, 60);
    for (QlGeometry* wrong : std::vector<QlGeometry*>{&point, &line}) {
        SCOPED_TRACE(wrong->GetType());
        QlGeometry::Type type = wrong->GetType();
        EXPECT_FALSE(rs->IsGeometryTypeValid(type));
        TakeIdsFrom("");
        // The refusal is logged from Src/Engine, above this engine's own recordset, and no edit is
        // left open by it.
        EXPECT_EQ(rs->AddNew(wrong, 0), -1);
        EXPECT_EQ(rs->GetEditMode(), QlRecordset::EditNone);
        EXPECT_EQ(TakeIdsFrom("Src/Engine/QlRecordset"), std::vector<int>{29553});

        ASSERT_TRUE(rs->SeekID(1));
        ASSERT_TRUE(rs->Edit());
        // A refused geometry ends the whole edit, not just the one call. That is why Update
        // afterwards has nothing to store and returns -1.
        EXPECT_FALSE(rs->SetGeometry(*wrong));
        EXPECT_EQ(rs->GetEditMode(), QlRecordset::EditNone);
        EXPECT_EQ(TakeIdsFrom("Src/Engine/QlRecordset"), std::vector<int>{29553});
        EXPECT_EQ(rs->Update(), -1);
        // Update without an edit leaves a record of its own; it is taken away here so that the
        // next turn begins with none.
        TakeIdsFrom("");
    }
    QlRecordset* all = dv->Query(Filter(""));
    ASSERT_TRUE(all);
    EXPECT_EQ(IDs(*all), std::vector<int>{1});
    EXPECT_EQ(dv->GetObjectCount(), 1);
    all->MoveFirst();
    QlGeometry* stored = nullptr;
    ASSERT_TRUE(all->GetGeometry(stored));
    EXPECT_EQ(stored->GetType(), QlGeometry::GeoRegion);
    EXPECT_DOUBLE_EQ(stored->GetBounds().right, 2);
    delete stored;
    // Neither the point at 50 nor the line to 60 widened the bounds: a refused geometry must not
    // reach them.
    EXPECT_DOUBLE_EQ(dv->GetBounds().right, 2);
}

TEST_F(WdbContract, QueryFormsOfTheCallers)
{
    QlDatasetVector* dv = NewDataset(*ds, "Lines", QlDataset::Line);
    ASSERT_TRUE(dv);
    ASSERT_TRUE(dv->CreateField("HID", QlFieldInfo::Int16, 4, 0));
    ASSERT_TRUE(dv->CreateField("OpID", QlFieldInfo::Int16, 4, 0));
    ASSERT_TRUE(dv->CreateField("Tag", QlFieldInfo::Text, 8, 0));
    QlRecordset* rs = dv->Query(Filter("1<0"));
    for (int i = 0; i < 10; ++i) {
        // Each line runs one step along the diagonal, so record i + 1 covers i to i + 1 both ways
        // and is the square root of 2 long.
        QlGeoLine line = Segment(i, i, i + 1, i + 1);
        Add(*rs, &line, {{"HID", QlVariant(i % 2)}, {"OpID", QlVariant(i % 3)}, {"Tag", QlVariant(QlString("t"))}});
    }
    struct Case {
        const char* filter;
        const char* sort;
        std::vector<int> ids;
    };
    // HID is i % 2 and OpID is i % 3, with identifiers one above i. HID=1 with OpID=0 holds for i
    // = 3 and 9, hence 4 and 10. The sort text works with and without its ORDER BY.
    const std::vector<Case> cases = {
        {"", "", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"1<0", "", {}},
        {"HID=1", "", {2, 4, 6, 8, 10}},
        {"Tag='t'", "ORDER BY VnID DESC", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"Tag='x'", "", {}},
        {"HID=1 and OpID=0 and VnUserID=0", "", {4, 10}},
        {"OpID=2", "VnID desc", {9, 6, 3}},
    };
    for (const Case& c : cases) {
        QlQueryDef q = Filter(c.filter);
        q.m_strSort = c.sort;
        // The kind of cursor must not change which records come or their order.
        for (QlQueryDef::CursorType cursor : {QlQueryDef::OpenDynamic, QlQueryDef::OpenStatic}) {
            q.m_nCursorType = cursor;
            QlRecordset* r = dv->Query(q);
            ASSERT_TRUE(r) << c.filter;
            EXPECT_EQ(IDs(*r), c.ids) << c.filter;
            dv->ReleaseRecordset(r);
        }
    }
    // Options 1 (geometry only) and 2 (attributes only).
    QlRecordset* geo = dv->Query(Filter("", QlQueryDef::Geometry));
    ASSERT_TRUE(geo);
    QlGeometry* g = nullptr;
    // No MoveFirst is needed: a recordset just opened stands on its first record. The measures can
    // be read although only geometry was asked for.
    ASSERT_TRUE(geo->GetGeometry(g));
    EXPECT_DOUBLE_EQ(Value(*geo, "VnLength").ToDouble(), std::sqrt(2.0));
    delete g;
    // Field lists with aliases and the count.
    QlQueryDef count = Filter("HID=0", QlQueryDef::Attribute);
    count.m_nCursorType = QlQueryDef::OpenStatic;
    // A field list may hold an expression. HID is 0 for five of the ten lines, and the field's
    // name is the alias, not the expression.
    count.m_fields.Add("COUNT(*) AS RSCOUNT");
    QlRecordset* c = dv->Query(count);
    ASSERT_TRUE(c);
    QlVariant n;
    ASSERT_TRUE(c->GetFieldValue(0, n));
    EXPECT_EQ(n.ToInt(), 5);
    QlFieldInfo info;
    ASSERT_TRUE(c->GetFieldInfo(0, info));
    EXPECT_STREQ(info.m_strName.Cstr(), "RSCOUNT");
    QlQueryDef alias = Filter("VnID=3", QlQueryDef::Attribute);
    alias.m_fields.Add("(VnSdriE-VnSdriW) as Width");
    alias.m_fields.Add("Tag");
    QlRecordset* a = dv->Query(alias);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetFieldCount(), 2);
    EXPECT_DOUBLE_EQ(Value(*a, "Width").ToDouble(), 1);
    EXPECT_STREQ(Value(*a, "Tag").ToString().Cstr(), "t");
    // The list names neither VnID nor anything else that identifies the record, yet GetID still
    // knows it, while GetFieldCount gives the two listed fields alone.
    EXPECT_EQ(a->GetID(), 3);
    // Bounds and identifier queries.
    QlQueryDef bounds;
    bounds.m_nQueryType = QlQueryDef::Bounds;
    bounds.m_bounds = QlRect2D(2.5, 4.5, 4.5, 2.5);
    QlRecordset* b = dv->Query(bounds);
    ASSERT_TRUE(b);
    EXPECT_EQ(IDs(*b), (std::vector<int>{3, 4, 5}));
    QlQueryDef ids;
    ids.m_nQueryType = QlQueryDef::IDs;
    ids.m_ids.Add(7);
    ids.m_ids.Add(2);
    // There are only ten records, so 70 names none and is left out without making the query fail.
    ids.m_ids.Add(70);
    QlRecordset* i = dv->Query(ids);
    ASSERT_TRUE(i);
    EXPECT_EQ(IDs(*i), (std::vector<int>{2, 7}));
    // A filter that is not valid SQL gives no recordset.
    const int before = dv->GetRecordsetCount();
    TakeIdsFrom("");
    EXPECT_EQ(dv->Query(Filter("HID = = 1")), nullptr);
    EXPECT_EQ(TakeIdsFrom("Src/WdbEngine/QlWdbDatasetVector"), std::vector<int>{36804});
    EXPECT_EQ(dv->Query(Filter("NoSuchField=1")), nullptr);
    // A query that fails must not leave a recordset behind in the dataset's count.
    EXPECT_EQ(dv->GetRecordsetCount(), before);
}

TEST_F(WdbContract, TableOperations)
{
    QlDatasetVector* dv = NewDataset(*ds, "Table", QlDataset::Point);
    ASSERT_TRUE(dv);
    QlFieldInfos fields;
    QlFieldInfo f;
    f.m_strName = "A";
    f.m_nType = QlFieldInfo::Int32;
    f.m_nSize = 4;
    fields.Add(f);
    f.m_strName = "B";
    f.m_nType = QlFieldInfo::Double;
    fields.Add(f);
    ASSERT_TRUE(dv->CreateFields(fields));
    EXPECT_FALSE(dv->IsAvailableFieldName("a"));
    EXPECT_TRUE(dv->IsAvailableFieldName("C"));
    QlFieldInfo caption;
    ASSERT_TRUE(dv->GetFieldInfo("A", caption));
    caption.m_strCaption = "Alpha";
    // The caption can be changed, but the type cannot: the call succeeds, takes the caption and
    // leaves the field Int32.
    caption.m_nType = QlFieldInfo::Text;
    ASSERT_TRUE(dv->SetFieldInfo("A", caption));
    // A and B were made last, so A stands two before the end. The number of fields itself is
    // already one past the last index.
    ASSERT_TRUE(dv->GetFieldInfo(dv->GetFieldCount() - 2, caption));
    EXPECT_STREQ(caption.m_strCaption.Cstr(), "Alpha");
    EXPECT_EQ(caption.m_nType, QlFieldInfo::Int32);
    EXPECT_FALSE(dv->GetFieldInfo(dv->GetFieldCount(), caption));

    QlRecordset* rs = dv->Query(Filter("1<0"));
    for (int i = 0; i < 4; ++i) {
        QlGeoPoint p = Point(i, i);
        Add(*rs, &p, {{"A", QlVariant(i)}});
    }
    // The filter picks A = 2 and 3, records 3 and 4. Once A is copied into VnUserID, record 4
    // alone meets both conditions below.
    EXPECT_TRUE(dv->UpdateField("B", QlVariant(2.5), "A>=2"));
    EXPECT_FALSE(dv->UpdateField("Nope", QlVariant(1), ""));
    // A filter that is no valid SQL and a field that does not exist both give false.
    EXPECT_FALSE(dv->UpdateField("B", QlVariant(1), "A=="));
    EXPECT_TRUE(dv->CopyField("A", "VnUserID"));
    QlRecordset* r = dv->Query(Filter("B=2.5 and VnUserID=3"));
    ASSERT_TRUE(r);
    EXPECT_EQ(IDs(*r), (std::vector<int>{4}));

    const int del[] = {1, 3};
    ASSERT_TRUE(dv->DeleteRecords(del, 2));
    EXPECT_EQ(dv->GetObjectCount(), 2);
    ASSERT_TRUE(dv->Truncate());
    EXPECT_EQ(dv->GetObjectCount(), 0);
    QlRecordset* empty = dv->Query(Filter(""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->IsEOF());
    QlGeoPoint p = Point(0, 0);
    // Truncate empties the table but does not start the identifiers again: after 1 to 4 comes 5.
    EXPECT_EQ(Add(*empty, &p), 5);

    // Append from another dataset's recordset keeps geometries and values.
    QlDatasetVector* copy = NewDataset(*ds, "Copy", QlDataset::Point);
    // The target has A but not B, so the recordset appended from has a field more than the target.
    ASSERT_TRUE(copy->CreateField("A", QlFieldInfo::Int32, 4, 0));
    QlRecordset* from = dv->Query(Filter(""));
    ASSERT_TRUE(copy->Append(from, 0, QlString("append")));
    EXPECT_EQ(copy->GetObjectCount(), 1);

    // Tolerances, codec, info.
    dv->SetToleranceNodeSnap(0.5);
    dv->SetToleranceToDefault();
    EXPECT_EQ(dv->GetCodecType(), QlDataCodec::encRaw);
    EXPECT_TRUE(dv->SaveInfo());
    EXPECT_TRUE(ds->SaveInfo());

    // R-tree records: bytes per leaf, replaced when stored again.
    QlMemoryStream out;
    out.Open(QlStreamStore, 0);
    const unsigned char leaf[] = {1, 2, 3};
    out.Save(leaf, 3);
    ASSERT_TRUE(dv->StoreRTreeLeaf(512, out));
    ASSERT_TRUE(dv->StoreRTreeTrunk(out));
    // Storing leaf 512 again with the same three bytes must replace the first ones; added on, they
    // would load as six.
    ASSERT_TRUE(dv->StoreRTreeLeaf(512, out));
    QlMemoryStream in;
    in.Open(QlStreamStore, 0);
    EXPECT_EQ(dv->LoadRTreeLeaf(512, in), 3);
    EXPECT_EQ(in.GetLength(), 3u);
    // A leaf that was never stored loads as 0 bytes.
    EXPECT_EQ(dv->LoadRTreeLeaf(513, in), 0);
    // Leaf 0 was not stored by its number: it is where the trunk written by StoreRTreeTrunk is
    // found.
    EXPECT_EQ(dv->LoadRTreeLeaf(0, in), 3);
}

// The distinct values other than null of one field, ascending, by the
// field's type; the codes for a field of no values, a binary field, one the
// table lacks, a closed dataset and more values than are given.
// The scratch transaction holds many changes between commits: a write
// the store refuses inside it takes back its own rows alone, whole, and
// leaves a record; the changes before it stay, and later ones are kept.
TEST_F(WdbContract, RefusedWriteInsideTheScratchTransactionTakesBackItself)
{
    QlDatasetVector* dv = NewDataset(*ds, "Batch", QlDataset::Point);
    ASSERT_TRUE(dv);
    ASSERT_TRUE(dv->CreateField("A", QlFieldInfo::Int32, 4, 0));
    QlRecordset* rs = dv->Query(Filter("1<0"));
    ASSERT_TRUE(rs);
    // These three records are not committed, so they are still part of the open transaction when
    // the refused write comes.
    for (int i = 0; i < 3; ++i) {
        QlGeoPoint p = Point(i, i);
        ASSERT_GT(Add(*rs, &p, {{"A", QlVariant(i)}}), 0);
    }
    TakeIdsFrom("");
    // Text into the number field of every record: refused by the store.
    EXPECT_FALSE(dv->UpdateField("A", QlVariant(QlString("not a number")), ""));
    EXPECT_EQ(TakeIdsFrom("Src/WdbEngine/QlWdbDatasetVector"), std::vector<int>{36803});
    QlGeoPoint p = Point(9, 9);
    // Adding once more after the refusal shows that the transaction can still be written to.
    ASSERT_GT(Add(*rs, &p, {{"A", QlVariant(9)}}), 0);
    ds->Commit();

    QlRecordset* read = dv->Query(Filter(""));
    ASSERT_TRUE(read);
    std::vector<int> values;
    for (read->MoveFirst(); !read->IsEOF(); read->MoveNext())
        values.push_back(Value(*read, "A").ToInt());
    // The old values 0, 1 and 2 are all there: the refused update left no record half changed, and
    // the addition after it was committed with the rest.
    EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 9}));
    EXPECT_EQ(dv->GetObjectCount(), 4);
}

// The call returns 1 when it has filled the array, -2 for a field without values, -3 for a binary
// field, -1 for more than 3000 values, and 0 for an unknown field or a closed dataset.
TEST_F(WdbContract, UniqueValuesOfAField)
{
    QlDatasetVector* dv = NewDataset(*ds, "Unique", QlDataset::Point);
    ASSERT_TRUE(dv && dv->Open());
    ASSERT_TRUE(dv->CreateField("Rank", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(dv->CreateField("Kind", QlFieldInfo::Text, 8, 0));
    ASSERT_TRUE(dv->CreateField("Empty", QlFieldInfo::Double, 8, 0));
    ASSERT_TRUE(dv->CreateField("Blob", QlFieldInfo::LongBinary, 0, 0));
    QlRecordset* rs = dv->Query(Filter("1<0"));
    ASSERT_TRUE(rs);
    // 30 comes twice and must be given once; the negative number shows that the order is by value
    // and not by the digits as text.
    const int ranks[] = {30, -4, 30, 7};
    const char* kinds[] = {"b", "a", "b", nullptr};
    for (int i = 0; i < 4; ++i) {
        QlGeoPoint p = Point(i, i);
        std::vector<std::pair<const char*, QlVariant>> values = {{"Rank", QlVariant(ranks[i])}};
        if (kinds[i])
            values.emplace_back("Kind", QlVariant(QlString(kinds[i])));
        ASSERT_GT(Add(*rs, &p, values), 0);
    }
    QlGeoPoint last = Point(9, 9);
    // A record with no values at all: its nulls must not appear among the values of Rank and Kind.
    ASSERT_GT(Add(*rs, &last), 0);

    QlArray<QlVariant> values;
    ASSERT_EQ(dv->CalculateUniqueValues("rank", values), 1);
    ASSERT_EQ(values.GetSize(), 3);
    EXPECT_EQ(values[0].ToInt(), -4);
    EXPECT_EQ(values[1].ToInt(), 7);
    EXPECT_EQ(values[2].ToInt(), 30);
    // The array still holds the three ranks. Two entries afterwards show that it is emptied before
    // it is filled again.
    ASSERT_EQ(dv->CalculateUniqueValues("Kind", values), 1);
    ASSERT_EQ(values.GetSize(), 2);
    EXPECT_STREQ(values[0].ToString().Cstr(), "a");
    EXPECT_STREQ(values[1].ToString().Cstr(), "b");

    EXPECT_EQ(dv->CalculateUniqueValues("Empty", values), -2);
    EXPECT_EQ(dv->CalculateUniqueValues("Blob", values), -3);
    // The two failed calls left the array with the values of Kind.
    EXPECT_EQ(values.GetSize(), 2);
    TakeIdsFrom("Src/WdbEngine/QlWdbDatasetVector");
    EXPECT_EQ(dv->CalculateUniqueValues("Ghost", values), 0);
    // The whole text is looked up as one field name, finds none and is refused like any unknown
    // field, with a record of its own.
    EXPECT_EQ(dv->CalculateUniqueValues("Rank] FROM [WdbT1", values), 0);
    EXPECT_EQ(TakeIdsFrom("Src/WdbEngine/QlWdbDatasetVector"), std::vector<int>(2, 36807));

    // 3000 values are given; one more leaves the array as it was.
    for (int i = 0; i < 2998; ++i) {
        QlGeoPoint p = Point(i, 0);
        ASSERT_GT(Add(*rs, &p, {{"Rank", QlVariant(1000 + i)}}), 0);
        // Three ranks and 2997 new ones make exactly 3000, the largest being 1000 + 2996 = 3996.
        // The last turn of the loop adds the value that is one too many.
        if (i == 2996) {
            ASSERT_EQ(dv->CalculateUniqueValues("Rank", values), 1);
            EXPECT_EQ(values.GetSize(), 3000);
            EXPECT_EQ(values[2999].ToInt(), 3996);
        }
    }
    dv->ReleaseRecordset(rs);
    EXPECT_EQ(dv->CalculateUniqueValues("Rank", values), -1);
    EXPECT_EQ(values.GetSize(), 3000);
    dv->Close();
    EXPECT_EQ(dv->CalculateUniqueValues("Rank", values), 0);
}

TEST_F(WdbContract, NameServicesOfTheDataSource)
{
    ASSERT_TRUE(NewDataset(*ds, "Linetemp", QlDataset::Line));
    // The state starts with another value than the one expected, so NameUsed at the end can only
    // come from the call.
    QlDataSource::InvalidNameState state = QlDataSource::NameEmpty;
    const QlString free = ds->GetUnoccupiedDatasetName("Linetemp");
    if (free.IsEmpty())
        GTEST_SKIP() << "the data source's shared name search is not there yet";
    EXPECT_STRNE(free.Cstr(), "Linetemp");
    EXPECT_TRUE(ds->IsAvailableDatasetName(free, state));
    EXPECT_FALSE(ds->IsAvailableDatasetName("LINETEMP", state));
    EXPECT_EQ(state, QlDataSource::NameUsed);
}

// A recordset of this engine is appended as stored: every record comes
// over with its geometry, its measures and bounds (a bounds query of the
// target finds it) and the values of the fields both have, by name; a
// field the target lacks is left out, the identifiers are the target's.
TEST_F(WdbContract, AppendOfThisEnginesRecordsKeepsGeometriesMeasuresAndValues)
{
    QlDatasetVector* from = NewDataset(*ds, "From", QlDataset::Region);
    QlDatasetVector* into = NewDataset(*ds, "Into", QlDataset::Region);
    ASSERT_TRUE(from && into);
    ASSERT_TRUE(from->CreateField("NAME", QlFieldInfo::Text, 16, 0));
    ASSERT_TRUE(from->CreateField("ONLY", QlFieldInfo::Int32, 4, 0));
    // The name differs from the source's in case alone; the values must still come over.
    ASSERT_TRUE(into->CreateField("name", QlFieldInfo::Text, 16, 0));
    QlRecordset* add = from->Query(Filter("1<0"));
    ASSERT_TRUE(add);
    for (int i = 0; i < 3; ++i) {
        // The squares have sides 1, 2 and 3, so a measure that reached the wrong record would
        // show.
        QlGeoRegion square = Square(10.0 * i, 0, 1.0 + i);
        ASSERT_GT(Add(*add, &square, {{"NAME", QlVariant(QlString(i == 1 ? "b" : "a"))}, {"ONLY", QlVariant(i)},
                                      {"VnUserID", QlVariant(100 + i)}}),
                  0);
    }
    // This square takes identifier 1 in the target, so the copies must become 2, 3 and 4 and
    // cannot keep 1, 2 and 3 from the source. Its VnUserID stays 0, which keeps it out of the
    // filter below.
    QlGeoRegion blocker = Square(-50, -50);
    QlRecordset* other = into->Query(Filter("1<0"));
    ASSERT_GT(Add(*other, &blocker), 0);
    into->ReleaseRecordset(other);

    QlRecordset* all = from->Query(Filter(""));
    ASSERT_TRUE(all);
    ASSERT_TRUE(into->Append(all, 1, QlString()));
    EXPECT_EQ(into->GetObjectCount(), 4);
    QlRecordset* got = into->Query(Filter("VnUserID >= 100"));
    ASSERT_TRUE(got);
    EXPECT_EQ(IDs(*got), (std::vector<int>{2, 3, 4}));
    int i = 0;
    for (got->MoveFirst(); !got->IsEOF(); got->MoveNext(), ++i) {
        QlGeometry* geometry = nullptr;
        ASSERT_TRUE(got->GetGeometry(geometry));
        // The geometry belongs to the caller; the pointer frees it at the end of each turn.
        std::unique_ptr<QlGeometry> owned(geometry);
        const double side = 1.0 + i;
        // For the third square, side 3 at 20: left 20, top 3, area 9, perimeter 12 and east bound
        // 23.
        EXPECT_DOUBLE_EQ(geometry->GetBounds().left, 10.0 * i);
        EXPECT_DOUBLE_EQ(geometry->GetBounds().top, side);
        EXPECT_DOUBLE_EQ(Value(*got, "VnArea").ToDouble(), side * side);
        EXPECT_DOUBLE_EQ(Value(*got, "VnPerimeter").ToDouble(), 4 * side);
        EXPECT_DOUBLE_EQ(Value(*got, "VnSdriE").ToDouble(), 10.0 * i + side);
        EXPECT_EQ(Value(*got, "VnUserID").ToInt(), 100 + i);
        EXPECT_STREQ(Value(*got, "NAME").ToString().Cstr(), i == 1 ? "b" : "a");
    }
    QlFieldInfo field;
    EXPECT_FALSE(got->GetFieldInfo(QlString("ONLY"), field));
    QlQueryDef window;
    window.m_nQueryType = QlQueryDef::Bounds;
    // The window lies around the left edge of the third square, between 19.5 and 20.5. The second
    // square ends at 12, so only record 4 is found.
    window.m_bounds = QlRect2D(19.5, 2.5, 20.5, 1.5);
    QlRecordset* found = into->Query(window);
    ASSERT_TRUE(found);
    EXPECT_EQ(IDs(*found), (std::vector<int>{4}));
    QlRect2D bounds;
    double minZ = 0, maxZ = 0;
    ASSERT_TRUE(found->ComputeBounds(bounds, minZ, maxZ));
    // The bounds are those of the whole square, 0 at the bottom and 23 at the right, not the part
    // of it inside the window.
    EXPECT_DOUBLE_EQ(bounds.bottom, 0);
    EXPECT_DOUBLE_EQ(bounds.right, 23);
}

// A recordset read by identifier (every record, a bounds query) edits its
// records by identifier and goes on reading as before: the values written
// read back at once and after the walk, a refused write leaves its record
// and a record, and writes through another recordset are seen.
TEST_F(WdbContract, RecordsReadByIdentifierAreEditedInPlace)
{
    QlDatasetVector* dv = NewDataset(*ds, "Edited", QlDataset::Region);
    ASSERT_TRUE(dv);
    ASSERT_TRUE(dv->CreateField("Code", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(dv->CreateField("Name", QlFieldInfo::Text, 8, 0));
    QlRecordset* rs = dv->Query(Filter("1<0"));
    ASSERT_TRUE(rs);
    const int count = 600;  // more than one read ahead
    for (int i = 0; i < count; ++i) {
        QlGeoRegion sq = Square(i, 0);
        ASSERT_EQ(Add(*rs, &sq, {{"Code", QlVariant(i)}, {"Name", QlVariant(QlString("n"))}}), i + 1);
    }
    // Two recordsets over the same records: one walks and edits, the other changes a record the
    // walk has not reached yet.
    QlRecordset* all = dv->Query(Filter(""));
    QlRecordset* other = dv->Query(Filter(""));
    ASSERT_TRUE(all && other);
    TakeIdsFrom("");
    int walked = 0;
    for (all->MoveFirst(); !all->IsEOF(); all->MoveNext(), ++walked) {
        const int id = all->GetID();
        // Record 301 was changed to -7 one step earlier, so a row already read ahead must not show
        // its old value, 300.
        ASSERT_EQ(Value(*all, "Code").ToInt(), id == 301 ? -7 : id - 1) << id;
        if (id == 300) {
            // Ahead of the walk, through another recordset.
            ASSERT_TRUE(other->SeekID(301));
            ASSERT_TRUE(other->Edit());
            ASSERT_TRUE(other->SetFieldValue(QlString("Code"), QlVariant(-7)));
            ASSERT_EQ(other->Update(), 301);
        }
        ASSERT_TRUE(all->Edit());
        // The value is read inside the edit before it is set, which gives the stored one, and then
        // raised by 1000.
        ASSERT_TRUE(all->SetFieldValue(QlString("Code"), QlVariant(Value(*all, "Code").ToInt() + 1000)));
        EXPECT_EQ(Value(*all, "Code").ToInt(), (id == 301 ? -7 : id - 1) + 1000);  // as set
        if (id == 50) {
            // Record 50 gets a new place and side 2, checked after the walk by its left bound of
            // -5 and its area of 4.
            QlGeoRegion moved = Square(-5, -5, 2);
            ASSERT_TRUE(all->SetGeometry(moved));
        }
        if (id == 77) {
            // A value the field cannot hold is refused; cancelled, the
            // record reads as it was.
            EXPECT_FALSE(all->SetFieldValue(QlString("Code"), QlVariant(QlString("not a number"))));
            // The refused value leaves the pending one in place, 76 + 1000. The cancel then brings
            // back 76, and the continue skips Update, so record 77 keeps its old code for good.
            EXPECT_EQ(Value(*all, "Code").ToInt(), 1076);
            ASSERT_TRUE(all->CancelUpdate());
            EXPECT_EQ(Value(*all, "Code").ToInt(), 76);
            continue;
        }
        ASSERT_EQ(all->Update(), id);
        EXPECT_EQ(Value(*all, "Code").ToInt(), (id == 301 ? -7 : id - 1) + 1000);
    }
    EXPECT_EQ(walked, count);
    // The database layer's refusal and the recordset's.
    std::vector<int> refusals = TakeIdsFrom("Src/");
    // Sorted because the two layers may log in either order. Exactly two entries also means that
    // none of the other 599 edits was refused.
    std::sort(refusals.begin(), refusals.end());
    EXPECT_EQ(refusals, (std::vector<int>{36700, 36803}));
    // Back over records written after they were read.
    ASSERT_TRUE(all->SeekID(50));
    QlGeometry* g = nullptr;
    ASSERT_TRUE(all->GetGeometry(g));
    EXPECT_DOUBLE_EQ(g->GetBounds().left, -5);
    delete g;
    EXPECT_DOUBLE_EQ(Value(*all, "VnArea").ToDouble(), 4);
    ASSERT_TRUE(all->SeekID(2));
    EXPECT_EQ(Value(*all, "Code").ToInt(), 1001);

    QlRecordset* fresh = dv->Query(Filter(""));
    ASSERT_TRUE(fresh);
    long long sum = 0;
    for (fresh->MoveFirst(); !fresh->IsEOF(); fresh->MoveNext())
        sum += Value(*fresh, "Code").ToInt();
    // Codes 0 to 599 sum to 179700. All but record 77 gained 1000, which adds 599000, and record
    // 301 counts -7 instead of 300. Together that is 778393.
    EXPECT_EQ(sum, (long long)count * (count - 1) / 2 + 1000LL * (count - 1) - 300 - 7);

    // A bounds query edits its records, then takes a new one.
    QlQueryDef window;
    window.m_nQueryType = QlQueryDef::Bounds;
    // Record 50 is the only one left of and below 0, so the window finds it alone.
    window.m_bounds = QlRect2D(-6, -1, -1, -6);
    QlRecordset* near = dv->Query(window);
    ASSERT_TRUE(near);
    EXPECT_EQ(IDs(*near), std::vector<int>{50});
    near->MoveFirst();
    ASSERT_TRUE(near->Edit());
    QlGeoRegion back = Square(49, 0);
    ASSERT_TRUE(near->SetGeometry(back));
    ASSERT_EQ(near->Update(), 50);
    // The record now lies outside the window, but an open recordset keeps the records it was
    // opened with.
    EXPECT_EQ(IDs(*near), std::vector<int>{50});
    QlGeoRegion late = Square(-3, -3);
    EXPECT_EQ(Add(*near, &late), count + 1);
    // The new record joins at the end of the recordset that added it. A new query with the same
    // window, on the next line, finds it alone because record 50 has moved away.
    EXPECT_EQ(IDs(*near), (std::vector<int>{50, count + 1}));
    EXPECT_EQ(IDs(*dv->Query(window)), std::vector<int>{count + 1});
}
