// QlOrcRecordset: moves, counts, record identifiers, field values and
// descriptions over the own and the linked fields, the current geometry,
// and the link keys.
#include "OrcEngine/QlOrcRecordset.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlTime.h"
#include "Engine/QlLinkItem.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoPoint.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <cstdlib>
#include <cstring>

namespace Qel {

using namespace Oci;

namespace {

// Numbers for QL_LOG. A closed recordset has several: MoveFirst, MovePrev and the lookup of a
// field by name log different ones, while kMsgClosed serves the remaining users of HasRecords.
const int kMsgBeforeFirst = 24177;
const int kMsgAfterLast = 24178;
const int kMsgInfoClosed = 24180;
const int kMsgFirstClosed = 24006;
const int kMsgClosed = 24186;
const int kMsgEmpty = 24050;
const int kMsgOutOfRange = 24390;
const int kMsgAtEnd = 24391;
const int kMsgPrevClosed = 24392;
const int kMsgAtStart = 24393;
const int kMsgNoField = 24394;
const int kMsgGeometryNotFetched = 24387;
const int kMsgIDZero = 24388;
const int kMsgNoGeometry = 24389;
const int kMsgNoGeometryClass = 29103;
const int kMsgNotFetched = 39820;
const int kMsgBadGeometry = 39821;

// The types whose coordinates lie in the geometry buffer as plain doubles, so that GetFieldValue
// can read them by name. 101 and 137 are the 3D ones.
bool IsPointType(int type) { return type == 1 || type == 101 || type == 137; }

}  // namespace

// ---- Moves ----------------------------------------------------------------------------------

bool QlOrcRecordset::HasRecords(int closedMessage)
{
    // Open is tested before empty, so a closed recordset logs the caller's own message and not the
    // one for no records.
    if (!m_bOpen) {
        QL_LOG(LogError, closedMessage);
        return false;
    }
    if (IsEmpty()) {
        QL_LOG(LogError, kMsgEmpty);
        return false;
    }
    return true;
}

// Moves relative to the current position. The range runs from -1 (before the first record) to
// m_nRecordCount (after the last), both ends allowed. With 10 records and position 8, a move of 2
// gives 10 and succeeds, while a move of 3 is refused and leaves the position at 8.
unsigned char QlOrcRecordset::Move(int rows)
{
    // Added in 64 bits, since the sum of two ints can overflow before the range test sees it.
    const long long p = static_cast<long long>(m_nCurrentPos) + rows;
    if (p > m_nRecordCount || p < -1) {
        QL_LOG(LogError, kMsgOutOfRange);
        return 0;
    }
    m_nCurrentPos = static_cast<int32_t>(p);
    return 1;
}

unsigned char QlOrcRecordset::MoveFirst()
{
    if (!HasRecords(kMsgFirstClosed))
        return 0;
    m_nCurrentPos = 0;
    return 1;
}

unsigned char QlOrcRecordset::MoveLast()
{
    if (!HasRecords(kMsgClosed))
        return 0;
    // HasRecords has already turned away an empty set, which would otherwise put the position at
    // -1.
    m_nCurrentPos = m_nRecordCount - 1;
    return 1;
}

// Stepping off the last record succeeds and leaves the position after the end. Only a further call
// fails, which is what lets loops such as the one in SeekID end on IsEOF.
unsigned char QlOrcRecordset::MoveNext()
{
    if (IsEOF()) {
        QL_LOG(LogError, kMsgAtEnd);
        return 0;
    }
    ++m_nCurrentPos;
    return 1;
}

unsigned char QlOrcRecordset::MovePrev()
{
    if (!m_bOpen) {
        QL_LOG(LogError, kMsgPrevClosed);
        return 0;
    }
    if (IsBOF()) {
        // Logged as information, not as an error: reaching the start is the usual end of a
        // backward loop.
        QL_LOG(LogInfo, kMsgAtStart);
        return 0;
    }
    --m_nCurrentPos;
    return 1;
}

unsigned char QlOrcRecordset::MoveTo(int position)
{
    if (!HasRecords(kMsgClosed))
        return 0;
    // The record count itself is accepted as a position and means after the last record. Unlike
    // Move, this does not accept -1.
    if (position > m_nRecordCount || position < 0) {
        QL_LOG(LogError, kMsgOutOfRange);
        return 0;
    }
    m_nCurrentPos = position;
    return 1;
}

// Searches record by record from the first, so the cost grows with the record count and rows may
// be fetched on the way. On success the recordset stays on the record found; on failure it returns
// to where it was. GetID drops the sign, so a record stored as -17 is found by 17.
unsigned char QlOrcRecordset::SeekID(int id)
{
    if (!HasRecords(kMsgClosed))
        return 0;
    const int kept = m_nCurrentPos;
    MoveFirst();
    while (!IsEOF()) {
        if (GetID() == id)
            return 1;
        MoveNext();
    }
    m_nCurrentPos = kept;
    // The search may have moved the fetched window away, so it is brought back in line with the
    // restored position.
    RefreshPos();
    return 0;
}

int QlOrcRecordset::GetRecordCount() { return !m_bOpen || IsEmpty() ? 0 : m_nRecordCount; }

// Tells whether the position is on a record, and logs which end it is past if not. Readers call it
// before CurrentRow, which gives only the one message for a row not fetched.
bool QlOrcRecordset::OnRecord()
{
    if (IsBOF()) {
        QL_LOG(LogError, kMsgBeforeFirst);
        return false;
    }
    if (IsEOF()) {
        QL_LOG(LogError, kMsgAfterLast);
        return false;
    }
    return true;
}

// Turns the position in the recordset into a row of the fetch buffers, or -1. RefreshPos comes
// first because the position may have left the window since the last read. With a window of 200 to
// 299, position 205 is row 5. Each reader of the define buffers has to index them with this row,
// not with m_nCurrentPos.
int QlOrcRecordset::CurrentRow()
{
    if (!RefreshPos() || m_nCurrentPos < m_nBufferFirst || m_nCurrentPos > m_nBufferLast) {
        QL_LOG(LogError, kMsgNotFetched);
        return -1;
    }
    return m_nCurrentPos - m_nBufferFirst;
}

// ---- Counts and identifiers ---------------------------------------------------------------

int QlOrcRecordset::StatisticRecordCount(const QlString& sql)
{
    if (!m_pConnection)
        return -1;
    QlString count;
    // The statement is wrapped whole, so its placeholders remain and m_aryBinds must be passed
    // along with it.
    count.Format("Select Count(*) from (%s)", sql.Cstr());
    bool failed = false;
    const unsigned int rows = m_pConnection->ExecStatCount(count.Cstr(), m_aryBinds, __FILE__, __LINE__, &failed);
    // The flag tells a failed count from a count of 0, which the unsigned result cannot do.
    // Failure is reported as -1.
    if (failed) {
        CheckError();
        return -1;
    }
    return static_cast<int>(rows);
}

// Executes the statement on m_Cursor and returns its record count, or -1 on failure. On success
// the cursor stays open for the fetches that follow; every failure after the execute was tried
// closes it.
int QlOrcRecordset::ExecuteCounted(const QlString& sql)
{
    if (!m_pConnection)
        return -1;
    int rows = -1;
    try {
        // (the rows of the first fetch come with the execute)
        ExecuteAndDescribe(sql, m_aryBinds, m_pOrcDataset ? m_pOrcDataset->GetOnceFetchCountSetting() : 0);
        rows = m_Cursor.GetRowsHeld();
    } catch (QlException&) {
        CheckError();
        m_Cursor.Close();
        return -1;
    } catch (std::bad_alloc&) {
        m_Cursor.Close();
        return -1;
    }
    // (a result larger than the execute's first rows: the count statement)
    if (rows < 0)
        rows = StatisticRecordCount(sql);
    if (rows < 0)
        m_Cursor.Close();
    return rows;
}

// The identifier of the current record without its sign, or -1 if it cannot be read. It depends on
// VnID being the first selected column, fetched as 4-byte integers: row 5 is read at byte 20, and
// a stored -17 comes back as 17. Use GetRealID where the sign matters.
int QlOrcRecordset::GetID()
{
    if (!OnRecord())
        return -1;
    if (m_FieldInfos.GetSize() == 0 || m_FieldInfos[0].m_strName.CompareNoCase("VnID") != 0 ||
        m_aryDefines.GetSize() == 0)
        return -1;
    const int row = CurrentRow();
    if (row < 0)
        return -1;
    int32_t id = 0;
    std::memcpy(&id, static_cast<const unsigned char*>(m_aryDefines[0].m_pValue) + static_cast<size_t>(row) * 4, 4);
    return id < 0 ? -id : id;
}

// The identifier as stored, sign included, or 0 on failure. Without a filter from BuildLTFilter
// the plain identifier is returned. With one, the table is asked which of the two rows, VnID or
// -VnID, satisfies it.
int QlOrcRecordset::GetRealID()
{
    const int id = GetID();
    if (id <= 0)
        return id < 0 ? 0 : id;
    const QlString lt = BuildLTFilter();
    if (lt.IsEmpty())
        return id;
    QlString sql;
    sql.Format("Select VnID from %s.%s where (VnID = :VnID or -VnID = :OVNID) and (%s)",
               m_pOrcDataset->GetSchema().Cstr(), m_pOrcDataset->GetTableName().Cstr(), lt.Cstr());
    // Both placeholders point at this one variable, which has to live until the statement has run.
    int32_t key = id;
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &key, "VnID"));
    binds.Add(QlOCIBind(0, SQLT_INT, 2, 4, nullptr, &key, "OVNID"));
    bool failed = false;
    // The call hands back the selected VnID as an unsigned number, and the cast below restores its
    // sign: -17 arrives as 4294967279 and becomes -17 again.
    const unsigned int found = m_pConnection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed);
    if (failed)
        CheckError();
    return failed ? 0 : static_cast<int32_t>(found);
}

