// The parser bases: the members of a new parser, the base behaviour of every
// operation over a minimal test reader, the merging mapper setters, file
// deletion, copies, the mapping records and the slot order of the virtual
// operations (the slot of an operation read from its pointer to member: the
// Itanium C++ ABI gives a virtual one as 1 + its byte offset in the virtual
// table, where the destructor takes the first two entries, slot 0).
#include "FileParser/QlFileParse.h"
#include "FileParser/QlFileParseRaster.h"
#include "FileParser/QlFileParseVector.h"
#include "FileParser/QlFileRaster.h"
#include "FileParser/QlStyleMapping.h"

#include "Base/QlFile.h"
#include "Engine/QlFieldInfo.h"
#include "Geometry/QlImgBlock.h"
#include "Geometry/QlImgScanline.h"
#include "Project/QlPrjCoordSys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

using namespace Qel;

namespace {

// Turns a pointer to member function into its virtual table slot, or -1 for a plain function. The
// slot tests use it to fix the order of the virtual operations, which neither a call nor the
// compiler would check.
template <class F>
int FileParseTestSlot(F member)
{
    // Mirrors the two words of such a pointer: the function address or encoded table offset, then
    // the adjustment of this. The adjustment isn't used here.
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } raw;
    // Stops the build on an ABI whose member pointers have another size, where the copy below
    // would read the wrong bytes.
    static_assert(sizeof(F) == sizeof(raw), "a pointer to member function of the Itanium ABI");
    std::memcpy(&raw, &member, sizeof raw);
    // A virtual offset is a multiple of the pointer size, so adding 1 makes it odd; a plain
    // function's address is taken to be even.
    if (!(raw.ptr & 1))
        return -1;  // not virtual
    // With 8-byte pointers the first operation after the destructor lies at offset 16 and is
    // encoded as 17: (17 - 1) / 8 is entry 2, less 1 gives slot 1. The subtraction folds the
    // destructor's two entries into slot 0.
    return int((raw.ptr - 1) / sizeof(void*)) - 1;
}

// The least a vector reader defines.
class FileParseTestReader : public QlFileParseVector {
public:
    // Answers that no record is left, so a reading loop over this reader would stop at once.
    unsigned char IsEndOfRecords() override { return 1; }
};

// Overrides nothing, so whatever a test calls on it is the behaviour of the raster base itself.
class FileParseTestRaster : public QlFileParseRaster {};

// A file of a few bytes in the temporary folder.
QlString FileParseTestMakeFile(const char* name)
{
    // The path is returned even if the file couldn't be created; a caller that depends on the file
    // has to check that it exists.
    const QlString path = QlFile::GetTemporaryPath() + name;
    if (FILE* f = std::fopen(path.Cstr(), "wb")) {
        std::fputs("x", f);
        std::fclose(f);
    }
    return path;
}

}  // namespace

TEST(QlFileParseBase, CommonMembersAndCopies)
{
    // Both members are given values unlike their defaults, so a copy that left one out would show
    // the empty path or version 0.
    FileParseTestReader reader;
    EXPECT_TRUE(reader.GetTempPath().IsEmpty());
    EXPECT_EQ(reader.GetImportVersion(), 0);
    reader.SetTempPath("/tmp/parse/");
    reader.SetImportVersion(7);
    reader.SetOneParam("key", "name", QlVariant(3));  // ignored
    FileParseTestReader copy(reader);
    EXPECT_STREQ(copy.GetTempPath().Cstr(), "/tmp/parse/");
    EXPECT_EQ(copy.GetImportVersion(), 7);
    // Built empty first and assigned afterwards, which runs the assignment operator; the
    // declaration of copy above runs the copy constructor instead.
    FileParseTestReader assigned;
    assigned = reader;
    EXPECT_STREQ(assigned.GetTempPath().Cstr(), "/tmp/parse/");
    EXPECT_EQ(assigned.GetImportVersion(), 7);
}

