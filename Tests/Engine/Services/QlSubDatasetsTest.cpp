// Networks and TIN2 datasets through the data source, on the providers at
// hand that keep them: the temporary workspace and the file database.
// Created with their sub-dataset, found again after a reopen, queried, and
// copied with the sub-dataset's records and, when asked, the index.
#include "Engine/QlSpatialIndex.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/GeometryTestLog.h"
#include "Geometry/QlTINBlock.h"
#include "ServicesTestKit.h"
#include "../KdbTestSource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Qel;
using namespace ServicesTest;

const int kSubDatasetLines = 12;  // more than the workspace needs for an index

struct SubDatasetProvider {
    const char* name;
    DataSourcePtr (*make)();
    // Closes and opens the store again; null when nothing is kept.
    bool (*reopen)(QlDataSource&);
};

// The folders of the file databases made, removed when the test ends.
std::vector<std::string> g_subDatasetFolders;

// Called several times within one test, each call with a folder of its own, so databases of the
// same file name never meet. The folder is noted before connecting and is thus removed even if
// that fails.
DataSourcePtr MakeSubDatasetKdb()
{
    char dir[] = "/tmp/qlsubkdbXXXXXX";
    if (!mkdtemp(dir))
        return nullptr;
    g_subDatasetFolders.push_back(dir);
    return DataSourcePtr(KdbTestSource::Connect(std::string(dir) + "/sub.kdb", true));
}

// The same data source object is used again, but dataset pointers taken before the call should be
// fetched anew by name, as both tests do.
bool ReopenSubDatasetKdb(QlDataSource& ds)
{
    ds.Close();
    return ds.Open() != 0;
}

std::ostream& operator<<(std::ostream& os, const SubDatasetProvider& p) { return os << p.name; }

// The null reopen has to be tested before it is called; for the workspace the tests go on with the
// dataset just made.
const SubDatasetProvider kSubDatasetWorkspace{"Workspace", MakeWorkspace, nullptr};
const SubDatasetProvider kSubDatasetFileDatabase{"FileDatabase", MakeSubDatasetKdb, ReopenSubDatasetKdb};

// Takes the first entry without looking at the length of the list, so it is meant for networks and
// TIN2 datasets, which are created with a sub-dataset. Callers check the result for null.
QlDatasetVector* SubDatasetOf(QlDatasetVector& dataset)
{
    return dataset.GetSubDatasets()[0];
}

int SubDatasetCount(QlDatasetVector& dataset, int options = QlQueryDef::Geometry | QlQueryDef::Attribute)
{
    // Opens the dataset when needed and leaves it open. A failure gives -1, which no expected
    // count can equal, so it can't pass for an empty dataset.
    if (!dataset.IsOpen() && !dataset.Open())
        return -1;
    QlQueryDef all;
    all.m_nOptions = QlQueryDef::QueryOption(options);
    QlRecordset* rs = dataset.Query(all);
    if (!rs)
        return -1;
    int n = 0;
    // Counted by walking the records, so that the number is what a query really yields and not a
    // stored total.
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        ++n;
    dataset.ReleaseRecordset(rs);
    return n;
}

// A block of one triangle at (x, 0).
QlTINBlock SubDatasetBlock(double x)
{
    QlTINBlock block;
    block.AllocTinBlock();
    // The points are written straight into the block's own array, and the live count is set
    // afterwards to say how many of them are in use.
    QlPoint3D* points = block.AllocRealPntCount(3);
    points[0] = QlPoint3D(x, 0, 1);
    points[1] = QlPoint3D(x + 1, 0, 2);
    points[2] = QlPoint3D(x, 1, 3);
    block.SetLivePntCount(3);
    QlTri* tri = block.AllocRealTriCount(1);
    // The corners are indexes into the points above, not coordinates.
    tri[0].vertex[0] = 0;
    tri[0].vertex[1] = 1;
    tri[0].vertex[2] = 2;
    block.SetTriCount(1);
    // The height range and the bounds are set by hand and have to agree with the points: heights
    // 1, 2 and 3 give 1 to 3. For x = 2 the corners (2, 0), (3, 0) and (2, 1) give left 2, top 1,
    // right 3, bottom 0.
    block.SetMin(1);
    block.SetMax(3);
    block.SetBounds(QlRect2D(x, 1, x + 1, 0));
    return block;
}

