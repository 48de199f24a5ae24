/*
 * Turns quantised frames into bits and back, in the layout called F7. Writer and reader go through
 * the same sections in the same order: highest band, resolutions, optional mid/side bits, scale
 * factors, then samples, channel by channel. Both must change together, because a section carries
 * no marker of its own. Scale factors are coded as differences that reach back into earlier
 * frames, so the writer's state and the reader's frame data have to persist from one frame to the
 * next and start out equal.
 */
#include "musepack/mpc_frame.h"

#include <cstring>

#include "musepack/mpc_frame_samples.h"

namespace MUSEPACK {

void MpcFrameData::Clear() {
    std::memset(this, 0, sizeof(*this));
}

// Largest magnitude D of a quantised value, which runs from -D to D. Resolutions 1 to 4 give 1 to
// 4, then 5 gives 7 and 8 gives 63.
int MpcQuantOffset(int resolution) {
    if (resolution <= 0) return 0;
    if (resolution <= 4) return resolution;
    return (1 << (resolution - 2)) - 1;
}

// After this the first difference of a band is taken against index 0, so the reader must start
// from zeroed scale factors as well.
void MpcScfWriterState::Clear() {
    std::memset(this, 0, sizeof(*this));
}

// Advances two feedback shift registers, one to the right and one to the left, and sums the four
// bytes of their XOR. The sum runs from 0 to 1020, so the result lies in -510 to 510, with values
// near 0 the likeliest. A register holding zero stays at zero.
int CMpcNoise::Next() {
    uint32_t t1 = static_cast<uint32_t>(__builtin_parity(m_r1 & 0xF5));
    uint32_t t2 = static_cast<uint32_t>(__builtin_parity((m_r2 >> 25) & 0x63));
    m_r1 = m_r1 >> 1 | t1 << 31;
    m_r2 = m_r2 << 1 | t2;
    uint32_t x = m_r1 ^ m_r2;
    return static_cast<int>((x & 0xFF) + (x >> 8 & 0xFF) + (x >> 16 & 0xFF) + (x >> 24)) - 510;
}

// ---------------------------------------------------------------------------------------------
// Samples of one band, shared by every version.

namespace {

// Group symbols of resolutions 1 (three values, base 3) and 2 (two values, base 5).
int GroupSymbol(const int* v, int resolution) {
    // Digits are shifted to start at 0, first sample lowest. At resolution 1 the values -1, 0, 1
    // give 0 + 3 + 18 = 21; at resolution 2 the values 2, -1 give 4 + 5 = 9.
    return resolution == 1 ? (v[0] + 1) + 3 * (v[1] + 1) + 9 * (v[2] + 1)
                           : (v[0] + 2) + 5 * (v[1] + 2);
}

// The sample loops step by this size and touch the whole group, so kMpcBandSamples must be a
// multiple of both 3 and 2.
int GroupSize(int resolution) {
    return resolution == 1 ? 3 : resolution == 2 ? 2 : 1;
}

int SymbolOf(const int* v, int resolution) {
    return resolution <= 2 ? GroupSymbol(v, resolution) : v[0];
}

} // namespace

void WriteBandSamples(CMpcBitWriter& writer, const MpcHuffmanSet& set, int resolution,
                      const int* q) {
    // Fixed width without a table: at resolution 8, D is 63 and q + 63 lies in 0 to 126, which
    // fits 7 bits.
    if (resolution >= 8) {
        int d = MpcQuantOffset(resolution);
        for (int i = 0; i < kMpcBandSamples; ++i)
            writer.PutBits(static_cast<uint32_t>(q[i] + d), resolution - 1);
        return;
    }
    // Empty and noise bands have no samples in the stream.
    if (resolution < 1) return;
    const auto& pair = set.quant[resolution - 1];
    int step = GroupSize(resolution);
    // Length under table 0 minus length under table 1: 90 against 84 bits gives 6 and picks table
    // 1, as does a tie. The single bit written next tells the reader which one was used.
    int balance = 0;
    for (int i = 0; i < kMpcBandSamples; i += step) {
        int symbol = SymbolOf(q + i, resolution);
        balance += pair[0].Length(symbol) - pair[1].Length(symbol);
    }
    int table = balance < 0 ? 0 : 1;
    writer.PutBits(static_cast<uint32_t>(table), 1);
    for (int i = 0; i < kMpcBandSamples; i += step)
        pair[table].Put(writer, SymbolOf(q + i, resolution));
}

void ReadCodedSamples(CMpcBitReader& reader, const MpcHuffmanSet& set, int resolution, int* q) {
    if (resolution >= 8) {
        int d = MpcQuantOffset(resolution);
        for (int i = 0; i < kMpcBandSamples; ++i)
            q[i] = static_cast<int>(reader.ReadBits(resolution - 1)) - d;
        return;
    }
    // Needs a resolution of at least 1, because it indexes the tables; ReadFrameF7 calls in only
    // for positive ones.
    const CMpcHuffman& table = set.quant[resolution - 1][reader.ReadBit()];
    if (resolution == 1) {
        for (int i = 0; i < kMpcBandSamples; i += 3) {
            int s = table.Decode(reader);
            // Undoes GroupSymbol: 21 gives 21 % 3 - 1 = -1, 7 % 3 - 1 = 0 and 21 / 9 - 1 = 1.
            q[i] = s % 3 - 1;
            q[i + 1] = s / 3 % 3 - 1;
            q[i + 2] = s / 9 - 1;
        }
    } else if (resolution == 2) {
        for (int i = 0; i < kMpcBandSamples; i += 2) {
            int s = table.Decode(reader);
            q[i] = s % 5 - 2;
            q[i + 1] = s / 5 - 2;
        }
    } else {
        for (int i = 0; i < kMpcBandSamples; ++i)
            q[i] = table.Decode(reader);
    }
}

void FillNoise(CMpcNoise& noise, int* q) {
    // Each sample advances the shared generator, so the order in which bands are filled decides
    // their values.
    for (int i = 0; i < kMpcBandSamples; ++i)
        q[i] = noise.Next();
}

// ---------------------------------------------------------------------------------------------
// Scale factors, shared by every version: the indexes that the selection leaves distinct,
// each as a difference code or, behind the escape, a plain index of `escapeBits`.

bool ReadBandScf(CMpcBitReader& reader, const CMpcHuffman& delta, int escapeBits, int minScf,
                 int scfi, int* scf) {
    // Code 8 is the escape, followed by a plain index; other codes are added to the reference.
    // Each call consumes bits, so the calls must keep the writer's order.
    auto next = [&](int reference) {
        int d = delta.Decode(reader);
        return d == 8 ? static_cast<int>(reader.ReadBits(escapeBits)) : reference + d;
    };
    switch (scfi) {
    case 0:
        // On entry scf[2] still holds the band's last index from the frame where it was last
        // coded, the same reference the writer keeps in previous.
        scf[0] = next(scf[2]);
        scf[1] = next(scf[0]);
        scf[2] = next(scf[1]);
        break;
    case 1:
        scf[0] = next(scf[2]);
        scf[1] = scf[2] = next(scf[0]);
        break;
    case 2:
        scf[0] = scf[1] = next(scf[2]);
        scf[2] = next(scf[1]);
        break;
    default:
        scf[0] = scf[1] = scf[2] = next(scf[2]);
        break;
    }
    // Checked only after the indexes are stored, so on false the caller's array already holds the
    // bad values.
    for (int k = 0; k < 3; ++k)
        if (scf[k] < minScf || scf[k] > kMpcMaxScf) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Our own version 0xF7.

namespace {

// Band 0 is written plain, the rest as differences from the band below. Going from 2 to 7 is a
// step of 5, outside -5 to 3, so code 4 is sent and then 7 in four bits. Resolution -1 from
// AllocateBand follows a band below 3, so its difference is at least -3 and needs no escape.
void WriteResolutions(CMpcBitWriter& writer, const MpcHuffmanSet& set, const int* res, int n) {
    writer.PutBits(static_cast<uint32_t>(res[0]), 4);
    for (int band = 1; band <= n; ++band) {
        int d = res[band] - res[band - 1];
        if (d >= -5 && d <= 3) {
            set.resDelta.Put(writer, d);
        } else {
            set.resDelta.Put(writer, 4);
            writer.PutBits(static_cast<uint32_t>(res[band]), 4);
        }
    }
}

// A difference code when the value lies within 7 of the reference, else the escape and the
// index in 7 bits. Returns true when it escaped.
bool WriteScfValue(CMpcBitWriter& writer, const CMpcHuffman& delta, int value, int reference,
                   bool allowDelta) {
    int d = value - reference;
    if (allowDelta && d >= -7 && d <= 7) {
        delta.Put(writer, d);
        return false;
    }
    delta.Put(writer, 8);
    writer.PutBits(static_cast<uint32_t>(value), 7);
    return true;
}

void WriteScaleFactors(CMpcBitWriter& writer, const MpcHuffmanSet& set, uint8_t* previous,
                       uint8_t* refresh, const int* res, const int (*scf)[3], int n) {
    for (int band = 0; band <= n; ++band) {
        if (res[band] != 0) {
            const int* s = scf[band];
            // Bit 1 says the first two indexes are equal, bit 0 the last two: 60, 60, 58 gives 2,
            // 60, 58, 58 gives 1 and three equal ones give 3.
            int scfi = 2 * (s[0] == s[1]) + (s[1] == s[2]);
            set.scfi.Put(writer, scfi);
            bool escaped =
                WriteScfValue(writer, set.scfDelta, s[0], previous[band], refresh[band] < 32);
            if (scfi == 0 || scfi == 1)
                escaped |= WriteScfValue(writer, set.scfDelta, s[1], s[0], true);
            if (scfi == 0) escaped |= WriteScfValue(writer, set.scfDelta, s[2], s[1], true);
            if (scfi == 2) escaped |= WriteScfValue(writer, set.scfDelta, s[2], s[0], true);
            if (escaped) refresh[band] = 0;
            // The last index is the next frame's reference. An uncoded band keeps its old one, as
            // the reader does.
            previous[band] = static_cast<uint8_t>(s[2]);
        }
        ++refresh[band];
    }
}

// Noise bands count as coded because -1 is not zero. The result is -1 when both channels are
// empty, and bandCount has a code for that too.
int HighestCodedBand(const MpcFrameData& frame, int maxBand) {
    int n = maxBand;
    while (n >= 0 && frame.res[0][n] == 0 && frame.res[1][n] == 0)
        --n;
    return n;
}

} // namespace

void WriteFrameF7(CMpcBitWriter& writer, MpcScfWriterState& state, int maxBand, bool midSide,
                  const MpcFrameData& frame) {
    const MpcHuffmanSet& set = F7Huffman();
    int n = HighestCodedBand(frame, maxBand);
    set.bandCount.Put(writer, n);
    if (n < 0) return;
    for (int ch = 0; ch < 2; ++ch)
        WriteResolutions(writer, set, frame.res[ch], n);
    if (midSide)
        for (int band = 0; band <= n; ++band)
            if (frame.res[0][band] != 0 || frame.res[1][band] != 0)
                writer.PutBits(static_cast<uint32_t>(frame.ms[band] & 1), 1);
    for (int ch = 0; ch < 2; ++ch)
        WriteScaleFactors(writer, set, state.previous[ch], state.refresh[ch], frame.res[ch],
                          frame.scf[ch], n);
    for (int ch = 0; ch < 2; ++ch)
        for (int band = 0; band <= n; ++band)
            WriteBandSamples(writer, set, frame.res[ch][band], frame.q[ch][band]);
}

void WriteFrameF7WithLength(CMpcBitWriter& writer, MpcScfWriterState& state, int maxBand,
                            bool midSide, const MpcFrameData& frame) {
    // The length is known only after the frame is written, so its place is filled with zeros and
    // patched. It counts the frame's bits without the field itself.
    uint64_t at = writer.TotalBits();
    writer.PutBits(0, kMpcFrameLengthBits);
    WriteFrameF7(writer, state, maxBand, midSide, frame);
    uint64_t length = writer.TotalBits() - at - kMpcFrameLengthBits;
    writer.Patch(at, static_cast<uint32_t>(length), kMpcFrameLengthBits);
}

namespace {

constexpr int kF7MinResolution = -2;

bool ReadResolutionsF7(CMpcBitReader& reader, const MpcHuffmanSet& set, int* res, int n) {
    res[0] = static_cast<int>(reader.ReadBits(4));
    for (int band = 1; band <= n; ++band) {
        int d = set.resDelta.Decode(reader);
        res[band] = d == 4 ? static_cast<int>(reader.ReadBits(4)) : res[band - 1] + d;
        // Later steps index the tables by resolution, so a value out of range has to stop the
        // frame here.
        if (res[band] < kF7MinResolution || res[band] > kMpcMaxResolution) return false;
    }
    return true;
}

} // namespace

bool ReadFrameF7(CMpcBitReader& reader, const MpcFrameLayout& layout, MpcFrameData& frame,
                 CMpcNoise& noise) {
    const MpcHuffmanSet& set = F7Huffman();
    int n = set.bandCount.Decode(reader);
    // Bands above n are not read and must count as empty. The scale factors are left alone, since
    // they are the references for this frame.
    std::memset(frame.res, 0, sizeof(frame.res));
    if (n < 0) return true;
    for (int ch = 0; ch < 2; ++ch)
        if (!ReadResolutionsF7(reader, set, frame.res[ch], n)) return false;
    if (layout.midSide) {
        std::memset(frame.ms, 0, sizeof(frame.ms));
        for (int band = 0; band <= n; ++band)
            if (frame.res[0][band] != 0 || frame.res[1][band] != 0)
                frame.ms[band] = static_cast<int>(reader.ReadBit());
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int band = 0; band <= n; ++band) {
            if (frame.res[ch][band] == 0) continue;
            frame.scfi[ch][band] = set.scfi.Decode(reader);
            if (!ReadBandScf(reader, set.scfDelta, 7, kMpcMinScfF7, frame.scfi[ch][band],
                             frame.scf[ch][band]))
                return false;
        }
    // Channel 0 is finished before channel 1 starts, so resolution -2 in channel 1 can copy
    // samples already decoded. In channel 0 the same value falls through to zeros.
    for (int ch = 0; ch < 2; ++ch)
        for (int band = 0; band <= n; ++band) {
            int r = frame.res[ch][band];
            int* q = frame.q[ch][band];
            if (r > 0)
                ReadCodedSamples(reader, set, r, q);
            else if (r == -1)
                FillNoise(noise, q);
            else if (r == -2 && ch == 1)
                std::memcpy(q, frame.q[0][band], sizeof(frame.q[0][band]));
            else
                std::memset(q, 0, sizeof(frame.q[0][band]));
        }
    return true;
}

} // namespace MUSEPACK
