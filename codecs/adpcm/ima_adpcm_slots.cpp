#include "codecs/adpcm/ima_adpcm_slots.h"

#include <algorithm>

#include "engine/format_string.h"

void CImaAdpcmEncoderSlot::SetFormat(LONG rate, LONG channels, LONG bits, LONG platform) {
    m_settings = {rate, channels, bits, platform, 0, 0};
    if (platform == kImaLayoutMicrosoft && channels > 0 && bits > 0) {
        LONG align = 256 * channels;
        if (rate >= 22050) align *= 2;
        if (rate >= 44100) align *= 2;
        m_settings.blockAlign = align;
        m_settings.samplesPerBlock = (align * 8 - 32 * channels) / (channels * bits) + 1;
    }
}

bool CImaAdpcmEncoderSlot::Start() {
    const ImaAdpcmSettings& s = m_stream;
    return m_coder.SetFormat(s.platform, s.rate, s.channels, s.bits, s.blockAlign,
                             s.samplesPerBlock);
}

// A third of the PCM covers real blocks; the exact count also covers small ones.
ULONG CImaAdpcmEncoderSlot::OutputSize(ULONG count) const {
    const LONG per = m_coder.PcmBytesPerBlock();
    const ULONG exact =
        per > 0 ? count / static_cast<ULONG>(per) * static_cast<ULONG>(m_coder.BlockSize()) : 0;
    return std::max(count / 3, exact);
}

std::string CImaAdpcmEncoderSlot::Description() const {
    const char* prefix = m_settings.platform == kImaLayoutQuickTime ? "IMA ADPCM 4:1 (QT): "
                                                                    : "IMA ADPCM 4:1 (MS): ";
    return DescribeFormat(Described(prefix, m_settings.rate, m_settings.channels));
}

// The geometry is the one the coder takes from the same settings, so that the header always
// describes the blocks that follow it.
bool CImaAdpcmEncoderSlot::Header(WaveFormatRecord& header) const {
    const ImaAdpcmSettings& s = m_settings;
    CImaAdpcm geometry;
    geometry.SetFormat(s.platform, s.rate, s.channels, s.bits, s.blockAlign, s.samplesPerBlock);
    const LONG channels = std::max<LONG>(s.channels, 0);
    LONG block = geometry.BlockSize();
    LONG samples = geometry.SamplesPerBlock();
    DWORD bytesPerSec = 0;
    WORD tag = WAVE_FORMAT_IMA_ADPCM;
    if (s.platform == kImaLayoutQuickTime) {
        tag = kWaveFormatImaQuickTime;
        block = 34 * channels;
        samples = 65; // the field's customary value; every chunk holds 64 frames
        // MulDiv(channels x rate x 2, 34 x channels, 128 x channels) in 64 bits, so that a large
        // host-given rate cannot overflow the product.
        const LONGLONG num = 68LL * channels * channels * s.rate;
        const LONGLONG den = 128LL * channels;
        const LONGLONG perSec = den > 0 ? (num + den / 2) / den : 0;
        bytesPerSec = static_cast<DWORD>(std::clamp<LONGLONG>(perSec, 0, 0xFFFFFFFFLL));
    } else if (samples > 0) {
        // A negative rate gives 0, not a conversion out of the field's range.
        bytesPerSec = Field32(static_cast<LONGLONG>(double(block) * s.rate / samples));
    }
    WriteRawHeader(header, tag, channels, s.rate, bytesPerSec, static_cast<WORD>(block), 4);
    header.wfx.cbSize = 2;
    PutWord(header.extra, samples);
    return true;
}

// The block geometry follows the new rate and channels, as SetFormat derives it, so that a
// geometry stored for another format does not head this one.
void CImaAdpcmEncoderSlot::TakeAcmRecord(const WaveFormatRecord& record) {
    const LONG layout = record.wfx.wFormatTag == kWaveFormatImaQuickTime ? kImaLayoutQuickTime
                                                                         : kImaLayoutMicrosoft;
    SetFormat(RecordRate(record), record.wfx.nChannels, m_settings.bits, layout);
}

namespace {

LONG LayoutOf(const WaveFormatRecord& header) {
    return header.wfx.wFormatTag == WAVE_FORMAT_IMA_ADPCM ? kImaLayoutMicrosoft
                                                          : kImaLayoutQuickTime;
}

} // namespace

ImaAdpcmInput CImaAdpcmDecoderSlot::Input() const {
    return {m_input.rate, m_input.channels,   m_bits,
            m_layout,     m_input.blockAlign, m_samplesPerBlock};
}

void CImaAdpcmDecoderSlot::SetInput(const WaveFormatRecord& header) {
    CBlockDecoderSlot::SetInput(header);
    m_bits = header.wfx.wBitsPerSample;
    m_layout = LayoutOf(header);
    m_samplesPerBlock = header.ExtraWord(0);
}

// Besides rate, channels and layout, the block geometry and sample size must stay the same:
// blocks of another geometry cannot be decoded with the old one.
bool CImaAdpcmDecoderSlot::Matches(const WaveFormatRecord& header) const {
    return CBlockDecoderSlot::Matches(header) && LayoutOf(header) == m_layout &&
           header.wfx.wBitsPerSample == m_bits && header.wfx.nBlockAlign == m_input.blockAlign &&
           header.ExtraWord(0) == m_samplesPerBlock;
}

bool CImaAdpcmDecoderSlot::Start() {
    return m_coder.SetFormat(m_layout, m_input.rate, m_input.channels, m_bits, m_input.blockAlign,
                             m_samplesPerBlock);
}
