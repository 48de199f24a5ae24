// Output format settings: each method applies its format's limits, stores the settings in the
// encoder dispatcher, where InitConverter finds them, and shows the new description in
// FormatString. No method changes the codec type an earlier InitConverter chose.
#include <algorithm>

#include "codecs/ac3/ac3_slots.h"
#include "codecs/adpcm/ima_adpcm_slots.h"
#include "codecs/adpcm/ms_adpcm_slots.h"
#include "codecs/amr/amr_slots.h"
#include "codecs/g711/g711_slots.h"
#include "codecs/g729/g729_slots.h"
#include "codecs/g72x/g72x_slots.h"
#include "codecs/gsm/gsm_slots.h"
#include "codecs/mpeg/mp2_encoder_slot.h"
#include "codecs/vorbis/vorbis_slots.h"
#include "codecs/vox/vox_slots.h"
#include "engine/channel_presets.h"
#include "musepack/mpc_slots.h"
#include "front/tavlek3.h"

STDMETHODIMP CTavlek3::SetFormatGSM(LONG SampleRate) {
    m_compress.Configure<CGsmEncoderSlot>([&](auto& s) { s.SetFormat(SampleRate); });
    // The settings are stored before the description is copied, so a failure returned from here
    // does not undo them. The other methods below follow the same order.
    return CopyFormatString();
}

STDMETHODIMP CTavlek3::SetFormatMSADPCM(LONG SampleRate, LONG Channels) {
    m_compress.Configure<CMsAdpcmEncoderSlot>([&](auto& s) { s.SetFormat(SampleRate, Channels); });
    return CopyFormatString();
}

STDMETHODIMP CTavlek3::SetFormatIMAADPCM(LONG SampleRate, LONG Channels, LONG Platform) {
    // The sample coders take one or two channels; more are stored as two.
    m_compress.Configure<CImaAdpcmEncoderSlot>(
        [&](auto& s) { s.SetFormat(SampleRate, std::min<LONG>(Channels, 2), 4, Platform); });
    return CopyFormatString();
}

// Only the upper side is bounded: 6 channels become 2 and 1 stays 1, but 0 or a negative count
// reaches the slot as given. SetFormatULAW and SetFormatIMAADPCM bound the count the same way.
STDMETHODIMP CTavlek3::SetFormatALAW(LONG SampleRate, LONG Channels) {
    m_compress.Configure<CAlawEncoderSlot>(
        [&](auto& s) { s.SetFormat(SampleRate, std::min<LONG>(Channels, 2)); });
    return CopyFormatString();
}

STDMETHODIMP CTavlek3::SetFormatULAW(LONG SampleRate, LONG Channels) {
    m_compress.Configure<CUlawEncoderSlot>(
        [&](auto& s) { s.SetFormat(SampleRate, std::min<LONG>(Channels, 2)); });
    return CopyFormatString();
}

// DSP Group TrueSpeech, served by a system codec.
STDMETHODIMP CTavlek3::SetFormatDSP() {
    // The braces initialize the whole record, so the extra bytes not assigned below do not carry
    // stack contents to the codec.
    WaveFormatRecord record{};
    WAVEFORMATEX& w = record.wfx;
    // 34 (0x22) is the registered wave format tag for TrueSpeech, by which the system finds the
    // codec.
    w.wFormatTag = 34;
    w.nChannels = 1;
    w.nSamplesPerSec = 8000;
    // Derived from the block layout: 8000 samples per second / 240 samples per block * 32 bytes
    // per block = 1066.67, rounded up to 1067.
    w.nAvgBytesPerSec = 1067;
    w.nBlockAlign = 32;
    w.wBitsPerSample = 1;
    // Counts the extra bytes that follow the WAVEFORMATEX. It covers the whole 32-byte tail, not
    // just the two bytes set below.
    w.cbSize = 32;
    record.extra[0] = 1;   // revision
    // Revision and block length are 16-bit little-endian fields at offsets 0 and 2. Both values
    // fit in the low byte, so the high bytes at 1 and 3 are left alone.
    record.extra[2] = 240; // samples per block
    // A system codec does the encoding, so the format goes in as a wave format record instead of
    // through Configure and an encoder slot.
    m_compress.SetWaveFormat(record);
    return CopyFormatString();
}

