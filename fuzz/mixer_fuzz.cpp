// Drives the channel mixer with arbitrary layouts, settings and blocks, then drains it.
//
// Input layout: 20 setting bytes (input mask and count, output mask and count, width, flags,
// presets, listener position, room, rate, a delay), then blocks, each a 16-bit little-endian
// length followed by that many bytes (cut short at the end of the data).
#include <windows.h>

#include <cstring>

#include "pcm/mixer.h"

namespace {

DWORD Mask(const uint8_t* p) {
    return (p[0] | p[1] << 8 | p[2] << 16) & 0x3FFFF;
}

void Drive(PCM_CODEC::CMixer& mixer, const uint8_t* data, size_t size, LONG bits) {
    size_t at = 20;
    for (int blocks = 0; at + 2 <= size && blocks < 32; ++blocks) {
        size_t length = data[at] | data[at + 1] << 8;
        at += 2;
        if (length > size - at) length = size - at;
        // The mixer may write into its input's neighbourhood only through its own buffers:
        // hand it a block of exactly `length` bytes.
        auto* block = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, length ? length : 1));
        if (length) std::memcpy(block, data + at, length);
        BYTE* out = nullptr;
        LONG got = mixer.Process(block, out, static_cast<LONG>(length), bits);
        if (got > 0 && out) {
            volatile BYTE sink = out[got - 1];
            (void)sink;
        }
        if (out && out != block) HeapFree(GetProcessHeap(), 0, out);
        HeapFree(GetProcessHeap(), 0, block);
        at += length;
    }
    BYTE* tail = nullptr;
    LONG got = mixer.Drain(tail, bits);
    if (got > 0) {
        volatile BYTE sink = tail[got - 1];
        (void)sink;
    }
    if (tail) HeapFree(GetProcessHeap(), 0, tail);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 20) return 0;
    static constexpr LONG kBits[] = {8, 16, 24, 32, 12};
    static constexpr LONG kRates[] = {8000, 11025, 22050, 44100, 48000, 16000, 1, 32000};
    PCM_CODEC::CMixer mixer;
    uint8_t flags = data[9];
    mixer.SetDelayEnabled(flags & 1);
    mixer.SetLfeEnabled(flags & 2);
    mixer.SetReverbEnabled(flags & 4);
    mixer.SetAsIsEnabled(flags & 8);
    if (flags & 16) mixer.SetDelayPreset(data[10] % 5);
    if (flags & 32) mixer.SetReverbPreset(static_cast<int8_t>(data[11]));
    mixer.SetDbGainPreset(data[12] % 14);
    mixer.SetListenerPosition(static_cast<int8_t>(data[13]), static_cast<int8_t>(data[14]));
    // Small rooms keep a run short; the bound on large ones is a test of its own.
    mixer.SetRoomWidthHeight(static_cast<int8_t>(data[15]) % 16, data[16] % 16);
    mixer.SetDelayTime(Mask(data + 4), data[18] * 4.0);
    mixer.SetLfeFrequency(data[19] * 4);
    mixer.SetInputChannels(Mask(data), static_cast<int8_t>(data[3]));
    mixer.SetOutputChannels(Mask(data + 4), static_cast<int8_t>(data[7]));
    mixer.Reset(kRates[data[17] % 8]);
    Drive(mixer, data, size, kBits[data[8] % 5]);
    return 0;
}
