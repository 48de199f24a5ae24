/*
 * Connects the Microsoft ADPCM coder to the engine's encoder and decoder slots. The encoder's
 * settings feed both Init, which sets the coder's geometry, and Header, which works out the same
 * geometry again without the coder; the two must stay in step. The decoder keeps the few header
 * fields it needs in SetInput, and Init then accepts or refuses them. Coding in either direction
 * needs a successful Init.
 */
#include "codecs/adpcm/ms_adpcm_slots.h"

#include <algorithm>

#include "engine/coder_calls.h"
#include "engine/format_string.h"

using MSADPCM_CODEC::CMsAdpcm;

bool CMsAdpcmEncoderSlot::Init(EncoderPcm& pcm) {
    const MsAdpcmSettings& s = m_settings;
    // A block align of 0 makes the coder pick DefaultBlockAlign, the size Header writes.
    if (s.rate <= 0 || !m_coder.SetFormat(s.rate, s.channels, 0)) return false;
    pcm = {s.rate, s.channels, 16, 0};
    return true;
}

ULONG CMsAdpcmEncoderSlot::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    return EncodeWith(m_coder, pcm, count, out, outBytes);
}

// The last partial block is coded padded with silence.
ULONG CMsAdpcmEncoderSlot::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    return FlushCoder(m_coder, static_cast<ULONG>(std::max<LONG>(m_coder.PcmBytesPerBlock(), 0)),
                      static_cast<ULONG>(std::max<LONG>(m_coder.BlockSize(), 0)), pcm, count, area,
                      size);
}

ULONG CMsAdpcmEncoderSlot::FlushRoom(ULONG count) const {
    return PaddedFlushRoom(static_cast<ULONG>(std::max<LONG>(m_coder.PcmBytesPerBlock(), 0)),
                           static_cast<ULONG>(std::max<LONG>(m_coder.BlockSize(), 0)), count);
}

std::string CMsAdpcmEncoderSlot::Description() const {
    return DescribeFormat(Described("Microsoft ADPCM 4:1 ", m_settings.rate, m_settings.channels));
}

// Tag 2 with the samples per block and the seven standard coefficient pairs.
bool CMsAdpcmEncoderSlot::Header(WaveFormatRecord& header) const {
    const LONG rate = m_settings.rate;
    const LONG channels = m_settings.channels > 0 ? m_settings.channels : 0; // no negative count
    const LONG block = CMsAdpcm::DefaultBlockAlign(rate, channels);
    DWORD avg = 0;
    // PCM bytes per block, as the coder's SetFormat computes them. With no channels this is 0 and
    // the division below is skipped.
    const LONGLONG pcmBytes = 4LL * block - 24LL * channels;
    if (rate > 0 && pcmBytes > 0) {
        // MulDiv's rounding, without its 32-bit limit on the product rate x channels x 2.
        const LONGLONG num = 2LL * rate * channels * block;
        // PCM byte rate x block size / PCM bytes per block, rounded to the nearest: 44100 Hz
        // stereo gives 361267200 / 8144 = 44359.9, stored as 44360.
        const LONGLONG perSec = (num + pcmBytes / 2) / pcmBytes;
        avg = perSec > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<DWORD>(perSec);
    }
    WriteRawHeader(header, WAVE_FORMAT_ADPCM, channels, rate, avg, static_cast<WORD>(block), 4);
    header.wfx.cbSize = CMsAdpcm::kExtraBytes;
    PutWord(header.extra, CMsAdpcm::FramesPerBlock(block, channels));
    PutWord(header.extra + 2, CMsAdpcm::kPairs);
    for (int j = 0; j < CMsAdpcm::kPairs; ++j) {
        // The layout is the one CheckExtraBytes reads, so the decoder slot accepts this table.
        PutWord(header.extra + 4 + 4 * j, CMsAdpcm::kStandardCoef1[j]);
        PutWord(header.extra + 6 + 4 * j, CMsAdpcm::kStandardCoef2[j]);
    }
    return true;
}

void CMsAdpcmEncoderSlot::TakeAcmRecord(const WaveFormatRecord& record) {
    // The channel count is not limited here as it is in SetFormat; Init fails when it is above 2.
    m_settings = {RecordRate(record), record.wfx.nChannels};
}

void CMsAdpcmDecoderSlot::SetInput(const WaveFormatRecord& header) {
    const WAVEFORMATEX& w = header.wfx;
    // A rate beyond the LONG range turns negative here, and Init refuses it.
    m_input.rate = static_cast<LONG>(w.nSamplesPerSec);
    m_input.channels = w.nChannels;
    m_input.blockAlign = w.nBlockAlign;
    // Judged now, because only the result is kept and not the extra bytes.
    m_input.tableOk = CMsAdpcm::CheckExtraBytes(header.extra, w.cbSize);
}

// The block size is part of the match: blocks of another size cannot be read with the
// decoder's geometry.
bool CMsAdpcmDecoderSlot::Matches(const WaveFormatRecord& header) const {
    const WAVEFORMATEX& w = header.wfx;
    return static_cast<LONG>(w.nSamplesPerSec) == m_input.rate && w.nChannels == m_input.channels &&
           w.nBlockAlign == m_input.blockAlign;
}

bool CMsAdpcmDecoderSlot::Init(DecoderFormat& format) {
    if (m_input.rate <= 0 || !m_input.tableOk) return false;
    if (!m_coder.SetFormat(m_input.rate, m_input.channels, m_input.blockAlign)) return false;
    // A header block align of 0 is replaced by the derived size, 1024 for 22050 Hz stereo, so that
    // Matches compares with the geometry in use.
    m_input.blockAlign = m_coder.BlockSize();
    format.rate = m_input.rate;
    format.channels = m_input.channels;
    format.bits = 16;
    format.mask = 0;
    SetName(u"MS ADPCM");
    return true;
}

ULONG CMsAdpcmDecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return DecodeWith(m_coder, input, count, out, outBytes);
}
