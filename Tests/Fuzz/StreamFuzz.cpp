// Typed reads, seeks and string reads on a memory stream over arbitrary
// bytes, driven by the input itself; every value read is written to a
// read-and-write stream and must read back the same.
#include "Base/QlMemoryStream.h"
#include "Base/QlString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Qel;

// The input drives its own test: its head is a list of operations, its tail the body they read
// from or seek in. Each value read is appended to a second stream, until the operations or the
// body run out. That stream is then rewound, loaded in one call as plain bytes, and compared with
// its own buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // With 10 bytes and data[0] = 12, ops is 4: bytes 1 to 3 are operations, bytes 4 to 9 the
    // body, which so always keeps one byte.
    const size_t ops = data[0] % (size - 1) + 1;
    std::vector<unsigned char> body(data + 1 + ops - 1, data + size);
    body.push_back(0);
    QlMemoryStream in, out;
    in.Open(QlStreamLoad, static_cast<unsigned int>(body.size() - 1), body.data());
    out.Open(QlStreamReadWrite, 16);
    for (size_t i = 1; i < ops && !in.IsEOF(); ++i) {
        const unsigned char op = data[i];
        switch (op % 6) {
        case 0: {
            unsigned int v = 0;
            in >> v;
            out << v;
            break;
        }
        case 1: {
            double v = 0;
            in >> v;
            out << v;
            break;
        }
        case 2: {
            QlString text("keep");
            in >> text;
            out << text;
            break;
        }
        case 3: {
            short v[3] = {};
            in.Load(v, 3);
            out.Save(v, 3);
            break;
        }
        case 4:
            // The signed byte gives steps of -21 to 20: 250 is -6, one byte back.
            in.SetPosition(static_cast<signed char>(op) / 6, QlSeekCurrent);
            break;
        default: {
            long long v = 0;
            in >> v;
            out << v;
            break;
        }
        }
    }
    const unsigned long long written = out.GetLength();
    if (out.GetStatus() != QlStreamOK || !out.SetPosition(0, QlSeekBegin))
        abort();
    // The spare byte keeps the buffer non-empty when nothing was written.
    std::vector<unsigned char> back(static_cast<size_t>(written) + 1);
    out.Load(back.data(), static_cast<unsigned int>(written));
    if (out.GetStatus() != QlStreamOK || std::memcmp(back.data(), out.GetData(), written) != 0)
        abort();
    return 0;
}
