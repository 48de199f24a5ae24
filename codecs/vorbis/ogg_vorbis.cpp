#include "codecs/vorbis/ogg_vorbis.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/channel_presets.h"

namespace {

constexpr float kFromPcm = 1.0f / 32768.0f;
constexpr float kToPcm = 32767.0f;
// Input fed to the sync layer at once; pages are taken after each slice so that the layer
// never holds more than a slice and a page. A call stops taking packets once it holds the PCM
// a call may (a packet of a byte or two can make a block of up to 2 MB of PCM); the packets
// left wait in the stream state, and the input not yet fed with the caller, for the next call.
constexpr LONG kFeedSlice = 64 * 1024;
constexpr int kHeaderPackets = 3;

// For each WAVE channel of Vorbis's layouts of 3 to 8 channels, the Vorbis channel it takes:
// 3 L C R, 5 FL C FR RL RR, 6 the same and LFE, 7 FL C FR SL SR RC LFE, 8 FL C FR SL SR RL RR
// LFE (4 is quadraphonic in both orders).
constexpr int kWaveOrder[9][8] = {
    {},
    {0},
    {0, 1},
    {0, 2, 1},
    {0, 1, 2, 3},
    {0, 2, 1, 3, 4},
    {0, 2, 1, 5, 3, 4},
    {0, 2, 1, 6, 5, 3, 4},
    {0, 2, 1, 7, 5, 6, 3, 4},
};

bool BeginsStream(const BYTE* input, LONG bytes) {
    // "OggS", version 0, header type with the first-page flag.
    return bytes >= 6 && std::memcmp(input, "OggS", 4) == 0 && input[4] == 0 &&
           (input[5] & 0x02) != 0;
}

} // namespace

SHORT COggVorbis::ToPcm16(float x) {
    const float v = x * kToPcm;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    if (!(v == v)) return 0; // NaN
    return static_cast<SHORT>(static_cast<int>(v));
}

DWORD COggVorbis::ChannelMask(int channels) {
    if (channels >= 0 && channels <= 8) return FlacVorbisLayoutMask(channels);
    // Vorbis leaves the order of more channels to the application: they take the lowest
    // speakers in order, so that each keeps a place of its own.
    return channels <= kMaxChannels ? (1u << channels) - 1 : 0;
}

COggVorbis::COggVorbis() = default;

COggVorbis::~COggVorbis() {
    ReleaseLink();
    if (m_syncReady) ogg_sync_clear(&m_sync);
}

void COggVorbis::ReleaseLink() {
    if (m_streamReady) ogg_stream_clear(&m_stream);
    if (m_dspReady) {
        vorbis_block_clear(&m_block);
        vorbis_dsp_clear(&m_dsp);
    }
    if (m_infoReady) {
        vorbis_comment_clear(&m_comment);
        vorbis_info_clear(&m_info);
    }
    m_streamReady = m_dspReady = m_infoReady = false;
}

// ---- encoder -------------------------------------------------------------------------------

bool COggVorbis::InitEncoder(LONG rate, LONG channels, LONG nominal, LONG minimum, LONG maximum,
                             LONG quality) {
    ReleaseEncoder();
    m_rate = rate;
    m_channels = channels;
    m_nominal = nominal;
    m_minimum = minimum;
    m_maximum = maximum;
    m_quality = quality;
    if (channels < 1 || channels > 2 || rate <= 0) return false;
    vorbis_info_init(&m_info);
    vorbis_comment_init(&m_comment);
    m_infoReady = true;
    const int refused =
        quality < 0 ? vorbis_encode_init(&m_info, channels, rate, maximum, nominal, minimum)
                    : vorbis_encode_init_vbr(&m_info, channels, rate, float(quality) / 1000.0f);
    if (refused || vorbis_analysis_init(&m_dsp, &m_info) != 0) {
        ReleaseEncoder();
        return false;
    }
    if (m_info.bitrate_nominal > 0) m_nominal = static_cast<LONG>(m_info.bitrate_nominal);
    vorbis_comment_add_tag(&m_comment, "ENCODER", "Qv");
    vorbis_block_init(&m_dsp, &m_block);
    m_dspReady = true;
    ogg_stream_init(&m_stream, kSerial);
    m_streamReady = true;

    ogg_packet id, comment, setup;
    vorbis_analysis_headerout(&m_dsp, &m_comment, &id, &comment, &setup);
    ogg_stream_packetin(&m_stream, &id);
    ogg_stream_packetin(&m_stream, &comment);
    ogg_stream_packetin(&m_stream, &setup);
    // The headers go on pages of their own, held until the first call has an output area.
    ogg_page page;
    while (ogg_stream_flush(&m_stream, &page))
        Emit(page);
    m_active = Active::Encoding;
    return true;
}

