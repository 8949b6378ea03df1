// Style, text style and colour table readers on arbitrary input: the first
// byte picks the reader and its version, the rest is the XML text or the
// binary style block.
#include "Base/QlColorTable.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlStyle.h"
#include "Base/QlTextStyle.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t pick = data[0];
    const int version = (pick & 1) ? 20031211 : 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch ((pick >> 1) % 4) {
    case 0: {
        QlStyle st;
        st.FromXML(QlString(text), version);
        st.ToXML(version, "");
        st.GetHashCode();
        break;
    }
    case 1: {
        QlTextStyle ts;
        ts.FromXML(QlString(text), version);
        ts.ToXML(version);
        ts.GetHashCode();
        break;
    }
    case 2: {
        QlColorTable table;
        table.FromXML(QlString(text), 0);
        float normal[3] = {0, 0, 1};
        table.SetLightZ(1);
        table.GetLightenColor(table.GetZFloor() + 1, normal);
        table.ToXML(0, "");
        break;
    }
    default: {
        std::string bytes = text;
        QlMemoryStream s;
        s.Open(QlStreamLoad, static_cast<unsigned int>(bytes.size()),
               reinterpret_cast<unsigned char*>(bytes.data()));
        QlStyle st;
        if (pick & 1)
            st.LoadAll(s, static_cast<int>(bytes.size()));
        else
            st.Load(s, pick >> 6);
        break;
    }
    }
    return 0;
}
