// The geometry store of the file database's recordset on an open dataset:
// hand-written records of every form, round trips over dataset types,
// geometries, codecs and compression, replacing, marking dead and
// restoring, the bounds readers, the R-tree build and records that lie.
#include "Base/QlCompress.h"
#include "Base/QlMemoryStream.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoLineM.h"
#include "KdbPlusEngine/KdbGeometryBlock.h"
#include "KdbPlusEngine/KdbGeometryTestUtil.h"
#include "KdbPlusEngine/KdbKillHarness.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"

#include <algorithm>
#include <functional>
#include <random>

namespace {

using namespace KdbTest;

// Gives the data block that the library's own writer produces, which serves both as the body of
// hand-made images and as the yardstick in ExpectSame. A failed save is recorded as a test
// failure, but the block is still returned, so the caller goes on with whatever it holds.
FileBytes Block(const QlGeometry& g, QlDataCodec::CodecType codec = QlDataCodec::encRaw)
{
    FileBytes block;
    EXPECT_TRUE(KdbGeometryBlock::Save(g, codec, codec != QlDataCodec::encRaw, block));
    return block;
}

// Packs a block the way a zipped body holds it, but without the unpacked size in front. The images
// write that integer themselves, which is why their body size is the packed size plus 4.
FileBytes Zip(const FileBytes& block)
{
    FileBytes out(block.size() * 2 + 64);
    // n goes in as the room available and comes back as the packed size, which the resize below
    // relies on. Twice the input plus 64 bytes leaves room even for a block that grows when
    // packed.
    unsigned int n = unsigned(out.size());
    EXPECT_TRUE(QlCompress::Zip(out.data(), n, block.data(), unsigned(block.size()), 8));
    out.resize(n);
    return out;
}

// A line of a few points repeated: its blocks compress well.
std::unique_ptr<QlGeometry> PatternLine(int n, double dx = 0)
{
    std::vector<QlPoint2D> points;
    // The x values run 0, 1.5, 3, 4.5 and the y values 0, 2, so the points repeat every four. dx
    // shifts the whole line and keeps the pattern.
    for (int i = 0; i < n; ++i)
        points.emplace_back(dx + (i % 4) * 1.5, (i % 2) * 2.0);
    auto line = std::make_unique<QlGeoLine>();
    line->Make(points.data(), n);
    return line;
}

// Three 60-point lines shifted by 0, 1 and 2. The pointers are released into the compound, so they
// must not be freed here as well.
std::unique_ptr<QlGeometry> PatternCompound()
{
    auto compound = std::make_unique<QlGeoCompound>();
    for (int i = 0; i < 3; ++i)
        compound->AddCompound(PatternLine(60, i).release(), false);
    return compound;
}

std::unique_ptr<QlGeometry> Styled(std::unique_ptr<QlGeometry> g, const QlStyle& style)
{
    g->SetStyle(&style);
    return g;
}

// The third value grows by 10 a point while x grows by 1 and y cycles through 0, 1, 2, so a mix-up
// of the three values shows in the block comparison.
std::unique_ptr<QlGeometry> MakeLineM(int n)
{
    std::vector<QlPoint3D> points;
    for (int i = 0; i < n; ++i)
        points.push_back(QlPoint3D{i * 1.0, (i % 3) * 1.0, i * 10.0});
    auto line = std::make_unique<QlGeoLineM>();
    line->Make(points.data(), n);
    return line;
}

// The geometries are the same: their uncoded blocks are equal, or, for a
// coded one, its points lie within a quantisation step of the other's.
void ExpectSame(const QlGeometry& want, const QlGeometry& got, bool coded, const std::string& at)
{
    // The ASSERT lines leave this helper but not the test that called it, so a caller goes on
    // after a mismatch here. The type is checked first because the coded branch casts both
    // geometries on the strength of it.
    ASSERT_EQ(want.GetType(), got.GetType()) << at;
    if (!coded) {
        EXPECT_EQ(Block(want), Block(got)) << at;
    } else {
        // A reference cast throws when the geometry has no parts, so coded may be true just for
        // the types IsCoded lets through, lines and regions.
        const auto& a = dynamic_cast<const QlGeoParts&>(want);
        const auto& b = dynamic_cast<const QlGeoParts&>(got);
        ASSERT_EQ(a.GetPointCount(), b.GetPointCount()) << at;
        const QlRect2D r = want.GetBounds();
        const double step = std::max(r.Width(), r.Height()) / 65535 * 1.0001;
        // All points are reached through the pointer of part 0, so this needs geometries of one
        // part or parts stored one after another. An empty line skips the loop and passes on its
        // type and its count of 0.
        for (int i = 0; i < a.GetPointCount(); ++i) {
            EXPECT_NEAR(a.GetPoints(0)[i].x, b.GetPoints(0)[i].x, step) << at << " point " << i;
            EXPECT_NEAR(a.GetPoints(0)[i].y, b.GetPoints(0)[i].y, step) << at << " point " << i;
        }
    }
    // Both must have a style or both must lack one; without this check the comparison below could
    // dereference a null style.
    ASSERT_EQ(want.GetStyle() != nullptr, got.GetStyle() != nullptr) << at;
    if (want.GetStyle()) {
        EXPECT_TRUE(QlStyle::IsSameDimensionStyle(*want.GetStyle(), *got.GetStyle(), want.GetDimension())) << at;
    }
}

// Tells whether a geometry comes back rounded. The codec of the dataset is not enough: a compound
// in a dataset with codec encWord is still stored uncoded, so it must match to the byte.
bool IsCoded(QlDataCodec::CodecType codec, const QlGeometry& g)
{
    return (codec == QlDataCodec::encWord || codec == QlDataCodec::encDWord) &&
           (g.GetType() == QlGeometry::GeoLine || g.GetType() == QlGeometry::GeoRegion);
}

// An open dataset of its own with a recordset on it.
struct Store {
    // Makes a database for this store alone. own is declared before db because members are
    // initialised in the order of their declaration and db binds to *own. On destruction the
    // recordset goes first and the database last.
    Store(const char* tag, QlDataset::DatasetType type, QlDataCodec::CodecType codec = QlDataCodec::encRaw,
          int options = 0)
        : own(std::make_unique<Database>(tag)), db(*own)
    {
        Make("G", type, codec, options);
    }
    // A dataset named name in a database that outlives the store.
    Store(Database& shared, const char* name, QlDataset::DatasetType type, QlDataCodec::CodecType codec, int options)
        : db(shared)
    {
        Make(name, type, codec, options);
    }
    // Both constructors end here. If the dataset cannot be created or opened, recordset stays null
    // and ok() is false, so a test must check ok() before it uses any other method.
    void Make(const char* name, QlDataset::DatasetType type, QlDataCodec::CodecType codec, int options)
    {
        QlDatasetVectorInfo info;
        info.m_strName = name;
        info.m_nType = type;
        info.m_nOptions = options;
        info.m_nCodecType = codec;
        info.m_bounds = QlRect2D(-50, 100, 200, -50);
        // The index bounds equal the dataset's bounds. The R-tree test expects this same rectangle
        // from the quadtree after reopening, so changing it here means changing it there.
        info.m_indexBounds = info.m_bounds;
        dataset = static_cast<QlKdbPlusDatasetVector*>(db.source.CreateDatasetVector(info));
        if (dataset && dataset->Open())
            recordset = std::make_unique<QlKdbPlusRecordset>(dataset);
    }
    bool ok() const { return recordset != nullptr; }
    QlFileLogical& File() { return *dataset->GetGeometryFile(); }
    int Count() { return dataset->GetIndexFile().GetCount(); }
    // Appends through the recordset under the next identifier. Identifiers count from 1 and
    // entries from 0, so record id sits at index id - 1. A dead entry keeps its place in the
    // count, so its identifier is not handed out again.
    int Add(const QlGeometry& g)
    {
        const int id = Count() + 1;
        return recordset->AppendGeometryRecord(id, g) ? id : -1;
    }
    // A record image at the end of "Geometry", entry id = next.
    int Put(const FileBytes& image)
    {
        // This goes around the recordset: the bytes land in the file as given and an index entry
        // points at them, so a record the writer would not make can be put before the reader.
        const int id = Count() + 1;
        const int at = int(File().SeekToEnd());
        File().Write(image.data(), unsigned(image.size()));
        return dataset->AddNewIDandPos(id, at) ? id : -1;
    }
    std::unique_ptr<QlGeometry> Read(int id)
    {
        QlGeometry* g = nullptr;
        // The current index is set first because the geometry takes its identifier from the
        // current entry and not from the record's head. Without it the read would carry the
        // identifier of whichever entry was current before.
        recordset->SetCurrentIndex(id - 1);
        const bool ok = recordset->GetGeometryDirectly(dataset->GetGeoPosByID(id), g);
        // The pointer is taken over whether or not the read succeeded, so a geometry left behind
        // by a failed read is freed too.
        std::unique_ptr<QlGeometry> held(g);
        return ok ? std::move(held) : nullptr;
    }
    FileBytes Bytes(int position, unsigned int n)
    {
        FileBytes bytes(n);
        File().Seek(position, 0);
        // Shrunk to what was really read, so a request running past the end of the file gives
        // fewer bytes. The fixture test uses this to see that nothing follows a record.
        bytes.resize(File().Read(bytes.data(), n));
        return bytes;
    }
    uint32_t FlagsAt(int position)
    {
        // A head is 16 bytes made of four integers: identifier, geometry type, flags and body
        // size. The flags are therefore at offset 8. With fewer than 16 bytes left the answer is
        // all ones.
        const FileBytes head = Bytes(position, 16);
        return head.size() == 16 ? KdbBytes::GetU32(head.data() + 8) : 0xFFFFFFFFu;
    }

