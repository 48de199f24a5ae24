/*
 * Decodes Musepack streams in chosen pieces, gets mpcdec's decode of a file for comparison, and
 * makes random streams to feed both. DecodeStream keeps the bytes the decoder has not used and
 * offers them again in front of the next piece. F7Stream draws frames with RandomF7Frame and codes
 * them through one writer, so the same arguments reproduce the same stream.
 */
#include "support/mpc_test_util.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "musepack/mpc_bitstream.h"
#include "musepack/mpc_stream_header.h"

#include "musepack/mpc_decoder.h"
#include "support/mpeg_peer.h"

namespace mpctest {

namespace {

// Joins byte pairs low byte first, ignores an odd last byte, and frees the block, which must come
// from the process heap.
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
        // Sizes are used in turn: {1, 3} cuts 1, 3, 1, 3 bytes. At least one of them must be above
        // zero, or the loop never ends.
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
        // Only what the decoder reports as used goes. If 10 bytes were offered and 6 used, the
        // last 4 lead the next call, and whatever remains at the end goes to DecodeFinal.
        carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(used));
    }
    BYTE* out = nullptr;
    ULONG outBytes = 0;
    decoder.DecodeFinal(carry.data(), &out, static_cast<ULONG>(carry.size()), &outBytes);
    Take(pcm, out, outBytes);
    return pcm;
}

// Returns an empty vector when mpcdec fails, so a caller should check the size before comparing.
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
    // Stops at the shorter input. A result of 0 can therefore also mean that nothing overlapped.
    for (size_t i = 0; i < count && i < a.size() && i + offset < b.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i + offset]));
    return worst;
}

MUSEPACK::MpcFrameData RandomF7Frame(std::mt19937& rng, int maxBand, bool noise) {
    using namespace MUSEPACK;
    MpcFrameData f;
    f.Clear();
    std::uniform_int_distribution<int> res(-2, 17), index(0, 127), bit(0, 1);
    // A top of -1 leaves every band as Clear set it.
    int top = std::uniform_int_distribution<int>(-1, maxBand)(rng);
    for (int band = 0; band <= top; ++band) {
        for (int ch = 0; ch < 2; ++ch) {
            int r = res(rng);
            if (r == -1 && !noise) r = 1;
            if (ch == 0 && r == -2) r = 3; // -2 (the left samples again) is for the right
            if (band == 0) r = std::max(0, std::min(r, 15));
            int before = band ? f.res[ch][band - 1] : 0;
            // Resolutions outside 0 to 15 are kept only when the step from the band below is -5 to
            // 3; otherwise that band's value is repeated. After 10, a draw of 16 is a step of 6
            // and becomes 10, while after 14 it stays.
            if (band && (r < 0 || r > 15) && (r - before < -5 || r - before > 3)) r = before;
            f.res[ch][band] = r;
            int d = MpcQuantOffset(r);
            std::uniform_int_distribution<int> q(-d, r >= 8 ? d + 1 : d);
            for (int& v : f.q[ch][band])
                v = r > 0 ? q(rng) : 0;
            // The left channel's samples must already be drawn, which the order of the channel
            // loop ensures.
            if (r == -2) std::copy(f.q[0][band], f.q[0][band] + kMpcBandSamples, f.q[ch][band]);
            int s = index(rng);
            // Each of the three indexes is either the shared draw or that draw moved by -9, 0 or 9
            // and clamped: 5 can give 0, 5, 14. This mixes equal and differing neighbours.
            for (int k = 0; k < 3; ++k)
                f.scf[ch][band][k] = bit(rng) ? s : std::max(0, std::min(127, s + k * 9 - 9));
        }
        f.ms[band] = bit(rng);
    }
    return f;
}

std::vector<uint8_t> F7Stream(uint32_t seed, int frames, int maxBand, bool midSide, int rate,
                              bool noise) {
    std::mt19937 rng(seed);
    MUSEPACK::CMpcBitWriter writer;
    MUSEPACK::WriteStreamHeader(writer, MUSEPACK::EncoderStreamHeader(maxBand, 10, midSide, rate));
    // Cleared once and then carried from frame to frame, as is the random generator, so a frame's
    // coding can depend on those before it.
    MUSEPACK::MpcScfWriterState state;
    state.Clear();
    for (int i = 0; i < frames; ++i)
        MUSEPACK::WriteFrameF7WithLength(writer, state, maxBand, midSide,
                                         RandomF7Frame(rng, maxBand, noise));
    return writer.Bytes();
}

} // namespace mpctest
