// The SQL Server raster dataset and the ODBC raster dataset under it on the
// test server: creation (layout, register row, refusals), pixels written and
// read back by another data source, the block cache, stored blocks and
// register rows that are damaged, pyramids against a reduction computed
// here, deletion and copies; stored values are checked with plain SQL.
#include "Engine/QlDatasetRaster.h"
#include "Geometry/QlGeoRegion.h"
#include "ODBCTestKit.h"
#include "SqlPlusEngine/QlSqlDatasetRaster.h"
#include "SqlPlusEngine/QlSqlDatasource.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Qel;

// Runs with no server: both functions under test are called as statics on plain values, so a wrong
// table entry shows up here before any database test depends on it.
TEST(SqlDatasetRasterTexts, CodecByPixelFormatAndType)
{
    struct Case {
        int codec, format, type, stored;
    };
    // Each row is the codec asked for, the pixel format, the dataset type and the codec that is
    // stored. So codec 9 on a format 8 image becomes 8, codec 11 on a 3200 grid becomes 0, and -1
    // marks a format that the type does not take. Format 48 is refused for type 81 but keeps codec
    // 11 for type 85.
    const Case cases[] = {
        {9, 8, 81, 8},     {11, 24, 81, 11},  {8, 64, 81, 0},     {11, 64, 81, 0},  {8, 3200, 83, 9},
        {11, 3200, 83, 0}, {8, 1, 81, 11},    {9, 4, 81, 11},     {0, 24, 81, 0},   {10, 24, 81, 0},
        {9, 16, 84, 9},    {8, 16, 84, 9},    {11, 320, 83, 0},   {9, 6400, 84, 9}, {8, 24, 81, 8},
        {9, 48, 81, -1},   {0, 2, 81, -1},    {11, 48, 85, 11},   {8, 32, 83, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QlSqlDatasetRaster::AdjustCodec(c.codec, c.format, c.type), c.stored)
            << c.codec << " " << c.format << " " << c.type;
    EXPECT_EQ(QlODBCDatasetRaster::TierName("Roads", 3), "RoadsTier3");
    const QlString longName = "abcdefghijklmnopqrstuvwxyz";  // 26 bytes
    // The base name gives way to the suffix so that the result stays at 30 bytes: 25 letters and
    // "Tier1" here, 24 letters and "Tier12" on the next check.
    EXPECT_EQ(QlODBCDatasetRaster::TierName(longName, 1), "abcdefghijklmnopqrstuvwxyTier1");
    EXPECT_EQ(QlODBCDatasetRaster::TierName(longName, 12), "abcdefghijklmnopqrstuvwxTier12");
}

namespace {

// A raster made here, its cache and protected members in reach.
class RasterHandle : public QlSqlDatasetRaster {
public:
    // The raster holds a plain pointer to the source and does not own it, so the tests declare the
    // source first and it outlives the handle.
    explicit RasterHandle(QlDataSource* source) : QlSqlDatasetRaster(source) {}
    // The release writes the changed blocks of the calling thread, which needs the source still
    // open. Doing it here, rather than leaving it to a base destructor, means the calls still run
    // on the complete raster.
    ~RasterHandle() override
    {
        ReleaseAllBlock();
        Close();
    }
    // Blocks are numbered row by row. With 3 block columns, row 1 and column 2 give position 1 * 3
    // + 2 = 5. The result belongs to the cache and must not be deleted, unlike a block from
    // LoadBlock.
    QlImgBlock* Cached(int row, int col) { return GetBlockByPos(row * m_info.m_nColBlockCount + col); }
    // Counts the blocks held for the calling thread, since each thread has its own cache; a null
    // list counts as none.
    int CachedCount()
    {
        QlImgBlocks* blocks = m_blocks.GetAllBlocks();
        return blocks ? blocks->GetSize() : 0;
    }
    using QlODBCDatasetRaster::CalcAvgValue;
};

// Shared helpers for the server tests. A test makes its store under a database name of its own,
// changes rasters through the engine, and then checks the stored rows with Value, which goes
// around the raster code.
class SqlDatasetRasterTest : public ODBCTestKit::ServerTest {
protected:
    // Fills in the connection but does not connect. Store and Reopen build on it, so both reach a
    // database with the same settings.
    static std::unique_ptr<QlSqlDatasource> Source(const std::string& database)
    {
        auto source = std::make_unique<QlSqlDatasource>();
        QlDsConnection& c = source->GetConnectionInfo();
        c.m_strDriver = PgTestServer::Driver();
        c.m_strServer = PgTestServer::Folder().c_str();
        c.m_strDatabase = database.c_str();
        c.m_strUser = "postgres";
        c.m_bAutoConnect = true;
        return source;
    }
    // Returns null after recording the failure, because a fatal gtest assertion cannot be used in
    // a function that returns a value. Each caller therefore has to assert the pointer before
    // using it.
    static std::unique_ptr<QlSqlDatasource> Store(const std::string& database)
    {
        auto source = Source(database);
        if (!source->Create()) {
            ADD_FAILURE() << "no store " << database << ": " << ODBCTestKit::DiagTexts();
            return nullptr;
        }
        return source;
    }
    // Opens a database that Store made earlier, through a new source object. What a test then
    // reads comes from the server and not from objects left in memory.
    static std::unique_ptr<QlSqlDatasource> Reopen(const std::string& database)
    {
        auto source = Source(database);
        if (!source->Open()) {
            ADD_FAILURE() << "store " << database << " does not open: " << ODBCTestKit::DiagTexts();
            return nullptr;
        }
        return source;
    }
    // Restarts the log in memory, so that an id recorded by an earlier case cannot satisfy the
    // Logged check of the next one. The assertion inside ends this helper alone; the calling test
    // goes on.
    static void FreshLog()
    {
        QlLogFile& log = QlLogFile::GetInstance(true);
        log.Close(1);
        ASSERT_TRUE(log.Open(QlLogFile::Memory));
        log.SetFilterRepeat(0);
    }
    // Takes plain integers and casts them, so that the tests can also pass values that creation
    // must refuse, such as a block side of 0.
    static QlDatasetRasterInfo Info(const char* name, int type, int format, int w, int h, int side, int codec)
    {
        QlDatasetRasterInfo info;
        info.m_strName = name;
        info.m_nType = static_cast<QlDataset::DatasetType>(type);
        info.m_nPixelFormat = static_cast<PixelFormat>(format);
        info.m_nWidth = w;
        info.m_nHeight = h;
        info.m_nBlockSize = static_cast<QlDatasetRasterInfo::IBSizeOption>(side);
        info.m_nCodecType = static_cast<QlDataCodec::CodecType>(codec);
        // Left 100, top 900, right 300, bottom 200: the top is the larger number, since y grows
        // upwards in map coordinates.
        info.m_bounds = QlRect2D(100, 900, 300, 200);
        return info;
    }
    // Gives null both for a name that the source does not have and for a dataset that is not a
    // raster. The type is checked before the static cast, which would not notice a wrong one. The
    // tests use the pointer without deleting it.
    static QlDatasetRaster* Raster(QlSqlDatasource& s, const char* name)
    {
        QlDataset* d = s.GetDataset(QlString(name));
        return d && d->IsRaster() ? static_cast<QlDatasetRaster*>(d) : nullptr;
    }
    // Runs on the source's own connection, so it also sees what an open transaction has written.
    // It returns the first column of the first row; counts and packed sizes fit a double exactly,
    // so they can be compared with EXPECT_EQ.
    static double Value(QlSqlDatasource& s, const std::string& sql)
    {
        QlODBCCursor cursor(s.GetConnection());
        // NaN stands for SQL NULL, and tests that expect NULL check it with isnan. It equals
        // nothing, so an unexpected NULL fails any EXPECT_EQ.
        double v = std::numeric_limits<double>::quiet_NaN();
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return v;
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        // A statement that yields no row ends in the failure branch too, because SQLFetch then
        // returns SQL_NO_DATA, which SQL_SUCCEEDED does not accept.
        if (SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(h))) {
            SQLLEN indicator = 0;
            double got = 0;
            SQLGetData(h, 1, SQL_C_DOUBLE, &got, 0, &indicator);
            if (indicator != SQL_NULL_DATA)
                v = got;
        } else {
            ADD_FAILURE() << sql << ": " << ODBCTestKit::DiagTexts();
        }
        cursor.Close();
        return v;
    }
    // The connections to the source's database but its own.
    static double OtherConnections(QlSqlDatasource& s)
    {
        // Value runs on the source's connection, so pg_backend_pid() is that session and the count
        // leaves out exactly it.
        return Value(s, "select count(*) from pg_stat_activity where datname = current_database() and pid <> "
                        "pg_backend_pid()");
    }
    // Records a failure but does not stop the test. Where the following steps depend on the
    // statement, the caller asserts the result.
    static bool Exec(QlSqlDatasource& s, const std::string& sql)
    {
        const bool ok = s.GetConnection()->ExecUpdate(sql.c_str());
        EXPECT_TRUE(ok) << sql;
        return ok;
    }
    static double Tables(QlSqlDatasource& s, const std::string& name)
    {
        // PostgreSQL folds unquoted names to lower case, hence lower(). The comparison is by
        // equality, so an underscore in a name matches nothing but itself.
        return Value(s, "select count(*) from pg_tables where schemaname = current_schema() and tablename = lower('" +
                            name + "')");
    }
    // A value of each pixel that the format keeps whole.
    static double Pattern(int format, int x, int y)
    {
        switch (format) {
        case 1: return (x + y) % 2;
        case 4: return (x * 3 + y) % 16;
        case 8: return (x * 7 + y * 3) % 256;
        // The shift by 30000 brings negative values in while staying inside a signed 16-bit range,
        // -30000 to 29999.
        case 16: return ((x * 31 + y * 17) % 60000) - 30000;
        // Three separate bytes, so swapped or lost channels change the value: x = 1, y = 2 gives
        // 5, 6 and 3, which is 0x030605.
        case 24: return ((x * 5) % 256) | (((y * 3) % 256) << 8) | (((x + y) % 256) << 16);
        case 32: return (x * 1000 + y) - 123456;
        // At x = 299, y = 199 this is 29900199000, past what 32 bits hold, so a value cut to 32
        // bits would show.
        case 64: return (x * 100000.0 + y) * 1000.0;
        case 320: return x * 10 - y;
        // Multiples of a quarter are exact in binary floating point, so reading them back can be
        // compared without a tolerance.
        case 3200: return x * 0.5 - y * 0.25;
        // Reached by format 6400. The thousandths have no exact binary form, so the equality check
        // holds only if the full double comes back.
        default: return x * 0.001 + y * 1000.5;
        }
    }
};

}  // namespace

