/*
 * Copies, assigns and destroys a link item member by member, by defaulted functions alone.
 */
#include "QlLinkItem.h"

namespace Qel {

QlLinkItem::QlLinkItem() = default;
QlLinkItem::QlLinkItem(const QlLinkItem& other) = default;
QlLinkItem& QlLinkItem::operator=(const QlLinkItem& other) = default;
QlLinkItem::~QlLinkItem() = default;

}  // namespace Qel
