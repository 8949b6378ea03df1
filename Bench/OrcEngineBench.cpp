// The Oracle call interface beside libpq on one throwaway PostgreSQL cluster
// (started by Tests/ODBCEngine/pg-test-cluster for the run): rows of an
// integer, four doubles and a 200-byte long raw, inserted 1024 per execute
// beside pipelined PQexecPrepared and a binary COPY, and fetched 8192 per
// fetch beside a binary cursor's FETCH 8192; each outside and inside an open
// transaction; and the read recordset's array fetch walking every record of
// a vector dataset (VnID, the four bounds, a 200-byte geometry) beside a
// binary cursor of libpq read into the same column arrays; raster blocks
// stored and read back (OrcRasterBench.h); window queries beside a GiST
// index and OGR's PostgreSQL driver (OrcWindowBench.h); and the local cache
// files of 10^5 lines built beside OGR's FlatGeobuf (OrcCacheBench.h) and
// read through the cached recordset (OrcCacheReadBench.h); and 10^5 points
// added through the edit recordset beside pipelined inserts of
// libpq (OrcEditBench.h); a raster copied into a second Oracle data
// source beside libpq's INSERT ... SELECT of its block rows (OrcCopyBench.h);
// and 10^6 points and 10^5 regions appended from memory-provider recordsets
// beside libpq's binary COPY and pipelined inserts (OrcAppendBench.h).
#include "BenchRatio.h"

#include "Engine/QlQueryDef.h"
#include "OrcEngine/Oci/QlOci.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcRecordset.h"

#define QL_PG_TEST_NO_GTEST
#include "OciCompatScript.h"
#include "PgTestServer.h"

#include <libpq-fe.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Qel::Oci;

