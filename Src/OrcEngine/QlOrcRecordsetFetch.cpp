// QlOrcRecordset: the select list, the layout of the two buffers, the array
// fetch and the window of buffered rows.
#include "OrcEngine/QlOrcRecordset.h"

#include "Base/QlLogFile.h"
#include "Engine/QlLinkItem.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Qel {

using namespace Oci;

namespace {

// The system columns a geometry query looks for after VnID.
const char* const kSystemColumns[] = {"VnGeometry", "VnLength", "VnArea", "VnPerimeter", "VnSdriW",
                                      "VnSdriE",    "VnSdriN",  "VnSdriS", "VnX",        "VnY",
                                      "VnZ",        "VnGeoType", "VnGranule"};

// ORA-01406 reports that a fetched value did not fit its buffer. FetchFailed and RefreshPos both
// treat this code as the sign that the geometry slots have to grow before the next attempt.
const int kTruncated = 1406;

bool IsPointType(int type) { return type == 1 || type == 101 || type == 137; }

}  // namespace

// The type chosen here also fixes the buffer width, through ValueWidth, so a new case needs a
// width there: a type unknown to it gets 0 bytes, and DefineColumns then leaves that attribute
// undefined. A field type not listed is read as a 4-byte integer.
unsigned short QlOrcRecordset::GetOCIType(int fieldType)
{
    switch (fieldType) {
    case 6:
    case 7:
    case 21:
        return SQLT_FLT;
    case 8:
        return SQLT_ODT;
    case 10:
    case 12:
    case 127:
        return SQLT_STR;
    case 11:
        return SQLT_LVB;
    default:
        return SQLT_INT;
    }
}

// ---- The select list ------------------------------------------------------------------------

unsigned char QlOrcRecordset::InitFields()
{
    if (!m_pOrcDataset)
        return 0;
    if (m_pOrcDataset->GetType() == QlDataset::LinkTable)
        return InitLinkFields();
    // Both lists are rebuilt on each call. m_LongFieldInfos has to start empty because FetchData
    // appends it to m_FieldInfos, and leftovers would show up as extra fields.
    m_aryFieldNames.RemoveAll();
    m_LongFieldInfos.RemoveAll();
    const QlString table = m_pOrcDataset->GetTableName();
    QlFieldInfos fields;
    m_pOrcDataset->GetFieldInfos(fields, 0);
    QlArray<QlString> list;
    const QlArray<QlString>& asked = m_queryDef.m_fields;
    // A single entry such as "Road.*" is expanded to the names of the fields, so that later steps
    // can compare and drop single columns. A name that already holds a dot is kept; the others get
    // the table name in front.
    if (asked.GetSize() == 1 && asked[0].Find(".*") >= 0) {
        for (int i = 0; i < fields.GetSize(); ++i) {
            const QlString& name = fields[i].m_strName;
            list.Add(name.Find('.') >= 0 ? name : table + "." + name);
        }
    } else if (asked.GetSize() > 0) {
        list = asked;
    } else {
        for (int i = 0; i < fields.GetSize(); ++i) {
            // With no list given, long binaries other than VnGeometry stay out of the select list.
            // Their descriptions wait in m_LongFieldInfos, so the recordset still reports the
            // fields although the statement does not fetch them.
            if (fields[i].m_nType == QlFieldInfo::LongBinary && fields[i].m_strName.CompareNoCase("VnGeometry") != 0)
                m_LongFieldInfos.Add(fields[i]);
            else
                list.Add(table + "." + fields[i].m_strName);
        }
    }
    // An editable recordset needs the ID of each row, in the first column. With table Road, the
    // list Road.Name, Road.VnID becomes ROAD.VNID, ROAD.NAME. Statistical queries are exempt,
    // since a bare ID beside MIN or MAX is not valid SQL without grouping by it.
    if (!IsStatisticalQuery() && m_queryDef.m_nCursorType == QlQueryDef::OpenDynamic) {
        QlString id;
        id.Format("%s.VNID", table.Cstr());
        id.MakeUpper();
        for (int i = 0; i < list.GetSize(); ++i) {
            QlString entry = list[i];
            entry.MakeUpper();
            if (entry != "VNID" && entry != id)
                m_aryFieldNames.Add(entry);
        }
        m_aryFieldNames.InsertAt(0, id);
    } else {
        m_aryFieldNames = list;
    }
    return 1;
}