TEST_F(SqlDatasetRasterTest, CreateLaysOutBlocksAndTheRegisterRow)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlraster_create");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    // 1000 by 700 pixels in blocks of 256 need 4 columns and 3 rows, with a narrower last column
    // and a lower last row. That is where the 12 rows expected below come from.
    QlDatasetRasterInfo info = Info("Wide", 81, 24, 1000, 700, 256, 11);
    info.m_strDescription = "a wide image";
    QlDatasetRaster* wide = s.CreateDatasetRaster(info);
    ASSERT_TRUE(wide) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(Value(s, "select count(*) from Wide"), 12);
    auto size = [&](int r, int c) {
        return Value(s, "select VnSize from Wide where VnRow = " + std::to_string(r) + " and VnColumn = " +
                            std::to_string(c));
    };
    // VnSize packs the used width times 65536 plus the used height. The last column keeps 1000 -
    // 768 = 232 pixels and the last row 700 - 512 = 188, so the corner block is 232 by 188.
    EXPECT_EQ(size(0, 0), 256 * 65536 + 256);
    EXPECT_EQ(size(1, 3), 232 * 65536 + 256);
    EXPECT_EQ(size(2, 1), 256 * 65536 + 188);
    EXPECT_EQ(size(2, 3), 232 * 65536 + 188);
    // Creation inserts every block row with no pixels in it; a block stays NULL until it is first
    // written.
    EXPECT_EQ(Value(s, "select count(*) from Wide where VnRaster is null"), 12);
    EXPECT_EQ(Value(s, "select count(*) from pg_indexes where indexname = 'idx_wide'"), 1);
    const std::string reg = "from VnImgRegister where VnDatasetID = " + std::to_string(wide->GetID());
    EXPECT_EQ(Value(s, "select VnEncType " + reg), 11);
    // Two columns in one query: the height is below 10000, so the sum cannot come from another mix
    // of the two. The geographic check below does the same with left and top.
    EXPECT_EQ(Value(s, "select VnWidth * 10000 + VnHeight " + reg), 1000 * 10000 + 700);
    EXPECT_EQ(Value(s, "select VneBlockSize " + reg), 256);
    // The bytes of a full block at three bytes a pixel, 196608, not of the clipped blocks at the
    // edges.
    EXPECT_EQ(Value(s, "select VnBlockSizes " + reg), 256 * 256 * 3);
    EXPECT_EQ(Value(s, "select VnPyramidLevel " + reg), 0);
    EXPECT_EQ(Value(s, "select VnGeoLeft + VnGeoTop * 10 " + reg), 100 + 9000);
    // No colours were given, so the palette is NULL, which Value returns as NaN.
    EXPECT_TRUE(std::isnan(Value(s, "select octet_length(VnPalette) " + reg)));

    QlDatasetRaster* square = s.CreateDatasetRaster(Info("Square", 81, 8, 512, 512, 256, 9));
    ASSERT_TRUE(square);
    // An exact multiple of the block side: 512 / 256 gives 2 by 2 full blocks and no empty extra
    // row or column.
    EXPECT_EQ(Value(s, "select count(*) from Square where VnSize = 256 * 65536 + 256"), 4);
    // Codec 9 was asked for; an image of format 8 stores 8, as in the AdjustCodec table.
    EXPECT_EQ(square->GetCodecType(), 8);
    EXPECT_NE(square->GetID(), wide->GetID());
    QlDatasetRaster* mono = s.CreateDatasetRaster(Info("Mono", 81, 1, 10, 10, 128, 0));
    ASSERT_TRUE(mono);
    // No palette was passed in, yet two colours of four bytes each are stored; entry 1 is white.
    EXPECT_EQ(Value(s, "select octet_length(VnPalette) from VnImgRegister where VnDatasetName = 'Mono'"), 8);
    ASSERT_EQ(mono->GetColorset().GetSize(), 2);
    EXPECT_EQ(mono->GetColorset()[1], QlRGB(255, 255, 255));
    QlDatasetRaster* grid = s.CreateDatasetRaster(Info("Heights", 83, 3200, 10, 10, 128, 8));
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->GetCodecType(), 9);

    // An ECW link of no size: its register row only.
    RasterHandle ecw(&s);
    // Type 85 may have no size at all, whereas an image of type 81 with width 0 is refused in the
    // next test. The block table still exists, since counting its rows succeeds with 0.
    ASSERT_TRUE(ecw.Create(Info("Linked", 85, 24, 0, 0, 128, 0)));
    EXPECT_EQ(Value(s, "select count(*) from Linked"), 0);
    EXPECT_EQ(Value(s, "select count(*) from VnImgRegister where VnDatasetName = 'Linked'"), 1);
    ecw.SetModifiedFlag(0);
}

