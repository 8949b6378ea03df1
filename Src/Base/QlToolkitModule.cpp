// Modules, module paths, file search by extension and system queries.
#include "QlFile.h"
#include "QlPlatform.h"
#include "QlRegistry.h"
#include "QlTime.h"
#include "QlToolkit.h"

#include <cmath>

namespace Qel {

namespace {

// Both stay 0 until SaveScreenSize stores a value.
unsigned g_screenWidth = 0;
unsigned g_screenHeight = 0;

constexpr int kUtf8CodePage = 65001;
constexpr int kScreenWidthIndex = 16;
constexpr int kScreenHeightIndex = 17;

// Keeps the final slash, so a file name can be appended directly: "/opt/app/tool" gives
// "/opt/app/". A path without a slash gives an empty string.
QlString FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? QlString() : QlString(path.substr(0, slash + 1));
}

// Rounds to the nearest kilobyte: 1536 bytes give 2, 1535 give 1. From 2 TiB on the signed result
// is negative, but read as unsigned it holds up to 4 TiB.
int32_t Kilobytes(uint64_t bytes)
{
    return static_cast<int32_t>(static_cast<uint32_t>((bytes + 512) / 1024));
}

}  // namespace

// ---- Modules -----------------------------------------------------------------

void* QlToolkit::LoadDll(const QlString& name)
{
    return Platform::ModuleLoad(name.Cstr());
}

void* QlToolkit::GetProcAddress(void* module, const QlString& name)
{
    return Platform::ModuleSymbol(module, name.Cstr());
}

bool QlToolkit::FreeDll(void* module)
{
    return Platform::ModuleFree(module);
}

// ---- System queries ------------------------------------------------------------

int QlToolkit::GetCurProcessId()
{
    return Platform::ProcessId();
}

// Follows GetAnsiCodePage, so the first call may read the setting. A page without a case here,
// such as 1252, gives DefaultCharset.
QlTextCodec::Charset QlToolkit::GetCurCharset()
{
    switch (GetAnsiCodePage()) {
    case 874: return QlTextCodec::ThaiCharset;
    case 932: return QlTextCodec::ShiftJisCharset;
    case 936: return QlTextCodec::GB2312Charset;
    case 950: return QlTextCodec::ChineseBig5Charset;
    case 1250: return QlTextCodec::EastEuropeCharset;
    case 1253: return QlTextCodec::GreekCharset;
    case 1254: return QlTextCodec::TurkishCharset;
    case 1255: return QlTextCodec::HebrewCharset;
    case 1256: return QlTextCodec::ArabicCharset;
    case 1257: return QlTextCodec::BalticCharset;
    case kUtf8CodePage: return QlTextCodec::UTF8Charset;
    default: return QlTextCodec::DefaultCharset;
    }
}

int QlToolkit::GetAnsiCodePage()
{
    // Platform holds the page for the process, and 0 there means that none has been chosen yet.
    const int page = Platform::AnsiCodePage();
    if (page != 0)
        return page;
    const int setting = QlRegistry::Root()["AnsiCodePage"].ToInt(10);
    // Storing the result spares later calls the registry lookup. Zero and negative settings count
    // as missing, because a stored 0 would mean unset again.
    Platform::SetAnsiCodePage(setting > 0 ? setting : kUtf8CodePage);
    return Platform::AnsiCodePage();
}

void QlToolkit::SetAnsiCodePage(int codePage)
{
    Platform::SetAnsiCodePage(codePage);
}

// No screen metrics exist here: the remembered values serve.
unsigned QlToolkit::GetScreenSize(int index)
{
    return GetScreenSizeFromMemory(index);
}

unsigned QlToolkit::GetScreenSizeFromMemory(int index)
{
    if (index == kScreenWidthIndex)
        return g_screenWidth;
    if (index == kScreenHeightIndex)
        return g_screenHeight;
    return 0;
}

void QlToolkit::SaveScreenSize(int index, unsigned value)
{
    if (index == kScreenWidthIndex)
        g_screenWidth = value;
    else if (index == kScreenHeightIndex)
        g_screenHeight = value;
}

unsigned QlToolkit::GetAvailablePhysicalMemory()
{
    MemoryStatus status;
    GetMemoryStatus(status);
    // The cast undoes the sign that Kilobytes gives to figures of 2 TiB and more.
    return static_cast<unsigned>(status.availablePhysical);
}

// The page file beyond physical memory is the swap space.
bool QlToolkit::GetMemoryStatus(MemoryStatus& status)
{
    Platform::MemoryFigures figures;
    Platform::QueryMemory(figures);
    status.availablePhysical = Kilobytes(figures.availablePhysical);
    status.totalPhysical = Kilobytes(figures.totalPhysical);
    status.availablePageFile = Kilobytes(figures.availableSwap);
    status.totalPageFile = Kilobytes(figures.totalSwap);
    return true;
}

// ---- Module paths and file search --------------------------------------------

QlString QlFile::GetAppPath()
{
    return FolderOf(Platform::ExecutablePath());
}

QlString QlFile::GetModulePath(const QlString& baseName)
{
    if (baseName.IsEmpty())
        return GetAppPath();
    // The base name is wrapped into the library's file name: "Base" looks for "libBase200.so"
    // among the loaded modules. A module that is not found falls back to the application folder.
    const std::string path = Platform::LoadedModulePath("lib" + baseName.StdString() + "200.so");
    return path.empty() ? GetAppPath() : FolderOf(path);
}

bool QlFile::FindFileExtPaths(const QlString& folder, const QlString& ext, QlArray<QlString>& paths,
                              bool withFolder)
{
    // paths is emptied before folder and ext are read, so neither may refer to one of its
    // elements.
    paths.RemoveAll();
    std::string dir = folder.StdString();
    if (!dir.empty() && dir.back() == '\\')
        dir.pop_back();
    std::string suffix = ext.StdString();
    // "xml" and ".xml" mean the same; an empty ext stays an empty suffix.
    if (!suffix.empty() && suffix[0] != '.')
        suffix.insert(0, 1, '.');
    std::vector<std::string> names;
    Platform::ListFilesWithSuffix(dir, suffix, names);
    // Results are built on the folder as the caller wrote it, not on the shortened dir. "data" and
    // "data/" both give "data/a.xml", as a slash is added just where no separator ends the folder.
    const std::string& given = folder.StdString();
    const bool separated = !given.empty() && (given.back() == '/' || given.back() == '\\');
    for (const std::string& name : names)
        paths.Add(withFolder ? QlString(separated ? given + name : given + "/" + name) : QlString(name));
    return paths.GetSize() > 0;
}

// ---- Clock ticks ---------------------------------------------------------------

int QlTime::GetMillisecond()
{
    // Keeps the low 32 bits, so the value turns negative after about 24.8 days. Take differences
    // in unsigned arithmetic to stay right across the wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    return static_cast<int>(static_cast<uint32_t>(Platform::TickMilliseconds()));
}

}  // namespace Qel
