/*
 * Packs the stream header into bits and parses it back. Writer and reader walk the same field
 * order, 200 bits in all, so a change to one must be matched in the other. The encoder's header is
 * filled from a few settings, and parsing ends by filling in peaks that the stream left at zero.
 */
#include "musepack/mpc_stream_header.h"

#include <cstring>

namespace MUSEPACK {

// The result is what the header's 2-bit rate field stores; -1 means the rate has no code.
int MpcSampleRateIndex(int rate) {
    for (int i = 0; i < 4; ++i)
        if (kMpcSampleRateTable[i] == rate) return i;
    return -1;
}

void WriteStreamHeader(CMpcBitWriter& writer, const MpcStreamHeader& header) {
    writer.PutBits(static_cast<uint32_t>(header.version) & 0xFF, 8);
    writer.PutBits(kMpcSignature, 24);
    writer.PutBits(header.frameCount, 32);
    writer.PutBits(static_cast<uint32_t>(header.intensityStereo & 1), 1);
    writer.PutBits(static_cast<uint32_t>(header.midSide & 1), 1);
    writer.PutBits(static_cast<uint32_t>(header.maxBand & 63), 6);
    writer.PutBits(static_cast<uint32_t>(header.profile & 15), 4);
    writer.PutBits(static_cast<uint32_t>(header.link & 3), 2);
    writer.PutBits(static_cast<uint32_t>(header.sampleRateIndex & 3), 2);
    writer.PutBits(header.maxLevel, 16);
    // The cast drops the sign extension: a gain of -1 goes out as 0xFFFF, and the reader's int16_t
    // cast restores it.
    writer.PutBits(static_cast<uint16_t>(header.titleGain), 16);
    writer.PutBits(header.titlePeak, 16);
    writer.PutBits(static_cast<uint16_t>(header.albumGain), 16);
    writer.PutBits(header.albumPeak, 16);
    writer.PutBits(static_cast<uint32_t>(header.gapless & 1), 1);
    writer.PutBits(static_cast<uint32_t>(header.lastFrameSamples & 0x7FF), 11);
    writer.PutBits(0, 20);
    writer.PutBits(static_cast<uint32_t>(header.encoderVersion & 0xFF), 8);
}

MpcStreamHeader EncoderStreamHeader(int maxBand, int profile, int midSide, int sampleRate) {
    MpcStreamHeader header;
    header.version = kMpcVersionF7;
    header.maxBand = maxBand;
    header.profile = profile;
    // Any nonzero flag becomes 1, since the writer keeps only the lowest bit and would store 2 as
    // 0.
    header.midSide = midSide ? 1 : 0;
    int index = MpcSampleRateIndex(sampleRate);
    header.sampleRateIndex = index < 0 ? 0 : index;
    header.gapless = 1;
    return header;
}

bool ReadStreamHeader(const uint8_t* bytes, size_t count, MpcStreamHeader& header) {
    header = MpcStreamHeader{};
    header.frameCount = 0;
    header.profile = -1;
    if (count < kMpcHeaderMinBytes) return false;
    if (std::memcmp(bytes, "MP+", 3) != 0) return false;
    // Taken ahead of the version check, so a header of another version still reports its rate
    // index. These are the same two bits the reader reaches below.
    header.sampleRateIndex = bytes[10] & 3;
    uint32_t words[8] = {};
    for (int i = 0; i < 7; ++i)
        words[i] = LoadWordLE(bytes + 4 * i);
    CMpcBitReader reader(words, 7);
    uint32_t first = reader.PeekBits(32);
    // Loaded low byte first, the bytes 4D 50 2B F7 become 0xF72B504D, which puts the version in
    // the top eight bits.
    if (first != 0x072B504Du && first != 0x172B504Du && first != 0xF72B504Du) return false;
    header.version = static_cast<int>(reader.ReadBits(8));
    reader.Skip(24);
    header.frameCount = reader.ReadBits(32);
    header.intensityStereo = static_cast<int>(reader.ReadBit());
    header.midSide = static_cast<int>(reader.ReadBit());
    header.maxBand = static_cast<int>(reader.ReadBits(6));
    header.profile = static_cast<int>(reader.ReadBits(4));
    header.link = static_cast<int>(reader.ReadBits(2));
    header.sampleRateIndex = static_cast<int>(reader.ReadBits(2));
    header.maxLevel = static_cast<uint16_t>(reader.ReadBits(16));
    header.titleGain = static_cast<int16_t>(reader.ReadBits(16));
    header.titlePeak = static_cast<uint16_t>(reader.ReadBits(16));
    header.albumGain = static_cast<int16_t>(reader.ReadBits(16));
    header.albumPeak = static_cast<uint16_t>(reader.ReadBits(16));
    header.gapless = static_cast<int>(reader.ReadBit());
    header.lastFrameSamples = static_cast<int>(reader.ReadBits(11));
    reader.Skip(20);
    header.encoderVersion = static_cast<int>(reader.ReadBits(8));
    // A missing title peak is estimated from the maximum level, 10001 giving 11801, but stays zero
    // for 0xF7. This comes before the album peak, which falls back on the result.
    if (header.titlePeak == 0 && header.version != kMpcVersionF7)
        header.titlePeak = static_cast<uint16_t>(static_cast<uint32_t>(header.maxLevel * 1.18));
    if (header.albumPeak == 0) header.albumPeak = header.titlePeak;
    return true;
}

} // namespace MUSEPACK
