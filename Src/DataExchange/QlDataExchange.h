// QlDataExchange: the single entry for moving data between files and a data
// source. An import reads the file its parameters name into datasets of the
// attached data source; an export writes one dataset of it to a file. The
// file type decides between the vector and the raster exchanger, made fresh
// for every call; the entry fills it from the parameters and decides the
// names and types of the datasets an import may create. The data source
// stays the caller's.
#pragma once

#include "QlExchangeParams.h"
#include "VrDataExchangeApi.h"

namespace Qel {

class QlDataSource;
class QlExchangeFile;
class QlExchangeRaster;
class QlExchangeVector;

class VRDATAEXCHANGE_API QlDataExchange {
public:
    QlDataExchange() = default;
    QlDataExchange(const QlDataExchange&) = default;
    QlDataExchange& operator=(const QlDataExchange&) = default;
    virtual ~QlDataExchange() = default;

    // False, the attached one kept, for null.
    unsigned char AttachDataSource(QlDataSource* dataSource);
    QlDataSource* GetDataSource() const { return m_pDataSource; }
    // False (29555) without a data source; closes with 29551 or 29550.
    unsigned char Import(const QlImportParams& params);
    unsigned char Export(const QlExportParams& params);

private:
    unsigned char ImportVector(const QlImportParams& params);
    unsigned char ImportRaster(const QlImportParams& params);
    unsigned char ExportVector(const QlExportParams& params);
    unsigned char ExportRaster(const QlExportParams& params);
    // True for MapInfo files (11, 12).
    static unsigned char GetRecommendIsAsCAD(const QlImportParams& params);
    // True for the grid file types 142 to 145.
    static unsigned char GetRecommendIsAsGrid(const QlImportParams& params);
    // The explicit choice when made, else the recommendation.
    static unsigned char IsimportAsCADDataset(const QlImportParams& params);
    static unsigned char IsimportAsGridDataset(const QlImportParams& params);
    static void SetDatasetVectorInfo(QlExchangeVector* exchanger, const QlImportParams& params);
    static void SetDatasetRasterInfo(QlExchangeRaster* exchanger, const QlImportParams& params);
    static void CopyUserParams(QlExchangeFile* exchanger, const QlExchangeParams& params);

    QlDataSource* m_pDataSource = nullptr;
};

}  // namespace Qel
