/*
 * Works on paths as texts, matches wildcards and passes file operations on to Platform. The path
 * functions build on NameStart and ExtStart, which find where name and extension begin, and on
 * PreDealPath, which brings separators to one form before paths are joined or compared. Match runs
 * a new Matcher per call: Whole splits the pattern into alternatives and Seq tests them by
 * recursion under shared limits. ListFiles and the existence test apply Match to folder entries.
 */
#include "QlFile.h"

#include "QlLogFile.h"
#include "QlPlatform.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Qel {

namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Index just after a drive prefix ("C:"), or 0.
int DriveEnd(const QlString& path)
{
    return path.GetLength() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' ? 2 : 0;
}

// Index just after the last separator (the drive end when there is none).
int NameStart(const QlString& path)
{
    // The search stops at the drive end, so the name in "C:x.txt" starts at 2; a path ending in a
    // separator has an empty name.
    const int s = DriveEnd(path);
    for (int i = path.GetLength() - 1; i >= s; --i)
        if (IsSeparator(path[i]))
            return i + 1;
    return s;
}

// Offset of the extension's dot within the name, or -1.
int ExtStart(const QlString& name)
{
    const int dot = name.ReverseFind('.');
    // A dot at 0 starts a hidden name, so ".profile" has no extension, while "a.tar.gz" gives 5
    // for ".gz".
    return dot > 0 ? dot : -1;
}

bool StartsWith(const QlString& text, const char* prefix)
{
    return std::strncmp(text.Cstr(), prefix, std::strlen(prefix)) == 0;
}

int CountSlashes(const QlString& text)
{
    int n = 0;
    for (int i = 0; i < text.GetLength(); ++i)
        n += text[i] == '/';
    return n;
}

// "X:" at the start.
bool HasDrive(const QlString& path)
{
    return path.GetLength() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// The path with its "." and ".." folders resolved; ".." at the root (or at
// the start of a relative path) stays there.
QlString ResolveDots(const QlString& path)
{
    const std::string& p = path.StdString();
    // The root is set aside so that ".." cannot remove it: 2 for a share's backslashes, 3 for
    // "C:/", 2 for "C:x", 1 for "/".
    size_t rootLength = 0;
    if (p.compare(0, 2, "\\\\") == 0)
        rootLength = 2;
    else if (HasDrive(path))
        rootLength = p.size() > 2 && p[2] == '/' ? 3 : 2;
    else if (!p.empty() && p[0] == '/')
        rootLength = 1;
    std::vector<std::string> folders;
    size_t start = rootLength;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos)
            end = p.size();
        const std::string part = p.substr(start, end - start);
        // "C:/a/../b" pushes "a", drops it and pushes "b", which gives "C:/b". Empty parts vanish
        // like ".".
        if (part == "..") {
            if (!folders.empty())
                folders.pop_back();
        } else if (!part.empty() && part != ".") {
            folders.push_back(part);
        }
        start = end + 1;
    }
    std::string out = p.substr(0, rootLength);
    for (size_t i = 0; i < folders.size(); ++i)
        out += (i ? "/" : "") + folders[i];
    // A closing slash is kept, but with no folders left the root alone is returned, so it gets no
    // second slash.
    if (!folders.empty() && !p.empty() && p.back() == '/')
        out += '/';
    QlString result(out);
    result.SetCharset(path.GetCharset());
    return result;
}

QlString Ups(int count)
{
    QlString r;
    for (int i = 0; i < count; ++i)
        r += "../";
    return r;
}

// ---- Wildcards ----------------------------------------------------------------------

const int kMatchMaxDepth = 200;
// Stars and groups backtrack, so the work can grow steeply with the pattern. Steps are counted
// over the whole match, across its alternatives; the depth limit bounds the call stack.
const long kMatchMaxSteps = 1000000;

// Matches one name against one pattern. Steps and m_gaveUp are not reset, so an object serves a
// single match, and the name must outlive it because just the pointer is kept.
class Matcher {
public:
    Matcher(const char* name, unsigned int flags) : m_name(name), m_flags(flags) {}

