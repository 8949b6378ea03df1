// The system schema: the DDL texts, Create on an empty kit schema with its
// exact objects, its refusals and its clean-up after each failing
// statement, the upgrade of three older layouts, and the public rights.
#include "OrcTestKit.h"

#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcHelper.h"
#include "TestSize.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Qel;
using namespace Qel::Oci;

namespace {

// Works on its own copy and keeps the length, so a position found in the result is also valid in
// the original text.
std::string Upper(std::string s)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Calls each builder with the owner SCOTT and compares the whole text, down to tabs and double
// blanks, so a changed column, default or blank shows here without a server. A new builder needs a
// row of its own in the table.
TEST(QlOrcDataSourceSchemaTexts, EveryBuilderGivesItsText)
{
    // The builder's name is kept beside its text because the failure message would otherwise show
    // two long statements and not say which function gave them. The builders that take a number
    // are called with 7, which must appear as the ending _7 of the table name.
    struct {
        const char* builder;
        QlString text;
        const char* expected;
    } cases[] = {
        {"GetCreateVnRegisterSql", QlOrcHelper::GetCreateVnRegisterSql("SCOTT"),
         "Create Table SCOTT.VnRegister(VnDatasetID INT Default 0 NOT NULL,VnDatasetName VarChar2(64) NOT NULL,VnTableName VarChar2(64) NOT NULL,VnIndexTableName VarChar2(64) NOT NULL,VnSubTableName VarChar2(64),VnParentID INT DEFAULT 0 NOT NULL,VnIsSub Char(1),VnDatasetType INT DEFAULT 0 NOT NULL,VnRecordCount INT DEFAULT 0 NOT NULL,VnLeft Number(38,16) DEFAULT 0 NOT NULL,VnRight Number(38,16) DEFAULT 0 NOT NULL,VnTop Number(38,16) DEFAULT 0 NOT NULL,VnBottom Number(38,16) DEFAULT 0 NOT NULL,VnIndexType Number(38,12) DEFAULT 1 NOT NULL,VnIndexLevel INT DEFAULT 0 NOT NULL,VnIndexLeft Number(38,16) DEFAULT 0 NOT NULL,VnIndexRight Number(38,16) DEFAULT 0 NOT NULL,VnIndexTop Number(38,16) DEFAULT 0 NOT NULL,VnIndexBottom Number(38,16) DEFAULT 0 NOT NULL,VnMinZ Number(38,16) DEFAULT 0 NOT NULL,VnMaxZ Number(38,16) DEFAULT 0 NOT NULL,VnLTUserID INT DEFAULT 0 NOT NULL,VnLockedUserID INT DEFAULT -1 NOT NULL,VnDtVersion INT DEFAULT 0 NOT NULL,VnOption INT,VnState INT DEFAULT 0 NOT NULL,VnEncType INT DEFAULT 0 NOT NULL,VnDescription VARCHAR2(256),VnThumb BLOB,VnToleRanceFuzzy Number(38,16) DEFAULT 0 NOT NULL,VnToleranceDAngle Number(38,16) DEFAULT 0 NOT NULL,VnToleranceNodeSnap Number(38,16) DEFAULT 0 NOT NULL,VnToleranceSmallPolygon Number(38,16) DEFAULT 0 NOT NULL,VnToleranceGrain Number(38,16) DEFAULT 0 NOT NULL,VnLastUpDate Date NOT NULL,VnMaxGeometrySize INT DEFAULT 0 NOT NULL,VnTotalGeometrySize INT DEFAULT 0 NOT NULL,VnOnceFetchCount INT DEFAULT 4096 NOT NULL,VnOptimizeCount INT DEFAULT 100000 NOT NULL,VnOptimizeRatio Number(38,16) DEFAULT 0.6 NOT NULL,VnCreateTime DATE DEFAULT SYSDATE NOT NULL,VnLastUpdateTime DATE DEFAULT SYSDATE NOT NULL,VnDynamicIndex int default 0 not null, VnTinTolerance Number(38,16) Default 0 Not NULL,VnCreator Varchar2(32) DEFAULT ' ' NOT NULL)"},
        {"GetCreateVnImgRegisterSql", QlOrcHelper::GetCreateVnImgRegisterSql("SCOTT"),
         "Create Table SCOTT.VnImgRegister(VnDatasetID INT DEFAULT 0 NOT NULL primary key,VnDatasetName VarChar2(64) NOT NULL, VnTableName VarChar2(64) NOT NULL,VnDatasetType INT NOT NULL, VnOption INT,VnEncType INT DEFAULT 0 NOT NULL,VnPixelFormat INT DEFAULT 0 NOT NULL,VnWidth INT, VnHeight INT, VneBlockSize INT,VnMaxBlockSize INT,VnMinZ Number(38,16) DEFAULT 0,VnMaxZ Number(38,16) DEFAULT 0,VnPyramid VarChar2(64) , VnPyramidLevel INT DEFAULT 0 NOT NULL,VnBlockSizes INT, VnPalette BLOB, VnGeoLeft Number(38,16),VnGeoTop Number(38,16), VnGeoRight Number(38,16), VnGeoBottom Number(38,16),VnClipRegion BLOB DEFAULT empty_blob(),VnCreateTime DATE DEFAULT SYSDATE NOT NULL,VnCreator Varchar2(32) DEFAULT ' ' NOT NULL,VnDescription VARCHAR2(256),VnNovalue Number(38,16) default -9999)"},
        {"GetCreateVnDataSourceInfoSql", QlOrcHelper::GetCreateVnDataSourceInfoSql("SCOTT"),
         "Create Table SCOTT.VnDataSourceInfo (VnFlag INT,VnVersion INT,VnMinorVersion int,VnCoordSys INT,VnCoordUnit INT,VnDistanceUnit INT,VnDsDescription VarChar2(255),VnProjectInfo Long Raw,VnVersionDate INT)"},
        {"GetCreateVnFieldInfoSql", QlOrcHelper::GetCreateVnFieldInfoSql("SCOTT"),
         "CREATE TABLE SCOTT.VnFieldInfo(VnID INT NOT NULL,VnDatasetID INT,VnFieldName VarChar2(64),VnFieldCaption VarChar2(64),VnFieldType INT DEFAULT 0 NOT NULL,VnFieldFormat Varchar2(64) DEFAULT '######.#####',VnFieldSign INT,VnFieldDomain Varchar2(1024),VnFieldUpdatable INT DEFAULT 1)"},
        {"GetCreateVnDynamicIndexSql", QlOrcHelper::GetCreateVnDynamicIndexSql("SCOTT"),
         "Create Table SCOTT.VnDynamicIndex(VnDatasetID INT Default 0 NOT NULL,VnIndexTableName VarChar2(64) DEFAULT ' ' NOT NULL,VnCenterPntX Number(38,16) Default 0 NOT NULL,VnCenterPntY Number(38,16) Default 0 NOT NULL,VnGridRatio Number(38,16) default 1,VnGrid0 Number(38,16) default 0,VnGrid1 Number(38,16) default 0,VnGrid2 Number(38,16) default 0)"},
        {"GetCreateVnTopoRuleSql", QlOrcHelper::GetCreateVnTopoRuleSql("SCOTT"),
         "Create Table SCOTT.VnTopoRules(VnID INT NOT NULL,VnTopoDTID INT,VnDatasetID INT NOT NULL,VnCheckDatasetID INT NOT NULL,VnRuleType INT NOT NULL)"},
        {"GetCreateVnTopoRelationSql", QlOrcHelper::GetCreateVnTopoRelationSql("SCOTT"),
         "Create table SCOTT.VnTopoRelation(VnID INT NOT NULL,VnDatasetID INT NOT NULL,VnRelationID INT NOT NULL,VnPricision INT DEFAULT 0 NOT NULL)"},
        {"GetCreateVnLTUsers", QlOrcHelper::GetCreateVnLTUsers("SCOTT"),
         "Create Table SCOTT.VnLTUsers (VnUserID INT NOT NULL,VnUserName VarChar2(64) NOT NULL ,VnPassword VarChar2(64) NOT NULL )"},
        {"GetCreateVnMetaTemplate", QlOrcHelper::GetCreateVnMetaTemplate("SCOTT"),
         "Create Table SCOTT.VnMetaTemplate (VnMTID int,VnName varchar2(64),VnMetaData BLOB,VnDescription varchar2(255))"},
        {"GetCreateVnMetaDSRegister", QlOrcHelper::GetCreateVnMetaDSRegister("SCOTT"),
         "Create Table SCOTT.VnMetaDSRegister (VnID int not null,VnServer varchar2(128),VnDatabase varchar2(64),VnEngineType int,VnAlias varchar2(64))"},
        {"GetCreateVnMetadata", QlOrcHelper::GetCreateVnMetadata("SCOTT"),
         "Create Table SCOTT.VnMetaData (VnMetaID INT NOT NULL,VnMetaLevel INT,VnDatasetName VarChar2(64) NOT NULL, VnTitle VarChar2(64),VnContent VarChar2(3254))"},
        {"GetCreateVnEventProperty", QlOrcHelper::GetCreateVnEventProperty("SCOTT"),
         "Create Table SCOTT.VnEventProperty (VnEventTableName  VARCHAR2(64),VnRouteTableName  VARCHAR2(64),VnEventType  int,VnFromMesure  VARCHAR2(64),VnToMeasure  VARCHAR2(64),VnMeasure  VARCHAR2(64),VnEventRKey  VARCHAR2(64),VnMeasureUnit  int,VnRouteDsAlias  VARCHAR2(64),VnRouteRKey  VARCHAR2(64))"},
        {"GetCreateVnAction", QlOrcHelper::GetCreateVnAction("SCOTT"),
         "CREATE TABLE SCOTT.VnAction(VnActionCode INT NOT NULL PRIMARY KEY,VnActionName VarChar2(255))"},
        {"GetCreateVnAuthent", QlOrcHelper::GetCreateVnAuthent("SCOTT"),
         "CREATE TABLE SCOTT.VnAuthent(VnID INT NOT NULL,VnUserName VarChar2(32) NULL,VnDtName VarChar2(32),VnRole INT)"},
        {"GetCreateVnTag", QlOrcHelper::GetCreateVnTag("SCOTT"),
         "Create Table SCOTT.VnTag (VnDatasetID int,VnTime Date DEFAULT SYSDATE,VnName varchar2(64),VnDescription varchar2(255))"},
        {"GetCreateVnSequence", QlOrcHelper::GetCreateVnSequence("SCOTT"),
         "CREATE TABLE SCOTT.VnSequence(VnDatasetID INT DEFAULT 0 NOT NULL,VnCaption varchar2(64),VnSeqTime DATE DEFAULT SYSDATE NOT NULL,VnDescription varchar2(256))"},
        {"GetCreateVnDatasetLocked", QlOrcHelper::GetCreateVnDatasetLocked("SCOTT"),
         "Create Table SCOTT.VnDatasetLocked (VnDatasetID INT NOT NULL,VnDatasetType INT NOT NULL,VnLockType INT NOT NULL,VnUserID varchar(32),VnSessionID int,VnStartTime DATE DEFAULT SYSDATE NOT NULL,VnOSName varchar(128),VnApplicationName varchar(128))"},
        {"GetCreateVnVersion", QlOrcHelper::GetCreateVnVersion("SCOTT"),
         "Create Table SCOTT.VnVersion(VnVersionID INT NOT NULL,VnDatasetID INT NOT NULL,VnDigOutDTID INT DEFAULT 0 NOT NULL,VnVersionCaption varchar2(64),VnVersionName varchar2(64),VnTableAdd varchar2(64),VnDestDSName varchar2(64),VnTableDel varchar2(64),VnTime DATE DEFAULT SYSDATE NOT NULL,VnDescription varchar2(255),VnIsClip\tINT DEFAULT 0,VnClipRegion Long Raw)"},
        {"GetCreateVnLog", QlOrcHelper::GetCreateVnLog("SCOTT"),
         "Create Table SCOTT.VnLog(VnLogID int not NULL PRIMARY KEY,VnLogLevel int default 0,VnHost varchar2(255),VnOsUserName varchar2(255),VnDbUserName varchar2(255),VnActionContent varchar2(255),VnReturnCode int default 0 ,VnActionDesc varchar2(255),VnTime DATE DEFAULT SYSDATE NOT NULL )"},
        {"GetCreateVnMetaElementTable", QlOrcHelper::GetCreateVnMetaElementTable("SCOTT"),
         "Create Table SCOTT.VnMetaElementTable(VnRID\tINT NOT NULL,VnOID\tINT DEFAULT 0 NOT NULL PRIMARY KEY,VnLEVEL\tINT DEFAULT 0 NOT NULL,VnPARENT\tINT DEFAULT 0,VnCHILD\tINT DEFAULT 0,VnPREVID\tINT DEFAULT 0,VnNEXTID\tINT DEFAULT 0,VnENAME\tVARCHAR2(50) DEFAULT ' ',VnEVALUE\tVARCHAR2(2048) DEFAULT ' ')"},
        {"GetCreateVnMetaTable", QlOrcHelper::GetCreateVnMetaTable("SCOTT"),
         "create table SCOTT.VnMetaTable(VnID int primary key,VnTileID int,VnElemID int, VnTileName varchar2(20),VnTitle varchar2(50), VnContent varchar2(1024))"},
        {"GetCreateVnVectorMetaTable", QlOrcHelper::GetCreateVnVectorMetaTable("SCOTT"),
         "Create Table SCOTT.VnVectorMetaTable(VnRID\tINT NOT NULL,VnTileID\tINT DEFAULT 0,VnOID\tINT DEFAULT 0 NOT NULL PRIMARY KEY,VnLEVEL\tINT DEFAULT 0 NOT NULL,VnPARENT\tINT DEFAULT 0,VnCHILD\tINT DEFAULT 0,VnPREVID\tINT DEFAULT 0,VnNEXTID\tINT DEFAULT 0,VnENAME\tVARCHAR2(50) DEFAULT ' ',VnEVALUE\tVARCHAR2(2048) DEFAULT ' ')"},
        {"GetCreateVnRasterMetaTable", QlOrcHelper::GetCreateVnRasterMetaTable("SCOTT"),
         "Create Table SCOTT.VnRasterMetaTable(VnRID\tINT NOT NULL,VnTileID\tINT DEFAULT 0,VnOID\tINT DEFAULT 0 NOT NULL PRIMARY KEY,VnLEVEL\tINT DEFAULT 0 NOT NULL,VnPARENT\tINT DEFAULT 0,VnCHILD\tINT DEFAULT 0,VnPREVID\tINT DEFAULT 0,VnNEXTID\tINT DEFAULT 0,VnENAME\tVARCHAR2(50) DEFAULT ' ',VnEVALUE\tVARCHAR2(2048) DEFAULT ' ')"},
        {"GetCreateVnMaping", QlOrcHelper::GetCreateVnMaping("SCOTT"),
         "Create Table SCOTT.VnMaping (ID int,VnCaption varchar2(128),VnTag varchar2(64))"},
        {"GetCreateVnMetaMapping", QlOrcHelper::GetCreateVnMetaMapping("SCOTT", 7),
         "Create Table SCOTT.VnMetaMapping_7 (VnID int,VnCaption varchar2(128),VnTag varchar2(128))"},
        {"GetCreateVnMetaVector", QlOrcHelper::GetCreateVnMetaVector("SCOTT", 7),
         "Create Table SCOTT.VnMetaVector_7(VnRID\tINT NOT NULL,VnTileID\tINT DEFAULT 0,VnOID\tINT DEFAULT 0 NOT NULL PRIMARY KEY,VnLEVEL\tINT DEFAULT 0 NOT NULL,VnPARENT\tINT DEFAULT 0,VnCHILD\tINT DEFAULT 0,VnPREVID\tINT DEFAULT 0,VnNEXTID\tINT DEFAULT 0,VnENAME\tVARCHAR2(50) DEFAULT ' ',VnEVALUE\tVARCHAR2(2048) DEFAULT ' ')"},
        {"GetCreateVnMetaRaster", QlOrcHelper::GetCreateVnMetaRaster("SCOTT", 7),
         "Create Table SCOTT.VnMetaRaster_7(VnRID\tINT NOT NULL,VnTileID\tINT DEFAULT 0,VnOID\tINT DEFAULT 0 NOT NULL PRIMARY KEY,VnLEVEL\tINT DEFAULT 0 NOT NULL,VnPARENT\tINT DEFAULT 0,VnCHILD\tINT DEFAULT 0,VnPREVID\tINT DEFAULT 0,VnNEXTID\tINT DEFAULT 0,VnENAME\tVARCHAR2(50) DEFAULT ' ',VnEVALUE\tVARCHAR2(2048) DEFAULT ' ')"},
        {"GetCreateVnMetaVectorRegister", QlOrcHelper::GetCreateVnMetaVectorRegister("SCOTT", 7),
         "Create Table SCOTT.VnMetaVectorRegister_7(VnDatasetID INT Default 0 NOT NULL,VnTileID INT Default 0 NOT NULL,VnDatasetName VarChar2(64) DEFAULT ' ' NOT NULL,VnTableName VarChar2(64) DEFAULT ' ' NOT NULL,VnDatasetType INT DEFAULT 0 NOT NULL,VnRecordCount INT DEFAULT 0 NOT NULL,VnLeft Number(38,16) DEFAULT 0 NOT NULL,VnRight Number(38,16) DEFAULT 0 NOT NULL,VnTop Number(38,16) DEFAULT 0 NOT NULL,VnBottom Number(38,16) DEFAULT 0 NOT NULL,VnFieldInfos VarChar2(2048) DEFAULT ' ' NOT NULL,VnCreator Varchar2(32) DEFAULT ' ' NOT NULL, VnCreateTime DATE DEFAULT SYSDATE NOT NULL, VnLastUpdateTime DATE DEFAULT SYSDATE NOT NULL)"},
        {"GetCreateVnMetaRasterRegister", QlOrcHelper::GetCreateVnMetaRasterRegister("SCOTT", 7),
         "Create Table SCOTT.VnMetaRasterRegister_7(VnDatasetID INT Default 0 NOT NULL,VnTileID INT Default 0 NOT NULL,VnDatasetName VarChar2(64) DEFAULT ' ' NOT NULL,VnTableName VarChar2(64) DEFAULT ' ' NOT NULL,VnDatasetType INT NOT NULL, VnPixelFormat INT DEFAULT 0 NOT NULL,VnLeft Number(38,16) DEFAULT 0 NOT NULL,VnRight Number(38,16) DEFAULT 0 NOT NULL,VnTop Number(38,16) DEFAULT 0 NOT NULL,VnBottom Number(38,16) DEFAULT 0 NOT NULL,VnNovalue INT default -9999, VnWidth INT, VnHeight INT, VnCreator Varchar2(32) DEFAULT ' ' NOT NULL,VnCreateTime DATE DEFAULT SYSDATE NOT NULL)"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.text.Cstr(), c.expected) << c.builder;

    // The start value is passed in, and no other clause may follow it.
    EXPECT_STREQ(QlOrcHelper::GetCreateSequenceSql("SCOTT", "vn_seq_VnLog", 1).Cstr(),
                 "Create Sequence SCOTT.vn_seq_VnLog start with 1");
    QlString tin = "TIN_A";
    EXPECT_STREQ(QlOrcHelper::GetCreateTinSql("SCOTT", tin).Cstr(),
                 "Create Table SCOTT.TIN_A(VnID INT PRIMARY KEY NOT NULL,VnKey INT DEFAULT -2,VnSdriW Number(38,16),"
                 "VnSdriN Number(38,16),VnSdriE Number(38,16),VnSdriS Number(38,16),VnGeometry Long Raw,VnUserID INT,"
                 "VnGranule Number(38,16))");
    // For these dataset types, 999 among them, the function gives an empty text instead of a
    // statement, so a caller has to test for that before it executes the result.
    for (int type : {0, 1, 3, 4, 5, 7, 81, 83, 149, 153, 154, 155, 999})
        EXPECT_TRUE(QlOrcHelper::GetCreateDatasetSql("SCOTT", "T", static_cast<QlDataset::DatasetType>(type)).IsEmpty());
    // The name has 23 letters. Seven more characters are counted without the flag and twelve with
    // it, and 30 is the most that passes: 23 + 7 = 30 is accepted, 23 + 12 = 35 is too long, and
    // one letter more fails even without the flag.
    EXPECT_FALSE(QlOrcHelper::IsLongName("ABCDEFGHIJKLMNOPQRSTUVW", false));  // 30
    EXPECT_TRUE(QlOrcHelper::IsLongName("ABCDEFGHIJKLMNOPQRSTUVW", true));    // 35
    EXPECT_TRUE(QlOrcHelper::IsLongName("ABCDEFGHIJKLMNOPQRSTUVWX", false));
    // The builders are static and need no object; this line makes sure that a helper can still be
    // made and destroyed.
    std::unique_ptr<QlOrcHelper> helper(new QlOrcHelper);
}

// Needs no connection, since the statements are plain texts. The counts come first as a rough
// check; then each statement is reduced to a letter and a name and the whole list is compared in
// order. Create runs the statements in this order, and the failure test below relies on the
// positions.
TEST(QlOrcDataSourceSchemaTexts, CreateStatementsQualifyEveryObject)
{
    const std::vector<QlString> statements = QlOrcDataSource::GetCreateStatements("SCOTT");
    int temporary = 0, sequences = 0, indexes = 0, grants = 0;
    for (const QlString& s : statements) {
        const std::string text = s.Cstr();
        EXPECT_NE(text.find("SCOTT."), std::string::npos) << text;
        // The comparison gives true or false, which adds 1 or 0 to the counter. The searches mind
        // the letter case on purpose: table and index statements write SCOTT.Vn, the rights write
        // SCOTT.VN, and so the two groups stay apart.
        temporary += text.find("GLOBAL temporary TABLE SCOTT.VnID_tmp") != std::string::npos;
        // rfind with start position 0 can match at the beginning of the text alone, so this asks
        // whether the statement starts with these words.
        sequences += text.rfind("Create Sequence SCOTT.", 0) == 0;
        // Leaving off the first letter of the word accepts both Index and index.
        indexes += text.find("on SCOTT.Vn") != std::string::npos && text.find("ndex") != std::string::npos;
        // Counts the three grants and the one revoke together.
        grants += text.find(" ON SCOTT.VN") != std::string::npos;
    }
    EXPECT_EQ(temporary, 256);
    EXPECT_EQ(sequences, 12);
    EXPECT_EQ(indexes, 5);
    EXPECT_EQ(grants, 4);

    // The objects in their order: T table, I index, S sequence, G grant, R revoke.
    std::vector<std::string> wanted = {
        "T VnRegister", "I idx_VnRegister_DtID", "S vn_seq_VnRegister", "T VnImgRegister",
        "S Vn_seq_VnImgRegister", "T VnDataSourceInfo", "T VnLTUsers", "T VnFieldInfo", "I idx_VnFieldInfo",
        "S vn_seq_FieldInfo", "T VnTopoRelation", "S Vn_seq_TopoRelation", "T VnTopoRules", "S Vn_seq_TopoRule"};
    // The identifier tables are numbered from 0 to 255 and stand between the sequence of the
    // topology rules and the grid cells' table.
    for (int i = 0; i < 256; ++i)
        wanted.push_back("T VnID_tmp" + std::to_string(i));
    for (const char* w :
         {"T VnGridIds", "T VnMetaData", "T VnMetaElementTable", "S vn_seq_VnMetaElementTable", "I idx_VnMeta_RID",
          "T VnMetaTable", "T VnVectorMetaTable", "S vn_seq_VnVectorMetaTable", "I idx_VnMeta_VECTOR_RID",
          "T VnRasterMetaTable", "S vn_seq_VnRasterMetaTable", "I idx_VnMeta_RASTER_RID", "T VnMaping",
          "S vn_seq_VnMaping", "T VnMetaDSRegister", "S vn_seq_VnMetaDSRegister", "T VnMetaTemplate",
          "S vn_seq_VnMetaTemplate", "T VnEventProperty", "T VnAction", "T VnAuthent", "T VnTag", "T VnSequence",
          "T VnDatasetLocked", "T VnVersion", "T VnLog", "S vn_seq_VnLog", "G VNREGISTER", "R VNAUTHENT",
          "G VNAUTHENT", "G VNDATASOURCEINFO", "T VnDynamicIndex"})
        wanted.push_back(w);
    std::vector<std::string> made;
    for (const QlString& s : statements) {
        const std::string text = s.Cstr();
        // The builders mix upper and lower case in their keywords, so the kind is read from the
        // upper-case copy, while the name is cut from the original text to keep its spelling.
        const std::string upper = Upper(text);
        const bool index = upper.find(" INDEX ") != std::string::npos;
        // The order of the tests matters: rights come first, since they name a table but make
        // none, and whatever is left at the end counts as a table.
        const char kind = upper.rfind("GRANT", 0) == 0    ? 'G'
                          : upper.rfind("REVOKE", 0) == 0 ? 'R'
                          : index                         ? 'I'
                          : upper.find(" SEQUENCE ") != std::string::npos ? 'S'
                                                                        : 'T';
        // An index name follows the word INDEX without an owner, so the text starts 7 characters
        // after that match; other names start 6 characters after the match of SCOTT. itself.
        const size_t at = index ? upper.find(" INDEX ") + 7 : text.find("SCOTT.") + 6;
        // The name ends at the next bracket or blank. If there is none, the length becomes very
        // large and substr stops at the end of the text. The statement for vn_seq_VnLog with its
        // start value thus gives S vn_seq_VnLog.
        made.push_back(std::string(1, kind) + " " + text.substr(at, text.find_first_of("( ", at) - at));
    }
    // Comparing the two lists as a whole also catches a missing, doubled or moved statement that
    // leaves the counts above unchanged.
    EXPECT_EQ(made, wanted);
}

namespace {

// Makes the upgrade step callable from a test, so it can be run a second time on a schema that
// Open has already brought up to date.
class Upgrading : public QlOrcDataSource {
public:
    using QlOrcDataSource::U_UpdatetoQel;
};

// Each test starts on a schema without tables and sequences, with a cleared log. The kit's own
// connection looks at the server's catalog from outside, so the checks do not depend on what the
// data source reports about itself.
class QlOrcDataSourceSchemaTest : public OrcTestKit::Suite {
protected:
    void SetUp() override
    {
        if (!PgTestServer::Available())
            return;
        Prepare("qlorcdatasourceschematest");
        // Create is to be tested on a bare schema, so whatever stands there after the preparation
        // is dropped, and the log is cleared afterwards so that the dropping leaves no entries in
        // the counts.
        Empty();
        log.Reset();
    }

    // The data source and the Oracle views take the owner in upper case, while the PostgreSQL
    // catalog holds it in lower case. Queries on pg_class therefore use user, and those on
    // all_tab_columns use this.
    std::string Schema() const { return Upper(user); }

    // Every table and sequence of the schema dropped.
    void Empty()
    {
        // The names are read into a list before the first drop, so the loop does not walk a result
        // that its own statements change. Indexes need no loop of their own, because PostgreSQL
        // drops them with their table.
        for (const std::string& t : OrcTestKit::Column(kit, "select relname from pg_class c join pg_namespace n on "
                                                            "n.oid = c.relnamespace where n.nspname = '" + user +
                                                            "' and c.relkind = 'S'"))
            ASSERT_TRUE(Sql("drop sequence " + t)) << t;
        for (const std::string& t : OrcTestKit::Column(kit, "select relname from pg_class c join pg_namespace n on "
                                                            "n.oid = c.relnamespace where n.nspname = '" + user +
                                                            "' and c.relkind = 'r'"))
            ASSERT_TRUE(Sql("drop table " + t)) << t;
    }

    // The kind is PostgreSQL's relkind: r for tables, S for sequences, i for indexes. Names are
    // stored in lower case. An underscore in a LIKE pattern matches one character of whatever
    // kind, so callers put a backslash before it when they mean the underscore itself.
    long long Objects(const char* kind, const std::string& like = "%")
    {
        return Count("select count(*) from pg_class c join pg_namespace n on n.oid = c.relnamespace where "
                     "n.nspname = '" + user + "' and c.relkind = '" + kind + "' and c.relname like '" + like + "'");
    }

    // Sets the connection data without connecting, so a test can still change the user or another
    // setting before it calls Open or Create.
    void Fill(QlDataSource& source)
    {
        QlDsConnection& c = source.GetConnectionInfo();
        c.m_strServer = OrcTestKit::ConnectString(user).c_str();
        c.m_strUser = user.c_str();
        c.m_bAutoConnect = true;
    }

    // Reads the fault hook's counter for one OCI function. The source must have a connection,
    // because the counter is looked up by that connection's environment.
    static int Calls(QlOrcDataSource& source, const char* function)
    {
        return OciFaultCalls(source.GetConnection()->m_pEnv, function);
    }
};

}  // namespace

// The user name is compared without regard to case, and the refusal has to come before a
// connection is made: a system user's schema must not be touched at all. The fault would otherwise
// show as a connection left behind.
TEST_F(QlOrcDataSourceSchemaTest, CreateRefusesSystemUsersWithoutConnecting)
{
    QL_PG_REQUIRE();
    for (const char* name : {"SYSTEM", "System", "sys", "sYs"}) {
        log.Reset();
        QlOrcDataSource source;
        Fill(source);
        source.GetConnectionInfo().m_strUser = name;
        // Switched off beforehand so that the check after the refused Create proves something:
        // Create turns encryption on before it looks at the user name.
        source.GetConnectionInfo().m_bEncrypt = false;
        EXPECT_FALSE(source.Create()) << name;
        EXPECT_TRUE(source.IsEncrypt());
        EXPECT_EQ(log.Count(400, 29838), 1) << name;
        EXPECT_EQ(source.GetConnection(), nullptr);
    }
}

// Follows one schema through its life: made, looked at from outside, filled with a row, closed,
// opened again, and then offered to Create a second time.
TEST_F(QlOrcDataSourceSchemaTest, CreateMakesExactlyTheSchemaAndOpensIt)
{
    QL_PG_REQUIRE();
    QlOrcDataSource source;
    Fill(source);
    source.SetDescription("new store");
    ASSERT_TRUE(source.Create());
    EXPECT_TRUE(source.IsOpen());
    EXPECT_TRUE(source.IsConnected());
    EXPECT_EQ(source.GetDatasetCount(), 0);
    EXPECT_EQ(source.GetVersion(), 50);
    // Writing the description into the new schema must also clear the changed mark that setting it
    // may have left.
    EXPECT_FALSE(source.IsModified());
    // 24 tables, 256 identifier tables and the grid cells' table; 12
    // sequences; 5 indexes of their own name
    EXPECT_EQ(Objects("r"), 281);
    // The identifier tables are declared as global temporary tables, but the kit's server keeps
    // them as ordinary tables of this schema, so they are part of the 281.
    EXPECT_EQ(Objects("r", "vnid\\_tmp%"), 256);
    EXPECT_EQ(Objects("r", "vngridids"), 1);
    EXPECT_EQ(Objects("S"), 12);
    EXPECT_EQ(Objects("S", "vn\\_seq\\_vnversions"), 0);
    EXPECT_EQ(Objects("i", "idx\\_%"), 5);
    for (const char* absent : {"vnworkspace", "vnversions", "vnextinfo"})
        EXPECT_EQ(Objects("r", absent), 0) << absent;
    EXPECT_EQ(Count("select count(*) from VnRegister"), 0);
    auto rows = OrcTestKit::Rows(kit, "select VnVersion, VnMinorVersion, VnVersionDate, VnDsDescription from "
                                      "VnDataSourceInfo");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"50", "52", "20070425", "new store"}));
    // The first number is still free, so Create has not used the sequence up for itself. The query
    // takes that number, which does no harm here because the rest of the test makes no dataset.
    EXPECT_EQ(Count("select nextval('vn_seq_vnregister')"), 1);
    // the no-value marker of a raster keeps its fraction
    EXPECT_TRUE(Sql("insert into VnImgRegister(VnDatasetID,VnDatasetName,VnTableName,VnDatasetType,VnNovalue) "
                    "values (1,'a','a',83,-3.25)"));
    // Multiplying by 4 tells a kept fraction from a rounded one: -3.25 gives -13, while -3 would
    // give -12. The server may print decimals behind the result, so the first three characters are
    // compared.
    EXPECT_EQ(OrcTestKit::Column(kit, "select VnNovalue * 4 from VnImgRegister")[0].substr(0, 3), "-13");
    source.Close();

    // The schema opens again, and a second Create is refused and closes.
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(source.GetVersion(), 50);
    EXPECT_STREQ(source.GetDescription().Cstr(), "new store");
    log.Reset();
    // Called while the source is open on a complete schema. The refusal closes the source and
    // drops its connection but must leave the tables alone; the clean-up after a failed Create
    // must not reach objects it did not make.
    EXPECT_FALSE(source.Create());
    EXPECT_EQ(log.Count(400, 29722), 1);
    EXPECT_FALSE(source.IsOpen());
    EXPECT_EQ(source.GetConnection(), nullptr);
    EXPECT_EQ(Objects("r"), 281);
}

