/*
 * Tests the path functions on plain text and the file functions on a real folder. The text cases
 * are tables of inputs and expected results and touch no disk. The QlFileDisk fixture gives each
 * disk test its own temporary folder, whose path ends in a slash so that names can be appended
 * directly, and removes it afterwards. Both slashes count as separators throughout.
 */
#include "Base/QlFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace Qel;

TEST(QlFile, PathTexts)
{
    // A backslash, a slash or a drive colon ends the folder part. Only the last point starts an
    // extension, and a point that opens the name does not, so .profile is all title. In each row
    // dir + title gives strip, and title + ext gives name.
    struct Case {
        const char *path, *dir, *name, *title, *ext, *strip;
    };
    const Case cases[] = {
        {"C:\\data\\a.txt", "C:\\data\\", "a.txt", "a", ".txt", "C:\\data\\a"},
        {"a.txt", "", "a.txt", "a", ".txt", "a"},
        {"C:a.txt", "C:", "a.txt", "a", ".txt", "C:a"},
        {"dir/.profile", "dir/", ".profile", ".profile", "", "dir/.profile"},
        {"a.tar.gz", "", "a.tar.gz", "a.tar", ".gz", "a.tar"},
        {"/home/u/x.", "/home/u/", "x.", "x", ".", "/home/u/x"},
        {"/home/u/", "/home/u/", "", "", "", "/home/u/"},
        {"data\\sub/x.kdb", "data\\sub/", "x.kdb", "x", ".kdb", "data\\sub/x"},
        {"", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.dir, QlFile::GetDir(c.path)) << c.path;
        EXPECT_STREQ(c.name, QlFile::GetName(c.path)) << c.path;
        EXPECT_STREQ(c.title, QlFile::GetTitle(c.path)) << c.path;
        EXPECT_STREQ(c.ext, QlFile::GetExt(c.path)) << c.path;
        EXPECT_STREQ(c.strip, QlFile::StripExt(c.path)) << c.path;
        QlString dir, title, ext;
        // Splitting in one call must agree with the separate functions.
        QlFile::SplitPath(c.path, dir, title, ext);
        EXPECT_STREQ(c.dir, dir);
        EXPECT_STREQ(c.title, title);
        EXPECT_STREQ(c.ext, ext);
    }
    // The point is added when the new extension lacks one; an empty extension leaves a bare point.
    EXPECT_STREQ("d/a.dat", QlFile::ChangeExt("d/a.txt", "dat"));
    EXPECT_STREQ("d/a.dat", QlFile::ChangeExt("d/a.txt", ".dat"));
    EXPECT_STREQ("d/a.", QlFile::ChangeExt("d/a.txt", ""));
}

