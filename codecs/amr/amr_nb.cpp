/*
 * Codes 160-sample blocks to storage frames and decodes them again, adding homing around the
 * library calls. The shared loops walk the buffers, and the code here handles one block or frame
 * at a time. Homing replaces a library state in mid-stream, so the state must first have been made
 * by InitEncoder or InitDecoder; without one nothing is consumed.
 */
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

// Payload bytes by frame type, without the ToC byte: type 7 has 31, so its frame is 32 bytes,
// which is kLargestFrame. Types with 0 are one-byte frames.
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
            // Each mode gets a new encoder, since the history left by one block could change the
            // next mode's frame.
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
    // This test also keeps ft within the 8 entries indexed below.
    if (ft >= kSpeechModes || !GoodQuality(frame[0])) return false;
    return std::memcmp(frame, HomingFrames()[ft].data(), static_cast<size_t>(size)) == 0;
}

} // namespace

CAmrAcelpNw::CAmrAcelpNw() : m_encoder(Encoder_Interface_exit), m_decoder(Decoder_Interface_exit) {}

CAmrAcelpNw::~CAmrAcelpNw() = default;

bool CAmrAcelpNw::InitEncoder(LONG mode, bool dtx) {
    m_encoder.Reset(nullptr);
    m_mode = SpeechMode(mode, kSpeechModes);
    m_dtx = dtx;
    return m_encoder.Reset(Encoder_Interface_init(dtx ? 1 : 0));
}

bool CAmrAcelpNw::InitDecoder() {
    m_decoder.Reset(nullptr);
    // A new decoder counts as just reset, so a homing frame at the very start is answered without
    // the library.
    m_previousHoming = true;
    HomingFrames();
    return m_decoder.Reset(Decoder_Interface_init());
}

// An encoder homing block sets the encoder back to its initial state once it is coded.
LONG CAmrAcelpNw::Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount) {
    return EncodeBlocks<kFrameSamples>(
        m_encoder, pcm, out, byteCount, outCount, [&](int16_t* block, BYTE* frame) {
            // Tested before coding, as the library may write into the block.
            const bool homing = IsHomingBlock(block);
            const int bytes = Encoder_Interface_Encode(m_encoder.Get(), static_cast<Mode>(m_mode),
                                                       block, frame, 0);
            // EncodeBlocks holds m_encoder by reference, so the next block is coded with the new
            // state.
            if (homing) InitEncoder(m_mode, m_dtx);
            return bytes;
        });
}

void CAmrAcelpNw::DecodeFrame(const BYTE* frame, LONG size, int16_t* pcm) {
    const bool homing = m_previousHoming && IsHomingFrame(frame, size);
    if (homing) {
        std::fill(pcm, pcm + kFrameSamples, kHomingSample);
    } else {
        // Samples the library leaves unwritten for some frame types stay silence.
        Frame copy = FrameBuffer<kLargestFrame>(frame, size);
        Decoder_Interface_Decode(m_decoder.Get(), copy.data(), pcm,
                                 BadFrame(frame[0], kSpeechModes) ? 1 : 0);
    }
    // True for a homing frame whether first or repeated. In the run speech, H, H, speech the first
    // H is decoded by the library and then resets it, the second gives 160 samples of 8, and the
    // last frame meets a fresh decoder.
    const bool reset = homing || (!m_previousHoming && IsHomingFrame(frame, size));
    if (reset) {
        m_decoder.Reset(nullptr);
        m_decoder.Reset(Decoder_Interface_init());
    }
    m_previousHoming = reset;
}

LONG CAmrAcelpNw::Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount, bool final,
                         LONG mostFrames) {
    *out = nullptr;
    *outCount = 0;
    if (!m_decoder) return 0;
    return DecodeFrames(in, byteCount, kPayload, final, mostFrames, kFrameSamples, out, outCount,
                        [&](const BYTE* f, LONG n, int16_t* pcm) {
                            // DecodeFrame may fail to make a new state after a reset; the frames
                            // that follow then stay silence.
                            if (m_decoder) DecodeFrame(f, n, pcm);
                        });
}

} // namespace AMRACELPNW_CODEC
