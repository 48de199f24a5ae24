/*
 * Turns a quality into psychoacoustic parameters and drives the coding of 16-bit PCM into a
 * Musepack stream held in m_writer. InterpolateProfile blends two table rows into m_p, from which
 * InitEncoder derives the profile number, the model tables and the highest band before it writes
 * the stream header. EncodeFrame then takes PCM through the filterbank, the model, the allocation
 * and the quantiser into m_frame, and appends that to the writer. Sample history, filter state and
 * scale factor state pass from frame to frame, so a stream needs InitEncoder first, its frames in
 * order, then Finish once.
 */
#include "musepack/mpc_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "musepack/mpc_stream_header.h"

namespace MPC_ENCODER {

using namespace MUSEPACK;

namespace {

// The quality profile table, rows for the qualities 0 to 10.
struct ProfileRow {
    float shortBlockFactor;
    int lowBoostMode, athCurve, athSlope, athOffset;
    float tonalOffset, noiseOffset;
    int minSmr, athCeiling, bandwidth, temporalMasking, harmonicMode;
    float loudAthFactor;
    int msMode, scfTolerance, noiseShaping;
    float pnsThreshold;
};

constexpr ProfileRow kRows[11] = {
    {1e9f, 1, 3, 30, 30, 3, -1, 0, 106, 4820, 1, 1, 1, 3, 24, 6, 9.99f},
    {1e9f, 1, 3, 30, 24, 6, 0.5f, 0, 100, 7570, 1, 1, 1, 3, 20, 6, 8},
    {1e9f, 1, 4, 30, 18, 9, 2, 0, 94, 10300, 1, 1, 1, 4, 18, 6, 3},
    {50, 2, 4, 12, 12, 12, 3.5f, 0, 88, 13090, 1, 1, 1, 5, 15, 6, 1},
    {15, 2, 4, 6, 6, 15, 5, 0, 82, 15800, 1, 1, 1, 6, 10, 6, 0.25f},
    {5, 2, 5, 0, 0, 18, 6.5f, 1, 76, 22000, 1, 2, 1, 11, 9, 6, 0},
    {4, 2, 5, -6, -6, 21, 8, 2, 70, 24000, 1, 2, 1, 12, 7, 6, 0},
    {3, 2, 5, -12, -12, 24, 9.5f, 3, 64, 24000, 1, 2, 2, 13, 5, 6, 0},
    {2.8f, 2, 5, -18, -18, 27, 11, 4, 58, 24000, 1, 2, 4, 13, 4, 6, 0},
    {2.6f, 2, 5, -24, -24, 30, 12.5f, 5, 52, 24000, 1, 2, 8, 13, 4, 6, 0},
    {2.4f, 2, 5, -30, -30, 33, 14, 6, 46, 24000, 1, 2, 16, 15, 2, 6, 0},
};

// Indexed by msMode and added to the offsets in Qualifies, so that rows with different modes
// compare on one scale: quality 4 (mode 6) counts as 15 - 6 = 9, quality 5 (mode 11) as 18 + 1 =
// 19.
constexpr float kTonalAdjust[16] = {-6, -18, -15, -18, -12, -9, -6, 0, 0, 0, 1, 1, 1, 1, 0, 1};
constexpr float kNoiseAdjust[16] = {-3, -18, -15, -15, -9, -6, -3, 0, 0, 0, 0, 1, 1, 1, 0, 1};

// The braces fill MpcProfile by position, so its field order must stay that of this list; the
// integer columns need their casts because braces refuse a narrowing conversion.
MpcProfile FromRow(const ProfileRow& r) {
    return {r.shortBlockFactor,
            r.lowBoostMode,
            r.athCurve,
            static_cast<float>(r.athSlope),
            static_cast<float>(r.athOffset),
            r.tonalOffset,
            r.noiseOffset,
            static_cast<float>(r.minSmr),
            static_cast<float>(r.athCeiling),
            static_cast<float>(r.bandwidth),
            r.temporalMasking,
            r.harmonicMode,
            r.loudAthFactor,
            r.msMode,
            r.scfTolerance,
            r.noiseShaping,
            r.pnsThreshold};
}

float Lerp(float a, float b, float t) {
    return a * (1.0f - t) + b * t;
}

// True when p is at least as demanding as row R in each column compared; equality passes, so a
// whole quality qualifies for its own row.
bool Qualifies(const MpcProfile& R, const MpcProfile& p) {
    return R.shortBlockFactor >= p.shortBlockFactor && p.lowBoostMode >= R.lowBoostMode &&
           p.athCurve >= R.athCurve && R.athOffset >= p.athOffset && R.athCeiling >= p.athCeiling &&
           kTonalAdjust[R.msMode] + R.tonalOffset <= kTonalAdjust[p.msMode] + p.tonalOffset &&
           kNoiseAdjust[R.msMode] + R.noiseOffset <= kNoiseAdjust[p.msMode] + p.noiseOffset &&
           R.minSmr <= p.minSmr && R.bandwidth <= p.bandwidth &&
           p.temporalMasking >= R.temporalMasking && p.harmonicMode >= R.harmonicMode &&
           R.loudAthFactor >= p.loudAthFactor && R.pnsThreshold >= p.pnsThreshold;
}

// How far a parameter set lies from a row, for the fallback when no row qualifies.
float Distance(const MpcProfile& R, const MpcProfile& p) {
    return std::fabs(R.athOffset - p.athOffset) + std::fabs(R.tonalOffset - p.tonalOffset) +
           std::fabs(R.noiseOffset - p.noiseOffset) + std::fabs(R.athCeiling - p.athCeiling);
}

} // namespace

MpcProfile InterpolateProfile(float quality) {
    // NaN passes through clamp unchanged, and converting it to an index would be undefined, hence
    // the separate test.
    float q = std::isnan(quality) ? 0.0f : std::clamp(quality, 0.0f, 10.0f);
    int i = static_cast<int>(q);
    float t = q - static_cast<float>(i);
    const ProfileRow& a = kRows[i];
    // At quality 10 both rows are the last one and t is 0.
    const ProfileRow& b = kRows[std::min(i + 1, 10)];
    // Columns not blended below, minSmr among them, keep the lower row's value: quality 4.5 gets
    // bandwidth 18900 but still msMode 6.
    MpcProfile p = FromRow(a);
    p.shortBlockFactor = Lerp(a.shortBlockFactor, b.shortBlockFactor, t);
    p.athSlope = Lerp(static_cast<float>(a.athSlope), static_cast<float>(b.athSlope), t);
    p.athOffset = Lerp(static_cast<float>(a.athOffset), static_cast<float>(b.athOffset), t);
    p.tonalOffset = Lerp(a.tonalOffset, b.tonalOffset, t);
    p.noiseOffset = Lerp(a.noiseOffset, b.noiseOffset, t);
    p.athCeiling = Lerp(static_cast<float>(a.athCeiling), static_cast<float>(b.athCeiling), t);
    p.bandwidth = Lerp(static_cast<float>(a.bandwidth), static_cast<float>(b.bandwidth), t);
    p.loudAthFactor = Lerp(a.loudAthFactor, b.loudAthFactor, t);
    p.pnsThreshold = Lerp(a.pnsThreshold, b.pnsThreshold, t);
    return p;
}

int ChooseProfileNumber(const MpcProfile& p) {
    int found = -1;
    // The last qualifying row wins, so the strictest one met gives the number: quality 4 ends at
    // row 4, profile 9.
    for (int r = 0; r <= 10; ++r)
        if (Qualifies(FromRow(kRows[r]), p)) found = r;
    if (found >= 0) return 5 + found;
    // No row qualifies (a fractional quality above 6): the label of the nearest row.
    int nearest = 0;
    // Quality 6.5 has loudAthFactor 1.5, too high for rows 0 to 6, and shortBlockFactor 3.5, too
    // high for rows 7 to 10. It lies 8.25 from both row 6 and row 7; the strict comparison keeps
    // the lower, giving 11.
    for (int r = 1; r <= 10; ++r)
        if (Distance(FromRow(kRows[r]), p) < Distance(FromRow(kRows[nearest]), p)) nearest = r;
    return 5 + nearest;
}

int MaxBandFor(float bandwidth, float rate) {
    // Each of the 32 bands is rate / 64 Hz wide: 15800 Hz at 44100 gives 22.9, cut to band 22.
    float band = std::trunc(bandwidth * 64.0f / rate);
    // Written as a negation so that NaN also ends here; the limits are tested before the cast,
    // which keeps infinity away from it.
    if (!(band > 1.0f)) return 1;
    return band >= 31.0f ? 31 : static_cast<int>(band);
}

CMpcEncoder::CMpcEncoder() {
    SetQuality(4.0f);
    // A Hann window scaled by 0.25 / sqrt(n). Its squares sum to 3/128 at each of the three
    // lengths, so noise gives the same mean line energy whatever the transform size.
    auto window = [](float* w, int n) {
        for (int i = 0; i < n; ++i) {
            double s = std::sin(M_PI * (i + 0.5) / n);
            w[i] = static_cast<float>(s * s * 0.25 / std::sqrt(static_cast<double>(n)));
        }
    };
    window(m_window256, 256);
    window(m_window1024, 1024);
    window(m_window1792, 1792);
    // Set up here as well as at each stream start, so that a frame coded before InitEncoder
    // has its transforms.
    TransformsReady();
    m_writer.Reset();
}

void CMpcEncoder::SetQuality(float quality) {
    m_quality = std::isnan(quality) ? 0.0f : std::clamp(quality, 0.0f, 10.0f);
    m_p = InterpolateProfile(m_quality);
    // Provisional: InitEncoder replaces it with the number ChooseProfile finds from the
    // parameters.
    m_profile = static_cast<int>(m_quality) + 5;
}

void CMpcEncoder::SetFormat(int rate, int channels, float quality) {
    SetQuality(quality);
    m_channels = channels;
    m_rate = static_cast<float>(rate);
}

bool CMpcEncoder::TransformsReady() {
    return m_fft256.Init(256) && m_fft1024.Init(1024) && m_fft2048.Init(2048);
}

int CMpcEncoder::ChooseProfile() {
    return m_profile = ChooseProfileNumber(m_p);
}

int CMpcEncoder::ConfigureForRate() {
    InitRateTables();
    InitAbsoluteThreshold();
    InitOuterEarWeights();
    InitSpreadingFunction();
    return MaxBandFor(m_p.bandwidth, m_rate);
}

bool CMpcEncoder::InitEncoder() {
    const int rate = static_cast<int>(m_rate);
    // The checks come before any stream state is touched, so a refused format leaves the previous
    // stream's state as it was.
    if (MpcSampleRateIndex(rate) < 0 || static_cast<float>(rate) != m_rate) return false;
    if (m_channels != 1 && m_channels != 2) return false;
    if (!TransformsReady()) return false;
    m_previousSilent = false;
    m_coded = false;
    // The profile number and the highest band both go into the header, so they must be settled
    // before it is written.
    ChooseProfile();
    m_maxBand = ConfigureForRate();
    ResetModel();
    m_writer.Reset();
    WriteStreamHeader(m_writer, EncoderStreamHeader(m_maxBand, m_profile, 1, rate));
    m_scfState.Clear();
    std::memset(m_buffer, 0, sizeof m_buffer);
    std::memset(m_fbState, 0, sizeof m_fbState);
    return true;
}

// Zero bytes count as silence.
bool CMpcEncoder::IsSilentInput(const uint8_t* input, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i)
        if (input[i] != 0) return false;
    return true;
}