    std::unique_ptr<Database> own;
    Database& db;
    QlKdbPlusDatasetVector* dataset = nullptr;
    std::unique_ptr<QlKdbPlusRecordset> recordset;
};

// ---- Hand-written records ----------------------------------------------------------

struct FixtureCase {
    const char* name;
    QlDataset::DatasetType type;
    QlDataCodec::CodecType codec;
    int options;
    std::function<std::unique_ptr<QlGeometry>()> make;
    // Builds the expected record from the geometry, since the body size and the bounds in the head
    // depend on it.
    std::function<FileBytes(const QlGeometry&)> image;
    bool writerMakesIt;  // the writer stores exactly these bytes
};

TEST(KdbGeometryStore, HandWrittenRecordsOfEachFormReadBack)
{
    const QlStyle style = LineStyle();
    auto styleFields = [&](int dimension) {
        QlMemoryStream s;
        s.Open(QlStreamStore, 64);
        style.Save(s, dimension);
        // The first 4 bytes of the saved style are left out because the image writes the style
        // length, 12, in their place.
        return FileBytes(s.GetData() + 4, s.GetData() + s.GetPosition());
    };
    // The flag values add up from 1 for dead, 8 for stored bounds, 0x10 for a style, 0x20 for a
    // zipped body and 0x100 for a coded one. So 0x128 is a zipped, coded body with bounds, and
    // 0x18 is bounds with a style. In a CAD dataset lines and regions carry a style length even
    // when it is 0, while a compound has none.
    const FixtureCase cases[] = {
        {"point", QlDataset::Point, QlDataCodec::encRaw, 0, [] { return MakePoint(1.5, -2.25); },
         [](const QlGeometry&) { return Image().F64(1.5).F64(-2.25).bytes; }, true},
        {"uncoded line", QlDataset::Line, QlDataCodec::encRaw, 0, [] { return MakeLine(7); },
         [](const QlGeometry& g) {
             const FileBytes b = Block(g);
             return Image().Head(99, 3, 8, int(b.size())).Rect(g.GetBounds()).Raw(b).bytes;
         },
         true},
        {"region, codec 2", QlDataset::Region, QlDataCodec::encWord, 0, [] { return MakeRegion(20); },
         [](const QlGeometry& g) {
             const FileBytes b = Block(g, QlDataCodec::encWord);
             return Image().Head(99, 5, 0x108, int(b.size())).Rect(g.GetBounds()).Raw(b).bytes;
         },
         true},
        {"region, codec 4", QlDataset::Region, QlDataCodec::encDWord, 0, [] { return MakeRegion(20); },
         [](const QlGeometry& g) {
             const FileBytes b = Block(g, QlDataCodec::encDWord);
             return Image().Head(99, 5, 0x108, int(b.size())).Rect(g.GetBounds()).Raw(b).bytes;
         },
         true},
        {"zipped coded line", QlDataset::Line, QlDataCodec::encWord, 2, [] { return PatternLine(400); },
         [](const QlGeometry& g) {
             const FileBytes b = Block(g, QlDataCodec::encWord), z = Zip(b);
             return Image().Head(99, 3, 0x128, int(z.size() + 4)).Rect(g.GetBounds()).I32(int(b.size())).Raw(z).bytes;
         },
         true},
        {"zipped uncoded compound", QlDataset::CAD, QlDataCodec::encWord, 2, [] { return PatternCompound(); },
         [](const QlGeometry& g) {
             const FileBytes b = Block(g), z = Zip(b);
             return Image().Head(99, 1000, 0x28, int(z.size() + 4)).Rect(g.GetBounds()).I32(int(b.size())).Raw(z).bytes;
         },
         true},
        {"CAD line with a line style", QlDataset::CAD, QlDataCodec::encRaw, 0,
         [&] { return Styled(MakeLine(5), style); },
         [&](const QlGeometry& g) {
             const FileBytes b = Block(g);
             return Image().Head(99, 3, 0x18, int(b.size())).Rect(g.GetBounds()).I32(12).Raw(styleFields(1)).Raw(b).bytes;
         },
         true},
        {"CAD region without style", QlDataset::CAD, QlDataCodec::encRaw, 0, [] { return MakeRegion(9); },
         [](const QlGeometry& g) {
             const FileBytes b = Block(g);
             return Image().Head(99, 5, 8, int(b.size())).Rect(g.GetBounds()).I32(0).Raw(b).bytes;
         },
         true},
        {"CAD compound", QlDataset::CAD, QlDataCodec::encRaw, 0, [] { return MakeCompound(2); },
         [](const QlGeometry& g) {
             const FileBytes b = Block(g);
             return Image().Head(99, 1000, 8, int(b.size())).Rect(g.GetBounds()).Raw(b).bytes;
         },
         true},
        {"dead line", QlDataset::Line, QlDataCodec::encRaw, 0, [] { return MakeLine(4); },
         [](const QlGeometry& g) {
             const FileBytes b = Block(g);
             return Image().Head(99, 3, 9, int(b.size())).Rect(g.GetBounds()).Raw(b).bytes;
         },
         false},
    };
    Database db("fixture");
    ASSERT_TRUE(db.ok);
    int made = 0;
    // Each case gets a dataset of its own, F1, F2 and so on, in one shared database, as type,
    // codec and options belong to the dataset.
    for (const FixtureCase& c : cases) {
        const std::string name = "F" + std::to_string(++made);
        Store store(db, name.c_str(), c.type, c.codec, c.options);
        ASSERT_TRUE(store.ok()) << c.name;
        const std::unique_ptr<QlGeometry> want = c.make();
        const FileBytes image = c.image(*want);
        // An entry before it, so that the identifier read back is the entry's.
        ASSERT_EQ(store.Add(*MakePoint(0, 0)), 1) << c.name;
        const int id = store.Put(image);
        ASSERT_EQ(id, 2) << c.name;
        const std::unique_ptr<QlGeometry> got = store.Read(id);
        ASSERT_TRUE(got) << c.name;
        // The hand-written heads say 99 but the entry says 2, so this shows that the index entry
        // decides the identifier.
        EXPECT_EQ(got->GetID(), 2) << c.name;
        ExpectSame(*want, *got, IsCoded(c.codec, *want), c.name);
        // A point is stored bare, as two doubles with no head, flags or bounds.
        if (c.type == QlDataset::Point) {
            EXPECT_EQ(image.size(), 16u);
        }
        // The dead line is left out because a freshly appended record does not carry the dead
        // flag. It still reads back above, so the flag alone does not make the reader refuse a
        // record.
        if (c.writerMakesIt) {
            const int at = int(store.File().GetLength());
            want->SetID(99);  // a headed record names the feature, not the geometry's identifier
            ASSERT_EQ(store.Add(*want), 3) << c.name;
            // The image was written with identifier 99 and the writer stores 3, so the first
            // integer of the head is replaced before comparing. A bare point has no identifier,
            // and writing one there would spoil its x value.
            FileBytes written = image;
            if (c.type != QlDataset::Point)
                KdbBytes::PutI32(written.data(), 3);
            // One byte more than the image is asked for. Had the writer stored anything beyond the
            // record, the result would be longer than the image and the comparison would fail.
            EXPECT_EQ(store.Bytes(at, unsigned(image.size() + 1)), written) << c.name;
        }
    }
}

// ---- Bodies ------------------------------------------------------------------------------

TEST(KdbGeometryStore, BodiesAreZippedOnlyFrom64BytesAndWhenTheySaveAFifth)
{
    CustomTypes custom;
    Store store("compress", QlDataset::CAD, QlDataCodec::encRaw, 2);
    ASSERT_TRUE(store.ok());
    // A fixed seed gives the same noise on every run, so the incompressible case cannot change its
    // outcome by chance.
    std::mt19937 random(7);
    struct {
        size_t payload;  // the block is 4 bytes more
        bool noise;
        // With the 4 extra bytes, payloads of 59 and 60 make blocks of 63 and 64, one on each side
        // of the lower limit. The 1000-byte block of noise is large enough but does not shrink,
        // while the same size in zeros does.
        bool zipped;
    } const cases[] = {{59, false, false}, {60, false, true}, {996, true, false}, {996, false, true}};
    for (const auto& c : cases) {
        TestBlob blob;
        blob.payload.resize(c.payload);
        if (c.noise)
            for (auto& b : blob.payload)
                b = static_cast<unsigned char>(random());
        // Starts as true so that a call which forgets to set it is noticed in the cases that must
        // not be zipped.
        bool zipped = true;
        int unpacked = 0;
        store.recordset->SetPendingGeometry(&blob);
        // A positive result is the size of the body prepared in the work buffer. 0 means that the
        // body was not zipped and, for an uncoded geometry, nothing was prepared there. -1 stands
        // for failure, as the next test shows.
        const int n = store.recordset->CompressGeometryData(zipped, unpacked);
        EXPECT_EQ(zipped, c.zipped) << c.payload;
        EXPECT_EQ(unpacked, int(c.payload + 4)) << c.payload;
        if (c.zipped)
            EXPECT_TRUE(n > 0 && n < 0.8 * unpacked) << c.payload;
        else
            EXPECT_EQ(n, 0) << c.payload;
        // Whatever the body, it reads back.
        const int id = store.Add(blob);
        ASSERT_GT(id, 0);
        const std::unique_ptr<QlGeometry> back = store.Read(id);
        ASSERT_TRUE(back);
        EXPECT_EQ(static_cast<TestBlob&>(*back).payload, blob.payload);
    }
    // The buffer is kept between calls and grows in whole steps. All four small blobs fit into the
    // first step.
    EXPECT_EQ(store.recordset->GetWorkBufferSize(), QlKdbPlusRecordset::WorkBufferStep);
    TestBlob large;
    // A run of equal bytes packs to a small fraction of its size, yet the buffer grows to two
    // steps, so its size follows the unpacked body and not the packed result.
    large.payload.assign(600000, 1);
    bool zipped = false;
    int unpacked = 0;
    ASSERT_GT(store.recordset->CompressGeometryData(large, zipped, unpacked), 0);
    EXPECT_EQ(store.recordset->GetWorkBufferSize(), 2 * QlKdbPlusRecordset::WorkBufferStep);
    store.recordset->FreeWorkBuffer();
    EXPECT_EQ(store.recordset->GetWorkBufferSize(), 0u);
}

TEST(KdbGeometryStore, CodedBodiesAreCopiedIntoTheWorkBuffer)
{
    Store store("coded", QlDataset::Line, QlDataCodec::encWord);
    ASSERT_TRUE(store.ok());
    const std::unique_ptr<QlGeometry> line = MakeLine(30);
    bool zipped = true;
    int unpacked = 0;
    // This overload takes the geometry directly and needs no pending one. The dataset does not
    // compress, yet the result is the body size and not 0, because the coded body must be held
    // somewhere. A positive size thus does not by itself mean zipped; the flag has to be looked
    // at.
    const int n = store.recordset->CompressGeometryData(*line, zipped, unpacked);
    const FileBytes coded = Block(*line, QlDataCodec::encWord);
    ASSERT_EQ(n, int(coded.size()));
    EXPECT_FALSE(zipped);
    EXPECT_EQ(unpacked, n);
    // The buffer can be larger than the body, so just the first n bytes count.
    EXPECT_EQ(FileBytes(store.recordset->GetWorkBuffer(), store.recordset->GetWorkBuffer() + n), coded);
    // Without a pending geometry there is nothing to prepare.
    store.recordset->SetPendingGeometry(nullptr);
    EXPECT_EQ(store.recordset->CompressGeometryData(zipped, unpacked), -1);
}

// ---- Round trips ---------------------------------------------------------------------------

TEST(KdbGeometryStore, EveryFormReadsBackWhatItWrote)
{
    const QlStyle style = LineStyle();
    QlStyle marker;
    marker.SetMarkerStyle(4);
    marker.SetMarkerSize(2.5);
    using Maker = std::function<std::unique_ptr<QlGeometry>()>;
    // The makers of one dataset are also each other's replacements, so their sizes differ on
    // purpose: the lines have 6, 300 and 0 points. The CAD list mixes types, with and without
    // styles, so a replacement there changes the form of the record too.
    const struct {
        QlDataset::DatasetType type;
        std::vector<Maker> makers;
    } datasets[] = {
        {QlDataset::Point, {[] { return MakePoint(3, 4); }}},
        {QlDataset::Line, {[] { return MakeLine(6); }, [] { return PatternLine(300); }, [] { return MakeLine(0); }}},
        {QlDataset::Network, {[] { return MakeLine(8); }}},
        {QlDataset::Region, {[] { return MakeRegion(12); }, [] { return MakeRegion(400); }}},
        {QlDataset::Text, {[] { return MakeText("a label"); }}},
        {QlDataset::LineM, {[] { return MakeLineM(5); }, [] { return MakeLineM(300); }}},
        {QlDataset::CAD,
         {[&] { return Styled(MakeLine(6), style); }, [] { return MakeRegion(300); },
          [&] { return Styled(MakePoint(1, 2), marker); }, [] { return MakeText("cad"); },
          [] { return PatternCompound(); }, [] { return PatternLine(300); }}},
    };
    Database db("roundtrip");
    ASSERT_TRUE(db.ok);
    int made = 0;
    // Three codecs times two option values give six datasets for each of the seven types, 42 in
    // all. Options value 2 is the one that turns compression on.
    for (const auto& d : datasets)
        for (QlDataCodec::CodecType codec : {QlDataCodec::encRaw, QlDataCodec::encWord, QlDataCodec::encDWord})
            for (int options : {0, 2}) {
                const std::string name = "G" + std::to_string(++made);
                Store store(db, name.c_str(), d.type, codec, options);
                ASSERT_TRUE(store.ok());
                std::vector<std::unique_ptr<QlGeometry>> written;
                for (const Maker& make : d.makers) {
                    written.push_back(make());
                    // The identifier given must equal the number of geometries written so far,
                    // which ties written[i] to record i + 1 in the loop below.
                    ASSERT_EQ(store.Add(*written.back()), int(written.size()));
                }
                // Replaced by the next one of the list: every record moves or
                // is rewritten in place, through the compressing path.
                const size_t n = written.size();
                for (size_t i = 0; i < n; ++i) {
                    const std::string at = "type " + std::to_string(d.type) + " codec " + std::to_string(codec) +
                                           " options " + std::to_string(options) + " geometry " + std::to_string(i);
                    const std::unique_ptr<QlGeometry> got = store.Read(int(i + 1));
                    ASSERT_TRUE(got) << at;
                    ExpectSame(*written[i], *got, IsCoded(codec, *written[i]), at);
                    // The last geometry is followed by the first. For the lines this means 6
                    // points become 300, 300 become 0 and 0 become 6. A list with a single maker
                    // replaces the geometry with an equal one.
                    written.push_back(d.makers[(i + 1) % n]());
                    ASSERT_TRUE(store.recordset->ReplaceGeometryRecord(int(i), *written.back())) << at;
                    const std::unique_ptr<QlGeometry> replaced = store.Read(int(i + 1));
                    ASSERT_TRUE(replaced) << at;
                    ExpectSame(*written.back(), *replaced, IsCoded(codec, *written.back()), at + " replaced");
                }
            }
}

TEST(KdbGeometryStore, ThreeDimensionalTypesReadBackWhatTheyWrite)
{
    CustomTypes custom;
    auto pointZ = [](double x, double z) {
        auto p = std::make_unique<TestPointZ>();
        p->Make(x, 2);
        p->z = z;
        return std::unique_ptr<QlGeometry>(std::move(p));
    };
    auto pointGL = [](double x, unsigned colour) {
        auto p = std::make_unique<TestPointGL>();
        p->Make(x, 3);
        p->colour = colour;
        return std::unique_ptr<QlGeometry>(std::move(p));
    };
    const struct {
        QlDataset::DatasetType type;
        // True for the point types, whose record has neither head nor bounds.
        bool bare;
        // The argument sets the size of lines and regions: a line gets 3 + 5i points, so 0, 1, 2
        // and 6 give 3, 8, 13 and 33. For points it changes just the values, and the record keeps
        // its length.
        std::function<std::unique_ptr<QlGeometry>(int)> make;
    } cases[] = {
        {QlDataset::PointZ, true, [&](int i) { return pointZ(i, 10.5 * i); }},
        {QlDataset::PointGL, true, [&](int i) { return pointGL(i, 0xFF00u + unsigned(i)); }},
        {QlDataset::LineZ, false, [](int i) { return MakeLine(3 + 5 * i, 0, 0, new TestLineZ); }},
        {QlDataset::RegionZ, false, [](int i) { return MakeRegion(4 + 5 * i, 0, 0, new TestRegionZ); }},
    };
    for (const auto& c : cases) {
        const std::string at = "type " + std::to_string(c.type);
        Store store("threed", c.type);
        ASSERT_TRUE(store.ok()) << at;
        const std::unique_ptr<QlGeometry> first = c.make(1), second = c.make(2);
        ASSERT_EQ(store.Add(*first), 1) << at;
        ASSERT_EQ(store.Add(*second), 2) << at;
        // A bare record is the data block alone; a headed one has no z pair.
        const FileBytes block = Block(*first);
        // The head of 16 bytes plus the bounds as four doubles. Records are appended back to back,
        // so the distance between two positions is the length of the first record.
        const unsigned int headed = 16 + 32;
        EXPECT_EQ(store.dataset->GetGeoPosByID(2) - store.dataset->GetGeoPosByID(1),
                  int(block.size() + (c.bare ? 0 : headed)))
            << at;
        for (int id : {1, 2}) {
            const std::unique_ptr<QlGeometry> got = store.Read(id);
            ASSERT_TRUE(got) << at;
            ExpectSame(id == 1 ? *first : *second, *got, false, at);
        }
        QlRect2D bounds;
        // Both start at 1 so that a reader which leaves them untouched does not pass for one that
        // sets 0.
        double minZ = 1, maxZ = 1;
        ASSERT_TRUE(store.recordset->GetGeometryBoundsDirectly(store.dataset->GetGeoPosByID(2), bounds, minZ, maxZ))
            << at;
        EXPECT_EQ(bounds, second->GetBounds()) << at;
        EXPECT_EQ(minZ, 0);
        // Replaced by a longer and by a shorter geometry; the first record
        // is not touched by the longer second one.
        const std::unique_ptr<QlGeometry> longer = c.make(6);
        const int before = store.dataset->GetGeoPosByID(2);
        ASSERT_TRUE(store.recordset->ReplaceGeometryRecord(1, *longer)) << at;
        const std::unique_ptr<QlGeometry> back = store.Read(2);
        ASSERT_TRUE(back) << at;
        ExpectSame(*longer, *back, false, at);
        // A longer line or region cannot stay in the old place, so its position has to grow. For
        // the points the replacement is no longer than the old record, and no move is required of
        // them here.
        if (!c.bare) {
            EXPECT_GT(store.dataset->GetGeoPosByID(2), before) << at;
        }
        ASSERT_TRUE(store.recordset->ReplaceGeometryRecord(0, *c.make(0))) << at;
        // Both records are read again, as a replacement written over the wrong bytes would show in
        // the neighbour.
        ExpectSame(*c.make(0), *store.Read(1), false, at);
        ExpectSame(*longer, *store.Read(2), false, at);
        // Marked dead and restored like any record of its form.
        ASSERT_TRUE(store.recordset->MarkGeometryDead(1)) << at;
        EXPECT_EQ(store.dataset->GetIDByIndex(0), -1);
        // Restoring takes the entry's index, the identifier to put back and the geometry. The
        // identifier has to be passed because marking dead has overwritten it with -1 in the
        // entry.
        ASSERT_TRUE(store.recordset->RestoreGeometryRecord(0, 1, *c.make(0))) << at;
        EXPECT_EQ(store.dataset->GetIDByIndex(0), 1);
    }
}

// ---- Replacing, marking dead, restoring -----------------------------------------------------

TEST(KdbGeometryStore, ReplacingAppendsTheRecordAndLeavesTheOldOneDead)
{
    const QlStyle style = LineStyle();
    using Maker = std::function<std::unique_ptr<QlGeometry>()>;
    const struct {
        const char* name;
        QlDataset::DatasetType type;
        Maker before, after;
    } cases[] = {
        {"shorter", QlDataset::Line, [] { return MakeLine(9); }, [] { return MakeLine(4); }},
        {"equal", QlDataset::Line, [] { return MakeLine(9); }, [] { return MakeLine(9, 50, 60); }},
        {"longer", QlDataset::Line, [] { return MakeLine(4); }, [] { return MakeLine(9); }},
        {"style added", QlDataset::CAD, [] { return MakeLine(4); }, [&] { return Styled(MakeLine(4), style); }},
        {"style removed", QlDataset::CAD, [&] { return Styled(MakeLine(4), style); }, [] { return MakeLine(4); }},
        {"point", QlDataset::Point, [] { return MakePoint(1, 1); }, [] { return MakePoint(7, 8); }},
    };
    Database db("replace");
    ASSERT_TRUE(db.ok);
    int made = 0;
    for (const auto& c : cases) {
        const std::string name = "R" + std::to_string(++made);
        Store store(db, name.c_str(), c.type, QlDataCodec::encRaw, 0);
        ASSERT_TRUE(store.ok()) << c.name;
        const std::unique_ptr<QlGeometry> before = c.before();
        ASSERT_EQ(store.Add(*before), 1);
        // A second record fixes where the first one ends, so the old bytes can be cut out below.
        // It also serves as the neighbour that must survive the replacement.
        ASSERT_EQ(store.Add(c.type == QlDataset::Point ? *MakePoint(2, 2) : *MakeLine(3)), 2);
        const int position = store.dataset->GetGeoPosByID(1);
        const unsigned int length = store.File().GetLength();
        const FileBytes old = store.Bytes(position, store.dataset->GetGeoPosByID(2) - position);
        const std::unique_ptr<QlGeometry> after = c.after();
        ASSERT_TRUE(store.recordset->ReplaceGeometryRecord(0, *after)) << c.name;
        // The new record starts where the file ended before. This holds for the shorter and equal
        // cases too, so the old space is not reused even when the new record would fit.
        EXPECT_EQ(store.dataset->GetGeoPosByID(1), int(length)) << c.name;
        // The old record is left as it was but for the dead flag of a head.
        FileBytes left = store.Bytes(position, unsigned(old.size()));
        if (c.type != QlDataset::Point) {
            EXPECT_EQ(store.FlagsAt(position) & 1, 1u) << c.name;
            // The dead flag is bit 0 of the flags, whose lowest byte is at offset 8. Clearing it
            // turns 9 back into 8, after which the whole old record must match. A point has no
            // head to mark, so its old bytes must match as they are.
            left[8] &= 0xFE;
        }
        EXPECT_EQ(left, old) << c.name;
        EXPECT_EQ(store.dataset->GetIDByIndex(0), 1) << c.name;
        const std::unique_ptr<QlGeometry> got = store.Read(1);
        ASSERT_TRUE(got) << c.name;
        ExpectSame(*after, *got, false, c.name);
        EXPECT_TRUE(store.Read(2)) << c.name;  // the neighbour is whole
    }
}

TEST(KdbGeometryStore, ABareRecordTakesOnlyTheDatasetsOwnType)
{
    Store store("baretype", QlDataset::Point);
    ASSERT_TRUE(store.ok());
    const unsigned int length = store.File().GetLength();
    // A bare record has no field for its geometry type, so a line stored here would be read back
    // as a point. The refusal must come before any write: neither the file length nor the entry
    // count may change.
    EXPECT_FALSE(store.recordset->AppendGeometryRecord(1, *MakeLine(3)));
    EXPECT_EQ(store.File().GetLength(), length);
    EXPECT_EQ(store.Count(), 0);
    ASSERT_EQ(store.Add(*MakePoint(1, 2)), 1);
    EXPECT_FALSE(store.recordset->ReplaceGeometryRecord(0, *MakeLine(3)));
    const std::unique_ptr<QlGeometry> kept = store.Read(1);
    ASSERT_TRUE(kept);
    ExpectSame(*MakePoint(1, 2), *kept, false, "kept");
}

TEST(KdbGeometryStore, DeadRecordsAreMarkedInHeadAndEntryAndRestoredAgain)
{
    for (QlDataset::DatasetType type : {QlDataset::Line, QlDataset::Point}) {
        Store store("dead", type);
        ASSERT_TRUE(store.ok());
        const std::unique_ptr<QlGeometry> g = type == QlDataset::Point ? MakePoint(5, 6) : MakeLine(5);
        ASSERT_EQ(store.Add(*g), 1);
        const int position = store.dataset->GetGeoPosByID(1);
        // The whole file is kept, not just the record, so the comparisons also catch a write
        // anywhere else in it.
        const FileBytes before = store.Bytes(0, store.File().GetLength());
        ASSERT_TRUE(store.recordset->MarkGeometryDead(1));
        EXPECT_EQ(store.dataset->GetIDByIndex(0), -1);
        // The dead entry loses its identifier but keeps its position; that is how restoring finds
        // the record again.
        EXPECT_EQ(store.dataset->GetGeoPosByIndex(0), position);
        EXPECT_FALSE(store.recordset->MarkGeometryDead(1));  // already dead
        // A point has no head to hold a flag, so its index entry alone says that it is dead and
        // the geometry file stays unchanged. A line goes from flags 8 to 9.
        if (type == QlDataset::Point)
            EXPECT_EQ(store.Bytes(0, store.File().GetLength()), before);
        else
            EXPECT_EQ(store.FlagsAt(position), 9u);
        const int keys = store.dataset->GetQTreeManager().GetKeyNum();
        ASSERT_TRUE(store.recordset->RestoreGeometryRecord(0, 1, *g));
        EXPECT_EQ(store.dataset->GetIDByIndex(0), 1);
        EXPECT_EQ(store.dataset->GetQTreeManager().GetKeyNum(), keys + 1);
        // Equal to the state before marking, so restoring clears the flag in place and appends no
        // second copy.
        EXPECT_EQ(store.Bytes(0, store.File().GetLength()), before);
        EXPECT_TRUE(store.dataset->IsSpatialIndexDirty());
        // Each key in the quadtree counts as a dirty record here, so the restored record raises
        // the count by one as well.
        EXPECT_EQ(store.dataset->GetDirtyRecordCount(), keys + 1);
    }
}

// ---- Bounds ----------------------------------------------------------------------------------

TEST(KdbGeometryStore, BoundsComeFromTheHeadWhenStoredAndFromTheRecordOtherwise)
{
    Store store("bounds", QlDataset::CAD);
    ASSERT_TRUE(store.ok());
    // Stored bounds in front of a body that does not load: only they are read.
    const QlRect2D stored(1, 9, 5, 2);
    // The head promises a body of 4 bytes, and they are there, holding -7. The record therefore
    // passes the size checks, and the reader fails when it loads the body.
    const int bad = store.Put(Image().Head(1, 3, 8, 4).Rect(stored).I32(0).I32(-7).bytes);
    // A point of a CAD dataset stores no bounds: the record is read.
    const int point = store.Add(*MakePoint(4, 5));
    QlRect2D bounds;
    // Both start at 3 so that the zeros expected below must have been written by the call.
    double minZ = 3, maxZ = 3;
    ASSERT_TRUE(store.recordset->GetGeometryBoundsDirectly(store.dataset->GetGeoPosByID(bad), bounds, minZ, maxZ));
    EXPECT_EQ(bounds, stored);
    EXPECT_EQ(minZ, 0);
    EXPECT_EQ(maxZ, 0);
    EXPECT_FALSE(store.Read(bad));
    ASSERT_TRUE(store.recordset->GetGeometryBoundsDirectly(store.dataset->GetGeoPosByID(point), bounds, minZ, maxZ));
    EXPECT_EQ(bounds, MakePoint(4, 5)->GetBounds());
    // Position 8 is below 16, where the first record starts.
    EXPECT_FALSE(store.recordset->GetGeometryBoundsDirectly(8, bounds, minZ, maxZ));

    // The current record's bounds: refused before the first record, without
    // the geometry option, at a position below 16 and when closed.
    QlQueryDef query;
    query.m_nOptions = QlQueryDef::Geometry;
    ASSERT_TRUE(store.recordset->Create(query));
    // Shows first that the call succeeds with a valid record and the geometry option. Each refusal
    // below then changes one condition and puts it back, so the refusal has one cause.
    store.recordset->SetCurrentIndex(point - 1);
    EXPECT_TRUE(store.recordset->GetGeometryBounds(bounds, minZ, maxZ));
    store.recordset->SetCurrentIndex(-1);
    EXPECT_FALSE(store.recordset->GetGeometryBounds(bounds, minZ, maxZ));
    // A third entry, index 2, that points below the first record.
    ASSERT_TRUE(store.dataset->AddNewIDandPos(3, 8));
    store.recordset->SetCurrentIndex(2);
    EXPECT_FALSE(store.recordset->GetGeometryBounds(bounds, minZ, maxZ));
    store.recordset->SetCurrentIndex(point - 1);
    query.m_nOptions = QlQueryDef::Attribute;
    store.recordset->SetQueryDef(query);
    EXPECT_FALSE(store.recordset->GetGeometryBounds(bounds, minZ, maxZ));
    // The geometry option is put back so that the last refusal is due to the closed dataset alone.
    query.m_nOptions = QlQueryDef::Geometry;
    store.recordset->SetQueryDef(query);
    store.dataset->Close();
    EXPECT_FALSE(store.recordset->GetGeometryBounds(bounds, minZ, maxZ));
}

// ---- R-tree build --------------------------------------------------------------------------

TEST(KdbGeometryStore, BuildingTheRTreeLoadsEveryLiveEntryByIndex)
{
    for (QlDataset::DatasetType type : {QlDataset::Point, QlDataset::Line}) {
        Store store("build", type);
        ASSERT_TRUE(store.ok());
        const int n = 40;
        for (int i = 0; i < n; ++i) {
            // The positions run from (0, 0) to (156, 78) and so start inside the dataset's bounds.
            const std::unique_ptr<QlGeometry> g = type == QlDataset::Point ? MakePoint(i * 4, i * 2)
                                                                           : MakeLine(3, i * 4, i * 2);
            ASSERT_EQ(store.Add(*g), i + 1);
            // Each record gets its row in the attribute table, so that the table, the index
            // entries and the object count agree when the dataset is saved and reopened.
            ASSERT_TRUE(store.db.source.Execute(("INSERT INTO [G] ([VnID]) VALUES (" + std::to_string(i + 1) + ")").c_str()));
        }
        ASSERT_TRUE(store.recordset->MarkGeometryDead(5));
        ASSERT_TRUE(store.db.source.Execute("DELETE FROM [G] WHERE [VnID] = 5"));
        // The object count is set by hand to the 39 live records, as the row was removed by plain
        // SQL.
        store.dataset->SetObjectCount(n - 1);
        QlQTreeManager& qtree = store.dataset->GetQTreeManager();
        // Adds an extra quadtree key for entry 0. If the build took its keys from the quadtree as
        // well as from the index entries, 0 could turn up twice in the list compared below.
        qtree.Add(qtree.GetIndex(QlRect2D(1, 2, 2, 1)), 0);

        QlSpatialIndexInfo none(IndexNone), rtree(IndexRTree), quad(IndexQuadTreeKey);
        EXPECT_FALSE(store.dataset->BuildSpatialIndex(quad));
        ASSERT_TRUE(store.dataset->BuildSpatialIndex(none));
        EXPECT_EQ(store.dataset->GetInfo()->GetIndexType(), IndexNone);
        ASSERT_TRUE(store.dataset->BuildSpatialIndex(rtree));
        EXPECT_EQ(store.dataset->GetInfo()->GetIndexType(), IndexRTree);
        EXPECT_FALSE(store.dataset->IsSpatialIndexDirty());
        EXPECT_EQ(store.dataset->GetDirtyRecordCount(), 0);
        // The second tree exists for lines and is absent for points.
        EXPECT_EQ(store.dataset->GetRTree().GetSecondTree() == nullptr, type == QlDataset::Point);

        // Collects the keys of the whole tree, sorted because the order of a query's results is
        // not part of the check. The dataset is a parameter so that the reopened one can be asked
        // in the same way.
        auto everything = [](QlKdbPlusDatasetVector& d) {
            QlArray<int> inside, partial;
            d.GetRTree().Query(QlRect2D(-1000, 1000, 1000, -1000), inside, partial);
            std::vector<int> keys(inside.GetData(), inside.GetData() + inside.GetSize());
            keys.insert(keys.end(), partial.GetData(), partial.GetData() + partial.GetSize());
            std::sort(keys.begin(), keys.end());
            return keys;
        };
        std::vector<int> want;
        for (int i = 0; i < n; ++i)
            if (i != 4)
                want.push_back(i);
        EXPECT_EQ(everything(*store.dataset), want);
        QlArray<int> inside, partial;
        // A small rectangle around (40, 20), where entry 10 was placed. A line may be reported as
        // inside or partial, so the two counts are added.
        store.dataset->GetRTree().Query(QlRect2D(39, 21, 41, 19), inside, partial);
        EXPECT_EQ(inside.GetSize() + partial.GetSize() >= 1, true);

        // Saved and reopened, the tree is the one built.
        ASSERT_TRUE(store.dataset->SaveInfo() && store.db.source.SaveInfo());
        ASSERT_TRUE(store.db.Reopen());
        // The dataset is fetched again by name after the reopening, and from here on the checks
        // use this pointer and not store.dataset.
        QlKdbPlusDatasetVector* again = store.db.Vector("G");
        ASSERT_TRUE(again && again->Open());
        EXPECT_EQ(everything(*again), want);
        EXPECT_EQ(again->GetDirtyRecordCount(), 0);
        EXPECT_EQ(again->GetQTreeManager().GetEntireBounds(), QlRect2D(-50, 100, 200, -50));
    }
}

// ---- Records that lie ------------------------------------------------------------------------

TEST(KdbGeometryStore, RecordsCutShortAtAnyLengthAreRefused)
{
    CustomTypes custom;
    const struct {
        QlDataset::DatasetType type;
        QlDataCodec::CodecType codec;
        int options;
        std::function<std::unique_ptr<QlGeometry>()> make;
    } cases[] = {
        {QlDataset::Point, QlDataCodec::encRaw, 0, [] { return MakePoint(1, 2); }},
        {QlDataset::Line, QlDataCodec::encRaw, 0, [] { return MakeLine(5); }},
        {QlDataset::Region, QlDataCodec::encWord, 0, [] { return MakeRegion(8); }},
        {QlDataset::Line, QlDataCodec::encWord, 2, [] { return PatternLine(200); }},
        {QlDataset::CAD, QlDataCodec::encRaw, 0, [] { return Styled(MakeLine(3), LineStyle()); }},
        {QlDataset::PointZ, QlDataCodec::encRaw, 0, [] {
             auto p = std::make_unique<TestPointZ>();
             p->z = 4;
             return std::unique_ptr<QlGeometry>(std::move(p));
         }},
    };
    Database db("cut");
    ASSERT_TRUE(db.ok);
    int made = 0;
    for (const auto& c : cases) {
        const std::string name = "C" + std::to_string(++made);
        Store store(db, name.c_str(), c.type, c.codec, c.options);
        ASSERT_TRUE(store.ok());
        ASSERT_EQ(store.Add(*c.make()), 1);
        const unsigned int length = store.File().GetLength();
        // The file is shortened by one byte at a time, so no cut has to be undone before the next.
        // It ends at 16, where the record starts and none of it is left. For a point the lengths
        // run from 31 down to 16.
        for (unsigned int cut = length - 1; cut >= 16; --cut) {
            store.File().SetLength(cut);
            EXPECT_FALSE(store.Read(1)) << "type " << c.type << " cut at " << cut;
            QlRect2D bounds;
            double z0, z1;
            // The bounds are refused even when their own bytes are intact and just the body is
            // short. The bounds reader thus checks the promised body size against the file, though
            // it does not load the body.
            EXPECT_FALSE(store.recordset->GetGeometryBoundsDirectly(16, bounds, z0, z1)) << cut;
        }
    }
}

TEST(KdbGeometryStore, HeadsThatLieAreRefused)
{
    const std::unique_ptr<QlGeometry> line = MakeLine(5);
    const FileBytes block = Block(*line);
    const QlRect2D bounds = line->GetBounds();
    // The true size of the uncoded block. The cases below go wrong relative to it, for example n +
    // 1 for a body one byte longer than the file and n + 8 for an unpacked size the data does not
    // fill.
    const int n = int(block.size());
    FileBytes garbage(40, 0x5A);
    const struct {
        const char* name;
        // One number covers one kind of refusal: 39180 for body sizes and a coded body without
        // bounds, 39181 for unpacking, 39182 for the style length and 39184 for the geometry type.
        int logged;  // the store's record; 0: the geometry's reader refuses
        QlDataset::DatasetType type;
        // In the ratio case a body size of 14 leaves 10 packed bytes, which zlib can expand to
        // roughly 10,000 bytes at most, while the record claims 0x7FFFFFF, about 134 million. In
        // the case under 4 bytes, a size of 2 leaves no room for the unpacked size itself.
        FileBytes image;
    } cases[] = {
        {"unknown geometry type", 39184, QlDataset::Line, Image().Head(1, 9999, 8, n).Rect(bounds).Raw(block).bytes},
        {"body beyond the file", 39180, QlDataset::Line, Image().Head(1, 3, 8, n + 1).Rect(bounds).Raw(block).bytes},
        {"body size above the limit", 39180, QlDataset::Line, Image().Head(1, 3, 8, 0x30000000).Rect(bounds).Raw(block).bytes},
        {"negative body size", 39180, QlDataset::Line, Image().Head(1, 3, 8, -4).Rect(bounds).Raw(block).bytes},
        {"zipped body under 4 bytes", 39181, QlDataset::Line, Image().Head(1, 3, 0x28, 2).Rect(bounds).I32(0).bytes},
        {"zlib garbage", 39181, QlDataset::Line, Image().Head(1, 3, 0x28, 44).Rect(bounds).I32(n).Raw(garbage).bytes},
        {"unpacked size beyond zlib's ratio", 39181, QlDataset::Line,
         Image().Head(1, 3, 0x28, 14).Rect(bounds).I32(0x7FFFFFF).Raw(Zip(block)).bytes},
        {"unpacked size that is not filled", 39181, QlDataset::Line, [&] {
             // Built in a lambda called on the spot, because the packed bytes are needed twice,
             // for the size in the head and for the body.
             const FileBytes z = Zip(block);
             return Image().Head(1, 3, 0x28, int(z.size() + 4)).Rect(bounds).I32(n + 8).Raw(z).bytes;
         }()},
        {"coded body without bounds", 39180, QlDataset::Line, Image().Head(1, 3, 0x100, n).Raw(block).bytes},
        {"style of 20 bytes", 39182, QlDataset::CAD, Image().Head(1, 3, 0x18, n).Rect(bounds).I32(20).Raw(garbage).Raw(block).bytes},
        {"negative style length", 39182, QlDataset::CAD, Image().Head(1, 3, 0x18, n).Rect(bounds).I32(-1).Raw(block).bytes},
        {"body that does not load", 0, QlDataset::Line, Image().Head(1, 3, 8, 40).Rect(bounds).Raw(garbage).bytes},
    };
    Database db("lies");
    ASSERT_TRUE(db.ok);
    int made = 0;
    for (const auto& c : cases) {
        const std::string name = "L" + std::to_string(++made);
        Store store(db, name.c_str(), c.type, QlDataCodec::encRaw, 0);
        ASSERT_TRUE(store.ok()) << c.name;
        const int id = store.Put(c.image);
        // The log is cleared after the record is put in place, so that what is counted comes from
        // the read alone.
        RestartLog();
        EXPECT_FALSE(store.Read(id)) << c.name;
        // The list must match exactly: one entry for a refusal by the store and none when the
        // geometry's own reader refuses.
        EXPECT_EQ(ProviderIds(), c.logged ? std::vector<int>{c.logged} : std::vector<int>{}) << c.name;
    }
    // Positions below the records or beyond the file.
    Store store("positions", QlDataset::Line);
    ASSERT_TRUE(store.ok());
    ASSERT_EQ(store.Add(*line), 1);
    // 15 is one below the first possible record and the file length is one past the last byte, so
    // both edges are tried along with values far outside.
    for (int position : {-1, 0, 15, int(store.File().GetLength()), 0x7FFFFFFF}) {
        QlGeometry* g = nullptr;
        RestartLog();
        EXPECT_FALSE(store.recordset->GetGeometryDirectly(position, g)) << position;
        EXPECT_EQ(ProviderIds(), std::vector<int>{39183}) << position;
        delete g;
    }
}

TEST(KdbGeometryStore, EveryFlagCombinationIsReadSafely)
{
    const std::unique_ptr<QlGeometry> region = MakeRegion(10);
    for (QlDataset::DatasetType type : {QlDataset::Region, QlDataset::CAD}) {
        Store store("flags", type, QlDataCodec::encWord);
        ASSERT_TRUE(store.ok());
        for (uint32_t flags = 0; flags < 32; ++flags) {
            // Spreads the five bits of the counter over the five flags. Counter 19, which is 1 + 2
            // + 16, becomes 1 + 8 + 0x100, or 0x109: dead, with bounds and coded. That one must be
            // readable.
            const uint32_t f = (flags & 1) | (flags & 2 ? 8 : 0) | (flags & 4 ? 0x10 : 0) | (flags & 8 ? 0x20 : 0) |
                               (flags & 16 ? 0x100 : 0);
            const FileBytes block = Block(*region, f & 0x100 ? QlDataCodec::encWord : QlDataCodec::encRaw);
            Image image;
            image.Head(1, 5, int(f), int(block.size()));
            if (f & 8)
                image.Rect(region->GetBounds());
            // A CAD region has its style length whether or not flag 0x10 is set. The length is 0
            // here, and the record must read back without a style even when the flag claims one.
            if (type == QlDataset::CAD)
                image.I32(0);
            image.Raw(block);
            const int id = store.Put(image.bytes);
            const std::unique_ptr<QlGeometry> got = store.Read(id);
            // What the reader can make sense of reads back whole.
            const bool readable = !(f & 0x20) && (!(f & 0x100) || (f & 8));
            EXPECT_EQ(bool(got), readable) << "flags " << f;
            if (got)
                ExpectSame(*region, *got, (f & 0x100) != 0, "flags " + std::to_string(f));
        }
    }
}

// ---- Kills ---------------------------------------------------------------------------------

TEST(KdbGeometryStore, AKillInsideAReplaceLeavesTheSavedRecord)
{
    Database db("killreplace");
    ASSERT_TRUE(db.ok);
    QlKdbPlusDatasetVector* dataset = db.Create("G", QlDataset::Line);
    ASSERT_TRUE(dataset && dataset->Open());
    // The replacement is shorter and would fit over the old record. Writing it there would leave a
    // damaged record after a kill halfway, and that is what the test looks for.
    const std::unique_ptr<QlGeometry> old = MakeLine(40), shorter = MakeLine(20, 70, 80);
    {
        QlKdbPlusRecordset recordset(dataset);
        ASSERT_TRUE(recordset.AppendGeometryRecord(1, *old));
    }
    ASSERT_TRUE(db.source.Execute("INSERT INTO [G] ([VnID]) VALUES (1)"));
    dataset->SetNextId(2);
    dataset->SetModifiedFlag(1);
    ASSERT_TRUE(dataset->SaveInfo() && db.source.SaveInfo());
    // Closed before the files are copied, so that the saved pair is complete on disk and the
    // script can open the database itself.
    db.source.Close();
    const std::string kdb = db.kdb, kdd = db.dir.File("d.kdd");
    const PairBytes saved(kdb, kdd);
    // Each run starts from the same saved pair of files, whatever the run before left in them.
    auto prepare = [&] { saved.Restore(); };
    // The work that gets interrupted: open the database, replace the record, save the dataset and
    // then the source. Each step that fails returns false, so such a run does not count as a
    // finished one.
    auto script = [&] {
        QlKdbPlusDataSource source;
        source.GetConnectionInfo().m_strServer = kdb.c_str();
        if (!source.Open())
            return false;
        auto* d = static_cast<QlKdbPlusDatasetVector*>(source.GetDataset(QlString("G")));
        if (!d || !d->Open())
            return false;
        QlKdbPlusRecordset recordset(d);
        if (!recordset.ReplaceGeometryRecord(0, *shorter))
            return false;
        d->SetModifiedFlag(1);
        const bool saved = d->SaveInfo() && source.SaveInfo();
        // The hook is set after both saves, and their outcome is already held in saved, so it
        // cannot affect what the script reports.
        Qel::QlFileDisk::SetWriteHook([](Qel::QlFileDisk::HookOperation, long long, long long) { return false; });
        return saved;
    };
    int before = 0, after = 0;
    KillSwitch::RunAll(prepare, script, kdb, [&](long long n, bool half, int code) {
        const std::string at = "write " + std::to_string(n) + (half ? " (half)" : "");
        // Any other exit code means that the script itself failed. The ASSERT lines leave this
        // callback for the current run and not the whole test.
        ASSERT_TRUE(code == KillSwitch::Finished || code == KillSwitch::Killed) << "exit " << code << " at " << at;
        ASSERT_TRUE(db.source.Open()) << at;
        QlKdbPlusDatasetVector* d = db.Vector("G");
        ASSERT_TRUE(d && d->Open()) << at;
        QlKdbPlusRecordset recordset(d);
        recordset.SetCurrentIndex(0);
        QlGeometry* g = nullptr;
        ASSERT_TRUE(recordset.GetGeometryDirectly(d->GetGeoPosByID(1), g)) << at;
        const std::unique_ptr<QlGeometry> got(g);
        // Just two outcomes are allowed, the old record or the new one in full. Anything that is
        // not the old block must equal the shorter line.
        if (Block(*got) == Block(*old)) {
            ++before;
            // The old record is acceptable after a kill, but a script that ran to its end must
            // have the new one in place.
            EXPECT_NE(code, KillSwitch::Finished) << at;
        } else {
            ++after;
            ExpectSame(*shorter, *got, false, at);
        }
        // Closed so that the next run can put the saved files back and open them.
        db.source.Close();
    });
    // Both outcomes must have occurred. If one count stayed at 0, the kills would all have fallen
    // on one side of the switch from the old record to the new, and the switch itself would be
    // untested.
    EXPECT_GT(before, 0);
    EXPECT_GT(after, 0);
}

}  // namespace
