// Copying datasets between memory data sources: the refusals, the
// provider's own copy between data sources of one engine type and version,
// vector copies (records, network nodes, attribute-only tabular queries, the
// extra query of engine types 23 and 30, the index and the copy factor) and
// raster copies block for block, with the targets that a failure deletes
// again. Datasets created in the shape of others, and recordsets turned
// into datasets.
#include "Engine/Raster/RasterTestKit.h"
#include "Engine/Vector/VectorTestKit.h"
#include "Geometry/QlGeoRegion.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Qel;
using namespace VectorTest;
using MemoryEngine::MemoryDatasetRaster;
using MemoryEngine::MemoryRecordset;

namespace {

// Passed to TakeInOrder, whose answer the tests compare with the log codes they expect. Several
// tests also call it just before the copy and drop the answer, so that entries logged while
// preparing do not count.
const char kPath[] = "Src/Engine/QlDataSource";

// The live records of a memory dataset in identifier order: the geometry's
// binary record and the values of the fields named ("-" for a field the
// dataset lacks).
std::vector<std::string> Rows(MemoryDataset& dataset, const std::vector<std::string>& names = {"Name", "Height"})
{
    std::vector<std::string> rows;
    for (const MemoryDataset::Record& record : dataset.Records()) {
        // Skipping deleted records lets a dataset with gaps in its identifiers compare equal to a
        // copy that holds just the live ones.
        if (record.deleted)
            continue;
        std::string row;
        if (record.geometry) {
            const GeometryTest::Bytes bytes = Bytes(*record.geometry);
            row.assign(bytes.begin(), bytes.end());
        }
        for (const std::string& name : names) {
            const int index = dataset.FindField(name.c_str());
            // Index 0 counts as lacking, and so does a record with fewer values than the dataset
            // has fields. Both give "-", so a row has one part for each name asked for, and rows
            // of two datasets line up part by part.
            const bool held = index > 0 && static_cast<size_t>(index) < record.values.size();
            row += "|" + (held ? record.values[static_cast<size_t>(index)].ToString().StdString() : "-");
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> FieldNames(QlDatasetVector& dataset)
{
    // The names keep the order in which GetFieldInfos lists them, so comparisons against a literal
    // list check the order of the fields as well as their presence.
    QlFieldInfos fields;
    dataset.GetFieldInfos(fields, 0);
    std::vector<std::string> names;
    for (int i = 0; i < fields.GetSize(); ++i)
        names.push_back(fields[i].m_strName.StdString());
    return names;
}

// A memory data source whose new datasets, or their node datasets, fail to
// append.
class AppendFailingSource : public MemoryDataSource {
public:
    bool failMain = false;
    bool failNodes = false;

    QlDatasetVector* CreateDatasetVector(const QlDatasetVectorInfo& info) override
    {
        // The base call does the creating, and the flags are read right after it. They must
        // therefore be set before the dataset is created; changing them later has no effect on
        // datasets that already exist.
        auto* made = static_cast<MemoryDataset*>(MemoryDataSource::CreateDatasetVector(info));
        if (made) {
            made->SetFailAppend(failMain);
            // Datasets without a child skip this step. The main dataset and its nodes take
            // separate flags, so a case can let the main append pass and fail just the nodes.
            if (auto* nodes = static_cast<MemoryDataset*>(made->GetChildDataset()))
                nodes->SetFailAppend(failNodes);
        }
        return made;
    }
};

// Copies run from the inherited data source to the target declared here. The helpers fill the
// source and hand back pointers that it owns, so these are not to be used once the source has been
// closed.
class QlDataSourceCopyTest : public VectorFixture {
protected:
    void SetUp() override
    {
        VectorFixture::SetUp();
        ASSERT_TRUE(target.Open());
        target.SetVersion(1);  // the engine's own copy unless a case says otherwise
    }

    // Both data sources empty and open again.
    void Reopen()
    {
        // Closing empties both sides, so the next case can use names such as "Points" and "Copy"
        // again. Engine types set before this call have to outlast it:
        // VectorRecordsIndexAndCopyFactor sets them first and then reopens.
        source.Close();
        ASSERT_TRUE(source.Open());
        target.Close();
        ASSERT_TRUE(target.Open());
    }

    // An open point dataset with two attribute fields and three records.
    MemoryDataset* Points(const char* name = "Points", QlDataset::DatasetType type = QlDataset::Point)
    {
        MemoryDataset* points = Dataset(name, type);
        points->CreateField("Name", QlFieldInfo::Text, 20, 0);
        points->CreateField("Height", QlFieldInfo::Double, 8, 0);
        for (int i = 0; i < 3; ++i) {
            // Record i lies at (10i, i) with the values "P" and i, and 1.5i; record 2 is at (20,
            // 2) with "P2" and 3. Just the tabular type goes without geometry, so a Region dataset
            // made here holds these points too.
            const QlGeoPoint p = Point(i * 10.0, i);
            points->AddRecord(type == QlDataset::Tabular ? nullptr : &p,
                              {QlVariant(QlString(("P" + std::to_string(i)).c_str())), QlVariant(i * 1.5)});
        }
        // This records the kind of index without building one. A copy asked to build its index
        // takes the kind from here.
        points->GetInfo()->SetIndexType(IndexRTree);
        return points;
    }

    // A network of two lines with two nodes.
    MemoryDataset* Network()
    {
        MemoryDataset* net = Dataset("Net", QlDataset::Network);
        // The lines meet at (5, 5), so the nodes added below are that shared point and the two
        // free ends.
        const QlGeoLine a = Line({{0, 0}, {5, 5}});
        const QlGeoLine b = Line({{5, 5}, {9, 0}});
        net->AddRecord(&a);
        net->AddRecord(&b);
        auto* nodes = static_cast<MemoryDataset*>(net->GetChildDataset());
        nodes->CreateField("Degree", QlFieldInfo::Int32, 4, 0);
        for (const QlGeoPoint& p : {Point(0, 0), Point(5, 5), Point(9, 0)})
            nodes->AddRecord(&p, {QlVariant(1)});
        return net;
    }

    MemoryDatasetRaster* Raster(const QlDatasetRasterInfo& info)
    {
        auto* raster = static_cast<MemoryDatasetRaster*>(source.CreateDatasetRaster(info));
        // ASSERT macros work only in functions returning void. A failed creation is therefore
        // reported here and null is handed on to the caller.
        EXPECT_NE(raster, nullptr);
        if (raster) {
            EXPECT_TRUE(raster->Open());
        }
        return raster;
    }

    // GoogleTest makes a new fixture object for each test, so the version, engine type and
    // read-only state set on the target do not reach the next test. They do last from case to case
    // within one test, which is why the loops set them back.
    MemoryDataSource target;
};

}  // namespace

TEST_F(QlDataSourceCopyTest, CopyCases)
{
    // The three datasets built here live on the stack and are not created through a data source.
    // They differ in the owner they name: none, the target or the source.
    QlDatasetVectorInfo loneInfo;
    loneInfo.m_strName = "Lone";
    loneInfo.m_nType = QlDataset::Point;
    MemoryDataset lone(nullptr, loneInfo, 50);  // belongs to no data source
    MemoryDataset dummy(&target, loneInfo, 51);
    // Differs from a plain memory dataset only in calling itself a topology dataset, so a refusal
    // of it can come from nothing else.
    struct TopoLike : MemoryDataset {
        using MemoryDataset::MemoryDataset;
        unsigned char IsTopoDataset() override { return 1; }
    } topo(&source, loneInfo, 52);

    struct Case {
        const char* what;
        // Runs after the loop has set both data sources back, and may change either of them before
        // it returns the dataset to copy.
        std::function<QlDataset*()> prepare;  // the source
        // The codes in the order logged. An empty list demands silence, so a refusal with no entry
        // is told apart from one with an entry.
        std::vector<int> logged;
        bool copied;
        int localCopies;
        bool localAnswer = false;  // the provider's copy answers a dataset
    };
    // The first eight rows are refusals: three of them log a code and the other five just return
    // null. The remaining rows settle which copy runs, the provider's or the engine's own, and
    // localCopies tells the two apart.
    const Case cases[] = {
        {"null source", [] { return nullptr; }, {}, false, 0},
        {"read-only target",
         [&] {
             target.SetReadOnly(true);
             return Points();
         },
         {29558}, false, 0},
        {"topology", [&] { return &topo; }, {}, false, 0},
        {"link table", [&] { return Dataset("Links", QlDataset::LinkTable); }, {}, false, 0},
        {"no data source", [&] { return &lone; }, {}, false, 0},
        {"image-tile engine",
         [&] {
             source.SetEngineType(QlEngineTypes::HixFile);
             return Points();
         },
         {}, false, 0},
        {"source does not open",
         [&] {
             MemoryDataset* points = Points();
             // The dataset has to be closed first, because the failure shows only when the copy
             // tries to open it again.
             points->Close();
             points->SetFailOpen(true);
             return points;
         },
         {24155}, false, 0},
        {"source's data source closed",
         [&] {
             Points();
             // The failure is set before closing, so the copy finds a closed data source and
             // cannot open it. The dataset itself is created afterwards, on the closed source.
             source.SetFailOpen(true);
             source.Close();
             return source.CreateMemoryDataset("Orphan", QlDataset::Point);
         },
         {24155}, false, 0},
        {"same engine and version: the provider's copy answers null",
         [&] {
             // Version 0 matches the source's, which sends the copy to the provider. When the
             // provider answers null the result is null: the engine's own copy does not step in.
             target.SetVersion(0);
             return Points();
         },
         {}, false, 1},
        {"same engine and version: the provider's copy answers a dataset",
         [&] {
             target.SetVersion(0);
             return Points();
         },
         {}, true, 1, true},
        {"same version, engine type 30 on both sides",
         [&] {
             // Type and version match here, yet the provider is not asked: type 30 goes through
             // the engine's own copy.
             target.SetVersion(0);
             target.SetEngineType(QlEngineTypes::Wdb);
             source.SetEngineType(QlEngineTypes::Wdb);
             return Points();
         },
         {}, true, 0},
        {"same version, other engine types",
         [&] {
             target.SetVersion(0);
             target.SetEngineType(QlEngineTypes::KdbPlus);
             return Points();
         },
         {}, true, 0},
        {"versions differ", [&] { return Points(); }, {}, true, 0},
    };
    for (const Case& c : cases) {
        source.Close();
        // Has to come before Open, since an earlier case leaves the source refusing to open.
        source.SetFailOpen(false);
        source.SetEngineType(QlEngineTypes::Memory);
        ASSERT_TRUE(source.Open());
        target.Close();
        ASSERT_TRUE(target.Open());
        target.SetReadOnly(false);
        target.SetVersion(1);
        target.SetEngineType(QlEngineTypes::Memory);
        target.SetLocalCopy(c.localAnswer ? &dummy : nullptr);
        // The counter runs on over the cases, so each one checks the increase and not the total.
        const int localBefore = target.GetLocalCopies();
        QlDataset* from = c.prepare();
        TakeInOrder(kPath);
        QlDataset* copy = target.CopyDataset(from, "Copy", QlDataCodec::encRaw, 0);
        EXPECT_EQ(copy != nullptr, c.copied) << c.what;
        EXPECT_EQ(TakeInOrder(kPath), c.logged) << c.what;
        EXPECT_EQ(target.GetLocalCopies() - localBefore, c.localCopies) << c.what;
        if (c.localAnswer) {
            EXPECT_EQ(copy, &dummy) << c.what;
        } else {
            // After a refusal both sides are null, which shows that no half-made "Copy" stays
            // behind. After a copy, the dataset returned must be the one registered under that
            // name.
            EXPECT_EQ(target.GetDataset("Copy"), copy) << c.what;
        }
    }
}

TEST_F(QlDataSourceCopyTest, VectorRecordsIndexAndCopyFactor)
{
    struct Case {
        const char* what;
        QlDataset::DatasetType type;
        QlEngineType engine;  // of the source
        QlEngineType targetEngine;
        unsigned char build;
        // One entry for each query run on the source: 2 for tabular datasets and 3 for points,
        // given twice where the engine type asks for the extra query.
        std::vector<int> queryOptions;  // of the source
        // Counts the builds that took place and not those asked for, so the refused index has
        // build 1 but builds 0.
        int builds;
    };
    // The file database takes an R-tree on any number of points; the memory
    // engine refuses it, and the copy stands all the same.
    const QlEngineType memory = QlEngineTypes::Memory, kdb = QlEngineTypes::KdbPlus;
    const Case cases[] = {
        {"points, index built", QlDataset::Point, memory, kdb, 1, {3}, 1},
        {"points, index refused", QlDataset::Point, memory, memory, 1, {3}, 0},
        {"points without index", QlDataset::Point, memory, kdb, 0, {3}, 0},
        {"tabular: attributes only", QlDataset::Tabular, memory, memory, 0, {2}, 0},
        {"engine type 23 queries first", QlDataset::Point, 23, memory, 0, {3, 3}, 0},
        {"engine type 30 queries first", QlDataset::Tabular, QlEngineTypes::Wdb, memory, 0, {2, 2}, 0},
    };
    for (const Case& c : cases) {
        source.SetEngineType(c.engine);
        target.SetEngineType(c.targetEngine);
        Reopen();
        MemoryDataset* from = Points("Points", c.type);
        QlDataset* copy = target.CopyDataset(from, "Copy", QlDataCodec::encRaw, c.build);
        ASSERT_NE(copy, nullptr) << c.what;
        auto* to = static_cast<MemoryDataset*>(copy);
        EXPECT_EQ(Rows(*to), Rows(*from)) << c.what;
        EXPECT_EQ(from->Calls().queryOptions, c.queryOptions) << c.what;
        // The extra query is released before the copy's own.
        EXPECT_EQ(from->Calls().openAtQuery, std::vector<int>(c.queryOptions.size(), 0)) << c.what;
        // A recordset still open on either side would mean that the copy failed to release its
        // query or its append.
        EXPECT_EQ(from->GetRecordsetCount(), 0) << c.what;
        EXPECT_EQ(to->GetRecordsetCount(), 0) << c.what;
        EXPECT_EQ(to->GetCopyFactor(), 0.5999999) << c.what;
        EXPECT_EQ(to->Calls().build, c.builds) << c.what;
        if (c.builds) {
            EXPECT_EQ(to->Calls().lastBuild.m_nIndexType, IndexRTree) << c.what;
        }
    }
}

TEST_F(QlDataSourceCopyTest, NetworkWithItsNodes)
{
    MemoryDataset* net = Network();
    auto* copy = static_cast<MemoryDataset*>(target.CopyDataset(net, "NetCopy", QlDataCodec::encRaw, 0));
    ASSERT_NE(copy, nullptr);
    // The network has neither Name nor Height, so each row is the line's bytes followed by "|-|-"
    // and the comparison rests on the geometry.
    EXPECT_EQ(Rows(*copy), Rows(*net));
    auto* nodes = static_cast<MemoryDataset*>(copy->GetChildDataset());
    ASSERT_NE(nodes, nullptr);
    // Degree was added by hand to the source's nodes, so it can appear here only if the copy
    // carries over the fields of the child dataset too.
    EXPECT_EQ(FieldNames(*nodes), (std::vector<std::string>{"VnID", "Degree"}));
    EXPECT_EQ(Rows(*nodes, {"Degree"}), Rows(*static_cast<MemoryDataset*>(net->GetChildDataset()), {"Degree"}));
    EXPECT_EQ(nodes->GetIDs().size(), 3u);
    EXPECT_EQ(net->GetChildDataset()->GetRecordsetCount(), 0);
}

// A network copied with its index asked for gets the source's kind.
TEST_F(QlDataSourceCopyTest, NetworkWithItsIndex)
{
    target.SetEngineType(QlEngineTypes::KdbPlus);  // takes an index on any number of lines
    MemoryDataset* net = Network();
    net->GetInfo()->SetIndexType(IndexRTree);
    auto* copy = static_cast<MemoryDataset*>(target.CopyDataset(net, "NetCopy", QlDataCodec::encRaw, 1));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Calls().build, 1);
    EXPECT_EQ(copy->Calls().lastBuild.m_nIndexType, IndexRTree);
    EXPECT_TRUE(TakeInOrder(kPath).empty());
}

// A TIN2 dataset goes with its vertex dataset, as a network with its nodes.
TEST_F(QlDataSourceCopyTest, TinWithItsVertices)
{
    MemoryDataset* tin = Dataset("Tin", QlDataset::TIN2);
    // Creating the TIN2 dataset also creates its vertex dataset, found at index 0 of the
    // sub-datasets. The copy is expected to have the same layout, with the vertex name built from
    // its own name and not from the source's.
    auto* vertices = static_cast<MemoryDataset*>(tin->GetSubDatasets()[0]);
    ASSERT_NE(vertices, nullptr);
    EXPECT_EQ(vertices->GetType(), QlDataset::PointGL);
    EXPECT_STREQ(vertices->GetName().Cstr(), "Tin_TINVertex");
    tin->AddRecord(nullptr);
    vertices->CreateField("Weight", QlFieldInfo::Double, 8, 0);
    // The weights come to 0.5, 1.5 and 0.5, taken from each point's x.
    for (const QlGeoPoint& p : {Point(0, 0), Point(1, 0), Point(0, 1)})
        vertices->AddRecord(&p, {QlVariant(p.GetBounds().left + 0.5)});
    auto* copy = static_cast<MemoryDataset*>(target.CopyDataset(tin, "TinCopy", QlDataCodec::encRaw, 0));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetIDs().size(), 1u);
    auto* copied = static_cast<MemoryDataset*>(copy->GetSubDatasets()[0]);
    ASSERT_NE(copied, nullptr);
    EXPECT_STREQ(copied->GetName().Cstr(), "TinCopy_TINVertex");
    EXPECT_EQ(Rows(*copied, {"Weight"}), Rows(*vertices, {"Weight"}));
    // Two empty datasets would pass the comparison above, so the count is checked as well.
    EXPECT_EQ(Rows(*copied, {"Weight"}).size(), 3u);
    EXPECT_EQ(vertices->GetRecordsetCount(), 0);
}

TEST_F(QlDataSourceCopyTest, FailedAppendsDeleteTheTarget)
{
    struct Case {
        const char* what;
        bool network;
        bool failMain;
    };
    const Case cases[] = {
        {"main append", false, true},
        {"network's main append", true, true},
        {"node append", true, false},
    };
    for (const Case& c : cases) {
        Reopen();
        AppendFailingSource failing;
        failing.SetVersion(1);
        ASSERT_TRUE(failing.Open());
        // Set before CopyDataset, because the target dataset is created inside that call. Exactly
        // one of the two flags is on in each case.
        failing.failMain = c.failMain;
        failing.failNodes = !c.failMain;
        QlDataset* from = c.network ? static_cast<QlDataset*>(Network()) : Points();
        TakeInOrder(kPath);
        EXPECT_EQ(failing.CopyDataset(from, "Copy", QlDataCodec::encRaw, 0), nullptr) << c.what;
        EXPECT_EQ(TakeInOrder(kPath), std::vector<int>{29559}) << c.what;
        // In the node case the main records have already been appended, and the whole target must
        // still go.
        EXPECT_EQ(failing.GetDatasetCount(), 0) << c.what;
        EXPECT_EQ(static_cast<QlDatasetVector*>(from)->GetRecordsetCount(), 0) << c.what;
    }
}

TEST_F(QlDataSourceCopyTest, RasterBlockForBlock)
{
    struct Case {
        const char* what;
        QlDataset::DatasetType type;
        PixelFormat format;
        unsigned char build;
    };
    const Case cases[] = {
        {"grid", QlDataset::Grid, IPF_FLOAT, 1},
        {"DEM", QlDataset::DEM, IPF_LONG, 0},
        {"image", QlDataset::Image, IPF_RGB, 0},
    };
    for (const Case& c : cases) {
        Reopen();
        // Neither side is a multiple of the block size: 250 = 3 x 64 + 58 and 130 = 2 x 64 + 2.
        // The last column and the last row of blocks are thus only partly covered by the raster,
        // and the copy has to handle them too.
        QlDatasetRasterInfo info = RasterTest::Info("Raster", c.type, c.format, 250, 130, 64);
        info.m_dNoValue = -32768;
        info.m_colorset.Add(0x112233);
        info.m_bounds = QlRect2D(100, 400, 600, 140);
        MemoryDatasetRaster* from = Raster(info);
        for (int y = 0; y < 130; ++y)
            for (int x = 0; x < 250; x += 3)
                from->SetValue(x, y, RasterTest::Pattern(c.format, x, y));
        from->ReleaseAllBlock();
        QlGeoRegion clip;
        // The triangle touches all four sides of the bounds set above, x from 100 to 600 and y
        // from 140 to 400.
        const QlPoint2D corners[] = {{100, 140}, {300, 400}, {600, 140}};
        clip.Make(corners, 3);
        from->SetClipRegion(&clip);

        auto* copy = static_cast<MemoryDatasetRaster*>(target.CopyDataset(from, "Copy", QlDataCodec::encRaw, c.build));
        ASSERT_NE(copy, nullptr) << c.what;
        for (int index = 0; index < from->GetRowBlockCount() * from->GetColBlockCount(); ++index) {
            // Blocks never stored load as the fill of the format: the copy stores them.
            EXPECT_TRUE(copy->IsStored(index)) << c.what << index;
            if (from->IsStored(index)) {
                EXPECT_EQ(copy->StoredBytes(index), from->StoredBytes(index)) << c.what << index;
            }
        }
        for (int y = 0; y < 130; y += 7)
            for (int x = 0; x < 250; x += 11)
                ASSERT_EQ(copy->GetValue(x, y), from->GetValue(x, y)) << c.what << x << "," << y;
        // Reading the values loaded blocks on both sides, and they are released again before the
        // remaining checks.
        copy->ReleaseAllBlock();
        from->ReleaseAllBlock();
        const bool grid = c.type != QlDataset::Image;
        // Only grids and DEMs take over the source's z range; an image copy keeps 0 for both ends.
        EXPECT_EQ(copy->GetMinZ(), grid ? from->GetMinZ() : 0.0) << c.what;
        EXPECT_EQ(copy->GetMaxZ(), grid ? from->GetMaxZ() : 0.0) << c.what;
        EXPECT_EQ(copy->GetNoValue(), -32768) << c.what;
        ASSERT_EQ(copy->GetColorset().GetSize(), 1) << c.what;
        EXPECT_EQ(copy->GetColorset()[0], 0x112233u) << c.what;
        EXPECT_EQ(copy->GetBounds(), info.m_bounds) << c.what;
        ASSERT_NE(copy->GetClipRegion(), nullptr) << c.what;
        EXPECT_EQ(copy->GetClipRegion()->GetBounds(), clip.GetBounds()) << c.what;
        EXPECT_EQ(copy->Calls().buildPyramid, c.build) << c.what;
        // Setting the z range, colours and clip region must not leave the copy with unsaved
        // changes.
        EXPECT_FALSE(copy->IsModified()) << c.what;
    }
}

TEST_F(QlDataSourceCopyTest, RasterFailuresDeleteTheTarget)
{
    struct Case {
        const char* what;
        QlDataset::DatasetType type;
        std::function<void(MemoryDatasetRaster&)> spoil;
        std::vector<int> logged;
    };
    const Case cases[] = {
        {"a block fetch fails mid-copy", QlDataset::Grid, [](MemoryDatasetRaster& r) { r.SetFailLoadAt(4); }, {}},
        {"the source's blocks are larger", QlDataset::Grid, [](MemoryDatasetRaster& r) { r.SetRowPadding(4); },
         {29560}},
        {"WMS", QlDataset::WMS, [](MemoryDatasetRaster&) {}, {-100}},
        {"WCS", QlDataset::WCS, [](MemoryDatasetRaster&) {}, {-100}},
    };
    for (const Case& c : cases) {
        Reopen();
        // As 200 = 3 x 64 + 8, there are 4 x 4 = 16 blocks, so a load failure at 4 strikes when
        // the target exists and the copy is under way.
        MemoryDatasetRaster* from = Raster(RasterTest::Info("Raster", c.type, IPF_FLOAT, 200, 200, 64));
        c.spoil(*from);
        TakeInOrder(kPath);
        EXPECT_EQ(target.CopyDataset(from, "Copy", QlDataCodec::encRaw, 0), nullptr) << c.what;
        EXPECT_EQ(TakeInOrder(kPath), c.logged) << c.what;
        EXPECT_EQ(target.GetDatasetCount(), 0) << c.what;
        // A failed copy must also give back the blocks it had loaded from the source.
        EXPECT_EQ(from->Cache().GetAllBlocks(), nullptr) << c.what;
    }
    // The literal text of the refusal.
    MemoryDatasetRaster* wms = Raster(RasterTest::Info("Wms", QlDataset::WMS, IPF_BYTE, 10, 10, 64));
    target.CopyDataset(wms, "Copy", QlDataCodec::encRaw, 0);
    // Exactly one record is expected because the last TakeInOrder in the loop emptied the log,
    // leaving just the refusal provoked above.
    const std::vector<QlLogItem> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].m_strDescription.StdString().find("WMS and WCS"), std::string::npos);
}

