/*
 * Implements a text geometry made of sub-texts that share one style. Anchors and sub-texts sit in
 * two parallel arrays joined by index, so the edits here insert, replace and remove in both at
 * once. Boxes come from a chain of steps: text size and alignment give an upright rectangle,
 * base-line text is raised, and the result is turned about its anchor. Bounds, hit tests, handles
 * and outlines are built on that chain, with y growing upward. Edits that alter a box mark the
 * base's bounds dirty. The stream and XML parts store angles in tenths of a degree.
 */
#include "QlGeoText.h"

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlStream.h"
#include "Base/QlStringW.h"
#include "Base/QlToolkit.h"
#include "QlGeoLine.h"
#include "QlGeoPartsOps.h"
#include "QlGeoShapeKit.h"
#include "QlGeoXml.h"
#include "QlTextHeader3.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <utility>

namespace Qel {

namespace {

// Multiplying by this turns degrees into radians; Reproject divides by it to go back. Sub-text
// angles are held in degrees.
const double Radians = 0.017453292519943295;
const double Degrees = 57.29577951308232;

// The bytes a sub-text takes in the body at the least: anchor, angle,
// reserved word and the length of its text.
const unsigned long long SubTextBytes = 16 + 4 + 4 + 4;

// The tolerance is absolute: it does not scale with the size of the coordinates.
bool Near0(double v)
{
    return std::fabs(v) < 1e-10;
}

// Column and row of an alignment; row 3 stands for the vertical middle.
int Column(int align)
{
    // Align 5 gives column 2 here and row 1 in Row: the right end of the base line.
    return align % 3;
}

int Row(int align)
{
    return align <= 8 ? align / 3 : 3;
}

// How far down the rect's height the anchor lies for a row: 0 top, half a
// rect per row, the middle for 9 and above.
double RowShare(int align)
{
    // Rows 1 and 3 both give 0.5. What sets the base line apart from the true middle is the raise
    // that AlignOffset adds later.
    return Row(align) == 3 ? 0.5 : Row(align) * 0.5;
}

// A string of the body; false when its length runs past the bytes left.
bool ReadText(QlStream& stream, QlString& text)
{
    unsigned int length = 0;
    if (!stream.CanRead(4))
        return false;
    // The stream position is compared after each read, so a read that stops short is noticed by
    // how far it moved.
    const unsigned long long before = stream.GetPosition();
    stream >> length;
    // The INT_MAX limit keeps the cast to int in SetLength from turning negative, and CanRead
    // refuses a false length before memory is taken for it.
    if (stream.GetPosition() != before + 4 || length > INT_MAX || !stream.CanRead(length))
        return false;
    // Reading goes into a local string, so the caller's text is unchanged when the read fails.
    QlString read;
    if (length > 0) {
        read.SetLength(static_cast<int>(length));
        stream.Load(&read[0], length);
    }
    if (stream.GetPosition() != before + 4 + length)
        return false;
    text = std::move(read);
    return true;
}

// Logs and returns false in one expression, so LoadGeoData can leave with the same error from any
// of its checks.
bool Refused()
{
    QL_LOG(LogError, 29106);
    return false;
}

// The tokens of a text laid out along a line: with the Shift-JIS process
// charset every character; otherwise words, with a space, a comma and every
// character above 0xFF a token of its own, and a tab the token " ".
QlArray<QlString> Tokens(const QlString& text)
{
    // Splitting is done on wide characters, so a multi-byte character is not cut in two. Outside
    // Shift-JIS, "ab, c" gives the four tokens "ab", ",", " " and "c".
    QlStringW wide;
    wide.FromString(text, QlTextCodec::DefaultCharset);
    const std::wstring& chars = wide.StdString();
    QlArray<QlString> tokens;
    const auto add = [&](const std::wstring& token) { tokens.Add(QlStringW(token).ToString(QlTextCodec::DefaultCharset)); };
    if (QlToolkit::GetCurCharset() == QlTextCodec::ShiftJisCharset) {
        for (wchar_t c : chars)
            add(std::wstring(1, c));
        return tokens;
    }
    std::wstring word;
    // Ends the word collected so far. The empty check keeps neighbouring separators from adding
    // empty tokens between them.
    const auto flush = [&]() {
        if (!word.empty())
            add(word);
        word.clear();
    };
    for (wchar_t c : chars) {
        if (static_cast<unsigned long>(c) > 0xFF || c == L' ' || c == L',') {
            flush();
            add(std::wstring(1, c));
        } else if (c == L'\t') {
            flush();
            add(L" ");
        } else {
            word += c;
        }
    }
    // The last word has no separator after it, so it has to be flushed here or it would be lost.
    flush();
    return tokens;
}

// Direction from a to b in degrees, counter-clockwise from the x axis, within -180 to 180: from
// (0, 0) to (1, 1) it is 45.
double SegmentAngle(const QlPoint2D& a, const QlPoint2D& b)
{
    return std::atan2(b.y - a.y, b.x - a.x) * Degrees;
}

}  // namespace

QlGeoText::QlGeoText() = default;

QlGeoText::QlGeoText(const QlGeoText& other) = default;

QlGeoText& QlGeoText::operator=(const QlGeoText& other) = default;

QlGeoText::~QlGeoText() = default;

// ---- Building and editing ------------------------------------------------------

unsigned char QlGeoText::Make(const QlString& text, const QlPoint2D& anchor, double angle)
{
    return Make(anchor, QlSubText(text, angle));
}

unsigned char QlGeoText::Make(const QlPoint2D& anchor, const QlSubText& sub)
{
    const QlSubText copy = sub;  // the sub-text may be this text's own
    // The anchor is copied for the same reason: GetSubAnchor hands out references into the array
    // that Clear empties.
    const QlPoint2D at = anchor;
    Clear();
    return AddSub(at, copy);
}

unsigned char QlGeoText::Make(const QlTextStyle& style, const QlPoint2D* anchors, const QlSubText* subs, int count)
{
    if (count > 0 && (!anchors || !subs))
        return 0;
    // The new arrays are complete before any member changes, because Make(other) may be called
    // with this very text and then passes in the member arrays themselves. A count of 0 or less
    // leaves the text empty but still takes the style.
    QlArray<QlPoint2D> a;
    QlArray<QlSubText> s;
    if (count > 0) {
        a.Append(anchors, count);
        s.Append(subs, count);
    }
    m_textStyle = style;
    m_anchors = std::move(a);
    m_subTexts = std::move(s);
    SetBoundsDirty(true);
    return 1;
}

unsigned char QlGeoText::Make(const QlGeoText& other)
{
    return Make(other.m_textStyle, other.m_anchors.GetData(), other.m_subTexts.GetData(), other.GetSubCount());
}

unsigned char QlGeoText::Make(const QlString& text, const QlGeoLine& line, unsigned char fixedAngle, double angle)
{
    if (text.IsEmpty() || !line.IsValid())
        return 0;
    const QlString copy = text;  // the text may be one of this text's own
    Clear();
    // A line of several parts is joined into one, part after part.
    std::unique_ptr<QlGeoLine> joined;
    // Points at the caller's line, or at the joined copy when there are several parts; the copy is
    // owned by the unique_ptr and lives until the method returns.
    const QlGeoLine* path = &line;
    if (line.GetSubCount() > 1) {
        joined = std::make_unique<QlGeoLine>();
        joined->Make(line.GetPoints(0), line.GetSubPntCount(0));
        for (int i = 1; i < line.GetSubCount(); ++i) {
            QlGeoLine part;
            part.Make(line.GetPoints(i), line.GetSubPntCount(i));
            joined->Joint(&part);
        }
        path = joined.get();
    }
    const QlArray<QlString> tokens = Tokens(copy);
    if (tokens.GetSize() == 0) {
        QL_LOG(LogError, 29619);
        return 0;
    }
    const QlPoint2D* P = path->GetPoints(0);
    const int N = path->GetSubPntCount(0);
    const double L = path->GetLength();
    const auto placed = [](const QlString& token) { return !token.IsEmpty() && token != " "; };
    // The first token goes at the start of the path, and the loop below begins with the second.
    // P[1] is read as well, so the path needs two points.
    if (placed(tokens[0]))
        AddSub(tokens[0], P[0], fixedAngle ? angle : SegmentAngle(P[0], P[1]));
    const int n = tokens.GetSize();
    if (n > 1) {
        // The first and last tokens fall on the two ends: 3 tokens on a length of 10 stand at 0, 5
        // and 10. A single token skips this block, which also avoids dividing by 0.
        const double step = L / (n - 1);
        // j is the end point of the current segment P[j - 1] to P[j]; s0 and s1 are the path
        // lengths at its two ends.
        int j = 1;
        double s0 = 0;
        double s1 = QlOpPoints::Distance(P[0], P[1]);
        for (int k = 1; k < n; ++k) {
            const double v = k * step;
            if (v > s1) {
                // Moves on to the segment that holds v. With segments of 4 and 6 and v = 5, s0
                // becomes 4, s1 becomes 10 and j becomes 2, so the token lies 1 into the second
                // segment. As v only grows, the walk does not go back. The limit on j keeps the
                // last token on the last segment when rounding puts v just past the summed length.
                while (j < N - 1) {
                    s0 = s1;
                    s1 += QlOpPoints::Distance(P[j], P[j + 1]);
                    ++j;
                    if (s1 >= v)
                        break;
                }
            }
            // A space is skipped only here, after its step was counted, so it leaves a gap of its
            // share between the tokens around it.
            if (placed(tokens[k]))
                AddSub(tokens[k], QlOpLines::FindPoint(P[j - 1], P[j], v - s0),
                       fixedAngle ? angle : SegmentAngle(P[j - 1], P[j]));
        }
    }
    SetBoundsDirty(true);
    return 1;
}

unsigned char QlGeoText::AddSub(const QlPoint2D& anchor, const QlSubText& sub)
{
    return InsertSub(m_subTexts.GetSize(), anchor, sub);
}

unsigned char QlGeoText::AddSub(const QlString& text, const QlPoint2D& anchor, double angle)
{
    return AddSub(anchor, QlSubText(text, angle));
}

unsigned char QlGeoText::InsertSub(int index, const QlPoint2D& anchor, const QlSubText& sub)
{
    // Copied first because the arguments may refer to elements of these arrays, which the
    // insertions shift or reallocate.
    const QlSubText copy = sub;
    const QlPoint2D at = anchor;
    index = std::clamp(index, 0, m_subTexts.GetSize());
    // Both arrays take the new element at the same index; otherwise later sub-texts would be
    // paired with the wrong anchors.
    m_anchors.InsertAt(index, at);
    m_subTexts.InsertAt(index, copy);
    SetBoundsDirty(true);
    return 1;
}

unsigned char QlGeoText::InsertSub(int index, const QlString& text, const QlPoint2D& anchor, double angle)
{
    return InsertSub(index, anchor, QlSubText(text, angle));
}

unsigned char QlGeoText::SetSub(int index, const QlPoint2D& anchor, const QlSubText& sub)
{
    if (index < 0 || index >= m_subTexts.GetSize())
        return 0;
    // No copies as in InsertSub: assigning to an element does not shift the arrays, so a reference
    // into them stays good.
    m_anchors[index] = anchor;
    m_subTexts[index] = sub;
    SetBoundsDirty(true);
    return 1;
}

unsigned char QlGeoText::SetSub(int index, const QlString& text, const QlPoint2D& anchor, double angle)
{
    return SetSub(index, anchor, QlSubText(text, angle));
}

unsigned char QlGeoText::DelSub(int index)
{
    if (index < 0 || index >= m_subTexts.GetSize())
        return 0;
    // Removing the last remaining sub-text leaves an empty text, for which IsValid is false.
    m_anchors.RemoveAt(index);
    m_subTexts.RemoveAt(index);
    SetBoundsDirty(true);
    return 1;
}

void QlGeoText::SetTextStyle(const QlTextStyle& style)
{
    // Height, width and alignment all enter the boxes, so the bounds have to be found again.
    m_textStyle = style;
    SetBoundsDirty(true);
}

QlString QlGeoText::GetIndexString() const
{
    if (!IsValid())
        return QlString();
    // The texts are joined with nothing between them: "ab" and "cd" are indexed as "abcd".
    QlString all;
    for (const QlSubText& sub : m_subTexts)
        all += sub.GetText();
    QlStringW wide;
    wide.FromString(all, QlTextCodec::DefaultCharset);
    wide.Replace(L'\t', L' ');
    wide.Replace(L'\r', L' ');
    wide.Replace(L'\n', L' ');
    wide.TrimLeft();
    wide.TrimRight();
    // From the end: a space stays only between two characters that are not
    // white space and lie below 255.
    const auto keeps = [](wchar_t c) { return !QlToolkit::IsSpaceChar(c) && static_cast<unsigned long>(c) < 255; };
    // Going backward, a deletion does not shift the positions still to be visited. In "a  b" the
    // second space goes because its left neighbour is a space; the first then stands between a and
    // b and stays.
    for (int i = wide.GetLength() - 1; i >= 0; --i) {
        if (wide[i] != L' ')
            continue;
        const bool between = i > 0 && i + 1 < wide.GetLength() && keeps(wide[i - 1]) && keeps(wide[i + 1]);
        if (!between)
            wide.Delete(i);
    }
    return wide.ToString(QlTextCodec::DefaultCharset);
}

// ---- Extent without a device -------------------------------------------------------

QlSize QlGeoText::GetTextSize(const QlString& text)
{
    // Without the carriage returns, "\r\n" and "\n" measure the same: "ab\r\nabcd" gives (4, 2).
    // An empty text gives (0, 0), and its box shrinks to the anchor.
    QlString copy = text;
    copy.Remove('\r');
    QlArray<QlString> lines;
    copy.Split(lines, "\n", false);
    int widest = 0;
    for (const QlString& line : lines)
        widest = std::max(widest, line.GetLength());
    return QlSize(widest, lines.GetSize());
}

// Builds the box with its top left corner at the anchor, then shifts it so that the alignment
// point lands there. Two lines of at most 4 bytes, height 10, width 0 and anchor (0, 0) give a
// cell width of 5 and a box of 20 by 20. Align 7 (bottom centre) shifts it by -10 and +20, so it
// spans x from -10 to 10 and y from 0 to 20.
QlRect2D QlGeoText::AlignedRect(const QlString& text, double height, double width, const QlPoint2D& anchor,
                                int align)
{
    if (Near0(width))
        width = height * 0.5;
    const QlSize size = GetTextSize(text);
    QlRect2D rect(anchor.x, anchor.y, anchor.x + size.cx * width, anchor.y - size.cy * height);
    const double dx = rect.Width() * -Column(align) * 0.5;
    const double dy = rect.Height() * RowShare(align);
    rect.Offset(dx, dy);
    return rect;
}

// Only aligns 3 to 5 are raised; 9 to 11 give 3 in the division and stay centred on the anchor.
double QlGeoText::GetTextAlignOffset(unsigned char align, double height)
{
    return align / 3 == 1 ? 0.35 * height : 0;
}

void QlGeoText::AlignOffset(QlRect2D& rect, int align, double height)
{
    // On the base line the anchor lies 0.15 of a line above the bottom of
    // a line: the box is raised by 0.35 of one line's height.
    const double up = GetTextAlignOffset(static_cast<unsigned char>(align), height);
    // One line of height 10 anchored at y = 0 spans -5 to 5 before this and -1.5 to 8.5 after. Top
    // and bottom move together, so the height is kept.
    rect.top += up;
    rect.bottom += up;
}

// Takes an upright box and finds the turning point from it by undoing the alignment shift, as no
// anchor is passed in. For align 7 and a box with x from -10 to 10 and y from 0 to 20, this gives
// (0, 0) again. The caller provides room for 4 corners.
void QlGeoText::RotateRect(const QlRect2D& rect, unsigned char align, double angleRadians, QlPoint2D* corners)
{
    QlPoint2D origin(rect.left + rect.Width() * Column(align) * 0.5, rect.top - rect.Height() * RowShare(align));
    if (Row(align) == 1)
        origin.y -= 0.35 * rect.Height();
    // The order is top left, bottom left, bottom right, top right; GetHandle picks its corners by
    // these indexes.
    corners[0] = QlPoint2D(rect.left, rect.top);
    corners[1] = QlPoint2D(rect.left, rect.bottom);
    corners[2] = QlPoint2D(rect.right, rect.bottom);
    corners[3] = QlPoint2D(rect.right, rect.top);
    QlOpPoints::Rotate(origin, std::cos(angleRadians), std::sin(angleRadians), corners, 4);
}

// The result is upright again and encloses the turned box: 20 wide and 10 high, turned by 90
// degrees, becomes 10 wide and 20 high.
QlRect2D QlGeoText::UnionRotate(const QlRect2D& rect, unsigned char align, double angleRadians)
{
    QlPoint2D corners[4];
    RotateRect(rect, align, angleRadians, corners);
    // Starts as a box of no size at the first corner, so that nothing but the four corners enters
    // the union.
    QlRect2D box(corners[0].x, corners[0].y, corners[0].x, corners[0].y);
    for (int i = 1; i < 4; ++i)
        box.Union(corners[i]);
    return box;
}

QlRect2D QlGeoText::ComputeTextBounds(const QlString& text, double height, double width, const QlPoint2D& anchor,
                                      int align, double angleRadians, unsigned char alignOffset)
{
    QlRect2D rect = AlignedRect(text, height, width, anchor, align);
    // The raise has to come before the rotation: it runs along the text's own upright direction,
    // and RotateRect allows for it when it looks for the turning point.
    if (alignOffset)
        AlignOffset(rect, align, height);
    return UnionRotate(rect, static_cast<unsigned char>(align), angleRadians);
}

// With rotate 0 the angle is taken as 0 and the upright box comes back; GetHandle needs that form
// because it does the turning itself. The index has to be in range.
QlRect2D QlGeoText::ComputeSubBounds(int index, unsigned char rotate, unsigned char alignOffset) const
{
    const QlSubText& sub = m_subTexts[index];
    return ComputeTextBounds(sub.GetText(), m_textStyle.GetHeight(), m_textStyle.GetWidth(), m_anchors[index],
                             m_textStyle.GetAlign(), rotate ? sub.GetAngle() * Radians : 0, alignOffset);
}

// Writes 5 points, the first repeated at the end to close the outline. Unlike ComputeSubBounds it
// keeps the slanted shape, turning it about the stored anchor with the angle in degrees.
void QlGeoText::GetVertexes(int index, QlPoint2D* five) const
{
    const int align = m_textStyle.GetAlign();
    QlRect2D rect = AlignedRect(m_subTexts[index].GetText(), m_textStyle.GetHeight(), m_textStyle.GetWidth(),
                                m_anchors[index], align);
    AlignOffset(rect, align, m_textStyle.GetHeight());
    five[0] = QlPoint2D(rect.left, rect.top);
    five[1] = QlPoint2D(rect.left, rect.bottom);
    five[2] = QlPoint2D(rect.right, rect.bottom);
    five[3] = QlPoint2D(rect.right, rect.top);
    five[4] = five[0];
    QlOpPoints::RotateAngle(m_anchors[index], m_subTexts[index].GetAngle(), five, 5);
}

QlRect2D QlGeoText::ComputeBounds() const
{
    // Without sub-texts this default rectangle is returned as it is.
    QlRect2D bounds;
    for (int i = 0; i < m_subTexts.GetSize(); ++i)
        bounds.Union(ComputeSubBounds(i, 1, 1));
    return bounds;
}

// ---- Virtual operations --------------------------------------------------------------

void QlGeoText::Clear()
{
    m_anchors.RemoveAll();
    m_subTexts.RemoveAll();
    SetBoundsDirty(true);
}

int QlGeoText::GetDimension() const
{
    return -1;
}

QlGeometry::Type QlGeoText::GetType() const
{
    return GeoText;
}

QlPoint2D QlGeoText::GetInnerPoint() const
{
    return m_anchors.GetSize() ? m_anchors[0] : QlPoint2D(0, 0);
}

bool QlGeoText::GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount, int) const
{
    if (!IsValid())
        return false;
    const int m = m_subTexts.GetSize();
    // Sub-text i fills the points 5 * i to 5 * i + 4. The outlines have straight edges, so the
    // segments argument is not used.
    QlPoint2D* outline = new QlPoint2D[5 * static_cast<size_t>(m)];
    int* counts = new int[static_cast<size_t>(m)];
    for (int i = 0; i < m; ++i) {
        GetVertexes(i, outline + 5 * i);
        counts[i] = 5;
    }
    points.SetData(outline, 1);
    polyCounts.SetData(counts, 1);
    subCount = m;
    return true;
}

