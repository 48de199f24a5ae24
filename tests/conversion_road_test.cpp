// The converter object end to end for PCM: pass-through, carry-over, end of stream, counters,
// status, error codes and their texts, and refusal of malformed arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "support/converter_fixture.h"

using namespace qvtest;

namespace {

// Drives a converter through its COM interface with byte arrays that each hold a wave header
// followed by payload, and checks result codes, output arrays, views and counters. A conversion
// runs in a fixed order: SetFormatPCM stores the wanted output, InitConverter accepts or refuses
// it, Convert calls carry the stream, and an empty or header-only array ends it. The converter
// keeps state between calls (leftover bytes, the current input format, the counters), so the order
// of calls within a test matters. The ConversionRoad tests share helpers around one converter
// each, while the ConverterObject tests create their own to check lifetime, identity, threads and
// input formats.
constexpr HRESULT kFileFormat = TAVLEK3_E_FILEFORMAT;
constexpr HRESULT kInvalid = TAVLEK3_E_INVALIDARG;

class ConversionRoad : public ::testing::Test {
protected:
    // Also serves to start over on a converter already in use, which the looping tests rely on.
    // The mask is 0, so the channel argument is read as a preset code; for the default 2 that
    // gives plain stereo. A failed ASSERT leaves only this helper, not the calling test.
    void InitPcm(LONG rate = 44100, LONG channels = 2, LONG bits = 16) {
        ASSERT_EQ(c->SetFormatPCM(rate, channels, bits, 0), S_OK);
        ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    }
    // Takes the getter as a member pointer so that one helper reads every VARIANT counter;
    // CounterValue then hides which integer type the VARIANT holds.
    LONGLONG Counter(IAudioInfo* info, HRESULT (STDMETHODCALLTYPE IAudioInfo::*get)(VARIANT*)) {
        VARIANT v;
        (info->*get)(&v);
        return CounterValue(v);
    }
    // The returned pointer is borrowed: callers must not release it, and it may be used only while
    // the fixture's converter is alive.
    IAudioInfo* Output() {
        IAudioInfo* info = nullptr;
        c->get_AudioInfo(&info);
        info->Release(); // the converter keeps its own reference
        return info;
    }
    IAudioInfo* Input() {
        IAudioInfo* info = nullptr;
        c->get_AudioInfoInput(&info);
        info->Release();
        return info;
    }
    Converter c;
};

TEST_F(ConversionRoad, PassThroughKeepsEveryByteForAnyPieceSize) {
    const Bytes header = PcmHeader(44100, 2, 16);
    const Bytes payload = TestSignal16(5000, 2);
    // The payload is 5000 frames of 4 bytes, 20000 in all. Sizes 1, 2 and 3 are below one frame, 7
    // leaves the cuts out of step with frames, and 65537 takes everything in one call.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}, size_t{65537}}) {
        SCOPED_TRACE(piece);
        InitPcm();
        Bytes joined, out;
        for (size_t at = 0; at < payload.size(); at += piece) {
            size_t n = std::min(piece, payload.size() - at);
            Bytes in = header;
            in.insert(in.end(), payload.begin() + static_cast<long>(at),
                      payload.begin() + static_cast<long>(at + n));
            ASSERT_EQ(c.Convert(in, out), S_OK);
            if (out.empty()) continue; // too little payload to decode: kept for the next call
            // Guards the slice below, which would run past the end of a shorter array.
            ASSERT_GE(out.size(), 18u);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 18), header);
            Bytes p = Converter::Payload(out);
            joined.insert(joined.end(), p.begin(), p.end());
        }
        // Ends the stream. The payload is a whole number of frames, so nothing may be left over
        // here: only the header is checked, and the joined pieces must already equal the input.
        ASSERT_EQ(c.Convert({}, out), S_OK);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 18), header);
        EXPECT_EQ(joined, payload);
    }
}

