// ImportMetadata of arbitrary files into the tests' metadata store (a
// temporary workspace loaded through the manager), then the export of what
// was stored: refusals are fine, crashes and sanitizer reports are not.
// Built from the output folder, where the workspace plug-in lies.
#include "../Engine/Metadata/MetadataTestStore.h"

#include "Engine/QlDataSourceManager.h"
#include "Geometry/QlGeoRegion.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

using namespace Qel;

namespace {

struct Harness {
    Harness()
    {
        source = QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb);
        if (!source || !source->Create())
            std::abort();
        QlDatasetVectorInfo info;
        info.m_strName = "Parcels";
        info.m_nType = QlDataset::Region;
        if (!source->CreateDatasetVector(info) || !meta.OpenStore() || !meta.SetDatasource(source))
            std::abort();
        meta.AddMapping(QlMetadata::EastBL, "east");
        meta.AddMapping(QlMetadata::CreateTime, "created");
        // In memory where there is such a file system: every input is written.
        char shm[] = "/dev/shm/MetadataFuzzXXXXXX";
        char tmp[] = "/tmp/MetadataFuzzXXXXXX";
        char* pattern = ::access("/dev/shm", W_OK) == 0 ? shm : tmp;
        const int fd = mkstemp(pattern);
        if (fd < 0)
            std::abort();
        close(fd);
        path = pattern;
    }
    ~Harness()
    {
        std::remove(path.c_str());
        meta = MetadataTest::StoreMetadata();
        delete source;
    }

    QlDataSource* source = nullptr;
    MetadataTest::StoreMetadata meta;
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness harness;
    FILE* f = std::fopen(harness.path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    QlString file(harness.path.c_str());
    // Odd inputs go through a template merge with the input itself.
    const bool merge = size > 0 && (data[0] & 1);
    QlString templateName;
    if (merge) {
        QlString stored;
        harness.meta.AddTemplateFile(file, templateName, stored);
        harness.meta.SetTemplate(templateName);
    }
    if (harness.meta.ImportMetadata("Parcels", 0, file)) {
        QlString xml;
        harness.meta.GetMetadata("Parcels", 0, xml);
    }
    harness.meta.DeleteMetadata("Parcels", 0);
    if (merge) {
        harness.meta.DeleteTemplateByName(templateName);
        harness.meta.SetTemplate("");
    }
    return 0;
}
