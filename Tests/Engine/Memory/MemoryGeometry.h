// Copies of the geometries the memory engine keeps.
#pragma once

#include "Geometry/QlGeometry.h"

namespace MemoryEngine {

// A copy of the geometry owned by the caller, or null for a class the
// engine cannot copy (then it does not store the geometry).
Qel::QlGeometry* CloneGeometry(const Qel::QlGeometry& geometry);

}  // namespace MemoryEngine
