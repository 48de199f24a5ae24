// Option keys: named settings a host passes with SetAddParam and facts it reads back with
// GetAddParam. Names match exactly (case-sensitive); a name that is no key changes nothing.
//
// Values are read from the VARIANT's data bytes whatever its type tag, as hosts rely on:
// a flag is the low 16 bits (not 0: true), a number the low 32 bits, a pair the 64 bits
// (high and low halves). The one text key takes a VT_BSTR only: any other VARIANT carries
// no string and is ignored.
#include <qvtext.h>

#include <algorithm>
#include <string>

#include "codecs/aac/aac_slots.h"
#include "codecs/mpeg/mp2_encoder_slot.h"
#include "codecs/mpeg/mp3_encoder_slot.h"
#include "front/errors.h"
#include "front/tavlek3.h"

namespace {

bool Flag(const VARIANT& v) {
    return v.iVal != 0;
}
LONG Number(const VARIANT& v) {
    return v.lVal;
}
DWORD High(const VARIANT& v) {
    return static_cast<DWORD>(v.ullVal >> 32);
}
DWORD Low(const VARIANT& v) {
    return static_cast<DWORD>(v.ullVal & 0xFFFFFFFFu);
}

// A gain key's low half is the gain in dB plus 92. Far beyond what a speaker can take, the
// gain would overflow into infinity (and the mix into NaN): it is bounded to +-kMaxGainDb.
constexpr LONGLONG kMaxGainDb = 200;
LONG GainDb(DWORD low) {
    const LONGLONG db = static_cast<LONGLONG>(static_cast<LONG>(low)) - 92;
    return static_cast<LONG>(std::clamp(db, -kMaxGainDb, kMaxGainDb));
}

// Speakers named by a mask, as indices into the per-speaker settings.
template <class F> void ForSpeakers(DWORD mask, F apply) {
    for (int bit = 0; bit < kSpeakerCount; ++bit)
        if (mask & (1u << bit)) apply(bit);
}

} // namespace

HRESULT CTavlek3::ApplyEncoderKey(const char16_t* key, const VARIANT& v) {
    std::u16string_view k = key;
    if (k == u"WriteAncilMP2") {
        m_compress.Encoder<CMp2EncoderSlot>().SetAncillary(v.iVal);
    } else if (k == u"WriteADTSHeaderAAC") {
        m_compress.Encoder<CAacEncoderSlot>().Settings().Adts = Flag(v) ? 1 : 0;
    } else if (k == u"MinimumSamplesCompression") {
        m_compress.Encoder<CMp3EncoderSlot>().Settings().MinimumSamples = Number(v);
    } else if (k == u"WriteMpeg3VbrHeader") {
        if (v.vt == VT_BSTR && v.bstrVal)
            m_compress.Encoder<CMp3EncoderSlot>().WriteVbrHeader(
                qvtext::BstrToUtf8(v.bstrVal).c_str()); // the ANSI code page is UTF-8 here
    } else if (k == u"AACChannelsMask") {
        m_compress.Encoder<CAacEncoderSlot>().Settings().ChannelMask =
            static_cast<DWORD>(Number(v));
        m_compress.BuildFormatString(CodecType::Aac);
        return CopyFormatString();
    }
    return S_OK;
}

