/*
 * Releases counted objects, deleting them directly or through one handler shared by the whole
 * process.
 */
#include "QlReferenced.h"

namespace Qel {

namespace {

QlDeleteHandler* g_deleteHandler = nullptr;

}  // namespace

void QlReferenced::Unref() const
{
    if (--m_refCount < 1) {
        if (g_deleteHandler)
            g_deleteHandler->RequestDelete(this);
        else
            delete this;
    }
}

void QlReferenced::SetDeleteHandler(QlDeleteHandler* handler)
{
    // Setting the current handler again must not delete it, as it stays in use.
    if (handler == g_deleteHandler)
        return;
    delete g_deleteHandler;
    g_deleteHandler = handler;
}

QlDeleteHandler* QlReferenced::GetDeleteHandler()
{
    return g_deleteHandler;
}

}  // namespace Qel
