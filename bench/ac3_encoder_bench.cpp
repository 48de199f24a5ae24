// AC-3 encoding speed: 60 s of 48000 Hz stereo at 192 kbit/s through our encoder, and the same
// PCM through libavcodec's float ("ac3") and fixed-point ("ac3_fixed") AC-3 encoders, each fed
// its own sample format prepared before the clock runs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "codecs/ac3/ac3_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace {

// Compares the project's AC-3 encoder with libavcodec's float and fixed-point ones on the same
// minute of synthetic stereo. Pcm builds the interleaved input once; Planar rearranges and scales
// it for libavcodec before timing starts, so sample conversion is not charged to those encoders.
// EncodeLibavcodec holds the timed loop that both libavcodec variants share. Results are given in
// bytes of 16-bit PCM consumed, 11,520,000 per iteration, whatever sample format the encoder
// reads.
constexpr int kRate = 48000;
constexpr int kSeconds = 60;
// 2,880,000 sample pairs, exactly 1875 AC-3 frames of 1536, so Planar leaves no remainder behind.
constexpr int kFrames = kRate * kSeconds;
constexpr int kKbps = 192;

const std::vector<int16_t>& Pcm() {
    static const std::vector<int16_t> pcm = [] {
        std::vector<int16_t> v(size_t(kFrames) * 2);
        for (size_t i = 0; i < size_t(kFrames); ++i) {
            const double t = double(i) / kRate;
            double a = 0;
            for (int h = 1; h <= 12; ++h)
                a += std::sin(2 * std::numbers::pi * 110 * h * 1.5 * t + h) / h;
            // Twelve harmonics of 165 Hz weighted 1/h sum to at most about 3.1, and the slow swell
            // peaks at 1.0, so the left channel stays below about 25,500 and the right below
            // 18,700; neither conversion to int16_t can overflow.
            a = 0.25 * a * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.7 * t));
            v[2 * i] = int16_t(a * 32767);
            v[2 * i + 1] = int16_t(0.7 * a * 32767 + 800 * std::sin(0.37 * double(i)));
        }
        return v;
    }();
    return pcm;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Pcm().size() * 2));
}

void BM_Ac3EncodeOurs(benchmark::State& state) {
    const std::vector<int16_t>& pcm = Pcm();
    // One byte per 16-bit sample, half the PCM size: 5,760,000 bytes, where 60 s at 192 kbit/s
    // come to 1,440,000.
    std::vector<BYTE> out(pcm.size());
    for (auto _ : state) {
        AC3_ENCODER::CAc3Encoder encoder;
        encoder.InitEncoder(kRate, kKbps, 2, 0x3);
        int written = 0;
        // The whole minute goes in with one call; the length is in bytes, hence twice the sample
        // count.
        encoder.Encode(pcm.data(), out.data(), int(pcm.size() * 2), &written);
        benchmark::DoNotOptimize(written);
    }
    SetBytes(state);
}
BENCHMARK(BM_Ac3EncodeOurs)->Unit(benchmark::kMillisecond);

// The whole input as planar frames of 1536 samples in the encoder's sample format.
template <class T> std::vector<T> Planar(double scale) {
    const std::vector<int16_t>& pcm = Pcm();
    std::vector<T> planar(pcm.size());
    const size_t frames = size_t(kFrames) / 1536;
    // Each frame stores 1536 left samples, then 1536 right ones: frame 1, channel 1 starts at (2 +
    // 1) * 1536 = 4608. A sample of 16384 becomes 0.5 with the float scale and 1,073,741,824 with
    // the fixed-point one, where even -32768 still fits int32_t.
    for (size_t f = 0; f < frames; ++f)
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < 1536; ++i)
                planar[(2 * f + size_t(ch)) * 1536 + i] =
                    T(pcm[(f * 1536 + i) * 2 + size_t(ch)] * scale);
    return planar;
}

template <class T>
void EncodeLibavcodec(benchmark::State& state, const char* name, AVSampleFormat format,
                      double scale) {
    const std::vector<T> planar = Planar<T>(scale);
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    // A libavcodec build may lack this encoder; the benchmark is then reported as skipped.
    if (!codec) return state.SkipWithError("encoder missing");
    for (auto _ : state) {
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->sample_rate = kRate;
        context->sample_fmt = format;
        context->bit_rate = kKbps * 1000;
        av_channel_layout_default(&context->ch_layout, 2);
        if (avcodec_open2(context, codec, nullptr) < 0) return state.SkipWithError("open failed");
        AVFrame* frame = av_frame_alloc();
        AVPacket* packet = av_packet_alloc();
        // Must match the 1536-sample blocks that Planar lays out, since the copy below fills
        // exactly that many per channel.
        frame->nb_samples = 1536;
        frame->format = format;
        av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
        av_frame_get_buffer(frame, 0);
        int64_t bytes = 0;
        // 3072 is one frame of both channels, so this runs 1875 times.
        for (size_t f = 0; f < planar.size() / 3072; ++f) {
            // The encoder may keep a reference to the buffer sent before, so it must not be
            // overwritten in place.
            av_frame_make_writable(frame);
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n(&planar[(2 * f + size_t(ch)) * 1536], 1536,
                            reinterpret_cast<T*>(frame->data[ch]));
            avcodec_send_frame(context, frame);
            while (avcodec_receive_packet(context, packet) == 0) {
                bytes += packet->size;
                av_packet_unref(packet);
            }
        }
        // The null frame starts draining; without it, packets delayed inside the encoder would not
        // be counted.
        avcodec_send_frame(context, nullptr);
        while (avcodec_receive_packet(context, packet) == 0) {
            bytes += packet->size;
            av_packet_unref(packet);
        }
        benchmark::DoNotOptimize(bytes);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
    SetBytes(state);
}

void BM_Ac3EncodeLibavcodecFloat(benchmark::State& state) {
    EncodeLibavcodec<float>(state, "ac3", AV_SAMPLE_FMT_FLTP, 1.0 / 32768);
}
BENCHMARK(BM_Ac3EncodeLibavcodecFloat)->Unit(benchmark::kMillisecond);

void BM_Ac3EncodeLibavcodecFixed(benchmark::State& state) {
    EncodeLibavcodec<int32_t>(state, "ac3_fixed", AV_SAMPLE_FMT_S32P, 65536.0);
}
BENCHMARK(BM_Ac3EncodeLibavcodecFixed)->Unit(benchmark::kMillisecond);

} // namespace
