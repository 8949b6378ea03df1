// Readers of two configuration sub-files: the message catalogue ("resource")
// and the EPS font map ("EPSFont"). Both keep their result in the registry's
// plain values.
#pragma once

#include "QlRegistry.h"

namespace Qel {

// Message id (decimal text) -> message text. Under the root, elements
// "section" with a "beginid"; the k-th "res" element of a section has the id
// beginid + k.
class VRBASE_API QlRegistryResource : public QlRegistry {
public:
    QlRegistryResource() = default;

protected:
    void LoadDoc(const QlString& text) override;
};

// System font name -> PostScript font name. Under the root one element per
// font holding "tml:Qel" and, after it, "tml:EPS".
class VRBASE_API QlRegistryEpsFont : public QlRegistry {
public:
    QlRegistryEpsFont() = default;

protected:
    void LoadDoc(const QlString& text) override;
};

}  // namespace Qel
