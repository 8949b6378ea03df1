// The workspace store on the test server: the first save makes the table,
// saves under a name in other case update, blocks load whole, the list,
// deletes.
#include "Base/QlDefine.h"
#include "Engine/QlWorkspaceInfo.h"
#include "ODBCTestKit.h"
#include "SqlPlusEngine/QlSqlDatasource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// Adds the connection record and a checked load to the server fixture. The workspace calls take a
// record each time, so the data source in these tests is never opened.
class ODBCWorkspaceTest : public ODBCTestKit::ServerTest {
protected:
    static QlDsConnection Record(const std::string& database)
    {
        QlDsConnection c;
        c.m_strDriver = PgTestServer::Driver();
        c.m_strServer = PgTestServer::Folder().c_str();
        c.m_strDatabase = database.c_str();
        c.m_strUser = "postgres";
        return c;
    }
    // The block of the name; false when it does not load.
    static bool Load(QlSqlDatasource& source, const QlDsConnection& record, const char* name,
                     std::vector<unsigned char>& out)
    {
        unsigned char* data = nullptr;
        // An unlikely size as a marker: a failed load must leave both the pointer and the size as
        // they were.
        int size = -7;
        if (!source.LoadWorkspace(record, name, 0, data, size)) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, -7);
            return false;
        }
        out.assign(data, data + size);
        // A loaded block belongs to the caller and is freed with qlfree, which takes the address
        // of the pointer. The bytes are copied out first.
        qlfree(reinterpret_cast<void**>(&data));
        return true;
    }
};

}  // namespace

TEST_F(ODBCWorkspaceTest, SaveLoadUpdateDelete)
{
    QL_PG_REQUIRE();
    ASSERT_FALSE(Database("sqlplus_workspace").empty());
    const QlDsConnection record = Record("sqlplus_workspace");
    QlSqlDatasource source;
    // One mebibyte. The term i * 7 repeats every 256 bytes, so i >> 12 adds 1 per 4096 bytes: byte
    // 0 is 0 and byte 4096 is 1. Pieces joined in the wrong order would therefore differ.
    std::vector<unsigned char> big(1 << 20);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<unsigned char>(i * 7 + (i >> 12));
    // The zeros inside and the 255 would expose any handling of the block as text.
    const std::vector<unsigned char> small = {0, 1, 2, 0, 255};

    struct Case {
        const char* save;  // null: no save
        const std::vector<unsigned char>* block;
        const char* load;
        bool loads;
        size_t rows;
    };
    const std::vector<unsigned char> none;
    // The steps build on each other in one database, so their order matters, and rows is the total
    // after each step. The second save finds "Map One" under "map one" and replaces its block,
    // which keeps the count at 1.
    const Case cases[] = {
        {"Map One", &small, "MAP ONE", true, 1},  // the table is made by the first save
        {"map one", &big, "Map One", true, 1},    // the other case updates the row
        {"Other", &none, "other", true, 2},       // an empty block (not NULL)
        {nullptr, nullptr, "Missing", false, 2},
    };
    for (const Case& c : cases) {
        if (c.save) {
            // An empty vector may return a null pointer, and null would be stored as NULL. A valid
            // address with length 0 asks for an empty block instead.
            unsigned char* data = const_cast<unsigned char*>(c.block->empty() ? small.data() : c.block->data());
            ASSERT_TRUE(source.SaveWorkspace(record, c.save, 3, data, static_cast<int>(c.block->size())))
                << c.save << ": " << ODBCTestKit::DiagTexts() << LoggedText(29177) << LoggedText(24516) << LoggedText(24365);
        }
        std::vector<unsigned char> loaded;
        EXPECT_EQ(Load(source, record, c.load, loaded), c.loads) << c.load;
        if (c.loads && c.save) {
            EXPECT_TRUE(loaded == *c.block) << c.load;
        }
        // Counts through a separate connection, so the rows must really be in the database and not
        // just visible to the source.
        auto conn = ODBCTestKit::ConnectTo("sqlplus_workspace");
        ASSERT_TRUE(conn);
        EXPECT_EQ(conn->ExecStatCount("select count(*) from VnWorkspace", ""), c.rows) << c.load;
    }
    auto conn = ODBCTestKit::ConnectTo("sqlplus_workspace");
    ASSERT_TRUE(conn);
    // The update through "map one" kept the name as first written, and the time, version and user
    // are filled in with it.
    EXPECT_EQ(conn->ExecStatCount("select count(*) from VnWorkspace where VnWorkspaceName = 'Map One' and "
                                  "VnUpdateTime is not null and VnVersion = 3 and VnUser = 'postgres'",
                                  ""),
              1u);

    // A NULL block does not load.
    ASSERT_TRUE(source.SaveWorkspace(record, "Nothing", 1, nullptr, 0));
    // Saving null succeeds and makes a row, but loading it fails, unlike the empty block above,
    // which loads with size 0.
    std::vector<unsigned char> loaded;
    EXPECT_FALSE(Load(source, record, "nothing", loaded));

    // Names over 64 bytes and empty names are refused.
    EXPECT_FALSE(source.SaveWorkspace(record, std::string(65, 'w').c_str(), 1,
                                      const_cast<unsigned char*>(small.data()), 5));
    EXPECT_FALSE(Load(source, record, "", loaded));
    EXPECT_TRUE(Logged(24365));

    EXPECT_TRUE(source.DeleteWorkspaceInfo(record, "OTHER"));
    // The first delete matched "OTHER" to the row stored as "Other". The second finds no row,
    // which counts as a failure, and the logged text says that the workspace does not exist.
    EXPECT_FALSE(source.DeleteWorkspaceInfo(record, "Other"));
    EXPECT_EQ(LoggedText(-100), "该工作空间不存在");
    EXPECT_FALSE(Load(source, record, "Other", loaded));

    // A refused connection.
    QlDsConnection refused = record;
    // Only the server folder is changed, so the failures below come from connecting. Saving and
    // deleting report this under different ids.
    refused.m_strServer = "/nonexistent-folder";
    EXPECT_FALSE(source.SaveWorkspace(refused, "x", 1, const_cast<unsigned char*>(small.data()), 5));
    EXPECT_TRUE(Logged(24241));
    EXPECT_FALSE(source.DeleteWorkspaceInfo(refused, "x"));
    EXPECT_TRUE(Logged(24044));
}

