// The provider manager and the engine's start-up. The plug-ins are loaded
// while this library initialises itself, so what they and the manager need
// is defined here, in the order it is built: the module strings (constant
// data), the manager, then the field list of the log dataset.
#include "QlDataSourceManager.h"

#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Base/QlToolkit.h"
#include "QlDataSource.h"
#include "QlLogDataset.h"
#include "QlTavPlugin.h"

#include <algorithm>

#ifndef NDEBUG
#include <cassert>
#include <mutex>
#include <unordered_map>
#endif

namespace Qel {

namespace {

const char kPluginExt[] = "tav";
const char kCreateDataSource[] = "CreateDataSource";
const char kBeforeTavUnload[] = "BeforeTavUnload";
const char kEngineModule[] = "VrEngine";

const int kMsgFactoryGaveNothing = 29050;
const int kMsgProbed = 29051;
const int kMsgPluginCount = 29187;
const int kMsgCannotLoad = 29269;
const int kMsgRegistered = 29270;
const int kMsgAllLoaded = 29273;
const int kMsgPluginDone = 29274;
const int kMsgLoading = 29434;
const int kMsgLoadingPlugin = 29435;
const int kMsgNoFactory = 29985;
const int kMsgNotRegistered = 30157;
const int kMsgNoProvider = 24452;

// The catalogue text of id followed by text.
QlString TextThen(int id, const QlString& text)
{
    QlString message;
    message.LoadResString(static_cast<unsigned int>(id));
    message += text;
    return message;
}

// The catalogue text of id as a format with the path as its argument.
QlString TextWith(int id, const QlString& path)
{
    QlString message;
    message.Format(static_cast<unsigned int>(id), path.Cstr());
    return message;
}

// A factory that throws gives no data source.
QlDataSource* CallFactory(QlCreateDataSourceProc factory)
{
    try {
        return factory();
    } catch (...) {
        return nullptr;
    }
}

QlCreateDataSourceProc FactoryOf(void* module)
{
    return reinterpret_cast<QlCreateDataSourceProc>(QlToolkit::GetProcAddress(module, kCreateDataSource));
}

#ifndef NDEBUG
// Data sources made through CreateDataSource and not yet destroyed, with
// their modules. Never destroyed: data sources may outlive the manager.
struct LiveDataSources {
    std::mutex lock;
    std::unordered_map<const QlDataSource*, void*> modules;
};

LiveDataSources& Live()
{
    static LiveDataSources* live = new LiveDataSources;
    return *live;
}

void Remember(const QlDataSource* dataSource, void* module)
{
    LiveDataSources& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    live.modules[dataSource] = module;
}

// A data source alive when its module goes crashes when it is used or
// deleted: its code is gone.
void CheckNoneAlive(void* module)
{
    LiveDataSources& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    for (const auto& entry : live.modules) {
        if (entry.second == module) {
            QL_LOG_TEXT(LogFatal, -100, "A data source is still alive when its provider plug-in is unloaded.");
            assert(!"a data source outlives its provider plug-in");
        }
    }
}
#endif

}  // namespace

QlDataSourceManager g_DataSourceManager;

// The field list of the log dataset follows the manager here.
const QlFieldInfos logFieldInfos = MakeLogFieldInfos();

QlDataSourceManager::QlDataSourceManager()
{
    LoadTAV();
    QlLogFile::SetOpenCallBack(OpenLogDataset);
    QlLogFile::SetWriteCallBack(WriteLogRecord);
    QlLogFile::SetCloseCallBack(CloseLogDataset);
}

QlDataSourceManager::~QlDataSourceManager()
{
    UnloadTAV();
    QlLogFile::SetOpenCallBack(nullptr);
    QlLogFile::SetWriteCallBack(nullptr);
    QlLogFile::SetCloseCallBack(nullptr);
}

void QlDataSourceManager::LoadTAV()
{
    QL_LOG(LogInfo, kMsgLoading);
    UnloadTAV();

    const QlString folder = QlFile::GetModulePath(kEngineModule);
    QlArray<QlString> paths;
    QlFile::FindFileExtPaths(folder, kPluginExt, paths, true);
    // The folder listing has no order of its own.
    std::sort(paths.begin(), paths.end());
    QlString count;
    count.Format(static_cast<unsigned int>(kMsgPluginCount), paths.GetSize());
    QL_LOG_TEXT(LogInfo, kMsgPluginCount, count);

    for (int i = 0; i < paths.GetSize(); ++i) {
        const QlString& path = paths[i];
        QL_LOG_TEXT(LogInfo, kMsgLoadingPlugin, TextThen(kMsgLoadingPlugin, path));
        void* module = QlToolkit::LoadDll(path);
        if (!module) {
            QL_LOG_TEXT(LogError, kMsgCannotLoad, TextWith(kMsgCannotLoad, path));
        } else {
            QlEngineDefine define;
            if (CheckEngineDef(module, define)) {
                m_engines.Add(define);
                QL_LOG_TEXT(LogInfo, kMsgRegistered, TextWith(kMsgRegistered, path));
            } else {
                QL_LOG_TEXT(LogError, kMsgNotRegistered, TextThen(kMsgNotRegistered, path));
                QlToolkit::FreeDll(module);
            }
        }
        QL_LOG_TEXT(LogInfo, kMsgPluginDone, TextWith(kMsgPluginDone, path));
    }
    QL_LOG(LogInfo, kMsgAllLoaded);
}

void QlDataSourceManager::UnloadTAV()
{
    for (int i = 0; i < m_engines.GetSize(); ++i) {
        void* module = m_engines[i].m_hHandle;
        if (!module)
            continue;
#ifndef NDEBUG
        CheckNoneAlive(module);
#endif
        QlToolkit::FreeDll(module);
    }
    m_engines.RemoveAll();
    m_engines.FreeExtra();
}

unsigned char QlDataSourceManager::CheckEngineDef(void* module, QlEngineDefine& define)
{
    const QlCreateDataSourceProc factory = FactoryOf(module);
    if (!factory) {
        QL_LOG(LogError, kMsgNoFactory);
        return 0;
    }
    QlDataSource* probe = CallFactory(factory);
    if (!probe) {
        QL_LOG(LogError, kMsgFactoryGaveNothing);
        return 0;
    }
    define.m_hHandle = module;
    define.m_nEngineType = probe->GetEngineType();
    define.m_strEngineName = probe->GetEngineName();
    // The module's own code frees what it allocated.
    delete probe;
    QL_LOG(LogInfo, kMsgProbed);
    return 1;
}

unsigned char QlDataSourceManager::FindEngine(QlEngineType type, QlEngineDefine& define)
{
    for (int i = 0; i < m_engines.GetSize(); ++i) {
        if (m_engines[i].m_nEngineType == type) {
            define = m_engines[i];
            return 1;
        }
    }
    QL_LOG(LogError, kMsgNoProvider);
    return 0;
}

QlDataSource* QlDataSourceManager::CreateDataSource(QlEngineType type)
{
    QlEngineDefine define;
    if (!g_DataSourceManager.FindEngine(type, define) || !define.m_hHandle)
        return nullptr;
    const QlCreateDataSourceProc factory = FactoryOf(define.m_hHandle);
    if (!factory)
        return nullptr;
    QlDataSource* dataSource = CallFactory(factory);
#ifndef NDEBUG
    if (dataSource)
        Remember(dataSource, define.m_hHandle);
#endif
    return dataSource;
}

void QlDataSourceManager::FreeDao()
{
    const QlArray<QlEngineDefine>& engines = g_DataSourceManager.m_engines;
    for (int i = 0; i < engines.GetSize(); ++i) {
        if (engines[i].m_nEngineType != QlEngineTypes::KdbPlus || !engines[i].m_hHandle)
            continue;
        const auto hook =
            reinterpret_cast<QlBeforeTavUnloadProc>(QlToolkit::GetProcAddress(engines[i].m_hHandle, kBeforeTavUnload));
        if (hook)
            hook();
    }
}

void QlDataSourceManager::ForgetDataSource(const QlDataSource* dataSource)
{
#ifndef NDEBUG
    LiveDataSources& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    live.modules.erase(dataSource);
#else
    (void)dataSource;
#endif
}

}  // namespace Qel
