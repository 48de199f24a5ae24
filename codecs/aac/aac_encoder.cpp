#include "codecs/aac/aac_encoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace AAC_ENCODER {

namespace {

// The layouts the encoder codes without a program config element, by channel count; their
// channel order is WAVE order.
uint64_t LayoutMask(ULONG channels) {
    switch (channels) {
    case 1:
        return AV_CH_LAYOUT_MONO;
    case 2:
        return AV_CH_LAYOUT_STEREO;
    case 3:
        return AV_CH_LAYOUT_SURROUND;
    case 4:
        return AV_CH_LAYOUT_4POINT0;
    case 5:
        return AV_CH_LAYOUT_5POINT0_BACK;
    case 6:
        return AV_CH_LAYOUT_5POINT1_BACK;
    case 8:
        return AV_CH_LAYOUT_7POINT1;
    default:
        return 0;
    }
}

} // namespace

// FFmpeg's speaker bits are the WAVE ones.
DWORD CAACEncoder::CodedMask(LONG channels) {
    return channels > 0 ? static_cast<DWORD>(LayoutMask(static_cast<ULONG>(channels))) : 0;
}

namespace {

// The profile for an object type (1 Main, 2 LC, 4 LTP); SSR and others have none here.
int Profile(const AacEncoderSettings& s) {
    switch (s.ObjectType) {
    case 1:
        return FF_PROFILE_AAC_MAIN;
    case 2:
        return s.MpegVersion == 1 ? FF_PROFILE_MPEG2_AAC_LOW : FF_PROFILE_AAC_LOW;
    case 4:
        return FF_PROFILE_AAC_LTP;
    default:
        return FF_PROFILE_UNKNOWN;
    }
}

// The library's messages would go to stderr: this offset keeps every one below the level that
// is printed, for this encoder alone (levels stay below 256: the bits above are the colour).
constexpr int kQuietLog = 190;

} // namespace

CAACEncoder::~CAACEncoder() {
    Close();
}

void CAACEncoder::Close() {
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

bool CAACEncoder::InitEncoder(AacEncoderSettings& settings) {
    Close();
    m_settings = settings;
    if (!Open()) {
        Close();
        return false;
    }
    // The AudioSpecificConfig: object type (5 bits), rate index (4), channel layout (4).
    const BYTE* config = m_context->extradata;
    const ULONG bytes = static_cast<ULONG>(std::max(m_context->extradata_size, 0));
    std::memset(settings.AudioSpecificConfig, 0, sizeof settings.AudioSpecificConfig);
    const ULONG kept = std::min<ULONG>(bytes, kAacConfigBytes);
    if (kept) std::memcpy(settings.AudioSpecificConfig, config, kept);
    settings.AudioSpecificConfigLength = static_cast<LONG>(kept);
    if (bytes >= 2) {
        m_profile = static_cast<BYTE>(((config[0] >> 3) - 1) & 3);
        m_rateIndex = static_cast<BYTE>((config[0] & 7) << 1 | config[1] >> 7);
        m_layout = static_cast<BYTE>((config[1] >> 3) & 7);
    }
    m_settings = settings;
    return true;
}

bool CAACEncoder::Open() {
    const AacEncoderSettings& s = m_settings;
    const int profile = Profile(s);
    const uint64_t layout = s.Channels > 0 ? LayoutMask(static_cast<ULONG>(s.Channels)) : 0;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (profile == FF_PROFILE_UNKNOWN || layout == 0 || s.SampleRate <= 0 || !codec) return false;
    m_context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_context || !m_frame || !m_packet) return false;
    AVCodecContext* c = m_context;
    c->log_level_offset = kQuietLog;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = s.SampleRate;
    if (av_channel_layout_from_mask(&c->ch_layout, layout) < 0) return false;
    c->profile = profile;
    if (profile == FF_PROFILE_AAC_LTP) c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (s.Bitrate > 0) {
        c->bit_rate = 1000LL * s.Bitrate;
    } else {
        // Quality 100 is the encoder's own default scale.
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = std::max<LONG>(std::min<LONG>(s.Quality, 1000), 1) * FF_QP2LAMBDA / 100;
    }
    if (s.BandWidth > 0) c->cutoff = static_cast<int>(s.BandWidth);
    av_opt_set_int(c->priv_data, "aac_tns", s.Tns ? 1 : 0, 0);
    if (avcodec_open2(c, codec, nullptr) < 0 || c->frame_size <= 0) return false;
    m_channels = static_cast<ULONG>(s.Channels);
    m_frameSamples = static_cast<ULONG>(c->frame_size);
    m_mpeg2 = s.MpegVersion == 1 && profile != FF_PROFILE_AAC_LTP;
    m_adts = s.Adts != 0;
    m_frame->format = AV_SAMPLE_FMT_FLTP;
    m_frame->nb_samples = c->frame_size;
    m_frame->sample_rate = c->sample_rate;
    m_frame->pts = 0;
    if (av_channel_layout_copy(&m_frame->ch_layout, &c->ch_layout) < 0) return false;
    return av_frame_get_buffer(m_frame, 0) >= 0;
}

