// QlOrcMetadata: the metadata store kept in an Oracle data source of this
// provider (the store, opened by OpenDesDatabase and owned by the base).
// Described data sources of any engine type are registered in the store's
// VnMetaDSRegister, keyed by server, database (the user name for engine
// type 12, the database for 16, empty otherwise) and engine type; each
// registration n has five tables in the store's schema: the tag mappings
// (VnMetaMapping_n), the element trees of vector and raster metadata
// (VnMetaVector_n, VnMetaRaster_n: a parent names its first child, the
// previous and next elements name each other) and one summary row per
// described dataset and tile (VnMetaVectorRegister_n,
// VnMetaRasterRegister_n). Templates are XML documents kept as BLOBs in
// VnMetaTemplate.
//
// Every statement runs on the store's connection and names the store's
// schema; values from outside are bound. The filter of
// QueryMetadataWithFilter is the caller's SQL condition and enters as it
// stands: trusted input, never to be built from end-user text. Each public
// operation commits its work at its end unless a transaction is open on the
// store (then the caller's Commit or Rollback decides); an import is
// committed once its summary is written. A document whose element cannot be
// stored (a name longer than 50 bytes, a value longer than 2048 bytes, a
// refusal of the server) is refused whole: the rows it had stored go again.
// A store that is not an Oracle data source of this provider is refused
// (39870). Failures are logged at level 400.
#pragma once

#include "Base/QlString.h"
#include "Engine/QlMetadata.h"

#include <functional>

namespace Qel {

class QlDataset;
class QlOCIConnection;
class QlOCICursor;
class QlOrcDataSource;

class QlOrcMetadata : public QlMetadata {
public:
    // The longest element name and value stored, in bytes.
    static constexpr int MaxNameBytes = 50;
    static constexpr int MaxValueBytes = 2048;

    // Neither data source set.
    QlOrcMetadata() = default;
    // The described data source set, not registered.
    explicit QlOrcMetadata(QlDataSource* source) { m_pSrcDataSource = source; }
    QlOrcMetadata(const QlOrcMetadata& other) = default;
    QlOrcMetadata& operator=(const QlOrcMetadata& other) = default;
    ~QlOrcMetadata() override;

    // Registers the source (its row and five tables the first time; a
    // failed creation drops what it made and the row again), makes it the
    // described data source and loads its mappings.
    bool SetDatasource(QlDataSource* source) override;
    // Deletes the source's register row, then drops its five tables (false,
    // nothing dropped, when the row stays); true for a source that was never
    // registered. The described data source is let go when it is the one
    // unregistered.
    bool DeleteDSRegister(QlDataSource* source) override;
    // Empties sources, then one connection record per registration.
    bool GetDatasoures(QlArray<QlDsConnection>& sources) override;
    // Appends the name and tile of every summarised dataset of the
    // described data source, vector summaries first.
    bool GetDatasetNames(QlDatasetTierNames& names) override;
    // Stores the XML file as the template name, converted into the
    // process's charset when the file is UTF-8 in another one. Refused: an
    // empty name (24397), a missing file (24398), a name that is taken
    // (24399), an empty text (24400), a text that is no XML document
    // (39871), one that does not convert (24494), a failed BLOB write
    // (39874).
    bool AddTemplateFile(QlString name, QlString& filePath, QlString& description) override;
    bool GetTemplateNames(QlArray<QlString>& names) override;
    // The template's text; empty when there is none.
    QlString GetTemplateByName(QlString name) override;
    // False when the statement failed.
    bool DeleteTemplateByName(QlString name) override;
    // Refused: a field without a caption or an empty tag (24397), a tag that
    // is mapped already (24401).
    bool AddMapping(QlMetadata::MappingField field, QlString tag) override;
    // The mapping field of the tag; -1 for none.
    int GetMapping(QlString tag) override;
    // Appends every tag and its field, in the order they were added.
    bool GetAllMapping(QlArray<QlString>& tags, QlArray<int>& fields) override;
    bool DeleteMapping(QlString tag) override;
    // Removes the elements and summaries of datasets that the described data
    // source no longer has; refused while it is not open (its list would be
    // empty).
    bool RefreshDatasource() override;
    // Removes one dataset's elements and summary of the tile (24402 when the
    // dataset is not found).
    bool DeleteMetadata(QlString datasetName, int tile) override;
    // Appends the elements of the current kind's table whose rows satisfy
    // the SQL condition filter; false for an empty filter or one the server
    // refuses.
    bool QueryMetadataWithFilter(QlString filter, QlMetaElements& elements) override;

protected:
    // A summary row of the current kind exists for the dataset.
    bool IsMetadataExist(int datasetId) override;
    // Stores one element in the current kind's table and writes its new
    // identifier into element: its own child -1; the parent's first child
    // when element is one (child 0), the previous element's next and the
    // next element's previous set to it. Nothing is committed.
    bool AddMetadataDesc(int datasetId, int tile, QL_META_ELEMENT& element) override;

private:
    friend class QlOrcMetadataTestAccess;

