#include "OrcEngine/Oci/QlOci.h"

#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/Oci/QlOciRewrite.h"

#include <libpq-fe.h>

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace Qel::Oci {

// The handles: each starts with its type; a registry of the live ones lets a
// freed or foreign pointer be refused without being read.
struct QlOciHandle {
    explicit QlOciHandle(ub4 t) : type(t) {}
    virtual ~QlOciHandle() = default;
    ub4 type;
};

struct OCIEnv : QlOciHandle {
    OCIEnv() : QlOciHandle(OCI_HTYPE_ENV) {}
    std::string encoding = "GB18030";
    std::map<std::string, OCICPool*> pools;
    int poolCount = 0;
    // the fault hook
    std::map<std::string, int> calls;
    std::vector<std::string> sent;
    std::string armedFunction, armedPattern;
    int armedNth = 0;
    sword armedStatus = 0;
    sb4 armedCode = 0;
};

struct OCIError : QlOciHandle {
    OCIError() : QlOciHandle(OCI_HTYPE_ERROR) {}
    sb4 code = 0;
    std::string message;
    std::string sqlstate;
};

struct OCICPool : QlOciHandle {
    OCICPool() : QlOciHandle(OCI_HTYPE_CPOOL) {}
    OCIEnv* env = nullptr;
    std::string name;
    std::string conninfo;
    ub4 min = 0, max = 0, incr = 0;
    bool created = false;
};

struct OCISvcCtx : QlOciHandle {
    OCISvcCtx() : QlOciHandle(OCI_HTYPE_SVCCTX) {}
    OCIEnv* env = nullptr;
    PGconn* conn = nullptr;
    bool inTransaction = false;
    std::string user;  // its schema
    // global temporary tables: "schema.table" to PRESERVE or DELETE (rows on
    // commit), those this connection has made, and those made in the open
    // transaction (gone when it rolls back)
    std::map<std::string, std::string> temporaries;
    std::set<std::string> made, madeInTransaction;
    // rows that this connection's DELETE and UPDATE statements removed from
    // its own temporary tables since their last VACUUM, by table: the server
    // never vacuums temporary tables, whose dead rows every later scan reads
    std::map<std::string, unsigned long> removedRows;
    // statement texts that name none of the temporary tables (until they are read again)
    std::set<std::string> withoutTemporaries;
    std::set<OCIStmt*> cursors;  // statements with a cursor open on it
    // the column types of the queries run, by text: a query run again whose
    // defines all have a binary form for them reads a binary cursor
    std::map<std::string, std::vector<Oid>> queryTypes;
    // the column types of the tables' columns of the array inserts sent as
    // COPY, by "table(columns)"
    std::map<std::string, std::vector<Oid>> copyTypes;
    // what a result column's description adds from the catalogue, by table
    // OID and column number - 1: whether it is NOT NULL, and the Oracle type
    // its declaration recorded (BLOB, NVARCHAR2; empty when PostgreSQL's type
    // tells it)
    std::map<Oid, std::vector<std::pair<bool, std::string>>> columnFacts;
    // INSERT, UPDATE and DELETE texts (and queries of few rows) run in a
    // statement's round trip, by text and parameter types: the name of the
    // session's prepared statement that runs them from their second run on
    // (empty after the first), so that the server parses and plans them once
    std::map<std::string, std::string> dml;
    unsigned dmlNames = 0;
    // the texts of queries whose last run gave at most a first chunk of rows:
    // they run without a cursor, as the DML texts do, their rows at once
    std::set<std::string> smallQueries;
    // Commands owed to the server, sent in the round trip of the next
    // statement, ahead of its own: the transaction's BEGIN, the release of
    // the last statement's savepoint, the closing of cursors read to their
    // end. They cannot fail while the transaction lasts, and go with it.
    std::vector<std::string> owed;
};

struct OCIBind : QlOciHandle {
    OCIBind() : QlOciHandle(OCI_HTYPE_BIND) {}
    ub4 position = 0;
    char* value = nullptr;
    sb4 size = 0;
    ub2 type = 0;
    char* indicator = nullptr;
    ub2* length = nullptr;
    ub4 valueSkip = 0, indicatorSkip = 0, lengthSkip = 0;
    bool arrayOfStruct = false;
};

struct OCIDefine : QlOciHandle {
    OCIDefine() : QlOciHandle(OCI_HTYPE_DEFINE) {}
    ub4 position = 0;
    char* value = nullptr;
    sb4 size = 0;
    ub2 type = 0;
    char* indicator = nullptr;
    char* length = nullptr;
    char* code = nullptr;
    ub4 valueSkip = 0, indicatorSkip = sizeof(sb2), lengthSkip = sizeof(ub2), codeSkip = sizeof(ub2);
};

struct OCIStmt : QlOciHandle {
    OCIStmt() : QlOciHandle(OCI_HTYPE_STMT) {}
    ~OCIStmt() override { Clear(); }
    void Clear();
    OCIEnv* env = nullptr;
    QlOciRewritten sql;
    bool prepared = false;
    std::vector<std::unique_ptr<OCIBind>> binds;     // by position - 1
    std::vector<std::unique_ptr<OCIDefine>> defines;  // by position - 1
    OCISvcCtx* svc = nullptr;    // the connection it last ran on
    PGresult* result = nullptr;  // a query's rows, kept over commits
    int row = 0;                 // the next row to fetch
    ub4 rowCount = 0;
    // BLOB defines: per result column its table and quoted column name (empty
    // when not a table's column), and the hidden ctid column (-1: none).
    std::vector<std::pair<std::string, std::string>> lobColumns;
    int tidColumn = -1;
    // A query's rows come from a server cursor of the connection, a chunk at
    // a time; before its connection commits or rolls back, the rows left are
    // read into pending, so that they stay fetchable.
    std::string cursor;  // open on svc; empty when none
    std::vector<PGresult*> pending;
    bool small = false;     // run as a query of few rows, without a cursor
    ub4 prefetch = 0;       // the rows an execute without rows reads, above the described ones
    int resultFormat = 0;   // and the format of its rows
    int Columns() const { return result ? PQnfields(result) - (tidColumn >= 0 ? 1 : 0) : 0; }
};

// A BLOB locator: the table, column and row of its value (the row's ctid,
// followed over the row's updates), or the value itself when the row is not known.
struct OCILobLocator : QlOciHandle {
    OCILobLocator() : QlOciHandle(OCI_DTYPE_LOB) {}
    bool hasRow = false;
    std::string table;   // the table's name as regclass gives it
    std::string column;  // quoted
    std::string tid;
    std::string value;   // without a row: the value read
    bool buffering = false;
};

struct OCIParam : QlOciHandle {
    OCIParam() : QlOciHandle(OCI_DTYPE_PARAM) {}
    std::string name;
    ub2 type = SQLT_CHR;
    ub2 size = 0;
    sb2 precision = 0;
    sb1 scale = 0;
    ub1 nullable = 1;
    ub1 charUsed = 0;
    int charSize = 0;  // in characters, for text
};

namespace {

// Never destroyed: handles may be freed by static objects' destructors at exit.
std::mutex& RegistryMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}
std::map<const void*, ub4>& Registry()
{
    static auto* r = new std::map<const void*, ub4>;
    return *r;
}

// Every handle made in the process, for the fault hook's count.
long g_handlesMade = 0;

void Register(QlOciHandle* h)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry()[h] = h->type;
    ++g_handlesMade;
}
void Unregister(const void* h)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().erase(h);
}

// The handle when it is live and of the type; null otherwise.
template <class T>
T* Live(const void* h, ub4 type)
{
    if (!h)
        return nullptr;
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Registry().find(h);
    if (it == Registry().end() || it->second != type)
        return nullptr;
    return const_cast<T*>(static_cast<const T*>(h));
}

// Closes the statement's cursor (when its connection is still there); one
// read to its end is closed by the connection's next statement.
void CloseCursor(OCIStmt* st, bool atEnd = false)
{
    if (st->cursor.empty())
        return;
    OCISvcCtx* svc = Live<OCISvcCtx>(st->svc, OCI_HTYPE_SVCCTX);
    if (svc && svc->conn) {
        if (atEnd && svc->inTransaction) {
            svc->owed.push_back("CLOSE " + st->cursor);
        } else {
            PGresult* r = PQexec(svc->conn, ("CLOSE " + st->cursor).c_str());
            PQclear(r);
        }
        svc->cursors.erase(st);
    }
    st->cursor.clear();
}

// Before the connection's transaction ends: every open cursor's rows left
// are read, and the cursor closed.
void DrainCursors(OCISvcCtx* svc)
{
    const std::set<OCIStmt*> open = svc->cursors;
    for (OCIStmt* st : open) {
        PGresult* r = PQexec(svc->conn, ("FETCH ALL FROM " + st->cursor).c_str());
        if (PQresultStatus(r) == PGRES_TUPLES_OK)
            st->pending.push_back(r);
        else
            PQclear(r);
        CloseCursor(st);
    }
    svc->cursors.clear();
}

sword Fail(OCIError* err, sb4 code, const std::string& text, const std::string& sqlstate = std::string())
{
    if (err) {
        err->code = code;
        char head[32];
        std::snprintf(head, sizeof head, "ORA-%05d: ", static_cast<int>(code));
        err->message = head + text;
        err->sqlstate = sqlstate;
    }
    return OCI_ERROR;
}

void Clear(OCIError* err)
{
    if (err) {
        err->code = 0;
        err->message.clear();
        err->sqlstate.clear();
    }
}

// Oracle's code for a server error.
sb4 OracleCode(const std::string& state, bool update)
{
    static const std::map<std::string, sb4> codes = {
        {"42703", 904},  {"42P01", 942},  {"42P07", 955},  {"42710", 955},  {"23505", 1},    {"22001", 12899},
        {"22003", 1438}, {"22P02", 1722}, {"22007", 1861}, {"22008", 1861}, {"42601", 900},  {"42803", 979},
        {"42501", 1031}, {"40P01", 60},   {"55P03", 54},   {"57014", 1013}, {"28000", 1017}, {"28P01", 1017},
        {"08006", 12541}, {"08001", 12541}, {"08003", 12541}, {"08004", 12541}};
    if (state == "23502")
        return update ? 1407 : 1400;
    auto it = codes.find(state);
    return it == codes.end() ? 20000 : it->second;  // 20000: any other server error
}

// The error of a failed result. A data error's server text may quote the
// value, so such errors get a text of their own.
sword FailFromServer(OCIError* err, PGconn* conn, const PGresult* res, bool update)
{
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    if (!state || PQstatus(conn) != CONNECTION_OK)
        return Fail(err, 12541, "TNS:no listener (the connection to the server is lost)", state ? state : "08006");
    const std::string s(state);
    const sb4 code = OracleCode(s, update);
    std::string text;
    if (s.compare(0, 2, "22") == 0 || s.compare(0, 2, "23") == 0) {
        switch (code) {
        case 1: text = "unique constraint violated"; break;
        case 1400: text = "cannot insert NULL"; break;
        case 1407: text = "cannot update to NULL"; break;
        case 12899: text = "value too large for column"; break;
        case 1438: text = "value larger than specified precision allowed for this column"; break;
        case 1722: text = "invalid number"; break;
        case 1861: text = "literal does not match format string"; break;
        default: text = "data error (SQLSTATE " + s + ")"; break;
        }
    } else {
        const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
        text = primary ? primary : "server error";
    }
    return Fail(err, code, text, s);
}

bool Exec(PGconn* conn, const char* sql)
{
    PGresult* r = PQexec(conn, sql);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    return ok;
}

// One command of a pipeline, with its parameters (none by default). With a
// name it runs the session's prepared statement of that name, or prepares
// sql under the name (prepare set; its parameters' types only).
struct QlOciStep {
    std::string sql;
    int count = 0;
    const Oid* types = nullptr;
    const char* const* values = nullptr;
    const int* lengths = nullptr;
    const int* formats = nullptr;
    int resultFormat = 0;
    std::string name = std::string();
    bool prepare = false;
};

int SendStep(PGconn* conn, const QlOciStep& s)
{
    if (s.name.empty())
        return PQsendQueryParams(conn, s.sql.c_str(), s.count, s.types, s.values, s.lengths, s.formats,
                                 s.resultFormat);
    if (s.prepare)
        return PQsendPrepare(conn, s.name.c_str(), s.sql.c_str(), s.count, s.types);
    return PQsendQueryPrepared(conn, s.name.c_str(), s.count, s.values, s.lengths, s.formats, s.resultFormat);
}

PGresult* ExecStep(PGconn* conn, const QlOciStep& s)
{
    if (s.name.empty())
        return PQexecParams(conn, s.sql.c_str(), s.count, s.types, s.values, s.lengths, s.formats, s.resultFormat);
    if (s.prepare)
        return PQprepare(conn, s.name.c_str(), s.sql.c_str(), s.count, s.types);
    return PQexecPrepared(conn, s.name.c_str(), s.count, s.values, s.lengths, s.formats, s.resultFormat);
}

// Runs the commands in one round trip (one pipeline, one sync): the result
// of each, null for one the server skipped after an earlier one failed.
// Without a pipeline (the connection busy) they run one by one, up to the
// first that fails.
std::vector<PGresult*> RunSteps(PGconn* conn, const std::vector<QlOciStep>& steps)
{
    std::vector<PGresult*> results(steps.size(), nullptr);
    auto ok = [](const PGresult* r) {
        const ExecStatusType t = PQresultStatus(r);
        return r && (t == PGRES_COMMAND_OK || t == PGRES_TUPLES_OK);
    };
    if (PQenterPipelineMode(conn) != 1) {
        for (size_t i = 0; i < steps.size(); ++i) {
            results[i] = ExecStep(conn, steps[i]);
            if (!ok(results[i]))
                break;
        }
        return results;
    }
    size_t sent = 0;
    for (; sent < steps.size(); ++sent)
        if (SendStep(conn, steps[sent]) != 1)
            break;
    if (PQpipelineSync(conn) == 1) {
        // each command's results end with a null; the sync's comes last
        size_t at = 0;
        for (int nulls = 0; nulls <= static_cast<int>(sent);) {
            PGresult* r = PQgetResult(conn);
            if (!r) {
                ++nulls;
                ++at;
                if (PQstatus(conn) != CONNECTION_OK)
                    break;
                continue;
            }
            if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
                PQclear(r);
                break;
            }
            if (at < sent && !results[at] && PQresultStatus(r) != PGRES_PIPELINE_ABORTED)
                results[at] = r;
            else
                PQclear(r);
        }
    }
    PQexitPipelineMode(conn);
    return results;
}

// The command owed first, a BEGIN of the transaction that no command has
// started yet, is sent now (before a command that needs the transaction
// outside a statement's round trip).
bool Settle(OCISvcCtx* svc)
{
    if (svc->owed.empty() || svc->owed.front() != "BEGIN")
        return true;
    svc->owed.erase(svc->owed.begin());
    return Exec(svc->conn, "BEGIN");
}

// The transaction is over (or lost): nothing is owed.
void Forget(OCISvcCtx* svc)
{
    svc->inTransaction = false;
    svc->owed.clear();
}

// The commands owed, then the statement's savepoint, as the first steps of
// its round trip; the connection then owes nothing.
std::vector<QlOciStep> Prelude(OCISvcCtx* svc)
{
    std::vector<QlOciStep> steps;
    for (std::string& c : svc->owed)
        steps.push_back(QlOciStep{std::move(c)});
    svc->owed.clear();
    steps.push_back(QlOciStep{"SAVEPOINT ql_oci_statement"});
    return steps;
}

// The statement is done: its savepoint's release is owed.
void Done(OCISvcCtx* svc) { svc->owed.push_back("RELEASE SAVEPOINT ql_oci_statement"); }

