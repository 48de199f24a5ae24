// Drives the Musepack decoder with an arbitrary stream cut into pieces, the way the converter
// drives it: unconsumed bytes are offered again with the next piece, the rest goes to the
// end-of-stream call.
//
// Input layout: byte 0 picks the piece size (64 x (byte + 1) bytes), byte 1 whether the
// decoder writes into a caller buffer of 23,040 bytes; the rest is the stream.
#include <windows.h>

#include <cstring>
#include <vector>

#include "musepack/mpc_decoder.h"

namespace {

void Check(BYTE* out, ULONG bytes, bool caller, std::vector<BYTE>& buffer) {
    if (caller) {
        if (bytes > buffer.size()) __builtin_trap();
        return;
    }
    if (bytes % 4 != 0 || (bytes && !out)) __builtin_trap();
    if (out) HeapFree(GetProcessHeap(), 0, out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = 64 * (static_cast<size_t>(data[0]) + 1);
    const bool caller = data[1] & 1;
    std::vector<BYTE> buffer(23040);
    MPC_DECODER::CMpcDecoder decoder;
    std::vector<BYTE> carry;
    size_t at = 2;
    while (at < size) {
        size_t n = piece < size - at ? piece : size - at;
        carry.insert(carry.end(), data + at, data + at + n);
        at += n;
        BYTE* out = caller ? buffer.data() : nullptr;
        ULONG outBytes = caller ? static_cast<ULONG>(buffer.size()) : 0;
        ULONG used =
            decoder.Decode(carry.data(), &out, static_cast<ULONG>(carry.size()), &outBytes);
        if (used > carry.size()) __builtin_trap();
        Check(out, outBytes, caller, buffer);
        carry.erase(carry.begin(), carry.begin() + used);
    }
    BYTE* out = nullptr;
    ULONG outBytes = 0;
    decoder.DecodeFinal(carry.data(), &out, static_cast<ULONG>(carry.size()), &outBytes);
    Check(out, outBytes, false, buffer);
    return 0;
}
