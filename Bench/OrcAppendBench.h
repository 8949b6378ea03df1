// OrcEngineBench's append rows: 10^6 points with two attributes (a text and
// a double) and 10^5 regions (squares) loaded from memory-provider
// recordsets. Ours: the vector dataset's Append (array inserts of 1,024
// points or 128 regions, the identifiers drawn from the sequence a batch at
// a time, the keys, bounds and measures computed, the register row at the
// end). libpq: the same rows (a region's bounds, granule, area, perimeter and
// stored form) by one binary COPY, and by pipelined PQexecPrepared, 1,024 a
// sync, in one transaction. Every side checks the rows it wrote; the tables
// are emptied between iterations (not timed).
//
// Included by OrcEngineBench.cpp after its server and data source.
#pragma once

#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "MemoryDataSource.h"

#include <cstdio>

namespace {

const int kOrcAppendPoints = 1000000;
const int kOrcAppendRegions = 100000;

// Fixtures and status shared by the append rows, filled once by OrcAppend. A non-empty reason
// marks a failed setup, which is not tried again. The form of region i sits at forms[i - 1],
// because identifiers start at 1.
struct OrcAppendStore {
    bool ok = false;
    std::string reason;
    MemoryEngine::MemoryDataSource memory;
    MemoryEngine::MemoryDataset* points = nullptr;
    MemoryEngine::MemoryDataset* regions = nullptr;
    Qel::QlOrcDatasetVector* pointSet = nullptr;
    Qel::QlOrcDatasetVector* regionSet = nullptr;
    // The stored form of each region, as the dataset's codec writes it.
    std::vector<std::string> forms;
};

// Derives a point from its number alone, so the memory dataset and the libpq rows get equal values
// without sharing storage. For i = 2345: x = 345 * 10 + 0.5 = 3450.5, y = 2 * 10 + 0.25 = 20.25,
// name "p2345", weight 1172.5. The caller's name buffer must hold 20 bytes.
void OrcAppendPoint(int i, double& x, double& y, char* name, double& weight)
{
    x = (i % 1000) * 10.0 + 0.5;
    y = (i / 1000) * 10.0 + 0.25;
    std::snprintf(name, 20, "p%d", i);
    weight = i * 0.5;
}

// Squares stand on a grid of 300 a row with a pitch of 10; sides run from 1 to 7, so neighbours
// never touch. The integer division in i / 300 picks the row. For i = 10 the corner is (100, 0)
// and the side 1 + 3 = 4. The fifth point repeats the first to close the ring. OrcAppendEncode
// repeats these formulas, so change both together.
Qel::QlGeoRegion OrcAppendSquare(int i)
{
    const double x = (i % 300) * 10.0, y = (i / 300) * 10.0, side = 1 + i % 7;
    const Qel::QlPoint2D ring[] = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}};
    Qel::QlGeoRegion g;
    g.Make(ring, 5);
    return g;
}

