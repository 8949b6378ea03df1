// Compound geometries: the body byte for byte, bodies refused, nesting,
// placing, replacing and removing members, resizing, dividing, sorting,
// copies that own their clones and the conversions.
#include "Base/QlStyle.h"
#include "Geometry/QlGeoCompound.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRect.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoText.h"
#include "Geometry/QlTINBlock.h"
#include "GeometryTestBytes.h"
#include "GeometryTestLines.h"
#include "GeometryTestLog.h"
#include "ProbeGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

class QlGeoCompoundTest : public LoggedTest {};

// The shapes made by these helpers are bare pointers because a compound that accepts one takes it
// over and deletes it. A test whose call is refused still owns the shape.
QlGeoPoint* NewPoint(double x, double y, int id = 0)
{
    auto* p = new QlGeoPoint;
    p->Make(x, y);
    p->SetID(id);
    return p;
}

QlGeoLine* NewLine(const Points& points, int id = 0)
{
    auto* l = new QlGeoLine(Line(points));
    l->SetID(id);
    return l;
}

// An axis-aligned rectangle shape (areal), left, top, right, bottom.
QlGeoRect* NewRect(double l, double t, double r, double b, int id = 0)
{
    auto* g = new QlGeoRect;
    g->Make(QlRect2D(l, t, r, b), 0);
    g->SetID(id);
    return g;
}

QlGeoText* NewText(const char* text, int id = 0)
{
    auto* g = new QlGeoText;
    g->Make(QlString(text), QlPoint2D(1, 1), 0);
    g->SetID(id);
    return g;
}

// The identifiers in member order, which is also the drawing order. Tests number their shapes so
// that one comparison shows both which members are there and where.
std::vector<int> Ids(const QlGeoCompound& c)
{
    std::vector<int> ids;
    for (int i = 0; i < c.GetSubCount(); ++i)
        ids.push_back(c.GetGeometry(i)->GetID());
    return ids;
}

// The frame of a member with bounds: identifier, type, flags 8, length and
// the four bounds doubles.
Bytes Framed(int id, int type, const QlRect2D& b, const Bytes& body, int flags = 8)
{
    // The length is taken from the body as passed and leaves out the 16 bytes of integers and the
    // 32 bytes of bounds. A style block passed in front of the body would be counted too, so such
    // a caller has to correct the length.
    return Cat({Int(id), Int(type), Int(flags), Int(static_cast<int32_t>(body.size())),
                Doubles({b.left, b.top, b.right, b.bottom}), body});
}

// Geometries of the code 103: the probe, for the frame with extra doubles.
void ProbeCallback(QlGeometry** result, int type, long long)
{
    // Other types leave the result untouched, so the probe appears for this one code alone.
    if (type == QlGeometry::GeoLineZ)
        *result = new ProbeGeometry(1, QlGeometry::GeoLineZ);
}

}  // namespace

TEST_F(QlGeoCompoundTest, EmptyCompound)
{
    QlGeoCompound c;
    EXPECT_EQ(c.GetType(), 1000);
    EXPECT_EQ(c.GetDimension(), -1);
    EXPECT_EQ(c.GetArea(), 0);
    EXPECT_FALSE(c.HitTest(QlPoint2D(0, 0), 1));
    EXPECT_EQ(c.GetSubCount(), 0);
    EXPECT_EQ(c.GetGeometry(0), nullptr);
    EXPECT_EQ(Body(c), Int(0));
    // The questions so far have plain answers for an empty compound and log nothing. IsValid and
    // Divide below each add a 30164.
    EXPECT_TRUE(LoggedIds().empty());
    EXPECT_FALSE(c.IsValid());
    QlArray<QlGeometry*> parts;
    EXPECT_FALSE(c.Divide(parts, false));
    EXPECT_EQ(LoggedIds(), (std::vector<int>{30164, 30164}));
}

// ---- Body ------------------------------------------------------------------------------

