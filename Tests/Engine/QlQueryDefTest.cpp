// The query definition: defaults, copies and comparison, the XML form by
// version, the reader's fallbacks, join and link items, lists and texts,
// numbers in any process locale, the geometry element, and bad input.
#include "Engine/QlQueryDef.h"
#include "EngineTestXml.h"
#include "Geometry/GeometryTestLog.h"
#include "Geometry/QlGeoPoint.h"

#include "Geometry/QlGeoRegion.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;

namespace {

using EngineTest::Lf;
using GeometryTest::LoggedTest;

// The protected word operations of the query type.
class QueryTypeWords : public QlQueryDef {
public:
    using QlQueryDef::GetQueryType;
    using QlQueryDef::SetQueryType;
};

// Each name is closed by its own ";", so an empty list gives "[]" and a list with one empty name
// gives "[;]".
std::string Names(const QlArray<QlString>& names)
{
    std::string text = "[";
    for (const QlString& name : names)
        text += std::string(name.Cstr()) + ";";
    return text + "]";
}

// Every member but the geometry, for comparing whole records.
std::string Dump(const QlQueryDef& q)
{
    // The rectangle is printed with nine significant digits, so a smaller difference does not show
    // in a dump; tests that need exact sides compare them directly. The granule gets 17 digits,
    // enough to tell any two doubles apart.
    QlString head;
    head.Format("%d|%d|%d|%s|%s|%s|%s|%.9g,%.9g,%.9g,%.9g|%s|%.17g|%d|%d|%.9f", q.m_nQueryType, q.m_nOptions,
                q.m_nMode, q.m_strFilter.Cstr(), q.m_strSort.Cstr(), q.m_strGroupBy.Cstr(), Names(q.m_fields).c_str(),
                q.m_bounds.left, q.m_bounds.top, q.m_bounds.right, q.m_bounds.bottom, q.m_strKeyField.Cstr(),
                q.m_dGranule, q.m_nCursorType, q.m_nCursorLocation, q.m_sequenceTime.GetTime());
    std::string text = head.Cstr();
    text += "|ids";
    for (const int id : q.m_ids)
        text += " " + std::to_string(id);
    for (const QlJoinItem& j : q.m_joinItems)
        text += "|join " + std::to_string(j.m_nJoinType) + " " + j.m_strForeignTable.Cstr() + " " +
                j.m_strJoinFilter.Cstr() + " " + j.m_strJoinName.Cstr();
    // Of the connection only the engine type, the server and the user are printed. A loss in its
    // other members would go unseen here.
    for (const QlLinkItem& l : q.m_linkItems)
        text += std::string("|link ") + l.m_strLinkName.Cstr() + " " + l.m_strForeignTable.Cstr() + " " +
                Names(l.m_foreignKeys) + Names(l.m_primaryKeys) + " " + l.m_strFilter.Cstr() + " " +
                Names(l.m_fields) + " " + std::to_string(l.m_connection.m_nEngineType) + " " +
                l.m_connection.m_strServer.Cstr() + " " + l.m_connection.m_strUser.Cstr();
    return text;
}

QlJoinItem Join(QlJoinItem::JoinType type, const char* table, const char* filter, const char* name)
{
    QlJoinItem item;
    item.m_nJoinType = type;
    item.m_strForeignTable = table;
    item.m_strJoinFilter = filter;
    item.m_strJoinName = name;
    return item;
}

QlLinkItem Link(const char* name, const char* table, std::vector<const char*> foreignKeys,
                std::vector<const char*> primaryKeys, QlEngineType engine, const char* server)
{
    QlLinkItem item;
    item.m_strLinkName = name;
    item.m_strForeignTable = table;
    for (const char* key : foreignKeys)
        item.m_foreignKeys.Add(key);
    for (const char* key : primaryKeys)
        item.m_primaryKeys.Add(key);
    item.m_connection.m_nEngineType = engine;
    item.m_connection.m_strServer = server;
    item.m_connection.m_strUser = "scott";
    // The "&" and the "<" must be escaped in the document, so a link that comes back whole also
    // proves the escaping. User, filter and fields are the same for each link built here; keys,
    // engine type and server tell links apart.
    item.m_strFilter = "Owner = 'A & B' AND Size < 3";
    item.m_fields.Add("Owner");
    item.m_fields.Add("Size");
    return item;
}

// A definition with every written member away from its default.
QlQueryDef Filled()
{
    // In numbers the five enumerations set here are type 2, options 1, mode 1, cursor type 3 and
    // cursor location 3. The reading cases further down rely on these, so a change here changes
    // their expected texts.
    QlQueryDef q;
    q.m_nQueryType = QlQueryDef::IDs;
    q.m_nOptions = QlQueryDef::Geometry;
    q.m_nMode = QlQueryDef::FuzzyQuery;
    q.m_strFilter = "Name LIKE '%<road>%'";
    q.m_strSort = "Name DESC";
    q.m_strGroupBy = "Kind";
    q.m_fields.Add("Name");
    q.m_fields.Add("Kind");
    q.m_joinItems.Add(Join(QlJoinItem::LeftJoin, "T_Owners", "T_Roads.Owner = T_Owners.ID", "owners"));
    q.m_joinItems.Add(Join(QlJoinItem::FullJoin, "T_Kinds", "T_Roads.Kind = T_Kinds.ID", "kinds"));
    // Two keys against one in the second link, with different servers, so that keys or connections
    // carried over from one link to the next would show.
    q.m_linkItems.Add(Link("parcels", "Parcels", {"PID", "Part"}, {"ParcelID", "PartNo"}, 16, "srv1"));
    q.m_linkItems.Add(Link("owners", "Owners", {"OID"}, {"OwnerID"}, 12, "srv2"));
    // These sides are exact both in binary and in six decimals, so they come back equal and not
    // merely close.
    q.m_bounds = QlRect2D(1.5, 20.25, 10.125, -3.5);
    q.m_ids.Add(3);
    q.m_ids.Add(-7);
    q.m_ids.Add(INT_MAX);
    q.m_nCursorType = QlQueryDef::OpenStatic;
    q.m_nCursorLocation = QlQueryDef::UseClient;
    // Whole seconds, as the document carries no fractions.
    q.m_sequenceTime = QlTime(2021, 3, 4, 5, 6, 7);
    return q;
}

// What a filled definition reads back as: the members without an XML form
// stay at the reader's values.
std::string Expected(QlQueryDef q, const QlQueryDef& reader)
{
    q.m_strKeyField = reader.m_strKeyField;
    q.m_dGranule = reader.m_dGranule;
    return Dump(q);
}

// FromXML refuses a document without this root, so cases that list only child elements go through
// here.
QlString Doc(const std::string& children)
{
    return QlString("<vqm:QueryDef>" + children + "</vqm:QueryDef>");
}

// The form with words. A new definition has no element for empty texts, empty lists, the default
// rectangle or the zero time, so none of them may appear here.
const char kNewest[] = "<vqm:QueryDef>\n"
                       "<vqm:QueryType>General</vqm:QueryType>\n"
                       "<vqm:Options>\n"
                       "<vqm:Geometry>TRUE</vqm:Geometry>\n"
                       "<vqm:Attribute>TRUE</vqm:Attribute>\n"
                       "</vqm:Options>\n"
                       "<vqm:Mode>GeneralQuery</vqm:Mode>\n"
                       "<vqm:CursorType>OpenDynamic</vqm:CursorType>\n"
                       "<vqm:CursorLocation>UserServer</vqm:CursorLocation>\n"
                       "</vqm:QueryDef>\n";

// The same definition in the form with numbers, where both option flags share one element: 1 for
// the geometry and 2 for the attributes make 3.
const char kOld[] = "<vqm:QueryDef>\n"
                    "<vqm:QueryType>0</vqm:QueryType>\n"
                    "<vqm:Options>3</vqm:Options>\n"
                    "<vqm:Mode>0</vqm:Mode>\n"
                    "<vqm:CursorType>2</vqm:CursorType>\n"
                    "<vqm:CursorLocation>2</vqm:CursorLocation>\n"
                    "</vqm:QueryDef>\n";

}  // namespace

