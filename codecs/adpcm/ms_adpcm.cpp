#include "codecs/adpcm/ms_adpcm.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "codecs/block_limits.h"
#include "pcm/heap_block.h"

namespace MSADPCM_CODEC {
namespace {

// Step size factors in 1/256, indexed by the low four bits of a code, so -8 to -1 sit at 8 to 15.
// Small codes shrink the step (230/256) and large ones grow it: -8 triples it, 768/256.
constexpr LONG kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                  768, 614, 512, 409, 307, 230, 230, 230};
constexpr LONG kMinDelta = 16;
// The step size grows by up to 3 per code; held here, adaptation x delta and code x delta stay
// within 32 bits for any header. Streams from real encoders never come near it.
constexpr LONG kMaxDelta = INT_MAX / 768;
constexpr LONG kHeaderBytesPerChannel = 7;

LONG Clamp16(LONG x) {
    return x < -32768 ? -32768 : (x > 32767 ? 32767 : x);
}

// The cast restores the sign: bytes 00 FF give 0xFF00, which is -256.
SHORT ReadShort(const BYTE* p) {
    return static_cast<SHORT>(p[0] | p[1] << 8);
}

void WriteShort(BYTE* p, LONG v) {
    p[0] = static_cast<BYTE>(v & 0xFF);
    p[1] = static_cast<BYTE>((v >> 8) & 0xFF);
}

} // namespace

const SHORT CMsAdpcm::kStandardCoef1[kPairs] = {256, 512, 0, 192, 240, 460, 392};
const SHORT CMsAdpcm::kStandardCoef2[kPairs] = {0, -256, 0, 64, 0, -208, -232};

CMsAdpcm::~CMsAdpcm() = default;

bool CMsAdpcm::SetFormat(LONG rate, LONG channels, LONG blockAlign) {
    m_blockSize = 0;
    m_pcmBytesPerBlock = 0;
    m_channels = 0;
    if (channels < 1 || channels > 2) return false;
    const LONG block = blockAlign != 0 ? blockAlign : DefaultBlockAlign(rate, channels);
    // The upper limit is what the 16-bit block align field of a wave header can hold.
    if (block < kHeaderBytesPerChannel * channels || block > 0xFFFF) return false;
    m_channels = channels;
    m_blockSize = block;
    // Equals FramesPerBlock x channels x 2 bytes: two header frames plus two codes per data byte.
    // Stereo with 2048 bytes gives 8192 - 48 = 8144, or 2036 frames.
    m_pcmBytesPerBlock = 4 * block - 24 * channels;
    return true;
}

LONG CMsAdpcm::DefaultBlockAlign(LONG rate, LONG channels) {
    return (rate < 12000 ? 256 : (rate < 23000 ? 512 : 1024)) * channels;
}

LONG CMsAdpcm::FramesPerBlock(LONG blockAlign, LONG channels) {
    if (channels < 1 || blockAlign < kHeaderBytesPerChannel * channels) return 0;
    return 2 + 2 * (blockAlign - kHeaderBytesPerChannel * channels) / channels;
}

bool CMsAdpcm::CheckExtraBytes(const BYTE* extra, LONG extraBytes) {
    if (extraBytes <= 0) return true;
    if (!extra || extraBytes < 4) return false;
    // The first word, the samples per block, is not compared. The size is checked before the loop
    // so that the table reads stay within extraBytes: seven pairs need 32 bytes.
    const LONG pairs = static_cast<WORD>(extra[2] | extra[3] << 8);
    if (pairs != kPairs || extraBytes < 4 + 4 * pairs) return false;
    for (int j = 0; j < kPairs; ++j) {
        if (ReadShort(extra + 4 + 4 * j) != kStandardCoef1[j] ||
            ReadShort(extra + 6 + 4 * j) != kStandardCoef2[j])
            return false;
    }
    return true;
}

// Per channel, the pair that predicts frames 2 to 4 from their two predecessors with the least
// error, and that error as the initial step size.
void CMsAdpcm::ChoosePredictors(const SHORT* frames, LONG frameCount, BYTE* indices) {
    const int channels = m_channels;
    for (int c = 0; c < channels; ++c) {
        int best = 0;
        LONG bestErr = 0;
        if (frameCount >= 5) {
            LONG x[5];
            for (int k = 0; k < 5; ++k)
                x[k] = frames[k * channels + c];
            for (int j = 0; j < kPairs; ++j) {
                LONG sum = 0;
                for (int k = 2; k < 5; ++k)
                    sum += std::abs(
                        x[k] -
                        ((kStandardCoef1[j] * x[k - 1] + kStandardCoef2[j] * x[k - 2]) >> 8));
                const LONG err = sum / 12;
                if (j == 0 || err < bestErr) {
                    best = j;
                    bestErr = err;
                }
                if (err == 0) break;
            }
        }
        indices[c] = static_cast<BYTE>(best);
        ChannelState& s = m_state[c];
        s.delta = bestErr < kMinDelta ? kMinDelta : bestErr;
        s.sample2 = frames[c];
        s.sample1 = frameCount > 1 ? frames[channels + c] : frames[c];
        s.coef1 = kStandardCoef1[best];
        s.coef2 = kStandardCoef2[best];
    }
}

void CMsAdpcm::AdaptDelta(ChannelState& s, int code) {
    s.delta = kAdaptation[code & 15] * s.delta / 256;
    if (s.delta < kMinDelta) s.delta = kMinDelta;
    if (s.delta > kMaxDelta) s.delta = kMaxDelta;
}

