// The vector dataset base: its creation record, the slots it fills, the
// index table names, the spatial-query dispatch, appending with field lists,
// field-name repair, tolerances, the dynamic grid's cells, sub-datasets,
// releasing recordsets, the edit histories it keeps and its destruction.
#include "Base/QlMemoryStream.h"
#include "Base/QlString.h"
#include "ProbeDataset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Qel;
using namespace VectorTest;

namespace {

// The fixture adds nothing of its own. A ProbeDataset is built on the stack over the shared source
// and goes away with its test, while Dataset() creates a MemoryDataset inside that source, by
// name.
class QlDatasetVectorTest : public VectorFixture {};

// The cell ordering written the plain way: one walk of the list per moved cell.
void PlainGridSort(std::vector<QlPoint>& cells, std::vector<QlPoint>& sorted)
{
    // Each pass moves at most one neighbour, plus the seed on the first pass. The walk ends in one
    // of three ways: no cells left, back at the start, or no neighbour of the last sorted cell.
    for (;;) {
        if (cells.empty())
            return;
        // The way is closed when the front of the remaining list equals the first sorted cell.
        // That cell is appended a second time and the rest is dropped: with (3,3), (2,3) sorted
        // and (3,3), (4,4) waiting, the result is (3,3), (2,3), (3,3), and (4,4) is in neither
        // list. The test must come before the neighbour search, which could otherwise pick another
        // cell.
        if (!sorted.empty() && sorted[0].x == cells[0].x && sorted[0].y == cells[0].y) {
            sorted.push_back(cells[0]);
            cells.clear();
            return;
        }
        // Without a sorted cell to start from, the first of the list becomes the seed, and the
        // same pass goes on to look for its neighbour. If it was the only cell, the search below
        // runs over an empty list and ends the walk.
        if (sorted.empty()) {
            sorted.push_back(cells[0]);
            cells.erase(cells.begin());
        }
        const QlPoint ref = sorted.back();
        // One coordinate differing by exactly one is enough, however far apart the other is: (9,6)
        // follows (5,5) because 6 is 5 + 1. Among several candidates the first in list order wins,
        // so the result depends on that order.
        const auto next = std::find_if(cells.begin(), cells.end(), [&](const QlPoint& c) {
            return c.x == ref.x + 1 || c.y == ref.y + 1 || c.y == ref.y - 1 || c.x == ref.x - 1;
        });
        // Cells that cannot be reached stay in the list in their old order. Callers compare this
        // remainder as well as the sorted cells.
        if (next == cells.end())
            return;
        sorted.push_back(*next);
        cells.erase(next);
    }
}

// Lets the tables below write cells as plain vectors, although the dataset's calls take QlArray.
QlArray<QlPoint> Cells(const std::vector<QlPoint>& cells)
{
    QlArray<QlPoint> array;
    for (const QlPoint& c : cells)
        array.Add(c);
    return array;
}

// Pairs of ints compare and print in the test macros without asking anything of QlPoint, so a
// failed comparison shows the coordinates.
std::vector<std::pair<int, int>> Pairs(const QlArray<QlPoint>& cells)
{
    std::vector<std::pair<int, int>> pairs;
    for (const QlPoint& c : cells)
        pairs.emplace_back(c.x, c.y);
    return pairs;
}

std::vector<std::pair<int, int>> Pairs(const std::vector<QlPoint>& cells)
{
    return Pairs(Cells(cells));
}

}  // namespace