TEST(QlQueryDef, Defaults)
{
    const QlQueryDef q;
    EXPECT_EQ(q.m_nQueryType, QlQueryDef::General);
    EXPECT_EQ(q.m_nOptions, QlQueryDef::Geometry | QlQueryDef::Attribute);
    EXPECT_EQ(q.m_nMode, QlQueryDef::GeneralQuery);
    EXPECT_TRUE(q.m_strFilter.IsEmpty() && q.m_strSort.IsEmpty() && q.m_strGroupBy.IsEmpty());
    EXPECT_TRUE(q.m_strKeyField.IsEmpty());
    // Sizes are not negative, so a sum of 0 means that each of the four lists is empty.
    EXPECT_EQ(q.m_fields.GetSize() + q.m_joinItems.GetSize() + q.m_linkItems.GetSize() + q.m_ids.GetSize(), 0);
    EXPECT_EQ(q.m_pGeometry, nullptr);
    EXPECT_TRUE(q.m_bounds.IsNull() && q.m_bounds.IsEmpty());
    EXPECT_EQ(q.m_dGranule, 0.0);
    EXPECT_EQ(q.m_nCursorType, QlQueryDef::OpenDynamic);
    EXPECT_EQ(q.m_nCursorLocation, QlQueryDef::UserServer);
    // A time of 0.0 stands for "no time" and is not written.
    EXPECT_EQ(q.m_sequenceTime, QlTime(0.0));

    const QlJoinItem join;
    EXPECT_EQ(join.m_nJoinType, QlJoinItem::InnerJoin);
    const QlLinkItem link;
    // Compared with a new connection and not with a number, so the test holds whatever default the
    // connection chooses.
    EXPECT_EQ(link.m_connection.m_nEngineType, QlDsConnection().m_nEngineType);
    EXPECT_EQ(link.m_foreignKeys.GetSize() + link.m_primaryKeys.GetSize() + link.m_fields.GetSize(), 0);
}

TEST(QlQueryDef, CopiesAndAssignment)
{
    // Declared before the definitions, so it outlives them. It lies on the stack, so none of the
    // three definitions that end up pointing to it may delete it.
    QlGeoPoint point;
    QlQueryDef q = Filled();
    q.m_pGeometry = &point;
    q.m_strKeyField = "VnID";
    q.m_dGranule = 0.5;

    const QlQueryDef copy(q);
    EXPECT_EQ(Dump(copy), Dump(q));
    // Copies share the geometry: the pointer is copied, not the object behind it.
    EXPECT_EQ(copy.m_pGeometry, &point);

    QlQueryDef assigned;
    assigned = q;
    EXPECT_EQ(Dump(assigned), Dump(q));
    EXPECT_EQ(assigned.m_nCursorLocation, QlQueryDef::UseClient);
    EXPECT_EQ(assigned.m_pGeometry, &point);
    // Assignment to itself must not empty the lists before it copies them.
    assigned = assigned;
    EXPECT_EQ(Dump(assigned), Dump(q));
}

