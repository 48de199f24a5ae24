// Small steps the dispatcher rows share when they call the built-in block coders, whose byte
// counts are 32-bit signed.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/encoder_slot.h"
#include "engine/header_fields.h"

// The coders count bytes in LONGs; a larger block is taken in more than one call.
inline LONG CoderCount(ULONG count) {
    return static_cast<LONG>(std::min<ULONG>(count, 0x7FFFFFFF));
}

// A coder's consumed and produced counts as the dispatcher reports them (never negative).
inline ULONG CoderResult(LONG consumed, LONG produced, ULONG* outBytes) {
    *outBytes = static_cast<ULONG>(std::max<LONG>(produced, 0));
    return static_cast<ULONG>(std::max<LONG>(consumed, 0));
}

// The whole frames of `frameBytes` PCM bytes each that reach a call's PCM budget: one at the
// least, so that the stream moves on.
inline LONG FramesForBudget(ULONG budget, ULONG frameBytes) {
    const ULONG frames = frameBytes ? budget / frameBytes + (budget % frameBytes ? 1 : 0) : 1;
    return static_cast<LONG>(std::clamp<ULONG>(frames, 1, 0x7FFFFFFF));
}

// The sample coders take one or two channels at a known rate.
inline bool UsableRateAndChannels(LONG rate, LONG channels) {
    return rate > 0 && channels >= 1 && channels <= 2;
}

// Encode(pcm, out, count, &written) of a block coder.
template <class Coder>
ULONG EncodeWith(Coder& coder, BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    LONG written = 0;
    const LONG consumed = coder.Encode(pcm, out, CoderCount(count), &written);
    return CoderResult(consumed, written, outBytes);
}

// Decode(input, &out, count, &produced) of a block coder.
template <class Coder>
ULONG DecodeWith(Coder& coder, BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    LONG produced = 0;
    const LONG consumed = coder.Decode(input, out, CoderCount(count), &produced);
    return CoderResult(consumed, produced, outBytes);
}

// The end of a stream for a coder of whole blocks of `blockPcmBytes` PCM bytes: what is left
// (`count` bytes, less than a block when the converter has coded the whole ones) is coded as
// blocks, the last one padded with silence, into `area` (*size: room on entry, bytes written
// on return). A coder whose decoder gives each sample back later than the blocks that carry
// it (a look-ahead, a filter bank) names that delay in `delayBytes` of PCM: that much silence
// follows the rest, in whole blocks, so that the decoded stream reaches the last input sample
// (the caller passes 0 for a stream that had no samples at all). `encode(block, bytes, out,
// &written)` codes whole blocks and returns the PCM bytes it consumed; `maxBlockBytes` is the
// most one block can code to. Returns the PCM bytes coded, padding not counted.
template <class Encode>
ULONG FlushPadded(ULONG blockPcmBytes, ULONG maxBlockBytes, const BYTE* pcm, ULONG count,
                  BYTE* area, ULONG* size, Encode encode, ULONG delayBytes = 0) {
    const ULONG room = *size;
    *size = 0;
    if (!pcm) count = 0;
    const ULONGLONG cover = ULONGLONG{count} + delayBytes;
    if (cover == 0 || blockPcmBytes == 0) return 0;
    std::vector<BYTE> block(blockPcmBytes);
    ULONG coded = 0;
    for (ULONGLONG done = 0; done < cover && room - *size >= maxBlockBytes; done += blockPcmBytes) {
        const ULONG take = coded < count ? std::min(count - coded, blockPcmBytes) : 0;
        std::fill(block.begin(), block.end(), BYTE{0});
        if (take) std::memcpy(block.data(), pcm + coded, take);
        ULONG written = 0;
        if (encode(block.data(), blockPcmBytes, area + *size, &written) != blockPcmBytes) break;
        *size += written;
        coded += take;
    }
    return coded;
}

// The room FlushPadded needs for `count` PCM bytes and `delayBytes` of delay: their blocks,
// the last one padded.
inline ULONG PaddedFlushRoom(ULONG blockPcmBytes, ULONG maxBlockBytes, ULONG count,
                             ULONG delayBytes = 0) {
    if (blockPcmBytes == 0) return 0;
    const ULONGLONG cover = ULONGLONG{count} + delayBytes;
    const ULONGLONG blocks = (cover + blockPcmBytes - 1) / blockPcmBytes;
    return static_cast<ULONG>(
        std::min<ULONGLONG>(blocks * maxBlockBytes, CEncoderSlot::kFlushRoom));
}

// FlushPadded for a block coder of the Encode(pcm, out, count, &written) form.
template <class Coder>
ULONG FlushCoder(Coder& coder, ULONG blockPcmBytes, ULONG maxBlockBytes, const BYTE* pcm,
                 ULONG count, BYTE* area, ULONG* size, ULONG delayBytes = 0) {
    return FlushPadded(
        blockPcmBytes, maxBlockBytes, pcm, count, area, size,
        [&](BYTE* block, ULONG bytes, BYTE* out, ULONG* written) {
            return EncodeWith(coder, block, bytes, out, written);
        },
        delayBytes);
}