TEST_F(QlGeoCompoundTest, BodyOfAPointAndALine)
{
    QlGeoCompound c;
    c.AddCompound(NewPoint(1.5, -2, 7), false);
    // A point is framed without bounds: flags 0, then the length 16 and its two doubles. The
    // leading 1 is the member count.
    EXPECT_EQ(Body(c), Cat({Int(1), Int(7), Int(1), Int(0), Int(16), Doubles({1.5, -2})}));

    // The pointer stays usable after the compound has taken the line over, as long as that member
    // is neither replaced nor removed.
    QlGeoLine* line = NewLine({{0, 0}, {4, 2}}, 9);
    c.AddCompound(line, false);
    // The codec goes to every member; the line records it in its own body.
    for (auto codec : {QlDataCodec::encRaw, QlDataCodec::encWord}) {
        // The expected bytes come from the line itself, written with the same codec. The
        // comparison thus checks the frame and the passing on of the codec, not the encoding of
        // lines.
        const Bytes lineBody = Written([&](QlStream& s) { line->SaveGeoData(s, codec, false); });
        EXPECT_EQ(Body(c, codec), Cat({Int(2), Int(7), Int(1), Int(0), Int(16), Doubles({1.5, -2}),
                                         Framed(9, 3, QlRect2D(0, 2, 4, 0), lineBody)}))
            << codec;
    }
    QlGeoCompound back;
    ASSERT_TRUE(LoadBody(back, Body(c)));
    EXPECT_EQ(Ids(back), (std::vector<int>{7, 9}));
    EXPECT_TRUE(QlGeoFactory::CompareGeometry(&back, &c));
    EXPECT_TRUE(LoggedIds().empty());
}

// Types 103 and 105 carry two more doubles after their bounds.
TEST_F(QlGeoCompoundTest, ExtraDoublesOfTwoTypes)
{
    // The callback is registered for the whole factory, not for this compound, so it has to be
    // taken back at the end or later tests would get probes too.
    QlGeoFactory::SetCreateCustomGeometryFunc(ProbeCallback, 0);
    auto* probe = new ProbeGeometry(1, QlGeometry::GeoLineZ);
    probe->Add(1, 2);
    probe->Add(3, 5);
    QlGeoCompound c;
    c.AddCompound(probe, false);
    // Two integers and four doubles make 40 bytes. That is the length stored in the frame; neither
    // the four bounds nor the two extra doubles, both 0 here, are part of it.
    const Bytes probeBody = Cat({Int(0), Int(2), Doubles({1, 2, 3, 5})});
    const Bytes body = Cat({Int(1), Int(0), Int(103), Int(8), Int(static_cast<int32_t>(probeBody.size())),
                            Doubles({1, 5, 3, 2, 0, 0}), probeBody});
    EXPECT_EQ(Body(c), body);
    QlGeoCompound back;
    // Reading must step over the two extra doubles. Otherwise the body would start 16 bytes too
    // early, and the bytes written back would differ.
    EXPECT_TRUE(LoadBody(back, body));
    EXPECT_EQ(Body(back), body);
    // The checks above are EXPECT, which does not leave the test, so this line is reached even
    // when one of them fails. An ASSERT in between would skip it.
    QlGeoFactory::SetCreateCustomGeometryFunc(nullptr, 0);
}

