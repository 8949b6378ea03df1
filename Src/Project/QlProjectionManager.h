// QlProjectionManager: the process-wide projection configuration.
//
// Made once, on the first lookup of an id that is not built in, from the file
// that "qel.xml" names under "PrjConfig", and kept until the library is
// unloaded; a file changed later is not seen. The six sections of the file
// become six documents, and their entries are indexed by type id when the
// file is loaded, so that lookups from any number of threads only read.
#pragma once

#include "Base/QlMarkup.h"
#include "Base/QlString.h"
#include "VrProjectApi.h"

#include <string>
#include <unordered_map>

namespace Qel {

class VRPROJECT_API QlProjectionManager {
public:
    // The sections, by index.
    enum Section {
        PrjCoordSystems = 0,   // "vqm:PrjCoordSystems", entries "vqm:ProjectionCoordinateSystem"
        GeoCoordSystems = 1,   // "vqm:GeoCoordSystems", entries "vqm:GeographicCoordinateSystem"
        HorizontalDatums = 2,  // "vqm:HorizontalDatums", entries "vqm:HorizontalGeodeticDatum"
        PrimeMeridians = 3,    // "vqm:PrimeMeridians", entries "vqm:PrimeMeridian"
        Spheroids = 4,         // "vqm:Spheroids", entries "vqm:Spheroid"
        Projections = 5,       // "vqm:Projections", entries "vqm:MapProjection"
        SectionCount = 6
    };

    // The manager, created and loaded on the first call (once, whichever
    // thread comes first).
    static QlProjectionManager& GetInstance();

    // The section's document: empty when the file lacks the section.
    const QlMarkup& GetSection(int section) const;
    // The whole element text of the section's first entry whose first
    // "vqm:Type" child holds id; false when there is none.
    bool FindEntry(int section, int id, QlString& entry) const;

    QlProjectionManager(const QlProjectionManager&) = delete;
    QlProjectionManager& operator=(const QlProjectionManager&) = delete;
    ~QlProjectionManager();

private:
    QlProjectionManager();
    void Load();
    void Index(int section);

    QlMarkup m_sections[SectionCount];
    std::unordered_map<int, std::string> m_entries[SectionCount];
};

}  // namespace Qel
