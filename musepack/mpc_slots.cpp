#include "musepack/mpc_slots.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/format_string.h"
#include "engine/header_fields.h"
#include "musepack/mpc_decoder.h"
#include "musepack/mpc_encoder.h"

namespace {

// Nominal Musepack bitrate of each quality profile, kbit/s.
constexpr LONG kMpcProfileBitrate[] = {18, 32, 56, 80, 128, 160, 192, 216, 256, 296, 320};

constexpr const char* kMpcProfiles[] = {
    "pre Telephone 2 ", "pre Telephone ",  "Telephone ",        "Thumb ",
    "Radio ",           "Standard ",       "Xtreme ",           "Insane ",
    "BrainDead ",       "post BrainDead ", "post BrainDead 2 ",
};

// The encoder may release its whole store of 12,545 32-bit words in one call.
constexpr ULONG kMpcWordStoreBytes = MPC_ENCODER::kMaxReleaseBytes;
// One frame of PCM: 1152 interleaved stereo 16-bit sample pairs.
constexpr ULONG kMpcFramePcmBytes = 1152 * 4;

} // namespace

float ClampMpcQuality(float quality) {
    // NaN fails every comparison: it is caught first, as it would otherwise pass the clamp
    // and become a table index.
    if (std::isnan(quality) || quality < 0.0f) return 0.0f;
    return quality > 10.0f ? 10.0f : quality;
}

void CMpcEncoderSlot::SetFormat(LONG rate, LONG channels, FLOAT quality) {
    m_settings.rate = rate;
    m_settings.channels = channels;
    m_settings.quality = ClampMpcQuality(quality);
    m_settings.bitrate = kMpcProfileBitrate[static_cast<int>(m_settings.quality)];
}

CMpcEncoderSlot::CMpcEncoderSlot() : CEncoderSlot(kType) {}
CMpcEncoderSlot::~CMpcEncoderSlot() = default;

bool CMpcEncoderSlot::Init(EncoderPcm& pcm) {
    m_stream = m_settings;
    if (!Start()) return false;
    pcm.rate = m_stream.rate;
    pcm.channels = 2;
    pcm.bits = 16;
    pcm.mask = 0;
    return true;
}

bool CMpcEncoderSlot::Start() {
    m_open = false;
    if (!m_encoder) m_encoder = std::make_unique<MPC_ENCODER::CMpcEncoder>();
    m_encoder->SetFormat(m_stream.rate, 2, m_stream.quality);
    // A rate the stream header has no code for is refused rather than mislabelled.
    m_open = m_encoder->InitEncoder();
    return m_open;
}

bool CMpcEncoderSlot::Restart() {
    return Start();
}

ULONG CMpcEncoderSlot::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    *outBytes = 0;
    if (!m_open) return 0;
    ULONG consumed = 0;
    while (count - consumed >= kMpcFramePcmBytes) {
        unsigned bytes = 0;
        m_encoder->EncodeFrame(reinterpret_cast<const int16_t*>(pcm + consumed), kMpcFramePcmBytes,
                               out + *outBytes, &bytes);
        *outBytes += bytes;
        consumed += kMpcFramePcmBytes;
    }
    return consumed;
}

// The end of the stream: the PCM left (less than a frame) is coded as a last frame filled
// with silence, the encoder adds the tail frame that carries the signal's end through the
// filter banks, and every word it holds is handed out, the last one zero-padded.
ULONG CMpcEncoderSlot::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    const ULONG room = *size;
    *size = 0;
    if (!m_open || room < kMpcWordStoreBytes + kMpcFramePcmBytes * 2) return 0;
    m_open = false;
    ULONG coded = 0;
    unsigned bytes = 0;
    if (pcm && count >= 4) {
        coded = count < kMpcFramePcmBytes ? count - count % 4 : kMpcFramePcmBytes;
        m_encoder->EncodeFrame(reinterpret_cast<const int16_t*>(pcm), coded, area, &bytes);
    }
    *size = bytes + m_encoder->Finish(area + bytes);
    return coded;
}