TEST_F(QlDataSourceCopyTest, CreateFromRefusals)
{
    // Shared by all rows, which works because the loop reopens only the target. The last row
    // closes this dataset and makes it refuse to open for good, so a row that needs it open has to
    // stand before that one.
    MemoryDataset* points = Points();
    struct Case {
        const char* what;
        std::function<QlDataset*()> prepare;
        int logged;
    };
    const Case cases[] = {
        {"target closed",
         [&] {
             target.Close();
             return points;
         },
         29328},
        {"target read-only",
         [&] {
             target.SetReadOnly(true);
             return points;
         },
         29328},
        {"no source", [] { return nullptr; }, 29713},
        {"source does not open",
         [&] {
             points->Close();
             points->SetFailOpen(true);
             return points;
         },
         29713},
    };
    for (const Case& c : cases) {
        target.Close();
        ASSERT_TRUE(target.Open());
        target.SetReadOnly(false);
        QlDataset* from = c.prepare();
        TakeInOrder(kPath);
        EXPECT_EQ(target.CreateDatasetFrom("Copy", from, QlDataCodec::encRaw), nullptr) << c.what;
        // Codes fall into two groups: 29328 when the target cannot take a dataset, 29713 when the
        // source is null or does not open.
        EXPECT_EQ(TakeInOrder(kPath), std::vector<int>{c.logged}) << c.what;
        EXPECT_EQ(target.GetDatasetCount(), 0) << c.what;
    }
}

