// The local cache files of an Oracle vector dataset on the kit's server:
// the bytes of the cache and index files of each kind of dataset, their
// reuse and rebuilding, the index cache of an R-tree, the names and the
// folder (hostile names, planted files and links, a full disk); and the
// headers, the quantiser and the name encoding on their own.
#include "OrcCacheKit.h"

namespace {

class QlOrcDatasetVectorCacheTest : public OrcCacheSuite {
protected:
    void SetUp() override { StartCache("qlorcdatasetvectorcachetest"); }
};

}  // namespace

TEST(QlOrcCacheFileTest, HeadersThroughStreams)
{
    QlOrcCacheHeader h;
    h.m_nVersion = 0xfffffffeu;
    h.m_nRecordCount = 3;
    h.m_nCodec = 2;
    h.m_nDatasetID = 9;
    h.m_nTileID = 7;
    h.m_dLeft = -1.5;
    h.m_dTop = 2;
    h.m_dRight = 3;
    h.m_dBottom = -4;
    h.m_dXScale = 0.25;
    h.m_dYScale = 0.5;
    Bytes b(80);
    h.ToBytes(b.data());
    const uint32_t words[] = {0xfffffffeu, 3, 2, 9, 7, 1024};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(U32(b, 4 * i), words[i]);
    const double sides[] = {-1.5, 2, 3, -4, 0.25, 0.5};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(F64(b, 24 + 8 * i), sides[i]);
    EXPECT_EQ(U32(b, 72), 0u);
    EXPECT_EQ(U32(b, 76), 0u);
    QlOrcCacheHeader back;
    ASSERT_TRUE(back.FromBytes(b.data(), b.size()));
    EXPECT_EQ(back.m_nVersion, h.m_nVersion);
    EXPECT_EQ(back.m_nTileID, 7u);
    EXPECT_EQ(back.m_dBottom, -4);
    EXPECT_FALSE(back.FromBytes(b.data(), 79));

    Bytes x(12);
    QlOrcCacheIndexHeader().ToBytes(x.data());
    EXPECT_EQ(U32(x, 0), 0u);
    EXPECT_EQ(U32(x, 4), 0u);
    EXPECT_EQ(U32(x, 8), 512u);
    QlMemoryStream s;
    s.Open(QlStreamLoad, 12, x.data());
    QlOrcCacheIndexHeader read;
    read.m_nRecordOffset = 0;
    EXPECT_TRUE(read.Load(s));
    EXPECT_EQ(read.m_nRecordOffset, 512u);
}

TEST(QlOrcCacheFileTest, QuantiserRangesAndGuards)
{
    EXPECT_EQ(QlOrcCacheQuantiser::Range(1), 255.0);
    EXPECT_EQ(QlOrcCacheQuantiser::Range(2), 65535.0);
    EXPECT_EQ(QlOrcCacheQuantiser::Range(3), 16777215.0);
    EXPECT_EQ(QlOrcCacheQuantiser::Range(4), 4294967295.0);
    EXPECT_EQ(QlOrcCacheQuantiser::Range(0), 0.0);
    for (int codec : {0, 5, 8, -1})
        EXPECT_EQ(QlOrcCacheQuantiser::FileCodec(codec), 4);
    for (int codec : {1, 2, 3, 4})
        EXPECT_EQ(QlOrcCacheQuantiser::FileCodec(codec), codec);

    const QlOrcCacheQuantiser q(kTile, 2);
    EXPECT_EQ(q.X(50), 32767u);
    EXPECT_EQ(q.Y(25), 32767u);
    EXPECT_EQ(q.X(100), 65535u);
    EXPECT_EQ(q.XScale(), 100 / 65535.0);
    EXPECT_NEAR(0 + 32767 * q.XScale(), 49.9992, 1e-4);
    EXPECT_NEAR(0 + 32767 * q.YScale(), 24.9996, 1e-4);
    EXPECT_FALSE(q.Flat());
    // Outside the tile: truncated toward zero, the low 32 bits.
    EXPECT_EQ(q.X(-0.001), 0u);  // trunc(-0.65535) = 0
    EXPECT_EQ(q.X(-1), static_cast<uint32_t>(-655));
    // NaN and infinity quantise to 0, as does an axis without extent.
    EXPECT_EQ(q.X(std::numeric_limits<double>::quiet_NaN()), 0u);
    EXPECT_EQ(q.Y(std::numeric_limits<double>::infinity()), 0u);
    EXPECT_EQ(q.X(1e300), 0u);
    const QlOrcCacheQuantiser point(QlRect2D(5, 5, 5, 5), 4);
    EXPECT_TRUE(point.Flat());
    EXPECT_EQ(point.X(5), 0u);
    EXPECT_EQ(point.Y(5), 0u);
    EXPECT_EQ(point.XScale(), 0.0);
    const QlOrcCacheQuantiser column(QlRect2D(5, 10, 5, 0), 1);
    EXPECT_TRUE(column.Flat());
    EXPECT_EQ(column.X(5), 0u);
    EXPECT_EQ(column.Y(10), 255u);
}