void CTavlek3::ApplyChainKey(const char16_t* key, const VARIANT& v) {
    std::u16string_view k = key;
    PCM_CODEC::CPcmConvert& chain = m_decompress.Chain();
    ChainOptions& o = m_options;
    if (k == u"ChannelsConfigDelayEnabled") {
        o.delayEnabled = Flag(v);
        chain.SetChannelsConfigDelayEnabled(o.delayEnabled);
    } else if (k == u"ChannelsConfigDelayTime") {
        DWORD mask = High(v);
        double ms = static_cast<double>(Low(v));
        ForSpeakers(mask, [&](int s) { o.delayMs[s] = ms; });
        chain.SetChannelsConfigDelayTime(mask, ms);
    } else if (k == u"ChannelsConfigDelayPreset") {
        o.delayPreset = Number(v);
        o.delayEnabled = o.delayPreset != 0;
        chain.SetChannelsConfigDelayPreset(o.delayPreset);
    } else if (k == u"ChannelsConfigLFEFrequency") {
        o.lfeFrequency = Number(v);
        chain.SetChannelsConfigLFEFrequency(o.lfeFrequency);
    } else if (k == u"ChannelsConfigDbGain") {
        DWORD mask = High(v);
        LONG db = GainDb(Low(v));
        ForSpeakers(mask, [&](int s) { o.gainDb[s] = db; });
        chain.SetChannelsConfigDbGain(mask, db);
    } else if (k == u"ChannelsConfigDbGainPreset") {
        o.gainPreset = Number(v);
        chain.SetChannelsConfigDbGainPreset(o.gainPreset);
    } else if (k == u"ChannelsConfigDbGainEnabled") {
        // The flag is handed on but only loads gain preset 0: every speaker at 0 dB.
        bool flag = Flag(v);
        o.gainPreset = 0;
        o.gainDb.fill(0);
        chain.SetChannelsConfigDbGainEnabled(flag);
    } else if (k == u"ChannelsConfigReverbEnabled") {
        o.reverbEnabled = Flag(v);
        chain.SetChannelsConfigReverbEnabled(o.reverbEnabled);
    } else if (k == u"ChannelsConfigReverbPreset") {
        o.reverbPreset = Number(v);
        o.reverbEnabled = o.reverbPreset != 0;
        chain.SetChannelsConfigReverbPreset(o.reverbPreset);
    } else if (k == u"ChannelsConfigAsIsEnabled") {
        o.asIs = Flag(v);
        chain.SetChannelsConfigAsIsEnabled(o.asIs);
    } else if (k == u"HighQualityResampling") {
        o.highQualityResampling = Flag(v);
        chain.SetHighQualityResampling(o.highQualityResampling);
    } else if (k == u"DitheringEnabled") {
        o.dithering = Flag(v);
        chain.SetDitheringEnabled(o.dithering);
    } else if (k == u"DitheringType") {
        // n - 1 selects the generator: the lowest LONG has no predecessor.
        o.ditheringType = std::max<LONG>(Number(v), -0x7FFFFFFF);
        chain.SetDitheringType(o.ditheringType);
    } else if (k == u"DitheringNoiseShapingEnabled") {
        o.noiseShaping = Flag(v);
        chain.SetDitheringNoiseShapingEnabled(o.noiseShaping);
    } else if (k == u"DitheringNoiseShapingType") {
        o.noiseShapingType = Number(v);
        chain.SetDitheringNoiseShapingType(o.noiseShapingType);
    } else if (k == u"CalibratePosition") {
        o.calibrateX = static_cast<LONG>(High(v));
        o.calibrateY = static_cast<LONG>(Low(v));
        chain.SetCalibratePosition(o.calibrateX, o.calibrateY);
    } else if (k == u"RoomWidthHeight") {
        o.roomWidth = static_cast<LONG>(High(v));
        o.roomHeight = static_cast<LONG>(Low(v));
        chain.SetRoomWidthHeight(o.roomWidth, o.roomHeight);
    }
}

STDMETHODIMP CTavlek3::SetAddParam(BSTR ParamName, VARIANT ParamValue) {
    if (!ParamName) return S_OK; // a null name matches no key
    // The name up to its first NUL character.
    std::u16string name(ParamName);
    for (const char16_t* key : kEncoderKeys)
        if (name == key) ApplyEncoderKey(key, ParamValue);
    // Both LFE keys set the one LFE flag, once.
    if (name == u"LFERedirectEnabled" || name == u"ChannelsConfigLFEEnabled") {
        m_options.lfeRedirect = Flag(ParamValue);
        m_decompress.Chain().SetLFERedirectEnabled(m_options.lfeRedirect);
    }
    for (const char16_t* key : kChainKeys)
        if (name == key) ApplyChainKey(key, ParamValue);
    // The description copy of the AAC mask key may run out of memory: the key stays applied.
    if (name == u"AACChannelsMask") return ApplyEncoderKey(u"AACChannelsMask", ParamValue);
    return S_OK;
}

STDMETHODIMP CTavlek3::GetAddParam(BSTR ParamName, VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    if (!ParamName) return S_OK;
    std::u16string name(ParamName);
    const DecoderFormat& d = m_decompress.Output();
    const PCM_CODEC::CPcmConvert& chain = m_decompress.Chain();
    auto integer = [pVal](LONG value) {
        pVal->vt = VT_I4;
        pVal->lVal = value;
    };
    if (name == u"InputArraySampleRate") integer(d.rate);
    if (name == u"InputArraySampleSize") integer(d.bits);
    if (name == u"InputArrayChannels") integer(chain.InputFormat().nChannels);
    if (name == u"InputArrayChannelsMask") integer(static_cast<LONG>(chain.InputMask()));
    if (name == u"InputArrayChannelsPreset")
        integer(ChannelsToPreset(chain.InputFormat().nChannels));
    if (name == u"InputArrayBitrate") integer(d.bitrate);
    if (name == u"InputArrayFormatString") {
        BSTR source = m_decompress.InputName();
        BSTR copy = source ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source),
                                                   SysStringByteLen(source))
                           : nullptr;
        if (source && !copy) return E_OUTOFMEMORY;
        pVal->vt = VT_BSTR;
        pVal->bstrVal = copy;
    }
    return S_OK;
}
