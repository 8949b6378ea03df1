// QlThread: a thread object whose body is run(), with static operations on
// the calling thread (sleeping, the clock, its id).
#pragma once

#include "QlMutex.h"
#include "VrBaseApi.h"

namespace Qel {

class VRBASE_API QlThread {
public:
    enum Priority {
        PriorityNone = -1,  // no thread, or a failed query
        PriorityOther = 0,  // any other system level
        PriorityIdle = 1,
        PriorityBelowNormal = 2,
        PriorityNormal = 3,
        PriorityAboveNormal = 4,
        PriorityHighest = 5
    };
    enum Policy { PolicyDefault = 0 };  // has no effect

    QlThread();
    // A thread still running is waited for: derived classes whose run() uses
    // their own members join in their own destructor.
    virtual ~QlThread();
    QlThread(const QlThread&) = delete;
    QlThread& operator=(const QlThread&) = delete;

    // The thread body; an exception escaping it ends the thread with 0xFFFFFFFF.
    virtual unsigned int run() = 0;

    // Starts the thread (stack size 0: the default); false when it cannot be
    // created or a thread is attached already.
    bool start(unsigned long stackSize = 0);
    // Waits for the end of the thread and forgets it; false with no thread.
    bool join(int& exitCode);
    bool join();
    // Forced ending has no safe form here: always false, the thread goes on.
    bool cancel();
    // True when a thread is attached; nothing changes.
    bool detach() const;
    bool running() const;
    void* id() const;

    // False with no thread or when the system refuses (raising the priority
    // needs privilege).
    bool priority(Priority value);
    Priority priority() const;
    bool policy(Policy) { return true; }
    Policy policy() const { return PolicyDefault; }

    static void yield();
    // Nanoseconds since 1970-01-01 00:00 UTC, in steps of 100 ns.
    static unsigned long long time();
    // Sleeps ns / 1000000 milliseconds.
    static void sleep(unsigned int ns);
    // Sleeps until the low 32 bits of time() reach t.
    static void wakeat(unsigned int t);
    static void* current();
    static unsigned GetCurrentThreadId();
    // The object whose thread is calling; null for other threads.
    static QlThread* self();
    // Marks the calling thread's object (if any) as having no thread and ends
    // the calling thread with code.
    [[noreturn]] static void exit(unsigned int code);

private:
    static unsigned int Entry(void* object);

    void* m_handle = nullptr;  // guarded by m_guard
    mutable QlMutex m_guard;
};

}  // namespace Qel
