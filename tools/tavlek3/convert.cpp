// tavlek3 convert: the input is read, converted and written one piece at a time; the WAVE
// header's sizes and fact count, an MP3 stream's VBR header and a Musepack stream's length
// are filled in at the end.
#include "commands.h"
#include "format_choice.h"
#include "formats.h"
#include "framing.h"
#include "host.h"
#include "pump.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr WORD kTagMp3 = 0x55;
constexpr WORD kTagMusepack = 0x888;
// The part of a Musepack stream header that holds its length: up to the word with the valid
// samples of the last frame.
constexpr size_t kMpcLengthHeadBytes = 24;
constexpr uint64_t kMpcFrameSamples = 1152;

struct Figures {
    long long samples = 0, bytes = 0;
    LONG rate = 0, bitrate = 0;
};

Figures ReadFigures(ITavlek3* converter, bool input) {
    Figures f;
    IAudioInfo* info = nullptr;
    HRESULT hr = input ? converter->get_AudioInfoInput(&info) : converter->get_AudioInfo(&info);
    if (FAILED(hr) || !info) return f;
    VARIANT samples, size;
    VariantInit(&samples);
    VariantInit(&size);
    info->get_Samples(&samples);
    info->get_Size(&size);
    info->get_SampleRate(&f.rate);
    info->get_Bitrate(&f.bitrate);
    info->Release();
    f.samples = Counter(samples);
    f.bytes = Counter(size);
    return f;
}

// "pcm,RATE,CHANNELS,BITS,MASK" of the PCM the input decodes to, "wave,3,RATE,CHANNELS,32"
// for float input of one or two channels (the codec manager's float header has no mask, so
// more channels stay integer under theirs): its first piece is decoded by a converter of its
// own and then put back in front of the stream.
bool InputPcmFormat(Input& in, const std::string& module, std::string& spec) {
    ITavlek3* probe = CreateConverter(module);
    if (!probe) return false;
    std::vector<BYTE> kept;
    PumpOptions pump;
    pump.piece = DefaultPiece(in);
    pump.stopAfter = pump.piece;
    pump.keep = &kept;
    HRESULT hr = PrepareDecoding(probe, in);
    int status = FAILED(hr) ? Fail("initialising the converter", hr) : Pump(probe, in, pump, {});
    in.file.Unread(kept.data(), kept.size());
    IAudioInfo* info = nullptr;
    LONG rate = 0, channels = 0, bits = 0, mask = 0;
    if (status == 0 && SUCCEEDED(probe->get_AudioInfoInput(&info)) && info) {
        info->get_SampleRate(&rate);
        info->get_Channels(&channels);
        info->get_SampleSize(&bits);
        info->get_ChannelsMask(&mask);
        info->Release();
    }
    probe->Release();
    if (status) return false;
    if (rate <= 0 || channels <= 0) {
        rate = static_cast<LONG>(in.decodedRate);
        channels = in.decodedChannels;
    }
    if (rate <= 0 || channels <= 0)
        return Complain(in.file.Name() + ": no audio found in it"), false;
    char text[96];
    if (IsFloatFormat(in.header) && channels <= 2)
        std::snprintf(text, sizeof text, "wave,3,%d,%d,32", rate, channels);
    else
        std::snprintf(text, sizeof text, "pcm,%d,%d,%d,%d", rate, channels, bits > 0 ? bits : 16,
                      channels > 2 ? mask : 0);
    spec = text;
    return true;
}

// The --to choice, or the format OUT's extension stands for; .wav keeps the input's PCM.
int ChooseFormat(ITavlek3* converter, const Options& o, Input& in, FormatChoice& choice) {
    std::string spec = o.to;
    if (spec.empty()) {
        spec = FormatForExtension(o.out);
        if (spec.empty())
            return Misuse("no --to, and " + o.out + " names no format by its extension (" +
                          OutputExtensionNames() + ")");
        if (spec == kKeepInputPcm && !InputPcmFormat(in, o.module, spec)) return 1;
    }
    return ParseFormat(converter, spec, "--to", o.module, choice);
}

int SetOutputFormat(ITavlek3* converter, const Options& o, Input& in, FormatChoice& choice) {
    if (int status = ChooseFormat(converter, o, in, choice)) return status;
    if (o.type >= 0) choice.type = o.type;
    std::string error;
    HRESULT hr = ApplyFormat(converter, choice, error);
    return FAILED(hr) ? Complain("setting the output format: " + error) : 0;
}