TEST_F(ConversionRoad, OutputViewDescribesPcm) {
    InitPcm();
    IAudioInfo* out = Output();
    LONG rate = 0, channels = 0, bits = 0, bitrate = 0, tag = 0, mask = 0, align = 0;
    double compress = 0;
    out->get_SampleRate(&rate);
    out->get_Channels(&channels);
    out->get_SampleSize(&bits);
    out->get_Bitrate(&bitrate);
    out->get_FormatTag(&tag);
    out->get_ChannelsMask(&mask);
    out->get_BlockAlign(&align);
    out->get_CompressRate(&compress);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(bits, 16);
    // 44100 * 2 * 16 = 1411200 bits per second, given in whole kilobits.
    EXPECT_EQ(bitrate, 1411);
    EXPECT_EQ(tag, 1);
    // InitPcm passed mask 0, so this value is derived from the two channels: front left and front
    // right.
    EXPECT_EQ(mask, 3);
    EXPECT_EQ(align, 4);
    EXPECT_EQ(compress, 1.0);
    BSTR text = nullptr;
    c->get_FormatString(&text);
    EXPECT_EQ(Narrow(text), "PCM: 44100 Hz,  Stereo, 16 bits, ");
    SysFreeString(text);
}

TEST_F(ConversionRoad, CountersFollowTheStream) {
    InitPcm();
    Bytes out;
    const Bytes in = Join(PcmHeader(44100, 2, 16), TestSignal16(4410, 2));
    ASSERT_EQ(c.Convert(in, out), S_OK);
    ASSERT_EQ(c.Convert(in, out), S_OK);
    IAudioInfo* input = Input();
    IAudioInfo* output = Output();
    // Samples are counted per frame, not per channel: two calls of 4410 frames give 8820, which at
    // 44100 Hz is 200 ms. Sizes count payload only, 4410 * 4 = 17640 bytes per call, without the
    // 18 header bytes.
    EXPECT_EQ(Counter(input, &IAudioInfo::get_Samples), 8820);
    EXPECT_EQ(Counter(input, &IAudioInfo::get_Duration), 200);
    EXPECT_EQ(Counter(input, &IAudioInfo::get_Size), 2 * 17640);
    EXPECT_EQ(Counter(input, &IAudioInfo::get_Position), 2 * 17640);
    EXPECT_EQ(Counter(output, &IAudioInfo::get_Samples), 8820);
    EXPECT_EQ(Counter(output, &IAudioInfo::get_Size), 2 * 17640);
    LONG bitrate = 0, status = -1;
    input->get_Bitrate(&bitrate);
    EXPECT_EQ(bitrate, 1411);
    c->get_Status(&status);
    EXPECT_EQ(status, 0);
    // The mode is changed after the view was fetched, so this also shows that views already handed
    // out follow the converter's setting.
    c->put_VariantTypeRangeMode(1);
    VARIANT v;
    input->get_Samples(&v);
    EXPECT_EQ(v.vt, VT_I4);
}

// The short-array rules, each checked for its result, output array and error text.
TEST_F(ConversionRoad, ShortAndEmptyArrays) {
    struct Case {
        const char* name;
        size_t bytes; // of a valid PCM stream: header then payload
        HRESULT result;
        size_t outBytes;
        const char* error; // null: no error information
    } cases[] = {
        {"empty array ends the stream", 0, S_OK, 18, nullptr},
        {"17 bytes", 17, kInvalid, 0, "Invalid argument."},
        {"header only ends the stream", 18, S_OK, 18, nullptr},
        {"one payload byte is kept", 19, S_OK, 0, nullptr},
    };
    const Bytes stream = Join(PcmHeader(44100, 2, 16), TestSignal16(16, 2));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        InitPcm();
        // Drains error information left by earlier calls, so that the check below sees only what
        // this Convert reports.
        TakeError();
        Bytes out;
        EXPECT_EQ(
            c.Convert(Bytes(stream.begin(), stream.begin() + static_cast<long>(k.bytes)), out),
            k.result);
        // 18 bytes are a bare header with no audio; 0 means that not even a header was produced,
        // which with S_OK tells the caller to go on feeding.
        EXPECT_EQ(out.size(), k.outBytes);
        ErrorInfo e = TakeError();
        EXPECT_EQ(e.present, k.error != nullptr);
        if (k.error) {
            EXPECT_EQ(e.description, ToU16(k.error));
            EXPECT_EQ(e.source, u"QvTavlek3.Tavlek3.1");
            EXPECT_TRUE(IsEqualGUID(e.guid, IID_ITavlek3));
        }
        // No case completes a 4-byte frame, so even the kept payload byte must not show up as a
        // sample.
        EXPECT_EQ(Counter(Input(), &IAudioInfo::get_Samples), 0);
    }
}

