// The long transactions of an Oracle data source on the kit's server: the
// users of VnLTUsers logging in, the walks over its vector datasets, and
// the end of a transaction.
#include "OrcDatasetKit.h"
#include "OrcTestAccess.h"

#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Qel;
using Source = QlOrcDataSourceTestAccess;

namespace {

// Adds helpers that write users and datasets straight to the server, so that a test controls
// exactly which rows a login or a walk will meet.
class QlOrcDataSourceLongTransTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override { Start("qlorcdatasourcelongtranstest"); }

    // The id is pasted in as bare text, not as a quoted value, which lets a test pass "null" for a
    // user without an identifier.
    bool User(const std::string& id, const std::string& name, const std::string& password)
    {
        // Doubles each quote for SQL. With o'n the quote is found at 1, the text becomes o''n and
        // the search goes on from 3; stepping by 2 passes over both quotes, or the loop would
        // never end.
        auto quoted = [](std::string text) {
            for (size_t at = text.find('\''); at != std::string::npos; at = text.find('\'', at + 2))
                text.insert(at, "'");
            return "'" + text + "'";
        };
        return Sql("insert into VnLTUsers values (" + id + ", " + quoted(name) + ", " + quoted(password) + ")");
    }
    QlOrcDatasetVector* Make(const std::string& name, int options = 0x20)
    {
        return static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name.c_str(), 1, options)));
    }
    // The records of level 200 and above since the last reset.
    size_t Reported()
    {
        size_t n = 0;
        for (const OrcTestKit::Record& r : log.Records())
            n += r.level >= 200;
        return n;
    }
    long long Held(QlOrcDatasetVector* d)
    {
        // Counts rows checked out by any user. A row whose VnCheckedUserID is null does not
        // satisfy the comparison and is not counted.
        return Count("select count(*) from " + std::string(d->GetTableName().Cstr()) + " where VnCheckedUserID <> 0");
    }
};

}  // namespace

// A login needs exactly one user identifier for the name and password together. Rows repeating one
// identifier still count as one user, while different identifiers for the same pair are refused
// with 39861.
TEST_F(QlOrcDataSourceLongTransTest, Login)
{
    QL_PG_REQUIRE();
    const std::string longName(61, 'n'), longPassword(60, 'p');  // 64 characters each
    // A table whose identifier can be null (before the data source reads it).
    ASSERT_TRUE(Sql("alter table VnLTUsers alter column VnUserID drop not null"));
    ASSERT_TRUE(User("null", "ghost", "boo"));
    ASSERT_TRUE(User("5", "ann", "secret5"));
    ASSERT_TRUE(User("7", "bob", "pw7"));
    ASSERT_TRUE(User("8", "bob", "other"));  // one name, two passwords
    ASSERT_TRUE(User("9", "o'n" + longName, "it's" + longPassword));
    ASSERT_TRUE(User("10", "twin", "same"));
    ASSERT_TRUE(User("11", "twin", "same"));  // two users of one name and password
    ASSERT_TRUE(User("12", "copy", "same"));
    ASSERT_TRUE(User("12", "copy", "same"));  // one user written twice
    struct {
        std::string user, password;
        int id;       // 0: refused
        int message;  // of a refusal, 0 for none
    } cases[] = {
        {"ann", "secret5", 5, 0},
        {"bob", "other", 8, 0},
        {"o'n" + longName, "it's" + longPassword, 9, 0},
        {"copy", "same", 12, 0},
        {"ann", "wrong", 0, 0},
        {"ANN", "secret5", 0, 0},
        {"nobody", "", 0, 0},
        {"ann' or '1'='1", "x' or '1'='1", 0, 0},
        {"twin", "same", 0, 39861},
    };
    // Each case starts with ann logged in, so a refusal must also end the earlier login and not
    // merely leave it standing. The password search below skips an empty password, because an
    // empty string is found in every text.
    for (const auto& c : cases) {
        ASSERT_TRUE(source.Login("ann", "secret5"));
        log.Reset();
        const bool ok = source.Login(c.user.c_str(), c.password.c_str()) != 0;
        EXPECT_EQ(ok, c.id != 0) << c.user;
        EXPECT_EQ(source.IsLogged() != 0, ok) << c.user;
        EXPECT_EQ(source.GetLoggedUserID(), c.id) << c.user;
        EXPECT_EQ(source.IsSupport(12) != 0, ok) << c.user;
        EXPECT_EQ(std::string(source.GetLoggedUserName().Cstr()), ok ? c.user : "") << c.user;
        // An ordinary wrong name or password is refused without a record of level 200 or above;
        // only the ambiguous pair is reported.
        EXPECT_EQ(Reported(), c.message ? 1u : 0u) << c.user;
        // For cases without a message this looks for id 0 and expects none.
        EXPECT_EQ(log.Count(400, c.message), c.message ? 1 : 0) << c.user;
        // No password reaches a log record.
        for (const OrcTestKit::Record& r : log.Records())
            for (const std::string& secret : {std::string("secret5"), c.password})
                EXPECT_TRUE(secret.empty() || r.text.find(secret) == std::string::npos) << r.text;
    }
    // A null identifier names nobody.
    log.Reset();
    // The row matches by name and password, yet without an identifier it cannot log anyone in, and
    // it gets the same message as the ambiguous pair.
    EXPECT_FALSE(source.Login("ghost", "boo"));
    EXPECT_EQ(log.Count(400, 39861), 1);

    // Nor a statement's text.
    for (const std::string& s : Oci::OciFaultStatements(Env()))
        EXPECT_EQ(s.find("secret5"), std::string::npos) << s;

    // Logged in again first, because the refused login above left nobody to log off.
    ASSERT_TRUE(source.Login("ann", "secret5"));
    source.LogOff();
    EXPECT_FALSE(source.IsLogged());
    EXPECT_EQ(source.GetLoggedUserID(), 0);
    EXPECT_FALSE(source.IsSupport(12));
}

