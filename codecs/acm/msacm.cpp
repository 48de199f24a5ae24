// The audio compression manager over libavcodec. One driver serves every tag that
// libavformat's RIFF table maps to a codec of this machine's libavcodec: a stream decodes
// whole source blocks (or encodes whole codec frames) and keeps what the caller's destination
// cannot take in a FIFO of its own, so that no call ever writes past cbDstLength.
#include <msacm.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

struct AcmDriverEntry {
    const char* name;
};
struct AcmDriverObject {
    HACMDRIVERID id;
};

namespace {

constexpr AcmDriverEntry kLibavcodecDriver{"libavcodec"};
constexpr DWORD kMaxFormatSize = 18 + 162;
constexpr int kQuietLogs = 192; // every level lands above AV_LOG_TRACE, yet within the level byte
constexpr DWORD kMaxStreamSize = 1u << 28;

bool IsPcm16(const WAVEFORMATEX* w) {
    return w->wFormatTag == WAVE_FORMAT_PCM && w->wBitsPerSample == 16 && w->nChannels > 0;
}

// libavformat (and the many libraries behind it) is loaded at the first tag lookup only, so a
// process that never meets a codec-manager format does not carry it.
struct RiffTable {
    const AVCodecTag* (*tags)() = nullptr;
    AVCodecID (*find)(const AVCodecTag* const*, unsigned) = nullptr;
};

RiffTable LoadRiffTable() {
    RiffTable t;
    char name[32]; // no allocation: the callers are C entry points
    std::snprintf(name, sizeof name, "libavformat.so.%d", LIBAVFORMAT_VERSION_MAJOR);
    void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL); // kept for the process's life
    if (!lib) return t;
    t.tags = reinterpret_cast<decltype(t.tags)>(dlsym(lib, "avformat_get_riff_audio_tags"));
    t.find = reinterpret_cast<decltype(t.find)>(dlsym(lib, "av_codec_get_id"));
    return t;
}

// Codecs whose frames vary in size and that WAVE carries without their boundaries. A stream
// takes the data in blocks of the header's block align, which such frames do not fill, so
// their files could be written but not read back (libavformat reads them only through a
// parser): their tags are served by no driver.
bool FramesUnbounded(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_OPUS:
    case AV_CODEC_ID_SPEEX:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
    case AV_CODEC_ID_DTS:
        return true;
    default:
        return false;
    }
}

AVCodecID CodecForTag(WORD tag) {
    static const RiffTable table = LoadRiffTable();
    if (!table.tags || !table.find) return AV_CODEC_ID_NONE;
    const AVCodecTag* tables[] = {table.tags(), nullptr};
    const AVCodecID id = table.find(tables, tag);
    return FramesUnbounded(id) ? AV_CODEC_ID_NONE : id;
}

bool ValidFormat(const WAVEFORMATEX* w) {
    return w && w->nChannels > 0 && w->nChannels <= 8 && w->nSamplesPerSec > 0 &&
           w->nSamplesPerSec <= 384000 && w->cbSize <= kMaxFormatSize - 18;
}

// Samples of any libavcodec layout to interleaved 16-bit, rounded and clipped the way
// libswresample converts them.
int16_t ToS16(const AVFrame* f, AVSampleFormat fmt, int ch, int i, int channels) {
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int plane = planar ? ch : 0;
    const int index = planar ? i : i * channels + ch;
    const uint8_t* p = f->extended_data[plane];
    auto clip = [](double v) {
        return static_cast<int16_t>(std::clamp<long>(std::lrint(v), -32768, 32767));
    };
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
        return static_cast<int16_t>((p[index] - 0x80) << 8);
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t*>(p)[index];
    case AV_SAMPLE_FMT_S32:
        return static_cast<int16_t>(reinterpret_cast<const int32_t*>(p)[index] >> 16);
    case AV_SAMPLE_FMT_FLT:
        return clip(
            static_cast<double>(std::lrintf(reinterpret_cast<const float*>(p)[index] * 32768.0f)));
    case AV_SAMPLE_FMT_DBL:
        return clip(reinterpret_cast<const double*>(p)[index] * 32768.0);
    default:
        return 0;
    }
}

} // namespace