LONG COggVorbis::Encode(const BYTE* pcm, BYTE* output, LONG inputBytes, LONG* outputBytes) {
    m_out = output;
    m_outCapacity = output && *outputBytes > 0 ? static_cast<size_t>(*outputBytes) : 0;
    m_outBytes = 0;
    if (inputBytes < 0) inputBytes = 0;
    ReleasePending();
    if (m_active == Active::Encoding && !m_ended) {
        for (LONG pos = 0; pos < inputBytes && !m_ended; pos += kPieceBytes)
            CodePiece(pcm + pos, std::min(kPieceBytes, inputBytes - pos), false);
        // Fewer bytes than a piece: the last call, which ends the stream.
        if (inputBytes < kPieceBytes && !m_ended) {
            if (m_framesCoded)
                CodePiece(nullptr, 0, true);
            else
                EndEmptyStream();
        }
    }
    *outputBytes = static_cast<LONG>(m_outBytes);
    m_out = nullptr;
    m_outCapacity = m_outBytes = 0;
    return inputBytes;
}

void COggVorbis::CodePiece(const BYTE* pcm, LONG bytes, bool last) {
    const int frameBytes = 2 * m_channels;
    const int frames = bytes / frameBytes; // a remainder is no whole frame
    if (frames > 0) {
        float** buffer = vorbis_analysis_buffer(&m_dsp, frames);
        for (int i = 0; i < frames; ++i) {
            const BYTE* f = pcm + frameBytes * i;
            for (int c = 0; c < m_channels; ++c)
                buffer[c][i] = static_cast<SHORT>(f[2 * c] | f[2 * c + 1] << 8) * kFromPcm;
        }
        vorbis_analysis_wrote(&m_dsp, frames);
        m_framesCoded += static_cast<ULONGLONG>(frames);
    }
    if (last) vorbis_analysis_wrote(&m_dsp, 0);
    while (vorbis_analysis_blockout(&m_dsp, &m_block) == 1) {
        vorbis_analysis(&m_block, nullptr);
        vorbis_bitrate_addblock(&m_block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&m_dsp, &packet)) {
            ogg_stream_packetin(&m_stream, &packet);
            ogg_page page;
            while (!m_ended && ogg_stream_pageout(&m_stream, &page)) {
                Emit(page);
                m_ended = ogg_page_eos(&page) != 0;
            }
        }
    }
}

void COggVorbis::EndEmptyStream() {
    // The library would end a stream without samples with an audio packet at granule 0,
    // which stream checkers take for a faulty encoder; a last page without packets ends it
    // as cleanly.
    BYTE header[27] = {'O', 'g', 'g', 'S', 0, 0x04};
    for (int i = 0; i < 4; ++i) {
        header[14 + i] = static_cast<BYTE>(static_cast<unsigned>(kSerial) >> (8 * i));
        header[18 + i] = static_cast<BYTE>(static_cast<unsigned long>(m_stream.pageno) >> (8 * i));
    }
    ogg_page page{header, sizeof header, header + sizeof header, 0};
    ogg_page_checksum_set(&page);
    Emit(page);
    m_ended = true;
}

