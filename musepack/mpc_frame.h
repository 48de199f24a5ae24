// Musepack frames: 1152 samples per channel as 32 subbands of 36 samples. The content of a
// frame, the writer and reader of our own version 0xF7 (encoder and decoder share the format),
// the reader of versions 7 and 0x17, and the noise generator that fills noise-substituted
// bands.
#pragma once

#include <cstdint>

#include "musepack/mpc_bitstream.h"
#include "musepack/mpc_huffman.h"

namespace MUSEPACK {

constexpr int kMpcBands = 32;
constexpr int kMpcBandSamples = 36;
constexpr int kMpcFrameSamples = 1152;
constexpr int kMpcFrameLengthBits = 20;
constexpr int kMpcMinResolution = -3;
constexpr int kMpcMaxResolution = 17;

// What one frame carries. Samples hold the quantised value v itself (not v + D).
struct MpcFrameData {
    int res[2][kMpcBands];
    int scfi[2][kMpcBands];
    int scf[2][kMpcBands][3];
    int q[2][kMpcBands][kMpcBandSamples];
    int ms[kMpcBands]; // mid/side flag, or a pan position (versions 7 and 0x17)

    void Clear();
};

// D of a resolution: the offset of its coded values and the largest magnitude it codes.
int MpcQuantOffset(int resolution);

// The scale-factor coding state of a writer: per channel and band the previous index and a
// refresh counter that forces a plain index every 32 frames.
struct MpcScfWriterState {
    uint8_t previous[2][kMpcBands];
    uint8_t refresh[2][kMpcBands];
    void Clear();
};

// Appends one 0xF7 frame after its length field (which the caller reserves and fills in).
// Bands above maxBand must be silent; resolutions lie in -2 to 17 (band 0 and escapes 0 to
// 15), indexes in 0 to 127, samples in -D to D (D + 1 for resolutions from 8 on).
void WriteFrameF7(CMpcBitWriter& writer, MpcScfWriterState& state, int maxBand, bool midSide,
                  const MpcFrameData& frame);
// The same with the 20-bit length field in front.
void WriteFrameF7WithLength(CMpcBitWriter& writer, MpcScfWriterState& state, int maxBand,
                            bool midSide, const MpcFrameData& frame);

// The noise generator: 36 values per noise band, -510 to 510.
class CMpcNoise {
public:
    int Next();

private:
    uint32_t m_r1 = 1;
    uint32_t m_r2 = 1;
};

// The stream parameters that steer frame reading.
struct MpcFrameLayout {
    int maxBand = 31;
    bool midSide = false;
    bool intensityStereo = false;
    int intensityStart = 32; // first intensity-stereo band
};

// Reads one frame after its length field. False for a frame no valid stream can hold (a
// resolution or a scale-factor index outside what the tables define); the frame is then
// left part-read.
bool ReadFrameF7(CMpcBitReader& reader, const MpcFrameLayout& layout, MpcFrameData& frame,
                 CMpcNoise& noise);
bool ReadFrameSV7(CMpcBitReader& reader, const MpcFrameLayout& layout, MpcFrameData& frame,
                  CMpcNoise& noise);

// Scale-factor indexes that the requantiser's tables cover.
constexpr int kMpcMinScfF7 = -4;
constexpr int kMpcMinScfSV7 = -6;
constexpr int kMpcMaxScf = 127;

} // namespace MUSEPACK
