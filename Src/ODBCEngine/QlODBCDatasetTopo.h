// QlODBCDatasetTopo: the ODBC provider's placeholder topology dataset. It
// keeps a name and options, answers fixed results and stores nothing; a
// provider that keeps topologies (the SQL Server one) has its own class.
#pragma once

#include "Engine/QlDatasetTopo.h"
#include "ODBCEngine/VrODBCEngineApi.h"

namespace Qel {

class QlDataSource;

class VRODBCENGINE_API QlODBCDatasetTopo : public QlDatasetTopo {
public:
    QlODBCDatasetTopo();
    explicit QlODBCDatasetTopo(QlDataSource* source);
    QlODBCDatasetTopo(const QlODBCDatasetTopo& other);
    QlODBCDatasetTopo& operator=(const QlODBCDatasetTopo& other);
    ~QlODBCDatasetTopo() override;

    // True; nothing is read.
    unsigned char Open() override { return true; }
    void Close() override {}
    QlTime GetDateLastUpdated() override;
    QlTime GetDateCreated() override;
    QlString GetName() override { return m_strName; }
    // The name only; true.
    unsigned char Rename(const QlString& name) override;
    unsigned char IsLinkTable() override { return false; }
    int GetOptions() override { return m_nReserved; }
    unsigned char SaveInfo() override { return true; }
    unsigned char RefreshInfo() override { return true; }
    unsigned char ComputeBounds() override { return false; }
    int GetObjectCountDirectly() override { return -1; }
    int GetObjectCount() override { return -1; }
    int GetStoredSpace() override { return -1; }
    QlString GetDescription() override;
    void SetDescription(const QlString&) override {}
    unsigned char CanUpdate() override { return false; }
    unsigned char RegisterOption(int) override { return false; }
    unsigned char UnRegisterOption(int) override { return false; }
    unsigned char HasFlag(int) override { return false; }
    unsigned char HasAbility(QlEngAbility) override { return false; }
    unsigned char IsSupport(QlEngAction) override { return false; }
    unsigned char Lock() override { return false; }
    unsigned char Unlock() override { return false; }
    // The options stay as they are.
    void SetOptions(int) override {}
    // True; no member, rule or row is kept.
    unsigned char AddDataset(QlDatasetVector*, int) override { return true; }
    unsigned char AddRule(QlDatasetVector*, TopoRuleMode) override { return true; }
    unsigned char AddRule(QlDatasetVector*, QlDatasetVector*, TopoRuleMode) override { return true; }
    unsigned char DeleteRule(TopoRuleMode, const QlString&, const QlString&) override { return true; }

    // True; nothing is stored.
    unsigned char Create(const QlString& name);
};

}  // namespace Qel
