/*
 * Holds the data source's record as its raw byte image and lets the getters and setters work
 * directly on offsets in it, so that bytes without an accessor survive a read and a write. Setters
 * mark the record as modified; Read and Write leave that mark alone, so the owner has to clear it.
 */
#include "QlKdbDataSourceInfo.h"

#include <algorithm>
#include <cstring>

#include "Base/QlToolkit.h"
#include "KdbBytes.h"
#include "KdbReader.h"

namespace Qel {

namespace {

// Offset of the description's length.
const unsigned int kLength = QlKdbDataSourceInfo::FixedSize;

}  // namespace

QlKdbDataSourceInfo::QlKdbDataSourceInfo() : m_image(kLength + 4, 0)
{
    KdbBytes::PutU32(&m_image[4], NewVersion);
    KdbBytes::PutU32(&m_image[12], 10000);
    KdbBytes::PutU32(&m_image[16], 10000);
}

QlKdbDataSourceInfo::~QlKdbDataSourceInfo() = default;

KdbRecordHead QlKdbDataSourceInfo::GetHead() const
{
    return KdbRecordHead(0, KdbRecordHead::DataSourceInfoKind, 0, GetImageSize());
}

int QlKdbDataSourceInfo::GetVersion() const
{
    return KdbBytes::GetI32(&m_image[4]);
}

void QlKdbDataSourceInfo::SetVersion(int version)
{
    KdbBytes::PutI32(&m_image[4], version);
    m_modified = true;
}

unsigned int QlKdbDataSourceInfo::GetPasswordCheck() const
{
    return KdbBytes::GetU32(&m_image[8]);
}

void QlKdbDataSourceInfo::SetPasswordCheck(unsigned int check)
{
    KdbBytes::PutU32(&m_image[8], check);
    m_modified = true;
}

QlString QlKdbDataSourceInfo::GetDescription() const
{
    QlString text;
    text.SetCharset(QlToolkit::GetCurCharset());
    if (m_image.size() < kLength + 4)
        return text;
    const size_t held = m_image.size() - (kLength + 4);
    // The stored length is limited to the bytes really there: a 30-byte image announcing 50 yields
    // at most 6, since 24 come before the text.
    const size_t n = std::min<size_t>(KdbBytes::GetU32(&m_image[kLength]), held);
    const unsigned char* start = &m_image[kLength + 4];
    const size_t length = std::find(start, start + n, 0) - start;
    text.Append(reinterpret_cast<const char*>(start), static_cast<int>(length));
    return text;
}

void QlKdbDataSourceInfo::SetDescription(const QlString& description)
{
    QlString text = description;
    const int charset = QlToolkit::GetCurCharset();
    // Converted before the length is taken, because the number of bytes can differ between
    // charsets.
    if (text.GetCharset() != charset)
        text.ChangeCharset(charset);
    const unsigned int n = static_cast<unsigned int>(text.GetLength());
    // This also gives a short image that was read its full length field; the 20 fixed bytes are
    // kept.
    m_image.resize(kLength + 4 + n);
    KdbBytes::PutU32(&m_image[kLength], n);
    if (n)
        std::memcpy(&m_image[kLength + 4], text.Cstr(), n);
    m_modified = true;
}

bool QlKdbDataSourceInfo::Read(KdbReader& in, unsigned int size)
{
    if (size < kLength) {
        KdbRecordHead::LogWrongSize();
        return false;
    }
    KdbRecordHead head(0, KdbRecordHead::DataSourceInfoKind, 0, size);
    // Tested before the buffer is allocated, so that a damaged size cannot ask for memory the
    // input could never fill.
    if (!head.ImageFits(in))
        return false;
    std::vector<unsigned char> image(size);
    if (!KdbRecordHead::ReadImage(in, image.data(), size))
        return false;
    // Kept as it is: one of 20 to 23 bytes has no complete length and so no
    // description.
    m_image.swap(image);
    return true;
}

void QlKdbDataSourceInfo::Write(KdbWriter& out) const
{
    // The head takes its size from the current image, so both agree after the description has
    // changed length.
    GetHead().Write(out);
    out.Write(m_image.data(), GetImageSize());
}

}  // namespace Qel
