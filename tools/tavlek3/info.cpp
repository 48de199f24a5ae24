// tavlek3 info: the input's format as its decoder reports it, and the whole stream's exact
// length: from the payload size for fixed-size frames, from the fact chunk of a compressed
// WAVE file, else by decoding the whole stream.
#include "commands.h"
#include "format_choice.h"
#include "formats.h"
#include "host.h"
#include "pump.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr WORD kTagAlaw = 6, kTagUlaw = 7;

struct Length {
    uint64_t samples = 0;
    bool known = false;
};

// The length without decoding, where the container or the format gives it.
Length LengthWithoutDecoding(const Input& in) {
    const uint64_t bytes = in.PayloadLength();
    DWORD perBlock = 0;
    WORD align = 0;
    const WORD tag = Read16(in.header.data());
    if (IsPcmFormat(in.header) || tag == kTagAlaw || tag == kTagUlaw) {
        perBlock = 1;
        align = Read16(in.header.data() + 12);
    } else if (in.wave && in.waveHeader.hasFact) {
        return {in.waveHeader.factSamples, true};
    } else if (in.raw && in.raw->figures == Figures::FromSize) {
        perBlock = in.raw->samplesPerBlock;
        align =
            static_cast<WORD>(in.raw->blockBytes ? in.raw->blockBytes : in.raw->header.blockAlign);
    }
    if (!perBlock || !align || bytes == kToTheEnd) return {};
    return {bytes / align * perBlock, true};
}

void Print(IAudioInfo* info, const Input& in, uint64_t bytes, const Length& length) {
    LONG rate = 0, channels = 0, bits = 0, tag = 0, mask = 0, align = 0;
    VARIANT samples, duration;
    VariantInit(&samples);
    VariantInit(&duration);
    BSTR text = nullptr;
    info->get_SampleRate(&rate);
    info->get_Channels(&channels);
    info->get_SampleSize(&bits);
    info->get_FormatTag(&tag);
    info->get_ChannelsMask(&mask);
    info->get_BlockAlign(&align);
    info->get_Samples(&samples);
    info->get_Duration(&duration);
    info->get_FormatString(&text);
    // A decoder that reads its format from the stream reports it to the header of the arrays.
    if (rate == 0) rate = static_cast<LONG>(in.decodedRate);
    if (channels == 0) channels = in.decodedChannels;
    const unsigned long long count =
        length.known ? length.samples : static_cast<unsigned long long>(Counter(samples));
    double seconds = rate > 0 ? static_cast<double>(count) / rate : 0;
    // A decoded stream whose parts differ in rate (the links of a chained stream) lasts the sum
    // of its parts, which the view counts in milliseconds; a stream of one rate is timed to
    // the sample, within the millisecond the view's count gives.
    const double counted = static_cast<double>(Counter(duration)) / 1000;
    if (!length.known && std::fabs(counted - seconds) >= 0.001) seconds = counted;
    const long kbits =
        seconds > 0 && bytes != kToTheEnd
            ? static_cast<long>(static_cast<double>(bytes) * 8 / seconds / 1000 + 0.5)
            : 0;
    std::printf("format: %s\ntag: %d\nsample rate: %d\nchannels: %d\nchannel mask: 0x%X\n"
                "bits per sample: %d\nbitrate: %ld kbit/s\nblock align: %d\n"
                "duration: %.6f s\nsamples: %llu\n",
                Narrow(text).c_str(), tag, rate, channels, static_cast<unsigned>(mask), bits, kbits,
                align, seconds, count);
    SysFreeString(text);
}

} // namespace

int Info(const Options& o) {
    Input in;
    std::vector<BYTE> given;
    if (!o.inFormat.empty())
        if (int status = HeaderOfFormat(o.inFormat, o.module, given)) return status;
    if (!OpenInput(o.in, o.inType, in, given)) return 1;
    ITavlek3* converter = CreateConverter(o.module);
    if (!converter) return 1;
    int status = 0;
    HRESULT hr = PrepareDecoding(converter, in);
    if (FAILED(hr)) status = Fail("initialising the converter", hr);
    Length length = LengthWithoutDecoding(in);
    const uint64_t payloadBytes = in.PayloadLength();
    PumpOptions pump;
    pump.piece = o.piece ? o.piece : DefaultPiece(in);
    // One piece tells the format; the whole stream is decoded only when its length needs it.
    pump.stopAfter = length.known ? pump.piece : 0;
    if (status == 0) status = Pump(converter, in, pump, nullptr);
    IAudioInfo* info = nullptr;
    if (status == 0 && FAILED(hr = converter->get_AudioInfoInput(&info)))
        status = Fail("reading the input view", hr);
    if (status == 0) {
        VARIANT samples, size;
        VariantInit(&samples);
        VariantInit(&size);
        info->get_Samples(&samples);
        info->get_Size(&size);
        // From a pipe, the payload is what was read.
        const uint64_t bytes =
            payloadBytes != kToTheEnd ? payloadBytes : static_cast<uint64_t>(Counter(size));
        if (!length.known && Counter(samples) == 0 && bytes != 0 && !IsHeaderOnly(in.header, bytes))
            status = Complain(in.file.Name() + ": no audio found in it");
        else
            Print(info, in, bytes, length);
        info->Release();
    }
    converter->Release();
    return status;
}
