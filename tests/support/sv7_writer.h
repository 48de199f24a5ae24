// A small writer of Musepack stream version 7, made for the tests from the published format
// (no program here writes this version): the stream header, frames of resolutions -1 to 17
// with explicit Huffman codes, and the valid-sample field behind the last frame. Streams come
// from chosen content or from a seeded generator.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace sv7 {

constexpr int kBands = 32;
constexpr int kBandSamples = 36;

struct Band {
    int res[2] = {0, 0}; // -1 noise, 0 silent, 1..17 coded
    int scf[2][3] = {};  // 0..63
    int scfi[2] = {0, 0};
    int q[2][kBandSamples] = {};
    int ms = 0;
    int tableBit[2] = {1, 1};
    bool escapeRes[2] = {false, false}; // write the resolution behind the escape code
    bool escapeScf[2] = {false, false}; // write the first index plainly
};

struct Frame {
    Band band[kBands];
};

struct Stream {
    int version = 7;
    int rateIndex = 0;
    int maxBand = 31;
    bool midSide = false;
    int profile = 10;
    bool gapless = true;
    int lastFrameSamples = 0; // 11 bits, 0 meaning all 1152
    std::vector<Frame> frames;
    // A frame behind the valid-sample field, not counted in the header: what a gapless stream
    // carries when the last frame's samples reach into the synthesis delay.
    std::shared_ptr<Frame> tail;
};

std::vector<uint8_t> Write(const Stream& stream);

// What a seeded stream may contain.
struct Options {
    bool noise = true; // resolution -1
    int frames = 6;
    int maxBand = -1;   // -1: drawn
    int rateIndex = -1; // -1: drawn
};
Stream Random(uint32_t seed, const Options& options = {});

} // namespace sv7
