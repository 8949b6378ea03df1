// The georeference side files: the three formats read from files written
// here, the text header written and read again, the unit names, locating a
// side file, and placing a raster dataset of a file database by one.
#include "DataExchange/QlFileImageGeoRef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Engine/QlDatasetRaster.h"
#include "Engine/QlDatasetRasterInfo.h"
#include "TopoTestKit.h"

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Replaces whatever the path held before, so a loop can reuse one file name for all its cases.
void GeoRefTestWrite(const std::string& path, const std::string& text)
{
    // Binary mode keeps the line ends exactly as the case spells them, which the CRLF cases depend
    // on. The stream is a temporary, so it is flushed and closed at the end of this statement,
    // before a reader opens the file.
    std::ofstream(path, std::ios::binary) << text;
}

// Asks whether the id occurs at least once. Other records may stand beside it, so a test can look
// for one outcome without fixing the whole log.
bool GeoRefTestHas(const std::vector<QlLogItem>& items, int id)
{
    return std::any_of(items.begin(), items.end(), [id](const QlLogItem& item) { return int(item.m_nResID) == id; });
}

// Joins the logged ids for failure messages, so that a missing id is reported together with the
// ones that did arrive.
std::string GeoRefTestIds(const std::vector<QlLogItem>& items)
{
    std::string ids;
    for (const QlLogItem& item : items)
        ids += std::to_string(item.m_nResID) + " ";
    return ids;
}

// Reads the side file written at folder/name (format by its type) for an
// image of rows x columns; the records it logged in items.
unsigned char GeoRefTestRead(QlFileImageGeoRef& file, const std::string& path, long long rows, long long columns,
                             QlRect2D& rect, long long& units, std::vector<QlLogItem>& items)
{
    // Set inside the lambda and returned after it, because the value of the Logged call is the
    // list of records.
    unsigned char ok = 0;
    // The order matters: the path is set first, then the image size, then the read that may need
    // both. A failed Locate is noted by EXPECT and the read still runs, so its result and records
    // are available as well.
    items = Logged([&] {
        EXPECT_TRUE(file.Locate(path.c_str(), "")) << path;
        file.SetImageSize(rows, columns);
        ok = file.ReadGeoRef(rect, units);
    });
    return ok;
}

// Compares the edges by name, in the order left, top, right, bottom. EXPECT_DOUBLE_EQ allows four
// units in the last place, which absorbs rounding from multiplying pixel sizes but no real shift.
void GeoRefTestExpectRect(const QlRect2D& rect, double left, double top, double right, double bottom)
{
    EXPECT_DOUBLE_EQ(rect.left, left);
    EXPECT_DOUBLE_EQ(rect.top, top);
    EXPECT_DOUBLE_EQ(rect.right, right);
    EXPECT_DOUBLE_EQ(rect.bottom, bottom);
}

// One row of a format table. The rectangle and units count only when ok is true; refused rows fill
// them with zeros that nobody compares. The rows and columns are the image size handed to the
// reader, and the text header cases pass 0 for both because that format carries its own size.
struct GeoRefTestCase {
    const char* what;
    std::string text;
    long long rows, columns;
    bool ok;
    double left, top, right, bottom;
    long long units;
};

class QlFileImageGeoRefTest : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so no test writes files without
    // a valid folder.
    void SetUp() override { ASSERT_TRUE(m_folder.IsValid()); }
    std::string Path(const char* name) const { return m_folder.File(name); }

    // Every case of the table through a new object of the format.
    template <class Format>
    void RunTable(const std::vector<GeoRefTestCase>& cases, const char* name)
    {
        for (const GeoRefTestCase& c : cases) {
            SCOPED_TRACE(c.what);
            GeoRefTestWrite(Path(name), c.text);
            // A new object for every case, so that nothing remembered from the previous file can
            // make this one pass.
            Format file;
            // Recognisable starting values. A refused read must leave 1, 2, 3, 4 and 7 untouched,
            // and an accepted file that names no unit may show the 7 again, as two text header
            // cases expect.
            QlRect2D rect(1, 2, 3, 4);
            long long units = 7;
            std::vector<QlLogItem> items;
            const unsigned char ok = GeoRefTestRead(file, Path(name), c.rows, c.columns, rect, units, items);
            EXPECT_EQ(bool(ok), c.ok);
            if (c.ok) {
                GeoRefTestExpectRect(rect, c.left, c.top, c.right, c.bottom);
                EXPECT_EQ(units, c.units);
            } else {
                // Refusal means three things together: record 29371 is logged, the rectangle is
                // unchanged and the units are unchanged. A reader that fills its outputs before it
                // has checked everything would fail here.
                EXPECT_TRUE(GeoRefTestHas(items, 29371)) << GeoRefTestIds(items);
                GeoRefTestExpectRect(rect, 1, 2, 3, 4);
                EXPECT_EQ(units, 7);
            }
        }
    }

    // The framework builds a new fixture object for each test, so equal file names in different
    // tests do not meet.
    PrivateFolder m_folder;
};

