// Charset conversion through glibc's iconv.
#include "QlPlatform.h"

#include <iconv.h>

namespace Qel {
namespace Platform {

void* ConverterOpen(const char* to, const char* from)
{
    if (!to || !from)
        return NoConverter();
    const iconv_t cd = iconv_open(to, from);
    return cd == reinterpret_cast<iconv_t>(-1) ? NoConverter() : static_cast<void*>(cd);
}

void ConverterClose(void* converter)
{
    if (converter != NoConverter())
        iconv_close(static_cast<iconv_t>(converter));
}

size_t ConverterRun(void* converter, const char* input, size_t inputLength, char* output,
                    size_t outputSize, size_t& inputLeft)
{
    char* in = const_cast<char*>(input);
    char* out = output;
    size_t outLeft = outputSize;
    inputLeft = inputLength;
    if (converter == NoConverter())
        return 0;
    const iconv_t cd = static_cast<iconv_t>(converter);
    iconv(cd, &in, &inputLeft, &out, &outLeft);
    // Stateful converters (CP1258 holds back a character that a combining
    // mark might follow) write what they hold back, and every conversion
    // starts from the initial state.
    if (inputLeft == 0)
        iconv(cd, nullptr, nullptr, &out, &outLeft);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return outputSize - outLeft;
}

}  // namespace Platform
}  // namespace Qel
