#include "engine/decompress.h"

#include <cstring>

#include "codecs/mpeg/mpeg_decoder.h"

// One decoder type: its input setter, its re-initialisation rule, and how it initialises,
// decodes, finishes a stream and closes. A null operation takes the default named beside it.
struct CDecompress::Row {
    LONG type;
    void (CDecompress::*setInput)(const WaveFormatRecord& header);
    bool (CDecompress::*matches)(const WaveFormatRecord& header) const; // null: always re-init
    bool (CDecompress::*init)(DecoderFormat& format);
    ULONG (CDecompress::*decode)(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes);
    ULONG(CDecompress::*decodeFinal)
    (BYTE* input, ULONG count, BYTE** out,
     ULONG* outBytes);            // null: the rest is dropped
    void (CDecompress::*close)(); // null: nothing to close
};

namespace {

// kbit/s of PCM, in 64 bits: a header's rate times its channels and bits can exceed 32 bits.
LONG PcmKbps(LONG bits, LONG rate, LONG channels) {
    LONGLONG kbps = static_cast<LONGLONG>(bits) * rate * channels / 1000;
    return static_cast<LONG>(kbps < 0 ? 0 : (kbps > 0x7FFFFFFF ? 0x7FFFFFFF : kbps));
}

} // namespace

const CDecompress::Row* CDecompress::FindRow(LONG type) {
    using D = CDecompress;
    // clang-format off
    static constexpr Row kRows[] = {
        {CodecType::Pcm, &CDecompress::SetInputPcm, &CDecompress::MatchesPcm, &CDecompress::InitPcm,
         &CDecompress::DecodePcm, nullptr, nullptr},
        {CodecType::Vox, &CDecompress::SetInputVox, &CDecompress::MatchesVox, &CDecompress::InitVox,
         &CDecompress::DecodeVox, &CDecompress::DecodeVox, nullptr},
        {CodecType::ImaAdpcm, &CDecompress::SetInputIma, &CDecompress::MatchesIma,
         &CDecompress::InitIma, &CDecompress::DecodeIma, nullptr, nullptr},
        {CodecType::Alaw, &CDecompress::SetInputAlaw, &CDecompress::MatchesAlaw,
         &CDecompress::InitAlaw, &CDecompress::DecodeAlaw, &CDecompress::DecodeAlaw, nullptr},
        {CodecType::Ulaw, &CDecompress::SetInputUlaw, &CDecompress::MatchesUlaw,
         &CDecompress::InitUlaw, &CDecompress::DecodeUlaw, &CDecompress::DecodeUlaw, nullptr},
        {CodecType::MsAdpcm, &CDecompress::SetInputMsAdpcm, &CDecompress::MatchesMsAdpcm,
         &CDecompress::InitMsAdpcm, &CDecompress::DecodeMsAdpcm, nullptr, nullptr},
        {CodecType::Gsm, &CDecompress::SetInputGsm, &CDecompress::MatchesGsm, &CDecompress::InitGsm,
         &CDecompress::DecodeGsm, nullptr, nullptr},
        {CodecType::Acm, &D::SetInputPcm, &D::MatchesPcm, &D::InitUnavailable, nullptr, nullptr, nullptr},
        {CodecType::Mp3, &D::SetInputMp3, &D::MatchesMpeg, &D::InitMpeg, &D::DecodeMpeg, nullptr, &D::CloseMpeg},
        {CodecType::Mpeg, &D::SetInputMpeg, &D::MatchesMpeg, &D::InitMpeg, &D::DecodeMpeg, nullptr, &D::CloseMpeg},
        {CodecType::OggVorbis, &D::SetInputOggVorbis, &D::MatchesOggVorbis, &D::InitUnavailable, nullptr, nullptr, nullptr},
        {CodecType::G721, &D::SetInputG721, &D::MatchesG721, &D::InitUnavailable, nullptr, nullptr, nullptr},
        {CodecType::G723, &D::SetInputG723, &D::MatchesG723, &D::InitUnavailable, nullptr, nullptr, nullptr},
        {CodecType::G726, &D::SetInputG726, &D::MatchesG726, &D::InitUnavailable, nullptr, nullptr, nullptr},
        {CodecType::G723_1, nullptr, &D::MatchesAlways, &D::InitUnavailable, nullptr, nullptr, nullptr},
        {CodecType::G729, &D::SetInputG729, &D::MatchesG729, &D::InitUnavailable, nullptr, nullptr, nullptr},
        {CodecType::Musepack, &D::SetInputMpc, &D::MatchesMpc, &D::InitUnavailable, nullptr, nullptr, nullptr},
        {CodecType::Ac3, nullptr, &D::MatchesAlways, &D::InitUnavailable, nullptr, nullptr, nullptr},
        {CodecType::Dts, nullptr, &D::MatchesAlways, &D::InitUnavailable, nullptr, nullptr, nullptr},
        {CodecType::Aac, &D::SetInputAac, &D::MatchesAac, &D::InitUnavailable, nullptr, nullptr, nullptr},
        {CodecType::Amr, &D::SetAmrFormat, &D::MatchesAmr, &D::InitUnavailable, nullptr, nullptr, nullptr},
        {CodecType::Qcelp, &D::SetInputQcelp, &D::MatchesAlways, &D::InitQcelp, nullptr, nullptr, nullptr},
        {CodecType::QuickTime, nullptr, nullptr, &D::InitQuickTime, nullptr, nullptr, nullptr},
        {CodecType::Flac, &D::SetInputFlac, &D::MatchesFlac, &D::InitUnavailable, nullptr, nullptr, nullptr},
        {CodecType::Lpcm, &D::SetInputLpcm, &D::MatchesLpcm, &D::InitUnavailable, nullptr, nullptr, nullptr},
    };
    // clang-format on
    for (const Row& row : kRows)
        if (row.type == type) return &row;
    return nullptr;
}