// A role without rights of its own must see the register, the data source record and the rights
// table, change none of the latter, and be kept from a table that has no grant.
TEST_F(QlOrcDataSourceSchemaTest, SecondRoleReadsThePublicTablesOnly)
{
    QL_PG_REQUIRE();
    QlOrcDataSource source;
    Fill(source);
    ASSERT_TRUE(source.Create());
    source.Close();
    QlOCIConnection admin;
    admin.Connect(OrcTestKit::ConnectString(user).c_str(), "postgres", "", 1, 1, 0);
    ASSERT_TRUE(admin.IsConnected());
    // The result is not tested on purpose: from the second run on the role exists and the
    // statement fails, which is as good as success for this test. The connection below shows
    // whether the role can be used.
    admin.ExecUpdate("CREATE ROLE qlorcreader LOGIN", __FILE__, __LINE__, 1);  // kept over runs
    QlOCIConnection reader;
    reader.Connect(OrcTestKit::ConnectString(user).c_str(), "qlorcreader", "", 1, 1, 0);
    ASSERT_TRUE(reader.IsConnected());
    for (const char* table : {"VnRegister", "VnDataSourceInfo", "VnAuthent"}) {
        // Starts as true, so the call has to clear it for the check to pass; a call that left the
        // flag alone would be noticed. The last check of this test starts from false for the same
        // reason.
        bool failed = true;
        reader.ExecStatCount(("select count(*) from " + Schema() + "." + table).c_str(), __FILE__, __LINE__, &failed);
        EXPECT_FALSE(failed) << table;
    }
    // The owner is written out, because the reader's unqualified names would not lead to this
    // schema. Selecting from VnAuthent worked above, so what is refused here is the writing alone.
    EXPECT_FALSE(reader.ExecUpdate(("insert into " + Schema() + ".VnAuthent(VnID) values (1)").c_str(), __FILE__,
                                   __LINE__, 1));
    EXPECT_FALSE(reader.ExecUpdate(("delete from " + Schema() + ".VnAuthent").c_str(), __FILE__, __LINE__, 1));
    bool failed = false;
    reader.ExecStatCount(("select count(*) from " + Schema() + ".VnFieldInfo").c_str(), __FILE__, __LINE__, &failed);
    EXPECT_TRUE(failed);
}

