#include "pcm/pcm_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/channel_presets.h"
#include "pcm/heap_block.h"

namespace PCM_CODEC {

namespace {

PcmFormat MakeFormat(WORD tag, DWORD rate, WORD channels, WORD bits) {
    PcmFormat f;
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // In 32 bits: a header's 16-bit counts multiply past what an int holds.
    f.nBlockAlign = static_cast<WORD>(DWORD{channels} * bits / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    f.cbSize = 0;
    return f;
}

bool IntegerWidth(int bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Owns a stage's output until it is handed on, so a failing stage leaks nothing.
struct BlockGuard {
    BYTE*& block;
    bool armed = true;
    ~BlockGuard() {
        if (armed) {
            HeapRelease(block);
            block = nullptr;
        }
    }
};

} // namespace

bool IsUsablePcm(LONG rate, LONG channels, LONG bits) {
    return rate > 0 && channels >= 1 && channels <= kChainChannels && IntegerWidth(bits);
}

CPcmConvert::CPcmConvert() {
    Prepare();
    m_dither.Property(CDither::kDitherEnabled).Set(false);
    m_dither.Property(CDither::kNoiseShaping).Set(false);
}

CPcmConvert::~CPcmConvert() = default;

void CPcmConvert::SetOutputFormat(LONG rate, LONG channels, LONG bits, DWORD mask) {
    m_output = MakeFormat(WAVE_FORMAT_PCM, static_cast<DWORD>(rate), static_cast<WORD>(channels),
                          static_cast<WORD>(bits));
    if (channels < 0 || channels > 0xFFFF) m_output.nChannels = 0; // refused by Prepare
    if (rate < 0) m_output.nSamplesPerSec = 0;
    if (bits < 0 || bits > 0xFFFF) m_output.wBitsPerSample = 0;
    DefaultChannelMask(channels, mask);
    m_outputMask = mask;
}

void CPcmConvert::SetInputFormat(LONG rate, LONG channels, LONG bits, DWORD mask) {
    if (rate < 1) rate = 44100;
    if (channels < 1) channels = 2;
    if (bits < 8) bits = 16;
    m_input = MakeFormat(WAVE_FORMAT_PCM, static_cast<DWORD>(rate),
                         static_cast<WORD>(std::min<LONG>(channels, 0xFFFF)),
                         static_cast<WORD>(std::min<LONG>(bits, 0xFFFF)));
    m_floatInput = false;
    if (channels <= 2) {
        m_inputMask = 3;
        return;
    }
    // A missing mask, or one that names a different number of speakers, takes the default
    // layout of the count.
    DefaultChannelMask(channels, mask);
    m_inputMask = mask;
}

void CPcmConvert::SetInputWaveFormat(const WaveFormatRecord& header) {
    const WAVEFORMATEX& w = header.wfx;
    // The header's own values, without defaults: a header that describes no channels, no rate
    // or no sample size is refused by Prepare rather than guessed at.
    m_input = MakeFormat(w.wFormatTag, w.nSamplesPerSec, w.nChannels, w.wBitsPerSample);
    m_floatInput = w.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    bool known = w.wFormatTag == WAVE_FORMAT_PCM || w.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                 w.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    DWORD mask = w.nChannels <= 2 ? 3 : 0;
    if (header.IsExtensible()) {
        // The sub-format says what the samples are; the mask which speakers they feed.
        const GUID& sub = header.Extensible().SubFormat;
        m_floatInput = IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
        known = m_floatInput || IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_PCM);
        mask = header.Extensible().dwChannelMask;
    }
    if (mask != 3 || w.nChannels > 2) DefaultChannelMask(w.nChannels, mask);
    if (!known) m_input.wFormatTag = 0; // not PCM: Prepare refuses it
    m_inputMask = mask;
}

bool CPcmConvert::InputIsFloat() const {
    return m_floatInput;
}

// Float input becomes 16-bit integers for outputs of up to 16 bits, as its own stage does, and
// 32-bit integers for wider outputs, so that a 24-bit output keeps the float's resolution.
int CPcmConvert::FloatWidth() const {
    return m_output.wBitsPerSample > 16 ? 32 : 16;
}

bool CPcmConvert::FormatsUsable() const {
    const PcmFormat& i = m_input;
    const PcmFormat& o = m_output;
    if (i.wFormatTag == 0) return false;
    if (i.nChannels < 1 || i.nChannels > kChainChannels) return false;
    if (o.nChannels < 1 || o.nChannels > kChainChannels) return false;
    if (i.nSamplesPerSec == 0 || o.nSamplesPerSec == 0) return false;
    if (m_floatInput ? i.wBitsPerSample != 32 : !IntegerWidth(i.wBitsPerSample)) return false;
    if (!IntegerWidth(o.wBitsPerSample)) return false;
    const double ratio = static_cast<double>(o.nSamplesPerSec) / i.nSamplesPerSec;
    if (ratio > kMaxRateRatio || ratio < 1.0 / kMaxRateRatio) return false;
    return true;
}

bool CPcmConvert::Prepare() {
    m_carryBytes = 0;
    m_streamStarted = false;
    m_ready = false;
    ResetRateState();
    m_filterReady = false;
    m_aliasReady = false;
    m_rateFilter.reset();
    m_rateFilterDue = false;
    if (!FormatsUsable()) return false;
    // Equal counts are the same layout unless both sides name different speakers (a count
    // above 8 without a mask names none; mono and stereo always feed the front pair). Any
    // other pair goes through the channel mixer, which needs to know the input's speakers.
    const bool sameLayout = m_input.nChannels == m_output.nChannels &&
                            (m_input.nChannels <= 2 || m_inputMask == m_outputMask ||
                             m_inputMask == 0 || m_outputMask == 0);
    if (!sameLayout && SpeakerCount(m_inputMask) == 0) return false;
    m_mixer.SetInputChannels(sameLayout ? m_outputMask : m_inputMask, m_input.nChannels);
    m_mixer.SetOutputChannels(m_outputMask, m_output.nChannels);
    // The mixer runs before the rate stage when it reduces the channels, after it otherwise.
    const bool downmix = m_output.nChannels < m_input.nChannels;
    m_mixer.Reset(static_cast<LONG>(downmix ? m_input.nSamplesPerSec : m_output.nSamplesPerSec));
    m_rateFilterDue = m_input.nSamplesPerSec != m_output.nSamplesPerSec;
    PrepareDither();
    m_ready = true;
    return true;
}

// The rate stage's low-pass: anti-imaging after linear interpolation when the rate rises,
// anti-aliasing before it when the rate falls. It is designed when the stream's first block
// reaches the rate stage in linear mode, so a converter whose rates never differ (or that
// resamples with the high-quality engine) designs nothing; designs come from the shared cache,
// so a format that comes back costs nothing.
void CPcmConvert::PrepareRateFilter() {
    m_rateFilter.reset();
    m_filterReady = false;
    m_aliasReady = false;
    const DWORD in = m_input.nSamplesPerSec, out = m_output.nSamplesPerSec;
    if (in == out) return;
    const RateFilterKind kind =
        out > in ? RateFilterKind::kAntiImaging : RateFilterKind::kAntiAliasing;
    try {
        m_rateFilter = FindRateFilter(kind, in, out, m_designer);
    } catch (...) {
        // Without working memory for the design the filter stays off for these formats.
        return;
    }
    const std::vector<double>& taps = m_rateFilter->taps;
    if (taps.empty()) return;
    for (CFilter& f : m_filters)
        f.SetTaps(taps.data(), static_cast<int>(taps.size()));
    if (kind == RateFilterKind::kAntiImaging)
        m_filterReady = true;
    else
        m_aliasReady = true;
}

void CPcmConvert::PrepareDither() {
    const LONG inWidth = m_floatInput ? FloatWidth() : m_input.wBitsPerSample;
    const LONG outWidth = m_output.wBitsPerSample;
    if (outWidth == inWidth) return;
    const bool widen = outWidth > inWidth;
    const PcmFormat& side = widen ? m_input : m_output;
    m_dither.Property(CDither::kChannels).Set(side.nChannels);
    m_dither.Property(CDither::kSampleRate).Set(static_cast<LONG>(side.nSamplesPerSec));
    m_dither.Property(CDither::kInputBits).Set(inWidth);
    m_dither.Property(CDither::kOutputBits).Set(outWidth);
    m_dither.Prepare();
}

void CPcmConvert::ResetRateState() {
    m_rateStarted = false;
    m_firActive = false;
    m_aliasActive = false;
    m_last.fill(0);
    m_posIndex = m_posRem = 0;
    m_rateIn = m_rateOut = 0;
    m_firSkip = 0;
    for (CFilter& f : m_filters)
        f.ClearState();
    for (auto& r : m_resamplers)
        if (r) r->Reset();
}

LONGLONG CPcmConvert::FloatToPcm(const BYTE* in, PcmBuffer& buf, LONGLONG n) {
    const LONGLONG count = n / 4;
    const int width = FloatWidth();
    const LONGLONG outBytes = count * (width / 8);
    if (!buf.output) buf.output = HeapBlock(static_cast<SIZE_T>(outBytes) + 1024);
    BYTE* out = buf.output;
    const double scale = width == 16 ? 32768.0 : 2147483648.0;
    const double low = -scale, high = scale - 1;
    for (LONGLONG i = 0; i < count; ++i) {
        float f;
        std::memcpy(&f, in + i * 4, 4);
        double v = std::isnan(f) ? 0.0 : std::clamp(std::trunc(f * scale), low, high);
        if (width == 16) {
            SHORT s = static_cast<SHORT>(v);
            std::memcpy(out + i * 2, &s, 2);
        } else {
            LONG s = static_cast<LONG>(v);
            std::memcpy(out + i * 4, &s, 4);
        }
    }
    return outBytes;
}

bool CPcmConvert::RunStage(Stage s, BYTE*& cur, bool& owned, LONGLONG& bytes, PcmBuffer& buf,
                           bool drain) {
    PcmFormat& f = buf.current;
    LONGLONG produced = 0;
    buf.output = nullptr;
    BlockGuard guard{buf.output};
    switch (s) {
    case Stage::kFloat:
        if (!m_floatInput || drain) return false;
        produced = FloatToPcm(cur, buf, bytes);
        f.wBitsPerSample = static_cast<WORD>(FloatWidth());
        f.wFormatTag = WAVE_FORMAT_PCM;
        break;
    case Stage::kWiden:
        if (m_output.wBitsPerSample <= f.wBitsPerSample || drain) return false;
        produced = m_dither.Convert(cur, &buf, bytes);
        f.wBitsPerSample = m_output.wBitsPerSample;
        break;
    case Stage::kDownmix:
    case Stage::kMix:
        // The channel mixer: a downmix before the rate stage, the same count or an upmix after
        // it. In a drain it hands on what it holds back (its LFE frames) after converting what
        // the stages before it released.
        if (!MixerRuns(s == Stage::kDownmix, f)) return false;
        if (drain) {
            produced = MixTail(cur, buf, bytes, f.wBitsPerSample);
        } else {
            bool passed = false;
            produced = MixInterleaved(cur, buf, bytes, f.wBitsPerSample, passed);
            if (passed) return false; // the mixer handed its input back unchanged
        }
        f.nChannels = m_output.nChannels;
        f.nBlockAlign = static_cast<WORD>(f.nChannels * (f.wBitsPerSample / 8));
        break;
    case Stage::kRate:
        if (f.nSamplesPerSec == m_output.nSamplesPerSec) return false;
        produced = drain ? RateWithTail(cur, buf, bytes, f.nChannels, f.wBitsPerSample)
                         : ResampleInterleaved(cur, buf, bytes, f.nChannels, f.wBitsPerSample);
        f.nSamplesPerSec = m_output.nSamplesPerSec;
        break;
    case Stage::kNarrow:
        if (m_output.wBitsPerSample == f.wBitsPerSample) return false;
        produced = bytes > 0 ? m_dither.Convert(cur, &buf, bytes) : 0;
        f.wBitsPerSample = m_output.wBitsPerSample;
        break;
    }
    if (!buf.output) buf.output = HeapBlock(1024);
    guard.armed = false;
    if (owned) HeapRelease(cur);
    cur = buf.output;
    owned = true;
    buf.output = nullptr;
    bytes = produced;
    return true;
}

void CPcmConvert::Convert(BYTE* input, BYTE*& output, LONGLONG inputBytes, LONGLONG& outputBytes) {
    outputBytes = 0;
    if (inputBytes < 1) return;
    output = input;
    if (!m_ready) return;
    m_streamStarted = true;
    const LONG frame = m_input.nChannels * (m_input.wBitsPerSample / 8);
    BYTE* cur = input;
    bool owned = false;
    LONGLONG bytes = inputBytes;
    if (m_carryBytes > 0) {
        // Join the partial frame of the previous block to this one.
        BYTE* joined = HeapBlock(static_cast<SIZE_T>(m_carryBytes + inputBytes));
        std::memcpy(joined, m_carry.data(), m_carryBytes);
        std::memcpy(joined + m_carryBytes, input, static_cast<SIZE_T>(inputBytes));
        bytes += m_carryBytes;
        cur = joined;
        owned = true;
    }
    const LONGLONG whole = bytes / frame * frame;
    m_carryBytes = static_cast<LONG>(bytes - whole);
    std::memcpy(m_carry.data(), cur + whole, m_carryBytes);
    bytes = whole;
    if (bytes == 0) {
        if (owned) HeapRelease(cur);
        return;
    }
    try {
        if (bytes <= SubBlockFrames() * frame)
            RunStages(cur, owned, bytes);
        else
            ConvertSubBlocks(cur, owned, bytes);
    } catch (...) {
        if (owned) HeapRelease(cur);
        throw;
    }
    output = cur;
    outputBytes = bytes;
}

void CPcmConvert::RunStages(BYTE*& cur, bool& owned, LONGLONG& bytes) {
    PcmBuffer buf;
    buf.current = m_input;
    buf.length = bytes;
    buf.bytesPerSample = m_input.wBitsPerSample / 8;
    buf.bytesPerSampleExact = m_input.wBitsPerSample * 0.125;
    for (Stage s :
         {Stage::kFloat, Stage::kWiden, Stage::kDownmix, Stage::kRate, Stage::kMix, Stage::kNarrow})
        RunStage(s, cur, owned, bytes, buf, false);
}

// Input frames the stages take at a time: at most kSubBlockFrames on either side of the rate
// stage, so that their work areas (the mixer's and the rate stage's doubles) stay small
// however large the block.
LONGLONG CPcmConvert::SubBlockFrames() const {
    const double ratio =
        static_cast<double>(m_output.nSamplesPerSec) / static_cast<double>(m_input.nSamplesPerSec);
    return ratio > 1 ? std::max<LONGLONG>(1, static_cast<LONGLONG>(kSubBlockFrames / ratio))
                     : kSubBlockFrames;
}

// A block larger than a sub-block goes through the stages a sub-block at a time, which gives
// the samples one pass would (every stage streams across blocks); the parts are joined into
// one output block. When no stage changes the first part, the chain passes the whole block
// through as it is.
void CPcmConvert::ConvertSubBlocks(BYTE*& cur, bool& owned, LONGLONG& bytes) {
    const LONGLONG step = SubBlockFrames() * m_input.nBlockAlign;
    const double inFrame = m_input.nBlockAlign, outFrame = m_output.nBlockAlign;
    const double ratio =
        static_cast<double>(m_output.nSamplesPerSec) / static_cast<double>(m_input.nSamplesPerSec);
    SIZE_T capacity = static_cast<SIZE_T>(std::ceil(bytes / inFrame * ratio * outFrame)) + 4096;
    BYTE* out = nullptr;
    SIZE_T used = 0;
    try {
        for (LONGLONG at = 0; at < bytes; at += step) {
            BYTE* part = cur + at;
            bool partOwned = false;
            LONGLONG partBytes = std::min(step, bytes - at);
            RunStages(part, partOwned, partBytes);
            if (!partOwned && at == 0) return; // nothing changed: the block passes through whole
            BlockGuard partGuard{part, partOwned};
            if (!out) out = HeapBlock(capacity);
            if (used + partBytes > capacity) {
                capacity = 2 * (used + static_cast<SIZE_T>(partBytes));
                out = HeapGrow(out, capacity);
            }
            std::memcpy(out + used, part, static_cast<SIZE_T>(partBytes));
            used += static_cast<SIZE_T>(partBytes);
        }
    } catch (...) {
        HeapRelease(out);
        throw;
    }
    if (owned) HeapRelease(cur);
    cur = out ? out : HeapBlock(1024);
    owned = true;
    bytes = static_cast<LONGLONG>(used);
}

void CPcmConvert::Drain(BYTE*& output, LONGLONG& outputBytes) {
    output = nullptr;
    outputBytes = 0;
    m_carryBytes = 0; // a partial frame at the very end has no rest to wait for
    m_streamStarted = false;
    if (!m_ready) return;
    // The rate stage works at the wider of the two widths (the widening stage runs before it).
    PcmBuffer buf;
    buf.current = m_input;
    buf.current.wFormatTag = WAVE_FORMAT_PCM;
    WORD width = m_floatInput ? static_cast<WORD>(FloatWidth()) : m_input.wBitsPerSample;
    buf.current.wBitsPerSample = std::max(width, m_output.wBitsPerSample);
    BYTE* cur = nullptr;
    bool owned = false;
    LONGLONG bytes = 0;
    try {
        for (Stage s : {Stage::kDownmix, Stage::kRate, Stage::kMix, Stage::kNarrow})
            RunStage(s, cur, owned, bytes, buf, true);
    } catch (...) {
        if (owned) HeapRelease(cur);
        ResetRateState();
        throw;
    }
    ResetRateState();
    if (bytes <= 0) {
        if (owned) HeapRelease(cur);
        return;
    }
    output = cur;
    outputBytes = bytes;
}

} // namespace PCM_CODEC
