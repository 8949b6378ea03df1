/*
 * Gives the constructors and the destructor their defaulted bodies out of line.
 */
#include "QlGeoLwpline.h"

namespace Qel {

QlGeoLwpline::QlGeoLwpline() = default;

QlGeoLwpline::QlGeoLwpline(const QlGeoLwpline& other) = default;

QlGeoLwpline::~QlGeoLwpline() = default;

}  // namespace Qel
