// The data source base through a provider of the tests, the records of the
// manager, and the manager of the main output folder.
#include "Base/QlFile.h"
#include "Engine/QlDBInfo.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlEngineDefine.h"
#include "EngineTestProvider.h"
#include "Geometry/GeometryTestLog.h"
#include "Project/QlPrjCoordSys.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>

using namespace Qel;

// Two managers holding the same module handles would unload them twice.
static_assert(!std::is_copy_constructible<QlDataSourceManager>::value, "a manager is not copied");
// Assignment is ruled out along with copying: an assigned manager would hold the same module
// handles as its source, and both would unload them.
static_assert(!std::is_copy_assignable<QlDataSourceManager>::value, "a manager is not assigned");
using EngineTest::TestDataset;
using EngineTest::TestDataSource;

namespace {

// A copy shares the dataset pointers: it must not delete them.
class SharingDataSource : public TestDataSource {
public:
    // The base copy takes over the pointers in the list and makes no new datasets, so from here on
    // both sources refer to the same objects.
    explicit SharingDataSource(const TestDataSource& other) : TestDataSource(other) {}
    // A derived destructor runs before that of its base, so the base finds an empty list and has
    // nothing to delete. Without this line each shared dataset would be deleted twice, once by the
    // copy and once by the original.
    ~SharingDataSource() override { m_datasets.RemoveAll(); }
};

}  // namespace

TEST(QlDataSource, Defaults)
{
    TestDataSource ds(QlEngineTypes::Memory);
    EXPECT_EQ(ds.GetEngineType(), QlEngineTypes::Memory);
    EXPECT_FALSE(ds.IsOpen());
    EXPECT_EQ(ds.GetDatasetCount(), 0);
    EXPECT_EQ(ds.GetVersion(), 0);
    EXPECT_STREQ(ds.GetDescription(), "");
    EXPECT_FALSE(ds.IsModified());
    EXPECT_EQ(ds.GetDataversionID(), 0);
    EXPECT_FALSE(ds.IsAutoCheckOut());
    EXPECT_FALSE(ds.IsTransStarted());
    EXPECT_FALSE(ds.IsLogged());
    // The connection's defaults show through the accessors.
    EXPECT_FALSE(ds.IsReadOnly());
    EXPECT_FALSE(ds.IsTransacted());
    EXPECT_FALSE(ds.IsExclusive());
    // Encryption and auto connect are the two connection flags that start at 1; read-only,
    // transacted and exclusive start at 0.
    EXPECT_TRUE(ds.IsEncrypt());
    EXPECT_TRUE(ds.IsAutoConnect());
    EXPECT_TRUE(ds.GetPrjCoordSys() == QlPrjCoordSys());

    // Password and read-only flag are written straight into the record, without a setter.
    // GetPassword and IsReadOnly must show them at once, which proves that the accessors read the
    // record and keep no value of their own.
    ds.GetConnectionInfo().m_strPassword = "Pw";
    ds.GetConnectionInfo().m_bReadOnly = 1;
    // The alias goes the other way: set on the data source, it must also turn up in the connection
    // record, checked below through m_strAlias.
    ds.SetAlias("Town");
    ds.SetAutoConnect(0);
    ds.SetAutoCheckOut(1);
    EXPECT_STREQ(ds.GetPassword(), "Pw");
    EXPECT_TRUE(ds.IsReadOnly());
    EXPECT_STREQ(ds.GetAlias(), "Town");
    EXPECT_STREQ(ds.GetConnectionInfo().m_strAlias, "Town");
    EXPECT_FALSE(ds.IsAutoConnect());
    EXPECT_TRUE(ds.IsAutoCheckOut());
    // Changes to the connection, the alias and the two automatic switches do not count as
    // modifications. Description and coordinate system, set below, do.
    EXPECT_FALSE(ds.IsModified());

    ds.SetDescription("roads of the town");
    EXPECT_STREQ(ds.GetDescription(), "roads of the town");
    EXPECT_TRUE(ds.IsModified());
    // The flag is cleared by hand so that the next check can pass only if SetPrjCoordSys sets it
    // again, not because SetDescription left it on.
    ds.SetModifiedFlag(0);
    QlPrjCoordSys planar;
    // An assertion, because the comparisons below mean something only if the system really became
    // planar and so differs from a default one.
    ASSERT_TRUE(planar.SetPlanar(planar.GetDistUnit()));
    ds.SetPrjCoordSys(planar);
    EXPECT_TRUE(ds.IsModified());
    EXPECT_EQ(ds.GetPrjCoordSys().GetSpatialRefType(), planar.GetSpatialRefType());
    EXPECT_FALSE(ds.GetPrjCoordSys() == QlPrjCoordSys());
}

