// Compaction of a file database: the copy beside the pair, the checks before
// the swap, the swap a reopen finishes, and kills and a full disk at every
// write, sync, rename and delete.
#include "CompoundFile/QlFileDisk.h"
#include "Dao/QlDaoSaveRecord.h"
#include "Dao/QlDaoStatement.h"
#include "Base/QlTextCodec.h"
#include "KdbPlusEngine/KdbDatasetTestUtil.h"
#include "KdbPlusEngine/KdbGeometryTestUtil.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"
#include "KdbPlusEngine/KdbFileSwap.h"
#include "KdbPlusEngine/KdbKillHarness.h"
#include "Project/QlPrjCoordSys.h"

#include <dirent.h>
#include <set>

using namespace KdbTest;

namespace {

class KdbCompact : public ::testing::Test {
protected:
    void SetUp() override { RestartLog(); }
    void TearDown() override
    {
        KdbFileSwap::SetHook(nullptr);
        QlLogFile::GetInstance(true).Close(1);
    }
};

std::set<std::string> FolderNames(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.')
                names.insert(e->d_name);
        ::closedir(dir);
    }
    return names;
}

bool Logged(int id)
{
    for (int logged : ProviderIds())
        if (logged == id)
            return true;
    return false;
}

// What a compaction must keep, read from an open data source.
std::string Summary(QlKdbPlusDataSource& source)
{
    std::string text = std::string(source.GetDescription().Cstr()) + "|" +
                       std::to_string(source.GetPrjCoordSys().GetTypeID());
    for (int i = 0; i < source.GetDatasetCount(); ++i) {
        QlDataset* d = source.GetDataset(i);
        // A vector dataset's description comes from its "Metadata" at opening.
        if (!d->IsOpen())
            d->Open();
        text += "|" + std::string(d->GetName().Cstr()) + ":" + std::to_string(d->GetType()) + ":" +
                d->GetDescription().Cstr();
    }
    return text;
}

// The token of the pair: a compacted pair has a new one.
std::vector<unsigned char> Token(QlKdbPlusDataSource& source)
{
    QlDaoSaveRecord record;
    QlDaoSaveRecord::Read(source.GetDatabase(), record);
    return record.token;
}

// Whether this build's recordsets add records (a copy of an empty dataset
// appends through them).
bool CanAppend()
{
    Database probe("probe");
    if (!probe.ok || !probe.Create("R", QlDataset::Region) || !probe.Create("N", QlDataset::Network))
        return false;
    const bool ok = probe.source.CopyDataset(probe.Vector("R"), "R2", QlDataCodec::CodecType(0), 0) != nullptr &&
                    probe.source.CopyDataset(probe.Vector("N"), "N2", QlDataCodec::CodecType(0), 0) != nullptr;
    RestartLog();
    return ok;
}

// A database with a description and a coordinate system and, when asked, a
// tabular, a region and a network dataset; closed.
void Fill(Database& db, bool datasets = true)
{
    ASSERT_TRUE(db.ok);
    if (!datasets) {
        db.source.SetDescription("kept");
        db.source.SetPrjCoordSys(QlPrjCoordSys(PCS_WGS_1984_UTM_1N));
        ASSERT_TRUE(db.source.SaveInfo());
        db.source.Close();
        return;
    }
    ASSERT_TRUE(db.Create("T", QlDataset::Tabular));
    QlKdbPlusDatasetVector* region = db.Create("R", QlDataset::Region);
    ASSERT_TRUE(region);
    ASSERT_TRUE(db.Create("N", QlDataset::Network));
    ASSERT_TRUE(region->IsOpen() || region->Open());
    region->SetDescription("regions");
    region->SetModifiedFlag(1);
    db.source.SetDescription("kept");
    db.source.SetPrjCoordSys(QlPrjCoordSys(PCS_WGS_1984_UTM_1N));
    ASSERT_TRUE(db.source.SaveInfo());
    db.source.Close();
}