struct AcmStreamObject {
    bool encoding = false;
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int channels = 0;
    DWORD blockAlign = 0;     // source block (decoding) in bytes
    DWORD bytesPerSecond = 0; // codec side
    DWORD maxOutPerBlock = 0; // largest output a source block gave so far
    std::vector<BYTE> fifo;   // output not yet handed out
    size_t fifoHead = 0;
    std::vector<int16_t> pcm; // encoding: samples short of a whole codec frame
    bool hadSamples = false;  // encoding: the stream has had samples
    bool ended = false;

    ~AcmStreamObject() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }
    size_t Pending() const { return fifo.size() - fifoHead; }
    void Push(const BYTE* data, size_t n) {
        if (fifoHead > 0 && fifoHead == fifo.size()) {
            fifo.clear();
            fifoHead = 0;
        }
        fifo.insert(fifo.end(), data, data + n);
    }
    DWORD Pop(BYTE* dst, DWORD room) {
        const DWORD n = static_cast<DWORD>(std::min<size_t>(room, Pending()));
        if (n) std::memcpy(dst, fifo.data() + fifoHead, n);
        fifoHead += n;
        if (fifoHead == fifo.size()) {
            fifo.clear();
            fifoHead = 0;
        }
        return n;
    }
};

namespace {

bool OpenContext(AcmStreamObject& s, const AVCodec* codec, const WAVEFORMATEX* w) {
    s.ctx = avcodec_alloc_context3(codec);
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.ctx || !s.packet || !s.frame) return false;
    AVCodecContext* c = s.ctx;
    c->log_level_offset = kQuietLogs;
    c->sample_rate = static_cast<int>(w->nSamplesPerSec);
    av_channel_layout_default(&c->ch_layout, w->nChannels);
    // No byte rate given: an encoder keeps its own default bitrate.
    if (w->nAvgBytesPerSec) c->bit_rate = static_cast<int64_t>(w->nAvgBytesPerSec) * 8;
    c->block_align = w->nBlockAlign;
    c->bits_per_coded_sample = w->wBitsPerSample;
    c->thread_count = 1;
    if (!s.encoding && w->cbSize > 0) {
        c->extradata = static_cast<uint8_t*>(av_mallocz(w->cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) return false;
        std::memcpy(c->extradata, reinterpret_cast<const BYTE*>(w) + 18, w->cbSize);
        c->extradata_size = w->cbSize;
    }
    if (s.encoding) {
        if (!codec->sample_fmts) return false;
        c->sample_fmt = codec->sample_fmts[0];
    }
    return avcodec_open2(c, codec, nullptr) == 0;
}

void TakeFrames(AcmStreamObject& s) {
    std::vector<BYTE> out;
    while (avcodec_receive_frame(s.ctx, s.frame) == 0) {
        const int n = s.frame->nb_samples;
        const int ch = s.frame->ch_layout.nb_channels;
        if (ch == s.channels && n > 0) {
            out.resize(static_cast<size_t>(n) * ch * 2);
            auto* dst = reinterpret_cast<int16_t*>(out.data());
            const auto fmt = static_cast<AVSampleFormat>(s.frame->format);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < ch; ++c)
                    dst[i * ch + c] = ToS16(s.frame, fmt, c, i, ch);
            s.Push(out.data(), out.size());
        }
        av_frame_unref(s.frame);
    }
}

void TakePackets(AcmStreamObject& s) {
    while (avcodec_receive_packet(s.ctx, s.packet) == 0) {
        s.Push(s.packet->data, static_cast<size_t>(s.packet->size));
        av_packet_unref(s.packet);
    }
}