TEST_F(QlDatasetVectorTest, CreationRecordDefaultsAndCopies)
{
    // Nothing is set before the checks, so they see only what the default constructor leaves
    // behind.
    QlDatasetVectorInfo info;
    EXPECT_STREQ(info.m_strName, "");
    EXPECT_EQ(info.m_nType, QlDataset::Line);
    EXPECT_EQ(info.m_nOptions, 0);
    EXPECT_EQ(info.m_nObjectCount, 0);
    EXPECT_EQ(info.GetIndexType(), IndexNone);
    EXPECT_EQ(info.m_gridOrigin, QlPoint2D(0, 0));
    EXPECT_EQ(info.m_dGridSize1 + info.m_dGridSize2 + info.m_dGridSize3, 0);
    EXPECT_EQ(info.m_bounds, QlRect2D(0, 0, 0, 0));
    EXPECT_EQ(info.m_indexBounds, QlRect2D(0, 0, 0, 0));
    EXPECT_EQ(info.m_dMinZ + info.m_dMaxZ, 0);
    EXPECT_EQ(info.m_dToleranceExtend + info.m_dToleranceDangle + info.m_dToleranceNodeSnap +
                  info.m_dToleranceSmallPolygon + info.m_dToleranceGrain,
              0);
    EXPECT_EQ(info.m_nIndexLevel + info.m_nReservedInt2 + info.m_nLTUserID + info.m_nLockedUserID +
                  info.m_nState,
              0);
    EXPECT_EQ(info.m_dGridRatio + info.m_dTinTolerance, 0);
    EXPECT_EQ(info.m_nCodecType, QlDataCodec::encRaw);
    EXPECT_STREQ(info.m_strDescription, "");

    // Every member travels with a copy, the reserved ones too.
    info.m_strName = "Roads";
    // The values from here on differ from the defaults checked above, so a member left out of a
    // copy would show up with its default.
    info.m_nType = QlDataset::Region;
    info.m_nOptions = 6;
    info.m_nObjectCount = 9;
    info.SetIndexType(IndexDynamicGrid);
    info.m_nIndexLevel = 11;
    info.m_gridOrigin = QlPoint2D(1, 2);
    info.m_dGridRatio = 1.5;
    info.m_dGridSize1 = 3;
    info.m_dGridSize2 = 4;
    info.m_dGridSize3 = 5;
    info.m_nReservedInt2 = 12;
    info.m_bounds = QlRect2D(0, 10, 20, 0);
    info.m_dMinZ = -1;
    info.m_dMaxZ = 1;
    info.m_indexBounds = QlRect2D(1, 9, 19, 1);
    info.m_dToleranceExtend = 0.1;
    info.m_dToleranceDangle = 0.2;
    info.m_dToleranceNodeSnap = 0.3;
    info.m_dToleranceSmallPolygon = 0.4;
    info.m_dToleranceGrain = 0.5;
    info.m_dTinTolerance = 2.5;
    info.m_nLTUserID = 13;
    info.m_nLockedUserID = 14;
    info.m_nState = 15;
    info.m_nCodecType = QlDataCodec::encWord;
    info.m_strDescription = "main roads";
    QlDatasetVectorInfo assigned;
    // Assigned to an object that already exists, so that the assignment operator runs; writing it
    // as an initialisation would call the copy constructor again.
    assigned = info;
    for (const QlDatasetVectorInfo& copy : {QlDatasetVectorInfo(info), assigned}) {
        EXPECT_STREQ(copy.m_strName, "Roads");
        EXPECT_EQ(copy.m_nType, QlDataset::Region);
        EXPECT_EQ(copy.m_nOptions, 6);
        EXPECT_EQ(copy.m_nObjectCount, 9);
        EXPECT_EQ(copy.GetIndexType(), IndexDynamicGrid);
        EXPECT_EQ(copy.m_nIndexLevel, 11);
        EXPECT_EQ(copy.m_gridOrigin, QlPoint2D(1, 2));
        EXPECT_EQ(copy.m_dGridRatio, 1.5);
        // The three sizes are checked by their sum, 3 + 4 + 5 = 12.
        EXPECT_EQ(copy.m_dGridSize1 + copy.m_dGridSize2 + copy.m_dGridSize3, 12);
        EXPECT_EQ(copy.m_nReservedInt2, 12);
        EXPECT_EQ(copy.m_bounds, QlRect2D(0, 10, 20, 0));
        EXPECT_EQ(copy.m_dMinZ, -1);
        EXPECT_EQ(copy.m_dMaxZ, 1);
        EXPECT_EQ(copy.m_indexBounds, QlRect2D(1, 9, 19, 1));
        EXPECT_EQ(copy.m_dToleranceExtend, 0.1);
        EXPECT_EQ(copy.m_dToleranceDangle, 0.2);
        EXPECT_EQ(copy.m_dToleranceNodeSnap, 0.3);
        EXPECT_EQ(copy.m_dToleranceSmallPolygon, 0.4);
        EXPECT_EQ(copy.m_dToleranceGrain, 0.5);
        EXPECT_EQ(copy.m_dTinTolerance, 2.5);
        // Again a sum: 13 + 14 + 15 = 42.
        EXPECT_EQ(copy.m_nLTUserID + copy.m_nLockedUserID + copy.m_nState, 42);
        EXPECT_EQ(copy.m_nCodecType, QlDataCodec::encWord);
        EXPECT_STREQ(copy.m_strDescription, "main roads");
    }
}

TEST_F(QlDatasetVectorTest, DimensionAndKindByType)
{
    ProbeDataset dataset(&source);
    struct Case {
        int type;
        int dimension;
    };
    // The types are plain numbers, because the list also holds values that must be answered with
    // -1, down to a negative one. Type 153 is the only one here that is a link table, and for that
    // reason no vector dataset.
    const Case cases[] = {{1, 0},   {101, 0},  {3, 1},   {4, 1},    {35, 1},   {103, 1},  {5, 2},
                          {105, 2}, {139, 2},  {0, -1},  {7, -1},   {137, -1}, {149, -1}, {153, -1},
                          {155, -1}, {81, -1}, {-5, -1}};
    for (const Case& c : cases) {
        // The type is written straight into the creation record, so one dataset can run through
        // all the cases; the answers must be worked out from the record at each call and not kept
        // from construction.
        dataset.GetInfo()->m_nType = QlDataset::DatasetType(c.type);
        EXPECT_EQ(dataset.GetType(), c.type);
        EXPECT_EQ(dataset.GetDimension(), c.dimension) << c.type;
        EXPECT_EQ(bool(dataset.IsLinkTable()), c.type == 153) << c.type;
        EXPECT_EQ(bool(dataset.IsVector()), c.type != 153) << c.type;
        EXPECT_FALSE(dataset.IsRaster());
        EXPECT_FALSE(dataset.IsTopoDataset());
    }
}