bool QlGeoText::IsValid() const
{
    // A text needs one sub-text to be valid, even one with empty text. An empty geometry logs an
    // error on each call, including calls made only as a guard by the methods below.
    if (m_subTexts.GetSize() > 0)
        return true;
    QL_LOG(LogError, 30164);
    return false;
}

bool QlGeoText::HitTest(const QlPoint2D& point, double tolerance) const
{
    // The overall bounds turn away distant points before the box of each sub-text has to be
    // computed.
    QlRect2D near = GetBounds();
    near.Inflate(tolerance, tolerance);
    if (!near.PtInRect(point))
        return false;
    for (int i = 0; i < m_subTexts.GetSize(); ++i) {
        // The test uses the upright box around the turned text, so a point in an empty corner of a
        // slanted text's box also counts as a hit.
        QlRect2D box = ComputeSubBounds(i, 1, 1);
        box.Inflate(tolerance, tolerance);
        if (box.PtInRect(point))
            return true;
    }
    return false;
}

void QlGeoText::Inflate(double ratio)
{
    Inflate(ratio, ratio);
}

void QlGeoText::Inflate(double ratioX, double ratioY)
{
    if (!IsValid() || Near0(ratioX) || Near0(ratioY))
        return;
    InflatePoints(m_anchors.GetData(), m_anchors.GetSize(), ratioX, ratioY);
    // A width of 0 stays 0 under the scaling and so remains automatic, whereas Resize makes it
    // explicit.
    m_textStyle.SetHeight(m_textStyle.GetHeight() * ratioY);
    m_textStyle.SetWidth(m_textStyle.GetWidth() * ratioX);
}

