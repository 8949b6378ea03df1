/*
 * Keeps a coordinate system of one of three kinds and converts points with it. The kind,
 * m_nSpatialRefType, steers the rest: SetPlanar, SetEarth and SetTypeID set it, and the unit
 * accessors and operator== branch on it. Parameter access by name runs through ParamIndex to
 * Param, which gives a pointer into m_prjParams for reading or writing. Forward and Inverse share
 * the Convert template, which builds a QlPrjTranslator for each call and so works with the
 * settings of that moment.
 */
#include "QlPrjCoordSys.h"

#include "Base/QlLogFile.h"
#include "Base/QlUnit.h"
#include "QlPrjConfigEntry.h"
#include "QlPrjFactory.h"
#include "QlPrjTranslator.h"
#include "QlPrjXml.h"

namespace Qel {

// The order is tied to the switch in Param: a name's index here picks the field there. For example
// "lat1" matches entry 4, which Param maps to StandardParallel1. Moving an entry on one side alone
// would make names reach the wrong field.
const QlString QlPrjCoordSys::ms_PrjParamNames[10] = {
    "X0", "Y0", "LON0", "LAT0", "LAT1", "LAT2", "ScaleFactor", "Azimuth", "LON1", "LON2",
};

QlPrjCoordSys::QlPrjCoordSys()
{
    m_nSpatialRefType = PJ_SPATIALREF_PROJECTED;
    QlPrjFactory::CreateObject(PCS_WGS_1984_UTM_1N, this);
}

QlPrjCoordSys::QlPrjCoordSys(const QlGeoCoordSys& geo, const QlProjection& projection,
                             const QlPrjParams& params)
    : m_nTypeID(PCS_USER_DEFINE), m_geoCoordSys(geo), m_prjParams(params), m_projection(projection)
{
    m_nSpatialRefType = PJ_SPATIALREF_PROJECTED;
}

QlPrjCoordSys::QlPrjCoordSys(tagPJCoordSysType id)
{
    m_nSpatialRefType = PJ_SPATIALREF_PROJECTED;
    switch (id) {
    case PCS_USER_DEFINE:
        m_nTypeID = PCS_USER_DEFINE;
        m_strName = "User Define";
        break;
    case PCS_PLANAR:
        SetPlanar(m_nUnit);
        break;
    case PCS_EARTH_LONGITUDE_LATITUDE:
        SetEarth(m_geoCoordSys);
        break;
    default:
        // An id found nowhere leaves the empty user-defined system, which
        // converts no point; the record is the only word of it.
        if (!QlPrjFactory::CreateObject(id, this)) {
            QlString text;
            text.Format(29279u, static_cast<int>(id));
            QL_LOG_TEXT(LogError, 29279, text);
        }
        break;
    }
}

// Builds the members with their defaults and then assigns over them, so the list of copied members
// stands only in operator=. The lock is not in that list: each copy has its own.
QlPrjCoordSys::QlPrjCoordSys(const QlPrjCoordSys& other) : QlSpatialRef()
{
    *this = other;
}

QlPrjCoordSys& QlPrjCoordSys::operator=(const QlPrjCoordSys& other)
{
    if (this != &other) {
        QlSpatialRef::operator=(other);
        m_nTypeID = other.m_nTypeID;
        m_geoCoordSys = other.m_geoCoordSys;
        m_prjParams = other.m_prjParams;
        m_projection = other.m_projection;
    }
    return *this;
}

QlPrjCoordSys::~QlPrjCoordSys() = default;

bool QlPrjCoordSys::operator==(const QlSpatialRef& other) const
{
    if (m_nSpatialRefType != PJ_SPATIALREF_PROJECTED || other.GetSpatialRefType() != PJ_SPATIALREF_PROJECTED)
        return false;
    const QlPrjCoordSys* prj = dynamic_cast<const QlPrjCoordSys*>(&other);
    if (!prj)
        return false;
    // Name and type id take no part: a user-defined system built from the same parts and unit
    // equals the predefined one.
    return m_geoCoordSys == prj->m_geoCoordSys && m_projection == prj->m_projection &&
           m_prjParams == prj->m_prjParams && GetUnit() == prj->GetUnit();
}

int QlPrjCoordSys::GetUnit() const
{
    return m_nSpatialRefType == PJ_SPATIALREF_EARTH ? m_geoCoordSys.GetUnit() : m_nUnit;
}

int QlPrjCoordSys::GetDistUnit() const
{
    return m_nSpatialRefType == PJ_SPATIALREF_EARTH ? m_geoCoordSys.GetDistUnit() : m_nDistUnit;
}

void QlPrjCoordSys::SetUnit(int unit)
{
    if (m_nSpatialRefType == PJ_SPATIALREF_EARTH)
        m_geoCoordSys.SetUnit(unit);
    else
        m_nUnit = unit;
}

void QlPrjCoordSys::SetDistUnit(int unit)
{
    if (m_nSpatialRefType == PJ_SPATIALREF_EARTH)
        m_geoCoordSys.SetDistUnit(unit);
    else
        m_nDistUnit = unit;
}

bool QlPrjCoordSys::SetTypeID(tagPJCoordSysType id)
{
    switch (id) {
    case PCS_USER_DEFINE:
        m_nSpatialRefType = PJ_SPATIALREF_PROJECTED;
        m_nTypeID = PCS_USER_DEFINE;
        m_strName = "User Define";
        return true;
    case PCS_PLANAR:
        // Hands over the own field, not GetUnit(): for a longitude/latitude system GetUnit() would
        // give the geographic system's angle unit.
        return SetPlanar(m_nUnit);
    case PCS_EARTH_LONGITUDE_LATITUDE:
        return SetEarth(m_geoCoordSys);
    default:
        m_nSpatialRefType = PJ_SPATIALREF_PROJECTED;
        return QlPrjFactory::CreateObject(id, this);
    }
}

bool QlPrjCoordSys::SetPlanar(int unit)
{
    m_nSpatialRefType = PJ_SPATIALREF_PLANAR;
    m_nTypeID = PCS_PLANAR;
    m_projection.SetTypeID(PRJ_NONPROJECTION);
    m_nUnit = unit;
    m_strName = QlString("Planar Coordinate System") + "---" + QlUnit::GetUnitsNameExt(unit);
    return true;
}

bool QlPrjCoordSys::SetEarth(const QlGeoCoordSys& geo)
{
    m_nSpatialRefType = PJ_SPATIALREF_EARTH;
    m_nTypeID = PCS_EARTH_LONGITUDE_LATITUDE;
    m_projection.SetTypeID(PRJ_NONPROJECTION);
    // SetTypeID and the constructor pass the object's own m_geoCoordSys, so this can be an
    // assignment to itself. The name is built afterwards because it takes the new system's name.
    m_geoCoordSys = geo;
    m_strName = QlString("Longitude / Latitude Coordinate System") + "---" + m_geoCoordSys.GetName();
    return true;
}

bool QlPrjCoordSys::SetGeoCoordSys(const QlGeoCoordSys& geo)
{
    m_geoCoordSys = geo;
    return true;
}

bool QlPrjCoordSys::SetProjection(const QlProjection& projection)
{
    m_projection = projection;
    return true;
}

bool QlPrjCoordSys::SetPrjParams(const QlPrjParams& params)
{
    m_prjParams = params;
    return true;
}

double* QlPrjCoordSys::Param(int index)
{
    switch (index) {
    case 0: return &m_prjParams.FalseEasting;
    case 1: return &m_prjParams.FalseNorthing;
    case 2: return &m_prjParams.CentralMeridian;
    case 3: return &m_prjParams.CentralParallel;
    case 4: return &m_prjParams.StandardParallel1;
    case 5: return &m_prjParams.StandardParallel2;
    case 6: return &m_prjParams.ScaleFactor;
    case 7: return &m_prjParams.Azimuth;
    case 8: return &m_prjParams.FirstPointLongitude;
    case 9: return &m_prjParams.SecondPointLongitude;
    default: return nullptr;
    }
}

namespace {

int ParamIndex(const QlString& name)
{
    for (int i = 0; i < 10; ++i)
        if (QlPrjCoordSys::ms_PrjParamNames[i].CompareNoCase(name) == 0)
            return i;
    return -1;
}

}  // namespace

QlString QlPrjCoordSys::GetParamName(int index) const
{
    return index >= 0 && index < 10 ? ms_PrjParamNames[index] : QlString();
}

double QlPrjCoordSys::GetParamValue(int index) const
{
    // The cast only lets a const method share Param; the value is read, not written. The fallback
    // -1.0 can also be a stored value, so a caller who must tell them apart checks that
    // GetParamName is not empty.
    const double* value = const_cast<QlPrjCoordSys*>(this)->Param(index);
    return value ? *value : -1.0;
}

bool QlPrjCoordSys::SetParamValue(int index, double value)
{
    double* param = Param(index);
    if (!param)
        return false;
    *param = value;
    return true;
}

double QlPrjCoordSys::GetParamValue(const QlString& name) const
{
    // A name not in the table becomes index -1, for which Param has no field, so the answer is
    // -1.0.
    return GetParamValue(ParamIndex(name));
}

bool QlPrjCoordSys::SetParamValue(const QlString& name, double value)
{
    return SetParamValue(ParamIndex(name), value);
}

namespace {

// Each point in turn through a translator bound to the system; the first
// failure stops.
template <class Point>
bool Convert(const QlPrjCoordSys& system, Point* points, int count, bool forward)
{
    // An empty array counts as a failure, not as nothing to do.
    if (!points || count <= 0)
        return false;
    const QlPrjTranslator translator(&system);
    // Points are overwritten one by one: if the third of five fails, the first two are already
    // converted and the last two untouched. Repeating the call on the same array would convert the
    // first two again.
    for (int i = 0; i < count; ++i)
        if (!translator.Translate(points[i].x, points[i].y, forward))
            return false;
    return true;
}

}  // namespace

bool QlPrjCoordSys::Forward(QlPoint2D* points, int count)
{
    return Convert(*this, points, count, true);
}

bool QlPrjCoordSys::Inverse(QlPoint2D* points, int count)
{
    return Convert(*this, points, count, false);
}

bool QlPrjCoordSys::Forward(QlPoint3D* points, int count)
{
    return Convert(*this, points, count, true);
}

bool QlPrjCoordSys::Inverse(QlPoint3D* points, int count)
{
    return Convert(*this, points, count, false);
}

bool QlPrjCoordSys::FromConfigure(tagPJCoordSysType id, int version)
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    QlString text;
    if (!PrjConfig::FindEntry(PrjConfig::PrjCoordSystems, id, version, text))
        return false;
    m_nTypeID = id;
    QlMarkup entry(text.Cstr());
    ReadConfigHead(entry);
    int part = 0;
    // The entry names the geographic system and the projection by id, and each part then
    // configures itself from that id with the same version. The parameters stand in the entry
    // itself. A part the entry does not name keeps its former value.
    if (PrjXml::ChildInt(entry, "vqm:GeoCoordType", part))
        m_geoCoordSys.FromConfigure(static_cast<tagGeoCoordSysType>(part), version);
    if (PrjXml::ChildInt(entry, "vqm:ProjectionType", part))
        m_projection.FromConfigure(static_cast<tagPJObjectType>(part), version);
    QlString params;
    if (PrjXml::ChildDoc(entry, "vqm:Parameters", params))
        m_prjParams.FromXML(params, version);
    return true;
}

}  // namespace Qel
