/*
 * Fits the two G.711 companders to the encoder and decoder slots, with one template per direction
 * serving both laws. Settings or a stream header supply rate and channels, Init checks them and
 * reports the PCM side, and the coding calls then pass through the stateless coder.
 */
#include "codecs/g711/g711_slots.h"

#include "engine/coder_calls.h"
#include "engine/format_string.h"

template <class Coder> bool CG711EncoderSlot<Coder>::Init(EncoderPcm& pcm) {
    // The PCM format is filled in even when the check below returns false.
    pcm = {m_settings.rate, m_settings.channels, 16, 0};
    return UsableRateAndChannels(m_settings.rate, m_settings.channels);
}

template <class Coder>
ULONG CG711EncoderSlot<Coder>::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    return EncodeWith(m_coder, pcm, count, out, outBytes);
}

template <class Coder> bool CG711EncoderSlot<Coder>::Header(WaveFormatRecord& h) const {
    const G711Settings& s = m_settings;
    // One byte per sample makes the block as many bytes as there are channels: 44100 Hz stereo
    // gives 88200 bytes per second and blocks of 2.
    WriteRawHeader(h, m_tag, s.channels, s.rate,
                   static_cast<DWORD>(s.channels) * static_cast<DWORD>(s.rate),
                   static_cast<WORD>(s.channels), 8);
    return true;
}

template <class Coder> std::string CG711EncoderSlot<Coder>::Description() const {
    return DescribeFormat(Described(m_prefix, m_settings.rate, m_settings.channels));
}

template <class Coder> void CG711EncoderSlot<Coder>::TakeAcmRecord(const WaveFormatRecord& record) {
    m_settings = {RecordRate(record), record.wfx.nChannels};
}

template <class Coder> void CG711DecoderSlot<Coder>::SetInput(const WaveFormatRecord& header) {
    m_input = {HeaderRate(header), header.wfx.nChannels};
}

// Reads the rate through HeaderRate just as SetInput does, so both sides compare alike; a zero
// field is no wildcard here.
template <class Coder> bool CG711DecoderSlot<Coder>::Matches(const WaveFormatRecord& header) const {
    return HeaderRate(header) == m_input.rate && header.wfx.nChannels == m_input.channels;
}

template <class Coder> bool CG711DecoderSlot<Coder>::Init(DecoderFormat& format) {
    SetName(m_name);
    format.rate = m_input.rate;
    format.channels = m_input.channels;
    return UsableRateAndChannels(m_input.rate, m_input.channels);
}

// Whole frames only: a frame cut by the array boundary waits for its other bytes.
template <class Coder>
ULONG CG711DecoderSlot<Coder>::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    const LONG n = CoderCount(count);
    // Five stereo bytes give 4, and the fifth is not reported as consumed. The channel test also
    // keeps a zero count out of the division.
    const LONG whole = m_input.channels > 0 ? n / m_input.channels * m_input.channels : 0;
    if (whole == 0) return CoderResult(0, 0, outBytes);
    LONG produced = 0;
    const LONG consumed = m_coder.Decode(input, out, whole, &produced);
    return CoderResult(consumed, produced, outBytes);
}

// The member bodies are visible only in this source file, so both coders are instantiated here for
// other users of the header to link against.
template class CG711EncoderSlot<CAlaw>;
template class CG711EncoderSlot<CUlaw>;
template class CG711DecoderSlot<CAlaw>;
template class CG711DecoderSlot<CUlaw>;

// The base keeps only the pointer to the prefix, so the text must outlive the slot, as a literal
// does.
CAlawEncoderSlot::CAlawEncoderSlot()
    : CG711EncoderSlot(kType, WAVE_FORMAT_ALAW, "CCITT A-law 2:1 ") {}

CUlawEncoderSlot::CUlawEncoderSlot()
    : CG711EncoderSlot(kType, WAVE_FORMAT_MULAW, "CCITT u-law 2:1 ") {}
