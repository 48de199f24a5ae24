#include "codecs/pcm/pcm_slots.h"

#include <cstring>

#include "engine/channel_presets.h"
#include "engine/format_string.h"
#include "engine/header_fields.h"
#include "pcm/pcm_convert.h"

bool CPcmEncoderSlot::Init(EncoderPcm& pcm) {
    const WaveFormatRecord& r = Records().pcm;
    const WAVEFORMATEX& w = r.wfx;
    pcm.rate = static_cast<LONG>(w.nSamplesPerSec);
    pcm.channels = w.nChannels;
    pcm.bits = w.wBitsPerSample;
    pcm.mask =
        r.IsExtensible() && w.cbSize == kExtensibleExtraBytes ? r.Extensible().dwChannelMask : 0;
    // A format without rate or channels, or of a sample size the chain cannot produce,
    // would only lead to divisions by zero further on; one whose byte rate does not fit the
    // header's 32-bit field (2147483647 Hz stereo) could head no stream truthfully.
    const ULONGLONG bytesPerSecond = static_cast<ULONGLONG>(w.nSamplesPerSec) * w.nBlockAlign;
    return PCM_CODEC::IsUsablePcm(pcm.rate, pcm.channels, pcm.bits) &&
           bytesPerSecond <= 0xFFFFFFFFull;
}

ULONG CPcmEncoderSlot::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    std::memcpy(out, pcm, count);
    *outBytes = count;
    return count;
}

std::string CPcmEncoderSlot::Description() const {
    const WaveFormatRecord& r = Records().pcm;
    FormatDescription d =
        Described("PCM: ", static_cast<LONG>(r.wfx.nSamplesPerSec), r.wfx.nChannels,
                  r.IsExtensible() ? r.Extensible().dwChannelMask : 0);
    d.bits = r.wfx.wBitsPerSample;
    return DescribeFormat(d);
}

// A host-given record heads the stream as readers need it: block align and byte rate follow
// from rate, channels and sample size, and tag 0xFFFE carries its extension (valid bits, the
// host's mask fitted to the channel count, integer PCM), without which it names no format.
void CPcmEncoderSlot::TakeAcmRecord(const WaveFormatRecord& record) {
    WaveFormatRecord& r = Records().pcm;
    r = record;
    WAVEFORMATEX& w = r.wfx;
    w.nBlockAlign = Field16(LONGLONG{w.nChannels} * w.wBitsPerSample / 8);
    w.nAvgBytesPerSec = Field32(LONGLONG{w.nBlockAlign} * w.nSamplesPerSec);
    if (w.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return;
    DWORD mask = record.IsExtensible() ? record.Extensible().dwChannelMask : 0;
    DefaultChannelMask(w.nChannels, mask);
    std::memset(r.extra, 0, sizeof r.extra);
    w.cbSize = kExtensibleExtraBytes;
    WAVEFORMATEXTENSIBLE& x = r.Extensible();
    x.Samples.wValidBitsPerSample = w.wBitsPerSample;
    x.dwChannelMask = mask;
    x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
}

bool SamePcmHeader(const WaveFormatRecord& header, const WaveFormatRecord& kept) {
    const WAVEFORMATEX& a = header.wfx;
    const WAVEFORMATEX& b = kept.wfx;
    return a.wFormatTag == b.wFormatTag && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.nChannels == b.nChannels && a.wBitsPerSample == b.wBitsPerSample;
}

CPcmDecoderSlot::CPcmDecoderSlot() : CDecoderSlot(kType) {
    m_input = WaveFormatRecord::Pcm(44100, 2, 16);
    m_input.wfx.nAvgBytesPerSec = 176000;
}

bool CPcmDecoderSlot::Init(DecoderFormat& format) {
    Chain().SetInputWaveFormat(m_input);
    const PCM_CODEC::PcmFormat& in = Chain().InputFormat();
    format.rate = static_cast<LONG>(in.nSamplesPerSec);
    format.channels = in.nChannels;
    format.bits = in.wBitsPerSample;
    format.mask = Chain().InputMask();
    SetName(u"PCM");
    return true;
}

ULONG CPcmDecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    // Whole sample frames only: a frame cut by the host's array boundary waits in the
    // converter's carry-over for the rest of its bytes.
    ULONG frame = Chain().InputFormat().nBlockAlign;
    ULONG whole = frame ? count / frame * frame : 0;
    if (whole == 0) return 0;
    *out = input;
    *outBytes = whole;
    return whole;
}
