#include "engine/compress.h"

#include <cstring>

#include "codecs/mpeg/mp2_encoder.h"
#include "codecs/mpeg/mp3_encoder.h"
#include "engine/channel_presets.h"
#include "engine/format_string.h"
#include "pcm/pcm_convert.h"

// One codec type: how it initialises, encodes, sizes its output, ends a stream, closes, is
// described and heads its stream. A null operation takes the default named beside it.
struct CCompress::Row {
    LONG type;
    bool (CCompress::*init)(EncoderPcm& pcm);
    ULONG (CCompress::*encode)(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes);
    ULONG (CCompress::*outputSize)(ULONG count) const;                          // null: count
    ULONG (CCompress::*flush)(BYTE* pcm, ULONG count, BYTE* area, ULONG* size); // null: no tail
    void (CCompress::*close)();                                // null: nothing to close
    void (CCompress::*describe)();                             // null: empty text
    void (CCompress::*header)(WaveFormatRecord& header) const; // null: the PCM record
};

const CCompress::Row* CCompress::FindRow(LONG type) {
    using C = CCompress;
    // clang-format off
    static constexpr Row kRows[] = {
        {CodecType::Pcm, &CCompress::InitPcm, &CCompress::EncodePcm, nullptr, nullptr, nullptr,
         &CCompress::DescribePcm, nullptr},
        {CodecType::Vox, &CCompress::InitVox, &CCompress::EncodeVox, &CCompress::VoxOutputSize,
         nullptr, nullptr, &CCompress::DescribeVox, &CCompress::VoxHeader},
        {CodecType::ImaAdpcm, &CCompress::InitIma, &CCompress::EncodeIma, &CCompress::ImaOutputSize,
         nullptr, nullptr, &CCompress::DescribeIma, &CCompress::ImaHeader},
        {CodecType::Alaw, &CCompress::InitAlaw, &CCompress::EncodeAlaw, nullptr, nullptr, nullptr,
         &CCompress::DescribeAlaw, &CCompress::AlawHeader},
        {CodecType::Ulaw, &CCompress::InitUlaw, &CCompress::EncodeUlaw, nullptr, nullptr, nullptr,
         &CCompress::DescribeUlaw, &CCompress::UlawHeader},
        {CodecType::MsAdpcm, &CCompress::InitMsAdpcm, &CCompress::EncodeMsAdpcm,
         &CCompress::MsAdpcmOutputSize, nullptr, nullptr, &CCompress::DescribeMsAdpcm,
         &CCompress::MsAdpcmHeader},
        {CodecType::Gsm, &CCompress::InitGsm, &CCompress::EncodeGsm, &CCompress::GsmOutputSize,
         nullptr, nullptr, &CCompress::DescribeGsm, &CCompress::GsmHeader},
        {CodecType::Acm, &C::InitUnavailable, nullptr, nullptr, nullptr, nullptr, &C::DescribeAcm, nullptr},
        {CodecType::Mp3, &C::InitMp3, &C::EncodeMp3, &C::OutputSizeMp3, &C::FlushMp3, &C::CloseMp3, &C::DescribeMp3, &C::HeaderMp3},
        {CodecType::Mpeg, &C::InitMp2, &C::EncodeMp2, &C::OutputSizeMp2, nullptr, &C::CloseMp2, &C::DescribeMp2, &C::HeaderMp2},
        {CodecType::OggVorbis, &C::InitUnavailable, nullptr, nullptr, nullptr, nullptr, &C::DescribeOggVorbis, &C::HeaderOggVorbis},
        {CodecType::G721, &C::InitUnavailable, nullptr, &C::SizeQuarter, nullptr, nullptr, &C::DescribeG721, &C::HeaderG721},
        {CodecType::G723, &C::InitUnavailable, nullptr, &C::SizeG723, nullptr, nullptr, &C::DescribeG723, &C::HeaderG723},
        {CodecType::G726, &C::InitUnavailable, nullptr, &C::SizeG726, nullptr, nullptr, &C::DescribeG726, &C::HeaderG726},
        {CodecType::G729, &C::InitUnavailable, nullptr, nullptr, nullptr, nullptr, &C::DescribeG729, &C::HeaderG729},
        {CodecType::Musepack, &C::InitUnavailable, nullptr, &C::SizeMpc, nullptr, nullptr, &C::DescribeMpc, &C::HeaderMpc},
        {CodecType::Ac3, &C::InitUnavailable, nullptr, nullptr, nullptr, nullptr, &C::DescribeAc3, &C::HeaderAc3},
        {CodecType::Aac, &C::InitUnavailable, nullptr, nullptr, nullptr, nullptr, &C::DescribeAac, &C::HeaderAac},
        {CodecType::Amr, &C::InitUnavailable, nullptr, nullptr, nullptr, nullptr, &C::DescribeAmr, &C::HeaderAmr},
        {CodecType::QuickTime, &C::InitQuickTime, &C::EncodeQuickTime, nullptr, nullptr, nullptr, &C::DescribeQuickTime, &C::HeaderQuickTime},
        {CodecType::Lpcm, &C::InitUnavailable, nullptr, nullptr, nullptr, nullptr, &C::DescribeLpcm, nullptr},
    };
    // clang-format on
    for (const Row& row : kRows)
        if (row.type == type) return &row;
    return nullptr;
}