std::string Text(const OraText* s, sb4 len)
{
    if (!s)
        return std::string();
    const char* c = reinterpret_cast<const char*>(s);
    return len < 0 ? std::string(c) : std::string(c, static_cast<size_t>(len));
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One bound value as a parameter: its text (or bytes) and format.
struct QlOciParam {
    bool null = false;
    bool binary = false;
    std::string data;
};

// The bind's value of a row; null for NULL (indicator -1 or no value).
const char* BindSlot(const OCIBind& b, ub4 row)
{
    const ub4 skip = b.valueSkip ? b.valueSkip : static_cast<ub4>(std::max<sb4>(b.size, 0));
    const char* v = b.value ? b.value + static_cast<size_t>(row) * skip : nullptr;
    if (b.indicator) {
        const ub4 iskip = b.arrayOfStruct ? b.indicatorSkip : sizeof(sb2);
        sb2 ind;
        std::memcpy(&ind, b.indicator + static_cast<size_t>(row) * iskip, sizeof ind);
        if (ind == -1)
            return nullptr;
    }
    return v;
}

sword BindValue(const OCIBind& b, ub4 row, QlOciParam& p, OCIError* err)
{
    const char* v = BindSlot(b, row);
    if (!v) {
        p.null = true;
        return OCI_SUCCESS;
    }
    switch (b.type) {
    case SQLT_INT: {
        long long x;
        if (b.size == 4) {
            int32_t y;
            std::memcpy(&y, v, 4);
            x = y;
        } else if (b.size == 8) {
            int64_t y;
            std::memcpy(&y, v, 8);
            x = y;
        } else {
            return Fail(err, 1459, "invalid length for an integer bind");
        }
        p.data = std::to_string(x);
        return OCI_SUCCESS;
    }
    case SQLT_FLT: {
        double x;
        if (b.size == 4) {
            float y;
            std::memcpy(&y, v, 4);
            x = y;
        } else if (b.size == 8) {
            std::memcpy(&x, v, 8);
        } else {
            return Fail(err, 1459, "invalid length for a floating point bind");
        }
        if (!std::isfinite(x))
            return Fail(err, 1426, "numeric overflow");
        char buf[40];
        auto res = std::to_chars(buf, buf + sizeof buf, x);
        p.data.assign(buf, res.ptr);
        return OCI_SUCCESS;
    }
    case SQLT_STR: {
        const size_t len = strnlen(v, static_cast<size_t>(b.size));
        if (len == 0)
            p.null = true;  // Oracle's empty text is NULL
        else
            p.data.assign(v, len);
        return OCI_SUCCESS;
    }
    case SQLT_LVB: {
        if (b.size < 4)
            return Fail(err, 1459, "invalid length for a long raw bind");
        uint32_t len;
        std::memcpy(&len, v, 4);
        if (len > static_cast<uint32_t>(b.size) - 4)
            return Fail(err, 1459, "long raw length beyond its buffer");
        p.binary = true;
        p.data.assign(v + 4, len);
        return OCI_SUCCESS;
    }
    case SQLT_ODT: {
        if (b.size < static_cast<sb4>(sizeof(OCIDate)))
            return Fail(err, 1459, "invalid length for a date bind");
        OCIDate d;
        std::memcpy(&d, v, sizeof d);
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", d.OCIDateYYYY, d.OCIDateMM, d.OCIDateDD,
                      d.OCIDateTime.OCITimeHH, d.OCIDateTime.OCITimeMI, d.OCIDateTime.OCITimeSS);
        p.data = buf;
        return OCI_SUCCESS;
    }
    default:
        return Fail(err, 3115, "unsupported network datatype or representation");
    }
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// A bytea value as the server sends it in text (\x and hex digits): its bytes.
std::string ByteaBytes(const char* s, size_t n)
{
    std::string bytes;
    if (n >= 2 && s[0] == '\\' && s[1] == 'x') {
        bytes.reserve((n - 2) / 2);
        for (size_t i = 2; i + 1 < n; i += 2)
            bytes += static_cast<char>(HexValue(s[i]) * 16 + HexValue(s[i + 1]));
    } else {
        bytes.assign(s, n);
    }
    return bytes;
}

// Where a value names a row: its table, quoted column and ctid (all empty
// when the row is not known, the bytes then kept in the locator).
struct QlOciLobRow {
    std::string table, column, tid;
};

// Points the locator whose pointer lies at slot at the row's value; 22275
// when the slot holds no live locator.
sb4 PointLocator(const char* slot, const QlOciLobRow& where, const char* s, size_t n)
{
    OCILobLocator* p = nullptr;
    std::memcpy(&p, slot, sizeof p);
    OCILobLocator* loc = Live<OCILobLocator>(p, OCI_DTYPE_LOB);
    if (!loc)
        return 22275;
    loc->hasRow = !where.table.empty() && !where.column.empty() && !where.tid.empty();
    loc->table = where.table;
    loc->column = where.column;
    loc->tid = where.tid;
    loc->value = loc->hasRow ? std::string() : ByteaBytes(s, n);
    return 0;
}

// Whether a define of the external type reads a column of the server's
// type in the binary format.
bool BinaryForm(ub2 type, Oid t)
{
    const bool number = t == 21 || t == 23 || t == 20 || t == 700 || t == 701 || t == 1700;
    return ((type == SQLT_INT || type == SQLT_FLT) && number) ||
           (type == SQLT_STR && (t == 25 || t == 1043 || t == 1042)) || (type == SQLT_LVB && t == 17) ||
           (type == SQLT_ODT && (t == 1114 || t == 1082));
}

uint16_t Read16(const char* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return ntohs(v);
}

uint32_t Read32(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return ntohl(v);
}

uint64_t Read64(const char* p) { return (static_cast<uint64_t>(Read32(p)) << 32) | Read32(p + 4); }

// A numeric in its binary form (digit count, weight, sign, scale, then the
// base-10000 digits) as the double its text reads as: the digits are written
// out in decimal and read back, so that both formats give the same value.
bool NumericValue(const char* s, size_t n, double& x)
{
    if (n < 8)
        return false;
    const int digits = static_cast<int16_t>(Read16(s));
    const int weight = static_cast<int16_t>(Read16(s + 2));
    const uint16_t sign = Read16(s + 4);
    if (sign == 0xC000) {
        x = std::nan("");
        return true;
    }
    if (sign == 0xD000 || sign == 0xF000) {
        x = sign == 0xD000 ? HUGE_VAL : -HUGE_VAL;
        return true;
    }
    if (digits < 0 || n < 8 + 2 * static_cast<size_t>(digits) || (sign != 0 && sign != 0x4000))
        return false;
    if (digits == 0) {
        x = 0;
        return true;
    }
    std::string text;
    text.reserve(static_cast<size_t>(digits) * 4 + 16);
    if (sign == 0x4000)
        text += '-';
    for (int k = 0; k < digits; ++k) {
        const unsigned d = Read16(s + 8 + 2 * k);
        if (d > 9999)
            return false;
        const char group[4] = {static_cast<char>('0' + d / 1000), static_cast<char>('0' + d / 100 % 10),
                               static_cast<char>('0' + d / 10 % 10), static_cast<char>('0' + d % 10)};
        text.append(group, 4);
    }
    text += 'e';
    text += std::to_string(4 * (weight - digits + 1));
    const auto got = std::from_chars(text.data(), text.data() + text.size(), x);
    return got.ec == std::errc() || got.ec == std::errc::result_out_of_range;
}

// A timestamp (microseconds) or date (days) from 2000-01-01 in its binary
// form as an OCIDate, to the second; false for the infinities.
bool DateValue(Oid t, const char* s, size_t n, OCIDate& date)
{
    long long days = 0, seconds = 0;
    if (t == 1114 && n == 8) {
        const int64_t us = static_cast<int64_t>(Read64(s));
        if (us == INT64_MAX || us == INT64_MIN)
            return false;
        const long long whole = us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
        days = whole >= 0 ? whole / 86400 : -((-whole + 86399) / 86400);
        seconds = whole - days * 86400;
    } else if (t == 1082 && n == 4) {
        const int32_t d = static_cast<int32_t>(Read32(s));
        if (d == INT32_MAX || d == INT32_MIN)
            return false;
        days = d;
    } else {
        return false;
    }
    // the civil date of a day count from 1970-01-01
    long long z = days + 10957 + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2);
    date.OCIDateYYYY = static_cast<sb2>(year);
    date.OCIDateMM = static_cast<ub1>(month);
    date.OCIDateDD = static_cast<ub1>(day);
    date.OCIDateTime.OCITimeHH = static_cast<ub1>(seconds / 3600);
    date.OCIDateTime.OCITimeMI = static_cast<ub1>(seconds / 60 % 60);
    date.OCIDateTime.OCITimeSS = static_cast<ub1>(seconds % 60);
    return true;
}

// Puts one column value into its define's row; the Oracle code of a value
// that does not fit (1406, 1455, 1405, 1722), 0 otherwise. A BLOB define's
// locator is pointed at lob's row.
sb4 DefineValue(const OCIDefine& d, ub4 row, const PGresult* res, int r, int col, const QlOciLobRow* lob = nullptr)
{
    const ub4 skip = d.valueSkip ? d.valueSkip
                                 : d.type == SQLT_BLOB ? static_cast<ub4>(sizeof(OCILobLocator*))
                                                       : static_cast<ub4>(d.size);
    char* v = d.value + static_cast<size_t>(row) * skip;
    sb2* indp = nullptr;
    sb2 indValue = 0;
    ub2 lenValue = 0;
    auto finish = [&](sb4 code) {
        if (d.indicator)
            std::memcpy(d.indicator + static_cast<size_t>(row) * d.indicatorSkip, &indValue, sizeof indValue);
        if (d.length)
            std::memcpy(d.length + static_cast<size_t>(row) * d.lengthSkip, &lenValue, sizeof lenValue);
        if (d.code) {
            const ub2 c = static_cast<ub2>(code);
            std::memcpy(d.code + static_cast<size_t>(row) * d.codeSkip, &c, sizeof c);
        }
        return code;
    };
    (void)indp;
    if (PQgetisnull(res, r, col)) {
        indValue = -1;
        return finish(d.indicator ? 0 : 1405);
    }
    const char* s = PQgetvalue(res, r, col);
    const size_t n = static_cast<size_t>(PQgetlength(res, r, col));
    const bool binary = PQfformat(res, col) == 1;
    // a column whose type changed since the cursor's types were learnt
    if (binary && !BinaryForm(d.type, PQftype(res, col)))
        return finish(3115);
    if (binary && d.type == SQLT_ODT) {
        OCIDate date{};
        if (!DateValue(PQftype(res, col), s, n, date))
            return finish(1861);
        std::memcpy(v, &date, sizeof date);
        lenValue = sizeof date;
        return finish(0);
    }
    if (binary && (d.type == SQLT_INT || d.type == SQLT_FLT)) {
        // a binary cursor's number (BinaryDefines chose the types)
        long long i = 0;
        double x = 0;
        bool integer = true;
        uint32_t u32 = 0;
        uint64_t u64 = 0;
        if (PQftype(res, col) == 1700) {
            if (!NumericValue(s, n, x))
                return finish(1722);
            integer = false;
        } else if (n == 2) {
            uint16_t u16;
            std::memcpy(&u16, s, 2);
            i = static_cast<int16_t>(ntohs(u16));
        } else if (n == 4) {
            std::memcpy(&u32, s, 4);
            u32 = ntohl(u32);
            if (PQftype(res, col) == 700) {
                float f;
                std::memcpy(&f, &u32, 4);
                x = f;
                integer = false;
            } else {
                i = static_cast<int32_t>(u32);
            }
        } else if (n == 8) {
            std::memcpy(&u64, s, 8);
            u64 = (static_cast<uint64_t>(ntohl(static_cast<uint32_t>(u64))) << 32) | ntohl(static_cast<uint32_t>(u64 >> 32));
            if (PQftype(res, col) == 701) {
                std::memcpy(&x, &u64, 8);
                integer = false;
            } else {
                i = static_cast<int64_t>(u64);
            }
        } else {
            return finish(3115);
        }
        if (d.type == SQLT_INT) {
            if (!integer) {
                x = std::trunc(x);
                if (!(std::fabs(x) < 9.2e18))
                    return finish(1455);
                i = static_cast<long long>(x);
            }
            if (d.size == 4) {
                if (i > 2147483647LL || i < -2147483648LL)
                    return finish(1455);
                const int32_t y = static_cast<int32_t>(i);
                std::memcpy(v, &y, 4);
            } else {
                const int64_t y = i;
                std::memcpy(v, &y, 8);
            }
        } else {
            const double y = integer ? static_cast<double>(i) : x;
            if (d.size == 4) {
                const float f = static_cast<float>(y);
                std::memcpy(v, &f, 4);
            } else {
                std::memcpy(v, &y, 8);
            }
        }
        lenValue = static_cast<ub2>(d.size);
        return finish(0);
    }
    switch (d.type) {
    case SQLT_INT: {
        double x = 0;
        auto got = std::from_chars(s, s + n, x);
        if (got.ec != std::errc() || got.ptr != s + n) {
            if (n == 1 && (s[0] == 't' || s[0] == 'f'))
                x = s[0] == 't';
            else
                return finish(1722);
        }
        x = std::trunc(x);
        if (d.size == 4) {
            if (x > 2147483647.0 || x < -2147483648.0)
                return finish(1455);
            const int32_t y = static_cast<int32_t>(x);
            std::memcpy(v, &y, 4);
        } else {
            if (!(std::fabs(x) < 9.2e18))
                return finish(1455);
            const int64_t y = static_cast<int64_t>(x);
            std::memcpy(v, &y, 8);
        }
        lenValue = static_cast<ub2>(d.size);
        return finish(0);
    }
    case SQLT_FLT: {
        double x = 0;
        auto got = std::from_chars(s, s + n, x);
        if (got.ec != std::errc() || got.ptr != s + n)
            return finish(1722);
        if (d.size == 4) {
            const float y = static_cast<float>(x);
            std::memcpy(v, &y, 4);
        } else {
            std::memcpy(v, &x, 8);
        }
        lenValue = static_cast<ub2>(d.size);
        return finish(0);
    }
    case SQLT_STR: {
        if (d.size <= 0)
            return finish(1406);
        const size_t room = static_cast<size_t>(d.size) - 1;
        const size_t put = std::min(room, n);
        std::memcpy(v, s, put);
        v[put] = 0;
        lenValue = static_cast<ub2>(std::min<size_t>(put, 65535));
        if (n > room) {
            indValue = static_cast<sb2>(std::min<size_t>(n, 32767));
            return finish(1406);
        }
        return finish(0);
    }
    case SQLT_BLOB: {
        const sb4 code = PointLocator(v, lob ? *lob : QlOciLobRow(), s, n);
        lenValue = code ? 0 : static_cast<ub2>(sizeof(OCILobLocator*));
        return finish(code);
    }
    case SQLT_LVB: {
        // bytea comes as \x and hex digits, decoded straight into the buffer
        const bool hex = !binary && n >= 2 && s[0] == '\\' && s[1] == 'x';
        const size_t size = hex ? (n - 2) / 2 : n;
        const size_t room = d.size > 4 ? static_cast<size_t>(d.size) - 4 : 0;
        const size_t put = std::min(room, size);
        const uint32_t len = static_cast<uint32_t>(put);
        if (d.size >= 4)
            std::memcpy(v, &len, 4);
        if (hex) {
            const char* h = s + 2;
            unsigned char* to = reinterpret_cast<unsigned char*>(v + 4);
            for (size_t i = 0; i < put; ++i, h += 2)
                to[i] = static_cast<unsigned char>((HexValue(h[0]) << 4) | HexValue(h[1]));
        } else {
            std::memcpy(v + 4, s, put);
        }
        lenValue = static_cast<ub2>(std::min<size_t>(put + 4, 65535));
        if (size > room) {
            indValue = static_cast<sb2>(std::min<size_t>(size, 32767));
            return finish(1406);
        }
        return finish(0);
    }
    case SQLT_ODT: {
        int y = 0, mo = 0, dd = 0, hh = 0, mi = 0, ss = 0;
        const std::string t(s, n);
        if (std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &dd, &hh, &mi, &ss) < 3)
            return finish(1861);
        OCIDate date{static_cast<sb2>(y), static_cast<ub1>(mo), static_cast<ub1>(dd),
                     {static_cast<ub1>(hh), static_cast<ub1>(mi), static_cast<ub1>(ss)}};
        std::memcpy(v, &date, sizeof date);
        lenValue = sizeof date;
        return finish(0);
    }
    default:
        return finish(3115);
    }
}

// Whether every define has a binary form for its column's type.
bool BinaryDefines(const OCIStmt* st, const std::vector<Oid>& types)
{
    for (size_t c = 0; c < st->defines.size(); ++c) {
        const OCIDefine* d = st->defines[c].get();
        if (!d)
            continue;
        if (c >= types.size() || !BinaryForm(d->type, types[c]))
            return false;
    }
    return true;
}

