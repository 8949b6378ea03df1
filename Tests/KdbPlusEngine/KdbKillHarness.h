// The kill harness of the file database: a child process runs a script and
// ends with _exit at the N-th write, counted over both files: the compound
// file's disk writes, length changes and flushes (its write hook) and the
// attribute database's writes, truncations and syncs (the fault-injecting
// file layer). The N-th write may be cut in half: the first half reaches the
// file, then the process ends. The renames, links, syncs and deletes of a
// compaction's swap count as writes too. In the full-disk form the N-th write
// and every later one fail instead, and the script runs to its end. The
// parent reopens the files and checks them. The everyday run tries every
// QlTest::KillStride()-th write; the full run tries them all.
#pragma once

#include "TestSize.h"

#include "CompoundFile/QlFileDisk.h"
#include "Dao/QlDaoFaultVfs.h"
#include "KdbPlusEngine/KdbFileSwap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace KdbTest {

class KillSwitch {
public:
    // Untouched: a full-disk run whose script made fewer writes than n.
    enum { Finished = 0, Killed = 3, Failed = 4, Untouched = 5 };

    // Runs script in a child killed at write n (from 0), whole or cut in
    // half; the child's exit code: Finished when the script ran to its end
    // before write n, Killed, or Failed when the script answered false.
    // kdbPath names the compound file whose torn writes are simulated.
    static int Run(const std::function<bool()>& script, long long n, bool half, const std::string& kdbPath)
    {
        return InChild([&] {
            State& s = Get();
            s.killAt = n;
            s.half = half;
            s.kdbPath = kdbPath;
            Hook();
            const bool ok = script();
            Settle();
            return ok ? Finished : Failed;
        });
    }

    // Runs script in a child whose write n and every later write fail as on
    // a full disk: Finished or Failed as the script answered, Untouched when
    // it made fewer writes.
    static int RunFull(const std::function<bool()>& script, long long n)
    {
        return InChild([&] {
            State& s = Get();
            s.killAt = n;
            s.full = true;
            Hook();
            const bool ok = script();
            return s.seen <= n ? Untouched : ok ? Finished : Failed;
        });
    }

    // RunFull for n = 0, 1, ... until the script makes fewer writes than n;
    // check after each run. The everyday run tries every stride-th write and
    // then each write of the last stride, where the save ends. The number of
    // runs the full disk reached, the skipped writes counted as if tried.
    static int RunAllFull(const std::function<void()>& prepare, const std::function<bool()>& script,
                          const std::function<void(long long n, int code)>& check, long long limit = 2000)
    {
        int reached = 0;
        const auto once = [&](long long n) {
            prepare();
            const int code = RunFull(script, n);
            if (code == Untouched)
                return false;
            check(n, code);
            return !::testing::Test::HasFatalFailure();
        };
        const long long stride = QlTest::KillStride();
        long long n = 0;
        for (; n < limit && once(n); n += stride)
            reached += int(stride);
        for (long long m = n - stride + 1; m > 0 && m < n && !::testing::Test::HasFatalFailure(); ++m)
            once(m);
        return reached;
    }

