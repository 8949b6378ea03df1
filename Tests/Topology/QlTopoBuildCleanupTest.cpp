// The line clean-up operations on both providers: repeated lines (copies
// forwards and backwards, near-copies, lines without geometry, multi-part
// lines, the length field) and vertex thinning (the tolerance edges, the end
// point, parts thinned apart, records left untouched), refused writes and a
// dataset of copies checked record by record.
#include "TopoTestKit.h"

#include "Engine/QlDsConnection.h"
#include "Topology/QlTopoBuild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

using CleanupParts = std::vector<std::vector<QlPoint2D>>;

// The builder with the vertex tolerance a test sets.
class CleanupTestBuilder : public QlTopoBuild {
public:
    // Both values are fields of the base class, so they are assigned in the body and not in an
    // initializer list. A test names only the tolerance its operation reads; the other stays 0.
    explicit CleanupTestBuilder(double vertex = 0, double nodeSnap = 0)
    {
        vertexTolerance = vertex;
        nodeSnapTolerance = nodeSnap;
    }
};

// Each inner list becomes one part through its own AddSub call, so the part boundaries survive
// into the record. The caller owns the line and must keep it until the record is added.
std::unique_ptr<QlGeometry> CleanupTestLine(const CleanupParts& parts)
{
    auto line = std::make_unique<QlGeoLine>();
    for (const auto& part : parts)
        line->AddSub(part.data(), int(part.size()));
    return line;
}

// Reverses the order of the parts and the points within each part, so the whole point list runs
// backwards. The parts (0,0)(1,0) and (1,0)(2,5) become (2,5)(1,0) and (1,0)(0,0). Reversing only
// the inside of the parts would give a different line, not a copy.
CleanupParts CleanupTestReversed(CleanupParts parts)
{
    std::reverse(parts.begin(), parts.end());
    for (auto& part : parts)
        std::reverse(part.begin(), part.end());
    return parts;
}

// The parts of the line of a record, as stored.
CleanupParts CleanupTestPartsOf(QlRecordset& rs)
{
    // Stays empty when the record has no geometry or one that is no QlGeoLine, which is the same
    // form CleanupTestWrite takes for a record without geometry.
    CleanupParts parts;
    QlGeometry* geometry = nullptr;
    if (rs.GetGeometry(geometry) && geometry) {
        if (auto* line = dynamic_cast<QlGeoLine*>(geometry)) {
            // The points of all parts are read as one list starting at the first point of part 0.
            // The offset moves on by the size of each part, so parts of 2 and 3 points cover the
            // places 0 to 1 and 2 to 4.
            const QlPoint2D* p = line->GetPoints(0);
            for (int k = 0, offset = 0; k < line->GetSubCount(); ++k) {
                const int size = line->GetSubPntCount(k);
                parts.emplace_back(p + offset, p + offset + size);
                offset += size;
            }
        }
    }
    // GetGeometry hands the object over through the pointer, so it is freed here, after the points
    // were copied into parts. With no geometry the pointer is still null and the delete does
    // nothing.
    delete geometry;
    return parts;
}

// Every record: id and parts, in reading order.
struct CleanupTestRecord {
    int id;
    CleanupParts parts;
};

std::vector<CleanupTestRecord> CleanupTestRead(QlDatasetVector& dataset)
{
    // A dataset that cannot be queried also gives an empty list, so the callers check the number
    // of records before they index into it.
    std::vector<CleanupTestRecord> records;
    // Thinning leaves its dataset closed, as the EdgeCases test of the thinning checks, so the
    // dataset is opened here before it is queried.
    dataset.Open();
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return records;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        records.push_back({rs->GetID(), CleanupTestPartsOf(*rs)});
    dataset.ReleaseRecordset(rs);
    return records;
}

// Compares the coordinates exactly, without a tolerance: a kept record must come back with the
// very numbers written. Near-copies lie as little as 1e-9 apart, and a tolerance here could hide
// that one was changed into the other. A NaN coordinate equals nothing, so it makes the lines
// differ.
bool CleanupTestSame(const CleanupParts& a, const CleanupParts& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].size() != b[k].size())
            return false;
        for (size_t i = 0; i < a[k].size(); ++i)
            if (!(a[k][i].x == b[k][i].x && a[k][i].y == b[k][i].y))
                return false;
    }
    return true;
}

