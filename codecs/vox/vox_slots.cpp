/*
 * Codes mono 16-bit PCM to 4-bit Dialogic ADPCM and back, each slot handing its blocks to its own
 * CVox through the shared call templates. The rate comes from the settings, an ACM record or the
 * input header; Init resets the coder and fails unless that rate is positive.
 */
#include "codecs/vox/vox_slots.h"

#include "engine/coder_calls.h"
#include "engine/format_string.h"
#include "engine/header_fields.h"

bool CVoxEncoderSlot::Init(EncoderPcm& pcm) {
    m_coder.Reset();
    // The caller's rate and bits are overwritten; the zero mask lets CCompress::Init fill in the
    // mono default 0x1.
    pcm = {m_settings.rate, 1, 16, 0};
    return m_settings.rate > 0;
}

ULONG CVoxEncoderSlot::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    return EncodeWith(m_coder, pcm, count, out, outBytes);
}

// A last unpaired sample is coded paired with silence.
ULONG CVoxEncoderSlot::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    // Six bytes left make two blocks, 4 and 2 padded to 4, so two code bytes come out and 6 is
    // returned.
    return FlushCoder(m_coder, kBlockPcmBytes, kBlockBytes, pcm, count, area, size);
}

ULONG CVoxEncoderSlot::FlushRoom(ULONG count) const {
    return PaddedFlushRoom(kBlockPcmBytes, kBlockBytes, count);
}

// The byte rate is that of the coded stream: 4 bits per sample.
bool CVoxEncoderSlot::Header(WaveFormatRecord& h) const {
    const LONG rate = m_settings.rate;
    WriteRawHeader(h, kWaveFormatDialogicVox, 1, rate, static_cast<DWORD>(rate) / 2, 4, 4);
    return true;
}

std::string CVoxEncoderSlot::Description() const {
    FormatDescription d = Described("Dialogic ADPCM: ", m_settings.rate);
    // In kbit/s: 8000 Hz gives 32.
    d.bitrate = m_settings.rate * 4.0 / 1000;
    return DescribeFormat(d);
}

void CVoxEncoderSlot::TakeAcmRecord(const WaveFormatRecord& record) {
    m_settings.rate = RecordRate(record);
}

void CVoxDecoderSlot::SetInput(const WaveFormatRecord& header) {
    m_rate = HeaderRate(header);
}

bool CVoxDecoderSlot::Matches(const WaveFormatRecord& header) const {
    return HeaderRate(header) == m_rate;
}

bool CVoxDecoderSlot::Init(DecoderFormat& format) {
    m_coder.Reset();
    format.rate = m_rate;
    format.channels = 1;
    SetName(u"Dialogic VOX");
    // m_rate starts at 0, so this fails until SetInput has supplied a rate.
    return m_rate > 0;
}

ULONG CVoxDecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return DecodeWith(m_coder, input, count, out, outBytes);
}
