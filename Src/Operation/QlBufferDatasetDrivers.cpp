// The recordset buffer drivers: one region per record or one merged region,
// by one radius or by a radius field; and what the dataset buffers share.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlFieldInfos.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "QlBufferDatasetShared.h"
#include "QlBufferShared.h"

namespace Qel {

namespace QlBufferDatasetShared {

// Turns the records of an open recordset into buffer regions in two ways: PerRecord buffers and
// writes record by record, while Merged gathers points, part counts and radii first and writes one
// region. Both set the engine's static radius, segment count and tolerance just before a pipeline
// runs, so they must run under the process-wide lock. Geographic sources are projected into a
// working plane after reading and back to degrees before writing. The helpers ahead of the drivers
// open datasets, match fields and write records for both ways.
QlQueryDef FullQuery()
{
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::General;
    def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    def.m_nCursorType = QlQueryDef::OpenDynamic;
    return def;
}

// Opens the dataset only when it is closed and notes in m_opened that this object did so, which
// lets Restore close just what was opened here. A null dataset or a failed opening leaves m_opened
// false, and IsOpen then tells the caller.
OpenedForCall::OpenedForCall(QlDataset* dataset) : m_dataset(dataset)
{
    if (dataset && !dataset->IsOpen())
        m_opened = dataset->Open() != 0;
}

bool OpenedForCall::IsOpen() const { return m_dataset && m_dataset->IsOpen(); }

void OpenedForCall::Restore()
{
    if (m_opened && m_dataset)
        m_dataset->Close();
    // Cleared so that a second Restore does nothing.
    m_opened = false;
}

// The field types a radius may be read from; for any type not listed DriverChecks logs 24253 and
// the driver stops.
bool IsRadiusType(QlFieldInfo::FieldType type)
{
    switch (type) {
    case QlFieldInfo::Byte:
    case QlFieldInfo::Int16:
    case QlFieldInfo::Int32:
    case QlFieldInfo::Single:
    case QlFieldInfo::Double:
    case QlFieldInfo::BigInt:
    case QlFieldInfo::Float:
        return true;
    default:
        return false;
    }
}

// Asks the data source, not the dataset, for its coordinate system; a missing recordset, dataset
// or source counts as not geographic. A true result therefore also proves that dataset and data
// source exist, which the drivers use when they build the working system.
bool IsGeographic(QlRecordset* rs)
{
    QlDatasetVector* dataset = rs ? rs->GetDataset() : nullptr;
    QlDataSource* source = dataset ? dataset->GetDataSource() : nullptr;
    return source && source->GetPrjCoordSys().GetTypeID() == PCS_EARTH_LONGITUDE_LATITUDE;
}

// Builds the plane for a box in degrees. On false, for a box that is not finite or a projection
// type that is not taken, m_plane keeps its former value, so the caller must not project with it.
bool WorkingSystem::Set(const QlRect2D& reference)
{
    // The sides are sorted first, so the box may have its top below its bottom or its left and
    // right exchanged.
    const double left = std::min(reference.left, reference.right), right = std::max(reference.left, reference.right);
    const double bottom = std::min(reference.top, reference.bottom), top = std::max(reference.top, reference.bottom);
    if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(bottom) || !std::isfinite(top))
        return false;
    const double height = top - bottom;
    QlPrjParams params;
    params.CentralMeridian = (left + right) / 2;
    params.CentralParallel = 0;
    // The standard parallels lie a third of the height inside the box: latitudes 30 to 60 give 40
    // and 50, which spreads the distortion over the box.
    params.StandardParallel1 = bottom + height / 3;
    params.StandardParallel2 = top - height / 3;
    const double radians = 0.017453292519943295;
    // The constant of the cone, the mean of the two sines. It goes to zero when the parallels lie
    // evenly about the equator, and the conic formulas divide by it: latitudes -10 to 10 give
    // parallels of about -3.33 and 3.33, whose sines cancel, so the cylinder is taken instead.
    const double cone =
        (std::sin(params.StandardParallel1 * radians) + std::sin(params.StandardParallel2 * radians)) / 2;
    int type = 43007;
    if (std::fabs(cone) < 1e-3) {
        // About the equator: the cylinder true along it.
        type = 43017;
        params.StandardParallel1 = params.StandardParallel2 = 0;
    }
    const QlProjection projection(static_cast<tagPJObjectType>(type));
    // The projection must report back the type it was built with; otherwise the plane is not set.
    if (projection.GetProjectionType() != type)
        return false;
    m_plane = QlPrjCoordSys(m_source.GetGeoCoordSys(), projection, params);
    m_plane.SetUnit(10000);
    return true;
}

namespace {

// Judges the whole geometry by its bounding box instead of visiting each point.
bool DatasetFinite(const QlGeometry& geometry)
{
    const QlRect2D& b = geometry.GetBounds();
    return std::isfinite(b.left) && std::isfinite(b.right) && std::isfinite(b.top) && std::isfinite(b.bottom);
}

}  // namespace

// Projects the geometry in place, so its old coordinates are gone even when the result is false;
// the caller then has to drop it. Set must have succeeded before. Inverse works the same way back
// to degrees.
bool WorkingSystem::Forward(QlGeometry& geometry)
{
    geometry.PJForward(&m_plane);
    return DatasetFinite(geometry);
}

bool WorkingSystem::Inverse(QlGeometry& geometry)
{
    geometry.PJInverse(&m_plane);
    return DatasetFinite(geometry);
}

// Tells whether a geometry brought back from the plane is an ordinary box in degrees. The width
// test catches longitudes that wrapped: a region across the 180 degree line that comes back with
// 175 and -175 has a box 350 wide and is refused.
bool IsPlainGeographic(const QlGeometry& geometry)
{
    if (!DatasetFinite(geometry))
        return false;
    const QlRect2D& b = geometry.GetBounds();
    const double left = std::min(b.left, b.right), right = std::max(b.left, b.right);
    const double bottom = std::min(b.top, b.bottom), top = std::max(b.top, b.bottom);
    return left >= -180 && right <= 180 && right - left < 180 && bottom >= -90 && top <= 90;
}

// Adds the geometry, sets the field values and then calls Update, in that order, because the
// values belong to the pending new record. Returns the id, or 0 after cancelling the pending
// record. When source is given it must stand on the record whose values are to be copied.
int WriteRecord(QlRecordset& target, QlGeometry& geometry, QlRecordset* source, const std::vector<QlString>& fields,
                const QlString& keyField, int key)
{
    if (target.AddNew(&geometry, 0) <= 0) {
        target.CancelUpdate();
        QL_LOG(LogError, 30175);
        return 0;
    }
    if (source)
        for (const QlString& name : fields) {
            QlVariant value;
            // A value the source cannot give is passed over; it does not fail the record.
            if (source->GetFieldValue(name, value))
                target.SetFieldValue(name, value);
        }
    if (!keyField.IsEmpty())
        target.SetFieldValue(keyField, QlVariant(key));
    const int id = target.Update();
    if (id <= 0) {
        target.CancelUpdate();
        QL_LOG(LogError, 30175);
        return 0;
    }
    return id;
}

namespace {

// Names are compared without regard to case, here and in UserFields.
bool DatasetHasField(const QlFieldInfos& fields, const QlString& name)
{
    for (int i = 0; i < fields.GetSize(); ++i)
        if (fields[i].m_strName.CompareNoCase(name) == 0)
            return true;
    return false;
}

}  // namespace

// Returns the names of those fields that the target really has in the end. A field that could not
// be created is missing from the list instead of failing the call, and an existing field of the
// same name is taken whatever its type.
std::vector<QlString> EnsureFields(QlDatasetVector& target, const QlFieldInfos& fields)
{
    QlFieldInfos existing;
    target.GetFieldInfos(existing, 0);
    QlFieldInfos missing;
    // Checking the missing list too keeps two names that differ only in case from being created
    // twice.
    for (int i = 0; i < fields.GetSize(); ++i)
        if (!DatasetHasField(existing, fields[i].m_strName) && !DatasetHasField(missing, fields[i].m_strName)) {
            QlFieldInfo field = fields[i];
            // The copied field must bear records that set no value for it, since WriteRecord may
            // skip a value, so the source's demands and default are dropped.
            field.m_bRequired = 0;
            field.m_bAllowZeroLength = 1;
            field.m_strDefaultValue = QlString();
            missing.Add(field);
        }
    if (missing.GetSize() > 0) {
        target.CreateFields(missing);
        // Read again after the creation, so the names below rest on what the dataset holds and not
        // on what was asked for.
        existing.RemoveAll();
        target.GetFieldInfos(existing, 0);
    }
    std::vector<QlString> names;
    for (int i = 0; i < fields.GetSize(); ++i)
        if (DatasetHasField(existing, fields[i].m_strName))
            names.push_back(fields[i].m_strName);
    return names;
}

QlFieldInfos UserFields(const QlFieldInfos& fields, const std::vector<QlString>& leaveOut)
{
    QlFieldInfos kept;
    for (int i = 0; i < fields.GetSize(); ++i) {
        const QlFieldInfo& field = fields[i];
        if (field.IsSystemField() || field.m_strName.IsEmpty())
            continue;
        bool left = false;
        // Empty names in leaveOut match nothing, so a caller may pass an empty string where it has
        // no name to exclude.
        for (const QlString& name : leaveOut)
            left = left || (!name.IsEmpty() && field.m_strName.CompareNoCase(name) == 0);
        if (!left)
            kept.Add(field);
    }
    return kept;
}

// A null dataset is logged with the same record as one of the wrong type.
bool CheckType(QlDataset* dataset, QlDataset::DatasetType type)
{
    if (!dataset || dataset->GetType() != type || !dataset->IsVector()) {
        QL_LOG(LogError, 24257);
        return false;
    }
    return true;
}

}  // namespace QlBufferDatasetShared