// Builds the fixtures on the first call; later calls return the same store, whether the setup
// succeeded or failed. AppendRecords calls it before its timed loop, so none of this work is
// measured.
OrcAppendStore& OrcAppend()
{
    static OrcAppendStore a;
    if (a.ok || !a.reason.empty())
        return a;
    OrcWalkStore& w = OrcWalk();
    OrcBenchServer& s = OrcServer();
    if (!w.ok) {
        a.reason = w.reason;
        return a;
    }
    a.memory.Open();
    a.points = a.memory.CreateMemoryDataset("Points", static_cast<Qel::QlDataset::DatasetType>(1));
    a.regions = a.memory.CreateMemoryDataset("Regions", static_cast<Qel::QlDataset::DatasetType>(5));
    if (!a.points || !a.regions || !a.points->Open() || !a.regions->Open() ||
        !a.points->CreateField("Name", Qel::QlFieldInfo::Text, 20, 0) ||
        !a.points->CreateField("Weight", Qel::QlFieldInfo::Double, 8, 0)) {
        a.reason = "no memory datasets";
        return a;
    }
    char name[20];
    for (int i = 1; i <= kOrcAppendPoints; ++i) {
        double x, y, weight;
        OrcAppendPoint(i, x, y, name, weight);
        Qel::QlGeoPoint p;
        p.Make(x, y);
        a.points->AddRecord(&p, {Qel::QlVariant(Qel::QlString(name)), Qel::QlVariant(weight)});
    }
    Qel::QlDatasetVectorInfo info;
    info.m_strName = "AppendPoints";
    info.m_nType = static_cast<Qel::QlDataset::DatasetType>(1);
    info.m_bounds = Qel::QlRect2D(0, 10000, 10000, 0);
    a.pointSet = static_cast<Qel::QlOrcDatasetVector*>(w.source.CreateDatasetVector(info));
    // The info is reused: only the name and the type change, so the regions get the same bounds as
    // the points.
    info.m_strName = "AppendRegions";
    info.m_nType = static_cast<Qel::QlDataset::DatasetType>(5);
    a.regionSet = static_cast<Qel::QlOrcDatasetVector*>(w.source.CreateDatasetVector(info));
    if (!a.pointSet || !a.regionSet || !a.pointSet->CreateField("Name", Qel::QlFieldInfo::Text, 20, 0) ||
        !a.pointSet->CreateField("Weight", Qel::QlFieldInfo::Double, 8, 0)) {
        a.reason = "no Oracle datasets";
        return a;
    }
    for (int i = 1; i <= kOrcAppendRegions; ++i) {
        const Qel::QlGeoRegion g = OrcAppendSquare(i);
        a.regions->AddRecord(&g);
        Qel::QlMemoryStream m;
        m.Open(Qel::QlStreamStore, 256);
        // Saving needs the codec of the created dataset, so this loop must follow
        // CreateDatasetVector. The libpq rows send these ready bytes and spend no measured time on
        // encoding geometry.
        g.Save(m, a.regionSet->GetCodecType(), true);
        a.forms.emplace_back(reinterpret_cast<const char*>(m.GetData()), static_cast<size_t>(m.GetPosition()));
    }
    // The connection is shared with other benchmarks, which may set a role; the reset makes the
    // session's own user the owner of the two tables.
    if (!OrcBenchExec(s.pg, "reset role") ||
        !OrcBenchExec(s.pg, "create table appendpoints (vnid integer, vnx float8, vny float8, name varchar(20), "
                            "weight float8)") ||
        !OrcBenchExec(s.pg, "create table appendregions (vnid integer, w float8, n float8, e float8, s float8, "
                            "granule float8, area float8, perimeter float8, g bytea)")) {
        a.reason = std::string("no libpq tables: ") + PQerrorMessage(s.pg);
        return a;
    }
    // No parameter types are given, so the server infers them from the columns. The binary values
    // of OrcAppendEncode must therefore match the column types and order exactly. The tables must
    // exist before this step.
    const char* prepared[][2] = {{"ins_apoints", "insert into appendpoints values ($1, $2, $3, $4, $5)"},
                                 {"ins_aregions", "insert into appendregions values ($1, $2, $3, $4, $5, $6, $7, $8, $9)"}};
    for (const auto& p : prepared) {
        PGresult* r = PQprepare(s.pg, p[0], p[1], 0, nullptr);
        const bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!done) {
            a.reason = std::string("no prepared insert: ") + PQerrorMessage(s.pg);
            return a;
        }
    }
    // Set last, so that a return from any step above leaves ok false.
    a.ok = true;
    return a;
}

// One row of either table as the binary values of libpq: its fields' bytes
// and lengths.
struct OrcAppendRow {
    uint32_t id;
    uint64_t d[7];
    char name[20];
    // These point into this same struct (id, d, name) or into the store's forms. A copied row
    // would still point at the old one, and the next encode overwrites the values.
    const char* values[9];
    int lengths[9];
    int count;
};