TEST_F(QlOrcDataSourceLongTransTest, LoginRefusedBeforeAnyQuery)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(User("5", "ann", "secret5"));
    // One below the version 50 used further down, which is enough to have the login refused.
    Source::SetVersion(source, 49);
    // The count of executed statements is taken just before the login; finding it unchanged
    // afterwards shows that the refusal came without asking the server.
    const int executed = Oci::OciFaultCalls(Env(), "OCIStmtExecute");
    EXPECT_FALSE(source.Login("ann", "secret5"));
    EXPECT_EQ(log.Count(400, 24492), 1);
    EXPECT_EQ(Oci::OciFaultCalls(Env(), "OCIStmtExecute"), executed);
    // Nor a walk on such a data source.
    Source::SetLoggedUser(source, 5);
    EXPECT_FALSE(source.CheckOut());
    EXPECT_FALSE(source.CheckIn(0));
    EXPECT_FALSE(source.UndoCheckOut(0));

    // The version is put back so that the next refusal can only come from the source being closed,
    // which has its own id, 24493.
    Source::SetVersion(source, 50);
    source.Close();
    log.Reset();
    EXPECT_FALSE(source.Login("ann", "secret5"));
    EXPECT_EQ(log.Count(400, 24493), 1);
    EXPECT_FALSE(source.IsLogged());
}

// The count held in memory gives way to the one stored for the user who logs in: Mine goes from 3
// to 7, while Other has no row for user 5 and keeps its 4.
TEST_F(QlOrcDataSourceLongTransTest, LoginTakesTheUsersRecordCounts)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(User("5", "ann", "secret5"));
    QlOrcDatasetVector* mine = Make("Mine");
    QlOrcDatasetVector* other = Make("Other");
    ASSERT_TRUE(mine && other);
    mine->GetInfo()->m_nObjectCount = 3;
    other->GetInfo()->m_nObjectCount = 4;
    // Gives Mine a register row for user 5, which the update below relies on.
    ASSERT_TRUE(mine->RegisterUser(5, true));
    ASSERT_TRUE(Sql("update VnRegister set VnRecordCount = 7 where VnLTUserID = 5"));
    ASSERT_TRUE(source.Login("ann", "secret5"));
    EXPECT_EQ(mine->GetInfo()->m_nObjectCount, 7);
    EXPECT_EQ(other->GetInfo()->m_nObjectCount, 4);
}

