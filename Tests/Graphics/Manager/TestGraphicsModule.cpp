// The graphics back-end modules of the manager's tests, one source built
// with different settings:
//   QL_TEST_MODULE            the module's name in its trace records
//   QL_TEST_GRAPHICS_TYPE     the type its factory reports
//   QL_TEST_NAME              the name its factory reports
//   QL_TEST_NO_EXPORT         exports no "CreateGraphicsFactory"
//   QL_TEST_NULL_FACTORY      its entry point gives null
//   QL_TEST_THROWING_FACTORY  its entry point throws
//   QL_TEST_THROWING_REGION   its factory throws from NewRgn
// The module records what happens to it as literal log records (id -100)
// "<module> <event>", so that the tests can see the order of events.
#include "Base/QlLogFile.h"
#include "Graphics/GraphicsTestObjects.h"
#include "Graphics/QlGraphicsFactory.h"
#include "Graphics/QlGraphicsPlugin.h"

#include <stdexcept>

using namespace Qel;

namespace {

void Trace(const char* event)
{
    QlString text;
    text.Format("%s %s", QL_TEST_MODULE, event);
    QL_LOG_TEXT(LogInfo, -100, text);
}

// An object of the module's own class: its type is the module's and it
// traces its construction and destruction.
template <class Base>
class ModuleObject : public Base {
public:
    explicit ModuleObject(const char* kind) : m_kind(kind)
    {
        this->m_nGraphicsType = QL_TEST_GRAPHICS_TYPE;
        Trace((m_kind + " created").Cstr());
    }
    ~ModuleObject() override { Trace((m_kind + " deleted").Cstr()); }

private:
    QlString m_kind;
};

class ModuleFactory : public QlGraphicsFactory {
public:
    ModuleFactory() { Trace("factory created"); }
    ~ModuleFactory() override { Trace("factory deleted"); }
    int GetType() override { return QL_TEST_GRAPHICS_TYPE; }
    QlString GetName() override { return QL_TEST_NAME; }
    QlGraphics* NewGraphics() override { return new ModuleObject<GraphicsTest::TestGraphics>("device"); }
    QlBrush* NewBrush() override { return new ModuleObject<GraphicsTest::TestBrush>("brush"); }
    QlFont* NewFont() override { return new ModuleObject<GraphicsTest::TestFont>("font"); }
    QlImage* NewImage() override { return new ModuleObject<GraphicsTest::TestImage>("image"); }
    QlPen* NewPen() override { return new ModuleObject<GraphicsTest::TestPen>("pen"); }
    QlRgn* NewRgn() override
    {
#ifdef QL_TEST_THROWING_REGION
        Trace("region throws");
        throw std::runtime_error("no region");
#else
        return new ModuleObject<GraphicsTest::TestRgn>("region");
#endif
    }
};

}  // namespace

#ifndef QL_TEST_NO_EXPORT
QL_QLX_EXPORT QlGraphicsFactory* CreateGraphicsFactory()
{
#if defined(QL_TEST_NULL_FACTORY)
    Trace("gives null");
    return nullptr;
#elif defined(QL_TEST_THROWING_FACTORY)
    Trace("throws");
    throw std::runtime_error("no factory");
#else
    return new ModuleFactory;
#endif
}
#endif

// Something to export when the entry point is left out.
QL_QLX_EXPORT int QlTestGraphicsModuleType()
{
    return QL_TEST_GRAPHICS_TYPE;
}
