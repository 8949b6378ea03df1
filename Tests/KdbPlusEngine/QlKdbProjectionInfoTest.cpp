// The file database's coordinate-system record: its bytes, its reading, and
// the conversion to a coordinate system and back for every kind of system.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "KdbPlusEngine/KdbTestBytes.h"
#include "KdbPlusEngine/QlKdbProjectionInfo.h"
#include "Project/QlPrjCoordSys.h"

using namespace KdbTest;

namespace {

// The conversion tests take reported ids under this source name. The reading tests use
// KdbRecordHead.cpp instead, because bad sizes and short input are reported from there.
const char kInfoCpp[] = "QlKdbProjectionInfo.cpp";

using KdbProjection = RecordTest;

// Turns a record into the exact bytes Save writes, so two records can be compared whole. Doubles
// are then compared bit by bit, which also tells 0 from -0.
Bytes Image(const KdbProjectionRecord& r)
{
    Bytes image(KdbProjectionRecord::Size);
    r.Save(image.data());
    return image;
}

KdbProjectionRecord Record(std::initializer_list<int32_t> ids, std::initializer_list<double> params, double axis,
                           double flatten, double meridian, int32_t distUnit, double unitValue)
{
    KdbProjectionRecord r;
    // This is the order in which the tests list ids, and Ids returns the same order, so the two
    // must change together. A list may hold at most seven ids. After a shorter one the remaining
    // fields keep what KdbProjectionRecord starts with.
    int32_t* fields[] = {&r.coordSysType, &r.geoCoordSysType, &r.projectionType, &r.datumType,
                         &r.spheroidType, &r.primeMeridianType, &r.projected};
    int i = 0;
    for (int32_t id : ids)
        *fields[i++] = id;
    i = 0;
    for (double p : params)
        r.params[i++] = p;
    r.axis = axis;
    r.flatten = flatten;
    r.primeMeridian = meridian;
    r.distUnit = distUnit;
    r.unitValue = unitValue;
    // Records written back are expected to have a tail of 0, so it must be 0 here too for the
    // whole-image comparison of canonical cases to hold.
    r.tail = 0;
    return r;
}

std::vector<int32_t> Ids(const KdbProjectionRecord& r)
{
    return {r.coordSysType, r.geoCoordSysType, r.projectionType, r.datumType,
            r.spheroidType, r.primeMeridianType, r.projected};
}

// Converts through a fresh QlKdbProjectionInfo, so nothing of an earlier record can show up in the
// result. Inside this namespace the name hides KdbTest::Written, which therefore has to be called
// with its qualifier.
KdbProjectionRecord Written(const QlPrjCoordSys& cs)
{
    QlKdbProjectionInfo info;
    info.FromPrjCoordSys(cs);
    return info.GetRecord();
}

const double kAiryAxis = KdbProjectionRecord::DefaultAxis, kAiryFlatten = KdbProjectionRecord::DefaultFlatten;

TEST_F(KdbProjection, TheDefaultProjectionFile)
{
    // The fourth head value is the size of what follows the head: eight 32-bit integers, 80 zero
    // bytes and five doubles, 32 + 80 + 40 = 152. The flattening is given as bits, so the
    // expectation does not hang on how a decimal literal is rounded.
    const Bytes expected = Le().Head(0, 2011, 0, 152)
                               .I32(0).I32(4001).I32(43001).I32(6001).I32(7001).I32(8901).I32(0).I32(10000)
                               .Zeros(80)
                               .F64(6377563.396).Bits(0x3F6B5E4587DFA577ull).F64(0).F64(10000.0).F64(1.0)
                               .b;
    const QlKdbProjectionInfo info;
    EXPECT_EQ(KdbTest::Written([&](KdbWriter& w) { info.Write(w); }), expected);

    QlKdbProjectionInfo back;
    // A value other than the default, so the comparison below fails if Read leaves the field
    // alone.
    back.GetRecord().coordSysType = 77;
    ASSERT_TRUE(ReadBytes(expected, [&](KdbReader& r) { return back.Read(r); }));
    EXPECT_EQ(Image(back.GetRecord()), Image(info.GetRecord()));

    // A new file database is planar in the unit 10000.
    QlPrjCoordSys cs(PCS_WGS_1984_UTM_1N);
    // cs starts as a projected system, so the planar type below shows that the conversion replaced
    // it.
    ASSERT_TRUE(info.ToPrjCoordSys(cs));
    EXPECT_EQ(cs.GetSpatialRefType(), PJ_SPATIALREF_PLANAR);
    EXPECT_EQ(cs.GetUnit(), 10000);
    EXPECT_EQ(cs.GetDistUnit(), 10000);

    // The size sits in bytes 12 to 15, low byte first. 151 and 153 miss the expected 152 by one on
    // either side, and 0xFFFFFFFF would be -1 as a signed number.
    for (uint32_t size : {0u, 151u, 153u, 0xFFFFFFFFu}) {
        Bytes wrong = expected;
        wrong[12] = uint8_t(size);
        wrong[13] = uint8_t(size >> 8);
        wrong[14] = uint8_t(size >> 16);
        wrong[15] = uint8_t(size >> 24);
        // With one more byte the input is long enough for the claimed size of 153, so that case is
        // refused for its size (39143) and not for missing bytes (39142).
        wrong.push_back(0);
        QlKdbProjectionInfo r;
        EXPECT_FALSE(ReadBytes(wrong, [&](KdbReader& in) { return r.Read(in); })) << size;
        EXPECT_EQ(TakeIds("KdbRecordHead.cpp"), std::vector<int>{39143});
    }
    // The cuts fall before the head, inside it, right after its 16 bytes, inside the record, and
    // one byte before the end.
    for (size_t n : {size_t(0), size_t(10), size_t(16), size_t(100), expected.size() - 1}) {
        QlKdbProjectionInfo r;
        r.GetRecord().coordSysType = 5;
        EXPECT_FALSE(ReadBytes(Prefix(expected, n), [&](KdbReader& in) { return r.Read(in); })) << n;
        // A read that fails must leave the record as it was, not half filled.
        EXPECT_EQ(r.GetRecord().coordSysType, 5);
        EXPECT_EQ(TakeIds("KdbRecordHead.cpp"), std::vector<int>{39142});
    }
}

TEST_F(KdbProjection, RecordsToCoordinateSystemsAndBack)
{
    // The ids column differs from the record where a predefined system supplies the rest. 4269
    // alone comes back with 6269, 7019 and 8901; datum 6230 fills in spheroid 7022 but leaves the
    // meridian at -1; and 32650, stored with projected 0, comes back with its geographic system
    // and projected 1.
    const struct {
        const char* name;
        KdbProjectionRecord record;
        // False where the predefined parts stand in for stored numbers, such as the axis 1 and
        // flattening 0.5 beside datum 6230. Such a record has to match in its ids and tail, not in
        // its bytes.
        bool canonical;               // written back byte for byte (tail 0)
        tagPJSpatialRefType kind;
        std::vector<int32_t> ids;     // what the record written back names
    } cases[] = {
        {"planar", Record({0, 0, 0, 0, 0, 0, 0}, {}, kAiryAxis, kAiryFlatten, 0, 10000, 10000.0), true,
         PJ_SPATIALREF_PLANAR, {0, 0, 0, 0, 0, 0, 0}},
        {"planar, unit apart from distance unit",
         Record({0, 0, 0, 0, 0, 0, 0}, {}, kAiryAxis, kAiryFlatten, 0, 30480, 3048.0), true, PJ_SPATIALREF_PLANAR,
         {0, 0, 0, 0, 0, 0, 0}},
        {"geographic, predefined",
         Record({1, 4326, 0, 6326, 7030, 8901, 0}, {}, 6378137.0, 0.0033528107, 0, 10000, 10000.0), true,
         PJ_SPATIALREF_EARTH, {1, 4326, 0, 6326, 7030, 8901, 0}},
        {"geographic, predefined from the configuration",
         Record({1, 4269, 0, 0, 0, 0, 0}, {}, 0, 0, 0, 10000, 10000.0), false, PJ_SPATIALREF_EARTH,
         {1, 4269, 0, 6269, 7019, 8901, 0}},
        {"geographic, all four ids -1",
         Record({1, -1, 0, -1, -1, -1, 0}, {}, 6378245.0, 0.0033523298692591, 2.337229167, 10000, 10000.0), true,
         PJ_SPATIALREF_EARTH, {1, -1, 0, -1, -1, -1, 0}},
        {"geographic, predefined datum",
         Record({1, -1, 0, 6230, -1, -1, 0}, {}, 1, 0.5, 2.5, 10000, 10000.0), false, PJ_SPATIALREF_EARTH,
         {1, -1, 0, 6230, 7022, -1, 0}},
        {"geographic, predefined spheroid and meridian",
         Record({1, -1, 0, -1, 7024, 8903, 0}, {}, 1, 0.5, 0, 10000, 10000.0), false, PJ_SPATIALREF_EARTH,
         {1, -1, 0, -1, 7024, 8903, 0}},
        {"user-defined projected",
         Record({-1, -1, 43006, -1, -1, -1, 1}, {500000, 0, 117, 0, 0, 0, 0.9996, 0, 0, 0}, 6378137.0,
                0.0033528106647474805, 0, 10000, 1.0),
         true, PJ_SPATIALREF_PROJECTED, {-1, -1, 43006, -1, -1, -1, 1}},
        {"user-defined projected, every parameter",
         Record({-1, 4326, 43020, 6326, 7030, 8901, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 6378137.0, 0.0033528107, 0,
                30000, 3.0),
         true, PJ_SPATIALREF_PROJECTED, {-1, 4326, 43020, 6326, 7030, 8901, 1}},
        {"predefined projected", Record({32650, 0, 0, 0, 0, 0, 0}, {}, 0, 0, 0, 0, 0), false,
         PJ_SPATIALREF_PROJECTED, {32650, 4326, 43006, 6326, 7030, 8901, 1}},
        {"predefined projected from the configuration", Record({27572, 0, 0, 0, 0, 0, 0}, {}, 0, 0, 0, 0, 0), false,
         PJ_SPATIALREF_PROJECTED, {27572, 4807, 43020, 6807, 7011, 8903, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QlKdbProjectionInfo info;
        // GetRecord gives access to the record itself, so a case is put in place without going
        // through bytes and a reader.
        info.GetRecord() = c.record;
        QlPrjCoordSys cs;
        ASSERT_TRUE(info.ToPrjCoordSys(cs));
        EXPECT_EQ(cs.GetSpatialRefType(), c.kind);
        // The stored type survives the conversion for every kind: 0 for planar, 1 for geographic,
        // -1 for user-defined projected, and the code itself for a predefined projected system.
        EXPECT_EQ(cs.GetTypeID(), c.record.coordSysType);
        const KdbProjectionRecord back = Written(cs);
        EXPECT_EQ(Ids(back), c.ids);
        EXPECT_EQ(back.tail, 0);
        if (c.canonical) {
            EXPECT_EQ(Image(back), Image(c.record));
        }
        // What was read once is written the same way ever after.
        QlKdbProjectionInfo again;
        again.GetRecord() = back;
        QlPrjCoordSys cs2;
        ASSERT_TRUE(again.ToPrjCoordSys(cs2));
        // This holds for the cases that are not canonical as well: the first conversion may
        // complete a record, the second must change nothing more.
        EXPECT_EQ(Image(Written(cs2)), Image(back));
    }
    // Checked once after the loop, so a message reported by any of the cases fails here without
    // naming the case.
    EXPECT_TRUE(TakeIds(kInfoCpp).empty());
}

TEST_F(KdbProjection, WhatTheBuiltSystemsHold)
{
    // One object serves all the conversions below. Each result must depend on the record set just
    // before it and on nothing left from the previous one.
    QlKdbProjectionInfo info;
    // All four ids -1: built from axis, flattening and longitude.
    info.GetRecord() = Record({1, -1, 0, -1, -1, -1, 0}, {}, 6378245.0, 0.0033, 2.5, 20000, 10000.0);
    QlPrjCoordSys cs;
    ASSERT_TRUE(info.ToPrjCoordSys(cs));
    const QlGeoCoordSys& geo = cs.GetGeoCoordSys();
    EXPECT_EQ(geo.GetTypeID(), GCS_USER_DEFINE);
    EXPECT_EQ(geo.GetName(), "");
    EXPECT_EQ(geo.GetUnit(), 1001745329);
    EXPECT_EQ(geo.GetHorizonDatum().GetDatumName(), "User Define");
    EXPECT_EQ(geo.GetHorizonDatum().GetSpheroid().GetName(), "User Define");
    EXPECT_EQ(geo.GetHorizonDatum().GetSpheroid().GetAxis(), 6378245.0);
    EXPECT_EQ(geo.GetHorizonDatum().GetSpheroid().GetFlatten(), 0.0033);
    EXPECT_EQ(geo.GetPrimeMeridian().GetValue(), 2.5);
    // The distance unit is 20000 while the unit value is 10000.0, so the result shows which of the
    // two fields a geographic system takes it from.
    EXPECT_EQ(cs.GetDistUnit(), 20000);

    // A projected system's unit: offset 136 times 10000, half away from zero.
    const struct {
        double value;
        int unit;
    } units[] = {{0.00025, 3}, {-0.00025, -3}, {1.0, 10000}, {0.30480, 3048}, {0.00004999, 0}};
    for (const auto& u : units) {
        // The distance unit field stays at 10000 while the unit value varies, so the result must
        // come from the unit value: 0.00025 times 10000 is 2.5 and gives 3, while 0.00004999 gives
        // 0.4999 and so 0.
        info.GetRecord() = Record({-1, -1, 43006, -1, -1, -1, 1}, {}, 6378137.0, 0.003, 0, 10000, u.value);
        QlPrjCoordSys projected;
        ASSERT_TRUE(info.ToPrjCoordSys(projected)) << u.value;
        EXPECT_EQ(projected.GetDistUnit(), u.unit) << u.value;
        EXPECT_EQ(projected.GetName(), "User Define");
        EXPECT_EQ(projected.GetGeoCoordSys().GetName(), "User Define");
        EXPECT_EQ(projected.GetProjection().GetProjectionType(), 43006);
    }
    // A planar unit is truncated.
    info.GetRecord() = Record({0, 0, 0, 0, 0, 0, 0}, {}, 0, 0, 0, 10000, -3048.9);
    ASSERT_TRUE(info.ToPrjCoordSys(cs));
    // Truncation goes toward zero: -3048.9 gives -3048, where the rounding used for projected
    // systems would give -3049.
    EXPECT_EQ(cs.GetUnit(), -3048);
}

TEST_F(KdbProjection, UnitsThatAreNoUnitCodesAndIdsFoundNowhereAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The limits are those of a 32-bit int: 2147483648 is one above the largest, -2147483649 one
    // below the lowest. A projected value is scaled first, so 214748.3648 times 10000 reaches the
    // same 2147483648. Id 39144 stands for a refused unit, 39145 for an id that was not found.
    const struct {
        const char* name;
        KdbProjectionRecord record;
        int id;
    } cases[] = {
        {"planar NaN", Record({0}, {}, 0, 0, 0, 10000, nan), 39144},
        {"planar infinity", Record({0}, {}, 0, 0, 0, 10000, -inf), 39144},
        {"planar 2^31", Record({0}, {}, 0, 0, 0, 10000, 2147483648.0), 39144},
        {"planar below -2^31", Record({0}, {}, 0, 0, 0, 10000, -2147483649.0), 39144},
        {"projected NaN", Record({-1, -1, 43006, -1, -1, -1, 1}, {}, 1, 0, 0, 10000, nan), 39144},
        {"projected too large", Record({-1, -1, 43006, -1, -1, -1, 1}, {}, 1, 0, 0, 10000, 214748.3648), 39144},
        {"projected 1e300", Record({-1, -1, 43006, -1, -1, -1, 1}, {}, 1, 0, 0, 10000, 1e300), 39144},
        {"coordinate system", Record({99999}, {}, 0, 0, 0, 10000, 1), 39145},
        {"geographic system", Record({1, 4999}, {}, 0, 0, 0, 10000, 1), 39145},
        {"datum", Record({1, -1, 0, 6999, -1, -1}, {}, 1, 0, 0, 10000, 1), 39145},
        {"spheroid", Record({1, -1, 0, -1, 7999, -1}, {}, 1, 0, 0, 10000, 1), 39145},
        {"prime meridian", Record({1, -1, 0, -1, -1, 8999}, {}, 1, 0, 0, 10000, 1), 39145},
        {"projection", Record({-1, -1, 43999, -1, -1, -1, 1}, {}, 1, 0, 0, 10000, 1), 39145},
        {"geographic system of a projected one", Record({-1, 4999, 43006, -1, -1, -1, 1}, {}, 1, 0, 0, 10000, 1),
         39145},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QlKdbProjectionInfo info;
        info.GetRecord() = c.record;
        // The target starts with a known type and an unusual distance unit, so a refused
        // conversion that had already changed part of it would show below.
        QlPrjCoordSys cs(static_cast<tagPJCoordSysType>(32650));
        cs.SetDistUnit(12345);
        EXPECT_FALSE(info.ToPrjCoordSys(cs));
        EXPECT_EQ(cs.GetTypeID(), 32650);
        EXPECT_EQ(cs.GetDistUnit(), 12345);
        // Comparing the whole list means one refusal reports exactly one message, even where a
        // projected record fails in its geographic part.
        EXPECT_EQ(TakeIds(kInfoCpp), std::vector<int>{c.id});
    }
}

}  // namespace
