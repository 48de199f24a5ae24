// AAC speed, 20 s of 44100 Hz 16-bit stereo: decoding an ADTS stream with FAAD2 alone (frame by
// frame into 16-bit PCM) and through the converter object (ADTS in, PCM out, 64 KiB arrays);
// encoding with FFmpeg's AAC encoder alone (the same settings: Main, 128 kbit/s, TNS off, the
// samples made planar float) and through the converter (PCM in, ADTS out). The converter
// should cost at most a few percent more than the libraries.
#include <benchmark/benchmark.h>
#include <windows.h>
#include <ole2.h>

#include <neaacdec.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <vector>

#include "QvTavlek3.h"
#include "bench/bench_support.h"
#include "codecs/aac/aac_encoder.h"

namespace {

// Times AAC decoding and encoding of one signal, each through the bare library and through the
// converter, so that the converter's overhead can be read off directly. Pcm and Stream build their
// data on first use and keep it, so both encoders share one input and both decoders share one
// stream. Codecs are set up and released inside the timed loops, so that cost counts too. All four
// benchmarks report PCM bytes, 3,528,000 per iteration, which keeps their rates comparable.
constexpr int kRate = 44100;
constexpr int kSeconds = 20;
// The 3,528,000 PCM bytes fill 53 arrays of this size and part of a 54th; an empty array then ends
// the stream.
constexpr size_t kPiece = 64 * 1024;

const std::vector<short>& Pcm() {
    static const std::vector<short> pcm = benchsupport::TwoTones(kRate, kSeconds);
    return pcm;
}

// Our own ADTS stream of the signal, LC 128 kbit/s.
const std::vector<BYTE>& Stream() {
    static const std::vector<BYTE> stream = [] {
        AacEncoderSettings s;
        s.ObjectType = 2;
        s.MpegVersion = 0;
        AAC_ENCODER::CAACEncoder e;
        e.InitEncoder(s);
        const std::vector<short>& pcm = Pcm();
        // The room is the PCM size plus 1 MiB, 4,576,576 bytes here, so Flush still has its 1 MiB
        // as long as Encode writes no more than the PCM's own size.
        std::vector<BYTE> out(pcm.size() * 2 + (1 << 20));
        ULONG written = 0;
        const auto* bytes = reinterpret_cast<const BYTE*>(pcm.data());
        const ULONG used = e.Encode(bytes, ULONG(pcm.size() * 2), out.data(), &written);
        // Goes into Flush as the room it may use and is read back as the bytes it wrote, which is
        // why the final length is written + size.
        ULONG size = 1 << 20;
        // Encode reports how much input it took; the rest goes to Flush, or the end of the signal
        // would be missing.
        e.Flush(bytes + used, ULONG(pcm.size() * 2) - used, out.data() + written, &size);
        out.resize(written + size);
        return out;
    }();
    return stream;
}

void BM_AacDecodeLibrary(benchmark::State& state) {
    // A copy, because FAAD2 takes its input through non-const pointers and Stream returns a const
    // reference.
    std::vector<BYTE> stream = Stream();
    for (auto _ : state) {
        NeAACDecHandle h = NeAACDecOpen();
        NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(h);
        config->outputFormat = FAAD_FMT_16BIT;
        NeAACDecSetConfiguration(h, config);
        unsigned long rate = 0;
        unsigned char channels = 0;
        // Returns the bytes to skip before the first frame, or a negative value on failure, in
        // which case the loop below never runs.
        long at = NeAACDecInit(h, stream.data(), stream.size(), &rate, &channels);
        std::vector<short> pcm(2048);
        while (at >= 0 && size_t(at) < stream.size()) {
            NeAACDecFrameInfo info;
            void* out = NeAACDecDecode(h, &info, stream.data() + at, stream.size() - size_t(at));
            // A call that consumes nothing would leave the position unchanged and repeat forever,
            // so it ends the loop just as an error does.
            if (info.error || info.bytesconsumed == 0) break;
            at += long(info.bytesconsumed);
            // A call can succeed without giving samples. The count covers both channels, so 1024
            // per channel makes 2048 shorts, and they are copied out because the buffer belongs to
            // the decoder.
            if (out && info.samples) {
                pcm.assign(static_cast<short*>(out), static_cast<short*>(out) + info.samples);
                benchmark::DoNotOptimize(pcm.data());
            }
        }
        NeAACDecClose(h);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Pcm().size() * 2));
}

