// Block records of the file database's rasters from arbitrary bytes: the
// first byte picks a raw (8-bit) or a compressed (zip, 24-bit) raster of one
// file database made at start-up; the next 24 bytes become the compressed
// raster's six "Index" entries, the rest its "Geometry" after the header.
// Every block loads, as stored or empty, with its dataset's layout; nothing
// is saved but the files now and then, so that their old blocks come free.
#include "CompoundFile/QlFileLogical.h"
#include "CompoundFile/QlFolder.h"
#include "KdbPlusEngine/KdbFileHeader.h"
#include "KdbPlusEngine/KdbReader.h"
#include "KdbPlusEngine/QlKdbPlusDataSource.h"
#include "KdbPlusEngine/QlKdbPlusDatasetRaster.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Qel;

namespace {

void Check(bool condition)
{
    if (!condition)
        abort();
}

struct Database {
    QlKdbPlusDataSource source;
    QlKdbPlusDatasetRaster* rasters[2] = {nullptr, nullptr};

    Database()
    {
        char folder[] = "/tmp/kdbrasterfuzzXXXXXX";
        Check(::mkdtemp(folder) != nullptr);
        source.GetConnectionInfo().m_strServer = (std::string(folder) + "/f.kdb").c_str();
        Check(source.Create());
        const struct {
            const char* name;
            PixelFormat format;
            int codec;
        } made[] = {{"Raw", IPF_BYTE, 0}, {"Zip", IPF_RGB, 11}};
        for (int i = 0; i < 2; ++i) {
            QlDatasetRasterInfo info;
            info.m_strName = made[i].name;
            info.m_nType = QlDataset::Image;
            info.m_nPixelFormat = made[i].format;
            info.m_nWidth = 150;
            info.m_nHeight = 100;
            info.m_nBlockSize = QlDatasetRasterInfo::IBS_64;
            info.m_nCodecType = QlDataCodec::CodecType(made[i].codec);
            rasters[i] = dynamic_cast<QlKdbPlusDatasetRaster*>(source.CreateDatasetRaster(info));
            Check(rasters[i] != nullptr);
        }
    }
    QlFileLogical* File(int which, const char* name)
    {
        QlFileLogical* file = nullptr;
        QlFolder* folder = source.GetDatasetsFolder()->GetSubFolder(rasters[which]->GetName());
        Check(folder && folder->OpenFile(name, file) && file);
        return file;
    }
};

void Replace(QlFileLogical* file, const unsigned char* header, const uint8_t* data, size_t size)
{
    file->SetLength(0);
    file->SeekToBegin();
    file->Write(header, KdbFileHeader::Size);
    file->Write(data, static_cast<unsigned int>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Database db;
    static unsigned runs = 0;
    if (size < 1)
        return 0;
    // Blocks replaced since the last save stay taken until the next one.
    if (++runs % 1000 == 0)
        db.source.SaveInfo();
    const int which = data[0] & 1;
    ++data;
    --size;
    QlKdbPlusDatasetRaster* raster = db.rasters[which];
    unsigned char header[KdbFileHeader::Size];
    if (which == 1) {
        const size_t entries = size < 24 ? size : 24;
        KdbFileHeader("VnIN", KdbFileHeader::DatasetVersion, 2, 6).Save(header);
        std::vector<uint8_t> index(24, 0xFE);  // -2 where the input ends
        for (size_t i = 0; i < entries; ++i)
            index[i] = data[i];
        Replace(db.File(1, "Index"), header, index.data(), index.size());
        data += entries;
        size -= entries;
    }
    KdbFileHeader::Geometry(0).Save(header);
    Replace(db.File(which, "Geometry"), header, data, size);
    raster->ReleaseAllBlock();
    for (int row = 0; row < raster->GetRowBlockCount(); ++row)
        for (int col = 0; col < raster->GetColBlockCount(); ++col) {
            QlImgBlock* block = raster->LoadBlock(row, col);
            Check(block != nullptr && block->GetByteSize() == raster->GetBlockByteSize() &&
                  block->GetRow() == row && block->GetColumn() == col && !block->IsModified());
            delete block;
        }
    return 0;
}
