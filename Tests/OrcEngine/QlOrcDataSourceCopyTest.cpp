// Copies into Oracle data sources on the kit's server through the engine's
// CopyDataset, between two data sources of one version (two schemas) and
// within one: rasters of every kind block by block with their z range,
// colours and register row, the pyramid on request; vector kinds record by
// record with a network's nodes and a TIN2 dataset's levels, the spatial
// index on request; the refusals, a name in use, and copies that cannot be
// filled removed again (memory datasets of engine type 12 as failing
// sources).
#include "OrcDatasetKit.h"
#include "OrcTestAccess.h"

#include "MemoryDataSource.h"
#include "MemoryDatasetRaster.h"

#include "Engine/QlDatasetTopo.h"
#include "Engine/QlSpatialIndex.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Qel;

namespace {

using Access = QlOrcDataSourceTestAccess;

// A raster kind as the tests make it: name, type, pixel format, size, block
// side, codec, and the blocks it has.
struct Kind {
    const char* name;
    // blocks is the expected count, worked out by hand: width and height are each divided by side
    // and rounded up. Paletted has 300 / 128, so 3 columns, and 200 / 128, so 2 rows, which gives
    // 6.
    int type, format, width, height, side, codec, blocks;
};

// The order matters: tests take kKinds[0] where they want many blocks and kKinds[1] where a small
// raster will do. A new entry goes at the end and needs its own blocks value, as the copy test
// compares against it.
const Kind kKinds[] = {
    {"Photo", 81, 24, 1000, 600, 256, 11, 12},  // 3 block rows of 4 columns
    {"Paletted", 81, 8, 300, 200, 128, 0, 6},
    {"Heights", 83, 3200, 256, 256, 256, 11, 1},  // one block
    {"Ground", 84, 320, 300, 200, 128, 11, 6},
};

// Tells the kinds whose z range and colours are expected back from a copy. For the others the copy
// test expects a z range of 0 to 0.
bool IsSurface(int type) { return type == 83 || type == 84; }

// Fixture for the copy tests. The base class supplies source, user, kit and log; this class adds a
// second data source in a schema of its own, so that a test can copy across schemas or within one.
// SetUp runs before each test, so each starts with an empty second schema.
class QlOrcDataSourceCopyTest : public OrcTestKit::DatasetSuite {
protected:
    // The suite's user and its second schema: each suite has its own, as
    // suites run side by side.
    virtual const char* SuiteUser() const { return "qlorcdatasourcecopytest"; }
    // Keep the name in lower case: it goes unquoted into CREATE SCHEMA, which folds it, but
    // Relations compares it as a quoted string with the catalogue.
    virtual const char* OtherSchema() const { return "qlorccopyb"; }

    void SetUp() override
    {
        // A virtual call, so a derived fixture's name is used here. It works because SetUp runs
        // after the object is fully constructed.
        otherSchema = OtherSchema();
        Start(SuiteUser());
        // Without a server, other stays null. That is why the tests begin with QL_PG_REQUIRE
        // before they touch it.
        if (!PgTestServer::Available())
            return;
        {
            // A second schema of the suite's user, made afresh.
            QlOCIConnection admin;
            // The schema is made over a connection of its own as the postgres role, and
            // AUTHORIZATION then gives it to the suite's user. The block ends that connection's
            // scope before other is created.
            admin.Connect(OrcTestKit::ConnectString(user).c_str(), "postgres", "", 1, 1, 0);
            ASSERT_TRUE(admin.IsConnected());
            const std::string schema = otherSchema;
            // CASCADE also drops the tables and sequences left in the schema by an earlier test.
            // Without the drop, CREATE SCHEMA would fail on the second test.
            ASSERT_TRUE(admin.ExecUpdate(("DROP SCHEMA IF EXISTS " + schema + " CASCADE").c_str(), __FILE__,
                                         __LINE__, 1));
            ASSERT_TRUE(admin.ExecUpdate(("CREATE SCHEMA " + schema + " AUTHORIZATION " + user).c_str(), __FILE__,
                                         __LINE__, 1));
        }
        // Create comes after the schema exists. The log is cleared last, so that records written
        // during the set-up do not enter a test's counts.
        other = Schema(otherSchema);
        ASSERT_TRUE(other->Create());
        log.Reset();
    }

    // A data source on the suite user's schema or another one, not opened.
    std::unique_ptr<QlOrcDataSource> Schema(const std::string& schema = "")
    {
        // The caller owns the result and must still call Open or Create. An empty schema name
        // stands for the suite user's own schema; settings such as m_bReadOnly can be changed
        // until the data source is opened.
        auto made = std::make_unique<QlOrcDataSource>();
        QlDsConnection& c = made->GetConnectionInfo();
        c.m_strServer = OrcTestKit::ConnectString(user).c_str();
        c.m_strUser = user.c_str();
        c.m_strDatabase = schema.c_str();
        c.m_bAutoConnect = true;
        return made;
    }

    // The relations of a kind ("r" table, "S" sequence) of a schema.
    std::vector<std::string> Relations(const std::string& schema, const char* kind)
    {
        // The schema and kind are pasted into the SQL as they are, so they must be plain names
        // without quotes.
        return OrcTestKit::Column(kit, "select relname from pg_class c join pg_namespace n on n.oid = "
                                       "c.relnamespace where n.nspname = '" + schema + "' and c.relkind = '" + kind +
                                           "' order by relname");
    }
    // What the other schema holds: its tables and sequences, its register
    // rows.
    std::set<std::string> OtherCatalogue()
    {
        // The prefix keeps a table, a sequence and a register row of the same name apart. Two
        // snapshots compare equal when the same entries are there, whatever order they were read
        // in, so a test takes one before a copy and one after it.
        std::set<std::string> out;
        for (const char* kind : {"r", "S"})
            for (const std::string& name : Relations(otherSchema, kind))
                out.insert(std::string(kind) + " " + name);
        for (const char* table : {"VnRegister", "VnImgRegister"})
            for (const std::string& key :
                 OrcTestKit::Column(kit, std::string("select VnDatasetName from ") + otherSchema + "." + table))
                out.insert(std::string(table) + " " + key);
        // Ends any transaction the selects opened on the kit's connection. PostgreSQL holds the
        // read locks on the tables until then, and these would block a DROP TABLE from another
        // connection.
        kit.TransCommit();
        return out;
    }

    // ---- Rasters ------------------------------------------------------------------------
    // A raster of that kind in a data source with a pattern in every block
    // (values for grids and DEMs), a z range and colours, saved.
    QlDatasetRaster* MakeRaster(QlOrcDataSource& in, const Kind& k, const std::string& name)
    {
        // Gives null if the data source does not create the raster. Otherwise the raster is
        // filled, given its properties and saved, in that order. Callers do not delete the
        // pointer; they use it while the data source lives.
        QlDatasetRaster* r =
            in.CreateDatasetRaster(OrcTestKit::RasterInfo(name.c_str(), k.type, k.format, k.width, k.height, k.side,
                                                          k.codec));
        if (!r)
            return nullptr;
        // Seed 7 is the pattern of every raster made here. A failed assertion inside Fill leaves
        // Fill alone, and MakeRaster carries on with the properties.
        Fill(r, 7);
        QlColorset colours;
        colours.Add(0x0000ffu);
        colours.Add(0x00ff00u);
        colours.Add(0xff0000u);
        r->SetColorset(colours);
        // Both numbers have an exact binary form, so they can come back unchanged from a float or
        // a double. They are set on every kind, also on those whose copy is expected to show 0.
        r->SetMinZ(-3.5);
        r->SetMaxZ(1234.25);
        r->SaveInfo();
        return r;
    }
    // The function returns void because the ASSERT macros need that. The content depends on row,
    // column, position and seed, so a block stored in the wrong place, or taken from a raster
    // filled with another seed, shows up in a comparison.
    static void Fill(QlDatasetRaster* r, int seed)
    {
        for (int row = 0; row < r->GetRowBlockCount(); ++row) {
            for (int col = 0; col < r->GetColBlockCount(); ++col) {
                QlImgBlock* b = nullptr;
                ASSERT_TRUE(r->GetBlockAt(row, col, b));
                // The block is initialised before its data pointer and size are asked for.
                ASSERT_TRUE(b->Init());
                unsigned char* data = b->GetBlockData();
                const int size = b->GetByteSize();
                if (r->GetPixelFormat() == 3200) {
                    for (int i = 0; i + 4 <= size; i += 4) {
                        // Block (1, 2), value 100, seed 7: 1000 + 20 + 100 % 97 + 7 = 1030. The
                        // results are small whole numbers, which a float holds exactly. memcpy
                        // writes them without asking for an aligned address.
                        const float v = static_cast<float>(row * 1000 + col * 10 + (i / 4) % 97 + seed);
                        std::memcpy(data + i, &v, 4);
                    }
                } else if (r->GetPixelFormat() == 320) {
                    for (int i = 0; i + 4 <= size; i += 4) {
                        // Here the seed is subtracted: block (1, 2), value 100, seed 7 gives 1000
                        // + 20 + 100 % 89 - 7 = 1024. Values at the start of block (0, 0) are
                        // negative, so the sign is covered too.
                        const int32_t v = row * 1000 + col * 10 + (i / 4) % 89 - seed;
                        std::memcpy(data + i, &v, 4);
                    }
                } else {
                    // Byte 3 of block (1, 2) with seed 7 is 21 + 13 + 62 + 7 = 103; larger sums
                    // wrap at 256. Two seeds give different bytes unless they differ by a multiple
                    // of 256.
                    for (int i = 0; i < size; ++i)
                        data[i] = static_cast<unsigned char>((i * 7 + row * 13 + col * 31 + seed) & 0xff);
                }
                // The mark is set after the last byte is written and before the row is released,
                // so the release finds the block marked as changed.
                b->SetModifiedFlag(1);
            }
            // One row of blocks is held at a time. Block pointers of the row must not be used
            // after this.
            r->ReleaseAllBlock();
        }
    }
    // Block by block, both released after each row.
    static void ExpectSameBlocks(QlDatasetRaster* a, QlDatasetRaster* b, const std::string& what)
    {
        // The loops below run on the counts of a, so b must have the same grid before its blocks
        // are asked for.
        ASSERT_EQ(a->GetRowBlockCount(), b->GetRowBlockCount()) << what;
        ASSERT_EQ(a->GetColBlockCount(), b->GetColBlockCount()) << what;
        for (int row = 0; row < a->GetRowBlockCount(); ++row) {
            for (int col = 0; col < a->GetColBlockCount(); ++col) {
                QlImgBlock* x = nullptr;
                QlImgBlock* y = nullptr;
                ASSERT_TRUE(a->GetBlockAt(row, col, x)) << what;
                ASSERT_TRUE(b->GetBlockAt(row, col, y)) << what;
                // memcmp reads the size of x from both blocks. Unequal sizes must therefore stop
                // the comparison here, or it would read past the end of the shorter one.
                ASSERT_EQ(x->GetByteSize(), y->GetByteSize()) << what;
                // EXPECT rather than ASSERT, so that one run lists every differing block.
                EXPECT_EQ(std::memcmp(x->GetBlockData(), y->GetBlockData(), static_cast<size_t>(x->GetByteSize())),
                          0)
                    << what << " block (" << row << ", " << col << ")";
            }
            a->ReleaseAllBlock();
            b->ReleaseAllBlock();
        }
    }
    // The copy as a fresh data source on its schema reads it.
    struct Stored {
        // The raster belongs to this data source and is a plain pointer into it, so a test keeps
        // the Stored value for as long as it uses the raster.
        std::unique_ptr<QlOrcDataSource> source;
        QlDatasetRaster* raster = nullptr;
    };
    // Any failure gives a null raster: the data source does not open, the name is missing, the
    // dataset is of another kind, or it cannot be opened. Callers check raster before use. Reading
    // through a new data source shows what was stored, not what the copying one still holds in
    // memory.
    Stored ReadBack(const std::string& schema, const std::string& name)
    {
        Stored s;
        s.source = Schema(schema);
        if (!s.source->Open())
            return s;
        s.raster = dynamic_cast<QlDatasetRaster*>(s.source->GetDataset(name.c_str()));
        if (s.raster && !s.raster->IsOpen() && !s.raster->Open())
            s.raster = nullptr;
        return s;
    }
    // A memory data source that the engine takes for one of this provider's
    // version: its copies go to CopyDatasetLocal.
    void Disguise(MemoryEngine::MemoryDataSource& memory)
    {
        // Type and version are set before Create and Open. The version is taken from other, so
        // this can be called only after SetUp has made it.
        memory.SetEngineType(12);
        memory.SetVersion(other->GetVersion());
        ASSERT_TRUE(memory.Create());
        ASSERT_TRUE(memory.Open());
    }