// ---- Field values -------------------------------------------------------------------------

void QlOrcRecordset::ReadColumn(int column, int row, QlVariant& value) const
{
    value.Clear();
    if (column >= m_aryDefines.GetSize())
        return;  // a long binary left out of the select list
    const QlOCIDefine& define = m_aryDefines[column];
    // Indicator -1 is Oracle's mark for null. The bytes of such a cell must not be read, as they
    // need not have been written by this fetch.
    if (define.m_nValueSize <= 0 || !define.m_pIndicators || define.m_pIndicators[row] == -1)
        return;
    // Each column has an array of its own with cells of m_nValueSize bytes: row 3 of a column 32
    // bytes wide starts at byte 96.
    const unsigned char* at = static_cast<const unsigned char*>(define.m_pValue) +
                              static_cast<size_t>(row) * static_cast<size_t>(define.m_nValueSize);
    const int type = m_FieldInfos[column].m_nType;
    switch (define.m_nDataType) {
    case SQLT_INT: {
        int32_t v = 0;
        std::memcpy(&v, at, 4);
        switch (type) {
        case QlFieldInfo::Boolean: value.Set(static_cast<unsigned char>(v != 0)); break;
        case QlFieldInfo::Byte: value.Set(static_cast<unsigned char>(v)); break;
        case QlFieldInfo::Int16: value.Set(static_cast<short>(v)); break;
        case QlFieldInfo::BigInt: value.Set(static_cast<long long>(v)); break;
        default: value.Set(static_cast<int>(v)); break;
        }
        break;
    }
    case SQLT_FLT: {
        double v = 0;
        std::memcpy(&v, at, 8);
        if (type == QlFieldInfo::Single || type == QlFieldInfo::Float)
            value.Set(static_cast<float>(v));
        else
            value.Set(v);
        break;
    }
    case SQLT_STR: {
        const char* text = reinterpret_cast<const char*>(at);
        // The length is bounded by the cell width, so text that fills its cell without a
        // terminator does not run on into the next row.
        QlString s(text, static_cast<int>(strnlen(text, static_cast<size_t>(define.m_nValueSize))));
        s.SetCharset(m_pOrcDataset->GetCharset());
        value.Set(s);
        break;
    }
    case SQLT_ODT: {
        OCIDate d;
        std::memcpy(&d, at, sizeof d);
        value.Set(QlTime(d.OCIDateYYYY, d.OCIDateMM, d.OCIDateDD, d.OCIDateTime.OCITimeHH, d.OCIDateTime.OCITimeMI,
                         d.OCIDateTime.OCITimeSS));
        break;
    }
    default:
        break;  // long binaries read as empty
    }
}

