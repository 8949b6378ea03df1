// The Oracle spatial-index object on the kit's server: dropping an index and
// the register's index columns, the R-tree's leaves, build and per-record
// upkeep against a brute-force oracle, and the quad-tree keys against an
// independent key computation; without a server, the object without a
// dataset and the index cache's directory.
#include "OrcDatasetKit.h"
#include "OrcTestAccess.h"

#include "Base/QlFileStream.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlProgress.h"
#include "Base/QlRegistry.h"
#include "Engine/QlDBRTree.h"
#include "Engine/QlDBRTreeNodeItems.h"
#include "Engine/QlMaybeItems.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Engine/QlTLQuadTree.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// A record's rectangle as the table holds it.
struct Box {
    int id;
    // Left, top, right, bottom, with n the larger y. This is the argument order of QlRect2D and of
    // the columns in Fill.
    double w, n, e, s;
    QlRect2D Rect() const { return QlRect2D(w, n, e, s); }
};

// The Part's integer mapping over a reference rectangle, computed here.
struct Mapping {
    // Origin of the integer space and the map units per integer step. Both axes share one scale,
    // so the shorter side uses just part of the range.
    double left, bottom, scale;
    explicit Mapping(const QlRect2D& r)
        : left(r.left), bottom(r.bottom), scale(std::max(r.right - r.left, r.top - r.bottom) / 4294967295.0)
    {
    }
    // Coordinates must lie inside the reference rectangle: a negative quotient has no defined
    // conversion to an unsigned type. A reference without width and height would give scale 0 and
    // a division by it.
    uint32_t X(double x) const { return static_cast<uint32_t>(static_cast<uint64_t>(std::trunc((x - left) / scale))); }
    uint32_t Y(double y) const
    {
        // Counted upwards from the bottom, so a rectangle's top gets the larger number.
        return static_cast<uint32_t>(static_cast<uint64_t>(std::trunc((y - bottom) / scale)));
    }
};

// An entry of a leaf, decoded here.
struct Entry {
    int32_t id;
    // Same order as the four words that follow the ID in the stored bytes.
    uint32_t left, top, right, bottom;
};

uint32_t Word(const std::vector<unsigned char>& b, size_t at)
{
    uint32_t v = 0;
    // The lowest byte comes first in storage, so the loop starts at the highest: 0x2c, 1, 0, 0
    // gives 1 * 256 + 44 = 300. The caller makes sure that four bytes exist at the position.
    for (int k = 3; k >= 0; --k)
        v = v << 8 | b[at + static_cast<size_t>(k)];
    return v;
}

// A leaf value: a count and 20 bytes per entry; false when the bytes do not
// hold exactly that.
bool Decode(const std::vector<unsigned char>& bytes, std::vector<Entry>& entries)
{
    entries.clear();
    if (bytes.size() < 4)
        return false;
    const uint32_t count = Word(bytes, 0);
    // The product is formed in 64 bits, so a damaged count such as 0xffffffff cannot wrap round to
    // a length that happens to fit. Three entries need exactly 64 bytes.
    if (bytes.size() != 4 + 20ULL * count)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 4 + 20 * static_cast<size_t>(i);
        entries.push_back({static_cast<int32_t>(Word(bytes, at)), Word(bytes, at + 4), Word(bytes, at + 8),
                           Word(bytes, at + 12), Word(bytes, at + 16)});
    }
    return true;
}

// The quad-tree key computed here: the deepest cell of the level's grid
// holding both corners (the far edge in the last cell), its depth from bit
// 26 up and its Hilbert number below.
int IndependentKey(const QlRect2D& extent, int level, const QlRect2D& r)
{
    // An inverted rectangle, one that leaves the extent, or a level below 1 gets key 0, which is
    // also the key of one that fits in no cell but the whole extent.
    if (level < 1 || r.left > r.right || r.bottom > r.top || r.left < extent.left || r.right > extent.right ||
        r.bottom < extent.bottom || r.top > extent.top)
        return 0;
    const double cw = (extent.right - extent.left) / std::pow(2.0, level);
    const double ch = (extent.top - extent.bottom) / std::pow(2.0, level);
    const long long last = (1LL << level) - 1;
    auto cell = [&](double v, double origin, double size) {
        // A value on the far edge divides to 2^level, one past the last cell; the minimum pulls it
        // back in.
        return std::min<long long>(last, static_cast<long long>(std::floor((v - origin) / size)));
    };
    const long long x1 = cell(r.left, extent.left, cw), x2 = cell(r.right, extent.left, cw);
    const long long y1 = cell(r.bottom, extent.bottom, ch), y2 = cell(r.top, extent.bottom, ch);
    int depth = level;
    long long ax = x1, ay = y1, bx = x2, by = y2;
    // Halving the cell numbers moves to the parent cell. Both corners climb together until they
    // share a cell: at level 3, columns 2 and 3 of the same row meet in column 1 at depth 2.
    while (depth > 0 && (ax != bx || ay != by)) {
        ax >>= 1, ay >>= 1, bx >>= 1, by >>= 1;
        --depth;
    }
    if (depth == 0)
        return 0;
    // The Hilbert number of (ax, ay) on a 2^depth grid.
    const long long n = 1LL << depth;
    long long x = ax, y = ay, d = 0;
    for (long long s = n / 2; s > 0; s /= 2) {
        const long long rx = (x & s) > 0, ry = (y & s) > 0;
        // Each round takes one bit of x and y, highest first, and adds the cells of the quadrants
        // the curve has passed. The formula numbers the quadrants (0,0), (0,1), (1,1), (1,0) as 0,
        // 1, 2, 3.
        d += s * s * ((3 * rx) ^ ry);
        // In the two lower quadrants the curve runs turned, and in the right one also mirrored, so
        // the remaining bits are turned the same way before the next round.
        if (ry == 0) {
            if (rx == 1) {
                x = n - 1 - x;
                y = n - 1 - y;
            }
            std::swap(x, y);
        }
    }
    // The Hilbert number has 2 * depth bits, so it stays clear of the depth up to depth 13. Cell
    // (1, 1) at depth 1 has number 2 and gives the key 0x04000002.
    return static_cast<int>(static_cast<uint32_t>(depth) << 26 | static_cast<uint32_t>(d));
}

