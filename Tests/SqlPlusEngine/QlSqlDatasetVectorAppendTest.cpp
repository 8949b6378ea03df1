// The bulk append of the SQL Server vector dataset: its layout tables as
// values, and appends on the test server from a scratch workspace and a
// file database, read back record by record, with the spatial indexes kept,
// the refusals, a failure half way and loaders side by side.
#include "Base/QlMemoryStream.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlMaybeItems.h"
#include "Engine/QlRecordset.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "ODBCEngine/QlODBCConnection.h"
#include "ODBCEngine/QlODBCDialect.h"
#include "ODBCEngine/QlODBCSpatialIndex.h"
#include "ODBCTestKit.h"
#include "SqlPlusEngine/QlSqlAppendPlan.h"
#include "SqlPlusEngine/QlSqlDatasetVector.h"
#include "SqlPlusEngine/QlSqlDatasource.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Qel;

// ---- The layout ------------------------------------------------------------------------

TEST(SqlAppendPlan, FixedRowWidthsByTypeTileAndNode)
{
    struct Case {
        int type;
        int plain, tile;
    };
    // A type code with its row width without and with a tile column. For type 1, an identifier of
    // 4 bytes and two coordinates of 8 give 20, and the tile identifier adds 4. For type 5, two
    // integers and seven doubles give 8 + 56 = 64.
    const Case cases[] = {{0, 4, 4}, {1, 20, 24}, {3, 56, 60}, {35, 56, 60}, {103, 56, 60}, {4, 60, 64},
                          {5, 64, 68}, {7, 48, 52}, {101, 28, 32}, {137, 28, 32}, {149, 50, 54}};
    for (const Case& c : cases) {
        EXPECT_EQ(QlSqlAppendPlan::FixedRowWidth(c.type, false, false), c.plain) << c.type;
        // Type 0 is checked without a tile alone, so its last number in the table is not used.
        if (c.type != 0) {
            EXPECT_EQ(QlSqlAppendPlan::FixedRowWidth(c.type, true, false), c.tile) << c.type;
        }
    }
    // The node identifier adds 4 bytes in the same way: 20 + 4 = 24, and 28 with the tile as well.
    EXPECT_EQ(QlSqlAppendPlan::FixedRowWidth(1, false, true), 24);
    EXPECT_EQ(QlSqlAppendPlan::FixedRowWidth(1, true, true), 28);
    std::string names;
    // Joining the names into one string checks their order together with their presence. The tile
    // comes before the node.
    for (const auto& c : QlSqlAppendPlan::FixedColumns(1, true, true))
        names += std::string(names.empty() ? "" : ",") + c.name;
    EXPECT_EQ(names, "VnID,VnX,VnY,VnLibTileID,VnNodeID");
    names.clear();
    for (const auto& c : QlSqlAppendPlan::FixedColumns(5, false, false))
        names += std::string(names.empty() ? "" : ",") + c.name;
    EXPECT_EQ(names, "VnID,VnKey,VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnGranule,VnArea,VnPerimeter");
    // For these types there is no column table, and the column list comes back empty, so a caller
    // can tell them from type 0, which still has a width of 4.
    for (int type : {105, 139, 153, 155, 154}) {
        EXPECT_FALSE(QlSqlAppendPlan::HasColumnTable(type)) << type;
        EXPECT_TRUE(QlSqlAppendPlan::FixedColumns(type, false, false).empty()) << type;
    }
    for (int type : {3, 4, 5, 7, 35, 103, 149})
        EXPECT_TRUE(QlSqlAppendPlan::IsGeometryType(type)) << type;
    // Points are not in the geometry group: type 1 keeps its position in VnX and VnY, as the
    // column list above shows.
    for (int type : {0, 1, 101, 137})
        EXPECT_FALSE(QlSqlAppendPlan::IsGeometryType(type)) << type;
}

TEST(SqlAppendPlan, BatchSizes)
{
    // The batch is capped at 1500 rows and at the number of records. Rows of 4 bytes would
    // otherwise allow far more than 1500.
    EXPECT_EQ(QlSqlAppendPlan::BatchSize(4, 100000), 1500);
    EXPECT_EQ(QlSqlAppendPlan::BatchSize(4, 3), 3);
    // Fits 4,194,304 bytes divided by the row width, the whole part plus one: 4,194,304 / 8000 is
    // 524.288, which gives 525. In the same way a row of 4,194,303 bytes gives 1 + 1 = 2.
    EXPECT_EQ(QlSqlAppendPlan::BatchSize(8000, 100000), 525);
    EXPECT_EQ(QlSqlAppendPlan::BatchSize(4194303, 10), 2);
    // A row that can never enter a batch, and nothing to add.
    EXPECT_EQ(QlSqlAppendPlan::BatchSize(4194304, 10), 0);
    EXPECT_EQ(QlSqlAppendPlan::BatchSize(64, 0), 0);
}

