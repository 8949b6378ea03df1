// Rectifying geometries and vector datasets: every coordinate moved by the
// forward fit, in place.
#include "QlRectify.h"

#include <vector>

#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Engine/QlSubDtArray.h"
#include "Geometry/QlGeoCompound.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoText.h"
#include "Geometry/QlSubText.h"

namespace Qel {

namespace {

// Moves a geometry by move(point); false for a type that has no points to
// move.
template <class Move>
bool RectifyMove(QlGeometry& geometry, const Move& move)
{
    // The type tag picks the static_cast, so each case must name the class that really carries
    // that tag. Nothing here checks the cast at run time.
    switch (geometry.GetType()) {
    case QlGeometry::GeoPoint: {
        auto& point = static_cast<QlGeoPoint&>(geometry);
        point.SetPoint(move(point.GetPoint()));
        return true;
    }
    case QlGeometry::GeoMultiPoint: {
        auto& points = static_cast<QlGeoMultiPoint&>(geometry);
        // A point that GetPoint cannot deliver is left where it is, and the rest of the set still
        // moves.
        for (int i = 0; i < points.GetPointCount(); ++i) {
            QlPoint2D p;
            if (points.GetPoint(i, p))
                points.SetPoint(i, move(p));
        }
        return true;
    }
    case QlGeometry::GeoLine:
    case QlGeometry::GeoRegion: {
        auto& parts = static_cast<QlGeoParts&>(geometry);
        const int count = parts.GetPointCount(), subCount = parts.GetSubCount();
        if (count <= 0)
            return true;
        // The points of all parts are moved in a copy, and Make then rebuilds the geometry from
        // it. The part lengths do not change: a line with parts of 2 and 3 points hands over 5
        // moved points with the counts 2 and 3 again.
        std::vector<QlPoint2D> moved(parts.GetPoints(0), parts.GetPoints(0) + count);
        for (QlPoint2D& p : moved)
            p = move(p);
        std::vector<int> counts(parts.GetPolyCounts(), parts.GetPolyCounts() + subCount);
        if (geometry.GetType() == QlGeometry::GeoLine)
            return static_cast<QlGeoLine&>(geometry).Make(moved.data(), counts.data(), subCount) != 0;
        return static_cast<QlGeoRegion&>(geometry).Make(moved.data(), counts.data(), subCount) != 0;
    }
    case QlGeometry::GeoText: {
        auto& text = static_cast<QlGeoText&>(geometry);
        for (int i = 0; i < text.GetSubCount(); ++i) {
            const QlSubText& sub = text.GetSub(i);
            // The words and the angle are taken out before SetSub writes the same sub text, so
            // nothing is read through sub while it is being replaced.
            const QlString words = sub.GetText();
            const double angle = sub.GetAngle();
            text.SetSub(i, words, move(text.GetSubAnchor(i)), angle);
        }
        return true;
    }
    case QlGeometry::GeoCompound: {
        auto& compound = static_cast<QlGeoCompound&>(geometry);
        // The recursive call stands to the left of && so that it runs for each member, even after
        // an earlier one has answered false. One false makes the whole answer false, but members
        // already moved stay moved.
        bool moved = true;
        for (int i = 0; i < compound.GetSubCount(); ++i)
            if (QlGeometry* member = compound.GetGeometry(i))
                moved = RectifyMove(*member, move) && moved;
        // A null offset leaves the coordinates and marks the compound's
        // bounds for recomputing.
        compound.Offset(0.0, 0.0);
        return moved;
    }
    default:
        return false;
    }
}

// Moves every record of the recordset; the count of records that could not
// be written back.
template <class Move>
int RectifyRecords(QlRecordset& rs, const Move& move)
{
    int refused = 0;
    // One pointer is handed to GetGeometry for record after record and deleted once, after the
    // loop.
    QlGeometry* geometry = nullptr;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) {
        if (!rs.GetGeometry(geometry) || !geometry)
            continue;
        // Records without a geometry, or whose geometry RectifyMove declines, are passed over
        // unwritten and do not count as refused.
        if (!RectifyMove(*geometry, move))
            continue;
        // The steps run in this order and stop at the first that fails; CancelUpdate then drops
        // the pending edit before the loop goes on to the next record.
        if (!rs.Edit() || !rs.SetGeometry(*geometry) || rs.Update() <= 0) {
            rs.CancelUpdate();
            ++refused;
        }
    }
    delete geometry;
    return refused;
}

}  // namespace

bool QlRectify::RectifyGeometry(int64_t mode, QlGeometry* geometry)
{
    QlMatrix x, y;
    if (mode < 0 || mode > 3 || !geometry || !CalParamSimple(mode, x, y, true))
        return false;
    // The term count comes from the fitted matrix, not from mode, because the order is lowered
    // when points are few: mode 3 needs 10 terms, so 7 pairs give a fit of 6.
    const int k = x.GetRowCount();
    return RectifyMove(*geometry, [&](QlPoint2D p) { return QlPoint2D(XTransPoint(k, x, p), YTransPoint(k, y, p)); });
}

bool QlRectify::RectifyVector(int64_t mode)
{
    // The fit is made before the dataset is opened or queried, so a bad mode or too few control
    // points leave the data untouched.
    QlMatrix x, y;
    if (!m_pVector || mode < 0 || mode > 3 || !CalParamSimple(mode, x, y, true))
        return false;
    if (!m_pVector->IsOpen() && !m_pVector->Open())
        return false;
    QlRecordset* rs = m_pVector->Query(QlQueryDef());
    if (!rs)
        return false;
    const int k = x.GetRowCount();
    auto move = [&](QlPoint2D p) { return QlPoint2D(XTransPoint(k, x, p), YTransPoint(k, y, p)); };
    const int type = m_pVector->GetType();
    const bool supported = type == QlDataset::Point || type == QlDataset::Line || type == QlDataset::Network ||
                           type == QlDataset::Region || type == QlDataset::Text;
    int refused = 0;
    if (supported) {
        refused = RectifyRecords(*rs, move);
        // A network's node dataset follows its lines.
        if (type == QlDataset::Network && m_pVector->GetSubDatasets().GetSize() > 0) {
            QlDatasetVector* nodes = m_pVector->GetSubDatasets()[0];
            if (nodes && (nodes->IsOpen() || nodes->Open())) {
                if (QlRecordset* nodeRs = nodes->Query(QlQueryDef())) {
                    refused += RectifyRecords(*nodeRs, move);
                    nodes->ReleaseRecordset(nodeRs);
                }
                nodes->ComputeBounds();
                nodes->SaveInfo();
            }
        }
    }
    // Bounds are computed after the records have moved, since they depend on the new coordinates.
    m_pVector->ComputeBounds();
    m_pVector->SaveInfo();
    m_pVector->ReleaseRecordset(rs);
    return supported && refused == 0;
}

}  // namespace Qel
