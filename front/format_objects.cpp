// MP3 and AAC output formats set from format objects, and SetFormatAudio, which takes any of
// the format component's objects. The converter keeps no reference to a format object after
// a method returns: every reference taken here is released exactly once.
#include <cstring>

#include "codecs/aac/aac_slots.h"
#include "codecs/mpeg/mp3_encoder_slot.h"
#include "front/errors.h"
#include "front/tavlek3.h"

namespace {

// A property that cannot be read counts as 0 (false).
template <class Object> LONG ReadLong(Object* o, HRESULT (STDMETHODCALLTYPE Object::*get)(LONG*)) {
    LONG value = 0;
    if (FAILED((o->*get)(&value))) value = 0;
    return value;
}

template <class Object>
VARIANT_BOOL ReadBool(Object* o, HRESULT (STDMETHODCALLTYPE Object::*get)(VARIANT_BOOL*)) {
    VARIANT_BOOL value = 0;
    if (FAILED((o->*get)(&value))) value = 0;
    return value;
}

// The owned reference to an interface an object answers; released on scope exit.
template <class I> struct Held {
    I* p = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (p) p->Release();
    }
    bool From(IUnknown* object) {
        return SUCCEEDED(object->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&p))) && p;
    }
};

// A record with every field 0 (the records' own defaults are the converter's, not a load's).
template <class T> T Zeroed() {
    T record;
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    return record;
}

} // namespace

// Reads the object in a fixed order; the caller keeps its reference.
void CTavlek3::LoadMp3Settings(IAudioFormatMP3* f, Mp3Settings& s) {
    using I = IAudioFormatMP3;
    LONG altPreset = ReadLong(f, &I::get_AltPreset);
    LONG preset = ReadLong(f, &I::get_Preset);
    s.AbrBitrate = ReadLong(f, &I::get_AbrBitrate);
    s.ATHControlMode = ReadLong(f, &I::get_ATHControlMode);
    s.Bitrate = ReadLong(f, &I::get_Bitrate);
    s.NoBitReservoir = ReadBool(f, &I::get_BitReservoir) ? 0 : 1;
    s.BlockTypeControl = ReadBool(f, &I::get_BlockTypeControl);
    s.Channels = ReadLong(f, &I::get_Channels);
    s.Emphasis = ReadLong(f, &I::get_Emphasis);
    s.EncoderQuality = ReadLong(f, &I::get_EncoderQuality);
    s.ErrorProtection = ReadBool(f, &I::get_ErrorProtection);
    s.SampleRate = ReadLong(f, &I::get_SampleRate);
    s.HighPassFrequency = ReadLong(f, &I::get_HighPassFrequency);
    s.HighPassWidth = ReadLong(f, &I::get_HighPassWidth);
    s.LowPassFrequency = ReadLong(f, &I::get_LowPassFrequency);
    s.LowPassWidth = ReadLong(f, &I::get_LowPassWidth);
    s.NoShortBlocks = ReadBool(f, &I::get_ShortBlocks) ? 0 : 1;
    s.StrictISOCompliance = ReadBool(f, &I::get_StrictISOCompliance);
    s.StrictlyEnforceMinBitrate = ReadBool(f, &I::get_StrictlyEnforceMinBitrate);
    s.TypeStereo = ReadLong(f, &I::get_TypeStereo);
    s.VbrBitrate = ReadLong(f, &I::get_VbrBitrate);
    s.VbrCodingMethod = ReadLong(f, &I::get_VbrCodingMethod);
    s.VbrQuality = ReadLong(f, &I::get_VbrQuality);
    s.WritingVBRHeader = ReadBool(f, &I::get_WritingVBRHeader);
    s.Preset = preset != 0 ? preset : altPreset != 0 ? altPreset + 100 : 0;
    s.MinimumSamples = 0;
}

HRESULT CTavlek3::ApplyMp3Object(IAudioFormatMP3* format) {
    Mp3Settings settings = Zeroed<Mp3Settings>();
    LoadMp3Settings(format, settings);
    m_compress.Configure<CMp3EncoderSlot>([&](auto& s) { s.Settings() = settings; });
    return CopyFormatString();
}

STDMETHODIMP CTavlek3::SetFormatMP3(LONG SampleRate, LONG Bitrate, LONG Channels) {
    LONG channels = Channels > 3 ? 3 : Channels;
    Held<IAudioFormatMP3> format;
    if (FAILED(CoCreateInstance(CLSID_AudioFormatMP3, nullptr, CLSCTX_ALL, IID_IAudioFormatMP3,
                                reinterpret_cast<void**>(&format.p))) ||
        !format.p)
        return ReportError(kFileFormatError);
    format.p->put_Preset(0);
    format.p->put_Bitrate(Bitrate);
    format.p->put_Channels(channels);
    format.p->put_SampleRate(SampleRate);
    return ApplyMp3Object(format.p);
}

