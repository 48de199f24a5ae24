// Decoder rows of the two block coders: Microsoft ADPCM (tag 2, type 15) and GSM 06.10 in
// 65-byte blocks (tag 0x31, type 19). Both refuse a header they cannot decode at
// initialisation, so that no payload of such a stream reaches a coder.
#include <cstdint>

#include "engine/coder_calls.h"
#include "engine/decompress.h"

// ---------------------------------------------------------------------------------------------
// Microsoft ADPCM

void CDecompress::SetInputMsAdpcm(const WaveFormatRecord& header) {
    const WAVEFORMATEX& w = header.wfx;
    m_msAdpcmInput.rate = static_cast<LONG>(w.nSamplesPerSec);
    m_msAdpcmInput.channels = w.nChannels;
    m_msAdpcmInput.blockAlign = w.nBlockAlign;
    m_msAdpcmInput.tableOk = MSADPCM_CODEC::CMsAdpcm::CheckExtraBytes(header.extra, w.cbSize);
}

// The block size is part of the match: blocks of another size cannot be read with the
// decoder's geometry.
bool CDecompress::MatchesMsAdpcm(const WaveFormatRecord& header) const {
    const WAVEFORMATEX& w = header.wfx;
    return static_cast<LONG>(w.nSamplesPerSec) == m_msAdpcmInput.rate &&
           w.nChannels == m_msAdpcmInput.channels && w.nBlockAlign == m_msAdpcmInput.blockAlign;
}

bool CDecompress::InitMsAdpcm(DecoderFormat& format) {
    const MsAdpcmInput& in = m_msAdpcmInput;
    if (in.rate <= 0 || !in.tableOk) return false;
    if (!m_msAdpcm.SetFormat(in.rate, in.channels, in.blockAlign)) return false;
    m_msAdpcmInput.blockAlign = m_msAdpcm.BlockSize();
    format.rate = in.rate;
    format.channels = in.channels;
    format.bits = 16;
    format.mask = 0;
    SetName(u"MS ADPCM");
    return true;
}

ULONG CDecompress::DecodeMsAdpcm(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return DecodeWith(m_msAdpcm, input, count, out, outBytes);
}

// ---------------------------------------------------------------------------------------------
// GSM 06.10: one channel; a header declaring more channels or another block size describes
// some other layout of the codes.

void CDecompress::SetInputGsm(const WaveFormatRecord& header) {
    const WAVEFORMATEX& w = header.wfx;
    m_gsmInput.rate = static_cast<LONG>(w.nSamplesPerSec);
    m_gsmInput.channels = w.nChannels;
    m_gsmInput.blockAlign = w.nBlockAlign;
}

bool CDecompress::MatchesGsm(const WaveFormatRecord& header) const {
    return static_cast<LONG>(header.wfx.nSamplesPerSec) == m_gsmInput.rate;
}

bool CDecompress::InitGsm(DecoderFormat& format) {
    const GsmInput& in = m_gsmInput;
    if (in.rate <= 0 || in.channels > 1) return false;
    if (in.blockAlign != 0 && in.blockAlign != CGsm::kBlockBytes) return false;
    m_gsm.Reset();
    format.rate = in.rate;
    format.channels = 1;
    format.bits = 16;
    format.mask = 0;
    SetName(u"MS GSM 6.10");
    return true;
}

ULONG CDecompress::DecodeGsm(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return DecodeWith(m_gsm, input, count, out, outBytes);
}