// The flag 16 brings a style block, which the member receives.
TEST_F(QlGeoCompoundTest, StyleBlocksAreGivenToTheirMembers)
{
    QlStyle style;
    style.SetLineStyle(3);
    style.SetLineWidth(2.5);
    style.SetLineColor(0x123456);
    const Bytes block = Written([&](QlStream& s) { style.Save(s, 1); });  // count, then 12 bytes
    const Bytes lineBody = Body(Line({{0, 0}, {1, 1}}));
    // The flags 8 | 16 announce bounds and a style block, which stands between the bounds and the
    // body. The second member has flag 16 alone: no bounds, and a block whose count is 0.
    const Bytes body = Cat({Int(2), Framed(4, 3, QlRect2D(0, 1, 1, 0), Cat({block, lineBody}), 8 | 16),
                            Int(5), Int(1), Int(16), Int(16), Int(0), Doubles({3, 4})});
    // The body length counts the body alone.
    Bytes fixed = body;
    // Framed has counted the style block into the length, so the field is overwritten. It starts
    // at byte 16, after four integers of 4 bytes: the member count, the identifier, the type and
    // the flags.
    const Bytes length = Int(static_cast<int32_t>(lineBody.size()));
    std::copy(length.begin(), length.end(), fixed.begin() + 16);
    QlGeoCompound c;
    ASSERT_TRUE(LoadBody(c, fixed));
    ASSERT_NE(c.GetGeometry(0)->GetStyle(), nullptr);
    EXPECT_TRUE(QlStyle::IsSameLineStyle(*c.GetGeometry(0)->GetStyle(), style));
    EXPECT_EQ(c.GetGeometry(1)->GetStyle(), nullptr);  // a style block of no bytes
    EXPECT_EQ(static_cast<QlGeoPoint*>(c.GetGeometry(1))->GetPoint(), QlPoint2D(3, 4));
    // The writer leaves the styles out.
    EXPECT_EQ(Body(c), Cat({Int(2), Framed(4, 3, QlRect2D(0, 1, 1, 0), lineBody), Int(5), Int(1), Int(0),
                              Int(16), Doubles({3, 4})}));
}

// A member the factory cannot make fails the whole compound, although the
// lengths would allow skipping it: a compound read without it would lose it
// when written back. A member whose body is refused fails it too.
TEST_F(QlGeoCompoundTest, MembersThatCannotBeReadFailTheCompound)
{
    // A sound member, put in front of the bad ones so that the failure comes after something has
    // already been read.
    const Bytes point = Cat({Int(1), Int(1), Int(0), Int(16), Doubles({1, 2})});
    const Bytes unknown = Framed(2, 2000, QlRect2D(0, 1, 1, 0), Doubles({5, 6}));
    const Bytes equilateral = Framed(3, 17, QlRect2D(0, 1, 1, 0), Doubles({5, 6}));
    const Bytes badLine = Framed(4, 3, QlRect2D(0, 1, 1, 0), Cat({Int(1), Int(-5)}));
    // These three contradict their own contents: a length of 17 for the 16 bytes of a point, a
    // negative length, and a style block of 1000 bytes that the stream does not hold.
    const Bytes longLength = Cat({Int(1), Int(1), Int(0), Int(17), Doubles({1, 2})});
    const Bytes negative = Cat({Int(1), Int(1), Int(0), Int(-1), Doubles({1, 2})});
    const Bytes longStyle = Cat({Int(1), Int(1), Int(16), Int(16), Int(1000), Doubles({1, 2})});
    QlGeoCompound c;
    // The member 99 is the witness: each refused body must leave it in place, so the new members
    // may replace the old ones only after the last has been read.
    c.AddCompound(NewPoint(9, 9, 99), false);
    // The last three bodies have a wrong count: 3 with one member present, a negative one, and the
    // largest integer, which must fail on the missing data.
    for (const Bytes& body : {Cat({Int(2), point, unknown}), Cat({Int(2), point, equilateral}),
                              Cat({Int(2), point, badLine}), Cat({Int(1), longLength}), Cat({Int(1), negative}),
                              Cat({Int(1), longStyle}), Cat({Int(3), point}), Cat({Int(-1)}),
                              Cat({Int(0x7FFFFFFF), point})}) {
        EXPECT_FALSE(LoadBody(c, body));
        EXPECT_EQ(Ids(c), std::vector<int>{99});  // unchanged
    }
    // Every cut of a sound body is refused.
    QlGeoCompound full;
    full.AddCompound(NewPoint(1, 2, 1), false);
    full.AddCompound(NewLine({{0, 0}, {1, 1}, {2, 0}}, 2), false);
    full.AddCompound(NewText("ab", 3), false);
    const Bytes body = Body(full);
    // Starts at 0 bytes, where even the count is missing, and ends one byte short of the whole
    // body.
    for (size_t n = 0; n < body.size(); ++n)
        EXPECT_FALSE(LoadBody(c, Bytes(body.begin(), body.begin() + static_cast<long>(n)))) << n;
    ASSERT_TRUE(LoadBody(c, body));  // a sound body replaces the members
    EXPECT_EQ(Ids(c), (std::vector<int>{1, 2, 3}));
}

