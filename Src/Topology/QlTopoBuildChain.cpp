// Chains of lines: joining the two lines of every pseudo node, and
// smoothing each chain of lines into one B-spline line.
#include "QlTopoBuild.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "Algorithm/QlOpLines.h"
#include "Base/QlLogFile.h"
#include "Base/QlVariant.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlEngineType.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "QlTopoFile.h"

namespace Qel {

int QlTopoBuild::s_smoothBatch = 3000;

namespace {

// The eight stores of node identification with the per-line stores,
// released at the end of the scope.
struct ChainStores {
    explicit ChainStores(QlTopoBuild* owner, void (QlTopoBuild::*release)(QlTopoFile**))
        : owner(owner), release(release)
    {
    }
    ~ChainStores() { Release(); }
    void Release()
    {
        for (QlTopoFile** store : {&nodes, &endRefs, &first, &last, &second, &penult, &startSlots, &endSlots})
            if (*store)
                (owner->*release)(store);
    }
    bool Failed() const
    {
        for (QlTopoFile* store : {nodes, endRefs, startSlots, endSlots})
            if (store && store->Failed())
                return true;
        return false;
    }

    QlTopoBuild* owner;
    void (QlTopoBuild::*release)(QlTopoFile**);
    QlTopoFile* nodes = nullptr;
    QlTopoFile* endRefs = nullptr;
    QlTopoFile* first = nullptr;
    QlTopoFile* last = nullptr;
    QlTopoFile* second = nullptr;
    QlTopoFile* penult = nullptr;
    QlTopoFile* startSlots = nullptr;
    QlTopoFile* endSlots = nullptr;
    int nodeCount = 0;
};

// The line of a geometry with at least one point, as one sequence of
// points, or null.
const QlGeoLine* ChainLineOf(const QlGeometry* geometry)
{
    const QlGeoLine* line = dynamic_cast<const QlGeoLine*>(geometry);
    return line && line->GetPointCount() > 0 && line->GetPoints(0) ? line : nullptr;
}

// The temporary data source of engine type 30: closed and deleted at the
// end of the scope, its recordset released first.
struct ChainScratch {
    ~ChainScratch()
    {
        if (output && recordset)
            output->ReleaseRecordset(recordset);
        if (output)
            output->Close();
        if (source) {
            source->Close();
            delete source;
        }
    }
    QlDataSource* source = nullptr;
    QlDatasetVector* output = nullptr;
    QlRecordset* recordset = nullptr;
};

}  // namespace

unsigned char QlTopoBuild::TopoEditMergePseudoNode(QlDatasetVector* lines)
{
    if (!lines)
        return false;
    ChainStores stores(this, &QlTopoBuild::ReleaseTopoFile);
    if (!TopoEditNodesIdentify(lines, &stores.nodes, &stores.endRefs, stores.nodeCount, &stores.first,
                               &stores.last, &stores.second, &stores.penult, &stores.startSlots, &stores.endSlots,
                               true))
        return false;
    // The per-line point stores are not read.
    for (QlTopoFile** store : {&stores.first, &stores.last, &stores.second, &stores.penult})
        ReleaseTopoFile(store);
    lines->Open();
    const int n = lines->GetObjectCount();
    if (n <= 0)
        return false;
    QlRecordset* rs = lines->Query(QlQueryDef());
    if (!rs)
        return false;

    std::vector<unsigned char> deleted;
    std::vector<QlPoint2D> joined;
    QlArray<int> doomed;
    try {
        deleted.assign(size_t(n), 0);
    } catch (const std::bad_alloc&) {
        lines->ReleaseRecordset(rs);
        QL_LOG(LogError, 11024);
        return false;
    }
    QlGeoLine line;
    QlGeometry* a = nullptr;
    QlGeometry* b = nullptr;
    int32_t lastJoined = 0;
    bool ok = true;
    // The geometry of line k (0-based) as a line of one part, or null.
    auto fetch = [&](int k, QlGeometry*& geometry) -> const QlGeoLine* {
        if (k < 0 || k >= n || deleted[size_t(k)] || !rs->MoveTo(k) || !rs->GetGeometry(geometry))
            return nullptr;
        const QlGeoLine* l = ChainLineOf(geometry);
        return l && l->GetSubCount() == 1 ? l : nullptr;
    };
    for (int i = 0; ok && i < stores.nodeCount; ++i) {
        TNodeRecord node;
        stores.nodes->ReadAt(&node, unsigned(i), 1);
        if (node.endCount != 2)
            continue;
        int32_t r[2] = {0, 0};
        stores.endRefs->ReadAt(r, unsigned(node.firstEnd), 2);
        if (r[0] == 0 || r[1] == 0 || r[0] == -r[1] || stores.Failed())
            continue;
        const int ka = std::abs(r[0]) - 1, kb = std::abs(r[1]) - 1;
        if (std::abs(r[0]) == std::abs(lastJoined) || std::abs(r[1]) == std::abs(lastJoined))
            rs->FlushCurrentRecord();
        const QlGeoLine* la = fetch(ka, a);
        if (!la)
            continue;
        const int ida = rs->GetID();
        const QlGeoLine* lb = fetch(kb, b);
        if (!lb)
            continue;
        // A from its far end to the node, then B beyond the node.
        const int ca = la->GetPointCount(), cb = lb->GetPointCount();
        const QlPoint2D* pa = la->GetPoints(0);
        const QlPoint2D* pb = lb->GetPoints(0);
        joined.clear();
        joined.reserve(size_t(ca) + size_t(cb));
        if (r[0] > 0)
            for (int k = ca - 1; k >= 0; --k)
                joined.push_back(pa[k]);
        else
            joined.insert(joined.end(), pa, pa + ca);
        if (r[1] > 0)
            joined.insert(joined.end(), pb + 1, pb + cb);
        else
            for (int k = cb - 2; k >= 0; --k)
                joined.push_back(pb[k]);
        if (!line.Make(joined.data(), int(joined.size())))
            continue;
        if (!Written(rs->Edit()) || !Written(rs->SetGeometry(line)) || !Written(rs->Update())) {
            ok = false;
            break;
        }
        deleted[size_t(ka)] = 1;
        doomed.Add(ida);

        // The joined line lives in B's record, from A's far end to B's far end.
        TEndSlot farA, farB;
        (r[0] > 0 ? stores.endSlots : stores.startSlots)->ReadAt(&farA, unsigned(ka), 1);
        (r[1] > 0 ? stores.endSlots : stores.startSlots)->ReadAt(&farB, unsigned(kb), 1);
        const int32_t refs[2] = {+(kb + 1), -(kb + 1)};
        const TEndSlot* slots[2] = {&farA, &farB};
        for (int e = 0; e < 2; ++e) {
            const TEndSlot& slot = *slots[e];
            if (slot.nodeNumber < 1 || slot.nodeNumber > stores.nodeCount)
                continue;
            TNodeRecord far;
            stores.nodes->ReadAt(&far, unsigned(slot.nodeNumber - 1), 1);
            if (far.endCount == 2 && slot.position >= 1 && slot.position <= 2)
                stores.endRefs->WriteAt(&refs[e], unsigned(far.firstEnd + slot.position - 1), 1);
        }
        stores.startSlots->WriteAt(&farA, unsigned(kb), 1);
        stores.endSlots->WriteAt(&farB, unsigned(kb), 1);
        lastJoined = r[1];
    }
    delete a;
    delete b;
    const bool storesFailed = stores.Failed();
    stores.Release();
    lines->ReleaseRecordset(rs);
    if (storesFailed) {
        QL_LOG(LogError, 11024);
        ok = false;
    }
    // The first lines of the joins written, by their identifiers.
    if (!DeleteLinesByID(lines, doomed))
        return false;
    if (!ok)
        return false;
    lines->SaveInfo();
    return true;
}

unsigned char QlTopoBuild::TopoSmoothAfterMerge(QlDatasetVector* dataset, QlString& fieldName, int subdivisions)
{
    if (!dataset)
        return false;
    dataset->Open();
    {
        QlFieldInfo field;
        if (!dataset->GetFieldInfo(fieldName, field)) {
            QL_LOG(LogError, 11051);
            return false;
        }
    }
    ChainStores stores(this, &QlTopoBuild::ReleaseTopoFile);
    if (!TopoEditNodesIdentify(dataset, &stores.nodes, &stores.endRefs, stores.nodeCount, &stores.first,
                               &stores.last, &stores.second, &stores.penult, &stores.startSlots, &stores.endSlots,
                               true))
        return false;
    for (QlTopoFile** store : {&stores.first, &stores.last, &stores.second, &stores.penult})
        ReleaseTopoFile(store);
    dataset->Open();
    const int n = dataset->GetObjectCount();
    if (n <= 0)
        return false;

    ChainScratch scratch;
    scratch.source = QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb);
    if (!scratch.source || !scratch.source->Create())
        return false;
    scratch.output = dynamic_cast<QlDatasetVector*>(
        scratch.source->CreateDatasetFrom(dataset->GetName(), dataset, dataset->GetCodecType()));
    if (!scratch.output)
        return false;
    scratch.output->Open();
    scratch.recordset = scratch.output->Query(QlQueryDef());
    if (!scratch.recordset)
        return false;

