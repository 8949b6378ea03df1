// The Oracle edit recordset's writes into data versions on the kit's server:
// first and later edits of stored records and new records per index kind,
// checked against the version tables and the version's view computed by
// SQL; queries through the view; two connections posting overlapping
// versions; the commit rule and the refusals of bad input.
#include "OrcBoxRecords.h"
#include "OrcEditTestAccess.h"
#include "OrcTestAccess.h"

#include "Engine/QlCheckConflict.h"
#include "Engine/QlTLQuadTree.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/QlOrcDatasetVectorVersion.h"
#include "OrcEngine/QlOrcEditRecordset.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Qel;
using OrcTestKit::Box;
using OrcTestKit::Square;
using Rows = std::vector<std::vector<std::string>>;

namespace {

const int kVersionFlag = 0x40000;

class QlOrcEditRecordsetVersionTest : public OrcTestKit::BoxSuite {
protected:
    void SetUp() override
    {
        Start("qlorceditrecordsetversiontest");
        source.GetConnectionInfo().m_bTransacted = true;
    }
    void TearDown() override
    {
        for (auto& t : tiles)
            QlOrcDatasetVectorTestAccess::Unlist(*t.first, t.second);
    }
    std::vector<std::pair<QlOrcDatasetVector*, QlOrcDatasetVector*>> tiles;
    std::string TileCount(QlOrcDatasetVector* d, int tile)
    {
        return One("select VnRecordCount from " + std::string(d->GetMiniatureDtName().Cstr()) + " where VnID = " +
                   std::to_string(tile));
    }

