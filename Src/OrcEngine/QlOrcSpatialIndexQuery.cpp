// QlOrcSpatialIndex: the R-tree's spatial query and the extraction of leaf
// entries for a display rectangle.
#include "OrcEngine/QlOrcSpatialIndex.h"

#include "Algorithm/QlOpLines.h"
#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Engine/QlDBRTree.h"
#include "Engine/QlDBRTreeNodeItems.h"
#include "Engine/QlMaybeItems.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcQueryShape.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgNoTree = 24337;
const int kMsgLeafRefused = 24339;
const int kMsgBadQuery = 24342;
const int kMsgNoTempTable = 29189;
const int kBatchRows = 8192;
const double kTestTolerance = 1e-10;


using QlOrcQueryShape::EmptyLists;
using QlOrcQueryShape::Shape;

// An integer rectangle of the tree mapped back to map coordinates.
QlRect2D FromSpace(const QlDBRTree& tree, const QlRectUInt& r)
{
    // One scale, taken from the longer side, serves both axes, so proportions are kept: with
    // bounds 1000 wide and 500 high, 4294967295 stands for 1000 units and the height uses only
    // half of the integer range. Vertical values count up from the bottom edge.
    const QlRect2D& b = tree.GetBound();
    const double scale = std::max(b.Width(), b.Height()) / 4294967295.0;
    return QlRect2D(r.left * scale + b.left, r.top * scale + b.bottom, r.right * scale + b.left,
                    r.bottom * scale + b.bottom);
}

// Where a record's rectangle falls against the query: 0 outside, 1
// candidate (with the group's geometry for a region: part of it, or all),
// 3 inside.
struct Sorted {
    // References to the caller's result lists, so a sorted id lands there at once. Ids of a kind
    // the option did not ask for are dropped; candidates do not pass through here.
    QlArray<int>& ids;
    QlArray<int>& outside;
    bool wantInside, wantOutside;
    void Inside(int id)
    {
        if (wantInside)
            ids.Add(id);
    }
    void Outside(int id)
    {
        if (wantOutside)
            outside.Add(id);
    }
};

}  // namespace

// Any code from LoadRTreeLeaf other than 0 fails the read, a missing row included, because a query
// that passes over a leaf would give an incomplete answer. ReadLeaf, which serves the upkeep,
// takes a missing row as an empty leaf instead.
bool QlOrcSpatialIndex::ReadQueryLeaf(int leafID, QlDBRTreeNodeItems& items)
{
    items.m_items.RemoveAll();
    QlMemoryStream stream;
    if (!stream.Open(QlStreamStore, 256))
        return false;
    const int code = LoadRTreeLeaf(leafID, stream);
    if (code != 0 || stream.GetStatus() != QlStreamOK) {
        QL_LOG(LogError, kMsgLeafRefused);
        return false;
    }
    return LeafEntries(static_cast<const unsigned char*>(stream.GetData()), stream.GetLength(), items);
}

// Zero bytes are a valid leaf without entries. Bytes that do not parse leave items empty, so a
// half-loaded leaf does not reach the caller.
bool QlOrcSpatialIndex::LeafEntries(const unsigned char* data, unsigned long long length, QlDBRTreeNodeItems& items)
{
    items.m_items.RemoveAll();
    bool sound = true;
    if (length > 0) {
        QlMemoryStream reader;
        sound = reader.Open(QlStreamLoad, static_cast<unsigned int>(length), const_cast<unsigned char*>(data)) &&
                items.Load(reader);
    }
    if (!sound) {
        items.m_items.RemoveAll();
        QL_LOG(LogError, kMsgLeafRefused);
    }
    return sound;
}

bool QlOrcSpatialIndex::FetchIDs(const QlString& sql, QlArray<int>& out)
{
    QlArray<QlOCIBind> none;
    return FetchIDs(sql, none, out);
}

