#include "OrcEngine/QlOrcDatasetTopo.h"

#include "Engine/QlDatasetVector.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"

namespace Qel {

using namespace Oci;

namespace {

// The error datasets' prefixes in their places.
const char* const kErrorPrefixes[] = {"Vn_PE_", "Vn_LE_", "Vn_RE_", "Vn_DA_"};

}  // namespace

QlOrcDatasetTopo::QlOrcDatasetTopo(QlOrcDataSource* dataSource)
{
    m_pDataSource = dataSource;
    for (int i = 0; i < 4; ++i)
        m_errorDatasets.Add(nullptr);
}

QlOrcDatasetTopo::~QlOrcDatasetTopo()
{
    for (int i = m_errorDatasets.GetSize() - 1; i >= 0; --i)
        delete m_errorDatasets[i];
    m_errorDatasets.RemoveAll();
}

QlOCIConnection* QlOrcDatasetTopo::GetConnection() const
{
    auto* source = static_cast<QlOrcDataSource*>(m_pDataSource);
    return source ? source->GetConnection() : nullptr;
}

QlTime QlOrcDatasetTopo::GetDateLastUpdated() { return QlTime(); }
QlTime QlOrcDatasetTopo::GetDateCreated() { return QlTime(); }

unsigned char QlOrcDatasetTopo::Rename(const QlString& name)
{
    m_strName = name;
    return 1;
}

unsigned char QlOrcDatasetTopo::AddErrorDataset(QlDatasetVector* dataset)
{
    const QlString name = dataset->GetName();
    for (int i = 0; i < 4; ++i) {
        const QlString prefix = kErrorPrefixes[i];
        if (name.Left(prefix.GetLength()).CompareNoCase(prefix) == 0 && !m_errorDatasets[i]) {
            m_errorDatasets.SetAt(i, dataset);
            return 1;
        }
    }
    return 0;
}

unsigned char QlOrcDatasetTopo::Open()
{
    if (m_bOpen)
        return 1;
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    const QlString schema = GetSchema();
    int32_t id = m_nID, first = 0, second = 0, third = 0, fourth = 0;
    short none = 0, indicators[4] = {0};
    QlString sql;
    QlOCICursor cursor(connection);
    auto member = [this](int identifier) -> QlDatasetVector* {
        for (int i = 0; i < m_relations.GetSize(); ++i)
            if (m_relations[i].dataset && m_relations[i].dataset->GetID() == identifier)
                return m_relations[i].dataset;
        return nullptr;
    };
    try {
        sql.Format("Select VnRelationID,VnPricision from %s.VnTopoRelation where VnDatasetID = :VnDatasetID",
                   schema.Cstr());
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        cursor.DefineByPos(1, &first, 4, &indicators[0], SQLT_INT);
        cursor.DefineByPos(2, &second, 4, &indicators[1], SQLT_INT);
        cursor.Execute(0, __FILE__, __LINE__);
        for (;;) {
            cursor.Fetch(1);
            for (int i = 0; i < m_pDataSource->GetDatasetCount(); ++i) {
                QlDataset* dataset = m_pDataSource->GetDataset(i);
                if (dataset && dataset->IsVector() && dataset->GetID() == first)
                    AddSubDataset(QlTopoDTPricision{static_cast<QlDatasetVector*>(dataset), second});
            }
        }
    } catch (QlException&) {
        cursor.Close();  // the rows' end, or a failed read: what was read stays
    }
    try {
        sql.Format("Select VnID,VnDatasetID,VnCheckDatasetID,VnRuleType from %s.VNTOPORULES Where VnTopoDTID = "
                   ":VnTopoDTID",
                   schema.Cstr());
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        cursor.DefineByPos(1, &first, 4, &indicators[0], SQLT_INT);
        cursor.DefineByPos(2, &second, 4, &indicators[1], SQLT_INT);
        cursor.DefineByPos(3, &third, 4, &indicators[2], SQLT_INT);
        cursor.DefineByPos(4, &fourth, 4, &indicators[3], SQLT_INT);
        cursor.Execute(0, __FILE__, __LINE__);
        for (;;) {
            cursor.Fetch(1);
            m_rules.Add(QlTopoRule{m_nID, member(second), member(third), static_cast<QlTopoRuleMode>(fourth)});
        }
    } catch (QlException&) {
        cursor.Close();
    }
    m_bOpen = 1;
    return 1;
}

void QlOrcDatasetTopo::Close()
{
    for (int i = m_errorDatasets.GetSize() - 1; i >= 0; --i)
        if (m_errorDatasets[i])
            m_errorDatasets[i]->Close();
    m_relations.RemoveAll();
    m_bOpen = 0;
}

}  // namespace Qel
