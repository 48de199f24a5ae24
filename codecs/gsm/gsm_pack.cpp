// The 65-byte block layout: two 260-bit frames, every parameter least significant bit first.
#include "codecs/gsm/gsm.h"

namespace {

// The ratios take 36 bits and each of the four sub-frames 56 (7 + 2 + 2 + 6 + 39), so two frames
// fill 520 bits, exactly 65 bytes.
constexpr int kFrameBits = 260;
constexpr int kLarBits[8] = {6, 6, 5, 5, 4, 4, 3, 3};

// Visits every parameter of a frame in stream order with its width.
template <typename Params, typename Visit> void ForEachField(Params& p, Visit visit) {
    for (int i = 0; i < 8; ++i)
        visit(p.LARc[i], kLarBits[i]);
    for (int j = 0; j < 4; ++j) {
        visit(p.Nc[j], 7);
        visit(p.bc[j], 2);
        visit(p.Mc[j], 2);
        visit(p.xmaxc[j], 6);
        for (int i = 0; i < 13; ++i)
            visit(p.xmc[j][i], 3);
    }
}

// Writes zeros as well as ones, so the block needs no clearing beforehand and neighbouring bits
// survive. A first ratio code of 44 sets bits 2, 3 and 5 of byte 0. Bits of a value above its
// width are dropped.
void PackFrame(BYTE* block, int bit, const GsmFrameParams& params) {
    ForEachField(params, [&](SHORT value, int width) {
        for (int b = 0; b < width; ++b, ++bit) {
            const BYTE mask = static_cast<BYTE>(1u << (bit & 7));
            if ((value >> b) & 1)
                block[bit >> 3] |= mask;
            else
                block[bit >> 3] &= static_cast<BYTE>(~mask);
        }
    });
}

// Values come back unsigned and limited only by their width: Nc can be 0 to 127, wider than the 40
// to 120 that the lag search yields.
void UnpackFrame(const BYTE* block, int bit, GsmFrameParams& params) {
    ForEachField(params, [&](SHORT& value, int width) {
        int v = 0;
        for (int b = 0; b < width; ++b, ++bit)
            v |= ((block[bit >> 3] >> (bit & 7)) & 1) << b;
        value = static_cast<SHORT>(v);
    });
}

} // namespace

void CGsm::PackFirstFrame(BYTE block[kBlockBytes], const GsmFrameParams& params) {
    PackFrame(block, 0, params);
}

// Starts at bit 4 of byte 32, whose low half belongs to the first frame; either frame can be
// packed first.
void CGsm::PackSecondFrame(BYTE block[kBlockBytes], const GsmFrameParams& params) {
    PackFrame(block, kFrameBits, params);
}

void CGsm::UnpackFirstFrame(const BYTE block[kBlockBytes], GsmFrameParams& params) {
    UnpackFrame(block, 0, params);
}

void CGsm::UnpackSecondFrame(const BYTE block[kBlockBytes], GsmFrameParams& params) {
    UnpackFrame(block, kFrameBits, params);
}