    // ---- Vectors ------------------------------------------------------------------------
    static std::unique_ptr<QlGeometry> Shape(int type, int i)
    {
        // Each record is shifted by 3 in x and 2 in y, so extents differ from record to record: i
        // = 2 starts at (16, 24). Dump relies on this to tell them apart.
        const double x = 10 + i * 3, y = 20 + i * 2;
        switch (type) {
        case 1: {
            auto p = std::make_unique<QlGeoPoint>();
            p->Make(x, y);
            return p;
        }
        case 3:
        case 4: {
            auto l = std::make_unique<QlGeoLine>();
            const QlPoint2D pts[] = {{x, y}, {x + 1, y + 2}, {x + 3, y + 1}};
            l->Make(pts, 3);
            return l;
        }
        case 5:
            return std::make_unique<QlGeoRegion>(OrcTestKit::Square(x, y, 1 + i));
        // Type 0 comes here: its records are added with a null geometry.
        default:
            return nullptr;
        }
    }
    // A vector dataset with the fields Name and Amount and n records.
    QlDatasetVector* MakeVector(QlOrcDataSource& in, const char* name, int type, int n)
    {
        // The fields are created before the first record, since Add sets their values. Null means
        // that some step failed; a dataset already created then stays in the data source.
        QlDatasetVector* d = in.CreateDatasetVector(Info(name, type));
        if (!d || !d->CreateField("Name", QlFieldInfo::Text, 20, 0) ||
            !d->CreateField("Amount", QlFieldInfo::Double, 8, 0))
            return nullptr;
        // A network's own records are lines, so type 4 asks for shapes of type 3. Its nodes are a
        // subdataset, which a test fills with a separate call of Add.
        return Add(d, type == 4 ? 3 : type, n) ? d : nullptr;
    }
    static bool Add(QlDatasetVector* d, int shapeType, int n)
    {
        QlQueryDef q;
        q.m_nQueryType = QlQueryDef::General;
        // Type 0 has no geometry and is queried with option 2, the others with 3. Dump uses the
        // same choice.
        q.m_nOptions = static_cast<QlQueryDef::QueryOption>(d->GetType() == 0 ? 2 : 3);
        q.m_nCursorType = QlQueryDef::OpenDynamic;
        QlRecordset* r = d->Query(q);
        if (!r)
            return false;
        bool ok = true;
        // Stops at the first record that fails; the recordset is still released below. The
        // geometry stays owned by g and is freed after Update.
        for (int i = 0; ok && i < n; ++i) {
            std::unique_ptr<QlGeometry> g = Shape(shapeType, i);
            ok = r->AddNew(g.get(), 0) == 1;
            // Datasets of types 1 and 137 get no attribute values, so their records differ by
            // geometry alone. The others get r0 with 0, r1 with 1.5, r2 with 3 and so on.
            if (ok && d->GetType() != 1 && d->GetType() != 137) {
                ok = r->SetFieldValue("Name", QlString(("r" + std::to_string(i)).c_str())) &&
                     r->SetFieldValue("Amount", QlVariant(i * 1.5));
            }
            ok = ok && r->Update() > 0;
        }
        d->ReleaseRecordset(r);
        return ok;
    }
    // Every record of a general query as text: its attributes and its
    // geometry's type and extent, in the order read.
    static std::vector<std::string> Dump(QlDatasetVector* d)
    {
        std::vector<std::string> out;
        // A failure gives one marker line instead of an empty list, so it cannot pass for a
        // dataset without records.
        if (!d->IsOpen() && !d->Open())
            return {"<not opened>"};
        QlQueryDef q;
        q.m_nQueryType = QlQueryDef::General;
        q.m_nOptions = static_cast<QlQueryDef::QueryOption>(d->GetType() == 0 ? 2 : 3);
        // A fixed order by identifier lets two dumps be compared line by line.
        q.m_strSort = "VnID";
        QlRecordset* r = d->Query(q);
        if (!r)
            return {"<no recordset>"};
        for (r->MoveFirst(); !r->IsEOF(); r->MoveNext()) {
            std::string line;
            for (const char* field : {"Name", "Amount"}) {
                QlVariant v;
                // A field that cannot be read and a field holding null both become "null", so the
                // same code serves datasets without these two fields.
                line += r->GetFieldValue(field, v) && v.GetType() != QlVariant::VarNull ? v.ToString().Cstr()
                                                                                          : "null";
                line += "|";
            }
            QlGeometry* g = nullptr;
            // The geometry is handed over to the caller and deleted below. The bounds are a
            // reference into it, so they are written out first. std::to_string gives six decimals:
            // 13 becomes 13.000000.
            if (r->GetGeometry(g) && g) {
                const QlRect2D& b = g->GetBounds();
                line += std::to_string(g->GetType()) + " " + std::to_string(b.left) + " " + std::to_string(b.top) +
                        " " + std::to_string(b.right) + " " + std::to_string(b.bottom);
                delete g;
            }
            out.push_back(line);
        }
        d->ReleaseRecordset(r);
        return out;
    }
    // Null if the name is missing or belongs to a dataset that is not a vector one.
    QlDatasetVector* VectorIn(QlOrcDataSource& in, const char* name)
    {
        return dynamic_cast<QlDatasetVector*>(in.GetDataset(name));
    }

