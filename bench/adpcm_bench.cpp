// Encode and decode throughput of the built-in sample coders, in samples per second, on one
// second of stereo 44.1 kHz tones (mono for VOX).
#include <benchmark/benchmark.h>

#include <windows.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/adpcm/ima_adpcm.h"
#include "codecs/g711/g711.h"
#include "codecs/vox/vox.h"

namespace {

// Measures A-law, mu-law, VOX and IMA ADPCM coders through two shared templates, Encode and
// Decode, which take any coder class with matching methods. Tones supplies the PCM, and each
// benchmark only creates and configures its coders. Decode first encodes the tones outside the
// timed loop and then decodes that same data repeatedly. Rates count single samples, so one second
// of stereo is 88,200 items and one of mono is 44,100.
std::vector<BYTE> Tones(size_t frames, int channels) {
    std::vector<BYTE> out(frames * size_t(channels) * 2);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double t = double(i) / 44100.0;
            // The amplitudes add up to at most 18,000, so the rounded value fits a SHORT. The
            // channels differ in their first tone, 440 Hz and 660 Hz.
            const auto s = SHORT(std::lround(12000 * std::sin(2 * M_PI * (440.0 + 220 * c) * t) +
                                             6000 * std::sin(2 * M_PI * 3100.0 * t)));
            std::memcpy(out.data() + (i * size_t(channels) + size_t(c)) * 2, &s, 2);
        }
    return out;
}

template <typename Coder> void Encode(benchmark::State& state, Coder& coder, int channels) {
    const std::vector<BYTE> pcm = Tones(44100, channels);
    // As large as the PCM, which is enough for a coder that does not expand its input.
    std::vector<BYTE> out(pcm.size());
    // One coder object serves all iterations, so any state it keeps carries over from one pass to
    // the next.
    for (auto _ : state) {
        LONG written = 0;
        benchmark::DoNotOptimize(coder.Encode(pcm.data(), out.data(), LONG(pcm.size()), &written));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * LONGLONG(pcm.size() / 2));
}

template <typename Coder>
void Decode(benchmark::State& state, Coder& encoder, Coder& decoder, int channels) {
    const std::vector<BYTE> pcm = Tones(44100, channels);
    std::vector<BYTE> coded(pcm.size());
    LONG written = 0;
    encoder.Encode(pcm.data(), coded.data(), LONG(pcm.size()), &written);
    LONG samples = 0;
    for (auto _ : state) {
        BYTE* out = nullptr;
        LONG bytes = 0;
        decoder.Decode(coded.data(), &out, written, &bytes);
        // Taken from what the decoder returned, not from the input length, so the rate reflects
        // samples really produced.
        samples = bytes / 2;
        // Decode hands over a process-heap buffer on each call; freeing it is part of the timed
        // work.
        HeapFree(GetProcessHeap(), 0, out);
    }
    state.SetItemsProcessed(state.iterations() * samples);
}

void BM_AlawEncode(benchmark::State& state) {
    CAlaw c;
    Encode(state, c, 2);
}
void BM_AlawDecode(benchmark::State& state) {
    CAlaw e, d;
    Decode(state, e, d, 2);
}
void BM_UlawEncode(benchmark::State& state) {
    CUlaw c;
    Encode(state, c, 2);
}
void BM_UlawDecode(benchmark::State& state) {
    CUlaw e, d;
    Decode(state, e, d, 2);
}
void BM_VoxEncode(benchmark::State& state) {
    CVox c;
    Encode(state, c, 1);
}
void BM_VoxDecode(benchmark::State& state) {
    CVox e, d;
    Decode(state, e, d, 1);
}
void BM_ImaEncode(benchmark::State& state) {
    CImaAdpcm c;
    c.SetFormat(LONG(state.range(0)), 44100, 2, 4, 0, 0);
    Encode(state, c, 2);
}
void BM_ImaDecode(benchmark::State& state) {
    CImaAdpcm e, d;
    // Both objects need identical settings, because the decoder must read the layout the encoder
    // wrote.
    e.SetFormat(LONG(state.range(0)), 44100, 2, 4, 0, 0);
    d.SetFormat(LONG(state.range(0)), 44100, 2, 4, 0, 0);
    Decode(state, e, d, 2);
}

} // namespace

BENCHMARK(BM_AlawEncode);
BENCHMARK(BM_AlawDecode);
BENCHMARK(BM_UlawEncode);
BENCHMARK(BM_UlawDecode);
BENCHMARK(BM_VoxEncode);
BENCHMARK(BM_VoxDecode);
// 1: QuickTime layout, 2: Microsoft layout.
BENCHMARK(BM_ImaEncode)->Arg(1)->Arg(2);
BENCHMARK(BM_ImaDecode)->Arg(1)->Arg(2);
