// Parses arbitrary bytes, walks the elements, edits the root and parses the
// result again: no read or write may leave the text.
#include "Base/QlMarkup.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class Probe : public Qel::QlMarkup {
public:
    using QlMarkup::QlMarkup;
    void Walk(int budget)
    {
        int n = 0;
        ResetPos();
        while (n < budget && FindElem()) {
            ++n;
            (void)GetTagName();
            (void)GetData();
            (void)GetAttrib("a");
            (void)GetAttribName(0);
            (void)GetSubDoc();
            if (!IntoElem())
                break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    Probe m(text.c_str());
    m.Walk(64);
    if (m.IsWellFormed()) {
        m.ResetPos();
        m.FindElem();
        m.SetAttrib("a", "<v>");
        m.AddChildElem("c", "x&y");
        m.SetChildData("d", 1);
        m.AddChildSubDoc(text.c_str());
        m.RemoveChildElem();
        Probe again(m.GetDoc().c_str());
        again.Walk(64);
    }
    return 0;
}
