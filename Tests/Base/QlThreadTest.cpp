/*
 * Checks the locks, semaphore, condition and thread class by running small function objects on
 * other threads. A test builds a thread with MakeThread, starts it, steers it through atomic flags
 * or a shared mutex, then joins and deletes it. The bodies write into the test's own local
 * variables, so a thread must be joined before those go out of scope. Plain variables are read
 * after the join or under the mutex.
 */
#include "Base/QlThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qel;

namespace {

// A thread running a function object.
template <class F>
class FnThread : public QlThread {
public:
    explicit FnThread(F f) : m_f(f) {}
    // The join belongs here and not in a base destructor: by then m_f would be destroyed and run()
    // would no longer reach this class. After an explicit join, join() just returns false.
    ~FnThread() override { join(); }
    unsigned int run() override { return m_f(); }

private:
    F m_f;
};

template <class F>
FnThread<F>* MakeThread(F f)
{
    return new FnThread<F>(f);
}

// Waits (yielding) until flag is set.
void Await(const std::atomic<bool>& flag)
{
    // There is no time limit: a flag that is never set hangs the test instead of failing it.
    while (!flag.load())
        QlThread::yield();
}

}  // namespace

TEST(QlMutexTest, RecursiveAndLockedProbe)
{
    QlMutex m;
    // locked() tells whether the calling thread could take the mutex: true for a free one and for
    // one the caller already holds, false when another thread has it.
    EXPECT_TRUE(m.locked());  // free
    m.lock();
    EXPECT_TRUE(m.trylock());  // own: recursive
    EXPECT_TRUE(m.locked());

    // Both start as true, so a false below can only come from the thread. The probes need a second
    // thread because the owner would get in recursively.
    std::atomic<bool> otherLocked{true}, otherTry{true};
    auto* t = MakeThread([&]() -> unsigned {
        otherLocked = m.locked();
        otherTry = m.trylock();
        return 0;
    });
    ASSERT_TRUE(t->start());
    EXPECT_TRUE(t->join());
    EXPECT_FALSE(otherLocked);
    EXPECT_FALSE(otherTry);
    delete t;

    // Two unlocks match lock() and the recursive trylock(); the locked() probes added no level, or
    // the next thread could not get in.
    m.unlock();
    m.unlock();
    // Free again: another thread can take it.
    std::atomic<bool> taken{false};
    auto* u = MakeThread([&]() -> unsigned {
        taken = m.trylock();
        if (taken)
            m.unlock();
        return 0;
    });
    ASSERT_TRUE(u->start());
    u->join();
    delete u;
    EXPECT_TRUE(taken);
}

TEST(QlMutexTest, GuardReleasesOnlyWhatItTook)
{
    QlMutex m;
    {
        // Construction alone does not take the mutex; lock() does, and the guard's destructor then
        // gives it back.
        QlMutexLock g(m);
        g.lock();
        EXPECT_EQ(&g.mutex(), &m);
    }  // released
    std::atomic<bool> free{false};
    auto* t = MakeThread([&]() -> unsigned {
        free = m.locked();
        return 0;
    });
    t->start();
    t->join();
    EXPECT_TRUE(free);

    m.lock();
    { QlMutexLock g(m); }  // never taken through g: leaves the caller's lock alone
    // Preset to true so that the false expected below is the thread's own answer.
    free = true;
    t->start();
    t->join();
    EXPECT_FALSE(free);
    m.unlock();
    delete t;
}

TEST(QlReadWriteLockTest, ReadersShareWritersWaitForTheLast)
{
    QlReadWriteLock rw;
    std::atomic<bool> r1In{false}, r2In{false}, r1Go{false}, r2Go{false}, writerIn{false};
    // Makes a body that reports through in once it holds a read lock and keeps the lock until go
    // is set, so the test decides which reader leaves first.
    auto reader = [&](std::atomic<bool>& in, std::atomic<bool>& go) {
        return [&]() -> unsigned {
            rw.readLock();
            in = true;
            Await(go);
            rw.readUnlock();
            return 0;
        };
    };
    auto* r1 = MakeThread(reader(r1In, r1Go));
    auto* r2 = MakeThread(reader(r2In, r2Go));
    r1->start();
    r2->start();
    Await(r1In);
    Await(r2In);  // both inside together
    EXPECT_FALSE(rw.tryWriteLock());
    EXPECT_TRUE(rw.tryReadLock());  // readers enter at once
    // Drops this thread's own share; otherwise the writer would wait for it as well as for r1 and
    // r2.
    rw.readUnlock();

    auto* w = MakeThread([&]() -> unsigned {
        rw.writeLock();
        writerIn = true;
        rw.writeUnlock();
        return 0;
    });
    w->start();
    r1Go = true;  // the first reader leaves, the second stays
    r1->join();
    // The pause gives a writer that was let in too early time to set writerIn.
    QlThread::sleep(20000000);
    EXPECT_FALSE(writerIn);
    r2Go = true;  // the last reader out, not the first one in, lets the writer in
    r2->join();
    w->join();
    EXPECT_TRUE(writerIn);
    EXPECT_TRUE(rw.tryReadLock());
    rw.readUnlock();
    delete r1;
    delete r2;
    delete w;
}