// Looks a name up in a fixed order: the geometry, the coordinates of point records, the
// recordset's own fields, then the linked ones. The first match wins, so an own field hides a
// linked one of the same name. Returns 1 with an empty value for a null, and 0 if the name is not
// found or there is no current row.
unsigned char QlOrcRecordset::GetFieldValue(const QlString& name, QlVariant& value)
{
    if (!HasRecords(kMsgClosed))
        return 0;
    if (!OnRecord())
        return 0;
    // The geometry counts as a field but is given without content here; its bytes are read through
    // GetGeometry.
    if (name.CompareNoCase("VnGeometry") == 0) {
        value.Clear();
        return 1;
    }
    const int row = CurrentRow();
    if (row < 0)
        return 0;
    const bool geometry = HasGeometry() && m_pGeoBuffer && IsPointType(m_pOrcDataset->GetType());
    if (geometry) {
        int slot = -1;
        if (name.CompareNoCase("VnX") == 0)
            slot = 0;
        else if (name.CompareNoCase("VnY") == 0)
            slot = 1;
        else if (name.CompareNoCase("VnZ") == 0 && m_nGeoSize >= 24)
            slot = 2;
        if (slot >= 0) {
            double v = 0;
            // The buffer holds all X values first, then all Y, then all Z, each block
            // m_nFetchCount doubles long. With a fetch count of 100, row 3 has X at byte 24, Y at
            // 824 and Z at 1624.
            std::memcpy(&v, m_pGeoBuffer + (static_cast<size_t>(slot) * m_nFetchCount + row) * 8, 8);
            value.Set(v);
            return 1;
        }
    }
    for (int i = 0; i < m_FieldInfos.GetSize(); ++i)
        if (m_FieldInfos[i].m_strName.CompareNoCase(name) == 0) {
            ReadColumn(i, row, value);
            return 1;
        }
    // A field of a link recordset, fetched by the current record's keys.
    for (int l = 0; l < m_aryLinkRecordsets.GetSize(); ++l) {
        QlRecordset* linked = m_aryLinkRecordsets[l];
        if (!linked)
            continue;
        QlFieldInfo info;
        if (linked->GetFieldCount() == 0)
            continue;
        QlFieldInfos fields;
        linked->GetFieldInfos(fields);
        bool holds = false;
        for (int f = 0; f < fields.GetSize() && !holds; ++f)
            holds = fields[f].m_strName.CompareNoCase(name) == 0;
        // The linked recordset holds the row of whichever keys it was last run with, so it is
        // fetched again for the current record before it is read. If that fails, the next link
        // with such a field is tried.
        if (holds && FetchLink(l))
            return linked->GetFieldValue(name, value);
    }
    return 0;
}