TEST_F(KdbCompact, KeepsEveryDatasetAndRecordAndLeavesOnlyThePair)
{
    if (!CanAppend())
        GTEST_SKIP() << "the recordsets of this build do not add records yet";
    Database db("compact");
    Fill(db);
    ASSERT_TRUE(db.source.Open());
    const std::string before = Summary(db.source);
    const auto token = Token(db.source);
    ASSERT_TRUE(db.source.Compact(0));
    EXPECT_TRUE(db.source.IsConnected());
    EXPECT_EQ(Summary(db.source), before);
    EXPECT_NE(Token(db.source), token);
    ASSERT_TRUE(db.Reopen());
    EXPECT_EQ(Summary(db.source), before);
    EXPECT_EQ(Summary(db.source), "kept|" + std::to_string(PCS_WGS_1984_UTM_1N) + "|T:0:|R:5:regions|N:4:");
    db.source.Close();
    EXPECT_EQ(FolderNames(db.dir.path), (std::set<std::string>{"d.kdb", "d.kdd"}));
}

TEST_F(KdbCompact, KeepsTheRecordsOfADatabaseWithoutDatasets)
{
    Database db("compactempty");
    Fill(db, false);
    ASSERT_TRUE(db.source.Open());
    const auto token = Token(db.source);
    ASSERT_TRUE(db.source.Compact(0));
    EXPECT_NE(Token(db.source), token);
    ASSERT_TRUE(db.Reopen());
    EXPECT_EQ(Summary(db.source), "kept|" + std::to_string(PCS_WGS_1984_UTM_1N));
    db.source.Close();
    std::set<std::string> names = FolderNames(db.dir.path);
    names.erase("d.kdd-journal");
    EXPECT_EQ(names, (std::set<std::string>{"d.kdb", "d.kdd"}));
}

TEST_F(KdbCompact, RefusesAndLeavesBothFilesUntouched)
{
    struct Case {
        const char* name;
        std::function<void(Database&)> set;
        int logged;
    };
    const std::vector<Case> cases = {
        {"read-only", [](Database& db) { db.source.GetConnectionInfo().m_bReadOnly = 1; }, 0},
        {"closed", [](Database&) {}, 0},
        // A dataset of another password is not registered: a copy would drop it.
        {"hidden dataset",
         [](Database& db) {
             StoreEditor e(db.kdb);
             e.AddVector(e.Datasets(), "Ghost", VectorRecord(5, "other"), "other");
         },
         39260},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestartLog();
        Database db("refuse", "secret");
        ASSERT_TRUE(db.ok);
        ASSERT_TRUE(db.Create("R", QlDataset::Region));
        db.source.Close();
        c.set(db);
        const FileBytes kdb = ReadFile(db.kdb), kdd = ReadFile(db.dir.File("d.kdd"));
        if (std::string(c.name) != "closed") {
            ASSERT_TRUE(db.source.Open());
        }
        EXPECT_FALSE(db.source.Compact(0));
        db.source.Close();
        EXPECT_EQ(ReadFile(db.kdb), kdb);
        EXPECT_EQ(ReadFile(db.dir.File("d.kdd")), kdd);
        EXPECT_EQ(FolderNames(db.dir.path), (std::set<std::string>{"d.kdb", "d.kdd"}));
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged));
        }
    }
}

