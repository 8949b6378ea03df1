/*
 * Fills a colour list with ramps, random palettes or numbered stock schemes. The stock builders
 * turn a scheme number into a two-colour ramp, an anchor list or a set of channel ranges, and hand
 * it to one of the basic builders, which replace the list's contents. Reversal comes last, once
 * the list is complete. Random palettes draw from one seed per thread, which is set again from the
 * clock whenever such a palette is built. Saving and loading handle the colour values alone, so
 * the list size has to travel separately.
 */
#include "QlColorset.h"

#include "QlDefine.h"
#include "QlPlatform.h"
#include "QlStream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Qel {

namespace {

// Cap for the two evenly spaced gradients: a larger count gives 32767 colours, and that number is
// returned. The step-list gradient and the random palettes do not apply it.
const int kMaxColours = 32767;

// The pseudo-random integers 0 to 32767 of random palettes: a linear
// congruential generator of 15-bit draws, seeded from the clock.
thread_local uint32_t g_seed = 1;

void SeedRandom()
{
    // Whole seconds only: two palettes built with the same ranges within the same second come out
    // alike.
    g_seed = static_cast<uint32_t>(Platform::CurrentSeconds());
}

int DrawRandom()
{
    // Unsigned arithmetic, so the overflow wraps modulo 2^32 as the generator requires. From seed
    // 1 the new state is 2745024, and its bits 16 to 30 give the draw 41.
    g_seed = g_seed * 214013u + 2531011u;
    return static_cast<int>((g_seed >> 16) & 0x7FFFu);
}

// Half away from zero.
int Round(double v)
{
    // The cast truncates toward zero, so the half must carry the sign of v: -2.5 becomes -3.0 and
    // then -3.
    return static_cast<int>(v > 0 ? v + 0.5 : v - 0.5);
}

unsigned char Channel(unsigned int colour, int c)
{
    return static_cast<unsigned char>(colour >> (8 * c));
}

// Channel-wise start + round(t · d) with d = (end − start) / divisions,
// summed in 8 bits.
unsigned int Step(unsigned int start, unsigned int end, double t, double divisions)
{
    unsigned char out[3];
    for (int c = 0; c < 3; ++c) {
        // The difference is signed, so falling channels work too. From 255 to 0 in 4 divisions d
        // is -63.75, and t = 1 gives 255 - 64 = 191.
        const double d = (static_cast<double>(Channel(end, c)) - Channel(start, c)) / divisions;
        out[c] = static_cast<unsigned char>(Channel(start, c) + Round(t * d));
    }
    // Byte 3 becomes 0 here, so a blended entry drops any alpha of its ends, while entries copied
    // straight from an anchor keep theirs.
    return QlRGB(out[0], out[1], out[2]);
}

struct Rgb {
    unsigned char r, g, b;
};

struct Ramp {
    Rgb start, end;
};

// Low and high bound of each channel. With grey set, the red range alone decides the result.
struct RandomRange {
    unsigned char rl, rh, gl, gh, bl, bh;
    bool grey;
};

// Indexed directly by the random styles 0 to 18; entry 6 also serves numbers outside 0 to 26.
const RandomRange kRandom[19] = {
    {25, 255, 25, 255, 25, 255, false},   {25, 255, 25, 255, 25, 255, true},
    {75, 255, 75, 255, 75, 255, true},    {150, 255, 150, 200, 150, 255, false},
    {50, 190, 50, 190, 200, 255, false},  {180, 255, 50, 180, 180, 255, false},
    {120, 220, 70, 180, 220, 255, false}, {40, 150, 120, 210, 180, 255, false},
    {155, 230, 130, 220, 115, 200, false}, {130, 200, 140, 225, 130, 230, false},
    {150, 205, 150, 200, 140, 205, false}, {180, 255, 125, 225, 40, 165, false},
    {155, 230, 140, 210, 115, 180, false}, {180, 255, 180, 225, 180, 255, false},
    {180, 255, 50, 180, 40, 200, false},  {205, 255, 45, 180, 125, 215, false},
    {155, 220, 105, 180, 75, 120, false}, {205, 230, 120, 200, 120, 190, false},
    {150, 235, 180, 240, 35, 170, false},
};

// Random styles 19 to 22, stored from index 0.
const Ramp kRandomRamps[4] = {
    {{0, 255, 0}, {0, 0, 255}},
    {{255, 255, 0}, {255, 0, 0}},
    {{0, 255, 0}, {0, 255, 255}},
    {{255, 0, 255}, {0, 255, 255}},
};

// Gradient styles 0 to 22; entry 13, yellow to red, also serves numbers outside 0 to 26.
const Ramp kGradients[23] = {
    {{0, 0, 0}, {255, 255, 255}},   {{255, 0, 0}, {255, 255, 255}}, {{0, 255, 0}, {255, 255, 255}},
    {{0, 0, 255}, {255, 255, 255}}, {{255, 255, 0}, {255, 255, 255}},
    {{255, 0, 255}, {255, 255, 255}}, {{0, 255, 255}, {255, 255, 255}},
    {{255, 0, 0}, {0, 0, 0}},       {{0, 255, 0}, {0, 0, 0}},       {{0, 0, 255}, {0, 0, 0}},
    {{255, 255, 0}, {0, 0, 0}},     {{255, 0, 255}, {0, 0, 0}},     {{0, 255, 255}, {0, 0, 0}},
    {{255, 255, 0}, {255, 0, 0}},   {{255, 255, 0}, {0, 255, 0}},   {{255, 255, 0}, {0, 0, 255}},
    {{0, 255, 0}, {0, 0, 255}},     {{0, 255, 0}, {255, 0, 0}},     {{0, 0, 255}, {255, 0, 0}},
    {{255, 0, 255}, {255, 0, 0}},   {{255, 0, 255}, {0, 0, 255}},   {{0, 255, 255}, {0, 0, 255}},
    {{0, 255, 0}, {0, 255, 255}},
};

const Rgb kA23[] = {{255, 0, 0}, {255, 255, 0}, {0, 196, 64}, {0, 255, 255}, {255, 0, 198}};
const Rgb kA24[] = {{0, 96, 27}, {253, 124, 0}, {111, 21, 108}};
// The elevation colours; the stock schemes use the first 27.
const Rgb kA25[] = {
    {170, 240, 233}, {177, 242, 207}, {176, 245, 179}, {206, 250, 177}, {240, 252, 179},
    {222, 237, 147}, {151, 209, 96},  {73, 181, 54},   {21, 150, 47},   {18, 130, 63},
    {82, 143, 56},   {134, 158, 46},  {184, 171, 35},  {237, 181, 14},  {232, 144, 2},
    {204, 93, 2},    {196, 51, 2},    {145, 18, 1},    {120, 9, 1},     {115, 23, 5},
    {112, 31, 7},    {110, 40, 10},   {105, 46, 13},   {120, 67, 35},   {138, 94, 66},
    {150, 119, 101}, {166, 153, 146}, {176, 176, 176}, {196, 196, 196}, {214, 212, 214},
    {235, 232, 235}, {255, 255, 255}};
const Rgb kA26[] = {{255, 0, 0}, {255, 0, 255}, {0, 0, 255}, {0, 255, 255},
                    {0, 255, 0}, {255, 255, 0}, {255, 0, 0}};

unsigned int Colour(const Rgb& c)
{
    return QlRGB(c.r, c.g, c.b);
}

// The anchor list of the schemes 23 to 26.
QlColorset Anchors(int style)
{
    QlColorset anchors;
    // The array arrives as a pointer without its length, so each n below must stay within its
    // table.
    auto fill = [&anchors](const Rgb* list, int n) {
        for (int i = 0; i < n; ++i)
            anchors.Add(Colour(list[i]));
    };
    switch (style) {
    case 23: fill(kA23, 5); break;
    case 24: fill(kA24, 3); break;
    case 25: fill(kA25, 27); break;
    default: fill(kA26, 7); break;
    }
    return anchors;
}

}  // namespace

