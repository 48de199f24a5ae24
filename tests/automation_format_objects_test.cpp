// MP3 and AAC format objects: the format component registered beside the converter, the
// settings records filled from its objects, forwarding through SetFormatAudio, and balanced
// reference counts.
#include <gtest/gtest.h>

#include "front/errors.h"
#include "support/slot_access.h"
#include "front/tavlek3.h"
#include "support/registry_sandbox.h"

namespace {

// On failure this records an error and hands back null, so callers check the pointer before using
// it. A returned object carries one reference that the caller must release.
template <class I> I* Create(REFCLSID clsid) {
    I* p = nullptr;
    EXPECT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, __uuidof(I), reinterpret_cast<void**>(&p)),
        S_OK);
    return p;
}

// Release returns the count that remains, so the pair reads the count and leaves it as it was.
ULONG RefCount(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

// Runs the converter through its public interface, then looks straight into the settings records
// of its encoder slots to see what a call has stored.
class FormatObjects : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the converter goes first, then the module
    // entries, and the registry sandbox last. Keep this order when adding members.
    qvtest::RegistrySandbox sandbox;
    qvtest::ModuleEntries formats = qvtest::LoadModule(qvtest::kFormatsModule);
    qvtest::Converter converter;
    CTavlek3& self() { return *static_cast<CTavlek3*>(converter.get()); }
    const Mp3Settings& mp3() { return self().Compressor().Encoder<CMp3EncoderSlot>().Settings(); }
    const AacEncoderSettings& aac() {
        return self().Compressor().Encoder<CAacEncoderSlot>().Settings();
    }
    // The converter returns a null string until a format is configured; the tests here call this
    // after setting one.
    std::string Format() {
        BSTR text = nullptr;
        converter->get_FormatString(&text);
        std::string out = qvtest::Narrow(text);
        SysFreeString(text);
        return out;
    }
    void SetUp() override {
        ASSERT_NE(formats.registerServer, nullptr) << "format component not built";
        // The format classes must be registered before a test creates them by class id.
        // SetFormatMP3 depends on it as well, since it creates such an object itself.
        ASSERT_EQ(formats.registerServer(), S_OK);
    }
};

TEST_F(FormatObjects, SetFormatMP3CreatesAnObjectAndLimitsChannels) {
    ASSERT_EQ(converter->SetFormatMP3(48000, 320, 5), S_OK);
    // Five channels asked for, three stored.
    EXPECT_EQ(mp3().Channels, 3);
    EXPECT_EQ(mp3().SampleRate, 48000);
    EXPECT_EQ(mp3().Bitrate, 320);
    EXPECT_EQ(mp3().Preset, 0);
    ASSERT_EQ(converter->SetFormatMP3(22050, 64, 1), S_OK);
    EXPECT_EQ(Format(), "MPEG 2.0 layer-3: 22050 Hz,  Mono, 64.00 kbps; ");
    EXPECT_EQ(formats.canUnloadNow(), S_OK); // the object was released
}

// An untouched object asks for exactly what the converter holds before any setting.
TEST_F(FormatObjects, DefaultMp3ObjectMatchesTheConvertersDefaults) {
    const Mp3Settings d{};
    IAudioFormatMP3* object = Create<IAudioFormatMP3>(CLSID_AudioFormatMP3);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(converter->SetFormatMP3Ex(object), S_OK);
    // Let go before the settings are compared, so the checks rest on what the converter has
    // stored.
    object->Release();
    const Mp3Settings& s = mp3();
    const LONG numbers[][2] = {{s.Bitrate, d.Bitrate},
                               {s.VbrBitrate, d.VbrBitrate},
                               {s.Channels, d.Channels},
                               {s.EncoderQuality, d.EncoderQuality},
                               {s.VbrQuality, d.VbrQuality},
                               {s.SampleRate, d.SampleRate},
                               {s.VbrCodingMethod, d.VbrCodingMethod},
                               {s.AbrBitrate, d.AbrBitrate},
                               {s.LowPassFrequency, d.LowPassFrequency},
                               {s.HighPassFrequency, d.HighPassFrequency},
                               {s.LowPassWidth, d.LowPassWidth},
                               {s.HighPassWidth, d.HighPassWidth},
                               {s.ATHControlMode, d.ATHControlMode},
                               {s.Emphasis, d.Emphasis},
                               {s.Preset, d.Preset},
                               {s.TypeStereo, d.TypeStereo},
                               {s.MinimumSamples, d.MinimumSamples}};
    for (const auto& n : numbers)
        EXPECT_EQ(n[0], n[1]);
    // Flags hold the object's booleans as read (true is -1); they mean what the defaults mean.
    const SHORT flags[][2] = {{s.ErrorProtection, d.ErrorProtection},
                              {s.WritingVBRHeader, d.WritingVBRHeader},
                              {s.NoBitReservoir, d.NoBitReservoir},
                              {s.BlockTypeControl, d.BlockTypeControl},
                              {s.NoShortBlocks, d.NoShortBlocks},
                              {s.StrictISOCompliance, d.StrictISOCompliance},
                              {s.StrictlyEnforceMinBitrate, d.StrictlyEnforceMinBitrate}};
    for (const auto& f : flags)
        EXPECT_EQ(f[0] != 0, f[1] != 0);
    EXPECT_EQ(Format(), "MPEG 2.5 layer-3: 44100 Hz,  Stereo, 128.00 kbps; ");
}

