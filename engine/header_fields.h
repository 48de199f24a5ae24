// Helpers the encoder slots share to write their output headers: the fixed fields, clamped
// rather than wrapped, and the little-endian extra bytes.
#pragma once

#include <windows.h>

#include <cstring>
#include <limits>

#include "engine/wave_format.h"

// Header fields are unsigned: a negative setting is written as 0 rather than wrapping into
// a huge count, and a value beyond the field is cut to its largest value.
inline WORD Field16(LONGLONG v) {
    return static_cast<WORD>(v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v));
}
inline DWORD Field32(LONGLONG v) {
    constexpr LONGLONG kMax = std::numeric_limits<DWORD>::max();
    return static_cast<DWORD>(v < 0 ? 0 : (v > kMax ? kMax : v));
}

struct HeaderFields {
    WORD tag;
    LONGLONG channels, rate, bytesPerSecond, blockAlign, bits;
};

// Writes the WAVEFORMATEX part, with no extra bytes.
inline void WriteHeaderBase(WaveFormatRecord& h, const HeaderFields& f) {
    h.wfx.wFormatTag = f.tag;
    h.wfx.nChannels = Field16(f.channels);
    h.wfx.nSamplesPerSec = Field32(f.rate);
    h.wfx.nAvgBytesPerSec = Field32(f.bytesPerSecond);
    h.wfx.nBlockAlign = Field16(f.blockAlign);
    h.wfx.wBitsPerSample = Field16(f.bits);
    h.wfx.cbSize = 0;
}

// Appends little-endian values to the extra bytes and keeps cbSize in step.
class CHeaderExtra {
public:
    explicit CHeaderExtra(WaveFormatRecord& h) : m_h(h) { m_h.wfx.cbSize = 0; }
    CHeaderExtra& Word(WORD v) { return Put(v, 2); }
    CHeaderExtra& Dword(DWORD v) { return Put(v, 4); }
    CHeaderExtra& Bytes(const BYTE* p, ULONG n) {
        ULONG room = kMaxExtraBytes - m_h.wfx.cbSize;
        if (n > room) n = room;
        if (n) std::memcpy(m_h.extra + m_h.wfx.cbSize, p, n);
        m_h.wfx.cbSize = static_cast<WORD>(m_h.wfx.cbSize + n);
        return *this;
    }
    CHeaderExtra& Zeros(ULONG n) {
        for (ULONG i = 0; i < n; ++i)
            Put(0, 1);
        return *this;
    }

private:
    CHeaderExtra& Put(DWORD v, ULONG n) {
        BYTE b[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                     static_cast<BYTE>(v >> 24)};
        return Bytes(b, n);
    }
    WaveFormatRecord& m_h;
};

inline LONGLONG AtMostTwoChannels(LONGLONG channels) {
    return channels > 2 ? 2 : channels;
}

// A record's rate and channels as the settings keep them (the 32-bit field as a LONG).
inline LONG RecordRate(const WaveFormatRecord& r) {
    return static_cast<LONG>(r.wfx.nSamplesPerSec);
}
// The record's byte rate in kbit/s (bytes per second / 125).
inline LONG RecordKbps(const WaveFormatRecord& r) {
    return static_cast<LONG>(r.wfx.nAvgBytesPerSec / 125);
}

// Writes the WAVEFORMATEX part with the byte rate and block align as the caller computed them
// (the channels and rate clamped as above: a negative setting is 0), with no extra bytes.
inline void WriteRawHeader(WaveFormatRecord& header, WORD tag, LONG channels, LONG rate,
                           DWORD bytesPerSec, WORD blockAlign, WORD bits) {
    WAVEFORMATEX& w = header.wfx;
    w.wFormatTag = tag;
    w.nChannels = Field16(channels);
    w.nSamplesPerSec = Field32(rate);
    w.nAvgBytesPerSec = bytesPerSec;
    w.nBlockAlign = blockAlign;
    w.wBitsPerSample = bits;
    w.cbSize = 0;
}

// A little-endian 16-bit value at `at`.
inline void PutWord(BYTE* at, LONG value) {
    at[0] = static_cast<BYTE>(value & 0xFF);
    at[1] = static_cast<BYTE>((value >> 8) & 0xFF);
}

// A header's sample rate as a LONG, clamped rather than wrapped.
inline LONG HeaderRate(const WaveFormatRecord& header) {
    return static_cast<LONG>(header.wfx.nSamplesPerSec > 0x7FFFFFFF ? 0x7FFFFFFF
                                                                    : header.wfx.nSamplesPerSec);
}
