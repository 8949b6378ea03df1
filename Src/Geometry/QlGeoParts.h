// QlGeoParts: the storage and the shared operations of the geometries held
// as parts, the line and the region.
//
// All parts lie one after another in one point array; a second array holds
// the number of points of each part, and the sizes always sum to the number
// of points. The operations here are one body for both classes: where they
// test validity or count parts they ask the class (IsValid, GetSubCount), so
// a region applies its own rules.
//
// The stream body:
//
//   ordinary form (the binary record)
//     header   uint32   part count in bits 0-23, codec in bits 24-31
//     sizes    int32    one per part
//     coords   codec 0: x, y of every point as doubles; codec 1 to 4: the
//              self-describing coordinate block, no length before it
//   provider form (kdbForm, the file database)
//     count    int32    the part count alone
//     sizes    int32    one per part
//     coords   codec 0: doubles; codec 2 or 4: the rectangle-form pairs,
//              quantised against the bounds kept beside the record (the
//              provider hands them over with SetBounds before loading)
#pragma once

#include "QlGeometry.h"
#include "VrGeometryApi.h"

#include <atomic>
#include <memory>

namespace Qel {

class VRGEOMETRY_API QlGeoParts : public QlGeometry {
public:
    // What a class derives from its parts to answer repeated queries fast
    // (the region's prepared form). A const query makes it on first use and
    // the parts keep it; every edit of the parts drops it, and neither a copy
    // nor a saved form carries it.
    struct DerivedForm {
        virtual ~DerivedForm() = default;
    };

    QlGeoParts();
    QlGeoParts(const QlGeoParts& other);
    QlGeoParts& operator=(const QlGeoParts& other);
    ~QlGeoParts() override;

    // ---- Shared virtual operations -----------------------------------------
    // Empties both arrays and their capacity; bounds (0, 0, 0, 0) and dirty.
    void Clear() override;
    // Lends both arrays; false when not valid.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    void Inflate(double ratio) override;
    // Nothing when not valid; the bounds are scaled with the points and stay
    // up to date.
    void Inflate(double ratioX, double ratioY) override;
    void Offset(const QlSize2D& size) override;
    void Offset(double d) override;
    // Nothing when not valid; the bounds move with the points.
    void Offset(double dx, double dy) override;
    using QlGeometry::Rotate;
    // Every point turned about center; nothing without points.
    void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) override;
    // False when not valid or p1 equals p2.
    bool Mirror(const QlPoint2D& p1, const QlPoint2D& p2) override;
    // The segments of every part (a region's rings repeat their first point,
    // so their closing segments count); nothing joins two parts.
    double GetLength() const override;
    int GetSubCount() const override;
    // Nothing when not valid or without a system; otherwise the points are
    // converted in place part by part, and the bounds end dirty.
    void PJConvert(QlRefTranslator* translator, bool direction) override;
    void PJForward(QlPrjCoordSys* prj) override;
    void PJInverse(QlPrjCoordSys* prj) override;
    // False (logged), nothing written, for a codec outside 0 to 4, the
    // provider form with codec 1 or 3, or more parts than the ordinary
    // header holds; false when the stream fails.
    bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const override;
    // False (logged), the geometry unchanged, when the counts or sizes do not
    // fit the bytes left, a size is negative, their sum exceeds an int or the
    // codec is not one the form stores.
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    // QlGeoLine::Make of the parts: parts under 2 points are dropped.
    bool ConvertToLine(QlGeoLine& line, int segments) const override;
    // QlGeoRegion::Make of the parts: parts under 3 points are dropped, open
    // ones closed.
    bool ConvertToRegion(QlGeoRegion& region, int segments) const override;
    // The points + 9.
    int GetHandleCount() override;
    // 1 to 9: the bounding-box handles; 10 + i: point i and 1, or -1 when
    // there is no point i.
    int GetHandle(int handle, QlPoint2D& point) override;
    void MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    // 10 + i removes point i (a part of one point goes with it); 0 when
    // there is no point i.
    unsigned int DelNode(int handle) override;
    // False, nothing added: these geometries snap to their parts.
    bool GetSnapPoints(QlArray<QlPoint2D>& points) override;

    // ---- Parts --------------------------------------------------------------
    // The size of part index; 0 when there is no such part.
    int GetSubPntCount(int index) const;
    // The sum of the part sizes.
    int GetPointCount() const;
    // The part sizes; null when there is no part.
    const int* GetPolyCounts() const;
    // The first point of part index (index 0: the whole array); null when
    // there is no such part.
    const QlPoint2D* GetPoints(int index) const;
    // 0 when there is no such part; otherwise its points and size go.
    unsigned char DelSub(int index);

protected:
    // All zero when not valid; otherwise the extent of every point.
    QlRect2D ComputeBounds() const override;

    // The index of the first point of part index (0 to part count).
    int GetPartOffset(int index) const;
    // Takes the arrays over as the new content; bounds dirty. The callers
    // build them apart, so input that is this geometry's own stays sound.
    void SetParts(QlArray<QlPoint2D>&& points, QlArray<int>&& polyCounts);

    // The derived form kept, or null.
    const DerivedForm* GetDerivedForm() const { return m_derived.load(std::memory_order_acquire); }
    // Keeps form unless another thread kept one first; answers the form kept.
    const DerivedForm* KeepDerivedForm(std::unique_ptr<DerivedForm> form) const;
    // Every edit of the parts calls it (before changing them).
    void DropDerivedForm();

    QlArray<QlPoint2D> m_points;
    QlArray<int> m_polyCounts;

private:
    mutable std::atomic<DerivedForm*> m_derived{nullptr};
};

}  // namespace Qel