    std::unique_ptr<QlOrcDataSource> other;
    std::string otherSchema;  // the second schema
};

// ---- Rasters ---------------------------------------------------------------------------------

TEST_F(QlOrcDataSourceCopyTest, RastersOfEveryKindAreCopiedBlockByBlock)
{
    QL_PG_REQUIRE();
    for (const Kind& k : kKinds) {
        QlDatasetRaster* from = MakeRaster(source, k, k.name);
        ASSERT_NE(from, nullptr) << k.name;
        // First into the other schema as PhotoCopy, then into the source's own as PhotoAgain. The
        // two suffixes keep the copy within one data source from meeting the name of its source.
        for (bool within : {false, true}) {
            QlOrcDataSource& into = within ? source : *other;
            const std::string name = std::string(k.name) + (within ? "Again" : "Copy");
            log.Reset();
            QlDataset* made = into.CopyDataset(from, name.c_str(), QlDataCodec::CodecType(k.codec), 0);
            ASSERT_NE(made, nullptr) << name;
            // Neither the record for a copy that was removed (39824) nor the one for source blocks
            // larger than the new ones (39823) may appear. The log is cleared before each copy, so
            // the counts belong to that copy.
            EXPECT_EQ(log.Count(400, 39824), 0) << name;
            EXPECT_EQ(log.Count(300, 39823), 0) << name;
            auto* copy = dynamic_cast<QlDatasetRaster*>(made);
            ASSERT_NE(copy, nullptr) << name;
            EXPECT_EQ(into.GetDataset(name.c_str()), made) << name;
            EXPECT_EQ(copy->GetType(), k.type) << name;
            EXPECT_EQ(copy->GetPixelFormat(), k.format) << name;
            EXPECT_EQ(copy->GetWidth(), k.width) << name;
            EXPECT_EQ(copy->GetBlockSize(), k.side) << name;
            EXPECT_EQ(copy->GetRowBlockCount() * copy->GetColBlockCount(), k.blocks) << name;
            EXPECT_EQ(copy->GetPyramidDatasets().GetSize(), 0) << name;
            const std::string schema = within ? user : otherSchema;
            // Counted in the table itself: one row with a filled VnRaster for each block. For a
            // copy within the source the schema bears the user's name.
            EXPECT_EQ(Count("select count(*) from " + schema + "." + copy->GetTableName().Cstr() +
                            " where VnRaster is not null"),
                      k.blocks)
                << name;

            // What was written: a fresh data source reads it back.
            Stored back = ReadBack(within ? "" : otherSchema, name);
            ASSERT_NE(back.raster, nullptr) << name;
            ExpectSameBlocks(from, back.raster, name);
            EXPECT_EQ(back.raster->GetBounds(), from->GetBounds()) << name;
            // MakeRaster gave the same z range and colours to all kinds. Only the surface kinds
            // are expected to keep them; for the rest the range reads 0 to 0 and the colours are
            // not compared.
            if (IsSurface(k.type)) {
                EXPECT_DOUBLE_EQ(back.raster->GetMinZ(), -3.5) << name;
                EXPECT_DOUBLE_EQ(back.raster->GetMaxZ(), 1234.25) << name;
                const QlColorset colours = back.raster->GetColorset();
                ASSERT_EQ(colours.GetSize(), 3) << name;
                EXPECT_EQ(colours[0], 0x0000ffu) << name;
                EXPECT_EQ(colours[2], 0xff0000u) << name;
            } else {
                EXPECT_DOUBLE_EQ(back.raster->GetMinZ(), 0.0) << name;
                EXPECT_DOUBLE_EQ(back.raster->GetMaxZ(), 0.0) << name;
            }
        }
    }
}

TEST_F(QlOrcDataSourceCopyTest, PyramidOnlyOnRequest)
{
    QL_PG_REQUIRE();
    QlDatasetRaster* from = MakeRaster(source, kKinds[0], "Photo");
    ASSERT_NE(from, nullptr);
    auto* plain = dynamic_cast<QlDatasetRaster*>(other->CopyDataset(from, "Plain", QlDataCodec::CodecType(11), 0));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetPyramidDatasets().GetSize(), 0);
    // The last argument asks for the pyramid; the copy above passed 0.
    auto* tiered = dynamic_cast<QlDatasetRaster*>(other->CopyDataset(from, "Tiered", QlDataCodec::CodecType(11), 1));
    ASSERT_NE(tiered, nullptr);
    EXPECT_GT(tiered->GetPyramidDatasets().GetSize(), 0);
    // The schema is new for this test and Plain has no pyramid, so the rows with a level above 0
    // come from Tiered.
    EXPECT_GT(Count(std::string("select count(*) from ") + otherSchema + ".VnImgRegister where VnPyramidLevel > 0"), 0);
    ExpectSameBlocks(from, tiered, "tiered");
}

