// Throughput of the PCM chain's word-length and rate stages, each beside the same work through
// libswresample (and the high-quality stage beside raw libresample, the engine it adapts).
// Counters are input samples (frames times channels) per second.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <libresample.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstring>
#include <vector>

#include "pcm/fir_designer.h"
#include "pcm/pcm_convert.h"

namespace {

// Times the PCM chain block by block, with libswresample and raw libresample as yardsticks. Each
// chain benchmark configures a CPcmConvert, prepares it and passes it to RunChain; each
// libswresample one builds a context with MakeSwr and passes it to RunSwr. Both runners push the
// same Signal block again and again through one object, so setup is not timed and filter state
// runs on between iterations. Rates count input samples, so a lower output rate does not shrink
// the figure.
constexpr int kFrames = 4608;

// Builds packed interleaved PCM with a 440 Hz sine on the left and 740 Hz on the right, at half of
// full scale. 4608 stereo frames of 24 bits take 4608 * 2 * 3 = 27648 bytes.
std::vector<BYTE> Signal(int frames, int channels, int bits) {
    std::vector<BYTE> v(static_cast<size_t>(frames) * channels * bits / 8);
    const int b = bits / 8;
    const double full = std::ldexp(1.0, bits - 1) - 1;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            auto s = static_cast<int32_t>(full * 0.5 *
                                          std::sin(2 * M_PI * (440.0 + 300 * c) * f / 44100));
            // Stores the low byte first, as PCM in WAVE files has it. In 24 bits the value -2
            // becomes FE FF FF, the top byte of the int32_t being dropped.
            for (int k = 0; k < b; ++k)
                v[(f * channels + c) * b + k] = static_cast<BYTE>(s >> 8 * k);
        }
    return v;
}

void RunChain(benchmark::State& state, PCM_CODEC::CPcmConvert& chain, int inBits, DWORD inRate) {
    std::vector<BYTE> in = Signal(kFrames, 2, inBits);
    auto convert = [&] {
        BYTE* out = nullptr;
        LONGLONG n = 0;
        chain.Convert(in.data(), out, static_cast<LONGLONG>(in.size()), n);
        benchmark::DoNotOptimize(out);
        if (out != in.data()) HeapFree(GetProcessHeap(), 0, out);
    };
    convert(); // the stream's first block designs the rate filter; that is not timed here
    for (auto _ : state)
        convert();
    (void)inRate;
    state.SetItemsProcessed(state.iterations() * kFrames * 2);
}

void BM_ChainLinear16_44100_48000(benchmark::State& state) {
    PCM_CODEC::CPcmConvert chain;
    chain.SetInputFormat(44100, 2, 16, 0);
    chain.SetOutputFormat(48000, 2, 16, 0);
    // Prepare comes after the options and both formats, because it readies the chain for that
    // combination.
    chain.Prepare();
    RunChain(state, chain, 16, 44100);
}
BENCHMARK(BM_ChainLinear16_44100_48000);

void BM_ChainHighQuality16_44100_48000(benchmark::State& state) {
    PCM_CODEC::CPcmConvert chain;
    chain.SetHighQualityResampling(true);
    chain.SetInputFormat(44100, 2, 16, 0);
    chain.SetOutputFormat(48000, 2, 16, 0);
    chain.Prepare();
    RunChain(state, chain, 16, 44100);
}
BENCHMARK(BM_ChainHighQuality16_44100_48000);

// Both rates are 44100, so the word length is the only thing that changes and no resampling hides
// the cost of the shaped dither.
void BM_ChainShapedDither24_16(benchmark::State& state) {
    PCM_CODEC::CPcmConvert chain;
    chain.SetDitheringEnabled(true);
    chain.SetDitheringNoiseShapingEnabled(true);
    chain.SetInputFormat(44100, 2, 24, 0);
    chain.SetOutputFormat(44100, 2, 16, 0);
    chain.Prepare();
    RunChain(state, chain, 24, 44100);
}
BENCHMARK(BM_ChainShapedDither24_16);