TEST_F(QlDatasetVectorTest, SettersAndTheModifiedFlag)
{
    ProbeDataset dataset(&source);
    struct Case {
        const char* name;
        std::function<void(ProbeDataset&)> set;
        bool modifies;
    };
    // The setters run in this order on one dataset, and the getters after the loop read the values
    // that are left. A setter that disturbed another's value would be noticed there.
    const Case cases[] = {
        {"min z", [](ProbeDataset& d) { d.SetMinZ(-2); }, true},
        {"max z", [](ProbeDataset& d) { d.SetMaxZ(3); }, true},
        {"bounds", [](ProbeDataset& d) { d.SetBounds(QlRect2D(0, 5, 10, 0)); }, true},
        {"description", [](ProbeDataset& d) { d.SetDescription("d"); }, true},
        {"options", [](ProbeDataset& d) { d.SetOptions(6); }, true},
        {"charset", [](ProbeDataset& d) { d.SetCharset(QlTextCodec::Charset(134)); }, true},
        {"index bounds", [](ProbeDataset& d) { d.SetIndexBounds(QlRect2D(1, 4, 9, 1)); }, true},
        {"extend", [](ProbeDataset& d) { d.SetToleranceExtend(1); }, true},
        {"dangle", [](ProbeDataset& d) { d.SetToleranceDangle(2); }, true},
        {"node snap", [](ProbeDataset& d) { d.SetToleranceNodeSnap(3); }, true},
        {"small polygon", [](ProbeDataset& d) { d.SetToleranceSmallPolygon(4); }, true},
        {"grain", [](ProbeDataset& d) { d.SetToleranceGrain(5); }, true},
        {"empty tolerance", [](ProbeDataset& d) { d.EmptyTolerance(); }, true},
        {"default tolerance", [](ProbeDataset& d) { d.SetToleranceToDefault(); }, true},
        {"object count", [](ProbeDataset& d) { d.SetObjectCount(5); }, false},
        {"table name", [](ProbeDataset& d) { d.SetTableName("T"); }, false},
        {"index table name", [](ProbeDataset& d) { d.SetIndexTableName("I"); }, false},
        {"cache path", [](ProbeDataset& d) { d.SetCacheTempPath("/tmp"); }, false},
        {"codec", [](ProbeDataset& d) { d.SetCodecType(QlDataCodec::encTByte); }, false},
    };
    for (const Case& c : cases) {
        // The flag is cleared before each case; otherwise the first modifying setter would leave
        // it set for all the later ones.
        dataset.SetModifiedFlag(0);
        c.set(dataset);
        EXPECT_EQ(bool(dataset.IsModified()), c.modifies) << c.name;
    }
    // The codec is saved at once; nothing else saves.
    EXPECT_EQ(dataset.Calls().saveInfo, 1);
    EXPECT_EQ(dataset.GetCodecType(), QlDataCodec::encTByte);
    EXPECT_EQ(dataset.GetMinZ(), -2);
    EXPECT_EQ(dataset.GetMaxZ(), 3);
    EXPECT_EQ(dataset.GetBounds(), QlRect2D(0, 5, 10, 0));
    EXPECT_STREQ(dataset.GetDescription(), "d");
    // Six is the bits 2 and 4. The flag table below builds on it: 2, 4 and 6 are fully contained,
    // 1 and 8 are not set, 7 fails because bit 1 is missing, and 0 asks for no bit and is
    // therefore true.
    EXPECT_EQ(dataset.GetOptions(), 6);
    EXPECT_EQ(dataset.GetCharset(), QlTextCodec::Charset(134));
    EXPECT_EQ(dataset.GetIndexBounds(), QlRect2D(1, 4, 9, 1));
    EXPECT_EQ(dataset.GetObjectCount(), 5);
    EXPECT_EQ(dataset.GetObjectCountDirectly(), 5);
    EXPECT_STREQ(dataset.GetTableName(), "T");
    EXPECT_STREQ(dataset.GetIndexTableName(), "I");
    EXPECT_STREQ(dataset.GetCacheTempPath(), "/tmp");

    // Every bit asked for must be set.
    for (const auto& [flags, has] : std::vector<std::pair<int, bool>>{{0, true}, {2, true}, {4, true}, {6, true},
                                                                       {1, false}, {7, false}, {8, false}})
        EXPECT_EQ(bool(dataset.HasFlag(flags)), has) << flags;

    // What the base answers for the providers that do not say otherwise.
    EXPECT_EQ(dataset.GetStoredSpace(), -1);
    EXPECT_FALSE(dataset.CanUpdate());
    EXPECT_FALSE(dataset.HasAbility(QlEngAbility(0)));
    EXPECT_EQ(dataset.GetTopoAdscriptionDT(), nullptr);
    EXPECT_EQ(dataset.GetTinLayer(0, 0), nullptr);
    EXPECT_FALSE(dataset.StatisticIndex(&source));
    EXPECT_FALSE(dataset.RollBackVersion(1));
}