// Every operation of the slot table that a reader does not override.
TEST(QlFileParseBase, VectorBaseBehaviour)
{
    FileParseTestReader reader;
    // The calls go through a reference to the base, as a caller holding a parser from the factory
    // would make them. Virtual dispatch then picks the base's own version of everything except
    // IsEndOfRecords.
    QlFileParseVector& p = reader;
    // These start values differ from anything a default would give. If a base getter wrote to its
    // output parameters, even an empty string or 0, the checks at the end would notice.
    QlString name = "kept", source = "kept";
    int type = -5, size = -5;
    QlVariant value(9);
    QlFieldInfo field;
    QlPrjCoordSys coordSys;
    QlGeometry* geometry = nullptr;

    EXPECT_EQ(p.OpenForRead("/no/such/file.shp"), 0);
    EXPECT_EQ(p.GetLayerCount(), 0);
    EXPECT_EQ(p.GetLayerInfo(0, name, type, source), 0);
    EXPECT_EQ(p.OpenForWrite("/no/such/file.shp"), 0);
    // The base takes the layer count and layer info without keeping them, so the count read next
    // is still 0 and not 3.
    p.SetLayerCount(3);
    p.SetLayerInfo(0, "layer", 1, QlRect2D(0, 1, 1, 0), "source");
    EXPECT_EQ(p.GetLayerCount(), 0);
    p.Close();

    // The setters from here to SetLayers have no getter in this test; calling them shows that the
    // base accepts them quietly, with no file open.
    p.SetDesUnits(10);
    p.SetElevationName("Z");
    p.SetIsIgnoreNetworkTopology(0);
    p.SetLayerName("L");
    p.SetIsIgnoreAttribute(1);
    QlList<QlString> layers;
    layers.AddTail("a");
    p.SetLayers(layers);
    // The base refuses the request and says so with 0, and the getter after it confirms that
    // nothing was switched on.
    EXPECT_EQ(p.SetIsImportAsCAD(1), 0);
    EXPECT_EQ(p.IsImportAsCAD(), 0);
    EXPECT_EQ(p.IsProject(), 0);
    EXPECT_EQ(p.IsDatasetNameByLayer(), 0);
    EXPECT_EQ(p.GetSpatialRef(coordSys), 0);
    EXPECT_EQ(p.GetFeatureCount(), 0);
    // With no layer open the extent is a rectangle of four zeros, so a caller can't tell it from a
    // real extent that is a single point at the origin.
    const QlRect2D extent = p.GetLayerExtent();
    EXPECT_EQ(extent.left, 0);
    EXPECT_EQ(extent.top, 0);
    EXPECT_EQ(extent.right, 0);
    EXPECT_EQ(extent.bottom, 0);
    EXPECT_EQ(p.GetFieldCount(0), 0);
    EXPECT_EQ(p.GetFieldInfo(0, 0, field), 0);
    EXPECT_EQ(p.GetExtendFieldCount(0), 0);
    EXPECT_EQ(p.GetExtendFieldInfo(0, 0, name, type, size), 0);
    EXPECT_EQ(p.GetExtendFieldValue(0, value), 0);
    p.ResetReading();
    // The calls follow the order a real import would use: begin the records, begin one record,
    // read its geometry and fields, end the record, end the records. The base has to get through
    // the whole sequence with no data behind it.
    p.BeginReadRecord();
    EXPECT_EQ(p.IsEndOfRecords(), 1);
    p.BeginReadOneRecord();
    // A 0 result leaves the pointer as the caller set it, here null, so the caller must look at
    // the result before using the geometry.
    EXPECT_EQ(p.ReadOneGeometry(geometry), 0);
    EXPECT_EQ(geometry, nullptr);
    EXPECT_TRUE(p.GetLayerOfGeometry().IsEmpty());
    EXPECT_EQ(p.GetFieldValue(0, value), 0);
    p.EndReadOneRecord();
    EXPECT_EQ(p.GetCurrentPercent(), 0);
    p.EndReadRecord();
    // The writing half has the same nesting as the reading half: fields are declared first, then
    // each record is opened, filled and closed. WriteOneGeometry is the one step here that reports
    // a result, and the base answers 0 even before a geometry is given.
    p.SetFieldCount(0, 2);
    p.SetFieldInfo(0, 0, "f", 1, 4);
    p.BeginWriteRecord();
    p.BeginWriteOneRecord();
    EXPECT_EQ(p.WriteOneGeometry(nullptr, "layer"), 0);
    p.SetFieldValue(0, QlVariant(1));
    p.EndWriteOneRecord();
    p.EndWriteRecord();

    // What the calls leave: the outputs untouched, nothing stored but the two flags.
    EXPECT_STREQ(name.Cstr(), "kept");
    EXPECT_STREQ(source.Cstr(), "kept");
    EXPECT_EQ(type, -5);
    EXPECT_EQ(size, -5);
    // The variant was made from the int 9, so a type other than VarInt would mean that one of the
    // two value getters had assigned to it.
    EXPECT_EQ(value.GetType(), QlVariant::VarInt);
    // These two flags are the exception among the setters: they are stored in the base, start at 0
    // and read back as set.
    EXPECT_EQ(p.IsIgnoreStyle(), 0);
    EXPECT_EQ(p.IsIgnoreCoordSys(), 0);
    p.SetIsIgnoreStyle(1);
    p.SetIsIgnoreCoordSys(1);
    EXPECT_EQ(p.IsIgnoreStyle(), 1);
    EXPECT_EQ(p.IsIgnoreCoordSys(), 1);
    EXPECT_TRUE(p.GetSymbolStyleMapper().IsEmpty());
    EXPECT_TRUE(p.GetPenStyleMapper().IsEmpty());
    EXPECT_TRUE(p.GetBrushStyleMapper().IsEmpty());
    EXPECT_TRUE(p.GetFontStyleMapper().IsEmpty());
}

