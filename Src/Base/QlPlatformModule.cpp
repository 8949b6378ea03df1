// Modules, the executable, folder listings and system queries.
#include "QlPlatform.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace Qel {
namespace Platform {

void* ModuleLoad(const char* path)
{
    // RTLD_NOW resolves symbols at load, so a missing function fails here and not at its first
    // call; RTLD_LOCAL keeps the symbols out of later loads.
    return path && *path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

void* ModuleSymbol(void* module, const char* name)
{
    return module && name ? dlsym(module, name) : nullptr;
}

bool ModuleFree(void* module)
{
    return module && dlclose(module) == 0;
}

std::string ExecutablePath()
{
    char buffer[4096];
    // readlink adds no terminating null, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

namespace {

struct ModuleSearch {
    const std::string* fileName;
    std::string path;
};

// Callback of dl_iterate_phdr: 0 goes on to the next module, 1 stops at the first match with its
// path stored in data.
int VisitModule(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<ModuleSearch*>(data);
    // The main program is listed with an empty name.
    if (!info->dlpi_name || !*info->dlpi_name)
        return 0;
    const char* slash = std::strrchr(info->dlpi_name, '/');
    const char* base = slash ? slash + 1 : info->dlpi_name;
    const std::string& name = *search->fileName;
    if (std::strncmp(base, name.c_str(), name.size()) != 0)
        return 0;
    // Nothing after the name, or a version: ".2", ".2.0.0".
    const char* rest = base + name.size();
    // For "libx.so", "libx.so.2" passes, while "libx.so." fails for having nothing after the dot
    // and "libx.so.bak" for its letters.
    if (*rest && (rest[0] != '.' || !rest[1] || std::strspn(rest, ".0123456789") != std::strlen(rest)))
        return 0;
    search->path = info->dlpi_name;
    return 1;
}

}  // namespace

std::string LoadedModulePath(const std::string& fileName)
{
    ModuleSearch search{&fileName, std::string()};
    dl_iterate_phdr(VisitModule, &search);
    // A module loaded by a relative path is reported that way; realpath resolves it against the
    // current folder, and the path stays as it is if that fails.
    if (!search.path.empty() && search.path[0] != '/') {
        char resolved[4096];
        if (realpath(search.path.c_str(), resolved))
            search.path = resolved;
    }
    return search.path;
}

bool ListFilesWithSuffix(const std::string& folder, const std::string& suffix,
                         std::vector<std::string>& names)
{
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return false;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The size test comes first because the subtraction would wrap around for a name shorter
        // than the suffix.
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        bool regular = entry->d_type == DT_REG;
        // The entry type may be unknown or that of a link, so stat decides from the target.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st;
            regular = stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            names.push_back(name);
    }
    closedir(dir);
    return true;
}

int ProcessId()
{
    return static_cast<int>(getpid());
}

namespace {
std::atomic<int> g_ansiCodePage{0};  // 0: not read yet
}

int AnsiCodePage()
{
    // Relaxed order is enough as long as the number stands alone and announces no other data.
    return g_ansiCodePage.load(std::memory_order_relaxed);
}

void SetAnsiCodePage(int codePage)
{
    g_ansiCodePage.store(codePage, std::memory_order_relaxed);
}

namespace {
// The kernel's estimate of the memory a process can take without swapping
// (free memory and the page cache it can reclaim), in bytes; false where
// the kernel gives none.
bool MemAvailable(uint64_t& bytes)
{
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f)
        return false;
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
            bytes = uint64_t(kb) * 1024u;
            found = true;
        }
    }
    std::fclose(f);
    return found;
}
}  // namespace

bool QueryMemory(MemoryFigures& figures)
{
    struct sysinfo info;
    if (sysinfo(&info) != 0) {
        figures = MemoryFigures{0, 0, 0, 0};
        return false;
    }
    // sysinfo counts in blocks of mem_unit bytes; widening to 64 bits before multiplying keeps
    // large totals from overflowing.
    const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    // Free memory leaves out reclaimable cache, so it is only the fallback.
    if (!MemAvailable(figures.availablePhysical))
        figures.availablePhysical = uint64_t(info.freeram) * unit;
    figures.totalPhysical = uint64_t(info.totalram) * unit;
    figures.availableSwap = uint64_t(info.freeswap) * unit;
    figures.totalSwap = uint64_t(info.totalswap) * unit;
    return true;
}

uint64_t TickMilliseconds()
{
    timespec ts;
    // The monotonic clock ignores changes of the system time, so differences between two ticks
    // stay valid.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

}  // namespace Platform
}  // namespace Qel
