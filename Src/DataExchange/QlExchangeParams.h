// The parameter records of an import or an export: QlExchangeParams holds
// what both directions share, QlImportParams and QlExportParams derive from
// it. Copies are deep: the mappers, the other parameters and the layer list
// are copied with the record.
//
// The style mappers translate the symbol, pen, brush and font identifiers of
// a vector file into the system's own; the other parameters are free-form
// named values kept for the application and for readers that take named
// parameters (QlFileParse::SetOneParam).
#pragma once

#include "Base/QlDict.h"
#include "Base/QlList.h"
#include "Base/QlString.h"
#include "Base/QlVariant.h"
#include "FileParser/QlStyleMapping.h"
#include "Geometry/QlDataCodec.h"
#include "VrDataExchangeApi.h"

namespace Qel {

class VRDATAEXCHANGE_API QlExchangeParams {
public:
    struct QlExchangeOtherParam {
        QlString m_strName;
        QlVariant m_varValue;
    };

    // File type 0, progress shown, destination units 10000, georeference
    // type 0, layer field "Layer", everything else empty.
    QlExchangeParams();
    QlExchangeParams(const QlExchangeParams& other);
    QlExchangeParams& operator=(const QlExchangeParams& other);
    virtual ~QlExchangeParams();

    // Accepts any value.
    unsigned char SetFileType(int fileType);
    int GetFileType() const;
    void SetFilePathName(const QlString& path);
    QlString GetFilePathName() const;
    void SetShowProgress(unsigned char show);
    unsigned char IsShowProgress() const;

    // Each stores one entry under the file's identifier, replacing an earlier one.
    void AddOneSymbolStyleMapper(QlString fileSymbol, QlString symbol, double sizeFactor);
    void AddOnePenStyleMapper(QlString filePen, QlString lineStyle);
    void AddOneBrushStyleMapper(QlString fileBrush, QlString fillStyle);
    void AddOneFontStyleMapper(QlString fileFont, QlString faceName, double heightFactor, double widthFactor,
                               double angleOffset);
    QlDict<QlString, QlSymbolStyle> GetSymbolStyleMapper() const;
    QlDict<QlString, QlPenStyle> GetPenStyleMapper() const;
    QlDict<QlString, QlBrushStyle> GetBrushStyleMapper() const;
    QlDict<QlString, QlFontStyle> GetfontStyleMapper() const;

    void SetTempPath(const QlString& path);
    QlString GetTempPath() const;
    void SetDesUnits(int units);
    int GetDesUnits() const;
    void SetImageGeoRefFileName(const QlString& name);
    QlString GetImageGeoRefFileName() const;
    void SetImageGeoRefFileType(int type);
    int GetImageGeoRefFileType() const;
    // The text field a vector import writes each feature's layer into; an
    // empty name writes none.
    void SetLayerName(const QlString& name);
    QlString GetLayerName() const;

    // Stores the pair under the key, replacing an earlier one.
    void SetOtherParams(const QlString& key, const QlString& name, const QlVariant& value);
    // The stored name or value; an empty text or variant for an absent key.
    QlString GetOtherParamsName(const QlString& key) const;
    QlVariant GetOtherParamsValue(const QlString& key) const;

protected:
    int m_nFileType;
    QlString m_strFilePathName;
    unsigned char m_bShowProgress;
    QlDict<QlString, QlSymbolStyle> m_SymbolStyleMapper;
    QlDict<QlString, QlPenStyle> m_PenStyleMapper;
    QlDict<QlString, QlBrushStyle> m_BrushStyleMapper;
    QlDict<QlString, QlFontStyle> m_FontStyleMapper;
    QlString m_strTempPath;
    int m_nDesUnits;
    QlString m_strImageGeoRefFileName;
    int m_nImageGeoRefFileType;
    QlString m_strLayerName;
    QlDict<QlString, QlExchangeOtherParam> m_OtherParams;
};

class VRDATAEXCHANGE_API QlImportParams : public QlExchangeParams {
public:
    QlImportParams();
    QlImportParams(const QlImportParams& other);
    QlImportParams& operator=(const QlImportParams& other);
    ~QlImportParams() override;

