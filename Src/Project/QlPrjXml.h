// Helpers shared by the XML forms of the coordinate-system classes.
//
// Versions are dates yyyymmdd, 0 standing for the 2005 form. Names are
// direct children in the 2005 form and wrapped in "vqm:Nameset" in the 2003
// form; doubles are "%.16f" with trailing zeros cut in the 2005 form and
// "%.10f" in the 2003 form. Readers search children forward only, each
// search starting after the child found last.
// Internal header: not installed.
#pragma once

#include "Base/QlMarkup.h"
#include "Base/QlString.h"

namespace Qel {
namespace PrjXml {

const int Version2005 = 20050303;
const int Version2003 = 20031211;
const int VersionOldest = 20020128;  // at or below: the oldest form

inline int Normalize(int version) { return version == 0 ? Version2005 : version; }

QlString Int(int value);
// "%.16f" trimmed of trailing '0's and then a trailing '.' (form2005), or
// "%.10f" as it stands.
QlString Double(double value, bool form2005);

// ---- Writing (children of the main element) ------------------------------
void AddChild(QlMarkup& xml, const char* tag, const QlString& data);
// The name element, inside a "vqm:Nameset" child when wrapped.
void AddName(QlMarkup& xml, const char* tag, const QlString& name, bool wrapped);
// A component's own document as the last child; an empty text adds nothing.
void AddChildDoc(QlMarkup& xml, const QlString& doc);

// ---- Reading --------------------------------------------------------------
// The text of the next child of that tag; false (nothing moved) when none.
bool ChildText(QlMarkup& xml, const char* tag, QlString& text);
bool ChildInt(QlMarkup& xml, const char* tag, int& value);
bool ChildDouble(QlMarkup& xml, const char* tag, double& value);
// A unit name, converted to its code.
bool ChildUnit(QlMarkup& xml, const char* tag, int& code);
// The name element, or "vqm:Nameset" holding it when wrapped.
bool ChildName(QlMarkup& xml, const char* tag, bool wrapped, QlString& name);
// The whole element text of the next child of that tag (entered and left).
bool ChildDoc(QlMarkup& xml, const char* tag, QlString& doc);

}  // namespace PrjXml
}  // namespace Qel