    // Runs script once for every write it makes, whole and then cut in
    // half, calling check after each run with the write's number, the cut and
    // the child's exit code; stops when the script finishes without being
    // killed. prepare restores the files before each run. The everyday run
    // tries every stride-th write and then each write of the last stride,
    // where the script's save ends. The number of killed runs, the skipped
    // writes counted as if tried.
    static int RunAll(const std::function<void()>& prepare, const std::function<bool()>& script,
                      const std::string& kdbPath,
                      const std::function<void(long long n, bool half, int code)>& check, long long limit = 2000)
    {
        int killed = 0;
        // Both cuts of write n; whether the script went on past it.
        const auto once = [&](long long n) {
            bool finished = false;
            for (bool half : {false, true}) {
                prepare();
                const int code = Run(script, n, half, kdbPath);
                check(n, half, code);
                if (code == Killed)
                    ++killed;
                else
                    finished = true;
                if (::testing::Test::HasFatalFailure())
                    return false;
            }
            return !finished;
        };
        const long long stride = QlTest::KillStride();
        long long n = 0;
        int sampled = 0;
        for (; n < limit; n += stride) {
            const int before = killed;
            const bool more = once(n);
            sampled += (killed - before) * int(stride);
            if (!more)
                break;
        }
        killed = 0;
        for (long long m = n - stride + 1; m > 0 && m < n && !::testing::Test::HasFatalFailure(); ++m)
            once(m);
        return sampled;
    }

private:
    // Runs body in a child that exits with its answer; that exit code, or -1.
    static int InChild(const std::function<int()>& body)
    {
        const pid_t child = ::fork();
        if (child < 0)
            return -1;
        if (child == 0)
            ::_exit(body());
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    // Every write of the child passes the harness from here on.
    static void Hook()
    {
        Get().seen = 0;
        Qel::QlFileDisk::SetWriteHook(DiskHook);
        DaoTest::QlDaoFaultVfs::Listen(VfsListener);
        Qel::KdbFileSwap::SetHook(SwapHook);
    }

    struct State {
        long long killAt = -1;
        long long seen = 0;
        bool half = false;
        bool full = false;
        std::string kdbPath;
        // A torn write: the bytes its second half replaced.
        bool torn = false;
        long long tornOffset = 0;
        long long oldLength = 0;
        std::vector<unsigned char> tornBytes;
    };
    static State& Get()
    {
        static State s;
        return s;
    }

    // A torn write of the compound file ends here: its second half goes
    // back to what the file held, and the process ends.
    static void Settle()
    {
        State& s = Get();
        if (!s.torn)
            return;
        const int fd = ::open(s.kdbPath.c_str(), O_WRONLY);
        if (fd >= 0) {
            if (!s.tornBytes.empty())
                (void)!::pwrite(fd, s.tornBytes.data(), s.tornBytes.size(), s.tornOffset);
            struct stat st;
            if (::fstat(fd, &st) == 0 && st.st_size > s.oldLength && s.oldLength > s.tornOffset)
                (void)!::ftruncate(fd, s.oldLength);
            ::close(fd);
        }
        ::_exit(Killed);
    }

    // True for the call that must end the process.
    static bool Due()
    {
        State& s = Get();
        Settle();
        return s.seen++ == s.killAt;
    }

    // In the full-disk form: whether this write fails.
    static bool FullNow()
    {
        State& s = Get();
        return s.seen++ >= s.killAt;
    }

    static bool DiskHook(Qel::QlFileDisk::HookOperation operation, long long offset, long long length)
    {
        State& s = Get();
        if (s.full)
            return !FullNow();
        if (!Due())
            return true;
        if (!s.half || operation != Qel::QlFileDisk::HookWrite || length < 2)
            ::_exit(Killed);
        // Let the write happen, then put its second half back at the next
        // call (or at the end of the script).
        s.torn = true;
        s.tornOffset = offset + length / 2;
        s.tornBytes.assign(size_t(length - length / 2), 0);
        const int fd = ::open(s.kdbPath.c_str(), O_RDONLY);
        struct stat st;
        s.oldLength = fd >= 0 && ::fstat(fd, &st) == 0 ? st.st_size : 0;
        const ssize_t got = fd >= 0 ? ::pread(fd, s.tornBytes.data(), s.tornBytes.size(), s.tornOffset) : 0;
        s.tornBytes.resize(got > 0 ? size_t(got) : 0);
        if (fd >= 0)
            ::close(fd);
        return true;
    }

    static bool SwapHook(Qel::KdbFileSwap::Operation, const char*)
    {
        if (Get().full)
            return !FullNow();
        if (Due())
            ::_exit(Killed);
        return true;
    }

    static DaoTest::QlDaoFaultVfs::Action VfsListener(DaoTest::QlDaoFaultVfs::Kind)
    {
        if (Get().full)
            return FullNow() ? DaoTest::QlDaoFaultVfs::FailFull : DaoTest::QlDaoFaultVfs::Proceed;
        if (!Due())
            return DaoTest::QlDaoFaultVfs::Proceed;
        return Get().half ? DaoTest::QlDaoFaultVfs::WriteHalfAndExit : DaoTest::QlDaoFaultVfs::ExitBefore;
    }
};

}  // namespace KdbTest