// The next chunk of a query's rows into st->result: from pending, or a
// FETCH of at least want rows from its cursor (closed once it gives none).
// False when no row is left or the fetch failed (status then -1).
bool NextChunk(OCIStmt* st, OCIError* err, ub4 want, sword& status)
{
    status = OCI_SUCCESS;
    if (!st->pending.empty()) {
        PQclear(st->result);
        st->result = st->pending.front();
        st->pending.erase(st->pending.begin());
        st->row = 0;
        return true;
    }
    OCISvcCtx* svc = Live<OCISvcCtx>(st->svc, OCI_HTYPE_SVCCTX);
    if (st->cursor.empty() || !svc || !svc->conn)
        return false;
    const std::string count = std::to_string(std::max<ub4>(want, 8192));
    // binary when every define has a binary form for its column (the
    // format of the FETCH's own result, whatever the cursor was declared)
    std::vector<Oid> types;
    for (int c = 0; st->result && c < PQnfields(st->result); ++c)
        types.push_back(PQftype(st->result, c));
    const int format = st->tidColumn < 0 && !types.empty() && BinaryDefines(st, types) ? 1 : 0;
    // the fetch under a savepoint of its own, in one round trip
    std::vector<PGresult*> steps =
        RunSteps(svc->conn, {QlOciStep{"SAVEPOINT ql_oci_fetch"},
                             QlOciStep{"FETCH FORWARD " + count + " FROM " + st->cursor, 0, nullptr, nullptr, nullptr,
                                       nullptr, format},
                             QlOciStep{"RELEASE SAVEPOINT ql_oci_fetch"}});
    PGresult* r = steps[1];
    const bool released = PQresultStatus(steps[2]) == PGRES_COMMAND_OK;
    PQclear(steps[0]);
    PQclear(steps[2]);
    if (PQresultStatus(r) != PGRES_TUPLES_OK || !released) {
        status = FailFromServer(err, svc->conn, r, false);
        PQclear(r);
        Exec(svc->conn, "ROLLBACK TO SAVEPOINT ql_oci_fetch");
        Exec(svc->conn, "RELEASE SAVEPOINT ql_oci_fetch");
        svc->cursors.erase(st);
        st->cursor.clear();
        return false;
    }
    const bool rows = PQntuples(r) > 0;
    const bool atEnd = PQntuples(r) < std::atoi(count.c_str());
    PQclear(st->result);
    st->result = r;  // kept when empty: the columns' description
    st->row = 0;
    if (atEnd)
        CloseCursor(st, true);
    return rows;
}

// Fetches up to n rows of the statement's result into its defines: 0, 100
// when fewer came, -1 on a value that did not fit (its code in err).
sword FetchRows(OCIStmt* st, OCIError* err, ub4 n)
{
    if (!st->result)
        return Fail(err, 1002, "fetch out of sequence");
    ub4 got = 0;
    sb4 firstCode = 0;
    for (;;) {
        if (got >= n)
            break;
        if (st->row >= PQntuples(st->result)) {
            sword chunk = OCI_SUCCESS;
            if (NextChunk(st, err, n - got, chunk))
                continue;
            if (chunk != OCI_SUCCESS)
                return chunk;
            break;
        }
        for (size_t c = 0; c < st->defines.size(); ++c) {
            const OCIDefine* d = st->defines[c].get();
            if (!d || static_cast<int>(c) >= st->Columns())
                continue;
            sb4 code;
            if (d->type == SQLT_BLOB) {
                QlOciLobRow lob;
                if (c < st->lobColumns.size() && st->tidColumn >= 0) {
                    lob.table = st->lobColumns[c].first;
                    lob.column = st->lobColumns[c].second;
                    lob.tid = PQgetvalue(st->result, st->row, st->tidColumn);
                }
                code = DefineValue(*d, got, st->result, st->row, static_cast<int>(c), &lob);
            } else {
                code = DefineValue(*d, got, st->result, st->row, static_cast<int>(c));
            }
            if (code && !firstCode)
                firstCode = code;
        }
        ++st->row;
        ++got;
        ++st->rowCount;
    }
    if (firstCode) {
        static const std::map<sb4, const char*> texts = {
            {1406, "fetched column value was truncated"},
            {1405, "fetched column value is NULL"},
            {1455, "converting column overflows integer datatype"},
            {1722, "invalid number"},
            {1861, "literal does not match format string"},
            {22275, "invalid LOB locator specified"},
            {3115, "unsupported network datatype or representation"}};
        auto it = texts.find(firstCode);
        return Fail(err, firstCode, it == texts.end() ? "fetch error" : it->second);
    }
    if (got < n) {
        Fail(err, 1403, "no data found");
        return OCI_NO_DATA;
    }
    return OCI_SUCCESS;
}

// Runs one row of the statement with its binds; the result. The steps
// before (the prelude of its round trip) go in the same round trip, and so
// do those after, whose results come in *afterResults (null for a step
// skipped). A step before that fails: status 12541 and no result.
// One row's parameters of a statement, as sent.
struct QlOciRow {
    std::vector<QlOciParam> params;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    std::vector<Oid> types;
    int count = 0;
};

// The parameters of row of the statement's binds (the out-binds of
// RETURNING ... INTO are the last positions and send nothing).
sword RowParams(OCIStmt* st, ub4 row, OCIError* err, QlOciRow& out)
{
    const int count = st->sql.placeholders - static_cast<int>(st->sql.outBinds.size());
    const size_t n = static_cast<size_t>(std::max(count, 0));
    out.count = count;
    out.params.assign(n, QlOciParam());
    out.values.assign(n, nullptr);
    out.lengths.assign(n, 0);
    out.formats.assign(n, 0);
    out.types.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const OCIBind* b = i < st->binds.size() ? st->binds[i].get() : nullptr;
        if (!b)
            return Fail(err, 1008, "not all variables bound");
        const sword status = BindValue(*b, row, out.params[i], err);
        if (status != OCI_SUCCESS)
            return status;
        const QlOciParam& p = out.params[i];
        out.values[i] = p.null ? nullptr : p.data.data();
        out.lengths[i] = static_cast<int>(p.data.size());
        out.formats[i] = p.binary ? 1 : 0;
        if (p.binary)
            out.types[i] = 17;  // bytea
    }
    return OCI_SUCCESS;
}

// Whether a text is an INSERT, UPDATE or DELETE.
bool IsDml(const std::string& text)
{
    const size_t i = text.find_first_not_of(" \t\r\n(");
    if (i == std::string::npos)
        return false;
    const std::string word = Lower(text.substr(i, 6));
    return word == "insert" || word == "update" || word == "delete";
}

// The number of DML texts a connection keeps prepared, and of query texts
// it runs without a cursor.
const size_t kDmlTexts = 256;
// The most rows a query run without a cursor gave last time.
const size_t kSmallRows = 1024;

// A DML text with its parameters' types (text or bytea), as the connection knows it.
std::string DmlKey(const std::string& sql, const QlOciRow& p)
{
    std::string key = sql;
    key += '\0';
    for (Oid t : p.types)
        key += t == 0 ? 't' : 'b';
    return key;
}

// The step that runs a DML text with a row's parameters: by its prepared
// statement when it has one; a text run the second time gets its name and
// is prepared by the step put before it into *prepare.
QlOciStep DmlStep(OCISvcCtx* svc, const std::string& sql, const QlOciRow& p, QlOciStep* prepare)
{
    QlOciStep step{sql, p.count, p.types.data(), p.values.data(), p.lengths.data(), p.formats.data(), 0};
    if (prepare)
        prepare->name.clear();
    std::string key = DmlKey(sql, p);
    auto it = svc->dml.find(key);
    if (it == svc->dml.end()) {
        if (svc->dml.size() < kDmlTexts)
            svc->dml.emplace(std::move(key), std::string());
    } else if (!it->second.empty()) {
        step.name = it->second;
    } else if (prepare) {
        *prepare = QlOciStep{sql, p.count, p.types.data()};
        prepare->name = "ql_oci_p" + std::to_string(++svc->dmlNames);
        prepare->prepare = true;
        step.name = prepare->name;
    }
    return step;
}

// The name of a DML text's prepared statement, set (a prepare sent before
// the statement succeeded) or cleared (its statement given up).
void NamePrepared(OCISvcCtx* svc, const std::string& sql, const QlOciRow& p, const std::string& name)
{
    auto it = svc->dml.find(DmlKey(sql, p));
    if (it != svc->dml.end())
        it->second = name;
}

// A prepared statement's plan whose result rows the tables' changes by
// another connection have changed: the server runs it no more.
bool StalePlan(const PGresult* r)
{
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return state && primary && std::strcmp(state, "0A000") == 0 && std::strstr(primary, "cached plan") != nullptr;
}

PGresult* RunRow(OCISvcCtx* svc, OCIStmt* st, ub4 row, OCIError* err, sword& status,
                 const std::string* text = nullptr, std::vector<QlOciStep> before = {},
                 std::vector<QlOciStep> after = {}, std::vector<PGresult*>* afterResults = nullptr)
{
    QlOciRow p;
    status = RowParams(st, row, err, p);
    if (status != OCI_SUCCESS) {
        // the prelude still goes: the savepoint is there to roll back to
        if (!before.empty())
            for (PGresult* r : RunSteps(svc->conn, before))
                PQclear(r);
        return nullptr;
    }
    const int count = p.count;
    std::vector<const char*>& values = p.values;
    std::vector<int>& lengths = p.lengths;
    std::vector<int>& formats = p.formats;
    std::vector<Oid>& types = p.types;
    if (before.empty() && after.empty())
        return PQexecParams(svc->conn, (text ? *text : st->sql.text).c_str(), count, types.data(), values.data(),
                            lengths.data(), formats.data(), 0);
    const std::string& sql = text ? *text : st->sql.text;
    std::vector<QlOciStep> steps = std::move(before);
    const size_t prelude = steps.size();
    QlOciStep prepare;
    if (IsDml(st->sql.text) || st->small) {
        QlOciStep step = DmlStep(svc, sql, p, &prepare);
        step.resultFormat = st->small ? st->resultFormat : 0;
        if (prepare.prepare)
            steps.push_back(prepare);
        steps.push_back(std::move(step));
    } else {
        steps.push_back(QlOciStep{sql, count, types.data(), values.data(), lengths.data(), formats.data(), 0});
    }
    const size_t at = steps.size() - 1;
    for (QlOciStep& a : after)
        steps.push_back(std::move(a));
    std::vector<PGresult*> results = RunSteps(svc->conn, steps);
    bool settled = true;
    for (size_t i = 0; i < prelude; ++i) {
        settled = settled && PQresultStatus(results[i]) == PGRES_COMMAND_OK;
        PQclear(results[i]);
    }
    if (prepare.prepare) {
        // a text the server refuses: the refusal is the statement's result
        if (settled && PQresultStatus(results[prelude]) == PGRES_COMMAND_OK) {
            NamePrepared(svc, sql, p, prepare.name);
            PQclear(results[prelude]);
        } else {
            PQclear(results[at]);
            results[at] = results[prelude];
        }
        results[prelude] = nullptr;
    } else if (settled && !steps[at].name.empty() && StalePlan(results[at])) {
        // run as a text again, under the statement's savepoint, and prepared anew
        PQclear(results[at]);
        Exec(svc->conn, "ROLLBACK TO SAVEPOINT ql_oci_statement");
        Exec(svc->conn, ("DEALLOCATE " + steps[at].name).c_str());
        NamePrepared(svc, sql, p, std::string());
        QlOciStep plain = steps[at];
        plain.name.clear();
        results[at] = ExecStep(svc->conn, plain);
    }
    if (afterResults)
        afterResults->assign(results.begin() + static_cast<std::ptrdiff_t>(at) + 1, results.end());
    else
        for (size_t i = at + 1; i < results.size(); ++i)
            PQclear(results[i]);
    if (!settled) {
        PQclear(results[at]);
        if (afterResults) {
            for (PGresult* r : *afterResults)
                PQclear(r);
            afterResults->assign(afterResults->size(), nullptr);
        }
        status = Fail(err, 12541, "TNS:no listener", "08006");
        return nullptr;
    }
    return results[at];
}

bool HasBlob(const OCIStmt* st, bool outBinds)
{
    if (outBinds) {
        for (int position : st->sql.outBinds) {
            const size_t i = static_cast<size_t>(position) - 1;
            if (i < st->binds.size() && st->binds[i] && st->binds[i]->type == SQLT_BLOB)
                return true;
        }
        return false;
    }
    for (const auto& d : st->defines)
        if (d && d->type == SQLT_BLOB)
            return true;
    return false;
}

// The name regclass gives a table, and the quoted name of its column; empty
// when the server does not say.
std::pair<std::string, std::string> TableColumn(PGconn* conn, Oid table, int column, const char* name)
{
    const std::string t = std::to_string(table), c = std::to_string(column);
    const char* values[] = {t.c_str(), c.c_str(), name ? name : ""};
    PGresult* r = PQexecParams(conn,
                               "SELECT $1::oid::regclass::text, quote_ident(coalesce((SELECT attname FROM pg_attribute "
                               "WHERE attrelid = $1::oid AND attnum = $2::int AND $2::int > 0), $3))",
                               3, nullptr, values, nullptr, nullptr, 0);
    std::pair<std::string, std::string> out;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && !PQgetisnull(r, 0, 0) && !PQgetisnull(r, 0, 1)) {
        out.first = PQgetvalue(r, 0, 0);
        out.second = PQgetvalue(r, 0, 1);
    }
    PQclear(r);
    return out;
}

// The tables and columns of a query's BLOB defines, read with the hidden ctid column.
void LobColumns(OCISvcCtx* svc, OCIStmt* st)
{
    st->lobColumns.assign(st->defines.size(), {});
    for (size_t c = 0; c < st->defines.size() && static_cast<int>(c) < st->Columns(); ++c) {
        const OCIDefine* d = st->defines[c].get();
        const int col = static_cast<int>(c);
        if (d && d->type == SQLT_BLOB && PQftable(st->result, col) != InvalidOid)
            st->lobColumns[c] = TableColumn(svc->conn, PQftable(st->result, col), PQftablecol(st->result, col), nullptr);
    }
}

// Fills the out-binds of RETURNING ... INTO from row 0 of the result of the
// iteration row (a BLOB out-bind's locator from the tableoid and ctid sent after them).
sword FillOutBinds(OCISvcCtx* svc, OCIStmt* st, ub4 row, const PGresult* r, OCIError* err)
{
    if (st->sql.outBinds.empty())
        return OCI_SUCCESS;
    if (PQntuples(r) < 1)
        return Fail(err, 1403, "no data found");
    const bool located = HasBlob(st, true);
    for (size_t j = 0; j < st->sql.outBinds.size(); ++j) {
        const OCIBind* b = st->binds[static_cast<size_t>(st->sql.outBinds[j]) - 1].get();
        const int col = static_cast<int>(j);
        if (!b || !b->value || col >= PQnfields(r))
            continue;
        OCIDefine d;
        d.value = b->value;
        d.size = b->size;
        d.type = b->type;
        d.valueSkip = b->valueSkip;
        d.indicator = b->indicator;
        d.indicatorSkip = b->arrayOfStruct ? b->indicatorSkip : static_cast<ub4>(sizeof(sb2));
        d.length = reinterpret_cast<char*>(b->length);
        d.lengthSkip = b->arrayOfStruct && b->lengthSkip ? b->lengthSkip : static_cast<ub4>(sizeof(ub2));
        QlOciLobRow lob;
        if (b->type == SQLT_BLOB && located && PQnfields(r) >= 2) {
            const int n = PQnfields(r);
            const Oid table = static_cast<Oid>(std::strtoul(PQgetvalue(r, 0, n - 2), nullptr, 10));
            const auto tc = TableColumn(svc->conn, table, 0, PQfname(r, col));
            lob.table = tc.first;
            lob.column = tc.second;
            lob.tid = PQgetvalue(r, 0, n - 1);
        }
        const sb4 code = DefineValue(d, row, r, 0, col, &lob);
        if (code == 1406)
            return Fail(err, code, "fetched column value was truncated");
        if (code)
            return Fail(err, code, code == 1405 ? "fetched column value is NULL" : "a returned value does not fit its bind");
    }
    return OCI_SUCCESS;
}

