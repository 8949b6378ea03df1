// The size of the tests that repeat costly work: a kill at every write of a
// script, long random loops. The everyday run (CI's) takes a sample that
// still reaches every kind of case; the full run takes all of them. The full
// run is the CTest label "full" (ctest -L full), which sets QL_TEST_FULL.
#pragma once

#include <cstdlib>

namespace QlTest {

inline bool FullSize()
{
    const char* v = std::getenv("QL_TEST_FULL");
    return v && *v && *v != '0';
}

// Kill tests try every KillStride()-th write.
inline long long KillStride()
{
    return FullSize() ? 1 : 4;
}

// A loop of n random cases runs Cases(n) of them.
inline int Cases(int n)
{
    return FullSize() || n < 8 ? n : n / 4;
}

}  // namespace QlTest
