// The buffers of datasets beside GEOS 3.11 on both providers: points,
// lines and regions, one region per record or merged, by one radius or by a
// radius field of each numeric type, with and without an outline dataset and
// kept attributes. Each record's region matches GEOSBufferWithParams of its
// feature (round, a quadrant half the segments of a half circle), the merged
// region GEOSUnaryUnion of those buffers: symmetric differences below 1e-3
// of the area.
#include "Operation/QlBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Engine/QlFieldInfos.h"
#include "GeosContext.h"
#include "Geometry/QlGeoRegion.h"
#include "Topology/TopoTestKit.h"

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Segments of a half circle, as QlBuffer counts them. GEOS counts by quadrant, so
// DatasetGeosBuffer passes half of this, 8; an odd number would lose a segment there.
constexpr int kDatasetGeosSegments = 16;

// The radius fields, one of each numeric type.
const QlFieldInfo::FieldType kDatasetGeosTypes[] = {QlFieldInfo::Byte,   QlFieldInfo::Int16,  QlFieldInfo::Int32,
                                                    QlFieldInfo::Single, QlFieldInfo::Double, QlFieldInfo::BigInt,
                                                    QlFieldInfo::Float};

// The name comes from the type's enum value. The source dataset and the buffer parameters both
// take it from here, so the field asked for is the field that was made.
std::string DatasetGeosField(QlFieldInfo::FieldType type) { return "R" + std::to_string(int(type)); }

// A source feature: its kind and points (a region's one ring closed).
struct DatasetGeosFeature {
    std::vector<QlPoint2D> points;
    // A whole number from 2 to 4, so that integer and floating-point fields alike hold it exactly
    // and one expected buffer serves all the field types.
    double radius;
};

// The same kind and seed give the same features. The radii run 2, 3, 4, 2, ... by index, so
// neighbouring features differ and a radius taken from the wrong record shows. Regions do not use
// the generator.
std::vector<DatasetGeosFeature> DatasetGeosFeatures(QlDataset::DatasetType kind, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> at(0, 60);
    std::vector<DatasetGeosFeature> features;
    if (kind == QlDataset::Point) {
        for (int i = 0; i < 10; ++i)
            features.push_back({{{at(random), at(random)}}, double(2 + i % 3)});
    } else if (kind == QlDataset::Line) {
        for (int i = 0; i < 6; ++i) {
            std::vector<QlPoint2D> line;
            for (int k = 0; k < 4; ++k)
                line.emplace_back(at(random), at(random));
            features.push_back({line, double(2 + i % 3)});
        }
    } else {
        // Disjoint triangles and squares on a grid; their buffers overlap.
        for (int i = 0; i < 6; ++i) {
            // Cells are 18 apart and the sides grow from 8 to 13, so the shapes stay apart.
            // Feature 4, for example, is a triangle at (18, 18) with legs of 12, and feature 5 a
            // square of side 13 at (36, 18).
            const double x = (i % 3) * 18.0, y = (i / 3) * 18.0, s = 8 + i;
            std::vector<QlPoint2D> ring;
            if (i % 2)
                ring = {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}, {x, y}};
            else
                ring = {{x, y}, {x + s, y}, {x, y + s}, {x, y}};
            features.push_back({ring, double(2 + i % 3)});
        }
    }
    return features;
}

// Builds the feature for our side; DatasetGeosFeatureOf builds it for GEOS from the same points,
// so a mismatch comes from the buffers and not from the input.
std::unique_ptr<QlGeometry> DatasetGeosShape(QlDataset::DatasetType kind, const DatasetGeosFeature& f)
{
    if (kind == QlDataset::Point)
        return Point(f.points[0].x, f.points[0].y);
    if (kind == QlDataset::Line)
        return Line(f.points);
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(f.points.data(), int(f.points.size()));
    return region;
}