// Lets Create fail at one statement after another and expects an empty schema each time. A new
// statement in the list is covered without a change here, apart from the sum below and the picked
// positions.
TEST_F(QlOrcDataSourceSchemaTest, FailingStatementLeavesTheSchemaAsItWas)
{
    QL_PG_REQUIRE();
    const int statements = static_cast<int>(QlOrcDataSource::GetCreateStatements(Schema().c_str()).size());
    // The sum follows the list checked above: 14 statements up to the sequence of the topology
    // rules, 256 identifier tables, the grid cells' table and 31 more, 302 in all. If it changes,
    // the positions picked below must be looked at too.
    ASSERT_EQ(statements, 14 + 256 + 1 + 31);
    // The full run fails each statement in turn; the everyday run the first
    // table, index and sequence, the first identifier table, the grid
    // cells' table, a grant and the last statement.
    std::vector<int> steps;
    // Positions count from 1. With 302 statements the everyday run takes 1, 2, 3, 15, 271, 301 and
    // 302, where 15 is the first identifier table and 271 the grid cells' table.
    for (int k = 1; k <= statements; ++k)
        if (QlTest::FullSize() || k <= 3 || k == 15 || k == 15 + 256 || k == statements - 1 || k == statements)
            steps.push_back(k);
    // Each step gets a new source, so a fault armed for one environment cannot reach the next
    // step. The steps also build on each other: objects left behind by one would make the empty
    // schema expected by the next impossible.
    for (int k : steps) {
        QlOrcDataSource source;
        Fill(source);
        source.GetConnectionInfo().m_bExpandOpen = true;  // open on the empty schema: the hook needs a connection
        ASSERT_TRUE(source.Open()) << k;
        // the count of Create's check, then the k-th statement
        OciFaultArmCall(source.GetConnection()->m_pEnv, "OCIStmtExecute", k + 1, -1, 1652);
        // Cleared after Open, so that the single message counted below is known to come from
        // Create.
        log.Reset();
        EXPECT_FALSE(source.Create()) << k;
        EXPECT_EQ(log.Count(400, 39814), 1) << k;
        EXPECT_FALSE(source.IsOpen()) << k;
        // At the last step 301 statements have already gone through, so this also proves that the
        // clean-up removes a nearly complete schema and not just the latest object.
        EXPECT_EQ(Objects("r"), 0) << k;
        EXPECT_EQ(Objects("S"), 0) << k;
    }
    // The record that cannot be written: false, and nothing is kept either.
    {
        QlOrcDataSource source;
        Fill(source);
        source.GetConnectionInfo().m_bExpandOpen = true;
        ASSERT_TRUE(source.Open());
        // Armed by the beginning of the text instead of by a count: the record is written by an
        // insert, which none of the schema statements is, so the fault strikes after the whole
        // schema has been made. The message differs from that of a failed schema statement.
        OciFaultArmStatement(source.GetConnection()->m_pEnv, "insert into", -1, 1652);
        log.Reset();
        EXPECT_FALSE(source.Create());
        EXPECT_EQ(log.Count(400, 39815), 1);
        EXPECT_EQ(Objects("r"), 0);
        EXPECT_EQ(Objects("S"), 0);
    }
    // A table of the schema's name already there is refused, and kept.
    ASSERT_TRUE(Sql("create table VnLog(a int)"));
    ASSERT_TRUE(Sql("insert into VnLog values (5)"));
    {
        QlOrcDataSource source;
        Fill(source);
        EXPECT_FALSE(source.Create());
        // One table and no sequence: the user's table is left, and nothing made by the refused
        // Create stands beside it.
        EXPECT_EQ(Objects("r"), 1);
        EXPECT_EQ(Objects("S"), 0);
        EXPECT_EQ(Count("select a from VnLog"), 5);
    }
    ASSERT_TRUE(Sql("drop table VnLog"));
    QlOrcDataSource source;
    Fill(source);
    // After all those failures a plain Create must still succeed, which shows that no leftover
    // blocks a later attempt.
    ASSERT_TRUE(source.Create());
    EXPECT_EQ(Objects("r"), 281);
}

