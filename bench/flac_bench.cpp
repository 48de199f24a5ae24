// FLAC decoding speed: 30 s of 44100 Hz 16-bit stereo, coded in memory by libFLAC's encoder,
// decoded by libFLAC alone (a memory reader and a write callback interleaving 16-bit PCM, the
// work `flac -d` does), through the decoder adapter in 64 KiB pieces, and through the converter
// object (FLAC in, 16-bit PCM out) in the same pieces. The adapter and the converter should
// cost at most a few percent more than the library.
#include <benchmark/benchmark.h>
#include <windows.h>
#include <ole2.h>

#include <FLAC++/decoder.h>
#include <FLAC/stream_encoder.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "QvTavlek3.h"
#include "bench/bench_support.h"
#include "codecs/flac/flac_decoder.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 30;
constexpr size_t kPiece = 64 * 1024;

FLAC__StreamEncoderWriteStatus Collect(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                       size_t bytes, uint32_t, uint32_t, void* data) {
    auto* out = static_cast<std::vector<BYTE>*>(data);
    out->insert(out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Tones with a little noise, level 5.
const std::vector<BYTE>& Stream() {
    static const std::vector<BYTE> stream = [] {
        const size_t frames = size_t(kRate) * kSeconds;
        std::vector<FLAC__int32> pcm(frames * 2);
        std::mt19937 random(1);
        std::normal_distribution<double> noise(0, 30);
        for (size_t i = 0; i < frames; ++i) {
            const double t = double(i) / kRate;
            const double a = 9000 * std::sin(2 * std::numbers::pi * 440 * t) +
                             5000 * std::sin(2 * std::numbers::pi * 1234 * t + std::sin(t));
            pcm[2 * i] = FLAC__int32(a + noise(random));
            pcm[2 * i + 1] = FLAC__int32(0.7 * a + noise(random));
        }
        std::vector<BYTE> out;
        FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
        FLAC__stream_encoder_set_channels(e, 2);
        FLAC__stream_encoder_set_bits_per_sample(e, 16);
        FLAC__stream_encoder_set_sample_rate(e, kRate);
        FLAC__stream_encoder_set_compression_level(e, 5);
        FLAC__stream_encoder_init_stream(e, Collect, nullptr, nullptr, nullptr, &out);
        FLAC__stream_encoder_process_interleaved(e, pcm.data(), unsigned(frames));
        FLAC__stream_encoder_finish(e);
        FLAC__stream_encoder_delete(e);
        return out;
    }();
    return stream;
}

// libFLAC reading the stream from memory and interleaving every frame into 16-bit PCM.
class MemoryDecoder : public FLAC::Decoder::Stream {
public:
    explicit MemoryDecoder(const std::vector<BYTE>& in) : m_in(in) { m_pcm.reserve(1 << 20); }
    size_t Bytes() const { return m_bytes; }

protected:
    FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) override {
        const size_t n = std::min(*bytes, m_in.size() - m_pos);
        std::memcpy(buffer, m_in.data() + m_pos, n);
        m_pos += n;
        *bytes = n;
        return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                 : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    FLAC__StreamDecoderWriteStatus write_callback(const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[]) override {
        const unsigned n = frame->header.blocksize, channels = frame->header.channels;
        m_pcm.resize(size_t(n) * channels * 2);
        BYTE* out = m_pcm.data();
        for (unsigned i = 0; i < n; ++i)
            for (unsigned c = 0; c < channels; ++c) {
                const auto v = static_cast<uint16_t>(buffer[c][i]);
                *out++ = BYTE(v);
                *out++ = BYTE(v >> 8);
            }
        m_bytes += m_pcm.size();
        benchmark::DoNotOptimize(m_pcm.data());
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    void error_callback(FLAC__StreamDecoderErrorStatus) override {}

private:
    const std::vector<BYTE>& m_in;
    size_t m_pos = 0;
    size_t m_bytes = 0;
    std::vector<BYTE> m_pcm;
};

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Stream().size()));
}

void BM_FlacDecodeLibrary(benchmark::State& state) {
    const std::vector<BYTE>& stream = Stream();
    for (auto _ : state) {
        MemoryDecoder decoder(stream);
        decoder.init();
        decoder.process_until_end_of_stream();
        benchmark::DoNotOptimize(decoder.Bytes());
        decoder.finish();
    }
    SetBytes(state);
}

void BM_FlacDecodeAdapter(benchmark::State& state) {
    const std::vector<BYTE>& stream = Stream();
    for (auto _ : state) {
        FLAC_DECODER::CFlacDecoder decoder;
        decoder.InitDecoder();
        for (size_t at = 0; at <= stream.size(); at += kPiece) {
            BYTE* out = nullptr;
            int bytes = 0;
            const int n = int(std::min(kPiece, stream.size() - std::min(at, stream.size())));
            if (at < stream.size())
                decoder.Decode(stream.data() + at, &out, n, &bytes);
            else
                decoder.DecodeFinal(nullptr, &out, 0, &bytes);
            if (out) HeapFree(GetProcessHeap(), 0, out);
        }
    }
    SetBytes(state);
}

// The converter object in 64 KiB arrays (FLAC header, rate and channels left 0), 16-bit PCM of
// the stream's format out, as a host decodes a file.
void BM_FlacDecodeConverter(benchmark::State& state) {
    const std::vector<BYTE>& stream = Stream();
    const WAVEFORMATEX w{0x5555, 0, 0, 0, 1, 0, 0};
    benchsupport::RunConverter(state,
                               benchsupport::StreamArrays(w, stream.data(), stream.size(), kPiece),
                               [](ITavlek3* c) {
                                   c->SetFormatPCM(kRate, 2, 16, 0);
                                   c->InitConverter(TAVLEK3_PCM);
                               });
    SetBytes(state);
}

} // namespace

BENCHMARK(BM_FlacDecodeLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlacDecodeAdapter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlacDecodeConverter)->Unit(benchmark::kMillisecond);
