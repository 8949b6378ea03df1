// Reads arbitrary bytes as a connection document: the first byte chooses the
// version and the base path, the rest is the document. What the reader
// accepts must save and read back to the same document.
#include "Engine/QlDsConnection.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const int kVersions[] = {0, 20050302, 20050303, 20050304};
    static const char* const kBases[] = {"", "/data/maps/doc.xml", "C:\\Docs\\map.xml", "doc.xml"};
    const int version = kVersions[data[0] & 3];
    const char* base = kBases[(data[0] >> 2) & 3];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    Qel::QlDsConnection record;
    if (!record.FromXML(text.c_str(), version, base))
        return 0;
    const Qel::QlString saved = record.ToXML(version, base);
    Qel::QlDsConnection again;
    if (!again.FromXML(saved, version, base))
        std::abort();
    if (again.ToXML(version, base) != saved)
        std::abort();
    return 0;
}