TEST(SqlAppendPlan, FieldMappingAndBindWidths)
{
    struct Case {
        int source, target, bind;
    };
    // Source type, target type and the type to bind, where 0 means the pair is not copied. Equal
    // types are no guarantee, as {16, 16, 0} shows. {7, 4, 0} is a double into an integer field,
    // which FieldsByNameTypeClassAndOrder meets on the server, and {7, 19, 7} is a double sent as
    // such into a numeric field.
    const Case cases[] = {
        {4, 4, 4},    {4, 2, 2},    {3, 1, 1},   {2, 3, 3},   {1, 1, 1},    {16, 16, 0}, {16, 4, 0},
        {4, 7, 7},    {3, 6, 6},    {7, 6, 6},   {6, 7, 7},   {7, 19, 7},   {19, 7, 7},  {5, 5, 7},
        {7, 4, 0},    {6, 3, 0},    {10, 127, 10}, {127, 10, 10}, {12, 10, 10}, {10, 12, 10}, {4, 10, 0},
        {10, 4, 0},   {8, 8, 23},   {23, 8, 23}, {8, 22, 22}, {22, 22, 22}, {7, 8, 0},   {11, 11, 0},
        {17, 17, 0},  {9, 9, 0},    {15, 15, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QlSqlAppendPlan::BindType(c.source, c.target), c.bind) << c.source << " -> " << c.target;
    // The bytes of a row are those of what each column binds.
    for (int type : {1, 2, 3, 4, 6, 7, 22, 23}) {
        // The plan computes widths without making a bind. Both must agree, or the batch size would
        // rest on a row width other than that of the real buffers.
        QlColumnBind bind(static_cast<short>(type), 1);
        EXPECT_EQ(QlSqlAppendPlan::BindWidth(type, 0), bind.GetFieldSize()) << type;
    }
    // A text of 20 takes 21 bytes, one more than its length. Sizes of 0 and -1 are not used as
    // they stand but give a set width by type: 256 and 3097 here.
    EXPECT_EQ(QlSqlAppendPlan::TextWidth(10, 20), 21);
    EXPECT_EQ(QlSqlAppendPlan::TextWidth(10, 0), 256);
    EXPECT_EQ(QlSqlAppendPlan::TextWidth(12, -1), 3097);
    EXPECT_EQ(QlSqlAppendPlan::BindWidth(10, 21), 21);
    // Names are matched without regard to case. The Vn prefix alone does not make a name skipped:
    // VnUserID is copied, and VnSdriT, which is not one of the four bounds, counts as an ordinary
    // field.
    for (const char* name : {"VnID", "vnid", "VNGEOMETRY", "VnSdriW", "VnLibTileID", "VnSequenceState", "VnNodeID"})
        EXPECT_TRUE(QlSqlAppendPlan::IsSkippedName(QlString(name))) << name;
    for (const char* name : {"VnUserID", "NAME", "VnSdriT"})
        EXPECT_FALSE(QlSqlAppendPlan::IsSkippedName(QlString(name))) << name;
    // A known system name gets its set spelling whatever the case of the source; other names pass
    // unchanged.
    EXPECT_STREQ(QlSqlAppendPlan::CanonicalName(QlString("vnuserid")).Cstr(), "VnUserID");
    EXPECT_STREQ(QlSqlAppendPlan::CanonicalName(QlString("vnpointcolor")).Cstr(), "VnPointColor");
    EXPECT_STREQ(QlSqlAppendPlan::CanonicalName(QlString("Name")).Cstr(), "Name");
}

TEST(SqlAppendPlan, GeometryRecordsPackIntoTheBatchBuffer)
{
    // B = 10: the buffer holds (B + 2) x 4096 bytes.
    const int rows = 10 + 2;
    std::vector<unsigned char> big(100000, 7), mid(20000, 9);
    QlColumnBind first(17, rows, QlSqlAppendPlan::kGeometrySlot);
    // A record larger than the whole buffer, first of its batch: sent whole
    // apart from the buffer.
    EXPECT_EQ(first.SetBinaryValue(0, big.data(), static_cast<unsigned>(big.size())), -1);
    // Three records of 20,000 bytes: two fit, the third opens a new batch.
    QlColumnBind packed(17, rows, QlSqlAppendPlan::kGeometrySlot);
    EXPECT_EQ(packed.SetBinaryValue(0, mid.data(), 20000), 1);
    EXPECT_EQ(packed.SetBinaryValue(1, mid.data(), 20000), 1);
    // Two records take 40,000 of the 49,152 bytes, and a third would need 60,000. The 0 comes
    // although row 2 is well within the 12 rows: the bytes run out before the rows do.
    EXPECT_EQ(packed.SetBinaryValue(2, mid.data(), 20000), 0);
}

TEST(SqlAppendPlan, TheIdentifierRangeIsOneStatementOnEachServer)
{
    // The statement raises the counter and returns the new value in one go. With a separate read,
    // another loader could raise it in between and both would take the same range. The value
    // returned is the top of the range: from 7, a request for 3 gives 10, for identifiers 8 to 10.
    EXPECT_EQ(QlODBCDialect(QlODBCDialect::PostgreSql).ReserveCounterRange(),
              "UPDATE VnMaxIDs SET VnMaxID = VnMaxID + ? WHERE VnDatasetID = ? RETURNING VnMaxID");
    EXPECT_EQ(QlODBCDialect(QlODBCDialect::SqlServer).ReserveCounterRange(),
              "UPDATE VnMaxIDs SET VnMaxID = VnMaxID + ? OUTPUT inserted.VnMaxID WHERE VnDatasetID = ?");
}

// ---- On the server ------------------------------------------------------------------------

namespace {

// Lets a unique_ptr own the sources that CreateDataSource returns as raw pointers, such as the
// workspace and the file database.
struct SqlAppendDeleter {
    void operator()(QlDataSource* ds) const { delete ds; }
};
using SqlAppendSourcePtr = std::unique_ptr<QlDataSource, SqlAppendDeleter>;

// One source record: its rectangle (a region of four corners or, for the
// large ones, many points) and its values.
struct SqlAppendRecord {
    QlRect2D box;
    // More than 4 makes SqlAppendGeometry build a ring of that many points in place of the plain
    // rectangle. Tests raise it to get large geometry records.
    int points = 4;
    std::string name;
    int pop = 0;
    double ratio = 0;
    double when = 0;  // days, with a time of day
};

// The same seed gives the same records, so a failure repeats and a test can build the expected
// geometry again from the record instead of keeping it.
std::vector<SqlAppendRecord> SqlAppendRecords(int n, unsigned seed)
{
    std::vector<SqlAppendRecord> out;
    unsigned state = seed;
    auto next = [&]() {
        // Unsigned arithmetic wraps on overflow, which this generator relies on. The shift takes
        // 16 of the higher bits, and the division brings them into the range from 0 up to, but not
        // including, 1.
        state = state * 1103515245u + 12345u;
        return static_cast<double>((state >> 8) & 0xFFFF) / 65536.0;
    };
    for (int i = 0; i < n; ++i) {
        SqlAppendRecord r;
        // Left and bottom stay below 990 and the sides below 9.5, so each box lies inside the
        // square from 0 to 1000 that ExpectSpatial queries. Sides of at least 0.5 keep areas above
        // zero.
        const double x = next() * 990, y = next() * 990, w = 0.5 + next() * 9, h = 0.5 + next() * 9;
        r.box = QlRect2D(x, y + h, x + w, y);
        // Unique within one call, which the unique index and the counts of distinct names depend
        // on. Two calls give the same names again.
        r.name = "n" + std::to_string(i);
        r.pop = i * 3 - 7;
        // Multiples of one eighth are exact in binary and need no more than three decimals, so
        // they pass unchanged through the numeric field of scale 3 as well as through a double.
        r.ratio = i * 0.25 + 0.125;
        // For i = 25 this is day 45025 plus 1/24 and 25/1440, that is 01:25. The varied times
        // would show a loader that keeps the date alone.
        r.when = 45000 + i % 400 + (i % 24) / 24.0 + (i % 60) / 1440.0;
        out.push_back(r);
    }
    return out;
}

// The caller owns the result. Null is the right answer for a tabular dataset, not an error, and
// AddNew is then called with a null geometry.
QlGeometry* SqlAppendGeometry(int type, const SqlAppendRecord& r)
{
    if (type == QlDataset::Tabular)
        return nullptr;
    if (type == QlDataset::Point) {
        auto* point = new QlGeoPoint;
        point->SetPoint(QlPoint2D(r.box.left, r.box.bottom));
        return point;
    }
    // Places the points on the ellipse inside the box. 20,000 points of two doubles come to
    // 320,000 bytes of coordinates, far above the 4096 bytes set aside per row.
    if (r.points > 4) {
        std::vector<QlPoint2D> ring;
        const double cx = (r.box.left + r.box.right) / 2, cy = (r.box.top + r.box.bottom) / 2;
        for (int k = 0; k < r.points; ++k) {
            const double a = 2 * M_PI * k / r.points;
            ring.push_back(QlPoint2D(cx + std::cos(a) * r.box.Width() / 2, cy + std::sin(a) * r.box.Height() / 2));
        }
        auto* region = new QlGeoRegion;
        region->Make(ring.data(), static_cast<int>(ring.size()));
        return region;
    }
    auto* region = new QlGeoRegion;
    region->Make(r.box, 0);
    return region;
}

// The geometry's stored bytes, without its style and identifier.
std::vector<unsigned char> SqlAppendBytes(QlGeometry* g)
{
    // Changes the geometry passed in. A geometry read from a dataset may carry an identifier that
    // a freshly built one lacks, and the bytes would then differ for equal shapes.
    g->SetID(0);
    QlMemoryStream stream;
    stream.Open(QlStreamStore, 256);
    g->Save(stream, QlDataCodec::CodecType(0), true);
    // Copies the bytes up to the write position, as the buffer belongs to the stream and ends with
    // it.
    return std::vector<unsigned char>(stream.GetData(), stream.GetData() + stream.GetPosition());
}

// Fixture with two stores: m_store on the server takes the appends, m_work is a scratch workspace
// that usually holds the source. Datasets belong to their store and are not deleted by the tests.
class SqlAppendTest : public ODBCTestKit::ServerTest {
protected:
    // Each call makes a data source of its own, so the tests with threads can give each thread a
    // separate connection.
    static std::unique_ptr<QlSqlDatasource> Connect()
    {
        auto source = std::make_unique<QlSqlDatasource>();
        QlDsConnection& c = source->GetConnectionInfo();
        c.m_strDriver = PgTestServer::Driver();
        c.m_strServer = PgTestServer::Folder().c_str();
        c.m_strDatabase = "sql_append";
        c.m_strUser = "postgres";
        c.m_bAutoConnect = true;
        if (!(source->Create() || source->Open()))
            return nullptr;
        return source;
    }
    void SetUp() override
    {
        ServerTest::SetUp();
        if (!PgTestServer::Available())
            GTEST_SKIP() << PgTestServer::Reason();
        if (Database("sql_append").empty())
            GTEST_SKIP() << "no database";
        m_store = Connect();
        ASSERT_NE(m_store, nullptr) << ODBCTestKit::DiagTexts();
        m_work.reset(QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb));
        ASSERT_TRUE(m_work && m_work->Create());
    }
    void TearDown() override
    {
        m_store.reset();
        m_work.reset();
        ServerTest::TearDown();
    }

    // A dataset of a store with the fields NAME, POP, RATIO and SEEN.
    static QlDatasetVector* MakeDataset(QlDataSource& ds, const char* name, int type, bool numeric = false)
    {
        // Removes a dataset of that name from an earlier run, so a test starts from an empty
        // table. The answer is ignored because there may be none.
        ds.DeleteDataset(name);
        QlDatasetVectorInfo info;
        info.m_strName = name;
        info.m_nType = static_cast<QlDataset::DatasetType>(type);
        auto* d = dynamic_cast<QlDatasetVector*>(ds.CreateDatasetVector(info));
        // A new dataset may come back closed, so it is opened before its fields are created.
        if (!d || (!d->IsOpen() && !d->Open()))
            return nullptr;
        QlFieldInfo ratio;
        ratio.m_strName = "RATIO";
        // Type 19 is the numeric variant with 12 digits and 3 decimals, 7 the plain double. The
        // source datasets here use the double, so the numeric target also tests a conversion.
        ratio.m_nType = static_cast<QlFieldInfo::FieldType>(numeric ? 19 : 7);
        ratio.m_nSize = numeric ? 19 : 8;
        ratio.m_nPrecision = 12;
        ratio.m_nScale = 3;
        // A numeric field before the text: the statement lists it last.
        if (numeric && !d->CreateField(ratio))
            return nullptr;
        // Creates the fields in order and stops at the first failure, which answers null. RATIO
        // comes between POP and SEEN, unless the numeric variant has already put it in front.
        if (!d->CreateField("NAME", static_cast<QlFieldInfo::FieldType>(10), 20, 0) ||
            !d->CreateField("POP", static_cast<QlFieldInfo::FieldType>(4), 4, 0) ||
            (!numeric && !d->CreateField(ratio)) ||
            !d->CreateField("SEEN", static_cast<QlFieldInfo::FieldType>(8), 8, 0))
            return nullptr;
        return d;
    }
    // The records added to a dataset through its edit recordset.
    static bool Fill(QlDatasetVector* d, const std::vector<SqlAppendRecord>& records)
    {
        QlQueryDef none;
        none.m_nOptions = QlQueryDef::QueryOption(d->GetType() == QlDataset::Tabular ? 2 : 3);
        // A condition that is false for any row gives an empty recordset, used here just to add
        // records without reading the ones there.
        none.m_strFilter = "1<0";
        QlRecordset* r = d->Query(none);
        if (!r)
            return false;
        bool ok = true;
        for (const SqlAppendRecord& rec : records) {
            // The geometry stays owned here and is freed at the end of the round, after Update has
            // run. After a first failure ok stays false and the remaining records are built but
            // not added.
            std::unique_ptr<QlGeometry> g(SqlAppendGeometry(d->GetType(), rec));
            ok = ok && r->AddNew(g.get(), 0) > 0 && r->SetFieldValue("NAME", QlVariant(QlString(rec.name.c_str()))) &&
                 r->SetFieldValue("POP", QlVariant(rec.pop)) && r->SetFieldValue("RATIO", QlVariant(rec.ratio));
            ok = ok && r->SetFieldValue("SEEN", QlVariant(QlTime(rec.when))) && r->Update() > 0;
        }
        d->ReleaseRecordset(r);
        return ok;
    }
    // The caller must hand the recordset back through ReleaseRecordset of the same dataset. Option
    // 2 is for tabular datasets, 3 for those with geometry.
    static QlRecordset* All(QlDatasetVector* d)
    {
        QlQueryDef all;
        all.m_nOptions = QlQueryDef::QueryOption(d->GetType() == QlDataset::Tabular ? 2 : 3);
        return d->Query(all);
    }
    int Count(const std::string& sql)
    {
        bool failed = false;
        const int n = static_cast<int>(m_store->GetConnection()->ExecStatCount(sql.c_str(), __FILE__, &failed));
        EXPECT_FALSE(failed) << sql;
        return n;
    }
    // The target read back in identifier order agrees with the records.
    void ExpectRecords(QlDatasetVector* target, const std::vector<SqlAppendRecord>& records, int firstId)
    {
        QlQueryDef def;
        def.m_nOptions = QlQueryDef::QueryOption(target->GetType() == QlDataset::Tabular ? 2 : 3);
        def.m_nCursorType = QlQueryDef::OpenStatic;
        // The comparison is by position, so the order must be fixed: the i-th row belongs to the
        // i-th record.
        def.m_strSort = "order by VnID";
        QlRecordset* r = target->Query(def);
        ASSERT_NE(r, nullptr) << ODBCTestKit::DiagTexts();
        ASSERT_EQ(r->GetRecordCount(), static_cast<int>(records.size()));
        size_t i = 0;
        for (r->MoveFirst(); !r->IsEOF(); r->MoveNext(), ++i) {
            ASSERT_LT(i, records.size());
            const SqlAppendRecord& rec = records[i];
            // Identifiers must follow each other without a gap from firstId, in the order of the
            // source.
            ASSERT_EQ(r->GetID(), firstId + static_cast<int>(i));
            if (target->GetType() != QlDataset::Tabular) {
                QlGeometry* g = nullptr;
                ASSERT_TRUE(r->GetGeometry(g));
                // GetGeometry hands over a raw pointer, and got takes it at once so that a failing
                // ASSERT below does not leak it.
                std::unique_ptr<QlGeometry> got(g), want(SqlAppendGeometry(target->GetType(), rec));
                ASSERT_TRUE(got && want);
                ASSERT_EQ(SqlAppendBytes(got.get()), SqlAppendBytes(want.get())) << i;
            }
            QlVariant v;
            ASSERT_TRUE(r->GetFieldValue("NAME", v));
            ASSERT_STREQ(v.ToString().Cstr(), rec.name.c_str()) << i;
            ASSERT_TRUE(r->GetFieldValue("POP", v));
            ASSERT_EQ(v.ToInt(), rec.pop) << i;
            ASSERT_TRUE(r->GetFieldValue("RATIO", v));
            ASSERT_DOUBLE_EQ(v.ToDouble(), rec.ratio) << i;
            ASSERT_TRUE(r->GetFieldValue("SEEN", v));
            // The values are days, so the tolerance is half a second: 1 / 86400 / 2.
            ASSERT_NEAR(v.ToDouble(), rec.when, 1.0 / 86400 / 2) << i;  // the time of day kept
        }
        target->ReleaseRecordset(r);
    }
    // Certain and candidate records of a spatial query of the rectangle.
    static std::set<int> Spatial(QlDatasetVector* d, const QlRect2D& rect)
    {
        QlGeoRegion query;
        query.Make(rect, 0);
        QlArray<int> ids, ids2;
        QlMaybeItems maybe;
        // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot stand in a
        // function that returns a set.
        EXPECT_TRUE(d->SpatialQuery(&query, ids, maybe, ids2, SpatialQueryOption(1), 0)) << ODBCTestKit::DiagTexts();
        std::set<int> out(ids.begin(), ids.end());
        // Candidates are added without an exact test, so the set may hold records that do not meet
        // the rectangle. Callers may check for missing records but not for surplus ones.
        for (int i = 0; i < maybe.GetSize(); ++i)
            out.insert(maybe[i].m_ids.begin(), maybe[i].m_ids.end());
        maybe.ReleaseAll();
        return out;
    }
    // Every record whose rectangle lies in the query's comes back.
    static void ExpectSpatial(QlDatasetVector* d, const std::vector<SqlAppendRecord>& records,
                              const std::vector<int>& ids)
    {
        // A part of the area, the whole of it, and a square of 20 by 20 that few boxes fit into.
        for (const QlRect2D& q : {QlRect2D(100, 300, 300, 100), QlRect2D(0, 1000, 1000, 0), QlRect2D(600, 620, 620, 600)}) {
            const std::set<int> got = Spatial(d, q);
            for (size_t i = 0; i < records.size(); ++i) {
                const QlRect2D& b = records[i].box;
                // Only boxes wholly inside are demanded. One that crosses the edge is left
                // unjudged, since its answer would depend on the kind of query.
                if (b.left >= q.left && b.right <= q.right && b.bottom >= q.bottom && b.top <= q.top) {
                    // ids[i] is the identifier records[i] received in this dataset, so both lists
                    // must run in step and have the same length.
                    ASSERT_TRUE(got.count(ids[i])) << "record " << ids[i] << " missed";
                }
            }
        }
    }

    std::unique_ptr<QlSqlDatasource> m_store;
    SqlAppendSourcePtr m_work;
};

}  // namespace

