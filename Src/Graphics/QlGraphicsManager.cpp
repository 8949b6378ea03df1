// The graphics manager and its start-up. The back-ends are loaded while
// this library initialises itself: the manager is the one global here with
// a constructor, and its constants are constant data.
#include "QlGraphicsManager.h"

#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Base/QlToolkit.h"
#include "QlBrush.h"
#include "QlFont.h"
#include "QlGraphics.h"
#include "QlGraphicsFactory.h"
#include "QlGraphicsPlugin.h"
#include "QlImage.h"
#include "QlPen.h"
#include "QlRgn.h"

namespace Qel {

namespace {

const char kGraphicsModule[] = "VrGraphics";
const char kPluginExt[] = "qlx";
const char kCreateGraphicsFactory[] = "CreateGraphicsFactory";

const int kMsgNewBrush = 29207;
const int kMsgNewFont = 29208;
const int kMsgNewImage = 29209;
const int kMsgNewPen = 29210;
const int kMsgNewRgn = 29211;
const int kMsgNewGraphics = 29240;
const int kMsgNoSuchType = 29623;
const int kMsgNoFactory = 29709;
const int kMsgCannotSetType = 30059;

// The catalogue text of id formatted with the type, logged under id.
void LogType(int id, int type)
{
    QlString text;
    text.Format(static_cast<unsigned int>(id), type);
    QL_LOG_TEXT(LogWarning, id, text);
}

// The object that the factory of type makes, null (logged under id) when
// no back-end has the type or the factory throws.
template <class T>
T* NewObject(int type, T* (QlGraphicsFactory::*make)(), int id)
{
    QlGraphicsManager::QlGraphicsDefine* define = g_GraphicsManager.Find(type);
    if (define && define->m_pFactory) {
        try {
            return (define->m_pFactory->*make)();
        } catch (...) {
        }
    }
    LogType(id, type);
    return nullptr;
}

}  // namespace

QlGraphicsManager g_GraphicsManager;

QlGraphicsManager::QlGraphicsManager()
{
    LoadGraphics();
}

QlGraphicsManager::~QlGraphicsManager()
{
    UnloadGraphics();
}

void QlGraphicsManager::LoadGraphics()
{
    const QlString folder = QlFile::GetModulePath(kGraphicsModule);
    // Files with the extension ".qlx" only, in the order of the listing.
    QlArray<QlString> paths;
    QlFile::FindFileExtPaths(folder, kPluginExt, paths, true);
    for (int i = 0; i < paths.GetSize(); ++i) {
        void* module = QlToolkit::LoadDll(paths[i]);
        if (!module)
            continue;  // no module: skipped without a record
        QlGraphicsDefine* define = CheckGraphicsDefine(module);
        if (define)
            m_arrDefines.Add(define);
        else
            QlToolkit::FreeDll(module);  // nothing of it is used
    }
    m_nCurGraphicsType = 0;
}

QlGraphicsManager::QlGraphicsDefine* QlGraphicsManager::CheckGraphicsDefine(void* hModule)
{
    const auto entry =
        reinterpret_cast<QlCreateGraphicsFactoryProc>(QlToolkit::GetProcAddress(hModule, kCreateGraphicsFactory));
    if (!entry) {
        QL_LOG(LogWarning, kMsgNoFactory);
        return nullptr;
    }
    QlGraphicsFactory* factory = nullptr;
    int type = 0;
    QlString name;
    try {
        factory = entry();
        if (factory) {
            type = factory->GetType();
            name = factory->GetName();
        }
    } catch (...) {
        delete factory;  // through the module's own destructor
        factory = nullptr;
    }
    if (!factory) {
        QL_LOG(LogWarning, kMsgNoFactory);
        return nullptr;
    }
    QlGraphicsDefine* define = new QlGraphicsDefine;
    define->m_nType = type;
    define->m_strName = name;
    define->m_hModule = hModule;
    define->m_pFactory = factory;
    return define;
}

void QlGraphicsManager::UnloadGraphics()
{
    for (int i = 0; i < m_arrDefines.GetSize(); ++i) {
        QlGraphicsDefine* define = m_arrDefines[i];
        if (define->m_pFactory) {
            delete define->m_pFactory;
            define->m_pFactory = nullptr;
        }
        if (define->m_hModule)
            QlToolkit::FreeDll(define->m_hModule);
        delete define;
    }
    m_arrDefines.RemoveAll();
    m_arrDefines.FreeExtra();
    m_nCurGraphicsType = 0;
}

QlGraphicsManager::QlGraphicsDefine* QlGraphicsManager::Find(int type)
{
    if (type == 0)
        type = m_nCurGraphicsType;
    // 0 is no type of its own: a back-end that reports it is never found.
    if (type != 0) {
        for (int i = 0; i < m_arrDefines.GetSize(); ++i)
            if (m_arrDefines[i]->m_nType == type)
                return m_arrDefines[i];
    }
    LogType(kMsgNoSuchType, type);
    return nullptr;
}

unsigned char QlGraphicsManager::SetCurGraphicsType(int type)
{
    if (g_GraphicsManager.Find(type)) {
        g_GraphicsManager.m_nCurGraphicsType = type;
        return 1;
    }
    LogType(kMsgCannotSetType, type);
    return 0;
}

int QlGraphicsManager::GetCurGraphicsType()
{
    return g_GraphicsManager.m_nCurGraphicsType;
}

QlString QlGraphicsManager::GetGraphicsName(int type)
{
    const QlGraphicsDefine* define = g_GraphicsManager.Find(type);
    return define ? define->m_strName : QlString();
}

int QlGraphicsManager::GetGraphicsCount()
{
    return g_GraphicsManager.m_arrDefines.GetSize();
}

QlGraphics* QlGraphicsManager::NewGraphics(int type)
{
    return NewObject(type, &QlGraphicsFactory::NewGraphics, kMsgNewGraphics);
}

QlBrush* QlGraphicsManager::NewBrush(int type)
{
    return NewObject(type, &QlGraphicsFactory::NewBrush, kMsgNewBrush);
}

QlFont* QlGraphicsManager::NewFont(int type)
{
    return NewObject(type, &QlGraphicsFactory::NewFont, kMsgNewFont);
}

QlImage* QlGraphicsManager::NewImage(int type)
{
    return NewObject(type, &QlGraphicsFactory::NewImage, kMsgNewImage);
}

QlPen* QlGraphicsManager::NewPen(int type)
{
    return NewObject(type, &QlGraphicsFactory::NewPen, kMsgNewPen);
}

QlRgn* QlGraphicsManager::NewRgn(int type)
{
    return NewObject(type, &QlGraphicsFactory::NewRgn, kMsgNewRgn);
}

}  // namespace Qel
