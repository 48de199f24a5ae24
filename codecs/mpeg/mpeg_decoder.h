// MPEG-1, MPEG-2 and MPEG-2.5 audio of layers I, II and III to 16-bit interleaved PCM, through
// libmpg123. The adapter frames the stream itself: it finds the first frame behind junk (an
// ID3v2 tag is skipped whole), hands the engine one complete frame at a time and reports the
// stream's properties from its own header parse.
#pragma once

#include <windows.h>

#include "codecs/mpeg/frame_sync.h"

struct mpg123_handle_struct;

namespace MPEG_DECODER {

class CMpegDecoder {
public:
    CMpegDecoder();
    virtual ~CMpegDecoder();
    CMpegDecoder(const CMpegDecoder&) = delete;
    CMpegDecoder& operator=(const CMpegDecoder&) = delete;

    // What the container header says (0 = not given); the first frame must match it.
    void SetExpected(int sampleRate, int channels, int layer);

    bool InitDecoder();
    // Decodes the whole frames in the input. *output is a process-heap block the caller frees
    // (null when no PCM came out). Returns the input bytes consumed: skipped junk and damaged
    // frames, and the frames decoded. Left to the caller are a frame not yet complete, a frame
    // whose acceptance waits for the next frame's header, and (when PCM came out) a confirmed
    // change of format, which the next call starts with; at most the largest frame and a
    // header stay behind otherwise, and nothing depends on where the input is cut.
    int Decode(const BYTE* input, BYTE** output, int inputBytes, int* outputBytes);
    // True when the last Decode stopped in front of a confirmed change of format.
    bool StoppedAtFormatChange() const { return m_stoppedAtChange; }
    void Close();

    // Properties of the PCM last produced (layer, version, rate, channels) and of the frame
    // header parsed last (bitrate, kbit/s).
    int GetLayer() const { return m_layer; }
    int GetVersion() const { return m_version; }
    int GetSampleRate() const { return m_sampleRate; }
    int GetChannels() const { return m_channels; }
    int GetBitrate() const { return m_bitrate; }

private:
    struct PcmBlock {
        BYTE* data = nullptr;
        int bytes = 0;
        int capacity = 0;
    };
    using Header = CMpegAnalyzing::CFrameHeader;

    using SyncPoint = CMpegAnalyzing::SyncPoint;
    // How a complete frame stands to the stream's format.
    enum class FrameFit {
        Stream,        // the stream's format
        OtherChannels, // a lone frame of the other channel mode: decoded into the stream's
        NewFormat,     // a change that the next frame confirms (or the stream's first frame)
        Damaged,       // the next frame does not follow it: skipped
        Wait,          // the next frame's header is not in view yet
    };

    bool OpenEngine();
    void CloseEngine();
    int SkipId3v2(const BYTE* input, int inputBytes);
    SyncPoint FindStart(const BYTE* input, int inputBytes);
    SyncPoint Resync(const BYTE* input, int inputBytes);
    SyncPoint SearchStart(const BYTE* input, int inputBytes);
    static long long EstimatePcmBytes(const Header& first, int inputBytes);
    int DecodeFrames(const BYTE* input, int pos, int inputBytes, PcmBlock& block);
    struct Step {
        int next = 0;
        bool stop = false;
    };
    Step DecodeOne(const BYTE* input, int pos, int inputBytes, PcmBlock& block);
    static bool Reserve(PcmBlock& block, int more, long long estimate);
    bool DecodeFrame(const BYTE* frame, int length, PcmBlock& block);
    void TakeFormat(const Header& header);
    bool HasStreamFormat(const Header& header) const;
    FrameFit Classify(const BYTE* frame, int available) const;
    void FitChannels(PcmBlock& block, int from, int frameChannels) const;

    int m_layer = 0;
    int m_bitrate = 0;
    int m_channels = 0;
    int m_sampleRate = 0;
    int m_version = 0;
    int m_presetRate = 0;
    int m_presetChannels = 0;
    int m_presetLayer = 0;
    CMpegAnalyzing m_analyzer;
    mpg123_handle_struct* m_engine = nullptr;
    bool m_searching = false;
    bool m_stoppedAtChange = false;
    bool m_resyncing = false; // junk met inside the stream: the next frame must be confirmed
    bool m_atStreamStart = false;
    long long m_tagBytesLeft = 0;
};

} // namespace MPEG_DECODER
