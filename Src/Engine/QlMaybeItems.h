// QlMaybeItems: the candidate groups a spatial query hands back.
//
// The list owns the geometries of its items: ReleaseAll deletes them and
// empties the list, and whoever empties or drops a filled list calls it
// (the destructor frees the identifier lists only).
#pragma once

#include "Base/QlArray.h"
#include "QlMaybeItem.h"
#include "VrEngineApi.h"

namespace Qel {

class VRENGINE_API QlMaybeItems : public QlArray<QlMaybeItem> {
public:
    QlMaybeItems();
    QlMaybeItems(const QlMaybeItems& other);
    QlMaybeItems& operator=(const QlMaybeItems& other);
    ~QlMaybeItems();

    // Deletes each item's geometry through its virtual destructor (null
    // ones are skipped), then empties the list and frees its storage.
    void ReleaseAll();
};

}  // namespace Qel
