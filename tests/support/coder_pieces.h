// Drives a stream decoder the way the decoder dispatcher does: the stream in pieces of a given
// size, then the end-of-stream step; the PCM of every call joined.
#pragma once

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qvtest {

// `Count` is the decoder's byte count type (int or LONG).
template <class Count, class Decoder>
std::vector<std::uint8_t> DecodeInPieces(Decoder& decoder, const std::vector<std::uint8_t>& stream,
                                         size_t piece) {
    std::vector<std::uint8_t> pcm;
    auto take = [&pcm](BYTE* out, Count bytes) {
        if (!out) return;
        pcm.insert(pcm.end(), out, out + bytes);
        HeapFree(GetProcessHeap(), 0, out);
    };
    for (size_t pos = 0; pos < stream.size(); pos += piece) {
        const Count n = static_cast<Count>(std::min(piece, stream.size() - pos));
        BYTE* out = nullptr;
        Count outBytes = 0;
        EXPECT_EQ(decoder.Decode(stream.data() + pos, &out, n, &outBytes), n);
        take(out, outBytes);
    }
    BYTE* out = nullptr;
    Count outBytes = 0;
    decoder.DecodeFinal(nullptr, &out, 0, &outBytes);
    take(out, outBytes);
    return pcm;
}

} // namespace qvtest
