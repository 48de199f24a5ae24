// Output format settings: the limits each format-setting method applies, the values it
// stores, the system-codec record mapped to a built-in codec, and the rule that a setting
// changes FormatString but never the codec type chosen by InitConverter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/slot_access.h"
#include "support/converter_fixture.h"

using namespace qvtest;

namespace {

// The getter hands over a BSTR that the caller must free, so the text is copied into a std::string
// first.
std::string FormatString(ITavlek3* c) {
    BSTR text = nullptr;
    c->get_FormatString(&text);
    std::string s = Narrow(text);
    SysFreeString(text);
    return s;
}

// What the output view shows after InitConverter built the header (also when it refused).
struct OutputView {
    LONG channels = 0, rate = 0, align = 0;
};
// The result of InitConverter is ignored on purpose: the header is wanted for refused types too.
// The info object is a counted COM reference and is released once the three values are copied out.
OutputView ViewAfterInit(ITavlek3* c, LONG type) {
    c->InitConverter(type);
    TakeError();
    IAudioInfo* info = nullptr;
    c->get_AudioInfo(&info);
    OutputView v;
    info->get_Channels(&v.channels);
    info->get_SampleRate(&v.rate);
    info->get_BlockAlign(&v.align);
    info->Release();
    return v;
}

// Out-of-range arguments are corrected, not refused: every call returns S_OK and the description
// shows the value in force. Channel counts 6, 3 and 9 become stereo, for example. The strings are
// compared exactly, odd spacing included, so a change of wording in the descriptions breaks this
// test.
TEST(FormatSettings, MethodsApplyTheirLimits) {
    Converter c;
    ASSERT_EQ(c->SetFormatMSADPCM(22050, 6), S_OK);
    EXPECT_EQ(FormatString(c.get()), "Microsoft ADPCM 4:1 22050 Hz,  Stereo, ");
    ASSERT_EQ(c->SetFormatALAW(8000, 3), S_OK);
    EXPECT_EQ(FormatString(c.get()), "CCITT A-law 2:1 8000 Hz,  Stereo, ");
    ASSERT_EQ(c->SetFormatULAW(8000, 9), S_OK);
    EXPECT_EQ(FormatString(c.get()), "CCITT u-law 2:1 8000 Hz,  Stereo, ");
    // The last argument, -1, means no quality, so the 128 kbps bitrate is what the description
    // shows.
    ASSERT_EQ(c->SetFormatOggVorbis(44100, 6, 128, 0, 0, -1), S_OK);
    EXPECT_EQ(FormatString(c.get()), "Ogg Vorbis: 44100 Hz,  Stereo, 128.00 kbps; ");
    ASSERT_EQ(c->SetFormatMP2(44100, 192, 5), S_OK); // channel setting 3: joint stereo
    EXPECT_EQ(FormatString(c.get()), "MPEG layer-2: 44100 Hz,  Channels 3 ( ), 192.00 kbps; ");
    ASSERT_EQ(c->SetFormatMPC(44100, 1, 4.9f), S_OK); // always stereo
    EXPECT_EQ(FormatString(c.get()), "MP Plus SV-8: Radio 44100 Hz,  Stereo, 128.00 kbps; ");
    ASSERT_EQ(c->SetFormatIMAADPCM(44100, 4, 2), S_OK);
    EXPECT_EQ(FormatString(c.get()), "IMA ADPCM 4:1 (MS): 44100 Hz,  Stereo, ");
    // 12001 Hz is just over the limit for the narrow rate, so it becomes 16000 Hz, where mode 8
    // gives 23.85 kbps.
    ASSERT_EQ(c->SetFormatAMR(12001, 8), S_OK);
    EXPECT_EQ(FormatString(c.get()), "AWB ACELP: 16000 Hz,  Mono, 23.85 kbps; ");
}

// Quality is held to 0 to 10, and the bitrate follows the clamped value, so 12.5 gives the same
// 320 as 10. NaN must end at 0: it fails every ordered comparison, so a clamp has to be written
// with it in mind.
TEST(FormatSettings, MusepackQualityIsClamped) {
    const struct {
        float quality;
        float stored;
        LONG kbps;
    } kCases[] = {
        {4.9f, 4.9f, 128},
        {-3.0f, 0.0f, 18},
        {12.5f, 10.0f, 320},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, 18},
        {std::numeric_limits<float>::infinity(), 10.0f, 320},
        {-std::numeric_limits<float>::infinity(), 0.0f, 18},
        {9.99f, 9.99f, 296},
    };
    for (const auto& t : kCases) {
        SCOPED_TRACE(t.quality);
        // A new object per case, so a value left over from the previous row cannot pass for a
        // stored one.
        CCompress c;
        SetFormat<CMpcEncoderSlot>(c, 44100, 2, t.quality);
        EXPECT_EQ(c.Encoder<CMpcEncoderSlot>().Settings().quality, t.stored);
        EXPECT_EQ(c.Encoder<CMpcEncoderSlot>().Settings().bitrate, t.kbps);
        EXPECT_EQ(c.Encoder<CMpcEncoderSlot>().Settings().channels, 2);
    }
}