TEST_F(QlOrcDataSourceCopyTest, BlockThatCannotBeReadRemovesTheCopy)
{
    QL_PG_REQUIRE();
    MemoryEngine::MemoryDataSource memory;
    Disguise(memory);
    auto* from = static_cast<MemoryEngine::MemoryDatasetRaster*>(
        memory.CreateDatasetRaster(OrcTestKit::RasterInfo("Broken", 81, 8, 1000, 600, 256)));
    ASSERT_NE(from, nullptr);
    ASSERT_TRUE(from->IsOpen() || from->Open());
    // 1000 × 600 with side 256 has 4 columns, so row 1, column 2 is block 1 × 4 + 2 = 6, counted
    // from 0.
    from->SetFailLoadAt(6);  // row 1, column 2: the first row is written by then
    const std::set<std::string> before = OtherCatalogue();
    log.Reset();
    // The pyramid is asked for on purpose: the failure must end the copy before that step, and the
    // call count of the source is checked below.
    EXPECT_EQ(other->CopyDataset(from, "Broken", QlDataCodec::CodecType(0), 1), nullptr);
    EXPECT_EQ(log.Count(400, 39824), 1);
    EXPECT_EQ(other->GetDataset("Broken"), nullptr);
    EXPECT_EQ(OtherCatalogue(), before);
    EXPECT_EQ(from->Calls().buildPyramid, 0);
}

TEST_F(QlOrcDataSourceCopyTest, LargerSourceBlocksAreCopiedAsFarAsTheNewOnesGo)
{
    QL_PG_REQUIRE();
    MemoryEngine::MemoryDataSource memory;
    Disguise(memory);
    auto* from = static_cast<MemoryEngine::MemoryDatasetRaster*>(
        memory.CreateDatasetRaster(OrcTestKit::RasterInfo("Padded", 81, 8, 300, 200, 128)));
    ASSERT_NE(from, nullptr);
    // At one byte a pixel a block grows from 16384 to 16384 + 2048 = 18432 bytes. The padding is
    // set before the raster is opened.
    from->SetRowPadding(16);  // each block 128 × 16 bytes longer
    ASSERT_TRUE(from->IsOpen() || from->Open());
    log.Reset();
    auto* copy = dynamic_cast<QlDatasetRaster*>(other->CopyDataset(from, "Padded", QlDataCodec::CodecType(0), 0));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(log.Count(300, 39823), 1);  // once a copy, not once a block
    Stored back = ReadBack(otherSchema, "Padded");
    ASSERT_NE(back.raster, nullptr);
    // ExpectSameBlocks does not fit here, as it demands equal sizes. The comparison covers the
    // size of the new block, the shorter one, and the check before it makes sure that the padding
    // took effect.
    for (int row = 0; row < from->GetRowBlockCount(); ++row)
        for (int col = 0; col < from->GetColBlockCount(); ++col) {
            QlImgBlock* x = nullptr;
            QlImgBlock* y = nullptr;
            ASSERT_TRUE(from->GetBlockAt(row, col, x));
            ASSERT_TRUE(back.raster->GetBlockAt(row, col, y));
            ASSERT_GT(x->GetByteSize(), y->GetByteSize());
            EXPECT_EQ(std::memcmp(x->GetBlockData(), y->GetBlockData(), static_cast<size_t>(y->GetByteSize())), 0)
                << row << ", " << col;
        }
}

