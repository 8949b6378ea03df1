// QlExchangeVector: the exchanger of vector files (shapefiles, MapInfo TAB
// and MIF). Its import reads a file through the vector reader of the parser
// factory and writes every feature into vector datasets of the target data
// source: one dataset per layer of the file, chosen by geometry type, or one
// CAD dataset for the whole file. Its export drives a vector writer; no
// parser of the system writes vector files, so every export fails.
//
// The exchange entry sets the members, calls one operation and deletes the
// exchanger. The datasets an import creates are named by the import dataset
// infos of their type (made unique in the data source); each gets the
// file's fields and, when the layer field name is set, a text field of 22
// characters holding the feature's layer. Own datasets are finished after
// reading: bounds computed, spatial index built, and dropped when they
// received no record unless datasets without geometry are held.
//
// An import that could not write every feature (AddNew or Update refused,
// or a coordinate conversion that failed) keeps what it wrote, logs the
// count at level 400 and answers false.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlDict.h"
#include "Base/QlList.h"
#include "Base/QlProgress.h"
#include "Base/QlString.h"
#include "FileParser/QlStyleMapping.h"
#include "Project/QlPrjCoordSys.h"
#include "QlExchangeFile.h"
#include "VrDataExchangeApi.h"

namespace Qel {

class QlDataSource;
class QlDatasetVector;
class QlFileParseVector;
class QlGeometry;
class QlRecordset;

class VRDATAEXCHANGE_API QlExchangeVector : public QlExchangeFile {
public:
    // One target dataset during an import.
    struct QlRecordsetInfo {
        // Open recordset of the target dataset over all its records.
        QlRecordset* m_pRecordset = nullptr;
        // The created layer field; empty when there is none.
        QlString m_strLayerField;
        QlString m_strSourceLayer;
        // Dataset field for the reader's field i (extended field i); an
        // empty name when the field could not be created.
        QlArray<QlString> m_FieldNames;
        QlArray<QlString> m_ExtendFieldNames;
        // The import created the dataset and finishes it.
        unsigned char m_bOwnDataset = 0;
        unsigned char m_bBuildIndex = 1;
        unsigned char m_bKeepWhenEmpty = 0;
    };

    // How coordinates go from the file's system to the data source's.
    enum ConversionMode { ConvertNone = 0, ConvertForward = 1, ConvertInverse = 2, ConvertBoth = 3, ConvertFailure = -1 };

    QlExchangeVector();
    ~QlExchangeVector() override;

    unsigned char ImportFile(QlDataSource* dataSource, const QlString& path) override;
    unsigned char ImportFileAsCAD(QlDataSource* dataSource, const QlString& path) override;
    // Exports the dataset named by the dataset name.
    unsigned char ExportFile(QlDataSource* dataSource, const QlString& path) override;

    // By the spatial-reference types of both systems (0 planar, 1 earth,
    // any other projected): a planar data source takes everything as it is,
    // a planar file goes into no other; earth into projected is forward,
    // projected into earth inverse, projected into projected both.
    static ConversionMode GetConversionMode(const QlPrjCoordSys& file, const QlPrjCoordSys& dataSource);