    bool Whole(const std::string& pattern)
    {
        // Commas and bars outside groups and brackets separate alternatives: "*.cpp,*.h" matches
        // either kind.
        std::vector<std::string> alternatives;
        Split(pattern, 0, pattern.size(), alternatives);
        for (const std::string& a : alternatives)
            if (Seq(a, 0, m_name, (m_flags & QlFile::MatchPeriod) != 0, 0))
                return true;
        return false;
    }

    bool GaveUp() const { return m_gaveUp; }

private:
    bool PathMode() const { return (m_flags & QlFile::MatchPathName) != 0; }
    bool Escapes() const { return (m_flags & QlFile::MatchNoEscape) == 0; }
    char Fold(char c) const
    {
        return (m_flags & QlFile::MatchCaseFold) ? char(std::tolower(static_cast<unsigned char>(c))) : c;
    }
    bool LeadingPeriod(const char* n, bool period) const
    {
        return period && *n == '.' && (n == m_name || (PathMode() && IsSeparator(n[-1])));
    }

    // Index just past the bracket expression starting at p ('['), or npos.
    size_t BracketEnd(const std::string& p, size_t i) const
    {
        ++i;
        if (i < p.size() && (p[i] == '!' || p[i] == '^'))
            ++i;
        // A ']' directly after '[' or '[!' is a member: "[]a]" ends at 4, not at 2.
        if (i < p.size() && p[i] == ']')
            ++i;
        for (; i < p.size(); ++i) {
            if (p[i] == '\\' && Escapes() && i + 1 < p.size())
                ++i;
            else if (p[i] == ']')
                return i + 1;
        }
        return std::string::npos;
    }

    // Index just past the ')' closing the group opened at i, or npos.
    size_t GroupEnd(const std::string& p, size_t i) const
    {
        // For "(a(b)c)d" the depth goes 1, 2, 1, 0 and the result is 7.
        int depth = 0;
        for (; i < p.size(); ++i) {
            const char c = p[i];
            if (c == '\\' && Escapes()) {
                ++i;
            } else if (c == '[') {
                // A bracket expression is skipped whole, so the ')' in "[)]" closes nothing; an
                // unclosed '[' counts as a plain character. The loop adds the 1 taken off here.
                const size_t e = BracketEnd(p, i);
                if (e != std::string::npos)
                    i = e - 1;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                return i + 1;
            }
        }
        return std::string::npos;
    }

    // The alternatives of p[first, last) at its own level.
    void Split(const std::string& p, size_t first, size_t last, std::vector<std::string>& out) const
    {
        size_t start = first;
        for (size_t i = first; i < last; ++i) {
            const char c = p[i];
            if (c == '\\' && Escapes()) {
                ++i;
            } else if (c == '[') {
                const size_t e = BracketEnd(p, i);
                if (e != std::string::npos && e <= last)
                    i = e - 1;
            } else if (c == '(') {
                // Nested groups stay in one piece: "a,(b|c)" splits into "a" and "(b|c)".
                const size_t e = GroupEnd(p, i);
                if (e != std::string::npos && e <= last)
                    i = e - 1;
            } else if (c == ',' || c == '|') {
                out.push_back(p.substr(start, i - start));
                start = i + 1;
            }
        }
        // The last piece is added even when empty, so "(x|)" also accepts no character at all.
        out.push_back(p.substr(start, last > start ? last - start : 0));
    }

    // One character against the set p[i, end) ('[' to ']'); -1 when the set
    // holds a separator after its first member in path mode.
    int InSet(const std::string& p, size_t i, size_t end, char c) const
    {
        const size_t last = end - 1;  // the closing ']'
        ++i;
        bool negate = false;
        if (p[i] == '!' || p[i] == '^') {
            negate = true;
            ++i;
        }
        const char fc = Fold(c);
        bool found = false;
        for (bool first = true; i < last; first = false) {
            char lo = p[i++];
            if (lo == '\\' && Escapes() && i < last)
                lo = p[i++];
            if (PathMode() && !first && IsSeparator(lo))
                return -1;
            char hi = lo;
            // A '-' just before the closing ']' is a plain member: in "[a-]" the test is 3 < 3 and
            // fails, while in "[a-z]" it is 3 < 4 and forms a range.
            if (p[i] == '-' && i + 1 < last) {
                hi = p[i + 1];
                i += 2;
                if (hi == '\\' && Escapes() && i < last)
                    hi = p[i++];
            }
            if (Fold(lo) <= fc && fc <= Fold(hi))
                found = true;
        }
        return found != negate ? 1 : 0;
    }

