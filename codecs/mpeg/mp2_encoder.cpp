#include "codecs/mpeg/mp2_encoder.h"

#include <twolame.h>

#include <algorithm>
#include <iterator>

namespace {

constexpr int kFrameSamplesPerChannel = TWOLAME_SAMPLES_PER_FRAME;
// The energy level a frame's ancillary bytes can carry.
constexpr int kPeakLimit = 0x7FF0;

// 0 when the rate is not one of layer II's six; else MPEG-1 (1) or MPEG-2 (2).
int VersionForRate(int rate) {
    switch (rate) {
    case 32000:
    case 44100:
    case 48000:
        return 1;
    case 16000:
    case 22050:
    case 24000:
        return 2;
    default:
        return 0;
    }
}

// The bitrates twolame takes, checked before it is asked: it prints a line on stderr for each
// one it refuses. Layer II has one table per version; MPEG-1 at a constant rate also bars the
// top four from mono and 32, 48, 56 and 80 kbit/s from two channels. A negative bitrate keeps
// the engine's default.
bool BitrateAllowed(int version, int mode, int kbps, bool vbr) {
    static constexpr int kMpeg1[] = {32,  48,  56,  64,  80,  96,  112,
                                     128, 160, 192, 224, 256, 320, 384};
    static constexpr int kMpeg2[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    if (kbps < 0) return true;
    const int* table = version == 1 ? kMpeg1 : kMpeg2;
    if (std::find(table, table + std::size(kMpeg1), kbps) == table + std::size(kMpeg1))
        return false;
    if (version != 1 || vbr) return true;
    if (mode == 3) return kbps < 224;
    return kbps != 32 && kbps != 48 && kbps != 56 && kbps != 80;
}

Mp2Options BuildOptions(int sampleRate, int mode, int bitrate, int ancillary) {
    Mp2Options options;
    options.sampleRate = sampleRate;
    options.mode = mode;
    options.bitrate = bitrate;
    options.energyLevels = ancillary;
    options.noPadding = ancillary;
    return options;
}

// twolame's model 3 (its tuned rewrite of model 1, and its own default) serves the record's
// model 2: the original model 2 prints a line on stderr at its first frame whatever the
// verbosity (a component must neither print nor repoint the C library's streams to hide it),
// and the rewrite of model 2 (model 4) takes every bit from the last hundreds of samples
// before the signal stops (the end of a stream among them), as though it judged the frame by
// the silence after it.
int EngineModel(int model) {
    return model == 2 ? 3 : model;
}

bool Configure(twolame_options* encoder, const Mp2Options& o, int version) {
    const int channels = o.mode == 3 ? 1 : 2;
    int failed = twolame_set_verbosity(encoder, 0);
    failed |= twolame_set_version(encoder, version == 1 ? TWOLAME_MPEG1 : TWOLAME_MPEG2);
    failed |= twolame_set_mode(encoder, static_cast<TWOLAME_MPEG_mode>(o.mode));
    failed |= twolame_set_num_channels(encoder, channels);
    failed |= twolame_set_in_samplerate(encoder, o.sampleRate);
    failed |= twolame_set_out_samplerate(encoder, o.sampleRate);
    failed |= twolame_set_bitrate(encoder, o.bitrate);
    failed |= twolame_set_extension(encoder, o.extension);
    failed |= twolame_set_error_protection(encoder, o.errorProtection);
    failed |= twolame_set_copyright(encoder, o.copyright);
    failed |= twolame_set_original(encoder, o.original);
    failed |= twolame_set_emphasis(encoder, TWOLAME_EMPHASIS_N);
    failed |= twolame_set_VBR(encoder, o.vbr);
    failed |= twolame_set_psymodel(encoder, EngineModel(o.psychoModel));
    failed |= twolame_set_energy_levels(encoder, o.energyLevels != 0);
    failed |= twolame_set_padding(encoder, o.noPadding ? TWOLAME_PAD_NO : TWOLAME_PAD_ALL);
    return failed == 0;
}

} // namespace

CMp2Encoder::CMp2Encoder() = default;

CMp2Encoder::~CMp2Encoder() {
    Close();
}

void CMp2Encoder::Close() {
    if (m_encoder) twolame_close(&m_encoder);
    m_encoder = nullptr;
    m_frameCount = 0;
    m_samplesPerFrame = 0;
}

int CMp2Encoder::InitEncoder(int sampleRate, int mode, int bitrate, int ancillary) {
    Close();
    const int version = VersionForRate(sampleRate);
    if (version == 0) return kInitBadSampleRate;
    if (mode < 0 || mode > 3) return kInitRefused;
    m_options = BuildOptions(sampleRate, mode, bitrate, ancillary);
    if (!BitrateAllowed(version, mode, bitrate, m_options.vbr != 0)) return kInitRefused;
    m_encoder = twolame_init();
    if (!m_encoder) return kInitRefused;
    bool ready = Configure(m_encoder, m_options, version);
    if (ready) ready = twolame_init_params(m_encoder) == 0;
    if (!ready) {
        Close();
        return kInitRefused;
    }
    m_samplesPerFrame = mode == 3 ? kFrameSamplesPerChannel : 2 * kFrameSamplesPerChannel;
    return kInitOk;
}

int CMp2Encoder::Encode(const short* pcm, BYTE* out, int inBytes, int* outBytes, int capacity) {
    *outBytes = 0;
    if (!m_encoder || !pcm || !out || inBytes <= 0) return 0;
    const int total = inBytes / 2;
    int consumed = 0;
    while (total - consumed >= m_samplesPerFrame && capacity - *outBytes >= kMaxFrameBytes) {
        int frameBytes = 0;
        if (EncodeFrame(m_samplesPerFrame, pcm + consumed, out + *outBytes, capacity - *outBytes,
                        &frameBytes) != 0)
            break;
        *outBytes += frameBytes;
        consumed += m_samplesPerFrame;
    }
    return consumed * 2;
}

int CMp2Encoder::EncodeFrame(int samples, const short* pcm, BYTE* out, int capacity,
                             int* frameBytes) {
    *frameBytes = 0;
    if (!m_encoder || samples != m_samplesPerFrame) return 1;
    TrackPeaks(samples, pcm);
    const int bytes =
        twolame_encode_buffer_interleaved(m_encoder, pcm, kFrameSamplesPerChannel, out, capacity);
    if (bytes < 0) return 1;
    if (m_options.energyLevels) WriteEnergyLevels(out, bytes);
    ++m_frameCount;
    *frameBytes = bytes;
    return 0;
}

// The largest sample of each channel, by signed comparison from 0: a frame that never rises
// above 0 has peak 0.
void CMp2Encoder::TrackPeaks(int samples, const short* pcm) {
    m_leftPeak = m_rightPeak = 0;
    if (m_options.mode == 3) {
        for (int i = 0; i < samples; ++i)
            m_leftPeak = pcm[i] > m_leftPeak ? pcm[i] : m_leftPeak;
        return;
    }
    for (int i = 0; i + 1 < samples; i += 2) {
        m_leftPeak = pcm[i] > m_leftPeak ? pcm[i] : m_leftPeak;
        m_rightPeak = pcm[i + 1] > m_rightPeak ? pcm[i + 1] : m_rightPeak;
    }
}

// The frame ends with [right high, right low,] 0, left high, left low; twolame reserved
// these bytes and writes absolute peaks into them, replaced here by the limited signed ones.
void CMp2Encoder::WriteEnergyLevels(BYTE* frame, int frameBytes) const {
    const bool mono = m_options.mode == 3;
    const int count = mono ? 3 : 5;
    if (frameBytes < count) return;
    const int left = m_leftPeak < kPeakLimit ? m_leftPeak : kPeakLimit;
    const int right = m_rightPeak < kPeakLimit ? m_rightPeak : kPeakLimit;
    BYTE* end = frame + frameBytes;
    if (!mono) {
        end[-5] = static_cast<BYTE>(right >> 8);
        end[-4] = static_cast<BYTE>(right & 0xFF);
    }
    end[-3] = 0;
    end[-2] = static_cast<BYTE>(left >> 8);
    end[-1] = static_cast<BYTE>(left & 0xFF);
}