    // A new version of the data source, current from then on.
    int NewVersion(QlOrcDataSource& on, const char* name)
    {
        QlString n = name, none;
        EXPECT_TRUE(on.CreateDataVersion(n, none));
        return on.GetDataversionID();
    }
    // 30 boxes of side 2 on a 6 x 5 grid, ids 1 to 30, a text field Name
    // ("n<id>") and Note ("x"), the index of the kind, registered for
    // versions; IDs of new records from 1000.
    QlOrcDatasetVector* Versioned(const std::string& name, int kind, int count = 30)
    {
        auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name.c_str(), 5)));
        EXPECT_NE(d, nullptr);
        if (!d)
            return nullptr;
        EXPECT_TRUE(d->CreateField("Name", QlFieldInfo::Text, 20, 0));
        EXPECT_TRUE(d->CreateField("Note", QlFieldInfo::Text, 20, 0));
        if (kind == IndexLibTile) {
            EXPECT_TRUE(Sql("alter table " + Table(d) + " add VnLibTileID int default 0"));
            EXPECT_TRUE(d->QueryFieldInfos());
        }
        std::vector<Box> boxes;
        for (int i = 0; i < count; ++i) {
            const double x = 5 + (i % 6) * 16, y = 5 + (i / 6 % 5) * 18 + (i / 30) * 0.01;
            boxes.push_back({i + 1, x, y + 2, x + 2, y});
        }
        if (count > 0)
            Fill(d, boxes);
        EXPECT_TRUE(Sql("update " + Table(d) + " set Name = 'n' || VnID, Note = 'x'"));
        EXPECT_TRUE(Sql("alter sequence " + std::string(d->GetSequenceName().Cstr()) + " restart with 1000"));
        if (kind == IndexLibTile) {
            // The tile table as the tile build leaves it: every record in
            // tile 2, tile 1 empty.
            EXPECT_TRUE(Sql("update " + Table(d) + " set VnLibTileID = 2"));
            auto* library = static_cast<QlOrcDatasetVector*>(
                source.CreateDatasetVector(Info(d->GetMiniatureDtName().Cstr(), 5)));
            EXPECT_NE(library, nullptr);
            if (!library)
                return nullptr;
            EXPECT_TRUE(Sql("alter table " + Table(library) + " add VnRecordCount int default 0"));
            EXPECT_TRUE(Sql("alter table " + Table(library) + " add VnVersion int default 0"));
            Fill(library, {{1, 0, 10, 10, 0}, {2, 0, 100, 130, 0}});
            EXPECT_TRUE(Sql("update " + Table(library) + " set VnRecordCount = case VnID when 2 then " +
                            std::to_string(count) + " else 0 end, VnVersion = 5"));
            QlOrcDatasetVectorTestAccess::List(*d, library);
            tiles.emplace_back(d, library);
            EXPECT_TRUE(Sql("update VnRegister set VnIndexType = 4 where VnDatasetID = " + Id(d)));
            d->GetInfo()->m_nIndexType = IndexLibTile;
        } else {
            Index(d, kind);
        }
        EXPECT_TRUE(Sql("update VnRegister set VnOption = coalesce(VnOption, 0) | " + std::to_string(kVersionFlag) +
                        " where VnDatasetID = " + Id(d)));
        d->SetFlag(kVersionFlag, 1);
        EXPECT_TRUE(QlOrcDatasetVectorVersion(d).RegisterOption(kVersionFlag));
        EXPECT_TRUE(source.GetConnection()->TransCommit());
        return d;
    }
    static std::string Id(QlOrcDatasetVector* d) { return std::to_string(d->GetID()); }
    static std::string Data(QlOrcDatasetVector* d) { return d->GetDVATabName().Cstr(); }
    static std::string Edits(QlOrcDatasetVector* d) { return d->GetDVDTabName().Cstr(); }
    static std::string Grids(QlOrcDatasetVector* d) { return d->GetDVAIndexTabName().Cstr(); }

    static const char* Columns() { return "VnID,Name,Note,VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnGeometry"; }
    Rows Main(QlOrcDatasetVector* d)
    {
        return Read(std::string("select ") + Columns() + " from " + Table(d) + " order by 1");
    }
    // Brute force: the version's view, the main rows it did not change and
    // its rows.
    Rows View(QlOrcDatasetVector* d, int v)
    {
        const std::string version = std::to_string(v);
        return Read(std::string("select ") + Columns() + " from " + Table(d) + " where VnID not in (select VnID from " +
                    Edits(d) + " where VnDataVersionID = " + version + ") union all select " + Columns() + " from " +
                    Data(d) + " where VnDataVersionID = " + version + " order by 1");
    }
    std::set<int> ViewIDs(QlOrcDatasetVector* d, int v)
    {
        std::set<int> ids;
        for (const auto& row : View(d, v))
            ids.insert(std::atoi(row[0].c_str()));
        return ids;
    }
    // The version's rows of a record: state rows, record rows, grid rows.
    std::string StateRows(QlOrcDatasetVector* d, int v, int id)
    {
        std::string out;
        for (const auto& row : Read("select VnEditState from " + Edits(d) + " where VnID = " + std::to_string(id) +
                                    " and VnDataVersionID = " + std::to_string(v)))
            out += row[0] + ";";
        return out;
    }
    long long DataRows(QlOrcDatasetVector* d, int v, int id)
    {
        return Number("select count(*) from " + Data(d) + " where VnID = " + std::to_string(id) +
                      " and VnDataVersionID = " + std::to_string(v));
    }
    std::string DataValue(QlOrcDatasetVector* d, int v, int id, const std::string& column)
    {
        return One("select " + column + " from " + Data(d) + " where VnID = " + std::to_string(id) +
                   " and VnDataVersionID = " + std::to_string(v));
    }
    double DataNumber(QlOrcDatasetVector* d, int v, int id, const std::string& column)
    {
        return std::atof(DataValue(d, v, id, column).c_str());
    }
    std::string MainValue(QlOrcDatasetVector* d, int id, const std::string& column)
    {
        return One("select " + column + " from " + Table(d) + " where VnID = " + std::to_string(id));
    }
    // The version's grid rows of a record as "x,y,w,n,e,s;" in cell order.
    std::string GridRows(QlOrcDatasetVector* d, int v, int id)
    {
        std::string out;
        for (const auto& row : Read("select VnGX, VnGY, VnGW, VnGN, VnGE, VnGS from " + Grids(d) + " where VnOID = " +
                                    std::to_string(id) + " and VnDataVersionID = " + std::to_string(v) +
                                    " order by 1, 2"))
            out += row[0] + "," + row[1] + "," + Num(std::atof(row[2].c_str())) + "," + Num(std::atof(row[3].c_str())) +
                   "," + Num(std::atof(row[4].c_str())) + "," + Num(std::atof(row[5].c_str())) + ";";
        return out;
    }
    // The cells of a geometry over the dataset's grid, as GridRows gives
    // them.
    static std::string Cells(QlOrcDatasetVector* d, QlGeometry& g)
    {
        const QlDatasetVectorInfo& info = *d->GetInfo();
        const double sizes[3] = {info.m_dGridSize1, info.m_dGridSize2, info.m_dGridSize3};
        std::vector<QlPoint> cells;
        QlGeoOperator::ComputeGridCells(&g, info.m_gridOrigin, sizes, info.m_dGridRatio, cells);
        std::set<std::pair<int, int>> sorted;
        for (const QlPoint& c : cells)
            sorted.insert({c.x, c.y});
        const QlRect2D b = g.GetBounds();
        std::string out;
        for (const auto& c : sorted)
            out += std::to_string(c.first) + "," + std::to_string(c.second) + "," + Num(b.left) + "," + Num(b.top) +
                   "," + Num(b.right) + "," + Num(b.bottom) + ";";
        return out;
    }
    static std::string Num(double x) { return std::to_string(x); }
    // The level-5 key of bounds over the R-tree's key grid.
    static int Key(QlOrcDatasetVector* d, const QlRect2D& bounds)
    {
        QlTLQuadTree grid;
        grid.SetEntireBounds(QlOrcSpatialIndex::KeyGrid(d->GetInfo()->m_indexBounds), 5);
        return grid.GetKeyByBounds(bounds);
    }
    std::string Extension(QlOrcDatasetVector* d, int v)
    {
        const Rows r = Read("select VnRecordCount, VnLeft, VnTop, VnRight, VnBottom from VnExtInfo where "
                            "VnDatasetID = " + Id(d) + " and VnActionID = " + std::to_string(v));
        if (r.size() != 1)
            return "<" + std::to_string(r.size()) + " rows>";
        auto number = [](const std::string& s) { return std::to_string(std::atof(s.c_str())); };
        return r[0][0] + " " + number(r[0][1]) + " " + number(r[0][2]) + " " + number(r[0][3]) + " " +
               number(r[0][4]);
    }
    static std::string Extent(int count, const QlRect2D& r)
    {
        return std::to_string(count) + " " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
               std::to_string(r.right) + " " + std::to_string(r.bottom);
    }
    // A stored record deleted in the version as the version's delete
    // leaves it: a state row 3 and the count lowered.
    void Deleted(QlOrcDatasetVector* d, int v, int id)
    {
        ASSERT_TRUE(Sql("insert into " + Edits(d) + " (VnID,VnDataVersionID,VnEditState) values (" +
                        std::to_string(id) + "," + std::to_string(v) + ",3)"));
        ASSERT_TRUE(Sql("update VnExtInfo set VnRecordCount = VnRecordCount - 1 where VnDatasetID = " + Id(d) +
                        " and VnActionID = " + std::to_string(v)));
    }
    // Every version row of the dataset, for "nothing written".
    long long VersionRows(QlOrcDatasetVector* d)
    {
        return Number("select (select count(*) from " + Data(d) + ") + (select count(*) from " + Edits(d) +
                      ") + (select count(*) from " + Grids(d) + ")");
    }

    // An edit of the record through a recordset: a new geometry when given,
    // the values, then Update's answer.
    int EditRecord(QlOrcEditRecordset& r, int id, QlGeometry* geometry, const char* name,
                   bool noteNull = false)
    {
        EXPECT_TRUE(r.SeekID(id));
        EXPECT_EQ(r.GetID(), id);
        EXPECT_TRUE(r.Edit());
        if (geometry) {
            EXPECT_TRUE(r.SetGeometry(*geometry));
        }
        if (name) {
            EXPECT_TRUE(r.SetFieldValue("Name", QlString(name)));
        }
        if (noteNull) {
            EXPECT_TRUE(r.SetFieldValueNull("Note"));
        }
        return r.Update();
    }
    // The IDs a bounds query of the dataset gives (an edit recordset or a
    // read recordset); {-1} when it fails.
    static std::set<int> BoundsIDs(QlOrcDatasetVector* d, const QlRect2D& rect, bool dynamic)
    {
        QlQueryDef q = Query();
        q.m_nQueryType = QlQueryDef::Bounds;
        q.m_bounds = rect;
        if (!dynamic)
            q.m_nCursorType = QlQueryDef::OpenStatic;
        QlRecordset* rs = d->Query(q);
        if (!rs)
            return {-1};
        std::set<int> ids;
        for (bool on = rs->MoveFirst(); on && !rs->IsEOF(); on = rs->MoveNext())
            ids.insert(rs->GetID());
        d->ReleaseRecordset(rs);
        return ids;
    }
    int AddRecord(QlOrcEditRecordset& r, QlGeometry& geometry, const char* name)
    {
        EXPECT_EQ(r.AddNew(&geometry, 0), 1);
        EXPECT_TRUE(r.SetFieldValue("Name", QlString(name)));
        return r.Update();
    }
};