// Appends the first column of the rows to out and skips nulls. out is not emptied first, and after
// a failure it may hold ids from batches already read, so the caller has to look at the result
// before using it. m_pDataset must be set before the call.
bool QlOrcSpatialIndex::FetchIDs(const QlString& sql, QlArray<QlOCIBind>& binds, QlArray<int>& out)
{
    QlOCIConnection* connection = m_pDataset->GetConnection();
    if (!connection)
        return false;
    std::vector<int32_t> buffer(kBatchRows);
    std::vector<short> indicators(kBatchRows);
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.Bind(binds);
        cursor.DefineByPos(1, buffer.data(), 4, indicators.data(), SQLT_INT);
        cursor.Execute(0, __FILE__, __LINE__);
        long long read = 0;
        for (bool last = false; !last;) {
            const int got = cursor.FetchBatch(kBatchRows, read, last);
            for (int i = 0; i < got; ++i)
                if (indicators[static_cast<size_t>(i)] >= 0)
                    out.Add(buffer[static_cast<size_t>(i)]);
            read += got;
        }
        cursor.Close();
    } catch (QlException&) {
        m_pDataset->CheckError();
        cursor.Close();
        return false;
    }
    return true;
}

// Tests the leaf's rectangle first, so that a leaf the query misses needs no test of its entries.
// For a region an entry can be inside, outside or a candidate; for other queries it is a candidate
// or outside, never inside. The three lists are emptied on entry and again when a leaf fails, so
// the caller does not see a partial answer.
unsigned char QlOrcSpatialIndex::GetIDsInLeaf(QlGeometry* geometry, QlArray<int> leafIDs, QlArray<int>& ids,
                                              QlMaybeItems& maybeItems, QlArray<int>& outsideIDs,
                                              SpatialQueryOption option)
{
    EmptyLists(ids, maybeItems, outsideIDs);
    QlOrcDatasetVector* d = Target();
    if (!d || !geometry)
        return 0;
    QlDBRTree* tree = d->m_pRTree;
    if (!tree) {
        QL_LOG(LogError, kMsgNoTree);
        return 0;
    }
    const Shape shape(geometry);
    Sorted sorted{ids, outsideIDs, (option & SpatialInside) != 0, (option & SpatialOutside) != 0};
    for (int leaf : leafIDs) {
        QlDBRTreeNodeItems items;
        QlRectUInt leafSpace;
        if (!ReadQueryLeaf(leaf, items) || !tree->GetLeafBounds(leaf, leafSpace)) {
            EmptyLists(ids, maybeItems, outsideIDs);
            return 0;
        }
        QlRect2D leafRect = FromSpace(*tree, leafSpace);
        std::unique_ptr<QlGeometry> groupGeometry;
        QlArray<int> group;
        auto allOutside = [&] {
            for (const QlDBRTreeNodeItem& item : items.m_items)
                sorted.Outside(item.m_nID);
        };
        if (shape.Dimension() == 2) {
            QlGeoRegion part;
            // A result of 0 means no contact, 1 that part holds the common piece, 3 that the
            // rectangle lies within the region. With another result the group keeps a copy of the
            // whole query geometry.
            const int r = QlGeoOperator::IsIntersectRegionWithRect(geometry, leafRect, part, kTestTolerance);
            if (r == 0) {
                allOutside();
                continue;
            }
            // A leaf inside the region gives its candidates (entries without
            // area) no geometry.
            if (r != 3)
                groupGeometry.reset(
                    QlGeoFactory::CloneGeometry(r == 1 ? static_cast<QlGeometry*>(&part) : geometry));
            // Entries are tested against the query region itself: its part
            // in the leaf is the candidates' geometry only.
            for (const QlDBRTreeNodeItem& item : items.m_items) {
                QlRect2D entry = FromSpace(*tree, item.GetBound());
                QlGeoRegion scratch;
                const int t = QlGeoOperator::IsIntersectRegionWithRect(geometry, entry, scratch, kTestTolerance);
                if (t == 0)
                    sorted.Outside(item.m_nID);
                else if (t == 3)
                    sorted.Inside(item.m_nID);
                else
                    group.Add(item.m_nID);
            }
        } else {
            if (!shape.Meets(leafRect)) {
                allOutside();
                continue;
            }
            if (shape.Dimension() == 1) {
                // A successful Clip hands over a new geometry, which groupGeometry then owns.
                // Otherwise a copy of the whole line stands in for the piece, and whatever Clip
                // left behind is deleted here.
                QlGeometry* clipped = nullptr;
                const bool clippedOk = QlGeoOperator::Clip(geometry, leafRect, clipped, 1) != 0 && clipped;
                groupGeometry.reset(clippedOk ? clipped : QlGeoFactory::CloneGeometry(geometry));
                if (!clippedOk)
                    delete clipped;
            }
            // The entries are tested against the whole query: a part of the
            // line the clip left out never decides.
            for (const QlDBRTreeNodeItem& item : items.m_items) {
                if (shape.Meets(FromSpace(*tree, item.GetBound())))
                    group.Add(item.m_nID);
                else
                    sorted.Outside(item.m_nID);
            }
        }
        // Only a leaf with candidates makes an item, and release passes the geometry on to it;
        // without candidates the unique_ptr frees it. The geometry is null when the leaf lies
        // inside the region or the query is neither region nor line.
        if (group.GetSize() > 0)
            maybeItems.Add(QlMaybeItem(groupGeometry.release(), group));
    }
    ids.FreeExtra();
    outsideIDs.FreeExtra();
    return 1;
}

