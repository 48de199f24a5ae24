/*
 * Turns one ADTS stream into other AAC forms for tests. AdtsFrames cuts it up, StripAdts joins the
 * payloads and packs the first header's fields into two config bytes, and AdifStream unpacks those
 * bytes to write a bit-packed header before the same payloads.
 */
#include "support/aac_streams.h"

namespace qvtest {

Bytes AacHeader(DWORD rate, WORD channels, const Bytes& config, bool fixedPart) {
    Bytes h(18, 0);
    h[0] = 0x06;
    h[1] = 0xA1;
    h[2] = BYTE(channels);
    for (int i = 0; i < 4; ++i)
        h[4 + i] = BYTE(rate >> (8 * i));
    h[12] = 1;
    h[14] = 16;
    if (fixedPart) h.insert(h.end(), 8, 0);
    h.insert(h.end(), config.begin(), config.end());
    // Size of all that follows the 18 bytes: 8 plus a two-byte config gives 10. Only one byte is
    // written, so it must stay below 256.
    h[16] = BYTE(h.size() - 18);
    return h;
}

std::vector<Bytes> AdtsFrames(const Bytes& adts) {
    std::vector<Bytes> frames;
    for (size_t at = 0; at + 7 <= adts.size();) {
        const BYTE* p = adts.data() + at;
        // The 13-bit length counts the header too: 0 in the low bits of p[3], then 0x2E and 0x60,
        // give 368 + 3 = 371.
        const size_t length = size_t(p[3] & 3) << 11 | size_t(p[4]) << 3 | p[5] >> 5;
        // A length of 0 would keep the loop in place for ever.
        if (length < 7 || at + length > adts.size()) break;
        frames.emplace_back(p, p + length);
        at += length;
    }
    return frames;
}

RawUnits StripAdts(const Bytes& adts) {
    RawUnits r;
    for (const Bytes& frame : AdtsFrames(adts)) {
        const size_t head = (frame[1] & 1) ? 7 : 9;
        if (frame.size() < head) break;
        r.units.insert(r.units.end(), frame.begin() + long(head), frame.end());
        ++r.count;
    }
    if (adts.size() < 7) return r;
    const BYTE* p = adts.data();
    const int object = (p[2] >> 6) + 1, index = (p[2] >> 2) & 0xF;
    const int layout = (p[2] & 1) << 2 | p[3] >> 6;
    // Five bits of object type, four of rate index, four of channel layout: 2, 4 and 2 pack to
    // 0x12 0x10.
    r.config = {BYTE(object << 3 | index >> 1), BYTE((index & 1) << 7 | layout << 3)};
    return r;
}

namespace {

class CBits {
public:
    void Put(unsigned value, int bits) {
        for (int b = bits - 1; b >= 0; --b) {
            if (m_used % 8 == 0) m_bytes.push_back(0);
            if ((value >> b) & 1) m_bytes.back() |= BYTE(0x80 >> (m_used % 8));
            ++m_used;
        }
    }
    // Put appends zeroed bytes, so moving the count is enough: 13 becomes 16.
    void Align() { m_used = (m_used + 7) / 8 * 8; }
    const Bytes& Data() const { return m_bytes; }

private:
    Bytes m_bytes;
    size_t m_used = 0;
};

} // namespace

// Reads both config bytes, which StripAdts leaves empty for input under 7 bytes.
Bytes AdifStream(const RawUnits& raw, int channels) {
    const unsigned object = raw.config[0] >> 3;
    const unsigned index = (raw.config[0] & 7u) << 1 | raw.config[1] >> 7;
    CBits b;
    for (char c : {'A', 'D', 'I', 'F'})
        b.Put(BYTE(c), 8);
    b.Put(0, 1);       // no copyright id
    b.Put(0, 1);       // original_copy
    b.Put(0, 1);       // home
    b.Put(0, 1);       // constant rate
    b.Put(128000, 23); // bitrate
    b.Put(0, 4);       // one program config element
    b.Put(0, 20);      // buffer fullness
    b.Put(0, 4);       // element instance tag
    b.Put(object - 1, 2);
    b.Put(index, 4);
    b.Put(1, 4); // front elements
    b.Put(0, 4); // side
    b.Put(0, 4); // back
    b.Put(0, 2); // LFE
    b.Put(0, 3); // data elements
    b.Put(0, 4); // coupling elements
    b.Put(0, 3); // no mono, stereo or matrix mixdown
    b.Put(channels == 2 ? 1 : 0, 1);
    b.Put(0, 4); // its tag
    b.Align();
    b.Put(0, 8); // no comment
    Bytes stream = b.Data();
    stream.insert(stream.end(), raw.units.begin(), raw.units.end());
    return stream;
}

} // namespace qvtest
