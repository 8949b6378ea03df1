// Creating Oracle vector datasets on the kit's server: every type's table,
// index table, sequence, register row and description rows; refused types
// and names; the network with its node dataset; long names; TIN2 levels;
// the clean-up of a failing creation; the small queries.
#include "OrcDatasetKit.h"

#include "Engine/QlFieldInfos.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Qel;

namespace {

// Adds two readers of the stored rows to the shared suite. Most tests create a dataset through the
// source or directly on an object, then compare three views of it: the server's tables and
// sequences, the rows read here, and what the object itself answers.
class QlOrcDatasetVectorCreateTest : public OrcTestKit::DatasetSuite {
protected:
    // The name given here returns in upper case as the VnCreator value that the register check
    // expects, so the two have to change together.
    void SetUp() override { Start("qlorcdatasetvectorcreatetest"); }

    // "name:type:updatable:sign" of the description rows, in their order.
    std::string FieldRows(int id)
    {
        std::string out;
        // A null sign and a zero sign both read as 0 and are left out of the text. VnX without a
        // sign gives "VnX:7:1", while the node's VnNodeID with sign 1 gives "VnNodeID:4:1:1".
        for (const auto& r : OrcTestKit::Rows(kit, "select VnFieldName, VnFieldType, VnFieldUpdatable, "
                                                   "coalesce(VnFieldSign,0) from VnFieldInfo where VnDatasetID = " +
                                                       std::to_string(id) + " order by VnID"))
            out += (out.empty() ? "" : ",") + r[0] + ":" + r[1] + ":" + r[2] + (r[3] == "0" ? "" : ":" + r[3]);
        return out;
    }

    // The dataset's register row as text, addressed by position in the select list: 1 is the table
    // name, 4 the parent, 5 VnIsSub, 7 the options, 10 the tolerance. A new column belongs at the
    // end, or these positions shift in the tests.
    std::vector<std::string> Register(int id)
    {
        auto rows = OrcTestKit::Rows(kit, "select VnDatasetName, VnTableName, VnIndexTableName, "
                                          "coalesce(VnSubTableName,''), VnParentID, VnIsSub, VnDatasetType, "
                                          "VnOption, VnMaxGeometrySize, VnCreator, VnTinTolerance, VnIndexType, "
                                          "VnLeft, VnRight from VnRegister where VnDatasetID = " +
                                              std::to_string(id));
        // No row and more than one row both give an empty vector, so a size of 14 proves that the
        // dataset is registered exactly once.
        return rows.size() == 1 ? rows[0] : std::vector<std::string>();
    }
};

// Description rows shared by the types that store a geometry with its bounds. The text has no
// leading comma; the places that append it put one in front.
const char kBounds[] = "VnKey:4:0,VnSdriW:7:0,VnSdriN:7:0,VnSdriE:7:0,VnSdriS:7:0,VnGranule:7:0,VnGeometry:128:0";

}  // namespace