int QlColorset::MakeGradient(int count, unsigned int start, unsigned int end)
{
    // Emptied before the count is checked, so a count below 1 leaves an empty list.
    RemoveAll();
    if (count < 1)
        return 0;
    Add(start);
    if (count == 1)
        return 1;
    // Handled apart so that start is copied unchanged; the loop below would pass it through Step.
    if (count == 2) {
        Add(end);
        return 2;
    }
    const int n = std::min(count, kMaxColours);
    SetSize(n);
    // There are n - 1 intervals between n colours. Five colours from black to white have channel
    // values 0, 64, 128, 191 and 255.
    for (int i = 0; i < n - 1; ++i)
        (*this)[i] = Step(start, end, i, n - 1);
    (*this)[n - 1] = end;
    return n;
}

int QlColorset::MakeGradient(int count, QlColorset& anchorList)
{
    const QlColorset anchors = anchorList;  // the anchors may be this list
    const int m = anchors.GetSize();
    RemoveAll();
    if (m < 2 || count < 1)
        return 0;
    if (count == m) {
        QlArray<unsigned int>::operator=(anchors);
        return count;
    }
    // Besides giving the first anchor, this keeps the divisor n - 1 below from being 0.
    if (count == 1) {
        Add(anchors[0]);
        return 1;
    }
    const int n = std::min(count, kMaxColours);
    SetSize(n);
    for (int i = 0; i < n - 1; ++i) {
        // Position on the anchor scale: the whole part picks the segment, the fraction the place
        // in it. With 3 anchors and 6 colours, entry 3 is at 1.2, a fifth of the way from anchor 1
        // to anchor 2.
        const double pos = static_cast<double>(i) * (m - 1) / (n - 1);
        const int k = static_cast<int>(pos);
        const double f = pos - k;
        // A position on an anchor copies it unblended; the second test keeps k + 1 inside the
        // anchor list.
        if ((f > -1e-10 && f < 1e-10) || k + 1 == m)
            (*this)[i] = anchors[k];
        else
            (*this)[i] = Step(anchors[k], anchors[k + 1], f, 1.0);
    }
    (*this)[n - 1] = anchors[m - 1];
    return n;
}