// Ages a complete new schema by dropping what an older layout did not have, then opens it and
// expects the full set of objects again. Each entry pairs the ageing with the version number that
// is stored beside it.
TEST_F(QlOrcDataSourceSchemaTest, OlderLayoutsAreUpgradedOnOpen)
{
    QL_PG_REQUIRE();
    struct {
        const char* layout;
        std::function<void()> age;
        int version;
    } layouts[] = {
        {"no VnParentID",
         [&] {
             // Six tables and three sequences go here, and the grid cells' table is dropped later
             // for each layout. The sequence of VnLog stays although its table goes, so the
             // upgrade has to cope with a sequence that is already there.
             for (const char* t : {"VnTopoRules", "VnTopoRelation", "VnVersion", "VnLog", "VnMetaDSRegister",
                                   "VnDynamicIndex"})
                 ASSERT_TRUE(Sql(std::string("drop table ") + t));
             for (const char* s : {"Vn_seq_TopoRule", "Vn_seq_TopoRelation", "vn_seq_VnMetaDSRegister"})
                 ASSERT_TRUE(Sql(std::string("drop sequence ") + s));
             ASSERT_TRUE(Sql("alter table VnRegister drop column VnParentID"));
             ASSERT_TRUE(Sql("alter table VnRegister drop column VnDynamicIndex"));
         },
         49},
        {"no VnTinTolerance", [&] { ASSERT_TRUE(Sql("alter table VnRegister drop column VnTinTolerance")); }, 50},
        {"no raster description", [&] { ASSERT_TRUE(Sql("alter table VnImgRegister drop column VnDescription")); },
         51},
    };
    // Empty runs first in each round, since Create refuses a schema that already has the tables of
    // the round before.
    for (const auto& l : layouts) {
        Empty();
        {
            // This source lives in a block of its own, so it is gone before the tables are altered
            // below; the opening that follows then starts from the stored schema and not from
            // anything held in memory.
            QlOrcDataSource made;
            Fill(made);
            ASSERT_TRUE(made.Create()) << l.layout;
        }
        l.age();
        // Dropped for each of the layouts, so the count of 281 also proves that Open makes this
        // table again when the version alone would not call for it.
        ASSERT_TRUE(Sql("drop table VnGridIds"));
        ASSERT_TRUE(Sql("update VnDataSourceInfo set VnVersion = " + std::to_string(l.version)));
        QlOrcDataSource source;
        Fill(source);
        ASSERT_TRUE(source.Open()) << l.layout;
        EXPECT_EQ(source.GetVersion(), l.version) << l.layout;  // the layout stays the stored one's
        EXPECT_EQ(Objects("r"), 281) << l.layout;
        EXPECT_EQ(Objects("S"), 12) << l.layout;
        // A count of exactly 1 shows that the column is there, whether it was added again or had
        // been left in place. Names are in upper case because the view follows Oracle's way of
        // storing them.
        for (const char* column : {"VNPARENTID", "VNDYNAMICINDEX", "VNTINTOLERANCE"})
            EXPECT_EQ(Count("select count(*) from all_tab_columns where owner = '" + Schema() +
                            "' and table_name = 'VNREGISTER' and column_name = '" + column + "'"),
                      1)
                << l.layout << " " << column;
        EXPECT_EQ(Count("select count(*) from all_tab_columns where owner = '" + Schema() +
                        "' and table_name = 'VNIMGREGISTER' and column_name = 'VNDESCRIPTION'"),
                  1)
            << l.layout;
    }
    // A complete schema: no ALTER, no DDL and no commit.
    Upgrading source;
    Fill(source);
    ASSERT_TRUE(source.Open());
    // Both figures are taken after Open, which runs statements of its own; what counts is the
    // difference made by the second upgrade.
    const int commits = Calls(source, "OCITransCommit");
    const size_t sent = OciFaultStatements(source.GetConnection()->m_pEnv).size();
    EXPECT_TRUE(source.U_UpdatetoQel());
    EXPECT_EQ(Calls(source, "OCITransCommit"), commits);
    const std::vector<std::string> after = OciFaultStatements(source.GetConnection()->m_pEnv);
    // Starts behind the statements that Open had sent and looks just at those of the repeated
    // upgrade. Queries are allowed, since the step has to find out what is there.
    for (size_t i = sent; i < after.size(); ++i) {
        EXPECT_EQ(Upper(after[i]).find("ALTER"), std::string::npos) << after[i];
        EXPECT_EQ(Upper(after[i]).find("CREATE"), std::string::npos) << after[i];
    }
}

