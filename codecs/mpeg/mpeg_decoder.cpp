#include "codecs/mpeg/mpeg_decoder.h"

#include <mpg123.h>

#include <cstring>
#include <mutex>
#include <new>

namespace MPEG_DECODER {

namespace {

// Largest PCM one frame decodes to: 1152 samples of two 16-bit channels.
constexpr int kMaxFramePcmBytes = 1152 * 2 * 2;
// The first block of a call is sized for the whole input up to this; it grows beyond on need.
constexpr long long kMaxEstimateBytes = 16LL << 20;
// A block must stay countable in the converter's 32-bit byte counts.
constexpr long long kMaxBlockBytes = 0x7FFF0000LL;

void InitLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

} // namespace

CMpegDecoder::CMpegDecoder() {
    InitLibraryOnce();
    OpenEngine();
}

CMpegDecoder::~CMpegDecoder() {
    CloseEngine();
}

void CMpegDecoder::SetExpected(int sampleRate, int channels, int layer) {
    m_presetRate = m_sampleRate = sampleRate;
    m_presetChannels = m_channels = channels;
    m_presetLayer = m_layer = layer;
}

bool CMpegDecoder::OpenEngine() {
    CloseEngine();
    int error = MPG123_OK;
    m_engine = mpg123_new(nullptr, &error);
    if (!m_engine) return false;
    // Whole frames go in, so the engine need not wait for the next header before it decodes
    // one; every frame's PCM comes out (no gapless trimming, no resampling), quietly.
    mpg123_param(m_engine, MPG123_FLAGS, MPG123_QUIET | MPG123_NO_READAHEAD, 0);
    mpg123_param(m_engine, MPG123_RESYNC_LIMIT, -1, 0);
    mpg123_format_none(m_engine);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(m_engine, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(m_engine) != MPG123_OK) {
        CloseEngine();
        return false;
    }
    return true;
}

void CMpegDecoder::CloseEngine() {
    if (!m_engine) return;
    mpg123_delete(m_engine);
    m_engine = nullptr;
}

bool CMpegDecoder::InitDecoder() {
    m_searching = true;
    m_resyncing = false;
    m_atStreamStart = true;
    m_tagBytesLeft = 0;
    m_version = 0;
    return OpenEngine();
}

void CMpegDecoder::Close() {
    CloseEngine();
    m_searching = false;
    m_layer = m_bitrate = m_channels = m_sampleRate = m_version = 0;
}

int CMpegDecoder::SkipId3v2(const BYTE* input, int inputBytes) {
    if (m_atStreamStart) {
        const long long tag = Id3v2TagLength(input, inputBytes);
        if (tag < 0) return -1;
        m_atStreamStart = false;
        m_tagBytesLeft = tag;
    }
    const int skip = m_tagBytesLeft < inputBytes ? static_cast<int>(m_tagBytesLeft) : inputBytes;
    m_tagBytesLeft -= skip;
    return skip;
}

CMpegDecoder::SyncPoint CMpegDecoder::FindStart(const BYTE* input, int inputBytes) {
    if (m_presetRate != 0)
        m_analyzer.SetExpected(m_presetRate, m_presetChannels, m_presetLayer);
    else
        m_analyzer.SetExpected(0, 0, 0);
    return m_analyzer.FindSync(input, inputBytes);
}

// Behind junk inside the stream: the next header of the stream's layer and rate whose
// successor fits. Until one is found the decoder stays resyncing, so that a candidate waiting
// for its successor is judged the same way when the next call starts with it.
CMpegDecoder::SyncPoint CMpegDecoder::Resync(const BYTE* input, int inputBytes) {
    m_analyzer.SetExpected(m_sampleRate, 0, m_layer);
    const SyncPoint point = m_analyzer.FindSync(input, inputBytes);
    m_resyncing = !point.found;
    return point;
}

bool CMpegDecoder::Reserve(PcmBlock& block, int more, long long estimate) {
    if (block.bytes + static_cast<long long>(more) <= block.capacity) return true;
    long long wanted = block.data ? 2LL * block.capacity + more : estimate + more;
    if (wanted > kMaxBlockBytes) wanted = static_cast<long long>(block.bytes) + more;
    if (wanted > kMaxBlockBytes) return false;
    void* grown = block.data ? HeapReAlloc(GetProcessHeap(), 0, block.data, wanted)
                             : HeapAlloc(GetProcessHeap(), 0, wanted);
    if (!grown) throw std::bad_alloc(); // the call fails with "Memory error."
    block.data = static_cast<BYTE*>(grown);
    block.capacity = static_cast<int>(wanted);
    return true;
}

// Feeds one whole frame and appends what the engine decodes from it. A frame the engine
// rejects yields nothing; the engine is set up afresh so the next frame decodes.
bool CMpegDecoder::DecodeFrame(const BYTE* frame, int length, PcmBlock& block) {
    bool produced = false;
    if (mpg123_feed(m_engine, frame, length) != MPG123_OK) return false;
    for (;;) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int result = mpg123_decode_frame(m_engine, &number, &audio, &bytes);
        if (result == MPG123_NEW_FORMAT) continue;
        if (result == MPG123_NEED_MORE) break;
        if (result != MPG123_OK) {
            OpenEngine();
            break;
        }
        if (bytes == 0 || !Reserve(block, static_cast<int>(bytes), 0)) continue;
        std::memcpy(block.data + block.bytes, audio, bytes);
        block.bytes += static_cast<int>(bytes);
        produced = true;
    }
    return produced;
}

