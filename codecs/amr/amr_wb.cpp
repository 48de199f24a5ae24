#include "codecs/amr/amr_wb.h"

#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/amr/amr_storage.h"

namespace AMRACELPWB_CODEC {
namespace {

using namespace AMR_STORAGE;

constexpr BYTE kPayload[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};
constexpr LONG kSpeechModes = 9;
constexpr int16_t kFourteenBits = static_cast<int16_t>(0xFFFC);

} // namespace

CAmrAcelpWb::~CAmrAcelpWb() {
    CloseEncoder();
    CloseDecoder();
}

void CAmrAcelpWb::CloseEncoder() {
    if (m_encoder) E_IF_exit(m_encoder);
    m_encoder = nullptr;
}

void CAmrAcelpWb::CloseDecoder() {
    if (m_decoder) D_IF_exit(m_decoder);
    m_decoder = nullptr;
    m_frames = 0;
}

bool CAmrAcelpWb::InitEncoder(LONG mode, bool dtx) {
    CloseEncoder();
    m_mode = std::clamp<LONG>(mode, 0, kSpeechModes - 1);
    m_dtx = dtx;
    m_encoder = E_IF_init();
    return m_encoder != nullptr;
}

bool CAmrAcelpWb::InitDecoder() {
    CloseDecoder();
    m_decoder = D_IF_init();
    return m_decoder != nullptr;
}

LONG CAmrAcelpWb::Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount) {
    *outCount = 0;
    if (!m_encoder || byteCount < kPcmFrameBytes) return 0;
    const LONG frames = byteCount / kPcmFrameBytes;
    LONG written = 0;
    for (LONG f = 0; f < frames; ++f) {
        int16_t block[kFrameSamples];
        std::memcpy(block, pcm + f * kPcmFrameBytes, sizeof block);
        for (int16_t& s : block)
            s = static_cast<int16_t>(s & kFourteenBits);
        const int bytes =
            E_IF_encode(m_encoder, static_cast<int>(m_mode), block, out + written, m_dtx ? 1 : 0);
        written += std::max(bytes, 0);
        ++m_frames;
    }
    *outCount = written;
    return frames * kPcmFrameBytes;
}

LONG CAmrAcelpWb::Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount, bool final,
                         LONG mostFrames) {
    *out = nullptr;
    *outCount = 0;
    if (!m_decoder) return 0;
    return DecodeFrames(in, byteCount, kPayload, final, mostFrames, kFrameSamples, out, outCount,
                        [&](const BYTE* f, LONG n, int16_t* pcm) {
                            // The library reads the payload of the frame type: it gets the frame in
                            // a buffer that holds the largest one. A frame of poor quality is
                            // decoded as a bad one; samples the library leaves unwritten for some
                            // frame types stay silence.
                            std::array<BYTE, kLargestFrame> copy{};
                            std::memcpy(copy.data(), f, static_cast<size_t>(n));
                            const bool bad = FrameType(f[0]) <= 9 && !GoodQuality(f[0]);
                            D_IF_decode(m_decoder, copy.data(), pcm, bad ? 1 : 0);
                            for (LONG i = 0; i < kFrameSamples; ++i)
                                pcm[i] = static_cast<int16_t>(pcm[i] & kFourteenBits);
                            ++m_frames;
                        });
}

} // namespace AMRACELPWB_CODEC