    void SetCADDatasetName(QlString name);
    QlString GetCADDatasetName() const;
    void SetPointDatasetName(QlString name);
    QlString GetPointDatasetName() const;
    void SetLineDatasetName(QlString name);
    QlString GetLineDatasetName() const;
    void SetRegionDatasetName(QlString name);
    QlString GetRegionDatasetName() const;
    void SetTextDatasetName(QlString name);
    QlString GetTextDatasetName() const;
    void SetRasterDatasetName(QlString name);
    QlString GetRasterDatasetName() const;
    void SetDgnColorMappingTableName(QlString name);
    QlString GetDgnColorMappingTableName() const;
    void SetDatasetEncType(QlDataCodec::CodecType type);
    QlDataCodec::CodecType GetDatasetEncType() const;
    void SetToleranceGrain(double grain);
    double GetToleranceGrain() const;
    void SetSrcDefaultUnits(int units);
    int GetSrcDefaultUnits() const;
    void SetDgnUnitsSelected(int selected);
    int GetDgnUnitsSelected() const;
    void SetGridDataType(int type);
    int GetGridDataType() const;
    void SetElevationName(const QlString& name);
    QlString GetElevationName() const;
    // Also records that the choice was made (HasSetImportAsCADDataset).
    void SetIsImportAsCADDataset(unsigned char asCad);
    unsigned char IsImportAsCADDataset() const;
    void SetIsImportPoint(unsigned char import);
    unsigned char IsImportPoint() const;
    void SetIsImportLine(unsigned char import);
    unsigned char IsImportLine() const;
    void SetIsImportRegion(unsigned char import);
    unsigned char IsImportRegion() const;
    void SetIsImportText(unsigned char import);
    unsigned char IsImportText() const;
    void SetIsIgnoreCoordSys(unsigned char ignore);
    unsigned char IsIgnoreCoordSys() const;
    void SetIsIgnoreAttribute(unsigned char ignore);
    unsigned char IsIgnoreAttribute() const;
    void SetIsIgnoreNetworkTopology(unsigned char ignore);
    unsigned char IsIgnoreNetworkTopology() const;
    void SetIsIgnoreStyle(unsigned char ignore);
    unsigned char IsIgnoreStyle() const;
    void SetIsBuildSpatialIndex(unsigned char build);
    unsigned char IsBuildSpatialIndex() const;
    void SetIsHoldNoGeometryDataset(unsigned char hold);
    unsigned char IsHoldNoGeometryDataset() const;
    // Also records that the choice was made (HasSetImportAsGridDataset).
    void SetIsImportAsGridDataset(unsigned char asGrid);
    unsigned char IsImportAsGridDataset() const;
    void SetIsBuildPyramid(unsigned char build);
    unsigned char IsBuildPyramid() const;
    // Whether the caller chose; until then the exchange follows its own
    // recommendation by file type. Never cleared once set.
    unsigned char HasSetImportAsCADDataset() const;
    unsigned char HasSetImportAsGridDataset() const;
    void SetLayers(const QlList<QlString>& layers);
    QlList<QlString> GetLayers() const;

protected:
    QlString m_strCADDatasetName;
    QlString m_strPointDatasetName;
    QlString m_strLineDatasetName;
    QlString m_strRegionDatasetName;
    QlString m_strTextDatasetName;
    QlString m_strRasterDatasetName;
    QlString m_strDgnColorMappingTableName;
    QlDataCodec::CodecType m_nDatasetEncType;
    double m_dToleranceGrain;
    int m_nSrcDefaultUnits;
    int m_nDgnUnitsSelected;
    int m_nGridDataType;
    QlString m_strElevationName;
    unsigned char m_bImportAsCADDataset;
    unsigned char m_bImportPoint;
    unsigned char m_bImportLine;
    unsigned char m_bImportRegion;
    unsigned char m_bImportText;
    unsigned char m_bIgnoreCoordSys;
    unsigned char m_bIgnoreAttribute;
    unsigned char m_bIgnoreNetworkTopology;
    unsigned char m_bIgnoreStyle;
    unsigned char m_bBuildSpatialIndex;
    unsigned char m_bHoldNoGeometryDataset;
    unsigned char m_bImportAsGridDataset;
    unsigned char m_bBuildPyramid;
    unsigned char m_bHasSetImportAsCAD;
    unsigned char m_bHasSetImportAsGrid;
    QlList<QlString> m_Layers;
};

// The units of a DGN file: two ints (1000 and 1000) and two unit names ("m"
// and "mm"). Stored and handed back; no reader or writer uses them.
struct VRDATAEXCHANGE_API QlDgnUnits {
    QlDgnUnits();

    int m_nMasterUnits;
    int m_nSubUnits;
    QlString m_strMasterName;
    QlString m_strSubName;
};

class VRDATAEXCHANGE_API QlExportParams : public QlExchangeParams {
public:
    QlExportParams();
    QlExportParams(const QlExportParams& other);
    QlExportParams& operator=(const QlExportParams& other);
    ~QlExportParams() override;

    void SetDatasetName(const QlString& name);
    QlString GetDatasetName() const;
    void SetVersion(int version);
    int GetVersion() const;
    void SetDgnUnits(const QlDgnUnits& units);
    QlDgnUnits GetDgnUnits() const;
    void SetDgnUnitsSelected(int selected);
    int GetDgnUnitsSelected() const;

protected:
    QlString m_strDatasetName;
    int m_nVersion;
    QlDgnUnits m_DgnUnits;
    int m_nDgnUnitsSelected;
};

}  // namespace Qel