unsigned char QlOrcRecordset::GetFieldValue(int index, QlVariant& value)
{
    // Own fields go through the lookup by name, so the coordinates of points are handled there
    // too.
    if (index >= 0 && index < m_FieldInfos.GetSize())
        return GetFieldValue(m_FieldInfos[index].m_strName, value);
    int local = 0;
    const int link = LinkOf(index, local);
    if (link < 0 || !FetchLink(link)) {
        QL_LOG(LogError, kMsgNoField);
        return 0;
    }
    return m_aryLinkRecordsets[link]->GetFieldValue(local, value);
}

// Finds the link recordset that an overall field index falls in and sets local to the index within
// it; returns -1 if there is none. With 5 own fields and links of 3 and 4 fields, index 9 leaves
// 4, which passes the first link and gives link 1, local 1. The order must stay that of
// GetFieldInfos and GetFieldCount, which also skip null links.
int QlOrcRecordset::LinkOf(int index, int& local)
{
    if (index < m_FieldInfos.GetSize())
        return -1;
    int rest = index - m_FieldInfos.GetSize();
    for (int l = 0; l < m_aryLinkRecordsets.GetSize(); ++l) {
        QlRecordset* linked = m_aryLinkRecordsets[l];
        if (!linked)
            continue;
        const int count = linked->GetFieldCount();
        if (rest < count) {
            local = rest;
            return l;
        }
        rest -= count;
    }
    return -1;
}

