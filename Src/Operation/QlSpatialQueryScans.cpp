// QlSpatialQuery: the record scans for a point search object.
#include <cmath>

#include "Algorithm/QlRelPointLine.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeometry.h"
#include "QlSpatialQuery.h"
#include "Topology/QlTopoGlobalFunctions.h"

namespace Qel {

// Compares one search point with the records of a recordset and collects the identifiers of those
// that match. SearchPoint reduces a geometry of dimension 0 to a single point and refuses others;
// RunScan uses it on the records too when the scan is ScanP1. RunScan walks the recordset from its
// first record, and the scan kind picks the test: equality with a point or with an end of a part,
// nearness to a part, or lying within the rings. The outcome tells separately whether identifiers
// were found and whether the scan broke off.
unsigned char QlSpatialQuery::SearchPoint(QlGeometry* by, QlPoint2D& point)
{
    if (!by || by->GetDimension() != 0)
        return 0;
    if (const QlGeoPoint* single = dynamic_cast<const QlGeoPoint*>(by)) {
        point = single->GetPoint();
        return 1;
    }
    // A multi-point, say: its first point.
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int parts = 0;
    if (!by->GetSpatialData(points, counts, parts, 0) || parts < 1 || !points.GetData() || !counts.GetData() ||
        counts[0] < 1)
        return 0;
    point = points[0];
    return 1;
}

// Appends to ids without clearing it, so identifiers already there also make the result 1. The
// member m_dInterval is the tolerance of every test.
QlSpatialQuery::Outcome QlSpatialQuery::RunScan(Scan scan, QlRecordset* search, const QlPoint2D& point,
                                                QlArray<int>& ids)
{
    QlPoint2D p = point;
    double tolerance = m_dInterval;
    QlGeometry* geometry = nullptr;
    Outcome outcome{0, 0};
    for (search->MoveFirst(); !search->IsEOF(); search->MoveNext()) {
        if (!search->GetGeometry(geometry) || !geometry)
            continue;
        bool match = false;
        if (scan == ScanP1) {
            QlPoint2D q;
            match = SearchPoint(geometry, q) && QlTopoGlobalFunctions::EQ(p, q, tolerance);
        } else {
            QlAutoPtr<QlPoint2D> points;
            QlAutoPtr<int> counts;
            int parts = 0;
            const bool read = geometry->GetSpatialData(points, counts, parts, 0) && points.GetData() &&
                              counts.GetData();
            if (!read) {
                if (scan == ScanP3) {
                    // A region that cannot be taken apart ends the scan.
                    QL_LOG(LogError, 30007);
                    outcome.failed = 1;
                    break;
                }
                // In the other scans an unreadable geometry only costs its own record.
                continue;
            }
            const QlRect2D& bounds = geometry->GetBounds();
            const QlPoint2D* part = points.GetData();
            if (scan == ScanP3) {
                // All rings together (even-odd): a point in a hole is
                // outside; on or near a ring it counts.
                match = bounds.PtInRect(p) &&
                        QlRelPointRegion::IsWithin(p, const_cast<QlPoint2D*>(part), const_cast<int*>(counts.GetData()),
                                                   parts, bounds, tolerance) != 0;
            } else if (scan == ScanT1) {
                // The points of all parts lie in one array, so part moves on by the size of each
                // part. With counts 3 and 2, the first pass compares points 0 and 2, the second
                // points 3 and 4.
                for (int i = 0; i < parts && !match; part += counts[i], ++i) {
                    if (counts[i] < 1)
                        continue;
                    QlPoint2D first = part[0], last = part[counts[i] - 1];
                    match = QlTopoGlobalFunctions::EQ(p, first, tolerance) ||
                            QlTopoGlobalFunctions::EQ(p, last, tolerance);
                }
            } else if (bounds.PtInRect(p)) {
                // P2 near a part of a line, T2 near a ring of a region.
                for (int i = 0; i < parts && !match; part += counts[i], ++i)
                    match = counts[i] > 0 && QlRelPointLine::IsNearToPolyline(p, part, counts[i], tolerance);
            }
        }
        if (match)
            ids.Add(geometry->GetID());
    }
    // The same pointer goes through every GetGeometry call, so it is freed once, after the loop.
    delete geometry;
    // A broken-off scan answers 0 even though the matches found before it stay in ids.
    outcome.result = outcome.failed ? 0 : ids.GetSize() > 0;
    return outcome;
}

}  // namespace Qel