TEST(QlQueryDef, Equality)
{
    struct Case {
        const char* what;
        void (*change)(QlQueryDef&);
        bool equal;
    };
    // Static because the changes below are lambdas without a capture, which is what lets them
    // convert to plain function pointers; such a lambda cannot refer to a local of the test.
    static QlGeoPoint point;
    // Equality looks at type, options, mode, the three texts, the rectangle and the cursor type.
    // Two definitions can thus be equal and still ask for different fields, joins, links or ids,
    // so equality alone does not show that a result can be reused.
    const Case cases[] = {
        {"nothing", [](QlQueryDef&) {}, true},
        {"fields", [](QlQueryDef& q) { q.m_fields.Add("Other"); }, true},
        {"join items", [](QlQueryDef& q) { q.m_joinItems.RemoveAll(); }, true},
        {"link items", [](QlQueryDef& q) { q.m_linkItems.RemoveAll(); }, true},
        {"cursor location", [](QlQueryDef& q) { q.m_nCursorLocation = QlQueryDef::UseDefault; }, true},
        {"geometry", [](QlQueryDef& q) { q.m_pGeometry = &point; }, true},
        {"ids", [](QlQueryDef& q) { q.m_ids.Add(99); }, true},
        {"key field and granule", [](QlQueryDef& q) { q.m_strKeyField = "VnID", q.m_dGranule = 2; }, true},
        {"sequence time", [](QlQueryDef& q) { q.m_sequenceTime = QlTime(2000, 1, 1); }, true},
        {"texts in another case", [](QlQueryDef& q) { q.m_strFilter.MakeUpper(), q.m_strSort.MakeLower(), q.m_strGroupBy.MakeUpper(); }, true},
        {"bounds within the tolerance", [](QlQueryDef& q) { q.m_bounds.right += 1e-12; }, true},
        {"filter", [](QlQueryDef& q) { q.m_strFilter = "Name = 'x'"; }, false},
        {"sort", [](QlQueryDef& q) { q.m_strSort = ""; }, false},
        {"group by", [](QlQueryDef& q) { q.m_strGroupBy = "Name"; }, false},
        {"bounds", [](QlQueryDef& q) { q.m_bounds.left = 0; }, false},
        {"default bounds", [](QlQueryDef& q) { q.m_bounds = QlRect2D(); }, false},
        {"cursor type", [](QlQueryDef& q) { q.m_nCursorType = QlQueryDef::OpenKeyset; }, false},
        {"query type", [](QlQueryDef& q) { q.m_nQueryType = QlQueryDef::Bounds; }, false},
        {"mode", [](QlQueryDef& q) { q.m_nMode = QlQueryDef::GeneralQuery; }, false},
        {"options", [](QlQueryDef& q) { q.m_nOptions = QlQueryDef::Attribute; }, false},
    };
    for (const Case& c : cases) {
        // A new definition for each row, since the changes would otherwise add up.
        QlQueryDef changed = Filled();
        c.change(changed);
        EXPECT_EQ(bool(Filled() == changed), c.equal) << c.what;
        // Compared from both sides, because the result must not depend on which definition stands
        // on the left.
        EXPECT_EQ(bool(changed == Filled()), c.equal) << c.what;
    }
    // Two new definitions are the same query: their rectangles are both the
    // default one.
    EXPECT_TRUE(QlQueryDef() == QlQueryDef());
    QlQueryDef q;
    // SetEmpty gives a rectangle that differs from the default one, although IsEmpty is true for
    // the default as well.
    q.m_bounds.SetEmpty();
    EXPECT_FALSE(q == QlQueryDef());
}

TEST(QlJoinItem, Equality)
{
    // Join type, foreign table and filter decide, the two texts without regard to case. The join's
    // name does not count: "one" equals "two".
    const QlJoinItem a = Join(QlJoinItem::LeftJoin, "T_Owners", "a.x = b.y", "one");
    EXPECT_TRUE(a == Join(QlJoinItem::LeftJoin, "t_owners", "A.X = B.Y", "two"));
    EXPECT_FALSE(a == Join(QlJoinItem::RightJoin, "T_Owners", "a.x = b.y", "one"));
    EXPECT_FALSE(a == Join(QlJoinItem::LeftJoin, "T_Other", "a.x = b.y", "one"));
    EXPECT_FALSE(a == Join(QlJoinItem::LeftJoin, "T_Owners", "a.x = b.z", "one"));
}

TEST(QlQueryDef, QueryTypeWords)
{
    QueryTypeWords q;
    EXPECT_STREQ(q.GetQueryType(QlQueryDef::General), "General");
    EXPECT_STREQ(q.GetQueryType(QlQueryDef::Bounds), "Bounds");
    EXPECT_STREQ(q.GetQueryType(QlQueryDef::IDs), "IDs");
    // A type without a word gives an empty text, which the writer turns into an empty QueryType
    // element.
    EXPECT_STREQ(q.GetQueryType(static_cast<QlQueryDef::QueryType>(3)), "");
    EXPECT_STREQ(q.GetQueryType(static_cast<QlQueryDef::QueryType>(-1)), "");
    struct Case {
        const char* word;
        int type;
    };
    // The whole word must match, in any letter case; the blank after "IDs " is enough to miss. A
    // word that does not match sets General.
    const Case cases[] = {{"ids", 2}, {"BOUNDS", 1}, {"General", 0}, {"Rect", 0}, {"", 0}, {"IDs ", 0}};
    for (const Case& c : cases) {
        // Set to Bounds before each word, so that a result of 0 proves that General was assigned
        // and is not just what was there before.
        q.m_nQueryType = QlQueryDef::Bounds;
        q.SetQueryType(c.word);
        EXPECT_EQ(q.m_nQueryType, c.type) << c.word;
    }
}

TEST(QlQueryDef, NewDefinitionByVersion)
{
    const QlQueryDef q;
    // Version 0 asks for the newest form.
    EXPECT_EQ(Lf(q.ToXML(0).Cstr()), kNewest);
    EXPECT_EQ(Lf(q.ToXML(20050303).Cstr()), kNewest);
    EXPECT_EQ(Lf(q.ToXML(20991231).Cstr()), kNewest);
    // The forms change between 20050302 and 20050303: up to the first date numbers are written,
    // from the second on words.
    EXPECT_EQ(Lf(q.ToXML(20050302).Cstr()), kOld);
    EXPECT_EQ(Lf(q.ToXML(19990101).Cstr()), kOld);
    for (const int version : {0, 20050302}) {
        // Starting from the filled definition, whose five enumerations all differ from the
        // defaults, shows that the reader really sets each of them.
        QlQueryDef back = Filled();
        // The document does not say which form it has, so the reader must be given the version it
        // was written with.
        ASSERT_TRUE(back.FromXML(q.ToXML(version), version)) << version;
        EXPECT_EQ(back.m_nQueryType, 0);
        EXPECT_EQ(back.m_nOptions, 3);
        EXPECT_EQ(back.m_nMode, 0);
        EXPECT_EQ(back.m_nCursorType, 2);
        EXPECT_EQ(back.m_nCursorLocation, 2);
    }
}