    QlRecordset* rs = dataset->Query(QlQueryDef());
    if (!rs)
        return false;
    struct Release {
        QlDatasetVector* dataset;
        QlRecordset*& rs;
        ~Release()
        {
            if (rs)
                dataset->ReleaseRecordset(rs);
        }
    } releaseSource{dataset, rs};

    std::vector<unsigned char> visited;
    try {
        visited.assign(size_t(n), 0);
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        return false;
    }
    // The chain's points from index 2 on; the ids of its lines; the ids of
    // the lines whose new records wait in the batch, and of those whose new
    // records arrived in the dataset.
    std::vector<QlPoint2D> chain(4);
    std::vector<int> chainIDs, batchIDs, arrivedIDs;
    QlGeoLine smooth;
    QlGeometry* geometry = nullptr;
    QlVariant value;
    bool ok = true;

    // Moves the batch into the dataset; its lines count as replaced once it arrived.
    auto moveBatch = [&]() -> bool {
        if (scratch.recordset->GetRecordCount() <= 0)
            return true;
        if (!Written(dataset->Append(scratch.recordset, true, QlString())))
            return false;
        arrivedIDs.insert(arrivedIDs.end(), batchIDs.begin(), batchIDs.end());
        batchIDs.clear();
        scratch.recordset->Close();
        scratch.output->ReleaseRecordset(scratch.recordset);
        scratch.recordset = nullptr;
        scratch.output->Truncate();
        scratch.recordset = scratch.output->Query(QlQueryDef());
        return scratch.recordset != nullptr;
    };
    // Copies the points of the line at position k into the chain from p on,
    // reversed when forward is false; p ends on the last point written.
    // False, nothing copied, when the line cannot be read.
    auto take = [&](int k, bool forward, size_t& p) -> bool {
        visited[size_t(k)] = 1;
        if (!rs->MoveTo(k) || !rs->GetGeometry(geometry))
            return false;
        const QlGeoLine* line = ChainLineOf(geometry);
        if (!line)
            return false;
        const int c = line->GetPointCount();
        const QlPoint2D* points = line->GetPoints(0);
        if (chain.size() < p + size_t(c) + 2)
            chain.resize(p + size_t(c) + 2);
        for (int j = 0; j < c; ++j)
            chain[p + size_t(j)] = points[forward ? j : c - 1 - j];
        p += size_t(c) - 1;
        chainIDs.push_back(rs->GetID());
        if (!rs->GetFieldValue(fieldName, value))
            value = QlVariant();
        return true;
    };
    // Smooths chain[2 .. p] into a new record of the batch.
    auto finish = [&](size_t p) -> bool {
        if (chainIDs.empty())
            return true;
        chain[0] = chain[1] = chain[2];
        chain[p + 1] = chain[p + 2] = chain[p];
        QlPoint2D* out = nullptr;
        int outCount = 0;
        if (p + 3 > size_t(INT32_MAX) ||
            !QlOpLines::BSpline2Line(chain.data(), int(p + 3), out, outCount, subdivisions))
            return true;
        const bool made = smooth.Make(out, outCount);
        delete[] out;
        if (!made || scratch.recordset->AddNew(&smooth, false) <= 0) {
            smooth.Clear();
            return true;
        }
        smooth.Clear();
        if ((value.GetType() != QlVariant::VarNull && !Written(scratch.recordset->SetFieldValue(fieldName, value))) ||
            !Written(scratch.recordset->Update()))
            return false;
        batchIDs.insert(batchIDs.end(), chainIDs.begin(), chainIDs.end());
        return scratch.recordset->GetRecordCount() <= s_smoothBatch || moveBatch();
    };

