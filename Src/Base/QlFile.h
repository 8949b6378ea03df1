// QlFile: static helpers for files, folders and paths.
#pragma once

#include "QlArray.h"
#include "QlString.h"
#include "QlTime.h"
#include "VrBaseApi.h"

namespace Qel {

class VRBASE_API QlFile {
public:
    QlFile() = delete;

    // ---- Files and paths (QlFile.cpp) --------------------------------------
    struct QlFileStatus {
        QlTime createTime;
        QlTime accessTime;
        QlTime updateTime;
        long long size = 0;  // bytes, 64-bit
    };

    // Wildcard flags of Match.
    enum {
        MatchPathName = 1,      // * ? [] never match a separator
        MatchNoEscape = 2,      // \ is an ordinary character
        MatchPeriod = 4,        // a leading . is matched only by a literal .
        MatchLeadingDir = 8,    // the name may go on with a separator and anything
        MatchCaseFold = 16      // compare without case
    };
    // Listing flags of ListFiles.
    enum {
        ListNoFiles = 0x01,
        ListNoFolders = 0x02,
        ListAllFiles = 0x04,     // files are not filtered by the pattern
        ListAllFolders = 0x08,   // folders are not filtered by the pattern
        ListHiddenFiles = 0x10,  // names starting with "."
        ListHiddenFolders = 0x20,
        ListNoCase = 0x80
    };

    // Path texts: "/" and "\" both separate; "X:" is a drive prefix.
    static QlString GetDir(const QlString& path);
    static QlString GetName(const QlString& path);
    static QlString GetTitle(const QlString& path);
    static QlString GetExt(const QlString& path);
    static QlString StripExt(const QlString& path);
    static void SplitPath(const QlString& path, QlString& dir, QlString& title, QlString& ext);
    static QlString ChangeExt(const QlString& path, const QlString& ext);

    // A relative path continues base; "." and ".." folders are resolved
    // wherever they stand, ".." above the root staying at it; runs of
    // separators become one.
    static QlString GetAbsolutePath(const QlString& base, const QlString& path);
    // Ends with "/" and keeps the letters of path. Paths with a drive letter
    // compare without case, others with it; a path on another drive (or one
    // with a drive beside one without) comes back absolute.
    static QlString GetRelativePath(QlString base, QlString path);

    static bool Match(const char* pattern, const char* name, unsigned int flags);
    // Appends the bare names of folder's entries; returns how many it appended.
    static int ListFiles(QlArray<QlString>& names, const QlString& folder, const QlString& pattern,
                         unsigned int flags);

    // True also for a wildcard name that matches an entry.
    static bool IsExist(const QlString& path);
    static bool GetStatus(const QlString& path, QlFileStatus& status);
    static QlTime GetCreateTime(const QlString& path);
    static QlTime GetAccessTime(const QlString& path);
    static QlTime GetUpdateTime(const QlString& path);

    static bool Delete(const QlString& path);
    static bool Rename(const QlString& oldPath, const QlString& newPath);
    static bool Copy(const QlString& source, const QlString& target, bool failIfExists);
    static bool MkDir(const QlString& path);
    // Creates every missing folder of path; false when the last one existed.
    static bool MkDirEx(const QlString& path);
    static bool RmDir(const QlString& path);

    // folder + first three characters of prefix + hex number + ".TMP". With
    // unique 0 a free number is found and the file created (empty, mode 0600);
    // otherwise the name is only formed. Returns the number, 0 on failure.
    static unsigned int GetTemporaryFileName(const QlString& folder, const QlString& prefix, unsigned int unique,
                                             QlString& name);
    // The temporary folder, with its trailing separator.
    static QlString GetTemporaryPath();

private:
    static QlString PreDealPath(const QlString& path, bool isFile);
    static bool InnerIsExist(const QlString& path);

public:

    // ---- Module paths and file search (QlToolkitModule.cpp) ----------------
    // The folder of the executable, with its trailing separator.
    static QlString GetAppPath();
    // The folder of the loaded deliverable baseName ("VrBase": libVrBase200.so);
    // the executable's folder for an empty name or a module not loaded.
    static QlString GetModulePath(const QlString& baseName);
    // The files of folder whose names end in a point and ext (".tav" or
    // "tav"); false when none.
    static bool FindFileExtPaths(const QlString& folder, const QlString& ext, QlArray<QlString>& paths,
                                 bool withFolder);
};

}  // namespace Qel