TEST_F(QlDatasetVectorTest, IndexTableNamesAndTheTrunk)
{
    ProbeDataset dataset(&source, QlDataset::Line, 12);
    EXPECT_STREQ(dataset.GetDVATabName(), "Vn_12_A");
    EXPECT_STREQ(dataset.GetDVAIndexTabName(), "Vn_Gdx_12_A");
    EXPECT_STREQ(dataset.GetDVDTabName(), "Vn_12_D");
    EXPECT_STREQ(dataset.GetDVCTabName(), "Vn_12_C");
    // The names follow the present ID and not the one given at construction. A negative ID is
    // written with its sign, which gives Vn_-1_A.
    dataset.SetID(-1);
    EXPECT_STREQ(dataset.GetDVATabName(), "Vn_-1_A");
    EXPECT_STREQ(dataset.GetDVCTabName(), "Vn_-1_C");

    QlMemoryStream stream;
    EXPECT_TRUE(dataset.StoreRTreeTrunk(stream));
    // Storing the trunk reaches the dataset's own leaf storage once, with 0; the probe notes the
    // argument of each such call.
    EXPECT_EQ(dataset.Calls().storedLeaves, std::vector<int>{0});
}

TEST_F(QlDatasetVectorTest, SpatialQueryDispatchesByIndexKind)
{
    ProbeDataset dataset(&source);
    QlArray<int> ids, ids2;
    QlMaybeItems maybe;
    // Puts one entry into each of the three lists, so that a total of 3 means untouched and 0
    // means emptied. It clears them first, because the earlier calls leave different contents
    // behind.
    const auto fill = [&] {
        ids.RemoveAll();
        ids2.RemoveAll();
        maybe.ReleaseAll();
        ids.Add(1);
        ids2.Add(2);
        QlArray<int> some;
        some.Add(3);
        maybe.Add(QlMaybeItem(new QlGeoPoint(Point(0, 0)), some));
    };

    // No result asked for: refused, the lists untouched.
    for (int option : {0, 8}) {
        fill();
        EXPECT_FALSE(dataset.SpatialQuery(nullptr, ids, maybe, ids2, SpatialQueryOption(option), 0)) << option;
        // Taking the logged ids also removes them, which is why the check for an empty log further
        // down can hold after these refusals.
        EXPECT_EQ(TakeInOrder("Src/Engine/QlDatasetVector"), std::vector<int>{24464});
        EXPECT_EQ(ids.GetSize() + ids2.GetSize() + maybe.GetSize(), 3);
    }

    // No index and quad-tree keys: true, and full lists come back empty.
    for (IndexType kind : {IndexNone, IndexQuadTreeKey}) {
        dataset.GetInfo()->SetIndexType(kind);
        fill();
        EXPECT_TRUE(dataset.SpatialQuery(nullptr, ids, maybe, ids2, SpatialInside, 0));
        EXPECT_EQ(ids.GetSize() + ids2.GetSize() + maybe.GetSize(), 0) << kind;
    }
    // Neither of the two kinds above may reach a strategy; the lists were emptied by the dispatch
    // itself.
    EXPECT_TRUE(dataset.strategies.empty());

    // The other kinds ask their strategy, with the lists emptied first, and
    // answer what it answers.
    for (IndexType kind : {IndexLibTile, IndexRTree, IndexDynamicGrid}) {
        dataset.GetInfo()->SetIndexType(kind);
        for (unsigned char result : {1, 0}) {
            // The probe's strategy is made to answer true and then false, to show that the
            // dispatch passes either answer on unchanged.
            dataset.strategyResult = result;
            fill();
            EXPECT_EQ(dataset.SpatialQuery(nullptr, ids, maybe, ids2, SpatialQueryOption(7), 0.5), result);
            EXPECT_EQ(ids.GetSize(), 1);
            // The strategy leaves its own index kind as the only id. The 1 put in by fill is gone,
            // so the emptying happened before the strategy ran, and the id also survives when the
            // strategy answers false.
            EXPECT_EQ(ids[0], int(kind));
            EXPECT_EQ(ids2.GetSize() + maybe.GetSize(), 0);
        }
    }
    // Each kind appears twice, once for each of the two results.
    EXPECT_EQ(dataset.strategies, (std::vector<IndexType>{IndexLibTile, IndexLibTile, IndexRTree, IndexRTree,
                                                           IndexDynamicGrid, IndexDynamicGrid}));
    EXPECT_TRUE(LoggedIds().empty());

    // The base's strategies have nothing to offer.
    MemoryDataset* plain = Dataset("Plain", QlDataset::Line);
    plain->GetInfo()->SetIndexType(IndexRTree);
    EXPECT_FALSE(plain->SpatialQuery(nullptr, ids, maybe, ids2, SpatialMaybe, 0));
}

