// Pieces of frame coding that every stream version shares: the samples of one band and the
// scale-factor indexes of one band.
#pragma once

#include "musepack/mpc_bitstream.h"
#include "musepack/mpc_frame.h"
#include "musepack/mpc_huffman.h"

namespace MUSEPACK {

// Resolutions 1 to 7: the table bit (the shorter table, table 1 on a tie) and the codes;
// from 8 on: 36 plain fields of (resolution - 1) bits holding v + D. Others write nothing.
void WriteBandSamples(CMpcBitWriter& writer, const MpcHuffmanSet& set, int resolution,
                      const int* q);
// Reads what WriteBandSamples writes for a resolution of 1 to 17.
void ReadCodedSamples(CMpcBitReader& reader, const MpcHuffmanSet& set, int resolution, int* q);
void FillNoise(CMpcNoise& noise, int* q);
// Reads the indexes that `scfi` leaves distinct into scf[0..2]; the band's third index as it
// stands is the first value's reference. False when an index falls outside minScf to 127.
bool ReadBandScf(CMpcBitReader& reader, const CMpcHuffman& delta, int escapeBits, int minScf,
                 int scfi, int* scf);

} // namespace MUSEPACK