STDMETHODIMP CTavlek3::SetFormatMP3Ex(IAudioFormatMP3* Format) {
    if (!Format) return SetFormatMP3(44100, 128, 2);
    Held<IAudioFormatMP3> format;
    if (!format.From(Format)) return ReportError(kFileFormatError);
    return ApplyMp3Object(format.p);
}

STDMETHODIMP CTavlek3::SetFormatAAC(IAudioFormatAAC* Format) {
    AacEncoderSettings s = Zeroed<AacEncoderSettings>();
    Held<IAudioFormatAAC> format;
    if (Format && format.From(Format)) {
        using I = IAudioFormatAAC;
        IAudioFormatAAC* f = format.p;
        s.Channels = ReadLong(f, &I::get_Channels);
        s.ChannelMask = static_cast<DWORD>(ReadLong(f, &I::get_ChannelsMask));
        s.Bitrate = ReadLong(f, &I::get_Bitrate);
        s.SampleRate = ReadLong(f, &I::get_SampleRate);
        ReadBool(f, &I::get_TNS); // read, not used: the encoder runs without TNS
        ReadBool(f, &I::get_LFE);
        s.ObjectType = ReadLong(f, &I::get_type);
        s.BandWidth = ReadLong(f, &I::get_BandWidth);
        s.Quality = ReadLong(f, &I::get_Quality);
    } else if (!Format) {
        s.Channels = 2;
        s.ChannelMask = 3;
        s.SampleRate = 44100;
        s.Bitrate = 128;
        s.ObjectType = 1;
        s.BandWidth = -1;
        s.Quality = 100;
    }
    s.MpegVersion = 0;
    s.Tns = 0;
    s.Lfe = 0;
    s.Adts = 1;
    m_compress.Configure<CAacEncoderSlot>([&](auto& slot) { slot.SetFormat(s); });
    return CopyFormatString();
}

// An IAudioFormat names a wave format for the ACM path. Its extra bytes are accepted only when
// the declared count is the array's length plus one (the last declared byte stays 0) or both
// are 0, and only when they fit the record.
HRESULT CTavlek3::ApplyWaveFormatObject(IAudioFormat* f) {
    using I = IAudioFormat;
    WaveFormatRecord record = Zeroed<WaveFormatRecord>();
    WAVEFORMATEX& w = record.wfx;
    w.nAvgBytesPerSec = static_cast<DWORD>(ReadLong(f, &I::get_AvgBytesPerSec));
    w.nBlockAlign = static_cast<WORD>(ReadLong(f, &I::get_BlockAlign));
    w.nChannels = static_cast<WORD>(ReadLong(f, &I::get_Channels));
    w.nSamplesPerSec = static_cast<DWORD>(ReadLong(f, &I::get_SampleRate));
    w.wBitsPerSample = static_cast<WORD>(ReadLong(f, &I::get_SampleSize));
    w.wFormatTag = static_cast<WORD>(ReadLong(f, &I::get_FormatTag));
    LONG extraCount = ReadLong(f, &I::get_ExtraDataSize);
    SAFEARRAY* array = nullptr;
    if (FAILED(f->get_ExtraData(&array))) array = nullptr;
    LONG elements = 0;
    VARTYPE vt = VT_EMPTY;
    bool usable = !array || (SafeArrayGetDim(array) == 1 &&
                             SUCCEEDED(SafeArrayGetVartype(array, &vt)) && vt == VT_UI1);
    if (usable && array) elements = static_cast<LONG>(array->rgsabound[0].cElements);
    bool accepted = usable && extraCount >= 0 && static_cast<ULONG>(extraCount) <= kMaxExtraBytes &&
                    ((extraCount == 0 && elements == 0) || extraCount == elements + 1);
    if (accepted && elements > 0) std::memcpy(record.extra, array->pvData, elements);
    if (array) SafeArrayDestroy(array);
    if (!accepted) return S_OK;
    w.cbSize = static_cast<WORD>(extraCount);
    m_compress.SetWaveFormat(record);
    return CopyFormatString();
}

STDMETHODIMP CTavlek3::SetFormatAudio(IUnknown* Format) {
    if (!Format) return S_OK;
    if (Held<IAudioFormat> wave; wave.From(Format)) return ApplyWaveFormatObject(wave.p);
    if (Held<IAudioFormatMP3> mp3; mp3.From(Format)) return SetFormatMP3Ex(mp3.p);
    if (Held<IAudioFormatAAC> aac; aac.From(Format)) return SetFormatAAC(aac.p);
    return S_OK;
}
