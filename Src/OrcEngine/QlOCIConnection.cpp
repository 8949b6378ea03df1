/*
 * Holds one pooled Oracle session and runs single statements over it. Connect builds environment,
 * error handle, pool and logon in that order, and ReleaseHandles takes them down again. ExecUpdate
 * and ExecStatCount each drive a short-lived cursor through open, prepare, optional bind, execute
 * and close, turning its exceptions into return values. Commits, rollbacks and the logon report
 * through CheckError, which logs the Oracle text and, on an open connection, drops it. Code after
 * such a call therefore tests m_bConnected again before using a handle.
 */
#include "OrcEngine/QlOCIConnection.h"

#include "Base/QlErrorObj.h"
#include "Base/QlLogFile.h"
#include "OrcEngine/QlOCICursor.h"

#include <cstring>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

// The length of the longest run of whole GB18030 characters of text that
// fits in limit bytes.
size_t Gb18030Cut(const unsigned char* text, size_t length, size_t limit)
{
    size_t at = 0;
    while (at < length) {
        size_t n = 1;
        // A lead byte followed by a digit byte (0x30 to 0x39) starts a four-byte character, any
        // other second byte a two-byte one. A lead byte at the very end counts as a single byte.
        // With B0 A1 41 and limit 2 the result is 2; with limit 1 it is 0, since B0 A1 is not
        // split.
        if (text[at] >= 0x81 && text[at] <= 0xFE && at + 1 < length)
            n = text[at + 1] >= 0x30 && text[at + 1] <= 0x39 ? 4 : 2;
        if (at + n > length || at + n > limit)
            break;
        at += n;
    }
    return at;
}

}  // namespace

// Returns the Oracle code and fills text, or returns 0 with text empty when no error record can be
// read. bufferSize counts a terminating zero, so 512 allows at most 511 bytes, cut back to a whole
// character.
unsigned int QlOCIErrorText(OCIError* error, int bufferSize, QlString& text)
{
    text.Empty();
    sb4 code = 0;
    std::vector<OraText> buffer(4096, 0);
    if (OCIErrorGet(error, 1, nullptr, &code, buffer.data(), static_cast<ub4>(buffer.size()), OCI_HTYPE_ERROR) !=
        OCI_SUCCESS)
        return 0;
    const size_t length = std::strlen(reinterpret_cast<const char*>(buffer.data()));
    const size_t limit = bufferSize > 1 ? static_cast<size_t>(bufferSize - 1) : 0;
    const size_t cut = Gb18030Cut(buffer.data(), length, limit);
    text = QlString(reinterpret_cast<const char*>(buffer.data()), static_cast<int>(cut));
    return static_cast<unsigned int>(code);
}

void QlOCIConnection::Connect(const char* connectString, const char* user, const char* password, int poolMin,
                              int poolMax, int poolIncrement)
{
    Disconnect();
    auto text = [](const char* s) { return reinterpret_cast<const OraText*>(s ? s : ""); };
    auto length = [](const char* s) { return static_cast<sb4>(s ? std::strlen(s) : 0); };
    // The order matters: the other handles are allocated from the environment, and || stops at the
    // first failure. Nothing is logged here because the error handle may not exist yet.
    if (OCIEnvCreate(&m_pEnv, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr) !=
            OCI_SUCCESS ||
        OCIHandleAlloc(m_pEnv, reinterpret_cast<void**>(&m_pError), OCI_HTYPE_ERROR, 0, nullptr) != OCI_SUCCESS ||
        OCIHandleAlloc(m_pEnv, reinterpret_cast<void**>(&m_pPool), OCI_HTYPE_CPOOL, 0, nullptr) != OCI_SUCCESS) {
        ReleaseHandles();
        return;
    }
    // Negative pool sizes become 0, as the cast to unsigned would turn -1 into 4294967295.
    sword status = OCIConnectionPoolCreate(
        m_pEnv, m_pError, m_pPool, &m_pPoolName, &m_nPoolNameLength, text(connectString), length(connectString),
        static_cast<ub4>(poolMin < 0 ? 0 : poolMin), static_cast<ub4>(poolMax < 0 ? 0 : poolMax),
        static_cast<ub4>(poolIncrement < 0 ? 0 : poolIncrement), text(user), length(user), text(password),
        length(password), OCI_DEFAULT);
    if (status == OCI_SUCCESS)
        status = OCILogon2(m_pEnv, m_pError, &m_pSvcCtx, text(user), static_cast<ub4>(length(user)), text(password),
                           static_cast<ub4>(length(password)), m_pPoolName, static_cast<ub4>(m_nPoolNameLength),
                           OCI_LOGON2_CPOOL);
    if (status != OCI_SUCCESS) {
        CheckError(m_pError, status);
        // Disconnect would return at once here, m_bConnected still being 0, so the partly built
        // handles are released directly.
        ReleaseHandles();
        return;
    }
    m_bConnected = 1;
    // Counts successful logons only; disconnecting leaves it unchanged, so each new session on
    // this object gets a different number.
    ++m_nGeneration;
}

void QlOCIConnection::Disconnect()
{
    if (!m_bConnected)
        return;
    ReleaseHandles();
}

