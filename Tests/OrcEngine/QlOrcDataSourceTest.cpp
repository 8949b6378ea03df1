// The Oracle data source without a server: its tables of actions and
// refusals, the temporary-table map, the name rules, the plug-in as the
// manager loads it from the output folder, and the probe that touches no
// database.
#include "OrcTestKit.h"

#include "Engine/QlDataSourceManager.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcEngineProc.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcMetadata.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

using namespace Qel;

static_assert(!std::is_copy_constructible<QlOrcDataSource>::value && !std::is_copy_assignable<QlOrcDataSource>::value,
              "a data source's connection has one owner");

namespace {

class EngineList : public QlDataSourceManager {
public:
    static const QlArray<QlEngineDefine>& Global() { return g_DataSourceManager.*(&EngineList::m_engines); }
};

}  // namespace

TEST(QlOrcDataSourceTables, NewDataSourceRecordAndVersions)
{
    QlOrcDataSource source;
    EXPECT_EQ(source.GetEngineType(), 12);
    EXPECT_STREQ(source.GetEngineName().Cstr(), "TAV Plus for Oracle");
    EXPECT_EQ(source.GetVersion(), 50);
    EXPECT_EQ(source.GetOracleUserID(), -1);
    EXPECT_EQ(source.GetConnection(), nullptr);
    EXPECT_FALSE(source.IsOpen());
    EXPECT_FALSE(source.IsConnected());
    EXPECT_EQ(source.GetLoggedUserID(), 0);  // not logged, whatever the id holds
    EXPECT_TRUE(source.GetDateLastUpdated().GetTime() == 0.0);
}

TEST(QlOrcDataSourceTables, ActionsAndAbilities)
{
    // transacted, read-only -> the actions 1 to 16 that are supported
    struct {
        bool transacted, readOnly;
        std::set<int> supported;
    } cases[] = {
        {false, false, {11, 15}},
        {false, true, {11, 15}},
        {true, false, {2, 3, 14}},
        {true, true, {14}},
    };
    for (const auto& c : cases) {
        QlOrcDataSource source;
        source.GetConnectionInfo().m_bTransacted = c.transacted;
        source.GetConnectionInfo().m_bReadOnly = c.readOnly;
        for (int action = 0; action <= 16; ++action)
            EXPECT_EQ(source.IsSupport(static_cast<QlEngAction>(action)) != 0, c.supported.count(action) == 1)
                << "action " << action << " transacted " << c.transacted << " read-only " << c.readOnly;
        for (int ability : {0, 1, 7, 1000, -1})
            EXPECT_TRUE(source.HasAbility(ability));
    }
    // After LogOff the logged user id is 0: 11 needs no transaction, 12 never.
    QlOrcDataSource source;
    source.LogOff();
    EXPECT_TRUE(source.IsSupport(11));
    EXPECT_FALSE(source.IsSupport(12));
    EXPECT_FALSE(source.IsLogged());
    EXPECT_STREQ(source.GetLoggedUserName().Cstr(), "");
}

TEST(QlOrcDataSourceTables, TemporaryTableMap)
{
    QlOrcDataSource source;
    EXPECT_EQ(source.GetFreeTempTableID(), 0);
    EXPECT_EQ(source.GetFreeTempTableID(), 0);  // asking takes nothing
    for (int i = 0; i < 256; ++i)
        source.SetTempTableEngrossedFlag(i, true);
    EXPECT_EQ(source.GetFreeTempTableID(), -1);
    source.SetTempTableEngrossedFlag(-3, false);
    source.SetTempTableEngrossedFlag(256, false);
    EXPECT_EQ(source.GetFreeTempTableID(), -1);
    source.SetTempTableEngrossedFlag(200, false);
    source.SetTempTableEngrossedFlag(7, false);
    EXPECT_EQ(source.GetFreeTempTableID(), 7);
    source.SetTempTableEngrossedFlag(7, true);
    EXPECT_EQ(source.GetFreeTempTableID(), 200);
}

