// Encoder rows of the two block coders: Microsoft ADPCM (type 15) and GSM 06.10 (type 19).
#include <cstdint>

#include "engine/coder_calls.h"
#include "engine/compress.h"
#include "engine/format_string.h"

namespace {

void PutWord(BYTE* at, LONG value) {
    at[0] = static_cast<BYTE>(value & 0xFF);
    at[1] = static_cast<BYTE>((value >> 8) & 0xFF);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Microsoft ADPCM: blocks of 256, 512 or 1024 bytes per channel by rate, one or two channels.

void CCompress::SetFormatMSADPCM(LONG rate, LONG channels) {
    m_msAdpcmRate = rate;
    m_msAdpcmChannels = channels > 2 ? 2 : channels;
    DescribeMsAdpcm();
}

bool CCompress::InitMsAdpcm(EncoderPcm& pcm) {
    if (m_msAdpcmRate <= 0 || !m_msAdpcm.SetFormat(m_msAdpcmRate, m_msAdpcmChannels, 0))
        return false;
    pcm.rate = m_msAdpcmRate;
    pcm.channels = m_msAdpcmChannels;
    pcm.bits = 16;
    pcm.mask = 0;
    return true;
}

ULONG CCompress::EncodeMsAdpcm(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    return EncodeWith(m_msAdpcm, pcm, count, out, outBytes);
}

ULONG CCompress::MsAdpcmOutputSize(ULONG count) const {
    return count / 3;
}

void CCompress::DescribeMsAdpcm() {
    FormatDescription d;
    d.prefix = "Microsoft ADPCM 4:1 ";
    d.rate = static_cast<DWORD>(m_msAdpcmRate);
    d.channels = m_msAdpcmChannels;
    SetDescription(DescribeFormat(d));
}

// Tag 2 with the samples per block and the seven standard coefficient pairs.
void CCompress::MsAdpcmHeader(WaveFormatRecord& header) const {
    using MSADPCM_CODEC::CMsAdpcm;
    const LONG rate = m_msAdpcmRate;
    const LONG channels = m_msAdpcmChannels > 0 ? m_msAdpcmChannels : 0; // no negative count
    const LONG block = CMsAdpcm::DefaultBlockAlign(rate, channels);
    WAVEFORMATEX& w = header.wfx;
    w.wFormatTag = WAVE_FORMAT_ADPCM;
    w.nChannels = static_cast<WORD>(channels);
    w.nSamplesPerSec = static_cast<DWORD>(rate);
    w.nAvgBytesPerSec = 0;
    const LONGLONG pcmBytes = 4LL * block - 24LL * channels;
    if (rate > 0 && pcmBytes > 0) {
        // MulDiv's rounding, without its 32-bit limit on the product rate x channels x 2.
        const LONGLONG num = 2LL * rate * channels * block;
        const LONGLONG avg = (num + pcmBytes / 2) / pcmBytes;
        w.nAvgBytesPerSec = avg > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<DWORD>(avg);
    }
    w.nBlockAlign = static_cast<WORD>(block);
    w.wBitsPerSample = 4;
    w.cbSize = CMsAdpcm::kExtraBytes;
    PutWord(header.extra, CMsAdpcm::FramesPerBlock(block, channels));
    PutWord(header.extra + 2, CMsAdpcm::kPairs);
    for (int j = 0; j < CMsAdpcm::kPairs; ++j) {
        PutWord(header.extra + 4 + 4 * j, CMsAdpcm::kStandardCoef1[j]);
        PutWord(header.extra + 6 + 4 * j, CMsAdpcm::kStandardCoef2[j]);
    }
}

// ---------------------------------------------------------------------------------------------
// GSM 06.10: one channel, 65-byte blocks of 320 samples.

void CCompress::SetFormatGSM(LONG rate) {
    m_gsmRate = rate;
    DescribeGsm();
}

bool CCompress::InitGsm(EncoderPcm& pcm) {
    if (m_gsmRate <= 0) return false;
    m_gsm.Reset();
    pcm.rate = m_gsmRate;
    pcm.channels = 1;
    pcm.bits = 16;
    pcm.mask = 0;
    return true;
}

ULONG CCompress::EncodeGsm(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    return EncodeWith(m_gsm, pcm, count, out, outBytes);
}

ULONG CCompress::GsmOutputSize(ULONG count) const {
    return count / 4;
}

void CCompress::DescribeGsm() {
    FormatDescription d;
    d.prefix = "MS GSM 6.10 ";
    d.rate = static_cast<DWORD>(m_gsmRate);
    d.channels = 1;
    SetDescription(DescribeFormat(d));
}

// Tag 0x31, 65 bytes per block, 320 samples per block. The byte rate is that of 65 bytes per
// 320 samples at the stream's rate (1625 at 8000 Hz, 8957 at 44100 Hz).
void CCompress::GsmHeader(WaveFormatRecord& header) const {
    WAVEFORMATEX& w = header.wfx;
    const ULONGLONG rate = m_gsmRate > 0 ? static_cast<ULONGLONG>(m_gsmRate) : 0;
    w.wFormatTag = WAVE_FORMAT_GSM610;
    w.nChannels = 1;
    w.nSamplesPerSec = static_cast<DWORD>(rate);
    w.nAvgBytesPerSec = static_cast<DWORD>(rate * CGsm::kBlockBytes / 320);
    w.nBlockAlign = CGsm::kBlockBytes;
    w.wBitsPerSample = 0;
    w.cbSize = 2;
    PutWord(header.extra, 320);
}