// The caller owns the geometry and destroys it once its buffer is made.
GEOSGeometry* DatasetGeosFeatureOf(const GeosContext& geos, QlDataset::DatasetType kind,
                                   const DatasetGeosFeature& f)
{
    if (kind == QlDataset::Point)
        return GEOSGeom_createPointFromXY_r(geos.h(), f.points[0].x, f.points[0].y);
    if (kind == QlDataset::Line)
        return geos.Line(f.points);
    return geos.Polygon(f.points);
}

// The parameters live only for this call. The input remains the caller's, and so does the buffer
// returned.
GEOSGeometry* DatasetGeosBuffer(const GeosContext& geos, const GEOSGeometry* g, double radius)
{
    GEOSBufferParams* params = GEOSBufferParams_create_r(geos.h());
    GEOSBufferParams_setQuadrantSegments_r(geos.h(), params, kDatasetGeosSegments / 2);
    GEOSBufferParams_setEndCapStyle_r(geos.h(), params, GEOSBUF_CAP_ROUND);
    GEOSBufferParams_setJoinStyle_r(geos.h(), params, GEOSBUF_JOIN_ROUND);
    GEOSGeometry* b = GEOSBufferWithParams_r(geos.h(), g, params, radius);
    GEOSBufferParams_destroy_r(geos.h(), params);
    return b;
}

// Our region as GEOS sees it: the rings combined by the even-odd rule.
GEOSGeometry* DatasetGeosRegion(const GeosContext& geos, const QlGeometry& geometry)
{
    // A geometry that is no region makes the cast null, the loop does not run and the result is
    // null, which DatasetGeosMismatch counts as a full mismatch.
    const auto* region = dynamic_cast<const QlGeoRegion*>(&geometry);
    GEOSGeometry* all = nullptr;
    for (int k = 0; region && k < region->GetSubCount(); ++k) {
        const QlPoint2D* p = region->GetPoints(k);
        std::vector<QlPoint2D> ring(p, p + region->GetSubPntCount(k));
        // A closed ring needs at least four points, the first repeated, before GEOS can make a
        // polygon of it.
        if (ring.size() < 4)
            continue;
        GEOSGeometry* piece = geos.Polygon(ring);
        if (!all) {
            all = piece;
            continue;
        }
        // The symmetric difference drops what is covered twice: a ring of area 20 inside one of
        // 100 leaves 80, and a third ring inside the second would be filled again. The order and
        // direction of the rings therefore do not matter.
        GEOSGeometry* next = GEOSSymDifference_r(geos.h(), all, piece);
        // The operation makes a new geometry and keeps neither input, so both are freed before all
        // moves on to the result.
        GEOSGeom_destroy_r(geos.h(), all);
        GEOSGeom_destroy_r(geos.h(), piece);
        all = next;
    }
    return all;
}

// The area in which the two differ, as a share of theirs: 0.05 against a buffer of 100 gives 5e-4
// and passes the limit of 1e-3. A missing region or an empty peer gives 1, which fails it. theirs
// is not freed here.
double DatasetGeosMismatch(const GeosContext& geos, const QlGeometry& ours, const GEOSGeometry* theirs)
{
    GEOSGeometry* mine = DatasetGeosRegion(geos, ours);
    if (!mine)
        return 1;
    GEOSGeometry* diff = GEOSSymDifference_r(geos.h(), mine, theirs);
    double d = 1, a = 0;
    if (diff)
        GEOSArea_r(geos.h(), diff, &d);
    GEOSArea_r(geos.h(), theirs, &a);
    GEOSGeom_destroy_r(geos.h(), diff);
    GEOSGeom_destroy_r(geos.h(), mine);
    return a > 0 ? d / a : 1;
}

