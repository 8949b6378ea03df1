// QlGeoText: the text geometry (annotation), type code 7, dimension -1.
//
// One or more sub-texts, each at its own anchor with its own angle, all
// drawn with one text style held by value; the base's line/fill style stays
// null (SetStyle does nothing). The extent is found without a drawing
// device: a line of text is the style's height high, and each byte of it a
// character cell of the style's width (half the height when the width is 0),
// so bounds, hit tests, handles and outlines are the same everywhere.
//
// The alignment, the low byte of the style word, places the anchor: column
// align mod 3 (left, centre, right), row align / 3 up to 8 (top, base line,
// bottom); 9 to 11 put it at the vertical middle.
//
// Body in the binary record (codec and provider form do not matter; strings
// are a uint32 byte count and the bytes):
//
//   the QlTextHeader3 fields   sub count, fore colour and back colour with
//                              their top byte cleared, style word, width,
//                              height, anchor 0 ((0, 0) without sub-texts)
//   face name                  string
//   then for every sub-text    anchor (two doubles), angle in tenths of a
//                              degree (int32), a reserved uint32 0, text
//
// Loaded texts and face names carry the default charset tag 1; a provider
// that knows its dataset's charset sets it with SetTextCharset.
#pragma once

#include "Algorithm/QlSize.h"
#include "Base/QlTextStyle.h"
#include "QlGeometry.h"
#include "QlSubText.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoText : public QlGeometry {
public:
    QlGeoText();
    QlGeoText(const QlGeoText& other);
    QlGeoText& operator=(const QlGeoText& other);
    ~QlGeoText() override;

    // ---- Building and editing (1 on success; the bounds end dirty) -------
    // Clears, then one sub-text.
    unsigned char Make(const QlString& text, const QlPoint2D& anchor, double angle);
    unsigned char Make(const QlPoint2D& anchor, const QlSubText& sub);
    // Clears, then the count anchors and sub-texts in order, and the style;
    // 0, nothing changed, when an array is missing.
    unsigned char Make(const QlTextStyle& style, const QlPoint2D* anchors, const QlSubText* subs, int count);
    // The other's style, anchors and sub-texts (not its base data).
    unsigned char Make(const QlGeoText& other);
    // Lays the text out along the line (its parts joined end to end): the
    // text is cut into tokens, spread evenly over the line's length; spaces
    // keep their share but are not placed. The angles follow the segments
    // unless fixedAngle, then every one is angle. 0, unchanged, for an
    // empty text or a line that is not valid; 0 (logged), left empty, when
    // the text gives no token.
    unsigned char Make(const QlString& text, const QlGeoLine& line, unsigned char fixedAngle, double angle);
    unsigned char AddSub(const QlPoint2D& anchor, const QlSubText& sub);
    unsigned char AddSub(const QlString& text, const QlPoint2D& anchor, double angle);
    // At index clamped to 0 to the count.
    unsigned char InsertSub(int index, const QlPoint2D& anchor, const QlSubText& sub);
    unsigned char InsertSub(int index, const QlString& text, const QlPoint2D& anchor, double angle);
    // Replaces sub-text index; 0, nothing changed, outside 0 to count - 1.
    unsigned char SetSub(int index, const QlPoint2D& anchor, const QlSubText& sub);
    unsigned char SetSub(int index, const QlString& text, const QlPoint2D& anchor, double angle);
    unsigned char DelSub(int index);

    void SetTextStyle(const QlTextStyle& style);
    const QlTextStyle& GetTextStyle() const { return m_textStyle; }

    // Index in 0 to count - 1 (outside, QlArray's range error).
    const QlSubText& GetSub(int index) const { return m_subTexts[index]; }
    QlSubText& GetSub(int index) { return m_subTexts[index]; }
    const QlPoint2D& GetSubAnchor(int index) const { return m_anchors[index]; }
    QlPoint2D& GetSubAnchor(int index) { return m_anchors[index]; }

    // Every sub-text as one line for a text index: tabs and line breaks as
    // spaces, trimmed, and a space kept only between two characters of the
    // single-byte range (runs shrink to one). Empty when not valid.
    QlString GetIndexString() const;

    // ---- Virtual operations ------------------------------------------------
    // Empties anchors and sub-texts; the style stays.
    void Clear() override;
    int GetDimension() const override;
    Type GetType() const override;
    // Anchor 0; (0, 0) without one.
    QlPoint2D GetInnerPoint() const override;
    // One closed outline of 5 points per sub-text, handed over.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    bool IsValid() const override;
    // Within the tolerance of the axis-aligned box of a sub-text.
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    void Inflate(double ratio) override;
    // About the origin: anchors, width and height; nothing when not valid or
    // for a ratio within 1e-10 of 0. The bounds stay up to date.
    void Inflate(double ratioX, double ratioY) override;
    void Offset(const QlSize2D& size) override;
    void Offset(double d) override;
    // Nothing when not valid; the bounds move with the anchors.
    void Offset(double dx, double dy) override;
    using QlGeometry::Rotate;
    // The anchors about center, and angle (degrees) added to every sub-text.
    void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) override;
    // Anchors, height and width (an automatic width made explicit) mapped
    // from the bounds onto rect.
    bool Resize(const QlRect2D& rect) override;
    int GetSubCount() const override;
    // Anchors moved, height, width and angles measured on moved pairs of
    // points; nothing when not valid or without a system.
    void PJConvert(QlRefTranslator* translator, bool direction) override;
    void PJForward(QlPrjCoordSys* prj) override;
    void PJInverse(QlPrjCoordSys* prj) override;
    // Nothing: a text has no line or fill style.
    void SetStyle(const QlStyle* style) override;
    bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const override;
    // False (logged), the text unchanged, when the body is shorter than its
    // counts and lengths.
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    // Version 0 only: the style, then each sub-text with its angle in
    // tenths of a degree. Reading empties the text first (but not for a
    // refused version); a sub-text lacking a child reads it as empty or 0.
    QlString ToXML(GMLVersionType version, int indent) const override;
    bool FromXML(const QlString& xml, GMLVersionType version) override;
    // For a single sub-text, the handles on its rotated box.
    int GetHandle(int handle, QlPoint2D& point) override;
    // The tag of every text of another charset becomes charset; the bytes
    // stay.
    void SetTextCharset(QlTextCodec::Charset charset) override;
    // Every text of another charset converted into charset (its tag stays);
    // a text that cannot be converted stays as it was.
    void ChangeTextCharset(QlTextCodec::Charset charset) override;

    // A text does not become a line or a region through these: false.
    using QlGeometry::ConvertToLine;
    using QlGeometry::ConvertToRegion;
    virtual bool ConvertToRegion(QlGeoRegion& region, long long segments) const;
    virtual bool ConvertToLine(QlGeoLine& line, long long segments) const;