TEST_F(QlFileImageGeoRefTest, WorldFiles)
{
    // A million blanks make a line far longer than a fixed line buffer would hold. It still has to
    // count as one blank line and be skipped.
    const std::string longLine(1000000, ' ');
    // The six numbers give the centre of the upper left pixel, so the edges lie half a pixel
    // outside it. For the first case left is 100 - 2/2 = 99, top is 200 + 2/2 = 201, right is 99 +
    // 20*2 = 139 and bottom is 201 - 10*2 = 181. The sign of the pixel height is dropped: heights
    // 1 and -1 both put the top at 9.5 + 0.5 = 10. The format names no unit, and the reader
    // reports 10000.
    RunTable<QlFileImageGeoRefTfw>(
        {
            {"the example", "2.0\n0\n0\n-2.0\n100.0\n200.0\n", 10, 20, true, 99, 201, 139, 181, 10000},
            {"blank lines skipped, rotation ignored, CRLF", "\n2.0\r\n0.5\r\n\r\n-0.5\r\n-2.0\r\n100.0\r\n200.0\r\n",
             10, 20, true, 99, 201, 139, 181, 10000},
            {"positive pixel height", "1\n0\n0\n1\n0.5\n9.5\n", 10, 5, true, 0, 10, 5, 0, 10000},
            {"a long blank line", longLine + "\n1\n0\n0\n-1\n0.5\n9.5\n", 1, 1, true, 0, 10, 1, 9, 10000},
            {"zero pixel width", "0\n0\n0\n-2.0\n100.0\n200.0\n", 10, 20, false, 0, 0, 0, 0, 0},
            {"negative pixel width", "-2\n0\n0\n-2.0\n100.0\n200.0\n", 10, 20, false, 0, 0, 0, 0, 0},
            {"zero pixel height", "2\n0\n0\n0\n100.0\n200.0\n", 10, 20, false, 0, 0, 0, 0, 0},
            {"five lines", "2.0\n0\n0\n-2.0\n100.0\n", 10, 20, false, 0, 0, 0, 0, 0},
            {"a word", "2.0\n0\n0\n-2.0\nleft\n200.0\n", 10, 20, false, 0, 0, 0, 0, 0},
            {"a number and more", "2.0\n0\n0\n-2.0\n100.0 m\n200.0\n", 10, 20, false, 0, 0, 0, 0, 0},
            {"an image without rows", "2.0\n0\n0\n-2.0\n100.0\n200.0\n", 0, 20, false, 0, 0, 0, 0, 0},
            {"empty", "", 10, 20, false, 0, 0, 0, 0, 0},
        },
        "w.tfw");
}

