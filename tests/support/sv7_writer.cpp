/*
 * Encodes a Stream as Musepack version 7 bytes and draws random streams to encode. Write puts the
 * header and then each frame into one Bits buffer, going back to fill in a frame's length once its
 * end is known. Scale factors are coded as differences from the same band's previous ones, so a
 * reference array lives across frames and the frames must be written in order. The Put functions
 * index their tables directly and rely on values in range, which is why Random shapes its draws to
 * what the codes can carry.
 */
#include "support/sv7_writer.h"

#include <algorithm>
#include <random>

namespace sv7 {

namespace {

// A prefix code in the low `length` bits of `value`. Leading zeros count: {2, 3} is written as
// 010.
struct Code {
    uint32_t value;
    int length;
};

// The code tables of the format, symbols upward from the first (-7 for the scale-factor
// differences with 8 the escape, -5 for the resolution differences with 4 the escape, and
// the sample values or group symbols of each resolution).
const Code kScfi[] = {
    {2, 3},
    {1, 1},
    {3, 3},
    {0, 2},
};
const Code kScfDelta[] = {
    {32, 6}, {4, 5}, {17, 5}, {30, 5}, {13, 4}, {0, 3}, {3, 3},  {9, 4},
    {5, 3},  {2, 3}, {14, 4}, {3, 4},  {31, 5}, {5, 5}, {33, 6}, {12, 4},
};
const Code kResDelta[] = {
    {92, 8}, {47, 7}, {10, 5}, {4, 4}, {0, 2}, {1, 1}, {3, 3}, {22, 6}, {187, 9}, {186, 9},
};
// The 27 entries are the groups of three samples from -1 to 1, since 3 * 3 * 3 = 27; the tables of
// resolution 2 hold 25 entries for pairs from -2 to 2.
const Code kQuant1_0[] = {
    {54, 6}, {9, 5}, {32, 6}, {5, 5},  {10, 4}, {7, 5},  {52, 6}, {0, 5}, {35, 6},
    {10, 5}, {6, 4}, {4, 5},  {11, 4}, {7, 3},  {12, 4}, {3, 5},  {7, 4}, {11, 5},
    {34, 6}, {1, 5}, {53, 6}, {6, 5},  {9, 4},  {2, 5},  {33, 6}, {8, 5}, {55, 6},
};
const Code kQuant1_1[] = {
    {103, 8}, {62, 7}, {225, 9}, {55, 7}, {3, 4}, {52, 7}, {101, 8}, {60, 7}, {227, 9},
    {24, 6},  {0, 4},  {61, 7},  {4, 4},  {1, 1}, {5, 4},  {63, 7},  {1, 4},  {59, 7},
    {226, 9}, {57, 7}, {100, 8}, {53, 7}, {2, 4}, {54, 7}, {224, 9}, {58, 7}, {102, 8},
};
const Code kQuant2_0[] = {
    {89, 7}, {47, 6}, {15, 5}, {0, 5}, {91, 7}, {4, 5},  {6, 4},  {13, 4}, {4, 4},
    {5, 5},  {20, 5}, {12, 4}, {4, 3}, {15, 4}, {14, 5}, {3, 5},  {3, 4},  {14, 4},
    {5, 4},  {1, 5},  {90, 7}, {2, 5}, {21, 5}, {46, 6}, {88, 7},
};
const Code kQuant2_1[] = {
    {921, 10}, {113, 7}, {51, 6},   {231, 8}, {922, 10}, {104, 7}, {30, 5},   {0, 3},  {29, 5},
    {105, 7},  {50, 6},  {1, 3},    {2, 2},   {3, 3},    {49, 6},  {107, 7},  {27, 5}, {2, 3},
    {31, 5},   {112, 7}, {920, 10}, {106, 7}, {48, 6},   {114, 7}, {923, 10},
};
const Code kQuant3_0[] = {
    {12, 4}, {4, 3}, {0, 2}, {1, 2}, {7, 3}, {5, 3}, {13, 4},
};
const Code kQuant3_1[] = {
    {4, 5}, {3, 4}, {2, 2}, {3, 2}, {1, 2}, {0, 3}, {5, 5},
};
const Code kQuant4_0[] = {
    {5, 4}, {0, 3}, {4, 3}, {6, 3}, {7, 3}, {5, 3}, {3, 3}, {1, 3}, {4, 4},
};
const Code kQuant4_1[] = {
    {9, 5}, {12, 4}, {3, 3}, {0, 2}, {2, 2}, {7, 3}, {13, 4}, {5, 4}, {8, 5},
};
const Code kQuant5_0[] = {
    {57, 6}, {23, 5}, {8, 4},  {10, 4}, {13, 4}, {0, 3},  {2, 3},  {3, 3},
    {1, 3},  {15, 4}, {12, 4}, {9, 4},  {29, 5}, {22, 5}, {56, 6},
};
const Code kQuant5_1[] = {
    {229, 8}, {56, 6}, {7, 5},  {2, 4},  {0, 3}, {3, 3},   {5, 3},   {6, 3},
    {4, 3},   {2, 3},  {15, 4}, {29, 5}, {6, 5}, {115, 7}, {228, 8},
};
const Code kQuant6_0[] = {
    {65, 7}, {6, 6},  {44, 6}, {45, 6}, {59, 6}, {13, 5}, {17, 5}, {19, 5},
    {23, 5}, {21, 5}, {26, 5}, {30, 5}, {0, 4},  {2, 4},  {5, 4},  {7, 4},
    {3, 4},  {4, 4},  {31, 5}, {28, 5}, {25, 5}, {27, 5}, {24, 5}, {20, 5},
    {18, 5}, {12, 5}, {2, 5},  {58, 6}, {33, 6}, {7, 6},  {64, 7},
};
const Code kQuant6_1[] = {
    {6472, 13}, {6474, 13}, {808, 10}, {405, 9}, {203, 8},   {102, 7},   {49, 6},    {9, 5},
    {15, 5},    {31, 5},    {2, 4},    {6, 4},   {8, 4},     {11, 4},    {13, 4},    {0, 3},
    {14, 4},    {10, 4},    {9, 4},    {5, 4},   {3, 4},     {30, 5},    {14, 5},    {8, 5},
    {48, 6},    {103, 7},   {201, 8},  {200, 8}, {1619, 11}, {6473, 13}, {6475, 13},
};
const Code kQuant7_0[] = {
    {103, 8}, {153, 8}, {181, 8}, {233, 8}, {64, 7}, {65, 7},  {77, 7},  {81, 7},  {91, 7},
    {113, 7}, {112, 7}, {24, 6},  {29, 6},  {35, 6}, {37, 6},  {41, 6},  {44, 6},  {46, 6},
    {51, 6},  {49, 6},  {54, 6},  {55, 6},  {57, 6}, {60, 6},  {0, 5},   {2, 5},   {10, 5},
    {5, 5},   {9, 5},   {6, 5},   {13, 5},  {7, 5},  {11, 5},  {15, 5},  {8, 5},   {4, 5},
    {3, 5},   {1, 5},   {63, 6},  {62, 6},  {61, 6}, {53, 6},  {59, 6},  {52, 6},  {48, 6},
    {47, 6},  {43, 6},  {42, 6},  {39, 6},  {36, 6}, {33, 6},  {28, 6},  {117, 7}, {101, 7},
    {100, 7}, {80, 7},  {69, 7},  {68, 7},  {50, 7}, {232, 8}, {180, 8}, {152, 8}, {102, 8},
};
const Code kQuant7_1[] = {
    {14244, 14}, {14253, 14}, {14246, 14}, {14254, 14}, {3562, 12},  {752, 10},   {753, 10},
    {160, 9},    {162, 9},    {444, 9},    {122, 8},    {223, 8},    {60, 7},     {73, 7},
    {110, 7},    {14, 6},     {24, 6},     {25, 6},     {34, 6},     {37, 6},     {54, 6},
    {3, 5},      {9, 5},      {11, 5},     {16, 5},     {19, 5},     {21, 5},     {24, 5},
    {26, 5},     {29, 5},     {31, 5},     {2, 4},      {0, 4},      {30, 5},     {28, 5},
    {25, 5},     {22, 5},     {20, 5},     {14, 5},     {13, 5},     {8, 5},      {6, 5},
    {2, 5},      {46, 6},     {35, 6},     {31, 6},     {21, 6},     {15, 6},     {95, 7},
    {72, 7},     {41, 7},     {189, 8},    {123, 8},    {377, 9},    {161, 9},    {891, 10},
    {327, 10},   {326, 10},   {3560, 12},  {14255, 14}, {14247, 14}, {14252, 14}, {14245, 14},
};

// Two alternative tables for one resolution, chosen by a bit in the stream. `base` is the sample
// value of the first entry; for the grouped resolutions 1 and 2 it is not read, as PutSamples
// computes their index itself.
struct Pair {
    const Code* table[2];
    int base;
};
const Pair kQuant[7] = {
    {{kQuant1_0, kQuant1_1}, 0},   {{kQuant2_0, kQuant2_1}, 0},  {{kQuant3_0, kQuant3_1}, -3},
    {{kQuant4_0, kQuant4_1}, -4},  {{kQuant5_0, kQuant5_1}, -7}, {{kQuant6_0, kQuant6_1}, -15},
    {{kQuant7_0, kQuant7_1}, -31},
};

// Fields most significant bit first into 32-bit words, stored little-endian.
class Bits {
public:
    // Appends the low n bits of value, opening a new word whenever the last one is full. Put(5, 3)
    // on an empty buffer gives the word 0xA0000000, which Bytes stores as 00 00 00 A0.
    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (m_bit % 32 == 0) m_words.push_back(0);
            if (value >> i & 1) m_words.back() |= 0x80000000u >> (m_bit % 32);
            ++m_bit;
        }
    }
    void Put(const Code& code) { Put(code.value, code.length); }
    size_t Count() const { return m_bit; }
    // Overwrites bits that Put has already written, clearing as well as setting them. It does not
    // grow the buffer, so the whole range must exist beforehand.
    void Set(size_t at, uint32_t value, int n) {
        for (int i = 0; i < n; ++i) {
            size_t bit = at + static_cast<size_t>(i);
            uint32_t mask = 0x80000000u >> (bit % 32);
            if (value >> (n - 1 - i) & 1)
                m_words[bit / 32] |= mask;
            else
                m_words[bit / 32] &= ~mask;
        }
    }
    // The result is a whole number of 32-bit words; unused bits of the last one are zero because
    // Put opens words as zero.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out;
        for (uint32_t w : m_words)
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<uint8_t>(w >> (8 * i)));
        return out;
    }

