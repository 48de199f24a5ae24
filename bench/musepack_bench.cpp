// Musepack decoding speed: a minute of a version 7 stream from the test writer (44100 Hz,
// every resolution, noise bands, mid/side, all 32 bands), decoded by our decoder in the
// converter's way (64 KiB pieces, the rest carried) beside libmpcdec, the library of the
// format's reference decoder mpcdec, on the same bytes, both to 16-bit PCM.
#include <benchmark/benchmark.h>
#include <mpc/mpcdec.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "musepack/mpc_decoder.h"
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

} // namespace