TEST_F(QlFileImageGeoRefTest, TextHeaders)
{
    const std::string head = "DataMark: CNSDTF_IMG\nVersion: 1.0\n";
    // Here Xr and Yc are the corner itself, not a pixel centre, and Dr is the step along x while
    // Dc is the step along y: right is 100 + 20*2 = 140 and bottom is 200 - 10*3 = 170.
    const std::string grid = "Row: 10\nCol: 20\nXr: 100.0\nYc: 200.0\nDr: 2.0\nDc: 3.0\n";
    // These edges differ from what the grid lines compute, so the first case shows that explicit
    // edges win when both are present.
    const std::string edges = "West: 1.5\nEast: 4.5\nSouth: -2\nNorth: 8\n";
    // The row line is required even when all four edges are given, while the other grid lines may
    // then be absent. Three edges out of four are refused although the grid alone would do, so
    // there is no falling back. Keys count at the start of a line after any indent; the "Dc: 9"
    // and "West: 1" inside the stored path must not replace the real values.
    RunTable<QlFileImageGeoRefDom>(
        {
            {"edges", head + "Unit: M\n" + grid + edges, 0, 0, true, 1.5, 8, 4.5, -2, 10000},
            {"computed", head + "Unit: D\n" + grid, 0, 0, true, 100, 200, 140, 170, 1001745329},
            {"no unit line keeps the units", head + grid, 0, 0, true, 100, 200, 140, 170, 7},
            {"indented keys, CRLF", "  Unit: CENTIMETER\r\n  Row: 10\r\n" + edges, 0, 0, true, 1.5, 8, 4.5, -2, 100},
            {"a stored path holding keys", head + grid + "StoreLocation: /data/Dc: 9/West: 1/x.tif\n", 0, 0, true,
             100, 200, 140, 170, 7},
            {"a long line", head + std::string(1000000, 'x') + "\n" + grid, 0, 0, true, 100, 200, 140, 170, 7},
            {"no row line", head + "Col: 20\nXr: 100.0\nYc: 200.0\nDr: 2.0\nDc: 3.0\n" + edges, 0, 0, false, 0, 0,
             0, 0, 0},
            {"only a row line", head + "Row: 10\n", 0, 0, false, 0, 0, 0, 0, 0},
            {"no Dc line", head + "Row: 10\nCol: 20\nXr: 100.0\nYc: 200.0\nDr: 2.0\n", 0, 0, false, 0, 0, 0, 0, 0},
            {"an edge missing", head + grid + "West: 1.5\nEast: 4.5\nSouth: -2\n", 0, 0, false, 0, 0, 0, 0, 0},
            {"a word for a number", head + "Row: 10\nCol: 20\nXr: x\nYc: 200.0\nDr: 2.0\nDc: 3.0\n", 0, 0, false, 0,
             0, 0, 0, 0},
            {"zero columns", head + "Row: 10\nCol: 0\nXr: 100.0\nYc: 200.0\nDr: 2.0\nDc: 3.0\n", 0, 0, false, 0, 0,
             0, 0, 0},
            {"negative pixel size", head + "Row: 10\nCol: 20\nXr: 100.0\nYc: 200.0\nDr: -2.0\nDc: 3.0\n", 0, 0,
             false, 0, 0, 0, 0, 0},
            {"inverted edges", head + "Row: 10\nWest: 5\nEast: 4.5\nSouth: -2\nNorth: 8\n", 0, 0, false, 0, 0, 0, 0,
             0},
        },
        "h.img");
}

TEST_F(QlFileImageGeoRefTest, CoordinateXmlFiles)
{
    // Northmost and Westmost are the corner, so no half pixel is involved: with 20 columns and 10
    // rows, right is 100 + 20*2 = 140 and bottom is 200 - 10*3 = 170.
    const std::string tags = "<Northmost>200.0</Northmost>\n  <Westmost>100.0</Westmost>\n"
                             "<ResolutionX>2</ResolutionX>\n<ResolutionY>3</ResolutionY>\n";
    // Without a Units tag the result is 10000, unlike the text header, which leaves the caller's
    // units alone. An opening tag and its value have to share a line, and the image size must come
    // from the caller because the tags hold none.
    RunTable<QlFileImageGeoRefVnc>(
        {
            {"every tag", "<Vnc>\n" + tags + "<Units>KILOMETER</Units>\n</Vnc>\n", 10, 20, true, 100, 200, 140, 170,
             10000000},
            {"no units", tags, 10, 20, true, 100, 200, 140, 170, 10000},
            {"all zero", "<Northmost>0</Northmost>\n<Westmost>0</Westmost>\n<ResolutionX>0</ResolutionX>\n"
                         "<ResolutionY>0</ResolutionY>\n", 10, 20, false, 0, 0, 0, 0, 0},
            {"no resolution", "<Northmost>200.0</Northmost>\n<Westmost>100.0</Westmost>\n", 10, 20, false, 0, 0, 0,
             0, 0},
            {"a tag spread over lines", "<Northmost>\n200.0</Northmost>\n<Westmost>100.0</Westmost>\n"
                                        "<ResolutionX>2</ResolutionX>\n<ResolutionY>3</ResolutionY>\n",
             10, 20, false, 0, 0, 0, 0, 0},
            {"a word", "<Northmost>north</Northmost>\n<Westmost>100.0</Westmost>\n<ResolutionX>2</ResolutionX>\n"
                       "<ResolutionY>3</ResolutionY>\n", 10, 20, false, 0, 0, 0, 0, 0},
            {"an image without columns", tags, 10, 0, false, 0, 0, 0, 0, 0},
        },
        "x.vnc");
}

