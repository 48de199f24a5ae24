#include "codecs/ac3/ac3_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/frame_scan.h"

namespace AC3_DECODER {

namespace {

constexpr ULONG kHeaderBytes = 7;
constexpr int kBlocks = 6;
constexpr int kBlockFrames = 256;
constexpr double kGain = 1.2;
constexpr double kScale = 32767.0;

// The speakers of each audio coding mode in liba52's order (an LFE channel comes first).
// Mono is carried on the first WAVE speaker; the single surround of 2/1 and 3/1 is the back
// centre.
constexpr SpeakerLayout kLayouts[8] = {
    {2, {kFL, kFR}},                // 1+1
    {1, {kFL}},                     // 1/0
    {2, {kFL, kFR}},                // 2/0
    {3, {kFL, kFC, kFR}},           // 3/0
    {3, {kFL, kFR, kBC}},           // 2/1
    {4, {kFL, kFC, kFR, kBC}},      // 3/1
    {4, {kFL, kFR, kBL, kBR}},      // 2/2
    {5, {kFL, kFC, kFR, kBL, kBR}}, // 3/2
};

// CRC-16 (x^16 + x^15 + x^2 + 1) of the frame behind its sync word: a whole frame checks
// to zero. liba52 reads no CRC, so this is what tells a frame from a sync word in junk.
bool CrcHolds(const BYTE* frame, ULONG length) {
    std::uint32_t crc = 0;
    for (ULONG i = 2; i < length; ++i) {
        crc ^= std::uint32_t(frame[i]) << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1;
        crc &= 0xFFFF;
    }
    return crc == 0;
}

// liba52 rebuilds its transform tables, shared by every decoder, in each a52_init (always to
// the same values): decoders are made one at a time.
a52_state_t* NewState() {
    static std::mutex making;
    std::lock_guard<std::mutex> lock(making);
    return a52_init(0);
}

} // namespace

CAc3Decoder::CAc3Decoder() : m_state(NewState()) {}

CAc3Decoder::~CAc3Decoder() {
    if (m_state) a52_free(m_state);
}

ULONG CAc3Decoder::Decode(const BYTE* input, ULONG count, bool final, std::vector<BYTE>& pcm) {
    if (!m_state) return 0;
    return ScanFrames(
        input, count, final, kHeaderBytes,
        [this](const BYTE* at, ULONG available, bool last) { return Probe(at, available, last); },
        [&](const BYTE* frame, ULONG length) { DecodeFrame(frame, length, pcm); });
}

LONG CAc3Decoder::Probe(const BYTE* at, ULONG available, bool final) {
    BYTE header[kHeaderBytes];
    std::memcpy(header, at, kHeaderBytes);
    int flags = 0, rate = 0, bitrate = 0;
    const int length = a52_syncinfo(header, &flags, &rate, &bitrate);
    if (length <= 0 || length > 3840) return kNoFrame;
    if (static_cast<ULONG>(length) > available) return final ? kNoFrame : kNeedMore;
    return CrcHolds(at, static_cast<ULONG>(length)) ? length : kNoFrame;
}

void CAc3Decoder::DecodeFrame(const BYTE* frame, ULONG length, std::vector<BYTE>& pcm) {
    std::memcpy(m_frame, frame, length);
    std::memset(m_frame + length, 0, sizeof m_frame - length);
    int flags = 0, rate = 0, bitrate = 0;
    a52_syncinfo(m_frame, &flags, &rate, &bitrate);
    // Dolby Surround marks a 2/0 stream: it is decoded as it is coded, two channels.
    if ((flags & A52_CHANNEL_MASK) > A52_3F2R) flags = (flags & A52_LFE) | A52_STEREO;
    flags &= A52_CHANNEL_MASK | A52_LFE;
    sample_t level = 1;
    if (a52_frame(m_state, m_frame, &flags, &level, 0) != 0 ||
        (flags & A52_CHANNEL_MASK) > A52_3F2R) {
        ++m_errors;
        for (int b = 0; b < kBlocks; ++b)
            Emit(nullptr, pcm);
        return;
    }
    ++m_frames;
    if (flags != m_layout) {
        const SpeakerLayout& l = kLayouts[flags & 7];
        DWORD speakers[6];
        int n = 0;
        if (flags & A52_LFE) speakers[n++] = kLFE;
        for (int i = 0; i < l.channels; ++i)
            speakers[n++] = l.speakers[i];
        m_info.mask = WaveOrder(speakers, n, m_order);
        m_info.channels = n;
        m_layout = flags;
    }
    m_info.rate = rate;
    m_info.bitrate = bitrate;
    // A block that does not decode is given as silence, so the stream keeps its length.
    const float* samples = a52_samples(m_state);
    bool broken = false;
    for (int b = 0; b < kBlocks; ++b) {
        if (!broken && a52_block(m_state) != 0) {
            broken = true;
            ++m_errors;
        }
        Emit(broken ? nullptr : samples, pcm);
    }
}

// The samples come at unit scale; the gain of 1.2 and truncation toward zero are the
// decoder's own, clamped to the symmetric range.
void CAc3Decoder::Emit(const float* samples, std::vector<BYTE>& pcm) const {
    AppendBlock16(pcm, samples, m_order, m_info.channels, kBlockFrames, [](double v) {
        return std::clamp(std::trunc(kGain * kScale * v), -kScale, kScale);
    });
}

} // namespace AC3_DECODER
