// Stored blocks of the ODBC raster datasets from arbitrary bytes, without a
// server: the first byte picks one of four layouts (DCT and zip images, grid
// and zip grids), the next four are VnSize, the rest VnRaster. Every block
// comes back with its dataset's layout, decoded or empty.
#include "ODBCEngine/QlODBCDatasetRaster.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Qel;

namespace {

class FuzzRaster : public QlODBCDatasetRaster {
public:
    FuzzRaster(PixelFormat format, DatasetType type, int codec)
    {
        m_info.m_strName = m_info.m_strTableName = "Fuzz";
        m_info.m_nType = type;
        m_info.m_nPixelFormat = format;
        m_info.m_nWidth = 200;
        m_info.m_nHeight = 100;
        m_info.m_nBlockSize = QlDatasetRasterInfo::IBS_64;
        m_info.m_nCodecType = static_cast<QlDataCodec::CodecType>(codec);
        if (!ValidateInfo())
            abort();
    }
};

FuzzRaster& Pick(unsigned char which)
{
    static FuzzRaster rasters[4] = {{IPF_RGB, QlDataset::Image, 8},
                                    {IPF_BYTE, QlDataset::Image, 11},
                                    {IPF_LONG, QlDataset::Grid, 9},
                                    {IPF_FLOAT, QlDataset::DEM, 11}};
    return rasters[which % 4];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    FuzzRaster& raster = Pick(data[0]);
    int32_t stored = 0;
    std::memcpy(&stored, data + 1, 4);
    const int row = data[1] % 2, col = data[2] % 4;
    QlImgBlock* block = raster.BlockFromStored(row, col, stored, size > 5 ? data + 5 : nullptr, size - 5);
    if (!block || block->GetByteSize() != raster.GetBlockByteSize() || block->GetValidSize().cx < 1 ||
        block->GetValidSize().cx > 64 || block->GetValidSize().cy < 1 || block->GetValidSize().cy > 64)
        abort();
    delete block;
    return 0;
}
