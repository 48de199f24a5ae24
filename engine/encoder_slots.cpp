// The encoder slots of this build: one line per codec type (see engine/encoder_slot.h).
#include "engine/encoder_slot.h"

#include "codecs/aac/aac_slots.h"
#include "codecs/ac3/ac3_slots.h"
#include "codecs/acm/acm_slots.h"
#include "codecs/adpcm/ima_adpcm_slots.h"
#include "codecs/adpcm/ms_adpcm_slots.h"
#include "codecs/amr/amr_slots.h"
#include "codecs/g711/g711_slots.h"
#include "codecs/g729/g729_slots.h"
#include "codecs/g72x/g72x_slots.h"
#include "codecs/gsm/gsm_slots.h"
#include "codecs/lpcm/lpcm_slots.h"
#include "codecs/mpeg/mp2_encoder_slot.h"
#include "codecs/mpeg/mp3_encoder_slot.h"
#include "codecs/pcm/pcm_slots.h"
#include "codecs/quicktime/quicktime_slots.h"
#include "codecs/vorbis/vorbis_slots.h"
#include "codecs/vox/vox_slots.h"
#include "musepack/mpc_slots.h"

namespace {

// Makes one slot per type in the pack. The comma fold runs the push_backs from left to right, so
// the vector keeps the order of the list. Pushing them singly is needed because a unique_ptr can
// only be moved, which an initializer list would not allow. Each class must have a default
// constructor.
template <class... Slots> EncoderSlots Make() {
    EncoderSlots slots;
    (slots.push_back(std::make_unique<Slots>()), ...);
    return slots;
}

} // namespace

// Each call builds a fresh set, owned by the returned vector. The slots still have a null records
// pointer: Attach must run before anything uses Records().
EncoderSlots MakeEncoderSlots() {
    // The position is not the codec type: index 0 holds type 20. A lookup has to compare Type().
    return Make<CPcmEncoderSlot,       // 20
                CAcmEncoderSlot,       // 1
                CMp3EncoderSlot,       // 2
                CMp2EncoderSlot,       // 3
                COggVorbisEncoderSlot, // 4
                CVoxEncoderSlot,       // 5
                CG721EncoderSlot,      // 6
                CG723EncoderSlot,      // 7
                CG726EncoderSlot,      // 8
                CG729EncoderSlot,      // 10
                CMpcEncoderSlot,       // 12
                CAc3EncoderSlot,       // 14
                CMsAdpcmEncoderSlot,   // 15
                CImaAdpcmEncoderSlot,  // 16
                CAlawEncoderSlot,      // 17
                CUlawEncoderSlot,      // 18
                CGsmEncoderSlot,       // 19
                CAacEncoderSlot,       // 22
                CAmrEncoderSlot,       // 23
                CQuickTimeEncoderSlot, // 30
                CLpcmEncoderSlot>();   // 43
}
