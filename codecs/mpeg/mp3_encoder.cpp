/*
 * Sets up a LAME stream from the converter's settings, feeds it 16-bit PCM and, for a finished VBR
 * stream, returns to the stored file to fill its first frame with the VBR header. A set-up copies
 * the settings into a Config, applies it to a new stream in a fixed order and reads back what the
 * engine settled on. Encode then codes whole chunks, Flush codes the remainder and ends the
 * stream, and WriteVbrHeader comes last, once the host has stored the output. The stream pointer
 * and the flushed flag enforce that order.
 */
#include "codecs/mpeg/mp3_encoder.h"

#include <lame/lame.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "codecs/mpeg/frame_sync.h"

namespace MP3_ENCODER {

namespace {

// LAME builds shared tables on its first set-up without a lock.
std::mutex& SetupLock() {
    static std::mutex lock;
    return lock;
}

// The engine reports to stderr by default; a host's streams stay clean.
void Silent(const char*, va_list) {}

constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 192000;

// Frames never exceed this (layer III, 320 kbit/s at 8000 Hz, padded).
constexpr size_t kMaxFrameBytes = 2880;

// The header is written by seeking back and overwriting, so pipes and devices are turned away
// before any byte is read from them.
bool IsRegularFile(FILE* file) {
    struct stat info {};
    return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

// Each byte is widened before its shift, so a top byte of 0x80 or more does not run into the sign
// bit of an int. The bytes 10 00 01 00 (hex) give 0x00010010, or 65552.
DWORD Little32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
           static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24;
}

// The payload of the data chunk of a RIFF WAVE file (the stream a host wrapped in WAVE), or -1
// when the file has none.
long long WaveDataStart(FILE* file) {
    // The first chunk follows the 12 bytes of "RIFF", the file size and "WAVE".
    long long at = 12;
    BYTE chunk[8];
    while (fseeko(file, at, SEEK_SET) == 0 && std::fread(chunk, 1, 8, file) == 8) {
        if (std::memcmp(chunk, "data", 4) == 0) return at + 8;
        const DWORD size = Little32(chunk + 4);
        // Chunks are padded to an even length, which their size field leaves out. A 16-byte chunk
        // at 12 puts the next one at 36; with 17 bytes it would be 38. The 64-bit sum holds sizes
        // near 4 GB, and since each step moves at least 8 bytes on, the walk ends at the end of
        // the file.
        at += 8 + static_cast<long long>(size) + (size & 1);
    }
    return -1;
}

// Where the stream starts: after an ID3v2 tag at the front of the file, or inside the data
// chunk of a WAVE file; -1 when a WAVE file has no data chunk.
long long AudioStart(FILE* file) {
    BYTE head[12] = {};
    std::rewind(file);
    const size_t got = std::fread(head, 1, sizeof head, file);
    if (got == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
        std::memcmp(head + 8, "WAVE", 4) == 0)
        return WaveDataStart(file);
    // A file shorter than 12 bytes passes the count really read. A tag length of zero or below
    // means the stream is taken to start at byte 0.
    const long long tag = MPEG_DECODER::Id3v2TagLength(head, static_cast<int>(got));
    return tag > 0 ? tag : 0;
}

// The placeholder the engine reserved holds the tag frame's header and nothing else; any other
// bytes there mean the file is not (or no longer) the stream this encoder wrote.
// A frame is identified by its sync, version, layer, protection, bitrate, rate, padding and
// channel mode; the mode extension (the low bits of the mode byte's upper half) is the
// engine's choice per frame, and the tag frame of a joint-stereo stream may carry another.
bool SameFrameHeader(const BYTE* a, const BYTE* b) {
    // With these two bits masked out, mode bytes 0x64 and 0x44 both become 0x44 and count as the
    // same header.
    constexpr BYTE kModeExtension = 0x30;
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] &&
           (a[3] & ~kModeExtension) == (b[3] & ~kModeExtension);
}

bool HoldsPlaceholder(const std::vector<BYTE>& found, const BYTE* tag, size_t bytes) {
    // The size is compared first: a file that ends early gives fewer bytes, perhaps not even the
    // four that the header comparison reads.
    if (found.size() != bytes || !SameFrameHeader(found.data(), tag)) return false;
    const MPEG_DECODER::CMpegAnalyzing::CFrameHeader header(found.data());
    if (!header.IsValid() || header.GetLayer() != 3) return false;
    // Everything behind the 4-byte header must be zero. A frame with audio fails here, and so does
    // a tag frame that was already filled in.
    for (size_t i = 4; i < bytes; ++i)
        if (found[i] != 0) return false;
    return true;
}

int RewriteFirstFrame(FILE* file, const BYTE* tag, size_t bytes) {
    if (!IsRegularFile(file)) return CMp3Encoder::kVbrHeaderNotThisStream;
    const long long start = AudioStart(file);
    std::vector<BYTE> found(bytes);
    if (start < 0 || fseeko(file, start, SEEK_SET) != 0)
        return CMp3Encoder::kVbrHeaderNotThisStream;
    // Shrinking to the count really read lets the size check in HoldsPlaceholder catch a short
    // file.
    found.resize(std::fread(found.data(), 1, bytes, file));
    if (!HoldsPlaceholder(found, tag, bytes)) return CMp3Encoder::kVbrHeaderNotThisStream;
    // C requires a seek between reading and writing the same stream, and this one also returns to
    // the frame's first byte. The flush brings out write errors while they can still be reported.
    if (fseeko(file, start, SEEK_SET) != 0 || std::fwrite(tag, 1, bytes, file) != bytes ||
        std::fflush(file) != 0)
        return CMp3Encoder::kVbrHeaderCannotOpen;
    return CMp3Encoder::kVbrHeaderWritten;
}

} // namespace

