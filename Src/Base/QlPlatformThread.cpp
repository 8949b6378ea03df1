// Threads and locks on POSIX: pthreads, sem_t, std::recursive_mutex, and
// events made of one mutex with one condition variable.
#include "QlPlatform.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace Qel {
namespace Platform {

// ---- Mutex -------------------------------------------------------------------------

void* MutexCreate()
{
    // Recursive, so the owning thread may lock again and must unlock once for each lock.
    return new std::recursive_mutex;
}

void MutexDestroy(void* mutex)
{
    delete static_cast<std::recursive_mutex*>(mutex);
}

void MutexLock(void* mutex)
{
    static_cast<std::recursive_mutex*>(mutex)->lock();
}

bool MutexTryLock(void* mutex)
{
    return static_cast<std::recursive_mutex*>(mutex)->try_lock();
}

void MutexUnlock(void* mutex)
{
    static_cast<std::recursive_mutex*>(mutex)->unlock();
}

// ---- Semaphore ---------------------------------------------------------------------

void* SemaphoreCreate(unsigned int initial)
{
    sem_t* s = new sem_t;
    if (sem_init(s, 0, initial) != 0) {  // above SEM_VALUE_MAX
        delete s;
        return nullptr;
    }
    return s;
}

void SemaphoreDestroy(void* semaphore)
{
    if (!semaphore)
        return;
    sem_destroy(static_cast<sem_t*>(semaphore));
    delete static_cast<sem_t*>(semaphore);
}

void SemaphoreWait(void* semaphore)
{
    if (!semaphore)
        return;
    // A signal handler can end sem_wait early without taking a count, so EINTR waits again.
    while (sem_wait(static_cast<sem_t*>(semaphore)) != 0 && errno == EINTR) {
    }
}

bool SemaphoreTryWait(void* semaphore)
{
    if (!semaphore)
        return false;
    int rc;
    while ((rc = sem_trywait(static_cast<sem_t*>(semaphore))) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

bool SemaphorePost(void* semaphore)
{
    return semaphore && sem_post(static_cast<sem_t*>(semaphore)) == 0;
}

// ---- Events ------------------------------------------------------------------------

namespace {

// Two flags under one mutex and one condition variable, which lets a single wait cover both
// events.
struct Events {
    std::mutex lock;
    std::condition_variable changed;
    bool set[2] = {false, false};
    bool manual[2];
};

}  // namespace

void* EventsCreate(bool manualReset0, bool manualReset1)
{
    Events* e = new Events;
    e->manual[0] = manualReset0;
    e->manual[1] = manualReset1;
    return e;
}

void EventsDestroy(void* events)
{
    delete static_cast<Events*>(events);
}

void EventsSet(void* events, int index)
{
    Events* e = static_cast<Events*>(events);
    {
        std::lock_guard<std::mutex> g(e->lock);
        // Masking keeps the index within the two flags: 2 means event 0 and 3 means event 1.
        e->set[index & 1] = true;
    }
    // All waiters wake because a manual-reset event may release several; for an automatic one the
    // first to get the lock clears the flag and the others wait on.
    e->changed.notify_all();
}

void EventsReset(void* events, int index)
{
    Events* e = static_cast<Events*>(events);
    std::lock_guard<std::mutex> g(e->lock);
    e->set[index & 1] = false;
}

// Returns the index of the event that ended the wait, or -1 on timeout; a negative timeout waits
// without limit and 0 only tests.
int EventsWaitAny(void* events, long timeoutMs)
{
    Events* e = static_cast<Events*>(events);
    std::unique_lock<std::mutex> g(e->lock);
    auto anySet = [e] { return e->set[0] || e->set[1]; };
    if (timeoutMs < 0)
        e->changed.wait(g, anySet);
    else if (!e->changed.wait_for(g, std::chrono::milliseconds(timeoutMs), anySet))
        return -1;
    // Event 0 wins when both are set, and event 1 then stays set for a later wait.
    const int index = e->set[0] ? 0 : 1;
    if (!e->manual[index])
        e->set[index] = false;
    return index;
}

// ---- Threads -----------------------------------------------------------------------

namespace {

// Handle behind the thread functions, freed by a successful ThreadJoin or by ThreadDetach; it must
// not be used after either.
struct ThreadRecord {
    pthread_t thread;
    pid_t tid = 0;
    sem_t started;
    unsigned int (*body)(void*);
    void* arg;
};

// Set while pthread_exit unwinds the calling thread.
thread_local bool t_exiting = false;

void* Trampoline(void* p)
{
    ThreadRecord* rec = static_cast<ThreadRecord*>(p);
    // Both are copied before the post, because the owner may detach and free the record as soon as
    // it wakes.
    unsigned int (*body)(void*) = rec->body;
    void* arg = rec->arg;
    rec->tid = gettid();
    sem_post(&rec->started);  // from here on the record belongs to the owner
    unsigned int code;
    try {
        code = body(arg);
    } catch (...) {
        if (t_exiting)
            throw;  // the unwinding of pthread_exit must go on
        // An exception leaving the body ends the thread with this code instead of terminating the
        // process.
        code = 0xFFFFFFFFu;
    }
    return reinterpret_cast<void*>(static_cast<uintptr_t>(code));
}

// Thread levels and the nice values that stand for them.
const int kLevels[][2] = {{-15, 19}, {-2, 10}, {-1, 5}, {0, 0}, {1, -5}, {2, -10}};

}  // namespace

void* ThreadCreate(unsigned long stackSize, unsigned int (*body)(void*), void* arg)
{
    ThreadRecord* rec = new (std::nothrow) ThreadRecord;
    if (!rec)
        return nullptr;
    rec->body = body;
    rec->arg = arg;
    sem_init(&rec->started, 0, 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    bool ok = true;
    if (stackSize) {
        // Sizes below the system minimum would be refused, so they are raised to it.
        if (stackSize < static_cast<unsigned long>(PTHREAD_STACK_MIN))
            stackSize = PTHREAD_STACK_MIN;
        ok = pthread_attr_setstacksize(&attr, stackSize) == 0;
    }
    ok = ok && pthread_create(&rec->thread, &attr, Trampoline, rec) == 0;
    pthread_attr_destroy(&attr);
    if (ok) {
        // Waiting until the thread has run its first lines guarantees that tid is set when the
        // handle is returned.
        while (sem_wait(&rec->started) != 0 && errno == EINTR) {
        }
    }
    sem_destroy(&rec->started);
    if (!ok) {
        delete rec;
        return nullptr;
    }
    return rec;
}

bool ThreadJoin(void* thread, unsigned int& exitCode)
{
    ThreadRecord* rec = static_cast<ThreadRecord*>(thread);
    if (!rec)
        return false;
    void* result = nullptr;
    // The record survives a failed join, so the handle stays usable.
    if (pthread_join(rec->thread, &result) != 0)
        return false;
    exitCode = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(result));
    delete rec;
    return true;
}

void ThreadDetach(void* thread)
{
    ThreadRecord* rec = static_cast<ThreadRecord*>(thread);
    if (!rec)
        return;
    pthread_detach(rec->thread);
    delete rec;
}

bool ThreadSetLevel(void* thread, int level)
{
    ThreadRecord* rec = static_cast<ThreadRecord*>(thread);
    if (!rec)
        return false;
    // A level missing from the table falls back to nice 0; level 1 gives -5.
    int nice = 0;
    for (const auto& l : kLevels)
        if (l[0] == level)
            nice = l[1];
    // Linux applies the value to the one thread when given its kernel id; lowering the nice value
    // usually needs a privilege.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(rec->tid), nice) == 0;
}

bool ThreadGetLevel(void* thread, int& level)
{
    ThreadRecord* rec = static_cast<ThreadRecord*>(thread);
    if (!rec)
        return false;
    // -1 is also a legal nice value, so only errno, cleared beforehand, tells an error.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(rec->tid));
    if (nice == -1 && errno != 0)
        return false;
    level = 99;  // no level of the table
    for (const auto& l : kLevels)
        if (l[1] == nice)
            level = l[0];
    return true;
}

void ThreadExit(unsigned int exitCode)
{
    // The flag must be set before pthread_exit, whose unwinding passes through the catch in
    // Trampoline.
    t_exiting = true;
    pthread_exit(reinterpret_cast<void*>(static_cast<uintptr_t>(exitCode)));
}

void ThreadYield()
{
    sched_yield();
}

void ThreadSleepMilliseconds(unsigned long ms)
{
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted sleep writes the time left back into t, so the loop sleeps only the rest.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

unsigned int ThreadCurrentId()
{
    return static_cast<unsigned int>(gettid());
}

unsigned long long SystemTimeNanoseconds()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    // Cuts the time to steps of 100 ns: 123456789 ns become 1234567 steps and return as 123456700.
    const unsigned long long steps =
        static_cast<unsigned long long>(t.tv_sec) * 10000000ull + static_cast<unsigned long long>(t.tv_nsec) / 100u;
    return steps * 100u;
}

}  // namespace Platform
}  // namespace Qel
