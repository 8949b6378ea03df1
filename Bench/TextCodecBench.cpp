// Charset conversion of texts from 1 KB to 1 MB: GB18030 to UTF-8, to the
// wide string and to the stored UCS-2 form.
#include "Base/QlStringUCS2LE.h"
#include "Base/QlStringW.h"
#include "Base/QlTextCodec.h"

#include <benchmark/benchmark.h>

using namespace Qel;

namespace {

// The appended piece is 13 bytes long, so the loop overshoots and the result is cut back. For 1024
// bytes, 79 pieces give 1027 and the cut falls after the "1" of the last piece. A new size should
// not leave a remainder of 5 or 7 when divided by 13, as that cut would split a two-byte
// character.
QlString MixedText(int bytes)
{
    QlString text;
    while (text.GetLength() < bytes)
        text += "abc \xd6\xd0\xce\xc4 123 ";  // ASCII and two Chinese characters
    return text.Left(bytes - bytes % 16);
}

void BM_ConvertToUtf8(benchmark::State& state)
{
    const QlString text = MixedText(static_cast<int>(state.range(0)));
    QlTextCodec codec(QlTextCodec::UTF8Charset, QlTextCodec::DefaultCharset);
    QlString out;
    for (auto _ : state) {
        // The codec and the output string are made before the loop, so their construction stays
        // outside the measured time.
        codec.Convert(out, text);
        benchmark::DoNotOptimize(out.Cstr());
    }
    state.SetBytesProcessed(state.iterations() * text.GetLength());
}

void BM_WideRoundTrip(benchmark::State& state)
{
    const QlString text = MixedText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const QlStringW wide(text);
        benchmark::DoNotOptimize(wide.ToString(QlTextCodec::DefaultCharset).GetLength());
    }
    // The source length counts once per iteration, although the text is converted both ways.
    state.SetBytesProcessed(state.iterations() * text.GetLength());
}

void BM_Ucs2(benchmark::State& state)
{
    const QlString text = MixedText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const QlStringUCS2LE ucs2(text, QlTextCodec::DefaultCharset);
        benchmark::DoNotOptimize(ucs2.GetLength());
    }
    state.SetBytesProcessed(state.iterations() * text.GetLength());
}

}  // namespace

BENCHMARK(BM_ConvertToUtf8)->Range(1 << 10, 1 << 20);
BENCHMARK(BM_WideRoundTrip)->Range(1 << 10, 1 << 20);
BENCHMARK(BM_Ucs2)->Range(1 << 10, 1 << 20);
BENCHMARK_MAIN();
