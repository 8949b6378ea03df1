// QlGeoCompound: geometries of any type, compounds included, grouped into
// one feature, type code 1000, dimension -1.
//
// The compound owns its members, in drawing order, and deletes each one it
// replaces, removes or clears; a geometry handed in passes to it when the
// call succeeds and stays with the caller when it fails. Pointers handed
// out by GetGeometry and Divide stay the compound's. A copy holds clones of
// its own, in the same order. Valid with at least one member.
//
// Body in the binary record: the member count (int32), then for each member
//
//   identifier    int32
//   type          int32    the member's type code
//   flags         int32    8 when bounds follow (every type but 1 and 101);
//                          16 announces a style block (never written here)
//   body length   int32    L
//   bounds        4 doubles  left, top, right, bottom; not for 1 and 101
//   extra         2 doubles  0 and 0; only for 103 and 105
//   style block   int32 n, n bytes; only with the flag 16
//   body          L bytes  the member's body in its ordinary form, written
//                          with the compound's codec
//
// A member is rebuilt by the geometry factory from its type code; a member
// the factory cannot make, or whose body it cannot read, fails the whole
// compound, so the stored record is never read, or written back, without
// it. Compounds nest at most 64 deep in a record.
#pragma once

#include "Base/QlArray.h"
#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class QlMarkup;

class VRGEOMETRY_API QlGeoCompound : public QlGeometry {
public:
    QlGeoCompound();
    QlGeoCompound(const QlGeoCompound& other);
    QlGeoCompound& operator=(const QlGeoCompound& other);
    ~QlGeoCompound() override;

    // Member i; null outside 0 to count - 1.
    QlGeometry* GetGeometry(int i);
    const QlGeometry* GetGeometry(int i) const;

    // ---- Members (refusals log 29313; the caller keeps the geometry) ---------
    // Appended, or with ordered an areal geometry goes before the first
    // member that is not areal or whose bounds lie inside its own. The
    // bounds end up to date. Refused for null or the compound itself.
    bool AddCompound(QlGeometry* geometry, bool ordered);
    // Before member i, which must exist.
    bool InsertCompound(int i, QlGeometry* geometry);
    // Member i, which must exist, is deleted and replaced.
    bool SetCompound(int i, QlGeometry* geometry);
    // False, without a record, when there is no member i.
    bool RemoveGeometry(int i);
    // The members (recursive: the leaves of nested compounds, appended to
    // parts); false (logged) when empty.
    bool Divide(QlArray<QlGeometry*>& parts, bool recursive);
    // Members by ascending area of their bounds; equal areas keep their
    // order. Both values of flag sort the same way.
    void Adjust(bool flag);
    // Base data and clones of the other's members in their order; false
    // when the other is not valid.
    bool Make(const QlGeoCompound& other);
    // The rings of the region members added to region; the answer of the
    // last AddSub, false without a region member.
    bool GetRegion(QlGeoRegion& region) const;
    // The parts of the members without a style or whose line style is not
    // 5: lines by their parts, regions not at all, the others converted;
    // the answer of the last AddSub, false when nothing was added.
    bool GetLine(QlGeoLine& line, int segments) const;

    // ---- Virtual operations -----------------------------------------------------
    void Clear() override;
    int GetDimension() const override;
    Type GetType() const override;
    // Of member count / 2; the centre of the bounds when not valid.
    QlPoint2D GetInnerPoint() const override;
    // False: a compound hands out no coordinates of its own.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    bool IsValid() const override;
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    void Inflate(double ratio) override;
    void Inflate(double ratioX, double ratioY) override;
    void Offset(const QlSize2D& size) override;
    void Offset(double d) override;
    void Offset(double dx, double dy) override;
    using QlGeometry::Rotate;
    void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) override;
    // Each member's centre and size mapped from the bounds onto rect; a
    // point member moves to its mapped position.
    bool Resize(const QlRect2D& rect) override;
    bool Mirror(const QlPoint2D& p1, const QlPoint2D& p2) override;
    double GetArea() const override;
    double GetLength() const override;
    int GetSubCount() const override;
    void PJConvert(QlRefTranslator* translator, bool direction) override;
    void PJForward(QlPrjCoordSys* prj) override;
    void PJInverse(QlPrjCoordSys* prj) override;
    // False when a member that holds something cannot write its body (an
    // empty one is stored with an empty body) or the stream fails.
    bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const override;
    // Replaces the members; false (logged), the compound unchanged, when a
    // count or length does not fit the bytes left, a member cannot be made
    // or read, or the nesting is too deep.
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    // Each member converted becomes one part (or ring) of all its points.
    bool ConvertToLine(QlGeoLine& line, int segments) const override;
    bool ConvertToRegion(QlGeoRegion& region, int segments) const override;
    // Versions 0, 310 and 311: each member's own form (310 for both 3.1
    // versions) in a "gml:geometryMember". Reading appends the members the
    // factory makes from their root names, each as far as its own reader
    // filled it; compounds nested deeper than stored records allow are
    // refused (logged). The text is parsed once; running out of memory
    // answers false (logged).
    QlString ToXML(GMLVersionType version, int indent) const override;
    bool FromXML(const QlString& xml, GMLVersionType version) override;
    // The points or lines of every leaf member.
    bool GetSnapPoints(QlArray<QlPoint2D>& points) override;
    bool GetSnapLines(QlArray<QlArray<QlPoint2D>*>& lines) override;
    // Text members only.
    void SetTextCharset(QlTextCodec::Charset charset) override;
    void ChangeTextCharset(QlTextCodec::Charset charset) override;

protected:
    // The union of the members' bounds; (0, 0, 0, 0) when empty.
    QlRect2D ComputeBounds() const override;

private:
    // False (logged 29313) for null or this compound.
    bool Acceptable(const QlGeometry* geometry) const;
    void CloneMembers(const QlGeoCompound& other);
    // The members of the compound element at the main position of markup
    // appended, nested compounds of this class read in place; the main
    // position stays. False (logged) for another element or nesting too
    // deep.
    bool ReadXmlNode(QlMarkup& markup, bool gml);

    QlArray<QlGeometry*> m_members;
};

}  // namespace Qel
