#include "engine/tag_map.h"

#include <mmreg.h>

#include "engine/codec_types.h"

namespace {

struct TagRow {
    WORD tag;
    LONG type;
};

// Decoder type 40 (tag 39321) has no decoder: its input is refused at initialisation.
constexpr LONG kNoDecoderType = 40;

constexpr TagRow kInputTags[] = {
    {WAVE_FORMAT_PCM, CodecType::Pcm},
    {WAVE_FORMAT_IEEE_FLOAT, CodecType::Pcm},
    {WAVE_FORMAT_EXTENSIBLE, CodecType::Pcm},
    {2, CodecType::MsAdpcm},
    {6, CodecType::Alaw},
    {7, CodecType::Ulaw},
    {8, CodecType::Dts},
    {17, CodecType::ImaAdpcm},
    {3017, CodecType::ImaAdpcm},
    {20, CodecType::G723},
    {23, CodecType::Vox},
    {49, CodecType::Gsm},
    {64, CodecType::G721},
    {66, CodecType::G723_1},
    {80, CodecType::Mpeg},
    {85, CodecType::Mp3},
    {100, CodecType::G726},
    {146, CodecType::Ac3},
    {8192, CodecType::Ac3},
    {310, CodecType::Amr},
    {336, CodecType::Qcelp},
    {1911, CodecType::G729},
    {2184, CodecType::Musepack},
    {4001, CodecType::QuickTime},
    {21845, CodecType::Flac},
    {24946, CodecType::Aac},
    {41222, CodecType::Aac},
    {26445, CodecType::Lpcm},
    {26447, CodecType::OggVorbis},
    {39321, kNoDecoderType},
};

} // namespace

LONG DecoderTypeForTag(WORD tag) {
    for (const TagRow& row : kInputTags)
        if (row.tag == tag) return row.type;
    return CodecType::Acm;
}