// ---- The scenarios per index kind ---------------------------------------------------------------

// On each index kind, in version 2: a first geometry edit of record 5, a
// second edit of it, an edit of record 6's values alone (one set to NULL),
// and a new record; after each the version's tables against what the step
// must leave, the main table unchanged; then the version's view seen by
// the recordsets, and a post that leaves the main table equal to it.
TEST_F(QlOrcEditRecordsetVersionTest, EditsAndAddsWriteTheVersionTablesPerIndexKind)
{
    QL_PG_REQUIRE();
    const int kinds[] = {IndexNone, IndexRTree, IndexQuadTreeKey, IndexLibTile, IndexDynamicGrid};
    int n = 0;
    for (int kind : kinds) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        QlOrcDatasetVector* d = Versioned("Scene" + std::to_string(n++), kind);
        ASSERT_NE(d, nullptr);
        QlOrcDataSourceTestAccess::SetDataVersion(source, 0);
        NewVersion(source, ("One" + std::to_string(n)).c_str());
        const int v = NewVersion(source, ("Two" + std::to_string(n)).c_str());
        ASSERT_GE(v, 2);
        const Rows main = Main(d);
        const std::string mainRegister = One("select VnIndexLevel || ':' || VnRecordCount from VnRegister where "
                                             "VnDatasetID = " + Id(d));
        QlOrcEditRecordset r(d);
        ASSERT_TRUE(r.Create(Query()));
        ASSERT_EQ(r.GetRecordCount(), 30);

        // First edit with a geometry: the state row, the copied and updated
        // row; the version's extent widened.
        QlGeoRegion first = Square(120, 60, 3);
        ASSERT_EQ(EditRecord(r, 5, &first, "first"), 5);
        EXPECT_EQ(StateRows(d, v, 5), "2;");
        EXPECT_EQ(DataRows(d, v, 5), 1);
        EXPECT_EQ(DataValue(d, v, 5, "Name"), "first");
        EXPECT_EQ(DataValue(d, v, 5, "Note"), "x");
        EXPECT_EQ(DataNumber(d, v, 5, "VnSdriW"), 120);
        EXPECT_EQ(DataNumber(d, v, 5, "VnSdriN"), 63);
        EXPECT_EQ(Main(d), main);
        EXPECT_EQ(Extension(d, v), Extent(0, QlRect2D(5, 79, 123, 5)));
        if (kind == IndexRTree) {
            EXPECT_EQ(DataValue(d, v, 5, "VnKey"), std::to_string(Key(d, first.GetBounds())));
            EXPECT_EQ(d->GetInfo()->m_nIndexLevel, -1);
            EXPECT_EQ(Number("select VnIndexLevel from VnRegister where VnDatasetID = " + Id(d)), -1);
        }
        if (kind == IndexLibTile) {
            EXPECT_EQ(DataValue(d, v, 5, "VnLibTileID"), "1");
        }
        if (kind == IndexDynamicGrid) {
            EXPECT_EQ(GridRows(d, v, 5), Cells(d, first));
        } else {
            EXPECT_EQ(GridRows(d, v, 5), "");
        }

        // Second edit: the record's row only; its old cells go.
        const std::string stateInsert = Edits(d) + " (VnID,VnDataVersionID,VnEditState) values";
        const size_t states = SentWith(stateInsert);
        QlGeoRegion second = Square(70, 10, 2);
        ASSERT_EQ(EditRecord(r, 5, &second, "second"), 5);
        EXPECT_EQ(SentWith(stateInsert), states);
        EXPECT_EQ(StateRows(d, v, 5), "2;");
        EXPECT_EQ(DataRows(d, v, 5), 1);
        EXPECT_EQ(DataValue(d, v, 5, "Name"), "second");
        EXPECT_EQ(DataNumber(d, v, 5, "VnSdriE"), 72);
        if (kind == IndexRTree) {
            EXPECT_EQ(DataValue(d, v, 5, "VnKey"), std::to_string(Key(d, second.GetBounds())));
        }
        if (kind == IndexDynamicGrid) {
            EXPECT_EQ(GridRows(d, v, 5), Cells(d, second));
        }
        EXPECT_EQ(Main(d), main);

        // Values alone, a NULL among them: copied with the geometry first.
        ASSERT_EQ(EditRecord(r, 6, nullptr, "values", true), 6);
        EXPECT_EQ(StateRows(d, v, 6), "2;");
        EXPECT_EQ(DataValue(d, v, 6, "Name"), "values");
        EXPECT_EQ(DataValue(d, v, 6, "coalesce(Note, 'null')"), "null");
        EXPECT_EQ(DataValue(d, v, 6, "VnGeometry"), MainValue(d, 6, "VnGeometry"));
        EXPECT_EQ(DataValue(d, v, 6, "VnSdriW"), MainValue(d, 6, "VnSdriW"));
        if (kind == IndexRTree) {
            const QlRect2D at(std::atof(MainValue(d, 6, "VnSdriW").c_str()),
                              std::atof(MainValue(d, 6, "VnSdriN").c_str()),
                              std::atof(MainValue(d, 6, "VnSdriE").c_str()),
                              std::atof(MainValue(d, 6, "VnSdriS").c_str()));
            EXPECT_EQ(DataValue(d, v, 6, "VnKey"), std::to_string(Key(d, at)));
        }
        if (kind == IndexLibTile) {
            EXPECT_EQ(DataValue(d, v, 6, "VnLibTileID"), "1");
        }
        if (kind == IndexDynamicGrid) {
            EXPECT_NE(GridRows(d, v, 6), "");
            EXPECT_EQ(Number("select count(*) from " + Grids(d) + " where VnOID = 6"),
                      Number("select count(*) from VN_GDX_" + Id(d) + " where VnOID = 6"));
        }

        // A new record: a row of the version with the sequence's ID, the
        // count raised.
        QlGeoRegion added = Square(40, 40, 1);
        const int id = AddRecord(r, added, "added");
        ASSERT_EQ(id, 1000);
        EXPECT_EQ(r.GetID(), 1000);
        EXPECT_EQ(r.GetRecordCount(), 31);
        EXPECT_EQ(StateRows(d, v, id), "");
        EXPECT_EQ(DataRows(d, v, id), 1);
        EXPECT_EQ(DataValue(d, v, id, "Name"), "added");
        EXPECT_EQ(Extension(d, v), Extent(1, QlRect2D(5, 79, 123, 5)));
        EXPECT_EQ(d->GetObjectCount(), 31);
        if (kind == IndexDynamicGrid) {
            EXPECT_EQ(GridRows(d, v, id), Cells(d, added));
        }
        if (kind == IndexLibTile) {
            EXPECT_EQ(DataValue(d, v, id, "VnLibTileID"), "1");
        }
        EXPECT_EQ(Main(d), main);
        if (kind != IndexRTree) {
            EXPECT_EQ(One("select VnIndexLevel || ':' || VnRecordCount from VnRegister where VnDatasetID = " + Id(d)),
                      mainRegister);
        }

        // The recordsets see the version: its values, its records.
        QlVariant value;
        ASSERT_TRUE(r.SeekID(5));
        ASSERT_TRUE(r.GetFieldValue("Name", value));
        EXPECT_STREQ(value.ToString().Cstr(), "second");
        QlOrcEditRecordset fresh(d);
        ASSERT_TRUE(fresh.Create(Query()));
        EXPECT_EQ(fresh.GetRecordCount(), 31);
        std::set<int> seen;
        for (bool on = fresh.MoveFirst(); on && !fresh.IsEOF(); on = fresh.MoveNext())
            seen.insert(fresh.GetID());
        EXPECT_EQ(seen, ViewIDs(d, v));
        ASSERT_TRUE(fresh.SeekID(6));
        ASSERT_TRUE(fresh.GetFieldValue("Name", value));
        EXPECT_STREQ(value.ToString().Cstr(), "values");
        QlGeometry* shown = nullptr;
        ASSERT_TRUE(fresh.SeekID(5));
        ASSERT_TRUE(fresh.GetGeometry(shown));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->GetBounds(), second.GetBounds());
        delete shown;
        for (bool dynamic : {true, false}) {
            SCOPED_TRACE(dynamic ? "edit recordset" : "read recordset");
            EXPECT_EQ(BoundsIDs(d, QlRect2D(69.5, 12.5, 72.5, 9.5), dynamic), (std::set<int>{5}));
            EXPECT_EQ(BoundsIDs(d, QlRect2D(39.5, 41.5, 41.5, 39.5), dynamic), (std::set<int>{id}));
            // Record 5's stored place (box 5 at (69, 7) to (71, 5)).
            EXPECT_EQ(BoundsIDs(d, QlRect2D(68.5, 7.5, 69.5, 4.5), dynamic), (std::set<int>{}));
            EXPECT_EQ(BoundsIDs(d, QlRect2D(84.5, 7.5, 87.5, 4.5), dynamic), (std::set<int>{6}));
        }

        // Posted: the main table is the view.
        const Rows view = View(d, v);
        QlArray<QlCheckConflict> conflicts;
        ASSERT_TRUE(d->PostToMainVersion(v, QlPostOption(0), conflicts));
        EXPECT_EQ(conflicts.GetSize(), 0);
        EXPECT_EQ(Main(d), view);
        if (kind == IndexLibTile) {
            EXPECT_EQ(TileCount(d, 2), "28");
            EXPECT_EQ(TileCount(d, 1), "3");
            EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnLibTileID = 1"), 3);
        }
        // The index finds the posted records where the version put them.
        if (kind == IndexRTree || kind == IndexQuadTreeKey || kind == IndexDynamicGrid) {
            EXPECT_TRUE(Found(d, second.GetBounds()).count(5));
            EXPECT_TRUE(Found(d, added.GetBounds()).count(id));
            EXPECT_TRUE(Found(d, QlRect2D(85, 7, 87, 5)).count(6));
            if (kind != IndexQuadTreeKey) {
                EXPECT_FALSE(Found(d, QlRect2D(69, 7, 71, 5)).count(5));
            }
        }
        r.Close();
        fresh.Close();
    }
}