TEST_F(SqlDatasetRasterTest, CreateRefusesWithoutWriting)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlraster_refuse");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    struct Case {
        const char* name;
        int type, format, w, h, side, id;
    };
    // The last number in each row is the log id expected with the refusal. Type 85 is turned away
    // by the source here, although a raster object creates one directly in the test above.
    const Case viaSource[] = {
        {"Two", 81, 2, 10, 10, 128, 29724},
        {"Ecw", 85, 24, 10, 10, 128, 29724},
        {"Vector", 5, 24, 10, 10, 128, 29104},
    };
    for (const Case& c : viaSource) {
        FreshLog();
        EXPECT_FALSE(s.CreateDatasetRaster(Info(c.name, c.type, c.format, c.w, c.h, c.side, 0))) << c.name;
        EXPECT_TRUE(Logged(c.id)) << c.name;
        EXPECT_EQ(Tables(s, c.name), 0) << c.name;
    }
    // These go to the raster's own Create: an unaccepted type, a width or height of 0, no block
    // side, a negative width, which even type 85 may not have, and the format 48 for which
    // AdjustCodec gives -1.
    const Case direct[] = {
        {"Eighty", 80, 24, 10, 10, 128, 29104}, {"Empty", 81, 24, 0, 10, 128, 11022},
        {"Flat", 83, 3200, 10, 0, 128, 11022},  {"NoSide", 81, 24, 10, 10, 0, 11022},
        {"Negative", 85, 24, -5, 10, 128, 11022}, {"Wide48", 81, 48, 10, 10, 128, 29355},
    };
    for (const Case& c : direct) {
        FreshLog();
        RasterHandle raster(&s);
        EXPECT_FALSE(raster.Create(Info(c.name, c.type, c.format, c.w, c.h, c.side, 0))) << c.name;
        EXPECT_TRUE(Logged(c.id)) << c.name;
        // A refusal must leave no block table behind, and the count after the loop shows that no
        // register row stayed either.
        EXPECT_EQ(Tables(s, c.name), 0) << c.name;
        raster.SetModifiedFlag(0);
    }
    EXPECT_EQ(Value(s, "select count(*) from VnImgRegister"), 0);
    // With no data source there is nowhere to create anything; Create has to report that and
    // return false.
    RasterHandle orphan(nullptr);
    EXPECT_FALSE(orphan.Create(Info("Orphan", 81, 24, 10, 10, 128, 0)));
    EXPECT_TRUE(Logged(29555));
}

TEST_F(SqlDatasetRasterTest, PixelsAndInformationSurviveAnotherDataSource)
{
    QL_PG_REQUIRE();
    const std::string db = "sqlraster_pixels";
    struct Case {
        const char* name;
        int type, format, codec;
    };
    // Pairs pixel formats with image and grid types and with several codecs. The codec is only the
    // one asked for: G3200z asks for 11, which a 3200 grid replaces by 0.
    const Case cases[] = {
        {"I1", 81, 1, 0},      {"I4", 81, 4, 11},     {"I8", 81, 8, 11},      {"I16", 81, 16, 0},
        {"I24", 81, 24, 11},   {"I32", 81, 32, 11},   {"I64", 81, 64, 0},     {"G16", 83, 16, 9},
        {"G320", 83, 320, 9},  {"D3200", 84, 3200, 9}, {"G6400", 83, 6400, 0}, {"G3200z", 83, 3200, 11},
        {"I320", 81, 320, 0},
    };
    // In blocks of 128 this makes 3 columns and 2 rows, with a last column 44 pixels wide and a
    // last row 72 high, so clipped blocks make the round trip too.
    const int w = 300, h = 200;
    QlGeoRegion clip;
    // A closed ring, its first point repeated at the end, lying inside the bounds that Info sets.
    // Its right edge of 290 is checked after reopening.
    QlPoint2D ring[] = {{110, 210}, {290, 210}, {290, 890}, {110, 890}, {110, 210}};
    ASSERT_TRUE(clip.Make(ring, 5));
    {
        // The store lives in this inner scope and is gone before Reopen, so no cached block or
        // register value can stand in for a stored one.
        auto store = Store(db);
        ASSERT_TRUE(store);
        for (const Case& c : cases) {
            QlDatasetRasterInfo info = Info(c.name, c.type, c.format, w, h, 128, c.codec);
            if (c.format == 8)
                for (int i = 0; i < 256; ++i)
                    info.m_colorset.Add(QlRGB(static_cast<unsigned char>(i), 0, static_cast<unsigned char>(255 - i)));
            QlDatasetRaster* r = store->CreateDatasetRaster(info);
            ASSERT_TRUE(r) << c.name << ": " << ODBCTestKit::DiagTexts();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    r->SetValue(x, y, Pattern(c.format, x, y));
            r->SetDescription(QlString("raster ") + c.name);
            // Releasing writes the changed blocks. The Z range, the clip region and the
            // description belong to the register row and are written by SaveInfo below.
            r->ReleaseAllBlock();
            r->SetMinZ(-5);
            r->SetMaxZ(77);
            r->SetClipRegion(&clip);
            ASSERT_TRUE(r->SaveInfo()) << c.name;
        }
    }
    auto store = Reopen(db);
    ASSERT_TRUE(store);
    for (const Case& c : cases) {
        QlDatasetRaster* r = Raster(*store, c.name);
        ASSERT_TRUE(r) << c.name;
        ASSERT_TRUE(r->Open());
        EXPECT_EQ(r->GetWidth(), w);
        EXPECT_EQ(r->GetPixelFormat(), c.format);
        EXPECT_EQ(r->GetDescription(), QlString("raster ") + c.name);
        EXPECT_EQ(r->GetMinZ(), -5) << c.name;
        EXPECT_EQ(r->GetMaxZ(), 77) << c.name;
        EXPECT_DOUBLE_EQ(r->GetBounds().left, 100);
        EXPECT_DOUBLE_EQ(r->GetBounds().bottom, 200);
        ASSERT_TRUE(r->GetClipRegion()) << c.name;
        EXPECT_DOUBLE_EQ(r->GetClipRegion()->GetBounds().right, 290);
        if (c.format == 8) {
            ASSERT_EQ(r->GetColorset().GetSize(), 256);
            EXPECT_EQ(r->GetColorset()[10], QlRGB(10, 0, 245));
        }
        // Differences are counted and checked once, so a broken format gives one failure per
        // raster instead of up to 60000.
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                wrong += r->GetValue(x, y) != Pattern(c.format, x, y);
        EXPECT_EQ(wrong, 0) << c.name;
        r->ReleaseAllBlock();
    }
}