TEST(QlOrcCacheFileTest, NamesAreEncodedPartByPart)
{
    QlString name;
    ASSERT_TRUE(QlOrcCacheName::BaseName("SRV", "GIS", "ROADS", 7, name));
    EXPECT_STREQ(name.Cstr(), "SRV_GIS_ROADS_LibTile_7");
    ASSERT_TRUE(QlOrcCacheName::BaseName("SRV", "GIS", "ROADS", 0, name));
    EXPECT_STREQ(name.Cstr(), "SRV_GIS_ROADS");
    ASSERT_TRUE(QlOrcCacheName::BaseName("SRV", "GIS", "ROADS", -3, name));
    EXPECT_STREQ(name.Cstr(), "SRV_GIS_ROADS_LibTile_-3");

    struct Case {
        const char* part;
        const char* encoded;  // null: refused
    } cases[] = {
        {"host=/tmp/pg dbname=gis", "host%3D%2Ftmp%2Fpg%20dbname%3Dgis"},
        {"db.example-1:1521/ORCL", "db.example-1%3A1521%2FORCL"},
        {"a\\b", "a%5Cb"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"100%", "100%25"},
        {"", ""},
        {".", "."},
        {"..", nullptr},
        {"../../etc", nullptr},
        {"x/../y", nullptr},
        {"a..b", nullptr},
    };
    for (const Case& c : cases) {
        QlString out = "kept";
        EXPECT_EQ(QlOrcCacheName::Encode(c.part, out), c.encoded != nullptr) << c.part;
        EXPECT_STREQ(out.Cstr(), c.encoded ? c.encoded : "kept") << c.part;
        // An encoded part never holds a separator.
        EXPECT_EQ(std::string(out.Cstr()).find('/'), std::string::npos);
    }
    EXPECT_FALSE(QlOrcCacheName::BaseName("..", "GIS", "ROADS", 0, name));
    EXPECT_FALSE(QlOrcCacheName::BaseName("SRV", "GIS", std::string(201, 'T').c_str(), 0, name));
}