// On platform 2 a block holds a 4-byte header per channel, with one sample in it, then 4 bits per
// sample. 512 bytes mono give (512 - 4) * 2 + 1 = 1017; 2048 bytes stereo give (2048 - 8) * 2 / 2
// + 1 = 2041. Other platforms, and channel counts of zero or less, get 0 for both values.
TEST(FormatSettings, ImaAdpcmGeometry) {
    const struct {
        LONG rate, channels, platform, blockAlign, samplesPerBlock;
    } kCases[] = {
        {44100, 2, 2, 2048, 2041}, {22050, 1, 2, 512, 1017}, {8000, 1, 2, 256, 505},
        {44100, 1, 2, 1024, 2041}, {44100, 2, 1, 0, 0},      {48000, 2, 7, 0, 0},
        {44100, 0, 2, 0, 0},       {44100, -2, 2, 0, 0},
    };
    for (const auto& t : kCases) {
        SCOPED_TRACE(std::to_string(t.rate) + "/" + std::to_string(t.channels) + "/" +
                     std::to_string(t.platform));
        CCompress c;
        SetFormat<CImaAdpcmEncoderSlot>(c, t.rate, t.channels, 4, t.platform);
        EXPECT_EQ(c.Encoder<CImaAdpcmEncoderSlot>().Settings().blockAlign, t.blockAlign);
        EXPECT_EQ(c.Encoder<CImaAdpcmEncoderSlot>().Settings().samplesPerBlock, t.samplesPerBlock);
        // The platform is stored as given, even the 7 that has no geometry.
        EXPECT_EQ(c.Encoder<CImaAdpcmEncoderSlot>().Settings().platform, t.platform);
        EXPECT_EQ(c.Encoder<CImaAdpcmEncoderSlot>().Settings().bits, 4);
    }
}

// The steps share one object and their order matters: the 12.2 set by mode 7 is what the two
// invalid modes after it must leave in place.
TEST(FormatSettings, AmrRatesAndModes) {
    CCompress c;
    EXPECT_FLOAT_EQ(c.Encoder<CAmrEncoderSlot>().Settings().bitrate, 7.4f); // the default mode 4
    // Rates up to 12000 Hz go to 8000 and higher ones to 16000; 12001 below tests the other side
    // of the boundary.
    SetFormat<CAmrEncoderSlot>(c, 12000, 7, 0);
    EXPECT_EQ(c.Encoder<CAmrEncoderSlot>().Settings().rate, 8000);
    EXPECT_FLOAT_EQ(c.Encoder<CAmrEncoderSlot>().Settings().bitrate, 12.2f);
    SetFormat<CAmrEncoderSlot>(c, 8000, 8, 0); // no mode 8 at 8000 Hz: the bitrate stays
    EXPECT_EQ(c.Encoder<CAmrEncoderSlot>().Settings().mode, 8);
    EXPECT_FLOAT_EQ(c.Encoder<CAmrEncoderSlot>().Settings().bitrate, 12.2f);
    // An invalid mode is still stored as passed, so the mode and the bitrate can disagree after
    // such a call.
    SetFormat<CAmrEncoderSlot>(c, 8000, -1, 0);
    EXPECT_EQ(c.Encoder<CAmrEncoderSlot>().Settings().mode, -1);
    EXPECT_FLOAT_EQ(c.Encoder<CAmrEncoderSlot>().Settings().bitrate, 12.2f);
    SetFormat<CAmrEncoderSlot>(c, 12001, 8, 0);
    EXPECT_EQ(c.Encoder<CAmrEncoderSlot>().Settings().rate, 16000);
    EXPECT_FLOAT_EQ(c.Encoder<CAmrEncoderSlot>().Settings().bitrate, 23.85f);
    // A negative rate falls on the 8000 Hz side, and mode 0 is valid there, so the bitrate changes
    // again.
    SetFormat<CAmrEncoderSlot>(c, -5, 0, 0);
    EXPECT_EQ(c.Encoder<CAmrEncoderSlot>().Settings().rate, 8000);
    EXPECT_FLOAT_EQ(c.Encoder<CAmrEncoderSlot>().Settings().bitrate, 4.75f);
}

