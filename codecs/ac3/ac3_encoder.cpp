#include "codecs/ac3/ac3_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "codecs/ac3/ac3_encoder_state.h"
#include "codecs/ac3/ac3_encoder_tables.h"

namespace AC3_ENCODER {

namespace {

constexpr DWORD FL = 0x1, FR = 0x2, FC = 0x4, LFE = 0x8, BL = 0x10, BR = 0x20, BC = 0x100,
                SL = 0x200, SR = 0x400;

// The speaker layouts AC-3 carries, each with its audio coding mode and its speakers in the
// order A/52 codes them (L, C, R, surrounds).
struct Layout {
    DWORD speakers;
    int acmod;
    DWORD order[5];
};

constexpr Layout kLayouts[] = {
    {FL | FR, 2, {FL, FR}},
    {FL | FR | FC, 3, {FL, FC, FR}},
    {FL | FR | BC, 4, {FL, FR, BC}},
    {FL | FR | FC | BC, 5, {FL, FC, FR, BC}},
    {FL | FR | BL | BR, 6, {FL, FR, BL, BR}},
    {FL | FR | SL | SR, 6, {FL, FR, SL, SR}},
    {FL | FR | FC | BL | BR, 7, {FL, FC, FR, BL, BR}},
    {FL | FR | FC | SL | SR, 7, {FL, FC, FR, SL, SR}},
};

// The layout of a channel count without a mask, as the converter's defaults give it.
constexpr DWORD kDefaultMasks[CAc3Encoder::kMaxChannels] = {FL,   FL | FR, FL | FR | LFE,
                                                            0x33, 0x37,    0x3F};

// WAVE position of a speaker in a mask: its rank among the mask's speakers.
int WavePosition(DWORD mask, DWORD speaker) {
    return std::popcount(mask & (speaker - 1));
}

bool SetLayout(Ac3EncoderState& s, int channels, DWORD mask) {
    if (channels < 1 || channels > CAc3Encoder::kMaxChannels) return false;
    if (mask == 0) mask = kDefaultMasks[channels - 1];
    if (std::popcount(mask) != channels) return false;
    const DWORD speakers = mask & ~LFE;
    s.lfeOn = (mask & LFE) != 0;
    s.fullChannels = channels - s.lfeOn;
    if (s.fullChannels == 1) {
        // Any one speaker is mono (1/0).
        s.acmod = 1;
        s.wavePos[0] = WavePosition(mask, speakers);
    } else {
        const Layout* layout = nullptr;
        for (const Layout& l : kLayouts)
            if (l.speakers == speakers) layout = &l;
        if (!layout) return false;
        s.acmod = layout->acmod;
        for (int ch = 0; ch < s.fullChannels; ++ch)
            s.wavePos[ch] = WavePosition(mask, layout->order[ch]);
    }
    if (s.lfeOn) s.wavePos[s.fullChannels] = WavePosition(mask, LFE);
    s.channels = channels;
    s.speakerMask = mask;
    return true;
}

bool SetRate(Ac3EncoderState& s, int rate, int kbps) {
    static constexpr int kRates[3] = {48000, 44100, 32000};
    for (int h = 0; h < 3; ++h)
        for (int f = 0; f < 3; ++f)
            if ((kRates[f] >> h) == rate) {
                s.halfratecod = h;
                s.fscod = f;
            }
    if ((kRates[s.fscod] >> s.halfratecod) != rate) return false;
    s.bsid = 8 + s.halfratecod;
    for (int k = 0; k < kBitrateCount; ++k)
        if ((kBitrates[k] >> s.halfratecod) == kbps) {
            s.frmsizecod = 2 * k;
            s.frameWords = kFrameSizeWords[s.frmsizecod][s.fscod];
            return true;
        }
    return false;
}

// Bandwidth by the bits each full-bandwidth channel has per sample: the whole band (about
// 0.46 of the rate) from 1.5 bits per sample, the narrowest (73 coefficients) at 0.4 bits and
// below, linear in between.
int BandwidthCode(int rate, int kbps, int fullChannels) {
    const double bitsPerSample = kbps * 1000.0 / (double(rate) * fullChannels);
    const double code = 60 * (bitsPerSample - 0.4) / 1.1;
    return std::clamp(int(code + 0.5), 0, 60);
}

} // namespace

CAc3Encoder::CAc3Encoder() = default;
CAc3Encoder::~CAc3Encoder() = default;

int CAc3Encoder::InitEncoder(int sampleRate, int kbps, int channels, DWORD mask) {
    m_state.reset();
    m_inputBytesPerFrame = 0;
    m_frameBytes = 0;
    auto s = std::make_unique<Ac3EncoderState>();
    if (!SetLayout(*s, channels, mask) || !SetRate(*s, sampleRate, kbps)) return -1;
    s->bandwidthCode = BandwidthCode(sampleRate, kbps, s->fullChannels);
    for (int ch = 0; ch < s->fullChannels; ++ch)
        s->endBin[ch] = 37 + 3 * (s->bandwidthCode + 12);
    if (s->lfeOn) s->endBin[s->fullChannels] = kLfeBins;
    m_state = std::move(s);
    m_inputBytesPerFrame = channels * kFrameSamples * 2;
    m_frameBytes = 2 * m_state->frameWords;
    m_hasSamples = false;
    m_ended = false;
    return 0;
}

int CAc3Encoder::Encode(const short* pcm, BYTE* out, int inBytes, int* outBytes) {
    *outBytes = 0;
    if (!m_state || m_ended) return 0;
    int consumed = 0;
    while (inBytes - consumed >= m_inputBytesPerFrame) {
        *outBytes += EncodeFrame(pcm + consumed / 2, out + *outBytes);
        consumed += m_inputBytesPerFrame;
        m_hasSamples = true;
    }
    return consumed;
}

int CAc3Encoder::Flush(const short* pcm, int inBytes, BYTE* out) {
    if (!m_state || m_ended) return 0;
    int written = 0;
    const int consumed = Encode(pcm, out, inBytes, &written);
    const int sampleBytes = 2 * m_state->channels;
    const int rest = (inBytes - consumed) / sampleBytes;
    m_ended = true;
    if (!m_hasSamples && rest == 0) return written;
    // The decoder gives back each block's samples only with the next block, so the stream
    // needs a block of silence after its last sample.
    std::vector<short> frame(size_t(kFrameSamples) * m_state->channels, 0);
    if (rest) std::memcpy(frame.data(), pcm + consumed / 2, size_t(rest) * sampleBytes);
    written += EncodeFrame(frame.data(), out + written);
    if (kFrameSamples - rest < 256) {
        std::fill(frame.begin(), frame.end(), short(0));
        written += EncodeFrame(frame.data(), out + written);
    }
    return written;
}

int CAc3Encoder::EncodeFrame(const short* pcm, BYTE* out) {
    Ac3EncoderState& s = *m_state;
    s.Analyse(pcm, s.channels);
    s.Rematrix();
    s.ExtractExponents();
    s.ChooseStrategies(false);
    s.CodeExponents();
    if (!s.AllocateBits()) {
        // Too full even without mantissas (low bitrates with many channels and changing
        // exponents): one coarse set of exponents for the whole frame.
        s.ChooseStrategies(true);
        s.CodeExponents();
        s.AllocateBits();
    }
    return s.WriteFrame(out);
}

int CAc3Encoder::FlushBytes(int inBytes) const {
    if (!m_inputBytesPerFrame) return 0;
    return (inBytes / m_inputBytesPerFrame + 2) * m_frameBytes;
}

DWORD CAc3Encoder::ChannelMask() const {
    return m_state ? m_state->speakerMask : 0;
}
int CAc3Encoder::Acmod() const {
    return m_state ? m_state->acmod : 0;
}
bool CAc3Encoder::LfeOn() const {
    return m_state && m_state->lfeOn;
}
int CAc3Encoder::CodedBins() const {
    return m_state ? m_state->endBin[0] : 0;
}

} // namespace AC3_ENCODER
