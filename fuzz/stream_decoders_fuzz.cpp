// Feeds arbitrary bytes straight to the FLAC and Ogg Vorbis decoders, cut into pieces.
//
// Input layout: byte 0 picks the decoder (even: FLAC, odd: Ogg Vorbis), byte 1 the piece size
// (1 to 256 bytes times 16); the rest is the stream, ended by the end-of-stream step.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "codecs/flac/flac_decoder.h"
#include "codecs/vorbis/ogg_vorbis.h"

namespace {

template <class Decoder, class Count>
void Drive(Decoder& decoder, const uint8_t* data, size_t size, size_t piece) {
    for (size_t at = 0; at <= size; at += piece) {
        BYTE* out = nullptr;
        Count bytes = 0;
        const bool last = at + piece > size;
        const Count n = static_cast<Count>(last ? size - at : piece);
        try {
            if (last)
                decoder.DecodeFinal(data + at, &out, n, &bytes);
            else
                decoder.Decode(data + at, &out, n, &bytes);
        } catch (const COggVorbis::Unsupported&) {
        }
        if (out) {
            // Touch the whole block so that a short allocation shows.
            volatile BYTE sink = 0;
            for (Count i = 0; i < bytes; i += 512)
                sink = sink ^ out[i];
            if (bytes) sink = sink ^ out[bytes - 1];
            HeapFree(GetProcessHeap(), 0, out);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = (size_t(data[1]) + 1) * 16;
    if (data[0] & 1) {
        COggVorbis decoder;
        decoder.InitDecoder();
        Drive<COggVorbis, LONG>(decoder, data + 2, size - 2, piece);
    } else {
        FLAC_DECODER::CFlacDecoder decoder;
        decoder.InitDecoder();
        Drive<FLAC_DECODER::CFlacDecoder, int>(decoder, data + 2, size - 2, piece);
    }
    return 0;
}
