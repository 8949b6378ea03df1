/*
 * Splits the projection configuration file into one document per section and answers lookups by
 * section and type id. The constructor runs Load, which copies out each section it finds and has
 * Index map the ids to the text of their entries. The tables are not changed after construction,
 * which is why the lookups take no lock. A missing file or section is no error to callers: the
 * lookups just find nothing.
 */
#include "QlProjectionManager.h"

#include "Base/QlLogFile.h"
#include "Base/QlRegistry.h"

namespace Qel {

namespace {

struct SectionName {
    const char* section;
    const char* entry;
};

// Indexed by the Section enum, so the rows must keep the enum's order; the search order is set
// apart, in kFileOrder.
const SectionName kNames[QlProjectionManager::SectionCount] = {
    {"vqm:PrjCoordSystems", "vqm:ProjectionCoordinateSystem"},
    {"vqm:GeoCoordSystems", "vqm:GeographicCoordinateSystem"},
    {"vqm:HorizontalDatums", "vqm:HorizontalGeodeticDatum"},
    {"vqm:PrimeMeridians", "vqm:PrimeMeridian"},
    {"vqm:Spheroids", "vqm:Spheroid"},
    {"vqm:Projections", "vqm:MapProjection"},
};

// The order in which the file's sections are searched, each search starting
// after the section found last.
const int kFileOrder[QlProjectionManager::SectionCount] = {
    QlProjectionManager::PrjCoordSystems, QlProjectionManager::GeoCoordSystems,
    QlProjectionManager::HorizontalDatums, QlProjectionManager::Spheroids,
    QlProjectionManager::PrimeMeridians, QlProjectionManager::Projections,
};

}  // namespace

QlProjectionManager& QlProjectionManager::GetInstance()
{
    // Made once under the language's guard, destroyed when the library is
    // unloaded.
    static QlProjectionManager manager;
    return manager;
}

QlProjectionManager::QlProjectionManager()
{
    Load();
}

QlProjectionManager::~QlProjectionManager() = default;

void QlProjectionManager::Load()
{
    const QlString path = QlRegistry::Root().GetSubFileName("PrjConfig");
    if (path.IsEmpty()) {
        QL_LOG(LogError, 29537);
        return;
    }
    QlMarkup file;
    if (!file.Load(path.Cstr())) {
        QlString text;
        text.Format(29278u, path.Cstr());
        QL_LOG_TEXT(LogError, 29278, text);
        // Leaves an empty document after a failed load, so the loop below finds no section and all
        // the maps stay empty.
        file.SetDoc(nullptr);
    }
    for (int section : kFileOrder) {
        // Searches run forward only: if the file puts the prime meridians before the spheroids,
        // finding the spheroids first means the prime meridians are passed over and their document
        // stays empty.
        if (file.FindChildElem(kNames[section].section)) {
            m_sections[section].SetDoc(file.GetChildSubDoc().c_str());
            Index(section);
        }
    }
}

void QlProjectionManager::Index(int section)
{
    QlMarkup& doc = m_sections[section];
    while (doc.FindChildElem(kNames[section].entry)) {
        doc.IntoElem();
        // An entry without a type is skipped here, though it remains in the section's document.
        if (doc.FindChildElem("vqm:Type")) {
            const int id = QlString(doc.GetChildData()).ToInt();
            // The position is still inside the entry, with the type as its child, so GetSubDoc
            // gives the whole entry and not just the type element.
            m_entries[section].emplace(id, doc.GetSubDoc());  // the first entry of an id wins
        }
        // Needed for entries without a type too, or the loop would go on searching among this
        // entry's children.
        doc.OutOfElem();
    }
    doc.ResetPos();
}

const QlMarkup& QlProjectionManager::GetSection(int section) const
{
    // Static, so the reference returned for an index out of range stays valid after the call.
    static const QlMarkup empty;
    return section >= 0 && section < SectionCount ? m_sections[section] : empty;
}

bool QlProjectionManager::FindEntry(int section, int id, QlString& entry) const
{
    if (section < 0 || section >= SectionCount)
        return false;
    const auto found = m_entries[section].find(id);
    if (found == m_entries[section].end())
        return false;
    entry = QlString(found->second);
    return true;
}

}  // namespace Qel
