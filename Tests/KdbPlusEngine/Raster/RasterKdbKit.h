// What the raster tests of the file database share: a file database per
// test, raster records made from a few numbers, the patterns written into
// rasters, and the stored files of a dataset read and changed in place.
#pragma once

#include "KdbPlusEngine/KdbBytes.h"
#include "KdbPlusEngine/KdbSourceTestUtil.h"
#include "KdbPlusEngine/QlKdbPlusDatasetRaster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace RasterKdb {

using namespace Qel;
using namespace KdbTest;

inline QlDatasetRasterInfo Info(const char* name, QlDataset::DatasetType type, PixelFormat format, int width,
                                int height, int side = 128, int codec = 0)
{
    QlDatasetRasterInfo info;
    info.m_strName = name;
    info.m_nType = type;
    info.m_nPixelFormat = format;
    info.m_nWidth = width;
    info.m_nHeight = height;
    info.m_nBlockSize = QlDatasetRasterInfo::IBSizeOption(side);
    info.m_nCodecType = QlDataCodec::CodecType(codec);
    return info;
}

// Smooth values within what the format holds, so lossy codecs stay close.
inline unsigned int Pattern(PixelFormat format, int x, int y)
{
    switch (format) {
    case IPF_MONO: return ((x / 3 + y / 5) % 2) ? 1u : 0u;
    case IPF_BYTE: return unsigned((x + y) % 1500 / 6);
    default: return QlRGB(static_cast<unsigned char>(x / 4), static_cast<unsigned char>(y / 2),
                          static_cast<unsigned char>((x + y) / 6));
    }
}

inline void WritePattern(QlDatasetRaster* raster)
{
    const PixelFormat format = raster->GetPixelFormat();
    for (int y = 0; y < raster->GetHeight(); ++y)
        for (int x = 0; x < raster->GetWidth(); ++x) {
            if (format == IPF_RGB)
                raster->SetPixel(x, y, Pattern(format, x, y));
            else
                raster->SetValue(x, y, Pattern(format, x, y));
        }
}

// The largest difference of a byte (24 bits) or a value from the pattern.
inline double PatternError(QlDatasetRaster* raster)
{
    const PixelFormat format = raster->GetPixelFormat();
    double worst = 0;
    for (int y = 0; y < raster->GetHeight(); ++y)
        for (int x = 0; x < raster->GetWidth(); ++x) {
            const unsigned int want = Pattern(format, x, y);
            if (format == IPF_RGB) {
                const unsigned int got = raster->GetPixel(x, y);
                for (int c = 0; c < 3; ++c) {
                    const double d = std::abs(int((got >> (8 * c)) & 0xFF) - int((want >> (8 * c)) & 0xFF));
                    worst = d > worst ? d : worst;
                }
            } else {
                const double d = std::abs(raster->GetValue(x, y) - double(want));
                worst = d > worst ? d : worst;
            }
        }
    return worst;
}

// The data source with its protected copies reachable.
class KdbTestSource : public QlKdbPlusDataSource {
public:
    using QlKdbPlusDataSource::CopyDatasetLocal;
    using QlKdbPlusDataSource::CopyZippedRasterLocal;
};

// A file database of its own, with the data source that uses it.
class KdbRasterFixture : public ::testing::Test {
protected:
    explicit KdbRasterFixture(const char* tag = "raster") : dir(tag), server(dir.File("r.kdb")) {}
    void SetUp() override
    {
        RestartLog();
        ASSERT_TRUE(CreateDatabase(server));
        Reopen();
    }
    void TearDown() override
    {
        source.Close();
        QlLogFile::GetInstance(true).Close(1);
    }
    void Reopen()
    {
        source.Close();
        source.GetConnectionInfo().m_strServer = server.c_str();
        ASSERT_TRUE(source.Open());
    }
    QlKdbPlusDatasetRaster* Raster(const char* name)
    {
        return dynamic_cast<QlKdbPlusDatasetRaster*>(source.GetDataset(name));
    }
    QlKdbPlusDatasetRaster* Make(const QlDatasetRasterInfo& info)
    {
        return dynamic_cast<QlKdbPlusDatasetRaster*>(source.CreateDatasetRaster(info));
    }
    // A stored file of a dataset folder ("Datasets"/name/.../file) with the
    // data source closed; the data source opens again afterwards.
    FileBytes Stored(const std::vector<std::string>& path)
    {
        source.Close();
        FileBytes bytes;
        {
            StoreEditor e(server);
            QlFolder* folder = e.Datasets();
            for (size_t i = 0; folder && i + 1 < path.size(); ++i)
                folder = folder->GetSubFolder(path[i].c_str());
            QlFileLogical* file = nullptr;
            if (folder && folder->OpenFile(path.back().c_str(), file) && file) {
                bytes.resize(file->GetLength());
                file->SeekToBegin();
                file->Read(bytes.data(), unsigned(bytes.size()));
                file->Close();
            }
        }
        Reopen();
        return bytes;
    }
    void Store(const std::vector<std::string>& path, const FileBytes& bytes)
    {
        source.Close();
        {
            StoreEditor e(server);
            QlFolder* folder = e.Datasets();
            for (size_t i = 0; folder && i + 1 < path.size(); ++i)
                folder = folder->GetSubFolder(path[i].c_str());
            ASSERT_NE(folder, nullptr);
            StoreEditor::Put(folder, path.back().c_str(), bytes);
        }
        Reopen();
    }

    TempFolder dir;
    std::string server;
    KdbTestSource source;
};

inline int32_t I32(const FileBytes& bytes, size_t at)
{
    return at + 4 <= bytes.size() ? KdbBytes::GetI32(bytes.data() + at) : -12345;
}

inline void PutI32(FileBytes& bytes, size_t at, int32_t value)
{
    KdbBytes::PutI32(bytes.data() + at, value);
}

}  // namespace RasterKdb