int ApplyFormatObject(ITavlek3* converter, const Options& o, bool mp3, LONG& type) {
    IDispatch* object = MakeFormatObject(mp3 ? CLSID_AudioFormatMP3 : CLSID_AudioFormatAAC,
                                         mp3 ? o.mp3 : o.aac, o.module);
    if (!object) return 1;
    HRESULT hr = S_OK;
    if (mp3) {
        IAudioFormatMP3* format = nullptr;
        hr = object->QueryInterface(IID_IAudioFormatMP3, reinterpret_cast<void**>(&format));
        if (SUCCEEDED(hr)) hr = converter->SetFormatMP3Ex(format);
        if (format) format->Release();
    } else {
        IAudioFormatAAC* format = nullptr;
        hr = object->QueryInterface(IID_IAudioFormatAAC, reinterpret_cast<void**>(&format));
        if (SUCCEEDED(hr)) hr = converter->SetFormatAAC(format);
        if (format) format->Release();
    }
    object->Release();
    if (FAILED(hr)) return Fail("setting the format object", hr);
    if (o.type < 0) type = mp3 ? TAVLEK3_MP3 : TAVLEK3_AAC;
    return 0;
}

// The output format's name as the user gave it, for messages.
std::string FormatName(const FormatChoice& choice) {
    return std::string("--to ") + choice.format->name;
}

int Configure(ITavlek3* converter, const Options& o, Input& in, LONG& type) {
    type = o.type;
    FormatChoice choice;
    const bool byFormat = !o.to.empty() || (o.mp3.empty() && o.aac.empty());
    if (byFormat) {
        if (int status = SetOutputFormat(converter, o, in, choice)) return status;
        type = choice.type;
    }
    if (!o.mp3.empty())
        if (int status = ApplyFormatObject(converter, o, true, type)) return status;
    if (!o.aac.empty())
        if (int status = ApplyFormatObject(converter, o, false, type)) return status;
    for (const std::string& set : o.sets) {
        size_t eq = set.find('=');
        if (eq == std::string::npos) return Misuse("--set wants KEY=VALUE: " + set);
        HRESULT hr = SetOption(converter, set.substr(0, eq), set.substr(eq + 1));
        if (FAILED(hr)) return Fail("--set " + set, hr);
    }
    HRESULT hr = converter->InitConverter(type);
    const bool chosen = byFormat && o.mp3.empty() && o.aac.empty();
    if (FAILED(hr)) {
        Fail("initialising the converter", hr);
        if (chosen) ExplainRefusal(converter, choice, FormatName(choice));
        return 1;
    }
    if (chosen) ReportTaken(converter, choice, FormatName(choice));
    return 0;
}

bool WantsWave(const Options& o) {
    return o.wave || HasExtension(o.out, ".wav");
}

// The fact count: the samples the encoder coded. An MP3 encoder also codes the last partial
// frame at the end of the stream, which the converter's counter does not see.
uint64_t FactSamples(ITavlek3* converter, WORD tag) {
    Figures out = ReadFigures(converter, false), in = ReadFigures(converter, true);
    long long samples = out.samples;
    if (tag == kTagMp3 && in.rate > 0 && out.rate > 0)
        samples = std::max(samples, in.samples * out.rate / in.rate);
    return samples > 0 ? static_cast<uint64_t>(samples) : 0;
}

void RewriteVbrHeader(ITavlek3* converter, const OutputFile& out) {
    // The converter fills the placeholder frame it left at the start of the stream (inside the
    // data chunk of a WAVE file) with the VBR header and LAME tag; a CBR stream has none.
    if (!out.Path().empty() && out.Seekable())
        SetOption(converter, "WriteMpeg3VbrHeader", out.Path());
}

// The converter writes a Musepack stream header before any audio, so its frame count and
// the valid samples of its last frame say nothing yet. They are filled in from the samples
// the encoder coded (every frame but the last is whole): the frame count is header word 1,
// the sample count bits 30..20 of word 5 (words little-endian, fields from the top bit down).
bool PatchMusepackLength(OutputFile& out, uint64_t at, const std::vector<BYTE>& head,
                         uint64_t samples, std::string& error) {
    if (!out.Seekable() || head.size() < kMpcLengthHeadBytes || samples == 0) return true;
    if (head[0] != 'M' || head[1] != 'P' || head[2] != '+') return true;
    const uint64_t frames = (samples + kMpcFrameSamples - 1) / kMpcFrameSamples;
    if (frames > UINT32_MAX) return true; // the count cannot say it: read to the end
    const auto last = static_cast<DWORD>(samples - (frames - 1) * kMpcFrameSamples);
    DWORD word5 = Read32(head.data() + 20);
    word5 = (word5 & ~(0x7FFu << 20)) | last << 20;
    BYTE count[4], valid[4];
    for (int i = 0; i < 4; ++i) {
        count[i] = static_cast<BYTE>(frames >> (8 * i));
        valid[i] = static_cast<BYTE>(word5 >> (8 * i));
    }
    return out.Patch(at + 4, count, 4, error) && out.Patch(at + 20, valid, 4, error);
}

