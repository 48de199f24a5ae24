#include "codecs/g723_1/g723_1.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>

#include "pcm/heap_block.h"

namespace G723_1_CODEC {
namespace {

constexpr LONG kFrameSizes[4] = {24, 20, 4, 1};

} // namespace

CG723_1::CG723_1() = default;

CG723_1::~CG723_1() {
    Close();
}

LONG CG723_1::FrameBytes(BYTE first) {
    return kFrameSizes[first & 3];
}

void CG723_1::Close() {
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

bool CG723_1::InitDecoder() {
    Close();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_G723_1);
    if (!codec) return false;
    m_context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_context || !m_frame || !m_packet) return false;
    // The library's messages about damaged frames stay unprinted: the component prints
    // nothing, and the log level of the process is not ours to change.
    m_context->log_level_offset = 1000;
    m_context->sample_rate = 8000;
    av_channel_layout_default(&m_context->ch_layout, 1);
    av_opt_set_int(m_context->priv_data, "postfilter", 1, 0);
    if (avcodec_open2(m_context, codec, nullptr) < 0) {
        Close();
        return false;
    }
    return true;
}

// A frame the library refuses still gives its 240 samples, as silence.
void CG723_1::DecodeFrame(const BYTE* frame, LONG size, BYTE* pcm) {
    std::memset(pcm, 0, kPcmFrameBytes);
    if (!m_context || av_new_packet(m_packet, static_cast<int>(size)) < 0) return;
    std::memcpy(m_packet->data, frame, static_cast<size_t>(size));
    const int sent = avcodec_send_packet(m_context, m_packet);
    av_packet_unref(m_packet);
    if (sent < 0) return;
    while (avcodec_receive_frame(m_context, m_frame) >= 0) {
        const LONG samples = std::min<LONG>(m_frame->nb_samples, kFrameSamples);
        const bool s16 =
            m_frame->format == AV_SAMPLE_FMT_S16 || m_frame->format == AV_SAMPLE_FMT_S16P;
        if (s16 && samples > 0)
            std::memcpy(pcm, m_frame->data[0], static_cast<size_t>(samples) * 2);
        av_frame_unref(m_frame);
    }
}

LONG CG723_1::Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount, LONG mostFrames) {
    *out = nullptr;
    *outCount = 0;
    if (byteCount <= 0) return 0;
    // The output is sized from the frames walked: one-byte frames give 480 bytes each.
    LONG frames = 0, walked = 0;
    mostFrames = std::clamp<LONG>(mostFrames, 1, kMostFrames);
    while (frames < mostFrames && walked < byteCount &&
           FrameBytes(in[walked]) <= byteCount - walked) {
        walked += FrameBytes(in[walked]);
        ++frames;
    }
    *out = PCM_CODEC::HeapBlock(static_cast<SIZE_T>(frames) * kPcmFrameBytes + 1024);
    LONG at = 0;
    for (LONG f = 0; f < frames; ++f) {
        const LONG size = FrameBytes(in[at]);
        DecodeFrame(in + at, size, *out + f * kPcmFrameBytes);
        at += size;
    }
    *outCount = frames * kPcmFrameBytes;
    return at;
}

} // namespace G723_1_CODEC
