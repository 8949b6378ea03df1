/*
 * Holds the zero meridian of a coordinate system and moves it to and from XML. The value alone
 * decides equality, while the id and name say which meridian it was set up as. The constructors
 * and SetTypeID get predefined meridians from QlPrjFactory::CreateObject; FromConfigure finds the
 * entry's text and hands it to FromXML, so stored documents and configuration entries share one
 * reader.
 */
#include "QlPrimeMeridian.h"

#include "Base/QlDefine.h"
#include "QlPrjConfigEntry.h"
#include "QlPrjFactory.h"
#include "QlPrjXml.h"

namespace Qel {

QlPrimeMeridian::QlPrimeMeridian()
{
    QlPrjFactory::CreateObject(PRIMEMERIDIAN_GREENWICH, this);
}

QlPrimeMeridian::QlPrimeMeridian(tagPJPrimeMeridianType id)
{
    if (id == PRIMEMERIDIAN_USER_DEFINE) {
        m_nTypeID = PRIMEMERIDIAN_USER_DEFINE;
        m_strName = "User Define";
    } else if (!QlPrjFactory::CreateObject(id, this)) {
        QlPrjFactory::CreateObject(PRIMEMERIDIAN_GREENWICH, this);
    }
}

QlPrimeMeridian::QlPrimeMeridian(double value, const QlString& name)
    : m_strName(name), m_dValue(value), m_nTypeID(PRIMEMERIDIAN_USER_DEFINE)
{
}

QlPrimeMeridian::QlPrimeMeridian(const QlPrimeMeridian& other)
    : m_strName(other.m_strName), m_dValue(other.m_dValue), m_nTypeID(other.m_nTypeID)
{
}

QlPrimeMeridian& QlPrimeMeridian::operator=(const QlPrimeMeridian& other)
{
    if (this != &other) {
        m_dValue = other.m_dValue;
        m_nTypeID = other.m_nTypeID;
        m_strName = other.m_strName;
    }
    return *this;
}

QlPrimeMeridian::~QlPrimeMeridian() = default;

bool QlPrimeMeridian::operator==(const QlPrimeMeridian& other) const
{
    return qlequal(m_dValue, other.m_dValue);
}

bool QlPrimeMeridian::SetValue(double value)
{
    // The id and name stay, so a predefined meridian given a new value still reports its old id.
    m_dValue = value;
    return true;
}

bool QlPrimeMeridian::SetTypeID(tagPJPrimeMeridianType id)
{
    if (id == PRIMEMERIDIAN_USER_DEFINE) {
        m_nTypeID = PRIMEMERIDIAN_USER_DEFINE;
        m_strName = "User Define";
        return true;
    }
    return QlPrjFactory::CreateObject(id, this);
}

QlString QlPrimeMeridian::ToXML(int version) const
{
    version = PrjXml::Normalize(version);
    const bool form2005 = version >= PrjXml::Version2005;
    if (!form2005 && version != PrjXml::Version2003)
        return QlString();
    QlMarkup xml;
    xml.AddElem("vqm:PrimeMeridian");
    PrjXml::AddName(xml, "vqm:Name", m_strName, !form2005);
    PrjXml::AddChild(xml, "vqm:Type", PrjXml::Int(m_nTypeID));
    PrjXml::AddChild(xml, "vqm:PrimeMeridian", PrjXml::Double(m_dValue, form2005));
    return QlString(xml.GetDoc());
}

bool QlPrimeMeridian::FromXML(const QlString& text, int version)
{
    version = PrjXml::Normalize(version);
    QlMarkup xml(text.Cstr());
    // Begins with the current type because the assignment after the branches runs for every
    // version: one that neither branch takes writes the same type back and answers true.
    int id = m_nTypeID;
    bool ok = true;
    if (version <= PrjXml::VersionOldest) {
        ok = PrjXml::ChildDouble(xml, "vqm:PrimeMeridian", m_dValue);
        // The lookup of the id starts again from the first child, so it does not depend on the id
        // element following the value.
        xml.ResetChildPos();
        ok = PrjXml::ChildInt(xml, "vqm:PrimeMeridianID", id) && ok;
    } else if (version == PrjXml::Version2005 || version == PrjXml::Version2003) {
        ok = PrjXml::ChildName(xml, "vqm:Name", version == PrjXml::Version2003, m_strName);
        ok = PrjXml::ChildInt(xml, "vqm:Type", id) && ok;
        ok = PrjXml::ChildDouble(xml, "vqm:PrimeMeridian", m_dValue) && ok;
    }
    m_nTypeID = static_cast<tagPJPrimeMeridianType>(id);
    return ok;
}

bool QlPrimeMeridian::FromConfigure(tagPJPrimeMeridianType id, int version)
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    QlString entry;
    if (!PrjConfig::FindEntry(PrjConfig::PrimeMeridians, id, version, entry))
        return false;
    // The type id comes from the entry's vqm:Type, not from the argument. FindEntry has refused
    // versions below the 2005 form, so FromXML does not reach its oldest branch from here.
    FromXML(entry, version);
    return true;
}

}  // namespace Qel
