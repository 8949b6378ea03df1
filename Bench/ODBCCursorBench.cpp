// The ODBC cursor beside libpq on one throwaway PostgreSQL cluster (started
// by Tests/ODBCEngine/pg-test-cluster for the run, its socket in its own
// folder): fetching rows of an integer, four doubles and a 200-byte blob in
// 8192-row rowsets beside a binary COPY, and inserting rows by bulk
// operations and by parameter arrays beside PQexecPrepared.
#include "BenchRatio.h"

#include "ODBCEngine/QlODBCConnection.h"

#define QL_PG_TEST_NO_GTEST
#include "PgTestServer.h"

#include <libpq-fe.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// Server creates this database and opens both connections to it. The fetch pair then reads one
// common table, while each insert pair fills two tables of its own that are compared afterwards.
const char kBenchDb[] = "odbc_bench";
const int kBlob = 200;
// Rows per fetch, and also the batch size of OdbcInsert.
const int kRowset = 8192;

// Lives as a static in Server. ok turns true only after the whole setup has succeeded; otherwise
// reason holds the text that the benchmarks pass to SkipWithError. A non-null pg alone does not
// mean a usable connection, since PQconnectdb returns an object for a failed attempt as well.
struct BenchServer {
    bool ok = false;
    std::string reason;
    std::unique_ptr<QlODBCConnection> odbc;
    PGconn* pg = nullptr;
    int fetchRows = 0;
    ~BenchServer()
    {
        odbc.reset();
        if (pg)
            PQfinish(pg);
    }
};