void QlGeoText::Offset(const QlSize2D& size)
{
    Offset(size.cx, size.cy);
}

void QlGeoText::Offset(double d)
{
    Offset(d, d);
}

void QlGeoText::Offset(double dx, double dy)
{
    if (IsValid())
        OffsetPoints(m_anchors.GetData(), m_anchors.GetSize(), dx, dy);
}

// cosAngle, sinAngle and angle (in degrees) must describe the same rotation: the first two move
// the anchors, the last is added to the sub-text angles. The sum is not brought back into one
// turn.
void QlGeoText::Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle)
{
    if (!IsValid())
        return;
    QlOpPoints::Rotate(center, cosAngle, sinAngle, m_anchors.GetData(), m_anchors.GetSize());
    for (QlSubText& sub : m_subTexts)
        sub.SetAngle(sub.GetAngle() + angle);
    SetBoundsDirty(true);
}

bool QlGeoText::Resize(const QlRect2D& rect)
{
    if (Near0(rect.Width()) || Near0(rect.Height())) {
        QL_LOG(LogError, 29812);
        return false;
    }
    // The old bounds are taken before anything changes, since both the ratios and the anchor
    // mapping are measured against them. The check below prevents a division by 0.
    const QlRect2D old = GetBounds();
    if (Near0(old.Width()) || Near0(old.Height())) {
        QL_LOG(LogError, 29195);
        return false;
    }
    const double sx = rect.Width() / old.Width();
    const double sy = rect.Height() / old.Height();
    if (!IsValid())
        return true;
    // x is measured from the left edge, y downward from the top. With old left 0 and top 10, new
    // left 100 and top 50, and both ratios 2, the anchor (5, 5) moves to (110, 40).
    for (QlPoint2D& a : m_anchors)
        a = QlPoint2D((a.x - old.left) * sx + rect.left, rect.top - (old.top - a.y) * sy);
    const double height = m_textStyle.GetHeight();
    // An automatic width would follow the height and so the y ratio; making it explicit lets it
    // take the x ratio.
    const double width = Near0(m_textStyle.GetWidth()) ? height * 0.5 : m_textStyle.GetWidth();
    m_textStyle.SetHeight(height * sy);
    m_textStyle.SetWidth(width * sx);
    SetBoundsDirty(true);
    return true;
}

