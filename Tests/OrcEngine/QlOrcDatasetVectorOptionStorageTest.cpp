// The option bits of Oracle vector datasets whose storage other helpers
// make, on the kit's server: the library-tile dataset (0x10000) and the
// version tables (0x40000), registered, unregistered and failing.
#include "OrcDatasetKit.h"

#include "Engine/QlFieldInfo.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <gtest/gtest.h>

#include <string>

using namespace Qel;

namespace {

// Checks two option bits that bring whole tables with them: 0x10000 adds a sub-dataset, 0x40000
// adds four tables named after the dataset's id. Each test sets or clears a bit through the
// dataset, then compares the word in VnRegister with the tables on the server and, in places, with
// the object's own flags. Failures are provoked by an armed statement fault or by tables that
// stand in the way or are absent. The rule under test is that the word changes only when the
// storage work succeeded.
class QlOrcDatasetVectorOptionStorageTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override { Start("qlorcoptionstoragetest"); }

    QlOrcDatasetVector* Make(const std::string& name, int options = 0)
    {
        return static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name.c_str(), 5, options)));
    }
    // Reads the word from the register table and not from the object, so a bit held only in memory
    // does not pass.
    long long Word(const QlDataset* d)
    {
        return Count("select VnOption from VnRegister where VnDatasetID = " + std::to_string(d->GetID()));
    }
    // The system tables of a data source that has data versions.
    void VersionSystemTables()
    {
        // Both version tests call this before they first use 0x40000. Call it once per test, since
        // a second CREATE TABLE of the same name fails.
        ASSERT_TRUE(Sql("CREATE TABLE VnVersions(VnVersionID int NOT NULL PRIMARY KEY,VnVersionName VarChar2(64) NOT "
                        "NULL,VnDescription VarChar2(256) ,VnCreateTime DATE DEFAULT SYSDATE NOT NULL)"));
        ASSERT_TRUE(Sql("CREATE TABLE VnExtInfo(VnDatasetID int not NULL,VnActionID int NOT NULL ,VnRecordCount int "
                        "NOT NULL,VnLeft Number(38,16) DEFAULT 0 NOT NULL,VnRight Number(38,16) DEFAULT 0 NOT NULL,"
                        "VnTop Number(38,16) DEFAULT 0 NOT NULL,VnBottom Number(38,16) DEFAULT 0 NOT NULL,"
                        "VnLastUpdateTime DATE DEFAULT SYSDATE NOT NULL)"));
    }
    // How many of the dataset's four version tables exist.
    long long VersionTables(const QlDataset* d)
    {
        const std::string id = std::to_string(d->GetID());
        long long n = 0;
        // The names depend only on the id, so tables can be counted, or made by hand as in the
        // failure test, without asking the dataset.
        for (const std::string& t : {"Vn_" + id + "_A", "Vn_Gdx_" + id + "_A", "Vn_" + id + "_D", "Vn_" + id + "_C"})
            n += Objects("r", t);
        return n;
    }
};

}  // namespace

TEST_F(QlOrcDatasetVectorOptionStorageTest, LibraryTilesComeAndGo)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Parcels");
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->RegisterOption(0x10000));
    EXPECT_EQ(Word(d), 0x10000);
    ASSERT_EQ(d->GetSubDatasets().GetSize(), 1);
    QlDatasetVector* tiles = d->GetSubDatasets()[0];
    // Copied while the sub-dataset exists: after the bit is cleared it is gone from the list, but
    // its table name is still needed to look for leftovers.
    const std::string table = tiles->GetTableName().Cstr();
    EXPECT_EQ(QlString(table.c_str()).CompareNoCase(d->GetMiniatureDtName()), 0);
    EXPECT_EQ(Count("select count(*) from VnRegister where VnParentID = " + std::to_string(d->GetID())), 1);
    QlFieldInfo field;
    // The option changes both sides: the parent gains the VnLibTileID field, and the tile dataset
    // has three fields of its own.
    EXPECT_TRUE(d->GetFieldInfo(QlString("VnLibTileID"), field));
    for (const char* name : {"VnRecordCount", "VnVersion", "VnLibTileName"})
        EXPECT_TRUE(tiles->GetFieldInfo(QlString(name), field)) << name;

    ASSERT_TRUE(d->UnRegisterOption(0x10000));
    EXPECT_EQ(Word(d), 0);
    EXPECT_EQ(d->GetSubDatasets().GetSize(), 0);
    EXPECT_EQ(Objects("r", table), 0);
    EXPECT_EQ(Count("select count(*) from VnRegister where VnParentID = " + std::to_string(d->GetID())), 0);
    EXPECT_FALSE(d->GetFieldInfo(QlString("VnLibTileID"), field));
}

