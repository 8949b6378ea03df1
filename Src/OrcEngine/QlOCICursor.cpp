/*
 * Runs one Oracle statement at a time through OCI and turns each unsuccessful call status into an
 * exception. Control goes from Open, which allocates the statement, to Prepare, then binds and
 * defines, Execute and Fetch; the describe calls need an executed query. Before touching OCI these
 * steps go through CheckUsable, which ties the statement to the connection generation it was
 * opened under, and their statuses go to CheckError, which logs and throws. The file and line
 * given to Execute stay in the cursor, so failures in later fetches still name that place.
 */
#include "OrcEngine/QlOCICursor.h"

#include "Base/QlLogFile.h"
#include "Engine/QlFieldInfos.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace Qel {

using namespace Oci;

// The old statement came from the old connection's environment, so it is closed before the pointer
// changes. The cursor is left closed, and Open is needed before the next Prepare.
void QlOCICursor::SetConnection(QlOCIConnection* connection)
{
    Close();
    m_pConnection = connection;
}

// The code is padded to five digits as Oracle prints it: 1001 gives "ORA-01001: invalid cursor".
// The record is logged before the throw, so the failure is on file even if a caller swallows the
// exception.
void QlOCICursor::ThrowGeneral(unsigned int code, const char* text)
{
    char head[32];
    std::snprintf(head, sizeof head, "ORA-%05u: ", code);
    const QlString message(std::string(head) + text);
    QL_LOG_TEXT(LogError, -100, message);
    throw QlCursorGeneralException(code, message, m_strFile, m_nLine);
}

// A closed cursor is reported as 1001 before the connection is looked at. Being connected is not
// enough: if the cursor opened under generation 1 and the connection has since reconnected as
// generation 2, the handle belongs to a released environment and the call ends with 3114.
void QlOCICursor::CheckUsable()
{
    if (!m_bOpen || !m_pStatement)
        ThrowGeneral(InvalidCursorCode, "invalid cursor");
    if (!m_pConnection || !m_pConnection->IsConnected() || m_pConnection->GetGeneration() != m_nGeneration)
        ThrowGeneral(QlOCIConnection::NotConnectedCode, "not connected to ORACLE");
}

void QlOCICursor::Open()
{
    Close();
    if (!m_pConnection || !m_pConnection->IsConnected())
        ThrowGeneral(QlOCIConnection::NotConnectedCode, "not connected to ORACLE");
    const sword status =
        OCIHandleAlloc(m_pConnection->m_pEnv, reinterpret_cast<void**>(&m_pStatement), OCI_HTYPE_STMT, 0, nullptr);
    // The handle is reset before CheckError throws, so Close cannot free something that was not
    // allocated. The open flag is set last, which leaves the cursor closed after any failure here.
    if (status != OCI_SUCCESS)
        m_pStatement = nullptr;
    CheckError(status);
    m_nGeneration = m_pConnection->GetGeneration();
    m_bOpen = 1;
}

// The statement is the cursor's own: it is freed even when its connection
// has released its environment since.
void QlOCICursor::Close()
{
    if (m_pStatement)
        OCIHandleFree(m_pStatement, OCI_HTYPE_STMT);
    m_pStatement = nullptr;
    m_strFile.Empty();
    m_strSql.Empty();
    m_bOpen = 0;
}

// Binds and defines attach to the prepared statement, so they come after this call. The length is
// passed explicitly, so OCI does not look for a terminator.
void QlOCICursor::Prepare(const QlString& sql)
{
    CheckUsable();
    m_strSql = sql;
    CheckError(OCIStmtPrepare(m_pStatement, m_pConnection->m_pError, reinterpret_cast<const OraText*>(sql.Cstr()),
                              static_cast<ub4>(sql.GetLength()), OCI_NTV_SYNTAX, OCI_DEFAULT));
}

// For callers that do not need the bind handle: OCI allocates it under the statement and frees it
// with the statement, so losing the local pointer leaks nothing.
void QlOCICursor::BindByPos(int position, void* value, int size, void* indicator, unsigned short type)
{
    OCIBind* handle = nullptr;
    BindByPos(position, handle, value, size, indicator, type);
}

// OCI keeps the addresses of value and indicator and reads them when the statement executes, so
// both must stay in place until then. Positions count from 1; a lower one is refused before the
// cast to unsigned could turn -1 into 4294967295.
void QlOCICursor::BindByPos(int position, OCIBind*& handle, void* value, int size, void* indicator,
                            unsigned short type)
{
    CheckUsable();
    if (position < 1)
        ThrowGeneral(BadPositionCode, "illegal variable name/number");
    CheckError(OCIBindByPos(m_pStatement, &handle, m_pConnection->m_pError, static_cast<ub4>(position), value, size,
                            type, indicator, nullptr, nullptr, 0, nullptr, OCI_DEFAULT));
}

