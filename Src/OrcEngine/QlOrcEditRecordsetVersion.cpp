// QlOrcEditRecordset: the update of a dataset with data versions. The pending
// values go to the tables of the data source's current version: a stored
// record's first edit there marks it changed and copies its row into the
// version's record table, where every edit of it in the version goes; new
// records are rows of that table. The version's VnExtInfo row and the index
// kind's version rows follow in the same unit of work.
#include "OrcEngine/QlOrcEditRecordset.h"

#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlTLQuadTree.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeometry.h"
#include "Geometry/QlGridRows.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcDatasetVectorVersion.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgNoVersion = 29792;
const int kMsgDeletedInVersion = 39850;
const int kMsgRecordGone = 39851;
const int kMsgNoExtension = 39852;

// The level of the R-tree's keys outside its leaves, and the index level a
// versioned update registers.
const short kKeyLevel = 5;
const int kVersionedLevel = -1;

// The version's edit states.
const int kStateChanged = 2;
const int kStateDeleted = 3;

}  // namespace

// The binds of the version's statements, as the version helper makes them.
using Binds = QlOrcDatasetVectorVersion;

// ---- Statements -------------------------------------------------------------------------------

long long QlOrcEditRecordset::RunCounted(const QlString& sql, QlArray<QlOCIBind>& binds)
{
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.Bind(binds);
        cursor.Execute(1, __FILE__, __LINE__);
        const long long rows = cursor.GetRowCount();
        cursor.Close();
        return rows;
    } catch (QlException&) {
        cursor.Close();
        throw;
    }
}

int QlOrcEditRecordset::VersionRowCount(int id, int version)
{
    QlString sql;
    sql.Format("Select count(1) from %s.%s where VnID = :VnID and VndataVersionID = :VnDataVersionID",
               m_pOrcDataset->GetSchema().Cstr(), m_pOrcDataset->GetDVATabName().Cstr());
    int32_t key = id, v = version;
    QlArray<QlOCIBind> binds;
    binds.Add(Binds::IntBind(1, key, "VnID"));
    binds.Add(Binds::IntBind(2, v, "VnDataVersionID"));
    bool failed = false;
    const unsigned int rows = m_pConnection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed);
    return failed ? -1 : static_cast<int>(rows);
}

int QlOrcEditRecordset::VersionEditState(int id, int version)
{
    QlString sql;
    sql.Format("Select coalesce(max(VnEditState), 0) from %s.%s where VnID = :VnID and VnDataVersionID = "
               ":VnDataVersionID",
               m_pOrcDataset->GetSchema().Cstr(), m_pOrcDataset->GetDVDTabName().Cstr());
    int32_t key = id, v = version;
    QlArray<QlOCIBind> binds;
    binds.Add(Binds::IntBind(1, key, "VnID"));
    binds.Add(Binds::IntBind(2, v, "VnDataVersionID"));
    bool failed = false;
    const unsigned int state = m_pConnection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed);
    return failed ? -1 : static_cast<int>(state);
}

bool QlOrcEditRecordset::InsertVersionState(int id, int version, int state)
{
    QlString sql;
    sql.Format("Insert into %s.%s (VnID,VnDataVersionID,VnEditState) values(:VnID,:VnDataVersionID,:VnEditState)",
               m_pOrcDataset->GetSchema().Cstr(), m_pOrcDataset->GetDVDTabName().Cstr());
    int32_t key = id, v = version, s = state;
    QlArray<QlOCIBind> binds;
    binds.Add(Binds::IntBind(1, key, "VnID"));
    binds.Add(Binds::IntBind(2, v, "VnDataVersionID"));
    binds.Add(Binds::IntBind(3, s, "VnEditState"));
    return m_pConnection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0) != 0;
}

