/*
 * Carries out one import or export call by choosing the vector or the raster path from the file
 * type. Each path gets a new exchanger from the factory, copies the parameters into it, runs it
 * against the attached data source, destroys it and hands back its result. For an import, the
 * datasets to create are registered on the exchanger before the run. The attached data source
 * pointer is the one thing kept between calls, so it has to be set before Import, which refuses to
 * start without it.
 */
#include "QlDataExchange.h"

#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "QlExchangeFileFactory.h"
#include "QlExchangeRaster.h"
#include "QlExchangeVector.h"

namespace Qel {

namespace {

const int kMsgNoDataSource = 29555;  // no data source attached
const int kMsgImportDone = 29551;    // the import is done
const int kMsgImportFailed = 29550;  // the import failed
const int kMsgVectorStart = 29237;   // a vector import through the entry begins
const int kMsgVectorSetup = 30051;   // the vector exchanger is being set up

// Dataset type number for a CAD import; propose casts it to the engine's enumeration.
const int kCadType = 149;

}  // namespace

unsigned char QlDataExchange::AttachDataSource(QlDataSource* dataSource)
{
    if (!dataSource)
        return 0;
    m_pDataSource = dataSource;
    return 1;
}

unsigned char QlDataExchange::Import(const QlImportParams& params)
{
    if (!m_pDataSource) {
        QL_LOG(LogError, kMsgNoDataSource);
        return 0;
    }
    // The type list is wider than what the factory builds. Type 16, for example, counts as vector,
    // gets no exchanger and ends here as 0.
    const unsigned char ok = QlExchangeFile::IsVectorFileType(params.GetFileType()) ? ImportVector(params)
                                                                                    : ImportRaster(params);
    // Written for either outcome, so a file type without an exchanger also closes with 29550,
    // after the factory's own record. The missing data source above returns earlier and leaves
    // 29555 alone.
    QL_LOG(LogInfo, ok ? kMsgImportDone : kMsgImportFailed);
    return ok;
}

unsigned char QlDataExchange::Export(const QlExportParams& params)
{
    // The result goes back as it is, with no closing record like the one Import writes.
    return QlExchangeFile::IsVectorFileType(params.GetFileType()) ? ExportVector(params) : ExportRaster(params);
}

unsigned char QlDataExchange::GetRecommendIsAsCAD(const QlImportParams& params)
{
    const int type = params.GetFileType();
    // A shape file gets no such recommendation, so by default it is split into datasets by
    // geometry type.
    return type == QlFileTypeMapInfoTab || type == QlFileTypeMapInfoMif;
}

unsigned char QlDataExchange::GetRecommendIsAsGrid(const QlImportParams& params)
{
    const int type = params.GetFileType();
    // This is a range test, so a new file type numbered between the two ends would be imported as
    // a grid by default.
    return type >= QlFileTypeGrd && type <= QlFileTypeGridOther;
}

unsigned char QlDataExchange::IsimportAsCADDataset(const QlImportParams& params)
{
    // The separate "has set" flag tells an explicit no from no choice at all: a MapInfo file with
    // the choice set to false is split by geometry type, while one with no choice becomes CAD.
    return params.HasSetImportAsCADDataset() ? params.IsImportAsCADDataset() : GetRecommendIsAsCAD(params);
}

unsigned char QlDataExchange::IsimportAsGridDataset(const QlImportParams& params)
{
    return params.HasSetImportAsGridDataset() ? params.IsImportAsGridDataset() : GetRecommendIsAsGrid(params);
}

void QlDataExchange::SetDatasetVectorInfo(QlExchangeVector* exchanger, const QlImportParams& params)
{
    const QlString title = QlFile::GetTitle(params.GetFilePathName());
    const QlDataCodec::CodecType codec = params.GetDatasetEncType();
    // Registers one dataset under the caller's name, or under the file title plus a suffix when
    // that name is empty. With the title "roads" the defaults are roads_P, roads_L, roads_R and
    // roads_T, which keeps the datasets of one file apart. The type is an int so that kCadType and
    // the enumerators can both be passed.
    auto propose = [&](int type, const QlString& name, const char* suffix) {
        exchanger->SetImportDatasetInfo(static_cast<QlDataset::DatasetType>(type),
                                        name.IsEmpty() ? title + suffix : name, codec);
    };
    // A CAD import registers a single dataset, named by the bare title if need be, and returns
    // before the point, line, region and text switches are looked at.
    if (IsimportAsCADDataset(params)) {
        propose(kCadType, params.GetCADDatasetName(), "");
        return;
    }
    // The four switches are independent: each one that is on adds an entry, and with all of them
    // off nothing is registered.
    if (params.IsImportPoint())
        propose(QlDataset::Point, params.GetPointDatasetName(), "_P");
    if (params.IsImportLine())
        propose(QlDataset::Line, params.GetLineDatasetName(), "_L");
    if (params.IsImportRegion())
        propose(QlDataset::Region, params.GetRegionDatasetName(), "_R");
    if (params.IsImportText())
        propose(QlDataset::Text, params.GetTextDatasetName(), "_T");
}

void QlDataExchange::SetDatasetRasterInfo(QlExchangeRaster* exchanger, const QlImportParams& params)
{
    const QlString name = params.GetRasterDatasetName();
    // A raster import registers exactly one dataset, and the grid or image decision reaches the
    // exchanger only as the type of that entry. The default name is the title without a suffix.
    exchanger->SetImportDatasetInfo(IsimportAsGridDataset(params) ? QlDataset::Grid : QlDataset::Image,
                                    name.IsEmpty() ? QlFile::GetTitle(params.GetFilePathName()) : name,
                                    params.GetDatasetEncType());
}

void QlDataExchange::CopyUserParams(QlExchangeFile*, const QlExchangeParams&) {}

unsigned char QlDataExchange::ImportVector(const QlImportParams& params)
{
    // On null the factory has already logged the reason, so nothing more is logged here.
    QlExchangeVector* exchanger = QlExchangeFileFactory::CreateExchangeVector(params.GetFileType());
    if (!exchanger)
        return 0;
    QL_LOG(LogDebug, kMsgVectorStart);
    QL_LOG(LogDebug, kMsgVectorSetup);
    // All settings must be in place before the run below, because the new exchanger otherwise
    // works with its constructor's defaults, such as destination units of 1000.
    exchanger->SetFileType(params.GetFileType());
    SetDatasetVectorInfo(exchanger, params);
    exchanger->SetSymbolStyleMapper(params.GetSymbolStyleMapper());
    exchanger->SetPenStyleMapper(params.GetPenStyleMapper());
    exchanger->SetBrushStyleMapper(params.GetBrushStyleMapper());
    exchanger->SetFontStyleMapper(params.GetfontStyleMapper());
    exchanger->SetTempPath(params.GetTempPath());
    exchanger->SetShowProgress(params.IsShowProgress());
    exchanger->SetDesUnits(params.GetDesUnits());
    exchanger->SetToleranceGrain(params.GetToleranceGrain());
    exchanger->SetIsIgnoreAttribute(params.IsIgnoreAttribute());
    exchanger->SetIsIgnoreCoordSys(params.IsIgnoreCoordSys());
    exchanger->SetIsIgnoreNetworkTopology(params.IsIgnoreNetworkTopology());
    exchanger->SetIsIgnoreStyle(params.IsIgnoreStyle());
    exchanger->SetIsBuildSpatialIndex(params.IsBuildSpatialIndex());
    exchanger->SetDgnColorMappingTableName(params.GetDgnColorMappingTableName());
    exchanger->SetLayers(params.GetLayers());
    exchanger->SetLayerFieldName(params.GetLayerName());
    exchanger->SetElevationName(params.GetElevationName());
    exchanger->SetIsHoldNoGeometryDataset(params.IsHoldNoGeometryDataset());
    CopyUserParams(exchanger, params);
    // Asks the same question as SetDatasetVectorInfo did, so the operation chosen matches the
    // registered datasets. Change the rule in IsimportAsCADDataset, not in one of the two places.
    const unsigned char ok = IsimportAsCADDataset(params)
                                 ? exchanger->ImportFileAsCAD(m_pDataSource, params.GetFilePathName())
                                 : exchanger->ImportFile(m_pDataSource, params.GetFilePathName());
    // The result is held in ok so that the exchanger is destroyed after success and failure alike.
    QlExchangeFileFactory::DestroyExchangeVector(exchanger);
    return ok;
}

unsigned char QlDataExchange::ImportRaster(const QlImportParams& params)
{
    QlExchangeRaster* exchanger = QlExchangeFileFactory::CreateExchangeRaster(params.GetFileType());
    if (!exchanger)
        return 0;
    // The raster exchanger is given the path as a member as well as through ImportFile; the vector
    // import passes it only with the run.
    exchanger->SetFilePathName(params.GetFilePathName());
    exchanger->SetFileType(params.GetFileType());
    SetDatasetRasterInfo(exchanger, params);
    exchanger->SetTempPath(params.GetTempPath());
    exchanger->SetShowProgress(params.IsShowProgress());
    exchanger->SetIsIgnoreAttribute(params.IsIgnoreAttribute());
    exchanger->SetIsIgnoreCoordSys(params.IsIgnoreCoordSys());
    exchanger->SetImageGeoRefFileType(params.GetImageGeoRefFileType());
    exchanger->SetImageGeoRefFileName(params.GetImageGeoRefFileName());
    exchanger->SetGridDataType(params.GetGridDataType());
    exchanger->SetIsBuildPyramid(params.IsBuildPyramid());
    CopyUserParams(exchanger, params);
    // There is no CAD branch here, since the raster exchanger keeps the base ImportFileAsCAD,
    // which just answers 0.
    const unsigned char ok = exchanger->ImportFile(m_pDataSource, params.GetFilePathName());
    QlExchangeFileFactory::DestroyExchangeRaster(exchanger);
    return ok;
}

unsigned char QlDataExchange::ExportVector(const QlExportParams& params)
{
    // An export names one existing dataset through SetDatasetName instead of registering datasets
    // to create.
    QlExchangeVector* exchanger = QlExchangeFileFactory::CreateExchangeVector(params.GetFileType());
    if (!exchanger)
        return 0;
    exchanger->SetFileType(params.GetFileType());
    exchanger->SetDatasetName(params.GetDatasetName());
    exchanger->SetDesUnits(params.GetDesUnits());
    exchanger->SetVersion(params.GetVersion());
    exchanger->SetLayerFieldName(params.GetLayerName());
    exchanger->SetTempPath(params.GetTempPath());
    exchanger->SetShowProgress(params.IsShowProgress());
    CopyUserParams(exchanger, params);
    const unsigned char ok = exchanger->ExportFile(m_pDataSource, params.GetFilePathName());
    QlExchangeFileFactory::DestroyExchangeVector(exchanger);
    return ok;
}

unsigned char QlDataExchange::ExportRaster(const QlExportParams& params)
{
    // Destination units are not passed on for a raster export, so the exchanger keeps the value it
    // was constructed with.
    QlExchangeRaster* exchanger = QlExchangeFileFactory::CreateExchangeRaster(params.GetFileType());
    if (!exchanger)
        return 0;
    exchanger->SetFileType(params.GetFileType());
    exchanger->SetDatasetName(params.GetDatasetName());
    exchanger->SetTempPath(params.GetTempPath());
    exchanger->SetShowProgress(params.IsShowProgress());
    exchanger->SetVersion(params.GetVersion());
    exchanger->SetImageGeoRefFileType(params.GetImageGeoRefFileType());
    exchanger->SetImageGeoRefFileName(params.GetImageGeoRefFileName());
    CopyUserParams(exchanger, params);
    const unsigned char ok = exchanger->ExportFile(m_pDataSource, params.GetFilePathName());
    QlExchangeFileFactory::DestroyExchangeRaster(exchanger);
    return ok;
}

}  // namespace Qel
