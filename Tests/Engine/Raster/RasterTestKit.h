// What the tests of the raster base share: a memory data source with a log
// opened per test, rasters made from a few numbers, and the value patterns
// written into them.
#pragma once

#include "Geometry/GeometryTestLog.h"
#include "MemoryDataSource.h"
#include "MemoryDatasetRaster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace RasterTest {

using namespace Qel;
using MemoryEngine::MemoryDataSource;
using MemoryEngine::MemoryDatasetRaster;

// A record of a raster: type, format, size, block side and codec.
inline QlDatasetRasterInfo Info(const char* name, QlDataset::DatasetType type, PixelFormat format, int width,
                                int height, int side = 100, QlDataCodec::CodecType codec = QlDataCodec::encRaw)
{
    QlDatasetRasterInfo info;
    info.m_strName = name;
    info.m_nType = type;
    info.m_nPixelFormat = format;
    info.m_nWidth = width;
    info.m_nHeight = height;
    info.m_nBlockSize = QlDatasetRasterInfo::IBSizeOption(side);
    info.m_nCodecType = codec;
    return info;
}

// The value written at (x, y): smooth, so the lossy codecs stay close, and
// within what the format holds.
inline double Pattern(PixelFormat format, int x, int y)
{
    switch (format) {
    case IPF_MONO: return ((x / 3 + y / 5) % 2) ? 1 : 0;
    case IPF_BYTE: return (x + y) % 1500 / 6;
    case IPF_RGB: return QlRGB(static_cast<unsigned char>(x / 4), static_cast<unsigned char>(y / 2),
                               static_cast<unsigned char>((x + y) / 6));
    case IPF_LONG: return x * 1000 + y - 70000;
    case IPF_FLOAT: return x * 0.25 - y * 0.5;
    default: return 100.0 + x * 0.125 + y * 0.0625;
    }
}

class RasterFixture : public GeometryTest::LoggedTest {
protected:
    void SetUp() override
    {
        GeometryTest::LoggedTest::SetUp();
        ASSERT_TRUE(source.Open());
    }

    // An open memory raster of the data source, or null.
    MemoryDatasetRaster* Raster(const QlDatasetRasterInfo& info, bool dense = false)
    {
        auto* raster = static_cast<MemoryDatasetRaster*>(source.CreateDatasetRaster(info));
        EXPECT_NE(raster, nullptr) << info.m_strName.Cstr();
        if (raster) {
            raster->SetDense(dense);
            EXPECT_TRUE(raster->Open());
        }
        return raster;
    }

    // The ids logged from the class since the last call, oldest first.
    static std::vector<int> IdsFrom(const char* path)
    {
        std::vector<int> ids = TakeIdsFrom(path);
        std::reverse(ids.begin(), ids.end());
        return ids;
    }

    static bool Logged(int id, QlLogFile::LogLevelType level = QlLogFile::LogError)
    {
        for (const QlLogItem& item : Records())
            if (static_cast<int>(item.m_nResID) == id && item.m_level == level)
                return true;
        return false;
    }

    MemoryDataSource source;
};

}  // namespace RasterTest