bool QlOrcEditRecordset::CopyIntoVersion(int id, int version)
{
    QlOrcDatasetVectorVersion steps(m_pOrcDataset);
    bool geometry = false;
    // Every field of the dataset, whatever the recordset selects: the copy
    // stands for the whole record when the version is posted.
    const QlString columns = steps.CopyColumns(geometry);
    if (columns.IsEmpty())
        return false;
    const QlString s = m_pOrcDataset->GetSchema(), table = m_pOrcDataset->GetTableName(),
                   data = m_pOrcDataset->GetDVATabName();
    QlString sql;
    sql.Format("Insert into %s.%s (%s,VnDataVersionID) select %s,:VnDataVersionID from %s.%s where VnID = :VnID ",
               s.Cstr(), data.Cstr(), columns.Cstr(), columns.Cstr(), s.Cstr(), table.Cstr());
    int32_t key = id, v = version;
    QlArray<QlOCIBind> binds;
    binds.Add(Binds::IntBind(1, v, "VnDataVersionID"));
    binds.Add(Binds::IntBind(2, key, "VnID"));
    if (RunCounted(sql, binds) < 1) {
        QL_LOG(LogError, kMsgRecordGone);
        return false;
    }
    // The long value follows by a read and a write of its own, unless the
    // edit writes a geometry of its own.
    if (!geometry || IsFieldModifyed("VNGEOMETRY"))
        return true;
    sql.Format("Select VnGeometry from %s.%s WHERE VNID=:VNID", s.Cstr(), table.Cstr());
    QlArray<QlOCIBind> read;
    read.Add(Binds::IntBind(1, key, "VNID"));
    std::vector<unsigned char> value;
    bool found = false, null = false;
    if (!steps.ReadLongRaw(sql, read, value, found, null))
        return false;
    if (!found || null || value.size() < 4)
        return true;  // no geometry: the copy has none either
    uint32_t length = 0;
    std::memcpy(&length, value.data(), 4);
    const int size = static_cast<int>(std::min<size_t>(static_cast<size_t>(length) + 4, value.size()));
    sql.Format("Update %s.%s set VnGeometry=:VnGeo where VNID=:VNID and VnDataVersionID = %d", s.Cstr(), data.Cstr(),
               version);
    QlArray<QlOCIBind> write;
    write.Add(QlOCIBind(0, SQLT_LVB, 1, size, nullptr, value.data(), "VnGeo"));
    write.Add(Binds::IntBind(2, key, "VNID"));
    return RunCounted(sql, write) >= 1;
}

bool QlOrcEditRecordset::WriteVersionGrid(int id, int version, QlGeometry* geometry)
{
    const QlString s = m_pOrcDataset->GetSchema(), grid = m_pOrcDataset->GetDVAIndexTabName();
    int32_t key = id, v = version;
    QlArray<QlOCIBind> binds;
    binds.Add(Binds::IntBind(1, key, "VnOID"));
    binds.Add(Binds::IntBind(2, v, "VnDataVersionID"));
    QlString sql;
    // The cells of an earlier edit of the record in the version go.
    sql.Format("Delete from %s.%s where VnOID = :VnOID and VnDataVersionID = :VnDataVersionID", s.Cstr(),
               grid.Cstr());
    RunCounted(sql, binds);
    if (!geometry) {
        // A copy keeps its record's cells: the post replaces the record's
        // grid rows by the version's.
        QlString own;
        own.Format("VN_GDX_%d", m_pOrcDataset->GetID());
        sql.Format("Insert into %s.%s (VnOID,VnGX,VnGY,VnGW,VnGN,VnGE,VnGS,VnDataVersionID) select VnOID,VnGX,VnGY,"
                   "VnGW,VnGN,VnGE,VnGS,:VnDataVersionID from %s.%s where VnOID = :VnOID",
                   s.Cstr(), grid.Cstr(), s.Cstr(), own.Cstr());
        QlArray<QlOCIBind> copy;
        copy.Add(Binds::IntBind(1, v, "VnDataVersionID"));
        copy.Add(Binds::IntBind(2, key, "VnOID"));
        RunCounted(sql, copy);
        return true;
    }
    const QlDatasetVectorInfo& info = *m_pOrcDataset->GetInfo();
    const double sizes[3] = {info.m_dGridSize1, info.m_dGridSize2, info.m_dGridSize3};
    std::vector<QlPoint> cells;
    // A geometry the grid cannot place has no cells, as in the dataset's grid.
    QlGeoOperator::ComputeGridCells(geometry, info.m_gridOrigin, sizes, info.m_dGridRatio, cells);
    if (cells.empty())
        return true;
    QlGridRows rows;
    rows.Add(id, cells, geometry->GetBounds());
    std::vector<int32_t> versions(rows.Size(), version);
    std::vector<short> present(rows.Size(), 0);
    sql.Format("Insert into %s.%s values(:VnID, :VnGridX, :VnGridY,:VnSdriW, :VnSdriN, :VnSdriE, :VnSdriS, "
               ":VnDataVersionID)",
               s.Cstr(), grid.Cstr());
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        int32_t* ints[3] = {rows.ids.data(), rows.xs.data(), rows.ys.data()};
        double* doubles[4] = {rows.w.data(), rows.n.data(), rows.e.data(), rows.s.data()};
        for (int k = 0; k < 3; ++k)
            cursor.BindByPos(k + 1, ints[k], 4, present.data(), SQLT_INT);
        for (int k = 0; k < 4; ++k)
            cursor.BindByPos(k + 4, doubles[k], 8, present.data(), SQLT_FLT);
        cursor.BindByPos(8, versions.data(), 4, present.data(), SQLT_INT);
        cursor.Execute(static_cast<int>(rows.Size()), __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        cursor.Close();
        throw;
    }
    return true;
}

