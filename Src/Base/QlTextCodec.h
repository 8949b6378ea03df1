// QlTextCodec: charset numbers, their converter names, and conversion of
// byte strings between charsets.
#pragma once

#include "QlString.h"
#include "VrBaseApi.h"

namespace Qel {

class VRBASE_API QlTextCodec {
public:
    // Windows character-set numbers, extended by 250 to 254 for Unicode forms.
    enum Charset : int32_t {
        DefaultCharset = 1,
        MacCharset = 77,
        ShiftJisCharset = 128,
        HangulCharset = 129,
        JohabCharset = 130,
        GB2312Charset = 134,
        ChineseBig5Charset = 136,
        GreekCharset = 161,
        TurkishCharset = 162,
        VietnameseCharset = 163,
        HebrewCharset = 177,
        ArabicCharset = 178,
        BalticCharset = 186,
        RussianCharset = 204,
        ThaiCharset = 222,
        EastEuropeCharset = 238,
        UTF8Charset = 250,
        UCS2LECharset = 251,
        UCS2BECharset = 252,
        UCS4LECharset = 253,
        UCS4BECharset = 254,
        OemCharset = 255
    };

    QlTextCodec() = default;
    QlTextCodec(Charset to, Charset from);
    QlTextCodec(const QlString& to, const QlString& from);
    ~QlTextCodec();
    QlTextCodec(const QlTextCodec&) = delete;
    QlTextCodec& operator=(const QlTextCodec&) = delete;

    void Close();
    bool IsOpen() const;
    bool Open(Charset to, Charset from);
    bool Open(const QlString& to, const QlString& from);

    // Converts all input bytes at once; false (out untouched) when the
    // codec is closed or the input is invalid or truncated.
    bool Convert(QlString& out, const QlString& in);
    bool Convert(QlString& out, const char* in, int length);

    static QlString GetCharsetName(Charset charset);
    static Charset GetCharset(const QlString& name);

private:
    void* m_converter = reinterpret_cast<void*>(~uintptr_t(0));
};

}  // namespace Qel