// Writes the lines (an empty list: a record without geometry) into a new
// line dataset; the ids in order.
std::vector<int> CleanupTestWrite(QlDatasetVector& dataset, const std::vector<CleanupParts>& lines)
{
    // Holds one entry per line, in the order of the lines, so that ids[k] belongs to lines[k]. A
    // record the provider does not take leaves -1 in its place and the later entries do not shift.
    std::vector<int> ids;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return ids;
    for (const auto& parts : lines) {
        if (parts.empty()) {
            ids.push_back(Add(*rs, nullptr));
            continue;
        }
        auto line = CleanupTestLine(parts);
        ids.push_back(Add(*rs, line.get()));
    }
    dataset.ReleaseRecordset(rs);
    return ids;
}

// Every ordered comparison with NaN is false, so a check for a tolerance below or equal to zero
// does not catch it. That is why it is tried beside 0 and -1.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The zigzag has its centre at (2, 0) and a length of four times the root of 2, about 5.657. Read
// backwards it starts at (4, 0) and goes on to (3, -1), so it is not the same as the other zigzag
// either.
const CleanupParts kCleanupA = {{{0, 0}, {1, 1}, {2, 0}, {3, -1}, {4, 0}}};
// The same ends, bounds and length as A through other vertices.
const CleanupParts kCleanupAOther = {{{0, 0}, {1, -1}, {2, 0}, {3, 1}, {4, 0}}};
const CleanupParts kCleanupB = {{{10, 10}, {12, 10}}};
// This line and the next have the same four vertices in the same order and the same length,
// because the repeated point (1, 0) adds nothing. Only the division into parts tells them apart.
const CleanupParts kCleanupTwoParts = {{{0, 0}, {1, 0}}, {{1, 0}, {2, 5}}};
const CleanupParts kCleanupOnePart = {{{0, 0}, {1, 0}, {1, 0}, {2, 5}}};

}  // namespace

TEST(QlTopoClearRepeatedLine, NullAndEmptyDatasetsAreFalse)
{
    CleanupTestBuilder builder;
    // The null check comes before any dataset exists. Nothing to compare counts as a failure too,
    // so the empty dataset below also gives false.
    EXPECT_FALSE(builder.TopoEditClearRepeatedLine(nullptr));
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Empty", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        EXPECT_FALSE(builder.TopoEditClearRepeatedLine(dataset));
    });
}

TEST(QlTopoClearRepeatedLine, EdgeCases)
{
    struct Case {
        const char* name;
        std::vector<CleanupParts> lines;
        // The first line of each group of copies is the one that stays, whichever way the later
        // ones run. A, B, A, B, A and B backwards therefore keep the places 0 and 1.
        std::vector<int> kept;  // indices into lines
    };
    // The last two cases enclose the distance at which two vertices still count as equal: 1e-11
    // apart is a copy, 1e-9 apart is not. Records without geometry are no copies of each other, so
    // several of them stay side by side.
    const std::vector<Case> cases = {
        {"a copy forwards goes", {kCleanupA, kCleanupB, kCleanupA}, {0, 1}},
        {"a copy backwards goes", {kCleanupA, CleanupTestReversed(kCleanupA)}, {0}},
        {"three copies keep the first", {kCleanupA, CleanupTestReversed(kCleanupA), kCleanupA}, {0}},
        {"same centre and length, other vertices", {kCleanupA, kCleanupAOther}, {0, 1}},
        {"copies deleted from the last to the first",
         {kCleanupA, kCleanupB, kCleanupA, kCleanupB, kCleanupA, CleanupTestReversed(kCleanupB)},
         {0, 1}},
        {"records without geometry stay", {{}, {}, kCleanupB, {}}, {0, 1, 2, 3}},
        {"a multi-part copy backwards goes", {kCleanupTwoParts, CleanupTestReversed(kCleanupTwoParts)}, {0}},
        {"parts differ from one chain of the same vertices", {kCleanupTwoParts, kCleanupOnePart}, {0, 1}},
        {"a copy 1e-11 away goes", {kCleanupB, {{{10, 10 + 1e-11}, {12, 10}}}}, {0}},
        {"a line 1e-9 away stays", {kCleanupB, {{{10, 10 + 1e-9}, {12, 10}}}}, {0, 1}},
    };
    OnEachProvider([&](Store& store) {
        int number = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The running number gives each case a dataset of its own within the store, so no case
            // sees the lines of another.
            const std::string name = "Repeats" + std::to_string(number++);
            QlDatasetVector* dataset = store.NewDataset(name.c_str(), QlDataset::Line);
            ASSERT_NE(dataset, nullptr);
            const std::vector<int> ids = CleanupTestWrite(*dataset, c.lines);
            // Checked before the loop below uses the kept places as indices into ids, since a
            // failed query leaves that list empty.
            ASSERT_EQ(ids.size(), c.lines.size());
            // The node-snap tolerance of 0.5 is far larger than the 1e-9 offset of the last case,
            // whose line must still stay. It therefore may not decide what counts as a copy.
            CleanupTestBuilder builder(0, 0.5);
            // True means that the operation ran through, not that it deleted something: the cases
            // in which every line stays expect it as well.
            EXPECT_TRUE(builder.TopoEditClearRepeatedLine(dataset));
            // The file database stores no record without geometry.
            std::vector<int> expected;
            for (int k : c.kept)
                if (ids[size_t(k)] != -1)
                    expected.push_back(ids[size_t(k)]);
            EXPECT_EQ(ReadIDs(*dataset), expected);
        }
    });
}