TEST(QlFileParseBase, MapperSettersMergeEntryByEntry)
{
    // Setting a mapper adds to what is already there: a new key is added, a known key takes the
    // new value, and a key missing from the new dictionary keeps its old one. A caller therefore
    // can't clear a mapper by setting an empty dictionary.
    FileParseTestReader reader;
    QlDict<QlString, QlSymbolStyle> symbols;
    symbols.SetAt("a", QlSymbolStyle("1", 1.0));
    symbols.SetAt("b", QlSymbolStyle("2", 2.0));
    reader.SetSymbolStyleMapper(symbols);
    QlDict<QlString, QlSymbolStyle> more;
    more.SetAt("b", QlSymbolStyle("3", 3.0));
    more.SetAt("c", QlSymbolStyle("4", 4.0));
    reader.SetSymbolStyleMapper(more);
    const QlDict<QlString, QlSymbolStyle>& merged = reader.GetSymbolStyleMapper();
    // Two entries and two more with b in common make three; four is impossible in a dictionary,
    // and two would mean that the second call had replaced the first.
    ASSERT_EQ(merged.GetCount(), 3);
    QlSymbolStyle s;
    ASSERT_TRUE(merged.Lookup("a", s));
    EXPECT_STREQ(s.m_strSymbol.Cstr(), "1");
    ASSERT_TRUE(merged.Lookup("b", s));
    EXPECT_STREQ(s.m_strSymbol.Cstr(), "3");
    // Both parts of the entry for b come from the second dictionary, 3 and 3.0, so the record is
    // replaced as a whole.
    EXPECT_EQ(s.m_dSizeFactor, 3.0);
    ASSERT_TRUE(merged.Lookup("c", s));
    EXPECT_STREQ(s.m_strSymbol.Cstr(), "4");

    QlDict<QlString, QlPenStyle> pens;
    pens.SetAt("p", QlPenStyle("5"));
    reader.SetPenStyleMaper(pens);
    // The same local dictionary is changed and set again. The reader gives 6 for p because of the
    // second call, and the count of two covers p, updated, and q, added.
    pens.SetAt("p", QlPenStyle("6"));
    pens.SetAt("q", QlPenStyle("7"));
    reader.SetPenStyleMaper(pens);
    QlPenStyle pen;
    ASSERT_EQ(reader.GetPenStyleMapper().GetCount(), 2);
    ASSERT_TRUE(reader.GetPenStyleMapper().Lookup("p", pen));
    EXPECT_STREQ(pen.m_strStyle.Cstr(), "6");

    QlDict<QlString, QlBrushStyle> brushes;
    brushes.SetAt("b", QlBrushStyle("8"));
    reader.SetBrushStyleMapper(brushes);
    reader.SetBrushStyleMapper(QlDict<QlString, QlBrushStyle>());  // an empty one keeps the entries
    ASSERT_EQ(reader.GetBrushStyleMapper().GetCount(), 1);

    QlDict<QlString, QlFontStyle> fonts;
    fonts.SetAt("f", QlFontStyle("Serif", 1, 2, 3));
    reader.SetFontStyleMapper(fonts);
    fonts.SetAt("f", QlFontStyle("Sans", 4, 5, 6));
    reader.SetFontStyleMapper(fonts);
    QlFontStyle font;
    ASSERT_TRUE(reader.GetFontStyleMapper().Lookup("f", font));
    EXPECT_STREQ(font.m_strFaceName.Cstr(), "Sans");
    // The angle is the last of the record's four values; seeing 6 here and not 3 shows that the
    // numbers are replaced along with the face name.
    EXPECT_EQ(font.m_dAngleOffset, 6);

    // A copy of the reader has mappers of its own.
    FileParseTestReader copy(reader);
    // An empty dictionary changes nothing in the copy. The next call writes 9 for p into it, and
    // the original must still answer 6, which fails if the two readers share one dictionary.
    copy.SetPenStyleMaper(QlDict<QlString, QlPenStyle>());
    QlDict<QlString, QlPenStyle> other;
    other.SetAt("p", QlPenStyle("9"));
    copy.SetPenStyleMaper(other);
    ASSERT_TRUE(reader.GetPenStyleMapper().Lookup("p", pen));
    EXPECT_STREQ(pen.m_strStyle.Cstr(), "6");
}

