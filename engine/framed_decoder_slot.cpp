/*
 * Runs a frame decoder made by the derived class: Decode and DecodeFinal share Run, which hands
 * its PCM out as a heap block and reports format changes measured against m_told.
 */
#include "engine/framed_decoder_slot.h"

CFramedDecoderSlot::CFramedDecoderSlot(LONG type, const char16_t* name)
    : CDecoderSlot(type), m_name(name) {}
CFramedDecoderSlot::~CFramedDecoderSlot() = default;

bool CFramedDecoderSlot::Init(DecoderFormat& format) {
    m_decoder = MakeDecoder();
    // Zeroed so that the new decoder's first PCM differs from it and its format is reported.
    m_told = {};
    format = {0, 0, 16, 0, 0};
    SetName(m_name);
    return m_decoder && m_decoder->Ready();
}

ULONG CFramedDecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return Run(input, count, false, out, outBytes);
}

ULONG CFramedDecoderSlot::DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return Run(input, count, true, out, outBytes);
}

ULONG CFramedDecoderSlot::Run(BYTE* input, ULONG count, bool final, BYTE** out, ULONG* outBytes) {
    if (!m_decoder) return 0;
    CHeapBuffer pcm;
    const ULONG consumed = m_decoder->Decode(input, count, final, pcm);
    // Skipped frames or headers still count as consumed; out and outBytes stay untouched.
    if (pcm.Count() == 0) return consumed;
    const FramedStreamInfo& s = m_decoder->Info();
    if (s.rate != m_told.rate || s.channels != m_told.channels || s.mask != m_told.mask)
        StreamFormatFound(s.rate, s.channels, 16, s.mask);
    // Compared in whole kbit/s: 128000 to 128900 reports nothing, 128000 to 129000 reports 129.
    if (s.bitrate / 1000 != m_told.bitrate / 1000) SetStreamBitrate(s.bitrate / 1000);
    m_told = s;
    *outBytes = pcm.Count();
    *out = pcm.Detach();
    return consumed;
}

bool CFramedDecoderSlot::StoppedAtFormatChange() const {
    return m_decoder && m_decoder->StoppedAtFormatChange();
}