// The settings translated into the engine's terms, so that the Apply methods need not know
// Mp3Settings.
struct CMp3Encoder::Config {
    int sampleRate = 0;
    // An index into the mode table of ApplyChannels; 4 lies outside it and leaves the choice to
    // the engine.
    int mode = 0;
    int bitrate = 0;
    int maxBitrate = 0;
    // Nonzero only for coding method 4, where maxBitrate is 0 in turn.
    int abrBitrate = 0;
    int vbrMethod = -1;
    bool vbr = false;
    int vbrQuality = 0;
    int preset = 0;
    bool crc = false;
    bool writeVbrHeader = false;
    bool noReservoir = false;
    bool noShortBlocks = false;
    bool strictIso = false;
    bool enforceMinimum = false;
    int emphasis = 0;
    int lowpass = -1;
    int highpass = -1;
    int lowpassWidth = 0;
    int highpassWidth = 0;
    int athMode = 0;
    int quality = 0;
};

CMp3Encoder::CMp3Encoder() = default;

CMp3Encoder::~CMp3Encoder() {
    CloseStream();
}

int CMp3Encoder::MaxOutputBytes(int pcmBytes) {
    const long long samples = pcmBytes > 0 ? pcmBytes / 2 : 0;
    // One chunk of 1152 stereo samples is 4608 bytes or 2304 samples: 2304 * 5 / 4 + 7200 = 10080.
    // The sum is made in 64 bits, and its result fits an int even for the largest pcmBytes.
    return static_cast<int>(samples * 5 / 4 + 7200);
}

// Delay, padding, frame count, coded rate and bitrate are left alone, so their getters still
// answer after the stream is gone. Clearing the flushed flag lets the next stream take PCM.
void CMp3Encoder::CloseStream() {
    if (m_stream) lame_close(m_stream);
    m_stream = nullptr;
    m_flushed = false;
}