TEST_F(SqlDatasetRasterTest, TheCacheIsPerThreadClampedAndReplaced)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlraster_cache");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    RasterHandle r(&s);
    ASSERT_TRUE(r.Create(Info("Cached", 83, 320, 300, 200, 128, 9)));
    // A NULL block: the no-value in a grid.
    EXPECT_EQ(r.GetValue(5, 5), -9999);
    r.SetValue(5, 5, 42);
    r.SetValue(299, 199, 7);
    // The read and the write at (5, 5) share block (0, 0), and (299, 199) falls in the last one,
    // so two blocks are cached.
    EXPECT_EQ(r.CachedCount(), 2);
    // The whole grid and more: the changed blocks are saved first.
    ASSERT_TRUE(r.CacheByBlock(-3, -2, 100, 100));
    // The range starts before the raster and ends far past it; it is clamped to the 3 by 2 blocks
    // that exist.
    EXPECT_EQ(r.CachedCount(), 6);
    // Just the two changed blocks were written. Blocks cached without a change keep their NULL.
    EXPECT_EQ(Value(s, "select count(*) from Cached where VnRaster is not null"), 2);
    QlImgBlock* corner = r.Cached(1, 2);
    ASSERT_TRUE(corner);
    // The last block covers what is left of the raster: 300 - 256 = 44 columns and 200 - 128 = 72
    // rows.
    EXPECT_EQ(corner->GetValidSize().cx, 44);
    EXPECT_EQ(corner->GetValidSize().cy, 72);
    EXPECT_EQ(r.GetValue(299, 199), 7);
    EXPECT_EQ(r.GetValue(5, 5), 42);
    EXPECT_EQ(r.GetValue(6, 5), -9999);
    // A new range replaces the cached one instead of adding to it, so one block remains of the
    // six.
    ASSERT_TRUE(r.CacheByBlock(1, 1, 1, 1));
    EXPECT_EQ(r.CachedCount(), 1);
    EXPECT_TRUE(r.Cached(1, 1));

    // Each thread its own copy; one's change is written by its release.
    r.ReleaseAllBlock();
    // This change stays in the main thread's cache, unwritten, while the other thread works on the
    // same block.
    r.SetValue(10, 10, 1);
    double seen = 0;
    // The other thread loads the block from the table and so sees the no-value, not 1. Its release
    // then stores 2. A failed check is left to the main thread, which reads the result after join.
    std::thread other([&] {
        seen = r.GetValue(10, 10);
        r.SetValue(10, 10, 2);
        r.ReleaseAllBlock();
    });
    other.join();
    EXPECT_EQ(seen, -9999);
    EXPECT_EQ(r.GetValue(10, 10), 1);
    // Writes the main thread's copy of the whole block over the other thread's: the last release
    // wins, so 1 is read back and not 2.
    r.ReleaseAllBlock();
    EXPECT_EQ(r.GetValue(10, 10), 1);
    r.ReleaseAllBlock();

    // An image's NULL block has Init's pixels.
    RasterHandle image(&s);
    ASSERT_TRUE(image.Create(Info("Blank", 81, 8, 20, 20, 128, 0)));
    // LoadBlock bypasses the cache and hands the block to the caller, who deletes it.
    QlImgBlock* block = image.LoadBlock(0, 0);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->GetBlockData()[0], 0xFF);
    // Filling in the empty pixels does not count as a change; otherwise merely reading a raster
    // would write its blank blocks.
    EXPECT_FALSE(block->IsModified());
    delete block;
}

TEST_F(SqlDatasetRasterTest, ALargeRangeReadsWhatTheSourceSees)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlraster_parts");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    // Both figures are taken before the raster exists, so the checks at the end measure what the
    // raster added.
    const double before = OtherConnections(s);
    const size_t records = LoggedIds().size();
    {
        RasterHandle r(&s);
        // 320 by 192 pixels in blocks of 64 make 5 columns and 3 rows, 15 full blocks.
        ASSERT_TRUE(r.Create(Info("Parts", 81, 24, 320, 192, 64, 11)));
        for (int y = 0; y < 192; ++y)
            for (int x = 0; x < 320; ++x)
                r.SetValue(x, y, Pattern(24, x, y));
        ASSERT_TRUE(r.ReleaseAllBlocks());
        // The pixels of rows y0..y1 that differ from the pattern (marked:
        // with the marks written in the transaction).
        auto wrong = [&](bool marked, int y0, int y1) {
            int n = 0;
            for (int y = y0; y <= y1; ++y)
                for (int x = 0; x < 320; ++x)
                    n += r.GetValue(x, y) != (marked && (x + 7 * y) % 97 == 0 ? 0x123456 : Pattern(24, x, y));
            return n;
        };
        // One round of the loop: prepare the database state, then read everything again. The flag
        // says which pixel values that state must show.
        struct Step {
            const char* what;
            std::function<void()> before;
            bool marked;
        };
        // The order matters. The rollback undoes the transaction that the step before it opened,
        // and after it the original pattern must be back.
        const Step steps[] = {
            {"committed", [] {}, false},
            // Side connections that a server ended: their parts are read again.
            {"ended",
             [&] {
                 // Ends each other session on this database and spares the source's own, so later
                 // reads find their side connections dead.
                 Value(s, "select count(pg_terminate_backend(pid)) from pg_stat_activity where datname = "
                          "current_database() and pid <> pg_backend_pid()");
             },
             false},
            // Blocks written in an open transaction: the source sees them.
            {"in transaction",
             [&] {
                 ASSERT_TRUE(s.BeginTrans());
                 // Marks about one pixel in 97, shifting from row to row, so the marks are spread
                 // over the blocks. The release writes them without a commit, and another session
                 // would still read the old pixels.
                 for (int y = 0; y < 192; ++y)
                     for (int x = 0; x < 320; ++x)
                         if ((x + 7 * y) % 97 == 0)
                             r.SetValue(x, y, 0x123456);
                 ASSERT_TRUE(r.ReleaseAllBlocks());
             },
             true},
            {"rolled back", [&] { s.Rollback(); }, false},
        };
        for (const Step& step : steps) {
            step.before();
            ASSERT_TRUE(r.CacheByBlock(0, 0, 5, 3)) << step.what;
            // Counts the blocks as well as comparing pixels, because GetValue loads a missing
            // block by itself and would hide one that the range read had left out.
            EXPECT_EQ(r.CachedCount(), 15) << step.what;
            EXPECT_EQ(wrong(step.marked, 0, 191), 0) << step.what;
            // A range of one block row, read in parts by columns.
            ASSERT_TRUE(r.CacheByBlock(0, 1, 5, 1)) << step.what;
            EXPECT_EQ(r.CachedCount(), 5) << step.what;
            // Block row 1 holds pixel rows 64 to 127, so just those are compared.
            EXPECT_EQ(wrong(step.marked, 64, 127), 0) << step.what;
            // Empties the cache, so the next step has to read from the server again.
            r.ReleaseAllBlock();
        }
        // Nothing failed that the reads did not mend (making the store
        // logged its first connect).
        EXPECT_EQ(LoggedIds().size(), records);
    }
    // No connection of the raster's stays (the server ends a backend soon
    // after its client left).
    for (int i = 0; i < 200 && OtherConnections(s) > before; ++i)
        Value(s, "select count(pg_sleep(0.05))");
    EXPECT_EQ(OtherConnections(s), before);
}

// Rasters open at once share a bound on their side connections: past it a
// part goes on the data source's connection, with the same pixels.
TEST_F(SqlDatasetRasterTest, RastersOpenAtOnceKeepFewSideConnections)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlraster_sides");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    const double before = OtherConnections(s);
    // Declared after the store, so the rasters are destroyed first and can still write and close
    // on a living source.
    std::vector<std::unique_ptr<RasterHandle>> rasters;
    for (int k = 0; k < 6; ++k) {
        rasters.push_back(std::make_unique<RasterHandle>(&s));
        RasterHandle& r = *rasters.back();
        ASSERT_TRUE(r.Create(Info(("Sides" + std::to_string(k)).c_str(), 81, 24, 256, 128, 32, 11)));
        // Each raster shifts the pattern by its own number, so pixels read from a neighbour's
        // table would count as wrong.
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 256; ++x)
                r.SetValue(x, y, Pattern(24, x + k, y));
        ASSERT_TRUE(r.ReleaseAllBlocks());
    }
    // The rasters are read one after the other while the rest stay open, so connections that each
    // one keeps add up.
    for (int k = 0; k < 6; ++k) {
        RasterHandle& r = *rasters[size_t(k)];
        ASSERT_TRUE(r.CacheByBlock(0, 0, 8, 4)) << k;
        // 256 by 128 pixels in blocks of 32 give 8 columns and 4 rows.
        EXPECT_EQ(r.CachedCount(), 32) << k;
        int wrong = 0;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 256; ++x)
                wrong += r.GetValue(x, y) != Pattern(24, x + k, y);
        EXPECT_EQ(wrong, 0) << k;
        // The bound of 12 is for the six rasters together, measured against the count before the
        // first was made.
        EXPECT_LE(OtherConnections(s) - before, 12) << k;
    }
}

