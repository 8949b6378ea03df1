// QlDataSourceManager: finds the data providers and creates data sources.
//
// The one instance, Qel::g_DataSourceManager, is built when the engine
// library is loaded: it lists the files with the extension "tav" in the
// engine library's folder, loads each, calls its "CreateDataSource" once for
// a probe data source, keeps the probe's engine type and name with the
// module (QlEngineDefine), deletes the probe, and logs each step. It then
// installs the log's callbacks that write records into a dataset. When the
// library is unloaded it unloads the plug-ins and removes the callbacks.
//
// The application calls FreeDao once before it unloads the libraries, and
// destroys every data source a plug-in made before the plug-in goes: their
// code and virtual tables live in the plug-in (builds without NDEBUG check
// this when a plug-in is unloaded). CreateDataSource and FreeDao only read
// the list: any thread may call them while it does not change.
#pragma once

#include "Base/QlArray.h"
#include "QlEngineDefine.h"
#include "QlEngineType.h"
#include "VrEngineApi.h"

namespace Qel {

class VRENGINE_API QlDataSourceManager {
public:
    // Loads every plug-in, then installs the log's dataset callbacks.
    QlDataSourceManager();
    // Unloads every plug-in, then removes the log's dataset callbacks.
    virtual ~QlDataSourceManager();
    // Two managers must not unload the same modules.
    QlDataSourceManager(const QlDataSourceManager&) = delete;
    QlDataSourceManager& operator=(const QlDataSourceManager&) = delete;

    // A new data source of the provider registered for type, owned by the
    // caller; null when no provider has that type (logged) or its factory
    // gives none.
    static QlDataSource* CreateDataSource(QlEngineType type);
    // Calls "BeforeTavUnload" of every registered provider of engine type 14.
    static void FreeDao();

protected:
    // Unloads what is registered, then loads and registers every plug-in of
    // the engine library's folder anew.
    void LoadTAV();
    void UnloadTAV();
    // The probe: true, define filled, when the module gives a data source.
    unsigned char CheckEngineDef(void* module, QlEngineDefine& define);
    // The first registered provider of that type; false (logged) when none.
    unsigned char FindEngine(QlEngineType type, QlEngineDefine& define);

    // The providers in the order they were registered.
    QlArray<QlEngineDefine> m_engines;

private:
    friend class QlDataSource;
    // The data source is destroyed (the checks of debug builds).
    static void ForgetDataSource(const QlDataSource* dataSource);
};

extern VRENGINE_API QlDataSourceManager g_DataSourceManager;

}  // namespace Qel