TEST_F(QlOrcDatasetVectorCreateTest, EveryTypeMakesItsTableIndexSequenceAndRows)
{
    QL_PG_REQUIRE();
    const std::string bounds = kBounds;
    // Table columns in table order, upper case. The description rows follow another order:
    // VnUserID comes second there, but after the geometry here.
    const std::string geo = "VNID,VNKEY,VNSDRIW,VNSDRIN,VNSDRIE,VNSDRIS,VNGRANULE,VNGEOMETRY,VNUSERID";
    struct {
        int type;
        // The two lists are kept apart because they do not match one to one. Type 1 describes
        // VnKey without having such a column, and type 137 has VNPOINTCOLOR and VNCONJOINTPOINTS
        // without describing them. The fields begin with a comma because they are appended to the
        // two rows common to the cases.
        std::string columns, fields;
    } cases[] = {
        {0, "VNID,VNUSERID", ""},
        {1, "VNID,VNX,VNY,VNUSERID", ",VnKey:4:0,VnX:7:1,VnY:7:1"},
        {3, geo + ",VNLENGTH,VNTOPOERROR", "," + bounds + ",VnLength:7:0,VnTopoError:4:1"},
        {35, geo + ",VNLENGTH,VNTOPOERROR", "," + bounds + ",VnLength:7:0,VnTopoError:4:1"},
        {103, geo + ",VNLENGTH,VNTOPOERROR", "," + bounds + ",VnLength:7:0,VnTopoError:4:1"},
        {5, geo + ",VNAREA,VNPERIMETER", "," + bounds + ",VnArea:7:0,VnPerimeter:7:0"},
        {7, geo, "," + bounds},
        {101, "VNID,VNKEY,VNX,VNY,VNZ,VNUSERID", ",VnKey:4:0,VnX:7:1,VnY:7:1,VnZ:7:1"},
        {137, "VNID,VNKEY,VNX,VNY,VNZ,VNPOINTCOLOR,VNUSERID,VNCONJOINTPOINTS", ",VnKey:4:0,VnX:7:1,VnY:7:1,VnZ:7:1"},
        {149, "VNID,VNKEY,VNSDRIW,VNSDRIN,VNSDRIE,VNSDRIS,VNGRANULE,VNGEOTYPE,VNGEOMETRY,VNUSERID",
         "," + bounds + ",VnGeoType:4:0"},
        {155, "VNID,VNKEY,VNSDRIW,VNSDRIN,VNSDRIE,VNSDRIS,VNGEOMETRY,VNUSERID,VNGRANULE", "," + bounds},
    };
    for (const auto& c : cases) {
        const std::string name = "T" + std::to_string(c.type);
        // Option 0x1 is kept by CAD only, 0x10000 never; bits 8 to 15 give the charset.
        QlDatasetVector* dataset = source.CreateDatasetVector(Info(name.c_str(), c.type, 0x10000 | 0x1 | 0x0300));
        ASSERT_NE(dataset, nullptr) << c.type;
        auto* orc = static_cast<QlOrcDatasetVector*>(dataset);
        EXPECT_EQ(Columns(name), c.columns) << c.type;
        EXPECT_EQ(Objects("r", "vn_idx_" + name), c.type == 0 ? 0 : 1) << c.type;
        EXPECT_EQ(Objects("S", "vn_seq_" + name), 1) << c.type;
        EXPECT_EQ(FieldRows(dataset->GetID()), "VnID:4:0,VnUserID:4:1" + c.fields) << c.type;
        const auto reg = Register(dataset->GetID());
        ASSERT_EQ(reg.size(), 14u) << c.type;
        EXPECT_EQ(reg[0], name);
        EXPECT_EQ(reg[1], name);
        // Type 0 gets no index table. The register then holds a single space, while the object
        // gives an empty name, so the two checks expect different values.
        EXPECT_EQ(reg[2], c.type == 0 ? " " : "vn_idx_" + name);
        EXPECT_EQ(reg[3], "");
        EXPECT_EQ(reg[4], "0");
        EXPECT_EQ(reg[5], "N");
        EXPECT_EQ(reg[6], std::to_string(c.type));
        // The register gives the options in decimal. From 0x10301 the CAD type 149 keeps 0x0301,
        // which is 769, and the other types keep 0x0300, which is 768.
        EXPECT_EQ(reg[7], std::to_string(c.type == 149 ? 0x0301 : 0x0300)) << c.type;
        EXPECT_EQ(reg[8], "256");
        EXPECT_EQ(reg[9], "QLORCDATASETVECTORCREATETEST");
        // Compared as numbers, so it does not matter whether the server writes 0 or 0.0.
        EXPECT_EQ(std::stod(reg[12]), 0);
        EXPECT_EQ(std::stod(reg[13]), 10);
        // The object: open, flag 0x1, index kind 1, no objects, 256, charset 3.
        EXPECT_TRUE(dataset->IsOpen());
        EXPECT_TRUE(orc->IsSupportMyOption(0x1));
        EXPECT_FALSE(dataset->IsModified());
        EXPECT_EQ(dataset->GetInfo()->m_nIndexType, IndexNone);
        EXPECT_EQ(dataset->GetInfo()->m_nObjectCount, 0);
        EXPECT_EQ(dataset->GetMaxGeoSize(), 256);
        EXPECT_EQ(static_cast<int>(dataset->GetCharset()), 3);
        EXPECT_STREQ(dataset->GetTableName().Cstr(), name.c_str());
        EXPECT_EQ(std::string(dataset->GetIndexTableName().Cstr()), c.type == 0 ? "" : "vn_idx_" + name);
        EXPECT_EQ(dataset->GetInfo()->m_bounds.left, 0);
        EXPECT_EQ(orc->IsPointDT() != 0, c.type == 1 || c.type == 101 || c.type == 137);
        EXPECT_EQ(orc->GetTopoAdscriptionDT(), nullptr);
    }
    // One dataset for each of the 11 cases: none of these types brings a second dataset with it,
    // as a network does.
    EXPECT_EQ(source.GetDatasetCount(), 11);
}

