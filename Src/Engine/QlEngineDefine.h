// QlEngineDefine: one loaded provider as the manager keeps it.
#pragma once

#include "Base/QlString.h"
#include "QlEngineType.h"
#include "VrEngineApi.h"

namespace Qel {

class VRENGINE_API QlEngineDefine {
public:
    // The empty record: engine type -1, no name, no module.
    QlEngineDefine();
    QlEngineDefine(const QlEngineDefine& other);
    // The module stays loaded: the manager unloads it.
    virtual ~QlEngineDefine();
    void operator=(const QlEngineDefine& other);

    void Empty();

    // The engine type of the provider's data sources.
    QlEngineType m_nEngineType;
    // GetEngineName of the provider's probe data source.
    QlString m_strEngineName;
    // The loaded plug-in module.
    void* m_hHandle;
};

}  // namespace Qel