// Answers in up to three steps. The leaves that the query's rectangle touches go through
// GetIDsInLeaf; with SpatialOutside the entries of the remaining leaves are added as outside; at
// index level 5 the records keyed outside the leaves are tested from the dataset's own table. A
// failure in any step empties the three lists and returns 0.
unsigned char QlOrcSpatialIndex::RTreeSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                                   QlArray<int>& outsideIDs, SpatialQueryOption option, double)
{
    EmptyLists(ids, maybeItems, outsideIDs);
    QlOrcDatasetVector* d = Target();
    if (!d || d->GetInfo()->GetIndexType() != IndexRTree)
        return 0;
    QlDBRTree* tree = d->m_pRTree;
    if (!tree) {
        QL_LOG(LogError, kMsgNoTree);
        return 0;
    }
    if (!geometry || !Shape(geometry).IsSound()) {
        QL_LOG(LogError, kMsgBadQuery);
        return 0;
    }
    const QlRect2D index = d->GetIndexBounds();
    const QlRect2D& b = geometry->GetBounds();
    const QlRect2D q(std::max(b.left, index.left), std::min(b.top, index.top), std::min(b.right, index.right),
                     std::max(b.bottom, index.bottom));
    // The negated form also turns away a NaN corner of the query, since its comparisons are false.
    // A query that misses the index bounds ends here with 0 and empty lists.
    if (!(q.left <= q.right && q.bottom <= q.top))
        return 0;
    QlRectUInt mapped;
    QlArray<int> inside, overlapping;
    tree->Query(q, mapped, inside, overlapping);
    // Every leaf in the rectangle is examined, whatever the query's kind.
    QlArray<int> examined = overlapping;
    examined.Append(inside);
    if (!GetIDsInLeaf(geometry, examined, ids, maybeItems, outsideIDs, option))
        return 0;

    QlOCIConnection* connection = d->GetConnection();
    QlOrcDataSource* source = static_cast<QlOrcDataSource*>(d->GetDataSource());
    if (!connection || !source) {
        EmptyLists(ids, maybeItems, outsideIDs);
        return 0;
    }
    const QlString schema = d->GetSchema();
    if (option & SpatialOutside) {
        const int number = source->GetFreeTempTableID();
        if (number < 0) {
            QL_LOG(LogError, kMsgNoTempTable);
            EmptyLists(ids, maybeItems, outsideIDs);
            return 0;
        }
        // The temporary table stays marked as taken until the leaves have been listed and read.
        // The flag is cleared below before the result is looked at, so success and failure both
        // give it back.
        source->SetTempTableEngrossedFlag(number, 1);
        QlString temp, sql;
        temp.Format("VnID_tmp%d", number);
        bool ok = true;
        QlOCICursor cursor(connection);
        try {
            // Emptied by DELETE: a DDL statement would end the caller's
            // transaction.
            sql.Format("Delete from %s.%s", schema.Cstr(), temp.Cstr());
            cursor.Open();
            cursor.Prepare(sql);
            cursor.Execute(1, __FILE__, __LINE__);
            cursor.Close();
            if (examined.GetSize() > 0) {
                sql.Format("Insert Into %s.%s(VnID) Values(:VnID)", schema.Cstr(), temp.Cstr());
                // Zero indicators send the ids as values, not as nulls. A single null in the table
                // would make the NOT IN below true for no row, and the other leaves would not be
                // found.
                std::vector<short> present(kBatchRows, 0);
                for (int first = 0; first < examined.GetSize(); first += kBatchRows) {
                    // The last piece is the shorter one: 20000 leaves go in as 8192, 8192 and
                    // 3616.
                    const int n = std::min(kBatchRows, examined.GetSize() - first);
                    cursor.Open();
                    cursor.Prepare(sql);
                    cursor.BindByPos(1, examined.GetData() + first, 4, present.data(), SQLT_INT);
                    cursor.Execute(n, __FILE__, __LINE__);
                    cursor.Close();
                }
            }
        } catch (QlException&) {
            d->CheckError();
            cursor.Close();
            ok = false;
        }
        // The leaves that were not examined; with nothing examined the temporary table is empty
        // and this is every leaf. Their entries count as outside without a test, as the tree did
        // not list these leaves for the query's rectangle.
        QlArray<int> others;
        if (ok) {
            // The trunk (row 0) is never a leaf.
            sql.Format("Select ID from %s.%s where ID <> 0 and ID not in (select VnID from %s.%s) order by ID",
                       schema.Cstr(), d->GetIndexTableName().Cstr(), schema.Cstr(), temp.Cstr());
            ok = FetchIDs(sql, others);
        }
        for (int i = 0; ok && i < others.GetSize(); ++i) {
            QlDBRTreeNodeItems items;
            ok = ReadQueryLeaf(others[i], items);
            for (const QlDBRTreeNodeItem& item : items.m_items)
                outsideIDs.Add(item.m_nID);
        }
        source->SetTempTableEngrossedFlag(number, 0);
        if (!ok) {
            EmptyLists(ids, maybeItems, outsideIDs);
            return 0;
        }
    }

    // AddEntry sets level 5 when a record fits no leaf, and a build sets it back to 0, so a
    // freshly built index does without this scan of the table.
    if (d->GetInfo()->m_nIndexLevel == 5) {
        // The records kept outside the leaves, tested by their rectangles
        // as leaf entries are.
        QlString sql;
        // Records held by a leaf have key -2, and a null key fails the comparison, so this picks
        // only the records with a grid key.
        sql.Format("Select VnID, VnSDRIW, VnSDRIN, VnSDRIE, VnSDRIS from %s.%s where VnKey>=0 ", schema.Cstr(),
                   d->GetTableName().Cstr());
        const Shape shape(geometry);
        Sorted sorted{ids, outsideIDs, (option & SpatialInside) != 0, (option & SpatialOutside) != 0};
        std::vector<int32_t> rowIds(kBatchRows);
        std::vector<double> values(4 * static_cast<size_t>(kBatchRows));
        std::vector<short> indicators(5 * static_cast<size_t>(kBatchRows));
        QlOCICursor cursor(connection);
        try {
            cursor.Open();
            cursor.Prepare(sql);
            cursor.DefineByPos(1, rowIds.data(), 4, indicators.data(), SQLT_INT);
            for (int k = 0; k < 4; ++k)
                cursor.DefineByPos(k + 2, &values[static_cast<size_t>(k) * kBatchRows], 8,
                                   &indicators[static_cast<size_t>(k + 1) * kBatchRows], SQLT_FLT);
            cursor.Execute(0, __FILE__, __LINE__);
            long long read = 0;
            for (bool last = false; !last;) {
                const int got = cursor.FetchBatch(kBatchRows, read, last);
                for (int i = 0; i < got; ++i) {
                    if (indicators[static_cast<size_t>(i)] < 0)
                        continue;
                    const int id = rowIds[static_cast<size_t>(i)];
                    // Corner value k of the current row: v(1) of row 7 is values[8199], as each
                    // column takes 8192 places.
                    auto v = [&](int k) { return values[static_cast<size_t>(k) * kBatchRows + i]; };
                    QlRect2D entry(v(0), v(1), v(2), v(3));
                    if (shape.Dimension() == 2) {
                        // part lives only for this row, so the item is given a clone. Result 1
                        // hands on the common piece; a result other than 0, 1 or 3 hands on a copy
                        // of the whole query geometry.
                        QlGeoRegion part;
                        const int r = QlGeoOperator::IsIntersectRegionWithRect(geometry, entry, part, kTestTolerance);
                        QlArray<int> one;
                        one.Add(id);
                        if (r == 0)
                            sorted.Outside(id);
                        else if (r == 3)
                            sorted.Inside(id);
                        else
                            maybeItems.Add(QlMaybeItem(
                                QlGeoFactory::CloneGeometry(r == 1 ? static_cast<QlGeometry*>(&part) : geometry), one));
                    } else if (shape.Meets(entry)) {
                        QlArray<int> one;
                        one.Add(id);
                        maybeItems.Add(QlMaybeItem(nullptr, one));
                    } else {
                        sorted.Outside(id);
                    }
                }
                read += got;
            }
            cursor.Close();
        } catch (QlException&) {
            d->CheckError();
            cursor.Close();
            EmptyLists(ids, maybeItems, outsideIDs);
            return 0;
        }
    }
    ids.FreeExtra();
    outsideIDs.FreeExtra();
    return 1;
}

