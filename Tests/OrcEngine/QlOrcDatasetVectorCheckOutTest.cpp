// Long transactions of Oracle vector datasets on the kit's server: the
// user's register row, check-out, check-in and undo over records whose
// working copies and deletion marks are written by SQL as the editing
// recordsets leave them.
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

class QlOrcDatasetVectorCheckOutTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override { Start("qlorcdatasetvectorcheckouttest"); }

    // A point dataset with long transactions and the records 11, 12 and 13
    // (VnX 1, 2, 3), registered with 3 records.
    QlOrcDatasetVector* Make(const std::string& name, int type = 1, int options = 0x20)
    {
        auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name.c_str(), type, options)));
        if (!d)
            return nullptr;
        for (int id : {11, 12, 13})
            if (!Sql("insert into " + name + " (VnID, VnX, VnY) values (" + std::to_string(id) + ", " +
                     std::to_string(id - 10) + ", 0)"))
                return nullptr;
        if (!Sql("update VnRegister set VnRecordCount = 3 where VnDatasetID = " + std::to_string(d->GetID())))
            return nullptr;
        return d;
    }
    // What the user did while holding it: record 12 edited (its copy -12 at
    // VnX 100), record 13 deleted; the user's count 2.
    bool Edit(QlOrcDatasetVector* d, int user)
    {
        const std::string t = d->GetTableName().Cstr(), u = std::to_string(user);
        return Sql("insert into " + t + " (VnID, VnX, VnY, VnCheckedUserID, VnEditState) values (-12, 100, 0, " + u +
                   ", 2)") &&
               Sql("update " + t + " set VnEditState = 4 where VnID = 13") &&
               Sql("update VnRegister set VnRecordCount = 2 where VnDatasetID = " + std::to_string(d->GetID()) +
                   " and VnLTUserID = " + u);
    }
    // "id:x:checked:state" of every record, by VnID.
    std::string Records(QlOrcDatasetVector* d)
    {
        std::string out;
        for (const auto& r : OrcTestKit::Rows(kit, "select VnID, VnX, VnCheckedUserID, VnEditState from " +
                                                       std::string(d->GetTableName().Cstr()) + " order by VnID"))
            out += (out.empty() ? "" : ",") + r[0] + ":" + std::to_string(std::stoi(r[1])) + ":" + r[2] + ":" + r[3];
        return out;
    }
    // "user:state:count:version" of the dataset's register rows, by user.
    std::string RegisterRows(QlOrcDatasetVector* d)
    {
        std::string out;
        for (const auto& r : OrcTestKit::Rows(kit, "select VnLTUserID, VnState, VnRecordCount, VnDtVersion from "
                                                   "VnRegister where VnDatasetID = " +
                                                       std::to_string(d->GetID()) + " order by VnLTUserID"))
            out += (out.empty() ? "" : ",") + r[0] + ":" + r[1] + ":" + r[2] + ":" + r[3];
        return out;
    }
};

}  // namespace

TEST_F(QlOrcDatasetVectorCheckOutTest, CheckOutByOneUser)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Parcels");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetCheckedUserID(), -1);
    EXPECT_EQ(d->GetLockedUserID(), -1);
    EXPECT_EQ(d->GetLoggedUserID(), 0);
    EXPECT_FALSE(d->CheckOut());  // nobody logged in

    Source::SetLoggedUser(source, 5);
    EXPECT_EQ(d->GetLoggedUserID(), 5);
    ASSERT_TRUE(d->CheckOut());
    EXPECT_EQ(Records(d), "11:1:5:0,12:2:5:0,13:3:5:0");
    EXPECT_EQ(RegisterRows(d), "0:0:3:0,5:1:3:0");
    EXPECT_EQ(d->GetCheckedUserID(), 5);
    EXPECT_EQ(d->GetInfo()->m_nLTUserID, 5);
    EXPECT_TRUE(d->IsSupportMyOption(0x4 | 0x8));

    // Held: nobody checks it out again, only the holder checks it in.
    Source::SetLoggedUser(source, 7);
    EXPECT_FALSE(d->CheckOut());
    EXPECT_FALSE(d->CheckIn(0));
    EXPECT_FALSE(d->UndoCheckOut(0));
    Source::SetLoggedUser(source, 5);
    EXPECT_FALSE(d->CheckOut());
    EXPECT_EQ(Records(d), "11:1:5:0,12:2:5:0,13:3:5:0");
    EXPECT_EQ(RegisterRows(d), "0:0:3:0,5:1:3:0");

    // The register's lock of the whole dataset.
    ASSERT_TRUE(Sql("update VnRegister set VnState = 3, VnLockedUserID = 9 where VnLTUserID = 5"));
    EXPECT_EQ(d->GetLockedUserID(), 9);
}