TEST(QlFileParseBase, NewRasterParser)
{
    // A new raster parser describes an empty image: no size, format, bands or colours. Scan line
    // reading is on and the block size is 128 from the start, so these two are usable before a
    // file is opened.
    FileParseTestRaster raster;
    QlFileParseRaster& p = raster;
    EXPECT_EQ(p.IsScanline(), 1);
    EXPECT_EQ(p.IsMultiBand(), 0);
    EXPECT_EQ(p.IsReverse(), 0);
    EXPECT_EQ(p.GetIBlockSize(), 128);
    EXPECT_EQ(p.GetWidth(), 0);
    EXPECT_EQ(p.GetHeight(), 0);
    EXPECT_EQ(p.GetPixelFormat(), 0);
    EXPECT_EQ(p.GetBandCount(), 0);
    EXPECT_EQ(p.GetColorset().GetSize(), 0);
    EXPECT_EQ(p.GetNoValue(), 0);

    QlImgScanline line;
    QlImgBlock block;
    // No base operation opens, reads or writes anything, and each that has a result reports 0. A
    // format that leaves out an operation, such as block reading, therefore fails cleanly.
    EXPECT_EQ(p.OpenForRead("/no/such/file.tif"), 0);
    EXPECT_EQ(p.BeginRead(1), 0);
    EXPECT_EQ(p.ReadScanLine(line, 0, 1), 0);
    EXPECT_EQ(p.ReadBlock(&block, 0, 0, 1), 0);
    // A null block gets the same answer as a real one, so the base doesn't touch the pointer.
    EXPECT_EQ(p.ReadBlock(nullptr, 0, 0, 1), 0);
    p.EndRead();
    EXPECT_EQ(p.OpenForWrite("/no/such/file.tif"), 0);
    EXPECT_EQ(p.BeginWrite(), 0);
    EXPECT_EQ(p.WriteScanLine(0, line), 0);
    p.EndWrite();
    p.Close();

    // QlFileRaster is a separate base with the same defaults, but its BeginRead takes no argument
    // and its result isn't looked at here.
    QlFileRaster second;
    EXPECT_EQ(second.IsScanline(), 1);
    EXPECT_EQ(second.IsMultiBand(), 0);
    EXPECT_EQ(second.IsReverse(), 0);
    EXPECT_EQ(second.GetIBlockSize(), 128);
    second.BeginRead();
    EXPECT_EQ(second.ReadScanLine(line, 0, 0), 0);
    EXPECT_EQ(second.ReadBlock(&block, 0, 0, 0), 0);
    second.EndRead();
    EXPECT_EQ(second.BeginWrite(), 0);
    EXPECT_EQ(second.WriteScanLine(0, line), 0);
    second.EndWrite();
}

