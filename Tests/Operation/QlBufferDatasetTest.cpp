// The dataset buffers and SaveOutLine on the temporary workspace and the
// file database.
#include "Operation/QlBuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Geometry/QlGeoLine.h"
#include "TopoTestKit.h"

using namespace Qel;
using namespace TopoTestKit;

namespace {

// The using-declaration republishes SaveOutLine as public, so a test can call it as
// BufferDatasetAccess::SaveOutLine without creating a buffer object.
class BufferDatasetAccess : public QlBuffer {
public:
    using QlBuffer::SaveOutLine;
};

// The areas of the dataset's records in query order (-1: no geometry).
std::vector<double> BufferDatasetAreas(QlDatasetVector& dataset)
{
    // A failed query gives an empty vector, so callers check the size before they index into it.
    std::vector<double> areas;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return areas;
    // One pointer serves all records: GetGeometry takes it by reference, and the single delete
    // after the loop frees what it last held. With no records it is still null, which delete
    // accepts.
    QlGeometry* g = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        areas.push_back(rs->GetGeometry(g) && g ? g->GetArea() : -1);
    delete g;
    dataset.ReleaseRecordset(rs);
    return areas;
}

// Lines of lengths 10, 20 and 30 along y = 0, 10, 20; on the workspace a
// record without geometry after the first (the file database stores no
// line record without one).
QlDatasetVector* BufferDatasetLines(Store& store)
{
    QlDatasetVector* lines = store.NewDataset("Lines", QlDataset::Line);
    if (!lines)
        return nullptr;
    QlQueryDef attributes;
    attributes.m_nOptions = QlQueryDef::Attribute;
    // The blank record makes four source records on the workspace against three on the file
    // database. The tests still expect the same three buffers from both, so a record without
    // geometry must add none.
    const bool blank = store.GetProvider() == Provider::Workspace;
    for (int i = 0; i < 3; ++i) {
        QlRecordset* rs = lines->Query(QlQueryDef());
        if (!rs)
            return nullptr;
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. The temporary line lives until the end of this statement, long enough
        // for Add. For i = 1 it runs from (0, 10) to (20, 10).
        EXPECT_GT(Add(*rs, Line({{0, 10.0 * i}, {10.0 * (i + 1), 10.0 * i}}).get()), 0);
        lines->ReleaseRecordset(rs);
        if (i == 0 && blank) {
            // The record without geometry is added through an attribute-only query, unlike the
            // lines.
            rs = lines->Query(attributes);
            if (!rs)
                return nullptr;
            EXPECT_GT(Add(*rs, nullptr), 0);
            lines->ReleaseRecordset(rs);
        }
    }
    return lines;
}

}  // namespace

TEST(QlBufferDataset, EachRecordBufferedInOrder)
{
    OnEachProvider([](Store& store) {
        QlBuffer::SetParam(1, 12);
        QlDatasetVector* lines = BufferDatasetLines(store);
        QlDatasetVector* result = store.NewDataset("Buffers", QlDataset::Region);
        ASSERT_TRUE(lines && result);
        // Closed on purpose, so that CreateBuffer has to open the source itself and the check
        // below can see whether it restores that state.
        lines->Close();
        ASSERT_TRUE(QlBuffer::CreateBuffer(lines, result, 0));
        EXPECT_FALSE(lines->IsOpen()) << "a closed source is closed again";
        // The two round ends of radius 1 together form a regular 24-gon, 12 segments per half
        // circle, with area 12 * sin(15°), about 3.106. The straight part adds length * 2, so the
        // first line gives 20 + 3.106.
        const double caps = 0.5 * 24 * std::sin(2 * M_PI / 24);
        const std::vector<double> areas = BufferDatasetAreas(*result);
        ASSERT_EQ(areas.size(), 3u);
        EXPECT_NEAR(areas[0], 20 + caps, 1e-6);
        EXPECT_NEAR(areas[1], 40 + caps, 1e-6);
        EXPECT_NEAR(areas[2], 60 + caps, 1e-6);

        // The two-distance form: flat ends, 1 on the left and 2 on the right.
        QlDatasetVector* flat = store.NewDataset("Flat", QlDataset::Region);
        ASSERT_TRUE(flat);
        ASSERT_TRUE(QlBuffer::CreateBuffer(lines, flat, 1, 2, 3, 0));
        const std::vector<double> flatAreas = BufferDatasetAreas(*flat);
        ASSERT_EQ(flatAreas.size(), 3u);
        // Length times the total width 1 + 2: 10 * 3 = 30 for the first line and 30 * 3 = 90 for
        // the last. Flat ends add nothing.
        EXPECT_NEAR(flatAreas[0], 30, 1e-9);
        EXPECT_NEAR(flatAreas[2], 90, 1e-9);
    });
}

