// The virtual operations keep their order, so that the back-ends override
// by name what the system's other builds call by slot: the slot of an
// operation read from its pointer to member (the Itanium C++ ABI gives a
// virtual one as 1 + its byte offset in the virtual table, where the
// destructor takes the first two entries, slot 0).
#include "Graphics/QlGraphics.h"
#include "Graphics/QlGraphicsFactory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace Qel;

namespace {

template <class F>
int SlotsTestSlot(F member)
{
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } raw;
    static_assert(sizeof(F) == sizeof(raw), "a pointer to member function of the Itanium ABI");
    std::memcpy(&raw, &member, sizeof raw);
    if (!(raw.ptr & 1))
        return -1;  // not virtual
    return int((raw.ptr - 1) / sizeof(void*)) - 1;
}

}  // namespace

TEST(QlGraphicsSlots, DrawingObjects)
{
    // The first and the last operation of each class, and the forms of Create.
    using PenCreate = unsigned char (QlPen::*)(int, int, unsigned int, int, int);
    EXPECT_EQ(SlotsTestSlot(static_cast<PenCreate>(&QlPen::Create)), 1);
    EXPECT_EQ(SlotsTestSlot(static_cast<unsigned char (QlPen::*)()>(&QlPen::Create)), 3);
    EXPECT_EQ(SlotsTestSlot(&QlPen::GetGraphicsType), 16);
    EXPECT_EQ(SlotsTestSlot(&QlBrush::GetGradientOffset), 16);
    EXPECT_EQ(SlotsTestSlot(&QlBrush::GetGraphicsType), 18);
    EXPECT_EQ(SlotsTestSlot(static_cast<unsigned char (QlFont::*)(const QlTextStyle&, int, int, int, unsigned int)>(
                  &QlFont::Create)),
              3);
    EXPECT_EQ(SlotsTestSlot(static_cast<unsigned char (QlFont::*)()>(&QlFont::Create)), 4);
    EXPECT_EQ(SlotsTestSlot(&QlFont::GetItalicAngle), 9);
    EXPECT_EQ(SlotsTestSlot(&QlFont::GetGraphicsType), 33);
    EXPECT_EQ(SlotsTestSlot(&QlFont::IsAntiAliasing), 35);
    EXPECT_EQ(SlotsTestSlot(&QlImage::GetColors), 9);
    EXPECT_EQ(SlotsTestSlot(&QlImage::GetGraphicsType), 15);
    EXPECT_EQ(SlotsTestSlot(&QlImage::PrepareBuffer), 16);
    EXPECT_EQ(SlotsTestSlot(&QlRgn::Copy), 1);
    EXPECT_EQ(SlotsTestSlot(static_cast<void (QlRgn::*)(int, int)>(&QlRgn::Offset)), 14);
    EXPECT_EQ(SlotsTestSlot(&QlRgn::GetGraphicsType), 21);
    EXPECT_EQ(SlotsTestSlot(&QlGraphicsFactory::GetType), 1);
    EXPECT_EQ(SlotsTestSlot(&QlGraphicsFactory::NewRgn), 8);
}

TEST(QlGraphicsSlots, Device)
{
    EXPECT_EQ(SlotsTestSlot(&QlGraphics::CreateCompatibleGraphics), 1);
    EXPECT_EQ(SlotsTestSlot(&QlGraphics::SelectPen), 17);
    EXPECT_EQ(SlotsTestSlot(static_cast<QlPoint (QlGraphics::*)(int, int)>(&QlGraphics::SetWindowOrg)), 29);
    EXPECT_EQ(SlotsTestSlot(static_cast<QlPoint (QlGraphics::*)(const QlPoint&)>(&QlGraphics::SetWindowOrg)), 30);
    EXPECT_EQ(SlotsTestSlot(&QlGraphics::HIMETRICtoDP), 40);
    EXPECT_EQ(SlotsTestSlot(&QlGraphics::SelectClipRgn), 41);
    EXPECT_EQ(SlotsTestSlot(static_cast<unsigned char (QlGraphics::*)(int, int, int, int, int, int)>(
                  &QlGraphics::RoundRect)),
              66);
    EXPECT_EQ(SlotsTestSlot(&QlGraphics::TextOut), 71);
    EXPECT_EQ(SlotsTestSlot(&QlGraphics::GetTextExtent), 75);
    EXPECT_EQ(SlotsTestSlot(&QlGraphics::GetGraphicsType), 78);
    EXPECT_EQ(SlotsTestSlot(static_cast<unsigned char (QlGraphics::*)(const QlRect&)>(&QlGraphics::RectClip)), 86);
    EXPECT_EQ(SlotsTestSlot(static_cast<unsigned char (QlGraphics::*)(double, double, double, double)>(
                  &QlGraphics::RectClip)),
              87);
    EXPECT_EQ(SlotsTestSlot(&QlGraphics::GetTextPath), 88);  // public: callable from another device
    EXPECT_EQ(SlotsTestSlot(&QlGraphics::IsTextConvertToVector), -1);
}