TEST_F(SqlDatasetRasterTest, AFailedSaveKeepsTheBlock)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlraster_keep");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    RasterHandle r(&s);
    ASSERT_TRUE(r.Create(Info("Kept", 81, 8, 100, 100, 64, 11)));
    // The three pixels lie in blocks (0, 0), (0, 1) and (1, 1) of a 2 by 2 layout, so three blocks
    // have to be saved.
    r.SetValue(3, 3, 33);
    r.SetValue(90, 3, 44);
    r.SetValue(90, 90, 55);
    // With the table renamed, each block's update fails on the server while the connection itself
    // stays good.
    ASSERT_TRUE(Exec(s, "alter table Kept rename to KeptAway"));
    EXPECT_FALSE(r.ReleaseAllBlocks());
    EXPECT_TRUE(Logged(29665));
    // Blocks that could not be written stay cached and marked as changed. Dropping them would lose
    // the pixels, and clearing the mark would make the second release skip them.
    EXPECT_EQ(r.CachedCount(), 3);
    ASSERT_TRUE(r.Cached(0, 0));
    EXPECT_TRUE(r.Cached(0, 0)->IsModified());
    ASSERT_TRUE(Exec(s, "alter table KeptAway rename to Kept"));
    EXPECT_TRUE(r.ReleaseAllBlocks());
    EXPECT_EQ(r.CachedCount(), 0);
    // The cache is empty at this point, so the values come from the table and show that the second
    // release wrote them.
    EXPECT_EQ(r.GetValue(3, 3), 33);
    EXPECT_EQ(r.GetValue(90, 90), 55);
    r.ReleaseAllBlock();
}

TEST_F(SqlDatasetRasterTest, DamagedStoredBlocksLoadEmpty)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlraster_damage");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    struct Case {
        const char* name;
        int type, format, codec;
    };
    // Four ways of storing a block, each with its own decoding: a damaged value has to end the
    // same way in each of them.
    const Case cases[] = {{"Dct", 81, 24, 8}, {"Zip", 81, 8, 11}, {"Sgl", 83, 320, 9}, {"Raw", 81, 24, 0}};
    for (const Case& c : cases) {
        RasterHandle r(&s);
        // 200 by 100 pixels in blocks of 64 make 4 columns and 2 rows. The corner block (1, 3)
        // keeps 8 by 36 pixels.
        ASSERT_TRUE(r.Create(Info(c.name, c.type, c.format, 200, 100, 64, c.codec)));
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x)
                r.SetValue(x, y, (x + y) % 100);
        ASSERT_TRUE(r.ReleaseAllBlocks());
        const std::string t = c.name;
        // Cut, empty, oversized and undecodable, and a VnSize beyond the block.
        Exec(s, "update " + t + " set VnRaster = substring(VnRaster from 1 for 7) where VnRow = 0 and VnColumn = 0");
        // An empty value is not NULL: the block counts as written but has nothing to decode.
        Exec(s, "update " + t + " set VnRaster = ''::bytea where VnRow = 0 and VnColumn = 1");
        // 200000 bytes, while the largest block here, 64 * 64 pixels of three bytes, takes 12288.
        Exec(s, "update " + t + " set VnRaster = decode(repeat('ab', 200000), 'hex') where VnRow = 0 and VnColumn = 2");
        Exec(s, "update " + t + " set VnRaster = decode(repeat('5a', 999), 'hex') where VnRow = 1 and VnColumn = 0");
        // Unpacked as width * 65536 + height this is 32766 by 65535, far more than a block of 64
        // holds. The load must fall back to the 8 by 36 pixels that belong there.
        Exec(s, "update " + t + " set VnSize = 2147418111 where VnRow = 1 and VnColumn = 3");
        const double expectedEmpty = c.type == 83 ? -9999 : c.format == 8 ? 255 : 0xFFFFFF;
        // The four blocks with damaged pixel data. Block (1, 3) has sound pixels and a wrong size,
        // so it is checked apart.
        for (auto [row, col] : {std::pair<int, int>{0, 0}, {0, 1}, {0, 2}, {1, 0}}) {
            QlImgBlock* block = r.LoadBlock(row, col);
            ASSERT_TRUE(block) << t << " " << row << " " << col;
            // Even when decoding fails, the block comes with its full buffer, so code that walks
            // the pixels stays inside it.
            EXPECT_EQ(block->GetByteSize(), r.GetBlockByteSize());
            if (c.type == 83) {
                EXPECT_EQ(block->GetValue(1, 1), expectedEmpty) << t;
            }
            delete block;
        }
        // Either record will do, since how a block fails depends on its codec.
        EXPECT_TRUE(Logged(29277) || Logged(30183)) << t;
        QlImgBlock* edge = r.LoadBlock(1, 3);
        ASSERT_TRUE(edge);
        EXPECT_EQ(edge->GetValidSize().cx, 8);
        EXPECT_EQ(edge->GetValidSize().cy, 36);
        delete edge;
        // A largest size far beyond any block: reads still fit what is stored.
        r.SetMaxBlockSize(2147483647);
        EXPECT_TRUE(r.CacheByBlock(0, 0, 4, 2));
        EXPECT_EQ(r.CachedCount(), 8);
        // The range's blocks, decoded side by side, are those LoadBlock gives
        // one at a time, damaged ones included.
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 4; ++col) {
                QlImgBlock* cached = r.Cached(row, col);
                // LoadBlock gives a block that the cache does not own, so the unique_ptr frees it,
                // also when an assertion leaves the test early.
                std::unique_ptr<QlImgBlock> alone(r.LoadBlock(row, col));
                ASSERT_TRUE(cached && alone) << t << " " << row << " " << col;
                // The sizes must match before memcmp, which would otherwise read past the end of
                // the shorter buffer.
                ASSERT_EQ(cached->GetByteSize(), alone->GetByteSize()) << t;
                EXPECT_EQ(cached->GetValidSize().cx, alone->GetValidSize().cx) << t;
                EXPECT_EQ(cached->GetValidSize().cy, alone->GetValidSize().cy) << t;
                // A damaged block loaded as empty must not count as changed, or the next release
                // would overwrite the stored bytes with blanks.
                EXPECT_FALSE(cached->IsModified()) << t;
                EXPECT_EQ(std::memcmp(cached->GetBlockData(), alone->GetBlockData(),
                                      static_cast<size_t>(alone->GetByteSize())),
                          0)
                    << t << " " << row << " " << col;
            }
        r.ReleaseAllBlock();
        r.SetModifiedFlag(0);
    }
}

TEST_F(SqlDatasetRasterTest, ABlockLargerThanTheStoredMaximumIsReadWhole)
{
    QL_PG_REQUIRE();
    const std::string db = "sqlraster_larger";
    {
        auto store = Store(db);
        ASSERT_TRUE(store);
        QlDatasetRaster* r = store->CreateDatasetRaster(Info("Noisy", 81, 8, 128, 128, 128, 11));
        ASSERT_TRUE(r);
        // Pseudo-random bytes hardly compress, so the one stored block is certain to be longer
        // than the 100 bytes set as the maximum below.
        unsigned int seed = 7;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
                seed = seed * 1103515245u + 12345u;
                r->SetValue(x, y, (seed >> 16) & 0xFF);
            }
        r->ReleaseAllBlock();
        ASSERT_TRUE(r->SaveInfo());
        // Another writer's block, larger than the maximum this one knows.
        Exec(*store, "update VnImgRegister set VnMaxBlockSize = 100 where VnDatasetName = 'Noisy'");
    }
    auto store = Reopen(db);
    ASSERT_TRUE(store);
    QlDatasetRaster* r = Raster(*store, "Noisy");
    ASSERT_TRUE(r && r->Open());
    // The same seed and the same row-by-row order repeat the sequence, so the expected pixels need
    // not be kept.
    unsigned int seed = 7;
    int wrong = 0;
    // The range read is tried first; LoadBlock further down covers reading a single block under
    // the same low maximum.
    ASSERT_TRUE(r->CacheByBlock(0, 0, 1, 1));
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            seed = seed * 1103515245u + 12345u;
            wrong += r->GetValue(x, y) != ((seed >> 16) & 0xFF);
        }
    EXPECT_EQ(wrong, 0);
    r->ReleaseAllBlock();
    QlImgBlock* block = r->LoadBlock(0, 0);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->GetValue(0, 0), r->GetValue(0, 0));
    r->ReleaseAllBlock();
    delete block;
}

