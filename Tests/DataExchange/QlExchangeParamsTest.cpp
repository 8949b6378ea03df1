// The parameter records of imports and exports: the values of new records,
// every accessor, the choice flags, the mappers and other parameters by key,
// and deep copies.
#include "DataExchange/QlExchangeParams.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Qel;

namespace {

// A named check of one value of a record.
struct ParamsTestRow {
    const char* name;
    std::function<bool(const QlImportParams&)> holds;
};

bool ParamsTestSame(const QlString& a, const char* b)
{
    return std::string(a.Cstr()) == b;
}

}  // namespace

TEST(QlExchangeParams, NewImportRecord)
{
    const ParamsTestRow rows[] = {
        {"file type 0", [](const QlImportParams& p) { return p.GetFileType() == 0; }},
        {"no file path", [](const QlImportParams& p) { return p.GetFilePathName().IsEmpty(); }},
        {"progress shown", [](const QlImportParams& p) { return p.IsShowProgress() == 1; }},
        {"mappers empty",
         [](const QlImportParams& p) {
             return p.GetSymbolStyleMapper().IsEmpty() && p.GetPenStyleMapper().IsEmpty() &&
                    p.GetBrushStyleMapper().IsEmpty() && p.GetfontStyleMapper().IsEmpty();
         }},
        {"no temporary folder", [](const QlImportParams& p) { return p.GetTempPath().IsEmpty(); }},
        {"destination units 10000", [](const QlImportParams& p) { return p.GetDesUnits() == 10000; }},
        {"no georeference file", [](const QlImportParams& p) { return p.GetImageGeoRefFileName().IsEmpty(); }},
        {"georeference type 0", [](const QlImportParams& p) { return p.GetImageGeoRefFileType() == 0; }},
        {"layer field \"Layer\"", [](const QlImportParams& p) { return ParamsTestSame(p.GetLayerName(), "Layer"); }},
        {"dataset names empty",
         [](const QlImportParams& p) {
             return p.GetCADDatasetName().IsEmpty() && p.GetPointDatasetName().IsEmpty() &&
                    p.GetLineDatasetName().IsEmpty() && p.GetRegionDatasetName().IsEmpty() &&
                    p.GetTextDatasetName().IsEmpty() && p.GetRasterDatasetName().IsEmpty() &&
                    p.GetDgnColorMappingTableName().IsEmpty();
         }},
        {"codec 0", [](const QlImportParams& p) { return p.GetDatasetEncType() == 0; }},
        {"tolerance grain 0.0001", [](const QlImportParams& p) { return p.GetToleranceGrain() == 0.0001; }},
        {"source units 1000", [](const QlImportParams& p) { return p.GetSrcDefaultUnits() == 1000; }},
        {"DGN units selected 2", [](const QlImportParams& p) { return p.GetDgnUnitsSelected() == 2; }},
        {"grid data type -1", [](const QlImportParams& p) { return p.GetGridDataType() == -1; }},
        {"elevation \"Elevation\"",
         [](const QlImportParams& p) { return ParamsTestSame(p.GetElevationName(), "Elevation"); }},
        {"not as CAD", [](const QlImportParams& p) { return p.IsImportAsCADDataset() == 0; }},
        {"points, lines, regions, texts imported",
         [](const QlImportParams& p) {
             return p.IsImportPoint() == 1 && p.IsImportLine() == 1 && p.IsImportRegion() == 1 &&
                    p.IsImportText() == 1;
         }},
        {"coordinate system ignored", [](const QlImportParams& p) { return p.IsIgnoreCoordSys() == 1; }},
        {"attributes kept", [](const QlImportParams& p) { return p.IsIgnoreAttribute() == 0; }},
        {"network topology ignored", [](const QlImportParams& p) { return p.IsIgnoreNetworkTopology() == 1; }},
        {"style kept", [](const QlImportParams& p) { return p.IsIgnoreStyle() == 0; }},
        {"spatial index built", [](const QlImportParams& p) { return p.IsBuildSpatialIndex() == 1; }},
        {"datasets without geometry dropped", [](const QlImportParams& p) { return p.IsHoldNoGeometryDataset() == 0; }},
        {"as grid", [](const QlImportParams& p) { return p.IsImportAsGridDataset() == 1; }},
        {"pyramid built", [](const QlImportParams& p) { return p.IsBuildPyramid() == 1; }},
        {"no choice made",
         [](const QlImportParams& p) { return p.HasSetImportAsCADDataset() == 0 && p.HasSetImportAsGridDataset() == 0; }},
        {"no layers", [](const QlImportParams& p) { return p.GetLayers().GetCount() == 0; }},
        {"no other parameters",
         [](const QlImportParams& p) {
             return p.GetOtherParamsName("any").IsEmpty() && p.GetOtherParamsValue("any").GetType() == QlVariant::VarNull;
         }},
    };
    const QlImportParams fresh;
    for (const auto& row : rows)
        EXPECT_TRUE(row.holds(fresh)) << row.name;
}