TEST_F(QlDataSourceCopyTest, CreateFromCopiesRecordAndFields)
{
    MemoryDataset* net = Network();
    // The three bits add up to 0x20104. The new dataset is expected to have 0x104, so 0x20000 is
    // the one that must not carry over.
    net->GetInfo()->m_nOptions = 0x20000 | 0x100 | 0x4;
    net->GetInfo()->m_dToleranceGrain = 0.25;
    // System and user fields are mixed on purpose: the source's order is VnID, Name, VnUserID,
    // VnFNode, Width, VnTNode. Going backwards and leaving out Name and Width gives the described
    // order VnTNode, VnFNode, VnUserID, VnID.
    net->CreateField("Name", QlFieldInfo::Text, 20, 0);
    net->CreateField("VnUserID", QlFieldInfo::Int32, 4, 0);
    net->CreateField("VnFNode", QlFieldInfo::Int32, 4, 0);
    net->CreateField("Width", QlFieldInfo::Double, 8, 0);
    net->CreateField("VnTNode", QlFieldInfo::Int32, 4, 0);

    auto* made = static_cast<MemoryDataset*>(target.CreateDatasetFrom("Made", net, QlDataCodec::encDCT));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetName().StdString(), "Made");
    EXPECT_EQ(made->GetType(), QlDataset::Network);
    EXPECT_EQ(made->GetInfo()->m_nOptions, 0x104);
    EXPECT_EQ(made->GetInfo()->m_nCodecType, QlDataCodec::encDCT);
    EXPECT_EQ(made->GetInfo()->m_dToleranceGrain, 0.25);
    // Only the shape is taken over; the two lines of the source stay behind.
    EXPECT_TRUE(made->GetIDs().empty());
    // User fields in their order; the system fields and VnUserID, from the
    // last back, are described through SetFieldInfo.
    EXPECT_EQ(FieldNames(*made), (std::vector<std::string>{"VnID", "Name", "Width"}));
    EXPECT_EQ(made->Calls().describedFields,
              (std::vector<std::string>{"VnTNode", "VnFNode", "VnUserID", "VnID"}));
    auto* nodes = static_cast<MemoryDataset*>(made->GetChildDataset());
    ASSERT_NE(nodes, nullptr);
    EXPECT_EQ(FieldNames(*nodes), (std::vector<std::string>{"VnID", "Degree"}));
    EXPECT_EQ(nodes->Calls().describedFields, std::vector<std::string>{"VnID"});
}

