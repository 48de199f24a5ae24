#include "codecs/mpeg/mp3_encoder_slot.h"

#include "codecs/mpeg/encode_portions.h"

#include "codecs/mpeg/mp3_encoder.h"
#include "engine/coder_calls.h"
#include "engine/format_string.h"
#include "engine/header_fields.h"

using MP3_ENCODER::CMp3Encoder;

namespace {

// The close step ends an unfinished stream into this much scratch, which is thrown away.
constexpr int kCloseScratchBytes = 10000;

constexpr LONG kMpeg1Kbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr LONG kMpeg2Kbps[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

template <size_t N> bool Contains(const LONG (&list)[N], LONG value) {
    for (LONG v : list)
        if (v == value) return true;
    return false;
}

// The largest MPEG-2 bitrate below `kbps`; the lowest one when none is below.
LONG Mpeg2BitrateBelow(LONG kbps) {
    LONG best = kMpeg2Kbps[0];
    for (LONG v : kMpeg2Kbps)
        if (v < kbps) best = v;
    return best;
}

} // namespace

CMp3EncoderSlot::CMp3EncoderSlot() : CEncoderSlot(kType) {}
CMp3EncoderSlot::~CMp3EncoderSlot() = default;

bool CMp3EncoderSlot::WriteVbrHeader(const char* path) {
    return m_encoder && m_encoder->WriteVbrHeader(path) == CMp3Encoder::kVbrHeaderWritten;
}

bool CMp3EncoderSlot::Init(EncoderPcm& pcm) {
    m_stream = m_settings;
    if (!Start()) return false;
    pcm.rate = m_stream.SampleRate;
    // The engine codes one or two channels: that is the PCM it must be given.
    pcm.channels = m_encoder->GetInputChannels();
    pcm.bits = 16;
    pcm.mask = 0;
    return true;
}

bool CMp3EncoderSlot::Start() {
    m_encoder = std::make_unique<CMp3Encoder>();
    // InitEncoder may lower the bitrate it is given; the stream's settings stay as taken.
    Mp3Settings settings = m_stream;
    return m_encoder->InitEncoder(settings);
}

namespace {

ULONG Mp3Room(ULONG bytes) {
    return static_cast<ULONG>(CMp3Encoder::MaxOutputBytes(static_cast<int>(bytes)));
}

} // namespace

ULONG CMp3EncoderSlot::OutputSize(ULONG count) const {
    return MPEG_PORTIONS::OutputRoom(count, m_portionBytes, Mp3Room);
}

// An array of any size, in portions the engine's int counts hold.
ULONG CMp3EncoderSlot::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    return MPEG_PORTIONS::EncodeWith(m_encoder.get(), pcm, count, out, outBytes, m_portionBytes,
                                     Mp3Room);
}

// The rest of the PCM is coded before the engine's last frames, so no sample is lost.
ULONG CMp3EncoderSlot::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    const ULONG capacity = *size;
    *size = 0;
    if (!m_encoder || count > 0x7FFFFFFF / 2 || capacity > 0x7FFFFFFF) return 0;
    // The engine codes whole sample frames of the rest (and closes its stream as it ends).
    const ULONG frame = 2u * static_cast<ULONG>(m_encoder->GetInputChannels());
    int written = 0;
    const bool ok = m_encoder->Flush(reinterpret_cast<const short*>(pcm), static_cast<int>(count),
                                     area, static_cast<int>(capacity), &written);
    *size = static_cast<ULONG>(written);
    return ok && pcm && frame ? count / frame * frame : 0;
}

void CMp3EncoderSlot::Close() {
    if (!m_encoder) return;
    BYTE scratch[kCloseScratchBytes];
    int written = 0;
    m_encoder->Flush(nullptr, 0, scratch, sizeof scratch, &written);
}

// Once the engine is set up, its frames' rate and bitrate head the stream: it may code at
// a lower rate than the one set (a VBR quality of 7 to 9, a low-pass filter).
bool CMp3EncoderSlot::Header(WaveFormatRecord& h) const {
    const Mp3Settings& s = m_settings;
    LONG rate = s.SampleRate;
    LONG kbps = s.Bitrate;
    if (m_encoder && m_encoder->GetCodedSampleRate() > 0) {
        rate = m_encoder->GetCodedSampleRate();
        if (m_encoder->GetCodedBitrate() > 0) kbps = m_encoder->GetCodedBitrate();
    }
    WriteHeaderBase(h, {0x55, AtMostTwoChannels(s.Channels), rate, 125LL * kbps, 1, 0});
    LONGLONG blockSize = 0;
    if (rate > 0) {
        blockSize = 144000LL * kbps / rate;
        if (rate < 32000) blockSize /= 2; // half-size frames of MPEG-2 and 2.5
    }
    CHeaderExtra(h).Word(1).Dword(0x22).Word(static_cast<WORD>(blockSize)).Word(1).Word(0);
    return true;
}

std::string CMp3EncoderSlot::Description() const {
    const Mp3Settings& s = m_settings;
    FormatDescription d =
        Described(s.SampleRate >= 32000 ? "MPEG 2.5 layer-3: " : "MPEG 2.0 layer-3: ", s.SampleRate,
                  s.Channels);
    d.bitrate = s.VbrCodingMethod == 4 ? s.AbrBitrate : s.Bitrate;
    if (s.VbrCodingMethod >= 0 && s.VbrCodingMethod != 4) d.upper = s.VbrBitrate;
    return DescribeFormat(d);
}

void CMp3EncoderSlot::TakeAcmRecord(const WaveFormatRecord& record) {
    Mp3Settings& s = m_settings;
    LONG kbps = RecordKbps(record);
    s.SampleRate = RecordRate(record);
    s.Channels = record.wfx.nChannels;
    s.WritingVBRHeader = 0;
    s.NoBitReservoir = s.BlockTypeControl = s.NoShortBlocks = s.StrictISOCompliance = -1;
    if (Contains(kMpeg1Kbps, kbps) || Contains(kMpeg2Kbps, kbps)) {
        s.VbrCodingMethod = -1;
        s.Bitrate = s.VbrBitrate = kbps;
    } else {
        // Not an MPEG bitrate: average-bitrate coding aiming at it.
        s.VbrCodingMethod = 4;
        s.AbrBitrate = kbps;
        s.Bitrate = Mpeg2BitrateBelow(kbps);
        s.VbrBitrate = 0;
    }
}
