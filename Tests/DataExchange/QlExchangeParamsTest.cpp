// The parameter records of imports and exports: the values of new records,
// every accessor, the choice flags, the mappers and other parameters by key,
// and deep copies.
#include "DataExchange/QlExchangeParams.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// Wrapping the text in std::string makes == compare characters. Comparing the two char pointers
// directly would compare addresses, and equal texts in different buffers would count as different.
bool ParamsTestSame(const QlString& a, const char* b)
{
    return std::string(a.Cstr()) == b;
}

// One member of a record: its value in a new record, a setter call, and the
// value it then holds.
template <class R>
struct ParamsTestRow {
    // Printed in the failure messages only; rows are told apart by address, not by this text.
    const char* name;
    // Serves twice: on the fresh record before the setter runs, and again after another row's
    // setter, to show that this member was left alone.
    std::function<bool(const R&)> isNew;
    // Must move the member away from its new value. A setter call that wrote the default again
    // would let a setter that does nothing pass.
    std::function<void(R&)> set;
    // Has to be false for a new record, or the row proves nothing. For file type, 0 is new and -77
    // is set, so the two checks cannot both hold.
    std::function<bool(const R&)> isSet;
};

// The members both records share.
const ParamsTestRow<QlExchangeParams> kParamsTestShared[] = {
    {"file type", [](const QlExchangeParams& p) { return p.GetFileType() == 0; },
     [](QlExchangeParams& p) { EXPECT_EQ(p.SetFileType(-77), 1); },
     [](const QlExchangeParams& p) { return p.GetFileType() == -77; }},
    {"file path", [](const QlExchangeParams& p) { return p.GetFilePathName().IsEmpty(); },
     [](QlExchangeParams& p) { p.SetFilePathName("/data/a.shp"); },
     [](const QlExchangeParams& p) { return ParamsTestSame(p.GetFilePathName(), "/data/a.shp"); }},
    {"show progress", [](const QlExchangeParams& p) { return p.IsShowProgress() == 1; },
     [](QlExchangeParams& p) { p.SetShowProgress(0); }, [](const QlExchangeParams& p) { return p.IsShowProgress() == 0; }},
    {"symbol mapper", [](const QlExchangeParams& p) { return p.GetSymbolStyleMapper().IsEmpty(); },
     [](QlExchangeParams& p) { p.AddOneSymbolStyleMapper("s", "1", 2); },
     [](const QlExchangeParams& p) { return p.GetSymbolStyleMapper().GetCount() == 1; }},
    {"pen mapper", [](const QlExchangeParams& p) { return p.GetPenStyleMapper().IsEmpty(); },
     [](QlExchangeParams& p) { p.AddOnePenStyleMapper("p", "1"); },
     [](const QlExchangeParams& p) { return p.GetPenStyleMapper().GetCount() == 1; }},
    {"brush mapper", [](const QlExchangeParams& p) { return p.GetBrushStyleMapper().IsEmpty(); },
     [](QlExchangeParams& p) { p.AddOneBrushStyleMapper("b", "1"); },
     [](const QlExchangeParams& p) { return p.GetBrushStyleMapper().GetCount() == 1; }},
    {"font mapper", [](const QlExchangeParams& p) { return p.GetfontStyleMapper().IsEmpty(); },
     [](QlExchangeParams& p) { p.AddOneFontStyleMapper("f", "Serif", 1, 1, 0); },
     [](const QlExchangeParams& p) { return p.GetfontStyleMapper().GetCount() == 1; }},
    {"temporary folder", [](const QlExchangeParams& p) { return p.GetTempPath().IsEmpty(); },
     [](QlExchangeParams& p) { p.SetTempPath("/tmp/x/"); },
     [](const QlExchangeParams& p) { return ParamsTestSame(p.GetTempPath(), "/tmp/x/"); }},
    {"destination units", [](const QlExchangeParams& p) { return p.GetDesUnits() == 10000; },
     [](QlExchangeParams& p) { p.SetDesUnits(10); }, [](const QlExchangeParams& p) { return p.GetDesUnits() == 10; }},
    {"georeference file", [](const QlExchangeParams& p) { return p.GetImageGeoRefFileName().IsEmpty(); },
     [](QlExchangeParams& p) { p.SetImageGeoRefFileName("a.tfw"); },
     [](const QlExchangeParams& p) { return ParamsTestSame(p.GetImageGeoRefFileName(), "a.tfw"); }},
    {"georeference type", [](const QlExchangeParams& p) { return p.GetImageGeoRefFileType() == 0; },
     [](QlExchangeParams& p) { p.SetImageGeoRefFileType(2); },
     [](const QlExchangeParams& p) { return p.GetImageGeoRefFileType() == 2; }},
    {"layer field", [](const QlExchangeParams& p) { return ParamsTestSame(p.GetLayerName(), "Layer"); },
     [](QlExchangeParams& p) { p.SetLayerName(""); }, [](const QlExchangeParams& p) { return p.GetLayerName().IsEmpty(); }},
    {"other parameters",
     [](const QlExchangeParams& p) {
         // A key that was never stored gives an empty name and a VarNull value, so both getters
         // can be called without first asking whether the key exists.
         return p.GetOtherParamsName("k").IsEmpty() && p.GetOtherParamsValue("k").GetType() == QlVariant::VarNull;
     },
     [](QlExchangeParams& p) { p.SetOtherParams("k", "n", QlVariant(4)); },
     [](const QlExchangeParams& p) {
         // The int 4 passed by the setter has to come back as VarInt, so the type of the variant
         // is kept along with the name. The number itself is not compared here.
         return ParamsTestSame(p.GetOtherParamsName("k"), "n") && p.GetOtherParamsValue("k").GetType() == QlVariant::VarInt;
     }},
};

