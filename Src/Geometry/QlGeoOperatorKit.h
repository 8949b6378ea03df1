// What the operator's files share: the overlays' result slot and the
// preamble that takes the coordinates of two inputs. Internal to the
// library.
#pragma once

#include "QlGeoFactory.h"
#include "QlGeoSpatialData.h"
#include "QlGeometry.h"

namespace Qel {
namespace Detail {

// The result slot: a geometry of type T held there is refilled, any other
// is replaced by a new T; when make fails, a T created here is deleted and
// the slot left null.
template <class T, class MakeFn>
unsigned char FillResult(QlGeometry*& result, QlGeometry::Type type, MakeFn make)
{
    bool created = QlGeoFactory::AssureGeoType(result, type);
    T* target = dynamic_cast<T*>(result);
    if (!target) {
        // A class of the application's own reporting the type.
        delete result;
        result = target = new T;
        created = true;
    }
    const unsigned char made = make(*target) ? 1 : 0;
    if (!made && created) {
        delete result;
        result = nullptr;
    }
    return made;
}

// The coordinates of both inputs, g1's first: false (logged 29142) for a
// null input, false (logged with refusedId) when either refuses.
bool TakeBoth(const QlGeometry* g1, const QlGeometry* g2, QlGeoSpatialData& a, QlGeoSpatialData& b, int refusedId);

}  // namespace Detail
}  // namespace Qel
