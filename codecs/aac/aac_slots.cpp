#include "codecs/aac/aac_slots.h"

#include <algorithm>
#include <cstring>

#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/aac_encoder.h"
#include "engine/coder_calls.h"
#include "engine/format_string.h"
#include "engine/header_fields.h"

namespace {

// The other producer's AAC header (tag 0x6172): a count at extra byte 11, the bytes from 12.
constexpr WORD kAacOtherTag = 24946;
constexpr ULONG kAacOtherCountAt = 11;
constexpr ULONG kAacOtherConfigAt = 12;

void TakeConfig(AacDecoderFormat& f, const BYTE* config, ULONG bytes) {
    // The target array holds 500 bytes; anything longer is cut and configBytes records the cut
    // length.
    if (bytes > kAacDecoderConfigBytes) bytes = kAacDecoderConfigBytes;
    std::memcpy(f.config, config, bytes);
    f.configBytes = bytes;
}

} // namespace

AacExtraFields ReadAacExtra(const WaveFormatRecord& header) {
    AacExtraFields f;
    f.mpegVersion = header.ExtraWord(0);
    f.objectType = header.ExtraWord(2);
    f.mask = header.ExtraDword(4);
    // With exactly 8 extra bytes there is no configuration, so config stays null and configBytes
    // 0; with 10 there are 2 bytes of it.
    if (header.wfx.cbSize > kAacExtraFixedBytes) {
        // Points into the caller's record, which must therefore outlive the returned fields.
        f.config = header.extra + kAacExtraFixedBytes;
        // cbSize comes from the header and may claim more than the record's array holds, so the
        // length is capped before the fixed part is subtracted.
        ULONG extra = header.wfx.cbSize < kMaxExtraBytes ? header.wfx.cbSize : kMaxExtraBytes;
        f.configBytes = extra - kAacExtraFixedBytes;
    }
    return f;
}

CAacEncoderSlot::CAacEncoderSlot() : CEncoderSlot(kType) {}
// Defined here, where CAACEncoder is a complete type, as the unique_ptr needs that to delete it.
CAacEncoderSlot::~CAacEncoderSlot() = default;

DWORD CAacEncoderSlot::CodedMask() const {
    const DWORD coded = AAC_ENCODER::CAACEncoder::CodedMask(m_settings.Channels);
    return coded ? coded : m_settings.ChannelMask;
}

bool CAacEncoderSlot::Init(EncoderPcm& pcm) {
    if (!m_encoder) m_encoder = std::make_unique<AAC_ENCODER::CAACEncoder>();
    if (!m_encoder->InitEncoder(m_settings)) return false;
    const AacEncoderSettings& s = m_settings;
    // The layout coded, whatever the mask set: the chain mixes the input to it.
    pcm = {s.SampleRate, s.Channels, 16, CodedMask()};
    return true;
}

ULONG CAacEncoderSlot::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    *outBytes = 0;
    // Without an encoder nothing is consumed and the output count stays 0.
    return m_encoder ? m_encoder->Encode(pcm, count, out, outBytes) : 0;
}

// The last partial frame and the frames in the encoder's delay are written here.
ULONG CAacEncoderSlot::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    if (!m_encoder) {
        *size = 0;
        return 0;
    }
    return m_encoder->Flush(pcm, count, area, size);
}

bool CAacEncoderSlot::Restart() {
    return m_encoder && m_encoder->Restart();
}

void CAacEncoderSlot::Close() {
    // The encoder object is kept, and a later Init opens it again.
    if (m_encoder) m_encoder->Close();
}

bool CAacEncoderSlot::Header(WaveFormatRecord& h) const {
    const AacEncoderSettings& s = m_settings;
    WriteHeaderBase(h, {kAacTag, s.Channels, s.SampleRate, 125LL * s.Bitrate, 1, 16});
    LONG length = s.AudioSpecificConfigLength;
    ULONG configBytes =
        length < 0 ? 0 : std::min<ULONG>(static_cast<ULONG>(length), kAacConfigBytes);
    // The layout ReadAacExtra reads back.
    CHeaderExtra(h)
        .Word(static_cast<WORD>(s.MpegVersion))
        .Word(Field16(s.ObjectType))
        .Dword(CodedMask())
        .Bytes(s.AudioSpecificConfig, configBytes);
    return true;
}

std::string CAacEncoderSlot::Description() const {
    static const char* const kObjectNames[] = {"Main: ", "LC: ", "SSR: ", "LTP: "};
    const AacEncoderSettings& s = m_settings;
    FormatDescription d = Described("MPEG2/4 ", s.SampleRate, s.Channels, CodedMask());
    if (s.ObjectType >= 1 && s.ObjectType <= 4) d.prefix += kObjectNames[s.ObjectType - 1];
    d.bitrate = static_cast<DWORD>(s.Bitrate);
    return DescribeFormat(d);
}

void CAacEncoderSlot::TakeAcmRecord(const WaveFormatRecord& record) {
    AacEncoderSettings& a = m_settings;
    AacExtraFields extra = ReadAacExtra(record);
    a.Channels = record.wfx.nChannels;
    a.SampleRate = RecordRate(record);
    a.Bitrate = RecordKbps(record);
    a.ChannelMask = extra.mask;
    a.MpegVersion = static_cast<SHORT>(extra.mpegVersion);
    a.ObjectType = extra.objectType;
    // Cleared first so that a shorter configuration leaves no tail of the previous one behind it.
    std::memset(a.AudioSpecificConfig, 0, sizeof a.AudioSpecificConfig);
    // The encoder's configuration area holds 100 bytes; a longer one is cut there.
    ULONG bytes = extra.configBytes < kAacConfigBytes ? extra.configBytes : kAacConfigBytes;
    if (bytes) std::memcpy(a.AudioSpecificConfig, extra.config, bytes);
    a.AudioSpecificConfigLength = static_cast<LONG>(bytes);
    // The record has no field for quality or ADTS, so both are set to fixed values here.
    a.Quality = 150;
    a.Adts = 1;
}