// The union replaces only the records the call added; what the result
// held before stays.
TEST(QlBufferDataset, UnionKeepsTheCallersRecords)
{
    OnEachProvider([](Store& store) {
        QlBuffer::SetParam(6, 12);
        QlDatasetVector* lines = BufferDatasetLines(store);
        QlDatasetVector* result = store.NewDataset("Buffers", QlDataset::Region);
        ASSERT_TRUE(lines && result);
        // The square lies far from the buffers, which reach only to x = 36, so it can't touch them
        // and its area of 25 identifies it afterwards.
        Write(*result, [] {
            Shapes s;
            s.push_back(Square(100, 100, 5));
            return s;
        }());
        ASSERT_TRUE(QlBuffer::CreateBuffer(lines, result, 1));
        const std::vector<double> areas = BufferDatasetAreas(*result);
        // The caller's square plus one united region; without the union there would be four
        // records.
        ASSERT_EQ(areas.size(), 2u);
        EXPECT_NEAR(areas[0], 25, 1e-9);
        // Three overlapping capsules of radius 6 along y = 0, 10, 20.
        EXPECT_GT(areas[1], 12 * 30);
        EXPECT_LT(areas[1], 42 * 32);
        EXPECT_TRUE(lines->IsOpen()) << "an open source stays open";

        // Nothing to buffer (points without the circle template): nothing
        // added, nothing united, the result as it was.
        QlDatasetVector* points = store.NewDataset("Points", QlDataset::Point);
        ASSERT_TRUE(points);
        Write(*points, [] {
            Shapes s;
            s.push_back(Point(1, 1));
            return s;
        }());
        EXPECT_TRUE(QlBuffer::CreateBuffer(points, result, 1));
        EXPECT_EQ(BufferDatasetAreas(*result).size(), 2u);
        EXPECT_FALSE(QlBuffer::CreateBuffer(points, result, 1, 1, 3, 1)) << "points are refused";
    });
}

TEST(QlBufferDataset, RefusedArguments)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* lines = BufferDatasetLines(store);
        QlDatasetVector* other = store.NewDataset("Other", QlDataset::Line);
        ASSERT_TRUE(lines && other);
        EXPECT_FALSE(QlBuffer::CreateBuffer(lines, other, 0)) << "a line dataset as result";
        EXPECT_FALSE(QlBuffer::CreateBuffer(lines, other, 1, 1, 3, 0));
        // Both refusals must come before anything is written to the result.
        EXPECT_EQ(ReadIDs(*other).size(), 0u);
        // The unary plus turns each captureless lambda into a plain function pointer. Without it
        // the two lambdas would have different types and the braced list could not be deduced.
        for (auto call : {+[](QlDataset* a, QlDataset* b) { return QlBuffer::CreateBuffer(a, b, 0); },
                          +[](QlDataset* a, QlDataset* b) { return QlBuffer::CreateBuffer(a, b, 1, 1, 3, 0); }}) {
            const std::vector<QlLogItem> log = Logged([&] {
                EXPECT_FALSE(call(nullptr, lines));
                EXPECT_FALSE(call(lines, nullptr));
            });
            // One record per refused call, the null source first and the null result second, both
            // with the same ID.
            ASSERT_EQ(log.size(), 2u);
            EXPECT_EQ(log[0].m_nResID, 11001u);
            EXPECT_EQ(log[1].m_nResID, 11001u);
        }
    });
}

// A result dataset that refuses new records stops the buffer with false
// and a record.
TEST(QlBufferDataset, RefusedWriteIsReported)
{
    // Declared first and therefore destroyed last, after the store and the read-only source.
    PrivateFolder folder;
    ASSERT_TRUE(folder.IsValid());
    Store store(Provider::Workspace);
    QlDatasetVector* lines = BufferDatasetLines(store);
    ASSERT_TRUE(lines);
    SourcePtr readOnly = ReadOnlyDataset(folder, "Regions", QlDataset::Region, [](QlDatasetVector&) {});
    ASSERT_TRUE(readOnly);
    auto* regions = dynamic_cast<QlDatasetVector*>(readOnly->GetDataset(QlString("Regions")));
    ASSERT_TRUE(regions);
    // Starts as true so that the check below passes only if CreateBuffer really returned false.
    bool ok = true;
    const std::vector<QlLogItem> log = Logged([&] { ok = QlBuffer::CreateBuffer(lines, regions, 0); });
    EXPECT_FALSE(ok);
    // Must be fatal, since back() on an empty vector is undefined. Only the last record is
    // compared, so others may precede it.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().m_nResID, 30175u);
}

TEST(QlBufferDataset, SaveOutLineWritesEachPart)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* outlines = store.NewDataset("Outlines", QlDataset::Line);
        ASSERT_TRUE(outlines);
        const QlPoint2D points[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 2}, {0, 2}, {1, 3}};
        // The counts add up to the seven points and split them in order: the first two, the next
        // three and the last two.
        const int counts[] = {2, 3, 2};
        QlGeoLine line;
        ASSERT_TRUE(line.Make(points, counts, 3));
        ASSERT_TRUE(BufferDatasetAccess::SaveOutLine(outlines, &line));
        EXPECT_EQ(ReadIDs(*outlines).size(), 3u);
        // A null dataset or a null line counts as success with nothing to write, so the record
        // count below is still 3.
        EXPECT_TRUE(BufferDatasetAccess::SaveOutLine(nullptr, &line));
        EXPECT_TRUE(BufferDatasetAccess::SaveOutLine(outlines, nullptr));
        EXPECT_EQ(ReadIDs(*outlines).size(), 3u);
    });
}
