// The cached recordset on the kit's server: the records of a tile's cache
// pair against the database's (lines, regions, texts, CAD shapes, points;
// memory and file mode), the moves, the attribute values from the column
// caches and the one-row query, and the pairs that do not hold together.
#include "OrcCacheKit.h"

#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoText.h"
#include "OrcEngine/QlOrcCacheReader.h"
#include "OrcEngine/QlOrcCacheRecordset.h"

#include <cmath>
#include <functional>
#include <memory>

namespace Qel {

class QlOrcCacheRecordsetTestAccess {
public:
    static void SetMemoryLimit(QlOrcCacheRecordset& r, int64_t limit) { r.m_nMemoryLimit = limit; }
    static bool InMemory(const QlOrcCacheRecordset& r) { return r.m_Reader.InMemory(); }
    static int Position(const QlOrcCacheRecordset& r) { return r.m_nCurIndex; }
    static int Columns(const QlOrcCacheRecordset& r) { return r.m_aryColumns.GetSize(); }
    static int RowSize(const QlOrcCacheRecordset& r) { return r.m_nRowSize; }
};

}  // namespace Qel

namespace {

using CacheAccess = QlOrcCacheRecordsetTestAccess;
using Recordset = std::unique_ptr<QlOrcCacheRecordset>;

class QlOrcCacheRecordsetTest : public OrcCacheSuite {
protected:
    void SetUp() override { StartCache("qlorccacherecordsettest"); }

    // A cached recordset of the tile, opened with a memory limit.
    Recordset Open(int tile, QlArray<QlString> fields = {}, int64_t limit = QlOrcCacheReader::MemoryLimit)
    {
        Recordset r(new QlOrcCacheRecordset(dataset));
        CacheAccess::SetMemoryLimit(*r, limit);
        r->SetTileID(tile);
        if (!r->OpenCache(fields))
            r.reset();
        return r;
    }
    // The row's stored bytes as the database holds them.
    Bytes Stored(int id)
    {
        const std::vector<std::string> hex =
            OrcTestKit::Column(kit, "select encode(VnGeometry, 'hex') from " + Table() + " where VnID = " + std::to_string(id));
        Bytes out;
        if (hex.empty())
            return out;
        for (size_t i = 0; i + 1 < hex[0].size(); i += 2)
            out.push_back(static_cast<unsigned char>(std::stoi(hex[0].substr(i, 2), nullptr, 16)));
        return out;
    }
    int Logged(int level, int id) { return log.Count(level, id); }
};

QlArray<QlString> Fields(std::initializer_list<const char*> names)
{
    QlArray<QlString> out;
    for (const char* n : names)
        out.Add(n);
    return out;
}

QlGeoText Text(const char* text, double x, double y)
{
    QlGeoText t;
    t.Make(text, QlPoint2D(x, y), 0);
    return t;
}

// The geometry a stored record decodes to through the factory.
std::unique_ptr<QlGeometry> Decoded(int code, const Bytes& stored)
{
    return std::unique_ptr<QlGeometry>(
        QlGeoFactory::CreateGeometry(QlGeometry::Type(code), stored.data(), static_cast<int>(stored.size())));
}

}  // namespace

