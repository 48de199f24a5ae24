// Frames of stream versions 7 and 0x17, which other encoders write: the header's max band
// sets how many bands are read, left and right alternate band by band in every section, and
// the mid/side field of a band whose right channel is empty carries a pan position.
#include <cstring>

#include "musepack/mpc_frame.h"
#include "musepack/mpc_frame_samples.h"

namespace MUSEPACK {

namespace {

bool InRange(int resolution) {
    return resolution >= kMpcMinResolution && resolution <= kMpcMaxResolution;
}

int NextResolution(CMpcBitReader& reader, const MpcHuffmanSet& set, int before) {
    int d = set.resDelta.Decode(reader);
    return d == 4 ? static_cast<int>(reader.ReadBits(4)) : before + d;
}

// The mid/side field's width follows the right resolution: -3 carries a pan of 0, 4, 8 or
// 12 in 2 bits, -2 a pan of 0 to 15, any other a flag.
int ReadMidSide(CMpcBitReader& reader, int right) {
    if (right == -3) return static_cast<int>(reader.ReadBits(2)) * 4;
    if (right == -2) return static_cast<int>(reader.ReadBits(4));
    return static_cast<int>(reader.ReadBit());
}

bool ReadResolutionsSV7(CMpcBitReader& reader, const MpcFrameLayout& layout, MpcFrameData& f) {
    const MpcHuffmanSet& set = Sv7Huffman();
    for (int band = 0; band <= layout.maxBand; ++band) {
        f.res[0][band] = band == 0 ? static_cast<int>(reader.ReadBits(4))
                                   : NextResolution(reader, set, f.res[0][band - 1]);
        if (layout.intensityStereo && band >= layout.intensityStart) {
            f.res[1][band] = 0;
        } else {
            f.res[1][band] = band == 0 ? static_cast<int>(reader.ReadBits(4))
                                       : NextResolution(reader, set, f.res[1][band - 1]);
            f.ms[band] = 0;
            if (layout.midSide && (f.res[0][band] != 0 || f.res[1][band] != 0))
                f.ms[band] = ReadMidSide(reader, f.res[1][band]);
        }
        if (!InRange(f.res[0][band]) || !InRange(f.res[1][band])) return false;
    }
    return true;
}

bool HasScf(int resolution) {
    return resolution > 0 || resolution == -1;
}

} // namespace

bool ReadFrameSV7(CMpcBitReader& reader, const MpcFrameLayout& layout, MpcFrameData& f,
                  CMpcNoise& noise) {
    const MpcHuffmanSet& set = Sv7Huffman();
    if (!ReadResolutionsSV7(reader, layout, f)) return false;
    int last = layout.maxBand;
    while (last >= 0 && f.res[0][last] == 0 && f.res[1][last] == 0)
        --last;

    bool coded[2][kMpcBands] = {};
    for (int band = 0; band <= last; ++band) {
        coded[0][band] = HasScf(f.res[0][band]);
        coded[1][band] =
            HasScf(f.res[1][band]) ||
            (layout.intensityStereo && band >= layout.intensityStart && f.res[0][band] != 0);
        for (int ch = 0; ch < 2; ++ch)
            if (coded[ch][band]) f.scfi[ch][band] = set.scfi.Decode(reader);
    }
    for (int band = 0; band <= last; ++band)
        for (int ch = 0; ch < 2; ++ch)
            if (coded[ch][band] && !ReadBandScf(reader, set.scfDelta, 6, kMpcMinScfSV7,
                                                f.scfi[ch][band], f.scf[ch][band]))
                return false;
    for (int band = 0; band <= last; ++band)
        for (int ch = 0; ch < 2; ++ch) {
            int r = f.res[ch][band];
            int* q = f.q[ch][band];
            if (r > 0)
                ReadCodedSamples(reader, set, r, q);
            else if (r == -1)
                FillNoise(noise, q);
            else
                std::memset(q, 0, sizeof(f.q[0][band]));
        }
    return true;
}

} // namespace MUSEPACK
