// One prepared statement on a QlOCIConnection: binds and defines by
// position, execute, fetch and describe. Every status other than success
// throws: -1 (or an invalid handle) a QlCursorGeneralException after a
// level-400 record, any other a QlCursorDataException after a level-100
// one; both carry the Oracle code and text and the file and line of the
// last Execute. An operation on a closed cursor, or on a cursor whose
// connection is not connected, throws the general exception without a call.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "OrcEngine/Oci/QlOci.h"
#include "OrcEngine/QlOCIConnection.h"

namespace Qel {

class QlFieldInfos;

// A placeholder's or an output column's value description. The cursor
// writes the handle; with an indicator array set, its indicators serve for
// an array of rows in place of the record's own indicator.
template <class Handle>
class QlOCIValueRecord {
public:
    QlOCIValueRecord() = default;
    QlOCIValueRecord(short indicator, unsigned short dataType, int position, int valueSize, Handle* handle,
                     void* value, const QlString& name)
        : m_nIndicator(indicator), m_nDataType(dataType), m_nPosition(position), m_nValueSize(valueSize),
          m_pHandle(handle), m_pValue(value), m_strName(name)
    {
    }

    short m_nIndicator = 0;
    short* m_pIndicators = nullptr;
    unsigned short m_nDataType = Oci::SQLT_INT;
    int m_nPosition = 1;
    int m_nValueSize = 4;
    Handle* m_pHandle = nullptr;
    void* m_pValue = nullptr;  // not owned
    QlString m_strName;
};

class QlOCIBind : public QlOCIValueRecord<Oci::OCIBind> {
public:
    using QlOCIValueRecord::QlOCIValueRecord;
};

class QlOCIDefine : public QlOCIValueRecord<Oci::OCIDefine> {
public:
    using QlOCIValueRecord::QlOCIValueRecord;
};

class QlOCICursor {
public:
    // The code of the general exception of an operation on a closed cursor,
    // and of a call that found an invalid handle.
    static constexpr unsigned int InvalidCursorCode = 1001;
    // The code of a fetch past the last row.
    static constexpr unsigned int NoDataCode = 1403;
    // Binds and defines at a position below 1.
    static constexpr unsigned int BadPositionCode = 1036;

    QlOCICursor() = default;
    explicit QlOCICursor(QlOCIConnection* connection) : m_pConnection(connection) {}
    ~QlOCICursor() { Close(); }
    // The statement handle has one owner.
    QlOCICursor(const QlOCICursor&) = delete;
    QlOCICursor& operator=(const QlOCICursor&) = delete;

    // Closes an open cursor first.
    void SetConnection(QlOCIConnection* connection);
    QlOCIConnection* GetConnection() const { return m_pConnection; }
    Oci::OCIStmt* GetStatement() const { return m_pStatement; }
    unsigned char IsOpen() const { return m_bOpen; }

    // Opening an open cursor closes its statement first.
    void Open();
    void Close();
    void Prepare(const QlString& sql);

    void BindByPos(int position, void* value, int size, void* indicator, unsigned short type);
    void BindByPos(int position, Oci::OCIBind*& handle, void* value, int size, void* indicator, unsigned short type);
    void BindByPos(QlOCIBind& bind);
    void Bind(QlArray<QlOCIBind>& binds);
    void DefineByPos(int position, void* value, int size, void* indicator, unsigned short type);
    void DefineByPos(int position, Oci::OCIDefine*& handle, void* value, int size, void* indicator,
                     unsigned short type);
    void DefineByPos(QlOCIDefine& define);
    void Define(QlArray<QlOCIDefine>& defines);

    void Execute(int iterations, const QlString& file, int line);
    void Fetch(int rows);
    // Fetches up to rows rows after the read ones into the defines and
    // answers how many came; last is set when the statement has no row left
    // after them (Oracle's "no data found").
    int FetchBatch(int rows, long long read, bool& last);
    // The rows executed or fetched so far.
    unsigned int GetRowCount();
    // The rows of an executed query read and not yet fetched when they are
    // all it has left (after an execute without rows whose rows came with
    // it: the query's count); -1 when more may follow.
    int GetRowsHeld();
    // The rows a query executed without rows reads with its execute (at
    // least 1,024), for the prepared statement's next executes.
    void SetPrefetchRows(int rows);

    // The columns of an executed query; reference gives the types of
    // computed numbers by name. True, with an empty list, without columns.
    unsigned char GetFieldInfos(QlFieldInfos& fields, QlFieldInfos& reference);
    unsigned char GetFieldInfo(int position, signed char* scale, signed char* nullable, unsigned short* type,
                               unsigned short* precision, unsigned int* size, QlString& name);

protected:
    void CheckError(int status);

private:
    // Throws unless open on a connection that is still the one it opened on.
    void CheckUsable();
    [[noreturn]] void ThrowGeneral(unsigned int code, const char* text);

    QlOCIConnection* m_pConnection = nullptr;
    Oci::OCIStmt* m_pStatement = nullptr;
    QlString m_strFile;
    int m_nLine = 0;
    QlString m_strSql;
    unsigned char m_bOpen = 0;
    unsigned int m_nGeneration = 0;
};

}  // namespace Qel