// Quality and bitrates exclude each other. A positive quality clears the three bitrates, although
// 128 was passed here.
TEST(FormatSettings, OggVorbisQualityOrBitrates) {
    CCompress c;
    SetFormat<COggVorbisEncoderSlot>(c, 44100, 2, 128, 0, 0, 400);
    EXPECT_EQ(c.Encoder<COggVorbisEncoderSlot>().Settings().quality, 400);
    EXPECT_EQ(c.Encoder<COggVorbisEncoderSlot>().Settings().nominal, 0);
    EXPECT_EQ(c.Encoder<COggVorbisEncoderSlot>().Settings().minimum, 0);
    EXPECT_EQ(c.Encoder<COggVorbisEncoderSlot>().Settings().maximum, 0);
    // With quality -1 the bitrates count, stored in bits per second: 128 becomes 128000.
    SetFormat<COggVorbisEncoderSlot>(c, 44100, 2, 128, 0, 0, -1);
    EXPECT_EQ(c.Encoder<COggVorbisEncoderSlot>().Settings().quality, -1);
    EXPECT_EQ(c.Encoder<COggVorbisEncoderSlot>().Settings().nominal, 128000);
    EXPECT_EQ(c.Encoder<COggVorbisEncoderSlot>().Settings().minimum, 0);
    EXPECT_EQ(c.Encoder<COggVorbisEncoderSlot>().Settings().maximum, 0);
    // Quality 0 leaves the bitrates in force as well. The factor of 1000 applies to the -1 marker
    // too, which is stored as -1000.
    SetFormat<COggVorbisEncoderSlot>(c, 44100, 2, 128, -1, 256, 0);
    EXPECT_EQ(c.Encoder<COggVorbisEncoderSlot>().Settings().minimum, -1000);
    EXPECT_EQ(c.Encoder<COggVorbisEncoderSlot>().Settings().maximum, 256000);
}

// With a mask of 0 the channels argument can be a preset number, so 6 means four channels. With a
// mask whose bit count equals the channels it is a plain count, so 6 with 0x3F stays six. A mask
// that does not fit, such as the six bits of 0x3F for five channels, is replaced by the default
// for that count.
TEST(FormatSettings, Ac3MasksFromChannelCounts) {
    const struct {
        LONG channels, mask, storedChannels;
        const char* layout;
    } kCases[] = {
        {6, 0, 4, " Quadrophonic 4, "}, // channels preset 6
        {9, 0, 6, " Surr. 5.1, "},      // preset 9
        {6, 0x3F, 6, " Surr. 5.1, "},   // a fitting mask is kept
        {2, 0x7, 2, " Stereo, "},       // three speakers for two channels: the default mask
        {5, 0x3F, 5, " Surr. 5.0, "},   // default mask of 5 channels, 0x37
        {12, 0, 8, " Surr. 7.1, "},     // preset 12
        {1, 0, 1, " Mono, "},
    };
    for (const auto& t : kCases) {
        SCOPED_TRACE(std::to_string(t.channels) + " / " + std::to_string(t.mask));
        Converter c;
        ASSERT_EQ(c->SetFormatAC3(48000, 384, t.channels, t.mask), S_OK);
        EXPECT_EQ(FormatString(c.get()),
                  std::string("AC3: 48000 Hz, ") + t.layout + "384.00 kbps; ");
        // The stored channel count is read from the built header, which shows a preset resolved to
        // real channels.
        EXPECT_EQ(ViewAfterInit(c.get(), TAVLEK3_AC3).channels, t.storedChannels);
    }
}