TEST_F(QlOrcDataSourceLongTransTest, WalksOverTheVectorDatasets)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(User("5", "ann", "secret5"));
    QlOrcDatasetVector* first = Make("First");
    QlOrcDatasetVector* second = Make("Second");
    ASSERT_TRUE(first && second);
    // Raster and topology datasets of the list are passed over.
    ASSERT_TRUE(Sql("insert into VnRegister(VnDatasetID, VnDatasetName, VnTableName, VnIndexTableName, "
                    "VnDatasetType, VnIsSub, VnParentID, VnOption, VnLastUpDate) values (1000, 'Topo', ' ', ' ', 154, "
                    "'P', 0, 0, SYSDATE)"));
    ASSERT_TRUE(Sql("insert into VnImgRegister(VnDatasetID, VnDatasetName, VnTableName, VnDatasetType, VnOption, "
                    "VnEncType, VnPixelFormat, VnWidth, VnHeight, VneBlockSize, VnPyramid, VnPyramidLevel, VnGeoLeft, "
                    "VnGeoTop, VnGeoRight, VnGeoBottom) values (1, 'Photo', 'PHOTO', 81, 2, 11, 8, 1000, 700, 256, "
                    "' ', 0, 0, 700, 1000, 0)"));
    source.Close();
    ASSERT_TRUE(source.Open());
    // First, Second, Topo and Photo: proof that the walks below really have other kinds in their
    // list to pass over.
    ASSERT_EQ(source.GetDatasetCount(), 4);
    // Fetched again because the pointers from before Close() belong to the earlier session.
    first = static_cast<QlOrcDatasetVector*>(source.GetDataset(QlString("First")));
    second = static_cast<QlOrcDatasetVector*>(source.GetDataset(QlString("Second")));
    ASSERT_TRUE(first && second);
    for (QlOrcDatasetVector* d : {first, second})
        ASSERT_TRUE(Sql("insert into " + std::string(d->GetTableName().Cstr()) + " (VnID, VnX, VnY) values (1, 0, 0)"));

    EXPECT_FALSE(source.CheckOut());  // nobody logged in
    ASSERT_TRUE(source.Login("ann", "secret5"));
    EXPECT_TRUE(source.CheckOut());
    EXPECT_EQ(Held(first), 1);
    EXPECT_EQ(Held(second), 1);
    // With the argument 1 both walks succeed and the datasets stay checked out, as the user 5
    // still found on Second shows. With 0, as used below, the hold is given up.
    EXPECT_TRUE(source.CheckIn(1));
    EXPECT_TRUE(source.UndoCheckOut(1));
    EXPECT_EQ(second->GetCheckedUserID(), 5);

    // The second one given back by hand: the walk checks the first one in
    // and stops there.
    ASSERT_TRUE(second->UndoCheckOut(0));
    EXPECT_FALSE(source.CheckIn(0));
    // The value -1 means that no user holds the dataset.
    EXPECT_EQ(first->GetCheckedUserID(), -1);
    EXPECT_EQ(Held(first), 0);
    // Both datasets are free by now, so there is nothing to undo and the walk fails.
    EXPECT_FALSE(source.UndoCheckOut(0));
    // Checking out goes on past a dataset that refuses.
    ASSERT_TRUE(Sql("update Second set VnCheckedUserID = 7"));
    EXPECT_TRUE(source.CheckOut());
    EXPECT_EQ(first->GetCheckedUserID(), 5);
    EXPECT_EQ(second->GetCheckedUserID(), -1);
}

// Runs commit and rollback through the same checks, first succeeding and then with the OCI call
// made to fail.
TEST_F(QlOrcDataSourceLongTransTest, EndOfTransaction)
{
    QL_PG_REQUIRE();
    source.Close();
    // Set while the source is closed, so that it is in place when Open() runs.
    source.GetConnectionInfo().m_bTransacted = true;
    ASSERT_TRUE(source.Open());
    QlOrcDatasetVector* d = Make("Edited");
    ASSERT_NE(d, nullptr);
    struct {
        // Pairs the method with the OCI call it rests on; the name is both the target of the fault
        // and the label of a failed check.
        void (QlOrcDataSource::*end)();
        const char* call;
    } cases[] = {{&QlOrcDataSource::Commit, "OCITransCommit"}, {&QlOrcDataSource::Rollback, "OCITransRollback"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(source.BeginTrans());
        // A mark that lives as long as the transaction: a successful end of either kind clears it.
        d->SetMyOption(0x2);
        (source.*c.end)();
        EXPECT_FALSE(source.IsTransStarted()) << c.call;
        EXPECT_FALSE(d->IsSupportMyOption(0x2)) << c.call;
    }
    // A commit or rollback that fails keeps the transaction and the marks.
    for (const auto& c : cases) {
        ASSERT_TRUE(source.BeginTrans());
        d->SetMyOption(0x2);
        log.Reset();
        Oci::OciFaultArmCall(Env(), c.call, 1, 1, 1);
        (source.*c.end)();
        // The fault is lifted so that the second call of the same method goes through. This shows
        // that a failed end can be repeated, and it closes the transaction before the next case
        // begins one.
        Oci::OciFaultDisarm(Env());
        EXPECT_TRUE(source.IsTransStarted()) << c.call;
        EXPECT_TRUE(d->IsSupportMyOption(0x2)) << c.call;
        EXPECT_EQ(log.Count(400, 39862), 1) << c.call;
        (source.*c.end)();
        EXPECT_FALSE(source.IsTransStarted()) << c.call;
    }
}
