/*
 * Keeps the settings of an import or export as plain values between the caller who fills them in
 * and the exchange that reads them. Setters store what they get without checking it, and getters
 * hand back copies, so a change to a returned dictionary or list does not reach the record.
 * Setters can be called in any order, and a repeated call replaces the earlier value. The CAD and
 * grid choices of an import carry a second flag that tells a caller's decision from a default.
 */
#include "QlExchangeParams.h"

namespace Qel {

// The integers and the flag have no constructor of their own, so a new field of such a type must
// be listed here or its getter reads an indeterminate value. The strings and dictionaries left out
// start empty by themselves.
QlExchangeParams::QlExchangeParams()
    : m_nFileType(0), m_bShowProgress(1), m_nDesUnits(10000), m_nImageGeoRefFileType(0), m_strLayerName("Layer")
{
}

// Memberwise, so a new field is copied without an edit here as long as its type copies itself; a
// raw owning pointer would need code of its own.
QlExchangeParams::QlExchangeParams(const QlExchangeParams& other) = default;

QlExchangeParams& QlExchangeParams::operator=(const QlExchangeParams& other) = default;

QlExchangeParams::~QlExchangeParams() = default;

// The answer is 1 for any number and so says nothing about support for the type. A type that has
// no exchanger shows up when the factory returns null for it.
unsigned char QlExchangeParams::SetFileType(int fileType)
{
    m_nFileType = fileType;
    return 1;
}

int QlExchangeParams::GetFileType() const
{
    return m_nFileType;
}

// The file's identifier is the key. Adding "5" with factor 1.0 and then "5" with factor 2.0 leaves
// one entry, with the second symbol and 2.0.
void QlExchangeParams::AddOneSymbolStyleMapper(QlString fileSymbol, QlString symbol, double sizeFactor)
{
    m_SymbolStyleMapper.SetAt(fileSymbol, QlSymbolStyle(symbol, sizeFactor));
}

void QlExchangeParams::AddOnePenStyleMapper(QlString filePen, QlString lineStyle)
{
    m_PenStyleMapper.SetAt(filePen, QlPenStyle(lineStyle));
}

void QlExchangeParams::AddOneBrushStyleMapper(QlString fileBrush, QlString fillStyle)
{
    m_BrushStyleMapper.SetAt(fileBrush, QlBrushStyle(fillStyle));
}

// The face name, both factors and the angle offset form one entry, so a second call for the same
// font replaces all four; none can be changed alone. Zero or negative factors are stored as given.
void QlExchangeParams::AddOneFontStyleMapper(QlString fileFont, QlString faceName, double heightFactor,
                                             double widthFactor, double angleOffset)
{
    m_FontStyleMapper.SetAt(fileFont, QlFontStyle(faceName, heightFactor, widthFactor, angleOffset));
}

// To change a mapping, call AddOneSymbolStyleMapper again; editing the returned dictionary leaves
// the record as it was. The three getters below work the same way.
QlDict<QlString, QlSymbolStyle> QlExchangeParams::GetSymbolStyleMapper() const
{
    return m_SymbolStyleMapper;
}

QlDict<QlString, QlPenStyle> QlExchangeParams::GetPenStyleMapper() const
{
    return m_PenStyleMapper;
}

QlDict<QlString, QlBrushStyle> QlExchangeParams::GetBrushStyleMapper() const
{
    return m_BrushStyleMapper;
}

QlDict<QlString, QlFontStyle> QlExchangeParams::GetfontStyleMapper() const
{
    return m_FontStyleMapper;
}

// Name and value are stored together under the key, so setting a new value also needs the name
// passed again. Lookups go by the key, not by the name.
void QlExchangeParams::SetOtherParams(const QlString& key, const QlString& name, const QlVariant& value)
{
    QlExchangeOtherParam param;
    param.m_strName = name;
    param.m_varValue = value;
    m_OtherParams.SetAt(key, param);
}

// Lookup fills the local record when the key exists. An entry stored with an empty name gives the
// same answer as an absent key.
QlString QlExchangeParams::GetOtherParamsName(const QlString& key) const
{
    QlExchangeOtherParam param;
    return m_OtherParams.Lookup(key, param) ? param.m_strName : QlString();
}

QlVariant QlExchangeParams::GetOtherParamsValue(const QlString& key) const
{
    QlExchangeOtherParam param;
    return m_OtherParams.Lookup(key, param) ? param.m_varValue : QlVariant();
}

void QlExchangeParams::SetFilePathName(const QlString& value)
{
    m_strFilePathName = value;
}

QlString QlExchangeParams::GetFilePathName() const
{
    return m_strFilePathName;
}

// The byte is kept as it comes, not reduced to 0 or 1: a stored 2 reads back as 2. Test it for
// nonzero rather than comparing it with 1. The other flags behave alike.
void QlExchangeParams::SetShowProgress(unsigned char value)
{
    m_bShowProgress = value;
}

unsigned char QlExchangeParams::IsShowProgress() const
{
    return m_bShowProgress;
}

void QlExchangeParams::SetTempPath(const QlString& value)
{
    m_strTempPath = value;
}

QlString QlExchangeParams::GetTempPath() const
{
    return m_strTempPath;
}

// No range check: zero and negative units are stored too, so code that divides by them must check
// first.
void QlExchangeParams::SetDesUnits(int value)
{
    m_nDesUnits = value;
}

int QlExchangeParams::GetDesUnits() const
{
    return m_nDesUnits;
}

void QlExchangeParams::SetImageGeoRefFileName(const QlString& value)
{
    m_strImageGeoRefFileName = value;
}

QlString QlExchangeParams::GetImageGeoRefFileName() const
{
    return m_strImageGeoRefFileName;
}

void QlExchangeParams::SetImageGeoRefFileType(int value)
{
    m_nImageGeoRefFileType = value;
}

int QlExchangeParams::GetImageGeoRefFileType() const
{
    return m_nImageGeoRefFileType;
}

// The constructor fills in "Layer", so a caller who wants no layer field has to pass an empty name
// explicitly.
void QlExchangeParams::SetLayerName(const QlString& value)
{
    m_strLayerName = value;
}

QlString QlExchangeParams::GetLayerName() const
{
    return m_strLayerName;
}

// The shared defaults come from the base constructor, which runs first. Points, lines, regions and
// texts are taken in with their attributes and styles, while the coordinate system and network
// topology are ignored. Both "has set" flags start at 0, so the initial CAD value 0 and grid value
// 1 do not count as the caller's choice.
QlImportParams::QlImportParams()
    : m_nDatasetEncType(QlDataCodec::encRaw), m_dToleranceGrain(0.0001), m_nSrcDefaultUnits(1000),
      m_nDgnUnitsSelected(2), m_nGridDataType(-1), m_strElevationName("Elevation"), m_bImportAsCADDataset(0),
      m_bImportPoint(1), m_bImportLine(1), m_bImportRegion(1), m_bImportText(1), m_bIgnoreCoordSys(1),
      m_bIgnoreAttribute(0), m_bIgnoreNetworkTopology(1), m_bIgnoreStyle(0), m_bBuildSpatialIndex(1),
      m_bHoldNoGeometryDataset(0), m_bImportAsGridDataset(1), m_bBuildPyramid(1), m_bHasSetImportAsCAD(0),
      m_bHasSetImportAsGrid(0)
{
}

// The base part is copied too, and so are the two "has set" flags: a copy of a record in which the
// caller chose still counts as chosen.
QlImportParams::QlImportParams(const QlImportParams& other) = default;

QlImportParams& QlImportParams::operator=(const QlImportParams& other) = default;

QlImportParams::~QlImportParams() = default;

// Each kind of dataset has its own name, empty until set. Nothing here checks that a name is valid
// or still free in a data source.
void QlImportParams::SetCADDatasetName(QlString value)
{
    m_strCADDatasetName = value;
}

QlString QlImportParams::GetCADDatasetName() const
{
    return m_strCADDatasetName;
}

void QlImportParams::SetPointDatasetName(QlString value)
{
    m_strPointDatasetName = value;
}

QlString QlImportParams::GetPointDatasetName() const
{
    return m_strPointDatasetName;
}

void QlImportParams::SetLineDatasetName(QlString value)
{
    m_strLineDatasetName = value;
}

QlString QlImportParams::GetLineDatasetName() const
{
    return m_strLineDatasetName;
}

void QlImportParams::SetRegionDatasetName(QlString value)
{
    m_strRegionDatasetName = value;
}

QlString QlImportParams::GetRegionDatasetName() const
{
    return m_strRegionDatasetName;
}

void QlImportParams::SetTextDatasetName(QlString value)
{
    m_strTextDatasetName = value;
}

QlString QlImportParams::GetTextDatasetName() const
{
    return m_strTextDatasetName;
}

void QlImportParams::SetRasterDatasetName(QlString value)
{
    m_strRasterDatasetName = value;
}

QlString QlImportParams::GetRasterDatasetName() const
{
    return m_strRasterDatasetName;
}

void QlImportParams::SetDgnColorMappingTableName(QlString value)
{
    m_strDgnColorMappingTableName = value;
}

QlString QlImportParams::GetDgnColorMappingTableName() const
{
    return m_strDgnColorMappingTableName;
}

void QlImportParams::SetDatasetEncType(QlDataCodec::CodecType value)
{
    m_nDatasetEncType = value;
}

QlDataCodec::CodecType QlImportParams::GetDatasetEncType() const
{
    return m_nDatasetEncType;
}

// Zero, negative and non-finite values are accepted and come back unchanged.
void QlImportParams::SetToleranceGrain(double value)
{
    m_dToleranceGrain = value;
}

double QlImportParams::GetToleranceGrain() const
{
    return m_dToleranceGrain;
}

void QlImportParams::SetSrcDefaultUnits(int value)
{
    m_nSrcDefaultUnits = value;
}

int QlImportParams::GetSrcDefaultUnits() const
{
    return m_nSrcDefaultUnits;
}

void QlImportParams::SetDgnUnitsSelected(int value)
{
    m_nDgnUnitsSelected = value;
}

int QlImportParams::GetDgnUnitsSelected() const
{
    return m_nDgnUnitsSelected;
}

void QlImportParams::SetGridDataType(int value)
{
    m_nGridDataType = value;
}

int QlImportParams::GetGridDataType() const
{
    return m_nGridDataType;
}

void QlImportParams::SetElevationName(const QlString& value)
{
    m_strElevationName = value;
}

QlString QlImportParams::GetElevationName() const
{
    return m_strElevationName;
}

// Passing 0 is a choice as well. Afterwards the value is 0 as in a fresh record, but the flag is
// 1, which keeps the two cases apart. Both assignments must stay together.
void QlImportParams::SetIsImportAsCADDataset(unsigned char asCad)
{
    m_bImportAsCADDataset = asCad;
    m_bHasSetImportAsCAD = 1;
}

unsigned char QlImportParams::IsImportAsCADDataset() const
{
    return m_bImportAsCADDataset;
}

// The four geometry switches are independent, and turning all of them off is accepted.
void QlImportParams::SetIsImportPoint(unsigned char value)
{
    m_bImportPoint = value;
}

unsigned char QlImportParams::IsImportPoint() const
{
    return m_bImportPoint;
}

void QlImportParams::SetIsImportLine(unsigned char value)
{
    m_bImportLine = value;
}

unsigned char QlImportParams::IsImportLine() const
{
    return m_bImportLine;
}

void QlImportParams::SetIsImportRegion(unsigned char value)
{
    m_bImportRegion = value;
}

unsigned char QlImportParams::IsImportRegion() const
{
    return m_bImportRegion;
}

void QlImportParams::SetIsImportText(unsigned char value)
{
    m_bImportText = value;
}

unsigned char QlImportParams::IsImportText() const
{
    return m_bImportText;
}

// The sense is inverted: 1, the default, leaves the file's coordinate system out, and a caller who
// wants it must pass 0.
void QlImportParams::SetIsIgnoreCoordSys(unsigned char value)
{
    m_bIgnoreCoordSys = value;
}

unsigned char QlImportParams::IsIgnoreCoordSys() const
{
    return m_bIgnoreCoordSys;
}

void QlImportParams::SetIsIgnoreAttribute(unsigned char value)
{
    m_bIgnoreAttribute = value;
}

unsigned char QlImportParams::IsIgnoreAttribute() const
{
    return m_bIgnoreAttribute;
}

void QlImportParams::SetIsIgnoreNetworkTopology(unsigned char value)
{
    m_bIgnoreNetworkTopology = value;
}

unsigned char QlImportParams::IsIgnoreNetworkTopology() const
{
    return m_bIgnoreNetworkTopology;
}

void QlImportParams::SetIsIgnoreStyle(unsigned char value)
{
    m_bIgnoreStyle = value;
}

unsigned char QlImportParams::IsIgnoreStyle() const
{
    return m_bIgnoreStyle;
}

void QlImportParams::SetIsBuildSpatialIndex(unsigned char value)
{
    m_bBuildSpatialIndex = value;
}

unsigned char QlImportParams::IsBuildSpatialIndex() const
{
    return m_bBuildSpatialIndex;
}

void QlImportParams::SetIsHoldNoGeometryDataset(unsigned char value)
{
    m_bHoldNoGeometryDataset = value;
}

unsigned char QlImportParams::IsHoldNoGeometryDataset() const
{
    return m_bHoldNoGeometryDataset;
}

// Since the value already starts at 1, a call with 1 on a fresh record changes just the flag that
// marks the choice.
void QlImportParams::SetIsImportAsGridDataset(unsigned char asGrid)
{
    m_bImportAsGridDataset = asGrid;
    m_bHasSetImportAsGrid = 1;
}

unsigned char QlImportParams::IsImportAsGridDataset() const
{
    return m_bImportAsGridDataset;
}

void QlImportParams::SetIsBuildPyramid(unsigned char value)
{
    m_bBuildPyramid = value;
}

unsigned char QlImportParams::IsBuildPyramid() const
{
    return m_bBuildPyramid;
}

// Read this before IsImportAsCADDataset, whose 0 alone may be either the default or a decision.
unsigned char QlImportParams::HasSetImportAsCADDataset() const
{
    return m_bHasSetImportAsCAD;
}

unsigned char QlImportParams::HasSetImportAsGridDataset() const
{
    return m_bHasSetImportAsGrid;
}

// Replaces the whole list instead of adding to it; an empty list clears it.
void QlImportParams::SetLayers(const QlList<QlString>& value)
{
    m_Layers = value;
}

QlList<QlString> QlImportParams::GetLayers() const
{
    return m_Layers;
}

QlDgnUnits::QlDgnUnits() : m_nMasterUnits(1000), m_nSubUnits(1000), m_strMasterName("m"), m_strSubName("mm") {}

// The DGN units take their defaults from their own constructor. The selected unit starts at 0 here
// but at 2 in an import record, so the two defaults are not interchangeable.
QlExportParams::QlExportParams() : m_nVersion(0), m_nDgnUnitsSelected(0) {}

QlExportParams::QlExportParams(const QlExportParams& other) = default;

QlExportParams& QlExportParams::operator=(const QlExportParams& other) = default;

QlExportParams::~QlExportParams() = default;

void QlExportParams::SetDatasetName(const QlString& value)
{
    m_strDatasetName = value;
}

QlString QlExportParams::GetDatasetName() const
{
    return m_strDatasetName;
}

void QlExportParams::SetVersion(int value)
{
    m_nVersion = value;
}

int QlExportParams::GetVersion() const
{
    return m_nVersion;
}

// The units are replaced as a whole. To change one name, take a copy from GetDgnUnits, edit it and
// set it back. The selected unit is a separate field and stays as it is.
void QlExportParams::SetDgnUnits(const QlDgnUnits& value)
{
    m_DgnUnits = value;
}

QlDgnUnits QlExportParams::GetDgnUnits() const
{
    return m_DgnUnits;
}

void QlExportParams::SetDgnUnitsSelected(int value)
{
    m_nDgnUnitsSelected = value;
}

int QlExportParams::GetDgnUnitsSelected() const
{
    return m_nDgnUnitsSelected;
}

}  // namespace Qel
