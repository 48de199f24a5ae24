/*
 * Picks MPEG audio frames out of raw bytes by decoding candidate headers and testing them against
 * each other. A search tries successive offsets: each header must meet the expectations set
 * beforehand and have no invalid field, and then either the container's parameters settle it or
 * its computed length leads to the next header for comparison. The searches change no state, so a
 * caller can repeat one over a longer buffer. The ID3v2 measurement stands apart and uses none of
 * this.
 */
#include "codecs/mpeg/frame_sync.h"

#include <cstring>

namespace MPEG_DECODER {

namespace {

// kbit/s by [MPEG-1 row 0, MPEG-2/2.5 row 1][layer - 1][bitrate index].
constexpr int kBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};

// Hz by [version index - 1][rate index].
constexpr int kSampleRates[3][3] = {
    {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

} // namespace

// Needs four readable bytes. They are joined most significant first, so the bit positions used by
// the getters hold on any host byte order.
void CMpegAnalyzing::CFrameHeader::SetHeader(const BYTE* bytes) {
    m_header = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) |
               DWORD(bytes[3]);
}

int CMpegAnalyzing::CFrameHeader::GetVersionIndex() const {
    switch ((m_header >> 19) & 3) {
    case 3:
        return 1;
    case 2:
        return 2;
    case 0:
        return 3;
    default:
        return 0;
    }
}

int CMpegAnalyzing::CFrameHeader::GetBitrate() const {
    const int layer = GetLayer();
    // The reserved layer reads as 4 and would index past the table's three layers.
    if (layer > 3) return 0;
    // Bit 19 is also set for the reserved version, which therefore reads row 0; IsValid rejects
    // that version separately.
    const int row = ((m_header >> 19) & 1) ? 0 : 1;
    return kBitrates[row][layer - 1][GetBitrateIndex()];
}

int CMpegAnalyzing::CFrameHeader::GetSampleRate() const {
    const int version = GetVersionIndex();
    const int index = static_cast<int>((m_header >> 10) & 3);
    if (version == 0 || index == 3) return 0;
    return kSampleRates[version - 1][index];
}

bool CMpegAnalyzing::CFrameHeader::IsValid() const {
    return HasSync() && GetVersionIndex() != 0 && GetLayer() <= 3 && GetBitrate() != 0 &&
           GetSampleRate() != 0;
}

int CMpegAnalyzing::CFrameHeader::GetFrameLength() const {
    if (!IsValid()) return 0;
    const int bitrate = GetBitrate();
    const int rate = GetSampleRate();
    if (GetLayer() == 1) return (12000 * bitrate / rate + GetPadding()) * 4;
    int length = 144000 * bitrate / rate;
    // Layer III outside MPEG-1 has 576 samples per frame, half as many, so 64 kbit/s at 22050 Hz
    // gives 417 / 2 = 208 bytes.
    if (GetLayer() == 3 && GetVersionIndex() != 1) length /= 2;
    return length + GetPadding();
}

int CMpegAnalyzing::CFrameHeader::GetSamplesPerFrame() const {
    if (!IsValid()) return 0;
    if (GetLayer() == 1) return 384;
    if (GetLayer() == 3 && GetVersionIndex() != 1) return 576;
    return 1152;
}

void CMpegAnalyzing::SetExpected(int sampleRate, int channels, int layer) {
    m_sampleRate = sampleRate;
    m_channels = channels;
    m_layer = layer;
}

bool CMpegAnalyzing::MatchesExpectations(const CFrameHeader& header) const {
    if (!header.HasSync()) return false;
    if (m_layer != 0 && header.GetLayer() != m_layer) return false;
    if (m_sampleRate != 0 && header.GetSampleRate() != m_sampleRate) return false;
    return m_channels == 0 || header.GetChannels() == m_channels;
}

// Bitrate and padding are not compared, so variable-bitrate streams pass.
bool CMpegAnalyzing::CanFollow(const CFrameHeader& header, const CFrameHeader& successor) {
    return successor.IsValid() && successor.GetVersionIndex() == header.GetVersionIndex() &&
           successor.GetLayer() == header.GetLayer() &&
           successor.GetSampleRate() == header.GetSampleRate();
}

CMpegAnalyzing::SyncPoint CMpegAnalyzing::FindSync(const BYTE* data, int length) const {
    const bool trustContainer = m_sampleRate != 0 && m_channels != 0;
    int i = 0;
    for (; i < length - 4; ++i) {
        const CFrameHeader header(data + i);
        if (!MatchesExpectations(header) || !header.IsValid()) continue;
        if (trustContainer) return {i, true};
        const int next = i + header.GetFrameLength();
        // The next header needs four bytes in view. Stopping here, not scanning on, keeps a later
        // candidate from overtaking this one.
        if (next > length - 4) return {i, false};
        if (CanFollow(header, CFrameHeader(data + next))) return {i, true};
    }
    return {i, false};
}

int CMpegAnalyzing::FindFrameStart(const BYTE* data, int length) const {
    const SyncPoint point = FindSync(data, length);
    if (point.found) return point.offset;
    // An undecided candidate always lies before length - 4, which tells it apart from an exhausted
    // scan.
    return point.offset < length - 4 ? length : point.offset;
}

long long Id3v2TagLength(const BYTE* data, int length) {
    static const BYTE kMagic[3] = {'I', 'D', '3'};
    // Compares only the bytes present, so a lone "I" yields -1, not 0.
    const int seen = length < 3 ? length : 3;
    if (seen <= 0 || std::memcmp(data, kMagic, seen) != 0) return 0;
    if (length < 10) return -1;
    const BYTE* size = data + 6;
    if (data[3] == 0xFF || data[4] == 0xFF || ((size[0] | size[1] | size[2] | size[3]) & 0x80))
        return 0;
    // Each size byte carries seven bits: 0, 0, 2, 1 means 2 * 128 + 1 = 257, making 267 bytes with
    // the header.
    const long long body =
        (static_cast<long long>(size[0]) << 21) | (size[1] << 14) | (size[2] << 7) | size[3];
    const bool footer = (data[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

} // namespace MPEG_DECODER
