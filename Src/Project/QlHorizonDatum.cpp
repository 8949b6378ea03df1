/*
 * Fills, compares and stores a horizontal datum: a type id, a name and a spheroid. A predefined
 * datum comes through QlPrjFactory::CreateObject, which writes into the object it is handed; a
 * user-defined one is set by hand and carries the id DATUM_USER_DEFINE. ToXML and the readers pass
 * the spheroid's share on to QlSpheroid with the same version, so that a datum and its spheroid
 * are written and read in one form.
 */
#include "QlHorizonDatum.h"

#include "QlPrjConfigEntry.h"
#include "QlPrjFactory.h"
#include "QlPrjXml.h"

namespace Qel {

QlHorizonDatum::QlHorizonDatum()
{
    QlPrjFactory::CreateObject(DATUM_WGS_1984, this);
}

QlHorizonDatum::QlHorizonDatum(tagDatumType id)
{
    if (id == DATUM_USER_DEFINE) {
        m_nTypeID = DATUM_USER_DEFINE;
        m_strName = "User Define";
    } else if (!QlPrjFactory::CreateObject(id, this)) {
        // The fallback is silent: a caller who must know whether the id was found compares
        // GetTypeID with the id asked for.
        QlPrjFactory::CreateObject(DATUM_WGS_1984, this);
    }
}

QlHorizonDatum::QlHorizonDatum(const QlSpheroid& spheroid, const QlString& name)
    : m_nTypeID(DATUM_USER_DEFINE), m_strName(name), m_spheroid(spheroid)
{
}

QlHorizonDatum::QlHorizonDatum(const QlHorizonDatum& other)
    : QlDatum(other), m_nTypeID(other.m_nTypeID), m_strName(other.m_strName), m_spheroid(other.m_spheroid)
{
}

QlHorizonDatum& QlHorizonDatum::operator=(const QlHorizonDatum& other)
{
    if (this != &other) {
        QlDatum::operator=(other);
        m_nTypeID = other.m_nTypeID;
        m_strName = other.m_strName;
        m_spheroid = other.m_spheroid;
    }
    return *this;
}

QlHorizonDatum::~QlHorizonDatum() = default;

bool QlHorizonDatum::operator==(const QlHorizonDatum& other) const
{
    return m_nTypeID == other.m_nTypeID && m_strName == other.m_strName && m_spheroid == other.m_spheroid;
}

bool QlHorizonDatum::SetTypeID(tagDatumType id)
{
    if (id == DATUM_USER_DEFINE) {
        m_nTypeID = DATUM_USER_DEFINE;
        m_strName = "User Define";
        return true;
    }
    return QlPrjFactory::CreateObject(id, this);
}

bool QlHorizonDatum::SetSpheroid(const QlSpheroid& spheroid)
{
    // The type id and name stay, so a predefined datum given another spheroid keeps its id but no
    // longer equals the predefined one.
    m_spheroid = spheroid;
    return true;
}

QlString QlHorizonDatum::ToXML(int version) const
{
    version = PrjXml::Normalize(version);
    const bool form2005 = version == PrjXml::Version2005;
    if (!form2005 && version != PrjXml::Version2003)
        return QlString();
    QlMarkup xml;
    // The 2003 form's root is spelt this way in every stored document.
    xml.AddElem(form2005 ? "vqm:HorizontalGeodeticDatum" : "vqm:HorizonalGeodeticDatum");
    PrjXml::AddName(xml, "vqm:Name", m_strName, !form2005);
    PrjXml::AddChild(xml, "vqm:Type", PrjXml::Int(m_nTypeID));
    PrjXml::AddChildDoc(xml, m_spheroid.ToXML(version));
    return QlString(xml.GetDoc());
}

bool QlHorizonDatum::FromXML(const QlString& text, int version)
{
    version = PrjXml::Normalize(version);
    QlMarkup xml(text.Cstr());
    int id = m_nTypeID;
    if (version <= PrjXml::VersionOldest) {
        const bool found = PrjXml::ChildInt(xml, "vqm:DatumID", id);
        m_nTypeID = static_cast<tagDatumType>(id);
        // In the oldest form the spheroid has no child document of its own here, so its reader
        // gets the whole datum text. The call stands before found so that the spheroid is read
        // even when the datum id is missing.
        return m_spheroid.FromXML(text, version) && found;
    }
    const bool form2005 = version == PrjXml::Version2005;
    if (!form2005 && version != PrjXml::Version2003)
        return true;
    bool ok = PrjXml::ChildName(xml, "vqm:Name", !form2005, m_strName);
    // The call stands left of ok so that a failed name does not skip the type. One failure makes
    // the result false, but the parts that could be read are kept.
    ok = PrjXml::ChildInt(xml, "vqm:Type", id) && ok;
    m_nTypeID = static_cast<tagDatumType>(id);
    QlString spheroid;
    if (PrjXml::ChildDoc(xml, form2005 ? "vqm:Spheroid" : "vqm:Ellipsoid", spheroid))
        ok = m_spheroid.FromXML(spheroid, version) && ok;
    else
        ok = false;
    return ok;
}

bool QlHorizonDatum::FromConfigure(tagDatumType id, int version)
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    QlString text;
    if (!PrjConfig::FindEntry(PrjConfig::HorizontalDatums, id, version, text))
        return false;
    m_nTypeID = id;
    QlMarkup entry(text.Cstr());
    PrjXml::ChildText(entry, "vqm:Name", m_strName);
    int spheroid = 0;
    if (PrjXml::ChildInt(entry, "vqm:SpheroidType", spheroid))
        m_spheroid.FromConfigure(static_cast<tagPJSpheroidType>(spheroid), version);
    return true;
}

}  // namespace Qel