TEST(QlOrcDataSourceTables, NameRules)
{
    struct {
        const char* name;
        bool identifier;
    } identifiers[] = {
        {"SCOTT", true}, {"a", true}, {"A$B#C_1", true}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", true},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ12345", false}, {"", false}, {"1ABC", false}, {"_ABC", false},
        {"A B", false}, {"A;DROP", false}, {"A'B", false}, {"A\"B", false}, {"A.B", false}, {"A-B", false},
        {"\xc4\xe3\xba\xc3", false}, {"A\xc4\xe3", false},
    };
    for (const auto& c : identifiers)
        EXPECT_EQ(QlOrcDataSource::IsOracleIdentifier(c.name), c.identifier) << c.name;

    struct {
        const char* name;
        bool tier;
    } tiers[] = {
        {"ROADS_TIER3", true}, {"roads_tier9", true}, {"ROADS_Tier ", true}, {"TIER", true},
        {"ROADS_TIER10", false}, {"ROADS_TIER", false}, {"ROADS_TIER0", false}, {"ROADS_TIERS", false},
        {"ROADS", false},
    };
    for (const auto& c : tiers)
        EXPECT_EQ(QlOrcDataSource::IsTierTableName(c.name), c.tier) << c.name;
}

TEST(QlOrcDataSourceTables, RefusalsOfADataSourceThatIsNotOpen)
{
    OrcTestKit::Log log;
    QlOrcDataSource source;
    struct {
        const char* what;
        std::function<unsigned char()> call;
        int id;
    } cases[] = {
        {"Execute", [&] { return source.Execute("delete from t"); }, 24366},
        {"ChangePassword", [&] { return source.ChangePassword("secret"); }, 24488},
        {"BeginTrans", [&] { return source.BeginTrans(); }, 24490},
    };
    for (const auto& c : cases) {
        log.Reset();
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(log.Count(400, c.id), 1) << c.what;
    }
    // Without a connection the statements give empty results, no crash.
    EXPECT_TRUE(source.GetDateCreated().GetTime() == 0.0);
    EXPECT_TRUE(source.GetCurServerTime().GetTime() == 0.0);
    QlString name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    EXPECT_FALSE(source.ReviseTableName(name));
    QlString kept = "ABCDEFGHIJKLMNOPQRSTUVW";
    EXPECT_TRUE(source.ReviseTableName(kept));
    EXPECT_STREQ(kept.Cstr(), "ABCDEFGHIJKLMNOPQRSTUVW");
    EXPECT_TRUE(source.SaveInfo());  // nothing modified
    source.SetDescription("changed");
    log.Reset();
    EXPECT_FALSE(source.SaveInfo());
    EXPECT_EQ(log.Count(400, 24364), 1);
}

TEST(QlOrcDataSourceTables, OpenWithoutAutoConnectionConnectsNothing)
{
    OrcTestKit::Log log;
    QlOrcDataSource source;
    source.GetConnectionInfo().m_bAutoConnect = false;
    source.GetConnectionInfo().m_strServer = "host=/nonexistent dbname=none";
    source.GetConnectionInfo().m_strUser = "scott";
    EXPECT_TRUE(source.Open());
    EXPECT_FALSE(source.IsOpen());
    EXPECT_EQ(source.GetConnection(), nullptr);
    EXPECT_FALSE(source.IsConnected());
    source.Close();
    EXPECT_EQ(log.Count(400, -100), 0);
}