TEST_F(ConversionRoad, KeptByteJoinsTheNextPayload) {
    InitPcm();
    const Bytes header = PcmHeader(44100, 2, 16);
    const Bytes payload = TestSignal16(2, 2); // 8 bytes
    Bytes out, joined;
    // 1 + 3 + 4 bytes: the first call keeps its byte, the second completes one frame.
    size_t cuts[] = {0, 1, 4, 8};
    for (int i = 0; i < 3; ++i) {
        Bytes in = header;
        in.insert(in.end(), payload.begin() + static_cast<long>(cuts[i]),
                  payload.begin() + static_cast<long>(cuts[i + 1]));
        ASSERT_EQ(c.Convert(in, out), S_OK);
        Bytes p = Converter::Payload(out);
        joined.insert(joined.end(), p.begin(), p.end());
    }
    EXPECT_EQ(joined, payload);
    // Each byte is counted once: the one carried over from the first call is not added again when
    // the second call uses it.
    EXPECT_EQ(Counter(Input(), &IAudioInfo::get_Size), 8);
}

TEST_F(ConversionRoad, BeforeInitConverterEveryArrayFails) {
    // After InitConverter these lengths would mean end of stream, an invalid argument and ordinary
    // data. Here all three give the same error, so the missing initialisation is noticed before
    // the length is judged.
    for (size_t bytes : {size_t{0}, size_t{17}, size_t{100}}) {
        // Filled beforehand to show that a failed call empties the output.
        Bytes out{1, 2, 3};
        Bytes in = Join(PcmHeader(44100, 2, 16), Bytes(100, 0));
        in.resize(bytes);
        EXPECT_EQ(c.Convert(in, out), kFileFormat);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(TakeError().description, u"File format error.");
    }
}

TEST_F(ConversionRoad, SameHeaderKeepsTheDecoderANewOneRestartsIt) {
    InitPcm();
    Bytes out;
    const Bytes a = Join(PcmHeader(44100, 2, 16), TestSignal16(100, 2));
    ASSERT_EQ(c.Convert(a, out), S_OK);
    ASSERT_EQ(c.Convert(a, out), S_OK);
    EXPECT_EQ(Counter(Input(), &IAudioInfo::get_Samples), 200);
    // A mask of its own is not compared: the decoder goes on.
    Bytes extensible = Join(PcmHeader(44100, 2, 16, 0x3), TestSignal16(100, 2));
    // PcmHeader writes an extensible header when given a mask. Overwriting the two little-endian
    // tag bytes makes it plain PCM again but leaves the extra bytes in place, so only those differ
    // from the first header.
    extensible[0] = 1; // tag 1 with extra bytes
    extensible[1] = 0;
    ASSERT_EQ(c.Convert(extensible, out), S_OK);
    EXPECT_EQ(Counter(Input(), &IAudioInfo::get_Samples), 300);
    // A new rate re-initialises the decoder: a fresh stream on the input side, resampled.
    ASSERT_EQ(c.Convert(Join(PcmHeader(48000, 2, 16), TestSignal16(100, 2)), out), S_OK);
    // 100 rather than 400 shows that the counters restarted with the decoder. They count input
    // frames, so resampling to 44100 Hz does not change the figure.
    EXPECT_EQ(Counter(Input(), &IAudioInfo::get_Samples), 100);
    // A sample size no stage reads is refused.
    EXPECT_EQ(c.Convert(Join(PcmHeader(44100, 2, 12), TestSignal16(100, 2)), out), kFileFormat);
    EXPECT_TRUE(out.empty());
    // Back to the first format: a fresh stream on the input side.
    ASSERT_EQ(c.Convert(a, out), S_OK);
    EXPECT_EQ(Counter(Input(), &IAudioInfo::get_Samples), 100);
}

TEST_F(ConversionRoad, InputHeaderIsRewrittenWithWhatTheDecoderDelivers) {
    InitPcm();
    Bytes in = Join(PcmHeader(44100, 2, 16), TestSignal16(100, 2));
    // Bytes 8 to 11 hold nAvgBytesPerSec.
    in[8] = in[9] = in[10] = in[11] = 0; // no byte rate given
    // Calls ConvertArray directly because the header is rewritten inside the caller's own array,
    // which the test has to read afterwards.
    SAFEARRAY* array = MakeArray(in);
    SAFEARRAY* out = nullptr;
    ASSERT_EQ(c->ConvertArray(&array, &out), S_OK);
    WAVEFORMATEX seen;
    std::memcpy(&seen, array->pvData, sizeof seen);
    EXPECT_EQ(seen.nChannels, 2);
    EXPECT_EQ(seen.nSamplesPerSec, 44100u);
    // Derived from the whole-kilobit rate, 1411 * 1000 / 8 = 176375, and therefore not the exact
    // 176400 of this format.
    EXPECT_EQ(seen.nAvgBytesPerSec, 1411u * 125u);
    SafeArrayDestroy(array);
    SafeArrayDestroy(out);
}

