/*
 * Builds PCM headers and turns raw bytes into a bounded record, whose stored cbSize then limits
 * what the extra-byte readers return.
 */
#include "engine/wave_format.h"

WaveFormatRecord WaveFormatRecord::Pcm(DWORD rate, WORD channels, WORD bits) {
    WaveFormatRecord r{};
    r.wfx.wFormatTag = WAVE_FORMAT_PCM;
    r.wfx.nChannels = channels;
    r.wfx.nSamplesPerSec = rate;
    // Widened to DWORD because 65535 * 65535 would overflow int; 2 channels of 16 bits give 32 / 8
    // = 4.
    r.wfx.nBlockAlign = static_cast<WORD>(DWORD{channels} * bits / 8);
    r.wfx.nAvgBytesPerSec = r.wfx.nBlockAlign * rate;
    r.wfx.wBitsPerSample = bits;
    return r;
}

WORD WaveFormatRecord::ExtraWord(ULONG offset) const {
    if (offset + 2 > wfx.cbSize || offset + 2 > kMaxExtraBytes) return 0;
    return static_cast<WORD>(extra[offset] | extra[offset + 1] << 8);
}

DWORD WaveFormatRecord::ExtraDword(ULONG offset) const {
    if (offset + 4 > wfx.cbSize || offset + 4 > kMaxExtraBytes) return 0;
    // Each byte is widened first, since a promoted int shifted by 24 could reach its sign bit.
    return static_cast<DWORD>(extra[offset]) | static_cast<DWORD>(extra[offset + 1]) << 8 |
           static_cast<DWORD>(extra[offset + 2]) << 16 |
           static_cast<DWORD>(extra[offset + 3]) << 24;
}

HeaderRead ReadWaveHeader(const BYTE* bytes, ULONG count, WaveFormatRecord& record) {
    std::memset(&record, 0, sizeof record);
    if (count < kWaveHeaderBytes) return HeaderRead::TooShort;
    WORD cbSize = static_cast<WORD>(bytes[16] | bytes[17] << 8);
    // This bounds the copy on both sides: 18 + 162 is exactly the record's 180 bytes.
    if (cbSize > kMaxExtraBytes || kWaveHeaderBytes + cbSize > count) return HeaderRead::BadExtra;
    std::memcpy(&record, bytes, kWaveHeaderBytes + cbSize);
    return HeaderRead::Ok;
}
