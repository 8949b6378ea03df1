/*
 * Checks a list of colours that can fill itself with gradients, random colours or numbered stock
 * styles, and store itself in a stream. Small cases are compared colour by colour, which fixes the
 * rounding and the treatment of alpha; random fills are checked against ranges. Sources and
 * targets are also the same set in places, since building must not overwrite anchors still to be
 * read. The generators return the number of colours made, 0 for a refusal or an empty request.
 */
#include "Base/QlColorset.h"
#include "Base/QlDefine.h"
#include "Base/QlMemoryStream.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qel;

namespace {

std::vector<unsigned int> List(const QlColorset& set)
{
    return std::vector<unsigned int>(set.begin(), set.end());
}

QlColorset Set(std::initializer_list<unsigned int> colours)
{
    QlColorset set;
    for (unsigned int c : colours)
        set.Add(c);
    return set;
}

unsigned int Grey(int v)
{
    return QlRGB(v, v, v);
}

// Lets the tests name styles by number, including ones such as 99 and -3 that exercise the
// fallback.
tagVN_ENUM_STOCK_GRADIENT_SET_STYLE G(int style)
{
    return static_cast<tagVN_ENUM_STOCK_GRADIENT_SET_STYLE>(style);
}

const unsigned int kBlack = QlRGB(0, 0, 0);
const unsigned int kWhite = QlRGB(255, 255, 255);

}  // namespace

TEST(QlColorset, GradientBetweenTwoColours)
{
    QlColorset set;
    EXPECT_EQ(5, set.MakeGradient(5, kBlack, kWhite));
    // The step is 255 / 4 = 63.75, so the values 63.75, 127.5 and 191.25 round to 64, 128 and 191.
    EXPECT_EQ(List(Set({Grey(0), Grey(64), Grey(128), Grey(191), Grey(255)})), List(set));

    const unsigned int start = QlRGBA(10, 20, 30, 255);
    const unsigned int end = QlRGBA(200, 100, 0, 7);
    EXPECT_EQ(1, set.MakeGradient(1, start, end));
    EXPECT_EQ(List(Set({start})), List(set));
    EXPECT_EQ(2, set.MakeGradient(2, start, end));
    EXPECT_EQ(List(Set({start, end})), List(set));
    // From three colours up the first one is computed and loses its alpha of 255, while the last
    // is stored as given, alpha 7 included. The middle is the mean: (10 + 200) / 2 = 105, then 60
    // and 15.
    EXPECT_EQ(3, set.MakeGradient(3, start, end));
    EXPECT_EQ(List(Set({QlRGB(10, 20, 30), QlRGB(105, 60, 15), end})), List(set));
    EXPECT_EQ(0, set.MakeGradient(0, start, end));
    EXPECT_EQ(0, set.GetSize());
    // The count is capped at 32767; the gradient is fitted to the capped length, so its last
    // colour is still the end colour.
    EXPECT_EQ(32767, set.MakeGradient(40000, kBlack, kWhite));
    EXPECT_EQ(32767, set.GetSize());
    EXPECT_EQ(kWhite, set[32766]);
}

TEST(QlColorset, GradientThroughAnchors)
{
    QlColorset anchors = Set({kBlack, kWhite});
    QlColorset set;
    EXPECT_EQ(3, set.MakeGradient(3, anchors));
    EXPECT_EQ(List(Set({kBlack, Grey(128), kWhite})), List(set));
    EXPECT_EQ(2, set.MakeGradient(2, anchors));
    EXPECT_EQ(List(anchors), List(set));

    QlColorset three = Set({QlRGB(255, 0, 0), QlRGB(0, 255, 0), QlRGBA(0, 0, 255, 9)});
    // As many colours as anchors gives the anchors themselves, alpha included; a count of one
    // gives the first.
    EXPECT_EQ(3, set.MakeGradient(3, three));
    EXPECT_EQ(List(three), List(set));
    EXPECT_EQ(1, set.MakeGradient(1, three));
    EXPECT_EQ(List(Set({QlRGB(255, 0, 0)})), List(set));
    EXPECT_EQ(5, set.MakeGradient(5, three));
    // Falling channels round half away from zero too: 255 - 127.5 gives 127.
    EXPECT_EQ(List(Set({QlRGB(255, 0, 0), QlRGB(127, 128, 0), QlRGB(0, 255, 0), QlRGB(0, 127, 128),
                        QlRGBA(0, 0, 255, 9)})),
              List(set));

    // A set may build from itself.
    EXPECT_EQ(2, three.MakeGradient(2, three));
    EXPECT_EQ(List(Set({QlRGB(255, 0, 0), QlRGBA(0, 0, 255, 9)})), List(three));

    QlColorset one = Set({kWhite});
    // A gradient needs two anchors. This refusal empties the set, unlike those of the form with
    // steps, which leave it alone.
    EXPECT_EQ(0, set.MakeGradient(4, one));
    EXPECT_EQ(0, set.GetSize());
    EXPECT_EQ(0, set.MakeGradient(0, anchors));
}