TEST_F(QlFileImageGeoRefTest, UnitNamesBothWays)
{
    // The length codes count ten-thousandths of a metre: 10000 is a metre, 3048 a foot of 0.3048
    // m. The degree code is an angle and stands outside that scale. The two name columns differ
    // for just two codes, 10000 and 1001745329, where the text header writes "M" and "D".
    struct {
        long long code;
        const char* header;
        const char* other;
    } const names[] = {
        {10, "MILIMETER", "MILIMETER"},  {100, "CENTIMETER", "CENTIMETER"},    {1000, "DECIMETER", "DECIMETER"},
        {10000, "M", "METER"},           {10000000, "KILOMETER", "KILOMETER"}, {16090000, "MILE", "MILE"},
        {254, "INCH", "INCH"},           {9144, "YARD", "YARD"},               {3048, "FOOT", "FOOT"},
        {1001745329, "D", "DEGREE"},
    };
    QlFileImageGeoRefDom dom;
    QlFileImageGeoRefTfw tfw;
    QlFileImageGeoRefVnc vnc;
    for (const auto& n : names) {
        SCOPED_TRACE(n.code);
        EXPECT_STREQ(dom.GetUnitName(n.code).Cstr(), n.header);
        EXPECT_STREQ(tfw.GetUnitName(n.code).Cstr(), n.other);
        EXPECT_STREQ(vnc.GetUnitName(n.code).Cstr(), n.other);
        EXPECT_EQ(dom.GetUnitCode(n.header), n.code);
        // The text header reader takes the long names as well as its own short ones, so "METER"
        // and "M" both give 10000.
        EXPECT_EQ(dom.GetUnitCode(n.other), n.code);
        EXPECT_EQ(tfw.GetUnitCode(n.other), n.code);
        EXPECT_EQ(vnc.GetUnitCode(n.other), n.code);
    }
    // Surrounding blanks, a carriage return left by a CRLF line end, and letter case do not matter
    // to the lookup.
    EXPECT_EQ(dom.GetUnitCode("  degree \r"), 1001745329);
    EXPECT_EQ(dom.GetUnitCode("d"), 1001745329);
    EXPECT_EQ(vnc.GetUnitCode("D"), 10000);  // the short names are the header's own
    // Unknown and empty names fall back to the metre code instead of reporting an error.
    EXPECT_EQ(dom.GetUnitCode("FURLONG"), 10000);
    EXPECT_EQ(dom.GetUnitCode(""), 10000);
    // Codes without a name come out as "METER", even one that misses the degree code by 1. The
    // text header object uses the long name here, not the "M" it gives for 10000 itself.
    for (long long code : {0LL, 5LL, 2000LL, 1001745330LL, -10000LL}) {
        EXPECT_STREQ(dom.GetUnitName(code).Cstr(), "METER") << code;
        EXPECT_STREQ(tfw.GetUnitName(code).Cstr(), "METER") << code;
    }
}

