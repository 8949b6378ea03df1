// QlOrcSpatialIndex: the spatial query of the library tiles (index kind 4).
// The tiles are sorted by their rectangles first: the records of tiles
// inside a query region or missed by the query are taken by one listing
// each, and only the records of the tiles the query crosses are sorted by
// their rectangles (points by their coordinates), never by a geometry.
#include "OrcEngine/QlOrcSpatialIndex.h"

#include "Base/QlLogFile.h"
#include "Engine/QlMaybeItems.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcQueryShape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace Qel {

using namespace Oci;
using QlOrcQueryShape::EmptyLists;
using QlOrcQueryShape::Shape;

namespace {

// Sorts the records of a tiled dataset against a query geometry into certain hits, candidates and
// misses, reading as few rectangles as it can. LibTileSpatialQuery runs the steps in order:
// GetQueryLibTileIDs sorts the tiles, GetMaybeIDsInTile sorts the records of the crossed tiles,
// and GetIDsInTile lists covered and missed tiles whole if the option asks for them. The lists
// crossed and parts run in parallel, entry k of one belonging to entry k of the other, so they
// must pass between the first two steps unchanged. RectRows fetches the rows for both sorting
// steps.
const int kMsgNoTiles = 24330;
const int kMsgNotTiled = 24340;
const int kMsgBadQuery = 24342;
// Caps the rows per fetch and with them the buffers of RectRows: a fetch count of 20000 gives
// 8192, 500 stays 500, and 0 is raised to 1.
const int kMostBatch = 8192;
// The region tests of tiles and of records share this value, so both are judged alike; the
// caller's tolerance does not enter them.
const double kTestTolerance = 1e-10;

// Rows of an ID and a rectangle (a point: x and y), fetched in batches to
// the statement's last row.
class RectRows {
public:
    RectRows(QlOrcDatasetVector& d, int columns)
        : m_batch(static_cast<size_t>(std::max(1, static_cast<int>(std::min<unsigned int>(d.GetOnceFetchCount(),
                                                                                           kMostBatch))))),
          m_columns(columns), m_ids(m_batch), m_values(static_cast<size_t>(columns) * m_batch),
          m_indicators(static_cast<size_t>(columns + 1) * m_batch)
    {
    }
    // Calls take(id, values) for every row with an ID; the values are the
    // columns after the ID, in order.
    template <class Take>
    void Read(QlOCICursor& cursor, const QlString& sql, QlArray<QlOCIBind>& binds, Take take)
    {
        // The cursor is opened and closed within one call, so the same cursor can serve tile after
        // tile. An exception leaves it open, and the callers close it in their catch blocks.
        cursor.Open();
        cursor.Prepare(sql);
        cursor.Bind(binds);
        cursor.DefineByPos(1, m_ids.data(), 4, m_indicators.data(), SQLT_INT);
        // Positions count from 1 and the ID has the first, so value column k sits at k + 2. Each
        // column is a run of m_batch slots: with a batch of 100, row 7 of column 2 is at 207 in
        // m_values and its indicator at 307, after the ID's run.
        for (int k = 0; k < m_columns; ++k)
            cursor.DefineByPos(k + 2, &m_values[static_cast<size_t>(k) * m_batch], 8,
                               &m_indicators[static_cast<size_t>(k + 1) * m_batch], SQLT_FLT);
        cursor.Execute(0, __FILE__, __LINE__);
        long long read = 0;
        // The four slots limit m_columns to 4. The array is refilled for the next row, so take
        // must copy what it keeps.
        double row[4] = {0, 0, 0, 0};
        // The batch that sets last may still hold rows, so they are handed on before the loop
        // ends.
        for (bool last = false; !last;) {
            const int got = cursor.FetchBatch(static_cast<int>(m_batch), read, last);
            for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
                // A negative indicator marks a NULL ID; the row is skipped but still counts in
                // read.
                if (m_indicators[i] < 0)
                    continue;
                for (int k = 0; k < m_columns; ++k)
                    row[k] = m_values[static_cast<size_t>(k) * m_batch + i];
                take(m_ids[i], row);
            }
            read += got;
        }
        cursor.Close();
    }

private:
    // Must stay declared before the vectors: members are initialized in declaration order, and the
    // vectors take their sizes from it.
    size_t m_batch;
    int m_columns;
    std::vector<int32_t> m_ids;
    std::vector<double> m_values;
    std::vector<short> m_indicators;
};

}  // namespace