TEST_F(QlDatasetVectorTest, AppendWithFieldListsIsRefused)
{
    MemoryDataset* from = Dataset("From", QlDataset::Point);
    MemoryDataset* to = Dataset("To", QlDataset::Point);
    const QlGeoPoint p = Point(1, 2);
    from->AddRecord(&p);
    QlRecordset* rs = from->Query(QlQueryDef());
    QlArray<QlString> one, none;
    one.Add("Kind");
    // One non-empty list is enough for a refusal, whichever of the two it is; the next call has
    // them the other way round.
    EXPECT_FALSE(to->Append(rs, one, none, 0, ""));
    EXPECT_FALSE(to->Append(rs, none, one, 0, ""));
    EXPECT_EQ(TakeInOrder("Src/Engine/QlDatasetVector"), (std::vector<int>{24463, 24463}));
    // The refusal comes before the provider's own append is called, so the target is left without
    // records.
    EXPECT_EQ(to->Calls().append, 0);
    EXPECT_TRUE(to->GetIDs().empty());

    // With both lists empty the call is handed on to the append without field lists, and the
    // record arrives.
    EXPECT_TRUE(to->Append(rs, none, none, 0, "title"));
    EXPECT_EQ(to->Calls().append, 1);
    EXPECT_EQ(to->GetIDs(), std::vector<int>{1});
}

TEST_F(QlDatasetVectorTest, UnoccupiedFieldNames)
{
    // The three names lie around the length limit of 28 characters: 40 is cut, 27 has room for one
    // more character only, and 28 fits exactly but leaves no room for a suffix.
    const std::string n40(40, 'a');
    const std::string n27 = "abcdefghijklmnopqrstuvwxyz0";
    const std::string n28 = n27 + "1";
    struct Case {
        std::string name;
        std::vector<std::string> fields;
        std::string expected;
    };
    // Field names are compared without regard to case, and the order of the fields does not
    // matter. A suffix takes its room from the name: _1 follows 26 characters and _10 follows 25,
    // so the result stays at 28. An empty name or one with a blank is replaced by NewDataset, and
    // a leading digit or underscore gets T_ in front.
    const Case cases[] = {
        {"Name", {}, "Name"},
        {"Name", {"NAME", "Name_1"}, "Name_2"},
        {"Name", {"Name_1", "NAME"}, "Name_2"},
        {"Name", {"name_2", "Name_1", "NAME"}, "Name_3"},
        {"vnid", {}, "vnid_1"},  // the system field counts
        {"", {}, "NewDataset"},
        {"", {"NewDataset"}, "NewDataset_1"},
        {"a b", {}, "NewDataset"},
        {n40, {}, n40.substr(0, 28)},
        {n40, {n40.substr(0, 28)}, n40.substr(0, 26) + "_1"},
        {"1abc", {}, "T_1abc"},
        {"_abc", {}, "T__abc"},
        {n27, {n27}, n27.substr(0, 26) + "_1"},
        {n28,
         {n28, n28.substr(0, 26) + "_1", n28.substr(0, 26) + "_2", n28.substr(0, 26) + "_3",
          n28.substr(0, 26) + "_4", n28.substr(0, 26) + "_5", n28.substr(0, 26) + "_6", n28.substr(0, 26) + "_7",
          n28.substr(0, 26) + "_8", n28.substr(0, 26) + "_9"},
         n28.substr(0, 25) + "_10"},
    };
    for (const Case& c : cases) {
        // A new dataset for each case, because the fields of the one before would occupy names as
        // well.
        ProbeDataset dataset(&source);
        for (const std::string& field : c.fields)
            ASSERT_TRUE(dataset.CreateField(field.c_str(), QlFieldInfo::Int32, 4, 0)) << field;
        const QlString found = dataset.GetUnoccupiedFieldName(c.name.c_str());
        EXPECT_STREQ(found, c.expected.c_str()) << c.name;
        EXPECT_LE(found.GetLength(), 30);
    }
}

// Thousands of fields named N, N_1, ..., in any order: the search ends
// with the first free number.
TEST_F(QlDatasetVectorTest, UnoccupiedFieldNameAmongThousandsOfFields)
{
    const int count = 3000;
    // N itself takes the place of number 0, so 3000 names reach up to N_2999 and the first free
    // number is 3000.
    std::vector<std::string> names{"N"};
    for (int i = 1; i < count; ++i)
        names.push_back("N_" + std::to_string(i));
    // The fixed seed gives the same scrambled order on each run with the same library.
    std::shuffle(names.begin(), names.end(), std::mt19937(7));
    ProbeDataset dataset(&source);
    QlFieldInfos fields;
    for (const std::string& name : names)
        fields.AddField(name.c_str(), QlFieldInfo::Int32, 4, 0, 0, 0, "", "");
    ASSERT_TRUE(dataset.CreateFields(fields));
    // The lower-case n is occupied by N all the same, while the answer keeps the spelling that was
    // asked for: n_3000.
    EXPECT_STREQ(dataset.GetUnoccupiedFieldName("n"), ("n_" + std::to_string(count)).c_str());
}

