/*
 * Drives QlMarkup through parsing, navigation, editing and file transfer, and compares results as
 * exact strings. Text enters through the constructor, SetDoc or Load; finding and stepping calls
 * then move a main position and a child position, and the reading and editing calls act on
 * whatever those positions select. The steps inside a test therefore depend on each other: moving
 * or dropping one changes which element the next one touches. Edited documents are compared byte
 * for byte, line breaks included.
 */
#include "Base/QlMarkup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using Qel::QlMarkup;

TEST(QlMarkup, ParsesDeclarationCommentDoctypeAndCdata)
{
    // The entity value holds "x>]" inside quotes, so the DOCTYPE ends in the right place only if
    // quoted text is skipped. Likewise <no/> sits in a comment and must not turn up as a child of
    // r.
    QlMarkup m(
        "<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n"
        "<!DOCTYPE r [ <!ENTITY e \"x>]\"> <!ELEMENT r ANY> ]>\r\n"
        "<r a=\"1\" b='&lt;2'><![CDATA[<x>]]><!-- <no/> --><c>t&amp;u</c><d/></r>");
    ASSERT_TRUE(m.IsWellFormed()) << m.GetError();
    ASSERT_TRUE(m.FindElem("r"));
    EXPECT_EQ(m.GetAttrib("a"), "1");
    EXPECT_EQ(m.GetAttrib("b"), "<2");
    EXPECT_EQ(m.GetAttribName(1), "b");
    ASSERT_TRUE(m.FindChildElem());
    EXPECT_EQ(m.GetChildTagName(), "c");
    EXPECT_EQ(m.GetChildData(), "t&u");
    ASSERT_TRUE(m.FindChildElem("d"));
    // A failed search leaves the child position on d, which is why IntoElem can still make d the
    // main element.
    EXPECT_FALSE(m.FindChildElem());
    EXPECT_TRUE(m.IntoElem());
    EXPECT_EQ(m.GetTagName(), "d");
    // Searches run forward from the current element, so the main position is put back before the
    // first sibling to reach c, which stands before d.
    m.ResetMainPos();
    EXPECT_TRUE(m.FindElem("c"));
    EXPECT_TRUE(m.OutOfElem());
    EXPECT_EQ(m.GetTagName(), "r");
}

TEST(QlMarkup, ParseErrors)
{
    // Each row pairs a broken text with its exact message. Empty text also fails, but with no
    // message. An element left open, as in "<a>", is reported as a tag that could not be found,
    // because the parser was still looking for the next one.
    const struct { const char* text; const char* error; } cases[] = {
        {"", ""},
        {"no tags", "Element tag not found"},
        {"<a><b></a>", "End tag does not correspond to b"},
        {"<a>", "Element tag not found"},
        {"<a>x<", "Abrupt end within tag"},
        {"<a", "End of tag not found"},
        {"<", "Abrupt end within tag"},
        {"<\"a\">", "Tag starts with quote"},
        {"<!-- open <a/>", "Invalid node"},
        {"<![CDATA[ open <a/>", "Invalid node"},
        {"<!DOCTYPE a [ <a/>", "Invalid node"},
        {"< ?x?><a/>", "Invalid node"},
        {"<a></a", "End tag not completed for element a"},
    };
    for (const auto& c : cases) {
        QlMarkup m;
        EXPECT_FALSE(m.SetDoc(c.text)) << c.text;
        EXPECT_FALSE(m.IsWellFormed());
        EXPECT_EQ(m.GetError(), c.error) << c.text;
        // The rejected text is kept, so a caller can still read it after a failed parse.
        EXPECT_EQ(m.GetDoc(), c.text);
    }
}

TEST(QlMarkup, CharacterReferences)
{
    // References become UTF-8: 0x4E2D gives the three bytes E4 B8 AD, and 1114111 (0x10FFFF, the
    // last Unicode code point) gives four. One past that limit, or a number too long for 64 bits,
    // stays as written, as do an unknown name and a bare ampersand. Blanks around a CDATA section
    // are dropped, and an element holding only a child has empty data.
    const struct { const char* text; const char* data; } cases[] = {
        {"<e>&#x4E2D;</e>", "\xE4\xB8\xAD"},
        {"<e>&#65;&#xe9;</e>", "A\xC3\xA9"},
        {"<e>&#x1F600;</e>", "\xF0\x9F\x98\x80"},
        {"<e>&#1114111;</e>", "\xF4\x8F\xBF\xBF"},
        {"<e>&#x110000;</e>", "&#x110000;"},
        {"<e>&#12345678;</e>", "&#12345678;"},
        {"<e>&#99999999999999999999;</e>", "&#99999999999999999999;"},
        {"<e>&lt;&gt;&apos;&quot;&amp;&foo;&</e>", "<>'\"&&foo;&"},
        {"<e> <![CDATA[x<y]]> </e>", "x<y"},
        {"<e><f/></e>", ""},
    };
    for (const auto& c : cases) {
        QlMarkup m(c.text);
        ASSERT_TRUE(m.FindElem()) << c.text;
        EXPECT_EQ(m.GetData(), c.data) << c.text;
    }
}