// Gives 1 with the answer added to the three lists, or 0 with the lists emptied. Only the option's
// inside and outside bits steer which certain hits and misses are gathered; candidates are
// gathered whatever the option.
unsigned char QlOrcSpatialIndex::LibTileSpatialQuery(QlGeometry* geometry, QlArray<int>& ids,
                                                     QlMaybeItems& maybeItems, QlArray<int>& outsideIDs,
                                                     SpatialQueryOption option, double tolerance)
{
    // A failure empties the lists: a part of the answer would pass for all.
    const auto fail = [&](int message) {
        if (message)
            QL_LOG(LogError, message);
        EmptyLists(ids, maybeItems, outsideIDs);
        return 0;
    };
    QlOrcDatasetVector* d = Target();
    if (!d)
        return fail(0);
    if (d->GetInfo()->GetIndexType() != IndexLibTile)
        return fail(kMsgNotTiled);
    // The null test has to come first, since Shape is built from the geometry.
    if (!geometry || !Shape(geometry).IsSound())
        return fail(kMsgBadQuery);
    QlArray<int> covered, crossed, outside;
    std::vector<std::unique_ptr<QlGeometry>> parts;
    if (!GetQueryLibTileIDs(geometry, covered, crossed, parts, outside, option, tolerance))
        return fail(0);
    QlArray<int> certain, misses;
    QlMaybeItems items;
    // The groups are appended before the result is looked at, so after a failure they are already
    // in the list that fail empties.
    const bool sorted = GetMaybeIDsInTile(geometry, crossed, parts, certain, items, misses, option, tolerance);
    // The list takes the items' geometries.
    maybeItems.Append(items);
    if (!sorted)
        return fail(0);
    ids.Append(certain);
    outsideIDs.Append(misses);
    // Records of covered tiles need no test of their own and join the certain hits found in
    // crossed tiles.
    if ((option & SpatialInside) && !GetIDsInTile(covered, ids))
        return fail(0);
    if ((option & SpatialOutside) && !GetIDsInTile(outside, outsideIDs))
        return fail(0);
    ids.FreeExtra();
    outsideIDs.FreeExtra();
    return 1;
}