private:
    std::vector<uint32_t> m_words;
    size_t m_bit = 0;
};

// The amount that shifts the lowest sample of a resolution to zero: 4 for resolution 4, 7 for 5,
// 63 for 8.
int Offset(int res) {
    return res <= 4 ? res : (1 << (res - 2)) - 1;
}

// The fields add up to 200 bits, so the first frame begins 8 bits into the seventh word and frames
// are not word-aligned.
void PutHeader(Bits& bits, const Stream& s) {
    bits.Put(static_cast<uint32_t>(s.version), 8);
    // The version goes first because words are stored little-endian: 0x072B504D becomes the bytes
    // 4D 50 2B 07, and the file starts with "MP+".
    bits.Put(0x2B504D, 24); // "MP+"
    bits.Put(static_cast<uint32_t>(s.frames.size()), 32);
    bits.Put(0, 1); // intensity stereo
    bits.Put(s.midSide ? 1 : 0, 1);
    bits.Put(static_cast<uint32_t>(s.maxBand), 6);
    bits.Put(static_cast<uint32_t>(s.profile), 4);
    bits.Put(0, 2); // link
    bits.Put(static_cast<uint32_t>(s.rateIndex), 2);
    bits.Put(0, 16); // max level
    bits.Put(0, 32); // title gain and peak
    bits.Put(0, 32); // album gain and peak
    bits.Put(s.gapless ? 1 : 0, 1);
    bits.Put(static_cast<uint32_t>(s.lastFrameSamples), 11);
    bits.Put(0, 20);
    bits.Put(115, 8); // encoder version
}

