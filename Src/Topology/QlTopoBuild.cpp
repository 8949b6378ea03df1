// The builder object: settings, construction and the small operations that
// belong to it. The operations themselves live in QlTopoBuild*.cpp.
#include "QlTopoBuild.h"

#include <cmath>

#include "Base/QlLogFile.h"
#include "Engine/QlDatasetVector.h"
#include "QlTopoGlobalFunctions.h"

namespace Qel {

namespace {

// Serves three purposes: the starting interval, the smallest value SetInterval accepts, and the
// half-width of the band around 0 in which a tolerance counts as unset.
constexpr double kInterval = 1e-10;

// Both bounds are exclusive, so exactly 1e-10 counts as set, and so does NaN, which fails both
// comparisons.
bool Unset(double tolerance) { return tolerance > -kInterval && tolerance < kInterval; }

}  // namespace

QlTopoBuild::QlTopoBuild()
    : dangleTolerance(0),
      vertexTolerance(0),
      mergeTolerance(0),
      nodeSnapTolerance(0),
      filterRadius(0),
      nodeFilterOn(0),
      interval(kInterval)
{
}

QlTopoBuild::QlTopoBuild(QlDatasetVector* dataset) : QlTopoBuild()
{
    // The delegated constructor has already zeroed the tolerances, so a null dataset leaves the
    // same state as default construction.
    if (dataset == nullptr)
        return;
    nodeSnapTolerance = dataset->GetToleranceNodeSnap();
    dangleTolerance = dataset->GetToleranceDangle();
    if (Unset(nodeSnapTolerance) || Unset(dangleTolerance)) {
        // Resets the tolerances on the dataset itself, so both are read again, including one that
        // was set before.
        dataset->SetToleranceToDefault();
        nodeSnapTolerance = dataset->GetToleranceNodeSnap();
        dangleTolerance = dataset->GetToleranceDangle();
    }
    vertexTolerance = mergeTolerance = nodeSnapTolerance;
}

QlTopoBuild::QlTopoBuild(const QlTopoBuild& other) = default;
QlTopoBuild& QlTopoBuild::operator=(const QlTopoBuild& other) = default;
QlTopoBuild::~QlTopoBuild() = default;

void QlTopoBuild::SetInterval(double value)
{
    if (value >= kInterval)
        interval = value;
}

unsigned char QlTopoBuild::SetFilterElement(QlDatasetVector*, const QlString&, const double&) { return false; }

unsigned char QlTopoBuild::IsFilterNode(const QlPoint2D& point)
{
    // Negated so that a NaN radius also ends here, as zero and negative ones do.
    if (!(filterRadius > 0))
        return false;
    const double r2 = filterRadius * filterRadius;
    for (int i = 0; i < filterPoints.GetSize(); ++i) {
        const double dx = filterPoints[i].x - point.x;
        const double dy = filterPoints[i].y - point.y;
        // Squared distances save the square root; a point exactly on the radius matches.
        if (dx * dx + dy * dy <= r2)
            return true;
    }
    return false;
}

// Binary search for where value belongs in the ascending array, or -1 when it is already there.
// With {2, 5, 9} and 6, low moves to 2, then high drops to 1, giving 2.
int QlTopoBuild::FindInsetPos(int value, int* array, int count)
{
    if (count < 1)
        return 0;
    int low = 0, high = count - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        if (array[mid] == value)
            return -1;
        if (value < array[mid])
            high = mid - 1;
        else
            low = mid + 1;
    }
    return low;
}

int QlTopoBuild::GetArcIDIndex(int id, QlArray<int>& ids) { return QlTopoGlobalFunctions::GetArcIDIndex(id, ids); }

bool QlTopoBuild::Written(int result)
{
    // Zero counts as refused, which is how the unsigned char overload's false arrives here.
    if (result > 0)
        return true;
    QL_LOG(LogError, 11030);
    return false;
}

unsigned char QlTopoBuild::TopoEditLongDangleLineExtend(QlDatasetVector*) { return false; }
unsigned char QlTopoBuild::TopoSeparateComplex(QlDatasetVector*) { return false; }
unsigned char QlTopoBuild::TopoBuildHatchPolygon(QlRecordset*, const QlPoint2D&, QlGeoRegion&) { return false; }
unsigned char QlTopoBuild::TopoBuildHatchPolygon(QlDatasetVector*, const QlPoint2D&, QlGeoRegion&) { return false; }
unsigned char QlTopoBuild::IsTopoLineValid(QlGeoLine*&) { return false; }
unsigned char QlTopoBuild::GetNodeXYFromDT() { return false; }
void QlTopoBuild::TopoPreprocess(QlDatasetVector*) {}

}  // namespace Qel
