// A fault-injecting SQLite file layer for crash tests.
//
// Registered as the process's default, it passes every call to the layer
// below, counts the writes and syncs of every file, and ends the process
// with _exit(code) just before the N-th of them. Used in a child process: the
// parent reopens the files afterwards and checks what they hold.
#pragma once

#include <sqlite3.h>

#include <cstring>
#include <unistd.h>

namespace DaoTest {

class QlDaoFaultVfs {
public:
    // From now on the N-th write or sync (counted from 0) ends the process;
    // a negative N only counts. A process that is killed loses nothing the
    // system has taken, synchronised or not: with skipSync the syncs are
    // counted but not made, which makes a crash test faster.
    static void Install(long long killAt, bool skipSync = false, int exitCode = 3)
    {
        State& s = GetState();
        s.killAt = killAt;
        s.skipSync = skipSync;
        s.exitCode = exitCode;
        s.seen = 0;
        if (s.installed)
            return;
        s.below = sqlite3_vfs_find(nullptr);
        s.vfs = *s.below;
        s.vfs.zName = "dao-fault";
        s.vfs.szOsFile = int(sizeof(File)) + s.below->szOsFile;
        s.vfs.xOpen = Open;
        s.vfs.pAppData = nullptr;
        sqlite3_vfs_register(&s.vfs, 1);
        s.installed = true;
    }
    // Writes and syncs seen since Install.
    static long long Count() { return GetState().seen; }

    // What a listener tells the file layer to do with one call.
    // FailFull: the call fails as on a full disk (writes SQLITE_FULL).
    enum Action { Proceed = 0, ExitBefore = 1, WriteHalfAndExit = 2, FailFull = 3 };
    enum Kind { KindWrite = 0, KindTruncate = 1, KindSync = 2 };
    using Listener = Action (*)(Kind kind);
    // Asks listener at every write, truncation and sync instead of counting
    // (null counts again); WriteHalfAndExit writes the first half of a write
    // and then ends the process (other calls end before). skipSync as for
    // Install.
    static void Listen(Listener listener, bool skipSync = true)
    {
        if (!GetState().installed)
            Install(-1, skipSync);
        GetState().skipSync = skipSync;
        GetState().listener = listener;
    }

private:
    struct State {
        sqlite3_vfs* below = nullptr;
        sqlite3_vfs vfs;
        sqlite3_io_methods methods;
        long long killAt = -1;
        long long seen = 0;
        int exitCode = 3;
        bool skipSync = false;
        bool installed = false;
        Listener listener = nullptr;
    };
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
    };
    static State& GetState()
    {
        static State s;
        return s;
    }
    // Whether the listener lets the call go on; false: write half first.
    static Action Ask(Kind kind)
    {
        State& s = GetState();
        const Action action = s.listener(kind);
        if (action == ExitBefore || (action == WriteHalfAndExit && kind != KindWrite))
            ::_exit(s.exitCode);
        return action;
    }
    static void Tick()
    {
        State& s = GetState();
        if (s.killAt >= 0 && s.seen == s.killAt)
            ::_exit(s.exitCode);
        ++s.seen;
    }
    static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
    static int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o)
    {
        return Real(f)->pMethods->xRead(Real(f), b, n, o);
    }
    static int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o)
    {
        const Action action = GetState().listener ? Ask(KindWrite) : Proceed;
        if (action == FailFull)
            return SQLITE_FULL;
        if (action == WriteHalfAndExit) {
            Real(f)->pMethods->xWrite(Real(f), b, n / 2, o);
            ::_exit(GetState().exitCode);
        }
        if (!GetState().listener)
            Tick();
        return Real(f)->pMethods->xWrite(Real(f), b, n, o);
    }
    static int Truncate(sqlite3_file* f, sqlite3_int64 size)
    {
        if (GetState().listener) {
            if (Ask(KindTruncate) == FailFull)
                return SQLITE_FULL;
        } else
            Tick();
        return Real(f)->pMethods->xTruncate(Real(f), size);
    }
    static int Sync(sqlite3_file* f, int flags)
    {
        if (GetState().listener) {
            if (Ask(KindSync) == FailFull)
                return SQLITE_IOERR_FSYNC;
        } else
            Tick();
        return GetState().skipSync ? SQLITE_OK : Real(f)->pMethods->xSync(Real(f), flags);
    }
    static int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
    static int Lock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
    static int Unlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
    static int CheckReservedLock(sqlite3_file* f, int* r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); }
    static int FileControl(sqlite3_file* f, int op, void* arg)
    {
        return Real(f)->pMethods->xFileControl(Real(f), op, arg);
    }
    static int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
    static int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }

    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags)
    {
        State& s = GetState();
        File* file = reinterpret_cast<File*>(f);
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        const int rc = s.below->xOpen(s.below, name, file->real, flags, outFlags);
        if (rc != SQLITE_OK || !file->real->pMethods) {
            f->pMethods = nullptr;
            return rc;
        }
        // Version 1 of the methods: no shared memory, which rollback
        // journals do not use.
        static const sqlite3_io_methods methods = {1,        Close,         Read,          Write,
                                                   Truncate, Sync,          FileSize,      Lock,
                                                   Unlock,   CheckReservedLock, FileControl, SectorSize,
                                                   DeviceCharacteristics, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr};
        f->pMethods = &methods;
        return SQLITE_OK;
    }
};

}  // namespace DaoTest