CDecompress::CDecompress() {
    m_pcmInput = WaveFormatRecord::Pcm(44100, 2, 16);
    m_pcmInput.wfx.nAvgBytesPerSec = 176000;
}

CDecompress::~CDecompress() {
    SysFreeString(m_name);
}

void CDecompress::SetName(const char16_t* name) {
    BSTR fresh = SysAllocString(name);
    if (!fresh) return;
    SysFreeString(m_name);
    m_name = fresh;
}

bool CDecompress::Init(LONG type, LONG rate, LONG channels, LONG bits, DWORD mask) {
    if (m_type != CodecType::None) Close();
    m_type = type;
    m_pcm.SetOutputFormat(rate, channels, bits, mask);
    // A type without a decoder is refused: its input could only pile up unconsumed.
    const Row* row = FindRow(type);
    if (!row) return false;
    DecoderFormat format = m_output;
    format.rate = rate;
    format.channels = channels;
    format.bits = 16;
    format.mask = 0;
    if (!(this->*row->init)(format)) return false;
    m_output = format;
    if (type != CodecType::Pcm)
        m_pcm.SetInputFormat(format.rate, format.channels, format.bits, format.mask);
    if (m_output.bitrate == 0)
        m_output.bitrate = PcmKbps(m_output.bits, m_output.rate, m_output.channels);
    bool prepared = m_pcm.Prepare();
    // PCM input states its format in the header, so a chain that cannot serve it refuses the
    // stream now; other decoders learn their format from the stream and prepare again then.
    return prepared || type != CodecType::Pcm;
}

ULONG CDecompress::Decode(BYTE* input, ULONG count, BYTE** pcm, ULONG* pcmBytes) {
    *pcm = nullptr;
    *pcmBytes = 0;
    m_decodedFrames = 0;
    const Row* row = FindRow(m_type);
    if (!row || !row->decode) return 0;
    BYTE* decoded = nullptr;
    ULONG decodedBytes = 0;
    ULONG consumed = (this->*row->decode)(input, count, &decoded, &decodedBytes);
    // Counted before the chain, in the decoder's own format (which a format pick-up during
    // the decode may just have changed).
    ULONG frame = m_pcm.InputFormat().nBlockAlign;
    m_decodedFrames = decoded && frame ? decodedBytes / frame : 0;
    if (decoded) *pcmBytes = ConvertDecoded(input, decoded, decodedBytes, pcm);
    return consumed;
}