// The header written reads back to the same rectangle and units; sizes
// beyond 32 bits are written whole.
TEST_F(QlFileImageGeoRefTest, TextHeaderWrittenReadsBack)
{
    // The second case has 3000000000 rows, above the signed 32-bit limit of 2147483647, with
    // pixels of size 1. The fractions used, such as 0.25 and 0.5, are exact in binary, so the text
    // form loses nothing.
    struct {
        long long units, rows, columns;
        double left, top, right, bottom;
    } const cases[] = {
        {100, 10, 20, 100, 200, 140, 170},
        {10000, 3000000000LL, 2, -0.5, 3000000000.0, 1.5, 0},
        {1001745329, 1, 1, 116.25, 40.5, 116.5, 40.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.units);
        QlFileImageGeoRefDom out;
        // The previous round left its header here. Without the removal Locate would find it and
        // return true.
        std::filesystem::remove(Path("side.img"));
        // Locate returns false because the file does not exist yet, but the object keeps the path,
        // and WriteGeoRef below creates the file there. The image path is what ends up in the
        // StoreLocation line.
        EXPECT_FALSE(out.Locate(Path("side.img").c_str(), "/images/a.tif"));
        out.SetImageSize(c.rows, c.columns);
        out.SetImageKind(103);
        ASSERT_TRUE(out.WriteGeoRef(c.left, c.top, c.right, c.bottom, c.units));
        std::ifstream in(Path("side.img"));
        // The extra parentheses round the first iterator keep this from being parsed as a function
        // declaration.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("Unit: " + std::string(out.GetUnitName(c.units).Cstr()) + "\n"), std::string::npos);
        EXPECT_NE(text.find("Row: " + std::to_string(c.rows) + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Height: " + std::to_string(c.rows) + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Type: TIFF\n"), std::string::npos);
        EXPECT_NE(text.find("StoreLocation: /images/a.tif\n"), std::string::npos);

        QlFileImageGeoRefDom back;
        QlRect2D rect;
        long long units = 0;
        std::vector<QlLogItem> items;
        // Sizes of 0 are passed so that the rows and columns have to come from the header just
        // written.
        ASSERT_TRUE(GeoRefTestRead(back, Path("side.img"), 0, 0, rect, units, items));
        GeoRefTestExpectRect(rect, c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(units, c.units);
    }
}

TEST_F(QlFileImageGeoRefTest, TextHeaderWriteRefusals)
{
    // An image without columns has no pixel width to write. The refusal has to come before the
    // file is opened, since no empty.img may be left behind.
    QlFileImageGeoRefDom empty;
    empty.Locate(Path("empty.img").c_str(), "");
    empty.SetImageSize(10, 0);
    auto items = Logged([&] { EXPECT_FALSE(empty.WriteGeoRef(0, 10, 10, 0, 10000)); });
    EXPECT_TRUE(GeoRefTestHas(items, 29371)) << GeoRefTestIds(items);
    EXPECT_FALSE(std::filesystem::exists(Path("empty.img")));

    // The size is fine this time and the folder is missing, so the failure is in opening the file
    // and is logged as 29522 instead of 29371.
    QlFileImageGeoRefDom lost;
    lost.Locate(Path("no/such/folder/a.img").c_str(), "");
    lost.SetImageSize(10, 10);
    items = Logged([&] { EXPECT_FALSE(lost.WriteGeoRef(0, 10, 10, 0, 10000)); });
    EXPECT_TRUE(GeoRefTestHas(items, 29522)) << GeoRefTestIds(items);

    QlFileImageGeoRefTfw tfw;
    QlFileImageGeoRefVnc vnc;
    // Neither object has been given a path or a size, so this pins down the refusal on fresh
    // objects and no more than that.
    EXPECT_FALSE(tfw.WriteGeoRef(0, 10, 10, 0, 10000));
    EXPECT_FALSE(vnc.WriteGeoRef(0, 10, 10, 0, 10000));
}

TEST_F(QlFileImageGeoRefTest, LocateLooksBesideTheImage)
{
    GeoRefTestWrite(Path("a.tfw"), "1\n0\n0\n-1\n0.5\n9.5\n");
    QlFileImageGeoRefTfw tfw;
    // A bare name is looked up in the folder of the image. The image itself was never written, so
    // its path serves only to name that folder.
    EXPECT_TRUE(tfw.Locate("a.tfw", Path("a.tif").c_str()));
    EXPECT_EQ(std::string(tfw.GetSidePath().Cstr()), Path("a.tfw"));
    // A full path that exists is taken as it is, although the image is said to be in another
    // folder.
    EXPECT_TRUE(tfw.Locate(Path("a.tfw").c_str(), "/elsewhere/a.tif"));

    auto items = Logged([&] { EXPECT_FALSE(tfw.Locate("b.tfw", Path("a.tif").c_str())); });
    EXPECT_TRUE(GeoRefTestHas(items, 29738)) << GeoRefTestIds(items);
    // A full path that does not exist is not retried beside the image, even though a file with the
    // same name, a.tfw, is there.
    items = Logged([&] { EXPECT_FALSE(tfw.Locate("/elsewhere/a.tfw", Path("a.tif").c_str())); });
    EXPECT_TRUE(GeoRefTestHas(items, 29738)) << GeoRefTestIds(items);
    items = Logged([&] { EXPECT_FALSE(tfw.Locate("", Path("a.tif").c_str())); });
    EXPECT_TRUE(GeoRefTestHas(items, 29738)) << GeoRefTestIds(items);

    // Located but unreadable: the reader's own record.
    QlFileImageGeoRefDom dom;
    // Locate checks that the file is there and not what it holds, so a text header object accepts
    // a world file. The read then fails, since six bare numbers contain none of the header's keys.
    ASSERT_TRUE(dom.Locate("a.tfw", Path("a.tif").c_str()));
    QlRect2D rect;
    long long units = 0;
    items = Logged([&] { EXPECT_FALSE(dom.ReadGeoRef(rect, units)); });
    EXPECT_TRUE(GeoRefTestHas(items, 29522)) << GeoRefTestIds(items);
}

// Numbers are read and written in the C locale whatever the process locale.
TEST_F(QlFileImageGeoRefTest, NumbersInTheCLocale)
{
    // Copied into a string because a later setlocale call may overwrite the buffer the returned
    // pointer refers to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale changes nothing, so the skip can leave without restoring the locale.
    if (!std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "no locale with a decimal comma";
    // Every number that matters has a fraction, so a parser expecting a comma would stop at the
    // point. Read properly, left is 100.25 - 1.25 = 99, top is 200.75 + 1.25 = 202, right is 99 +
    // 2*2.5 = 104 and bottom is 202 - 5 = 197.
    GeoRefTestWrite(Path("c.tfw"), "2.5\n0\n0\n-2.5\n100.25\n200.75\n");
    QlFileImageGeoRefTfw tfw;
    QlRect2D rect;
    long long units = 0;
    std::vector<QlLogItem> items;
    // The result is kept for later. A fatal assertion at this point would return from the test
    // with the decimal comma still set for the whole process.
    const bool read = GeoRefTestRead(tfw, Path("c.tfw"), 2, 2, rect, units, items);
    QlFileImageGeoRefDom out;
    out.Locate(Path("c.img").c_str(), "");
    out.SetImageSize(2, 2);
    const bool written = out.WriteGeoRef(0.5, 4.5, 4.5, 0.5, 10000);
    QlFileImageGeoRefDom back;
    QlRect2D header;
    const bool reread = written && GeoRefTestRead(back, Path("c.img"), 0, 0, header, units, items);
    // Restored before the first ASSERT, so that a failure below cannot carry the changed locale
    // into the tests that follow.
    std::setlocale(LC_ALL, before.c_str());
    ASSERT_TRUE(read);
    GeoRefTestExpectRect(rect, 99, 202, 104, 197);
    ASSERT_TRUE(reread);
    GeoRefTestExpectRect(header, 0.5, 4.5, 4.5, 0.5);
}

// A raster dataset of a file database placed by its side file.
class QlFileImageGeoRefApplyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.IsValid());
        m_store = std::make_unique<Store>(Provider::FileDatabase);
        ASSERT_NE(m_store->Get(), nullptr);
    }
    QlDatasetRaster* NewRaster(const char* name, int width, int height)
    {
        QlDatasetRasterInfo info;
        info.m_strName = name;
        info.m_nType = QlDataset::Image;
        info.m_nPixelFormat = IPF_BYTE;
        info.m_nWidth = width;
        info.m_nHeight = height;
        info.m_nBlockSize = QlDatasetRasterInfo::IBSizeOption(64);
        // The starting rectangle is in pixels, one unit each: 0, 10, 20, 0 for a 20 by 10 raster.
        // It differs from the rectangles the side files should give, so a placement that did
        // nothing would show.
        info.m_bounds = QlRect2D(0, height, width, 0);
        return m_store->Get()->CreateDatasetRaster(info);
    }
    // Changes the unit of the whole data source, which is what a side file's units are converted
    // into.
    void SetUnit(int unit)
    {
        QlPrjCoordSys planar;
        planar.SetPlanar(unit);
        m_store->Get()->SetPrjCoordSys(planar);
    }
    std::string Path(const char* name) const { return m_folder.File(name); }

    PrivateFolder m_folder;
    std::unique_ptr<Store> m_store;
};

