// QlExchangeRaster: the exchanger of raster files (GeoTIFF and the other
// formats GDAL reads, BMP, JPEG, PNG). Its import reads a file through the
// raster reader of the parser factory into one raster dataset per band (one
// for a single-band file), copied by scan line or by block, placed by a
// georeference side file or else by the reader's bounds (the pixel extent
// for a band of a multi-band file), pyramids built when asked, each dataset
// saved and closed. Its export writes one raster dataset through a BMP, JPEG
// or PNG writer, top row first.
//
// The datasets are named by the import dataset info of the first of the
// types image, grid and DEM that the exchanger holds (the file's title when
// that name is empty), "_" and the band number added for a multi-band file,
// each made unique. A dataset whose pixels could not all be copied is
// deleted again; the import then answers false, the other bands' datasets
// staying.
//
// An export writes a temporary file beside the writer's path and renames it
// to that path (the path given, with the extension the writer chose) when
// every row was written, replacing a file there only then; a failure removes
// the temporary file alone.
#pragma once

#include "Base/QlString.h"
#include "QlExchangeFile.h"
#include "VrDataExchangeApi.h"

namespace Qel {

class QlDatasetRaster;
class QlFileParseRaster;

class VRDATAEXCHANGE_API QlExchangeRaster : public QlExchangeFile {
public:
    QlExchangeRaster();
    ~QlExchangeRaster() override;

    unsigned char ImportFile(QlDataSource* dataSource, const QlString& path) override;
    // Exports the dataset named by the dataset name.
    unsigned char ExportFile(QlDataSource* dataSource, const QlString& path) override;

    void SetImageGeoRefFileName(const QlString& name) { m_strImageGeoRefFileName = name; }
    const QlString& GetImageGeoRefFileName() const { return m_strImageGeoRefFileName; }
    void SetImageGeoRefFileType(int type) { m_nImageGeoRefFileType = type; }
    int GetImageGeoRefFileType() const { return m_nImageGeoRefFileType; }
    void SetGridDataType(int type) { m_nGridDataType = type; }
    int GetGridDataType() const { return m_nGridDataType; }
    // The name of the dataset the last import created last.
    const QlString& GetImportedDatasetName() const { return m_strImportedDatasetName; }
    void SetIsBuildPyramid(unsigned char build) { m_bBuildPyramid = build; }
    unsigned char IsBuildPyramid() const { return m_bBuildPyramid; }

    // The band count and dataset type a writer of the file type gets for a
    // pixel format.
    static void GetWriterBands(int fileType, PixelFormat format, int& bandCount, int& datasetType);

private:
    // The dataset of band b (0 for a single-band file); null after its record.
    QlDatasetRaster* CreateDataset(QlDataSource* dataSource, QlFileParseRaster* reader, const QlString& path,
                                   int band);
    // Copies, places and saves the band's dataset; false, the dataset
    // deleted, when its pixels could not all be copied.
    bool ImportBand(QlDataSource* dataSource, QlFileParseRaster* reader, const QlString& path, int band);
    static bool CopyByScanline(QlDatasetRaster* dataset, QlFileParseRaster* reader, int band);
    static bool CopyByBlock(QlDatasetRaster* dataset, QlFileParseRaster* reader, int band);

    QlString m_strImageGeoRefFileName;
    int m_nImageGeoRefFileType;
    int m_nGridDataType;
    QlString m_strImportedDatasetName;
    unsigned char m_bBuildPyramid;
};

}  // namespace Qel
