// QlOrcDatasetVector: the register row's changes of record edits, gathered
// and written by one statement. Updating the one register row once a record
// inside a long transaction makes the server keep a version of the row per
// record (and, with the call layer's savepoint per statement, a
// subtransaction each), every later update walking them all.
#include "OrcEngine/QlOrcDatasetVector.h"

#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"

namespace Qel {

using namespace Oci;

void QlOrcDatasetVector::AddRegisterChange(int count, int version, const QlRect2D* bounds, bool absolute)
{
    m_nPendingCount += count;
    m_nPendingVersion += version;
    if (!bounds)
        return;
    if (absolute) {
        // Replaces what was gathered: the stored bounds are an empty
        // dataset's.
        m_rcPendingBounds = *bounds;
        m_bPendingAbsolute = true;
    } else if (m_bPendingBounds) {
        m_rcPendingBounds.Union(*bounds);
    } else {
        m_rcPendingBounds = *bounds;
    }
    m_bPendingBounds = true;
}

void QlOrcDatasetVector::DropRegisterChanges()
{
    m_nPendingCount = m_nPendingVersion = 0;
    m_bPendingBounds = m_bPendingAbsolute = false;
}

unsigned char QlOrcDatasetVector::FlushRegister()
{
    if (m_nPendingCount == 0 && m_nPendingVersion == 0 && !m_bPendingBounds)
        return 1;
    QlOCIConnection* connection = GetConnection();
    if (!connection) {
        DropRegisterChanges();
        return 0;
    }
    int32_t count = m_nPendingCount, version = m_nPendingVersion, id = m_nID;
    const QlRect2D b = m_rcPendingBounds;
    double v[8] = {b.left, b.left, b.right, b.right, b.top, b.top, b.bottom, b.bottom};
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &count, "n"));
    binds.Add(QlOCIBind(0, SQLT_INT, 2, 4, nullptr, &version, "v"));
    QlString sql;
    sql.Format("Update %s.VnRegister Set VnRecordCount = VnRecordCount+:n,VnDtVersion=VnDtVersion+:v,"
               "VnLastUpdateTime=SYSDATE",
               GetSchema().Cstr());
    if (m_bPendingBounds && m_bPendingAbsolute) {
        sql += ",VnLeft=:l,VnRight=:r,VnTop=:t,VnBottom=:b";
        for (int i = 0; i < 4; ++i)
            binds.Add(QlOCIBind(0, SQLT_FLT, binds.GetSize() + 1, 8, nullptr, &v[2 * i], "b"));
    } else if (m_bPendingBounds) {
        // Never shrinking what is stored.
        sql += ",VnLeft=(CASE WHEN VnLeft < :l1 THEN VnLeft ELSE :l2 END),"
               "VnRight=(CASE WHEN VnRight > :r1 THEN VnRight ELSE :r2 END),"
               "VnTop=(CASE WHEN VnTop > :t1 THEN VnTop ELSE :t2 END),"
               "VnBottom=(CASE WHEN VnBottom < :b1 THEN VnBottom ELSE :b2 END)";
        for (int i = 0; i < 8; ++i)
            binds.Add(QlOCIBind(0, SQLT_FLT, binds.GetSize() + 1, 8, nullptr, &v[i], "b"));
    }
    sql += " Where VnDatasetID=:VnDatasetID";
    binds.Add(QlOCIBind(0, SQLT_INT, binds.GetSize() + 1, 4, nullptr, &id, "VnDatasetID"));
    DropRegisterChanges();
    if (!connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0)) {
        CheckError();
        return 0;
    }
    return 1;
}

}  // namespace Qel