// Holds no data source, since a test works with several at once. They are locals of the test
// bodies and so are released before TearDown deletes the folders.
class SubDatasetsTest : public GeometryTest::LoggedTest, public ::testing::WithParamInterface<SubDatasetProvider> {
protected:
    void TearDown() override
    {
        for (const std::string& folder : g_subDatasetFolders)
            std::filesystem::remove_all(folder);
        g_subDatasetFolders.clear();
        LoggedTest::TearDown();
    }
    DataSourcePtr Make(const SubDatasetProvider& provider)
    {
        DataSourcePtr ds = provider.make();
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
        // The same holds for MakeNetwork and MakeTin, so the tests check their results for null
        // themselves.
        EXPECT_TRUE(ds && ds->IsOpen());
        return ds;
    }

    // A network of kSubDatasetLines lines with a "Width" field, and a node
    // at each line's start with a "Degree" field.
    QlDatasetVector* MakeNetwork(QlDataSource& ds, const char* name)
    {
        QlDatasetVector* net = NewDataset(ds, name, QlDataset::Network);
        EXPECT_TRUE(net);
        if (!net)
            return nullptr;
        QlDatasetVector* nodes = SubDatasetOf(*net);
        EXPECT_TRUE(nodes);
        // The sub-dataset is opened separately before it gets a field and records.
        if (!nodes || !nodes->Open())
            return nullptr;
        EXPECT_TRUE(net->CreateField("Width", QlFieldInfo::Double, 8, 0));
        EXPECT_TRUE(nodes->CreateField("Degree", QlFieldInfo::Int32, 4, 0));
        // Lines and nodes are filled side by side through two recordsets, so that row i of the one
        // belongs to row i of the other.
        QlRecordset* lines = net->Query(QlQueryDef());
        QlRecordset* points = nodes->Query(QlQueryDef());
        EXPECT_TRUE(lines && points);
        if (!lines || !points)
            return nullptr;
        for (int i = 0; i < kSubDatasetLines; ++i) {
            // Line i runs from (i, 0) to (i + 1, 1), so its bounds are one unit wide and meet the
            // next line's only at an edge. The query window in ExpectNetwork is built on this.
            QlGeoLine line = WdbTest::Segment(i, 0, i + 1, 1);
            EXPECT_GT(lines->AddNew(&line, 0), 0);
            // The value follows from i so that a row can be recognised later: row 5 holds 0.5 * 5
            // = 2.5 here, and its node 5 % 3 = 2.
            lines->SetFieldValue(QlString("Width"), QlVariant(0.5 * i));
            EXPECT_GT(lines->Update(), 0);
            QlGeoPoint node = WdbTest::Point(i, 0);
            EXPECT_GT(points->AddNew(&node, 0), 0);
            points->SetFieldValue(QlString("Degree"), QlVariant(i % 3));
            // The node's number is the caller's to give.
            points->SetFieldValue(nodes->GetFieldNameBySign(QlDatasetVector::SignNodeID), QlVariant(100 + i));
            EXPECT_GT(points->Update(), 0);
        }
        net->ReleaseRecordset(lines);
        nodes->ReleaseRecordset(points);
        return net;
    }

