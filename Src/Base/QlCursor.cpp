// No cursor is shown on this platform: the class keeps the bookkeeping only.
#include "QlCursor.h"

namespace Qel {

QlCursor::QlCursor(void* cursor, int type)
    : m_cursor(type == WaitCursor ? nullptr : cursor)
{
    // The wait cursor always exists; a given cursor only when not null.
    m_shown = type == WaitCursor || cursor != nullptr;
}

QlCursor::~QlCursor()
{
    Restore();
}

void QlCursor::Restore()
{
    m_shown = false;
    m_previous = nullptr;
}

}  // namespace Qel