// Lines and regions: codec 2, records re-encoded with the tile's codec and
// no style, 24-byte entries with offsets from the record area; the rows
// of another tile stay out.
TEST_F(QlOrcDatasetVectorCacheTest, LineAndRegionTilesByteForByte)
{
    QL_PG_REQUIRE();
    for (int type : {3, 5}) {
        SCOPED_TRACE(type);
        Drop();
        MakeTiled(type, 2);
        AddTile(7, kTile, 3, 5);
        AddTile(8, QlRect2D(100, 50, 200, 0), 1, 1);
        std::vector<Bytes> stored;
        for (int i = 0; i < 3; ++i) {
            if (type == 3)
                stored.push_back(Saved(Line(10 + i, 20, 30 + i, 40), 0));
            else
                stored.push_back(Saved(Triangle(10 + i, 20), 0));
        }
        AddRow(12, 7, QlRect2D(50, 25, 50, 25), stored[2]);
        AddRow(3, 7, QlRect2D(10, 40, 30, 20), stored[0]);
        AddRow(4, 8, QlRect2D(110, 40, 130, 20), stored[1]);
        AddRow(9, 7, QlRect2D(11, 40, 31, 20), stored[1]);
        // Two batches: the offsets run on across them.
        dataset->SetOnceFetchCountSetting(2);

        const std::string path = Build(7);
        const Bytes b = ReadAll(path);
        ExpectHeader(b, 5, 3, 2, 7, kTile, 65535.0);
        std::vector<Bytes> records;
        for (int i : {0, 1, 2}) {
            QlGeoLine line;
            QlGeoRegion region;
            records.push_back(type == 3 ? Reencoded(line, stored[i], 2) : Reencoded(region, stored[i], 2));
            EXPECT_EQ(U32(records.back(), 0), 0u);  // no style block
        }
        size_t at = 1024;
        std::vector<uint32_t> offsets;
        for (const Bytes& r : records) {
            offsets.push_back(static_cast<uint32_t>(at - 1024));
            ASSERT_EQ(U32(b, at), r.size());
            EXPECT_TRUE(std::equal(r.begin(), r.end(), b.begin() + static_cast<long>(at) + 4));
            at += 4 + r.size();
        }
        EXPECT_EQ(b.size(), at);

        const Bytes x = ReadAll(Base(7) + ".ktx");
        ExpectIndexHeader(x);
        ASSERT_EQ(x.size(), 512u + 3 * 24);
        // West 10 -> trunc(10 x 655.35) = 6553, north 40 -> trunc(40 x
        // 1310.7) = 52428, east 30 -> 19660, south 20 -> 26214.
        const uint32_t entries[3][6] = {{6553, 52428, 19660, 26214, 3, offsets[0]},
                                        {7208, 52428, 20315, 26214, 9, offsets[1]},
                                        {32767, 32767, 32767, 32767, 12, offsets[2]}};
        for (int e = 0; e < 3; ++e)
            for (int k = 0; k < 6; ++k)
                EXPECT_EQ(U32(x, 512 + 24 * e + 4 * k), entries[e][k]) << e << "," << k;
    }
}

// A line dataset of codec 0 writes codec 4 and quantises over 2^32 - 1;
// a tile without records gives files of 1024 and 512 bytes; a tile of no
// width gives entries of zero bounds.
TEST_F(QlOrcDatasetVectorCacheTest, CodecZeroEmptyAndFlatTiles)
{
    QL_PG_REQUIRE();
    MakeTiled(3, 0);
    AddTile(1, kTile, 1, 1);
    AddTile(2, kTile, 0, 1);
    AddTile(3, QlRect2D(5, 50, 5, 0), 1, 1);
    AddRow(1, 1, QlRect2D(50, 25, 100, 0), Saved(Line(50, 25, 100, 0), 0));
    AddRow(2, 3, QlRect2D(5, 40, 5, 10), Saved(Line(5, 10, 5, 40), 0));

    Bytes b = ReadAll(Build(1));
    ExpectHeader(b, 1, 1, 4, 1, kTile, 4294967295.0);
    Bytes x = ReadAll(Base(1) + ".ktx");
    ASSERT_EQ(x.size(), 512u + 24);
    EXPECT_EQ(U32(x, 512), 2147483647u);   // trunc(50 x 42949672.95)
    EXPECT_EQ(U32(x, 516), 2147483647u);   // trunc(25 x 85899345.9)
    EXPECT_EQ(U32(x, 520), 4294967295u);
    EXPECT_EQ(U32(x, 524), 0u);
    QlGeoLine line;
    const Bytes record = Reencoded(line, Saved(Line(50, 25, 100, 0), 0), 4);
    EXPECT_EQ(b.size(), 1024 + 4 + record.size());

    b = ReadAll(Build(2));
    EXPECT_EQ(b.size(), 1024u);
    ExpectHeader(b, 1, 0, 4, 2, kTile, 4294967295.0);
    x = ReadAll(Base(2) + ".ktx");
    EXPECT_EQ(x.size(), 512u);
    ExpectIndexHeader(x);

    b = ReadAll(Build(3));
    EXPECT_EQ(F64(b, 56), 0.0);
    x = ReadAll(Base(3) + ".ktx");
    ASSERT_EQ(x.size(), 512u + 24);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(U32(x, 512 + 4 * k), 0u);
    EXPECT_EQ(U32(x, 528), 2u);
    EXPECT_EQ(U32(x, 532), 0u);
}