TEST_F(ConversionRoad, MalformedHeadersAreInvalidArguments) {
    InitPcm();
    Bytes tooMuchExtra = Join(PcmHeader(44100, 2, 16), Bytes(200, 0));
    // Byte 16 is the low byte of cbSize. 200 bytes follow the header, so the claim of 163 fits the
    // array and only the upper limit is broken.
    tooMuchExtra[16] = 163; // more than 162 extra bytes
    Bytes pastTheEnd = Join(PcmHeader(44100, 2, 16), Bytes(10, 0));
    // 22 is within the limit, so this header fails only because the array ends too early.
    pastTheEnd[16] = 22; // 22 extra bytes claimed, 10 present
    for (const Bytes& in : {tooMuchExtra, pastTheEnd}) {
        Bytes out{1};
        EXPECT_EQ(c.Convert(in, out), kInvalid);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(TakeError().description, u"Invalid argument.");
    }
}

TEST_F(ConversionRoad, ArraysOfTheWrongShapeAreInvalidArguments) {
    InitPcm();
    const Bytes in = Join(PcmHeader(44100, 2, 16), TestSignal16(10, 2));
    // The second dimension has one element, so the total size is still right and only the number
    // of dimensions is wrong. The other shapes likewise break one rule each: no array, 16-bit
    // elements, a lower bound of 1.
    SAFEARRAYBOUND twoD[2] = {{static_cast<ULONG>(in.size()), 0}, {1, 0}};
    SAFEARRAY* shapes[] = {
        nullptr,
        SafeArrayCreateVector(VT_I2, 0, static_cast<ULONG>(in.size())),
        SafeArrayCreateVector(VT_UI1, 1, static_cast<ULONG>(in.size())),
        SafeArrayCreate(VT_UI1, 2, twoD),
    };
    for (SAFEARRAY*& shape : shapes) {
        SAFEARRAY* out = nullptr;
        EXPECT_EQ(c->ConvertArray(&shape, &out), kInvalid);
        // A refused call still hands out an array, with zero elements, and the caller has to
        // destroy it.
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->rgsabound[0].cElements, 0u);
        SafeArrayDestroy(out);
        SafeArrayDestroy(shape);
    }
    SAFEARRAY* out = nullptr;
    // A null pointer to the array variable, as opposed to the first shape above, where the
    // variable exists but holds null.
    EXPECT_EQ(c->ConvertArray(nullptr, &out), kInvalid);
    SafeArrayDestroy(out);
}

TEST_F(ConversionRoad, UnusablePcmFormatsAreRefused) {
    struct Case {
        LONG rate, channels, bits;
    } bad[] = {{0, 2, 16}, {44100, 0, 16}, {44100, 2, 12}, {44100, 2, 0}, {44100, 19, 16}};
    for (const Case& k : bad) {
        SCOPED_TRACE(testing::Message() << k.rate << "/" << k.channels << "/" << k.bits);
        // SetFormatPCM accepts any of these values; the verdict comes from InitConverter. The
        // nonzero mask makes the channel number a real count instead of a preset code.
        ASSERT_EQ(c->SetFormatPCM(k.rate, k.channels, k.bits, 0x3), S_OK);
        EXPECT_EQ(c->InitConverter(TAVLEK3_PCM), kFileFormat);
    }
    // The loop above ended on a refused format, so a valid output is set up first. The same
    // formats are then tried as input headers, where Convert has to refuse them.
    InitPcm();
    Bytes out;
    for (const Case& k : bad) {
        Bytes header = PcmHeader(static_cast<DWORD>(k.rate), static_cast<WORD>(k.channels),
                                 static_cast<WORD>(k.bits));
        header[12] = 4; // a block align that divides nothing by zero by itself
        EXPECT_EQ(c.Convert(Join(header, Bytes(64, 0)), out), kFileFormat);
    }
    EXPECT_EQ(c->InitConverter(0), kFileFormat);
    EXPECT_EQ(c->InitConverter(TAVLEK3_DTS), kFileFormat); // decoding only
}

