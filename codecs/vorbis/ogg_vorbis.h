// Ogg Vorbis in both directions through libvorbis, libvorbisenc and libogg. One object serves
// one direction: the encoder reads 16-bit frames of the one or two channels it codes, in
// managed-bitrate or quality mode; the decoder turns the Vorbis streams of an Ogg stream into
// 16-bit PCM, the channels of Vorbis's layouts for one to eight channels reordered to WAVE
// order (more keep the stream's order on the lowest speakers).
//
// Encoder pages that do not fit the output area of a call wait in the object and go out first
// on the next call, so nothing is dropped or written past the area. The decoder feeds the
// input into libogg's sync layer (which holds a page cut by a piece boundary) until the call
// holds its PCM: chained streams are decoded one after the other (a call stops in front of
// one of another format, which the next call delivers), other logical streams beside the
// Vorbis one are passed over, an Ogg stream that has no Vorbis stream at all is refused
// (COggVorbis::Unsupported), and input that is no Ogg stream is reported (NoStream).
#pragma once

#include <windows.h>

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <stdexcept>
#include <vector>

#include "engine/decoder_slot.h"
#include "engine/heap_buffer.h"

class COggVorbis {
public:
    // Thrown by the decoder for an input that is no Vorbis stream; the converter answers it
    // with "Audio format unsupported." and drops that call's input.
    struct Unsupported : std::runtime_error {
        Unsupported() : std::runtime_error("no Vorbis stream") {}
    };

    static constexpr LONG kPieceBytes = 4096;
    static constexpr int kSerial = 55555;

    COggVorbis();
    virtual ~COggVorbis();
    COggVorbis(const COggVorbis&) = delete;
    COggVorbis& operator=(const COggVorbis&) = delete;

    // ---- encoder ----
    // Bitrates in bit/s; quality in thousandths, negative for the managed-bitrate mode. False
    // when the library refuses the settings or the channel count is not 1 or 2.
    bool InitEncoder(LONG rate, LONG channels, LONG nominal, LONG minimum, LONG maximum,
                     LONG quality);
    // Codes 16-bit PCM of the stream's channels. *outputBytes holds the capacity of `output`
    // on entry and the bytes written on return. A call of fewer than kPieceBytes bytes is the
    // last one: it codes them and ends the stream. Returns the PCM bytes consumed (all of
    // them).
    LONG Encode(const BYTE* pcm, BYTE* output, LONG inputBytes, LONG* outputBytes);
    // Ends the encoder: writes the pages still waiting (up to `capacity` bytes) and releases
    // the library states. Returns the bytes written.
    LONG Flush(BYTE* output, LONG capacity);
    // Abandons an encoder stream without writing anything.
    void Close();
    // Encoded bytes waiting for a later call.
    size_t PendingBytes() const { return m_pending.size() - m_pendingPos; }
    // The nominal bitrate the library settled on at InitEncoder (bit/s; in quality mode the
    // one it aims at), else the one given.
    LONG NominalBitrate() const { return m_nominal; }

    // ---- decoder ----
    bool InitDecoder();
    // Decodes the input; *output is a process-heap block the caller frees (null when no PCM
    // came out). A call stops at the PCM one call may hold (SetCallBound) or in front of a
    // chained stream of another format, and takes no more input then: returns the bytes
    // consumed, the rest comes back with the next call. Throws Unsupported for an input that
    // holds no Vorbis stream.
    LONG Decode(const BYTE* input, BYTE** output, LONG inputBytes, LONG* outputBytes);
    // The same for the last input of the stream: decodes every complete page left.
    LONG DecodeFinal(const BYTE* input, BYTE** output, LONG inputBytes, LONG* outputBytes);
    // The PCM bytes a call hands out at most (at least one packet's).
    void SetCallBound(ULONG bytes) { m_callBound = bytes; }
    // True when more PCM of the same format waits after a call than one call holds; another
    // call (with or without input) delivers it.
    bool HasMore() const { return m_stopped && !m_atFormatChange; }
    // True when the call stopped in front of a chained stream of another format (a call
    // delivers PCM of one format only); another call delivers it.
    bool StoppedAtFormatChange() const { return m_stopped && m_atFormatChange; }
    // True when the input is no Ogg stream: kSearchLimit bytes without a page, or a stream
    // that ended with no Vorbis stream begun.
    bool NoStream() const { return m_noStream; }
    static constexpr ULONGLONG kSearchLimit = 256 * 1024;
    // Forgets the stream: the next input that begins with a stream's first page starts over;
    // other input goes on with the stream read before.
    void Reset();

