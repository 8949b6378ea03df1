// The palette: its operations as a table of cases over small palettes, the
// entry's layout as a colour, copies, and a palette of a million entries.
#include "Base/QlDefine.h"
#include "Graphics/QlPalette.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Qel;

namespace {

using PaletteTestEntry = QlPalette::QlPaletteEntry;

PaletteTestEntry PaletteTestColour(unsigned char r, unsigned char g, unsigned char b, unsigned char flags = 0)
{
    return PaletteTestEntry{r, g, b, flags};
}

// A palette of n entries (i, i, i).
QlPalette PaletteTestGrey(int n)
{
    QlPalette palette;
    for (int i = 0; i < n; ++i)
        palette.Add(PaletteTestColour(i, i, i));
    return palette;
}

// The red bytes of the entries, in order.
std::vector<int> PaletteTestReds(const QlPalette& palette)
{
    std::vector<int> reds;
    for (int i = 0; i < palette.GetSize(); ++i)
        reds.push_back(palette.GetAt(i).m_btRed);
    return reds;
}

}  // namespace

TEST(QlPalette, EntryReadsAsAColourWithRedLow)
{
    const PaletteTestEntry entry = PaletteTestColour(10, 20, 30);
    unsigned int colour = 0;
    std::memcpy(&colour, &entry, sizeof colour);
    EXPECT_EQ(colour, QlRGB(10, 20, 30));
}

TEST(QlPalette, NewPaletteIsEmpty)
{
    QlPalette palette;
    EXPECT_EQ(palette.GetSize(), 0);
    EXPECT_TRUE(palette.IsEmpty());
    EXPECT_EQ(palette.GetData(), nullptr);
    EXPECT_EQ(palette.Find(PaletteTestColour(0, 0, 0)), -1);
}

TEST(QlPalette, OperationsOnSmallPalettes)
{
    struct Case {
        const char* what;
        int size;                               // of the grey palette it starts from
        std::function<int(QlPalette&)> op;      // its result
        int result;
        std::vector<int> reds;                  // afterwards
    };
    const Case cases[] = {
        {"Add on empty", 0, [](QlPalette& p) { return p.Add(PaletteTestColour(7, 0, 0)); }, 0, {7}},
        {"second Add", 1, [](QlPalette& p) { return p.Add(PaletteTestColour(7, 0, 0)); }, 1, {0, 7}},
        {"Append 3 to 5", 5, [](QlPalette& p) { return p.Append(PaletteTestGrey(3)); }, 5, {0, 1, 2, 3, 4, 0, 1, 2}},
        {"Append to itself", 2, [](QlPalette& p) { return p.Append(p); }, 2, {0, 1, 0, 1}},
        {"Append empty", 2, [](QlPalette& p) { return p.Append(QlPalette()); }, 2, {0, 1}},
        {"RemoveAt(3, 10) of 5", 5, [](QlPalette& p) { return p.RemoveAt(3, 10); }, 2, {0, 1, 2}},
        {"RemoveAt(1, 2) of 5", 5, [](QlPalette& p) { return p.RemoveAt(1, 2); }, 2, {0, 3, 4}},
        {"RemoveAt(5, 1) of 5", 5, [](QlPalette& p) { return p.RemoveAt(5, 1); }, 0, {0, 1, 2, 3, 4}},
        {"RemoveAt(7, 1) of 5", 5, [](QlPalette& p) { return p.RemoveAt(7, 1); }, -2, {0, 1, 2, 3, 4}},
        {"RemoveAt(1, 0)", 3, [](QlPalette& p) { return p.RemoveAt(1, 0); }, 0, {0, 1, 2}},
        {"RemoveAt(1, -2)", 3, [](QlPalette& p) { return p.RemoveAt(1, -2); }, -2, {0, 1, 2}},
        {"RemoveAt(-1, 2) refused", 3, [](QlPalette& p) { return p.RemoveAt(-1, 2); }, 0, {0, 1, 2}},
        {"RemoveAt(INT_MIN, 1) refused", 3, [](QlPalette& p) { return p.RemoveAt(INT32_MIN, 1); }, 0, {0, 1, 2}},
        {"RemoveAt(0, INT_MAX)", 3, [](QlPalette& p) { return p.RemoveAt(0, INT32_MAX); }, 3, {}},
        {"InsertAt(1)", 3, [](QlPalette& p) { p.InsertAt(1, PaletteTestColour(9, 9, 9)); return 0; }, 0, {0, 9, 1, 2}},
        {"InsertAt(-4) at the front", 2, [](QlPalette& p) { p.InsertAt(-4, PaletteTestColour(9, 9, 9)); return 0; },
         0, {9, 0, 1}},
        {"InsertAt(99) at the end", 2, [](QlPalette& p) { p.InsertAt(99, PaletteTestColour(9, 9, 9)); return 0; },
         0, {0, 1, 9}},
        {"SetSize(4) of empty", 0, [](QlPalette& p) { p.SetSize(4); return 0; }, 0, {0, 0, 0, 0}},
        {"SetSize(2) of 5", 5, [](QlPalette& p) { p.SetSize(2); return 0; }, 0, {0, 1}},
        {"Copy", 4, [](QlPalette& p) { p.Copy(PaletteTestGrey(2)); return 0; }, 0, {0, 1}},
        {"RemoveAll", 4, [](QlPalette& p) { p.RemoveAll(); return 0; }, 0, {}},
        {"Find (1, 1, 1)", 3, [](QlPalette& p) { return p.Find(PaletteTestColour(1, 1, 1)); }, 1, {0, 1, 2}},
        {"Find ignores the flags", 3, [](QlPalette& p) { return p.Find(PaletteTestColour(2, 2, 2, 255)); }, 2,
         {0, 1, 2}},
        {"Find of no entry", 3, [](QlPalette& p) { return p.Find(PaletteTestColour(1, 1, 2)); }, -1, {0, 1, 2}},
        {"Find answers the lowest index", 3,
         [](QlPalette& p) { p.Add(PaletteTestColour(1, 1, 1)); return p.Find(PaletteTestColour(1, 1, 1, 3)); }, 1,
         {0, 1, 2, 1}},
    };
    for (const Case& c : cases) {
        QlPalette palette = PaletteTestGrey(c.size);
        EXPECT_EQ(c.op(palette), c.result) << c.what;
        EXPECT_EQ(PaletteTestReds(palette), c.reds) << c.what;
        EXPECT_EQ(palette.IsEmpty() != 0, c.reds.empty()) << c.what;
        EXPECT_EQ(palette.GetData() == nullptr, c.reds.empty()) << c.what;
    }
}

