// The AudioInfo views of a converter's two streams: what they read before, during and after
// a conversion and once the converter is gone, the 64-bit or 32-bit counters, and the small
// converter properties beside them.
#include <gtest/gtest.h>

#include "front/audio_info.h"
#include "front/tavlek3.h"
#include "support/converter_fixture.h"

using namespace qvtest;

namespace {

// The numeric fields start at -1 and the VARIANTs at type 0 (VT_EMPTY), so a getter that writes
// nothing can't pass for one that stored 0, 1 or a VT_I4 zero.
struct View {
    LONG mask = -1, rate = -1, bitrate = -1, channels = -1, bits = -1, tag = -1, align = -1;
    double compress = -1;
    std::string text;
    VARIANT duration{}, samples{}, size{}, position{};
};

// Reads every property in one pass and leaves the reference on info with the caller. The HRESULTs
// are not looked at; a failing getter shows only through a field left at its start value.
View Read(IAudioInfo* info) {
    View v;
    info->get_ChannelsMask(&v.mask);
    info->get_SampleRate(&v.rate);
    info->get_Bitrate(&v.bitrate);
    info->get_Channels(&v.channels);
    info->get_SampleSize(&v.bits);
    info->get_FormatTag(&v.tag);
    info->get_BlockAlign(&v.align);
    info->get_CompressRate(&v.compress);
    BSTR text = nullptr;
    info->get_FormatString(&text);
    EXPECT_NE(text, nullptr); // an empty string at least, never null
    v.text = Narrow(text);
    SysFreeString(text);
    info->get_Duration(&v.duration);
    info->get_Samples(&v.samples);
    info->get_Size(&v.size);
    info->get_Position(&v.position);
    return v;
}

// The values of a view without a converter behind it.
void ExpectEmpty(const View& v) {
    EXPECT_EQ(v.mask, 0);
    EXPECT_EQ(v.rate, 0);
    EXPECT_EQ(v.bitrate, 0);
    EXPECT_EQ(v.channels, 0);
    EXPECT_EQ(v.bits, 0);
    EXPECT_EQ(v.tag, 0);
    EXPECT_EQ(v.align, 1);
    EXPECT_EQ(v.compress, 1.0);
    EXPECT_EQ(v.text, "");
    // Without an owner there is no range mode to ask, so the counters come as VT_I4, while a view
    // on a fresh converter already gives VT_I8.
    for (const VARIANT* c : {&v.duration, &v.samples, &v.size, &v.position}) {
        EXPECT_EQ(c->vt, VT_I4);
        EXPECT_EQ(c->lVal, 0);
    }
}

// The view comes with a reference of its own, which the caller must Release.
IAudioInfo* OutputView(ITavlek3* c) {
    IAudioInfo* info = nullptr;
    EXPECT_EQ(c->get_AudioInfo(&info), S_OK);
    return info;
}
IAudioInfo* InputView(ITavlek3* c) {
    IAudioInfo* info = nullptr;
    EXPECT_EQ(c->get_AudioInfoInput(&info), S_OK);
    return info;
}

TEST(AudioInfo, BeforeDuringAfterAndBeyondTheConverter) {
    // Made on the heap so that the test can destroy it while it still holds both views.
    auto* conv = new Converter;
    IAudioInfo* out = OutputView(conv->get());
    IAudioInfo* in = InputView(conv->get());

    View before = Read(out);
    EXPECT_EQ(before.align, 1);
    EXPECT_EQ(before.compress, 1.0);
    EXPECT_EQ(before.text, "");
    EXPECT_EQ(before.samples.vt, VT_I8);
    // The format text follows the setter at once, before InitConverter; the PCM setter below then
    // replaces this format.
    ASSERT_EQ((*conv)->SetFormatGSM(8000), S_OK);
    EXPECT_EQ(Read(out).text, "MS GSM 6.10 8000 Hz,  Mono, ");

    ASSERT_EQ((*conv)->SetFormatPCM(22050, 1, 16, 0), S_OK);
    ASSERT_EQ((*conv)->InitConverter(TAVLEK3_PCM), S_OK);
    const Bytes header = PcmHeader(22050, 1, 16);
    Bytes array;
    // Each call brings its own header in front of the samples. The counters expected below run on
    // over both calls and leave the headers out: 22050 + 11025 = 33075 samples.
    ASSERT_EQ(conv->Convert(Join(header, TestSignal16(22050, 1)), array), S_OK);
    ASSERT_EQ(conv->Convert(Join(header, TestSignal16(11025, 1)), array), S_OK);

    View during = Read(out);
    EXPECT_EQ(during.rate, 22050);
    EXPECT_EQ(during.channels, 1);
    EXPECT_EQ(during.bits, 16);
    EXPECT_EQ(during.tag, 1);
    EXPECT_EQ(during.mask, 1);
    EXPECT_EQ(during.align, 2);
    // 22050 Hz x 2 bytes x 8 = 352800 bit/s, which is 352.8 kbit/s, cut to 352.
    EXPECT_EQ(during.bitrate, 352);
    EXPECT_EQ(during.text, "PCM: 22050 Hz,  Mono, 16 bits, ");
    EXPECT_EQ(CounterValue(during.samples), 33075);
    // In milliseconds: 33075 samples / 22050 Hz = 1.5 s.
    EXPECT_EQ(CounterValue(during.duration), 1500);
    EXPECT_EQ(CounterValue(during.size), 66150);
    EXPECT_EQ(CounterValue(during.position), 66150);

    View input = Read(in);
    EXPECT_EQ(input.text, "PCM");
    EXPECT_EQ(input.rate, 22050);
    EXPECT_EQ(CounterValue(input.size), 66150);
    // Here 66150 x 8 / 1500 = 352.8, cut to 352.
    EXPECT_EQ(input.bitrate, 352); // bytes received x 8 / milliseconds

    ASSERT_EQ(conv->Convert({}, array), S_OK); // end of stream: the counters stay
    EXPECT_EQ(CounterValue(Read(out).samples), 33075);
    LONG status = -1;
    (*conv)->get_Status(&status);
    EXPECT_EQ(status, 0);

    delete conv; // the host lets the converter go but keeps both views
    // The references held here keep the views alive, so they must notice that their owner is gone
    // and fall back to the ownerless values instead of reading through a stale pointer.
    ExpectEmpty(Read(out));
    ExpectEmpty(Read(in));
    out->Release();
    in->Release();
}

TEST(AudioInfo, ViewMadeThroughItsClassFactoryHasNoOwner) {
    IAudioInfo* info = nullptr;
    ASSERT_EQ(CreateAudioInfo(nullptr, IID_IAudioInfo, reinterpret_cast<void**>(&info)), S_OK);
    ExpectEmpty(Read(info));
    info->Release();
}

// A converter's blocks as the views read them, with values no short test stream reaches.
class FakeOwner : public AudioInfoOwner {
public:
    ~FakeOwner() {
        out.Clear();
        in.Clear();
    }
    // Hands out the live member, so what a test changes after Attach shows at the next Read.
    const AudioInfoBlock& OutputBlock() const override { return out; }
    const AudioInfoBlock& InputBlock() const override { return in; }
    LONG VariantTypeRangeMode() const override { return mode; }
    AudioInfoBlock out, in;
    // 2 gives 64-bit counters (VT_I8), 1 gives 32-bit ones (VT_I4).
    LONG mode = 2;
};

// Starts each test with a view that has no owner; the test fills the blocks and attaches them
// itself.
class OwnedView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CreateAudioInfo(nullptr, IID_IAudioInfo, reinterpret_cast<void**>(&info)), S_OK);
        // Attach is called on the implementation class, so the test needs this second pointer to
        // the same object. It holds no reference of its own.
        view = static_cast<CAudioInfo*>(info);
    }
    // Runs before the members are destroyed, so the view is released while the owner it points to
    // still exists.
    void TearDown() override { info->Release(); }
    FakeOwner owner;
    IAudioInfo* info = nullptr;
    CAudioInfo* view = nullptr;
};