// libresample alone, one engine per channel, on floats already split into channels: the work
// the high-quality stage adapts.
void BM_RawLibresample_44100_48000(benchmark::State& state) {
    const double factor = 48000.0 / 44100;
    // Each engine keeps its own filter history, so channels cannot share one. Equal minimum and
    // maximum factors fix the ratio at 48000 / 44100, about 1.088.
    void* engines[2] = {resample_open(1, factor, factor), resample_open(1, factor, factor)};
    std::vector<float> in(kFrames), out(kFrames * 2);
    for (int i = 0; i < kFrames; ++i)
        in[i] = static_cast<float>(16000 * std::sin(i * 0.06));
    for (auto _ : state) {
        for (void* e : engines) {
            int used = 0;
            // The 0 says that more input follows, so the engine keeps its tail for the next call.
            // A block yields about 4608 * 1.088 = 5015 samples, well within the 9216 of out.
            int got = resample_process(e, factor, in.data(), kFrames, 0, &used, out.data(),
                                       static_cast<int>(out.size()));
            benchmark::DoNotOptimize(got);
        }
    }
    for (void* e : engines)
        resample_close(e);
    state.SetItemsProcessed(state.iterations() * kFrames * 2);
}
BENCHMARK(BM_RawLibresample_44100_48000);

SwrContext* MakeSwr(AVSampleFormat inFmt, int inRate, AVSampleFormat outFmt, int outRate,
                    const char* options) {
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* swr = nullptr;
    swr_alloc_set_opts2(&swr, &stereo, outFmt, outRate, &stereo, inFmt, inRate, 0, nullptr);
    // Options must be set between allocation and swr_init, which builds the resampler from them.
    // The string holds name=value pairs parted by colons; a null pointer keeps the defaults.
    if (options) av_opt_set_from_string(swr, options, nullptr, "=", ":");
    swr_init(swr);
    return swr;
}

// Takes over the context and frees it at the end, so callers can pass MakeSwr's result straight
// in. inBits and outBits must match the sample formats the context was made with.
void RunSwr(benchmark::State& state, SwrContext* swr, int inBits, int outBits) {
    std::vector<BYTE> in = Signal(kFrames, 2, inBits);
    // Room for twice the input frames, the capacity passed to swr_convert: 4608 * 2 frames * 2
    // channels * 2 bytes = 36864 for 16-bit output, plus slack. A rate more than doubled would
    // need more.
    std::vector<BYTE> out(static_cast<size_t>(kFrames) * 4 * outBits / 8 + 65536);
    for (auto _ : state) {
        // Interleaved formats use a single plane, hence one pointer on each side for both
        // channels.
        const uint8_t* src[1] = {in.data()};
        uint8_t* dst[1] = {out.data()};
        int got = swr_convert(swr, dst, kFrames * 2, src, kFrames);
        benchmark::DoNotOptimize(got);
    }
    swr_free(&swr);
    state.SetItemsProcessed(state.iterations() * kFrames * 2);
}

// Linear interpolation in libswresample: a filter of one tap per phase, linearly interpolated.
void BM_SwrLinear16_44100_48000(benchmark::State& state) {
    RunSwr(state,
           MakeSwr(AV_SAMPLE_FMT_S16, 44100, AV_SAMPLE_FMT_S16, 48000,
                   "filter_size=1:phase_shift=0:linear_interp=1"),
           16, 16);
}
BENCHMARK(BM_SwrLinear16_44100_48000);

void BM_SwrDefault16_44100_48000(benchmark::State& state) {
    RunSwr(state, MakeSwr(AV_SAMPLE_FMT_S16, 44100, AV_SAMPLE_FMT_S16, 48000, nullptr), 16, 16);
}
BENCHMARK(BM_SwrDefault16_44100_48000);