// The stored length decides between lines of the same vertices.
TEST(QlTopoClearRepeatedLine, StoredLengthsApartKeepBoth)
{
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Lengths", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        const std::vector<int> ids = CleanupTestWrite(*dataset, {kCleanupA, kCleanupA, kCleanupA});
        QlRecordset* rs = dataset->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        // The recordset must stand on the second record before Edit, and the change reaches the
        // dataset only with Update.
        ASSERT_TRUE(rs->SeekID(ids[1]));
        ASSERT_TRUE(rs->Edit());
        QlVariant length;
        ASSERT_TRUE(rs->GetFieldValue(QlString("VnLength"), length));
        // A provider may refuse the field when it is set or when the record is updated, and both
        // end in the skip. The change of 1e-10 is tiny beside the length of about 5.657, yet it is
        // enough to make the line count as different.
        if (!rs->SetFieldValue(QlString("VnLength"), QlVariant(length.ToDouble() + 1e-10)) || rs->Update() < 0) {
            // The skip returns from the lambda at once, so the recordset is released before it.
            dataset->ReleaseRecordset(rs);
            GTEST_SKIP() << "the provider keeps the length field to itself";
        }
        dataset->ReleaseRecordset(rs);
        CleanupTestBuilder builder;
        EXPECT_TRUE(builder.TopoEditClearRepeatedLine(dataset));
        // The second line differs in length from both others and stays. The third still has the
        // length of the first and goes, which shows that the comparison reaches past the neighbour
        // in between.
        EXPECT_EQ(ReadIDs(*dataset), (std::vector<int>{ids[0], ids[1]}));
    });
}

// Lines far from the origin, a record without geometry and a line outside
// the stored bounds: every centre finds a cell of the grid.
TEST(QlTopoClearRepeatedLine, CentresOutsideTheBounds)
{
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Far", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        const CleanupParts far = {{{1e6, 1e6}, {1e6 + 3, 1e6 + 1}}};
        const CleanupParts farther = {{{5e6, 5e6}, {5e6 + 3, 5e6 + 1}}};
        const std::vector<int> ids = CleanupTestWrite(*dataset, {far, {}, far, farther, farther});
        // The stored bounds are the extent of the line `far` alone. The two lines at 5e6 lie about
        // 4e6 outside them and still have to be recognised as copies of each other.
        dataset->SetBounds(QlRect2D(1e6, 1e6 + 1, 1e6 + 3, 1e6));
        CleanupTestBuilder builder;
        EXPECT_TRUE(builder.TopoEditClearRepeatedLine(dataset));
        std::vector<int> expected = {ids[0], ids[1], ids[3]};
        // A provider that stores no record without geometry gave -1 for the second line, and
        // ReadIDs cannot return that id. With such a record the result is the places 0, 1 and 3,
        // otherwise 0 and 3.
        expected.erase(std::remove(expected.begin(), expected.end(), -1), expected.end());
        EXPECT_EQ(ReadIDs(*dataset), expected);
    });
}

// 10^4 copies of one line: one stays.
TEST(QlTopoClearRepeatedLine, ManyCopiesOfOneLine)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    QlDatasetVector* dataset = store.NewDataset("Copies", QlDataset::Line);
    ASSERT_NE(dataset, nullptr);
    // All these lines share one centre, so sorting them by their centres cannot separate them and
    // the whole set meets in one place. This is the worst case for the search.
    const std::vector<CleanupParts> lines(10000, kCleanupA);
    const std::vector<int> ids = CleanupTestWrite(*dataset, lines);
    CleanupTestBuilder builder;
    EXPECT_TRUE(builder.TopoEditClearRepeatedLine(dataset));
    EXPECT_EQ(ReadIDs(*dataset), std::vector<int>{ids[0]});
}

// 10^4 lines, a tenth of them exact copies (half reversed) and as many
// near-copies: exactly the later copies go, every other record keeps its
// id, attributes and geometry.
TEST(QlTopoClearRepeatedLine, CopiesDataset)
{
    // The fixed seed gives the same lines on each run with the same standard library, so a failure
    // can be repeated. Both providers get the same list, since it is built once before
    // OnEachProvider.
    std::mt19937 random(78);
    std::uniform_real_distribution<double> coordinate(0, 1000);
    std::uniform_int_distribution<int> vertices(2, 6);
    std::vector<CleanupParts> lines;
    std::vector<bool> copy;
    const int originals = 8000;
    for (int i = 0; i < originals; ++i) {
        std::vector<QlPoint2D> points;
        // The number of vertices is drawn once, when the loop starts, and lies between 2 and 6.
        for (int n = vertices(random), k = 0; k < n; ++k)
            points.emplace_back(coordinate(random), coordinate(random));
        lines.push_back({points});
        copy.push_back(false);
    }
    std::uniform_int_distribution<int> pick(0, originals - 1);
    for (int i = 0; i < 2000; ++i) {
        // Taken by value, because the copy is reversed or shifted below while the line it came
        // from must stay as it is. Earlier insertions have moved the list, so the pick can also
        // hit a copy or a near-copy.
        CleanupParts parts = lines[size_t(pick(random))];
        if (i % 2 == 0) {
            if (i % 4 == 0)
                parts = CleanupTestReversed(parts);
            copy.push_back(true);
        } else {
            // The shifted vertex changes from one near-copy to the next: i = 1 moves the first
            // vertex, i = 3 the second, and the remainder wraps around at the end of a short line.
            // Ends and inner vertices both get their turn.
            parts[0][size_t(i / 2) % parts[0].size()].x += 1e-6;  // a near-copy
            copy.push_back(false);
        }
        // The place lies anywhere from 4000 up to the end of the list, the end included. A copy
        // can therefore land before its original as well as after it.
        const size_t at = size_t(std::uniform_int_distribution<int>(originals / 2, int(lines.size()))(random));
        lines.insert(lines.begin() + long(at), parts);
        copy.insert(copy.begin() + long(at), copy.back());
        copy.pop_back();
    }
    // A copy inserted before its original is the one kept: the later of
    // each group goes.
    std::vector<bool> goes(lines.size(), false);
    // The key of a line is the smaller of its two point lists, forwards and backwards, so both
    // directions give the same key. The points (3,4)(1,2) give 3,4,1,2 and 1,2,3,4, and the second
    // is the key either way.
    std::set<std::vector<double>> seen;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<double> forwards, backwards;
        for (const QlPoint2D& p : lines[i][0])
            forwards.insert(forwards.end(), {p.x, p.y});
        const CleanupParts reversed = CleanupTestReversed(lines[i]);
        for (const QlPoint2D& p : reversed[0])
            backwards.insert(backwards.end(), {p.x, p.y});
        // The insertion fails when the key is already there, which marks the line as a later copy.
        // This also covers two near-copies that happen to be equal, without relying on how the
        // lines were made.
        goes[i] = !seen.insert(std::min(forwards, backwards)).second;
    }
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("CopiesMixed", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        const std::vector<int> ids = CleanupTestWrite(*dataset, lines);
        {
            QlRecordset* rs = dataset->Query(QlQueryDef());
            ASSERT_NE(rs, nullptr);
            // Every seventh record gets its own place in the list as its user id, so a value that
            // moved to another record would show up below.
            for (size_t i = 0; i < ids.size(); i += 7) {
                ASSERT_TRUE(rs->SeekID(ids[i]));
                ASSERT_TRUE(rs->Edit());
                ASSERT_TRUE(rs->SetFieldValue(QlString("VnUserID"), QlVariant(int(i))));
                ASSERT_GE(rs->Update(), 0);
            }
            dataset->ReleaseRecordset(rs);
        }
        // The node-snap tolerance is a thousand times the shift of 1e-6 in the near-copies, and
        // these must stay nevertheless.
        CleanupTestBuilder builder(0, 1e-3);
        EXPECT_TRUE(builder.TopoEditClearRepeatedLine(dataset));
        std::vector<CleanupTestRecord> records = CleanupTestRead(*dataset);
        // Runs through the records read back while i runs through the lines written, and only
        // moves on for lines that stay. The final comparison of k with the number of records
        // catches copies that were left over.
        size_t k = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (goes[i])
                continue;
            ASSERT_LT(k, records.size());
            EXPECT_EQ(records[k].id, ids[i]);
            EXPECT_TRUE(CleanupTestSame(records[k].parts, lines[i])) << "record " << ids[i];
            ++k;
        }
        EXPECT_EQ(k, records.size());
        QlRecordset* rs = dataset->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        for (size_t i = 0; i < ids.size(); i += 7) {
            if (goes[i])
                continue;
            ASSERT_TRUE(rs->SeekID(ids[i]));
            QlVariant user;
            ASSERT_TRUE(rs->GetFieldValue(QlString("VnUserID"), user));
            EXPECT_EQ(user.ToInt(), int(i));
        }
        dataset->ReleaseRecordset(rs);
    });
}