namespace {

const char kOrcBenchDb[] = "orc_bench";
// Bytes of the blob in a bench row. It sizes OrcBenchRow::g, the SQL that fills the tables and the
// expected byte totals, so these change together.
const int kOrcBlob = 200;
// Rows per OCIStmtExecute and also per pipeline sync, so both sides wait for the server equally
// often.
const int kOrcInsertBatch = 1024;
// The cursor loops spell this number out as "fetch 8192" in their SQL and stop at a batch shorter
// than the constant. Change the literals with it: with a constant above 8192 the first full batch
// would look short and end the loop.
const int kOrcFetchBatch = 8192;
const int kOrcFetchRows = 1000000;

struct OrcBenchServer {
    bool ok = false;
    std::string reason;
    PGconn* pg = nullptr;
    OCIEnv* env = nullptr;
    OCIError* err = nullptr;
    OCICPool* pool = nullptr;
    OCISvcCtx* svc = nullptr;
    // Teardown runs from the inside out: the session goes back before its pool is destroyed, both
    // calls need the error handle, and the environment that the handles were allocated from goes
    // last. Each pointer is tested because OrcServer may have stopped halfway.
    ~OrcBenchServer()
    {
        if (svc)
            OCILogoff(svc, err);
        if (pool) {
            OCIConnectionPoolDestroy(pool, err, OCI_DEFAULT);
            OCIHandleFree(pool, OCI_HTYPE_CPOOL);
        }
        if (err)
            OCIHandleFree(err, OCI_HTYPE_ERROR);
        if (env)
            OCIHandleFree(env, OCI_HTYPE_ENV);
        if (pg)
            PQfinish(pg);
    }
};

// True for a finished command and also for a query, whose rows are dropped. The error text stays
// on the connection after PQclear, so callers can still read PQerrorMessage. A COPY start reports
// PGRES_COPY_IN and would count as a failure here, which is why LibpqInsert calls PQexec itself
// for it.
bool OrcBenchExec(PGconn* pg, const std::string& sql)
{
    PGresult* r = PQexec(pg, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok;
}

// Gives -1 when the query fails or does not return exactly one row, which no count can equal. A
// null value reads as an empty string and so gives 0, as sum(id) over an empty table would.
long long OrcBenchScalar(PGconn* pg, const std::string& sql)
{
    PGresult* r = PQexec(pg, sql.c_str());
    const long long v =
        PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    return v;
}

// The pointer goes into s itself, so s must live as long as the text is in use; callers pass the
// length beside it.
const OraText* OrcBenchText(const std::string& s) { return reinterpret_cast<const OraText*>(s.c_str()); }

// The server, its tables, a libpq connection and one of the call interface
// (UTF-8, the database's own encoding, so that neither side converts).
OrcBenchServer& OrcServer()
{
    // Set up once, by the first benchmark that asks. A failed setup is not tried again: either pg
    // or reason is set by then, and later callers get the same store with ok still false and the
    // first reason.
    static OrcBenchServer s;
    if (s.pg || !s.reason.empty())
        return s;
    if (!PgTestServer::Available()) {
        s.reason = "no server: " + PgTestServer::Reason();
        return s;
    }
    if (!PgTestServer::CreateDatabase(kOrcBenchDb)) {
        s.reason = "no database";
        return s;
    }
    // This connection logs in as the superuser, which creates the role and schema and later
    // switches between roles. The call interface logs in as orcbench directly.
    const std::string info = "host=" + PgTestServer::Folder() + " dbname=" + kOrcBenchDb + " user=postgres";
    s.pg = PQconnectdb(info.c_str());
    if (PQstatus(s.pg) != CONNECTION_OK) {
        s.reason = PQerrorMessage(s.pg);
        return s;
    }
    // One column list for the three tables, so that ours and theirs can be compared by EXCEPT over
    // select *.
    const char* columns = "(id int, a float8, b float8, c float8, d float8, g bytea)";
    // The tables are made under orcbench so that this role owns them and the call interface's
    // session may write to them. The first statement to fail ends the chain and leaves its message
    // on the connection.
    if (!OrcBenchExec(s.pg, "create role orcbench login") ||
        !OrcBenchExec(s.pg, "create schema orcbench authorization orcbench") ||
        !OrcBenchExec(s.pg, "set role orcbench") ||
        !OrcBenchExec(s.pg, std::string("create table orcbench.rows") + columns) ||
        !OrcBenchExec(s.pg, "insert into orcbench.rows select i, i * 0.5, i * 0.25, -i, i + 0.125, "
                            "decode(repeat(lpad(to_hex(i % 256), 2, '0'), " + std::to_string(kOrcBlob) + "), 'hex') "
                            "from generate_series(1, " + std::to_string(kOrcFetchRows) + ") i") ||
        !OrcBenchExec(s.pg, std::string("create table orcbench.ours") + columns) ||
        !OrcBenchExec(s.pg, std::string("create table orcbench.theirs") + columns) ||
        !OrcBenchExec(s.pg, "create table orcbench.pending(id int)") ||
        !OrcBenchExec(s.pg, "reset role") || !OrcBenchExec(s.pg, "vacuum analyze orcbench.rows")) {
        s.reason = PQerrorMessage(s.pg);
        return s;
    }
    // No user in this string: it becomes the pool's connect string, and the user is given at
    // OCILogon2.
    const std::string conninfo = "host=" + PgTestServer::Folder() + " dbname=" + kOrcBenchDb;
    // OCIConnectionPoolCreate fills in the pool's name, and OCILogon2 takes that name in place of
    // a database name because of OCI_LOGON2_CPOOL. The pool starts with one connection and may
    // grow to two, one at a time.
    OraText* poolName = nullptr;
    sb4 poolNameLength = 0;
    const std::string user = "orcbench";
    if (OCIEnvNlsCreate(&s.env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                        OCI_UTF8_CHARSET, OCI_UTF8_CHARSET) != OCI_SUCCESS ||
        OCIHandleAlloc(s.env, reinterpret_cast<void**>(&s.err), OCI_HTYPE_ERROR, 0, nullptr) != OCI_SUCCESS ||
        OCIHandleAlloc(s.env, reinterpret_cast<void**>(&s.pool), OCI_HTYPE_CPOOL, 0, nullptr) != OCI_SUCCESS ||
        OCIConnectionPoolCreate(s.env, s.err, s.pool, &poolName, &poolNameLength, OrcBenchText(conninfo),
                                static_cast<sb4>(conninfo.size()), 1, 2, 1, nullptr, 0, nullptr, 0,
                                OCI_DEFAULT) != OCI_SUCCESS ||
        OCILogon2(s.env, s.err, &s.svc, OrcBenchText(user), static_cast<ub4>(user.size()), nullptr, 0, poolName,
                  static_cast<ub4>(poolNameLength), OCI_LOGON2_CPOOL) != OCI_SUCCESS) {
        s.reason = "no connection through the call interface";
        return s;
    }
    // If the role cannot be set, prepared stays null; PQresultStatus reports a null result as a
    // fatal error and PQclear ignores it, so the check below covers both failures.
    PGresult* prepared = nullptr;
    // The role stays set after this function. With PostgreSQL's default search path it is what
    // makes bare names such as theirs, ours, rows and pending resolve to the orcbench schema.
    // OrcWalk resets the role, so the Insert and Fetch benchmarks, which use bare names, are
    // registered ahead of the ones that call it.
    if (OrcBenchExec(s.pg, "set role orcbench"))
        prepared = PQprepare(s.pg, "ins_theirs",
                             "insert into theirs(id, a, b, c, d, g) values($1, $2, $3, $4, $5, $6)", 0, nullptr);
    const bool ready = PQresultStatus(prepared) == PGRES_COMMAND_OK;
    PQclear(prepared);
    if (!ready) {
        s.reason = PQerrorMessage(s.pg);
        return s;
    }
    s.ok = true;
    return s;
}

// What both sides of a fetch add up.
struct OrcBenchSums {
    long long ids = 0;
    double a = 0;
    long long bytes = 0;
    long long rows = 0;
    // Comparing a with == is sound because the values added are multiples of 0.5 (0.125 in the
    // walk) and the totals stay far below 2^53, so no addition rounds. A failed fetch sets rows to
    // -1 and can equal no expected sum.
    bool operator==(const OrcBenchSums& o) const
    {
        return ids == o.ids && a == o.a && bytes == o.bytes && rows == o.rows;
    }
};

// One element of the arrays given to the call interface, which steps from row to row by
// sizeof(OrcBenchRow). length and g must stay next to each other in this order, since both are
// bound as one value starting at length.
struct OrcBenchRow {
    int id;
    double a, b, c, d;
    ub4 length;  // the long-varraw layout: a 4-byte length, then the bytes
    ub1 g[kOrcBlob];
};

// Must agree with the SQL in OrcServer that fills rows; OrcBenchAdd relies on the blob's bytes
// being id % 256.
void OrcBenchFill(OrcBenchRow& row, int id)
{
    row.id = id;
    row.a = id * 0.5;
    row.b = id * 0.25;
    row.c = -static_cast<double>(id);
    row.d = id + 0.125;
    row.length = kOrcBlob;
    std::memset(row.g, id % 256, kOrcBlob);
}

// The call interface's statement over an array of rows, one bind or define per field.
template <bool Define>
bool OrcBenchArrays(OrcBenchServer& s, OCIStmt* st, std::vector<OrcBenchRow>& rows, std::vector<sb2>& nulls)
{
    // rows must not be empty, and neither vector may be resized while the statement is in use: the
    // addresses registered here point into their storage, and the executes and fetches that follow
    // read or write through them.
    OrcBenchRow& r = rows[0];
    void* values[6] = {&r.id, &r.a, &r.b, &r.c, &r.d, &r.length};
    // The blob's size counts its length word: 4 + 200 = 204 bytes.
    const sb4 sizes[6] = {4, 8, 8, 8, 8, 4 + kOrcBlob};
    const ub2 types[6] = {SQLT_INT, SQLT_FLT, SQLT_FLT, SQLT_FLT, SQLT_FLT, SQLT_LVB};
    for (ub4 k = 0; k < 6; ++k) {
        // Indicators are stored field after field, so nulls needs 6 * rows.size() entries. With
        // 8192 rows those of g, field 5, start at 40960, where OursFetch looks them up.
        sb2* ind = &nulls[k * rows.size()];
        if (Define) {
            // The skips say how far apart two rows' values lie: a whole OrcBenchRow for the value,
            // one sb2 for the indicator. The last two are 0 because no length or return code
            // arrays are given.
            OCIDefine* d = nullptr;
            if (OCIDefineByPos(st, &d, s.err, k + 1, values[k], sizes[k], types[k], ind, nullptr, nullptr, 0) !=
                    OCI_SUCCESS ||
                OCIDefineArrayOfStruct(d, s.err, sizeof(OrcBenchRow), sizeof(sb2), 0, 0) != OCI_SUCCESS)
                return false;
        } else {
            OCIBind* b = nullptr;
            if (OCIBindByPos(st, &b, s.err, k + 1, values[k], sizes[k], types[k], ind, nullptr, nullptr, 0, nullptr,
                             0) != OCI_SUCCESS ||
                OCIBindArrayOfStruct(b, s.err, sizeof(OrcBenchRow), sizeof(sb2), 0, 0) != OCI_SUCCESS)
                return false;
        }
    }
    return true;
}

// The caller frees the handle returned. Null means that the allocation or the prepare failed, and
// nothing is left to free.
OCIStmt* OrcBenchPrepare(OrcBenchServer& s, const std::string& sql)
{
    OCIStmt* st = nullptr;
    if (OCIHandleAlloc(s.env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr) != OCI_SUCCESS)
        return nullptr;
    if (OCIStmtPrepare(st, s.err, OrcBenchText(sql), static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, 0) !=
        OCI_SUCCESS) {
        OCIHandleFree(st, OCI_HTYPE_STMT);
        return nullptr;
    }
    return st;
}

// Inserts rows 1024 per execute; commits unless inside a transaction left open.
long long OursInsert(OrcBenchServer& s, int count, bool commit)
{
    OCIStmt* st = OrcBenchPrepare(s, "insert into ours(id, a, b, c, d, g) values(:id, :a, :b, :c, :d, :g)");
    if (!st)
        return -1;
    // The binds are made once over this buffer; every batch refills it in place and executes the
    // same statement again.
    std::vector<OrcBenchRow> rows(kOrcInsertBatch);
    std::vector<sb2> nulls(6 * rows.size(), 0);
    long long added = 0;
    if (OrcBenchArrays<false>(s, st, rows, nulls)) {
        for (int first = 0; first < count; first += kOrcInsertBatch) {
            // The last batch may be short: 100000 rows make 97 batches of 1024, which is 99328
            // rows, and a 98th of 672.
            const int n = std::min(kOrcInsertBatch, count - first);
            for (int i = 0; i < n; ++i)
                OrcBenchFill(rows[static_cast<size_t>(i)], first + i + 1);
            // The row count is the number of array elements to insert, starting from element 0.
            // The default mode does not commit, so the rows stay in the session's transaction
            // until OCITransCommit, here or in Insert.
            if (OCIStmtExecute(s.svc, st, s.err, static_cast<ub4>(n), 0, nullptr, nullptr, 0) != OCI_SUCCESS) {
                added = -1;
                break;
            }
            added += n;
        }
    }
    OCIHandleFree(st, OCI_HTYPE_STMT);
    if (commit && OCITransCommit(s.svc, s.err, 0) != OCI_SUCCESS)
        return -1;
    return added;
}

// Appends one field in the layout of binary COPY: a 4-byte big-endian length, then the bytes. The
// value must already be in network order. A null field cannot be written this way.
void OrcBenchBinary(std::string& out, const void* v, size_t n)
{
    const uint32_t length = htonl(static_cast<uint32_t>(n));
    out.append(reinterpret_cast<const char*>(&length), 4);
    out.append(static_cast<const char*>(v), n);
}

// Reverses the eight bytes of a double on a little-endian machine, by swapping the two halves and
// the bytes within each. 1.0 is 3FF0000000000000 in hex; the result is 000000000000F03F, which
// lies in memory as 3F F0 and six zero bytes, the order that the binary format wants.
uint64_t OrcBenchSwap64(double x)
{
    uint64_t v;
    std::memcpy(&v, &x, 8);
    return (static_cast<uint64_t>(htonl(static_cast<uint32_t>(v))) << 32) | htonl(static_cast<uint32_t>(v >> 32));
}

// The results of a pipeline up to its sync: false when one of them is not
// a completed command.
bool OrcBenchSyncResults(PGconn* pg)
{
    bool ok = true;
    for (;;) {
        // In pipeline mode a null result only closes one statement's results, so the loop goes on
        // to the next statement and ends at the sync's own result.
        PGresult* r = PQgetResult(pg);
        if (!r)
            continue;
        const ExecStatusType t = PQresultStatus(r);
        PQclear(r);
        if (t == PGRES_PIPELINE_SYNC)
            return ok;
        // After a failed statement the server skips the rest up to the sync and libpq reports them
        // as aborted. They are still read, so that the connection is ready for the next batch.
        if (t != PGRES_COMMAND_OK)
            ok = false;
    }
}

// libpq: pipelined PQexecPrepared of every row, or a binary COPY; in a
// transaction of its own unless inside one left open.
long long LibpqInsert(PGconn* pg, int count, bool copy, bool commit)
{
    // The explicit begin keeps all batches in one transaction. Without it each pipeline sync would
    // commit its own 1024 rows, and the work would differ from the single commit of OursInsert.
    if (commit && !OrcBenchExec(pg, "begin"))
        return -1;
    // One row's wire buffers, overwritten by each encode call. That is allowed because libpq
    // copies the parameters into its own send buffer before PQsendQueryPrepared returns, and COPY
    // appends them to the string.
    OrcBenchRow row;
    uint32_t id;
    uint64_t d[4];
    auto encode = [&](int i) {
        OrcBenchFill(row, i);
        id = htonl(static_cast<uint32_t>(i));
        const double values[4] = {row.a, row.b, row.c, row.d};
        for (int k = 0; k < 4; ++k)
            d[k] = OrcBenchSwap64(values[k]);
    };
    long long added = 0;
    if (copy) {
        PGresult* r = PQexec(pg, "copy theirs(id, a, b, c, d, g) from stdin (format binary)");
        const bool started = PQresultStatus(r) == PGRES_COPY_IN;
        PQclear(r);
        if (!started)
            return -1;
        // The header of binary COPY: an 11-byte signature, 4 bytes of flags and 4 bytes for the
        // length of an empty extension, 19 in all. The explicit size is needed because the text
        // holds zero bytes.
        std::string buffer("PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19);
        for (int i = 1; i <= count; ++i) {
            encode(i);
            // Each row starts with its number of fields. A row takes 2 + 8 + 4 * 12 + 204 = 262
            // bytes, so the buffer passes 65536 and is sent about every 251 rows.
            const uint16_t fields = htons(6);
            buffer.append(reinterpret_cast<const char*>(&fields), 2);
            OrcBenchBinary(buffer, &id, 4);
            for (int k = 0; k < 4; ++k)
                OrcBenchBinary(buffer, &d[k], 8);
            OrcBenchBinary(buffer, row.g, kOrcBlob);
            if (buffer.size() > (1 << 16) || i == count) {
                // A field count of -1 in place of a row ends the binary data; it must go out with
                // the last block.
                if (i == count)
                    buffer.append("\377\377", 2);
                if (PQputCopyData(pg, buffer.data(), static_cast<int>(buffer.size())) != 1)
                    return -1;
                buffer.clear();
            }
        }
        if (PQputCopyEnd(pg, nullptr) != 1)
            return -1;
        // Whether the server took the rows is known only from this result, not from the sends. The
        // results after it are read until null, since the connection accepts no further command,
        // such as the commit, before that.
        r = PQgetResult(pg);
        added = PQresultStatus(r) == PGRES_COMMAND_OK ? count : -1;
        PQclear(r);
        while ((r = PQgetResult(pg)))
            PQclear(r);
    } else {
        if (PQenterPipelineMode(pg) != 1)
            return -1;
        const int lengths[6] = {4, 8, 8, 8, 8, kOrcBlob};
        const int formats[6] = {1, 1, 1, 1, 1, 1};
        bool ok = true;
        // 1024 rows a sync, as the call interface's executes; each batch's
        // results read up to its sync
        for (int first = 1; first <= count && ok; first += kOrcInsertBatch) {
            const int last = std::min(count, first + kOrcInsertBatch - 1);
            for (int i = first; i <= last && ok; ++i) {
                encode(i);
                // The pointers follow the order of the columns in ins_theirs; d was put in network
                // order by encode, and the blob needs no conversion.
                const char* values[6] = {reinterpret_cast<char*>(&id), reinterpret_cast<char*>(&d[0]),
                                         reinterpret_cast<char*>(&d[1]), reinterpret_cast<char*>(&d[2]),
                                         reinterpret_cast<char*>(&d[3]), reinterpret_cast<char*>(row.g)};
                ok = PQsendQueryPrepared(pg, "ins_theirs", 6, values, lengths, formats, 0) == 1;
            }
            ok = ok && PQpipelineSync(pg) == 1;
            ok = OrcBenchSyncResults(pg) && ok;
        }
        // Pipeline mode must be left before the commit below, because PQexec is refused inside it.
        // The call stands first in the expression so that it is made after a failed batch too.
        ok = PQexitPipelineMode(pg) == 1 && ok;
        added = ok ? count : -1;
    }
    // A commit of a transaction that has failed rolls back, yet the server reports it as a
    // completed command. The failure is therefore carried by added, which is -1 by then.
    if (commit && !OrcBenchExec(pg, "commit"))
        return -1;
    return added;
}

// Both sides' tables must hold the same rows.
bool OrcBenchSameRows(PGconn* pg, int count)
{
    // The counts are needed beside the two EXCEPT queries, since EXCEPT drops duplicates and would
    // not notice a row stored twice. A query that fails gives -1 and so makes the comparison
    // false.
    return OrcBenchScalar(pg, "select count(*) from ours") == count &&
           OrcBenchScalar(pg, "select count(*) from theirs") == count &&
           OrcBenchScalar(pg, "select count(*) from (select * from ours except select * from theirs) x") == 0 &&
           OrcBenchScalar(pg, "select count(*) from (select * from theirs except select * from ours) x") == 0;
}

enum class OrcSide { Ours, Pipelined, Copy };

// An open transaction: a pending row of each side's connection.
template <OrcSide Side, bool InTransaction>
void Insert(benchmark::State& state)
{
    // Setup and checks are kept out of the timing; between ResumeTiming and PauseTiming only
    // OursInsert or LibpqInsert runs. The rows of the last iteration stay in the table, which lets
    // a later libpq run compare them with its own.
    OrcBenchServer& s = OrcServer();
    if (!s.ok) {
        state.SkipWithError(s.reason.c_str());
        return;
    }
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Always sent over libpq, even for the call interface's table. TRUNCATE needs an exclusive
        // lock, so it would wait for a transaction still open on the other connection; each
        // iteration has to end its own before the next one starts.
        OrcBenchExec(s.pg, Side == OrcSide::Ours ? "truncate ours" : "truncate theirs");
        if (InTransaction) {
            if (Side == OrcSide::Ours) {
                // There is no begin on this side: the first statement opens the transaction, and
                // the default execute mode leaves it open. OursInsert is then called with commit
                // false and works inside it.
                OCIStmt* p = OrcBenchPrepare(s, "insert into pending(id) values(1)");
                const bool ok = p && OCIStmtExecute(s.svc, p, s.err, 1, 0, nullptr, nullptr, 0) == OCI_SUCCESS;
                if (p)
                    OCIHandleFree(p, OCI_HTYPE_STMT);
                if (!ok) {
                    state.SkipWithError("the pending row failed");
                    return;
                }
            } else {
                OrcBenchExec(s.pg, "begin");
                OrcBenchExec(s.pg, "insert into pending(id) values(1)");
            }
        }
        state.ResumeTiming();
        const long long added = Side == OrcSide::Ours ? OursInsert(s, count, !InTransaction)
                                                      : LibpqInsert(s.pg, count, Side == OrcSide::Copy, !InTransaction);
        state.PauseTiming();
        if (added != count) {
            const std::string why = std::string("an insert failed: ") + PQerrorMessage(s.pg);
            state.SkipWithError(why.c_str());
            return;
        }
        if (InTransaction) {
            // the rows are kept for the comparison, the pending row is not
            bool ok = true;
            if (Side == OrcSide::Ours) {
                // The commit does more than tidy up: until it, the rows in ours cannot be seen
                // from the libpq connection that compares the tables.
                OCIStmt* p = OrcBenchPrepare(s, "delete from pending");
                ok = p && OCIStmtExecute(s.svc, p, s.err, 1, 0, nullptr, nullptr, 0) == OCI_SUCCESS &&
                     OCITransCommit(s.svc, s.err, 0) == OCI_SUCCESS;
                if (p)
                    OCIHandleFree(p, OCI_HTYPE_STMT);
            } else {
                ok = OrcBenchExec(s.pg, "delete from pending") && OrcBenchExec(s.pg, "commit");
            }
            if (!ok) {
                state.SkipWithError("the transaction did not end");
                return;
            }
        }
        state.ResumeTiming();
    }
    // untimed: both sides wrote the same rows
    if (Side != OrcSide::Ours && OrcBenchScalar(s.pg, "select count(*) from ours") == count &&
        !OrcBenchSameRows(s.pg, count))
        state.SkipWithError("the two sides' rows differ");
    state.SetItemsProcessed(state.iterations() * count);
}

// Used by both fetches, so that their cost per row for checking is the same.
void OrcBenchAdd(OrcBenchSums& sums, const OrcBenchRow& row, sb2 blobNull)
{
    sums.ids += row.id;
    sums.a += row.a;
    // The length counts only when the indicator says that there is a value; for a null the buffer
    // may still hold the length of an earlier batch.
    sums.bytes += blobNull == 0 ? row.length : 0;
    // A wrong first byte adds a billion, while the right total is 1000000 * 200 = 200000000, so a
    // blob attached to the wrong row makes the sums differ. For id 300 the byte expected is 44.
    sums.bytes += row.g[0] == static_cast<ub1>(row.id % 256) ? 0 : 1000000000;
    ++sums.rows;
}

OrcBenchSums OursFetch(OrcBenchServer& s)
{
    OrcBenchSums sums;
    OCIStmt* st = OrcBenchPrepare(s, "select id, a, b, c, d, g from rows");
    // Static, so that the buffers are allocated once and not in each timed iteration.
    static std::vector<OrcBenchRow> rows(kOrcFetchBatch);
    static std::vector<sb2> nulls(6 * kOrcFetchBatch);
    // Executing with 0 iterations only opens the query; the rows arrive through OCIStmtFetch.
    if (!st || !OrcBenchArrays<true>(s, st, rows, nulls) ||
        OCIStmtExecute(s.svc, st, s.err, 0, 0, nullptr, nullptr, 0) != OCI_SUCCESS) {
        if (st)
            OCIHandleFree(st, OCI_HTYPE_STMT);
        sums.rows = -1;
        return sums;
    }
    ub4 seen = 0;
    for (;;) {
        // OCI_NO_DATA can come together with a last, partly filled batch, so the rows are added
        // before the loop ends. Other statuses, OCI_SUCCESS_WITH_INFO among them, make the fetch
        // fail.
        const sword status = OCIStmtFetch(st, s.err, kOrcFetchBatch, OCI_FETCH_NEXT, 0);
        if (status != OCI_SUCCESS && status != OCI_NO_DATA) {
            sums.rows = -1;
            break;
        }
        ub4 total = 0;
        // The row count runs over the whole statement, so a batch's size is its growth. After 122
        // full batches seen is 999424; the last fetch raises total to 1000000 and leaves 576 rows
        // to add.
        OCIAttrGet(st, OCI_HTYPE_STMT, &total, nullptr, OCI_ATTR_ROW_COUNT, s.err);
        for (ub4 i = 0; i < total - seen; ++i)
            OrcBenchAdd(sums, rows[i], nulls[5 * kOrcFetchBatch + i]);
        seen = total;
        if (status == OCI_NO_DATA)
            break;
    }
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return sums;
}

uint32_t OrcBenchRead32(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return ntohl(v);
}

// The inverse of OrcBenchSwap64. memcpy is used because a value inside a PGresult need not be
// aligned for a double.
double OrcBenchReadDouble(const char* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    v = (static_cast<uint64_t>(ntohl(static_cast<uint32_t>(v))) << 32) | ntohl(static_cast<uint32_t>(v >> 32));
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

// libpq: a binary cursor fetched 8192 rows at a time into the same rows.
OrcBenchSums LibpqFetch(PGconn* pg, bool inTransaction)
{
    // A cursor without hold lives only inside a transaction, so one is opened here unless the
    // caller has done so. In that case the caller also ends it.
    OrcBenchSums sums;
    if (!inTransaction)
        OrcBenchExec(pg, "begin");
    if (!OrcBenchExec(pg, "declare orc_bench_cursor binary no scroll cursor for select id, a, b, c, d, g from rows")) {
        sums.rows = -1;
        return sums;
    }
    static std::vector<OrcBenchRow> rows(kOrcFetchBatch);
    for (;;) {
        PGresult* r = PQexec(pg, "fetch 8192 from orc_bench_cursor");
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            PQclear(r);
            sums.rows = -1;
            break;
        }
        const int n = PQntuples(r);
        for (int i = 0; i < n; ++i) {
            OrcBenchRow& row = rows[static_cast<size_t>(i)];
            row.id = static_cast<int>(OrcBenchRead32(PQgetvalue(r, i, 0)));
            row.a = OrcBenchReadDouble(PQgetvalue(r, i, 1));
            row.b = OrcBenchReadDouble(PQgetvalue(r, i, 2));
            row.c = OrcBenchReadDouble(PQgetvalue(r, i, 3));
            row.d = OrcBenchReadDouble(PQgetvalue(r, i, 4));
            const bool null = PQgetisnull(r, i, 5);
            // The full length goes into the sums while the copy is capped at the 200 bytes of g,
            // so a value that is too long shows up as a wrong total and does not overrun the row.
            row.length = null ? 0 : static_cast<ub4>(PQgetlength(r, i, 5));
            std::memcpy(row.g, PQgetvalue(r, i, 5), std::min<size_t>(row.length, kOrcBlob));
            OrcBenchAdd(sums, row, null ? -1 : 0);
        }
        PQclear(r);
        // A short batch means that the cursor is at its end. If the row count were a multiple of
        // 8192, one more fetch would return no rows and end the loop.
        if (n < kOrcFetchBatch)
            break;
    }
    OrcBenchExec(pg, "close orc_bench_cursor");
    if (!inTransaction)
        OrcBenchExec(pg, "commit");
    return sums;
}

template <bool Libpq, bool InTransaction>
void Fetch(benchmark::State& state)
{
    OrcBenchServer& s = OrcServer();
    if (!s.ok) {
        state.SkipWithError(s.reason.c_str());
        return;
    }
    // Each instantiation of the template has its own copy, filled before the timed loop. For ids 1
    // to 1000000 the id sum is 500000500000 and a is half of it, 250000250000.
    static OrcBenchSums expected;
    if (expected.rows == 0) {
        expected.ids = OrcBenchScalar(s.pg, "select sum(id) from rows");
        expected.a = static_cast<double>(OrcBenchScalar(s.pg, "select sum(id) from rows")) * 0.5;
        expected.bytes = static_cast<long long>(kOrcFetchRows) * kOrcBlob;
        expected.rows = kOrcFetchRows;
    }
    for (auto _ : state) {
        state.PauseTiming();
        bool ok = true;
        // The pending row makes the transaction one that has already written. It is rolled back
        // after the fetch, so the table stays empty for the next iteration.
        if (InTransaction) {
            if (Libpq) {
                ok = OrcBenchExec(s.pg, "begin") && OrcBenchExec(s.pg, "insert into pending(id) values(1)");
            } else {
                OCIStmt* p = OrcBenchPrepare(s, "insert into pending(id) values(1)");
                ok = p && OCIStmtExecute(s.svc, p, s.err, 1, 0, nullptr, nullptr, 0) == OCI_SUCCESS;
                if (p)
                    OCIHandleFree(p, OCI_HTYPE_STMT);
            }
        }
        state.ResumeTiming();
        const OrcBenchSums got = Libpq ? LibpqFetch(s.pg, InTransaction) : OursFetch(s);
        state.PauseTiming();
        if (InTransaction)
            ok = ok && (Libpq ? OrcBenchExec(s.pg, "rollback") : OCITransRollback(s.svc, s.err, 0) == OCI_SUCCESS);
        if (!ok || !(got == expected)) {
            state.SkipWithError(ok ? "the rows fetched differ from the table's" : "the transaction failed");
            return;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kOrcFetchRows);
}

// ---- The read recordset's walk ---------------------------------------------------------

const int kOrcWalkRows = 1000000;
const int kOrcWalkSlot = kOrcBlob + 4;  // a geometry slot: its length word, then the bytes

// An Oracle data source in the bench's database with a region dataset of
// kOrcWalkRows records.
struct OrcWalkStore {
    bool ok = false;
    std::string reason;
    Qel::QlOrcDataSource source;
    Qel::QlOrcDatasetVector* dataset = nullptr;
};

// Built once, like OrcServer, and used by other benchmarks for its data source. It leaves the
// libpq connection with the role reset, so SQL sent afterwards has to name the orcbench schema.
OrcWalkStore& OrcWalk()
{
    static OrcWalkStore w;
    if (w.ok || !w.reason.empty())
        return w;
    OrcBenchServer& s = OrcServer();
    if (!s.ok) {
        w.reason = s.reason;
        return w;
    }
    // the compatibility schema
    const std::vector<std::string> script = OciCompatStatements();
    // The script is run under the login role, not as orcbench.
    if (script.empty() || !OrcBenchExec(s.pg, "reset role")) {
        w.reason = "no compatibility schema script";
        return w;
    }
    for (const std::string& statement : script)
        if (!OrcBenchExec(s.pg, statement)) {
            w.reason = "compatibility schema: " + std::string(PQerrorMessage(s.pg));
            return w;
        }
    Qel::QlDsConnection& c = w.source.GetConnectionInfo();
    // The server name takes a whole libpq connection string, as the pool in OrcServer does. These
    // settings must be in place before Create.
    c.m_strServer = ("host=" + PgTestServer::Folder() + " dbname=" + kOrcBenchDb).c_str();
    c.m_strUser = "orcbench";
    c.m_bAutoConnect = true;
    if (!w.source.Create()) {
        w.reason = "no Oracle data source";
        return w;
    }
    Qel::QlDatasetVectorInfo info;
    info.m_strName = "Walk";
    info.m_nType = static_cast<Qel::QlDataset::DatasetType>(5);
    w.dataset = static_cast<Qel::QlOrcDatasetVector*>(w.source.CreateDatasetVector(info));
    // The rows go straight into the dataset's table by SQL, past the engine. OrcBenchWalker is
    // therefore handed the record count by its caller.
    if (!w.dataset || !OrcBenchExec(s.pg, "set role orcbench") ||
        !OrcBenchExec(s.pg, "insert into orcbench.walk(vnid, vnsdriw, vnsdrin, vnsdrie, vnsdris, vngeometry) select i, "
                            "i * 0.5, i * 0.25, -i, i + 0.125, decode(repeat(lpad(to_hex(i % 256), 2, '0'), " +
                                std::to_string(kOrcBlob) + "), 'hex') from generate_series(1, " +
                                std::to_string(kOrcWalkRows) + ") i") ||
        !OrcBenchExec(s.pg, "reset role") || !OrcBenchExec(s.pg, "vacuum analyze orcbench.walk")) {
        w.reason = std::string("no dataset: ") + PQerrorMessage(s.pg);
        return w;
    }
    w.ok = true;
    return w;
}

// The four bounds of a row, added.
double OrcWalkBounds(double w, double n, double e, double s) { return w + n + e + s; }

// Our side: the recordset's statement counted before, fetched by FetchData
// and walked record by record through RefreshPos, every value read from
// the buffers.
class OrcBenchWalker : public Qel::QlOrcRecordset {
public:
    using Qel::QlOrcRecordset::QlOrcRecordset;
    OrcBenchSums Walk(const Qel::QlString& sql, int records)
    {
        OrcBenchSums sums;
        Qel::QlQueryDef query;
        query.m_nCursorType = Qel::QlQueryDef::OpenStatic;
        SetQueryDef(query);
        // Set before FetchData and used as the bound of the loop below, so it must match the rows
        // in the table: RefreshPos has to succeed for every position up to it.
        m_nRecordCount = records;
        // The six defines are the ID, the four bounds and the geometry, in the order of the select
        // list. The indexes into d below depend on that order.
        if (!FetchData(sql) || m_aryDefines.GetSize() != 6) {
            sums.rows = -1;
            return sums;
        }
        // Taken once before the loop, so this relies on RefreshPos keeping the array of defines
        // where it is. The value pointers in it and m_pGeoBuffer are read anew for each record.
        const Qel::QlOCIDefine* d = m_aryDefines.GetData();
        for (int position = 0; position < m_nRecordCount; ++position) {
            m_nCurrentPos = position;
            if (!RefreshPos()) {
                sums.rows = -1;
                break;
            }
            // RefreshPos has brought the record into the buffers, whose first row is record
            // m_nBufferFirst. With m_nBufferFirst at 8192, position 8200 is row 8.
            const size_t row = static_cast<size_t>(position - m_nBufferFirst);
            int32_t id;
            double v[4];
            // The buffers are arrays by column: IDs 4 bytes apart, each bound 8 bytes apart,
            // geometries m_nGeoSize apart with a 4-byte length in front.
            std::memcpy(&id, static_cast<const char*>(d[0].m_pValue) + 4 * row, 4);
            for (int k = 0; k < 4; ++k)
                std::memcpy(&v[k], static_cast<const char*>(d[k + 1].m_pValue) + 8 * row, 8);
            const unsigned char* g = m_pGeoBuffer + row * static_cast<size_t>(m_nGeoSize);
            ub4 length;
            std::memcpy(&length, g, 4);
            const bool null = d[5].m_pIndicators[row] != 0;
            sums.ids += id;
            sums.a += OrcWalkBounds(v[0], v[1], v[2], v[3]);
            sums.bytes += null ? 0 : length;
            // g[4] is the first byte after the length word. A mismatch adds a billion, as in
            // OrcBenchAdd, so that a geometry read from the wrong row is noticed.
            sums.bytes += g[4] == static_cast<ub1>(id % 256) ? 0 : 1000000000;
            ++sums.rows;
        }
        return sums;
    }
};

// libpq: a binary cursor fetched 8192 rows at a time into the same column
// arrays (the bounds sent as float8), then walked.
OrcBenchSums LibpqWalk(PGconn* pg)
{
    OrcBenchSums sums;
    static std::vector<int32_t> ids(kOrcFetchBatch);
    // The four bounds lie one after another in one array, 8192 values each: bound 2 of row 5 is at
    // 2 * 8192 + 5 = 16389.
    static std::vector<double> bounds(4 * static_cast<size_t>(kOrcFetchBatch));
    static std::vector<unsigned char> geometry(static_cast<size_t>(kOrcWalkSlot) * kOrcFetchBatch);
    static std::vector<sb2> nulls(kOrcFetchBatch);
    if (!OrcBenchExec(pg, "begin") ||
        !OrcBenchExec(pg, "declare orc_walk binary no scroll cursor for select vnid, vnsdriw::float8, "
                          "vnsdrin::float8, vnsdrie::float8, vnsdris::float8, vngeometry from orcbench.walk")) {
        sums.rows = -1;
        return sums;
    }
    for (;;) {
        PGresult* r = PQexec(pg, "fetch 8192 from orc_walk");
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            PQclear(r);
            sums.rows = -1;
            break;
        }
        const int n = PQntuples(r);
        for (int i = 0; i < n; ++i) {
            const size_t row = static_cast<size_t>(i);
            ids[row] = static_cast<int32_t>(OrcBenchRead32(PQgetvalue(r, i, 0)));
            for (int k = 0; k < 4; ++k)
                bounds[static_cast<size_t>(k) * kOrcFetchBatch + row] = OrcBenchReadDouble(PQgetvalue(r, i, k + 1));
            unsigned char* g = &geometry[row * kOrcWalkSlot];
            nulls[row] = PQgetisnull(r, i, 5) ? -1 : 0;
            // Capped at 200 so that the bytes fit the slot. A null gets length 0, and the copy
            // below then moves nothing.
            const ub4 length = nulls[row] ? 0 : static_cast<ub4>(std::min(PQgetlength(r, i, 5), kOrcBlob));
            std::memcpy(g, &length, 4);
            std::memcpy(g + 4, PQgetvalue(r, i, 5), length);
        }
        // A second pass over the arrays rather than sums taken while decoding, so that this side
        // also pays for filling buffers and then walking them.
        for (int i = 0; i < n; ++i) {
            const size_t row = static_cast<size_t>(i);
            const unsigned char* g = &geometry[row * kOrcWalkSlot];
            ub4 length;
            std::memcpy(&length, g, 4);
            sums.ids += ids[row];
            sums.a += OrcWalkBounds(bounds[row], bounds[kOrcFetchBatch + row], bounds[2 * kOrcFetchBatch + row],
                                    bounds[3 * kOrcFetchBatch + row]);
            sums.bytes += nulls[row] ? 0 : length;
            sums.bytes += g[4] == static_cast<ub1>(ids[row] % 256) ? 0 : 1000000000;
            ++sums.rows;
        }
        PQclear(r);
        if (n < kOrcFetchBatch)
            break;
    }
    OrcBenchExec(pg, "close orc_walk");
    OrcBenchExec(pg, "commit");
    return sums;
}

template <bool Libpq>
void RecordsetWalk(benchmark::State& state)
{
    OrcWalkStore& w = OrcWalk();
    if (!w.ok) {
        state.SkipWithError(w.reason.c_str());
        return;
    }
    OrcBenchServer& s = OrcServer();
    static OrcBenchSums expected;
    if (expected.rows == 0) {
        // The cast comes first because the product, about 10^12, does not fit an int. The sum is
        // 500000500000, which makes a 375000500000. For row 4 the bounds are 2 + 1 - 4 + 4.125 =
        // 3.125, the same as 0.75 * 4 + 0.125.
        expected.ids = static_cast<long long>(kOrcWalkRows) * (kOrcWalkRows + 1) / 2;
        // the bounds of each row add up to 0.75 i + 0.125, every sum exact
        expected.a = 0.75 * static_cast<double>(expected.ids) + 0.125 * kOrcWalkRows;
        expected.bytes = static_cast<long long>(kOrcWalkRows) * kOrcBlob;
        expected.rows = kOrcWalkRows;
    }
    // The order of the columns is fixed by Walk, which finds them by their place among the
    // defines.
    const Qel::QlString sql = "Select WALK.VnID,WALK.VnSdriW,WALK.VnSdriN,WALK.VnSdriE,WALK.VnSdriS,WALK.VnGeometry "
                              "FROM ORCBENCH.WALK";
    for (auto _ : state) {
        OrcBenchSums got;
        if (Libpq) {
            got = LibpqWalk(s.pg);
        } else {
            // A new recordset for each iteration, so that none starts with rows already in its
            // buffers; making and destroying it is part of the time measured.
            OrcBenchWalker walker(w.dataset);
            got = walker.Walk(sql, kOrcWalkRows);
        }
        if (!(got == expected)) {
            state.SkipWithError("the records walked differ from the table's");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kOrcWalkRows);
}

}  // namespace

#include "OrcRasterBench.h"
#include "OrcWindowBench.h"
#include "OrcCacheBench.h"
#include "OrcCacheReadBench.h"
#include "OrcEditBench.h"
#include "OrcCopyBench.h"
#include "OrcAppendBench.h"

// Registered ahead of the libpq rows, which compare their table with the rows this one leaves in
// ours. When ours does not hold the full count, as when this row was not run, they skip the
// comparison.
BENCHMARK(Insert<OrcSide::Ours, false>)->Name("Insert/Ours")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Insert<OrcSide::Pipelined, false>)
    ->Name("Insert/LibpqPipelined")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(Insert<OrcSide::Copy, false>)->Name("Insert/LibpqCopy")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Insert<OrcSide::Ours, true>)
    ->Name("InsertInTransaction/Ours")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(Insert<OrcSide::Pipelined, true>)
    ->Name("InsertInTransaction/LibpqPipelined")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(Insert<OrcSide::Copy, true>)
    ->Name("InsertInTransaction/LibpqCopy")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// The argument only shows in the benchmark's name: Fetch does not read it and always takes