AacDecoderFormat AacDecoderFormatFromHeader(const WaveFormatRecord& header) {
    AacDecoderFormat f;
    f.channels = header.wfx.nChannels;
    f.rate = header.wfx.nSamplesPerSec;
    ULONG extra = header.wfx.cbSize < kMaxExtraBytes ? header.wfx.cbSize : kMaxExtraBytes;
    if (header.wfx.wFormatTag == kAacTag) {
        AacExtraFields e = ReadAacExtra(header);
        f.mask = e.mask;
        f.mpegVersion = e.mpegVersion;
        f.objectType = e.objectType;
        if (e.config) TakeConfig(f, e.config, e.configBytes);
    } else if (header.wfx.wFormatTag == kAacOtherTag && extra > kAacOtherCountAt) {
        // The count must not reach past the header's own extra bytes.
        LONG count = static_cast<signed char>(header.extra[kAacOtherCountAt]);
        // With 20 extra bytes the room is 8, so a count of 10 becomes 8. The count is read as
        // signed: a byte of 0x80 or more turns negative and, like 0, takes nothing.
        LONG room = static_cast<LONG>(extra) - static_cast<LONG>(kAacOtherConfigAt);
        if (count > room) count = room;
        if (count > 0) TakeConfig(f, header.extra + kAacOtherConfigAt, static_cast<ULONG>(count));
    }
    return f;
}

bool CAacDecoderSlot::Matches(const WaveFormatRecord& h) const {
    const AacDecoderFormat& a = m_input;
    if (h.wfx.wFormatTag == kAacTag) {
        // The decoder-specific bytes are the stream's configuration: same bytes, same stream.
        AacExtraFields e = ReadAacExtra(h);
        // Lengths are compared first, and memcmp is skipped for two empty configurations, where
        // e.config is null.
        return e.configBytes == a.configBytes &&
               (a.configBytes == 0 || std::memcmp(e.config, a.config, a.configBytes) == 0);
    }
    // Under another tag, rate and channel count alone decide.
    return h.wfx.nSamplesPerSec == a.rate && static_cast<DWORD>(h.wfx.nChannels) == a.channels;
}

CAacDecoderSlot::CAacDecoderSlot() : CDecoderSlot(kType) {}
CAacDecoderSlot::~CAacDecoderSlot() = default;

bool CAacDecoderSlot::Init(DecoderFormat& format) {
    if (!m_decoder) m_decoder = std::make_unique<AAC_DECODER::CAACDecoder>();
    // A working copy: the format is read back from it below, while m_input keeps the header's
    // values for Matches and a later Init.
    AacDecoderFormat record = m_input;
    if (!m_decoder->InitDecoder(record)) return false;
    // Rate and channels as the configuration tells them; a bare stream tells them with its
    // first frame.
    format.rate = static_cast<LONG>(record.rate);
    format.channels = static_cast<LONG>(record.channels);
    format.bits = 16;
    format.mask = record.mask;
    // Starting point for PickUpFormat, which then reports only what differs from this.
    m_found = format;
    SetName(u"AAC");
    return true;
}

ULONG CAacDecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    if (!m_decoder) return 0;
    m_decoder->SetCallBound(CallPcmBudget());
    const ULONG consumed = DecodeWith(*m_decoder, input, count, out, outBytes);
    PickUpFormat(*outBytes > 0);
    return consumed;
}

ULONG CAacDecoderSlot::DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    if (!m_decoder) return 0;
    m_decoder->SetCallBound(CallPcmBudget());
    LONG produced = 0;
    const LONG consumed = m_decoder->DecodeFinal(input, out, CoderCount(count), &produced);
    PickUpFormat(produced > 0);
    return CoderResult(consumed, produced, outBytes);
}

bool CAacDecoderSlot::StoppedAtFormatChange() const {
    return m_decoder && m_decoder->StoppedAtFormatChange();
}

// The frames tell the real rate and channels (a bare stream, or a header that said
// otherwise); the chain is prepared again when they change, once PCM of the new format comes
// (`delivered`): a layout whose frames gave no samples yet changes nothing, wherever the
// stream was cut. A layout the decoder cannot deliver refuses the stream.
void CAacDecoderSlot::PickUpFormat(bool delivered) {
    const AAC_DECODER::CAACDecoder& d = *m_decoder;
    if (d.Refused()) {
        RefuseStream();
        return;
    }
    const LONG rate = static_cast<LONG>(d.GetSampleRate());
    const LONG channels = static_cast<LONG>(d.GetChannels());
    if (rate > 0 && d.GetFrames() > 0) {
        const ULONGLONG kbps =
            d.GetBytes() * 8 * static_cast<ULONGLONG>(rate) / d.GetFrames() / 1000;
        SetStreamBitrate(static_cast<LONG>(kbps));
    }
    if (!delivered || rate <= 0 || channels <= 0 ||
        (rate == m_found.rate && channels == m_found.channels))
        return;
    m_found.rate = rate;
    m_found.channels = channels;
    m_found.mask = d.GetChannelMask();
    StreamFormatFound(rate, channels, 16, m_found.mask);
}