TEST_F(SqlDatasetRasterTest, DamagedRegisterRowsAreReadWholeOrLeftOut)
{
    QL_PG_REQUIRE();
    const std::string db = "sqlraster_register";
    QlGeoRegion big;
    std::vector<QlPoint2D> ring;
    // 400 steps of 0.0157 radians come to 6.28, nearly a full turn, around (200, 500) with radii
    // 90 and 290. The highest point is thus close to 790, which is checked after reopening.
    for (int i = 0; i < 400; ++i)
        ring.push_back(QlPoint2D(200 + 90 * std::cos(i * 0.0157), 500 + 290 * std::sin(i * 0.0157)));
    ring.push_back(ring.front());
    ASSERT_TRUE(big.Make(ring.data(), static_cast<int>(ring.size())));
    const std::string longText(200, 'd');
    {
        auto store = Store(db);
        ASSERT_TRUE(store);
        // Six rasters alike, each with the long clip region and description. Whole stays as it is;
        // the others get one damaged column each.
        for (const char* name : {"Whole", "OddPalette", "BadClip", "NoSide", "Negative", "Zero"}) {
            QlDatasetRaster* r = store->CreateDatasetRaster(Info(name, 81, 8, 50, 50, 32, 0));
            ASSERT_TRUE(r) << name;
            r->SetClipRegion(&big);
            r->SetDescription(longText.c_str());
            ASSERT_TRUE(r->SaveInfo());
        }
        QlSqlDatasource& s = *store;
        // Makes sure that the region really is long; with a short one, the test would not show
        // whether long values are read to their end.
        EXPECT_GT(Value(s, "select octet_length(VnClipRegion) from VnImgRegister where VnDatasetName = 'Whole'"), 5000);
        // Seven bytes: one whole colour of four and three left over. The first four, lowest byte
        // first, give 0x04030201, and the rest is dropped.
        Exec(s, "update VnImgRegister set VnPalette = decode('01020304050607', 'hex') where VnDatasetName = 'OddPalette'");
        Exec(s, "update VnImgRegister set VnClipRegion = decode('0102030405', 'hex') where VnDatasetName = 'BadClip'");
        // Block side 0, a NULL side and a negative width leave no usable block layout, so these
        // three rasters must not appear in the reopened source.
        Exec(s, "update VnImgRegister set VneBlockSize = 0 where VnDatasetName = 'Zero'");
        Exec(s, "update VnImgRegister set VneBlockSize = NULL where VnDatasetName = 'NoSide'");
        Exec(s, "update VnImgRegister set VnWidth = -50 where VnDatasetName = 'Negative'");
    }
    auto store = Reopen(db);
    ASSERT_TRUE(store);
    QlDatasetRaster* whole = Raster(*store, "Whole");
    ASSERT_TRUE(whole);
    ASSERT_TRUE(whole->GetClipRegion());
    EXPECT_NEAR(whole->GetClipRegion()->GetBounds().top, 790, 1e-3);
    EXPECT_EQ(std::string(whole->GetDescription().Cstr()), longText);
    QlDatasetRaster* odd = Raster(*store, "OddPalette");
    ASSERT_TRUE(odd);
    ASSERT_EQ(odd->GetColorset().GetSize(), 1);
    EXPECT_EQ(odd->GetColorset()[0], 0x04030201u);
    QlDatasetRaster* bad = Raster(*store, "BadClip");
    ASSERT_TRUE(bad);
    // A clip region that cannot be read costs the region alone; the raster itself still opens
    // without one.
    EXPECT_FALSE(bad->GetClipRegion());
    EXPECT_FALSE(Raster(*store, "Zero"));
    EXPECT_FALSE(Raster(*store, "NoSide"));
    EXPECT_FALSE(Raster(*store, "Negative"));
    EXPECT_TRUE(Logged(29518));
}

namespace {

// The reduction of one level as the rules give it, on values.
std::vector<double> Reduce(const std::vector<double>& src, int w, int h, int tw, int th,
                           const std::function<double(double, double, double, double)>& rule)
{
    // The sizes are widened before multiplying, so the product is not computed in int.
    std::vector<double> out(static_cast<size_t>(tw) * th);
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) {
            // Coordinates past the edge take the last column or row. This matters when a side is
            // already one pixel and stays one pixel in the next level, as 2 * 0 + 1 then lies
            // outside.
            auto v = [&](int px, int py) {
                return src[static_cast<size_t>(std::min(py, h - 1)) * w + std::min(px, w - 1)];
            };
            // The four pixels go to the rule as top left, top right, bottom left, bottom right.
            // The order counts for rules that fill a missing value from its neighbours.
            out[static_cast<size_t>(y) * tw + x] =
                rule(v(2 * x, 2 * y), v(2 * x + 1, 2 * y), v(2 * x, 2 * y + 1), v(2 * x + 1, 2 * y + 1));
        }
    return out;
}

}  // namespace