// An array insert of binds only, INSERT INTO t(a, b) VALUES($2, $1): the
// table and the columns in the order of their bind positions; false for any
// other text.
bool CopyShape(const std::string& text, int placeholders, std::string& table, std::string& columns)
{
    static const std::regex shape(
        R"(^\s*insert\s+into\s+([\w$#.]+)\s*\(([\w$#,\s]+)\)\s*values\s*\(([$\d,\s]+)\)\s*;?\s*$)",
        std::regex::icase);
    std::smatch m;
    if (!std::regex_match(text, m, shape))
        return false;
    std::vector<std::string> names, binds;
    auto split = [](const std::string& list, std::vector<std::string>& out) {
        std::string one;
        for (char c : list + ",") {
            if (c == ',') {
                out.push_back(one);
                one.clear();
            } else if (!std::isspace(static_cast<unsigned char>(c))) {
                one += c;
            }
        }
    };
    split(m[2].str(), names);
    split(m[3].str(), binds);
    if (names.size() != binds.size() || static_cast<int>(binds.size()) != placeholders)
        return false;
    std::vector<std::string> ordered(names.size());
    for (size_t i = 0; i < binds.size(); ++i) {
        if (binds[i].size() < 2 || binds[i][0] != '$')
            return false;
        const int k = std::atoi(binds[i].c_str() + 1);
        if (k < 1 || k > placeholders || !ordered[static_cast<size_t>(k) - 1].empty() || names[i].empty())
            return false;
        ordered[static_cast<size_t>(k) - 1] = names[i];
    }
    table = m[1].str();
    columns.clear();
    for (const std::string& n : ordered)
        columns += (columns.empty() ? "" : ", ") + n;
    return true;
}

// The binary COPY field of a bind type for a column type, or 0 when the
// pair has no binary form here (the COPY then goes as text).
enum class QlOciCopyField { None, Int2, Int4, Int8, Float4, Float8, Bytes, Text };

QlOciCopyField CopyField(const OCIBind& b, Oid column)
{
    const bool integer = b.type == SQLT_INT && (b.size == 4 || b.size == 8);
    const bool floating = b.type == SQLT_FLT && (b.size == 4 || b.size == 8);
    switch (column) {
    case 21: return integer ? QlOciCopyField::Int2 : QlOciCopyField::None;
    case 23: return integer ? QlOciCopyField::Int4 : QlOciCopyField::None;
    case 20: return integer ? QlOciCopyField::Int8 : QlOciCopyField::None;
    case 700: return floating ? QlOciCopyField::Float4 : QlOciCopyField::None;
    case 701: return floating || integer ? QlOciCopyField::Float8 : QlOciCopyField::None;
    case 17: return b.type == SQLT_LVB && b.size >= 4 ? QlOciCopyField::Bytes : QlOciCopyField::None;
    case 25: case 1043: case 1042: return b.type == SQLT_STR ? QlOciCopyField::Text : QlOciCopyField::None;
    default: return QlOciCopyField::None;
    }
}

void CopyPut(std::string& out, const void* v, uint32_t n)
{
    const uint32_t length = htonl(n);
    out.append(reinterpret_cast<const char*>(&length), 4);
    out.append(static_cast<const char*>(v), n);
}

// One value of a binary COPY; false when it does not fit its column (the
// rows then go one by one, which reports it).
bool CopyBinaryValue(std::string& out, const OCIBind& b, ub4 row, QlOciCopyField f)
{
    static const uint32_t nullLength = 0xffffffffu;
    const char* v = BindSlot(b, row);
    if (!v) {
        out.append(reinterpret_cast<const char*>(&nullLength), 4);
        return true;
    }
    long long i = 0;
    double d = 0;
    if (b.type == SQLT_INT) {
        if (b.size == 4) {
            int32_t x;
            std::memcpy(&x, v, 4);
            i = x;
        } else {
            int64_t x;
            std::memcpy(&x, v, 8);
            i = x;
        }
        d = static_cast<double>(i);
    } else if (b.type == SQLT_FLT) {
        if (b.size == 4) {
            float x;
            std::memcpy(&x, v, 4);
            d = x;
        } else {
            std::memcpy(&d, v, 8);
        }
        if (!std::isfinite(d))
            return false;
    }
    switch (f) {
    case QlOciCopyField::Int2: {
        if (i < -32768 || i > 32767)
            return false;
        const uint16_t x = htons(static_cast<uint16_t>(static_cast<int16_t>(i)));
        CopyPut(out, &x, 2);
        return true;
    }
    case QlOciCopyField::Int4: {
        if (i < INT32_MIN || i > INT32_MAX)
            return false;
        const uint32_t x = htonl(static_cast<uint32_t>(static_cast<int32_t>(i)));
        CopyPut(out, &x, 4);
        return true;
    }
    case QlOciCopyField::Int8: {
        const uint64_t u = static_cast<uint64_t>(i);
        const uint64_t x = (static_cast<uint64_t>(htonl(static_cast<uint32_t>(u))) << 32) | htonl(static_cast<uint32_t>(u >> 32));
        CopyPut(out, &x, 8);
        return true;
    }
    case QlOciCopyField::Float4: {
        const float y = static_cast<float>(d);
        uint32_t u;
        std::memcpy(&u, &y, 4);
        u = htonl(u);
        CopyPut(out, &u, 4);
        return true;
    }
    case QlOciCopyField::Float8: {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        const uint64_t x = (static_cast<uint64_t>(htonl(static_cast<uint32_t>(u))) << 32) | htonl(static_cast<uint32_t>(u >> 32));
        CopyPut(out, &x, 8);
        return true;
    }
    case QlOciCopyField::Bytes: {
        uint32_t len;
        std::memcpy(&len, v, 4);
        if (len > static_cast<uint32_t>(b.size) - 4)
            return false;
        CopyPut(out, v + 4, len);
        return true;
    }
    case QlOciCopyField::Text: {
        const size_t len = strnlen(v, static_cast<size_t>(std::max<sb4>(b.size, 0)));
        if (len == 0)
            out.append(reinterpret_cast<const char*>(&nullLength), 4);  // Oracle's empty text is NULL
        else
            CopyPut(out, v, static_cast<uint32_t>(len));
        return true;
    }
    default: return false;
    }
}

// The binary COPY fields of the statement's binds for the table's columns;
// empty when one of them has none. The column types are asked once a
// connection (until its next DDL), by the round trip that sends the prelude
// (the commands owed and the statement's savepoint); else the prelude is
// left for the COPY's.
std::vector<QlOciCopyField> CopyFields(OCISvcCtx* svc, OCIStmt* st, const std::string& table,
                                       const std::string& columns, std::string& prelude)
{
    const std::string key = table + "(" + columns + ")";
    auto known = svc->copyTypes.find(key);
    if (known == svc->copyTypes.end()) {
        PGresult* r = PQexec(svc->conn, (prelude + "SELECT " + columns + " FROM " + table + " WHERE false").c_str());
        prelude.clear();
        std::vector<Oid> types;
        if (PQresultStatus(r) == PGRES_TUPLES_OK)
            for (int i = 0; i < PQnfields(r); ++i)
                types.push_back(PQftype(r, i));
        PQclear(r);
        if (types.empty())
            return {};
        if (svc->copyTypes.size() >= 256)
            svc->copyTypes.clear();
        known = svc->copyTypes.emplace(key, std::move(types)).first;
    }
    std::vector<QlOciCopyField> fields;
    if (known->second.size() != st->binds.size())
        return fields;
    for (size_t i = 0; i < st->binds.size(); ++i) {
        const QlOciCopyField f = CopyField(*st->binds[i], known->second[i]);
        if (f == QlOciCopyField::None)
            return {};
        fields.push_back(f);
    }
    return fields;
}

// Sends the rows of an array insert of CopyShape as one COPY (binary when
// every bind has a binary form for its column, else text):
// OCI_SUCCESS, or OCI_ERROR with err set (the caller then finds the failing row).
sword CopyRows(OCISvcCtx* svc, OCIStmt* st, ub4 iters, const std::string& table, const std::string& columns,
               OCIError* err)
{
    std::string prelude;
    for (const QlOciStep& s : Prelude(svc))
        prelude += s.sql + "; ";
    const std::vector<QlOciCopyField> fields = CopyFields(svc, st, table, columns, prelude);
    const bool binary = !fields.empty();
    PGresult* r = PQexec(svc->conn, (prelude + "COPY " + table + "(" + columns + ") FROM STDIN" +
                                     (binary ? " (FORMAT binary)" : "")).c_str());
    const bool started = PQresultStatus(r) == PGRES_COPY_IN;
    if (!started)
        FailFromServer(err, svc->conn, r, false);
    PQclear(r);
    if (!started)
        return OCI_ERROR;
    static const char hex[] = "0123456789abcdef";
    std::string buffer;
    buffer.reserve(1 << 17);
    QlOciParam p;
    sword status = OCI_SUCCESS;
    if (binary)
        buffer.assign("PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19);
    const uint16_t fieldCount = htons(static_cast<uint16_t>(st->binds.size()));
    for (ub4 row = 0; row < iters && status == OCI_SUCCESS; ++row) {
        if (binary) {
            buffer.append(reinterpret_cast<const char*>(&fieldCount), 2);
            for (size_t i = 0; i < st->binds.size() && status == OCI_SUCCESS; ++i)
                if (!CopyBinaryValue(buffer, *st->binds[i], row, fields[i]))
                    status = Fail(err, 1459, "a value that does not fit its column");
            if (row + 1 == iters)
                buffer.append("\377\377", 2);
        }
        for (size_t i = 0; i < st->binds.size() && !binary; ++i) {
            p.null = p.binary = false;
            p.data.clear();
            status = BindValue(*st->binds[i], row, p, err);
            if (status != OCI_SUCCESS)
                break;
            if (i)
                buffer += '\t';
            if (p.null) {
                buffer += "\\N";
            } else if (p.binary) {
                buffer += "\\\\x";
                for (unsigned char c : p.data) {
                    buffer += hex[c >> 4];
                    buffer += hex[c & 15];
                }
            } else {
                for (char c : p.data) {
                    switch (c) {
                    case '\\': buffer += "\\\\"; break;
                    case '\t': buffer += "\\t"; break;
                    case '\n': buffer += "\\n"; break;
                    case '\r': buffer += "\\r"; break;
                    default: buffer += c; break;
                    }
                }
            }
        }
        if (!binary)
            buffer += '\n';
        if (buffer.size() >= (1 << 16) || row + 1 == iters) {
            if (PQputCopyData(svc->conn, buffer.data(), static_cast<int>(buffer.size())) != 1)
                status = Fail(err, 12541, "TNS:no listener", "08006");
            buffer.clear();
        }
    }
    if (PQputCopyEnd(svc->conn, status == OCI_SUCCESS ? nullptr : "a bind failed") != 1 && status == OCI_SUCCESS)
        status = Fail(err, 12541, "TNS:no listener", "08006");
    while ((r = PQgetResult(svc->conn))) {
        if (status == OCI_SUCCESS && PQresultStatus(r) != PGRES_COMMAND_OK)
            status = FailFromServer(err, svc->conn, r, false);
        PQclear(r);
    }
    if (status != OCI_SUCCESS)
        svc->copyTypes.erase(table + "(" + columns + ")");  // asked again next time
    return status;
}

// Whether the text begins with the six-letter keyword (lower case).
bool LeadsWith(const std::string& text, const char* keyword)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    return text.size() - i >= 6 && Lower(text.substr(i, 6)) == keyword;
}

bool IsUpdate(const std::string& text) { return LeadsWith(text, "update"); }

}  // namespace

namespace {

// The global temporary tables of the database, as their declarations' comments say.
void LoadTemporaries(OCISvcCtx* svc)
{
    svc->temporaries.clear();
    svc->withoutTemporaries.clear();
    PGresult* r = PQexec(svc->conn,
                         "SELECT n.nspname || '.' || c.relname, substring(d.description from '^Oracle temporary "
                         "table (\\w+) ROWS$') FROM pg_description d JOIN pg_class c ON c.oid = d.objoid JOIN "
                         "pg_namespace n ON n.oid = c.relnamespace WHERE d.classoid = 'pg_class'::regclass AND "
                         "d.objsubid = 0 AND d.description LIKE 'Oracle temporary table %'");
    if (PQresultStatus(r) == PGRES_TUPLES_OK)
        for (int i = 0; i < PQntuples(r); ++i)
            if (!PQgetisnull(r, i, 1))
                svc->temporaries[Lower(PQgetvalue(r, i, 0))] = PQgetvalue(r, i, 1);
    PQclear(r);
}

// The declared temporary table a name of a statement names ("s.t", or "t"
// of the user's schema); empty when none.
std::string TemporaryOf(const OCISvcCtx* svc, const std::string& name)
{
    if (svc->temporaries.empty())
        return std::string();
    const std::string lower = Lower(name);
    const std::string key = lower.find('.') == std::string::npos ? svc->user + "." + lower : lower;
    return svc->temporaries.count(key) ? key : std::string();
}

std::string TableOfKey(const std::string& key) { return key.substr(key.find('.') + 1); }

// Makes the connection's own tables of the temporary tables the text names
// and points the names with a schema at them (pg_temp comes first on the
// path for the others); from, an offset of the text, moves with it.
sword MapTemporaries(OCISvcCtx* svc, std::string& text, size_t& from, bool gb18030, OCIError* err)
{
    if (svc->temporaries.empty() || svc->withoutTemporaries.count(text))
        return OCI_SUCCESS;
    const auto names = NameTokens(text, gb18030);
    std::string out;
    size_t at = 0;
    const size_t oldFrom = from;
    bool named = false;
    for (const auto& name : names) {
        const std::string word = text.substr(name.first, name.second);
        const std::string key = TemporaryOf(svc, word);
        if (key.empty())
            continue;
        named = true;
        const std::string table = TableOfKey(key);
        if (!svc->made.count(key)) {
            char* quoted = PQescapeIdentifier(svc->conn, table.c_str(), table.size());
            char* schema = PQescapeIdentifier(svc->conn, key.c_str(), key.size() - table.size() - 1);
            const std::string sql = std::string("CREATE TEMP TABLE IF NOT EXISTS ") + (quoted ? quoted : "") + " (LIKE " +
                                    (schema ? schema : "") + "." + (quoted ? quoted : "") +
                                    " INCLUDING DEFAULTS INCLUDING CONSTRAINTS INCLUDING INDEXES) ON COMMIT " +
                                    svc->temporaries[key] + " ROWS";
            PQfreemem(quoted);
            PQfreemem(schema);
            Settle(svc);
            Exec(svc->conn, "SAVEPOINT ql_oci_temporary");
            PGresult* r = PQexec(svc->conn, sql.c_str());
            const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            if (!ok)
                FailFromServer(err, svc->conn, r, false);
            PQclear(r);
            Exec(svc->conn, ok ? "RELEASE SAVEPOINT ql_oci_temporary" : "ROLLBACK TO SAVEPOINT ql_oci_temporary");
            if (!ok)
                return OCI_ERROR;
            svc->made.insert(key);
            svc->madeInTransaction.insert(key);
        }
        if (word.find('.') != std::string::npos) {
            out.append(text, at, name.first - at);
            out += "pg_temp." + table;
            at = name.first + name.second;
            if (oldFrom != std::string::npos && name.first < oldFrom)
                from += 8 + table.size() - name.second;
        }
    }
    if (at) {
        out.append(text, at, std::string::npos);
        text = out;
    }
    if (!named) {
        if (svc->withoutTemporaries.size() >= 256)
            svc->withoutTemporaries.clear();
        svc->withoutTemporaries.insert(text);
    }
    return OCI_SUCCESS;
}

bool IsGb18030(const OCIStmt* st);

// A DELETE or UPDATE that removed rows from the connection's own temporary
// tables: their rows are counted until a VACUUM after the transaction.
void NoteRemovedRows(OCISvcCtx* svc, const OCIStmt* st)
{
    if (st->rowCount == 0 || svc->made.empty() || svc->withoutTemporaries.count(st->sql.text))
        return;
    const std::string& text = st->sql.text;
    if (!IsUpdate(text) && !LeadsWith(text, "delete"))
        return;
    for (const auto& name : NameTokens(text, IsGb18030(st))) {
        const std::string key = TemporaryOf(svc, text.substr(name.first, name.second));
        if (!key.empty() && svc->made.count(key))
            svc->removedRows[key] += st->rowCount;
    }
}

// After a transaction: the connection's own temporary tables that lost many
// rows are vacuumed, so that their space is used again and their scans stay
// short (a table emptied and filled again by each query would grow without
// end). Outside a transaction, one round trip for about kVacuumRows rows.
void VacuumTemporaries(OCISvcCtx* svc)
{
    const unsigned long kVacuumRows = 8192;
    for (auto it = svc->removedRows.begin(); it != svc->removedRows.end();) {
        if (it->second < kVacuumRows || !svc->made.count(it->first)) {
            it = svc->made.count(it->first) ? std::next(it) : svc->removedRows.erase(it);
            continue;
        }
        const std::string table = TableOfKey(it->first);
        char* quoted = PQescapeIdentifier(svc->conn, table.c_str(), table.size());
        if (quoted)
            Exec(svc->conn, (std::string("VACUUM pg_temp.") + quoted).c_str());
        PQfreemem(quoted);
        it = svc->removedRows.erase(it);
    }
}

// Before DDL: the connection's own tables of the temporary tables it names
// are dropped, so that the DDL reaches the declaration.
void DropOwnTemporaries(OCISvcCtx* svc, const std::string& text, bool gb18030)
{
    for (const auto& name : NameTokens(text, gb18030)) {
        const std::string key = TemporaryOf(svc, text.substr(name.first, name.second));
        if (key.empty() || !svc->made.count(key))
            continue;
        const std::string table = TableOfKey(key);
        char* quoted = PQescapeIdentifier(svc->conn, table.c_str(), table.size());
        if (quoted)
            Exec(svc->conn, (std::string("DROP TABLE IF EXISTS pg_temp.") + quoted).c_str());
        PQfreemem(quoted);
        svc->made.erase(key);
        svc->madeInTransaction.erase(key);
    }
}

bool IsGb18030(const OCIStmt* st)
{
    const OCIEnv* env = Live<OCIEnv>(st->env, OCI_HTYPE_ENV);
    return !env || env->encoding == "GB18030";
}

}  // namespace

