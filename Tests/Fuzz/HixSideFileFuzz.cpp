// Projection side files of the image-tile provider from arbitrary bytes: an
// input whose first byte is '<' is written as the XML side file, any other
// as the PRJ side file, and read by OpenPrjFile. A PRJ file that loads is
// saved as the XML side file, which must read back to the same system.
#include "HixEngine/QlHixDataSource.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace Qel;

namespace {

const std::string& HixSideFuzzFolder()
{
    static const std::string folder = [] {
        char name[] = "/tmp/hixsidefuzzXXXXXX";
        if (!::mkdtemp(name))
            abort();
        return std::string(name) + "/";
    }();
    return folder;
}

void HixSideFuzzWrite(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        abort();
    if (size)
        std::fwrite(data, 1, size, out);
    std::fclose(out);
}

std::string HixSideFuzzXml(const QlPrjCoordSys& system)
{
    QlPrjCoordSys copy(system);
    return copy.ToXML(0).Cstr();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = HixSideFuzzFolder();
    ::unlink((folder + "f.xml").c_str());
    ::unlink((folder + "f.prj").c_str());
    const bool xml = size && data[0] == '<';
    HixSideFuzzWrite(folder + (xml ? "f.xml" : "f.prj"), data, size);
    QlHixDataSource source;
    source.GetConnectionInfo().m_strServer = (folder + "f.hix").c_str();
    if (!source.OpenPrjFile() || xml)
        return 0;
    const std::string read = HixSideFuzzXml(source.GetPrjCoordSys());
    if (!source.SaveInfo())
        abort();
    QlHixDataSource again;
    again.GetConnectionInfo().m_strServer = (folder + "f.hix").c_str();
    if (!again.OpenPrjFile() || HixSideFuzzXml(again.GetPrjCoordSys()) != read)
        abort();
    return 0;
}
