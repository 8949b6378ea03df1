/*
 * Fills flat tables of key and text from two XML sub-files and serves message texts to QlString
 * from the first. The message reader and LoadString build their keys with the same IdText, so the
 * two must change together. Format with an id fetches its pattern through LoadString and then
 * formats the arguments into the string.
 */
#include "QlRegistryRes.h"

#include "QlMarkup.h"

#include <cstring>

namespace Qel {

namespace {

bool TagIs(const std::string& tag, const char* name)
{
    return QlString(tag.c_str()).CompareNoCase(name) == 0;
}

QlString IdText(long long id)
{
    QlString key;
    key.Format("%d", static_cast<int>(id));
    return key;
}

}  // namespace

void QlRegistryResource::LoadDoc(const QlString& text)
{
    QlMarkup markup;
    if (!markup.SetDoc(text.Cstr()) || !markup.FindElem())
        return;
    markup.IntoElem();
    while (markup.FindElem()) {
        if (!TagIs(markup.GetTagName(), "section"))
            continue;
        // With beginid 100, two "res" elements get the keys "100" and "101"; another element
        // between them is skipped before the increment and uses up no id.
        int id = QlString(markup.GetAttrib("beginid").c_str()).ToInt(10);
        markup.IntoElem();
        while (markup.FindElem()) {
            if (!TagIs(markup.GetTagName(), "res"))
                continue;
            SetAt(IdText(id), markup.GetData().c_str());
            ++id;
        }
        markup.OutOfElem();
    }
}

void QlRegistryEpsFont::LoadDoc(const QlString& text)
{
    QlMarkup markup;
    if (!markup.SetDoc(text.Cstr()) || !markup.FindElem())
        return;
    markup.IntoElem();
    while (markup.FindElem()) {
        // Fresh strings for each font, so one without "tml:EPS" stores an empty value and not the
        // previous font's.
        QlString key, value;
        markup.IntoElem();
        if (markup.FindElem("tml:Qel")) {
            key = markup.GetData().c_str();
            if (markup.FindElem("tml:EPS"))  // searches the siblings after tml:Qel
                value = markup.GetData().c_str();
        }
        markup.OutOfElem();
        SetAt(key, value);  // an empty key is not stored
    }
}

// ---- Message texts of QlString -----------------------------------------------------

bool QlString::LoadString(unsigned int id)
{
    const QlString text = QlRegistry::Root().SubFile("resource")[IdText(static_cast<int>(id))];
    m_text.assign(text.Cstr());  // up to the first zero byte
    m_charset = text.GetCharset();
    return text.IsEmpty();
}

bool QlString::LoadResString(unsigned int id)
{
    return LoadString(id);
}

void QlString::Format(unsigned int id, ...)
{
    QlString format;
    format.LoadString(id);
    // An empty pattern clears the old text and leaves before the arguments are touched.
    if (format.IsEmpty()) {
        m_text.clear();
        return;
    }
    va_list args;
    va_start(args, id);
    FormatLoop(format.GetLength() + 128, format.Cstr(), args);
    va_end(args);
}

}  // namespace Qel