// Records go in through kit and are committed, the index works through the connection of source,
// and the fault hook on that connection's environment lists the statements sent and makes chosen
// ones fail. Checks read through source to see uncommitted work and through kit to see what was
// committed.
class QlOrcSpatialIndexTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override { Start("qlorcspatialindextest"); }

    // The handle that selects whose statements the fault hook lists, fails or releases. Each armed
    // fault has to be disarmed, or later statements with the same text would fail too.
    Oci::OCIEnv* Env() { return source.GetConnection()->m_pEnv; }
    std::vector<std::string> Sent() { return Oci::OciFaultStatements(Env()); }
    size_t SentWith(const std::string& part)
    {
        size_t n = 0;
        for (const std::string& s : Sent())
            n += s.find(part) != std::string::npos;
        return n;
    }

    QlOrcDatasetVector* Make(const char* name, int type = 5)
    {
        auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name, type)));
        EXPECT_NE(d, nullptr);
        return d;
    }

    // The records, inserted in one array insert, and the register's count
    // and extent set to theirs (unless told otherwise).
    void Fill(QlOrcDatasetVector* d, const std::vector<Box>& boxes, bool registerThem = true)
    {
        // An empty list opens no cursor; the commit and the register update below still run.
        if (!boxes.empty()) {
            const size_t n = boxes.size();
            // An array insert reads each column from its own contiguous array, so the boxes are
            // split into columns first.
            std::vector<int32_t> ids(n);
            std::vector<double> w(n), nn(n), e(n), s(n), g(n);
            for (size_t i = 0; i < n; ++i) {
                ids[i] = boxes[i].id;
                w[i] = boxes[i].w, nn[i] = boxes[i].n, e[i] = boxes[i].e, s[i] = boxes[i].s;
                // Descending values: three boxes get 3, 2, 1.
                g[i] = static_cast<double>(n - i);  // the build's default order is the insert order
            }
            // One null indicator per row and column; all columns can share the array because no
            // value is null.
            std::vector<short> present(n, 0);
            QlOCICursor cursor(&kit);
            cursor.Open();
            cursor.Prepare(("insert into " + Table(d) +
                            " (VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnGranule) values (:a,:b,:c,:d,:e,:f)")
                               .c_str());
            cursor.BindByPos(1, ids.data(), 4, present.data(), Oci::SQLT_INT);
            // The order has to follow the column list of the statement, as the binds go by
            // position 2 to 6.
            double* columns[5] = {w.data(), nn.data(), e.data(), s.data(), g.data()};
            for (int k = 0; k < 5; ++k)
                cursor.BindByPos(k + 2, columns[k], 8, present.data(), Oci::SQLT_FLT);
            cursor.Execute(static_cast<int>(n), __FILE__, __LINE__);
            cursor.Close();
        }
        ASSERT_TRUE(kit.TransCommit());
        // A caller that adds records after a build passes false, so the registered count and
        // extent stay as they were at the build.
        if (registerThem)
            Register(d);
    }
    // The register's count and extent from the table.
    void Register(QlOrcDatasetVector* d)
    {
        const std::string t = Table(d);
        ASSERT_TRUE(Sql("update VnRegister set VnRecordCount = (select count(*) from " + t +
                        "), VnLeft = (select min(VnSdriW) from " + t + "), VnRight = (select max(VnSdriE) from " + t +
                        "), VnTop = (select max(VnSdriN) from " + t + "), VnBottom = (select min(VnSdriS) from " + t +
                        ") where VnDatasetID = " + std::to_string(d->GetID())));
        // The update went through the kit's session, so the dataset object holds the old count and
        // extent until it reloads them.
        ASSERT_TRUE(d->RefreshInfo());
    }
    static std::string Table(QlOrcDatasetVector* d) { return d->GetTableName().Cstr(); }
    static std::string IndexTable(QlOrcDatasetVector* d) { return d->GetIndexTableName().Cstr(); }

    std::string RegisterValue(QlOrcDatasetVector* d, const std::string& column)
    {
        // Reads through the data source's own connection, so changes inside its open transaction
        // are visible. Anything but exactly one row gives the marker text.
        const auto values = OrcTestKit::Column(*source.GetConnection(), "select " + column +
                                                                            " from VnRegister where VnDatasetID = " +
                                                                            std::to_string(d->GetID()));
        return values.size() == 1 ? values[0] : std::string("<none>");
    }
    // An integer column of the register as a number's text.
    std::string RegisterInt(QlOrcDatasetVector* d, const std::string& column)
    {
        const std::string text = RegisterValue(d, column);
        // Reading the number drops a decimal part, so "3.000" becomes "3" and compares as plain
        // text. The marker and an empty value pass through, since stoll would throw on them.
        return text == "<none>" || text.empty() ? text : std::to_string(std::stoll(text));
    }
    double RegisterDouble(QlOrcDatasetVector* d, const std::string& column)
    {
        // The marker and an empty text both read as 0 here, so this suits values whose row is
        // known to exist.
        return std::strtod(RegisterValue(d, column).c_str(), nullptr);
    }

    // Every row of the index table read through the data source's
    // connection: ID -> (DataSize, value; the value's size -1 for null).
    struct IndexRow {
        long long dataSize;
        std::vector<unsigned char> bytes;
        bool null;
    };
    std::map<int, IndexRow> IndexRows(QlOrcDatasetVector* d)
    {
        std::map<int, IndexRow> rows;
        // Four megabytes, well above the largest leaf the tests store (about 600,000 bytes), so no
        // value is cut. The four extra bytes take the length in front of the data.
        const int size = 4 << 20;
        std::vector<unsigned char> raw(static_cast<size_t>(size) + 4);
        int32_t id = 0, dataSize = 0;
        short idInd = 0, sizeInd = 0, rawInd = 0;
        QlOCICursor cursor(source.GetConnection());
        cursor.Open();
        cursor.Prepare(("select ID, DataSize, idxData from " + IndexTable(d) + " order by ID").c_str());
        cursor.DefineByPos(1, &id, 4, &idInd, Oci::SQLT_INT);
        cursor.DefineByPos(2, &dataSize, 4, &sizeInd, Oci::SQLT_INT);
        cursor.DefineByPos(3, raw.data(), size + 4, &rawInd, Oci::SQLT_LVB);
        // Zero rows at execution: the statement just opens the result, and every row comes from a
        // Fetch below.
        cursor.Execute(0, __FILE__, __LINE__);
        for (;;) {
            try {
                // The end of the rows arrives as this exception, and it is the only way out of the
                // loop.
                cursor.Fetch(1);
            } catch (QlCursorDataException&) {
                break;
            }
            IndexRow row;
            row.dataSize = sizeInd < 0 ? -1 : dataSize;
            row.null = rawInd < 0;
            // The buffer keeps the previous row's bytes when a value is null, so the length may be
            // read only after the indicator was checked.
            if (!row.null)
                row.bytes.assign(raw.begin() + 4, raw.begin() + 4 + Word(raw, 0));
            rows[id] = row;
        }
        cursor.Close();
        return rows;
    }
    // A row of the index table written as it stands.
    void PutIndexRow(QlOrcDatasetVector* d, int id, const std::vector<unsigned char>& bytes, int dataSize)
    {
        // The bytes and the DataSize value are given separately, so a test can store a size that
        // does not match or bytes that are no leaf at all.
        std::vector<unsigned char> raw(bytes.size() + 4);
        const uint32_t length = static_cast<uint32_t>(bytes.size());
        std::memcpy(raw.data(), &length, 4);
        if (!bytes.empty())
            std::memcpy(raw.data() + 4, bytes.data(), bytes.size());
        // Deleting first makes this work for a new ID as well as for one that the build has
        // written.
        ASSERT_TRUE(Sql("delete from " + IndexTable(d) + " where ID = " + std::to_string(id)));
        int32_t key = id, size = dataSize;
        short none = 0;
        QlOCICursor cursor(&kit);
        cursor.Open();
        cursor.Prepare(("insert into " + IndexTable(d) + "(ID, DataSize, idxData) values (:i, :s, :d)").c_str());
        cursor.BindByPos(1, &key, 4, &none, Oci::SQLT_INT);
        cursor.BindByPos(2, &size, 4, &none, Oci::SQLT_INT);
        cursor.BindByPos(3, raw.data(), static_cast<int>(raw.size()), &none, Oci::SQLT_LVB);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
        ASSERT_TRUE(kit.TransCommit());
    }
    // VnKey of every record, through the data source's connection.
    std::map<int, int> Keys(QlOrcDatasetVector* d)
    {
        std::map<int, int> keys;
        // Goes through stoll because the number may come as text with a decimal part; the part
        // after the point is ignored.
        for (const auto& row : OrcTestKit::Rows(*source.GetConnection(), "select VnID, VnKey from " + Table(d)))
            keys[std::stoi(row[0])] = static_cast<int>(std::stoll(row[1]));
        return keys;
    }
};

std::vector<Box> RandomBoxes(int count, unsigned seed, int firstId = 1)
{
    // The same seed gives the same boxes within one build of the tests, so a test can produce a
    // list a second time instead of keeping it.
    std::mt19937 random(seed);
    // All values are sixteenths, which doubles hold exactly. The lower left corners lie between 0
    // and 1000, and sides reach 10 units or, for the large ones, 80.
    std::uniform_int_distribution<int> at(0, 16000), size(0, 160), big(0, 99);
    std::vector<Box> boxes;
    for (int i = 0; i < count; ++i) {
        const double w = at(random) / 16.0, s = at(random) / 16.0;
        // A few large rectangles make leaves overlap.
        const double extent = (big(random) < 3 ? 8 : 1) * size(random) / 16.0;
        // The height is three quarters of the width, so coordinates are multiples of 1/64 and
        // still exact in six decimals. A size of 0 gives a point.
        boxes.push_back({firstId + i, w, s + extent * 0.75, w + extent, s});
    }
    return boxes;
}

// The callback of the progress test: the messages and positions seen.
using Seen = OrcTestKit::ProgressSeen;

}  // namespace

// ---- Without a server ----------------------------------------------------------------

