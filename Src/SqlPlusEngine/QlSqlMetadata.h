// QlSqlMetadata: the metadata store kept in a SQL Server data source (the
// store, opened by OpenDesDatabase). Described data sources of any engine
// type are registered in VnMetaDSRegister; each has five tables named with
// its register identifier n: the mapping of tags to captions
// (VnMetaMapping_n), the element trees of vector and raster metadata
// (VnMetaVector_n, VnMetaRaster_n, one node per row, a parent pointing to
// its first child, siblings a doubly linked list) and the register rows of
// the described datasets with their bounds (VnMetaVectorRegister_n,
// VnMetaRasterRegister_n). Templates are XML documents in VnMetaTemplate.
//
// Values that callers supply as text enter the statements as bound
// parameters. The filter of QueryMetadataWithFilter is the caller's SQL
// condition and enters as it stands: it is trusted input, which an
// application must never build from end-user text.
//
// New identifiers of the registers, templates, mappings and elements come
// from counter rows of the store's VnMaxIDs (drawn atomically by GetMaxID,
// raised past the table's largest identifier first), so that two writers
// never share one. Texts longer than their columns are cut at a character
// boundary with a log record. Failures are logged at level 400.
#pragma once

#include "Engine/QlMetadata.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <string>

namespace Qel {

class QlODBCConnection;
class QlODBCDatasource;

class QlSqlMetadata : public QlMetadata {
public:
    QlSqlMetadata() = default;
    ~QlSqlMetadata() override;

    // Registers the source (a row and five new tables the first time) and
    // selects its tables; false when a statement fails.
    bool SetDatasource(QlDataSource* source) override;
    // Drops the source's five tables and deletes its register row.
    bool DeleteDSRegister(QlDataSource* source) override;
    bool GetDatasoures(QlArray<QlDsConnection>& connections) override;
    // The described datasets that have register rows, with their tiles.
    bool GetDatasetNames(QlDatasetTierNames& names) override;
    // Stores the XML file at path as the template name (converted into the
    // current charset when its prolog names another); a name that is
    // taken (30026), an empty name (29392), a missing file (29588) or a
    // file that is no XML document are refused.
    bool AddTemplateFile(QlString name, QlString& path, QlString& description) override;
    bool GetTemplateNames(QlArray<QlString>& names) override;
    // The whole stored text; empty when there is none or on a failure.
    QlString GetTemplateByName(QlString name) override;
    bool DeleteTemplateByName(QlString name) override;
    // A tag that is mapped already (30026) or a field without a caption
    // (29392) is refused.
    bool AddMapping(MappingField field, QlString tag) override;
    int GetMapping(QlString tag) override;
    // Appends every tag and its field to the caller's arrays; false on a
    // failure.
    bool GetAllMapping(QlArray<QlString>& tags, QlArray<int>& fields) override;
    bool DeleteMapping(QlString tag) override;
    // Removes the rows of datasets the described source no longer has and
    // refreshes the register rows of the others.
    bool RefreshDatasource() override;
    bool DeleteMetadata(QlString dataset, int tile) override;
    bool QueryMetadataWithFilter(QlString filter, QlMetaElements& elements) override;

protected:
    bool IsMetadataExist(int datasetID) override;
    // Inserts the element with a new identifier and links its parent (when
    // the element marks itself a first child, child 0) and its previous
    // and next neighbours to it.
    bool AddMetadataDesc(int rid, int tile, QL_META_ELEMENT& element) override;

private:
    void FillMapping(unsigned char byTag) override;
    void UpdateRegister() override;
    bool QueryDTsWithFilterSub(QlArray<QlString> names, QlArray<QlString> values, QlDatasetTierNames& out,
                               unsigned char fuzzy) override;
    bool QueryDTsWithBoundsSub(QlRect2D bounds, QlDatasetTierNames& out) override;

    void UpdateVectorRegister();
    void UpdateRasterRegister();
    // The current dataset's and tile's row of the register table: inserted
    // (the identifier and tile, then values, into insertColumns or every
    // column) when it has none, else updated by updateSet.
    void WriteRegister(const std::string& table, const std::string& insertColumns, const std::string& updateSet,
                       ODBCVectorSql::Params& values, int logId);
    // The statement and its parameters; empty outside query modes 1 and 2.
    std::string BuildQueryFilterSQL(const QlArray<QlString>& names, const QlArray<QlString>& values,
                                    unsigned char fuzzy, ODBCVectorSql::Params& params) const;
    std::string BuildQueryBoundsSQL(const QlRect2D& bounds, ODBCVectorSql::Params& params) const;
    bool RefreshVectorRegister();
    bool RefreshRasterRegister();
    bool RefreshRegister(bool vector);

    // The store's connection: 11010 without a store, 11021 when it has no
    // connection (null then); with needSource also 11010 without a
    // described data source.
    QlODBCConnection* StoreConnection(bool needSource) const;
    QlODBCDatasource* Store() const;
    // A new identifier for the table from its counter row; 0 on a failure.
    // A keyed table (its identifier the primary key, which refuses a
    // writer that does not draw) is compared with the counter when the
    // counter is new only, the others at every draw.
    int DrawID(const std::string& table, const char* column, int counter, bool keyed = false);
    // The counter rows of the tables of register identifier n.
    static int CounterOf(int n, int table);
    // The register identifier of the source (0 when it has none, -1 on a
    // failure, no store or no source among them) and its key texts.
    int RegisterID(QlDataSource* source, std::string& server, std::string& database, int& engine);
    // n of the selected tables; 0 when none are.
    int RegisterNumber() const;
    const QlString& ElementTable() const { return m_nVector ? m_strVectorTable : m_strRasterTable; }
    const QlString& RegisterTable() const { return m_nVector ? m_strVectorRegTable : m_strRasterRegTable; }
};

}  // namespace Qel
