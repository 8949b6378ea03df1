// Workspaces of the Oracle data source on the kit's server, through private
// connections of a data source that is never opened: the table made by the
// first save, rows shared by names without case, sizes around the first
// read buffer, names, refusals, another schema, and a server that fails the
// read, the write or the commit, or another saver that takes the next VnID.
#include "OrcTestKit.h"

#include "Engine/QlWorkspaceInfo.h"
#include "OrcEngine/QlOrcDataSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace Qel;

namespace {

using Bytes = std::vector<unsigned char>;
using Table = std::vector<std::vector<std::string>>;

const char kOther[] = "qlorcworkspaceb";

Bytes Pattern(size_t n, int seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>((i * 131 + i / 7 + static_cast<size_t>(seed) * 17) & 0xff);
    return b;
}

class QlOrcDataSourceWorkspaceTest : public OrcTestKit::Suite {
protected:
    void SetUp() override
    {
        if (!PgTestServer::Available())
            return;
        Prepare("qlorcworkspacetest");
        static bool made = false;
        if (!made) {
            // A second schema that the suite's user may work in.
            QlOCIConnection admin;
            admin.Connect(OrcTestKit::ConnectString(user).c_str(), "postgres", "", 1, 1, 0);
            ASSERT_TRUE(admin.IsConnected());
            const std::string other = kOther;
            admin.ExecUpdate(("CREATE ROLE " + other).c_str(), __FILE__, __LINE__, 1);  // kept over runs
            ASSERT_TRUE(admin.ExecUpdate(("CREATE SCHEMA " + other + " AUTHORIZATION " + other).c_str(), __FILE__,
                                         __LINE__, 1));
            ASSERT_TRUE(admin.ExecUpdate(("GRANT ALL ON SCHEMA " + other + " TO " + user).c_str(), __FILE__,
                                         __LINE__, 1));
            made = true;
        }
        Sql("drop view if exists vnworkspace");  // refused for a table
        ASSERT_TRUE(Sql("drop table if exists vnworkspace"));
        ASSERT_TRUE(Sql(std::string("drop table if exists ") + kOther + ".vnworkspace"));
        log.Reset();
    }

    QlDsConnection Record(const std::string& database = "") const
    {
        QlDsConnection c;
        c.m_strServer = OrcTestKit::ConnectString(user).c_str();
        c.m_strUser = user.c_str();
        c.m_strPassword = "";
        c.m_strDatabase = database.c_str();
        return c;
    }

    bool Save(const QlDsConnection& c, const std::string& name, int version, const Bytes& bytes)
    {
        static unsigned char none = 0;
        return source.SaveWorkspace(c, name.c_str(), version,
                                    bytes.empty() ? &none : const_cast<unsigned char*>(bytes.data()),
                                    static_cast<int>(bytes.size())) != 0;
    }

    bool Load(const QlDsConnection& c, const std::string& name, Bytes& bytes)
    {
        unsigned char* data = nullptr;
        int size = -7;
        if (!source.LoadWorkspace(c, name.c_str(), 0, data, size))
            return false;
        EXPECT_NE(data, nullptr);
        EXPECT_GE(size, 0);
        bytes.assign(data, data + (size > 0 ? size : 0));
        delete[] data;
        return true;
    }

    // Loading gives false and leaves both outputs as they were.
    void ExpectNoLoad(const QlDsConnection& c, const std::string& name)
    {
        unsigned char sentinel = 0;
        unsigned char* data = &sentinel;
        int size = 12345;
        EXPECT_FALSE(source.LoadWorkspace(c, name.c_str(), 0, data, size)) << name;
        EXPECT_EQ(data, &sentinel) << name;
        EXPECT_EQ(size, 12345) << name;
    }

    Table Stored(const std::string& schema = "")
    {
        return OrcTestKit::Rows(kit, "select VnID, VnUser, VnWorkspaceName, VnVersion from " +
                                         (schema.empty() ? std::string() : schema + ".") +
                                         "VnWorkspace order by VnID");
    }

    std::vector<std::vector<std::string>> Listed(const QlDsConnection& c)
    {
        QlArray<QlWorkspaceInfo> infos;
        EXPECT_TRUE(source.GetWorkspaceInfo(c, infos));
        Table out;
        for (int i = 0; i < infos.GetSize(); ++i)
            out.push_back({std::to_string(infos[i].m_nVersion), infos[i].m_strWorkspaceName.Cstr(),
                           infos[i].m_strUser.Cstr()});
        return out;
    }

    long long Tables(const std::string& owner)
    {
        return Count("select count(*) from all_tables where owner = upper('" + owner +
                     "') and table_name = 'VNWORKSPACE'");
    }

    QlOrcDataSource source;  // never opened: the workspaces need none
};

}  // namespace

