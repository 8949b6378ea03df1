// The base services the graphics subsystem relies on, as it uses them: the
// module folder and the ".qlx" listing of the manager, module loading, the
// memory status, log records and catalogue formats, the UCS-2 codecs of
// the PostScript text output and the text style a font is made from.
#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Base/QlTextCodec.h"
#include "Base/QlTextStyle.h"
#include "Base/QlToolkit.h"
#include "Geometry/GeometryTestLog.h"
#include "Graphics/QlGraphicsManager.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// A folder of its own under the temporary folder, removed with its files.
class BaseServicesTestFolder {
public:
    // The process id keeps test programs running at the same time apart. Within one process the
    // path is always the same, so only one such object may exist at a time. The path ends in a
    // separator, so names can be appended directly.
    BaseServicesTestFolder()
        : m_path(std::string(QlFile::GetTemporaryPath().Cstr()) + "qel-graphics-" + std::to_string(getpid()) + "/")
    {
        mkdir(m_path.c_str(), 0700);
    }
    // The contents go first, because rmdir removes only empty folders. Only names created through
    // File and Folder are known here; anything else left inside would keep the folder from being
    // removed.
    ~BaseServicesTestFolder()
    {
        for (const std::string& name : m_files)
            std::remove((m_path + name).c_str());
        for (const std::string& name : m_folders)
            rmdir((m_path + name).c_str());
        rmdir(m_path.c_str());
    }
    void File(const std::string& name, const std::string& text = "")
    {
        // The temporary stream is closed at the end of this statement, so the content is written
        // before a test lists or loads the file.
        std::ofstream(m_path + name) << text;
        m_files.push_back(name);
    }
    void Folder(const std::string& name)
    {
        mkdir((m_path + name).c_str(), 0700);
        m_folders.push_back(name);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::vector<std::string> m_files, m_folders;
};

// A folder listing has no order to rely on, so the names are sorted before they are compared.
std::vector<std::string> BaseServicesTestSorted(const QlArray<QlString>& paths)
{
    std::vector<std::string> names(paths.begin(), paths.end());
    std::sort(names.begin(), names.end());
    return names;
}

// The length is passed explicitly because UCS-2 text contains zero bytes: "A" in little-endian
// form is 41 00, and reading it as a C string would stop after one byte.
std::string BaseServicesTestBytes(const QlString& text)
{
    return std::string(text.Cstr(), size_t(text.GetLength()));
}

}  // namespace

TEST(QlGraphicsBaseServices, ModulePathOfTheGraphicsLibrary)
{
    Dl_info info{};
    // dladdr finds the loaded library that contains the function's address, which gives a path
    // obtained independently of GetModulePath.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&QlGraphicsManager::GetGraphicsCount), &info), 0);
    std::string library = info.dli_fname;
    const std::string folder = QlFile::GetModulePath("VrGraphics").Cstr();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // Searching with rfind at position 0 tests for a prefix, so a version suffix after ".so" is
    // accepted.
    EXPECT_EQ(library.substr(library.rfind('/') + 1).rfind("libVrGraphics200.so", 0), 0u) << library;
    char resolved[4096];
    // The loader may report a path with links or relative parts, so it is resolved before the
    // comparison. realpath gives no trailing separator, hence the one added below.
    ASSERT_NE(realpath(library.substr(0, library.rfind('/')).c_str(), resolved), nullptr);
    EXPECT_EQ(folder, std::string(resolved) + "/");
    // The application's folder for an empty name and for a module not loaded.
    EXPECT_STREQ(QlFile::GetModulePath(""), QlFile::GetAppPath());
    EXPECT_STREQ(QlFile::GetModulePath("VrNoSuchModule"), QlFile::GetAppPath());
}