// A parent column that exists with a text type is not converted on opening. The row with 0 can be
// read all the same, the row with abc cannot, and in both cases column, row and tables must be
// found unchanged afterwards.
TEST_F(QlOrcDataSourceSchemaTest, ParentColumnOfAnotherTypeIsLeftAsItIs)
{
    QL_PG_REQUIRE();
    {
        QlOrcDataSource made;
        Fill(made);
        ASSERT_TRUE(made.Create());
    }
    ASSERT_TRUE(Sql("alter table VnRegister alter column VnParentID type varchar(10)"));
    ASSERT_TRUE(Sql("insert into VnRegister(VnDatasetID, VnDatasetName, VnTableName, VnIndexTableName, VnDatasetType, "
                    "VnParentID, VnLastUpDate) values (1, 'ROADS', 'ROADS', 'vn_idx_ROADS', 5, '0', SYSDATE)"));
    const std::string type = "select data_type from information_schema.columns where table_schema = '" + user +
                             "' and table_name = 'vnregister' and column_name = 'vnparentid'";
    // The row is the same in both rounds and only its parent changes, so a difference in the
    // result comes from that value. The good value goes first, which leaves the failing opening as
    // the last thing done to the schema.
    for (const char* parent : {"0", "abc"}) {
        ASSERT_TRUE(Sql(std::string("update VnRegister set VnParentID = '") + parent + "'"));
        QlOrcDataSource source;
        Fill(source);
        // A parent the register's reader cannot take fails the opening.
        ASSERT_EQ(source.Open(), parent[0] == '0') << parent;
        // The connection is still there after a failed Open, unlike after a refused Create, so its
        // statements can be read in both rounds. They must be read before Close.
        for (const std::string& s : OciFaultStatements(source.GetConnection()->m_pEnv))
            EXPECT_EQ(Upper(s).find("ALTER"), std::string::npos) << s;
        if (parent[0] == '0') {
            EXPECT_NE(source.GetDataset(QlString("ROADS")), nullptr);
        }
        source.Close();
        // the column, its row and the schema are kept
        EXPECT_EQ(OrcTestKit::Column(kit, type), std::vector<std::string>{"character varying"}) << parent;
        EXPECT_EQ(Count("select count(*) from VnRegister"), 1) << parent;
        EXPECT_EQ(Objects("r"), 281) << parent;
    }
}
