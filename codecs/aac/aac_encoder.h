// 16-bit interleaved PCM in WAVE channel order to AAC frames, raw or behind ADTS headers,
// through FFmpeg's AAC encoder (libavcodec). The settings map onto it: object type to profile
// (Main, LC, LTP; SSR is refused), MPEG-2 LC to the MPEG-2 profile, the bitrate (kbit/s for
// all channels), the bandwidth to the cutoff, TNS, and the quality to a quantiser scale when
// no bitrate is set. The encoder takes WAVE order itself; the ADTS header is written here
// from the AudioSpecificConfig the encoder reports. The end of the stream codes the last
// partial frame and drains the frames held in the encoder's delay.
#pragma once

#include <windows.h>

#include <vector>

#include "codecs/aac/aac_slots.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace AAC_ENCODER {

class CAACEncoder {
public:
    CAACEncoder() = default;
    virtual ~CAACEncoder();
    CAACEncoder(const CAACEncoder&) = delete;
    CAACEncoder& operator=(const CAACEncoder&) = delete;

    void Close();
    // Opens the encoder; writes the stream's AudioSpecificConfig into the settings.
    bool InitEncoder(AacEncoderSettings& settings);
    // Codes the whole frames of `count` PCM bytes; returns the PCM bytes taken.
    ULONG Encode(const BYTE* pcm, ULONG count, BYTE* out, ULONG* written);
    // The end of the stream: codes the `count` bytes left (less than a frame, padded by the
    // encoder) and drains its delay into `area` (*size: room on entry, bytes written on
    // return). The drained encoder is closed.
    ULONG Flush(const BYTE* pcm, ULONG count, BYTE* area, ULONG* size);
    // A fresh encoder for the next stream, with the settings of InitEncoder; false when it
    // cannot be opened.
    bool Restart();

    // PCM bytes of one frame, and the most bytes one coded frame takes (with its header).
    ULONG FrameBytes() const { return m_frameSamples * m_channels * 2; }
    ULONG MaxFrameOutput() const { return 768 * m_channels + kAdtsBytes; }

    static constexpr ULONG kAdtsBytes = 7;

    // The speakers coded for a channel count (WAVE order, as the encoder takes the PCM):
    // mono, stereo, 3.0, 4.0 with back centre, 5.0, 5.1 and 7.1; 0 for a count not coded.
    static DWORD CodedMask(LONG channels);

private:
    bool Open();
    bool SendFrame(const BYTE* pcm, ULONG samples);
    // Writes the packets that are ready into `out`, at most `room` bytes; false on failure.
    void Receive(BYTE* out, ULONG room, ULONG* written);
    ULONG WritePacket(const AVPacket& packet, BYTE* out, ULONG room) const;

    AacEncoderSettings m_settings;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    ULONG m_channels = 0;
    ULONG m_frameSamples = 0;
    // ADTS header fields taken from the AudioSpecificConfig.
    BYTE m_profile = 1;
    BYTE m_rateIndex = 4;
    BYTE m_layout = 2;
    bool m_mpeg2 = false;
    bool m_adts = true;
};

} // namespace AAC_ENCODER
