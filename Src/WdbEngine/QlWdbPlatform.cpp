#include "QlWdbPlatform.h"

#include "Base/QlFile.h"

#include <dirent.h>
#include <string>
#include <unistd.h>

namespace Qel {

QlString QlWdbPlatform::MakePrivateFolder()
{
    std::string base = QlFile::GetTemporaryPath().StdString();
    if (base.empty())
        base = "/tmp";
    if (base.back() != '/')
        base += '/';
    std::string pattern = base + "QlWdbXXXXXX";
    if (!::mkdtemp(&pattern[0]))
        return QlString();
    return QlString(pattern.c_str());
}

bool QlWdbPlatform::RemoveFolder(const QlString& folder)
{
    const std::string path = folder.StdString();
    if (path.empty())
        return false;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ::unlink((path + "/" + name).c_str());
        }
        ::closedir(dir);
    }
    return ::rmdir(path.c_str()) == 0;
}

}  // namespace Qel
