// Our Musepack encoder: its quality profiles, its analysis filterbank against our synthesis,
// the frame layout of what it writes, and round trips through our decoder (lossy: compared
// by gain and SNR at the best alignment, which must be 0) and through the converter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "musepack/mpc_bitstream.h"
#include "musepack/mpc_encoder.h"
#include "musepack/mpc_slots.h"
#include "musepack/mpc_stream_header.h"
#include "musepack/mpc_synthesis.h"
#include "support/converter_fixture.h"
#include "support/mpc_test_util.h"
#include "support/mpeg_peer.h"

namespace {

using MPC_ENCODER::CMpcEncoder;

// Stereo test signal: a saw, a square and a tone in the two channels plus some white noise.
std::vector<int16_t> Music(size_t frames, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 600.0);
    std::vector<int16_t> pcm(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / 44100.0;
        double saw = 2.0 * std::fmod(t * 220.0, 1.0) - 1.0;
        double square = std::fmod(t * 330.0, 1.0) < 0.5 ? 1.0 : -1.0;
        double tone = std::sin(2 * M_PI * 1000.0 * t);
        pcm[2 * i] = static_cast<int16_t>(4000 * saw + 3000 * tone + noise(rng));
        pcm[2 * i + 1] = static_cast<int16_t>(3000 * square + 2000 * tone + noise(rng));
    }
    return pcm;
}

// The whole stream through the encoder slot the way the converter drives it: whole frames,
// then the rest through the flush.
std::vector<uint8_t> Encode(const std::vector<int16_t>& pcm, float quality, LONG rate = 44100) {
    CMpcEncoderSlot slot;
    slot.SetFormat(rate, 2, quality);
    EncoderPcm format;
    EXPECT_TRUE(slot.Init(format));
    EXPECT_EQ(format.channels, 2);
    ULONG bytes = static_cast<ULONG>(pcm.size() * 2);
    BYTE* in = reinterpret_cast<BYTE*>(const_cast<int16_t*>(pcm.data()));
    std::vector<uint8_t> out(slot.OutputSize(bytes));
    ULONG written = 0;
    ULONG used = slot.Encode(in, bytes, out.data(), &written);
    out.resize(written);
    std::vector<uint8_t> tail(1000000);
    ULONG size = static_cast<ULONG>(tail.size());
    EXPECT_EQ(slot.Flush(in + used, bytes - used, tail.data(), &size), bytes - used);
    out.insert(out.end(), tail.begin(), tail.begin() + size);
    return out;
}

// Samples at full scale among the first `count`.
int FullScaleSamples(const std::vector<int16_t>& pcm, size_t count) {
    int n = 0;
    for (size_t i = 0; i < count && i < pcm.size(); ++i)
        n += pcm[i] == 32767 || pcm[i] == -32768;
    return n;
}

struct Fit {
    int lag;
    double gain, snr;
};

// Best lag (-600..600 samples), least-squares gain and SNR of b against a, over channel ch.
Fit Compare(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int channels = 2,
            int maxLag = 600) {
    const long frames = static_cast<long>(std::min(a.size(), b.size()) / channels);
    Fit best{0, 0, -1e9};
    double bestCorr = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (long i = 1000; i < frames - 1000; ++i)
            for (int c = 0; c < channels; ++c) {
                double x = a[i * channels + c], y = b[(i + lag) * channels + c];
                ab += x * y;
                aa += x * x;
                bb += y * y;
            }
        double corr = ab / std::sqrt(aa * bb + 1e-30);
        if (corr > bestCorr) {
            bestCorr = corr;
            double gain = ab / (aa + 1e-30);
            double err = bb - 2 * gain * ab + gain * gain * aa;
            // SNR of b against a at unit gain (level errors count as noise).
            double e1 = 0;
            for (long i = 1000; i < frames - 1000; ++i)
                for (int c = 0; c < channels; ++c) {
                    double d = a[i * channels + c] - b[(i + lag) * channels + c];
                    e1 += d * d;
                }
            (void)err;
            best = {lag, gain, 10 * std::log10(aa / (e1 + 1e-30))};
        }
    }
    return best;
}

