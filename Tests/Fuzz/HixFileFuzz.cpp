// Hix image-tile files from arbitrary bytes: each input is written to a
// file and opened; when it opens, every tile of every tier is read. Seeds
// are files of the tests' writer (HixFileCorpus); an input that does not
// begin with the tag's first byte is opened with the password "Secret".
#include "HixEngine/QlHixDataSource.h"
#include "Engine/QlDatasetRaster.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace Qel;

namespace {

const std::string& HixFuzzPath()
{
    static const std::string path = [] {
        char folder[] = "/tmp/hixfuzzXXXXXX";
        if (!::mkdtemp(folder))
            abort();
        return std::string(folder) + "/f.hix";
    }();
    return path;
}

void HixFuzzReadTier(QlDatasetRaster* tier)
{
    if (!tier || !tier->Open())
        return;
    for (int r = 0; r < tier->GetRowBlockCount(); ++r)
        for (int c = 0; c < tier->GetColBlockCount(); ++c) {
            QlImgBlock* block = nullptr;
            if (tier->GetBlockAt(r, c, block) && block && block->GetByteSize() != tier->GetBlockByteSize())
                abort();
        }
    tier->ReleaseAllBlock();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* out = std::fopen(HixFuzzPath().c_str(), "wb");
    if (!out)
        abort();
    if (size)
        std::fwrite(data, 1, size, out);
    std::fclose(out);
    QlHixDataSource source;
    source.GetConnectionInfo().m_strServer = HixFuzzPath().c_str();
    // An input whose first byte is not the tag's opens with a password.
    if (size && data[0] != 'H')
        source.GetConnectionInfo().m_strPassword = "Secret";
    if (!source.Open())
        return 0;
    auto* root = static_cast<QlDatasetRaster*>(source.GetDataset(0));
    HixFuzzReadTier(root);
    for (int i = 0; root && i < root->GetPyramidDatasets().GetSize(); ++i)
        HixFuzzReadTier(static_cast<QlDatasetRaster*>(root->GetPyramidDatasets()[i]));
    source.Close();
    return 0;
}