TEST_F(ODBCWorkspaceTest, ListsStoredWorkspaces)
{
    QL_PG_REQUIRE();
    // Uses a database of its own, because the first check needs one where no save has made the
    // table yet.
    ASSERT_FALSE(Database("sqlplus_workspace_list").empty());
    const QlDsConnection record = Record("sqlplus_workspace_list");
    QlSqlDatasource source;
    QlArray<QlWorkspaceInfo> infos;
    QlWorkspaceInfo stale;
    // A leftover entry shows whether the list is emptied: it must be gone after a failed call as
    // well as after a good one.
    stale.m_strWorkspaceName = "stale";
    infos.Add(stale);

    // Before the first save there is no table to read: an error, nothing listed.
    EXPECT_FALSE(source.GetWorkspaceInfo(record, infos));
    EXPECT_EQ(infos.GetSize(), 0);
    EXPECT_TRUE(Logged(29994));

    unsigned char block[] = {1, 2, 3};
    ASSERT_TRUE(source.SaveWorkspace(record, "Roads", 7, block, 3));
    ASSERT_TRUE(source.SaveWorkspace(record, "Rivers", 2, block, 3));
    // The row keeps the name "Roads" while its version goes from 7 to 8.
    ASSERT_TRUE(source.SaveWorkspace(record, "ROADS", 8, block, 3));  // updates: the stored name stays
    auto conn = ODBCTestKit::ConnectTo("sqlplus_workspace_list");
    ASSERT_TRUE(conn);
    // Inserted past the store, since SaveWorkspace fills in the version and user. The NULLs must
    // be listed as version 0 and an empty user, which gives "Bare|0|".
    ASSERT_TRUE(conn->ExecUpdate("insert into VnWorkspace(VnWorkspaceName) values('Bare')"));  // NULL user and version

    infos.Add(stale);
    ASSERT_TRUE(source.GetWorkspaceInfo(record, infos)) << LoggedText(29994);
    std::vector<std::string> listed;
    for (int i = 0; i < infos.GetSize(); ++i)
        listed.push_back(std::string(infos[i].m_strWorkspaceName.Cstr()) + "|" + std::to_string(infos[i].m_nVersion) +
                         "|" + infos[i].m_strUser.Cstr());
    // Sorted here so that the test does not depend on the order in which the server returns rows.
    std::sort(listed.begin(), listed.end());
    const std::vector<std::string> expected = {"Bare|0|", "Rivers|2|postgres", "Roads|8|postgres"};
    EXPECT_EQ(listed, expected);

    QlDsConnection refused = record;
    refused.m_strServer = "/nonexistent-folder";
    infos.Add(stale);
    EXPECT_FALSE(source.GetWorkspaceInfo(refused, infos));
    // A connection that fails before any query still has to empty the list, so a caller cannot
    // take old entries for current ones.
    EXPECT_EQ(infos.GetSize(), 0);
    EXPECT_TRUE(Logged(24044));
}