TEST_F(QlOrcDataSourceWorkspaceTest, FirstSaveMakesTheTableAndNamesWithoutCaseShareTheirRow)
{
    QL_PG_REQUIRE();
    const QlDsConnection c = Record();
    EXPECT_EQ(Tables(user), 0);
    ASSERT_TRUE(Save(c, "Roads", 3, Pattern(10, 1)));
    EXPECT_EQ(Tables(user), 1);
    EXPECT_EQ(Stored(), (Table{{"1", user, "Roads", "4"}}));
    ASSERT_TRUE(Save(c, "ROADS", 7, Pattern(20, 2)));
    EXPECT_EQ(Stored(), (Table{{"1", user, "Roads", "8"}}));
    ASSERT_TRUE(Save(c, "Rivers", INT_MAX, Pattern(5, 3)));
    EXPECT_EQ(Stored(), (Table{{"1", user, "Roads", "8"}, {"2", user, "Rivers", "2147483648"}}));
    EXPECT_EQ(Count("select count(*) from VnWorkspace where VnUpdateTime is null"), 0);

    Bytes read;
    ASSERT_TRUE(Load(c, "roads", read));
    EXPECT_EQ(read, Pattern(20, 2));
    // The version beyond an int is listed as the largest one.
    EXPECT_EQ(Listed(c), (Table{{"8", "Roads", user}, {std::to_string(INT_MAX), "Rivers", user}}));
    EXPECT_EQ(log.Count(400, -100), 0);
    // Nothing of the data source was used.
    EXPECT_FALSE(source.IsOpen());
    EXPECT_EQ(source.GetConnection(), nullptr);
}

TEST_F(QlOrcDataSourceWorkspaceTest, DeleteAndUnknownNamesAndAMissingTable)
{
    QL_PG_REQUIRE();
    const QlDsConnection c = Record();
    // Without the table: nothing to delete or load, an empty list.
    EXPECT_FALSE(source.DeleteWorkspaceInfo(c, "Roads"));
    EXPECT_EQ(log.Count(400, -100), 0);  // no error
    ExpectNoLoad(c, "Roads");
    EXPECT_EQ(Listed(c), Table{});
    EXPECT_EQ(Tables(user), 0);

    ASSERT_TRUE(Save(c, "Roads", 1, Pattern(3, 1)));
    ASSERT_TRUE(Save(c, "Rivers", 1, Pattern(3, 2)));
    log.Reset();
    ExpectNoLoad(c, "Lakes");
    EXPECT_FALSE(source.DeleteWorkspaceInfo(c, "Lakes"));
    EXPECT_TRUE(source.DeleteWorkspaceInfo(c, "ROADS"));
    EXPECT_FALSE(source.DeleteWorkspaceInfo(c, "roads"));
    EXPECT_EQ(log.Count(400, -100), 0);
    ExpectNoLoad(c, "Roads");
    EXPECT_EQ(Stored(), (Table{{"2", user, "Rivers", "2"}}));
    // A new name after a deleted one takes the largest VnID plus 1.
    ASSERT_TRUE(Save(c, "Roads", 1, Pattern(3, 1)));
    EXPECT_EQ(Stored(), (Table{{"2", user, "Rivers", "2"}, {"3", user, "Roads", "2"}}));
}

TEST_F(QlOrcDataSourceWorkspaceTest, SizesAroundTheFirstReadBufferLoadByteExact)
{
    QL_PG_REQUIRE();
    const QlDsConnection c = Record();
    const size_t sizes[] = {0, 1, 4194303, 4194304, 4194305, 9u << 20, 1000};
    int seed = 0;
    for (size_t size : sizes) {
        const Bytes bytes = Pattern(size, ++seed);
        ASSERT_TRUE(Save(c, "Sized", seed, bytes)) << size;
        EXPECT_EQ(Count("select length(VnData) from VnWorkspace where VnWorkspaceName = 'Sized'"),
                  static_cast<long long>(size));
        Bytes read(3, 0);
        ASSERT_TRUE(Load(c, "sized", read)) << size;
        EXPECT_EQ(read.size(), size);
        EXPECT_TRUE(read == bytes) << size;
    }
    EXPECT_EQ(Stored(), (Table{{"1", user, "Sized", std::to_string(seed + 1)}}));
}