CMp3Encoder::Config CMp3Encoder::BuildConfig(Mp3Settings& settings) {
    Config c;
    c.sampleRate = settings.SampleRate;
    if (settings.Channels == 1) {
        c.mode = 3;
    } else if (settings.Channels == 2) {
        // Indexed by TypeStereo 1 to 4: stereo, joint stereo, engine's choice, dual channel. Entry
        // 0 just fills the gap, and a type out of range becomes plain stereo.
        static const int kStereoModes[5] = {0, 0, 1, 4, 2};
        const LONG type = settings.TypeStereo;
        c.mode = type >= 1 && type <= 4 ? kStereoModes[type] : 0;
    }
    const bool abr = settings.VbrCodingMethod == 4;
    // Bitrate serves as the minimum in average-bitrate coding, so it may not exceed the mean. With
    // Bitrate 128 and AbrBitrate 96 it drops to 8, and the caller's settings change with it.
    if (abr && settings.Bitrate > settings.AbrBitrate) settings.Bitrate = 8;
    c.bitrate = settings.Bitrate;
    c.maxBitrate = abr ? 0 : settings.VbrBitrate;
    c.abrBitrate = abr ? settings.AbrBitrate : 0;
    c.vbrMethod = settings.VbrCodingMethod;
    c.vbr = settings.VbrCodingMethod >= 0;
    c.vbrQuality = settings.VbrQuality;
    c.preset = settings.Preset > 0 ? settings.Preset : 0;
    c.crc = settings.ErrorProtection != 0;
    c.writeVbrHeader = settings.WritingVBRHeader != 0;
    c.noReservoir = settings.NoBitReservoir != 0;
    c.noShortBlocks = settings.NoShortBlocks != 0;
    c.strictIso = settings.StrictISOCompliance != 0;
    c.enforceMinimum = settings.StrictlyEnforceMinBitrate != 0;
    c.emphasis = settings.Emphasis;
    c.lowpass = settings.LowPassFrequency;
    c.highpass = settings.HighPassFrequency;
    c.lowpassWidth = settings.LowPassWidth;
    c.highpassWidth = settings.HighPassWidth;
    c.athMode = settings.ATHControlMode & 0xFFFF;
    c.quality = settings.EncoderQuality & 0xFFFF;
    return c;
}

bool CMp3Encoder::InitEncoder(Mp3Settings& settings) {
    // This runs before the rate check, so Bitrate may be written back even when the set-up is then
    // refused.
    const Config config = BuildConfig(settings);
    // The earlier stream ends here whether or not the new one succeeds, and a VBR header still
    // waiting to be written goes with it.
    CloseStream();
    m_outputRate = m_bitrate = 0;
    // Below the lowest MPEG rate the engine would upsample, so that one chunk codes to more
    // frames than its output bound allows; far above, its resampler has nothing sensible to do.
    if (config.sampleRate < kMinSampleRate || config.sampleRate > kMaxSampleRate) return false;
    return InitStream(config) == 0;
}

void CMp3Encoder::ApplyChannels(const Config& c) {
    static const MPEG_mode kModes[4] = {STEREO, JOINT_STEREO, DUAL_CHANNEL, MONO};
    if (c.mode < 0 || c.mode > 3) return; // the engine picks the mode for two channels
    lame_set_mode(m_stream, kModes[c.mode]);
    lame_set_num_channels(m_stream, c.mode == 3 ? 1 : 2);
}

void CMp3Encoder::ApplyBitrates(const Config& c) {
    lame_set_brate(m_stream, c.bitrate);
    // From 320 kbit/s up the reservoir is off whatever NoBitReservoir says; ApplyFlags can turn it
    // off too but does not turn it on again.
    if (c.bitrate >= 320) lame_set_disable_reservoir(m_stream, 1);
    // The same bitrate is the lower limit for VBR. A zero here or in the maximum leaves the
    // engine's own limit in place.
    if (c.bitrate != 0) lame_set_VBR_min_bitrate_kbps(m_stream, c.bitrate);
    if (c.maxBitrate != 0) lame_set_VBR_max_bitrate_kbps(m_stream, c.maxBitrate);
}

