// QlToolkit: static helpers without instances.
//
// Character classes, small numeric tests and angle normalisation live in
// QlToolkit.cpp; the other groups of members are declared below in their own
// sections and defined in their own source files.
#pragma once

#include "QlString.h"
#include "QlTextCodec.h"
#include "VrBaseApi.h"

#include <cstdint>

namespace Qel {

// Pixel formats of images (the number is the format's code, not its bits).
enum PixelFormat {
    IPF_MONO = 1,
    IPF_FBIT = 4,
    IPF_BYTE = 8,
    IPF_TBYTE = 16,
    IPF_RGB = 24,
    IPF_RGBA = 32,
    IPF_TRGB = 48,
    IPF_LONGLONG = 64,
    IPF_LONG = 320,
    IPF_FLOAT = 3200,
    IPF_DOUBLE = 6400
};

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
    // Bits per pixel of a pixel format; 0 for an unknown value.
    static int GetBitCount(PixelFormat format);
    // The new semi-axes of an ellipse rotated by an angle whose frame is
    // scaled by scaleX and scaleY.
    static double XRotateResize(double length, double cosAngle, double sinAngle, double scaleX, double scaleY);
    static double YRotateResize(double length, double cosAngle, double sinAngle, double scaleX, double scaleY);
    // delta added to red, green and blue, each clamped to 0..255; alpha 0.
    static unsigned int Brightness(unsigned int colour, int delta);
    // c + round((c - 127) * percent / 100) per channel, clamped; alpha 0.
    static unsigned int Contrast(unsigned int colour, int percent);
    // The XML declaration naming the ANSI charset, without a line break.
    static QlString GetXmlFileHeader();
    static QlString AdjustXmlString(QlString text, int);
    // Trims text of " \r\n\t", splits it at every byte of outerSeparators and
    // each piece at every byte of innerSeparators (no empty pieces) into parts.
    // False for an empty text, which leaves parts untouched.
    static bool SlipString(QlString& text, QlArray<QlString>& parts, QlString outerSeparators,
                           QlString innerSeparators);


    // ---- Modules and system queries (QlToolkitModule.cpp) ------------------
    // Figures in kilobytes: physical memory, and the page file beyond it.
    struct MemoryStatus {
        int32_t availablePhysical;
        int32_t totalPhysical;
        int32_t availablePageFile;
        int32_t totalPageFile;
    };

    static void* LoadDll(const QlString& name);
    static void* GetProcAddress(void* module, const QlString& name);
    static bool FreeDll(void* module);
    static int GetCurProcessId();
    // The charset of the ANSI code page.
    static QlTextCodec::Charset GetCurCharset();
    // The ANSI code page: the setting "AnsiCodePage" of "qel.xml" (shipped as
    // 65001, UTF-8; 936 and the other Windows code pages are values of it),
    // read on first use; 65001 where the setting is missing or not a number.
    // SetAnsiCodePage changes it for the process; 0 reads the setting again.
    static int GetAnsiCodePage();
    static void SetAnsiCodePage(int codePage);
    static unsigned GetScreenSize(int index);
    static unsigned GetScreenSizeFromMemory(int index);
    static unsigned GetAvailablePhysicalMemory();
    static bool GetMemoryStatus(MemoryStatus& status);

private:
    static void SaveScreenSize(int index, unsigned value);

public:
};

}  // namespace Qel