// Fills row with record i, counted from 1, in column order. Numbers go out in network byte order,
// as PostgreSQL's binary format requires.
void OrcAppendEncode(OrcAppendStore& a, bool regions, int i, OrcAppendRow& row)
{
    row.id = htonl(static_cast<uint32_t>(i));
    row.values[0] = reinterpret_cast<const char*>(&row.id);
    row.lengths[0] = 4;
    if (!regions) {
        double x, y, weight;
        OrcAppendPoint(i, x, y, row.name, weight);
        row.d[0] = OrcBenchSwap64(x), row.d[1] = OrcBenchSwap64(y), row.d[2] = OrcBenchSwap64(weight);
        row.values[1] = reinterpret_cast<const char*>(&row.d[0]);
        row.values[2] = reinterpret_cast<const char*>(&row.d[1]);
        row.values[3] = row.name;
        row.values[4] = reinterpret_cast<const char*>(&row.d[2]);
        row.lengths[1] = row.lengths[2] = row.lengths[4] = 8;
        // The length leaves out the terminating zero, which must not reach the varchar column.
        row.lengths[3] = static_cast<int>(std::strlen(row.name));
        row.count = 5;
        return;
    }
    const double side = 1 + i % 7, x = (i % 300) * 10.0, y = (i / 300) * 10.0;
    // West, north, east, south, granule, area and perimeter, in the order of the table's columns.
    // For i = 10 they are 100, 4, 104, 0, 4, 16 and 16.
    const double v[7] = {x, y + side, x + side, y, side, side * side, 4 * side};
    for (int k = 0; k < 7; ++k) {
        row.d[k] = OrcBenchSwap64(v[k]);
        row.values[k + 1] = reinterpret_cast<const char*>(&row.d[k]);
        row.lengths[k + 1] = 8;
    }
    const std::string& form = a.forms[static_cast<size_t>(i - 1)];
    row.values[8] = form.data();
    row.lengths[8] = static_cast<int>(form.size());
    row.count = 9;
}