// Sorts each tile by its rectangle into missed, covered or crossed. Only a region query can cover
// a tile; points and lines miss or cross it. Each crossed tile gets one entry in parts, which is
// null for a point query.
bool QlOrcSpatialIndex::GetQueryLibTileIDs(QlGeometry* geometry, QlArray<int>& covered, QlArray<int>& crossed,
                                           std::vector<std::unique_ptr<QlGeometry>>& parts, QlArray<int>& outside,
                                           SpatialQueryOption option, double tolerance)
{
    QlOrcDatasetVector* d = Target();
    if (!d || !geometry)
        return false;
    QlOrcDatasetVector* tiles = d->LibraryDataset();
    if (!tiles) {
        QL_LOG(LogError, kMsgNoTiles);
        return false;
    }
    const int dimension = geometry->GetDimension();
    const Shape shape(geometry);
    // Points equal to a query point within the tolerance may lie beside
    // their tile's rectangle.
    const double reach = dimension == 0 && d->IsPointDT() && tolerance > 0 ? tolerance : 0;
    const bool wantCovered = (option & SpatialInside) != 0, wantOutside = (option & SpatialOutside) != 0;
    QlString sql;
    // The columns come west, north, east, south, the order in which QlRect2D takes left, top,
    // right and bottom.
    sql.Format("Select VnID, VNSDRIW, VNSDRIN, VNSDRIE, VNSDRIS from %s.%s", d->GetSchema().Cstr(),
               tiles->GetTableName().Cstr());
    QlArray<QlOCIBind> none;
    RectRows rows(*d, 4);
    QlOCICursor cursor(d->GetConnection());
    try {
        rows.Read(cursor, sql, none, [&](int tile, const double* v) {
            QlRect2D rect(v[0], v[1], v[2], v[3]);
            std::unique_ptr<QlGeometry> part;
            if (dimension == 2) {
                // Lives for this row only, so what is kept in parts is a clone of it.
                QlGeoRegion clipped;
                // Here 0 means apart and 3 means the tile lies within the region; 1 leaves the cut
                // piece in clipped, and another result keeps the whole query geometry.
                const int r = QlGeoOperator::IsIntersectRegionWithRect(geometry, rect, clipped, kTestTolerance);
                if (r == 0) {
                    if (wantOutside)
                        outside.Add(tile);
                    return;
                }
                if (r == 3) {
                    if (wantCovered)
                        covered.Add(tile);
                    return;
                }
                // A tile holding the whole region takes it all.
                part.reset(QlGeoFactory::CloneGeometry(r == 1 ? static_cast<QlGeometry*>(&clipped) : geometry));
            } else {
                // With a tolerance of 0.5, a tile ending at x = 10 reaches to 10.5, so a query
                // point at 10.3 still meets it and the tile's point at x = 10 is compared. Without
                // the margin that equal point would be lost.
                QlRect2D reached = rect;
                reached.Inflate(reach);
                if (!shape.Meets(reached)) {
                    if (wantOutside)
                        outside.Add(tile);
                    return;
                }
                if (dimension == 1) {
                    QlGeometry* clipped = nullptr;
                    // The clipped line narrows the bounds by which point records are sorted. If
                    // clipping fails or gives nothing, the whole line serves instead, which can
                    // only bring more candidates.
                    if (QlGeoOperator::Clip(geometry, rect, clipped, 1) && clipped) {
                        part.reset(clipped);
                    } else {
                        delete clipped;
                        part.reset(QlGeoFactory::CloneGeometry(geometry));
                    }
                }
            }
            // Both lists grow together, even when part is null; GetMaybeIDsInTile refuses lists of
            // unequal length.
            crossed.Add(tile);
            parts.push_back(std::move(part));
        });
    } catch (QlException&) {
        d->CheckError();
        cursor.Close();
        return false;
    }
    return true;
}