// Collects record ids for display from leaves the caller has already chosen. Entries of inside
// leaves are taken without a rectangle test, those of overlapping leaves must meet rect. With
// thinning, crowded leaves are sampled and small entries dropped, so the result is a selection and
// not the full set. A leaf that cannot be read empties ids and returns 0.
unsigned char QlOrcSpatialIndex::ExtractLeafData(const QlRectUInt& rect, QlArray<int>& ids,
                                                 QlArray<int>& insideLeaves, QlArray<QlRectUInt>& insideLeafRects,
                                                 QlArray<int>& overlappingLeaves,
                                                 QlArray<QlRectUInt>& overlappingLeafRects, unsigned char thin,
                                                 double tolerance)
{
    ids.RemoveAll();
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    QlDBRTree* tree = d->m_pRTree;
    // Worked out in double: a right edge below the left one gives a negative width, which turns
    // thinning off, where an unsigned subtraction would wrap to a huge width.
    const double width = static_cast<double>(rect.right) - rect.left;
    const double height = static_cast<double>(rect.top > rect.bottom ? rect.top - rect.bottom
                                                                     : rect.bottom - rect.top);
    // A display rectangle without extent thins nothing.
    const bool thinning = thin && width > 0 && height > 0;
    unsigned int least = 0;
    if (thinning && tree) {
        const QlRect2D& b = tree->GetBound();
        const double scale = std::max(b.Width(), b.Height()) / 4294967295.0;
        // The tolerance in tree units: 0.5 on bounds 1000 wide gives 2147483. It is capped at the
        // 32-bit range before the cast, and bounds without extent give 0.
        const double units = scale > 0 ? std::trunc(tolerance / scale) : 0;
        least = units > 0 ? static_cast<unsigned int>(std::min(units, 4294967295.0)) : 0;
    }
    const bool points = d->IsPointDT() != 0;
    const unsigned int low = std::min(rect.top, rect.bottom), high = std::max(rect.top, rect.bottom);
    // Either of top and bottom may be the larger number, so both are put in order first. Edges
    // that only touch count as meeting.
    auto meets = [&](const QlDBRTreeNodeItem& e) {
        const unsigned int eLow = std::min(e.m_nTop, e.m_nBottom), eHigh = std::max(e.m_nTop, e.m_nBottom);
        return e.m_nLeft <= rect.right && e.m_nRight >= rect.left && eLow <= high && eHigh >= low;
    };
    // The leaves other than the first come by one statement.
    std::vector<int> wanted;
    for (const QlArray<int>* leaves : {&insideLeaves, &overlappingLeaves})
        for (int i = 0; i < leaves->GetSize(); ++i)
            if ((*leaves)[i] != 1)
                wanted.push_back((*leaves)[i]);
    std::map<int, std::vector<unsigned char>> stored;
    // A single leaf gains nothing from a shared statement and is read in the pass below. Leaf 1
    // was kept out of the list above; LoadRTreeLeaf gives it a receive buffer of its own size.
    if (wanted.size() > 1)
        LoadRTreeLeaves(wanted, stored);
    auto pass = [&](QlArray<int>& leaves, QlArray<QlRectUInt>& rects, bool overlapping) {
        for (int i = 0; i < leaves.GetSize(); ++i) {
            QlDBRTreeNodeItems items;
            // A leaf that is not in stored is read on its own. That covers leaf 1, an open cache
            // file and a batch whose statement failed.
            const auto found = stored.find(leaves[i]);
            if (found == stored.end() ? !ReadQueryLeaf(leaves[i], items)
                                      : !LeafEntries(found->second.data(), found->second.size(), items))
                return false;
            int step = 1;
            if (thinning && i < rects.GetSize()) {
                const QlRectUInt& lr = rects[i];
                const double lw = static_cast<double>(lr.right) - lr.left;
                const double lh = lr.top > lr.bottom ? static_cast<double>(lr.top) - lr.bottom
                                                     : static_cast<double>(lr.bottom) - lr.top;
                // k is the leaf's share of the display in ten-thousandths and serves as the number
                // of entries to aim for. A leaf a tenth as wide and a tenth as high as the display
                // gives 100, so 500 entries are walked in steps of 5, and 50 entries in steps of
                // 1. A leaf without area gives 0 and is walked entry by entry.
                const long long k = static_cast<long long>(lw / width * lh / height * 10000.0);
                step = k > 0 ? static_cast<int>(std::max<long long>(1, items.GetSize() / k)) : 1;
            }
            for (int k = 0; k < items.GetSize(); k += step) {
                const QlDBRTreeNodeItem& e = items.m_items[k];
                if (overlapping && !meets(e))
                    continue;
                // Points have no extent, so the size test would drop them all. Another entry stays
                // if either its width or its height exceeds least.
                if (thinning && !points) {
                    const unsigned int ew = e.m_nRight - std::min(e.m_nRight, e.m_nLeft);
                    const unsigned int eh = std::max(e.m_nTop, e.m_nBottom) - std::min(e.m_nTop, e.m_nBottom);
                    if (!(ew > least || eh > least))
                        continue;
                }
                ids.Add(e.m_nID);
            }
        }
        return true;
    };
    if (!pass(insideLeaves, insideLeafRects, false) || !pass(overlappingLeaves, overlappingLeafRects, true)) {
        ids.RemoveAll();
        return 0;
    }
    // A record may be listed by more than one leaf. Sorting brings its ids together so that unique
    // leaves one of them, and the result is in ascending order.
    std::sort(ids.begin(), ids.end());
    ids.SetSize(static_cast<int>(std::unique(ids.begin(), ids.end()) - ids.begin()));
    return 1;
}

}  // namespace Qel
