#include "codecs/aac/aac_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <neaacdec.h>

#include "engine/channel_presets.h"

namespace AAC_DECODER {

namespace {

// The most bytes one frame can take: 6144 bits per channel.
constexpr ULONG kMaxFrameBytesPerChannel = 768;
// An ADIF header (with its program config elements) is shorter than this.
constexpr ULONG kAdifHeadBytes = 2048;
constexpr ULONG kAdtsHeaderBytes = 7;
constexpr ULONG kFrameSamples = 1024;
constexpr DWORD kSyncExtension = 0x2B7;
constexpr DWORD kSbrObjectType = 5;

// WAVE masks by channel configuration 2 to 6 (one channel takes the default mask).
constexpr DWORD kMasks[] = {0, 0, 0x3, 0x7, 0x107, 0x37, 0x3F};
// For each channel count, the decoded channel each WAVE channel takes: the library delivers
// centre, left, right, surrounds, LFE last.
constexpr BYTE kOrder[7][6] = {
    {}, {0}, {0, 1}, {1, 2, 0}, {1, 2, 0, 3}, {1, 2, 0, 3, 4}, {1, 2, 0, 5, 3, 4}};

// Appends values most significant bit first, filling each byte from its top bit.
class CBitWriter {
public:
    CBitWriter(BYTE* buffer, ULONG length) : m_buffer(buffer), m_length(length) {
        std::memset(buffer, 0, length);
    }
    void Put(DWORD value, int bits) {
        for (int b = bits - 1; b >= 0; --b, ++m_bits)
            if (m_bits / 8 < m_length && ((value >> b) & 1))
                m_buffer[m_bits / 8] |= static_cast<BYTE>(0x80 >> (m_bits % 8));
    }
    ULONG Close() const { return std::min<ULONG>((m_bits + 7) / 8, m_length); }

private:
    BYTE* m_buffer;
    ULONG m_length;
    ULONG m_bits = 0;
};

// The channel configuration as the AudioSpecificConfig states it (the library's parse
// reports a mono configuration as two channels, ready for parametric stereo).
ULONG ChannelConfiguration(const BYTE* config, const mp4AudioSpecificConfig& asc) {
    const ULONG object = config[0] >> 3;
    const ULONG index = (config[0] & 7u) << 1 | config[1] >> 7;
    if (object == 31 || index == 15) return asc.channelsConfiguration;
    return (config[1] >> 3) & 0xF;
}

// Length of the ADTS frame whose header starts at `p` (at least 7 bytes), 0 if it is none.
ULONG AdtsFrameBytes(const BYTE* p) {
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return 0;
    if (((p[2] >> 2) & 0xF) >= 12) return 0;
    const ULONG length = ((p[3] & 3u) << 11) | (ULONG(p[4]) << 3) | (p[5] >> 5);
    const ULONG least = kAdtsHeaderBytes + ((p[1] & 1) ? 0 : 2);
    return length >= least ? length : 0;
}

// The channel configuration an ADTS header states; the library reports a mono stream as two
// channels (ready for parametric stereo). 0 (a program config element) leaves its count.
ULONG StreamChannels(const BYTE* p, ULONG bytes, ULONG reported) {
    if (bytes < kAdtsHeaderBytes || AdtsFrameBytes(p) == 0) return reported;
    const ULONG code = (p[2] & 1u) << 2 | p[3] >> 6;
    return code != 0 ? code : reported;
}

// The object type, rate and channel configuration an ADTS header states (never 0).
DWORD AdtsLayout(const BYTE* p) {
    return 0x10000u | DWORD(p[2] & 0xFDu) << 8 | (p[3] & 0xC0u);
}

bool MaybeAdtsStart(const BYTE* p, ULONG bytes) {
    return bytes >= 1 && p[0] == 0xFF && (bytes < 2 || (p[1] & 0xF6) == 0xF0);
}

bool IsAdif(const BYTE* p, ULONG bytes) {
    return bytes >= 4 && std::memcmp(p, "ADIF", 4) == 0;
}

// "ADIF", or as much of it as `bytes` holds.
bool MaybeAdif(const BYTE* p, ULONG bytes) {
    return bytes > 0 && std::memcmp(p, "ADIF", std::min<ULONG>(bytes, 4)) == 0;
}

} // namespace

CAACDecoder::~CAACDecoder() {
    Close();
}

bool CAACDecoder::Close() {
    if (m_handle) NeAACDecClose(m_handle);
    m_handle = nullptr;
    m_mode = kClosed;
    m_started = false;
    return true;
}

// Every stream is decoded at the rate its configuration states: plain LC at 24 kHz or below
// is not doubled as if it carried SBR (a stream that signals SBR itself still is).
bool CAACDecoder::Open() {
    Close();
    m_handle = NeAACDecOpen();
    if (!m_handle) return false;
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(m_handle);
    config->outputFormat = FAAD_FMT_16BIT;
    config->dontUpSampleImplicitSBR = 1;
    if (NeAACDecSetConfiguration(m_handle, config) == 0) return false;
    // The library would hold the first frame's PCM back (its overlap starts from silence);
    // counting it as a later frame makes it deliver that frame, so N frames give N frames.
    NeAACDecPostSeekReset(m_handle, 1);
    return true;
}

bool CAACDecoder::InitDecoder(AacDecoderFormat& format) {
    if (!Open()) return false;
    m_frames = m_bytes = m_decodedFrames = 0;
    m_silentFirst = false;
    m_channels = m_mask = m_rate = 0;
    m_adts = false;
    m_adtsLayout = 0;
    m_atStart = true;
    m_rawLooked = false;
    m_stoppedAtChange = m_refused = false;
    if (format.configBytes == 0) {
        // Nothing but the stream: its first frame sets the decoder up.
        m_mode = kStream;
        format.rate = format.channels = format.mask = 0;
        return true;
    }
    if (!InitFromConfig(format)) {
        Close();
        return false;
    }
    format.rate = m_rate;
    format.channels = m_channels;
    format.mask = m_mask;
    return true;
}

// The library leaves what an earlier set-up allocated behind when it is set up again, so
// every further attempt starts from a fresh decoder.
bool CAACDecoder::InitFromConfig(AacDecoderFormat& format) {
    BYTE* config = format.config;
    const ULONG bytes = std::min<ULONG>(format.configBytes, kAacDecoderConfigBytes);
    // Anything but an ADTS or ADIF head is an AudioSpecificConfig, whatever its length (one
    // that marks SBR absent, as encoders write it, takes five bytes).
    mp4AudioSpecificConfig asc{};
    const bool head =
        (bytes >= kAdtsHeaderBytes && AdtsFrameBytes(config) != 0) || IsAdif(config, bytes);
    const bool parsed = !head && NeAACDecAudioSpecificConfig(config, bytes, &asc) >= 0;
    if (parsed) {
        const ULONG code = ChannelConfiguration(config, asc);
        if (code < 1 || code > 6) return false;
        unsigned long rate = 0;
        unsigned char channels = 0;
        if (InitRaw(config, bytes, &rate, &channels)) return TakeConfig(format, asc, rate);
        if (!Open()) return false;
    }
    return InitFromHead(config, bytes);
}

// A stream head (ADTS or ADIF): the stream itself follows. The library would take anything
// else for a raw stream of its default format.
bool CAACDecoder::InitFromHead(BYTE* config, ULONG bytes) {
    const bool adts = bytes >= kAdtsHeaderBytes && AdtsFrameBytes(config) != 0;
    if (!adts && !IsAdif(config, bytes)) return false;
    unsigned long rate = 0;
    unsigned char channels = 0;
    if (NeAACDecInit(m_handle, config, bytes, &rate, &channels) < 0) return false;
    m_mode = kStream;
    m_adts = adts;
    m_adtsLayout = adts ? AdtsLayout(config) : 0;
    m_rate = rate;
    m_started = true;
    return SetChannels(StreamChannels(config, bytes, channels));
}

// The units are decoded at the rate of their configuration, which they are coded for (its
// scale-factor bands), whatever rate the header states.
bool CAACDecoder::TakeConfig(AacDecoderFormat& format, mp4AudioSpecificConfig& asc,
                             unsigned long rate) {
    m_mode = kRaw;
    m_rate = rate;
    m_started = true;
    return SetChannels(ChannelConfiguration(format.config, asc));
}

// The library takes a short configuration of 24 kHz or below for implicit SBR and doubles its
// rate; an explicit "no SBR" extension keeps such a stream at its own rate, like its ADTS form.
bool CAACDecoder::InitRaw(BYTE* config, ULONG bytes, unsigned long* rate, unsigned char* channels) {
    mp4AudioSpecificConfig asc{};
    BYTE extended[5];
    if (bytes == 2 && NeAACDecAudioSpecificConfig(config, bytes, &asc) >= 0 &&
        asc.sbr_present_flag == -1 && asc.forceUpSampling == 1) {
        CBitWriter w(extended, sizeof extended);
        w.Put(config[0], 8);
        w.Put(config[1], 8);
        w.Put(kSyncExtension, 11);
        w.Put(kSbrObjectType, 5);
        w.Put(0, 1); // SBR not present
        config = extended;
        bytes = w.Close();
    }
    return NeAACDecInit2(m_handle, config, bytes, rate, channels) >= 0;
}

bool CAACDecoder::SetChannels(ULONG code) {
    if (code < 1 || code > 6) return false;
    m_channels = code;
    m_mask = kMasks[code];
    if (code == 1) DefaultChannelMask(1, m_mask);
    m_bits = 16;
    return true;
}

// A stream without configuration: an ADTS frame or an ADIF header sets the library up.
bool CAACDecoder::StartFromStream(BYTE* input, ULONG bytes, ULONG* skip) {
    unsigned long rate = 0;
    unsigned char channels = 0;
    const long head = NeAACDecInit(m_handle, input, bytes, &rate, &channels);
    if (head < 0 || static_cast<ULONG>(head) > bytes ||
        !SetChannels(StreamChannels(input, bytes, channels)))
        return false;
    m_rate = rate;
    m_started = true;
    m_adtsLayout =
        m_adts && bytes >= kAdtsHeaderBytes && AdtsFrameBytes(input) != 0 ? AdtsLayout(input) : 0;
    *skip = static_cast<ULONG>(head);
    return true;
}

// A fresh library decoder for ADTS frames, to be set up from the next one.
bool CAACDecoder::Restart() {
    if (!Open()) return false;
    m_mode = kStream;
    m_adts = true;
    m_decodedFrames = 0;
    m_silentFirst = false;
    return true;
}

// Junk in front of an ADTS frame is skipped; a frame is handed over once it is whole (at the
// end of the stream, whatever is there). Raw access units and ADIF frames carry no length: the
// most a frame can take is waited for.
ULONG CAACDecoder::NextFrame(const BYTE* input, ULONG bytes, bool final, ULONG* skip) const {
    *skip = 0;
    if (!m_adts) {
        // A raw unit says nothing of its length: the library is given the most one can take,
        // whatever more the host's pieces hold, so that what it reads (and what a damaged
        // unit drops) does not depend on where the stream was cut.
        const ULONG worst = kMaxFrameBytesPerChannel * std::max<DWORD>(m_channels, 1);
        return (bytes >= worst || final) ? std::min(bytes, worst) : 0;
    }
    ULONG at = 0;
    for (; at < bytes; ++at) {
        if (bytes - at < kAdtsHeaderBytes) {
            if (!final && MaybeAdtsStart(input + at, bytes - at)) break;
            continue;
        }
        const ULONG length = AdtsFrameBytes(input + at);
        if (length == 0) continue;
        *skip = at;
        if (length <= bytes - at) return length;
        return final ? bytes - at : 0;
    }
    *skip = at;
    return 0;
}

void CAACDecoder::DecodeFrame(BYTE* frame, ULONG bytes, ULONG* consumed) {
    NeAACDecFrameInfo info{};
    void* samples = NeAACDecDecode(m_handle, &info, frame, bytes);
    if (info.error != 0 || info.bytesconsumed == 0 || info.bytesconsumed > bytes) {
        // ADTS resynchronises on the next header; a raw unit cannot, its window is dropped.
        *consumed = m_adts ? 1 : bytes;
        return;
    }
    *consumed = info.bytesconsumed;
    m_bytes += info.bytesconsumed;
    if (!samples || info.samples == 0 || info.channels == 0) {
        // The library keeps the first frame's PCM back; it is delivered as silence of the
        // next frame's length, so that N frames in give N frames out.
        if (m_decodedFrames++ == 0) m_silentFirst = true;
        return;
    }
    ++m_decodedFrames;
    if (info.samplerate != 0) m_rate = info.samplerate;
    if (m_silentFirst) Deliver(info.channels, info.samples, nullptr);
    m_silentFirst = false;
    Deliver(info.channels, info.samples, static_cast<const short*>(samples));
}

// The frame is copied once, reordered on the way. A frame with another channel count than the
// stream's (a mono stream the library spreads to two) steps by its own count.
void CAACDecoder::Deliver(ULONG decoded, ULONG samples, const short* pcm) {
    const ULONG frames = samples / decoded;
    const ULONG channels = m_channels;
    const ULONG bytes = frames * channels * sizeof(short);
    BYTE* at = m_out.Extend(bytes);
    if (!at) throw std::bad_alloc();
    m_frames += frames;
    if (!pcm) {
        std::memset(at, 0, bytes);
        return;
    }
    if (decoded == channels && channels <= 2) {
        std::memcpy(at, pcm, bytes); // the library's order is WAVE order
        return;
    }
    ULONG from[6];
    for (ULONG c = 0; c < channels; ++c)
        from[c] = decoded == channels ? kOrder[channels][c] : c;
    short* out = reinterpret_cast<short*>(at);
    for (ULONG f = 0; f < frames; ++f, pcm += decoded)
        for (ULONG c = 0; c < channels; ++c)
            *out++ = from[c] < decoded ? pcm[from[c]] : 0;
}

LONG CAACDecoder::Decode(BYTE* input, BYTE** output, LONG inputBytes, LONG* outputBytes) {
    return Run(input, output, inputBytes, outputBytes, false);
}

LONG CAACDecoder::DecodeFinal(BYTE* input, BYTE** output, LONG inputBytes, LONG* outputBytes) {
    return Run(input, output, inputBytes, outputBytes, true);
}

LONG CAACDecoder::Run(BYTE* input, BYTE** output, LONG inputBytes, LONG* outputBytes, bool final) {
    *output = nullptr;
    *outputBytes = 0;
    if (m_mode == kClosed || !input || inputBytes <= 0) return 0;
    const ULONG bytes = static_cast<ULONG>(inputBytes);
    const ULONG bound = std::max<ULONG>(m_callBound, 1);
    m_out.Free();
    // The block is sized once from the stream's compression so far (the frames of this call
    // are about as large), so that it is not grown frame by frame.
    if (m_bytes > 0 && m_frames > 0) {
        const ULONGLONG pcm = ULONGLONG(bytes) * m_frames / m_bytes + kFrameSamples;
        m_out.Reserve(static_cast<ULONG>(std::min<ULONGLONG>(pcm * m_channels * 2, bound)));
    }
    m_stoppedAtChange = false;
    ULONG used = 0;
    while (used < bytes && m_out.Count() < bound) {
        BYTE* at = input + used;
        const ULONG left = bytes - used;
        if (m_mode == kRaw && !m_rawLooked) {
            // Raw units announced, ADTS frames given (as the converter writes AAC in WAVE by
            // default): no raw unit begins with an ADTS sync word.
            if (left < kAdtsHeaderBytes && !final && MaybeAdtsStart(at, left)) break;
            m_rawLooked = true;
            if (left >= kAdtsHeaderBytes && AdtsFrameBytes(at) != 0) {
                if (!Restart()) break;
                continue;
            }
        }
        if (!m_started) {
            // An ADIF header opens the stream's very first bytes, if anything does.
            const bool adif = m_atStart && used == 0 && MaybeAdif(at, left);
            if (adif && left < kAdifHeadBytes && !final) break;
            if (!adif || !IsAdif(at, left)) {
                m_adts = true;
                ULONG skip = 0;
                const ULONG frame = NextFrame(at, left, final, &skip);
                used += skip;
                if (frame == 0) break;
                at += skip;
            }
            ULONG head = 0;
            if (!StartFromStream(at, bytes - used, &head)) {
                // A layout this decoder cannot deliver: the stream is refused.
                m_refused = true;
                Close();
                return inputBytes;
            }
            used += head;
            continue;
        }
        ULONG skip = 0;
        const ULONG frame = NextFrame(at, left, final, &skip);
        used += skip;
        if (frame == 0) break;
        if (m_adts && AdtsLayout(input + used) != m_adtsLayout) {
            // Another layout or rate: what came before goes out in its own format, and the
            // library is set up again from this frame.
            if (m_silentFirst) Deliver(m_channels, kFrameSamples * m_channels, nullptr);
            m_silentFirst = false;
            m_stoppedAtChange = m_out.Count() > 0;
            if (m_stoppedAtChange || !Restart()) break;
            continue;
        }
        ULONG consumed = 0;
        DecodeFrame(input + used, frame, &consumed);
        used += consumed;
    }
    if (used > 0) m_atStart = false;
    // At the call's bound the rest comes back with the next call, at the end of the stream too.
    if (final && !m_stoppedAtChange && !(m_out.Count() >= bound && used < bytes)) {
        used = bytes;
        // A stream of one frame: its frame comes out as the silence it stands for.
        if (m_silentFirst && m_channels != 0) {
            Deliver(m_channels, kFrameSamples * m_channels, nullptr);
            m_silentFirst = false;
        }
    }
    *outputBytes = static_cast<LONG>(m_out.Count());
    *output = m_out.Count() ? m_out.Detach() : nullptr;
    m_out.Free();
    return static_cast<LONG>(used);
}

} // namespace AAC_DECODER
