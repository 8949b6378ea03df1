// Reading the error ring of the configuration tests.
#pragma once

#include "Base/QlErrorObj.h"

#include <string>
#include <vector>

namespace PrjTest {

// The messages of the ring's entries with that id.
inline std::vector<std::string> Logged(unsigned int id)
{
    std::vector<std::string> found;
    const Qel::QlErrorObj& errors = Qel::QlErrorObj::GetInstance();
    for (int i = 0; i < errors.GetCount(); ++i) {
        const Qel::QlErrorObj::ErrorInfo entry = errors.GetAt(i);
        if (entry.m_nErrorCode == id)
            found.push_back(entry.m_strMessage.StdString() + " @" + entry.m_strCodeFile.StdString());
    }
    return found;
}

}  // namespace PrjTest