TEST(MpcEncoderProfile, QualityTable) {
    struct Case {
        float quality;
        int profile, maxBand;
        float bandwidth, tonal, noise, athCeiling;
        int msMode;
    } cases[] = {
        {-3.0f, 5, 6, 4820, 3, -1, 106, 3},          {0.0f, 5, 6, 4820, 3, -1, 106, 3},
        {4.0f, 9, 22, 15800, 15, 5, 82, 6},          {4.5f, 9, 27, 18900, 16.5f, 5.75f, 79, 6},
        {6.5f, 11, 31, 24000, 22.5f, 8.75f, 67, 12}, {10.0f, 15, 31, 24000, 33, 14, 46, 15},
        {12.0f, 15, 31, 24000, 33, 14, 46, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        MPC_ENCODER::MpcProfile p = MPC_ENCODER::InterpolateProfile(c.quality);
        EXPECT_EQ(MPC_ENCODER::ChooseProfileNumber(p), c.profile);
        EXPECT_EQ(MPC_ENCODER::MaxBandFor(p.bandwidth, 44100.0f), c.maxBand);
        EXPECT_FLOAT_EQ(p.bandwidth, c.bandwidth);
        EXPECT_FLOAT_EQ(p.tonalOffset, c.tonal);
        EXPECT_FLOAT_EQ(p.noiseOffset, c.noise);
        EXPECT_FLOAT_EQ(p.athCeiling, c.athCeiling);
        EXPECT_EQ(p.msMode, c.msMode);
    }
    EXPECT_EQ(MPC_ENCODER::MaxBandFor(4820, 48000.0f), 6);
    EXPECT_EQ(MPC_ENCODER::MaxBandFor(24000, 32000.0f), 31);
    EXPECT_EQ(MPC_ENCODER::MaxBandFor(10, 48000.0f), 1);
}

TEST(MpcEncoderProfile, UnsupportedRateIsRefused) {
    for (LONG rate : {22050, 96000, 8000}) {
        CMpcEncoderSlot slot;
        slot.SetFormat(rate, 2, 5.0f);
        EncoderPcm format;
        EXPECT_FALSE(slot.Init(format)) << rate;
    }
    CMpcEncoderSlot slot;
    slot.SetFormat(37800, 2, 5.0f);
    EncoderPcm format;
    EXPECT_TRUE(slot.Init(format));
}

// Analysis followed by our decoder's synthesis: the input comes back 481 samples late at
// unit gain.
TEST(MpcEncoderFilterbank, AnalysisThenSynthesisIsADelay) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-8000.0f, 8000.0f);
    const int frames = 6;
    std::vector<float> x(static_cast<size_t>(frames) * 1152);
    for (float& v : x)
        v = u(rng);
    std::vector<float> state(1632, 0.0f);
    std::vector<int16_t> y(x.size());
    MPC_DECODER::CMpcSynthesisFilter synthesis;
    synthesis.Reset();
    for (int f = 0; f < frames; ++f) {
        float sub[32 * 36], slots[36 * 32];
        CMpcEncoder::AnalysisFilterbank(&x[f * 1152], state.data(), sub, 31);
        for (int k = 0; k < 32; ++k)
            for (int t = 0; t < 36; ++t)
                slots[t * 32 + k] = sub[k * 36 + t];
        synthesis.SynthesizeFrame(slots, &y[f * 1152], 1);
    }
    double ab = 0, aa = 0, err = 0;
    for (size_t i = 1000; i + 481 < y.size(); ++i) {
        ab += x[i] * y[i + 481];
        aa += x[i] * x[i];
        double d = x[i] - y[i + 481];
        err += d * d;
    }
    EXPECT_NEAR(ab / aa, 1.0, 0.001);
    EXPECT_GT(10 * std::log10(aa / err), 60.0);
}

// Follows the header and every frame's 20-bit length field; returns the frame count, -1 when
// a length runs past the stream. The smallest frame (an empty one) takes 28 bits; the zero
// bits that complete the last word read as a length of 0, which no frame has.
int WalkFrames(const std::vector<uint8_t>& stream) {
    MUSEPACK::MpcStreamHeader header;
    if (!MUSEPACK::ReadStreamHeader(stream.data(), stream.size(), header)) return -1;
    std::vector<uint32_t> words = MUSEPACK::WordsOf(stream.data(), stream.size());
    MUSEPACK::CMpcBitReader reader(words.data(), static_cast<uint32_t>(words.size() - 1));
    const uint64_t end = stream.size() * 8;
    uint64_t at = MUSEPACK::kMpcHeaderBits;
    int frames = 0;
    while (end - at >= 28) {
        reader.Reset(at);
        uint64_t length = reader.ReadBits(20);
        if (length == 0) break;
        if (at + 20 + length > end) return -1;
        at += 20 + length;
        ++frames;
    }
    return frames;
}