TEST_F(OwnedView, CountersPastTwoToTheThirtyTwo) {
    owner.out.samples = 5000000000LL;
    owner.out.size = 0x123456789LL;
    owner.out.position = -1;
    owner.out.duration = 1999.9;
    view->Attach(&owner, CAudioInfo::kOutput);

    View v = Read(info);
    EXPECT_EQ(v.samples.vt, VT_I8);
    EXPECT_EQ(v.samples.llVal, 5000000000LL);
    EXPECT_EQ(v.size.llVal, 0x123456789LL);
    EXPECT_EQ(v.position.llVal, -1);
    EXPECT_EQ(v.duration.vt, VT_I8);
    EXPECT_EQ(v.duration.llVal, 1999);

    // No new Attach: the view asks its owner for the mode at each read.
    owner.mode = 1;
    v = Read(info);
    EXPECT_EQ(v.samples.vt, VT_I4);
    // 5000000000 - 4294967296 = 705032704.
    EXPECT_EQ(v.samples.lVal, 705032704); // the low 32 bits
    EXPECT_EQ(v.size.lVal, 0x23456789);
    EXPECT_EQ(v.position.lVal, -1);
    EXPECT_EQ(v.duration.lVal, 1999);
}

// Both blocks hold different nominal and average bitrates, so a view that reads the wrong field or
// the wrong block gives a wrong number.
TEST_F(OwnedView, RulesOfTheGetters) {
    owner.out.nominalBitrate = 127.9;
    owner.out.averageBitrate = 64;
    owner.out.blockAlign = 0x80000000u; // negative as a 32-bit property
    owner.out.compressionRate = 0.5;
    owner.out.duration = -0.5;
    owner.in.averageBitrate = -3.7;
    owner.in.nominalBitrate = 500;
    owner.in.blockAlign = 0;
    owner.in.compressionRate = 4.5;

    view->Attach(&owner, CAudioInfo::kOutput);
    View v = Read(info);
    EXPECT_EQ(v.bitrate, 127); // the output view: nominal bitrate, truncated
    EXPECT_EQ(v.align, 1);
    // A rate below 1 reads as 1.0, while the input block's 4.5 below passes unchanged.
    EXPECT_EQ(v.compress, 1.0);
    // -0.5 is cut toward zero; rounding down would give -1.
    EXPECT_EQ(v.duration.llVal, 0);
    EXPECT_EQ(v.text, "");

    view->Attach(&owner, CAudioInfo::kInput);
    v = Read(info);
    // Rounding down would give -4.
    EXPECT_EQ(v.bitrate, -3); // the input view: running average, truncated toward zero
    EXPECT_EQ(v.align, 1);
    EXPECT_EQ(v.compress, 4.5);

    // An unknown kind reads as if no owner were attached: even the counters are VT_I4 again,
    // though the owner's mode is still 2.
    view->Attach(&owner, 3); // no such kind
    ExpectEmpty(Read(info));
}

