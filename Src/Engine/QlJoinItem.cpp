/*
 * Holds the value semantics of a join item. Equality tests the join type first, so the two text
 * comparisons run only when the types agree.
 */
#include "QlJoinItem.h"

namespace Qel {

QlJoinItem::QlJoinItem() : m_nJoinType(InnerJoin) {}
QlJoinItem::QlJoinItem(const QlJoinItem& other) = default;
QlJoinItem& QlJoinItem::operator=(const QlJoinItem& other) = default;
QlJoinItem::~QlJoinItem() = default;

unsigned char QlJoinItem::operator==(const QlJoinItem& other) const
{
    return m_nJoinType == other.m_nJoinType && m_strForeignTable.CompareNoCase(other.m_strForeignTable) == 0 &&
           m_strJoinFilter.CompareNoCase(other.m_strJoinFilter) == 0;
}

}  // namespace Qel