bool QlOrcRecordset::FetchLink(int link)
{
    const QlArray<QlLinkItem>& items = m_queryDef.m_linkItems;
    if (link >= items.GetSize() || !m_aryLinkRecordsets[link])
        return false;
    const QlLinkItem& item = items[link];
    // At least one foreign key has to be a field of this recordset itself. Otherwise there is
    // nothing to look the linked record up by, and the link is not run.
    bool keyed = false;
    for (int i = 0; i < m_FieldInfos.GetSize() && !keyed; ++i)
        for (int k = 0; k < item.m_foreignKeys.GetSize() && !keyed; ++k)
            keyed = m_FieldInfos[i].m_strName.CompareNoCase(item.m_foreignKeys[k]) == 0;
    if (!keyed)
        return false;
    QlArray<QlString> keys = item.m_foreignKeys;
    QlArray<QlVariant> values;
    if (!GetForeignKeysVal(keys, values))
        return false;
    return m_aryLinkRecordsets[link]->FetchForeignKeysVal(values) != 0;
}

unsigned char QlOrcRecordset::GetForeignKeysVal(QlArray<QlString>& keys, QlArray<QlVariant>& values)
{
    for (int i = 0; i < keys.GetSize(); ++i) {
        QlVariant value;
        if (GetFieldValue(keys[i], value))
            values.Add(value);
    }
    return 1;
}

// Runs on the linked recordset: writes the key values into the binds of its statement, executes it
// again and resets the window to the result. Values and binds are matched by position, and surplus
// ones on either side are ignored. Returns 1 even if the execute fails; that shows as a record
// count of 0.
unsigned char QlOrcRecordset::FetchForeignKeysVal(QlArray<QlVariant>& values)
{
    for (int i = 0; i < values.GetSize() && i < m_aryLinkBinds.GetSize(); ++i) {
        QlOCIBind& bind = m_aryLinkBinds[i];
        // The buffer is made at the first use and kept in the bind for later calls, so only the
        // values change from one record to the next.
        if (!bind.m_pValue)
            bind.m_pValue = new unsigned char[std::max(1, bind.m_nValueSize)]();
        const QlVariant& value = values[i];
        if (value.GetType() == QlVariant::VarNull) {
            // Indicator -1 binds a null whatever the buffer holds. It is set back to 0 below for a
            // value, as the bind is reused.
            bind.m_nIndicator = -1;
            continue;
        }
        bind.m_nIndicator = 0;
        if (bind.m_nDataType == SQLT_INT) {
            const int32_t v = value.ToInt();
            std::memcpy(bind.m_pValue, &v, 4);
        } else if (bind.m_nDataType == SQLT_FLT) {
            const double v = value.ToDouble();
            std::memcpy(bind.m_pValue, &v, 8);
        } else if (bind.m_nDataType == SQLT_ODT) {
            const QlTime t(value.ToDouble());
            OCIDate date{static_cast<sb2>(t.GetYear()),
                         static_cast<ub1>(t.GetMonth()),
                         static_cast<ub1>(t.GetDay()),
                         {static_cast<ub1>(t.GetHour()), static_cast<ub1>(t.GetMinute()),
                          static_cast<ub1>(t.GetSecond())}};
            std::memcpy(bind.m_pValue, &date, sizeof date);
        } else if (bind.m_nDataType == SQLT_STR) {
            const QlString text = value.ToString();
            // The bind is as wide as the key: a key longer than the buffer
            // gets a buffer of its own length.
            const int width = text.GetLength() + 1;
            if (width > bind.m_nValueSize) {
                delete[] static_cast<unsigned char*>(bind.m_pValue);
                bind.m_pValue = new unsigned char[static_cast<size_t>(width)];
            }
            std::memset(bind.m_pValue, 0, static_cast<size_t>(width));
            std::memcpy(bind.m_pValue, text.Cstr(), static_cast<size_t>(text.GetLength()));
            // The size follows the current text, terminator included. After "abc" it is 4, so a
            // following key of 8 characters needs 9 and gets a new buffer.
            bind.m_nValueSize = width;
        }
    }
    try {
        // Bound anew each time, because a buffer and its size may have been replaced above.
        m_Cursor.Bind(m_aryLinkBinds);
        m_Cursor.Execute(1, __FILE__, __LINE__);
        m_nRecordCount = 1;
        m_bWindowValid = true;
    } catch (QlException&) {
        m_nRecordCount = 0;
        CheckError();
    }
    m_nFetchedCount = m_nRecordCount;
    m_nBufferFirst = 0;
    // With no record the window becomes 0 to -1, which holds no position, so CurrentRow refuses to
    // give a row.
    m_nBufferLast = m_nRecordCount - 1;
    m_nCurrentPos = 0;
    return 1;
}

