// The one-line descriptions of every output format, byte for byte, under the C locale and
// once more under a locale whose decimal separator is a comma: the texts must not change.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <locale>
#include <string>

#include "support/slot_access.h"
#include "support/converter_fixture.h"

using namespace qvtest;

namespace {

// One row: set brings a fresh CCompress into the wanted state and text is the whole expected
// description. Trailing commas and spaces, and the doubled spaces, belong to it and must be kept
// when a row is edited.
struct TextCase {
    const char* name;
    std::function<void(CCompress&)> set;
    const char* text;
};

// The method argument decides which rate shows in the text. The default -1 gives kbps alone,
// 128.00; method 0 gives the span from kbps to upper, 128.00-256.00; method 4 gives abr, so the
// row with 96, 256 and 100 reads 100.00.
Mp3Settings Mp3(LONG rate, LONG kbps, LONG method = -1, LONG upper = 192, LONG abr = 128) {
    Mp3Settings s;
    s.SampleRate = rate;
    s.Bitrate = kbps;
    s.VbrCodingMethod = method;
    s.VbrBitrate = upper;
    s.AbrBitrate = abr;
    return s;
}

// Sample rate and bitrate stay as AacEncoderSettings initialises them, which is why the AAC rows
// expect 44100 Hz and 128.00 kbps although no row passes either number.
AacEncoderSettings Aac(LONG objectType, LONG channels, DWORD mask) {
    AacEncoderSettings a;
    a.ObjectType = objectType;
    a.Channels = channels;
    a.ChannelMask = mask;
    return a;
}

void Lpcm(CCompress& c, WORD channels, DWORD mask, WORD bits) {
    WaveFormatRecord r = WaveFormatRecord::Pcm(48000, channels, bits);
    r.wfx.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // 22 is the size of the WAVEFORMATEXTENSIBLE part behind the plain header: 2 bytes of valid
    // bits, 4 of channel mask and 16 of sub-format GUID. It has to agree with the tag set above.
    r.wfx.cbSize = 22;
    r.Extensible().dwChannelMask = mask;
    SetFormat<CLpcmEncoderSlot>(c, r);
}

const TextCase kTexts[] = {
    {"MS ADPCM", [](CCompress& c) { SetFormat<CMsAdpcmEncoderSlot>(c, 22050, 2); },
     "Microsoft ADPCM 4:1 22050 Hz,  Stereo, "},
    {"G.726", [](CCompress& c) { SetFormat<CG726EncoderSlot>(c, 8000, 3); },
     "CCITT G.726 ADPCM: 8000 Hz,  Mono, 24.00 kbps; "},
    {"G.723", [](CCompress& c) { SetFormat<CG723EncoderSlot>(c, 8000, 5); },
     "CCITT G.723 ADPCM: 8000 Hz,  Mono, 40.00 kbps; "},
    {"G.721", [](CCompress& c) { SetFormat<CG721EncoderSlot>(c, 8000); },
     "CCITT G.721 ADPCM: 8000 Hz,  Mono, 32.00 kbps; "},
    {"G.729", [](CCompress& c) { SetFormat<CG729EncoderSlot>(c, 8000); },
     "CCITT G.729 ADPCM: 8000 Hz,  Mono, "},
    {"VOX", [](CCompress& c) { SetFormat<CVoxEncoderSlot>(c, 6000); },
     "Dialogic ADPCM: 6000 Hz,  Mono, 24.00 kbps; "},
    {"AC-3 5.1", [](CCompress& c) { SetFormat<CAc3EncoderSlot>(c, 48000, 6, 384, 0x3F); },
     "AC3: 48000 Hz,  Surr. 5.1, 384.00 kbps; "},
    {"AC-3 speaker list", [](CCompress& c) { SetFormat<CAc3EncoderSlot>(c, 48000, 3, 384, 0x07); },
     "AC3: 48000 Hz,  Channels 3 ( FL FC FR ), 384.00 kbps; "},
    {"PCM", [](CCompress& c) { c.SetFormatPCM(WaveFormatRecord::Pcm(96000, 2, 24)); },
     "PCM: 96000 Hz,  Stereo, 24 bits, "},
    {"Musepack standard", [](CCompress& c) { SetFormat<CMpcEncoderSlot>(c, 44100, 2, 5.0f); },
     "MP Plus SV-8: Standard 44100 Hz,  Stereo, 160.00 kbps; "},
    {"Musepack lowest", [](CCompress& c) { SetFormat<CMpcEncoderSlot>(c, 44100, 2, 0.5f); },
     "MP Plus SV-8: pre Telephone 2 44100 Hz,  Stereo, 18.00 kbps; "},
    {"Musepack highest", [](CCompress& c) { SetFormat<CMpcEncoderSlot>(c, 48000, 2, 10.0f); },
     "MP Plus SV-8: post BrainDead 2 48000 Hz,  Stereo, 320.00 kbps; "},
    {"Ogg Vorbis quality",
     [](CCompress& c) { SetFormat<COggVorbisEncoderSlot>(c, 44100, 2, 128, 0, 0, 400); },
     "Ogg Vorbis: Quality - 4.00; 44100 Hz,  Stereo, "},
    {"Ogg Vorbis range",
     [](CCompress& c) { SetFormat<COggVorbisEncoderSlot>(c, 44100, 2, 128, 96, 160, -1); },
     "Ogg Vorbis: 44100 Hz,  Stereo, 96.00-160.00 kbps; "},
    {"Ogg Vorbis nominal",
     [](CCompress& c) { SetFormat<COggVorbisEncoderSlot>(c, 22050, 1, 64, 0, 0, 0); },
     "Ogg Vorbis: 22050 Hz,  Mono, 64.00 kbps; "},
    {"MP3 constant", [](CCompress& c) { SetMp3Settings(c, Mp3(44100, 128)); },
     "MPEG 2.5 layer-3: 44100 Hz,  Stereo, 128.00 kbps; "},
    {"MP3 low rate", [](CCompress& c) { SetMp3Settings(c, Mp3(22050, 128)); },
     "MPEG 2.0 layer-3: 22050 Hz,  Stereo, 128.00 kbps; "},
    {"MP3 variable", [](CCompress& c) { SetMp3Settings(c, Mp3(44100, 128, 0, 256)); },
     "MPEG 2.5 layer-3: 44100 Hz,  Stereo, 128.00-256.00 kbps; "},
    {"MP3 average", [](CCompress& c) { SetMp3Settings(c, Mp3(48000, 96, 4, 256, 100)); },
     "MPEG 2.5 layer-3: 48000 Hz,  Stereo, 100.00 kbps; "},
    {"AMR wide-band", [](CCompress& c) { SetFormat<CAmrEncoderSlot>(c, 16000, 8, 0); },
     "AWB ACELP: 16000 Hz,  Mono, 23.85 kbps; "},
    {"AMR narrow-band", [](CCompress& c) { SetFormat<CAmrEncoderSlot>(c, 8000, 5, 0); },
     "AMR ACELP: 8000 Hz,  Mono, 7.95 kbps; "},
    {"layer II joint stereo",
     [](CCompress& c) {
         SetFormat<CMp2EncoderSlot>(c, Mp2Settings{192, 3, 44100});
     },
     "MPEG layer-2: 44100 Hz,  Channels 3 ( ), 192.00 kbps; "},
    {"IMA QuickTime", [](CCompress& c) { SetFormat<CImaAdpcmEncoderSlot>(c, 44100, 1, 4, 1); },
     "IMA ADPCM 4:1 (QT): 44100 Hz,  Mono, "},
    {"IMA Microsoft", [](CCompress& c) { SetFormat<CImaAdpcmEncoderSlot>(c, 22050, 2, 4, 2); },
     "IMA ADPCM 4:1 (MS): 22050 Hz,  Stereo, "},
    {"A-law", [](CCompress& c) { SetFormat<CAlawEncoderSlot>(c, 8000, 1); },
     "CCITT A-law 2:1 8000 Hz,  Mono, "},
    {"u-law", [](CCompress& c) { SetFormat<CUlawEncoderSlot>(c, 8000, 2); },
     "CCITT u-law 2:1 8000 Hz,  Stereo, "},
    {"GSM", [](CCompress& c) { SetFormat<CGsmEncoderSlot>(c, 8000); },
     "MS GSM 6.10 8000 Hz,  Mono, "},
    {"AAC LC", [](CCompress& c) { SetFormat<CAacEncoderSlot>(c, Aac(2, 2, 3)); },
     "MPEG2/4 LC: 44100 Hz,  Stereo, 128.00 kbps; "},
    {"AAC main 5.1", [](CCompress& c) { SetFormat<CAacEncoderSlot>(c, Aac(1, 6, 0x3F)); },
     "MPEG2/4 Main: 44100 Hz,  Surr. 5.1, 128.00 kbps; "},
    {"QuickTime", [](CCompress& c) { c.BuildFormatString(30); }, "QT:  Mono, "},
    {"LPCM", [](CCompress& c) { Lpcm(c, 6, 0x3F, 24); }, "LPCM: 48000 Hz,  Surr. 5.1, 24 bits, "},
    {"every speaker named in order", [](CCompress& c) { Lpcm(c, 18, 0x3FFFF, 16); },
     "LPCM: 48000 Hz,  Channels 18 ( FL FC FR LFE BL BC BR SL SR FLC FRC TC TFL TFC TFR TBL TBC "
     "TBR ), 16 bits, "},
    {"no codec: empty", [](CCompress& c) { c.BuildFormatString(21); }, ""},
};

// The check is non-fatal and each row has its own CCompress, so a wrong text neither hides the
// rows after it nor carries state into them.
void ExpectAllTexts() {
    for (const TextCase& t : kTexts) {
        SCOPED_TRACE(t.name);
        CCompress c;
        t.set(c);
        EXPECT_EQ(Narrow(c.Description()), t.text);
    }
}

TEST(FormatStrings, EveryFormatReadsExactly) {
    ExpectAllTexts();
}

// Switches the process to a German locale (decimal comma) for one test, building it with
// localedef in a temporary directory when the system has none installed.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        // With nullptr setlocale only reports the current setting. The next setlocale call may
        // overwrite the string it returns, so it is copied before the locale changes.
        m_savedC = std::setlocale(LC_ALL, nullptr);
        m_savedCpp = std::locale();
        if (!std::setlocale(LC_ALL, kName)) {
            std::string command =
                "localedef -i de_DE -f UTF-8 '" + m_dir.Path(kName) + "' >/dev/null 2>&1";
            Run(command);
            // The C library looks up compiled locales by name under LOCPATH. localedef writes to
            // kName inside m_dir, so the path must be the parent directory and must be set before
            // the second setlocale.
            setenv("LOCPATH", m_dir.Path("").c_str(), 1);
            m_set = std::setlocale(LC_ALL, kName) != nullptr;
        } else {
            m_set = true;
        }
        // The std::locale constructor throws for a name the system does not know, so the C++ side
        // is switched only once the C side has accepted it.
        if (m_set) std::locale::global(std::locale(kName));
    }
    // Runs even when an ASSERT leaves the test early, so later tests get the previous locale back.
    // m_dir is destroyed after this body, when the locale built in it is no longer selected.
    ~DecimalCommaLocale() {
        std::setlocale(LC_ALL, m_savedC.c_str());
        std::locale::global(m_savedCpp);
        unsetenv("LOCPATH");
    }
    // Formats a number to prove that the comma is in effect instead of relying on m_set alone:
    // 24.0 gives 24,00 here and would give 24.00 under the C locale.
    bool Active() const {
        char text[16];
        std::snprintf(text, sizeof text, "%.2f", 24.0);
        return m_set && std::string(text) == "24,00";
    }

private:
    static constexpr const char* kName = "de_DE.UTF-8";
    TempDir m_dir;
    std::string m_savedC;
    std::locale m_savedCpp;
    bool m_set = false;
};

TEST(FormatStrings, DecimalCommaLocaleChangesNothing) {
    DecimalCommaLocale german;
    ASSERT_TRUE(german.Active()) << "no decimal-comma locale could be set up";
    ExpectAllTexts();
    // And through the host: the text a host reads is the same.
    Converter conv;
    // Same settings as the G.726 row of kTexts, so the same text is expected. The BSTR it arrives
    // in belongs to the caller, hence the SysFreeString.
    ASSERT_EQ(conv->SetFormatG726(8000, 3), S_OK);
    BSTR text = nullptr;
    conv->get_FormatString(&text);
    EXPECT_EQ(Narrow(text), "CCITT G.726 ADPCM: 8000 Hz,  Mono, 24.00 kbps; ");
    SysFreeString(text);
}

} // namespace