TEST_F(QlGeoCompoundTest, NestingIsLimited)
{
    // depth compounds, each holding the next; the innermost holds a point.
    auto nested = [](int depth) {
        // Built from the inside out. Depth 1 is a compound with a point, 36 bytes; each round
        // wraps it in a count, a frame and bounds, so depth 2 has 4 + 16 + 32 + 36 = 88 bytes. The
        // bounds are those of the single point (1, 2).
        Bytes body = Cat({Int(1), Int(0), Int(1), Int(0), Int(16), Doubles({1, 2})});
        for (int i = 1; i < depth; ++i)
            body = Cat({Int(1), Int(i), Int(1000), Int(8), Int(static_cast<int32_t>(body.size())),
                        Doubles({1, 2, 1, 2}), body});
        return body;
    };
    QlGeoCompound c;
    // 64 levels are the most that load; the next one is refused.
    EXPECT_TRUE(LoadBody(c, nested(64)));
    QlArray<QlGeometry*> leaves;
    // Dividing with true goes down through all the levels and arrives at the one point.
    EXPECT_TRUE(c.Divide(leaves, true));
    EXPECT_EQ(leaves.GetSize(), 1);
    EXPECT_EQ(Body(c), nested(64));
    EXPECT_FALSE(LoadBody(c, nested(65)));
    EXPECT_FALSE(LoadBody(c, nested(2000)));
    // The two refusals before this stopped in the middle of the nesting. A depth left standing by
    // them would make even three levels fail.
    EXPECT_TRUE(LoadBody(c, nested(3)));  // the depth is counted afresh
}

// A member that holds something and cannot be written fails the body; an
// empty one is stored with an empty body and comes back empty.
TEST_F(QlGeoCompoundTest, MembersThatCannotBeWritten)
{
    QlGeoCompound c;
    c.AddCompound(new QlTINBlock, false);
    // The empty block keeps its type 139 and gets flags 8, length 0 and bounds of zeros. Reading
    // it back gives a member that is present but not valid.
    const Bytes body = Cat({Int(1), Int(0), Int(139), Int(8), Int(0), Doubles({0, 0, 0, 0})});
    EXPECT_EQ(Body(c), body);
    QlGeoCompound back;
    ASSERT_TRUE(LoadBody(back, body));
    EXPECT_FALSE(back.GetGeometry(0)->IsValid());

    c.AddCompound(NewLine({{0, 0}, {1, 1}}), false);
    // A codec number the line cannot be written with. The failure of this one member has to come
    // out of Save, and the bytes written up to then are not looked at. The newest record, at the
    // front, is 29107.
    Written([&](QlStream& s) { EXPECT_FALSE(c.Save(s, static_cast<QlDataCodec::CodecType>(7), true)); });
    EXPECT_EQ(LoggedIds().front(), 29107);
}

// ---- Members ---------------------------------------------------------------------------

