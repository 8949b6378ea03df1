/*
 * Implements path and folder operations on Linux system calls, reporting failure through return
 * values. Each function stands alone and releases the descriptors or folder handles it opened
 * before returning. Links are followed where a kind, size or time is asked for, so a link to a
 * folder counts as a folder.
 */
#include "QlPlatform.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Qel {
namespace Platform {

bool GetPathStatus(const char* path, PathStatus& status)
{
    struct statx sx;
    if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    status.accessTime = sx.stx_atime.tv_sec;
    status.modifyTime = sx.stx_mtime.tv_sec;
    // Not every filesystem records a birth time; the mask tells whether it was filled, and the
    // modification time stands in otherwise.
    status.createTime = (sx.stx_mask & STATX_BTIME) ? int64_t(sx.stx_btime.tv_sec) : status.modifyTime;
    status.size = static_cast<int64_t>(sx.stx_size);
    status.isFolder = S_ISDIR(sx.stx_mode);
    return true;
}

bool ListFolder(const char* folder, std::vector<FolderEntry>& entries)
{
    DIR* dir = opendir(folder);
    if (!dir)
        return false;
    const int fd = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        bool isFolder = e->d_type == DT_DIR;
        // d_type is unknown on some filesystems and names the link itself for links, so these
        // cases ask for the target; a dangling link counts as no folder.
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            isFolder = fstatat(fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back(FolderEntry{name, isFolder});
    }
    closedir(dir);
    return true;
}

bool RemoveFile(const char* path)
{
    return unlink(path) == 0;
}

bool RenamePath(const char* from, const char* to)
{
    return rename(from, to) == 0;
}

bool CopyFile(const char* source, const char* target, bool failIfExists)
{
    const int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat sst;
    if (fstat(in, &sst) != 0 || S_ISDIR(sst.st_mode)) {
        close(in);
        return false;
    }
    struct stat tst;
    if (stat(target, &tst) == 0 && tst.st_dev == sst.st_dev && tst.st_ino == sst.st_ino) {
        close(in);  // truncating the target would destroy the source
        return false;
    }
    // O_EXCL makes the existence test and the creation one step, so no other process can slip a
    // file in between.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
    const int out = open(target, flags, sst.st_mode & 07777);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n && ok;) {
            const ssize_t w = write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            // A partial write advances done and the loop sends the rest: of 65536 bytes with 40000
            // written, 25536 remain.
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
        if (!ok)
            break;
    }
    close(in);
    // Some filesystems report a failed write only at close, so its result counts too.
    if (close(out) != 0)
        ok = false;
    return ok;
}

bool MakeFolder(const char* path)
{
    return mkdir(path, 0777) == 0;
}

bool RemoveFolder(const char* path)
{
    return rmdir(path) == 0;
}

int CreateNewFile(const char* path)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The results are 1 for created, 0 for already there and -1 for other failures.
    if (fd < 0)
        return errno == EEXIST ? 0 : -1;
    close(fd);
    return 1;
}

std::string TemporaryFolder()
{
    std::error_code ec;
    std::string folder = std::filesystem::temp_directory_path(ec).string();
    if (ec || folder.empty())
        return std::string();
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

}  // namespace Platform
}  // namespace Qel