TEST(FormatSettings, HeadersFollowTheStoredSettings) {
    Converter c;
    ASSERT_EQ(c->SetFormatIMAADPCM(22050, 1, 2), S_OK);
    OutputView v = ViewAfterInit(c.get(), TAVLEK3_IMAADPCM);
    // The same 512 bytes that the geometry table gives for 22050 Hz mono.
    EXPECT_EQ(v.align, 512);
    EXPECT_EQ(v.rate, 22050);
    ASSERT_EQ(c->SetFormatIMAADPCM(22050, 1, 1), S_OK); // the type library's default layout
    // The geometry test stores a block align of 0 for platform 1, so the header cannot simply copy
    // that field.
    EXPECT_EQ(ViewAfterInit(c.get(), TAVLEK3_IMAADPCM).align, 34);
    ASSERT_EQ(c->SetFormatG723(8000, 5), S_OK);
    EXPECT_EQ(ViewAfterInit(c.get(), TAVLEK3_G723).align, 20);
}

// Setting one format leaves the others alone, and none changes the codec type in use.
TEST(FormatSettings, SettingsAreKeptPerFormatAndNeverSwitchTheCodec) {
    Converter c;
    // PCM is chosen by InitConverter before the other formats are set. The conversion below then
    // shows which codec is really in use.
    ASSERT_EQ(c->SetFormatPCM(8000, 1, 16, 0), S_OK);
    ASSERT_EQ(c->InitConverter(TAVLEK3_PCM), S_OK);
    ASSERT_EQ(c->SetFormatGSM(11025), S_OK);
    ASSERT_EQ(c->SetFormatVOX(6000), S_OK);
    // The description belongs to the setting made last, VOX, while the converter is still
    // initialised for PCM. The bitrate is 6000 samples * 4 bits = 24 kbps.
    EXPECT_EQ(FormatString(c.get()), "Dialogic ADPCM: 6000 Hz,  Mono, 24.00 kbps; ");

    Bytes out;
    ASSERT_EQ(c.Convert(Join(PcmHeader(8000, 1, 16), TestSignal16(800, 1)), out), S_OK);
    // The output starts with an 18-byte WAVEFORMATEX, whose first two bytes are the format tag,
    // low byte first.
    ASSERT_GE(out.size(), 18u);
    EXPECT_EQ(out[0] | out[1] << 8, WAVE_FORMAT_PCM);
    // 800 mono samples of 2 bytes pass through unchanged in size.
    EXPECT_EQ(Converter::Payload(out).size(), 1600u);

    // The GSM rate has survived the later VOX setting and the PCM conversion.
    EXPECT_EQ(ViewAfterInit(c.get(), TAVLEK3_GSM).rate, 11025);
}

TEST(FormatSettings, TrueSpeechGoesToTheSystemCodecs) {
    Converter c;
    ASSERT_EQ(c->SetFormatDSP(), S_OK);
    EXPECT_EQ(FormatString(c.get()), "DSP Group TrueSpeech8000 Hz,  Mono, 8.00 kbps; ");
    // The codec manager decodes TrueSpeech but has no encoder for it.
    EXPECT_EQ(c->InitConverter(TAVLEK3_ACM), TAVLEK3_E_FILEFORMAT);
    // The output header is filled in even though InitConverter refused, so it can still be
    // inspected.
    IAudioInfo* info = nullptr;
    c->get_AudioInfo(&info);
    // Starting from 0 makes a getter that writes nothing fail the checks below.
    LONG tag = 0, align = 0;
    info->get_FormatTag(&tag);
    info->get_BlockAlign(&align);
    info->Release();
    // 34 (0x22) is the registered TrueSpeech format tag.
    EXPECT_EQ(tag, 34);
    EXPECT_EQ(align, 32);
}

// Value initialisation leaves the remaining fields, such as nBlockAlign and cbSize, at zero. The
// mapping under test therefore has to work from the five values given here.
WaveFormatRecord Record(WORD tag, WORD channels, DWORD rate, DWORD bytes, WORD bits = 16) {
    WaveFormatRecord r{};
    r.wfx.wFormatTag = tag;
    r.wfx.nChannels = channels;
    r.wfx.nSamplesPerSec = rate;
    r.wfx.nAvgBytesPerSec = bytes;
    r.wfx.wBitsPerSample = bits;
    return r;
}

