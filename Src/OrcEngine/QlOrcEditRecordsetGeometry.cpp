// QlOrcEditRecordset: the geometry of the current record, its stored bounds,
// and the pending geometry with its derived columns.
#include "OrcEngine/QlOrcEditRecordset.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlTime.h"
#include "Engine/QlDataSource.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeometry.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <algorithm>
#include <cstring>

namespace Qel {

using namespace Oci;

namespace {

// Turns a geometry into pending column values of the record being added or edited, and reads
// geometries and stored bounds back. SetGeometry encodes the value into m_pEditGeoBuffer,
// registers it through PendingColumn, offers bounds and measures through DerivedValue, then copies
// buffer and geometry to where reads look. GetGeometry answers a new record from that copy and
// leaves stored ones to the base class. An edit must be open before SetGeometry is called, and the
// pending binds point into the edit buffer, so it has to outlive them.
const int kMsgBeforeFirst = 24177;
const int kMsgAfterLast = 24178;
const int kMsgNoEdit = 24338;
const int kMsgGeometryNotFetched = 24411;
const int kMsgIDZero = 24412;

}  // namespace

// A position before the first record needs no row and counts as success. Otherwise the result is
// m_bRowHeld as it stands after FlushCurrentRecord.
unsigned char QlOrcEditRecordset::RefreshPos()
{
    if (m_nCurrentPos < 0)
        return 1;
    FlushCurrentRecord();
    // The one row the buffers hold stands for the current record.
    m_nBufferFirst = m_nBufferLast = m_nCurrentPos;
    return m_bRowHeld ? 1 : 0;
}

// m_ModifiedFieldInfos and m_aryEditBinds run in parallel: entry i of one describes bind i of the
// other. Setting a column twice replaces its bind instead of adding a second. Only the pointer is
// stored, so the value must stay alive and in place until the write.
void QlOrcEditRecordset::PendingColumn(const QlString& name, unsigned short type, void* value, int size)
{
    for (int i = 0; i < m_ModifiedFieldInfos.GetSize() && i < m_aryEditBinds.GetSize(); ++i)
        if (m_ModifiedFieldInfos[i].m_strName.CompareNoCase(name) == 0) {
            // The value moves with its buffer and takes its own length.
            QlOCIBind& bind = m_aryEditBinds[i];
            bind.m_nDataType = type;
            bind.m_pValue = value;
            bind.m_nValueSize = size;
            // An indicator of 0 tells OCI that the value is not null, even if the column was
            // pending as null before.
            bind.m_nIndicator = 0;
            return;
        }
    QlFieldInfo field;
    if (!m_pOrcDataset->GetFieldInfo(name, field))
        field.m_strName = name;
    m_ModifiedFieldInfos.Add(field);
    // Bind positions count from 1, so with two binds pending the new one takes position 3.
    m_aryEditBinds.Add(QlOCIBind(0, type, m_aryEditBinds.GetSize() + 1, size, nullptr, value, name));
}

// Columns without a position in the field buffers are passed over silently, which lets SetGeometry
// offer derived columns without knowing which were fetched.
void QlOrcEditRecordset::DerivedValue(const QlString& name, const QlVariant& value)
{
    int index = -1;
    GetFieldBufferPos(name, index);
    if (index >= 0)
        SetFieldValue(name, value);
}

// The caller keeps ownership of the geometry, but its text may be converted in place. Refusals for
// a missing edit or unfetched geometry leave the edit mode alone; an unstorable or unsavable
// geometry ends the edit.
unsigned char QlOrcEditRecordset::SetGeometry(QlGeometry& geometry)
{
    if (!(m_nEditMode & (EditAddingBit | EditEditingBit))) {
        QL_LOG(LogError, kMsgNoEdit);
        return 0;
    }
    if (!HasGeometry()) {
        QL_LOG(LogError, kMsgGeometryNotFetched);
        return 0;
    }
    // A geometry that cannot be stored ends the edit (logged 29553).
    if (!IsGeometryStorable(geometry)) {
        m_nEditMode = EditNone;
        return 0;
    }
    const bool adding = (m_nEditMode & EditAddingBit) != 0;
    // The new record sits one past the last: with 5 records at positions 0 to 4, it is at 5. It
    // has no stored row, hence no old bounds to read.
    const bool onNew = adding && m_nCurrentPos == m_nRecordCount;
    const int type = m_pOrcDataset->GetType();
    // Has to come before the save and the clone below, so that both carry the dataset's charset.
    if (type == 7 || type == 149)
        geometry.ChangeTextCharset(m_pOrcDataset->GetCharset());
    m_rcNewBounds = geometry.GetBounds();
    if (!onNew) {
        double first = 0, second = 0;
        GetGeometryBounds(m_rcOldBounds, first, second);
    }
    const bool onStored = m_nCurrentPos >= 0 && m_nCurrentPos < m_aryIDs.GetSize();
    // An added record has no ID yet and gets -1; a position outside the ID array gives 0.
    const int id = adding ? -1 : (onStored ? m_aryIDs[m_nCurrentPos] : 0);

    if (type == 1) {
        // X then Y, where the row's VnX and VnY are fetched.
        if (!m_pEditGeoBuffer)
            m_pEditGeoBuffer = new unsigned char[static_cast<size_t>(std::max(16, m_nGeoSize))]();
        const QlGeoPoint& point = static_cast<QlGeoPoint&>(geometry);
        const double x = point.GetX(), y = point.GetY();
        std::memset(m_pEditGeoBuffer, 0, static_cast<size_t>(std::max(16, m_nGeoSize)));
        std::memcpy(m_pEditGeoBuffer, &x, 8);
        std::memcpy(m_pEditGeoBuffer + 8, &y, 8);
        // Both binds point into the one buffer, X at byte 0 and Y at byte 8, which is why it holds
        // at least 16 bytes.
        PendingColumn("VNX", SQLT_FLT, m_pEditGeoBuffer, 8);
        PendingColumn("VNY", SQLT_FLT, m_pEditGeoBuffer + 8, 8);
    } else if (type == 3 || type == 4 || type == 35 || type == 5 || type == 7 || type == 155 || type == 149) {
        // Types 7, 155 and 149 are stored raw, whatever codec the dataset has.
        const QlDataCodec::CodecType codec =
            type == 3 || type == 4 || type == 35 || type == 5 ? m_pOrcDataset->GetCodecType() : QlDataCodec::encRaw;
        QlMemoryStream stream;
        if (!stream.Open(QlStreamStore, 256) || !geometry.Save(stream, codec, type != 149)) {
            m_nEditMode = EditNone;
            return 0;
        }
        const int length = static_cast<int>(stream.GetPosition());
        // SQLT_LVB values begin with a 4-byte length: a geometry of 100 bytes makes a value of
        // 104.
        m_nGeoValueSize = length + 4;
        // The buffers only grow, and the dataset learns the size for the
        // fetches to come.
        if (!m_pEditGeoBuffer || m_nGeoValueSize > m_nGeoSize) {
            ReAllocGeoBuffer(std::max(m_nGeoValueSize, m_nGeoSize));
            m_pOrcDataset->SetMaxGeometrySize(static_cast<unsigned int>(m_nGeoValueSize));
            // Must follow the reallocation, since the buffers may have new addresses.
            RebindGeoBuffer();
        }
        // Clears the whole buffer, so that no tail of a longer earlier geometry remains behind a
        // shorter one.
        std::memset(m_pEditGeoBuffer, 0, static_cast<size_t>(m_nGeoSize));
        // The prefix counts the geometry bytes without itself: 100 in a value of 104, while the
        // bind below takes the full 104.
        const uint32_t stored = static_cast<uint32_t>(length);
        std::memcpy(m_pEditGeoBuffer, &stored, 4);
        std::memcpy(m_pEditGeoBuffer + 4, stream.GetData(), static_cast<size_t>(length));
        PendingColumn("VNGEOMETRY", SQLT_LVB, m_pEditGeoBuffer, m_nGeoValueSize);
        const QlRect2D& b = m_rcNewBounds;
        DerivedValue("VnSDRIW", QlVariant(b.left));
        DerivedValue("VnSDRIN", QlVariant(b.top));
        DerivedValue("VnSDRIE", QlVariant(b.right));
        DerivedValue("VnSDRIS", QlVariant(b.bottom));
        if (type == 3 || type == 4 || type == 35)
            DerivedValue("VnLength", QlVariant(geometry.GetLength()));
        if (type == 5) {
            DerivedValue("VNPERIMETER", QlVariant(geometry.GetLength()));
            DerivedValue("VnArea", QlVariant(geometry.GetArea()));
        }
        if (type == 149)
            DerivedValue("VnGeoType", QlVariant(static_cast<int>(geometry.GetType())));
        // The longer side of the bounds: left 10, right 30, top 50 and bottom 45 give max(20, 5) =
        // 20.
        DerivedValue("VnGranule", QlVariant(std::max(b.right - b.left, b.top - b.bottom)));
    }
    if (m_pOrcDataset->HasFlag(0x08) && onNew) {
        DerivedValue("VnSequenceStart", QlVariant(QlString("SYSDATE")));
        DerivedValue("VnSequenceEnd", QlVariant(QlTime(9999, 12, 30)));
    }
    // Added to the mode rather than replacing it, so the record is still known as added or edited.
    m_nEditMode = static_cast<EditMode>(m_nEditMode | EditGeometryBit);
    // The buffers show the new geometry.
    if (!m_pGeoBuffer)
        m_pGeoBuffer = new unsigned char[static_cast<size_t>(std::max(1, m_nGeoSize))]();
    if (m_pEditGeoBuffer)
        std::memcpy(m_pGeoBuffer, m_pEditGeoBuffer, static_cast<size_t>(m_nGeoSize));
    // A row fetched with a null geometry has a negative indicator; without this reset the new
    // value would still read as null. Entry 0 is enough because the buffers hold one row.
    for (int i = 0; i < m_aryDefines.GetSize(); ++i)
        if (IsGeometryColumn(i) && m_aryDefines[i].m_pIndicators)
            m_aryDefines[i].m_pIndicators[0] = 0;
    delete m_pGeometry;
    // A copy of its own, so later changes to the caller's object do not reach the recordset.
    m_pGeometry = QlGeoFactory::CloneGeometry(&geometry);
    if (m_pGeometry)
        m_pGeometry->SetID(id);
    return 1;
}

// On success the caller owns the returned geometry. For a new record the object passed in is
// deleted first, so the pointer must be null or own a heap object.
unsigned char QlOrcEditRecordset::GetGeometry(QlGeometry*& geometry)
{
    if (IsBOF()) {
        QL_LOG(LogError, kMsgBeforeFirst);
        return 0;
    }
    if (IsEOF()) {
        QL_LOG(LogError, kMsgAfterLast);
        return 0;
    }
    if (!HasGeometry()) {
        QL_LOG(LogError, kMsgGeometryNotFetched);
        return 0;
    }
    if ((m_nEditMode & EditAddingBit) && m_nCurrentPos == m_nRecordCount) {
        // Tested before the delete, so a new record without a geometry leaves the caller's object
        // untouched.
        if (!m_pGeometry)
            return 0;
        delete geometry;
        geometry = QlGeoFactory::CloneGeometry(m_pGeometry);
        return geometry ? 1 : 0;
    }
    if (GetID() == 0) {
        QL_LOG(LogError, kMsgIDZero);
        return 0;
    }
    // The read recordset's reading over the one row; a record without a
    // row has no geometry.
    return QlOrcRecordset::GetGeometry(geometry);
}

// Queries the table, not the buffers, so it gives the stored bounds even while another geometry is
// pending. The bounds are assigned only after a successful read; first and second are then set to
// 0.
unsigned char QlOrcEditRecordset::GetGeometryBounds(QlRect2D& bounds, double& first, double& second)
{
    const int id = GetRealID();
    if (id == 0 || !m_pConnection)
        return 0;
    const bool point = m_pOrcDataset->IsPointDT() != 0;
    QlString sql;
    if (point)
        sql.Format("Select %s,%s FROM %s.%s where VnID=:VnID", "VnX", "VnY", m_pOrcDataset->GetSchema().Cstr(),
                   m_pOrcDataset->GetTableName().Cstr());
    else
        sql.Format("Select %s,%s,%s,%s FROM %s.%s where VnID=:VnID", "VnSdriW", "VnSdriN", "VnSdriE", "VnSdriS",
                   m_pOrcDataset->GetSchema().Cstr(), m_pOrcDataset->GetTableName().Cstr());
    const QlDataSource* source = m_pOrcDataset->GetDataSource();
    const bool twice = m_pOrcDataset->HasFlag(0x40000) && source && source->GetDataversionID() > 0;
    if (twice)
        sql = m_pOrcDataset->ReplaceTNameByVName(sql);
    // The binds and defines below hold the addresses of these locals, so they must stay in scope
    // until Execute has run.
    int32_t key = id;
    short present = 0;
    double values[4] = {0, 0, 0, 0};
    short indicators[4] = {0, 0, 0, 0};
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &key, 4, &present, SQLT_INT);
        // The version's view names the ID in both halves.
        if (twice)
            cursor.BindByPos(2, &key, 4, &present, SQLT_INT);
        for (int k = 0; k < (point ? 2 : 4); ++k)
            cursor.DefineByPos(k + 1, &values[k], 8, &indicators[k], SQLT_FLT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        return 0;
    }
    // A point becomes a rectangle without extent: X 3 and Y 4 give left 3, top 4, right 3, bottom
    // 4.
    if (point)
        bounds = QlRect2D(values[0], values[1], values[0], values[1]);
    else
        bounds = QlRect2D(values[0], values[1], values[2], values[3]);
    first = second = 0;
    return 1;
}

}  // namespace Qel
