// The parsers' toolkit: extensions by file type, colour counts and pixel
// formats, row sizes (checked against the scan line's own count and, with
// GDAL, against the bytes GDAL writes for a row) and the splitting of a text
// row.
#include "FileParser/QlFileParseToolkit.h"

#include "Base/QlErrorObj.h"
#include "Base/QlLogFile.h"
#include "Geometry/QlImgScanline.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#ifdef QL_TEST_GDAL
#include <gdal.h>
#endif

using namespace Qel;

namespace {

// The message id of the last error record, with the log held in memory.
struct ToolkitTestLog {
    // Starts each user with an open memory log and an empty error list, so LastId answers 0 until
    // the code under test reports something.
    ToolkitTestLog()
    {
        QlLogFile& log = QlLogFile::GetInstance(true);
        log.Open(QlLogFile::Memory);
        log.SetFilterRepeat(0);
        QlErrorObj::GetInstance().Clear();
    }
    ~ToolkitTestLog() { QlLogFile::GetInstance(false).Close(1); }
    // Gives 0 when there is no error, which keeps a missing report apart from a wrong one: the
    // tests expect 39700 or 39701.
    unsigned LastId() const
    {
        QlErrorObj& errors = QlErrorObj::GetInstance();
        return errors.GetCount() > 0 ? errors.GetLast(0).m_nErrorCode : 0u;
    }
};

// The eleven formats for which the row size is compared with the scan line's own count.
const PixelFormat kToolkitTestFormats[] = {IPF_MONO,     IPF_FBIT, IPF_BYTE,  IPF_TBYTE,  IPF_RGB,   IPF_RGBA,
                                           IPF_TRGB,     IPF_LONGLONG, IPF_LONG, IPF_FLOAT, IPF_DOUBLE};

}  // namespace

TEST(QlFileParseToolkit, ExtensionOfEveryFileType)
{
    // An empty extension is the answer both for some listed types, such as 1 or 145, and for
    // numbers that are no type at all, such as 999. A caller can't use it to tell whether a type
    // is known. The two int limits check that the lookup doesn't depend on a range.
    const struct {
        int type;
        const char* ext;
    } cases[] = {{1, ""},        {2, ""},       {3, ""},        {6, ""},        {7, ""},        {8, ".shp"},
                 {11, ".tab"},   {12, ".mif"},  {16, ""},       {21, ".vec"},   {22, ".vct"},   {23, ""},
                 {31, ""},       {51, ""},      {52, ""},       {61, ""},       {62, ""},       {101, ".img"},
                 {103, ".tif"},  {107, ".idr"}, {108, ".fst"},  {121, ".bmp"},  {122, ".jpg"},  {123, ""},
                 {141, ".bil"},  {142, ".grd"}, {143, ".dem"},  {144, ".dem"},  {145, ""},      {181, ".gif"},
                 {0, ""},        {-1, ""},      {999, ""},      {INT_MIN, ""},  {INT_MAX, ""}};
    for (const auto& c : cases)
        EXPECT_STREQ(QlFileParseToolkit::GetExtNameByFileType(c.type).Cstr(), c.ext) << "file type " << c.type;
}

TEST(QlFileParseToolkit, ColourCountsAndPixelFormats)
{
    // The counts are 2 to the power of the bits in a pixel: 2, 16, 256 and 65536 for 1, 4, 8 and
    // 16 bits. Formats without a palette-sized range answer 0, as does an invalid format.
    const struct {
        PixelFormat format;
        int colours;
    } counts[] = {{IPF_MONO, 2},  {IPF_FBIT, 16},     {IPF_BYTE, 256}, {IPF_TBYTE, 65536},
                  {IPF_RGB, 0},   {IPF_RGBA, 0},      {IPF_TRGB, 0},   {IPF_LONGLONG, 0},
                  {IPF_LONG, 0},  {IPF_FLOAT, 0},     {IPF_DOUBLE, 0}, {static_cast<PixelFormat>(0), 0}};
    for (const auto& c : counts)
        EXPECT_EQ(QlFileParseToolkit::GetColorCount(c.format), c.colours) << "format " << c.format;

    // The way back isn't a full inverse: 65536 colours give 0, although IPF_TBYTE gives 65536.
    // Counts must match exactly, so 4 isn't rounded up to 16.
    const struct {
        int colours;
        int format;
    } formats[] = {{2, IPF_MONO}, {16, IPF_FBIT}, {256, IPF_BYTE}, {65536, 0}, {0, 0}, {1, 0}, {-2, 0}, {4, 0}};
    for (const auto& c : formats)
        EXPECT_EQ(QlFileParseToolkit::GetPixelFormat(c.colours), c.format) << c.colours << " colours";
}

