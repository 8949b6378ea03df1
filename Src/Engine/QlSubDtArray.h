// QlSubDtArray: the sub-datasets of a vector dataset, such as the node
// dataset of a network (element 0). The pointers are not owned: the
// provider that made the sub-datasets deletes them.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "VrEngineApi.h"

namespace Qel {

class QlDatasetVector;

class VRENGINE_API QlSubDtArray : public QlArray<QlDatasetVector*> {
public:
    QlSubDtArray();
    QlSubDtArray(const QlSubDtArray& other);
    QlSubDtArray& operator=(const QlSubDtArray& other);
    ~QlSubDtArray();

    // The element, or null for an index outside 0 .. count - 1.
    QlDatasetVector* operator[](int index) const;
    // The first element whose table name equals the name without case, or
    // null.
    QlDatasetVector* operator[](const QlString& tableName) const;
};

}  // namespace Qel