    // Once m_gaveUp is set this returns false, so the open levels of Seq unwind.
    bool Step()
    {
        if (++m_steps > kMatchMaxSteps)
            m_gaveUp = true;
        return !m_gaveUp;
    }

    // Matches p from i against the name from n. Plain characters, '?' and sets advance both in the
    // loop; '*' and groups try their choices by calling Seq again. With period set, a leading dot
    // in the name needs a literal dot in the pattern.
    bool Seq(const std::string& p, size_t i, const char* n, bool period, int depth)
    {
        if (depth > kMatchMaxDepth) {
            m_gaveUp = true;
            return false;
        }
        while (i < p.size()) {
            if (!Step())
                return false;
            const char c = p[i];
            switch (c) {
            case '?':
                if (!*n || (PathMode() && IsSeparator(*n)) || LeadingPeriod(n, period))
                    return false;
                ++i;
                ++n;
                break;
            case '*': {
                // A run of stars means the same as one; taking it whole spares a level of
                // recursion per star.
                while (i < p.size() && p[i] == '*')
                    ++i;
                if (LeadingPeriod(n, period))
                    return false;
                // A closing star takes the rest of the name; in path mode a separator in that rest
                // needs MatchLeadingDir.
                if (i == p.size()) {
                    if (PathMode())
                        for (const char* t = n; *t; ++t)
                            if (IsSeparator(*t))
                                return (m_flags & QlFile::MatchLeadingDir) != 0;
                    return true;
                }
                // The shortest text is tried first: with "*.txt" and "a.b.txt" the rest ".txt"
                // fails at 0, 1 and 2 and matches at 3. The end of the name is tried too, since
                // the rest may match nothing. In path mode the star cannot pass a separator.
                for (const char* t = n;; ++t) {
                    if (Seq(p, i, t, false, depth + 1))
                        return true;
                    if (m_gaveUp || !*t || (PathMode() && IsSeparator(*t)))
                        return false;
                }
            }
            case '[': {
                const size_t end = BracketEnd(p, i);
                if (end == std::string::npos || !*n || (PathMode() && IsSeparator(*n)) || LeadingPeriod(n, period))
                    return false;
                if (InSet(p, i, end, *n) != 1)
                    return false;
                i = end;
                ++n;
                break;
            }
            case '(': {
                const size_t end = GroupEnd(p, i);
                if (end == std::string::npos)
                    return false;
                std::vector<std::string> alternatives;
                Split(p, i + 1, end - 1, alternatives);
                const std::string rest = p.substr(end);
                for (const std::string& a : alternatives) {
                    // The alternative is joined to what follows the group, so a later failure
                    // still leads to the next one: "(a|ab)c" on "abc" fails as "ac" and matches as
                    // "abc".
                    if (Seq(a + rest, 0, n, period, depth + 1))
                        return true;
                    if (m_gaveUp)
                        return false;
                }
                return false;
            }
            default: {
                char literal = c;
                // A backslash that ends the pattern has nothing to escape and stands for itself.
                if (c == '\\' && Escapes() && i + 1 < p.size())
                    literal = p[++i];
                if (!*n || Fold(*n) != Fold(literal))
                    return false;
                ++i;
                ++n;
                break;
            }
            }
        }
        // The pattern is used up, so the name must be too, unless MatchLeadingDir accepts a
        // remainder that starts at a separator, as pattern "a" does for "a/b".
        return *n == 0 || ((m_flags & QlFile::MatchLeadingDir) && IsSeparator(*n));
    }

    const char* m_name;
    unsigned int m_flags;
    long m_steps = 0;
    bool m_gaveUp = false;
};

}  // namespace

// ---- Path texts ---------------------------------------------------------------------

QlString QlFile::GetDir(const QlString& path)
{
    // The separator stays with the folder, so GetDir and GetName joined give the path back.
    return path.Left(NameStart(path));
}

