// QlOrcDatasetTopo: a topology dataset of an Oracle data source: a VnRegister
// row of type 154 whose members are listed in VnTopoRelation and whose rules
// in VnTopoRules; it owns its four error datasets (point, line and region
// errors, dirty area), named "Vn_PE_", "Vn_LE_", "Vn_RE_" and "Vn_DA_" +
// its name, registered with it as their parent. Built closed from its
// register row or by Create; Open reads the members and rules, and the
// member and rule operations write their rows, committed unless the data
// source's transaction is open.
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

    // Registers the topology dataset under the name (its identifier drawn
    // from the register's sequence) and creates its four error datasets,
    // each with the integer fields VnObjectID, VnObjectID2, VnDatasetID,
    // VnCheckDatasetID, VnException and VnRuleType. An error dataset that
    // cannot be created (29216 points, 29217 lines, 29219 regions, 29218
    // dirty area) takes the register row and the error datasets made before
    // with it. Leaves the topology dataset closed.
    unsigned char Create(const QlString& name);
    // Members (the data source's vector datasets of the rows' identifiers)
    // and rules, both lists read anew; rows that cannot be read leave what
    // was read. True.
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

    // Opened first when closed (24424 when it cannot be); the base's checks,
    // then the member option 0x80000 on the dataset and its relation row.
    // A row that cannot be written takes the member (and an option it
    // brought) back: false.
    unsigned char AddDataset(QlDatasetVector* dataset, int precision) override;
    // Opened first when closed (24424); the base's checks, then the rule's
    // row (a rule on one dataset names it as its own check dataset). A row
    // that cannot be written takes the rule back: false.
    unsigned char AddRule(QlDatasetVector* dataset, TopoRuleMode mode) override;
    unsigned char AddRule(QlDatasetVector* dataset, QlDatasetVector* checkDataset, TopoRuleMode mode) override;
    // This topology dataset's rules of the mode on the dataset of that name
    // (the data source's, without case), only those checking the second one
    // when it is named, in the rows and in the rule list. False for a name
    // the data source does not have or a failing statement.
    unsigned char DeleteRule(TopoRuleMode mode, const QlString& datasetName,
                             const QlString& checkDatasetName) override;

    QlOCIConnection* GetConnection() const;
    // Takes the dataset as the error dataset its name's prefix names
    // (without case); false, not taken, for another name or a taken place.
    unsigned char AddErrorDataset(QlDatasetVector* dataset);
    // Removes what the topology dataset keeps in the database: its error
    // datasets (their storage, then the objects whose register rows went),
    // the member option 0x80000 of each member that no other topology
    // dataset holds, and its relation, rule and register rows; the members'
    // own tables stay. Goes on past failures; false when something stayed,
    // named in left.
    unsigned char DropStorage(QlString& left);
    // A vector dataset that goes away: out of the members, and out of the
    // rules as a null dataset (as the rows read then); in memory only.
    void ForgetDataset(const QlDatasetVector* dataset);

private:
    QlOrcDataSource* Source() const;
    // Runs one statement of the member or rule rows, committed unless the
    // data source's transaction is open.
    unsigned char Run(const QlString& sql);
    // Open, or opened now; 24424 when it cannot be.
    unsigned char OpenForChange();
    // The rule's row, the last rule of the list taken back when it cannot
    // be written.
    unsigned char WriteRule(QlDatasetVector* dataset, QlDatasetVector* checkDataset, TopoRuleMode mode);

    int32_t m_nOptions = 0;
};

}  // namespace Qel