int QlGeoText::GetSubCount() const
{
    return m_subTexts.GetSize();
}

// Height, width and angles follow the conversion of pairs of points a
// height or a width apart; the anchors are converted on their own.
template <class Move>
void QlGeoText::Reproject(Move move)
{
    // The original height is kept because the style's height is overwritten below, while the angle
    // pairs still need a distance in the old units. The template is defined in this source file,
    // so it can only be instantiated here, as the three PJ methods do.
    const double h0 = m_textStyle.GetHeight();
    const auto distanceAfter = [&](QlPoint2D pair[2]) {
        move(pair, 2);
        return QlOpPoints::Distance(pair[0], pair[1]);
    };
    if (!Near0(h0)) {
        // One style serves all sub-texts, so its height is measured once, at the centre of the
        // bounds and in the old coordinates: the anchors have not moved yet.
        const QlPoint2D c = GetBounds().CenterPoint();
        QlPoint2D pair[2] = {c, QlPoint2D(c.x, c.y + h0)};
        m_textStyle.SetHeight(distanceAfter(pair));
    }
    const double width = m_textStyle.GetWidth();
    if (!Near0(width)) {
        const QlPoint2D c = GetBounds().CenterPoint();
        QlPoint2D pair[2] = {c, QlPoint2D(c.x + width, c.y)};
        m_textStyle.SetWidth(distanceAfter(pair));
    }
    for (int i = 0; i < m_subTexts.GetSize(); ++i) {
        QlPoint2D& anchor = m_anchors[i];
        if (!Near0(h0)) {
            // A second point to the right of the anchor shows how far the conversion turns the x
            // direction there; that turn is added to the sub-text's angle. This has to use the
            // anchor before it is moved.
            QlPoint2D pair[2] = {anchor, QlPoint2D(anchor.x + h0, anchor.y)};
            move(pair, 2);
            double angle = std::atan2(pair[1].y - pair[0].y, pair[1].x - pair[0].x) / Radians +
                           m_subTexts[i].GetAngle();
            // The measured turn lies within -180 to 180, so an angle within one turn needs at most
            // one subtraction: 350 + 20 gives 370 and is stored as 10. Negative sums are kept.
            if (angle > 360)
                angle -= 360;
            m_subTexts[i].SetAngle(angle);
        }
        // Moved last, once the pair above has been built from the old position.
        move(&anchor, 1);
    }
    SetBoundsDirty(true);
}