// Unlike InitFields, this takes a given list as it stands, with no expansion of ".*" and no ID
// moved to the front. The default list leaves out long binaries without recording them in
// m_LongFieldInfos.
unsigned char QlOrcRecordset::InitLinkFields()
{
    m_aryFieldNames.RemoveAll();
    if (m_queryDef.m_fields.GetSize() > 0) {
        m_aryFieldNames = m_queryDef.m_fields;
        return 1;
    }
    const QlString table = m_pOrcDataset->GetTableName();
    QlFieldInfos fields;
    m_pOrcDataset->GetFieldInfos(fields, 0);
    for (int i = 0; i < fields.GetSize(); ++i)
        if (fields[i].m_nType != QlFieldInfo::LongBinary)
            m_aryFieldNames.Add(table + "." + fields[i].m_strName);
    return 1;
}

// Works on the text of the query definition, in upper case, so "max(Road.Len)" is recognised
// whatever its case. The grouping text counts only when it contains the words GROUP BY followed by
// a blank.
unsigned char QlOrcRecordset::IsStatisticalQuery()
{
    for (int i = 0; i < m_queryDef.m_fields.GetSize(); ++i) {
        QlString field = m_queryDef.m_fields[i];
        field.MakeUpper();
        if (field.Find("MIN(") >= 0 || field.Find("MAX(") >= 0)
            return 1;
    }
    QlString groupBy = m_queryDef.m_strGroupBy;
    groupBy.MakeUpper();
    return groupBy.Find("GROUP BY ") >= 0;
}