// Every written member returns, in both forms.
TEST(QlQueryDef, FilledDefinitionRoundTrips)
{
    const QlQueryDef q = Filled();
    for (const int version : {0, 20050303, 20050302}) {
        const QlString xml = q.ToXML(version);
        QlQueryDef back;
        // Neither this member nor the granule has an element in the document, so the values set
        // here must survive the reading.
        back.m_strKeyField = "kept";
        back.m_dGranule = 4;
        ASSERT_TRUE(back.FromXML(xml, version)) << version;
        EXPECT_EQ(Dump(back), Expected(q, back)) << version << "\n" << xml.Cstr();
        // Writing what was read gives the same document again, which also catches a loss that the
        // dump does not print.
        EXPECT_TRUE(back.ToXML(version) == xml) << version;
    }
    const std::string xml = q.ToXML(0).Cstr();
    // Group by before sort; the sequence time as date and time.
    EXPECT_LT(xml.find("vqm:GroupBy"), xml.find("vqm:Sort"));
    EXPECT_NE(xml.find("<vqm:SequenceTime>2021-03-04 05:06:07</vqm:SequenceTime>"), std::string::npos);
    EXPECT_NE(xml.find("<vqm:JoinType>FullJoin</vqm:JoinType>"), std::string::npos);
    // The keys of a link share one element, separated by blanks, so a key that itself holds a
    // blank would come back as two.
    EXPECT_NE(xml.find("<vqm:ForeignKeys>PID Part</vqm:ForeignKeys>"), std::string::npos);
    EXPECT_NE(xml.find("<vqm:Left>1.500000</vqm:Left>"), std::string::npos);
    // The old form carries the join type as a word too.
    EXPECT_NE(std::string(q.ToXML(20050302).Cstr()).find("<vqm:JoinType>LeftJoin</vqm:JoinType>"), std::string::npos);
}

// Values without a word of their own, and the words the reader falls back to.
TEST(QlQueryDef, WrittenAndReadFallbacks)
{
    struct Case {
        const char* what;
        int version;
        void (*set)(QlQueryDef&);
        const char* written;  // an element of the document
        std::string readBack;  // type|options|mode|cursor type|location
    };
    // In the newest form a value without a word is replaced on writing: cursor type 7 becomes
    // OpenDynamic, location 9 UseDefault, mode 2 FuzzyQuery. Options 0 come back as 2, because the
    // reader takes a geometry flag of FALSE as "attributes only". The old form writes plain
    // numbers and returns each value unchanged.
    const Case cases[] = {
        {"cursor type 7", 0, [](QlQueryDef& q) { q.m_nCursorType = QlQueryDef::CursorType(7); },
         "<vqm:CursorType>OpenDynamic</vqm:CursorType>", "0|3|0|2|2"},
        {"cursor type -1", 0, [](QlQueryDef& q) { q.m_nCursorType = QlQueryDef::OpenUnspecified; },
         "<vqm:CursorType>OpenUnspecified</vqm:CursorType>", "0|3|0|-1|2"},
        {"location 1", 0, [](QlQueryDef& q) { q.m_nCursorLocation = QlQueryDef::UseDefault; },
         "<vqm:CursorLocation>UseDefault</vqm:CursorLocation>", "0|3|0|2|1"},
        {"location 9", 0, [](QlQueryDef& q) { q.m_nCursorLocation = QlQueryDef::CursorLocation(9); },
         "<vqm:CursorLocation>UseDefault</vqm:CursorLocation>", "0|3|0|2|1"},
        {"options 0", 0, [](QlQueryDef& q) { q.m_nOptions = QlQueryDef::QueryOption(0); },
         "<vqm:Geometry>FALSE</vqm:Geometry>", "0|2|0|2|2"},
        {"options 1", 0, [](QlQueryDef& q) { q.m_nOptions = QlQueryDef::Geometry; },
         "<vqm:Attribute>FALSE</vqm:Attribute>", "0|1|0|2|2"},
        {"options 2", 0, [](QlQueryDef& q) { q.m_nOptions = QlQueryDef::Attribute; },
         "<vqm:Geometry>FALSE</vqm:Geometry>", "0|2|0|2|2"},
        {"mode 2", 0, [](QlQueryDef& q) { q.m_nMode = QlQueryDef::QueryMode(2); }, "<vqm:Mode>FuzzyQuery</vqm:Mode>",
         "0|3|1|2|2"},
        {"query type 5", 0, [](QlQueryDef& q) { q.m_nQueryType = QlQueryDef::QueryType(5); },
         "<vqm:QueryType/>", "0|3|0|2|2"},
        {"old form keeps the numbers", 20050302,
         [](QlQueryDef& q) {
             q.m_nQueryType = QlQueryDef::QueryType(5), q.m_nOptions = QlQueryDef::QueryOption(0);
             q.m_nMode = QlQueryDef::QueryMode(2), q.m_nCursorType = QlQueryDef::CursorType(7);
             q.m_nCursorLocation = QlQueryDef::CursorLocation(9);
         },
         "<vqm:Options>0</vqm:Options>", "5|0|2|7|9"},
    };
    for (const Case& c : cases) {
        // A new definition reads as "0|3|0|2|2", so a digit that differs from this in the last
        // column comes from the row's own change.
        QlQueryDef q;
        c.set(q);
        const QlString xml = q.ToXML(c.version);
        EXPECT_NE(xml.Find(c.written), -1) << c.what << "\n" << xml.Cstr();
        QlQueryDef back;
        ASSERT_TRUE(back.FromXML(xml, c.version)) << c.what;
        QlString read;
        read.Format("%d|%d|%d|%d|%d", back.m_nQueryType, back.m_nOptions, back.m_nMode, back.m_nCursorType,
                    back.m_nCursorLocation);
        EXPECT_STREQ(read, c.readBack.c_str()) << c.what;
    }
}