TEST(QlFileParseToolkit, Bit2Format)
{
    // Bit counts from 1 to 48 in this table stand for themselves, but 64 becomes 6400. The result
    // isn't a valid input again: 6400 gives 0.
    const struct {
        int bits;
        int format;
    } cases[] = {{1, 1},   {4, 4},    {8, 8}, {16, 16},  {24, 24},  {32, 32},  {48, 48},   {64, 6400},
                 {0, 0},   {2, 0},    {12, 0}, {320, 0}, {3200, 0}, {6400, 0}, {-8, 0},    {INT_MAX, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(QlFileParseToolkit::Bit2Format(c.bits), c.format) << c.bits << " bits";
}

TEST(QlFileParseToolkit, WidthBytes)
{
    // Rows are rounded up to whole bytes, not to a wider boundary: 9 pixels of 1 bit take 2 bytes,
    // and 3 pixels of 4 bits are 12 bits, also 2 bytes. For INT_MAX pixels of 1 bit the answer is
    // 268435456, which a sum of width + 7 in int would miss by overflowing.
    const struct {
        PixelFormat format;
        int width;
        int bytes;
    } cases[] = {{IPF_MONO, 9, 2},          {IPF_MONO, 8, 1},         {IPF_MONO, 1, 1},
                 {IPF_FBIT, 3, 2},          {IPF_FBIT, 4, 2},         {IPF_BYTE, 7, 7},
                 {IPF_TBYTE, 7, 14},        {IPF_RGB, 7, 21},         {IPF_RGBA, 7, 28},
                 {IPF_TRGB, 7, 42},         {IPF_LONGLONG, 7, 56},    {IPF_LONG, 7, 28},
                 {IPF_FLOAT, 7, 28},        {IPF_DOUBLE, 7, 56},      {IPF_DOUBLE, 0, 0},
                 {IPF_MONO, INT_MAX, 268435456}, {IPF_BYTE, INT_MAX, INT_MAX}};
    for (const auto& c : cases)
        EXPECT_EQ(QlFileParseToolkit::GetWidthBytes(c.format, c.width), c.bytes)
            << "format " << c.format << " width " << c.width;
}

// A row of width 1000 of each format holds exactly its 1000 pixels: the
// formats 48, 64 and 320 once answered their own number, and a row buffer
// sized from it took 48, 64 or 320 bytes.
TEST(QlFileParseToolkit, RowOfEachFormatHoldsItsPixels)
{
    for (PixelFormat format : kToolkitTestFormats) {
        QlImgScanline line;
        line.SetPixelFormat(format);
        line.SetWidth(1000);
        const int bytes = QlFileParseToolkit::GetWidthBytes(format, 1000);
        EXPECT_EQ(bytes, line.GetWidthBytes()) << "format " << format;
        // 1000 is a multiple of 8, so even the 1-bit format fills its bytes exactly: 125 bytes
        // times 8 is 1000 bits, and no rounding blurs the comparison.
        EXPECT_EQ(int64_t(bytes) * 8, int64_t(QlToolkit::GetBitCount(format)) * 1000) << "format " << format;
    }
}

#ifdef QL_TEST_GDAL
// GDAL writes a row of 1000 pixels of the format's GDAL type into a buffer of
// exactly the toolkit's size (a shorter buffer is a heap overflow under the
// sanitizers); 64 is the format of a CInt32 row.
TEST(QlFileParseToolkit, GdalRowFitsTheRowSize)
{
    // Drivers can be looked up by name once they are registered, so this has to come first.
    GDALAllRegister();
    GDALDriverH mem = GDALGetDriverByName("MEM");
    ASSERT_NE(mem, nullptr);
    const struct {
        PixelFormat format;
        GDALDataType type;
    } cases[] = {{IPF_BYTE, GDT_Byte},    {IPF_TBYTE, GDT_UInt16},  {IPF_LONG, GDT_Int32},
                 {IPF_FLOAT, GDT_Float32}, {IPF_DOUBLE, GDT_Float64}, {IPF_LONGLONG, GDT_CInt32}};
    for (const auto& c : cases) {
        GDALDatasetH ds = GDALCreate(mem, "", 1000, 1, 1, c.type, nullptr);
        ASSERT_NE(ds, nullptr);
        GDALRasterBandH band = GDALGetRasterBand(ds, 1);
        // A known value in every pixel; in the complex type the 7 is the real part and the 0 the
        // imaginary one.
        ASSERT_EQ(GDALFillRaster(band, 7, 0), CE_None);
        const int bytes = QlFileParseToolkit::GetWidthBytes(c.format, 1000);
        EXPECT_EQ(bytes, GDALGetDataTypeSizeBytes(c.type) * 1000) << "format " << c.format;
        std::vector<unsigned char> row(static_cast<size_t>(bytes));
        // The two zeros at the end ask GDAL for tightly packed pixels, so it writes exactly width
        // times type size into the row.
        EXPECT_EQ(GDALRasterIO(band, GF_Read, 0, 0, 1000, 1, row.data(), 1000, 1, c.type, 0, 0), CE_None);
        // The row's last pixel is the band's pixel 999.
        const int size = GDALGetDataTypeSizeBytes(c.type);
        // Sixteen bytes leave room for the widest type in the table, which needs 8.
        unsigned char last[16] = {};
        EXPECT_EQ(GDALRasterIO(band, GF_Read, 999, 0, 1, 1, last, 1, 1, c.type, 0, 0), CE_None);
        EXPECT_EQ(std::memcmp(row.data() + bytes - size, last, size_t(size)), 0) << "format " << c.format;
        // Makes sure the comparison above wasn't between two blank pixels. On a little-endian
        // machine the integer types hold the 7 in their first byte, while the floating types hold
        // part of their exponent in the last, so one of the two is set.
        EXPECT_NE(last[0] | last[size - 1], 0) << "format " << c.format;
        GDALClose(ds);
    }
}
#endif

TEST(QlFileParseToolkit, WidthBytesRefusesWhatHasNoSize)
{
    ToolkitTestLog log;
    // Three kinds of refusal: numbers that are no pixel format, negative widths, and rows whose
    // size exceeds an int. For IPF_TBYTE the width INT_MAX / 2 + 1 is 1073741824, and twice that
    // is 2147483648, one more than INT_MAX.
    const struct {
        int format;
        int width;
    } cases[] = {{0, 10}, {2, 10}, {999, 10}, {8191, 10}, {IPF_BYTE, -1}, {IPF_MONO, INT_MIN},
                 {IPF_DOUBLE, INT_MAX}, {IPF_RGB, INT_MAX}, {IPF_TBYTE, INT_MAX / 2 + 1}};
    for (const auto& c : cases) {
        // Cleared for each case, or the id left by the case before would pass for a report from
        // this one.
        QlErrorObj::GetInstance().Clear();
        EXPECT_EQ(QlFileParseToolkit::GetWidthBytes(static_cast<PixelFormat>(c.format), c.width), 0)
            << "format " << c.format << " width " << c.width;
        EXPECT_EQ(log.LastId(), 39700u) << "format " << c.format << " width " << c.width;
    }
    // The largest row that still has a size.
    EXPECT_EQ(QlFileParseToolkit::GetWidthBytes(IPF_TBYTE, INT_MAX / 2), INT_MAX - 1);
}

TEST(QlFileParseToolkit, SplitOneRow)
{
    // Pieces are trimmed, and the last one taken also stays in the row: with count 3 the row ends
    // as c. With count 1 the piece a is cut off and b,c remains. When the pieces run out, the
    // result is 0 and the other elements repeat what is left, so count 4 gives a, b, c, c. A
    // separator counts as a whole, so a:b isn't split by a double colon.
    const struct {
        const char* row;
        int count;
        const char* separator;
        unsigned char result;
        std::vector<const char*> out;
        const char* rest;
    } cases[] = {
        {"a, b,c", 3, ",", 1, {"a", "b", "c"}, "c"},
        {"a, b,c", 4, ",", 0, {"a", "b", "c", "c"}, "c"},
        {"a, b,c", 1, ",", 1, {"a"}, "b,c"},
        {"  a , b  ", 2, ",", 1, {"a", "b"}, "b"},
        {"", 1, ",", 1, {""}, ""},
        {"", 2, ",", 0, {"", ""}, ""},
        {"   ", 2, ",", 0, {"", ""}, ""},
        {",,,", 3, ",", 1, {"", "", ""}, ""},
        {",,,", 4, ",", 1, {"", "", "", ""}, ""},
        {"abc", 1, ",", 1, {"abc"}, "abc"},
        {"abc", 2, ",", 0, {"abc", "abc"}, "abc"},
        {"a :: b::c", 3, "::", 1, {"a", "b", "c"}, "c"},
        {"a:b::c", 2, "::", 1, {"a:b", "c"}, "c"},
        {"x\t y", 2, " ", 1, {"x", "y"}, "y"},
    };
    for (const auto& c : cases) {
        QlString row(c.row);
        // Six elements are more than the largest count, 4, so at least two keep their marker and
        // reveal a write past the count.
        QlString out[6];
        for (QlString& o : out)
            o = "unwritten";
        EXPECT_EQ(QlFileParseToolkit::SplitOneRow(row, out, c.count, c.separator), c.result)
            << '"' << c.row << "\" count " << c.count;
        for (int i = 0; i < 6; ++i) {
            // Elements beyond the expected list must still hold the marker.
            const char* want = i < int(c.out.size()) ? c.out[size_t(i)] : "unwritten";
            EXPECT_STREQ(out[i].Cstr(), want) << '"' << c.row << "\" count " << c.count << " element " << i;
        }
        EXPECT_STREQ(row.Cstr(), c.rest) << '"' << c.row << "\" count " << c.count;
    }
}

// A count below 1, no output array or an empty separator: false, nothing
// written, the row as it was.
TEST(QlFileParseToolkit, SplitOneRowRefusals)
{
    ToolkitTestLog log;
    const struct {
        int count;
        bool array;
        const char* separator;
    } cases[] = {{0, true, ","}, {-1, true, ","}, {INT_MIN, true, ","}, {3, false, ","}, {3, true, ""}};
    for (const auto& c : cases) {
        QlErrorObj::GetInstance().Clear();
        // The blanks at both ends show whether a refused call has already trimmed the row.
        QlString row(" a,b ");
        QlString out[3] = {"x", "x", "x"};
        // A false array flag passes null instead of out, and the three elements are checked for
        // changes all the same.
        EXPECT_EQ(QlFileParseToolkit::SplitOneRow(row, c.array ? out : nullptr, c.count, c.separator), 0)
            << "count " << c.count;
        EXPECT_EQ(log.LastId(), 39701u) << "count " << c.count;
        EXPECT_STREQ(row.Cstr(), " a,b ");
        for (const QlString& o : out)
            EXPECT_STREQ(o.Cstr(), "x");
    }
}
