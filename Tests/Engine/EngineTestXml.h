// The documents of the engine's XML forms as the tests compare them.
#pragma once

#include <string>

namespace EngineTest {

// The markup writes "\n" or "\r\n" between elements: compared with "\n".
inline std::string Lf(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != '\r')
            out += c;
    return out;
}

}  // namespace EngineTest
