// QlOrcHelper: the DDL texts of the Oracle system schema, each with the
// schema (and a registered data source's number) formatted in.
#pragma once

#include "Base/QlString.h"
#include "Engine/QlDataset.h"

namespace Qel {

class QlOrcHelper {
public:
    QlOrcHelper() = default;
    virtual ~QlOrcHelper();

    static QlString GetCreateVnRegisterSql(QlString schema);
    static QlString GetCreateVnImgRegisterSql(QlString schema);
    static QlString GetCreateVnDataSourceInfoSql(QlString schema);
    static QlString GetCreateVnFieldInfoSql(QlString schema);
    static QlString GetCreateVnDynamicIndexSql(QlString schema);
    static QlString GetCreateVnTopoRuleSql(QlString schema);
    static QlString GetCreateVnTopoRelationSql(QlString schema);
    static QlString GetCreateVnLTUsers(QlString schema);
    static QlString GetCreateVnMetaTemplate(QlString schema);
    static QlString GetCreateVnMetaDSRegister(QlString schema);
    static QlString GetCreateVnMetadata(QlString schema);
    static QlString GetCreateVnMetaMapping(QlString schema, int n);
    static QlString GetCreateVnMetaVector(QlString schema, int n);
    static QlString GetCreateVnMetaRaster(QlString schema, int n);
    static QlString GetCreateVnMetaVectorRegister(QlString schema, int n);
    static QlString GetCreateVnMetaRasterRegister(QlString schema, int n);
    static QlString GetCreateVnEventProperty(QlString schema);
    static QlString GetCreateVnAction(QlString schema);
    static QlString GetCreateVnAuthent(QlString schema);
    static QlString GetCreateVnTag(QlString schema);
    static QlString GetCreateVnSequence(QlString schema);
    static QlString GetCreateVnDatasetLocked(QlString schema);
    static QlString GetCreateVnVersion(QlString schema);
    static QlString GetCreateVnLog(QlString schema);
    static QlString GetCreateVnMetaElementTable(QlString schema);
    static QlString GetCreateVnMetaTable(QlString schema);
    static QlString GetCreateVnVectorMetaTable(QlString schema);
    static QlString GetCreateVnRasterMetaTable(QlString schema);
    static QlString GetCreateVnMaping(QlString schema);
    // "Create Sequence <schema>.<name> start with <start>".
    static QlString GetCreateSequenceSql(QlString schema, QlString name, int start);
    // The table of a TIN2 dataset.
    static QlString GetCreateTinSql(QlString schema, QlString& table);
    // Empty for every type: the dataset classes lay out their own tables.
    static QlString GetCreateDatasetSql(QlString schema, QlString table, QlDataset::DatasetType type);
    // "vn_seq_" + name (+ "_node") is longer than an Oracle name.
    static unsigned char IsLongName(QlString name, unsigned char node);
};

}  // namespace Qel
