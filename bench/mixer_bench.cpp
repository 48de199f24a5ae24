// Channel mixer throughput, in input samples per second, beside libswresample's rematrixing
// of the same 16-bit input with the same coefficients: 5.1 to stereo, and stereo to 5.1 (ours
// with the derived LFE channel, which libswresample has no low-pass for).
#include <benchmark/benchmark.h>

#include <windows.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <random>
#include <vector>

#include "pcm/mixer.h"

namespace {

// Times one mix of a fixed noise block per iteration, through the project's mixer and through
// libswresample. Both runners take a speaker mask and a channel count for each side, do their
// setup before the timed loop and report input samples. RunSwr reads the gains out of a mixer that
// processes no audio and hands them to libswresample, so the two times compare the same mix.
constexpr int kRate = 48000;
constexpr int kFrames = 4096;

// The fixed seed gives the same samples on every call, so runs with equal channel counts mix
// identical input.
std::vector<int16_t> Noise(int channels) {
    std::vector<int16_t> v(static_cast<size_t>(kFrames) * channels);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> dist(-6000, 6000);
    for (auto& s : v)
        s = static_cast<int16_t>(dist(rng));
    return v;
}

void RunMixer(benchmark::State& state, DWORD inMask, int inCount, DWORD outMask, int outCount) {
    PCM_CODEC::CMixer mixer;
    mixer.SetInputChannels(inMask, inCount);
    mixer.SetOutputChannels(outMask, outCount);
    mixer.Reset(kRate);
    std::vector<int16_t> in = Noise(inCount);
    const LONG bytes = static_cast<LONG>(in.size() * sizeof(int16_t));
    for (auto _ : state) {
        // Process hands back a process-heap buffer that the caller frees, so allocation is part of
        // this time, whereas RunSwr writes into one reused vector.
        BYTE* out = nullptr;
        LONG got = mixer.Process(reinterpret_cast<BYTE*>(in.data()), out, bytes, 16);
        benchmark::DoNotOptimize(got);
        HeapFree(GetProcessHeap(), 0, out);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames * inCount);
}

// The mixer's own coefficients, so both sides compute the same mix.
void RunSwr(benchmark::State& state, DWORD inMask, int inCount, DWORD outMask, int outCount) {
    PCM_CODEC::CMixer reference;
    reference.SetLfeEnabled(false);
    reference.SetInputChannels(inMask, inCount);
    reference.SetOutputChannels(outMask, outCount);
    reference.Reset(kRate);
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_from_mask(&inLayout, inMask);
    av_channel_layout_from_mask(&outLayout, outMask);
    SwrContext* swr = nullptr;
    swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, kRate, &inLayout, AV_SAMPLE_FMT_S16,
                        kRate, 0, nullptr);
    std::vector<double> matrix(static_cast<size_t>(outCount) * inCount);
    // o and i are speaker bits; on and in are packed channel numbers that count set bits only. A
    // row is one output channel, inCount entries wide: for stereo to 5.1, o = 3 and i = 1 land in
    // matrix[3 * 2 + 1].
    for (int o = 0, on = 0; o < PCM_CODEC::kSpeakers; ++o) {
        if (!(outMask >> o & 1)) continue;
        for (int i = 0, in = 0; i < PCM_CODEC::kSpeakers; ++i)
            if (inMask >> i & 1)
                matrix[static_cast<size_t>(on) * inCount + in++] = reference.Coefficient(o, i);
        ++on;
    }
    // The custom matrix has to be in place before swr_init, which otherwise derives one from the
    // layouts.
    swr_set_matrix(swr, matrix.data(), inCount);
    if (swr_init(swr) < 0) {
        state.SkipWithError("swr_init failed");
        return;
    }
    std::vector<int16_t> in = Noise(inCount);
    std::vector<int16_t> out(static_cast<size_t>(kFrames) * outCount);
    for (auto _ : state) {
        const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data());
        uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
        int got = swr_convert(swr, &dst, kFrames, &src, kFrames);
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames * inCount);
    swr_free(&swr);
}

// The counts must equal the set bits of the masks, six in 0x3F and two in 0x3, because the matrix
// is sized from the counts but filled from the masks.
void BM_MixerDownmix51ToStereo(benchmark::State& state) {
    RunMixer(state, 0x3F, 6, 0x3, 2);
}
void BM_SwrDownmix51ToStereo(benchmark::State& state) {
    RunSwr(state, 0x3F, 6, 0x3, 2);
}
void BM_MixerUpmixStereoTo51WithLfe(benchmark::State& state) {
    RunMixer(state, 0x3, 2, 0x3F, 6);
}
void BM_SwrUpmixStereoTo51(benchmark::State& state) {
    RunSwr(state, 0x3, 2, 0x3F, 6);
}

} // namespace

BENCHMARK(BM_MixerDownmix51ToStereo);
BENCHMARK(BM_SwrDownmix51ToStereo);
BENCHMARK(BM_MixerUpmixStereoTo51WithLfe);
BENCHMARK(BM_SwrUpmixStereoTo51);
