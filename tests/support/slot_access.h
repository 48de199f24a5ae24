// Test access to the codec slots of CCompress and CDecompress: the setters the front end
// calls, by slot, and the slots' settings and input records.
#pragma once

#include "codecs/aac/aac_slots.h"
#include "codecs/ac3/ac3_slots.h"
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
#include "codecs/vorbis/vorbis_slots.h"
#include "codecs/vox/vox_slots.h"
#include "codecs/dts/dts_slots.h"
#include "codecs/flac/flac_slots.h"
#include "codecs/mpeg/mpeg_decoder_slot.h"
#include "codecs/qcelp/qcelp_slots.h"
#include "engine/compress.h"
#include "engine/decompress.h"
#include "musepack/mpc_slots.h"

// Runs the slot's SetFormat and rebuilds the description, as the front's setters do.
template <class S, class... A> void SetFormat(CCompress& c, const A&... args) {
    c.Configure<S>([&](S& s) { s.SetFormat(args...); });
}

inline void SetMp3Settings(CCompress& c, const Mp3Settings& settings) {
    c.Configure<CMp3EncoderSlot>([&](CMp3EncoderSlot& s) { s.Settings() = settings; });
}