// The source dataset: the features with a label and every radius field.
QlDatasetVector* DatasetGeosSource(Store& store, QlDataset::DatasetType kind,
                                   const std::vector<DatasetGeosFeature>& features)
{
    // The kind is part of the name because the three sources live in the same store.
    QlDatasetVector* dataset = store.NewDataset(("Source" + std::to_string(int(kind))).c_str(), kind);
    if (!dataset)
        return nullptr;
    QlFieldInfos fields;
    fields.AddField("Label", QlFieldInfo::Text, 16, 0, 0, 1, QlString(), QlString());
    for (QlFieldInfo::FieldType type : kDatasetGeosTypes)
        fields.AddField(DatasetGeosField(type).c_str(), type, 8, 0, 0, 1, QlString(), QlString());
    // Returning null makes the assertion in the test stop there, before any record is written to
    // fields that do not exist.
    if (!dataset->CreateFields(fields)) {
        ADD_FAILURE() << "the radius fields were not made";
        return nullptr;
    }
    QlRecordset* rs = dataset->Query(QlQueryDef());
    if (!rs)
        return nullptr;
    for (size_t i = 0; i < features.size(); ++i) {
        auto shape = DatasetGeosShape(kind, features[i]);
        // The order matters: AddNew starts the record with its shape, the field values are set on
        // it, and Update writes it.
        EXPECT_NE(rs->AddNew(shape.get(), 0), -1);
        // The label carries the index of the feature, so that a kept attribute can be traced to
        // the record it came from.
        rs->SetFieldValue(QlString("Label"), QlVariant(QlString(("f" + std::to_string(i)).c_str())));
        for (QlFieldInfo::FieldType type : kDatasetGeosTypes)
            rs->SetFieldValue(QlString(DatasetGeosField(type).c_str()), QlVariant(features[i].radius));
        EXPECT_GT(rs->Update(), 0);
    }
    dataset->ReleaseRecordset(rs);
    return dataset;
}

struct DatasetGeosRecord {
    std::unique_ptr<QlGeometry> geometry;
    std::string label;
};

// Returns the records in the order of the query. Without labels the strings stay empty, as the
// Label field is read only on request.
std::vector<DatasetGeosRecord> DatasetGeosRead(QlDatasetVector& dataset, bool labels)
{
    std::vector<DatasetGeosRecord> records;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return records;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        // The pointer starts as null for each record, so every geometry read is a separate one
        // that its DatasetGeosRecord can own.
        QlGeometry* g = nullptr;
        rs->GetGeometry(g);
        DatasetGeosRecord r;
        r.geometry.reset(g);
        QlVariant v;
        if (labels && rs->GetFieldValue(QlString("Label"), v))
            r.label = v.ToString().StdString();
        records.push_back(std::move(r));
    }
    dataset.ReleaseRecordset(rs);
    return records;
}

const char* DatasetGeosKind(QlDataset::DatasetType kind)
{
    return kind == QlDataset::Point ? "points" : kind == QlDataset::Line ? "lines" : "regions";
}

}  // namespace