// Codes the step from the same channel's resolution in the band before. A step from 2 to 9 is 7,
// outside -5 to 3, so the escape goes out, followed by 9 in four plain bits. Behind the escape
// only 0 to 15 can be expressed.
void PutResolution(Bits& bits, int res, int before, bool escape) {
    int d = res - before;
    if (!escape && d >= -5 && d <= 3) {
        bits.Put(kResDelta[d + 5]);
    } else {
        bits.Put(kResDelta[4 + 5]);
        bits.Put(static_cast<uint32_t>(res), 4);
    }
}

// From reference 35, the value 40 is a difference of 5 and takes the code at index 12; the value
// 20 is a difference of -15 and takes the 4-bit escape plus six plain bits.
void PutScf(Bits& bits, int value, int reference, bool escape) {
    int d = value - reference;
    if (!escape && d >= -7 && d <= 7) {
        bits.Put(kScfDelta[d + 7]);
    } else {
        bits.Put(kScfDelta[8 + 7]);
        bits.Put(static_cast<uint32_t>(value), 6);
    }
}

// Resolution must be at least 1 here, since kQuant is indexed with res - 1; PutFrame filters out
// silent and noise bands.
void PutSamples(Bits& bits, int res, const int* q, int tableBit) {
    if (res >= 8) {
        // From resolution 8 on there is no table and no table bit. Each sample is shifted to be
        // non-negative and written in res - 1 bits: at resolution 8, -63 becomes 0 and 64 becomes
        // 127, the largest 7-bit value.
        for (int i = 0; i < kBandSamples; ++i)
            bits.Put(static_cast<uint32_t>(q[i] + Offset(res)), res - 1);
        return;
    }
    const Pair& pair = kQuant[res - 1];
    const Code* table = pair.table[tableBit];
    bits.Put(static_cast<uint32_t>(tableBit), 1);
    if (res == 1) {
        // Three samples form one base-3 number with the first as the lowest digit: 1, 0, -1 gives
        // 2 + 3 * 1 + 9 * 0 = 5. The 36 samples of a band divide evenly into such groups and into
        // the pairs below.
        for (int i = 0; i < kBandSamples; i += 3)
            bits.Put(table[(q[i] + 1) + 3 * (q[i + 1] + 1) + 9 * (q[i + 2] + 1)]);
    } else if (res == 2) {
        for (int i = 0; i < kBandSamples; i += 2)
            bits.Put(table[(q[i] + 2) + 5 * (q[i + 1] + 2)]);
    } else {
        for (int i = 0; i < kBandSamples; ++i)
            bits.Put(table[q[i] - pair.base]);
    }
}

