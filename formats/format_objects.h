// The format component's classes: holders of the properties a host sets to describe an
// output format. Their defaults are the converter's own defaults for the format, so an
// untouched object asks for what the converter would choose by itself.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <mmreg.h>

#include "QvTavlek3.h"
#include "module/com_base.h"
#include "module/dispatch.h"

namespace qvformats {

// Expands to a get/put pair for one LONG property, pasting Name into the method names. Because
// both are marked override, Name must match the interface's spelling or the class will not
// compile. The setter stores any value without a range check and touches no other member, so what
// a host writes is what it reads back.
#define QV_HOLD_LONG(Name, member)                                                                 \
    STDMETHODIMP get_##Name(LONG* pVal) override {                                                 \
        if (!pVal) return E_POINTER;                                                               \
        *pVal = member;                                                                            \
        return S_OK;                                                                               \
    }                                                                                              \
    STDMETHODIMP put_##Name(LONG newVal) override {                                                \
        member = newVal;                                                                           \
        return S_OK;                                                                               \
    }
// Booleans keep the value given (any non-zero value is true).
#define QV_HOLD_BOOL(Name, member)                                                                 \
    STDMETHODIMP get_##Name(VARIANT_BOOL* pVal) override {                                         \
        if (!pVal) return E_POINTER;                                                               \
        *pVal = member;                                                                            \
        return S_OK;                                                                               \
    }                                                                                              \
    STDMETHODIMP put_##Name(VARIANT_BOOL newVal) override {                                        \
        member = newVal;                                                                           \
        return S_OK;                                                                               \
    }

// A wave-format description: a PCM 44100 Hz stereo 16-bit header until set otherwise.
class CAudioFormat : public qvcom::CComObjectRoot,
                     public qvcom::IDispatchImpl<IAudioFormat>,
                     public qvcom::ISupportErrorInfoImpl<&IID_IAudioFormat> {
public:
    // NewDescription obtains its result by querying for IAudioFormat, so that entry is what lets
    // both GetAudioFormat methods hand out this class.
    QV_BEGIN_COM_MAP(CAudioFormat)
    QV_COM_INTERFACE_ENTRY(IAudioFormat)
    QV_COM_INTERFACE_ENTRY(IDispatch)
    QV_COM_INTERFACE_ENTRY(ISupportErrorInfo)
    QV_END_COM_MAP()

    ~CAudioFormat();

    // No field is derived from another: setting Channels to 1 leaves BlockAlign at 4 and
    // AvgBytesPerSec at 176400 until the host sets those too.
    QV_HOLD_LONG(FormatTag, m_tag)
    QV_HOLD_LONG(Channels, m_channels)
    QV_HOLD_LONG(SampleRate, m_rate)
    QV_HOLD_LONG(BlockAlign, m_blockAlign)
    QV_HOLD_LONG(AvgBytesPerSec, m_byteRate)
    QV_HOLD_LONG(SampleSize, m_bits)
    QV_HOLD_LONG(ExtraDataSize, m_extraSize)
    STDMETHODIMP get_ExtraData(SAFEARRAY** pVal) override;
    // The caller still owns newVal afterwards; passing null drops the stored bytes.
    STDMETHODIMP put_ExtraData(SAFEARRAY* newVal) override;
    // Menus and files are not offered on this platform: each reports that nothing was set.
    STDMETHODIMP SetFromQuickTimeMenu(VARIANT_BOOL* Result) override;
    STDMETHODIMP SetFromACMMenu(VARIANT_BOOL* Result) override;
    STDMETHODIMP SetFromFile(BSTR FileName, VARIANT_BOOL* Result) override;

    // Fills the object from a header's fields (no extra bytes).
    void Describe(LONG tag, LONG channels, LONG rate, LONG blockAlign, LONG byteRate, LONG bits);

private:
    LONG m_tag = WAVE_FORMAT_PCM;
    LONG m_channels = 2;
    LONG m_rate = 44100;
    // Agrees with the fields around it: 2 channels * 16 bits / 8 = 4, and 4 * 44100 = 176400 for
    // the byte rate. Changing one default means changing the others by hand.
    LONG m_blockAlign = 4;
    LONG m_byteRate = 176400;
    LONG m_bits = 16;
    LONG m_extraSize = 0;
    // Owned here: freed by the destructor, by Describe and when put_ExtraData replaces it.
    SAFEARRAY* m_extra = nullptr; // VT_UI1 vector or null for none
};