TEST(QlOrcSpatialIndex, WithoutADatasetEveryOperationFailsWithOneRecord)
{
    OrcTestKit::Log log;
    QlOrcSpatialIndex none;
    QlMemoryStream stream;
    stream.Open(QlStreamStore, 16);
    // Each info is valid for the build it is passed to, so the missing dataset is the one reason
    // left for the failure.
    QlSpatialIndexInfo rtree(4, "");
    QlSpatialIndexInfo keys(5);
    QlDBRTreeNodeItems items;
    QlProgress progress;
    const QlRect2D r(0, 1, 1, 0);
    // Wrapping the calls to return long long lets boolean and integer results share one comparison
    // with 0.
    const std::vector<std::pair<const char*, std::function<long long()>>> cases = {
        {"DropSpatialIndex", [&] { return none.DropSpatialIndex(); }},
        {"StatisticIndex", [&] { return none.StatisticIndex(nullptr); }},
        {"SaveIndexInfo", [&] { return none.SaveIndexInfo(); }},
        {"LoadRTreeLeaf", [&] { return none.LoadRTreeLeaf(512, stream); }},
        {"StoreRTreeLeaf", [&] { return none.StoreRTreeLeaf(512, stream); }},
        {"BuildSpatialIndexRTree", [&] { return none.BuildSpatialIndexRTree(rtree); }},
        {"GetAllNodeItems", [&] { return none.GetAllNodeItems(items, progress, ""); }},
        {"UpdateRTreeItemAdd", [&] { return none.UpdateRTreeItemAdd(1, r); }},
        {"UpdateRTreeItemDel", [&] { return none.UpdateRTreeItemDel(1, r); }},
        {"UpdateRTreeItemSetGeo", [&] { return none.UpdateRTreeItemSetGeo(1, r, r); }},
        {"BuildSpatialIndexQTree", [&] { return none.BuildSpatialIndexQTree(keys); }},
        {"UpdateQTreeIdx", [&] { return none.UpdateQTreeIdx(1, 1, r); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        log.Reset();
        EXPECT_EQ(c.second(), 0);
        EXPECT_EQ(log.Count(400, 11003), 1);
        // The total is checked as well, so a second message with another number would not slip
        // through.
        EXPECT_EQ(log.Records().size(), 1u);
    }
    // The upkeep without a tree names its own message.
    log.Reset();
    // The missing tree is noticed before the missing dataset is, hence the other number.
    EXPECT_FALSE(none.UpdateRTreeItem(1, 1, r, r));
    EXPECT_EQ(log.Count(400, 24337), 1);
    // The loading and storing calls above shared this stream; none of them may have written to it.
    EXPECT_EQ(stream.GetLength(), 0u);
}

TEST(QlOrcSpatialIndex, KeyGridGrowsTheIndexBoundsByTheirOwnSize)
{
    // The rectangle is 20 wide and 10 high, so each side moves out by the full width or height: 10
    // - 20 = -10, 30 + 20 = 50, 50 + 10 = 60, 40 - 10 = 30.
    const QlRect2D grid = QlOrcSpatialIndex::KeyGrid(QlRect2D(10, 50, 30, 40));
    EXPECT_EQ(grid.left, -10);
    EXPECT_EQ(grid.right, 50);
    EXPECT_EQ(grid.top, 60);
    EXPECT_EQ(grid.bottom, 30);
}

// The index cache's directory is searched by identifier, and its entries
// are checked against the file.
TEST(QlOrcSpatialIndex, IndexCacheLeavesAreFoundByIdentifierAndCheckedAgainstTheFile)
{
    OrcTestKit::Log log;
    // Three rows of 3, 0 and 5 bytes, identifiers not in a run.
    auto file = [](std::vector<std::array<uint32_t, 3>> directory, std::vector<unsigned char> blobs,
                   uint32_t count) {
        // Layout: the row count, two further words, then identifier, length and offset for every
        // row, then the blobs. Three rows take 12 + 3 * 12 = 48 bytes before the first blob.
        std::vector<unsigned char> bytes;
        auto put = [&](uint32_t v) {
            for (int k = 0; k < 4; ++k)
                bytes.push_back(static_cast<unsigned char>(v >> (8 * k)));
        };
        // The count is passed apart from the directory, so a case can claim more rows than the
        // file has.
        put(count);
        put(0);
        put(0);
        for (const auto& entry : directory)
            for (uint32_t v : entry)
                put(v);
        bytes.insert(bytes.end(), blobs.begin(), blobs.end());
        return bytes;
    };
    const std::vector<unsigned char> blobs = {1, 2, 3, 4, 5, 6, 7, 8};
    // The offsets count from the start of the file: 48, then 48 + 3 = 51. The empty row 600 shares
    // its offset with 513, so lookup by position or by offset would not do.
    const auto good = file({{512, 3, 48}, {600, 0, 51}, {513, 5, 51}}, blobs, 3);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        int leaf;
        // 1 for a leaf that was read, 0 for an identifier that is not in the directory, -1 for a
        // file whose numbers do not fit its size.
        int result;
        std::vector<unsigned char> read;
    };
    // The damaged cases break one bound each. With one row the directory ends at byte 24, so
    // offset 8 points back into the header; 1000 rows would need 12012 bytes of directory where
    // the file has 32 in all.
    const std::vector<Case> cases = {
        {"first", good, 512, 1, {1, 2, 3}},
        {"third, after a gap in the numbers", good, 513, 1, {4, 5, 6, 7, 8}},
        {"empty", good, 600, 1, {}},
        {"absent", good, 514, 0, {}},
        {"offset past the end", file({{512, 3, 48}, {513, 5, 60}}, blobs, 2), 513, -1, {}},
        {"offset inside the directory", file({{512, 3, 8}}, blobs, 1), 512, -1, {}},
        {"count past the end", file({{512, 3, 48}}, blobs, 1000), 512, -1, {}},
        {"no rows", file({}, {}, 0), 512, 0, {}},
        {"truncated header", {1, 0}, 512, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Open takes a writable pointer, so the const case is copied first. The copy has to
        // outlive the stream that reads from it.
        std::vector<unsigned char> bytes = c.bytes;
        QlMemoryStream in, out;
        ASSERT_TRUE(in.Open(QlStreamLoad, static_cast<unsigned>(bytes.size()), bytes.data()));
        ASSERT_TRUE(out.Open(QlStreamStore, 16));
        EXPECT_EQ(QlOrcSpatialIndex::ReadCacheLeaf(in, bytes.size(), c.leaf, out), c.result);
        // Checked for the failures too: on 0 and -1 the output must stay empty.
        EXPECT_EQ(std::vector<unsigned char>(out.GetData(), out.GetData() + out.GetLength()), c.read);
    }

    // Through a dataset whose cache is open: no statement is needed.
    const std::string path = ::testing::TempDir() + "qlorcspatialindex_cache.idx";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(good.data(), 1, good.size(), f);
        std::fclose(f);
    }
    QlOrcDatasetVector dataset;
    // This dataset was made without a data source, so the leaf below can come from nowhere but the
    // cache file.
    ASSERT_TRUE(dataset.GetIndexCacheFile().Open(path.c_str(), QlStreamLoad, 4096));
    {
        // The last bytes of the file: the file stream reports its end.
        QlMemoryStream o;
        o.Open(QlStreamStore, 16);
        QlFileStream& f = dataset.GetIndexCacheFile();
        const auto len = f.GetLength();
        EXPECT_EQ(len, good.size());
        EXPECT_EQ(QlOrcSpatialIndex::ReadCacheLeaf(f, len, 513, o), 1) << f.GetStatus();
    }
    QlMemoryStream out;
    ASSERT_TRUE(out.Open(QlStreamStore, 16));
    // The dataset's method returns the number of bytes, where ReadCacheLeaf returns a found flag.
    EXPECT_EQ(dataset.LoadRTreeLeaf(513, out), 5);
    EXPECT_EQ(std::vector<unsigned char>(out.GetData(), out.GetData() + out.GetLength()),
              (std::vector<unsigned char>{4, 5, 6, 7, 8}));
    // Closed before the removal, because some platforms refuse to delete an open file.
    dataset.GetIndexCacheFile().Close();
    std::remove(path.c_str());
}

// ---- The object and the register ------------------------------------------------------

TEST_F(QlOrcSpatialIndexTest, DropKeepsTheIndexTablesAndSaveWritesTheRegister)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Parcels");
    ASSERT_NE(d, nullptr);
    Fill(d, RandomBoxes(300, 7));
    QlSpatialIndexInfo info(2, "");
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
    const size_t rows = IndexRows(d).size();
    // More than the trunk row alone, so that the comparison after the drop means something.
    ASSERT_GT(rows, 1u);
    // Gives the column a value that the drop has to clear; it would otherwise prove nothing by
    // being 0.
    ASSERT_TRUE(Sql("update VnRegister set VnDynamicIndex = 7 where VnDatasetID = " + std::to_string(d->GetID())));

    log.Reset();
    EXPECT_TRUE(d->DropSpatialIndex());
    EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexNone);
    EXPECT_EQ(RegisterInt(d, "VnIndexType"), "1");
    EXPECT_EQ(RegisterInt(d, "VnDynamicIndex"), "0");
    // Dropping changes the register and the info in memory while the rows of the index table stay.
    EXPECT_EQ(IndexRows(d).size(), rows);
    EXPECT_EQ(log.Count(400, 11003), 0);

    // The seven values; committed outside a transaction (the kit sees them).
    QlDatasetVectorInfo& record = *d->GetInfo();
    record.SetIndexType(IndexQuadTreeKey);
    // The arguments are left, top, right, bottom. All four values differ, so a swapped column
    // would show below.
    record.m_indexBounds = QlRect2D(-1.5, 8.25, 3.5, -2.75);
    record.m_nIndexLevel = 9;
    d->SetModifiedFlag(1);
    EXPECT_TRUE(QlOrcSpatialIndex(d).SaveIndexInfo());
    EXPECT_FALSE(d->IsModified());
    // Reads through the other session and so sees committed values alone. Its commit ends the
    // read, so the next call starts with a fresh view.
    auto kitRow = [&] {
        const auto r = OrcTestKit::Rows(kit, "select VnIndexType, VnIndexLeft, VnIndexRight, VnIndexTop, VnIndexBottom, "
                                             "VnIndexLevel, VnDynamicIndex from VnRegister where VnDatasetID = " +
                                                 std::to_string(d->GetID()));
        kit.TransCommit();
        return r.size() == 1 ? r[0] : std::vector<std::string>();
    };
    auto row = kitRow();
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(std::stoll(row[0]), 3);
    EXPECT_DOUBLE_EQ(std::stod(row[1]), -1.5);
    EXPECT_DOUBLE_EQ(std::stod(row[2]), 3.5);
    EXPECT_DOUBLE_EQ(std::stod(row[3]), 8.25);
    EXPECT_DOUBLE_EQ(std::stod(row[4]), -2.75);
    EXPECT_EQ(std::stoll(row[5]), 9);
    EXPECT_EQ(std::stoll(row[6]), 0);

    // Inside a transaction nothing is committed.
    source.GetConnectionInfo().m_bTransacted = true;
    ASSERT_TRUE(source.BeginTrans());
    record.m_nIndexLevel = 11;
    EXPECT_TRUE(QlOrcSpatialIndex(d).SaveIndexInfo());
    EXPECT_EQ(RegisterInt(d, "VnIndexLevel"), "11");
    // The same column reads 11 inside the transaction and 9 from outside, which shows that the
    // save wrote but did not commit.
    EXPECT_EQ(std::stoll(kitRow()[5]), 9);
    // Kind 5 writes VnDynamicIndex alone.
    record.SetIndexType(IndexDynamicGrid);
    EXPECT_TRUE(QlOrcSpatialIndex(d).SaveIndexInfo());
    EXPECT_EQ(RegisterInt(d, "VnDynamicIndex"), "5");
    // The kind in memory is now the dynamic grid, yet the register's kind keeps the earlier 3.
    EXPECT_EQ(RegisterInt(d, "VnIndexType"), "3");
    source.Rollback();
    EXPECT_EQ(RegisterInt(d, "VnIndexLevel"), "9");
    EXPECT_EQ(RegisterInt(d, "VnDynamicIndex"), "0");

    // A failed update is a failure, the flag kept.
    d->SetModifiedFlag(1);
    record.SetIndexType(IndexRTree);
    // Makes the statement containing this text fail with 942, Oracle's number for a table or view
    // that does not exist. The text has to match the statement's own spelling.
    Oci::OciFaultArmStatement(Env(), "VnIndextype", -1, 942);
    EXPECT_FALSE(QlOrcSpatialIndex(d).SaveIndexInfo());
    Oci::OciFaultDisarm(Env());
    EXPECT_TRUE(d->IsModified());
    EXPECT_FALSE(QlOrcSpatialIndex(d).StatisticIndex(&source));
}

// ---- R-tree build -----------------------------------------------------------------------