// `samples` sample frames (a whole frame, or fewer at the end of the stream).
bool CAACEncoder::SendFrame(const BYTE* pcm, ULONG samples) {
    if (av_frame_make_writable(m_frame) < 0) return false;
    m_frame->nb_samples = static_cast<int>(samples);
    const short* in = reinterpret_cast<const short*>(pcm);
    for (ULONG ch = 0; ch < m_channels; ++ch) {
        float* plane = reinterpret_cast<float*>(m_frame->extended_data[ch]);
        for (ULONG i = 0; i < samples; ++i) {
            short v;
            std::memcpy(&v, in + i * m_channels + ch, sizeof v);
            plane[i] = static_cast<float>(v) / 32768.0f;
        }
    }
    const bool sent = avcodec_send_frame(m_context, m_frame) >= 0;
    m_frame->pts += samples;
    return sent;
}

void CAACEncoder::Receive(BYTE* out, ULONG room, ULONG* written) {
    while (avcodec_receive_packet(m_context, m_packet) >= 0) {
        *written += WritePacket(*m_packet, out + *written, room - *written);
        av_packet_unref(m_packet);
    }
}

// One access unit, behind its ADTS header when the settings ask for one.
ULONG CAACEncoder::WritePacket(const AVPacket& packet, BYTE* out, ULONG room) const {
    const ULONG payload = static_cast<ULONG>(std::max(packet.size, 0));
    const ULONG head = m_adts ? kAdtsBytes : 0;
    const ULONG length = head + payload;
    if (length > room || (m_adts && length > 0x1FFF)) return 0;
    if (m_adts) {
        out[0] = 0xFF;
        out[1] = static_cast<BYTE>(0xF1 | (m_mpeg2 ? 0x08 : 0)); // no CRC
        out[2] = static_cast<BYTE>(m_profile << 6 | m_rateIndex << 2 | m_layout >> 2);
        out[3] = static_cast<BYTE>((m_layout & 3) << 6 | length >> 11);
        out[4] = static_cast<BYTE>(length >> 3);
        out[5] = static_cast<BYTE>((length & 7) << 5 | 0x1F); // buffer fullness 0x7FF: VBR
        out[6] = 0xFC;
    }
    if (payload) std::memcpy(out + head, packet.data, payload);
    return length;
}

ULONG CAACEncoder::Encode(const BYTE* pcm, ULONG count, BYTE* out, ULONG* written) {
    *written = 0;
    if (!m_context || FrameBytes() == 0) return 0;
    const ULONG frameBytes = FrameBytes();
    const ULONG frames = count / frameBytes;
    // A coded frame is far smaller than its PCM: the area the caller sized by `count` holds
    // every frame.
    for (ULONG f = 0; f < frames; ++f) {
        SendFrame(pcm + f * frameBytes, m_frameSamples);
        Receive(out, count, written);
    }
    return frames * frameBytes;
}

ULONG CAACEncoder::Flush(const BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    const ULONG room = *size;
    *size = 0;
    if (!m_context || FrameBytes() == 0) return 0;
    const ULONG frameBytes = FrameBytes();
    ULONG at = 0;
    for (; pcm && at + frameBytes <= count && room - *size >= MaxFrameOutput(); at += frameBytes) {
        SendFrame(pcm + at, m_frameSamples);
        Receive(area, room, size);
    }
    const ULONG rest = pcm && at < count ? (count - at) / (2 * m_channels) : 0;
    if (rest > 0) SendFrame(pcm + at, rest);
    avcodec_send_frame(m_context, nullptr);
    Receive(area, room, size);
    // The drained encoder takes no more frames: the next stream opens a fresh one (Restart).
    Close();
    return count;
}

bool CAACEncoder::Restart() {
    Close();
    if (Open()) return true;
    Close();
    return false;
}

} // namespace AAC_ENCODER