// Changes the caller's list in place so that it holds the columns the dataset type needs.
// BuildIDsSQL passes m_aryFieldNames itself, so the additions stay with the recordset. Link tables
// are left as they are.
void QlOrcRecordset::CheckFields(QlArray<QlString>& names)
{
    if (!m_pOrcDataset || m_pOrcDataset->GetType() == QlDataset::LinkTable)
        return;
    const QlString prefix = m_pOrcDataset->GetTableName() + ".";
    auto is = [&](const QlString& entry, const char* column) {
        return entry.CompareNoCase(column) == 0 || entry.CompareNoCase(prefix + column) == 0;
    };
    if (!HasGeometry()) {
        // Runs backwards because RemoveAt moves the later entries down: going forwards, the entry
        // after a removed one would be skipped.
        for (int i = names.GetSize() - 1; i >= 0; --i)
            if (is(names[i], "VnGeometry"))
                names.RemoveAt(i, 1);
        return;
    }
    const int count = static_cast<int>(sizeof kSystemColumns / sizeof kSystemColumns[0]);
    bool found[sizeof kSystemColumns / sizeof kSystemColumns[0]] = {};
    bool foundID = false;
    for (int i = 0; i < names.GetSize(); ++i) {
        names[i].TrimLeft();
        names[i].TrimRight();
        if (!foundID) {
            if (is(names[i], "VnID")) {
                foundID = true;
                // The bare name gets its table because the statement of BuildIDsSQL also joins
                // VnDistinctTemp, which has a VnID column of its own; Oracle would refuse the
                // unqualified name as ambiguous.
                if (names[i].CompareNoCase("VnID") == 0)
                    names[i] = prefix + "VnID";
            }
            continue;
        }
        for (int k = 0; k < count; ++k)
            if (!found[k] && is(names[i], kSystemColumns[k]))
                found[k] = true;
    }
    // Appends those of the given columns that are not yet marked as found. The spelling must match
    // kSystemColumns exactly, case included: a name missing from that table is passed over without
    // an error.
    auto add = [&](std::initializer_list<const char*> columns) {
        for (const char* column : columns)
            for (int k = 0; k < count; ++k)
                if (std::strcmp(kSystemColumns[k], column) == 0 && !found[k])
                    names.Add(prefix + column);
    };
    // The four VnSdri bounds are selected only for an editable recordset, and only for the types
    // below that list them. The other columns of a type are added whatever the cursor type.
    const bool editable = m_queryDef.m_nCursorType == QlQueryDef::OpenDynamic;
    switch (m_pOrcDataset->GetType()) {
    case 5:
        if (editable)
            add({"VnSdriW", "VnSdriN", "VnSdriE", "VnSdriS"});
        add({"VnArea", "VnPerimeter", "VnGranule"});
        break;
    case 3:
    case 103:
    case 7:
    case 155:
        if (editable)
            add({"VnSdriW", "VnSdriN", "VnSdriE", "VnSdriS"});
        break;
    case 1:
        add({"VnX", "VnY"});
        break;
    case 101:
    case 137:
        add({"VnX", "VnY", "VnZ"});
        break;
    case 149:
        if (editable)
            add({"VnSdriW", "VnSdriN", "VnSdriE", "VnSdriS"});
        add({"VnGeoType"});
        break;
    default:
        break;
    }
    if (!foundID)
        names.InsertAt(0, prefix + "VnID");
    // Index 0 is VnGeometry, so that name must stay first in kSystemColumns. Point types do
    // without it because their coordinates come from VnX, VnY and, except for type 1, VnZ.
    if (!IsPointType(m_pOrcDataset->GetType()) && !found[0])
        names.Add(prefix + "VnGeometry");
    const QlArray<QlLinkItem>& links = m_queryDef.m_linkItems;
    for (int l = 0; l < links.GetSize(); ++l)
        for (int k = 0; k < links[l].m_foreignKeys.GetSize(); ++k) {
            const QlString& key = links[l].m_foreignKeys[k];
            bool present = false;
            for (int i = 0; i < names.GetSize() && !present; ++i)
                present = names[i].CompareNoCase(key) == 0 || names[i].CompareNoCase(prefix + key) == 0;
            // Only a field of the dataset reaches the statement.
            QlFieldInfo field;
            if (!present && m_pOrcDataset->GetFieldInfo(key, field))
                names.Add(prefix + field.m_strName);
        }
}

// Replaces what the server described by the dataset's own field information, matched by the name
// after the dot and without regard to case. A column with no match, such as an expression, keeps
// its described type and takes that name as its caption. The order of the entries does not change,
// so index i still means select column i.
unsigned char QlOrcRecordset::SyncFieldinfos(QlFieldInfos& infos)
{
    m_pOrcDataset->QueryFieldInfos();
    QlFieldInfos fields;
    m_pOrcDataset->GetFieldInfos(fields, 0);
    for (int i = 0; i < infos.GetSize(); ++i) {
        QlString name = infos[i].m_strName;
        const int dot = name.Find('.');
        if (dot >= 0)
            name = name.Mid(dot + 1);
        int match = -1;
        for (int f = 0; f < fields.GetSize() && match < 0; ++f)
            if (fields[f].m_strName.CompareNoCase(name) == 0)
                match = f;
        if (match >= 0)
            infos[i] = fields[match];
        else
            infos[i].m_strCaption = name;
    }
    return 1;
}

// ---- Layout ---------------------------------------------------------------------------------

