/*
 * Writes and reads the child elements from which the coordinate-system classes build their XML.
 * The typed readers fetch text through ChildText and convert it, leaving the caller's value alone
 * when the element is missing. Helpers that enter a child leave it again, so that calls can follow
 * one another on the same parent. Writer and reader must agree on the wrapped flag, and elements
 * have to be read in the order in which they were written.
 */
#include "QlPrjXml.h"

#include "Base/QlUnit.h"

namespace Qel {
namespace PrjXml {

QlString Int(int value)
{
    QlString text;
    text.Format("%d", value);
    return text;
}

QlString Double(double value, bool form2005)
{
    QlString text;
    if (!form2005) {
        text.Format("%.10f", value);
        return text;
    }
    text.Format("%.16f", value);
    // 0.5 prints as 0.5000000000000000 and is cut to 0.5; 100 loses its decimals, then the point.
    // Text without a point, such as an infinity, is left whole.
    if (text.Find('.') >= 0) {
        text.TrimRight('0');
        text.TrimRight('.');
    }
    return text;
}

void AddChild(QlMarkup& xml, const char* tag, const QlString& data)
{
    xml.AddChildElem(tag, data.Cstr());
}

void AddName(QlMarkup& xml, const char* tag, const QlString& name, bool wrapped)
{
    if (!wrapped) {
        AddChild(xml, tag, name);
        return;
    }
    xml.AddChildElem("vqm:Nameset");
    xml.IntoElem();
    xml.AddChildElem(tag, name.Cstr());
    xml.OutOfElem();
}

void AddChildDoc(QlMarkup& xml, const QlString& doc)
{
    if (doc.IsEmpty())
        return;
    xml.AddChildSubDoc(doc.Cstr());
    // Back to the root, whatever position adding a sub-document leaves:
    // every writer adds its children to the root, one after the other.
    xml.ResetPos();
    xml.FindElem();
}

bool ChildText(QlMarkup& xml, const char* tag, QlString& text)
{
    if (!xml.FindChildElem(tag))
        return false;
    text = xml.GetChildData();
    return true;
}

bool ChildInt(QlMarkup& xml, const char* tag, int& value)
{
    QlString text;
    if (!ChildText(xml, tag, text))
        return false;
    // True tells that the element exists, not that its text is a valid number; ChildDouble and
    // ChildUnit report in the same way.
    value = text.ToInt();
    return true;
}

bool ChildDouble(QlMarkup& xml, const char* tag, double& value)
{
    QlString text;
    if (!ChildText(xml, tag, text))
        return false;
    value = text.ToDouble();
    return true;
}

bool ChildUnit(QlMarkup& xml, const char* tag, int& code)
{
    QlString text;
    if (!ChildText(xml, tag, text))
        return false;
    code = QlUnit::UnitConvert(text);
    return true;
}

bool ChildName(QlMarkup& xml, const char* tag, bool wrapped, QlString& name)
{
    if (!wrapped)
        return ChildText(xml, tag, name);
    if (!xml.FindChildElem("vqm:Nameset"))
        return false;
    xml.IntoElem();
    const bool found = ChildText(xml, tag, name);
    // Left even when the name is missing, or the caller's next search would run inside the
    // Nameset.
    xml.OutOfElem();
    return found;
}

bool ChildDoc(QlMarkup& xml, const char* tag, QlString& doc)
{
    if (!xml.FindChildElem(tag))
        return false;
    // The child is entered first because GetSubDoc takes the markup of the current element, its
    // own tags included.
    xml.IntoElem();
    doc = xml.GetSubDoc();
    xml.OutOfElem();
    return true;
}

}  // namespace PrjXml
}  // namespace Qel