void PrintOutput(ITavlek3* converter) {
    BSTR text = nullptr;
    converter->get_FormatString(&text);
    Figures f = ReadFigures(converter, false);
    std::fprintf(stderr, "output format: %s\nbitrate: %ld kbit/s\nsamples: %lld\nbytes: %lld\n",
                 Narrow(text).c_str(), static_cast<long>(f.bitrate), f.samples, f.bytes);
    SysFreeString(text);
}

struct Writer {
    OutputFile file;
    WaveWriter wave{file};
    std::unique_ptr<RawFrameWriter> raw; // the file layout of a raw stream
    bool asWave = false, begun = false;
    WORD tag = 0;
    std::vector<BYTE> head; // the payload's first bytes, for headers filled in at the end
    std::string error;

    bool Take(const BYTE* header, size_t headerBytes, const BYTE* payload, size_t bytes) {
        if (!begun) {
            begun = true;
            tag = Read16(header);
            const std::vector<BYTE> format(header, header + headerBytes);
            if (asWave && !wave.Begin(format, error)) return Complain(error), false;
            if (!asWave) raw = std::make_unique<RawFrameWriter>(format);
        }
        if (bytes && head.size() < kMpcLengthHeadBytes)
            head.insert(head.end(), payload,
                        payload + std::min(bytes, kMpcLengthHeadBytes - head.size()));
        bool ok = true;
        if (asWave) {
            ok = bytes == 0 || wave.Payload(payload, bytes, error);
        } else {
            const std::vector<BYTE>& framed = raw->Frame(payload, bytes);
            ok = framed.empty() || file.Write(framed.data(), framed.size(), error);
        }
        return ok || (Complain(error), false);
    }
};

int Run(ITavlek3* converter, const Options& o, Input& in, LONG type) {
    Writer w;
    w.asWave = WantsWave(o);
    std::string error;
    if (!w.file.Open(o.out, error)) return Complain(error);
    PumpOptions pump;
    pump.piece = o.piece ? o.piece : DefaultPiece(in);
    pump.progress = !o.quiet && isatty(2);
    int status = Pump(converter, in, pump, [&](const BYTE* h, size_t hb, const BYTE* p, size_t pb) {
        return w.Take(h, hb, p, pb);
    });
    Figures input = ReadFigures(converter, true);
    if (status == 0 && input.bytes > 0 && input.samples == 0 &&
        !IsHeaderOnly(in.header, static_cast<uint64_t>(input.bytes)))
        status = Complain(in.file.Name() + ": no audio found in it" +
                          (in.raw ? std::string(" (read as ") + in.raw->name + ")" : ""));
    if (status == 0 && w.asWave && w.begun && !w.wave.Finish(FactSamples(converter, w.tag), error))
        status = Complain(error);
    if (status == 0 && w.tag == kTagMusepack &&
        !PatchMusepackLength(w.file, w.asWave ? w.wave.DataStart() : 0, w.head,
                             FactSamples(converter, w.tag), error))
        status = Complain(error);
    if (status == 0 && !w.file.Close(error)) status = Complain(error);
    if (status) {
        w.file.Discard();
        return status;
    }
    if (w.wave.TooLarge())
        Complain("warning: " + o.out +
                 " is larger than a RIFF file can describe; its sizes say "
                 "\"to the end of the file\"");
    if (type == TAVLEK3_MP3) RewriteVbrHeader(converter, w.file);
    if (o.verbose) PrintOutput(converter);
    return 0;
}

} // namespace

int Convert(const Options& o) {
    Input in;
    std::vector<BYTE> given;
    if (!o.inFormat.empty())
        if (int status = HeaderOfFormat(o.inFormat, o.module, given)) return status;
    if (!OpenInput(o.in, o.inType, in, given)) return 1;
    if (o.out != "-" && in.file.SameFileAs(o.out))
        return Complain(o.out + ": is the input too; write to another file");
    ITavlek3* converter = CreateConverter(o.module);
    if (!converter) return 1;
    LONG type = -1;
    int status = Configure(converter, o, in, type);
    if (status == 0) status = Run(converter, o, in, type);
    converter->Release();
    return status;
}
