// QlOrcDatasetTopo: a topology dataset of an Oracle data source: a VnRegister
// row of type 154 whose members are listed in VnTopoRelation and whose rules
// in VnTopoRules; it owns its four error datasets (point, line and region
// errors, dirty area), named "Vn_PE_", "Vn_LE_", "Vn_RE_" and "Vn_DA_" +
// its name. Built closed from its register row; Open reads the members and
// rules. Its creation and the writing of members and rules come with the
// topology operations: until then it has none to write.
#pragma once

#include "Engine/QlDatasetTopo.h"

namespace Qel {

class QlOCIConnection;
class QlOrcDataSource;

class QlOrcDatasetTopo : public QlDatasetTopo {
public:
    explicit QlOrcDatasetTopo(QlOrcDataSource* dataSource = nullptr);
    // Deletes the error datasets.
    ~QlOrcDatasetTopo() override;
    QlOrcDatasetTopo(const QlOrcDatasetTopo&) = delete;
    QlOrcDatasetTopo& operator=(const QlOrcDatasetTopo&) = delete;

    // Members (the data source's vector datasets of the rows' identifiers)
    // and rules; rows that cannot be read leave what was read. True.
    unsigned char Open() override;
    // Closes the error datasets (they stay) and empties the member list.
    void Close() override;
    QlTime GetDateLastUpdated() override;
    QlTime GetDateCreated() override;
    QlString GetName() override { return m_strName; }
    void SetName(const QlString& name) { m_strName = name; }
    // The name in memory only.
    unsigned char Rename(const QlString& name) override;
    int GetOptions() override { return m_nOptions; }
    void SetOptions(int options) override { m_nOptions = options; }
    // Nothing is kept beside the rows: false.
    unsigned char SaveInfo() override { return 0; }
    unsigned char RefreshInfo() override { return 0; }

    QlOCIConnection* GetConnection() const;
    // Takes the dataset as the error dataset its name's prefix names
    // (without case); false, not taken, for another name or a taken place.
    unsigned char AddErrorDataset(QlDatasetVector* dataset);

private:
    int32_t m_nOptions = 0;
};

}  // namespace Qel
