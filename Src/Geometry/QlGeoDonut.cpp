/*
 * The defaulted constructors and destructor of QlGeoDonut have their definitions here.
 */
#include "QlGeoDonut.h"

namespace Qel {

QlGeoDonut::QlGeoDonut() = default;

QlGeoDonut::QlGeoDonut(const QlGeoDonut& other) = default;

QlGeoDonut::~QlGeoDonut() = default;

}  // namespace Qel
