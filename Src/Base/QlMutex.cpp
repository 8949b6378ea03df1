/*
 * Builds the locks on handles of the Platform layer, created in the constructors and destroyed in
 * the destructors. The reader/writer lock and the condition each add a counter under a private
 * mutex. The first reader takes the semaphore that writers use and the last gives it back; a
 * waiter is counted before it releases the caller's mutex, so signal and broadcast can tell
 * whether to set an event.
 */
#include "QlMutex.h"

#include "QlPlatform.h"

namespace Qel {

// ---- QlMutex -----------------------------------------------------------------------

QlMutex::QlMutex(bool) : m_handle(Platform::MutexCreate()) {}

QlMutex::~QlMutex()
{
    Platform::MutexDestroy(m_handle);
}

void QlMutex::lock()
{
    Platform::MutexLock(m_handle);
}

void QlMutex::unlock()
{
    Platform::MutexUnlock(m_handle);
}

bool QlMutex::trylock()
{
    return Platform::MutexTryLock(m_handle);
}

bool QlMutex::locked()
{
    if (!trylock())
        return false;
    unlock();
    return true;
}

// ---- QlMutexLock -------------------------------------------------------------------

void QlMutexLock::lock()
{
    m_mutex.lock();
    ++m_held;
}

bool QlMutexLock::trylock()
{
    if (!m_mutex.trylock())
        return false;
    ++m_held;
    return true;
}

void QlMutexLock::unlock()
{
    // With nothing held this does nothing, so an explicit unlock() may come before the
    // destructor's.
    if (m_held <= 0)
        return;
    --m_held;
    m_mutex.unlock();
}

// ---- QlReadWriteLock ---------------------------------------------------------------

QlReadWriteLock::QlReadWriteLock() : m_resource(Platform::SemaphoreCreate(1)) {}

QlReadWriteLock::~QlReadWriteLock()
{
    Platform::SemaphoreDestroy(m_resource);
}

void QlReadWriteLock::readLock()
{
    m_guard.lock();
    // The first reader waits while holding m_guard, so later readers queue there until the writer
    // leaves.
    if (++m_readers == 1)
        Platform::SemaphoreWait(m_resource);  // waits for a writer to leave
    m_guard.unlock();
}

bool QlReadWriteLock::tryReadLock()
{
    if (!m_guard.trylock())
        return false;
    bool in = true;
    // A failed first try takes its count back, or the next reader would enter without the
    // semaphore.
    if (++m_readers == 1 && !Platform::SemaphoreTryWait(m_resource)) {
        --m_readers;
        in = false;
    }
    m_guard.unlock();
    return in;
}

void QlReadWriteLock::readUnlock()
{
    m_guard.lock();
    if (m_readers > 0 && --m_readers == 0)
        Platform::SemaphorePost(m_resource);
    m_guard.unlock();
}

void QlReadWriteLock::writeLock()
{
    Platform::SemaphoreWait(m_resource);
}

bool QlReadWriteLock::tryWriteLock()
{
    return Platform::SemaphoreTryWait(m_resource);
}

void QlReadWriteLock::writeUnlock()
{
    Platform::SemaphorePost(m_resource);
}

// ---- QlSemaphore -------------------------------------------------------------------

QlSemaphore::QlSemaphore(unsigned int initial)
    : m_handle(Platform::SemaphoreCreate(initial > 0x7FFFFFFFu ? 0x7FFFFFFFu : initial))
{
}

QlSemaphore::~QlSemaphore()
{
    Platform::SemaphoreDestroy(m_handle);
}

void QlSemaphore::wait()
{
    Platform::SemaphoreWait(m_handle);
}

bool QlSemaphore::trywait()
{
    return Platform::SemaphoreTryWait(m_handle);
}

void QlSemaphore::post()
{
    Platform::SemaphorePost(m_handle);
}

// ---- QlCondition -------------------------------------------------------------------

namespace {
// Event indexes, in the order of the EventsCreate arguments below.
const int kSignal = 0;
const int kBroadcast = 1;
}  // namespace

QlCondition::QlCondition() : m_events(Platform::EventsCreate(false, true)) {}

QlCondition::~QlCondition()
{
    Platform::EventsDestroy(m_events);
}

bool QlCondition::Wait(QlMutex& mutex, long timeoutMs)
{
    m_guard.lock();
    ++m_waiters;
    m_guard.unlock();

    // A signal sent between this release and the wait below is not lost, because the event stays
    // set until a waiter takes it.
    mutex.unlock();
    const int woken = Platform::EventsWaitAny(m_events, timeoutMs);

    m_guard.lock();
    --m_waiters;
    if (woken == kBroadcast && m_waiters == 0)
        Platform::EventsReset(m_events, kBroadcast);  // the last one woken closes it
    m_guard.unlock();

    // m_guard is already free here; keeping it while waiting for mutex would deadlock with a
    // thread that signals while holding mutex.
    mutex.lock();
    return woken >= 0;
}

void QlCondition::wait(QlMutex& mutex)
{
    Wait(mutex, -1);
}

bool QlCondition::wait(QlMutex& mutex, unsigned int deadline)
{
    // Unsigned subtraction carries over the 32-bit wrap: now 4294000000 and deadline 4032704
    // differ by 5000000 ns, giving 5 ms. The deadline must lie ahead, by less than about 4.29
    // seconds.
    const unsigned int now = static_cast<unsigned int>(Platform::SystemTimeNanoseconds());
    return Wait(mutex, static_cast<long>((deadline - now) / 1000000u));
}

void QlCondition::signal()
{
    m_guard.lock();
    // An event set with no waiter would stay set and release a later one.
    if (m_waiters > 0)
        Platform::EventsSet(m_events, kSignal);
    m_guard.unlock();
}

void QlCondition::broadcast()
{
    m_guard.lock();
    if (m_waiters > 0)
        Platform::EventsSet(m_events, kBroadcast);
    m_guard.unlock();
}

}  // namespace Qel