// The swap stopped at each of its steps: Open finishes it (the new pair) or,
// with no marker, removes the copy (the old pair); a marker naming other
// files, or a read-only open, is refused and nothing is touched.
TEST_F(KdbCompact, OpenFinishesOrRefusesAStoppedSwap)
{
    struct Case {
        const char* name;
        // Steps done after the copy was made: 0 marker only, 1 ".kdb"
        // linked, 2 ".kdb" renamed, 3 ".kdd" renamed; -1 no marker.
        int steps;
        const char* marker;  // null: the true one
        bool readOnly;
        const char* description;  // after the open; null: refused
        int logged;
    };
    const std::vector<Case> cases = {
        {"no marker: the copy goes", -1, nullptr, false, "old", 0},
        {"marker only", 0, nullptr, false, "new", 39263},
        {"kdb linked", 1, nullptr, false, "new", 39263},
        {"kdb renamed", 2, nullptr, false, "new", 39263},
        {"both renamed", 3, nullptr, false, "new", 39263},
        {"read-only", 2, nullptr, true, nullptr, 39265},
        {"marker outside the folder", 0, "KDBSWAP 1\n../d~compact-AAAAAA\nd~old-AAAAAA\n", false, nullptr, 39264},
        {"marker of another pair", 0, "KDBSWAP 1\ne~compact-AAAAAA\nd~old-AAAAAA\n", false, nullptr, 39264},
        {"torn marker", 0, "KDBSWAP 1\nd~compact-AAAAAA\n", false, nullptr, 39264},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestartLog();
        TempFolder dir("swap");
        const std::string stem = dir.File("d"), copy = dir.File("d~compact-AAAAAA"), old = dir.File("d~old-AAAAAA");
        for (const auto& [server, text] : {std::pair<std::string, const char*>{stem, "old"}, {copy, "new"}}) {
            QlKdbPlusDataSource s;
            s.GetConnectionInfo().m_strServer = (server + ".kdb").c_str();
            ASSERT_TRUE(s.Create());
            s.SetDescription(text);
            ASSERT_TRUE(s.SaveInfo());
        }
        if (c.steps >= 0) {
            ASSERT_TRUE(KdbFileSwap::Begin(stem.c_str(), copy.c_str(), old.c_str()));
        }
        if (c.marker) {
            WriteFile(stem + "~swap", FileBytes(c.marker, c.marker + std::strlen(c.marker)));
        }
        if (c.steps >= 1) {
            ASSERT_EQ(::link((stem + ".kdb").c_str(), (old + ".kdb").c_str()), 0);
        }
        if (c.steps >= 2) {
            ASSERT_EQ(::rename((copy + ".kdb").c_str(), (stem + ".kdb").c_str()), 0);
        }
        if (c.steps >= 3) {
            ASSERT_EQ(::link((stem + ".kdd").c_str(), (old + ".kdd").c_str()), 0);
            ASSERT_EQ(::rename((copy + ".kdd").c_str(), (stem + ".kdd").c_str()), 0);
        }
        const std::set<std::string> files = FolderNames(dir.path);
        QlKdbPlusDataSource source;
        source.GetConnectionInfo().m_strServer = (stem + ".kdb").c_str();
        source.GetConnectionInfo().m_bReadOnly = c.readOnly ? 1 : 0;
        const bool opened = source.Open();
        if (c.description) {
            ASSERT_TRUE(opened);
            EXPECT_EQ(std::string(source.GetDescription().Cstr()), c.description);
            EXPECT_EQ(FolderNames(dir.path), (std::set<std::string>{"d.kdb", "d.kdd"}));
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(FolderNames(dir.path), files);
        }
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged));
        }
    }
}

// Every write, sync, rename and delete of Compact, killed (whole and torn)
// or failing with every later one as on a full disk: the reopen gives the
// old pair or the new one, the same datasets and records, no leftovers.
TEST_F(KdbCompact, KillOrFullDiskAtEveryStepGivesTheOldOrTheNewPair)
{
    // The swap is the same whatever the datasets; without any the campaign
    // stays short.
    Database db("killcompact");
    Fill(db, false);
    const std::string folder = db.dir.path, kdd = db.dir.File("d.kdd");
    const PairBytes pair(db.kdb, kdd);
    std::string summary;
    std::vector<unsigned char> oldToken;
    {
        ASSERT_TRUE(db.source.Open());
        summary = Summary(db.source);
        oldToken = Token(db.source);
        db.source.Close();
    }
    auto prepare = [&] {
        for (const std::string& name : FolderNames(folder))
            std::remove((folder + "/" + name).c_str());
        pair.Restore();
    };
    auto script = [&] {
        QlKdbPlusDataSource source;
        source.GetConnectionInfo().m_strServer = db.kdb.c_str();
        return source.Open() && source.Compact(0);
    };
    int olds = 0, news = 0;
    auto reopen = [&](const std::string& at, bool finished) {
        QlKdbPlusDataSource source;
        source.GetConnectionInfo().m_strServer = db.kdb.c_str();
        ASSERT_TRUE(source.Open()) << at;
        EXPECT_EQ(Summary(source), summary) << at;
        const bool isNew = Token(source) != oldToken;
        (isNew ? news : olds) += 1;
        if (finished) {
            EXPECT_TRUE(isNew) << at;
        }
        source.Close();
        // SQLite may keep its emptied journal.
        std::set<std::string> names = FolderNames(folder);
        names.erase("d.kdd-journal");
        EXPECT_EQ(names, (std::set<std::string>{"d.kdb", "d.kdd"})) << at;
    };
    const int killed = KillSwitch::RunAll(prepare, script, db.kdb, [&](long long n, bool half, int code) {
        const std::string at = "write " + std::to_string(n) + (half ? " (half)" : "");
        ASSERT_TRUE(code == KillSwitch::Finished || code == KillSwitch::Killed) << "exit " << code << " at " << at;
        reopen(at, code == KillSwitch::Finished);
    });
    EXPECT_GE(killed, 50);
    EXPECT_GE(olds, 10);
    EXPECT_GE(news, 3);

    olds = news = 0;
    const int reached = KillSwitch::RunAllFull(prepare, script, [&](long long n, int code) {
        const std::string at = "full disk at write " + std::to_string(n);
        ASSERT_TRUE(code == KillSwitch::Finished || code == KillSwitch::Failed) << "exit " << code << " at " << at;
        reopen(at, false);
    });
    EXPECT_GE(reached, 50);
    EXPECT_GE(olds, 10);
    EXPECT_GE(news, 1);
}