protected:
    // The union of the rotated boxes of the sub-texts.
    QlRect2D ComputeBounds() const override;

private:
    // (largest byte length of a line, number of lines); carriage returns and
    // empty lines do not count.
    static QlSize GetTextSize(const QlString& text);
    static QlRect2D ComputeTextBounds(const QlString& text, double height, double width, const QlPoint2D& anchor,
                                      int align, double angleRadians, unsigned char alignOffset);
    // The box before any rotation: steps of size and alignment.
    static QlRect2D AlignedRect(const QlString& text, double height, double width, const QlPoint2D& anchor,
                                int align);
    static void AlignOffset(QlRect2D& rect, int align, double height);
    static double GetTextAlignOffset(unsigned char align, double height);
    static void RotateRect(const QlRect2D& rect, unsigned char align, double angleRadians, QlPoint2D* corners);
    static QlRect2D UnionRotate(const QlRect2D& rect, unsigned char align, double angleRadians);

    QlRect2D ComputeSubBounds(int index, unsigned char rotate, unsigned char alignOffset) const;
    void GetVertexes(int index, QlPoint2D* five) const;
    template <class Move>
    void Reproject(Move move);

    QlTextStyle m_textStyle;
    QlArray<QlPoint2D> m_anchors;
    QlArray<QlSubText> m_subTexts;
};

}  // namespace Qel
