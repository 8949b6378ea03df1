// OrcEngineBench's edit row: 10^5 points with two attributes (a text and a
// double) added in one transaction. Ours: the edit recordset's AddNew,
// SetFieldValue twice and Update per point (one prepared INSERT executed
// again, returning the new ID, and the register row's count and version
// raised), then the data source's Commit. libpq: the same rows by pipelined
// PQexecPrepared (1024 a sync) of an INSERT drawing its ID from a sequence,
// in one transaction; and the floor of a record's answer: the same prepared
// INSERT by PQexecPrepared, one round trip a record, in one transaction.
// Every side checks the rows it wrote; the tables are emptied between
// iterations (not timed).
//
// Included by OrcEngineBench.cpp after its server and data source.
#pragma once

#include "Geometry/QlGeoPoint.h"
#include "OrcEngine/QlOrcEditRecordset.h"

#include <cstdio>

namespace {

const int kOrcEditPoints = 100000;

struct OrcEditStore {
    bool ok = false;
    std::string reason;
    Qel::QlOrcDatasetVector* dataset = nullptr;
};

OrcEditStore& OrcEdit()
{
    static OrcEditStore e;
    if (e.ok || !e.reason.empty())
        return e;
    OrcWalkStore& w = OrcWalk();
    OrcBenchServer& s = OrcServer();
    if (!w.ok) {
        e.reason = w.reason;
        return e;
    }
    w.source.GetConnectionInfo().m_bTransacted = true;
    Qel::QlDatasetVectorInfo info;
    info.m_strName = "EditPoints";
    info.m_nType = static_cast<Qel::QlDataset::DatasetType>(1);
    info.m_bounds = Qel::QlRect2D(0, 10000, 10000, 0);
    e.dataset = static_cast<Qel::QlOrcDatasetVector*>(w.source.CreateDatasetVector(info));
    if (!e.dataset || !e.dataset->CreateField("Name", Qel::QlFieldInfo::Text, 20, 0) ||
        !e.dataset->CreateField("Weight", Qel::QlFieldInfo::Double, 8, 0)) {
        e.reason = "no point dataset";
        return e;
    }
    if (!OrcBenchExec(s.pg, "reset role") ||
        !OrcBenchExec(s.pg, "create table edittheirs (vnid integer primary key, vnx float8, vny float8, name "
                            "varchar(20), weight float8)") ||
        !OrcBenchExec(s.pg, "create sequence edittheirs_seq")) {
        e.reason = std::string("no libpq table: ") + PQerrorMessage(s.pg);
        return e;
    }
    PGresult* r = PQprepare(s.pg, "ins_edit", "insert into edittheirs values (nextval('edittheirs_seq'), $1, $2, $3, $4)",
                            4, nullptr);
    const bool prepared = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!prepared) {
        e.reason = std::string("no prepared insert: ") + PQerrorMessage(s.pg);
        return e;
    }
    e.ok = true;
    return e;
}

// Point i of the run: its place and attributes.
void OrcEditPoint(int i, double& x, double& y, char* name, double& weight)
{
    x = (i % 1000) * 10.0 + 0.5;
    y = (i / 1000) * 10.0 + 0.25;
    std::snprintf(name, 20, "p%d", i);
    weight = i * 0.5;
}

long long OursEdit(OrcWalkStore& w, Qel::QlOrcDatasetVector* d, int count)
{
    Qel::QlQueryDef q;
    q.m_nQueryType = Qel::QlQueryDef::General;
    q.m_nOptions = static_cast<Qel::QlQueryDef::QueryOption>(3);
    q.m_nCursorType = Qel::QlQueryDef::OpenDynamic;
    q.m_strFilter = "1 = 0";
    Qel::QlOrcEditRecordset r(d);
    if (!r.Create(q) || !w.source.BeginTrans())
        return -1;
    long long added = 0;
    const Qel::QlString nameField("Name"), weightField("Weight");
    char name[20];
    for (int i = 1; i <= count; ++i) {
        double x, y, weight;
        OrcEditPoint(i, x, y, name, weight);
        Qel::QlGeoPoint point;
        point.Make(x, y);
        if (!r.AddNew(&point, 0) || !r.SetFieldValue(nameField, Qel::QlVariant(Qel::QlString(name))) ||
            !r.SetFieldValue(weightField, Qel::QlVariant(weight)) || r.Update() < 1)
            break;
        ++added;
    }
    w.source.Commit();
    return added;
}

