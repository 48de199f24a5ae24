// AAC to 16-bit interleaved PCM in WAVE channel order through FAAD2. It takes raw access units
// described by an AudioSpecificConfig, or a self-describing ADTS or ADIF stream; a stream with
// no configuration at all is set up from its own first frame, and so is ADTS found where raw
// units were announced. Input arrives cut anywhere: an ADTS frame is decoded once all of it is
// there (its header gives its length), raw access units and ADIF once the most one frame can
// need is there; the end of the stream decodes the rest. An ADTS stream whose layout or rate
// changes is set up again at the change, which begins a call of its own.
#pragma once

#include <windows.h>

#include "codecs/aac/aac_slots.h"
#include "engine/heap_buffer.h"

struct mp4AudioSpecificConfig;

namespace AAC_DECODER {

class CAACDecoder {
public:
    enum Mode : SHORT { kClosed = 0, kRaw = 1, kStream = 2 };

    CAACDecoder() = default;
    virtual ~CAACDecoder();
    CAACDecoder(const CAACDecoder&) = delete;
    CAACDecoder& operator=(const CAACDecoder&) = delete;

    bool Close();
    // Sets up a new stream from the record; writes the rate, channels and mask found back (0
    // while a stream without configuration has not shown its first frame).
    bool InitDecoder(AacDecoderFormat& format);
    // Decodes the whole frames in `input`; *output is a process-heap block the caller frees
    // (null when no PCM came out). Returns the input bytes consumed; the rest comes back.
    LONG Decode(BYTE* input, BYTE** output, LONG inputBytes, LONG* outputBytes);
    // The end of the stream: decodes what is left in `input`, a short last frame included.
    LONG DecodeFinal(BYTE* input, BYTE** output, LONG inputBytes, LONG* outputBytes);
    // The PCM bytes a call hands out at most: it stops decoding frames once it holds that much,
    // and the input behind them comes back (at the end of the stream too).
    void SetCallBound(ULONG bytes) { m_callBound = bytes; }

    // True when the last call stopped in front of an ADTS frame of another layout or rate.
    bool StoppedAtFormatChange() const { return m_stoppedAtChange; }
    // True once the stream turned out to have a layout this decoder cannot deliver.
    bool Refused() const { return m_refused; }

    SHORT GetMode() const { return m_mode; }
    DWORD GetSampleRate() const { return m_rate; }
    DWORD GetChannels() const { return m_channels; }
    DWORD GetChannelMask() const { return m_mask; }
    // Sample frames delivered so far and the stream bytes they came from.
    ULONGLONG GetFrames() const { return m_frames; }
    ULONGLONG GetBytes() const { return m_bytes; }

private:
    LONG Run(BYTE* input, BYTE** output, LONG inputBytes, LONG* outputBytes, bool final);
    bool Open();
    bool InitFromConfig(AacDecoderFormat& format);
    bool InitFromHead(BYTE* config, ULONG bytes);
    bool TakeConfig(AacDecoderFormat& format, mp4AudioSpecificConfig& asc, unsigned long rate);
    bool InitRaw(BYTE* config, ULONG bytes, unsigned long* rate, unsigned char* channels);
    bool StartFromStream(BYTE* input, ULONG bytes, ULONG* skip);
    bool Restart();
    bool SetChannels(ULONG code);
    // Bytes of the next frame at `at` (0: not known yet), junk before it skipped into *skip.
    ULONG NextFrame(const BYTE* input, ULONG bytes, bool final, ULONG* skip) const;
    void DecodeFrame(BYTE* frame, ULONG bytes, ULONG* consumed);
    // Appends a frame's PCM (silence for a null `pcm`); throws std::bad_alloc when memory is
    // short, so that the call fails with "Memory error.".
    void Deliver(ULONG decoded, ULONG samples, const short* pcm);

    void* m_handle = nullptr; // the library's decoder
    SHORT m_mode = kClosed;
    bool m_started = false;   // the library knows the stream's configuration
    bool m_adts = false;      // ADTS frames: each is cut out by its own length
    DWORD m_adtsLayout = 0;   // what the ADTS header the library was set up from states
    bool m_atStart = true;    // nothing of the stream has been taken yet
    bool m_rawLooked = false; // the start of raw units was looked at for ADTS
    bool m_stoppedAtChange = false;
    ULONG m_callBound = kMaxCallPcmBytes;
    bool m_refused = false;
    DWORD m_channels = 0;
    DWORD m_mask = 0;
    DWORD m_rate = 0;
    DWORD m_bits = 16;
    ULONGLONG m_decodedFrames = 0; // frames the library has taken
    bool m_silentFirst = false;    // the first frame's PCM is still owed
    ULONGLONG m_frames = 0;
    ULONGLONG m_bytes = 0;
    CHeapBuffer m_out;
};

} // namespace AAC_DECODER