TEST_F(SqlAppendTest, RegionsFromAWorkspaceAgreeRecordByRecord)
{
    // With at most 1500 rows a batch, 100,000 records need at least 67 batches, so an error at a
    // batch border would show in the comparison by record.
    const int n = 100000;
    const std::vector<SqlAppendRecord> records = SqlAppendRecords(n, 5);
    QlDatasetVector* from = MakeDataset(*m_work, "src", QlDataset::Region);
    ASSERT_NE(from, nullptr);
    ASSERT_TRUE(Fill(from, records));
    QlDatasetVector* to = MakeDataset(*m_store, "app_regions", QlDataset::Region, true);
    ASSERT_NE(to, nullptr) << ODBCTestKit::DiagTexts();
    const int id = to->GetID();
    // The counter stands at M = 7 before.
    ASSERT_TRUE(m_store->GetConnection()->ExecUpdate(
        ("update VnMaxIDs set VnMaxID = 7 where VnDatasetID = " + std::to_string(id)).c_str()));
    QlRecordset* source = All(from);
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(to->Append(source, 0, QlString())) << ODBCTestKit::DiagTexts();
    from->ReleaseRecordset(source);

    EXPECT_EQ(Count("select count(*) from app_regions"), n);
    // With the counter at 7, the append reserves 8 to 100,007. The first row gets 8, and the
    // counter ends on the last identifier used.
    EXPECT_EQ(Count("select min(VnID) from app_regions"), 8);
    EXPECT_EQ(Count("select max(VnID) from app_regions"), 7 + n);
    EXPECT_EQ(Count("select VnMaxID from VnMaxIDs where VnDatasetID = " + std::to_string(id)), 7 + n);
    // The count is checked in the register row and then on the open dataset object, which must not
    // lag behind it.
    EXPECT_EQ(Count("select VnRecordCount from VnRegister where VnDatasetID = " + std::to_string(id)), n);
    EXPECT_EQ(to->GetObjectCount(), n);
    // The columns each geometry derives.
    EXPECT_EQ(Count("select count(*) from app_regions where VnSdriW > VnSdriE or VnSdriS > VnSdriN or VnGranule <> "
                    "greatest(VnSdriE - VnSdriW, VnSdriN - VnSdriS) or abs(VnArea - (VnSdriE - VnSdriW) * (VnSdriN "
                    "- VnSdriS)) > 1e-6 or abs(VnPerimeter - 2 * (VnSdriE - VnSdriW + VnSdriN - VnSdriS)) > 1e-6"),
              0);
    // The register's extent holds every record; the largest geometry.
    EXPECT_EQ(Count("select count(*) from app_regions a, VnRegister r where r.VnDatasetID = " + std::to_string(id) +
                    " and (a.VnSdriW < r.VnLeft or a.VnSdriE > r.VnRight or a.VnSdriS < r.VnBottom or a.VnSdriN > "
                    "r.VnTop)"),
              0);
    // The register does not go below 256, so the expected value is the larger of 256 and the
    // longest geometry stored.
    EXPECT_EQ(Count("select VnMaxGeometrySize from VnRegister where VnDatasetID = " + std::to_string(id)),
              std::max(256, Count("select max(length(VnGeometry)) from app_regions")));
    ExpectRecords(to, records, 8);
}

