// The file database's stored records: file headers and record heads, the data
// source's record, a dataset's vector record (plain and enciphered) and the
// raster record, byte for byte, with records cut short or of the wrong size.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "CompoundFile/QlFileLogical.h"
#include "CompoundFile/QlFolder.h"
#include "CompoundFile/QlStorehouse.h"
#include "CompoundFile/CompoundTestUtil.h"
#include "Engine/Rc4Reference.h"
#include "KdbPlusEngine/KdbCipher.h"
#include "KdbPlusEngine/KdbFileHeader.h"
#include "KdbPlusEngine/KdbRasterInfoRecord.h"
#include "KdbPlusEngine/KdbRecordHead.h"
#include "KdbPlusEngine/KdbTestBytes.h"
#include "KdbPlusEngine/KdbVectorInfoRecord.h"
#include "KdbPlusEngine/QlKdbDataSourceInfo.h"

using namespace KdbTest;

namespace {

// Identifiers that TakeIds hands back after a refused read. Source info, vector and raster reads
// log theirs under KdbRecordHead.cpp as well, so all their tests ask with the same file name and
// tell the two failures apart by number.
const int kCutShort = 39142, kWrongSize = 39143;
const char kHeadCpp[] = "KdbRecordHead.cpp";

using KdbRecords = RecordTest;

TEST_F(KdbRecords, FileHeadersOfEveryLogicalFile)
{
    // Each header is four 32-bit words, magic first, 16 bytes in all. The default header is the
    // odd one out: its magic is zero, yet its second word is still 2001999.
    const struct {
        KdbFileHeader header;
        Bytes bytes;
    } cases[] = {
        {KdbFileHeader::SourceInfo(), Le().Header("VnSI", 2001999, 1, 0).b},
        {KdbFileHeader::DatasetInfo(), Le().Header("VnDI", 5002003, 1, 0).b},
        {KdbFileHeader::Metadata(4), Le().Header("VnMD", 5002003, 1, 4).b},
        {KdbFileHeader::Geometry(77), Le().Header("VnGM", 5002003, 1, 77).b},
        {KdbFileHeader::IndexTree(), Le().Header("VnIN", 2001999, 1, 2).b},
        {KdbFileHeader::Index(9), Le().Header("VnIN", 2001999, 0, 9).b},
        {KdbFileHeader(), Le().U32(0).U32(2001999).U32(0).U32(0).b},
    };
    for (const auto& c : cases) {
        const Bytes written = Written([&](KdbWriter& w) { c.header.Write(w); });
        EXPECT_EQ(written, c.bytes);
        // Writing the header read back compares every stored word at once, without needing an
        // accessor for each.
        KdbFileHeader back;
        ASSERT_TRUE(ReadBytes(written, [&](KdbReader& r) { return back.Read(r); }));
        EXPECT_EQ(Written([&](KdbWriter& w) { back.Write(w); }), c.bytes);
    }
    EXPECT_TRUE(KdbFileHeader::Index(0).HasMagic("VnIN"));
    // A magic matches on all four characters; a shorter prefix of it does not count.
    EXPECT_FALSE(KdbFileHeader::Index(0).HasMagic("VnI"));
    EXPECT_FALSE(KdbFileHeader().HasMagic(""));
}

TEST_F(KdbRecords, HeadsReadAsWrittenAndNotWhenCutShort)
{
    // A default head has the id -1 and zeros elsewhere. The cut-short loop below relies on that -1
    // to show that a failed read left the head alone.
    const KdbRecordHead readOnly;
    EXPECT_EQ(Written([&](KdbWriter& w) { readOnly.Write(w); }), Le().Head(-1, 0, 0, 0).b);
    // The size has its top bit set, so a signed read would turn it negative. The head accepts it
    // as it stands; whether a size makes sense is decided by the record that is read next.
    const Bytes bytes = Le().Head(-1, 2015, 8, 0x80000001u).b;
    KdbRecordHead head;
    ASSERT_TRUE(ReadBytes(bytes, [&](KdbReader& r) { return head.Read(r); }));
    EXPECT_EQ(head.id, -1);
    EXPECT_EQ(head.kind, 2015u);
    EXPECT_EQ(head.flags, 8u);
    EXPECT_EQ(head.size, 0x80000001u);
    // Taking the identifiers also removes them, so this call empties the list and each pass of the
    // loop sees just the one it caused.
    TakeIds(kHeadCpp);
    for (size_t n = 0; n < KdbRecordHead::Size; ++n) {
        KdbRecordHead cut;
        // Receives what the reader still holds after the call. It must equal n: a head is taken
        // whole or not at all, even when some of its words are complete.
        unsigned int left = 0;
        EXPECT_FALSE(ReadBytes(Prefix(bytes, n), [&](KdbReader& r) { return cut.Read(r); }, &left)) << n;
        EXPECT_EQ(left, n) << "a failed read takes nothing";
        EXPECT_EQ(cut.id, -1);
        EXPECT_EQ(TakeIds(kHeadCpp), std::vector<int>{kCutShort}) << n;
    }
}

// "KdbInfo"/"Info": header, head, record.
Bytes SourceInfoFile(const QlKdbDataSourceInfo& info)
{
    return Written([&](KdbWriter& w) {
        KdbFileHeader::SourceInfo().Write(w);
        // Write puts the record's head before the record itself, so only the file header has to be
        // written separately.
        info.Write(w);
    });
}

// The record of such a file as the data source reads it.
bool ReadSourceInfo(const Bytes& file, QlKdbDataSourceInfo& info)
{
    return ReadBytes(file, [&](KdbReader& r) {
        KdbRecordHead head;
        // The order follows the file: the header is stepped over, then the head supplies the size
        // that bounds the record. A step that fails ends the chain, so the record is never read
        // with a size from a failed head.
        return r.Skip(KdbFileHeader::Size) && head.Read(r) && info.Read(r, head.size);
    });
}

TEST_F(KdbRecords, ANewSourceInfoWithADescription)
{
    QlKdbDataSourceInfo info;
    EXPECT_EQ(info.GetVersion(), 2001);
    EXPECT_EQ(info.GetDescription(), "");
    EXPECT_FALSE(info.IsModified());
    info.SetVersion(QlKdbDataSourceInfo::SourceVersion);
    EXPECT_TRUE(info.IsModified());
    info.SetDescription("abc");
    // The size 27 is 20 bytes of fixed words, 4 of text length and 3 of text. The version set
    // above lands in the record's second word as 5000, while the head's kind stays 2001.
    const Bytes expected = Le().Header("VnSI", 2001999, 1, 0)
                               .Head(0, 2001, 0, 27)
                               .U32(0).U32(5000).U32(0).U32(10000).U32(10000).U32(3)
                               .Text("abc")
                               .b;
    EXPECT_EQ(SourceInfoFile(info), expected);

    QlKdbDataSourceInfo back;
    ASSERT_TRUE(ReadSourceInfo(expected, back));
    // The modified flag tells of changes since loading, so a successful read leaves it off
    // although it fills the whole record.
    EXPECT_FALSE(back.IsModified());
    EXPECT_EQ(back.GetVersion(), 5000);
    EXPECT_EQ(back.GetDescription(), "abc");
    EXPECT_EQ(SourceInfoFile(back), expected);

    // Copies take the image and the modified flag.
    const QlKdbDataSourceInfo copy = info;
    EXPECT_TRUE(copy.IsModified());
    EXPECT_EQ(SourceInfoFile(copy), expected);
}

TEST_F(KdbRecords, SourceInfoDescriptionsAreBoundedByTheRecord)
{
    // The five fixed words, 20 bytes, are the smallest record accepted; the length and the text
    // after them may be missing.
    const Bytes fixed = Le().U32(0).U32(5000).U32(0).U32(10000).U32(10000).b;
    // The text is the smaller of the stated length and the bytes that follow the length word, and
    // ends at a zero. With length 5 and "abc" plus two zeros the answer is "abc"; with length 100
    // and four bytes left it is those four. A length of 2^32 - 1 must not be added to an offset in
    // 32 bits: 24 more would wrap to 23 and pass for a small end.
    const struct {
        const char* name;
        Bytes record;
        const char* description;
    } cases[] = {
        {"20 bytes", fixed, ""},
        {"length cut short", Prefix(Le().Raw(fixed).U32(3).b, 22), ""},
        {"length 0", Le().Raw(fixed).U32(0).b, ""},
        {"two zeros after the text", Le().Raw(fixed).U32(5).Text("abc").Zeros(2).b, "abc"},
        {"length past the record", Le().Raw(fixed).U32(100).Text("abcd").b, "abcd"},
        {"length of 2^32 - 1", Le().Raw(fixed).U32(0xFFFFFFFF).Text("xy").b, "xy"},
        {"length shorter than the bytes", Le().Raw(fixed).U32(2).Text("abcd").b, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QlKdbDataSourceInfo info;
        ASSERT_TRUE(ReadBytes(c.record, [&](KdbReader& r) { return info.Read(r, unsigned(c.record.size())); }));
        EXPECT_EQ(info.GetVersion(), 5000);
        EXPECT_EQ(info.GetDescription(), c.description);
        // Kept as read, so that it is written back unchanged.
        EXPECT_EQ(Bytes(info.GetImage(), info.GetImage() + info.GetImageSize()), c.record);
    }
    EXPECT_TRUE(TakeIds(kHeadCpp).empty());
}

TEST_F(KdbRecords, SourceInfoOfTheWrongSizeOrPastTheFileIsRefused)
{
    // A complete record of 25 bytes: 20 fixed, 4 of length, 1 of text. Its version 4999 differs
    // from the default, so a read that stored anything before failing would show.
    const Bytes record = Le().U32(0).U32(4999).U32(0).U32(10000).U32(10000).U32(1).Text("z").b;
    // A size below the 20 fixed bytes is wrong whatever the file holds. Any larger size is legal
    // in itself, so 25 with 24 bytes at hand, or a size past 2^31, is reported as cut short
    // instead.
    const struct {
        unsigned int size;
        size_t available;
        int id;
    } cases[] = {
        {0, record.size(), kWrongSize},
        {19, record.size(), kWrongSize},
        {25, 24, kCutShort},
        {0x80000000u, record.size(), kCutShort},
        {0xFFFFFFFFu, record.size(), kCutShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        QlKdbDataSourceInfo info;
        // Gives the object a state of its own, which a refused read must leave untouched.
        info.SetDescription("kept");
        EXPECT_FALSE(ReadBytes(Prefix(record, c.available), [&](KdbReader& r) { return info.Read(r, c.size); }));
        EXPECT_EQ(info.GetDescription(), "kept");
        EXPECT_EQ(info.GetVersion(), 2001);
        EXPECT_EQ(TakeIds(kHeadCpp), std::vector<int>{c.id});
    }
}

TEST_F(KdbRecords, ReplacingTheDescriptionKeepsOneLengthAndOneText)
{
    QlKdbDataSourceInfo info;
    info.SetDescription("a much longer description");
    info.SetDescription("xy");
    // The 25 characters of the first text leave nothing behind: the image shrinks to 20 + 4 + 2 =
    // 26 bytes, and the head's size follows it.
    EXPECT_EQ(Bytes(info.GetImage(), info.GetImage() + info.GetImageSize()),
              Le().U32(0).U32(2001).U32(0).U32(10000).U32(10000).U32(2).Text("xy").b);
    EXPECT_EQ(info.GetHead().size, 26u);
    info.SetDescription("");
    // An emptied description keeps its length word, holding 0, so the image is 24 bytes and does
    // not fall back to the bare 20.
    EXPECT_EQ(info.GetImageSize(), 24u);
    EXPECT_EQ(info.GetDescription(), "");
}

// A line dataset's record: charset 134, next identifier 1, the key of "abc".
KdbVectorInfoRecord LineRecord()
{
    KdbVectorInfoRecord r = KdbVectorInfoRecord::New(134);
    r.type = 3;
    r.nextId = 1;
    r.SetKey(KdbCipher::KeyOf("abc"));
    return r;
}

Bytes LineInfoFile()
{
    // The file is 16 bytes of header, 16 of head and 160 of record, 192 together. Charset 134 is
    // 0x86 and sits in the second byte of the options, giving 0x8600. The key 0x1850C004 is split
    // into its upper and lower 16 bits, each in a 32-bit word.
    return Le().Header("VnDI", 5002003, 1, 0)
        .Head(0, 2003, 0, 160)
        .I32(3).U32(0x8600).I32(0).I32(0).I32(1).I32(0).I32(0x1850).I32(0xC004)
        .Zeros(160 - 32)
        .b;
}

TEST_F(KdbRecords, ALineDatasetInfoPlainAndEnciphered)
{
    const Bytes plain = LineInfoFile();
    ASSERT_EQ(plain.size(), KdbVectorInfoRecord::InfoSize);
    // SaveInfo writes header, head and record in one go and takes no length, so the buffer must
    // have InfoSize bytes beforehand.
    Bytes saved(KdbVectorInfoRecord::InfoSize);
    LineRecord().SaveInfo(saved.data());
    EXPECT_EQ(saved, plain);

    KdbVectorInfoRecord back;
    ASSERT_TRUE(ReadBytes(plain, [&](KdbReader& r) { return back.ReadInfo(r); }));
    EXPECT_EQ(back.type, 3);
    EXPECT_EQ(back.GetCharset(), 134);
    EXPECT_EQ(back.GetKey(), 0x1850C004u);

    // Enciphered: the plain bytes XOR the first 192 bytes of RC4 of the key.
    const Bytes stream = Rc4Reference::Stream(Rc4Reference::KeyBytes(0x1850C004), plain.size());
    Bytes expected = plain;
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] ^= stream[i];
    Bytes file = plain;
    KdbCipher::Apply(file.data(), unsigned(file.size()), "abc");
    EXPECT_EQ(file, expected);
    // XOR with the same stream undoes itself, so a second pass deciphers. Doing it with "ABC" also
    // shows that the case of the letters does not change the key.
    KdbCipher::Apply(file.data(), unsigned(file.size()), "ABC");
    EXPECT_EQ(file, plain);
    KdbCipher::Apply(file.data(), unsigned(file.size()), "");
    EXPECT_EQ(file, plain);

    // Beyond the stream's 255 bytes nothing changes.
    Bytes longer(300, 0x11);
    KdbCipher::Apply(longer.data(), unsigned(longer.size()), "abc");
    EXPECT_EQ(Bytes(longer.begin() + 255, longer.end()), Bytes(45, 0x11));
    EXPECT_EQ(KdbCipher::KeyOf(""), 0u);
}

TEST_F(KdbRecords, EveryVectorFieldHasItsOffset)
{
    // The integers all differ from one another, and so do the doubles, so two fields that traded
    // offsets would change the image.
    KdbVectorInfoRecord r;
    r.type = 5;
    r.options = 0xFFFF8604u;
    r.largestId = -2;
    r.objectCount = 7;
    r.nextId = 8;
    r.reservedInt = 9;
    r.keyHigh = 0x1234;
    r.keyLow = -1;
    // The corners are stored in the constructor's order, with bottom last, and are not sorted or
    // normalised on the way.
    r.bounds = QlRect2D(1, 4, 3, 2);
    r.minZ = -5;
    r.maxZ = 6;
    r.indexBounds = QlRect2D(-1, 14, 13, -12);
    r.nodeSnapCopy = 0.5;
    r.toleranceDangle = 0.25;
    r.toleranceNodeSnap = 0.125;
    r.toleranceSmallPolygon = 1e-3;
    r.toleranceGrain = std::nan("");
    r.codecType = 11;
    r.tail = 42;
    // A NaN equals nothing, itself included, so its bits are copied out and compared as bytes; a
    // load and save must keep them exactly.
    double grain = r.toleranceGrain;
    uint64_t nanBits;
    std::memcpy(&nanBits, &grain, 8);
    // Eight words, fifteen doubles and two words: 32 + 120 + 8 = 160 bytes, with no padding
    // between them.
    const Bytes expected = Le().I32(5).U32(0xFFFF8604u).I32(-2).I32(7).I32(8).I32(9).I32(0x1234).I32(-1)
                               .F64(1).F64(4).F64(3).F64(2).F64(-5).F64(6)
                               .F64(-1).F64(14).F64(13).F64(-12)
                               .F64(0.5).F64(0.25).F64(0.125).F64(1e-3).Bits(nanBits)
                               .I32(11).I32(42)
                               .b;
    Bytes image(KdbVectorInfoRecord::Size);
    r.Save(image.data());
    EXPECT_EQ(image, expected);
    // Only the lower 16 bits of each key word count. The low word is -1, and without the mask its
    // sign bits would overwrite the 0x1234 above it.
    EXPECT_EQ(r.GetKey(), 0x1234FFFFu);
    EXPECT_EQ(r.GetCharset(), 0x86);

    KdbVectorInfoRecord back;
    back.Load(expected.data());
    Bytes again(KdbVectorInfoRecord::Size);
    back.Save(again.data());
    EXPECT_EQ(again, expected);
    EXPECT_EQ(back.indexBounds.bottom, -12);

    // Only the second byte of the options is replaced: 250 is 0xFA, so 0xFFFF8604 becomes
    // 0xFFFFFA04 and the other flags survive.
    back.SetCharset(250);
    EXPECT_EQ(back.options, 0xFFFFFA04u);
    back.SetKey(0xFFFFFFFFu);
    // SetKey stores each half as a positive number, 65535 and not -1, although GetKey would read
    // both the same.
    EXPECT_EQ(back.keyHigh, 0xFFFF);
    EXPECT_EQ(back.keyLow, 0xFFFF);
}

TEST_F(KdbRecords, NextIdentifierOfAVectorRecord)
{
    // The identifier taken is the larger of nextId and largestId + 1, so a stale nextId never
    // repeats one in use: 3 with 10 gives 11, while 12 with 10 stays 12.
    const struct {
        int next, largest, taken;
    } cases[] = {
        {3, 10, 11}, {10, 10, 11}, {12, 10, 12}, {0, 0, 1}, {1, 0, 1}, {-5, -9, -5}, {INT_MIN, INT_MAX - 1, INT_MAX},
    };
    for (const auto& c : cases) {
        KdbVectorInfoRecord r;
        r.nextId = c.next;
        r.largestId = c.largest;
        int next = 0;
        ASSERT_TRUE(r.TakeNextId(next)) << c.next << " " << c.largest;
        EXPECT_EQ(next, c.taken);
    }
    // With INT_MAX in use there is no number after it, and adding one would overflow. The call
    // refuses even though nextId is a harmless 5, and leaves the caller's variable alone.
    KdbVectorInfoRecord full;
    full.largestId = INT_MAX;
    full.nextId = 5;
    int next = 17;
    EXPECT_FALSE(full.TakeNextId(next));
    EXPECT_EQ(next, 17);
    EXPECT_EQ(TakeIds("KdbVectorInfoRecord.cpp"), std::vector<int>{39146});
}

TEST_F(KdbRecords, FixedSizeRecordsCutShortOrOfAnotherSizeAreRefused)
{
    // The vector record through its "Info", the raster record behind its head.
    const Bytes info = LineInfoFile();
    // The cuts fall in the header, the head and the record in turn. Each must yield exactly one
    // identifier and leave the type at its marker of 99.
    for (size_t n = 0; n < info.size(); ++n) {
        KdbVectorInfoRecord r;
        r.type = 99;
        EXPECT_FALSE(ReadBytes(Prefix(info, n), [&](KdbReader& in) { return r.ReadInfo(in); })) << n;
        EXPECT_EQ(r.type, 99);
        EXPECT_EQ(TakeIds(kHeadCpp), std::vector<int>{kCutShort}) << n;
    }
    const Bytes raster = Written([](KdbWriter& w) { KdbRasterInfoRecord().Write(w); });
    ASSERT_EQ(raster.size(), 16u + KdbRasterInfoRecord::Size);
    // Samples of the cut: nothing, one byte short of the head, the head alone, one byte of the
    // record, its middle, and one byte short of the end.
    for (size_t n : {size_t(0), size_t(15), size_t(16), size_t(17), size_t(3000), raster.size() - 1}) {
        KdbRasterInfoRecord r;
        r.width = 99;
        EXPECT_FALSE(ReadBytes(Prefix(raster, n), [&](KdbReader& in) { return r.Read(in); })) << n;
        EXPECT_EQ(r.width, 99);
        EXPECT_EQ(TakeIds(kHeadCpp), std::vector<int>{kCutShort}) << n;
    }

    // A record of fixed size accepts its own size and no other, and checks it before asking how
    // much is left: 0x80000000 is a wrong size here, whereas the source info, whose size varies,
    // calls it cut short. The size 6624 is the raster record's own.
    for (uint32_t size : {0u, 159u, 161u, 6624u, 0x80000000u, 0xFFFFFFFFu}) {
        Bytes wrong = Le().Head(0, 2003, 0, size).Zeros(7000).b;
        KdbVectorInfoRecord r;
        EXPECT_FALSE(ReadBytes(wrong, [&](KdbReader& in) { return r.Read(in); })) << size;
        EXPECT_EQ(TakeIds(kHeadCpp), std::vector<int>{kWrongSize}) << size;
    }
    for (uint32_t size : {0u, 160u, 6623u, 6625u}) {
        Bytes wrong = Le().Head(0, 2009, 0, size).Zeros(7000).b;
        KdbRasterInfoRecord r;
        EXPECT_FALSE(ReadBytes(wrong, [&](KdbReader& in) { return r.Read(in); })) << size;
        EXPECT_EQ(TakeIds(kHeadCpp), std::vector<int>{kWrongSize}) << size;
    }
}

TEST_F(KdbRecords, ANewRasterRecord)
{
    Bytes expected = Le().Head(0, 2009, 0, 6624).Zeros(6624).b;
    const Bytes fields = Le().I32(24).I32(0).I32(0).I32(0).I32(128).I32(49152).I32(1).b;
    // The first 16 skips the head, the second the three lead words and the raster kind, which are
    // zero. The fields then start at the pixel format; 49152 is a block of 128 x 128 pixels at 3
    // bytes each.
    std::copy(fields.begin(), fields.end(), expected.begin() + 16 + 16);
    EXPECT_EQ(Written([](KdbWriter& w) { KdbRasterInfoRecord().Write(w); }), expected);
}

TEST_F(KdbRecords, RasterFieldsAndReservedAreasReadAndWriteBack)
{
    KdbRasterInfoRecord r;
    // The pointers follow the stored order, so the loop can number the first 14 words 100 to 113
    // and the expected bytes can be built by the same count.
    int32_t* ints[] = {&r.lead[0], &r.lead[1], &r.lead[2], &r.rasterKind, &r.pixelFormat, &r.width, &r.height,
                       &r.rowBytes, &r.blockSize, &r.blockBytes, &r.one, &r.colBlockCount, &r.rowBlockCount,
                       &r.word52};
    for (int i = 0; i < 14; ++i)
        *ints[i] = 100 + i;
    r.bounds = QlRect2D(10, 40, 30, 20);
    r.word88 = -7;
    // Steps of 7 run through all 256 byte values before repeating, so a reserved area stored a few
    // bytes off would not compare equal.
    for (unsigned i = 0; i < KdbRasterInfoRecord::ReservedSize; ++i)
        r.reserved[i] = static_cast<unsigned char>(i * 7);
    r.value = -9999;
    for (unsigned i = 0; i < KdbRasterInfoRecord::TailSize; ++i)
        r.reservedTail[i] = static_cast<unsigned char>(255 - i);

    Le expected;
    for (int i = 0; i < 14; ++i)
        expected.I32(100 + i);
    expected.F64(10).F64(40).F64(30).F64(20).I32(-7);
    expected.Raw(Bytes(r.reserved, r.reserved + KdbRasterInfoRecord::ReservedSize));
    expected.I32(-9999).Raw(Bytes(r.reservedTail, r.reservedTail + KdbRasterInfoRecord::TailSize));
    ASSERT_EQ(expected.b.size(), KdbRasterInfoRecord::Size);
    Bytes image(KdbRasterInfoRecord::Size);
    r.Save(image.data());
    EXPECT_EQ(image, expected.b);
    // The first byte after the four of value is the start of the tail, filled with 255 - 0.
    EXPECT_EQ(image[KdbRasterInfoRecord::ValueOffset + 4], 255);  // offset 6284

    const Bytes stored = Written([&](KdbWriter& w) { r.Write(w); });
    KdbRasterInfoRecord back;
    ASSERT_TRUE(ReadBytes(stored, [&](KdbReader& in) { return back.Read(in); }));
    EXPECT_EQ(Written([&](KdbWriter& w) { back.Write(w); }), stored);
}

TEST_F(KdbRecords, RasterKindsAndDatasetTypes)
{
    const struct {
        int type, kind;
    } table[] = {{81, 0}, {82, 16}, {83, 2}, {84, 3}, {85, 18}};
    for (const auto& t : table) {
        // The second argument is the answer for a type or kind outside the table. No entry holds
        // -1, so a lookup that missed would show.
        EXPECT_EQ(KdbRasterInfoRecord::KindOfType(t.type, -1), t.kind);
        EXPECT_EQ(KdbRasterInfoRecord::TypeOfKind(t.kind, -1), t.type);
    }
    // Outside the table the value given stays.
    EXPECT_EQ(KdbRasterInfoRecord::KindOfType(86, 5), 5);
    EXPECT_EQ(KdbRasterInfoRecord::KindOfType(3, 16), 16);
    EXPECT_EQ(KdbRasterInfoRecord::TypeOfKind(1, 83), 83);
    EXPECT_EQ(KdbRasterInfoRecord::TypeOfKind(-16, 81), 81);
}

TEST_F(KdbRecords, RasterBlockBytesFromTheSizes)
{
    // Block bytes are row / width * block * block, with the whole-number division done first: 900
    // / 300 = 3, times 128 * 128 gives 49152. The format plays no part, which is why a row of less
    // than one byte per pixel gives 0.
    const struct {
        int format, width, height, row, block, bytes;
    } cases[] = {
        {24, 300, 200, 900, 128, 49152},
        {1, 300, 200, 38, 128, 0},        // 38 / 300 is 0 first
        {8, 1000, 10, 1000, 256, 65536},
        {24, 0, 0, 0, 128, 0},            // no width: nothing to divide by
        {64, 1, 1, 8, 8192, 536870912},
    };
    for (const auto& c : cases) {
        KdbRasterInfoRecord r;
        ASSERT_TRUE(r.SetSizes(c.format, c.width, c.height, c.row, c.block));
        EXPECT_EQ(r.blockBytes, c.bytes) << c.width;
        EXPECT_EQ(r.pixelFormat, c.format);
        EXPECT_EQ(r.rowBytes, c.row);
    }
    // Drops anything logged by the accepted sizes, so each refusal below is seen alone.
    TakeIds("KdbRasterInfoRecord.cpp");
    // The product must fit an int and not be negative: 8 * 16384 * 16384 is 2^31, one more than
    // INT_MAX. The row of -3 gives a result that would fit, but is refused for its sign.
    const struct {
        int width, row, block;
    } refused[] = {{1, 8, 16384}, {1, INT_MAX, INT_MAX}, {1, INT_MIN, 2}, {1, -3, 1}};
    for (const auto& c : refused) {
        KdbRasterInfoRecord r;
        EXPECT_FALSE(r.SetSizes(24, c.width, 5, c.row, c.block)) << c.row << " " << c.block;
        // The check comes before any field is stored, so width and block bytes still have the
        // values of a new record.
        EXPECT_EQ(r.width, 0);
        EXPECT_EQ(r.blockBytes, 49152);
        EXPECT_EQ(TakeIds("KdbRasterInfoRecord.cpp"), std::vector<int>{39147});
    }
}

TEST_F(KdbRecords, ReadersAreBoundByWhatIsLeftOfALogicalFile)
{
    CompoundTest::TempPath path("kdbrecords");
    QlStorehouse store;
    ASSERT_TRUE(store.Create(path.c_str(), 8192));
    QlFileLogical* file = nullptr;
    ASSERT_TRUE(store.GetRootFolder()->CreateNewFile("Info", file));
    QlKdbDataSourceInfo info;
    info.SetDescription("abc");
    {
        KdbWriter w(*file);
        KdbFileHeader::SourceInfo().Write(w);
        info.Write(w);
    }
    // Writing left the position at the end of the file; without going back the read would find
    // nothing.
    file->SeekToBegin();
    std::vector<unsigned char> all(file->GetLength());
    ASSERT_EQ(file->Read(all.data(), unsigned(all.size())), all.size());
    EXPECT_EQ(all, SourceInfoFile(info));

    // The head claims one byte more than the file holds.
    file->Seek(int(KdbFileHeader::Size + 12), 0);
    {
        KdbWriter w(*file);
        const Bytes size = Le().U32(28).b;
        w.Write(size.data(), 4);
    }
    file->Seek(int(KdbFileHeader::Size), 0);
    KdbReader in(*file);
    KdbRecordHead head;
    ASSERT_TRUE(head.Read(in));
    EXPECT_EQ(in.Left(), 27u);
    QlKdbDataSourceInfo back;
    // The refused read takes nothing from the reader, so the same reader can read the record again
    // with the true size of 27 just below.
    EXPECT_FALSE(back.Read(in, head.size));
    EXPECT_EQ(TakeIds(kHeadCpp), std::vector<int>{kCutShort});
    EXPECT_TRUE(back.Read(in, 27));
    EXPECT_EQ(back.GetDescription(), "abc");
    EXPECT_EQ(in.Left(), 0u);
    // At the end of the file a skip of nothing still succeeds; one byte more is refused.
    EXPECT_TRUE(in.Skip(0));
    EXPECT_FALSE(in.Skip(1));
    file->Close();
}

}  // namespace
