// 16-bit interleaved PCM to MPEG-1 or MPEG-2 (low sampling frequency) audio layer II frames
// with twolame: every frame carries a CRC and, with the ancillary flag, the energy levels
// (the frame's peak per channel) in its last bytes.
#pragma once

#include <windows.h>

struct twolame_options_struct;

// The encoder's options as InitEncoder builds them.
struct Mp2Options {
    int reserved0 = 1;
    int reserved1 = 128;
    int sampleRate = 0;
    int mode = 0;    // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int bitrate = 0; // kbit/s
    int extension = 0;
    int errorProtection = 1;
    int copyright = 0;
    int original = 0;
    int vbr = 0;
    int vbrLevel = -1;
    int psychoModel = 2;
    int psychoInterval = 1;
    int energyLevels = 0;
    int noPadding = 0;
    int reserved2 = 0;
};

class CMp2Encoder {
public:
    enum InitResult { kInitOk = 0, kInitRefused = 1, kInitBadSampleRate = 2 };

    CMp2Encoder();
    virtual ~CMp2Encoder();
    CMp2Encoder(const CMp2Encoder&) = delete;
    CMp2Encoder& operator=(const CMp2Encoder&) = delete;

    // 0 on success; 2 for a rate layer II does not have, 1 for anything else refused.
    int InitEncoder(int sampleRate, int mode, int bitrate, int ancillary);
    // Codes whole frames while the area has room for one more; returns the PCM bytes
    // consumed, *outBytes the bytes written (never more than capacity).
    int Encode(const short* pcm, BYTE* out, int inBytes, int* outBytes, int capacity);
    int EncodeFrame(int samples, const short* pcm, BYTE* out, int capacity, int* frameBytes);
    void Close();

    // The largest layer II frame: 384 kbit/s at 32000 Hz, padded.
    static constexpr int kMaxFrameBytes = 1729;
    // Samples per channel by which the analysis and a decoder's synthesis filter bank delay the
    // signal: the decoded stream needs that much after the last input sample.
    static constexpr int kDelaySamples = 481;

    int GetSamplesPerFrame() const { return m_samplesPerFrame; }
    const Mp2Options& GetOptions() const { return m_options; }
    int GetFrameCount() const { return m_frameCount; }

private:
    void TrackPeaks(int samples, const short* pcm);
    void WriteEnergyLevels(BYTE* frame, int frameBytes) const;

    twolame_options_struct* m_encoder = nullptr;
    Mp2Options m_options;
    int m_samplesPerFrame = 0;
    int m_leftPeak = 0;
    int m_rightPeak = 0;
    int m_frameCount = 0;
};
