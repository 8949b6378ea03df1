// The system tables of a SQL Server store: one statement per table, as the
// provider issues it on SQL Server (QlODBCDialect::SchemaStatement gives the
// other servers' forms), and the order in which a new store makes them.
#pragma once

#include "Base/QlString.h"
#include "ODBCEngine/QlODBCDialect.h"

#include <string>

namespace Qel {

QlString GetCreateVnRegisterSql();
QlString GetCreateVnImgRegisterSql();
QlString GetCreateVnDataSourceInfoSql();
// VnUsers.VnPassword is made as the schema has it and never written: no
// password is stored.
QlString GetCreateVnUsersSql();
QlString GetCreateVnLogSql();
QlString GetCreateVnFieldInfoSql();
QlString GetCreateVnMaxIDsSql();
QlString GetCreateGetMaxIDProcSql();
QlString GetCreateVnSequenceSql();
QlString GetCreateVnDatasetLockedSql();
QlString GetCreateVnMetaDataSql();
QlString GetCreateVnActionSql();
QlString GetCreateVnAuthentSql();
QlString GetCreateVnVectorMetaTableSql();
QlString GetCreateVnRasterMetaTableSql();
QlString GetCreateVnMetaElementTableSql();
QlString GetCreateVnMetaDSRegisterSql();
QlString GetCreateVnMetaTemplateSql();
QlString GetCreateVnMetaMappingSql(int datasourceID);
QlString GetCreateVnMetaVectorSql(int datasourceID);
QlString GetCreateVnMetaRasterSql(int datasourceID);
QlString GetCreateVnMetaVectorRegisterSql(int datasourceID);
QlString GetCreateVnMetaRasterRegisterSql(int datasourceID);
QlString GetCreateVnDynamicIndexSql();
QlString GetCreateVnTopoRulesSql();
QlString GetCreateVnTopoRelationSql();
// The data versions and their per-dataset extents, made on the first
// version of a store.
QlString GetCreateVnVersionsSql();
QlString GetCreateVnExtInfoSql();
// The count of user tables of the name (the provider's own names only).
QlString GetTableExistsSql(const QlString& table);
QlString GetCreateTinSql(const QlString& table);

// The upgrade of an older store, as SQL Server takes it; the dialect's
// server form where it differs (PostgreSQL: the TIN tolerance as float,
// which SQL Server stores keep as INT).
std::string GetUpgradeParentIDSql();
std::string GetUpgradeDynamicIndexSql();
std::string GetUpgradeTinToleranceSql(const QlODBCDialect& dialect);
std::string GetUpgradeImgDescriptionSql();
// A count of the objects of the store's own name (a system table).
std::string GetObjectProbeSql(const QlODBCDialect& dialect, const std::string& name);
// The user tables that none of the registers present names.
std::string GetUserTablesSql(const QlODBCDialect& dialect, bool imgRegister, bool vectorRegister,
                             bool dynamicIndex);

// The counter row of dataset id 0 that a new store starts with.
extern const char* const QlSqlInitialCounterSql;

// The statements of a new store, in order: 20 tables, the counter row of
// dataset 0 and the GetMaxID procedure (SQL Server form).
int GetCreateSchemaCount();
QlString GetCreateSchemaSql(int index);

}  // namespace Qel
