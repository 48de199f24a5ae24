/*
 * Codes 320-sample blocks to storage frames and back, with the shared loops walking the buffers
 * and one library call for each block or frame. Each direction has its own library state, made by
 * its Init method and carried from call to call; without it nothing is consumed.
 */
#include "codecs/amr/amr_wb.h"

#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>

namespace AMRACELPWB_CODEC {
namespace {

using namespace AMR_STORAGE;

constexpr BYTE kPayload[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};
constexpr LONG kSpeechModes = 9;
// Clears the two lowest bits, which rounds down: 7 becomes 4 and -1 becomes -4.
constexpr int16_t kFourteenBits = static_cast<int16_t>(0xFFFC);

} // namespace

CAmrAcelpWb::CAmrAcelpWb() : m_encoder(E_IF_exit), m_decoder(D_IF_exit) {}

CAmrAcelpWb::~CAmrAcelpWb() = default;

bool CAmrAcelpWb::InitEncoder(LONG mode, bool dtx) {
    m_encoder.Reset(nullptr);
    m_mode = SpeechMode(mode, kSpeechModes);
    // E_IF_init takes no DTX flag, so it is kept here for each E_IF_encode call.
    m_dtx = dtx;
    return m_encoder.Reset(E_IF_init());
}

bool CAmrAcelpWb::InitDecoder() {
    m_decoder.Reset(nullptr);
    return m_decoder.Reset(D_IF_init());
}

LONG CAmrAcelpWb::Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount) {
    return EncodeBlocks<kFrameSamples>(
        m_encoder, pcm, out, byteCount, outCount, [&](int16_t* block, BYTE* frame) {
            // The block is a copy made by EncodeBlocks, so the caller's PCM is not changed.
            for (LONG i = 0; i < kFrameSamples; ++i)
                block[i] = static_cast<int16_t>(block[i] & kFourteenBits);
            return E_IF_encode(m_encoder.Get(), static_cast<int>(m_mode), block, frame,
                               m_dtx ? 1 : 0);
        });
}

// Samples the library leaves unwritten for some frame types stay silence.
LONG CAmrAcelpWb::Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount, bool final,
                         LONG mostFrames) {
    *out = nullptr;
    *outCount = 0;
    if (!m_decoder) return 0;
    return DecodeFrames(in, byteCount, kPayload, final, mostFrames, kFrameSamples, out, outCount,
                        [&](const BYTE* f, LONG n, int16_t* pcm) {
                            auto copy = FrameBuffer<kLargestFrame>(f, n);
                            // The bad-frame flag is 1 for types 0 to 9 with a clear quality bit; a
                            // type above them, such as 15, passes 0.
                            D_IF_decode(m_decoder.Get(), copy.data(), pcm,
                                        BadFrame(f[0], kSpeechModes) ? 1 : 0);
                            for (LONG i = 0; i < kFrameSamples; ++i)
                                pcm[i] = static_cast<int16_t>(pcm[i] & kFourteenBits);
                        });
}

} // namespace AMRACELPWB_CODEC
