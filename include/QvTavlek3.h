// QvTavlek3: the host-facing interfaces of the audio conversion component.
//
// A host creates a converter (class Tavlek3, interface ITavlek3) from the module
// libQvTavlek3.so through DllGetClassObject (or CoCreateInstance once the module is
// registered), sets the output format with a SetFormat... method, calls InitConverter with a
// codec type number and pushes the stream through ConvertArray. Every array is a
// one-dimensional VT_UI1 SAFEARRAY holding a wave-format header (WAVEFORMATEX plus its extra
// bytes) followed by payload; an empty or header-only input array ends the stream.
#pragma once

#include <windows.h>
#include <ole2.h>

// The interfaces name one another only through pointers, so these incomplete types are enough for
// a signature and the definitions below may come in any order.
struct IAudioInfo;
struct IAudioFormat;
struct IAudioFormatMP3;
struct IAudioFormatAAC;

// Codec type numbers accepted by InitConverter.
enum Tavlek3CodecType : LONG {
    // The numbers cross a binary boundary as a plain LONG, so a host that is already built keeps
    // sending the old ones: do not renumber an entry. The sequence has gaps, for example 11, 13,
    // 24 and 26 to 29, so code must not loop from the first to the last value as if each number
    // were a codec.
    TAVLEK3_ACM = 1,
    TAVLEK3_MP3 = 2,
    TAVLEK3_MPEG = 3,
    TAVLEK3_OGG_VORBIS = 4,
    TAVLEK3_VOX = 5,
    TAVLEK3_G721 = 6,
    TAVLEK3_G723 = 7,
    TAVLEK3_G726 = 8,
    TAVLEK3_G723_1 = 9,
    TAVLEK3_G729 = 10,
    TAVLEK3_MUSEPACK = 12,
    TAVLEK3_AC3 = 14,
    TAVLEK3_MSADPCM = 15,
    TAVLEK3_IMAADPCM = 16,
    TAVLEK3_ALAW = 17,
    TAVLEK3_ULAW = 18,
    TAVLEK3_GSM = 19,
    TAVLEK3_PCM = 20,
    TAVLEK3_DTS = 21,
    TAVLEK3_AAC = 22,
    TAVLEK3_AMR = 23,
    TAVLEK3_QCELP = 25,
    TAVLEK3_QUICKTIME = 30,
    TAVLEK3_FLAC = 36,
    TAVLEK3_LPCM = 43,
};

// Error codes; the thread's IErrorInfo carries the text.
constexpr HRESULT TAVLEK3_E_MEMORY = static_cast<HRESULT>(0x80040302);     // "Memory error."
// In an HRESULT the top bit marks failure and the low 16 bits hold the code: 0x80040304 is a
// failure of facility 4 (FACILITY_ITF) with code 0x0304, so FAILED() is true for it. The literal
// is too large for a signed 32-bit integer, hence the cast.
constexpr HRESULT TAVLEK3_E_FILEFORMAT = static_cast<HRESULT>(0x80040304); // "File format error."
constexpr HRESULT TAVLEK3_E_UNSUPPORTED =
    static_cast<HRESULT>(0x80040306); // "Audio format unsupported."
// Not the same value as the system's E_INVALIDARG, so a test for one misses the other. When a
// member fails with such a code under DispatchInvoke, the caller gets DISP_E_EXCEPTION back and
// finds the code in EXCEPINFO::scode.
constexpr HRESULT TAVLEK3_E_INVALIDARG = static_cast<HRESULT>(0x80040308); // "Invalid argument."
constexpr HRESULT TAVLEK3_E_NOTINSTALLED =
    static_cast<HRESULT>(0x80040309); // "Control not installed."