void OCIStmt::Clear()
{
    CloseCursor(this);
    for (PGresult* r : pending)
        PQclear(r);
    pending.clear();
    if (result)
        PQclear(result);
    result = nullptr;
    row = 0;
    rowCount = 0;
    lobColumns.clear();
    tidColumn = -1;
}

sword OCIEnvCreate(OCIEnv** envp, ub4 mode, void* ctxp, void* (*malocfp)(void*, size_t),
                   void* (*ralocfp)(void*, void*, size_t), void (*mfreefp)(void*, void*), size_t xtramemSize,
                   void** usrmempp)
{
    return OCIEnvNlsCreate(envp, mode, ctxp, malocfp, ralocfp, mfreefp, xtramemSize, usrmempp, 0, 0);
}

sword OCIEnvNlsCreate(OCIEnv** envp, ub4, void*, void* (*)(void*, size_t), void* (*)(void*, void*, size_t),
                      void (*)(void*, void*), size_t, void**, ub2 charset, ub2)
{
    if (!envp)
        return OCI_INVALID_HANDLE;
    *envp = nullptr;
    if (charset != 0 && charset != OCI_GB18030_CHARSET && charset != OCI_UTF8_CHARSET)
        return OCI_ERROR;
    OCIEnv* env = new OCIEnv;
    env->encoding = charset == OCI_UTF8_CHARSET ? "UTF8" : "GB18030";
    Register(env);
    *envp = env;
    return OCI_SUCCESS;
}

sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, size_t, void**)
{
    OCIEnv* env = Live<OCIEnv>(parenth, OCI_HTYPE_ENV);
    if (!env || !hndlpp)
        return OCI_INVALID_HANDLE;
    QlOciHandle* h = nullptr;
    switch (type) {
    case OCI_HTYPE_ERROR: h = new OCIError; break;
    case OCI_HTYPE_STMT: {
        OCIStmt* st = new OCIStmt;
        st->env = env;
        h = st;
        break;
    }
    case OCI_HTYPE_CPOOL: {
        OCICPool* p = new OCICPool;
        p->env = env;
        h = p;
        break;
    }
    case OCI_HTYPE_SVCCTX: {
        OCISvcCtx* s = new OCISvcCtx;
        s->env = env;
        h = s;
        break;
    }
    default: return OCI_INVALID_HANDLE;
    }
    Register(h);
    *hndlpp = h;
    return OCI_SUCCESS;
}

sword OCIHandleFree(void* hndlp, ub4 type)
{
    QlOciHandle* h = nullptr;
    switch (type) {
    case OCI_HTYPE_ENV: h = Live<OCIEnv>(hndlp, type); break;
    case OCI_HTYPE_ERROR: h = Live<OCIError>(hndlp, type); break;
    case OCI_HTYPE_STMT: h = Live<OCIStmt>(hndlp, type); break;
    case OCI_HTYPE_CPOOL: h = Live<OCICPool>(hndlp, type); break;
    case OCI_HTYPE_SVCCTX: {
        OCISvcCtx* s = Live<OCISvcCtx>(hndlp, type);
        if (s && s->conn)
            OCILogoff(s, nullptr);
        h = Live<OCISvcCtx>(hndlp, type);
        break;
    }
    default: return OCI_INVALID_HANDLE;
    }
    if (!h)
        return OCI_INVALID_HANDLE;
    if (type == OCI_HTYPE_STMT) {
        for (auto& b : static_cast<OCIStmt*>(h)->binds)
            if (b)
                Unregister(b.get());
        for (auto& d : static_cast<OCIStmt*>(h)->defines)
            if (d)
                Unregister(d.get());
    }
    if (type == OCI_HTYPE_CPOOL) {
        OCICPool* p = static_cast<OCICPool*>(h);
        if (Live<OCIEnv>(p->env, OCI_HTYPE_ENV))
            p->env->pools.erase(p->name);
    }
    Unregister(h);
    delete h;
    return OCI_SUCCESS;
}

sword OCIConnectionPoolCreate(OCIEnv* envhp, OCIError* errhp, OCICPool* poolhp, OraText** poolName,
                              sb4* poolNameLen, const OraText* dblink, sb4 dblinkLen, ub4 connMin, ub4 connMax,
                              ub4 connIncr, const OraText*, sb4, const OraText*, sb4, ub4)
{
    OCIEnv* env = Live<OCIEnv>(envhp, OCI_HTYPE_ENV);
    OCIError* err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    OCICPool* pool = Live<OCICPool>(poolhp, OCI_HTYPE_CPOOL);
    if (!env || !err || !pool || !poolName || !poolNameLen)
        return OCI_INVALID_HANDLE;
    Clear(err);
    if (connMax < 1 || connMin > connMax)
        return Fail(err, 24413, "Invalid number of sessions specified");
    if (dblinkLen < 0)
        return Fail(err, 12154, "TNS:could not resolve the connect identifier specified");
    pool->conninfo = Text(dblink, dblinkLen);
    pool->min = connMin;
    pool->max = connMax;
    pool->incr = connIncr;
    if (pool->created)
        env->pools.erase(pool->name);
    pool->name = "QlOciPool" + std::to_string(++env->poolCount);
    pool->created = true;
    env->pools[pool->name] = pool;
    *poolName = reinterpret_cast<OraText*>(const_cast<char*>(pool->name.c_str()));
    *poolNameLen = static_cast<sb4>(pool->name.size());
    return OCI_SUCCESS;
}

sword OCIConnectionPoolDestroy(OCICPool* poolhp, OCIError* errhp, ub4)
{
    OCICPool* pool = Live<OCICPool>(poolhp, OCI_HTYPE_CPOOL);
    if (!pool)
        return OCI_INVALID_HANDLE;
    Clear(Live<OCIError>(errhp, OCI_HTYPE_ERROR));
    if (pool->created && Live<OCIEnv>(pool->env, OCI_HTYPE_ENV))
        pool->env->pools.erase(pool->name);
    pool->created = false;
    return OCI_SUCCESS;
}

// The external types binds and defines take.
static bool SupportedType(ub2 dty)
{
    return dty == SQLT_INT || dty == SQLT_FLT || dty == SQLT_STR || dty == SQLT_LVB || dty == SQLT_ODT ||
           dty == SQLT_BLOB;
}

static sword WorkOCILogon2(OCIEnv* envhp, OCIError* errhp, OCISvcCtx** svchp, const OraText* username, ub4 unameLen,
                const OraText* password, ub4 passwdLen, const OraText* dbname, ub4 dbnameLen, ub4 mode)
{
    OCIEnv* env = Live<OCIEnv>(envhp, OCI_HTYPE_ENV);
    OCIError* err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    if (!env || !err || !svchp)
        return OCI_INVALID_HANDLE;
    Clear(err);
    std::string conninfo = Text(dbname, static_cast<sb4>(dbnameLen));
    if (mode & OCI_LOGON2_CPOOL) {
        auto it = env->pools.find(conninfo);
        if (it == env->pools.end())
            return Fail(err, 24418, "Cannot open further sessions (no such pool)");
        conninfo = it->second->conninfo;
    }
    const std::string user = Lower(Text(username, static_cast<sb4>(unameLen)));
    std::string pass = Text(password, static_cast<sb4>(passwdLen));
    const char* keys[] = {"dbname", "user", "password", "client_encoding", nullptr};
    const char* values[] = {conninfo.c_str(), user.c_str(), pass.empty() ? nullptr : pass.c_str(),
                            env->encoding.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    std::fill(pass.begin(), pass.end(), '\0');
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        const bool refusedLogon = conn && PQconnectionNeedsPassword(conn);
        const std::string why = conn ? PQerrorMessage(conn) : "";
        PQfinish(conn);
        if (refusedLogon || why.find("authentication") != std::string::npos ||
            why.find("does not exist") != std::string::npos)
            return Fail(err, 1017, "invalid username/password; logon denied", "28000");
        return Fail(err, 12541, "TNS:no listener", "08006");
    }
    // OCI has no channel for the server's notices: they are dropped, never
    // printed on the caller's standard error.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    const char* pv[] = {user.c_str()};
    PGresult* r = PQexecParams(conn, "SELECT set_config('search_path', quote_ident($1) || ', oci_compat', false)",
                               1, nullptr, pv, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    if (!ok) {
        PQfinish(conn);
        return Fail(err, 1017, "invalid username/password; logon denied", "28000");
    }
    OCISvcCtx* svc = new OCISvcCtx;
    svc->env = env;
    svc->conn = conn;
    svc->user = user;
    LoadTemporaries(svc);
    Register(svc);
    *svchp = svc;
    return OCI_SUCCESS;
}

sword OCILogoff(OCISvcCtx* svchp, OCIError* errhp)
{
    OCISvcCtx* svc = Live<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
    if (!svc)
        return OCI_INVALID_HANDLE;
    Clear(Live<OCIError>(errhp, OCI_HTYPE_ERROR));
    if (svc->conn) {
        if (svc->inTransaction)
            Exec(svc->conn, "ROLLBACK");
        PQfinish(svc->conn);
    }
    Unregister(svc);
    delete svc;
    return OCI_SUCCESS;
}

sword OCISessionEnd(OCISvcCtx* svchp, OCIError*, OCISession*, ub4)
{
    return Live<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) ? OCI_SUCCESS : OCI_INVALID_HANDLE;
}

sword OCIServerDetach(OCIServer* srvhp, OCIError*, ub4) { return srvhp ? OCI_SUCCESS : OCI_INVALID_HANDLE; }

namespace {

sword EndTransaction(OCISvcCtx* svchp, OCIError* errhp, const char* sql)
{
    OCISvcCtx* svc = Live<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
    OCIError* err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    if (!svc || !err)
        return OCI_INVALID_HANDLE;
    Clear(err);
    if (!svc->conn)
        return Fail(err, 3114, "not connected to ORACLE");
    if (!svc->inTransaction)
        return OCI_SUCCESS;
    if (!svc->owed.empty() && svc->owed.front() == "BEGIN") {
        Forget(svc);  // no statement reached the server
        svc->madeInTransaction.clear();
        return OCI_SUCCESS;
    }
    DrainCursors(svc);
    PGresult* r = PQexec(svc->conn, sql);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    sword status = OCI_SUCCESS;
    if (!ok)
        status = FailFromServer(err, svc->conn, r, false);
    PQclear(r);
    Forget(svc);
    // a failed commit rolls back too: temporary tables made since are gone
    if (!ok || std::strcmp(sql, "ROLLBACK") == 0)
        for (const std::string& t : svc->madeInTransaction)
            svc->made.erase(t);
    svc->madeInTransaction.clear();
    if (!svc->removedRows.empty())
        VacuumTemporaries(svc);
    return status;
}

}  // namespace

static sword WorkOCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4) { return EndTransaction(svchp, errhp, "COMMIT"); }

static sword WorkOCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4)
{
    return EndTransaction(svchp, errhp, "ROLLBACK");
}

static sword WorkOCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmtLen, ub4, ub4)
{
    OCIStmt* st = Live<OCIStmt>(stmtp, OCI_HTYPE_STMT);
    OCIError* err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    if (!st || !err)
        return OCI_INVALID_HANDLE;
    Clear(err);
    st->Clear();
    for (auto& b : st->binds)
        if (b)
            Unregister(b.get());
    for (auto& d : st->defines)
        if (d)
            Unregister(d.get());
    st->binds.clear();
    st->defines.clear();
    st->prepared = false;
    if (!stmt)
        return Fail(err, 900, "invalid SQL statement");
    st->sql = RewriteStatement(Text(stmt, static_cast<sb4>(stmtLen)), IsGb18030(st));
    if (st->sql.error) {
        const sb4 code = st->sql.error;
        return Fail(err, code, code == 1756 ? "quoted string not properly terminated" : "invalid SQL statement");
    }
    st->binds.resize(static_cast<size_t>(st->sql.placeholders));
    st->prepared = true;
    return OCI_SUCCESS;
}

sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, ub4 position, void* valuep, sb4 valueSize,
                   ub2 dty, void* indp, ub2* alenp, ub2*, ub4, ub4*, ub4)
{
    OCIStmt* st = Live<OCIStmt>(stmtp, OCI_HTYPE_STMT);
    OCIError* err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    if (!st || !err)
        return OCI_INVALID_HANDLE;
    Clear(err);
    if (!st->prepared)
        return Fail(err, 1003, "no statement parsed");
    if (position < 1 || position > st->binds.size())
        return Fail(err, 1036, "illegal variable name/number");
    if (dty == SQLT_BLOB && valueSize <= 0)
        valueSize = static_cast<sb4>(sizeof(OCILobLocator*));
    if (valueSize < 0 || valueSize > (1 << 30))
        return Fail(err, 1459, "invalid length for variable character string");
    if (!SupportedType(dty))
        return Fail(err, 3115, "unsupported network datatype or representation");
    auto& slot = st->binds[position - 1];
    if (slot)
        Unregister(slot.get());
    slot = std::make_unique<OCIBind>();
    OCIBind* b = slot.get();
    b->position = position;
    b->value = static_cast<char*>(valuep);
    b->size = valueSize;
    b->type = dty;
    b->indicator = static_cast<char*>(indp);
    b->length = alenp;
    Register(b);
    if (bindp)
        *bindp = b;
    return OCI_SUCCESS;
}

sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position, void* valuep,
                     sb4 valueSize, ub2 dty, void* indp, ub2* rlenp, ub2* rcodep, ub4)
{
    OCIStmt* st = Live<OCIStmt>(stmtp, OCI_HTYPE_STMT);
    OCIError* err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    if (!st || !err)
        return OCI_INVALID_HANDLE;
    Clear(err);
    if (!st->prepared)
        return Fail(err, 1003, "no statement parsed");
    if (position < 1 || position > 1000)
        return Fail(err, 1007, "variable not in select list");
    if (dty == SQLT_BLOB && valuep && valueSize <= 0)
        valueSize = static_cast<sb4>(sizeof(OCILobLocator*));  // Oracle's callers may give -1
    if (!valuep || valueSize <= 0 || valueSize > (1 << 30))
        return Fail(err, 1459, "invalid length for a define");
    if ((dty == SQLT_INT || dty == SQLT_FLT) && valueSize != 4 && valueSize != 8)
        return Fail(err, 1459, "invalid length for a numeric define");
    if (dty == SQLT_ODT && valueSize < static_cast<sb4>(sizeof(OCIDate)))
        return Fail(err, 1459, "invalid length for a date define");
    if (dty == SQLT_LVB && valueSize < 4)
        return Fail(err, 1459, "invalid length for a long raw define");
    if (dty == SQLT_BLOB && valueSize < static_cast<sb4>(sizeof(OCILobLocator*)))
        return Fail(err, 1459, "invalid length for a locator define");
    if (!SupportedType(dty))
        return Fail(err, 3115, "unsupported network datatype or representation");
    if (st->defines.size() < position)
        st->defines.resize(position);
    auto& slot = st->defines[position - 1];
    if (slot)
        Unregister(slot.get());
    slot = std::make_unique<OCIDefine>();
    OCIDefine* d = slot.get();
    d->position = position;
    d->value = static_cast<char*>(valuep);
    d->size = valueSize;
    d->type = dty;
    d->indicator = static_cast<char*>(indp);
    d->length = reinterpret_cast<char*>(rlenp);
    d->code = reinterpret_cast<char*>(rcodep);
    Register(d);
    if (defnp)
        *defnp = d;
    return OCI_SUCCESS;
}