TEST(MpcEncoderStream, FramesFollowTheirLengthFields) {
    EXPECT_TRUE(mpctest::DecodeStream(Encode({}, 5.0f)).empty());
    for (size_t samples : {size_t(1), size_t(1151), size_t(1152), size_t(40000)}) {
        SCOPED_TRACE(samples);
        std::vector<uint8_t> stream = Encode(Music(samples), 5.0f);
        EXPECT_EQ(stream.size() % 4, 0u);
        // The frames of the signal, then the tail frame that carries its end through the
        // filter banks.
        EXPECT_EQ(WalkFrames(stream), static_cast<int>((samples + 1151) / 1152 + 1));
        MUSEPACK::MpcStreamHeader h;
        ASSERT_TRUE(MUSEPACK::ReadStreamHeader(stream.data(), stream.size(), h));
        EXPECT_EQ(h.version, 0xF7);
        EXPECT_EQ(h.maxBand, 31);
        EXPECT_EQ(h.profile, 10);
        EXPECT_EQ(h.midSide, 1);
    }
}

// Qualities 0..10 on the music signal: no lag, gain about 1, SNR rising with quality, no
// sample clipped, every sample back (without the length in the header: padded up to whole
// frames, and the tail frame), and a larger stream at higher quality.
TEST(MpcEncoderRoundTrip, QualityLadder) {
    const size_t samples = 44100 * 2 + 333;
    std::vector<int16_t> in = Music(samples);
    double lastSnr = -100;
    size_t lastSize = 0;
    for (int q = 0; q <= 10; ++q) {
        SCOPED_TRACE(q);
        std::vector<uint8_t> stream = Encode(in, static_cast<float>(q));
        std::vector<int16_t> out = mpctest::DecodeStream(stream, {4096});
        ASSERT_EQ(out.size(), 2 * ((samples + 1151) / 1152 + 1) * 1152);
        Fit fit = Compare(in, out, 2, 40);
        EXPECT_EQ(fit.lag, 0);
        EXPECT_EQ(FullScaleSamples(out, in.size()), 0);
        // Qualities 0 and 1 drop the weaker of mid and side where that pays and code a narrow
        // band (4.8 and 7.6 kHz): what they code comes back, about 10% down. Only from
        // quality 2 on does the whole signal come back.
        if (q < 2) {
            EXPECT_NEAR(fit.gain, 1.0, 0.15);
            EXPECT_GT(fit.snr, 6.0);
        } else {
            EXPECT_NEAR(fit.gain, 1.0, q < 4 ? 0.06 : 0.02);
            EXPECT_GT(fit.snr, lastSnr - 0.5);
        }
        if (q >= 1) {
            EXPECT_GT(stream.size(), lastSize);
        }
        if (q >= 2) lastSnr = std::max(lastSnr, fit.snr);
        lastSize = stream.size();
        std::printf("q%d: %zu bytes (%.0f kbit/s), gain %.4f, SNR %.2f dB\n", q, stream.size(),
                    stream.size() * 8.0 / (samples / 44100.0) / 1000.0, fit.gain, fit.snr);
    }
    EXPECT_GT(lastSnr, 28.0);
}

TEST(MpcEncoderRoundTrip, SilenceAndClicks) {
    std::vector<int16_t> silence(2 * 20000, 0);
    std::vector<int16_t> out = mpctest::DecodeStream(Encode(silence, 5.0f));
    ASSERT_GE(out.size(), silence.size());
    for (int16_t v : out)
        ASSERT_EQ(v, 0);

    std::vector<int16_t> clicks(2 * 30000, 0);
    for (size_t i = 3000; i < 30000; i += 7000)
        clicks[2 * i] = clicks[2 * i + 1] = 20000;
    out = mpctest::DecodeStream(Encode(clicks, 8.0f));
    ASSERT_GE(out.size(), clicks.size());
    for (size_t i = 3000; i < 30000; i += 7000) {
        int peak = 0;
        size_t at = 0;
        for (size_t j = i - 50; j < i + 50; ++j)
            if (std::abs(out[2 * j]) > peak) peak = std::abs(out[2 * j]), at = j;
        EXPECT_EQ(at, i);
        EXPECT_GT(peak, 8000);
    }
    // Far from every click the output is quiet.
    EXPECT_LT(std::abs(out[2 * 1500]), 200);
}