// Every record of the tile in cache order, its ID, bounds and geometry as
// in the database; in memory mode and in file mode, one geometry object
// reused for the walk. Through the dataset too.
TEST_F(QlOrcCacheRecordsetTest, VariableRecordsEqualTheDatabase)
{
    QL_PG_REQUIRE();
    struct Case {
        int type;
        int code;
    } cases[] = {{3, 3}, {5, 5}, {7, 7}, {149, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Drop();
        MakeTiled(c.type, 2);
        dataset->SetFlag(0x80, 1);
        AddTile(7, kTile, 3, 1);
        AddTile(8, QlRect2D(100, 50, 200, 0), 1, 1);
        std::vector<int> types;
        for (int i = 0; i < 3; ++i) {
            Bytes stored;
            int geoType = -1;
            if (c.type == 3 || (c.type == 149 && i != 1)) {
                stored = Saved(Line(10 + i, 20, 30 + i, 40), 0);
                geoType = 3;
            } else if (c.type == 5 || c.type == 149) {
                stored = Saved(Triangle(10 + i, 20), 0);
                geoType = 5;
            } else {
                stored = Saved(Text("label", 10 + i, 20), 0);
            }
            types.push_back(c.type == 149 ? geoType : c.code);
            // IDs out of order: the cache is in VnID order.
            AddRow(9 - 3 * i, 7, QlRect2D(10 + i, 40, 30 + i, 20), stored, c.type == 149 ? geoType : -1);
        }
        AddRow(20, 8, QlRect2D(110, 40, 130, 20), Saved(Line(110, 20, 130, 40), 0), c.type == 149 ? 3 : -1);
        const QlOrcCacheQuantiser q(kTile, 2);
        for (int64_t limit : {QlOrcCacheReader::MemoryLimit, int64_t(0)}) {
            SCOPED_TRACE(limit);
            Recordset r = Open(7, {}, limit);
            ASSERT_TRUE(r);
            EXPECT_EQ(CacheAccess::InMemory(*r), limit > 0);
            ASSERT_EQ(r->GetRecordCount(), 3);
            QlGeometry* g = nullptr;
            const int ids[3] = {3, 6, 9};
            for (int i = 0; i < 3; ++i) {
                ASSERT_FALSE(r->IsEOF());
                EXPECT_EQ(r->GetID(), ids[i]);
                const int row = (9 - ids[i]) / 3;
                QlRectUInt b;
                ASSERT_TRUE(r->GetCurrentUIntBounds(b));
                EXPECT_EQ(b.left, q.X(10 + row));
                EXPECT_EQ(b.top, q.Y(40));
                EXPECT_EQ(b.right, q.X(30 + row));
                EXPECT_EQ(b.bottom, q.Y(20));
                ASSERT_TRUE(r->GetGeometry(g));
                ASSERT_NE(g, nullptr);
                EXPECT_EQ(g->GetID(), ids[i]);
                const int code = types[row];
                EXPECT_EQ(g->GetType(), code);
                // Lines and regions come re-encoded with the tile's codec:
                // within its step of the database's geometry.
                std::unique_ptr<QlGeometry> expected = Decoded(code, Stored(ids[i]));
                ASSERT_TRUE(expected);
                EXPECT_NEAR(g->GetBounds().left, expected->GetBounds().left, 100 / 65535.0);
                EXPECT_NEAR(g->GetBounds().top, expected->GetBounds().top, 50 / 65535.0);
                EXPECT_NEAR(g->GetBounds().right, expected->GetBounds().right, 100 / 65535.0);
                if (c.type == 7 || c.type == 149) {
                    EXPECT_TRUE(QlGeoFactory::CompareGeometry(g, expected.get()));
                }
                EXPECT_EQ(r->MoveNext(), i < 2);
            }
            EXPECT_TRUE(r->IsEOF());
            delete g;
        }
        QlArray<QlString> none;
        QlRecordset* through = dataset->QueryWithLibTileID(7, none, 0);
        ASSERT_NE(through, nullptr);
        EXPECT_NE(dynamic_cast<QlOrcCacheRecordset*>(through), nullptr);
        EXPECT_EQ(through->GetRecordCount(), 3);
        EXPECT_EQ(dataset->GetRecordsetCount(), 1);
        EXPECT_TRUE(dataset->ReleaseRecordset(through));
    }
}

// Points carry the full precision of their quantised values; a point tile
// in file mode reads its records from the file; 3D points open without
// geometries.
TEST_F(QlOrcCacheRecordsetTest, PointTilesInBothModes)
{
    QL_PG_REQUIRE();
    for (int type : {1, 101}) {
        SCOPED_TRACE(type);
        Drop();
        MakeTiled(type, 2);
        dataset->SetFlag(0x80, 1);
        AddTile(7, kTile, 3, 1);
        AddPoint(5, 7, 50, 25, 1.5);
        AddPoint(2, 7, 99.99, 0.01, 2);
        AddPoint(11, 7, 33.3, 44.4, 3);
        const QlOrcCacheQuantiser q(kTile, 2);
        const double xs[3] = {99.99, 50, 33.3}, ys[3] = {0.01, 25, 44.4};
        for (int64_t limit : {QlOrcCacheReader::MemoryLimit, int64_t(0)}) {
            SCOPED_TRACE(limit);
            Recordset r = Open(7, {}, limit);
            ASSERT_TRUE(r);
            EXPECT_EQ(CacheAccess::InMemory(*r), limit > 0);
            ASSERT_EQ(r->GetRecordCount(), 3);
            QlGeometry* g = nullptr;
            for (int i = 0; i < 3; ++i, r->MoveNext()) {
                const int ids[3] = {2, 5, 11};
                EXPECT_EQ(r->GetID(), ids[i]);
                if (type == 101) {
                    log.Reset();
                    EXPECT_FALSE(r->GetGeometry(g));
                    EXPECT_EQ(Logged(500, 24484), 1);
                    continue;
                }
                ASSERT_TRUE(r->GetGeometry(g));
                auto* p = dynamic_cast<QlGeoPoint*>(g);
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(p->GetX(), static_cast<double>(q.X(xs[i])) * q.XScale() + 0);
                EXPECT_EQ(p->GetY(), static_cast<double>(q.Y(ys[i])) * q.YScale() + 0);
                EXPECT_NEAR(p->GetX(), xs[i], q.XScale());
                EXPECT_NEAR(p->GetY(), ys[i], q.YScale());
                EXPECT_NE(p->GetX(), std::floor(p->GetX()));
                EXPECT_EQ(p->GetID(), r->GetID());
            }
            delete g;
        }
    }
}

// The moves and their edges, SeekID, and an empty tile.
TEST_F(QlOrcCacheRecordsetTest, MovesAndEmptyTile)
{
    QL_PG_REQUIRE();
    MakeTiled(3, 2);
    dataset->SetFlag(0x80, 1);
    AddTile(7, kTile, 3, 1);
    AddTile(9, kTile, 0, 1);
    for (int id : {4, 5, 6})
        AddRow(id, 7, QlRect2D(10, 40, 30, 20), Saved(Line(10, 20, 30, 40), 0));
    Recordset r = Open(7);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->IsBOF());
    EXPECT_EQ(r->GetID(), 4);
    EXPECT_TRUE(r->MoveLast());
    EXPECT_EQ(r->GetID(), 6);
    EXPECT_FALSE(r->MoveNext());
    EXPECT_TRUE(r->IsEOF());
    EXPECT_FALSE(r->MoveNext());
    EXPECT_TRUE(r->MovePrev());
    EXPECT_EQ(r->GetID(), 6);
    EXPECT_TRUE(r->MoveFirst());
    EXPECT_FALSE(r->MovePrev());
    EXPECT_TRUE(r->IsBOF());
    // Move clamps and always reports false.
    EXPECT_FALSE(r->Move(10));
    EXPECT_TRUE(r->IsEOF());
    EXPECT_FALSE(r->Move(-100));
    EXPECT_TRUE(r->IsBOF());
    EXPECT_FALSE(r->Move(2));
    EXPECT_EQ(r->GetID(), 5);
    // Positions outside the records are refused where they stand.
    for (int position : {-1, -5, 3, 4, 1 << 30, -(1 << 30)}) {
        EXPECT_FALSE(r->MoveTo(position)) << position;
        EXPECT_EQ(CacheAccess::Position(*r), 1) << position;
        EXPECT_EQ(r->GetID(), 5);
    }
    EXPECT_TRUE(r->MoveTo(2));
    EXPECT_EQ(r->GetID(), 6);
    EXPECT_TRUE(r->SeekID(4));
    EXPECT_EQ(CacheAccess::Position(*r), 0);
    EXPECT_TRUE(r->MoveTo(1));
    log.Reset();
    EXPECT_FALSE(r->SeekID(77));
    EXPECT_EQ(Logged(300, 24486), 1);
    EXPECT_EQ(CacheAccess::Position(*r), 1);
    EXPECT_EQ(r->GetID(), 5);
    QlRect2D bounds(1, 2, 3, 4);
    double low = 7, high = 8;
    EXPECT_FALSE(r->ComputeBounds(bounds, low, high));
    EXPECT_EQ(low, 7);
    QlVariant v;
    EXPECT_FALSE(r->GetFieldValue(0, v));
    r->Close();
    log.Reset();
    EXPECT_FALSE(r->GetFieldValue("VnID", v));
    EXPECT_EQ(Logged(400, 24186), 1);

    Recordset e = Open(9);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetRecordCount(), 0);
    EXPECT_TRUE(e->IsEOF());
    EXPECT_TRUE(e->MoveFirst());
    EXPECT_TRUE(e->MoveLast());
    QlGeometry* g = nullptr;
    log.Reset();
    EXPECT_FALSE(e->GetGeometry(g));
    EXPECT_EQ(Logged(400, 29493), 1);
    EXPECT_FALSE(e->GetFieldValue("VnID", v));
    EXPECT_EQ(Logged(400, 24050), 1);
    QlRectUInt b;
    EXPECT_FALSE(e->GetCurrentUIntBounds(b));
    EXPECT_EQ(Logged(400, 24487), 1);

    // A missing tile: its count cannot be read.
    log.Reset();
    EXPECT_FALSE(Open(12345));
    EXPECT_GE(Logged(400, 29723) + Logged(400, 29359), 1);
}

