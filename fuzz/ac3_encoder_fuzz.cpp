// Drives the AC-3 encoder with arbitrary settings and PCM.
//
// Input layout: byte 0 picks the rate, byte 1 the bitrate (any value, most of them refused),
// byte 2 the channel count (low 3 bits) and bytes 3-4 the channel mask; the rest is the PCM,
// handed over in pieces whose sizes come from byte 5, then the stream is ended.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/ac3/ac3_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    static constexpr int kRates[] = {48000, 44100, 32000, 24000, 22050,
                                     16000, 12000, 11025, 8000,  96000};
    const int rate = kRates[data[0] % 10];
    const int kbps = data[1] * 3; // 0..765: every table bitrate of every rate, and others
    const int channels = data[2] & 7;
    const DWORD mask = DWORD(data[3] | data[4] << 8);
    const size_t piece = 2 + size_t(data[5]) * 64;
    AC3_ENCODER::CAc3Encoder encoder;
    if (encoder.InitEncoder(rate, kbps, channels, mask) != 0) return 0;
    // The PCM, several times over so that frames fill up, as 16-bit samples.
    std::vector<short> pcm;
    for (int round = 0; round < 4; ++round)
        for (size_t i = 6; i + 1 < size; i += 2)
            pcm.push_back(short(data[i] | data[i + 1] << 8));
    const int total = int(pcm.size() * 2);
    std::vector<BYTE> out(size_t(encoder.FlushBytes(total)));
    std::vector<BYTE> carry;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(pcm.data());
    int written = 0;
    for (int at = 0; at < total;) {
        const int n = int(std::min<size_t>(piece, size_t(total - at)));
        carry.insert(carry.end(), bytes + at, bytes + at + n);
        at += n;
        int frameBytes = 0;
        const int used = encoder.Encode(reinterpret_cast<const short*>(carry.data()),
                                        out.data() + written, int(carry.size()), &frameBytes);
        written += frameBytes;
        carry.erase(carry.begin(), carry.begin() + used);
    }
    written += encoder.Flush(reinterpret_cast<const short*>(carry.data()), int(carry.size()),
                             out.data() + written);
    if (size_t(written) > out.size() || written % encoder.FrameBytes() != 0) __builtin_trap();
    for (int f = 0; f < written; f += encoder.FrameBytes())
        if (out[size_t(f)] != 0x0B || out[size_t(f) + 1] != 0x77) __builtin_trap();
    return 0;
}