TEST(QlFileParseBase, RasterMembersAndCopies)
{
    // Each member gets a value of its own, so a getter that returned its neighbour's member, such
    // as the height for the width, would be caught.
    FileParseTestRaster raster;
    raster.SetWidth(640);
    raster.SetHeight(480);
    raster.SetColBlocks(5);
    raster.SetRowBlocks(4);
    // The arguments run left, top, right, bottom, with the top above the bottom: 4 and 2. Reading
    // back top as 4 shows that the rectangle isn't reordered.
    raster.SetBounds(QlRect2D(1, 4, 3, 2));
    raster.SetPixelFormat(IPF_RGB);
    raster.SetIBlockSize(256);
    QlColorset colours;
    colours.Add(0x102030);
    raster.SetColorset(colours);
    raster.SetUnit(10000);
    raster.SetBandCount(3);
    raster.SetDatasetType(81);
    FileParseTestRaster copy(raster);
    // One loop checks the original and its copy alike. The pointers are to const, so this also
    // fails to compile if one of these getters stops being const.
    for (const QlFileParseRaster* p : {static_cast<const QlFileParseRaster*>(&raster),
                                       static_cast<const QlFileParseRaster*>(&copy)}) {
        EXPECT_EQ(p->GetWidth(), 640);
        EXPECT_EQ(p->GetHeight(), 480);
        EXPECT_EQ(p->GetColBlocks(), 5);
        EXPECT_EQ(p->GetRowBlocks(), 4);
        EXPECT_EQ(p->GetBounds().top, 4);
        EXPECT_EQ(p->GetPixelFormat(), IPF_RGB);
        EXPECT_EQ(p->GetIBlockSize(), 256);
        // An assertion that ends the test, because the next line indexes element 0 and needs it to
        // exist.
        ASSERT_EQ(p->GetColorset().GetSize(), 1);
        EXPECT_EQ(p->GetColorset()[0], 0x102030u);
        EXPECT_EQ(p->GetUnit(), 10000);
        EXPECT_EQ(p->GetBandCount(), 3);
        EXPECT_EQ(p->GetDatasetType(), 81);
    }
    // The colour set handed out is a copy.
    raster.GetColorset().Add(1);
    EXPECT_EQ(raster.GetColorset().GetSize(), 1);

    QlFileRaster wide;
    // 1 shifted left by 40 is 1099511627776, too large for 32 bits; a narrower member or parameter
    // would cut it down to 0. The cast comes before the shift because an int can't be shifted that
    // far.
    wide.SetUnit(int64_t(1) << 40);
    EXPECT_EQ(wide.GetUnit(), int64_t(1) << 40);
}

TEST(QlFileParseBase, DeleteFileDeletes)
{
    FileParseTestRaster raster;
    const QlString path = FileParseTestMakeFile("ql-fileparse-delete.tmp");
    // Without this check a file that was never created would make the deletion look broken, or a
    // later absence look like success.
    ASSERT_TRUE(QlFile::IsExist(path));
    EXPECT_EQ(raster.DeleteFile(path), 1);
    EXPECT_FALSE(QlFile::IsExist(path));
    // The second call finds no file and answers 0, so the result tells a real deletion from one
    // that had nothing to delete.
    EXPECT_EQ(raster.DeleteFile(path), 0);

    QlFileRaster second;
    const QlString other = FileParseTestMakeFile("ql-fileraster-delete.tmp");
    EXPECT_EQ(second.DeleteFile(other), 1);
    EXPECT_FALSE(QlFile::IsExist(other));
}

