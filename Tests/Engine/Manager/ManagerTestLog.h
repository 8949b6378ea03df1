// What the manager's test programs look at: the log's records from the
// engine's start-up on, oldest first, and a manager of their own.
#pragma once

#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDataSourceManager.h"
#include "Geometry/GeometryTestLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ManagerTest {

using namespace Qel;

// "<level>/<id>" for records of the catalogue, "<text>" for the modules'
// literal trace records.
inline std::string Event(const QlLogItem& item)
{
    if (item.m_nResID == -100)
        return item.m_strDescription.Cstr();
    return std::to_string(int(item.m_level)) + "/" + std::to_string(item.m_nResID);
}

// The records kept, the newest first.
inline std::vector<QlLogItem> Records()
{
    struct Log : GeometryTest::LoggedTest {
        using LoggedTest::Records;
    };
    return Log::Records();
}

// The events since the record count was taken, oldest first.
inline std::vector<std::string> EventsSince(size_t count)
{
    const std::vector<QlLogItem> records = Records();  // the newest first
    std::vector<std::string> events;
    for (size_t i = records.size(); i > 0; --i)
        if (records.size() - i >= count)
            events.push_back(Event(records[i - 1]));
    return events;
}

inline std::vector<std::string> Events() { return EventsSince(0); }

// The record texts, oldest first.
inline std::vector<std::string> Texts()
{
    const std::vector<QlLogItem> records = Records();
    std::vector<std::string> texts;
    for (size_t i = records.size(); i > 0; --i)
        texts.push_back(records[i - 1].m_strDescription.Cstr());
    return texts;
}

// The path of a file beside the engine library.
inline std::string Beside(const char* name)
{
    return std::string(QlFile::GetModulePath("VrEngine").Cstr()) + name;
}

// A manager of the test's own, with the manager's protected parts.
class TestManager : public QlDataSourceManager {
public:
    using QlDataSourceManager::LoadTAV;
    using QlDataSourceManager::UnloadTAV;
    const QlArray<QlEngineDefine>& Engines() const { return m_engines; }
    // The list of the library's own manager.
    static const QlArray<QlEngineDefine>& Global() { return g_DataSourceManager.*(&TestManager::m_engines); }
};

}  // namespace ManagerTest
