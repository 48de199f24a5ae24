/*
 * Connects CMsAdpcm to the engine's encoder and decoder slots. The encoder side builds its output
 * header from the settings alone, through the coder's static geometry functions; the decoder side
 * checks an input header in SetInput and acts on the result in Start.
 */
#include "codecs/adpcm/ms_adpcm_slots.h"

#include <algorithm>

#include "engine/format_string.h"

using MSADPCM_CODEC::CMsAdpcm;

std::string CMsAdpcmEncoderSlot::Description() const {
    return DescribeFormat(Described("Microsoft ADPCM 4:1 ", m_settings.rate, m_settings.channels));
}

// Tag 2 with the samples per block and the seven standard coefficient pairs.
bool CMsAdpcmEncoderSlot::Header(WaveFormatRecord& header) const {
    const LONG rate = m_settings.rate;
    const LONG channels = m_settings.channels > 0 ? m_settings.channels : 0; // no negative count
    const LONG block = CMsAdpcm::DefaultBlockAlign(rate, channels);
    DWORD avg = 0;
    // PCM bytes per block, by the same formula as CMsAdpcm::SetFormat; 0 channels give 0, which
    // the test below keeps from becoming a divisor.
    const LONGLONG pcmBytes = 4LL * block - 24LL * channels;
    if (rate > 0 && pcmBytes > 0) {
        // MulDiv's rounding, without its 32-bit limit on the product rate x channels x 2.
        const LONGLONG num = 2LL * rate * channels * block;
        // At 44100 Hz stereo, block is 2048 and pcmBytes 8144, so 361267200 / 8144 rounds to
        // 44360.
        const LONGLONG perSec = (num + pcmBytes / 2) / pcmBytes;
        avg = perSec > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<DWORD>(perSec);
    }
    WriteRawHeader(header, WAVE_FORMAT_ADPCM, channels, rate, avg, static_cast<WORD>(block), 4);
    header.wfx.cbSize = CMsAdpcm::kExtraBytes;
    PutWord(header.extra, CMsAdpcm::FramesPerBlock(block, channels));
    PutWord(header.extra + 2, CMsAdpcm::kPairs);
    for (int j = 0; j < CMsAdpcm::kPairs; ++j) {
        PutWord(header.extra + 4 + 4 * j, CMsAdpcm::kStandardCoef1[j]);
        PutWord(header.extra + 6 + 4 * j, CMsAdpcm::kStandardCoef2[j]);
    }
    return true;
}

void CMsAdpcmDecoderSlot::SetInput(const WaveFormatRecord& header) {
    CBlockDecoderSlot::SetInput(header);
    m_tableOk = CMsAdpcm::CheckExtraBytes(header.extra, header.wfx.cbSize);
}

bool CMsAdpcmDecoderSlot::Matches(const WaveFormatRecord& header) const {
    // Block size decides where each block header is read, so a stream with another size cannot
    // continue this one.
    return CBlockDecoderSlot::Matches(header) && header.wfx.nBlockAlign == m_input.blockAlign;
}

bool CMsAdpcmDecoderSlot::Start() {
    if (!m_tableOk || !m_coder.SetFormat(m_input.rate, m_input.channels, m_input.blockAlign))
        return false;
    // A block align of 0 makes the coder choose by rate; m_input then holds the size actually
    // used.
    m_input.blockAlign = m_coder.BlockSize();
    return true;
}