void QlGeoText::PJConvert(QlRefTranslator* translator, bool direction)
{
    if (!IsValid() || !translator)
        return;
    // Reproject expects a callable that converts count points in place; the lambda binds the
    // translator and the direction to that form.
    Reproject([&](QlPoint2D* points, int count) { Detail::RefTranslate(*translator, points, count, direction); });
}

void QlGeoText::PJForward(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    Reproject([&](QlPoint2D* points, int count) { Detail::PrjForward(*prj, points, count); });
}

void QlGeoText::PJInverse(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    Reproject([&](QlPoint2D* points, int count) { Detail::PrjInverse(*prj, points, count); });
}

void QlGeoText::SetStyle(const QlStyle*) {}

// ---- Stream body -------------------------------------------------------------------

bool QlGeoText::SaveGeoData(QlStream& stream, QlDataCodec::CodecType, bool) const
{
    const int n = m_subTexts.GetSize();
    QlTextHeader3 header;
    header.FromTextStyle(m_textStyle);
    header.m_nSubCount = n;
    header.m_nForeColor &= 0x00FFFFFFu;
    header.m_nBackColor &= 0x00FFFFFFu;
    // Anchor 0 is stored in the header and again with its sub-text; LoadGeoData takes the anchors
    // from the sub-text records.
    if (n > 0)
        header.m_firstAnchor = m_anchors[0];
    header.Save(stream);
    stream << m_textStyle.GetFaceName();
    for (int i = 0; i < n; ++i) {
        // The fixed part of this record is the 28 bytes of SubTextBytes, so a change here must be
        // made there and in LoadGeoData too. Angles finer than a tenth of a degree are lost.
        stream << m_anchors[i].x << m_anchors[i].y << ShapeKit::ToTenths(m_subTexts[i].GetAngle()) << 0u
               << m_subTexts[i].GetText();
    }
    // Single writes are not checked; the stream's status at the end tells whether they went
    // through.
    return stream.GetStatus() == QlStreamOK;
}

