/*
 * Runs the G.723.1 decoder behind the decoder slot interface, with a fixed output format.
 */
#include "codecs/g723_1/g723_1_slots.h"

#include "engine/coder_calls.h"

bool CG7231DecoderSlot::Init(DecoderFormat& format) {
    // On failure, format and name stay untouched.
    if (!m_coder.InitDecoder()) return false;
    format.rate = 8000;
    format.channels = 1;
    format.bits = 16;
    format.mask = 0;
    SetName(u"G.723.1");
    return true;
}

ULONG CG7231DecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    return DecodeWith(m_coder, input, count, out, outBytes);
}
