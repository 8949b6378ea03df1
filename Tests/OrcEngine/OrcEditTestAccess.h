// The tests' reach into the Oracle edit recordset: its pending lists, IDs
// and buffers, and an edit opened without Edit or AddNew.
#pragma once

#include "OrcEngine/QlOrcEditRecordset.h"

namespace Qel {

// Static functions with no state of their own: they work straight on the recordset passed in, so
// what a test changes here stays changed for the recordset's later calls. Members that are not
// public can be reached only while the recordset's class names this class as a friend, so a rename
// has to be made there too.
class QlOrcEditRecordsetTestAccess {
public:
    // Opens an edit as Edit (2) or AddNew (1) leave it: the current record
    // read, the pending lists emptied; adding stands on the new record.
    static void Begin(QlOrcEditRecordset& r, int mode)
    {
        // The mode is EditNone while the current record is read and the lists are emptied. The
        // requested mode is set after that, so the edit starts with no entry, bind or null clause
        // from an earlier one.
        r.m_nEditMode = QlRecordset::EditNone;
        r.FlushCurrentRecord();
        r.m_ModifiedFieldInfos.RemoveAll();
        r.m_aryEditBinds.RemoveAll();
        r.m_strSetNullClause.Empty();
        r.m_nEditMode = static_cast<QlRecordset::EditMode>(mode);
        if (mode & QlOrcRecordset::EditAddingBit) {
            // The position becomes the record count, 5 for five records, and ID 0 replaces the one
            // held before.
            r.m_nCurrentPos = r.m_nRecordCount;
            r.m_nCurrentID = 0;
        }
    }
    // Resets the mode alone: pending lists, position and ID stay as the edit left them, and the
    // next Begin empties the lists.
    static void End(QlOrcEditRecordset& r) { r.m_nEditMode = QlRecordset::EditNone; }
    static const QlArray<int>& IDs(const QlOrcEditRecordset& r) { return r.m_aryIDs; }
    static const QlFieldInfos& Entries(const QlOrcEditRecordset& r) { return r.m_ModifiedFieldInfos; }
    static const QlArray<QlOCIBind>& EditBinds(const QlOrcEditRecordset& r) { return r.m_aryEditBinds; }
    static const QlString& NullClause(const QlOrcEditRecordset& r) { return r.m_strSetNullClause; }
    static int CurrentID(const QlOrcEditRecordset& r) { return r.m_nCurrentID; }
    static int FetchedPos(const QlOrcEditRecordset& r) { return r.m_nFetchedPos; }
    static bool RowHeld(const QlOrcEditRecordset& r) { return r.m_bRowHeld; }
    static bool RebindDefines(const QlOrcEditRecordset& r) { return r.m_bRebindDefines; }
    static const QlFieldInfos& SelectFieldInfos(const QlOrcEditRecordset& r) { return r.m_SelectFieldInfos; }
    static const QlArray<QlOCIDefine>& Defines(const QlOrcEditRecordset& r) { return r.m_aryDefines; }
    static unsigned char* RowBuffer(const QlOrcEditRecordset& r) { return r.m_pRowBuffer; }
    static unsigned char* GeoBuffer(const QlOrcEditRecordset& r) { return r.m_pGeoBuffer; }
    static unsigned char* EditGeoBuffer(const QlOrcEditRecordset& r) { return r.m_pEditGeoBuffer; }
    static int GeoSize(const QlOrcEditRecordset& r) { return r.m_nGeoSize; }
    static int GeoValueSize(const QlOrcEditRecordset& r) { return r.m_nGeoValueSize; }
    static int TempTable(const QlOrcEditRecordset& r) { return r.m_nTempTableID; }
    static int Position(const QlOrcEditRecordset& r) { return r.m_nCurrentPos; }
    static void SetPosition(QlOrcEditRecordset& r, int position) { r.m_nCurrentPos = position; }
    static QlArray<QlString>& Fields(QlOrcEditRecordset& r) { return r.m_aryFieldNames; }
    static void ReAllocGeoBuffer(QlOrcEditRecordset& r, int size) { r.ReAllocGeoBuffer(size); }
    static void RebindGeoBuffer(QlOrcEditRecordset& r) { r.RebindGeoBuffer(); }
    static unsigned char CreateWithIDs(QlOrcEditRecordset& r, int* ids, int count, QlString field)
    {
        // Only a bare pointer goes on, so count must not exceed the number of IDs in the array.
        return r.CreateWithIDs(ids, count, 1, 0, field, 0);
    }
    // Sets the flag without running Create, so buffers and defines stay as they were.
    static void SetOpen(QlOrcEditRecordset& r) { r.m_bOpen = 1; }
};

}  // namespace Qel