void DecodeBlock(AcmStreamObject& s, const BYTE* data, DWORD n) {
    const size_t before = s.Pending();
    if (av_new_packet(s.packet, static_cast<int>(n)) != 0) throw std::bad_alloc();
    std::memcpy(s.packet->data, data, n);
    if (avcodec_send_packet(s.ctx, s.packet) == AVERROR(EAGAIN)) {
        TakeFrames(s);
        avcodec_send_packet(s.ctx, s.packet); // a broken block is skipped, as a player does
    }
    av_packet_unref(s.packet);
    TakeFrames(s);
    s.maxOutPerBlock = std::max<DWORD>(s.maxOutPerBlock, static_cast<DWORD>(s.Pending() - before));
}

void EncodeFrame(AcmStreamObject& s, const int16_t* samples, int count) {
    AVCodecContext* c = s.ctx;
    s.frame->nb_samples = count;
    s.frame->format = c->sample_fmt;
    av_channel_layout_copy(&s.frame->ch_layout, &c->ch_layout);
    if (av_frame_get_buffer(s.frame, 0) != 0) throw std::bad_alloc();
    const bool planar = av_sample_fmt_is_planar(c->sample_fmt);
    const auto fmt = av_get_packed_sample_fmt(c->sample_fmt);
    for (int i = 0; i < count; ++i)
        for (int ch = 0; ch < s.channels; ++ch) {
            const int16_t v = samples[i * s.channels + ch];
            uint8_t* p = s.frame->extended_data[planar ? ch : 0];
            const int at = planar ? i : i * s.channels + ch;
            if (fmt == AV_SAMPLE_FMT_S16)
                reinterpret_cast<int16_t*>(p)[at] = v;
            else if (fmt == AV_SAMPLE_FMT_FLT)
                reinterpret_cast<float*>(p)[at] = v / 32768.0f;
            else if (fmt == AV_SAMPLE_FMT_S32)
                reinterpret_cast<int32_t*>(p)[at] = v * 65536;
            else if (fmt == AV_SAMPLE_FMT_DBL)
                reinterpret_cast<double*>(p)[at] = v / 32768.0;
            else if (fmt == AV_SAMPLE_FMT_U8)
                p[at] = static_cast<uint8_t>((v >> 8) + 0x80);
        }
    avcodec_send_frame(c, s.frame);
    av_frame_unref(s.frame);
    TakePackets(s);
}

int FrameSamples(const AcmStreamObject& s) {
    const int n = s.ctx->frame_size;
    return n > 0 ? n : 1024;
}