ULONG CDecompress::DecodeFramed(BYTE* input, ULONG count, BYTE** pcm, ULONG* pcmBytes) {
    *pcm = nullptr;
    *pcmBytes = 0;
    const Row* row = FindRow(m_type);
    if (!row) return 0;
    BYTE* last = nullptr;
    ULONG lastBytes = 0;
    if (row->decodeFinal) {
        BYTE* decoded = nullptr;
        ULONG decodedBytes = 0;
        (this->*row->decodeFinal)(input, count, &decoded, &decodedBytes);
        if (decoded) lastBytes = ConvertDecoded(input, decoded, decodedBytes, &last);
    }
    // What the chain still holds (the rate stage's last samples) ends the stream's PCM.
    BYTE* tail = nullptr;
    LONGLONG tailBytes = 0;
    m_pcm.Drain(tail, tailBytes);
    *pcm = last;
    *pcmBytes = lastBytes;
    if (tailBytes <= 0) return *pcmBytes;
    if (lastBytes == 0) {
        if (last && last != input) HeapFree(GetProcessHeap(), 0, last);
        *pcm = tail;
        *pcmBytes = static_cast<ULONG>(tailBytes);
        return *pcmBytes;
    }
    ULONGLONG total = static_cast<ULONGLONG>(lastBytes) + static_cast<ULONGLONG>(tailBytes);
    auto* joined = total <= 0xFFFFFFFFull
                       ? static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, total))
                       : nullptr;
    if (joined) {
        std::memcpy(joined, last, lastBytes);
        std::memcpy(joined + lastBytes, tail, static_cast<size_t>(tailBytes));
        if (last != input) HeapFree(GetProcessHeap(), 0, last);
        *pcm = joined;
        *pcmBytes = static_cast<ULONG>(total);
    }
    HeapFree(GetProcessHeap(), 0, tail);
    return *pcmBytes;
}

ULONG CDecompress::ConvertDecoded(BYTE* input, BYTE* decoded, ULONG decodedBytes, BYTE** pcm) {
    BYTE* converted = nullptr;
    LONGLONG convertedBytes = 0;
    try {
        m_pcm.Convert(decoded, converted, decodedBytes, convertedBytes);
    } catch (...) {
        if (decoded != input) HeapFree(GetProcessHeap(), 0, decoded);
        throw;
    }
    if (decoded != input && decoded != converted) HeapFree(GetProcessHeap(), 0, decoded);
    *pcm = converted;
    return static_cast<ULONG>(convertedBytes);
}

void CDecompress::Close() {
    const Row* row = FindRow(m_type);
    if (row && row->close) (this->*row->close)();
    m_type = CodecType::None;
}

void CDecompress::SetInput(LONG type, const WaveFormatRecord& header) {
    const Row* row = FindRow(type);
    if (row && row->setInput) (this->*row->setInput)(header);
}

bool CDecompress::Matches(LONG type, const WaveFormatRecord& header) const {
    const Row* row = FindRow(type);
    return row && row->matches && (this->*row->matches)(header);
}

// ---------------------------------------------------------------------------------------------
// PCM input (integer, float or extensible): no decoder; the chain reads the header.

void CDecompress::SetInputPcm(const WaveFormatRecord& header) {
    m_pcmInput = header;
}

bool CDecompress::MatchesPcm(const WaveFormatRecord& header) const {
    const WAVEFORMATEX& a = header.wfx;
    const WAVEFORMATEX& b = m_pcmInput.wfx;
    return a.wFormatTag == b.wFormatTag && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.nChannels == b.nChannels && a.wBitsPerSample == b.wBitsPerSample;
}

bool CDecompress::InitPcm(DecoderFormat& format) {
    m_pcm.SetInputWaveFormat(m_pcmInput);
    const PCM_CODEC::PcmFormat& in = m_pcm.InputFormat();
    format.rate = static_cast<LONG>(in.nSamplesPerSec);
    format.channels = in.nChannels;
    format.bits = in.wBitsPerSample;
    format.mask = m_pcm.InputMask();
    SetName(u"PCM");
    return true;
}

ULONG CDecompress::DecodePcm(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    // Whole sample frames only: a frame cut by the host's array boundary waits in the
    // converter's carry-over for the rest of its bytes.
    ULONG frame = m_pcm.InputFormat().nBlockAlign;
    ULONG whole = frame ? count / frame * frame : 0;
    if (whole == 0) return 0;
    *out = input;
    *outBytes = whole;
    return whole;
}
