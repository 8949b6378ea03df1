// QlLinkItem: a link of a query definition to a table of another data
// source, matched by key fields.
//
// The database providers keep the data sources they open for links and
// reuse one whose connection record equals the item's (QlDsConnection's
// operator==).
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "QlDsConnection.h"
#include "VrEngineApi.h"

namespace Qel {

class VRENGINE_API QlLinkItem {
public:
    // Empty lists and texts, a new connection record.
    QlLinkItem();
    QlLinkItem(const QlLinkItem& other);
    QlLinkItem& operator=(const QlLinkItem& other);
    ~QlLinkItem();

    // The table of the linked data source.
    QlString m_strForeignTable;
    // Key fields of the linked table, matched in order with m_primaryKeys,
    // the key fields of the queried dataset.
    QlArray<QlString> m_foreignKeys;
    QlArray<QlString> m_primaryKeys;
    QlString m_strLinkName;
    // How to reach the linked data source.
    QlDsConnection m_connection;
    // The condition on the linked table, an SQL text the caller trusts (see
    // QlQueryDef).
    QlString m_strFilter;
    // Fields to fetch from the linked table.
    QlArray<QlString> m_fields;
};

}  // namespace Qel
