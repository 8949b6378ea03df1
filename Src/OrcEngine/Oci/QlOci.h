// The Oracle provider's call interface: OCI's names, handle types, statuses
// and calls, worked by a layer of our own over libpq. An Oracle user is a
// PostgreSQL role with a schema of its name; the connect string is a libpq
// conninfo. A transaction opens with the first statement and ends only by
// OCITransCommit or OCITransRollback (logoff rolls back); each statement
// runs under a savepoint of its own, so a failure undoes only itself; DDL
// commits what is pending and then itself. A query's rows stay fetchable
// after its connection commits or rolls back. Statuses: 0 success, 100 no
// (more) data, -1 an error read with OCIErrorGet, -2 a freed or wrong handle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qel::Oci {

using sword = int32_t;
using sb1 = int8_t;
using ub1 = uint8_t;
using sb2 = int16_t;
using ub2 = uint16_t;
using sb4 = int32_t;
using ub4 = uint32_t;
using OraText = unsigned char;
using text = unsigned char;

struct OCIEnv;
struct OCIError;
struct OCISvcCtx;
struct OCIStmt;
struct OCIBind;
struct OCIDefine;
struct OCICPool;
struct OCIServer;
struct OCISession;
struct OCIParam;
struct OCISnapshot;
struct OCIRaw;
struct OCILobLocator;

// Statuses.
constexpr sword OCI_SUCCESS = 0;
constexpr sword OCI_SUCCESS_WITH_INFO = 1;
constexpr sword OCI_NO_DATA = 100;
constexpr sword OCI_ERROR = -1;
constexpr sword OCI_INVALID_HANDLE = -2;

// Modes.
constexpr ub4 OCI_DEFAULT = 0;
constexpr ub4 OCI_THREADED = 1;
constexpr ub4 OCI_OBJECT = 2;
constexpr ub4 OCI_NTV_SYNTAX = 1;
constexpr ub4 OCI_LOGON2_CPOOL = 0x0200;
constexpr ub2 OCI_FETCH_NEXT = 2;

// Handle and descriptor types.
constexpr ub4 OCI_HTYPE_ENV = 1;
constexpr ub4 OCI_HTYPE_ERROR = 2;
constexpr ub4 OCI_HTYPE_SVCCTX = 3;
constexpr ub4 OCI_HTYPE_STMT = 4;
constexpr ub4 OCI_HTYPE_BIND = 5;
constexpr ub4 OCI_HTYPE_DEFINE = 6;
constexpr ub4 OCI_HTYPE_SERVER = 8;
constexpr ub4 OCI_HTYPE_SESSION = 9;
constexpr ub4 OCI_HTYPE_CPOOL = 26;
constexpr ub4 OCI_DTYPE_LOB = 50;
constexpr ub4 OCI_DTYPE_PARAM = 53;

// External data types.
constexpr ub2 SQLT_INT = 3;   // 4- or 8-byte signed integer
constexpr ub2 SQLT_FLT = 4;   // 4- or 8-byte floating point
constexpr ub2 SQLT_STR = 5;   // zero-terminated text
constexpr ub2 SQLT_LVB = 95;  // long varraw: a 4-byte length, then the bytes
constexpr ub2 SQLT_BLOB = 113;
constexpr ub2 SQLT_ODT = 156;  // OCIDate

// Attributes.
constexpr ub4 OCI_ATTR_DATA_SIZE = 1;
constexpr ub4 OCI_ATTR_DATA_TYPE = 2;
constexpr ub4 OCI_ATTR_NAME = 4;
constexpr ub4 OCI_ATTR_PRECISION = 5;
constexpr ub4 OCI_ATTR_SCALE = 6;
constexpr ub4 OCI_ATTR_IS_NULL = 7;
constexpr ub4 OCI_ATTR_ROW_COUNT = 9;
constexpr ub4 OCI_ATTR_PREFETCH_ROWS = 11;
constexpr ub4 OCI_ATTR_PARAM_COUNT = 18;
constexpr ub4 OCI_ATTR_CHAR_USED = 285;
constexpr ub4 OCI_ATTR_CHAR_SIZE = 286;
// Of a statement (sb4): the rows of its query read from the server and not
// yet fetched when they are all the rows it has left (a query executed
// without rows whose rows all came with its execute: its whole count), -1
// when the server may hold more, 0 for a statement without rows.
constexpr ub4 OCI_ATTR_ROWS_HELD = 0x5101;

