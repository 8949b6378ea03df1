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

// The two stores of node identification, released at the end of the
// scope, and the place of every line end in them.
struct ChainStores {
    explicit ChainStores(QlTopoBuild* owner, void (QlTopoBuild::*release)(QlTopoFile**))
        : owner(owner), release(release)
    {
    }
    ~ChainStores() { Release(); }
    void Release()
    {
        for (QlTopoFile** store : {&nodes, &endRefs})
            if (*store)
                (owner->*release)(store);
    }
    bool Failed() const { return (nodes && nodes->Failed()) || (endRefs && endRefs->Failed()); }
    // The slots of the ends of the n lines, read off the nodes' lists (a
    // line not read keeps zeros); false when a store fails or memory is short.
    bool MakeSlots(int n)
    {
        try {
            startSlots.assign(size_t(n), TEndSlot{0, 0});
            endSlots.assign(size_t(n), TEndSlot{0, 0});
            std::vector<int32_t> refs;
            for (int i = 0; i < nodeCount; ++i) {
                TNodeRecord node;
                nodes->ReadAt(&node, unsigned(i), 1);
                if (node.endCount <= 0)
                    continue;
                refs.resize(size_t(node.endCount));
                endRefs->ReadAt(refs.data(), unsigned(node.firstEnd), unsigned(node.endCount));
                for (size_t e = 0; e < refs.size(); ++e) {
                    const int64_t k = std::abs(int64_t(refs[e])) - 1;
                    if (refs[e] != 0 && k < n)
                        (refs[e] > 0 ? startSlots : endSlots)[size_t(k)] = {i + 1, int32_t(e) + 1};
                }
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        return !Failed();
    }

    QlTopoBuild* owner;
    void (QlTopoBuild::*release)(QlTopoFile**);
    QlTopoFile* nodes = nullptr;
    QlTopoFile* endRefs = nullptr;
    int nodeCount = 0;
    // By line: the node (1-based) and place in its list (1-based) of its
    // start and of its end.
    std::vector<TEndSlot> startSlots, endSlots;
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
    if (!TopoEditNodesIdentify(lines, &stores.nodes, &stores.endRefs, stores.nodeCount, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, false))
        return false;
    lines->Open();
    const int n = lines->GetObjectCount();
    if (n <= 0)
        return false;
    if (!stores.MakeSlots(n)) {
        QL_LOG(LogError, 11024);
        return false;
    }

    // The lines at nodes of two ends of different lines; -1 for the others.
    std::vector<int32_t> slotOf;
    std::vector<std::vector<QlPoint2D>> points;  // by slot, the line as joined so far
    std::vector<int> ids;                        // by slot
    std::vector<unsigned char> deleted, dirty;   // by slot
    // By slot: the lines joined into it, as a list through absorbedNext.
    std::vector<int32_t> absorbedHead, absorbedTail, absorbedNext;
    try {
        slotOf.assign(size_t(n), -1);
        int32_t slots = 0;
        for (int i = 0; i < stores.nodeCount; ++i) {
            TNodeRecord node;
            stores.nodes->ReadAt(&node, unsigned(i), 1);
            if (node.endCount != 2)
                continue;
            int32_t r[2] = {0, 0};
            stores.endRefs->ReadAt(r, unsigned(node.firstEnd), 2);
            if (r[0] == 0 || r[1] == 0 || r[0] == -r[1])
                continue;
            for (int32_t ref : r) {
                const int64_t k = std::abs(int64_t(ref)) - 1;
                if (k < n && slotOf[size_t(k)] < 0)
                    slotOf[size_t(k)] = slots++;
            }
        }
        points.resize(size_t(slots));
        ids.assign(size_t(slots), 0);
        deleted.assign(size_t(slots), 1);  // until read
        dirty.assign(size_t(slots), 0);
        absorbedHead.assign(size_t(slots), -1);
        absorbedTail.assign(size_t(slots), -1);
        absorbedNext.assign(size_t(slots), -1);
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        return false;
    }
    if (stores.Failed()) {
        QL_LOG(LogError, 11024);
        return false;
    }
    QlRecordset* rs = lines->Query(QlQueryDef());
    if (!rs)
        return false;
    QlGeometry* geometry = nullptr;
    // One walk reads the lines of those nodes: a line of one part each.
    try {
        rs->MoveFirst();
        for (int k = 0; k < n && !rs->IsEOF(); ++k, rs->MoveNext()) {
            const int32_t slot = slotOf[size_t(k)];
            if (slot < 0 || !rs->GetGeometry(geometry))
                continue;
            const QlGeoLine* l = ChainLineOf(geometry);
            if (!l || l->GetSubCount() != 1)
                continue;
            const QlPoint2D* p = l->GetPoints(0);
            points[size_t(slot)].assign(p, p + l->GetPointCount());
            ids[size_t(slot)] = rs->GetID();
            deleted[size_t(slot)] = 0;
        }
    } catch (const std::bad_alloc&) {
        delete geometry;
        lines->ReleaseRecordset(rs);
        QL_LOG(LogError, 11024);
        return false;
    }
    delete geometry;
    geometry = nullptr;

    // The joins, node after node, on the lines in memory.
    std::vector<QlPoint2D> joined;
    for (int i = 0; i < stores.nodeCount; ++i) {
        TNodeRecord node;
        stores.nodes->ReadAt(&node, unsigned(i), 1);
        if (node.endCount != 2)
            continue;
        int32_t r[2] = {0, 0};
        stores.endRefs->ReadAt(r, unsigned(node.firstEnd), 2);
        if (r[0] == 0 || r[1] == 0 || r[0] == -r[1] || stores.Failed())
            continue;
        const int ka = std::abs(r[0]) - 1, kb = std::abs(r[1]) - 1;
        if (ka >= n || kb >= n)
            continue;
        const int32_t sa = slotOf[size_t(ka)], sb = slotOf[size_t(kb)];
        if (sa < 0 || sb < 0 || deleted[size_t(sa)] || deleted[size_t(sb)])
            continue;
        // A from its far end to the node, then B beyond the node.
        const std::vector<QlPoint2D>& pa = points[size_t(sa)];
        std::vector<QlPoint2D>& pb = points[size_t(sb)];
        const size_t ca = pa.size(), cb = pb.size();
        if (ca + cb < 3)
            continue;
        joined.clear();
        joined.reserve(ca + cb - 1);
        if (r[0] > 0)
            joined.insert(joined.end(), pa.rbegin(), pa.rend());
        else
            joined.insert(joined.end(), pa.begin(), pa.end());
        if (r[1] > 0)
            joined.insert(joined.end(), pb.begin() + 1, pb.end());
        else
            joined.insert(joined.end(), pb.rbegin() + 1, pb.rend());
        pb.swap(joined);
        std::vector<QlPoint2D>().swap(points[size_t(sa)]);
        deleted[size_t(sa)] = 1;
        dirty[size_t(sb)] = 1;
        // B takes A and the lines joined into A.
        const int32_t head = absorbedHead[size_t(sa)] >= 0 ? absorbedHead[size_t(sa)] : sa;
        if (absorbedHead[size_t(sa)] >= 0)
            absorbedNext[size_t(absorbedTail[size_t(sa)])] = sa;
        if (absorbedHead[size_t(sb)] < 0)
            absorbedHead[size_t(sb)] = head;
        else
            absorbedNext[size_t(absorbedTail[size_t(sb)])] = head;
        absorbedTail[size_t(sb)] = sa;

        // The joined line lives in B's record, from A's far end to B's far end.
        const TEndSlot farA = (r[0] > 0 ? stores.endSlots : stores.startSlots)[size_t(ka)];
        const TEndSlot farB = (r[1] > 0 ? stores.endSlots : stores.startSlots)[size_t(kb)];
        const int32_t refs[2] = {+(kb + 1), -(kb + 1)};
        const TEndSlot* far[2] = {&farA, &farB};
        for (int e = 0; e < 2; ++e) {
            const TEndSlot& slot = *far[e];
            if (slot.nodeNumber < 1 || slot.nodeNumber > stores.nodeCount)
                continue;
            TNodeRecord farNode;
            stores.nodes->ReadAt(&farNode, unsigned(slot.nodeNumber - 1), 1);
            if (farNode.endCount == 2 && slot.position >= 1 && slot.position <= 2)
                stores.endRefs->WriteAt(&refs[e], unsigned(farNode.firstEnd + slot.position - 1), 1);
        }
        stores.startSlots[size_t(kb)] = farA;
        stores.endSlots[size_t(kb)] = farB;
    }
    const bool storesFailed = stores.Failed();
    stores.Release();
    if (storesFailed) {
        lines->ReleaseRecordset(rs);
        QL_LOG(LogError, 11024);
        return false;
    }

    // One walk writes every joined line once (a query by identifiers of
    // many lines costs more than the walk); the lines joined into one go
    // once it is written.
    bool ok = true;
    std::vector<int> doomed;
    QlGeoLine line;
    rs->MoveFirst();
    for (int k = 0; ok && k < n && !rs->IsEOF(); ++k, rs->MoveNext()) {
        const int32_t slot = slotOf[size_t(k)];
        if (slot < 0 || !dirty[size_t(slot)] || deleted[size_t(slot)])
            continue;
        const std::vector<QlPoint2D>& p = points[size_t(slot)];
        if (rs->GetID() != ids[size_t(slot)] || !line.Make(p.data(), int(p.size())))
            continue;
        if (!Written(rs->Edit()) || !Written(rs->SetGeometry(line)) || !Written(rs->Update())) {
            rs->CancelUpdate();
            ok = false;
            break;
        }
        for (int32_t a = absorbedHead[size_t(slot)]; a >= 0; a = absorbedNext[size_t(a)]) {
            doomed.push_back(ids[size_t(a)]);
            if (a == absorbedTail[size_t(slot)])
                break;
        }
    }
    lines->ReleaseRecordset(rs);
    if (!doomed.empty() && !Written(lines->DeleteRecords(doomed.data(), int(doomed.size()))))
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
    if (!TopoEditNodesIdentify(dataset, &stores.nodes, &stores.endRefs, stores.nodeCount, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, false))
        return false;
    dataset->Open();
    const int n = dataset->GetObjectCount();
    if (n <= 0)
        return false;
    if (!stores.MakeSlots(n)) {
        QL_LOG(LogError, 11024);
        return false;
    }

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

    // The ref of the line after the line k, entered at the end of ref r, on
    // a walk from a free end: 0 at a node not of two ends.
    auto nextRef = [&](int k, int32_t r) -> int32_t {
        const TEndSlot slot = (r > 0 ? stores.endSlots : stores.startSlots)[size_t(k)];
        if (slot.nodeNumber < 1 || slot.nodeNumber > stores.nodeCount)
            return 0;
        TNodeRecord next;
        stores.nodes->ReadAt(&next, unsigned(slot.nodeNumber - 1), 1);
        if (next.endCount != 2 || (slot.position != 1 && slot.position != 2) || stores.Failed())
            return 0;
        int32_t other = 0;
        stores.endRefs->ReadAt(&other, unsigned(next.firstEnd + 2 - slot.position), 1);
        // The next line runs away from the node: its start there goes forward.
        return other;
    };
    // The lines of the chains, by position: every line on a walk from a
    // free end (unreadable lines not yet stopping it) and every closed line
    // alone at its node; read in one walk over the records.
    std::vector<unsigned char> visited;
    std::vector<int32_t> slotOf;
    std::vector<int64_t> firstPoint;  // by slot; -1 for a line not read
    std::vector<int32_t> pointCount;  // by slot
    std::vector<QlPoint2D> points;
    std::vector<int> ids;
    std::vector<QlVariant> values;
    try {
        visited.assign(size_t(n), 0);
        slotOf.assign(size_t(n), -1);
        int32_t slots = 0;
        auto mark = [&](int k) {
            if (slotOf[size_t(k)] < 0)
                slotOf[size_t(k)] = slots++;
        };
        for (int i = 0; i < stores.nodeCount; ++i) {
            TNodeRecord node;
            stores.nodes->ReadAt(&node, unsigned(i), 1);
            if (node.endCount == 1) {
                int32_t r = 0;
                stores.endRefs->ReadAt(&r, unsigned(node.firstEnd), 1);
                while (r != 0 && std::abs(r) <= n && !visited[size_t(std::abs(r) - 1)]) {
                    const int k = std::abs(r) - 1;
                    visited[size_t(k)] = 1;
                    mark(k);
                    r = nextRef(k, r);
                }
            } else if (node.endCount == 2) {
                int32_t r[2] = {0, 0};
                stores.endRefs->ReadAt(r, unsigned(node.firstEnd), 2);
                if (r[0] != 0 && r[0] == -r[1] && std::abs(r[0]) <= n)
                    mark(std::abs(r[0]) - 1);
            }
        }
        visited.assign(size_t(n), 0);
        firstPoint.assign(size_t(slots), -1);
        pointCount.assign(size_t(slots), 0);
        ids.assign(size_t(slots), 0);
        values.resize(size_t(slots));
        // The walk of node identification's order: the lines of the chains read.
        QlRecordset* rs = dataset->Query(QlQueryDef());
        if (!rs)
            return false;
        QlGeometry* geometry = nullptr;
        struct Drop {
            QlDatasetVector* dataset;
            QlRecordset* rs;
            QlGeometry*& geometry;
            ~Drop()
            {
                delete geometry;
                dataset->ReleaseRecordset(rs);
            }
        } drop{dataset, rs, geometry};
        rs->MoveFirst();
        for (int k = 0; k < n && !rs->IsEOF(); ++k, rs->MoveNext()) {
            const int32_t slot = slotOf[size_t(k)];
            if (slot < 0 || !rs->GetGeometry(geometry))
                continue;
            const QlGeoLine* line = ChainLineOf(geometry);
            if (!line)
                continue;
            firstPoint[size_t(slot)] = int64_t(points.size());
            pointCount[size_t(slot)] = line->GetPointCount();
            points.insert(points.end(), line->GetPoints(0), line->GetPoints(0) + line->GetPointCount());
            ids[size_t(slot)] = rs->GetID();
            if (!rs->GetFieldValue(fieldName, values[size_t(slot)]))
                values[size_t(slot)] = QlVariant();
        }
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        return false;
    }
    if (stores.Failed()) {
        QL_LOG(LogError, 11024);
        return false;
    }
    // The chain's points from index 2 on; the ids of its lines; the ids of
    // the lines whose new records wait in the batch, and of those whose new
    // records arrived in the dataset.
    std::vector<QlPoint2D> chain(4);
    std::vector<int> chainIDs, batchIDs, arrivedIDs;
    QlGeoLine smooth;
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
        const int32_t slot = slotOf[size_t(k)];
        if (slot < 0 || firstPoint[size_t(slot)] < 0)
            return false;
        const size_t c = size_t(pointCount[size_t(slot)]);
        const QlPoint2D* line = points.data() + firstPoint[size_t(slot)];
        if (chain.size() < p + c + 2)
            chain.resize(p + c + 2);
        for (size_t j = 0; j < c; ++j)
            chain[p + j] = line[forward ? j : c - 1 - j];
        p += c - 1;
        chainIDs.push_back(ids[size_t(slot)]);
        value = values[size_t(slot)];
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
        // The spline meets the chain's ends up to rounding: take them as they are.
        if (outCount >= 2) {
            out[0] = chain[2];
            out[outCount - 1] = chain[p];
        }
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
                r = nextRef(k, r);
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
    const bool storesFailed = stores.Failed();
    stores.Release();
    if (ok && storesFailed) {
        QL_LOG(LogError, 11024);
        ok = false;
    }
    if (ok)
        ok = moveBatch();
    if (!arrivedIDs.empty() &&
        !Written(dataset->DeleteRecords(arrivedIDs.data(), int(arrivedIDs.size()))))
        ok = false;
    dataset->SaveInfo();
    return ok;
}

}  // namespace Qel
