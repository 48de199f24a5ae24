#include "codecs/amr/amr_nb.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/amr/amr_storage.h"

namespace AMRACELPNW_CODEC {
namespace {

using namespace AMR_STORAGE;

constexpr BYTE kPayload[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
constexpr int16_t kHomingSample = 0x0008;
constexpr LONG kSpeechModes = 8;

using Frame = std::array<BYTE, CAmrAcelpNw::kLargestFrame>;

bool IsHomingBlock(const int16_t* pcm) {
    return std::all_of(pcm, pcm + CAmrAcelpNw::kFrameSamples,
                       [](int16_t s) { return s == kHomingSample; });
}

// The decoder homing frame of each speech mode is what a fresh encoder makes of the encoder
// homing frame.
const std::array<Frame, kSpeechModes>& HomingFrames() {
    static const std::array<Frame, kSpeechModes> frames = [] {
        std::array<Frame, kSpeechModes> all{};
        for (int mode = 0; mode < kSpeechModes; ++mode) {
            void* encoder = Encoder_Interface_init(0);
            int16_t block[CAmrAcelpNw::kFrameSamples];
            std::fill(std::begin(block), std::end(block), kHomingSample);
            Encoder_Interface_Encode(encoder, static_cast<Mode>(mode), block, all[mode].data(), 0);
            Encoder_Interface_exit(encoder);
        }
        return all;
    }();
    return frames;
}

bool IsHomingFrame(const BYTE* frame, LONG size) {
    const int ft = FrameType(frame[0]);
    if (ft >= kSpeechModes || !GoodQuality(frame[0])) return false;
    return std::memcmp(frame, HomingFrames()[ft].data(), static_cast<size_t>(size)) == 0;
}

} // namespace

CAmrAcelpNw::~CAmrAcelpNw() {
    CloseEncoder();
    CloseDecoder();
}

void CAmrAcelpNw::CloseEncoder() {
    if (m_encoder) Encoder_Interface_exit(m_encoder);
    m_encoder = nullptr;
}

void CAmrAcelpNw::CloseDecoder() {
    if (m_decoder) Decoder_Interface_exit(m_decoder);
    m_decoder = nullptr;
    m_frames = 0;
    m_previousHoming = true;
}

bool CAmrAcelpNw::InitEncoder(LONG mode, bool dtx) {
    CloseEncoder();
    m_mode = std::clamp<LONG>(mode, 0, kSpeechModes - 1);
    m_dtx = dtx;
    m_encoder = Encoder_Interface_init(dtx ? 1 : 0);
    return m_encoder != nullptr;
}

bool CAmrAcelpNw::InitDecoder() {
    CloseDecoder();
    HomingFrames();
    m_decoder = Decoder_Interface_init();
    return m_decoder != nullptr;
}

LONG CAmrAcelpNw::Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount) {
    *outCount = 0;
    if (!m_encoder || byteCount < kPcmFrameBytes) return 0;
    const LONG frames = byteCount / kPcmFrameBytes;
    LONG written = 0;
    for (LONG f = 0; f < frames; ++f) {
        // The library writes into the samples it codes: it gets a copy.
        int16_t block[kFrameSamples];
        std::memcpy(block, pcm + f * kPcmFrameBytes, sizeof block);
        const bool homing = IsHomingBlock(block);
        const int bytes =
            Encoder_Interface_Encode(m_encoder, static_cast<Mode>(m_mode), block, out + written, 0);
        written += std::max(bytes, 0);
        ++m_frames;
        if (homing) InitEncoder(m_mode, m_dtx);
        if (!m_encoder) break;
    }
    *outCount = written;
    return frames * kPcmFrameBytes;
}

void CAmrAcelpNw::DecodeFrame(const BYTE* frame, LONG size, int16_t* pcm) {
    // The library reads the payload of the frame type: it gets the frame in a buffer that
    // holds the largest one.
    Frame copy{};
    std::memcpy(copy.data(), frame, static_cast<size_t>(size));
    const bool bad = FrameType(frame[0]) <= 8 && !GoodQuality(frame[0]);
    const bool homing = m_previousHoming && IsHomingFrame(frame, size);
    if (homing) {
        std::fill(pcm, pcm + kFrameSamples, kHomingSample);
    } else {
        // Samples the library leaves unwritten for some frame types stay silence.
        Decoder_Interface_Decode(m_decoder, copy.data(), pcm, bad ? 1 : 0);
    }
    const bool reset = homing || (!m_previousHoming && IsHomingFrame(frame, size));
    if (reset) {
        Decoder_Interface_exit(m_decoder);
        m_decoder = Decoder_Interface_init();
    }
    m_previousHoming = reset;
    ++m_frames;
}

LONG CAmrAcelpNw::Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount, bool final,
                         LONG mostFrames) {
    *out = nullptr;
    *outCount = 0;
    if (!m_decoder) return 0;
    return DecodeFrames(in, byteCount, kPayload, final, mostFrames, kFrameSamples, out, outCount,
                        [&](const BYTE* f, LONG n, int16_t* pcm) {
                            if (m_decoder) DecodeFrame(f, n, pcm);
                        });
}

} // namespace AMRACELPNW_CODEC
