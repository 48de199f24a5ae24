#include "support/mpc_test_util.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "musepack/mpc_decoder.h"
#include "support/mpeg_peer.h"

namespace mpctest {

namespace {

void Take(std::vector<int16_t>& pcm, BYTE* block, ULONG bytes) {
    for (ULONG i = 0; i + 1 < bytes; i += 2)
        pcm.push_back(static_cast<int16_t>(block[i] | block[i + 1] << 8));
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

} // namespace

std::vector<int16_t> DecodeStream(const std::vector<uint8_t>& stream,
                                  const std::vector<size_t>& pieces) {
    MPC_DECODER::CMpcDecoder decoder;
    std::vector<int16_t> pcm;
    std::vector<uint8_t> carry;
    size_t at = 0;
    for (size_t i = 0; at < stream.size(); ++i) {
        size_t piece = pieces.empty() ? stream.size() : pieces[i % pieces.size()];
        piece = std::min(piece, stream.size() - at);
        carry.insert(carry.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                     stream.begin() + static_cast<std::ptrdiff_t>(at + piece));
        at += piece;
        BYTE* out = nullptr;
        ULONG outBytes = 0;
        ULONG used =
            decoder.Decode(carry.data(), &out, static_cast<ULONG>(carry.size()), &outBytes);
        Take(pcm, out, outBytes);
        carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(used));
    }
    BYTE* out = nullptr;
    ULONG outBytes = 0;
    decoder.DecodeFinal(carry.data(), &out, static_cast<ULONG>(carry.size()), &outBytes);
    Take(pcm, out, outBytes);
    return pcm;
}

std::vector<int16_t> MpcdecDecode(const std::string& path) {
    std::string raw = path + ".mpcdec.raw";
    std::string command =
        "mpcdec -r " + mpegpeer::Quote(path) + " " + mpegpeer::Quote(raw) + " >/dev/null 2>&1";
    if (mpegpeer::RunShell(command) != 0) return {};
    std::vector<int16_t> pcm = mpegpeer::ReadS16(raw);
    std::remove(raw.c_str());
    return pcm;
}

int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t count,
                  size_t offset) {
    int worst = 0;
    for (size_t i = 0; i < count && i < a.size() && i + offset < b.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i + offset]));
    return worst;
}

} // namespace mpctest