TEST_F(QlOrcDatasetVectorCreateTest, RefusedTypesAndTakenNames)
{
    QL_PG_REQUIRE();
    for (int type : {105, 139, 153, 154, 81, 83, 84, 2, 999}) {
        // Reset in each round, so that the count of 1 below belongs to this type alone.
        log.Reset();
        QlOrcDatasetVector dataset(&source, "", "", QlDataset::Line);
        // The name passed to Create differs from the one in the info. The table is looked for
        // under the passed name, R105 for the first type.
        EXPECT_FALSE(dataset.Create("R" + QlString::From(type), nullptr, Info("x", type))) << type;
        EXPECT_EQ(log.Count(400, 29449), 1) << type;
        EXPECT_EQ(Objects("r", "R" + std::to_string(type)), 0);
    }
    // AXB is the name that a pattern comparison would confuse with A_B, where "_" matches any one
    // character. A_B must still be created beside it.
    QlOrcDatasetVector first(&source, "", "", QlDataset::Line);
    ASSERT_TRUE(first.Create("AXB", nullptr, Info("AXB", 3)));
    // Equal names without case are taken; "_" and "%" stand for themselves.
    struct {
        const char* name;
        bool made;
    } names[] = {{"axb", false}, {"A_B", true}, {"A%B", false}, {"AX", true}, {"Roads'", false},
                 {"a(b)", false}, {"\xe9\x81\x93\xe8\xb7\xaf", false}};
    // AX shows that a shared beginning does not make a name taken. The quote, the parentheses and
    // the bytes outside ASCII are refused although no dataset has such a name.
    for (const auto& n : names) {
        log.Reset();
        QlOrcDatasetVector dataset(&source, "", "", QlDataset::Line);
        EXPECT_EQ(dataset.Create(n.name, nullptr, Info(n.name, 3)) != 0, n.made) << n.name;
    }
    // AXB, A_B and AX. The refused names left no register row, and the rows of the created ones
    // outlive their local objects.
    EXPECT_EQ(Count("select count(*) from VnRegister"), 3);
}

TEST_F(QlOrcDatasetVectorCreateTest, NetworkMakesItsNodeDataset)
{
    QL_PG_REQUIRE();
    // One call creates two datasets. They are tied together twice: in memory through the
    // sub-dataset list, and in the register through the node's VnParentID and the marks P and S.
    QlDatasetVector* net = source.CreateDatasetVector(Info("Streets", 4));
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(Objects("r", "Streets"), 1);
    EXPECT_EQ(Objects("r", "Streets_Node"), 1);
    EXPECT_EQ(Objects("r", "vn_idx_Streets"), 1);
    EXPECT_EQ(Objects("r", "vn_idx_Streets_Node"), 1);
    EXPECT_EQ(Objects("S", "vn_seq_Streets"), 1);
    EXPECT_EQ(Objects("S", "vn_seq_Streets_Node"), 1);
    ASSERT_EQ(net->GetSubDatasets().GetSize(), 1);
    QlDatasetVector* node = net->GetSubDatasets()[0];
    EXPECT_EQ(node->GetType(), QlDataset::Point);
    EXPECT_EQ(Register(net->GetID())[5], "P");
    const auto reg = Register(node->GetID());
    ASSERT_EQ(reg.size(), 14u);
    EXPECT_EQ(reg[0], "Streets_Node");
    EXPECT_EQ(reg[4], std::to_string(net->GetID()));
    EXPECT_EQ(reg[5], "S");
    EXPECT_EQ(Columns("Streets_Node"), "VNID,VNX,VNY,VNUSERID,VNNODEID");
    // The network's extra column on its point dataset is VnNodeID, described with sign 1. On the
    // network itself VnID has sign 4, VnFNode 2 and VnTNode 3; the look-ups by sign below find the
    // fields through these numbers.
    EXPECT_EQ(FieldRows(node->GetID()), "VnID:4:0,VnUserID:4:1,VnKey:4:0,VnX:7:1,VnY:7:1,VnNodeID:4:1:1");
    EXPECT_EQ(FieldRows(net->GetID()), "VnID:4:0:4,VnUserID:4:1," + std::string(kBounds) +
                                           ",VnFNode:4:1:2,VnTNode:4:1:3,VnResistanceA:7:1,VnResistanceB:7:1,"
                                           "VnLength:7:0,VnTopoError:4:1");
    EXPECT_STREQ(net->GetFieldNameBySign(QlDatasetVector::SignFNode).Cstr(), "VnFNode");
    EXPECT_STREQ(node->GetFieldNameBySign(QlDatasetVector::SignNodeID).Cstr(), "VnNodeID");
    // No field has this sign yet, and the answer is an empty name.
    EXPECT_STREQ(net->GetFieldNameBySign(QlDatasetVector::SignRouteID).Cstr(), "");
    // A sign moves: VnLength then VnTopoError with sign 5 gives VnTopoError.
    EXPECT_TRUE(net->SetFieldSign("VnLength", QlDatasetVector::SignRouteID));
    // The field is found without regard to case, and the look-up then returns the name in its
    // described spelling. VnLength has to lose the sign, or two fields would answer to it.
    EXPECT_TRUE(net->SetFieldSign("vntopoerror", QlDatasetVector::SignRouteID));
    EXPECT_STREQ(net->GetFieldNameBySign(QlDatasetVector::SignRouteID).Cstr(), "VnTopoError");
}