bool QlOrcEditRecordset::UpdateVersionExtent(int version, bool adding, const QlRect2D* bounds, bool absolute)
{
    QlString set = adding ? "VnRecordCount = VnRecordCount+1,VnLastUpdateTime=SYSDATE" : "VnLastUpdateTime=SYSDATE";
    double left = 0, right = 0, top = 0, bottom = 0;
    QlArray<QlOCIBind> binds;
    if (bounds) {
        // Widened, never shrunk: another record of the version may lie
        // beyond what this recordset holds.
        set += absolute ? ",VnLeft = :VnLeft,VnRight = :VnRight,Vntop = :VnTop,VnBottom = :VnBottom"
                        : ",VnLeft = least(VnLeft, :VnLeft),VnRight = greatest(VnRight, :VnRight),Vntop = "
                          "greatest(VnTop, :VnTop),VnBottom = least(VnBottom, :VnBottom)";
        left = bounds->left, right = bounds->right, top = bounds->top, bottom = bounds->bottom;
        binds.Add(Binds::DoubleBind(1, left, "VnLeft"));
        binds.Add(Binds::DoubleBind(2, right, "VnRight"));
        binds.Add(Binds::DoubleBind(3, top, "VnTop"));
        binds.Add(Binds::DoubleBind(4, bottom, "VnBottom"));
    }
    int32_t dataset = m_pOrcDataset->GetID(), v = version;
    binds.Add(Binds::IntBind(binds.GetSize() + 1, dataset, "VnDatasetID"));
    binds.Add(Binds::IntBind(binds.GetSize() + 1, v, "VnActionID"));
    QlString sql;
    sql.Format("Update %s.VnExtInfo Set %s Where VnDatasetID=:VnDatasetID and VnActionID = :VnActionID",
               m_pOrcDataset->GetSchema().Cstr(), set.Cstr());
    if (RunCounted(sql, binds) < 1) {
        QL_LOG(LogError, kMsgNoExtension);
        return false;
    }
    return true;
}

// ---- The update -----------------------------------------------------------------------------