// The four drivers, by every radius source, on points, lines and regions.
TEST(QlBufferDatasetGeos, DriversMatchGeos)
{
    GeosContext geos;
    OnEachProvider([&](Store& store) {
        for (QlDataset::DatasetType kind : {QlDataset::Point, QlDataset::Line, QlDataset::Region}) {
            SCOPED_TRACE(DatasetGeosKind(kind));
            const std::vector<DatasetGeosFeature> features = DatasetGeosFeatures(kind, 11u + unsigned(kind));
            QlDatasetVector* source = DatasetGeosSource(store, kind, features);
            ASSERT_TRUE(source);
            // The radius by value (0) or from the field of each type.
            std::vector<int> radii = {0};
            for (QlFieldInfo::FieldType type : kDatasetGeosTypes)
                radii.push_back(int(type));
            // Each radius source once, merged and per record alternating
            // (the value both ways), outlines and kept attributes in turn.
            radii.insert(radii.begin(), 0);
            for (int scenario = 0; scenario < int(radii.size()); ++scenario) {
                    const int radius = radii[size_t(scenario)];
                    // The list has nine entries, the fixed radius twice and then seven types.
                    // Scenario 5, for example, takes the Single field: 5 % 2 is 1, so merged; 5 /
                    // 2 = 2 is even, so no outline; 5 / 4 = 1 is odd, so no kept attributes.
                    const bool unite = scenario % 2 == 1;
                    const bool outline = (scenario / 2) % 2 == 1, keep = (scenario / 4) % 2 == 0;
                    SCOPED_TRACE(std::string(unite ? "merged" : "per record") + ", radius " +
                                 (radius ? DatasetGeosField(QlFieldInfo::FieldType(radius)) : "3") +
                                 (outline ? ", outline" : "") + (keep ? ", kept attributes" : ""));
                    // Kind and scenario together keep the result names apart within one store.
                    const std::string suffix = std::to_string(int(kind)) + "_" + std::to_string(scenario);
                    QlDatasetVector* result = store.NewDataset(("Result" + suffix).c_str(), QlDataset::Region);
                    QlDatasetVector* lines =
                        outline ? store.NewDataset(("Outline" + suffix).c_str(), QlDataset::Line) : nullptr;
                    // A null lines is accepted only when the scenario asks for no outline.
                    ASSERT_TRUE(result && (!outline || lines));
                    QlBuffer::QlBufferParam p;
                    p.nSemicircleSegments = kDatasetGeosSegments;
                    p.bUnion = unite;
                    p.bKeepAttributes = keep;
                    // Set even when a field is used. Features with radii of 2 and 4 would then
                    // differ clearly from GEOS if this value were taken in place of the field's.
                    p.dRadius = 3;
                    if (radius) {
                        p.bRadiusFromField = 1;
                        p.strRadiusField = DatasetGeosField(QlFieldInfo::FieldType(radius)).c_str();
                    }
                    ASSERT_TRUE(QlBuffer::CreateBuffer(source, p, result, lines));
                    std::vector<GEOSGeometry*> theirs;
                    for (const DatasetGeosFeature& f : features) {
                        GEOSGeometry* g = DatasetGeosFeatureOf(geos, kind, f);
                        // The expected radius follows the same choice as the parameters: the
                        // feature's own value for a field, otherwise 3.
                        theirs.push_back(DatasetGeosBuffer(geos, g, radius ? f.radius : 3));
                        GEOSGeom_destroy_r(geos.h(), g);
                    }
                    const std::vector<DatasetGeosRecord> ours = DatasetGeosRead(*result, keep);
                    if (unite) {
                        // The collection takes over the buffers in theirs, so destroying it below
                        // frees them all. The per-record branch makes no collection and frees them
                        // one by one.
                        GEOSGeometry* all = GEOSGeom_createCollection_r(geos.h(), GEOS_GEOMETRYCOLLECTION,
                                                                        theirs.data(), unsigned(theirs.size()));
                        GEOSGeometry* merged = GEOSUnaryUnion_r(geos.h(), all);
                        // Merging must give a single record, even where the buffers do not meet
                        // and the region has several separate parts.
                        ASSERT_EQ(ours.size(), 1u);
                        ASSERT_TRUE(ours[0].geometry);
                        EXPECT_LT(DatasetGeosMismatch(geos, *ours[0].geometry, merged), 1e-3);
                        GEOSGeom_destroy_r(geos.h(), merged);
                        GEOSGeom_destroy_r(geos.h(), all);
                    } else {
                        ASSERT_EQ(ours.size(), features.size());
                        for (size_t i = 0; i < ours.size(); ++i) {
                            SCOPED_TRACE(i);
                            ASSERT_TRUE(ours[i].geometry);
                            // Ours and theirs are paired by index, so this also checks that the
                            // result keeps the order of the source. The label confirms it
                            // independently when attributes are kept.
                            EXPECT_LT(DatasetGeosMismatch(geos, *ours[i].geometry, theirs[i]), 1e-3);
                            if (keep) {
                                EXPECT_EQ(ours[i].label, "f" + std::to_string(i));
                            }
                            GEOSGeom_destroy_r(geos.h(), theirs[i]);
                        }
                    }
                    if (lines) {
                        // The outline is only checked for holding records; its shape is not
                        // compared with GEOS.
                        EXPECT_GT(ReadIDs(*lines).size(), 0u);
                    }
                }
        }
    });
}
