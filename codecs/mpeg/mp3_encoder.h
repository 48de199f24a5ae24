// 16-bit interleaved PCM to MPEG audio layer III frames with LAME, configured from the
// converter's Mp3Settings. After a VBR stream is stored in a file, WriteVbrHeader fills the
// frame the engine reserved at its start with the Xing/Info header and the LAME tag.
#pragma once

#include <windows.h>

#include "codecs/mpeg/mp3_settings.h"

struct lame_global_struct;

namespace MP3_ENCODER {

class CMp3Encoder {
public:
    // Results of WriteVbrHeader.
    enum VbrHeaderResult {
        kVbrHeaderWritten = 0,
        kVbrHeaderNothingToWrite = 1, // no finished VBR stream waiting, or no path
        kVbrHeaderCannotOpen = 2,
        kVbrHeaderNotThisStream = 3, // the file does not begin with this stream: left untouched
    };

    CMp3Encoder();
    virtual ~CMp3Encoder();
    CMp3Encoder(const CMp3Encoder&) = delete;
    CMp3Encoder& operator=(const CMp3Encoder&) = delete;

    // False when the engine refuses the settings or the rate lies outside 8000..192000 Hz.
    // May write Bitrate back into the settings (average bitrate below the minimum).
    bool InitEncoder(Mp3Settings& settings);
    // Codes whole chunks while the area has room for LAME's worst case of one more; returns the
    // PCM bytes consumed, *outBytes the bytes written into out (never more than capacity).
    int Encode(const short* pcm, BYTE* out, int inBytes, int* outBytes, int capacity);
    // End of stream: codes the rest of the PCM (any length) and the engine's last frames.
    bool Flush(const short* rest, int restBytes, BYTE* out, int capacity, int* outBytes);
    int WriteVbrHeader(const char* path);

    // LAME's bound on the bytes coded from pcmBytes of 16-bit PCM (1.25 x samples + 7200).
    static int MaxOutputBytes(int pcmBytes);

    int GetSamplesPerChunk() const { return m_samplesPerChunk; }
    // The PCM the engine takes: channels and rate; and the rate of the frames it writes.
    int GetInputChannels() const;
    int GetInputSampleRate() const;
    int GetOutputSampleRate() const;
    // The rate of the frames and the bitrate (kbit/s; the mean of an average-bitrate stream)
    // the engine chose at its set-up, kept after the stream ends; 0 before a set-up.
    int GetCodedSampleRate() const { return m_outputRate; }
    int GetCodedBitrate() const { return m_bitrate; }
    // Samples per channel the stream starts late and ends long, and frames written so far;
    // after the end of the stream, those of the stream just ended.
    int GetEncoderDelay() const;
    int GetEncoderPadding() const;
    int GetFrameCount() const;

private:
    struct Config;

    static Config BuildConfig(Mp3Settings& settings);
    int InitStream(const Config& config);
    void ApplyChannels(const Config& config);
    void ApplyBitrates(const Config& config);
    void ApplyVbr(const Config& config);
    void ApplyFilters(const Config& config);
    void ApplyFlags(const Config& config);
    void PresetOptions(int preset);
    int EncodeChunk(const short* pcm, int samples, BYTE* out, int capacity);
    bool DeinitStream(BYTE* out, int capacity, int* outBytes);
    int WriteVbrHeaderToFile(const char* path);
    void CloseStream();

    lame_global_struct* m_stream = nullptr;
    int m_samplesPerChunk = 0;
    int m_channels = 0;
    bool m_writeVbrTag = false;
    bool m_flushed = false;
    int m_delay = 0;
    int m_padding = 0;
    int m_frames = 0;
    int m_outputRate = 0;
    int m_bitrate = 0;
};

} // namespace MP3_ENCODER