TEST(QlSemaphoreTest, CountsUnits)
{
    QlSemaphore s(2);
    EXPECT_TRUE(s.trywait());
    EXPECT_TRUE(s.trywait());
    EXPECT_FALSE(s.trywait());
    s.post();
    EXPECT_TRUE(s.trywait());

    QlSemaphore zero(0);
    auto* t = MakeThread([&]() -> unsigned {
        zero.wait();
        return 5;
    });
    t->start();
    // Post and wait may come in either order, since the semaphore keeps the unit, unlike a
    // condition's signal.
    zero.post();
    int code = 0;
    EXPECT_TRUE(t->join(code));
    EXPECT_EQ(code, 5);
    delete t;
}

namespace {
unsigned int Deadline(unsigned int ms)
{
    // The product is formed in 64 bits (50 ms is 50000000 ns), then the sum is cut to its low 32
    // bits. Those wrap about every 4.29 seconds, so a delay must stay well below that.
    return static_cast<unsigned int>(QlThread::time() + ms * 1000000ull);
}
}  // namespace

TEST(QlConditionTest, SignalWithNobodyWaitingIsLost)
{
    QlMutex m;
    QlCondition c;
    c.signal();
    c.broadcast();
    m.lock();
    EXPECT_FALSE(c.wait(m, Deadline(50)));  // nothing was remembered
    m.unlock();
}

TEST(QlConditionTest, SignalWakesAWaiter)
{
    QlMutex m;
    QlCondition c;
    bool ready = false, done = false;
    auto* t = MakeThread([&]() -> unsigned {
        m.lock();
        ready = true;
        c.wait(m);
        done = true;
        m.unlock();
        return 0;
    });
    t->start();
    for (;;) {  // the waiter counts itself in before it releases the mutex
        // ready is set under m, and m becomes free only once the waiter is inside wait. Seeing
        // ready as true here therefore means the signal has someone to wake.
        m.lock();
        const bool r = ready;
        if (r)
            c.signal();
        m.unlock();
        if (r)
            break;
        QlThread::yield();
    }
    t->join();
    EXPECT_TRUE(done);
    delete t;
}

TEST(QlConditionTest, BroadcastWakesAllPresentWaitersOnce)
{
    QlMutex m;
    QlCondition c;
    int waiting = 0, woken = 0;
    auto body = [&]() -> unsigned {
        m.lock();
        ++waiting;
        c.wait(m);
        ++woken;
        m.unlock();
        return 0;
    };
    auto* a = MakeThread(body);
    auto* b = MakeThread(body);
    a->start();
    b->start();
    for (;;) {
        m.lock();
        // Broadcasting at a count of 1 would leave the second thread waiting with nobody to wake
        // it, and its join would hang.
        const bool all = waiting == 2;
        if (all)
            c.broadcast();
        m.unlock();
        if (all)
            break;
        QlThread::yield();
    }
    a->join();
    b->join();
    EXPECT_EQ(woken, 2);
    // The last waiter out reset the broadcast: a new wait is not woken by it.
    m.lock();
    EXPECT_FALSE(c.wait(m, Deadline(50)));
    m.unlock();
    delete a;
    delete b;
}

