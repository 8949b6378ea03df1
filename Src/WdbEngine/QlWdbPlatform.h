// QlWdbPlatform: the provider's calls on the system: the private folder of
// a scratch store and its removal.
#pragma once

#include "Base/QlString.h"

namespace Qel {

class QlWdbPlatform {
public:
    // A new folder, mode 0700, in the temporary folder; empty on failure.
    static QlString MakePrivateFolder();
    // The folder's files (SQLite's side files among them), then the folder.
    static bool RemoveFolder(const QlString& folder);
};

}  // namespace Qel