ULONG CMpcEncoderSlot::OutputSize(ULONG count) const {
    const ULONGLONG size = static_cast<ULONGLONG>(count) + kMpcWordStoreBytes;
    constexpr ULONGLONG kMax = std::numeric_limits<ULONG>::max();
    return static_cast<ULONG>(size > kMax ? kMax : size);
}

bool CMpcEncoderSlot::Header(WaveFormatRecord& h) const {
    const MpcSettings& s = m_settings;
    WriteHeaderBase(h, {0x888, s.channels, s.rate, 125LL * s.bitrate, 4, 16});
    return true;
}

std::string CMpcEncoderSlot::Description() const {
    // The setter keeps the quality within 0..10, so it always names a profile.
    FormatDescription d = Described("MP Plus SV-8: ", m_settings.rate, m_settings.channels);
    d.prefix += kMpcProfiles[static_cast<int>(ClampMpcQuality(m_settings.quality))];
    d.bitrate = m_settings.bitrate;
    return DescribeFormat(d);
}

void CMpcEncoderSlot::TakeAcmRecord(const WaveFormatRecord& record) {
    m_settings.rate = RecordRate(record);
    m_settings.channels = record.wfx.nChannels;
    m_settings.bitrate = RecordKbps(record);
}

void CMpcDecoderSlot::SetInput(const WaveFormatRecord& h) {
    MpcInput& m = m_input;
    m.rate = RecordRate(h);
    m.channels = 2;
    m.kbps = RecordKbps(h);
    m.extraBytes = h.wfx.cbSize < kMaxExtraBytes ? h.wfx.cbSize : kMaxExtraBytes;
    std::memset(m.extra, 0, sizeof m.extra);
    std::memcpy(m.extra, h.extra, m.extraBytes);
}

bool CMpcDecoderSlot::Matches(const WaveFormatRecord& h) const {
    return static_cast<ULONGLONG>(static_cast<LONGLONG>(m_input.kbps) * 125) ==
           h.wfx.nAvgBytesPerSec;
}

CMpcDecoderSlot::CMpcDecoderSlot() : CDecoderSlot(kType) {}
CMpcDecoderSlot::~CMpcDecoderSlot() = default;

bool CMpcDecoderSlot::Init(DecoderFormat& format) {
    m_decoder = std::make_unique<MPC_DECODER::CMpcDecoder>();
    m_decoder->SetBitrate(m_input.kbps);
    // Until the stream header tells its rate, the input header's stands when it is one a
    // stream can have (else 44100); the decoder always delivers two channels of 16 bits.
    const bool streamRate = MUSEPACK::MpcSampleRateIndex(m_input.rate) >= 0;
    m_chainRate = streamRate ? m_input.rate : m_decoder->GetSampleRate();
    format.rate = m_chainRate;
    format.channels = 2;
    format.bits = 16;
    format.mask = 0;
    if (m_input.kbps > 0) format.bitrate = m_input.kbps;
    SetName(u"MPEG plus");
    return true;
}

// The stream header's rate goes to the chain before the PCM of the call does. The stored
// byte rate stays the header's, which later input headers are matched against.
void CMpcDecoderSlot::PickUpFormat() {
    if (m_decoder->GetBitrate() > 0) SetStreamBitrate(m_decoder->GetBitrate());
    const LONG rate = m_decoder->GetSampleRate();
    if (rate == m_chainRate) return;
    m_chainRate = rate;
    m_input.rate = rate;
    StreamFormatFound(rate, 2, 16, 0);
}

ULONG CMpcDecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    if (!m_decoder) return 0;
    *out = nullptr;
    *outBytes = 0;
    const ULONG consumed = m_decoder->Decode(input, out, count, outBytes);
    if (consumed > 0 || *out) PickUpFormat();
    return consumed;
}

// Every byte left goes to the decoder, however few: a stream shorter than the decoder's
// input ring is decoded here whole.
ULONG CMpcDecoderSlot::DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    if (!m_decoder) return 0;
    *out = nullptr;
    *outBytes = 0;
    const ULONG taken = m_decoder->DecodeFinal(input, out, count, outBytes);
    if (taken > 0 || *out) PickUpFormat();
    return taken;
}
