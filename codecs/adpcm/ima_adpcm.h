// IMA ADPCM block coder for one or two channels in two block layouts:
//  - QuickTime IMA4 (layout 1): per channel a 34-byte chunk, a big-endian word holding the top
//    9 bits of the predictor and a 7-bit step index, then 64 codes, low nibble first;
//  - Microsoft IMA ADPCM (layout 2, wave format tag 0x11): a 4-byte header per channel (first
//    sample, step index, zero) and then groups of 4 bytes per channel, 8 samples each.
#pragma once

#include <windows.h>

enum ImaAdpcmLayout : LONG {
    kImaLayoutQuickTime = 1,
    kImaLayoutMicrosoft = 2,
};

// Format tag of the QuickTime layout in the converter's stream arrays.
constexpr WORD kWaveFormatImaQuickTime = 3017;

class CImaAdpcm {
public:
    CImaAdpcm();

    // Stores the settings and derives the block geometry. Refuses (returns false and leaves
    // the geometry at 0, so Encode and Decode consume nothing) channel counts other than 1 or
    // 2, bits other than 4, and Microsoft blocks too small to hold one group of samples. A
    // blockAlign or samplesPerBlock of 0 selects the geometry derived from rate and channels;
    // a samplesPerBlock beyond what the block holds is limited to it. Any layout other than 1
    // is the Microsoft layout.
    bool SetFormat(LONG layout, LONG rate, LONG channels, LONG bits, LONG blockAlign,
                   LONG samplesPerBlock);

    // Codes whole blocks of PCM into `out` (room for block size x blocks); the rest is left to
    // the caller. Returns the PCM bytes consumed.
    LONG Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount);
    // Decodes whole blocks into a process-heap block stored in *out (the caller frees it);
    // returns the input bytes consumed. A failed allocation throws std::bad_alloc.
    LONG Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount);

    BYTE EncodeNibble(LONG sample, LONG channel);

    LONG BlockSize() const { return m_blockSize; }
    LONG PcmBytesPerBlock() const { return m_pcmBytesPerBlock; }
    LONG SamplesPerBlock() const;
    LONG Channels() const { return m_channels; }

private:
    struct ChannelState {
        LONG predictor;
        signed char stepIndex;
    };

    void EncodeBlockQt(const BYTE* pcm, BYTE* out);
    void EncodeBlockMs(const BYTE* pcm, BYTE* out);
    void DecodeBlockQt(const BYTE* in, BYTE* out);
    void DecodeBlockMs(const BYTE* in, BYTE* out);
    void ClearGeometry();
    bool DeriveMicrosoftGeometry(LONG blockAlign, LONG samplesPerBlock);
    LONG MsGroups() const { return (m_blockSize / m_channels - 4) / 4; }
    LONG FramesPerBlock() const { return m_pcmBytesPerBlock / (2 * m_channels); }
    LONG MaxBlocksPerCall(LONG inBlock, LONG outBlock) const;

    LONG m_blockSize;
    LONG m_pcmBytesPerBlock;
    ChannelState m_state[2];
    LONG m_rate;
    LONG m_bits;
    LONG m_channels;
    LONG m_layout;
};
