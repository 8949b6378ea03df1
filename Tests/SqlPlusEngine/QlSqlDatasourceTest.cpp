// The SQL Server data source on the test server: creating a store (and its
// database), opening it again, the counters under concurrency, the info row.
#include "Base/QlLogFile.h"
#include "ODBCTestKit.h"
#include "Engine/QlDBInfo.h"
#include "Engine/QlEngineProc.h"
#include "SqlPlusEngine/QlSqlDatasource.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Qel;

namespace {

class SqlDatasourceTest : public ODBCTestKit::ServerTest {
protected:
    // A data source of a database of the test server (not made here).
    static std::unique_ptr<QlSqlDatasource> Source(const std::string& database)
    {
        auto source = std::make_unique<QlSqlDatasource>();
        QlDsConnection& c = source->GetConnectionInfo();
        c.m_strDriver = PgTestServer::Driver();
        c.m_strServer = PgTestServer::Folder().c_str();
        c.m_strDatabase = database.c_str();
        c.m_strUser = "postgres";
        c.m_bAutoConnect = true;
        return source;
    }
    // A new store in a database Create makes.
    static std::unique_ptr<QlSqlDatasource> Created(const std::string& database)
    {
        auto source = Source(database);
        if (!source->Create()) {
            ADD_FAILURE() << "no store " << database << ": " << ODBCTestKit::DiagTexts();
            return nullptr;
        }
        return source;
    }
};

}  // namespace

TEST_F(SqlDatasourceTest, CreateMakesTheDatabaseAndOpenReadsItBack)
{
    QL_PG_REQUIRE();
    // A mixed-case name with a quote and a blank: quoted where it is made.
    const std::string name = "SqlPlus Store\"'1";
    auto source = Created(name);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->IsOpen());
    EXPECT_EQ(source->GetVersion(), 5000);
    EXPECT_EQ(source->GetEngineType(), 16);
    EXPECT_EQ(source->GetEngineName(), "DOD Izidav Azav Eveved");
    EXPECT_EQ(source->GetRecordCount("VnMaxIDs", ""), 1);
    EXPECT_EQ(source->GetRecordCount("VnMaxIDs", "VnDatasetID = 0 and VnMaxID = 0"), 1);
    EXPECT_EQ(source->GetRecordCount("VnDataSourceInfo", "VnVersion = 5000"), 1);
    EXPECT_EQ(source->GetMaxTableID(), 0);
    EXPECT_EQ(source->GetSysTableSelValue("VnMaxIDs", "VnMaxID"), 1u);

    // A description of 300 characters is written whole (the column holds
    // 255 on SQL Server; PostgreSQL's varchar(255) refuses more) - so 250.
    const std::string description(250, 'd');
    source->SetDescription(description.c_str());
    EXPECT_TRUE(source->SaveInfo());
    EXPECT_FALSE(source->IsModified());
    // 300 characters do not fit the column: refused, logged, still modified,
    // and the row keeps the text before.
    source->SetDescription(std::string(300, 'x').c_str());
    EXPECT_FALSE(source->SaveInfo());
    EXPECT_TRUE(Logged(24364));
    EXPECT_TRUE(source->IsModified());
    source->SetDescription(description.c_str());
    source->Close();
    EXPECT_FALSE(source->IsOpen());

    auto again = Source(name);
    ASSERT_TRUE(again->Open()) << ODBCTestKit::DiagTexts();
    EXPECT_TRUE(again->IsOpen());
    EXPECT_EQ(again->GetVersion(), 5000);
    EXPECT_STREQ(again->GetDescription().Cstr(), description.c_str());
    EXPECT_EQ(again->GetRecordCount("VnDataSourceInfo", ""), 1);

    // Creating it again over the existing database fails on the first
    // table that exists and logs the state.
    auto twice = Source(name);
    EXPECT_FALSE(twice->Create());
    EXPECT_TRUE(Logged(29592));
}

TEST_F(SqlDatasourceTest, OpenWithoutAutoConnectionOrRegisters)
{
    QL_PG_REQUIRE();
    ASSERT_FALSE(Database("sqlplus_plain").empty());
    auto source = Source("sqlplus_plain");
    source->GetConnectionInfo().m_bAutoConnect = false;
    EXPECT_TRUE(source->Open());
    EXPECT_FALSE(source->IsOpen());
    EXPECT_FALSE(source->IsConnected());
    // Connect opens it: a database without registers fails with 11022.
    EXPECT_FALSE(source->Connect());
    EXPECT_TRUE(Logged(11022));
    EXPECT_FALSE(source->IsOpen());
    EXPECT_FALSE(source->GetConnectionInfo().m_bAutoConnect);
    source->GetConnectionInfo().m_bExpandOpen = true;
    EXPECT_TRUE(source->Connect());
    EXPECT_TRUE(source->IsOpen());
}