void CMpegDecoder::TakeFormat(const Header& header) {
    m_layer = header.GetLayer();
    m_version = header.GetVersionIndex();
    m_sampleRate = header.GetSampleRate();
    m_channels = header.GetChannels();
}

bool CMpegDecoder::HasStreamFormat(const Header& header) const {
    return header.GetLayer() == m_layer && header.GetVersionIndex() == m_version &&
           header.GetSampleRate() == m_sampleRate && header.GetChannels() == m_channels;
}

// A frame whose format differs from the stream's is taken only when the frame after it
// confirms it, as a damaged header would not be: the successor must sit where the frame ends
// and have its version, layer and rate. A lone frame of the other channel mode between frames
// of the stream's own is decoded into the stream's channels.
CMpegDecoder::FrameFit CMpegDecoder::Classify(const BYTE* frame, int available) const {
    const Header header(frame);
    if (HasStreamFormat(header)) return FrameFit::Stream;
    const int length = header.GetFrameLength();
    if (length > available - 4) return FrameFit::Wait;
    const Header successor(frame + length);
    if (!CMpegAnalyzing::CanFollow(header, successor)) return FrameFit::Damaged;
    const bool channelsOnly = header.GetLayer() == m_layer &&
                              header.GetVersionIndex() == m_version &&
                              header.GetSampleRate() == m_sampleRate;
    if (channelsOnly && successor.GetChannels() == m_channels) return FrameFit::OtherChannels;
    return FrameFit::NewFormat;
}

// The PCM of the frame decoded last (from byte `from` of the block), of `frameChannels`, in the
// stream's channel count: a mono frame doubled, a stereo frame averaged.
void CMpegDecoder::FitChannels(PcmBlock& block, int from, int frameChannels) const {
    auto* pcm = reinterpret_cast<short*>(block.data + from);
    const int samples = (block.bytes - from) / 2;
    if (frameChannels == m_channels || samples <= 0) return;
    if (frameChannels == 1) {
        if (!Reserve(block, samples * 2, 0)) {
            block.bytes = from;
            return;
        }
        pcm = reinterpret_cast<short*>(block.data + from);
        for (int i = samples - 1; i >= 0; --i)
            pcm[2 * i] = pcm[2 * i + 1] = pcm[i];
        block.bytes += samples * 2;
        return;
    }
    for (int i = 0; i < samples / 2; ++i)
        pcm[i] = static_cast<short>((pcm[2 * i] + pcm[2 * i + 1]) / 2);
    block.bytes = from + samples / 2 * 2;
}