// Points: 12-byte records (20 with z), no index file; over the whole
// dataset (tile 0) the version and count come from the register. A point
// dataset of one point (no extent) and a codec outside 1 to 4.
TEST_F(QlOrcDatasetVectorCacheTest, PointTiles)
{
    QL_PG_REQUIRE();
    struct Case {
        int type, codec;
    } cases[] = {{1, 2}, {101, 2}, {137, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Drop();
        MakeTiled(c.type, c.codec);
        AddTile(7, kTile, 2, 3);
        AddPoint(5, 7, 50, 25, 1.25);
        AddPoint(2, 7, 100, 0, -7.5);
        AddPoint(8, 6, 10, 10, 0);
        const bool three = c.type != 1;
        const size_t size = three ? 20 : 12;
        const double range = c.codec == 2 ? 65535.0 : 4294967295.0;
        Bytes b = ReadAll(Build(7));
        ExpectHeader(b, 3, 2, c.codec == 2 ? 2 : 4, 7, kTile, range);
        ASSERT_EQ(b.size(), 1024 + 2 * size);
        EXPECT_EQ(U32(b, 1024), 2u);
        EXPECT_EQ(U32(b, 1028), c.codec == 2 ? 65535u : 4294967295u);
        EXPECT_EQ(U32(b, 1032), 0u);
        EXPECT_EQ(U32(b, 1024 + size), 5u);
        EXPECT_EQ(U32(b, 1028 + size), c.codec == 2 ? 32767u : 2147483647u);
        EXPECT_EQ(U32(b, 1032 + size), c.codec == 2 ? 32767u : 2147483647u);
        if (three) {
            EXPECT_EQ(F64(b, 1036), -7.5);
            EXPECT_EQ(F64(b, 1036 + size), 1.25);
        }
        EXPECT_EQ(access((Base(7) + ".ktx").c_str(), F_OK), -1);

        // The whole dataset: one point, so no extent at all.
        ASSERT_TRUE(Sql("update VnRegister set VnDtVersion = 4, VnRecordCount = 1, VnLeft = 8, VnTop = 9, VnRight = "
                        "8, VnBottom = 9 where VnDatasetID = " + std::to_string(dataset->GetID())));
        ASSERT_TRUE(Sql("delete from " + Table() + " where VnID <> 5"));
        ASSERT_TRUE(dataset->RefreshInfo());
        b = ReadAll(Build(0));
        ASSERT_EQ(b.size(), 1024 + size);
        EXPECT_EQ(U32(b, 0), 4u);
        EXPECT_EQ(U32(b, 16), 0u);
        EXPECT_EQ(F64(b, 56), 0.0);
        EXPECT_EQ(U32(b, 1024), 5u);
        EXPECT_EQ(U32(b, 1028), 0u);
        EXPECT_EQ(U32(b, 1032), 0u);
    }
}

// Texts and CAD shapes keep their stored bytes; CAD entries carry the
// shape type in 28 bytes.
TEST_F(QlOrcDatasetVectorCacheTest, TextAndCadTilesKeepTheirBytes)
{
    QL_PG_REQUIRE();
    for (int type : {7, 149}) {
        SCOPED_TRACE(type);
        Drop();
        MakeTiled(type, 2);
        AddTile(7, kTile, 2, 1);
        const Bytes first = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
        const Bytes second = {0x42};
        AddRow(1, 7, QlRect2D(0, 50, 100, 0), first, type == 149 ? 24 : -1);
        AddRow(2, 7, QlRect2D(50, 25, 50, 25), second, type == 149 ? 15 : -1);
        const Bytes b = ReadAll(Build(7));
        ASSERT_EQ(b.size(), 1024u + 4 + 6 + 4 + 1);
        EXPECT_EQ(U32(b, 1024), 6u);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), b.begin() + 1028));
        EXPECT_EQ(U32(b, 1034), 1u);
        EXPECT_EQ(b[1038], 0x42);
        const size_t entry = type == 149 ? 28 : 24;
        const Bytes x = ReadAll(Base(7) + ".ktx");
        ASSERT_EQ(x.size(), 512 + 2 * entry);
        const uint32_t expected[2][7] = {{0, 65535, 65535, 0, 1, 0, 24}, {32767, 32767, 32767, 32767, 2, 10, 15}};
        for (int e = 0; e < 2; ++e)
            for (size_t k = 0; k < entry / 4; ++k)
                EXPECT_EQ(U32(x, 512 + entry * e + 4 * k), expected[e][k]) << e << "," << k;
    }
}