    // Its lines and nodes as MakeNetwork made them, and its R-tree when indexed.
    void ExpectNetwork(QlDatasetVector* net, const char* name, bool indexed)
    {
        // A failed ASSERT leaves only this function; the calling test goes on with its next copy.
        ASSERT_TRUE(net);
        ASSERT_TRUE(net->Open());
        EXPECT_EQ(net->GetType(), QlDataset::Network);
        QlDatasetVector* nodes = SubDatasetOf(*net);
        ASSERT_TRUE(nodes);
        EXPECT_EQ(net->GetChildDataset(), nodes);
        // The sub-dataset's name follows that of its network, also in a copy: a copy named "Plain"
        // has to bring "Plain_Node", not "Net_Node".
        EXPECT_STREQ(nodes->GetName().Cstr(), (std::string(name) + "_Node").c_str());
        EXPECT_EQ(nodes->GetType(), QlDataset::Point);
        const std::vector<Row> lines = Rows(*net, {"Width"});
        ASSERT_EQ(lines.size(), size_t(kSubDatasetLines));
        EXPECT_DOUBLE_EQ(lines[5].at("Width").ToDouble(), 2.5);
        const std::vector<Row> points = Rows(*nodes, {"Degree"});
        ASSERT_EQ(points.size(), size_t(kSubDatasetLines));
        EXPECT_EQ(points[5].at("Degree").ToInt(), 2);
        EXPECT_EQ(SubDatasetCount(*net), kSubDatasetLines);
        // An R-tree that holds every line; without one the kind is none or
        // the lines wait for the tree.
        EXPECT_EQ(net->GetInfo()->GetIndexType() == IndexRTree && net->GetDirtyRecordCount() == 0, indexed);
        QlQueryDef box;
        box.m_nQueryType = QlQueryDef::Bounds;
        box.m_bounds = QlRect2D(2.5, 0.8, 4.5, 0.6);
        QlRecordset* found = net->Query(box);
        ASSERT_TRUE(found);
        std::vector<int> ids;
        for (found->MoveFirst(); !found->IsEOF(); found->MoveNext())
            ids.push_back(found->GetID());
        net->ReleaseRecordset(found);
        // Only the number is compared, so the order in which an index returns the lines does not
        // matter.
        EXPECT_EQ(ids.size(), 3u);
    }

    // A TIN2 dataset of three blocks with a "Level" field; its vertex
    // dataset has a field "Weight".
    QlDatasetVector* MakeTin(QlDataSource& ds, const char* name)
    {
        QlDatasetVector* tin = NewDataset(ds, name, QlDataset::TIN2);
        EXPECT_TRUE(tin);
        if (!tin)
            return nullptr;
        QlDatasetVector* vertices = SubDatasetOf(*tin);
        EXPECT_TRUE(vertices);
        if (!vertices || !vertices->Open())
            return nullptr;
        EXPECT_TRUE(tin->CreateField("Level", QlFieldInfo::Int32, 4, 0));
        // The vertex dataset gets a field but no records from here; ExpectTin therefore looks for
        // the field alone to see that the vertex dataset was carried over.
        EXPECT_TRUE(vertices->CreateField("Weight", QlFieldInfo::Double, 8, 0));
        QlRecordset* blocks = tin->Query(QlQueryDef());
        EXPECT_TRUE(blocks);
        if (!blocks)
            return nullptr;
        for (int i = 0; i < 3; ++i) {
            // The blocks start at x = 0, 2 and 4 and are one unit wide, so they do not touch.
            QlTINBlock block = SubDatasetBlock(2.0 * i);
            EXPECT_GT(blocks->AddNew(&block, 0), 0);
            // Levels 10, 11 and 12; the last is the one ExpectTin reads back.
            blocks->SetFieldValue(QlString("Level"), QlVariant(10 + i));
            EXPECT_GT(blocks->Update(), 0);
        }
        tin->ReleaseRecordset(blocks);
        return tin;
    }

    // The counterpart of MakeTin, used on the original and on its copies alike; only the name
    // differs, and the name of the vertex dataset is derived from it.
    void ExpectTin(QlDatasetVector* tin, const char* name)
    {
        ASSERT_TRUE(tin);
        ASSERT_TRUE(tin->Open());
        EXPECT_EQ(tin->GetType(), QlDataset::TIN2);
        QlDatasetVector* vertices = SubDatasetOf(*tin);
        ASSERT_TRUE(vertices);
        EXPECT_STREQ(vertices->GetName().Cstr(), (std::string(name) + "_TINVertex").c_str());
        EXPECT_EQ(vertices->GetType(), QlDataset::PointGL);
        QlFieldInfo weight;
        EXPECT_TRUE(vertices->GetFieldInfo("Weight", weight));
        const std::vector<Row> blocks = Rows(*tin, {"Level"});
        ASSERT_EQ(blocks.size(), 3u);
        EXPECT_EQ(blocks[2].at("Level").ToInt(), 12);
        EXPECT_EQ(SubDatasetCount(*tin), 3);
    }
};

}  // namespace