bool QlGeoText::LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool)
{
    // The sub count and every string length are held against the bytes
    // left before anything is allocated for them; the text changes only
    // once the whole body is read.
    QlTextHeader3 header;
    if (!header.Load(stream))
        return Refused();
    QlString face;
    if (!ReadText(stream, face))
        return Refused();
    // Going through uint32_t turns a negative count into a large one, -1 into 4294967295, which
    // the INT_MAX check then refuses.
    const unsigned long long n = static_cast<uint32_t>(header.m_nSubCount);
    // Each sub-text takes at least 28 bytes, so a count of 3 needs 84 bytes left. The product is
    // formed in 64 bits and cannot overflow.
    if (n > INT_MAX || !stream.CanRead(n * SubTextBytes))
        return Refused();
    QlArray<QlPoint2D> anchors;
    anchors.SetSize(static_cast<int>(n));
    QlArray<QlSubText> subs;
    subs.SetCapacity(static_cast<int>(n));
    for (QlPoint2D& anchor : anchors) {
        int32_t tenths = 0;
        uint32_t reserved = 0;
        QlString text;
        // Reads x and y as two doubles in a row, which relies on y following x directly in
        // QlPoint2D. The 8 bytes checked next are the angle and the reserved word.
        if (!Detail::ReadAll(stream, &anchor.x, 2) || !stream.CanRead(8))
            return Refused();
        stream >> tenths >> reserved;
        if (!ReadText(stream, text))
            return Refused();
        subs.Add(QlSubText(text, tenths / 10.0));
    }
    // Starts from the present style, so that anything the header does not set keeps its value.
    QlTextStyle style = m_textStyle;
    style.SetAngle(0);
    header.ToTextStyle(style);
    style.SetBackColor(style.GetBackColor() & 0x00FFFFFFu);
    style.SetForeColor(style.GetForeColor() & 0x00FFFFFFu);
    style.SetFaceName(face);
    // No check can refuse the body from here on, so style, anchors and sub-texts are replaced
    // together.
    m_textStyle = style;
    m_anchors = std::move(anchors);
    m_subTexts = std::move(subs);
    SetBoundsDirty(true);
    return true;
}