TEST_F(SqlAppendTest, RegionsFromAFileDatabaseWithLargeRecordsAndATileAndAGrid)
{
    SqlAppendSourcePtr kdb(QlDataSourceManager::CreateDataSource(QlEngineTypes::KdbPlus));
    ASSERT_TRUE(kdb);
    // A folder of this run's own: the file database leaves files beside it.
    std::string folder = ::testing::TempDir() + "qlappendXXXXXX";
    // mkdtemp replaces the six X in place, so it needs the string's own writable buffer, and path
    // may be built only afterwards.
    ASSERT_NE(mkdtemp(&folder[0]), nullptr);
    const std::string path = folder + "/append_source.kdb";
    kdb->GetConnectionInfo().m_strServer = path.c_str();
    ASSERT_TRUE(kdb->Create());
    std::vector<SqlAppendRecord> records = SqlAppendRecords(3000, 9);
    // Records far larger than a batch's buffer, first of a batch and within.
    records[0].points = 20000;
    records[1].points = 3000;
    // With batches of 1500 rows, index 1500 is the first row of the second batch, as 0 is of the
    // first; 1 lies within a batch.
    records[1500].points = 20000;
    QlDatasetVector* from = MakeDataset(*kdb, "src", QlDataset::Region);
    ASSERT_NE(from, nullptr);
    ASSERT_TRUE(Fill(from, records));

    // Library tiles: one tile of all that the append brings, named after
    // the source.
    QlDatasetVector* tiled = MakeDataset(*m_store, "app_tiled", QlDataset::Region);
    ASSERT_NE(tiled, nullptr);
    // Records 2 to 11, which leaves out the large ones at 0 and 1. These ten take identifiers 1 to
    // 10 in the dataset.
    std::vector<SqlAppendRecord> first(records.begin() + 2, records.begin() + 12);
    ASSERT_TRUE(Fill(tiled, first));
    QlSpatialIndexInfo tiles(400.0, 400.0);
    tiles.m_nIndexType = IndexLibTile;
    ASSERT_TRUE(tiled->BuildSpatialIndex(tiles)) << ODBCTestKit::DiagTexts();
    // How many tiles the build makes depends on the data, so the test compares with this count and
    // expects one more.
    const int tilesBefore = Count("select count(*) from Lib_app_tiled");
    QlRecordset* source = All(from);
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(tiled->Append(source, 0, QlString())) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(Count("select count(*) from Lib_app_tiled"), tilesBefore + 1);
    EXPECT_EQ(Count("select VnRecordCount from Lib_app_tiled where VnLibTileName = 'src'"), 3000);
    // Joins through VnLibTileID: besides the count kept in the tile row, the appended rows
    // themselves must point to the new tile.
    EXPECT_EQ(Count("select count(*) from app_tiled a, Lib_app_tiled t where t.VnLibTileName = 'src' and "
                    "a.VnLibTileID = t.VnID"),
              3000);
    std::vector<int> ids;
    // The ten records added first hold 1 to 10, so the appended record i has identifier 11 + i.
    // The grid dataset below starts with the same ten and reuses this list.
    for (int i = 0; i < 3000; ++i)
        ids.push_back(11 + i);
    ExpectSpatial(tiled, records, ids);

    // A dynamic grid: a row for each of a record's cells.
    QlDatasetVector* grid = MakeDataset(*m_store, "app_grid", QlDataset::Region);
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(Fill(grid, first));
    QlSpatialIndexInfo cells(QlPoint2D(0, 0), 25, 100, 0, 1.0);
    ASSERT_TRUE(grid->BuildSpatialIndex(cells)) << ODBCTestKit::DiagTexts();
    const std::string gridTable = "vn_gdx_" + std::to_string(grid->GetID());
    const int rowsBefore = Count("select count(*) from " + gridTable);
    // The same recordset was already read through by the append above. A full set of rows here
    // means that Append starts from its first record, wherever the cursor was left.
    ASSERT_TRUE(grid->Append(source, 0, QlString())) << ODBCTestKit::DiagTexts();
    int expected = 0;
    for (const SqlAppendRecord& r : records) {
        std::unique_ptr<QlGeometry> g(SqlAppendGeometry(QlDataset::Region, r));
        std::vector<QlPoint> c;
        // Computes the cells with the function of the index code and the dataset's own settings. A
        // box across a cell border counts more than once, so the sum is usually above 3000.
        ASSERT_TRUE(QlODBCSpatialIndex::GridCells(*grid->GetInfo(), g.get(), c));
        expected += static_cast<int>(c.size());
    }
    EXPECT_EQ(Count("select count(*) from " + gridTable), rowsBefore + expected);
    // The grid rows repeat the bounds of their record, and a query may rely on them, so both
    // copies must agree.
    EXPECT_EQ(Count("select count(*) from " + gridTable + " g, app_grid a where g.VnOID = a.VnID and (g.VnGW <> "
                    "a.VnSdriW or g.VnGN <> a.VnSdriN or g.VnGE <> a.VnSdriE or g.VnGS <> a.VnSdriS)"),
              0);
    ExpectSpatial(grid, records, ids);
    from->ReleaseRecordset(source);

    // The large records came whole.
    QlDatasetVector* plain = MakeDataset(*m_store, "app_large", QlDataset::Region);
    ASSERT_NE(plain, nullptr);
    source = All(from);
    ASSERT_TRUE(plain->Append(source, 0, QlString())) << ODBCTestKit::DiagTexts();
    from->ReleaseRecordset(source);
    // Well above 4096 bytes, the room reckoned for a row: the large records were not cut to it.
    // ExpectRecords then compares them byte by byte.
    EXPECT_GT(Count("select max(length(VnGeometry)) from app_large"), 100000);
    ExpectRecords(plain, records, 1);
    kdb->Close();
}

