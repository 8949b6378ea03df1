/*
 * Puts one version check in front of the configuration lookup, so that readers can treat an old
 * version like a missing entry.
 */
#include "QlPrjConfigEntry.h"

#include "QlPrjXml.h"

namespace Qel {
namespace PrjConfig {

bool FindEntry(Section section, int id, int version, QlString& entry)
{
    const QlProjectionManager& manager = QlProjectionManager::GetInstance();
    if (PrjXml::Normalize(version) < PrjXml::Version2005)
        return false;
    return manager.FindEntry(section, id, entry);
}

}  // namespace PrjConfig
}  // namespace Qel