void EncodeSamples(AcmStreamObject& s, bool end) {
    s.hadSamples = s.hadSamples || !s.pcm.empty();
    if (end && s.hadSamples && !(s.ctx->codec->capabilities & AV_CODEC_CAP_DELAY)) {
        // A codec whose decoder gives each sample back `initial_padding` samples later (a
        // transform's overlap) and that does not drain that delay itself gets as much
        // silence after the last sample, so that the decoded stream reaches it.
        const size_t delay = static_cast<size_t>(std::max(s.ctx->initial_padding, 0));
        s.pcm.insert(s.pcm.end(), delay * static_cast<size_t>(s.channels), 0);
    }
    const int frame = FrameSamples(s);
    const size_t step = static_cast<size_t>(frame) * s.channels;
    size_t at = 0;
    for (; s.pcm.size() - at >= step; at += step)
        EncodeFrame(s, s.pcm.data() + at, frame);
    s.pcm.erase(s.pcm.begin(), s.pcm.begin() + static_cast<std::ptrdiff_t>(at));
    if (!end) return;
    if (!s.pcm.empty()) {
        // The last frame is padded with silence, unless the codec codes sample by sample and
        // takes a frame of any length: then the stream ends with the last input sample.
        const bool anyLength = s.ctx->frame_size == 0 &&
                               (s.ctx->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
        if (!anyLength) s.pcm.resize(step, 0);
        EncodeFrame(s, s.pcm.data(), static_cast<int>(s.pcm.size() / s.channels));
        s.pcm.clear();
    }
    avcodec_send_frame(s.ctx, nullptr);
    TakePackets(s);
    s.hadSamples = false;
}

void Drain(AcmStreamObject& s) {
    avcodec_send_packet(s.ctx, nullptr);
    TakeFrames(s);
}

// The destination bytes `src` source bytes can give at most, with what the FIFO holds.
DWORD SizeFor(const AcmStreamObject& s, DWORD src) {
    uint64_t bytes = s.Pending();
    if (s.encoding) {
        const uint64_t samples = static_cast<uint64_t>(FrameSamples(s));
        const uint64_t frame = samples * s.channels * 2;
        // The silence that covers a codec's delay at the end counts too.
        const uint64_t delay = static_cast<uint64_t>(std::max(s.ctx->initial_padding, 0));
        const uint64_t frames =
            (s.pcm.size() * 2 + src) / frame + 2 + (delay + samples - 1) / samples;
        // A codec of its own frame size gives at most its block align a frame; one that codes
        // sample by sample (PCM-like, no frame size) gives its block align for every sample.
        uint64_t perFrame = frame + 1024;
        if (s.ctx->block_align > 0)
            perFrame =
                static_cast<uint64_t>(s.ctx->block_align) * (s.ctx->frame_size > 0 ? 1 : samples);
        bytes += frames * perFrame;
    } else {
        const uint64_t align = std::max<DWORD>(s.blockAlign, 1);
        const uint64_t blocks = src / align + 1;
        // A block lasts about align / bytesPerSecond seconds; allow twice that and the
        // decoder's frame, or what a block gave so far if more.
        const uint64_t frame = static_cast<uint64_t>(std::max(s.ctx->frame_size, 2048));
        const uint64_t rate = static_cast<uint64_t>(s.ctx->sample_rate);
        const uint64_t seconds = s.bytesPerSecond ? align * rate * 2 / s.bytesPerSecond : frame;
        const uint64_t perBlock =
            std::max<uint64_t>((seconds + frame) * s.channels * 2, s.maxOutPerBlock);
        bytes += blocks * perBlock;
    }
    return static_cast<DWORD>(std::min<uint64_t>(bytes, kMaxStreamSize));
}

void Convert(AcmStreamObject& s, ACMSTREAMHEADER& h, DWORD flags) {
    const bool end = flags & ACM_STREAMCONVERTF_END;
    DWORD used = h.cbSrcLength;
    if (s.encoding) {
        used -= used % (2 * s.channels);
        const auto* samples = reinterpret_cast<const int16_t*>(h.pbSrc);
        s.pcm.insert(s.pcm.end(), samples, samples + used / 2);
        EncodeSamples(s, end);
    } else {
        const DWORD align = std::max<DWORD>(s.blockAlign, 1);
        used -= used % align;
        for (DWORD at = 0; at < used; at += align)
            DecodeBlock(s, h.pbSrc + at, align);
        if (end && used < h.cbSrcLength) { // a short last block, decoded as it stands
            DecodeBlock(s, h.pbSrc + used, h.cbSrcLength - used);
            used = h.cbSrcLength;
        }
        if (end && !s.ended) Drain(s);
    }
    s.ended = end;
    h.cbSrcLengthUsed = used;
    h.cbDstLengthUsed = s.Pop(h.pbDst, h.cbDstLength);
    h.fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
}

} // namespace

