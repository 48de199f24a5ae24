#include "engine/tag_map.h"

#include <mmreg.h>

#include "engine/codec_types.h"

namespace {

struct TagRow {
    WORD tag;
    LONG type;
};

constexpr TagRow kInputTags[] = {
    {WAVE_FORMAT_PCM, CodecType::Pcm},
    {WAVE_FORMAT_IEEE_FLOAT, CodecType::Pcm},
    {WAVE_FORMAT_EXTENSIBLE, CodecType::Pcm},
    {WAVE_FORMAT_MPEG, CodecType::Mpeg},      // MPEG audio, any layer
    {WAVE_FORMAT_MPEGLAYER3, CodecType::Mp3}, // MPEG audio layer III
};

} // namespace

LONG DecoderTypeForTag(WORD tag) {
    for (const TagRow& row : kInputTags)
        if (row.tag == tag) return row.type;
    return CodecType::Acm;
}
