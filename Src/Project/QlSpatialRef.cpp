/*
 * Keeps the name, description, kind and two units common to coordinate systems, reads and writes
 * them as XML and as a stream, and reads some of them from configuration entries. ToXML and
 * FromXML first normalize the version and then branch: the 2005 form has both units, the 2003 form
 * lacks the distance unit, and the oldest form can only be read, for its unit alone. SetData and
 * GetData have no version switch and depend on one shared field order.
 */
#include "QlSpatialRef.h"

#include "Base/QlStream.h"
#include "Base/QlUnit.h"
#include "QlPrjXml.h"

namespace Qel {

QlSpatialRef::QlSpatialRef() = default;

QlSpatialRef::QlSpatialRef(const QlSpatialRef& other)
    : m_strName(other.m_strName), m_strDescription(other.m_strDescription),
      m_nSpatialRefType(other.m_nSpatialRefType), m_nUnit(other.m_nUnit), m_nDistUnit(other.m_nDistUnit)
{
}

QlSpatialRef::~QlSpatialRef() = default;

QlSpatialRef& QlSpatialRef::operator=(const QlSpatialRef& other)
{
    if (this != &other) {
        CopyRefFields(other);
        // CopyRefFields leaves the distance unit out, so without this line an assigned object
        // would keep its old one and could compare unequal to its source.
        m_nDistUnit = other.m_nDistUnit;
    }
    return *this;
}

void QlSpatialRef::CopyRefFields(const QlSpatialRef& other)
{
    m_nSpatialRefType = other.m_nSpatialRefType;
    m_nUnit = other.m_nUnit;
    m_strName = other.m_strName;
    m_strDescription = other.m_strDescription;
}

bool QlSpatialRef::operator==(const QlSpatialRef& other) const
{
    return m_nSpatialRefType == other.m_nSpatialRefType && m_strName == other.m_strName &&
           m_nUnit == other.m_nUnit && m_nDistUnit == other.m_nDistUnit;
}

bool QlSpatialRef::operator!=(const QlSpatialRef& other) const
{
    return !(*this == other);
}

bool QlSpatialRef::LoadFromArray(QlString&)
{
    return false;
}

bool QlSpatialRef::SaveToArray(QlString&)
{
    return false;
}

QlString QlSpatialRef::ToXML(int version)
{
    version = PrjXml::Normalize(version);
    const bool form2005 = version == PrjXml::Version2005;
    if (!form2005 && version != PrjXml::Version2003)
        return QlString();  // the oldest form has no root element: nothing usable to write
    QlMarkup xml;
    xml.AddElem("vqm:CoordinateReferenceSystem");
    PrjXml::AddName(xml, "vqm:name", m_strName, !form2005);
    PrjXml::AddChild(xml, "vqm:Type", PrjXml::Int(m_nSpatialRefType));
    PrjXml::AddChild(xml, "vqm:Units", QlUnit::UnitConvert(m_nUnit));
    // A 2003 document says nothing of the distance unit, so an object read from one keeps the unit
    // it had.
    if (form2005)
        PrjXml::AddChild(xml, "vqm:DistUnits", QlUnit::UnitConvert(m_nDistUnit));
    return QlString(xml.GetDoc());
}

// Children are applied as they are found, so a false result can leave some fields new and others
// old.
bool QlSpatialRef::FromXML(const QlString& text, int version)
{
    version = PrjXml::Normalize(version);
    QlMarkup xml(text.Cstr());
    if (version <= PrjXml::VersionOldest) {
        if (!xml.FindChildElem("vqm:PCSID"))
            return false;
        // The oldest form counts as read once vqm:PCSID is there; a missing unit does not make it
        // fail.
        PrjXml::ChildUnit(xml, "vqm:Units", m_nUnit);
        return true;
    }
    const bool form2005 = version == PrjXml::Version2005;
    if (!form2005 && version != PrjXml::Version2003)
        return true;
    // Starts from the current kind because the variable is stored back below even when vqm:Type is
    // missing.
    int kind = m_nSpatialRefType;
    bool ok = PrjXml::ChildName(xml, "vqm:name", !form2005, m_strName);
    // The call stands before "&& ok" so that a child missing earlier does not stop this one from
    // being read.
    ok = PrjXml::ChildInt(xml, "vqm:Type", kind) && ok;
    m_nSpatialRefType = static_cast<tagPJSpatialRefType>(kind);
    ok = PrjXml::ChildUnit(xml, "vqm:Units", m_nUnit) && ok;
    if (form2005)
        ok = PrjXml::ChildUnit(xml, "vqm:DistUnits", m_nDistUnit) && ok;
    return ok;
}

bool QlSpatialRef::SetData(QlStream& stream, int)
{
    int kind = 0, unit = 0, distUnit = 0;
    QlString name, description;
    stream >> kind >> unit >> distUnit >> name >> description;
    if (stream.GetStatus() != QlStreamOK)
        return false;
    m_nSpatialRefType = static_cast<tagPJSpatialRefType>(kind);
    m_nUnit = unit;
    m_nDistUnit = distUnit;
    m_strName = name;
    m_strDescription = description;
    return true;
}

bool QlSpatialRef::GetData(QlStream& stream, int)
{
    // Written as an int because SetData extracts an int; the five values must keep the order in
    // which it reads them.
    const int kind = m_nSpatialRefType;
    stream << kind << m_nUnit << m_nDistUnit << m_strName << m_strDescription;
    return stream.GetStatus() == QlStreamOK;
}

void QlSpatialRef::ReadConfigHead(QlMarkup& entry)
{
    PrjXml::ChildText(entry, "vqm:Name", m_strName);
    PrjXml::ChildUnit(entry, "vqm:Units", m_nUnit);
    PrjXml::ChildUnit(entry, "vqm:DistUnits", m_nDistUnit);
}

void QlSpatialRef::SetName(const QlString& name)
{
    m_strName = name;
}

void QlSpatialRef::SetSpatialRefType(tagPJSpatialRefType kind)
{
    m_nSpatialRefType = kind;
}

int QlSpatialRef::GetUnit() const
{
    return m_nUnit;
}

int QlSpatialRef::GetDistUnit() const
{
    return m_nDistUnit;
}

void QlSpatialRef::SetUnit(int unit)
{
    m_nUnit = unit;
}

void QlSpatialRef::SetDistUnit(int unit)
{
    m_nDistUnit = unit;
}

void QlSpatialRef::SetDescription(const QlString& description)
{
    m_strDescription = description;
}

}  // namespace Qel
