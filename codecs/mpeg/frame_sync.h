// MPEG audio frame headers (ISO/IEC 11172-3 and 13818-3) and the search for the first frame of
// a stream behind junk.
#pragma once

#include <windows.h>

namespace MPEG_DECODER {

class CMpegAnalyzing {
public:
    // One 32-bit frame header word: sync bits 31-21, version 20-19, layer 18-17, protection 16,
    // bitrate index 15-12, rate index 11-10, padding 9, private 8, mode 7-6, mode extension 5-4,
    // copyright 3, original 2, emphasis 1-0.
    class CFrameHeader {
    public:
        CFrameHeader() = default;
        explicit CFrameHeader(const BYTE* bytes) { SetHeader(bytes); }
        virtual ~CFrameHeader() = default;

        void SetHeader(const BYTE* bytes);

        bool HasSync() const { return (m_header >> 21) == 0x7FF; }
        // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5, 0 reserved.
        int GetVersionIndex() const;
        // 1, 2 or 3; 4 for the reserved layer value.
        int GetLayer() const { return 4 - static_cast<int>((m_header >> 17) & 3); }
        int GetBitrateIndex() const { return static_cast<int>((m_header >> 12) & 15); }
        // kbit/s; 0 for free format, index 15 and the reserved layer.
        int GetBitrate() const;
        // Hz; 0 for the reserved version or rate index 3.
        int GetSampleRate() const;
        int GetMode() const { return static_cast<int>((m_header >> 6) & 3); }
        int GetChannels() const { return GetMode() == 3 ? 1 : 2; }
        int GetPadding() const { return static_cast<int>((m_header >> 9) & 1); }
        bool HasCrc() const { return ((m_header >> 16) & 1) == 0; }
        int GetEmphasis() const { return static_cast<int>(m_header & 3); }

        // A header a decoder can frame: sync, no reserved field, a bitrate from the table.
        bool IsValid() const;
        // Bytes of the whole frame, header included; 0 when the header is not valid.
        int GetFrameLength() const;
        // PCM samples per channel that one frame decodes to; 0 when the header is not valid.
        int GetSamplesPerFrame() const;

    private:
        DWORD m_header = 0;
    };

    CMpegAnalyzing() = default;
    virtual ~CMpegAnalyzing() = default;

    // 0 for any of the three.
    void SetExpected(int sampleRate, int channels, int layer);

    // Where a search stands: `found` when a frame starts at `offset`; otherwise no byte before
    // `offset` can start a frame, and a candidate at `offset` waits for the input that decides
    // it (or, with offset = length - 4 or 0, the data holds no candidate at all).
    struct SyncPoint {
        int offset = 0;
        bool found = false;
    };

    // With rate and channels expected (the container gives them) the first valid header that
    // matches is a frame; otherwise a candidate is a frame when the header where it ends has
    // its layer and rate, and it waits while that header is not yet in view. The answer never
    // depends on where the data is cut.
    SyncPoint FindSync(const BYTE* data, int length) const;

    // Offset of the first acceptable frame; length when more input is needed before a
    // decision; length - 4 (or 0) when the data holds no candidate.
    int FindFrameStart(const BYTE* data, int length) const;

    // True when `successor` can follow `header` in one stream: a valid header of the same
    // version, layer and rate (the channel mode may differ).
    static bool CanFollow(const CFrameHeader& header, const CFrameHeader& successor);

private:
    bool MatchesExpectations(const CFrameHeader& header) const;

    int m_sampleRate = 0;
    int m_channels = 0;
    int m_layer = 0;
};

// Bytes of an ID3v2 tag at the front of the data (header, body and any footer); 0 when the data
// does not begin with one, -1 when it may but its 10 header bytes are not all there yet.
long long Id3v2TagLength(const BYTE* data, int length);

} // namespace MPEG_DECODER