// The reader's words and numbers, read into a filled definition.
TEST(QlQueryDef, ReadingCases)
{
    struct Case {
        const char* what;
        int version;
        std::string children;
        std::string readBack;  // type|options|mode|cursor type|location
    };
    // Before reading, the definition stands at "2|1|1|3|3", so these digits in a result mean that
    // a member was left alone. An absent element keeps the value, while an unknown word sets a
    // fallback: type 0, mode 0, cursor type 2, location 1. For the options, a geometry flag of
    // TRUE gives 1 and anything else 2; an attribute flag of TRUE then adds 2.
    const Case cases[] = {
        {"nothing keeps the enumerations", 0, "", "2|1|1|3|3"},
        {"words without case", 0,
         "<vqm:QueryType>bounds</vqm:QueryType><vqm:Mode>fuzzyquery</vqm:Mode>"
         "<vqm:CursorType>openkeyset</vqm:CursorType><vqm:CursorLocation>useclient</vqm:CursorLocation>",
         "1|1|1|1|3"},
        {"unknown words", 0,
         "<vqm:QueryType>Rect</vqm:QueryType><vqm:Mode>Exact</vqm:Mode>"
         "<vqm:CursorType>7</vqm:CursorType><vqm:CursorLocation>2</vqm:CursorLocation>",
         "0|1|0|2|1"},
        {"options TRUE TRUE", 0,
         "<vqm:Options><vqm:Geometry>true</vqm:Geometry><vqm:Attribute>TRUE</vqm:Attribute></vqm:Options>",
         "2|3|1|3|3"},
        {"options TRUE FALSE", 0,
         "<vqm:Options><vqm:Geometry>TRUE</vqm:Geometry><vqm:Attribute>FALSE</vqm:Attribute></vqm:Options>",
         "2|1|1|3|3"},
        {"options FALSE TRUE", 0,
         "<vqm:Options><vqm:Geometry>FALSE</vqm:Geometry><vqm:Attribute>TRUE</vqm:Attribute></vqm:Options>",
         "2|2|1|3|3"},
        {"options FALSE FALSE", 0,
         "<vqm:Options><vqm:Geometry>FALSE</vqm:Geometry><vqm:Attribute>FALSE</vqm:Attribute></vqm:Options>",
         "2|2|1|3|3"},
        {"options 1 for a flag", 0,
         "<vqm:Options><vqm:Geometry>1</vqm:Geometry><vqm:Attribute>yes</vqm:Attribute></vqm:Options>",
         "2|2|1|3|3"},
        {"attribute alone adds its bit", 0, "<vqm:Options><vqm:Attribute>TRUE</vqm:Attribute></vqm:Options>",
         "2|3|1|3|3"},
        {"old form: numbers as atoi reads them", 20050302,
         "<vqm:QueryType> 1x</vqm:QueryType><vqm:Options>-3</vqm:Options><vqm:Mode>7</vqm:Mode>"
         "<vqm:CursorType>-1</vqm:CursorType><vqm:CursorLocation>abc</vqm:CursorLocation>",
         "1|-3|7|-1|0"},
        {"old form: beyond 32 bits", 20050302,
         "<vqm:QueryType>99999999999</vqm:QueryType><vqm:Options>-99999999999999999999</vqm:Options>",
         "2147483647|-2147483648|1|3|3"},
        {"new form: numbers are no words", 0, "<vqm:QueryType>1</vqm:QueryType><vqm:Mode>1</vqm:Mode>", "0|1|0|3|3"},
        {"an element before the last one read is skipped", 0,
         "<vqm:CursorType>OpenKeyset</vqm:CursorType><vqm:QueryType>General</vqm:QueryType>", "0|1|1|3|3"},
    };
    for (const Case& c : cases) {
        QlQueryDef q = Filled();
        // In the last row QueryType is looked for first and found behind CursorType. The search
        // for CursorType goes on from there and finds nothing, so the cursor type stays 3.
        ASSERT_TRUE(q.FromXML(Doc(c.children), c.version)) << c.what;
        QlString read;
        read.Format("%d|%d|%d|%d|%d", q.m_nQueryType, q.m_nOptions, q.m_nMode, q.m_nCursorType, q.m_nCursorLocation);
        EXPECT_STREQ(read, c.readBack.c_str()) << c.what;
    }
}

// The four lists are always emptied; absent texts, rectangle and time stay.
TEST(QlQueryDef, ListsAreEmptiedTextsKept)
{
    QlQueryDef q = Filled();
    ASSERT_TRUE(q.FromXML(Doc(""), 0));
    // Built as the filled definition without its lists, so that the dump also proves that texts,
    // rectangle, time and enumerations were left alone.
    QlQueryDef expected = Filled();
    expected.m_fields.RemoveAll();
    expected.m_joinItems.RemoveAll();
    expected.m_linkItems.RemoveAll();
    expected.m_ids.RemoveAll();
    EXPECT_EQ(Dump(q), Dump(expected));

    // Empty list elements empty the lists as well; present texts replace.
    q = Filled();
    // An empty Sort element counts as present and clears the text, while GroupBy is absent and
    // keeps "Kind".
    ASSERT_TRUE(q.FromXML(Doc("<vqm:Filter>Kind = 2</vqm:Filter><vqm:Sort/><vqm:Fields/><vqm:JoinItems/>"
                              "<vqm:LinkItems/><vqm:IDs/>"),
                          0));
    EXPECT_STREQ(q.m_strFilter, "Kind = 2");
    EXPECT_STREQ(q.m_strGroupBy, "Kind");
    EXPECT_STREQ(q.m_strSort, "");
    EXPECT_EQ(q.m_fields.GetSize() + q.m_joinItems.GetSize() + q.m_linkItems.GetSize() + q.m_ids.GetSize(), 0);
}