TEST_F(QlDataSourceCopyTest, CreateFromRaster)
{
    QlDatasetRasterInfo info = RasterTest::Info("Dem", QlDataset::DEM, IPF_DOUBLE, 300, 90, 128);
    info.m_nOptions = 0x8;
    info.m_bounds = QlRect2D(0, 90, 300, 0);
    info.m_colorset.Add(5);
    info.m_dNoValue = -1;
    // Values unlike the defaults, so that a z range wrongly carried over would show in the last
    // check.
    info.m_dMinZ = 3;
    info.m_dMaxZ = 4;
    MemoryDatasetRaster* dem = Raster(info);
    auto* made =
        static_cast<MemoryDatasetRaster*>(target.CreateDatasetFrom("Made", dem, QlDataCodec::encZip));
    ASSERT_NE(made, nullptr);
    const QlDatasetRasterInfo& record = *made->GetInfo();
    EXPECT_EQ(record.m_strName.StdString(), "Made");
    EXPECT_EQ(record.m_nType, QlDataset::DEM);
    EXPECT_EQ(record.m_nPixelFormat, IPF_DOUBLE);
    EXPECT_EQ(record.m_nWidth, 300);
    EXPECT_EQ(record.m_nHeight, 90);
    EXPECT_EQ(record.m_nBlockSize, 128);
    EXPECT_EQ(record.m_nOptions, 0x8);
    EXPECT_EQ(record.m_bounds, info.m_bounds);
    EXPECT_EQ(record.m_colorset.GetSize(), 1);
    EXPECT_EQ(record.m_nCodecType, QlDataCodec::encZip);
    EXPECT_EQ(record.m_dNoValue, -1);
    EXPECT_EQ(record.m_dMinZ, QlDatasetRasterInfo().m_dMinZ);  // the z range is the copy's to set
}