TEST_F(QlOrcDatasetVectorCheckOutTest, CheckOutRefused)
{
    QL_PG_REQUIRE();
    Source::SetLoggedUser(source, 5);
    QlOrcDatasetVector* plain = Make("Plain", 1, 0);
    QlOrcDatasetVector* held = Make("Held");
    ASSERT_TRUE(plain && held);
    // Records someone holds without a register row.
    ASSERT_TRUE(Sql("update Held set VnCheckedUserID = 7 where VnID = 12"));
    auto* net = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Net", 4)));
    auto* tin = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Tin", 155)));
    auto* measured = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Measured", 35)));
    ASSERT_TRUE(net && tin && measured);
    for (QlOrcDatasetVector* d : {net, tin, measured}) {
        ASSERT_TRUE(Sql("alter table " + std::string(d->GetTableName().Cstr()) +
                        " add (VnCheckedUserID int default 0, VnEditState int default 0)"));
        d->SetFlag(0x20, 1);
    }
    for (QlOrcDatasetVector* d : {plain, held, net, tin, measured}) {
        EXPECT_FALSE(d->CheckOut()) << d->GetName().Cstr();
        EXPECT_EQ(Count("select count(*) from VnRegister where VnLTUserID = 5"), 0);
    }
    EXPECT_EQ(Records(held), "11:1:0:0,12:2:7:0,13:3:0:0");

    // Without the user's register row nobody could check the records in:
    // the check-out is undone.
    QlOrcDatasetVector* d = Make("Rowless");
    ASSERT_NE(d, nullptr);
    Oci::OciFaultArmStatement(Env(), "INSERT INTO", -1, 1);
    EXPECT_FALSE(d->CheckOut());
    Oci::OciFaultDisarm(Env());
    EXPECT_EQ(Records(d), "11:1:0:0,12:2:0:0,13:3:0:0");
    EXPECT_EQ(d->GetCheckedUserID(), -1);
    EXPECT_TRUE(d->CheckOut());
}

TEST_F(QlOrcDatasetVectorCheckOutTest, CheckInAndUndo)
{
    QL_PG_REQUIRE();
    struct {
        bool checkIn;
        unsigned char keep;
        const char* records;
        const char* rows;  // the register rows after
        int holder;
        int count;
    } cases[] = {
        {true, 0, "11:1:0:0,12:100:0:0", "0:0:2:1", -1, 2},
        {true, 1, "11:1:5:0,12:100:5:0", "0:0:2:1,5:1:2:1", 5, 2},
        {false, 0, "11:1:0:0,12:2:0:0,13:3:0:0", "0:0:3:0", -1, 3},
        {false, 1, "11:1:5:0,12:2:5:0,13:3:5:0", "0:0:3:0,5:1:3:0", 5, 3},
    };
    Source::SetLoggedUser(source, 5);
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "Case" + std::to_string(n++);
        QlOrcDatasetVector* d = Make(name);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->CheckOut());
        ASSERT_TRUE(Edit(d, 5));
        ASSERT_TRUE(c.checkIn ? d->CheckIn(c.keep) : d->UndoCheckOut(c.keep)) << name;
        EXPECT_EQ(Records(d), c.records) << name;
        EXPECT_EQ(RegisterRows(d), c.rows) << name;
        EXPECT_EQ(d->GetCheckedUserID(), c.holder) << name;
        EXPECT_EQ(d->GetInfo()->m_nLTUserID, c.holder) << name;
        EXPECT_EQ(d->GetInfo()->m_nObjectCount, c.count) << name;
        EXPECT_EQ(d->IsSupportMyOption(0x4), c.keep != 0) << name;
        EXPECT_EQ(d->IsSupportMyOption(0x8), c.keep != 0) << name;
        // Released: anyone may check it out; kept: only its holder goes on.
        EXPECT_EQ(d->CheckIn(0) != 0, c.keep != 0) << name;
        EXPECT_TRUE(d->CheckOut()) << name;
    }
}

