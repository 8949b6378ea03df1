// What the metadata tests share: the ids the metadata logged, and files
// written into a private temporary folder that goes with the test.
#pragma once

#include "Base/QlLogFile.h"
#include "Base/QlString.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace MetadataTest {

using namespace Qel;

// The memory log starts afresh.
inline void ResetLog()
{
    QlLogFile& log = QlLogFile::GetInstance(true);
    log.Close(1);
    log.Open(QlLogFile::Memory);
    log.SetFilterRepeat(0);
}

// Of the records given, the ids the metadata logged at level 400, in the
// records' order; the log starts afresh.
inline std::vector<int> MetadataIds(const std::vector<QlLogItem>& records)
{
    std::vector<int> ids;
    for (const QlLogItem& item : records)
        if (item.m_level == QlLogFile::LogError &&
            std::string(item.m_strCodeFile.Cstr()).rfind("Src/Engine/QlMetadata", 0) == 0)
            ids.push_back(int(item.m_nResID));
    ResetLog();
    return ids;
}

class TempFiles {
public:
    TempFiles()
    {
        char pattern[] = "/tmp/QlMetadataTestXXXXXX";
        if (mkdtemp(pattern))
            m_folder = pattern;
        EXPECT_FALSE(m_folder.empty());
    }
    ~TempFiles()
    {
        for (const std::string& f : m_files)
            std::remove(f.c_str());
        rmdir(m_folder.c_str());
    }
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;

    // A new file of these bytes; its path.
    QlString File(const std::string& bytes)
    {
        const std::string path = m_folder + "/f" + std::to_string(m_files.size()) + ".xml";
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_TRUE(f) << path;
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        m_files.push_back(path);
        return QlString(path.c_str());
    }

private:
    std::string m_folder;
    std::vector<std::string> m_files;
};

}  // namespace MetadataTest
