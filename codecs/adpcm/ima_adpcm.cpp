#include "codecs/adpcm/ima_adpcm.h"

#include <algorithm>
#include <cstring>

#include "pcm/heap_block.h"

namespace {

// Quantizer steps for step index 0 to 88. Encoder and decoder must use the same values, or their
// predictors drift apart.
constexpr LONG kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the whole code. The sign bit does not matter, so the second half repeats the first:
// small differences lower the step index by 1, large ones raise it by 2 to 8.
constexpr LONG kImaIndexAdjust[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr LONG kQtFrames = 64;     // samples per channel in one QuickTime chunk
constexpr LONG kQtChunkBytes = 34; // one channel's chunk: 2 header bytes, 32 code bytes
constexpr LONG kMsGroupFrames = 8; // samples per channel in one 4-byte Microsoft group
constexpr LONG kMaxLong = 0x7FFFFFFF;

// index counts samples over all channels, interleaved. The copy avoids any alignment demand on the
// byte pointer.
SHORT ReadSample(const BYTE* pcm, LONG index) {
    SHORT s;
    std::memcpy(&s, pcm + 2 * SIZE_T(index), sizeof s);
    return s;
}

void WriteSample(BYTE* pcm, LONG index, LONG value) {
    const SHORT s = SHORT(value);
    std::memcpy(pcm + 2 * SIZE_T(index), &s, sizeof s);
}

} // namespace

CImaAdpcm::CImaAdpcm()
    : m_blockSize(2 * kQtChunkBytes), m_pcmBytesPerBlock(2 * 2 * kQtFrames), m_state{},
      m_rate(44100), m_bits(4), m_channels(2), m_layout(kImaLayoutQuickTime) {}

// Encode and Decode test for these zeros and then consume nothing.
void CImaAdpcm::ClearGeometry() {
    m_blockSize = 0;
    m_pcmBytesPerBlock = 0;
}

bool CImaAdpcm::SetFormat(LONG layout, LONG rate, LONG channels, LONG bits, LONG blockAlign,
                          LONG samplesPerBlock) {
    m_layout = layout == kImaLayoutQuickTime ? kImaLayoutQuickTime : kImaLayoutMicrosoft;
    m_rate = rate;
    m_channels = channels;
    m_bits = bits;
    // A new format starts from predictor 0 and step index 0, not from where the previous stream
    // ended.
    m_state[0] = m_state[1] = ChannelState{};
    ClearGeometry();
    // This check comes before any geometry is derived: the state array has two entries, and
    // MsGroups divides by the channel count.
    if (channels < 1 || channels > 2 || bits != 4) return false;
    if (m_layout == kImaLayoutQuickTime) {
        m_blockSize = kQtChunkBytes * channels;
        m_pcmBytesPerBlock = 2 * kQtFrames * channels;
        return true;
    }
    return DeriveMicrosoftGeometry(blockAlign, samplesPerBlock);
}

// A header's samples per block may claim more frames than its block holds; the block geometry
// decides then, so the decoder never reports frames it did not decode.
bool CImaAdpcm::DeriveMicrosoftGeometry(LONG blockAlign, LONG samplesPerBlock) {
    LONG block = blockAlign;
    if (block == 0) {
        // The default grows with the rate: stereo gives 512 bytes, 1024 from 22050 Hz and 2048
        // from 44100 Hz.
        block = 256 * m_channels;
        if (m_rate >= 22050) block *= 2;
        if (m_rate >= 44100) block *= 2;
    }
    // At least the headers and one group of every channel; a block align is a 16-bit field.
    if (block < 8 * m_channels || block > 0xFFFF) return false;
    // Must be set before MsGroups is called, which reads it.
    m_blockSize = block;
    // The 1 is the sample kept in the header. A stereo block of 2048 bytes has 1024 / 4 - 1 = 255
    // groups, so 255 * 8 + 1 = 2041 frames.
    const LONG held = MsGroups() * kMsGroupFrames + 1;
    LONG frames = samplesPerBlock;
    // Counts codes by bits, which can include a partial group: a mono block of 1023 bytes gives
    // 2039 here but holds 254 whole groups, so the limit below makes it 2033.
    if (frames <= 0) frames = (block * 8 - 32 * m_channels) / (m_channels * m_bits) + 1;
    frames = std::min(frames, held);
    m_pcmBytesPerBlock = m_channels * frames * 2;
    return true;
}

// The channel check keeps FramesPerBlock from dividing by 0 after a refused format.
LONG CImaAdpcm::SamplesPerBlock() const {
    return m_channels >= 1 && m_channels <= 2 ? FramesPerBlock() : 0;
}

namespace {

// One code of a channel: its sample, the predictor and step index moved on. The block
// decoders start each channel from the block's header and keep its state in locals; the
// encoder moves its state on by the code it chose, as a decoder will.
inline LONG DecodeStep(LONG& predictor, LONG& stepIndex, BYTE code) {
    const LONG step = kImaSteps[stepIndex];
    LONG diff = step >> 3;
    if (code & 4) diff += step;
    if (code & 2) diff += step >> 1;
    if (code & 1) diff += step >> 2;
    predictor = std::clamp<LONG>((code & 8) ? predictor - diff : predictor + diff, -32768, 32767);
    stepIndex = std::clamp<LONG>(stepIndex + kImaIndexAdjust[code & 15], 0, 88);
    return predictor;
}

} // namespace

BYTE CImaAdpcm::EncodeNibble(LONG sample, LONG channel) {
    ChannelState& st = m_state[channel];
    LONG step = kImaSteps[st.stepIndex];
    LONG d = sample - st.predictor;
    BYTE code = 0;
    if (d < 0) {
        code = 8;
        d = -d;
    }
    for (BYTE bit = 4; bit != 0; bit >>= 1) {
        if (d >= step) {
            code |= bit;
            d -= step;
        }
        step >>= 1;
    }
    LONG index = st.stepIndex;
    DecodeStep(st.predictor, index, code);
    st.stepIndex = static_cast<signed char>(index);
    return code;
}

void CImaAdpcm::EncodeBlockQt(const BYTE* pcm, BYTE* out) {
    for (LONG c = 0; c < m_channels; ++c) {
        BYTE* chunk = out + c * kQtChunkBytes;
        // The header carries the predictor rounded to a multiple of 128; the running
        // predictor itself stays exact.
        LONG v = m_state[c].predictor;
        // Adding 64 rounds to the nearest multiple: 100 becomes 164, and the mask makes it 128.
        // From 32704 on the sum would pass 32767 and turn negative, so such values are cut down to
        // 32640 instead.
        if (v < 32704) v += 64;
        const WORD word = WORD((WORD(v) & 0xFF80) | m_state[c].stepIndex);
        chunk[0] = BYTE(word >> 8);
        chunk[1] = BYTE(word & 0xFF);
        for (LONG j = 0; j < kQtFrames / 2; ++j) {
            // The low nibble is the earlier sample and must be coded first, as each call moves the
            // channel's state.
            const BYTE lo = EncodeNibble(ReadSample(pcm, (2 * j) * m_channels + c), c);
            const BYTE hi = EncodeNibble(ReadSample(pcm, (2 * j + 1) * m_channels + c), c);
            chunk[2 + j] = BYTE(lo | hi << 4);
        }
    }
}

void CImaAdpcm::DecodeBlockQt(const BYTE* in, BYTE* out) {
    for (LONG c = 0; c < m_channels; ++c) {
        const BYTE* chunk = in + c * kQtChunkBytes;
        const WORD word = WORD(chunk[0] << 8 | chunk[1]);
        LONG predictor = SHORT(word & 0xFF80);
        LONG index = std::min(word & 0x7F, 88);
        for (LONG j = 0; j < kQtFrames / 2; ++j) {
            const BYTE b = chunk[2 + j];
            WriteSample(out, (2 * j) * m_channels + c, DecodeStep(predictor, index, b & 15));
            WriteSample(out, (2 * j + 1) * m_channels + c, DecodeStep(predictor, index, b >> 4));
        }
    }
}

// Frames past the samples per block (a block declared shorter than it holds) are coded from
// the block's last frame, so nothing is read beyond the block's PCM.
void CImaAdpcm::EncodeBlockMs(const BYTE* pcm, BYTE* out) {
    const LONG frames = FramesPerBlock();
    for (LONG c = 0; c < m_channels; ++c) {
        const SHORT first = ReadSample(pcm, c);
        // The first frame is stored exactly in the header and gets no code. The step index carries
        // over from the previous block.
        m_state[c].predictor = first;
        out[4 * c] = BYTE(WORD(first) & 0xFF);
        out[4 * c + 1] = BYTE(WORD(first) >> 8);
        out[4 * c + 2] = BYTE(m_state[c].stepIndex);
        out[4 * c + 3] = 0;
    }
    BYTE* p = out + 4 * m_channels;
    const LONG groups = MsGroups();
    for (LONG g = 0; g < groups; ++g) {
        for (LONG c = 0; c < m_channels; ++c) {
            for (LONG j = 0; j < 4; ++j) {
                // Frame 0 is in the header, so group 0 covers frames 1 to 8 and group 1 frames 9
                // to 16; each byte holds two of them for one channel.
                const LONG f = 1 + g * kMsGroupFrames + 2 * j;
                const LONG f0 = std::min(f, frames - 1), f1 = std::min(f + 1, frames - 1);
                const BYTE lo = EncodeNibble(ReadSample(pcm, f0 * m_channels + c), c);
                const BYTE hi = EncodeNibble(ReadSample(pcm, f1 * m_channels + c), c);
                *p++ = BYTE(lo | hi << 4);
            }
        }
    }
    // A block align that is not a whole number of groups keeps its spare bytes zero.
    std::memset(p, 0, SIZE_T(out + m_blockSize - p));
}

void CImaAdpcm::DecodeBlockMs(const BYTE* in, BYTE* out) {
    const LONG frames = FramesPerBlock();
    const LONG groups = MsGroups();
    // Channel after channel: a channel's groups are 4 x channels bytes apart.
    for (LONG c = 0; c < m_channels; ++c) {
        const SHORT first = SHORT(in[4 * c] | in[4 * c + 1] << 8);
        LONG predictor = first;
        LONG index = std::clamp<LONG>(static_cast<signed char>(in[4 * c + 2]), 0, 88);
        WriteSample(out, c, first);
        const BYTE* p = in + 4 * m_channels + 4 * c;
        for (LONG g = 0; g < groups; ++g, p += 4 * m_channels) {
            for (LONG j = 0; j < 4; ++j) {
                const LONG f = 1 + g * kMsGroupFrames + 2 * j;
                const LONG lo = DecodeStep(predictor, index, p[j] & 15);
                const LONG hi = DecodeStep(predictor, index, p[j] >> 4);
                if (f < frames) WriteSample(out, f * m_channels + c, lo);
                if (f + 1 < frames) WriteSample(out, (f + 1) * m_channels + c, hi);
            }
        }
    }
}

// Limits one call so that neither its input nor its output byte count overflows a LONG.
LONG CImaAdpcm::MaxBlocksPerCall(LONG inBlock, LONG outBlock) const {
    // Both sizes must be above 0; Encode checks that first. With 256 bytes of PCM to 68 coded
    // bytes, the larger size decides: 8388607 blocks.
    return std::min(kMaxLong / inBlock, kMaxLong / outBlock);
}

LONG CImaAdpcm::Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount) {
    *outCount = 0;
    if (m_blockSize <= 0 || m_pcmBytesPerBlock <= 0 || byteCount < m_pcmBytesPerBlock) return 0;
    // Only whole blocks are taken. In stereo QuickTime, 1000 bytes of PCM make 3 blocks: 204 bytes
    // are written, 768 are reported used, and 232 stay with the caller.
    const LONG blocks =
        std::min(byteCount / m_pcmBytesPerBlock, MaxBlocksPerCall(m_pcmBytesPerBlock, m_blockSize));
    for (LONG b = 0; b < blocks; ++b) {
        const BYTE* in = pcm + SIZE_T(b) * m_pcmBytesPerBlock;
        BYTE* dst = out + SIZE_T(b) * m_blockSize;
        if (m_layout == kImaLayoutQuickTime)
            EncodeBlockQt(in, dst);
        else
            EncodeBlockMs(in, dst);
    }
    *outCount = blocks * m_blockSize;
    return blocks * m_pcmBytesPerBlock;
}

LONG CImaAdpcm::Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount) {
    // Every block expands to at most 4 times its size; the output area allows 5 times.
    constexpr LONG kMaxInput = (kMaxLong - 1024) / 5;
    const LONG n = std::clamp<LONG>(byteCount, 0, kMaxInput);
    *outCount = 0;
    *out = PCM_CODEC::HeapBlock(SIZE_T(n) * 5 + 1024);
    if (m_blockSize <= 0 || m_pcmBytesPerBlock <= 0 || n < m_blockSize) return 0;
    const LONG blocks = n / m_blockSize;
    for (LONG b = 0; b < blocks; ++b) {
        const BYTE* src = in + SIZE_T(b) * m_blockSize;
        BYTE* dst = *out + SIZE_T(b) * m_pcmBytesPerBlock;
        if (m_layout == kImaLayoutQuickTime)
            DecodeBlockQt(src, dst);
        else
            DecodeBlockMs(src, dst);
    }
    *outCount = blocks * m_pcmBytesPerBlock;
    return blocks * m_blockSize;
}