// ---- The version's extent ------------------------------------------------------------------

// The first record of an empty dataset sets the extent to its own bounds;
// one inside only counts; one outside widens what the row holds, also what
// another writer of the version widened meanwhile.
TEST_F(QlOrcEditRecordsetVersionTest, FirstAddSetsTheExtentLaterOnesWidenIt)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Versioned("Empty", IndexNone, 0);
    ASSERT_NE(d, nullptr);
    const int v = NewVersion(source, "Adds");
    ASSERT_EQ(d->GetObjectCount(), 0);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(Query()));
    QlGeoRegion first = Square(10.123456789, 20.987654321, 1);
    ASSERT_GT(AddRecord(r, first, "first"), 0);
    EXPECT_EQ(Extension(d, v), Extent(1, first.GetBounds()));
    EXPECT_EQ(d->GetInfo()->m_bounds, first.GetBounds());
    QlGeoRegion inside = Square(10.5, 21.2, 0.2);
    ASSERT_GT(AddRecord(r, inside, "inside"), 0);
    EXPECT_EQ(Extension(d, v), Extent(2, first.GetBounds()));
    // Another writer widened the left side.
    ASSERT_TRUE(Sql("update VnExtInfo set VnLeft = -500 where VnDatasetID = " + Id(d)));
    QlGeoRegion right = Square(30, 21, 1);
    ASSERT_GT(AddRecord(r, right, "right"), 0);
    EXPECT_EQ(Extension(d, v), Extent(3, QlRect2D(-500, 22, 31, 20.987654321)));
    EXPECT_EQ(d->GetObjectCount(), 3);
    // The main register saw nothing.
    EXPECT_EQ(Number("select VnRecordCount from VnRegister where VnDatasetID = " + Id(d)), 0);
}

