// FLAC streams held in memory to interleaved little-endian PCM of the stream's own sample size,
// through libFLAC's class wrapper. The stream arrives in pieces cut anywhere, so the adapter
// keeps its own FIFO: the metadata is read by the adapter itself (only STREAMINFO is kept and
// handed to the library, so a long picture or padding block never has to be held), and a
// frame is decoded only once the bytes buffered cover the largest frame the stream can have.
// The end of the stream drains what is left. Sample sizes that are not whole bytes (12 or 20
// bits, for example) come out left-justified in the next whole-byte container.
//
// Bytes in front of the stream marker (behind an optional ID3v2 tag) are passed over up to the
// first "fLaC" that a valid STREAMINFO follows; input that shows none is no FLAC stream. A
// damaged or missing frame keeps the timeline: the frames the library could not decode become
// silence of their length, found from the sample numbers of the frames around them (and, for
// the last frames, from STREAMINFO's sample count). After a failure the adapter finds the next
// frame header itself and sets the library on it, so that no sound frame is passed over and
// the result does not depend on how the stream was cut.
#pragma once

#include <windows.h>

#include <FLAC++/decoder.h>

#include "engine/decoder_slot.h"
#include "engine/heap_buffer.h"

#include <cstdint>
#include <vector>

namespace FLAC_DECODER {

class CFlacDecoder {
public:
    CFlacDecoder();
    virtual ~CFlacDecoder();
    CFlacDecoder(const CFlacDecoder&) = delete;
    CFlacDecoder& operator=(const CFlacDecoder&) = delete;

    // Starts a new stream; false when the library cannot be set up.
    bool InitDecoder();
    // Takes `inputBytes` into the FIFO and decodes the frames that are complete for sure, up
    // to the PCM one call may hold (SetCallBound); while the FIFO holds frames beyond that,
    // it takes no more input. *output is a process-heap block the caller frees (null when no
    // PCM came out). Returns the input bytes consumed; the rest comes back with the next call.
    int Decode(const BYTE* input, BYTE** output, int inputBytes, int* outputBytes);
    // End of the stream: the same, and every frame left is decoded once all input is in, up to
    // the PCM one call may hold; HasMore() then asks for another such call.
    int DecodeFinal(const BYTE* input, BYTE** output, int inputBytes, int* outputBytes);
    bool HasMore() const { return m_more; }
    // The PCM bytes a call hands out at most (at least one frame).
    void SetCallBound(ULONG bytes) { m_callBound = bytes; }
    void Close();

    // The stream's properties once its STREAMINFO was read (0 before). Bits per sample is the
    // container size of the PCM delivered: 8, 16, 24 or 32.
    int GetSampleRate() const { return m_sampleRate; }
    int GetChannels() const { return m_channels; }
    int GetBitsPerSample() const { return m_containerBits; }
    // The stream's own sample size, and the sample frames STREAMINFO announces (0: unknown).
    int GetStreamBits() const { return m_streamBits; }
    std::uint64_t GetTotalSamples() const { return m_totalSamples; }
    // The speakers of the channels once the metadata is read: the stream's channel-mask tag
    // where it has a fitting one, else FLAC's layout for the channel count (0 for one or two).
    DWORD GetChannelMask() const { return m_channelMask; }
    // True once every metadata block has been read: the properties above are final.
    bool MetadataRead() const { return m_phase == Phase::Frames || m_lastBlockSeen; }
    // True when the input holds no FLAC stream: no marker with a valid STREAMINFO in the
    // first kSearchLimit bytes, or none at all by the end of the stream.
    bool NoStream() const { return m_noStream; }
    static constexpr size_t kSearchLimit = 256 * 1024;

private:
    class StreamDecoder : public FLAC::Decoder::Stream {
    public:
        explicit StreamDecoder(CFlacDecoder& owner) : m_owner(owner) {}

    protected:
        FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) override;
        FLAC__StreamDecoderTellStatus tell_callback(FLAC__uint64* offset) override;
        FLAC__StreamDecoderWriteStatus write_callback(const FLAC__Frame* frame,
                                                      const FLAC__int32* const buffer[]) override;
        void metadata_callback(const FLAC__StreamMetadata*) override {}
        void error_callback(FLAC__StreamDecoderErrorStatus status) override;

    private:
        CFlacDecoder& m_owner;
    };

    // What a library step may change of the timeline, to undo it.
    struct Timeline {
        std::uint64_t next, lastFrameEnd, pcmBytes;
    };