// Stream information: one view of the output stream (ITavlek3::AudioInfo) and one of the
// input stream (ITavlek3::AudioInfoInput).
struct IAudioInfo : IDispatch {
    // Declaration order is the binary contract. IUnknown takes vtable slots 0 to 2 and IDispatch 3
    // to 6, so get_ChannelsMask is slot 7 and get_Position slot 19. Inserting, removing or
    // reordering a method makes hosts that are already built call the wrong one; the same holds
    // for the other interfaces here.
    STDMETHOD(get_ChannelsMask)(LONG* pVal) PURE;
    STDMETHOD(get_SampleRate)(LONG* pVal) PURE;
    STDMETHOD(get_Bitrate)(LONG* pVal) PURE;
    // The value's type is known only at run time: read vt before touching a union member, and
    // release the VARIANT with VariantClear.
    STDMETHOD(get_Duration)(VARIANT* pVal) PURE;
    STDMETHOD(get_Samples)(VARIANT* pVal) PURE;
    STDMETHOD(get_Channels)(LONG* pVal) PURE;
    STDMETHOD(get_SampleSize)(LONG* pVal) PURE;
    STDMETHOD(get_FormatTag)(LONG* pVal) PURE;
    // By the COM rule for returned strings the caller owns the BSTR and frees it with
    // SysFreeString.
    STDMETHOD(get_FormatString)(BSTR* pVal) PURE;
    STDMETHOD(get_BlockAlign)(LONG* pVal) PURE;
    STDMETHOD(get_CompressRate)(DOUBLE* pVal) PURE;
    STDMETHOD(get_Size)(VARIANT* pVal) PURE;
    STDMETHOD(get_Position)(VARIANT* pVal) PURE;

protected:
    // Protected, so that deleting through an interface pointer does not compile: an object ends
    // through Release. It is not virtual because a virtual destructor would add vtable entries
    // that COM callers know nothing about.
    ~IAudioInfo() = default;
};

// A wave-format description, implemented by the format component.
struct IAudioFormat : IDispatch {
    // Values travel as LONG, but the tag, channel, block-align, bits-per-sample and extra-size
    // fields of WAVEFORMATEX are 16-bit words, so a number above 65,535 cannot survive the step
    // into that header.
    STDMETHOD(get_FormatTag)(LONG* pVal) PURE;
    STDMETHOD(put_FormatTag)(LONG newVal) PURE;
    STDMETHOD(get_Channels)(LONG* pVal) PURE;
    STDMETHOD(put_Channels)(LONG newVal) PURE;
    STDMETHOD(get_SampleRate)(LONG* pVal) PURE;
    STDMETHOD(put_SampleRate)(LONG newVal) PURE;
    STDMETHOD(get_BlockAlign)(LONG* pVal) PURE;
    STDMETHOD(put_BlockAlign)(LONG newVal) PURE;
    STDMETHOD(get_AvgBytesPerSec)(LONG* pVal) PURE;
    STDMETHOD(put_AvgBytesPerSec)(LONG newVal) PURE;
    STDMETHOD(get_SampleSize)(LONG* pVal) PURE;
    STDMETHOD(put_SampleSize)(LONG newVal) PURE;
    STDMETHOD(get_ExtraDataSize)(LONG* pVal) PURE;
    STDMETHOD(put_ExtraDataSize)(LONG newVal) PURE;
    // The getter hands out an array that the caller destroys, by the usual COM rule; the setter
    // takes a plain pointer, so its array stays the caller's.
    STDMETHOD(get_ExtraData)(SAFEARRAY** pVal) PURE;
    STDMETHOD(put_ExtraData)(SAFEARRAY* newVal) PURE;
    // The HRESULT and *Result are separate answers: look at *Result only after the call itself has
    // succeeded.
    STDMETHOD(SetFromQuickTimeMenu)(VARIANT_BOOL* Result) PURE;
    STDMETHOD(SetFromACMMenu)(VARIANT_BOOL* Result) PURE;
    STDMETHOD(SetFromFile)(BSTR FileName, VARIANT_BOOL* Result) PURE;

protected:
    ~IAudioFormat() = default;
};

