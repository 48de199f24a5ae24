// CMsAdpcm: the Microsoft ADPCM block coder (wave format tag 2), both directions, one or two
// channels of 16-bit PCM, with the seven standard coefficient pairs.
#pragma once

#include <windows.h>

namespace MSADPCM_CODEC {

class CMsAdpcm {
public:
    static constexpr LONG kPairs = 7;
    // Bytes of the standard extra header: samples per block, pair count, the seven pairs.
    static constexpr LONG kExtraBytes = 4 + 4 * kPairs;

    CMsAdpcm() = default;
    virtual ~CMsAdpcm();
    CMsAdpcm(const CMsAdpcm&) = delete;
    CMsAdpcm& operator=(const CMsAdpcm&) = delete;

    // Block geometry for a stream: 256, 512 or 1024 bytes per channel by rate, or blockAlign when
    // it is not 0. False (and no coding until a valid format is set) for channel counts outside
    // 1..2 or a block too small for its per-channel headers.
    bool SetFormat(LONG rate, LONG channels, LONG blockAlign);
    // The block size the rate selects: 256, 512 or 1024 bytes per channel.
    static LONG DefaultBlockAlign(LONG rate, LONG channels);
    // Frames one block of `blockAlign` bytes holds.
    static LONG FramesPerBlock(LONG blockAlign, LONG channels);

    // Codes whole blocks of PCM into `out`. Returns the PCM bytes consumed.
    LONG Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount);

    // Decodes whole blocks into a process-heap buffer stored in `*out` (the caller frees it).
    // Returns the bytes consumed; an incomplete block stays unconsumed, and so do the blocks
    // beyond the PCM a LONG can count (DecodableBlocks). A failed allocation throws
    // std::bad_alloc.
    LONG Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount);

    LONG BlockSize() const { return m_blockSize; }
    LONG PcmBytesPerBlock() const { return m_pcmBytesPerBlock; }
    LONG FramesPerBlock() const { return m_channels ? FramesPerBlock(m_blockSize, m_channels) : 0; }

    // Whether the extra bytes of an input header describe a stream this coder decodes: none at
    // all (the standard pairs are implied), or a pair table of the seven standard pairs that
    // fits inside the extra bytes.
    static bool CheckExtraBytes(const BYTE* extra, LONG extraBytes);

    // The standard pairs, as the output header lists them.
    static const SHORT kStandardCoef1[kPairs];
    static const SHORT kStandardCoef2[kPairs];

private:
    struct ChannelState {
        LONG delta;
        LONG sample1; // latest reconstructed sample
        LONG sample2; // the one before
        LONG coef1;
        LONG coef2;
    };

    void ChoosePredictors(const SHORT* frames, LONG frameCount, BYTE* indices);
    void EncodeBlock(const SHORT* pcm, BYTE* out);
    void DecodeBlock(const BYTE* in, SHORT* out) const;
    int EncodeNibble(int sample, int channel);
    static SHORT DecodeNibble(ChannelState& s, int code);
    static void AdaptDelta(ChannelState& s, int code);

    LONG m_blockSize = 0;
    LONG m_pcmBytesPerBlock = 0;
    LONG m_channels = 0;
    ChannelState m_state[2]{}; // the encoder's
};

} // namespace MSADPCM_CODEC