    int Run(const BYTE* input, BYTE** output, int inputBytes, int* outputBytes, bool final);
    // The input bytes the FIFO takes now.
    size_t Room() const;
    void Step(bool final);
    void Append(const BYTE* input, size_t bytes);
    size_t Buffered() const { return m_fifo.size() - m_fifoPos; }
    // Metadata phase: skips an ID3v2 tag, checks the marker, keeps STREAMINFO and drops the
    // other blocks. True once the last metadata block has been passed.
    bool ReadMetadata();
    // Passes over bytes up to the next "fLaC"; false while none is buffered.
    bool FindMarker();
    void PassOver(size_t bytes);
    // Stops the stream for good; one that gave no PCM was no FLAC stream.
    void GiveUp();
    bool TakeStreamInfo(const BYTE* block);
    void TakeComment(const BYTE* block, size_t length);
    bool StartLibrary();
    size_t WorstFrameBytes() const;
    bool EnoughForFrame();
    bool Ended() const;
    void Commit();
    void Rewind();
    void Undo(ULONG outBytes, const Timeline& timeline);
    void MoveCommit(size_t bytes);
    // Sets the library on the next frame header from the commit position on; false while the
    // bytes buffered cannot tell where it is.
    bool SeekFrame(bool final);
    void ReserveOutput();
    void DecodeFrames(bool final);
    size_t Serve(FLAC__byte* buffer, size_t bytes);
    bool Write(const FLAC__Frame* frame, const FLAC__int32* const buffer[]);
    // Appends `frames` sample frames of silence (bounded); false without memory.
    bool AppendSilence(std::uint64_t frames);
    // The silence owed in front of a frame that starts at `sample`, or at the stream's end.
    std::uint64_t Gap(std::uint64_t sample);
    void OnError(FLAC__StreamDecoderErrorStatus status);

    enum class Phase { Metadata, Frames };

    StreamDecoder m_decoder;
    bool m_libraryReady = false;
    bool m_aborted = false;
    bool m_final = false;
    bool m_more = false;
    ULONG m_callBound = kMaxCallPcmBytes;
    Phase m_phase = Phase::Metadata;
    // Input not yet handed to the library, from m_fifoPos on; from m_commitPos on, what the
    // library has not finished with (the frame it is reading), kept to be served again.
    std::vector<BYTE> m_fifo;
    size_t m_fifoPos = 0;
    size_t m_commitPos = 0;
    std::uint64_t m_handedOver = 0; // bytes the library has read so far
    std::uint64_t m_committed = 0;  // its decode position after the last complete frame
    bool m_dry = false;             // a read found the FIFO empty before the end
    size_t m_retryAt = 0;           // bytes to wait for after that
    // Metadata parse state.
    bool m_markerSeen = false;
    bool m_lastBlockSeen = false;
    bool m_tagPassed = false; // an ID3v2 tag in front of the stream was passed over
    bool m_noStream = false;
    size_t m_skip = 0;            // bytes of a tag or dropped block still to pass over
    std::uint64_t m_searched = 0; // bytes passed over in search of the marker
    std::uint64_t m_received = 0; // input bytes taken in all
    BYTE m_streamInfo[34] = {};
    // Stream properties from STREAMINFO.
    int m_sampleRate = 0;
    int m_channels = 0;
    int m_streamBits = 0;
    int m_containerBits = 0;
    unsigned m_maxBlock = 0;
    unsigned m_maxFrame = 0;
    std::uint64_t m_totalSamples = 0;
    DWORD m_channelMask = 0;
    std::uint64_t m_pcmBytes = 0; // PCM delivered so far, for the size of the next block
    // The timeline: where the next frame should start, and whether frames may have been lost
    // since the last one (a decoding error, junk, a step made again).
    std::uint64_t m_nextSample = 0;
    std::uint64_t m_lastFrameEnd = 0; // stream offset where the last frame written ended
    bool m_lost = false;
    // One library step writes one frame; a second one in the same step is the library filling
    // a gap itself, with the frame after it blanked: the step is undone and made again, with
    // the library's memory of the previous frame flushed, at most once per position.
    int m_stepWrites = 0;
    enum class Redo { None, Failed, Again };
    Redo m_redo = Redo::None; // the step is made again, from the next frame header or as it was
    bool m_seeking = false;   // the next frame header is yet to be found
    std::uint64_t m_redoneAt = ~std::uint64_t(0);
    // The PCM of the current call, handed to the caller at its end.
    CHeapBuffer m_out;
    bool m_outFailed = false;
};

} // namespace FLAC_DECODER