int QlOrcRecordset::FetchRowsFor(long long records, int rowSize, int geoSize, int onceFetchCount)
{
    // The row count is the smallest of the records, the configured count and what the memory
    // budget allows, but at least 1. With 500 records, a setting of 200, narrow rows and no
    // geometry, the result is 200. Zero records, or a row wider than the whole budget, still give
    // 1, so the buffers are never sized for no rows.
    long long cap = std::max(1, onceFetchCount);
    if (geoSize > 0) {
        cap = std::min<long long>(cap, FetchBudget / geoSize);
        cap = std::min<long long>(cap, GeometryFetchRows);
    }
    long long rows = records;
    if (rowSize > 0 && records * rowSize > FetchBudget)
        rows = FetchBudget / rowSize;
    return static_cast<int>(std::max(1LL, std::min(rows, cap)));
}

// The comparisons ignore case because Oracle describes unquoted column names in upper case, so VnX
// comes back as VNX.
QlOrcRecordset::ColumnSlot QlOrcRecordset::SlotOf(const QlString& name)
{
    // A name of another length is an attribute (the names are ASCII).
    const int length = name.GetLength();
    if (length == 10 && name.CompareNoCase("VnGeometry") == 0)
        return GeometrySlot;
    if (length != 3)
        return AttributeSlot;
    if (name.CompareNoCase("VnX") == 0)
        return XSlot;
    if (name.CompareNoCase("VnY") == 0)
        return YSlot;
    if (name.CompareNoCase("VnZ") == 0)
        return ZSlot;
    return AttributeSlot;
}

// Decides which of the two buffers a column belongs to. For type 1, VnZ counts as an ordinary
// attribute, since the geometry slot of that type has room for two coordinates only.
// AttributeRowSize and DefineColumns both ask here, which keeps the computed size and the layout
// in step.
bool QlOrcRecordset::IsGeometryColumn(int column) const
{
    if (!(m_queryDef.m_nOptions & QlQueryDef::Geometry) || !m_pOrcDataset || column >= m_SelectFieldInfos.GetSize())
        return false;
    const ColumnSlot slot = SlotOf(m_SelectFieldInfos[column].m_strName);
    const int type = m_pOrcDataset->GetType();
    if (IsPointType(type))
        return slot == XSlot || slot == YSlot || (slot == ZSlot && type != 1);
    return slot == GeometrySlot;
}

namespace {

// The bytes a value of the external type takes in its buffer; a long binary
// among the attributes takes none (it is not fetched).
int ValueWidth(unsigned short type, const QlFieldInfo& described, const QlFieldInfo& field)
{
    switch (type) {
    case SQLT_INT:
        return 4;
    case SQLT_FLT:
        return 8;
    case SQLT_ODT:
        return static_cast<int>(sizeof(OCIDate));
    // The server's description gives the size, and the dataset's field decides whether it is
    // doubled: a described size of 50 takes 50 bytes, or 100 for wide text. The minimum of 2
    // leaves room for one character and the terminating null of SQLT_STR.
    case SQLT_STR: {
        const int size = std::max(2, described.m_nSize);
        return field.m_nType == QlFieldInfo::WideText ? 2 * size : size;
    }
    default:
        return 0;
    }
}

[[noreturn]] void ThrowDefineFailed(QlOCIConnection* connection)
{
    QlString text;
    const unsigned int code = QlOCIErrorText(connection->m_pError, 256, text);
    QL_LOG_TEXT(LogError, -100, text);
    throw QlCursorGeneralException(code, text, __FILE__, __LINE__);
}

}  // namespace