// Writes records 1 to count in one transaction and returns count, or -1 on failure.
long long LibpqAppend(OrcAppendStore& a, PGconn* pg, bool regions, bool copy, int count)
{
    if (!OrcBenchExec(pg, "begin"))
        return -1;
    OrcAppendRow row;
    bool ok = true;
    if (copy) {
        PGresult* r = PQexec(pg, regions ? "copy appendregions from stdin (format binary)"
                                         : "copy appendpoints from stdin (format binary)");
        ok = PQresultStatus(r) == PGRES_COPY_IN;
        PQclear(r);
        // The signature, flags and extension length of a binary COPY. The explicit 19 is needed
        // because the text contains zero bytes, at which a plain C string would end.
        std::string buffer("PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19);
        for (int i = 1; i <= count && ok; ++i) {
            OrcAppendEncode(a, regions, i, row);
            // Each row opens with its field count as a 16-bit number: 5 for a point, 9 for a
            // region.
            const uint16_t fields = htons(static_cast<uint16_t>(row.count));
            buffer.append(reinterpret_cast<const char*>(&fields), 2);
            for (int k = 0; k < row.count; ++k)
                OrcBenchBinary(buffer, row.values[k], static_cast<size_t>(row.lengths[k]));
            // A field count of -1 ends the binary data. It is added before the last flush so that
            // it leaves with the final rows.
            if (i == count)
                buffer.append("\377\377", 2);
            // Rows are gathered until the buffer passes 65,536 bytes, which avoids a libpq call
            // for each row.
            if (buffer.size() > (1 << 16) || i == count) {
                ok = PQputCopyData(pg, buffer.data(), static_cast<int>(buffer.size())) == 1;
                buffer.clear();
            }
        }
        // The call stands before "&& ok" so that the COPY is ended even after a failed send.
        ok = PQputCopyEnd(pg, nullptr) == 1 && ok;
        r = PQgetResult(pg);
        ok = PQresultStatus(r) == PGRES_COMMAND_OK && ok;
        PQclear(r);
        // libpq accepts no new command until PQgetResult has returned null.
        while ((r = PQgetResult(pg)))
            PQclear(r);
    } else {
        if (PQenterPipelineMode(pg) != 1)
            return -1;
        const int formats[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
        for (int first = 1; first <= count && ok; first += kOrcInsertBatch) {
            // The last batch may be short: at 1,024 a batch, 1,000,000 points leave 576 for the
            // final one.
            const int last = std::min(count, first + kOrcInsertBatch - 1);
            for (int i = first; i <= last && ok; ++i) {
                OrcAppendEncode(a, regions, i, row);
                // All parameters are binary; only the first row.count entries of formats are read.
                // libpq copies the values into its own output buffer, so row can be reused at
                // once.
                ok = PQsendQueryPrepared(pg, regions ? "ins_aregions" : "ins_apoints", row.count, row.values,
                                         row.lengths, formats, 0) == 1;
            }
            ok = ok && PQpipelineSync(pg) == 1;
            // Results are taken after every batch; if they piled up unread, client and server
            // could each block on a full buffer. PQexitPipelineMode also fails while results are
            // pending.
            ok = OrcBenchSyncResults(pg) && ok;
        }
        ok = PQexitPipelineMode(pg) == 1 && ok;
    }
    // Runs after a failure too, to close the transaction; the server turns the commit of an
    // aborted transaction into a rollback.
    ok = OrcBenchExec(pg, "commit") && ok;
    return ok ? count : -1;
}

// Returns the dataset's whole object count, not the number added, so it equals the rows written
// only if the dataset was emptied and refreshed first, as AppendRecords does.
long long OursAppend(MemoryEngine::MemoryDataset* from, Qel::QlOrcDatasetVector* into)
{
    Qel::QlQueryDef q;
    q.m_nQueryType = Qel::QlQueryDef::General;
    q.m_nOptions = static_cast<Qel::QlQueryDef::QueryOption>(3);
    Qel::QlRecordset* r = from->Query(q);
    if (!r)
        return -1;
    const bool ok = into->Append(r, 1, "") != 0;
    from->ReleaseRecordset(r);
    return ok ? into->GetObjectCount() : -1;
}

// Way 0: ours; 1: libpq's binary COPY; 2: libpq pipelined.
template <int Way, bool Regions>
void AppendRecords(benchmark::State& state)
{
    OrcAppendStore& a = OrcAppend();
    if (!a.ok) {
        state.SkipWithError(a.reason.c_str());
        return;
    }
    OrcBenchServer& s = OrcServer();
    Qel::QlOrcDatasetVector* d = Regions ? a.regionSet : a.pointSet;
    const int count = Regions ? kOrcAppendRegions : kOrcAppendPoints;
    const std::string table =
        Way == 0 ? "orcbench." + std::string(d->GetTableName().Cstr()) : Regions ? "appendregions" : "appendpoints";
    for (auto _ : state) {
        state.PauseTiming();
        // Truncating by SQL bypasses the dataset object, so for our side the register's count is
        // zeroed and RefreshInfo called as well. Otherwise the count from OursAppend could still
        // include the previous iteration's rows.
        const bool emptied = OrcBenchExec(s.pg, "truncate " + table) &&
                             (Way != 0 || (OrcBenchExec(s.pg, "update orcbench.VnRegister set VnRecordCount = 0 "
                                                              "where VnDatasetID = " + std::to_string(d->GetID())) &&
                                           d->RefreshInfo()));
        if (!emptied) {
            state.SkipWithError("the table was not emptied");
            return;
        }
        state.ResumeTiming();
        const long long added = Way == 0 ? OursAppend(Regions ? a.regions : a.points, d)
                                         : LibpqAppend(a, s.pg, Regions, Way == 1, count);
        state.PauseTiming();
        // Counts only rows whose values look filled in: a null bound, area or name fails the
        // comparison and makes the total fall short.
        const std::string check =
            Regions ? "select count(*) from " + table + " where " + (Way == 0 ? "vnsdriw" : "w") + " >= 0 and " +
                          (Way == 0 ? "vnarea" : "area") + " > 0"
                    : "select count(*) from " + table + " where vnx >= 0 and name like 'p%'";
        const long long rows = OrcBenchScalar(s.pg, check);
        // Both the writer's own count and the server's must match, so a silent partial write fails
        // the benchmark.
        if (added != count || rows != count) {
            state.SkipWithError("not every record was written");
            return;
        }
        // The timer must be running again when the loop comes round, since the next pass begins by
        // pausing it.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

// The Arg value only labels the row; AppendRecords takes its count from the Regions parameter.
// Iterations are fixed at two, as each one rewrites the whole table.
BENCHMARK(AppendRecords<0, false>)->Name("AppendPoints/Ours")->Arg(kOrcAppendPoints)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(AppendRecords<1, false>)->Name("AppendPoints/LibpqCopy")->Arg(kOrcAppendPoints)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(AppendRecords<2, false>)->Name("AppendPoints/LibpqPipelined")->Arg(kOrcAppendPoints)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(AppendRecords<0, true>)->Name("AppendRegions/Ours")->Arg(kOrcAppendRegions)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(AppendRecords<1, true>)->Name("AppendRegions/LibpqCopy")->Arg(kOrcAppendRegions)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(AppendRecords<2, true>)->Name("AppendRegions/LibpqPipelined")->Arg(kOrcAppendRegions)->Unit(benchmark::kMillisecond)->Iterations(2);
