// QlJoinItem: a join of a query definition with another table of the same
// store.
#pragma once

#include "Base/QlString.h"
#include "VrEngineApi.h"

#include <cstdint>

namespace Qel {

class VRENGINE_API QlJoinItem {
public:
    enum JoinType : int32_t { InnerJoin = 0, LeftJoin = 1, RightJoin = 2, FullJoin = 3 };

    // An inner join, every text empty.
    QlJoinItem();
    QlJoinItem(const QlJoinItem& other);
    QlJoinItem& operator=(const QlJoinItem& other);
    ~QlJoinItem();

    // The same join: the join type equal, the foreign table and the join
    // filter equal without case. The join name takes no part.
    unsigned char operator==(const QlJoinItem& other) const;

    JoinType m_nJoinType;
    // The table joined to the dataset's table.
    QlString m_strForeignTable;
    // The join condition, an SQL text the caller trusts (see QlQueryDef).
    QlString m_strJoinFilter;
    QlString m_strJoinName;
};

}  // namespace Qel