// 24-bit samples arrive in 32-bit containers in libswresample; shaped dither to 16 bits.
void BM_SwrShapedDither32_16(benchmark::State& state) {
    // The signal is built with 32 bits to match AV_SAMPLE_FMT_S32, so this side reads four bytes
    // per sample where the chain's 24-bit run reads three.
    RunSwr(state,
           MakeSwr(AV_SAMPLE_FMT_S32, 44100, AV_SAMPLE_FMT_S16, 44100, "dither_method=f_weighted"),
           32, 16);
}
BENCHMARK(BM_SwrShapedDither32_16);

} // namespace

namespace {

// Lowering the rate in the default mode: the anti-aliasing low-pass at the input rate, then
// linear interpolation; beside libswresample's default resampler (which filters too).
void ChainDown(benchmark::State& state, DWORD inRate, DWORD outRate) {
    PCM_CODEC::CPcmConvert chain;
    chain.SetInputFormat(inRate, 2, 16, 0);
    chain.SetOutputFormat(outRate, 2, 16, 0);
    chain.Prepare();
    RunChain(state, chain, 16, inRate);
    // The filter length helps explain the time, as a direct low-pass costs work in proportion to
    // its taps. A null design means no low-pass is in use and is reported as 0.
    state.counters["taps"] = chain.RateFilterDesign() ? chain.RateFilterDesign()->taps.size() : 0;
}

void BM_ChainLinear16_48000_44100(benchmark::State& state) {
    ChainDown(state, 48000, 44100);
}
BENCHMARK(BM_ChainLinear16_48000_44100);

// Exactly half the rate: 4608 frames in give about 2304 out.
void BM_ChainLinear16_44100_22050(benchmark::State& state) {
    ChainDown(state, 44100, 22050);
}
BENCHMARK(BM_ChainLinear16_44100_22050);

// The steepest reduction here, with about 836 frames out for 4608 in; the rate still counts the
// input side.
void BM_ChainLinear16_44100_8000(benchmark::State& state) {
    ChainDown(state, 44100, 8000);
}
BENCHMARK(BM_ChainLinear16_44100_8000);

void BM_SwrDefault16_48000_44100(benchmark::State& state) {
    RunSwr(state, MakeSwr(AV_SAMPLE_FMT_S16, 48000, AV_SAMPLE_FMT_S16, 44100, nullptr), 16, 16);
}
BENCHMARK(BM_SwrDefault16_48000_44100);

// Counterpart of the chain's 44100 to 8000 run, with libswresample's default filter.
void BM_SwrDefault16_44100_8000(benchmark::State& state) {
    RunSwr(state, MakeSwr(AV_SAMPLE_FMT_S16, 44100, AV_SAMPLE_FMT_S16, 8000, nullptr), 16, 16);
}
BENCHMARK(BM_SwrDefault16_44100_8000);

} // namespace

namespace {

// A rate filter's design, as the first block of a stream at a rate pair not seen before in the
// process pays it (the cache is bypassed): anti-imaging for a rising pair, anti-aliasing for a
// falling one. range(0), range(1): the input and output rates.
void BM_RateFilterDesign(benchmark::State& state) {
    const auto in = static_cast<DWORD>(state.range(0));
    const auto out = static_cast<DWORD>(state.range(1));
    size_t taps = 0;
    for (auto _ : state) {
        if (out > in) {
            PCM_CODEC::CFirDesigner designer;
            taps = PCM_CODEC::DesignAntiImaging(designer, in, out).usable ? designer.TapCount() : 0;
        } else {
            taps = PCM_CODEC::DesignAntiAliasing(in, out).taps.size();
        }
        benchmark::DoNotOptimize(taps);
    }
    state.counters["taps"] = static_cast<double>(taps);
}
BENCHMARK(BM_RateFilterDesign)
    ->Args({8000, 44100})
    ->Args({8000, 22050})
    ->Args({22050, 44100})
    ->Args({44100, 48000})
    ->Args({48000, 44100})
    ->Args({44100, 22050})
    ->Args({44100, 8000})
    ->Args({48000, 8000})
    ->Args({96000, 8000})
    ->Unit(benchmark::kMillisecond);

} // namespace
