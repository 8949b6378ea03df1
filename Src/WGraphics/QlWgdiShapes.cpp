// Lines and filled shapes of the drawing platform: outlines with the
// selected pen through pixel centres, interiors with the selected brush.
#include "QlWgdiInternal.h"

#include <cmath>
#include <utility>

namespace Qel {
namespace Wgdi {

namespace {

// Draws lines, polygons, rectangles, ellipses and arcs through Cairo and turns an arc into a list
// of points. The drawing calls check the context and their input first, then open a Cairo context
// with WgBeginDrawOn, build one path, paint it and finish with WgEndDrawOn. Closed shapes go
// through WgFillStroke, and the three arc calls share WgArcShape. WgArcOutline stands apart: it
// needs no context and writes into the caller's array.
constexpr double kWgPi = 3.14159265358979323846;

bool WgShapeContext(WgDC* dc)
{
    return dc && WgIsLive(dc, WgContextKind);
}

// Fills the current path of cr with the selected brush (when fill) and
// strokes it with the selected pen.
void WgFillStroke(WgDC* dc, cairo_t* cr, bool fill)
{
    // The interior is painted before the outline so that the pen lies on top of it. When no brush
    // can be applied the fill is skipped, and the stroke still follows.
    if (fill && WgApplyBrushOn(dc, cr, dc->brush)) {
        cairo_set_fill_rule(cr, dc->fillMode == WgWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill_preserve(cr);
    }
    if (WgApplyPenOn(dc, cr))
        cairo_stroke_preserve(cr);
    // Both painting calls above preserve the path, so it has to be dropped here or the next shape
    // on cr would be added to it.
    cairo_new_path(cr);
}

// The angle of (x, y) about the centre of the box on the unit circle the
// box's ellipse is scaled from; false when the point is the centre.
bool WgEllipseAngle(double cx, double cy, double rx, double ry, int x, int y, double& angle)
{
    // The radii must not be zero. Both callers test them before they get here.
    const double dx = (x - cx) / rx, dy = (y - cy) / ry;
    if (dx == 0.0 && dy == 0.0)
        return false;
    angle = std::atan2(dy, dx);
    return true;
}

enum WgArcKind { WgArcOnly, WgArcChord, WgArcPie };

// Start and end points need not lie on the ellipse, because just their direction from the centre
// counts. Box corners may come in either order.
bool WgArcShape(WgDC* dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd,
                WgArcKind kind)
{
    if (!WgShapeContext(dc)) {
        WgLog("arc on no context");
        return false;
    }
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    const double cx = (double(left) + right) / 2.0, cy = (double(top) + bottom) / 2.0;
    // The radii are half a pixel short of the box so that the outline runs through pixel centres:
    // for left 0 and right 21, cx is 10.5 and rx is 10, which spans 0.5 to 20.5. Converting to
    // double first keeps the sums from overflowing int.
    const double rx = (double(right) - left - 1.0) / 2.0, ry = (double(bottom) - top - 1.0) / 2.0;
    if (rx <= 0.0 || ry <= 0.0)
        return true;  // an empty box draws nothing
    // Below, b is brought under a by a full turn when needed. A start at 0 and an end at pi/2 give
    // b = -3pi/2, three quarters of a turn, and equal angles give the whole ellipse.
    double a = 0.0, b = 0.0;
    if (!WgEllipseAngle(cx, cy, rx, ry, xStart, yStart, a) || !WgEllipseAngle(cx, cy, rx, ry, xEnd, yEnd, b)) {
        WgLog("arc whose start or end point is the centre");
        return false;
    }
    cairo_t* cr = WgBeginDrawOn(dc);
    if (!cr)
        return false;
    // Counter-clockwise on the screen, which is y down: decreasing angles.
    if (b >= a)
        b -= 2.0 * kWgPi;
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    // Starting at the centre makes the arc call add the first straight side of the pie, and
    // closing the path adds the second.
    if (kind == WgArcPie)
        cairo_move_to(cr, 0.0, 0.0);
    cairo_arc_negative(cr, 0.0, 0.0, 1.0, a, b);
    if (kind != WgArcOnly)
        cairo_close_path(cr);
    // The scale is undone before stroking, or the pen would be stretched with the ellipse. The
    // path is not part of the saved state and stays as built.
    cairo_restore(cr);
    WgFillStroke(dc, cr, kind != WgArcOnly);
    WgEndDrawOn(dc, cr);
    return true;
}

}  // namespace

bool WgLineTo(WgDC* dc, int x, int y)
{
    if (!WgShapeContext(dc)) {
        WgLog("LineTo on no context");
        return false;
    }
    const WgPoint points[2] = {dc->position, WgPoint{x, y}};
    return WgPolyline(dc, points, 2);
}

// The parts lie one after another in points: counts of 2 and 3 take points 0 to 1 and then 2 to 4.
// Zero parts is accepted and draws nothing.
bool WgPolyPolyline(WgDC* dc, const WgPoint* points, const int* counts, int parts)
{
    if (!WgShapeContext(dc) || !points || !counts || parts < 0) {
        WgLog("PolyPolyline with no points");
        return false;
    }
    // Counts are checked before drawing begins, so a bad part cannot leave the earlier ones drawn.
    for (int i = 0; i < parts; ++i) {
        if (counts[i] < 2) {
            WgLog("PolyPolyline part of fewer than two points");
            return false;
        }
    }
    cairo_t* cr = WgBeginDrawOn(dc);
    if (!cr)
        return false;
    if (WgApplyPenOn(dc, cr)) {
        const WgPoint* p = points;
        for (int i = 0; i < parts; ++i) {
            // Half a pixel is added to reach the pixel's centre: (3, 4) becomes (3.5, 4.5).
            cairo_move_to(cr, p[0].x + 0.5, p[0].y + 0.5);
            for (int k = 1; k < counts[i]; ++k)
                cairo_line_to(cr, p[k].x + 0.5, p[k].y + 0.5);
            p += counts[i];
        }
        cairo_stroke(cr);
    }
    WgEndDrawOn(dc, cr);
    return true;
}

bool WgPolyPolygon(WgDC* dc, const WgPoint* points, const int* counts, int parts)
{
    if (!WgShapeContext(dc) || !points || !counts || parts < 1) {
        WgLog("PolyPolygon with no points");
        return false;
    }
    for (int i = 0; i < parts; ++i) {
        if (counts[i] < 2) {
            WgLog("PolyPolygon part of fewer than two points");
            return false;
        }
    }
    cairo_t* cr = WgBeginDrawOn(dc);
    if (!cr)
        return false;
    const WgPoint* p = points;
    for (int i = 0; i < parts; ++i) {
        cairo_move_to(cr, p[0].x + 0.5, p[0].y + 0.5);
        for (int k = 1; k < counts[i]; ++k)
            cairo_line_to(cr, p[k].x + 0.5, p[k].y + 0.5);
        // Closing joins the last point to the first, so callers need not repeat it.
        cairo_close_path(cr);
        p += counts[i];
    }
    // The parts are filled as one path, so the fill mode acts across them: under even-odd, a
    // square inside another leaves a hole.
    WgFillStroke(dc, cr, true);
    WgEndDrawOn(dc, cr);
    return true;
}

bool WgPolygon(WgDC* dc, const WgPoint* points, int count)
{
    // The single count serves as an array of one part, and the checks on points and count are made
    // there.
    return WgPolyPolygon(dc, points, &count, 1);
}

bool WgRectangle(WgDC* dc, int left, int top, int right, int bottom)
{
    // Zero corner sizes lead to the square-cornered branch.
    return WgRoundRect(dc, left, top, right, bottom, 0, 0);
}

bool WgRoundRect(WgDC* dc, int left, int top, int right, int bottom, int width, int height)
{
    if (!WgShapeContext(dc)) {
        WgLog("shape on no context");
        return false;
    }
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    // The outline through the centres of the box's outer pixels.
    const double x0 = left + 0.5, y0 = top + 0.5, x1 = right - 0.5, y1 = bottom - 0.5;
    // A box one pixel wide still passes: left 3 and right 4 put x0 and x1 both at 3.5. With left
    // and right both 3, x1 is 2.5 and nothing is drawn.
    if (x1 < x0 || y1 < y0)
        return true;
    cairo_t* cr = WgBeginDrawOn(dc);
    if (!cr)
        return false;
    // A corner takes at most half the outline: a width of 10 on a box from 0 to 7 gives min(5, 3)
    // = 3. Negative sizes count by their magnitude.
    const double rx = std::fmin(std::fabs(double(width)) / 2.0, (x1 - x0) / 2.0);
    const double ry = std::fmin(std::fabs(double(height)) / 2.0, (y1 - y0) / 2.0);
    // This also keeps a zero radius away from cairo_scale, which would put cr into an error state.
    if (rx <= 0.0 || ry <= 0.0) {
        cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    } else {
        auto corner = [cr, rx, ry](double cx, double cy, double from) {
            cairo_save(cr);
            cairo_translate(cr, cx, cy);
            cairo_scale(cr, rx, ry);
            cairo_arc(cr, 0.0, 0.0, 1.0, from, from + kWgPi / 2.0);
            cairo_restore(cr);
        };
        // Without a new sub-path the first corner would be joined by a line to whatever point was
        // current.
        cairo_new_sub_path(cr);
        // The corners run clockwise on the screen from the top right, and Cairo draws the straight
        // sides by joining each arc to the one before.
        corner(x1 - rx, y0 + ry, -kWgPi / 2.0);
        corner(x1 - rx, y1 - ry, 0.0);
        corner(x0 + rx, y1 - ry, kWgPi / 2.0);
        corner(x0 + rx, y0 + ry, kWgPi);
        cairo_close_path(cr);
    }
    WgFillStroke(dc, cr, true);
    WgEndDrawOn(dc, cr);
    return true;
}

bool WgEllipse(WgDC* dc, int left, int top, int right, int bottom)
{
    if (!WgShapeContext(dc)) {
        WgLog("ellipse on no context");
        return false;
    }
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    const double cx = (double(left) + right) / 2.0, cy = (double(top) + bottom) / 2.0;
    const double rx = (double(right) - left - 1.0) / 2.0, ry = (double(bottom) - top - 1.0) / 2.0;
    if (rx <= 0.0 || ry <= 0.0)
        return true;
    cairo_t* cr = WgBeginDrawOn(dc);
    if (!cr)
        return false;
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0.0, 0.0, 1.0, 0.0, 2.0 * kWgPi);
    cairo_close_path(cr);
    // As with arcs, the scale must be gone before the pen is used.
    cairo_restore(cr);
    WgFillStroke(dc, cr, true);
    WgEndDrawOn(dc, cr);
    return true;
}

bool WgArc(WgDC* dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd)
{
    return WgArcShape(dc, left, top, right, bottom, xStart, yStart, xEnd, yEnd, WgArcOnly);
}

bool WgChord(WgDC* dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd)
{
    return WgArcShape(dc, left, top, right, bottom, xStart, yStart, xEnd, yEnd, WgArcChord);
}

bool WgPie(WgDC* dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd)
{
    return WgArcShape(dc, left, top, right, bottom, xStart, yStart, xEnd, yEnd, WgArcPie);
}

// Returns the number of points written, or 0 for an empty box, too little room, or a start or end
// at the centre. Unlike the drawn arcs, the radii reach the box's edges.
int WgArcOutline(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd, int kind,
                 WgPoint* out, int capacity)
{
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    const double cx = (double(left) + right) / 2.0, cy = (double(top) + bottom) / 2.0;
    const double rx = (double(right) - left) / 2.0, ry = (double(bottom) - top) / 2.0;
    double a = 0.0, b = 0.0;
    if (!out || capacity < 4 || rx <= 0.0 || ry <= 0.0 || !WgEllipseAngle(cx, cy, rx, ry, xStart, yStart, a) ||
        !WgEllipseAngle(cx, cy, rx, ry, xEnd, yEnd, b))
        return 0;
    if (b >= a)
        b -= 2.0 * kWgPi;
    int n = 0;
    if (kind == 2)
        out[n++] = WgPoint{int(std::lround(cx)), int(std::lround(cy))};
    // The sampled points fill the rest of the array. A capacity of at least 4 leaves three or more
    // steps, so the division by steps - 1 is sound.
    const int steps = capacity - n;
    for (int i = 0; i < steps; ++i) {
        // Both ends are included: with 4 steps the fractions of the sweep are 0, 1/3, 2/3 and 1.
        const double t = a + (b - a) * i / (steps - 1);
        out[n++] = WgPoint{int(std::lround(cx + rx * std::cos(t))), int(std::lround(cy + ry * std::sin(t)))};
    }
    return n;
}

}  // namespace Wgdi
}  // namespace Qel
