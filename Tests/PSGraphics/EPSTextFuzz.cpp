// libFuzzer target: random bytes as texts, font names and dash texts of an
// EPS document; Ghostscript must read every document without error.
#include "QlEPSWriter.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using Qel::QlEPSAttributes;
using Qel::QlEPSWriter;

// Failures to set up the file return 0, as they say nothing about the input; only a failing
// Ghostscript run aborts, which libFuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Pieces split at byte 0: texts, and every third one a font name or dash.
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            pieces.emplace_back();
        } else {
            pieces.back() += static_cast<char>(data[i]);
        }
    }
    char path[] = "/tmp/qleps-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return 0;
    }
    close(fd);
    QlEPSWriter w;
    if (!w.Open(path, 0, 0, 1000, 1000, false)) {
        std::remove(path);
        return 0;
    }
    float y = 950;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string& p = pieces[i];
        // Going through unsigned char keeps bytes above 127 in the range 128 to 255; a signed char
        // would turn them into huge values. The low bit also switches the outline.
        const unsigned int align = p.empty() ? 0 : static_cast<unsigned char>(p[0]);
        switch (i % 3) {
        case 0:
            w.PrintText(10, y, static_cast<float>(i * 7), p.c_str(),
                        QlEPSAttributes().TextAlign(align).Outline(align & 1).PatternBackground(0, 0, 1));
            break;
        case 1:
            w.PrintText(10, y, 0, "font", QlEPSAttributes().Font(p.c_str(), 20));
            w.FillTextBox(10, y, p.c_str(), QlEPSAttributes().Color(0.5f, 0.5f, 0.5f));
            break;
        default:
            w.DrawRectangle(10, y, 100, 20, QlEPSAttributes().Dash(p.c_str(), 0));
            break;
        }
        // Steps down from 950 to 30 and then starts again at the top, so long inputs stay on the
        // 1000-unit page.
        y = y < 50 ? 950 : y - 40;
    }
    w.Finalize();
    const std::string cmd = std::string("gs -q -dSAFER -dBATCH -dNOPAUSE -dNODISPLAY '") + path + "' >/dev/null 2>&1";
    // gs must be on the path: the shell's status for a missing command is not 0 either and would
    // abort.
    const int status = std::system(cmd.c_str());
    std::remove(path);
    if (status != 0) {
        std::abort();
    }
    return 0;
}
