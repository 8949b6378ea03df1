// The XML form and the 152-byte stream record of QlPrjCoordSys.
#include "Base/QlStream.h"
#include "Base/QlUnit.h"
#include "QlCoordSysRecord.h"
#include "QlPrjCoordSys.h"
#include "QlPrjFactory.h"
#include "QlPrjXml.h"

namespace Qel {

// The version is normalised once and the result handed to the nested parts, so that the outer
// element and its children are all written in the same form.
QlString QlPrjCoordSys::ToXML(int version)
{
    version = PrjXml::Normalize(version);
    const bool form2003 = version == PrjXml::Version2003;
    if (!form2003 && version < PrjXml::Version2005)
        return QlString();  // the oldest form has no usable document: nothing is written
    QlMarkup xml;
    xml.AddElem("vqm:CoordinateReferenceSystem");
    PrjXml::AddName(xml, "vqm:Name", m_strName, form2003);
    // In the 2003 form a planar or longitude/latitude system is known by its kind, not its id. A
    // planar system with the user-defined id -1 is written as 0, which ApplyType turns back into
    // the planar kind; a projected system writes its id, such as 32601.
    const bool kindAsType = form2003 && (m_nSpatialRefType == PJ_SPATIALREF_PLANAR ||
                                         m_nSpatialRefType == PJ_SPATIALREF_EARTH);
    PrjXml::AddChild(xml, "vqm:Type", PrjXml::Int(kindAsType ? int(m_nSpatialRefType) : int(m_nTypeID)));
    // The own fields, also for a longitude/latitude system.
    PrjXml::AddChild(xml, "vqm:Units", QlUnit::UnitConvert(m_nUnit));
    if (!form2003)
        PrjXml::AddChild(xml, "vqm:DistUnits", QlUnit::UnitConvert(m_nDistUnit));
    // A planar system has neither an earth model nor a projection, so its document ends after its
    // own fields.
    if (m_nSpatialRefType != PJ_SPATIALREF_PLANAR) {
        PrjXml::AddChildDoc(xml, m_geoCoordSys.ToXML(version));
        PrjXml::AddChildDoc(xml, m_projection.ToXML(version));
        PrjXml::AddChildDoc(xml, m_prjParams.ToXML(version));
    }
    return QlString(xml.GetDoc());
}

namespace {

// Kind and type id from a stored type value.
void ApplyType(int value, tagPJSpatialRefType& kind, tagPJCoordSysType& id)
{
    // The id is stored as it comes and only two values have a kind of their own: 0 gives planar
    // and 1 gives earth, while 32601 and also the user-defined -1 give projected.
    id = static_cast<tagPJCoordSysType>(value);
    if (value == PCS_PLANAR)
        kind = PJ_SPATIALREF_PLANAR;
    else if (value == PCS_EARTH_LONGITUDE_LATITUDE)
        kind = PJ_SPATIALREF_EARTH;
    else
        kind = PJ_SPATIALREF_PROJECTED;
}

}  // namespace

// Fields are stored as they are read, so a false answer can leave the object partly changed. A
// caller that needs the old values on failure must read into a copy.
bool QlPrjCoordSys::FromXML(const QlString& text, int version)
{
    version = PrjXml::Normalize(version);
    QlMarkup xml(text.Cstr());
    int value = 0;
    if (version <= PrjXml::VersionOldest) {
        if (!PrjXml::ChildInt(xml, "vqm:PCSID", value))
            return false;
        ApplyType(value, m_nSpatialRefType, m_nTypeID);
        // Only ids above 1 are resolved by the factory, and the rest of the text is then not
        // looked at. The user-defined -1 fails this test and has its values read below. ApplyType
        // must come first, because the factory is not given the kind.
        if (value > PCS_EARTH_LONGITUDE_LATITUDE)
            return QlPrjFactory::CreateObject(m_nTypeID, this);
        if (value == PCS_PLANAR)
            return PrjXml::ChildUnit(xml, "vqm:Units", m_nUnit);
        // The oldest form is flat: each part searches the whole text and not a nested document.
        // The results are kept apart so that a part which fails does not stop the next from being
        // read.
        const bool found = PrjXml::ChildInt(xml, "vqm:CoordUnits", m_nUnit);
        const bool projection = m_projection.FromXML(text, version);
        const bool geo = m_geoCoordSys.FromXML(text, version);
        const bool params = m_prjParams.FromXML(text, version);
        return found && projection && geo && params;
    }
    const bool form2003 = version == PrjXml::Version2003;
    // A version between the known forms reads nothing and still answers true, so true alone does
    // not prove that a field was filled.
    if (!form2003 && version < PrjXml::Version2005)
        return true;
    bool ok = PrjXml::ChildName(xml, "vqm:Name", form2003, m_strName);
    // Without a type neither kind nor id can be set, so reading stops here; the name may already
    // be stored.
    if (!PrjXml::ChildInt(xml, "vqm:Type", value))
        return false;
    ApplyType(value, m_nSpatialRefType, m_nTypeID);
    // The call stands left of "&& ok" on purpose: the other way round, an earlier failure would
    // skip this read. The same holds for the reads below.
    ok = PrjXml::ChildUnit(xml, "vqm:Units", m_nUnit) && ok;
    if (!form2003)
        ok = PrjXml::ChildUnit(xml, "vqm:DistUnits", m_nDistUnit) && ok;
    QlString part;
    if (PrjXml::ChildDoc(xml, "vqm:GeographicCoordinateSystem", part))
        ok = m_geoCoordSys.FromXML(part, version) && ok;
    else
        ok = false;
    if (PrjXml::ChildDoc(xml, "vqm:MapProjection", part))
        ok = m_projection.FromXML(part, version) && ok;
    else
        ok = false;
    if (PrjXml::ChildDoc(xml, "vqm:Parameters", part))
        ok = m_prjParams.FromXML(part, version) && ok;
    else
        ok = false;
    return ok;
}

// Collects the ids, parameters and earth model into one record; the unnamed version argument has
// no effect.
bool QlPrjCoordSys::GetData(QlStream& stream, int)
{
    const QlSpheroid& spheroid = m_geoCoordSys.GetHorizonDatum().GetSpheroid();
    QlCoordSysRecord record;
    record.first = m_nTypeID;
    record.second = m_geoCoordSys.GetTypeID();
    record.projection = m_projection.GetProjectionType();
    record.datum = m_geoCoordSys.GetHorizonDatum().GetTypeID();
    record.spheroid = spheroid.GetTypeID();
    record.meridian = m_geoCoordSys.GetPrimeMeridian().GetTypeID();
    record.flag = 1;
    record.planeUnit = m_nUnit;
    // The slot number is the link to SetData, which puts slot i back under ms_PrjParamNames[i].
    // Both orders must stay the same, or stored parameters change places.
    for (int i = 0; i < 10; ++i)
        record.params[i] = GetParamValue(i);
    record.axis = spheroid.GetAxis();
    record.flatten = spheroid.GetFlatten();
    record.meridianValue = m_geoCoordSys.GetPrimeMeridian().GetValue();
    // Metres per unit: the metre's code 10000 gives 1.0, a code of 3048 gives 0.3048. The double
    // divisor keeps the fraction.
    record.unitScale = m_nUnit / 10000.0;
    // The geographic part's own angle unit, as QlGeoCoordSys writes it: the
    // same bytes for every system in degrees, and a user-defined system in
    // another unit reads back in that unit.
    record.geoUnit = m_geoCoordSys.GetUnit();
    record.Write(stream);
    return stream.GetStatus() == QlStreamOK;
}

// All checks that can refuse a record come before the first lasting change; from the second
// SetTypeID call on, nothing returns false.
bool QlPrjCoordSys::SetData(QlStream& stream, int)
{
    QlCoordSysRecord record;
    if (!record.Read(stream))
        return false;
    const tagPJCoordSysType id = static_cast<tagPJCoordSysType>(record.first);
    const tagGeoCoordSysType geoId = static_cast<tagGeoCoordSysType>(record.second);
    int geoUnit = 0;
    // Only a user-defined geographic system takes its unit from the record, so the unit code is
    // tested for that case alone, and early, while the object is still unchanged.
    if (geoId == GCS_USER_DEFINE && !record.GeoUnitCode(geoUnit))
        return false;
    if (id != PCS_PLANAR && id != PCS_EARTH_LONGITUDE_LATITUDE && id != PCS_USER_DEFINE) {
        // A predefined system comes from its id alone; one found nowhere
        // changes nothing, the kind included.
        const tagPJSpatialRefType kind = m_nSpatialRefType;
        if (SetTypeID(id))
            return true;
        m_nSpatialRefType = kind;
        return false;
    }
    // The other records change nothing either when their geographic id is
    // found nowhere.
    if (geoId != GCS_USER_DEFINE && !QlGeoCoordSys().SetTypeID(geoId))
        return false;
    // The id is set before the record's values, so that whatever SetTypeID fills in is overwritten
    // by what was stored.
    SetTypeID(id);
    m_nUnit = record.planeUnit;
    m_projection.SetTypeID(static_cast<tagPJObjectType>(record.projection));
    for (int i = 0; i < 10; ++i)
        SetParamValue(ms_PrjParamNames[i], record.params[i]);
    // The same order for the geographic part: first the id, then, for a user-defined one, the
    // datum, meridian and unit from the record.
    m_geoCoordSys.SetTypeID(geoId);
    if (geoId == GCS_USER_DEFINE) {
        QlHorizonDatum datum;
        QlPrimeMeridian meridian;
        record.BuildEarthModel(datum, meridian);
        m_geoCoordSys.SetHorizonDatum(datum);
        m_geoCoordSys.SetPrimeMeridian(meridian);
        m_geoCoordSys.SetUnit(geoUnit);
    }
    return true;
}

}  // namespace Qel
