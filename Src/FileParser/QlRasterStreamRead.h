// File access shared by the raster codecs. A file stream reports the end of
// the file on the read that takes its last bytes; the reads here count such
// a read as whole, since the bytes it asked for were there.
#pragma once

#include "Base/QlFile.h"
#include "Base/QlFileStream.h"

namespace Qel {

// n bytes from the current position into data; false (nothing promised
// about data) when the stream cannot deliver them all.
inline bool QlRasterStreamRead(QlFileStream& stream, unsigned char* data, unsigned int n)
{
    if (stream.GetStatus() == QlStreamReadError)
        stream.SetError(QlStreamOK);
    // A read that takes its bytes moves the position by n, whatever the
    // status it leaves.
    const unsigned long long start = stream.GetPosition();
    stream.Load(data, n);
    const bool whole = stream.GetPosition() == start + n;
    if (whole && stream.GetStatus() == QlStreamReadError)
        stream.SetError(QlStreamOK);
    return whole && stream.GetStatus() == QlStreamOK;
}

// Moves to offset from the start of the file.
inline bool QlRasterStreamSeek(QlFileStream& stream, unsigned long long offset)
{
    if (stream.GetStatus() == QlStreamReadError)
        stream.SetError(QlStreamOK);
    return stream.SetPosition(static_cast<long long>(offset), QlSeekBegin) != 0;
}

// A writer replaces the file at path by a new one: the old file is removed
// first rather than truncated, so that closing the new one does not wait for
// the file system to write out the old one's pages.
inline void QlFileRasterReplace(const QlString& path)
{
    if (QlFile::IsExist(path))
        QlFile::Delete(path);
}

}  // namespace Qel
