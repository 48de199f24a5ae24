/*
 * Hands a coded stream to one of three decoders and turns the result into a Decoded, then offers
 * the measures that compare it with the input. Read picks the decoder from the Reader. The ffmpeg
 * path writes the stream to a temporary file, asks ffprobe for channel count and layout, maps the
 * layout's names to speaker bits and only then decodes. The other two paths take the channel count
 * from the caller and leave the speakers empty. SetRecord and SetAac work on the other side,
 * giving a converter its settings through a format object.
 */
#include "support/encoder_peer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "dsp/fft.h"
#include "support/decoder_peer.h"
#include "support/mpeg_peer.h"
#include "support/riff_gsm.h"

namespace encpeer {

namespace {

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// ffmpeg's table of standard layouts: name -> channel names, in the order it decodes them.
const std::map<std::string, std::vector<std::string>>& StandardLayouts() {
    // The table is a static filled on the first call, so ffmpeg is run once however many layouts
    // are looked up.
    static const std::map<std::string, std::vector<std::string>> layouts = [] {
        std::map<std::string, std::vector<std::string>> table;
        std::istringstream lines(mpegpeer::Capture("ffmpeg -hide_banner -layouts 2>/dev/null"));
        std::string line;
        bool inLayouts = false;
        while (std::getline(lines, line)) {
            // ffmpeg lists the individual channels above this heading; those rows are names with
            // descriptions, not layouts, and must stay out of the table.
            if (line.rfind("Standard channel layouts", 0) == 0) inLayouts = true;
            if (!inLayouts) continue;
            std::istringstream fields(line);
            std::string name, decomposition;
            if (!(fields >> name >> decomposition) || name == "NAME") continue;
            std::vector<std::string> channels;
            std::istringstream parts(decomposition);
            // A decomposition such as FL+FR+LFE becomes three names in that order.
            for (std::string part; std::getline(parts, part, '+');)
                channels.push_back(part);
            table[name] = channels;
        }
        return table;
    }();
    return layouts;
}

// The channel names of a layout as ffprobe prints it: a standard name, or a list such as
// "4 channels (FL+FR+FC+BC)".
std::vector<std::string> LayoutChannels(const std::string& layout) {
    const auto& table = StandardLayouts();
    if (auto found = table.find(layout); found != table.end()) return found->second;
    std::vector<std::string> channels;
    const size_t open = layout.find('('), close = layout.rfind(')');
    // Text without a pair of parentheses names no channels, so the caller gets an empty list
    // rather than a guess.
    if (open == std::string::npos || close == std::string::npos || close < open) return channels;
    std::istringstream parts(layout.substr(open + 1, close - open - 1));
    for (std::string part; std::getline(parts, part, '+');)
        channels.push_back(part);
    return channels;
}

} // namespace

// The sandbox member is declared before the module, so it is constructed first and the
// registration below happens with it in place. It is also destroyed last.
FormatComponent::FormatComponent() : m_module(qvtest::LoadModule(qvtest::kFormatsModule)) {
    m_ready = m_module.registerServer && m_module.registerServer() == S_OK;
}

HRESULT SetRecord(ITavlek3* c, const Record& r) {
    IAudioFormat* f = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_AudioFormat, nullptr, CLSCTX_ALL, __uuidof(IAudioFormat),
                                  reinterpret_cast<void**>(&f));
    // A call that succeeds but leaves no object counts as a failure too.
    if (FAILED(hr) || !f) return E_FAIL;
    f->put_FormatTag(r.tag);
    f->put_Channels(r.channels);
    f->put_SampleRate(r.rate);
    f->put_AvgBytesPerSec(r.avgBytes);
    f->put_BlockAlign(r.blockAlign);
    f->put_SampleSize(r.bits);
    hr = c->SetFormatAudio(f);
    // Our reference is dropped whether or not the converter accepted the format; hr keeps its
    // answer.
    f->Release();
    return hr;
}

