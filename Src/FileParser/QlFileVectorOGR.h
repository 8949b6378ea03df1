// QlFileVectorOGR: the reader of shapefiles and MapInfo TAB and MIF files
// (file types 8, 11 and 12) through OGR. It cannot write: OpenForWrite and
// every write operation keep the base behaviour.
//
// A MapInfo source is split into four pseudo-layers by geometry kind, all
// read from its one OGR layer: index 0 "<title>_Point" (dataset type 1),
// 1 "<title>_Line" (3), 2 "<title>_Region" (5) and 3 "<title>_Text" (7),
// where the title is the file name without its last extension. Any other
// source has its own layers, each named by OGR and typed by its geometry:
// points 1, lines 3, polygons 5 (2.5D as 2D), collections 149.
//
// Reading runs through every layer in turn (a split source through its one
// layer); GetLayerOfGeometry names the layer of the record just fetched.
// Geometries: points, lines (one part per member), regions (one part per
// ring, holes of every member kept), multi-points, and collections as
// compounds of their members; a point whose style string is a label is a
// text. Styles come from the OGR style string through the style mappers,
// keyed by the code cut from the "mapinfo-sym-", "mapinfo-pen-" and
// "mapinfo-brush-" identifiers, and the font mapper keyed by the face name.
// Texts come over as UTF-8 and are tagged so (charset 250).
#pragma once

#include <vector>

#include "Base/QlString.h"
#include "QlFileParseVector.h"
#include "VrFileParserApi.h"

namespace Qel {

class QlStyle;
class QlTextStyle;

class VRFILEPARSER_API QlFileVectorOGR : public QlFileParseVector {
public:
    QlFileVectorOGR();
    QlFileVectorOGR(const QlFileVectorOGR&) = delete;
    QlFileVectorOGR& operator=(const QlFileVectorOGR&) = delete;
    // Closes the source.
    ~QlFileVectorOGR() override;

    // Opens the path read-only (closing what was open). False, logged, when
    // no OGR driver reads it.
    unsigned char OpenForRead(const QlString& path) override;
    // 4 for a split source, else the source's layer count; 0 when closed.
    int GetLayerCount() override;
    // The name and dataset type of layer index; false outside the layers.
    // A layer whose geometry type has no dataset type is logged and gets
    // its index as the type. The source layer is never set.
    unsigned char GetLayerInfo(int index, QlString& name, int& type, QlString& sourceLayer) override;
    // Closes the source; OGR itself stays up for every other reader.
    void Close() override;

    // The current layer's coordinate system: planar, earth or projected.
    // False without one, for a projection this system has no formula for,
    // or for a system that is none of the three.
    unsigned char GetSpatialRef(QlPrjCoordSys& coordSys) override;
    // The current layer's feature count.
    int GetFeatureCount() override;
    // Four zeros: the extent is not asked of OGR.
    QlRect2D GetLayerExtent() override;
    // Fields of a layer (of OGR layer 0 for every pseudo-layer); -1 for a
    // layer that does not exist.
    int GetFieldCount(int layer) override;
    // False for a layer or field that does not exist and for field types
    // this system has no type for (lists, binaries).
    unsigned char GetFieldInfo(int layer, int field, QlFieldInfo& info) override;

    void ResetReading() override;
    void BeginReadRecord() override;
    unsigned char IsEndOfRecords() override;
    void BeginReadOneRecord() override;
    // Replaces what geometry holds (deleted) with the current record's
    // geometry, or null when it has none (true). False when there is no
    // record or its geometry cannot be made (a label without text among
    // them).
    unsigned char ReadOneGeometry(QlGeometry*& geometry) override;
    QlString GetLayerOfGeometry() override;
    // The value of a field of the current record by its type; a null field
    // gives an empty value, a date out of range leaves the value as it was.
    // True unless there is no record or no such field of a known type.
    unsigned char GetFieldValue(int field, QlVariant& value) override;
    void EndReadOneRecord() override;
    // Records fetched × 100 / the features counted at opening, at most 100.
    int GetCurrentPercent() override;
    void EndReadRecord() override;

    // The style an OGR style string gives (symbol, pen and brush tools, the
    // first of each kind) through the mappers; members without a tool or
    // without a usable code keep their values. True.
    unsigned char StyleFromString(const QlString& styleString, QlStyle& style) const;
    // The text and text style of an OGR label tool through the font mapper.
    // False, text and style untouched, without a label tool or text.
    unsigned char LabelFromString(const QlString& styleString, QlString& text, QlTextStyle& style) const;

private:
    void CloseSource();
    void* LayerAt(int index) const;
    unsigned char IsSplit() const { return m_bSplit; }
    // spare, when given, is a geometry of the caller's to make again when
    // its class is the one the record needs (else it is deleted).
    QlGeometry* MakeGeometry(void* ogrGeometry, const char* styleString, unsigned char& failed,
                             QlGeometry* spare = nullptr) const;
    // The system's type of each field of a record definition, kept for the
    // definition last asked about.
    const std::vector<int>& FieldTypesOf(void* defn);
    // The feature's style string, or null. A shapefile's features carry
    // none but through an "OGR_STYLE" field, so without that field OGR's
    // search for it by name is skipped.
    const char* StyleStringOf(void* feature);

    void* m_hDataSource;
    void* m_hLayer;
    void* m_hFeature;
    QlString m_strDriverName;
    void* m_hFeatureDefn;
    int m_nFeatureCount;
    int m_nLayer;
    long long m_nRead;
    unsigned char m_bSplit;
    QlString m_strTitle;
    // The name of layer m_nNameLayer of a source that is not split.
    int m_nNameLayer;
    QlString m_strLayerName;
    void* m_hTypesDefn = nullptr;
    std::vector<int> m_fieldTypes;
    void* m_hStyleDefn = nullptr;
    bool m_bStyleless = false;
};

}  // namespace Qel