void CMp3Encoder::ApplyVbr(const Config& c) {
    if (!c.vbr) {
        lame_set_VBR(m_stream, vbr_off);
        return;
    }
    if (c.abrBitrate != 0 && c.vbrMethod == 4) {
        std::uint32_t mean = (static_cast<std::uint32_t>(c.abrBitrate) * 1000u + 500u) / 1000u;
        // The mean is held within 8 to 320 kbit/s: 400 becomes 320 and 4 becomes 8.
        mean = mean < 8 ? 8 : (mean > 320 ? 320 : mean);
        lame_set_VBR_mean_bitrate_kbps(m_stream, static_cast<int>(mean));
    } else {
        // This stays in force for methods above 4, which match none of the cases below.
        lame_set_VBR(m_stream, vbr_rh);
        if (c.vbrQuality >= 0 && c.vbrQuality <= 9) lame_set_VBR_q(m_stream, c.vbrQuality);
    }
    if (c.vbrMethod == 0 || c.vbrMethod == 1)
        lame_set_VBR(m_stream, vbr_rh);
    else if (c.vbrMethod == 2 || c.vbrMethod == 3)
        lame_set_VBR(m_stream, vbr_mtrh);
    else if (c.vbrMethod == 4)
        lame_set_VBR(m_stream, vbr_abr);
    lame_set_bWriteVbrTag(m_stream, c.writeVbrHeader ? 1 : 0);
}

// A number without a row changes nothing. That includes 0, which BuildConfig also uses for
// negative presets.
void CMp3Encoder::PresetOptions(int preset) {
    struct Row {
        int number;
        bool mono;
        int enginePreset; // 0: none
        int quality;      // -1: unchanged
    };
    static const Row kRows[] = {
        {1, false, 0, 9},        {2, false, 0, 2},        {3, true, 56, -1},
        {5000, true, 56, -1},    {4, false, 1000, -1},    {5, false, 0, 0},
        {6, false, 1001, -1},    {7, false, 1004, -1},    {9, false, 1005, -1},
        {13, false, 1006, -1},   {14, false, 1007, -1},   {1000, true, 16, -1},
        {2000, true, 24, -1},    {3000, true, 40, -1},    {4000, false, 112, -1},
        {6000, false, 112, -1},  {7000, false, 112, -1},  {8000, false, 160, -1},
        {9000, false, 192, -1},  {10000, false, 256, -1}, {12000, false, 1002, -1},
        {13000, false, 1003, -1}};
    for (const Row& row : kRows) {
        if (row.number != preset) continue;
        if (row.mono) lame_set_mode(m_stream, MONO);
        if (row.enginePreset != 0) lame_set_preset(m_stream, row.enginePreset);
        if (row.quality >= 0) lame_set_quality(m_stream, row.quality);
        return;
    }
}

void CMp3Encoder::ApplyFilters(const Config& c) {
    // A preset may have chosen its own filters, so both are switched off before the settings are
    // applied. This must therefore run after PresetOptions.
    lame_set_lowpassfreq(m_stream, -1);
    lame_set_highpassfreq(m_stream, -1);
    if (c.lowpass >= 0) {
        lame_set_lowpassfreq(m_stream, c.lowpass);
        lame_set_lowpasswidth(m_stream, c.lowpassWidth);
    }
    if (c.highpass >= 0) {
        lame_set_highpassfreq(m_stream, c.highpass);
        lame_set_highpasswidth(m_stream, c.highpassWidth);
    }
}

// The engine takes booleans only as 0 or 1.
void CMp3Encoder::ApplyFlags(const Config& c) {
    if (c.athMode == 1)
        lame_set_ATHonly(m_stream, 1);
    else if (c.athMode == 2)
        lame_set_noATH(m_stream, 1);
    else if (c.athMode == 3)
        lame_set_ATHshort(m_stream, 1);
    // The header's emphasis codes are 0, 1 and 3, with 2 reserved, so a setting of 2 becomes 3 and
    // an unknown value means none.
    lame_set_emphasis(m_stream, c.emphasis == 1 ? 1 : (c.emphasis == 2 ? 3 : 0));
    lame_set_no_short_blocks(m_stream, c.noShortBlocks ? 1 : 0);
    lame_set_VBR_hard_min(m_stream, c.enforceMinimum ? 1 : 0);
    lame_set_error_protection(m_stream, c.crc ? 1 : 0);
    lame_set_extension(m_stream, 0);
    lame_set_copyright(m_stream, 0);
    lame_set_original(m_stream, 0);
    lame_set_strict_ISO(m_stream, c.strictIso ? 1 : 0);
    if (c.noReservoir) lame_set_disable_reservoir(m_stream, 1);
}