TEST(QlGraphicsBaseServices, ListingMatchesTheExtensionOnly)
{
    BaseServicesTestFolder folder;
    folder.File("a.qlx", "x");
    folder.File("b.qlx");
    folder.File("fooqlx");  // ends in "qlx", but has no extension ".qlx"
    folder.File("c.qlx.bak");
    folder.File("d.tav");
    folder.Folder("e.qlx");
    QlArray<QlString> paths;
    // The old entry must disappear: a listing replaces the array's content. The second pass of the
    // loop checks this again, since it starts with the first pass's two paths.
    paths.Add("stale");
    for (const char* ext : {"qlx", ".qlx"}) {
        ASSERT_TRUE(QlFile::FindFileExtPaths(folder.Path().c_str(), ext, paths, true)) << ext;
        EXPECT_EQ(BaseServicesTestSorted(paths),
                  (std::vector<std::string>{folder.Path() + "a.qlx", folder.Path() + "b.qlx"}))
            << ext;
    }
    // Without the folder prefix, and with a folder given without its separator.
    const std::string bare = folder.Path().substr(0, folder.Path().size() - 1);
    ASSERT_TRUE(QlFile::FindFileExtPaths(bare.c_str(), "qlx", paths, false));
    EXPECT_EQ(BaseServicesTestSorted(paths), (std::vector<std::string>{"a.qlx", "b.qlx"}));
    ASSERT_TRUE(QlFile::FindFileExtPaths(bare.c_str(), "qlx", paths, true));
    // The separator missing from the given folder is put in when the full path is built.
    EXPECT_EQ(BaseServicesTestSorted(paths)[0], folder.Path() + "a.qlx");

    EXPECT_FALSE(QlFile::FindFileExtPaths(folder.Path().c_str(), "eps", paths, true));
    EXPECT_EQ(paths.GetSize(), 0);
    // The array is filled again so that a missing folder, too, is seen to empty it and not merely
    // to leave it empty.
    paths.Add("stale");
    EXPECT_FALSE(QlFile::FindFileExtPaths((folder.Path() + "missing/").c_str(), "qlx", paths, true));
    EXPECT_EQ(paths.GetSize(), 0);
}