sword OCIBindArrayOfStruct(OCIBind* bindp, OCIError* errhp, ub4 pvskip, ub4 indskip, ub4 alskip, ub4)
{
    OCIBind* b = Live<OCIBind>(bindp, OCI_HTYPE_BIND);
    OCIError* err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    if (!b || !err)
        return OCI_INVALID_HANDLE;
    Clear(err);
    if (pvskip > (1u << 30) || indskip > (1u << 30) || alskip > (1u << 30))
        return Fail(err, 1459, "invalid skip");
    b->valueSkip = pvskip;
    b->indicatorSkip = indskip;
    b->lengthSkip = alskip;
    b->arrayOfStruct = true;
    return OCI_SUCCESS;
}

sword OCIDefineArrayOfStruct(OCIDefine* defnp, OCIError* errhp, ub4 pvskip, ub4 indskip, ub4 rlskip, ub4 rcskip)
{
    OCIDefine* d = Live<OCIDefine>(defnp, OCI_HTYPE_DEFINE);
    OCIError* err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    if (!d || !err)
        return OCI_INVALID_HANDLE;
    Clear(err);
    if (pvskip > (1u << 30) || indskip > (1u << 30) || rlskip > (1u << 30) || rcskip > (1u << 30))
        return Fail(err, 1459, "invalid skip");
    d->valueSkip = pvskip;
    d->indicatorSkip = indskip;
    d->lengthSkip = rlskip;
    d->codeSkip = rcskip;
    return OCI_SUCCESS;
}

static sword WorkOCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4, const OCISnapshot*,
                     OCISnapshot*, ub4)
{
    OCISvcCtx* svc = Live<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
    OCIStmt* st = Live<OCIStmt>(stmtp, OCI_HTYPE_STMT);
    OCIError* err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    if (!svc || !st || !err)
        return OCI_INVALID_HANDLE;
    Clear(err);
    if (!svc->conn)
        return Fail(err, 3114, "not connected to ORACLE");
    if (!st->prepared)
        return Fail(err, 1003, "no statement parsed");
    st->Clear();
    st->svc = svc;
    for (size_t i = 0; i < st->binds.size(); ++i)
        if (!st->binds[i])
            return Fail(err, 1008, "not all variables bound");
    const bool update = IsUpdate(st->sql.text);

    if (st->sql.ddl) {
        // DDL commits what is pending, then itself: a failing DDL has still
        // committed what came before.
        if (svc->inTransaction && !svc->owed.empty() && svc->owed.front() == "BEGIN")
            Forget(svc);  // none was sent
        if (svc->inTransaction) {
            DrainCursors(svc);
            PGresult* c = PQexec(svc->conn, "COMMIT");
            Forget(svc);
            if (PQresultStatus(c) != PGRES_COMMAND_OK) {
                const sword s = FailFromServer(err, svc->conn, c, false);
                PQclear(c);
                return s;
            }
            PQclear(c);
        }
        DropOwnTemporaries(svc, st->sql.text, IsGb18030(st));
        sword status = OCI_SUCCESS;
        PGresult* r = nullptr;
        if (st->sql.passwordChange) {
            // the server gets the SCRAM verifier, never the clear text
            char* verifier = PQencryptPasswordConn(svc->conn, st->sql.password.c_str(), st->sql.role.c_str(),
                                                   "scram-sha-256");
            char* role = PQescapeIdentifier(svc->conn, st->sql.role.c_str(), st->sql.role.size());
            if (!verifier || !role) {
                PQfreemem(verifier);
                PQfreemem(role);
                return Fail(err, 1017, "the password could not be encrypted");
            }
            const std::string sql = std::string("ALTER ROLE ") + role + " PASSWORD '" + verifier + "'";
            PQfreemem(verifier);
            PQfreemem(role);
            std::fill(st->sql.password.begin(), st->sql.password.end(), '\0');
            st->sql.password.clear();
            st->prepared = false;  // the clear text is gone: prepare again to repeat it
            r = PQexec(svc->conn, sql.c_str());
        } else {
            r = RunRow(svc, st, 0, err, status);
            if (status != OCI_SUCCESS)
                return status;
        }
        const ExecStatusType t = PQresultStatus(r);
        if (t != PGRES_COMMAND_OK && t != PGRES_TUPLES_OK)
            status = FailFromServer(err, svc->conn, r, false);
        PQclear(r);
        if (status == OCI_SUCCESS && !st->sql.follow.empty()) {
            r = PQexec(svc->conn, st->sql.follow.c_str());
            if (PQresultStatus(r) != PGRES_COMMAND_OK)
                status = FailFromServer(err, svc->conn, r, false);
            PQclear(r);
        }
        LoadTemporaries(svc);
        svc->queryTypes.clear();  // the columns may have changed
        svc->copyTypes.clear();
        svc->columnFacts.clear();
        if (!svc->dml.empty()) {
            // (their plans would follow the changed tables; their result rows would not)
            svc->dml.clear();
            Exec(svc->conn, "DEALLOCATE ALL");
        }
        return status;
    }

    // the transaction begins with the statement's round trip
    if (!svc->inTransaction) {
        svc->owed.assign(1, "BEGIN");
        svc->inTransaction = true;
    }

    // A query runs once; its rows are kept and fetched from. BLOB defines
    // read the rows' ctid too, BLOB out-binds the table and the ctid.
    // Global temporary tables: the connection's own, made on first use.
    std::string text;
    size_t from = std::string::npos;
    bool withTid = false, binaryCursor = false;
    // a query with defines reads its rows through a cursor, a chunk at a time
    const std::string head = Lower(st->sql.text.substr(0, std::min<size_t>(st->sql.text.size(), 12)));
    const size_t word = head.find_first_not_of(" \t\r\n(");
    // (and so does one executed before its defines are made, without rows:
    // its columns are described and its rows read when they are fetched)
    const bool select = (!st->defines.empty() || iters == 0) && st->sql.outBinds.empty() &&
                        word != std::string::npos &&
                        (head.compare(word, 6, "select") == 0 || head.compare(word, 4, "with") == 0);
    // (but one whose last run gave few rows, BLOB defines aside, runs as a
    // statement whose rows come at once: the server plans it once)
    st->small = select && svc->smallQueries.count(st->sql.text) > 0 && !HasBlob(st, false);
    const bool useCursor = select && !st->small;
    // the column types of a query's rows, which decide the format of its next run's
    auto keepTypes = [&](const PGresult* rows) {
        if (withTid || PQnfields(rows) == 0)
            return;
        if (svc->queryTypes.size() >= 256)
            svc->queryTypes.clear();
        std::vector<Oid>& types = svc->queryTypes[st->sql.text];
        types.clear();
        for (int c = 0; c < PQnfields(rows); ++c)
            types.push_back(PQftype(rows, c));
    };
    // the rows a run of a query gave, told to what decides how it runs next
    auto noteRows = [&](int rows, bool toItsEnd) {
        if (toItsEnd && rows <= static_cast<int>(kSmallRows)) {
            if (svc->smallQueries.size() < kDmlTexts)
                svc->smallQueries.insert(st->sql.text);
        } else {
            svc->smallQueries.erase(st->sql.text);
        }
    };
    const std::string cursorName = "ql_oci_c" + std::to_string(reinterpret_cast<uintptr_t>(st));
    auto textToSend = [&](bool tid = true) {
        text = st->sql.text;
        from = st->sql.selectFrom;
        if (MapTemporaries(svc, text, from, IsGb18030(st), err) != OCI_SUCCESS)
            return false;
        withTid = false;
        if (tid && HasBlob(st, false) && from != std::string::npos) {
            text = text.substr(0, from) + ", ctid " + text.substr(from);
            withTid = true;
        } else if (HasBlob(st, true)) {
            text += ", tableoid, ctid";
        }
        const auto known = svc->queryTypes.find(st->sql.text);
        const bool binary = !withTid && !st->defines.empty() && known != svc->queryTypes.end() &&
                            BinaryDefines(st, known->second);
        st->resultFormat = st->small && binary ? 1 : 0;
        if (useCursor) {
            binaryCursor = binary;
            text = "DECLARE " + cursorName + (binaryCursor ? " BINARY" : "") + " NO SCROLL CURSOR FOR " + text;
        }
        return true;
    };
    // (the tables are made before the statement's savepoint, which a failing statement rolls back to)
    if (!textToSend())
        return OCI_ERROR;
    // An array insert of binds only goes as one COPY (its round trips make
    // the statement's savepoint); when that fails, the rows go one by one to
    // find the failing one.
    std::string copyTable, copyColumns;
    const bool copy =
        iters > 1 && st->sql.outBinds.empty() && CopyShape(text, st->sql.placeholders, copyTable, copyColumns);
    if (copy) {
        if (CopyRows(svc, st, iters, copyTable, copyColumns, err) == OCI_SUCCESS) {
            Done(svc);
            st->rowCount = iters;
            return OCI_SUCCESS;
        }
        Exec(svc->conn, "ROLLBACK TO SAVEPOINT ql_oci_statement");
        Clear(err);
    }
    // The rows a query executed before its defines reads with its DECLARE.
    const ub4 describedRows = std::max<ub4>(1024, st->prefetch);
    // The first round trip: what the connection owes, the statement's
    // savepoint, its first row and, for a query with defines, the cursor's
    // first chunk.
    const ub4 firstChunk = std::max<ub4>(iters, 8192);
    sword status = OCI_SUCCESS;
    std::vector<PGresult*> chunk;
    auto runFirst = [&](std::vector<QlOciStep> before) {
        for (PGresult* r : chunk)
            PQclear(r);
        chunk.clear();
        std::vector<QlOciStep> after;
        // (without defines, a first few rows, as text, which any define
        // reads: they describe the columns and are fetched from later)
        if (useCursor)
            after.push_back(QlOciStep{"FETCH FORWARD " +
                                          std::to_string(st->defines.empty() ? describedRows : firstChunk) +
                                          " FROM " + cursorName,
                                      0, nullptr, nullptr, nullptr, nullptr, binaryCursor ? 1 : 0});
        return RunRow(svc, st, 0, err, status, &text, std::move(before), std::move(after), &chunk);
    };
    auto dropChunk = [&] {
        for (PGresult* r : chunk)
            PQclear(r);
        chunk.clear();
    };
    PGresult* first = runFirst(copy ? std::vector<QlOciStep>() : Prelude(svc));
    const char* state = first ? PQresultErrorField(first, PG_DIAG_SQLSTATE) : nullptr;
    if (status == OCI_SUCCESS && state && std::strcmp(state, "QLGTT") == 0) {
        // a temporary table declared since this connection last looked
        PQclear(first);
        first = nullptr;
        dropChunk();
        Exec(svc->conn, "ROLLBACK TO SAVEPOINT ql_oci_statement");
        Exec(svc->conn, "RELEASE SAVEPOINT ql_oci_statement");
        LoadTemporaries(svc);
        if (!textToSend())
            return OCI_ERROR;
        first = runFirst(Prelude(svc));
    }
    if (status == OCI_SUCCESS && withTid && PQresultStatus(first) != (useCursor ? PGRES_COMMAND_OK : PGRES_TUPLES_OK)) {
        // a query whose rows have no ctid (a join, an aggregate): its values are read
        PQclear(first);
        dropChunk();
        Exec(svc->conn, "ROLLBACK TO SAVEPOINT ql_oci_statement");
        if (!textToSend(false)) {
            Exec(svc->conn, "ROLLBACK TO SAVEPOINT ql_oci_statement");
            Done(svc);
            return OCI_ERROR;
        }
        first = runFirst({});
    }
    if (status != OCI_SUCCESS) {
        dropChunk();
        Exec(svc->conn, "ROLLBACK TO SAVEPOINT ql_oci_statement");
        Done(svc);
        return status;
    }
    if (useCursor && PQresultStatus(first) == PGRES_COMMAND_OK) {
        // the cursor is open: its first chunk
        PQclear(first);
        st->cursor = cursorName;
        svc->cursors.insert(st);
        if (st->defines.empty()) {
            PGresult* described = chunk.empty() ? nullptr : chunk.front();
            if (!chunk.empty())
                chunk.erase(chunk.begin());
            dropChunk();
            if (PQresultStatus(described) != PGRES_TUPLES_OK) {
                status = FailFromServer(err, svc->conn, described, update);
                PQclear(described);
                Exec(svc->conn, "ROLLBACK TO SAVEPOINT ql_oci_statement");
                Exec(svc->conn, "RELEASE SAVEPOINT ql_oci_statement");
                svc->cursors.erase(st);
                st->cursor.clear();
                return status;
            }
            Done(svc);
            st->result = described;  // the columns' description and the first rows
            st->row = 0;
            noteRows(PQntuples(described), static_cast<ub4>(PQntuples(described)) < describedRows);
            if (static_cast<ub4>(PQntuples(described)) < describedRows)
                CloseCursor(st, true);  // read to its end
            return OCI_SUCCESS;
        }
        first = chunk.empty() ? nullptr : chunk.front();
        chunk.clear();
        if (PQresultStatus(first) != PGRES_TUPLES_OK) {
            status = FailFromServer(err, svc->conn, first, update);
            PQclear(first);
            Exec(svc->conn, "ROLLBACK TO SAVEPOINT ql_oci_statement");
            Exec(svc->conn, "RELEASE SAVEPOINT ql_oci_statement");
            svc->cursors.erase(st);
            st->cursor.clear();
            return status;
        }
        noteRows(PQntuples(first), static_cast<ub4>(PQntuples(first)) < firstChunk);
        if (static_cast<ub4>(PQntuples(first)) < firstChunk)
            CloseCursor(st, true);  // read to its end
        keepTypes(first);
    }
    dropChunk();
    ExecStatusType t = PQresultStatus(first);
    const bool query = t == PGRES_TUPLES_OK && PQnfields(first) > 0 && st->sql.outBinds.empty();
    if (query && st->small) {
        noteRows(PQntuples(first), true);
        keepTypes(first);
    }
    if (query && !st->defines.empty()) {
        Done(svc);
        st->result = first;
        if (withTid) {
            st->tidColumn = PQnfields(first) - 1;
            LobColumns(svc, st);
        }
        return iters == 0 ? OCI_SUCCESS : FetchRows(st, err, iters);
    }
    if (query && st->defines.empty() && iters == 0) {
        // a query executed before its defines are made
        Done(svc);
        st->result = first;
        return OCI_SUCCESS;
    }
    if (iters == 0) {
        // the server's refusal before the count's
        status = t == PGRES_COMMAND_OK || t == PGRES_TUPLES_OK ? Fail(err, 24333, "zero iteration count")
                                                               : FailFromServer(err, svc->conn, first, update);
        PQclear(first);
        Exec(svc->conn, "ROLLBACK TO SAVEPOINT ql_oci_statement");
        Done(svc);
        return status;
    }
    // Rows of array binds: at the first failing row the rows before stay.
    // Without out-binds the rows after the first go in one round trip, each
    // after the release of the savepoint of the row before and a savepoint
    // of its own: the server skips what follows a failing row, which is
    // rolled back to its savepoint.
    if (iters > 1 && st->sql.outBinds.empty()) {
        if (t != PGRES_COMMAND_OK && t != PGRES_TUPLES_OK) {
            status = FailFromServer(err, svc->conn, first, update);
            PQclear(first);
            Exec(svc->conn, "ROLLBACK TO SAVEPOINT ql_oci_statement");
            Done(svc);
            return status;
        }
        const char* affected = PQcmdTuples(first);
        st->rowCount += affected && *affected ? static_cast<ub4>(std::strtoul(affected, nullptr, 10)) : 0;
        PQclear(first);
        std::vector<QlOciRow> rows(iters - 1);
        std::vector<QlOciStep> steps;
        sword bound = OCI_SUCCESS;
        for (ub4 row = 1; row < iters && bound == OCI_SUCCESS; ++row) {
            steps.push_back(QlOciStep{"RELEASE SAVEPOINT ql_oci_statement"});
            steps.push_back(QlOciStep{"SAVEPOINT ql_oci_statement"});
            QlOciRow& p = rows[row - 1];
            bound = RowParams(st, row, err, p);
            if (bound == OCI_SUCCESS)
                steps.push_back(IsDml(st->sql.text) ? DmlStep(svc, text, p, nullptr)
                                                    : QlOciStep{text, p.count, p.types.data(), p.values.data(),
                                                                p.lengths.data(), p.formats.data(), 0});
        }
        std::vector<PGresult*> results = RunSteps(svc->conn, steps);
        for (size_t i = 0; i < results.size(); ++i) {
            PGresult* r = results[i];
            if (status == OCI_SUCCESS) {
                t = PQresultStatus(r);
                if (i % 3 != 2) {
                    if (t != PGRES_COMMAND_OK)
                        status = Fail(err, 12541, "TNS:no listener", "08006");
                } else if (t != PGRES_COMMAND_OK && t != PGRES_TUPLES_OK) {
                    status = FailFromServer(err, svc->conn, r, update);
                } else {
                    affected = PQcmdTuples(r);
                    st->rowCount += affected && *affected ? static_cast<ub4>(std::strtoul(affected, nullptr, 10)) : 0;
                }
            }
            PQclear(r);
        }
        if (status == OCI_SUCCESS)
            status = bound;  // its error is still set
        if (status != OCI_SUCCESS)
            Exec(svc->conn, "ROLLBACK TO SAVEPOINT ql_oci_statement");
        Done(svc);
        return status;
    }
    for (ub4 row = 0; row < iters; ++row) {
        PGresult* r = row == 0 ? first
                               : RunRow(svc, st, row, err, status, &text,
                                        {QlOciStep{"RELEASE SAVEPOINT ql_oci_statement"},
                                         QlOciStep{"SAVEPOINT ql_oci_statement"}});
        if (status != OCI_SUCCESS)
            break;
        t = PQresultStatus(r);
        if (t != PGRES_COMMAND_OK && t != PGRES_TUPLES_OK) {
            status = FailFromServer(err, svc->conn, r, update);
            PQclear(r);
            break;
        }
        status = FillOutBinds(svc, st, row, r, err);
        if (status != OCI_SUCCESS) {
            PQclear(r);
            break;
        }
        const char* affected = PQcmdTuples(r);
        st->rowCount += affected && *affected ? static_cast<ub4>(std::strtoul(affected, nullptr, 10)) : 0;
        PQclear(r);
    }
    if (status != OCI_SUCCESS)
        Exec(svc->conn, "ROLLBACK TO SAVEPOINT ql_oci_statement");
    Done(svc);
    return status;
}