TEST(QlTopoClearRedundanceVertex, RefusedTolerancesAndDatasets)
{
    // The dataset is null here as well, so each of these calls has two reasons to be refused; the
    // loop below tests the tolerances alone on a dataset with a line.
    for (double tolerance : {0.0, -1.0, kNaN}) {
        CleanupTestBuilder builder(tolerance);
        EXPECT_FALSE(builder.TopoEditClearRedundanceVertex(nullptr));
    }
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Tolerances", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        const std::vector<int> ids = CleanupTestWrite(*dataset, {kCleanupA});
        for (double tolerance : {0.0, -1.0, kNaN}) {
            CleanupTestBuilder builder(tolerance);
            EXPECT_FALSE(builder.TopoEditClearRedundanceVertex(dataset));
            // A refused call must leave the geometry as it was, so the line is read again after
            // each tolerance and compared exactly.
            const auto records = CleanupTestRead(*dataset);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_TRUE(CleanupTestSame(records[0].parts, kCleanupA));
        }
        QlDatasetVector* empty = store.NewDataset("NoLines", QlDataset::Line);
        ASSERT_NE(empty, nullptr);
        // The tolerance is valid here, so the false result comes from the dataset having no
        // records.
        CleanupTestBuilder builder(1);
        EXPECT_FALSE(builder.TopoEditClearRedundanceVertex(empty));
    });
}

