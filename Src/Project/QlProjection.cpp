/*
 * Holds a projection as a type id and a name, and converts the pair to and from XML. Ids are
 * resolved by QlPrjFactory, which fills the object in place, while FromConfigure finds an entry's
 * text and passes it to FromXML. The version picks the layout: the oldest form stores an id alone
 * and leaves the rest to the factory, the later ones store both values.
 */
#include "QlProjection.h"

#include "QlPrjConfigEntry.h"
#include "QlPrjFactory.h"
#include "QlPrjXml.h"

namespace Qel {

QlProjection::QlProjection() = default;

QlProjection::QlProjection(tagPJObjectType id)
{
    if (!QlPrjFactory::CreateObject(id, this))
        QlPrjFactory::CreateObject(PRJ_TRANSVERSE_MERCATOR, this);
}

QlProjection::QlProjection(const QlProjection& other) : m_nTypeID(other.m_nTypeID), m_strName(other.m_strName)
{
}

QlProjection& QlProjection::operator=(const QlProjection& other)
{
    if (this != &other) {
        m_nTypeID = other.m_nTypeID;
        m_strName = other.m_strName;
    }
    return *this;
}

QlProjection::~QlProjection() = default;

bool QlProjection::SetTypeID(tagPJObjectType id)
{
    return QlPrjFactory::CreateObject(id, this);
}

QlString QlProjection::ToXML(int version) const
{
    // Versions other than 0 and 20050303 all get the wrapped name of the 2003 form.
    const bool form2005 = PrjXml::Normalize(version) == PrjXml::Version2005;
    QlMarkup xml;
    xml.AddElem("vqm:MapProjection");
    PrjXml::AddName(xml, "vqm:Name", m_strName, !form2005);
    PrjXml::AddChild(xml, "vqm:Type", PrjXml::Int(m_nTypeID));
    return QlString(xml.GetDoc());
}

bool QlProjection::FromXML(const QlString& text, int version)
{
    version = PrjXml::Normalize(version);
    QlMarkup xml(text.Cstr());
    // Starting from the current type means that a missing "vqm:Type" leaves m_nTypeID as it was.
    int id = m_nTypeID;
    if (version <= PrjXml::VersionOldest) {
        if (!PrjXml::ChildInt(xml, "vqm:PJObjID", id))
            return false;
        // Stored before the lookup, so the id read stays in the object even when the factory
        // reports false.
        m_nTypeID = static_cast<tagPJObjectType>(id);
        return QlPrjFactory::CreateObject(m_nTypeID, this);
    }
    const bool form2005 = version == PrjXml::Version2005;
    // A version between the known forms, say 20040101, counts as success and leaves the object
    // unchanged.
    if (!form2005 && version != PrjXml::Version2003)
        return true;
    // This reader alone checks the root's name.
    if (!xml.FindElem("vqm:MapProjection"))
        return false;
    bool ok = PrjXml::ChildName(xml, "vqm:Name", !form2005, m_strName);
    // The call stands before "&& ok" so that the type is read even if the name is missing;
    // whatever was found is kept, though the result is false.
    ok = PrjXml::ChildInt(xml, "vqm:Type", id) && ok;
    m_nTypeID = static_cast<tagPJObjectType>(id);
    return ok;
}

bool QlProjection::FromConfigure(tagPJObjectType id, int version)
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    QlString entry;
    if (!PrjConfig::FindEntry(PrjConfig::Projections, id, version, entry))
        return false;
    // The true below means that an entry was found; the outcome of parsing it is not passed on.
    FromXML(entry, version);
    return true;
}

}  // namespace Qel