// Each link item holds its own keys and its own connection, embedded as
// escaped text; an unknown join word drops that item only.
TEST(QlQueryDef, JoinAndLinkItems)
{
    const QlQueryDef q = Filled();
    const QlString xml = q.ToXML(0);
    // The connection is a document of its own. As escaped text its tags cannot be mistaken for
    // elements of the query.
    EXPECT_NE(xml.Find("<vqm:Connection>&lt;vqm:DataSource&gt;"), -1) << xml.Cstr();
    QlQueryDef back;
    ASSERT_TRUE(back.FromXML(xml, 0));
    ASSERT_EQ(back.m_linkItems.GetSize(), 2);
    const QlLinkItem& first = back.m_linkItems[0];
    const QlLinkItem& second = back.m_linkItems[1];
    EXPECT_EQ(Names(first.m_foreignKeys), "[PID;Part;]");
    EXPECT_EQ(Names(first.m_primaryKeys), "[ParcelID;PartNo;]");
    // Just "OID": the keys of the first link must not still be in the list when the second link is
    // read.
    EXPECT_EQ(Names(second.m_foreignKeys), "[OID;]");
    EXPECT_EQ(Names(second.m_primaryKeys), "[OwnerID;]");
    EXPECT_EQ(first.m_connection.m_nEngineType, 16);
    EXPECT_STREQ(first.m_connection.m_strServer, "srv1");
    EXPECT_EQ(second.m_connection.m_nEngineType, 12);
    EXPECT_STREQ(second.m_connection.m_strServer, "srv2");
    EXPECT_STREQ(second.m_strFilter, "Owner = 'A & B' AND Size < 3");
    EXPECT_EQ(Names(second.m_fields), "[Owner;Size;]");

    // The joins a to e each test one way of giving the type: a word in lower case, an unknown
    // word, the writer's own InvalidJoin, no type at all, and a type in the wrong place.
    const std::string items =
        "<vqm:JoinItems>"
        "<vqm:JoinItem><vqm:JoinName>a</vqm:JoinName><vqm:JoinType>leftjoin</vqm:JoinType>"
        "<vqm:ForeignTable>TA</vqm:ForeignTable><vqm:JoinFilter>fa</vqm:JoinFilter></vqm:JoinItem>"
        "<vqm:JoinItem><vqm:JoinName>b</vqm:JoinName><vqm:JoinType>CrossJoin</vqm:JoinType>"
        "<vqm:ForeignTable>TB</vqm:ForeignTable></vqm:JoinItem>"
        "<vqm:JoinItem><vqm:JoinName>c</vqm:JoinName><vqm:JoinType>InvalidJoin</vqm:JoinType></vqm:JoinItem>"
        "<vqm:JoinItem><vqm:JoinName>d</vqm:JoinName><vqm:ForeignTable>TD</vqm:ForeignTable></vqm:JoinItem>"
        "<vqm:JoinItem><vqm:JoinType>RightJoin</vqm:JoinType><vqm:JoinName>e</vqm:JoinName></vqm:JoinItem>"
        "</vqm:JoinItems>"
        "<vqm:LinkItems><vqm:LinkItem><vqm:LinkName>l</vqm:LinkName>"
        "<vqm:ForeignKeys>  k1   k2 </vqm:ForeignKeys><vqm:PrimaryKeys>p1  p2</vqm:PrimaryKeys>"
        "<vqm:Connection>not a connection</vqm:Connection><vqm:Fields> </vqm:Fields></vqm:LinkItem>"
        "</vqm:LinkItems><vqm:IDs><vqm:ID>4</vqm:ID></vqm:IDs>";
    QlQueryDef read;
    ASSERT_TRUE(read.FromXML(Doc(items), 0));
    // b and c are dropped; d keeps the inner join; e's type stands before
    // its name, against the writer's order, so it is skipped.
    ASSERT_EQ(read.m_joinItems.GetSize(), 3);
    EXPECT_EQ(read.m_joinItems[0].m_nJoinType, QlJoinItem::LeftJoin);
    // The filter is read after the type, so it also shows that the reader went on correctly behind
    // a word in lower case.
    EXPECT_STREQ(read.m_joinItems[0].m_strJoinFilter, "fa");
    EXPECT_STREQ(read.m_joinItems[1].m_strJoinName, "d");
    EXPECT_EQ(read.m_joinItems[1].m_nJoinType, QlJoinItem::InnerJoin);
    EXPECT_STREQ(read.m_joinItems[1].m_strForeignTable, "TD");
    EXPECT_EQ(read.m_joinItems[2].m_nJoinType, QlJoinItem::InnerJoin);
    EXPECT_STREQ(read.m_joinItems[2].m_strJoinName, "e");
    // The link after the dropped joins is read; doubled blanks give no
    // empty keys; a connection that does not read leaves a new record.
    ASSERT_EQ(read.m_linkItems.GetSize(), 1);
    EXPECT_EQ(Names(read.m_linkItems[0].m_foreignKeys), "[k1;k2;]");
    EXPECT_EQ(Names(read.m_linkItems[0].m_primaryKeys), "[p1;p2;]");
    // A list element that holds a blank only gives no entry, not one empty name.
    EXPECT_EQ(read.m_linkItems[0].m_fields.GetSize(), 0);
    EXPECT_EQ(read.m_linkItems[0].m_connection.m_nEngineType, QlDsConnection().m_nEngineType);
    // The identifiers come last in the document, so finding them shows that neither the dropped
    // joins nor the unreadable connection stopped the reading.
    ASSERT_EQ(read.m_ids.GetSize(), 1);
    EXPECT_EQ(read.m_ids[0], 4);

    // A join type without a word is written as one the reader drops.
    QlQueryDef odd;
    odd.m_joinItems.Add(Join(QlJoinItem::JoinType(9), "T", "f", "n"));
    odd.m_joinItems.Add(Join(QlJoinItem::InnerJoin, "U", "g", "m"));
    const QlString oddXml = odd.ToXML(0);
    EXPECT_NE(oddXml.Find("<vqm:JoinType>InvalidJoin</vqm:JoinType>"), -1);
    QlQueryDef oddBack;
    ASSERT_TRUE(oddBack.FromXML(oddXml, 0));
    // The item with type 9 is lost on the way, and the one after it still returns.
    ASSERT_EQ(oddBack.m_joinItems.GetSize(), 1);
    EXPECT_STREQ(oddBack.m_joinItems[0].m_strForeignTable, "U");
}

