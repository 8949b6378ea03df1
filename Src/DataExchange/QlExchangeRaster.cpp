/*
 * Imports a raster file into datasets of a data source and exports a raster dataset to a file.
 * ImportFile opens a reader for the file type and runs ImportBand once per band, or once for a
 * single-band file; each run creates a dataset, copies the pixels, places it on the map and saves
 * it. CreateDataset leaves the name it chose in m_strImportedDatasetName, by which ImportBand
 * deletes a dataset whose copy failed. ExportFile writes to a temporary file and renames it at the
 * end. Every reader or writer obtained from the parser factory is given back to it.
 */
#include "QlExchangeRaster.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetRaster.h"
#include "Engine/QlDatasetRasterInfo.h"
#include "FileParser/QlFileParseFactory.h"
#include "FileParser/QlFileParseRaster.h"
#include "FileParser/QlFileParseToolkit.h"
#include "Geometry/QlImgBlock.h"
#include "Geometry/QlImgScanline.h"
#include "QlExchangeExport.h"
#include "QlFileImageGeoRef.h"

namespace Qel {

namespace {

// Message numbers of the log. Those marked %d go through LogNumber, which fills in the band, and
// those marked %s through QL_LOG_NAMED with a path or dataset name.
const int kMsgImportStart = 29438;   // a raster import begins
const int kMsgNoDataSource = 29555;  // no data source
const int kMsgEmptyPath = 30033;     // no file path
const int kMsgNoParser = 29236;      // no parser for the file type
const int kMsgCannotRead = 29526;    // the reader does not open the file (%s)
const int kMsgBandStart = 29718;     // importing band %d
const int kMsgBandDone = 29395;      // band %d imported
const int kMsgSingleStart = 29715;   // importing the single band
const int kMsgSingleDone = 29394;    // the single band imported
const int kMsgImportDone = 29400;    // the raster import is done
const int kMsgNoDataset = 29239;     // no dataset made (%s)
const int kMsgCopyFailed = 30076;    // pixels not copied / rows not written
const int kMsgNotRaster = 29094;     // the dataset is not of the file's kind
const int kMsgCannotWrite = 29794;   // the writer does not open the file (%s)

const int kFileTypeBmp = 121;

// The id serves twice: it selects the format text that takes the value, and it is the number under
// which the line is logged.
void LogNumber(int id, int value)
{
    QlString text;
    text.Format(static_cast<unsigned int>(id), value);
    QL_LOG_TEXT(LogDebug, id, text);
}

// Top must lie above bottom, as y grows upward. A rectangle of four zeros fails the strict
// comparisons, and infinite or NaN edges fail the finite test.
bool NonEmpty(const QlRect2D& rect)
{
    return std::isfinite(rect.left) && std::isfinite(rect.right) && std::isfinite(rect.top) &&
           std::isfinite(rect.bottom) && rect.left < rect.right && rect.bottom < rect.top;
}

// A name beside path that no file holds: the title with a marker and a
// number, and path's extension, so that a writer changing the extension
// still writes a temporary name.
QlString TemporaryPath(const QlString& path)
{
    // The parts are joined without separators, so the directory must bring its trailing slash and
    // the extension its dot. For map.bmp the first candidate is map~ql1.bmp, then map~ql2.bmp if
    // that one exists.
    QlString dir, title, ext;
    QlFile::SplitPath(path, dir, title, ext);
    for (unsigned int n = 1; n < 100000; ++n) {
        QlString name;
        name.Format("%s%s~ql%u%s", dir.Cstr(), title.Cstr(), n, ext.Cstr());
        if (!QlFile::IsExist(name))
            return name;
    }
    // All 99999 names are taken. ExportFile treats the empty result like a file that cannot be
    // opened.
    return QlString();
}

}  // namespace

// The same starting values as in the parameter records: georeference type 0, grid data type -1,
// pyramid built.
QlExchangeRaster::QlExchangeRaster() : m_nImageGeoRefFileType(0), m_nGridDataType(-1), m_bBuildPyramid(1) {}

QlExchangeRaster::~QlExchangeRaster() = default;

// File types other than BMP get one band and dataset type 0. For BMP, format 24 gives three bands,
// formats 1, 4, 8 and 16 give one, and any other format gives zero bands.
void QlExchangeRaster::GetWriterBands(int fileType, PixelFormat format, int& bandCount, int& datasetType)
{
    bandCount = 1;
    datasetType = 0;
    if (fileType != kFileTypeBmp)
        return;
    switch (static_cast<int>(format)) {
    case 1:
    case 4:
    case 8:
    case 16: datasetType = 1; break;
    case 24: bandCount = 3; datasetType = 1; break;
    default: bandCount = 0; break;
    }
}

QlDatasetRaster* QlExchangeRaster::CreateDataset(QlDataSource* dataSource, QlFileParseRaster* reader,
                                                 const QlString& path, int band)
{
    QlImportDatasetInfo chosen;
    QlDataset::DatasetType type = QlDataset::Image;
    bool found = false;
    // The order is the preference: the first type for which GetImportDatasetInfo has an answer
    // wins, so an image goes before a grid and a grid before a DEM.
    for (QlDataset::DatasetType t : {QlDataset::Image, QlDataset::Grid, QlDataset::DEM}) {
        if (GetImportDatasetInfo(t, chosen)) {
            type = t;
            found = true;
            break;
        }
    }
    if (!found) {
        QL_LOG_NAMED(LogError, kMsgNoDataset, m_strImportedDatasetName);
        return nullptr;
    }
    // Without a configured name the file's title is used. The data source then turns it into a
    // name not yet in use.
    QlString name = chosen.m_strName.IsEmpty() ? QlFile::GetTitle(path) : chosen.m_strName;
    m_strImportedDatasetName = dataSource->GetUnoccupiedDatasetName(name);
    // Bands get their number appended before the name is made unique: band 2 of "dem" asks for
    // "dem_2". This replaces the name found just above.
    if (reader->IsMultiBand())
        m_strImportedDatasetName = dataSource->GetUnoccupiedDatasetName(name + "_" + QlString::From(band));
    QlDatasetRasterInfo info;
    info.m_strName = m_strImportedDatasetName;
    info.m_nType = type;
    info.m_nCodecType = chosen.m_nCodecType;
    info.m_nPixelFormat = reader->GetPixelFormat();
    info.m_nWidth = reader->GetWidth();
    info.m_nHeight = reader->GetHeight();
    info.m_nBlockSize = static_cast<QlDatasetRasterInfo::IBSizeOption>(reader->GetIBlockSize());
    info.m_colorset = reader->GetColorset();
    // Pixel coordinates with the origin at the lower left: an image of 640 by 480 spans 0 to 640
    // across and 0 to 480 upward. ImportBand sets the real position later.
    info.m_bounds = QlRect2D(0, info.m_nHeight, info.m_nWidth, 0);
    QlDatasetRaster* dataset = nullptr;
    // A reader that reports no width, height or block size ends in the same error as a creation
    // that fails.
    if (info.m_nWidth > 0 && info.m_nHeight > 0 && info.m_nBlockSize > 0)
        dataset = dataSource->CreateDatasetRaster(info);
    if (!dataset) {
        QL_LOG_NAMED(LogError, kMsgNoDataset, m_strImportedDatasetName);
        return nullptr;
    }
    dataset->SetNoValue(reader->GetNoValue());
    return dataset;
}

bool QlExchangeRaster::CopyByScanline(QlDatasetRaster* dataset, QlFileParseRaster* reader, int band)
{
    const int width = dataset->GetWidth();
    const int height = dataset->GetHeight();
    // At least 1, because rows are divided by it below.
    const int side = std::max(dataset->GetBlockSize(), 1);
    QlImgScanline line;
    line.SetPixelFormat(dataset->GetPixelFormat());
    line.SetWidth(width);
    line.SetWidthBytes(QlFileParseToolkit::GetWidthBytes(dataset->GetPixelFormat(), width));
    const bool reverse = reader->IsReverse() != 0;
    bool complete = true;
    int cachedRow = -1;
    for (int r = 0; r < height; ++r) {
        // Row r counts in file order, the target row in the dataset. With 100 rows in a reversed
        // file, row 0 lands in row 99 and row 99 in row 0.
        const int target = reverse ? height - 1 - r : r;
        // The cache changes just when the target enters another row of blocks. With 100 rows in
        // reverse and blocks of 64, block row 1 serves rows 99 to 64, then block row 0 the rest.
        // The block count is rounded up, so a width of 1000 with blocks of 256 caches 4 columns,
        // the last partly filled.
        if (target / side != cachedRow) {
            cachedRow = target / side;
            dataset->ReleaseAllBlock();
            dataset->CacheByBlock(0, cachedRow, (width + side - 1) / side, 1);
        }
        // A row that fails to read is not stored. The loop still goes on, and the false result
        // makes ImportBand delete the dataset.
        if (!reader->ReadScanLine(line, r, band) || !dataset->SetScanline(target, 0, line))
            complete = false;
    }
    dataset->ReleaseAllBlock();
    return complete;
}

bool QlExchangeRaster::CopyByBlock(QlDatasetRaster* dataset, QlFileParseRaster* reader, int band)
{
    bool complete = true;
    const int rows = reader->GetRowBlocks();
    const int columns = reader->GetColBlocks();
    for (int i = 0; i < rows; ++i) {
        // CacheByBlock takes the column before the row, whereas GetBlockAt and ReadBlock take the
        // row first.
        dataset->CacheByBlock(0, i, columns, 1);
        for (int j = 0; j < columns; ++j) {
            QlImgBlock* block = nullptr;
            if (!dataset->GetBlockAt(i, j, block) || !block || !reader->ReadBlock(block, i, j, band)) {
                complete = false;
                continue;
            }
            // ReadBlock fills the block's memory directly, so the change has to be marked here; a
            // block that failed stays unmarked.
            block->SetModifiedFlag(1);
        }
    }
    dataset->ReleaseAllBlock();
    return complete;
}

bool QlExchangeRaster::ImportBand(QlDataSource* dataSource, QlFileParseRaster* reader, const QlString& path,
                                  int band)
{
    // Band 0 stands for a file with a single band; bands of a multi-band file count from 1.
    QlDatasetRaster* dataset = CreateDataset(dataSource, reader, path, band);
    if (!dataset)
        return false;
    const bool copied = reader->IsScanline() ? CopyByScanline(dataset, reader, band)
                                             : CopyByBlock(dataset, reader, band);
    // A partly filled dataset is not kept. CreateDataset has just set the name, so it refers to
    // this band's dataset.
    if (!copied) {
        QL_LOG(LogError, kMsgCopyFailed);
        dataSource->DeleteDataset(m_strImportedDatasetName);
        return false;
    }
    // With no georeference file configured, its name is derived from the raster's path by the rule
    // of the configured type. If Create gives no object for that type, the raster's own path stays
    // in place.
    if (m_strImageGeoRefFileName.IsEmpty()) {
        m_strImageGeoRefFileName = path;
        if (std::unique_ptr<QlFileImageGeoRef> side{QlFileImageGeoRef::Create(m_nImageGeoRefFileType)})
            side->MakeFileName(m_strImageGeoRefFileName);
    }
    if (!QlFileImageGeoRef::ApplyToDataset(dataset, m_strImageGeoRefFileName, m_nImageGeoRefFileType, path)) {
        const QlRect2D bounds = reader->GetBounds();
        const QlRect2D pixels(0, dataset->GetHeight(), dataset->GetWidth(), 0);
        // Used when no georeference could be applied. The reader's bounds count just for a
        // single-band file and when they enclose an area; otherwise the dataset keeps pixel
        // coordinates.
        dataset->SetGeoReference(!reader->IsMultiBand() && NonEmpty(bounds) ? bounds : pixels);
    }
    // Built after the copy, since its reduced levels are drawn from the finished pixels.
    if (m_bBuildPyramid)
        dataset->BuildPyramid(1);
    dataset->SaveInfo();
    dataset->Close();
    return true;
}

unsigned char QlExchangeRaster::ImportFile(QlDataSource* dataSource, const QlString& path)
{
    QL_LOG(LogDebug, kMsgImportStart);
    if (!dataSource) {
        QL_LOG(LogError, kMsgNoDataSource);
        return 0;
    }
    if (path.IsEmpty()) {
        QL_LOG(LogError, kMsgEmptyPath);
        return 0;
    }
    QlFileParseRaster* reader = QlFileParseFactory::CreateFileRaster(m_nFileType);
    if (!reader) {
        QL_LOG(LogError, kMsgNoParser);
        return 0;
    }
    // The unit and georeference settings are handed over before the file is opened, so that the
    // reader has them while opening.
    reader->SetUnit(dataSource->GetPrjCoordSys().GetUnit());
    reader->SetImageGeoRefFileName(m_strImageGeoRefFileName);
    reader->SetImageGeoRefFileType(m_nImageGeoRefFileType);
    if (!reader->OpenForRead(path)) {
        QL_LOG_NAMED(LogError, kMsgCannotRead, path);
        QlFileParseFactory::DestroyFileRaster(reader);
        return 0;
    }
    bool result = false;
    if (reader->IsMultiBand()) {
        const int bands = reader->GetBandCount();
        // A multi-band file that reports no bands is a failure. One failed band makes the whole
        // result 0, yet the remaining bands are still tried and the datasets of successful ones
        // stay in the data source.
        result = bands > 0;
        for (int b = 1; b <= bands; ++b) {
            LogNumber(kMsgBandStart, b);
            if (!reader->BeginRead(b) || !ImportBand(dataSource, reader, path, b))
                result = false;
            reader->EndRead();
            LogNumber(kMsgBandDone, b);
        }
    } else if (reader->BeginRead(1)) {
        LogNumber(kMsgSingleStart, 0);
        result = ImportBand(dataSource, reader, path, 0);
        reader->EndRead();
        if (result)
            QL_LOG(LogDebug, kMsgSingleDone);
    }
    reader->Close();
    QlFileParseFactory::DestroyFileRaster(reader);
    if (result)
        QL_LOG(LogDebug, kMsgImportDone);
    return result ? 1 : 0;
}

unsigned char QlExchangeRaster::ExportFile(QlDataSource* dataSource, const QlString& path)
{
    QlDataset* found = ExchangeExport::FindDataset(dataSource, path, m_strDatasetName, kMsgNoDataSource);
    if (!found)
        return 0;
    // The dataset must both report itself as raster and be of the raster class; failing either
    // gives the same message.
    QlDatasetRaster* dataset = found->IsRaster() ? dynamic_cast<QlDatasetRaster*>(found) : nullptr;
    if (!dataset) {
        QL_LOG(LogError, kMsgNotRaster);
        return 0;
    }
    dataset->Open();
    QlFileParseRaster* writer = QlFileParseFactory::CreateFileRaster(m_nFileType);
    if (!writer) {
        QL_LOG(LogError, kMsgNoParser);
        return 0;
    }
    const int height = dataset->GetHeight();
    // Size, bounds, colours, format and bands are all set before OpenForWrite, so the writer knows
    // them when it creates the file.
    writer->SetWidth(dataset->GetWidth());
    writer->SetHeight(height);
    writer->SetBounds(dataset->GetBounds());
    writer->SetColorset(dataset->GetColorset());
    writer->SetPixelFormat(dataset->GetPixelFormat());
    int bandCount = 1, datasetType = 0;
    GetWriterBands(m_nFileType, dataset->GetPixelFormat(), bandCount, datasetType);
    writer->SetBandCount(bandCount);
    writer->SetDatasetType(datasetType);

    const QlString temporary = TemporaryPath(path);
    // An opening that fails may already have created a file, possibly under another extension, so
    // the path the writer reports is removed. It must be asked for before the writer is destroyed.
    if (temporary.IsEmpty() || !writer->OpenForWrite(temporary)) {
        QL_LOG_NAMED(LogError, kMsgCannotWrite, path);
        if (!writer->GetWrittenPath().IsEmpty() && QlFile::IsExist(writer->GetWrittenPath()))
            QlFile::Delete(writer->GetWrittenPath());
        QlFileParseFactory::DestroyFileRaster(writer);
        return 0;
    }
    // The writer may have changed the extension. The actual path is copied now because it is
    // needed after the writer is gone.
    const QlString written = writer->GetWrittenPath().IsEmpty() ? temporary : writer->GetWrittenPath();
    writer->BeginWrite();  // the BMP and PNG writers answer false and still write
    // A dataset without rows counts as a failed export, as the loop would otherwise have nothing
    // to object to.
    bool complete = height > 0;
    QlImgScanline line;
    const bool reverse = writer->IsReverse() != 0;
    // One row of blocks cached at a time: the cache's search grows with
    // the blocks it holds.
    const int side = std::max(dataset->GetBlockSize(), 1);
    int cachedRow = -1;
    for (int r = 0; r < height; ++r) {
        // Here r is the row in the file and source the row in the dataset: with 100 rows and a
        // reversed format, the first row written is row 99.
        const int source = reverse ? height - 1 - r : r;
        if (source / side != cachedRow) {
            cachedRow = source / side;
            dataset->ReleaseAllBlock();
            dataset->CacheByBlock(0, cachedRow, dataset->GetColBlockCount(), 1);
        }
        if (!dataset->GetScanline(source, line, 0) || !writer->WriteScanLine(r, line))
            complete = false;
    }
    dataset->ReleaseAllBlock();
    writer->EndWrite();
    writer->Close();
    QlFileParseFactory::DestroyFileRaster(writer);
    // Checked after closing, so the incomplete temporary file is no longer held by the writer when
    // it is deleted. The target path has not been touched yet.
    if (!complete) {
        QlFile::Delete(written);
        QL_LOG(LogError, kMsgCopyFailed);
        return 0;
    }
    const QlString ext = QlFile::GetExt(written);
    // The target takes over the extension really written: a path ending in .dat whose writer
    // produced .bmp ends as .bmp, so the result may differ from the path passed in.
    const QlString target = ext.IsEmpty() ? path : QlFile::ChangeExt(path, ext);
    if (!QlFile::Rename(written, target)) {
        QlFile::Delete(written);
        QL_LOG_NAMED(LogError, kMsgCannotWrite, target);
        return 0;
    }
    return 1;
}

}  // namespace Qel