void BM_AacDecodeConverter(benchmark::State& state) {
    const std::vector<BYTE>& stream = Stream();
    const WAVEFORMATEX w{0xA106, 0, 0, 0, 1, 16, 0};
    benchsupport::RunConverter(state,
                               benchsupport::StreamArrays(w, stream.data(), stream.size(), kPiece),
                               [](ITavlek3* c) {
                                   c->SetFormatPCM(kRate, 2, 16, 0);
                                   c->InitConverter(TAVLEK3_PCM);
                               });
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Pcm().size() * 2));
}

void BM_AacEncodeLibrary(benchmark::State& state) {
    const std::vector<short>& pcm = Pcm();
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    for (auto _ : state) {
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        c->sample_rate = kRate;
        av_channel_layout_from_mask(&c->ch_layout, AV_CH_LAYOUT_STEREO);
        c->profile = FF_PROFILE_AAC_MAIN;
        c->bit_rate = 128000;
        // Added to the level of the encoder's log messages, which lifts them past the default
        // threshold and keeps console output out of the timing.
        c->log_level_offset = 190;
        av_opt_set_int(c->priv_data, "aac_tns", 0, 0);
        avcodec_open2(c, codec, nullptr);
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_SAMPLE_FMT_FLTP;
        // The encoder sets frame_size when it is opened, so the frame can only be sized after
        // avcodec_open2, and its format, length and layout must be in place before
        // av_frame_get_buffer.
        frame->nb_samples = c->frame_size;
        av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
        av_frame_get_buffer(frame, 0);
        AVPacket* packet = av_packet_alloc();
        size_t bytes = 0;
        auto drain = [&] {
            // Ends on any negative result: more input is needed, the stream is finished, or an
            // error occurred.
            while (avcodec_receive_packet(c, packet) >= 0) {
                bytes += size_t(packet->size);
                av_packet_unref(packet);
            }
        };
        const size_t frames = pcm.size() / 2;
        for (size_t at = 0; at < frames; at += size_t(c->frame_size)) {
            // The encoder may still hold a reference to the last buffer; this gives the frame a
            // private one before it is overwritten.
            av_frame_make_writable(frame);
            // Only the last frame may be short: with 1024 samples per frame, 882,000 leave 336 for
            // the 862nd.
            const int n = int(std::min(frames - at, size_t(c->frame_size)));
            frame->nb_samples = n;
            auto* left = reinterpret_cast<float*>(frame->extended_data[0]);
            auto* right = reinterpret_cast<float*>(frame->extended_data[1]);
            for (int i = 0; i < n; ++i) {
                left[i] = float(pcm[2 * (at + size_t(i))]) / 32768.0f;
                right[i] = float(pcm[2 * (at + size_t(i)) + 1]) / 32768.0f;
            }
            avcodec_send_frame(c, frame);
            drain();
        }
        // A null frame marks the end of input and makes the encoder release the packets it still
        // holds back.
        avcodec_send_frame(c, nullptr);
        drain();
        benchmark::DoNotOptimize(bytes);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&c);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pcm.size() * 2));
}

void BM_AacEncodeConverter(benchmark::State& state) {
    const std::vector<short>& pcm = Pcm();
    const WAVEFORMATEX w{1, 2, kRate, kRate * 4, 4, 16, 0};
    benchsupport::RunConverter(
        state,
        benchsupport::StreamArrays(w, reinterpret_cast<const BYTE*>(pcm.data()), pcm.size() * 2,
                                   kPiece),
        [](ITavlek3* c) {
            c->SetFormatAAC(nullptr); // Main, 44100 Hz, stereo, 128 kbit/s, TNS off
            c->InitConverter(TAVLEK3_AAC);
        });
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pcm.size() * 2));
}

} // namespace

BENCHMARK(BM_AacDecodeLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AacDecodeConverter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AacEncodeLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AacEncodeConverter)->Unit(benchmark::kMillisecond);