    // Tag -> caption (byTag) or caption -> tag.
    void FillMapping(unsigned char byTag) override;
    // Opens the current dataset (one the caller opened stays open), writes
    // its summary and commits the import.
    void UpdateRegister() override;
    // Modes 1 and 2: the datasets of that kind whose elements match every
    // name and value (values contained in them when fuzzy).
    bool QueryDTsWithFilterSub(QlArray<QlString> names, QlArray<QlString> values, QlDatasetTierNames& result,
                               unsigned char fuzzy) override;
    // Modes 1 and 2: the datasets of that kind whose summary rectangle
    // touches bounds.
    bool QueryDTsWithBoundsSub(QlRect2D bounds, QlDatasetTierNames& result) override;

    void UpdateVectorRegister();
    void UpdateRasterRegister();
    bool RefreshVectorRegister();
    bool RefreshRasterRegister();
    // The refresh of one kind: the element rows and summaries of every
    // identifier of its element table that names no dataset of the kind.
    bool RefreshRegister(bool vector);
    // The query of the summaries that touch bounds for the query mode (two
    // parts joined by Union in mode 3, empty in any other and (logged)
    // without a store); values gets the doubles to bind, in their order.
    QlString BuildQueryBoundsSQL(QlRect2D bounds, QlArray<double>& values) const;
    // The query of the elements that match every pair for the query mode;
    // binds gets the texts to bind, in their order. Empty (logged) without a
    // store or when the arrays differ in size, and for no names in modes 1
    // and 2.
    QlString BuildQueryFilterSQL(const QlArray<QlString>& names, const QlArray<QlString>& values, bool fuzzy,
                                 QlArray<QlString>& binds) const;

    // The store when it is an open Oracle data source of this provider and,
    // with needSource, a described data source is set; null (logged)
    // otherwise.
    QlOrcDataSource* Store(bool needSource) const;
    // The store's connection under the same conditions.
    QlOCIConnection* Connection(bool needSource) const;
    // A transaction is open on the store: nothing is committed here.
    bool InTrans() const;
    // Commits the store's connection unless a transaction is open.
    void CommitUnlessInTrans() const;
    // "<schema>.<table>" of the store.
    QlString Qualified(const QlString& table) const;
    // The registration number of the source's key; 0 when it has none, -1
    // (logged) without a store or a source, or when the register cannot be
    // read.
    int RegistrationNumber(QlDataSource* source) const;
    // Deletes the register rows of the source's key.
    bool DeleteRegisterRow(QlDataSource* source) const;
    // Creates the five tables and three sequences of registration n (the
    // table names are left as they are); on a failure what was made is
    // dropped again.
    bool CreateRegistration(int n);
    // Runs a query whose rows give a dataset identifier and a tile and
    // appends the names of the described datasets of the kind; strict: a
    // server error while reading fails the call. An empty query is refused.
    bool FindDatasets(const QlString& sql, const std::function<void(QlOCICursor&)>& bind, bool vector,
                      bool strict, QlDatasetTierNames& result) const;
    // Takes back the rows of a refused document: the transaction when none
    // is open, else the rows of the dataset and tile from its root on.
    void DropDocument(QlOCIConnection* connection, const QlString& table, int datasetId, int tile,
                      int failedLevel) const;
    // The element table and the summary table of the current kind.
    const QlString& ElementTable() const { return m_nVector ? m_strVectorTable : m_strRasterTable; }
    const QlString& SummaryTable() const { return m_nVector ? m_strVectorRegTable : m_strRasterRegTable; }
};

}  // namespace Qel