// Rates and quality are passed on in this order without being checked against each other here; the
// arguments are all LONG, so the compiler will not notice a swapped pair.
STDMETHODIMP CTavlek3::SetFormatOggVorbis(LONG SampleRate, LONG Channels, LONG Bitrate,
                                          LONG MinBitrate, LONG MaxBitrate, LONG Quality) {
    m_compress.Configure<COggVorbisEncoderSlot>([&](auto& s) {
        s.SetFormat(SampleRate, Channels, Bitrate, MinBitrate, MaxBitrate, Quality);
    });
    return CopyFormatString();
}

STDMETHODIMP CTavlek3::SetFormatG721(LONG SampleRate) {
    m_compress.Configure<CG721EncoderSlot>([&](auto& s) { s.SetFormat(SampleRate); });
    return CopyFormatString();
}

STDMETHODIMP CTavlek3::SetFormatG723(LONG SampleRate, LONG SampleSize) {
    m_compress.Configure<CG723EncoderSlot>([&](auto& s) { s.SetFormat(SampleRate, SampleSize); });
    return CopyFormatString();
}

STDMETHODIMP CTavlek3::SetFormatG726(LONG SampleRate, LONG SampleSize) {
    m_compress.Configure<CG726EncoderSlot>([&](auto& s) { s.SetFormat(SampleRate, SampleSize); });
    return CopyFormatString();
}

STDMETHODIMP CTavlek3::SetFormatG729(LONG SampleRate) {
    m_compress.Configure<CG729EncoderSlot>([&](auto& s) { s.SetFormat(SampleRate); });
    return CopyFormatString();
}

STDMETHODIMP CTavlek3::SetFormatVOX(LONG SampleRate) {
    m_compress.Configure<CVoxEncoderSlot>([&](auto& s) { s.SetFormat(SampleRate); });
    return CopyFormatString();
}

// A channel setting above joint stereo is lowered to it, so 4 is stored as 3; values below 1 are
// not raised. The record is filled first and handed over in one SetFormat call.
STDMETHODIMP CTavlek3::SetFormatMP2(LONG SampleRate, LONG Bitrate, LONG Channels) {
    Mp2Settings s;
    s.bitrate = Bitrate;
    // The channel setting: 1 mono, 2 stereo, 3 joint stereo; dual channel is not offered.
    s.channelMode = Channels > Mp2ChannelMode::JointStereo ? Mp2ChannelMode::JointStereo : Channels;
    s.rate = SampleRate;
    m_compress.Configure<CMp2EncoderSlot>([&](auto& slot) { slot.SetFormat(s); });
    return CopyFormatString();
}

// Musepack output is always stereo; the channel argument is not used.
STDMETHODIMP CTavlek3::SetFormatMPC(LONG SampleRate, LONG, FLOAT Quality) {
    // The literal 2 stands in for the ignored channel argument.
    m_compress.Configure<CMpcEncoderSlot>([&](auto& s) { s.SetFormat(SampleRate, 2, Quality); });
    return CopyFormatString();
}

STDMETHODIMP CTavlek3::SetFormatAC3(LONG SampleRate, LONG Bitrate, LONG Channels,
                                    LONG ChannelsMask) {
    // Working copies: the slot is given these after the mask helpers have run, not the host's
    // arguments.
    LONG channels = Channels;
    DWORD mask = static_cast<DWORD>(ChannelsMask);
    // A zero mask means the host named no speakers, so the channel argument is treated as a
    // preset. With any bit set, including the sign bit of the LONG, the count and mask go to
    // DefaultChannelMask instead.
    if (mask == 0)
        PresetToChannelMask(channels, mask);
    else
        DefaultChannelMask(channels, mask);
    m_compress.Configure<CAc3EncoderSlot>(
        [&](auto& s) { s.SetFormat(SampleRate, channels, Bitrate, mask); });
    return CopyFormatString();
}

STDMETHODIMP CTavlek3::SetFormatAMR(LONG SampleRate, LONG Mode) {
    // Hosts choose only the rate and mode; the slot's third argument is fixed at 0.
    m_compress.Configure<CAmrEncoderSlot>([&](auto& s) { s.SetFormat(SampleRate, Mode, 0); });
    return CopyFormatString();
}
