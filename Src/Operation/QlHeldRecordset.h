// The recordset of a query of a dataset, handed back to the dataset when the
// holder goes (or at Release): the analysis code's queries are released on
// every path.
#pragma once

#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"

namespace Qel {

class QlHeldRecordset {
public:
    QlHeldRecordset() = default;
    // Null for a null dataset or a query that gives none.
    QlHeldRecordset(QlDatasetVector* dataset, const QlQueryDef& def)
        : m_dataset(dataset), m_rs(dataset ? dataset->Query(def) : nullptr)
    {
    }
    QlHeldRecordset(const QlHeldRecordset&) = delete;
    QlHeldRecordset& operator=(const QlHeldRecordset&) = delete;
    ~QlHeldRecordset() { Release(); }

    QlRecordset* Get() const { return m_rs; }
    QlRecordset* operator->() const { return m_rs; }
    explicit operator bool() const { return m_rs != nullptr; }
    void Release()
    {
        if (m_rs && m_dataset)
            m_dataset->ReleaseRecordset(m_rs);
        m_rs = nullptr;
    }

private:
    QlDatasetVector* m_dataset = nullptr;
    QlRecordset* m_rs = nullptr;
};

}  // namespace Qel
