// QlMetadata: descriptive metadata of datasets, kept as XML documents
// stored element by element in a store of the provider.
//
// A data source that supports metadata hands one out from
// QlDataSource::GetMetaData; database providers derive their own classes
// and implement the store (elements, templates, the register of datasets,
// the mapping of element names to live dataset properties) in the virtual
// slots below, whose engine bodies are neutral. This class supplies what
// all stores share: importing an XML file, optionally merged with a
// template; rebuilding a dataset's XML from its stored elements with mapped
// elements filled from the dataset itself; register queries by bounds or
// filter; the encoding named by an XML prolog; the name tables.
//
// Use: the provider sets the source data source (SetDatasource) and the
// table names; the caller opens the store (OpenDesDatabase), may set a
// template name, then imports or exports one dataset and tile at a time.
//
// The destination data source is shared by every copy of the object and
// deleted once, when the last copy goes. Errors are logged at level 400.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Base/QlDict.h"
#include "Base/QlString.h"
#include "Base/QlTextCodec.h"
#include "Base/QlToolkit.h"
#include "QlDataset.h"
#include "QlDsConnection.h"
#include "QlMetadataRecords.h"
#include "VrEngineApi.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Qel {

class QlDataSource;
class QlMarkup;

class VRENGINE_API QlMetadata {
public:
    // The live dataset properties an element can be mapped to; their names
    // are those of GetMappingFieldName.
    enum MappingField : int32_t {
        EastBL = 0,        // "#eastBL": right of the bounds
        SouthBL = 1,       // "#southBL": bottom
        WestBL = 2,        // "#westBL": left
        NorthBL = 3,       // "#northBL": top
        DatasetName = 4,   // "#datasetName"
        TableName = 5,     // "#tableName"
        DatasetTypeName = 6,  // "#datasetType"
        RecordCount = 7,   // "#recordCount", vector datasets
        FieldInfos = 8,    // "#feildInfos", vector datasets
        Creator = 9,       // "#creator": keeps the stored value
        CreateTime = 10,   // "#createTime"
        LastUpdateTime = 11,  // "#lastUpdateTime"
        NoValue = 12,      // "#noValue", rasters
        PixelFormatName = 13,  // "#pixelFormat", rasters
        Width = 14,        // "#width", rasters
        Height = 15        // "#height", rasters
    };
    // Which register the dataset queries read.
    enum MetaQueryMode : int32_t { QueryVector = 1, QueryRaster = 2, QueryBoth = 3 };

    // Documents nested deeper than this are refused.
    static constexpr int MaxLevel = 256;
    // The longest line read while looking for a file's encoding.
    static constexpr int MaxPrologLine = 8192;
    // What GetFileEncoding answers for "ISO-8859-1" (the Windows Western
    // charset number); such texts are converted as Latin-1.
    static constexpr QlTextCodec::Charset Latin1Encoding = QlTextCodec::Charset(0);

    // No data sources, no dataset, vector flag 1, query mode 3.
    QlMetadata();
    // Every member; the destination data source is shared.
    QlMetadata(const QlMetadata& other);
    QlMetadata& operator=(const QlMetadata& other);
    // The destination data source goes with the last copy.
    virtual ~QlMetadata();

    // ---- The store's slots (engine bodies: false, -1 or an empty text) -----
    virtual bool SetDatasource(QlDataSource* dataSource);
    virtual bool DeleteDSRegister(QlDataSource* dataSource);
    virtual bool GetDatasoures(QlArray<QlDsConnection>& connections);
    virtual bool GetDatasetNames(QlDatasetTierNames& names);
    // Stores the template file; name and text receive what was stored.
    virtual bool AddTemplateFile(QlString file, QlString& name, QlString& text);
    virtual bool GetTemplateNames(QlArray<QlString>& names);
    // The template's XML text.
    virtual QlString GetTemplateByName(QlString name);
    virtual bool DeleteTemplateByName(QlString name);
    virtual bool AddMapping(MappingField field, QlString name);
    // The mapping field of an element name; -1 for none.
    virtual int GetMapping(QlString name);
    // Every mapped element name with its mapping field.
    virtual bool GetAllMapping(QlArray<QlString>& names, QlArray<int>& fields);
    virtual bool DeleteMapping(QlString name);
    virtual bool RefreshDatasource();
    virtual bool DeleteMetadata(QlString dataset, int tile);
    // The stored elements the filter selects (the filter of GetMetadata:
    // " VnRID = <dataset id> and VNTILEID = <tile> order by VnOID").
    virtual bool QueryMetadataWithFilter(QlString filter, QlMetaElements& elements) = 0;

    // ---- Shared operations --------------------------------------------------
    // Creates a data source of the connection's engine type through the
    // manager, keeps it as the destination and opens it with the
    // connection; a temporary workspace (engine type 30) is created, since
    // it is never opened again. No provider: 24470.
    bool OpenDesDatabase(QlDsConnection connection);
    bool SetTemplate(QlString name);
    bool SetQueryMode(MetaQueryMode mode);
    MetaQueryMode GetQueryMode() const { return m_nQueryMode; }
    // The source data source's dataset of that name becomes current (29555).
    bool InitDataset(QlString datasetName, int tile);
    // The dataset's XML, rebuilt from its stored elements with mapped
    // elements filled from the dataset.
    bool GetMetadata(QlString datasetName, int tile, QlString& xml);
    // Stores the elements of the XML file source (merged with the template
    // when one is set) for the dataset and tile.
    bool ImportMetadata(QlString datasetName, int tile, QlString& source);
    // Datasets of the register whose bounds meet bounds, or whose elements
    // match the fields and values; mode 3 gives the rasters first and
    // leaves the mode at 1.
    bool QueryDTsWithBounds(QlRect2D bounds, QlDatasetTierNames& names);
    bool QueryDTsWithFilter(QlArray<QlString> fields, QlArray<QlString> values, QlDatasetTierNames& names,
                            unsigned char flag);

