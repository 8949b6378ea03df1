// Helpers shared by the compound-file tests.
#pragma once

#include "Base/QlErrorObj.h"
#include "Base/QlLogFile.h"
#include "CompoundFile/QlFileDisk.h"
#include "CompoundFile/QlStorehouse.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace CompoundTest {

using namespace Qel;

// A file path of its own per test, removed at the end.
struct TempPath {
    // The process id keeps test programs running side by side apart; two objects with one tag in
    // the same process share a path. Only the name is made here, and a leftover file of that name
    // goes first.
    explicit TempPath(const char* tag)
        : path("compound_" + std::string(tag) + "_" + std::to_string(::getpid()) + ".kdb") { std::remove(path.c_str()); }
    ~TempPath() { std::remove(path.c_str()); }
    const char* c_str() const { return path.c_str(); }
    std::string path;
};

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<unsigned char> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Little-endian: the bytes 78 56 34 12 give 0x12345678. Each byte is widened before its shift, as
// a high byte shifted by 24 would overflow an int. The vector must hold four bytes from at on.
inline uint32_t U32(const std::vector<unsigned char>& b, size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// The inverse of U32; it overwrites four bytes that must already exist and does not grow the
// vector.
inline void PutU32(std::vector<unsigned char>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Keeps the order of the array, so two lists with the same blocks in another order differ: "[3,1]"
// is not "[1,3]". An empty array gives "[]".
inline std::string List(const QlArray<int>& a)
{
    std::string s = "[";
    for (int i = 0; i < a.GetSize(); ++i)
        s += (i ? "," : "") + std::to_string(a[i]);
    return s + "]";
}

// Everything a save keeps: the tree with names, block lists, slacks and
// contents, the free list and the block counter.
inline std::string DumpFolder(QlFolder* folder, const std::string& indent)
{
    std::string s = indent + "D " + folder->GetName().Cstr() + "\n";
    for (int i = 0; i < folder->GetSubFolderCount(); ++i)
        s += DumpFolder(folder->GetSubFolder(i), indent + " ");
    for (int i = 0; i < folder->GetFileCount(); ++i) {
        QlFileLogical* file = folder->GetFileAt(i);
        s += indent + " F " + file->GetFileName().Cstr() + " " + List(file->GetBlockList()) + " s" +
             std::to_string(file->GetSlack());
        QlFileLogical* opened = nullptr;
        // Reading starts at 0, where OpenFile puts the position. The Close below pairs with this
        // open, so a file the test still holds stays open, but its position has moved.
        if (folder->OpenFile(file->GetFileName(), opened)) {
            std::string content(opened->GetLength(), '\0');
            opened->Read(&content[0], unsigned(content.size()));
            // Equal hashes for equal content are promised only within one run of the program:
            // dumps are for comparing, not for storing.
            s += " =" + std::to_string(std::hash<std::string>()(content));
            opened->Close();
        }
        s += "\n";
    }
    return s;
}

// The counter and the free list stand alone on the first line, so a caller can cut there and
// compare just the tree.
inline std::string Dump(QlStorehouse& store)
{
    QlArray<int> freeBlocks;
    store.GetBlockManager().GetFreeBlocks(freeBlocks);
    return "counter " + std::to_string(store.GetBlockManager().GetBlockCount()) + " free " + List(freeBlocks) + "\n" +
           DumpFolder(store.GetRootFolder(), "");
}

inline std::string Pattern(size_t size, int seed)
{
    std::string s(size, '\0');
    // Without i >> 8 the bytes would repeat every 256, and blocks of such a size would all look
    // alike. With seed 1, byte 0 is 7 and byte 256 is 8.
    for (size_t i = 0; i < size; ++i)
        s[i] = char((i * 131 + size_t(seed) * 7 + (i >> 8)) & 0xFF);
    return s;
}

// The file is left open with its position behind the content; nullptr means the folder refused the
// name, for example a duplicate.
inline QlFileLogical* Make(QlFolder* folder, const char* name, const std::string& content)
{
    QlFileLogical* file = nullptr;
    if (!folder->CreateNewFile(name, file))
        return nullptr;
    file->Write(content.data(), unsigned(content.size()));
    return file;
}

// The message id of the last error record, with the log held in memory.
struct LogWatch {
    LogWatch()
    {
        QlLogFile& log = QlLogFile::GetInstance(true);
        log.Open(QlLogFile::Memory);
        log.SetFilterRepeat(0);  // the same refusal may be expected twice in a row
        // Cleared, so that LastId() gives 0 until something is recorded after this point.
        QlErrorObj::GetInstance().Clear();
    }
    ~LogWatch() { QlLogFile::GetInstance(false).Close(1); }
    unsigned LastId() const
    {
        QlErrorObj& errors = QlErrorObj::GetInstance();
        return errors.GetCount() > 0 ? errors.GetLast(0).m_nErrorCode : 0u;
    }
};

// Leaves the position at the end of the file. The string is cut to the count actually read, so a
// short read shows up as a difference; a closed file has length 0 and gives "".
inline std::string Content(QlFileLogical* file)
{
    std::string s(file->GetLength(), '\0');
    file->SeekToBegin();
    s.resize(file->Read(&s[0], unsigned(s.size())));
    return s;
}

}  // namespace CompoundTest