// Lays the buffers out column by column: all rows of the first column, then all rows of the next.
// With 100 rows, an integer column followed by a float column start at offsets 0 and 400 and end
// at 1200, which is m_nRowSize (12) times 100. m_nRowSize, m_nGeoSize, m_nFetchCount and both
// field lists must be set before the call.
void QlOrcRecordset::DefineColumns(bool arrays)
{
    const int rows = m_nFetchCount;
    const int columns = m_SelectFieldInfos.GetSize();
    ClearBuffer();
    FreeDefines();
    m_pRowBuffer = new unsigned char[std::max<size_t>(1, static_cast<size_t>(m_nRowSize) * rows)]();
    if (m_nGeoSize > 0)
        m_pGeoBuffer = new unsigned char[static_cast<size_t>(m_nGeoSize) * rows]();
    size_t offset = 0;
    for (int i = 0; i < columns; ++i) {
        const QlFieldInfo& described = m_SelectFieldInfos[i];
        QlOCIDefine define;
        define.m_nPosition = i + 1;
        define.m_strName = described.m_strName;
        define.m_pIndicators = new short[rows]();
        define.m_nDataType = GetOCIType(described.m_nType);
        define.m_nValueSize = ValueWidth(define.m_nDataType, described, m_FieldInfos[i]);
        if (IsGeometryColumn(i)) {
            const ColumnSlot slot = SlotOf(described.m_strName);
            if (slot == GeometrySlot) {
                define.m_nDataType = SQLT_LVB;
                define.m_nValueSize = m_nGeoSize;
                define.m_pValue = m_pGeoBuffer;
            } else {
                define.m_nDataType = SQLT_FLT;
                define.m_nValueSize = 8;
                // Coordinates are stored as separate arrays too: with 100 rows X starts at byte 0,
                // Y at 800 and Z at 1600. This counts on XSlot, YSlot and ZSlot being consecutive
                // values.
                define.m_pValue = m_pGeoBuffer + static_cast<size_t>(rows) * 8 * (slot - XSlot);
            }
        } else {
            define.m_pValue = m_pRowBuffer + offset;
            offset += static_cast<size_t>(rows) * define.m_nValueSize;
        }
        m_aryDefines.Add(define);
    }
    for (int i = 0; i < m_aryDefines.GetSize(); ++i) {
        // Taken by reference, so that the handle used in the next call is the one kept in
        // m_aryDefines. The skip equals the value size because the values of a column lie side by
        // side.
        QlOCIDefine& define = m_aryDefines[i];
        if (define.m_nValueSize <= 0)
            continue;  // a long binary among the attributes reads as empty
        m_Cursor.DefineByPos(define);
        if (OCIDefineArrayOfStruct(define.m_pHandle, m_pConnection->m_pError, static_cast<ub4>(define.m_nValueSize),
                                   arrays ? sizeof(short) : 0, 0, 0) != OCI_SUCCESS)
            ThrowDefineFailed(m_pConnection);
    }
}

// ---- Fetching -------------------------------------------------------------------------------

void QlOrcRecordset::FetchFailed(unsigned int code)
{
    // On truncation the dataset's maximum is doubled, with a floor of 256: 1000 becomes 2000, 100
    // becomes 256. Nothing is fetched again here; the next FetchData sizes its slots from the new
    // maximum.
    CheckError();
    if (code == kTruncated && m_pOrcDataset)
        m_pOrcDataset->SetMaxGeoSize(std::max(2 * m_pOrcDataset->GetMaxGeoSize(), 256));
}

// Reads the next rows of the open cursor into the buffers and records which positions they hold.
// The cursor must stand at record "first", and rows may not exceed m_nFetchCount, the number the
// buffers were built for.
void QlOrcRecordset::FetchWindow(int first, int rows)
{
    // OCI does not write the value of a null column, so without clearing, a null would still show
    // the value of the previous window.
    if (m_pRowBuffer)
        std::memset(m_pRowBuffer, 0, std::max<size_t>(1, static_cast<size_t>(m_nRowSize) * m_nFetchCount));
    if (m_pGeoBuffer)
        std::memset(m_pGeoBuffer, 0, static_cast<size_t>(m_nGeoSize) * m_nFetchCount);
    // Marked invalid before the fetch: if FetchBatch throws, the half-filled buffers are not taken
    // for records, and RefreshPos starts again from the first row.
    m_bWindowValid = false;
    bool last = false;
    const int got = m_Cursor.FetchBatch(rows, m_nFetchedCount, last);
    // If 500 records were counted but the window from 400 ends after 50 rows, the count becomes
    // 450, and RefreshPos stops there instead of waiting for rows that do not come.
    if (last)
        m_nRecordCount = first + got;  // the result ends before the counted records: so does the walk
    m_nFetchedCount += got;
    m_nBufferFirst = first;
    m_nBufferLast = first + got - 1;
    m_bWindowValid = true;
}