// A point, a region, a CAD and a tabular dataset, features 2 and 4 of
// the first three deleted, closed.
void CompactTestFillFeatures(Database& db)
{
    ASSERT_TRUE(db.ok);
    const struct {
        const char* name;
        QlDataset::DatasetType type;
    } sets[] = {{"P", QlDataset::Point}, {"R", QlDataset::Region}, {"C", QlDataset::CAD}, {"T", QlDataset::Tabular}};
    for (const auto& set : sets) {
        QlKdbPlusDatasetVector* dataset = db.Create(set.name, set.type);
        ASSERT_TRUE(dataset && (dataset->IsOpen() || dataset->Open())) << set.name;
        ASSERT_TRUE(dataset->CreateField("Num", QlFieldInfo::Int32, 4, 0));
        ASSERT_TRUE(dataset->CreateField("Name", QlFieldInfo::Text, 16, 0));
        QlQueryDef def;
        def.m_nOptions = set.type == QlDataset::Tabular
                             ? QlQueryDef::Attribute
                             : QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
        QlRecordset* rs = dataset->Query(def);
        ASSERT_NE(rs, nullptr);
        for (int i = 1; i <= 5; ++i) {
            std::unique_ptr<QlGeometry> g = set.type == QlDataset::Point  ? MakePoint(3.0 * i, 7.0 - i)
                                            : set.type == QlDataset::Tabular ? nullptr
                                            : set.type == QlDataset::CAD && i % 2 ? MakeLine(3 + i, i, 2 * i)
                                                                                    : MakeRegion(4 + i, 5 * i, i);
            ASSERT_EQ(rs->AddNew(g.get(), 0), 1) << set.name << i;
            rs->SetFieldValue("Num", QlVariant(100 + i));
            if (i != 3)
                rs->SetFieldValue("Name", QlVariant(QlString(("n" + std::to_string(i)).c_str())));
            ASSERT_GT(rs->Update(), 0) << set.name << i;
        }
        dataset->ReleaseRecordset(rs);
        // Descriptions of a field of the dataset's own and of a system field.
        const struct {
            const char* field;
            const char* caption;
            const char* format;
            const char* domain;
        } described[] = {{"Name", "Site name", "@@@", "names"}, {"VnUserID", "Owner", "", "owners"}};
        for (const auto& d : described) {
            QlFieldInfo info;
            ASSERT_TRUE(dataset->GetFieldInfo(QlString(d.field), info)) << d.field;
            info.m_strCaption = d.caption;
            info.m_strFormat = d.format;
            info.m_strDomain = d.domain;
            ASSERT_TRUE(dataset->SetFieldInfo(QlString(d.field), info)) << d.field;
        }
        if (set.type != QlDataset::Tabular) {
            const int gone[] = {2, 4};
            ASSERT_TRUE(dataset->DeleteRecords(gone, 2)) << set.name;
        }
    }
    ASSERT_TRUE(db.source.SaveInfo());
    db.source.Close();
}