TEST_F(ConversionRoad, ChannelPresetCodeBuildsAnExtensibleHeader) {
    ASSERT_EQ(c->SetFormatPCM(48000, 6, 16, 0), S_OK);
    ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    Bytes out;
    ASSERT_EQ(c.Convert({}, out), S_OK);
    // 18 bytes of WAVEFORMATEX and 22 of extension. The copy below reads all 40, so a shorter
    // output must stop the test here.
    ASSERT_EQ(out.size(), 40u);
    WAVEFORMATEXTENSIBLE x;
    std::memcpy(&x, out.data(), sizeof x);
    EXPECT_EQ(x.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(x.Format.nChannels, 4); // preset 6: quadrophonic
    EXPECT_EQ(x.dwChannelMask, 0x33u);
    // 4 channels of 2 bytes make 8 per frame, and 48000 * 8 = 384000 bytes per second.
    EXPECT_EQ(x.Format.nBlockAlign, 8);
    EXPECT_EQ(x.Format.nAvgBytesPerSec, 384000u);
    EXPECT_EQ(x.Samples.wValidBitsPerSample, 16);
    EXPECT_TRUE(IsEqualGUID(x.SubFormat, KSDATAFORMAT_SUBTYPE_PCM));
}

TEST_F(ConversionRoad, MultichannelPassThrough) {
    // The same channel argument as in the preset test, but with a mask it means six actual
    // channels.
    ASSERT_EQ(c->SetFormatPCM(48000, 6, 24, 0x3F), S_OK);
    ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    Bytes payload(6 * 3 * 1000);
    // Steps of 7 run through all 256 byte values before repeating, and that period does not fit
    // the 18-byte frame, so shifted or swapped channels would not compare equal.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<BYTE>(i * 7);
    Bytes out;
    ASSERT_EQ(c.Convert(Join(PcmHeader(48000, 6, 24, 0x3F), payload), out), S_OK);
    EXPECT_EQ(Converter::Payload(out), payload);
    EXPECT_EQ(out.size(), 40 + payload.size());
}

TEST(ConverterObject, ViewsOutliveTheirConverterAndReportEmptyValues) {
    IAudioInfo* view = nullptr;
    {
        Converter c;
        ASSERT_EQ(c->SetFormatPCM(44100, 2, 16, 0), S_OK);
        ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
        ASSERT_EQ(c->get_AudioInfo(&view), S_OK);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE); // the view is still held
    // The starting values differ from the expected ones, so a getter that leaves its argument
    // untouched is noticed.
    LONG rate = -1, align = 0;
    VARIANT duration;
    BSTR text = nullptr;
    view->get_SampleRate(&rate);
    view->get_BlockAlign(&align);
    view->get_Duration(&duration);
    view->get_FormatString(&text);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(align, 1);
    EXPECT_EQ(duration.vt, VT_I4);
    EXPECT_EQ(duration.lVal, 0);
    // SysStringLen gives 0 for a null BSTR too, so the pointer is checked separately: an empty
    // string is expected, not a missing one.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 0u);
    SysFreeString(text);
    view->Release();
    // Holds only when nothing else of the library is alive in the process, so an object leaked by
    // an earlier test in the same run would make this fail.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ConverterObject, ClassObjectsInterfacesAndAggregation) {
    void* p = nullptr;
    // An interface ID stands in for the class ID, so no class matches it.
    EXPECT_EQ(DllGetClassObject(IID_ITavlek3, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);

    Converter c;
    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(c->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ITavlek3), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IAudioInfo), S_FALSE);
    support->Release();
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    // The converter does not answer for its views' interface; they are reached through
    // get_AudioInfo and get_AudioInfoInput.
    EXPECT_EQ(c->QueryInterface(IID_IAudioInfo, reinterpret_cast<void**>(&a)), E_NOINTERFACE);
    ASSERT_EQ(c->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(c->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&b)), S_OK);
    IUnknown* again = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, a); // one identity whatever interface is asked
    again->Release();
    a->Release();
    b->Release();

    // Aggregated: the outer object gets the inner IUnknown, and the inner object's other
    // interfaces answer to the outer object's reference count.
    struct Outer : IUnknown {
        ULONG refs = 1;
        IUnknown* inner = nullptr;
        STDMETHODIMP QueryInterface(REFIID iid, void** o) override {
            // The outer object must answer IUnknown itself to keep one identity for the whole
            // aggregate; other requests go to the inner object.
            if (IsEqualIID(iid, IID_IUnknown)) {
                *o = this;
                ++refs;
                return S_OK;
            }
            return inner->QueryInterface(iid, o);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
        // Only counts and never deletes, since the outer object lives on the stack.
        STDMETHODIMP_(ULONG) Release() override { return --refs; }
    } outer;
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        DllGetClassObject(CLSID_Tavlek3, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    // An aggregated object may be created only through IUnknown, because the outer object needs
    // the inner's own, non-delegating one.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_ITavlek3, &p), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    ITavlek3* inner = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_ITavlek3, reinterpret_cast<void**>(&inner)), S_OK);
    // The count went from 1 to 2 because the inner ITavlek3 pointer forwards its AddRef to the
    // outer object; releasing it brings the count back to 1.
    EXPECT_EQ(outer.refs, 2u);
    EXPECT_EQ(inner->SetFormatPCM(8000, 1, 16, 0), S_OK);
    inner->Release();
    EXPECT_EQ(outer.refs, 1u);
    // This is the inner object's own IUnknown, whose count is separate from outer.refs, so it has
    // to be released on its own.
    outer.inner->Release();
    factory->Release();
}

} // namespace