// ---- The R-tree's level -------------------------------------------------------------------------

// Stored records keyed outside the leaves keep level 5, and the R-tree
// queries still find them after versioned edits.
TEST_F(QlOrcEditRecordsetVersionTest, RTreeKeepsLevelFiveWhileRecordsAreKeyedOutside)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Versioned("Outside", IndexRTree);
    ASSERT_NE(d, nullptr);
    // Record 30 kept outside the leaves, as the upkeep keys a record no
    // leaf contains.
    const QlRect2D at(85, 79, 87, 77);
    ASSERT_TRUE(Sql("update " + Table(d) + " set VnKey = " + std::to_string(Key(d, at)) + " where VnID = 30"));
    ASSERT_TRUE(QlOrcSpatialIndex(d).UpdateRTreeItem(30, 16, QlRect2D(85, 79, 87, 77), QlRect2D(85, 79, 87, 77)));
    ASSERT_TRUE(Sql("update VnRegister set VnIndexLevel = 5 where VnDatasetID = " + Id(d)));
    d->GetInfo()->m_nIndexLevel = 5;
    source.GetConnection()->TransCommit();
    ASSERT_TRUE(Found(d, at).count(30));
    const int v = NewVersion(source, "Keys");
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(Query()));
    QlGeoRegion moved = Square(50, 50, 1);
    ASSERT_EQ(EditRecord(r, 3, &moved, "moved"), 3);
    EXPECT_EQ(d->GetInfo()->m_nIndexLevel, 5);
    EXPECT_EQ(Number("select VnIndexLevel from VnRegister where VnDatasetID = " + Id(d)), 5);
    EXPECT_EQ(DataValue(d, v, 3, "VnKey"), std::to_string(Key(d, moved.GetBounds())));
    EXPECT_TRUE(Found(d, at).count(30));
    // Bounds queries of the version find the outside record, the moved one
    // at its new place and not at its old one.
    for (bool dynamic : {true, false}) {
        SCOPED_TRACE(dynamic ? "edit recordset" : "read recordset");
        EXPECT_EQ(BoundsIDs(d, QlRect2D(84.5, 79.5, 87.5, 76.5), dynamic), (std::set<int>{30}));
        EXPECT_EQ(BoundsIDs(d, QlRect2D(49.5, 51.5, 51.5, 49.5), dynamic), (std::set<int>{3}));
        EXPECT_EQ(BoundsIDs(d, QlRect2D(36.5, 7.5, 39.5, 4.5), dynamic), (std::set<int>{}));
    }
}