TEST(QlGraphicsBaseServices, ModuleLoading)
{
    const QlString library = QlFile::GetModulePath("VrGraphics") + "libVrGraphics200.so";
    // The program already links this library, so loading it adds a reference to the same instance.
    // FreeDll below gives that reference back.
    void* module = QlToolkit::LoadDll(library);
    ASSERT_NE(module, nullptr);
    // The lookup needs the mangled C++ name. A plain function pointer fits because
    // GetGraphicsCount is static and needs no object.
    const auto count = reinterpret_cast<int (*)()>(
        QlToolkit::GetProcAddress(module, "_ZN3Qel17QlGraphicsManager16GetGraphicsCountEv"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count(), QlGraphicsManager::GetGraphicsCount());
    EXPECT_NE(QlToolkit::GetProcAddress(module, "_ZN3Qel17g_GraphicsManagerE"), nullptr);
    // Only back-end modules export this entry point; a symbol that does not exist gives null.
    EXPECT_EQ(QlToolkit::GetProcAddress(module, "CreateGraphicsFactory"), nullptr);
    EXPECT_EQ(QlToolkit::GetProcAddress(module, ""), nullptr);
    EXPECT_TRUE(QlToolkit::FreeDll(module));  // still loaded: the program links it

    BaseServicesTestFolder folder;
    folder.File("text.qlx", "A text file, not a module.\n");
    folder.File("empty.qlx");
    for (const char* name : {"text.qlx", "empty.qlx", "missing.qlx"})
        EXPECT_EQ(QlToolkit::LoadDll((folder.Path() + name).c_str()), nullptr) << name;
    EXPECT_EQ(QlToolkit::LoadDll(""), nullptr);
    EXPECT_EQ(QlToolkit::GetProcAddress(nullptr, "CreateGraphicsFactory"), nullptr);
    EXPECT_FALSE(QlToolkit::FreeDll(nullptr));
}

TEST(QlGraphicsBaseServices, MemoryStatus)
{
    // The fields start at -1, so one that GetMemoryStatus leaves unwritten fails its check against
    // zero.
    QlToolkit::MemoryStatus status{-1, -1, -1, -1};
    ASSERT_TRUE(QlToolkit::GetMemoryStatus(status));
    EXPECT_GT(status.totalPhysical, 0);
    EXPECT_GE(status.availablePhysical, 0);
    EXPECT_LE(status.availablePhysical, status.totalPhysical);
    EXPECT_GE(status.availablePageFile, 0);
    EXPECT_GE(status.totalPageFile, 0);
}

class QlGraphicsBaseServicesLog : public GeometryTest::LoggedTest {};

// Exactly two records are expected, so the log must be empty when the test body starts.
TEST_F(QlGraphicsBaseServicesLog, RecordsAndCatalogueFormats)
{
    QlString text;
    text.Format(29623u, 4);
    EXPECT_STREQ(text, "No graphics back-end of type 4 is registered.");
    text.Format(1u, 4);  // no text of that id
    EXPECT_TRUE(text.IsEmpty());

    QlLogFile& log = QlLogFile::GetInstance(false);
    // No text is passed here, so the description comes from the catalogue entry of the id. The
    // second record brings its own text, already formatted with -7.
    log.RecordLog(QlLogFile::LogWarning, 29709, "Src/Graphics/QlGraphicsManager.cpp", 10);
    QlString formatted;
    formatted.Format(30059u, -7);
    log.RecordLog(QlLogFile::LogWarning, 30059, formatted, "Src/Graphics/QlGraphicsManager.cpp", 20);
    const std::vector<QlLogItem> records = Records();  // the newest first
    ASSERT_EQ(records.size(), 2u);
    // With the newest record first, index 1 is the one written first.
    EXPECT_EQ(records[1].m_level, QlLogFile::LogWarning);
    EXPECT_EQ(records[1].m_nResID, 29709);
    QlString catalogue;
    catalogue.LoadResString(29709);
    EXPECT_STREQ(records[1].m_strDescription, catalogue);
    EXPECT_STREQ(records[1].m_strCodeFile, "Src/Graphics/QlGraphicsManager.cpp");
    EXPECT_EQ(records[1].m_nCodeLine, 10);
    EXPECT_EQ(records[0].m_nResID, 30059);
    EXPECT_NE(std::string(records[0].m_strDescription.Cstr()).find("set to -7:"), std::string::npos);
}

// The same three characters are converted both ways in both byte orders. U+4E2D is 2D 4E in
// little-endian and 4E 2D in big-endian form, and the explicit length 6 keeps the zero bytes in
// the expected strings.
TEST(QlGraphicsBaseServices, Ucs2Codecs)
{
    const struct {
        QlTextCodec::Charset charset;
        std::string bytes;
    } cases[] = {
        {QlTextCodec::UCS2LECharset, std::string("A\0\xe9\0\x2d\x4e", 6)},
        {QlTextCodec::UCS2BECharset, std::string("\0A\0\xe9\x4e\x2d", 6)},
    };
    const std::string utf8 = "A\xc3\xa9\xe4\xb8\xad";  // "A", e acute, U+4E2D
    for (const auto& c : cases) {
        EXPECT_EQ(int(c.charset), c.charset == QlTextCodec::UCS2LECharset ? 251 : 252);
        // The codec takes the target charset first and the source second, so the one named back
        // below has them swapped.
        QlTextCodec to(c.charset, QlTextCodec::UTF8Charset);
        QlString out;
        ASSERT_TRUE(to.Convert(out, utf8.data(), int(utf8.size()))) << int(c.charset);
        EXPECT_EQ(BaseServicesTestBytes(out), c.bytes) << int(c.charset);
        QlTextCodec back(QlTextCodec::UTF8Charset, c.charset);
        QlString again;
        ASSERT_TRUE(back.Convert(again, c.bytes.data(), int(c.bytes.size())));
        EXPECT_EQ(BaseServicesTestBytes(again), utf8);
        // A truncated code unit is refused, the output left as it was.
        QlString kept = "kept";
        // Five bytes hold two complete units and half of the third.
        EXPECT_FALSE(back.Convert(kept, c.bytes.data(), 5));
        EXPECT_STREQ(kept, "kept");
    }
}

TEST(QlGraphicsBaseServices, TextStyleReadByAFont)
{
    const QlTextStyle plain;
    EXPECT_EQ(plain.GetItalicAngle(), 0.0);
    // Weights are kept in whole hundreds and may not come back exactly as set, so the tests check
    // for a multiple of 100 and, further down, for a value within 100 of 700.
    EXPECT_EQ(plain.GetWeight() % 100, 0);
    EXPECT_FALSE(plain.IsBold() || plain.IsItalic() || plain.IsUnderline() || plain.IsStrikeOut() ||
                 plain.IsHalo() || plain.IsShadow());

    QlTextStyle style;
    style.SetItalicAngle(12.37);  // kept in tenths
    style.SetAngle(-30);
    style.SetWeight(700);
    style.SetHalo(1);
    style.SetUnderline(1);
    style.SetFaceName("Song");
    style.SetForeColor(0x00123456);
    // Reading from a copy checks the setters and the copying together.
    const QlTextStyle copy = style;
    EXPECT_EQ(copy.GetItalicAngle(), 12.3);
    EXPECT_EQ(copy.GetAngle(), -30.0);
    EXPECT_EQ(copy.GetWeight() % 100, 0);
    EXPECT_NEAR(copy.GetWeight(), 700, 100);
    EXPECT_TRUE(copy.IsHalo() && copy.IsUnderline());
    // A weight of 700 does not switch on the bold flag; the two are stored separately.
    EXPECT_FALSE(copy.IsBold() || copy.IsShadow());
    EXPECT_STREQ(copy.GetFaceName(), "Song");
    EXPECT_EQ(copy.GetForeColor(), 0x00123456u);
}
