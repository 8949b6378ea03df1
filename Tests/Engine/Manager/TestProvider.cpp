// The provider modules of the manager's tests, one source built with
// different settings:
//   QL_TEST_MODULE            the module's name in its trace records
//   QL_TEST_ENGINE_TYPE       the engine type of its data sources
//   QL_TEST_UNLOAD_HOOK       exports "BeforeTavUnload"
//   QL_TEST_NO_FACTORY        exports no "CreateDataSource"
//   QL_TEST_NULL_FACTORY      its factory gives null
//   QL_TEST_THROWING_FACTORY  its factory throws
//   QL_TEST_UNRESOLVED        needs a symbol nobody defines (cannot load)
// The module records what happens to it as literal log records (id -100)
// "<module> <event>", so that the tests can see the order of events.
#include "Base/QlLogFile.h"
#include "Engine/EngineTestProvider.h"
#include "Engine/QlTavPlugin.h"

#include <stdexcept>

using namespace Qel;

namespace {

void Trace(const char* event)
{
    QlString text;
    text.Format("%s %s", QL_TEST_MODULE, event);
    QL_LOG_TEXT(LogInfo, -100, text);
}

class ModuleDataSource : public EngineTest::TestDataSource {
public:
    ModuleDataSource() : TestDataSource(QL_TEST_ENGINE_TYPE) { Trace("created"); }
    ~ModuleDataSource() override { Trace("deleted"); }
};

}  // namespace

#ifdef QL_TEST_UNRESOLVED
extern "C" int QlTestSymbolNobodyDefines();
QL_TAV_EXPORT int QlTestNeedsTheMissingSymbol()
{
    return QlTestSymbolNobodyDefines();
}
#endif

#ifndef QL_TEST_NO_FACTORY
QL_TAV_EXPORT QlDataSource* CreateDataSource()
{
#if defined(QL_TEST_NULL_FACTORY)
    Trace("gives null");
    return nullptr;
#elif defined(QL_TEST_THROWING_FACTORY)
    Trace("throws");
    throw std::runtime_error("no data source");
#else
    return new ModuleDataSource;
#endif
}
#endif

#ifdef QL_TEST_UNLOAD_HOOK
QL_TAV_EXPORT void BeforeTavUnload()
{
    Trace("BeforeTavUnload");
}
#endif