TEST(QlOrcDataSourceTables, SchemaThatIsNoIdentifierRefusesTheConnection)
{
    OrcTestKit::Log log;
    const char* schemas[] = {"A'B", "A B", "A;B", "ABCDEFGHIJKLMNOPQRSTUVWXYZ12345", "\xc4\xe3\xba\xc3", "1ABC",
                             "A\"B"};
    for (const char* schema : schemas) {
        for (bool inDatabase : {true, false}) {
            log.Reset();
            QlOrcDataSource source;
            QlDsConnection& c = source.GetConnectionInfo();
            c.m_strServer = "host=/nonexistent dbname=none";
            c.m_strUser = inDatabase ? "scott" : schema;
            c.m_strDatabase = inDatabase ? schema : "";
            c.m_bAutoConnect = true;
            EXPECT_FALSE(source.Open()) << schema;
            EXPECT_FALSE(source.Connect()) << schema;
            EXPECT_EQ(source.GetConnection(), nullptr);
            EXPECT_EQ(log.Count(400, 39810), 2) << schema;
            EXPECT_GE(log.Count(400, 24044), 2) << schema;
            EXPECT_EQ(log.Count(400, -100), 0) << "no logon was tried for " << schema;
        }
    }
}

TEST(QlOrcDataSourceTables, ProbeThroughTheManagerTouchesNoDatabase)
{
    const QlArray<QlEngineDefine>& engines = EngineList::Global();
    int found = -1;
    for (int i = 0; i < engines.GetSize(); ++i)
        if (engines[i].m_nEngineType == 12)
            found = i;
    ASSERT_GE(found, 0) << "VrOrcEngine200.tav is not registered";
    EXPECT_STREQ(engines[found].m_strEngineName.Cstr(), "TAV Plus for Oracle");

    OrcTestKit::Log log;
    std::unique_ptr<QlDataSource> source(QlDataSourceManager::CreateDataSource(12));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetEngineType(), 12);
    EXPECT_STREQ(source->GetEngineName().Cstr(), "TAV Plus for Oracle");
    EXPECT_FALSE(source->IsConnected());  // no connection object: no call
    source.reset();
    EXPECT_EQ(log.Count(400, -100), 0);
    EXPECT_EQ(log.Count(100, -100), 0);

    // The plug-in keeps its own copy of the call layer; this program's copy
    // counts the same probe of the same class: no handle, so no call.
    const long handles = Oci::OciFaultHandlesMade();
    {
        std::unique_ptr<QlDataSource> probe(new QlOrcDataSource);
        EXPECT_STREQ(probe->GetEngineName().Cstr(), "TAV Plus for Oracle");
        EXPECT_FALSE(probe->IsConnected());
        std::unique_ptr<QlMetadata> metadata(probe->GetMetaData());  // a store object, no data source
        EXPECT_NE(dynamic_cast<QlOrcMetadata*>(metadata.get()), nullptr);
        EXPECT_EQ(metadata->GetSrcDataSource(), nullptr);
        EXPECT_EQ(metadata->GetDesDataSource(), nullptr);
        // The engine procedures are a new object of each call, made without a call.
        std::unique_ptr<QlEngineProc> procedures(probe->GetEngineProc()), second(probe->GetEngineProc());
        EXPECT_NE(dynamic_cast<QlOrcEngineProc*>(procedures.get()), nullptr);
        EXPECT_NE(procedures.get(), second.get());
        probe->Close();
    }
    EXPECT_EQ(Oci::OciFaultHandlesMade(), handles);
    {
        QlOCIConnection connection;  // a connection that is made counts
        connection.Connect("host=/nonexistent dbname=none", "scott", "", 1, 1, 0);
    }
    EXPECT_GT(Oci::OciFaultHandlesMade(), handles);

    // A link dataset is a vector dataset of type 153 of its data source.
    QlOrcDataSource owner;
    QlOrcDatasetVector link(&owner, "ROADS", "ROADS", QlDataset::LinkTable);
    EXPECT_EQ(link.GetType(), QlDataset::LinkTable);
    EXPECT_STREQ(link.GetName().Cstr(), "ROADS");
    EXPECT_STREQ(link.GetTableName().Cstr(), "ROADS");
    EXPECT_EQ(link.GetDataSource(), &owner);
    EXPECT_TRUE(link.IsLinkTable());
    EXPECT_FALSE(link.HasGeometry());
}
