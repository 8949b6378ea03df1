// The system tables' statements of a SQL Server store.
#include "SqlPlusEngine/QlSqlSchema.h"

#include "ODBCEngine/QlODBCDialect.h"

namespace Qel {

namespace {

// The columns shared by the metadata element tables; the tile column is
// absent in VnMetaElementTable.
QlString MetaElementTable(const char* name, bool tile)
{
    QlString sql;
    // The optional tile column is passed in with its own trailing comma, so the column list stays
    // well formed whether it is there or not. With "VnMetaVector_3" and tile true the text begins
    // "Create Table VnMetaVector_3 (VnRID int NOT NULL,VnTileID int DEFAULT 0,VnOID int"; with
    // false VnOID follows VnRID directly. An insert without a column list therefore needs one
    // value more for the tables that have tiles. VnOID is the primary key, so two elements of one
    // table cannot share an identifier, even under different VnRID values.
    sql.Format("Create Table %s (VnRID\tint\tNOT NULL,%sVnOID\tint\tDEFAULT 0 NOT NULL PRIMARY KEY,"
               "VnLEVEL\tint\tDEFAULT 0 NOT NULL,VnPARENT\tint\tDEFAULT 0,VnCHILD\tint\tDEFAULT 0,"
               "VnPREVID\tint\tDEFAULT 0,VnNEXTID\tint\tDEFAULT 0,VnENAME\tVARCHAR(50)\tDEFAULT ' ',"
               "VnEVALUE\tVARCHAR(2048)\tDEFAULT ' ')",
               name, tile ? "VnTileID\tint\tDEFAULT 0," : "");
    return sql;
}

// Builds the name of a numbered table: "VnMetaRaster" with 7 gives "VnMetaRaster_7".
QlString WithId(const char* name, int id)
{
    QlString sql;
    sql.Format("%s_%d", name, id);
    return sql;
}

}  // namespace

// The DEFAULT is what lets a NOT NULL column be added to a table that already has rows: the server
// fills them with 0. Without it the statement is refused on a register that is not empty.
std::string GetUpgradeParentIDSql() { return "alter table VnRegister add VnParentID INT DEFAULT 0 NOT NULL"; }

std::string GetUpgradeDynamicIndexSql() { return "alter table VnRegister add VnDynamicIndex INT DEFAULT 0 NOT NULL"; }

// The dialect decides the column type only; the column name and the default of 0 are the same in
// both forms. Any dialect other than PostgreSQL takes the INT form.
std::string GetUpgradeTinToleranceSql(const QlODBCDialect& dialect)
{
    if (dialect.IsPostgreSql())
        return "alter table VnRegister add VnTinTolerance float DEFAULT 0 NOT NULL";
    return "alter table VnRegister add VnTinTolerance INT DEFAULT 0 NOT NULL";
}

// The column is nullable and has no default, so the rows already present read NULL. It holds 128
// characters, while GetCreateVnImgRegisterSql gives a new store 256; a text meant for either kind
// of store must fit the shorter one.
std::string GetUpgradeImgDescriptionSql() { return "alter table VnimgRegister add VnDescription varchar(128)"; }

// The name is pasted between single quotes without escaping, so it must be one of the store's own
// names and hold no quote.
std::string GetObjectProbeSql(const QlODBCDialect& dialect, const std::string& name)
{
    // PostgreSQL folds unquoted identifiers to lower case, so a table created as VnRegister is
    // listed as vnregister; without lower() the comparison would find nothing. The schema
    // condition keeps tables of the same name in other schemas out of the count.
    if (dialect.IsPostgreSql())
        return "Select count(*) from pg_catalog.pg_tables where schemaname = current_schema() and tablename = lower('" +
               name + "')";
    // There is no condition on the object type, so a view or a procedure of this name is counted
    // too; GetTableExistsSql counts user tables only.
    return "Select count(*) from sysobjects where name = '" + name + "'";
}

// Each flag adds a subquery on one register table and may be true only when that table exists in
// the store: a subquery on a missing table makes the whole statement fail, not just its own
// condition. With all flags false every user table is listed, the system tables included.
std::string GetUserTablesSql(const QlODBCDialect& dialect, bool imgRegister, bool vectorRegister, bool dynamicIndex)
{
    if (dialect.IsPostgreSql()) {
        std::string sql = "select tablename from pg_catalog.pg_tables where schemaname = current_schema()";
        // The catalog holds folded names while the registers keep them as they were written, hence
        // the lower() in this and the following subqueries.
        if (imgRegister)
            sql += " and tablename not in (select lower(VnDatasetName) from VnImgRegister)";
        if (vectorRegister)
            sql += " and tablename not in (select lower(VnDatasetName) from VnRegister)";
        // One NULL in the list of a NOT IN makes the condition unknown for each name that does not
        // match, and the query would then return no rows at all. The null test keeps such index
        // rows out of the list.
        if (dynamicIndex)
            sql += " and tablename not in (select lower(VnIndexTableName) from VnDynamicIndex where VnIndexTableName "
                   "is not null)";
        return sql + " order by tablename";
    }
    // The conditions below are appended without a leading space; that parses because the text
    // before them ends in a closing parenthesis. With imgRegister alone the middle reads
    // "upper('U')and name not in(select". A condition added here must end in a parenthesis as well
    // or bring its own space.
    std::string sql = "select name from sysobjects where upper(type)=upper('U')";
    if (imgRegister)
        sql += "and name not in(select vnDatasetname from vnimgregister)";
    if (vectorRegister)
        sql += "and name not in(select vnDatasetname from vnregister)";
    if (dynamicIndex)
        sql += "and name not in(select vnindextablename from VnDynamicIndex)";
    // Unlike the PostgreSQL form this one has no ORDER BY, so the names come in no defined order.
    return sql + " ";
}

// The values are matched by position, VnDatasetID and then VnMaxID, so a column added to VnMaxIDs
// would break this statement. The primary key of that table refuses a second run.
const char* const QlSqlInitialCounterSql = "Insert into VnMaxIDS values(0,0)";

// VnDatasetName and VnTableName are the only NOT NULL columns without a default, so an insert must
// supply at least these two. VnParentID, VnDynamicIndex and VnTinTolerance are included already,
// so a new store needs none of the upgrade statements for this table. The default of
// VnLastUpdateTime applies on insert only; an update has to set the time itself.
QlString GetCreateVnRegisterSql()
{
    return "Create Table VnRegister (VnDatasetID INT Default 0 NOT NULL,VnDatasetName VARCHAR(64) NOT NULL,"
           "VnTableName VARCHAR(64) NOT NULL,VnIndexTableName VARCHAR(64) NULL,VnSubTableName VARCHAR(64),"
           "VnParentID INT DEFAULT 0 NOT NULL,VnIsSub Char(1),VnDatasetType SMALLINT DEFAULT 0 NOT NULL,"
           "VnRecordCount INT DEFAULT 0 NOT NULL,VnIndexType INT DEFAULT 1 NOT NULL,"
           "VnIndexLevel SMALLINT DEFAULT 0 NOT NULL,VnIndexLeft float DEFAULT 0 NOT NULL,"
           "VnIndexRight float DEFAULT 0 NOT NULL,VnIndexTop float DEFAULT 0 NOT NULL,"
           "VnIndexBottom float DEFAULT 0 NOT NULL,VnLeft float DEFAULT 0 NOT NULL,VnRight float DEFAULT 0 NOT NULL,"
           "VnTop float DEFAULT 0 NOT NULL,VnBottom float DEFAULT 0 NOT NULL,VnMinZ float DEFAULT 0 NOT NULL,"
           "VnMaxZ float DEFAULT 0 NOT NULL,VnUserID INT DEFAULT 0 NOT NULL,VnDtVersion int DEFAULT 0 NOT NULL,"
           "VnOption INT,VnEncType INT DEFAULT 0 NOT NULL,VnDescription VARCHAR(256),VnThumb image,"
           "VnUserLockName VARCHAR(64) DEFAULT '0' NOT NULL,VnLTlockID int DEFAULT 0 NOT NULL,"
           "VnToleranceFuzzy float DEFAULT 0 NOT NULL,VnToleranceDangle float DEFAULT 0 NOT NULL,"
           "VnToleranceNodeSnap float DEFAULT 0 NOT NULL,VnToleranceSmallPolygon float DEFAULT 0 NOT NULL,"
           "VnToleranceGrain float DEFAULT 0 NOT NULL,VnMaxGeometrySize INT DEFAULT 0 NOT NULL,"
           "VnOnceFetchCount INT DEFAULT 8192 NOT NULL,VnOptimizeCount INT DEFAULT 100000 NOT NULL,"
           "VnOptimizeRatio float DEFAULT 0.6 NOT NULL,VnLastUpdateTime SMALLDATETIME default getdate(),"
           "VnDynamicIndex int default 0 not null,VnTinTolerance float Default 0 Not NULL,"
           "VnCreator VARCHAR(64) NULL)";
}

// VnDatasetID is the primary key here, so a second row for the same dataset is refused. It has no
// default, and neither have the two names and VnDatasetType; an insert must give all four.
QlString GetCreateVnImgRegisterSql()
{
    return "Create Table VnImgRegister (VnDatasetID INT NOT NULL PRIMARY KEY,VnDatasetName varchar(64) NOT NULL,"
           "VnTableName varchar(64) NOT NULL,VnDatasetType SMALLINT NOT NULL,VnOption int,"
           "VnEncType int DEFAULT 0 NOT NULL,VnPixelFormat int DEFAULT 0 NOT NULL,VnWidth int,VnHeight int,"
           "VneBlockSize int,VnMaxBlockSize int,VnMinZ FLOAT DEFAULT 0,VnMaxZ FLOAT DEFAULT 0,"
           "VnPyramid varchar(64),VnPyramidLevel int DEFAULT 0 NOT NULL,VnBlockSizes int,VnPalette image,"
           "VnGeoLeft float,VnGeoTop float,VnGeoRight float,VnGeoBottom float,VnClipRegion image,"
           "VnLastUpdateTime SMALLDATETIME default getdate(),VnCreator varchar(64),VnNovalue int default -9999,"
           "VnDescription VARCHAR(256))";
}

QlString GetCreateVnDataSourceInfoSql()
{
    return "Create Table VnDataSourceInfo (VnFlag int,VnVersion int,VnMinorVersion int,VnCoordSys int,"
           "VnCoordUnit int,VnDistanceUnit int,VnDsDescription varchar(255),VnProjectInfo image,"
           "VnVersionDate int)";
}

// The server numbers VnUserID from 1 in steps of 1, so an insert leaves that column out.
QlString GetCreateVnUsersSql()
{
    return "Create Table VnUsers (VnUserID int IDENTITY (1, 1) NOT NULL,VnUserName VARCHAR(64) NOT NULL,"
           "VnPassword VARCHAR(64) NOT NULL)";
}

// VnLogID and VnTime are filled by the server; VnHost, VnActionCode and VnReturnCode must come
// with each insert.
QlString GetCreateVnLogSql()
{
    return "CREATE TABLE VnLog (VnLogID int IDENTITY (1, 1) NOT NULL PRIMARY KEY,VnHost varchar(64) NOT NULL,"
           "VnOsUserName varchar(64) NULL,VnDbUserName varchar(64) NULL,VnActionCode int NOT NULL,"
           "VnReturnCode SMALLINT NOT NULL,VnActionDesc varchar(255) NULL,"
           "VnTime SMALLDATETIME NOT NULL DEFAULT GETDATE())";
}

QlString GetCreateVnFieldInfoSql()
{
    return "Create Table VnFieldInfo (VnID int NOT NULL,VnDatasetID int,VnFieldName VarChar(64),"
           "VnFieldCaption VarChar(64),VnFieldType int DEFAULT 0,VnFieldFormat Varchar(64),"
           "VnFieldSign Varchar(32),VnFieldDomain Varchar(1024),VnFieldUpdatable smallint)";
}

// The primary key allows one counter row per VnDatasetID. The default is written as text, which
// the server converts to the integer 0.
QlString GetCreateVnMaxIDsSql()
{
    return "Create Table VnMaxIDs (VnDatasetID int NOT NULL PRIMARY KEY,VnMaxID int NOT NULL DEFAULT '0')";
}

// The procedure text is kept by the dialect and fetched here for SQL Server whatever server is in
// use. SQL Server wants CREATE PROCEDURE alone in its batch, so it must not be joined with another
// schema statement.
QlString GetCreateGetMaxIDProcSql() { return QlODBCDialect(QlODBCDialect::SqlServer).MaxIdProcedure().c_str(); }

QlString GetCreateVnSequenceSql()
{
    return "Create Table VnSequence (VnDatasetID INT DEFAULT 0 NOT NULL,VnCaption varchar(64),"
           "VnSeqTime SMALLDATETIME NOT NULL DEFAULT GETDATE(),VnDescription varchar(256))";
}

QlString GetCreateVnDatasetLockedSql()
{
    return "Create Table VnDatasetLocked (VnDatasetID INT NOT NULL,VnDatasetType INT NOT NULL,"
           "VnLockType INT NOT NULL,VnUserID varchar(32),VnSessionID int,"
           "VnStartTime SMALLDATETIME NOT NULL DEFAULT GETDATE(),VnOSName varchar(128),"
           "VnApplicationName varchar(128))";
}

// The square brackets are SQL Server's identifier quoting. A title or content left out of an
// insert becomes two blanks, not NULL or an empty text.
QlString GetCreateVnMetaDataSql()
{
    return "Create Table VnMetaData ([VnDatasetName] varchar(64) NOT NULL,[VnMetaID] INT NOT NULL,"
           "[VnTitle] VARCHAR(64) NOT NULL DEFAULT SPACE(2),[VnContent] VARCHAR(254) NOT NULL DEFAULT SPACE(2))";
}

QlString GetCreateVnActionSql()
{
    return "CREATE TABLE VnAction (VnActionCode int NOT NULL PRIMARY KEY,VnActionName varchar(255) NULL)";
}

QlString GetCreateVnAuthentSql()
{
    return "Create Table VnAuthent (VnUserName VARCHAR(20) NOT NULL,VnDtName VARCHAR(64) NOT NULL,"
           "VnRole SMALLINT NOT NULL)";
}

// These three share one layout and differ in the table name and the tile column, so a column
// changed in MetaElementTable also changes the numbered element tables of each data source.
QlString GetCreateVnVectorMetaTableSql() { return MetaElementTable("VnVectorMetaTable", true); }
QlString GetCreateVnRasterMetaTableSql() { return MetaElementTable("VnRasterMetaTable", true); }
QlString GetCreateVnMetaElementTableSql() { return MetaElementTable("VnMetaElementTable", false); }

QlString GetCreateVnMetaDSRegisterSql()
{
    return "Create Table VnMetaDSRegister (VnID int not null,VnServer VARCHAR(128),VnDatabase VARCHAR(64),"
           "VnEngineType int,VnAlias VARCHAR(64))";
}

// No key guards VnName or VnMTID: the server would accept two templates of one name, so the check
// for a taken name has to be made before the insert.
QlString GetCreateVnMetaTemplateSql()
{
    return "Create Table VnMetaTemplate (VnMTID int,VnName VARCHAR(64),VnMetaData image,"
           "VnDescription VARCHAR(255))";
}

// The number becomes part of the table name, so 3 creates VnMetaMapping_3. It must be the
// identifier under which the data source is registered, or its tables will not be found again.
QlString GetCreateVnMetaMappingSql(int datasourceID)
{
    QlString sql;
    sql.Format("Create Table VnMetaMapping_%d (VnID int,VnCaption VARCHAR(128),VnTag VARCHAR(128))", datasourceID);
    return sql;
}

QlString GetCreateVnMetaVectorSql(int datasourceID)
{
    // The pointer from Cstr() belongs to a temporary that lives until the end of this full
    // expression, long enough for the call. Storing the pointer in a variable first would leave it
    // dangling.
    return MetaElementTable(WithId("VnMetaVector", datasourceID).Cstr(), true);
}

QlString GetCreateVnMetaRasterSql(int datasourceID)
{
    return MetaElementTable(WithId("VnMetaRaster", datasourceID).Cstr(), true);
}

// Each NOT NULL column has a default, so the server accepts a row that gives only the identifier
// and the tile.
QlString GetCreateVnMetaVectorRegisterSql(int datasourceID)
{
    QlString sql;
    sql.Format("Create Table VnMetaVectorRegister_%d (VnDatasetID INT Default 0 NOT NULL,"
               "VnTileID INT Default 0 NOT NULL,VnDatasetName VARCHAR(64) DEFAULT ' ' NOT NULL,"
               "VnTableName VARCHAR(64) DEFAULT ' ' NOT NULL,VnDatasetType INT DEFAULT 0 NOT NULL,"
               "VnRecordCount INT DEFAULT 0 NOT NULL,VnLeft float DEFAULT 0 NOT NULL,"
               "VnRight float DEFAULT 0 NOT NULL,VnTop float DEFAULT 0 NOT NULL,VnBottom float DEFAULT 0 NOT NULL,"
               "VnFieldInfos VARCHAR(2048) DEFAULT ' ' NOT NULL,VnCreator VARCHAR(32) DEFAULT ' ' NOT NULL,"
               "VnCreateTime DATETIME default getdate(),VnLastUpdateTime DATETIME default getdate())",
               datasourceID);
    return sql;
}

// Unlike in the vector register, VnDatasetType has no default here, so an insert that leaves it
// out fails.
QlString GetCreateVnMetaRasterRegisterSql(int datasourceID)
{
    QlString sql;
    sql.Format("Create Table VnMetaRasterRegister_%d (VnDatasetID INT Default 0 NOT NULL,"
               "VnTileID INT Default 0 NOT NULL,VnDatasetName VARCHAR(64) DEFAULT ' ' NOT NULL,"
               "VnTableName VARCHAR(64) DEFAULT ' ' NOT NULL,VnDatasetType INT NOT NULL,"
               "VnPixelFormat INT DEFAULT 0 NOT NULL,VnLeft float DEFAULT 0 NOT NULL,"
               "VnRight float DEFAULT 0 NOT NULL,VnTop float DEFAULT 0 NOT NULL,VnBottom float DEFAULT 0 NOT NULL,"
               "VnNovalue INT default -9999,VnWidth INT,VnHeight INT,VnCreator VARCHAR(32) DEFAULT ' ' NOT NULL,"
               "VnCreateTime DATETIME default getdate())",
               datasourceID);
    return sql;
}

QlString GetCreateVnDynamicIndexSql()
{
    return "Create Table VnDynamicIndex (VnDatasetID INT Default 0 NOT NULL,VnIndexTableName VARCHAR(64) NULL,"
           "VnCenterPntX float Default 0 NOT NULL,VnCenterPntY float Default 0 NOT NULL,"
           "VnGridRatio float default 1,VnGrid0 float default 0,VnGrid1 float default 0,VnGrid2 float default 0)";
}

QlString GetCreateVnTopoRulesSql()
{
    return "Create Table VnTopoRules (VnID INT NOT NULL,VnTopoDTID INT,VnDatasetID INT NOT NULL,"
           "VnCheckDatasetID INT NOT NULL,VnRuleType INT NOT NULL)";
}

QlString GetCreateVnTopoRelationSql()
{
    return "Create Table VnTopoRelation (VnID INT NOT NULL,VnDatasetID INT NOT NULL,VnRelationID INT NOT NULL,"
           "VnPricision INT DEFAULT 0 NOT NULL)";
}

// Neither this table nor VnExtInfo is in kSchemaOrder, so walking through the schema statements
// does not create them.
QlString GetCreateVnVersionsSql()
{
    return "create table VnVersions (VnVersionID int NOT NULL PRIMARY KEY,VnVersionName VARCHAR(64) NOT NULL,"
           "VnDescription VARCHAR(256),VnCreateTime SMALLDATETIME default getdate())";
}

QlString GetCreateVnExtInfoSql()
{
    return "create table VnExtInfo (VnDatasetID int not NULL,VnActionID int NOT NULL,VnRecordCount int NOT NULL,"
           "VnLeft float DEFAULT 0 NOT NULL,VnRight float DEFAULT 0 NOT NULL,VnTop float DEFAULT 0 NOT NULL,"
           "VnBottom float DEFAULT 0 NOT NULL,VnLastUpdateTime SMALLDATETIME default getdate())";
}

// The name goes into a quoted literal as it stands and must hold no quote. The count covers all
// schemas of the database and can exceed 1, so test it for being above zero.
QlString GetTableExistsSql(const QlString& table)
{
    QlString sql;
    sql.Format("select count(*) from sysobjects where name = '%s' and xtype = 'U'", table.Cstr());
    return sql;
}

// The table name enters unquoted, so it has to be a regular identifier. VnID has no default and
// must be given with each row; VnGeometry may stay NULL.
QlString GetCreateTinSql(const QlString& table)
{
    QlString sql;
    sql.Format("CREATE TABLE %s (VnID int PRIMARY KEY NOT NULL,VnKey int DEFAULT -2 NOT NULL,"
               "VnSdriW float DEFAULT 0 NOT NULL,VnSdriN float DEFAULT 0 NOT NULL,VnSdriE float DEFAULT 0 NOT NULL,"
               "VnSdriS float DEFAULT 0 NOT NULL,VnGeometry image, VnUserID int DEFAULT 0 NOT NULL,"
               "VnGranule float DEFAULT 0)",
               table.Cstr());
    return sql;
}

namespace {

using SchemaText = QlString (*)();

// Wraps the constant in a function so that the counter row fits the SchemaText signature and can
// take its place among the table statements.
QlString InitialCounter() { return QlSqlInitialCounterSql; }

// The position in this array is the index GetCreateSchemaSql takes. VnMaxIDs (index 10) must stay
// ahead of InitialCounter (index 11), which inserts into it. Functions that need a data source
// number or a table name do not fit the signature and are called separately.
const SchemaText kSchemaOrder[] = {
    GetCreateVnRegisterSql,        GetCreateVnImgRegisterSql,     GetCreateVnDataSourceInfoSql,
    GetCreateVnMetaDataSql,        GetCreateVnMetaElementTableSql, GetCreateVnUsersSql,
    GetCreateVnLogSql,             GetCreateVnFieldInfoSql,       GetCreateVnActionSql,
    GetCreateVnAuthentSql,         GetCreateVnMaxIDsSql,          InitialCounter,
    GetCreateGetMaxIDProcSql,      GetCreateVnVectorMetaTableSql, GetCreateVnRasterMetaTableSql,
    GetCreateVnMetaDSRegisterSql,  GetCreateVnMetaTemplateSql,    GetCreateVnSequenceSql,
    GetCreateVnDatasetLockedSql,   GetCreateVnTopoRelationSql,    GetCreateVnTopoRulesSql,
    GetCreateVnDynamicIndexSql,
};

}  // namespace

// Derived from the array, so a new entry is counted without a change here.
int GetCreateSchemaCount() { return static_cast<int>(sizeof(kSchemaOrder) / sizeof(kSchemaOrder[0])); }

QlString GetCreateSchemaSql(int index)
{
    // Valid indexes run from 0 to the count less one, 0 to 21 for the present 22 entries. Anything
    // else yields an empty string instead of a read outside the array.
    if (index < 0 || index >= GetCreateSchemaCount())
        return QlString();
    return kSchemaOrder[index]();
}

}  // namespace Qel
