// The projection side files of the image-tile provider: PRJ lines and their
// rules, the two XML forms, bad input of both, the C locale of numbers, and
// SaveInfo's replacement of the XML side file.
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "HixTestWriter.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qel;

namespace {

// Returns a folder path with a trailing slash, so callers append file names directly. The result
// of mkdir is not looked at: a second call with the same sub finds the folder there and reuses it
// with whatever files it still holds.
std::string SideFileFolder(const std::string& sub = "")
{
    // The lambda runs once per process. The process id in the name keeps test processes running at
    // the same time out of each other's files.
    static const std::string folder = [] {
        std::string f = ::testing::TempDir() + "hixside_" + std::to_string(::getpid());
        ::mkdir(f.c_str(), 0700);
        return f + "/";
    }();
    if (sub.empty())
        return folder;
    ::mkdir((folder + sub).c_str(), 0700);
    return folder + sub + "/";
}

void SideFileWrite(const std::string& path, const std::string& bytes)
{
    // Binary mode matters because the cases carry CR, LF and NUL bytes that must reach the file
    // unchanged.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, so comparing it with non-empty text fails
// the test.
std::string SideFileRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool SideFileExists(const std::string& path)
{
    struct stat st {};
    // True for a folder as well as for a file.
    return ::stat(path.c_str(), &st) == 0;
}

// The image "img.hix" in folder with the given side files ("" for none), opened.
std::unique_ptr<QlDataSource> SideFileOpen(const std::string& folder, const std::string* prj, const std::string* xml)
{
    const std::string image = folder + "img.hix";
    // The image is written anew and both side files are removed on each call, so an img.xml saved
    // by an earlier case cannot take the place of the PRJ file under test.
    EXPECT_TRUE(HixTest::Save(image, HixTest::Finish(HixTest::Write(HixTest::FileLayout()), "")));
    ::unlink((folder + "img.prj").c_str());
    ::unlink((folder + "img.xml").c_str());
    // A null pointer leaves the side file out; a pointer to an empty string creates a file of zero
    // bytes, which is what the "empty file" cases need.
    if (prj)
        SideFileWrite(folder + "img.prj", *prj);
    if (xml)
        SideFileWrite(folder + "img.xml", *xml);
    std::unique_ptr<QlDataSource> source(QlDataSourceManager::CreateDataSource(QlEngineTypes::HixFile));
    if (!source)
        return source;
    source->GetConnectionInfo().m_strServer = image.c_str();
    // EXPECT does not leave the function, so a source whose Open failed is still returned. The
    // callers' ASSERT_TRUE on the result tests just for a null pointer.
    EXPECT_TRUE(source->Open());
    return source;
}

std::unique_ptr<QlDataSource> SideFileOpenPrj(const std::string& prj)
{
    return SideFileOpen(SideFileFolder(), &prj, nullptr);
}

std::unique_ptr<QlDataSource> SideFileOpenXml(const std::string& xml)
{
    return SideFileOpen(SideFileFolder(), nullptr, &xml);
}

// The text form stands in for an equality test between systems: two systems count as equal when
// ToXML writes the same text for both.
std::string SideFileXml(const QlPrjCoordSys& system)
{
    QlPrjCoordSys copy(system);
    return copy.ToXML(0).Cstr();
}

bool SideFileIsDefaultPlanar(const QlDataSource& source)
{
    QlPrjCoordSys planar;
    planar.SetPlanar(10000);
    return SideFileXml(source.GetPrjCoordSys()) == SideFileXml(planar);
}

// A system built by hand as the PRJ rules build it from names and numbers.
QlPrjCoordSys SideFileByHand(double axis, double flatten, const char* spheroidName, const char* datumName,
                             double meridian, int projection, double falseEasting, int unit, const char* name)
{
    QlSpheroid spheroid;
    spheroid.SetAxis(axis);
    spheroid.SetName(spheroidName);
    spheroid.SetFlatten(flatten);
    QlHorizonDatum datum;
    datum.SetSpheroid(spheroid);
    datum.SetDatumName(datumName);
    QlPrimeMeridian pm;
    pm.SetValue(meridian);
    pm.SetName("");
    QlGeoCoordSys geo(datum, pm, 1001745329, "");
    QlProjection proj;
    proj.SetTypeID(static_cast<tagPJObjectType>(projection));
    QlPrjParams params;
    params.FalseEasting = falseEasting;
    QlPrjCoordSys system(geo, proj, params);
    system.SetName(name);
    system.SetUnit(unit);
    return system;
}

// The system the PRJ rules make from a geographic system, without projection.
QlPrjCoordSys SideFileOnGeo(const QlGeoCoordSys& geo, const char* name)
{
    QlProjection proj;
    proj.SetTypeID(static_cast<tagPJObjectType>(-1));
    QlPrjCoordSys system(geo, proj, QlPrjParams());
    system.SetName(name);
    system.SetUnit(10000);
    return system;
}

QlGeoCoordSys SideFileGeoOfType(int code)
{
    QlGeoCoordSys geo;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(geo.SetTypeID(static_cast<tagGeoCoordSysType>(code)));
    return geo;
}

// A datumCode of -1 selects the second way: the datum is then built from spheroidCode and named
// "d", to match the line "DatumName:d" in the spheroid case. With a datum code, as in (6326, -1,
// 8901, "g"), spheroidCode is not used.
QlGeoCoordSys SideFileGeoOfParts(int datumCode, int spheroidCode, int meridianCode, const char* name)
{
    QlHorizonDatum datum;
    if (datumCode != -1) {
        EXPECT_TRUE(datum.SetTypeID(static_cast<tagDatumType>(datumCode)));
    } else {
        QlSpheroid spheroid;
        spheroid.SetTypeID(static_cast<tagPJSpheroidType>(spheroidCode));
        datum.SetSpheroid(spheroid);
        datum.SetDatumName("d");
    }
    QlPrimeMeridian pm;
    EXPECT_TRUE(pm.SetTypeID(static_cast<tagPJPrimeMeridianType>(meridianCode)));
    return QlGeoCoordSys(datum, pm, 1001745329, name);
}

const int kSideFileUtmCode = 32650;

}  // namespace

TEST(HixSideFile, WithoutASideFileTheSystemStaysPlanar)
{
    auto source = SideFileOpen(SideFileFolder(), nullptr, nullptr);
    ASSERT_TRUE(source);
    EXPECT_TRUE(SideFileIsDefaultPlanar(*source));
    EXPECT_FALSE(source->IsModified());
    // Saving with nothing changed counts as success and must not create a side file.
    EXPECT_TRUE(source->SaveInfo());
    EXPECT_FALSE(SideFileExists(SideFileFolder() + "img.xml"));
}

TEST(HixSideFile, PrjLinesFollowTheirRules)
{
    QlPrjCoordSys utm;
    ASSERT_TRUE(utm.SetTypeID(static_cast<tagPJCoordSysType>(kSideFileUtmCode)));
    const std::string utmCode = std::to_string(kSideFileUtmCode);
    // The values that stay in force for keys a PRJ file does not give. A case that sets one key
    // repeats the rest of them, as the false easting cases do with 6378245 and 1 / 298.3.
    const QlPrjCoordSys defaults = SideFileByHand(6378245, 1 / 298.3, "", "", 0, -1, 0, 10000, "");
    // Type codes outrank the parts they cover: PCSType sets aside the other lines, GCSType the
    // names, datum and axis, DatumType the axis, and SpheroidType the flattening. The NUL case
    // needs an explicit length, as a plain literal would end at the NUL. Its 28 bytes are 19 up to
    // the first line end and 9 for "PCSName:n", so the last line ends with the file and not with a
    // line end.
    struct Case {
        const char* what;
        std::string prj;
        QlPrjCoordSys expected;
    } cases[] = {
        {"empty file: the defaults", "", defaults},
        {"type code alone, units ignored", "PCSType:" + utmCode + "\nPCSUnits: 10001\nAxis: 5\n", utm},
        {"names of spheroid and datum", "SpheroidName:Krasovsky\nDatumName:D_Pulkovo\nAxis:6378245\n",
         SideFileByHand(6378245, 1 / 298.3, "Krasovsky", "D_Pulkovo", 0, -1, 0, 10000, "")},
        {"lower-case keys, a blank kept before a name", "pcsname: My Grid\nfalseeasting:500000\npcsunits:10000\n",
         SideFileByHand(6378245, 1 / 298.3, "", "", 0, -1, 500000, 10000, " My Grid")},
        {"colon first and no colon ignored", ":Axis:1\nAxis 7000000\nFalseEasting:12\n",
         SideFileByHand(6378245, 1 / 298.3, "", "", 0, -1, 12, 10000, "")},
        {"later line wins, first colon splits", "PCSName:a:b\nFalseEasting:1\nFALSEEASTING : 2\n",
         SideFileByHand(6378245, 1 / 298.3, "", "", 0, -1, 2, 10000, "a:b")},
        {"CR, LF and CR LF mixed, blanks stripped", "  Axis: 6378137 \r\nFlatten:0.0033528106647474805\rPCSName:x  \n",
         SideFileByHand(6378137, 0.0033528106647474805, "", "", 0, -1, 0, 10000, "x")},
        {"numbers read as a prefix", "Axis:  6378137.5m\nFalseEasting:12,5\nPrimeMeridianValue:abc\n",
         SideFileByHand(6378137.5, 1 / 298.3, "", "", 0, -1, 12, 10000, "")},
        {"a NUL ends its line", std::string("FalseEasting:7\0 99\nPCSName:n\n", 28),
         SideFileByHand(6378245, 1 / 298.3, "", "", 0, -1, 7, 10000, "n")},
        {"a line longer than 8192 bytes is one line", "PCSName:" + std::string(9000, 'q') + "\nFalseEasting:3\n",
         SideFileByHand(6378245, 1 / 298.3, "", "", 0, -1, 3, 10000, std::string(9000, 'q').c_str())},
        {"unknown keys ignored", "ProjectionName:whatever\nColour:red\nFalseNorthing:0\n", defaults},
        {"geographic type code alone", "GCSType:4326\nGCSName:ignored\nDatumType:6326\nAxis:1\n",
         SideFileOnGeo(SideFileGeoOfType(4326), "")},
        {"datum and meridian type codes", "DatumType:6326\nPrimeMeridianType:8901\nGCSName:g\nAxis:1\n",
         SideFileOnGeo(SideFileGeoOfParts(6326, -1, 8901, "g"), "")},
        {"spheroid type code", "SpheroidType:7030\nDatumName:d\nPrimeMeridianType:8901\nFlatten:2\n",
         SideFileOnGeo(SideFileGeoOfParts(-1, 7030, 8901, ""), "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = SideFileOpenPrj(c.prj);
        ASSERT_TRUE(source);
        // The expected system never passes through the PRJ reader; it is set up through the
        // engine's setters and meets the loaded one as text.
        EXPECT_EQ(SideFileXml(source->GetPrjCoordSys()), SideFileXml(c.expected));
        // A system taken from a PRJ file counts as unsaved, even from an empty file, because its
        // XML side file does not exist yet.
        EXPECT_TRUE(source->IsModified());
    }
}

TEST(HixSideFile, PrjValuesThatMakeNoSystemLeaveItPlanar)
{
    // The numbers are non-finite or outside the accepted range, where a flattening of 1 is already
    // too large. The type codes lie at or just past the limits of a 32-bit int: 2147483648 is one
    // more than the largest.
    const char* cases[] = {
        "Axis:nan\n",         "Axis:inf\n",           "Axis:-6378137\n",         "Flatten:-0.1\n",
        "Flatten:1\n",        "FalseEasting:nan\n",   "PCSType:2147483648\n",    "PCSType:-2147483648\n",
        "GCSType:2147483647\n", "DatumType:-2147483648\n", "ProjectionType:2147483647\n",
    };
    for (const char* prj : cases) {
        SCOPED_TRACE(prj);
        auto source = SideFileOpenPrj(prj);
        ASSERT_TRUE(source);
        EXPECT_TRUE(SideFileIsDefaultPlanar(*source));
        // A refused PRJ file leaves nothing to save, unlike an accepted one.
        EXPECT_FALSE(source->IsModified());
    }
}

TEST(HixSideFile, PrjNumbersIgnoreAGermanLocale)
{
    // Copied into a string because a later setlocale call may overwrite the text the pointer
    // refers to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // The locale's name is spelled differently between systems. When both calls fail the locale is
    // unchanged, so the skip has nothing to restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "no German locale installed";
    // A reader that followed the locale would stop at the point and take the comma as decimal
    // sign, giving 6378137 and 1.5. The expected values are 6378137.25 and 1.
    auto source = SideFileOpenPrj("Axis:6378137.25\nFlatten:0.5e-2\nFalseEasting:1,5\n");
    // No fatal assertion may stand between here and the restore, since it would return and leave
    // the German locale to the tests that follow. A null source becomes empty text and fails the
    // comparison instead.
    const std::string got = source ? SideFileXml(source->GetPrjCoordSys()) : std::string();
    // Written out before the locale is restored, so both texts are produced under the same locale.
    const std::string expected = SideFileXml(SideFileByHand(6378137.25, 0.005, "", "", 0, -1, 1, 10000, ""));
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(got, expected);
}

TEST(HixSideFile, XmlFormsAndTheirFailures)
{
    QlPrjCoordSys utm;
    ASSERT_TRUE(utm.SetTypeID(static_cast<tagPJCoordSysType>(kSideFileUtmCode)));
    const std::string form = SideFileXml(utm);
    const std::string wrapped =
        "<VornelProjection vqm:Version=\"0\"><vqm:Other/>" + form + "</VornelProjection>";
    // The bare form is broken in the middle by a CR LF, and the malformed one lacks its last three
    // characters. The UTF-16 text holds NUL bytes and so needs its length: 2 bytes of byte order
    // mark and 4 characters of 2 bytes make 10.
    struct Case {
        const char* what;
        std::string xml;
        int read;  // 1: the system, 0: the planar one kept, -1: either
    } cases[] = {
        {"wrapped", wrapped, 1},
        {"wrapped without a version", "<VornelProjection>" + form + "</VornelProjection>", 1},
        {"bare, over lines", form.substr(0, form.size() / 2) + "\r\n" + form.substr(form.size() / 2), 1},
        {"not well-formed", form.substr(0, form.size() - 3), 0},
        {"empty", "", 0},
        {"wrapped without the child", "<VornelProjection vqm:Version=\"0\"><a/></VornelProjection>", 0},
        {"a non-numeric version", "<VornelProjection vqm:Version=\"x\">" + form + "</VornelProjection>", 1},
        // Clamped to the largest int, a version the reader takes as it takes
        // any unknown one: no result is asserted.
        {"a huge version", "<VornelProjection vqm:Version=\"99999999999\">" + form + "</VornelProjection>", -1},
        {"bare of other content", "<a><b>1</b></a>", 0},
        {"deep nesting", "", 0},
        {"UTF-16", std::string("\xff\xfe<\0a\0/\0>\0", 10), 0},
        {"Latin-1 name", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>", 0},
    };
    // 100000 opening tags without a closing one: the reader must refuse them without running out
    // of stack.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<d>";
    // The index counts rows from 0, so a row added or removed above "deep nesting" has to change
    // it.
    cases[9].xml = deep;  // "deep nesting"
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = SideFileOpenXml(c.xml);
        ASSERT_TRUE(source);
        // A row with -1 passes both branches; for it the test checks just that the file opens and
        // the flag stays clear.
        if (c.read == 1)
            EXPECT_EQ(SideFileXml(source->GetPrjCoordSys()), form);
        else if (c.read == 0) {
            EXPECT_TRUE(SideFileIsDefaultPlanar(*source));
        }
        // Holds for files that were read and for those refused: opening with an XML side file
        // never marks the source as modified here.
        EXPECT_FALSE(source->IsModified());
    }
}

TEST(HixSideFile, ALargeXmlFileIsReadSafely)
{
    // 10 << 20 is 10485760 characters of text in one element. The file is well-formed but holds no
    // system, so the planar one stays.
    auto source = SideFileOpenXml("<a>" + std::string(10 << 20, 'x') + "</a>");
    ASSERT_TRUE(source);
    EXPECT_TRUE(SideFileIsDefaultPlanar(*source));
}

TEST(HixSideFile, OnlyTheXmlFileIsReadWhenBothArePresent)
{
    QlPrjCoordSys utm;
    ASSERT_TRUE(utm.SetTypeID(static_cast<tagPJCoordSysType>(kSideFileUtmCode)));
    // A false easting that would change the resulting text if the PRJ file were merged in or read
    // in place of the XML file.
    const std::string prj = "FalseEasting:12\n";
    const std::string xml = SideFileXml(utm);
    auto source = SideFileOpen(SideFileFolder(), &prj, &xml);
    ASSERT_TRUE(source);
    EXPECT_EQ(SideFileXml(source->GetPrjCoordSys()), xml);
}

TEST(HixSideFile, AnXmlLoadLeavesNothingToSave)
{
    // A wrapped file stays wrapped, and a folder without write access is no
    // failure, when nothing changed after the open.
    QlPrjCoordSys utm;
    ASSERT_TRUE(utm.SetTypeID(static_cast<tagPJCoordSysType>(kSideFileUtmCode)));
    // A folder of its own, so that taking away write access does not touch the files of other
    // tests.
    const std::string folder = SideFileFolder("wrapped");
    const std::string xml = "<VornelProjection vqm:Version=\"0\">" + SideFileXml(utm) + "</VornelProjection>";
    auto source = SideFileOpen(folder, nullptr, &xml);
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->IsModified());
    ::chmod(folder.c_str(), 0500);
    // Success is expected although the folder refuses new files, because an unmodified source has
    // nothing to write.
    EXPECT_TRUE(source->SaveInfo());
    ::chmod(folder.c_str(), 0700);
    // This also covers a process that may write regardless of the mode: a rewritten file would
    // hold the bare form and differ from the wrapped text.
    EXPECT_EQ(SideFileRead(folder + "img.xml"), xml);
}

TEST(HixSideFile, APrjFileSavedBecomesTheBareXmlFileReadNextTime)
{
    // Built from names and numbers, a projected type code, the planar type
    // (whose form has no geographic part).
    const std::string prjs[] = {"Axis:6378137\nFalseEasting:500000\nPCSName: grid\n",
                                "PCSType:" + std::to_string(kSideFileUtmCode) + "\n", "PCSType:0\n"};
    // The passes share one folder. SideFileOpen removes the img.xml saved by the pass before, so
    // each PRJ text is really read.
    for (const std::string& prj : prjs) {
        SCOPED_TRACE(prj);
        const std::string folder = SideFileFolder("save");
        auto source = SideFileOpen(folder, &prj, nullptr);
        ASSERT_TRUE(source);
        // Taken before the save and the close, as the reference for both the file's content and
        // the system read back.
        const std::string built = SideFileXml(source->GetPrjCoordSys());
        ASSERT_TRUE(source->IsModified());
        ASSERT_TRUE(source->SaveInfo());
        EXPECT_FALSE(source->IsModified());
        EXPECT_EQ(SideFileRead(folder + "img.xml"), built + "\n");
        // No temporary file stays behind.
        int entries = 0;
        if (DIR* dir = ::opendir(folder.c_str())) {
            // Names that begin with a dot are not counted, which leaves out the entries for the
            // folder itself and its parent.
            while (const dirent* e = ::readdir(dir))
                entries += e->d_name[0] != '.';
            ::closedir(dir);
        }
        // The three are img.hix, img.prj and img.xml. A folder that cannot be opened leaves the
        // count at 0 and fails here.
        EXPECT_EQ(entries, 3);
        source->Close();
        // Both side files now exist and the XML one is read, which is why the flag is clear this
        // time although img.prj is still there.
        ASSERT_TRUE(source->Open());
        EXPECT_EQ(SideFileXml(source->GetPrjCoordSys()), built);
        EXPECT_FALSE(source->IsModified());
        EXPECT_TRUE(source->SaveInfo());
    }
}

TEST(HixSideFile, ASaveThatCannotReplaceTheFileKeepsItAndTheFlag)
{
    // The side file's place is taken by a folder: the rename fails, as it
    // would in a folder without write access (the tests may run as root).
    const std::string folder = SideFileFolder("blocked");
    const std::string prj = "FalseEasting:5\n";
    // Opened before the folder takes the place of img.xml, so the PRJ line is read and the source
    // is marked as modified.
    auto source = SideFileOpen(folder, &prj, nullptr);
    ASSERT_TRUE(source);
    ::mkdir((folder + "img.xml").c_str(), 0700);
    SideFileWrite(folder + "img.xml/keep", "old");
    EXPECT_FALSE(source->SaveInfo());
    // The flag must outlast the failure so that a later call tries again; the second half of this
    // test depends on it.
    EXPECT_TRUE(source->IsModified());
    EXPECT_EQ(SideFileRead(folder + "img.xml/keep"), "old");
    ::unlink((folder + "img.xml/keep").c_str());
    ::rmdir((folder + "img.xml").c_str());

    // A folder without write access, when the process honours it.
    SideFileWrite(folder + "img.xml", "old text");
    ::chmod(folder.c_str(), 0500);
    // Asks the system instead of trusting the mode bits, because root passes this check even with
    // 0500 and the save would then succeed.
    const bool honoured = ::access(folder.c_str(), W_OK) != 0;
    if (honoured) {
        EXPECT_FALSE(source->SaveInfo());
        EXPECT_TRUE(source->IsModified());
        // The old text must still be complete: a save that emptied or overwrote img.xml in place
        // would lose it.
        EXPECT_EQ(SideFileRead(folder + "img.xml"), "old text");
    }
    ::chmod(folder.c_str(), 0700);
}
