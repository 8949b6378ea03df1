/*
 * Translates between the stored projection record and QlPrjCoordSys, and moves the record through
 * a reader or writer. In both directions the result is built in a local object and assigned only
 * when complete. Going to a coordinate system, predefined type ids take precedence, and stored
 * numbers supply the parts marked as user-defined. The unit value has a different scale in planar
 * and in user-defined systems, so the two conversions must be changed together.
 */
#include "QlKdbProjectionInfo.h"

#include <cmath>

#include "Base/QlLogFile.h"
#include "KdbReader.h"
#include "Project/QlPrjCoordSys.h"
#include "Project/QlPrjFactory.h"

namespace Qel {

namespace {

const int kMsgBadUnit = 39144;
const int kMsgUnknownId = 39145;
// One degree as an angle unit code.
const int kDegree = 1001745329;
const char kUserDefine[] = "User Define";

// Returns the false that its callers pass straight on, so logging and failing take one statement.
bool Unknown()
{
    QL_LOG(LogError, kMsgUnknownId);
    return false;
}

// A unit code from a stored double: truncated, or times 10000 and rounded
// half away from zero.
bool UnitCode(double value, bool scaled, int& unit)
{
    // Rounding absorbs the small error of a product such as 0.3048 * 10000, which gives 3048;
    // truncation would turn a product just below that into 3047.
    const double u = scaled ? std::round(value * 10000.0) : std::trunc(value);
    // The test is written as a negated range so that a NaN, which fails both comparisons, is
    // refused too. It has to precede the cast, which is undefined for values outside int.
    if (!(u >= -2147483648.0 && u <= 2147483647.0)) {
        QL_LOG(LogError, kMsgBadUnit);
        return false;
    }
    unit = static_cast<int>(u);
    return true;
}

// The geographic system of a record of type 1 or -1; name is the one a
// system built from its parts gets.
bool BuildGeo(const KdbProjectionRecord& r, const char* name, QlGeoCoordSys& geo)
{
    // A predefined system is taken whole by its id, and the datum, spheroid and meridian fields
    // are not looked at. Otherwise the same choice is made one level down for each part.
    if (r.geoCoordSysType != GCS_USER_DEFINE) {
        QlGeoCoordSys predefined;
        if (!predefined.SetTypeID(static_cast<tagGeoCoordSysType>(r.geoCoordSysType)))
            return Unknown();
        geo = predefined;
        return true;
    }
    QlHorizonDatum datum;
    if (r.datumType != DATUM_USER_DEFINE) {
        if (!datum.SetTypeID(static_cast<tagDatumType>(r.datumType)))
            return Unknown();
    } else {
        // The stored axis and flattening are the starting values, and they stand as they are when
        // the spheroid is user-defined.
        QlSpheroid spheroid(r.axis, r.flatten, kUserDefine);
        if (r.spheroidType != SPHEROID_USER_DEFINE &&
            !QlPrjFactory::CreateObject(static_cast<tagPJSpheroidType>(r.spheroidType), &spheroid))
            return Unknown();
        datum = QlHorizonDatum(spheroid, kUserDefine);
    }
    QlPrimeMeridian meridian(r.primeMeridian, kUserDefine);
    if (r.primeMeridianType != PRIMEMERIDIAN_USER_DEFINE &&
        !meridian.SetTypeID(static_cast<tagPJPrimeMeridianType>(r.primeMeridianType)))
        return Unknown();
    // The angle unit is the degree whatever the record holds, as no angle unit is read from it.
    geo = QlGeoCoordSys(datum, meridian, kDegree, name);
    return true;
}

// The types and values of a geographic system's parts.
void PutGeo(const QlGeoCoordSys& geo, KdbProjectionRecord& r)
{
    // The numbers are written beside the ids even for predefined parts. Names are not stored,
    // which is why BuildGeo is told what to call a system it assembles.
    const QlHorizonDatum& datum = geo.GetHorizonDatum();
    const QlPrimeMeridian& meridian = geo.GetPrimeMeridian();
    r.geoCoordSysType = geo.GetTypeID();
    r.datumType = datum.GetTypeID();
    r.spheroidType = datum.GetSpheroid().GetTypeID();
    r.primeMeridianType = meridian.GetTypeID();
    r.axis = datum.GetSpheroid().GetAxis();
    r.flatten = datum.GetSpheroid().GetFlatten();
    r.primeMeridian = meridian.GetValue();
}

}  // namespace

QlKdbProjectionInfo::~QlKdbProjectionInfo() = default;

bool QlKdbProjectionInfo::ToPrjCoordSys(QlPrjCoordSys& cs) const
{
    const KdbProjectionRecord& r = m_record;
    QlPrjCoordSys built(PCS_PLANAR);
    switch (r.coordSysType) {
    case PCS_PLANAR: {
        int unit = 0;
        // A planar unit is stored as the plain code, so 10000.0 gives 10000, unlike the scaled
        // value of a user-defined system.
        if (!UnitCode(r.unitValue, false, unit))
            return false;
        built.SetPlanar(unit);
        built.SetDistUnit(r.distUnit);
        break;
    }
    case PCS_EARTH_LONGITUDE_LATITUDE: {
        QlGeoCoordSys geo;
        // The unit value is not consulted for a geographic system; its distance unit comes from
        // the field of its own.
        if (!BuildGeo(r, "", geo))
            return false;
        built.SetEarth(geo);
        built.SetDistUnit(r.distUnit);
        break;
    }
    case PCS_USER_DEFINE: {
        int unit = 0;
        QlGeoCoordSys geo;
        QlProjection projection;
        if (!UnitCode(r.unitValue, true, unit) || !BuildGeo(r, kUserDefine, geo))
            return false;
        if (!projection.SetTypeID(static_cast<tagPJObjectType>(r.projectionType)))
            return Unknown();
        built = QlPrjCoordSys(geo, projection, QlPrjParams());
        for (int i = 0; i < 10; ++i)
            built.SetParamValue(i, r.params[i]);
        built.SetName(kUserDefine);
        built.SetDistUnit(unit);
        break;
    }
    default:
        // Any other type is looked up by id alone: the record's units, parameters and geographic
        // parts have no effect on it.
        if (!built.SetTypeID(static_cast<tagPJCoordSysType>(r.coordSysType)))
            return Unknown();
        break;
    }
    cs = built;
    // A geographic system's distance unit lives in its geographic part, which
    // assignment leaves to the target.
    cs.SetDistUnit(built.GetDistUnit());
    return true;
}

void QlKdbProjectionInfo::FromPrjCoordSys(const QlPrjCoordSys& cs)
{
    KdbProjectionRecord r;
    r.coordSysType = cs.GetTypeID();
    r.projectionType = 0;
    r.primeMeridian = 0;
    r.projected = 0;
    r.distUnit = cs.GetDistUnit();
    r.tail = 0;
    switch (cs.GetSpatialRefType()) {
    case PJ_SPATIALREF_PLANAR:
        r.geoCoordSysType = r.datumType = r.spheroidType = r.primeMeridianType = 0;
        r.axis = KdbProjectionRecord::DefaultAxis;
        r.flatten = KdbProjectionRecord::DefaultFlatten;
        // The coordinate unit, so that it comes back: the distance unit has
        // its own field.
        r.unitValue = cs.GetUnit();
        break;
    case PJ_SPATIALREF_EARTH:
        PutGeo(cs.GetGeoCoordSys(), r);
        // Kept as a plain copy of the distance unit, without the division by 10000 used for
        // projected systems.
        r.unitValue = r.distUnit;
        break;
    default:
        // Predefined projected systems come here too and get their parts and parameters written,
        // although reading them back needs only the type id.
        PutGeo(cs.GetGeoCoordSys(), r);
        r.projectionType = cs.GetProjection().GetProjectionType();
        for (int i = 0; i < 10; ++i)
            r.params[i] = cs.GetParamValue(i);
        r.projected = 1;
        // The inverse of the scaled reading: a unit of 10000 is stored as 1.0 and comes back as
        // 10000.
        r.unitValue = r.distUnit / 10000.0;
        break;
    }
    m_record = r;
}

bool QlKdbProjectionInfo::Read(KdbReader& in)
{
    return KdbRecordHead::ReadRecord(in, m_record);
}

void QlKdbProjectionInfo::Write(KdbWriter& out) const
{
    KdbRecordHead::WriteRecord(out, m_record, KdbRecordHead::ProjectionInfoKind);
}

}  // namespace Qel
