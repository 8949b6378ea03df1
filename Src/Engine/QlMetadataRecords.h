// The records of dataset metadata: one stored element of a metadata
// document, the datasets and data sources a metadata store describes, and
// the hits of a register query. All are plain values.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"

#include <cstdint>

namespace Qel {

// One element of a metadata document as its store keeps it.
struct QL_META_ELEMENT {
    // Assigned by the store when the element is added.
    int32_t m_nID = 0;
    // 0 for the root, one more per nesting.
    int32_t m_nLevel = 0;
    // The parent's id; 0 for the root.
    int32_t m_nParent = 0;
    // While importing, 0 marks the first child of its parent and -1 every
    // later child; in the store, the id of the element's first child.
    int32_t m_nChild = 0;
    // The ids of the elements before and after it in document order.
    int32_t m_nPrevious = 0;
    int32_t m_nNext = 0;
    // The tag name and the element's text.
    QlString m_strName;
    QlString m_strValue;
};

using QlMetaElements = QlArray<QL_META_ELEMENT>;

struct QlDatasetMetaData {
    int32_t m_nDatasetID = 0;
    QlString m_strDatasetName;
};

struct QlDatasourceMetaData {
    int32_t m_nDatasourceID = 0;
    QlString m_strName;
    QlArray<QlDatasetMetaData> m_datasets;
};

// A dataset found in a register, with the tile its metadata belongs to.
struct QL_DATASET_TIER_NAME {
    QlString m_strDatasetName;
    int32_t m_nTileID = 0;
};

using QlDatasetTierNames = QlArray<QL_DATASET_TIER_NAME>;

}  // namespace Qel