TEST_F(QlFileImageGeoRefApplyTest, TryAllTakesTheWorldFileAndKeepsItsRectangleUnscaled)
{
    GeoRefTestWrite(Path("photo.tfw"), "2.0\n0\n0\n-2.0\n100.0\n200.0\n");
    QlDatasetRaster* dataset = NewRaster("photo", 20, 10);
    ASSERT_NE(dataset, nullptr);
    // The world file reader reports 10000 for its units, yet the rectangle must stay the same in a
    // source measured in degrees. A conversion applied to this format would show in the second
    // round.
    for (int unit : {10000, 1001745329}) {
        SCOPED_TRACE(unit);
        SetUnit(unit);
        // The name is both input and output, so it is set again each round. It goes in as the
        // image's name and comes back as the side file that was used.
        QlString name = "photo.tif";
        std::vector<QlLogItem> items = Logged([&] {
            EXPECT_TRUE(QlFileImageGeoRef::ApplyToDataset(dataset, name, QlFileImageGeoRef::GeoRefAll,
                                                          Path("photo.tif").c_str()));
        });
        EXPECT_EQ(std::string(name.Cstr()), "photo.tfw");
        EXPECT_TRUE(GeoRefTestHas(items, 29738)) << "the missing header is recorded";
        // The image photo.tif is never written, so the 20 columns and 10 rows behind 139 and 181
        // come from the dataset.
        GeoRefTestExpectRect(dataset->GetGeoReference(), 99, 201, 139, 181);
    }
}

