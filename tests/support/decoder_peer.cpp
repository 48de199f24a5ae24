/*
 * Decodes raw streams through the converter, has ffmpeg produce test files and reference PCM, and
 * measures how closely two decodes agree. Samples travel as flat interleaved arrays, so the
 * channel count passed along is what turns an index into a frame. AlignedSnr calls SnrAt for each
 * lag on a short stretch, then once more over the whole signal at the lag that won.
 */
#include "support/decoder_peer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qvtest {

Stream DecodeRawStream(const Bytes& stream, WORD tag, DWORD rate, WORD channels, DWORD mask,
                       size_t piece) {
    Converter c;
    c->SetFormatPCM(static_cast<LONG>(rate), channels, 16, static_cast<LONG>(mask));
    c->InitConverter(20);
    return PushStream(c, StreamHeader(tag), stream, piece);
}

Bytes FileBytes(const std::string& path) {
    const std::string text = ReadFile(path);
    return Bytes(text.begin(), text.end());
}

std::string FfmpegTones(const TempDir& dir, const std::string& layout, int channels,
                        const std::string& codec, const std::string& name) {
    std::string inputs;
    // Tones lie 170 Hz apart, so channels 0, 1 and 2 carry 200, 370 and 540 Hz.
    for (int c = 0; c < channels; ++c)
        inputs += " -f lavfi -i sine=r=48000:d=1.5:f=" + std::to_string(200 + 170 * c);
    const std::string out = dir.Path(name);
    Run("ffmpeg -nostdin -loglevel error -y" + inputs + " -filter_complex 'join=inputs=" +
        std::to_string(channels) + ":channel_layout=" + layout + "' " + codec + " " + out);
    return out;
}

std::vector<float> FfmpegFloats(const std::string& file) {
    TempDir dir;
    const std::string out = dir.Path("ref.f32");
    Run("ffmpeg -nostdin -loglevel error -y -i " + file + " -f f32le " + out);
    const std::string bytes = ReadFile(out);
    std::vector<float> f(bytes.size() / 4);
    // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
    if (!f.empty()) std::memcpy(f.data(), bytes.data(), f.size() * 4);
    return f;
}

std::vector<std::int16_t> Samples16(const Bytes& pcm) {
    std::vector<std::int16_t> s(pcm.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), pcm.data(), s.size() * 2);
    return s;
}

namespace {

double SnrAt(const std::vector<std::int16_t>& ours, const std::vector<float>& ref, int channels,
             double scale, int lag, int channel, size_t frames) {
    double signal = 0, noise = 0;
    const size_t ourFrames = ours.size() / channels, refFrames = ref.size() / channels;
    for (size_t i = 0; i < frames; ++i) {
        // Our frame i is paired with reference frame i + lag: at lag 10 our frame 0 meets
        // reference frame 10. Pairs outside either signal are skipped and count as neither signal
        // nor noise.
        const long j = static_cast<long>(i) + lag;
        if (i >= ourFrames || j < 0 || static_cast<size_t>(j) >= refFrames) continue;
        for (int c = 0; c < channels; ++c) {
            if (channel >= 0 && c != channel) continue;
            const double r = ref[static_cast<size_t>(j) * channels + c] * scale;
            const double d = ours[i * channels + c] - r;
            signal += r * r;
            noise += d * d;
        }
    }
    // A silent reference, or no overlap at all, has no ratio to give. The -1000 still beats the
    // -1e9 that the search starts from.
    if (signal == 0) return -1000;
    // The floor under the noise keeps an exact match finite instead of dividing by zero.
    return 10 * std::log10(signal / std::max(noise, 1e-9));
}

} // namespace

double AlignedSnr(const std::vector<std::int16_t>& ours, const std::vector<float>& reference,
                  int channels, double scale, int maxLag, int channel) {
    // The search tries 2 * maxLag + 1 lags, so each is scored on at most 6144 frames.
    const size_t probe = std::min<size_t>(ours.size() / channels, 6144);
    int best = 0;
    double bestSnr = -1e9;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        const double snr = SnrAt(ours, reference, channels, scale, lag, channel, probe);
        if (snr > bestSnr) bestSnr = snr, best = lag;
    }
    return SnrAt(ours, reference, channels, scale, best, channel, ours.size() / channels);
}

} // namespace qvtest