// MP3 encoder settings, implemented by the format component.
struct IAudioFormatMP3 : IDispatch {
    STDMETHOD(get_Preset)(LONG* pVal) PURE;
    STDMETHOD(put_Preset)(LONG newVal) PURE;
    STDMETHOD(get_AltPreset)(LONG* pVal) PURE;
    STDMETHOD(put_AltPreset)(LONG newVal) PURE;
    STDMETHOD(get_VbrBitrate)(LONG* pVal) PURE;
    STDMETHOD(put_VbrBitrate)(LONG newVal) PURE;
    STDMETHOD(get_VbrQuality)(LONG* pVal) PURE;
    STDMETHOD(put_VbrQuality)(LONG newVal) PURE;
    STDMETHOD(get_VbrCodingMethod)(LONG* pVal) PURE;
    STDMETHOD(put_VbrCodingMethod)(LONG newVal) PURE;
    STDMETHOD(get_AbrBitrate)(LONG* pVal) PURE;
    STDMETHOD(put_AbrBitrate)(LONG newVal) PURE;
    STDMETHOD(get_TypeStereo)(LONG* pVal) PURE;
    STDMETHOD(put_TypeStereo)(LONG newVal) PURE;
    STDMETHOD(get_EncoderQuality)(LONG* pVal) PURE;
    STDMETHOD(put_EncoderQuality)(LONG newVal) PURE;
    // VARIANT_BOOL is a 16-bit integer whose true value is -1. Pass VARIANT_TRUE, because a C++
    // true arrives as 1 and fails a comparison with VARIANT_TRUE.
    STDMETHOD(get_WritingVBRHeader)(VARIANT_BOOL* pVal) PURE;
    STDMETHOD(put_WritingVBRHeader)(VARIANT_BOOL newVal) PURE;
    STDMETHOD(get_BitReservoir)(VARIANT_BOOL* pVal) PURE;
    STDMETHOD(put_BitReservoir)(VARIANT_BOOL newVal) PURE;
    STDMETHOD(get_BlockTypeControl)(VARIANT_BOOL* pVal) PURE;
    STDMETHOD(put_BlockTypeControl)(VARIANT_BOOL newVal) PURE;
    STDMETHOD(get_ShortBlocks)(VARIANT_BOOL* pVal) PURE;
    STDMETHOD(put_ShortBlocks)(VARIANT_BOOL newVal) PURE;
    STDMETHOD(get_Emphasis)(LONG* pVal) PURE;
    STDMETHOD(put_Emphasis)(LONG newVal) PURE;
    STDMETHOD(get_StrictISOCompliance)(VARIANT_BOOL* pVal) PURE;
    STDMETHOD(put_StrictISOCompliance)(VARIANT_BOOL newVal) PURE;
    STDMETHOD(get_StrictlyEnforceMinBitrate)(VARIANT_BOOL* pVal) PURE;
    STDMETHOD(put_StrictlyEnforceMinBitrate)(VARIANT_BOOL newVal) PURE;
    STDMETHOD(get_ATHControlMode)(LONG* pVal) PURE;
    STDMETHOD(put_ATHControlMode)(LONG newVal) PURE;
    STDMETHOD(get_LowPassFrequency)(LONG* pVal) PURE;
    STDMETHOD(put_LowPassFrequency)(LONG newVal) PURE;
    STDMETHOD(get_HighPassFrequency)(LONG* pVal) PURE;
    STDMETHOD(put_HighPassFrequency)(LONG newVal) PURE;
    STDMETHOD(get_LowPassWidth)(LONG* pVal) PURE;
    STDMETHOD(put_LowPassWidth)(LONG newVal) PURE;
    STDMETHOD(get_HighPassWidth)(LONG* pVal) PURE;
    STDMETHOD(put_HighPassWidth)(LONG newVal) PURE;
    STDMETHOD(get_ErrorProtection)(VARIANT_BOOL* pVal) PURE;
    STDMETHOD(put_ErrorProtection)(VARIANT_BOOL newVal) PURE;
    STDMETHOD(get_SampleRate)(LONG* pVal) PURE;
    STDMETHOD(put_SampleRate)(LONG newVal) PURE;
    STDMETHOD(get_Channels)(LONG* pVal) PURE;
    STDMETHOD(put_Channels)(LONG newVal) PURE;
    STDMETHOD(get_Bitrate)(LONG* pVal) PURE;
    STDMETHOD(put_Bitrate)(LONG newVal) PURE;
    // Returns an interface pointer through Format; under COM rules it carries a reference that the
    // caller must release.
    STDMETHOD(GetAudioFormat)(IAudioFormat** Format) PURE;

protected:
    ~IAudioFormatMP3() = default;
};

// AAC encoder settings, implemented by the format component.
struct IAudioFormatAAC : IDispatch {
    STDMETHOD(get_ChannelsMask)(LONG* pVal) PURE;
    STDMETHOD(put_ChannelsMask)(LONG newVal) PURE;
    STDMETHOD(get_SampleRate)(LONG* pVal) PURE;
    STDMETHOD(put_SampleRate)(LONG newVal) PURE;
    STDMETHOD(get_Channels)(LONG* pVal) PURE;
    STDMETHOD(put_Channels)(LONG newVal) PURE;
    STDMETHOD(get_Bitrate)(LONG* pVal) PURE;
    STDMETHOD(put_Bitrate)(LONG newVal) PURE;
    STDMETHOD(get_Quality)(LONG* pVal) PURE;
    STDMETHOD(put_Quality)(LONG newVal) PURE;
    STDMETHOD(get_BandWidth)(LONG* pVal) PURE;
    STDMETHOD(put_BandWidth)(LONG newVal) PURE;
    STDMETHOD(get_TNS)(VARIANT_BOOL* pVal) PURE;
    STDMETHOD(put_TNS)(VARIANT_BOOL newVal) PURE;
    STDMETHOD(get_LFE)(VARIANT_BOOL* pVal) PURE;
    STDMETHOD(put_LFE)(VARIANT_BOOL newVal) PURE;
    STDMETHOD(get_type)(LONG* pVal) PURE;
    STDMETHOD(put_type)(LONG newVal) PURE;
    STDMETHOD(GetAudioFormat)(IAudioFormat** Format) PURE;

protected:
    ~IAudioFormatAAC() = default;
};