TEST(QlTopoClearRedundanceVertex, EdgeCases)
{
    struct Case {
        const char* name;
        CleanupParts line;
        // Thinning goes from the last kept vertex. With tolerance 1 and x at 0, 0.6, 1.2, 1.8, 2.4
        // and 5, the vertex 0.6 goes, 1.2 stays, 1.8 is only 0.6 further and goes, 2.4 and 5 stay.
        // Comparing neighbours instead would drop all the inner vertices up to 2.4.
        CleanupParts expected;  // empty: deleted
    };
    // The end point is never given up while the part survives: from 0, 2 and 2.5 the vertex 2 is
    // kept first, then replaced by 2.5, which lies only 0.5 away. A part needs two vertices, so
    // one that shrinks to its first vertex is dropped, and a line without parts is deleted.
    const std::vector<Case> cases = {
        {"a vertex at the tolerance goes", {{{0, 0}, {1, 0}, {3, 0}}}, {{{0, 0}, {3, 0}}}},
        {"a vertex just beyond stays", {{{0, 0}, {1.000001, 0}, {3, 0}}}, {{{0, 0}, {1.000001, 0}, {3, 0}}}},
        {"distances from the last kept vertex",
         {{{0, 0}, {0.6, 0}, {1.2, 0}, {1.8, 0}, {2.4, 0}, {5, 0}}},
         {{{0, 0}, {1.2, 0}, {2.4, 0}, {5, 0}}}},
        {"the end point takes the last kept place", {{{0, 0}, {2, 0}, {2.5, 0}}}, {{{0, 0}, {2.5, 0}}}},
        {"a line within the tolerance of its first vertex goes", {{{0, 0}, {0.5, 0}, {0.2, 0.3}}}, {}},
        {"parts are thinned apart",
         {{{0, 0}, {0.5, 0}, {3, 0}}, {{10, 0}, {10.5, 0}, {13, 0}}},
         {{{0, 0}, {3, 0}}, {{10, 0}, {13, 0}}}},
        {"a part thinned to one vertex goes", {{{0, 0}, {5, 0}}, {{10, 0}, {10.5, 0}}}, {{{0, 0}, {5, 0}}}},
        {"every part thinned away deletes the line", {{{0, 0}, {0.5, 0}}, {{10, 0}, {10.5, 0}}}, {}},
    };
    OnEachProvider([&](Store& store) {
        int number = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string name = "Thin" + std::to_string(number++);
            QlDatasetVector* dataset = store.NewDataset(name.c_str(), QlDataset::Line);
            ASSERT_NE(dataset, nullptr);
            // The line in front has its vertices 2 apart, beyond the tolerance of 1, so it must
            // come through unchanged while its neighbour is thinned or deleted.
            const std::vector<int> ids = CleanupTestWrite(*dataset, {kCleanupB, c.line});
            ASSERT_EQ(ids.size(), 2u);
            CleanupTestBuilder builder(1);
            EXPECT_TRUE(builder.TopoEditClearRedundanceVertex(dataset));
            EXPECT_FALSE(dataset->IsOpen());
            const auto records = CleanupTestRead(*dataset);
            ASSERT_EQ(records.size(), c.expected.empty() ? 1u : 2u);
            EXPECT_EQ(records[0].id, ids[0]);
            EXPECT_TRUE(CleanupTestSame(records[0].parts, kCleanupB));
            // The second record was deleted in these cases, so there is nothing to read at place
            // 1.
            if (c.expected.empty())
                continue;
            EXPECT_EQ(records[1].id, ids[1]);
            EXPECT_TRUE(CleanupTestSame(records[1].parts, c.expected));
        }
    });
}

// A huge tolerance thins every line away; the attributes of kept lines
// stay; a line needing no change keeps its record as it was.
TEST(QlTopoClearRedundanceVertex, HugeToleranceAndUntouchedRecords)
{
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Huge", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        CleanupTestWrite(*dataset, {kCleanupA, kCleanupB});
        // The square of 1e300 overflows a double to infinity, and the lines must still be thinned
        // to nothing.
        CleanupTestBuilder huge(1e300);
        EXPECT_TRUE(huge.TopoEditClearRedundanceVertex(dataset));
        EXPECT_TRUE(ReadIDs(*dataset).empty());

        QlDatasetVector* kept = store.NewDataset("Untouched", QlDataset::Line);
        ASSERT_NE(kept, nullptr);
        const std::vector<int> ids = CleanupTestWrite(*kept, {kCleanupB, {{{0, 0}, {0.5, 0}, {3, 0}}}});
        // A length the provider would not write itself marks the record.
        QlRecordset* rs = kept->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        for (int id : ids) {
            ASSERT_TRUE(rs->SeekID(id));
            ASSERT_TRUE(rs->Edit());
            ASSERT_TRUE(rs->SetFieldValue(QlString("VnUserID"), QlVariant(id + 100)));
            // The result is not checked, since a provider may keep this field to itself; whether
            // the value was taken is found out by reading it back below.
            rs->SetFieldValue(QlString("VnLength"), QlVariant(-7.0));
            ASSERT_GE(rs->Update(), 0);
        }
        kept->ReleaseRecordset(rs);
        CleanupTestBuilder builder(1);
        EXPECT_TRUE(builder.TopoEditClearRedundanceVertex(kept));
        kept->Open();
        rs = kept->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        QlVariant user, length;
        ASSERT_TRUE(rs->SeekID(ids[0]));
        ASSERT_TRUE(rs->GetFieldValue(QlString("VnLength"), length));
        // The first line needs no thinning, so a provider that accepted -7 must still show it. Had
        // the record been written again, the length would have been renewed.
        const double untouched = length.ToDouble();
        ASSERT_TRUE(rs->SeekID(ids[1]));
        ASSERT_TRUE(rs->GetFieldValue(QlString("VnUserID"), user));
        EXPECT_EQ(user.ToInt(), ids[1] + 100);
        ASSERT_TRUE(rs->GetFieldValue(QlString("VnLength"), length));
        kept->ReleaseRecordset(rs);
        // The second line lost its vertex at 0.5 and runs from (0, 0) to (3, 0), so its length is
        // 3 after the write.
        if (untouched == -7.0)
            EXPECT_DOUBLE_EQ(length.ToDouble(), 3.0);  // rewritten
        else
            GTEST_SKIP() << "the provider keeps the length field to itself";
    });
}