// The member name is pasted into the getter and setter names and turned into the row's label:
// CADDatasetName gives GetCADDatasetName, SetCADDatasetName and "CADDatasetName". The text passed
// must not be empty, since empty is the new value that the row starts from.
#define PARAMS_TEST_TEXT(Member, text)                                                                        \
    {#Member, [](const QlImportParams& p) { return p.Get##Member().IsEmpty(); },                             \
     [](QlImportParams& p) { p.Set##Member(text); },                                                         \
     [](const QlImportParams& p) { return ParamsTestSame(p.Get##Member(), text); }}
// For members compared with ==. The parentheses keep an argument such as -1 whole when it is
// pasted in, and fresh and value must differ. ToleranceGrain can be compared exactly because the
// same literal is stored and read back with no arithmetic between.
#define PARAMS_TEST_VALUE(Member, fresh, value)                                                               \
    {#Member, [](const QlImportParams& p) { return p.Get##Member() == (fresh); },                            \
     [](QlImportParams& p) { p.Set##Member(value); },                                                        \
     [](const QlImportParams& p) { return p.Get##Member() == (value); }}
// Here the getter starts with Is and the setter with SetIs. The value set is the negation of the
// new one: ImportPoint starts at 1, is set to 0 and must read 0, while IgnoreStyle starts at 0 and
// must read 1.
#define PARAMS_TEST_FLAG(Member, fresh)                                                                       \
    {#Member, [](const QlImportParams& p) { return p.Is##Member() == (fresh); },                             \
     [](QlImportParams& p) { p.SetIs##Member(!(fresh)); },                                                   \
     [](const QlImportParams& p) { return p.Is##Member() == !(fresh); }}

// Members that fit no macro have their rows written out. ElevationName starts as "Elevation"
// instead of empty, and the CAD and grid choices have a second getter, HasSet, that has to be
// checked together with the value. A new member of the import record needs a row here to be
// covered by the cross checks.
const ParamsTestRow<QlImportParams> kParamsTestImport[] = {
    PARAMS_TEST_TEXT(CADDatasetName, "cad"),
    PARAMS_TEST_TEXT(PointDatasetName, "pt"),
    PARAMS_TEST_TEXT(LineDatasetName, "ln"),
    PARAMS_TEST_TEXT(RegionDatasetName, "rg"),
    PARAMS_TEST_TEXT(TextDatasetName, "tx"),
    PARAMS_TEST_TEXT(RasterDatasetName, "rs"),
    PARAMS_TEST_TEXT(DgnColorMappingTableName, "dgn"),
    PARAMS_TEST_VALUE(DatasetEncType, QlDataCodec::encRaw, QlDataCodec::encDWord),
    PARAMS_TEST_VALUE(ToleranceGrain, 0.0001, 0.5),
    PARAMS_TEST_VALUE(SrcDefaultUnits, 1000, 10000),
    PARAMS_TEST_VALUE(DgnUnitsSelected, 2, 1),
    PARAMS_TEST_VALUE(GridDataType, -1, 3),
    {"ElevationName", [](const QlImportParams& p) { return ParamsTestSame(p.GetElevationName(), "Elevation"); },
     [](QlImportParams& p) { p.SetElevationName("Z"); },
     [](const QlImportParams& p) { return ParamsTestSame(p.GetElevationName(), "Z"); }},
    {"ImportAsCADDataset",
     [](const QlImportParams& p) { return p.IsImportAsCADDataset() == 0 && p.HasSetImportAsCADDataset() == 0; },
     [](QlImportParams& p) { p.SetIsImportAsCADDataset(1); },
     [](const QlImportParams& p) { return p.IsImportAsCADDataset() == 1 && p.HasSetImportAsCADDataset() == 1; }},
    PARAMS_TEST_FLAG(ImportPoint, 1),
    PARAMS_TEST_FLAG(ImportLine, 1),
    PARAMS_TEST_FLAG(ImportRegion, 1),
    PARAMS_TEST_FLAG(ImportText, 1),
    PARAMS_TEST_FLAG(IgnoreCoordSys, 1),
    PARAMS_TEST_FLAG(IgnoreAttribute, 0),
    PARAMS_TEST_FLAG(IgnoreNetworkTopology, 1),
    PARAMS_TEST_FLAG(IgnoreStyle, 0),
    PARAMS_TEST_FLAG(BuildSpatialIndex, 1),
    PARAMS_TEST_FLAG(HoldNoGeometryDataset, 0),
    {"ImportAsGridDataset",
     [](const QlImportParams& p) { return p.IsImportAsGridDataset() == 1 && p.HasSetImportAsGridDataset() == 0; },
     [](QlImportParams& p) { p.SetIsImportAsGridDataset(0); },
     [](const QlImportParams& p) { return p.IsImportAsGridDataset() == 0 && p.HasSetImportAsGridDataset() == 1; }},
    PARAMS_TEST_FLAG(BuildPyramid, 1),
    {"Layers", [](const QlImportParams& p) { return p.GetLayers().GetCount() == 0; },
     [](QlImportParams& p) {
         // This list is destroyed when the setter lambda returns, so the count of 1 read
         // afterwards must come from storage that the record keeps itself.
         QlList<QlString> layers;
         layers.AddTail("roads");
         p.SetLayers(layers);
     },
     [](const QlImportParams& p) { return p.GetLayers().GetCount() == 1; }},
};

#undef PARAMS_TEST_TEXT
#undef PARAMS_TEST_VALUE
#undef PARAMS_TEST_FLAG

// All four fields have to agree, so a setter or a copy that carried over only the numbers or only
// the names would be noticed.
bool ParamsTestDgnUnitsAre(const QlDgnUnits& u, int master, int sub, const char* masterName, const char* subName)
{
    return u.m_nMasterUnits == master && u.m_nSubUnits == sub && ParamsTestSame(u.m_strMasterName, masterName) &&
           ParamsTestSame(u.m_strSubName, subName);
}

// These rows are written out because the macros name QlImportParams in their lambdas and are
// undefined by this point.
const ParamsTestRow<QlExportParams> kParamsTestExport[] = {
    {"DatasetName", [](const QlExportParams& p) { return p.GetDatasetName().IsEmpty(); },
     [](QlExportParams& p) { p.SetDatasetName("roads"); },
     [](const QlExportParams& p) { return ParamsTestSame(p.GetDatasetName(), "roads"); }},
    {"Version", [](const QlExportParams& p) { return p.GetVersion() == 0; }, [](QlExportParams& p) { p.SetVersion(8); },
     [](const QlExportParams& p) { return p.GetVersion() == 8; }},
    {"DgnUnits", [](const QlExportParams& p) { return ParamsTestDgnUnitsAre(p.GetDgnUnits(), 1000, 1000, "m", "mm"); },
     [](QlExportParams& p) {
         // Each field gets something other than its new value of 1000, 1000, "m" and "mm". The two
         // numbers also differ from each other, as do the two names, so exchanged fields would not
         // pass.
         QlDgnUnits units;
         units.m_nMasterUnits = 1;
         units.m_nSubUnits = 2;
         units.m_strMasterName = "ft";
         units.m_strSubName = "in";
         p.SetDgnUnits(units);
     },
     [](const QlExportParams& p) { return ParamsTestDgnUnitsAre(p.GetDgnUnits(), 1, 2, "ft", "in"); }},
    {"DgnUnitsSelected", [](const QlExportParams& p) { return p.GetDgnUnitsSelected() == 0; },
     [](QlExportParams& p) { p.SetDgnUnitsSelected(1); },
     [](const QlExportParams& p) { return p.GetDgnUnitsSelected() == 1; }},
};

// Each row of the record's own table and of the shared one, on a new record:
// its new value, then after its setter the value set, with every other row
// still at its new value (no setter reaches another member), and the same
// in a copy of that record.
template <class R, size_t N>
void ParamsTestRunTable(const ParamsTestRow<R> (&own)[N], const char* record)
{
    // The shared rows take a QlExchangeParams and the own rows take an R. This type gives both the
    // same signatures, so that they can stand in one list and be checked against one another.
    struct Row {
        const char* name;
        std::function<bool(const R&)> isNew;
        std::function<void(R&)> set;
        std::function<bool(const R&)> isSet;
    };
    // Shared rows come first, then the record's own: 13 + 27 = 40 rows for the import record and
    // 13 + 4 = 17 for the export record.
    std::vector<Row> rows;
    // Each wrapper takes an R and hands it on as its base, which works because R derives from
    // QlExchangeParams. The function is captured by value, so a wrapper does not refer back to the
    // table row.
    for (const auto& r : kParamsTestShared)
        rows.push_back({r.name, [f = r.isNew](const R& p) { return f(p); }, [f = r.set](R& p) { f(p); },
                        [f = r.isSet](const R& p) { return f(p); }});
    // The own rows already take an R and need no wrapper.
    for (const auto& r : own)
        rows.push_back({r.name, r.isNew, r.set, r.isSet});
    // The cost grows with the square of the rows. For the import record, 40 setters, 2 records and
    // 39 other rows make 3120 checks of untouched members, which is still quick.
    for (const Row& row : rows) {
        // A fresh record per row means that exactly one setter has run on it. With a shared
        // record, the other rows would no longer be at their new values.
        R p;
        EXPECT_TRUE(row.isNew(p)) << record << ": new " << row.name;
        row.set(p);
        // Copied after the setter has run, so a member forgotten by the copy constructor shows up
        // as a failed isSet on the copy.
        const R copy(p);
        const R* const records[] = {&p, &copy};
        // The copy goes through the same checks as its source. A member that the copy left
        // uninitialised or took from a neighbour fails the isNew check of its row.
        for (const R* q : records) {
            EXPECT_TRUE(row.isSet(*q)) << record << ": set " << row.name;
            for (const Row& other : rows) {
                // Comparing addresses is enough to skip the row under test, because the vector no
                // longer grows and its elements stay in place.
                if (&other != &row) {
                    EXPECT_TRUE(other.isNew(*q)) << record << ": " << other.name << " after setting " << row.name;
                }
            }
        }
    }
}

}  // namespace

// Covers the members one at a time. Repeated keys, ownership of lists and independence of copies
// need several calls on one record and have their own tests below.
TEST(QlExchangeParams, EveryMemberOfTheRecords)
{
    ParamsTestRunTable(kParamsTestImport, "import");
    ParamsTestRunTable(kParamsTestExport, "export");
}

// Setting either choice, to either value, records that it was made; nothing
// clears the record.
TEST(QlExchangeParams, ChoiceFlagsAreSetAndNeverCleared)
{
    // The CAD choice already reads 0 in a new record, so setting it to 0 changes nothing in the
    // value. Only the HasSet getter can tell "chosen as 0" from "never chosen".
    QlImportParams p;
    p.SetIsImportAsCADDataset(0);
    EXPECT_EQ(p.HasSetImportAsCADDataset(), 1);
    // The two choices keep separate records, so making the CAD choice must not mark the grid
    // choice as made.
    EXPECT_EQ(p.HasSetImportAsGridDataset(), 0);
    EXPECT_EQ(p.IsImportAsCADDataset(), 0);
    p.SetIsImportAsCADDataset(1);
    EXPECT_EQ(p.IsImportAsCADDataset(), 1);
    // Going back to the value of a new record does not count as undoing the choice.
    p.SetIsImportAsCADDataset(0);
    EXPECT_EQ(p.HasSetImportAsCADDataset(), 1);

    // The grid choice starts at 1, so this call changes the value as well as recording the choice.
    p.SetIsImportAsGridDataset(0);
    EXPECT_EQ(p.HasSetImportAsGridDataset(), 1);
    EXPECT_EQ(p.IsImportAsGridDataset(), 0);
    // Builds a copy and assigns it back, so both flags have to survive a construction and an
    // assignment in a row.
    p = QlImportParams(p);
    EXPECT_EQ(p.HasSetImportAsCADDataset(), 1);
    EXPECT_EQ(p.HasSetImportAsGridDataset(), 1);
}

// Adding under a key already present overwrites the entry and leaves the count alone. Each mapper
// gets one key twice, with different values, so that the surviving entry shows which call won.
TEST(QlExchangeParams, MappersAreReplacedByKey)
{
    QlImportParams p;
    p.AddOneSymbolStyleMapper("ogr-sym-1", "101", 1.0);
    p.AddOneSymbolStyleMapper("ogr-sym-1", "102", 2.5);
    p.AddOneSymbolStyleMapper("ogr-sym-2", "103", 1.0);
    p.AddOnePenStyleMapper("ogr-pen-1", "1");
    p.AddOnePenStyleMapper("ogr-pen-1", "2");
    p.AddOneBrushStyleMapper("ogr-brush-1", "3");
    p.AddOneBrushStyleMapper("ogr-brush-1", "4");
    p.AddOneFontStyleMapper("Arial", "Serif", 1, 1, 0);
    p.AddOneFontStyleMapper("Arial", "Sans", 1.5, 0.5, 90);

    // Three adds under two keys leave two entries.
    const QlDict<QlString, QlSymbolStyle> symbols = p.GetSymbolStyleMapper();
    ASSERT_EQ(symbols.GetCount(), 2);
    QlSymbolStyle symbol;
    // Lookup fills its second argument. The assertion stops the test when the key is missing,
    // before the fields of an unfilled style are compared.
    ASSERT_TRUE(symbols.Lookup("ogr-sym-1", symbol));
    // Text and factor must both come from the second add. "102" together with 1.0 would mean that
    // the entry was only partly replaced.
    EXPECT_STREQ(symbol.m_strSymbol.Cstr(), "102");
    EXPECT_EQ(symbol.m_dSizeFactor, 2.5);
    QlPenStyle pen;
    ASSERT_EQ(p.GetPenStyleMapper().GetCount(), 1);
    ASSERT_TRUE(p.GetPenStyleMapper().Lookup("ogr-pen-1", pen));
    EXPECT_STREQ(pen.m_strStyle.Cstr(), "2");
    QlBrushStyle brush;
    ASSERT_EQ(p.GetBrushStyleMapper().GetCount(), 1);
    ASSERT_TRUE(p.GetBrushStyleMapper().Lookup("ogr-brush-1", brush));
    EXPECT_STREQ(brush.m_strStyle.Cstr(), "4");
    QlFontStyle font;
    ASSERT_EQ(p.GetfontStyleMapper().GetCount(), 1);
    ASSERT_TRUE(p.GetfontStyleMapper().Lookup("Arial", font));
    EXPECT_STREQ(font.m_strFaceName.Cstr(), "Sans");
    // The second add passed 1.5, 0.5 and 90 in that order. As the three differ, these checks also
    // pin which argument ends up in which field.
    EXPECT_EQ(font.m_dHeightFactor, 1.5);
    EXPECT_EQ(font.m_dWidthFactor, 0.5);
    EXPECT_EQ(font.m_dAngleOffset, 90);
}

// Name and value are stored under one key and are replaced together. The calls belong to the base
// class, so the export record stands for both kinds here.
TEST(QlExchangeParams, OtherParametersByKey)
{
    QlExportParams p;
    p.SetOtherParams("k", "first", QlVariant(1));
    // The second call changes the variant from int to string, so VarString below proves that the
    // value was replaced and not just the name.
    p.SetOtherParams("k", "second", QlVariant(QlString("two")));
    // The empty string is an ordinary key with an entry of its own and does not disturb "k".
    p.SetOtherParams("", "empty key", QlVariant(2.5));
    EXPECT_STREQ(p.GetOtherParamsName("k").Cstr(), "second");
    const QlVariant value = p.GetOtherParamsValue("k");
    EXPECT_EQ(value.GetType(), QlVariant::VarString);
    EXPECT_STREQ(p.GetOtherParamsName("").Cstr(), "empty key");
    EXPECT_EQ(p.GetOtherParamsValue("").GetType(), QlVariant::VarDouble);
    // Absent keys, one differing only in case among them.
    for (const char* key : {"K", "absent", "k "}) {
        // "k " with a trailing space is absent too, so keys are matched without trimming.
        EXPECT_TRUE(p.GetOtherParamsName(key).IsEmpty()) << key;
        EXPECT_EQ(p.GetOtherParamsValue(key).GetType(), QlVariant::VarNull) << key;
    }
}

TEST(QlExchangeParams, LayersAreTheRecordsOwn)
{
    QlImportParams p;
    QlList<QlString> layers;
    layers.AddTail("roads");
    layers.AddTail("rivers");
    p.SetLayers(layers);
    // Changes the caller's list after it was handed over. The record must still count two, not
    // three.
    layers.AddTail("towns");
    EXPECT_EQ(p.GetLayers().GetCount(), 2);
    // The same from the other side: emptying the list that the getter returned must not empty the
    // record's.
    QlList<QlString> got = p.GetLayers();
    got.RemoveAll();
    EXPECT_EQ(p.GetLayers().GetCount(), 2);
    // Its own list given back leaves it as it was.
    p.SetLayers(p.GetLayers());
    // The names are read back as well as the count, because a setter that clears its own list
    // before copying from the argument could lose them when both are the same list.
    QlList<QlString> again = p.GetLayers();
    ASSERT_EQ(again.GetCount(), 2);
    // GetNext returns the element at the position and moves the position on, so the two calls read
    // the list in the order of the AddTail calls.
    auto pos = again.GetHeadPosition();
    EXPECT_STREQ(again.GetNext(pos).Cstr(), "roads");
    EXPECT_STREQ(again.GetNext(pos).Cstr(), "rivers");
}

TEST(QlExchangeParams, ImportCopiesAreDeep)
{
    QlImportParams original;
    original.AddOnePenStyleMapper("p", "1");
    original.SetOtherParams("k", "name", QlVariant(1));
    QlList<QlString> layers;
    layers.AddTail("a");
    original.SetLayers(layers);
    original.SetPointDatasetName("points");
    original.SetIsImportAsCADDataset(1);

    // Copy construction and assignment are separate code paths, so one record is made by each and
    // both go through the same loop.
    QlImportParams copy(original);
    QlImportParams assigned;
    assigned = original;
    // Each copy is first shown to hold the original's values and is then changed. Without the
    // first half, an empty copy would pass the independence checks below.
    for (QlImportParams* p : {&copy, &assigned}) {
        EXPECT_STREQ(p->GetPointDatasetName().Cstr(), "points");
        EXPECT_EQ(p->HasSetImportAsCADDataset(), 1);
        EXPECT_EQ(p->GetLayers().GetCount(), 1);
        EXPECT_STREQ(p->GetOtherParamsName("k").Cstr(), "name");
        // Overwrites an existing key and then adds a new one. A shared mapper would show the first
        // as a changed "p" and the second as a count of 2 in the original.
        p->AddOnePenStyleMapper("p", "2");
        p->AddOnePenStyleMapper("q", "3");
        p->SetOtherParams("k", "changed", QlVariant(2));
        QlList<QlString> more;
        p->SetLayers(more);
    }
    QlPenStyle pen;
    // Checked only after both copies were changed, so one look at the original covers both.
    ASSERT_EQ(original.GetPenStyleMapper().GetCount(), 1);
    ASSERT_TRUE(original.GetPenStyleMapper().Lookup("p", pen));
    EXPECT_STREQ(pen.m_strStyle.Cstr(), "1");
    EXPECT_STREQ(original.GetOtherParamsName("k").Cstr(), "name");
    EXPECT_EQ(original.GetLayers().GetCount(), 1);
}

TEST(QlExchangeParams, ExportRecord)
{
    QlExportParams p;
    EXPECT_TRUE(p.GetDatasetName().IsEmpty());
    EXPECT_EQ(p.GetVersion(), 0);
    EXPECT_EQ(p.GetDgnUnitsSelected(), 0);
    EXPECT_EQ(p.GetDesUnits(), 10000);
    EXPECT_STREQ(p.GetLayerName().Cstr(), "Layer");
    // A local struct that is changed further down. The record must see those changes only once
    // SetDgnUnits is called.
    QlDgnUnits units = p.GetDgnUnits();
    EXPECT_EQ(units.m_nMasterUnits, 1000);
    EXPECT_EQ(units.m_nSubUnits, 1000);
    EXPECT_STREQ(units.m_strMasterName.Cstr(), "m");
    EXPECT_STREQ(units.m_strSubName.Cstr(), "mm");

    units.m_nMasterUnits = 1;
    units.m_nSubUnits = 2;
    units.m_strMasterName = "ft";
    units.m_strSubName = "in";
    EXPECT_EQ(p.GetDgnUnits().m_nMasterUnits, 1000);  // handed out as a copy
    p.SetDgnUnits(units);
    p.SetDatasetName("roads");
    p.SetVersion(8);
    p.SetDgnUnitsSelected(1);

    // Taken before the changes that follow, so the copy has to keep "roads" and an empty brush
    // mapper while the source moves on to "rivers" and one entry.
    QlExportParams copy(p);
    p.AddOneBrushStyleMapper("b", "1");
    p.SetDatasetName("rivers");
    EXPECT_TRUE(copy.GetBrushStyleMapper().IsEmpty());
    EXPECT_STREQ(copy.GetDatasetName().Cstr(), "roads");
    EXPECT_EQ(copy.GetVersion(), 8);
    EXPECT_EQ(copy.GetDgnUnitsSelected(), 1);
    // The units are a struct inside the record with texts of its own, so their fields are checked
    // again in the copy.
    const QlDgnUnits got = copy.GetDgnUnits();
    EXPECT_EQ(got.m_nMasterUnits, 1);
    EXPECT_EQ(got.m_nSubUnits, 2);
    EXPECT_STREQ(got.m_strMasterName.Cstr(), "ft");
    EXPECT_STREQ(got.m_strSubName.Cstr(), "in");
}

// Deleting a derived object through a base pointer is defined only when the base has a virtual
// destructor. There are no expectations here: the test passes when both deletions run through, and
// a memory checker adds to what it can show.
TEST(QlExchangeParams, DestroyedThroughTheBase)
{
    QlExchangeParams* p = new QlImportParams;
    // Gives the record an entry to release, so the deletion has more to do than free an empty
    // object.
    p->AddOneSymbolStyleMapper("s", "1", 1);
    delete p;
    p = new QlExportParams;
    p->SetOtherParams("k", "n", QlVariant(QlString("v")));
    delete p;
}