// The converter.
struct ITavlek3 : IDispatch {
    STDMETHOD(get_AudioInfoInput)(IAudioInfo** pVal) PURE;
    // The parameter is a LONG and not the enum, so the compiler stops no value: numbers from the
    // gaps in Tavlek3CodecType can arrive here too.
    STDMETHOD(InitConverter)(LONG type) PURE;
    // Both parameters are addresses of array pointers, so the method can replace a whole array and
    // not just change its bytes. Keep no copy of either pointer across the call.
    STDMETHOD(ConvertArray)(SAFEARRAY** ArrayInp, SAFEARRAY** ArrayOut) PURE;
    STDMETHOD(get_FormatString)(BSTR* pVal) PURE;
    STDMETHOD(get_Status)(LONG* pVal) PURE;
    STDMETHOD(SetFormatPCM)
    (LONG SampleRate, LONG Channels, LONG SampleSize, LONG ChannelsMask) PURE;
    STDMETHOD(SetFormatGSM)(LONG SampleRate) PURE;
    STDMETHOD(SetFormatMSADPCM)(LONG SampleRate, LONG Channels) PURE;
    STDMETHOD(SetFormatIMAADPCM)(LONG SampleRate, LONG Channels, LONG Platform) PURE;
    STDMETHOD(SetFormatALAW)(LONG SampleRate, LONG Channels) PURE;
    STDMETHOD(SetFormatULAW)(LONG SampleRate, LONG Channels) PURE;
    STDMETHOD(SetFormatDSP)() PURE;
    // Six LONGs in a row: here channels come second and the bitrate third.
    STDMETHOD(SetFormatOggVorbis)
    (LONG SampleRate, LONG Channels, LONG Bitrate, LONG MinBitrate, LONG MaxBitrate,
     LONG Quality) PURE;
    STDMETHOD(SetFormatG721)(LONG SampleRate) PURE;
    STDMETHOD(SetFormatG723)(LONG SampleRate, LONG SampleSize) PURE;
    STDMETHOD(SetFormatG726)(LONG SampleRate, LONG SampleSize) PURE;
    STDMETHOD(SetFormatG729)(LONG SampleRate) PURE;
    STDMETHOD(SetFormatVOX)(LONG SampleRate) PURE;
    // The bitrate comes before the channels here and in SetFormatMP3 and SetFormatAC3, the reverse
    // of SetFormatOggVorbis. All are LONG, so swapped arguments compile without complaint.
    STDMETHOD(SetFormatMP2)(LONG SampleRate, LONG Bitrate, LONG Channels) PURE;
    STDMETHOD(SetFormatMP3)(LONG SampleRate, LONG Bitrate, LONG Channels) PURE;
    STDMETHOD(SetFormatMP3Ex)(IAudioFormatMP3* Format) PURE;
    // Quality is a FLOAT here, so it can carry a fraction, while SetFormatOggVorbis takes a whole
    // number under the same name.
    STDMETHOD(SetFormatMPC)(LONG SampleRate, LONG Channels, FLOAT Quality) PURE;
    STDMETHOD(SetFormatAC3)(LONG SampleRate, LONG Bitrate, LONG Channels, LONG ChannelsMask) PURE;
    STDMETHOD(SetFormatAAC)(IAudioFormatAAC* Format) PURE;
    STDMETHOD(SetFormatAMR)(LONG SampleRate, LONG Mode) PURE;
    // Takes IUnknown, so the compiler accepts any COM object; whether it offers a usable interface
    // shows only through QueryInterface at run time.
    STDMETHOD(SetFormatAudio)(IUnknown* Format) PURE;
    STDMETHOD(get_AudioInfo)(IAudioInfo** pVal) PURE;
    STDMETHOD(get_qtFormatEnabled)(VARIANT_BOOL* pVal) PURE;
    STDMETHOD(put_qtFormatEnabled)(VARIANT_BOOL newVal) PURE;
    STDMETHOD(get_VariantTypeRangeMode)(LONG* pVal) PURE;
    STDMETHOD(put_VariantTypeRangeMode)(LONG newVal) PURE;
    // Both arguments are passed by value and stay the caller's to free; an implementation that
    // wants to keep the value needs its own copy.
    STDMETHOD(SetAddParam)(BSTR ParamName, VARIANT ParamValue) PURE;
    STDMETHOD(GetAddParam)(BSTR ParamName, VARIANT* pVal) PURE;

protected:
    ~ITavlek3() = default;
};