// Without an indicator array the address of the record's own indicator goes to OCI. The record
// must then not move or die before Execute, which also means not growing an array that holds it.
void QlOCICursor::BindByPos(QlOCIBind& bind)
{
    BindByPos(bind.m_nPosition, bind.m_pHandle, bind.m_pValue, bind.m_nValueSize,
              bind.m_pIndicators ? static_cast<void*>(bind.m_pIndicators) : &bind.m_nIndicator, bind.m_nDataType);
}

void QlOCICursor::Bind(QlArray<QlOCIBind>& binds)
{
    for (int i = 0; i < binds.GetSize(); ++i)
        BindByPos(binds[i]);
}

void QlOCICursor::DefineByPos(int position, void* value, int size, void* indicator, unsigned short type)
{
    OCIDefine* handle = nullptr;
    DefineByPos(position, handle, value, size, indicator, type);
}

// The mirror of BindByPos for output: the fetches write through the stored addresses, so value and
// indicator must live until the last one. For an array of rows, size is that of one element, not
// of the whole buffer.
void QlOCICursor::DefineByPos(int position, OCIDefine*& handle, void* value, int size, void* indicator,
                              unsigned short type)
{
    CheckUsable();
    if (position < 1)
        ThrowGeneral(BadPositionCode, "illegal variable name/number");
    CheckError(OCIDefineByPos(m_pStatement, &handle, m_pConnection->m_pError, static_cast<ub4>(position), value, size,
                              type, indicator, nullptr, nullptr, OCI_DEFAULT));
}

void QlOCICursor::DefineByPos(QlOCIDefine& define)
{
    DefineByPos(define.m_nPosition, define.m_pHandle, define.m_pValue, define.m_nValueSize,
                define.m_pIndicators ? static_cast<void*>(define.m_pIndicators) : &define.m_nIndicator,
                define.m_nDataType);
}

void QlOCICursor::Define(QlArray<QlOCIDefine>& defines)
{
    for (int i = 0; i < defines.GetSize(); ++i)
        DefineByPos(defines[i]);
}

void QlOCICursor::Execute(int iterations, const QlString& file, int line)
{
    // Stored before CheckUsable, so that even a refusal of this call carries the caller's place.
    m_strFile = file;
    m_nLine = line;
    CheckUsable();
    // With 0 iterations a query runs without filling its defines, leaving the rows to Fetch; other
    // statements need at least 1. A negative count becomes 0, since the cast would make it a huge
    // one. OCI_DEFAULT does not commit, so that stays with the connection.
    CheckError(OCIStmtExecute(m_pConnection->m_pSvcCtx, m_pStatement, m_pConnection->m_pError,
                              static_cast<ub4>(iterations < 0 ? 0 : iterations), 0, nullptr, nullptr, OCI_DEFAULT));
}

void QlOCICursor::Fetch(int rows)
{
    CheckUsable();
    CheckError(OCIStmtFetch(m_pStatement, m_pConnection->m_pError, static_cast<ub4>(rows < 0 ? 0 : rows),
                            OCI_FETCH_NEXT, OCI_DEFAULT));
}

// read is the caller's total of rows taken before this call. A full batch returns rows and leaves
// last untouched, so the caller initialises it.
int QlOCICursor::FetchBatch(int rows, long long read, bool& last)
{
    try {
        Fetch(rows);
        return rows;
    } catch (QlCursorDataException& e) {
        if (e.GetErrorInfo().m_nErrorCode != NoDataCode)
            throw;
        last = true;
        // OCI reports the end even when some rows arrived, so their number comes from the
        // statement's running count. With read 200, rows 100 and 30 rows left, the count is 230
        // and the answer 30. With exactly 100 left the batch is full, and the next call answers 0
        // with last set. The clamp keeps the answer within the batch if read does not match the
        // count.
        return static_cast<int>(std::clamp<long long>(GetRowCount() - read, 0, std::max(rows, 0)));
    }
}

unsigned int QlOCICursor::GetRowCount()
{
    CheckUsable();
    ub4 rows = 0;
    CheckError(OCIAttrGet(m_pStatement, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, m_pConnection->m_pError));
    return rows;
}

void QlOCICursor::SetPrefetchRows(int rows)
{
    CheckUsable();
    ub4 n = static_cast<ub4>(std::max(rows, 0));
    CheckError(OCIAttrSet(m_pStatement, OCI_HTYPE_STMT, &n, sizeof n, OCI_ATTR_PREFETCH_ROWS, m_pConnection->m_pError));
}