// What a copy of a dataset holds: its count, next identifier, bounds, the
// bytes of its files, the table's and its checks' definitions as SQLite keeps
// them, the rows describing its fields and its rows.
std::string CompactTestDump(Database& db, const char* name)
{
    QlKdbPlusDatasetVector* d = db.Vector(name);
    if (!d || !d->Open())
        return "missing";
    const QlRect2D b = d->GetInfo()->m_bounds;
    std::string text = std::to_string(d->GetObjectCount()) + " " + std::to_string(d->GetNextId()) + " " +
                       std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.right) + "," +
                       std::to_string(b.bottom) + " dirty " + std::to_string(d->GetDirtyRecordCount());
    for (const char* file : {"Geometry", "Index", "IndexTree"}) {
        const FileBytes bytes = db.File(name, file);
        text += std::string(" ") + file + ":" + std::to_string(bytes.size()) + ":" +
                std::to_string(std::hash<std::string>()(std::string(bytes.begin(), bytes.end())));
    }
    QlDaoStatement schema;
    schema.PrepareNative(db.source.GetDatabase().GetConnection(),
                         "SELECT type, name, sql FROM sqlite_master WHERE tbl_name = ?1 ORDER BY type, name",
                         QlTextCodec::UTF8Charset);
    schema.BindUtf8(0, name);
    while (schema.Step())
        text += "\n" + schema.GetUtf8(0) + " " + schema.GetUtf8(1) + " " + schema.GetUtf8(2);
    QlDaoRecordset described(&db.source.GetDatabase());
    described.Open(QlDaoRecordset::Snapshot,
                   ("SELECT VnFieldName, VnFieldCaption, VnFieldFormat, VnFieldDomain, VnFieldSign, VnFieldUpdatable "
                    "FROM VnFieldInfo WHERE VnTableName = '" +
                    std::string(name) + "' ORDER BY VnID")
                       .c_str());
    for (; !described.IsEOF(); described.MoveNext()) {
        text += "\nfield";
        for (int i = 0; i < described.GetFieldCount(); ++i)
            text += "|" + std::string(described.GetFieldText(i).Cstr());
    }
    QlDaoRecordset rows(&db.source.GetDatabase());
    rows.Open(QlDaoRecordset::Snapshot, ("SELECT * FROM [" + std::string(name) + "] ORDER BY VnID").c_str());
    for (; !rows.IsEOF(); rows.MoveNext()) {
        text += "\n";
        for (int i = 0; i < rows.GetFieldCount(); ++i)
            text += std::string(rows.GetFieldText(i).Cstr()) + "|";
    }
    return text;
}

// Compact copies the records and rows as they are stored; the result is
// what appending feature by feature gives (CompactDatabase, whose source is
// exclusive, appends): identifiers renumbered in order, the same records,
// rows, counts, bounds and index files.
TEST_F(KdbCompact, StoredCopyEqualsTheFeatureByFeatureCopy)
{
    if (!CanAppend())
        GTEST_SKIP() << "the recordsets of this build do not add records yet";
    Database db("stored");
    CompactTestFillFeatures(db);
    if (HasFatalFailure())
        return;
    const std::string copyPath = db.dir.File("copy.kdb");
    {
        QlKdbPlusDataSource appended;
        ASSERT_TRUE(appended.CompactDatabase(db.kdb.c_str(), copyPath.c_str(), 0, 0));
    }
    ASSERT_TRUE(db.source.Open());
    // Nothing of the tabular dataset changes: its table, made again at once
    // with every field, reads as the one its fields were added to.
    const std::string tabular = CompactTestDump(db, "T");
    ASSERT_TRUE(db.source.Compact(0));
    EXPECT_EQ(CompactTestDump(db, "T"), tabular);
    for (const char* described : {"\nfield|Name|Site name|@@@|names|0|True", "\nfield|VnUserID|Owner|######.#####|owners|0|True"})
        EXPECT_NE(tabular.find(described), std::string::npos) << tabular;
    Database copy("storedcopy");
    copy.source.Close();
    copy.source.GetConnectionInfo().m_strServer = copyPath.c_str();
    ASSERT_TRUE(copy.source.Open());
    for (const char* name : {"P", "R", "C", "T"}) {
        const std::string stored = CompactTestDump(db, name);
        EXPECT_EQ(stored, CompactTestDump(copy, name)) << name;
        if (std::string(name) != "T") {
            EXPECT_EQ(stored.rfind("3 4 ", 0), 0u) << stored;
        }
    }
    EXPECT_NE(CompactTestDump(db, "P").find("\n1|0|101|n1|"), std::string::npos) << CompactTestDump(db, "P");
    EXPECT_NE(CompactTestDump(db, "P").find("\n2|0|103||"), std::string::npos) << CompactTestDump(db, "P");
}

