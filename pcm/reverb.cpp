/*
 * Adds reverberation to blocks of one channel's samples. Process derives the line length from the
 * preset's delay and the rate, reallocates the lines or redesigns the low-pass when these change,
 * then runs Step once per sample and mixes its result with the input. The lines, their positions
 * and the biquad history carry over between calls, so a stream's blocks must arrive in order.
 * SetPreset invalidates the derived state, which the next Process call rebuilds.
 */
#include "pcm/reverb.h"

#include <algorithm>
#include <cmath>

namespace PCM_CODEC {

namespace {

struct ReverbPreset {
    float delayMs;
    float wet;
    float allpassGain;
    float cutoff;
    float feedback;
};

constexpr ReverbPreset kPresets[] = {
    {80.0f, 0.20f, 0.30f, 8000.0f, 0.70f},
    {2.0f, 0.10f, 0.29f, 11000.0f, 0.61f},
    {30.0f, 0.50f, 0.25f, 11000.0f, 0.50f},
    {40.0f, 0.15f, 0.10f, 11000.0f, 0.70f},
};

constexpr LONG kMaxTailSeconds = 10;
// Longest line a unit allocates (an 80 ms line up to 13 MHz), whatever rate it is told.
constexpr float kMaxLine = 1 << 20;

} // namespace

CReverb::CReverb(LONG preset) {
    SetPreset(preset);
}

CReverb::~CReverb() {
    FreeLines();
}

void CReverb::FreeLines() {
    m_allpass1.Free();
    m_allpass2.Free();
    m_comb.Free();
}

void CReverb::SetPreset(LONG preset) {
    preset = std::clamp(preset, kFirstPreset, kLastPreset);
    FreeLines();
    // The -1 values here and in m_designedRate match no real cutoff or rate, and a line length of
    // 0 matches no usable length, so the next Process call must allocate and design again.
    m_designedCutoff = -1;
    m_samplesSincePreset = 0;
    m_allpass1Pos = 0;
    m_allpass2Pos = 0;
    m_combPos = 0;
    m_lineLength = 0;
    m_designedRate = -1;
    const ReverbPreset& p = kPresets[preset - kFirstPreset];
    m_delay = p.delayMs;
    m_wet = p.wet;
    m_allpassGain = p.allpassGain;
    m_cutoff = p.cutoff;
    m_feedback = p.feedback;
}

bool CReverb::AllocateLines(LONG length) {
    FreeLines();
    m_lineLength = 0;
    try {
        m_allpass1.Allocate(static_cast<size_t>(length));
        m_allpass2.Allocate(static_cast<size_t>(length));
        m_comb.Allocate(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        FreeLines();
        return false;
    }
    m_allpass1Pos = m_allpass2Pos = m_combPos = 0;
    m_lineLength = length;
    return true;
}

double CReverb::Step(double x) {
    const LONG length = m_lineLength;
    const double g = m_allpassGain;
    // The slot is read before it is overwritten, so c is the comb value stored one line length
    // ago. With preset 1 an impulse of 1 comes back as 1, 0.7, 0.49 at successive line lengths.
    double& comb = m_comb[static_cast<size_t>(m_combPos)];
    double c = comb;
    const CFilter& f = m_filter;
    double v = f.B0() * c + f.B1() * m_x1 + f.B2() * m_x2 - f.A1() * m_y1 - f.A2() * m_y2;
    m_x2 = m_x1;
    m_x1 = c;
    m_y2 = m_y1;
    m_y1 = v;
    comb = comb * m_feedback + x;
    if (++m_combPos == length) m_combPos = 0;

    double& s1 = m_allpass1[static_cast<size_t>(m_allpass1Pos)];
    double u = s1;
    // With g = 0.3 and an empty line, an input of 1 stores 1 and gives -0.3 at once; one line
    // length later u is 1 and gives 1 - 0.3 * 0.3 = 0.91.
    s1 = v + g * u;
    double out1 = u - g * s1;
    if (++m_allpass1Pos == length) m_allpass1Pos = 0;

    double& s2 = m_allpass2[static_cast<size_t>(m_allpass2Pos)];
    double w = s2;
    s2 = out1 + g * w;
    double out2 = w - g * s2;
    if (++m_allpass2Pos == length) m_allpass2Pos = 0;
    return out2;
}

void CReverb::Process(const double* x, LONG n, double* y, LONG rate) {
    if (n < 1 || rate < 1) return;
    if (static_cast<float>(rate / 2) < m_cutoff) m_cutoff = static_cast<float>(rate) * 0.5f;
    // Preset 1 at 44100 Hz gives 80 * 44100 / 1000 = 3528 samples.
    LONG length =
        static_cast<LONG>(std::min(m_delay * static_cast<float>(rate) / 1000.0f, kMaxLine));
    if (length < 1) { // a line shorter than one sample: nothing to reverberate
        std::copy(x, x + n, y);
        m_samplesSincePreset += n;
        return;
    }
    if (length != m_lineLength && !AllocateLines(length)) return;
    if (m_cutoff != m_designedCutoff || rate != m_designedRate) {
        m_filter.Design(CFilter::kLowPass, -20, m_cutoff, rate, 50); // Q 0.5
        m_x1 = m_x2 = m_y1 = m_y2 = x[0];
        m_designedCutoff = m_cutoff;
        m_designedRate = rate;
    }
    const double dry = static_cast<double>(1.0f - m_wet);
    const double wet = m_wet;
    for (LONG i = 0; i < n; ++i) {
        double reverberated = Step(x[i]);
        // Step has already run for this sample, so the lines fill while the output is still dry.
        bool dryStart = static_cast<LONGLONG>(m_samplesSincePreset) + i < m_lineLength;
        y[i] = dryStart ? x[i] : dry * x[i] + wet * reverberated;
    }
    // Saturates, since a count that wrapped negative would turn the output dry again.
    m_samplesSincePreset = static_cast<LONG>(
        std::min<LONGLONG>(static_cast<LONGLONG>(m_samplesSincePreset) + n, 0x7FFFFFFF));
}

LONG CReverb::TailLength(LONG rate) const {
    if (rate < 1) return 0;
    LONG length =
        static_cast<LONG>(std::min(m_delay * static_cast<float>(rate) / 1000.0f, kMaxLine));
    if (length < 1) return 0;
    // The comb decays by `feedback` per line length; the comb read and the two allpass
    // stages add one line length each.
    double lines = std::ceil(std::log(0.001) / std::log(static_cast<double>(m_feedback))) + 3.0;
    // Preset 1 at 44100 Hz: ceil(19.4) + 3 = 23 lines of 3528 samples, 81144 in all, below the cap
    // of 441000.
    double samples = std::min(lines * length, static_cast<double>(kMaxTailSeconds) * rate);
    return static_cast<LONG>(samples);
}

} // namespace PCM_CODEC