// Attribute values: each field of the list fetched once for the tile and
// keyed by VnID (a working copy hidden by the visibility condition reads
// empty, the others keep their own values), nulls per row, aliases, the
// system fields without a query, a long binary from the one-row query, and
// names outside the list refused.
TEST_F(QlOrcCacheRecordsetTest, AttributeValues)
{
    QL_PG_REQUIRE();
    MakeTiled(3, 2);
    dataset->SetFlag(0x80, 1);
    ASSERT_TRUE(dataset->CreateField("Name", QlFieldInfo::Text, 20, 0));
    ASSERT_TRUE(dataset->CreateField("Width", QlFieldInfo::Double, 8, 0));
    ASSERT_TRUE(dataset->CreateField("Photo", QlFieldInfo::LongBinary, 0, 0));
    AddTile(7, kTile, 4, 1);
    const int ids[4] = {-3, 1, 2, 5};
    for (int id : ids)
        AddRow(id, 7, QlRect2D(10, 40, 30, 20), Saved(Line(10, 20, 30, 40), 0));
    ASSERT_TRUE(Sql("update " + Table() + " set Name = 'n' || VnID, Width = VnID * 1.5"));
    ASSERT_TRUE(Sql("update " + Table() + " set Name = null where VnID = 2"));
    // Visible: VnID > 0 (no user logged on).
    dataset->SetFlag(0x20, 1);
    log.Reset();
    const size_t before = SentWith("ORDER by VNID");
    Recordset r = Open(7, Fields({"Name", "Width", "VnID*2 AS Twice", "Photo", "VnGeometry"}));
    ASSERT_TRUE(r);
    EXPECT_GE(CacheAccess::RowSize(*r), 0);
    QlVariant v;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(ids[i]);
        ASSERT_TRUE(r->MoveTo(i) || ids[i] == 0);
        ASSERT_TRUE(r->GetFieldValue("name", v));
        if (ids[i] > 0 && ids[i] != 2)
            EXPECT_STREQ(v.ToString().Cstr(), ("n" + std::to_string(ids[i])).c_str());
        else
            EXPECT_EQ(v.GetType(), QlVariant::VarNull);
        ASSERT_TRUE(r->GetFieldValue("WIDTH", v));
        if (ids[i] > 0)
            EXPECT_EQ(v.ToDouble(), ids[i] * 1.5);
        else
            EXPECT_EQ(v.GetType(), QlVariant::VarNull);
        ASSERT_TRUE(r->GetFieldValue("Twice", v));
        if (ids[i] > 0) {
            EXPECT_EQ(v.ToInt(), 2 * ids[i]);
        }
        ASSERT_TRUE(r->GetFieldValue("vnid", v));
        EXPECT_EQ(v.ToInt(), ids[i]);
        ASSERT_TRUE(r->GetFieldValue("vnGEOMETRY", v));
        EXPECT_EQ(v.GetType(), QlVariant::VarNull);
        ASSERT_TRUE(r->GetFieldValue("Photo", v));
        EXPECT_EQ(v.GetType(), QlVariant::VarNull);
    }
    // One column statement per cached field, however many records.
    EXPECT_EQ(SentWith("ORDER by VNID") - before, 3u);
    EXPECT_EQ(CacheAccess::Columns(*r), 3);
    // The one-row statement names the schema.
    // The one-row statement names the schema; it ran to describe the
    // fields and once a record for the long binary, which is not cached.
    EXPECT_EQ(SentWith("From " + std::string(dataset->GetSchema().Cstr()) + "." + Table() + " Where VNID=$1"), 5u);
    log.Reset();
    for (const char* name : {"VnSdriW", "Nam", "Name; drop table x", "AS", "", "Twice2"}) {
        EXPECT_FALSE(r->GetFieldValue(name, v)) << name;
    }
    EXPECT_EQ(Logged(400, 24485), 6);

    // Without a field list only VnID and VnGeometry answer.
    Recordset bare = Open(7);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->GetFieldValue("VNID", v));
    EXPECT_EQ(v.ToInt(), -3);
    EXPECT_FALSE(bare->GetFieldValue("Name", v));
}

