// Speed of the shared transforms: the MDCT at the block lengths codecs use (AC-3's 512 and
// 256, AAC's 2048, and 1920 whose quarter is no power of two) and the complex FFT, each beside
// libavutil's transform of the same length and type, in float.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <random>
#include <vector>

#include "dsp/fft.h"
#include "dsp/mdct.h"

extern "C" {
#include <libavutil/tx.h>
}

namespace {

// Times the project's MDCT and complex FFT next to libavutil's transforms of equal length, all in
// float. Noise gives every benchmark its input from a fixed seed, so the values repeat from run to
// run. Setup through Init or av_tx_init happens before the timed loop, which leaves only the
// transform calls inside it, apart from whatever TransformAny prepares for itself. Items are whole
// transforms, so rates compare only at the same length.
std::vector<float> Noise(size_t n) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1, 1);
    std::vector<float> x(n);
    for (float& v : x)
        v = dist(rng);
    return x;
}

void BM_MdctForward(benchmark::State& state) {
    const LONG n = static_cast<LONG>(state.range(0));
    DSP::CMdct<float> mdct;
    mdct.Init(n);
    // An MDCT yields half as many coefficients as it takes samples: 2048 in, 1024 out.
    std::vector<float> in = Noise(static_cast<size_t>(n)), out(static_cast<size_t>(n / 2));
    for (auto _ : state) {
        mdct.Forward(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MdctForward)->Arg(256)->Arg(512)->Arg(1920)->Arg(2048);

// libavutil's forward MDCT: `n` samples in, n/2 coefficients out (its length is n/2).
void BM_AvTxMdctForward(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    AVTXContext* tx = nullptr;
    av_tx_fn fn = nullptr;
    const float scale = 1.0f;
    // The unaligned flag is needed because a std::vector does not promise the alignment libavutil
    // otherwise expects. On failure the benchmark is skipped before its loop starts.
    if (av_tx_init(&tx, &fn, AV_TX_FLOAT_MDCT, 0, n / 2, &scale, AV_TX_UNALIGNED) < 0) {
        state.SkipWithError("av_tx_init refused the length");
        return;
    }
    std::vector<float> in = Noise(static_cast<size_t>(n)), out(static_cast<size_t>(n / 2));
    for (auto _ : state) {
        // The last argument is a stride in bytes; one float means the coefficients are stored next
        // to each other.
        fn(tx, out.data(), in.data(), sizeof(float));
        benchmark::DoNotOptimize(out.data());
    }
    av_tx_uninit(&tx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AvTxMdctForward)->Arg(256)->Arg(512)->Arg(1920)->Arg(2048);

void BM_FftTransform(benchmark::State& state) {
    const LONG n = static_cast<LONG>(state.range(0));
    CFFT<float> fft;
    // Both calls restart the generator with the same seed, so the real and imaginary parts begin
    // identical.
    std::vector<float> re = Noise(static_cast<size_t>(n)), im = Noise(static_cast<size_t>(n));
    for (auto _ : state) {
        fft.TransformAny(re.data(), im.data(), n, false);
        benchmark::DoNotOptimize(re.data());
    }
    state.SetItemsProcessed(state.iterations());
}
// 128 and 480 are the quarters of the MDCT lengths 512 and 1920; 480 is the one that is not a
// power of two.
BENCHMARK(BM_FftTransform)->Arg(128)->Arg(480)->Arg(1024);

void BM_AvTxFft(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    AVTXContext* tx = nullptr;
    av_tx_fn fn = nullptr;
    const float scale = 1.0f;
    if (av_tx_init(&tx, &fn, AV_TX_FLOAT_FFT, 0, n, &scale, AV_TX_UNALIGNED) < 0) {
        state.SkipWithError("av_tx_init refused the length");
        return;
    }
    std::vector<AVComplexFloat> in(static_cast<size_t>(n)), out(static_cast<size_t>(n));
    // Twice the length, as each complex input takes two neighbouring values: element 1 gets
    // noise[2] and noise[3].
    const std::vector<float> noise = Noise(2 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        in[static_cast<size_t>(i)] = {noise[2 * static_cast<size_t>(i)],
                                      noise[2 * static_cast<size_t>(i) + 1]};
    for (auto _ : state) {
        // Here the stride is one complex value, 8 bytes, where the MDCT above passes one float.
        fn(tx, out.data(), in.data(), sizeof(AVComplexFloat));
        benchmark::DoNotOptimize(out.data());
    }
    av_tx_uninit(&tx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AvTxFft)->Arg(128)->Arg(480)->Arg(1024);

} // namespace