// The statement is executed before anything is defined, because the buffer widths depend on the
// description that follows. The prefetch count has to be set before Execute to have an effect on
// it.
void QlOrcRecordset::ExecuteAndDescribe(const QlString& sql, QlArray<QlOCIBind>& binds, int prefetch)
{
    if (m_Cursor.IsOpen())
        m_Cursor.Close();
    m_Cursor.SetConnection(m_pConnection);
    m_Cursor.Open();
    m_Cursor.Prepare(sql);
    m_Cursor.Bind(binds);
    if (prefetch > 0)
        m_Cursor.SetPrefetchRows(prefetch);
    m_Cursor.Execute(0, __FILE__, __LINE__);
    QlFieldInfos fields;
    m_pOrcDataset->GetFieldInfos(fields, 0);
    m_Cursor.GetFieldInfos(m_SelectFieldInfos, fields);
    // Two lists on purpose: m_SelectFieldInfos keeps the server's description, which sizes the
    // buffers, while m_FieldInfos is overlaid with the dataset's fields.
    m_FieldInfos = m_SelectFieldInfos;
    SyncFieldinfos(m_FieldInfos);
}

// Must add up exactly what DefineColumns hands out from the row buffer; a smaller sum would let
// the last columns run past its end.
int QlOrcRecordset::AttributeRowSize() const
{
    int size = 0;
    for (int i = 0; i < m_SelectFieldInfos.GetSize(); ++i)
        if (!IsGeometryColumn(i))
            size += ValueWidth(GetOCIType(m_SelectFieldInfos[i].m_nType), m_SelectFieldInfos[i], m_FieldInfos[i]);
    return size;
}

// Sizes the buffers, defines the columns and reads the first window. With executed set, the
// statement must already have been run and described on m_Cursor, as ExecuteAndDescribe does.
// m_nRecordCount must be known beforehand, since it limits the rows of a window; a negative count
// is refused.
unsigned char QlOrcRecordset::FetchData(const QlString& sql, bool executed)
{
    if (!m_pOrcDataset || !m_pConnection || m_nRecordCount < 0)
        return 0;
    m_bWindowValid = false;
    try {
        if (!executed)
            ExecuteAndDescribe(sql, m_aryBinds);
        if (m_SelectFieldInfos.GetSize() == 0) {
            m_Cursor.Close();
            return 0;
        }
        const int type = m_pOrcDataset->GetType();
        m_nGeoSize = 0;
        // Type 1 takes 16 bytes, two doubles, and the other point types 24. Other geometry gets
        // the maximum size plus 4, because an SQLT_LVB value begins with its length in four bytes:
        // a maximum of 1000 gives slots of 1004.
        if (HasGeometry())
            m_nGeoSize = type == 1 ? 16 : IsPointType(type) ? 24 : std::max(0, m_pOrcDataset->GetMaxGeoSize()) + 4;
        m_nRowSize = AttributeRowSize();
        m_nFetchCount =
            FetchRowsFor(m_nRecordCount, m_nRowSize, m_nGeoSize, m_pOrcDataset->GetOnceFetchCountSetting());
        DefineColumns(true);
        m_nFetchedCount = 0;
        FetchWindow(0, m_nFetchCount);
    } catch (QlCursorGeneralException& e) {
        m_Cursor.Close();
        FetchFailed(e.GetErrorInfo().m_nErrorCode);
        return 0;
    } catch (QlCursorDataException&) {
        CheckError();
        m_Cursor.Close();
        return 0;
    } catch (std::bad_alloc&) {
        m_Cursor.Close();
        ClearBuffer();
        FreeDefines();
        return 0;
    }
    m_nCurrentPos = 0;
    // Appended only after the layout is done, and at the end, so the indexes of the selected
    // columns still match m_SelectFieldInfos.
    m_FieldInfos.Append(m_LongFieldInfos);
    return 1;
}

