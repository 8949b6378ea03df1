// The option bits of Oracle vector datasets on the kit's server: the
// storage each bit adds and removes (columns, indexes, the register's word
// and total), the refusals, the network's node dataset, and the options a
// created dataset is given.
#include "OrcDatasetKit.h"

#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Qel;

namespace {

const char kRegionColumns[] = "VNID,VNKEY,VNSDRIW,VNSDRIN,VNSDRIE,VNSDRIS,VNGRANULE,VNGEOMETRY,VNUSERID,VNAREA,"
                              "VNPERIMETER";

class QlOrcDatasetVectorOptionsTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override { Start("qlorcdatasetvectoroptionstest"); }

    QlOrcDatasetVector* Make(const std::string& name, int type, int options = 0)
    {
        return static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name.c_str(), type, options)));
    }
    long long Word(const QlDataset* d)
    {
        return Count("select VnOption from VnRegister where VnDatasetID = " + std::to_string(d->GetID()));
    }
    long long Total(const QlDataset* d)
    {
        return Count("select VnTotalGeometrySize from VnRegister where VnDatasetID = " + std::to_string(d->GetID()));
    }
    // A record with a stored geometry of that many bytes.
    bool Geometry(const std::string& table, int id, int bytes)
    {
        return Sql("insert into " + table + " (VnID, VnGeometry) values (" + std::to_string(id) +
                   ", decode(repeat('ab', " + std::to_string(bytes) + "), 'hex'))");
    }
    // The statements sent since the mark that contain a text.
    size_t SentSince(size_t mark, const std::string& part)
    {
        const std::vector<std::string> sent = Oci::OciFaultStatements(Env());
        size_t n = 0;
        for (size_t i = mark; i < sent.size(); ++i)
            n += sent[i].find(part) != std::string::npos;
        return n;
    }
    size_t Mark() { return Oci::OciFaultStatements(Env()).size(); }
};

}  // namespace

TEST_F(QlOrcDatasetVectorOptionsTest, EachBitAddsItsStorageOnce)
{
    QL_PG_REQUIRE();
    const std::string region = kRegionColumns;
    struct {
        int bit;
        std::string columns;
        std::vector<std::string> indexes;
    } cases[] = {
        {0x20, ",VNCHECKEDUSERID,VNEDITSTATE", {}},
        {0x40, ",VNLOCKEDUSERID", {}},
        {0x8, ",VNSEQUENCESTART,VNSEQUENCEEND,VNSEQUENCESTATE,VNSEQUENCEORGID", {"SS", "SE", "ST"}},
        {0x80, "", {}},
        {0x1000000, "", {}},  // a bit without a meaning: stored only
    };
    for (const auto& c : cases) {
        const std::string name = "O" + std::to_string(c.bit);
        QlOrcDatasetVector* d = Make(name, 5);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(Geometry(name, 3, 10));
        d->SetModifiedFlag(1);
        ASSERT_TRUE(d->RegisterOption(c.bit)) << c.bit;
        EXPECT_EQ(Columns(name), region + c.columns) << c.bit;
        for (const std::string& suffix : c.indexes)
            EXPECT_EQ(Objects("i", name + suffix), 1) << suffix;
        EXPECT_EQ(Word(d), c.bit);
        EXPECT_TRUE(d->HasFlag(c.bit));
        EXPECT_TRUE(d->IsModified());
        EXPECT_EQ(d->GetFieldCount(), 11 + static_cast<int>(std::count(c.columns.begin(), c.columns.end(), ',')));
        // Set already: only the word is read again.
        const size_t mark = Mark();
        ASSERT_TRUE(d->RegisterOption(c.bit));
        EXPECT_EQ(Oci::OciFaultStatements(Env()).size() - mark, 1u) << c.bit;
    }
    // The time sequence as every record starts it.
    EXPECT_EQ(OrcTestKit::Rows(kit, "select VnSequenceOrgID, VnSequenceState, to_char(VnSequenceEnd, 'YYYY-MM-DD'), "
                                    "VnSequenceStart is not null from O8"),
              (std::vector<std::vector<std::string>>{{"3", "0", "9999-12-30", "t"}}));
    EXPECT_EQ(log.Count(400, 39863), 0);
}

