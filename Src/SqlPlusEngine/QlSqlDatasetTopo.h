// QlSqlDatasetTopo: a topology dataset (type 154) of a SQL Server store. Its
// register row, one VnTopoRelation row per member (with its precision) and
// one VnTopoRules row per rule; its four result datasets "Vn_PE_", "Vn_LE_",
// "Vn_RE_" and "Vn_DA_" + its name (point, line and region errors, dirty
// areas), which it owns. The data source makes one object per register row
// and gives it its result datasets by their names; Open reads the members
// and rules. Identifiers come from the store's counter row 0, as those of
// datasets; every value is a bound parameter.
#pragma once

#include "Engine/QlDatasetTopo.h"

namespace Qel {

class QlDataSource;
class QlODBCConnection;
class QlSqlDatasetVector;

class QlSqlDatasetTopo : public QlDatasetTopo {
public:
    QlSqlDatasetTopo();
    explicit QlSqlDatasetTopo(QlDataSource* source);
    // The result datasets have one owner: no copies.
    QlSqlDatasetTopo(const QlSqlDatasetTopo&) = delete;
    QlSqlDatasetTopo& operator=(const QlSqlDatasetTopo&) = delete;
    // Closes, then deletes the result datasets.
    ~QlSqlDatasetTopo() override;

    // The members (the data source's vector datasets of the relation rows)
    // and the rules; a rule whose dataset is no member is left out
    // (logged, 29625), one whose check dataset is none has a null check
    // dataset. False on an ODBC error (29524).
    unsigned char Open() override;
    // Empties the member and rule lists; the result datasets stay.
    void Close() override;
    QlTime GetDateLastUpdated() override;
    QlTime GetDateCreated() override;
    QlString GetName() override { return m_strName; }
    // The name only: the store is not changed.
    unsigned char Rename(const QlString& name) override;
    int GetOptions() override { return m_nReserved; }
    unsigned char SaveInfo() override { return false; }
    unsigned char RefreshInfo() override { return false; }
    void SetOptions(int options) override { m_nReserved = options; }
    // Opens the topology first (24180 when that fails); refused by the
    // engine's checks: 29764. The member gets the option 0x80000 and its
    // relation row; when the row cannot be written the member is dropped.
    unsigned char AddDataset(QlDatasetVector* dataset, int precision) override;
    // Refused by the engine's checks: 29540. A rule whose row cannot be
    // written is dropped.
    unsigned char AddRule(QlDatasetVector* dataset, TopoRuleMode mode) override;
    unsigned char AddRule(QlDatasetVector* first, QlDatasetVector* second, TopoRuleMode mode) override;
    // This topology's rules of the kind on the dataset (with any check
    // dataset when none is named), in the store and in the rule list; false
    // for a name no dataset has or a failing statement.
    unsigned char DeleteRule(TopoRuleMode mode, const QlString& dataset, const QlString& checkDataset) override;

    // The register row and the four result datasets, the first three with
    // the fields VnObjectID, VnObjectID2, VnDatasetID, VnCheckDatasetID,
    // VnException and VnRuleType. A name whose result names would be longer
    // than 30 characters or are taken is refused (29054) before anything is
    // written; a failure afterwards removes what was made (29216 to 29219).
    // The topology is not open afterwards.
    unsigned char Create(const QlString& name);
    // A topology read from its register row.
    void LoadRegisterRow(int id, const QlString& name, int options);
    // Takes a result dataset read from the register, by its name; false
    // (not taken) for a name that is none of the four.
    bool AdoptResultDataset(QlSqlDatasetVector* dataset);
    // The result datasets in the order above; null where one is missing.
    const QlSubDtArray& GetResultDatasets() const { return m_errorDatasets; }
    // Deletes the result dataset objects (their rows stay).
    void DropResultDatasets();

    QlODBCConnection* GetConnection() const;

    // The prefixes of the result datasets' names, in their order.
    static const char* const kResultPrefixes[4];

private:
    int FindMember(int datasetID) const;
    bool ReadRows(int id);
};

}  // namespace Qel