TEST_F(QlDatasetVectorTest, Tolerances)
{
    ProbeDataset dataset(&source);
    // The corners are given as left, top, right, bottom, so this is 2000 wide and 500 high. The
    // defaults are fractions of the longer side: 2000 / 10000 = 0.2 for extend and dangle, 2000 /
    // 1000000 = 0.002 for node snap and 2000 / 1000 = 2 for grain.
    dataset.SetBounds(QlRect2D(0, 500, 2000, 0));
    dataset.SetToleranceToDefault();
    EXPECT_DOUBLE_EQ(dataset.GetToleranceExtend(), 0.2);
    EXPECT_DOUBLE_EQ(dataset.GetToleranceDangle(), 0.2);
    EXPECT_DOUBLE_EQ(dataset.GetToleranceNodeSnap(), 0.002);
    EXPECT_DOUBLE_EQ(dataset.GetToleranceGrain(), 2);
    EXPECT_EQ(dataset.GetToleranceSmallPolygon(), 0);
    EXPECT_FALSE(dataset.IsToleranceEmpty());

    // The taller side counts as well as the wider one.
    dataset.SetBounds(QlRect2D(0, 3000, 100, 0));
    dataset.SetToleranceToDefault();
    EXPECT_DOUBLE_EQ(dataset.GetToleranceGrain(), 3);

    QlDatasetVectorInfo* info = dataset.GetInfo();
    // The default of this tolerance is 0 in any case, so it is set to 7 first; only then does the
    // sum below show that empty bounds reset it too.
    info->m_dToleranceSmallPolygon = 7;
    info->m_bounds.SetEmpty();
    dataset.SetToleranceToDefault();
    EXPECT_EQ(info->m_dToleranceExtend + info->m_dToleranceDangle + info->m_dToleranceNodeSnap +
                  info->m_dToleranceSmallPolygon + info->m_dToleranceGrain,
              0);
    EXPECT_TRUE(dataset.IsToleranceEmpty());

    // Strictly inside (-1e-10, 1e-10), each of the five.
    double* members[] = {&info->m_dToleranceExtend, &info->m_dToleranceDangle, &info->m_dToleranceNodeSnap,
                         &info->m_dToleranceSmallPolygon, &info->m_dToleranceGrain};
    for (double* member : members)
        for (const auto& [value, empty] :
             std::vector<std::pair<double, bool>>{{9e-11, true}, {-9e-11, true}, {1e-10, false}, {-1e-10, false}}) {
            // All five are zeroed before one is set, so the answer depends on that member alone.
            dataset.EmptyTolerance();
            *member = value;
            EXPECT_EQ(bool(dataset.IsToleranceEmpty()), empty) << value;
        }
}

TEST_F(QlDatasetVectorTest, GridCellBounds)
{
    ProbeDataset dataset(&source);
    QlDatasetVectorInfo* info = dataset.GetInfo();
    // Levels 1, 2 and 3 use the sizes 5, 10 and 40, counted from this origin. An origin away from
    // zero, with different x and y, would expose a swapped or forgotten offset.
    info->m_gridOrigin = QlPoint2D(100, 200);
    info->m_dGridSize1 = 5;
    info->m_dGridSize2 = 10;
    info->m_dGridSize3 = 40;
    struct Case {
        int level;
        int base;
        QlPoint cell;
        QlRect2D expected;
    };
    // A cell's column and row are stored on top of a base that belongs to its level; taking the
    // base away gives the offset from the grid origin, which may be negative.
    const int b1 = 0x10000000, b2 = 0x30000000, b3 = 0x70000000;
    // In the first case the offsets are 1 and 2 at size 10: x runs from 100 + 10 = 110 to 120 and
    // y from 200 + 20 = 220 to 230. In the third they are -3 and -1 at size 5, giving 85 to 90 and
    // 195 to 200. Rectangles are written left, top, right, bottom.
    const Case cases[] = {
        {2, b2, QlPoint(b2 + 1, b2 + 2), QlRect2D(110, 230, 120, 220)},
        {1, b1, QlPoint(b1, b1), QlRect2D(100, 205, 105, 200)},
        {1, b1, QlPoint(b1 - 3, b1 - 1), QlRect2D(85, 200, 90, 195)},
        {3, b3, QlPoint(b3 + 2, b3), QlRect2D(180, 240, 220, 200)},
    };
    for (const Case& c : cases) {
        QlArray<QlPoint> cells;
        cells.Add(c.cell);
        QlArray<QlRect2D> bounds;
        int level = c.level;
        ASSERT_TRUE(dataset.GetGridBounds(level, cells, bounds));
        ASSERT_EQ(bounds.GetSize(), 1);
        EXPECT_EQ(bounds[0], c.expected) << c.level;
    }

    QlArray<QlPoint> cells;
    cells.Add(QlPoint(b1, b1));
    QlArray<QlRect2D> bounds;
    // Only the levels 1 to 3 have a grid size; a level on either side of that range is refused
    // even though there is a cell to convert.
    for (int level : {0, 4, -1}) {
        EXPECT_FALSE(dataset.GetGridBounds(level, cells, bounds));
        EXPECT_EQ(TakeInOrder("Src/Engine/QlDatasetVector"), std::vector<int>{24465});
    }
    QlArray<QlPoint> none;
    int level = 1;
    // A valid level without cells is refused under an id of its own, so the two causes can be told
    // apart in the log.
    EXPECT_FALSE(dataset.GetGridBounds(level, none, bounds));
    EXPECT_EQ(TakeInOrder("Src/Engine/QlDatasetVector"), std::vector<int>{24466});

    // A million cells, one rectangle each.
    for (int i = 0; i < 1000000; ++i)
        none.Add(QlPoint(b1 + i % 1000, b1 + i / 1000));
    ASSERT_TRUE(dataset.GetGridBounds(level, none, bounds));
    // The same array went through the refused calls above, so the exact count also shows that
    // those left nothing in it.
    ASSERT_EQ(bounds.GetSize(), 1000000);
    // The last index, 999999, is column 999 and row 999. Its lower left corner is (5095, 5195) and
    // its upper right one (5100, 5200).
    EXPECT_EQ(bounds[999999], QlRect2D(100 + 999 * 5, 200 + 1000 * 5, 100 + 1000 * 5, 200 + 999 * 5));
}