    // A decoded sample x 32767, truncated toward zero and clamped to the 16-bit range.
    static SHORT ToPcm16(float x);
    // The WAVE speakers of Vorbis's layout for `channels` (0 for one or two); nine to 18
    // channels, for which Vorbis defines none, take the lowest speakers in order, and more
    // none (0).
    static DWORD ChannelMask(int channels);

    LONG GetSampleRate() const { return m_rate; }
    LONG GetChannels() const { return m_channels; }
    LONG GetBitrate() const { return m_nominal; }

private:
    enum class Active { None, Decoding, Encoding };
    enum class Link { Waiting, Headers, Audio, Ended };

    // Encoder.
    void ReleaseEncoder();
    // Releases the stream, block, DSP, comment and info states of either direction.
    void ReleaseLink();
    void CodePiece(const BYTE* pcm, LONG bytes, bool last);
    void EndEmptyStream();
    void Emit(const ogg_page& page);
    void Put(const BYTE* bytes, size_t count);
    void ReleasePending();

    // Decoder.
    LONG Run(const BYTE* input, BYTE** output, LONG inputBytes, LONG* outputBytes, bool final);
    void Feed(const BYTE* input, LONG bytes);
    void ReleaseDecoder();
    void TakeFormat();
    // Takes pages from the sync layer until none is complete or the format changes.
    void TakePages();
    void OnPage(ogg_page& page);
    bool StartLink(ogg_page& page);
    // Drains the packets the stream state holds: headers first, then audio.
    void TakePackets();
    void TakeHeader(ogg_packet& packet);
    void TakeAudio(ogg_packet& packet);
    void AppendPcm(float** pcm, int frames);

    LONG m_rate = 0;
    LONG m_channels = 0;
    LONG m_nominal = 0;
    LONG m_minimum = 0;
    LONG m_maximum = 0;
    LONG m_quality = -1;
    Active m_active = Active::None;

    ogg_sync_state m_sync{};
    ogg_stream_state m_stream{};
    vorbis_info m_info{};
    vorbis_comment m_comment{};
    vorbis_dsp_state m_dsp{};
    vorbis_block m_block{};
    bool m_syncReady = false;
    bool m_streamReady = false;
    bool m_infoReady = false;
    bool m_dspReady = false;

    // Encoder: the stream has ended (its last page was made), and the bytes waiting.
    bool m_ended = false;
    ULONGLONG m_framesCoded = 0;
    std::vector<BYTE> m_pending;
    size_t m_pendingPos = 0;
    BYTE* m_out = nullptr;
    size_t m_outCapacity = 0;
    size_t m_outBytes = 0;

    // Decoder.
    Link m_link = Link::Waiting;
    int m_headers = 0;
    int m_serial = 0;
    bool m_resetPending = false;
    bool m_linkEos = false;        // the link's last page has gone into the stream state
    bool m_refuse = false;         // this call found no Vorbis stream
    bool m_refused = false;        // and every call after it is refused too
    bool m_sawOtherStream = false; // a first page of a logical stream that is not Vorbis
    bool m_sawPage = false;        // any Ogg page at all
    bool m_sawLink = false;        // a Vorbis stream began
    bool m_noStream = false;       // the input is no Ogg stream
    bool m_stopped = false;
    ULONG m_callBound = kMaxCallPcmBytes;
    bool m_atFormatChange = false; // the stop is in front of a stream of another format
    ULONGLONG m_bytesWithoutStream = 0;
    ULONGLONG m_bytesFed = 0;
    CHeapBuffer m_pcm;
    LONG m_pcmRate = 0; // format of the PCM of the current call (0: none yet)
    LONG m_pcmChannels = 0;
    bool m_pcmFailed = false;
};
