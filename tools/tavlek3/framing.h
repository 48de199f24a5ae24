// Raw streams whose file layout differs from the converter's payload (RawFraming): the AMR
// storage magic line in front of the frames, and GSM 06.10 in the 33-byte frames that raw
// .gsm files hold where the converter codes blocks of two frames in 65 bytes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "formats.h"

constexpr size_t kGsmFrameBytes = 33, kGsmBlockBytes = 65;

// Two 33-byte frames into one block, and back.
void GsmFramesToBlock(const BYTE* frames, BYTE* block);
void GsmBlockToFrames(const BYTE* block, BYTE* frames);

// The output side: the converter's payload as the file holds it.
class RawFrameWriter {
public:
    // `header`: the output stream's wave-format header.
    explicit RawFrameWriter(const std::vector<BYTE>& header);
    // The bytes to write for `n` bytes of payload (the magic line before the first).
    const std::vector<BYTE>& Frame(const BYTE* payload, size_t n);

private:
    RawFraming m_framing;
    std::string m_magic;
    std::vector<BYTE> m_carry, m_out;
};

// The input side: bytes of the file as the converter takes them. A last odd GSM frame is
// completed with a silent one, as the block needs two.
class RawFrameReader {
public:
    explicit RawFrameReader(RawFraming framing) : m_framing(framing) {}
    bool Reframes() const { return m_framing == RawFraming::GsmFrames; }
    // File bytes to read for about `payload` bytes handed on.
    size_t FileBytesFor(size_t payload) const;
    // Turns `n` file bytes (whole frame pairs, except at the end) into payload.
    void Unframe(const BYTE* bytes, size_t n, bool last, std::vector<BYTE>& out);

private:
    RawFraming m_framing;
};
