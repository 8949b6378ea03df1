// QlFileRasterMembers: the description of a raster file that both raster
// parser bases carry (QlFileParseRaster with an int unit, QlFileRaster with a
// 64-bit one), with its accessors.
//
// The colour set holds each colour as red * 65536 + green * 256 + blue. Reverse
// means that row 0 of the file is the bottom row of the image. The members
// without a stated start value (georeference type, grid data type, block
// counts, unit, dataset type) start at 0 and are set by the exchanger or by
// the reader's OpenForRead before they are read.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Base/QlColorset.h"
#include "Base/QlString.h"
#include "Base/QlToolkit.h"

namespace Qel {

template <class Unit>
class QlFileRasterMembers {
public:
    void SetImageGeoRefFileName(const QlString& name) { m_strImageGeoRefFileName = name; }
    void SetImageGeoRefFileType(int type) { m_nImageGeoRefFileType = type; }
    void SetImageName(const QlString& name) { m_strImageName = name; }
    void SetGridDataType(int type) { m_nGridDataType = type; }
    void SetWidth(int width) { m_nWidth = width; }
    int GetWidth() const { return m_nWidth; }
    void SetHeight(int height) { m_nHeight = height; }
    int GetHeight() const { return m_nHeight; }
    void SetColBlocks(int count) { m_nColBlocks = count; }
    int GetColBlocks() const { return m_nColBlocks; }
    void SetRowBlocks(int count) { m_nRowBlocks = count; }
    int GetRowBlocks() const { return m_nRowBlocks; }
    void SetBounds(const QlRect2D& bounds) { m_rcBounds = bounds; }
    QlRect2D GetBounds() const { return m_rcBounds; }
    void SetPixelFormat(PixelFormat format) { m_PixelFormat = format; }
    PixelFormat GetPixelFormat() const { return m_PixelFormat; }
    void SetIBlockSize(int size) { m_nIBlockSize = size; }
    int GetIBlockSize() const { return m_nIBlockSize; }
    void SetColorset(const QlColorset& colours) { m_Colorset = colours; }
    QlColorset GetColorset() const { return m_Colorset; }
    void SetUnit(Unit unit) { m_nUnit = unit; }
    Unit GetUnit() const { return m_nUnit; }
    void SetBandCount(int count) { m_nBandCount = count; }
    int GetBandCount() const { return m_nBandCount; }
    void SetDatasetType(int type) { m_nDatasetType = type; }
    int GetDatasetType() const { return m_nDatasetType; }
    unsigned char IsMultiBand() const { return m_bMultiBand; }
    unsigned char IsScanline() const { return m_bScanline; }

protected:
    QlString m_strImageGeoRefFileName;
    int m_nImageGeoRefFileType = 0;
    QlString m_strImageName;
    int m_nGridDataType = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nColBlocks = 0;
    int m_nRowBlocks = 0;
    QlRect2D m_rcBounds;
    PixelFormat m_PixelFormat = static_cast<PixelFormat>(0);
    int m_nIBlockSize = 128;
    QlColorset m_Colorset;
    Unit m_nUnit = 0;
    int m_nBandCount = 0;
    int m_nDatasetType = 0;
    unsigned char m_bMultiBand = 0;
    unsigned char m_bScanline = 1;
    unsigned char m_bReverse = 0;
};

}  // namespace Qel
