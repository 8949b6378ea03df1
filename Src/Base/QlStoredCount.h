// The byte count stored before a text. Internal to the base library.
#pragma once

namespace Qel {

class QlStream;

namespace Detail {

// Reads the count; false when it cannot be read.
bool LoadByteCount(QlStream& stream, unsigned int& count);

// Whether the stream can still deliver count bytes. A corrupt count fails the
// stream (logged) before anything is allocated for it.
bool ByteCountFits(QlStream& stream, unsigned int count);

}  // namespace Detail
}  // namespace Qel
