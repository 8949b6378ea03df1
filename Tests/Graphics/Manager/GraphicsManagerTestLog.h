// What the graphics manager's test programs look at: the log's records from
// the library's start-up on, oldest first, the manager's list, and the
// back-end files of the program's folder.
#pragma once

#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Geometry/GeometryTestLog.h"
#include "Graphics/QlGraphicsFactory.h"
#include "Graphics/QlGraphicsManager.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace GraphicsManagerTest {

using namespace Qel;

// "<level>/<id>" for records of the catalogue, "<text>" for the modules'
// literal trace records.
inline std::string Event(const QlLogItem& item)
{
    if (item.m_nResID == -100)
        return item.m_strDescription.Cstr();
    return std::to_string(int(item.m_level)) + "/" + std::to_string(item.m_nResID);
}

// The records kept, oldest first.
inline std::vector<QlLogItem> Records()
{
    struct Log : GeometryTest::LoggedTest {
        using LoggedTest::Records;
    };
    std::vector<QlLogItem> records = Log::Records();  // the newest first
    return std::vector<QlLogItem>(records.rbegin(), records.rend());
}

// The events of the records from the first-th on.
inline std::vector<std::string> EventsSince(size_t first)
{
    std::vector<std::string> events;
    const std::vector<QlLogItem> records = Records();
    for (size_t i = first; i < records.size(); ++i)
        events.push_back(Event(records[i]));
    return events;
}

inline std::vector<std::string> Events() { return EventsSince(0); }

// The texts of the records from the first-th on.
inline std::vector<std::string> TextsSince(size_t first)
{
    std::vector<std::string> texts;
    const std::vector<QlLogItem> records = Records();
    for (size_t i = first; i < records.size(); ++i)
        texts.push_back(records[i].m_strDescription.Cstr());
    return texts;
}

// Every record of the manager names its source file.
inline void ExpectFromTheManager(size_t first)
{
    const std::vector<QlLogItem> records = Records();
    for (size_t i = first; i < records.size(); ++i) {
        if (records[i].m_nResID != -100) {
            EXPECT_STREQ(records[i].m_strCodeFile, "Src/Graphics/QlGraphicsManager.cpp") << i;
        }
    }
}

// The folder of the graphics library, and the files of it with the
// extension ".qlx" in the order of the listing the manager reads.
inline std::string Folder()
{
    return QlFile::GetModulePath("VrGraphics").Cstr();
}

inline std::vector<std::string> ListedModules()
{
    QlArray<QlString> paths;
    QlFile::FindFileExtPaths(QlFile::GetModulePath("VrGraphics"), "qlx", paths, false);
    return std::vector<std::string>(paths.begin(), paths.end());
}

// Whether the module file beside the library is loaded.
inline bool IsLoaded(const char* name)
{
    void* module = dlopen((Folder() + name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module)
        dlclose(module);
    return module != nullptr;
}

// A manager of the test's own, with the manager's list.
class TestManager : public QlGraphicsManager {
public:
    const QlArray<QlGraphicsDefine*>& Defines() const { return m_arrDefines; }
    // The list of the library's own manager.
    static const QlArray<QlGraphicsDefine*>& Global()
    {
        return g_GraphicsManager.*(&TestManager::m_arrDefines);
    }
};

}  // namespace GraphicsManagerTest