QlString QlFile::GetName(const QlString& path)
{
    return path.Mid(NameStart(path));
}

QlString QlFile::GetTitle(const QlString& path)
{
    const QlString name = GetName(path);
    const int dot = ExtStart(name);
    return dot < 0 ? name : name.Left(dot);
}

QlString QlFile::GetExt(const QlString& path)
{
    const QlString name = GetName(path);
    const int dot = ExtStart(name);
    return dot < 0 ? QlString() : name.Mid(dot);
}

QlString QlFile::StripExt(const QlString& path)
{
    const int start = NameStart(path);
    const int dot = ExtStart(path.Mid(start));
    // The dot counts from the start of the name, so start is added: "a.b/c.d" gives 4 + 1 and thus
    // "a.b/c".
    return dot < 0 ? path : path.Left(start + dot);
}

void QlFile::SplitPath(const QlString& path, QlString& dir, QlString& title, QlString& ext)
{
    dir = GetDir(path);
    title = GetTitle(path);
    ext = GetExt(path);
}

QlString QlFile::ChangeExt(const QlString& path, const QlString& ext)
{
    QlString bare = ext;
    // Leading dots are taken off so that "txt" and ".txt" give the same result.
    bare.TrimLeft('.');
    return GetDir(path) + GetTitle(path) + "." + bare;
}

QlString QlFile::PreDealPath(const QlString& path, bool isFile)
{
    QlString p = path;
    p.TrimLeft();
    p.TrimRight();
    p.Replace('\\', '/');
    // The share prefix has to be noted before the loop, which shrinks it to one slash.
    const bool network = StartsWith(p, "//");
    while (p.Find("//") >= 0)  // every run of separators becomes one
        p.Replace("//", "/");
    if (network) {
        // The "//" prefix became "/": restore it as "\\".
        p = "\\\\" + p.Mid(1);
    }
    if (!isFile) {
        // Trimming first and then adding gives exactly one closing slash; the root "/" comes out
        // as "/" again.
        p.TrimRight('/');
        p += '/';
    }
    return p;
}

QlString QlFile::GetAbsolutePath(const QlString& base, const QlString& path)
{
    // Without a base, "./x" is just "x", while "../x" has no folder to climb from and gives an
    // empty text.
    if (base.IsEmpty()) {
        if (StartsWith(path, "./") || StartsWith(path, ".\\"))
            return path.Mid(2);
        if (StartsWith(path, "../") || StartsWith(path, "..\\"))
            return QlString();
    }
    if (path.IsEmpty())
        return base;
    if (StartsWith(path, "\\\\"))
        return path;
    const QlString b = PreDealPath(base, false);
    QlString p = PreDealPath(path, true);
    // A drive, the root or a network share (its "//" now two backslashes)
    // make the path absolute; anything else continues the base.
    if (StartsWith(p, "./"))
        p = b + p.Mid(2);
    else if (!HasDrive(p) && !StartsWith(p, "/") && !StartsWith(p, "\\\\"))
        p = b + p;
    // Base "C:/a" and path "../b" join to "C:/a/../b", which resolves to "C:/b".
    return ResolveDots(p);
}

QlString QlFile::GetRelativePath(QlString base, QlString path)
{
    if (base.IsEmpty())
        return path;
    // Both get a closing slash, so the prefix tests below compare whole folder names: "/ab/" does
    // not start with "/a/". Relative results end in a slash too.
    base = PreDealPath(base, false);
    path = PreDealPath(path, false);
    // Paths with a drive letter come from a system whose names have no case:
    // they compare without it. Other paths compare with case. The result
    // keeps the letters of the target.
    QlString b = base;
    QlString p = path;
    if (HasDrive(b) || HasDrive(p)) {
        b.MakeLower();
        p.MakeLower();
    }
    // On another drive, or one path with a drive and the other without: the
    // target cannot be reached relatively.
    if (HasDrive(b) != HasDrive(p) || (HasDrive(b) && b[0] != p[0]))
        return path;
    if (b == p)
        return "./";
    const bool pathNetwork = StartsWith(p, "\\\\");
    if (StartsWith(p, b.Cstr())) {
        if (pathNetwork && !StartsWith(b, "\\\\"))
            return path;
        return "./" + path.Mid(b.GetLength());
    }
    // The target lies above the base: one "../" for each folder of the base below it.
    if (StartsWith(b, p.Cstr()))
        return Ups(CountSlashes(b.Mid(p.GetLength())));
    if (pathNetwork)
        return path;
    // Ends up just after the last slash both share. For "/a/b/c/" and "/a/d/" it is 3; "b/c/"
    // holds two slashes, so the result is "../../d/".
    int common = 0;
    for (int i = 0; i < b.GetLength() && i < p.GetLength() && b[i] == p[i]; ++i)
        if (b[i] == '/')
            common = i + 1;
    // Not even a root in common (a path relative to a drive, "C:x"): there
    // is no way from one to the other.
    if (common == 0)
        return path;
    // The offset was found in the possibly lower-cased copies but cuts path itself, which relies
    // on lower-casing to keep the length.
    return Ups(CountSlashes(b.Mid(common))) + path.Mid(common);
}

