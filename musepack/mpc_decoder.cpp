#include "musepack/mpc_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "pcm/heap_block.h"

namespace MPC_DECODER {

using namespace MUSEPACK;

namespace {

// Versions 7 and 0x17: the valid samples of the last frame, behind it.
constexpr int kValidSampleBits = 11;
constexpr uint64_t kUnknownEnd = std::numeric_limits<uint64_t>::max();
// Room for 152 frames: the first block of the end-of-stream call.
constexpr ULONG kFinalBlockBytes = 0xABD00;
// The first block of a call is sized from the input up to this; it grows beyond on need.
constexpr ULONGLONG kMaxEstimateBytes = 16ull << 20;
// A block must stay countable in the converter's 32-bit byte counts.
constexpr ULONGLONG kMaxBlockBytes = 0x7FFF0000ull;

bool StartsStream(const BYTE* input, ULONG count) {
    return count >= 3 && std::memcmp(input, "MP+", 3) == 0;
}

// Where the next stream start ("MP+") lies; without one, the last bytes that may still begin
// one ("M" or "MP") are kept for the next call.
ULONG NextStreamStart(const BYTE* input, ULONG count) {
    for (ULONG i = 0; i + 3 <= count; ++i)
        if (input[i] == 'M' && std::memcmp(input + i, "MP+", 3) == 0) return i;
    if (count >= 2 && input[count - 2] == 'M' && input[count - 1] == 'P') return count - 2;
    return count >= 1 && input[count - 1] == 'M' ? count - 1 : count;
}

} // namespace

// The PCM of one call: the caller's buffer (a fixed bound) or a process-heap block that grows.
struct CMpcDecoder::Output {
    BYTE* data = nullptr;
    ULONG bytes = 0;
    ULONG capacity = 0;
    bool owned = false;

    Output(BYTE* callerBuffer, ULONG callerCapacity) {
        if (callerBuffer) {
            data = callerBuffer;
            capacity = callerCapacity;
        } else {
            owned = true;
        }
    }
    ~Output() {
        if (owned) PCM_CODEC::HeapRelease(data);
    }
    // An own block for the call; a failed allocation (here or in Room) throws std::bad_alloc,
    // so that the call fails with "Memory error.".
    void Allocate(ULONGLONG bytesWanted) {
        if (!owned) return;
        ULONGLONG size = std::min(bytesWanted, kMaxEstimateBytes);
        data = PCM_CODEC::HeapBlock(static_cast<SIZE_T>(size));
        capacity = static_cast<ULONG>(size);
    }
    // Room for `more` bytes, growing an own block when needed.
    bool Room(ULONG more) {
        ULONGLONG need = static_cast<ULONGLONG>(bytes) + more;
        if (need <= capacity) return true;
        if (!owned || need > kMaxBlockBytes) return false;
        ULONGLONG grown = std::min(std::max<ULONGLONG>(need, 2ull * capacity), kMaxBlockBytes);
        data = data ? PCM_CODEC::HeapGrow(data, static_cast<SIZE_T>(grown))
                    : PCM_CODEC::HeapBlock(static_cast<SIZE_T>(grown));
        capacity = static_cast<ULONG>(grown);
        return true;
    }
    void Deliver(BYTE** output, ULONG* outputBytes) {
        *outputBytes = bytes;
        if (!owned) return;
        if (bytes == 0) {
            PCM_CODEC::HeapRelease(data);
            data = nullptr;
        }
        *output = data;
        data = nullptr;
    }
};

// Little-endian 16-bit pairs; room was made before.
void CMpcDecoder::PutPcm(Output& out, const int16_t* pairs, uint64_t count) {
    BYTE* to = out.data + out.bytes;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(to, pairs, static_cast<size_t>(count) * 4);
    } else {
        for (uint64_t i = 0; i < 2 * count; ++i) {
            auto sample = static_cast<uint16_t>(pairs[i]);
            to[2 * i] = static_cast<BYTE>(sample & 0xFF);
            to[2 * i + 1] = static_cast<BYTE>(sample >> 8);
        }
    }
    out.bytes += static_cast<ULONG>(count) * 4;
}

CMpcDecoder::CMpcDecoder() {
    m_reader.Attach(m_ring, kRingBytes / 4 - 1);
    m_frame.Clear();
    for (CMpcSynthesisFilter& filter : m_synthesis)
        filter.Reset();
}

CMpcDecoder::~CMpcDecoder() = default;