TEST_F(QlOrcDataSourceWorkspaceTest, NamesAreBoundAndHeldTo64Bytes)
{
    QL_PG_REQUIRE();
    const QlDsConnection c = Record();
    struct {
        std::string name;
        bool held;
    } cases[] = {
        {std::string(64, 'N'), true},
        {"O'Brien \"quoted\" ; --", true},
        {"x'); drop table VnWorkspace; --", true},
        {"%s %d :VnWorkspaceName", true},
        {std::string(65, 'N'), false},
        {"", false},
    };
    int seed = 0;
    for (const auto& k : cases) {
        log.Reset();
        const Bytes bytes = Pattern(40, ++seed);
        if (!k.held) {
            EXPECT_FALSE(Save(c, k.name, 1, bytes)) << k.name;
            ExpectNoLoad(c, k.name);
            EXPECT_FALSE(source.DeleteWorkspaceInfo(c, k.name.c_str())) << k.name;
            EXPECT_EQ(log.Count(400, 24497), 3) << k.name;
            EXPECT_EQ(log.Count(400, -100), 0) << "nothing was sent for " << k.name;
            continue;
        }
        ASSERT_TRUE(Save(c, k.name, 1, bytes)) << k.name;
        Bytes read;
        ASSERT_TRUE(Load(c, k.name, read)) << k.name;
        EXPECT_EQ(read, bytes) << k.name;
        const Table rows = Stored();
        ASSERT_EQ(rows.size(), 1u) << k.name;
        EXPECT_EQ(rows[0][2], k.name);
        EXPECT_TRUE(source.DeleteWorkspaceInfo(c, k.name.c_str())) << k.name;
        EXPECT_EQ(Stored(), Table{}) << k.name;
        EXPECT_EQ(log.Count(400, -100), 0) << k.name;
    }
    EXPECT_EQ(Tables(user), 1);
}

TEST_F(QlOrcDataSourceWorkspaceTest, RefusalsLogTheirIds)
{
    const std::string refused = "host=/nonexistent dbname=none";
    QlDsConnection bad;
    bad.m_strServer = refused.c_str();
    bad.m_strUser = "scott";
    QlDsConnection longUser = bad;
    longUser.m_strUser = std::string(65, 'U').c_str();
    unsigned char byte = 1;
    unsigned char* data = nullptr;
    int size = 0;
    QlArray<QlWorkspaceInfo> infos;
    struct {
        const char* what;
        std::function<unsigned char(const QlDsConnection&)> call;
        int id;
        bool logon;  // a logon is tried (and refused)
    } cases[] = {
        {"no data", [&](const QlDsConnection& r) { return source.SaveWorkspace(r, "W", 1, nullptr, 1); }, 24495, false},
        {"negative size", [&](const QlDsConnection& r) { return source.SaveWorkspace(r, "W", 1, &byte, -1); }, 24495,
         false},
        {"user over 64 bytes", [&](const QlDsConnection&) { return source.SaveWorkspace(longUser, "W", 1, &byte, 1); },
         24497, false},
        {"save", [&](const QlDsConnection& r) { return source.SaveWorkspace(r, "W", 1, &byte, 1); }, 24496, true},
        {"load", [&](const QlDsConnection& r) { return source.LoadWorkspace(r, "W", 1, data, size); }, 24498, true},
        {"list", [&](const QlDsConnection& r) { return source.GetWorkspaceInfo(r, infos); }, 24499, true},
        {"delete", [&](const QlDsConnection& r) { return source.DeleteWorkspaceInfo(r, "W"); }, 24500, true},
    };
    for (const auto& k : cases) {
        for (const char* schema : {"", "A'B", "ABCDEFGHIJKLMNOPQRSTUVWXYZ12345"}) {
            log.Reset();
            QlWorkspaceInfo stale;
            infos.RemoveAll();
            infos.Add(stale);
            QlDsConnection r = bad;
            r.m_strDatabase = schema;
            EXPECT_FALSE(k.call(r)) << k.what << " " << schema;
            EXPECT_EQ(log.Count(400, k.id), 1) << k.what << " " << schema;
            const bool named = *schema != 0 && k.logon;
            // A schema that is no Oracle name is refused before the logon.
            EXPECT_EQ(log.Count(400, 39810), named ? 1 : 0) << k.what << " " << schema;
            EXPECT_EQ(log.Count(400, -100) > 0, k.logon && !named) << k.what << " " << schema;
            if (k.id == 24499) {
                EXPECT_EQ(infos.GetSize(), 0);
            }
        }
    }
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
}

TEST_F(QlOrcDataSourceWorkspaceTest, DatabaseNameChoosesTheSchema)
{
    QL_PG_REQUIRE();
    const QlDsConnection other = Record(kOther), own = Record();
    ASSERT_TRUE(Save(other, "Roads", 1, Pattern(8, 1)));
    EXPECT_EQ(Tables(kOther), 1);
    EXPECT_EQ(Tables(user), 0);
    EXPECT_EQ(Stored(kOther), (Table{{"1", user, "Roads", "2"}}));
    Bytes read;
    ASSERT_TRUE(Load(other, "ROADS", read));
    EXPECT_EQ(read, Pattern(8, 1));
    EXPECT_EQ(Listed(other), (Table{{"2", "Roads", user}}));
    ExpectNoLoad(own, "Roads");
    // The table is looked for in the record's schema, not the user's.
    EXPECT_FALSE(source.DeleteWorkspaceInfo(own, "Roads"));
    EXPECT_TRUE(source.DeleteWorkspaceInfo(other, "Roads"));
    EXPECT_EQ(Stored(kOther), Table{});
}