TEST(QlExchangeParams, ImportAccessorsStoreWhatTheyAreGiven)
{
    QlImportParams p;
    EXPECT_EQ(p.SetFileType(-77), 1);
    p.SetFilePathName("/data/a.shp");
    p.SetShowProgress(0);
    p.SetTempPath("/tmp/x/");
    p.SetDesUnits(10);
    p.SetImageGeoRefFileName("a.tfw");
    p.SetImageGeoRefFileType(2);
    p.SetLayerName("");
    p.SetCADDatasetName("cad");
    p.SetPointDatasetName("pt");
    p.SetLineDatasetName("ln");
    p.SetRegionDatasetName("rg");
    p.SetTextDatasetName("tx");
    p.SetRasterDatasetName("rs");
    p.SetDgnColorMappingTableName("dgn");
    p.SetDatasetEncType(QlDataCodec::encDWord);
    p.SetToleranceGrain(0.5);
    p.SetSrcDefaultUnits(10000);
    p.SetDgnUnitsSelected(1);
    p.SetGridDataType(3);
    p.SetElevationName("Z");
    p.SetIsImportPoint(0);
    p.SetIsImportLine(0);
    p.SetIsImportRegion(0);
    p.SetIsImportText(0);
    p.SetIsIgnoreCoordSys(0);
    p.SetIsIgnoreAttribute(1);
    p.SetIsIgnoreNetworkTopology(0);
    p.SetIsIgnoreStyle(1);
    p.SetIsBuildSpatialIndex(0);
    p.SetIsHoldNoGeometryDataset(1);
    p.SetIsBuildPyramid(0);

    EXPECT_EQ(p.GetFileType(), -77);
    EXPECT_STREQ(p.GetFilePathName().Cstr(), "/data/a.shp");
    EXPECT_EQ(p.IsShowProgress(), 0);
    EXPECT_STREQ(p.GetTempPath().Cstr(), "/tmp/x/");
    EXPECT_EQ(p.GetDesUnits(), 10);
    EXPECT_STREQ(p.GetImageGeoRefFileName().Cstr(), "a.tfw");
    EXPECT_EQ(p.GetImageGeoRefFileType(), 2);
    EXPECT_TRUE(p.GetLayerName().IsEmpty());
    EXPECT_STREQ(p.GetCADDatasetName().Cstr(), "cad");
    EXPECT_STREQ(p.GetPointDatasetName().Cstr(), "pt");
    EXPECT_STREQ(p.GetLineDatasetName().Cstr(), "ln");
    EXPECT_STREQ(p.GetRegionDatasetName().Cstr(), "rg");
    EXPECT_STREQ(p.GetTextDatasetName().Cstr(), "tx");
    EXPECT_STREQ(p.GetRasterDatasetName().Cstr(), "rs");
    EXPECT_STREQ(p.GetDgnColorMappingTableName().Cstr(), "dgn");
    EXPECT_EQ(p.GetDatasetEncType(), QlDataCodec::encDWord);
    EXPECT_EQ(p.GetToleranceGrain(), 0.5);
    EXPECT_EQ(p.GetSrcDefaultUnits(), 10000);
    EXPECT_EQ(p.GetDgnUnitsSelected(), 1);
    EXPECT_EQ(p.GetGridDataType(), 3);
    EXPECT_STREQ(p.GetElevationName().Cstr(), "Z");
    EXPECT_EQ(p.IsImportPoint() | p.IsImportLine() | p.IsImportRegion() | p.IsImportText(), 0);
    EXPECT_EQ(p.IsIgnoreCoordSys(), 0);
    EXPECT_EQ(p.IsIgnoreAttribute(), 1);
    EXPECT_EQ(p.IsIgnoreNetworkTopology(), 0);
    EXPECT_EQ(p.IsIgnoreStyle(), 1);
    EXPECT_EQ(p.IsBuildSpatialIndex(), 0);
    EXPECT_EQ(p.IsHoldNoGeometryDataset(), 1);
    EXPECT_EQ(p.IsBuildPyramid(), 0);
    // None of these is a choice of CAD or grid.
    EXPECT_EQ(p.HasSetImportAsCADDataset(), 0);
    EXPECT_EQ(p.HasSetImportAsGridDataset(), 0);
}