// Reuse while the tile's version holds, a rebuild once it changes (also
// round 2^32), and a rebuild for a pair whose header names another
// dataset, tile or count, or that is cut short.
TEST_F(QlOrcDatasetVectorCacheTest, ReuseAndRebuild)
{
    QL_PG_REQUIRE();
    MakeTiled(3, 2);
    AddTile(7, kTile, 1, 5);
    AddRow(1, 7, QlRect2D(10, 40, 30, 20), Saved(Line(10, 20, 30, 40), 0));
    const std::string path = Build(7);
    const std::string index = Base(7) + ".ktx";
    Mark(path);
    Build(7);
    EXPECT_TRUE(Marked(path));  // reused: not written

    // The version rises (an edit of the tile): built again.
    SetVersion(7, 6);
    Build(7);
    EXPECT_FALSE(Marked(path));
    EXPECT_EQ(U32(ReadAll(path), 0), 6u);

    // Round 2^32: -1 is stored as 4294967295, then 0 is another version.
    SetVersion(7, -1);
    Build(7);
    EXPECT_EQ(U32(ReadAll(path), 0), 0xffffffffu);
    Mark(path);
    SetVersion(7, 0);
    Build(7);
    EXPECT_FALSE(Marked(path));
    EXPECT_EQ(U32(ReadAll(path), 0), 0u);

    // The same version in a header of another dataset, tile or count.
    for (size_t field : {4u, 12u, 16u}) {
        Mark(path);
        {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<long>(field));
            f.put('\x63');
        }
        Build(7);
        EXPECT_FALSE(Marked(path)) << field;
    }
    // A cache file under 80 bytes, a missing index file.
    Mark(path);
    ASSERT_EQ(truncate(path.c_str(), 79), 0);
    Build(7);
    EXPECT_EQ(ReadAll(path).size(), 1024u + 4 + Saved(Line(10, 20, 30, 40), 2).size());
    Mark(path);
    ASSERT_EQ(unlink(index.c_str()), 0);
    Build(7);
    EXPECT_FALSE(Marked(path));
    EXPECT_EQ(Names(folder).size(), 2u);

    // Points are built at every call.
    Drop();
    MakeTiled(1, 2);
    AddTile(7, kTile, 1, 5);
    AddPoint(1, 7, 1, 1);
    const std::string points = Build(7);
    Mark(points);
    Build(7);
    EXPECT_FALSE(Marked(points));
}