TEST_F(FormatObjects, Mp3PropertyTable) {
    // An alternative preset counts when the plain preset is 0 and is stored with 100 added: 7
    // gives 107. With preset 1001 set, the 7 is ignored. The two booleans are stored inverted, as
    // "no" flags of 0 or 1, so the values 1 and 2 both give 0.
    struct Case {
        const char* what;
        LONG preset, altPreset;
        VARIANT_BOOL reservoir, shortBlocks;
        LONG expectPreset;
        SHORT noReservoir, noShortBlocks;
    } cases[] = {
        {"alternative preset", 0, 7, VARIANT_TRUE, VARIANT_TRUE, 107, 0, 0},
        {"preset wins", 1001, 7, VARIANT_TRUE, VARIANT_FALSE, 1001, 0, 1},
        {"no preset", 0, 0, VARIANT_FALSE, VARIANT_TRUE, 0, 1, 0},
        {"any non-zero boolean is true", 0, 0, 1, 2, 0, 0, 0},
    };
    for (const Case& k : cases) {
        IAudioFormatMP3* object = Create<IAudioFormatMP3>(CLSID_AudioFormatMP3);
        ASSERT_NE(object, nullptr);
        object->put_Preset(k.preset);
        object->put_AltPreset(k.altPreset);
        object->put_BitReservoir(k.reservoir);
        object->put_ShortBlocks(k.shortBlocks);
        object->put_ErrorProtection(VARIANT_TRUE);
        ASSERT_EQ(self().SetAddParam(nullptr, VARIANT{}), S_OK);
        BSTR key = SysAllocString(u"MinimumSamplesCompression");
        VARIANT n{};
        n.vt = VT_I4;
        // A non-zero value set before the load, so that the 0 checked below comes from the load.
        n.lVal = 500;
        self().SetAddParam(key, n);
        SysFreeString(key);
        // The converter may take references while it reads the object but must give each back.
        // Otherwise the count would differ here and the last Release would not reach 0.
        ULONG before = RefCount(object);
        ASSERT_EQ(converter->SetFormatMP3Ex(object), S_OK) << k.what;
        EXPECT_EQ(RefCount(object), before) << k.what;
        EXPECT_EQ(mp3().Preset, k.expectPreset) << k.what;
        EXPECT_EQ(mp3().NoBitReservoir, k.noReservoir) << k.what;
        EXPECT_EQ(mp3().NoShortBlocks, k.noShortBlocks) << k.what;
        EXPECT_EQ(mp3().ErrorProtection, VARIANT_TRUE) << k.what; // stored as read
        EXPECT_EQ(mp3().MinimumSamples, 0) << k.what;             // reset by every load
        EXPECT_EQ(object->Release(), 0u) << k.what;
    }
}

TEST_F(FormatObjects, Mp3ExRefusesAnObjectOfAnotherKind) {
    // Known values to compare with after the refused call.
    ASSERT_EQ(converter->SetFormatMP3(32000, 96, 2), S_OK);
    IAudioFormatAAC* other = Create<IAudioFormatAAC>(CLSID_AudioFormatAAC);
    ASSERT_NE(other, nullptr);
    ULONG before = RefCount(other);
    // The cast changes the pointer's type but not the object, which still has the AAC method
    // table. Calling an MP3 method on it would land in an unrelated one, so the refusal has to
    // come first. The IUnknown methods sit in the same slots in both interfaces.
    EXPECT_EQ(converter->SetFormatMP3Ex(reinterpret_cast<IAudioFormatMP3*>(other)),
              TAVLEK3_E_FILEFORMAT);
    qvtest::ErrorInfo error = qvtest::TakeError();
    EXPECT_EQ(error.description, u"File format error.");
    EXPECT_EQ(RefCount(other), before);
    other->Release();
    EXPECT_EQ(mp3().SampleRate, 32000); // unchanged
    EXPECT_EQ(mp3().Bitrate, 96);
}