TEST_F(QlOrcSpatialIndexTest, BuildStoresTrunkAndLeavesInTheStoredLayout)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Lots");
    ASSERT_NE(d, nullptr);
    const std::vector<Box> boxes = RandomBoxes(20000, 11);
    Fill(d, boxes);
    // A hundred keys that differ from the value the build gives, so the check further down shows
    // that existing keys are reset.
    ASSERT_TRUE(Sql("update " + Table(d) + " set VnKey = 17 where VnID <= 100"));
    // An earlier row that the build replaces.
    PutIndexRow(d, 9999, {1, 2, 3}, 7);

    QlSpatialIndexInfo info(3, "");
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
    ASSERT_NE(d->GetRTree(), nullptr);
    // The extent that the register, the index bounds and the integer mapping are all compared
    // with.
    const QlRect2D extent = d->GetBoundsDirectly();
    EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexRTree);
    EXPECT_EQ(RegisterInt(d, "VnIndexType"), "2");
    EXPECT_EQ(RegisterInt(d, "VnIndexLevel"), "0");
    EXPECT_DOUBLE_EQ(RegisterDouble(d, "VnIndexLeft"), extent.left);
    EXPECT_DOUBLE_EQ(RegisterDouble(d, "VnIndexRight"), extent.right);
    EXPECT_DOUBLE_EQ(RegisterDouble(d, "VnIndexTop"), extent.top);
    EXPECT_DOUBLE_EQ(RegisterDouble(d, "VnIndexBottom"), extent.bottom);
    EXPECT_EQ(d->GetIndexBounds(), extent);

    // -2 is the key of a record that has its entry in a leaf.
    for (const auto& k : Keys(d))
        ASSERT_EQ(k.second, -2) << k.first;

    const auto rows = IndexRows(d);
    // Row 0 holds the trunk; the leaves have identifiers from 512 up.
    ASSERT_TRUE(rows.count(0));
    EXPECT_FALSE(rows.count(9999));
    const Mapping map(extent);
    std::map<int, Box> byId;
    for (const Box& b : boxes)
        byId[b.id] = b;
    std::set<int> seen;
    for (const auto& row : rows) {
        // DataSize counts the value plus the four bytes of its length prefix, so it can serve as a
        // receive buffer size.
        EXPECT_EQ(row.second.dataSize, static_cast<long long>(row.second.bytes.size()) + 4) << row.first;
        if (row.first == 0)
            continue;
        ASSERT_GE(row.first, 512);
        std::vector<Entry> entries;
        ASSERT_TRUE(Decode(row.second.bytes, entries)) << row.first;
        QlRectUInt leaf;
        // Each stored row must also be a leaf the tree in memory knows, or queries would never
        // reach it.
        ASSERT_TRUE(d->GetRTree()->GetLeafBounds(row.first, leaf)) << row.first;
        for (const Entry& e : entries) {
            ASSERT_TRUE(byId.count(e.id)) << e.id;
            // The insertion fails for an ID met before, so a record entered in two leaves stops
            // the test here.
            ASSERT_TRUE(seen.insert(e.id).second) << e.id;
            const Box& b = byId[e.id];
            // Compared as exact integers: the build must truncate as Mapping does, since rounding
            // would differ by one for many boxes.
            EXPECT_EQ(e.left, map.X(b.w)) << e.id;
            EXPECT_EQ(e.right, map.X(b.e)) << e.id;
            EXPECT_EQ(e.top, map.Y(b.n)) << e.id;
            EXPECT_EQ(e.bottom, map.Y(b.s)) << e.id;
        }
    }
    // Duplicates were ruled out above and each ID was known, so equal counts mean that every
    // record was entered once.
    EXPECT_EQ(seen.size(), boxes.size());

    // The trunk row loads back into a tree with the same leaves.
    QlMemoryStream trunk;
    std::vector<unsigned char> bytes = rows.at(0).bytes;
    // The vector must stay alive while the stream reads from it, and it is a copy because Open
    // wants writable bytes.
    ASSERT_TRUE(trunk.Open(QlStreamLoad, static_cast<unsigned>(bytes.size()), bytes.data()));
    QlDBRTree loaded;
    ASSERT_TRUE(loaded.Load(trunk));
    QlArray<QlRectUInt> a, b;
    loaded.GetAllLeafBounds(a);
    d->GetRTree()->GetAllLeafBounds(b);
    EXPECT_EQ(a.GetSize(), b.GetSize());

    // A second build reuses the tree object and starts from an empty table.
    QlDBRTree* tree = d->GetRTree();
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
    // The address is compared, so code that keeps the pointer across a rebuild still holds a valid
    // one.
    EXPECT_EQ(d->GetRTree(), tree);
    // The same input gives the same number of rows; leftovers of the first build would raise it.
    EXPECT_EQ(IndexRows(d).size(), rows.size());
}

// The value of a leaf of three records, byte for byte: an extent of
// 4294967295 units makes the mapping the identity.
TEST_F(QlOrcSpatialIndexTest, ThreeRecordLeafHasTheGoldenBytes)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Three");
    ASSERT_NE(d, nullptr);
    // The extent runs from 0 to 4294967295 in x, so the scale is exactly 1. The records go in as
    // 7, 8, -3, and the build is told to read them by VnID, which puts -3 first.
    Fill(d, {{7, 0, 10, 5, 0}, {8, 100, 40, 300, 20}, {-3, 4294967290.0, 100, 4294967295.0, 90}});
    QlSpatialIndexInfo info(1, "VnID");
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
    const auto rows = IndexRows(d);
    // Leaf 512 holds the three; a further leaf of the bulk load, if any, none.
    ASSERT_TRUE(rows.count(512));
    for (const auto& row : rows)
        if (row.first > 512) {
            EXPECT_EQ(row.second.bytes, (std::vector<unsigned char>{0, 0, 0, 0})) << row.first;
        }
    // Every number is four bytes, lowest first: -3 is fd ff ff ff, 4294967290 is fa ff ff ff and
    // 300 is 2c 01 00 00. An entry reads ID, left, top, right, bottom.
    const std::vector<unsigned char> golden = {
        3,    0,    0,    0,                                                                   // count
        0xfd, 0xff, 0xff, 0xff, 0xfa, 0xff, 0xff, 0xff, 100, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 90, 0, 0, 0,  // -3
        7,    0,    0,    0,    0,    0,    0,    0,    10,  0, 0, 0, 5,    0,    0,    0,    0,  0, 0, 0,  // 7
        8,    0,    0,    0,    100,  0,    0,    0,    40,  0, 0, 0, 0x2c, 1,    0,    0,    20, 0, 0, 0,  // 8
    };
    EXPECT_EQ(rows.at(512).bytes, golden);
    // 4 bytes of count and 3 * 20 of entries make 64, and the length prefix adds 4.
    EXPECT_EQ(rows.at(512).dataSize, 68);
}

TEST_F(QlOrcSpatialIndexTest, BuildsWithNothingToDoAndRefusals)
{
    QL_PG_REQUIRE();
    QlSpatialIndexInfo info(4, "");
    for (int type : {0, 1, 101, 137}) {
        SCOPED_TRACE(type);
        QlOrcDatasetVector* d = Make(("Plain" + std::to_string(type)).c_str(), type);
        ASSERT_NE(d, nullptr);
        // Taken after the dataset was created, so the comparison covers the build alone. The build
        // reports success, sends nothing and makes no tree.
        const size_t before = Sent().size();
        EXPECT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
        EXPECT_EQ(Sent().size(), before);
        EXPECT_EQ(d->GetRTree(), nullptr);
    }
    QlOrcDatasetVector* d = Make("Refused");
    ASSERT_NE(d, nullptr);
    Fill(d, RandomBoxes(50, 3));
    const QlString indexTable = d->GetIndexTableName();
    d->SetIndexTableName("");
    EXPECT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
    // The name is put back because the builds further down use the same dataset.
    d->SetIndexTableName(indexTable);
    EXPECT_EQ(d->GetRTree(), nullptr);

    // Another kind: false without a record.
    log.Reset();
    QlSpatialIndexInfo other(IndexQuadTreeKey);
    EXPECT_FALSE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(other));
    EXPECT_TRUE(log.Records().empty());

    // A leaf capacity of zero or less is refused with a record before anything is sent, so an
    // existing index would stay as it is.
    for (int leaf : {0, -3}) {
        log.Reset();
        const size_t before = Sent().size();
        QlSpatialIndexInfo zero(leaf, "");
        EXPECT_FALSE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(zero));
        EXPECT_EQ(log.Count(400, 24335), 1);
        EXPECT_EQ(Sent().size(), before);
    }
    // An order that is not a list of columns never reaches a statement.
    for (const char* order : {"VnID; drop table x", "VnID desc, (select 1)", "VnID sideways", "1e0x"}) {
        SCOPED_TRACE(order);
        log.Reset();
        QlSpatialIndexInfo bad(4, order);
        EXPECT_FALSE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(bad));
        // The order becomes part of a statement's text, so it is checked first: a semicolon, a
        // subquery, an unknown direction and a name starting with digits are each turned down.
        EXPECT_EQ(SentWith(order), 0u);
        EXPECT_EQ(log.Count(400, 24341), 1);
    }
    // Spaces around the names and either case of the direction are accepted.
    QlSpatialIndexInfo ordered(4, " VnSdriW asc, VnID DESC ");
    EXPECT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(ordered));
}

// More rows than the register counts, and fewer: every row is entered once.
TEST_F(QlOrcSpatialIndexTest, BuildReadsEveryRowWhateverTheCountSays)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Counted");
    ASSERT_NE(d, nullptr);
    Fill(d, RandomBoxes(2500, 5));
    // One count below the 2500 rows there are and one above, as the build may use the count for
    // sizing but not as its limit.
    for (int count : {1000, 9000}) {
        SCOPED_TRACE(count);
        ASSERT_TRUE(Sql("update VnRegister set VnRecordCount = " + std::to_string(count) +
                        " where VnDatasetID = " + std::to_string(d->GetID())));
        QlSpatialIndexInfo info(2, "");
        ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
        // A multiset keeps repeated IDs: its size would show a row entered twice, and the size of
        // the set made from it a row that was lost.
        std::multiset<int> ids;
        for (const auto& row : IndexRows(d)) {
            if (row.first == 0)
                continue;
            std::vector<Entry> entries;
            ASSERT_TRUE(Decode(row.second.bytes, entries));
            for (const Entry& e : entries)
                ids.insert(e.id);
        }
        EXPECT_EQ(ids.size(), 2500u);
        EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), 2500u);
        // The IDs start at 1, so a smaller one would come from an array slot that no row had
        // filled.
        EXPECT_EQ(*ids.begin(), 1);
    }
}

// Degenerate input: a single-point extent, rectangles without width or
// with a NaN read from a NULL-free table are all entered and found.
TEST_F(QlOrcSpatialIndexTest, BuildTakesDegenerateRectanglesAndExtents)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Point");
    ASSERT_NE(d, nullptr);
    // Both records are the same point, so the extent has neither width nor height and there is no
    // side to derive a scale from.
    Fill(d, {{1, 5, 5, 5, 5}, {2, 5, 5, 5, 5}});
    QlSpatialIndexInfo info(1, "");
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
    QlArray<int> leaves;
    d->GetRTree()->QueryContainedByLeafID(QlRect2D(5, 5, 5, 5), leaves);
    // The tree must still lead a query at that very point to a leaf.
    EXPECT_GE(leaves.GetSize(), 1);

    QlOrcDatasetVector* flat = Make("Flat");
    ASSERT_NE(flat, nullptr);
    // A rectangle without height, one without width and a single point, within an extent of normal
    // size.
    Fill(flat, {{1, 0, 0, 10, 0}, {2, 3, 8, 3, 1}, {3, 1, 1, 1, 1}});
    ASSERT_TRUE(QlOrcSpatialIndex(flat).BuildSpatialIndexRTree(info));
    int entries = 0;
    for (const auto& row : IndexRows(flat)) {
        std::vector<Entry> e;
        // A leaf that does not decode adds nothing, so the total of 3 also shows that the leaves
        // are well formed.
        if (row.first > 0 && Decode(row.second.bytes, e))
            entries += static_cast<int>(e.size());
    }
    EXPECT_EQ(entries, 3);
}

