// The file-database data source: creating the pair of files, opening them
// with each refusal, saving and closing, the dataset registry read from
// folders written with the stored records' writers, passwords, statements,
// the supported types and the operations a file database does not have.
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoException.h"
#include "Dao/QlDaoTableDef.h"
#include "KdbPlusEngine/KdbSourceTestUtil.h"
#include "KdbPlusEngine/KdbTestBytes.h"
#include "KdbPlusEngine/QlKdbDataSourceInfo.h"
#include "KdbPlusEngine/QlKdbPlusDatasetRaster.h"
#include "KdbPlusEngine/QlKdbPlusDatasetVector.h"
#include "KdbPlusEngine/QlKdbProjectionInfo.h"
#include "Project/QlPrjCoordSys.h"

#include <algorithm>
#include <sys/stat.h>

using namespace KdbTest;

namespace {

// Each test starts with a restarted log because many of them compare the whole list of logged ids
// with an exact vector, so a record left by an earlier test would fail them. TearDown closes the
// same log instance.
class KdbSource : public ::testing::Test {
protected:
    void SetUp() override { RestartLog(); }
    void TearDown() override { QlLogFile::GetInstance(true).Close(1); }

    // A closed data source of server.
    static void Point(QlKdbPlusDataSource& source, const std::string& server, const char* password = "")
    {
        // Only the server and the password are set here. Tests that need m_bReadOnly or m_bEncrypt
        // set them on the connection information afterwards, and before Open, which reads them.
        source.GetConnectionInfo().m_strServer = server.c_str();
        source.GetConnectionInfo().m_strPassword = password;
    }
    static std::vector<std::string> Names(QlDataSource& source)
    {
        // The names come in the registry's own order, and tests compare that order too. Child
        // datasets are not among them: the node dataset of a network is reached through its
        // parent's GetChildDataset.
        std::vector<std::string> names;
        for (int i = 0; i < source.GetDatasetCount(); ++i)
            names.push_back(source.GetDataset(i)->GetName().Cstr());
        return names;
    }
    // The bytes of a logical file of "KdbInfo".
    static FileBytes KdbInfoFile(const std::string& kdb, const char* name)
    {
        // The file is read through a storehouse of its own, opened for loading only, so the data
        // source under test has to be closed first. Each failure gives an empty vector, which
        // makes a comparison with the expected bytes fail instead of crashing.
        QlStorehouse store;
        if (!store.Open(kdb.c_str(), QlStreamLoad))
            return {};
        QlFolder* info = store.GetRootFolder()->GetSubFolder("KdbInfo");
        QlFileLogical* file = nullptr;
        if (!info || !info->OpenFile(name, file) || !file)
            return {};
        FileBytes bytes(file->GetLength());
        file->Read(bytes.data(), unsigned(bytes.size()));
        file->Close();
        return bytes;
    }
};

TEST_F(KdbSource, CreateMakesThePairAndRefusesAnExistingFile)
{
    TempFolder dir("create");
    QlKdbPlusDataSource source;
    // The server has a backslash and a foreign extension. The checks that follow find the pair at
    // city.kdb and city.kdd and nothing at city.xyz, so Create replaces the extension instead of
    // adding to it or keeping it.
    Point(source, dir.path + "\\city.xyz");
    ASSERT_TRUE(source.Create()) << ::testing::PrintToString(AllIds());
    EXPECT_TRUE(source.IsConnected());
    EXPECT_EQ(std::string(source.GetConnectionInfo().m_strDatabase.Cstr()), dir.File("city.kdb"));
    EXPECT_EQ(source.GetDatasetCount(), 0);
    // The data source lets go of the pair here, before the test opens both files by itself further
    // down.
    source.Close();
    EXPECT_FALSE(Exists(dir.File("city.xyz")));

    QlStorehouse store;
    ASSERT_TRUE(store.Open(dir.File("city.kdb").c_str(), QlStreamLoad));
    EXPECT_EQ(store.GetBlockManager().GetBlockSize(), 8192);
    QlFolder* root = store.GetRootFolder();
    // An assertion and not an expectation, because the lines below index folders 0 and 1. The
    // order counts as well: "KdbInfo" comes first and "Datasets" second.
    ASSERT_EQ(root->GetSubFolderCount(), 2);
    EXPECT_EQ(root->GetSubFolder(0)->GetName(), "KdbInfo");
    EXPECT_EQ(root->GetSubFolder(1)->GetName(), "Datasets");
    EXPECT_EQ(root->GetSubFolder(1)->GetSubFolderCount(), 0);
    store.Close(0);
    // The expected bytes are built by hand so that a change in the record's writer shows up here.
    // The last argument of Head, 24, is the length of what follows: six 32-bit values of 4 bytes
    // each.
    const FileBytes info = Le().Header("VnSI", 2001999, 1, 0)
                               .Head(0, 2001, 0, 24)
                               .U32(0).U32(5000).U32(0).U32(10000).U32(10000).U32(0)
                               .b;
    EXPECT_EQ(KdbInfoFile(dir.File("city.kdb"), "Info"), info);
    EXPECT_EQ(KdbInfoFile(dir.File("city.kdb"), "Projection"),
              Written([](KdbWriter& w) { QlKdbProjectionInfo().Write(w); }));

    // The field-information table, column by column.
    QlDaoDatabase kdd;
    kdd.Open(dir.File("city.kdd").c_str());
    QlDaoTableDef table(&kdd);
    table.Open("VnFieldInfo");
    // One row for each column, in the table's order. Only bit 16 of the attributes is compared, as
    // the check below masks the others out, so a row says 16 or 0 whatever other bits the column
    // has.
    const struct {
        const char* name;
        int type, size, attributes;
        bool required, zeroLength;
        const char* defaultValue;
    } columns[] = {
        {"VnID", 4, 4, 16, true, false, ""},
        {"VnTableName", 10, 64, 0, true, true, ""},
        {"VnFieldName", 10, 64, 0, true, true, ""},
        {"VnFieldCaption", 10, 64, 0, true, true, ""},
        {"VnFieldFormat", 10, 64, 0, true, false, "\"######.#####\""},
        {"VnFieldSign", 4, 4, 0, false, false, "0"},
        {"VnFieldDomain", 10, 64, 0, true, true, ""},
        {"VnFieldUpdatable", 1, 1, 0, true, false, "true"},
    };
    // The count has to match before the loop starts, since the loop uses the same index for the
    // table's fields and for the eight rows above.
    ASSERT_EQ(table.GetFieldCount(), 8);
    for (int i = 0; i < 8; ++i) {
        QlDaoFieldInfo f;
        table.GetFieldInfo(i, f);
        const auto& c = columns[i];
        EXPECT_EQ(std::string(f.name.Cstr()), c.name);
        EXPECT_EQ(f.type, c.type) << c.name;
        EXPECT_EQ(f.size, c.size) << c.name;
        EXPECT_EQ(f.attributes & 16, c.attributes) << c.name;
        EXPECT_EQ(f.required, c.required) << c.name;
        EXPECT_EQ(f.allowZeroLength, c.zeroLength) << c.name;
        EXPECT_EQ(std::string(f.defaultValue.Cstr()), c.defaultValue) << c.name;
    }
    table.Close();
    EXPECT_FALSE(kdd.HasPassword());
    kdd.Close();

    // An empty server touches nothing.
    QlKdbPlusDataSource empty;
    const FileBytes before = ReadFile(dir.File("city.kdb"));
    EXPECT_FALSE(empty.Create());
    EXPECT_EQ(ReadFile(dir.File("city.kdb")), before);

    // A pair, or either file of one, already there is refused and kept.
    WriteFile(dir.File("lone.kdd"), FileBytes(100, 'y'));
    WriteFile(dir.File("other.kdb"), FileBytes(100, 'x'));
    for (const char* stem : {"city", "lone", "other"}) {
        SCOPED_TRACE(stem);
        RestartLog();
        const std::string pairKdb = dir.File((std::string(stem) + ".kdb").c_str());
        const std::string pairKdd = dir.File((std::string(stem) + ".kdd").c_str());
        // One file of a pair is missing for "lone" and for "other". The bytes before and after
        // would not tell a missing file from an empty one, which is why Exists is asked as well at
        // the end of the loop.
        const FileBytes oldKdb = ReadFile(pairKdb), oldKdd = ReadFile(pairKdd);
        QlKdbPlusDataSource again;
        Point(again, pairKdb);
        EXPECT_FALSE(again.Create());
        EXPECT_FALSE(again.IsConnected());
        EXPECT_EQ(ProviderIds(), std::vector<int>{39341});
        EXPECT_EQ(ReadFile(pairKdb), oldKdb);
        EXPECT_EQ(ReadFile(pairKdd), oldKdd);
        // For "lone" the .kdb must still be missing after the refusal, and for "other" the .kdd: a
        // refused Create must not leave the absent half behind.
        EXPECT_EQ(Exists(pairKdb), std::string(stem) != "lone");
        EXPECT_EQ(Exists(pairKdd), std::string(stem) != "other");
    }
    // Equal bytes are not the only proof: the pair that was refused three times over still opens
    // as a database.
    QlKdbPlusDataSource city;
    Point(city, dir.File("city.kdb"));
    ASSERT_TRUE(city.Open());
}

// Create answers what its final Open answers.
class RefusingOpen : public QlKdbPlusDataSource {
public:
    // The real Open runs, so the files are truly made and opened, but its answer is thrown away
    // for 0. If Create then answers false, it can only have taken that from the overridden Open.
    unsigned char Open() override
    {
        ++opens;
        QlKdbPlusDataSource::Open();
        return 0;
    }
    int opens = 0;
};

TEST_F(KdbSource, CreateAnswersItsOpen)
{
    TempFolder dir("createopen");
    RefusingOpen source;
    Point(source, dir.File("a.kdb"));
    EXPECT_FALSE(source.Create());
    // Create must reach Open through the virtual call, and just once. A Create that opened the
    // files by some other way would leave the count at 0.
    EXPECT_EQ(source.opens, 1);
    // A failing final Open does not undo the creation: the .kdd stays on disk.
    EXPECT_TRUE(Exists(dir.File("a.kdd")));
}

TEST_F(KdbSource, DescriptionAndCoordinateSystemAreKeptAndReadOnlyChangesNoByte)
{
    TempFolder dir("keep");
    const std::string server = dir.File("keep.kdb");
    ASSERT_TRUE(CreateDatabase(server));
    QlKdbPlusDataSource source;
    Point(source, server);
    ASSERT_TRUE(source.Open());
    // Opening alone must not mark the data source as modified, because Close saves a modified one
    // and would then write to files that were only looked at.
    EXPECT_FALSE(source.IsModified());
    source.SetDescription("Roads and rivers");
    source.SetPrjCoordSys(QlPrjCoordSys(PCS_WGS_1984_UTM_1N));
    ASSERT_TRUE(source.SaveInfo());
    EXPECT_FALSE(source.IsModified());
    // The same object is closed and opened again, so the description and the coordinate system
    // checked next have to come from the files and not from memory.
    source.Close();
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(source.GetDescription(), "Roads and rivers");
    EXPECT_EQ(source.GetPrjCoordSys().GetTypeID(), PCS_WGS_1984_UTM_1N);
    // Close saves a modified data source.
    source.SetDescription("Rivers");
    source.Close();

    // The bytes are taken after Close has saved "Rivers". They are the state that the read-only
    // session below has to leave alone.
    const FileBytes kdb = ReadFile(dir.File("keep.kdb")), kdd = ReadFile(dir.File("keep.kdd"));
    source.GetConnectionInfo().m_bReadOnly = 1;
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(source.GetDescription(), "Rivers");
    // The change is accepted in memory, and Close would save it in a writable session. With
    // m_bReadOnly set, SaveInfo and Execute answer false and Close must drop the change without
    // writing.
    source.SetDescription("Lakes");
    EXPECT_FALSE(source.SaveInfo());
    EXPECT_FALSE(source.Execute("DELETE FROM VnFieldInfo"));
    source.Close();
    EXPECT_EQ(ReadFile(dir.File("keep.kdb")), kdb);
    EXPECT_EQ(ReadFile(dir.File("keep.kdd")), kdd);
}

TEST_F(KdbSource, EachRefusalOfOpenHasItsId)
{
    TempFolder dir("refuse");
    const std::string server = dir.File("r.kdb");
    ASSERT_TRUE(CreateDatabase(server));
    // Both files are kept in memory and written back before each case, so the damage of one case
    // does not carry over into the next.
    const FileBytes kdb = ReadFile(dir.File("r.kdb")), kdd = ReadFile(dir.File("r.kdd"));
    // The damage is stored as a function because it must run inside the loop, after the files have
    // been restored. Doing it while the table is built would damage the files only once.
    const struct {
        const char* what;
        int id;
        std::function<void()> damage;
    } cases[] = {
        {"no .kdd", 29588, [&] { std::remove(dir.File("r.kdd").c_str()); }},
        {"no .kdb", 29588, [&] { std::remove(dir.File("r.kdb").c_str()); }},
        {"not a compound file", 19026, [&] { WriteFile(dir.File("r.kdb"), FileBytes(9000, 'k')); }},
        {"no Datasets", 30066, [&] { StoreEditor(dir.File("r.kdb")).Root()->RemoveElement("Datasets"); }},
        {"no KdbInfo", 30068, [&] { StoreEditor(dir.File("r.kdb")).Root()->RemoveElement("KdbInfo"); }},
        {"KdbInfo a file", 30068,
         [&] {
             // The editor lives until the end of the lambda, so it is gone before the loop reads
             // the damaged bytes. The folder is removed first, then a plain file takes its name;
             // Open answers with the same id as when the folder is missing.
             StoreEditor e(dir.File("r.kdb"));
             e.Root()->RemoveElement("KdbInfo");
             StoreEditor::Put(e.Root(), "KdbInfo", FileBytes(40, 1));
         }},
        {"no Info", 30067,
         [&] { StoreEditor(dir.File("r.kdb")).Root()->GetSubFolder("KdbInfo")->RemoveElement("Info"); }},
        {"version 5001", 29174,
         [&] {
             // The header is the usual one and the record is a default one in all but its version,
             // so the refusal can only come from the 5001.
             StoreEditor e(dir.File("r.kdb"));
             QlKdbDataSourceInfo info;
             info.SetVersion(5001);
             StoreEditor::Put(e.Root()->GetSubFolder("KdbInfo"), "Info", Written([&](KdbWriter& w) {
                                  KdbFileHeader::SourceInfo().Write(w);
                                  info.Write(w);
                              }));
         }},
    };
    for (const auto& c : cases) {
        WriteFile(dir.File("r.kdb"), kdb);
        WriteFile(dir.File("r.kdd"), kdd);
        c.damage();
        // The reference is the damaged state and not the sound one: Open must neither repair the
        // files nor change them further while it refuses.
        const FileBytes damagedKdb = ReadFile(dir.File("r.kdb")), damagedKdd = ReadFile(dir.File("r.kdd"));
        RestartLog();
        QlKdbPlusDataSource source;
        Point(source, server);
        EXPECT_FALSE(source.Open()) << c.what;
        EXPECT_FALSE(source.IsConnected());
        // The whole list is compared, so a second record from the provider fails the case just as
        // a wrong id does.
        EXPECT_EQ(ProviderIds(), std::vector<int>{c.id}) << c.what;
        EXPECT_EQ(source.GetLastRefusal(), QlKdbPlusDataSource::Refused);
        EXPECT_EQ(ReadFile(dir.File("r.kdb")), damagedKdb) << c.what;
        EXPECT_EQ(ReadFile(dir.File("r.kdd")), damagedKdd) << c.what;
    }
    // The text of 19026 names the file.
    WriteFile(dir.File("r.kdb"), FileBytes(9000, 'k'));
    RestartLog();
    QlKdbPlusDataSource source;
    Point(source, server);
    EXPECT_FALSE(source.Open());
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByResID;
    def.m_strOperator = "=";
    def.m_nResID = 19026;
    QlArray<QlLogItem> items;
    QlLogFile::GetInstance(true).Query(def, items);
    // Exactly one record may carry this id, and the assertion also protects the access to items[0]
    // below.
    ASSERT_EQ(items.GetSize(), 1);
    EXPECT_NE(std::string(items[0].m_strDescription.Cstr()).find(dir.File("r.kdb")), std::string::npos);
}

namespace {

// The text of the newest record of the file database's classes.
std::string KdbSourceNewestText()
{
    // The search runs backwards from the newest record and skips those logged by code outside the
    // two source folders. With no match the text is empty, and looking for a non-empty name in it
    // fails, so a refusal that logs nothing is noticed.
    const QlArray<QlLogItem> items = LoggedItems();
    for (int i = items.GetSize() - 1; i >= 0; --i)
        if (std::string(items[i].m_strCodeFile.Cstr()).find("Src/KdbPlusEngine/") != std::string::npos ||
            std::string(items[i].m_strCodeFile.Cstr()).find("Src/Engine/") != std::string::npos)
            return items[i].m_strDescription.Cstr();
    return std::string();
}

}  // namespace

// Each refusal leaves a record that names the path, name or value refused.
TEST_F(KdbSource, RefusalsNameWhatTheyRefuse)
{
    TempFolder dir("named");
    const std::string server = dir.File("n.kdb");
    QlKdbPlusDataSource source;
    Point(source, server);
    ASSERT_TRUE(source.Create());
    QlDatasetVectorInfo info;
    info.m_strName = "Roads";
    info.m_nType = QlDataset::Line;
    QlDatasetVector* roads = source.CreateDatasetVector(info);
    ASSERT_NE(roads, nullptr);
    ASSERT_TRUE(roads->CreateField("Name", QlFieldInfo::Text, 20, 0));
    // A real directory with a .kdb name, used by the "Open on a folder" case. It has to exist, or
    // that case would only test a missing file.
    ASSERT_EQ(::mkdir(dir.File("folder.kdb").c_str(), 0700), 0);
    // Counted after "Name" has been added. The three refused fields must leave this number as it
    // is, which the last line of the test checks.
    const int fields = roads->GetFieldCount();
    // Each act answers true if the operation went through, so false is the wanted result
    // throughout. The third member is the piece of text that the newest record must contain.
    const struct {
        const char* what;
        std::function<bool()> act;
        std::string named;
    } cases[] = {
        {"a field name that is not valid", [&] { return roads->CreateField("1 bad", QlFieldInfo::Text, 20, 0) != 0; },
         "1 bad"},
        {"a field name taken", [&] { return roads->CreateField("Name", QlFieldInfo::Int32, 4, 0) != 0; }, "Name"},
        {"a field type out of range",
         [&] { return roads->CreateField("Odd", QlFieldInfo::FieldType(99), 4, 0) != 0; }, "Odd"},
        {"a dataset name that is not valid",
         [&] {
             QlDatasetVectorInfo bad = info;
             bad.m_strName = "9 lives";
             return source.CreateDatasetVector(bad) != nullptr;
         },
         "9 lives"},
        {"a rename to a name taken",
         [&] {
             // "Rails" is created soundly so that only the rename can be refused. If the creation
             // itself fails, the act answers true and the case fails, instead of passing without a
             // rename having been tried.
             QlDatasetVectorInfo other = info;
             other.m_strName = "Rails";
             QlDatasetVector* rails = source.CreateDatasetVector(other);
             return !rails || rails->Rename("Roads") != 0;
         },
         "Roads"},
        {"Create with an empty server",
         [&] {
             QlKdbPlusDataSource empty;
             return empty.Create() != 0;
         },
         "server"},
        {"Open with an empty server",
         [&] {
             QlKdbPlusDataSource empty;
             return empty.Open() != 0;
         },
         "server"},
        {"Open on a folder",
         [&] {
             QlKdbPlusDataSource folder;
             Point(folder, dir.File("folder.kdb"));
             return folder.Open() != 0;
         },
         dir.File("folder.kdb")},
        {"Open with the .kdd missing",
         [&] {
             QlKdbPlusDataSource lone;
             Point(lone, dir.File("lone.kdb"));
             // The content is no compound file either, yet the record has to name lone.kdd: the
             // missing partner is what gets reported here.
             WriteFile(dir.File("lone.kdb"), FileBytes(100, 'x'));
             return lone.Open() != 0;
         },
         dir.File("lone.kdd")},
    };
    for (const auto& c : cases) {
        // Restarted for each case, so that the newest text cannot be one left by the case before.
        RestartLog();
        EXPECT_FALSE(c.act()) << c.what;
        const std::string text = KdbSourceNewestText();
        EXPECT_NE(text.find(c.named), std::string::npos) << c.what << ": " << text;
    }
    EXPECT_EQ(roads->GetFieldCount(), fields);
}

// A dataset whose files refuse its save fails the data source's save: a
// record names it and the pair stays at its last save, the other dataset's
// change with it.
TEST_F(KdbSource, ADatasetThatDoesNotSaveFailsTheSaveAndCommitsNothing)
{
    TempFolder dir("unsaved");
    const std::string server = dir.File("u.kdb");
    QlKdbPlusDataSource source;
    Point(source, server);
    ASSERT_TRUE(source.Create());
    QlDatasetVector* sets[2] = {};
    for (int i = 0; i < 2; ++i) {
        QlDatasetVectorInfo info;
        info.m_strName = i == 0 ? "Roads" : "Rivers";
        info.m_nType = QlDataset::Line;
        sets[i] = source.CreateDatasetVector(info);
        ASSERT_NE(sets[i], nullptr);
        // The test relies on both datasets being open, but not on whether CreateDatasetVector
        // leaves them so: an open one is taken as it is, a closed one is opened here.
        ASSERT_TRUE(sets[i]->IsOpen() || sets[i]->Open());
    }
    // This is the last good save. The bytes of the .kdd are copied right after it, and both
    // descriptions are still empty at this point, which is what the reopened pair must show.
    ASSERT_TRUE(source.SaveInfo());
    const FileBytes kdd = ReadFile(dir.File("u.kdd"));
    for (QlDatasetVector* set : sets) {
        set->SetDescription("changed");
        // Both datasets are marked as modified so that the coming save has work to do in each.
        // "Roads" could be saved alone, and its change shows whether the save is all or nothing.
        set->SetModifiedFlag(1);
    }
    // "Rivers" cannot read its "Metadata" any more.
    QlFileLogical* metadata = static_cast<QlKdbPlusDatasetVector*>(sets[1])->GetMetadataFile();
    ASSERT_NE(metadata, nullptr);
    // The first four bytes are overwritten through the open dataset's own file, so the damage
    // belongs to this session and is not yet committed to the .kdb.
    metadata->SeekToBegin();
    metadata->Write("XXXX", 4);
    RestartLog();
    EXPECT_FALSE(source.SaveInfo());
    bool named = false;
    const QlArray<QlLogItem> items = LoggedItems();
    // All records are searched, as others may stand around the wanted one. The id and the name
    // "Rivers" must be found in the same record.
    for (int i = 0; i < items.GetSize(); ++i)
        named = named || (items[i].m_nResID == 39288 &&
                          std::string(items[i].m_strDescription.Cstr()).find("Rivers") != std::string::npos);
    EXPECT_TRUE(named);
    // Close saves a modified data source too, so the files are compared after it: neither the
    // refused SaveInfo nor Close may commit a part of the changes.
    source.Close();
    EXPECT_EQ(ReadFile(dir.File("u.kdd")), kdd);
    ASSERT_TRUE(source.Open());
    for (const char* name : {"Roads", "Rivers"}) {
        QlDataset* set = source.GetDataset(QlString(name));
        ASSERT_NE(set, nullptr) << name;
        // "Rivers" opens again, so the overwritten "Metadata" did not reach the file, and "Roads"
        // has lost its new description along with it.
        ASSERT_TRUE(set->Open()) << name;
        EXPECT_EQ(std::string(set->GetDescription().Cstr()), "") << name;
    }
}

// One data source writes a file database at a time: a second writable open
// of an open one is refused and changes nothing; the first one goes on.
TEST_F(KdbSource, ASecondWritableOpenIsRefusedWhileTheFirstIsOpen)
{
    TempFolder dir("locked");
    const std::string server = dir.File("l.kdb");
    ASSERT_TRUE(CreateDatabase(server));
    QlKdbPlusDataSource first;
    Point(first, server);
    ASSERT_TRUE(first.Open());
    const FileBytes kdb = ReadFile(dir.File("l.kdb")), kdd = ReadFile(dir.File("l.kdd"));
    {
        // The inner block destroys the second data source before the files are compared, so
        // whatever its destructor does is covered by the comparison too.
        RestartLog();
        QlKdbPlusDataSource second;
        Point(second, server);
        EXPECT_FALSE(second.Open());
        EXPECT_FALSE(second.IsConnected());
        EXPECT_EQ(ProviderIds(), std::vector<int>{39287});
    }
    EXPECT_TRUE(ReadFile(dir.File("l.kdb")) == kdb);
    EXPECT_TRUE(ReadFile(dir.File("l.kdd")) == kdd);
    // The refusal must not have disturbed the first session, which can still save. After its Close
    // the way is free again and the third data source opens the pair for writing.
    EXPECT_TRUE(first.SaveInfo());
    first.Close();
    QlKdbPlusDataSource after;
    Point(after, server);
    EXPECT_TRUE(after.Open());
}

TEST_F(KdbSource, BadFilesAreRefusedAndLeftAsTheyWere)
{
    TempFolder dir("bad");
    // Two separate databases, each sound by itself. Swapping single files between them shows that
    // Open checks whether the two files of a pair belong together, not just whether each can be
    // read.
    const std::string a = dir.File("a.kdb"), b = dir.File("b.kdb");
    ASSERT_TRUE(CreateDatabase(a));
    ASSERT_TRUE(CreateDatabase(b));
    const FileBytes kdb = ReadFile(a), kdd = ReadFile(dir.File("a.kdd"));
    std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"kdd not a database", [&] { WriteFile(dir.File("a.kdd"), FileBytes(5000, 'd')); }},
        {"kdd of another database", [&] { WriteFile(dir.File("a.kdd"), ReadFile(dir.File("b.kdd"))); }},
        {"kdb of another database", [&] { WriteFile(a, ReadFile(b)); }},
        {"kdd without VnFieldInfo",
         [&] {
             // The old file is removed first so that a new, empty database can take its place. It
             // opens as a database but lacks the field-information table.
             std::remove(dir.File("a.kdd").c_str());
             QlDaoDatabase db;
             db.Create(dir.File("a.kdd").c_str());
             db.Close();
         }},
    };
    // Cut at every block boundary and inside blocks.
    for (size_t cut = 0; cut < kdb.size(); cut += 4096) {
        for (size_t at : {cut, cut + 100}) {
            if (at < kdb.size())
                cases.push_back({"kdb cut at " + std::to_string(at), [&, at] {
                                     WriteFile(a, FileBytes(kdb.begin(), kdb.begin() + long(at)));
                                 }});
        }
    }
    for (const auto& c : cases) {
        WriteFile(a, kdb);
        WriteFile(dir.File("a.kdd"), kdd);
        c.second();
        const FileBytes damagedKdb = ReadFile(a), damagedKdd = ReadFile(dir.File("a.kdd"));
        RestartLog();
        QlKdbPlusDataSource source;
        Point(source, a);
        EXPECT_FALSE(source.Open()) << c.first;
        // Only the presence of some record is asked for, not a certain id, since the cases break
        // the files in different places.
        EXPECT_FALSE(AllIds().empty()) << c.first;
        // The same damage must also be refused in read-only mode, so that the flag does not become
        // a way past the checks.
        source.GetConnectionInfo().m_bReadOnly = 1;
        EXPECT_FALSE(source.Open()) << c.first;
        EXPECT_EQ(ReadFile(a), damagedKdb) << c.first;
        EXPECT_EQ(ReadFile(dir.File("a.kdd")), damagedKdd) << c.first;
    }
}

