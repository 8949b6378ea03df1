/*
 * Builds a query record, copies and compares it, and turns it into XML text and back. ToXML and
 * FromXML mirror each other: both first settle the version, which picks words or decimal numbers
 * for the enumerations, then go through the same elements in the same order, with helpers for the
 * join and link items. The word tables serve both directions, so a word changed there no longer
 * reads from texts already written. The markup object holds a current position that searches,
 * IntoElem and OutOfElem move, so a new element needs the same place in both methods.
 */
#include "QlQueryDef.h"

#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeometry.h"
#include "QlXmlForm.h"

#include <string>

namespace Qel {

namespace {

using XmlForm::Flag;
using XmlForm::ReadChild;
using XmlForm::ReadFlag;

const int kMsgNotAQueryDef = 24476;

// ToXML and FromXML must agree on this format. By the usual strftime rules it gives text such as
// 2005-03-03 14:05:09 in the C locale.
const char kTimeFormat[] = "%Y-%m-%d %X";

// The words of an enumeration, by value.
struct Word {
    int value;
    const char* word;
};

const Word kQueryTypes[] = {{QlQueryDef::General, "General"}, {QlQueryDef::Bounds, "Bounds"}, {QlQueryDef::IDs, "IDs"}};

const Word kCursorTypes[] = {
    {QlQueryDef::OpenUnspecified, "OpenUnspecified"}, {QlQueryDef::OpenForwardOnly, "OpenForwardOnly"},
    {QlQueryDef::OpenKeyset, "OpenKeyset"},           {QlQueryDef::OpenDynamic, "OpenDynamic"},
    {QlQueryDef::OpenStatic, "OpenStatic"},
};

// The spelling UserServer is part of the XML form: the reader compares the whole word, so texts
// that carry it are understood only while it stays.
const Word kCursorLocations[] = {
    {QlQueryDef::UseDefault, "UseDefault"}, {QlQueryDef::UserServer, "UserServer"}, {QlQueryDef::UseClient, "UseClient"}};

const Word kJoinTypes[] = {
    {QlJoinItem::InnerJoin, "InnerJoin"}, {QlJoinItem::LeftJoin, "LeftJoin"},
    {QlJoinItem::RightJoin, "RightJoin"}, {QlJoinItem::FullJoin, "FullJoin"},
};

// Written for a join type without a word: the reader knows it as none of
// the four and leaves the item out, rather than read it as another join.
const char kInvalidJoin[] = "InvalidJoin";

// The fallback is returned for a number outside the table, so each caller chooses how such a
// number appears in the text.
template <size_t N>
const char* WordOf(const Word (&words)[N], int value, const char* fallback)
{
    for (const Word& w : words)
        if (w.value == value)
            return w.word;
    return fallback;
}

// The value of a word compared without case; false for another text.
template <size_t N>
bool ValueOf(const Word (&words)[N], const QlString& text, int& value)
{
    // The value is written on a match only. Callers load their default into it first and may then
    // ignore the result, as SetQueryType does; ReadJoinItem uses the result to drop an item.
    for (const Word& w : words)
        if (text.CompareNoCase(w.word) == 0) {
            value = w.value;
            return true;
        }
    return false;
}

QlString Number(int value)
{
    QlString text;
    text.Format("%d", value);
    return text;
}

QlString Decimals(double value)
{
    // The %f form keeps six digits after the point: 12.3456789 is written as 12.345679, so a bound
    // can come back slightly changed.
    QlString text;
    text.Format("%f", value);
    return text;
}

// The names, each followed by a blank, with the trailing blanks removed.
QlString JoinNames(const QlArray<QlString>& names)
{
    // The names A and B become "A B " in the loop and "A B" after the trim. The blank is where
    // SplitNames cuts, so a name must not contain one.
    QlString text;
    for (const QlString& name : names) {
        text += name;
        text += ' ';
    }
    text.TrimRight(' ');
    return text;
}

// Split at blanks; runs of blanks give no empty names.
QlArray<QlString> SplitNames(const QlString& text)
{
    QlArray<QlString> names;
    text.Split(names, " ", false);
    return names;
}

// Nothing is written for an empty text, so on reading the member keeps what it held; in a newly
// constructed record that is the empty text or the time 0.0.
void AddTextIfAny(QlMarkup& markup, const char* name, const QlString& text)
{
    if (!text.IsEmpty())
        markup.AddChildElem(name, text);
}

void AddNameList(QlMarkup& markup, const char* list, const char* item, const QlArray<QlString>& names)
{
    markup.AddChildElem(list);
    // Makes the list element the parent of what follows. Without the matching OutOfElem, elements
    // written later would land inside the list.
    markup.IntoElem();
    for (const QlString& name : names)
        markup.AddChildElem(item, name);
    markup.OutOfElem();
}

void WriteJoinItem(QlMarkup& markup, const QlJoinItem& item)
{
    markup.AddChildElem("vqm:JoinItem");
    markup.IntoElem();
    markup.AddChildElem("vqm:JoinName", item.m_strJoinName);
    // A word is written whatever the version, which is why neither this function nor ReadJoinItem
    // takes one.
    markup.AddChildElem("vqm:JoinType", WordOf(kJoinTypes, item.m_nJoinType, kInvalidJoin));
    markup.AddChildElem("vqm:ForeignTable", item.m_strForeignTable);
    markup.AddChildElem("vqm:JoinFilter", item.m_strJoinFilter);
    markup.OutOfElem();
}

void WriteLinkItem(QlMarkup& markup, const QlLinkItem& item)
{
    markup.AddChildElem("vqm:LinkItem");
    markup.IntoElem();
    markup.AddChildElem("vqm:LinkName", item.m_strLinkName);
    markup.AddChildElem("vqm:ForeignTable", item.m_strForeignTable);
    // A key list is one element with blank-separated names, unlike the query's own field list,
    // which has one element per name.
    markup.AddChildElem("vqm:ForeignKeys", JoinNames(item.m_foreignKeys));
    markup.AddChildElem("vqm:PrimaryKeys", JoinNames(item.m_primaryKeys));
    // The connection's own document, held as the element's (escaped) text.
    markup.AddChildElem("vqm:Connection", item.m_connection.ToXML(0, QlString()));
    markup.AddChildElem("vqm:Filter", item.m_strFilter);
    markup.AddChildElem("vqm:Fields", JoinNames(item.m_fields));
    markup.OutOfElem();
}

// False when the item's join type word is none of the four: the item is
// left out. A missing join type keeps the inner join.
bool ReadJoinItem(QlMarkup& markup, QlJoinItem& item)
{
    ReadChild(markup, "vqm:JoinName", item.m_strJoinName);
    QlString word;
    if (ReadChild(markup, "vqm:JoinType", word)) {
        int type = 0;
        // The early return leaves the item partly filled; FromXML then discards it.
        if (!ValueOf(kJoinTypes, word, type))
            return false;
        item.m_nJoinType = static_cast<QlJoinItem::JoinType>(type);
    }
    ReadChild(markup, "vqm:ForeignTable", item.m_strForeignTable);
    ReadChild(markup, "vqm:JoinFilter", item.m_strJoinFilter);
    return true;
}

void ReadLinkItem(QlMarkup& markup, QlLinkItem& item)
{
    // One text serves several reads in turn. Each use follows a ReadChild that succeeded, so a
    // missing element cannot pass on the text of the one before.
    QlString text;
    ReadChild(markup, "vqm:LinkName", item.m_strLinkName);
    ReadChild(markup, "vqm:ForeignTable", item.m_strForeignTable);
    if (ReadChild(markup, "vqm:ForeignKeys", text))
        item.m_foreignKeys = SplitNames(text);
    if (ReadChild(markup, "vqm:PrimaryKeys", text))
        item.m_primaryKeys = SplitNames(text);
    // A connection that does not read leaves the new record (logged by the
    // connection).
    if (ReadChild(markup, "vqm:Connection", text))
        item.m_connection.FromXML(text, 0, QlString());
    ReadChild(markup, "vqm:Filter", item.m_strFilter);
    if (ReadChild(markup, "vqm:Fields", text))
        item.m_fields = SplitNames(text);
}

// The number comes from the XML without a check and the factory decides what it can make, so the
// caller must be ready for null.
QlGeometry* CreateGeometry(int type)
{
    return QlGeoFactory::CreateGeometry(static_cast<QlGeometry::Type>(type));
}

}  // namespace

// The lists, texts, rectangle and time start from their own default constructors. The pointer has
// none and must be set here, because ToXML tests it to decide whether to write a geometry.
QlQueryDef::QlQueryDef()
    : m_nQueryType(General), m_nOptions(static_cast<QueryOption>(Geometry | Attribute)), m_nMode(GeneralQuery),
      m_pGeometry(nullptr), m_dGranule(0.0), m_nCursorType(OpenDynamic), m_nCursorLocation(UserServer)
{
}

QlQueryDef::QlQueryDef(const QlQueryDef& other) = default;

// Copies member by member, so a new member must be added here by hand, while the defaulted copy
// constructor takes it up by itself. The geometry referred to before is not deleted.
void QlQueryDef::operator=(const QlQueryDef& other)
{
    if (this == &other)
        return;
    m_nQueryType = other.m_nQueryType;
    m_nOptions = other.m_nOptions;
    m_nMode = other.m_nMode;
    m_strFilter = other.m_strFilter;
    m_strSort = other.m_strSort;
    m_fields = other.m_fields;
    m_joinItems = other.m_joinItems;
    m_linkItems = other.m_linkItems;
    m_strGroupBy = other.m_strGroupBy;
    m_pGeometry = other.m_pGeometry;
    m_bounds = other.m_bounds;
    m_ids = other.m_ids;
    m_strKeyField = other.m_strKeyField;
    m_dGranule = other.m_dGranule;
    m_nCursorType = other.m_nCursorType;
    m_nCursorLocation = other.m_nCursorLocation;
    m_sequenceTime = other.m_sequenceTime;
}

QlQueryDef::~QlQueryDef() = default;

// The four numbers are compared first, so texts and rectangles are looked at only when those
// agree.
unsigned char QlQueryDef::operator==(const QlQueryDef& other) const
{
    return m_nCursorType == other.m_nCursorType && m_nQueryType == other.m_nQueryType && m_nMode == other.m_nMode &&
           m_nOptions == other.m_nOptions && m_strFilter.CompareNoCase(other.m_strFilter) == 0 &&
           m_strGroupBy.CompareNoCase(other.m_strGroupBy) == 0 && m_strSort.CompareNoCase(other.m_strSort) == 0 &&
           m_bounds == other.m_bounds;
}

// A type outside the table, such as 7, gives an empty text, which SetQueryType turns into General.
QlString QlQueryDef::GetQueryType(QueryType type) const
{
    return WordOf(kQueryTypes, type, "");
}

void QlQueryDef::SetQueryType(QlString word)
{
    // Loaded before the search because ValueOf leaves it alone when the word is unknown.
    int type = General;
    ValueOf(kQueryTypes, word, type);
    m_nQueryType = static_cast<QueryType>(type);
}

QlString QlQueryDef::ToXML(int version) const
{
    // Version replaces 0 by the date it stands for. Compared as it came, 0 would choose the
    // decimal form.
    version = XmlForm::Version(version);
    const bool words = version >= XmlForm::kNewestVersion;

    QlMarkup markup;
    markup.AddElem("vqm:QueryDef");
    markup.AddChildElem("vqm:QueryType", words ? GetQueryType(m_nQueryType) : Number(m_nQueryType));
    if (words) {
        markup.AddChildElem("vqm:Options");
        markup.IntoElem();
        // This vqm:Geometry is a flag inside vqm:Options; the shape further down has the same name
        // directly under the root. Only the nesting keeps the two apart.
        markup.AddChildElem("vqm:Geometry", Flag(m_nOptions & Geometry));
        markup.AddChildElem("vqm:Attribute", Flag(m_nOptions & Attribute));
        markup.OutOfElem();
        // A choice of two: mode 2 is written as FuzzyQuery and reads back as 1, while the decimal
        // form keeps the 2.
        markup.AddChildElem("vqm:Mode", m_nMode == GeneralQuery ? "GeneralQuery" : "FuzzyQuery");
        // For a number outside the table the writer uses the word whose value the reader also
        // falls back to: OpenDynamic here, UseDefault for the location.
        markup.AddChildElem("vqm:CursorType", WordOf(kCursorTypes, m_nCursorType, "OpenDynamic"));
        markup.AddChildElem("vqm:CursorLocation", WordOf(kCursorLocations, m_nCursorLocation, "UseDefault"));
    } else {
        markup.AddChildElem("vqm:Options", Number(m_nOptions));
        markup.AddChildElem("vqm:Mode", Number(m_nMode));
        markup.AddChildElem("vqm:CursorType", Number(m_nCursorType));
        markup.AddChildElem("vqm:CursorLocation", Number(m_nCursorLocation));
    }
    AddTextIfAny(markup, "vqm:Filter", m_strFilter);
    AddTextIfAny(markup, "vqm:GroupBy", m_strGroupBy);
    AddTextIfAny(markup, "vqm:Sort", m_strSort);
    // An empty list gets no element. FromXML empties its list before it looks for one, so the
    // result is still an empty list.
    if (m_fields.GetSize())
        AddNameList(markup, "vqm:Fields", "vqm:Field", m_fields);
    if (m_joinItems.GetSize()) {
        markup.AddChildElem("vqm:JoinItems");
        markup.IntoElem();
        for (const QlJoinItem& item : m_joinItems)
            WriteJoinItem(markup, item);
        markup.OutOfElem();
    }
    if (m_linkItems.GetSize()) {
        markup.AddChildElem("vqm:LinkItems");
        markup.IntoElem();
        for (const QlLinkItem& item : m_linkItems)
            WriteLinkItem(markup, item);
        markup.OutOfElem();
    }
    // A time without calendar fields to write (before the year 100, say)
    // would be an empty element that reads back as no time: left out.
    const QlString sequenceTime = m_sequenceTime != QlTime(0.0) ? m_sequenceTime.Format(kTimeFormat) : QlString();
    AddTextIfAny(markup, "vqm:SequenceTime", sequenceTime);
    if (m_pGeometry) {
        markup.AddChildElem("vqm:Geometry");
        markup.IntoElem();
        // The type comes before the shape because FromXML must create an object of that type
        // before it can hand it the nested document.
        markup.AddChildElem("vqm:Type", Number(m_pGeometry->GetType()));
        markup.AddChildSubDoc(m_pGeometry->ToXML(QlGeometry::GMLNative, 0));
        markup.OutOfElem();
    }
    if (m_ids.GetSize()) {
        markup.AddChildElem("vqm:IDs");
        markup.IntoElem();
        for (const int id : m_ids)
            markup.AddChildElem("vqm:ID", Number(id));
        markup.OutOfElem();
    }
    // Left out only when the rectangle is both null and empty; one that passes just one of the
    // tests is written.
    if (!(m_bounds.IsNull() && m_bounds.IsEmpty())) {
        markup.AddChildElem("vqm:Rect2D");
        markup.IntoElem();
        markup.AddChildElem("vqm:Left", Decimals(m_bounds.left));
        markup.AddChildElem("vqm:Right", Decimals(m_bounds.right));
        markup.AddChildElem("vqm:Top", Decimals(m_bounds.top));
        markup.AddChildElem("vqm:Bottom", Decimals(m_bounds.bottom));
        markup.OutOfElem();
    }
    return QlString(markup.GetDoc());
}

unsigned char QlQueryDef::FromXML(const QlString& xml, int version)
{
    // The caller must pass the version the text was written in, as it is not read from the text.
    // With a mismatch, the word "IDs" read as a number gives 0 and the number "2" read as a word
    // matches nothing, so both end as General.
    version = XmlForm::Version(version);
    const bool words = version >= XmlForm::kNewestVersion;

    QlMarkup markup(xml.Cstr());
    // No member has been assigned yet, which is what leaves the record unchanged on this failure.
    if (!markup.FindElem("vqm:QueryDef")) {
        QL_LOG(LogError, kMsgNotAQueryDef);
        return 0;
    }

    QlString text;
    // In the decimal form the number is stored without a check against the table, so a 7 stays 7.
    if (ReadChild(markup, "vqm:QueryType", text)) {
        if (words)
            SetQueryType(text);
        else
            m_nQueryType = static_cast<QueryType>(text.ToInt());
    }
    if (markup.FindChildElem("vqm:Options")) {
        if (words) {
            // Geometry sets the bits alone; Attribute adds its own bit only.
            markup.IntoElem();
            // With both flags true the options go to 1 and then to (1 & 1) | 2 = 3. With Geometry
            // false they are 2 at once, and a false Attribute changes nothing.
            if (ReadChild(markup, "vqm:Geometry", text))
                m_nOptions = ReadFlag(text) ? Geometry : Attribute;
            if (ReadChild(markup, "vqm:Attribute", text) && ReadFlag(text))
                m_nOptions = static_cast<QueryOption>((m_nOptions & Geometry) | Attribute);
            markup.OutOfElem();
        } else {
            // One number holds both bits here: 3 asks for geometry and attributes.
            m_nOptions = static_cast<QueryOption>(QlString(markup.GetChildData()).ToInt());
        }
    }
    if (ReadChild(markup, "vqm:Mode", text)) {
        if (words)
            m_nMode = text.CompareNoCase("FuzzyQuery") == 0 ? FuzzyQuery : GeneralQuery;
        else
            m_nMode = static_cast<QueryMode>(text.ToInt());
    }
    if (ReadChild(markup, "vqm:CursorType", text)) {
        // An unknown word gives OpenDynamic even when the record held another type; only a missing
        // element keeps the old one.
        int type = OpenDynamic;
        if (words)
            ValueOf(kCursorTypes, text, type);
        else
            type = text.ToInt();
        m_nCursorType = static_cast<CursorType>(type);
    }
    if (ReadChild(markup, "vqm:CursorLocation", text)) {
        // An unknown word gives UseDefault, not the UserServer that the constructor sets.
        int location = UseDefault;
        if (words)
            ValueOf(kCursorLocations, text, location);
        else
            location = text.ToInt();
        m_nCursorLocation = static_cast<CursorLocation>(location);
    }
    ReadChild(markup, "vqm:Filter", m_strFilter);
    ReadChild(markup, "vqm:GroupBy", m_strGroupBy);
    ReadChild(markup, "vqm:Sort", m_strSort);

    // Emptied outside the if, so a second read into the same record does not add to the first
    // list.
    m_fields.RemoveAll();
    if (markup.FindChildElem("vqm:Fields")) {
        markup.IntoElem();
        // Each search goes on from the field found last, so the loop ends after the last one.
        while (markup.FindChildElem("vqm:Field"))
            m_fields.Add(QlString(markup.GetChildData()));
        markup.OutOfElem();
    }

    m_joinItems.RemoveAll();
    if (markup.FindChildElem("vqm:JoinItems")) {
        markup.IntoElem();
        while (markup.FindChildElem("vqm:JoinItem")) {
            markup.IntoElem();
            QlJoinItem item;
            if (ReadJoinItem(markup, item))
                m_joinItems.Add(item);
            // Runs for a dropped item too. Otherwise the next search would look inside that item
            // instead of at its neighbours.
            markup.OutOfElem();
        }
        markup.OutOfElem();
    }

    m_linkItems.RemoveAll();
    if (markup.FindChildElem("vqm:LinkItems")) {
        markup.IntoElem();
        while (markup.FindChildElem("vqm:LinkItem")) {
            markup.IntoElem();
            QlLinkItem item;
            ReadLinkItem(markup, item);
            m_linkItems.Add(item);
            markup.OutOfElem();
        }
        markup.OutOfElem();
    }

    if (ReadChild(markup, "vqm:SequenceTime", text))
        m_sequenceTime.ParseDateTime(text, kTimeFormat);

    if (markup.FindChildElem("vqm:Geometry")) {
        markup.IntoElem();
        // Stays -1 when the type element is missing. The factory is asked even then, and its
        // answer, null included, replaces the pointer.
        int type = -1;
        if (ReadChild(markup, "vqm:Type", text))
            type = text.ToInt();
        // The geometry referred to before is the caller's: not deleted.
        m_pGeometry = CreateGeometry(type);
        // The search without a name takes the child after vqm:Type, which is where ToXML puts the
        // shape. The result of the shape's FromXML is not looked at, so the new object stays in
        // the record either way.
        if (m_pGeometry && markup.FindChildElem())
            m_pGeometry->FromXML(QlString(markup.GetChildSubDoc()), QlGeometry::GMLNative);
        markup.OutOfElem();
    }

    m_ids.RemoveAll();
    if (markup.FindChildElem("vqm:IDs")) {
        markup.IntoElem();
        while (markup.FindChildElem("vqm:ID"))
            m_ids.Add(QlString(markup.GetChildData()).ToInt());
        markup.OutOfElem();
    }

    // Sides are set one by one, so a text with only some of them mixes new sides with those
    // already held.
    if (markup.FindChildElem("vqm:Rect2D")) {
        markup.IntoElem();
        if (ReadChild(markup, "vqm:Left", text))
            m_bounds.left = text.ToDouble();
        if (ReadChild(markup, "vqm:Right", text))
            m_bounds.right = text.ToDouble();
        if (ReadChild(markup, "vqm:Top", text))
            m_bounds.top = text.ToDouble();
        if (ReadChild(markup, "vqm:Bottom", text))
            m_bounds.bottom = text.ToDouble();
        markup.OutOfElem();
    }
    // Reached whenever the root was found: missing elements and unknown words do not make the read
    // fail.
    return 1;
}

}  // namespace Qel