using namespace QlBufferDatasetShared;

namespace {

// The radius field's value of the current record; false for a null, a
// value that is not finite or one whose square is not.
bool DriverRecordRadius(QlRecordset& rs, const QlString& field, double& r)
{
    QlVariant value;
    if (!rs.GetFieldValue(field, value) || value.GetType() == QlVariant::VarNull)
        return false;
    r = value.ToDouble();
    // The engine keeps the square beside the radius: 1e200 is finite, but its square overflows.
    return std::isfinite(r) && std::isfinite(r * r);
}

// The tolerance given or, below 1e-10, the node-snap tolerance of the
// source dataset (its default when none is set; the dataset is not
// changed).
double DriverGivenTolerance(double given, QlRecordset& rs)
{
    if (given >= 1e-10)
        return given;
    QlDatasetVector* dataset = rs.GetDataset();
    if (!dataset)
        return 1e-10;
    if (!dataset->IsToleranceEmpty())
        return dataset->GetToleranceNodeSnap();
    QlDatasetVectorInfo info = *dataset->GetInfo();
    info.m_bounds = dataset->GetBounds();
    info.SetToleranceToDefault();
    return info.m_dToleranceNodeSnap;
}

// The buffer of one point: the circle of 2 n vertices at the engine's
// fixed angles, counter-clockwise from the east.
void DriverCircle(const QlPoint2D& centre, double r, int n, QlGeoRegion& region)
{
    // Room for the 2 n vertices and the closing point: n = 25 gives 50 vertices 7.2 degrees apart
    // and 51 points.
    std::vector<QlPoint2D> ring(size_t(2 * n + 1));
    for (int k = 0; k < 2 * n; ++k) {
        const double a = k * 3.141592653589793 / n;
        ring[size_t(k)] = QlPoint2D(centre.x + r * std::cos(a), centre.y + r * std::sin(a));
    }
    // Copied, not computed again, so that the ring closes exactly and not within rounding.
    ring[size_t(2 * n)] = ring[0];
    region.Make(ring.data(), int(ring.size()));
}

// The longer side of a box; the drivers take a millionth of it as a tolerance.
double DriverExtent(const QlRect2D& b) { return std::max(std::fabs(b.right - b.left), std::fabs(b.top - b.bottom)); }

// The checks that open every driver: the recordset and result given
// (11001), the result open (24155) and a region dataset (24257), an outline
// dataset a line dataset; with a radius field, that the recordset has it
// (19005) and that it is numeric (24253).
bool DriverChecks(QlRecordset* rs, QlDataset* pResult, QlDataset* pOutline, const QlString* radiusField)
{
    // The checks run in a fixed order and stop at the first failure, so one record is logged for
    // each refused call.
    if (!rs || !pResult) {
        QL_LOG(LogError, 11001);
        return false;
    }
    if (!pResult->IsOpen()) {
        QL_LOG(LogError, 24155);
        return false;
    }
    if (!CheckType(pResult, QlDataset::Region) || (pOutline && !CheckType(pOutline, QlDataset::Line)))
        return false;
    if (pOutline && !pOutline->IsOpen()) {
        QL_LOG(LogError, 24155);
        return false;
    }
    if (radiusField) {
        QlFieldInfo field;
        if (radiusField->IsEmpty() || !rs->GetFieldInfo(*radiusField, field)) {
            QL_LOG(LogError, 19005);
            return false;
        }
        if (!IsRadiusType(field.m_nType)) {
            QL_LOG(LogError, 24253);
            return false;
        }
    }
    return true;
}

}  // namespace

