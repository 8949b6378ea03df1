/*
 * Fills a target object from a type id, with the overload picked by the enumeration type of the
 * id, so a plain integer must be cast first. The overloads share one pattern: refuse a null
 * target, set the one built-in id by assignment, and pass other ids to the target's FromConfigure.
 * Built-in objects are made of built-in parts, set through SetTypeID: 32601 uses 4326 and 43006,
 * 4326 uses 6326 and 8901, and 6326 uses 7030.
 */
#include "QlPrjFactory.h"

#include "Base/QlUnit.h"
#include "QlGeoCoordSys.h"
#include "QlHorizonDatum.h"
#include "QlPrimeMeridian.h"
#include "QlPrjCoordSys.h"
#include "QlProjection.h"
#include "QlSpheroid.h"

namespace Qel {

QlPrjFactory::~QlPrjFactory() = default;

bool QlPrjFactory::CreateObject(tagDatumType id, QlHorizonDatum* datum)
{
    if (!datum)
        return false;
    if (id != DATUM_WGS_1984)
        return datum->FromConfigure(id, 0);
    datum->m_nTypeID = DATUM_WGS_1984;
    datum->m_strName = "D_WGS_1984";
    datum->m_spheroid.SetTypeID(SPHEROID_WGS_1984);
    return true;
}

bool QlPrjFactory::CreateObject(tagPJPrimeMeridianType id, QlPrimeMeridian* meridian)
{
    if (!meridian)
        return false;
    if (id != PRIMEMERIDIAN_GREENWICH)
        return meridian->FromConfigure(id, 0);
    meridian->m_dValue = 0.0;
    meridian->m_strName = "Greenwich";
    meridian->m_nTypeID = PRIMEMERIDIAN_GREENWICH;
    return true;
}

bool QlPrjFactory::CreateObject(tagPJSpheroidType id, QlSpheroid* spheroid)
{
    if (!spheroid)
        return false;
    if (id != SPHEROID_WGS_1984)
        return spheroid->FromConfigure(id, 0);
    spheroid->m_dAxis = 6378137.0;
    spheroid->m_dFlatten = 0.0033528107;  // this rounded value, as stored data expect
    spheroid->m_strName = "WGS_1984";
    spheroid->m_nTypeID = SPHEROID_WGS_1984;
    return true;
}

bool QlPrjFactory::CreateObject(tagGeoCoordSysType id, QlGeoCoordSys* geo)
{
    if (!geo)
        return false;
    if (id != GCS_WGS_1984)
        return geo->FromConfigure(id, 0);
    geo->m_datum.SetTypeID(DATUM_WGS_1984);
    geo->m_meridian.SetTypeID(PRIMEMERIDIAN_GREENWICH);
    geo->m_nTypeID = GCS_WGS_1984;
    // The same code as kDegreeUnit in the translator, which therefore skips its angle conversion
    // for this system.
    geo->m_nUnit = 1001745329;
    geo->m_strName = "GCS_WGS_1984";
    return true;
}

bool QlPrjFactory::CreateObject(tagPJCoordSysType id, QlPrjCoordSys* prj)
{
    if (!prj)
        return false;
    if (id != PCS_WGS_1984_UTM_1N)
        return prj->FromConfigure(id, 0);
    // The kind of spatial reference is not assigned in this branch; QlPrjCoordSys::FromXML, for
    // one, sets it before it calls here.
    prj->m_nTypeID = PCS_WGS_1984_UTM_1N;
    prj->SetName("WGS_1984_UTM_Zone_1N");
    const int metre = QlUnit::UnitConvert(QlString("METER"));
    prj->SetUnit(metre);
    prj->SetDistUnit(metre);
    prj->m_geoCoordSys.SetTypeID(GCS_WGS_1984);
    prj->m_projection.SetTypeID(PRJ_TRANSVERSE_MERCATOR);
    // Starting from a fresh object puts the seven parameters not named below at zero, so none of
    // the target's earlier values survive.
    QlPrjParams params;
    params.FalseEasting = 500000.0;
    // The middle of UTM zone 1, which runs from -180 to -174 degrees.
    params.CentralMeridian = -177.0;
    params.ScaleFactor = 0.9996;
    prj->m_prjParams = params;
    return true;
}

bool QlPrjFactory::CreateObject(tagPJObjectType id, QlProjection* projection)
{
    if (!projection)
        return false;
    if (id != PRJ_TRANSVERSE_MERCATOR)
        return projection->FromConfigure(id, 0);
    projection->m_nTypeID = PRJ_TRANSVERSE_MERCATOR;
    projection->m_strName = "Transverse_Mercator";
    return true;
}

bool QlPrjFactory::CreateObject(tagGeoCoordSysType, tagGeoCoordSysType, QlGeoTransParams&)
{
    return false;
}

}  // namespace Qel