// One object takes a series of records. Each record must overwrite what an earlier one left in the
// same codec's settings, and FormatTagToType must follow the newest record.
TEST(FormatSettings, SystemCodecRecordServedByBuiltInCodec) {
    CCompress c;
    // 16000 bytes/s * 8 = 128 kbit/s, a standard rate, so the record becomes constant bitrate with
    // VbrCodingMethod -1.
    c.SetWaveFormat(Record(0x55, 2, 44100, 16000));
    EXPECT_EQ(c.FormatTagToType(), 2);
    EXPECT_EQ(c.Encoder<CMp3EncoderSlot>().Settings().VbrCodingMethod, -1);
    EXPECT_EQ(c.Encoder<CMp3EncoderSlot>().Settings().Bitrate, 128);
    EXPECT_EQ(c.Encoder<CMp3EncoderSlot>().Settings().VbrBitrate, 128);
    EXPECT_EQ(c.Encoder<CMp3EncoderSlot>().Settings().WritingVBRHeader, 0);
    EXPECT_EQ(c.Encoder<CMp3EncoderSlot>().Settings().NoBitReservoir, -1);
    EXPECT_EQ(Narrow(c.Description()), "MPEG 2.5 layer-3: 44100 Hz,  Stereo, 128.00 kbps; ");

    // 12500 * 8 = 100 kbit/s selects method 4 with that average, while Bitrate takes the nearest
    // standard rate, 96, and VbrBitrate drops from 128 to 0.
    c.SetWaveFormat(Record(0x55, 1, 44100, 12500)); // 100 kbit/s is no MPEG bitrate
    EXPECT_EQ(c.Encoder<CMp3EncoderSlot>().Settings().VbrCodingMethod, 4);
    EXPECT_EQ(c.Encoder<CMp3EncoderSlot>().Settings().AbrBitrate, 100);
    EXPECT_EQ(c.Encoder<CMp3EncoderSlot>().Settings().Bitrate, 96);
    EXPECT_EQ(c.Encoder<CMp3EncoderSlot>().Settings().VbrBitrate, 0);
    c.SetWaveFormat(Record(0x55, 1, 44100, 37500)); // 300: the MPEG-2 bitrates end at 160
    EXPECT_EQ(c.Encoder<CMp3EncoderSlot>().Settings().Bitrate, 160);

    // 1525 bytes/s * 8 = 12200 bit/s, which picks mode 7.
    c.SetWaveFormat(Record(310, 1, 8000, 1525));
    EXPECT_EQ(c.FormatTagToType(), 23);
    EXPECT_EQ(c.Encoder<CAmrEncoderSlot>().Settings().mode, 7);
    EXPECT_FLOAT_EQ(c.Encoder<CAmrEncoderSlot>().Settings().bitrate, 12.2f);

    // Tags 3017 and 17 both lead to the IMA ADPCM settings and differ in the platform they choose,
    // 1 and 2.
    c.SetWaveFormat(Record(3017, 2, 22050, 0));
    EXPECT_EQ(c.FormatTagToType(), 16);
    EXPECT_EQ(c.Encoder<CImaAdpcmEncoderSlot>().Settings().platform, 1);
    c.SetWaveFormat(Record(17, 1, 8000, 0));
    EXPECT_EQ(c.Encoder<CImaAdpcmEncoderSlot>().Settings().platform, 2);
    EXPECT_EQ(c.Encoder<CImaAdpcmEncoderSlot>().Settings().blockAlign,
              256); // follows the new rate and channels
    EXPECT_EQ(c.Encoder<CImaAdpcmEncoderSlot>().Settings().samplesPerBlock, 505);

    // The channel count of 3 is taken over as the channel mode, and 24000 * 8 gives 192 kbit/s.
    c.SetWaveFormat(Record(80, 3, 48000, 24000));
    EXPECT_EQ(c.FormatTagToType(), 3);
    EXPECT_EQ(c.Encoder<CMp2EncoderSlot>().Settings().channelMode, 3);
    EXPECT_EQ(c.Encoder<CMp2EncoderSlot>().Settings().bitrate, 192);

    // A record holds a single byte rate, so minimum, nominal and maximum all become 16000 * 8 =
    // 128000.
    c.SetWaveFormat(Record(26447, 2, 44100, 16000));
    EXPECT_EQ(c.FormatTagToType(), 4);
    EXPECT_EQ(c.Encoder<COggVorbisEncoderSlot>().Settings().nominal, 128000);
    EXPECT_EQ(c.Encoder<COggVorbisEncoderSlot>().Settings().minimum, 128000);
    EXPECT_EQ(c.Encoder<COggVorbisEncoderSlot>().Settings().maximum, 128000);

    // Here the sample size in the record matters: its 3 bits become the code size of the encoder.
    c.SetWaveFormat(Record(100, 1, 8000, 0, 3));
    EXPECT_EQ(c.FormatTagToType(), 8);
    EXPECT_EQ(c.Encoder<CG726EncoderSlot>().Settings().bits, 3);

    c.SetWaveFormat(Record(4001, 2, 44100, 0));
    EXPECT_EQ(c.FormatTagToType(), 30);
    // The TrueSpeech tag again, the one SetFormatDSP produces.
    c.SetWaveFormat(Record(34, 1, 8000, 1067));
    EXPECT_EQ(c.FormatTagToType(), 1);

    // A PCM record is also kept whole, so its rate can be read back through PcmRecord.
    WaveFormatRecord pcm = WaveFormatRecord::Pcm(22050, 1, 8);
    c.SetWaveFormat(pcm);
    EXPECT_EQ(c.FormatTagToType(), 20);
    EXPECT_EQ(c.PcmRecord().wfx.nSamplesPerSec, 22050u);
    EXPECT_EQ(Narrow(c.Description()), "PCM: 22050 Hz,  Mono, 8 bits, ");
}

