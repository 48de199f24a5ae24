// Vorbis encoding speed: 20 s of 44100 Hz stereo at quality 0.4, coded by libvorbis alone (the
// loop oggenc runs: 1024-frame analysis buffers, bitrate packets, pages into memory), through
// the coder in 64 KiB pieces as the encoder dispatcher hands them over, and through the
// converter object (16-bit PCM in, Ogg Vorbis out) in one-second arrays. The coder and the
// converter should cost at most a few percent more than the library.
#include <benchmark/benchmark.h>
#include <windows.h>
#include <ole2.h>

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "QvTavlek3.h"
#include "bench/bench_support.h"
#include "codecs/vorbis/ogg_vorbis.h"

namespace {

// Times three ways of encoding the same clip, so their results can be compared directly. Each
// benchmark fetches the shared PCM before its timed loop, then runs a complete encode per
// iteration, set-up and end of stream included. The library version collects its pages through a
// helper that empties the encoder after each buffer. Throughput is counted in input bytes for all
// three, whatever size the output has.
constexpr int kRate = 44100;
constexpr int kSeconds = 20;
constexpr float kQuality = 0.4f;
constexpr size_t kPiece = 64 * 1024;

// Built on the first call and kept for the whole run. The samples are interleaved left, right, so
// two shorts make one frame.
const std::vector<short>& Pcm() {
    static const std::vector<short> pcm = benchsupport::TwoTones(kRate, kSeconds);
    return pcm;
}

// Two bytes per short: 20 s of stereo is 882000 frames, or 3528000 bytes an iteration.
void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Pcm().size() * 2));
}

// Takes out every block the buffered samples complete. Analysis gets no packet of its own because
// the bitrate engine hands packets out. A page points into the stream's memory, so it is copied
// before the next call on the stream. Pages come out only when full, until the packet marked end
// of stream releases the rest.
void Drain(vorbis_dsp_state& dsp, vorbis_block& block, ogg_stream_state& stream,
           std::vector<BYTE>& out) {
    ogg_packet packet;
    ogg_page page;
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
            ogg_stream_packetin(&stream, &packet);
            while (ogg_stream_pageout(&stream, &page)) {
                out.insert(out.end(), page.header, page.header + page.header_len);
                out.insert(out.end(), page.body, page.body + page.body_len);
            }
        }
    }
}

void BM_VorbisEncodeLibrary(benchmark::State& state) {
    const std::vector<short>& pcm = Pcm();
    const size_t frames = pcm.size() / 2;
    for (auto _ : state) {
        std::vector<BYTE> out;
        out.reserve(1 << 20);
        vorbis_info info;
        vorbis_comment comment;
        vorbis_dsp_state dsp;
        vorbis_block block;
        ogg_stream_state stream;
        vorbis_info_init(&info);
        vorbis_encode_init_vbr(&info, 2, kRate, kQuality);
        vorbis_comment_init(&comment);
        vorbis_analysis_init(&dsp, &info);
        vorbis_block_init(&dsp, &block);
        ogg_stream_init(&stream, 1);
        ogg_packet id, com, setup;
        vorbis_analysis_headerout(&dsp, &comment, &id, &com, &setup);
        ogg_stream_packetin(&stream, &id);
        ogg_stream_packetin(&stream, &com);
        ogg_stream_packetin(&stream, &setup);
        ogg_page page;
        // Flushing forces the headers onto pages of their own, as Ogg Vorbis requires audio to
        // begin on a fresh page.
        while (ogg_stream_flush(&stream, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
        for (size_t at = 0; at < frames; at += 1024) {
            // 882000 frames make 861 full buffers and a last one of 336.
            const int n = int(std::min<size_t>(1024, frames - at));
            float** buffer = vorbis_analysis_buffer(&dsp, n);
            for (int i = 0; i < n; ++i) {
                buffer[0][i] = pcm[2 * (at + i)] / 32768.0f;
                buffer[1][i] = pcm[2 * (at + i) + 1] / 32768.0f;
            }
            vorbis_analysis_wrote(&dsp, n);
            Drain(dsp, block, stream, out);
        }
        // Zero frames marks the end of the stream; the drain after it fetches the final blocks.
        vorbis_analysis_wrote(&dsp, 0);
        Drain(dsp, block, stream, out);
        benchmark::DoNotOptimize(out.data());
        // The block and the analysis state refer to the info, so the info is cleared last.
        ogg_stream_clear(&stream);
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    SetBytes(state);
}

void BM_VorbisEncodeCoder(benchmark::State& state) {
    const std::vector<short>& pcm = Pcm();
    const BYTE* bytes = reinterpret_cast<const BYTE*>(pcm.data());
    const size_t total = pcm.size() * 2;
    std::vector<BYTE> area(1000000);
    for (auto _ : state) {
        COggVorbis encoder;
        // The coder takes quality in thousandths: 0.4 becomes 400.
        encoder.InitEncoder(kRate, 2, 0, 0, 0, LONG(kQuality * 1000));
        size_t at = 0;
        while (total - at >= size_t(COggVorbis::kPieceBytes)) {
            // Rounded down to whole coder pieces. kPieceBytes must not exceed kPiece, or n would
            // be 0 and the loop would never advance.
            const LONG n = LONG(std::min(kPiece, total - at) / COggVorbis::kPieceBytes *
                                COggVorbis::kPieceBytes);
            LONG written = n;
            encoder.Encode(bytes + at, area.data(), n, &written);
            at += size_t(n);
        }
        LONG written = LONG(area.size());
        // The tail is shorter than one coder piece and may be empty. Output always lands at the
        // start of the area, over the previous piece.
        encoder.Encode(bytes + at, area.data(), LONG(total - at), &written);
        encoder.Flush(area.data(), LONG(area.size()));
        benchmark::DoNotOptimize(area.data());
    }
    SetBytes(state);
}

// The converter object in one-second arrays of 16-bit stereo PCM, Ogg Vorbis out.
void BM_VorbisEncodeConverter(benchmark::State& state) {
    const std::vector<short>& pcm = Pcm();
    // Four bytes a frame give 176400 bytes a second, which is also the array size passed below.
    const WAVEFORMATEX w{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
    benchsupport::RunConverter(state,
                               benchsupport::StreamArrays(w,
                                                          reinterpret_cast<const BYTE*>(pcm.data()),
                                                          pcm.size() * 2, size_t(kRate) * 4),
                               [](ITavlek3* c) {
                                   c->SetFormatOggVorbis(kRate, 2, 0, 0, 0, LONG(kQuality * 1000));
                                   c->InitConverter(TAVLEK3_OGG_VORBIS);
                               });
    SetBytes(state);
}

} // namespace

// One iteration covers the whole clip, so 200 ms would mean 100 times real time.
BENCHMARK(BM_VorbisEncodeLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VorbisEncodeCoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VorbisEncodeConverter)->Unit(benchmark::kMillisecond);
