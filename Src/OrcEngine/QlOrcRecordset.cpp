// QlOrcRecordset: construction, closing, the state queries and the
// operations a read recordset refuses.
#include "OrcEngine/QlOrcRecordset.h"

#include "Base/QlLogFile.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"

namespace Qel {

namespace {

const int kMsgReadOnly = 24039;

}  // namespace

QlOrcRecordset::QlOrcRecordset() : QlOrcRecordset(nullptr) {}

// The value -1 stands for no temporary table held, nothing fetched, no buffered row and a position
// before the first record. A null dataset leaves the connection null too, which later methods test
// for.
QlOrcRecordset::QlOrcRecordset(QlOrcDatasetVector* dataset)
    : m_pConnection(dataset ? dataset->GetConnection() : nullptr), m_pOrcDataset(dataset), m_nTempTableID(-1),
      m_nRecordCount(0), m_nRowSize(0), m_nGeoSize(0), m_nFetchCount(4096), m_nFetchedCount(-1), m_bOpen(0),
      m_nCurrentPos(-1), m_nBufferFirst(-1), m_nBufferLast(-1), m_pGeoBuffer(nullptr), m_pRowBuffer(nullptr),
      m_bWindowValid(false), m_nWantedGeoSize(0), m_dGranule(0)
{
    m_pDataset = dataset;
}

QlOrcRecordset::~QlOrcRecordset()
{
    m_LongFieldInfos.RemoveAll();
    // Does nothing unless the recordset is open, hence the separate frees below; after a real
    // close they find null pointers and empty lists.
    Close();
    // Defines and buffers of a statement that never opened the recordset
    // (a failed creation) go too.
    FreeDefines();
    ClearBuffer();
    FreeLinkBinds();
}

// Both pointers are reset, so repeated calls are harmless: deleting a null array does nothing.
void QlOrcRecordset::ClearBuffer()
{
    delete[] m_pGeoBuffer;
    delete[] m_pRowBuffer;
    m_pGeoBuffer = nullptr;
    m_pRowBuffer = nullptr;
}

void QlOrcRecordset::FreeDefines()
{
    // The indicator arrays belong to this list, so they must go before its entries do.
    for (int i = 0; i < m_aryDefines.GetSize(); ++i)
        delete[] m_aryDefines[i].m_pIndicators;
    m_aryDefines.RemoveAll();
}

void QlOrcRecordset::FreeLinkBinds()
{
    // The values are held as untyped pointers and need their array type back before delete[].
    for (int i = 0; i < m_aryLinkBinds.GetSize(); ++i)
        delete[] static_cast<unsigned char*>(m_aryLinkBinds[i].m_pValue);
    m_aryLinkBinds.RemoveAll();
}

void QlOrcRecordset::Close()
{
    if (!m_bOpen)
        return;
    // The statement is closed first because its defines point into the buffers freed next.
    if (m_Cursor.IsOpen())
        m_Cursor.Close();
    ClearBuffer();
    FreeDefines();
    ReleaseTempTable();
    FreeLinkBinds();
    for (int i = 0; i < m_aryLinkRecordsets.GetSize(); ++i) {
        QlRecordset* linked = m_aryLinkRecordsets[i];
        // Linked recordsets belong to their own datasets, which must take them back; deleting them
        // here would bypass the dataset's list.
        if (linked && linked->GetDataset())
            linked->GetDataset()->ReleaseRecordset(linked);
    }
    m_aryLinkRecordsets.RemoveAll();
    m_bWindowValid = false;
    m_bOpen = 0;
    // Registered only now that the statement and its buffers are gone, so that the next creation
    // uses the larger slot. The reset afterwards keeps a later close from registering it again.
    if (m_nWantedGeoSize > 0 && m_pOrcDataset)
        m_pOrcDataset->SetMaxGeoSize(m_nWantedGeoSize);
    m_nWantedGeoSize = 0;
}

// Emptied by DELETE, which joins the caller's transaction (TRUNCATE is DDL
// and would commit it); committed only outside one.
void QlOrcRecordset::ReleaseTempTable()
{
    if (m_nTempTableID < 0)
        return;
    // The member is cleared before the statement runs, so a second call finds no table and cannot
    // give the same one back twice.
    const int number = m_nTempTableID;
    m_nTempTableID = -1;
    QlOrcDataSource* source =
        m_pOrcDataset ? static_cast<QlOrcDataSource*>(m_pOrcDataset->GetDataSource()) : nullptr;
    if (m_pConnection && m_pOrcDataset) {
        QlString sql;
        // With schema GIS and number 3 the text is "Delete from GIS.VnID_tmp3".
        sql.Format("Delete from %s.VnID_tmp%d", m_pOrcDataset->GetSchema().Cstr(), number);
        QlOCICursor cursor(m_pConnection);
        try {
            cursor.Open();
            cursor.Prepare(sql);
            cursor.Execute(1, __FILE__, __LINE__);
            cursor.Close();
            // Inside a started transaction the delete waits for the caller's own commit or
            // rollback.
            if (!source || !source->IsTransStarted())
                m_pConnection->TransCommit();
        } catch (QlException&) {
            CheckError();
            cursor.Close();
        }
    }
    if (source)
        source->SetTempTableEngrossedFlag(number, 0);
}

unsigned char QlOrcRecordset::Refresh()
{
    m_LongFieldInfos.RemoveAll();
    // Create takes its definition by reference, so it gets a copy that does not change if the
    // member does during the call.
    const QlQueryDef query = m_queryDef;
    return Create(query);
}

void QlOrcRecordset::CheckError()
{
    if (m_pOrcDataset)
        m_pOrcDataset->CheckError();
}

unsigned char QlOrcRecordset::IsBOF()
{
    if (!m_bOpen)
        return 1;
    // While adding, an empty recordset is before its first record only if the position is negative
    // as well; at position 0 it stands on the record being added.
    if (m_nEditMode & EditAddingBit)
        return m_nRecordCount == 0 && m_nCurrentPos < 0;
    return m_nRecordCount == 0 || m_nCurrentPos < 0;
}

unsigned char QlOrcRecordset::IsEOF()
{
    if (!m_bOpen)
        return 1;
    // With 5 records, position 5 is the record being added and still counts as inside; only 6
    // would be the end. Without the adding bit, position 5 is already the end.
    if (m_nEditMode & EditAddingBit)
        return m_nCurrentPos > m_nRecordCount;
    return m_nRecordCount == 0 || m_nCurrentPos >= m_nRecordCount;
}

unsigned char QlOrcRecordset::IsSupport(QlEngAction action)
{
    if (m_nRecordCount < 1 || !m_pOrcDataset)
        return 0;
    // Actions outside 4 to 8 are answered 0 without asking the dataset.
    const int a = static_cast<int>(action);
    return a >= 4 && a <= 8 ? m_pOrcDataset->IsSupport(action) : 0;
}

void QlOrcRecordset::FlushCurrentRecord() { RefreshPos(); }

// ---- Refused ------------------------------------------------------------------------------

void QlOrcRecordset::Refuse() { QL_LOG(LogError, kMsgReadOnly); }

// Returns -1 where the other refusals return 0, because the result is a number and not a flag.
int QlOrcRecordset::Update()
{
    Refuse();
    return -1;
}

int QlOrcRecordset::AddNew(QlGeometry*, unsigned char)
{
    Refuse();
    return -1;
}

// The comma expression logs the refusal first and then yields 0, as do the methods below.
unsigned char QlOrcRecordset::CancelUpdate() { return Refuse(), 0; }
unsigned char QlOrcRecordset::Edit() { return Refuse(), 0; }
unsigned char QlOrcRecordset::Delete() { return Refuse(), 0; }
unsigned char QlOrcRecordset::CanTransact() { return Refuse(), 0; }
unsigned char QlOrcRecordset::CanUpdate() { return Refuse(), 0; }
unsigned char QlOrcRecordset::CanAppend() { return Refuse(), 0; }

}  // namespace Qel