TEST_F(QlGeoCompoundTest, AreasComeFirstEnclosingBeforeEnclosed)
{
    // Later members are drawn over earlier ones, so an area placed after what it encloses would
    // cover it. With true as the second argument the order grows as 1; 2 1; 3 2 1; 3 2 4 1; 3 2 4
    // 1 5.
    QlGeoCompound c;
    ASSERT_TRUE(c.AddCompound(NewLine({{0, 0}, {10, 10}}, 1), true));
    ASSERT_TRUE(c.AddCompound(NewRect(1, 2, 2, 1, 2), true));  // before the line
    ASSERT_TRUE(c.AddCompound(NewRect(0, 5, 5, 0, 3), true));  // encloses 2
    ASSERT_TRUE(c.AddCompound(NewRect(20, 21, 21, 20, 4), true));  // beside them: after the areas
    ASSERT_TRUE(c.AddCompound(NewPoint(3, 3, 5), true));
    EXPECT_EQ(Ids(c), (std::vector<int>{3, 2, 4, 1, 5}));
    // Up to date without a recomputation: the union of the members.
    EXPECT_EQ(c.GetBounds().left, 0);
    EXPECT_EQ(c.GetBounds().top, 21);
    EXPECT_EQ(c.GetBounds().right, 21);
    EXPECT_EQ(c.GetBounds().bottom, 0);

    // With false each member goes to the end, even an area that encloses an earlier one.
    QlGeoCompound plain;
    plain.AddCompound(NewLine({{0, 0}, {1, 1}}, 1), false);
    plain.AddCompound(NewRect(1, 2, 2, 1, 2), false);
    plain.AddCompound(NewRect(0, 5, 5, 0, 3), false);
    EXPECT_EQ(Ids(plain), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlGeoCompoundTest, ReplacingInsertingAndRemoving)
{
    QlGeoCompound c;
    QlGeoPoint* kept = NewPoint(0, 0, 1);
    EXPECT_FALSE(c.InsertCompound(0, kept));  // nothing goes into an empty compound
    EXPECT_FALSE(c.AddCompound(nullptr, true));
    // A compound that held itself would have to delete itself as its own member, so this is
    // refused like a null pointer.
    EXPECT_FALSE(c.AddCompound(&c, false));
    EXPECT_EQ(LoggedIds(), (std::vector<int>{29313, 29313, 29313}));
    ASSERT_TRUE(c.AddCompound(kept, false));
    // Inserting puts the new member before the one at the index, so 2 now precedes 1.
    ASSERT_TRUE(c.InsertCompound(0, NewPoint(1, 1, 2)));
    ASSERT_TRUE(c.SetCompound(1, NewPoint(2, 2, 3)));  // the old member 1 is deleted
    EXPECT_EQ(Ids(c), (std::vector<int>{2, 3}));
    EXPECT_EQ(c.GetBounds().right, 2);

    // Held by a smart pointer because the refused calls must neither keep nor delete it; if one
    // did, the point would be deleted twice at the end of the test. Index 2 equals the member
    // count and is refused by both calls, so inserting cannot append.
    std::unique_ptr<QlGeoPoint> spare(NewPoint(5, 5));
    EXPECT_FALSE(c.SetCompound(2, spare.get()));  // the caller still owns it
    EXPECT_FALSE(c.InsertCompound(2, spare.get()));
    EXPECT_FALSE(c.SetCompound(-1, spare.get()));
    EXPECT_FALSE(c.SetCompound(0, nullptr));
    // Replacing normally deletes the old member. Here the old and the new one are the same object,
    // which would be gone before it was stored.
    EXPECT_TRUE(c.SetCompound(0, c.GetGeometry(0)));  // the member itself stays
    EXPECT_EQ(Ids(c), (std::vector<int>{2, 3}));

    EXPECT_FALSE(c.RemoveGeometry(2));
    ASSERT_TRUE(c.RemoveGeometry(0));
    EXPECT_EQ(Ids(c), std::vector<int>{3});
    // The removed member was at (1, 1) and the remaining one is at (2, 2), so the left bound has
    // to shrink with the removal.
    EXPECT_EQ(c.GetBounds().left, 2);
}

TEST_F(QlGeoCompoundTest, ResizeMapsEachMember)
{
    QlGeoCompound c;
    c.AddCompound(NewPoint(2, 2, 1), false);
    c.AddCompound(NewRect(0, 2, 2, 0, 2), false);
    ASSERT_TRUE(c.Resize(QlRect2D(10, 14, 14, 10)));  // twice the size, centre (12, 12)
    // The members span 0 to 2 in both directions and the target 10 to 14, so x becomes 10 + 2 * x:
    // the corner point (2, 2) goes to (14, 14), and the centre of the rectangle from (1, 1) to
    // (12, 12).
    EXPECT_EQ(static_cast<QlGeoPoint*>(c.GetGeometry(0))->GetPoint(), QlPoint2D(14, 14));
    const QlGeoRect* rect = static_cast<QlGeoRect*>(c.GetGeometry(1));
    EXPECT_EQ(rect->GetCenterPoint(), QlPoint2D(12, 12));
    EXPECT_DOUBLE_EQ(rect->GetWidth(), 4);
    EXPECT_DOUBLE_EQ(rect->GetHeight(), 4);
    EXPECT_DOUBLE_EQ(c.GetBounds().left, 10);
    EXPECT_TRUE(LoggedIds().empty());

    EXPECT_FALSE(c.Resize(QlRect2D(0, 1, 0, 0)));
    // A single point has bounds without width or height, from which no ratio can be formed.
    QlGeoCompound flat;
    flat.AddCompound(NewPoint(1, 1), false);
    EXPECT_FALSE(flat.Resize(QlRect2D(0, 1, 1, 0)));
    EXPECT_EQ(LoggedIds(), (std::vector<int>{29195, 29812}));  // newest first
}

TEST_F(QlGeoCompoundTest, DivideHandsOutTheMembers)
{
    auto* inner = new QlGeoCompound;
    inner->AddCompound(NewLine({{0, 0}, {1, 0}}, 1), false);
    inner->AddCompound(NewLine({{0, 1}, {1, 1}}, 2), false);
    QlGeoCompound c;
    c.AddCompound(inner, false);
    c.AddCompound(NewPoint(5, 5, 3), false);
    QlArray<QlGeometry*> leaves;
    leaves.Add(nullptr);  // appended to, not cleared
    ASSERT_TRUE(c.Divide(leaves, true));
    // The null that was there, the two lines of the inner compound and the point.
    ASSERT_EQ(leaves.GetSize(), 4);
    EXPECT_EQ(leaves[1]->GetID(), 1);
    EXPECT_EQ(leaves[3]->GetID(), 3);
    QlArray<QlGeometry*> members;
    members.Add(nullptr);
    ASSERT_TRUE(c.Divide(members, false));
    // Without going down, the array is cleared first: the null is gone and the inner compound
    // counts as one member.
    ASSERT_EQ(members.GetSize(), 2);
    // The array holds the members themselves, not clones. The compound still owns them, and the
    // caller must not delete them.
    EXPECT_EQ(members[0], inner);

    QlArray<QlPoint2D> snaps;
    EXPECT_TRUE(c.GetSnapPoints(snaps));
    EXPECT_EQ(snaps.GetSize(), 1);  // the lines snap to lines, the point to itself
    QlArray<QlArray<QlPoint2D>*> lines;
    EXPECT_TRUE(c.GetSnapLines(lines));
    EXPECT_EQ(lines.GetSize(), 2);
    // Unlike the members, the arrays of snap lines belong to the caller.
    for (QlArray<QlPoint2D>* l : lines)
        delete l;
}

TEST_F(QlGeoCompoundTest, AdjustSortsByAreaKeepingTies)
{
    QlGeoCompound c;
    c.AddCompound(NewRect(0, 2, 2, 0, 1), false);  // 4
    c.AddCompound(NewRect(0, 1, 1, 0, 2), false);  // 1
    c.AddCompound(NewRect(0, 1, 4, 0, 3), false);  // 4
    c.AddCompound(NewRect(0, 1, 2, 0, 4), false);  // 2
    const QlRect2D before = c.GetBounds();
    c.Adjust(true);
    // Sorted from the smallest area to the largest: 1, 2, 4, 4. Members 1 and 3 are equal at 4 and
    // keep the order in which they were added.
    EXPECT_EQ(Ids(c), (std::vector<int>{2, 4, 1, 3}));
    c.Adjust(false);
    EXPECT_EQ(Ids(c), (std::vector<int>{2, 4, 1, 3}));
    EXPECT_EQ(c.GetBounds().right, before.right);

    QlGeoCompound reversed;
    // The height is 1 and the width falls from 6 to 1, so the member added last has the smallest
    // area and the sort must turn the whole list round.
    for (int i = 0; i < 6; ++i)
        reversed.AddCompound(NewRect(0, 1, 6 - i, 0, i), false);
    reversed.Adjust(false);
    EXPECT_EQ(Ids(reversed), (std::vector<int>{5, 4, 3, 2, 1, 0}));
}

TEST_F(QlGeoCompoundTest, CharsetsOfTextMembersOnly)
{
    QlGeoCompound c;
    QlGeoText* text = NewText("ab");
    c.AddCompound(text, false);
    auto* inner = new QlGeoCompound;
    QlGeoText* nestedText = NewText("cd");
    inner->AddCompound(nestedText, false);
    c.AddCompound(inner, false);
    c.SetTextCharset(static_cast<QlTextCodec::Charset>(250));
    EXPECT_EQ(text->GetSub(0).GetText().GetCharset(), 250);
    // The call stops at the direct members: the text inside the inner compound keeps its charset
    // of 1.
    EXPECT_EQ(nestedText->GetSub(0).GetText().GetCharset(), 1);
}

// A copy owns clones of the members, in their drawing order.
TEST_F(QlGeoCompoundTest, CopiesOwnTheirClones)
{
    // On the heap so that the source can be destroyed while its copies are still being checked.
    auto source = std::make_unique<QlGeoCompound>();
    source->AddCompound(NewLine({{0, 0}, {1, 1}}, 1), false);
    source->AddCompound(NewRect(0, 1, 1, 0, 2), false);  // drawn over the line
    source->AddCompound(NewRect(0, 1, 1, 0, 3), false);  // the same bounds
    source->SetID(40);

    QlGeoCompound constructed(*source);
    QlGeoCompound assigned;
    // A member that the assignment must replace; otherwise the copy would hold four.
    assigned.AddCompound(NewPoint(1, 1), false);
    assigned = *source;
    QlGeoCompound made;
    ASSERT_TRUE(made.Make(*source));
    std::unique_ptr<QlGeometry> cloned(QlGeoFactory::CloneGeometry(source.get()));
    QlGeoCompound& clone = static_cast<QlGeoCompound&>(*cloned);
    for (const QlGeoCompound* copy : {&constructed, &assigned, &made, &clone}) {
        EXPECT_EQ(Ids(*copy), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(copy->GetID(), 40);
        // The same pointer in both would mean a shared member, which the source and the copy would
        // each delete.
        EXPECT_NE(copy->GetGeometry(0), source->GetGeometry(0));
        EXPECT_TRUE(QlGeoFactory::CompareGeometry(copy, source.get()));
    }
    // Taken while the source still exists, as the reference for the copies that outlive it.
    const Bytes body = Body(*source);
    source.reset();  // the copies keep their members
    for (const QlGeoCompound* copy : {&constructed, &assigned, &made, &clone})
        EXPECT_EQ(Body(*copy), body);
    // Clearing the target before reading the source would empty it here, since both are the same
    // object.
    ASSERT_TRUE(made.Make(made));
    EXPECT_EQ(made.GetSubCount(), 3);
    QlGeoCompound empty;
    // An empty source is refused, and the target keeps its three members.
    EXPECT_FALSE(made.Make(empty));
    EXPECT_EQ(made.GetSubCount(), 3);
}

TEST_F(QlGeoCompoundTest, TransformsReachEveryMember)
{
    QlGeoCompound c;
    c.AddCompound(NewPoint(1, 1), false);
    c.AddCompound(NewLine({{0, 0}, {2, 0}}), false);
    c.Offset(1, 2);
    EXPECT_EQ(static_cast<QlGeoPoint*>(c.GetGeometry(0))->GetPoint(), QlPoint2D(2, 3));
    EXPECT_DOUBLE_EQ(c.GetBounds().right, 3);
    // The ratios apply to x and y separately: the line, now from (1, 2) to (3, 2), becomes (2, 2)
    // to (6, 2) and is 4 long.
    c.Inflate(2, 1);
    EXPECT_DOUBLE_EQ(c.GetBounds().right, 6);
    EXPECT_TRUE(c.Mirror(QlPoint2D(0, 0), QlPoint2D(0, 1)));
    EXPECT_DOUBLE_EQ(c.GetBounds().left, -6);
    c.Rotate(QlPoint2D(0, 0), 180.0);
    EXPECT_NEAR(c.GetBounds().right, 6, 1e-9);
    EXPECT_DOUBLE_EQ(c.GetLength(), 4);
    // The inner point comes from the line, although the point is the first member.
    EXPECT_EQ(c.GetInnerPoint(), c.GetGeometry(1)->GetInnerPoint());
    // Mirrored and turned by 180 degrees, the line runs from (2, -2) to (6, -2), and (3, -2) lies
    // on it.
    EXPECT_TRUE(c.HitTest(QlPoint2D(3, -2), 0.01));
    EXPECT_TRUE(LoggedIds().empty());

    QlGeoCompound empty;
    empty.Offset(1, 1);
    EXPECT_FALSE(empty.Mirror(QlPoint2D(0, 0), QlPoint2D(0, 1)));
    EXPECT_EQ(empty.GetInnerPoint(), QlPoint2D(0, 0));
    // One record each for Offset, Mirror and GetInnerPoint, which returns (0, 0) when there is no
    // member to ask.
    EXPECT_EQ(LoggedIds(), (std::vector<int>{30164, 30164, 30164}));
}

TEST_F(QlGeoCompoundTest, LinesOfTheMembers)
{
    QlStyle hidden;
    hidden.SetLineStyle(5);
    QlGeoCompound c;
    // One line of two parts with two points each. The two conversions below treat these parts
    // differently.
    c.AddCompound(new QlGeoLine(Line({{0, 0}, {1, 0}, {9, 9}, {9, 8}}, {2, 2})), false);
    QlGeoLine* skipped = NewLine({{5, 5}, {6, 6}});
    skipped->SetStyle(&hidden);
    c.AddCompound(skipped, false);
    c.AddCompound(NewRect(0, 1, 1, 0), false);

    // Lines by their parts, the hidden line left out, the others converted.
    QlGeoLine line;
    EXPECT_TRUE(c.GetLine(line, 0));
    // The two parts of the first line stay apart, and the rectangle adds its closed ring of five
    // points.
    EXPECT_EQ(SizesOf(line), (Sizes{2, 2, 5}));

    QlGeoLine all;
    EXPECT_TRUE(c.ConvertToLine(all, 0));
    // Here the first line's four points run together into one part, and the hidden line is
    // included with its two points.
    EXPECT_EQ(SizesOf(all), (Sizes{4, 2, 5}));  // each member one part
}

TEST_F(QlGeoCompoundTest, RegionOfTheAreaMembers)
{
    QlGeoCompound c;
    c.AddCompound(NewRect(0, 2, 3, 0), false);
    c.AddCompound(NewRect(5, 1, 6, 0), false);
    QlGeoRegion region;
    ASSERT_TRUE(c.ConvertToRegion(region, 0));
    EXPECT_EQ(region.GetSubCount(), 2);
    // Each rectangle becomes a closed ring of five points.
    EXPECT_EQ(region.GetPointCount(), 10);
    // The areas are 3 * 2 and 1 * 1. Taking the absolute value makes the check independent of the
    // sign of the area.
    EXPECT_NEAR(std::fabs(region.GetArea()), 7, 1e-9);
}
