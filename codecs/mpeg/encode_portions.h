// The MPEG encoders count bytes in ints; the converter hands them PCM arrays of any size its
// 32-bit counts allow. Such an array is encoded in portions of at most `portion` bytes, each
// with the output room its encoder asks for, until less than one frame is left.
#pragma once

#include <windows.h>

#include <algorithm>

namespace MPEG_PORTIONS {

// The most PCM bytes one encoder call takes: well inside an int, in whole samples.
constexpr ULONG kPortionBytes = 1u << 28;

// Portions of `portion` bytes that `count` bytes make (the last one may be short).
inline ULONGLONG Portions(ULONGLONG count, ULONG portion) {
    return count == 0 ? 1 : (count + portion - 1) / portion;
}

// Output room for `count` bytes coded in portions, each portion needing `room(bytes)`; at most
// what a ULONG holds (the converter's area cannot be larger anyway).
template <class Room> ULONG OutputRoom(ULONG count, ULONG portion, Room room) {
    const ULONGLONG whole = count / portion;
    const ULONG rest = count % portion;
    const ULONGLONG total =
        whole * static_cast<ULONGLONG>(room(portion)) + static_cast<ULONGLONG>(room(rest));
    return static_cast<ULONG>(std::min<ULONGLONG>(total, 0xFFFFFFFFull));
}

// Encodes `count` bytes of `pcm` into `out` portion by portion. `encode(pcm, bytes, out,
// capacity, &written)` codes whole frames of one portion and returns the bytes it took; it is
// given the room `room(bytes)` of its portion. Returns the PCM bytes consumed; *outBytes the
// bytes written.
template <class Encode, class Room>
ULONG EncodeInPortions(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes, ULONG portion, Room room,
                       Encode encode) {
    *outBytes = 0;
    ULONG done = 0;
    while (done < count) {
        const ULONG piece = std::min(count - done, portion);
        int written = 0;
        const int used = encode(pcm + done, static_cast<int>(piece), out + *outBytes,
                                static_cast<int>(room(piece)), &written);
        if (used <= 0) break;
        done += static_cast<ULONG>(used);
        *outBytes += static_cast<ULONG>(written);
    }
    return done;
}

// The same for an MPEG encoder adapter (Encode(pcm, out, bytes, &written, capacity)); nothing
// is taken while there is no encoder.
template <class Coder, class Room>
ULONG EncodeWith(Coder* coder, BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes, ULONG portion,
                 Room room) {
    *outBytes = 0;
    if (!coder) return 0;
    return EncodeInPortions(pcm, count, out, outBytes, portion, room,
                            [coder](BYTE* in, int bytes, BYTE* to, int capacity, int* written) {
                                return coder->Encode(reinterpret_cast<const short*>(in), to, bytes,
                                                     written, capacity);
                            });
}

} // namespace MPEG_PORTIONS
