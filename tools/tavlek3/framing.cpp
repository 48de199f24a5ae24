#include "framing.h"

#include "riff.h"

#include <cstring>

namespace {

// The bit widths of the 76 parameters of a GSM 06.10 frame in coding order: eight LARs, then
// for each of the four sub-frames lag, gain, grid, block amplitude and 13 pulses.
struct GsmLayout {
    BYTE widths[76];
    constexpr GsmLayout() : widths{} {
        const BYTE lars[8] = {6, 6, 5, 5, 4, 4, 3, 3};
        int n = 0;
        for (BYTE w : lars)
            widths[n++] = w;
        for (int sub = 0; sub < 4; ++sub) {
            for (BYTE w : {7, 2, 2, 6})
                widths[n++] = w;
            for (int pulse = 0; pulse < 13; ++pulse)
                widths[n++] = 3;
        }
    }
};
constexpr GsmLayout kGsm;
constexpr int kFrameBits = 260;
constexpr BYTE kGsmSignature = 0xD;

// A raw frame: the signature nibble, then each parameter most significant bit first.
unsigned ReadMsbFirst(const BYTE* p, int& bit, int width) {
    unsigned v = 0;
    for (int i = 0; i < width; ++i, ++bit)
        v = v << 1 | ((p[bit / 8] >> (7 - bit % 8)) & 1);
    return v;
}

void WriteMsbFirst(BYTE* p, int& bit, int width, unsigned v) {
    for (int i = width - 1; i >= 0; --i, ++bit)
        if ((v >> i) & 1) p[bit / 8] |= static_cast<BYTE>(0x80 >> (bit % 8));
}

// A block: bit k is bit k % 8 of byte k / 8, each parameter least significant bit first.
unsigned ReadLsbFirst(const BYTE* p, int& bit, int width) {
    unsigned v = 0;
    for (int i = 0; i < width; ++i, ++bit)
        v |= ((p[bit / 8] >> (bit % 8)) & 1u) << i;
    return v;
}

void WriteLsbFirst(BYTE* p, int& bit, int width, unsigned v) {
    for (int i = 0; i < width; ++i, ++bit)
        if ((v >> i) & 1) p[bit / 8] |= static_cast<BYTE>(1 << (bit % 8));
}

} // namespace

void GsmFramesToBlock(const BYTE* frames, BYTE* block) {
    std::memset(block, 0, kGsmBlockBytes);
    int out = 0;
    for (int f = 0; f < 2; ++f) {
        int in = 4;
        for (BYTE w : kGsm.widths)
            WriteLsbFirst(block, out, w, ReadMsbFirst(frames + f * kGsmFrameBytes, in, w));
    }
}

void GsmBlockToFrames(const BYTE* block, BYTE* frames) {
    std::memset(frames, 0, 2 * kGsmFrameBytes);
    int in = 0;
    for (int f = 0; f < 2; ++f) {
        BYTE* frame = frames + f * kGsmFrameBytes;
        int out = 0;
        WriteMsbFirst(frame, out, 4, kGsmSignature);
        for (BYTE w : kGsm.widths)
            WriteMsbFirst(frame, out, w, ReadLsbFirst(block, in, w));
    }
    static_assert(4 + kFrameBits == 8 * kGsmFrameBytes);
}

RawFrameWriter::RawFrameWriter(const std::vector<BYTE>& header) : m_framing(FramingOf(header)) {
    if (m_framing == RawFraming::AmrMagic && header.size() >= 8)
        m_magic = AmrMagic(Read32(header.data() + 4));
}

const std::vector<BYTE>& RawFrameWriter::Frame(const BYTE* payload, size_t n) {
    m_out.clear();
    if (!m_magic.empty()) {
        m_out.assign(m_magic.begin(), m_magic.end());
        m_magic.clear();
    }
    if (m_framing != RawFraming::GsmFrames) {
        m_out.insert(m_out.end(), payload, payload + n);
        return m_out;
    }
    // The converter hands out whole blocks; a part is kept for the next piece all the same.
    m_carry.insert(m_carry.end(), payload, payload + n);
    size_t used = 0;
    for (; used + kGsmBlockBytes <= m_carry.size(); used += kGsmBlockBytes) {
        BYTE frames[2 * kGsmFrameBytes];
        GsmBlockToFrames(m_carry.data() + used, frames);
        m_out.insert(m_out.end(), frames, frames + sizeof frames);
    }
    m_carry.erase(m_carry.begin(), m_carry.begin() + static_cast<ptrdiff_t>(used));
    return m_out;
}

size_t RawFrameReader::FileBytesFor(size_t payload) const {
    if (!Reframes()) return payload;
    const size_t pairs = payload / kGsmBlockBytes;
    return (pairs ? pairs : 1) * 2 * kGsmFrameBytes;
}

void RawFrameReader::Unframe(const BYTE* bytes, size_t n, bool last, std::vector<BYTE>& out) {
    out.clear();
    if (!Reframes()) {
        out.assign(bytes, bytes + n);
        return;
    }
    const size_t pair = 2 * kGsmFrameBytes;
    for (size_t at = 0; at + kGsmFrameBytes <= n; at += pair) {
        BYTE frames[2 * kGsmFrameBytes] = {};
        const bool whole = at + pair <= n;
        if (!whole && !last) break;
        std::memcpy(frames, bytes + at, whole ? pair : kGsmFrameBytes);
        // The second of a lone last frame: no excitation and the signature alone, silence.
        if (!whole) frames[kGsmFrameBytes] = kGsmSignature << 4;
        out.resize(out.size() + kGsmBlockBytes);
        GsmFramesToBlock(frames, out.data() + out.size() - kGsmBlockBytes);
    }
}