// Gives each record of the crossed tiles a verdict from its rectangle or coordinates. Only a
// region query on records with rectangles can prove a record inside; the other cases yield
// candidates and misses. Candidates are grouped by tile, each group with that tile's part.
bool QlOrcSpatialIndex::GetMaybeIDsInTile(QlGeometry* geometry, const QlArray<int>& crossed,
                                          std::vector<std::unique_ptr<QlGeometry>>& parts, QlArray<int>& ids,
                                          QlMaybeItems& maybeItems, QlArray<int>& outsideIDs,
                                          SpatialQueryOption option, double tolerance)
{
    QlOrcDatasetVector* d = Target();
    if (!d || !geometry || static_cast<size_t>(crossed.GetSize()) != parts.size())
        return false;
    const bool points = d->IsPointDT() != 0;
    const int dimension = geometry->GetDimension();
    const Shape shape(geometry);
    const QlRect2D& b = geometry->GetBounds();
    // Counts only for a point query, where the centre of the bounds is the point itself.
    const QlPoint2D queryPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    const bool wantInside = (option & SpatialInside) != 0, wantOutside = (option & SpatialOutside) != 0;
    QlString sql;
    sql.Format(points ? "Select VnID, VnX, VnY from %s.%s where VnLibTileID = :VnLibID"
                      : "Select VnID, VNSDRIW, VNSDRIN, VNSDRIE, VNSDRIS from %s.%s where VnLibTileID = :VnLibID",
               d->GetSchema().Cstr(), d->GetTableName().Cstr());
    // The bind holds this variable's address, so it must outlive the loop, and setting it picks
    // the tile that the next Read lists.
    int32_t tile = 0;
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &tile, "VnLibID"));
    RectRows rows(*d, points ? 2 : 4);
    QlOCICursor cursor(d->GetConnection());
    for (int k = 0; k < crossed.GetSize(); ++k) {
        tile = crossed[k];
        std::unique_ptr<QlGeometry>& part = parts[static_cast<size_t>(k)];
        // A point's records are candidates in the bounds of the query's part.
        const QlRect2D partBounds = part ? part->GetBounds() : b;
        QlArray<int> candidates;
        try {
            rows.Read(cursor, sql, binds, [&](int id, const double* v) {
                int verdict = 1;  // 0 outside, 1 candidate, 3 inside
                if (points) {
                    const QlPoint2D p(v[0], v[1]);
                    // Equal within the tolerance (0: exactly equal).
                    const bool equal = std::fabs(p.x - queryPoint.x) <= tolerance &&
                                       std::fabs(p.y - queryPoint.y) <= tolerance;
                    // A region or line is first judged by the bounds of its part: if the part
                    // spans 0 to 10 in x and 0 to 4 in y, a point at (5, 7) is a miss at once, and
                    // one at (5, 3) is a candidate.
                    verdict = dimension == 0 ? (equal ? 1 : 0) : (partBounds.PtInRect(p) ? 1 : 0);
                } else if (dimension == 2) {
                    // Against the query region itself: its part in the tile
                    // is the candidates' geometry only.
                    QlRect2D rect(v[0], v[1], v[2], v[3]);
                    QlGeoRegion scratch;
                    // A record in a crossed tile can still be settled by its rectangle. For a
                    // square region from 0 to 50, a record spanning 10 to 20 on both axes is
                    // inside, 40 to 60 is a candidate and 60 to 70 is outside.
                    const int r = QlGeoOperator::IsIntersectRegionWithRect(geometry, rect, scratch, kTestTolerance);
                    verdict = r == 0 ? 0 : r == 3 ? 3 : 1;
                } else {
                    verdict = shape.Meets(QlRect2D(v[0], v[1], v[2], v[3])) ? 1 : 0;
                }
                // Hits and misses that the option does not want are dropped here, while candidates
                // are always kept.
                if (verdict == 1)
                    candidates.Add(id);
                else if (verdict == 3 && wantInside)
                    ids.Add(id);
                else if (verdict == 0 && wantOutside)
                    outsideIDs.Add(id);
            });
        } catch (QlException&) {
            d->CheckError();
            cursor.Close();
            return false;
        }
        // Each group owns its copy of the part; a part without candidates
        // goes with its tile.
        if (candidates.GetSize() > 0)
            maybeItems.Add(QlMaybeItem(part.release(), candidates));
        part.reset();
    }
    return true;
}

// Lists the records by their tile ID alone, without reading a rectangle. After a failure out may
// hold the IDs of earlier tiles, and LibTileSpatialQuery then empties its lists.
bool QlOrcSpatialIndex::GetIDsInTile(const QlArray<int>& tiles, QlArray<int>& out)
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return false;
    QlString sql;
    sql.Format("Select VnID from %s.%s where VnLibTileID = :VnLibID", d->GetSchema().Cstr(),
               d->GetTableName().Cstr());
    int32_t tile = 0;
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &tile, "VnLibID"));
    for (int k = 0; k < tiles.GetSize(); ++k) {
        // Written through the bound address, so the same statement and binds serve the next tile.
        tile = tiles[k];
        if (!FetchIDs(sql, binds, out))
            return false;
    }
    return true;
}

}  // namespace Qel