// Scale factors as coded: the selection says which of the three are equal.
void PutBandScf(Bits& bits, const Band& b, int ch, int& reference) {
    const int* s = b.scf[ch];
    PutScf(bits, s[0], reference, b.escapeScf[ch]);
    // With 1 the third index equals the second, with 2 the second equals the first, and with 3 all
    // are equal and nothing more is written. The skipped indexes in `b` must really be equal, or
    // the stream says something else than the Band.
    switch (b.scfi[ch]) {
    case 0:
        PutScf(bits, s[1], s[0], false);
        PutScf(bits, s[2], s[1], false);
        break;
    case 1:
        PutScf(bits, s[1], s[0], false);
        break;
    case 2:
        PutScf(bits, s[2], s[1], false);
        break;
    default:
        break;
    }
    // The next frame codes its first index in this band against the third one here.
    reference = s[2];
}

// Four passes over the bands: all resolutions, then the selections, then the scale factors, then
// the samples. A noise band (-1) takes part in the first three but has no samples. A band silent
// in this frame keeps its reference, so its next coded index is still a difference from the last
// one written.
void PutFrame(Bits& bits, const Stream& s, const Frame& f, int (&reference)[2][kBands]) {
    int last = -1;
    for (int n = 0; n <= s.maxBand; ++n) {
        const Band& b = f.band[n];
        for (int ch = 0; ch < 2; ++ch) {
            if (n == 0)
                bits.Put(static_cast<uint32_t>(b.res[ch]), 4);
            else
                PutResolution(bits, b.res[ch], f.band[n - 1].res[ch], b.escapeRes[ch]);
        }
        // The mid/side bit exists only in a mid/side stream and only where at least one channel is
        // not silent.
        if (s.midSide && (b.res[0] != 0 || b.res[1] != 0)) bits.Put(static_cast<uint32_t>(b.ms), 1);
        if (b.res[0] != 0 || b.res[1] != 0) last = n;
    }
    for (int n = 0; n <= last; ++n)
        for (int ch = 0; ch < 2; ++ch)
            if (f.band[n].res[ch] != 0) bits.Put(kScfi[f.band[n].scfi[ch]]);
    for (int n = 0; n <= last; ++n)
        for (int ch = 0; ch < 2; ++ch)
            if (f.band[n].res[ch] != 0) PutBandScf(bits, f.band[n], ch, reference[ch][n]);
    for (int n = 0; n <= last; ++n)
        for (int ch = 0; ch < 2; ++ch)
            if (f.band[n].res[ch] > 0)
                PutSamples(bits, f.band[n].res[ch], f.band[n].q[ch], f.band[n].tableBit[ch]);
}

} // namespace

