// What the XML forms of the engine's records (the connection record, the
// query definition) have in common: versions written yyyymmdd, 0 standing
// for the newest form; flags written "TRUE" or "FALSE" and read as true only
// for "True" in any letter case; children read in the writer's order, each
// looked for after the last one found.
#pragma once

#include "Base/QlMarkup.h"
#include "Base/QlString.h"

namespace Qel {
namespace XmlForm {

// The newest form, which version 0 stands for.
const int kNewestVersion = 20050303;

inline int Version(int version)
{
    return version == 0 ? kNewestVersion : version;
}

inline const char* Flag(bool value)
{
    return value ? "TRUE" : "FALSE";
}

inline unsigned char ReadFlag(const QlString& text)
{
    return text.CompareNoCase("True") == 0 ? 1 : 0;
}

// Reads the next child of that name into text; a missing child leaves text
// and the child position as they were.
inline bool ReadChild(QlMarkup& markup, const char* name, QlString& text)
{
    if (!markup.FindChildElem(name))
        return false;
    text = markup.GetChildData();
    return true;
}

}  // namespace XmlForm
}  // namespace Qel