TEST_F(QlDataSourceCopyTest, RecordsetToDataset)
{
    struct Case {
        const char* what;
        int reportedCount;  // -2: the true count
        bool failAppend;
        bool made;
        int records;
    };
    // A count of 0 or -1 is no failure: the dataset is made with its fields and stays empty,
    // although the recordset does hold three records.
    const Case cases[] = {
        {"records", -2, false, true, 3},
        {"a count of 0", 0, false, true, 0},
        {"a count of -1", -1, false, true, 0},
        {"the append fails", -2, true, false, 0},
    };
    for (const Case& c : cases) {
        Reopen();
        AppendFailingSource into;
        into.failMain = c.failAppend;
        ASSERT_TRUE(into.Open());
        MemoryDataset* from = Points("Points", QlDataset::Region);
        from->GetInfo()->m_nOptions = 0x40;
        // Both names start with "vn" in a different case, and neither may reach the new dataset:
        // the prefix marks a system field however it is written.
        from->CreateField("vnNote", QlFieldInfo::Text, 10, 0);
        from->CreateField("VNCode", QlFieldInfo::Int32, 4, 0);
        auto* records = static_cast<MemoryRecordset*>(from->Query(QlQueryDef()));
        ASSERT_NE(records, nullptr);
        if (c.reportedCount != -2)
            records->SetReportedCount(c.reportedCount);
        // Leaves the cursor on the last record. The conversion has to go back to the first by
        // itself, or it would miss the records before the cursor.
        records->MoveLast();
        TakeInOrder(kPath);
        QlDatasetVector* made = into.RecordsetToDataset(records, "Made");
        EXPECT_EQ(made != nullptr, c.made) << c.what;
        EXPECT_EQ(TakeInOrder(kPath), c.made ? std::vector<int>{} : std::vector<int>{29559}) << c.what;
        EXPECT_EQ(into.GetDatasetCount(), c.made ? 1 : 0) << c.what;
        // The conversion does not release the recordset it is given; that stays with the caller,
        // whether or not a dataset was made.
        from->ReleaseRecordset(records);
        if (!made)
            continue;
        auto* memory = static_cast<MemoryDataset*>(made);
        EXPECT_EQ(made->GetType(), QlDataset::Region) << c.what;
        // The source's 0x40 is dropped, unlike in CreateDatasetFrom, which keeps some of the
        // option bits.
        EXPECT_EQ(made->GetInfo()->m_nOptions, 0) << c.what;
        EXPECT_TRUE(made->IsOpen()) << c.what;
        EXPECT_EQ(FieldNames(*made), (std::vector<std::string>{"VnID", "Name", "Height"})) << c.what;
        EXPECT_EQ(memory->GetIDs().size(), static_cast<size_t>(c.records)) << c.what;
        if (c.records) {
            EXPECT_EQ(Rows(*memory), Rows(*from)) << c.what;
        }
    }
    EXPECT_EQ(target.RecordsetToDataset(nullptr, "Made"), nullptr);
}