// A statement that returns rows and one that returns none both count as success.
bool BenchExec(PGconn* pg, const std::string& sql)
{
    PGresult* r = PQexec(pg, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok;
}

// Answers the first column of a single-row result, or -1 on a failure or any other number of rows.
// The callers compare it with counts, which are not negative, so -1 reads as a mismatch.
long long BenchScalar(PGconn* pg, const std::string& sql)
{
    PGresult* r = PQexec(pg, sql.c_str());
    long long v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    return v;
}

// The server, with a table of fetchRows rows, made once.
BenchServer& Server(int fetchRows)
{
    static BenchServer s;
    // The first call decides: later ones get the same server whatever fetchRows they pass, and a
    // failed setup is not tried again because its reason stays set.
    if (s.pg || !s.reason.empty())
        return s;
    if (!PgTestServer::Available()) {
        s.reason = "no server: " + PgTestServer::Reason();
        return s;
    }
    if (!PgTestServer::CreateDatabase(kBenchDb)) {
        s.reason = "no database";
        return s;
    }
    // libpq takes a host that starts with a slash as the folder of a Unix socket.
    const std::string info = "host=" + PgTestServer::Folder() + " dbname=" + kBenchDb + " user=postgres";
    s.pg = PQconnectdb(info.c_str());
    if (PQstatus(s.pg) != CONNECTION_OK) {
        s.reason = PQerrorMessage(s.pg);
        return s;
    }
    // UTF8, the database's own encoding, as libpq's side reads it, whatever
    // the ANSI code page: GB18030 would have the server convert every text.
    s.odbc = std::make_unique<QlODBCConnection>();
    s.odbc->SetCharset(250);
    if (!s.odbc->DriverConnect(PgTestServer::Driver(), PgTestServer::Folder().c_str(), kBenchDb, "postgres", "")) {
        s.reason = "no ODBC connection";
        return s;
    }
    const std::string rows = std::to_string(fetchRows);
    // Every blob repeats one byte, the id modulo 256: for i = 258 the remainder 2 becomes the hex
    // text 02, repeated 200 times and decoded to 200 bytes of value 2. Both fetch loops check that
    // byte. bench_bulk pairs with bench_pg5 and bench_arrays with bench_pg6. The vacuum is a
    // statement of its own because PostgreSQL refuses it inside a transaction block.
    if (!BenchExec(s.pg, "create table bench_rows(id int, a float8, b float8, c float8, d float8, g bytea)") ||
        !BenchExec(s.pg, "insert into bench_rows select i, i * 0.5, i * 0.25, -i, i + 0.125, "
                         "decode(repeat(lpad(to_hex(i % 256), 2, '0'), " + std::to_string(kBlob) + "), 'hex') "
                         "from generate_series(1, " + rows + ") i") ||
        !BenchExec(s.pg, "create table bench_bulk(id int, a float8, b float8, c float8, d float8, g bytea)") ||
        !BenchExec(s.pg, "create table bench_arrays(id int, a float8, b float8, c float8, d float8, g bytea)") ||
        !BenchExec(s.pg, "create table bench_pg5(id int, a float8, b float8, c float8, d float8, g bytea)") ||
        !BenchExec(s.pg, "create table bench_pg6(id int, a float8, b float8, c float8, d float8, g bytea)") ||
        !BenchExec(s.pg, "vacuum analyze bench_rows")) {
        s.reason = PQerrorMessage(s.pg);
        return s;
    }
    s.fetchRows = fetchRows;
    s.ok = true;
    return s;
}

// What both sides of a fetch add up: the ids, a double and the blob bytes.
struct BenchSums {
    long long ids = 0;
    double a = 0;
    long long bytes = 0;
    long long rows = 0;
    // Comparing the double exactly is sound here: the values of a are multiples of 0.5 and a
    // million of them add up to 250000250000, which a double holds without rounding, so the order
    // of the rows does not matter either.
    bool operator==(const BenchSums& o) const { return ids == o.ids && a == o.a && bytes == o.bytes && rows == o.rows; }
};

// Reads the whole table through column-wise arrays that the cursor refills on each Fetch. A
// failure gives rows = -1, which no successful COPY can equal.
BenchSums OdbcFetch(QlODBCConnection& c)
{
    BenchSums sums;
    // Static because the blob array alone takes 8192 * 200 = 1638400 bytes, a lot for a stack. The
    // function can therefore not run on two threads at once.
    static int ids[kRowset];
    static double a[kRowset], b[kRowset], cc[kRowset], d[kRowset];
    static unsigned char g[kRowset][kBlob];
    static QlSqlLen ind[6][kRowset];
    static unsigned short status[kRowset];
    QlSqlULen fetched = 0;
    // Declared outside the try block so that the handler can still close it.
    QlODBCCursor cursor(&c);
    try {
        cursor.Open(SQL_CURSOR_FORWARD_ONLY);
        cursor.Prepare("select id, a, b, c, d, g from bench_rows");
        cursor.InitRowset(kRowset, &fetched, status);
        // The last argument is the field type, with the same codes that OdbcInsert gives its
        // column binds: 4 for the integer, 7 for the doubles, 11 for the blob.
        cursor.DefineByPos(1, ids, 4, ind[0], 4);
        cursor.DefineByPos(2, a, 8, ind[1], 7);
        cursor.DefineByPos(3, b, 8, ind[2], 7);
        cursor.DefineByPos(4, cc, 8, ind[3], 7);
        cursor.DefineByPos(5, d, 8, ind[4], 7);
        cursor.DefineByPos(6, g, kBlob, ind[5], 11);
        cursor.Execute();
        while (cursor.Fetch() != SQL_NO_DATA) {
            // The last rowset is usually short, so fetched is the limit and not kRowset: a million
            // rows make 122 full rowsets and one of 576. Entries beyond fetched still hold rows of
            // the rowset before.
            for (QlSqlULen i = 0; i < fetched; ++i) {
                sums.ids += ids[i];
                sums.a += a[i];
                // The indicator holds the length of the blob in bytes; a NULL has a negative one
                // and adds nothing.
                sums.bytes += ind[5][i] > 0 ? ind[5][i] : 0;
                // A wrong first byte adds a thousand million, far above the 200 million bytes of a
                // million correct blobs, so the sums cannot agree by chance with those of a
                // correct read.
                sums.bytes += g[i][0] == static_cast<unsigned char>(ids[i] % 256) ? 0 : 1000000000;
            }
            sums.rows += static_cast<long long>(fetched);
        }
        cursor.Close();
    } catch (QlODBCException* e) {
        // The exception arrives as a pointer, so the handler has to delete it.
        delete e;
        cursor.Close();
        sums.rows = -1;
    }
    return sums;
}

// Reads a big-endian integer and moves the caller's pointer past it. The memcpy is needed because
// fields in the COPY stream are not aligned.
uint32_t BenchRead32(const char*& p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    p += 4;
    return ntohl(v);
}

double BenchReadDouble(const char*& p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    p += 8;
    // On a little-endian host the low half of v holds the first four bytes, which are the most
    // significant ones. For 1.0 the stream starts 3F F0 00 00; the low half loads as 0x0000F03F,
    // ntohl turns it into 0x3FF00000, and the shift puts it on top.
    v = (static_cast<uint64_t>(ntohl(static_cast<uint32_t>(v))) << 32) | ntohl(static_cast<uint32_t>(v >> 32));
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

// Reads the table as a binary COPY and decodes it by hand into the same sums as OdbcFetch. A COPY
// that does not start gives rows = -1.
BenchSums PgCopyFetch(PGconn* pg)
{
    BenchSums sums;
    PGresult* r = PQexec(pg, "copy (select id, a, b, c, d, g from bench_rows) to stdout (format binary)");
    const bool started = PQresultStatus(r) == PGRES_COPY_OUT;
    PQclear(r);
    if (!started) {
        sums.rows = -1;
        return sums;
    }
    char* buffer = nullptr;
    bool header = true;
    int n;
    // Each call hands over one message in a buffer that libpq allocates, so it is freed in every
    // round. Zero or a negative result ends the loop.
    while ((n = PQgetCopyData(pg, &buffer, 0)) > 0) {
        const char* p = buffer;
        // The file header comes in the same message as the first row, so decoding goes on behind
        // it instead of skipping the message.
        if (header) {
            p += 11 + 4;  // signature and flags
            // BenchRead32 itself moves p past the length of the header extension, so only that
            // length remains to be added; without an extension the header ends after 11 + 4 + 4 =
            // 19 bytes.
            p += 4 + BenchRead32(p) - 4;
            header = false;
        }
        uint16_t fields;
        std::memcpy(&fields, p, 2);
        fields = ntohs(fields);
        p += 2;
        // The stream ends with a trailer whose field count is -1, read here as 65535; it fails
        // this test and is not counted as a row.
        if (fields == 6) {
            // A 32-bit length stands before each field. For the integer and the doubles it is read
            // only to step over it, as their sizes are known; this relies on the table holding no
            // NULL, which would have no bytes behind its length.
            BenchRead32(p);
            const int id = static_cast<int>(BenchRead32(p));
            BenchRead32(p);
            const double a = BenchReadDouble(p);
            for (int k = 0; k < 3; ++k) {
                BenchRead32(p);
                BenchReadDouble(p);
            }
            const int length = static_cast<int>(BenchRead32(p));
            sums.ids += id;
            sums.a += a;
            sums.bytes += length;
            sums.bytes += static_cast<unsigned char>(p[0]) == static_cast<unsigned char>(id % 256) ? 0 : 1000000000;
            ++sums.rows;
        }
        PQfreemem(buffer);
    }
    // The results must be read until PQgetResult answers null, or the connection stays busy and
    // refuses the next command.
    r = PQgetResult(pg);
    PQclear(r);
    while ((r = PQgetResult(pg)))
        PQclear(r);
    return sums;
}

void Fetch_Ours(benchmark::State& state)
{
    BenchServer& s = Server(static_cast<int>(state.range(0)));
    if (!s.ok) {
        state.SkipWithError(s.reason.c_str());
        return;
    }
    // Read once before the timing loop, as the reference for each iteration. Fetch_LibpqCopy does
    // the same the other way round, so a fault on either side stops both benchmarks.
    const BenchSums expected = PgCopyFetch(s.pg);
    for (auto _ : state) {
        const BenchSums got = OdbcFetch(*s.odbc);
        if (!(got == expected)) {
            state.SkipWithError("the cursor's rows differ from the COPY's");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Fetch_LibpqCopy(benchmark::State& state)
{
    BenchServer& s = Server(static_cast<int>(state.range(0)));
    if (!s.ok) {
        state.SkipWithError(s.reason.c_str());
        return;
    }
    const BenchSums expected = OdbcFetch(*s.odbc);
    for (auto _ : state) {
        const BenchSums got = PgCopyFetch(s.pg);
        if (!(got == expected)) {
            state.SkipWithError("the COPY's rows differ from the cursor's");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Inserts rows, the blob sent at execution, by the bulk-operation sequence
// (on PostgreSQL the cursor sends them as parameter arrays of an INSERT
// made from the SELECT) or by the dialect's bulk add; answers the rows
// added, -1 on a failure.
long long OdbcInsert(QlODBCConnection& c, int rows, bool arrays)
{
    const int batch = kRowset;
    const int columns = 6;
    QlColumnBinds binds;
    // The binds stand in the order of the names list, so binds[k] belongs to column k + 1.
    binds.Add(new QlColumnBind(4, batch));
    for (int k = 0; k < 4; ++k)
        binds.Add(new QlColumnBind(7, batch));
    binds.Add(new QlColumnBind(11, batch, kBlob));
    unsigned char blob[kBlob];
    QlODBCCursor cursor(&c);
    try {
        cursor.Open(SQL_CURSOR_FORWARD_ONLY);
        const char* table = arrays ? "bench_arrays" : "bench_bulk";
        const char* names = "id,a,b,c,d,g";
        if (arrays) {
            cursor.BulkAddPrepare(table, names, columns, batch);
            for (int k = 0; k < columns; ++k)
                cursor.BulkAddBind(static_cast<unsigned short>(k + 1), *binds[k]);
        } else {
            // The call with 1 comes before the SELECT that names the columns and before the
            // binding; the call with 2, further down, adds the rows of each filled batch.
            cursor.BulkOpration(batch, 1);
            cursor.DirectExecute(c.GetDialect().BulkAddSelect(table, names).c_str());
            for (int k = 0; k < columns; ++k)
                cursor.DefineByPos(static_cast<unsigned short>(k + 1), binds[k]->GetData(), binds[k]->GetFieldSize(),
                                   binds[k]->GetIndicator(), binds[k]->GetFieldType());
        }
        // The arrays are filled again for each batch, and the last one may be short: 100000 rows
        // make 12 batches of 8192 and one of 1696.
        for (int first = 0; first < rows; first += batch) {
            const int n = rows - first < batch ? rows - first : batch;
            for (int r = 0; r < n; ++r) {
                const int id = first + r + 1;
                QlVariant v(id);
                binds[0]->SetFieldValue(r, v);
                // The same formulas as in bench_rows and in PgInsert. BenchSameRows depends on
                // this, so a change here has to be made there too.
                const double values[4] = {id * 0.5, id * 0.25, -static_cast<double>(id), id + 0.125};
                for (int k = 0; k < 4; ++k) {
                    QlVariant dv(values[k]);
                    binds[k + 1]->SetFieldValue(r, dv);
                }
                std::memset(blob, id % 256, kBlob);
                binds[5]->SetBinaryValue(r, blob, kBlob);
            }
            short rc = arrays ? cursor.BulkAddRows(n) : cursor.BulkOpration(n, 2);
            void* token = nullptr;
            // SQL_NEED_DATA means that the blobs were announced but not yet sent. ParamData starts
            // the exchange, and each PutData sends the blob of one row and answers whether another
            // is wanted, so r walks through the batch in row order.
            if (rc == SQL_NEED_DATA)
                rc = cursor.ParamData(&token);
            for (int r = 0; rc == SQL_NEED_DATA; ++r) {
                unsigned char* data = nullptr;
                unsigned length = 0;
                binds[5]->GetBinaryValue(r, data, length);
                rc = cursor.PutData(data, length, &token);
            }
        }
        cursor.Close();
    } catch (QlODBCException* e) {
        delete e;
        cursor.Close();
        return -1;
    }
    // The number asked for, not one counted on the server; the stored rows are counted later in
    // Insert.
    return rows;
}

// Sends one execution per row, with all rows in one transaction, so that the commits do not
// dominate the time.
long long PgInsert(PGconn* pg, int rows, const char* table)
{
    const std::string sql = std::string("insert into ") + table + " values($1, $2, $3, $4, $5, $6)";
    const std::string name = std::string("ins_") + table;
    PGresult* r = PQprepare(pg, name.c_str(), sql.c_str(), 0, nullptr);
    PQclear(r);  // already prepared on a later run: the old one serves
    BenchExec(pg, "begin");
    unsigned char bytes[kBlob];
    for (int i = 1; i <= rows; ++i) {
        uint32_t id = htonl(static_cast<uint32_t>(i));
        uint64_t d[4];
        const double values[4] = {i * 0.5, i * 0.25, -static_cast<double>(i), i + 0.125};
        for (int k = 0; k < 4; ++k) {
            uint64_t v;
            std::memcpy(&v, &values[k], 8);
            // The reverse of BenchReadDouble: the halves change places and each is put in network
            // byte order.
            d[k] = (static_cast<uint64_t>(htonl(static_cast<uint32_t>(v))) << 32) | htonl(static_cast<uint32_t>(v >> 32));
        }
        std::memset(bytes, i % 256, kBlob);
        const char* values6[6] = {reinterpret_cast<char*>(&id), reinterpret_cast<char*>(&d[0]),
                                  reinterpret_cast<char*>(&d[1]), reinterpret_cast<char*>(&d[2]),
                                  reinterpret_cast<char*>(&d[3]), reinterpret_cast<char*>(bytes)};
        const int lengths[6] = {4, 8, 8, 8, 8, kBlob};
        // All six parameters are binary, which is why lengths has to be filled; for text
        // parameters libpq would ignore it.
        const int formats[6] = {1, 1, 1, 1, 1, 1};
        r = PQexecPrepared(pg, name.c_str(), 6, values6, lengths, formats, 0);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok) {
            // After an error PostgreSQL refuses further commands until the transaction ends, so
            // the rollback keeps the shared connection usable.
            BenchExec(pg, "rollback");
            return -1;
        }
    }
    BenchExec(pg, "commit");
    return rows;
}

// Both sides' tables must hold the same rows.
bool BenchSameRows(PGconn* pg, const char* ours, const char* theirs, int rows)
{
    const std::string q = "select count(*) from (select * from %a except select * from %b) x";
    // EXCEPT shows only rows missing from its second table, so the difference is taken both ways:
    // {1,2} except {1,2,3} is empty, the reverse is not. It also drops duplicates, which is why
    // the row counts are compared as well.
    auto diff = [&](const char* a, const char* b) {
        std::string s = q;
        s.replace(s.find("%a"), 2, a);
        s.replace(s.find("%b"), 2, b);
        return BenchScalar(pg, s);
    };
    return BenchScalar(pg, std::string("select count(*) from ") + ours) == rows &&
           BenchScalar(pg, std::string("select count(*) from ") + theirs) == rows && diff(ours, theirs) == 0 &&
           diff(theirs, ours) == 0;
}

template <bool Arrays, bool Libpq>
void Insert(benchmark::State& state)
{
    // The same size as the argument of the fetch benchmarks, because whichever benchmark runs
    // first creates the table for all of them.
    BenchServer& s = Server(1000000);
    if (!s.ok) {
        state.SkipWithError(s.reason.c_str());
        return;
    }
    const int rows = static_cast<int>(state.range(0));
    const char* ours = Arrays ? "bench_arrays" : "bench_bulk";
    const char* theirs = Arrays ? "bench_pg6" : "bench_pg5";
    for (auto _ : state) {
        state.PauseTiming();
        BenchExec(s.pg, std::string("truncate ") + (Libpq ? theirs : ours));
        state.ResumeTiming();
        const long long added = Libpq ? PgInsert(s.pg, rows, theirs) : OdbcInsert(*s.odbc, rows, Arrays);
        if (added != rows) {
            state.SkipWithError("an insert failed");
            return;
        }
    }
    // After the loop: untimed.
    if (Libpq && BenchScalar(s.pg, std::string("select count(*) from ") + ours) == rows &&
        !BenchSameRows(s.pg, ours, theirs, rows))
        state.SkipWithError("the two sides' rows differ");
    state.SetItemsProcessed(state.iterations() * rows);
}

void InsertBulk_Ours(benchmark::State& state) { Insert<false, false>(state); }
void InsertBulk_LibpqPrepared(benchmark::State& state) { Insert<false, true>(state); }
void InsertArrays_Ours(benchmark::State& state) { Insert<true, false>(state); }
void InsertArrays_LibpqPrepared(benchmark::State& state) { Insert<true, true>(state); }

}  // namespace

BENCHMARK(Fetch_Ours)->Name("Fetch/Ours")->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Fetch_LibpqCopy)->Name("Fetch/LibpqCopy")->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
// Each Ours benchmark is registered before its libpq partner, since the partner compares the two
// tables at its end. If a filter leaves Ours out, its table does not have the expected count and
// the comparison is skipped.
BENCHMARK(InsertBulk_Ours)->Name("InsertBulk/Ours")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(InsertBulk_LibpqPrepared)
    ->Name("InsertBulk/LibpqPrepared")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(InsertArrays_Ours)->Name("InsertArrays/Ours")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(InsertArrays_LibpqPrepared)
    ->Name("InsertArrays/LibpqPrepared")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

QL_BENCH_RATIO_MAIN();