int CMp3Encoder::InitStream(const Config& c) {
    // Held to the end of the method, because lame_init_params is part of the set-up that must not
    // run in two threads at once.
    std::lock_guard<std::mutex> guard(SetupLock());
    m_stream = lame_init();
    if (!m_stream) return -1;
    lame_set_errorf(m_stream, Silent);
    lame_set_debugf(m_stream, Silent);
    lame_set_msgf(m_stream, Silent);
    lame_set_in_samplerate(m_stream, c.sampleRate);
    lame_set_bWriteVbrTag(m_stream, 0);
    ApplyChannels(c);
    ApplyBitrates(c);
    ApplyVbr(c);
    PresetOptions(c.preset);
    lame_set_quality(m_stream, c.quality & 0xFF);
    ApplyFilters(c);
    ApplyFlags(c);
    // A preset may switch the engine to VBR: the header is written whenever it codes VBR.
    lame_set_bWriteVbrTag(m_stream, c.writeVbrHeader && lame_get_VBR(m_stream) != vbr_off);
    const int result = lame_init_params(m_stream);
    if (result != 0) {
        CloseStream();
        return result;
    }
    // These are read back after lame_init_params since the engine may change what it was asked
    // for. The channel count is that of the input PCM, which can stay at two while a mono preset
    // codes one.
    m_channels = lame_get_num_channels(m_stream);
    m_samplesPerChunk = m_channels * lame_get_framesize(m_stream);
    m_writeVbrTag = lame_get_bWriteVbrTag(m_stream) != 0 && lame_get_VBR(m_stream) != vbr_off;
    m_outputRate = lame_get_out_samplerate(m_stream);
    m_bitrate = lame_get_VBR(m_stream) == vbr_abr ? lame_get_VBR_mean_bitrate_kbps(m_stream)
                                                  : lame_get_brate(m_stream);
    return 0;
}

int CMp3Encoder::EncodeChunk(const short* pcm, int samples, BYTE* out, int capacity) {
    const int perChannel = samples / m_channels;
    short* input = const_cast<short*>(pcm); // the engine only reads it
    // The interleaved call reads two samples per step, so mono must use the call with separate
    // channels, which gets the same buffer for both.
    const int bytes =
        m_channels == 1
            ? lame_encode_buffer(m_stream, input, input, perChannel, out, capacity)
            : lame_encode_buffer_interleaved(m_stream, input, perChannel, out, capacity);
    return bytes < 0 ? -1 : bytes;
}

int CMp3Encoder::Encode(const short* pcm, BYTE* out, int inBytes, int* outBytes, int capacity) {
    *outBytes = 0;
    if (!m_stream || m_flushed || !pcm || !out || inBytes <= 0) return 0;
    const int total = inBytes / 2;
    // Each chunk needs this much free room before it is coded, however few bytes it yields. For
    // 1152 stereo samples that is 10080, so a smaller output area consumes nothing.
    const int worst = MaxOutputBytes(m_samplesPerChunk * 2);
    int consumed = 0;
    while (total - consumed >= m_samplesPerChunk && capacity - *outBytes >= worst) {
        const int bytes =
            EncodeChunk(pcm + consumed, m_samplesPerChunk, out + *outBytes, capacity - *outBytes);
        // The failed chunk is not counted as consumed, while the chunks before it are still
        // reported.
        if (bytes < 0) break;
        *outBytes += bytes;
        consumed += m_samplesPerChunk;
    }
    // With chunks of 2304 samples, 10000 input bytes give two chunks and a return of 9216. The
    // caller keeps the other 784 bytes for the next call or for Flush.
    return consumed * 2;
}

