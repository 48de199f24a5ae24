// Reading what an encoder wrote through a converter back as PCM: ffmpeg's decode of the stream
// (as a WAVE file of its header, or as its raw payload) with the speakers of the layout ffmpeg
// reports, or our own decoder's; and the measures the encoder tests take of it (the lag of the
// decoded signal behind the input, the level of a tone in a stretch of a channel).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/converter_fixture.h"
#include "support/registry_sandbox.h"

namespace encpeer {

// The format component registered in a registry of the test's own, for its IAudioFormat and
// IAudioFormatAAC objects.
class FormatComponent {
public:
    FormatComponent();
    bool Ready() const { return m_ready; }

private:
    qvtest::RegistrySandbox m_sandbox;
    qvtest::ModuleEntries m_module;
    bool m_ready = false;
};

// A wave-format record set through an IAudioFormat object (SetFormatAudio): the codec
// manager's tags, and settings only a record reaches (layer II dual channel, a tag-310 AMR
// record).
struct Record {
    LONG tag, channels, rate, avgBytes, blockAlign, bits;
};
HRESULT SetRecord(ITavlek3* c, const Record& r);
// AAC LC settings through an IAudioFormatAAC object (SetFormatAAC).
HRESULT SetAac(ITavlek3* c, LONG rate, LONG kbps, LONG channels, DWORD mask);

// How a coded stream is read back: by our decoder, by mpg123 (the raw payload), or by ffmpeg.
// An empty `rawFormat` hands ffmpeg a WAVE file built from the stream's header; otherwise
// ffmpeg reads the payload, behind `magic`, as that format.
struct Reader {
    enum Kind { Ffmpeg, Ours, Mpg123 } kind = Ffmpeg;
    std::string rawFormat;
    std::string magic;
};

struct Decoded {
    bool ok = false;
    int channels = 0;
    std::vector<std::int16_t> pcm; // interleaved
    std::vector<DWORD> speakers;   // WAVE speaker bit of each decoded channel (ffmpeg)
    std::string layout;            // as ffmpeg names it
    size_t Frames() const { return channels ? pcm.size() / size_t(channels) : 0; }
    std::vector<double> Channel(int c) const;
};

// ffmpeg's decode, every sample kept (no trimming of encoder delay or padding). An empty
// payload decodes to nothing without asking ffmpeg.
Decoded Ffmpeg(const qvtest::Stream& coded, const Reader& reader);
// Our decoder's, through a converter set to 16-bit PCM of `rate` and `channels`.
Decoded Ours(const qvtest::Stream& coded, LONG rate, LONG channels);
// mpg123's decode of the raw MPEG audio payload, in the stream's own channels.
Decoded Mpg123(const qvtest::Stream& coded, LONG channels);
Decoded Read(const qvtest::Stream& coded, const Reader& reader, LONG rate, LONG channels);

// The lag (in samples, within minLag..maxLag) at which `decoded` best matches `input`: the
// peak of their cross-correlation, taken with FFTs.
int BestLag(const std::vector<double>& input, const std::vector<double>& decoded, int minLag,
            int maxLag);

// Root-mean-square level of x[from, from + count) (0 for an empty stretch).
double Rms(const std::vector<double>& x, size_t from, size_t count);

// The WAVE speaker bit of an ffmpeg channel name ("FL", "LFE", ...); 0 when it has none.
DWORD SpeakerOfName(const std::string& name);

} // namespace encpeer