TEST_F(QlOrcDatasetVectorCheckOutTest, FailingCheckInChangesNothing)
{
    QL_PG_REQUIRE();
    Source::SetLoggedUser(source, 5);
    QlOrcDatasetVector* d = Make("Parcels");
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->CheckOut());
    ASSERT_TRUE(Edit(d, 5));
    const std::string records = Records(d), rows = RegisterRows(d);
    for (const char* step : {"SET VnId=-VnId", "VnDtVersion=VnDtVersion+1"}) {
        Oci::OciFaultArmStatement(Env(), step, -1, 1);
        EXPECT_FALSE(d->CheckIn(0)) << step;
        Oci::OciFaultDisarm(Env());
        EXPECT_EQ(Records(d), records) << step;
        EXPECT_EQ(RegisterRows(d), rows) << step;
        EXPECT_EQ(d->GetCheckedUserID(), 5);
        EXPECT_TRUE(d->IsSupportMyOption(0x4 | 0x8));
    }
    Oci::OciFaultArmStatement(Env(), "WHERE VnID<0", -1, 1);
    EXPECT_FALSE(d->UndoCheckOut(0));
    Oci::OciFaultDisarm(Env());
    EXPECT_EQ(Records(d), records);
    ASSERT_TRUE(d->CheckIn(0));
    EXPECT_EQ(Records(d), "11:1:0:0,12:100:0:0");
}

TEST_F(QlOrcDatasetVectorCheckOutTest, RegisterUser)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Parcels");
    ASSERT_NE(d, nullptr);
    // A new row copies the main row, its state kept or marking the check-out.
    ASSERT_TRUE(Sql("update VnRegister set VnState = 2, VnDescription = 'main' where VnDatasetID = " +
                    std::to_string(d->GetID())));
    EXPECT_TRUE(d->RegisterUser(6, true));
    EXPECT_TRUE(d->RegisterUser(8, false));
    EXPECT_TRUE(d->IsSupportMyOption(0x8));
    EXPECT_EQ(RegisterRows(d), "0:2:3:0,6:2:3:0,8:1:3:0");
    EXPECT_EQ(Count("select count(*) from VnRegister where VnDescription = 'main' and VnDatasetName = 'Parcels'"), 3);

    // An existing row gives its count; without keepState it marks the
    // check-out when it did not.
    ASSERT_TRUE(Sql("update VnRegister set VnRecordCount = 9 where VnLTUserID = 6"));
    EXPECT_TRUE(d->RegisterUser(6, true));
    EXPECT_EQ(d->GetInfo()->m_nObjectCount, 9);
    EXPECT_EQ(d->GetInfo()->m_nLTUserID, 6);
    EXPECT_TRUE(d->RegisterUser(6, false));
    EXPECT_EQ(RegisterRows(d), "0:2:3:0,6:3:9:0,8:1:3:0");
    EXPECT_TRUE(d->RegisterUser(6, false));
    EXPECT_EQ(RegisterRows(d), "0:2:3:0,6:3:9:0,8:1:3:0");

    // Without a main row there is nothing to copy.
    ASSERT_TRUE(Sql("delete from VnRegister where VnLTUserID = 0 and VnDatasetID = " + std::to_string(d->GetID())));
    EXPECT_FALSE(d->RegisterUser(7, false));
    EXPECT_FALSE(d->IsSupportMyOption(0x8));
    EXPECT_EQ(Count("select count(*) from VnRegister where VnLTUserID = 7"), 0);
}
