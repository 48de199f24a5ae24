// Feeds arbitrary bytes straight to the FLAC, Ogg Vorbis and AAC decoders, cut into pieces.
//
// Input layout: byte 0 picks the decoder (0 FLAC, 1 Ogg Vorbis, 2 AAC, modulo 3), byte 1 the
// piece size (1 to 256 bytes times 16); for AAC, byte 2 bit 0 says that bytes 3 and 4 are the
// AudioSpecificConfig of raw access units (else the stream says what it is: ADTS or ADIF). The
// rest is the stream, ended by the end-of-stream step. Each call gets a block of its own size,
// so that a read past it shows.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/aac/aac_decoder.h"
#include "codecs/flac/flac_decoder.h"
#include "codecs/vorbis/ogg_vorbis.h"

namespace {

// Touches the whole block so that a short allocation shows, and frees it.
template <class Count> void Take(BYTE* out, Count bytes) {
    if (!out) return;
    volatile BYTE sink = 0;
    for (Count i = 0; i < bytes; i += 512)
        sink = sink ^ out[i];
    if (bytes > 0) sink = sink ^ out[bytes - 1];
    HeapFree(GetProcessHeap(), 0, out);
}

// The stream in pieces, what a call leaves unconsumed carried in front of the next piece as
// the converter carries it; then the end-of-stream step, again as long as it moves on.
template <class Decoder, class Count>
void Drive(Decoder& decoder, const uint8_t* data, size_t size, size_t piece) {
    std::vector<BYTE> carry;
    auto call = [&](bool final) {
        BYTE* out = nullptr;
        Count bytes = 0;
        Count used = 0;
        // A block of exactly the bytes handed over.
        std::vector<BYTE> block(carry);
        const Count n = static_cast<Count>(block.size());
        try {
            used = final ? decoder.DecodeFinal(block.data(), &out, n, &bytes)
                         : decoder.Decode(block.data(), &out, n, &bytes);
        } catch (const COggVorbis::Unsupported&) {
            used = n;
        }
        if (used < 0 || used > n) __builtin_trap();
        carry.erase(carry.begin(), carry.begin() + used);
        Take(out, bytes);
        return used > 0 || bytes > 0;
    };
    for (size_t at = 0; at < size; at += piece) {
        carry.insert(carry.end(), data + at, data + std::min(size, at + piece));
        call(false);
    }
    for (int round = 0; call(true); ++round)
        if (round == 100000) __builtin_trap(); // an end that never comes
}

void DriveAac(const uint8_t* data, size_t size, size_t piece) {
    if (size < 1) return;
    AacDecoderFormat format;
    size_t skip = 1;
    if ((data[0] & 1) && size >= 3) {
        std::memcpy(format.config, data + 1, 2);
        format.configBytes = 2;
        skip = 3;
    }
    AAC_DECODER::CAACDecoder decoder;
    if (!decoder.InitDecoder(format)) return;
    Drive<AAC_DECODER::CAACDecoder, LONG>(decoder, data + skip, size - skip, piece);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = (size_t(data[1]) + 1) * 16;
    switch (data[0] % 3) {
    case 0: {
        FLAC_DECODER::CFlacDecoder decoder;
        decoder.InitDecoder();
        Drive<FLAC_DECODER::CFlacDecoder, int>(decoder, data + 2, size - 2, piece);
        break;
    }
    case 1: {
        COggVorbis decoder;
        decoder.InitDecoder();
        Drive<COggVorbis, LONG>(decoder, data + 2, size - 2, piece);
        break;
    }
    default:
        DriveAac(data + 2, size - 2, piece);
    }
    return 0;
}