TEST_F(QlDatasetVectorTest, GridCellOrdering)
{
    ProbeDataset dataset(&source);
    struct Case {
        const char* name;
        std::vector<QlPoint> cells;
        std::vector<QlPoint> sorted;
        std::vector<std::pair<int, int>> expectedSorted;
        std::vector<std::pair<int, int>> expectedLeft;
    };
    // In the second case (1,1) leads to (7,0) over the rows, and from there (2,9) is passed over
    // for (2,1), since only row 1 is next to row 0. The fourth case starts from (5,5), the last
    // sorted cell, and not from (0,0), so (6,1) is taken and (8,8) stays.
    const Case cases[] = {
        {"one coordinate apart", {{5, 5}, {9, 6}, {20, 20}}, {}, {{5, 5}, {9, 6}}, {{20, 20}}},
        {"first of the list order", {{1, 1}, {7, 0}, {2, 9}, {2, 1}}, {}, {{1, 1}, {7, 0}, {2, 1}}, {{2, 9}}},
        {"back at the start", {{3, 3}, {4, 4}}, {{3, 3}, {2, 3}}, {{3, 3}, {2, 3}, {3, 3}}, {}},
        {"from the last sorted", {{8, 8}, {6, 1}}, {{0, 0}, {5, 5}}, {{0, 0}, {5, 5}, {6, 1}}, {{8, 8}}},
        {"a single cell", {{4, 4}}, {}, {{4, 4}}, {}},
    };
    for (const Case& c : cases) {
        QlArray<QlPoint> cells = Cells(c.cells), sorted = Cells(c.sorted);
        // Both arrays are input and output: sorted cells are added behind those already there, and
        // moved cells leave the list. Cells left over still give true.
        EXPECT_TRUE(dataset.GridMaybeSort(cells, sorted));
        EXPECT_EQ(Pairs(sorted), c.expectedSorted) << c.name;
        EXPECT_EQ(Pairs(cells), c.expectedLeft) << c.name;
    }
    // A complete sort is no error; a call without cells is one.
    EXPECT_TRUE(LoggedIds().empty());
    QlArray<QlPoint> none, sorted;
    // The call logs an id and yet answers true, so a caller cannot recognise the empty list by the
    // result.
    EXPECT_TRUE(dataset.GridMaybeSort(none, sorted));
    EXPECT_EQ(TakeInOrder("Src/Engine/QlDatasetVector"), std::vector<int>{18009});

    // The same moves as the plain walk on random lists.
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        // The coordinates reach from 0 to at most 8, for up to 25 cells. Such a small range brings
        // many duplicates, dead ends and returns to the start, where the two walks could most
        // easily differ.
        std::uniform_int_distribution<int> coordinate(0, 1 + round % 8);
        std::vector<QlPoint> cells, sortedPlain;
        const int n = 1 + round % 25;
        for (int i = 0; i < n; ++i)
            cells.emplace_back(coordinate(random), coordinate(random));
        if (round % 3 == 0)
            sortedPlain.emplace_back(coordinate(random), coordinate(random));
        // The copies have to be taken before the plain walk, which changes both of its lists.
        QlArray<QlPoint> base = Cells(cells), baseSorted = Cells(sortedPlain);
        PlainGridSort(cells, sortedPlain);
        dataset.GridMaybeSort(base, baseSorted);
        ASSERT_EQ(Pairs(baseSorted), Pairs(sortedPlain)) << round;
        // The remainder must agree in order too, since that order decides which neighbour a later
        // call would take.
        ASSERT_EQ(Pairs(base), Pairs(cells)) << round;
    }

    // A million cells in a chain, in scrambled list order: no recursion
    // runs out of stack, and every cell is moved.
    const int count = 1000000;
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i)
        order[size_t(i)] = i;
    // The first element stays out of the shuffle, so cell 0 is the seed and the chain can only be
    // followed upwards. From a seed in the middle the walk would run towards one end and leave the
    // other side behind.
    std::shuffle(order.begin() + 1, order.end(), std::mt19937(3));
    QlArray<QlPoint> chain;
    for (int i : order)
        chain.Add(QlPoint(2 * i, 0));
    QlArray<QlPoint> chained;
    ASSERT_TRUE(dataset.GridMaybeSort(chain, chained));
    // All rows are equal and the columns lie at least 2 apart, so nothing but the seed is moved.
    ASSERT_EQ(chained.GetSize(), 1);  // (0,0) touches no cell 2 columns away
    // The first sort left all cells but the seed in this array; they have to go before the second
    // chain is filled in.
    chain.RemoveAll();
    for (int i : order)
        chain.Add(QlPoint(i, 0));
    // A kept (0,0) would equal the first cell of the new chain. The sort would take that for the
    // return to the start and end at once, with the other cells dropped.
    chained.RemoveAll();
    ASSERT_TRUE(dataset.GridMaybeSort(chain, chained));
    EXPECT_EQ(chain.GetSize(), 0);
    ASSERT_EQ(chained.GetSize(), count);
    // After the seed 0, each cell has exactly one neighbour still waiting, the next higher column,
    // so the scrambled list must come out in ascending order.
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(chained[i].x, i);
}