// The length a host fills into a stream header once the stream is written: the frame count
// (header word 1) and the valid samples of the last frame (bits 30..20 of word 5).
std::vector<uint8_t> WithLength(std::vector<uint8_t> stream, size_t samples) {
    const uint32_t frames = static_cast<uint32_t>((samples + 1151) / 1152);
    const uint32_t last = static_cast<uint32_t>(samples - (frames - 1) * 1152);
    uint32_t word5 = stream[20] | stream[21] << 8 | stream[22] << 16 | uint32_t(stream[23]) << 24;
    word5 = (word5 & ~(0x7FFu << 20)) | last << 20;
    for (int i = 0; i < 4; ++i) {
        stream[4 + i] = static_cast<uint8_t>(frames >> (8 * i));
        stream[20 + i] = static_cast<uint8_t>(word5 >> (8 * i));
    }
    return stream;
}

// The stream without its last frame, as streams were written before they had a tail frame:
// the bits from the last frame's length field on are cleared and the words after dropped.
std::vector<uint8_t> WithoutLastFrame(const std::vector<uint8_t>& stream) {
    std::vector<uint32_t> words = MUSEPACK::WordsOf(stream.data(), stream.size());
    MUSEPACK::CMpcBitReader reader(words.data(), static_cast<uint32_t>(words.size() - 1));
    uint64_t at = MUSEPACK::kMpcHeaderBits, last = at;
    for (;;) {
        reader.Reset(at);
        uint64_t length = stream.size() * 8 - at >= 28 ? reader.ReadBits(20) : 0;
        if (length == 0) break;
        last = at;
        at += 20 + length;
    }
    std::vector<uint8_t> cut(stream.begin(),
                             stream.begin() + static_cast<long>((last + 31) / 32 * 4));
    const size_t word = last / 32 * 4;
    const int keep = static_cast<int>(last % 32); // bits of that word from its top down
    uint32_t w = cut.size() > word ? MUSEPACK::LoadWordLE(cut.data() + word) : 0;
    w = keep ? w & ~(0xFFFFFFFFu >> keep) : 0;
    for (int i = 0; i < 4 && word + i < cut.size(); ++i)
        cut[word + i] = static_cast<uint8_t>(w >> (8 * i));
    return cut;
}

