/*
 * Turns a save number and a random token into a fixed 40-byte logical file and back, so that a
 * compound file can be matched with its attribute database. A new pair gets its token once from
 * NewToken; later saves call Write with that token unchanged, and opening calls Read and compares
 * both values.
 */
#include "KdbSaveStamp.h"

#include "Base/QlLogFile.h"
#include "CompoundFile/QlFileLogical.h"
#include "CompoundFile/QlFolder.h"
#include "KdbBytes.h"
#include "KdbFileHeader.h"
#include "KdbReader.h"

#include <random>

namespace Qel {

namespace {
const int kMsgBadStamp = 39156;
const KdbFileHeader kHeader("VnSS", KdbFileHeader::BaseVersion, 1, 0);
}  // namespace

const char* const KdbSaveStamp::FileName = "SaveStamp";

std::vector<unsigned char> KdbSaveStamp::NewToken()
{
    std::random_device device;
    std::vector<unsigned char> token(TokenSize);
    // Each draw yields four bytes, lowest first, so 16 bytes take four draws. The second bound of
    // the inner loop matters only if TokenSize stops being a multiple of 4.
    for (unsigned int i = 0; i < TokenSize; i += 4) {
        const unsigned int r = device();
        for (unsigned int k = 0; k < 4 && i + k < TokenSize; ++k)
            token[i + k] = static_cast<unsigned char>(r >> (8 * k));
    }
    return token;
}

bool KdbSaveStamp::Read(QlFolder& folder, bool& present)
{
    present = folder.FindFile(FileName) >= 0;
    if (!present)
        return false;
    QlFileLogical* file = nullptr;
    unsigned char bytes[Size];
    const bool read = folder.OpenFile(FileName, file) && file && file->GetLength() == Size &&
                      file->Read(bytes, Size) == Size;
    if (file)
        file->Close();
    KdbFileHeader header;
    if (read)
        header.Load(bytes);
    // present is already true here, which lets the caller tell a damaged file from a missing one
    // although both return false.
    if (!read || !header.HasMagic("VnSS")) {
        QL_LOG(LogError, kMsgBadStamp);
        return false;
    }
    stamp = uint64_t(KdbBytes::GetU32(bytes + 16)) | (uint64_t(KdbBytes::GetU32(bytes + 20)) << 32);
    token.assign(bytes + 24, bytes + Size);
    return true;
}

bool KdbSaveStamp::Write(QlFolder& folder) const
{
    unsigned char bytes[Size] = {};
    kHeader.Save(bytes);
    KdbBytes::PutU32(bytes + 16, uint32_t(stamp));
    KdbBytes::PutU32(bytes + 20, uint32_t(stamp >> 32));
    // A token shorter than 16 bytes is followed by zeros from the cleared buffer; a longer one is
    // cut.
    for (unsigned int i = 0; i < TokenSize && i < token.size(); ++i)
        bytes[24 + i] = token[i];
    QlFileLogical* file = nullptr;
    if (folder.FindFile(FileName) >= 0 ? !folder.OpenFile(FileName, file) : !folder.CreateNewFile(FileName, file))
        return false;
    if (!file)
        return false;
    file->SeekToBegin();
    file->Write(bytes, Size);
    const bool ok = file->GetLength() == Size;
    file->Close();
    return ok;
}

}  // namespace Qel