TEST_F(QlDatasetVectorTest, SubDatasets)
{
    MemoryDataset* a = Dataset("Alpha", QlDataset::Point);
    MemoryDataset* b = Dataset("Beta", QlDataset::Point);
    MemoryDataset* b2 = Dataset("BETA2", QlDataset::Point);
    // The table name makes this dataset a second candidate for the lookup of beta, behind the one
    // added before it.
    b2->SetTableName("beta");
    QlSubDtArray subs;
    EXPECT_EQ(subs[0], nullptr);
    EXPECT_EQ(subs[QlString("Alpha")], nullptr);
    subs.Add(a);
    // An empty entry keeps its place: the datasets after it are found at 2 and 3, and the lookups
    // by name have to step over it.
    subs.Add(nullptr);
    subs.Add(b);
    subs.Add(b2);
    EXPECT_EQ(subs[0], a);
    EXPECT_EQ(subs[1], nullptr);
    EXPECT_EQ(subs[3], b2);
    // An index below zero or past the end answers null, just like the empty entry at 1.
    EXPECT_EQ(subs[-1], nullptr);
    EXPECT_EQ(subs[4], nullptr);
    EXPECT_EQ(subs[QlString("ALPHA")], a);
    EXPECT_EQ(subs[QlString("beta")], b);  // the first of that table name
    EXPECT_EQ(subs[QlString("Gamma")], nullptr);
    subs.RemoveAll();  // owns nothing: the data source deletes them

    // Only a network answers its first sub-dataset.
    ProbeDataset line(&source, QlDataset::Line);
    line.AddSubDataset(a);
    EXPECT_EQ(line.GetChildDataset(), nullptr);
    // Only the type changes while the sub-dataset stays in the list, so it is the type that
    // decides whether it is answered.
    line.GetInfo()->m_nType = QlDataset::Network;
    EXPECT_EQ(line.GetChildDataset(), a);
    ProbeDataset lonely(&source, QlDataset::Network);
    EXPECT_EQ(lonely.GetChildDataset(), nullptr);
}

TEST_F(QlDatasetVectorTest, RecordsetsReleasedFromTheLast)
{
    ProbeDataset dataset(&source);
    ASSERT_TRUE(dataset.Open());
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(dataset.Query(QlQueryDef()), nullptr);
    dataset.ReleaseAllRecordsets();
    // Going from the back, no release shifts the position of a recordset that is still waiting.
    EXPECT_EQ(dataset.released, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(dataset.GetRecordsetCount(), 0);
    dataset.ReleaseAllRecordsets();
    // The second call finds no recordsets, so the number of noted releases stays at three.
    EXPECT_EQ(dataset.released.size(), 3u);
}

TEST_F(QlDatasetVectorTest, HistoriesAndDestruction)
{
    // The histories are declared before the dataset and so are destroyed after it. They must
    // outlive it, because the dataset tells its registered histories of its end.
    QlDataHistory first, second;
    ProbeDataset dataset(&source);
    dataset.RegisterToDataset(&first);
    dataset.RegisterToDataset(&first);
    dataset.RegisterToDataset(nullptr);
    // The repeated registration and the null leave a single entry.
    EXPECT_EQ(dataset.HistoryCount(), 1);
    EXPECT_EQ(dataset.HistoryState(&first), 1);
    dataset.UnRegisterFromDataset(&second);
    // The states are 1 for an active entry, 0 for one that is kept but inactive, and -1 for a
    // history without an entry. Unregistering an unknown history adds none.
    EXPECT_EQ(dataset.HistoryState(&second), -1);
    dataset.UnRegisterFromDataset(&first);
    EXPECT_EQ(dataset.HistoryState(&first), 0);
    // Registering again makes the entry active again, so that the history
    // hears of the dataset's end.
    dataset.RegisterToDataset(&first);
    // The inactive entry is used again and no second one is added, so the history would not be
    // told twice.
    EXPECT_EQ(dataset.HistoryCount(), 1);
    EXPECT_EQ(dataset.HistoryState(&first), 1);
    dataset.RegisterToDataset(&second);
    EXPECT_EQ(dataset.HistoryCount(), 2);

    // Deleted through its table interface, the whole dataset goes.
    bool destroyed = false;
    // The pointer is to a base class, so the delete below reaches the dataset's destructor only
    // through a virtual one. The flag lives outside the object, where it can still be read
    // afterwards.
    QlTable* table = new ProbeDataset(&source, QlDataset::Region, 3, &destroyed);
    // The cast goes back down the inheritance one step at a time. With a history registered, the
    // deletion also runs through the part that tells the histories.
    static_cast<ProbeDataset*>(static_cast<QlDatasetVector*>(table))->RegisterToDataset(&first);
    delete table;
    EXPECT_TRUE(destroyed);
}