// A failing step after the old index was emptied leaves kind 1, not a
// partial index registered as built.
TEST_F(QlOrcSpatialIndexTest, FailedBuildStepRegistersNoIndex)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Broken");
    ASSERT_NE(d, nullptr);
    Fill(d, RandomBoxes(600, 9));
    QlSpatialIndexInfo info(1, "");
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
    // Parts of four statements of the build: writing index rows, updating the register, resetting
    // the record keys and emptying the index table.
    for (const char* statement : {"Insert into", "VnIndextype", "where VnKey <>", "Delete from"}) {
        SCOPED_TRACE(statement);
        // Each round starts from a finished index, so the state checked afterwards is due to the
        // failure and not left from the round before.
        ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
        log.Reset();
        Oci::OciFaultArmStatement(Env(), statement, -1, 942);
        EXPECT_FALSE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
        Oci::OciFaultDisarm(Env());
        EXPECT_EQ(log.Count(400, 24341), 1);
        EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexNone);
        EXPECT_EQ(RegisterInt(d, "VnIndexType"), "1");
        // The tree in memory goes too; otherwise queries would follow it to leaves that are no
        // longer in the table.
        EXPECT_EQ(d->GetRTree(), nullptr);
    }
    // A failed read leaves the index that was there.
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
    const size_t rows = IndexRows(d).size();
    Oci::OciFaultArmStatement(Env(), "order by vngranule", -1, 942);
    // The records are read before the old rows are deleted, so a failure in this statement costs
    // nothing. Moving the deletion ahead of the read would break this.
    EXPECT_FALSE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
    Oci::OciFaultDisarm(Env());
    EXPECT_EQ(IndexRows(d).size(), rows);
}

// ---- Leaves -----------------------------------------------------------------------------

TEST_F(QlOrcSpatialIndexTest, LeavesAreStoredAndReadWithAGrowingBuffer)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Leaves");
    ASSERT_NE(d, nullptr);
    QlOrcSpatialIndex index(d);
    // Writes the bytes through a memory stream that starts at 8 bytes and has to grow for the
    // larger values.
    auto store = [&](int leaf, const std::vector<unsigned char>& bytes) {
        QlMemoryStream s;
        s.Open(QlStreamStore, 8);
        s.Save(bytes.data(), static_cast<unsigned>(bytes.size()));
        return index.StoreRTreeLeaf(leaf, s);
    };
    // Returns the method's own code, 0 for success, and gives the bytes that reached the stream,
    // which must be none after a failure.
    auto load = [&](int leaf, std::vector<unsigned char>& bytes) {
        QlMemoryStream s;
        s.Open(QlStreamStore, 8);
        const int code = index.LoadRTreeLeaf(leaf, s);
        bytes.assign(s.GetData(), s.GetData() + s.GetLength());
        return code;
    };
    // The pattern changes from byte to byte, so a value that is cut, shifted or joined wrongly
    // differs from it.
    std::vector<unsigned char> big(50000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<unsigned char>(i * 7 + 3);

    d->SetMaxLeafSize(0);
    EXPECT_TRUE(store(600, {9, 8, 7}));
    // Storing raises the dataset's largest leaf size to the number of bytes stored, without the
    // length prefix.
    EXPECT_EQ(d->GetMaxLeafSize(), 3);
    EXPECT_TRUE(store(600, big));  // an update of the row
    EXPECT_EQ(d->GetMaxLeafSize(), 50000);
    auto rows = IndexRows(d);
    // Leaf 600 was stored twice, so one row means that the second store replaced the first.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.at(600).dataSize, 50004);
    EXPECT_EQ(rows.at(600).bytes, big);

    // From a buffer size of 0 (an index table without rows at Open).
    std::vector<unsigned char> read;
    d->SetMaxLeafSize(0);
    EXPECT_EQ(load(600, read), 0);
    EXPECT_EQ(read, big);
    EXPECT_GE(d->GetMaxLeafSize(), 50000);
    // A stored size that lies: the buffer doubles until the value fits.
    PutIndexRow(d, 601, big, 12);
    d->SetMaxLeafSize(100);
    // The row claims 12 bytes and the dataset 100, so both hints are wrong. Doubling from 100
    // needs nine steps to reach 51200, the first size above 50000.
    EXPECT_EQ(load(601, read), 0);
    EXPECT_EQ(read, big);
    // A value that no allowed number of doublings reaches.
    std::vector<unsigned char> huge(600000, 5);
    PutIndexRow(d, 602, huge, 12);
    d->SetMaxLeafSize(100);
    log.Reset();
    // 1406 is Oracle's number for a fetched value that was cut. The reader gives up with it after
    // its last allowed doubling.
    EXPECT_EQ(load(602, read), 1406);
    EXPECT_EQ(log.Count(400, 24339), 1);
    EXPECT_TRUE(read.empty());
    // No row: the error number; a null value reads as nothing.
    EXPECT_EQ(load(603, read), 1403);
    ASSERT_TRUE(Sql("insert into " + IndexTable(d) + " (ID, DataSize) values (604, 0)"));
    EXPECT_EQ(load(604, read), 0);
    EXPECT_TRUE(read.empty());
    // The dataset's own reader gives the byte count.
    QlMemoryStream s;
    s.Open(QlStreamStore, 8);
    // Here 0 means nothing read and a positive result is the length, the reverse of the index
    // method, where 0 means success.
    EXPECT_EQ(d->LoadRTreeLeaf(600, s), 50000);
    EXPECT_EQ(d->LoadRTreeLeaf(603, s), 0);

    // Only memory streams are stored.
    QlFileStream file;
    EXPECT_FALSE(index.StoreRTreeLeaf(605, file));
}

// ---- Upkeep -----------------------------------------------------------------------------

TEST_F(QlOrcSpatialIndexTest, UpkeepAgainstABruteForceOracle)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Kept");
    ASSERT_NE(d, nullptr);
    std::vector<Box> start = RandomBoxes(1500, 21);
    Fill(d, start);
    QlSpatialIndexInfo info(1, "");
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
    QlDBRTree* tree = d->GetRTree();
    ASSERT_NE(tree, nullptr);
    // A copy of the index bounds from the build. The records added later may lie outside, and the
    // key grid is derived from these bounds and not from the new extent.
    const QlRect2D bounds = d->GetIndexBounds();
    // The model the index is compared with: each step changes the table, the index and this map
    // alike.
    std::map<int, Box> live;
    for (const Box& b : start)
        live[b.id] = b;
    std::set<int> removed;

    // The leaf holding the record's entry now, 0 for none.
    auto holder = [&](int id) {
        // Searches every leaf row in the table instead of asking the tree, so it shows where the
        // entry really is. 0 cannot be a leaf, since that row is the trunk.
        for (const auto& row : IndexRows(d)) {
            std::vector<Entry> e;
            if (row.first > 0 && Decode(row.second.bytes, e))
                for (const Entry& x : e)
                    if (x.id == id)
                        return row.first;
        }
        return 0;
    };
    auto leavesOf = [&](const QlRect2D& r) {
        QlArray<int> ids;
        // The tree's own order is kept, because the first leaf listed is the one that takes an
        // added entry.
        tree->QueryContainedByLeafID(r, ids);
        return std::vector<int>(ids.begin(), ids.end());
    };

    std::mt19937 random(5);
    std::uniform_int_distribution<int> what(0, 9), pick(0, 1 << 30);
    int nextId = 100000, firstListed = 0, staleCases = 0, outside = 0;
    // The build may have sent such statements already, so only the increase is judged at the end.
    const size_t levelUpdates = SentWith("set VnIndexLevel");
    for (int step = 0; step < 240; ++step) {
        // 0 to 3 adds, 4 to 7 moves and 8 or 9 deletes a record; with no live record left each of
        // them adds.
        const int kind = what(random);
        // New places: mostly inside the extent, some beyond it.
        Box place = RandomBoxes(1, static_cast<unsigned>(step * 31 + 1), 0)[0];
        // Boxes start at most at 1000 and reach at most 80 further, so a shift by 1200 puts every
        // seventh place beyond the extent of the build.
        if (step % 7 == 0) {
            place.w += 1200, place.e += 1200;
        }
        if (kind < 4 || live.empty()) {
            const int id = nextId++;
            place.id = id;
            // The register is left alone, so the extent and the index bounds stay those of the
            // build. The row has to exist first, as the upkeep writes the record's key.
            Fill(d, {place}, false);
            ASSERT_TRUE(QlOrcSpatialIndex(d).UpdateRTreeItem(id, 1, place.Rect(), place.Rect()));
            // The editor commits after the upkeep.
            source.GetConnection()->TransCommit();
            const auto leaves = leavesOf(place.Rect());
            if (leaves.size() >= 2) {
                // With several leaves containing the box, the entry must go to the first one
                // listed. A rule that picks another leaf would break later moves and deletes that
                // rely on it.
                EXPECT_EQ(holder(id), leaves[0]);
                ++firstListed;
            }
            live[id] = place;
        } else {
            auto it = live.begin();
            // The map is ordered by ID, so the same random numbers pick the same records in every
            // run.
            std::advance(it, pick(random) % static_cast<int>(live.size()));
            const Box old = it->second;
            if (kind < 8) {
                place.id = old.id;
                // Half the moves are small shifts, which often stay in
                // some of the old leaves.
                if (kind % 2 == 0) {
                    // Shifts of -2 to 2 units in half steps.
                    const double dx = (pick(random) % 9 - 4) / 2.0, dy = (pick(random) % 9 - 4) / 2.0;
                    place = {old.id, old.w + dx, old.n + dy, old.e + dx, old.s + dy};
                }
                // The case of a leaf that holds the entry and lacks the new
                // bounds while another old leaf has them.
                const int held = holder(old.id);
                const auto after = leavesOf(place.Rect());
                const auto before = leavesOf(old.Rect());
                // A delete that looked just at leaves no longer containing the new bounds, or just
                // at the kept ones, could leave the old entry behind. The count makes sure that
                // the run meets this case.
                if (held && std::find(after.begin(), after.end(), held) == after.end())
                    for (int leaf : before)
                        if (std::find(after.begin(), after.end(), leaf) != after.end()) {
                            ++staleCases;
                            break;
                        }
                // to_string writes six decimals, and the coordinates are multiples of 1/64 =
                // 0.015625, so the text holds them exactly.
                ASSERT_TRUE(Sql("update " + Table(d) + " set VnSdriW=" + std::to_string(place.w) +
                                ",VnSdriN=" + std::to_string(place.n) + ",VnSdriE=" + std::to_string(place.e) +
                                ",VnSdriS=" + std::to_string(place.s) + " where VnID=" + std::to_string(old.id)));
                // Action 8 takes the old and the new rectangle: the old one leads to the leaves
                // that may hold the entry, the new one to the leaf or key it gets.
                ASSERT_TRUE(QlOrcSpatialIndex(d).UpdateRTreeItem(old.id, 8, old.Rect(), place.Rect()));
                // The editor commits after the upkeep.
                source.GetConnection()->TransCommit();
                it->second = place;
            } else {
                ASSERT_TRUE(Sql("delete from " + Table(d) + " where VnID=" + std::to_string(old.id)));
                // Action 16 finds the entry by the old rectangle; the table row is already gone by
                // then.
                ASSERT_TRUE(QlOrcSpatialIndex(d).UpdateRTreeItem(old.id, 16, old.Rect(), old.Rect()));
                // The editor commits after the upkeep.
                source.GetConnection()->TransCommit();
                removed.insert(old.id);
                live.erase(it);
            }
        }
    }
    // Without these two checks a change of seed could quietly leave the special cases untested.
    EXPECT_GT(firstListed, 0);
    EXPECT_GT(staleCases, 0);

    // The oracle: every leaf entry names a live record with its rectangle,
    // once; each live record is in a leaf that contains its bounds or keyed
    // outside them over the key grid.
    std::map<int, std::pair<int, Entry>> entries;
    for (const auto& row : IndexRows(d)) {
        if (row.first == 0)
            continue;
        std::vector<Entry> e;
        ASSERT_TRUE(Decode(row.second.bytes, e));
        for (const Entry& x : e) {
            ASSERT_FALSE(removed.count(x.id)) << x.id;
            ASSERT_TRUE(live.count(x.id)) << x.id;
            // One entry per live ID over all leaves; a move that added without removing would fail
            // here.
            ASSERT_TRUE(entries.emplace(x.id, std::make_pair(row.first, x)).second) << "twice: " << x.id;
        }
    }
    const auto keys = Keys(d);
    QlTLQuadTree grid;
    // The same grid the upkeep uses for records outside the leaves: the index bounds grown by
    // their own size on each side, at level 5.
    grid.SetEntireBounds(QlOrcSpatialIndex::KeyGrid(bounds), 5);
    for (const auto& r : live) {
        SCOPED_TRACE(r.first);
        const auto found = entries.find(r.first);
        ASSERT_TRUE(keys.count(r.first));
        if (found != entries.end()) {
            const auto leaves = leavesOf(r.second.Rect());
            // The entry may be in any leaf that contains the box, so the test asks for membership
            // and not for the first leaf.
            EXPECT_NE(std::find(leaves.begin(), leaves.end(), found->second.first), leaves.end());
            const QlRectUInt mapped = tree->ToSpace(r.second.Rect());
            EXPECT_EQ(found->second.second.left, mapped.left);
            EXPECT_EQ(found->second.second.top, mapped.top);
            // In a leaf the key must be -2 and outside it 0 or more. A query tells the two groups
            // apart by this, so a record in both states would be found twice or not at all.
            EXPECT_EQ(keys.at(r.first), -2);
        } else {
            ++outside;
            EXPECT_EQ(keys.at(r.first), grid.GetKeyByBounds(r.second.Rect()));
            EXPECT_GE(keys.at(r.first), 0);
        }
    }
    EXPECT_GT(outside, 0);
    EXPECT_EQ(d->GetInfo()->m_nIndexLevel, 5);
    EXPECT_EQ(RegisterInt(d, "VnIndexLevel"), "5");
    // The level is 0 after the build and set when the first record goes outside the leaves. The
    // later ones find it set and send no further update.
    EXPECT_EQ(SentWith("set VnIndexLevel") - levelUpdates, 1u);

    log.Reset();
    // Action 4 is refused with a record, while action 0 is accepted as nothing to do.
    EXPECT_FALSE(QlOrcSpatialIndex(d).UpdateRTreeItem(1, 4, bounds, bounds));
    EXPECT_EQ(log.Count(400, 24338), 1);
    EXPECT_TRUE(QlOrcSpatialIndex(d).UpdateRTreeItem(1, 0, bounds, bounds));
    // A move of a record that is gone fails before any leaf is touched.
    const auto before = IndexRows(d);
    EXPECT_FALSE(QlOrcSpatialIndex(d).UpdateRTreeItem(*removed.begin(), 8, bounds, bounds));
    EXPECT_EQ(IndexRows(d).size(), before.size());
}

