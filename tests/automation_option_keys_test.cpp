// Option keys: exact names, values read from the VARIANT's data bytes, and their effects as
// the converter records them, in its format string and through GetAddParam.
#include <gtest/gtest.h>
#include <qvtext.h>

#include <fstream>
#include <functional>

#include "front/tavlek3.h"
#include "support/slot_access.h"
#include "support/converter_fixture.h"

namespace {

// Sends option keys to a converter through SetAddParam and checks the state they leave behind.
// Bits, Bool and Pair build the VARIANT values, and the OptionKeys fixture owns the converter that
// a test's calls share. Results are read in three ways: from the concrete CTavlek3 behind the
// interface, from the format string and through GetAddParam. The HRESULT alone proves little,
// because keys that are ignored also return S_OK, so the tests look at settings before and after a
// call.
VARIANT Bits(VARTYPE vt, ULONGLONG bits) {
    VARIANT v{};
    v.vt = vt;
    v.ullVal = bits;
    return v;
}
// VARIANT_TRUE is -1, so "on" sets all 16 bits of boolVal; the zeroed VARIANT keeps the bits above
// them clear.
VARIANT Bool(bool on) {
    VARIANT v{};
    v.vt = VT_BOOL;
    v.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
// Packs two 32-bit numbers into one VT_I8, the first in the upper half: Pair(0x30, 20) gives
// 0x0000003000000014. The cast must come before the shift, since shifting a 32-bit DWORD by 32 is
// undefined.
VARIANT Pair(DWORD high, DWORD low) {
    return Bits(VT_I8, static_cast<ULONGLONG>(high) << 32 | low);
}

// GoogleTest builds a new fixture for each test, so settings do not leak from one test to the
// next, but they do add up inside one test.
class OptionKeys : public ::testing::Test {
protected:
    qvtest::Converter converter;
    // The downcast holds only while the fixture's converter is a CTavlek3 in this process. It
    // opens settings that the COM interface does not show.
    CTavlek3& self() { return *static_cast<CTavlek3*>(converter.get()); }
    const ChainOptions& options() { return self().Options(); }

    // Frees just the name. The value stays the caller's, so a VT_BSTR value has to be cleared
    // after the call.
    HRESULT Set(const char16_t* name, VARIANT value) {
        BSTR n = SysAllocString(name);
        HRESULT hr = converter->SetAddParam(n, value);
        SysFreeString(n);
        return hr;
    }
    // The caller owns the returned VARIANT and must clear it when it holds a string.
    VARIANT Get(const char16_t* name) {
        VARIANT v{};
        BSTR n = SysAllocString(name);
        EXPECT_EQ(converter->GetAddParam(n, &v), S_OK);
        SysFreeString(n);
        return v;
    }
    std::string Format() {
        BSTR text = nullptr;
        converter->get_FormatString(&text);
        std::string out = qvtest::Narrow(text);
        SysFreeString(text);
        return out;
    }
};

// The cases run in table order on one converter, so later ones rely on earlier ones.
// ChannelsConfigDbGainEnabled=false, for example, has to clear the gains and the preset that the
// two entries before it set.
TEST_F(OptionKeys, EveryKeyReachesItsSetting) {
    struct Case {
        const char16_t* key;
        VARIANT value;
        std::function<bool(CTavlek3&)> effect;
    };
    // Values are deliberately wider than, or of another type than, the setting. WriteAncilMP2 gets
    // 0x10007 and keeps 7, its low 16 bits; ChannelsConfigLFEEnabled accepts the integer 1 as
    // "on".
    const Case cases[] = {
        {u"WriteAncilMP2", Bits(VT_I4, 0x10007),
         [](CTavlek3& c) { return c.Compressor().Encoder<CMp2EncoderSlot>().Ancillary() == 7; }},
        {u"MinimumSamplesCompression", Bits(VT_I4, 4096),
         [](CTavlek3& c) {
             return c.Compressor().Encoder<CMp3EncoderSlot>().Settings().MinimumSamples == 4096;
         }},
        {u"ChannelsConfigDelayEnabled", Bool(true),
         [](CTavlek3& c) { return c.Options().delayEnabled; }},
        {u"ChannelsConfigDelayTime", Pair(0x30, 20),
         [](CTavlek3& c) {
             // The high half is a channel mask: 0x30 has bits 4 and 5 set, so entries 4 and 5 get
             // the low half, 20, and entry 0 stays at 0.
             const auto& d = c.Options().delayMs;
             return d[4] == 20.0 && d[5] == 20.0 && d[0] == 0.0;
         }},
        {u"ChannelsConfigDelayPreset", Bits(VT_I4, 3),
         [](CTavlek3& c) { return c.Options().delayPreset == 3 && c.Options().delayEnabled; }},
        {u"ChannelsConfigLFEFrequency", Bits(VT_I4, 120),
         [](CTavlek3& c) { return c.Options().lfeFrequency == 120; }},
        {u"LFERedirectEnabled", Bool(false), [](CTavlek3& c) { return !c.Options().lfeRedirect; }},
        {u"ChannelsConfigLFEEnabled", Bits(VT_I4, 1),
         [](CTavlek3& c) { return c.Options().lfeRedirect; }},
        {u"ChannelsConfigDbGain", Pair(0x3, 86),
         [](CTavlek3& c) {
             // Mask 0x3 selects entries 0 and 1. The low half is not the gain itself: 86 is stored
             // as -6. Entry 2 lies outside the mask and stays 0.
             const auto& g = c.Options().gainDb;
             return g[0] == -6 && g[1] == -6 && g[2] == 0;
         }},
        {u"ChannelsConfigDbGainPreset", Bits(VT_I4, 2),
         [](CTavlek3& c) { return c.Options().gainPreset == 2; }},
        {u"ChannelsConfigDbGainEnabled", Bool(false),
         [](CTavlek3& c) { return c.Options().gainPreset == 0 && c.Options().gainDb[0] == 0; }},
        {u"ChannelsConfigReverbEnabled", Bool(true),
         [](CTavlek3& c) { return c.Options().reverbEnabled; }},
        {u"ChannelsConfigReverbPreset", Bits(VT_I4, 0),
         [](CTavlek3& c) { return !c.Options().reverbEnabled && c.Options().reverbPreset == 0; }},
        {u"ChannelsConfigAsIsEnabled", Bool(true), [](CTavlek3& c) { return c.Options().asIs; }},
        {u"HighQualityResampling", Bool(true),
         [](CTavlek3& c) { return c.Options().highQualityResampling; }},
        {u"DitheringEnabled", Bool(true), [](CTavlek3& c) { return c.Options().dithering; }},
        {u"DitheringEnabled", Bits(VT_I4, 65536), // the low 16 bits are 0: off
         [](CTavlek3& c) { return !c.Options().dithering; }},
        {u"DitheringType", Bits(VT_I4, 4),
         [](CTavlek3& c) { return c.Options().ditheringType == 4; }},
        {u"DitheringNoiseShapingEnabled", Bool(true),
         [](CTavlek3& c) { return c.Options().noiseShaping; }},
        {u"DitheringNoiseShapingType", Bits(VT_I4, 2),
         [](CTavlek3& c) { return c.Options().noiseShapingType == 2; }},
        {u"CalibratePosition", Pair(static_cast<DWORD>(-40), 25),
         [](CTavlek3& c) { return c.Options().calibrateX == -40 && c.Options().calibrateY == 25; }},
        {u"RoomWidthHeight", Pair(8, 3),
         [](CTavlek3& c) { return c.Options().roomWidth == 8 && c.Options().roomHeight == 3; }},
        {u"WriteADTSHeaderAAC", Bool(false),
         [](CTavlek3& c) {
             return c.Compressor().Encoder<CAacEncoderSlot>().Settings().Adts == 0;
         }},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(Set(k.key, k.value), S_OK);
        EXPECT_TRUE(k.effect(self())) << qvtest::Narrow(const_cast<BSTR>(k.key));
    }
}

// Names are case-sensitive and must match whole: near misses change nothing.
TEST_F(OptionKeys, NearMissesChangeNothing) {
    // A copy, so that the settings can still be compared after the calls below.
    const ChainOptions before = options();
    // Wrong case, a trailing space, a missing last letter and an empty name: an unmatched key is
    // ignored with S_OK, not refused.
    for (const char16_t* name : {u"highqualityresampling", u"HighQualityResampling ",
                                 u"DitheringEnable", u"DITHERINGENABLED", u""})
        EXPECT_EQ(Set(name, Bool(true)), S_OK);
    EXPECT_EQ(converter->SetAddParam(nullptr, Bool(true)), S_OK);
    EXPECT_FALSE(options().highQualityResampling);
    EXPECT_FALSE(options().dithering);
    EXPECT_EQ(options().ditheringType, before.ditheringType);
    // A name is read up to its first NUL character.
    BSTR embedded = SysAllocStringLen(u"DitheringEnabled\0junk", 21);
    // The length is 16 letters, the NUL and 4 more, 21 in all. SysAllocString would have stopped
    // at the NUL and left nothing to test.
    EXPECT_EQ(converter->SetAddParam(embedded, Bool(true)), S_OK);
    SysFreeString(embedded);
    EXPECT_TRUE(options().dithering);
}

// The text key takes only a string: an integer VARIANT is no pointer to follow.
TEST_F(OptionKeys, VbrHeaderKeyTakesOnlyAStringAndNeedsAnEncoder) {
    qvtest::TempDir dir;
    std::string path = dir.Path("out.mp3");
    // A known filler, so that a header written anywhere in the file would show in the comparison
    // at the end.
    std::string content(4096, '\x55');
    std::ofstream(path, std::ios::binary) << content;
    // bstrVal shares its storage with the integer members, so these numbers would be followed as
    // addresses if the type were not checked first.
    EXPECT_EQ(Set(u"WriteMpeg3VbrHeader", Bits(VT_I4, 0x1234)), S_OK);
    EXPECT_EQ(Set(u"WriteMpeg3VbrHeader", Bits(VT_I8, 0xDEADBEEFull)), S_OK);
    // A null BSTR is the usual Automation form of an empty string and has to be accepted as well.
    VARIANT nullText{};
    nullText.vt = VT_BSTR;
    EXPECT_EQ(Set(u"WriteMpeg3VbrHeader", nullText), S_OK);
    VARIANT text{};
    text.vt = VT_BSTR;
    text.bstrVal = qvtext::Utf8ToBstr(path);
    EXPECT_EQ(Set(u"WriteMpeg3VbrHeader", text), S_OK); // no MP3 encoder yet: nothing happens
    VariantClear(&text);
    EXPECT_EQ(qvtest::ReadFile(path), content);
}

// SetFormatPCM makes PCM the current description; the key alone switches it back to AAC, with no
// further SetFormatAAC. Mask 0x3F names six channels, yet the text still says Stereo.
TEST_F(OptionKeys, AacChannelMaskRebuildsTheAacDescription) {
    IAudioFormatAAC* none = nullptr;
    ASSERT_EQ(converter->SetFormatAAC(none), S_OK);
    ASSERT_EQ(converter->SetFormatPCM(44100, 2, 16, 0), S_OK);
    EXPECT_EQ(Format(), "PCM: 44100 Hz,  Stereo, 16 bits, ");
    EXPECT_EQ(Set(u"AACChannelsMask", Bits(VT_I4, 0x3F)), S_OK);
    // Two AAC channels: the layout name follows the count, not the mask.
    EXPECT_EQ(Format(), "MPEG2/4 Main: 44100 Hz,  Stereo, 128.00 kbps; ");
    EXPECT_EQ(self().Compressor().Encoder<CAacEncoderSlot>().Settings().ChannelMask, 0x3Fu);
}

// The flag does not outlast a format change, so a caller who wants no ADTS headers has to set the
// key after SetFormatAAC.
TEST_F(OptionKeys, AdtsFlagIsResetByEverySetFormatAAC) {
    IAudioFormatAAC* none = nullptr;
    ASSERT_EQ(converter->SetFormatAAC(none), S_OK);
    EXPECT_EQ(Set(u"WriteADTSHeaderAAC", Bool(false)), S_OK);
    EXPECT_EQ(self().Compressor().Encoder<CAacEncoderSlot>().Settings().Adts, 0);
    ASSERT_EQ(converter->SetFormatAAC(none), S_OK);
    EXPECT_EQ(self().Compressor().Encoder<CAacEncoderSlot>().Settings().Adts, 1);
}

TEST_F(OptionKeys, InputFactsAfterAConversion) {
    VARIANT unknown = Get(u"InputArrayEverything");
    EXPECT_EQ(unknown.vt, VT_EMPTY);
    // Seven channels, front left to back centre.
    const DWORD mask = 0x13F;
    // 0x13F has bits 0 to 5 and bit 8 set, seven bits for the seven channels. Format,
    // InitConverter and Convert run in this order because the facts describe the input that was
    // converted.
    ASSERT_EQ(converter->SetFormatPCM(48000, 7, 16, static_cast<LONG>(mask)), S_OK);
    ASSERT_EQ(converter->InitConverter(TAVLEK3_PCM), S_OK);
    qvtest::Bytes out;
    ASSERT_EQ(
        converter.Convert(
            qvtest::Join(qvtest::PcmHeader(48000, 7, 16, mask), qvtest::TestSignal16(480, 7)), out),
        S_OK);
    struct Fact {
        const char16_t* key;
        LONG value;
    } facts[] = {
        {u"InputArraySampleRate", 48000},  {u"InputArraySampleSize", 16},
        {u"InputArrayChannels", 7},        {u"InputArrayChannelsMask", static_cast<LONG>(mask)},
        {u"InputArrayChannelsPreset", 11},
    };
    for (const Fact& f : facts) {
        VARIANT v = Get(f.key);
        EXPECT_EQ(v.vt, VT_I4) << qvtest::Narrow(const_cast<BSTR>(f.key));
        EXPECT_EQ(v.lVal, f.value) << qvtest::Narrow(const_cast<BSTR>(f.key));
    }
    VARIANT name = Get(u"InputArrayFormatString");
    EXPECT_EQ(name.vt, VT_BSTR);
    // The string belongs to this test; the integer facts above own nothing and need no clearing.
    VariantClear(&name);
    // Reading a key is as strict about case as setting one, and a miss is an empty VARIANT with
    // S_OK.
    VARIANT lower = Get(u"inputarraychannels");
    EXPECT_EQ(lower.vt, VT_EMPTY);
}

// No mask is passed to the format or the header, yet the converter reports 3, the two front
// channels.
TEST_F(OptionKeys, StereoInputIsPresetTwo) {
    ASSERT_EQ(converter->SetFormatPCM(44100, 2, 16, 0), S_OK);
    ASSERT_EQ(converter->InitConverter(TAVLEK3_PCM), S_OK);
    qvtest::Bytes out;
    ASSERT_EQ(converter.Convert(
                  qvtest::Join(qvtest::PcmHeader(44100, 2, 16), qvtest::TestSignal16(441, 2)), out),
              S_OK);
    EXPECT_EQ(Get(u"InputArrayChannelsPreset").lVal, 2);
    EXPECT_EQ(Get(u"InputArrayChannelsMask").lVal, 3);
}

} // namespace
