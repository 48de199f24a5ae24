// The FFmpeg entry points the codecs call (the AAC encoder, the G.723.1 decoder, the codec
// manager, the Musepack encoder's FFT), defined here and resolved from libavutil or libavcodec
// when a process first calls them. The module thus links neither library: loading libavcodec
// brings about a hundred libraries and their initialisers with it, which a host converting
// PCM, G.711 or MP3 would otherwise pay on every start. Each definition has the signature its
// header declares (the compiler checks them against each other); without the library an
// entry point fails as FFmpeg's own do (null, a negative error), so no codec of it opens.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libavutil/tx.h>
}

#include <dlfcn.h>

#include <cerrno>
#include <string>
#include <type_traits>

namespace {

enum class Library { kAvUtil, kAvCodec };

void* OpenLibrary(const char* stem, int major) {
    const std::string name = stem + std::to_string(major);
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL); // kept for the process's life
}

void* Handle(Library lib) {
    if (lib == Library::kAvCodec) {
        static void* const avcodec = OpenLibrary("libavcodec.so.", LIBAVCODEC_VERSION_MAJOR);
        return avcodec;
    }
    static void* const avutil = OpenLibrary("libavutil.so.", LIBAVUTIL_VERSION_MAJOR);
    return avutil;
}

// A symbol looked up through the library's own handle is the library's definition, never
// one of these (a process that links FFmpeg itself finds these first by its own name).
template <typename F> F Resolve(Library lib, const char* name) {
    void* h = Handle(lib);
    return h ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
}

template <typename R> R Unavailable() {
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else if constexpr (std::is_enum_v<R>)
        return static_cast<R>(-1); // AV_SAMPLE_FMT_NONE
    else
        return AVERROR(ENOSYS);
}

} // namespace

#define QV_ON_DEMAND(lib, ret, name, params, args)                                                 \
    ret name params {                                                                              \
        static const auto fn = Resolve<decltype(&name)>(Library::lib, #name);                      \
        if (!fn) return Unavailable<ret>();                                                        \
        return fn args;                                                                            \
    }

// The freeing calls take the address of a pointer; with nothing behind it (a codec object
// destroyed without ever opening) there is nothing to free, and no library to load for it.
#define QV_ON_DEMAND_FREE(lib, type, name)                                                         \
    void name(type** p) {                                                                          \
        if (!p || !*p) return;                                                                     \
        static const auto fn = Resolve<decltype(&name)>(Library::lib, #name);                      \
        if (fn) fn(p);                                                                             \
    }

extern "C" {

QV_ON_DEMAND(kAvUtil, int, av_channel_layout_copy,
             (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src))
QV_ON_DEMAND(kAvUtil, void, av_channel_layout_default, (AVChannelLayout * layout, int channels),
             (layout, channels))
QV_ON_DEMAND(kAvUtil, int, av_channel_layout_from_mask, (AVChannelLayout * layout, uint64_t mask),
             (layout, mask))
QV_ON_DEMAND(kAvUtil, AVFrame*, av_frame_alloc, (void), ())
QV_ON_DEMAND_FREE(kAvUtil, AVFrame, av_frame_free)
QV_ON_DEMAND(kAvUtil, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
QV_ON_DEMAND(kAvUtil, int, av_frame_make_writable, (AVFrame * frame), (frame))
QV_ON_DEMAND(kAvUtil, void, av_frame_unref, (AVFrame * frame), (frame))
QV_ON_DEMAND(kAvUtil, AVSampleFormat, av_get_packed_sample_fmt, (AVSampleFormat fmt), (fmt))
QV_ON_DEMAND(kAvUtil, void*, av_mallocz, (size_t size), (size))
QV_ON_DEMAND(kAvUtil, int, av_opt_set_int,
             (void* obj, const char* name, int64_t val, int search_flags),
             (obj, name, val, search_flags))
QV_ON_DEMAND(kAvUtil, int, av_sample_fmt_is_planar, (AVSampleFormat fmt), (fmt))
QV_ON_DEMAND(kAvUtil, int, av_tx_init,
             (AVTXContext * *ctx, av_tx_fn* tx, AVTXType type, int inv, int len, const void* scale,
              uint64_t flags),
             (ctx, tx, type, inv, len, scale, flags))
QV_ON_DEMAND_FREE(kAvUtil, AVTXContext, av_tx_uninit)

QV_ON_DEMAND(kAvCodec, int, av_new_packet, (AVPacket * pkt, int size), (pkt, size))
QV_ON_DEMAND(kAvCodec, AVPacket*, av_packet_alloc, (void), ())
QV_ON_DEMAND_FREE(kAvCodec, AVPacket, av_packet_free)
QV_ON_DEMAND(kAvCodec, void, av_packet_unref, (AVPacket * pkt), (pkt))
QV_ON_DEMAND(kAvCodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
QV_ON_DEMAND(kAvCodec, const AVCodecDescriptor*, avcodec_descriptor_get, (AVCodecID id), (id))
QV_ON_DEMAND(kAvCodec, const AVCodec*, avcodec_find_decoder, (AVCodecID id), (id))
QV_ON_DEMAND(kAvCodec, const AVCodec*, avcodec_find_encoder, (AVCodecID id), (id))
QV_ON_DEMAND(kAvCodec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))
QV_ON_DEMAND_FREE(kAvCodec, AVCodecContext, avcodec_free_context)
QV_ON_DEMAND(kAvCodec, int, avcodec_is_open, (AVCodecContext * s), (s))
QV_ON_DEMAND(kAvCodec, int, avcodec_open2,
             (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
             (avctx, codec, options))
QV_ON_DEMAND(kAvCodec, int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame),
             (avctx, frame))
QV_ON_DEMAND(kAvCodec, int, avcodec_receive_packet, (AVCodecContext * avctx, AVPacket* avpkt),
             (avctx, avpkt))
QV_ON_DEMAND(kAvCodec, int, avcodec_send_frame, (AVCodecContext * avctx, const AVFrame* frame),
             (avctx, frame))
QV_ON_DEMAND(kAvCodec, int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt),
             (avctx, avpkt))
}