// Holds the layer III settings for a host. GetAudioFormat reads just five of them (m_vbrMethod,
// m_abrBitrate, m_bitrate, m_rate and m_channels); the others are stored and returned but leave
// the described header unchanged.
class CAudioFormatMP3 : public qvcom::CComObjectRoot,
                        public qvcom::IDispatchImpl<IAudioFormatMP3>,
                        public qvcom::ISupportErrorInfoImpl<&IID_IAudioFormatMP3> {
public:
    // IAudioFormat is absent because this object is not itself a header description; a host gets
    // one from GetAudioFormat.
    QV_BEGIN_COM_MAP(CAudioFormatMP3)
    QV_COM_INTERFACE_ENTRY(IAudioFormatMP3)
    QV_COM_INTERFACE_ENTRY(IDispatch)
    QV_COM_INTERFACE_ENTRY(ISupportErrorInfo)
    QV_END_COM_MAP()

    QV_HOLD_LONG(Preset, m_preset)
    QV_HOLD_LONG(AltPreset, m_altPreset)
    QV_HOLD_LONG(VbrBitrate, m_vbrBitrate)
    QV_HOLD_LONG(VbrQuality, m_vbrQuality)
    QV_HOLD_LONG(VbrCodingMethod, m_vbrMethod)
    QV_HOLD_LONG(AbrBitrate, m_abrBitrate)
    QV_HOLD_LONG(TypeStereo, m_typeStereo)
    QV_HOLD_LONG(EncoderQuality, m_encoderQuality)
    QV_HOLD_BOOL(WritingVBRHeader, m_writeVbrHeader)
    QV_HOLD_BOOL(BitReservoir, m_bitReservoir)
    QV_HOLD_BOOL(BlockTypeControl, m_blockTypeControl)
    QV_HOLD_BOOL(ShortBlocks, m_shortBlocks)
    QV_HOLD_LONG(Emphasis, m_emphasis)
    QV_HOLD_BOOL(StrictISOCompliance, m_strictIso)
    QV_HOLD_BOOL(StrictlyEnforceMinBitrate, m_enforceMinimum)
    QV_HOLD_LONG(ATHControlMode, m_athMode)
    QV_HOLD_LONG(LowPassFrequency, m_lowPass)
    QV_HOLD_LONG(HighPassFrequency, m_highPass)
    QV_HOLD_LONG(LowPassWidth, m_lowPassWidth)
    QV_HOLD_LONG(HighPassWidth, m_highPassWidth)
    QV_HOLD_BOOL(ErrorProtection, m_errorProtection)
    QV_HOLD_LONG(SampleRate, m_rate)
    QV_HOLD_LONG(Channels, m_channels)
    QV_HOLD_LONG(Bitrate, m_bitrate)
    // A new IAudioFormat with the MPEG layer III header these settings lead to.
    STDMETHODIMP GetAudioFormat(IAudioFormat** Format) override;

private:
    LONG m_preset = 0;
    LONG m_altPreset = 0;
    LONG m_vbrBitrate = 192;
    LONG m_vbrQuality = 7;
    // Only the value 4 matters to GetAudioFormat, which then uses m_abrBitrate; the default of -1
    // leads to m_bitrate.
    LONG m_vbrMethod = -1;
    LONG m_abrBitrate = 128;
    LONG m_typeStereo = 1;
    LONG m_encoderQuality = 5;
    // VARIANT_TRUE is -1, not 1, so test these flags against VARIANT_FALSE: a host may have stored
    // some other non-zero value.
    VARIANT_BOOL m_writeVbrHeader = VARIANT_TRUE;
    VARIANT_BOOL m_bitReservoir = VARIANT_TRUE;
    VARIANT_BOOL m_blockTypeControl = VARIANT_FALSE;
    VARIANT_BOOL m_shortBlocks = VARIANT_TRUE;
    LONG m_emphasis = 0;
    VARIANT_BOOL m_strictIso = VARIANT_FALSE;
    VARIANT_BOOL m_enforceMinimum = VARIANT_FALSE;
    LONG m_athMode = 0;
    LONG m_lowPass = -1;
    LONG m_highPass = -1;
    LONG m_lowPassWidth = 0;
    LONG m_highPassWidth = 0;
    VARIANT_BOOL m_errorProtection = VARIANT_FALSE;
    LONG m_rate = 44100;
    LONG m_channels = 2;
    // In kbit/s; GetAudioFormat multiplies it by 125 to get bytes per second.
    LONG m_bitrate = 128;
};

// Holds the AAC settings for a host. Only the rate, channel count and bitrate reach the header
// made by GetAudioFormat, which sets tag 0xA106, block align 1 and 16 bits itself.
class CAudioFormatAAC : public qvcom::CComObjectRoot,
                        public qvcom::IDispatchImpl<IAudioFormatAAC>,
                        public qvcom::ISupportErrorInfoImpl<&IID_IAudioFormatAAC> {
public:
    QV_BEGIN_COM_MAP(CAudioFormatAAC)
    QV_COM_INTERFACE_ENTRY(IAudioFormatAAC)
    QV_COM_INTERFACE_ENTRY(IDispatch)
    QV_COM_INTERFACE_ENTRY(ISupportErrorInfo)
    QV_END_COM_MAP()

    QV_HOLD_LONG(ChannelsMask, m_mask)
    QV_HOLD_LONG(SampleRate, m_rate)
    QV_HOLD_LONG(Channels, m_channels)
    QV_HOLD_LONG(Bitrate, m_bitrate)
    QV_HOLD_LONG(Quality, m_quality)
    QV_HOLD_LONG(BandWidth, m_bandWidth)
    QV_HOLD_BOOL(TNS, m_tns)
    QV_HOLD_BOOL(LFE, m_lfe)
    QV_HOLD_LONG(type, m_objectType)
    // A new IAudioFormat with the AAC header these settings lead to.
    STDMETHODIMP GetAudioFormat(IAudioFormat** Format) override;

private:
    // Kept apart from m_channels: setting one does not adjust the other.
    LONG m_mask = 3;
    LONG m_rate = 44100;
    LONG m_channels = 2;
    // In kbit/s, and the sole source of the described byte rate: 192 here becomes 192 * 125 =
    // 24000 bytes per second.
    LONG m_bitrate = 128;
    LONG m_quality = 100;
    LONG m_bandWidth = -1;
    VARIANT_BOOL m_tns = VARIANT_FALSE;
    VARIANT_BOOL m_lfe = VARIANT_FALSE;
    // AacEncoderSettings numbers its object types 1 Main, 2 LC, 3 SSR, 4 LTP and has the same
    // default; no value is refused here.
    LONG m_objectType = 1;
};

#undef QV_HOLD_LONG
#undef QV_HOLD_BOOL

// The three creators pass their arguments straight to CreateComObject for their class. As usual in
// COM, outer is the aggregating object or null, and a successful call gives the caller a reference
// to release.
HRESULT CreateAudioFormat(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateAudioFormatMP3(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateAudioFormatAAC(IUnknown* outer, REFIID iid, void** object);

} // namespace qvformats
