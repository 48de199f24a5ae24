#include "codecs/ac3/ac3_decoder.h"

#include <cstring>
#include <new>
#include <mutex>

#include "codecs/ac3/ac3_crc.h"
#include "engine/frame_scan.h"

namespace AC3_DECODER {

namespace {

constexpr ULONG kHeaderBytes = 7;
constexpr int kMaxFrameBytes = 3840;
constexpr int kBlocks = 6;
constexpr int kBlockFrames = 256;
// liba52's samples come at unit scale: full scale is that of 16-bit PCM, as the peers give it.
constexpr float kScale = 32768.0f;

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

// The CRC of the frame behind its sync word: a whole frame checks to zero. liba52 reads no
// CRC, so this is what tells a frame from a sync word in junk, and a damaged frame.
bool CrcHolds(const BYTE* frame, ULONG length) {
    return length >= 2 && AC3_CRC::Crc16(frame + 2, length - 2) == 0;
}

// The length of the frame whose header starts at `at` (kHeaderBytes there), 0 when none does.
int FrameLength(const BYTE* at) {
    BYTE header[kHeaderBytes];
    std::memcpy(header, at, kHeaderBytes);
    int flags = 0, rate = 0, bitrate = 0;
    const int length = a52_syncinfo(header, &flags, &rate, &bitrate);
    return length > 0 && length <= kMaxFrameBytes ? length : 0;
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

ULONG CAc3Decoder::Decode(const BYTE* input, ULONG count, bool final, CHeapBuffer& pcm) {
    if (!m_state) return 0;
    StartCall(pcm);
    return ScanFrames(
        input, count, final, kHeaderBytes,
        [this](const BYTE* at, ULONG available, bool last) { return Probe(at, available, last); },
        [&](const BYTE* frame, ULONG length) { return DecodeFrame(frame, length, pcm); });
}

// A frame that fails its CRC is a damaged frame where the last frame ended, or where the next
// frame's header follows it; anywhere else it is taken for a sync word in junk.
LONG CAc3Decoder::Probe(const BYTE* at, ULONG available, bool final) {
    const ULONG length = static_cast<ULONG>(FrameLength(at));
    const bool whole = length > 0 && length <= available;
    if (length > 0 && !whole && !final) return kNeedMore;
    if (whole) {
        m_damaged = !CrcHolds(at, length);
        if (!m_damaged || m_inSync) return static_cast<LONG>(length);
        if (available - length >= kHeaderBytes) {
            if (FrameLength(at + length) > 0) return static_cast<LONG>(length);
        } else if (!final) {
            return kNeedMore;
        }
    }
    m_inSync = false; // the search moves on a byte
    return kNoFrame;
}

bool CAc3Decoder::DecodeFrame(const BYTE* frame, ULONG length, CHeapBuffer& pcm) {
    std::memcpy(m_frame, frame, length);
    std::memset(m_frame + length, 0, sizeof m_frame - length);
    int flags = 0, rate = 0, bitrate = 0;
    a52_syncinfo(m_frame, &flags, &rate, &bitrate);
    // Dolby Surround marks a 2/0 stream: it is decoded as it is coded, two channels.
    if ((flags & A52_CHANNEL_MASK) > A52_3F2R) flags = (flags & A52_LFE) | A52_STEREO;
    flags &= A52_CHANNEL_MASK | A52_LFE;
    // A damaged frame keeps the current layout (the first one names it); a sound one of
    // another layout or rate starts a call of its own.
    if (!m_damaged || m_layout < 0) {
        if (!Joins(pcm, flags == m_layout && rate == m_info.rate)) return false;
        if (flags != m_layout) NewLayout(flags);
        m_info.rate = rate;
    }
    BYTE* out = pcm.Extend(ULONG(kBlocks) * kBlockFrames * 2 * ULONG(m_info.channels));
    if (!out) throw std::bad_alloc(); // no memory for its PCM: "Memory error."
    m_inSync = true;
    const ULONG blockBytes = ULONG(kBlockFrames) * 2 * ULONG(m_info.channels);
    sample_t level = 1;
    if (m_damaged || a52_frame(m_state, m_frame, &flags, &level, 0) != 0 || flags != m_layout) {
        // Its length in silence, so the stream keeps its duration.
        std::memset(out, 0, kBlocks * blockBytes);
        return true;
    }
    m_info.bitrate = bitrate;
    // A block that does not decode is given as silence, and so is the rest of the frame.
    const float* samples = a52_samples(m_state);
    bool broken = false;
    for (int b = 0; b < kBlocks; ++b, out += blockBytes) {
        broken = broken || a52_block(m_state) != 0;
        WriteBlock16(out, broken ? nullptr : samples, m_order, m_info.channels, kBlockFrames,
                     kScale);
    }
    return true;
}

// Another layout starts from a fresh library state: the overlap the last block left for its
// channels would otherwise go out on the speakers of the new layout's channels.
void CAc3Decoder::NewLayout(int flags) {
    if (m_layout >= 0) {
        if (a52_state_t* fresh = NewState()) {
            a52_free(m_state);
            m_state = fresh;
        }
    }
    SetLayout(flags);
}

void CAc3Decoder::SetLayout(int flags) {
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

} // namespace AC3_DECODER
