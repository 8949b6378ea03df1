/*
 * Both classes serve a file or memory behind one interface, and whether m_file is set picks the
 * branch. File access moves the file's own position, while memory reads advance m_at. Read and
 * Skip test Left first, so a refused call moves nothing.
 */
#include "KdbReader.h"

#include <cstring>

#include "CompoundFile/QlFileLogical.h"

namespace Qel {

KdbReader::KdbReader(QlFileLogical& file) : m_file(&file) {}

// Null data counts as size 0, so m_at never runs over it.
KdbReader::KdbReader(const unsigned char* data, unsigned int size) : m_data(data), m_size(data ? size : 0) {}

unsigned int KdbReader::Left() const
{
    if (m_file) {
        const unsigned int length = m_file->GetLength(), at = m_file->GetPosition();
        // A position at or past the end gives 0; the unsigned subtraction would otherwise wrap to
        // a huge count.
        return m_file->IsOpen() && at < length ? length - at : 0;
    }
    return m_size - m_at;
}

bool KdbReader::Read(void* out, unsigned int n)
{
    if (n > Left())
        return false;
    if (n == 0)
        return true;
    if (m_file)
        return m_file->Read(out, n) == n;
    std::memcpy(out, m_data + m_at, n);
    m_at += n;
    return true;
}

bool KdbReader::Skip(unsigned int n)
{
    if (n > Left())
        return false;
    if (m_file)
        m_file->Seek(static_cast<int>(m_file->GetPosition() + n), 0);
    else
        m_at += n;
    return true;
}

KdbWriter::KdbWriter(QlFileLogical& file) : m_file(&file) {}

KdbWriter::KdbWriter(std::vector<unsigned char>& bytes) : m_bytes(&bytes) {}

void KdbWriter::Write(const void* data, unsigned int n)
{
    if (n == 0)
        return;
    if (m_file) {
        m_file->Write(data, n);
        return;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    m_bytes->insert(m_bytes->end(), p, p + n);
}

}  // namespace Qel
