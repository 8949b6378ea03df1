// QlODBCDatasource: what the data sources kept in an ODBC database share:
// the connection, closing and saving, the VnDataSourceInfo row, statements,
// counters and maxima of the system tables, record counts and transactions.
// A deriving provider connects, creates and opens.
#pragma once

#include "Engine/QlDataSource.h"
#include "Engine/QlWorkspaceInfo.h"
#include "ODBCEngine/QlODBCConnection.h"

#include <string>

namespace Qel {

class VRODBCENGINE_API QlODBCDatasource : public QlDataSource {
public:
    QlODBCDatasource();
    QlODBCDatasource(const QlODBCDatasource& other);
    QlODBCDatasource& operator=(const QlODBCDatasource& other);
    ~QlODBCDatasource() override;

    unsigned char Execute(const QlString& statement) override;
    unsigned char IsConnected() override { return m_bConnected; }
    unsigned char Connect() override { return false; }
    void Close() override;
    unsigned char SaveInfo() override;
    QlMetadata* GetMetaData() override { return nullptr; }
    // A new QlODBCEngineProc, the caller's.
    QlEngineProc* GetEngineProc() override;
    unsigned char HasAbility(QlEngAbility) const override { return false; }
    unsigned char IsSupport(QlDataset::DatasetType type) const override { return QlDataSource::IsSupport(type); }
    unsigned char IsSupport(QlEngAction) const override { return false; }
    // Workspace blocks in VnWorkspace of the database the record names (a
    // connection of their own), names matched without letter case, at most
    // 64 bytes. The loaded block is the caller's, freed with qlfree; a
    // stored NULL block loads as false.
    unsigned char SaveWorkspace(QlDsConnection connection, QlString name, int version, unsigned char* data,
                                int size) override;
    unsigned char LoadWorkspace(QlDsConnection connection, QlString name, int version, unsigned char*& data,
                                int& size) override;
    // Every stored workspace in the order of the rows; false when the table
    // cannot be read (the rows read before the error stay listed).
    unsigned char GetWorkspaceInfo(QlDsConnection connection, QlArray<QlWorkspaceInfo>& infos) override;
    unsigned char DeleteWorkspaceInfo(QlDsConnection connection, QlString name) override;
    unsigned char BeginTrans() override;
    // The register changes gathered by the transaction's record writes go
    // first; one that cannot be written rolls the transaction back (29535).
    void Commit() override;
    // The gathered register changes are dropped with the transaction.
    void Rollback() override;
    // The register changes the vector datasets gathered, written (inside
    // the transaction); false when one could not be.
    bool FlushRegisters();
    unsigned char UndoCheckOut(unsigned char) override { return false; }
    unsigned char CheckIn(unsigned char) override { return false; }
    unsigned char CheckOut() override { return false; }
    unsigned char Login(const QlString&, const QlString&) override { return false; }
    // The largest dataset or rule id in use; -1 when a register cannot be read.
    int GetMaxTableID() override;
    int GetFieldMaxValue(const QlString&, const QlString&) override { return -100000; }

    // A sequence's next value (mode 1) or current value; 0 on an error.
    virtual unsigned int GetSeqValue(QlString& name, int mode);
    // One more than the column's maximum, 1 for an empty table; 0 on an error.
    virtual unsigned int GetSysTableSelValue(QlString table, QlString column);

    // The table's rows meeting the caller's condition text (all when empty).
    int GetRecordCount(QlString table, QlString filter);
    QlODBCConnection* GetConnection() const { return m_pConnection; }
    // A column's whole value of the fetched row (SQLHSTMT statement) by
    // pieces; false for NULL (which *isNull tells apart) or an error.
    static bool ReadColumn(void* statement, unsigned short column, short cType, std::string& out,
                           bool* isNull = nullptr);

protected:
    // Writes the one VnDataSourceInfo row: version, coordinate system,
    // units, description and the system's stream form.
    bool SetDatasourceInfo();
    // Reads the row back whole; a missing row leaves the fields unchanged.
    bool ReadDatasourceInfo();
    void DeleteConnection();

    QlODBCConnection* m_pConnection = nullptr;
    bool m_bConnected = false;
    bool m_bOwnsConnection = true;
};

}  // namespace Qel