TEST_F(SqlAppendTest, FieldsByNameTypeClassAndOrder)
{
    // Source fields: skipped system names in any case, one of each class.
    QlDatasetVector* from = MakeDataset(*m_work, "src", QlDataset::Region);
    ASSERT_NE(from, nullptr);
    ASSERT_TRUE(from->CreateField("vnsdriw", static_cast<QlFieldInfo::FieldType>(7), 8, 0) ||
                true);  // refused as a name of the system: either way never copied
    // Three fields whose type differs in the target: 16-bit, integer and double here, boolean,
    // double and integer there.
    ASSERT_TRUE(from->CreateField("SHORTV", static_cast<QlFieldInfo::FieldType>(3), 2, 0));
    ASSERT_TRUE(from->CreateField("INTO_REAL", static_cast<QlFieldInfo::FieldType>(4), 4, 0));
    ASSERT_TRUE(from->CreateField("REAL_INTO_INT", static_cast<QlFieldInfo::FieldType>(7), 8, 0));
    const std::vector<SqlAppendRecord> records = SqlAppendRecords(3, 2);
    // Fill sets the four standard fields only. The three extra ones get their values in the edit
    // pass below, one Edit and Update per record.
    ASSERT_TRUE(Fill(from, records));
    {
        QlQueryDef all;
        all.m_nOptions = QlQueryDef::QueryOption(3);
        QlRecordset* r = from->Query(all);
        ASSERT_NE(r, nullptr);
        int k = 0;
        for (r->MoveFirst(); !r->IsEOF(); r->MoveNext(), ++k) {
            ASSERT_TRUE(r->Edit());
            ASSERT_TRUE(r->SetFieldValue("SHORTV", QlVariant(static_cast<short>(100 + k))));
            ASSERT_TRUE(r->SetFieldValue("INTO_REAL", QlVariant(1000 + k)));
            ASSERT_TRUE(r->SetFieldValue("REAL_INTO_INT", QlVariant(2.5 + k)));
            ASSERT_GT(r->Update(), 0);
        }
        from->ReleaseRecordset(r);
    }
    // The numeric variant has RATIO first, so the target's field order differs from the source's.
    // Values matched by position instead of name would land in the wrong fields.
    QlDatasetVector* to = MakeDataset(*m_store, "app_fields", QlDataset::Region, true);
    ASSERT_NE(to, nullptr);
    ASSERT_TRUE(to->CreateField("SHORTV", static_cast<QlFieldInfo::FieldType>(1), 1, 0));
    ASSERT_TRUE(to->CreateField("INTO_REAL", static_cast<QlFieldInfo::FieldType>(7), 8, 0));
    ASSERT_TRUE(to->CreateField("REAL_INTO_INT", static_cast<QlFieldInfo::FieldType>(4), 4, 0));
    QlRecordset* source = All(from);
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(to->Append(source, 0, QlString())) << ODBCTestKit::DiagTexts();
    from->ReleaseRecordset(source);
    ExpectRecords(to, records, 1);
    // 16-bit into boolean, integer into double; a double into an integer
    // field is left out, with a warning.
    EXPECT_EQ(Count("select count(*) from app_fields where SHORTV"), 3);
    // 1000 + 1001 + 1002 = 3003.
    EXPECT_EQ(Count("select sum(INTO_REAL) from app_fields"), 3003);
    // Counts null and 0 alike as not copied. The source holds 2.5, 3.5 and 4.5, so a copied value
    // would be neither.
    EXPECT_EQ(Count("select count(*) from app_fields where coalesce(REAL_INTO_INT, 0) = 0"), 3);
    EXPECT_TRUE(Logged(24161));
    // The bounds columns came from the geometry, not from a source field.
    EXPECT_EQ(Count("select count(*) from app_fields where VnSdriW = 0"), 0);
}

