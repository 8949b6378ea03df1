// The frame of the preprocessing passes: gathering, runs over the extent or
// its tiles, and the write-back by identifier.
#include "QlTopoIniFrame.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "Base/QlLogFile.h"
#include "Engine/QlDataset.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeometry.h"
#include "QlTopoGlobalFunctions.h"

namespace Qel {

namespace {

// The catalogue ids of the preprocessing's failures.
constexpr int kMsgGather = 30301;      // identifiers or node entries not gathered
constexpr int kMsgRun = 30302;         // a run failed: nothing written
constexpr int kMsgWrite = 30303;       // one record not written back
constexpr int kMsgWriteMemory = 30304; // write-back stopped: memory
constexpr int kMsgWriteQuery = 30305;  // a dataset gave no recordset to write back

bool Finite(const QlRect2D& r)
{
    return std::isfinite(r.left) && std::isfinite(r.right) && std::isfinite(r.top) && std::isfinite(r.bottom);
}

// Serves Gather, which reads only identifiers from the recordset; WriteBack, which needs the
// geometries, uses a default QlQueryDef instead.
QlQueryDef AttributeQuery()
{
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::General;
    def.m_nOptions = QlQueryDef::Attribute;
    return def;
}

}  // namespace

bool QlTopoIniWork::Begin(QlRect2D& rect, double interval, QlArray<QlRecordset*>& recordsets, int sets)
{
    records = 0;
    // A null recordset keeps its slot with 0, so objects[i] goes on matching recordsets[i].
    objects.assign(size_t(std::max(sets, 0)), 0);
    for (int i = 0; i < sets; ++i) {
        QlRecordset* rs = recordsets[i];
        if (!rs)
            continue;
        records += std::max(rs->GetRecordCount(), 0);
        // The object count of the whole dataset, not of this recordset: a tile's recordset may
        // hold fewer records, but the identifier list to be searched covers the dataset.
        objects[size_t(i)] = rs->GetDataset() ? std::max(rs->GetDataset()->GetObjectCount(), 0) : 0;
    }
    rect.Normalize();
    rect.Inflate(interval, interval);
    return Finite(rect);
}

int QlTopoIniReadType(QlDatasetVector* dataset)
{
    const int type = dataset ? int(dataset->GetType()) : 0;
    return type == QlDataset::Point || type == QlDataset::Region ? type : int(QlDataset::Line);
}

int QlTopoIniOrderAlong(QlPoint2D* points, int count, const QlPoint2D& a, const QlPoint2D& b, double tolerance,
                        bool dropEnds)
{
    if (!points || count <= 0)
        return 0;
    if (count > 1) {
        // The sort follows the direction from a to b, so for a = (10, 0) and b = (0, 0) x
        // descends. The form with int bounds is used because count may exceed what a short holds.
        if (std::fabs(b.x - a.x) < 1e-10)
            QlTopoGlobalFunctions::Quick_SortPoints(points, 0, count - 1, 1, a.y < b.y);
        else
            QlTopoGlobalFunctions::Quick_SortPoints(points, 0, count - 1, 0, b.x > a.x);
    }
    // Copies, because EQ takes its points by non-const reference.
    QlPoint2D first = a, last = b;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        QlPoint2D p = points[i];
        if (dropEnds && (QlTopoGlobalFunctions::EQ(p, first, tolerance) || QlTopoGlobalFunctions::EQ(p, last, tolerance)))
            continue;
        // Compares with the last point kept, not the last one seen: on a horizontal segment with
        // tolerance 1, x values 0, 0.6 and 1.2 leave 0 and 1.2. A tolerance that is not positive
        // drops nothing, as EQ is then false.
        if (kept > 0 && QlTopoGlobalFunctions::EQ(p, points[kept - 1], tolerance))
            continue;
        points[kept++] = p;
    }
    return kept;
}

QlTopoIniFrame::QlTopoIniFrame(double interval, int* allocationsLeft)
    : m_interval(interval), m_allocationsLeft(allocationsLeft)
{
}

// Normally finds the list already empty; it matters when an exception other than bad_alloc leaves
// Run with recordsets still open.
QlTopoIniFrame::~QlTopoIniFrame() { ReleaseRun(); }

void QlTopoIniFrame::Allocating()
{
    // Null or negative switches the countdown off. A count of 2 lets two calls pass and throws at
    // the third, and it stays at 0, so later calls throw as well.
    if (!m_allocationsLeft || *m_allocationsLeft < 0)
        return;
    if (*m_allocationsLeft == 0)
        throw std::bad_alloc();
    --*m_allocationsLeft;
}