// The whole dataset (tile 0), through the dataset's query.
TEST_F(QlOrcCacheRecordsetTest, WholeDatasetTile)
{
    QL_PG_REQUIRE();
    MakeTiled(3, 2);
    dataset->SetFlag(0x80, 1);
    for (int id : {1, 2})
        AddRow(id, 0, QlRect2D(10, 40, 30, 20), Saved(Line(10 + id, 20, 30, 40), 0));
    ASSERT_TRUE(Sql("update VnRegister set VnDtVersion = 2, VnRecordCount = 2, VnLeft = 0, VnTop = 50, VnRight = "
                    "100, VnBottom = 0 where VnDatasetID = " + std::to_string(dataset->GetID())));
    ASSERT_TRUE(dataset->RefreshInfo());
    QlArray<QlString> fields;
    QlRecordset* r = dataset->QueryWithLibTileID(0, fields, 0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->GetRecordCount(), 2);
    QlGeometry* g = nullptr;
    ASSERT_TRUE(r->MoveTo(1));
    ASSERT_TRUE(r->GetGeometry(g));
    EXPECT_NEAR(g->GetBounds().left, 12, 100 / 65535.0);
    delete g;
    EXPECT_TRUE(dataset->ReleaseRecordset(r));
}

// Each mutation of a tile's pair is refused as a whole (29359) or read
// without a read outside the files: header fields, entry fields, record
// sizes, files cut at every 4-byte boundary.
TEST_F(QlOrcCacheRecordsetTest, CorruptPairs)
{
    QL_PG_REQUIRE();
    MakeTiled(3, 2);
    dataset->SetFlag(0x80, 1);
    AddTile(7, kTile, 3, 1);
    for (int id : {1, 2, 3})
        AddRow(id, 7, QlRect2D(10, 40, 30, 20), Saved(Line(10 + id, 20, 30, 40), 0));
    const std::string cache = Build(7);
    const std::string index = cache.substr(0, cache.size() - 4) + ".ktx";
    const Bytes goodCache = ReadAll(cache), goodIndex = ReadAll(index);
    const std::string copy = folder + "copy.ktg", copyIndex = folder + "copy.ktx";
    auto write = [](const std::string& path, const Bytes& b) {
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
                                                                       static_cast<std::streamsize>(b.size()));
    };
    auto put = [](Bytes& b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            b.at(at + k) = static_cast<unsigned char>(v >> (8 * k));
    };
    // Opens the copy and walks it: whether it opened; served counts the
    // geometries that decoded.
    auto walk = [&](const Bytes& c, const Bytes& x, int& served) {
        write(copy, c);
        write(copyIndex, x);
        served = 0;
        for (int64_t limit : {QlOrcCacheReader::MemoryLimit, int64_t(0)}) {
            QlOrcCacheReader reader;
            if (!reader.Open(copy.c_str(), 3, limit))
                return false;
            for (int i = 0; i < reader.Count(); ++i) {
                QlOrcCacheEntry e;
                const unsigned char* bytes = nullptr;
                uint32_t size = 0;
                if (reader.Entry(i, e) && reader.Record(e.m_nOffset, bytes, size) && size > 8) {
                    std::unique_ptr<QlGeometry> g(QlGeoFactory::CreateGeometry(QlGeometry::Type(3), bytes, int(size)));
                    served += g != nullptr && limit == 0;
                }
            }
        }
        return true;
    };
    int served = 0;
    ASSERT_TRUE(walk(goodCache, goodIndex, served));
    EXPECT_EQ(served, 3);

    const uint32_t big = 0x7fffffffu, huge = 0xffffffffu;
    struct Mutation {
        const char* name;
        bool index;
        size_t at;
        uint32_t value;
        bool opens;
    } mutations[] = {
        {"record count one more", false, 4, 4, false},
        {"record count huge", false, 4, huge, false},
        {"record count big", false, 4, big, false},
        {"record count zero", false, 4, 0, true},
        {"codec 0", false, 8, 0, false},
        {"codec 9", false, 8, 9, false},
        {"data offset past the end", false, 20, huge, false},
        {"data offset at the end", false, 20, static_cast<uint32_t>(goodCache.size()), true},
        {"data offset inside the header", false, 20, 12, false},
        {"left not finite", false, 28, 0x7ff00000u, false},
        {"entry offset past the file", true, 512 + 20, huge, true},
        {"entry offset at the last byte", true, 512 + 20, static_cast<uint32_t>(goodCache.size() - 1025), true},
        {"entries past the end", true, 8, big, false},
        {"entries from inside the header", true, 8, 4, false},
        {"entries from the end", true, 8, static_cast<uint32_t>(goodIndex.size()), false},
        {"record size 0", false, 1024, 0, true},
        {"record size 8", false, 1024, 8, true},
        {"record size 9", false, 1024, 9, true},
        {"record size past the file", false, 1024, huge, true},
        {"record size one past", false, 1024, static_cast<uint32_t>(goodCache.size() - 1028 + 1), true},
    };
    for (const Mutation& m : mutations) {
        Bytes c = goodCache, x = goodIndex;
        put(m.index ? x : c, m.at, m.value);
        EXPECT_EQ(walk(c, x, served), m.opens) << m.name;
    }
    for (size_t cut = 0; cut < goodCache.size(); cut += 4)
        walk(Bytes(goodCache.begin(), goodCache.begin() + cut), goodIndex, served);
    for (size_t cut = 0; cut < goodIndex.size(); cut += 4)
        EXPECT_EQ(walk(goodCache, Bytes(goodIndex.begin(), goodIndex.begin() + cut), served), cut >= 512 + 72)
            << cut;

    // Through the recordset: a pair that the dataset reuses (the header
    // names the same version, dataset, tile and count) but whose codec or
    // record does not hold is refused with 29359.
    Bytes c = goodCache;
    put(c, 8, 77);
    write(cache, c);
    log.Reset();
    EXPECT_FALSE(Open(7));
    EXPECT_EQ(Logged(400, 29359), 1);
    c = goodCache;
    put(c, 1024, huge);
    write(cache, c);
    Recordset r = Open(7, {}, 0);
    ASSERT_TRUE(r);
    QlGeometry* g = new QlGeoLine();
    log.Reset();
    EXPECT_FALSE(r->GetGeometry(g));
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(Logged(400, 29359), 1);
    ASSERT_TRUE(r->MoveNext());
    EXPECT_TRUE(r->GetGeometry(g));
    delete g;
    put(c, 1024, 8);
    write(cache, c);
    r = Open(7);
    ASSERT_TRUE(r);
    g = new QlGeoLine();
    log.Reset();
    EXPECT_FALSE(r->GetGeometry(g));
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(Logged(400, 24389), 1);
}

