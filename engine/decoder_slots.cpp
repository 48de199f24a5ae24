// The decoder slots of this build: one line per decoder type (see engine/decoder_slot.h).
#include "engine/decoder_slot.h"

#include "codecs/aac/aac_slots.h"
#include "codecs/ac3/ac3_slots.h"
#include "codecs/acm/acm_slots.h"
#include "codecs/adpcm/ima_adpcm_slots.h"
#include "codecs/adpcm/ms_adpcm_slots.h"
#include "codecs/amr/amr_slots.h"
#include "codecs/dts/dts_slots.h"
#include "codecs/flac/flac_slots.h"
#include "codecs/g711/g711_slots.h"
#include "codecs/g723_1/g723_1_slots.h"
#include "codecs/g729/g729_slots.h"
#include "codecs/g72x/g72x_slots.h"
#include "codecs/gsm/gsm_slots.h"
#include "codecs/lpcm/lpcm_slots.h"
#include "codecs/mpeg/mpeg_decoder_slot.h"
#include "codecs/pcm/pcm_slots.h"
#include "codecs/qcelp/qcelp_slots.h"
#include "codecs/quicktime/quicktime_slots.h"
#include "codecs/vorbis/vorbis_slots.h"
#include "codecs/vox/vox_slots.h"
#include "musepack/mpc_slots.h"

namespace {

// Builds one default-constructed slot per listed class. The fold over the comma operator runs left
// to right, so the vector keeps the order of the list. The slots have no host yet: the CDecompress
// constructor attaches itself to each one afterwards, and SetName or StreamFormatFound must not be
// called before that.
template <class... Slots> DecoderSlots Make() {
    DecoderSlots slots;
    (slots.push_back(std::make_unique<Slots>()), ...);
    return slots;
}

} // namespace

// Every call makes new slots, so each CDecompress owns its decoders and shares no slot with
// another.
DecoderSlots MakeDecoderSlots() {
    // The numbers at the right are only notes, as CDecompress::Slot compares the type each slot
    // reports and takes the first match. Order therefore matters only if two slots report the same
    // type: the later one would never be found. A type with no slot here makes CDecompress::Init
    // return false.
    return Make<CPcmDecoderSlot,       // 20
                CAcmDecoderSlot,       // 1
                CMp3DecoderSlot,       // 2
                CMp2DecoderSlot,       // 3
                COggVorbisDecoderSlot, // 4
                CVoxDecoderSlot,       // 5
                CG721DecoderSlot,      // 6
                CG723DecoderSlot,      // 7
                CG726DecoderSlot,      // 8
                CG7231DecoderSlot,     // 9
                CG729DecoderSlot,      // 10
                CMpcDecoderSlot,       // 12
                CAc3DecoderSlot,       // 14
                CMsAdpcmDecoderSlot,   // 15
                CImaAdpcmDecoderSlot,  // 16
                CAlawDecoderSlot,      // 17
                CUlawDecoderSlot,      // 18
                CGsmDecoderSlot,       // 19
                CDtsDecoderSlot,       // 21
                CAacDecoderSlot,       // 22
                CAmrDecoderSlot,       // 23
                CQcelpDecoderSlot,     // 25
                CQuickTimeDecoderSlot, // 30
                CFlacDecoderSlot,      // 36
                CLpcmDecoderSlot>();   // 43
}
