#include "codecs/gsm/gsm_slots.h"

#include "engine/format_string.h"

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

bool CGsmDecoderSlot::Start() {
    if (m_input.channels > 1) return false;
    if (m_input.blockAlign != 0 && m_input.blockAlign != CGsm::kBlockBytes) return false;
    m_coder.Reset();
    return true;
}