TEST_P(SubDatasetsTest, NetworkIsCreatedReopenedQueriedAndCopiedWithItsNodesAndIndex)
{
    DataSourcePtr ds = Make(GetParam());
    ASSERT_TRUE(ds);
    QlDatasetVector* net = MakeNetwork(*ds, "Net");
    ASSERT_TRUE(net);
    QlSpatialIndexInfo rtree(IndexRTree);
    // Built before the reopen, so that for the file database the check below also shows that the
    // index was kept.
    ASSERT_TRUE(QlSpatialIndex::BuildSpatialIndex(net, rtree));
    if (GetParam().reopen) {
        ASSERT_TRUE(GetParam().reopen(*ds));
        // The old pointer dates from before the close, so the network is looked up again. Should
        // it be missing, ExpectNetwork reports the null.
        net = VectorOf(*ds, "Net");
    }
    ExpectNetwork(net, "Net", true);

    // Into each provider, with and without the index; the copies within the
    // data source are made on the first round.
    for (const SubDatasetProvider* to : {&kSubDatasetWorkspace, &kSubDatasetFileDatabase})
        for (unsigned char build : {0, 1}) {
            SCOPED_TRACE(std::string("into ") + to->name + (build ? ", indexed" : ""));
            // A new, empty target for each of the four rounds, also when its provider is the same
            // as that of the source.
            DataSourcePtr other = Make(*to);
            ASSERT_TRUE(other);
            for (QlDataSource* target : {ds.get(), other.get()}) {
                const QlString name = build ? "Indexed" : "Plain";
                // True only for the source's own data source once the workspace rounds have made
                // "Plain" and "Indexed" there. That gives two copies within it and four into the
                // others.
                if (target->GetDataset(name))
                    continue;
                // The cast turns a failed copy, or one of another class, into null, which
                // ExpectNetwork reports. The last argument asks for the index, and the check
                // expects an R-tree only then.
                auto* copy = dynamic_cast<QlDatasetVector*>(target->CopyDataset(net, name, QlDataCodec::encRaw, build));
                ExpectNetwork(copy, name.Cstr(), build != 0);
            }
        }
}

TEST_P(SubDatasetsTest, TinIsCreatedReopenedQueriedAndCopiedWithItsVertexDataset)
{
    DataSourcePtr ds = Make(GetParam());
    ASSERT_TRUE(ds);
    QlDatasetVector* tin = MakeTin(*ds, "Tin");
    ASSERT_TRUE(tin);
    if (GetParam().reopen) {
        ASSERT_TRUE(GetParam().reopen(*ds));
        tin = VectorOf(*ds, "Tin");
    }
    ExpectTin(tin, "Tin");
    // Into each provider; the copy within the data source on the first round.
    for (const SubDatasetProvider* to : {&kSubDatasetWorkspace, &kSubDatasetFileDatabase}) {
        SCOPED_TRACE(std::string("into ") + to->name);
        DataSourcePtr other = Make(*to);
        ASSERT_TRUE(other);
        // The source's own data source comes first and gets its copy in the first round only; with
        // one into each new target that makes three copies.
        for (QlDataSource* target : {ds.get(), other.get()}) {
            if (target->GetDataset("TinCopy"))
                continue;
            auto* copy = dynamic_cast<QlDatasetVector*>(target->CopyDataset(tin, "TinCopy", QlDataCodec::encRaw, 0));
            ExpectTin(copy, "TinCopy");
        }
    }
}

// The fixture's tests run once for each provider as the source; the targets of the copies are
// chosen in the test bodies, so each pairing of source and target is covered.
INSTANTIATE_TEST_SUITE_P(Providers, SubDatasetsTest, ::testing::Values(kSubDatasetWorkspace, kSubDatasetFileDatabase),
                         [](const ::testing::TestParamInfo<SubDatasetProvider>& info) {
                             return std::string(info.param.name);
                         });
