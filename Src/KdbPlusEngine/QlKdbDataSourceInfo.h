// QlKdbDataSourceInfo: the file database's own record (kind 2001) in
// "KdbInfo"/"Info": its version and its description.
//
// The image, little-endian: u32 0, u32 version, u32 password check (0 when
// the data source has no password or the file is older than the check,
// KdbCipher::CheckOf), u32 10000, u32 10000, u32 n, then the n bytes of the description in the current charset without
// terminator. A record of at most 20 bytes has an empty description; the
// description is read up to its first zero byte and never past the image.
#pragma once

#include <vector>

#include "Base/QlString.h"
#include "KdbRecordHead.h"

namespace Qel {

class KdbReader;
class KdbWriter;

class QlKdbDataSourceInfo {
public:
    // Bytes before the description's length.
    static constexpr unsigned int FixedSize = 20;
    // The version of a new record, and the one every data source sets.
    static constexpr int NewVersion = 2001;
    static constexpr int SourceVersion = 5000;

    // Version 2001, an empty description.
    QlKdbDataSourceInfo();
    virtual ~QlKdbDataSourceInfo();
    QlKdbDataSourceInfo(const QlKdbDataSourceInfo&) = default;
    QlKdbDataSourceInfo& operator=(const QlKdbDataSourceInfo&) = default;

    // {0, 2001, 0, image size}.
    KdbRecordHead GetHead() const;
    int GetVersion() const;
    void SetVersion(int version);
    unsigned int GetPasswordCheck() const;
    void SetPasswordCheck(unsigned int check);
    // Tagged with the current charset.
    QlString GetDescription() const;
    // The image becomes the 20 fixed bytes, the new length and the text,
    // converted into the current charset.
    void SetDescription(const QlString& description);

    // The image of size bytes from in (the size a head gave). False, logged,
    // with the record unchanged, for fewer than 20 bytes or more than in
    // holds.
    bool Read(KdbReader& in, unsigned int size);
    // Head, then image.
    void Write(KdbWriter& out) const;

    const unsigned char* GetImage() const { return m_image.data(); }
    unsigned int GetImageSize() const { return static_cast<unsigned int>(m_image.size()); }
    bool IsModified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }

private:
    std::vector<unsigned char> m_image;
    bool m_modified = false;
};

}  // namespace Qel