TEST_F(SqlDatasetRasterTest, PyramidLevelsFollowTheAveragingRules)
{
    QL_PG_REQUIRE();
    const std::string db = "sqlraster_pyramid";
    struct Case {
        const char* name;
        int type, format, codec;
    };
    const Case cases[] = {{"Photo", 81, 24, 11}, {"Terrain", 83, 3200, 9}, {"Deep", 81, 16, 0}};
    // Halving 1000 gives 500, 250, 125 and 62. The step from 125 to 62 drops the odd last row and
    // column.
    const int n = 1000;
    auto source = [](int format, int x, int y) -> double {
        // Every seventh diagonal is no-value, so groups with one missing pixel mix with complete
        // ones.
        if (format == 3200)
            return (x + y) % 7 == 0 ? -9999 : (x % 50) * 0.5 + y;
        if (format == 16)
            return ((x * 37 + y * 11) % 20000) - 10000;
        return ((x * 5) % 256) | (((y * 3) % 256) << 8) | (((x ^ y) % 256) << 16);
    };
    {
        auto store = Store(db);
        ASSERT_TRUE(store);
        for (const Case& c : cases) {
            QlDatasetRaster* r = store->CreateDatasetRaster(Info(c.name, c.type, c.format, n, n, 256, c.codec));
            ASSERT_TRUE(r) << c.name;
            for (int y = 0; y < n; ++y) {
                for (int x = 0; x < n; ++x)
                    r->SetValue(x, y, source(c.format, x, y));
                // Writes each finished row of blocks, so the cache never holds the whole raster.
                // The last 232 rows do not reach this condition and are written by the release
                // after the loop.
                if (y % 256 == 255)
                    r->ReleaseAllBlock();
            }
            r->ReleaseAllBlock();
            ASSERT_TRUE(r->BuildPyramid(1)) << c.name << ": " << ODBCTestKit::DiagTexts();
            EXPECT_TRUE(r->HasFlag(4));
            ASSERT_EQ(r->GetPyramidDatasets().GetSize(), 4);
            // A raster that already has its levels refuses to build them a second time and logs
            // it.
            EXPECT_FALSE(r->BuildPyramid(1));
            EXPECT_TRUE(Logged(29429));
            ASSERT_TRUE(r->SaveInfo());
        }
        QlSqlDatasource& s = *store;
        EXPECT_EQ(Value(s, "select count(*) from VnImgRegister where upper(VnPyramid) = 'PHOTO'"), 4);
        EXPECT_EQ(Value(s, "select VnWidth from VnImgRegister where VnDatasetName = 'PhotoTier4'"), 62);
        // The first level is 500 by 500, which takes 2 by 2 blocks of 256. The fourth, 62 by 62,
        // fits one block, and that one must hold pixels.
        EXPECT_EQ(Value(s, "select count(*) from PhotoTier1"), 4);
        EXPECT_EQ(Value(s, "select count(*) from PhotoTier4 where VnRaster is not null"), 1);
    }
    auto store = Reopen(db);
    ASSERT_TRUE(store);
    for (const Case& c : cases) {
        QlDatasetRaster* r = Raster(*store, c.name);
        ASSERT_TRUE(r) << c.name;
        ASSERT_EQ(r->GetPyramidDatasets().GetSize(), 4) << c.name;
        std::vector<double> level(static_cast<size_t>(n) * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                level[static_cast<size_t>(y) * n + x] = source(c.format, x, y);
        int w = n;
        std::function<double(double, double, double, double)> rule;
        if (c.format == 3200) {
            auto* handle = static_cast<QlODBCDatasetRaster*>(r);
            // The expected value uses the raster's own averaging, so this checks which pixels are
            // combined and in what order. The averaging itself is checked against fixed numbers in
            // the next test.
            rule = [handle](double a, double b, double cc, double d) { return handle->CalcAvgValue(a, b, cc, d); };
        } else if (c.format == 16) {
            // Rounds towards zero, which matters for negative sums: -7 / 4 is -1.75 and gives -1,
            // not -2.
            rule = [](double a, double b, double cc, double d) { return std::trunc((a + b + cc + d) / 4); };
        } else {
            rule = [](double a, double b, double cc, double d) {
                unsigned int out = 0;
                // Each byte is averaged by itself; averaging the packed number would carry
                // remainders of one channel into the one below it.
                for (int shift = 0; shift < 24; shift += 8) {
                    const unsigned int sum = ((unsigned(a) >> shift) & 0xFF) + ((unsigned(b) >> shift) & 0xFF) +
                                             ((unsigned(cc) >> shift) & 0xFF) + ((unsigned(d) >> shift) & 0xFF);
                    out |= (sum / 4) << shift;
                }
                return double(out);
            };
        }
        for (int k = 0; k < 4; ++k) {
            auto* tier = dynamic_cast<QlDatasetRaster*>(r->GetPyramidDatasets()[k]);
            ASSERT_TRUE(tier);
            const int tw = w / 2;
            EXPECT_EQ(tier->GetWidth(), tw) << c.name << " " << k;
            EXPECT_EQ(tier->GetParentDataset(), r);
            // Each level is worked out from the expected level before it, not from the stored
            // tier, so an error in one tier is not taken over as the truth for the next.
            level = Reduce(level, w, w, tw, tw, rule);
            w = tw;
            ASSERT_TRUE(tier->Open());
            int wrong = 0;
            for (int y = 0; y < w; ++y)
                for (int x = 0; x < w; ++x) {
                    const double got = tier->GetValue(x, y);
                    const double want = level[static_cast<size_t>(y) * w + x];
                    // The 3200 tiers hold single precision, so the expected double is rounded to
                    // float first. The small tolerance covers tiers built from already rounded
                    // values.
                    wrong += std::fabs(got - (c.format == 3200 ? static_cast<float>(want) : want)) > 1e-3;
                }
            EXPECT_EQ(wrong, 0) << c.name << " level " << k + 1;
            tier->ReleaseAllBlock();
        }
    }
    // Removed: no tier table, register or metadata row.
    QlDatasetRaster* photo = Raster(*store, "Photo");
    ASSERT_TRUE(photo->Open());
    ASSERT_TRUE(photo->RemovePyramids());
    EXPECT_FALSE(photo->HasFlag(4));
    EXPECT_EQ(photo->GetPyramidDatasets().GetSize(), 0);
    EXPECT_EQ(Value(*store, "select count(*) from VnImgRegister where upper(VnPyramid) = 'PHOTO'"), 0);
    EXPECT_EQ(Tables(*store, "PhotoTier1"), 0);
    // Removing levels that are not there still succeeds and just leaves a log record.
    EXPECT_TRUE(photo->RemovePyramids());
    EXPECT_TRUE(Logged(29752));
    // A raster whose table keeps its letter case builds again after removal.
    ASSERT_TRUE(photo->BuildPyramid(1));
    EXPECT_EQ(photo->GetPyramidDatasets().GetSize(), 4);
}

TEST_F(SqlDatasetRasterTest, SmallAndThinRastersAndPaletteRules)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlraster_small");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    QlDatasetRaster* tiny = s.CreateDatasetRaster(Info("Tiny", 81, 24, 64, 64, 64, 0));
    ASSERT_TRUE(tiny);
    // One block of 64 covers the whole raster. The build succeeds and sets the flag, though there
    // is no level to make.
    EXPECT_TRUE(tiny->BuildPyramid(1));
    EXPECT_TRUE(tiny->HasFlag(4));
    EXPECT_EQ(tiny->GetPyramidDatasets().GetSize(), 0);
    QlDatasetRaster* thin = s.CreateDatasetRaster(Info("Thin", 81, 24, 1000, 3, 128, 0));
    ASSERT_TRUE(thin);
    ASSERT_TRUE(thin->BuildPyramid(1));
    ASSERT_EQ(thin->GetPyramidDatasets().GetSize(), 4);
    // The height goes from 3 to 1 and then stays at 1 while the width keeps halving: 1000, 500,
    // 250, 125, 62.
    const int widths[] = {500, 250, 125, 62};
    for (int k = 0; k < 4; ++k) {
        auto* tier = static_cast<QlDatasetRaster*>(thin->GetPyramidDatasets()[k]);
        EXPECT_EQ(tier->GetWidth(), widths[k]);
        EXPECT_EQ(tier->GetHeight(), 1);
    }
    // Palette images pick the nearest of the four, others take the mean.
    for (bool palette : {true, false}) {
        QlDatasetRasterInfo info = Info(palette ? "Indexed" : "Plain", 81, 8, 100, 30, 64, 11);
        if (palette)
            for (int i = 0; i < 256; ++i)
                info.m_colorset.Add(QlRGB(static_cast<unsigned char>(i), 1, 2));
        QlDatasetRaster* r = s.CreateDatasetRaster(info);
        ASSERT_TRUE(r);
        // Top left, top right, bottom left, bottom right of two neighbouring groups. Their means
        // are 25 and 4.
        const int groups[2][4] = {{10, 20, 30, 40}, {2, 6, 2, 6}};
        for (int g = 0; g < 2; ++g) {
            r->SetValue(2 * g, 0, groups[g][0]);
            r->SetValue(2 * g + 1, 0, groups[g][1]);
            r->SetValue(2 * g, 1, groups[g][2]);
            r->SetValue(2 * g + 1, 1, groups[g][3]);
        }
        r->ReleaseAllBlock();
        ASSERT_TRUE(r->BuildPyramid(1));
        ASSERT_EQ(r->GetPyramidDatasets().GetSize(), 1);
        auto* tier = static_cast<QlDatasetRaster*>(r->GetPyramidDatasets()[0]);
        EXPECT_EQ(tier->GetWidth(), 50);
        EXPECT_EQ(tier->GetHeight(), 15);
        ASSERT_TRUE(tier->Open());
        // With a palette, 20 and 30 are equally near to 25 and the first one wins. In the second
        // group 2 and 6 are equally near to 4, which gives 2. A mean of palette indexes could name
        // an unrelated colour.
        EXPECT_EQ(tier->GetValue(0, 0), palette ? 20 : 25);
        EXPECT_EQ(tier->GetValue(1, 0), palette ? 2 : 4);
        tier->ReleaseAllBlock();
    }
    // A 24-bit group of reds 255, 255, 0, 0 gives 127.
    QlDatasetRaster* red = s.CreateDatasetRaster(Info("Red", 81, 24, 100, 30, 64, 0));
    ASSERT_TRUE(red);
    red->SetPixel(0, 0, QlRGB(255, 0, 0));
    red->SetPixel(1, 0, QlRGB(255, 0, 0));
    red->SetPixel(0, 1, QlRGB(0, 0, 0));
    red->SetPixel(1, 1, QlRGB(0, 0, 0));
    red->ReleaseAllBlock();
    ASSERT_TRUE(red->BuildPyramid(1));
    auto* redTier = static_cast<QlDatasetRaster*>(red->GetPyramidDatasets()[0]);
    ASSERT_TRUE(redTier->Open());
    // The sum 510 divided by 4 is 127.5, and the fraction is dropped.
    EXPECT_EQ(QlREDVAL(redTier->GetPixel(0, 0)), 127);
    redTier->ReleaseAllBlock();

    // 32-bit pixels average each of their four bytes, alpha too.
    QlDatasetRaster* alpha = s.CreateDatasetRaster(Info("Alpha", 81, 32, 100, 30, 64, 11));
    ASSERT_TRUE(alpha);
    // Worked by bytes: the top one is (200 + 100 + 0 + 0) / 4 = 75, or 0x4B. The next is (0x10 +
    // 0x10 + 0x30 + 0x30) / 4 = 0x20, and the lowest, 0xC1 / 4, drops its remainder to 0x30.
    const unsigned int quad[4] = {0xC8102030u, 0x64102030u, 0x00302030u, 0x00302031u};
    // Values pass as signed 32-bit numbers, so a top byte of 0x80 or more goes in as a negative
    // value with the same bits. The check below casts back the same way.
    alpha->SetValue(0, 0, static_cast<int32_t>(quad[0]));
    alpha->SetValue(1, 0, static_cast<int32_t>(quad[1]));
    alpha->SetValue(0, 1, static_cast<int32_t>(quad[2]));
    alpha->SetValue(1, 1, static_cast<int32_t>(quad[3]));
    alpha->ReleaseAllBlock();
    ASSERT_TRUE(alpha->BuildPyramid(1));
    auto* alphaTier = static_cast<QlDatasetRaster*>(alpha->GetPyramidDatasets()[0]);
    ASSERT_TRUE(alphaTier->Open());
    EXPECT_EQ(static_cast<uint32_t>(static_cast<int32_t>(alphaTier->GetValue(0, 0))), 0x4B202030u);
    alphaTier->ReleaseAllBlock();

    // A table of 26 characters gets tiers whose names keep 30 bytes.
    QlDatasetRaster* named = s.CreateDatasetRaster(Info("abcdefghijklmnopqrstuvwxyz", 81, 24, 200, 200, 64, 0));
    ASSERT_TRUE(named);
    ASSERT_TRUE(named->BuildPyramid(1));
    ASSERT_EQ(named->GetPyramidDatasets().GetSize(), 2);
    EXPECT_EQ(named->GetPyramidDatasets()[1]->GetName(), "abcdefghijklmnopqrstuvwxyTier2");

    // CalcAvgValue: missing values take the value before them.
    RasterHandle grid(&s);
    const double nv = -9999;
    EXPECT_DOUBLE_EQ(grid.CalcAvgValue(1, 2, 4, 8), 3.75);
    // A missing first value has none before it and takes the first valid one after it: (2 + 2 + 4
    // + 8) / 4 = 4.
    EXPECT_DOUBLE_EQ(grid.CalcAvgValue(nv, 2, 4, 8), 4);
    // Both gaps take the 1 before them: (1 + 1 + 1 + 8) / 4 = 2.75. With all four missing, the
    // result stays the no-value.
    EXPECT_DOUBLE_EQ(grid.CalcAvgValue(1, nv, nv, 8), 2.75);
    EXPECT_DOUBLE_EQ(grid.CalcAvgValue(nv, nv, nv, 8), 8);
    EXPECT_DOUBLE_EQ(grid.CalcAvgValue(nv, nv, nv, nv), nv);
}