// Each step count is the number of colours put between two neighbouring anchors, so the total is
// the anchors plus the sum of the steps: 2 + 1 = 3, 2 + 0 = 2, 2 + 3 = 5.
TEST(QlColorset, GradientWithSteps)
{
    QlColorset anchors = Set({kBlack, kWhite});
    QlColorset set = Set({QlRGB(1, 1, 1)});
    QlArray<int> steps;
    steps.Add(1);
    EXPECT_EQ(3, set.MakeGradient(anchors, steps));
    EXPECT_EQ(List(Set({kBlack, Grey(128), kWhite})), List(set));
    steps[0] = 0;
    EXPECT_EQ(2, set.MakeGradient(anchors, steps));
    EXPECT_EQ(List(anchors), List(set));
    steps[0] = 3;
    EXPECT_EQ(5, set.MakeGradient(anchors, steps));
    EXPECT_EQ(List(Set({kBlack, Grey(64), Grey(128), Grey(191), kWhite})), List(set));

    QlColorset kept = Set({QlRGB(5, 5, 5)});
    // Three refusals follow: a negative step, one step where three anchors need two, and no steps
    // at all. The set must still hold its old colour afterwards.
    steps[0] = -1;
    EXPECT_EQ(0, kept.MakeGradient(anchors, steps));
    QlColorset three = Set({kBlack, kWhite, kBlack});
    steps[0] = 1;
    EXPECT_EQ(0, kept.MakeGradient(three, steps));
    QlArray<int> none;
    EXPECT_EQ(0, kept.MakeGradient(anchors, none));
    EXPECT_EQ(List(Set({QlRGB(5, 5, 5)})), List(kept));

    steps.Add(2);
    EXPECT_EQ(6, three.MakeGradient(three, steps));  // from itself
    // 3 anchors + 1 + 2 steps = 6 colours. The second stretch falls by 255 / 3 = 85 each time:
    // 255, 170, 85, 0.
    EXPECT_EQ(List(Set({kBlack, Grey(128), kWhite, Grey(170), Grey(85), kBlack})), List(three));
}

TEST(QlColorset, RandomStaysInItsRanges)
{
    QlColorset set;
    // Green is given with its high end, 100, below its low, 200. The spread is still 100, so the
    // largest wrapped value is 300 - 256 = 44.
    EXPECT_EQ(500, set.MakeRandom(500, 10, 20, 200, 100, 0, 255, false));
    for (unsigned int c : set) {
        EXPECT_GE(QlREDVAL(c), 10);
        EXPECT_LE(QlREDVAL(c), 20);
        // low + |high - low|·u summed in 8 bits: 200 to 300 wraps past 255.
        EXPECT_TRUE(QlGREENVAL(c) >= 200 || QlGREENVAL(c) <= 44) << int(QlGREENVAL(c));
        EXPECT_EQ(0u, c >> 24);
    }
    // The last argument asks for greys: the channels must be equal although green and blue are
    // given the range 0 to 0.
    EXPECT_EQ(200, set.MakeRandom(200, 25, 255, 0, 0, 0, 0, true));
    for (unsigned int c : set) {
        EXPECT_EQ(QlREDVAL(c), QlGREENVAL(c));
        EXPECT_EQ(QlREDVAL(c), QlBLUEVAL(c));
    }
    EXPECT_EQ(0, set.MakeRandom(0, 0, 255, 0, 255, 0, 255, false));
    EXPECT_EQ(0, set.GetSize());
}