bool CMpcDecoder::StartStream(const BYTE* input, ULONG count) {
    MpcStreamHeader header;
    bool accepted = ReadStreamHeader(input, count, header);
    if (StartsStream(input, count) && count > 10) m_sampleRate = header.SampleRate();
    // A max band beyond the 32 subbands would index past every band table.
    if (!accepted || header.maxBand >= kMpcBands) return false;
    m_header = header;
    m_sampleRate = header.SampleRate();
    m_bitrate = header.profile != 0 ? 128 : 0;
    // Replay gain is off and the output scale is 1, so the requantisation scale is 1.
    m_requant.InitRequantTables(header.maxBand, header.intensityStereo != 0, 1.0, header.version,
                                m_bitrate);
    m_layout.maxBand = m_requant.MaxBand();
    m_layout.midSide = header.midSide != 0;
    m_layout.intensityStereo = m_requant.IntensityStereo();
    m_layout.intensityStart = m_requant.IntensityStart();

    m_frame.Clear();
    std::memset(m_subbands, 0, sizeof(m_subbands));
    for (CMpcSynthesisFilter& filter : m_synthesis)
        filter.Reset();
    m_frames = 0;
    m_inTail = false;
    m_skip = kDelay;
    m_samplesOut = 0;

    m_loadedBytes = 0;
    m_streamBytes = 0;
    ULONG first = std::min(count, kChunkBytes);
    LoadChunk(input, first);
    LoadChunk(input + first, std::min(count - first, kChunkBytes));
    m_reader.Reset(kMpcHeaderBits);
    m_endBits = kUnknownEnd;
    m_open = true;
    return true;
}

void CMpcDecoder::LoadChunk(const BYTE* bytes, ULONG count) {
    uint32_t* words = m_ring + (m_loadedBytes % kRingBytes) / 4;
    BYTE chunk[kChunkBytes] = {};
    if (count) std::memcpy(chunk, bytes, count);
    for (ULONG i = 0; i < kChunkBytes / 4; ++i)
        words[i] = LoadWordLE(chunk + 4 * i);
    m_loadedBytes += kChunkBytes;
    m_streamBytes += count;
}

bool CMpcDecoder::NeedsChunk() const {
    return m_reader.Position() >= (m_loadedBytes - kChunkBytes) * 8;
}

void CMpcDecoder::LoadChunks(const BYTE* input, ULONG count, ULONG* consumed, bool final) {
    while (NeedsChunk()) {
        ULONG left = count - *consumed;
        if (left < kChunkBytes && !final) return;
        // At the end of the stream a short rest, or nothing, is loaded zero-filled, so that
        // what the ring held before is never read as part of a frame.
        ULONG take = std::min(left, kChunkBytes);
        LoadChunk(input + *consumed, take);
        *consumed += take;
    }
}

bool CMpcDecoder::LoadFrame(const BYTE* input, ULONG count, ULONG* consumed, bool final) {
    constexpr uint64_t kChunkBits = kChunkBytes * 8;
    const uint64_t start = m_reader.Position();
    // At least one chunk lies ahead of the reader here, so the length field is loaded.
    const uint64_t end = start + kMpcFrameLengthBits + m_reader.PeekBits(kMpcFrameLengthBits);
    // The chunk the frame starts in must stay in the ring until the frame is read.
    const uint64_t room = (start / kChunkBits + kRingBytes / kChunkBytes) * kChunkBits;
    if (end > room) return true; // no valid stream holds such a frame: the reader refuses it
    while (m_loadedBytes * 8 < end) {
        ULONG left = count - *consumed;
        if (left == 0 && final) return true; // the stream ends inside the frame
        if (left < kChunkBytes && !final) return false;
        ULONG take = std::min(left, kChunkBytes);
        LoadChunk(input + *consumed, take);
        *consumed += take;
    }
    return true;
}

uint64_t CMpcDecoder::TargetSamples(ULONG frames) const {
    // A gapless stream's tail frame, behind the last counted one, adds no samples of its own.
    if (m_header.frameCount != 0) frames = std::min<ULONG>(frames, m_header.frameCount);
    if (frames == 0) return 0;
    uint64_t all = static_cast<uint64_t>(frames) * kMpcFrameSamples;
    if (!m_header.gapless) return all - kDelay;
    // The last frame's valid samples count when the header's frame count was reached.
    int last = m_header.lastFrameSamples;
    bool known = m_header.frameCount == frames && last > 0 && last < kMpcFrameSamples;
    return known ? all - kMpcFrameSamples + static_cast<uint64_t>(last) : all;
}

void CMpcDecoder::Append(Output& out, int first) {
    uint64_t available = static_cast<uint64_t>(kMpcFrameSamples - first);
    if (m_header.frameCount != 0) {
        uint64_t target = TargetSamples(m_frames);
        available = std::min(available, target > m_samplesOut ? target - m_samplesOut : 0);
    }
    ULONG bytes = static_cast<ULONG>(available) * 4;
    if (bytes == 0 || !out.Room(bytes)) return;
    PutPcm(out, m_pcm + 2 * first, available);
    m_samplesOut += available;
}

CMpcDecoder::FrameResult CMpcDecoder::DecodeFrame() {
    uint64_t start = m_reader.Position();
    uint64_t limit = std::min(m_loadedBytes * 8, m_endBits);
    if (start + kMpcFrameLengthBits > limit) return FrameResult::End;
    uint32_t length = m_reader.ReadBits(kMpcFrameLengthBits);
    // A frame that runs past the data (the end of the stream, or more than the ring holds)
    // is not read: the ring would hand out stale bytes.
    if (start + kMpcFrameLengthBits + length > limit) return FrameResult::End;
    bool ok = m_header.version == kMpcVersionF7
                  ? ReadFrameF7(m_reader, m_layout, m_frame, m_noise)
                  : ReadFrameSV7(m_reader, m_layout, m_frame, m_noise);
    if (!ok || m_reader.Position() != start + kMpcFrameLengthBits + length) return FrameResult::End;
    m_requant.Requantize(m_frame, m_subbands);
    for (int ch = 0; ch < 2; ++ch)
        m_synthesis[ch].SynthesizeFrame(m_subbands[ch], m_pcm + ch, 2);
    ++m_frames;
    return FrameResult::Decoded;
}

