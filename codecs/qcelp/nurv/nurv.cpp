// libNurv over libavcodec's QCELP decoder. Each packet's size follows from its rate byte;
// unknown rate bytes are skipped one at a time, as a QCP reader skips them.
#include "nurv.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr int kQuietLogs = 192;                    // every log level lands above AV_LOG_TRACE
// Indexed by the rate byte itself; each size counts that byte, so rate 4 means 1 + 34 bytes.
constexpr long kPacketBytes[] = {1, 4, 8, 17, 35}; // by rate: blank, 1/8, 1/4, 1/2, full

// The object behind the handle. `head` has to stay the first member, since Of() casts the handle's
// address straight back to this struct. The one starting reference belongs to the caller of Init.
struct Decoder {
    NurvDecoder head;
    long references = 1;
    bool opened = false;
    bool formatsOk = false;
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    // The libavcodec free calls accept null pointers, so an object whose allocations failed or
    // that never started is destroyed the same way.
    ~Decoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }
};

Decoder* Of(NurvDecoder* self) {
    return reinterpret_cast<Decoder*>(self);
}

bool SameId(const uint8_t* at, const NurvId& id) {
    return std::memcmp(at, id.bytes, sizeof id.bytes) == 0;
}

// Only records whether the id matched; Start reads the flag later, so this and SetFormats must
// come before it.
long Open(NurvDecoder* self, const NurvId* id, long) {
    Decoder* d = Of(self);
    d->opened = id && std::memcmp(id, &kNurvIdQcelp, sizeof *id) == 0;
    return d->opened ? 0 : -1;
}

// Reads `coded` up to byte 32 and `pcm` up to byte 68. The numbers are copied out because a byte
// record promises no alignment.
long SetFormats(NurvDecoder* self, const uint8_t* coded, const uint8_t* pcm) {
    Decoder* d = Of(self);
    if (!coded || !pcm) return -1;
    int32_t rate = 0, bits = 0;
    std::memcpy(&rate, pcm + 60, 4);
    std::memcpy(&bits, pcm + 64, 4);
    d->formatsOk = SameId(coded + 16, kNurvIdQcelp) && SameId(pcm + 16, kNurvIdPcm) &&
                   rate == 8000 && bits == 16;
    return d->formatsOk ? 0 : -1;
}

long Nothing(NurvDecoder*) {
    return 0;
}

long Start(NurvDecoder* self) {
    Decoder* d = Of(self);
    // Dropping the old context first gives a restart fresh decoder state, and leaves a failed
    // start with a null context, on which Decode consumes nothing.
    avcodec_free_context(&d->ctx);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_QCELP);
    if (!codec || !d->opened || !d->formatsOk) return -1;
    d->ctx = avcodec_alloc_context3(codec);
    if (!d->ctx) return -1;
    d->ctx->log_level_offset = kQuietLogs;
    d->ctx->sample_rate = 8000;
    av_channel_layout_default(&d->ctx->ch_layout, 1);
    if (avcodec_open2(d->ctx, codec, nullptr) != 0) {
        avcodec_free_context(&d->ctx);
        return -1;
    }
    return 0;
}

long TakeFrames(Decoder* d, int16_t* out, long room) {
    long written = 0;
    while (avcodec_receive_frame(d->ctx, d->frame) == 0) {
        // Samples beyond the room left are dropped, never written past `out`.
        const long n = std::min<long>(d->frame->nb_samples, room - written);
        const auto* samples = reinterpret_cast<const float*>(d->frame->data[0]);
        // Float samples are scaled to 16 bits: 0.5 gives 16384, while 1.0 would give 32768 and is
        // clamped to 32767.
        for (long i = 0; d->frame->format == AV_SAMPLE_FMT_FLT && i < n; ++i)
            out[written + i] = static_cast<int16_t>(
                std::clamp<long>(std::lrintf(samples[i] * 32768.0f), -32768, 32767));
        written += std::max(n, 0L);
        av_frame_unref(d->frame);
    }
    return written;
}

long DecodePacket(Decoder* d, const uint8_t* packet, long bytes, int16_t* out, long room) {
    // The frame goes to the decoder without its rate byte; a blank frame is its one byte.
    const long payload = bytes > 1 ? bytes - 1 : 1;
    // av_new_packet adds the padding that libavcodec may read past the payload, which the caller's
    // input need not have.
    if (av_new_packet(d->packet, static_cast<int>(payload)) != 0) return 0;
    std::memcpy(d->packet->data, bytes > 1 ? packet + 1 : packet, static_cast<size_t>(payload));
    avcodec_send_packet(d->ctx, d->packet); // a broken frame gives nothing, as in a player
    av_packet_unref(d->packet);
    return TakeFrames(d, out, room);
}

long Decode(NurvDecoder* self, int16_t* out, const uint8_t* in, long bytes, long room,
            long* consumed) {
    Decoder* d = Of(self);
    long at = 0, written = 0;
    if (d->ctx && d->packet && d->frame && in && out) {
        // Room for a full packet's 160 samples is required before its bytes are taken, so 400
        // samples of room admit two packets.
        while (at < bytes && room - written >= kNurvSamplesPerPacket) {
            const uint8_t rate = in[at];
            if (rate >= sizeof kPacketBytes / sizeof kPacketBytes[0]) {
                ++at; // not a rate byte
                continue;
            }
            const long size = kPacketBytes[rate];
            // With 40 bytes holding a rate 4 packet and then a rate 3 byte, 5 bytes remain of the
            // 17 needed, so 35 are reported consumed.
            if (size > bytes - at) break; // the rest of the packet comes with more input
            written += DecodePacket(d, in + at, size, out + written, room - written);
            at += size;
        }
    }
    if (consumed) *consumed = at;
    return written;
}

long AddRef(NurvDecoder* self) {
    return ++Of(self)->references;
}

long Release(NurvDecoder* self) {
    Decoder* d = Of(self);
    const long left = --d->references;
    if (left == 0) delete d;
    return left;
}

// Filled by position: the order must match the slots of NurvDecoderOps, with Nothing in the
// reserved ones.
constexpr NurvDecoderOps kOps = {Open, SetFormats, Nothing, Start, Nothing, Nothing, Decode};
constexpr NurvBaseOps kBaseOps = {AddRef, Release};

} // namespace

extern "C" NurvDecoder* Init(const NurvId* library, const NurvId* decoder) {
    if (!library || !decoder || std::memcmp(library, &kNurvIdLibrary, sizeof *library) != 0 ||
        std::memcmp(decoder, &kNurvIdDecoder, sizeof *decoder) != 0)
        return nullptr;
    auto* d = new (std::nothrow) Decoder;
    if (!d) return nullptr;
    // Either allocation may fail and still yield an object; Decode checks both pointers before
    // using them.
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    d->head = {&kOps, &kBaseOps};
    return &d->head;
}