void COggVorbis::Emit(const ogg_page& page) {
    Put(page.header, static_cast<size_t>(page.header_len));
    Put(page.body, static_cast<size_t>(page.body_len));
}

void COggVorbis::Put(const BYTE* bytes, size_t count) {
    // Bytes go to the area while nothing waits before them and room is left; the rest waits.
    const size_t room = m_out && PendingBytes() == 0 ? m_outCapacity - m_outBytes : 0;
    const size_t now = std::min(room, count);
    if (now) std::memcpy(m_out + m_outBytes, bytes, now);
    m_outBytes += now;
    if (now == count) return;
    if (m_pendingPos == m_pending.size()) {
        m_pending.clear();
        m_pendingPos = 0;
    }
    m_pending.insert(m_pending.end(), bytes + now, bytes + count);
}

void COggVorbis::ReleasePending() {
    const size_t now = std::min(PendingBytes(), m_out ? m_outCapacity - m_outBytes : 0);
    if (now) std::memcpy(m_out + m_outBytes, m_pending.data() + m_pendingPos, now);
    m_outBytes += now;
    m_pendingPos += now;
    if (m_pendingPos == m_pending.size()) {
        m_pending.clear();
        m_pendingPos = 0;
    }
}

LONG COggVorbis::Flush(BYTE* output, LONG capacity) {
    m_out = output;
    m_outCapacity = output && capacity > 0 ? static_cast<size_t>(capacity) : 0;
    m_outBytes = 0;
    ReleasePending();
    const LONG written = static_cast<LONG>(m_outBytes);
    m_out = nullptr;
    m_outCapacity = m_outBytes = 0;
    ReleaseEncoder();
    return written;
}

void COggVorbis::Close() {
    ReleaseEncoder();
}

void COggVorbis::ReleaseEncoder() {
    if (m_active == Active::Encoding || m_active == Active::None) ReleaseLink();
    if (m_active == Active::Encoding) m_active = Active::None;
    m_ended = false;
    m_framesCoded = 0;
    m_pending.clear();
    m_pendingPos = 0;
}

// ---- decoder -------------------------------------------------------------------------------

bool COggVorbis::InitDecoder() {
    m_resetPending = true;
    return true;
}

void COggVorbis::Reset() {
    m_resetPending = true;
    if (m_active == Active::Decoding) m_active = Active::None;
}

void COggVorbis::ReleaseDecoder() {
    ReleaseLink();
    if (m_syncReady) ogg_sync_clear(&m_sync);
    m_syncReady = false;
    m_link = Link::Waiting;
    m_headers = 0;
    m_refused = m_refuse = m_linkEos = m_sawOtherStream = m_stopped = false;
    m_sawPage = m_sawLink = m_noStream = m_atFormatChange = false;
    m_bytesWithoutStream = m_bytesFed = 0;
}

LONG COggVorbis::Decode(const BYTE* input, BYTE** output, LONG inputBytes, LONG* outputBytes) {
    return Run(input, output, inputBytes, outputBytes, false);
}

LONG COggVorbis::DecodeFinal(const BYTE* input, BYTE** output, LONG inputBytes, LONG* outputBytes) {
    // Every page is decoded as it completes, so the last call decodes as any other (a page
    // cut short by the end of the stream is no page); it only tells that no input follows,
    // so that input in which no Vorbis stream began is known for no stream.
    return Run(input, output, inputBytes, outputBytes, true);
}