TEST_F(SqlAppendTest, RefusalsAndAnEmptySource)
{
    QlDatasetVector* regions = MakeDataset(*m_work, "src", QlDataset::Region);
    QlDatasetVector* points = MakeDataset(*m_work, "pts", QlDataset::Point);
    ASSERT_TRUE(regions && points);
    const std::vector<SqlAppendRecord> records = SqlAppendRecords(5, 4);
    ASSERT_TRUE(Fill(regions, records));
    ASSERT_TRUE(Fill(points, records));
    QlDatasetVector* to = MakeDataset(*m_store, "app_refuse", QlDataset::Region);
    ASSERT_NE(to, nullptr);
    const int id = to->GetID();
    // Taken before the refusals and compared at the end: a refused or empty append must not use up
    // identifiers either.
    const int counter = Count("select VnMaxID from VnMaxIDs where VnDatasetID = " + std::to_string(id));

    EXPECT_FALSE(to->Append(nullptr, 0, QlString()));
    EXPECT_TRUE(Logged(11000));
    // Points into regions.
    QlRecordset* p = All(points);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(to->Append(p, 0, QlString()));
    EXPECT_TRUE(Logged(24408));
    // A CAD dataset takes them.
    QlDatasetVector* cad = MakeDataset(*m_store, "app_cad", QlDataset::CAD);
    ASSERT_NE(cad, nullptr);
    // The recordset refused just before is used again, so a refusal must leave it fit for use.
    EXPECT_TRUE(cad->Append(p, 0, QlString())) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(Count("select count(*) from app_cad where VnGeoType = 1"), 5);
    points->ReleaseRecordset(p);
    // A source queried without its geometry.
    QlQueryDef attributes;
    attributes.m_nOptions = QlQueryDef::Attribute;
    QlRecordset* a = regions->Query(attributes);
    ASSERT_NE(a, nullptr);
    // The dataset type matches here; what is lacking is the geometry, as the query asked for
    // attributes alone.
    EXPECT_FALSE(to->Append(a, 0, QlString()));
    EXPECT_TRUE(Logged(24179));
    regions->ReleaseRecordset(a);
    // No records: true, nothing written.
    QlQueryDef none;
    none.m_nOptions = QlQueryDef::QueryOption(3);
    none.m_strFilter = "1<0";
    QlRecordset* e = regions->Query(none);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(to->Append(e, 0, QlString()));
    EXPECT_TRUE(Logged(11022));
    regions->ReleaseRecordset(e);
    EXPECT_EQ(Count("select count(*) from app_refuse"), 0);
    EXPECT_EQ(Count("select VnMaxID from VnMaxIDs where VnDatasetID = " + std::to_string(id)), counter);
}

TEST_F(SqlAppendTest, AFailureHalfWayKeepsTheFirstBatchAndAnswersFalse)
{
    // 2000 records: the second batch holds a name twice, which the target
    // refuses.
    std::vector<SqlAppendRecord> records = SqlAppendRecords(2000, 6);
    // Records 1700 and 1800 both fall into the second batch, which runs from 1500 to 1999. The
    // first batch has no duplicate and goes through.
    records[1800].name = records[1700].name;
    QlDatasetVector* from = MakeDataset(*m_work, "src", QlDataset::Region);
    ASSERT_NE(from, nullptr);
    ASSERT_TRUE(Fill(from, records));
    QlDatasetVector* to = MakeDataset(*m_store, "app_half", QlDataset::Region);
    ASSERT_NE(to, nullptr);
    ASSERT_TRUE(m_store->GetConnection()->ExecUpdate("create unique index app_half_name on app_half(NAME)"));
    QlRecordset* source = All(from);
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(to->Append(source, 0, QlString()));
    from->ReleaseRecordset(source);
    EXPECT_TRUE(Logged(29808));
    // The first batch stays; the second, one statement, leaves no row.
    EXPECT_EQ(Count("select count(*) from app_half"), 1500);
    // Name n1700 is held by both clashing records, and neither is there: the statement fails as a
    // whole, with the rows before the clash.
    EXPECT_EQ(Count("select count(*) from app_half where NAME = 'n1700'"), 0);
    // The table holds 1500 rows while the register still says 0, because the failed append did not
    // write its count. After a false answer the register cannot be used to tell what was stored.
    EXPECT_EQ(Count("select VnRecordCount from VnRegister where VnDatasetID = " + std::to_string(to->GetID())), 0);
}