TEST(QlDataSource, CopiesShareTheDatasets)
{
    TestDataSource ds(QlEngineTypes::Memory);
    auto* roads = new TestDataset("Roads", "T_Roads");
    // The data source owns the dataset from here on; the test must not delete it.
    ds.AddDataset(roads);
    ds.SetDescription("d");
    ds.GetConnectionInfo().m_strServer = "srv";
    // Declared after ds, the copy is destroyed first and drops its pointers while the original
    // still holds the datasets.
    SharingDataSource copy(ds);
    ASSERT_EQ(copy.GetDatasetCount(), 1);
    // Comparing addresses, not names, shows that the dataset is shared and not cloned.
    EXPECT_EQ(copy.GetDataset(0), roads);
    EXPECT_STREQ(copy.GetDescription(), "d");
    // The flag was set by SetDescription before the copy was made and travels with it.
    EXPECT_TRUE(copy.IsModified());
    EXPECT_STREQ(copy.GetConnectionInfo().m_strServer, "srv");
}

// By name without case, the first in list order; table names are not searched.
TEST(QlDataSource, DatasetsByName)
{
    TestDataSource ds(QlEngineTypes::Memory);
    auto* roads = new TestDataset("Roads", "T_Roads");
    // Differs from the first name in case only. The list accepts it, but a search by name stops at
    // the first match, so this dataset is reached by index alone.
    auto* roadsAgain = new TestDataset("ROADS", "T_ROADS2");
    auto* rivers = new TestDataset("rivers", "VnRivers");
    ds.AddDataset(roads);
    ds.AddDataset(roadsAgain);
    ds.AddDataset(rivers);
    struct Case {
        const char* name;
        QlDataset* found;
    };
    // "ROADS" must still find the dataset added as "Roads", although the second one is spelled
    // exactly so: list order wins over an exact match. The null rows cover table names, an empty
    // name, a mere beginning and a trailing blank, so the whole name has to match.
    const Case cases[] = {
        {"roads", roads}, {"ROADS", roads}, {"RiVeRs", rivers}, {"VnRivers", nullptr},
        {"T_Roads", nullptr}, {"", nullptr}, {"Road", nullptr}, {"Roads ", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ds.GetDataset(QlString(c.name)), c.found) << c.name;
    EXPECT_EQ(ds.GetDatasetCount(), 3);
    EXPECT_EQ(ds.GetDataset(1), roadsAgain);
    // Three datasets have the indexes 0 to 2, so 3 is the first one outside. A bad index throws,
    // whereas an unknown name gives null.
    EXPECT_THROW(ds.GetDataset(3), std::out_of_range);  // the array's own error
}

TEST(QlDataSource, SupportedDatasetTypes)
{
    // The type codes the base accepts. Having a name is a separate matter: 82, 85 and 139 have one
    // in QlDataset::GetTypeName but are missing here.
    const std::set<int> supported = {0, 1, 3, 4, 5, 7, 35, 81, 83, 84, 101, 103, 105, 137, 149, 153, 154, 155};
    const TestDataSource ds(QlEngineTypes::Memory);
    // Each code from -2 to 300 is checked in both directions: those in the set must be accepted,
    // and the gaps, such as 2 or 82, must be refused.
    for (int type = -2; type <= 300; ++type)
        EXPECT_EQ(bool(ds.IsSupport(static_cast<QlDataset::DatasetType>(type))), supported.count(type) == 1)
            << type;
    // This overload asks about an action, not a dataset type. The number 1 is accepted above as a
    // type and refused here as an action.
    EXPECT_FALSE(ds.IsSupport(QlEngAction(1)));
    EXPECT_FALSE(ds.HasAbility(QlEngAbility(1)));
}

TEST(QlDataSource, EngineNames)
{
    struct Case {
        QlEngineType type;
        const char* name;
    };
    // The names are compared letter by letter, so their spelling is part of what is kept. The last
    // rows take codes beside known ones (5, 13, 102), zero, a negative code and the largest int:
    // they all give the same fallback text, not an empty one.
    const Case cases[] = {
        {4, "SDE Engine"},
        {10, "Oracle Spatial Engine"},
        {12, "TAV Plus for Oracle"},
        {14, "KDB Plus Engine"},
        {16, "DOD Izidav Azav Eveved"},
        {18, "DB2 Engine"},
        {19, "KingBase Engine"},
        {20, "Memory Engine"},
        {21, "Read Only File Formate"},
        {30, "Wdb Engine"},
        {101, "ExtFile Engine"},
        {5, "Invalid Engine Type"},
        {0, "Invalid Engine Type"},
        {-1, "Invalid Engine Type"},
        {13, "Invalid Engine Type"},
        {102, "Invalid Engine Type"},
        {2147483647, "Invalid Engine Type"},
    };
    // The temporary data source lives until the end of the whole statement, so its name can still
    // be read while it is compared.
    for (const Case& c : cases)
        EXPECT_STREQ(TestDataSource(c.type).GetEngineName(), c.name) << c.type;
}

// What a provider does not override answers "not supported".
TEST(QlDataSource, BaseAnswers)
{
    TestDataSource ds(QlEngineTypes::Memory);
    TestDataset source("a", "b");
    QlString name = "v";
    QlString text;
    // Null and 0 go in, so that the checks after LoadWorkspace show that a refused load leaves
    // both outputs alone.
    unsigned char* data = nullptr;
    int size = 0;
    EXPECT_FALSE(ds.Execute("DROP TABLE x"));
    EXPECT_EQ(ds.CopyDataset(&source, "c", QlDataCodec::CodecType(0), 1), nullptr);
    EXPECT_EQ(ds.CreateDatasetFrom("c", &source, QlDataCodec::CodecType(0)), nullptr);
    EXPECT_EQ(ds.GetMetaData(), nullptr);
    EXPECT_EQ(ds.GetEngineProc(), nullptr);
    EXPECT_FALSE(ds.SaveWorkspace(QlDsConnection(), "w", 1, data, 0));
    EXPECT_FALSE(ds.LoadWorkspace(QlDsConnection(), "w", 1, data, size));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(ds.DeleteWorkspaceInfo(QlDsConnection(), "w"));
    EXPECT_FALSE(ds.CreateDataVersion(name, text));
    EXPECT_FALSE(ds.DeleteDataVersion(name));
    EXPECT_FALSE(ds.SetCurrentVersion(1));
    EXPECT_FALSE(ds.SetCurrentVersion(name));
    EXPECT_FALSE(ds.BeginTrans());
    // Neither call returns anything, and no transaction was begun. They must simply pass and leave
    // the state as not started.
    ds.Commit();
    ds.Rollback();
    EXPECT_FALSE(ds.IsTransStarted());
    EXPECT_FALSE(ds.UndoCheckOut(1));
    EXPECT_FALSE(ds.CheckIn(0));
    EXPECT_FALSE(ds.CheckOut());
    // The answer is the fixed number -100000 whichever table is named, even with an empty name.
    for (const char* table : {"", "T", "VnRegister"}) {
        EXPECT_EQ(ds.GetMaxTableID(), -100000);
        EXPECT_EQ(ds.GetFieldMaxValue(table, "VnID"), -100000);
    }
    // A data source without datasets has every valid name free; the state
    // is written only on refusal.
    QlDataSource::InvalidNameState state = QlDataSource::NameReserved;
    EXPECT_TRUE(ds.IsAvailableDatasetName("Roads", state));
    EXPECT_EQ(state, QlDataSource::NameReserved);
    // A name that is free comes back unchanged, with nothing appended.
    EXPECT_STREQ(ds.GetUnoccupiedDatasetName("Roads"), "Roads");
}

TEST(QlDataSource, LoginAndLogOff)
{
    TestDataSource ds(QlEngineTypes::Memory);
    EXPECT_FALSE(ds.Login("user", "password"));
    EXPECT_FALSE(ds.IsLogged());
    // Logging off without being logged in is allowed and leaves the flag at 0.
    ds.LogOff();
    EXPECT_FALSE(ds.IsLogged());
    ds.SetLogged(1);  // as a provider's Login does
    EXPECT_TRUE(ds.IsLogged());
    ds.LogOff();
    EXPECT_FALSE(ds.IsLogged());
}

namespace {

// Counts the records that reach the write callback. It runs on through the test: 1 after the first
// record, 2 after the second, and still 2 after the third.
int g_writes = 0;

// Answers 1 so that opening the log succeeds without any real store behind it.
unsigned char AcceptOpen(void*, const QlString&) { return 1; }
void CountWrite(void*, const QlString&, const QlLogItem&) { ++g_writes; }
void IgnoreClose(void*, const QlString&) {}

}  // namespace

// A data source the log writes into detaches itself when it is destroyed.
TEST(QlDataSource, DestroyedDataSourceLeavesTheLog)
{
    // The callbacks are set on the class, not on one log, so they outlast this test unless
    // cleared. That is why all three go back to null at the end.
    QlLogFile::SetOpenCallBack(AcceptOpen);
    QlLogFile::SetWriteCallBack(CountWrite);
    QlLogFile::SetCloseCallBack(IgnoreClose);
    QlLogFile& log = QlLogFile::GetInstance(false);
    // Both sources are created with new because the moment of their destruction is what the test
    // is about.
    auto* ds = new TestDataSource(QlEngineTypes::Memory);
    auto* other = new TestDataSource(QlEngineTypes::Memory);
    ASSERT_TRUE(log.Open(ds, "Log"));
    // The three records share level and code; with the filter at 0 they are not held back as
    // repeats, which would upset the counts.
    log.SetFilterRepeat(0);
    EXPECT_TRUE(QL_LOG_TEXT(LogError, -100, "first"));
    EXPECT_EQ(g_writes, 1);
    delete other;  // not the log's: nothing changes
    EXPECT_TRUE(QL_LOG_TEXT(LogError, -100, "second"));
    EXPECT_EQ(g_writes, 2);
    // The log must let go of ds here. If it kept the pointer, the next record would be written
    // through a deleted object.
    delete ds;
    // The result is not checked; the unchanged count shows that nothing reached the callback.
    QL_LOG_TEXT(LogError, -100, "third");
    EXPECT_EQ(g_writes, 2);
    // The log is closed while the callbacks are still set, so they are cleared only once it no
    // longer needs them.
    log.Close(1);
    QlLogFile::SetOpenCallBack(nullptr);
    QlLogFile::SetWriteCallBack(nullptr);
    QlLogFile::SetCloseCallBack(nullptr);
}

TEST(QlEngineRecords, EngineDefineAndDatabaseInfo)
{
    QlEngineDefine define;
    EXPECT_EQ(define.m_nEngineType, -1);
    EXPECT_STREQ(define.m_strEngineName, "");
    EXPECT_EQ(define.m_hHandle, nullptr);
    // The address of a local int serves as module handle. The record just carries the pointer, so
    // a copy and an assigned record must hold the same address.
    int module = 0;
    define.m_nEngineType = 14;
    define.m_strEngineName = "KDB Plus Engine";
    define.m_hHandle = &module;
    QlEngineDefine copy(define);
    QlEngineDefine assigned;
    assigned = define;
    for (const QlEngineDefine* d : {&copy, &assigned}) {
        EXPECT_EQ(d->m_nEngineType, 14);
        EXPECT_STREQ(d->m_strEngineName, "KDB Plus Engine");
        EXPECT_EQ(d->m_hHandle, &module);
    }
    // Emptying brings the type back to -1 and the handle to null, the values of a new record.
    define.Empty();
    EXPECT_EQ(define.m_nEngineType, -1);
    EXPECT_EQ(define.m_hHandle, nullptr);

    QlDBInfo info;
    EXPECT_EQ(info.m_nDataSourceVersion, 0);
    // The embedded connection starts with its own default engine type, 14.
    EXPECT_EQ(info.m_connection.m_nEngineType, 14);
    info.m_connection.m_strDatabase = "db";
    info.m_nDataSourceVersion = 3;
    // Copy and assignment are checked through different members: the version in the one, a text of
    // the nested connection in the other.
    QlDBInfo other(info);
    QlDBInfo third;
    third = info;
    EXPECT_EQ(other.m_nDataSourceVersion, 3);
    EXPECT_STREQ(third.m_connection.m_strDatabase, "db");
}

using QlDataSourceManagerMain = GeometryTest::LoggedTest;

// Test modules never lie in the main output folder: its programs register
// only the real providers.
TEST_F(QlDataSourceManagerMain, OnlyRealProviders)
{
    const QlString folder = QlFile::GetModulePath("VrEngine");
    // The engine library proves that this is the main output folder. In a wrong or empty folder
    // the loop below would find no names and pass without checking anything.
    EXPECT_TRUE(QlFile::IsExist(folder + "libVrEngine200.so"));
    QlArray<QlString> names;
    QlFile::FindFileExtPaths(folder, "tav", names, false);
    for (int i = 0; i < names.GetSize(); ++i) {
        const std::string name = names[i].Cstr();
        // The name must begin with "Vr", end in "200.tav" and have something between: prefix and
        // ending take 9 characters, and at least 11 are asked for. The length is tested before the
        // comparison, so size() - 7 cannot wrap below zero. For an 11-character name the ending is
        // compared from position 4.
        EXPECT_TRUE(name.rfind("Vr", 0) == 0 && name.size() > 10 && name.compare(name.size() - 7, 7, "200.tav") == 0)
            << name;
    }
    // No provider has this type.
    EXPECT_EQ(QlDataSourceManager::CreateDataSource(999), nullptr);
    const std::vector<QlLogItem> records = Records();
    ASSERT_FALSE(records.empty());
    // Records come newest first, so the front one belongs to the creation that just failed.
    EXPECT_EQ(records.front().m_nResID, 24452);
    QlDataSourceManager::FreeDao();  // whatever is registered, nothing breaks
}