// Energy (dB) of samples [from, to) of interleaved stereo, and the SNR of b against a there.
double EnergyDb(const std::vector<int16_t>& x, size_t from, size_t to) {
    double e = 1e-9;
    for (size_t i = 2 * from; i < 2 * to; ++i)
        e += double(x[i]) * x[i];
    return 10 * std::log10(e);
}
double SnrDb(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from, size_t to) {
    double s = 1e-9, e = 1e-9;
    for (size_t i = 2 * from; i < 2 * to; ++i) {
        s += double(a[i]) * a[i];
        e += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    return 10 * std::log10(s / e);
}

// Every input sample comes back, the last ones too, which reach the subbands only through the
// tail frame behind the last frame (lossy: the energy and SNR of the last 64 and 256 samples
// against the input's). With the length in the header the decoder gives exactly N samples;
// without it (a stream written to a pipe) the same samples, then the padding of whole frames
// and the tail frame. A stream without a tail frame (as written before) keeps its length.
TEST(MpcEncoderRoundTrip, EveryInputSampleComesBackAtTheEnd) {
    for (size_t n :
         {size_t(13772), size_t(11520), size_t(132300), size_t(11521), size_t(10 * 1152 + 896),
          size_t(10 * 1152 + 897), size_t(11519), size_t(1151), size_t(1)}) {
        SCOPED_TRACE(n);
        const std::vector<int16_t> in = Music(n, 5);
        const std::vector<uint8_t> stream = Encode(in, 5.0f);
        const std::vector<int16_t> exact = mpctest::DecodeStream(WithLength(stream, n), {4096});
        ASSERT_EQ(exact.size(), in.size());
        for (size_t tail : {size_t(64), size_t(256)}) {
            const size_t from = n > tail ? n - tail : 0;
            // A stream of one sample is an impulse: it comes back within 2 dB.
            const double tolerance = n >= tail ? 1.0 : 2.0;
            EXPECT_NEAR(EnergyDb(exact, from, n), EnergyDb(in, from, n), tolerance) << tail;
            EXPECT_GT(SnrDb(in, exact, from, n), 12.0) << tail;
        }
        const std::vector<int16_t> piped = mpctest::DecodeStream(stream);
        ASSERT_EQ(piped.size(), 2 * ((n + 1151) / 1152 + 1) * 1152);
        EXPECT_TRUE(std::equal(exact.begin(), exact.end(), piped.begin()));
        const std::vector<int16_t> old =
            mpctest::DecodeStream(WithLength(WithoutLastFrame(stream), n));
        ASSERT_EQ(old.size(), in.size());
        // What the counted frames give, all but the last 481 samples of whole frames, is the
        // same.
        const size_t counted = std::min(n, (n + 1151) / 1152 * 1152 - 481);
        EXPECT_TRUE(std::equal(old.begin(), old.begin() + 2 * counted, exact.begin()));
    }
}

// Energy above the coded bandwidth (quality 0: 4820 Hz, band 6) stays far below the signal.
TEST(MpcEncoderRoundTrip, NothingAboveTheCodedBandwidth) {
    std::vector<int16_t> in = Music(44100);
    std::vector<int16_t> out = mpctest::DecodeStream(Encode(in, 0.0f));
    // Energy of the left channel in the band 7.5 .. 22 kHz by a plain DFT over a stretch.
    auto bandEnergy = [](const std::vector<int16_t>& x, double lo, double hi) {
        const int n = 4096;
        double sum = 0;
        for (int k = static_cast<int>(lo * n / 44100); k < static_cast<int>(hi * n / 44100); ++k) {
            double re = 0, im = 0;
            for (int i = 0; i < n; ++i) {
                double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
                re += w * x[2 * (8192 + i)] * std::cos(2 * M_PI * k * i / n);
                im += w * x[2 * (8192 + i)] * std::sin(2 * M_PI * k * i / n);
            }
            sum += re * re + im * im;
        }
        return sum;
    };
    double total = bandEnergy(in, 0, 22050);
    double above = bandEnergy(out, 7500, 22000);
    EXPECT_LT(10 * std::log10(above / total), -70.0);
}

// The encoder's transform is the forward DFT X(k) = sum x(j) e^(-2 pi i jk/n), unscaled, at
// every length the model uses (compared with a direct sum in double).
TEST(MpcEncoderSpectra, TransformIsTheForwardDft) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    for (int n : {256, 1024, 2048}) {
        SCOPED_TRACE(n);
        MPC_ENCODER::CComplexFft fft;
        ASSERT_TRUE(fft.Init(n));
        alignas(32) static float in[2 * 2048], out[2 * 2048];
        std::vector<double> x(2 * static_cast<size_t>(n));
        for (int i = 0; i < 2 * n; ++i)
            x[i] = in[i] = u(rng);
        fft.Forward(in, out);
        double worst = 0, scale = 0;
        for (int k = 0; k < n; k += 7) {
            double re = 0, im = 0;
            for (int j = 0; j < n; ++j) {
                const double a =
                    -2 * M_PI * static_cast<double>((static_cast<long>(j) * k) % n) / n;
                re += x[2 * j] * std::cos(a) - x[2 * j + 1] * std::sin(a);
                im += x[2 * j] * std::sin(a) + x[2 * j + 1] * std::cos(a);
            }
            worst = std::max({worst, std::fabs(out[2 * k] - re), std::fabs(out[2 * k + 1] - im)});
            scale = std::max({scale, std::fabs(re), std::fabs(im)});
        }
        EXPECT_LT(worst, 1e-5 * scale);
    }
}

