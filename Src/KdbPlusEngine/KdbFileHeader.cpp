/*
 * Builds, checks and converts the 16-byte header of the database's logical files. The factory
 * methods fix magic, version and flag for each kind of file; Save and Load map the fields to
 * bytes.
 */
#include "KdbFileHeader.h"

#include <cstring>

#include "KdbBytes.h"
#include "KdbReader.h"
#include "KdbRecordHead.h"

namespace Qel {

KdbFileHeader::KdbFileHeader(const char* text, uint32_t v, uint32_t f, uint32_t c) : version(v), flag(f), count(c)
{
    // The array starts zeroed, so a shorter text such as "AB" gives 'A', 'B', 0, 0.
    for (int i = 0; i < 4 && text && text[i]; ++i)
        magic[i] = text[i];
}

KdbFileHeader KdbFileHeader::SourceInfo()
{
    return KdbFileHeader("VnSI", BaseVersion, 1, 0);
}

KdbFileHeader KdbFileHeader::DatasetInfo()
{
    return KdbFileHeader("VnDI", DatasetVersion, 1, 0);
}

KdbFileHeader KdbFileHeader::Metadata(uint32_t n)
{
    return KdbFileHeader("VnMD", DatasetVersion, 1, n);
}

KdbFileHeader KdbFileHeader::Geometry(uint32_t n)
{
    return KdbFileHeader("VnGM", DatasetVersion, 1, n);
}

KdbFileHeader KdbFileHeader::IndexTree()
{
    // Index uses the same magic and version; the flag, 1 here and 0 there, tells the two apart.
    return KdbFileHeader("VnIN", BaseVersion, 1, 2);
}

KdbFileHeader KdbFileHeader::Index(uint32_t n)
{
    return KdbFileHeader("VnIN", BaseVersion, 0, n);
}

bool KdbFileHeader::HasMagic(const char* text) const
{
    // The length test comes first so that memcmp cannot read past a shorter text.
    return text && std::strlen(text) == 4 && std::memcmp(magic, text, 4) == 0;
}

void KdbFileHeader::Save(unsigned char* out) const
{
    std::memcpy(out, magic, 4);
    // BaseVersion 2001999 is 0x1E8C4F and is stored as 4F 8C 1E 00.
    KdbBytes::PutU32(out + 4, version);
    KdbBytes::PutU32(out + 8, flag);
    KdbBytes::PutU32(out + 12, count);
}

void KdbFileHeader::Load(const unsigned char* in)
{
    std::memcpy(magic, in, 4);
    version = KdbBytes::GetU32(in + 4);
    flag = KdbBytes::GetU32(in + 8);
    count = KdbBytes::GetU32(in + 12);
}

bool KdbFileHeader::Read(KdbReader& in)
{
    return KdbRecordHead::ReadValue(in, *this);
}

void KdbFileHeader::Write(KdbWriter& out) const
{
    KdbRecordHead::WriteValue(out, *this);
}

}  // namespace Qel
