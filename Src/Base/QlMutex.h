// Locks: the recursive mutex with its guard, a reader/writer lock, a counting
// semaphore and a condition variable. All may be shared between threads.
#pragma once

#include "VrBaseApi.h"

namespace Qel {

// A recursive lock: the owner may lock again and unlocks as often.
class VRBASE_API QlMutex {
public:
    explicit QlMutex(bool flag = false);  // the flag has no effect
    ~QlMutex();
    QlMutex(const QlMutex&) = delete;
    QlMutex& operator=(const QlMutex&) = delete;

    void lock();
    void unlock();
    // Takes the lock when it is free or already the caller's.
    bool trylock();
    // True when the caller could take the lock at once; the lock is not kept.
    bool locked();

private:
    void* m_handle;
};

// Guard: construct, lock() (or a trylock() that returned true), and the
// destructor releases the mutex on every way out of the scope. The destructor
// releases only a lock taken through this guard.
class VRBASE_API QlMutexLock {
public:
    explicit QlMutexLock(QlMutex& mutex) : m_mutex(mutex) {}
    ~QlMutexLock() { unlock(); }
    QlMutexLock(const QlMutexLock&) = delete;
    QlMutexLock& operator=(const QlMutexLock&) = delete;

    void lock();
    bool trylock();
    bool locked() { return m_mutex.locked(); }
    void unlock();
    QlMutex& mutex() { return m_mutex; }

private:
    QlMutex& m_mutex;
    int m_held = 0;  // locks taken through this guard
};

// Readers have precedence: while any reader is inside, further readers enter
// at once and writers wait. The writer may not lock again, for reading or
// writing, while it holds the lock.
class VRBASE_API QlReadWriteLock {
public:
    QlReadWriteLock();
    ~QlReadWriteLock();
    QlReadWriteLock(const QlReadWriteLock&) = delete;
    QlReadWriteLock& operator=(const QlReadWriteLock&) = delete;

    void readLock();
    bool tryReadLock();
    void readUnlock();
    void writeLock();
    bool tryWriteLock();
    void writeUnlock();

private:
    QlMutex m_guard;     // guards m_readers
    void* m_resource;    // binary semaphore: any thread may release it
    int m_readers = 0;
};

class VRBASE_API QlSemaphore {
public:
    explicit QlSemaphore(unsigned int initial = 1);
    ~QlSemaphore();
    QlSemaphore(const QlSemaphore&) = delete;
    QlSemaphore& operator=(const QlSemaphore&) = delete;

    void wait();
    bool trywait();
    void post();

private:
    void* m_handle;
};

// Wake-ups are not remembered: signal() and broadcast() with nobody waiting
// do nothing.
class VRBASE_API QlCondition {
public:
    QlCondition();
    ~QlCondition();
    QlCondition(const QlCondition&) = delete;
    QlCondition& operator=(const QlCondition&) = delete;

    // The caller holds mutex (taken once); it is released while waiting.
    void wait(QlMutex& mutex);
    // deadline: the low 32 bits of a QlThread::time() value. False when the
    // time ran out.
    bool wait(QlMutex& mutex, unsigned int deadline);
    void signal();
    void broadcast();

private:
    bool Wait(QlMutex& mutex, long timeoutMs);

    void* m_events;  // 0: auto-reset "signal", 1: manual-reset "broadcast"
    int m_waiters = 0;
    QlMutex m_guard;  // guards m_waiters
};

}  // namespace Qel