long long g_compactTestAllowed = -1;
bool CompactTestDisk(QlFileDisk::HookOperation, long long, long long)
{
    return g_compactTestAllowed < 0 || g_compactTestAllowed-- > 0;
}

// The compound file refusing every write from the n-th on, as a full disk
// does, while Compact copies datasets as stored: Compact fails with a record
// and the pair stays as it was, or it finishes; the features are there.
TEST_F(KdbCompact, ADiskThatRefusesWritesDuringTheStoredCopyLeavesTheOldPair)
{
    Database db("refusedstored");
    CompactTestFillFeatures(db);
    if (HasFatalFailure())
        return;
    const PairBytes pair(db.kdb, db.dir.File("d.kdd"));
    std::string before;
    ASSERT_TRUE(db.source.Open());
    before = CompactTestDump(db, "P") + CompactTestDump(db, "T");
    db.source.Close();
    // The writes a whole compaction makes.
    g_compactTestAllowed = 1LL << 40;
    QlFileDisk::SetWriteHook(CompactTestDisk);
    ASSERT_TRUE(db.source.Open() && db.source.Compact(0));
    QlFileDisk::SetWriteHook(nullptr);
    const long long writes = (1LL << 40) - g_compactTestAllowed;
    db.source.Close();
    int refused = 0;
    for (long long n = 1; n < writes; n += writes / 10 + 1) {
        SCOPED_TRACE("writes allowed: " + std::to_string(n));
        pair.Restore();
        RestartLog();
        ASSERT_TRUE(db.source.Open());
        g_compactTestAllowed = n;
        QlFileDisk::SetWriteHook(CompactTestDisk);
        const bool compacted = db.source.Compact(0);
        QlFileDisk::SetWriteHook(nullptr);
        g_compactTestAllowed = -1;
        if (!compacted) {
            ++refused;
            EXPECT_TRUE(Logged(39266));
        }
        db.source.Close();
        ASSERT_TRUE(db.source.Open());
        // Deleted features are gone after a compaction, so the counts and
        // the rows of the tabular dataset tell the old pair from the new.
        const std::string now = CompactTestDump(db, "P") + CompactTestDump(db, "T");
        if (!compacted) {
            EXPECT_EQ(now, before);
        }
        EXPECT_EQ(db.Vector("P")->GetObjectCount(), 3);
        db.source.Close();
    }
    EXPECT_GE(refused, 2) << writes;
}

TEST_F(KdbCompact, CompactDatabaseCopiesIntoANewPairOnly)
{
    Database db("copydb");
    Fill(db, false);
    std::string summary;
    ASSERT_TRUE(db.source.Open());
    summary = Summary(db.source);
    db.source.Close();
    const std::string target = db.dir.File("copy.kdb");
    QlKdbPlusDataSource source;
    ASSERT_TRUE(source.CompactDatabase(db.kdb.c_str(), target.c_str(), 0, 0));
    EXPECT_FALSE(source.IsConnected());
    {
        QlKdbPlusDataSource copy;
        copy.GetConnectionInfo().m_strServer = target.c_str();
        ASSERT_TRUE(copy.Open());
        EXPECT_EQ(Summary(copy), summary);
    }
    // An existing destination (the source itself among them) is refused.
    const FileBytes kdb = ReadFile(db.kdb);
    for (const std::string& destination : {target, db.kdb}) {
        RestartLog();
        QlKdbPlusDataSource again;
        EXPECT_FALSE(again.CompactDatabase(db.kdb.c_str(), destination.c_str(), 0, 0)) << destination;
        EXPECT_TRUE(Logged(39267));
    }
    EXPECT_EQ(ReadFile(db.kdb), kdb);
}

}  // namespace