// ---- Wildcards and listing ------------------------------------------------------------

bool QlFile::Match(const char* pattern, const char* name, unsigned int flags)
{
    if (!pattern || !name)
        return false;
    Matcher matcher(name, flags);
    const bool result = matcher.Whole(pattern);
    if (matcher.GaveUp())
        QL_LOG_TEXT(LogWarning, 29801, QlString("Wildcard pattern too complex: ") + pattern);
    // A match found by an alternative tried after the depth limit was hit does not count.
    return result && !matcher.GaveUp();
}

// Appends to names without clearing it and returns how many were added, as bare names without the
// folder. 0 also stands for a folder that could not be listed.
int QlFile::ListFiles(QlArray<QlString>& names, const QlString& folder, const QlString& pattern,
                      unsigned int flags)
{
    std::vector<Platform::FolderEntry> entries;
    if (!Platform::ListFolder(folder.IsEmpty() ? "." : folder.Cstr(), entries))
        return 0;
    const unsigned int matchFlags = MatchPathName | MatchNoEscape | ((flags & ListNoCase) ? MatchCaseFold : 0);
    int added = 0;
    for (const Platform::FolderEntry& e : entries) {
        // Names starting with a dot need their own flag; ListAllFolders and ListAllFiles lift the
        // pattern test but not this one.
        const bool hidden = e.name[0] == '.';
        if (e.isFolder) {
            if ((flags & ListNoFolders) || (hidden && !(flags & ListHiddenFolders)))
                continue;
            if (!(flags & ListAllFolders) && !Match(pattern, e.name.c_str(), matchFlags))
                continue;
        } else {
            if ((flags & ListNoFiles) || (hidden && !(flags & ListHiddenFiles)))
                continue;
            if (!(flags & ListAllFiles) && !Match(pattern, e.name.c_str(), matchFlags))
                continue;
        }
        names.Add(QlString(e.name));
        ++added;
    }
    return added;
}

// ---- File system ----------------------------------------------------------------------

bool QlFile::InnerIsExist(const QlString& path)
{
    Platform::PathStatus st;
    // The path is first looked up as it stands, so a name that really holds a '*' is found.
    // Wildcards count in the last part of the path only, and other pattern signs take effect just
    // when it also has '*' or '?'.
    if (Platform::GetPathStatus(path, st))
        return true;
    const QlString name = GetName(path);
    if (name.FindOneOf("*?") < 0)
        return false;
    const QlString dir = GetDir(path);
    std::vector<Platform::FolderEntry> entries;
    if (!Platform::ListFolder(dir.IsEmpty() ? "." : dir.Cstr(), entries))
        return false;
    for (const Platform::FolderEntry& e : entries)
        if (Match(name, e.name.c_str(), MatchPathName | MatchNoEscape))
            return true;
    return false;
}

bool QlFile::IsExist(const QlString& path)
{
    if (path.IsEmpty())
        return false;
    // The added "." names the folder itself, where the last part would otherwise be empty.
    if (IsSeparator(path[path.GetLength() - 1]))
        return InnerIsExist(path + ".");
    return InnerIsExist(path);
}