namespace {

// Converters share no state: two threads converting at once each get their own stream back.
TEST(ConverterObject, ConvertersInDifferentThreadsWorkAtOnce) {
    // Reports through a flag instead of test assertions, and the main thread checks it after
    // joining. Each thread has its own seed, so audio crossing from one converter to the other
    // would break the comparison.
    auto work = [](unsigned seed, bool& ok) {
        Converter c;
        ok = c->SetFormatPCM(48000, 1, 16, 0) == S_OK && c->InitConverter(TAVLEK3_PCM) == S_OK;
        const Bytes payload = TestSignal16(48000, 1, seed);
        Bytes joined, out;
        // 999 is odd, so pieces cut through 16-bit samples and each converter has to carry bytes
        // between calls while the other one is running. The 96000 bytes take 97 calls, the last
        // with 96 bytes.
        for (size_t at = 0; ok && at < payload.size(); at += 999) {
            size_t n = std::min<size_t>(999, payload.size() - at);
            Bytes in = PcmHeader(48000, 1, 16);
            in.insert(in.end(), payload.begin() + static_cast<long>(at),
                      payload.begin() + static_cast<long>(at + n));
            ok = c.Convert(in, out) == S_OK;
            Bytes p = Converter::Payload(out);
            joined.insert(joined.end(), p.begin(), p.end());
        }
        ok = ok && c.Convert({}, out) == S_OK;
        // Whatever the end of the stream still delivers after its 18-byte header belongs to the
        // audio as well.
        joined.insert(joined.end(), out.begin() + 18, out.end());
        ok = ok && joined == payload;
    };
    bool ok1 = false, ok2 = false;
    // std::thread copies its arguments, so std::ref is needed for the results to reach these
    // variables, which may be read only after both joins.
    std::thread a(work, 1u, std::ref(ok1)), b(work, 2u, std::ref(ok2));
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

} // namespace

namespace {

// The input view counts the input's own samples at its own rate, whatever the encoder takes.
TEST(ConverterObject, InputCountersUseTheInputsOwnFormat) {
    struct Case {
        DWORD rate;
        WORD channels, bits;
    } cases[] = {{22050, 1, 16}, {48000, 2, 24}, {8000, 1, 8}, {44100, 2, 16}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rate);
        Converter c;
        ASSERT_EQ(c->SetFormatPCM(44100, 2, 16, 0), S_OK);
        ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
        // Half a second of audio: for 48000 Hz, stereo, 24 bits this is 48000 * 2 * 3 / 2 = 144000
        // bytes, or 24000 frames.
        Bytes payload(static_cast<size_t>(k.rate) * k.channels * (k.bits / 8) / 2, 0x10);
        Bytes out;
        ASSERT_EQ(c.Convert(Join(PcmHeader(k.rate, k.channels, k.bits), payload), out), S_OK);
        IAudioInfo* input = nullptr;
        ASSERT_EQ(c->get_AudioInfoInput(&input), S_OK);
        VARIANT samples, duration;
        input->get_Samples(&samples);
        input->get_Duration(&duration);
        // Counting at the encoder's 44100 Hz would give 22050 for every row; the 8000 Hz row must
        // give 4000. The last row, equal to the output format, is the case without conversion.
        EXPECT_EQ(CounterValue(samples), k.rate / 2);
        EXPECT_EQ(CounterValue(duration), 500);
        input->Release();
    }
}

} // namespace