static sword WorkOCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2, ub4)
{
    OCIStmt* st = Live<OCIStmt>(stmtp, OCI_HTYPE_STMT);
    OCIError* err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    if (!st || !err)
        return OCI_INVALID_HANDLE;
    Clear(err);
    return FetchRows(st, err, nrows);
}

sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype, OCIError* errhp)
{
    OCIError* err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    if (!err || !attributep)
        return OCI_INVALID_HANDLE;
    Clear(err);
    if (trghndltyp == OCI_HTYPE_STMT) {
        OCIStmt* st = Live<OCIStmt>(trgthndlp, OCI_HTYPE_STMT);
        if (!st)
            return OCI_INVALID_HANDLE;
        if (attrtype == OCI_ATTR_ROW_COUNT) {
            std::memcpy(attributep, &st->rowCount, sizeof(ub4));
            if (sizep)
                *sizep = sizeof(ub4);
            return OCI_SUCCESS;
        }
        if (attrtype == OCI_ATTR_ROWS_HELD) {
            sb4 held = 0;
            if (!st->cursor.empty()) {
                held = -1;
            } else if (st->result) {
                held = std::max(0, PQntuples(st->result) - st->row);
                for (const PGresult* r : st->pending)
                    held += PQntuples(r);
            }
            std::memcpy(attributep, &held, sizeof held);
            if (sizep)
                *sizep = sizeof held;
            return OCI_SUCCESS;
        }
        if (attrtype == OCI_ATTR_PARAM_COUNT) {
            const ub4 n = static_cast<ub4>(st->Columns());
            std::memcpy(attributep, &n, sizeof n);
            if (sizep)
                *sizep = sizeof n;
            return OCI_SUCCESS;
        }
        return Fail(err, 24315, "illegal attribute type");
    }
    if (trghndltyp == OCI_DTYPE_PARAM) {
        OCIParam* p = Live<OCIParam>(trgthndlp, OCI_DTYPE_PARAM);
        if (!p)
            return OCI_INVALID_HANDLE;
        auto put = [&](const void* v, ub4 n) {
            std::memcpy(attributep, v, n);
            if (sizep && attrtype != OCI_ATTR_NAME)
                *sizep = n;
            return OCI_SUCCESS;
        };
        switch (attrtype) {
        case OCI_ATTR_NAME: {
            OraText* name = reinterpret_cast<OraText*>(const_cast<char*>(p->name.c_str()));
            std::memcpy(attributep, &name, sizeof name);
            if (sizep)
                *sizep = static_cast<ub4>(p->name.size());
            return OCI_SUCCESS;
        }
        case OCI_ATTR_DATA_TYPE: return put(&p->type, sizeof p->type);
        case OCI_ATTR_DATA_SIZE: return put(&p->size, sizeof p->size);
        case OCI_ATTR_PRECISION: return put(&p->precision, sizeof p->precision);
        case OCI_ATTR_SCALE: return put(&p->scale, sizeof p->scale);
        case OCI_ATTR_IS_NULL: return put(&p->nullable, sizeof p->nullable);
        case OCI_ATTR_CHAR_USED: return put(&p->charUsed, sizeof p->charUsed);
        case OCI_ATTR_CHAR_SIZE: {
            const ub2 chars = static_cast<ub2>(p->charSize);
            return put(&chars, sizeof chars);
        }
        default: break;
        }
    }
    return Fail(err, 24315, "illegal attribute type");
}

sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype, OCIError* errhp)
{
    OCIError* err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    if (!err || !attributep)
        return OCI_INVALID_HANDLE;
    Clear(err);
    OCIStmt* st = trghndltyp == OCI_HTYPE_STMT ? Live<OCIStmt>(trgthndlp, OCI_HTYPE_STMT) : nullptr;
    if (!st)
        return OCI_INVALID_HANDLE;
    if (attrtype != OCI_ATTR_PREFETCH_ROWS)
        return Fail(err, 24315, "illegal attribute type");
    if (size != 0 && size != sizeof st->prefetch)
        return Fail(err, 24315, "illegal attribute size");
    std::memcpy(&st->prefetch, attributep, sizeof st->prefetch);
    return OCI_SUCCESS;
}

namespace {

// Whether the column of a table is NOT NULL, and the Oracle type its
// declaration recorded (BLOB, NVARCHAR2; empty when PostgreSQL's type tells
// it): the table's columns asked in one query, once a connection (until its
// next DDL).
void ColumnFacts(OCISvcCtx* svc, Oid table, int column, bool& notNull, std::string& declared)
{
    notNull = false;
    declared.clear();
    if (!svc->conn || table == InvalidOid || column <= 0)
        return;
    auto known = svc->columnFacts.find(table);
    if (known != svc->columnFacts.end() && static_cast<size_t>(column) > known->second.size()) {
        svc->columnFacts.erase(known);  // a column added since: asked again
        known = svc->columnFacts.end();
    }
    if (known == svc->columnFacts.end()) {
        const std::string t = std::to_string(table);
        const char* values[] = {t.c_str()};
        PGresult* r = PQexecParams(svc->conn,
                                   "SELECT attnum, attnotnull, coalesce(substring(col_description($1::oid, attnum) "
                                   "from '^Oracle type (\\w+)$'), '') FROM pg_attribute WHERE attrelid = $1::oid "
                                   "AND attnum > 0",
                                   1, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            PQclear(r);
            return;  // asked again next time
        }
        std::vector<std::pair<bool, std::string>> facts;
        for (int i = 0; i < PQntuples(r); ++i) {
            const long n = std::strtol(PQgetvalue(r, i, 0), nullptr, 10);
            if (n < 1 || n > 1600)  // PostgreSQL's most columns a table
                continue;
            if (facts.size() < static_cast<size_t>(n))
                facts.resize(static_cast<size_t>(n));
            facts[static_cast<size_t>(n) - 1] = {PQgetvalue(r, i, 1)[0] == 't', PQgetvalue(r, i, 2)};
        }
        PQclear(r);
        if (svc->columnFacts.size() >= 256)
            svc->columnFacts.clear();
        known = svc->columnFacts.emplace(table, std::move(facts)).first;
    }
    if (static_cast<size_t>(column) <= known->second.size()) {
        notNull = known->second[static_cast<size_t>(column) - 1].first;
        declared = known->second[static_cast<size_t>(column) - 1].second;
    }
}

void DescribeColumn(const PGresult* res, int col, OCIParam& p)
{
    p.name = PQfname(res, col);
    for (char& c : p.name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Oid type = PQftype(res, col);
    const int mod = PQfmod(res, col);
    switch (type) {
    case 21: case 23: case 20:  // integers: Oracle's INT is NUMBER(38)
        p.type = SQLT_NUM;
        p.size = 22;
        p.precision = 38;
        p.scale = 0;
        break;
    case 1700:  // numeric
        p.type = SQLT_NUM;
        p.size = 22;
        if (mod >= 4) {
            p.precision = static_cast<sb2>(((mod - 4) >> 16) & 0xffff);
            p.scale = static_cast<sb1>((mod - 4) & 0xffff);
        } else {
            p.precision = 0;
            p.scale = -127;
        }
        break;
    case 700: case 701:  // floating point: Oracle's FLOAT
        p.type = SQLT_NUM;
        p.size = 22;
        p.precision = 126;
        p.scale = -127;
        break;
    case 1043: case 25:  // varchar, text
        p.type = SQLT_CHR;
        p.size = static_cast<ub2>(mod >= 4 ? std::min(mod - 4, 65535) : 4000);
        p.charSize = p.size;
        p.charUsed = 1;
        break;
    case 1042:  // char
        p.type = SQLT_AFC;
        p.size = static_cast<ub2>(mod >= 4 ? std::min(mod - 4, 65535) : 1);
        p.charSize = p.size;
        p.charUsed = 1;
        break;
    case 1114: case 1184: case 1082:  // timestamps and dates: Oracle's DATE
        p.type = SQLT_DAT;
        p.size = 7;
        break;
    case 17:  // bytea: long raw
        p.type = SQLT_LBI;
        p.size = 0;
        break;
    default:
        p.type = SQLT_CHR;
        p.size = 4000;
        break;
    }
    if (p.type == SQLT_NUM && PQftable(res, col) == InvalidOid) {
        // an expression, not a column
        p.precision = 0;
        p.scale = -127;
    }
}

}  // namespace

sword OCIParamGet(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp, ub4 pos)
{
    OCIError* err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    OCIStmt* st = htype == OCI_HTYPE_STMT ? Live<OCIStmt>(hndlp, OCI_HTYPE_STMT) : nullptr;
    if (!err || !st || !parmdpp)
        return OCI_INVALID_HANDLE;
    Clear(err);
    if (!st->result)
        return Fail(err, 24338, "statement handle not executed");
    if (pos < 1 || pos > static_cast<ub4>(st->Columns()))
        return Fail(err, 24334, "no descriptor for this position");
    OCIParam* p = new OCIParam;
    const int col = static_cast<int>(pos) - 1;
    DescribeColumn(st->result, col, *p);
    OCISvcCtx* svc = Live<OCISvcCtx>(st->svc, OCI_HTYPE_SVCCTX);
    bool notNull = false;
    std::string declared;
    if (svc)
        ColumnFacts(svc, PQftable(st->result, col), PQftablecol(st->result, col), notNull, declared);
    if (notNull)
        p->nullable = 0;
    if (declared == "BLOB" && p->type == SQLT_LBI) {
        p->type = SQLT_BLOB;
        p->size = 4000;
    } else if (declared == "NVARCHAR2" && p->type == SQLT_CHR) {
        p->size = static_cast<ub2>(std::min(2 * p->charSize, 65535));  // two bytes a character
    }
    Register(p);
    *parmdpp = p;
    return OCI_SUCCESS;
}

sword OCIDescriptorFree(void* descp, ub4 type)
{
    QlOciHandle* p = type == OCI_DTYPE_PARAM ? static_cast<QlOciHandle*>(Live<OCIParam>(descp, OCI_DTYPE_PARAM))
                     : type == OCI_DTYPE_LOB ? static_cast<QlOciHandle*>(Live<OCILobLocator>(descp, OCI_DTYPE_LOB))
                                             : nullptr;
    if (!p)
        return OCI_INVALID_HANDLE;
    Unregister(p);
    delete p;
    return OCI_SUCCESS;
}

sword OCIDescriptorAlloc(const void* parenth, void** descpp, ub4 type, size_t, void**)
{
    if (!Live<OCIEnv>(parenth, OCI_HTYPE_ENV) || !descpp || type != OCI_DTYPE_LOB)
        return OCI_INVALID_HANDLE;
    OCILobLocator* loc = new OCILobLocator;
    Register(loc);
    *descpp = loc;
    return OCI_SUCCESS;
}

namespace {

// Runs one statement on the locator's row: $1 the table's name, $2 the
// row's ctid, then the extra values (binary where told). A statement that
// changes the row runs in the connection's transaction under a savepoint
// and gives the row's new ctid back. The result, or null with the error set.
PGresult* LobStatement(OCISvcCtx* svc, OCIError* err, OCILobLocator* loc, const std::string& sql, bool change,
                       const std::vector<std::string>& extra = {}, const std::vector<int>& binary = {})
{
    if (!svc->conn) {
        Fail(err, 3114, "not connected to ORACLE");
        return nullptr;
    }
    std::vector<const char*> values = {loc->table.c_str(), loc->tid.c_str()};
    std::vector<int> lengths = {0, 0}, formats = {0, 0};
    for (size_t i = 0; i < extra.size(); ++i) {
        values.push_back(extra[i].data());
        lengths.push_back(static_cast<int>(extra[i].size()));
        formats.push_back(i < binary.size() ? binary[i] : 0);
    }
    if (change) {
        Settle(svc);
        if (!svc->inTransaction) {
            if (!Exec(svc->conn, "BEGIN")) {
                Fail(err, 12541, "TNS:no listener", "08006");
                return nullptr;
            }
            svc->inTransaction = true;
        }
    }
    PGresult* r = nullptr;
    if (change) {
        // under a savepoint of its own, in one round trip
        std::vector<PGresult*> steps = RunSteps(
            svc->conn, {QlOciStep{"SAVEPOINT ql_oci_lob"},
                        QlOciStep{sql, static_cast<int>(values.size()), nullptr, values.data(), lengths.data(),
                                  formats.data(), 1},
                        QlOciStep{"RELEASE SAVEPOINT ql_oci_lob"}});
        r = steps[1];
        const bool released = PQresultStatus(steps[2]) == PGRES_COMMAND_OK;
        PQclear(steps[0]);
        PQclear(steps[2]);
        if (PQresultStatus(r) != PGRES_TUPLES_OK || !released) {
            FailFromServer(err, svc->conn, r, change);
            PQclear(r);
            Exec(svc->conn, "ROLLBACK TO SAVEPOINT ql_oci_lob");
            Exec(svc->conn, "RELEASE SAVEPOINT ql_oci_lob");
            return nullptr;
        }
    } else {
        r = PQexecParams(svc->conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                         lengths.data(), formats.data(), 1);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            FailFromServer(err, svc->conn, r, change);
            PQclear(r);
            return nullptr;
        }
    }
    if (PQntuples(r) != 1) {
        PQclear(r);
        Fail(err, 22275, "invalid LOB locator specified (its row is gone)");
        return nullptr;
    }
    return r;
}

// The row's predicate: its ctid as now seen, following its updates.
std::string LobRow() { return " WHERE ctid = (SELECT currtid2($1, $2::tid))"; }

// The locator, connection and error handle of a LOB call; OCI_SUCCESS when all are live.
sword LobHandles(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, OCISvcCtx*& svc, OCIError*& err,
                 OCILobLocator*& loc)
{
    svc = Live<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
    err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    loc = Live<OCILobLocator>(locp, OCI_DTYPE_LOB);
    if (!svc || !err || !loc)
        return OCI_INVALID_HANDLE;
    Clear(err);
    return OCI_SUCCESS;
}

// The value's bytes from offset (from 1) up to count of them.
sword LobBytes(OCISvcCtx* svc, OCIError* err, OCILobLocator* loc, ub4 offset, ub4 count, std::string& bytes)
{
    if (!loc->hasRow) {
        bytes = offset <= loc->value.size() ? loc->value.substr(offset - 1, count) : std::string();
        return OCI_SUCCESS;
    }
    const std::string from = std::to_string(offset), length = std::to_string(count);
    PGresult* r = LobStatement(svc, err, loc,
                               "SELECT substring(" + loc->column + " from $3::int for $4::int) FROM " + loc->table + LobRow(),
                               false, {from, length});
    if (!r)
        return OCI_ERROR;
    bytes.assign(PQgetvalue(r, 0, 0), static_cast<size_t>(PQgetlength(r, 0, 0)));
    PQclear(r);
    return OCI_SUCCESS;
}

// Changes the row's value by set (an expression of the column and $3, $4 ...)
// and keeps the row's new ctid.
sword LobChange(OCISvcCtx* svc, OCIError* err, OCILobLocator* loc, const std::string& set,
                const std::vector<std::string>& extra, const std::vector<int>& binary)
{
    if (!loc->hasRow)
        return Fail(err, 22275, "invalid LOB locator specified (a value read without its row)");
    PGresult* r = LobStatement(svc, err, loc,
                               "UPDATE " + loc->table + " SET " + loc->column + " = " + set + LobRow() +
                                   " RETURNING ctid::text",
                               true, extra, binary);
    if (!r)
        return OCI_ERROR;
    loc->tid.assign(PQgetvalue(r, 0, 0), static_cast<size_t>(PQgetlength(r, 0, 0)));
    PQclear(r);
    return OCI_SUCCESS;
}

// The value's length in bytes (0 for NULL).
sword LobLength(OCISvcCtx* svc, OCIError* err, OCILobLocator* loc, ub4& length)
{
    if (!loc->hasRow) {
        length = static_cast<ub4>(loc->value.size());
        return OCI_SUCCESS;
    }
    PGresult* r = LobStatement(svc, err, loc,
                               "SELECT coalesce(length(" + loc->column + "), 0)::int8::text FROM " + loc->table + LobRow(),
                               false);
    if (!r)
        return OCI_ERROR;
    length = static_cast<ub4>(std::strtoul(std::string(PQgetvalue(r, 0, 0), static_cast<size_t>(PQgetlength(r, 0, 0))).c_str(), nullptr, 10));
    PQclear(r);
    return OCI_SUCCESS;
}

}  // namespace

