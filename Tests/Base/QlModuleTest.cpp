/*
 * Exercises the services that reach the operating system: locating the folders of the program and
 * its libraries, finding and loading a plugin, and querying process, memory and clock. The plugin
 * test follows the whole chain, from library folder to file search, loading, symbol lookup, call
 * and release. These tests run against real build output, so the BaseTests executable, the base
 * library and exactly one plugin file must be in their folders. The memory check reads
 * /proc/meminfo and so relies on Linux.
 */
#include "Base/QlCursor.h"
#include "Base/QlFile.h"
#include "Base/QlTime.h"
#include "Base/QlToolkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace Qel;

namespace {
const char kPluginExt[] = ".qltestplugin";
}

TEST(QlModule, AppPathIsTheExecutableFolder)
{
    const QlString app = QlFile::GetAppPath();
    ASSERT_FALSE(app.IsEmpty());
    // The final separator is part of the result, so callers append a file name directly.
    EXPECT_EQ(app[app.GetLength() - 1], '/');
    EXPECT_EQ(access((app + "BaseTests").Cstr(), X_OK), 0);
    // An empty name and a module that is not loaded both fall back to the program's own folder.
    EXPECT_EQ(QlFile::GetModulePath(""), app);
    EXPECT_EQ(QlFile::GetModulePath("VrNotLoaded"), app);
}

TEST(QlModule, ModulePathOfTheBaseLibrary)
{
    // The lookup takes the bare name, without the "lib" prefix, the "200" suffix or the extension
    // that the file carries.
    const QlString path = QlFile::GetModulePath("VrBase");
    EXPECT_EQ(path[path.GetLength() - 1], '/');
    EXPECT_EQ(access((path + "libVrBase200.so").Cstr(), F_OK), 0);
}

TEST(QlModule, FindsAndCallsThePlugin)
{
    const QlString folder = QlFile::GetModulePath("VrBase");
    QlArray<QlString> paths;
    // The leftover entry shows that a search replaces the array's content; if results were
    // appended, the size would be 2.
    paths.Add("stale");
    ASSERT_TRUE(QlFile::FindFileExtPaths(folder, kPluginExt, paths, true));
    ASSERT_EQ(paths.GetSize(), 1);
    EXPECT_EQ(paths[0], folder + "VrTestPlugin200.qltestplugin");

    QlArray<QlString> names;
    // The last argument chooses between bare file names (false) and full paths (true).
    ASSERT_TRUE(QlFile::FindFileExtPaths(folder.Left(folder.GetLength() - 1), kPluginExt, names, false));
    EXPECT_EQ(names[0], "VrTestPlugin200.qltestplugin");
    ASSERT_TRUE(QlFile::FindFileExtPaths(folder.Left(folder.GetLength() - 1), kPluginExt, names, true));
    EXPECT_EQ(names[0], paths[0]);  // a "/" joins a folder without final separator

    void* module = QlToolkit::LoadDll(paths[0]);
    ASSERT_NE(module, nullptr);
    using Entry = int (*)(int);
    // A symbol lookup carries no type information, so this cast must match the exported function's
    // real signature. The pointer may be called only until FreeDll releases the module.
    auto entry = reinterpret_cast<Entry>(QlToolkit::GetProcAddress(module, "QlTestPluginAnswer"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(20), 41);
    EXPECT_EQ(QlToolkit::GetProcAddress(module, "NoSuchEntry"), nullptr);
    EXPECT_TRUE(QlToolkit::FreeDll(module));
}

TEST(QlModule, Failures)
{
    EXPECT_EQ(QlToolkit::LoadDll("/no/such/library.so"), nullptr);
    EXPECT_EQ(QlToolkit::LoadDll(""), nullptr);
    EXPECT_EQ(QlToolkit::GetProcAddress(nullptr, "x"), nullptr);
    EXPECT_FALSE(QlToolkit::FreeDll(nullptr));

    QlArray<QlString> paths;
    // A search that finds nothing must still empty the array, so that old paths are not taken for
    // results.
    paths.Add("stale");
    EXPECT_FALSE(QlFile::FindFileExtPaths(QlFile::GetAppPath(), ".nosuchext", paths, true));
    EXPECT_EQ(paths.GetSize(), 0);
    EXPECT_FALSE(QlFile::FindFileExtPaths("/no/such/folder", kPluginExt, paths, true));
    EXPECT_EQ(paths.GetSize(), 0);
}

TEST(QlModule, SystemQueries)
{
    EXPECT_EQ(QlToolkit::GetCurProcessId(), static_cast<int>(getpid()));
    EXPECT_EQ(QlToolkit::GetScreenSize(16), 0u);
    EXPECT_EQ(QlToolkit::GetScreenSizeFromMemory(17), 0u);
    EXPECT_EQ(QlToolkit::GetScreenSizeFromMemory(3), 0u);

    // Zero-initialised because the checks below read the fields even if the query fails.
    QlToolkit::MemoryStatus status{};
    EXPECT_TRUE(QlToolkit::GetMemoryStatus(status));
    EXPECT_GT(status.totalPhysical, 0);
    EXPECT_LE(status.availablePhysical, status.totalPhysical);
    EXPECT_GT(QlToolkit::GetAvailablePhysicalMemory(), 0u);
    // The available figure counts the page cache the kernel can reclaim
    // (MemAvailable), not the free pages alone: a machine whose memory is
    // mostly cache must not refuse large work.
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        // The value -1 marks a figure not found. A pattern that does not match leaves its variable
        // alone, so both can be tried on each line, and the check below is skipped where
        // MemAvailable is absent.
        long long availableKb = -1, freeKb = -1;
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            std::sscanf(line, "MemAvailable: %lld kB", &availableKb);
            std::sscanf(line, "MemFree: %lld kB", &freeKb);
        }
        std::fclose(f);
        // Tested only where reclaimable memory is large enough to tell the two figures apart. With
        // 16000000 kB in total and 1000000 free, available must exceed 3000000, and the reported
        // value must then exceed 2000000. The smaller second margin leaves room for changes
        // between the two readings.
        if (availableKb > 0 && availableKb > freeKb + status.totalPhysical / 8) {
            EXPECT_GT(status.availablePhysical, freeKb + status.totalPhysical / 16);
        }
    }

    const unsigned first = static_cast<unsigned>(QlTime::GetMillisecond());
    usleep(2000);
    // Unsigned subtraction stays correct if the counter wraps between the readings: from
    // 4294967295 to 1 gives 2.
    EXPECT_GE(static_cast<unsigned>(QlTime::GetMillisecond()) - first, 1u);

    // No cursor exists here: showing and restoring change nothing.
    QlCursor wait;
    wait.Restore();
    QlCursor none(nullptr, QlCursor::GivenCursor);
}