// Point i's parameters of the prepared INSERT, in the binary format (the
// name as text).
struct OrcEditParams {
    uint64_t x, y, weight;
    char name[20];
    const char* values[4];
    const int lengths[4] = {8, 8, 0, 8};
    const int formats[4] = {1, 1, 0, 1};
    void Set(int i)
    {
        double dx, dy, dw;
        OrcEditPoint(i, dx, dy, name, dw);
        x = OrcBenchSwap64(dx), y = OrcBenchSwap64(dy), weight = OrcBenchSwap64(dw);
        values[0] = reinterpret_cast<char*>(&x), values[1] = reinterpret_cast<char*>(&y);
        values[2] = name, values[3] = reinterpret_cast<char*>(&weight);
    }
};

long long LibpqEdit(PGconn* pg, int count)
{
    if (!OrcBenchExec(pg, "begin") || PQenterPipelineMode(pg) != 1)
        return -1;
    bool ok = true;
    OrcEditParams p;
    for (int first = 1; first <= count && ok; first += kOrcInsertBatch) {
        const int last = std::min(count, first + kOrcInsertBatch - 1);
        for (int i = first; i <= last && ok; ++i) {
            p.Set(i);
            ok = PQsendQueryPrepared(pg, "ins_edit", 4, p.values, p.lengths, p.formats, 0) == 1;
        }
        ok = ok && PQpipelineSync(pg) == 1;
        ok = OrcBenchSyncResults(pg) && ok;
    }
    ok = PQexitPipelineMode(pg) == 1 && ok;
    ok = OrcBenchExec(pg, "commit") && ok;
    return ok ? count : -1;
}

// One round trip a record: each INSERT answered before the next is sent.
long long LibpqEditPerRecord(PGconn* pg, int count)
{
    if (!OrcBenchExec(pg, "begin"))
        return -1;
    bool ok = true;
    OrcEditParams p;
    for (int i = 1; i <= count && ok; ++i) {
        p.Set(i);
        PGresult* r = PQexecPrepared(pg, "ins_edit", 4, p.values, p.lengths, p.formats, 0);
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
    ok = OrcBenchExec(pg, ok ? "commit" : "rollback") && ok;
    return ok ? count : -1;
}

enum class OrcEditSide { Ours, LibpqPipelined, LibpqPerRecord };

template <OrcEditSide Side>
void EditAddNew(benchmark::State& state)
{
    OrcEditStore& e = OrcEdit();
    if (!e.ok) {
        state.SkipWithError(e.reason.c_str());
        return;
    }
    OrcBenchServer& s = OrcServer();
    OrcWalkStore& w = OrcWalk();
    const int count = static_cast<int>(state.range(0));
    const std::string table = "orcbench." + std::string(e.dataset->GetTableName().Cstr());
    const bool Libpq = Side != OrcEditSide::Ours;
    for (auto _ : state) {
        state.PauseTiming();
        const bool emptied = Libpq ? OrcBenchExec(s.pg, "truncate edittheirs")
                                   : OrcBenchExec(s.pg, "truncate " + table) &&
                                         OrcBenchExec(s.pg, "update orcbench.VnRegister set VnRecordCount = 0 where "
                                                            "VnDatasetID = " + std::to_string(e.dataset->GetID())) &&
                                         e.dataset->RefreshInfo();
        if (!emptied) {
            state.SkipWithError("the table was not emptied");
            return;
        }
        state.ResumeTiming();
        const long long added = Side == OrcEditSide::LibpqPipelined   ? LibpqEdit(s.pg, count)
                                : Side == OrcEditSide::LibpqPerRecord ? LibpqEditPerRecord(s.pg, count)
                                                                      : OursEdit(w, e.dataset, count);
        state.PauseTiming();
        // What was written: every row with its values.
        const std::string t = Libpq ? std::string("edittheirs") : table;
        const long long rows = OrcBenchScalar(s.pg, "select count(*) from " + t + " where name = 'p' || (weight * 2)::int "
                                                    "and vnx = ((weight * 2)::int % 1000) * 10 + 0.5");
        if (added != count || rows != count) {
            state.SkipWithError("not every point was written");
            return;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(EditAddNew<OrcEditSide::Ours>)
    ->Name("EditAddNew/Ours")
    ->Arg(kOrcEditPoints)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(EditAddNew<OrcEditSide::LibpqPipelined>)
    ->Name("EditAddNew/LibpqPipelined")
    ->Arg(kOrcEditPoints)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(EditAddNew<OrcEditSide::LibpqPerRecord>)
    ->Name("EditAddNew/LibpqPerRecord")
    ->Arg(kOrcEditPoints)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