TEST_F(QlOrcDatasetVectorCreateTest, LongNamesTakeTheDrawnIdentifier)
{
    QL_PG_REQUIRE();
    const std::string longName = "A_dataset_name_of_24_chr";  // vn_seq_ + 24 > 30
    // The case depends on this length: the 7 characters of vn_seq_ and these 24 make 31, one over
    // the limit. A shorter name would keep its own table name.
    ASSERT_EQ(longName.size(), 24u);
    // On a PostgreSQL sequence that has not been used yet, last_value is the value the first draw
    // returns. The new identifier may therefore equal it, which is why the check below is "at
    // least" and not "greater".
    const long long next = Count("select last_value from Vn_seq_VnRegister");
    QlDatasetVector* dataset = source.CreateDatasetVector(Info(longName.c_str(), 3));
    ASSERT_NE(dataset, nullptr);
    const std::string table = "VNDATASET_" + std::to_string(dataset->GetID());
    EXPECT_GT(dataset->GetID(), 0);
    EXPECT_GE(dataset->GetID(), next);
    // Only the stored objects take the drawn name. The dataset keeps its long name, and the
    // sequence and library names are built from the table name.
    EXPECT_STREQ(dataset->GetName().Cstr(), longName.c_str());
    EXPECT_STREQ(dataset->GetTableName().Cstr(), table.c_str());
    EXPECT_EQ(Register(dataset->GetID())[1], table);
    EXPECT_EQ(Objects("S", "vn_seq_" + table), 1);
    EXPECT_STREQ(dataset->GetMiniatureDtName().Cstr(), ("Lib_" + table).c_str());
    // A failing name check after the draw still used the value up.
    const int used = dataset->GetID();
    QlOrcDatasetVector again(&source, "", "", QlDataset::Line);
    EXPECT_FALSE(again.Create(longName.c_str(), nullptr, Info(longName.c_str(), 3)));
    EXPECT_EQ(log.Count(400, 24427), 1);
    // The identifier is drawn before the name is checked, so even the refused object has a new
    // one, and gaps between identifiers are normal.
    EXPECT_GT(again.GetID(), used);
    // A network whose node sequence name would be too long.
    QlDatasetVector* net = source.CreateDatasetVector(Info("Network_of_19_chars", 4));
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(std::string(net->GetTableName().Cstr()), "VNDATASET_" + std::to_string(net->GetID()));
    // Library dataset names.
    QlDatasetVector* roads = source.CreateDatasetVector(Info("ROADS", 3));
    ASSERT_NE(roads, nullptr);
    EXPECT_STREQ(roads->GetMiniatureDtName().Cstr(), "Lib_ROADS");
    // With vn_seq_ these 20 characters make 27 and fit. With Lib_ in front they make 31, so the
    // library name is built from the identifier instead.
    QlDatasetVector* twenty = source.CreateDatasetVector(Info("Twenty_characters_a2", 3));
    ASSERT_NE(twenty, nullptr);
    EXPECT_EQ(std::string(twenty->GetMiniatureDtName().Cstr()), "Lib_VNDATASET_" + std::to_string(twenty->GetID()));
}

TEST_F(QlOrcDatasetVectorCreateTest, TinToleranceIsStoredExactly)
{
    QL_PG_REQUIRE();
    // The small value would become 0.000000 if it were written with six decimals; 0.25 is the
    // ordinary case beside it.
    for (double tolerance : {0.0000001, 0.25}) {
        QlDatasetVectorInfo info = Info(tolerance < 0.1 ? "TinA" : "TinB", 155);
        info.m_dTinTolerance = tolerance;
        QlDatasetVector* tin = source.CreateDatasetVector(info);
        ASSERT_NE(tin, nullptr);
        EXPECT_DOUBLE_EQ(std::stod(Register(tin->GetID())[10]), tolerance);
    }
}

