// Channel mixer: layouts, reset and settings (gains, delays, listener position, room).
#include "pcm/mixer.h"

#include <algorithm>
#include <cmath>

namespace PCM_CODEC {

namespace {

// Speakers that the gain and delay presets set, in table order.
constexpr LONG kPresetSpeakers[] = {kFL, kFR, kFC, kLFE, kBL, kBR, kBC, kSL, kSR};

constexpr LONG kGainPresets[13][9] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0},      {2, 2, 4, -10, 0, 0, 0, 0, 0},
    {-1, -1, -1, -6, 6, 6, 6, 4, 4},  {-3, -3, -1, -6, 6, 6, 6, 4, 4},
    {-3, -3, -2, -6, 8, 8, 8, 4, 4},  {-3, -3, 1, -8, 3, 3, 3, 3, 3},
    {-3, -3, -3, -8, 3, 3, 3, 3, 3},  {-3, -3, -3, -8, 5, 5, 5, 5, 5},
    {-3, -3, -3, -8, 7, 7, 7, 7, 7},  {0, 0, 0, -4, 2, 2, 2, 2, 2},
    {0, 0, 0, 0, 3, 3, 3, 2, 2},      {-1, -1, -1, 5, 2, 2, 2, 2, 2},
    {-1, -1, -1, -15, 3, 3, 3, 2, 2},
};

constexpr double kDelayPresets[3][9] = {
    {0, 0, 0, 0, 10, 10, 5, 5, 5},
    {0, 0, 0, 0, 20, 20, 10, 10, 10},
    {0, 0, 0, 0, 40, 40, 25, 25, 25},
};

// Speaker positions on the listening grid (FL..SR); FLC and FRC take no part.
struct Position {
    LONG speaker;
    double x, y;
};
constexpr Position kPositions[] = {
    {kFL, -100, 100}, {kFR, 100, 100}, {kFC, 0, 100},  {kLFE, 50, 100}, {kBL, -50, -100},
    {kBR, 50, -100},  {kBC, 0, -100},  {kSL, -100, 0}, {kSR, 100, 0},
};

// Held within +-400 dB: beyond that any sample is silence or full scale anyway, and past
// about +6000 dB the gain would overflow to infinity, which makes NaN of a silent sample.
double DbToGain(LONG db) {
    return std::pow(10.0, std::clamp<LONG>(db, -400, 400) / 20.0);
}

double ClampDelay(double ms) {
    if (!(ms > 0)) return 0; // also NaN
    return std::min(ms, CMixer::kMaxDelayMs);
}

} // namespace

CMixer::CMixer() {
    for (LONG s = 0; s < kSpeakers; ++s) {
        m_gain[s] = 1.0;
        m_levelRatio[s] = 1.0;
    }
    m_lfeFilter = new CFftFilter();
    SetInputChannels(3, 2);
    SetOutputChannels(3, 2);
    Reset(44100);
}

CMixer::~CMixer() {
    FreeBuffers();
    delete m_lfeFilter;
}

void CMixer::MaskToSpeakers(DWORD mask, LONG flags[kSpeakers]) {
    for (LONG k = 0; k < kSpeakers; ++k)
        flags[k] = (mask >> k) & 1;
}

void CMixer::SpeakerList(const LONG flags[kSpeakers], LONG list[kSpeakers], LONG& count) {
    count = 0;
    for (LONG k = 0; k < kSpeakers; ++k)
        if (flags[k]) list[count++] = k;
    for (LONG k = count; k < kSpeakers; ++k)
        list[k] = -1;
}

// The count is kept within 1..18 so that frame sizes are never 0 and per-speaker state is
// never indexed past its end; channels beyond the speakers of the mask carry silence.
static LONG LayoutCount(LONG speakers, LONG count) {
    LONG c = count != 0 ? count : speakers;
    return std::clamp<LONG>(c, 1, kSpeakers);
}

void CMixer::SetInputChannels(DWORD mask, LONG count) {
    m_inMask = mask;
    MaskToSpeakers(mask, m_inFlags);
    LONG speakers = 0;
    SpeakerList(m_inFlags, m_inList, speakers);
    m_inCount = LayoutCount(speakers, count);
}

void CMixer::SetOutputChannels(DWORD mask, LONG count) {
    m_outMask = mask;
    MaskToSpeakers(mask, m_outFlags);
    LONG speakers = 0;
    SpeakerList(m_outFlags, m_outList, speakers);
    m_outCount = LayoutCount(speakers, count);
    if (m_delayOn) m_geometryDirty = true;
}

void CMixer::FreeBuffers() {
    m_lfeIn.Free();
    m_lfeOut.Free();
    m_holdBack.Free();
    m_lfeSamples.Free();
    for (LONG s = 0; s < kSpeakers; ++s) {
        m_delayLine[s].Free();
        m_delayLength[s] = 0;
        m_delayHead[s] = 0;
        m_delayReady[s] = false;
        m_inBuf[s].Free();
        m_outBuf[s].Free();
        m_pendBuf[s].Free();
        delete m_reverb[s];
        m_reverb[s] = nullptr;
    }
    m_reverbScratch.Free();
    m_runCarry.Free();
    m_curLfe.Free();
    m_pendLfe.Free();
    m_runCarryFrames = 0;
    m_pendFrames = 0;
    m_pendTarget = 1.0;
    m_runGain = 1.0;
    m_runStarted = false;
    m_heldBack = 0;
    m_bufferFrames = 0;
    m_delayRebuild = false;
}