std::vector<uint8_t> Write(const Stream& stream) {
    Bits bits;
    PutHeader(bits, stream);
    // References start at zero, so the first index of a band is coded against 0 and mostly needs
    // the escape.
    int reference[2][kBands] = {};
    // The valid samples of the last frame follow it; the stream ends on a whole word.
    int count = static_cast<int>(stream.frames.size());
    // One extra round writes the tail. The sample count goes between the counted frames and the
    // tail, or at the very end when there is no tail.
    for (int i = 0; i < count + (stream.tail ? 1 : 0); ++i) {
        if (i == count) bits.Put(static_cast<uint32_t>(stream.lastFrameSamples), 11);
        const Frame& frame = i < count ? stream.frames[static_cast<size_t>(i)] : *stream.tail;
        size_t at = bits.Count();
        bits.Put(0, 20);
        PutFrame(bits, stream, frame, reference);
        // The length excludes its own 20 bits: a frame whose field is at bit 200 and which ends at
        // bit 320 gets 100.
        bits.Set(at, static_cast<uint32_t>(bits.Count() - at - 20), 20);
    }
    if (!stream.tail) bits.Put(static_cast<uint32_t>(stream.lastFrameSamples), 11);
    return bits.Bytes();
}

namespace {

// Indexes of the three thirds as the selection leaves them.
void DrawScf(std::mt19937& rng, Band& b, int ch) {
    std::uniform_int_distribution<int> index(8, 63), small(-3, 3), pick(0, 3);
    int* s = b.scf[ch];
    s[0] = index(rng);
    s[1] = std::clamp(s[0] + small(rng), 0, 63);
    // One draw in four asks for a jump of 20, beyond the -7 to 7 of the difference codes, so the
    // escape also occurs after the first index.
    s[2] = std::clamp(s[1] + (pick(rng) == 0 ? 20 : small(rng)), 0, 63);
    b.scfi[ch] = pick(rng);
    // Indexes that the selection leaves out are made equal here, so the Band holds exactly what
    // the bits will say.
    if (b.scfi[ch] == 1) s[2] = s[1];
    if (b.scfi[ch] == 2) s[1] = s[0];
    if (b.scfi[ch] == 3) s[1] = s[2] = s[0];
    b.escapeScf[ch] = pick(rng) == 0;
}

// Of 20 equally likely kinds, six are silent, one is noise if allowed, three are wide and the rest
// low. A refused noise or wide draw falls through to low. `wide` counts across both channels of
// one frame.
int DrawResolution(std::mt19937& rng, const Options& o, int band, int& wide) {
    std::uniform_int_distribution<int> kind(0, 19), low(1, 7), high(8, 17);
    int k = kind(rng);
    if (k < 6) return 0;
    if (k == 6 && o.noise) return -1;
    if (k >= 17 && wide < 4) {
        ++wide; // a few wide bands keep the frame within the decoder's input ring
        return high(rng);
    }
    return low(rng);
}

// Band 0 has 4 plain bits; later bands reach -1, 16 and 17 only by a difference of -5 to 3
// from the band before (the escape carries 0 to 15).
int Codable(int res, int before, int band) {
    if (band == 0) return res < 0 ? 0 : std::min(res, 15);
    if (res >= 0 && res <= 15) return res;
    int d = res - before;
    // For example, 17 after 14 is a step of 3 and stays, while 17 after 12 becomes 15. A -1 after
    // 9 is a step of -10 and becomes 15 as well.
    return d >= -5 && d <= 3 ? res : 15;
}

void DrawSamples(std::mt19937& rng, Band& b, int ch) {
    int res = b.res[ch];
    if (res <= 0) return;
    int d = res <= 4 ? res : (1 << (res - 2)) - 1;
    // Wide resolutions reach one further up than down because their plain field holds an even
    // number of values: resolution 8 draws -63 to 64, which fills 7 bits.
    std::uniform_int_distribution<int> value(-d, res >= 8 ? d + 1 : d), bit(0, 1);
    for (int& q : b.q[ch])
        q = value(rng);
    b.tableBit[ch] = bit(rng);
}

} // namespace