    for (int i = 0; ok && i < stores.nodeCount; ++i) {
        TNodeRecord node;
        stores.nodes->ReadAt(&node, unsigned(i), 1);
        chainIDs.clear();
        size_t p = 2;
        if (node.endCount == 1) {
            int32_t r = 0;
            stores.endRefs->ReadAt(&r, unsigned(node.firstEnd), 1);
            // Walk from the free end through nodes of two ends.
            while (r != 0 && std::abs(r) <= n && !visited[size_t(std::abs(r) - 1)]) {
                const int k = std::abs(r) - 1;
                if (!take(k, r > 0, p))
                    break;
                TEndSlot slot;
                (r > 0 ? stores.endSlots : stores.startSlots)->ReadAt(&slot, unsigned(k), 1);
                if (slot.nodeNumber < 1 || slot.nodeNumber > stores.nodeCount)
                    break;
                TNodeRecord next;
                stores.nodes->ReadAt(&next, unsigned(slot.nodeNumber - 1), 1);
                if (next.endCount != 2 || (slot.position != 1 && slot.position != 2) || stores.Failed())
                    break;
                int32_t other = 0;
                stores.endRefs->ReadAt(&other, unsigned(next.firstEnd + 2 - slot.position), 1);
                // The next line runs away from the node: its start there goes forward.
                r = other;
            }
        } else if (node.endCount == 2) {
            int32_t r[2] = {0, 0};
            stores.endRefs->ReadAt(r, unsigned(node.firstEnd), 2);
            if (r[0] == 0 || r[0] != -r[1] || std::abs(r[0]) > n || visited[size_t(std::abs(r[0]) - 1)])
                continue;
            take(std::abs(r[0]) - 1, true, p);
        } else {
            continue;
        }
        ok = finish(p);
    }
    delete geometry;
    const bool storesFailed = stores.Failed();
    stores.Release();
    if (ok && storesFailed) {
        QL_LOG(LogError, 11024);
        ok = false;
    }
    if (ok)
        ok = moveBatch();
    dataset->ReleaseRecordset(rs);
    rs = nullptr;
    if (!arrivedIDs.empty() &&
        !Written(dataset->DeleteRecords(arrivedIDs.data(), int(arrivedIDs.size()))))
        ok = false;
    dataset->SaveInfo();
    return ok;
}

}  // namespace Qel