// ---- XML -----------------------------------------------------------------------------

QlString QlGeoText::ToXML(GMLVersionType version, int indent) const
{
    if (version != GMLNative)
        return QlString();
    QlMarkup m;
    ShapeKit::AddNativeRoot(m, "vqm:VnText");
    m.AddChildSubDoc(m_textStyle.ToXML(0));
    for (int i = 0; i < m_subTexts.GetSize(); ++i) {
        GeoXml::AddPath(m, {"vqm:SubText"});
        m.AddChildElem("vqm:TextContent", m_subTexts[i].GetText());
        m.AddChildElem("vqm:Obliquity", QlString::From(ShapeKit::ToTenths(m_subTexts[i].GetAngle())));
        ShapeKit::AddCoord(m, "vqm:AnchorPoint", m_anchors[i]);
        // Steps back out to the root, so that the next sub-text becomes a sibling and not a child
        // of this one.
        m.OutOfElem();
    }
    return GeoXml::Finish(m, indent);
}

bool QlGeoText::FromXML(const QlString& xml, GMLVersionType version)
{
    if (version != GMLNative) {
        QL_LOG(LogError, 30161);
        return false;
    }
    // Clearing comes before parsing, so an empty string or a wrong root element leaves the text
    // without sub-texts. The style survives unless a style element is found.
    Clear();
    if (xml.IsEmpty()) {
        QL_LOG(LogError, 29079);
        return false;
    }
    QlMarkup m(xml.Cstr());
    if (!m.FindElem("vqm:VnText"))
        return false;
    if (m.FindChildElem("vqm:TextStyle"))
        m_textStyle.FromXML(QlString(GeoXml::Trimmed(m.GetChildSubDoc())), 0);
    // A sub-text lacking one of its children reads it as empty or 0.
    while (m.FindChildElem("vqm:SubText")) {
        m.IntoElem();
        QlString text;
        if (m.FindChildElem("vqm:TextContent"))
            text = QlString(GeoXml::Trimmed(m.GetChildData()));
        int tenths = 0;
        // The element holds tenths of a degree: 450 is stored as an angle of 45.
        if (m.FindChildElem("vqm:Obliquity"))
            tenths = QlString(GeoXml::Trimmed(m.GetChildData())).ToInt();
        QlPoint2D anchor(0, 0);
        ShapeKit::ChildCoord(m, "vqm:AnchorPoint", anchor);
        m.OutOfElem();
        m_anchors.Add(anchor);
        m_subTexts.Add(QlSubText(text, tenths / 10.0));
    }
    // A root without sub-texts also ends here and returns true, although the text is then not
    // valid.
    SetBoundsDirty(true);
    return true;
}

// ---- Editing -----------------------------------------------------------------------

int QlGeoText::GetHandle(int handle, QlPoint2D& point)
{
    // The box handles make sense for one sub-text only; with none or several the base class
    // decides.
    if (m_subTexts.GetSize() != 1)
        return QlGeometry::GetHandle(handle, point);
    // The box is asked for without rotation because RotateRect turns it next; a rotated one would
    // be turned twice.
    const QlRect2D rect = ComputeSubBounds(0, 0, 1);
    QlPoint2D c[4];  // (left, top), (left, bottom), (right, bottom), (right, top), rotated
    RotateRect(rect, m_textStyle.GetAlign(), m_subTexts[0].GetAngle() * Radians, c);
    const auto mid = [](const QlPoint2D& a, const QlPoint2D& b) { return QlPoint2D((a.x + b.x) / 2, (a.y + b.y) / 2); };
    // Handles 1 to 3 run along the top from left to right, 4 and 5 are the left and right sides, 6
    // to 8 run along the bottom, and 9 shares its place with 5. For another number the point stays
    // as it was, yet 1 is returned.
    switch (handle) {
    case 1: point = c[0]; break;
    case 2: point = mid(c[0], c[3]); break;
    case 3: point = c[3]; break;
    case 4: point = mid(c[0], c[1]); break;
    case 5:
    case 9: point = mid(c[3], c[2]); break;
    case 6: point = c[1]; break;
    case 7: point = mid(c[1], c[2]); break;
    case 8: point = c[2]; break;
    default: break;
    }
    return 1;
}

void QlGeoText::SetTextCharset(QlTextCodec::Charset charset)
{
    for (QlSubText& sub : m_subTexts) {
        QlString text = sub.GetText();
        if (text.GetCharset() != charset) {
            // Works on a copy that is then set back. The bytes and so their number are unchanged,
            // which keeps the box the same.
            text.SetCharset(charset);
            sub.SetText(text);
        }
    }
}

void QlGeoText::ChangeTextCharset(QlTextCodec::Charset charset)
{
    for (QlSubText& sub : m_subTexts) {
        const QlString text = sub.GetText();
        if (text.GetCharset() == charset)
            continue;
        // A codec is opened for each text, as the sub-texts may carry different source charsets.
        // The text is set only when both opening and converting succeed.
        QlTextCodec codec;
        QlString converted = text;  // keeps the tag
        if (codec.Open(charset, static_cast<QlTextCodec::Charset>(text.GetCharset())) &&
            codec.Convert(converted, text))
            sub.SetText(converted);
    }
}

// Returns false without touching the region passed in; ConvertToLine does the same with its line.
bool QlGeoText::ConvertToRegion(QlGeoRegion&, long long) const
{
    return false;
}

bool QlGeoText::ConvertToLine(QlGeoLine&, long long) const
{
    return false;
}

}  // namespace Qel