TEST(QlFile, AbsolutePath)
{
    struct Case {
        const char *base, *path, *result;
    };
    // A path with its own root, drive or server replaces the base; otherwise it is joined to the
    // base, whose last part counts as a folder even without a slash. Two leading slashes mark a
    // server and become backslashes. In "/data/../../x/./y/" the first ".." cancels data, the
    // second stays at the root and "." vanishes, leaving /x/y/.
    const Case cases[] = {
        {"C:\\app\\", "..\\data\\x.kdb", "C:/data/x.kdb"},
        {"C:\\app\\", "D:\\y.kdb", "D:/y.kdb"},
        {"C:\\app\\", "./z", "C:/app/z"},
        {"C:\\app", "z", "C:/app/z"},
        {"/home/u/work/", "../../x", "/home/x"},
        {"/home/u", "/etc/x", "/etc/x"},
        {"/home/u", "\\\\srv\\share", "\\\\srv\\share"},
        {"/home/u", "//srv/share/x", "\\\\srv/share/x"},
        {"/home/u", "", "/home/u"},
        {"", "./a", "a"},
        {"", "../a", ""},
        {"", "a", "/a"},
        {" /a//b ", "c", "/a/b/c"},
        {"/a////b///", "c//d", "/a/b/c/d"},
        // "." and ".." folders are resolved wherever they stand.
        {"/data/maps/", "/data/../../x/./y/", "/x/y/"},
        {"/data/maps/", "sub/../../x", "/data/x"},
        {"C:\\app\\..\\", "x\\.\\y", "C:/x/y"},
        // Above the root it stays at the root, with its drive.
        {"/a/", "../../../x", "/x"},
        {"C:\\a\\", "..\\..\\..\\x", "C:/x"},
        {"rel/dir/", "../../../x", "x"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.result, QlFile::GetAbsolutePath(c.base, c.path)) << c.base << " + " << c.path;
}

TEST(QlFile, RelativePath)
{
    struct Case {
        const char *base, *path, *result;
    };
    // Both sides are taken as folders and compared by whole names: ab and ac share a letter but no
    // folder, so the result goes up one level to ../ac/. From c:\a\b\c to c:\a takes two steps up.
    // With a drive the comparison ignores case, but the result keeps the target's spelling. An
    // empty base returns the path unchanged.
    const Case cases[] = {
        {"C:\\App\\", "c:\\app\\sub\\", "./sub/"},
        {"c:\\a\\b\\c\\", "c:\\a\\", "../../"},
        {"c:\\data\\ab\\", "c:\\data\\ac\\", "../ac/"},
        {"/home/u", "/home/u/", "./"},
        {"/home//u///", "/home/u////x//y", "./x/y/"},
        {"/home/u/a", "\\\\srv\\x", "\\\\srv/x/"},
        {"", "Any/Path", "Any/Path"},
        // Without a drive names keep their case and compare with it.
        {"/home/u/", "/home/u/Data/Sub/", "./Data/Sub/"},
        {"/home/U/", "/home/u/x/", "../u/x/"},
        {"/home/u/a/", "/home/u/B/", "../B/"},
        {"C:\\Docs\\", "c:\\docs\\Data\\", "./Data/"},
        // Another drive, or a drive beside none: the target stays absolute.
        {"C:\\docs\\", "D:\\Data\\", "D:/Data/"},
        {"/home/u/", "C:\\Data\\", "C:/Data/"},
        {"C:\\docs\\", "/home/u/", "/home/u/"},
        {"C:\\docs\\", "C:data\\", "C:data/"},
        {"/home/u/", "data/", "data/"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.result, QlFile::GetRelativePath(c.base, c.path)) << c.base << " -> " << c.path;
}

TEST(QlFile, Match)
{
    // As the rows show, the flags add up: 1 lets only a written slash match a slash, 2 makes the
    // backslash an ordinary character, 4 wants a leading point written out, 8 accepts a match that
    // stops before a slash, and 16 ignores case. With 5, a point straight after a slash counts as
    // leading too.
    struct Case {
        const char *pattern, *name;
        unsigned int flags;
        bool result;
    };
    // Alternatives are separated by commas or bars and may be nested: ((a,b)c,d)e stands for ace,
    // bce and de, but not ce. In brackets, ! or ^ negates, and a ] placed first or a - placed last
    // stands for itself. A bracket that is never closed matches nothing.
    const Case cases[] = {
        {"*.(tif,tiff)", "x.TIFF", 16, true},
        {"*.(tif,tiff)", "x.TIFF", 0, false},
        {"*.(tif|tiff)", "x.tif", 0, true},
        {"[a-c]?", "b1", 0, true},
        {"[a-c]?", "d1", 0, false},
        {"[!a-c]?", "d1", 0, true},
        {"[^a-c]", "b", 0, false},
        {"[ab-]", "-", 0, true},
        {"[]a]", "]", 0, true},
        {"[a", "a", 0, false},
        {"[a/]", "a", 1, false},
        {"*", "a/b", 1, false},
        {"*", "a/b", 0, true},
        {"*/b", "a/b", 1, true},
        {"a?b", "a/b", 1, false},
        {"a", "a/b", 8, true},
        {"a*", "a/b", 9, true},
        {"\\*", "*", 0, true},
        {"\\*", "x", 0, false},
        {"\\*", "\\x", 2, true},
        {"*", ".profile", 4, false},
        {".*", ".profile", 4, true},
        {"?profile", ".profile", 4, false},
        {"a/*", "a/.b", 5, false},
        {"*.txt,*.doc", "x.doc", 0, true},
        {"((a,b)c,d)e", "bce", 0, true},
        {"((a,b)c,d)e", "de", 0, true},
        {"((a,b)c,d)e", "ce", 0, false},
        {"A*", "abc", 16, true},
        {"abc", "ab", 0, false},
        {"", "", 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, QlFile::Match(c.pattern, c.name, c.flags)) << c.pattern << " ~ " << c.name;
    EXPECT_FALSE(QlFile::Match(nullptr, "a", 0));
    EXPECT_FALSE(QlFile::Match("a", nullptr, 0));
}

TEST(QlFile, MatchGivesUpOnRunawayPatterns)
{
    // Thirty stars can share out the 5000 letters in a vast number of ways, and none succeeds
    // because the name has no b. Matching must therefore stop after a bounded amount of work and
    // return false.
    std::string pattern;
    for (int i = 0; i < 30; ++i)
        pattern += "*a";
    pattern += "b";
    const std::string name(5000, 'a');
    EXPECT_FALSE(QlFile::Match(pattern.c_str(), name.c_str(), 0));
    // Nesting this deep would exhaust the stack if each parenthesis cost a level of recursion
    // without limit.
    EXPECT_FALSE(QlFile::Match(std::string(100000, '(').c_str(), "a", 0));
}

// Gives each test a fresh folder, so tests can count and list files without seeing those of
// another test or run.
class QlFileDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QlString tmp = QlFile::GetTemporaryPath();
        ASSERT_FALSE(tmp.IsEmpty());
        // The template is appended directly, so the temporary path must already end in a slash.
        ASSERT_EQ('/', tmp[tmp.GetLength() - 1]);
        std::string templ = std::string(tmp.Cstr()) + "QlFileTest.XXXXXX";
        // mkdtemp fills in the X characters in place, so it gets the string's own buffer rather
        // than c_str().
        ASSERT_NE(nullptr, mkdtemp(&templ[0]));
        m_dir = (templ + "/").c_str();
    }
    void TearDown() override
    {
        // The removal is recursive because tests leave files and nested folders behind.
        std::string command = "rm -rf '" + std::string(m_dir.Cstr()) + "'";
        ASSERT_EQ(0, std::system(command.c_str()));
    }
    // Creates or replaces a file in the test folder. A failed ASSERT ends this helper only, not
    // the calling test.
    void Write(const char* name, const std::string& content)
    {
        FILE* f = std::fopen(m_dir + name, "wb");
        ASSERT_NE(nullptr, f);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    QlString m_dir;
};

TEST_F(QlFileDisk, ExistsStatusDeleteRename)
{
    Write("a.txt", "hello");
    // A file, a folder with its trailing slash, and a wildcard that matches at least one entry all
    // count as existing.
    EXPECT_TRUE(QlFile::IsExist(m_dir + "a.txt"));
    EXPECT_TRUE(QlFile::IsExist(m_dir));
    EXPECT_TRUE(QlFile::IsExist(m_dir + "*.txt"));
    EXPECT_FALSE(QlFile::IsExist(m_dir + "*.doc"));
    EXPECT_FALSE(QlFile::IsExist(m_dir + "b.txt"));
    EXPECT_FALSE(QlFile::IsExist(""));

    QlFile::QlFileStatus st;
    ASSERT_TRUE(QlFile::GetStatus(m_dir + "a.txt", st));
    EXPECT_EQ(5, st.size);
    // The modification time as the file system holds it, set to a known second.
    const struct timeval times[2] = {{1199188800, 0}, {1199188800, 0}};
    ASSERT_EQ(0, utimes(m_dir + "a.txt", times));
    ASSERT_TRUE(QlFile::GetStatus(m_dir + "a.txt", st));
    EXPECT_EQ(st.updateTime, QlTime(1199188800LL));
    EXPECT_EQ(QlFile::GetUpdateTime(m_dir + "a.txt"), st.updateTime);
    // A missing file gives a default QlTime, so this function cannot tell the caller about the
    // failure; GetStatus can, through its return value.
    EXPECT_EQ(QlTime(), QlFile::GetCreateTime(m_dir + "missing"));
    EXPECT_FALSE(QlFile::GetStatus(m_dir + "missing", st));

    EXPECT_TRUE(QlFile::Rename(m_dir + "a.txt", m_dir + "b.txt"));
    EXPECT_TRUE(QlFile::IsExist(m_dir + "b.txt"));
    EXPECT_TRUE(QlFile::Delete(m_dir + "b.txt"));
    // The file is already gone, so a second delete fails.
    EXPECT_FALSE(QlFile::Delete(m_dir + "b.txt"));
}

TEST_F(QlFileDisk, SizesBeyondTwoGigabytes)
{
    const QlString path = m_dir + "big.bin";
    FILE* f = std::fopen(path, "wb");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    const long long size = 3LL * 1024 * 1024 * 1024 + 7;  // sparse
    // truncate extends the empty file without writing data. The size exceeds 2147483647, so a
    // 32-bit signed field could not hold it.
    ASSERT_EQ(0, truncate(path, size));
    QlFile::QlFileStatus st;
    ASSERT_TRUE(QlFile::GetStatus(path, st));
    EXPECT_EQ(size, st.size);
}

TEST_F(QlFileDisk, Copy)
{
    Write("a.txt", std::string("x\0y", 3));
    // The last argument set to true refuses an existing target: this call succeeds because b.txt
    // is absent, and the same call below fails because it now exists.
    EXPECT_TRUE(QlFile::Copy(m_dir + "a.txt", m_dir + "b.txt", true));
    QlFile::QlFileStatus st;
    ASSERT_TRUE(QlFile::GetStatus(m_dir + "b.txt", st));
    EXPECT_EQ(3, st.size);
    EXPECT_FALSE(QlFile::Copy(m_dir + "a.txt", m_dir + "b.txt", true));
    Write("c.txt", "longer content");
    // With false the target is replaced. Size 3 shows that nothing of the 14 older bytes is left
    // behind the copy.
    EXPECT_TRUE(QlFile::Copy(m_dir + "a.txt", m_dir + "c.txt", false));
    ASSERT_TRUE(QlFile::GetStatus(m_dir + "c.txt", st));
    EXPECT_EQ(3, st.size);
    // Onto itself: refused, the file survives.
    EXPECT_FALSE(QlFile::Copy(m_dir + "a.txt", m_dir + "a.txt", false));
    ASSERT_TRUE(QlFile::GetStatus(m_dir + "a.txt", st));
    EXPECT_EQ(3, st.size);
    EXPECT_FALSE(QlFile::Copy(m_dir + "missing", m_dir + "d.txt", false));
}

TEST_F(QlFileDisk, Folders)
{
    EXPECT_TRUE(QlFile::MkDir(m_dir + "one"));
    EXPECT_FALSE(QlFile::MkDir(m_dir + "one"));
    // Creates the missing parents as well and accepts mixed separators. Like MkDir, it returns
    // false when the folder already exists.
    EXPECT_TRUE(QlFile::MkDirEx(m_dir + "two\\three/four"));
    EXPECT_TRUE(QlFile::IsExist(m_dir + "two/three/four/"));
    EXPECT_FALSE(QlFile::MkDirEx(m_dir + "two/three/four"));
    EXPECT_FALSE(QlFile::RmDir(m_dir + "two"));  // not empty
    // Removes only the innermost folder; its parents stay.
    EXPECT_TRUE(QlFile::RmDir(m_dir + "two/three/four"));
    EXPECT_FALSE(QlFile::IsExist(m_dir + "two/three/four"));
}

TEST_F(QlFileDisk, ListFiles)
{
    Write("a.txt", "");
    Write("b.TXT", "");
    Write("c.doc", "");
    Write(".hidden.txt", "");
    ASSERT_TRUE(QlFile::MkDir(m_dir + "sub.txt"));
    ASSERT_TRUE(QlFile::MkDir(m_dir + "folder"));
    ASSERT_TRUE(QlFile::MkDir(m_dir + ".git"));

    struct Case {
        const char* pattern;
        unsigned int flags;
        std::vector<std::string> names;
    };
    // The rows show what the flags do: 0x80 ignores case, 0x02 leaves only files and 0x01 only
    // folders, and 0x08 lists folders whatever the pattern. Names with a leading point are left
    // out unless 0x10 admits such files or 0x20 such folders. With 0, files and folders are both
    // matched, so sub.txt appears.
    const Case cases[] = {
        {"*.txt", 0, {"a.txt", "sub.txt"}},
        {"*.txt", 0x80, {"a.txt", "b.TXT", "sub.txt"}},
        {"*.txt", 0x02, {"a.txt"}},
        {"*.txt", 0x01, {"sub.txt"}},
        {"*.txt", 0x01 | 0x08, {"folder", "sub.txt"}},
        {"*.txt", 0x01 | 0x08 | 0x20, {".git", "folder", "sub.txt"}},
        {"*.txt", 0x02 | 0x10, {".hidden.txt", "a.txt"}},
        {"*", 0x02 | 0x04, {"a.txt", "b.TXT", "c.doc"}},
        {"*", 0x02 | 0x04 | 0x10, {".hidden.txt", "a.txt", "b.TXT", "c.doc"}},
    };
    for (const Case& c : cases) {
        QlArray<QlString> names;
        // Found names are appended, so this entry stays at index 0. The return value counts only
        // the new names, hence n + 1 below and a loop that starts at 1.
        names.Add("kept");
        const int n = QlFile::ListFiles(names, m_dir, c.pattern, c.flags);
        EXPECT_EQ(int(c.names.size()), n) << c.pattern << " " << c.flags;
        ASSERT_EQ(n + 1, names.GetSize());
        std::vector<std::string> got;
        for (int i = 1; i < names.GetSize(); ++i)
            got.push_back(names[i].Cstr());
        // A folder is read in no particular order, so the names are sorted before comparison. Byte
        // order puts the point before letters and capitals before small ones, and the expected
        // lists follow it.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(c.names, got) << c.pattern << " " << c.flags;
    }
    QlArray<QlString> names;
    // A missing folder gives 0, the same answer as a folder without matches.
    EXPECT_EQ(0, QlFile::ListFiles(names, m_dir + "missing", "*", 0));
}

TEST_F(QlFileDisk, FindFileExtPathsWantsThePoint)
{
    // Only this name qualifies: btav has the letters without the point, c.tav.bak has them in the
    // middle, and d.tav is a folder. The extension may be given with or without its point.
    Write("a.tav", "");
    Write("btav", "");
    Write("c.tav.bak", "");
    ASSERT_TRUE(QlFile::MkDir(m_dir + "d.tav"));
    for (const char* ext : {"tav", ".tav"}) {
        QlArray<QlString> paths;
        ASSERT_TRUE(QlFile::FindFileExtPaths(m_dir, ext, paths, true)) << ext;
        ASSERT_EQ(paths.GetSize(), 1) << ext;  // files only, ending in ".tav"
        EXPECT_EQ(paths[0], m_dir + "a.tav");
    }
}

TEST_F(QlFileDisk, TemporaryFileNames)
{
    QlString a, b;
    // The number 0 asks for an unused name and creates the file. The result is then a nonzero
    // number, and only the first three letters of the prefix are used.
    const unsigned int na = QlFile::GetTemporaryFileName(m_dir, "prefix", 0, a);
    // The folder is passed without its trailing slash, which must work as well.
    const unsigned int nb = QlFile::GetTemporaryFileName(m_dir.Left(m_dir.GetLength() - 1), "pre", 0, b);
    ASSERT_NE(0u, na);
    ASSERT_NE(0u, nb);
    EXPECT_NE(a, b);
    EXPECT_TRUE(QlFile::GetName(a).Left(3) == "pre");
    EXPECT_STREQ(".TMP", QlFile::GetExt(a));
    struct stat st;
    ASSERT_EQ(0, stat(a, &st));  // created, private
    EXPECT_EQ(0600u, st.st_mode & 0777);

    QlString c;
    // A nonzero number is used as it stands: it is written in hex after the prefix and returned
    // unchanged.
    EXPECT_EQ(0x1234u, QlFile::GetTemporaryFileName(m_dir, "xy", 0x1234, c));
    EXPECT_EQ(m_dir + "xy1234.TMP", c);
    EXPECT_FALSE(QlFile::IsExist(c));  // only formed

    QlString d;
    // No file can be created in a missing folder, and the failure shows as 0.
    EXPECT_EQ(0u, QlFile::GetTemporaryFileName(m_dir + "missing/", "x", 0, d));
}