TEST_F(QlOrcDatasetVectorOptionsTest, TotalGeometrySize)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* lines = Make("Lines", 3);
    ASSERT_NE(lines, nullptr);
    ASSERT_TRUE(lines->SetMaxGeoSize(300));
    ASSERT_TRUE(Geometry("Lines", 1, 100));
    ASSERT_TRUE(Geometry("Lines", 2, 200));
    ASSERT_TRUE(Geometry("Lines", 3, 300));
    // Batches of two rows: a full batch and the last one.
    lines->SetOnceFetchCountSetting(2);
    ASSERT_TRUE(lines->RegisterOption(0x10));
    EXPECT_EQ(Total(lines), 612);
    EXPECT_EQ(Word(lines), 0x10);

    // A point dataset records the bit without reading geometries.
    QlOrcDatasetVector* points = Make("Points", 1);
    ASSERT_NE(points, nullptr);
    const size_t mark = Mark();
    ASSERT_TRUE(points->RegisterOption(0x10));
    EXPECT_EQ(SentSince(mark, "VnGeometry"), 0u);
    EXPECT_EQ(Word(points), 0x10);

    // A geometry longer than the largest registered one would be cut by
    // the fetch: no total, no bit.
    QlOrcDatasetVector* regions = Make("Regions", 5);
    ASSERT_NE(regions, nullptr);
    ASSERT_TRUE(Geometry("Regions", 1, 100));
    ASSERT_TRUE(Geometry("Regions", 2, 400));
    log.Reset();
    EXPECT_FALSE(regions->RegisterOption(0x10));
    EXPECT_EQ(log.Count(400, 39866), 1);
    EXPECT_EQ(Total(regions), 0);
    EXPECT_EQ(Word(regions), 0);
    EXPECT_FALSE(regions->HasFlag(0x10));
}

TEST_F(QlOrcDatasetVectorOptionsTest, RefusedBitsLeaveTheWord)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* net = Make("Net", 4);
    QlOrcDatasetVector* tin = Make("Tin", 155);
    QlOrcDatasetVector* table = Make("Plain", 0);
    ASSERT_TRUE(net && tin && table);
    struct {
        QlOrcDatasetVector* d;
        int bits, id;
    } cases[] = {
        {net, 0x20, 39863}, {tin, 0x40, 39863}, {net, 0x8, 39863}, {table, 0x10000, 24443},
        // The first refusal stops: 0x40 is not added before 0x20 is refused.
        {tin, 0x60 | 0x80, 39863},
    };
    for (const auto& c : cases) {
        log.Reset();
        const std::string before = Columns(c.d->GetTableName().Cstr());
        EXPECT_FALSE(c.d->RegisterOption(c.bits)) << c.bits;
        EXPECT_EQ(log.Count(400, c.id), 1) << c.bits;
        EXPECT_EQ(Columns(c.d->GetTableName().Cstr()), before);
        EXPECT_EQ(Word(c.d), 0);
        EXPECT_EQ(c.d->GetInfo()->m_nOptions, 0);
    }
    // A word that cannot be written: false, the held word as it was.
    QlOrcDatasetVector* d = Make("Failing", 5);
    ASSERT_NE(d, nullptr);
    Oci::OciFaultArmStatement(Env(), "set VnOption=", -1, 942);
    EXPECT_FALSE(d->RegisterOption(0x80));
    Oci::OciFaultDisarm(Env());
    EXPECT_FALSE(d->HasFlag(0x80));
}

TEST_F(QlOrcDatasetVectorOptionsTest, NetworkHandsTheBitsToItsNodeDataset)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* net = Make("Roads", 4);
    ASSERT_NE(net, nullptr);
    ASSERT_EQ(net->GetSubDatasets().GetSize(), 1);
    const QlDatasetVector* node = net->GetSubDatasets()[0];
    ASSERT_TRUE(net->RegisterOption(0x80 | 0x10));
    EXPECT_EQ(Word(net), 0x90);
    EXPECT_EQ(Word(node), 0x90);
}

