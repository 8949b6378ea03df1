// Coordinate-system readers on arbitrary input: the XML reader of the
// projected system and the 152-byte record readers of the projected and the
// geographic system. What a reader accepts must save again stably.
//
// The first byte picks the reader (bits 0-1: 0 and 1 XML, 2 projected
// record, 3 geographic record) and, for XML, the version (bits 2-3); the
// rest is the XML text or the record.
#include "Base/QlMemoryStream.h"
#include "Project/QlPrjCoordSys.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace Qel;

namespace {

const int kVersions[4] = {0, 20031211, 20020128, 20060101};

std::string Xml(QlPrjCoordSys& prj)
{
    return prj.ToXML(0).StdString();
}

template <class T>
std::vector<unsigned char> Record(T& object)
{
    QlMemoryStream out;
    out.Open(QlStreamStore, 152);
    if (!object.GetData(out, 0))
        __builtin_trap();
    return std::vector<unsigned char>(out.GetData(), out.GetData() + out.GetLength());
}

template <class T>
bool Read(T& object, std::vector<unsigned char> bytes)
{
    QlMemoryStream in;
    in.Open(QlStreamLoad, static_cast<unsigned int>(bytes.size()), bytes.empty() ? nullptr : bytes.data());
    return object.SetData(in, 0);
}

template <class T>
void RecordRoundTrip(const std::vector<unsigned char>& input)
{
    T first;
    if (!Read(first, input))
        return;
    const std::vector<unsigned char> saved = Record(first);
    T second;
    if (!Read(second, saved))
        __builtin_trap();
    if (Record(second) != saved)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t pick = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (pick & 3) {
    case 0:
    case 1: {
        QlPrjCoordSys prj;
        if (!prj.FromXML(QlString(rest), kVersions[(pick >> 2) & 3]))
            return 0;
        // Saved, read and saved again: the second and third texts agree.
        QlPrjCoordSys second, third;
        second.FromXML(prj.ToXML(0), 0);
        const std::string text = Xml(second);
        third.FromXML(QlString(text), 0);
        if (Xml(third) != text)
            __builtin_trap();
        prj.ToXML(20031211);
        Record(prj);
        break;
    }
    case 2:
        RecordRoundTrip<QlPrjCoordSys>(std::vector<unsigned char>(rest.begin(), rest.end()));
        break;
    default:
        RecordRoundTrip<QlGeoCoordSys>(std::vector<unsigned char>(rest.begin(), rest.end()));
        break;
    }
    return 0;
}