// ---- Bad input -----------------------------------------------------------------------------------

// No current version; a record deleted in the version; a version deleted
// while current; a record gone from the dataset: nothing written, the
// edit ended, the reason logged.
TEST_F(QlOrcEditRecordsetVersionTest, RefusalsWriteNothing)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Versioned("Refused", IndexDynamicGrid);
    ASSERT_NE(d, nullptr);
    const int v = NewVersion(source, "Refusals");
    const Rows main = Main(d);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(Query()));

    // No current version by the time of the update.
    ASSERT_TRUE(r.SeekID(5));
    ASSERT_TRUE(r.Edit());
    QlGeoRegion g = Square(60, 60, 1);
    ASSERT_TRUE(r.SetGeometry(g));
    QlOrcDataSourceTestAccess::SetDataVersion(source, 0);
    log.Reset();
    EXPECT_EQ(r.Update(), -1);
    EXPECT_EQ(log.Count(400, 29792), 1);
    EXPECT_EQ(r.GetEditMode(), QlRecordset::EditNone);
    EXPECT_EQ(VersionRows(d), 0);
    QlOrcDataSourceTestAccess::SetDataVersion(source, v);

    // Deleted in the version (as the version's delete leaves it).
    Deleted(d, v, 7);
    log.Reset();
    EXPECT_EQ(EditRecord(r, 7, &g, "again"), -1);
    EXPECT_EQ(log.Count(400, 39850), 1);
    EXPECT_EQ(StateRows(d, v, 7), "3;");
    EXPECT_EQ(DataRows(d, v, 7), 0);
    EXPECT_EQ(GridRows(d, v, 7), "");

    // Gone from the dataset (another version's post removed it).
    ASSERT_TRUE(Sql("delete from " + Table(d) + " where VnID = 8"));
    log.Reset();
    EXPECT_EQ(EditRecord(r, 8, &g, "gone"), -1);
    EXPECT_EQ(log.Count(400, 39851), 1);
    EXPECT_EQ(StateRows(d, v, 8), "");
    EXPECT_EQ(DataRows(d, v, 8), 0);

    // The version deleted by another data source while current here.
    ASSERT_TRUE(Sql("delete from VnExtInfo where VnActionID = " + std::to_string(v)));
    ASSERT_TRUE(Sql("delete from VnVersions where VnVersionID = " + std::to_string(v)));
    const long long before = VersionRows(d);
    log.Reset();
    EXPECT_EQ(EditRecord(r, 9, &g, "deleted version"), -1);
    EXPECT_EQ(log.Count(400, 39852), 1);
    QlGeoRegion add = Square(1, 1, 1);
    EXPECT_EQ(AddRecord(r, add, "deleted version"), -1);
    EXPECT_EQ(VersionRows(d), before);
    EXPECT_EQ(r.GetRecordCount(), 30);
    Rows without8 = main;
    without8.erase(without8.begin() + 7);
    EXPECT_EQ(Main(d), without8);
}

