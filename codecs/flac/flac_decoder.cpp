#include "codecs/flac/flac_decoder.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <cstring>

#include "engine/channel_presets.h"

namespace FLAC_DECODER {

namespace {

constexpr size_t kStreamInfoBytes = 34;
constexpr size_t kBlockHeaderBytes = 4;
constexpr size_t kMarkerBytes = 4;
constexpr BYTE kLastBlockFlag = 0x80;
constexpr BYTE kInvalidBlockType = 127;
// A comment block up to this size is read for its channel-mask tag; a larger one is passed
// over unread.
constexpr size_t kMaxCommentBytes = 64 * 1024;
// The fewest bytes a frame takes (header, one constant subframe, CRC-16): a gap in the
// timeline is filled only as far as the bytes it spans could have held frames.
constexpr std::uint64_t kMinFrameBytes = 10;
// The longest frame header: sync and codes, a 7-byte number, 16-bit block size and rate, CRC-8.
constexpr size_t kMaxFrameHeader = 16;
// Frame header (at most 16 bytes) and its CRC-16.
constexpr size_t kFrameOverhead = 18;
// The FIFO takes no more input once it holds this much (or twice the largest frame, or what
// a frame that ran dry waits for): the rest stays with the caller while the frames buffered
// give a call's worth of PCM. It holds a whole comment block of the metadata.
constexpr size_t kFifoBytes = 128 * 1024;
// No more silence for lost frames than this at once: a damaged header can claim any gap.
constexpr ULONGLONG kMaxGapBytes = kMaxCallPcmBytes;
// The library reads the stream in chunks of this many bytes, counted from its start.
constexpr size_t kReadChunk = 4096;
// PCM bytes per FLAC byte guessed before the stream has shown its own.
constexpr double kFirstRatio = 2.0;
// Output of one call, at most (it is reported in an int).
constexpr ULONGLONG kMaxOutputBytes = 0x7FFFFFFFull;

unsigned Bits(const BYTE* p, unsigned offset, unsigned count) {
    unsigned value = 0;
    for (unsigned i = 0; i < count; ++i) {
        unsigned bit = offset + i;
        value = (value << 1) | ((p[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return value;
}

void PutLe(BYTE* out, FLAC__int32 v, int bytes) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<BYTE>(u >> (8 * i));
}

// True when a frame header (sync code, coded number, optional fields and a matching CRC-8)
// starts at `p`; `bytes` (at least kMaxFrameHeader, or all that is left of the stream) lie
// there. Reserved field values count: the library takes such a header as a frame it cannot
// parse.
bool FrameHeaderAt(const BYTE* p, size_t bytes) {
    if (bytes < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return false;
    const unsigned blockCode = p[2] >> 4, rateCode = p[2] & 0xF;
    size_t at = 4;
    // The UTF-8-like frame or sample number: a lead byte and its continuation bytes.
    int more = 0;
    while (more < 7 && (p[at] & (0x80 >> more)))
        ++more;
    if (more == 1 || p[at] == 0xFF) return false;
    const size_t numberBytes = more == 0 ? 1 : size_t(more);
    if (at + numberBytes > bytes) return false;
    for (size_t i = 1; i < numberBytes; ++i)
        if ((p[at + i] & 0xC0) != 0x80) return false;
    at += numberBytes;
    at += blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
    at += rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0;
    if (at >= bytes) return false;
    BYTE crc = 0;
    for (size_t i = 0; i < at; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = static_cast<BYTE>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc == p[at];
}

std::uint32_t Le32(const BYTE* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The value of a WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment ("0x060F"); 0 when it is none.
DWORD ParseMask(const BYTE* text, size_t length) {
    static const char kName[] = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";
    const size_t name = sizeof kName - 1;
    if (length <= name + 2) return 0;
    for (size_t i = 0; i < name; ++i)
        if (std::toupper(text[i]) != kName[i]) return 0;
    if (text[name] != '0' || (text[name + 1] | 0x20) != 'x') return 0;
    DWORD mask = 0;
    for (size_t i = name + 2; i < length; ++i) {
        const int c = std::tolower(text[i]);
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0 || mask > 0x0FFFFFFF) return 0;
        mask = mask << 4 | DWORD(digit);
    }
    return mask;
}

// Interleaves one frame of `bytes`-byte containers, samples shifted up by `shift` bits.
template <int bytes>
void Interleave(BYTE* out, const FLAC__int32* const buffer[], unsigned channels, unsigned frames,
                int shift) {
    for (unsigned i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c) {
            FLAC__int32 v =
                static_cast<FLAC__int32>(static_cast<std::uint32_t>(buffer[c][i]) << shift);
            if constexpr (bytes == 1)
                *out = static_cast<BYTE>(v + 128);
            else
                PutLe(out, v, bytes);
            out += bytes;
        }
}

} // namespace

// ---- library callbacks ---------------------------------------------------------------------

FLAC__StreamDecoderReadStatus CFlacDecoder::StreamDecoder::read_callback(FLAC__byte buffer[],
                                                                         size_t* bytes) {
    // A step to be made again reads nothing more.
    if (m_owner.m_aborted || m_owner.m_redo != Redo::None || *bytes == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    size_t served = m_owner.Serve(buffer, *bytes);
    *bytes = served;
    if (served) return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    if (m_owner.m_final) return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    // Running dry before the end (a frame larger than the stream said, or junk between
    // frames): the attempt is undone and made again with more input.
    m_owner.m_dry = true;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
}

FLAC__StreamDecoderTellStatus CFlacDecoder::StreamDecoder::tell_callback(FLAC__uint64* offset) {
    *offset = m_owner.m_handedOver;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus
CFlacDecoder::StreamDecoder::write_callback(const FLAC__Frame* frame,
                                            const FLAC__int32* const buffer[]) {
    return m_owner.Write(frame, buffer) ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                                        : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void CFlacDecoder::StreamDecoder::error_callback(FLAC__StreamDecoderErrorStatus status) {
    m_owner.OnError(status);
}

// ---- adapter -------------------------------------------------------------------------------

CFlacDecoder::CFlacDecoder() : m_decoder(*this) {}

CFlacDecoder::~CFlacDecoder() {
    Close();
}

bool CFlacDecoder::InitDecoder() {
    Close();
    m_decoder.set_metadata_respond(FLAC__METADATA_TYPE_STREAMINFO);
    m_libraryReady = m_decoder.init() == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    return m_libraryReady;
}

void CFlacDecoder::Close() {
    if (m_libraryReady) m_decoder.finish();
    m_libraryReady = false;
    m_aborted = m_final = m_more = false;
    m_phase = Phase::Metadata;
    std::vector<BYTE>().swap(m_fifo);
    m_fifoPos = m_commitPos = 0;
    m_handedOver = m_committed = 0;
    m_dry = false;
    m_retryAt = 0;
    m_markerSeen = m_lastBlockSeen = m_tagPassed = m_noStream = false;
    m_skip = 0;
    m_searched = m_received = 0;
    m_sampleRate = m_channels = m_streamBits = m_containerBits = 0;
    m_maxBlock = m_maxFrame = 0;
    m_totalSamples = 0;
    m_channelMask = 0;
    m_pcmBytes = 0;
    m_nextSample = m_lastFrameEnd = 0;
    m_lost = m_seeking = false;
    m_redo = Redo::None;
    m_stepWrites = 0;
    m_redoneAt = ~std::uint64_t(0);
    m_out.Free();
    m_outFailed = false;
}

int CFlacDecoder::Decode(const BYTE* input, BYTE** output, int inputBytes, int* outputBytes) {
    return Run(input, output, inputBytes, outputBytes, false);
}

int CFlacDecoder::DecodeFinal(const BYTE* input, BYTE** output, int inputBytes, int* outputBytes) {
    return Run(input, output, inputBytes, outputBytes, true);
}

int CFlacDecoder::Run(const BYTE* input, BYTE** output, int inputBytes, int* outputBytes,
                      bool final) {
    *outputBytes = 0;
    *output = nullptr;
    if (inputBytes < 0) inputBytes = 0;
    m_more = false;
    // After an error or the end of the stream nothing more is decoded, so nothing is kept.
    if (!m_libraryReady || m_aborted || Ended()) return inputBytes;
    // The input goes into the FIFO as far as it has room; what is left waits with the caller
    // once the call holds its PCM (the end of the stream is only where the last input is in).
    size_t taken = 0;
    const size_t count = static_cast<size_t>(inputBytes);
    for (;;) {
        const size_t take = std::min(count - taken, Room());
        if (take) Append(input + taken, take);
        taken += take;
        m_received += take;
        const size_t buffered = Buffered();
        const ULONG out = m_out.Count();
        Step(final && taken == count);
        const bool moved = take > 0 || Buffered() != buffered || m_out.Count() != out;
        if (taken == count || m_aborted || m_outFailed || m_more || Ended() ||
            m_out.Count() >= m_callBound || !moved)
            break;
    }
    if (m_aborted || Ended()) taken = count; // nothing more is decoded
    if (final && taken < count) m_more = true;
    if (m_outFailed) {
        // The PCM could not be held: the call fails with "Memory error.", and the stream stops
        // here rather than skip a frame silently.
        m_out.Free();
        m_outFailed = false;
        m_aborted = true;
        throw std::bad_alloc();
    }
    if (m_out.Count()) {
        *outputBytes = static_cast<int>(m_out.Count());
        *output = m_out.Detach();
    }
    return static_cast<int>(taken);
}

size_t CFlacDecoder::Room() const {
    size_t limit = std::max(kFifoBytes, m_retryAt + kReadChunk);
    if (m_phase == Phase::Frames) limit = std::max(limit, 2 * WorstFrameBytes() + kReadChunk);
    return limit > Buffered() ? limit - Buffered() : 0;
}

// One pass over what the FIFO holds: the metadata, then the frames.
void CFlacDecoder::Step(bool final) {
    m_final = final;
    // The library starts with a whole first chunk, whatever the pieces were.
    if (m_phase == Phase::Metadata && ReadMetadata() && !m_aborted &&
        (final || Buffered() + 4 + kBlockHeaderBytes + kStreamInfoBytes >= kReadChunk) &&
        StartLibrary())
        m_phase = Phase::Frames;
    // A stream that ends before its metadata does holds nothing to decode.
    if (final && m_phase == Phase::Metadata && m_received > 0) GiveUp();
    if (m_phase == Phase::Frames) {
        if (m_out.Count() == 0) ReserveOutput();
        DecodeFrames(final);
    }
}

// The PCM block is sized once for what the buffered bytes are likely to give (at the stream's
// own ratio so far), so that it is not copied while it grows frame by frame.
void CFlacDecoder::ReserveOutput() {
    FLAC__uint64 position = 0;
    if (!m_decoder.get_decode_position(&position) || position > m_handedOver)
        position = m_handedOver;
    const double ratio =
        position > 0 && m_pcmBytes > 0 ? double(m_pcmBytes) / double(position) : kFirstRatio;
    const double bytes = double(Buffered() + (m_handedOver - position)) * ratio * 1.05 +
                         double(m_maxBlock) * m_channels * (m_containerBits / 8);
    m_out.Reserve(static_cast<ULONG>(std::min<double>(bytes, m_callBound)));
}

bool CFlacDecoder::Ended() const {
    return m_phase == Phase::Frames && m_decoder.get_state() == FLAC__STREAM_DECODER_END_OF_STREAM;
}

void CFlacDecoder::Append(const BYTE* input, size_t bytes) {
    // Bytes before the last complete frame are done with; those after it may be served again.
    const size_t done = m_phase == Phase::Metadata ? m_fifoPos : m_commitPos;
    if (done && done >= m_fifo.size() / 2) {
        m_fifo.erase(m_fifo.begin(), m_fifo.begin() + static_cast<std::ptrdiff_t>(done));
        m_fifoPos -= done;
        m_commitPos -= std::min(m_commitPos, done);
    }
    m_fifo.insert(m_fifo.end(), input, input + bytes);
}

// The library has taken everything up to its decode position for good.
void CFlacDecoder::Commit() {
    FLAC__uint64 position = m_handedOver;
    if (!m_decoder.get_decode_position(&position) || position > m_handedOver)
        position = m_handedOver;
    m_committed = position;
    m_commitPos = m_fifoPos - static_cast<size_t>(m_handedOver - position);
}

// Undoes a step that is made again, by a library that has forgotten what it read. Where the
// step failed (junk, a bad header, a frame that failed its CRC or could not be parsed), the
// next frame header behind the step's start is searched for here and the library set on it,
// so that which frames are found does not depend on what the library held (its own search
// goes back into its buffer, which follows the cut of the stream). A step in which the library
// filled a gap itself (blanking the frame after it) is made again from where it started, with
// no memory of the frame before the gap; the gap is filled here.
void CFlacDecoder::Undo(ULONG outBytes, const Timeline& timeline) {
    m_out.SetCount(outBytes);
    m_nextSample = timeline.next;
    m_lastFrameEnd = timeline.lastFrameEnd;
    m_pcmBytes = timeline.pcmBytes;
    m_lost = true;
    m_redoneAt = m_committed;
    if (m_redo == Redo::Failed) {
        m_seeking = true;
        MoveCommit(1);
    }
    m_redo = Redo::None;
    Rewind();
    m_retryAt = 0;
}

// Moves the library's next read (after Rewind) on by `bytes` of what the FIFO holds.
void CFlacDecoder::MoveCommit(size_t bytes) {
    bytes = std::min(bytes, m_fifo.size() - m_commitPos);
    m_commitPos += bytes;
    m_committed += bytes;
}

bool CFlacDecoder::SeekFrame(bool final) {
    const BYTE* held = m_fifo.data() + m_commitPos;
    const size_t count = m_fifo.size() - m_commitPos;
    // Only where a whole header can be seen (or the stream ends) is a position decided.
    const size_t decided = final ? count : count - std::min(count, kMaxFrameHeader);
    size_t at = 0;
    while (at < decided && !FrameHeaderAt(held + at, count - at))
        ++at;
    MoveCommit(at);
    Rewind();
    if (at == decided && !final) return false;
    m_seeking = false;
    return true;
}

// Undoes an attempt that ran dry: the library forgets what it read since the last complete
// frame, and the FIFO serves those bytes again.
void CFlacDecoder::Rewind() {
    m_fifoPos = m_commitPos;
    m_handedOver = m_committed;
    m_dry = false;
    if (!m_decoder.flush()) m_aborted = true;
}

bool CFlacDecoder::ReadMetadata() {
    while (!m_aborted) {
        if (m_skip) {
            size_t n = std::min(m_skip, Buffered());
            m_fifoPos += n;
            m_skip -= n;
            if (m_skip) return false;
        }
        const BYTE* p = m_fifo.data() + m_fifoPos;
        if (!m_markerSeen) {
            if (!m_tagPassed && m_searched == 0 && Buffered() >= 3 &&
                std::memcmp(p, "ID3", 3) == 0) {
                if (Buffered() < 10) return false;
                // Sync-safe size behind the 10-byte header, and a 10-byte footer when flagged.
                m_skip = 10 + (size_t(p[6] & 0x7F) << 21 | size_t(p[7] & 0x7F) << 14 |
                               size_t(p[8] & 0x7F) << 7 | size_t(p[9] & 0x7F));
                if (p[5] & 0x10) m_skip += 10;
                m_tagPassed = true; // a tag only in front of everything else
                continue;
            }
            if (!FindMarker()) return false;
            // The marker counts when a valid STREAMINFO follows it; else the search goes on.
            if (Buffered() < kMarkerBytes + kBlockHeaderBytes + kStreamInfoBytes) return false;
            const BYTE* block = m_fifo.data() + m_fifoPos + kMarkerBytes;
            if ((block[0] & 0x7F) != FLAC__METADATA_TYPE_STREAMINFO ||
                (size_t(block[1]) << 16 | size_t(block[2]) << 8 | block[3]) != kStreamInfoBytes ||
                !TakeStreamInfo(block + kBlockHeaderBytes)) {
                PassOver(1);
                continue;
            }
            // STREAMINFO is taken already: the next block follows it.
            m_lastBlockSeen = (block[0] & kLastBlockFlag) != 0;
            m_fifoPos += kMarkerBytes + kBlockHeaderBytes + kStreamInfoBytes;
            m_markerSeen = true;
            continue;
        }
        if (m_lastBlockSeen) return true;
        if (Buffered() < kBlockHeaderBytes) return false;
        const BYTE type = p[0] & 0x7F;
        const size_t length = size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
        const bool last = (p[0] & kLastBlockFlag) != 0;
        if (type == kInvalidBlockType) {
            GiveUp();
            return false;
        } else if (type == FLAC__METADATA_TYPE_VORBIS_COMMENT && length <= kMaxCommentBytes) {
            if (Buffered() < kBlockHeaderBytes + length) return false;
            TakeComment(p + kBlockHeaderBytes, length);
            m_fifoPos += kBlockHeaderBytes + length;
        } else {
            m_fifoPos += kBlockHeaderBytes;
            m_skip = length;
        }
        m_lastBlockSeen = last;
    }
    return false;
}

bool CFlacDecoder::FindMarker() {
    const BYTE* p = m_fifo.data() + m_fifoPos;
    const size_t n = Buffered();
    for (size_t i = 0; i + kMarkerBytes <= n; ++i)
        if (p[i] == 'f' && std::memcmp(p + i, "fLaC", kMarkerBytes) == 0) {
            PassOver(i);
            return !m_aborted;
        }
    // The last bytes may begin a marker that the next piece completes.
    PassOver(n >= kMarkerBytes ? n - (kMarkerBytes - 1) : 0);
    return false;
}

void CFlacDecoder::PassOver(size_t bytes) {
    m_fifoPos += bytes;
    m_searched += bytes;
    if (m_searched > kSearchLimit) GiveUp();
}

void CFlacDecoder::GiveUp() {
    m_aborted = true;
    // Nothing came out of it: it was no FLAC stream.
    if (m_pcmBytes == 0) m_noStream = true;
}

// The vendor string, then the comments, each a 32-bit length and "NAME=value".
void CFlacDecoder::TakeComment(const BYTE* block, size_t length) {
    if (length < 8) return;
    size_t at = 4 + size_t(Le32(block));
    if (at > length - 4) return;
    std::uint32_t count = Le32(block + at);
    at += 4;
    for (; count > 0 && length - at >= 4; --count) {
        const size_t size = Le32(block + at);
        at += 4;
        if (size > length - at) return;
        const DWORD mask = ParseMask(block + at, size);
        // A mask that names as many speakers as there are channels says where they play.
        if (mask && m_channels >= 2 && SpeakerCount(mask) == m_channels) m_channelMask = mask;
        at += size;
    }
}

bool CFlacDecoder::TakeStreamInfo(const BYTE* block) {
    std::memcpy(m_streamInfo, block, kStreamInfoBytes);
    const unsigned minBlock = Bits(block, 0, 16);
    m_maxBlock = Bits(block, 16, 16);
    m_maxFrame = Bits(block, 56, 24);
    const unsigned rate = Bits(block, 80, 20);
    const unsigned channels = Bits(block, 100, 3) + 1;
    const unsigned bits = Bits(block, 103, 5) + 1;
    m_totalSamples = std::uint64_t(Bits(block, 108, 4)) << 32 | Bits(block, 112, 32);
    if (rate == 0 || bits < FLAC__MIN_BITS_PER_SAMPLE || m_maxBlock < FLAC__MIN_BLOCK_SIZE ||
        minBlock > m_maxBlock)
        return false;
    m_sampleRate = static_cast<int>(rate);
    m_channels = static_cast<int>(channels);
    m_streamBits = static_cast<int>(bits);
    m_containerBits = static_cast<int>((bits + 7) / 8 * 8);
    // FLAC's channels of 3 to 8 come in WAVE order for its layouts.
    m_channelMask = FlacVorbisLayoutMask(m_channels);
    return true;
}

bool CFlacDecoder::StartLibrary() {
    // The library reads the marker and STREAMINFO alone; the other blocks were dropped.
    BYTE head[4 + kBlockHeaderBytes + kStreamInfoBytes] = {
        'f', 'L', 'a', 'C', kLastBlockFlag, 0, 0, kStreamInfoBytes};
    std::memcpy(head + 8, m_streamInfo, kStreamInfoBytes);
    m_fifo.insert(m_fifo.begin() + static_cast<std::ptrdiff_t>(m_fifoPos), head,
                  head + sizeof head);
    if (!m_decoder.process_until_end_of_metadata() ||
        m_decoder.get_state() != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC) {
        GiveUp();
        return false;
    }
    Commit();
    // The timeline starts at the first frame's place.
    m_lastFrameEnd = m_committed;
    return true;
}

size_t CFlacDecoder::WorstFrameBytes() const {
    // A verbatim frame: every channel's subframe header, wasted-bits field and samples (one
    // bit more for a side channel), which is the most an encoder ever writes; STREAMINFO's
    // own figure counts when it is larger.
    const size_t block = m_maxBlock;
    const size_t bits = static_cast<size_t>(m_streamBits);
    const size_t subframe = 1 + (bits + block * (bits + 1) + 7) / 8;
    return std::max<size_t>(m_maxFrame,
                            kFrameOverhead + static_cast<size_t>(m_channels) * subframe);
}

bool CFlacDecoder::EnoughForFrame() {
    // The library holds bytes of its own that it read ahead: those count as buffered too.
    FLAC__uint64 position = m_handedOver;
    if (!m_decoder.get_decode_position(&position) || position > m_handedOver)
        position = m_handedOver;
    return Buffered() + (m_handedOver - position) >= WorstFrameBytes();
}

void CFlacDecoder::DecodeFrames(bool final) {
    while (!m_aborted && !m_outFailed) {
        const FLAC__StreamDecoderState state = m_decoder.get_state();
        if (state != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC &&
            state != FLAC__STREAM_DECODER_READ_FRAME)
            break;
        if (m_out.Count() >= m_callBound) {
            m_more = final;
            break;
        }
        // After an attempt that ran dry, the next waits for twice the bytes, so that a long
        // frame arriving in small pieces is not parsed again for every piece.
        if (m_seeking && !SeekFrame(final)) break;
        if (!final && (!EnoughForFrame() || Buffered() < m_retryAt)) break;
        const std::uint64_t handed = m_handedOver;
        const ULONG out = m_out.Count();
        const Timeline timeline = {m_nextSample, m_lastFrameEnd, m_pcmBytes};
        FLAC__uint64 before = 0, after = 0;
        const bool hadPosition = m_decoder.get_decode_position(&before);
        m_stepWrites = 0;
        const bool ok = m_decoder.process_single();
        if (m_redo != Redo::None) {
            Undo(out, timeline);
            continue;
        }
        if (m_dry) {
            Rewind();
            m_retryAt = 2 * Buffered() + 1;
            break;
        }
        if (!ok) {
            m_aborted = true;
            break;
        }
        Commit();
        m_retryAt = 0;
        // A call that moved nothing (no bytes read, none decoded, no PCM) would repeat.
        const bool moved = m_handedOver != handed || m_out.Count() != out || !hadPosition ||
                           !m_decoder.get_decode_position(&after) || after != before;
        if (!moved) break;
    }
    // Frames lost at the very end: the silence up to STREAMINFO's length ends the stream.
    if (final && !m_aborted && !m_outFailed && Ended() && !AppendSilence(Gap(m_totalSamples)))
        m_outFailed = true;
}

size_t CFlacDecoder::Serve(FLAC__byte* buffer, size_t bytes) {
    // Reads end on the stream's own chunk boundaries and take a chunk only once it is whole
    // (the end of the stream excepted): the library's handling of damaged data depends on
    // how its reads are cut, so they must not follow the host's pieces.
    const size_t toBoundary = kReadChunk - static_cast<size_t>(m_handedOver % kReadChunk);
    if (!m_final && Buffered() < toBoundary) return 0;
    size_t n = std::min({bytes, Buffered(), toBoundary});
    std::memcpy(buffer, m_fifo.data() + m_fifoPos, n);
    m_fifoPos += n;
    m_handedOver += n;
    return n;
}

std::uint64_t CFlacDecoder::Gap(std::uint64_t sample) {
    if (!m_lost || sample <= m_nextSample || (m_totalSamples && sample > m_totalSamples)) return 0;
    // No more frames than the bytes passed over since the last frame could have held (a
    // damaged header can carry any number), and no more silence than one call may hold.
    FLAC__uint64 position = 0;
    if (!m_decoder.get_decode_position(&position) || position < m_lastFrameEnd) return 0;
    const std::uint64_t frames = (position - m_lastFrameEnd) / kMinFrameBytes + 1;
    const std::uint64_t gap = sample - m_nextSample;
    const std::uint64_t frameBytes = std::uint64_t(m_channels) * (m_containerBits / 8);
    return gap <= frames * m_maxBlock && gap * frameBytes <= kMaxGapBytes ? gap : 0;
}

bool CFlacDecoder::AppendSilence(std::uint64_t frames) {
    if (frames == 0) return true;
    const int bytes = m_containerBits / 8;
    const ULONGLONG size = ULONGLONG(frames) * ULONGLONG(m_channels) * ULONGLONG(bytes);
    BYTE* out =
        m_out.Count() + size <= kMaxOutputBytes ? m_out.Extend(static_cast<ULONG>(size)) : nullptr;
    if (!out) return false;
    // Unsigned 8-bit PCM is silent at 128.
    std::memset(out, bytes == 1 ? 0x80 : 0, static_cast<size_t>(size));
    m_pcmBytes += size;
    m_nextSample += frames;
    return true;
}

bool CFlacDecoder::Write(const FLAC__Frame* frame, const FLAC__int32* const buffer[]) {
    if (m_aborted || m_redo != Redo::None) return false;
    // The library fills a gap of lost frames itself, within the step that finds the frame
    // after it, and blanks that frame: such a step is undone (once per position).
    if (m_stepWrites++ > 0 && m_redoneAt != m_committed) {
        m_redo = Redo::Again;
        return false;
    }
    const FLAC__FrameHeader& h = frame->header;
    // Every frame of a stream has STREAMINFO's format; one that does not is left out, so
    // that a call's PCM always has the properties the decoder reports.
    if (int(h.sample_rate) != m_sampleRate || int(h.channels) != m_channels ||
        int(h.bits_per_sample) != m_streamBits) {
        m_lost = true;
        return true;
    }
    // The library turns a frame number into a sample number before it calls here.
    const std::uint64_t sample = h.number.sample_number;
    if (!AppendSilence(Gap(sample))) {
        m_outFailed = true;
        return false;
    }
    const int bytes = m_containerBits / 8;
    const int shift = m_containerBits - m_streamBits;
    const ULONGLONG size = ULONGLONG(h.blocksize) * h.channels * ULONGLONG(bytes);
    BYTE* out =
        m_out.Count() + size <= kMaxOutputBytes ? m_out.Extend(static_cast<ULONG>(size)) : nullptr;
    if (!out) {
        m_outFailed = true;
        return false;
    }
    switch (bytes) {
    case 1:
        Interleave<1>(out, buffer, h.channels, h.blocksize, shift);
        break;
    case 2:
        Interleave<2>(out, buffer, h.channels, h.blocksize, shift);
        break;
    case 3:
        Interleave<3>(out, buffer, h.channels, h.blocksize, shift);
        break;
    default:
        Interleave<4>(out, buffer, h.channels, h.blocksize, shift);
        break;
    }
    m_pcmBytes += size;
    m_nextSample = sample + h.blocksize;
    FLAC__uint64 position = 0;
    if (m_decoder.get_decode_position(&position)) m_lastFrameEnd = position;
    m_lost = false;
    return true;
}

void CFlacDecoder::OnError(FLAC__StreamDecoderErrorStatus) {
    // Junk, a bad header, a CRC mismatch or an unparseable frame: the frames lost before the
    // next one become silence, and the next one is searched for here (Undo).
    if (m_phase != Phase::Frames) return;
    m_lost = true;
    m_redo = Redo::Failed;
}

} // namespace FLAC_DECODER