TEST(QlFileParseBase, MappingRecordsAndTheirCopies)
{
    // Each of the four records is taken through the same steps: default values, a copy, a change
    // to the source, and an assignment. The source is changed after the copy is made, so a copy
    // that shared its string would show the new text.
    QlSymbolStyle symbol;
    EXPECT_TRUE(symbol.m_strSymbol.IsEmpty());
    EXPECT_EQ(symbol.m_dSizeFactor, 0);
    QlSymbolStyle symbolA("12", 1.5);
    QlSymbolStyle symbolB(symbolA);
    symbolA.m_strSymbol = "13";
    EXPECT_STREQ(symbolB.m_strSymbol.Cstr(), "12");
    EXPECT_EQ(symbolB.m_dSizeFactor, 1.5);
    symbol = symbolB;
    EXPECT_STREQ(symbol.m_strSymbol.Cstr(), "12");

    QlPenStyle pen;
    EXPECT_TRUE(pen.m_strStyle.IsEmpty());
    QlPenStyle penA("3");
    QlPenStyle penB(penA);
    penA.m_strStyle = "4";
    EXPECT_STREQ(penB.m_strStyle.Cstr(), "3");
    pen = penB;
    EXPECT_STREQ(pen.m_strStyle.Cstr(), "3");

    QlBrushStyle brush;
    EXPECT_TRUE(brush.m_strStyle.IsEmpty());
    QlBrushStyle brushA("5");
    QlBrushStyle brushB(brushA);
    brushA.m_strStyle = "6";
    EXPECT_STREQ(brushB.m_strStyle.Cstr(), "5");
    brush = brushB;
    EXPECT_STREQ(brush.m_strStyle.Cstr(), "5");

    QlFontStyle font;
    EXPECT_TRUE(font.m_strFaceName.IsEmpty());
    EXPECT_EQ(font.m_dHeightFactor, 0);
    EXPECT_EQ(font.m_dWidthFactor, 0);
    EXPECT_EQ(font.m_dAngleOffset, 0);
    // All three factors differ, and 1.25 and 0.5 aren't whole numbers, so swapped or truncated
    // members would show in the copy.
    QlFontStyle fontA("Serif", 1.25, 0.5, 90);
    QlFontStyle fontB(fontA);
    fontA.m_strFaceName = "Sans";
    EXPECT_STREQ(fontB.m_strFaceName.Cstr(), "Serif");
    EXPECT_EQ(fontB.m_dHeightFactor, 1.25);
    EXPECT_EQ(fontB.m_dWidthFactor, 0.5);
    EXPECT_EQ(fontB.m_dAngleOffset, 90);
    font = fontB;
    EXPECT_STREQ(font.m_strFaceName.Cstr(), "Serif");
}

TEST(QlFileParseSlots, CommonAndRasterSlots)
{
    // Each row pairs the slot computed from the class with the slot expected. Slots 1 to 10 are
    // the common operations, and the raster operations carry on from 11. QlFileRaster has
    // BeginRead at 11 where QlFileParseRaster has it at 13, because there IsReverse isn't virtual
    // and takes no slot. The rows with -1 guard that a plain function stays plain.
    const std::pair<int, int> slots[] = {
        {FileParseTestSlot(&QlFileParse::SetTempPath), 1},
        {FileParseTestSlot(&QlFileParse::SetImportVersion), 2},
        {FileParseTestSlot(&QlFileParse::SetOneParam), 3},
        {FileParseTestSlot(&QlFileParse::OpenForRead), 4},
        {FileParseTestSlot(&QlFileParse::GetLayerCount), 5},
        {FileParseTestSlot(&QlFileParse::GetLayerInfo), 6},
        {FileParseTestSlot(&QlFileParse::OpenForWrite), 7},
        {FileParseTestSlot(&QlFileParse::SetLayerCount), 8},
        {FileParseTestSlot(&QlFileParse::SetLayerInfo), 9},
        {FileParseTestSlot(&QlFileParse::Close), 10},
        {FileParseTestSlot(&QlFileParseRaster::IsReverse), 11},
        {FileParseTestSlot(&QlFileParseRaster::GetNoValue), 12},
        {FileParseTestSlot(&QlFileParseRaster::BeginRead), 13},
        {FileParseTestSlot(&QlFileParseRaster::ReadScanLine), 14},
        {FileParseTestSlot(&QlFileParseRaster::ReadBlock), 15},
        {FileParseTestSlot(&QlFileParseRaster::EndRead), 16},
        {FileParseTestSlot(&QlFileParseRaster::BeginWrite), 17},
        {FileParseTestSlot(&QlFileParseRaster::WriteScanLine), 18},
        {FileParseTestSlot(&QlFileParseRaster::EndWrite), 19},
        {FileParseTestSlot(&QlFileParseRaster::DeleteFile), 20},
        {FileParseTestSlot(&QlFileParseRaster::GetWidth), -1},
        {FileParseTestSlot(&QlFileRaster::BeginRead), 11},
        {FileParseTestSlot(&QlFileRaster::ReadScanLine), 12},
        {FileParseTestSlot(&QlFileRaster::ReadBlock), 13},
        {FileParseTestSlot(&QlFileRaster::EndRead), 14},
        {FileParseTestSlot(&QlFileRaster::BeginWrite), 15},
        {FileParseTestSlot(&QlFileRaster::WriteScanLine), 16},
        {FileParseTestSlot(&QlFileRaster::EndWrite), 17},
        {FileParseTestSlot(&QlFileRaster::DeleteFile), 18},
        {FileParseTestSlot(&QlFileRaster::IsReverse), -1},
    };
    // The row number in the message names the entry that moved. One operation inserted in a class
    // shifts all the later ones, so the first failing row is the place to look.
    for (size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i)
        EXPECT_EQ(slots[i].first, slots[i].second) << "row " << i;
}