// On failure status is left untouched, and the three time functions below return a default QlTime.
bool QlFile::GetStatus(const QlString& path, QlFileStatus& status)
{
    Platform::PathStatus st;
    if (path.IsEmpty() || !Platform::GetPathStatus(path, st))
        return false;
    status.createTime = QlTime(static_cast<long long>(st.createTime));
    status.accessTime = QlTime(static_cast<long long>(st.accessTime));
    status.updateTime = QlTime(static_cast<long long>(st.modifyTime));
    status.size = st.size;
    return true;
}

QlTime QlFile::GetCreateTime(const QlString& path)
{
    QlFileStatus st;
    return GetStatus(path, st) ? st.createTime : QlTime();
}

QlTime QlFile::GetAccessTime(const QlString& path)
{
    QlFileStatus st;
    return GetStatus(path, st) ? st.accessTime : QlTime();
}

QlTime QlFile::GetUpdateTime(const QlString& path)
{
    QlFileStatus st;
    return GetStatus(path, st) ? st.updateTime : QlTime();
}

bool QlFile::Delete(const QlString& path)
{
    return !path.IsEmpty() && Platform::RemoveFile(path);
}

bool QlFile::Rename(const QlString& oldPath, const QlString& newPath)
{
    return !oldPath.IsEmpty() && !newPath.IsEmpty() && Platform::RenamePath(oldPath, newPath);
}

bool QlFile::Copy(const QlString& source, const QlString& target, bool failIfExists)
{
    return !source.IsEmpty() && !target.IsEmpty() && Platform::CopyFile(source, target, failIfExists);
}

bool QlFile::MkDir(const QlString& path)
{
    return !path.IsEmpty() && Platform::MakeFolder(path);
}

bool QlFile::MkDirEx(const QlString& path)
{
    if (path.IsEmpty())
        return false;
    const QlString folder = PreDealPath(path, false);
    QlArray<QlString> parts;
    folder.Split(parts, "/", false);
    // An absolute path keeps its root.
    QlString prefix = StartsWith(folder, "/") ? QlString("/") : QlString();
    bool result = false;
    // "/a/b" makes "/a/" and then "/a/b/". A failure on an upper level does not stop the loop; the
    // last call alone decides the result.
    for (const QlString& part : parts) {
        prefix += part;
        prefix += '/';
        result = Platform::MakeFolder(prefix);
    }
    return result;
}

bool QlFile::RmDir(const QlString& path)
{
    return !path.IsEmpty() && Platform::RemoveFolder(path);
}

unsigned int QlFile::GetTemporaryFileName(const QlString& folder, const QlString& prefix, unsigned int unique,
                                          QlString& name)
{
    QlString stem = folder;
    if (!stem.IsEmpty() && !IsSeparator(stem[stem.GetLength() - 1]))
        stem += '/';
    stem += prefix.Left(3);
    auto form = [&](unsigned int number) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%X.TMP", number);
        return stem + digits;
    };
    // A given number yields just a name: no file is created or looked for. Its low 16 bits count,
    // and 0 becomes 1 because 0 means failure, so 0x10000 gives 1.
    if (unique != 0) {
        unique &= 0xFFFF;
        if (unique == 0)
            unique = 1;
        name = form(unique);
        return unique;
    }
    unsigned int number = static_cast<unsigned int>(Platform::TickMilliseconds() ^ unsigned(Platform::ProcessId()));
    for (unsigned int tries = 0; tries < 0xFFFF; ++tries) {
        // Keeps the number within 1 to 0xFFFF: after 0xFFFF comes 0x10000, which wraps to 1. The
        // 0xFFFF tries thus visit each number once.
        number = (number & 0xFFFF) ? (number & 0xFFFF) : 1;
        const QlString candidate = form(number);
        // Creating the file claims the name, so it exists when a number is returned. A negative
        // result ends the search with name unchanged; otherwise the next number is tried.
        const int created = Platform::CreateNewFile(candidate);
        if (created == 1) {
            name = candidate;
            return number;
        }
        if (created < 0)
            return 0;
        ++number;
    }
    return 0;
}

QlString QlFile::GetTemporaryPath()
{
    return QlString(Platform::TemporaryFolder());
}

}  // namespace Qel