// A tile that cannot be read fails (no old pair of version 0 is taken); a
// tabular dataset gives false, an empty path and no files; a line
// dataset's failed fetch, or fewer rows than the tile's count, leave no
// files; the R-tree's index cache.
TEST_F(QlOrcDatasetVectorCacheTest, Failures)
{
    QL_PG_REQUIRE();
    MakeTiled(3, 2);
    AddTile(7, kTile, 3, 0);
    for (int id : {1, 2, 3})
        AddRow(id, 7, QlRect2D(10, 40, 30, 20), Saved(Line(10, 20, 30, 40), 0));
    Build(7);
    // A pair of version 0 for tile 9, which has no row.
    ASSERT_EQ(std::rename((Base(7) + ".ktg").c_str(), (Base(9) + ".ktg").c_str()), 0);
    ASSERT_EQ(std::rename((Base(7) + ".ktx").c_str(), (Base(9) + ".ktx").c_str()), 0);
    QlString path = "held";
    log.Reset();
    EXPECT_FALSE(dataset->GetCacheFile(path, 9));
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_GE(log.Count(400, 29359), 1);

    // A fetch fails in the second batch of one row.
    dataset->SetOnceFetchCountSetting(1);
    Oci::OciFaultArmCall(source.GetConnection()->m_pEnv, "OCIStmtFetch", 2, -1, 3113);
    path = "held";
    EXPECT_FALSE(dataset->GetCacheFile(path, 7));
    Oci::OciFaultDisarm(source.GetConnection()->m_pEnv);
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(access((Base(7) + ".ktg").c_str(), F_OK), -1);
    EXPECT_EQ(access((Base(7) + ".ktx").c_str(), F_OK), -1);
    // A geometry larger than the rows' slots fails its fetch too.
    dataset->SetOnceFetchCountSetting(4096);
    Access::SetMaxGeoSize(*dataset, 8);
    EXPECT_FALSE(dataset->GetCacheFile(path, 7));
    // ... and makes room for the next build.
    EXPECT_EQ(dataset->GetMaxGeoSize(), 256);
    Access::SetMaxGeoSize(*dataset, 4096);
    Build(7);
    // The table holds fewer rows than the tile counts.
    ASSERT_TRUE(Sql("delete from " + Table() + " where VnID = 3"));
    SetVersion(7, 1);
    EXPECT_FALSE(dataset->GetCacheFile(path, 7));
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(Names(folder), (std::vector<std::string>{Base(9).substr(folder.size()) + ".ktg",
                                                       Base(9).substr(folder.size()) + ".ktx"}));

    auto* plain = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Plain", 0)));
    ASSERT_NE(plain, nullptr);
    path = "held";
    EXPECT_FALSE(plain->GetCacheFile(path, 0));
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(Names(folder).size(), 2u);
    EXPECT_FALSE(plain->RefreshIndexCache());
    EXPECT_EQ(Names(folder).size(), 2u);
}

TEST_F(QlOrcDatasetVectorCacheTest, IndexCacheOfAnRTree)
{
    QL_PG_REQUIRE();
    auto* tree = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Tree", 5)));
    ASSERT_NE(tree, nullptr);
    QlString base;
    ASSERT_TRUE(QlOrcCacheName::BaseName(source.GetConnectionInfo().m_strServer, tree->GetSchema(),
                                         tree->GetTableName(), 0, base));
    const std::string path = folder + base.Cstr() + ".idx";
    // Not an R-tree: false, nothing touched.
    EXPECT_FALSE(tree->RefreshIndexCache());
    EXPECT_TRUE(Names(folder).empty());

    tree->GetInfo()->m_nIndexType = IndexRTree;
    const std::string table = tree->GetIndexTableName().Cstr();
    ASSERT_TRUE(tree->RefreshIndexCache());
    Bytes b = ReadAll(path);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(U32(b, 0), 0u);

    ASSERT_TRUE(Sql("insert into " + table + " values (3, 20, '\\x" + std::string(40, '2') + "'::bytea)"));
    ASSERT_TRUE(Sql("insert into " + table + " values (1, 10, '\\x" + std::string(20, '1') + "'::bytea)"));
    ASSERT_TRUE(Sql("insert into " + table + " values (4, 30, '\\x" + std::string(60, '3') + "'::bytea)"));
    ASSERT_TRUE(tree->RefreshIndexCache());
    b = ReadAll(path);
    ASSERT_EQ(b.size(), 108u);
    const uint32_t words[] = {3, 0, 0, 1, 10, 48, 3, 20, 58, 4, 30, 78};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(U32(b, 4 * i), words[i]) << i;
    EXPECT_TRUE(std::all_of(b.begin() + 48, b.begin() + 58, [](unsigned char c) { return c == 0x11; }));
    EXPECT_TRUE(std::all_of(b.begin() + 58, b.begin() + 78, [](unsigned char c) { return c == 0x22; }));
    EXPECT_TRUE(std::all_of(b.begin() + 78, b.end(), [](unsigned char c) { return c == 0x33; }));
    EXPECT_EQ(Names(folder).size(), 1u);
}