void CMixer::RestartStream() {
    FreeBuffers();
    m_lfeFilter->Init(static_cast<float>(m_rate * 0.5));
    if (m_delayOn) m_delayRebuild = true;
}

void CMixer::Reset(LONG rate) {
    m_rate = rate > 0 ? rate : 44100;
    RestartStream();
    if (!BuildMatrix(m_inMask, m_outMask)) BuildFallbackMatrix();
    FoldMonoInput();
}

// Mono input is carried as one channel with the mask FL|FR: the channel stands for both
// fronts, so whatever the rules give FR is given to that channel too (otherwise a mono input
// would leave every output fed only from FR silent, FR itself among them).
void CMixer::FoldMonoInput() {
    if (m_inCount != 1 || m_inList[0] != kFL || !m_inFlags[kFR]) return;
    for (auto& row : m_matrix) {
        row[kFL] += row[kFR];
        row[kFR] = 0;
    }
}

void CMixer::SetDelayTime(DWORD mask, double ms) {
    if (mask == 0) return;
    ms = ClampDelay(ms);
    if (ms > m_largestDelay) {
        m_largestDelay = ms;
        m_delayRebuild = true;
    }
    for (LONG s = 0; s < kSpeakers; ++s)
        if (mask & (DWORD{1} << s)) m_userDelay[s] = ms;
    m_geometryDirty = true;
}

void CMixer::SetDelayPreset(LONG preset) {
    preset = std::clamp<LONG>(preset, 1, 3);
    for (LONG j = 0; j < 9; ++j) {
        double ms = kDelayPresets[preset - 1][j];
        m_userDelay[kPresetSpeakers[j]] = ms;
        m_largestDelay = std::max(m_largestDelay, ms);
    }
    m_geometryDirty = true;
}

void CMixer::SetDbGain(DWORD mask, LONG db) {
    if (mask == 0) return;
    for (LONG s = 0; s < kSpeakers; ++s)
        if (mask & (DWORD{1} << s)) m_gain[s] = DbToGain(db);
}

void CMixer::SetDbGainPreset(LONG preset) {
    preset = std::clamp<LONG>(preset, 0, 12);
    for (LONG j = 0; j < 9; ++j)
        m_gain[kPresetSpeakers[j]] = DbToGain(kGainPresets[preset][j]);
}

void CMixer::SetLfeFrequency(LONG hz) {
    m_lfeFilter->SetCutoff(static_cast<float>(hz));
}

void CMixer::SetReverbPreset(LONG preset) {
    if (preset < 0) return;
    for (CReverb* unit : m_reverb)
        if (unit) unit->SetPreset(preset);
    m_reverbPreset = preset;
}

void CMixer::SetListenerPosition(LONG x, LONG y) {
    if (x == m_listenerX && y == m_listenerY) return;
    m_listenerX = std::clamp<LONG>(x, -100, 100);
    m_listenerY = std::clamp<LONG>(y, -100, 100);
    m_geometryDirty = true;
}

void CMixer::SetRoomWidthHeight(LONG width, LONG height) {
    if (height <= 0) return;
    double aspect = static_cast<double>(width) / height;
    if (std::fabs(aspect) < 0.001) return;
    // Squares in 64 bits: host values reach 2^31.
    LONGLONG w = width, h = height;
    double scale = std::sqrt(static_cast<double>(w * w + h * h));
    m_roomScale = static_cast<LONG>(std::clamp(std::trunc(scale), 1.0, 2147483647.0));
    m_aspect = aspect;
    m_geometryDirty = true;
}

void CMixer::UpdateGeometry() {
    double a = m_aspect;
    double ref = std::sqrt((100 * a) * (100 * a) + 100.0 * 100.0);
    for (const Position& p : kPositions) {
        double dc = std::hypot(a * p.x, p.y);
        double dl = std::hypot(a * (p.x - m_listenerX), p.y - m_listenerY);
        m_levelRatio[p.speaker] = dl / dc;
        double ms = (m_roomScale / ref) * (dc - dl) / 0.3;
        m_geometryDelay[p.speaker] = std::clamp(ms, -kMaxDelayMs, kMaxDelayMs);
    }
    double smallest = 0;
    bool first = true;
    for (LONG j = 0; j < UsedOutputs(); ++j) {
        double total = TotalDelay(m_outList[j]);
        if (first || total < smallest) smallest = total;
        first = false;
    }
    bool anyDelay = false;
    for (LONG j = 0; j < UsedOutputs(); ++j) {
        LONG s = m_outList[j];
        // The total of a speaker stays within the bound, whatever room or listener was set.
        m_geometryDelay[s] = std::min(m_geometryDelay[s] - smallest, kMaxDelayMs - m_userDelay[s]);
        double total = ClampDelay(TotalDelay(s));
        m_largestDelay = std::max(m_largestDelay, total);
        if (TotalDelay(s) != 0) anyDelay = true;
    }
    if (anyDelay) m_delayOn = true;
    m_delayRebuild = true;
    m_geometryDirty = false;
}

} // namespace PCM_CODEC