TEST_F(QlOrcDatasetVectorOptionsTest, UnregisteringBits)
{
    QL_PG_REQUIRE();
    const std::string region = kRegionColumns;
    QlOrcDatasetVector* d = Make("Held", 5);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->RegisterOption(0x20 | 0x40 | 0x8 | 0x1000000));
    ASSERT_TRUE(Sql("insert into Held (VnID, VnCheckedUserID, VnLockedUserID) values (1, 5, 3)"));
    const std::string all = Columns("Held");
    struct {
        int option;
        bool ok;
        int level, id;
    } refused[] = {
        {0x20, false, 400, 39864},    // a record is checked out
        {0x40, false, 400, 39864},    // a record is locked
        {0x8, false, 400, 39864},     // never removed
        {0x10, false, 200, 24445},    // not registered
        {0x10000, false, 200, 24445}, // not registered
    };
    for (const auto& c : refused) {
        log.Reset();
        EXPECT_FALSE(d->UnRegisterOption(c.option)) << c.option;
        EXPECT_EQ(log.Count(c.level, c.id), 1) << c.option;
    }
    EXPECT_EQ(Columns("Held"), all);
    EXPECT_EQ(Word(d), 0x20 | 0x40 | 0x8 | 0x1000000);

    // Released: the columns go with the bits.
    ASSERT_TRUE(Sql("update Held set VnCheckedUserID = 0, VnLockedUserID = -1"));
    EXPECT_TRUE(d->UnRegisterOption(0x20));
    EXPECT_TRUE(d->UnRegisterOption(0x40));
    EXPECT_TRUE(d->UnRegisterOption(0x1000000));
    EXPECT_EQ(Columns("Held"), region + ",VNSEQUENCESTART,VNSEQUENCEEND,VNSEQUENCESTATE,VNSEQUENCEORGID");
    EXPECT_EQ(Word(d), 0x8);
    EXPECT_FALSE(d->HasFlag(0x20));

    // Both bits at once are cleared without a drop; registering one again
    // keeps the columns there.
    QlOrcDatasetVector* both = Make("Pair", 5, 0x60);
    ASSERT_NE(both, nullptr);
    const std::string kept = Columns("Pair");
    ASSERT_EQ(kept, region + ",VNCHECKEDUSERID,VNEDITSTATE,VNLOCKEDUSERID");
    EXPECT_TRUE(both->UnRegisterOption(0x60));
    EXPECT_EQ(Word(both), 0);
    EXPECT_EQ(Columns("Pair"), kept);
    EXPECT_TRUE(both->RegisterOption(0x20));
    EXPECT_EQ(Columns("Pair"), kept);
    EXPECT_EQ(Word(both), 0x20);
}

TEST_F(QlOrcDatasetVectorOptionsTest, TileDatasetGoesWithItsBit)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Parcels", 5);
    ASSERT_NE(d, nullptr);
    // Without a tile dataset the bit stays.
    ASSERT_TRUE(Sql("update VnRegister set VnOption = 65536 where VnDatasetID = " + std::to_string(d->GetID())));
    log.Reset();
    EXPECT_FALSE(d->UnRegisterOption(0x10000));
    EXPECT_EQ(log.Count(400, 24330), 1);
    EXPECT_EQ(Word(d), 0x10000);

    auto* tiles = new QlOrcDatasetVector(&source, "", "", QlDataset::Region);
    ASSERT_TRUE(tiles->Create(d->GetMiniatureDtName(), d, Info("tiles", 5)));
    d->AddSubDataset(tiles);
    const std::string table = tiles->GetTableName().Cstr();
    const int tileID = tiles->GetID();
    ASSERT_TRUE(Sql("alter table Parcels add VnLibTileID int default 1"));
    EXPECT_TRUE(d->UnRegisterOption(0x10000));
    EXPECT_EQ(Word(d), 0);
    EXPECT_EQ(d->GetSubDatasets().GetSize(), 0);
    EXPECT_EQ(Objects("r", table), 0);
    EXPECT_EQ(Objects("r", "vn_idx_" + table), 0);
    EXPECT_EQ(Objects("S", "vn_seq_" + table), 0);
    EXPECT_EQ(Count("select count(*) from VnRegister where VnDatasetID = " + std::to_string(tileID)), 0);
    EXPECT_EQ(Columns("Parcels"), kRegionColumns);
}

TEST_F(QlOrcDatasetVectorOptionsTest, CreatedDatasetHasTheStorageOfItsOptions)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Made", 5, 0x8 | 0x20 | 0x40 | 0x80 | 0x0200);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Columns("Made"), std::string(kRegionColumns) +
                                   ",VNCHECKEDUSERID,VNEDITSTATE,VNLOCKEDUSERID,VNSEQUENCESTART,VNSEQUENCEEND,"
                                   "VNSEQUENCESTATE,VNSEQUENCEORGID");
    EXPECT_EQ(Objects("i", "MadeSS"), 1);
    EXPECT_EQ(Word(d), 0x8 | 0x20 | 0x40 | 0x80 | 0x0200);
    EXPECT_EQ(d->GetFieldCount(), 18);
    EXPECT_FALSE(d->IsModified());

    // A network cannot hold long transactions: made without the bit.
    log.Reset();
    QlOrcDatasetVector* net = Make("Streets", 4, 0x20 | 0x80);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(log.Count(300, 39865), 1);
    EXPECT_EQ(Word(net), 0x80);
    EXPECT_EQ(Columns("Streets").find("VNCHECKEDUSERID"), std::string::npos);
}
