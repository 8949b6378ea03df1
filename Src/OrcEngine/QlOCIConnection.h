// The Oracle provider's database session: an environment, a connection pool
// and a pooled logon made from a connect string, a user and a password;
// commits, rollbacks, single statements and single-value queries; and the
// two exceptions that its cursors throw. The handles are public: the
// provider's array, long-raw and LOB calls take them directly.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlException.h"
#include "Base/QlString.h"
#include "OrcEngine/Oci/QlOci.h"

namespace Qel {

class QlOCIBind;

// An Oracle error (status -1) of a cursor's call, or an operation on a
// closed cursor or a disconnected connection.
class QlCursorGeneralException : public QlException {
public:
    QlCursorGeneralException(unsigned int code, const QlString& text, const QlString& file, int line)
        : QlException(code, text, file, line)
    {
    }
};

// Any other status of a cursor's call: no (more) data, success with
// information.
class QlCursorDataException : public QlException {
public:
    QlCursorDataException(unsigned int code, const QlString& text, const QlString& file, int line)
        : QlException(code, text, file, line)
    {
    }
};

class QlOCIConnection {
public:
    // The code of the general exception of a cursor whose connection is
    // not connected (never connected, disconnected by CheckError, or
    // connected again since the cursor opened).
    static constexpr unsigned int NotConnectedCode = 3114;

    QlOCIConnection() = default;
    ~QlOCIConnection() { Disconnect(); }
    // The handles have one owner.
    QlOCIConnection(const QlOCIConnection&) = delete;
    QlOCIConnection& operator=(const QlOCIConnection&) = delete;

    // Disconnects first when connected. A refused pool or logon leaves the
    // connection unconnected with nothing allocated.
    void Connect(const char* connectString, const char* user, const char* password, int poolMin, int poolMax,
                 int poolIncrement);
    void Disconnect();
    unsigned char IsConnected() const { return m_bConnected; }
    // Increases with each successful Connect: a cursor opened under another
    // one holds a statement of a released environment.
    unsigned int GetGeneration() const { return m_nGeneration; }

    // Status -1: a level-400 record of the Oracle text (message id -100),
    // then Disconnect. Any other status is ignored.
    void CheckError(Oci::OCIError* error, int status);

    // False when not connected or when the server refused.
    unsigned char TransCommit();
    unsigned char TransRollBack();

    // One statement without rows; false when it failed (then rolled back
    // when commit is set, which also commits before and after).
    unsigned char ExecUpdate(const char* sql, const char* file, int line, unsigned char commit);
    unsigned char ExecUpdate(const char* sql, QlArray<QlOCIBind>& binds, const char* file, int line,
                             unsigned char commit);
    // Column 1 of the first row; 0 when no row came or the statement failed,
    // which *failed tells apart (true on failure only).
    unsigned int ExecStatCount(const char* sql, const char* file, int line, bool* failed = nullptr);
    unsigned int ExecStatCount(const char* sql, QlArray<QlOCIBind>& binds, const char* file, int line,
                               bool* failed = nullptr);

    Oci::OCIEnv* m_pEnv = nullptr;
    Oci::OCIError* m_pError = nullptr;
    Oci::OCIServer* m_pServer = nullptr;
    Oci::OCISvcCtx* m_pSvcCtx = nullptr;
    Oci::OCISession* m_pSession = nullptr;
    unsigned char m_bConnected = 0;
    Oci::OCICPool* m_pPool = nullptr;
    Oci::OraText* m_pPoolName = nullptr;
    Oci::sb4 m_nPoolNameLength = 0;

private:
    unsigned char ExecUpdate(const char* sql, QlArray<QlOCIBind>* binds, const char* file, int line,
                             unsigned char commit);
    unsigned int ExecStatCount(const char* sql, QlArray<QlOCIBind>* binds, const char* file, int line,
                               bool* failed);
    void ReleaseHandles();
    unsigned int m_nGeneration = 0;
};

// Reads error record 1 of an error handle: its code, and its text cut to
// fewer than bufferSize bytes at a GB18030 character boundary (the
// environment's character set).
unsigned int QlOCIErrorText(Oci::OCIError* error, int bufferSize, QlString& text);

}  // namespace Qel
