/*
 * Defines the constructors and the destructor out of line, all defaulted.
 */
#include "QlGeoPath.h"

namespace Qel {

QlGeoPath::QlGeoPath() = default;

QlGeoPath::QlGeoPath(const QlGeoPath& other) = default;

QlGeoPath::~QlGeoPath() = default;

}  // namespace Qel