// Without the local-cache option the tile comes through a read recordset of
// its geometries; a closed dataset gives none (29579).
TEST_F(QlOrcCacheRecordsetTest, WithoutTheOptionAReadRecordset)
{
    QL_PG_REQUIRE();
    MakeTiled(3, 2);
    AddTile(7, kTile, 2, 1);
    for (int id : {1, 2})
        AddRow(id, 7, QlRect2D(10, 40, 30, 20), Saved(Line(10 + id, 20, 30, 40), 0));
    AddRow(3, 8, QlRect2D(10, 40, 30, 20), Saved(Line(10, 20, 30, 40), 0));
    QlArray<QlString> fields = Fields({"Name"});
    QlRecordset* r = dataset->QueryWithLibTileID(7, fields, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(dynamic_cast<QlOrcCacheRecordset*>(r), nullptr);
    EXPECT_EQ(r->GetRecordCount(), 2);
    QlGeometry* g = nullptr;
    EXPECT_TRUE(r->GetGeometry(g));
    delete g;
    EXPECT_TRUE(dataset->ReleaseRecordset(r));
    dataset->Close();
    log.Reset();
    EXPECT_EQ(dataset->QueryWithLibTileID(7, fields, 0), nullptr);
    EXPECT_EQ(Logged(400, 29579), 1);
}