// Picks the engine pipeline by dimension: 0 points, 1 lines, 2 regions. Points are passed without
// counts, so for them parts must be the number of points. The buffer type and end type matter for
// lines only.
bool QlBuffer::DatasetWork::Pipeline(int dimension, const QlPoint2D* points, const int* counts, int parts,
                                     int nBufferType, int nEndType, QlGeoRegion& region, QlGeoLine* pOutline,
                                     double* pRadii)
{
    switch (dimension) {
    case 0:
        return CreatePointBuffer(points, parts, region, pOutline, pRadii, nullptr) != 0;
    case 1:
        return CreateLineBuffer(points, counts, parts, region, nBufferType, nEndType, pOutline, pRadii, nullptr) != 0;
    case 2:
        return CreateRegionBuffer(points, counts, parts, region, pOutline, pRadii, nullptr) != 0;
    default:
        return false;
    }
}

// Splits the parts into groups whose widened boxes meet, runs the engine on each group alone and
// strings the resulting rings together. No union is needed between groups, because buffers whose
// boxes stay apart cannot touch. radii is either empty, and then the static radius holds, or has
// one entry for each part.
bool QlBuffer::DatasetWork::PipelineByGroups(int dimension, const std::vector<QlPoint2D>& points,
                                             const std::vector<int>& counts, const std::vector<double>& radii,
                                             int nBufferType, int nEndType, QlGeoRegion& region, QlGeoLine* pOutline)
{
    // Each part's box widened by its radius.
    const size_t parts = counts.size();
    // Running starts: counts 3, 0 and 2 give 0, 3, 3, 5, and part k covers from[k] up to but not
    // including from[k + 1].
    std::vector<size_t> from(parts + 1, 0);
    for (size_t k = 0; k < parts; ++k)
        from[k + 1] = from[k] + size_t(std::max(counts[k], 0));
    struct Box {
        double x0, y0, x1, y1;
    };
    std::vector<Box> boxes(parts);
    for (size_t k = 0; k < parts; ++k) {
        const double r = std::fabs(radii.empty() ? m_dBufferRadiusEx : radii[k]);
        // The box starts inside out so that the first point sets all four sides.
        Box b{1e300, 1e300, -1e300, -1e300};
        for (size_t i = from[k]; i < from[k + 1]; ++i) {
            b.x0 = std::min(b.x0, points[i].x);
            b.y0 = std::min(b.y0, points[i].y);
            b.x1 = std::max(b.x1, points[i].x);
            b.y1 = std::max(b.y1, points[i].y);
        }
        // A little more than the radius: buffers that touch stay together.
        const double grow = r * (1 + 1e-6) + 1e-9;
        boxes[k] = Box{b.x0 - grow, b.y0 - grow, b.x1 + grow, b.y1 + grow};
    }
    // The groups: boxes that overlap, found by a sweep along x.
    std::vector<size_t> parent(parts), order(parts);
    // Each part starts as a group of its own; groups are trees of parent links, and a part whose
    // parent is itself is the root.
    for (size_t k = 0; k < parts; ++k)
        parent[k] = order[k] = k;
    auto root = [&](size_t k) {
        // Halves the path on the way up, which keeps later searches short.
        while (parent[k] != k)
            k = parent[k] = parent[parent[k]];
        return k;
    };
    // In order of the left sides, a box has to be compared only with earlier boxes that still
    // reach it.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return boxes[a].x0 < boxes[b].x0; });
    std::vector<size_t> active;
    for (size_t k : order) {
        size_t kept = 0;
        for (size_t a : active) {
            // The left sides only grow from here on, so a box that ends before this one cannot
            // meet a later one and is dropped. With x ranges 0 to 2, 1 to 3 and 5 to 6, the second
            // is compared with the first, and the third finds both gone.
            if (boxes[a].x1 < boxes[k].x0)
                continue;
            active[kept++] = a;
            if (boxes[a].y0 <= boxes[k].y1 && boxes[k].y0 <= boxes[a].y1)
                parent[root(a)] = root(k);
        }
        active.resize(kept);
        active.push_back(k);
    }
    std::vector<std::vector<size_t>> groups;
    std::vector<size_t> groupOf(parts, size_t(-1));
    // Groups are numbered by their first part and filled in input order, so the order of the
    // result does not depend on which part became the root.
    for (size_t k = 0; k < parts; ++k) {
        const size_t r = root(k);
        if (groupOf[r] == size_t(-1)) {
            groupOf[r] = groups.size();
            groups.emplace_back();
        }
        groups[groupOf[r]].push_back(k);
    }

    std::vector<QlPoint2D> rings, groupPoints;
    std::vector<int> ringCounts, groupCounts;
    std::vector<double> groupRadii;
    QlGeoRegion piece;
    QlGeoLine pieceOutline;
    const int n = m_nSemicircleSegmentsEx;
    // Taken before the loop, because the runs may change the static values.
    const double radius = m_dBufferRadiusEx, radiusAbs = m_dBufferRadiusExAbs, radius2 = m_dBufferRadius2Ex;
    for (const std::vector<size_t>& group : groups) {
        piece.Clear();
        pieceOutline.Clear();
        // A lone point needs no engine, as its buffer is a plain circle. When outlines are wanted
        // it still goes through the pipeline, which makes the outline pieces.
        if (dimension == 0 && group.size() == 1 && !pOutline) {
            DriverCircle(points[from[group[0]]], std::fabs(radii.empty() ? radius : radii[group[0]]), n, piece);
        } else {
            // The pipelines read one unbroken point array with its counts, so the parts of the
            // group are copied together.
            groupPoints.clear();
            groupCounts.clear();
            groupRadii.clear();
            for (size_t k : group) {
                groupPoints.insert(groupPoints.end(), points.begin() + std::ptrdiff_t(from[k]),
                                   points.begin() + std::ptrdiff_t(from[k + 1]));
                groupCounts.push_back(counts[k]);
                if (!radii.empty())
                    groupRadii.push_back(radii[k]);
            }
            // Each run starts from the call's radius (a run turns a
            // negative one round).
            m_dBufferRadiusEx = radius;
            m_dBufferRadiusExAbs = radiusAbs;
            m_dBufferRadius2Ex = radius2;
            // One failing group fails the whole buffer, and region is then not made.
            if (!Pipeline(dimension, groupPoints.data(), groupCounts.data(), int(groupCounts.size()), nBufferType,
                          nEndType, piece, pOutline ? &pieceOutline : nullptr,
                          radii.empty() ? nullptr : groupRadii.data()))
                return false;
        }
        for (int k = 0; k < piece.GetSubCount(); ++k) {
            const QlPoint2D* p = piece.GetPoints(k);
            rings.insert(rings.end(), p, p + piece.GetSubPntCount(k));
            ringCounts.push_back(piece.GetSubPntCount(k));
        }
        if (pOutline)
            for (int k = 0; k < pieceOutline.GetSubCount(); ++k)
                pOutline->AddSub(pieceOutline.GetPoints(k), pieceOutline.GetSubPntCount(k));
    }
    // No ring from any group counts as a failure, not as an empty buffer.
    if (ringCounts.empty())
        return false;
    return region.Make(rings.data(), ringCounts.data(), int(ringCounts.size())) && region.IsValid();
}