TEST_F(QlOrcDatasetVectorCreateTest, SubDatasetsByToleranceAndType)
{
    QL_PG_REQUIRE();
    QlDatasetVector* tin = source.CreateDatasetVector(Info("Tin", 155));
    QlDatasetVector* line = source.CreateDatasetVector(Info("Line", 3));
    ASSERT_NE(tin, nullptr);
    ASSERT_NE(line, nullptr);
    struct {
        const char* name;
        // Created out of order on purpose. The list must come out sorted by rising tolerance, with
        // L2a before L2b because equal tolerances keep their order of creation.
        double tolerance;
    } levels[] = {{"L3", 3}, {"L1", 1}, {"L2a", 2}, {"L2b", 2}, {"L0", 0}};
    for (const auto& l : levels) {
        QlDatasetVectorInfo info = Info(l.name, 155);
        info.m_dTinTolerance = l.tolerance;
        ASSERT_TRUE(tin->CreateSubDataset(info)) << l.name;
    }
    std::string order;
    for (int i = 0; i < tin->GetSubDatasets().GetSize(); ++i)
        order += std::string(tin->GetSubDatasets()[i]->GetName().Cstr()) + " ";
    EXPECT_EQ(order, "L0 L1 L2a L2b L3 ");
    EXPECT_EQ(Register(tin->GetSubDatasets()[0]->GetID())[5], "S");

    QlDatasetVectorInfo info = Info("LineSub", 3);
    // Under a line dataset a tolerance other than 0 is refused with 30156, and the same info
    // passes once it is 0. Under the TIN, 0 is just the lowest level, as L0 shows.
    info.m_dTinTolerance = 0.001;
    log.Reset();
    EXPECT_FALSE(line->CreateSubDataset(info));
    EXPECT_EQ(log.Count(400, 30156), 1);
    info.m_dTinTolerance = 0;
    EXPECT_TRUE(line->CreateSubDataset(info));
    QlString name = "LineSub";
    log.Reset();
    // Deleting a sub-dataset from a line parent is refused with the same code as the wrong
    // tolerance, and its table stays.
    EXPECT_FALSE(line->DeleteSubDataset(name));
    EXPECT_EQ(log.Count(400, 30156), 1);
    EXPECT_EQ(Objects("r", "LineSub"), 1);

    // The name is matched without case. L2b has the same tolerance and must survive, so 4 of the 5
    // levels remain.
    name = "l2A";
    EXPECT_TRUE(tin->DeleteSubDataset(name));
    EXPECT_EQ(tin->GetSubDatasets().GetSize(), 4);
    EXPECT_EQ(Objects("r", "L2a"), 0);
    EXPECT_EQ(Objects("r", "vn_idx_L2a"), 0);
    EXPECT_EQ(Objects("S", "vn_seq_L2a"), 0);
    EXPECT_EQ(Count("select count(*) from VnRegister where VnDatasetName = 'L2a'"), 0);
    log.Reset();
    // The second deletion finds no such level and fails with a code of its own.
    EXPECT_FALSE(tin->DeleteSubDataset(name));
    EXPECT_EQ(log.Count(400, 24446), 1);
}

TEST_F(QlOrcDatasetVectorCreateTest, FailingStepDropsWhatWasMade)
{
    QL_PG_REQUIRE();
    // The sequence exists already: the table and index table made before it go again.
    ASSERT_TRUE(Sql("create sequence vn_seq_Clash"));
    QlOrcDatasetVector dataset(&source, "", "", QlDataset::Line);
    EXPECT_FALSE(dataset.Create("Clash", nullptr, Info("Clash", 3)));
    EXPECT_EQ(log.Count(400, 29215), 1);
    EXPECT_EQ(log.Count(400, 39817), 1);
    EXPECT_EQ(Objects("r", "Clash"), 0);
    EXPECT_EQ(Objects("r", "vn_idx_Clash"), 0);
    // The register row must not outlive a failed creation, or the name would count as taken on the
    // next attempt.
    EXPECT_EQ(Count("select count(*) from VnRegister"), 0);
    // The name is usable again once the obstacle is gone.
    ASSERT_TRUE(Sql("drop sequence vn_seq_Clash"));
    // A table or index table left over from the first attempt would make this creation fail, so
    // its success also proves the clean-up.
    QlOrcDatasetVector retry(&source, "", "", QlDataset::Line);
    EXPECT_TRUE(retry.Create("Clash", nullptr, Info("Clash", 3)));
}