TEST_F(KdbSource, TheRegistryFollowsTheDatasetFolders)
{
    TempFolder dir("fill");
    const std::string server = dir.File("fill.kdb");
    ASSERT_TRUE(CreateDatabase(server));
    {
        // The folders are written in a block of their own, so the editor has let go of the file
        // before the data source opens it.
        StoreEditor e(server);
        ASSERT_TRUE(e.IsOpen());
        QlFolder* sets = e.Datasets();
        e.AddVector(sets, "Roads", VectorRecord(3));
        // Six of the entries written here are left out of the registry: "Bad]Name", "Tins", "Sid",
        // "Ecw", "Lonely" and "NoInfo". None of them makes Open fail; the remaining four are
        // listed in the order checked below.
        e.AddVector(sets, "Bad]Name", VectorRecord(1));
        e.AddVector(sets, "Tins", VectorRecord(155));
        e.AddRaster("Photo", 81);
        e.AddRaster("Sid", 82);
        e.AddRaster("Ecw", 85);
        QlFolder* net = e.AddVector(sets, "Net", VectorRecord(4));
        KdbVectorInfoRecord node = VectorRecord(1);
        // The record has 7 objects but a next id of only 3. GetNextId answers 8 further down, that
        // is 7 + 1, so a stored value that is too low is not used.
        node.objectCount = 7;
        node.nextId = 3;
        e.AddVector(net, "Net_Node", node);
        e.AddVector(sets, "Lonely", VectorRecord(4));  // a network without its node dataset
        QlFolder* none = nullptr;
        sets->CreateFolder("NoInfo", none);
        KdbVectorInfoRecord ids = VectorRecord(5);
        // Here the largest id decides: 10 against a stored next id of 4 gives 11. Handing out 4
        // could repeat an id already in use.
        ids.largestId = 10;
        ids.nextId = 4;
        e.AddVector(sets, "Towns", ids);
    }
    QlKdbPlusDataSource source;
    Point(source, server);
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(Names(source), (std::vector<std::string>{"Roads", "Photo", "Net", "Towns"}));
    EXPECT_EQ(ProviderIds(), std::vector<int>{39153});
    // The lookup ignores case: "roads" finds the dataset whose name and table name are "Roads".
    auto* roads = dynamic_cast<QlKdbPlusDatasetVector*>(source.GetDataset("roads"));
    ASSERT_NE(roads, nullptr);
    EXPECT_EQ(roads->GetType(), QlDataset::Line);
    EXPECT_EQ(std::string(roads->GetTableName().Cstr()), "Roads");
    EXPECT_EQ(roads->GetNextId(), 1);
    auto* photo = dynamic_cast<QlKdbPlusDatasetRaster*>(source.GetDataset("Photo"));
    ASSERT_NE(photo, nullptr);
    EXPECT_TRUE(photo->IsRaster());
    EXPECT_EQ(photo->GetGrid().width, 100);
    EXPECT_EQ(photo->GetGrid().height, 80);
    // Registering a raster dataset and opening it are separate matters. The grid's size is already
    // known from the stored record although Open answers false.
    EXPECT_FALSE(photo->Open());
    auto* net = dynamic_cast<QlKdbPlusDatasetVector*>(source.GetDataset("Net"));
    ASSERT_NE(net, nullptr);
    auto* nodes = dynamic_cast<QlKdbPlusDatasetVector*>(net->GetChildDataset());
    ASSERT_NE(nodes, nullptr);
    EXPECT_EQ(std::string(nodes->GetName().Cstr()), "Net_Node");
    EXPECT_EQ(nodes->GetParentDataset(), net);
    EXPECT_EQ(nodes->GetNextId(), 8);
    auto* towns = dynamic_cast<QlKdbPlusDatasetVector*>(source.GetDataset("Towns"));
    ASSERT_NE(towns, nullptr);
    EXPECT_EQ(towns->GetNextId(), 11);
    source.Close();
    // Close empties the registry, so the dataset pointers taken above are not used after this
    // point.
    EXPECT_EQ(source.GetDatasetCount(), 0);
}