    // The encoding an XML file (isFile) or text names: "UTF-8" 250,
    // "GB2312" 134, "ISO-8859-1" Latin1Encoding, anything else and no
    // encoding 1. A prolog line longer than MaxPrologLine or an encoding
    // without its closing quote gives 1 and is logged.
    static QlTextCodec::Charset GetFileEncoding(QlString& text, unsigned char isFile);
    // "#eastBL" ... "#height"; empty outside 0 to 15.
    static QlString GetMappingFieldName(MappingField field);
    // The field whose name equals name without case; -1 for none.
    static int GetMappingFieldCaption(QlString name);
    // What a store's register keeps of a described data source besides its
    // server and engine type: the user name for engine type 12, the
    // database for 16, nothing for the others. RegisteredConnection is the
    // connection record of a register row (its database also the user name
    // for engine type 12).
    static QlString RegisterDatabase(const QlDsConnection& connection);
    static QlDsConnection RegisteredConnection(QlEngineType engine, const QlString& server, const QlString& database,
                                               const QlString& alias);

    QlString GetMetaMappintTable() const { return m_strMappingTable; }
    QlString GetMetaVectorTable() const { return m_strVectorTable; }
    QlString GetMetaRasterTable() const { return m_strRasterTable; }
    QlDataSource* GetSrcDataSource() const { return m_pSrcDataSource; }
    QlDataSource* GetDesDataSource() const { return m_pDesDataSource.get(); }
    QlDataset* GetCurDataset() const { return m_pCurDataset; }

protected:
    // Whether elements are stored for the dataset.
    virtual bool IsMetadataExist(int datasetID);
    // Stores one element for the dataset and tile in the vector or raster
    // table (by the vector flag) and writes its new id into element; sets
    // the parent's first child when element marks one (child 0 with a
    // parent) and links the element named by previous to it.
    virtual bool AddMetadataDesc(int datasetID, int tile, QL_META_ELEMENT& element) = 0;

    // Stores the element at the document's position and its descendants
    // in document order, from the current level.
    bool ParseMetadata(QlMarkup& document, QL_META_ELEMENT& element);
    // The source file merged with the template text (same encoding, same
    // root), converted into the current charset when its encoding needs it.
    bool MatchingMetaData(QlMarkup& document, QlString& source, QlString& templateText);
    // The name of a dataset type and of a pixel format; empty for a code
    // without one.
    static QlString DatasetType2String(QlDataset::DatasetType type);
    static QlString PixelFormat2String(PixelFormat format);
    // Adds the element at the document's position, its value live when
    // it is mapped; false without a current dataset (11003).
    bool ReadMaping(QlMarkup& document, QL_META_ELEMENT& element);
    // The source data source's dataset with that identifier and of the kind
    // (vector or topology; raster); null for none.
    QlDataset* FindSourceDataset(int id, bool vector) const;
    // The five tables of register number n: mapping, vector elements,
    // raster elements, vector summaries, raster summaries; SetRegisterTables
    // makes them the table names.
    static QlArray<QlString> RegisterTables(int n);
    void SetRegisterTables(int n);

    // Not owned.
    QlDataSource* m_pSrcDataSource;
    // The store; shared by the copies.
    std::shared_ptr<QlDataSource> m_pDesDataSource;
    QlString m_strMappingTable;
    QlString m_strVectorTable;
    QlString m_strRasterTable;
    QlString m_strVectorRegTable;
    QlString m_strRasterRegTable;
    // 1 for a vector or topology dataset, 0 for a raster.
    int32_t m_nVector;
    QlString m_strTemplate;
    // Depth of the element being imported.
    int32_t m_nCurLevel;
    int32_t m_nCurDatasetID;
    int32_t m_nCurTileID;
    // Element name -> mapping-field name.
    QlDict<QlString, QlString> m_mapping;
    // Not owned.
    QlDataset* m_pCurDataset;
    MetaQueryMode m_nQueryMode;

private:
    // Fills the mapping dictionary.
    virtual void FillMapping(unsigned char refresh);
    // Records the import just made in the register.
    virtual void UpdateRegister();
    virtual bool QueryDTsWithFilterSub(QlArray<QlString> fields, QlArray<QlString> values,
                                       QlDatasetTierNames& names, unsigned char flag) = 0;
    virtual bool QueryDTsWithBoundsSub(QlRect2D bounds, QlDatasetTierNames& names) = 0;

    // Matches the children of the three documents' main positions.
    bool MatchingElem(QlMarkup& out, QlMarkup& source, QlMarkup& templ);
    // The document of the import: the template, the source file or both.
    bool PrepareImport(QlMarkup& document, QlString& source);
    // One register query by the query mode; mode 3 runs it for rasters,
    // then for vectors (failureId logged when the first fails).
    bool QueryRegisters(const std::function<bool(QlDatasetTierNames&)>& query, QlDatasetTierNames& names,
                        int failureId);
};

}  // namespace Qel
