// Helpers of the file-database data source tests: a folder per test, the
// bytes of files, the records logged by the provider, and the datasets
// written into a compound file with the stored records' own writers.
#pragma once

#include "Base/QlLogFile.h"
#include "CompoundFile/QlFileLogical.h"
#include "CompoundFile/QlFolder.h"
#include "CompoundFile/QlStorehouse.h"
#include "KdbPlusEngine/KdbCipher.h"
#include "KdbPlusEngine/KdbFileHeader.h"
#include "KdbPlusEngine/KdbRasterInfoRecord.h"
#include "KdbPlusEngine/KdbReader.h"
#include "KdbPlusEngine/KdbVectorInfoRecord.h"
#include "KdbPlusEngine/QlKdbPlusDataSource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace KdbTest {

using namespace Qel;
using FileBytes = std::vector<unsigned char>;

// A folder of its own per test, removed at the end.
struct TempFolder {
    explicit TempFolder(const char* tag) : path("kdbsource_" + std::string(tag) + "_" + std::to_string(::getpid()))
    {
        Remove();
        ::mkdir(path.c_str(), 0700);
    }
    ~TempFolder() { Remove(); }
    std::string File(const char* name) const { return path + "/" + name; }
    void Remove() const { (void)!std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

inline FileBytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return FileBytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const FileBytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The two files of a file database as they are now, to put back.
struct PairBytes {
    PairBytes(const std::string& kdbPath, const std::string& kddPath)
        : kdb(kdbPath), kdd(kddPath), kdbBytes(ReadFile(kdbPath)), kddBytes(ReadFile(kddPath))
    {
    }
    void Restore() const
    {
        WriteFile(kdb, kdbBytes);
        WriteFile(kdd, kddBytes);
        std::remove((kdd + "-journal").c_str());
    }
    std::string kdb, kdd;
    FileBytes kdbBytes, kddBytes;
};

inline bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// A file database at server (its ".kdb" and ".kdd"), closed again.
inline bool CreateDatabase(const std::string& server, const char* password = "")
{
    QlKdbPlusDataSource source;
    source.GetConnectionInfo().m_strServer = server.c_str();
    source.GetConnectionInfo().m_strPassword = password;
    const bool ok = source.Create();
    source.Close();
    return ok;
}

// The memory log afresh.
inline void RestartLog()
{
    QlLogFile& log = QlLogFile::GetInstance(true);
    log.Close(1);
    log.Open(QlLogFile::Memory);
    log.SetFilterRepeat(0);
}

// The records logged since the last restart, oldest first.
inline QlArray<QlLogItem> LoggedItems()
{
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByResID;
    def.m_strOperator = "!=";
    def.m_nResID = 0;
    QlArray<QlLogItem> items;
    QlLogFile::GetInstance(true).Query(def, items);
    return items;
}

// The ids logged since the last restart by the file database's classes.
inline std::vector<int> ProviderIds()
{
    const QlArray<QlLogItem> items = LoggedItems();
    std::vector<int> ids;
    for (int i = 0; i < items.GetSize(); ++i)
        if (std::string(items[i].m_strCodeFile.Cstr()).rfind("Src/KdbPlusEngine/", 0) == 0)
            ids.insert(ids.begin(), int(items[i].m_nResID));  // newest first
    return ids;
}

inline std::vector<int> AllIds()
{
    const QlArray<QlLogItem> items = LoggedItems();
    std::vector<int> ids;
    for (int i = 0; i < items.GetSize(); ++i)
        ids.push_back(int(items[i].m_nResID));
    return ids;
}

// The compound file of a file database, opened for writing and saved at
// the end.
class StoreEditor {
public:
    explicit StoreEditor(const std::string& kdbPath)
    {
        m_ok = m_store.Open(kdbPath.c_str(), QlStreamReadWrite);
    }
    ~StoreEditor()
    {
        if (m_ok)
            m_store.Save();
        m_store.Close(0);
    }
    bool IsOpen() const { return m_ok; }
    QlFolder* Root() { return m_store.GetRootFolder(); }
    QlFolder* Datasets() { return Root()->GetSubFolder("Datasets"); }
    static QlFileLogical* Put(QlFolder* folder, const char* name, const FileBytes& bytes)
    {
        QlFileLogical* file = nullptr;
        if (folder->FindFile(name) >= 0)
            folder->OpenFile(name, file);
        else
            folder->CreateNewFile(name, file);
        if (!file)
            return nullptr;
        file->SetLength(0);
        file->SeekToBegin();
        file->Write(bytes.data(), unsigned(bytes.size()));
        file->Close();
        return file;
    }
    // A dataset folder with a vector "Info", enciphered with password.
    QlFolder* AddVector(QlFolder* parent, const char* name, const KdbVectorInfoRecord& record,
                        const char* password = "")
    {
        QlFolder* folder = nullptr;
        if (!parent->CreateFolder(name, folder))
            return nullptr;
        FileBytes bytes(KdbVectorInfoRecord::InfoSize);
        record.SaveInfo(bytes.data());
        KdbCipher::Apply(bytes.data(), unsigned(bytes.size()), password);
        Put(folder, "Info", bytes);
        return folder;
    }
    // A raster dataset folder: header, dataset record, grid description.
    QlFolder* AddRaster(const char* name, int type)
    {
        QlFolder* folder = nullptr;
        if (!Datasets()->CreateFolder(name, folder))
            return nullptr;
        KdbVectorInfoRecord record = KdbVectorInfoRecord::New(1);
        record.type = type;
        KdbRasterInfoRecord grid;
        grid.SetSizes(24, 100, 80, 300, 128);
        FileBytes bytes;
        KdbWriter out(bytes);
        KdbFileHeader::DatasetInfo().Write(out);
        record.Write(out);
        grid.Write(out);
        Put(folder, "Info", bytes);
        return folder;
    }

private:
    QlStorehouse m_store;
    bool m_ok = false;
};

inline KdbVectorInfoRecord VectorRecord(int type, const char* password = "")
{
    KdbVectorInfoRecord record = KdbVectorInfoRecord::New(1);
    record.type = type;
    record.nextId = 1;
    record.SetKey(KdbCipher::KeyOf(password));
    return record;
}

}  // namespace KdbTest