int QlOrcEditRecordset::X_UpdateDataVersion()
{
    QlDataSource* source = m_pOrcDataset->GetDataSource();
    const int version = source ? source->GetDataversionID() : 0;
    if (version <= 0) {
        QL_LOG(LogError, kMsgNoVersion);
        // Nothing was written: the edit ends, nothing is rolled back.
        return FailWrite(true);
    }
    QlDatasetVectorInfo& info = *m_pOrcDataset->GetInfo();
    const bool inTrans = m_pOrcDataset->InTrans() != 0;
    const bool adding = (m_nEditMode & EditAddingBit) != 0;
    const bool newGeometry = (m_nEditMode & EditGeometryBit) && m_pGeometry && HasGeometry();
    const int kind = info.m_nIndexType;
    // What the write changes in memory goes back when it fails.
    const QlRect2D heldBounds = info.m_bounds;
    const int32_t heldLevel = info.m_nIndexLevel;
    const int32_t heldCount = info.m_nObjectCount;
    auto fail = [&](int result) {
        info.m_bounds = heldBounds;
        info.m_nIndexLevel = heldLevel;
        info.m_nObjectCount = heldCount;
        FailWrite(inTrans);
        return result;
    };
    if (!inTrans)
        m_pConnection->TransCommit();
    const QlString s = m_pOrcDataset->GetSchema(), data = m_pOrcDataset->GetDVATabName();
    const int id = adding ? 0 : GetRealID();
    int32_t v = version;
    QlString sql;
    bool copied = false;
    try {
        // A stored record's first edit in the version: marked and copied.
        if (!adding) {
            const int rows = VersionRowCount(id, version);
            if (rows < 0)
                return fail(-1);
            if (rows == 0) {
                const int state = VersionEditState(id, version);
                if (state < 0)
                    return fail(-1);
                if (state == kStateDeleted) {
                    QL_LOG(LogError, kMsgDeletedInVersion);
                    return fail(-1);
                }
                if (state != kStateChanged && !InsertVersionState(id, version, kStateChanged))
                    return fail(0);
                if (!CopyIntoVersion(id, version))
                    return fail(-1);
                copied = true;
            }
        }

        // An R-tree: the version's row keyed at level 5 over the key grid.
        bool keyApart = false;
        int32_t key = -2;
        // A key index: the key of a new geometry (a copy keeps its own).
        if (kind == IndexRTree || (kind == IndexQuadTreeKey && newGeometry)) {
            QlRect2D keyed = m_rcNewBounds;
            bool keying = newGeometry;
            if (!keying && copied) {
                double first = 0, second = 0;
                if (!GetGeometryBounds(keyed, first, second))
                    return fail(-1);
                keying = true;
            }
            if (keying) {
                QlTLQuadTree grid;
                if (kind == IndexRTree)
                    grid.SetEntireBounds(QlOrcSpatialIndex::KeyGrid(info.m_indexBounds), kKeyLevel);
                else
                    grid.SetEntireBounds(info.m_indexBounds, static_cast<short>(std::clamp(
                                                                 static_cast<int>(info.m_nIndexLevel), -1, 32767)));
                key = grid.GetKeyByBounds(keyed);
                int column = -1;
                GetFieldBufferPos("VnKey", column);
                // With the record's values when the recordset has the column.
                keyApart = column < 0 || !SetFieldValue(QlString("VnKey"), QlVariant(static_cast<int>(key)));
            }
        }
        if (kind == IndexRTree) {
            // The stored records keyed outside the leaves are read at level 5
            // only: that level stays.
            if (info.m_nIndexLevel != kVersionedLevel && info.m_nIndexLevel != kKeyLevel) {
                int32_t level = kVersionedLevel, dataset = m_pOrcDataset->GetID();
                QlArray<QlOCIBind> binds;
                binds.Add(Binds::IntBind(1, level, "VnIndexLevel"));
                binds.Add(Binds::IntBind(2, dataset, "VnDatasetID"));
                sql.Format("Update %s.VnRegister set VnIndexLevel = :VnIndexLevel where VndatasetID = :VnDatasetID",
                           s.Cstr());
                RunCounted(sql, binds);
                info.m_nIndexLevel = kVersionedLevel;
            }
        }

        // The pending values into the version's row.
        const bool nothing = !adding && m_ModifiedFieldInfos.GetSize() == 0 && m_strSetNullClause.IsEmpty();
        if (!nothing) {
            try {
                if (adding && CanReusePrepared(version))
                    RebindPrepared();
                else
                    PrepareWrite(adding, version);
                m_UpdateCursor.Execute(1, __FILE__, __LINE__);
            } catch (QlException&) {
                // The statement may be broken: the next write prepares anew.
                m_UpdateCursor.Close();
                m_nPreparedMode = 0;
                return fail(-1);
            }
            if (!adding && m_UpdateCursor.GetRowCount() < 1) {
                QL_LOG(LogError, kMsgRecordGone);
                return fail(-1);
            }
        }
        int32_t written = adding ? m_nCurrentID : id;
        QlArray<QlOCIBind> row;
        row.Add(Binds::IntBind(1, written, "VnID"));
        row.Add(Binds::IntBind(2, v, "VnDataVersionID"));
        if (keyApart) {
            QlArray<QlOCIBind> binds;
            binds.Add(Binds::IntBind(1, key, "VnKey"));
            binds.Add(Binds::IntBind(2, written, "VnID"));
            binds.Add(Binds::IntBind(3, v, "VnDataVersionID"));
            sql.Format("Update %s.%s set VnKey = :VnKey where VnID = :VnID and VnDataVersionID = :VnDataVersionID",
                       s.Cstr(), data.Cstr());
            RunCounted(sql, binds);
        }
        // Library tiles: the post counts every row of the version into tile 1.
        if (kind == IndexLibTile && (adding || copied || newGeometry)) {
            sql.Format("Update %s.%s set VnLibTileID =1 where VnID = :VnID and VnDataVersionID = :VnDataVersionID",
                       s.Cstr(), data.Cstr());
            RunCounted(sql, row);
        }
        if (kind == IndexDynamicGrid && (newGeometry || copied)) {
            try {
                WriteVersionGrid(written, version, newGeometry ? m_pGeometry : nullptr);
            } catch (QlException&) {
                return fail(0);
            }
        }

        // The version's count and extent.
        bool absolute = false;
        QlRect2D extent = info.m_bounds;
        if (newGeometry) {
            // The count read now leaves this record out.
            absolute = adding && m_pOrcDataset->GetObjectCount() == 0;
            extent = info.m_bounds;
            if (absolute)
                extent = m_rcNewBounds;
            else
                extent.Union(m_rcNewBounds);
        }
        if (!UpdateVersionExtent(version, adding, newGeometry ? &m_rcNewBounds : nullptr, absolute))
            return fail(-1);
        if (!inTrans && !m_pConnection->TransCommit())
            return fail(-1);
        return WriteDone(adding, newGeometry ? &extent : nullptr);
    } catch (QlException&) {
        return fail(-1);
    }
}

}  // namespace Qel