// A damaged leaf reads as empty with a record, never past its bytes.
TEST_F(QlOrcSpatialIndexTest, DamagedLeavesReadAsEmpty)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Damaged");
    ASSERT_NE(d, nullptr);
    Fill(d, RandomBoxes(400, 4));
    QlSpatialIndexInfo info(1, "");
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
    // The same seed gives the same first box again, so the place is that of a record in the index.
    const QlRect2D place = RandomBoxes(400, 4)[0].Rect();
    QlArray<int> leaves;
    d->GetRTree()->QueryContainedByLeafID(place, leaves);
    ASSERT_GT(leaves.GetSize(), 0);
    // The first leaf listed is where an addition goes, so damaging it guarantees that the addition
    // reads the damaged bytes.
    const int leaf = leaves[0];
    const std::vector<std::vector<unsigned char>> damaged = {
        {0xe8, 3, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},  // a count of 1000 over 8 bytes
        {1, 0},                                   // a truncated count
        {0xff, 0xff, 0xff, 0xff},                 // a negative count
    };
    for (const auto& bytes : damaged) {
        // DataSize agrees with the number of bytes, so the contents alone are at fault. The first
        // value claims 0x3e8 = 1000 entries.
        PutIndexRow(d, leaf, bytes, static_cast<int>(bytes.size()) + 4);
        log.Reset();
        EXPECT_TRUE(QlOrcSpatialIndex(d).UpdateRTreeItemAdd(777, place));
        // The upkeep leaves committing to its caller.
        ASSERT_TRUE(source.GetConnection()->TransCommit());
        EXPECT_EQ(log.Count(400, 24339), 1);
        std::vector<Entry> entries;
        ASSERT_TRUE(Decode(IndexRows(d).at(leaf).bytes, entries));
        // The unreadable contents are replaced by a leaf that holds the added entry and nothing
        // else.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].id, 777);
    }
    // A garbage trunk is refused by the tree's loader at Open.
    PutIndexRow(d, 0, {1, 2, 3, 4, 5}, 9);
    // Closing and opening again makes the dataset load the trunk from the table. Open still
    // succeeds, just without a tree.
    d->Close();
    ASSERT_TRUE(d->Open());
    EXPECT_EQ(d->GetRTree(), nullptr);
}

// ---- Quad-tree keys -------------------------------------------------------------------

TEST_F(QlOrcSpatialIndexTest, KeyBuildMatchesAnIndependentKeyComputation)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Keyed");
    ASSERT_NE(d, nullptr);
    const std::vector<Box> boxes = RandomBoxes(5000, 31);
    Fill(d, boxes);
    const QlRect2D extent = d->GetBounds();

    Seen seen;
    QlString shown;
    // The setting is shared by the whole process, so its earlier value is remembered and put back.
    const bool had = QlRegistry::Root().Lookup("ShowProgress", shown);
    QlRegistry::Root().SetAt("ShowProgress", "true");
    QlProgress::SetProgressProc(OrcTestKit::WatchProgress, &seen);
    QlSpatialIndexInfo info(7);
    // The result is kept and asserted after the callback and the setting are restored. An
    // assertion here would leave the callback pointing at a local object of a test that has ended.
    const bool built = QlOrcSpatialIndex(d).BuildSpatialIndexQTree(info);
    QlProgress::SetProgressProc(nullptr, nullptr);
    QlRegistry::Root().SetAt("ShowProgress", had ? shown : QlString());
    ASSERT_TRUE(built);

    const auto keys = Keys(d);
    ASSERT_EQ(keys.size(), boxes.size());
    // Each key is compared with the one computed from the box alone, over the extent the dataset
    // had before the build.
    for (const Box& b : boxes)
        ASSERT_EQ(keys.at(b.id), IndependentKey(extent, 7, b.Rect())) << b.id;
    EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexQuadTreeKey);
    EXPECT_EQ(RegisterInt(d, "VnIndexType"), "3");
    EXPECT_EQ(RegisterInt(d, "VnIndexLevel"), "7");
    EXPECT_DOUBLE_EQ(RegisterDouble(d, "VnIndexLeft"), extent.left);
    EXPECT_DOUBLE_EQ(RegisterDouble(d, "VnIndexTop"), extent.top);
    // The kit sees the keys: the register's update committed them.
    EXPECT_EQ(Count("select count(*) from " + Table(d) + " where VnKey = -2"), 0);

    // Progress: the message names records 1, 51, ... of each batch of 4096
    // (the callback hears it with the next change of position).
    const std::string processing = "\xd5\xfd\xd4\xda\xb4\xa6\xc0\xed";
    std::vector<std::string> expected;
    // The first batch names 1, 51 up to 4051 and the second starts again at 4097 and ends at 4997,
    // which makes 82 + 19 = 101 messages.
    for (int first : {1, 4097})
        for (int k = first; k < first + 4096 && k <= 5000; k += 50)
            expected.push_back(processing + std::to_string(k) + "/5000...");
    std::vector<std::string> messages;
    for (const std::string& m : seen.messages)
        if (!m.empty())
            messages.push_back(m);
    ASSERT_GT(messages.size(), 90u);
    EXPECT_EQ(messages.front(), expected.front());
    EXPECT_EQ(messages.back(), expected.back());
    size_t at = 0;
    // Both lists are walked in step: a message may be missing, but each one seen has to be
    // expected and in order.
    for (const std::string& m : messages) {
        while (at < expected.size() && expected[at] != m)
            ++at;
        ASSERT_LT(at, expected.size()) << "not in order or not expected: " << m.substr(8);
    }
    ASSERT_FALSE(seen.positions.empty());
    EXPECT_EQ(seen.positions.front(), 0);
    EXPECT_EQ(seen.positions.back(), 100);

    // Upkeep: adds and moves rekey over the stored bounds and level,
    // deletes touch nothing.
    const QlRect2D inside(100, 300, 140, 260), beyond(extent.right + 1, 5, extent.right + 2, 4);
    EXPECT_TRUE(QlOrcSpatialIndex(d).UpdateQTreeIdx(1, 1, inside));
    EXPECT_TRUE(QlOrcSpatialIndex(d).UpdateQTreeIdx(2, 8, beyond));
    const size_t before = Sent().size();
    EXPECT_TRUE(QlOrcSpatialIndex(d).UpdateQTreeIdx(3, 16, inside));
    // A delete sends no statement at all, as the key goes with the record's row.
    EXPECT_EQ(Sent().size(), before);
    const auto after = Keys(d);
    EXPECT_EQ(after.at(1), IndependentKey(extent, 7, inside));
    // Key 0 marks the record that lies outside the stored bounds.
    EXPECT_EQ(after.at(2), 0);
    EXPECT_EQ(after.at(3), keys.at(3));

    // Below level 1 every key is 0.
    QlSpatialIndexInfo flat(0);
    // Level 0 has no cells to tell apart, so the build still succeeds and registers the level.
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexQTree(flat));
    for (const auto& k : Keys(d))
        ASSERT_EQ(k.second, 0) << k.first;
    EXPECT_EQ(RegisterInt(d, "VnIndexLevel"), "0");
}