TEST_F(QlOrcDatasetVectorOptionStorageTest, LibraryTilesThatCannotBeMade)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Parcels");
    ASSERT_NE(d, nullptr);
    // Statements containing this text now fail with error 942, so the tile table cannot be
    // created.
    Oci::OciFaultArmStatement(Env(), "CREATE TABLE", -1, 942);
    log.Reset();
    EXPECT_FALSE(d->RegisterOption(0x10000));
    // Disarmed before the checks, so that they run against a normally working connection.
    Oci::OciFaultDisarm(Env());
    EXPECT_EQ(log.Count(400, 24444), 1);
    EXPECT_EQ(Word(d), 0);
    // The object must agree with the register: after a failed registration neither holds the bit.
    EXPECT_FALSE(d->HasFlag(0x10000));
}

TEST_F(QlOrcDatasetVectorOptionStorageTest, VersionTablesComeAndGo)
{
    QL_PG_REQUIRE();
    VersionSystemTables();
    QlOrcDatasetVector* d = Make("Parcels");
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->RegisterOption(0x40000));
    EXPECT_EQ(Word(d), 0x40000);
    EXPECT_EQ(VersionTables(d), 4);
    ASSERT_TRUE(d->UnRegisterOption(0x40000));
    EXPECT_EQ(Word(d), 0);
    EXPECT_EQ(VersionTables(d), 0);

    // Created with the option: the tables come with the dataset.
    QlOrcDatasetVector* made = Make("Made", 0x40000 | 0x20);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Word(made), 0x40000 | 0x20);
    EXPECT_EQ(VersionTables(made), 4);
}

TEST_F(QlOrcDatasetVectorOptionStorageTest, VersionTablesThatFail)
{
    QL_PG_REQUIRE();
    VersionSystemTables();
    // An edit table in the way: nothing registered.
    QlOrcDatasetVector* d = Make("Parcels");
    ASSERT_NE(d, nullptr);
    const std::string id = std::to_string(d->GetID());
    // Takes the name that registering needs for one of its four tables, so that creation fails.
    ASSERT_TRUE(Sql("create table Vn_" + id + "_D (VnID int)"));
    log.Reset();
    EXPECT_FALSE(d->RegisterOption(0x40000));
    EXPECT_EQ(log.Count(400, 29756), 1);
    EXPECT_EQ(Word(d), 0);

    // Tables that cannot all be dropped: the bit stays with them.
    QlOrcDatasetVector* v = Make("Versioned");
    ASSERT_NE(v, nullptr);
    const std::string vid = std::to_string(v->GetID());
    // Three of the four tables are made and the one ending in _C is left out, so dropping the full
    // set cannot succeed.
    for (const std::string& t : {"Vn_" + vid + "_A", "Vn_Gdx_" + vid + "_A", "Vn_" + vid + "_D"})
        ASSERT_TRUE(Sql("create table " + t + " (VnID int)"));
    // 262144 is 0x40000. It is written straight into the register, past the object, so that the
    // dataset counts as having the option although RegisterOption never ran.
    ASSERT_TRUE(Sql("update VnRegister set VnOption = 262144 where VnDatasetID = " + vid));
    log.Reset();
    EXPECT_FALSE(v->UnRegisterOption(0x40000));
    EXPECT_EQ(log.Count(400, 29319), 1);
    EXPECT_EQ(Word(v), 0x40000);
    // After the failed removal the object reports the bit too, although it was set only by SQL.
    EXPECT_TRUE(v->HasFlag(0x40000));
}