// The Part's order of release, ignoring every status; the server and
// session handles are null under the pooled logon.
void QlOCIConnection::ReleaseHandles()
{
    // The session goes before the pool it came from. The error handle is passed to the calls
    // below, so it outlives them, and the environment, parent of all the handles, is freed last.
    if (m_pSvcCtx)
        OCILogoff(m_pSvcCtx, m_pError);
    if (m_pPool) {
        OCIConnectionPoolDestroy(m_pPool, m_pError, OCI_DEFAULT);
        OCIHandleFree(m_pPool, OCI_HTYPE_CPOOL);
    }
    if (m_pSession)
        OCISessionEnd(m_pSvcCtx, m_pError, m_pSession, OCI_DEFAULT);
    if (m_pServer)
        OCIServerDetach(m_pServer, m_pError, OCI_DEFAULT);
    if (m_pError)
        OCIHandleFree(m_pError, OCI_HTYPE_ERROR);
    if (m_pEnv)
        OCIHandleFree(m_pEnv, OCI_HTYPE_ENV);
    // Null handles make a repeated call harmless, and let the next Connect start from a clean
    // state.
    m_pEnv = nullptr;
    m_pError = nullptr;
    m_pServer = nullptr;
    m_pSvcCtx = nullptr;
    m_pSession = nullptr;
    m_pPool = nullptr;
    m_pPoolName = nullptr;
    m_nPoolNameLength = 0;
    m_bConnected = 0;
}

// Acts on OCI_ERROR alone; other statuses pass without a log entry. On an open connection an error
// also ends the session, so the caller's handles are null afterwards.
void QlOCIConnection::CheckError(OCIError* error, int status)
{
    if (status != OCI_ERROR)
        return;
    QlString text;
    QlOCIErrorText(error, 512, text);
    QL_LOG_TEXT(LogError, -100, text);
    // During a failed Connect the caller releases what was made.
    if (m_bConnected)
        ReleaseHandles();
}

unsigned char QlOCIConnection::TransCommit()
{
    if (!m_bConnected)
        return 0;
    const sword status = OCITransCommit(m_pSvcCtx, m_pError, OCI_DEFAULT);
    CheckError(m_pError, status);
    return status == OCI_SUCCESS;
}

unsigned char QlOCIConnection::TransRollBack()
{
    if (!m_bConnected)
        return 0;
    const sword status = OCITransRollback(m_pSvcCtx, m_pError, OCI_DEFAULT);
    CheckError(m_pError, status);
    return status == OCI_SUCCESS;
}

unsigned char QlOCIConnection::ExecUpdate(const char* sql, const char* file, int line, unsigned char commit)
{
    return ExecUpdate(sql, nullptr, file, line, commit);
}

unsigned char QlOCIConnection::ExecUpdate(const char* sql, QlArray<QlOCIBind>& binds, const char* file, int line,
                                          unsigned char commit)
{
    return ExecUpdate(sql, &binds, file, line, commit);
}

unsigned char QlOCIConnection::ExecUpdate(const char* sql, QlArray<QlOCIBind>* binds, const char* file, int line,
                                          unsigned char commit)
{
    // Commits earlier pending work first, so that the rollback after a failure undoes this
    // statement only.
    if (commit && m_bConnected)
        CheckError(m_pError, OCITransCommit(m_pSvcCtx, m_pError, OCI_DEFAULT));
    QlOCICursor cursor(this);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        if (binds)
            cursor.Bind(*binds);
        cursor.Execute(1, file, line);
        cursor.Close();
    } catch (QlCursorGeneralException&) {
        cursor.Close();
        // Without commit the transaction belongs to the caller, who decides what happens to the
        // earlier work. TransRollBack does nothing if the connection has been dropped.
        if (commit)
            TransRollBack();
        // Only the form without binds clears the shared error object; with binds the error stays
        // there for the caller to read.
        if (!binds)
            QlErrorObj::GetInstance().Clear();
        return 0;
    } catch (QlCursorDataException&) {
        cursor.Close();
        if (commit)
            TransRollBack();
        return 0;
    }
    if (commit && m_bConnected)
        CheckError(m_pError, OCITransCommit(m_pSvcCtx, m_pError, OCI_DEFAULT));
    return 1;
}

unsigned int QlOCIConnection::ExecStatCount(const char* sql, const char* file, int line, bool* failed)
{
    return ExecStatCount(sql, nullptr, file, line, failed);
}

unsigned int QlOCIConnection::ExecStatCount(const char* sql, QlArray<QlOCIBind>& binds, const char* file, int line,
                                            bool* failed)
{
    return ExecStatCount(sql, &binds, file, line, failed);
}

unsigned int QlOCIConnection::ExecStatCount(const char* sql, QlArray<QlOCIBind>* binds, const char* file, int line,
                                            bool* failed)
{
    if (failed)
        *failed = false;
    unsigned int result = 0;
    short indicator = 0;
    QlOCICursor cursor(this);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        if (binds)
            cursor.Bind(*binds);
        // The output buffer is set before Execute because no separate fetch follows. It is a
        // 4-byte integer, matching the size passed.
        cursor.DefineByPos(1, &result, 4, &indicator, SQLT_INT);
        cursor.Execute(1, file, line);
        cursor.Close();
    } catch (QlCursorGeneralException&) {
        cursor.Close();
        // Tells a failed statement from a genuine count of 0, which the return value alone cannot
        // do.
        if (failed)
            *failed = true;
    } catch (QlCursorDataException&) {
        // A data exception leaves failed at false, so the caller just gets result, which is 0 if
        // nothing was stored in it.
        cursor.Close();
    }
    return result;
}

}  // namespace Qel
