// The DDL texts of the system schema.
#include "OrcEngine/QlOrcHelper.h"

namespace Qel {

namespace {

// Puts the schema name into a statement. Oracle takes no bind variables in DDL, so the name has to
// become part of the text. The whole statement is the format string: it must hold exactly one %s,
// and a literal percent sign in a column definition would have to be doubled. With schema "GIS",
// "Create Table %s.VnTag (...)" becomes "Create Table GIS.VnTag (...)".
QlString Text(const char* format, const QlString& schema)
{
    QlString sql;
    sql.Format(format, schema.Cstr());
    return sql;
}

// For tables that exist once per registered data source. The text must hold %s first and %d
// second, in the order of the arguments; with "GIS" and 7, "%s.VnMetaMapping_%d" becomes
// "GIS.VnMetaMapping_7". A text with a %d given to the other overload would read an argument that
// was not passed.
QlString Text(const char* format, const QlString& schema, int n)
{
    QlString sql;
    sql.Format(format, schema.Cstr(), n);
    return sql;
}

}  // namespace

// The builders are static and share no state, so no object is needed to call them.
QlOrcHelper::~QlOrcHelper() = default;

// VnDatasetName, VnTableName, VnIndexTableName and VnLastUpDate are NOT NULL without a default, so
// an insert has to name them. VnCreator defaults to a blank because Oracle takes '' as null, which
// NOT NULL would refuse. VnDatasetID carries no key here, so the table itself does not stop a
// duplicate.
QlString QlOrcHelper::GetCreateVnRegisterSql(QlString schema)
{
    return Text("Create Table %s.VnRegister(VnDatasetID INT Default 0 NOT NULL,VnDatasetName VarChar2(64) NOT NULL,VnTableName VarChar2(64) NOT NULL,VnIndexTableName VarChar2(64) NOT NULL,VnSubTableName VarChar2(64),VnParentID INT DEFAULT 0 NOT NULL,VnIsSub Char(1),VnDatasetType INT DEFAULT 0 NOT NULL,VnRecordCount INT DEFAULT 0 NOT NULL,VnLeft Number(38,16) DEFAULT 0 NOT NULL,VnRight Number(38,16) DEFAULT 0 NOT NULL,VnTop Number(38,16) DEFAULT 0 NOT NULL,VnBottom Number(38,16) DEFAULT 0 NOT NULL,VnIndexType Number(38,12) DEFAULT 1 NOT NULL,VnIndexLevel INT DEFAULT 0 NOT NULL,VnIndexLeft Number(38,16) DEFAULT 0 NOT NULL,VnIndexRight Number(38,16) DEFAULT 0 NOT NULL,VnIndexTop Number(38,16) DEFAULT 0 NOT NULL,VnIndexBottom Number(38,16) DEFAULT 0 NOT NULL,VnMinZ Number(38,16) DEFAULT 0 NOT NULL,VnMaxZ Number(38,16) DEFAULT 0 NOT NULL,VnLTUserID INT DEFAULT 0 NOT NULL,VnLockedUserID INT DEFAULT -1 NOT NULL,VnDtVersion INT DEFAULT 0 NOT NULL,VnOption INT,VnState INT DEFAULT 0 NOT NULL,VnEncType INT DEFAULT 0 NOT NULL,VnDescription VARCHAR2(256),VnThumb BLOB,VnToleRanceFuzzy Number(38,16) DEFAULT 0 NOT NULL,VnToleranceDAngle Number(38,16) DEFAULT 0 NOT NULL,VnToleranceNodeSnap Number(38,16) DEFAULT 0 NOT NULL,VnToleranceSmallPolygon Number(38,16) DEFAULT 0 NOT NULL,VnToleranceGrain Number(38,16) DEFAULT 0 NOT NULL,VnLastUpDate Date NOT NULL,VnMaxGeometrySize INT DEFAULT 0 NOT NULL,VnTotalGeometrySize INT DEFAULT 0 NOT NULL,VnOnceFetchCount INT DEFAULT 4096 NOT NULL,VnOptimizeCount INT DEFAULT 100000 NOT NULL,VnOptimizeRatio Number(38,16) DEFAULT 0.6 NOT NULL,VnCreateTime DATE DEFAULT SYSDATE NOT NULL,VnLastUpdateTime DATE DEFAULT SYSDATE NOT NULL,VnDynamicIndex int default 0 not null, VnTinTolerance Number(38,16) Default 0 Not NULL,VnCreator Varchar2(32) DEFAULT ' ' NOT NULL)",
                schema);
}

// Here VnDatasetID is the primary key, so its default of 0 can serve one row at most. VnClipRegion
// defaults to empty_blob(), which gives a new row a locator that can be written through; VnPalette
// has no default and starts as null.
QlString QlOrcHelper::GetCreateVnImgRegisterSql(QlString schema)
{
    return Text("Create Table %s.VnImgRegister(VnDatasetID INT DEFAULT 0 NOT NULL primary key,VnDatasetName VarChar2(64) NOT NULL, VnTableName VarChar2(64) NOT NULL,VnDatasetType INT NOT NULL, VnOption INT,VnEncType INT DEFAULT 0 NOT NULL,VnPixelFormat INT DEFAULT 0 NOT NULL,VnWidth INT, VnHeight INT, VneBlockSize INT,VnMaxBlockSize INT,VnMinZ Number(38,16) DEFAULT 0,VnMaxZ Number(38,16) DEFAULT 0,VnPyramid VarChar2(64) , VnPyramidLevel INT DEFAULT 0 NOT NULL,VnBlockSizes INT, VnPalette BLOB, VnGeoLeft Number(38,16),VnGeoTop Number(38,16), VnGeoRight Number(38,16), VnGeoBottom Number(38,16),VnClipRegion BLOB DEFAULT empty_blob(),VnCreateTime DATE DEFAULT SYSDATE NOT NULL,VnCreator Varchar2(32) DEFAULT ' ' NOT NULL,VnDescription VARCHAR2(256),VnNovalue Number(38,16) default -9999)",
                schema);
}

// Oracle folds unquoted names to upper case, so its catalogue lists this table as
// VNDATASOURCEINFO. VnProjectInfo uses up the single LONG or LONG RAW column Oracle allows in a
// table; further binary data needs a BLOB. No column has a default, so readers must expect nulls.
QlString QlOrcHelper::GetCreateVnDataSourceInfoSql(QlString schema)
{
    return Text("Create Table %s.VnDataSourceInfo (VnFlag INT,VnVersion INT,VnMinorVersion int,VnCoordSys INT,VnCoordUnit INT,VnDistanceUnit INT,VnDsDescription VarChar2(255),VnProjectInfo Long Raw,VnVersionDate INT)",
                schema);
}

// VnID has neither default nor key, so the insert must supply it. A field left without a format
// gets '######.#####', and one without VnFieldUpdatable gets 1.
QlString QlOrcHelper::GetCreateVnFieldInfoSql(QlString schema)
{
    return Text("CREATE TABLE %s.VnFieldInfo(VnID INT NOT NULL,VnDatasetID INT,VnFieldName VarChar2(64),VnFieldCaption VarChar2(64),VnFieldType INT DEFAULT 0 NOT NULL,VnFieldFormat Varchar2(64) DEFAULT '######.#####',VnFieldSign INT,VnFieldDomain Varchar2(1024),VnFieldUpdatable INT DEFAULT 1)",
                schema);
}

// The index table name defaults to a blank, not to '', which Oracle would store as null and
// refuse. The ratio starts at 1 and the three grid values at 0.
QlString QlOrcHelper::GetCreateVnDynamicIndexSql(QlString schema)
{
    return Text("Create Table %s.VnDynamicIndex(VnDatasetID INT Default 0 NOT NULL,VnIndexTableName VarChar2(64) DEFAULT ' ' NOT NULL,VnCenterPntX Number(38,16) Default 0 NOT NULL,VnCenterPntY Number(38,16) Default 0 NOT NULL,VnGridRatio Number(38,16) default 1,VnGrid0 Number(38,16) default 0,VnGrid1 Number(38,16) default 0,VnGrid2 Number(38,16) default 0)",
                schema);
}

// The table is called VnTopoRules, in the plural, unlike the method; queries and drops have to use
// that name. VnTopoDTID is the one column that may be null.
QlString QlOrcHelper::GetCreateVnTopoRuleSql(QlString schema)
{
    return Text("Create Table %s.VnTopoRules(VnID INT NOT NULL,VnTopoDTID INT,VnDatasetID INT NOT NULL,VnCheckDatasetID INT NOT NULL,VnRuleType INT NOT NULL)",
                schema);
}

// The three ID columns have no default, so an insert has to give them all; only VnPricision may be
// left out and is then 0.
QlString QlOrcHelper::GetCreateVnTopoRelationSql(QlString schema)
{
    return Text("Create table %s.VnTopoRelation(VnID INT NOT NULL,VnDatasetID INT NOT NULL,VnRelationID INT NOT NULL,VnPricision INT DEFAULT 0 NOT NULL)",
                schema);
}

// Every column is required. An empty user name or password counts as null in Oracle, so such a row
// is refused.
QlString QlOrcHelper::GetCreateVnLTUsers(QlString schema)
{
    return Text("Create Table %s.VnLTUsers (VnUserID INT NOT NULL,VnUserName VarChar2(64) NOT NULL ,VnPassword VarChar2(64) NOT NULL )",
                schema);
}

// QlOrcMetadata::AddTemplateFile fills this table, taking VnMTID from the sequence
// vn_seq_VnMetaTemplate. Nothing here makes VnName unique, which is why that method counts the
// name before it inserts.
QlString QlOrcHelper::GetCreateVnMetaTemplate(QlString schema)
{
    return Text("Create Table %s.VnMetaTemplate (VnMTID int,VnName varchar2(64),VnMetaData BLOB,VnDescription varchar2(255))",
                schema);
}

// The server, database and alias columns may be null, and an empty text is stored as null;
// SourceKey::Condition in QlOrcMetadata.cpp relies on that. The widths 128, 64 and 64 are repeated
// there as constants and must change together with these.
QlString QlOrcHelper::GetCreateVnMetaDSRegister(QlString schema)
{
    return Text("Create Table %s.VnMetaDSRegister (VnID int not null,VnServer varchar2(128),VnDatabase varchar2(64),VnEngineType int,VnAlias varchar2(64))",
                schema);
}

// VnContent, at 3254, stays below the 4000 bytes that Oracle allows a VarChar2 column by default.
QlString QlOrcHelper::GetCreateVnMetadata(QlString schema)
{
    return Text("Create Table %s.VnMetaData (VnMetaID INT NOT NULL,VnMetaLevel INT,VnDatasetName VarChar2(64) NOT NULL, VnTitle VarChar2(64),VnContent VarChar2(3254))",
                schema);
}

// All columns may be null and none has a default. Queries must spell VnFromMesure as it stands
// here.
QlString QlOrcHelper::GetCreateVnEventProperty(QlString schema)
{
    return Text("Create Table %s.VnEventProperty (VnEventTableName  VARCHAR2(64),VnRouteTableName  VARCHAR2(64),VnEventType  int,VnFromMesure  VARCHAR2(64),VnToMeasure  VARCHAR2(64),VnMeasure  VARCHAR2(64),VnEventRKey  VARCHAR2(64),VnMeasureUnit  int,VnRouteDsAlias  VARCHAR2(64),VnRouteRKey  VARCHAR2(64))",
                schema);
}

// The action code is the key and has no default, so each action is entered once, with its code
// given.
QlString QlOrcHelper::GetCreateVnAction(QlString schema)
{
    return Text("CREATE TABLE %s.VnAction(VnActionCode INT NOT NULL PRIMARY KEY,VnActionName VarChar2(255))",
                schema);
}

// The explicit NULL after VnUserName means the same as leaving it out; only VnID is required.
QlString QlOrcHelper::GetCreateVnAuthent(QlString schema)
{
    return Text("CREATE TABLE %s.VnAuthent(VnID INT NOT NULL,VnUserName VarChar2(32) NULL,VnDtName VarChar2(32),VnRole INT)",
                schema);
}

// VnTime takes the server's clock only when the insert leaves the column out; an explicit null is
// stored as null.
QlString QlOrcHelper::GetCreateVnTag(QlString schema)
{
    return Text("Create Table %s.VnTag (VnDatasetID int,VnTime Date DEFAULT SYSDATE,VnName varchar2(64),VnDescription varchar2(255))",
                schema);
}

// An ordinary table, not an Oracle sequence; those come from GetCreateSequenceSql.
QlString QlOrcHelper::GetCreateVnSequence(QlString schema)
{
    return Text("CREATE TABLE %s.VnSequence(VnDatasetID INT DEFAULT 0 NOT NULL,VnCaption varchar2(64),VnSeqTime DATE DEFAULT SYSDATE NOT NULL,VnDescription varchar2(256))",
                schema);
}

// VnUserID is text here, not a number as in VnLTUsers. There is no key, so several rows for one
// dataset can stand side by side.
QlString QlOrcHelper::GetCreateVnDatasetLocked(QlString schema)
{
    return Text("Create Table %s.VnDatasetLocked (VnDatasetID INT NOT NULL,VnDatasetType INT NOT NULL,VnLockType INT NOT NULL,VnUserID varchar(32),VnSessionID int,VnStartTime DATE DEFAULT SYSDATE NOT NULL,VnOSName varchar(128),VnApplicationName varchar(128))",
                schema);
}

// The \t in the text is a tab, which Oracle reads as any other white space between a column and
// its type. VnClipRegion is the one Long Raw column the table may have.
QlString QlOrcHelper::GetCreateVnVersion(QlString schema)
{
    return Text("Create Table %s.VnVersion(VnVersionID INT NOT NULL,VnDatasetID INT NOT NULL,VnDigOutDTID INT DEFAULT 0 NOT NULL,VnVersionCaption varchar2(64),VnVersionName varchar2(64),VnTableAdd varchar2(64),VnDestDSName varchar2(64),VnTableDel varchar2(64),VnTime DATE DEFAULT SYSDATE NOT NULL,VnDescription varchar2(255),VnIsClip\tINT DEFAULT 0,VnClipRegion Long Raw)",
                schema);
}

// VnLogID is a key without a default, so the writer must bring a new number for each row. Texts
// longer than 255 are refused by Oracle, not cut.
QlString QlOrcHelper::GetCreateVnLog(QlString schema)
{
    return Text("Create Table %s.VnLog(VnLogID int not NULL PRIMARY KEY,VnLogLevel int default 0,VnHost varchar2(255),VnOsUserName varchar2(255),VnDbUserName varchar2(255),VnActionContent varchar2(255),VnReturnCode int default 0 ,VnActionDesc varchar2(255),VnTime DATE DEFAULT SYSDATE NOT NULL )",
                schema);
}

// VnOID is the key, and the parent, child, previous and next columns default to 0. As VnOID
// defaults to 0 too, a second row that leaves it out breaks the key.
QlString QlOrcHelper::GetCreateVnMetaElementTable(QlString schema)
{
    return Text("Create Table %s.VnMetaElementTable(VnRID\tINT NOT NULL,VnOID\tINT DEFAULT 0 NOT NULL PRIMARY KEY,VnLEVEL\tINT DEFAULT 0 NOT NULL,VnPARENT\tINT DEFAULT 0,VnCHILD\tINT DEFAULT 0,VnPREVID\tINT DEFAULT 0,VnNEXTID\tINT DEFAULT 0,VnENAME\tVARCHAR2(50) DEFAULT ' ',VnEVALUE\tVARCHAR2(2048) DEFAULT ' ')",
                schema);
}

// VnID has no default, so the insert has to supply the key.
QlString QlOrcHelper::GetCreateVnMetaTable(QlString schema)
{
    return Text("create table %s.VnMetaTable(VnID int primary key,VnTileID int,VnElemID int, VnTileName varchar2(20),VnTitle varchar2(50), VnContent varchar2(1024))",
                schema);
}

// The columns of VnMetaElementTable with VnTileID added. VnMetaVector_<n> has the same layout for
// a single registered data source.
QlString QlOrcHelper::GetCreateVnVectorMetaTable(QlString schema)
{
    return Text("Create Table %s.VnVectorMetaTable(VnRID\tINT NOT NULL,VnTileID\tINT DEFAULT 0,VnOID\tINT DEFAULT 0 NOT NULL PRIMARY KEY,VnLEVEL\tINT DEFAULT 0 NOT NULL,VnPARENT\tINT DEFAULT 0,VnCHILD\tINT DEFAULT 0,VnPREVID\tINT DEFAULT 0,VnNEXTID\tINT DEFAULT 0,VnENAME\tVARCHAR2(50) DEFAULT ' ',VnEVALUE\tVARCHAR2(2048) DEFAULT ' ')",
                schema);
}

// Column for column the layout of VnVectorMetaTable.
QlString QlOrcHelper::GetCreateVnRasterMetaTable(QlString schema)
{
    return Text("Create Table %s.VnRasterMetaTable(VnRID\tINT NOT NULL,VnTileID\tINT DEFAULT 0,VnOID\tINT DEFAULT 0 NOT NULL PRIMARY KEY,VnLEVEL\tINT DEFAULT 0 NOT NULL,VnPARENT\tINT DEFAULT 0,VnCHILD\tINT DEFAULT 0,VnPREVID\tINT DEFAULT 0,VnNEXTID\tINT DEFAULT 0,VnENAME\tVARCHAR2(50) DEFAULT ' ',VnEVALUE\tVARCHAR2(2048) DEFAULT ' ')",
                schema);
}

// The first column is plain ID, without the prefix the other columns carry.
QlString QlOrcHelper::GetCreateVnMaping(QlString schema)
{
    return Text("Create Table %s.VnMaping (ID int,VnCaption varchar2(128),VnTag varchar2(64))",
                schema);
}

// QlOrcMetadata::CreateRegistration runs this for a new registration number. Nothing here makes
// VnTag unique; AddMapping checks that before it inserts.
QlString QlOrcHelper::GetCreateVnMetaMapping(QlString schema, int n)
{
    return Text("Create Table %s.VnMetaMapping_%d (VnID int,VnCaption varchar2(128),VnTag varchar2(128))",
                schema, n);
}

// The name made here must agree with entry 1 of RegisterTables(n), by which CreateRegistration and
// DeleteDSRegister drop the table.
QlString QlOrcHelper::GetCreateVnMetaVector(QlString schema, int n)
{
    return Text("Create Table %s.VnMetaVector_%d(VnRID\tINT NOT NULL,VnTileID\tINT DEFAULT 0,VnOID\tINT DEFAULT 0 NOT NULL PRIMARY KEY,VnLEVEL\tINT DEFAULT 0 NOT NULL,VnPARENT\tINT DEFAULT 0,VnCHILD\tINT DEFAULT 0,VnPREVID\tINT DEFAULT 0,VnNEXTID\tINT DEFAULT 0,VnENAME\tVARCHAR2(50) DEFAULT ' ',VnEVALUE\tVARCHAR2(2048) DEFAULT ' ')",
                schema, n);
}

// Has the columns of VnMetaVector_<n>; its name must agree with entry 2 of RegisterTables(n).
QlString QlOrcHelper::GetCreateVnMetaRaster(QlString schema, int n)
{
    return Text("Create Table %s.VnMetaRaster_%d(VnRID\tINT NOT NULL,VnTileID\tINT DEFAULT 0,VnOID\tINT DEFAULT 0 NOT NULL PRIMARY KEY,VnLEVEL\tINT DEFAULT 0 NOT NULL,VnPARENT\tINT DEFAULT 0,VnCHILD\tINT DEFAULT 0,VnPREVID\tINT DEFAULT 0,VnNEXTID\tINT DEFAULT 0,VnENAME\tVARCHAR2(50) DEFAULT ' ',VnEVALUE\tVARCHAR2(2048) DEFAULT ' ')",
                schema, n);
}

// Every column is NOT NULL with a default, the text ones a blank, so an insert may name just the
// columns it knows. CreateRegistration makes no sequence for this table.
QlString QlOrcHelper::GetCreateVnMetaVectorRegister(QlString schema, int n)
{
    return Text("Create Table %s.VnMetaVectorRegister_%d(VnDatasetID INT Default 0 NOT NULL,VnTileID INT Default 0 NOT NULL,VnDatasetName VarChar2(64) DEFAULT ' ' NOT NULL,VnTableName VarChar2(64) DEFAULT ' ' NOT NULL,VnDatasetType INT DEFAULT 0 NOT NULL,VnRecordCount INT DEFAULT 0 NOT NULL,VnLeft Number(38,16) DEFAULT 0 NOT NULL,VnRight Number(38,16) DEFAULT 0 NOT NULL,VnTop Number(38,16) DEFAULT 0 NOT NULL,VnBottom Number(38,16) DEFAULT 0 NOT NULL,VnFieldInfos VarChar2(2048) DEFAULT ' ' NOT NULL,VnCreator Varchar2(32) DEFAULT ' ' NOT NULL, VnCreateTime DATE DEFAULT SYSDATE NOT NULL, VnLastUpdateTime DATE DEFAULT SYSDATE NOT NULL)",
                schema, n);
}

// Unlike in the vector register, VnDatasetType has no default and must be given. VnNovalue is an
// INT here, while VnImgRegister keeps it with decimals.
QlString QlOrcHelper::GetCreateVnMetaRasterRegister(QlString schema, int n)
{
    return Text("Create Table %s.VnMetaRasterRegister_%d(VnDatasetID INT Default 0 NOT NULL,VnTileID INT Default 0 NOT NULL,VnDatasetName VarChar2(64) DEFAULT ' ' NOT NULL,VnTableName VarChar2(64) DEFAULT ' ' NOT NULL,VnDatasetType INT NOT NULL, VnPixelFormat INT DEFAULT 0 NOT NULL,VnLeft Number(38,16) DEFAULT 0 NOT NULL,VnRight Number(38,16) DEFAULT 0 NOT NULL,VnTop Number(38,16) DEFAULT 0 NOT NULL,VnBottom Number(38,16) DEFAULT 0 NOT NULL,VnNovalue INT default -9999, VnWidth INT, VnHeight INT, VnCreator Varchar2(32) DEFAULT ' ' NOT NULL,VnCreateTime DATE DEFAULT SYSDATE NOT NULL)",
                schema, n);
}

// The first nextval returns start itself: with "GIS", "vn_seq_VnMetaMapping_7" and 1 the first row
// gets number 1.
QlString QlOrcHelper::GetCreateSequenceSql(QlString schema, QlString name, int start)
{
    QlString sql;
    sql.Format("Create Sequence %s.%s start with %d", schema.Cstr(), name.Cstr(), start);
    return sql;
}

// The table name comes by reference but is only read. VnKey of a row that does not set it is -2.
QlString QlOrcHelper::GetCreateTinSql(QlString schema, QlString& table)
{
    QlString sql;
    sql.Format("Create Table %s.%s(VnID INT PRIMARY KEY NOT NULL,VnKey INT DEFAULT -2,VnSdriW Number(38,16),"
               "VnSdriN Number(38,16),VnSdriE Number(38,16),VnSdriS Number(38,16),VnGeometry Long Raw,VnUserID INT,"
               "VnGranule Number(38,16))",
               schema.Cstr(), table.Cstr());
    return sql;
}

QlString QlOrcHelper::GetCreateDatasetSql(QlString, QlString, QlDataset::DatasetType) { return QlString(); }

// The prefix takes 7 of the 30 characters and "_node" another 5, so a name may have 23 characters
// without node and 18 with it. "VnMetaMapping_12" has 16: 23 with the prefix and 28 with "_node",
// so the answer is 0 both ways.
unsigned char QlOrcHelper::IsLongName(QlString name, unsigned char node)
{
    QlString sequence = "vn_seq_" + name;
    if (node)
        sequence += "_node";
    return sequence.GetLength() > 30;
}

}  // namespace Qel
