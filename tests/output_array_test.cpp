// Large arrays: a call works through its payload a slice at a time and builds its output array
// in place, so an array of any size gives what small arrays give, and the output array holds
// exactly its header and payload.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "front/stream_array.h"
#include "support/converter_fixture.h"

using namespace qvtest;

// The payload grows past the room it started with; a header larger or smaller than the room
// kept for it moves the payload behind it; an array that is not delivered is freed.
TEST(OutputArray, HeaderOfAnySizeInFrontOfAGrowingPayload) {
    const Bytes header18 = PcmHeader(8000, 1, 16), header40 = PcmHeader(48000, 6, 16, 0x3F);
    ASSERT_EQ(header40.size(), 40u);
    Bytes payload(100000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<BYTE>(i * 7);
    for (const Bytes* header : {&header18, &header40}) {
        OutputArray out;
        ASSERT_TRUE(out.Start(header == &header18 ? 40 : 18, 16));
        ASSERT_TRUE(out.Append(payload.data(), 10));
        ASSERT_TRUE(out.Append(nullptr, 0));
        ASSERT_TRUE(out.Append(payload.data() + 10, static_cast<ULONG>(payload.size() - 10)));
        EXPECT_EQ(out.PayloadBytes(), payload.size());
        SAFEARRAY* array = out.Deliver(header->data(), static_cast<ULONG>(header->size()));
        ASSERT_NE(array, nullptr);
        const Bytes content = ArrayBytes(array);
        ASSERT_EQ(content.size(), header->size() + payload.size());
        EXPECT_TRUE(std::equal(header->begin(), header->end(), content.begin()));
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), content.begin() + header->size()));
        SafeArrayDestroy(array);
        EXPECT_EQ(out.Deliver(header->data(), 18), nullptr); // delivered once
    }
    OutputArray dropped;
    ASSERT_TRUE(dropped.Start(18, 1 << 20));
    ASSERT_TRUE(dropped.Append(payload.data(), 1000));
}

// Arrays of 1 MiB and more give the bytes (and the counters) that arrays of a few kilobytes
// give: PCM to PCM at another rate and layout, to A-law and to IMA ADPCM, A-law input whose
// PCM takes many times its bytes, and block-coded input whose blocks straddle the arrays.
TEST(ConverterSlices, LargeArraysGiveWhatSmallArraysGive) {
    const Bytes pcm = TestSignal16(44100 * 8, 2);
    const Bytes stereo = PcmHeader(44100, 2, 16);
    using Setup = std::function<void(Converter&)>;
    auto encode = [&](const Setup& setup, const Bytes& header, const Bytes& payload, size_t piece) {
        Converter c;
        setup(c);
        Stream s = PushStream(c, header, payload, piece);
        EXPECT_TRUE(s.ok);
        IAudioInfo* info = nullptr;
        c->get_AudioInfo(&info);
        VARIANT samples;
        VariantInit(&samples);
        info->get_Samples(&samples);
        info->Release();
        const LONGLONG count = CounterValue(samples);
        s.header.insert(s.header.end(), reinterpret_cast<const BYTE*>(&count),
                        reinterpret_cast<const BYTE*>(&count) + sizeof count);
        return s;
    };
    const Setup toPcm48 = [](Converter& c) {
        ASSERT_EQ(c->SetFormatPCM(48000, 6, 24, 0), S_OK);
        ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    };
    const Setup toAlaw = [](Converter& c) {
        ASSERT_EQ(c->SetFormatALAW(8000, 1), S_OK);
        ASSERT_EQ(c->InitConverter(TAVLEK3_ALAW), S_OK);
    };
    const Setup toIma = [](Converter& c) {
        ASSERT_EQ(c->SetFormatIMAADPCM(22050, 2, 0), S_OK);
        ASSERT_EQ(c->InitConverter(TAVLEK3_IMAADPCM), S_OK);
    };
    const Setup toPcm44 = [](Converter& c) {
        ASSERT_EQ(c->SetFormatPCM(44100, 2, 16, 0), S_OK);
        ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    };
    for (const Setup* setup : {&toPcm48, &toAlaw, &toIma}) {
        const Stream large = encode(*setup, stereo, pcm, 1 << 20);
        const Stream small = encode(*setup, stereo, pcm, 3001);
        EXPECT_GT(large.payload.size(), 10000u);
        EXPECT_EQ(large.header, small.header);
        EXPECT_EQ(large.payload, small.payload);
    }
    // Coded input: A-law (eight seconds at 8 kHz) and IMA ADPCM, read back as CD audio.
    for (const Setup* setup : {&toAlaw, &toIma}) {
        const Stream coded = encode(*setup, stereo, pcm, 65536);
        Bytes codedHeader = coded.header;
        codedHeader.resize(codedHeader.size() - 8); // the sample count appended above
        const Stream large = encode(toPcm44, codedHeader, coded.payload, 1 << 20);
        const Stream small = encode(toPcm44, codedHeader, coded.payload, 777);
        EXPECT_GT(large.payload.size(), pcm.size() / 2);
        EXPECT_EQ(large.header, small.header);
        EXPECT_EQ(large.payload, small.payload);
    }
}