TEST_F(QlOrcSpatialIndexTest, KeyBuildOfNoRecordsRegistersAndFailuresRollBackOnlyTheirOwn)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* empty = Make("NoRecords");
    ASSERT_NE(empty, nullptr);
    QlSpatialIndexInfo info(6);
    // With no row to key, the build still has to register its kind and level, so records added
    // later are keyed over them.
    EXPECT_TRUE(QlOrcSpatialIndex(empty).BuildSpatialIndexQTree(info));
    EXPECT_EQ(RegisterInt(empty, "VnIndexType"), "3");
    EXPECT_EQ(RegisterInt(empty, "VnIndexLevel"), "6");
    QlSpatialIndexInfo rtree(IndexRTree);
    EXPECT_FALSE(QlOrcSpatialIndex(empty).BuildSpatialIndexQTree(rtree));

    QlOrcDatasetVector* d = Make("Rolled");
    ASSERT_NE(d, nullptr);
    Fill(d, RandomBoxes(300, 2));
    // Outside a transaction the failed build's keys are rolled back.
    Oci::OciFaultArmStatement(Env(), "Set VnKey", -1, 942);
    // The statement that writes the keys fails, so the build stops before it registers anything
    // and the kind stays 1.
    EXPECT_FALSE(QlOrcSpatialIndex(d).BuildSpatialIndexQTree(info));
    Oci::OciFaultDisarm(Env());
    EXPECT_EQ(RegisterInt(d, "VnIndexType"), "1");

    // Inside one, the caller's work stays: only the caller ends it.
    source.GetConnectionInfo().m_bTransacted = true;
    ASSERT_TRUE(source.BeginTrans());
    // Stands for work the caller did in the same transaction before the build. It goes through the
    // source's connection, uncommitted.
    ASSERT_TRUE(source.GetConnection()->ExecUpdate(("update " + Table(d) + " set VnUserID = 42 where VnID = 1").c_str(),
                                                   __FILE__, __LINE__, 0));
    Oci::OciFaultArmStatement(Env(), "Set VnKey", -1, 942);
    EXPECT_FALSE(QlOrcSpatialIndex(d).BuildSpatialIndexQTree(info));
    Oci::OciFaultDisarm(Env());
    // Read on the same connection, so the uncommitted 42 shows that the failed build did not roll
    // back the transaction.
    EXPECT_EQ(OrcTestKit::Column(*source.GetConnection(), "select VnUserID from " + Table(d) + " where VnID = 1"),
              std::vector<std::string>{"42"});
    source.Rollback();
    // The caller's own rollback does undo it, so the build did not commit it either.
    EXPECT_EQ(OrcTestKit::Column(*source.GetConnection(), "select VnUserID from " + Table(d) + " where VnID = 1"),
              std::vector<std::string>{"0"});
}

// ---- R-tree queries -------------------------------------------------------------------

namespace {

// Whether the segment a-b meets the rectangle (sides included): the
// segment clipped to it (Liang-Barsky) keeps a piece.
bool SegmentMeets(const QlPoint2D& a, const QlPoint2D& b, const QlRect2D& r)
{
    // The part of the segment still inside, as fractions of the way from a to b.
    double t0 = 0, t1 = 1;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    // One entry per side, left, right, bottom, top: p is the movement towards the side and q the
    // distance from a to it, negative when a lies beyond.
    const double q[4] = {a.x - r.left, r.right - a.x, a.y - r.bottom, r.top - a.y};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this side, so there is no crossing to divide for; it is
        // either beyond the side over its whole length or not limited by it.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        // A negative p enters across the side and raises the start, a positive one leaves and
        // lowers the end. From (0,5) to (20,5) over a box 5 to 10 wide this keeps 0.25 to 0.5.
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        // An empty range means a miss. Equal ends still pass, so touching a corner or a side
        // counts.
        if (t0 > t1)
            return false;
    }
    return true;
}

}  // namespace

// Region, line and point queries with options 1, 4 and 5 against a
// brute-force classification of every record's rectangle (a leaf entry's as
// the leaf stores it, a record kept outside the leaves as the table does).
TEST_F(QlOrcSpatialIndexTest, QueriesAgreeWithABruteForceClassification)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Queried");
    ASSERT_NE(d, nullptr);
    const std::vector<Box> boxes = RandomBoxes(3000, 41);
    Fill(d, boxes);
    QlSpatialIndexInfo info(1, "");
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
    QlDBRTree* tree = d->GetRTree();
    ASSERT_NE(tree, nullptr);
    // Records kept outside the leaves: added beyond every leaf.
    std::map<int, QlRect2D> rects;
    // Undoes the tree's integer mapping. A stored rectangle was truncated to whole steps, so
    // mapping it back gives slightly different sides, and a query decides on those.
    const double scale = std::max(tree->GetBound().Width(), tree->GetBound().Height()) / 4294967295.0;
    for (const Box& b : boxes) {
        const QlRectUInt m = tree->ToSpace(b.Rect());
        rects[b.id] = QlRect2D(m.left * scale + tree->GetBound().left, m.top * scale + tree->GetBound().bottom,
                               m.right * scale + tree->GetBound().left, m.bottom * scale + tree->GetBound().bottom);
    }
    std::vector<Box> beyond;
    for (int i = 0; i < 20; ++i)
        beyond.push_back({90000 + i, 990.0 + i, -5.0 + i, 991.0 + i, -6.0 + i});
    // Not registered, so the tree's bounds stay those of the 3000 boxes.
    Fill(d, beyond, false);
    for (const Box& b : beyond) {
        ASSERT_TRUE(QlOrcSpatialIndex(d).UpdateRTreeItemAdd(b.id, b.Rect()));
        rects[b.id] = b.Rect();
    }
    ASSERT_TRUE(source.GetConnection()->TransCommit());
    // The level becomes 5 when a record is kept outside the leaves, so this proves that the
    // queries below have both sources to read.
    ASSERT_EQ(d->GetInfo()->m_nIndexLevel, 5);
    // Leaves longer than the receive buffer are read again with a larger one.
    d->SetMaxLeafSize(16);

    QlGeoRegion region;
    const QlPoint2D ring[] = {{300, 300}, {700, 350}, {650, 800}, {980, 999}, {250, 700}, {300, 300}};
    ASSERT_TRUE(region.Make(ring, 6));
    QlGeoLine line;
    const QlPoint2D path[] = {{100, 100}, {900, 400}, {500, 950}, {995, -1}};
    ASSERT_TRUE(line.Make(path, 4));
    // The centre of the first record's rectangle, so the point query has at least one candidate.
    QlGeoPoint point;
    ASSERT_TRUE(point.Make(rects.begin()->second.CenterPoint()));

    // Classifies one rectangle as 3 inside, 1 candidate or 0 outside. For lines and points there
    // is no inside, since neither can contain a rectangle with an area.
    auto brute = [&](QlGeometry* g, const QlRect2D& r) {
        if (g->GetDimension() == 2) {
            QlRect2D copy = r;
            QlGeoRegion part;
            // The operator takes the rectangle by a writable reference, hence the copy. Every
            // partial result between 0 and 3 counts as a candidate.
            const int t = QlGeoOperator::IsIntersectRegionWithRect(g, copy, part, 1e-10);
            return t == 3 ? 3 : t == 0 ? 0 : 1;
        }
        if (g->GetDimension() == 0) {
            const QlPoint2D p = static_cast<QlGeoPoint*>(g)->GetInnerPoint();
            return p.x >= r.left && p.x <= r.right && p.y >= r.bottom && p.y <= r.top ? 1 : 0;
        }
        // The four points of path make three segments, and it reads path directly because the line
        // query is the one geometry of dimension 1.
        for (int i = 0; i + 1 < 4; ++i)
            if (SegmentMeets(path[i], path[i + 1], r))
                return 1;
        return 0;
    };
    struct Case {
        const char* name;
        QlGeometry* geometry;
    };
    for (const Case& c : {Case{"region", &region}, Case{"line", &line}, Case{"point", &point}}) {
        for (int option : {1, 4, 5}) {
            SCOPED_TRACE(std::string(c.name) + " option " + std::to_string(option));
            QlArray<int> ids, outside;
            QlMaybeItems items;
            ASSERT_TRUE(d->SpatialQuery(c.geometry, ids, items, outside, SpatialQueryOption(option), 0));
            std::map<int, int> seen;  // id -> 3 inside, 1 candidate, 0 outside
            // Putting all three lists into one map catches a record reported twice, within a list
            // or across two of them.
            for (int id : ids)
                ASSERT_TRUE(seen.emplace(id, 3).second) << id;
            for (const QlMaybeItem& item : items) {
                if (c.geometry->GetDimension() == 0) {
                    EXPECT_EQ(item.m_pGeometry, nullptr);
                }
                if (c.geometry->GetDimension() == 1 && item.m_pGeometry) {
                    EXPECT_EQ(item.m_pGeometry->GetDimension(), 1);
                }
                for (int id : item.m_ids)
                    ASSERT_TRUE(seen.emplace(id, 1).second) << id;
            }
            for (int id : outside)
                ASSERT_TRUE(seen.emplace(id, 0).second) << id;
            // The items carry clipped geometries that this call releases, so it comes after the
            // last look at them.
            items.ReleaseAll();
            // Bit 1 of the option asks for the records inside and bit 4 for those outside; 5 asks
            // for both. Candidates are reported with each of them.
            if (!(option & 1)) {
                EXPECT_EQ(ids.GetSize(), 0);
            }
            if (!(option & 4)) {
                EXPECT_EQ(outside.GetSize(), 0);
            }
            for (const auto& r : rects) {
                // A record whose class was not asked for has to be missing from every list, which
                // got shows as -1. A candidate must be reported whatever the option.
                const int expected = brute(c.geometry, r.second);
                const auto found = seen.find(r.first);
                const int got = found == seen.end() ? -1 : found->second;
                if (expected == 3)
                    EXPECT_EQ(got, option & 1 ? 3 : -1) << r.first;
                else if (expected == 0)
                    EXPECT_EQ(got, option & 4 ? 0 : -1) << r.first;
                else
                    EXPECT_EQ(got, 1) << r.first;
            }
        }
    }
    // A query beyond the index bounds: false, the lists empty.
    QlGeoRegion far;
    ASSERT_TRUE(far.Make(QlRect2D(5000, 5100, 5100, 5000), 5));
    QlArray<int> ids, outside;
    QlMaybeItems items;
    // An ID put in beforehand, so an empty list afterwards shows that the query cleared it even
    // though it failed.
    ids.Add(1);
    EXPECT_FALSE(QlOrcSpatialIndex(d).RTreeSpatialQuery(&far, ids, items, outside, SpatialQueryOption(5), 0));
    EXPECT_EQ(ids.GetSize() + items.GetSize() + outside.GetSize(), 0);
    // A query geometry that is not finite.
    QlGeoLine bad;
    const QlPoint2D nan[] = {{std::nan(""), 1}, {2, 2}};
    bad.Make(nan, 2);
    log.Reset();
    // Comparisons with NaN are all false, so without a check of its own such a line could pass the
    // bounds tests. The query has to fail with empty lists.
    EXPECT_FALSE(QlOrcSpatialIndex(d).RTreeSpatialQuery(&bad, ids, items, outside, SpatialQueryOption(5), 0));
    EXPECT_EQ(ids.GetSize() + items.GetSize() + outside.GetSize(), 0);
}

