// QlCursor: shows a cursor for its lifetime (typically the wait cursor
// around a long operation) and restores the one shown before.
#pragma once

#include "VrBaseApi.h"

namespace Qel {

class VRBASE_API QlCursor {
public:
    // 0 shows the system's wait cursor; any other type shows the cursor given.
    enum Type { WaitCursor = 0, GivenCursor = 1 };

    explicit QlCursor(void* cursor = nullptr, int type = WaitCursor);
    ~QlCursor();
    QlCursor(const QlCursor&) = delete;
    QlCursor& operator=(const QlCursor&) = delete;

    // Shows the remembered cursor again, once.
    void Restore();

private:
    void* m_cursor = nullptr;
    void* m_previous = nullptr;
    bool m_shown = false;
};

}  // namespace Qel