    void SetDgnColorMappingTableName(const QlString& name) { m_strDgnColorMappingTableName = name; }
    const QlString& GetDgnColorMappingTableName() const { return m_strDgnColorMappingTableName; }
    void SetToleranceGrain(double grain) { m_dToleranceGrain = grain; }
    double GetToleranceGrain() const { return m_dToleranceGrain; }
    void SetSrcDefaultUnits(int units) { m_nSrcDefaultUnits = units; }
    int GetSrcDefaultUnits() const { return m_nSrcDefaultUnits; }
    void SetDgnUnitsSelected(int selected) { m_nDgnUnitsSelected = selected; }
    int GetDgnUnitsSelected() const { return m_nDgnUnitsSelected; }
    void SetLayers(const QlList<QlString>& layers) { m_Layers = layers; }
    const QlList<QlString>& GetLayers() const { return m_Layers; }
    void SetElevationName(const QlString& name) { m_strElevationName = name; }
    const QlString& GetElevationName() const { return m_strElevationName; }
    // The text field that receives each feature's layer; empty makes none.
    void SetLayerFieldName(const QlString& name) { m_strLayerFieldName = name; }
    const QlString& GetLayerFieldName() const { return m_strLayerFieldName; }
    void SetIsKeepStyles(unsigned char keep) { m_bKeepStyles = keep; }
    unsigned char IsKeepStyles() const { return m_bKeepStyles; }
    void SetIsIgnoreNetworkTopology(unsigned char ignore) { m_bIgnoreNetworkTopology = ignore; }
    unsigned char IsIgnoreNetworkTopology() const { return m_bIgnoreNetworkTopology; }
    void SetIsIgnoreStyle(unsigned char ignore) { m_bIgnoreStyle = ignore; }
    unsigned char IsIgnoreStyle() const { return m_bIgnoreStyle; }
    void SetIsBuildSpatialIndex(unsigned char build) { m_bBuildSpatialIndex = build; }
    unsigned char IsBuildSpatialIndex() const { return m_bBuildSpatialIndex; }
    void SetIsHoldNoGeometryDataset(unsigned char hold) { m_bHoldNoGeometryDataset = hold; }
    unsigned char IsHoldNoGeometryDataset() const { return m_bHoldNoGeometryDataset; }
    // Each entry replaces one of the same key.
    void SetSymbolStyleMapper(const QlDict<QlString, QlSymbolStyle>& mapper);
    void SetPenStyleMapper(const QlDict<QlString, QlPenStyle>& mapper);
    void SetBrushStyleMapper(const QlDict<QlString, QlBrushStyle>& mapper);
    void SetFontStyleMapper(const QlDict<QlString, QlFontStyle>& mapper);
    const QlDict<QlString, QlSymbolStyle>& GetSymbolStyleMapper() const { return m_SymbolStyleMapper; }
    const QlDict<QlString, QlPenStyle>& GetPenStyleMapper() const { return m_PenStyleMapper; }
    const QlDict<QlString, QlBrushStyle>& GetBrushStyleMapper() const { return m_BrushStyleMapper; }
    const QlDict<QlString, QlFontStyle>& GetFontStyleMapper() const { return m_FontStyleMapper; }
    // The data source's and the file's systems of the last import that
    // did not ignore them.
    const QlPrjCoordSys& GetDataSourceCoordSys() const { return m_dsCoordSys; }
    const QlPrjCoordSys& GetFileCoordSys() const { return m_fileCoordSys; }

private:
    using RecordsetInfos = QlDict<QlString, QlRecordsetInfo*>;

    // The reader opened on the path, with the conversion mode decided; null
    // after the failure's records.
    QlFileParseVector* OpenReader(QlDataSource* dataSource, const QlString& path, bool asCad, ConversionMode& mode);
    void BeginRecordLoop(QlFileParseVector* reader, const QlString& path);
    // The progress message and position every 100 records.
    void StepProgress(QlFileParseVector* reader, int count);
    QlDatasetVector* FindOrCreateDataset(QlDataSource* dataSource, QlFileParseVector* reader,
                                         const RecordsetInfos& infos, const QlString& layer, int type);
    QlDatasetVector* CreateDataset(QlDataSource* dataSource, const QlString& name, int type,
                                   QlDataCodec::CodecType codec);
    void AddFields(QlFileParseVector* reader, int layer, QlDatasetVector* dataset, QlRecordsetInfo& info);
    // The recordset over all records; null when the query gives none.
    static QlRecordset* QueryAll(QlDatasetVector* dataset);
    // Counts a feature that could not be written.
    void WriteFeature(QlFileParseVector* reader, QlRecordsetInfo& info, QlGeometry* geometry, const QlString& layer);
    // False when a point could not be converted; the geometry is then
    // left as it was.
    bool ConvertGeometry(QlGeometry* geometry, ConversionMode mode);
    void FinishRecord(QlRecordsetInfo& info);
    // Releases the recordsets and deletes the datasets this import made.
    void DropRecords(QlDataSource* dataSource, RecordsetInfos& infos);
    static void FreeRecords(RecordsetInfos& infos);
    void HandMappers(QlFileParseVector* reader);
    // The closing records of the features that were not written; false
    // when there were any.
    bool ReportLosses();

    QlString m_strDgnColorMappingTableName;
    double m_dToleranceGrain;
    int m_nSrcDefaultUnits;
    int m_nDgnUnitsSelected;
    QlList<QlString> m_Layers;
    QlString m_strElevationName;
    QlString m_strLayerFieldName;
    unsigned char m_bKeepStyles;
    unsigned char m_bIgnoreNetworkTopology;
    unsigned char m_bIgnoreStyle;
    unsigned char m_bBuildSpatialIndex;
    unsigned char m_bHoldNoGeometryDataset;
    QlDict<QlString, QlSymbolStyle> m_SymbolStyleMapper;
    QlDict<QlString, QlPenStyle> m_PenStyleMapper;
    QlDict<QlString, QlBrushStyle> m_BrushStyleMapper;
    QlDict<QlString, QlFontStyle> m_FontStyleMapper;
    QlPrjCoordSys m_dsCoordSys;
    QlPrjCoordSys m_fileCoordSys;
    QlProgress m_progress;
    // Of the running import.
    int m_nWriteFailures;
    int m_nConvertFailures;
    // Datasets this import created, by name.
    QlArray<QlString> m_CreatedDatasets;
};

}  // namespace Qel