TEST_F(SqlDatasetRasterTest, DeleteAndCopyTakeEveryBlockAndRow)
{
    QL_PG_REQUIRE();
    const std::string db = "sqlraster_delete";
    auto store = Store(db);
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    // "A_B" matches "AXB" under LIKE: deleting one leaves the other.
    QlDatasetRaster* keep = s.CreateDatasetRaster(Info("AXB", 81, 24, 300, 300, 128, 11));
    QlDatasetRaster* gone = s.CreateDatasetRaster(Info("A_B", 83, 320, 300, 300, 128, 9));
    ASSERT_TRUE(keep && gone);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) {
            gone->SetValue(x, y, x * 3 + y);
            keep->SetValue(x, y, (x + y) & 0xFF);
        }
    gone->ReleaseAllBlock();
    keep->ReleaseAllBlock();
    gone->SetMinZ(0);
    // The largest value written, 299 * 3 + 299, so the copy can be checked for taking over the Z
    // range as well.
    gone->SetMaxZ(1196);
    ASSERT_TRUE(gone->BuildPyramid(1));
    ASSERT_TRUE(gone->SaveInfo());

    QlDataset* copied = s.CopyDataset(gone, "Copied", QlDataCodec::encSGL, 0);
    ASSERT_TRUE(copied) << ODBCTestKit::DiagTexts();
    auto* copy = static_cast<QlDatasetRaster*>(copied);
    int wrong = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            wrong += copy->GetValue(x, y) != x * 3 + y;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(copy->GetMaxZ(), 1196);
    copy->ReleaseAllBlock();
    // No block of the copy may stay NULL, since every pixel of the original was written.
    EXPECT_EQ(Value(s, "select count(*) from Copied where VnRaster is null"), 0);

    ASSERT_TRUE(s.DeleteDataset("A_B"));
    EXPECT_EQ(Tables(s, "A_B"), 0);
    EXPECT_EQ(Tables(s, "A_BTier1"), 0);
    // The underscore in the pattern matches any character, so the remaining row is AXB. A row left
    // over from A_B or its tiers would raise the count.
    EXPECT_EQ(Value(s, "select count(*) from VnImgRegister where upper(VnDatasetName) like 'A_B%'"), 1);
    EXPECT_EQ(Value(s, "select count(*) from VnImgRegister where VnDatasetName = 'AXB'"), 1);
    EXPECT_EQ(Tables(s, "AXB"), 1);
    EXPECT_FALSE(Raster(s, "A_B"));

    // Renaming: not to a taken name, and the table stays.
    EXPECT_FALSE(keep->Rename("Copied"));
    EXPECT_TRUE(Logged(29335));
    // "Copi_d" is no other dataset's name, though "Copied" matches it under LIKE.
    EXPECT_TRUE(keep->Rename("Copi_d")) << ODBCTestKit::DiagTexts();
    // Renaming changes the dataset's name in the register. The blocks stay in the table AXB, so
    // the table name cannot be derived from the dataset name afterwards.
    ASSERT_TRUE(keep->Rename("Renamed"));
    EXPECT_EQ(Value(s, "select count(*) from VnImgRegister where VnDatasetName = 'Renamed' and VnTableName = 'AXB'"),
              1);
}