// The encoder predicts exactly as every decoder does (a division truncating toward zero), so
// that its reconstruction is the decoder's and no error builds up across a block.
int CMsAdpcm::EncodeNibble(int sample, int channel) {
    ChannelState& s = m_state[channel];
    const LONG prediction = (s.sample1 * s.coef1 + s.sample2 * s.coef2) / 256;
    LONG code = (sample - prediction) / s.delta;
    if (code < -8) code = -8;
    if (code > 7) code = 7;
    s.sample2 = s.sample1;
    s.sample1 = Clamp16(prediction + code * s.delta);
    AdaptDelta(s, static_cast<int>(code));
    return static_cast<int>(code & 15);
}

SHORT CMsAdpcm::DecodeNibble(ChannelState& s, int code) {
    const LONG prediction = (s.sample1 * s.coef1 + s.sample2 * s.coef2) / 256;
    const LONG signedCode = code >= 8 ? code - 16 : code;
    const LONG sample = Clamp16(prediction + signedCode * s.delta);
    s.sample2 = s.sample1;
    s.sample1 = sample;
    AdaptDelta(s, code);
    return static_cast<SHORT>(sample);
}

void CMsAdpcm::EncodeBlock(const SHORT* pcm, BYTE* out) {
    const int C = m_channels;
    const LONG frames = FramesPerBlock();
    BYTE indices[2];
    ChoosePredictors(pcm, frames, indices);
    for (int c = 0; c < C; ++c) {
        out[c] = indices[c];
        // Header fields are grouped by kind, not by channel: for stereo the indices are at 0, the
        // steps at 2, sample1 at 6, sample2 at 10 and the codes from 14.
        WriteShort(out + C + 2 * c, m_state[c].delta);
        WriteShort(out + 3 * C + 2 * c, m_state[c].sample1);
        WriteShort(out + 5 * C + 2 * c, m_state[c].sample2);
    }
    // Codes alternate between channels (stereo) or follow one another (mono), the earlier code
    // in the high nibble.
    const LONG codes = 2 * (m_blockSize - kHeaderBytesPerChannel * C);
    const SHORT* next = pcm + 2 * C;
    BYTE* data = out + kHeaderBytesPerChannel * C;
    for (LONG n = 0; n < codes; n += 2) {
        // The high code must be made first: in mono the low one predicts from the state it leaves.
        const int high = EncodeNibble(next[n], static_cast<int>(n % C));
        const int low = EncodeNibble(next[n + 1], static_cast<int>((n + 1) % C));
        data[n / 2] = static_cast<BYTE>(high << 4 | low);
    }
}

// Each block starts from its own header, so the channels' states are the block's own.
void CMsAdpcm::DecodeBlock(const BYTE* in, SHORT* out) const {
    const int C = m_channels;
    ChannelState state[2]{};
    for (int c = 0; c < C; ++c) {
        const int index = in[c] >= kPairs ? kPairs - 1 : in[c];
        ChannelState& s = state[c];
        s.coef1 = kStandardCoef1[index];
        s.coef2 = kStandardCoef2[index];
        s.delta = ReadShort(in + C + 2 * c);
        s.sample1 = ReadShort(in + 3 * C + 2 * c);
        s.sample2 = ReadShort(in + 5 * C + 2 * c);
        out[c] = static_cast<SHORT>(s.sample2);
        out[C + c] = static_cast<SHORT>(s.sample1);
    }
    const LONG bytes = m_blockSize - kHeaderBytesPerChannel * C;
    const BYTE* data = in + kHeaderBytesPerChannel * C;
    SHORT* next = out + 2 * C;
    // The high nibble first; in stereo it is the left channel's code, the low the right's.
    ChannelState& high = state[0];
    ChannelState& low = state[C - 1];
    for (LONG n = 0; n < bytes; ++n) {
        next[2 * n] = DecodeNibble(high, data[n] >> 4);
        next[2 * n + 1] = DecodeNibble(low, data[n] & 15);
    }
}

LONG CMsAdpcm::Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount) {
    LONG consumed = 0;
    LONG written = 0;
    if (m_blockSize > 0) {
        SHORT* frames = reinterpret_cast<SHORT*>(PCM_CODEC::HeapBlock(m_pcmBytesPerBlock));
        while (byteCount - consumed >= m_pcmBytesPerBlock) {
            // A copy keeps the samples aligned whatever the caller's buffer offset.
            std::memcpy(frames, pcm + consumed, m_pcmBytesPerBlock);
            EncodeBlock(frames, out + written);
            consumed += m_pcmBytesPerBlock;
            written += m_blockSize;
        }
        HeapFree(GetProcessHeap(), 0, frames);
    }
    if (outCount) *outCount = written;
    return consumed;
}

LONG CMsAdpcm::Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount) {
    if (outCount) *outCount = 0;
    if (!out) return 0;
    *out = nullptr;
    const LONG blocks = DecodableBlocks(byteCount, m_blockSize, m_pcmBytesPerBlock);
    const SIZE_T bytes = static_cast<SIZE_T>(blocks) * m_pcmBytesPerBlock + 1024;
    BYTE* pcm = PCM_CODEC::HeapBlock(bytes);
    *out = pcm;
    // Each block's PCM is an even number of bytes, so every block starts 16-bit aligned.
    for (LONG b = 0; b < blocks; ++b)
        DecodeBlock(in + b * m_blockSize, reinterpret_cast<SHORT*>(pcm + b * m_pcmBytesPerBlock));
    if (outCount) *outCount = blocks * m_pcmBytesPerBlock;
    return blocks * m_blockSize;
}

} // namespace MSADPCM_CODEC