TEST_F(KdbSource, APasswordDeciphersTheDatasetsAndGuardsTheAttributeDatabase)
{
    TempFolder dir("password");
    const std::string server = dir.File("p.kdb");
    ASSERT_TRUE(CreateDatabase(server, "abc"));
    {
        StoreEditor e(server);
        e.AddVector(e.Datasets(), "Parcels", VectorRecord(5, "abc"), "abc");
        e.AddRaster("Photo", 81);
    }
    // The attribute database opens only with the setting's password.
    {
        QlDaoDatabase kdd;
        EXPECT_THROW(kdd.Open(dir.File("p.kdd").c_str()), QlDaoException);
        // The password of the data source is not the one of the attribute database. That database
        // has a fixed one of its own, which GetJetPassword returns, and the user's password is
        // refused there just like none at all.
        EXPECT_THROW(kdd.Open(dir.File("p.kdd").c_str(), false, true, ";PWD=abc"), QlDaoException);
        kdd.Open(dir.File("p.kdd").c_str(), false, true, ";PWD=Qanvitre");
        EXPECT_TRUE(kdd.HasPassword());
        EXPECT_TRUE(kdd.IsEncrypted());
    }
    EXPECT_EQ(std::string(QlKdbPlusDataSource::GetJetPassword().Cstr()), "Qanvitre");
    // A wrong or missing password is refused with its record, the files
    // untouched; the key derivation folds the case of ASCII letters.
    const struct {
        const char* password;
        unsigned char encrypt;
        bool opens;
        std::vector<std::string> names;
    } cases[] = {
        {"abc", 1, true, {"Parcels", "Photo"}},
        {"ABC", 1, true, {"Parcels", "Photo"}},
        {"xyz", 1, false, {}},
        {"", 1, false, {}},
        {"", 0, false, {}},
        {"abc", 0, false, {}},
    };
    const FileBytes kdb = ReadFile(server), kdd = ReadFile(dir.File("p.kdd"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.password) + (c.encrypt ? ", encrypt" : ""));
        RestartLog();
        QlKdbPlusDataSource source;
        Point(source, server, c.password);
        source.GetConnectionInfo().m_bEncrypt = c.encrypt;
        EXPECT_EQ(source.Open() != 0, c.opens);
        EXPECT_EQ(Names(source), c.names);
        EXPECT_EQ(source.GetLastRefusal(),
                  c.opens ? QlKdbPlusDataSource::NotRefused : QlKdbPlusDataSource::WrongPassword);
        // A successful open must leave no provider record at all, and a refused one exactly one.
        EXPECT_EQ(ProviderIds(), c.opens ? std::vector<int>{} : std::vector<int>{39340});
        source.Close();
        EXPECT_EQ(ReadFile(server), kdb);
        EXPECT_EQ(ReadFile(dir.File("p.kdd")), kdd);
    }

    // HasPassword: true only for a refused password; the data source stays closed.
    // (without the encrypt flag the setting's password is not passed)
    QlKdbPlusDataSource probe;
    probe.GetConnectionInfo().m_bEncrypt = 0;
    EXPECT_TRUE(probe.HasPassword(server.c_str()));
    EXPECT_FALSE(probe.IsConnected());
    // A file that is missing fails to open as well, but not because of its password, so the answer
    // is false.
    EXPECT_FALSE(probe.HasPassword(dir.File("missing.kdb").c_str()));
    ASSERT_TRUE(CreateDatabase(dir.File("plain.kdb")));
    EXPECT_FALSE(probe.HasPassword(dir.File("plain.kdb").c_str()));
    EXPECT_FALSE(probe.IsConnected());
    // A file database without a password opens with the encrypt flag set or not.
    for (unsigned char encrypt : {0, 1}) {
        QlKdbPlusDataSource plain;
        Point(plain, dir.File("plain.kdb"));
        plain.GetConnectionInfo().m_bEncrypt = encrypt;
        EXPECT_TRUE(plain.Open());
    }
}

