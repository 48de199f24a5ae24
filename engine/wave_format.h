// WaveFormatRecord: a wave-format header as the converter keeps it in memory, the 18-byte
// WAVEFORMATEX followed by room for at most 162 extra bytes (180 bytes in all).
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstring>

constexpr ULONG kWaveHeaderBytes = 18;
constexpr ULONG kMaxExtraBytes = 162;
constexpr ULONG kExtensibleExtraBytes = 22;

#pragma pack(push, 1)
struct WaveFormatRecord {
    WAVEFORMATEX wfx;
    BYTE extra[kMaxExtraBytes];

    // A PCM (tag 1) record with no extra bytes.
    static WaveFormatRecord Pcm(DWORD rate, WORD channels, WORD bits);

    ULONG TotalBytes() const { return kWaveHeaderBytes + wfx.cbSize; }
    bool IsExtensible() const {
        return wfx.wFormatTag == WAVE_FORMAT_EXTENSIBLE && wfx.cbSize >= kExtensibleExtraBytes;
    }
    const WAVEFORMATEXTENSIBLE& Extensible() const {
        return *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(this);
    }
    WAVEFORMATEXTENSIBLE& Extensible() { return *reinterpret_cast<WAVEFORMATEXTENSIBLE*>(this); }
    // Little-endian reads of the extra bytes; 0 where the record holds fewer bytes.
    WORD ExtraWord(ULONG offset) const;
    DWORD ExtraDword(ULONG offset) const;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatRecord) == 180);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) <= sizeof(WaveFormatRecord));

// Outcome of reading a header from untrusted bytes.
enum class HeaderRead { Ok, TooShort, BadExtra };

// Copies the header at the front of `bytes` into `record` (zeroed first). The extra-byte count
// must not exceed 162 nor reach past `count`; nothing beyond `count` is read.
HeaderRead ReadWaveHeader(const BYTE* bytes, ULONG count, WaveFormatRecord& record);