CCompress::CCompress()
    : m_acmRecord(WaveFormatRecord::Pcm(44100, 2, 16)),
      m_pcmRecord(WaveFormatRecord::Pcm(44100, 2, 16)) {}

CCompress::~CCompress() {
    SysFreeString(m_description);
}

bool CCompress::Init(LONG type, LONG& rate, LONG& channels, LONG& bits, DWORD& mask) {
    if (type == CodecType::Acm) type = FormatTagToType();
    m_type = type;
    channels = 0;
    mask = 0;
    const Row* row = FindRow(type);
    if (!row) return false;
    EncoderPcm pcm;
    pcm.rate = rate;
    pcm.bits = bits;
    if (!(this->*row->init)(pcm)) return false;
    rate = pcm.rate;
    channels = pcm.channels;
    bits = pcm.bits;
    mask = pcm.mask;
    DefaultChannelMask(channels, mask);
    BuildFormatString(type);
    return true;
}

ULONG CCompress::Compress(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    *outBytes = 0;
    const Row* row = FindRow(m_type);
    if (!row || !row->encode || count == 0) return 0;
    return (this->*row->encode)(pcm, count, out, outBytes);
}

ULONG CCompress::GetOutputSize(ULONG count) const {
    const Row* row = FindRow(m_type);
    return row && row->outputSize ? (this->*row->outputSize)(count) : count;
}

ULONG CCompress::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    const Row* row = FindRow(m_type);
    if (row && row->flush) return (this->*row->flush)(pcm, count, area, size);
    *size = 0;
    return count;
}

void CCompress::Close() {
    const Row* row = FindRow(m_type);
    if (row && row->close) (this->*row->close)();
    m_type = CodecType::None;
}

void CCompress::GetOutputFormat(WaveFormatRecord& header) const {
    // A header builder writes only its own fields; the rest is zero.
    std::memset(&header, 0, sizeof header);
    if (m_type == CodecType::Acm) {
        header = m_acmRecord;
        return;
    }
    const Row* row = FindRow(m_type);
    if (row && row->header)
        (this->*row->header)(header);
    else
        header = m_pcmRecord;
}

void CCompress::SetFormatPCM(const WaveFormatRecord& record) {
    m_pcmRecord = record;
    DescribePcm();
}

void CCompress::SetFormatLPCM(const WaveFormatRecord& record) {
    m_lpcm = LpcmFormat{};
    m_lpcm.rate = static_cast<LONG>(record.wfx.nSamplesPerSec);
    m_lpcm.channels = record.wfx.nChannels;
    m_lpcm.bits = record.wfx.wBitsPerSample;
    m_lpcm.mask = record.wfx.wFormatTag == WAVE_FORMAT_PCM ? 0 : record.ExtraDword(2);
    DescribeLpcm();
}

void CCompress::SetWaveFormat(const WaveFormatRecord& record) {
    m_acmRecord = record;
    BuildFormatString(FormatTagToType());
}

void CCompress::BuildFormatString(LONG type) {
    const Row* row = FindRow(type);
    if (row && row->describe)
        (this->*row->describe)();
    else
        SetDescription("");
}

void CCompress::SetDescription(const std::string& text) {
    BSTR fresh = AllocBstr(text);
    if (!fresh) return; // keep the previous text when memory is short
    SysFreeString(m_description);
    m_description = fresh;
}

// ---------------------------------------------------------------------------------------------
// PCM: the encoder copies the PCM it is given in the format of the PCM output record.

bool CCompress::InitPcm(EncoderPcm& pcm) {
    const WAVEFORMATEX& w = m_pcmRecord.wfx;
    pcm.rate = static_cast<LONG>(w.nSamplesPerSec);
    pcm.channels = w.nChannels;
    pcm.bits = w.wBitsPerSample;
    pcm.mask = m_pcmRecord.IsExtensible() && w.cbSize == kExtensibleExtraBytes
                   ? m_pcmRecord.Extensible().dwChannelMask
                   : 0;
    // A format without rate or channels, or of a sample size the chain cannot produce,
    // would only lead to divisions by zero further on.
    return PCM_CODEC::IsUsablePcm(pcm.rate, pcm.channels, pcm.bits);
}

ULONG CCompress::EncodePcm(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    std::memcpy(out, pcm, count);
    *outBytes = count;
    return count;
}

void CCompress::DescribePcm() {
    const WAVEFORMATEX& w = m_pcmRecord.wfx;
    FormatDescription d;
    d.prefix = "PCM: ";
    d.rate = w.nSamplesPerSec;
    d.channels = w.nChannels;
    d.mask = m_pcmRecord.IsExtensible() ? m_pcmRecord.Extensible().dwChannelMask : 0;
    d.bits = w.wBitsPerSample;
    SetDescription(DescribeFormat(d));
}
