/*
 * Replaces a database pair by its compacted copy in steps that can be taken up again after a
 * crash. ReserveCopy picks the names, the caller fills and syncs the copy, Begin puts the marker
 * in place and Finish swaps the files. Finish keeps its progress in the file names alone, so
 * running it again continues where the last run stopped. RemoveLeftovers clears up when no marker
 * exists. The sync, link, rename and delete helpers ask the shared hook before they touch the
 * disk.
 */
#include "KdbFileSwap.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Qel {

namespace {

KdbFileSwap::Hook g_hook = nullptr;

const char kMarkerTag[] = "KDBSWAP 1";
const char kCopyPart[] = "~compact-";
const char kOldPart[] = "~old-";
const char kMarkerPart[] = "~swap";
// The files of a pair, in the order they are swapped.
const char* const kSuffixes[] = {".kdb", ".kdd"};
const char kJournal[] = ".kdd-journal";

std::string Folder(const std::string& path)
{
    // "/data/roads" gives "/data", "/roads" gives "/" and "roads" gives ".".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

std::string Title(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Marker(const QlString& stem)
{
    return stem.StdString() + kMarkerPart;
}

// A title of the marker: the pair's title, the part, six name characters.
bool IsOwnTitle(const std::string& title, const std::string& pairTitle, const char* part)
{
    // For the pair title "roads" and the part "~compact-", "roads~compact-a1B2c3" passes; a longer
    // or shorter ending, or one with a slash or dot, does not.
    const std::string head = pairTitle + part;
    if (title.size() != head.size() + 6 || title.compare(0, head.size(), head) != 0)
        return false;
    for (size_t i = head.size(); i < title.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(title[i])) && title[i] != '_')
            return false;
    return true;
}

}  // namespace

void KdbFileSwap::SetHook(Hook hook)
{
    g_hook = hook;
}

bool KdbFileSwap::Allows(Operation operation, const QlString& path)
{
    return !g_hook || g_hook(operation, path.Cstr());
}

bool KdbFileSwap::Exists(const QlString& path)
{
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    struct stat st;
    return ::lstat(path.Cstr(), &st) == 0;
}

bool KdbFileSwap::Link(const QlString& from, const QlString& to)
{
    return Allows(OpLink, to) && ::link(from.Cstr(), to.Cstr()) == 0;
}

bool KdbFileSwap::Rename(const QlString& from, const QlString& to)
{
    return Allows(OpRename, to) && ::rename(from.Cstr(), to.Cstr()) == 0;
}

bool KdbFileSwap::Delete(const QlString& path)
{
    // A missing file counts as deleted, so a cleanup can be repeated after a partial run.
    if (!Exists(path))
        return true;
    return Allows(OpDelete, path) && ::unlink(path.Cstr()) == 0;
}

bool KdbFileSwap::SyncFile(const QlString& path)
{
    if (!Allows(OpSync, path))
        return false;
    const int fd = ::open(path.Cstr(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool KdbFileSwap::SyncFolderOf(const QlString& path)
{
    const std::string folder = Folder(path.StdString());
    if (!Allows(OpSync, folder.c_str()))
        return false;
    // Links and renames change the folder, not the file, so the folder needs its own fsync to make
    // them last.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool KdbFileSwap::ReserveCopy(const QlString& stem, QlString& copyStem, QlString& oldStem)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = stem.StdString() + kCopyPart + "XXXXXX.kdb";
        // mkstemps replaces the six X's and creates the file exclusively; 4 is the length of the
        // ".kdb" ending it must keep.
        const int fd = ::mkstemps(&name[0], 4);
        if (fd < 0)
            return false;
        ::close(fd);
        // The last ten characters are the six chosen ones and ".kdb": "roads~compact-a1B2c3.kdb"
        // gives "a1B2c3".
        const std::string number = name.substr(name.size() - 10, 6);
        const QlString copy(name.substr(0, name.size() - 4));
        const QlString old(stem.StdString() + kOldPart + number);
        // The old names must be free, because Finish takes an existing old file as a sign that the
        // current one is already linked there.
        if (Exists(old + ".kdb") || Exists(old + ".kdd")) {
            ::unlink(name.c_str());
            continue;
        }
        copyStem = copy;
        oldStem = old;
        return true;
    }
    return false;
}

void KdbFileSwap::RemoveFiles(const QlString& copyStem)
{
    for (const char* suffix : kSuffixes)
        Delete(copyStem + suffix);
    Delete(copyStem + kJournal);
}

// Syncs the marker but not the copy's own files, so the caller must have closed and synced those
// before.
bool KdbFileSwap::Begin(const QlString& stem, const QlString& copyStem, const QlString& oldStem)
{
    // A journal beside the copy means it was not closed whole.
    if (Exists(copyStem + kJournal))
        return false;
    // A journal of the old database must never meet the new one.
    if (Exists(stem + kJournal) && !Rename(stem + kJournal, oldStem + kJournal))
        return false;
    // Three lines, each ended by a newline: the tag, the copy's title and the old title. Folders
    // are left out; ReadMarker adds the pair's own.
    const std::string text = std::string(kMarkerTag) + "\n" + Title(copyStem.StdString()) + "\n" +
                             Title(oldStem.StdString()) + "\n";
    const QlString temporary(Marker(stem) + ".tmp");
    if (!Allows(OpWrite, temporary))
        return false;
    // O_NOFOLLOW makes the open fail when the temporary name is a symbolic link.
    const int fd = ::open(temporary.Cstr(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // A short write counts as a failure, so a cut marker is never renamed into place.
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    if (!written || !SyncFile(temporary)) {
        Delete(temporary);
        return false;
    }
    if (!Rename(temporary, Marker(stem).c_str())) {
        Delete(temporary);
        return false;
    }
    // From here on the swap goes forward: a failed folder sync leaves it to
    // the next Open.
    return SyncFolderOf(stem);
}

bool KdbFileSwap::HasMarker(const QlString& stem)
{
    return Exists(Marker(stem).c_str());
}

bool KdbFileSwap::ReadMarker(const QlString& stem, QlString& copyStem, QlString& oldStem)
{
    FILE* file = std::fopen(Marker(stem).c_str(), "rb");
    if (!file)
        return false;
    char buffer[1024];
    // One byte of the buffer is kept free for the terminating zero.
    const size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, file);
    std::fclose(file);
    buffer[n] = 0;
    const std::string text(buffer, n);
    const size_t a = text.find('\n');
    const size_t b = a == std::string::npos ? a : text.find('\n', a + 1);
    const size_t c = b == std::string::npos ? b : text.find('\n', b + 1);
    // All three newlines must be there: a missing one carries npos through to c, and a marker cut
    // short is refused.
    if (c == std::string::npos || text.compare(0, a, kMarkerTag) != 0)
        return false;
    const std::string copy = text.substr(a + 1, b - a - 1);
    const std::string old = text.substr(b + 1, c - b - 1);
    // Only names of this pair's own folder and form: a marker cannot point
    // the swap anywhere else.
    const std::string pairTitle = Title(stem.StdString());
    if (!IsOwnTitle(copy, pairTitle, kCopyPart) || !IsOwnTitle(old, pairTitle, kOldPart))
        return false;
    const std::string folder = Folder(stem.StdString()) + "/";
    copyStem = QlString(folder + copy);
    oldStem = QlString(folder + old);
    return true;
}

KdbFileSwap::State KdbFileSwap::Finish(const QlString& stem)
{
    if (!HasMarker(stem))
        return NoSwap;
    QlString copyStem, oldStem;
    if (!ReadMarker(stem, copyStem, oldStem))
        return Failed;
    for (const char* suffix : kSuffixes) {
        const QlString copy = copyStem + suffix;
        const QlString current = stem + suffix;
        const QlString old = oldStem + suffix;
        // A copy still there has not replaced the current file yet.
        if (!Exists(copy))
            continue;
        // The link keeps the current data under the old name before the rename replaces it. If a
        // run stopped between the two, old already exists and the link is skipped. If it stopped
        // after ".kdb" was renamed, that copy is gone and the loop goes straight on to ".kdd".
        if (Exists(current) && !Exists(old) && !Link(current, old))
            return Failed;
        if (!Rename(copy, current))
            return Failed;
    }
    // The first sync puts the links and renames on disk before the marker goes, the second the
    // marker's removal before the old files are deleted.
    if (!SyncFolderOf(stem) || !Delete(Marker(stem).c_str()) || !SyncFolderOf(stem))
        return Failed;
    // The old files go last; one that stays is a leftover for the next Open.
    for (const char* suffix : kSuffixes)
        Delete(oldStem + suffix);
    Delete(oldStem + kJournal);
    Delete(copyStem + kJournal);
    return Finished;
}

void KdbFileSwap::RemoveLeftovers(const QlString& stem)
{
    // While a marker stands, the copies are still the input of Finish and must stay.
    if (HasMarker(stem))
        return;
    const std::string folder = Folder(stem.StdString());
    const std::string pairTitle = Title(stem.StdString());
    Delete((Marker(stem) + ".tmp").c_str());
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    // Names are collected first and deleted after closedir, so the folder does not change while it
    // is being read.
    std::string names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        std::string title;
        // A name with none of these endings leaves title empty, which IsOwnTitle refuses.
        for (const char* ext : {".kdb", ".kdd", kJournal}) {
            const size_t n = std::strlen(ext);
            if (title.empty() && name.size() > n && name.compare(name.size() - n, n, ext) == 0)
                title = name.substr(0, name.size() - n);
        }
        if (IsOwnTitle(title, pairTitle, kCopyPart) || IsOwnTitle(title, pairTitle, kOldPart))
            names += folder + "/" + name + '\n';
    }
    ::closedir(dir);
    size_t at = 0;
    while (at < names.size()) {
        // Each collected name ends with a newline, so find succeeds for each one.
        const size_t end = names.find('\n', at);
        Delete(names.substr(at, end - at).c_str());
        at = end + 1;
    }
}

}  // namespace Qel