TEST_F(QlOrcDataSourceWorkspaceTest, FailingReadOfTheBytesLoadsNothing)
{
    QL_PG_REQUIRE();
    // The row is found, its bytes fail to be read (a division by zero).
    ASSERT_TRUE(Sql("create view vnworkspace as select 1 as vnid, 'U'::varchar(64) as vnuser, "
                    "'Broken'::varchar(64) as vnworkspacename, 1 as vnversion, "
                    "int4send(1 / (select count(*)::int from pg_class where false)) as vndata"));
    ASSERT_EQ(Count("select count(*) from vnworkspace where vnworkspacename = 'Broken'"), 1);
    log.Reset();
    ExpectNoLoad(Record(), "Broken");
    EXPECT_EQ(log.Count(400, -100), 1);
    EXPECT_TRUE(Sql("drop view vnworkspace"));
}

TEST_F(QlOrcDataSourceWorkspaceTest, ServerThatFailsTheSaveKeepsNoRowOrTheWholeOldOne)
{
    QL_PG_REQUIRE();
    const QlDsConnection c = Record();
    ASSERT_TRUE(Sql("create or replace function ws_end() returns trigger language plpgsql as "
                    "'begin perform pg_terminate_backend(pg_backend_pid()); return null; end'"));
    ASSERT_TRUE(Sql("create or replace function ws_refuse() returns trigger language plpgsql as "
                    "'begin raise exception ''refused at the commit''; end'"));
    struct {
        const char* what;
        const char* trigger;
    } cases[] = {
        {"the session ends at the write",
         "create trigger ws_fault before insert or update on vnworkspace for each row execute function ws_end()"},
        {"the session ends at the commit",
         "create constraint trigger ws_fault after insert or update on vnworkspace deferrable initially deferred "
         "for each row execute function ws_end()"},
        {"the commit is refused",
         "create constraint trigger ws_fault after insert or update on vnworkspace deferrable initially deferred "
         "for each row execute function ws_refuse()"},
    };
    const Bytes kept = Pattern(5000, 1);
    ASSERT_TRUE(Save(c, "Kept", 1, kept));
    for (const auto& k : cases) {
        ASSERT_TRUE(Sql(k.trigger)) << k.what;
        log.Reset();
        EXPECT_FALSE(Save(c, "Kept", 2, Pattern(6000, 2))) << k.what;
        EXPECT_FALSE(Save(c, "New", 1, Pattern(10, 3))) << k.what;
        EXPECT_GE(log.Count(400, -100), 2) << k.what;
        ASSERT_TRUE(Sql("drop trigger ws_fault on vnworkspace")) << k.what;
        Bytes read;
        ASSERT_TRUE(Load(c, "Kept", read)) << k.what;
        EXPECT_TRUE(read == kept) << k.what;
        EXPECT_EQ(Stored(), (Table{{"1", user, "Kept", "2"}})) << k.what;
    }
}

TEST_F(QlOrcDataSourceWorkspaceTest, SaverWhoseNextIdIsTakenMeanwhileWritesOnceMore)
{
    QL_PG_REQUIRE();
    const QlDsConnection c = Record();
    ASSERT_TRUE(Save(c, "First", 1, Pattern(3, 1)));
    // Another saver's row, not committed yet, holds VnID 2.
    ASSERT_TRUE(kit.ExecUpdate("insert into VnWorkspace (VnID, VnUser, VnWorkspaceName, VnVersion) values "
                               "(2, 'OTHER', 'Other', 1)",
                               __FILE__, __LINE__, 0));
    bool saved = false;
    std::thread saver([&] {
        QlOrcDataSource second;
        const Bytes bytes = Pattern(7, 2);
        saved = second.SaveWorkspace(c, "Second", 4, const_cast<unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size())) != 0;
    });
    // The saver's insert of VnID 2 waits for that row's transaction.
    QlOCIConnection watcher;
    Connect(watcher);
    for (int i = 0; i < 4000; ++i) {
        const unsigned int waiting = watcher.ExecStatCount(
            "select count(*) from pg_stat_activity where datname = current_database() and wait_event_type = 'Lock'",
            __FILE__, __LINE__);
        watcher.TransCommit();
        if (waiting > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(kit.TransCommit());
    saver.join();
    EXPECT_TRUE(saved);
    EXPECT_EQ(Stored(), (Table{{"1", user, "First", "2"}, {"2", "OTHER", "Other", "1"}, {"3", user, "Second", "5"}}));
    Bytes read;
    ASSERT_TRUE(Load(c, "second", read));
    EXPECT_EQ(read, Pattern(7, 2));
}