TEST_F(SqlDatasourceTest, RefusedConnection)
{
    QL_PG_REQUIRE();
    auto source = Source("sqlplus_plain");
    source->GetConnectionInfo().m_strServer = "/nonexistent-folder";
    EXPECT_FALSE(source->Open());
    EXPECT_TRUE(Logged(24323));
    EXPECT_FALSE(source->IsOpen());
}

TEST_F(SqlDatasourceTest, CountersNeverRepeat)
{
    QL_PG_REQUIRE();
    auto source = Created("sqlplus_counter");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->GetSeqValue(0), 1u);
    EXPECT_EQ(source->GetSeqValue(0), 2u);
    EXPECT_EQ(source->GetSeqValue(0), 3u);
    // A dataset without a counter row gets one: 1, then 2.
    EXPECT_EQ(source->GetSeqValue(7), 1u);
    EXPECT_EQ(source->GetSeqValue(7), 2u);

    // Four data sources draw from one counter at once.
    constexpr int kSources = 4, kDraws = 250;
    std::vector<std::vector<unsigned int>> drawn(kSources);
    std::vector<std::unique_ptr<QlSqlDatasource>> sources;
    for (int i = 0; i < kSources; ++i) {
        sources.push_back(Source("sqlplus_counter"));
        ASSERT_TRUE(sources.back()->Open());
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kSources; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < kDraws; ++k)
                drawn[i].push_back(sources[i]->GetSeqValue(0));
        });
    for (std::thread& t : threads)
        t.join();
    std::set<unsigned int> distinct;
    for (const auto& d : drawn)
        distinct.insert(d.begin(), d.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kSources * kDraws));
    EXPECT_EQ(distinct.count(0u), 0u);
    EXPECT_EQ(*distinct.rbegin(), 3u + kSources * kDraws);
}

TEST_F(SqlDatasourceTest, TransactionsSequencesAndTheInfoRow)
{
    QL_PG_REQUIRE();
    auto source = Created("sqlplus_trans");
    ASSERT_TRUE(source);
    auto other = ODBCTestKit::ConnectTo("sqlplus_trans");
    ASSERT_TRUE(other);
    auto seen = [&](const char* filter) {
        return other->ExecStatCount((std::string("select count(*) from VnAction where ") + filter).c_str(), "");
    };

    // Rolled back, committed, and committed by Close of a Transacted record.
    ASSERT_TRUE(source->BeginTrans());
    EXPECT_TRUE(source->BeginTrans());
    EXPECT_TRUE(source->Execute("insert into VnAction values(1, 'rolled back')"));
    EXPECT_EQ(seen("VnActionCode = 1"), 0u);
    source->Rollback();
    EXPECT_FALSE(source->IsTransStarted());
    ASSERT_TRUE(source->BeginTrans());
    EXPECT_TRUE(source->Execute("insert into VnAction values(2, 'committed')"));
    source->Commit();
    EXPECT_FALSE(source->IsTransStarted());
    EXPECT_EQ(seen("VnActionCode in (1, 2)"), 1u);
    source->GetConnectionInfo().m_bTransacted = true;
    ASSERT_TRUE(source->BeginTrans());
    EXPECT_TRUE(source->Execute("insert into VnAction values(3, 'closed')"));
    EXPECT_EQ(seen("VnActionCode = 3"), 0u);
    source->Close();
    EXPECT_EQ(seen("VnActionCode = 3"), 1u);
    // Nothing open: refused, logged.
    EXPECT_FALSE(source->BeginTrans());
    EXPECT_TRUE(Logged(24366));

    auto again = Source("sqlplus_trans");
    ASSERT_TRUE(again->Open());
    EXPECT_FALSE(again->Execute("insert into NoSuchTable values(1)"));
    EXPECT_TRUE(Logged(29535));
    EXPECT_EQ(again->GetRecordCount("VnAction", "VnActionCode > 1"), 2);
    EXPECT_EQ(again->GetSysTableSelValue("VnAction", "VnActionCode"), 4u);
    EXPECT_EQ(again->GetSysTableSelValue("NoSuchTable", "x"), 0u);

    // A sequence: next values, then the current one; a missing one gives 0.
    QlString seq = "sqlplus_seq";
    EXPECT_TRUE(again->Execute(other->GetDialect().CreateSequence(seq.Cstr()).c_str()));
    EXPECT_EQ(again->GetSeqValue(seq, 1), 1u);
    EXPECT_EQ(again->GetSeqValue(seq, 1), 2u);
    EXPECT_EQ(again->GetSeqValue(seq, 0), 2u);
    QlString missing = "sqlplus_no_seq";
    EXPECT_EQ(again->GetSeqValue(missing, 1), 0u);

    // Two info rows are replaced by one; no row gets one.
    ASSERT_TRUE(other->ExecUpdate("insert into VnDataSourceInfo(VnVersion) values(4000)"));
    again->SetDescription("two rows");
    EXPECT_TRUE(again->SaveInfo());
    EXPECT_EQ(other->ExecStatCount("select count(*) from VnDataSourceInfo where VnDsDescription = 'two rows' "
                                   "and VnVersion = 5000",
                                   ""),
              1u);
    EXPECT_EQ(other->ExecStatCount("select count(*) from VnDataSourceInfo", ""), 1u);
    ASSERT_TRUE(other->ExecUpdate("delete from VnDataSourceInfo"));
    again->SetDescription("no row");
    EXPECT_TRUE(again->SaveInfo());
    EXPECT_EQ(other->ExecStatCount("select count(*) from VnDataSourceInfo where VnDsDescription = 'no row'", ""), 1u);

    // A corrupt stream form keeps the coordinate system and still opens.
    ASSERT_TRUE(other->ExecUpdate("update VnDataSourceInfo set VnProjectInfo = '\\x0102'::bytea"));
    again->Close();
    ASSERT_TRUE(again->Open());
    EXPECT_STREQ(again->GetDescription().Cstr(), "no row");
    ASSERT_TRUE(other->ExecUpdate("update VnDataSourceInfo set VnProjectInfo = NULL"));
    again->Close();
    ASSERT_TRUE(again->Open());
}

