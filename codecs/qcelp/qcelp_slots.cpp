#include "codecs/qcelp/qcelp_slots.h"

bool CQcelpDecoderSlot::Init(DecoderFormat& format) {
    SetName(u"QCELP 13K PureVoice");
    // Without the library (or its decoder) the stream is refused.
    if (!m_codec) m_codec = std::make_unique<QCELP_CODEC::CQcelpCodec>();
    if (!m_codec->InitDecoder()) return false;
    format.rate = 8000;
    format.channels = 1;
    format.bits = 16;
    format.mask = 0;
    format.bitrate = 13;
    return true;
}
