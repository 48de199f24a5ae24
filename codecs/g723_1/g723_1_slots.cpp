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

// An untransmitted frame is one byte for 30 ms: the frames stop at the call's budget.
ULONG CG7231DecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    using G723_1_CODEC::CG723_1;
    LONG produced = 0;
    const LONG consumed = m_coder.Decode(input, out, CoderCount(count), &produced,
                                         FramesForBudget(CallPcmBudget(), CG723_1::kPcmFrameBytes));
    return CoderResult(consumed, produced, outBytes);
}
