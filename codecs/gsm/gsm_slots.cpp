/*
 * Fits the GSM coder into the engine's encoder and decoder slots. The settings or input header
 * must be in place before Init, which checks them, clears the coder's history and reports mono
 * 16-bit PCM; the coding calls then hand their data to the shared helpers together with m_coder.
 * The sample rate is only checked and passed on, since the coder itself takes none.
 */
#include "codecs/gsm/gsm_slots.h"

#include "engine/coder_calls.h"
#include "engine/format_string.h"

bool CGsmEncoderSlot::Init(EncoderPcm& pcm) {
    if (m_settings.rate <= 0) return false;
    m_coder.Reset();
    pcm = {m_settings.rate, 1, 16, 0};
    return true;
}

ULONG CGsmEncoderSlot::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    return EncodeWith(m_coder, pcm, count, out, outBytes);
}

// The last partial block of 320 samples is coded padded with silence.
ULONG CGsmEncoderSlot::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    return FlushCoder(m_coder, kBlockPcmBytes, CGsm::kBlockBytes, pcm, count, area, size);
}

// Uses the same block sizes as Flush, so the two must change together.
ULONG CGsmEncoderSlot::FlushRoom(ULONG count) const {
    return PaddedFlushRoom(kBlockPcmBytes, CGsm::kBlockBytes, count);
}

std::string CGsmEncoderSlot::Description() const {
    return DescribeFormat(Described("MS GSM 6.10 ", m_settings.rate));
}

// Tag 0x31, 65 bytes per block, 320 samples per block. The byte rate is that of 65 bytes per
// 320 samples at the stream's rate (1625 at 8000 Hz, 8957 at 44100 Hz).
bool CGsmEncoderSlot::Header(WaveFormatRecord& header) const {
    // Computed in 64 bits because the product below can outgrow 32: 100,000,000 Hz times 65 is
    // 6,500,000,000. A negative rate is written as 0.
    const ULONGLONG rate = m_settings.rate > 0 ? static_cast<ULONGLONG>(m_settings.rate) : 0;
    WriteRawHeader(header, WAVE_FORMAT_GSM610, 1, static_cast<LONG>(rate),
                   static_cast<DWORD>(rate * CGsm::kBlockBytes / 320), CGsm::kBlockBytes, 0);
    // The two extra bytes hold the samples per block.
    header.wfx.cbSize = 2;
    PutWord(header.extra, 320);
    return true;
}

void CGsmEncoderSlot::TakeAcmRecord(const WaveFormatRecord& record) {
    m_settings.rate = RecordRate(record);
}

void CGsmDecoderSlot::SetInput(const WaveFormatRecord& header) {
    const WAVEFORMATEX& w = header.wfx;
    m_input.rate = static_cast<LONG>(w.nSamplesPerSec);
    m_input.channels = w.nChannels;
    m_input.blockAlign = w.nBlockAlign;
}

// Compares the rate alone, cast as in SetInput; channels and block size play no part.
bool CGsmDecoderSlot::Matches(const WaveFormatRecord& header) const {
    return static_cast<LONG>(header.wfx.nSamplesPerSec) == m_input.rate;
}

bool CGsmDecoderSlot::Init(DecoderFormat& format) {
    // A channel count or block size of 0 passes as unspecified.
    if (m_input.rate <= 0 || m_input.channels > 1) return false;
    if (m_input.blockAlign != 0 && m_input.blockAlign != CGsm::kBlockBytes) return false;
    m_coder.Reset();
    format.rate = m_input.rate;
    format.channels = 1;
    format.bits = 16;
    format.mask = 0;
    SetName(u"MS GSM 6.10");
    return true;
}

ULONG CGsmDecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return DecodeWith(m_coder, input, count, out, outBytes);
}