// The same seed and options repeat a stream within one standard library; the algorithms of the
// distributions are left to the implementation, so another library may draw differently. Adding or
// reordering draws changes what every seed yields.
Stream Random(uint32_t seed, const Options& o) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> bandDist(1, 31), rate(0, 3), bit(0, 1), few(0, 7);
    std::uniform_int_distribution<int> last(0, 1151);
    Stream s;
    s.version = bit(rng) ? 7 : 0x17;
    s.rateIndex = o.rateIndex >= 0 ? o.rateIndex : rate(rng);
    s.maxBand = o.maxBand >= 0 ? o.maxBand : bandDist(rng);
    s.midSide = bit(rng) != 0;
    s.gapless = bit(rng) != 0;
    s.lastFrameSamples = s.gapless ? last(rng) : 0;
    s.frames.resize(static_cast<size_t>(o.frames));
    // The tail appears from 672 samples up, as 671 + 481 is exactly 1152.
    if (s.gapless && s.lastFrameSamples + 481 > 1152) s.tail = std::make_shared<Frame>();
    // The index runs one past the counted frames so that the tail, if there is one, is filled by
    // the same code.
    for (size_t i = 0; i <= s.frames.size(); ++i) {
        if (i == s.frames.size() && !s.tail) break;
        Frame& f = i < s.frames.size() ? s.frames[i] : *s.tail;
        int wide = 0;
        for (int n = 0; n <= s.maxBand; ++n) {
            Band& b = f.band[n];
            for (int ch = 0; ch < 2; ++ch) {
                b.res[ch] =
                    Codable(DrawResolution(rng, o, n, wide), n == 0 ? 0 : f.band[n - 1].res[ch], n);
                // One band in eight is forced to the escape, but only with a resolution that its
                // four plain bits can hold.
                b.escapeRes[ch] = few(rng) == 0 && b.res[ch] >= 0 && b.res[ch] <= 15;
                if (b.res[ch] != 0) DrawScf(rng, b, ch);
                DrawSamples(rng, b, ch);
            }
            b.ms = bit(rng);
        }
    }
    return s;
}

} // namespace sv7