// 0 means one run with an unrestricted query, which is not the same as 1, one run with a Bounds
// query. 19999 objects give 0, 20000 give 1, and 50000 give ceil(1.58) = 2, hence four tiles.
int QlTopoIniFrame::Tiles() const
{
    if (m_total < kTileObjects)
        return 0;
    return std::max(1, int(std::ceil(std::sqrt(m_total / double(kTileObjects)))));
}

void QlTopoIniFrame::ReleaseRun()
{
    for (int i = 0; i < m_runRecordsets.GetSize(); ++i) {
        QlRecordset* rs = m_runRecordsets[i];
        if (rs && rs->GetDataset())
            rs->GetDataset()->ReleaseRecordset(rs);
    }
    m_runRecordsets.RemoveAll();
}

// Adds to the members, the total and the extent, so it is meant for one call per frame, ahead of
// Run and WriteBack; a second call would also inflate the extent again.
bool QlTopoIniFrame::Gather(const QlArray<QlDatasetVector*>& datasets, const QlArray<int>* orders)
{
    try {
        for (int d = 0; d < datasets.GetSize(); ++d) {
            QlDatasetVector* dataset = datasets[d];
            if (!dataset)
                continue;
            if (!dataset->IsOpen())
                dataset->Open();
            Member member;
            member.dataset = dataset;
            member.type = QlTopoIniReadType(dataset);
            member.order = orders && d < orders->GetSize() ? (*orders)[d] : 0;
            member.count = std::max(dataset->GetObjectCount(), 0);
            if (member.count > 0) {
                QlRect2D bounds = dataset->GetBounds();
                // The union below takes the minimum of left and bottom and the maximum of right
                // and top, which holds only for ordered edges. Bounds that are not finite are left
                // out of the extent, but the dataset remains a member.
                bounds.Normalize();
                if (Finite(bounds)) {
                    if (!m_hasExtent)
                        m_extent = bounds;
                    else {
                        m_extent.left = std::min(m_extent.left, bounds.left);
                        m_extent.right = std::max(m_extent.right, bounds.right);
                        m_extent.bottom = std::min(m_extent.bottom, bounds.bottom);
                        m_extent.top = std::max(m_extent.top, bounds.top);
                    }
                    m_hasExtent = true;
                }
            }
            // Added in 64 bits and capped at INT_MAX, so a huge total cannot turn negative and
            // switch tiling off.
            m_total = int(std::min<long long>(INT_MAX, (long long)m_total + member.count));
            Allocating();
            // The extra entry gives a dataset without objects a valid array as well.
            member.ids.reset(new int[size_t(member.count) + 1]);
            Allocating();
            member.nodes.reset(new QlTopoGridUnitNodesEx[size_t(member.count) + 1]);

            QlRecordset* rs = dataset->Query(AttributeQuery());
            if (!rs) {
                QL_LOG(LogError, kMsgGather);
                return false;
            }
            int read = 0;
            rs->MoveFirst();
            // Bounded by the count the arrays were sized with, so a recordset holding more records
            // cannot write past them.
            for (; read < member.count && !rs->IsEOF(); rs->MoveNext())
                member.ids[read++] = rs->GetID();
            dataset->ReleaseRecordset(rs);
            int* ids = member.ids.get();
            QlTopoGlobalFunctions::Quick_Sort(ids, 0, read - 1);
            // Fewer records than objects: the last identifier fills the
            // rest (none read: a value no record has), so that the list
            // stays ascending.
            const int fill = read > 0 ? ids[read - 1] : INT_MIN;
            // With count 5 and the identifiers 4, 9, 7 read, the list becomes 4, 7, 9, 9, 9.
            std::fill(ids + read, ids + member.count, fill);
            m_members.push_back(std::move(member));
        }
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, kMsgGather);
        return false;
    }
    // Inflated once after the union; inside the loop the margin would grow with each dataset.
    if (m_hasExtent)
        m_extent.Inflate(m_interval, m_interval);
    return true;
}

