/*
 * Builds and copies a candidate group; the two-argument constructor stores the geometry pointer
 * itself, not a clone.
 */
#include "QlMaybeItem.h"

namespace Qel {

QlMaybeItem::QlMaybeItem() : m_pGeometry(nullptr) {}
QlMaybeItem::QlMaybeItem(QlGeometry* geometry, const QlArray<int>& ids) : m_pGeometry(geometry), m_ids(ids) {}
QlMaybeItem::QlMaybeItem(const QlMaybeItem& other) = default;
QlMaybeItem& QlMaybeItem::operator=(const QlMaybeItem& other) = default;
QlMaybeItem::~QlMaybeItem() = default;

}  // namespace Qel
