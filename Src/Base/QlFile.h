// QlFile: static helpers for files, folders and paths.
#pragma once

#include "QlArray.h"
#include "QlString.h"
#include "VrBaseApi.h"

namespace Qel {

class VRBASE_API QlFile {
public:
    QlFile() = delete;

    // ---- Files and paths (QlFile.cpp) --------------------------------------

    // ---- Module paths and file search (QlToolkitModule.cpp) ----------------
};

}  // namespace Qel