TEST_F(QlFileImageGeoRefApplyTest, HeaderUnitsScaleIntoTheDataSourceUnit)
{
    const std::string grid = "Row: 10\nCol: 20\nXr: 100.0\nYc: 200.0\nDr: 2.0\nDc: 3.0\n";
    // The scale is the header's unit code divided by the data source's: 10 / 10000 = 0.001 for the
    // second case and 10000000 / 10 = 1e6 for the third.
    struct {
        const char* unit;
        int sourceUnit;
        double scale;
    } const cases[] = {{"METER", 10000, 1.0}, {"MILIMETER", 10000, 0.001}, {"KILOMETER", 10, 1e6}};
    QlDatasetRaster* dataset = NewRaster("scan", 20, 10);
    ASSERT_NE(dataset, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        SetUnit(c.sourceUnit);
        GeoRefTestWrite(Path("scan.img"), std::string("DataMark: CNSDTF_IMG\nUnit: ") + c.unit + "\n" + grid);
        // A full path this time, which is found directly and comes back unchanged.
        QlString name = Path("scan.img").c_str();
        ASSERT_TRUE(QlFileImageGeoRef::ApplyToDataset(dataset, name, QlFileImageGeoRef::GeoRefDom,
                                                      Path("scan.tif").c_str()));
        EXPECT_EQ(std::string(name.Cstr()), Path("scan.img"));
        // One dataset serves all three rounds, so each result must come from the header afresh:
        // left goes from 100 to 0.1 to 100000000 and is not scaled on top of the previous round.
        GeoRefTestExpectRect(dataset->GetGeoReference(), 100 * c.scale, 200 * c.scale, 140 * c.scale,
                             170 * c.scale);
    }
}

TEST_F(QlFileImageGeoRefApplyTest, NoSideFileLeavesTheDatasetAsItWas)
{
    QlDatasetRaster* dataset = NewRaster("bare", 8, 4);
    ASSERT_NE(dataset, nullptr);
    const QlRect2D before = dataset->GetGeoReference();
    QlString name = "bare.tif";
    const auto items = Logged([&] {
        EXPECT_FALSE(QlFileImageGeoRef::ApplyToDataset(dataset, name, QlFileImageGeoRef::GeoRefAll,
                                                       Path("bare.tif").c_str()));
    });
    // With GeoRefAll each of the three formats is tried and logs its own miss. The name must stay
    // as given, because no side file was chosen to replace it.
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const QlLogItem& i) { return i.m_nResID == 29738; }), 3);
    EXPECT_EQ(std::string(name.Cstr()), "bare.tif");
    GeoRefTestExpectRect(dataset->GetGeoReference(), before.left, before.top, before.right, before.bottom);

    // A side file of the wrong form: found, not read.
    GeoRefTestWrite(Path("bare.vnc"), "nothing here\n");
    name = "bare.vnc";
    // The file is found but has no tags, so the failure comes after Locate has succeeded. The
    // dataset must not be changed until the read has worked.
    EXPECT_FALSE(QlFileImageGeoRef::ApplyToDataset(dataset, name, QlFileImageGeoRef::GeoRefVnc,
                                                   Path("bare.tif").c_str()));
    GeoRefTestExpectRect(dataset->GetGeoReference(), before.left, before.top, before.right, before.bottom);
    // A null dataset is refused with false.
    EXPECT_FALSE(QlFileImageGeoRef::ApplyToDataset(nullptr, name, QlFileImageGeoRef::GeoRefVnc, ""));
}

}  // namespace