// kOrcFetchRows rows. The same holds for RecordsetWalk and kOrcWalkRows.
BENCHMARK(Fetch<false, false>)->Name("Fetch/Ours")->Arg(kOrcFetchRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Fetch<true, false>)->Name("Fetch/LibpqCursor")->Arg(kOrcFetchRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Fetch<false, true>)
    ->Name("FetchInTransaction/Ours")
    ->Arg(kOrcFetchRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(Fetch<true, true>)
    ->Name("FetchInTransaction/LibpqCursor")
    ->Arg(kOrcFetchRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK(RecordsetWalk<false>)->Name("RecordsetWalk/Ours")->Arg(kOrcWalkRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RecordsetWalk<true>)
    ->Name("RecordsetWalk/LibpqCursor")
    ->Arg(kOrcWalkRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK(RasterStore<false>)->Name("RasterStore/Ours")->Arg(8)->Arg(11)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RasterStore<true>)->Name("RasterStore/Libpq")->Arg(8)->Arg(11)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PyramidBuild<false>)->Name("PyramidBuild/Ours")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(PyramidBuild<true>)->Name("PyramidBuild/Gdal")->Unit(benchmark::kMillisecond)->Iterations(2);
// Whichever of the two runs first builds the base raster and the second schema through OrcCopy,
// before its timed loop; the other uses the same ones.
BENCHMARK(RasterCopy<false>)->Name("RasterCopy/Ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RasterCopy<true>)->Name("RasterCopy/LibpqInsertSelect")->Unit(benchmark::kMillisecond)->Iterations(3);

QL_BENCH_RATIO_MAIN();