// A file database opened read-only refuses every write: the operations stop
// with false and a record 11030, and nothing changes.
TEST(QlTopoCleanupRefusedWrites, ReadOnlyFileDatabase)
{
    PrivateFolder folder;
    ASSERT_TRUE(folder.IsValid());
    // The lines give both operations something to write: the third is a copy of the first, the
    // second loses a vertex, and the fourth would be deleted. Without such work no write would be
    // tried and none refused.
    const SourcePtr source = ReadOnlyLines(folder, [&](QlDatasetVector& dataset) {
        CleanupTestWrite(dataset, {kCleanupA, {{{0, 0}, {0.5, 0}, {3, 0}}}, kCleanupA, {{{0, 0}, {0.5, 0}}}});
    });
    ASSERT_NE(source, nullptr);
    QlDatasetVector* dataset = LinesOf(*source);
    const std::vector<int> before = ReadIDs(*dataset);
    ASSERT_EQ(before.size(), 4u);
    auto refused = [&](const std::function<unsigned char()>& work) {
        // Starts as 1, so the check for false holds only if the operation really returned it.
        unsigned char result = 1;
        int records = 0;
        for (const QlLogItem& item : Logged([&] { result = work(); }))
            records += item.m_nResID == 11030;
        EXPECT_FALSE(result);
        EXPECT_GE(records, 1);
        EXPECT_EQ(ReadIDs(*dataset), before);
    };
    CleanupTestBuilder builder(1);
    refused([&] { return builder.TopoEditClearRepeatedLine(dataset); });
    refused([&] { return builder.TopoEditClearRedundanceVertex(dataset); });
    source->Close();
}

// A dataset without the length field: the lengths come from the lines.
TEST(QlTopoClearRepeatedLine, DatasetWithoutLengthField)
{
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Drawing", QlDataset::CAD);
        if (!dataset)
            GTEST_SKIP() << "the provider makes no CAD dataset";
        const std::vector<int> ids =
            CleanupTestWrite(*dataset, {kCleanupA, kCleanupAOther, CleanupTestReversed(kCleanupA), kCleanupB});
        // The expected ids are taken from fixed places of this list, so each line must have been
        // stored.
        ASSERT_EQ(std::count(ids.begin(), ids.end(), -1), 0);
        QlRecordset* rs = dataset->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        QlVariant length;
        // Makes sure of the condition under test: if the dataset had the field, the stored lengths
        // would be used and nothing would be shown.
        EXPECT_FALSE(rs->GetFieldValue(QlString("VnLength"), length));
        dataset->ReleaseRecordset(rs);
        CleanupTestBuilder builder;
        EXPECT_TRUE(builder.TopoEditClearRepeatedLine(dataset));
        // The second zigzag has the same length as the first but other vertices and stays; only
        // the reversed copy goes.
        EXPECT_EQ(ReadIDs(*dataset), (std::vector<int>{ids[0], ids[1], ids[3]}));
    });
}