LONG COggVorbis::Run(const BYTE* input, BYTE** output, LONG inputBytes, LONG* outputBytes,
                     bool final) {
    *output = nullptr;
    *outputBytes = 0;
    if (inputBytes < 0 || !input) inputBytes = 0;
    if (m_active == Active::Encoding) return inputBytes;
    if (m_resetPending) {
        m_resetPending = false;
        // A stream's first page starts over; anything else goes on with the stream before.
        if (BeginsStream(input, inputBytes) || !m_syncReady) ReleaseDecoder();
    }
    if (m_refused) throw Unsupported();
    if (m_noStream) return inputBytes;
    if (!m_syncReady) {
        ogg_sync_init(&m_sync);
        m_syncReady = true;
    }
    m_active = Active::Decoding;
    m_pcm.Free();
    m_pcmRate = m_pcmChannels = 0;
    m_pcmFailed = false;
    m_stopped = m_atFormatChange = false;
    if (m_link == Link::Audio) TakeFormat();
    // Packets left by a call that stopped at a change of format come first.
    TakePackets();
    LONG fed = 0;
    for (;;) {
        TakePages();
        if (fed >= inputBytes || m_stopped) break;
        const LONG slice = std::min(kFeedSlice, inputBytes - fed);
        Feed(input + fed, slice);
        fed += slice;
    }
    // Pages without a Vorbis stream are refused as unsupported; bytes without any page, and
    // a stream that ends before one began, are no stream at all.
    const bool searched = m_link == Link::Waiting && m_bytesWithoutStream > kSearchLimit;
    if (searched && m_sawPage) m_refuse = true;
    if ((searched && !m_sawPage) || (final && !m_sawLink && !m_refuse && m_bytesFed > 0))
        m_noStream = true;
    if (m_noStream) {
        m_pcm.Free();
        return inputBytes;
    }
    if (m_refuse) {
        m_pcm.Free();
        m_refused = true;
        throw Unsupported();
    }
    if (m_pcmFailed) { // no memory for the PCM: the call fails with "Memory error."
        m_pcm.Free();
        throw std::bad_alloc();
    }
    if (m_pcm.Count()) {
        *outputBytes = static_cast<LONG>(m_pcm.Count());
        *output = m_pcm.Detach();
    }
    return fed;
}

void COggVorbis::Feed(const BYTE* input, LONG bytes) {
    char* buffer = ogg_sync_buffer(&m_sync, bytes);
    if (!buffer) return;
    std::memcpy(buffer, input, static_cast<size_t>(bytes));
    ogg_sync_wrote(&m_sync, bytes);
    m_bytesFed += static_cast<ULONGLONG>(bytes);
    if (m_link == Link::Waiting) m_bytesWithoutStream += static_cast<ULONGLONG>(bytes);
}

void COggVorbis::TakePages() {
    ogg_page page;
    while (!m_stopped && !m_refuse && !m_pcmFailed) {
        const int found = ogg_sync_pageout(&m_sync, &page);
        if (found == 0) break;
        if (found < 0) continue; // a gap (skipped bytes) is passed over
        m_sawPage = true;
        OnPage(page);
    }
}

void COggVorbis::OnPage(ogg_page& page) {
    const bool between = m_link == Link::Waiting || m_link == Link::Ended;
    if (ogg_page_bos(&page)) {
        // The first page of a logical stream: a Vorbis one starts the next link; another kind,
        // or one beside the Vorbis stream being decoded, is passed over.
        if (between && !StartLink(page)) m_sawOtherStream = true;
        return;
    }
    if (between) {
        // A group of streams began and none of them is Vorbis.
        if (m_sawOtherStream) m_refuse = true;
        return;
    }
    if (ogg_page_serialno(&page) != m_serial || ogg_stream_pagein(&m_stream, &page) != 0) return;
    if (ogg_page_eos(&page)) m_linkEos = true;
    TakePackets();
}

