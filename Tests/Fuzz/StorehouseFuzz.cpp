// Opens arbitrary bytes as a compound file and walks what was read.
#include "CompoundFile/QlStorehouse.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace Qel;

namespace {
void Walk(QlFolder* folder)
{
    for (int i = 0; i < folder->GetSubFolderCount(); ++i)
        Walk(folder->GetSubFolder(i));
    for (int i = 0; i < folder->GetFileCount(); ++i) {
        QlFileLogical* file = nullptr;
        if (folder->OpenFile(folder->GetFileName(i), file)) {
            char buffer[4096];
            while (file->Read(buffer, sizeof buffer) == sizeof buffer) {
            }
            file->Close();
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "storehouse_fuzz_" + std::to_string(::getpid()) + ".kdb";
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return 0;
    // Short inputs stand for the header; the blocks follow zero-filled.
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    QlStorehouse store;
    if (store.Open(path.c_str(), QlStreamReadWrite)) {
        Walk(store.GetRootFolder());
        QlFileLogical* file = nullptr;
        if (store.GetRootFolder()->CreateNewFile("fuzz", file))
            file->Write(data, unsigned(size < 20000 ? size : 20000));
        store.Save();
        store.Close(false);
        if (!store.Open(path.c_str(), QlStreamLoad))
            __builtin_trap();  // what Save wrote must open again
    }
    return 0;
}
