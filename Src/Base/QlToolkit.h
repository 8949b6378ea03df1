// QlToolkit: static helpers without instances.
//
// Character classes, small numeric tests and angle normalisation live in
// QlToolkit.cpp; the other groups of members are declared below in their own
// sections and defined in their own source files.
#pragma once

#include "VrBaseApi.h"

namespace Qel {

class VRBASE_API QlToolkit {
public:
    QlToolkit() = delete;

    // ---- Character classes, numeric tests, angles (QlToolkit.cpp) ---------
    static int RoundLong(double x);
    static bool InRange(int v, int low, int high);
    static bool InRange(const void* p, const void* low, const void* high);
    static bool IsSpaceChar(char c);
    static bool IsSpaceChar(wchar_t c);
    static bool IsDigit(char c);
    static bool IsHexDigit(char c);
    static bool IsBigLetter(char c);
    static bool IsLittleLetter(char c);
    static bool IsLeadByte(char c);
    static bool IsAscii(unsigned short c);
    static void AdjustAngle(double& degrees);
    static void AdjustRadian(double& radians);

    // ---- Toolkit helpers (QlToolkitHelpers.cpp) ----------------------------

    // ---- Modules and system queries (QlToolkitModule.cpp) ------------------
};

}  // namespace Qel