void CMpcDecoder::Finish(Output& out) {
    m_open = false;
    uint64_t target = TargetSamples(m_frames);
    if (m_samplesOut >= target) return;
    // The filter still holds the last 481 samples of the signal: synthesise silence.
    std::memset(m_subbands, 0, sizeof(m_subbands));
    for (int ch = 0; ch < 2; ++ch)
        m_synthesis[ch].SynthesizeFrame(m_subbands[ch], m_pcm + ch, 2);
    uint64_t rest = std::min<uint64_t>(target - m_samplesOut, kDelay);
    ULONG bytes = static_cast<ULONG>(rest) * 4;
    if (!out.Room(bytes)) return;
    PutPcm(out, m_pcm, rest);
    m_samplesOut += rest;
}

bool CMpcDecoder::TailFrameNext() {
    if (m_inTail) return m_frames == m_header.frameCount; // skipped to, not yet decoded
    // After the counted frames, a gapless stream whose last frame reaches into the filter
    // banks' delay carries a tail frame: in versions 7 and 0x17 behind the 11-bit
    // valid-sample field, in our own version directly. Where a stream of ours holds none
    // (they were written without one once), the synthesis of silence stands in for it.
    bool wanted = m_header.gapless && m_frames == m_header.frameCount &&
                  m_samplesOut < TargetSamples(m_frames);
    if (!wanted) return false;
    if (m_header.version != kMpcVersionF7) m_reader.Skip(kValidSampleBits);
    m_inTail = true;
    return true;
}

void CMpcDecoder::DecodeFrames(const BYTE* input, ULONG count, ULONG* consumed, Output& out,
                               bool final) {
    while (m_open) {
        if (!out.Room(kFramePcmBytes)) break;
        if (m_header.frameCount != 0 && m_frames >= m_header.frameCount && !TailFrameNext()) {
            Finish(out);
            break;
        }
        LoadChunks(input, count, consumed, final);
        if (NeedsChunk() && !final) break;
        if (!LoadFrame(input, count, consumed, final)) break;
        if (DecodeFrame() == FrameResult::End) {
            Finish(out);
            break;
        }
        int first = m_skip;
        m_skip = 0;
        Append(out, first);
    }
}

bool CMpcDecoder::OpenStream(const BYTE* input, ULONG count, ULONG* consumed, bool final) {
    for (;;) {
        *consumed += NextStreamStart(input + *consumed, count - *consumed);
        const ULONG left = count - *consumed;
        if (left < 3 || (left < kStartBytes && !final)) {
            if (final) *consumed = count;
            return false;
        }
        const ULONG first = std::min(left, kStartBytes);
        if (StartStream(input + *consumed, first)) {
            *consumed += first;
            return true;
        }
        *consumed += 1; // a refused start: the next one may be a stream
    }
}

ULONG CMpcDecoder::Decode(const BYTE* input, BYTE** output, ULONG inputBytes, ULONG* outputBytes) {
    Output out(*output, *outputBytes);
    *outputBytes = 0;
    ULONG consumed = 0;
    bool allocated = false;
    // A stream that ends in this input may be followed by another one.
    while (consumed < inputBytes) {
        const bool opened = !m_open;
        if (opened && !OpenStream(input, inputBytes, &consumed, false)) break;
        if (!opened && inputBytes - consumed < kChunkBytes) break;
        if (!allocated) {
            int estimate = MulDiv(static_cast<int>(std::min<ULONG>(inputBytes, 0x7FFFFFFF)),
                                  m_sampleRate * 4, m_bitrate * 125);
            out.Allocate((static_cast<ULONGLONG>(estimate / 2304) + 2) * 11520 + 1024);
            allocated = true;
        }
        DecodeFrames(input, inputBytes, &consumed, out, false);
        if (m_open) break;
    }
    out.Deliver(output, outputBytes);
    return consumed;
}

ULONG CMpcDecoder::DecodeFinal(const BYTE* input, BYTE** output, ULONG inputBytes,
                               ULONG* outputBytes) {
    Output out(*output, *outputBytes);
    *outputBytes = 0;
    ULONG consumed = 0;
    bool allocated = false;
    while (m_open || consumed < inputBytes) {
        if (!m_open && !OpenStream(input, inputBytes, &consumed, true)) break;
        if (!allocated) out.Allocate(kFinalBlockBytes);
        allocated = true;
        m_endBits = (m_streamBytes + (inputBytes - consumed)) * 8;
        DecodeFrames(input, inputBytes, &consumed, out, true);
        if (m_open) break; // the caller's buffer is full
    }
    out.Deliver(output, outputBytes);
    return consumed;
}

} // namespace MPC_DECODER