struct OCITime {
    ub1 OCITimeHH;
    ub1 OCITimeMI;
    ub1 OCITimeSS;
};
struct OCIDate {
    sb2 OCIDateYYYY;
    ub1 OCIDateMM;
    ub1 OCIDateDD;
    OCITime OCIDateTime;
};

// Connection.
sword OCIEnvCreate(OCIEnv** envp, ub4 mode, void* ctxp, void* (*malocfp)(void*, size_t),
                   void* (*ralocfp)(void*, void*, size_t), void (*mfreefp)(void*, void*), size_t xtramemSize,
                   void** usrmempp);
// An environment of a client character set: 0 or OCI_GB18030_CHARSET for
// GB18030, OCI_UTF8_CHARSET for UTF-8 (texts are converted both ways, and
// statement texts are read in it); OCIEnvCreate makes one of GB18030. Any
// other set: OCI_ERROR and no environment.
constexpr ub2 OCI_UTF8_CHARSET = 250;
constexpr ub2 OCI_GB18030_CHARSET = 854;
sword OCIEnvNlsCreate(OCIEnv** envp, ub4 mode, void* ctxp, void* (*malocfp)(void*, size_t),
                      void* (*ralocfp)(void*, void*, size_t), void (*mfreefp)(void*, void*), size_t xtramemSize,
                      void** usrmempp, ub2 charset, ub2 ncharset);
sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, size_t xtramemSize, void** usrmempp);
sword OCIHandleFree(void* hndlp, ub4 type);
sword OCIConnectionPoolCreate(OCIEnv* envhp, OCIError* errhp, OCICPool* poolhp, OraText** poolName,
                              sb4* poolNameLen, const OraText* dblink, sb4 dblinkLen, ub4 connMin, ub4 connMax,
                              ub4 connIncr, const OraText* poolUsername, sb4 poolUserLen,
                              const OraText* poolPassword, sb4 poolPassLen, ub4 mode);
sword OCIConnectionPoolDestroy(OCICPool* poolhp, OCIError* errhp, ub4 mode);
sword OCILogon2(OCIEnv* envhp, OCIError* errhp, OCISvcCtx** svchp, const OraText* username, ub4 unameLen,
                const OraText* password, ub4 passwdLen, const OraText* dbname, ub4 dbnameLen, ub4 mode);
sword OCILogoff(OCISvcCtx* svchp, OCIError* errhp);
sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 mode);
sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4 mode);
sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);

// Oracle's internal type codes, as a describe gives them.
constexpr ub2 SQLT_CHR = 1;   // VARCHAR2, NVARCHAR2
constexpr ub2 SQLT_NUM = 2;   // NUMBER, INT
constexpr ub2 SQLT_DAT = 12;  // DATE
constexpr ub2 SQLT_LBI = 24;  // LONG RAW
constexpr ub2 SQLT_AFC = 96;  // CHAR

// Statements. A described column (OCIParamGet on an executed statement,
// freed by OCIDescriptorFree) gives its upper-case name, type code, size,
// precision (sb2), scale (sb1), nullability and character semantics (ub1),
// and a text's size in characters (ub2). A BLOB or NVARCHAR2 column gives
// the type it was declared with (recorded by the DDL as a column comment
// "Oracle type BLOB"); NVARCHAR2(n) has 2n bytes.
sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmtLen, ub4 language, ub4 mode);
sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, ub4 position, void* valuep, sb4 valueSize,
                   ub2 dty, void* indp, ub2* alenp, ub2* rcodep, ub4 maxarrLen, ub4* curelep, ub4 mode);
sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position, void* valuep,
                     sb4 valueSize, ub2 dty, void* indp, ub2* rlenp, ub2* rcodep, ub4 mode);
sword OCIBindArrayOfStruct(OCIBind* bindp, OCIError* errhp, ub4 pvskip, ub4 indskip, ub4 alskip, ub4 rcskip);
sword OCIDefineArrayOfStruct(OCIDefine* defnp, OCIError* errhp, ub4 pvskip, ub4 indskip, ub4 rlskip, ub4 rcskip);
sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                     const OCISnapshot* snapIn, OCISnapshot* snapOut, ub4 mode);
sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, ub4 mode);
sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype,
                 OCIError* errhp);
// Of a statement, OCI_ATTR_PREFETCH_ROWS (ub4): the rows a query executed
// without rows reads with its execute (at least 1,024, the default).
sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype, OCIError* errhp);
sword OCIParamGet(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp, ub4 pos);
sword OCIDescriptorFree(void* descp, ub4 type);

// Long raw values in the long-varraw layout (a 4-byte length, then the
// bytes), so that a value can be bound or defined as SQLT_LVB where it lies.
// OCIRawResize allocates (from null) or resizes to a capacity of newSize
// bytes, keeping the leading bytes, and releases with 0.
sword OCIRawResize(OCIEnv* env, OCIError* err, ub4 newSize, OCIRaw** raw);
sword OCIRawAssignBytes(OCIEnv* env, OCIError* err, const ub1* rhs, ub4 rhsLen, OCIRaw** lhs);
ub4 OCIRawSize(OCIEnv* env, const OCIRaw* raw);
ub1* OCIRawPtr(OCIEnv* env, const OCIRaw* raw);

// BLOB locators (OCIDescriptorAlloc and OCIDescriptorFree of OCI_DTYPE_LOB).
// A define or a RETURNING ... INTO out-bind of SQLT_BLOB takes a pointer to
// a locator per row (element width sizeof(OCILobLocator*)), which then names
// the value of its row and column: it follows the row over updates made in
// the locator's transaction. A query with BLOB defines must read one table
// (the locator of a join or an aggregate holds its value read-only: 22275 on
// write). Offsets count bytes from 1. OCILobRead reads up to min(*amtp, bufl)
// bytes (*amtp 0: as many as fit), OCI_NO_DATA beyond the end; OCILobWrite
// writes one piece over the bytes from the offset and keeps the tail (zero
// bytes fill a gap); OCILobTrim cuts to newlen (22926 when longer). Writes
// join the connection's transaction. Buffering is accepted; writes are not
// held back, so a flush has nothing to do.
constexpr ub1 OCI_ONE_PIECE = 0;
constexpr ub4 OCI_LOB_BUFFER_FREE = 1;
constexpr ub4 OCI_LOB_BUFFER_NOFREE = 2;
using OCICallbackLobRead = sb4 (*)(void* ctxp, const void* bufp, ub4 len, ub1 piece);
using OCICallbackLobWrite = sb4 (*)(void* ctxp, void* bufp, ub4* lenp, ub1* piece);
sword OCIDescriptorAlloc(const void* parenth, void** descpp, ub4 type, size_t xtramemSize, void** usrmempp);
sword OCILobGetLength(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* lenp);
sword OCILobRead(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp,
                 ub4 bufl, void* ctxp, OCICallbackLobRead cbfp, ub2 csid, ub1 csfrm);
sword OCILobWrite(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp,
                  ub4 buflen, ub1 piece, void* ctxp, OCICallbackLobWrite cbfp, ub2 csid, ub1 csfrm);
sword OCILobTrim(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4 newlen);
sword OCILobEnableBuffering(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp);
sword OCILobDisableBuffering(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp);
sword OCILobFlushBuffer(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4 flag);

// Errors: record 1 gives the Oracle code and the server's text.
sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz, ub4 type);

}  // namespace Qel::Oci