// A session with a wrong password writes nothing: no dataset is made under
// its key, and the owner's password still sees the file whole. A file older
// than the password check is judged by its datasets' records.
TEST_F(KdbSource, AWrongPasswordChangesNothingTheOwnerSees)
{
    TempFolder dir("wrongpassword");
    const std::string server = dir.File("w.kdb");
    {
        // The owner's data source goes out of scope before the bytes are read, so they are those
        // of a finished session.
        QlKdbPlusDataSource owner;
        Point(owner, server, "owner");
        ASSERT_TRUE(owner.Create());
        QlDatasetVectorInfo info;
        info.m_strName = "Roads";
        info.m_nType = QlDataset::Line;
        ASSERT_NE(owner.CreateDatasetVector(info), nullptr);
    }
    const FileBytes kdb = ReadFile(server), kdd = ReadFile(dir.File("w.kdd"));
    {
        QlKdbPlusDataSource intruder;
        Point(intruder, server, "guess");
        EXPECT_FALSE(intruder.Open());
        // A caller may carry on after a refused Open. Creating a dataset and saving must both fail
        // on the data source that stayed closed, or data under the wrong key could reach the
        // owner's file.
        QlDatasetVectorInfo info;
        info.m_strName = "Rivers";
        info.m_nType = QlDataset::Line;
        EXPECT_EQ(intruder.CreateDatasetVector(info), nullptr);
        EXPECT_FALSE(intruder.SaveInfo());
    }
    EXPECT_EQ(ReadFile(server), kdb);
    EXPECT_EQ(ReadFile(dir.File("w.kdd")), kdd);

    // Without the check (0) the first vector dataset's record decides.
    {
        StoreEditor e(server);
        // These are the same bytes that Create writes for a database without a password. Only
        // "Info" is replaced; the record of "Roads" is still under the owner's password and is all
        // that is left to judge by.
        const FileBytes unchecked = Le().Header("VnSI", 2001999, 1, 0)
                                        .Head(0, 2001, 0, 24)
                                        .U32(0).U32(5000).U32(0).U32(10000).U32(10000).U32(0)
                                        .b;
        ASSERT_NE(StoreEditor::Put(e.Root()->GetSubFolder("KdbInfo"), "Info", unchecked), nullptr);
    }
    // Three outcomes are expected: "guess" is refused with 39340, the empty password opens but
    // lists no dataset, and "owner" opens and lists "Roads".
    for (const char* password : {"guess", "", "owner"}) {
        SCOPED_TRACE(password);
        RestartLog();
        QlKdbPlusDataSource source;
        Point(source, server, password);
        source.GetConnectionInfo().m_bEncrypt = 1;
        const bool owner = std::string(password) == "owner";
        // An empty password cannot be judged: the datasets of another key
        // are left out as before.
        const bool opens = owner || !*password;
        EXPECT_EQ(source.Open() != 0, opens);
        EXPECT_EQ(Names(source), owner ? std::vector<std::string>{"Roads"} : std::vector<std::string>{});
        if (*password) {
            EXPECT_EQ(ProviderIds(), owner ? std::vector<int>{} : std::vector<int>{39340});
        }
    }
}