// Buffers and writes one record at a time. A record without a geometry, a usable radius or finite
// coordinates is skipped and does not fail the call; a refused write ends the loop with false.
// Records written before that stay.
bool QlBuffer::DatasetWork::PerRecord(QlRecordset* rs, const QlBufferParam& param, QlDataset* pResult,
                                      QlDataset* pOutline, bool fromField, const Extra& extra)
{
    const QlString field = param.strRadiusField;
    if (!DriverChecks(rs, pResult, pOutline, fromField ? &field : nullptr))
        return false;
    if (rs->GetRecordCount() == 0)
        return false;
    auto* result = dynamic_cast<QlDatasetVector*>(pResult);
    auto* outlines = dynamic_cast<QlDatasetVector*>(pOutline);
    if (!result || (pOutline && !outlines))
        return false;

    // The kept fields, and the key field of a pass, in the result.
    std::vector<QlString> kept;
    if (param.bKeepAttributes) {
        QlFieldInfos fields;
        rs->GetFieldInfos(fields);
        // The radius field and the key field are left out of the copied attributes. Fields are
        // created here, before the result recordset is opened, so that it opens on the final field
        // list.
        kept = EnsureFields(*result, UserFields(fields, {fromField ? field : QlString(), extra.keyField}));
    }
    if (!extra.keyField.IsEmpty()) {
        QlFieldInfos key;
        key.AddField(extra.keyField, QlFieldInfo::Int32, 4, 0, 0, 0, QlString(), QlString());
        // Without the key field the records of a pass could not be told apart later, so the call
        // stops.
        if (EnsureFields(*result, key).empty())
            return false;
    }
    HeldRecordset out(result, FullQuery());
    if (!out) {
        QL_LOG(LogError, 29635);
        return false;
    }
    // Stays empty when no outline dataset is given; below, lines doubles as the test for whether
    // outlines are wanted.
    HeldRecordset lines(outlines, FullQuery());
    if (outlines && !lines) {
        out.Release();
        QL_LOG(LogError, 29635);
        return false;
    }

    const int n = param.nSemicircleSegments;
    // A radius of practically zero is raised to 1e-8 so that the engine still has a width to work
    // with. Radii read from a field are not raised: near zero they skip the record.
    const double radius = std::fabs(param.dRadius) < 1e-10 ? 1e-8 : param.dRadius;
    QlDatasetVector* sourceDataset = rs->GetDataset();
    const bool geographic = IsGeographic(rs);
    std::unique_ptr<WorkingSystem> system;
    if (geographic)
        system = std::make_unique<WorkingSystem>(sourceDataset->GetDataSource()->GetPrjCoordSys());

    QlGeometry* read = nullptr;
    std::unique_ptr<QlGeometry> held;
    QlGeoRegion region;
    QlGeoLine outline;
    bool ok = true;
    int ordinal = 0;
    // The ordinal also advances for skipped records, so the key is the record's position in the
    // recordset and not the number of regions written.
    for (rs->MoveFirst(); ok && !rs->IsEOF(); rs->MoveNext(), ++ordinal) {
        region.Clear();
        outline.Clear();
        const bool got = rs->GetGeometry(read) != 0;
        // GetGeometry may hand back the same object or another one. held therefore forgets the old
        // pointer before it takes the current one; a reset alone would delete an object that came
        // back unchanged.
        held.release();
        held.reset(read);
        if (!got || !read)
            continue;
        double r = radius;
        if (fromField && (!DriverRecordRadius(*rs, field, r) || std::fabs(r) < 1e-10))
            continue;
        // Each record gets a plane about its own box, which keeps distortion small. From here to
        // Inverse the coordinates are those of the plane.
        if (geographic && (!system->Set(read->GetBounds()) || !system->Forward(*read)))
            continue;
        const int dimension = sourceDataset ? sourceDataset->GetDimension() : read->GetDimension();
        const bool flat = param.nEndType == 2 && dimension == 1;
        if (flat) {
            // The two-distance buffer of one geometry, negative radii on the
            // other side.
            QlBufferParam one = param;
            one.dRadius = r;
            // Both sides get the absolute radius, while dRadius keeps its sign.
            one.dLeftRadius = one.dRightRadius = std::fabs(r);
            one.nEndType = 2;
            if (!CreateBuffer(static_cast<const QlGeometry*>(read), one, region, nullptr))
                region.Clear();
        } else {
            QlAutoPtr<QlPoint2D> points;
            QlAutoPtr<int> counts;
            int parts = 0;
            if (!read->GetSpatialData(points, counts, parts, 0) || parts < 1 || !points.GetData())
                continue;
            int total = 0;
            for (int k = 0; k < parts; ++k)
                total += std::max(counts[k], 0);
            // Only the points that the counts cover are tested; a negative count adds none.
            if (!QlBufferShared::Finite(points.GetData(), total)) {
                QL_LOG(LogError, 30176);
                continue;
            }
            // The tolerance is the smaller of a millionth of the extent and r / n², but at least
            // 1e-8. Extent 1000, r = 10 and n = 25 give 0.001 against 0.016, so 0.001; a single
            // point has extent 0 and gets 1e-8.
            const double t = DriverExtent(read->GetBounds()) / 1000000;
            const double q = std::fabs(r) / (double(n) * n);
            double tol = std::max(std::min(t, q), 1e-8);
            // Field radii can be tiny, and the floor of 1e-8 may then be too coarse: r = 1e-6 with
            // n = 25 gives q = 1.6e-9, which replaces it.
            if (fromField && !geographic)
                tol = std::max(std::min(tol, q), 1e-10);
            m_dTolerance = tol;
            // Set for each record: a pipeline turns a negative radius round.
            m_nSemicircleSegmentsEx = n;
            m_dBufferRadiusEx = r;
            m_dBufferRadiusExAbs = std::fabs(r);
            m_dBufferRadius2Ex = r * r;
            const int kind = read->GetDimension();
            // For points the pipeline takes the number of points, not of parts; a single point
            // without outlines is drawn directly.
            if (kind == 0 && total == 1 && !lines)
                DriverCircle(points[0], std::fabs(r), n, region);
            else
                Pipeline(kind, points.GetData(), counts.GetData(), kind == 0 ? total : parts, param.nBufferType,
                         param.nEndType, region, lines ? &outline : nullptr, nullptr);
        }
        if (region.IsValid()) {
            // A region that does not come back as a plain box in degrees is dropped together with
            // its outline, and the loop goes on.
            if (geographic && (!system->Inverse(region) || !IsPlainGeographic(region))) {
                QL_LOG(LogError, 30178);
                continue;
            }
            // The recordset still stands on the record just buffered, so its attributes can be
            // copied from it now.
            ok = WriteRecord(*out.Get(), region, rs, kept, extra.keyField, ordinal) > 0;
        }
        // Flat ends were buffered without collecting an outline, so there is none to write for
        // them.
        if (ok && !flat && lines && outline.GetSubCount() > 0) {
            if (geographic)
                system->Inverse(outline);
            ok = WriteRecord(*lines.Get(), outline, nullptr, {}) > 0;
        }
    }
    return ok;
}

