// OrcEngineBench's copy row: CopyDataset of the 4096 × 4096 24-bit image of
// OrcRasterBench.h (256 zip blocks) from the bench's data source into a
// second Oracle data source on another schema, which the engine hands to
// CopyDatasetLocal: each block read and decoded, copied, encoded and written
// row by row, the register row saved. libpq: the same block rows copied
// between the two schemas by one INSERT ... SELECT on the server. The copy
// is removed between iterations (not timed); each side checks that 256
// blocks arrived.
//
// Included by OrcEngineBench.cpp after OrcRasterBench.h.
#pragma once

namespace {

const char kOrcCopySchema[] = "orccopy";

struct OrcCopyStore {
    bool ok = false;
    std::string reason;
    OrcBenchRaster* base = nullptr;
    Qel::QlOrcDataSource target;
};

OrcCopyStore& OrcCopy()
{
    static OrcCopyStore c;
    if (c.ok || !c.reason.empty())
        return c;
    OrcRasterStore& r = OrcRaster();
    OrcWalkStore& w = OrcWalk();
    OrcBenchServer& s = OrcServer();
    if (!r.ok) {
        c.reason = r.reason;
        return c;
    }
    const std::string schema = kOrcCopySchema;
    if (!OrcBenchExec(s.pg, "reset role") || !OrcBenchExec(s.pg, "drop schema if exists " + schema + " cascade") ||
        !OrcBenchExec(s.pg, "create schema " + schema + " authorization orcbench") ||
        !OrcBenchExec(s.pg, "create table " + schema + ".theirs_copy(vnrow int, vncolumn int, vnsize int, "
                                                       "vnraster bytea)")) {
        c.reason = PQerrorMessage(s.pg);
        return c;
    }
    c.base = OrcRasterFilled(w.source, "CopyBase", r, c.reason);  // kept for the run
    if (!c.base)
        return c;
    Qel::QlDsConnection& t = c.target.GetConnectionInfo();
    t = w.source.GetConnectionInfo();
    t.m_strDatabase = schema.c_str();
    if (!c.target.Create()) {
        c.reason = "no second Oracle data source";
        return c;
    }
    c.ok = true;
    return c;
}

template <bool Libpq>
void RasterCopy(benchmark::State& state)
{
    OrcCopyStore& c = OrcCopy();
    if (!c.ok) {
        state.SkipWithError(c.reason.c_str());
        return;
    }
    PGconn* pg = OrcServer().pg;
    const std::string schema = kOrcCopySchema;
    const std::string from = std::string("orcbench.") + c.base->GetTableName().Cstr();
    if (!OrcBenchExec(pg, "reset role") || !OrcBenchExec(pg, "checkpoint")) {
        state.SkipWithError(PQerrorMessage(pg));
        return;
    }
    for (auto _ : state) {
        long long blocks = -1;
        if (Libpq) {
            if (!OrcBenchExec(pg, "insert into " + schema + ".theirs_copy select vnrow, vncolumn, vnsize, vnraster "
                                                            "from " + from)) {
                state.SkipWithError(PQerrorMessage(pg));
                return;
            }
            state.PauseTiming();
            blocks = OrcBenchScalar(pg, "select count(vnraster) from " + schema + ".theirs_copy");
            OrcBenchExec(pg, "truncate " + schema + ".theirs_copy");
        } else {
            Qel::QlDataset* copy = c.target.CopyDataset(c.base, "CopyOfBase", Qel::QlDataCodec::encZip, 0);
            state.PauseTiming();
            if (copy)
                blocks = OrcBenchScalar(pg, "select count(vnraster) from " + schema + "." +
                                                std::string(copy->GetTableName().Cstr()));
            c.target.DeleteDataset("CopyOfBase");
        }
        state.ResumeTiming();
        if (blocks != static_cast<long long>(kOrcRasterSide / kOrcRasterBlock) * (kOrcRasterSide / kOrcRasterBlock)) {
            state.SkipWithError("the copy does not hold every block");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * (kOrcRasterSide / kOrcRasterBlock) * (kOrcRasterSide / kOrcRasterBlock));
}

}  // namespace