// ---- Field descriptions ---------------------------------------------------------------------

unsigned char QlOrcRecordset::GetFieldInfos(QlFieldInfos& fields)
{
    fields.RemoveAll();
    fields.Append(m_FieldInfos);
    for (int l = 0; l < m_aryLinkRecordsets.GetSize(); ++l)
        if (QlRecordset* linked = m_aryLinkRecordsets[l]) {
            QlFieldInfos more;
            linked->GetFieldInfos(more);
            fields.Append(more);
        }
    return 1;
}

unsigned char QlOrcRecordset::GetFieldInfo(int index, QlFieldInfo& field)
{
    if (!m_bOpen) {
        QL_LOG(LogError, kMsgPrevClosed);
        return 0;
    }
    if (index >= 0 && index < m_FieldInfos.GetSize()) {
        field = m_FieldInfos[index];
        return 1;
    }
    int local = 0;
    // LinkOf expects an index past the own fields, so a negative one is turned into no link here.
    const int link = index < 0 ? -1 : LinkOf(index, local);
    if (link < 0 || !m_aryLinkRecordsets[link]->GetFieldInfo(local, field)) {
        QL_LOG(LogError, kMsgNoField);
        return 0;
    }
    return 1;
}

unsigned char QlOrcRecordset::GetFieldInfo(const QlString& name, QlFieldInfo& field)
{
    if (!m_bOpen) {
        QL_LOG(LogError, kMsgInfoClosed);
        return 0;
    }
    QlFieldInfos fields;
    GetFieldInfos(fields);
    for (int i = 0; i < fields.GetSize(); ++i)
        if (fields[i].m_strName.CompareNoCase(name) == 0) {
            field = fields[i];
            return 1;
        }
    QL_LOG(LogError, kMsgNoField);
    return 0;
}

int QlOrcRecordset::GetFieldCount()
{
    int count = m_FieldInfos.GetSize();
    for (int l = 0; l < m_aryLinkRecordsets.GetSize(); ++l)
        if (QlRecordset* linked = m_aryLinkRecordsets[l])
            count += linked->GetFieldCount();
    return count;
}

// ---- Geometry -------------------------------------------------------------------------------

bool QlOrcRecordset::GeometryBytes(int row, const unsigned char*& bytes, unsigned int& length) const
{
    for (int i = 0; i < m_aryDefines.GetSize(); ++i) {
        const QlOCIDefine& define = m_aryDefines[i];
        if (define.m_nDataType != SQLT_LVB || define.m_pValue != m_pGeoBuffer || !m_pGeoBuffer)
            continue;
        if (define.m_pIndicators[row] == -1)
            return false;
        const OCIRaw* raw =
            reinterpret_cast<const OCIRaw*>(m_pGeoBuffer + static_cast<size_t>(row) * static_cast<size_t>(m_nGeoSize));
        length = OCIRawSize(m_pConnection->m_pEnv, raw);
        bytes = OCIRawPtr(m_pConnection->m_pEnv, raw);
        return bytes != nullptr;
    }
    return false;
}