TEST_F(SqlAppendTest, TwoLoadersAndAnEditorShareNoIdentifier)
{
    const int n = 3000, edits = 200;
    QlDatasetVector* target = MakeDataset(*m_store, "app_shared", QlDataset::Region);
    ASSERT_NE(target, nullptr);
    // Each thread gets its own target data source, and each loader its own workspace and
    // recordset. What they share is the table and its counter on the server, which is what the
    // test is about.
    SqlAppendSourcePtr works[2];
    std::unique_ptr<QlSqlDatasource> stores[3];
    QlRecordset* sources[2] = {nullptr, nullptr};
    QlDatasetVector* froms[2] = {nullptr, nullptr};
    QlDatasetVector* targets[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
        works[k].reset(QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb));
        ASSERT_TRUE(works[k] && works[k]->Create());
        froms[k] = MakeDataset(*works[k], "src", QlDataset::Region);
        ASSERT_NE(froms[k], nullptr);
        ASSERT_TRUE(Fill(froms[k], SqlAppendRecords(n, 20 + k)));
        sources[k] = All(froms[k]);
        ASSERT_NE(sources[k], nullptr);
    }
    for (int k = 0; k < 3; ++k) {
        stores[k] = Connect();
        ASSERT_NE(stores[k], nullptr);
        targets[k] = dynamic_cast<QlDatasetVector*>(stores[k]->GetDataset("app_shared"));
        ASSERT_TRUE(targets[k] && (targets[k]->IsOpen() || targets[k]->Open()));
    }
    // Each thread writes its own element, and the array is read after the joins, so no lock is
    // needed.
    bool results[3] = {false, false, false};
    std::thread a([&] { results[0] = targets[0]->Append(sources[0], 0, QlString()); });
    std::thread b([&] { results[1] = targets[1]->Append(sources[1], 0, QlString()); });
    // The third writer adds records one by one through an edit recordset, so the batches' ranges
    // must also keep clear of identifiers taken singly.
    std::thread c([&] { results[2] = Fill(targets[2], SqlAppendRecords(edits, 40)); });
    a.join();
    b.join();
    c.join();
    EXPECT_TRUE(results[0] && results[1] && results[2]) << ODBCTestKit::DiagTexts();
    for (int k = 0; k < 2; ++k)
        froms[k]->ReleaseRecordset(sources[k]);
    EXPECT_EQ(Count("select count(*) from app_shared"), 2 * n + edits);
    // 2 x 3000 + 200 = 6200 rows with as many different identifiers. Names would not do for this
    // check, since all three writers use n0, n1 and so on.
    EXPECT_EQ(Count("select count(distinct VnID) from app_shared"), 2 * n + edits);
    EXPECT_EQ(Count("select count(*) from app_shared where NAME like 'n%'"), 2 * n + edits);
    // At least, not equal: the counter may stand above the largest identifier stored, but below it
    // the next record would collide.
    EXPECT_GE(Count("select VnMaxID from VnMaxIDs where VnDatasetID = " + std::to_string(target->GetID())),
              Count("select max(VnID) from app_shared"));
}

TEST_F(SqlAppendTest, CopiesWithinTheStoreAndFromAnother)
{
    const std::vector<SqlAppendRecord> records = SqlAppendRecords(50, 8);
    for (int type : {QlDataset::Tabular, QlDataset::Point, QlDataset::Region}) {
        const std::string name = "cp_src_" + std::to_string(type);
        QlDatasetVector* from = MakeDataset(*m_work, name.c_str(), type);
        ASSERT_NE(from, nullptr);
        ASSERT_TRUE(Fill(from, records)) << type;
        // From the workspace, then within the store.
        for (int round = 0; round < 2; ++round) {
            const std::string copy = "cp_" + std::to_string(type) + "_" + std::to_string(round);
            m_store->DeleteDataset(copy.c_str());
            // Round 0 copies from the workspace, round 1 takes the copy that round 0 made in the
            // store. The source name ending in _0 must therefore match the name built for the
            // first round.
            QlDataset* source = round == 0 ? static_cast<QlDataset*>(from)
                                           : m_store->GetDataset(("cp_" + std::to_string(type) + "_0").c_str());
            ASSERT_NE(source, nullptr);
            QlDataset* made = m_store->CopyDataset(source, copy.c_str(), QlDataCodec::CodecType(0), false);
            ASSERT_NE(made, nullptr) << type << " " << round << ODBCTestKit::DiagTexts();
            EXPECT_EQ(Count("select count(*) from " + copy), 50) << copy;
            EXPECT_EQ(Count("select count(distinct NAME) from " + copy), 50) << copy;
            // Regions are compared in full; for tables and points the row count and the distinct
            // names have to do.
            if (type == QlDataset::Region)
                ExpectRecords(dynamic_cast<QlDatasetVector*>(made), records, 1);
        }
    }
}

// ---- The edit recordset's bulk operations ---------------------------------------------------

