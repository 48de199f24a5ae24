// Musepack decoding speed: a minute of a version 7 stream from the test writer (44100 Hz,
// every resolution, noise bands, mid/side, all 32 bands), decoded by our decoder in the
// converter's way (64 KiB pieces, the rest carried) beside libmpcdec, the library of the
// format's reference decoder mpcdec, on the same bytes, both to 16-bit PCM.
//
// Musepack encoding speed: five seconds of 44100 Hz stereo (a saw, a square and noise) at
// qualities 2, 5 and 8, through our encoder directly (whole frames, then the end of the
// stream) and through the converter object in one-second arrays. The reference encoder mpcenc
// comes as a program only (Debian has no library of it), so it cannot run in this binary: its
// comparison is a whole-process timing of `tavlek3 convert in.wav out.mpc --to mpc,44100,2,Q`
// beside `mpcenc --quality Q in.wav out.mpc` on the same file, outside the benchmarks.
#include <benchmark/benchmark.h>
#include <mpc/mpcdec.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "QvTavlek3.h"
#include "bench/bench_support.h"
#include "musepack/mpc_decoder.h"
#include "musepack/mpc_encoder.h"
#include "support/sv7_writer.h"

namespace {

constexpr int kFrames = 60 * 44100 / 1152;

const std::vector<uint8_t>& Stream() {
    static const std::vector<uint8_t> stream = [] {
        sv7::Options o;
        o.frames = kFrames;
        o.maxBand = 31;
        o.rateIndex = 0;
        return sv7::Write(sv7::Random(2026, o));
    }();
    return stream;
}

void OurDecoder(benchmark::State& state) {
    const std::vector<uint8_t>& stream = Stream();
    size_t samples = 0;
    for (auto _ : state) {
        MPC_DECODER::CMpcDecoder decoder;
        std::vector<uint8_t> carry;
        samples = 0;
        for (size_t at = 0; at < stream.size(); at += 65536) {
            size_t n = std::min<size_t>(65536, stream.size() - at);
            carry.insert(carry.end(), stream.begin() + long(at), stream.begin() + long(at + n));
            BYTE* out = nullptr;
            ULONG bytes = 0;
            ULONG used = decoder.Decode(carry.data(), &out, ULONG(carry.size()), &bytes);
            samples += bytes / 4;
            if (out) HeapFree(GetProcessHeap(), 0, out);
            carry.erase(carry.begin(), carry.begin() + long(used));
        }
        BYTE* out = nullptr;
        ULONG bytes = 0;
        decoder.DecodeFinal(carry.data(), &out, ULONG(carry.size()), &bytes);
        samples += bytes / 4;
        if (out) HeapFree(GetProcessHeap(), 0, out);
    }
    state.counters["samples"] = double(samples);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

struct Memory {
    const uint8_t* data;
    mpc_int32_t size;
    mpc_int32_t pos;
};

mpc_int32_t Read(mpc_reader* r, void* to, mpc_int32_t size) {
    auto* m = static_cast<Memory*>(r->data);
    mpc_int32_t n = std::min(size, m->size - m->pos);
    std::memcpy(to, m->data + m->pos, size_t(n));
    m->pos += n;
    return n;
}
mpc_bool_t Seek(mpc_reader* r, mpc_int32_t offset) {
    auto* m = static_cast<Memory*>(r->data);
    if (offset < 0 || offset > m->size) return MPC_FALSE;
    m->pos = offset;
    return MPC_TRUE;
}
mpc_int32_t Tell(mpc_reader* r) {
    return static_cast<Memory*>(r->data)->pos;
}
mpc_int32_t Size(mpc_reader* r) {
    return static_cast<Memory*>(r->data)->size;
}
mpc_bool_t CanSeek(mpc_reader*) {
    return MPC_TRUE;
}

// Float samples to 16 bits the way mpcdec writes them.
int16_t ToS16(float x) {
    float v = std::nearbyint(x * 32768.0f);
    return int16_t(std::clamp(v, -32768.0f, 32767.0f));
}

void Libmpcdec(benchmark::State& state) {
    const std::vector<uint8_t>& stream = Stream();
    std::vector<MPC_SAMPLE_FORMAT> buffer(MPC_DECODER_BUFFER_LENGTH);
    std::vector<int16_t> pcm(MPC_DECODER_BUFFER_LENGTH);
    size_t samples = 0;
    for (auto _ : state) {
        Memory memory{stream.data(), mpc_int32_t(stream.size()), 0};
        mpc_reader reader{Read, Seek, Tell, Size, CanSeek, &memory};
        mpc_demux* demux = mpc_demux_init(&reader);
        if (!demux) {
            state.SkipWithError("libmpcdec refused the stream");
            return;
        }
        samples = 0;
        for (;;) {
            mpc_frame_info frame;
            frame.buffer = buffer.data();
            if (mpc_demux_decode(demux, &frame) != MPC_STATUS_OK || frame.bits == -1) break;
            for (mpc_uint32_t i = 0; i < 2 * frame.samples; ++i)
                pcm[i] = ToS16(buffer[i]);
            benchmark::DoNotOptimize(pcm.data());
            samples += frame.samples;
        }
        mpc_demux_exit(demux);
    }
    state.counters["samples"] = double(samples);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

BENCHMARK(OurDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(Libmpcdec)->Unit(benchmark::kMillisecond);

constexpr int kRate = 44100;
constexpr int kEncodeSeconds = 5;

// A saw and a square in the two channels, both over pink-ish noise: harmonics in every band,
// so the model, the allocation and all the resolutions are exercised.
const std::vector<int16_t>& EncoderInput() {
    static const std::vector<int16_t> pcm = [] {
        std::mt19937 rng(7);
        std::normal_distribution<double> white(0.0, 1.0);
        std::vector<int16_t> v(size_t(kRate) * kEncodeSeconds * 2);
        double lowL = 0, lowR = 0;
        for (size_t i = 0; i < v.size() / 2; ++i) {
            const double t = double(i) / kRate;
            const double saw = 2.0 * std::fmod(t * 220.0, 1.0) - 1.0;
            const double square = std::fmod(t * 330.0, 1.0) < 0.5 ? 1.0 : -1.0;
            lowL = 0.97 * lowL + white(rng);
            lowR = 0.97 * lowR + white(rng);
            v[2 * i] = int16_t(9000 * saw + 300 * lowL);
            v[2 * i + 1] = int16_t(6000 * square + 300 * lowR);
        }
        return v;
    }();
    return pcm;
}

void SetEncoderBytes(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(EncoderInput().size() * 2));
}

// The encoder alone: a stream per iteration, whole frames of 4608 bytes, the last part frame
// and the end of the stream as the dispatcher codes them.
void OurEncoder(benchmark::State& state) {
    const std::vector<int16_t>& pcm = EncoderInput();
    const float quality = float(state.range(0));
    std::vector<uint8_t> area(MPC_ENCODER::kMaxReleaseBytes);
    size_t bytes = 0;
    for (auto _ : state) {
        MPC_ENCODER::CMpcEncoder encoder;
        encoder.SetFormat(kRate, 2, quality);
        if (!encoder.InitEncoder()) {
            state.SkipWithError("the encoder refused the format");
            return;
        }
        bytes = 0;
        const size_t frame = 1152 * 2;
        for (size_t at = 0; at < pcm.size(); at += frame) {
            const size_t n = std::min(frame, pcm.size() - at);
            unsigned out = 0;
            encoder.EncodeFrame(pcm.data() + at, unsigned(n * 2), area.data(), &out);
            bytes += out;
        }
        bytes += encoder.Finish(area.data());
        benchmark::DoNotOptimize(area.data());
    }
    state.counters["kbit/s"] = double(bytes) * 8 / kEncodeSeconds / 1000;
    SetEncoderBytes(state);
}

// The converter object: 16-bit stereo PCM in one-second arrays, Musepack out.
void OurEncoderConverter(benchmark::State& state) {
    const std::vector<int16_t>& pcm = EncoderInput();
    const float quality = float(state.range(0));
    const WAVEFORMATEX w{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
    benchsupport::RunConverter(state,
                               benchsupport::StreamArrays(w,
                                                          reinterpret_cast<const BYTE*>(pcm.data()),
                                                          pcm.size() * 2, size_t(kRate) * 4),
                               [quality](ITavlek3* c) {
                                   c->SetFormatMPC(kRate, 2, quality);
                                   c->InitConverter(TAVLEK3_MUSEPACK);
                               });
    SetEncoderBytes(state);
}

BENCHMARK(OurEncoder)->Arg(2)->Arg(5)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(OurEncoderConverter)->Arg(2)->Arg(5)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace
