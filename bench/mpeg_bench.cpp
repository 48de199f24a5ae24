// MPEG audio speed: 60 s of 44100 Hz stereo coded to MP3 at 128 kbit/s through LAME directly,
// through the encoder adapter and through the converter object (same settings), and the
// resulting stream decoded through the decoder adapter beside libavcodec's mp3 decoder.
#include <benchmark/benchmark.h>
#include <lame/lame.h>
#include <windows.h>
#include <ole2.h>
#include <mmreg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "QvTavlek3.h"
#include "bench/bench_support.h"
#include "codecs/mpeg/mp2_encoder.h"
#include "codecs/mpeg/mp3_encoder.h"
#include "codecs/mpeg/mpeg_decoder.h"

#ifdef QV_HAVE_AVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif

namespace {

// Times MPEG audio coding and decoding of one shared minute of stereo PCM. Pcm builds the input
// once, and AdapterEncode turns it into the MP3 stream that Mp3Stream keeps for both decoders, so
// they read identical bytes. The benchmarks on this audio report PCM bytes through SetBytes, which
// puts encoders and decoders on one scale. The junk benchmark stands apart: it makes its own
// input, counts those bytes and watches how much unconsumed data piles up. Codec objects are
// created inside the timed loops, so no stream state passes from one iteration to the next.
constexpr int kRate = 44100;
constexpr int kSeconds = 60;

const std::vector<short>& Pcm() {
    static const std::vector<short> pcm = benchsupport::TwoTones(kRate, kSeconds);
    return pcm;
}

// Installed for LAME's error, message and debug output, so that console writes do not disturb the
// timing.
void Silent(const char*, va_list) {}

// The settings the adapter gives the engine for the default Mp3Settings.
lame_t DirectLame() {
    lame_t g = lame_init();
    lame_set_errorf(g, Silent);
    lame_set_msgf(g, Silent);
    lame_set_debugf(g, Silent);
    lame_set_in_samplerate(g, kRate);
    // Without the tag LAME puts no information frame at the head, and the stream holds audio
    // frames only.
    lame_set_bWriteVbrTag(g, 0);
    lame_set_mode(g, STEREO);
    lame_set_num_channels(g, 2);
    lame_set_brate(g, 128);
    lame_set_VBR_min_bitrate_kbps(g, 128);
    lame_set_VBR_max_bitrate_kbps(g, 192);
    // With vbr_off the stream has a constant 128 kbit/s; the minimum and maximum above apply only
    // to variable rates.
    lame_set_VBR(g, vbr_off);
    lame_set_quality(g, 5);
    // -1 switches the filter off, whereas 0 would let LAME choose a cutoff.
    lame_set_lowpassfreq(g, -1);
    lame_set_highpassfreq(g, -1);
    lame_set_emphasis(g, 0);
    lame_set_no_short_blocks(g, 0);
    lame_set_VBR_hard_min(g, 0);
    lame_set_error_protection(g, 0);
    lame_set_extension(g, 0);
    lame_set_copyright(g, 0);
    lame_set_original(g, 0);
    lame_set_strict_ISO(g, 0);
    // Has to come after the setters: it works out the internal configuration from them, and
    // encoding needs it done.
    lame_init_params(g);
    return g;
}

// A second of 16-bit stereo is 44100 * 4 = 176400 bytes, so an iteration counts 60 * 176400 =
// 10584000. Dividing the reported rate by 176400 gives the speed as a multiple of real time.
void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Pcm().size() * 2));
}

void BM_Mp3EncodeLameDirect(benchmark::State& state) {
    const std::vector<short>& pcm = Pcm();
    // LAME's advice for the worst case is 1.25 bytes per frame plus 7200, here 3314700; two
    // samples per frame plus 8192 gives 5300192.
    std::vector<unsigned char> out(pcm.size() + 8192);
    for (auto _ : state) {
        lame_t g = DirectLame();
        int n = lame_encode_buffer_interleaved(g, const_cast<short*>(pcm.data()),
                                               int(pcm.size() / 2), out.data(), int(out.size()));
        // LAME holds back samples until a frame is full, so the flush codes the rest. It writes
        // behind the first n bytes and gets only the space left there.
        n += lame_encode_flush(g, out.data() + n, int(out.size()) - n);
        benchmark::DoNotOptimize(n);
        lame_close(g);
    }
    SetBytes(state);
}

std::vector<BYTE> AdapterEncode() {
    const std::vector<short>& pcm = Pcm();
    const int bytes = int(pcm.size() * 2);
    std::vector<BYTE> out(MP3_ENCODER::CMp3Encoder::MaxOutputBytes(bytes));
    MP3_ENCODER::CMp3Encoder encoder;
    Mp3Settings settings;
    encoder.InitEncoder(settings);
    int written = 0;
    // Encode returns the input bytes it took, which may be fewer than offered. The rest goes to
    // Flush, with used halved because pcm points to 2-byte samples: 4608 bytes used means starting
    // at sample 2304.
    const int used = encoder.Encode(pcm.data(), out.data(), bytes, &written, int(out.size()));
    int tail = 0;
    encoder.Flush(pcm.data() + used / 2, bytes - used, out.data() + written,
                  int(out.size()) - written, &tail);
    // The buffer was sized for the worst case; cutting it to the bytes written keeps unused space
    // out of the stream the decoders read.
    out.resize(size_t(written + tail));
    return out;
}

void BM_Mp3EncodeAdapter(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(AdapterEncode().size());
    SetBytes(state);
}

// The converter object in one-second arrays, as a host pushes a file.
void BM_Mp3EncodeConverter(benchmark::State& state) {
    const std::vector<short>& pcm = Pcm();
    // The fields must agree with each other: block align is 2 channels * 2 bytes = 4, and bytes
    // per second is kRate * 4.
    const WAVEFORMATEX w{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
    benchsupport::RunConverter(state,
                               benchsupport::StreamArrays(w,
                                                          reinterpret_cast<const BYTE*>(pcm.data()),
                                                          pcm.size() * 2, size_t(kRate) * 4),
                               [](ITavlek3* c) { c->InitConverter(TAVLEK3_MP3); });
    SetBytes(state);
}

void BM_Mp2EncodeAdapter(benchmark::State& state) {
    const std::vector<short>& pcm = Pcm();
    const int bytes = int(pcm.size() * 2);
    // A quarter of the PCM is 44100 bytes per second of audio, room for 352.8 kbit/s, with 4096
    // bytes on top.
    std::vector<BYTE> out(bytes / 4 + 4096);
    for (auto _ : state) {
        CMp2Encoder encoder;
        encoder.InitEncoder(kRate, 0, 192, 1);
        int written = 0;
        benchmark::DoNotOptimize(
            encoder.Encode(pcm.data(), out.data(), bytes, &written, int(out.size())));
    }
    SetBytes(state);
}

const std::vector<BYTE>& Mp3Stream() {
    static const std::vector<BYTE> stream = AdapterEncode();
    return stream;
}

void BM_Mp3DecodeAdapter(benchmark::State& state) {
    const std::vector<BYTE>& mp3 = Mp3Stream();
    for (auto _ : state) {
        // The whole stream goes in with one call. The decoder hands back a process-heap buffer, so
        // its allocation and release are timed too.
        MPEG_DECODER::CMpegDecoder decoder;
        decoder.SetExpected(kRate, 2, 3);
        decoder.InitDecoder();
        BYTE* pcm = nullptr;
        int pcmBytes = 0;
        benchmark::DoNotOptimize(decoder.Decode(mp3.data(), &pcm, int(mp3.size()), &pcmBytes));
        HeapFree(GetProcessHeap(), 0, pcm);
    }
    SetBytes(state);
}

// 16 MB of junk with a header that no frame follows every 1000 bytes, fed in 64 KiB pieces with
// the unconsumed rest carried in front of the next piece as the converter does: the work must
// grow with the input, not with its square.
void BM_Mp3DecodeHeaderLikeJunk(benchmark::State& state) {
    std::vector<BYTE> junk(16 << 20, 0x33);
    // The filler 0x33 contains no 0xFF, so only these planted headers can look like a frame start.
    // The bound keeps the last one, at 16777000, inside the buffer.
    for (size_t at = 0; at + 4 <= junk.size(); at += 1000) {
        const BYTE fake[4] = {0xFF, 0xE5, 0xE8, 0x00};
        std::memcpy(junk.data() + at, fake, 4);
    }
    size_t maxCarry = 0;
    for (auto _ : state) {
        MPEG_DECODER::CMpegDecoder decoder;
        decoder.InitDecoder();
        std::vector<BYTE> carry;
        // 16 MiB is exactly 256 pieces of 65536 bytes, so the insert below cannot run past the
        // end; another junk size would have to stay a multiple.
        for (size_t pos = 0; pos < junk.size(); pos += 65536) {
            carry.insert(carry.end(), junk.begin() + pos, junk.begin() + pos + 65536);
            BYTE* pcm = nullptr;
            int pcmBytes = 0;
            const int used = decoder.Decode(carry.data(), &pcm, int(carry.size()), &pcmBytes);
            HeapFree(GetProcessHeap(), 0, pcm);
            // Decode reports how many bytes it is done with; what remains stays in front of the
            // next piece. A decoder that kept waiting at a false header would make this buffer,
            // and the bytes rescanned, grow with each piece.
            carry.erase(carry.begin(), carry.begin() + used);
            maxCarry = std::max(maxCarry, carry.size());
        }
    }
    // The largest remainder seen after a call. It should stay small beside the 16 MiB input; a
    // value near that size means data is being held back.
    state.counters["max_carry_bytes"] = double(maxCarry);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(junk.size()));
}

#ifdef QV_HAVE_AVCODEC
void BM_Mp3DecodeLibavcodec(benchmark::State& state) {
    const std::vector<BYTE>& mp3 = Mp3Stream();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    for (auto _ : state) {
        AVCodecContext* context = avcodec_alloc_context3(codec);
        avcodec_open2(context, codec, nullptr);
        AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MP3);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // The spare 8192 samples leave room for encoder delay and padding, which make the decoded
        // audio longer than the source; the check on held stops the copy if that is still too
        // little.
        std::vector<short> pcm(Pcm().size() + 8192);
        size_t held = 0;
        const uint8_t* data = mp3.data();
        int left = int(mp3.size());
        while (left > 0) {
            // The parser cuts the byte stream into frames. It returns the bytes consumed and sets
            // the packet to a complete frame, or to size 0 while it needs more input.
            const int used = av_parser_parse2(parser, context, &packet->data, &packet->size, data,
                                              left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            data += used;
            left -= used;
            if (packet->size == 0) continue;
            avcodec_send_packet(context, packet);
            // One packet may yield no frame or several, so frames are taken until the decoder asks
            // for more input.
            while (avcodec_receive_frame(context, frame) == 0) {
                // The float planar output, interleaved to 16-bit as the adapter delivers it.
                const auto* l = reinterpret_cast<const float*>(frame->extended_data[0]);
                const auto* r = reinterpret_cast<const float*>(frame->extended_data[1]);
                for (int i = 0; i < frame->nb_samples && held + 2 <= pcm.size(); ++i) {
                    // Clamping comes before scaling so that overshoots cannot wrap in the cast:
                    // 1.2 becomes 32767, and 0.5 becomes 16383.5, which lrint rounds to the even
                    // 16384.
                    pcm[held++] = short(std::lrint(std::fmax(-1, std::fmin(1, l[i])) * 32767));
                    pcm[held++] = short(std::lrint(std::fmax(-1, std::fmin(1, r[i])) * 32767));
                }
            }
        }
        benchmark::DoNotOptimize(held);
        av_frame_free(&frame);
        av_packet_free(&packet);
        av_parser_close(parser);
        avcodec_free_context(&context);
    }
    SetBytes(state);
}
// Registered inside the #ifdef, since the function exists only in builds with libavcodec.
BENCHMARK(BM_Mp3DecodeLibavcodec)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK(BM_Mp3EncodeLameDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3EncodeAdapter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3EncodeConverter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp2EncodeAdapter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3DecodeAdapter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3DecodeHeaderLikeJunk)->Unit(benchmark::kMillisecond);