int QlColorset::MakeGradient(QlColorset& anchorList, QlArray<int>& steps)
{
    const int s = steps.GetSize();
    if (s < 1 || anchorList.GetSize() != s + 1)
        return 0;
    // Summed in 64 bits so that large steps cannot overflow before the range check. Three anchors
    // with steps 2 and 0 give 3 + 2 = 5 colours.
    long long total = s + 1;
    for (int k : steps) {
        if (k < 0)
            return 0;
        total += k;
    }
    if (total > INT32_MAX)
        return 0;
    const QlColorset anchors = anchorList;  // the anchors may be this list
    SetSize(static_cast<int>(total));
    int at = 0;
    (*this)[at++] = anchors[0];
    for (int j = 0; j < s; ++j) {
        const int k = steps[j];
        // k inserted colours split the gap into k + 1 parts; t = 0 and t = k + 1 would repeat the
        // anchors themselves.
        for (int t = 1; t <= k; ++t)
            (*this)[at++] = Step(anchors[j], anchors[j + 1], t, k + 1);
        (*this)[at++] = anchors[j + 1];
    }
    return GetSize();
}

int QlColorset::MakeRandom(int count, unsigned char redLow, unsigned char redHigh,
                           unsigned char greenLow, unsigned char greenHigh, unsigned char blueLow,
                           unsigned char blueHigh, bool grey)
{
    if (count < 1) {
        RemoveAll();
        return 0;
    }
    SeedRandom();
    SetSize(count);
    // u runs from 0 to 1 inclusive, so high is reached only by the largest draw, 32767. For 25 to
    // 255, a draw of 16384 adds 115 and gives 140.
    auto pick = [](unsigned char low, unsigned char high, double u) {
        return static_cast<unsigned char>(low + static_cast<int>(std::abs(high - low) * u));
    };
    for (int i = 0; i < count; ++i) {
        // Three draws are spent on each entry even for grey, so the grey flag does not shift the
        // sequence.
        const double u1 = DrawRandom() / 32767.0;
        const double u2 = DrawRandom() / 32767.0;
        const double u3 = DrawRandom() / 32767.0;
        const unsigned char red = pick(redLow, redHigh, u1);
        const unsigned char blue = pick(blueLow, blueHigh, u3);
        const unsigned char green = pick(greenLow, greenHigh, u2);
        (*this)[i] = grey ? QlRGB(red, red, red) : QlRGB(red, green, blue);
    }
    return count;
}

int QlColorset::MakeRandom(int count)
{
    SeedRandom();
    const int style = DrawRandom() % 27;
    // Odd styles are reversed, so the direction follows from the style and needs no further draw.
    return MakeStockRandom(count, style, style % 2 == 1);
}

int QlColorset::MakeStockRandom(int count, int style, bool reverse)
{
    if (style >= 19 && style <= 22) {
        const Ramp& r = kRandomRamps[style - 19];
        MakeGradient(count, Colour(r.start), Colour(r.end));
    } else if (style >= 23 && style <= 26) {
        QlColorset anchors = Anchors(style);
        MakeGradient(count, anchors);
    } else {
        const RandomRange& r = kRandom[style >= 0 && style <= 18 ? style : 6];
        MakeRandom(count, r.rl, r.rh, r.gl, r.gh, r.bl, r.bh, r.grey);
    }
    if (reverse)
        Reverse();
    return GetSize();
}

int QlColorset::MakeStockGradient(int count, tagVN_ENUM_STOCK_GRADIENT_SET_STYLE style,
                                  bool reverse)
{
    int made;
    if (style >= 23 && style <= 26) {
        QlColorset anchors = Anchors(style);
        made = MakeGradient(count, anchors);
    } else {
        const Ramp& r = kGradients[style >= 0 && style <= 22 ? style : 13];
        made = MakeGradient(count, Colour(r.start), Colour(r.end));
    }
    if (reverse && made >= 1)
        Reverse();
    return made;
}

void QlColorset::Reverse()
{
    std::reverse(begin(), end());
}

bool QlColorset::Save(QlStream& stream)
{
    for (unsigned int colour : *this)
        stream << QlCurrentColortoWinColor(colour);
    return true;
}

bool QlColorset::Load(QlStream& stream)
{
    for (unsigned int& colour : *this) {
        stream >> colour;
        // Masked on reading as well, so byte 3 is 0 even if the stored value had it set.
        colour = QlCurrentColortoWinColor(colour);
    }
    return true;
}

}  // namespace Qel