TEST(QlFileParseSlots, VectorSlots)
{
    using V = QlFileParseVector;
    // Close keeps slot 10 when named through the vector class, since an override reuses the slot
    // of the operation it replaces. The vector's own operations follow from 11 to 52 without a
    // gap, and IsIgnoreStyle is a plain getter.
    const std::pair<int, int> slots[] = {
        {FileParseTestSlot(&V::Close), 10},
        {FileParseTestSlot(&V::SetSymbolStyleMapper), 11},
        {FileParseTestSlot(&V::SetPenStyleMaper), 12},
        {FileParseTestSlot(&V::SetBrushStyleMapper), 13},
        {FileParseTestSlot(&V::SetFontStyleMapper), 14},
        {FileParseTestSlot(&V::SetDesUnits), 15},
        {FileParseTestSlot(&V::SetElevationName), 16},
        {FileParseTestSlot(&V::SetIsIgnoreNetworkTopology), 17},
        {FileParseTestSlot(&V::SetLayerName), 18},
        {FileParseTestSlot(&V::SetIsIgnoreCoordSys), 19},
        {FileParseTestSlot(&V::SetIsIgnoreAttribute), 20},
        {FileParseTestSlot(&V::SetLayers), 21},
        {FileParseTestSlot(&V::SetIsIgnoreStyle), 22},
        {FileParseTestSlot(&V::SetIsImportAsCAD), 23},
        {FileParseTestSlot(&V::IsImportAsCAD), 24},
        {FileParseTestSlot(&V::IsProject), 25},
        {FileParseTestSlot(&V::IsDatasetNameByLayer), 26},
        {FileParseTestSlot(&V::GetSpatialRef), 27},
        {FileParseTestSlot(&V::GetFeatureCount), 28},
        {FileParseTestSlot(&V::GetLayerExtent), 29},
        {FileParseTestSlot(&V::GetFieldCount), 30},
        {FileParseTestSlot(&V::GetFieldInfo), 31},
        {FileParseTestSlot(&V::GetExtendFieldCount), 32},
        {FileParseTestSlot(&V::GetExtendFieldInfo), 33},
        {FileParseTestSlot(&V::GetExtendFieldValue), 34},
        {FileParseTestSlot(&V::ResetReading), 35},
        {FileParseTestSlot(&V::BeginReadRecord), 36},
        {FileParseTestSlot(&V::IsEndOfRecords), 37},
        {FileParseTestSlot(&V::BeginReadOneRecord), 38},
        {FileParseTestSlot(&V::ReadOneGeometry), 39},
        {FileParseTestSlot(&V::GetLayerOfGeometry), 40},
        {FileParseTestSlot(&V::GetFieldValue), 41},
        {FileParseTestSlot(&V::EndReadOneRecord), 42},
        {FileParseTestSlot(&V::GetCurrentPercent), 43},
        {FileParseTestSlot(&V::EndReadRecord), 44},
        {FileParseTestSlot(&V::SetFieldCount), 45},
        {FileParseTestSlot(&V::SetFieldInfo), 46},
        {FileParseTestSlot(&V::BeginWriteRecord), 47},
        {FileParseTestSlot(&V::BeginWriteOneRecord), 48},
        {FileParseTestSlot(&V::WriteOneGeometry), 49},
        {FileParseTestSlot(&V::SetFieldValue), 50},
        {FileParseTestSlot(&V::EndWriteOneRecord), 51},
        {FileParseTestSlot(&V::EndWriteRecord), 52},
        {FileParseTestSlot(&V::IsIgnoreStyle), -1},
    };
    for (size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i)
        EXPECT_EQ(slots[i].first, slots[i].second) << "row " << i;
    // 53 slots in all: a derived class's first new operation takes slot 53.
    struct Extended : FileParseTestReader {
        // The table above can't see an operation added after its last row. This new virtual
        // function can: it lands right behind the base's last slot, so one more base operation
        // would push it to 54.
        virtual int Next() { return 0; }
    };
    EXPECT_EQ(FileParseTestSlot(&Extended::Next), 53);
}
