#include "codecs/mpeg/mp2_encoder_slot.h"

#include <algorithm>

#include "codecs/mpeg/encode_portions.h"

#include "codecs/mpeg/mp2_encoder.h"
#include "engine/coder_calls.h"
#include "engine/format_string.h"
#include "engine/header_fields.h"

namespace {

// The layer II encoder's mode for a channel mode; -1 when there is none.
int Mp2EncoderMode(LONG channelMode) {
    switch (channelMode) {
    case Mp2ChannelMode::Mono:
        return 3;
    case Mp2ChannelMode::Stereo:
        return 0;
    case Mp2ChannelMode::JointStereo:
        return 1;
    case Mp2ChannelMode::DualChannel:
        return 2;
    default:
        return -1;
    }
}

// The MPEG-1 wave format's head mode for a layer II channel setting.
WORD Mp2HeadMode(LONG channelMode) {
    switch (channelMode) {
    case Mp2ChannelMode::Stereo:
        return 1;
    case Mp2ChannelMode::JointStereo:
        return 2;
    case Mp2ChannelMode::DualChannel:
        return 4;
    case Mp2ChannelMode::Mono:
        return 8;
    default:
        return 0;
    }
}
constexpr WORD kMpegLayer2 = 2;

} // namespace

CMp2EncoderSlot::CMp2EncoderSlot() : CEncoderSlot(kType) {}
CMp2EncoderSlot::~CMp2EncoderSlot() = default;

bool CMp2EncoderSlot::Init(EncoderPcm& pcm) {
    m_stream = m_settings;
    if (!Start()) return false;
    pcm.rate = m_stream.rate;
    pcm.channels = m_stream.channelMode == Mp2ChannelMode::Mono ? 1 : 2;
    pcm.bits = 16;
    pcm.mask = 0;
    return true;
}

bool CMp2EncoderSlot::Start() {
    m_encoder = std::make_unique<CMp2Encoder>();
    const int mode = Mp2EncoderMode(m_stream.channelMode);
    if (mode < 0) return false; // no layer II mode serves this channel mode
    return m_encoder->InitEncoder(m_stream.rate, mode, m_stream.bitrate, 1) == 0;
}

bool CMp2EncoderSlot::Restart() {
    return Start();
}

namespace {

// A frame's bytes never exceed the PCM bytes it codes, so a portion needs its own size and
// one frame more.
ULONG Mp2Room(ULONG bytes) {
    return bytes + CMp2Encoder::kMaxFrameBytes;
}

} // namespace

ULONG CMp2EncoderSlot::OutputSize(ULONG count) const {
    return MPEG_PORTIONS::OutputRoom(count, m_portionBytes, Mp2Room);
}

// An array of any size, in portions the engine's int counts hold.
ULONG CMp2EncoderSlot::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    return MPEG_PORTIONS::EncodeWith(m_encoder.get(), pcm, count, out, outBytes, m_portionBytes,
                                     Mp2Room);
}

// The last partial frame is coded padded with silence, and so much silence after it as the
// analysis and synthesis filter banks delay the signal by, so that a decoder's output reaches
// the last input sample in every mode and rate. A stream of one frame would be one no decoder
// reads (they find a stream by two frame headers in a row): a stream with samples has two at
// least.
ULONG CMp2EncoderSlot::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    if (!m_encoder || m_encoder->GetSamplesPerFrame() == 0) {
        *size = 0;
        return 0;
    }
    const ULONG framePcmBytes = 2u * static_cast<ULONG>(m_encoder->GetSamplesPerFrame());
    const ULONG channels = m_stream.channelMode == Mp2ChannelMode::Mono ? 1u : 2u;
    const ULONG framesCoded = static_cast<ULONG>(m_encoder->GetFrameCount());
    const bool started = framesCoded > 0 || (pcm && count >= 2 * channels);
    ULONG delay = started ? 2u * channels * CMp2Encoder::kDelaySamples : 0;
    const ULONG twoFrames = framesCoded < 2 ? (2 - framesCoded) * framePcmBytes : 0;
    const ULONG rest = pcm ? count : 0;
    if (started && rest < twoFrames) delay = std::max(delay, twoFrames - rest);
    return FlushPadded(
        framePcmBytes, CMp2Encoder::kMaxFrameBytes, pcm, count, area, size,
        [&](BYTE* block, ULONG bytes, BYTE* out, ULONG* written) {
            return Encode(block, bytes, out, written);
        },
        delay);
}

void CMp2EncoderSlot::Close() {
    if (m_encoder) m_encoder->Close();
}

bool CMp2EncoderSlot::Header(WaveFormatRecord& h) const {
    const Mp2Settings& s = m_settings;
    LONGLONG channels = s.channelMode < 1 ? 0 : AtMostTwoChannels(s.channelMode);
    WriteHeaderBase(h, {0x50, channels, s.rate, 125LL * s.bitrate, 1, 0});
    CHeaderExtra(h)
        .Word(kMpegLayer2)
        .Dword(Field32(1000LL * s.bitrate))
        .Word(Mp2HeadMode(s.channelMode))
        .Word(1) // mode extension
        .Word(1) // emphasis: none
        .Word(0) // flags
        .Dword(0)
        .Dword(0); // presentation time stamp
    return true;
}

std::string CMp2EncoderSlot::Description() const {
    FormatDescription d = Described("MPEG layer-2: ", m_settings.rate, m_settings.channelMode);
    d.bitrate = m_settings.bitrate;
    return DescribeFormat(d);
}

void CMp2EncoderSlot::TakeAcmRecord(const WaveFormatRecord& record) {
    m_settings.rate = RecordRate(record);
    m_settings.channelMode = record.wfx.nChannels;
    m_settings.bitrate = RecordKbps(record);
}
