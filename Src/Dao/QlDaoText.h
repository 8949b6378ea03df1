// QlDaoText: text crosses into SQLite as UTF-8 and comes back in the
// caller's charset.
#pragma once

#include "Base/QlString.h"

#include <string>

namespace Qel {

class QlDaoText {
public:
    // The bytes of text, converted from its charset tag to UTF-8. Throws
    // QlDaoException (InvalidArgument) when the bytes are not valid in that
    // charset.
    static std::string ToUtf8(const QlString& text);
    // Throws as ToUtf8 does for text it would refuse.
    static void Check(const QlString& text);
    // ASCII in a charset that has it as itself: its bytes are its UTF-8.
    static bool IsPlain(const QlString& text);
    // UTF-8 bytes as a string of the given charset; bytes that do not convert
    // throw QlDaoException (TypeConversion).
    static QlString FromUtf8(const char* utf8, int length, int charset);
    // UTF-8 bytes that are text of charset as they stand.
    static bool IsPlainUtf8(const char* utf8, int length, int charset);
    static QlString FromUtf8(const std::string& utf8, int charset)
    {
        return FromUtf8(utf8.data(), int(utf8.size()), charset);
    }
    // A string tagged UTF-8 holding these bytes.
    static QlString Utf8(const std::string& utf8);
    // ASCII case-insensitive equality, as the database compares names.
    static bool SameName(const std::string& a, const std::string& b);
    static std::string Lower(const std::string& name);
};

}  // namespace Qel