int QlOCICursor::GetRowsHeld()
{
    CheckUsable();
    // Starts as "more may follow", the answer that promises nothing about the rest.
    sb4 held = -1;
    CheckError(OCIAttrGet(m_pStatement, OCI_HTYPE_STMT, &held, nullptr, OCI_ATTR_ROWS_HELD, m_pConnection->m_pError));
    return held;
}

// Returns on success only. An invalid handle is sorted out first, because no error record can be
// relied on then, and the connection is tested next because the record is read from its error
// handle. Unlike the connection's own CheckError, this one does not disconnect.
void QlOCICursor::CheckError(int status)
{
    if (status == OCI_SUCCESS)
        return;
    if (status == OCI_INVALID_HANDLE)
        ThrowGeneral(InvalidCursorCode, "invalid cursor");
    if (!m_pConnection || !m_pConnection->IsConnected())
        ThrowGeneral(QlOCIConnection::NotConnectedCode, "not connected to ORACLE");
    QlString text;
    const unsigned int code = QlOCIErrorText(m_pConnection->m_pError, 256, text);
    if (status == OCI_ERROR) {
        QL_LOG_TEXT(LogError, -100, text);
        throw QlCursorGeneralException(code, text, m_strFile, m_nLine);
    }
    QL_LOG_TEXT(LogDebug, -100, text);
    throw QlCursorDataException(code, text, m_strFile, m_nLine);
}

namespace {

// The attributes of column position of an executed statement; false when
// it has no such column.
struct QlOCIColumn {
    QlString name;
    ub2 type = 0;
    ub2 size = 0;
    // Only one of size and charSize is filled, as charUsed decides; the other stays 0.
    ub2 charSize = 0;
    sb2 precision = 0;
    sb1 scale = 0;
    ub1 nullable = 1;
    ub1 charUsed = 0;
};

}  // namespace

// reference must be another list than fields, which is emptied before reference is searched. A
// failure while reading a column's attributes throws and leaves the columns before it in fields.
unsigned char QlOCICursor::GetFieldInfos(QlFieldInfos& fields, QlFieldInfos& reference)
{
    fields.RemoveAll();
    CheckUsable();
    OCIError* err = m_pConnection->m_pError;
    for (ub4 position = 1;; ++position) {
        void* param = nullptr;
        // The column count is not asked for: the first position that OCI refuses ends the list and
        // is not treated as an error.
        if (OCIParamGet(m_pStatement, OCI_HTYPE_STMT, err, &param, position) != OCI_SUCCESS)
            break;
        QlOCIColumn c;
        OraText* name = nullptr;
        ub4 nameLength = 0;
        // Each read runs only if the one before succeeded, so status keeps the first failure until
        // the descriptor is freed.
        sword status = OCIAttrGet(param, OCI_DTYPE_PARAM, &name, &nameLength, OCI_ATTR_NAME, err);
        if (status == OCI_SUCCESS)
            status = OCIAttrGet(param, OCI_DTYPE_PARAM, &c.type, nullptr, OCI_ATTR_DATA_TYPE, err);
        if (status == OCI_SUCCESS)
            status = OCIAttrGet(param, OCI_DTYPE_PARAM, &c.precision, nullptr, OCI_ATTR_PRECISION, err);
        if (status == OCI_SUCCESS)
            status = OCIAttrGet(param, OCI_DTYPE_PARAM, &c.scale, nullptr, OCI_ATTR_SCALE, err);
        if (status == OCI_SUCCESS)
            status = OCIAttrGet(param, OCI_DTYPE_PARAM, &c.charUsed, nullptr, OCI_ATTR_CHAR_USED, err);
        if (status == OCI_SUCCESS)
            status = OCIAttrGet(param, OCI_DTYPE_PARAM, c.charUsed ? &c.charSize : &c.size, nullptr,
                                c.charUsed ? OCI_ATTR_CHAR_SIZE : OCI_ATTR_DATA_SIZE, err);
        if (status == OCI_SUCCESS)
            status = OCIAttrGet(param, OCI_DTYPE_PARAM, &c.nullable, nullptr, OCI_ATTR_IS_NULL, err);
        // The name lies in the descriptor's memory and comes with a length, so it is copied before
        // the descriptor goes.
        if (status == OCI_SUCCESS && name)
            c.name = QlString(reinterpret_cast<const char*>(name), static_cast<int>(nameLength));
        // Freed before CheckError, whose throw would otherwise leak it.
        OCIDescriptorFree(param, OCI_DTYPE_PARAM);
        CheckError(status);

        QlFieldInfo field;
        field.m_strName = c.name;
        field.m_bRequired = c.nullable ? 0 : 1;
        // Only a text takes an empty value: no reader looks at the flag on
        // other types, which keep it clear.
        field.m_bAllowZeroLength = 0;
        switch (c.type) {
        case SQLT_CHR:
            field.m_nType = QlFieldInfo::Text;
            // A VARCHAR2(20 CHAR) column gives 21, counted in characters; one declared in bytes is
            // counted in bytes.
            field.m_nSize = (c.charUsed ? c.charSize : c.size) + 1;
            field.m_bAllowZeroLength = 1;
            break;
        case SQLT_NUM:
            field.m_nType = QlFieldInfo::Double;
            field.m_nSize = 8;
            // NUMBER(9) becomes Int32, while NUMBER(10,2) stays Double. A number with neither
            // precision nor scale also stays Double, unless it is named VnID in any case.
            if (c.scale == 0 && (c.precision != 0 || c.name.CompareNoCase("VnID") == 0)) {
                field.m_nType = QlFieldInfo::Int32;
                field.m_nSize = 4;
            } else if (c.scale == -127) {
                // Scale -127 marks a FLOAT or a number declared without precision, so the first
                // column of that name in reference decides. Without a match a FLOAT, which has a
                // precision, becomes Float and the other Int32.
                int match = -1;
                for (int i = 0; i < reference.GetSize() && match < 0; ++i)
                    if (reference[i].m_strName.CompareNoCase(c.name) == 0)
                        match = i;
                if (match >= 0) {
                    field.m_nType = reference[match].m_nType;
                    field.m_nSize = reference[match].m_nSize;
                } else {
                    field.m_nType = c.precision != 0 ? QlFieldInfo::Float : QlFieldInfo::Int32;
                    field.m_nSize = 4;
                }
            }
            break;
        case SQLT_DAT:
            field.m_nType = QlFieldInfo::Date;
            field.m_nSize = 8;
            break;
        case SQLT_LBI:
        case SQLT_BLOB:
            field.m_nType = QlFieldInfo::LongBinary;
            field.m_nSize = 0;
            break;
        default:
            field.m_nType = QlFieldInfo::Int32;
            field.m_nSize = 4;
            break;
        }
        fields.Add(field);
    }
    return 1;
}