TEST(QlQueryDef, RectangleAndTime)
{
    struct Case {
        const char* what;
        QlRect2D bounds;
        bool written;
    };
    // A rectangle is written when its sides are finite and at least one of them is clearly away
    // from zero. 5e-11 is below the 1e-10 limit and counts as zero, so a rectangle shrunk to the
    // origin cannot be told from none; a point at 1, 1 is written.
    const Case cases[] = {
        {"default", QlRect2D(), false},
        {"all zero", QlRect2D(0, 0, 0, 0), false},
        {"within 1e-10 of zero", QlRect2D(5e-11, 0, -5e-11, 0), false},
        {"a point off the origin", QlRect2D(1, 1, 1, 1), true},
        {"a line from the origin", QlRect2D(0, 0, 5, 0), true},
        {"one infinite side", QlRect2D(0, 1, 1, std::numeric_limits<double>::infinity()), false},
    };
    for (const Case& c : cases) {
        QlQueryDef q;
        q.m_bounds = c.bounds;
        EXPECT_EQ(q.ToXML(0).Find("vqm:Rect2D") != -1, c.written) << c.what;
    }

    // Six decimals.
    QlQueryDef q;
    // The first side has seven decimals and is rounded to 0.123457. The last one is too small for
    // six decimals and becomes zero with its sign.
    q.m_bounds = QlRect2D(0.1234567, 2.5, -1e6, -0.0000004);
    const QlString xml = q.ToXML(0);
    EXPECT_NE(xml.Find("<vqm:Rect2D>"), -1);
    EXPECT_NE(xml.Find("<vqm:Left>0.123457</vqm:Left>"), -1) << xml.Cstr();
    EXPECT_NE(xml.Find("<vqm:Right>-1000000.000000</vqm:Right>"), -1) << xml.Cstr();
    QlQueryDef back;
    ASSERT_TRUE(back.FromXML(xml, 0));
    // An exact comparison works because the reader turns the same decimal text into the same
    // double as the compiler does.
    EXPECT_EQ(back.m_bounds.left, 0.123457);
    EXPECT_EQ(back.m_bounds.top, 2.5);
    EXPECT_EQ(back.m_bounds.right, -1e6);
    // -0.0 equals 0.0, so this checks the value and not the sign.
    EXPECT_EQ(back.m_bounds.bottom, -0.0);

    // Sides are set one by one, as present, read as atof reads them.
    QlQueryDef partial = Filled();
    // "12abc" gives 12 from its leading digits, "x" gives 0, and the absent bottom side keeps the
    // -3.5 of the filled definition.
    ASSERT_TRUE(partial.FromXML(Doc("<vqm:Rect2D><vqm:Left>12abc</vqm:Left><vqm:Right>x</vqm:Right>"
                                    "<vqm:Top>7.5</vqm:Top></vqm:Rect2D>"),
                                0));
    EXPECT_EQ(partial.m_bounds.left, 12.0);
    EXPECT_EQ(partial.m_bounds.right, 0.0);
    EXPECT_EQ(partial.m_bounds.top, 7.5);
    EXPECT_EQ(partial.m_bounds.bottom, -3.5);

    // The sequence time, to the second; a time that does not read stays.
    QlQueryDef timed;
    timed.m_sequenceTime = QlTime(1999, 12, 31, 23, 59, 58);
    QlQueryDef timedBack;
    ASSERT_TRUE(timedBack.FromXML(timed.ToXML(0), 0));
    EXPECT_EQ(timedBack.m_sequenceTime, timed.m_sequenceTime);
    // The call still answers true: one unreadable element does not make the reading fail, so a
    // caller cannot tell from the result that the time was ignored.
    ASSERT_TRUE(timedBack.FromXML(Doc("<vqm:SequenceTime>yesterday</vqm:SequenceTime>"), 0));
    EXPECT_EQ(timedBack.m_sequenceTime, timed.m_sequenceTime);
    // A time the reader takes but that has no calendar fields to write is
    // left out, so the document reads back as it saves.
    QlQueryDef early;
    ASSERT_TRUE(early.FromXML(Doc("<vqm:SequenceTime>0010-03-04 05:06:07</vqm:SequenceTime>"), 0));
    // Not zero, so the time was really taken from the document, and the missing element below is
    // the writer's choice.
    EXPECT_NE(early.m_sequenceTime, QlTime(0.0));
    EXPECT_EQ(early.ToXML(0).Find("SequenceTime"), -1);
}

// Numbers are written and read in the C locale whatever the process's.
TEST(QlQueryDef, NumbersIgnoreTheProcessLocale)
{
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because the next call of setlocale may overwrite the text behind the
    // returned pointer.
    const std::string saved = old ? old : "C";
    // German writes a decimal comma, so code that followed the process locale would produce
    // "20,250000" and stop reading at the comma.
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    const QlQueryDef q = Filled();
    const QlString xml = q.ToXML(0);
    QlQueryDef back;
    // The result is kept and checked only after the locale is restored. An ASSERT here would leave
    // the test at once and let the German locale leak into the tests that follow.
    const bool read = back.FromXML(xml, 0);
    std::setlocale(LC_ALL, saved.c_str());
    // Without the locale the steps above ran in the old one and would prove nothing, so the test
    // is skipped instead of passing.
    if (!german)
        GTEST_SKIP() << "no de_DE locale installed";
    ASSERT_TRUE(read);
    EXPECT_NE(xml.Find("<vqm:Top>20.250000</vqm:Top>"), -1) << xml.Cstr();
    EXPECT_NE(xml.Find("2021-03-04 05:06:07"), -1) << xml.Cstr();
    EXPECT_EQ(Dump(back), Expected(q, back));
}

// Identifiers read as atoi reads them; beyond 32 bits as the nearest 32-bit
// value.
TEST(QlQueryDef, Identifiers)
{
    QlQueryDef q;
    // Nine elements give eight identifiers: the one with another name is skipped, while the empty
    // ID still counts and reads as 0, as does "abc".
    ASSERT_TRUE(q.FromXML(Doc("<vqm:IDs><vqm:ID>12</vqm:ID><vqm:ID> -4xyz</vqm:ID><vqm:ID>abc</vqm:ID>"
                              "<vqm:ID>99999999999</vqm:ID><vqm:ID>-99999999999</vqm:ID><vqm:ID>2147483647</vqm:ID>"
                              "<vqm:ID>-2147483648</vqm:ID><vqm:Other>5</vqm:Other><vqm:ID/></vqm:IDs>"),
                          0));
    const std::vector<int> ids(q.m_ids.begin(), q.m_ids.end());
    EXPECT_EQ(ids, (std::vector<int>{12, -4, 0, INT_MAX, INT_MIN, INT_MAX, INT_MIN, 0}));

    // A million identifiers go and come back.
    QlQueryDef many;
    // The values run from -3000000 to 3999993, so both signs occur and no product leaves the range
    // of int.
    many.m_nQueryType = QlQueryDef::IDs;
    for (int i = 0; i < 1000000; ++i)
        many.m_ids.Add(i * 7 - 3000000);
    const QlString xml = many.ToXML(0);
    QlQueryDef back;
    ASSERT_TRUE(back.FromXML(xml, 0));
    // Asserted before the first and last identifiers are read, since those accesses need the full
    // list.
    ASSERT_EQ(back.m_ids.GetSize(), 1000000);
    EXPECT_EQ(back.m_ids[0], -3000000);
    EXPECT_EQ(back.m_ids[999999], 999999 * 7 - 3000000);
}

// A geometry element replaces the pointer without deleting what it referred
// to; a type the factory cannot make leaves no geometry.
TEST(QlQueryDef, GeometryElementWithoutAGeometry)
{
    QlGeoPoint point;
    struct Case {
        const char* what;
        std::string children;
    };
    const Case cases[] = {
        {"no type", "<vqm:Geometry><vqm:Point/></vqm:Geometry>"},
        {"unknown type", "<vqm:Geometry><vqm:Type>4</vqm:Type><vqm:Point/></vqm:Geometry>"},
        {"type not a number", "<vqm:Geometry><vqm:Type>region</vqm:Type></vqm:Geometry>"},
        {"type beyond 32 bits", "<vqm:Geometry><vqm:Type>99999999999</vqm:Type></vqm:Geometry>"},
    };
    for (const Case& c : cases) {
        QlQueryDef q;
        q.m_pGeometry = &point;
        // A type that gives no geometry is no failure of the document: the answer is true, and a
        // caller has to test the pointer.
        ASSERT_TRUE(q.FromXML(Doc(c.children), 0)) << c.what;
        // The old pointer must be replaced and not deleted, as it refers to a point on the stack.
        EXPECT_EQ(q.m_pGeometry, nullptr) << c.what;
    }
    // Without the element the pointer stays.
    QlQueryDef kept;
    kept.m_pGeometry = &point;
    ASSERT_TRUE(kept.FromXML(Doc("<vqm:Filter>x</vqm:Filter>"), 0));
    EXPECT_EQ(kept.m_pGeometry, &point);
}