// These are the values in force when a caller picks a codec without setting its format first, so
// changing one changes the output for such callers.
TEST(FormatSettings, ConstructorDefaults) {
    CCompress c;
    EXPECT_EQ(c.Encoder<CAc3EncoderSlot>().Settings().rate, 44100);
    EXPECT_EQ(c.Encoder<CAc3EncoderSlot>().Settings().bitrate, 128);
    EXPECT_EQ(c.Encoder<CAc3EncoderSlot>().Settings().mask, 0u);
    EXPECT_EQ(c.Encoder<CG726EncoderSlot>().Settings().bits, 5);
    EXPECT_EQ(c.Encoder<CG723EncoderSlot>().Settings().bits, 5);
    // The plain -1 of the constructor, not the -1000 that SetFormat stores for the same argument.
    EXPECT_EQ(c.Encoder<COggVorbisEncoderSlot>().Settings().minimum, -1);
    EXPECT_EQ(c.Encoder<CMpcEncoderSlot>().Settings().bitrate, 160);
    EXPECT_EQ(c.Encoder<CImaAdpcmEncoderSlot>().Settings().platform, 2);
    EXPECT_EQ(c.Encoder<CAlawEncoderSlot>().Settings().rate, 44100);
    EXPECT_EQ(c.Encoder<CAmrEncoderSlot>().Settings().mode, 4);
    EXPECT_EQ(c.Encoder<CLpcmEncoderSlot>().Settings().rate, 44100);
    EXPECT_EQ(c.Encoder<CLpcmEncoderSlot>().Settings().channels, 2);
    EXPECT_EQ(c.Encoder<CAacEncoderSlot>().Settings().MpegVersion, 1);
    EXPECT_EQ(c.Encoder<CAacEncoderSlot>().Settings().Quality, 200);
    // There is no description until a format has been set.
    EXPECT_EQ(c.Description(), nullptr);
}

// Both calls take the same record, so the descriptions differ in the leading name alone. After
// SetFormatPCM the LPCM settings must still agree with it: 96000 Hz, 24 bits and no speaker mask.
TEST(FormatSettings, PcmSettingsCarryTheLpcmSettings) {
    CCompress c;
    WaveFormatRecord r = WaveFormatRecord::Pcm(96000, 2, 24);
    SetFormat<CLpcmEncoderSlot>(c, r);
    EXPECT_EQ(Narrow(c.Description()), "LPCM: 96000 Hz,  Stereo, 24 bits, ");
    c.SetFormatPCM(r);
    EXPECT_EQ(Narrow(c.Description()), "PCM: 96000 Hz,  Stereo, 24 bits, ");
    EXPECT_EQ(c.Encoder<CLpcmEncoderSlot>().Settings().rate, 96000);
    EXPECT_EQ(c.Encoder<CLpcmEncoderSlot>().Settings().bits, 24);
    EXPECT_EQ(c.Encoder<CLpcmEncoderSlot>().Settings().mask, 0u);
}

} // namespace
