/*
 * Frees candidate groups in two steps, first each geometry, then the items that pointed at them.
 */
#include "QlMaybeItems.h"

#include "Geometry/QlGeometry.h"

namespace Qel {

QlMaybeItems::QlMaybeItems() = default;
QlMaybeItems::QlMaybeItems(const QlMaybeItems& other) = default;
QlMaybeItems& QlMaybeItems::operator=(const QlMaybeItems& other) = default;
QlMaybeItems::~QlMaybeItems() = default;

void QlMaybeItems::ReleaseAll()
{
    for (QlMaybeItem& item : *this) {
        delete item.m_pGeometry;
        // No item keeps a dangling pointer until RemoveAll.
        item.m_pGeometry = nullptr;
    }
    RemoveAll();
}

}  // namespace Qel