TEST(QlQueryDef, GeometryRoundTripsThroughTheFactory)
{
    // A geometry child that is not the geometry's XML leaves the made
    // geometry with its default content, still the caller's.
    QlQueryDef bad;
    ASSERT_TRUE(bad.FromXML(Doc("<vqm:Geometry><vqm:Type>5</vqm:Type><html><p>x</p></html></vqm:Geometry>"), 0));
    // Whoever calls FromXML owns the geometry it made. The definition does not delete it, so it
    // goes into a smart pointer at once.
    std::unique_ptr<QlGeometry> madeBad(bad.m_pGeometry);
    ASSERT_NE(madeBad, nullptr);
    EXPECT_EQ(madeBad->GetType(), QlGeometry::GeoRegion);

    QlGeoRegion region;
    // A rectangle 10 wide and 5 high, given by its four corners without repeating the first.
    const QlPoint2D ring[] = {{0, 0}, {10, 0}, {10, 5}, {0, 5}};
    ASSERT_TRUE(region.Make(ring, 4));
    QlGeoPoint before;
    QlQueryDef q;
    q.m_pGeometry = &region;
    // What follows the geometry stays outside its element.
    q.m_ids.Add(4);
    // The definition only borrows the region while it writes; the region stays on the stack of
    // this test.
    const QlString xml = q.ToXML(0);
    EXPECT_NE(xml.Find("<vqm:Type>5</vqm:Type>"), -1) << xml.Cstr();

    QlQueryDef back;
    // A geometry is set beforehand to show that reading replaces the pointer and leaves the old
    // object alone.
    back.m_pGeometry = &before;
    ASSERT_TRUE(back.FromXML(xml, 0));
    // The new geometry is the caller's; the one before was not deleted.
    std::unique_ptr<QlGeometry> made(back.m_pGeometry);
    ASSERT_NE(made, nullptr);
    // Asserted and not just expected, because the cast below is valid only for a region.
    ASSERT_EQ(made->GetType(), QlGeometry::GeoRegion);
    const QlGeoRegion& read = static_cast<const QlGeoRegion&>(*made);
    // The middle of the rectangle lies inside; 11 lies just beyond its right side at 10, so the
    // corners came back in place.
    EXPECT_TRUE(read.PtInRegion(QlPoint2D(5, 2.5), 1));
    EXPECT_FALSE(read.PtInRegion(QlPoint2D(11, 2.5), 1));
    EXPECT_TRUE(read.GetBounds() == region.GetBounds());
    // The point can still be asked for its type, as the reader did not touch it.
    EXPECT_EQ(before.GetType(), QlGeometry::GeoPoint);
    ASSERT_EQ(back.m_ids.GetSize(), 1);
    EXPECT_EQ(back.m_ids[0], 4);
    // Written again, the document is the same.
    QlQueryDef again;
    // The smart pointer keeps the ownership; the definition only refers to the geometry while it
    // writes.
    again.m_pGeometry = made.get();
    again.m_ids = back.m_ids;
    EXPECT_TRUE(again.ToXML(0) == xml);
}

using QlQueryDefLog = LoggedTest;

// No root element: false, logged, the record unchanged.
TEST_F(QlQueryDefLog, MissingRootLeavesTheRecord)
{
    std::string nested;
    // A hundred thousand open elements and no root: the parser must refuse this with an answer and
    // not run out of stack.
    for (int i = 0; i < 100000; ++i)
        nested += "<a>";
    const std::string cases[] = {
        "",
        "not XML",
        "<QueryDef><vqm:QueryType>Bounds</vqm:QueryType></QueryDef>",
        "<vqm:Query><vqm:QueryType>Bounds</vqm:QueryType></vqm:Query>",
        "<vqm:QueryDef><vqm:QueryType>Bounds</vqm:QueryType>",
        nested,
    };
    for (const std::string& xml : cases) {
        // Filled beforehand, so that any member changed by a failed reading shows. As a successful
        // reading empties the four lists, the root has to be checked before they are touched.
        QlQueryDef q = Filled();
        // The message is cut to 60 characters because the nested case is several hundred thousand
        // long.
        EXPECT_FALSE(q.FromXML(xml.c_str(), 0)) << xml.substr(0, 60);
        EXPECT_EQ(Dump(q), Dump(Filled())) << xml.substr(0, 60);
        const std::vector<QlLogItem> records = Records();  // the newest first
        ASSERT_FALSE(records.empty());
        // The front record is the newest one, so it belongs to the document just refused and not
        // to an earlier case.
        EXPECT_EQ(records.front().m_nResID, 24476);
        EXPECT_EQ(records.front().m_level, QlLogFile::LogError);
        EXPECT_EQ(records.front().m_strCodeFile, "Src/Engine/QlQueryDef.cpp");
    }
}

// Deep nesting inside a root that reads: elements are looked for at their
// own level only, and an element that holds elements has no text.
TEST(QlQueryDef, DeepNestingInsideTheRoot)
{
    // The same depth as in the refused case above, but closed properly and placed inside a valid
    // root, so this time the reading must succeed.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<vqm:Filter>";
    deep += "x";
    for (int i = 0; i < 100000; ++i)
        deep += "</vqm:Filter>";
    QlQueryDef q = Filled();
    ASSERT_TRUE(q.FromXML(Doc(deep + "<vqm:Sort>s</vqm:Sort>"), 0));
    // The outermost Filter is found, and since it holds an element its text is empty. That
    // replaces the old filter; the "x" at the bottom is not picked up.
    EXPECT_STREQ(q.m_strFilter, "");
    // The search goes on behind the whole nested element, so the Sort after it is still read.
    EXPECT_STREQ(q.m_strSort, "s");
}