TEST(ConverterProperties, RangeModeQtFlagAndFormatString) {
    Converter c;
    LONG mode = 0;
    c->get_VariantTypeRangeMode(&mode);
    EXPECT_EQ(mode, 2);
    // Values outside 1 to 2 are stored as the nearer bound: 7 becomes 2, -5 becomes 1.
    for (auto [put, stored] : {std::pair{0, 1}, {7, 2}, {-5, 1}, {1, 1}, {2, 2}}) {
        c->put_VariantTypeRangeMode(put);
        c->get_VariantTypeRangeMode(&mode);
        EXPECT_EQ(mode, stored) << put;
    }
    c->put_VariantTypeRangeMode(1);
    IAudioInfo* out = OutputView(c.get());
    EXPECT_EQ(Read(out).samples.vt, VT_I4);
    out->Release();

    VARIANT_BOOL qt = -1;
    c->get_qtFormatEnabled(&qt);
    EXPECT_EQ(qt, 0);
    // The flag is kept as given, not turned into VARIANT_TRUE (-1).
    c->put_qtFormatEnabled(5);
    c->get_qtFormatEnabled(&qt);
    EXPECT_EQ(qt, 5);

    // A non-null start value shows that the getter itself writes the null. The converter gives
    // null here where its view gives an empty string.
    BSTR text = reinterpret_cast<BSTR>(1);
    c->get_FormatString(&text);
    EXPECT_EQ(text, nullptr); // nothing configured yet
    // Setting the format is enough for the text; InitConverter has not been called.
    ASSERT_EQ(c->SetFormatAMR(8000, 7), S_OK);
    c->get_FormatString(&text);
    EXPECT_EQ(Narrow(text), "AMR ACELP: 8000 Hz,  Mono, 12.20 kbps; ");
    SysFreeString(text);
}

} // namespace