bool COggVorbis::StartLink(ogg_page& page) {
    ogg_stream_state probe;
    ogg_stream_init(&probe, ogg_page_serialno(&page));
    ogg_packet packet;
    const bool vorbis = ogg_stream_pagein(&probe, &page) == 0 &&
                        ogg_stream_packetout(&probe, &packet) == 1 &&
                        vorbis_synthesis_idheader(&packet) == 1;
    ogg_stream_clear(&probe);
    if (!vorbis) return false;
    m_sawLink = true;
    ReleaseLink();
    m_serial = ogg_page_serialno(&page);
    ogg_stream_init(&m_stream, m_serial);
    m_streamReady = true;
    vorbis_info_init(&m_info);
    vorbis_comment_init(&m_comment);
    m_infoReady = true;
    m_link = Link::Headers;
    m_headers = 0;
    m_linkEos = m_sawOtherStream = false;
    m_bytesWithoutStream = 0;
    ogg_stream_pagein(&m_stream, &page);
    if (ogg_page_eos(&page)) m_linkEos = true;
    TakePackets();
    return true;
}

void COggVorbis::TakePackets() {
    if (!m_streamReady || (m_link != Link::Headers && m_link != Link::Audio)) return;
    ogg_packet packet;
    while (!m_stopped && !m_refuse && !m_pcmFailed) {
        if (m_pcm.Count() >= m_callBound) {
            m_stopped = true; // the packets left are taken first by the next call
            return;
        }
        const int got = ogg_stream_packetout(&m_stream, &packet);
        if (got == 0) {
            if (m_linkEos) m_link = Link::Ended;
            return;
        }
        if (got < 0) continue; // a gap in the page sequence
        if (m_link == Link::Headers)
            TakeHeader(packet);
        else
            TakeAudio(packet);
    }
}

void COggVorbis::TakeHeader(ogg_packet& packet) {
    if (vorbis_synthesis_headerin(&m_info, &m_comment, &packet) < 0) {
        m_refuse = true;
        return;
    }
    if (++m_headers < kHeaderPackets) return;
    if (vorbis_synthesis_init(&m_dsp, &m_info) != 0) {
        m_refuse = true;
        return;
    }
    vorbis_block_init(&m_dsp, &m_block);
    m_dspReady = true;
    m_link = Link::Audio;
    // One call's PCM has one format: a chained stream of another waits for the next call.
    if (m_pcmRate && (m_info.rate != m_pcmRate || m_info.channels != m_pcmChannels))
        m_stopped = m_atFormatChange = true;
    else
        TakeFormat();
}

void COggVorbis::TakeFormat() {
    m_rate = static_cast<LONG>(m_info.rate);
    m_channels = m_info.channels;
    m_nominal = m_info.bitrate_nominal > 0 ? static_cast<LONG>(m_info.bitrate_nominal) : 0;
    m_minimum = m_maximum = m_quality = -1;
}

void COggVorbis::TakeAudio(ogg_packet& packet) {
    if (vorbis_synthesis(&m_block, &packet) == 0) vorbis_synthesis_blockin(&m_dsp, &m_block);
    float** pcm = nullptr;
    int frames;
    while (!m_pcmFailed && (frames = vorbis_synthesis_pcmout(&m_dsp, &pcm)) > 0) {
        AppendPcm(pcm, frames);
        vorbis_synthesis_read(&m_dsp, frames);
    }
}

void COggVorbis::AppendPcm(float** pcm, int frames) {
    const int channels = m_info.channels;
    m_pcmRate = static_cast<LONG>(m_info.rate);
    m_pcmChannels = channels;
    const ULONGLONG bytes = ULONGLONG(frames) * ULONGLONG(channels) * 2;
    BYTE* out =
        m_pcm.Count() + bytes <= 0x7FFFFFFFull ? m_pcm.Extend(static_cast<ULONG>(bytes)) : nullptr;
    if (!out) {
        m_pcmFailed = true;
        return;
    }
    // WAVE order for Vorbis's layouts; beyond eight channels the stream's own order.
    const int* order = channels <= 8 ? kWaveOrder[channels] : nullptr;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const auto v = static_cast<USHORT>(ToPcm16(pcm[order ? order[c] : c][i]));
            *out++ = static_cast<BYTE>(v);
            *out++ = static_cast<BYTE>(v >> 8);
        }
}