sword OCILobGetLength(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* lenp)
{
    OCISvcCtx* svc;
    OCIError* err;
    OCILobLocator* loc;
    if (LobHandles(svchp, errhp, locp, svc, err, loc) != OCI_SUCCESS || !lenp)
        return OCI_INVALID_HANDLE;
    return LobLength(svc, err, loc, *lenp);
}

sword OCILobRead(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp,
                 ub4 bufl, void*, OCICallbackLobRead, ub2, ub1)
{
    OCISvcCtx* svc;
    OCIError* err;
    OCILobLocator* loc;
    if (LobHandles(svchp, errhp, locp, svc, err, loc) != OCI_SUCCESS || !amtp)
        return OCI_INVALID_HANDLE;
    if (offset < 1)
        return Fail(err, 24801, "illegal parameter value in OCI lob function (offset from 1)");
    if (!bufp && bufl)
        return Fail(err, 24801, "illegal parameter value in OCI lob function (no buffer)");
    const ub4 count = *amtp == 0 ? bufl : std::min(*amtp, bufl);
    *amtp = 0;
    std::string bytes;
    if (count == 0)
        return OCI_SUCCESS;
    ub4 length = 0;
    if (LobLength(svc, err, loc, length) != OCI_SUCCESS)
        return OCI_ERROR;
    if (offset > length) {
        Fail(err, 1403, "no data found");
        return OCI_NO_DATA;
    }
    if (LobBytes(svc, err, loc, offset, count, bytes) != OCI_SUCCESS)
        return OCI_ERROR;
    const size_t n = std::min<size_t>(bytes.size(), count);
    std::memcpy(bufp, bytes.data(), n);
    *amtp = static_cast<ub4>(n);
    return OCI_SUCCESS;
}

sword OCILobWrite(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp,
                  ub4 buflen, ub1 piece, void*, OCICallbackLobWrite, ub2, ub1)
{
    OCISvcCtx* svc;
    OCIError* err;
    OCILobLocator* loc;
    if (LobHandles(svchp, errhp, locp, svc, err, loc) != OCI_SUCCESS || !amtp)
        return OCI_INVALID_HANDLE;
    if (offset < 1)
        return Fail(err, 24801, "illegal parameter value in OCI lob function (offset from 1)");
    if (piece != OCI_ONE_PIECE)
        return Fail(err, 24801, "illegal parameter value in OCI lob function (one piece only)");
    const ub4 count = *amtp == 0 ? buflen : std::min(*amtp, buflen);
    if (!bufp && count)
        return Fail(err, 24801, "illegal parameter value in OCI lob function (no buffer)");
    const std::string bytes(static_cast<const char*>(bufp), count), from = std::to_string(offset);
    // over the bytes from the offset, the tail kept; zero bytes fill a gap
    const std::string value = "coalesce(" + loc->column + ", '\\x'::bytea)";
    const sword status = LobChange(svc, err, loc,
                                   "overlay(" + value + " || decode(repeat('00', greatest(0, $4::int - 1 - length(" +
                                       value + "))), 'hex') placing $3::bytea from $4::int)",
                                   {bytes, from}, {1, 0});
    *amtp = status == OCI_SUCCESS ? count : 0;
    return status;
}

sword OCILobTrim(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4 newlen)
{
    OCISvcCtx* svc;
    OCIError* err;
    OCILobLocator* loc;
    if (LobHandles(svchp, errhp, locp, svc, err, loc) != OCI_SUCCESS)
        return OCI_INVALID_HANDLE;
    ub4 length = 0;
    if (LobLength(svc, err, loc, length) != OCI_SUCCESS)
        return OCI_ERROR;
    if (newlen > length)
        return Fail(err, 22926, "specified trim length is greater than current LOB value's length");
    return LobChange(svc, err, loc, "substring(" + loc->column + " from 1 for $3::int)", {std::to_string(newlen)}, {0});
}

sword OCILobEnableBuffering(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp)
{
    OCISvcCtx* svc;
    OCIError* err;
    OCILobLocator* loc;
    if (LobHandles(svchp, errhp, locp, svc, err, loc) != OCI_SUCCESS)
        return OCI_INVALID_HANDLE;
    loc->buffering = true;
    return OCI_SUCCESS;
}

sword OCILobDisableBuffering(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp)
{
    OCISvcCtx* svc;
    OCIError* err;
    OCILobLocator* loc;
    if (LobHandles(svchp, errhp, locp, svc, err, loc) != OCI_SUCCESS)
        return OCI_INVALID_HANDLE;
    loc->buffering = false;
    return OCI_SUCCESS;
}

sword OCILobFlushBuffer(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4)
{
    OCISvcCtx* svc;
    OCIError* err;
    OCILobLocator* loc;
    return LobHandles(svchp, errhp, locp, svc, err, loc);
}

// A raw value's block: its capacity, then the long-varraw value that the
// caller's pointer addresses.
namespace {

ub4* RawBlock(const OCIRaw* raw) { return reinterpret_cast<ub4*>(const_cast<OCIRaw*>(raw)) - 1; }

}  // namespace

sword OCIRawResize(OCIEnv* envhp, OCIError* errhp, ub4 newSize, OCIRaw** raw)
{
    OCIError* err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    if (!Live<OCIEnv>(envhp, OCI_HTYPE_ENV) || !err || !raw)
        return OCI_INVALID_HANDLE;
    Clear(err);
    if (newSize == 0) {
        if (*raw)
            std::free(RawBlock(*raw));
        *raw = nullptr;
        return OCI_SUCCESS;
    }
    if (newSize > (1u << 30))
        return Fail(err, 22140, "given size is invalid");
    ub4* old = *raw ? RawBlock(*raw) : nullptr;
    ub4* block = static_cast<ub4*>(std::realloc(old, 2 * sizeof(ub4) + newSize));
    if (!block)
        return Fail(err, 21500, "out of memory for a raw value");
    if (!old)
        block[1] = 0;
    block[0] = newSize;
    block[1] = std::min(block[1], newSize);
    *raw = reinterpret_cast<OCIRaw*>(block + 1);
    return OCI_SUCCESS;
}

sword OCIRawAssignBytes(OCIEnv* envhp, OCIError* errhp, const ub1* rhs, ub4 rhsLen, OCIRaw** lhs)
{
    OCIError* err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    if (!Live<OCIEnv>(envhp, OCI_HTYPE_ENV) || !err || !lhs || (!rhs && rhsLen))
        return OCI_INVALID_HANDLE;
    Clear(err);
    if (!*lhs || RawBlock(*lhs)[0] < rhsLen) {
        const sword s = OCIRawResize(envhp, errhp, std::max<ub4>(rhsLen, 1), lhs);
        if (s != OCI_SUCCESS)
            return s;
    }
    ub4* block = RawBlock(*lhs);
    if (rhsLen)
        std::memmove(block + 2, rhs, rhsLen);
    block[1] = rhsLen;
    return OCI_SUCCESS;
}

ub4 OCIRawSize(OCIEnv*, const OCIRaw* raw) { return raw ? RawBlock(raw)[1] : 0; }

ub1* OCIRawPtr(OCIEnv*, const OCIRaw* raw) { return raw ? reinterpret_cast<ub1*>(RawBlock(raw) + 2) : nullptr; }

sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz, ub4 type)
{
    OCIError* err = type == OCI_HTYPE_ERROR ? Live<OCIError>(hndlp, OCI_HTYPE_ERROR) : nullptr;
    if (!err)
        return OCI_INVALID_HANDLE;
    if (recordno != 1 || err->code == 0)
        return OCI_NO_DATA;
    if (errcodep)
        *errcodep = err->code;
    if (sqlstate) {
        std::memset(sqlstate, 0, 6);
        std::memcpy(sqlstate, err->sqlstate.data(), std::min<size_t>(5, err->sqlstate.size()));
    }
    if (bufp && bufsiz > 0) {
        const size_t n = std::min<size_t>(bufsiz - 1, err->message.size());
        std::memcpy(bufp, err->message.data(), n);
        bufp[n] = 0;
    }
    return OCI_SUCCESS;
}

// The fault hook.
namespace {

// Before a hooked call: whether the armed fault fires (its status and code
// then set, and the hook disarmed).
bool FaultFires(OCIEnv* env, const char* function, const std::string* statement, sword& status, sb4& code)
{
    const int n = ++env->calls[function];
    if (statement)
        env->sent.push_back(*statement);
    bool fires = false;
    if (!env->armedFunction.empty() && env->armedFunction == function && env->armedNth == n)
        fires = true;
    if (statement && !env->armedPattern.empty() && statement->find(env->armedPattern) != std::string::npos)
        fires = true;
    if (!fires)
        return false;
    status = env->armedStatus;
    code = env->armedCode;
    env->armedFunction.clear();
    env->armedPattern.clear();
    return true;
}

template <class Work>
sword Hooked(OCIEnv* env, const char* function, const std::string* statement, OCIError* errhp, Work work)
{
    sword injected = OCI_SUCCESS;
    sb4 code = 0;
    const bool fired = Live<OCIEnv>(env, OCI_HTYPE_ENV) && FaultFires(env, function, statement, injected, code);
    OCIError* err = Live<OCIError>(errhp, OCI_HTYPE_ERROR);
    if (fired && injected < 0) {
        Fail(err, code, "fault injected by the test hook");
        return injected;
    }
    const sword status = work();
    if (!fired || status != OCI_SUCCESS)
        return status;
    if (code || injected == OCI_NO_DATA)
        Fail(err, code ? code : 1403, injected == OCI_NO_DATA ? "no data found" : "fault injected by the test hook");
    return injected;
}

OCIEnv* EnvOf(const OCISvcCtx* svc)
{
    const OCISvcCtx* s = Live<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX);
    return s ? s->env : nullptr;
}
OCIEnv* EnvOf(const OCIStmt* st)
{
    const OCIStmt* s = Live<OCIStmt>(st, OCI_HTYPE_STMT);
    return s ? s->env : nullptr;
}

}  // namespace

sword OCILogon2(OCIEnv* envhp, OCIError* errhp, OCISvcCtx** svchp, const OraText* username, ub4 unameLen,
                const OraText* password, ub4 passwdLen, const OraText* dbname, ub4 dbnameLen, ub4 mode)
{
    return Hooked(envhp, "OCILogon2", nullptr, errhp, [&] {
        return WorkOCILogon2(envhp, errhp, svchp, username, unameLen, password, passwdLen, dbname, dbnameLen, mode);
    });
}

sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmtLen, ub4 language, ub4 mode)
{
    return Hooked(EnvOf(stmtp), "OCIStmtPrepare", nullptr, errhp,
                  [&] { return WorkOCIStmtPrepare(stmtp, errhp, stmt, stmtLen, language, mode); });
}

sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                     const OCISnapshot* snapIn, OCISnapshot* snapOut, ub4 mode)
{
    OCIStmt* st = Live<OCIStmt>(stmtp, OCI_HTYPE_STMT);
    const std::string* text = st && st->prepared ? &st->sql.text : nullptr;
    return Hooked(EnvOf(svchp), "OCIStmtExecute", text, errhp, [&] {
        const sword status = WorkOCIStmtExecute(svchp, stmtp, errhp, iters, rowoff, snapIn, snapOut, mode);
        if (status == OCI_SUCCESS && text)
            NoteRemovedRows(Live<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX), st);
        return status;
    });
}

sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, ub4 mode)
{
    return Hooked(EnvOf(stmtp), "OCIStmtFetch", nullptr, errhp,
                  [&] { return WorkOCIStmtFetch(stmtp, errhp, nrows, orientation, mode); });
}

sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4 flags)
{
    return Hooked(EnvOf(svchp), "OCITransCommit", nullptr, errhp,
                  [&] { return WorkOCITransCommit(svchp, errhp, flags); });
}

sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4 flags)
{
    return Hooked(EnvOf(svchp), "OCITransRollback", nullptr, errhp,
                  [&] { return WorkOCITransRollback(svchp, errhp, flags); });
}

void OciFaultArmCall(OCIEnv* envhp, const std::string& function, int nth, sword status, sb4 code)
{
    OCIEnv* env = Live<OCIEnv>(envhp, OCI_HTYPE_ENV);
    if (!env)
        return;
    env->armedFunction = function;
    env->armedNth = env->calls[function] + nth;
    env->armedPattern.clear();
    env->armedStatus = status;
    env->armedCode = code;
}

void OciFaultArmStatement(OCIEnv* envhp, const std::string& pattern, sword status, sb4 code)
{
    OCIEnv* env = Live<OCIEnv>(envhp, OCI_HTYPE_ENV);
    if (!env)
        return;
    env->armedPattern = pattern;
    env->armedFunction.clear();
    env->armedStatus = status;
    env->armedCode = code;
}

void OciFaultDisarm(OCIEnv* envhp)
{
    if (OCIEnv* env = Live<OCIEnv>(envhp, OCI_HTYPE_ENV)) {
        env->armedFunction.clear();
        env->armedPattern.clear();
    }
}

int OciFaultCalls(OCIEnv* envhp, const std::string& function)
{
    OCIEnv* env = Live<OCIEnv>(envhp, OCI_HTYPE_ENV);
    if (!env)
        return 0;
    auto it = env->calls.find(function);
    return it == env->calls.end() ? 0 : it->second;
}

long OciFaultHandlesMade()
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    return g_handlesMade;
}

std::vector<std::string> OciFaultStatements(OCIEnv* envhp)
{
    OCIEnv* env = Live<OCIEnv>(envhp, OCI_HTYPE_ENV);
    return env ? env->sent : std::vector<std::string>();
}

}  // namespace Qel::Oci