// Reads all usable records into flat arrays of points, part counts and, with a field, radii, then
// buffers them together and writes at most one region. Flat-ended lines with a radius field are
// the exception: they are buffered and united while reading. A call in which no record is usable
// is false.
bool QlBuffer::DatasetWork::Merged(QlRecordset* rs, const QlBufferParam& param, QlDataset* pResult,
                                   QlDataset* pOutline, bool fromField)
{
    const QlString field = param.strRadiusField;
    if (!DriverChecks(rs, pResult, pOutline, fromField ? &field : nullptr))
        return false;
    if (fromField ? rs->GetRecordCount() == 0 : rs->IsEmpty() != 0)
        return false;
    auto* result = dynamic_cast<QlDatasetVector*>(pResult);
    if (!result)
        return false;
    HeldRecordset out(result, FullQuery());
    if (!out) {
        QL_LOG(LogError, 29635);
        return false;
    }

    const int n = param.nSemicircleSegments;
    QlDatasetVector* sourceDataset = rs->GetDataset();
    const bool geographic = IsGeographic(rs);
    std::unique_ptr<WorkingSystem> system;
    // The tolerance of the call, before the loop: near-zero radii are
    // measured by it.
    double tol = 1e-10;
    if (geographic) {
        system = std::make_unique<WorkingSystem>(sourceDataset->GetDataSource()->GetPrjCoordSys());
        // One plane about the whole dataset serves all records, since their buffers have to be
        // joined in it. The dataset's box is projected only to measure its extent there: 2,000,000
        // across gives a tolerance of 2 before the radius limits it.
        QlGeoRegion box;
        if (!system->Set(sourceDataset->GetBounds()) || !box.Make(sourceDataset->GetBounds(), 1) ||
            !system->Forward(box))
            return false;
        tol = DriverExtent(box.GetBounds()) / 1000000;
        if (!fromField)
            tol = std::max(std::min(tol, m_dBufferRadiusExAbs / (double(n) * n)), 1e-8);
    } else {
        tol = std::max(DriverGivenTolerance(param.dTolerance, *rs), 1e-10);
        if (!fromField)
            tol = std::max(std::min(tol, m_dBufferRadiusExAbs / (double(n) * n)), 1e-10);
    }
    // Written as a negation so that a value that is not a number also falls back to 1e-10.
    if (!(tol > 0) || !std::isfinite(tol))
        tol = 1e-10;
    const double nearZero = tol;

    // Without a dataset the dimension is unknown (-1), and kind is then taken from the first
    // record that reaches the arrays.
    const int dimension = sourceDataset ? sourceDataset->GetDimension() : -1;
    const bool flat = param.nEndType == 2 && dimension == 1;
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    std::vector<double> radii;
    QlGeoRegion merged;
    bool anyMerged = false, united = true;
    double rMax = -1;
    int kind = dimension;
    QlGeometry* read = nullptr;
    std::unique_ptr<QlGeometry> held;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        const bool got = rs->GetGeometry(read) != 0;
        held.release();
        held.reset(read);
        if (!got || !read)
            continue;
        double r = param.dRadius;
        if (fromField && !DriverRecordRadius(*rs, field, r))
            continue;
        // Uses the plane set before the loop; setting it again here would put records into
        // different planes.
        if (geographic && !system->Forward(*read))
            continue;
        // The two-distance buffer takes one pair of distances for a whole geometry, so records
        // with radii of their own cannot share a run and are buffered one by one.
        if (flat && fromField) {
            if (std::fabs(r) < 1e-10)
                continue;
            QlBufferParam one = param;
            one.dRadius = r;
            one.dLeftRadius = one.dRightRadius = std::fabs(r);
            QlGeoRegion piece;
            if (!CreateBuffer(static_cast<const QlGeometry*>(read), one, piece, nullptr) || !piece.IsValid())
                continue;
            // The piece returns to degrees before it is united, so merged is already in source
            // coordinates and is written below without another Inverse.
            if (geographic && (!system->Inverse(piece) || !IsPlainGeographic(piece))) {
                QL_LOG(LogError, 30178);
                continue;
            }
            if (!anyMerged)
                merged = piece;
            else if (!QlBufferShared::UniteInto(merged, piece))
                united = false;
            anyMerged = true;
            continue;
        }
        if (fromField) {
            // The largest radius is noted before the replacement below, so raised radii do not
            // loosen the tolerance: a field of zeros leaves it at 0.
            rMax = std::max(rMax, std::fabs(r));
            // A radius too small to be told from zero is raised well above the tolerance: with
            // 0.001, a radius of 0.0004 becomes 0.1. The range is half open, so -0.001 is raised
            // and 0.001 stays.
            if (-nearZero <= r && r < nearZero)
                r = 100 * nearZero;
        }
        QlAutoPtr<QlPoint2D> data;
        QlAutoPtr<int> partCounts;
        int parts = 0;
        if (!read->GetSpatialData(data, partCounts, parts, 0) || parts < 1 || !data.GetData())
            continue;
        int total = 0;
        for (int k = 0; k < parts; ++k)
            total += std::max(partCounts[k], 0);
        if (!QlBufferShared::Finite(data.GetData(), total)) {
            QL_LOG(LogError, 30176);
            continue;
        }
        if (kind < 0)
            kind = read->GetDimension();
        points.insert(points.end(), data.GetData(), data.GetData() + total);
        if (kind == 0) {
            // One part a point.
            counts.insert(counts.end(), size_t(total), 1);
            if (fromField)
                radii.insert(radii.end(), size_t(total), r);
        } else {
            counts.insert(counts.end(), partCounts.GetData(), partCounts.GetData() + parts);
            // The radius is repeated for each part, which keeps radii as long as counts; the
            // grouping and the pipelines index both by part.
            if (fromField)
                radii.insert(radii.end(), size_t(parts), r);
        }
    }
    // The last geometry read is freed before the engine runs, as its points have been copied.
    held.reset();

    if (flat && fromField) {
        bool ok = united;
        // After a failed union the region joined so far is still written, but the call returns
        // false.
        if (!united)
            QL_LOG(LogError, 30177);
        if (anyMerged && merged.IsValid())
            ok = WriteRecord(*out.Get(), merged, nullptr, {}) > 0 && ok;
        return ok && anyMerged;
    }
    if (counts.empty())
        return false;
    if (fromField) {
        const double given = geographic ? tol : std::max(DriverGivenTolerance(param.dTolerance, *rs), 1e-10);
        // The limit comes from the largest radius: a given 0.01 with rMax = 5 and n = 25 is
        // lowered to 0.008. In the plane the tolerance of the extent is used as it stands.
        m_dTolerance = geographic ? given : std::max(std::min(given, rMax / (double(n) * n)), 1e-10);
    } else {
        m_dTolerance = tol;
    }
    // Set last, right before the engine; PipelineByGroups reads the radius values here as the
    // start for each of its groups.
    m_nSemicircleSegmentsEx = n;
    m_dBufferRadiusEx = param.dRadius;
    m_dBufferRadiusExAbs = std::fabs(param.dRadius);
    m_dBufferRadius2Ex = param.dRadius * param.dRadius;

    QlGeoRegion region;
    std::unique_ptr<QlGeoLine> outline(pOutline ? new QlGeoLine : nullptr);
    bool built;
    if (flat) {
        // With one radius for all, the lines are joined as parts of a single line geometry and
        // buffered flat in one call.
        QlGeoLine all;
        QlBufferParam one = param;
        one.dLeftRadius = one.dRightRadius = std::fabs(param.dRadius);
        built = all.Make(points.data(), counts.data(), int(counts.size())) &&
                CreateBuffer(static_cast<const QlGeometry*>(&all), one, region, nullptr);
    } else {
        // Points and lines go through the grouping, regions through one run over all their rings.
        // For the same radius the array is empty and null is passed.
        built = kind == 0 || kind == 1
                    ? PipelineByGroups(kind, points, counts, radii, param.nBufferType, param.nEndType, region,
                                       outline.get())
                    : Pipeline(kind, points.data(), counts.data(), int(counts.size()), param.nBufferType,
                               param.nEndType, region, outline.get(), fromField ? radii.data() : nullptr);
    }
    // A build that succeeds but yields no valid region writes nothing and leaves the result true.
    bool ok = built;
    if (built && region.IsValid()) {
        if (geographic && (!system->Inverse(region) || !IsPlainGeographic(region))) {
            QL_LOG(LogError, 30178);
            return false;
        }
        ok = WriteRecord(*out.Get(), region, nullptr, {}) > 0;
    }
    // The result recordset is let go before SaveOutLine opens one of its own on the outline
    // dataset.
    out.Release();
    if (!flat && outline && outline->GetSubCount() > 0) {
        if (geographic)
            system->Inverse(*outline);
        // SaveOutLine stands first so that the outline is written even when the region was not.
        ok = SaveOutLine(pOutline, outline.get()) && ok;
    }
    return ok;
}

