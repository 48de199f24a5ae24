#include "codecs/dts/dts_decoder.h"

#include <cstdint>
#include <cstring>
#include <new>

extern "C" {
#include <dca.h>
}

#include "engine/frame_scan.h"

namespace DTS_DECODER {

namespace {

constexpr ULONG kHeaderBytes = 14;
// A 16384-byte frame carried in 14-bit words, and the reader's look-ahead.
constexpr ULONG kMaxFrame = 16384 * 16 / 14 + 2;
constexpr int kBlockFrames = 256;
constexpr float kScale = 32768.0f;

// The speakers of each channel arrangement in libdca's order (centre first; an LFE channel
// comes last). Mono is carried on the first WAVE speaker, the single surround of 2F1R and
// 3F1R is the back centre.
constexpr SpeakerLayout kLayouts[10] = {
    {1, {kFL}},                     // mono
    {2, {kFL, kFR}},                // dual mono
    {2, {kFL, kFR}},                // stereo
    {2, {kFL, kFR}},                // sum and difference
    {2, {kFL, kFR}},                // left and right total
    {3, {kFC, kFL, kFR}},           // 3F
    {3, {kFL, kFR, kBC}},           // 2F1R
    {4, {kFC, kFL, kFR, kBC}},      // 3F1R
    {4, {kFL, kFR, kBL, kBR}},      // 2F2R
    {5, {kFC, kFL, kFR, kBL, kBR}}, // 3F2R
};

} // namespace

CDtsDecoder::CDtsDecoder() : m_state(dca_init(0)) {
    m_frame.assign(kMaxFrame + 64, 0);
}

CDtsDecoder::~CDtsDecoder() {
    if (m_state) dca_free(m_state);
}

ULONG CDtsDecoder::Decode(const BYTE* input, ULONG count, bool final, CHeapBuffer& pcm) {
    if (!Ready()) return 0;
    StartCall(pcm);
    return ScanFrames(
        input, count, final, kHeaderBytes,
        [this](const BYTE* at, ULONG available, bool last) { return Probe(at, available, last); },
        [&](const BYTE* frame, ULONG length) { return DecodeFrame(frame, length, pcm); });
}

LONG CDtsDecoder::Probe(const BYTE* at, ULONG available, bool final) {
    BYTE header[kHeaderBytes + 2] = {};
    std::memcpy(header, at, kHeaderBytes);
    int flags = 0, rate = 0, bitrate = 0, frameLength = 0;
    const int length = dca_syncinfo(m_state, header, &flags, &rate, &bitrate, &frameLength);
    if (length <= 0 || static_cast<ULONG>(length) > kMaxFrame) return kNoFrame;
    if (static_cast<ULONG>(length) > available) return final ? kNoFrame : kNeedMore;
    return length;
}

// Layouts of more than six main channels are asked of libdca as 3F2R. A frame of another
// layout or rate than the PCM of this call starts a call of its own.
bool CDtsDecoder::DecodeFrame(const BYTE* frame, ULONG length, CHeapBuffer& pcm) {
    std::memcpy(m_frame.data(), frame, length);
    std::memset(m_frame.data() + length, 0, m_frame.size() - length);
    int flags = 0, rate = 0, bitrate = 0, frameLength = 0;
    if (dca_syncinfo(m_state, m_frame.data(), &flags, &rate, &bitrate, &frameLength) <= 0)
        return true;
    const int lfe = flags & DCA_LFE;
    flags = ((flags & DCA_CHANNEL_MASK) > DCA_3F2R ? DCA_3F2R : flags & DCA_CHANNEL_MASK) | lfe;
    if (!Joins(pcm, flags == m_layout && rate == m_info.rate)) return false;
    // Another layout starts from a fresh library state: the filter history of the old
    // channels would otherwise go out on the speakers of the new ones.
    if (m_layout >= 0 && flags != m_layout) {
        if (dca_state_s* fresh = dca_init(0)) {
            dca_free(m_state);
            m_state = fresh;
            int again = 0; // libdca parses a frame whose header it has just read
            dca_syncinfo(m_state, m_frame.data(), &again, &rate, &bitrate, &frameLength);
        }
    }
    level_t level = 1;
    int decoded = flags;
    const int blocks = frameLength / kBlockFrames;
    const bool parsed = dca_frame(m_state, m_frame.data(), &decoded, &level, 0) == 0 &&
                        (decoded & (DCA_CHANNEL_MASK | DCA_LFE)) == flags &&
                        dca_blocks_num(m_state) == blocks;
    // A frame that does not parse keeps the layout and rate of the stream so far (the first
    // one names them from its header).
    if (parsed || m_layout < 0) {
        SetLayout(flags);
        m_info.rate = rate;
    }
    const ULONG blockBytes = ULONG(kBlockFrames) * 2 * ULONG(m_info.channels);
    BYTE* out = pcm.Extend(ULONG(blocks) * blockBytes);
    if (!out) throw std::bad_alloc(); // no memory for its PCM: "Memory error."
    if (parsed) m_info.bitrate = bitrate;
    // A frame or block that does not decode is given as silence, so the stream keeps its
    // length.
    bool broken = !parsed;
    for (int b = 0; b < blocks; ++b, out += blockBytes) {
        broken = broken || dca_block(m_state) != 0;
        WriteBlock16(out, broken ? nullptr : dca_samples(m_state), m_order, m_info.channels,
                     kBlockFrames, kScale);
    }
    return true;
}

void CDtsDecoder::SetLayout(int flags) {
    if (flags == m_layout) return;
    const SpeakerLayout& l = kLayouts[flags & DCA_CHANNEL_MASK];
    DWORD speakers[6];
    int n = 0;
    for (int i = 0; i < l.channels; ++i)
        speakers[n++] = l.speakers[i];
    if (flags & DCA_LFE) speakers[n++] = kLFE;
    m_info.mask = WaveOrder(speakers, n, m_order);
    m_info.channels = n;
    m_layout = flags;
}

} // namespace DTS_DECODER