// Inside a transaction of the data source the writes are its own: a
// rollback leaves no version row, and the state rows are not committed on
// their own. A failing write outside one leaves nothing behind either.
TEST_F(QlOrcEditRecordsetVersionTest, WritesFollowTheCommitRule)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Versioned("Rule", IndexDynamicGrid);
    ASSERT_NE(d, nullptr);
    const int v = NewVersion(source, "Rule");
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(Query()));
    ASSERT_TRUE(source.BeginTrans());
    QlGeoRegion g = Square(60, 60, 1);
    ASSERT_EQ(EditRecord(r, 5, &g, "in transaction"), 5);
    ASSERT_EQ(EditRecord(r, 6, nullptr, "values"), 6);
    // Nothing is seen by another connection yet.
    EXPECT_EQ(VersionRows(d), 0);
    source.Rollback();
    EXPECT_EQ(VersionRows(d), 0);
    EXPECT_EQ(Extension(d, v).substr(0, 2), "0 ");

    // Outside one: the grid insert fails after the state row and the copy.
    ASSERT_TRUE(Sql("alter table " + Grids(d) + " add constraint no_cells check (VnOID < 0)"));
    EXPECT_EQ(EditRecord(r, 5, &g, "failing"), 0);
    EXPECT_EQ(VersionRows(d), 0);
    ASSERT_TRUE(Sql("alter table " + Grids(d) + " drop constraint no_cells"));
    ASSERT_EQ(EditRecord(r, 5, &g, "then"), 5);
    EXPECT_EQ(StateRows(d, v, 5), "2;");
}

// A geometry larger than the largest size registered: the copy of a stored
// record reads it whole, and a new geometry larger than the buffers is
// written whole.
TEST_F(QlOrcEditRecordsetVersionTest, GeometriesBeyondTheBuffers)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Versioned("Large", IndexNone);
    ASSERT_NE(d, nullptr);
    const int v = NewVersion(source, "Large");
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(Query()));
    // The registered largest size falls behind the stored geometries.
    QlOrcDatasetVectorTestAccess::SetMaxGeoSize(*d, 16);
    ASSERT_EQ(EditRecord(r, 4, nullptr, "values"), 4);
    EXPECT_EQ(DataValue(d, v, 4, "VnGeometry"), MainValue(d, 4, "VnGeometry"));
    std::vector<QlPoint2D> ring;
    for (int i = 0; i < 2000; ++i)
        ring.push_back({10 + 5 * std::cos(i * 0.00314), 10 + 5 * std::sin(i * 0.00314)});
    ring.push_back(ring.front());
    QlGeoRegion large;
    ASSERT_TRUE(large.Make(ring.data(), int(ring.size())));
    ASSERT_EQ(EditRecord(r, 4, &large, "large"), 4);
    ASSERT_TRUE(r.SeekID(4));
    QlGeometry* read = nullptr;
    ASSERT_TRUE(r.GetGeometry(read));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetBounds(), large.GetBounds());
    delete read;
    EXPECT_GT(Number("select length(VnGeometry) from " + Data(d) + " where VnID = 4"), 2000 * 16);
}

// Ten thousand edits in one transaction of the data source, committed once.
TEST_F(QlOrcEditRecordsetVersionTest, TenThousandEditsInOneTransaction)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Versioned("Many", IndexNone, 10000);
    ASSERT_NE(d, nullptr);
    const int v = NewVersion(source, "Many");
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(Query()));
    ASSERT_EQ(r.GetRecordCount(), 10000);
    ASSERT_TRUE(source.BeginTrans());
    int written = 0;
    for (bool on = r.MoveFirst(); on && !r.IsEOF(); on = r.MoveNext()) {
        ASSERT_TRUE(r.Edit());
        ASSERT_TRUE(r.SetFieldValue("Note", QlString("edited")));
        written += r.Update() > 0;
    }
    source.Commit();
    EXPECT_EQ(written, 10000);
    EXPECT_EQ(Number("select count(*) from " + Edits(d) + " where VnEditState = 2"), 10000);
    EXPECT_EQ(Number("select count(*) from " + Data(d) + " where Note = 'edited' and VnGeometry is not null"), 10000);
    EXPECT_EQ(Number("select count(*) from " + Table(d) + " where Note = 'edited'"), 0);
    (void)v;
}

// ---- Two connections --------------------------------------------------------------------------