TEST(QlColorset, StockRandom)
{
    QlColorset set;
    // These four numbers share one set of ranges, so a style outside the known ones still gives
    // colours.
    for (int style : {6, 27, -1, 1000}) {
        EXPECT_EQ(300, set.MakeStockRandom(300, style, false));
        for (unsigned int c : set) {
            EXPECT_TRUE(QlREDVAL(c) >= 120 && QlREDVAL(c) <= 220) << style;
            EXPECT_TRUE(QlGREENVAL(c) >= 70 && QlGREENVAL(c) <= 180) << style;
            EXPECT_TRUE(QlBLUEVAL(c) >= 220) << style;
        }
    }
    EXPECT_EQ(3, set.MakeStockRandom(3, 19, false));
    EXPECT_EQ(List(Set({QlRGB(0, 255, 0), QlRGB(0, 127, 128), QlRGB(0, 0, 255)})), List(set));
    EXPECT_EQ(3, set.MakeStockRandom(3, 19, true));
    // The last argument reverses the finished list. The middle stays 127, 128; a ramp computed
    // from blue to green would round to 128, 127.
    EXPECT_EQ(List(Set({QlRGB(0, 0, 255), QlRGB(0, 127, 128), QlRGB(0, 255, 0)})), List(set));
    EXPECT_EQ(7, set.MakeStockRandom(7, 26, false));
    EXPECT_EQ(QlRGB(255, 0, 255), set[1]);
    EXPECT_EQ(10, set.MakeRandom(10));
    EXPECT_EQ(0, set.MakeRandom(0));
}

TEST(QlColorset, StockGradients)
{
    QlColorset set;
    EXPECT_EQ(4, set.MakeStockGradient(4, G(0), true));
    EXPECT_EQ(List(Set({kWhite, Grey(170), Grey(85), kBlack})), List(set));
    // Only the two ends of each ramp are compared. Styles 99 and -3 give the same ends as 13, the
    // fallback, and 26 runs round to the red it began with.
    const struct { int style; unsigned int first, last; } ramps[] = {
        {1, QlRGB(255, 0, 0), kWhite},          {7, QlRGB(255, 0, 0), kBlack},
        {12, QlRGB(0, 255, 255), kBlack},       {13, QlRGB(255, 255, 0), QlRGB(255, 0, 0)},
        {99, QlRGB(255, 255, 0), QlRGB(255, 0, 0)}, {-3, QlRGB(255, 255, 0), QlRGB(255, 0, 0)},
        {18, QlRGB(0, 0, 255), QlRGB(255, 0, 0)}, {22, QlRGB(0, 255, 0), QlRGB(0, 255, 255)},
        {23, QlRGB(255, 0, 0), QlRGB(255, 0, 198)}, {24, QlRGB(0, 96, 27), QlRGB(111, 21, 108)},
        {25, QlRGB(170, 240, 233), QlRGB(166, 153, 146)}, {26, QlRGB(255, 0, 0), QlRGB(255, 0, 0)},
    };
    for (const auto& r : ramps) {
        EXPECT_EQ(10, set.MakeStockGradient(10, G(r.style), false)) << r.style;
        EXPECT_EQ(r.first, set[0]) << r.style;
        EXPECT_EQ(r.last, set[9]) << r.style;
    }
    EXPECT_EQ(27, set.MakeStockGradient(27, G(25), false));
    EXPECT_EQ(QlRGB(150, 119, 101), set[25]);
    EXPECT_EQ(0, set.MakeStockGradient(0, G(0), true));
}

TEST(QlColorset, StreamForm)
{
    QlColorset set = Set({QlRGBA(1, 2, 3, 255), QlRGB(4, 5, 6)});
    QlMemoryStream out;
    out.Open(QlStreamStore, 16);
    EXPECT_TRUE(set.Save(out));
    const unsigned char* p = out.GetData();
    // A colour takes four bytes: red, green, blue and a zero. The alpha of 255 is not stored.
    EXPECT_EQ(std::vector<unsigned char>({1, 2, 3, 0, 4, 5, 6, 0}),
              std::vector<unsigned char>(p, p + out.GetLength()));

    // The fourth byte of each colour, 0xFF and 0x80 here, must be dropped on loading, and the
    // extra 9 must stay unread.
    std::vector<unsigned char> bytes = {1, 2, 3, 0xFF, 4, 5, 6, 0x80, 9};
    QlMemoryStream in;
    in.Open(QlStreamLoad, static_cast<unsigned>(bytes.size()), bytes.data());
    QlColorset back;
    EXPECT_TRUE(back.Load(in));  // empty: reads nothing
    EXPECT_EQ(0u, in.GetPosition());
    // The stream holds no count, so the caller sets the size before Load, which then reads 2 * 4 =
    // 8 bytes.
    back.SetColorSize(2);
    EXPECT_TRUE(back.Load(in));
    EXPECT_EQ(8u, in.GetPosition());
    EXPECT_EQ(List(Set({QlRGB(1, 2, 3), QlRGB(4, 5, 6)})), List(back));
}
