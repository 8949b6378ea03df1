// The first steps every configuration reader shares.
// Internal header: not installed.
#pragma once

#include "Base/QlString.h"
#include "QlProjectionManager.h"

namespace Qel {
namespace PrjConfig {

using Section = QlProjectionManager::Section;
const Section PrjCoordSystems = QlProjectionManager::PrjCoordSystems;
const Section GeoCoordSystems = QlProjectionManager::GeoCoordSystems;
const Section HorizontalDatums = QlProjectionManager::HorizontalDatums;
const Section PrimeMeridians = QlProjectionManager::PrimeMeridians;
const Section Spheroids = QlProjectionManager::Spheroids;
const Section Projections = QlProjectionManager::Projections;

// The manager (made on first use); then false for a version below the 2005
// form (0 standing for it), else the entry of that id in the section.
bool FindEntry(Section section, int id, int version, QlString& entry);

}  // namespace PrjConfig
}  // namespace Qel
