// QlMaybeItem: one group of candidates of a spatial query, the records that
// need an exact geometric test: the part of the query geometry the group
// concerns (may be null) and the identifiers of its records.
//
// Copies share the geometry pointer; the item's destructor does not delete
// it. The list that holds the items owns their geometries and deletes them
// in QlMaybeItems::ReleaseAll.
#pragma once

#include "Base/QlArray.h"
#include "VrEngineApi.h"

namespace Qel {

class QlGeometry;

class VRENGINE_API QlMaybeItem {
public:
    // No geometry, no identifiers.
    QlMaybeItem();
    QlMaybeItem(QlGeometry* geometry, const QlArray<int>& ids);
    QlMaybeItem(const QlMaybeItem& other);
    QlMaybeItem& operator=(const QlMaybeItem& other);
    ~QlMaybeItem();

    QlGeometry* m_pGeometry;
    QlArray<int> m_ids;
};

}  // namespace Qel