TEST(QlThreadTest, ExitCodes)
{
    auto* ok = MakeThread([]() -> unsigned { return 42; });
    // An exception that leaves the body ends up as an exit code with all bits set, -1 as an int.
    auto* thrower = MakeThread([]() -> unsigned { throw std::runtime_error("body failed"); });
    int code = 0;
    EXPECT_FALSE(ok->join(code));  // no thread yet
    EXPECT_FALSE(ok->running());
    ASSERT_TRUE(ok->start());
    EXPECT_FALSE(ok->start());  // one thread per object at a time
    EXPECT_TRUE(ok->join(code));
    EXPECT_EQ(code, 42);
    EXPECT_FALSE(ok->join());

    ASSERT_TRUE(thrower->start());
    EXPECT_TRUE(thrower->join(code));
    EXPECT_EQ(static_cast<unsigned>(code), 0xFFFFFFFFu);
    delete ok;
    delete thrower;
}

TEST(QlThreadTest, ExitFromTheBodyForgetsTheThread)
{
    std::atomic<bool> exiting{false};
    auto* t = MakeThread([&]() -> unsigned {
        exiting = true;
        QlThread::exit(7);
    });
    ASSERT_TRUE(t->start());
    Await(exiting);
    // Nobody joins here: running() has to turn false by itself once exit() has ended the thread,
    // and join() then has nothing left to collect.
    while (t->running())
        QlThread::yield();
    EXPECT_FALSE(t->join());
    delete t;
}

TEST(QlThreadTest, SelfCurrentAndCancel)
{
    // Neither null nor t, so the check after the join proves that the thread stored its own
    // answer.
    QlThread* seen = reinterpret_cast<QlThread*>(1);
    unsigned id = 0;
    std::atomic<bool> go{false};
    auto* t = MakeThread([&]() -> unsigned {
        seen = QlThread::self();
        id = QlThread::GetCurrentThreadId();
        Await(go);
        return 0;
    });
    EXPECT_EQ(QlThread::self(), nullptr);
    EXPECT_NE(QlThread::GetCurrentThreadId(), 0u);
    EXPECT_EQ(QlThread::current(), reinterpret_cast<void*>(uintptr_t(QlThread::GetCurrentThreadId())));
    EXPECT_FALSE(t->cancel());  // no thread
    t->start();
    EXPECT_FALSE(t->cancel());  // refused: the thread goes on and stays attached
    EXPECT_TRUE(t->running());
    EXPECT_TRUE(t->detach());
    EXPECT_NE(t->id(), nullptr);
    go = true;
    EXPECT_TRUE(t->join());
    EXPECT_EQ(seen, t);
    EXPECT_NE(id, QlThread::GetCurrentThreadId());
    EXPECT_TRUE(t->policy(QlThread::PolicyDefault));
    EXPECT_EQ(t->policy(), QlThread::PolicyDefault);
    delete t;
}

TEST(QlThreadTest, Priorities)
{
    std::atomic<bool> lowered{false}, go{false}, done{false};
    auto* t = MakeThread([&]() -> unsigned {
        Await(go);
        // Set directly on the thread, past the object: to answer PriorityOther, priority() has to
        // ask the system and not repeat the last level it was given.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);  // the system's lowest level
        lowered = true;
        Await(done);
        return 0;
    });
    EXPECT_FALSE(t->priority(QlThread::PriorityNormal));
    EXPECT_EQ(t->priority(), QlThread::PriorityNone);
    t->start();
    EXPECT_TRUE(t->priority(QlThread::PriorityNormal));
    EXPECT_EQ(t->priority(), QlThread::PriorityNormal);
    EXPECT_TRUE(t->priority(QlThread::PriorityBelowNormal));
    EXPECT_EQ(t->priority(), QlThread::PriorityBelowNormal);
    go = true;
    Await(lowered);
    EXPECT_EQ(t->priority(), QlThread::PriorityOther);
    done = true;
    t->join();
    delete t;
}

TEST(QlThreadTest, ClockAndSleep)
{
    // The system clock since 1970 in nanoseconds: between two readings of it
    // taken the same way, whatever it reads (time() reads a coarser clock,
    // which may still show the second before).
    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return static_cast<unsigned long long>(t.tv_sec) * 1000000000ull + static_cast<unsigned long long>(t.tv_nsec);
    };
    const unsigned long long before = now();
    const unsigned long long a = QlThread::time();
    const unsigned long long after = now();
    EXPECT_EQ(a % 100, 0u);
    // time() counts in steps of 100 ns, so it can lie just under a finer earlier reading: with
    // before ending in 1234, a value ending in 1200 is right.
    EXPECT_GE(a, before / 100 * 100);
    EXPECT_LE(a, after);
    QlThread::sleep(2000000);
    QlThread::wakeat(static_cast<unsigned int>(QlThread::time() + 2000000));
}