// Encoders in different threads at the same time code exactly what each codes alone.
TEST(MpcEncoderConversion, EncodersInThreadsAgree) {
    const std::vector<int16_t> in = Music(44100);
    const float qualities[4] = {2.0f, 5.0f, 8.0f, 5.0f};
    std::vector<uint8_t> alone[4], together[4];
    for (int i = 0; i < 4; ++i)
        alone[i] = Encode(in, qualities[i]);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { together[i] = Encode(in, qualities[i]); });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(alone[i].empty());
        EXPECT_EQ(together[i], alone[i]) << qualities[i];
    }
}

// Through a converter: the same stream whatever the array sizes, every frame whole.
TEST(MpcEncoderConversion, StreamDoesNotDependOnTheCuts) {
    qvtest::Bytes pcm = qvtest::TestSignal16(30000, 2, 4);
    std::vector<qvtest::Bytes> streams;
    for (size_t piece : {size_t(100000000), size_t(4608), size_t(999)}) {
        qvtest::Converter c;
        ASSERT_EQ(c->SetFormatMPC(44100, 2, 6.0f), S_OK);
        ASSERT_EQ(c->InitConverter(TAVLEK3_MUSEPACK), S_OK);
        qvtest::Stream s = qvtest::PushStream(c, qvtest::PcmHeader(44100, 2, 16), pcm, piece);
        ASSERT_TRUE(s.ok);
        streams.push_back(s.payload);
    }
    EXPECT_EQ(streams[0], streams[1]);
    EXPECT_EQ(streams[0], streams[2]);
    EXPECT_EQ(WalkFrames(std::vector<uint8_t>(streams[0].begin(), streams[0].end())),
              (30000 + 1151) / 1152 + 1);
}

} // namespace

namespace {

// A cepstrum holding the detector's pulse shape centred on bin q.
std::vector<float> PulseCepstrum(int q, float scale) {
    static constexpr float kShape[9] = {-0.10670809f, -0.061989877f, 0.18006206f,
                                        0.49549553f,  0.64201254f,   0.49549553f,
                                        0.18006206f,  -0.061989877f, -0.10670809f};
    std::vector<float> c(MPC_ENCODER::kCepstrumBins, 0.0f);
    for (int k = 0; k < 9; ++k)
        c[q - 4 + k] = scale * kShape[k];
    return c;
}

TEST(MpcEncoderHarmonics, FundamentalsFromThePulseShape) {
    float p1 = -1, p2 = -1;
    // Mode 1: the first search finds the period; the second does not run.
    CMpcEncoder::FindFundamentals(PulseCepstrum(200, 1.0f).data(), 1, &p1, &p2);
    EXPECT_NEAR(p1, 200.0f, 0.01f);
    EXPECT_EQ(p2, 0.0f);
    // Mode 2 with a period of 60 bins: the second search sees it at twice its half.
    CMpcEncoder::FindFundamentals(PulseCepstrum(60, 1.0f).data(), 2, &p1, &p2);
    EXPECT_NEAR(p1, 60.0f, 0.01f);
    EXPECT_NEAR(p2, 30.0f, 0.01f);
    // Too weak a pulse and nothing else: no period.
    CMpcEncoder::FindFundamentals(PulseCepstrum(300, 0.05f).data(), 2, &p1, &p2);
    EXPECT_EQ(p1, 0.0f);
    EXPECT_EQ(p2, 0.0f);
}

} // namespace