// Two data sources, each with a version of its own, editing the same
// records: the first post goes in; the second with option 1 lists exactly
// the overlapping records with their kinds and posts nothing; with option 2
// the first's edits win and the second's other edits go in; nothing else
// is lost.
TEST_F(QlOrcEditRecordsetVersionTest, TwoConnectionsPostOverlappingVersions)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Versioned("Shared", IndexRTree);
    ASSERT_NE(d, nullptr);
    const int one = NewVersion(source, "One");
    QlOrcDataSource other;
    other.GetConnectionInfo() = source.GetConnectionInfo();
    ASSERT_TRUE(other.Open());
    auto* theirs = static_cast<QlOrcDatasetVector*>(other.GetDataset(d->GetName()));
    ASSERT_NE(theirs, nullptr);
    ASSERT_TRUE(theirs->Open());
    const int two = NewVersion(other, "Two");
    ASSERT_NE(two, one);
    ASSERT_EQ(source.GetDataversionID(), one);

    // Version one: records 1 and 2 moved, 3 renamed, 6 deleted (as the
    // version's delete leaves it), one new record.
    QlOrcEditRecordset mine(d);
    ASSERT_TRUE(mine.Create(Query()));
    QlGeoRegion a1 = Square(110, 10, 1), a2 = Square(110, 20, 1), added = Square(110, 30, 1);
    ASSERT_EQ(EditRecord(mine, 1, &a1, "one"), 1);
    ASSERT_EQ(EditRecord(mine, 2, &a2, "one"), 2);
    ASSERT_EQ(EditRecord(mine, 3, nullptr, "one"), 3);
    const int addedOne = AddRecord(mine, added, "one");
    ASSERT_GT(addedOne, 0);
    Deleted(d, one, 6);
    // Version two, on the other connection: 2 and 3 changed too, 6 changed,
    // 1 deleted, 4 moved, a new record.
    QlOrcEditRecordset yours(theirs);
    ASSERT_TRUE(yours.Create(Query()));
    QlGeoRegion b2 = Square(120, 20, 1), b4 = Square(120, 40, 1), added2 = Square(120, 50, 1);
    ASSERT_EQ(EditRecord(yours, 2, &b2, "two"), 2);
    ASSERT_EQ(EditRecord(yours, 3, nullptr, "two"), 3);
    ASSERT_EQ(EditRecord(yours, 4, &b4, "two"), 4);
    ASSERT_EQ(EditRecord(yours, 6, nullptr, "two"), 6);
    const int addedTwo = AddRecord(yours, added2, "two");
    ASSERT_GT(addedTwo, addedOne);
    Deleted(d, two, 1);
    // Version two's edits were made before version one is posted: the
    // clock of the edit rows counts whole seconds.
    ASSERT_TRUE(Sql("update " + Edits(d) + " set VnUpdateTime = VnUpdateTime - interval '1 minute' where "
                    "VnDataVersionID = " + std::to_string(two)));
    const Rows twoRows = Read("select " + std::string(Columns()) + " from " + Data(d) + " where VnDataVersionID = " +
                              std::to_string(two) + " order by 1");

    const Rows viewOne = View(d, one);
    QlArray<QlCheckConflict> conflicts;
    ASSERT_TRUE(d->PostToMainVersion(one, QlPostOption(1), conflicts));
    EXPECT_EQ(conflicts.GetSize(), 0);
    EXPECT_EQ(Main(d), viewOne);

    // Option 1: the overlaps listed, nothing posted.
    const Rows posted = Main(d);
    ASSERT_TRUE(theirs->PostToMainVersion(two, QlPostOption(1), conflicts));
    std::set<std::string> listed;
    for (int i = 0; i < conflicts.GetSize(); ++i)
        listed.insert(std::to_string(conflicts[i].m_nObjectID) + ":" + std::to_string(conflicts[i].m_nKind) + ":" +
                      std::to_string(conflicts[i].m_nVersionID));
    const std::string o = ":" + std::to_string(one);
    EXPECT_EQ(listed, (std::set<std::string>{"1:2" + o, "2:1" + o, "3:1" + o, "6:3" + o}));
    EXPECT_EQ(Main(d), posted);
    EXPECT_EQ(Read("select " + std::string(Columns()) + " from " + Data(d) + " where VnDataVersionID = " +
                   std::to_string(two) + " order by 1"),
              twoRows);

    // Option 2: version one's changes stand, version two's others go in.
    ASSERT_TRUE(theirs->PostToMainVersion(two, QlPostOption(2), conflicts));
    Rows expected = posted;
    for (const auto& row : twoRows) {
        const int id = std::atoi(row[0].c_str());
        if (id != 4 && id != addedTwo)
            continue;
        bool replaced = false;
        for (auto& kept : expected)
            if (kept[0] == row[0]) {
                kept = row;
                replaced = true;
            }
        if (!replaced)
            expected.push_back(row);
    }
    EXPECT_EQ(Main(d), expected);
    EXPECT_EQ(MainValue(d, 2, "Name"), "one");
    EXPECT_EQ(MainValue(d, 3, "Name"), "one");
    EXPECT_EQ(MainValue(d, 4, "Name"), "two");
    EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnID in (1, 6)"), 1);
    EXPECT_EQ(Number("select count(*) from " + Table(d)), 30 + 1 - 1 + 1);
    mine.Close();
    yours.Close();
}

}  // namespace
