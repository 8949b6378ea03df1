// QlWebDataSources: the data sources a web-service dataset opened for its
// queries, owned by that dataset.
//
// A copy owns none: copying a dataset leaves its data sources with the
// original, and assigning one keeps the target's own. CloseAll closes and
// deletes them from the last to the first; the destructor does the same, so
// that none stays open or allocated.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "VrEngineApi.h"

namespace Qel {

class QlDataSource;

class VRENGINE_API QlWebDataSources {
public:
    QlWebDataSources();
    QlWebDataSources(const QlWebDataSources& other);
    QlWebDataSources& operator=(const QlWebDataSources& other);
    ~QlWebDataSources();

    // Takes ownership; a null data source or one held already is refused.
    bool Add(QlDataSource* dataSource);
    int GetSize() const { return m_dataSources.GetSize(); }
    QlDataSource* GetAt(int index) const { return m_dataSources.GetAt(index); }
    // The index of the data source, or -1.
    int Find(const QlDataSource* dataSource) const;
    // Closes and deletes the entry and removes it from the list.
    void CloseAt(int index);
    // Every entry, from the last to the first.
    void CloseAll();

    // The server of the connection record of a dataset's data source (the
    // service's base address); empty without one.
    static QlString ServerOf(QlDataSource* dataSource);

private:
    QlArray<QlDataSource*> m_dataSources;
};

}  // namespace Qel
