// The FFmpeg entry points the codecs call (the AAC encoder, the G.723.1 decoder, the codec
// manager, the Musepack encoder's FFT), loaded from libavutil and libavcodec at their first
// call (codecs/on_demand.h): libavcodec brings about a hundred libraries and their
// initialisers with it, which a host converting PCM, G.711 or MP3 would otherwise pay on every
// start.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libavutil/tx.h>
}

#include <string>

#include "codecs/on_demand.h"

namespace {

// Joins a library stem and a major version into the file name to load: "libavcodec.so." with major
// 60 becomes "libavcodec.so.60". The stem therefore has to end in its dot. AvUtil and AvCodec
// below both load through here.
void* Open(const char* stem, int major) {
    // The joined name is a temporary string that lives until this full expression ends, so the
    // pointer from c_str() is good for the duration of the call and no longer.
    return ondemand::Open((stem + std::to_string(major)).c_str());
}

// Supplies the handle for the libavutil entries in the table below. The major comes from the
// headers this was compiled with, so the structures passed across the calls, AVFrame for one, have
// the layout the loaded library expects.
void* AvUtil() {
    // A function-local static is initialised on the first pass only, and threads arriving together
    // wait for that one initialisation. Whatever Open returns is kept for the life of the process,
    // so a null result would not be tried again.
    static void* const handle = Open("libavutil.so.", LIBAVUTIL_VERSION_MAJOR);
    return handle;
}

// The same for libavcodec, with its own major: the two libraries are numbered separately, so
// neither constant can stand in for the other.
void* AvCodec() {
    static void* const handle = Open("libavcodec.so.", LIBAVCODEC_VERSION_MAJOR);
    return handle;
}

} // namespace

extern "C" {

// Each entry names the library that exports the function, and the packet functions belong to
// libavcodec although the frame functions are in libavutil. Return type and parameters repeat the
// FFmpeg header's declaration, and the last list passes the same parameters on in the same order.
// Both lists are parenthesised so that their commas do not split the macro's arguments. The FREE
// form takes just a type and a name, and serves the functions that take the address of the
// caller's pointer.
QV_ON_DEMAND(AvUtil(), int, av_channel_layout_copy,
             (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src))
QV_ON_DEMAND(AvUtil(), void, av_channel_layout_default, (AVChannelLayout * layout, int channels),
             (layout, channels))
QV_ON_DEMAND(AvUtil(), int, av_channel_layout_from_mask, (AVChannelLayout * layout, uint64_t mask),
             (layout, mask))
QV_ON_DEMAND(AvUtil(), AVFrame*, av_frame_alloc, (void), ())
QV_ON_DEMAND_FREE(AvUtil(), AVFrame, av_frame_free)
QV_ON_DEMAND(AvUtil(), int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
QV_ON_DEMAND(AvUtil(), int, av_frame_make_writable, (AVFrame * frame), (frame))
QV_ON_DEMAND(AvUtil(), void, av_frame_unref, (AVFrame * frame), (frame))
QV_ON_DEMAND(AvUtil(), AVSampleFormat, av_get_packed_sample_fmt, (AVSampleFormat fmt), (fmt))
QV_ON_DEMAND(AvUtil(), void*, av_mallocz, (size_t size), (size))
QV_ON_DEMAND(AvUtil(), int, av_opt_set_int,
             (void* obj, const char* name, int64_t val, int search_flags),
             (obj, name, val, search_flags))
QV_ON_DEMAND(AvUtil(), int, av_sample_fmt_is_planar, (AVSampleFormat fmt), (fmt))
QV_ON_DEMAND(AvUtil(), int, av_tx_init,
             (AVTXContext * *ctx, av_tx_fn* tx, AVTXType type, int inv, int len, const void* scale,
              uint64_t flags),
             (ctx, tx, type, inv, len, scale, flags))
QV_ON_DEMAND_FREE(AvUtil(), AVTXContext, av_tx_uninit)

QV_ON_DEMAND(AvCodec(), int, av_new_packet, (AVPacket * pkt, int size), (pkt, size))
QV_ON_DEMAND(AvCodec(), AVPacket*, av_packet_alloc, (void), ())
QV_ON_DEMAND_FREE(AvCodec(), AVPacket, av_packet_free)
QV_ON_DEMAND(AvCodec(), void, av_packet_unref, (AVPacket * pkt), (pkt))
QV_ON_DEMAND(AvCodec(), AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
QV_ON_DEMAND(AvCodec(), const AVCodecDescriptor*, avcodec_descriptor_get, (AVCodecID id), (id))
QV_ON_DEMAND(AvCodec(), const AVCodec*, avcodec_find_decoder, (AVCodecID id), (id))
QV_ON_DEMAND(AvCodec(), const AVCodec*, avcodec_find_encoder, (AVCodecID id), (id))
QV_ON_DEMAND(AvCodec(), const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))
QV_ON_DEMAND_FREE(AvCodec(), AVCodecContext, avcodec_free_context)
QV_ON_DEMAND(AvCodec(), int, avcodec_is_open, (AVCodecContext * s), (s))
QV_ON_DEMAND(AvCodec(), int, avcodec_open2,
             (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
             (avctx, codec, options))
QV_ON_DEMAND(AvCodec(), int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame),
             (avctx, frame))
QV_ON_DEMAND(AvCodec(), int, avcodec_receive_packet, (AVCodecContext * avctx, AVPacket* avpkt),
             (avctx, avpkt))
QV_ON_DEMAND(AvCodec(), int, avcodec_send_frame, (AVCodecContext * avctx, const AVFrame* frame),
             (avctx, frame))
QV_ON_DEMAND(AvCodec(), int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt),
             (avctx, avpkt))
}