TEST(QlPalette, GrownEntriesAreBlackWithoutFlags)
{
    QlPalette palette;
    palette.Add(PaletteTestColour(1, 2, 3, 4));
    palette.RemoveAt(0, 1);
    EXPECT_EQ(palette.GetData(), nullptr);  // emptied by RemoveAt
    palette.SetSize(4);
    ASSERT_NE(palette.GetData(), nullptr);
    for (int i = 0; i < 4; ++i) {
        unsigned int colour = 1;
        std::memcpy(&colour, palette.GetData() + i, sizeof colour);
        EXPECT_EQ(colour, 0u) << i;
    }
}

TEST(QlPalette, AccessOutOfRangeThrowsAndChangesNothing)
{
    QlPalette palette = PaletteTestGrey(3);
    for (int index : {-1, 3, 100, INT32_MIN}) {
        EXPECT_THROW(palette.GetAt(index), std::out_of_range) << index;
        EXPECT_THROW(palette.SetAt(index, PaletteTestColour(9, 9, 9)), std::out_of_range) << index;
    }
    EXPECT_EQ(PaletteTestReds(palette), (std::vector<int>{0, 1, 2}));
    palette.SetAt(2, PaletteTestColour(9, 9, 9));
    EXPECT_EQ(PaletteTestReds(palette), (std::vector<int>{0, 1, 9}));
    EXPECT_THROW(palette.SetSize(-1), std::length_error);
    EXPECT_EQ(palette.GetSize(), 3);
}

TEST(QlPalette, CopiesAreDeep)
{
    QlPalette palette = PaletteTestGrey(3);
    QlPalette copy(palette);
    QlPalette assigned;
    assigned = palette;
    palette.SetAt(0, PaletteTestColour(9, 9, 9));
    palette.Add(PaletteTestColour(8, 8, 8));
    EXPECT_EQ(PaletteTestReds(copy), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(PaletteTestReds(assigned), (std::vector<int>{0, 1, 2}));
    EXPECT_NE(copy.GetData(), palette.GetData());
    assigned = assigned;  // self-assignment keeps the entries
    EXPECT_EQ(PaletteTestReds(assigned), (std::vector<int>{0, 1, 2}));
}

TEST(QlPalette, AMillionEntries)
{
    const int n = 1000000;
    QlPalette palette;
    palette.SetSize(n);
    palette.SetAt(n - 1, PaletteTestColour(1, 2, 3));
    EXPECT_EQ(palette.Find(PaletteTestColour(1, 2, 3)), n - 1);
    EXPECT_EQ(palette.Add(PaletteTestColour(4, 5, 6)), n);
    QlPalette twice(palette);
    EXPECT_EQ(twice.Append(palette), n + 1);
    EXPECT_EQ(twice.GetSize(), 2 * (n + 1));
    EXPECT_EQ(twice.RemoveAt(1, 2 * n), 2 * n);
    EXPECT_EQ(twice.GetSize(), 2);
    EXPECT_EQ(twice.GetAt(1).m_btRed, 4);
}