TEST(QlMarkup, EditingGivesExactText)
{
    QlMarkup m;
    EXPECT_TRUE(m.AddElem("p"));
    // A document has one root, so a second element at the top level is refused and the text stays
    // unchanged.
    EXPECT_FALSE(m.AddElem("q"));
    EXPECT_EQ(m.GetDoc(), "<p/>\r\n");
    // Empty data produces a self-closing child, and the parent, self-closing until now, is opened
    // up to hold it.
    EXPECT_TRUE(m.AddChildElem("c", ""));
    EXPECT_EQ(m.GetDoc(), "<p>\r\n<c/>\r\n</p>\r\n");
    EXPECT_TRUE(m.AddChildElem("d", "a<b"));
    // Insertion goes before the current child. That is d, just added, so b lands between c and d
    // and becomes the child that the following calls change.
    EXPECT_TRUE(m.InsertChildElem("b"));
    EXPECT_EQ(m.GetDoc(), "<p>\r\n<c/>\r\n<b/>\r\n<d>a&lt;b</d>\r\n</p>\r\n");
    EXPECT_TRUE(m.SetChildAttrib("k", "a<b\""));
    EXPECT_EQ(m.GetChildAttrib("k"), "a<b\"");
    EXPECT_TRUE(m.SetChildAttrib("k", 7));
    EXPECT_EQ(m.GetDoc(), "<p>\r\n<c/>\r\n<b k=\"7\"/>\r\n<d>a&lt;b</d>\r\n</p>\r\n");
    EXPECT_TRUE(m.SetChildData("x&y"));
    EXPECT_EQ(m.GetDoc(), "<p>\r\n<c/>\r\n<b k=\"7\">x&amp;y</b>\r\n<d>a&lt;b</d>\r\n</p>\r\n");
    // The flag 1 stores the data as a CDATA section. The data ends in "]]" and the section closes
    // with "]]>", so the text holds "1]]]]>"; the first full terminator starts after "1]]", and
    // the value reads back whole.
    EXPECT_TRUE(m.SetChildData("1]]", 1));
    EXPECT_EQ(m.GetChildData(), "1]]");
    // IntoElem makes b the main element, and the search then moves on to d, so the sub-document is
    // placed after d. Only its root element s is taken over; the declaration and the comment are
    // left out.
    EXPECT_TRUE(m.IntoElem());
    EXPECT_TRUE(m.FindElem("d"));
    EXPECT_TRUE(m.AddSubDoc("<?xml version=\"1.0\"?><!-- x --><s a='1'><t>v</t></s>"));
    EXPECT_EQ(m.GetTagName(), "s");
    // A sub-document with an unclosed element, or with no element, is refused; the full comparison
    // below shows that neither attempt left a trace.
    EXPECT_FALSE(m.AddSubDoc("<u>"));
    EXPECT_FALSE(m.AddSubDoc("text only"));
    EXPECT_EQ(m.GetDoc(),
              "<p>\r\n<c/>\r\n<b k=\"7\"><![CDATA[1]]]]></b>\r\n<d>a&lt;b</d>\r\n"
              "<s a='1'><t>v</t></s></p>\r\n");
    // The main position is on s, and c stands before it, so the second operand rewinds to the
    // first sibling and searches again if the forward search fails.
    EXPECT_TRUE(m.FindElem("c") || (m.ResetMainPos() && m.FindElem("c")));
    EXPECT_TRUE(m.RemoveElem());
    EXPECT_EQ(m.GetDoc(), "<p>\r\n<b k=\"7\"><![CDATA[1]]]]></b>\r\n<d>a&lt;b</d>\r\n<s a='1'><t>v</t></s></p>\r\n");
    // The table matches the text: a fresh parse finds the same structure.
    QlMarkup copy(m.GetDoc().c_str());
    ASSERT_TRUE(copy.IsWellFormed());
    // The edited object itself is walked here, not the copy: after all the insertions and the
    // removal, its own positions must still lead to s, t and v.
    m.ResetPos();
    ASSERT_TRUE(m.FindElem("p"));
    ASSERT_TRUE(m.FindChildElem("s"));
    m.IntoElem();
    ASSERT_TRUE(m.FindChildElem("t"));
    EXPECT_EQ(m.GetChildData(), "v");
}

TEST(QlMarkup, AddChildToContentlessParent)
{
    QlMarkup m("<p></p>");
    ASSERT_TRUE(m.FindElem());
    EXPECT_TRUE(m.AddChildElem("c", "1"));
    // The child gets lines of its own, but nothing is added after </p>, because the source text
    // had no line break there.
    EXPECT_EQ(m.GetDoc(), "<p>\r\n<c>1</c>\r\n</p>");
    EXPECT_EQ(m.GetChildData(), "1");
}