TEST_F(QlOrcDatasetVectorCreateTest, CreateTableFromFields)
{
    QL_PG_REQUIRE();
    QlDatasetVector* dataset = source.CreateDatasetVector(Info("Base", 0));
    ASSERT_NE(dataset, nullptr);
    auto* orc = static_cast<QlOrcDatasetVector*>(dataset);
    QlFieldInfos none;
    // A list without fields is refused before any table appears.
    EXPECT_FALSE(orc->U_CreateTable("Empty", none));
    EXPECT_EQ(Objects("r", "Empty"), 0);
    QlFieldInfos fields;
    QlFieldInfo a, b;
    a.m_strName = "A";
    a.m_nType = QlFieldInfo::Int32;
    a.m_bRequired = 1;
    a.m_strDefaultValue = "7";
    b.m_strName = "B";
    b.m_nType = QlFieldInfo::Text;
    b.m_nSize = 12;
    fields.Add(a);
    fields.Add(b);
    // The same fields succeed below under a proper name, so the empty name and the name with a
    // space are what is refused here.
    EXPECT_FALSE(orc->U_CreateTable("", fields));
    EXPECT_FALSE(orc->U_CreateTable("bad name", fields));
    ASSERT_TRUE(orc->U_CreateTable("Made", fields));
    // The table has just the given fields; VnID and the other columns of a dataset's table are not
    // added.
    EXPECT_EQ(Columns("Made"), "A,B");
    // A was marked as required and reads N for not nullable; B was left at its default and reads
    // Y. The dictionary lists the table under its upper-case name.
    EXPECT_EQ(OrcTestKit::Column(kit, "select nullable from all_tab_columns where table_name = 'MADE' order by "
                                      "column_id"),
              (std::vector<std::string>{"N", "Y"}));
    EXPECT_EQ(QlOrcDatasetVector::GetStringbyFieldtype(QlFieldInfo::Text, 12), QlString("VARCHAR2(12)"));
}

// Static functions only, so this test needs neither the fixture nor a server and makes its own
// log.
TEST(QlOrcDatasetVectorFieldTables, TypeTablesAndNames)
{
    using F = QlFieldInfo;
    struct {
        // The size appears in the result only for types 10 and 127; type 12 has a fixed length.
        // Numbers without an entry of their own, even -3, fall back to int.
        int type, size;
        const char* oracle;
    } toOracle[] = {{1, 1, "int"},          {2, 1, "int"},          {3, 2, "int"},       {4, 4, "int"},
                    {5, 8, "Number(38,16)"}, {6, 4, "Number(38,16)"}, {7, 8, "Number(38,16)"}, {8, 8, "DATE"},
                    {10, 40, "VARCHAR2(40)"}, {11, 0, "long raw"},   {128, 0, "long raw"}, {12, 0, "VARCHAR2(3096)"},
                    {15, 0, "ROWID"},        {127, 20, "NVARCHAR2(20)"}, {0, 0, "int"}, {9, 5, "int"},
                    {16, 8, "int"},          {200, 0, "int"},        {-3, 0, "int"}};
    for (const auto& c : toOracle)
        EXPECT_STREQ(QlOrcDatasetVector::GetStringbyFieldtype(static_cast<F::FieldType>(c.type), c.size).Cstr(),
                     c.oracle)
            << c.type;
    // NUMBER is decided by scale first and then by length: 22 with scale 16 gives 7, while with
    // scale 0 length 1 gives 1, 2 gives 2 and 22 gives 4. The two tables are not inverses: type 3
    // is written as int, and int reads back as 9.
    struct {
        const char* name;
        int length, scale, type;
    } fromOracle[] = {{"BLOB", 4000, 0, 11}, {"LONG RAW", 0, 0, 11}, {"NCLOB", 0, 0, 11},  {"CHAR", 3, 0, 10},
                      {"VARCHAR2", 9, 0, 10}, {"CLOB", 0, 0, 12},    {"DATE", 7, 0, 8},    {"FLOAT", 22, 0, 7},
                      {"int", 22, 0, 9},      {"NCHAR", 2, 0, 127},  {"NVARCHAR2", 4, 0, 127}, {"NUMBER", 22, 16, 7},
                      {"NUMBER", 1, 0, 1},    {"NUMBER", 2, 0, 2},   {"NUMBER", 22, 0, 4}, {"RAW", 8, 0, 9},
                      {"ROWID", 10, 0, 4}};
    for (const auto& c : fromOracle) {
        // Set back in each round, so a result from the round before cannot pass for this one.
        F::FieldType type = F::NoType;
        EXPECT_TRUE(QlOrcDatasetVector::ORAType2FieldType(c.name, c.length, c.scale, type)) << c.name;
        EXPECT_EQ(static_cast<int>(type), c.type) << c.name << " " << c.length;
    }
    OrcTestKit::Log log;
    // Starts at a value that no case above returns, to show that a refused name leaves the
    // caller's variable unchanged.
    F::FieldType type = F::Currency;
    EXPECT_FALSE(QlOrcDatasetVector::ORAType2FieldType("number", 22, 0, type));  // names compare exactly
    EXPECT_EQ(type, F::Currency);
    EXPECT_EQ(log.Count(400, 24442), 1);

    // Reserved words are put in upper case and quotes, whole words only: level changes, levels
    // does not. An opening parenthesis becomes "_" and a closing one is dropped, so a(b(c)) gives
    // a_b_c.
    struct {
        const char* in;
        const char* out;
    } names[] = {{"date", "\"DATE\""},   {"VnLength(m)", "VnLength_m"}, {"level", "\"LEVEL\""},
                 {"levels", "levels"},   {"long", "\"LONG\""},         {"Roads", "Roads"},
                 {"a(b(c))", "a_b_c"},   {"xor", "\"XOR\""},           {"", ""}};
    for (const auto& n : names)
        EXPECT_STREQ(QlOrcDatasetVector::CheckFieldName(n.in).Cstr(), n.out) << n.in;
}