unsigned CMpcEncoder::Release(uint8_t* out) {
    return static_cast<unsigned>(m_writer.TakeWords(out));
}

int CMpcEncoder::EncodeFrame(const int16_t* pcm, unsigned bytes, uint8_t* out, unsigned* outBytes) {
    // The buffer holds 640 old samples followed by 1152 new ones; the last 640 of the previous
    // frame become the history of this one.
    for (int ch = 0; ch < 2; ++ch)
        std::memmove(m_buffer[ch], m_buffer[ch] + 1152, 640 * sizeof(float));
    const bool silent = IsSilentInput(reinterpret_cast<const uint8_t*>(pcm), bytes);
    // Two bytes per sample: 4608 stereo bytes give 1152 per channel. Anything beyond a frame is
    // dropped, which the return value tells the caller.
    int n = static_cast<int>(bytes / static_cast<unsigned>(m_channels) / 2u);
    n = std::min(n, kMpcFrameSamples);
    for (int k = 0; k < n; ++k) {
        m_buffer[0][640 + k] = static_cast<float>(pcm[k * m_channels]);
        // For mono the index is k again, so both channels get the same sample.
        m_buffer[1][640 + k] = static_cast<float>(pcm[k * m_channels + m_channels - 1]);
    }
    for (int ch = 0; ch < 2; ++ch)
        std::fill(m_buffer[ch] + 640 + n, m_buffer[ch] + 1792, 0.0f);
    *outBytes = 0;
    // This cleared frame is what gets written when the block below is skipped. One silent frame is
    // not enough to skip it, since the history and filter state still hold earlier signal; the
    // second in a row is.
    m_frame.Clear();
    // Without its transforms (out of memory) a frame is coded empty.
    if (!(silent && m_previousSilent) && m_fft256.Ready() && m_fft1024.Ready() &&
        m_fft2048.Ready()) {
        for (int ch = 0; ch < 2; ++ch)
            AnalysisFilterbank(m_buffer[ch] + 640, m_fbState[ch], &m_sub[ch][0][0], m_maxBand);
        PsychoacousticModel();
        // The table has a positive minSmr only from quality 5 up.
        if (m_p.minSmr > 0) ApplySmrFloor();
        ChooseMsBands();
        for (int ch = 0; ch < 2; ++ch)
            CalcScaleFactors(ch);
        for (int ch = 0; ch < 2; ++ch)
            DesignNoiseShaping(ch);
        for (int ch = 0; ch < 2; ++ch)
            AllocateBits(ch);
        for (int ch = 0; ch < 2; ++ch)
            QuantizeSubbands(ch);
    }
    // Released before the current frame is written, so *outBytes never covers this frame; its
    // words wait for a later call or Finish.
    if (m_writer.Words().size() >= kStoreReleaseWords) *outBytes = Release(out);
    m_previousSilent = silent;
    // Empty frames are written too, keeping the frame sequence and the scale factor state in step.
    WriteFrameF7WithLength(m_writer, m_scfState, m_maxBand, true, m_frame);
    m_coded = true;
    return n;
}

// The analysis and synthesis filter banks delay the signal by 481 samples, and the last
// samples of a frame reach the subbands only in the next frame's slots. So behind the last
// frame comes one more frame, coded from silence, which carries the end of the signal through
// the filter banks; the stream header's gapless flag says it is there. The frame count the
// host fills in leaves it out, and the decoder takes from it only the samples the count and
// the last frame's valid samples give.
unsigned CMpcEncoder::Finish(uint8_t* out) {
    unsigned bytes = 0;
    if (m_coded) {
        // Sized for stereo; in mono it would make 2304 samples, which EncodeFrame cuts to 1152.
        static constexpr int16_t kSilence[kMpcFrameSamples * 2] = {};
        EncodeFrame(kSilence, sizeof kSilence, out, &bytes);
    }
    m_writer.PadWord();
    // The tail frame may already have released words into `out`, so the rest goes behind them and
    // both counts are added.
    return bytes + Release(out + bytes);
}

} // namespace MPC_ENCODER