extern "C" {

MMRESULT WINAPI acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX pwfxSrc,
                              LPWAVEFORMATEX pwfxDst, LPWAVEFILTER pwfltr, DWORD_PTR dwCallback,
                              DWORD_PTR dwInstance, DWORD fdwOpen) {
    if (phas) *phas = nullptr;
    if (!ValidFormat(pwfxSrc) || !ValidFormat(pwfxDst)) return MMSYSERR_INVALPARAM;
    const bool encoding = IsPcm16(pwfxSrc) && !IsPcm16(pwfxDst);
    const WAVEFORMATEX* pcm = encoding ? pwfxSrc : pwfxDst;
    const WAVEFORMATEX* coded = encoding ? pwfxDst : pwfxSrc;
    if (!IsPcm16(pcm) || pcm->nChannels != coded->nChannels ||
        pcm->nSamplesPerSec != coded->nSamplesPerSec)
        return ACMERR_NOTPOSSIBLE;
    const AVCodecID id = CodecForTag(coded->wFormatTag);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr
                           : encoding             ? avcodec_find_encoder(id)
                                                  : avcodec_find_decoder(id);
    if (!codec || codec->type != AVMEDIA_TYPE_AUDIO) return ACMERR_NOTPOSSIBLE;
    auto* s = new (std::nothrow) AcmStreamObject;
    if (!s) return MMSYSERR_NOMEM;
    s->encoding = encoding;
    s->channels = coded->nChannels;
    s->blockAlign = coded->nBlockAlign;
    s->bytesPerSecond = coded->nAvgBytesPerSec;
    if (!OpenContext(*s, codec, coded) || (fdwOpen & ACM_STREAMOPENF_QUERY) || !phas) {
        const bool opened = s->ctx && avcodec_is_open(s->ctx);
        delete s;
        return opened ? MMSYSERR_NOERROR : ACMERR_NOTPOSSIBLE;
    }
    *phas = s;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamClose(HACMSTREAM has, DWORD) {
    if (!has) return MMSYSERR_INVALHANDLE;
    delete has;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD* pdwOutputBytes, DWORD fdwSize) {
    if (!has) return MMSYSERR_INVALHANDLE;
    if (!pdwOutputBytes || fdwSize != ACM_STREAMSIZEF_SOURCE) return MMSYSERR_NOTSUPPORTED;
    *pdwOutputBytes = SizeFor(*has, cbInput);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD) {
    if (!has) return MMSYSERR_INVALHANDLE;
    if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if ((pash->cbSrcLength && !pash->pbSrc) || !pash->pbDst) return MMSYSERR_INVALPARAM;
    pash->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD) {
    if (!has) return MMSYSERR_INVALHANDLE;
    if (!pash || !(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwConvert) {
    if (!has) return MMSYSERR_INVALHANDLE;
    if (!pash || !(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    try {
        Convert(*has, *pash, fdwConvert);
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmFormatSuggest(HACMDRIVER, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst,
                                 DWORD cbwfxDst, DWORD fdwSuggest) {
    if (!ValidFormat(pwfxSrc) || !pwfxDst || cbwfxDst < 18) return MMSYSERR_INVALPARAM;
    const bool wantTag = fdwSuggest & ACM_FORMATSUGGESTF_WFORMATTAG;
    const WORD tag = wantTag ? pwfxDst->wFormatTag : WORD{WAVE_FORMAT_PCM};
    const WORD channels =
        (fdwSuggest & ACM_FORMATSUGGESTF_NCHANNELS) ? pwfxDst->nChannels : pwfxSrc->nChannels;
    const DWORD rate = (fdwSuggest & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? pwfxDst->nSamplesPerSec
                                                                        : pwfxSrc->nSamplesPerSec;
    if (tag != WAVE_FORMAT_PCM || IsPcm16(pwfxSrc)) {
        // Codec formats from PCM: the encoder fixes block align and its extra bytes.
        if (!IsPcm16(pwfxSrc) || tag == WAVE_FORMAT_PCM) return ACMERR_NOTPOSSIBLE;
        const AVCodec* codec = avcodec_find_encoder(CodecForTag(tag));
        if (!codec) return ACMERR_NOTPOSSIBLE;
        AcmStreamObject s;
        s.encoding = true;
        s.channels = channels;
        WAVEFORMATEX want = *pwfxDst;
        want.wFormatTag = tag;
        want.nChannels = channels;
        want.nSamplesPerSec = rate;
        want.cbSize = 0;
        if (!ValidFormat(&want) || !OpenContext(s, codec, &want)) return ACMERR_NOTPOSSIBLE;
        const DWORD extra = static_cast<DWORD>(std::max(s.ctx->extradata_size, 0));
        if (18 + extra > std::min(cbwfxDst, kMaxFormatSize)) return ACMERR_NOTPOSSIBLE;
        want.nBlockAlign = static_cast<WORD>(std::max(s.ctx->block_align, 1));
        want.nAvgBytesPerSec = static_cast<DWORD>(s.ctx->bit_rate / 8);
        if (s.ctx->bits_per_coded_sample > 0)
            want.wBitsPerSample = static_cast<WORD>(s.ctx->bits_per_coded_sample);
        want.cbSize = static_cast<WORD>(extra);
        std::memcpy(pwfxDst, &want, 18);
        if (extra) std::memcpy(reinterpret_cast<BYTE*>(pwfxDst) + 18, s.ctx->extradata, extra);
        return MMSYSERR_NOERROR;
    }
    // PCM from a codec format: 16-bit at the codec's rate and channels, when it decodes.
    const AVCodecID id = CodecForTag(pwfxSrc->wFormatTag);
    if (id == AV_CODEC_ID_NONE || !avcodec_find_decoder(id)) return ACMERR_NOTPOSSIBLE;
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = channels;
    pcm.nSamplesPerSec = rate;
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = static_cast<WORD>(2 * channels);
    pcm.nAvgBytesPerSec = pcm.nBlockAlign * rate;
    std::memcpy(pwfxDst, &pcm, 18);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmMetrics(HACMOBJ, UINT uMetric, LPVOID pMetric) {
    if (!pMetric) return MMSYSERR_INVALPARAM;
    if (uMetric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
    *static_cast<DWORD*>(pMetric) = kMaxFormatSize;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmDriverID(HACMOBJ hao, LPHACMDRIVERID phadid, DWORD) {
    if (!hao) return MMSYSERR_INVALHANDLE;
    if (!phadid) return MMSYSERR_INVALPARAM;
    *phadid = &kLibavcodecDriver;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmDriverOpen(LPHACMDRIVER phad, HACMDRIVERID hadid, DWORD) {
    if (!phad) return MMSYSERR_INVALPARAM;
    *phad = nullptr;
    if (hadid != &kLibavcodecDriver) return MMSYSERR_INVALHANDLE;
    *phad = new (std::nothrow) AcmDriverObject{hadid};
    return *phad ? MMSYSERR_NOERROR : MMSYSERR_NOMEM;
}

MMRESULT WINAPI acmDriverClose(HACMDRIVER had, DWORD) {
    if (!had) return MMSYSERR_INVALHANDLE;
    delete had;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmFormatTagDetailsA(HACMDRIVER, LPACMFORMATTAGDETAILSA paftd, DWORD fdwDetails) {
    if (!paftd || paftd->cbStruct < sizeof(ACMFORMATTAGDETAILSA)) return MMSYSERR_INVALPARAM;
    if (fdwDetails != ACM_FORMATTAGDETAILSF_FORMATTAG) return MMSYSERR_NOTSUPPORTED;
    const WORD tag = static_cast<WORD>(paftd->dwFormatTag);
    const AVCodecID id = CodecForTag(tag);
    const AVCodecDescriptor* d = id == AV_CODEC_ID_NONE ? nullptr : avcodec_descriptor_get(id);
    if (!d || !(avcodec_find_decoder(id) || avcodec_find_encoder(id))) return ACMERR_NOTPOSSIBLE;
    const char* name = d->long_name ? d->long_name : d->name;
    paftd->dwFormatTagIndex = 0;
    paftd->cbFormatSize = kMaxFormatSize;
    paftd->fdwSupport = 0;
    paftd->cStandardFormats = 0;
    std::memset(paftd->szFormatTag, 0, sizeof paftd->szFormatTag);
    std::strncpy(paftd->szFormatTag, name, sizeof paftd->szFormatTag - 1);
    return MMSYSERR_NOERROR;
}
}