// Queries asking for the records outside borrow a temporary ID table and
// give it back; with none free the query fails. A damaged leaf fails the
// query with empty lists.
TEST_F(QlOrcSpatialIndexTest, QueriesReturnTheirTemporaryTablesAndFailWhole)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Borrowed");
    ASSERT_NE(d, nullptr);
    Fill(d, RandomBoxes(600, 43));
    QlSpatialIndexInfo info(1, "");
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
    QlGeoRegion query;
    ASSERT_TRUE(query.Make(QlRect2D(100, 200, 200, 100), 5));
    QlArray<int> ids, outside;
    QlMaybeItems items;
    // There are 256 temporary tables, so a query that kept its table would run out before round
    // 300.
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(QlOrcSpatialIndex(d).RTreeSpatialQuery(&query, ids, items, outside, SpatialQueryOption(4), 0))
            << i;
        items.ReleaseAll();
    }
    EXPECT_GT(outside.GetSize(), 0);
    // The lowest number is free again, so the last query gave its table back.
    EXPECT_EQ(source.GetFreeTempTableID(), 0);

    // Takes all the tables, so the next query has none to borrow. They are released again below,
    // before the next case needs one.
    for (int t = 0; t < 256; ++t)
        source.SetTempTableEngrossedFlag(t, 1);
    log.Reset();
    EXPECT_FALSE(QlOrcSpatialIndex(d).RTreeSpatialQuery(&query, ids, items, outside, SpatialQueryOption(5), 0));
    EXPECT_EQ(log.Count(400, 29189), 1);
    EXPECT_EQ(ids.GetSize() + items.GetSize() + outside.GetSize(), 0);
    for (int t = 0; t < 256; ++t)
        source.SetTempTableEngrossedFlag(t, 0);

    // A leaf whose count claims more entries than its bytes hold.
    QlRectUInt mapped;
    QlArray<int> inside, overlapping;
    // Gives the leaves the query reads, those wholly inside its rectangle and those that overlap
    // it.
    d->GetRTree()->Query(QlRect2D(100, 200, 200, 100), mapped, inside, overlapping);
    ASSERT_GT(inside.GetSize() + overlapping.GetSize(), 0);
    // An overlapping leaf is preferred because its entries must be looked at one by one; either
    // kind is read with option 5.
    const int leaf = overlapping.GetSize() > 0 ? overlapping[0] : inside[0];
    // A count of 1000 over 4 remaining bytes; 12 is the 8 bytes stored plus the length prefix.
    PutIndexRow(d, leaf, {0xe8, 3, 0, 0, 1, 2, 3, 4}, 12);
    log.Reset();
    EXPECT_FALSE(QlOrcSpatialIndex(d).RTreeSpatialQuery(&query, ids, items, outside, SpatialQueryOption(5), 0));
    EXPECT_EQ(log.Count(400, 24339), 1);
    EXPECT_EQ(ids.GetSize() + items.GetSize() + outside.GetSize(), 0);
    // The table is given back after a failure in the middle of a query as well.
    EXPECT_EQ(source.GetFreeTempTableID(), 0);
}

// Leaf extraction without thinning takes every entry (no rectangle lists
// needed); with thinning, a point dataset's leaf as large as the display
// gives every step-th entry, step = entries / 10000.
TEST_F(QlOrcSpatialIndexTest, LeafExtractionThinsByTheLeafsShareOfTheDisplay)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Thinned", 1);
    ASSERT_NE(d, nullptr);
    QlOrcSpatialIndex index(d);
    struct Leaf {
        int id, entries, step;
    };
    // The step is the whole part of entries / 10000 and at least 1: 30000 gives 3, 25000 gives 2,
    // and 9000 would give 0 but takes every entry.
    const std::vector<Leaf> leaves = {{512, 30000, 3}, {513, 25000, 2}, {514, 9000, 1}};
    int next = 1;
    std::map<int, std::vector<int>> idsOf;
    for (const Leaf& l : leaves) {
        QlDBRTreeNodeItems items;
        for (int k = 0; k < l.entries; ++k) {
            // Entry k is the single point (k, k + 1), so the entries lie on a diagonal and a small
            // display cuts off a predictable number of them.
            items.m_items.Add(QlDBRTreeNodeItem(next, QlRectUInt(k, k + 1, k, k + 1)));
            idsOf[l.id].push_back(next++);
        }
        QlMemoryStream s;
        s.Open(QlStreamStore, 1024);
        ASSERT_TRUE(items.Store(s));
        ASSERT_TRUE(index.StoreRTreeLeaf(l.id, s));
    }
    // The arguments are left, top, right, bottom. The same rectangle serves as display and as the
    // leaf's bounds, so the leaf's share of the display is the whole of it.
    const QlRectUInt display(0, 100000, 100000, 0);
    for (const Leaf& l : leaves) {
        SCOPED_TRACE(l.id);
        QlArray<int> ids, inside, none;
        QlArray<QlRectUInt> insideRects, noRects;
        inside.Add(l.id);
        insideRects.Add(display);
        ASSERT_TRUE(index.ExtractLeafData(display, ids, inside, insideRects, none, noRects, 1, 0));
        std::vector<int> expected;
        // Starts with the first entry, so leaf 512 gives entries 0, 3, 6 and so on, 10000 in all.
        for (size_t k = 0; k < idsOf[l.id].size(); k += static_cast<size_t>(l.step))
            expected.push_back(idsOf[l.id][k]);
        EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), expected);
        // A display without extent thins nothing.
        ASSERT_TRUE(index.ExtractLeafData(QlRectUInt(5, 0, 5, 0), ids, inside, insideRects, none, noRects, 1, 0));
        // The width is 0 here, so no share can be computed and all entries have to come back. The
        // call also has to replace the IDs left from the one before.
        EXPECT_EQ(ids.GetSize(), l.entries);
    }
    // Without thinning no rectangle list is read; a leaf given twice and
    // as overlapping gives its IDs once, sorted.
    QlArray<int> ids, inside, overlapping;
    QlArray<QlRectUInt> none;
    inside.Add(514);
    inside.Add(513);
    overlapping.Add(514);
    // Leaf 514 is in both lists, so 9000 + 25000 = 34000 IDs are right and 43000 would mean that
    // it was counted twice.
    ASSERT_TRUE(index.ExtractLeafData(display, ids, inside, none, overlapping, none, 0, 0));
    EXPECT_EQ(ids.GetSize(), 34000);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    // Several leaves come by one statement, or one at a time when their
    // values are longer than the dataset's largest leaf says: the same IDs;
    // a leaf without a row among them: false, nothing.
    QlArray<int> all, withMissing;
    std::vector<int> every;
    for (const Leaf& l : leaves) {
        all.Add(l.id);
        withMissing.Add(l.id);
        every.insert(every.end(), idsOf[l.id].begin(), idsOf[l.id].end());
        // The missing leaf sits between two that exist, so reading stops or fails in the middle
        // and not at the first or last.
        if (l.id == 512)
            withMissing.Add(999);
    }
    std::sort(every.begin(), every.end());
    // The second value is far below the 600,004 bytes of leaf 512, so the statement for several
    // leaves cannot receive it and the leaves are read singly.
    for (int largest : {d->GetMaxLeafSize(), 4096}) {
        SCOPED_TRACE(largest);
        d->SetMaxLeafSize(largest);
        ASSERT_TRUE(index.ExtractLeafData(display, ids, all, none, overlapping, none, 0, 0));
        EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), every);
        EXPECT_FALSE(index.ExtractLeafData(display, ids, withMissing, none, overlapping, none, 0, 0));
        // The IDs of the leaves that were read before the missing one must not stay in the list.
        EXPECT_EQ(ids.GetSize(), 0);
    }
    // Only the entries of an overlapping leaf that meet the display.
    QlArray<int> only;
    only.Add(514);
    QlArray<int> empty;
    ASSERT_TRUE(index.ExtractLeafData(QlRectUInt(0, 10, 9, 0), ids, empty, none, only, none, 0, 0));
    // The display covers x 0 to 9 and y 0 to 10, borders included, so the points (0, 1) to (9, 10)
    // are the ten that meet it.
    EXPECT_EQ(ids.GetSize(), 10);
    // A leaf without a row: false, nothing.
    QlArray<int> missing;
    missing.Add(999);
    EXPECT_FALSE(index.ExtractLeafData(display, ids, missing, none, empty, none, 0, 0));
    EXPECT_EQ(ids.GetSize(), 0);
}
