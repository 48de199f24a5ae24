#include "engine/tag_map.h"

#include <mmreg.h>

#include "codecs/adpcm/ima_adpcm.h"
#include "codecs/vox/vox.h"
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
    {WAVE_FORMAT_ALAW, CodecType::Alaw},
    {WAVE_FORMAT_MULAW, CodecType::Ulaw},
    {WAVE_FORMAT_IMA_ADPCM, CodecType::ImaAdpcm},
    {kWaveFormatImaQuickTime, CodecType::ImaAdpcm},
    {kWaveFormatDialogicVox, CodecType::Vox},
    {WAVE_FORMAT_ADPCM, CodecType::MsAdpcm}, // Microsoft ADPCM
    {WAVE_FORMAT_GSM610, CodecType::Gsm},    // GSM 06.10 in 65-byte blocks
};

} // namespace

LONG DecoderTypeForTag(WORD tag) {
    for (const TagRow& row : kInputTags)
        if (row.tag == tag) return row.type;
    return CodecType::Acm;
}