// ---- Refusals ----------------------------------------------------------------------------

TEST_F(QlOrcDataSourceCopyTest, RefusedSourcesGiveNullWithoutRecord)
{
    QL_PG_REQUIRE();
    MemoryEngine::MemoryDataSource memory;
    Disguise(memory);
    QlDatasetTopo* topo = source.CreateDatasetTopo("Topo");
    ASSERT_NE(topo, nullptr);
    QlDataset* link = memory.CreateMemoryDataset("Linked", QlDataset::LinkTable);
    QlDatasetVector* versioned = memory.CreateMemoryDataset("Versioned", QlDataset::Point);
    ASSERT_NE(link, nullptr);
    ASSERT_NE(versioned, nullptr);
    // The option bit is set directly in the info, which turns an ordinary point dataset into a
    // data-version one for this test.
    versioned->GetInfo()->m_nOptions |= 0x40000;
    QlOrcDataSource closed;  // refused before the data source is looked at
    const std::set<std::string> before = OtherCatalogue();
    // The same four sources go to an open target and to one that was never opened. Equal results
    // show that the source is judged first, as a closed target would otherwise log 29580.
    for (QlOrcDataSource* into : {other.get(), &closed}) {
        log.Reset();
        for (QlDataset* refused : {static_cast<QlDataset*>(nullptr), static_cast<QlDataset*>(topo), link,
                                   static_cast<QlDataset*>(versioned)})
            EXPECT_EQ(Access::CopyDatasetLocal(*into, refused, "Refused", QlDataCodec::CodecType(0), 1), nullptr);
        for (const OrcTestKit::Record& r : log.Records())
            EXPECT_LT(r.level, 400) << r.id;
    }
    // Through the engine the data-version dataset reaches the provider.
    log.Reset();
    EXPECT_EQ(other->CopyDataset(versioned, "Refused", QlDataCodec::CodecType(0), 1), nullptr);
    EXPECT_EQ(log.Count(400, 29580), 0);
    EXPECT_EQ(OtherCatalogue(), before);
}

TEST_F(QlOrcDataSourceCopyTest, ClosedOrReadOnlyDataSourceLogs29580)
{
    QL_PG_REQUIRE();
    QlDatasetRaster* from = MakeRaster(source, kKinds[1], "Photo");
    ASSERT_NE(from, nullptr);
    const std::set<std::string> before = OtherCatalogue();
    QlOrcDataSource closed;
    std::unique_ptr<QlOrcDataSource> readOnly = Schema(otherSchema);
    // Must be set before Open. The connection itself is good, so the refusal comes from the
    // read-only setting alone.
    readOnly->GetConnectionInfo().m_bReadOnly = 1;
    ASSERT_TRUE(readOnly->Open());
    for (QlOrcDataSource* into : {&closed, readOnly.get()}) {
        log.Reset();
        EXPECT_EQ(Access::CopyDatasetLocal(*into, from, "Refused", QlDataCodec::CodecType(0), 0), nullptr);
        EXPECT_EQ(log.Count(400, 29580), 1);
    }
    EXPECT_EQ(OtherCatalogue(), before);
}

TEST_F(QlOrcDataSourceCopyTest, SourceThatDoesNotOpenLogs29577)
{
    QL_PG_REQUIRE();
    MemoryEngine::MemoryDataSource memory;
    Disguise(memory);
    auto* from = static_cast<MemoryEngine::MemoryDatasetRaster*>(
        memory.CreateDatasetRaster(OrcTestKit::RasterInfo("Shut", 81, 8, 300, 200, 128)));
    ASSERT_NE(from, nullptr);
    // The raster may come open from its creation. It is closed first, because the failure set
    // below strikes when the copy tries to open it.
    if (from->IsOpen())
        from->Close();
    from->SetFailOpen(true);
    const std::set<std::string> before = OtherCatalogue();
    log.Reset();
    EXPECT_EQ(Access::CopyDatasetLocal(*other, from, "Shut", QlDataCodec::CodecType(0), 0), nullptr);
    EXPECT_EQ(log.Count(400, 29577), 1);
    EXPECT_EQ(OtherCatalogue(), before);
}

