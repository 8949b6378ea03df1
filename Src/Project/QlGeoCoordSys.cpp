/*
 * Builds, compares and stores a longitude/latitude system made of a datum, a prime meridian and an
 * angle unit. Predefined systems are filled in through QlPrjFactory::CreateObject, while
 * user-defined ones take their parts from the caller, an XML text or a stream record. The XML
 * methods choose tags by version and leave the datum and the meridian to handle their own parts.
 * The stream methods go through QlCoordSysRecord, which holds neither the name nor the distance
 * unit, so those two do not travel that way.
 */
#include "QlGeoCoordSys.h"

#include "Base/QlStream.h"
#include "Base/QlUnit.h"
#include "QlCoordSysRecord.h"
#include "QlPrjConfigEntry.h"
#include "QlPrjFactory.h"
#include "QlPrjXml.h"

namespace Qel {

QlGeoCoordSys::QlGeoCoordSys()
{
    m_nSpatialRefType = PJ_SPATIALREF_EARTH;
    QlPrjFactory::CreateObject(GCS_WGS_1984, this);
}

QlGeoCoordSys::QlGeoCoordSys(tagGeoCoordSysType id)
{
    m_nSpatialRefType = PJ_SPATIALREF_EARTH;
    if (id == GCS_USER_DEFINE) {
        m_nTypeID = GCS_USER_DEFINE;
        m_strName = "User Define";
    } else if (!QlPrjFactory::CreateObject(id, this)) {
        QlPrjFactory::CreateObject(GCS_WGS_1984, this);
    }
}

QlGeoCoordSys::QlGeoCoordSys(const QlHorizonDatum& datum, const QlPrimeMeridian& meridian, int unit,
                             const QlString& name)
    : m_datum(datum), m_meridian(meridian), m_nTypeID(GCS_USER_DEFINE)
{
    m_nSpatialRefType = PJ_SPATIALREF_EARTH;
    m_nUnit = unit;
    m_strName = name;
}

// The base is default-built and then filled by CopyRefFields. The mutex is not copied: each object
// keeps one of its own.
QlGeoCoordSys::QlGeoCoordSys(const QlGeoCoordSys& other)
    : QlSpatialRef(), m_datum(other.m_datum), m_meridian(other.m_meridian), m_nTypeID(other.m_nTypeID)
{
    CopyRefFields(other);
}

QlGeoCoordSys& QlGeoCoordSys::operator=(const QlGeoCoordSys& other)
{
    if (this != &other) {
        CopyRefFields(other);
        m_nTypeID = other.m_nTypeID;
        m_datum = other.m_datum;
        m_meridian = other.m_meridian;
    }
    return *this;
}

QlGeoCoordSys::~QlGeoCoordSys() = default;

// Type id and name take no part, so a user-defined system made of the same parts equals the
// predefined one.
bool QlGeoCoordSys::operator==(const QlSpatialRef& other) const
{
    const QlGeoCoordSys* geo = dynamic_cast<const QlGeoCoordSys*>(&other);
    if (!geo || geo->GetSpatialRefType() != PJ_SPATIALREF_EARTH)
        return false;
    return m_datum == geo->m_datum && m_meridian == geo->m_meridian && m_nUnit == geo->m_nUnit;
}

bool QlGeoCoordSys::SetTypeID(tagGeoCoordSysType id)
{
    if (id == GCS_USER_DEFINE) {
        m_nTypeID = GCS_USER_DEFINE;
        // The old name is lost here, although the parts it described stay.
        m_strName = "User Define";
        return true;
    }
    return QlPrjFactory::CreateObject(id, this);
}

bool QlGeoCoordSys::SetHorizonDatum(const QlHorizonDatum& datum)
{
    m_datum = datum;
    return true;
}

bool QlGeoCoordSys::SetPrimeMeridian(const QlPrimeMeridian& meridian)
{
    m_meridian = meridian;
    return true;
}

QlString QlGeoCoordSys::ToXML(int version)
{
    version = PrjXml::Normalize(version);
    const bool form2005 = version == PrjXml::Version2005;
    if (!form2005 && version != PrjXml::Version2003)
        return QlString();
    QlMarkup xml;
    xml.AddElem("vqm:GeographicCoordinateSystem");
    PrjXml::AddName(xml, "vqm:Name", m_strName, !form2005);
    PrjXml::AddChild(xml, "vqm:Type", PrjXml::Int(m_nTypeID));
    PrjXml::AddChild(xml, "vqm:Units", QlUnit::UnitConvert(m_nUnit));
    // The 2003 form carries no distance unit, so an object read from it keeps the one it had.
    if (form2005)
        PrjXml::AddChild(xml, "vqm:DistUnits", QlUnit::UnitConvert(m_nDistUnit));
    PrjXml::AddChildDoc(xml, m_datum.ToXML(version));
    PrjXml::AddChildDoc(xml, m_meridian.ToXML(version));
    return QlString(xml.GetDoc());
}

// Elements are applied as they are found, with no rollback: a false result can leave the object
// partly updated. A caller that must keep the old system should read into a copy.
bool QlGeoCoordSys::FromXML(const QlString& text, int version)
{
    version = PrjXml::Normalize(version);
    QlMarkup xml(text.Cstr());
    int id = m_nTypeID;
    // The oldest form is flat: the datum and the meridian search the same whole text instead of a
    // child document. Their results are stored first, so each is read even when an earlier one
    // failed.
    if (version <= PrjXml::VersionOldest) {
        const bool found = PrjXml::ChildInt(xml, "vqm:GCSID", id);
        m_nTypeID = static_cast<tagGeoCoordSysType>(id);
        const bool datum = m_datum.FromXML(text, version);
        const bool meridian = m_meridian.FromXML(text, version);
        return found && datum && meridian;
    }
    const bool form2005 = version == PrjXml::Version2005;
    if (!form2005 && version != PrjXml::Version2003)
        return true;
    bool ok = PrjXml::ChildName(xml, "vqm:Name", !form2005, m_strName);
    // The call stands left of && so that it runs even after a failure; with ok first, a missing
    // name would leave the type, the unit and the rest unread.
    ok = PrjXml::ChildInt(xml, "vqm:Type", id) && ok;
    m_nTypeID = static_cast<tagGeoCoordSysType>(id);
    ok = PrjXml::ChildUnit(xml, "vqm:Units", m_nUnit) && ok;
    if (form2005)
        ok = PrjXml::ChildUnit(xml, "vqm:DistUnits", m_nDistUnit) && ok;
    QlString part;
    // The 2003 tag lacks the "t" of "Horizontal" and must stay spelled that way, or documents of
    // that form would lose their datum here.
    if (PrjXml::ChildDoc(xml, form2005 ? "vqm:HorizontalGeodeticDatum" : "vqm:HorizonalGeodeticDatum", part))
        ok = m_datum.FromXML(part, version) && ok;
    else
        ok = false;
    if (PrjXml::ChildDoc(xml, "vqm:PrimeMeridian", part))
        ok = m_meridian.FromXML(part, version) && ok;
    else
        ok = false;
    return ok;
}

// Despite its name this writes to the stream; SetData is the reader.
bool QlGeoCoordSys::GetData(QlStream& stream, int)
{
    QlCoordSysRecord record;
    record.first = m_nSpatialRefType;
    record.second = m_nTypeID;
    record.projection = PRJ_NONPROJECTION;
    record.datum = m_datum.GetTypeID();
    record.spheroid = m_datum.GetSpheroid().GetTypeID();
    record.meridian = m_meridian.GetTypeID();
    record.flag = 0;
    record.planeUnit = 10000;
    record.axis = m_datum.GetSpheroid().GetAxis();
    record.flatten = m_datum.GetSpheroid().GetFlatten();
    record.meridianValue = m_meridian.GetValue();
    record.unitScale = 1.0;
    record.geoUnit = m_nUnit;
    record.Write(stream);
    return stream.GetStatus() == QlStreamOK;
}

bool QlGeoCoordSys::SetData(QlStream& stream, int)
{
    QlCoordSysRecord record;
    if (!record.Read(stream))
        return false;
    const tagGeoCoordSysType id = static_cast<tagGeoCoordSysType>(record.second);
    // The unit is checked before any member changes, so a refused record leaves the object whole.
    // A predefined system does not use this field and skips the check.
    int unit = 0;
    if (id == GCS_USER_DEFINE && !record.GeoUnitCode(unit))
        return false;
    if (id != GCS_USER_DEFINE) {
        // The predefined system over the record's unit; an id found nowhere
        // changes nothing.
        const int before = m_nUnit;
        // Stored before the factory call, so a unit set by the factory replaces it; on failure it
        // has to be put back by hand.
        m_nUnit = record.planeUnit;
        if (!QlPrjFactory::CreateObject(id, this)) {
            m_nUnit = before;
            return false;
        }
        return true;
    }
    m_nTypeID = id;
    // Both parts are overwritten, while the name stays as it was because the record has none.
    record.BuildEarthModel(m_datum, m_meridian);
    m_nUnit = unit;
    return true;
}

bool QlGeoCoordSys::FromConfigure(tagGeoCoordSysType id, int version)
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    QlString text;
    // The lookup comes before any change, so an unknown id leaves the object as it was.
    if (!PrjConfig::FindEntry(PrjConfig::GeoCoordSystems, id, version, text))
        return false;
    m_nTypeID = id;
    QlMarkup entry(text.Cstr());
    ReadConfigHead(entry);
    // The entry refers to its datum and meridian by type id, and each part then loads itself.
    // Without an id the present part stays; the result tells only that the entry itself was found.
    int part = 0;
    if (PrjXml::ChildInt(entry, "vqm:HorizontalDatumType", part))
        m_datum.FromConfigure(static_cast<tagDatumType>(part), 0);
    if (PrjXml::ChildInt(entry, "vqm:PrimeMeridianType", part))
        m_meridian.FromConfigure(static_cast<tagPJPrimeMeridianType>(part), 0);
    return true;
}

}  // namespace Qel
