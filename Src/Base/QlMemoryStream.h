// QlMemoryStream: a stream over a memory block, either one the stream
// allocates and grows as it is written (the usual way to build a blob) or one
// the caller hands in for reading or writing in place.
#pragma once

#include "QlStream.h"

namespace Qel {

class VRBASE_API QlMemoryStream : public QlStream {
public:
    QlMemoryStream() = default;
    ~QlMemoryStream() override;

    // Without a buffer, size zero-filled bytes are allocated and owned; a
    // caller's buffer is used in place and never grows. The growth step of an
    // owned buffer becomes size. In load the whole buffer is readable;
    // otherwise the stream starts empty.
    unsigned char Open(QlStreamDirection direction, unsigned int size, unsigned char* buffer = nullptr);
    unsigned char Close() override;
    unsigned char SetPosition(long long offset, QlWhence whence) override;

    // The buffer start (null when closed).
    virtual unsigned char* GetData() const;

    // Hands the whole buffer (GetSpace bytes, possibly more than written) to
    // the caller, who frees it with qlfree; the stream then holds none.
    void TakeBuffer(unsigned char*& data, unsigned int& size);
    // The stream frees its own block and owns data (from the C heap) instead.
    void GiveBuffer(unsigned char* data, unsigned int size);

protected:
    unsigned int WriteBuffer(unsigned int n) override;
    unsigned int ReadBuffer(unsigned int n) override;
    void SetSignLoadSave(int sign) override;
    unsigned long long BytesLeft() const override;

private:
    static constexpr unsigned int DefaultStep = 1024;

    int m_lastSign = 0;
    unsigned int m_step = DefaultStep;
};

}  // namespace Qel