// Searching: skips an ID3v2 tag at the very front and the junk before the first frame.
CMpegDecoder::SyncPoint CMpegDecoder::SearchStart(const BYTE* input, int inputBytes) {
    const int skipped = SkipId3v2(input, inputBytes);
    if (skipped < 0) return {0, false};
    if (m_tagBytesLeft > 0) return {skipped, false};
    SyncPoint point = FindStart(input + skipped, inputBytes - skipped);
    point.offset += skipped;
    return point;
}

// PCM for every frame in the input, estimated from the first frame's header.
long long CMpegDecoder::EstimatePcmBytes(const Header& first, int inputBytes) {
    const long long frames = inputBytes / first.GetFrameLength() + 1;
    const long long bytes = frames * first.GetSamplesPerFrame() * first.GetChannels() * 2;
    return bytes < kMaxEstimateBytes ? bytes : kMaxEstimateBytes;
}

// Decodes the frame at `pos` (or skips it when it is damaged) and says where the next one is
// looked for; a step that stops ends the call there, unconsumed from its position on (the
// frame needs more input, or it starts a format of its own).
CMpegDecoder::Step CMpegDecoder::DecodeOne(const BYTE* input, int pos, int inputBytes,
                                           PcmBlock& block) {
    const Header header(input + pos);
    const int length = header.GetFrameLength();
    if (length > inputBytes - pos) return {pos, true};
    const FrameFit fit =
        m_searching ? FrameFit::NewFormat : Classify(input + pos, inputBytes - pos);
    if (fit == FrameFit::Wait) return {pos, true};
    if (fit == FrameFit::Damaged) {
        m_resyncing = true;
        return {pos + 1, false};
    }
    if (fit == FrameFit::NewFormat && block.bytes > 0) {
        m_stoppedAtChange = true;
        return {pos, true};
    }
    if (!Reserve(block, kMaxFramePcmBytes, EstimatePcmBytes(header, inputBytes - pos)))
        return {pos, true};
    m_bitrate = header.GetBitrate();
    const int before = block.bytes;
    if (DecodeFrame(input + pos, length, block)) {
        if (fit == FrameFit::NewFormat) {
            TakeFormat(header);
            m_searching = false;
        }
        FitChannels(block, before, header.GetChannels());
    }
    return {pos + length, false};
}

int CMpegDecoder::DecodeFrames(const BYTE* input, int pos, int inputBytes, PcmBlock& block) {
    while (m_engine && pos <= inputBytes - 4) {
        if (m_searching) {
            const SyncPoint start = SearchStart(input + pos, inputBytes - pos);
            pos += start.offset;
            if (!start.found) break;
        }
        if (m_resyncing || !Header(input + pos).IsValid()) {
            const SyncPoint next = Resync(input + pos, inputBytes - pos);
            pos += next.offset;
            if (!next.found) break;
        }
        const Step step = DecodeOne(input, pos, inputBytes, block);
        pos = step.next;
        if (step.stop) break;
    }
    return pos;
}

int CMpegDecoder::Decode(const BYTE* input, BYTE** output, int inputBytes, int* outputBytes) {
    *output = nullptr;
    *outputBytes = 0;
    m_stoppedAtChange = false;
    if (!m_engine || !input || inputBytes <= 0) return 0;
    PcmBlock block;
    int pos = 0;
    try {
        pos = DecodeFrames(input, 0, inputBytes, block);
    } catch (...) { // no memory for the PCM: the block goes, the call fails
        if (block.data) HeapFree(GetProcessHeap(), 0, block.data);
        throw;
    }
    if (block.bytes == 0 && block.data) {
        HeapFree(GetProcessHeap(), 0, block.data);
        block.data = nullptr;
    }
    *output = block.data;
    *outputBytes = block.bytes;
    return pos;
}

} // namespace MPEG_DECODER
