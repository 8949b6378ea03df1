/*
 * Keeps a provider record as plain values. Copying duplicates the module pointer, not the module,
 * and neither Empty nor the destructor unloads it, so several records may name one loaded module.
 */
#include "QlEngineDefine.h"

namespace Qel {

QlEngineDefine::QlEngineDefine()
{
    Empty();
}

QlEngineDefine::QlEngineDefine(const QlEngineDefine& other)
    : m_nEngineType(other.m_nEngineType), m_strEngineName(other.m_strEngineName), m_hHandle(other.m_hHandle)
{
}

QlEngineDefine::~QlEngineDefine() = default;

void QlEngineDefine::operator=(const QlEngineDefine& other)
{
    m_nEngineType = other.m_nEngineType;
    m_strEngineName = other.m_strEngineName;
    m_hHandle = other.m_hHandle;
}

void QlEngineDefine::Empty()
{
    m_nEngineType = -1;
    m_strEngineName.Empty();
    m_hHandle = nullptr;
}

}  // namespace Qel