// Null output pointers are skipped, but name is required. The outputs are written only after all
// attributes were read, so a throw leaves the caller's values as they were. A position past the
// last column throws here, where GetFieldInfos just stops. The size is the data size even for
// columns declared in characters.
unsigned char QlOCICursor::GetFieldInfo(int position, signed char* scale, signed char* nullable,
                                        unsigned short* type, unsigned short* precision, unsigned int* size,
                                        QlString& name)
{
    CheckUsable();
    if (position < 1)
        ThrowGeneral(BadPositionCode, "illegal variable name/number");
    OCIError* err = m_pConnection->m_pError;
    void* param = nullptr;
    CheckError(OCIParamGet(m_pStatement, OCI_HTYPE_STMT, err, &param, static_cast<ub4>(position)));
    OraText* text = nullptr;
    ub4 textLength = 0;
    ub2 dataType = 0, dataSize = 0;
    sb2 dataPrecision = 0;
    sb1 dataScale = 0;
    ub1 dataNullable = 0;
    sword status = OCIAttrGet(param, OCI_DTYPE_PARAM, &text, &textLength, OCI_ATTR_NAME, err);
    if (status == OCI_SUCCESS)
        status = OCIAttrGet(param, OCI_DTYPE_PARAM, &dataType, nullptr, OCI_ATTR_DATA_TYPE, err);
    if (status == OCI_SUCCESS)
        status = OCIAttrGet(param, OCI_DTYPE_PARAM, &dataSize, nullptr, OCI_ATTR_DATA_SIZE, err);
    if (status == OCI_SUCCESS)
        status = OCIAttrGet(param, OCI_DTYPE_PARAM, &dataPrecision, nullptr, OCI_ATTR_PRECISION, err);
    if (status == OCI_SUCCESS)
        status = OCIAttrGet(param, OCI_DTYPE_PARAM, &dataScale, nullptr, OCI_ATTR_SCALE, err);
    if (status == OCI_SUCCESS)
        status = OCIAttrGet(param, OCI_DTYPE_PARAM, &dataNullable, nullptr, OCI_ATTR_IS_NULL, err);
    if (status == OCI_SUCCESS)
        name = text ? QlString(reinterpret_cast<const char*>(text), static_cast<int>(textLength)) : QlString();
    OCIDescriptorFree(param, OCI_DTYPE_PARAM);
    CheckError(status);
    if (type)
        *type = dataType;
    if (size)
        *size = dataSize;
    if (precision)
        *precision = static_cast<unsigned short>(dataPrecision);
    if (scale)
        *scale = dataScale;
    if (nullable)
        *nullable = static_cast<signed char>(dataNullable);
    return 1;
}

}  // namespace Qel