namespace {

// A saw (220 Hz) and a square (330 Hz) in both channels over each channel's own pink noise,
// made by sox (its noise seeded, so every run codes the same samples): four seconds of
// interleaved stereo.
std::vector<int16_t> SoxMix(mpegpeer::TempDir& dir) {
    const std::string saw = dir.Path("saw.wav"), square = dir.Path("square.wav");
    const std::string pink = dir.Path("pink.wav"), mix = dir.Path("mix.raw");
    const std::string make = "sox -R -n -r 44100 -c 2 -b 16 ";
    const std::string command =
        make + mpegpeer::Quote(saw) + " synth 4 sawtooth 220 sawtooth 220 && " + make +
        mpegpeer::Quote(square) + " synth 4 square 330 square 330 && " + make +
        mpegpeer::Quote(pink) + " synth 4 pinknoise pinknoise && sox -R -m -v 0.3 " +
        mpegpeer::Quote(saw) + " -v 0.2 " + mpegpeer::Quote(square) + " -v 0.1 " +
        mpegpeer::Quote(pink) + " -t raw -e signed -b 16 -c 2 " + mpegpeer::Quote(mix) +
        " >/dev/null 2>&1";
    if (mpegpeer::RunShell(command) != 0) return {};
    return mpegpeer::ReadS16(mix);
}

// What a sox (or espeak-ng) command line made, 44.1 kHz stereo 16-bit at `raw`.
std::vector<int16_t> Made(const std::string& command, const std::string& raw) {
    if (mpegpeer::RunShell(command + " >/dev/null 2>&1") != 0) return {};
    return mpegpeer::ReadS16(raw);
}

const std::string kSoxRaw = " -t raw -e signed -b 16 -c 2 -r 44100 ";

// Two tones under a deep tremolo in both channels, 8 dB below full scale: three seconds.
std::vector<int16_t> SoxTones(mpegpeer::TempDir& dir) {
    const std::string raw = dir.Path("tones.raw");
    return Made("sox -R -r 44100 -c 2 -n" + kSoxRaw + mpegpeer::Quote(raw) +
                    " synth 3 sine 220 sine 330 tremolo 3 60 gain -8",
                raw);
}

// A band of instrument-like synths by sox, each channel its own: plucked strings, a square
// bass with a high tone under a tremolo, two detuned saws under a slow tremolo, a trapezium
// and its overtone under a fast one, and pink noise; four seconds, 2.4 dB below full scale.
std::vector<int16_t> SoxBand(mpegpeer::TempDir& dir) {
    const char* voices[] = {"pluck A3 pluck E4", "square 110 sine 660 tremolo 5 40",
                            "sawtooth 440 sawtooth 445 tremolo 0.5 80",
                            "trapezium 165 sine 1320 tremolo 7 30", "pinknoise pinknoise"};
    const double volumes[] = {0.35, 0.15, 0.12, 0.15, 0.06};
    std::string command, mix = "sox -R -m";
    for (int i = 0; i < 5; ++i) {
        const std::string voice = mpegpeer::Quote(dir.Path("voice" + std::to_string(i) + ".wav"));
        command += "sox -R -r 44100 -c 2 -n -b 16 " + voice + " synth 4 " + voices[i] + " && ";
        mix += " -v " + std::to_string(volumes[i]) + " " + voice;
    }
    const std::string raw = dir.Path("band.raw");
    return Made(command + mix + kSoxRaw + mpegpeer::Quote(raw), raw);
}

// Speech by espeak-ng (22,050 Hz mono), taken to 44.1 kHz stereo with the right channel
// 2 dB down and the peak 3 dB below full scale.
std::vector<int16_t> Speech(mpegpeer::TempDir& dir) {
    const std::string wav = mpegpeer::Quote(dir.Path("speech.wav"));
    const std::string raw = dir.Path("speech.raw");
    return Made("espeak-ng -w " + wav +
                    " \"The quick brown fox jumps over the lazy dog. She sells sea shells.\" && "
                    "sox -R " +
                    wav + kSoxRaw + mpegpeer::Quote(raw) + " remix 1 1v0.8 gain -n -3",
                raw);
}

// Tones, music and speech, none of them at full scale, come back without a clipped sample at
// every quality: the coding noise stays within the headroom (the signals keep 2.4 to 8 dB).
TEST(MpcEncoderRoundTrip, NothingClipsAtAnyQuality) {
    mpegpeer::TempDir dir;
    struct Signal {
        const char* name;
        std::vector<int16_t> pcm;
    } signals[] = {{"tones", SoxTones(dir)}, {"band", SoxBand(dir)}, {"speech", Speech(dir)}};
    for (const Signal& signal : signals) {
        SCOPED_TRACE(signal.name);
        ASSERT_GT(signal.pcm.size(), size_t(2 * 44100 * 2));
        ASSERT_EQ(FullScaleSamples(signal.pcm, signal.pcm.size()), 0);
        for (int q = 0; q <= 10; ++q) {
            SCOPED_TRACE(q);
            const std::vector<int16_t> out =
                mpctest::DecodeStream(Encode(signal.pcm, static_cast<float>(q)));
            ASSERT_GE(out.size(), signal.pcm.size());
            EXPECT_EQ(FullScaleSamples(out, signal.pcm.size()), 0);
            std::printf("%s q%d: SNR %.2f dB\n", signal.name, q,
                        mpegpeer::Snr(signal.pcm, out, 2, 0));
        }
    }
}

// Against mpcenc + mpcdec (Debian) on the same signals (lossy: bitrate and aligned SNR, the
// peer's at its best alignment; ours must need none). Our SNR stays at most 3 dB below the
// peer's, and from quality 2 on our stream within 30% of the peer's size. Qualities 0 and 1
// code 4.8 and 7.6 kHz: there the size is held to 0.7 to 1.6 times the peer's (on the tones
// our noise shaping spends more bits than the peer's coder, which clips them). The tones are
// compared at those two qualities only: from quality 2 on both codings lie 50 dB and more
// above their error, where the SNR tells nothing of the coding. One exception to the SNR
// bound: quality 2 on the sox mix. Its profile substitutes noise for every stationary band
// above one of resolution below 3 whose SMR is under 3 times the band index, the saw's and
// the square's harmonics included; the peer's own setting there is 0.55 times the band
// index. Noise of the right level counts in full as error in an SNR, which puts this case
// about 4 dB below the peer: it is held to 5 dB.
TEST(MpcEncoderPeer, BitrateAndSnrBesideMpcenc) {
    mpegpeer::TempDir dir;
    const std::vector<int> all = {0, 1, 2, 5, 8};
    struct Signal {
        const char* name;
        std::vector<int16_t> pcm;
        std::vector<int> qualities;
    } signals[] = {{"music", Music(44100 * 4), all},
                   {"sox mix", SoxMix(dir), all},
                   {"tones", SoxTones(dir), {0, 1}},
                   {"band", SoxBand(dir), all},
                   {"speech", Speech(dir), all}};
    for (const Signal& signal : signals) {
        SCOPED_TRACE(signal.name);
        ASSERT_GT(signal.pcm.size(), size_t(2 * 44100 * 2));
        const double seconds = static_cast<double>(signal.pcm.size()) / 2 / 44100;
        const std::string wav = dir.Path("in.wav");
        mpegpeer::WriteWav(wav, signal.pcm, 44100, 2);
        for (int q : signal.qualities) {
            SCOPED_TRACE(q);
            const std::string mpc = dir.Path("peer" + std::to_string(q) + ".mpc");
            ASSERT_EQ(mpegpeer::RunShell("mpcenc --silent --overwrite --quality " +
                                         std::to_string(q) + " " + mpegpeer::Quote(wav) + " " +
                                         mpegpeer::Quote(mpc) + " >/dev/null 2>&1"),
                      0);
            const double peerBytes = static_cast<double>(mpegpeer::ReadFile(mpc).size());
            // The peer's alignment is found on the first second, its SNR taken over all.
            const std::vector<int16_t> peer = mpctest::MpcdecDecode(mpc);
            const std::vector<int16_t> head(signal.pcm.begin(), signal.pcm.begin() + 2 * 44100);
            int offset = -1;
            mpegpeer::BestSnr(head, peer, 2, 2000, &offset);
            const double peerSnr = mpegpeer::Snr(signal.pcm, peer, 2, offset);
            const std::vector<uint8_t> ours = Encode(signal.pcm, static_cast<float>(q));
            const double ourSnr = mpegpeer::Snr(signal.pcm, mpctest::DecodeStream(ours), 2, 0);
            const double ratio = static_cast<double>(ours.size()) / peerBytes;
            std::printf(
                "%s q%d: ours %.0f kbit/s %.2f dB, mpcenc %.0f kbit/s %.2f dB (offset %d)\n",
                signal.name, q, ours.size() * 8.0 / seconds / 1000.0, ourSnr,
                peerBytes * 8.0 / seconds / 1000.0, peerSnr, offset);
            EXPECT_GT(ratio, 0.7);
            EXPECT_LT(ratio, q < 2 ? 1.6 : 1.3);
            const bool substituted = q == 2 && signal.name == std::string("sox mix");
            EXPECT_GT(ourSnr, peerSnr - (substituted ? 5.0 : 3.0));
        }
    }
}

} // namespace
