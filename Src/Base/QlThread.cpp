/*
 * Runs an object's run() on a platform thread and passes its exit code to the caller that joins
 * it. The shared state is m_handle, guarded by m_guard: start() sets it, and join() or exit()
 * takes it away under the lock, so only one of them gets to join or detach the thread. A
 * thread-local pointer lets the static self() and exit() find the object of the calling thread.
 */
#include "QlThread.h"

#include "QlPlatform.h"

namespace Qel {

namespace {
// The object of each thread started through QlThread.
thread_local QlThread* t_self = nullptr;
}  // namespace

QlThread::QlThread() = default;

QlThread::~QlThread()
{
    join();
}

unsigned int QlThread::Entry(void* object)
{
    // Set before run(), so that self() and exit() work from its first statement on.
    t_self = static_cast<QlThread*>(object);
    return t_self->run();  // the platform ends the thread with 0xFFFFFFFF on an exception
}

bool QlThread::start(unsigned long stackSize)
{
    QlMutexLock g(m_guard);
    g.lock();
    // A finished thread still counts until it is joined, so join() has to come before a restart.
    // Holding the lock during creation makes an early exit() wait until m_handle is stored.
    if (m_handle)
        return false;
    m_handle = Platform::ThreadCreate(stackSize, &QlThread::Entry, this);
    return m_handle != nullptr;
}

bool QlThread::join(int& exitCode)
{
    void* handle;
    {
        // The lock ends before the wait; otherwise a thread calling running() or exit() on its own
        // object would deadlock with its joiner. A second joiner finds null and returns false at
        // once.
        QlMutexLock g(m_guard);
        g.lock();
        handle = m_handle;
        m_handle = nullptr;  // forgotten: exit() of the thread leaves it to us
    }
    unsigned int code = 0;
    if (!handle || !Platform::ThreadJoin(handle, code))
        return false;
    exitCode = static_cast<int>(code);
    return true;
}

bool QlThread::join()
{
    int code;
    return join(code);
}

bool QlThread::cancel()
{
    return false;
}

bool QlThread::detach() const
{
    return running();
}

bool QlThread::running() const
{
    QlMutexLock g(m_guard);
    g.lock();
    return m_handle != nullptr;
}

void* QlThread::id() const
{
    QlMutexLock g(m_guard);
    g.lock();
    return m_handle;
}

bool QlThread::priority(Priority value)
{
    int level = 0;
    switch (value) {
    case PriorityIdle: level = -15; break;
    case PriorityBelowNormal: level = -1; break;
    case PriorityAboveNormal: level = 1; break;
    case PriorityHighest: level = 2; break;
    default: break;
    }
    QlMutexLock g(m_guard);
    g.lock();
    return m_handle && Platform::ThreadSetLevel(m_handle, level);
}

QlThread::Priority QlThread::priority() const
{
    QlMutexLock g(m_guard);
    g.lock();
    int level;
    if (!m_handle || !Platform::ThreadGetLevel(m_handle, level))
        return PriorityNone;
    switch (level) {
    case -15: return PriorityIdle;
    case -1: return PriorityBelowNormal;
    case 0: return PriorityNormal;
    case 1: return PriorityAboveNormal;
    case 2: return PriorityHighest;
    default: return PriorityOther;
    }
}

void QlThread::yield()
{
    Platform::ThreadYield();
}

unsigned long long QlThread::time()
{
    return Platform::SystemTimeNanoseconds();
}

void QlThread::sleep(unsigned int ns)
{
    // Whole milliseconds only: 1999999 ns sleeps for 1 ms.
    Platform::ThreadSleepMilliseconds(ns / 1000000u);
}

void QlThread::wakeat(unsigned int t)
{
    // Unsigned subtraction survives the wrap of the 32-bit clock: t = 5000000 and now = 4293967296
    // give 6000000 ns, thus 6 ms.
    const unsigned int now = static_cast<unsigned int>(time());
    Platform::ThreadSleepMilliseconds((t - now) / 1000000u);
}

void* QlThread::current()
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(Platform::ThreadCurrentId()));
}

unsigned QlThread::GetCurrentThreadId()
{
    return Platform::ThreadCurrentId();
}

QlThread* QlThread::self()
{
    return t_self;
}

void QlThread::exit(unsigned int code)
{
    // A thread not started through QlThread has no object and simply ends.
    if (QlThread* object = t_self) {
        void* handle;
        {
            QlMutexLock g(object->m_guard);
            g.lock();
            handle = object->m_handle;
            object->m_handle = nullptr;
        }
        // Nobody joins a thread its object no longer knows: it frees itself.
        Platform::ThreadDetach(handle);
        t_self = nullptr;
    }
    Platform::ThreadExit(code);
}

}  // namespace Qel