TEST_F(KdbSource, StatementsRunOnTheAttributeDatabaseAndLastPastClose)
{
    TempFolder dir("execute");
    const std::string server = dir.File("e.kdb");
    ASSERT_TRUE(CreateDatabase(server));
    QlKdbPlusDataSource source;
    Point(source, server);
    // Before Open there is no attribute database to run on, so the statement has to fail.
    EXPECT_FALSE(source.Execute("DELETE FROM VnFieldInfo"));
    ASSERT_TRUE(source.Open());
    // Four of the eight columns are given. The required format and updatable columns have defaults
    // in the table's definition, so the row is accepted without them.
    EXPECT_TRUE(source.Execute("INSERT INTO VnFieldInfo (VnTableName, VnFieldName, VnFieldCaption, VnFieldDomain) "
                               "VALUES ('Roads', 'Width', 'Width', '')"));
    EXPECT_FALSE(source.Execute("INSERT INTO Nowhere VALUES (1)"));
    EXPECT_FALSE(source.Execute("this is no statement"));
    source.Close();
    QlDaoDatabase kdd;
    kdd.Open(dir.File("e.kdd").c_str());
    QlDaoTableDefInfo info;
    kdd.GetTableDefInfo("VnFieldInfo", info);
    // The database is read without the data source, after its Close. One record means that the
    // insert was kept and that the two refused statements added nothing.
    EXPECT_EQ(info.recordCount, 1);
}

