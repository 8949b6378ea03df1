// QlReferenced: objects whose lifetime follows an intrusive reference count.
#pragma once

#include "VrBaseApi.h"

namespace Qel {

class QlReferenced;

// Receives objects whose count fell below 1 and decides when to delete them.
class VRBASE_API QlDeleteHandler {
public:
    virtual ~QlDeleteHandler() = default;
    virtual void RequestDelete(const QlReferenced* object) = 0;
};

class VRBASE_API QlReferenced {
public:
    QlReferenced() = default;
    QlReferenced(const QlReferenced&) : m_refCount(0) {}
    QlReferenced& operator=(const QlReferenced&) { return *this; }

    void Ref() const { ++m_refCount; }
    // Deletes the object (or hands it to the delete handler) when the count
    // falls below 1.
    void Unref() const;
    void UnrefNoDelete() const { --m_refCount; }
    int GetRefCount() const { return m_refCount; }

    // Installing another handler deletes the current one first.
    static void SetDeleteHandler(QlDeleteHandler* handler);
    static QlDeleteHandler* GetDeleteHandler();

protected:
    virtual ~QlReferenced() = default;

private:
    mutable int m_refCount = 0;
};

}  // namespace Qel