TEST_F(QlOrcDataSourceCopyTest, NameInUseIsRefusedAndItsDatasetKept)
{
    QL_PG_REQUIRE();
    QlDatasetRaster* from = MakeRaster(source, kKinds[1], "Photo");
    ASSERT_NE(from, nullptr);
    QlDatasetRaster* taken = MakeRaster(*other, kKinds[1], "Taken");
    ASSERT_NE(taken, nullptr);
    // Overwrites the pattern MakeRaster wrote with seed 7. Source and target are of the same kind
    // and size, so without another seed an overwritten target would look untouched.
    Fill(taken, 99);
    QlDatasetVector* takenVector = other->CreateDatasetVector(Info("TakenVector", 5));
    ASSERT_NE(takenVector, nullptr);
    const int id = taken->GetID();
    const std::set<std::string> before = OtherCatalogue();
    // Names are compared without regard to case, and a raster may not take the name of a vector
    // dataset either.
    for (const char* name : {"Taken", "TAKEN", "takenvector"})
        EXPECT_EQ(other->CopyDataset(from, name, QlDataCodec::CodecType(0), 1), nullptr) << name;
    // Within one data source, the source's own name.
    EXPECT_EQ(source.CopyDataset(from, "Photo", QlDataCodec::CodecType(0), 1), nullptr);
    EXPECT_EQ(OtherCatalogue(), before);
    EXPECT_EQ(other->GetDataset("Taken"), taken);
    EXPECT_EQ(taken->GetID(), id);
    EXPECT_EQ(source.GetDataset("Photo"), from);
    Stored back = ReadBack(otherSchema, "Taken");
    ASSERT_NE(back.raster, nullptr);
    ExpectSameBlocks(taken, back.raster, "taken");
    QlImgBlock* b = nullptr;
    ASSERT_TRUE(back.raster->GetBlockAt(0, 0, b));
    // Byte 1 of block (0, 0) is 7 + 99 = 106 here and 7 + 7 = 14 in the source.
    EXPECT_EQ(b->GetBlockData()[1], static_cast<unsigned char>((7 + 99) & 0xff));  // Fill(99), not the source's
}

// ---- Vector copies that cannot be filled ---------------------------------------------------

TEST_F(QlOrcDataSourceCopyTest, CopyWhoseRecordsCannotBeReadIsRemoved)
{
    QL_PG_REQUIRE();
    MemoryEngine::MemoryDataSource memory;
    Disguise(memory);
    MemoryEngine::MemoryDataset* points = memory.CreateMemoryDataset("Points", QlDataset::Point);
    MemoryEngine::MemoryDataset* network = memory.CreateMemoryDataset("Roads", QlDataset::Network);
    ASSERT_NE(points, nullptr);
    ASSERT_NE(network, nullptr);
    for (int i = 0; i < 5; ++i) {
        points->AddRecord(Shape(1, i).get());
        network->AddRecord(Shape(3, i).get());
    }
    // The failures are switched on after the records are in. With points the copy fails at its
    // first query; with the network it fails later, when lines may already have been written.
    points->SetFailQuery(true);
    // The network's records can be read, its nodes cannot.
    ASSERT_GT(network->GetSubDatasets().GetSize(), 0);
    static_cast<MemoryEngine::MemoryDataset*>(network->GetSubDatasets()[0])->SetFailQuery(true);
    const std::set<std::string> before = OtherCatalogue();
    // Both rounds use the same name and the same snapshot, so the second also shows that the first
    // left the name free and nothing behind.
    for (QlDataset* from : {static_cast<QlDataset*>(points), static_cast<QlDataset*>(network)}) {
        log.Reset();
        EXPECT_EQ(other->CopyDataset(from, "Unfilled", QlDataCodec::CodecType(0), 1), nullptr) << from->GetName().Cstr();
        EXPECT_EQ(log.Count(400, 39824), 1) << from->GetName().Cstr();  // made, then removed
        EXPECT_EQ(other->GetDataset("Unfilled"), nullptr);
        EXPECT_EQ(OtherCatalogue(), before) << from->GetName().Cstr();
    }
}

// ---- Vector copies ---------------------------------------------------------------------------

class QlOrcDataSourceCopyVectorTest : public QlOrcDataSourceCopyTest {
protected:
    // SetUp picks up these two names, so the vector tests work with a user and schema apart from
    // those of the fixture they derive from.
    const char* SuiteUser() const override { return "qlorcdscopyvectortest"; }
    const char* OtherSchema() const override { return "qlorccopyvb"; }
};

TEST_F(QlOrcDataSourceCopyVectorTest, VectorKindsAreCopiedRecordByRecord)
{
    QL_PG_REQUIRE();
    const struct {
        const char* name;
        // Points, lines, regions, records without geometry, and a region dataset with no records,
        // whose copy must exist and be empty.
        int type, records;
    } cases[] = {{"Wells", 1, 6}, {"Pipes", 3, 5}, {"Parcels", 5, 7}, {"Owners", 0, 4}, {"Nothing", 5, 0}};
    for (const auto& c : cases) {
        QlDatasetVector* from = MakeVector(source, c.name, c.type, c.records);
        ASSERT_NE(from, nullptr) << c.name;
        const std::vector<std::string> expected = Dump(from);
        // Also catches a failed dump: its single marker line would give size 1, and no case here
        // has one record.
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.records)) << c.name;
        for (bool within : {false, true}) {
            QlOrcDataSource& into = within ? source : *other;
            const std::string name = std::string(c.name) + (within ? "Again" : "Copy");
            QlDataset* made = into.CopyDataset(from, name.c_str(), QlDataCodec::CodecType(0), 0);
            ASSERT_NE(made, nullptr) << name;
            ASSERT_TRUE(made->IsVector()) << name;
            EXPECT_EQ(made->GetType(), c.type) << name;
            std::unique_ptr<QlOrcDataSource> fresh = Schema(within ? "" : otherSchema);
            ASSERT_TRUE(fresh->Open());
            QlDatasetVector* back = VectorIn(*fresh, name.c_str());
            ASSERT_NE(back, nullptr) << name;
            EXPECT_EQ(Dump(back), expected) << name;
            if (c.type == 0) {
                // Without geometry a line ends at its second bar. In "a|b|" that bar is at
                // position 3 and the size is 4.
                for (const std::string& line : Dump(back))
                    EXPECT_EQ(line.find('|', line.find('|') + 1), line.size() - 1) << name << ": no geometry";
            }
        }
    }
}