TEST_F(FormatObjects, WithoutTheComponentSetFormatMP3Fails) {
    // The module stays loaded but its classes can no longer be created from the registry.
    // SetFormatMP3 fails because it needs an object, and a null object gives the same error here.
    // The sample rate keeps its start value of 44100.
    ASSERT_EQ(formats.unregisterServer(), S_OK);
    EXPECT_EQ(converter->SetFormatMP3(48000, 192, 2), TAVLEK3_E_FILEFORMAT);
    EXPECT_EQ(qvtest::TakeError().description, u"File format error.");
    EXPECT_EQ(converter->SetFormatMP3Ex(nullptr), TAVLEK3_E_FILEFORMAT);
    EXPECT_EQ(mp3().SampleRate, 44100);
}

TEST_F(FormatObjects, AacPropertyTable) {
    IAudioFormatAAC* object = Create<IAudioFormatAAC>(CLSID_AudioFormatAAC);
    ASSERT_NE(object, nullptr);
    object->put_Channels(6);
    // 0x3F has six bits set, one for each of the six channels.
    object->put_ChannelsMask(0x3F);
    object->put_SampleRate(48000);
    object->put_Bitrate(256);
    object->put_TNS(VARIANT_TRUE);
    object->put_LFE(VARIANT_TRUE);
    object->put_type(2);
    object->put_BandWidth(16000);
    object->put_Quality(150);
    ULONG before = RefCount(object);
    ASSERT_EQ(converter->SetFormatAAC(object), S_OK);
    EXPECT_EQ(RefCount(object), before);
    const AacEncoderSettings& s = aac();
    EXPECT_EQ(s.Channels, 6);
    EXPECT_EQ(s.ChannelMask, 0x3Fu);
    EXPECT_EQ(s.SampleRate, 48000);
    EXPECT_EQ(s.Bitrate, 256);
    EXPECT_EQ(s.ObjectType, 2);
    EXPECT_EQ(s.BandWidth, 16000);
    EXPECT_EQ(s.Quality, 150);
    EXPECT_EQ(s.Tns, 0); // read, not used
    EXPECT_EQ(s.Lfe, 0);
    EXPECT_EQ(s.MpegVersion, 0); // although the converter starts with 1
    EXPECT_EQ(s.Adts, 1);
    EXPECT_EQ(s.AudioSpecificConfigLength, 0);
    // Object type 2 reads as LC, and six channels with mask 0x3F read as 5.1 surround.
    EXPECT_EQ(Format(), "MPEG2/4 LC: 48000 Hz,  Surr. 5.1, 256.00 kbps; ");

    // The channel-mask key then describes the AAC settings even with MP3 configured.
    ASSERT_EQ(converter->SetFormatMP3(44100, 128, 2), S_OK);
    BSTR key = SysAllocString(u"AACChannelsMask");
    VARIANT mask{};
    mask.vt = VT_I4;
    mask.lVal = 0x3F;
    ASSERT_EQ(converter->SetAddParam(key, mask), S_OK);
    SysFreeString(key);
    EXPECT_EQ(Format(), "MPEG2/4 LC: 48000 Hz,  Surr. 5.1, 256.00 kbps; ");
    object->Release();

    // Null is accepted and puts defaults back in place of the 150, 2 and 16000 loaded above.
    ASSERT_EQ(converter->SetFormatAAC(nullptr), S_OK);
    EXPECT_EQ(aac().Quality, 100);
    EXPECT_EQ(aac().ObjectType, 1);
    EXPECT_EQ(aac().BandWidth, -1);
}