// Hostile servers: a name with "/" and spaces (the kit's own connect
// string) stays in the folder; one with ".." is refused, the path kept and
// nothing made anywhere. Files and links planted at the final names are
// replaced, never written through.
TEST_F(QlOrcDatasetVectorCacheTest, HostileNamesAndPlantedFiles)
{
    QL_PG_REQUIRE();
    MakeTiled(3, 2);
    AddTile(7, kTile, 1, 5);
    AddRow(1, 7, QlRect2D(10, 40, 30, 20), Saved(Line(10, 20, 30, 40), 0));
    const std::string server = source.GetConnectionInfo().m_strServer.Cstr();
    ASSERT_NE(server.find('/'), std::string::npos);
    Build(7);
    EXPECT_EQ(Names(folder).size(), 2u);
    for (const std::string& n : Names(folder))
        EXPECT_EQ(n.rfind("host%3D%2F", 0), 0u) << n;

    const std::string outside = folder + "outside/";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    for (const char* hostile : {"../outside/x", "a/..", "..", "x\xe2\x80\xa6.."}) {
        source.GetConnectionInfo().m_strServer = hostile;
        QlString path = "held";
        log.Reset();
        EXPECT_FALSE(dataset->GetCacheFile(path, 7)) << hostile;
        EXPECT_STREQ(path.Cstr(), "held");
        EXPECT_EQ(log.Count(400, 29359), 1);
        EXPECT_TRUE(Names(outside).empty());
    }
    for (const char* odd : {"srv:1521 with space", "caf\xc3\xa9/\\:*?"}) {
        source.GetConnectionInfo().m_strServer = odd;
        QlString path;
        EXPECT_TRUE(dataset->GetCacheFile(path, 7)) << odd;
        EXPECT_EQ(std::string(path.Cstr()).rfind(folder, 0), 0u);
        EXPECT_EQ(std::string(path.Cstr()).find('/', folder.size()), std::string::npos) << path.Cstr();
    }
    source.GetConnectionInfo().m_strServer = server.c_str();

    // Links at both final names to files outside, and a stale pair.
    const std::string victim = outside + "victim";
    {
        std::ofstream(victim) << "precious";
    }
    for (const char* ext : {".ktg", ".ktx"}) {
        const std::string name = Base(7) + ext;
        ASSERT_EQ(unlink(name.c_str()), 0);
        ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    }
    const std::string path = Build(7);
    const Bytes kept = ReadAll(victim);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
    struct stat status;
    for (const char* ext : {".ktg", ".ktx"}) {
        ASSERT_EQ(lstat((Base(7) + ext).c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 077, 0u);
    }
    EXPECT_EQ(U32(ReadAll(path), 0), 5u);
    // A link to a current pair elsewhere is not reused but replaced.
    const std::string copy = outside + "copy.ktg";
    ASSERT_EQ(std::rename(path.c_str(), copy.c_str()), 0);
    ASSERT_EQ(symlink(copy.c_str(), path.c_str()), 0);
    Mark(copy);
    Build(7);
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_TRUE(Marked(copy));
}

// Without a setting the files go to the user's folder under the temporary
// folder, which only the user may enter.
TEST_F(QlOrcDatasetVectorCacheTest, DefaultFolderIsPrivate)
{
    QL_PG_REQUIRE();
    MakeTiled(3, 2);
    AddTile(7, kTile, 0, 5);
    source.SetCacheFolder("");
    unsigned char isDefault = 0;
    const std::string own = dataset->GetCacheFolderSetting(&isDefault).Cstr();
    if (!isDefault)
        GTEST_SKIP() << "CacheFileLocation is configured";
    EXPECT_NE(own.find("qel-cache-" + std::to_string(geteuid()) + "/"), std::string::npos);
    QlString path;
    ASSERT_TRUE(dataset->GetCacheFile(path, 7));
    EXPECT_EQ(std::string(path.Cstr()).rfind(own, 0), 0u);
    EXPECT_STREQ(dataset->GetCacheTempPath().Cstr(), own.c_str());
    struct stat status;
    ASSERT_EQ(lstat(own.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(status.st_uid, geteuid());
    unlink(path.Cstr());
    unlink((std::string(path.Cstr(), path.GetLength() - 4) + ".ktx").c_str());
}

// A configured folder that is missing is made; one that is a file fails.
TEST_F(QlOrcDatasetVectorCacheTest, ConfiguredFolder)
{
    QL_PG_REQUIRE();
    MakeTiled(3, 2);
    AddTile(7, kTile, 0, 5);
    const std::string sub = folder + "made";
    source.SetCacheFolder(sub.c_str());  // no trailing separator
    QlString path;
    ASSERT_TRUE(dataset->GetCacheFile(path, 7));
    EXPECT_EQ(std::string(path.Cstr()).rfind(sub + "/", 0), 0u);
    const std::string file = folder + "file";
    {
        std::ofstream(file) << "x";
    }
    source.SetCacheFolder(file.c_str());
    path = "held";
    EXPECT_FALSE(dataset->GetCacheFile(path, 7));
    EXPECT_STREQ(path.Cstr(), "held");
}

// A batch whose records pass the 20 MB buffer (20 texts of 1 MB, 20 rows a
// fetch): written out before the buffer would overflow.
TEST_F(QlOrcDatasetVectorCacheTest, BatchLargerThanTheBuffer)
{
    QL_PG_REQUIRE();
    MakeTiled(7, 2);
    const int rows = 20, size = 1048576;
    AddTile(7, kTile, rows, 1);
    ASSERT_TRUE(Sql("insert into " + Table() +
                    " (VnID,VnLibTileID,VnGeometry) select g, 7, convert_to(repeat(chr(64 + g), " +
                    std::to_string(size) + "), 'UTF8') from generate_series(1, " + std::to_string(rows) + ") g"));
    Access::SetMaxGeoSize(*dataset, size);
    ASSERT_EQ(dataset->GetOnceFetchCount(), 20u);
    const Bytes b = ReadAll(Build(7));
    ASSERT_EQ(b.size(), 1024u + rows * (4u + size));
    const Bytes x = ReadAll(Base(7) + ".ktx");
    ASSERT_EQ(x.size(), 512u + rows * 24);
    for (int i = 0; i < rows; ++i) {
        const size_t at = 1024 + static_cast<size_t>(i) * (4 + size);
        EXPECT_EQ(U32(x, 512 + 24 * i + 20), at - 1024);
        EXPECT_EQ(U32(b, at), static_cast<uint32_t>(size));
        EXPECT_EQ(b[at + 4], 65 + i);
        EXPECT_EQ(b[at + 4 + size - 1], 65 + i);
    }
}

// A full disk (here: the process's file size limit) fails the build and
// leaves no file, not even a temporary one.
TEST_F(QlOrcDatasetVectorCacheTest, FullDiskLeavesNoPair)
{
    QL_PG_REQUIRE();
    MakeTiled(3, 2);
    AddTile(7, kTile, 200, 5);
    for (int id = 1; id <= 200; ++id)
        AddRow(id, 7, QlRect2D(10, 40, 30, 20), Saved(Line(10, 20, 30 + id, 40), 0));
    struct rlimit held;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &held), 0);
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = held;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QlString path = "held";
    const unsigned char built = dataset->GetCacheFile(path, 7);
    setrlimit(RLIMIT_FSIZE, &held);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(built);
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_TRUE(Names(folder).empty());
    Build(7);
}