unsigned char QlBuffer::CreateNotUnionBufferSameRadiu(QlRecordset* pRecordset, const QlBufferParam& param,
                                                      QlDataset* pResult, QlDataset* pOutlineResult)
{
    // The empty Extra names no key field, so no ordinal is written to the result.
    return DatasetWork::PerRecord(pRecordset, param, pResult, pOutlineResult, false, DatasetWork::Extra());
}

unsigned char QlBuffer::CreateNotUnionBufferDiffRadiu(QlRecordset* pRecordset, const QlBufferParam& param,
                                                      QlDataset* pResult, QlDataset* pOutlineResult)
{
    return DatasetWork::PerRecord(pRecordset, param, pResult, pOutlineResult, true, DatasetWork::Extra());
}

unsigned char QlBuffer::CreateUnionBufferSameRadiu(QlRecordset* pRecordset, const QlBufferParam& param,
                                                   QlDataset* pResult, QlDataset* pOutlineResult)
{
    // A merged region stands for many records, so no attributes are copied to it, whatever
    // bKeepAttributes says.
    return DatasetWork::Merged(pRecordset, param, pResult, pOutlineResult, false);
}

unsigned char QlBuffer::CreateUnionBufferDiffRadiu(QlRecordset* pRecordset, const QlBufferParam& param,
                                                   QlDataset* pResult, QlDataset* pOutlineResult)
{
    return DatasetWork::Merged(pRecordset, param, pResult, pOutlineResult, true);
}

}  // namespace Qel