// Setting either choice, to either value, records that it was made; nothing
// clears the record.
TEST(QlExchangeParams, ChoiceFlagsAreSetAndNeverCleared)
{
    QlImportParams p;
    p.SetIsImportAsCADDataset(0);
    EXPECT_EQ(p.HasSetImportAsCADDataset(), 1);
    EXPECT_EQ(p.HasSetImportAsGridDataset(), 0);
    EXPECT_EQ(p.IsImportAsCADDataset(), 0);
    p.SetIsImportAsCADDataset(1);
    EXPECT_EQ(p.IsImportAsCADDataset(), 1);
    p.SetIsImportAsCADDataset(0);
    EXPECT_EQ(p.HasSetImportAsCADDataset(), 1);

    p.SetIsImportAsGridDataset(0);
    EXPECT_EQ(p.HasSetImportAsGridDataset(), 1);
    EXPECT_EQ(p.IsImportAsGridDataset(), 0);
    p = QlImportParams(p);
    EXPECT_EQ(p.HasSetImportAsCADDataset(), 1);
    EXPECT_EQ(p.HasSetImportAsGridDataset(), 1);
}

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

    const QlDict<QlString, QlSymbolStyle> symbols = p.GetSymbolStyleMapper();
    ASSERT_EQ(symbols.GetCount(), 2);
    QlSymbolStyle symbol;
    ASSERT_TRUE(symbols.Lookup("ogr-sym-1", symbol));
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
    EXPECT_EQ(font.m_dHeightFactor, 1.5);
    EXPECT_EQ(font.m_dWidthFactor, 0.5);
    EXPECT_EQ(font.m_dAngleOffset, 90);
}

TEST(QlExchangeParams, OtherParametersByKey)
{
    QlExportParams p;
    p.SetOtherParams("k", "first", QlVariant(1));
    p.SetOtherParams("k", "second", QlVariant(QlString("two")));
    p.SetOtherParams("", "empty key", QlVariant(2.5));
    EXPECT_STREQ(p.GetOtherParamsName("k").Cstr(), "second");
    const QlVariant value = p.GetOtherParamsValue("k");
    EXPECT_EQ(value.GetType(), QlVariant::VarString);
    EXPECT_STREQ(p.GetOtherParamsName("").Cstr(), "empty key");
    EXPECT_EQ(p.GetOtherParamsValue("").GetType(), QlVariant::VarDouble);
    // Absent keys, one differing only in case among them.
    for (const char* key : {"K", "absent", "k "}) {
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
    layers.AddTail("towns");
    EXPECT_EQ(p.GetLayers().GetCount(), 2);
    QlList<QlString> got = p.GetLayers();
    got.RemoveAll();
    EXPECT_EQ(p.GetLayers().GetCount(), 2);
    // Its own list given back leaves it as it was.
    p.SetLayers(p.GetLayers());
    QlList<QlString> again = p.GetLayers();
    ASSERT_EQ(again.GetCount(), 2);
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

    QlImportParams copy(original);
    QlImportParams assigned;
    assigned = original;
    for (QlImportParams* p : {&copy, &assigned}) {
        EXPECT_STREQ(p->GetPointDatasetName().Cstr(), "points");
        EXPECT_EQ(p->HasSetImportAsCADDataset(), 1);
        EXPECT_EQ(p->GetLayers().GetCount(), 1);
        EXPECT_STREQ(p->GetOtherParamsName("k").Cstr(), "name");
        p->AddOnePenStyleMapper("p", "2");
        p->AddOnePenStyleMapper("q", "3");
        p->SetOtherParams("k", "changed", QlVariant(2));
        QlList<QlString> more;
        p->SetLayers(more);
    }
    QlPenStyle pen;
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

    QlExportParams copy(p);
    p.AddOneBrushStyleMapper("b", "1");
    p.SetDatasetName("rivers");
    EXPECT_TRUE(copy.GetBrushStyleMapper().IsEmpty());
    EXPECT_STREQ(copy.GetDatasetName().Cstr(), "roads");
    EXPECT_EQ(copy.GetVersion(), 8);
    EXPECT_EQ(copy.GetDgnUnitsSelected(), 1);
    const QlDgnUnits got = copy.GetDgnUnits();
    EXPECT_EQ(got.m_nMasterUnits, 1);
    EXPECT_EQ(got.m_nSubUnits, 2);
    EXPECT_STREQ(got.m_strMasterName.Cstr(), "ft");
    EXPECT_STREQ(got.m_strSubName.Cstr(), "in");
}

TEST(QlExchangeParams, DestroyedThroughTheBase)
{
    QlExchangeParams* p = new QlImportParams;
    p->AddOneSymbolStyleMapper("s", "1", 1);
    delete p;
    p = new QlExportParams;
    p->SetOtherParams("k", "n", QlVariant(QlString("v")));
    delete p;
}
