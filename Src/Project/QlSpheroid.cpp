/*
 * Describes an ellipsoid by semi-major axis and flattening, with an id and a name beside them.
 * Predefined shapes come from QlPrjFactory::CreateObject, which fills the object passed to it;
 * other values come from the caller, from XML or from a configuration entry, which FromConfigure
 * finds and hands to FromXML. The newer XML forms store the inverse of the flattening while the
 * object keeps the flattening itself, so both XML methods convert.
 */
#include "QlSpheroid.h"

#include <cmath>

#include "QlPrjConfigEntry.h"
#include "QlPrjFactory.h"
#include "QlPrjXml.h"

namespace Qel {

QlSpheroid::QlSpheroid()
{
    QlPrjFactory::CreateObject(SPHEROID_WGS_1984, this);
}

QlSpheroid::QlSpheroid(tagPJSpheroidType id)
{
    if (id == SPHEROID_USER_DEFINE) {
        m_nTypeID = SPHEROID_USER_DEFINE;
        // Axis and flattening keep their member initializers, 6378137.0 and 0.0033528107; only the
        // name needs a value here.
        m_strName = "User Define";
    } else if (!QlPrjFactory::CreateObject(id, this)) {
        QlPrjFactory::CreateObject(SPHEROID_WGS_1984, this);
    }
}

QlSpheroid::QlSpheroid(double axis, double flatten, const QlString& name)
    : m_nTypeID(SPHEROID_USER_DEFINE), m_dAxis(axis), m_dFlatten(flatten), m_strName(name)
{
}

QlSpheroid::QlSpheroid(const QlSpheroid& other)
    : m_nTypeID(other.m_nTypeID), m_dAxis(other.m_dAxis), m_dFlatten(other.m_dFlatten),
      m_strName(other.m_strName)
{
}

QlSpheroid& QlSpheroid::operator=(const QlSpheroid& other)
{
    if (this != &other) {
        m_nTypeID = other.m_nTypeID;
        m_dAxis = other.m_dAxis;
        m_dFlatten = other.m_dFlatten;
        m_strName = other.m_strName;
    }
    return *this;
}

QlSpheroid::~QlSpheroid() = default;

// The comparison has no tolerance: a flattening written to XML as its inverse and read back can
// differ in the last digits and then compares unequal.
bool QlSpheroid::operator==(const QlSpheroid& other) const
{
    return m_dAxis == other.m_dAxis && m_dFlatten == other.m_dFlatten;
}

bool QlSpheroid::SetAxis(double axis)
{
    m_dAxis = axis;
    return true;
}

bool QlSpheroid::SetFlatten(double flatten)
{
    m_dFlatten = flatten;
    return true;
}

void QlSpheroid::SetTypeID(tagPJSpheroidType id)
{
    if (id == SPHEROID_USER_DEFINE) {
        m_nTypeID = SPHEROID_USER_DEFINE;
        m_strName = "User Define";
        return;
    }
    QlPrjFactory::CreateObject(id, this);
}

QlString QlSpheroid::ToXML(int version) const
{
    const bool form2005 = PrjXml::Normalize(version) == PrjXml::Version2005;
    QlMarkup xml;
    xml.AddElem(form2005 ? "vqm:Spheroid" : "vqm:Ellipsoid");
    PrjXml::AddName(xml, "vqm:Name", m_strName, !form2005);
    PrjXml::AddChild(xml, "vqm:Type", PrjXml::Int(m_nTypeID));
    PrjXml::AddChild(xml, "vqm:SemiMajorAxis", PrjXml::Double(m_dAxis, form2005));
    // A sphere has no finite inverse, so a flattening within 1e-10 of zero is written as 0;
    // 0.0033528107 becomes about 298.2572.
    const QlString inverse = std::fabs(m_dFlatten) < 1e-10 ? QlString("0")
                                                          : PrjXml::Double(1.0 / m_dFlatten, form2005);
    PrjXml::AddChild(xml, "vqm:InverseFlattening", inverse);
    return QlString(xml.GetDoc());
}

bool QlSpheroid::FromXML(const QlString& text, int version)
{
    version = PrjXml::Normalize(version);
    QlMarkup xml(text.Cstr());
    if (version <= PrjXml::VersionOldest) {
        // The oldest form holds the flattening itself, not its inverse.
        bool ok = PrjXml::ChildDouble(xml, "vqm:Axis", m_dAxis);
        return PrjXml::ChildDouble(xml, "vqm:Flatten", m_dFlatten) && ok;
    }
    const bool form2005 = version == PrjXml::Version2005;
    if (!form2005 && version != PrjXml::Version2003)
        return true;
    int id = m_nTypeID;
    bool ok = PrjXml::ChildName(xml, "vqm:Name", !form2005, m_strName);
    ok = PrjXml::ChildInt(xml, "vqm:Type", id) && ok;
    m_nTypeID = static_cast<tagPJSpheroidType>(id);
    ok = PrjXml::ChildDouble(xml, "vqm:SemiMajorAxis", m_dAxis) && ok;
    QlString inverse;
    // The text 0 stands for a sphere and is caught before the division; a missing child keeps the
    // present flattening and makes the result false.
    if (PrjXml::ChildText(xml, "vqm:InverseFlattening", inverse))
        m_dFlatten = inverse.CompareNoCase("0") == 0 ? 0.0 : 1.0 / inverse.ToDouble();
    else
        ok = false;
    return ok;
}

bool QlSpheroid::FromConfigure(tagPJSpheroidType id, int version)
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    QlString entry;
    if (!PrjConfig::FindEntry(PrjConfig::Spheroids, id, version, entry))
        return false;
    // The parse result is not passed on: true means that the entry was found, even if some of its
    // children were missing.
    FromXML(entry, version);
    return true;
}

}  // namespace Qel