TEST_F(SqlAppendTest, CopyFieldOverTheKeysetOnly)
{
    QlDatasetVector* d = MakeDataset(*m_store, "bulk_copy", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Fill(d, SqlAppendRecords(820, 12)));
    QlODBCConnection* c = m_store->GetConnection();
    // 299 records (identifiers in the text) and 300 (a list of the call's
    // own), each leaving the records outside its keyset as they were.
    for (int n : {299, 300}) {
        // A marker no record can hold by itself: POP starts at -7 and rises, so -1000 shows which
        // rows the copy left alone.
        ASSERT_TRUE(c->ExecUpdate("update bulk_copy set RATIO = -1000"));
        QlQueryDef def;
        def.m_nOptions = QlQueryDef::QueryOption(3);
        // Identifiers 11 to 309 for 299, and 11 to 310 for 300. Rows remain on both sides of the
        // keyset, so a copy that overruns it at either end is seen.
        def.m_strFilter.Format("VnID > 10 and VnID <= %d", 10 + n);
        QlRecordset* r = d->Query(def);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->GetRecordCount(), n);
        // The field names are given in another case than they were created in, and must still be
        // found.
        EXPECT_TRUE(r->CopyField("pop", "Ratio")) << n << ODBCTestKit::DiagTexts();
        d->ReleaseRecordset(r);
        EXPECT_EQ(Count("select count(*) from bulk_copy where RATIO = POP"), n) << n;
        // 820 - 299 = 521 rows keep the marker, and 520 in the second round.
        EXPECT_EQ(Count("select count(*) from bulk_copy where RATIO = -1000"), 820 - n) << n;
    }
    // Two copies of many records at once on two connections keep apart.
    ASSERT_TRUE(c->ExecUpdate("update bulk_copy set RATIO = -1000"));
    std::unique_ptr<QlSqlDatasource> other = Connect();
    ASSERT_NE(other, nullptr);
    QlDatasetVector* d2 = dynamic_cast<QlDatasetVector*>(other->GetDataset("bulk_copy"));
    ASSERT_TRUE(d2 && (d2->IsOpen() || d2->Open()));
    QlQueryDef low, high;
    low.m_nOptions = high.m_nOptions = QlQueryDef::QueryOption(3);
    // 400 and 420 records, both above 300, so both copies take the way with a list at the same
    // time. Together they cover the 820 rows.
    low.m_strFilter = "VnID <= 400";
    high.m_strFilter = "VnID > 400";
    QlRecordset* a = d->Query(low);
    QlRecordset* b = d2->Query(high);
    ASSERT_TRUE(a && b);
    bool ra = false, rb = false;
    std::thread ta([&] { ra = a->CopyField("POP", "RATIO"); });
    std::thread tb([&] { rb = b->CopyField("POP", "RATIO"); });
    ta.join();
    tb.join();
    EXPECT_TRUE(ra && rb);
    EXPECT_EQ(Count("select count(*) from bulk_copy where RATIO = POP"), 820);
    d->ReleaseRecordset(a);
    d2->ReleaseRecordset(b);

    // Refusals: no such field, an empty name, an empty recordset.
    QlQueryDef all;
    all.m_nOptions = QlQueryDef::QueryOption(3);
    QlRecordset* r = d->Query(all);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->CopyField("POP", "NOSUCH"));
    // The whole text is looked up as one field name and not found. The count at the end shows that
    // the table is still there with its 820 rows.
    EXPECT_FALSE(r->CopyField("POP; drop table bulk_copy", "RATIO"));
    EXPECT_FALSE(r->CopyField("", "RATIO"));
    EXPECT_TRUE(Logged(29386));
    d->ReleaseRecordset(r);
    QlQueryDef none;
    none.m_nOptions = QlQueryDef::QueryOption(3);
    none.m_strFilter = "1<0";
    r = d->Query(none);
    ASSERT_NE(r, nullptr);
    // With no records there is nothing to copy, which is a success with a message and not a
    // refusal.
    EXPECT_TRUE(r->CopyField("POP", "RATIO"));
    EXPECT_TRUE(Logged(30040));
    d->ReleaseRecordset(r);
    EXPECT_EQ(Count("select count(*) from bulk_copy"), 820);
}

TEST_F(SqlAppendTest, DeleteAllOfNoneAndOfThree)
{
    QlDatasetVector* d = MakeDataset(*m_store, "bulk_delete", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Fill(d, SqlAppendRecords(10, 13)));
    QlQueryDef none;
    none.m_nOptions = QlQueryDef::QueryOption(3);
    none.m_strFilter = "1<0";
    QlRecordset* r = d->Query(none);
    ASSERT_NE(r, nullptr);
    // An empty keyset must delete nothing. If it led to a delete without a condition, the query
    // for three records below would come back empty.
    EXPECT_TRUE(r->DeleteAll());
    d->ReleaseRecordset(r);
    QlQueryDef three;
    three.m_nOptions = QlQueryDef::QueryOption(3);
    three.m_strFilter = "VnID in (2, 5, 9)";
    r = d->Query(three);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->GetRecordCount(), 3);
    EXPECT_TRUE(r->DeleteAll()) << ODBCTestKit::DiagTexts();
    // The recordset must reflect the deletion at once, without a new query: no records, and both
    // before the first and after the last.
    EXPECT_EQ(r->GetRecordCount(), 0);
    EXPECT_TRUE(r->IsBOF());
    EXPECT_TRUE(r->IsEOF());
    d->ReleaseRecordset(r);
    // 10 - 3 = 7, first from the dataset object and then from the table, so both must have been
    // updated.
    EXPECT_EQ(d->GetObjectCount(), 7);
    EXPECT_EQ(Count("select count(*) from bulk_delete"), 7);
    EXPECT_EQ(Count("select count(*) from bulk_delete where VnID in (2, 5, 9)"), 0);
}

TEST_F(SqlAppendTest, ANetworkCopiesWithItsNodes)
{
    for (const char* name : {"app_net", "app_net_copy"})
        m_store->DeleteDataset(name);
    QlDatasetVectorInfo info;
    info.m_strName = "app_net";
    info.m_nType = QlDataset::Network;
    auto* net = dynamic_cast<QlDatasetVector*>(m_store->CreateDatasetVector(info));
    ASSERT_TRUE(net && (net->IsOpen() || net->Open())) << ODBCTestKit::DiagTexts();
    // Creating the network also creates its one sub-dataset for the nodes. It belongs to the
    // network, and the test fills it on its own.
    ASSERT_EQ(net->GetSubDatasets().GetSize(), 1);
    QlDatasetVector* nodes = net->GetSubDatasets()[0];
    ASSERT_TRUE(nodes && (nodes->IsOpen() || nodes->Open()));
    QlQueryDef none;
    none.m_nOptions = QlQueryDef::QueryOption(3);
    none.m_strFilter = "1<0";
    QlRecordset* r = net->Query(none);
    ASSERT_NE(r, nullptr);
    for (int k = 0; k < 3; ++k) {
        QlGeoLine line;
        // Each line goes one unit right and one up, so its length is the square root of 2, about
        // 1.414. This is why the copy is checked for VnLength above 1.4.
        line.Make(QlPoint2D(k, 0), QlPoint2D(k + 1, 1));
        ASSERT_GT(r->AddNew(&line, 0), 0);
        ASSERT_GT(r->Update(), 0) << ODBCTestKit::DiagTexts();
    }
    net->ReleaseRecordset(r);
    r = nodes->Query(none);
    ASSERT_NE(r, nullptr);
    for (int k = 0; k < 4; ++k) {
        QlGeoPoint point;
        point.SetPoint(QlPoint2D(k, k % 2));
        ASSERT_GT(r->AddNew(&point, 0), 0);
        // The values 100 to 103 differ from the record identifiers on purpose of the sum below:
        // 100 + 101 + 102 + 103 = 406, which renumbered nodes would not give.
        ASSERT_TRUE(r->SetFieldValue("VnNodeID", QlVariant(100 + k)));
        ASSERT_GT(r->Update(), 0) << ODBCTestKit::DiagTexts();
    }
    nodes->ReleaseRecordset(r);

    // The network alone is named here; its nodes must follow into app_net_copy_Node.
    QlDataset* made = m_store->CopyDataset(net, "app_net_copy", QlDataCodec::CodecType(0), false);
    ASSERT_NE(made, nullptr) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(Count("select count(*) from app_net_copy where VnLength > 1.4"), 3);
    // The nodes carry their node identifiers.
    EXPECT_EQ(Count("select count(*) from app_net_copy_Node"), 4);
    EXPECT_EQ(Count("select sum(VnNodeID) from app_net_copy_Node"), 406);
}
