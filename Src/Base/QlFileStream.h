// QlFileStream: a stream over a binary file with a buffer of a chosen size.
#pragma once

#include "QlStream.h"

namespace Qel {

class VRBASE_API QlFileStream : public QlStream {
public:
    QlFileStream() = default;
    ~QlFileStream() override;

    // Load opens the file read-only (status 4 when it cannot); store creates
    // or truncates it, read and write creates it when missing (status 3 when
    // either cannot). The buffer holds bufferSize bytes.
    unsigned char Open(const char* path, QlStreamDirection direction, unsigned int bufferSize);
    unsigned char IsOpen() const { return m_handle >= 0; }
    unsigned char Close() override;
    unsigned char SetPosition(long long offset, QlWhence whence) override;
    // The file's size, pending writes included (they are flushed first).
    unsigned long long GetLength() override;

protected:
    unsigned int WriteBuffer(unsigned int n) override;
    unsigned int ReadBuffer(unsigned int n) override;
    void SetSignLoadSave(int sign) override;
    unsigned long long BytesLeft() const override;

private:
    // The buffer holds bytes to write (store, or read and write after a write).
    bool Writing() const;

    int m_lastSign = 0;
    int m_handle = -1;
};

}  // namespace Qel