// Identifiers, fixed for all versions of the component.
QV_DEFINE_IID(ITavlek3, 0xa93aff7f, 0x5969, 0x47ff, 0xbf, 0xba, 0xd9, 0xa3, 0x61, 0xe9, 0xec, 0xda);
// Interfaces are found by comparing these numbers, as InternalQueryInterface does. If one digit
// differs between host and module, the build still succeeds and the query ends in E_NOINTERFACE.
QV_DEFINE_IID(IAudioInfo, 0x1a04b30a, 0xce05, 0x4cb3, 0x96, 0x21, 0x1d, 0x7f, 0x9a, 0x1a, 0xc8,
              0x71);
QV_DEFINE_IID(IAudioFormat, 0x4e616a6e, 0x582b, 0x43b5, 0xae, 0x0c, 0x3b, 0xc9, 0xc2, 0xfc, 0x29,
              0x45);
QV_DEFINE_IID(IAudioFormatMP3, 0xa3136d7f, 0xefa4, 0x440d, 0x9c, 0xd1, 0x10, 0x69, 0x9f, 0x4e, 0x15,
              0x2e);
QV_DEFINE_IID(IAudioFormatAAC, 0x815ab5a0, 0xe6d8, 0x4a10, 0x91, 0x9b, 0x05, 0xe4, 0x46, 0x2c, 0x0a,
              0x0a);

// A CLSID says which class to create, an IID which interface to ask it for; creation calls take
// both. Being inline, the constants can sit in a header that several source files include.
inline constexpr CLSID CLSID_Tavlek3 = {
    0xdc9778aa, 0x3ee8, 0x42ed, {0x9b, 0xd8, 0x1f, 0x7d, 0x1b, 0xca, 0x9c, 0xee}};
inline constexpr CLSID CLSID_AudioInfo = {
    0xb1201963, 0x0c05, 0x4df4, {0x80, 0x67, 0x2d, 0xae, 0x8b, 0x51, 0xbb, 0x65}};
// Identifies the type library, and the next constant the application entry; neither is a class
// that can be created.
inline constexpr GUID LIBID_QvTavlek3Lib = {
    0xfcded0c1, 0xa6b2, 0x40b5, {0x91, 0x9b, 0xc7, 0x41, 0xfa, 0x2c, 0xe4, 0x70}};
inline constexpr GUID APPID_QvTavlek3 = {
    0xed3e68f5, 0x10d8, 0x4613, {0xbf, 0xe4, 0x5a, 0x89, 0x62, 0x9a, 0x50, 0x05}};

// The format component (libQvTavlek3Formats.so): creatable holders of format settings that a
// host fills and hands to SetFormatMP3Ex, SetFormatAAC or SetFormatAudio. SetFormatMP3
// creates an AudioFormatMP3 object itself, so the component must be registered for it.
inline constexpr CLSID CLSID_AudioFormatMP3 = {
    0xd6024972, 0x435f, 0x4933, {0x85, 0xe1, 0x6a, 0xc9, 0x4b, 0xc6, 0xd5, 0x06}};
inline constexpr CLSID CLSID_AudioFormatAAC = {
    0x336c2508, 0xc6f0, 0x4297, {0xa9, 0x1f, 0xca, 0x7b, 0x46, 0x01, 0x99, 0x3c}};
inline constexpr CLSID CLSID_AudioFormat = {
    0x4123d007, 0xe205, 0x4178, {0xb7, 0x94, 0x83, 0x45, 0x77, 0xec, 0x29, 0x50}};

// Entry points of the module (resolve them with dlsym when loading it at run time).
extern "C" {
// C linkage keeps the exported names unmangled, which a dlsym lookup by plain name depends on. By
// COM convention S_OK here means that the module may be unloaded and S_FALSE that it is still in
// use.
HRESULT DllCanUnloadNow();
// Yields the class factory and not an instance: riid is normally IID_IClassFactory, and the object
// comes from the factory's CreateInstance.
HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object);
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}