TEST_F(QlOrcDataSourceCopyVectorTest, NetworkIsCopiedWithItsNodes)
{
    QL_PG_REQUIRE();
    QlDatasetVector* from = MakeVector(source, "Roads", 4, 5);
    ASSERT_NE(from, nullptr);
    ASSERT_GT(from->GetSubDatasets().GetSize(), 0);
    // Four nodes against five lines: the different counts would show a mix-up of the two record
    // sets.
    ASSERT_TRUE(Add(from->GetSubDatasets()[0], 1, 4));
    const std::vector<std::string> nodes = Dump(from->GetSubDatasets()[0]);
    ASSERT_EQ(nodes.size(), 4u);
    auto* copy = dynamic_cast<QlDatasetVector*>(other->CopyDataset(from, "RoadsCopy", QlDataCodec::CodecType(0), 0));
    ASSERT_NE(copy, nullptr);
    std::unique_ptr<QlOrcDataSource> fresh = Schema(otherSchema);
    ASSERT_TRUE(fresh->Open());
    QlDatasetVector* back = VectorIn(*fresh, "RoadsCopy");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Dump(back), Dump(from));
    ASSERT_GT(back->GetSubDatasets().GetSize(), 0);
    EXPECT_EQ(Dump(back->GetSubDatasets()[0]), nodes);
}

TEST_F(QlOrcDataSourceCopyVectorTest, Tin2IsCopiedWithItsLevels)
{
    QL_PG_REQUIRE();
    QlDatasetVector* from = source.CreateDatasetVector(Info("Terrain", 155));
    ASSERT_NE(from, nullptr);
    // Created coarse first, while the copy is expected to list the finer level, 0.5, first. The
    // expected order is thus by rising tolerance, not by creation.
    for (double tolerance : {2.0, 0.5}) {
        QlDatasetVectorInfo level = Info(tolerance > 1 ? "TerrainCoarse" : "TerrainFine", 137);
        level.m_dTinTolerance = tolerance;
        ASSERT_TRUE(from->CreateSubDataset(level));
    }
    // Copied within one data source, where the levels of the copy cannot share the names of the
    // source's levels.
    auto* copy = dynamic_cast<QlDatasetVector*>(source.CopyDataset(from, "Terrain2", QlDataCodec::CodecType(0), 0));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->GetSubDatasets().GetSize(), 2);
    EXPECT_DOUBLE_EQ(copy->GetSubDatasets()[0]->GetInfo()->m_dTinTolerance, 0.5);
    EXPECT_DOUBLE_EQ(copy->GetSubDatasets()[1]->GetInfo()->m_dTinTolerance, 2.0);
    // The source keeps its levels, the names are the copy's own.
    EXPECT_EQ(from->GetSubDatasets().GetSize(), 2);
    EXPECT_STRNE(copy->GetSubDatasets()[0]->GetName().Cstr(), from->GetSubDatasets()[0]->GetName().Cstr());
}

TEST_F(QlOrcDataSourceCopyVectorTest, SpatialIndexOnlyOnRequest)
{
    QL_PG_REQUIRE();
    // An R-tree is built over more than 1,000 records only: they come in
    // by a copy of a memory dataset.
    MemoryEngine::MemoryDataSource memory;
    Disguise(memory);
    MemoryEngine::MemoryDataset* parcels = memory.CreateMemoryDataset("Parcels", QlDataset::Region);
    ASSERT_NE(parcels, nullptr);
    // 1001 is the smallest count above the limit.
    for (int i = 0; i < 1001; ++i)
        parcels->AddRecord(Shape(5, i).get());
    auto* from = dynamic_cast<QlDatasetVector*>(source.CopyDataset(parcels, "Parcels", QlDataCodec::CodecType(0), 0));
    ASSERT_NE(from, nullptr);
    QlSpatialIndexInfo rtree(IndexType(2));
    ASSERT_TRUE(QlSpatialIndex::BuildSpatialIndex(from, rtree));
    // Makes sure the source really has the R-tree. Otherwise the plain copy below would prove
    // nothing by lacking it.
    ASSERT_EQ(from->GetInfo()->GetIndexType(), 2);
    auto* plain = dynamic_cast<QlDatasetVector*>(other->CopyDataset(from, "Plain", QlDataCodec::CodecType(0), 0));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetInfo()->GetIndexType(), 1);
    auto* indexed = dynamic_cast<QlDatasetVector*>(other->CopyDataset(from, "Indexed", QlDataCodec::CodecType(0), 1));
    ASSERT_NE(indexed, nullptr);
    EXPECT_EQ(indexed->GetInfo()->GetIndexType(), 2);
    // Building the index must leave records, values and order by identifier as they were.
    EXPECT_EQ(Dump(indexed), Dump(from));
}

}  // namespace