bool CMp3Encoder::Flush(const short* rest, int restBytes, BYTE* out, int capacity, int* outBytes) {
    *outBytes = 0;
    // With nothing left to end this succeeds and writes nothing, so it may be called again after a
    // finished stream.
    if (!out || !m_stream || m_flushed) return true;
    // Cut to whole sample frames: 11 stereo bytes hold 5 samples, of which 4 are coded.
    const int samples = rest && restBytes > 0 ? restBytes / 2 / m_channels * m_channels : 0;
    if (samples > 0) {
        // Checked before any sample is coded, so the caller can repeat the call with a larger
        // area.
        if (capacity < MaxOutputBytes(samples * 2)) return false;
        const int bytes = EncodeChunk(rest, samples, out, capacity);
        if (bytes < 0) return false;
        *outBytes = bytes;
    }
    return DeinitStream(out, capacity, outBytes);
}

bool CMp3Encoder::DeinitStream(BYTE* out, int capacity, int* outBytes) {
    const int bytes = lame_encode_flush(m_stream, out + *outBytes, capacity - *outBytes);
    if (bytes < 0) return false;
    *outBytes += bytes;
    m_flushed = true;
    // Saved now because the stream may close just below; the getters fall back on these copies.
    m_delay = lame_get_encoder_delay(m_stream);
    m_padding = lame_get_encoder_padding(m_stream);
    m_frames = lame_get_frameNum(m_stream);
    // A stream with a header to write stays open, as LAME builds the tag frame from its state. The
    // flushed flag keeps further PCM out of it meanwhile.
    if (!m_writeVbrTag) CloseStream();
    return true;
}

int CMp3Encoder::WriteVbrHeader(const char* path) {
    if (!path || !m_stream || !m_flushed || !m_writeVbrTag) return kVbrHeaderNothingToWrite;
    const int result = WriteVbrHeaderToFile(path);
    // Closed only on success, so after a wrong path or a file that cannot be opened the host can
    // call again.
    if (result == kVbrHeaderWritten) CloseStream();
    return result;
}

int CMp3Encoder::WriteVbrHeaderToFile(const char* path) {
    BYTE tag[kMaxFrameBytes];
    const size_t bytes = lame_get_lametag_frame(m_stream, tag, sizeof tag);
    // LAME returns 0 when it has no tag and the needed size when the buffer is too small. The
    // lower limit guarantees the four header bytes that are compared later.
    if (bytes < 4 || bytes > sizeof tag) return kVbrHeaderNothingToWrite;
    // This mode keeps the contents and does not create a missing file.
    FILE* file = std::fopen(path, "rb+");
    if (!file) return kVbrHeaderCannotOpen;
    const int result = RewriteFirstFrame(file, tag, bytes);
    // Closing can still fail to store data, so a failure there overrides the result.
    return std::fclose(file) == 0 ? result : kVbrHeaderCannotOpen;
}

// Falls to 0 once the stream closes, which Flush may do, so a caller that needs the count must
// read it before flushing.
int CMp3Encoder::GetInputChannels() const {
    return m_stream ? lame_get_num_channels(m_stream) : 0;
}

int CMp3Encoder::GetInputSampleRate() const {
    return m_stream ? lame_get_in_samplerate(m_stream) : 0;
}

int CMp3Encoder::GetOutputSampleRate() const {
    return m_stream ? lame_get_out_samplerate(m_stream) : 0;
}

int CMp3Encoder::GetEncoderDelay() const {
    return m_stream ? lame_get_encoder_delay(m_stream) : m_delay;
}

int CMp3Encoder::GetEncoderPadding() const {
    return m_stream ? lame_get_encoder_padding(m_stream) : m_padding;
}

int CMp3Encoder::GetFrameCount() const {
    return m_stream ? lame_get_frameNum(m_stream) : m_frames;
}

} // namespace MP3_ENCODER
