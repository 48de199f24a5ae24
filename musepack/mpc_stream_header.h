// The 200-bit Musepack stream header of stream versions 7, 0x17 and 0xF7: its fields, the
// writer (version 0xF7 is what this system writes) and the reader's acceptance rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "musepack/mpc_bitstream.h"

namespace MUSEPACK {

// Stream versions: 7 and 0x17 are one format written by other encoders; 0xF7 is our own.
constexpr int kMpcVersion7 = 0x07;
constexpr int kMpcVersion17 = 0x17;
constexpr int kMpcVersionF7 = 0xF7;
constexpr uint32_t kMpcSignature = 0x2B504D; // "MP+" read as the header's second field
constexpr int kMpcHeaderBits = 200;
// Fewer bytes than this cannot hold a header (with the word that its last byte sits in).
constexpr size_t kMpcHeaderMinBytes = 30;
constexpr int kMpcEncoderVersion = 110;

// Sample rates by the header's 2-bit index.
constexpr int kMpcSampleRateTable[4] = {44100, 48000, 37800, 32000};
// The index of a rate of the table, -1 for any other rate.
int MpcSampleRateIndex(int rate);

struct MpcStreamHeader {
    int version = kMpcVersionF7;
    uint32_t frameCount = 0;
    int intensityStereo = 0;
    int midSide = 0;
    int maxBand = 0;
    int profile = 0;
    int link = 0;
    int sampleRateIndex = 0;
    uint16_t maxLevel = 0; // versions 7 and 0x17 only
    int16_t titleGain = 0; // 0.01 dB
    uint16_t titlePeak = 0;
    int16_t albumGain = 0;
    uint16_t albumPeak = 0;
    int gapless = 0;          // a further frame follows the last one
    int lastFrameSamples = 0; // valid samples of the last frame, 0 meaning all 1152
    int encoderVersion = kMpcEncoderVersion;

    int SampleRate() const { return kMpcSampleRateTable[sampleRateIndex & 3]; }
};

// Appends the 200 header bits. Field values must fit their widths.
void WriteStreamHeader(CMpcBitWriter& writer, const MpcStreamHeader& header);

// The header the encoder writes: version 0xF7, frame count 0, gapless, encoder byte 110.
MpcStreamHeader EncoderStreamHeader(int maxBand, int profile, int midSide, int sampleRate);

// Reads a header from the first bytes of a stream. Accepts versions 7, 0x17 and 0xF7 behind
// "MP+"; on refusal `header` holds what was learnt (the rate byte of an "MP+" start).
// The peaks come back derived: a version 7 title peak of 0 falls back to max level x 1.18,
// an album peak of 0 to the title peak.
bool ReadStreamHeader(const uint8_t* bytes, size_t count, MpcStreamHeader& header);

} // namespace MUSEPACK