bool QlOrcRecordset::OpenOneRowQuery(const QlString& sql, QlArray<QlOCIBind>& binds)
{
    try {
        ExecuteAndDescribe(sql, binds);
        m_nGeoSize = 0;
        m_nRowSize = AttributeRowSize();
        m_nFetchCount = 1;
        DefineColumns(false);
    } catch (QlException&) {
        CheckError();
        m_Cursor.Close();
        return false;
    } catch (std::bad_alloc&) {
        m_Cursor.Close();
        return false;
    }
    return true;
}

// Opens a linked recordset without reading a row: the record count is 0 and the window stays
// invalid. OpenOneRowQuery prepares the cursor and a buffer for one row.
unsigned char QlOrcRecordset::FetchData2(const QlString& sql)
{
    if (!m_pOrcDataset || !m_pConnection)
        return 0;
    m_bWindowValid = false;
    try {
        // no key is known yet: the statement runs once with null keys
        for (int i = 0; i < m_aryLinkBinds.GetSize(); ++i) {
            QlOCIBind& bind = m_aryLinkBinds[i];
            // A key buffer that exists is kept; a new one is zeroed and has at least one byte. The
            // indicator of -1 is what makes the key null, whatever the buffer holds.
            if (!bind.m_pValue)
                bind.m_pValue = new unsigned char[std::max(1, bind.m_nValueSize)]();
            bind.m_nIndicator = -1;
        }
    } catch (std::bad_alloc&) {
        m_Cursor.Close();
        return 0;
    }
    if (!OpenOneRowQuery(sql, m_aryLinkBinds))
        return 0;
    m_nBufferLast = m_nFetchCount - 1;
    m_nFetchedCount = 0;
    m_nCurrentPos = 0;
    m_nBufferFirst = 0;
    m_nRecordCount = 0;
    m_bOpen = 1;
    return 1;
}

// Brings the window over m_nCurrentPos. The cursor only moves forwards, so a position before the
// window, or an invalid window, costs a new execution from record 0.
unsigned char QlOrcRecordset::RefreshPos()
{
    if (m_nCurrentPos < 0)
        return 1;  // before the first record nothing is held
    if (!m_Cursor.IsOpen())
        return 0;
    try {
        if (m_nCurrentPos < m_nBufferFirst || !m_bWindowValid) {
            m_Cursor.Bind(m_aryBinds);
            m_Cursor.Execute(0, __FILE__, __LINE__);
            m_nFetchedCount = 0;
            FetchWindow(0, m_nFetchCount);
        }
        // Windows are read one after another up to the position: with 100 rows each, going from
        // the first window to record 250 reads 100 to 199 and then 200 to 299. FetchWindow may
        // lower m_nRecordCount on the way, which is why the remainder is computed anew each time.
        while (m_nCurrentPos > m_nBufferLast) {
            const int remaining = m_nRecordCount - m_nCurrentPos;
            if (remaining < 1)
                break;
            FetchWindow(m_nBufferLast + 1, std::min(remaining, m_nFetchCount));
        }
    } catch (QlCursorGeneralException& e) {
        // the statement stays open: the larger slots come with the next
        // creation (a commit now would read every row left)
        CheckError();
        if (e.GetErrorInfo().m_nErrorCode == kTruncated && m_pOrcDataset)
            m_nWantedGeoSize = std::max(2 * m_pOrcDataset->GetMaxGeoSize(), 256);
        m_bWindowValid = false;
        return 0;
    } catch (QlException&) {
        CheckError();
        m_bWindowValid = false;
        return 0;
    }
    return 1;
}

}  // namespace Qel
