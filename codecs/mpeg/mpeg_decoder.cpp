#include "codecs/mpeg/mpeg_decoder.h"

#include <mpg123.h>

#include <cstring>
#include <mutex>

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

int CMpegDecoder::FindStart(const BYTE* input, int inputBytes) {
    if (m_presetRate != 0)
        m_analyzer.SetExpected(m_presetRate, m_presetChannels, m_presetLayer);
    else
        m_analyzer.SetExpected(0, 0, 0);
    return m_analyzer.FindFrameStart(input, inputBytes);
}

// Junk between frames: the next header of the stream's layer and rate whose successor fits.
int CMpegDecoder::Resync(const BYTE* input, int inputBytes) {
    m_analyzer.SetExpected(m_sampleRate, 0, m_layer);
    const int found = m_analyzer.FindFrameStart(input + 1, inputBytes - 1);
    return found >= inputBytes - 1 ? 0 : found + 1;
}

bool CMpegDecoder::Reserve(PcmBlock& block, int more, long long estimate) {
    if (block.bytes + static_cast<long long>(more) <= block.capacity) return true;
    long long wanted = block.data ? 2LL * block.capacity + more : estimate + more;
    if (wanted > kMaxBlockBytes) wanted = static_cast<long long>(block.bytes) + more;
    if (wanted > kMaxBlockBytes) return false;
    void* grown = block.data ? HeapReAlloc(GetProcessHeap(), 0, block.data, wanted)
                             : HeapAlloc(GetProcessHeap(), 0, wanted);
    if (!grown) return false;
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

// Searching: skips an ID3v2 tag at the very front and the junk before the first frame. Returns
// the offset where frames begin, or -(bytes consumed) - 1 when the call must end there.
int CMpegDecoder::SearchStart(const BYTE* input, int inputBytes) {
    const int skipped = SkipId3v2(input, inputBytes);
    if (skipped < 0) return -1;
    if (m_tagBytesLeft > 0) return -skipped - 1;
    const int rest = inputBytes - skipped;
    const int start = FindStart(input + skipped, rest);
    if (start == rest) return -skipped - 1;               // a candidate waits for its successor
    if (start >= rest - 4) return -(skipped + start) - 1; // all junk but the last four bytes
    return skipped + start;
}

// PCM for every frame in the input, estimated from the first frame's header.
long long CMpegDecoder::EstimatePcmBytes(const Header& first, int inputBytes) {
    const long long frames = inputBytes / first.GetFrameLength() + 1;
    const long long bytes = frames * first.GetSamplesPerFrame() * first.GetChannels() * 2;
    return bytes < kMaxEstimateBytes ? bytes : kMaxEstimateBytes;
}

int CMpegDecoder::DecodeFrames(const BYTE* input, int pos, int inputBytes, PcmBlock& block) {
    while (m_engine && pos <= inputBytes - 4) {
        const Header header(input + pos);
        if (!header.IsValid()) {
            const int skip = Resync(input + pos, inputBytes - pos);
            if (skip == 0) break;
            pos += skip;
            continue;
        }
        const int length = header.GetFrameLength();
        if (length > inputBytes - pos) break;
        if (block.bytes > 0 &&
            (header.GetSampleRate() != m_sampleRate || header.GetChannels() != m_channels))
            break; // PCM of a new format starts with the next call
        if (!Reserve(block, kMaxFramePcmBytes, EstimatePcmBytes(header, inputBytes - pos))) break;
        m_bitrate = header.GetBitrate();
        const int before = block.bytes;
        if (DecodeFrame(input + pos, length, block) && before == 0) {
            TakeFormat(header);
            m_searching = false;
        }
        pos += length;
    }
    return pos;
}

int CMpegDecoder::Decode(const BYTE* input, BYTE** output, int inputBytes, int* outputBytes) {
    *output = nullptr;
    *outputBytes = 0;
    if (!m_engine || !input || inputBytes <= 0) return 0;
    int pos = 0;
    if (m_searching) {
        pos = SearchStart(input, inputBytes);
        if (pos < 0) return -pos - 1;
    }
    PcmBlock block;
    pos = DecodeFrames(input, pos, inputBytes, block);
    if (block.bytes == 0 && block.data) {
        HeapFree(GetProcessHeap(), 0, block.data);
        block.data = nullptr;
    }
    *output = block.data;
    *outputBytes = block.bytes;
    return pos;
}

} // namespace MPEG_DECODER