// A child sub-document is placed as a child element is: the main position
// stays, the new element becomes the child position, and what is added next
// goes beside it, not into it.
TEST(QlMarkup, ChildSubDocKeepsTheMainPosition)
{
    QlMarkup m;
    ASSERT_TRUE(m.AddElem("r"));
    ASSERT_TRUE(m.AddChildSubDoc("<s><t>1</t></s>"));
    EXPECT_EQ(m.GetTagName(), "r");
    EXPECT_EQ(m.GetChildTagName(), "s");
    ASSERT_TRUE(m.AddChildElem("u"));
    // The child u becomes the main element, so v is inserted inside u. OutOfElem reverses this: r
    // is main again and u is its child position.
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.InsertChildSubDoc("<v/>"));
    EXPECT_EQ(m.GetTagName(), "u");
    EXPECT_EQ(m.GetChildTagName(), "v");
    ASSERT_TRUE(m.OutOfElem());
    EXPECT_EQ(m.GetTagName(), "r");
    EXPECT_EQ(m.GetChildTagName(), "u");
    // Sub-documents are inserted without a line break after them, unlike added elements, so <u>
    // follows </s> directly.
    EXPECT_EQ(m.GetDoc(), "<r>\r\n<s><t>1</t></s><u>\r\n<v/></u>\r\n</r>\r\n");
}

TEST(QlMarkup, DeepNestingParsesWithoutRecursion)
{
    // Handling each level with a nested call could exhaust the stack at this depth.
    const int depth = 200000;
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    text += "x";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    QlMarkup m(text.c_str());
    ASSERT_TRUE(m.IsWellFormed()) << m.GetError();
    int n = 0;
    // With no child position set, IntoElem goes to just before the first child, and the next
    // FindElem lands on it. The innermost element holds only text, so the search fails there and
    // ends the loop with n at 200000.
    while (m.FindElem()) {
        ++n;
        m.IntoElem();
    }
    EXPECT_EQ(n, depth);
    // Cutting four characters removes the last "</a>", which leaves the outermost element open.
    text.resize(text.size() - 4);
    EXPECT_FALSE(m.SetDoc(text.c_str()));
    EXPECT_EQ(m.GetError(), "Element tag not found");
}

TEST(QlMarkup, MoreThan65536Elements)
{
    QlMarkup m;
    m.AddElem("r");
    // 70000 elements are more than a 16-bit index can number, so an index cut to that width would
    // lead to wrong elements.
    for (int i = 0; i < 70000; ++i)
        ASSERT_TRUE(m.AddChildElem("i", std::to_string(i).c_str()));
    QlMarkup parsed(m.GetDoc().c_str());
    ASSERT_TRUE(parsed.FindElem());
    int n = 0;
    std::string last;
    while (parsed.FindChildElem("i")) {
        last = parsed.GetChildData();
        ++n;
    }
    EXPECT_EQ(n, 70000);
    EXPECT_EQ(last, "69999");
    QlMarkup assigned;
    // Assignment carries the positions as well as the text: the finished loop left the child
    // position on the last element, and the copy reads its data from there.
    assigned = parsed;
    EXPECT_EQ(assigned.GetChildData(), "69999");
}

TEST(QlMarkup, LoadAndSave)
{
    const char* path = "QlMarkupTest.xml";
    QlMarkup m("<a><b/></a>");
    EXPECT_TRUE(m.Save(path));
    // GetError also reports success, as the byte count; "<a><b/></a>" is 3 + 4 + 4 = 11
    // characters.
    EXPECT_EQ(m.GetError(), "11 bytes");
    QlMarkup l;
    EXPECT_TRUE(l.Load(path));
    EXPECT_EQ(l.GetDoc(), "<a><b/></a>");
    EXPECT_EQ(l.GetError(), "11 bytes");
    QlMarkup bad("<a><b></a>");
    // Save writes the text even though it did not parse, which provides the file for the failing
    // Load. That Load reports the 10 bytes read and then the parser's message.
    bad.Save(path);
    EXPECT_FALSE(l.Load(path));
    EXPECT_EQ(l.GetError(), "10 bytes, End tag does not correspond to b");
    EXPECT_FALSE(l.Load("no/such/folder/x.xml"));
    EXPECT_EQ(l.GetError(), "Cannot open file .\n");
    EXPECT_FALSE(m.Save("no/such/folder/x.xml"));
    std::remove(path);
}

TEST(QlMarkup, SavedPositions)
{
    QlMarkup m("<a><b/><c/></a>");
    m.FindElem();
    m.FindChildElem("c");
    EXPECT_TRUE(m.SavePos("x"));
    m.ResetPos();
    EXPECT_FALSE(m.RestorePos("y"));
    // A saved position covers both levels: a is the main element again, as GetSubDoc shows, and c
    // its child.
    EXPECT_TRUE(m.RestorePos("x"));
    EXPECT_EQ(m.GetChildTagName(), "c");
    EXPECT_EQ(m.GetSubDoc(), "<a><b/><c/></a>");
}
