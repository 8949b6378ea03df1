// Reads arbitrary bytes as a query definition document: the first byte
// chooses the version, the rest is the document. What the reader accepts
// must save, read back and save again to the same document. Geometries the
// reader makes belong to the caller and are deleted here.
#include "Engine/QlQueryDef.h"
#include "Geometry/QlGeometry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const int kVersions[] = {0, 20050302, 20050303, 20050304};
    const int version = kVersions[data[0] & 3];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    Qel::QlQueryDef record;
    if (!record.FromXML(text.c_str(), version))
        return 0;
    std::unique_ptr<Qel::QlGeometry> geometry(record.m_pGeometry);
    const Qel::QlString saved = record.ToXML(version);
    Qel::QlQueryDef again;
    if (!again.FromXML(saved, version))
        std::abort();
    std::unique_ptr<Qel::QlGeometry> geometryAgain(again.m_pGeometry);
    if (again.ToXML(version) != saved)
        std::abort();
    return 0;
}