TEST_F(SqlDatasourceTest, MaxTableIdFailsWithoutRegisters)
{
    QL_PG_REQUIRE();
    ASSERT_FALSE(Database("sqlplus_plain").empty());
    auto source = Source("sqlplus_plain");
    source->GetConnectionInfo().m_bExpandOpen = true;
    ASSERT_TRUE(source->Open());
    EXPECT_EQ(source->GetMaxTableID(), -1);
    EXPECT_TRUE(Logged(30001));
    EXPECT_EQ(source->GetSeqValue(0), 0u);
}

TEST_F(SqlDatasourceTest, EngineProcFindsTheStores)
{
    QL_PG_REQUIRE();
    ASSERT_FALSE(Database("sqlplus_list_a").empty());
    ASSERT_FALSE(Database("sqlplus_list_b").empty());
    auto store = Created("Sqlplus List \"C\"");
    ASSERT_TRUE(store);
    store->Close();

    auto source = Source("postgres");
    source->GetConnectionInfo().m_strPassword = "unused";
    std::unique_ptr<QlEngineProc> proc(source->GetEngineProc());
    ASSERT_TRUE(proc);
    QlArray<QlDBInfo> infos;
    infos.Add(QlDBInfo());  // kept: the array is appended to
    ASSERT_TRUE(proc->GetAllDbInfo(source->GetConnectionInfo(), infos));
    int found = 0;
    for (int i = 1; i < infos.GetSize(); ++i) {
        const QlDBInfo& info = infos[i];
        const std::string name = info.m_connection.m_strDatabase.Cstr();
        EXPECT_TRUE(info.m_connection.m_strPassword.IsEmpty());
        EXPECT_TRUE(info.m_connection.m_strUser.IsEmpty());
        if (name == "Sqlplus List \"C\"") {
            ++found;
            EXPECT_EQ(info.m_connection.m_nEngineType, 16);
            EXPECT_EQ(info.m_nDataSourceVersion, 5000);
        } else if (name == "sqlplus_list_a" || name == "sqlplus_list_b") {
            ++found;
            EXPECT_NE(info.m_connection.m_nEngineType, 16);
            EXPECT_EQ(info.m_nDataSourceVersion, 0);
        }
    }
    EXPECT_EQ(found, 3);

    // A server that refuses: nothing appended.
    QlDsConnection refused = source->GetConnectionInfo();
    refused.m_strServer = "/nonexistent-folder";
    QlArray<QlDBInfo> none;
    EXPECT_FALSE(proc->GetAllDbInfo(refused, none));
    EXPECT_EQ(none.GetSize(), 0);
    EXPECT_TRUE(Logged(24323));
}