TEST_F(KdbSource, TypesStubsAndTheEngineNames)
{
    QlKdbPlusDataSource source;
    const QlDataSource& base = source;
    std::vector<int> supported;
    // The whole range from 0 to 255 is tried, so a type that becomes supported by accident is
    // noticed as well as one that is lost.
    for (int t = 0; t < 256; ++t)
        if (base.IsSupport(QlDataset::DatasetType(t)))
            supported.push_back(t);
    EXPECT_EQ(supported, (std::vector<int>{0, 1, 3, 4, 5, 7, 35, 81, 83, 84, 101, 103, 105, 137, 149, 155}));
    EXPECT_FALSE(base.IsSupport(QlEngAction(1)));
    EXPECT_EQ(source.GetEngineType(), 14);
    // The two calls on the same object give different names: the answer depends on whether it is
    // asked through the const base reference or through the data source's own type.
    EXPECT_EQ(base.GetEngineName(), "KDB Plus Engine");
    EXPECT_EQ(source.GetEngineName(), "Vornel Spatial Database(KDB)");
    EXPECT_FALSE(source.ChangePassword("new"));
    // No transaction starts: the flag is answered and the lack logged.
    RestartLog();
    // The answer follows m_bTransacted, false at first and true once it is set. Each call logs
    // 39342, hence the id twice in the list.
    EXPECT_FALSE(source.BeginTrans());
    source.GetConnectionInfo().m_bTransacted = 1;
    EXPECT_TRUE(source.BeginTrans());
    EXPECT_EQ(ProviderIds(), (std::vector<int>{39342, 39342}));
    // The ids are next read after CreateDatasetTopo. The single 29049 expected there also shows
    // that the calls in between leave no provider record.
    RestartLog();
    EXPECT_FALSE(source.Connect());
    EXPECT_FALSE(source.RepairDatabase("a", "b"));
    EXPECT_TRUE(source.WriteLog("", "", "", "", ""));
    EXPECT_EQ(source.GetLogLevel(), 0);
    EXPECT_EQ(source.GetMetaData(), nullptr);
    EXPECT_TRUE(source.GetDateCreated() == QlTime(0LL));
    EXPECT_TRUE(source.GetDateLastUpdated() == QlTime(0LL));
    EXPECT_EQ(source.CreateDatasetTopo("Topo"), nullptr);
    EXPECT_EQ(ProviderIds(), std::vector<int>{29049});

    TempFolder dir("kdb5");
    ASSERT_TRUE(CreateDatabase(dir.File("k.kdb")));
    EXPECT_TRUE(QlKdbPlusDataSource::IsKdb5File(dir.File("k.kdb").c_str()));
    // k.kdb lies in the same folder, yet the answer is no: the path is taken as given here,
    // without the change of extension that Create makes.
    EXPECT_TRUE(QlKdbPlusDataSource::IsKdb5File(dir.File("k.xyz").c_str()) == 0);
    {
        // A valid compound file that lacks the folders of a file database. The format alone is not
        // enough for IsKdb5File, and the ten bytes of text below are not even that.
        QlStorehouse store;
        ASSERT_TRUE(store.Create(dir.File("plain.kdb").c_str(), 512));
    }
    EXPECT_FALSE(QlKdbPlusDataSource::IsKdb5File(dir.File("plain.kdb").c_str()));
    WriteFile(dir.File("text.kdb"), FileBytes(10, 't'));
    EXPECT_FALSE(QlKdbPlusDataSource::IsKdb5File(dir.File("text.kdb").c_str()));
}

}  // namespace