TEST_F(QlOrcDatasetVectorCreateTest, FieldsReadBackWithTheirDescriptions)
{
    QL_PG_REQUIRE();
    QlDatasetVector* dataset = source.CreateDatasetVector(Info("Parcels", 5));
    ASSERT_NE(dataset, nullptr);
    // What is written is not always what reads back: Small returns with size 23 and Owner with 21,
    // and the default "it's (none)" loses its quote and parentheses. The null for the date skips
    // the text check; its default is tested by an insert further down.
    struct {
        const char* name;
        QlFieldInfo::FieldType type;
        int size;
        const char* defaultValue;
        bool required;
        int readType, readSize;
        const char* readDefault;
    } cases[] = {
        {"Flag", QlFieldInfo::Boolean, 1, "TRUE", true, 1, 1, "TRUE"},
        {"Small", QlFieldInfo::Byte, 1, "", false, 2, 23, ""},
        {"Count", QlFieldInfo::Int32, 4, "12", true, 4, 4, "12"},
        {"Price", QlFieldInfo::Double, 8, "", false, 7, 8, ""},
        {"Owner", QlFieldInfo::Text, 20, "it's (none)", false, 10, 21, "its none"},
        {"date", QlFieldInfo::Date, 8, "2020-05-06 17:30:00", false, 8, 8, nullptr},
        {"level", QlFieldInfo::Int32, 4, "", false, 4, 4, ""},
    };
    for (const auto& c : cases) {
        QlFieldInfo field;
        field.m_strName = c.name;
        field.m_nType = c.type;
        field.m_nSize = c.size;
        field.m_strDefaultValue = c.defaultValue;
        field.m_bRequired = c.required;
        ASSERT_TRUE(dataset->CreateField(field)) << c.name;
    }
    for (const auto& c : cases) {
        QlFieldInfo field;
        // The field has to be asked for by its column name, which for date and level is the quoted
        // upper-case form.
        const QlString column = QlOrcDatasetVector::CheckFieldName(c.name);
        ASSERT_TRUE(dataset->GetFieldInfo(column, field)) << c.name;
        EXPECT_EQ(static_cast<int>(field.m_nType), c.readType) << c.name;
        EXPECT_EQ(field.m_nSize, c.readSize) << c.name;
        EXPECT_EQ(field.m_bRequired != 0, c.required) << c.name;
        if (c.readDefault) {
            // Only a part has to match, since the server may return the default with quotes or
            // other text around it.
            EXPECT_NE(std::string(field.m_strDefaultValue.Cstr()).find(c.readDefault), std::string::npos)
                << c.name << ": " << field.m_strDefaultValue.Cstr();
        }
    }
    // A type-2 field without its description row reads back as 4.
    ASSERT_TRUE(Sql("delete from VnFieldInfo where VnFieldName = 'Small'"));
    // The description row was removed by SQL behind the object's back, so the object has to read
    // its fields again.
    ASSERT_TRUE(static_cast<QlOrcDatasetVector*>(dataset)->QueryFieldInfos());
    QlFieldInfo small;
    ASSERT_TRUE(dataset->GetFieldInfo("small", small));
    EXPECT_EQ(small.m_nType, QlFieldInfo::Int32);
    // A column described twice reads once, by its description.
    ASSERT_TRUE(Sql("insert into VnFieldInfo select * from VnFieldInfo where VnFieldName = 'Count'"));
    ASSERT_TRUE(static_cast<QlOrcDatasetVector*>(dataset)->QueryFieldInfos());
    // A type 5 table has 11 columns of its own and the loop added 7. Small still counts without
    // its description, and Count described twice must not make it 19.
    EXPECT_EQ(dataset->GetFieldCount(), 11 + 7);
    QlFieldInfo twice;
    ASSERT_TRUE(dataset->GetFieldInfo(QlOrcDatasetVector::CheckFieldName("Count"), twice));
    EXPECT_EQ(twice.m_nType, QlFieldInfo::Int32);
    EXPECT_EQ(twice.m_nSize, 4);
    EXPECT_TRUE(twice.m_bRequired != 0);
    // The date default at 17:30 is stored on the 24-hour clock.
    EXPECT_TRUE(Sql("insert into Parcels(VnID) values (1)"));
    // The insert gave only VnID, so the date comes from the column default. On a 12-hour clock it
    // would read 05:30.
    EXPECT_EQ(OrcTestKit::Column(kit, "select to_char(\"DATE\", 'HH24:MI') from Parcels"),
              (std::vector<std::string>{"17:30"}));
    kit.TransCommit();  // the kit's read holds the table against the next ALTER

    log.Reset();
    // Field names are taken without regard to case: Count exists already.
    EXPECT_FALSE(dataset->CreateField("COUNT", QlFieldInfo::Int32, 4, 0));
    EXPECT_EQ(log.Count(400, 24433), 1);
    EXPECT_FALSE(dataset->CreateField("A23456789012345678901234567890X", QlFieldInfo::Int32, 4, 0));
    EXPECT_GE(log.Count(400, 24433) + log.Count(400, 24434), 1);  // too long: not available, or 24434
    // Exactly 30 characters, the longest name accepted; the one above has 31.
    EXPECT_TRUE(dataset->CreateField("A23456789012345678901234567890", QlFieldInfo::Int32, 4, 0));
    EXPECT_FALSE(dataset->CreateField("bad'name", QlFieldInfo::Int32, 4, 0));
    QlFieldInfo unknown;
    EXPECT_FALSE(dataset->GetFieldInfo("nothing", unknown));
    EXPECT_EQ(log.Count(400, 24438), 1);
    // Only the 30-character field was added; the three refused ones left nothing behind.
    EXPECT_EQ(dataset->GetFieldCount(), 11 + 7 + 1);
    QlFieldInfos user;
    ASSERT_TRUE(dataset->GetFieldInfos(user, 1));
    QlFieldInfo first;
    // Positions start at 0 and follow the table's columns, whose names come in upper case. A
    // position past the end returns false.
    ASSERT_TRUE(dataset->GetFieldInfo(0, first));
    EXPECT_STREQ(first.m_strName.Cstr(), "VNID");
    EXPECT_FALSE(dataset->GetFieldInfo(99, first));

    QlFieldInfos batch;
    QlFieldInfo ok, taken;
    ok.m_strName = "Extra";
    ok.m_nType = QlFieldInfo::Int32;
    taken.m_strName = "Owner";
    taken.m_nType = QlFieldInfo::Int32;
    // The taken name goes in first, to show that a refused field is logged and skipped while the
    // rest of the batch is still created and the call succeeds.
    batch.Add(taken);
    batch.Add(ok);
    log.Reset();
    EXPECT_TRUE(dataset->CreateFields(batch));
    EXPECT_EQ(log.Count(400, 29742), 1);
    EXPECT_TRUE(dataset->GetFieldInfo("Extra", unknown));
    dataset->Close();
    log.Reset();
    // A closed dataset refuses the whole batch with a code of its own, before the single fields
    // matter.
    EXPECT_FALSE(dataset->CreateFields(batch));
    EXPECT_EQ(log.Count(400, 24432), 1);
}
