// QlGraphicsManager: finds, loads and selects the graphics back-ends, and
// makes devices and drawing objects by graphics type.
//
// The one instance, Qel::g_GraphicsManager, is built when the graphics
// library is loaded: it loads every file with the extension ".qlx" in the
// library's folder (in the order the folder listing gives them), calls its
// "CreateGraphicsFactory" (QlGraphicsPlugin.h) and keeps the factory with
// its name and type. A module without a usable factory is logged and
// unloaded again. When the library is unloaded the manager deletes the
// factories and unloads the modules: every object made through them must be
// deleted before that. Every file with the extension ".qlx" in that folder
// runs code in the process: the folder must not be writable by others.
//
// Graphics types: 1 the Windows back-end, 4 the PostScript back-end; 0 as
// an argument of the lookups stands for the current type, which is 0 (none)
// until SetCurGraphicsType sets one. A back-end that reports type 0 is
// counted but never found: 0 always means the current type. The static
// operations work on the global instance. No lock is taken: the list is
// filled while the library loads and only read afterwards; callers that
// change the current type from several threads serialise those calls.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "VrGraphicsApi.h"

namespace Qel {

class QlBrush;
class QlFont;
class QlGraphics;
class QlGraphicsFactory;
class QlImage;
class QlPen;
class QlRgn;

class VRGRAPHICS_API QlGraphicsManager {
public:
    // One registered back-end, owned by the manager.
    struct QlGraphicsDefine {
        void* m_hModule = nullptr;
        QlGraphicsFactory* m_pFactory = nullptr;  // owned by the record
        QlString m_strName;                       // the factory's, taken at registration
        int m_nType = 0;                          // the factory's, taken at registration
    };

    // Loads every back-end of the library's folder.
    QlGraphicsManager();
    // Unloads them.
    virtual ~QlGraphicsManager();
    QlGraphicsManager(const QlGraphicsManager&) = delete;
    QlGraphicsManager& operator=(const QlGraphicsManager&) = delete;

    // Appends a record for every module of the folder that gives a factory;
    // the current type becomes 0.
    void LoadGraphics();
    // A new record for a loaded module, null (logged) when it has no
    // "CreateGraphicsFactory", that gives null or throws. The caller keeps
    // the module either way.
    QlGraphicsDefine* CheckGraphicsDefine(void* hModule);
    // Deletes every factory and unloads its module; the current type
    // becomes 0.
    void UnloadGraphics();
    // The first record of that type (0: the current type), null (logged)
    // when none.
    QlGraphicsDefine* Find(int type);

    // TRUE when a back-end of that type is registered; the type argument
    // itself (0 included) becomes the current type. FALSE (logged) keeps it.
    static unsigned char SetCurGraphicsType(int type);
    static int GetCurGraphicsType();
    // Empty when no back-end has that type.
    static QlString GetGraphicsName(int type);
    static int GetGraphicsCount();
    // New objects of the back-end of that type (0: the current type), owned
    // by the caller; null when no back-end has the type (logged) or when its
    // factory gives none.
    static QlGraphics* NewGraphics(int type);
    static QlBrush* NewBrush(int type);
    static QlFont* NewFont(int type);
    static QlImage* NewImage(int type);
    static QlPen* NewPen(int type);
    static QlRgn* NewRgn(int type);

protected:
    // In registration order.
    QlArray<QlGraphicsDefine*> m_arrDefines;
    int m_nCurGraphicsType = 0;
};

extern VRGRAPHICS_API QlGraphicsManager g_GraphicsManager;

}  // namespace Qel
