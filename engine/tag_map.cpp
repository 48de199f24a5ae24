#include "engine/tag_map.h"

#include <mmreg.h>

#include "engine/codec_types.h"

namespace {

// kIn: the decoder type of input of this tag. kOut: also the encoder type of a host-given
// record of this tag, and (first such row of a type) the tag of that type's output header.
enum Use : BYTE { kIn = 1, kOut = 2, kBoth = 3 };

struct TagRow {
    WORD tag;
    LONG type;
    Use use;
};

// Decoder type 40 (tag 39321) has no decoder: its input is refused at initialisation.
constexpr LONG kNoDecoderType = 40;

constexpr TagRow kTags[] = {
    {WAVE_FORMAT_PCM, CodecType::Pcm, kBoth},
    {WAVE_FORMAT_IEEE_FLOAT, CodecType::Pcm, kIn},
    {WAVE_FORMAT_EXTENSIBLE, CodecType::Pcm, kBoth},
    {2, CodecType::MsAdpcm, kBoth},
    {6, CodecType::Alaw, kBoth},
    {7, CodecType::Ulaw, kBoth},
    {8, CodecType::Dts, kIn},
    {17, CodecType::ImaAdpcm, kBoth},
    {3017, CodecType::ImaAdpcm, kBoth},
    {20, CodecType::G723, kBoth},
    {23, CodecType::Vox, kBoth},
    {49, CodecType::Gsm, kBoth},
    {64, CodecType::G721, kBoth},
    {66, CodecType::G723_1, kIn},
    {80, CodecType::Mpeg, kBoth},
    {85, CodecType::Mp3, kBoth},
    {100, CodecType::G726, kBoth},
    {146, CodecType::Ac3, kBoth},
    {8192, CodecType::Ac3, kIn},
    {310, CodecType::Amr, kBoth},
    {336, CodecType::Qcelp, kIn},
    {1911, CodecType::G729, kBoth},
    {2184, CodecType::Musepack, kBoth},
    {4001, CodecType::QuickTime, kBoth},
    {21845, CodecType::Flac, kIn},
    {24946, CodecType::Aac, kIn},
    {41222, CodecType::Aac, kBoth},
    {26445, CodecType::Lpcm, kIn},
    {26447, CodecType::OggVorbis, kBoth},
    {39321, kNoDecoderType, kIn},
};

LONG TypeForTag(WORD tag, Use use) {
    for (const TagRow& row : kTags)
        if (row.tag == tag && (row.use & use)) return row.type;
    return CodecType::Acm;
}

} // namespace

LONG DecoderTypeForTag(WORD tag) {
    return TypeForTag(tag, kIn);
}

LONG EncoderTypeForTag(WORD tag) {
    return TypeForTag(tag, kOut);
}

WORD TagForEncoderType(LONG type) {
    for (const TagRow& row : kTags)
        if (row.type == type && (row.use & kOut)) return row.tag;
    return 0;
}
