// KdbReader and KdbWriter: where the file database's stored records are read
// from and written to: a logical file of the compound file (from its current
// position), or bytes in memory.
#pragma once

#include <vector>

namespace Qel {

class QlFileLogical;

class KdbReader {
public:
    // Reads the file from its position on.
    explicit KdbReader(QlFileLogical& file);
    // Reads size bytes at data, which outlive the reader.
    KdbReader(const unsigned char* data, unsigned int size);

    // Bytes a read can still take.
    unsigned int Left() const;
    // The next n bytes into out; false, with nothing taken, when fewer are
    // left.
    bool Read(void* out, unsigned int n);
    bool Skip(unsigned int n);

private:
    QlFileLogical* m_file = nullptr;
    const unsigned char* m_data = nullptr;
    unsigned int m_size = 0;
    unsigned int m_at = 0;
};

class KdbWriter {
public:
    // Writes into the file from its position on.
    explicit KdbWriter(QlFileLogical& file);
    // Appends to bytes.
    explicit KdbWriter(std::vector<unsigned char>& bytes);

    void Write(const void* data, unsigned int n);

private:
    QlFileLogical* m_file = nullptr;
    std::vector<unsigned char>* m_bytes = nullptr;
};

}  // namespace Qel