// Loads the current record's geometry into the caller's object, which may be reused, replaced or,
// where the record has none, deleted and set to null. The caller must therefore pass an owned heap
// object or null, and must not keep other pointers to it across the call.
unsigned char QlOrcRecordset::GetGeometry(QlGeometry*& geometry)
{
    if (!OnRecord())
        return 0;
    if (!HasGeometry()) {
        QL_LOG(LogError, kMsgGeometryNotFetched);
        return 0;
    }
    const int id = GetID();
    if (id < 0)
        return 0;  // the record could not be read
    if (id == 0) {
        QL_LOG(LogError, kMsgIDZero);
        return 0;
    }
    const int type = m_pOrcDataset->GetType();
    // The geometry type to load for the dataset's type; some differ, such as 4 loaded as 3 and 155
    // as 139. For 149 it stays 0 here, as each record may have its own type.
    int wanted = 0;
    switch (type) {
    case 1: wanted = 1; break;
    case 3:
    case 4: wanted = 3; break;
    case 5: wanted = 5; break;
    case 7: wanted = 7; break;
    case 35: wanted = 35; break;
    case 155: wanted = 139; break;
    case 149: break;
    default:
        QL_LOG(LogError, kMsgNoGeometryClass);
        return 0;
    }
    const int row = CurrentRow();
    if (row < 0)
        return 0;
    // Points have no raw geometry to decode: X and Y come straight from the two blocks of the
    // buffer, laid out as in GetFieldValue.
    if (type == 1) {
        if (!m_pGeoBuffer)
            return 0;
        QlGeoFactory::AssureGeoType(geometry, QlGeometry::Type(1));
        QlGeoPoint* point = static_cast<QlGeoPoint*>(geometry);
        double x = 0, y = 0;
        std::memcpy(&x, m_pGeoBuffer + static_cast<size_t>(row) * 8, 8);
        std::memcpy(&y, m_pGeoBuffer + (static_cast<size_t>(m_nFetchCount) + row) * 8, 8);
        point->SetX(x);
        point->SetY(y);
        point->SetID(id);
        return 1;
    }
    const unsigned char* bytes = nullptr;
    unsigned int length = 0;
    // A geometry of 8 bytes or fewer is treated as missing, the same as a null.
    if (!GeometryBytes(row, bytes, length) || length <= 8) {
        // For a fixed type the caller's object is dropped, so that the previous record's shape is
        // not taken for this one. For 149 it is kept, since its type may be what a later record is
        // loaded as.
        if (type != 149) {
            delete geometry;
            geometry = nullptr;
        }
        QL_LOG(LogError, kMsgNoGeometry);
        return 0;
    }
    if (type == 149) {
        // the record's shape type, or else the type of the caller's object
        QlVariant kind;
        if (GetFieldValue("VnGeoType", kind) && kind.GetType() >= QlVariant::VarByte &&
            kind.GetType() <= QlVariant::VarLong) {
            wanted = kind.ToInt();
            // An object of the right type is reused; only a different type costs a new one.
            if (!geometry || geometry->GetType() != wanted) {
                delete geometry;
                geometry = QlGeoFactory::CreateGeometry(static_cast<QlGeometry::Type>(wanted));
            }
        }
        if (!geometry)
            return 0;
        // Taken from the object itself, so that it holds whether the record's type or the caller's
        // object decided.
        wanted = geometry->GetType();
    }
    if (!QlGeoFactory::LoadGeometry(geometry, static_cast<QlGeometry::Type>(wanted), bytes, static_cast<int>(length))) {
        QL_LOG(LogError, kMsgBadGeometry);
        return 0;
    }
    // Only these types can bring text, whose bytes are in the dataset's character set.
    if (type == 7 || type == 149)
        geometry->SetTextCharset(m_pOrcDataset->GetCharset());
    geometry->SetID(id);
    return 1;
}

}  // namespace Qel