// The same call takes all three kinds of object, and the interface an object offers decides which
// settings record is filled. A plain wave format goes to the ACM record.
TEST_F(FormatObjects, SetFormatAudioForwardsByInterface) {
    IAudioFormatMP3* mp3Object = Create<IAudioFormatMP3>(CLSID_AudioFormatMP3);
    IAudioFormatAAC* aacObject = Create<IAudioFormatAAC>(CLSID_AudioFormatAAC);
    IAudioFormat* wave = Create<IAudioFormat>(CLSID_AudioFormat);
    ASSERT_TRUE(mp3Object && aacObject && wave);
    mp3Object->put_SampleRate(24000);
    aacObject->put_SampleRate(32000);
    // Counts from before the first call, compared at the end after all the calls, including the
    // refused ones.
    ULONG counts[] = {RefCount(mp3Object), RefCount(aacObject), RefCount(wave)};

    EXPECT_EQ(converter->SetFormatAudio(mp3Object), S_OK);
    EXPECT_EQ(mp3().SampleRate, 24000);
    EXPECT_EQ(converter->SetFormatAudio(aacObject), S_OK);
    EXPECT_EQ(aac().SampleRate, 32000);

    // Extra bytes: accepted when the count is the array's length plus one.
    wave->put_FormatTag(34);
    wave->put_SampleRate(8000);
    wave->put_Channels(1);
    // One element with 2 declared is accepted, two with 2 are not. Declaring 0 for an empty array
    // is accepted too. The length rule alone is not enough: 199 elements with 200 declared are
    // refused, and so is a negative count.
    struct Case {
        LONG declared;
        ULONG elements;
        bool accepted;
    } cases[] = {{2, 1, true}, {2, 2, false}, {0, 0, true}, {200, 199, false}, {-1, 0, false}};
    LONG round = 0;
    for (const Case& k : cases) {
        ++round;
        SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, k.elements);
        for (ULONG i = 0; i < k.elements; ++i)
            static_cast<BYTE*>(bytes->pvData)[i] = static_cast<BYTE>(0xA0 + i);
        wave->put_ExtraData(bytes);
        // The caller's array is destroyed before SetFormatAudio runs, so the format object must
        // have its own copy of the bytes by now.
        SafeArrayDestroy(bytes);
        wave->put_ExtraDataSize(k.declared);
        wave->put_AvgBytesPerSec(1000 + round); // marks this round in the stored record
        // A refused record still returns S_OK, so the return code does not tell the cases apart.
        EXPECT_EQ(converter->SetFormatAudio(wave), S_OK);
        const WaveFormatRecord& r = self().Compressor().AcmRecord();
        // After a refusal the record keeps the earlier mark: round 2 is refused and leaves 1001 in
        // place, not 1002.
        bool stored = r.wfx.nAvgBytesPerSec == static_cast<DWORD>(1000 + round);
        EXPECT_EQ(stored, k.accepted) << k.declared << "/" << k.elements;
        if (stored && k.declared == 2) {
            EXPECT_EQ(r.wfx.cbSize, 2);
            // The single array element arrives as the first of the two declared bytes.
            EXPECT_EQ(r.extra[0], 0xA0);
            EXPECT_EQ(r.extra[1], 0); // the last declared byte stays 0
        }
    }
    EXPECT_EQ(converter->SetFormatAudio(nullptr), S_OK);
    EXPECT_EQ(RefCount(mp3Object), counts[0]);
    EXPECT_EQ(RefCount(aacObject), counts[1]);
    EXPECT_EQ(RefCount(wave), counts[2]);
    // The remaining counts are unsigned, so a sum of 0 means that each object is gone.
    EXPECT_EQ(mp3Object->Release() + aacObject->Release() + wave->Release(), 0u);
    EXPECT_EQ(formats.canUnloadNow(), S_OK);
}

// The format objects answer by name too, with their menus and files reporting false.
TEST_F(FormatObjects, ObjectsByName) {
    IDispatch* d = nullptr;
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"QvTavlek3.AudioFormatMP3", &clsid), S_OK);
    ASSERT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&d)),
        S_OK);
    // Written in lower case on purpose: names are looked up without regard to case, and the id
    // must stay 16 for callers that have stored it.
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"writingvbrheader")};
    DISPID id = 0;
    ASSERT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 16);
    VARIANT result{};
    DISPPARAMS none{};
    ASSERT_EQ(d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    LPOLESTR get[] = {const_cast<LPOLESTR>(u"GetAudioFormat")};
    ASSERT_EQ(d->GetIDsOfNames(GUID_NULL, get, 1, 0, &id), S_OK);
    // The result variant is reused without clearing, which is fine as a VT_BOOL owns nothing.
    // After this call it owns a reference to the returned object.
    ASSERT_EQ(d->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
    ASSERT_EQ(result.vt, VT_DISPATCH);
    IAudioFormat* wave = nullptr;
    // A second reference beside the one in the variant. Both must go, and the dispatch pointer
    // too, before the module reports that it can unload.
    ASSERT_EQ(result.pdispVal->QueryInterface(IID_IAudioFormat, reinterpret_cast<void**>(&wave)),
              S_OK);
    LONG tag = 0;
    wave->get_FormatTag(&tag);
    // 85 is 0x55, the registered wave format tag for MPEG layer-3.
    EXPECT_EQ(tag, 85);
    // Starts as true so that the false below must have been written by the call, which succeeds
    // although no format was chosen.
    VARIANT_BOOL set = VARIANT_TRUE;
    EXPECT_EQ(wave->SetFromACMMenu(&set), S_OK);
    EXPECT_EQ(set, VARIANT_FALSE);
    wave->Release();
    VariantClear(&result);
    d->Release();
    EXPECT_EQ(formats.canUnloadNow(), S_OK);
}

} // namespace