bool QlTopoIniFrame::Run(const Worker& worker)
{
    if (!m_hasExtent)
        return true;
    const int m = Tiles();
    const int tiles = m == 0 ? 1 : m * m;
    // The divisor is at least 1 because m is 0 for an untiled run.
    const double w = m_extent.Width() / std::max(m, 1), h = m_extent.Height() / std::max(m, 1);
    try {
        for (int k = 0; k < tiles; ++k) {
            QlQueryDef def;
            QlRect2D rect = m_extent;
            if (m > 0) {
                // Tiles go row by row from the top left: for m = 2, k = 3 is column 1, row 1, the
                // bottom right one.
                const int column = k % m, row = k / m;
                rect.left = m_extent.left + column * w;
                rect.top = m_extent.top - row * h;
                // The last column and row take the extent's own edge, so rounding in w and h
                // leaves no strip uncovered.
                rect.right = column == m - 1 ? m_extent.right : rect.left + w;
                rect.bottom = row == m - 1 ? m_extent.bottom : rect.top - h;
                // Records within the interval of the tile take part too, so
                // that close pairs on either side of a tile border meet.
                def.m_nQueryType = QlQueryDef::Bounds;
                def.m_bounds = rect;
                def.m_bounds.Inflate(m_interval, m_interval);
            }
            QlArray<QlTopoGridUnitNodesEx*> nodes;
            QlArray<int*> ids;
            QlArray<int> orders;
            for (Member& member : m_members) {
                if (member.count <= 0)
                    continue;
                QlRecordset* rs = member.dataset->Query(def);
                if (!rs) {
                    QL_LOG(LogError, kMsgRun);
                    ReleaseRun();
                    return false;
                }
                if (rs->GetRecordCount() <= 0) {
                    member.dataset->ReleaseRecordset(rs);
                    continue;
                }
                // Kept in a member so that the error paths can release it. The lists grow together
                // and skip datasets without records here, so their indexes are not those of
                // m_members.
                m_runRecordsets.Add(rs);
                nodes.Add(member.nodes.get());
                ids.Add(member.ids.get());
                orders.Add(member.order);
            }
            bool ok = true;
            if (m_runRecordsets.GetSize() > 0) {
                Allocating();
                // The points and node entries carry over from tile to tile. Entries refer to
                // points by index, so clearing or reordering m_points between runs would make
                // earlier entries point elsewhere.
                ok = worker(rect, m_runRecordsets, nodes, m_points, ids, orders);
            }
            ReleaseRun();
            if (!ok) {
                QL_LOG(LogError, kMsgRun);
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        ReleaseRun();
        QL_LOG(LogError, kMsgRun);
        return false;
    }
    return true;
}

bool QlTopoIniFrame::WriteBack(const Rebuild& rebuild)
{
    bool ok = true;
    QlGeometry* geometry = nullptr;
    for (Member& member : m_members) {
        if (member.count <= 0)
            continue;
        bool any = false;
        // Stops at the first filled entry; a dataset with none is not queried at all.
        for (int j = 0; j < member.count && !any; ++j)
            any = member.nodes[j].segmentNumbers.GetSize() > 0;
        if (!any)
            continue;
        QlRecordset* rs = member.dataset->Query(QlQueryDef());
        if (!rs) {
            QL_LOG(LogError, kMsgWriteQuery);
            ok = false;
            continue;
        }
        bool stop = false;
        if (rs->GetRecordCount() > 0) {
            for (rs->MoveFirst(); !rs->IsEOF() && !stop; rs->MoveNext()) {
                // Finds the entry by identifier, so the record order of this query need not match
                // the earlier ones. With identifiers 4, 7, 9, record 7 uses nodes[1]; an
                // identifier not gathered gives -1 and is passed over.
                const int position = QlTopoGlobalFunctions::FindIndex(rs->GetID(), member.ids.get(), member.count);
                if (position < 0)
                    continue;
                QlTopoGridUnitNodesEx& nodes = member.nodes[position];
                // The entry is tested first, so records with nothing to change cost no geometry
                // read.
                if (nodes.segmentNumbers.GetSize() == 0 || !rs->GetGeometry(geometry) || !geometry)
                    continue;
                std::unique_ptr<QlGeometry> made;
                Rebuilt result = Unchanged;
                try {
                    Allocating();
                    result = rebuild(member, *geometry, nodes, m_points, made);
                } catch (const std::bad_alloc&) {
                    // An allocation failure thrown by the rebuild takes the same path as one it
                    // reports itself.
                    result = OutOfMemory;
                }
                if (result == OutOfMemory) {
                    QL_LOG(LogError, kMsgWriteMemory);
                    ok = false;
                    stop = true;
                    break;
                }
                if (result == Unchanged)
                    continue;
                // A null made means the rebuild altered geometry in place, so that object is
                // written.
                QlGeometry& written = made ? *made : *geometry;
                rs->Edit();
                rs->SetGeometry(written);
                // A refused record is cancelled and logged but leaves ok true; only a missing
                // recordset or lack of memory makes the result false.
                if (rs->Update() < 0) {
                    rs->CancelUpdate();
                    QL_LOG(LogError, kMsgWrite);
                }
            }
        }
        // Reached after an early stop too, so the recordset is given back before the outer loop
        // ends.
        member.dataset->ReleaseRecordset(rs);
        if (stop)
            break;
    }
    delete geometry;
    return ok;
}

}  // namespace Qel