HRESULT SetAac(ITavlek3* c, LONG rate, LONG kbps, LONG channels, DWORD mask) {
    IAudioFormatAAC* f = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_AudioFormatAAC, nullptr, CLSCTX_ALL,
                                  __uuidof(IAudioFormatAAC), reinterpret_cast<void**>(&f));
    if (FAILED(hr) || !f) return E_FAIL;
    f->put_SampleRate(rate);
    f->put_Bitrate(kbps);
    f->put_Channels(channels);
    f->put_ChannelsMask(LONG(mask));
    f->put_type(2);
    hr = c->SetFormatAAC(f);
    f->Release();
    return hr;
}

std::vector<double> Decoded::Channel(int c) const {
    std::vector<double> x;
    // This check also covers channels == 0, so the loop below never runs with a stride of zero.
    if (c < 0 || c >= channels) return x;
    x.reserve(Frames());
    for (size_t i = size_t(c); i < pcm.size(); i += size_t(channels))
        x.push_back(pcm[i]);
    return x;
}

DWORD SpeakerOfName(const std::string& name) {
    // The position in this table is the bit number in the WAVE channel mask, so the order must not
    // change: LFE at index 3 gives 0x8, SL at index 9 gives 0x200.
    static const char* const kNames[] = {"FL",  "FR",  "FC",  "LFE", "BL",  "BR",
                                         "FLC", "FRC", "BC",  "SL",  "SR",  "TC",
                                         "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};
    for (int bit = 0; bit < 18; ++bit)
        if (name == kNames[bit]) return DWORD{1} << bit;
    return 0;
}

Decoded Ffmpeg(const qvtest::Stream& coded, const Reader& reader) {
    Decoded d;
    // An encoder may rightly write nothing, so this is a success with no channels and no samples.
    if (coded.payload.empty()) {
        d.ok = true;
        return d;
    }
    riff_gsm::TempDir dir("encpeer");
    std::string in;
    std::string format; // ffmpeg's name for the raw payload's format
    if (reader.rawFormat.empty()) {
        WAVEFORMATEX wf;
        // The header must hold at least the 18 bytes of a WAVEFORMATEX; whatever follows them is
        // the codec's extra data and goes into the WAVE file unchanged.
        std::memcpy(&wf, coded.header.data(), sizeof wf);
        const riff_gsm::Bytes extra(coded.header.begin() + 18, coded.header.end());
        in = dir.Path("in.wav");
        riff_gsm::WriteFile(in, riff_gsm::BuildWav(wf, extra, coded.payload));
    } else {
        in = dir.Path("in.bin");
        riff_gsm::Bytes file(reader.magic.begin(), reader.magic.end());
        file.insert(file.end(), coded.payload.begin(), coded.payload.end());
        riff_gsm::WriteFile(in, file);
        // A rawFormat of "-" still writes the bare payload but names no format, which leaves
        // ffmpeg to detect it from the content.
        if (reader.rawFormat != "-") format = reader.rawFormat;
    }
    const std::string forced = format.empty() ? "" : " -f " + format;
    const std::string probe = "ffprobe -v error" + forced +
                              " -select_streams a:0 -show_entries stream=channels,channel_layout"
                              " -of default=nw=1 " +
                              in;
    std::istringstream lines(mpegpeer::Capture(probe));
    for (std::string line; std::getline(lines, line);) {
        // The offsets 9 and 15 are the lengths of the two prefixes, so what remains is the value
        // alone.
        if (line.rfind("channels=", 0) == 0) d.channels = std::atoi(line.c_str() + 9);
        if (line.rfind("channel_layout=", 0) == 0) d.layout = Trimmed(line.substr(15));
    }
    // A name without a speaker bit is stored as 0 rather than skipped, so index c in speakers
    // still belongs to decoded channel c.
    for (const std::string& name : LayoutChannels(d.layout))
        d.speakers.push_back(SpeakerOfName(name));
    bool decoded = false;
    d.pcm = mpegpeer::FfmpegDecode(in, format, &decoded);
    d.ok = decoded && d.channels > 0;
    return d;
}

Decoded Ours(const qvtest::Stream& coded, LONG rate, LONG channels) {
    Decoded d;
    qvtest::Converter dec;
    // InitConverter comes after the output format is set. If either call does not return S_OK, the
    // result goes back with ok false and no samples.
    if (dec->SetFormatPCM(rate, channels, 16, 0) != S_OK || dec->InitConverter(20) != S_OK)
        return d;
    const qvtest::Stream back = qvtest::PushStream(dec, coded.header, coded.payload, 4096);
    d.ok = back.ok;
    d.channels = int(channels);
    d.pcm = qvtest::Samples16(back.payload);
    return d;
}

Decoded Mpg123(const qvtest::Stream& coded, LONG channels) {
    Decoded d;
    d.channels = int(channels);
    if (coded.payload.empty()) {
        d.ok = true;
        return d;
    }
    riff_gsm::TempDir dir("encpeer");
    const std::string in = dir.Path("in.mp2"), raw = dir.Path("out.raw");
    riff_gsm::WriteFile(in, coded.payload);
    // The samples are read only after a zero exit status, since the shell creates the output file
    // even when mpg123 fails.
    d.ok = mpegpeer::RunShell("mpg123 -q -e s16 -s " + in + " > " + raw) == 0;
    if (d.ok) d.pcm = mpegpeer::ReadS16(raw);
    return d;
}

Decoded Read(const qvtest::Stream& coded, const Reader& reader, LONG rate, LONG channels) {
    switch (reader.kind) {
    case Reader::Ours:
        return Ours(coded, rate, channels);
    case Reader::Mpg123:
        return Mpg123(coded, channels);
    default:
        return Ffmpeg(coded, reader);
    }
}

int BestLag(const std::vector<double>& input, const std::vector<double>& decoded, int minLag,
            int maxLag) {
    if (input.empty() || decoded.empty() || maxLag < minLag) return minLag;
    LONG n = 2;
    // The transform length is a power of two with room for both signals and the negative lags, so
    // the circular correlation does not fold one lag onto another. With 1000 and 1200 samples and
    // minLag -100 it needs 2301 and takes 4096.
    while (size_t(n) < input.size() + decoded.size() + size_t(std::abs(minLag)) + 1)
        n *= 2;
    std::vector<double> xr(size_t(n), 0.0), xi(size_t(n), 0.0), yr(size_t(n), 0.0),
        yi(size_t(n), 0.0);
    std::copy(input.begin(), input.end(), xr.begin());
    std::copy(decoded.begin(), decoded.end(), yr.begin());
    CFFT<double> fft;
    fft.Transform(xr.data(), xi.data(), n, false);
    fft.Transform(yr.data(), yi.data(), n, false);
    // conj(X) * Y: the correlation sum of x[t] y[t + lag] at index lag (mod n).
    for (size_t k = 0; k < size_t(n); ++k) {
        const double re = xr[k] * yr[k] + xi[k] * yi[k];
        const double im = xr[k] * yi[k] - xi[k] * yr[k];
        xr[k] = re;
        xi[k] = im;
    }
    // Both inputs are real, so the correlation ends up in xr. Only the position of its peak is
    // used, so a constant positive scale would not matter.
    fft.Transform(xr.data(), xi.data(), n, true);
    int best = minLag;
    double bestValue = -1e300;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        // Negative lags sit at the end of the circular result: with n = 4096, lag -3 is read at
        // index 4093.
        const double v = xr[size_t((lag % n + n) % n)];
        // The strict comparison lets the smallest lag win a tie.
        if (v > bestValue) {
            bestValue = v;
            best = lag;
        }
    }
    return best;
}

double Rms(const std::vector<double>& x, size_t from, size_t count) {
    // A stretch that runs past the end yields 0 as a whole, not the level of the part that exists.
    if (count == 0 || from + count > x.size()) return 0;
    double sum = 0;
    for (size_t i = from; i < from + count; ++i)
        sum += x[i] * x[i];
    return std::sqrt(sum / double(count));
}

} // namespace encpeer
