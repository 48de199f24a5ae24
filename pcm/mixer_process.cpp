// Channel mixer: processing of sample blocks (matrix mix with overload handling, LFE
// derivation with its hold-back, reverb, delay lines) and the drain at the end of a stream.
#include "pcm/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace PCM_CODEC {

namespace {

// Blocks are worked through in chunks of this many frames, so that the per-speaker buffers
// stay bounded whatever block size a host hands in.
constexpr LONG kChunkFrames = 1 << 16;
// Longest tail (delay line or reverb) that the drain releases, in frames.
constexpr LONGLONG kMaxTailFrames = 1 << 24;
constexpr LONGLONG kMaxBlockBytes = 0x7FFFFFFF - 4096;

constexpr bool SupportedBits(LONG bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

BYTE SilenceByte(LONG bits) {
    return bits == 8 ? 0x80 : 0x00;
}

} // namespace

double CMixer::Limit() const {
    if (m_bits == 8) return 127.0;
    if (m_bits == 16) return 32767.0;
    return 2147483647.0;
}

double CMixer::ReadSample(const BYTE* p) const {
    switch (m_bits) {
    case 8:
        return static_cast<double>(p[0]) - 128.0;
    case 16:
        return static_cast<SHORT>(p[0] | (p[1] << 8));
    case 24:
        return static_cast<LONG>((DWORD{p[0]} << 8) | (DWORD{p[1]} << 16) | (DWORD{p[2]} << 24));
    default:
        return static_cast<LONG>(DWORD{p[0]} | (DWORD{p[1]} << 8) | (DWORD{p[2]} << 16) |
                                 (DWORD{p[3]} << 24));
    }
}

// Clamped to full scale: mixed, reverberated and delayed values never wrap around.
void CMixer::WriteSample(BYTE* p, double v) const {
    double limit = Limit();
    v = std::clamp(v, -limit, limit);
    if (m_bits == 8) {
        p[0] = static_cast<BYTE>(std::lround(v + 128.0));
        return;
    }
    if (m_bits == 16) {
        auto s = static_cast<WORD>(static_cast<SHORT>(v));
        p[0] = static_cast<BYTE>(s);
        p[1] = static_cast<BYTE>(s >> 8);
        return;
    }
    auto s = static_cast<DWORD>(static_cast<LONG>(v));
    if (m_bits == 24) {
        p[0] = static_cast<BYTE>(s >> 8);
        p[1] = static_cast<BYTE>(s >> 16);
        p[2] = static_cast<BYTE>(s >> 24);
        return;
    }
    p[0] = static_cast<BYTE>(s);
    p[1] = static_cast<BYTE>(s >> 8);
    p[2] = static_cast<BYTE>(s >> 16);
    p[3] = static_cast<BYTE>(s >> 24);
}

BYTE* CMixer::AllocateOutput(LONGLONG bytes) const {
    if (bytes < 0 || bytes > kMaxBlockBytes) throw std::bad_alloc();
    auto* p = static_cast<BYTE*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, static_cast<SIZE_T>(bytes)));
    if (!p) throw std::bad_alloc();
    return p;
}

LONG CMixer::UsedInputs() const {
    LONG used = 0;
    while (used < m_inCount && m_inList[used] >= 0)
        ++used;
    return used;
}

LONG CMixer::UsedOutputs() const {
    LONG used = 0;
    while (used < m_outCount && m_outList[used] >= 0)
        ++used;
    return used;
}

static LONG ListPosition(const LONG* list, LONG used, LONG speaker) {
    for (LONG j = 0; j < used; ++j)
        if (list[j] == speaker) return j;
    return -1;
}

bool CMixer::SameLayout() const {
    return (m_inMask == m_outMask && m_inCount == m_outCount) ||
           (m_inCount == 1 && m_outCount == 1);
}

bool CMixer::LfeActive() const {
    return m_lfeOn && ListPosition(m_outList, UsedOutputs(), kLFE) >= 0 &&
           (m_inMask & (DWORD{1} << kLFE)) == 0 && ListPosition(m_inList, UsedInputs(), kFL) >= 0;
}

LONGLONG CMixer::OutputBytesNeeded(LONG n, LONG bits) const {
    LONG b = std::max<LONG>(bits / 8, 1);
    LONGLONG frames = n / (static_cast<LONGLONG>(b) * m_inCount) + m_runCarryFrames + m_pendFrames;
    return m_heldBack + frames * m_outCount * b + 1024;
}

LONGLONG CMixer::PendingBytes() const {
    LONGLONG frames = static_cast<LONGLONG>(m_runCarryFrames) + m_pendFrames;
    return m_heldBack + frames * m_outCount * std::max<LONG>(m_bits / 8, 1);
}

void CMixer::PrepareChannelBuffers(LONG frames) {
    if (m_bufferFrames < frames) {
        for (LONG s = 0; s < kSpeakers; ++s) {
            m_inBuf[s].Free();
            m_outBuf[s].Free();
        }
        m_bufferFrames = 2 * frames;
    }
    size_t capacity = static_cast<size_t>(m_bufferFrames);
    for (LONG j = 0; j < UsedInputs(); ++j)
        if (m_inBuf[m_inList[j]].Empty()) m_inBuf[m_inList[j]].Allocate(capacity);
    for (LONG j = 0; j < UsedOutputs(); ++j)
        if (m_outBuf[m_outList[j]].Empty()) m_outBuf[m_outList[j]].Allocate(capacity);
}

void CMixer::Deinterleave(const BYTE* input, LONG frames) {
    const LONG b = m_bits / 8;
    const size_t stride = static_cast<size_t>(m_inCount) * b;
    for (LONG j = 0; j < UsedInputs(); ++j) {
        double* x = m_inBuf[m_inList[j]].Data();
        const BYTE* p = input + static_cast<size_t>(j) * b;
        if (m_bits == 16) {
            for (LONG f = 0; f < frames; ++f, p += stride)
                x[f] = static_cast<SHORT>(p[0] | (p[1] << 8));
        } else {
            for (LONG f = 0; f < frames; ++f, p += stride)
                x[f] = ReadSample(p);
        }
    }
}

void CMixer::Interleave(BYTE* output, LONG frames, const DSP::CHeapArray<double>* buffers) {
    const LONG b = m_bits / 8;
    const size_t stride = static_cast<size_t>(m_outCount) * b;
    const LONG used = UsedOutputs();
    for (LONG j = 0; j < m_outCount; ++j) {
        BYTE* p = output + static_cast<size_t>(j) * b;
        if (j >= used) { // a channel beyond the speakers of the mask
            for (LONG f = 0; f < frames; ++f, p += stride)
                std::memset(p, SilenceByte(m_bits), b);
            continue;
        }
        const double* y = buffers[m_outList[j]].Data();
        if (m_bits == 16) {
            for (LONG f = 0; f < frames; ++f, p += stride) {
                auto s = static_cast<WORD>(static_cast<SHORT>(std::clamp(y[f], -32767.0, 32767.0)));
                p[0] = static_cast<BYTE>(s);
                p[1] = static_cast<BYTE>(s >> 8);
            }
        } else {
            for (LONG f = 0; f < frames; ++f, p += stride)
                WriteSample(p, y[f]);
        }
    }
}

// Mixes one run into the output speakers' buffers, unscaled, and returns the run's overload
// gain: when more than 1 % of some channel's samples lie past full scale, the gain that brings
// the largest such channel's peak to full scale (so the mix keeps its balance instead of
// clipping hard), else 1.
double CMixer::MixMatrix(LONG frames) {
    const double limit = Limit();
    const LONG usedIn = UsedInputs();
    double worst = limit;
    for (LONG j = 0; j < UsedOutputs(); ++j) {
        LONG o = m_outList[j];
        double* y = m_outBuf[o].Data();
        double scale = m_levelRatio[o] * m_gain[o];
        LONG terms = 0;
        for (LONG ji = 0; ji < usedIn; ++ji) {
            LONG i = m_inList[ji];
            double c = m_matrix[o][i] * scale;
            if (m_matrix[o][i] == 0) continue;
            const double* x = m_inBuf[i].Data();
            if (terms++ == 0)
                for (LONG f = 0; f < frames; ++f)
                    y[f] = c * x[f];
            else
                for (LONG f = 0; f < frames; ++f)
                    y[f] += c * x[f];
        }
        if (terms == 0) {
            std::fill(y, y + frames, 0.0);
            continue;
        }
        LONG over = 0;
        double peak = 0;
        for (LONG f = 0; f < frames; ++f) {
            double a = std::fabs(y[f]);
            over += a > limit;
            peak = std::max(peak, a);
        }
        if (over > 0 && static_cast<double>(over) / frames > 0.01) worst = std::max(worst, peak);
    }
    return limit / worst;
}

LONG CMixer::TakeLfeSamples(double* lfe, LONG m) {
    const LONG b = m_bits / 8;
    m_lfeSamples.Reserve(static_cast<size_t>(m) * b);
    double scale = m_gain[kLFE] * m_levelRatio[kLFE];
    for (LONG j = 0; j < m; ++j)
        WriteSample(m_lfeSamples.Data() + static_cast<size_t>(j) * b, lfe[j] * scale);
    return m;
}

// What the LFE channel is derived from, for the run just read: the mean of the fronts, or FL.
void CMixer::LfeSource(LONG frames) {
    if (ListPosition(m_inList, UsedInputs(), kFL) < 0) return;
    m_curLfe.Reserve(static_cast<size_t>(kRunFrames));
    double* x = m_curLfe.Data();
    const double* fl = m_inBuf[kFL].Data();
    if (ListPosition(m_inList, UsedInputs(), kFR) >= 0) {
        const double* fr = m_inBuf[kFR].Data();
        for (LONG f = 0; f < frames; ++f)
            x[f] = (fl[f] + fr[f]) * 0.5;
    } else {
        std::copy(fl, fl + frames, x);
    }
}

LONG CMixer::MakeLfe(const double* source, LONG frames) {
    size_t need = static_cast<size_t>(frames) + CFftFilter::kBlock;
    m_lfeIn.Reserve(need);
    m_lfeOut.Reserve(need);
    double* x = m_lfeIn.Data();
    std::copy(source, source + frames, x);
    LONG m = 0;
    m_lfeFilter->Process(x, frames, m_lfeOut.Data(), m);
    return TakeLfeSamples(m_lfeOut.Data(), m);
}

// Writes m LFE samples into the LFE channel of the first m frames of `output` (bytes long).
void CMixer::PlaceLfe(BYTE* output, LONG m, LONG bytes) {
    const LONG b = m_bits / 8;
    const LONG frameBytes = m_outCount * b;
    LONG k = ListPosition(m_outList, UsedOutputs(), kLFE);
    if (k < 0) return;
    m = std::min(m, bytes / frameBytes);
    for (LONG j = 0; j < m; ++j)
        std::memcpy(output + static_cast<size_t>(j) * frameBytes + static_cast<size_t>(k) * b,
                    m_lfeSamples.Data() + static_cast<size_t>(j) * b, b);
}

// Hands out the frames held back for their LFE sample: the LFE filter releases every position
// it still carries, which are exactly those frames.
LONG CMixer::DeliverHeldBack(BYTE* output) {
    LONG held = m_heldBack;
    if (held == 0) return 0;
    std::memcpy(output, m_holdBack.Data(), static_cast<size_t>(held));
    m_lfeOut.Reserve(static_cast<size_t>(m_lfeFilter->Carried()) + 1);
    LONG c = m_lfeFilter->Flush(m_lfeOut.Data());
    TakeLfeSamples(m_lfeOut.Data(), c);
    PlaceLfe(output, c, held);
    m_heldBack = 0;
    return held;
}

void CMixer::ApplyReverb(const LONG* list, LONG used, LONG frames,
                         DSP::CHeapArray<double>* buffers) {
    m_reverbScratch.Reserve(static_cast<size_t>(frames));
    for (LONG j = 0; j < used; ++j) {
        LONG s = list[j];
        if (!m_reverb[s]) m_reverb[s] = new CReverb(m_reverbPreset);
        double* channel = buffers[s].Data();
        std::copy(channel, channel + frames, m_reverbScratch.Data());
        m_reverb[s]->Process(m_reverbScratch.Data(), frames, channel, m_rate);
    }
}

void CMixer::ApplyReverbEqual(BYTE* input, LONG frames) {
    PrepareChannelBuffers(frames);
    Deinterleave(input, frames);
    LONG usedIn = UsedInputs(), usedOut = UsedOutputs();
    for (LONG j = 0; j < usedOut; ++j) {
        double* y = m_outBuf[m_outList[j]].Data();
        if (j < usedIn)
            std::copy(m_inBuf[m_inList[j]].Data(), m_inBuf[m_inList[j]].Data() + frames, y);
        else
            std::fill(y, y + frames, 0.0);
    }
    ApplyReverb(m_outList, usedOut, frames, m_outBuf);
}

// Hands out the waiting run, its gain ramping from where the run before ended to the lower of
// its own target and the next run's: no run is scaled above its own target, and the gain never
// steps. The frames held back for their LFE sample and the run's frames go to `output`;
// returns the bytes delivered there (frames still waiting for their LFE sample are held back
// again).
LONG CMixer::EmitPending(BYTE* output, double nextTarget) {
    const LONG frames = m_pendFrames;
    const double start = m_runGain, end = std::min(m_pendTarget, nextTarget);
    if (start != 1.0 || end != 1.0)
        for (LONG j = 0; j < UsedOutputs(); ++j) {
            double* y = m_pendBuf[m_outList[j]].Data();
            const double step = (end - start) / frames;
            for (LONG f = 0; f < frames; ++f)
                y[f] *= start + step * f;
        }
    m_runGain = end;
    m_pendFrames = 0;
    if (m_reverbOn && m_outCount < m_inCount)
        ApplyReverb(m_outList, UsedOutputs(), frames, m_pendBuf);
    const LONG b = m_bits / 8;
    const LONG frameBytes = m_outCount * b;
    const bool lfe = LfeActive();
    LONG held = lfe ? m_heldBack : DeliverHeldBack(output);
    if (lfe && held > 0) std::memcpy(output, m_holdBack.Data(), static_cast<size_t>(held));
    LONG m = lfe ? MakeLfe(m_pendLfe.Data(), frames) : 0;
    Interleave(output + held, frames, m_pendBuf);
    LONG total = held + frames * frameBytes;
    if (!lfe) return total;
    m = std::min(m, total / frameBytes);
    PlaceLfe(output, m, total);
    LONG delivered = m * frameBytes;
    m_heldBack = total - delivered;
    // Grown keeping its contents; the frames still waiting are copied in after.
    m_holdBack.Grow(static_cast<size_t>(m_heldBack) + 1024);
    std::memmove(m_holdBack.Data(), output + delivered, static_cast<size_t>(m_heldBack));
    return delivered;
}

// Mixes one run (kRunFrames, or fewer at the end of a stream), hands out the run before it
// now that its successor's gain is known, and keeps this one waiting.
LONG CMixer::MixRun(const BYTE* input, LONG frames, BYTE* output) {
    PrepareChannelBuffers(frames);
    Deinterleave(input, frames);
    LfeSource(frames);
    if (m_reverbOn && m_inCount < m_outCount) ApplyReverb(m_inList, UsedInputs(), frames, m_inBuf);
    const double target = MixMatrix(frames);
    if (!m_runStarted) m_runGain = target;
    m_runStarted = true;
    LONG written = m_pendFrames > 0 ? EmitPending(output, target) : 0;
    for (LONG j = 0; j < UsedOutputs(); ++j) {
        LONG o = m_outList[j];
        m_pendBuf[o].Reserve(static_cast<size_t>(m_bufferFrames));
        m_pendBuf[o].Swap(m_outBuf[o]);
    }
    m_pendLfe.Reserve(static_cast<size_t>(kRunFrames));
    m_pendLfe.Swap(m_curLfe);
    m_pendFrames = frames;
    m_pendTarget = target;
    return written;
}

// End of stream: the partial run is mixed and every run is handed out.
LONG CMixer::FlushRuns(BYTE* output) {
    LONG written = 0;
    if (m_runCarryFrames > 0) written += MixRun(m_runCarry.Data(), m_runCarryFrames, output);
    m_runCarryFrames = 0;
    if (m_pendFrames > 0) written += EmitPending(output + written, m_pendTarget);
    return written;
}

LONG CMixer::Mix(BYTE* input, BYTE*& output, LONG n) {
    const LONG b = m_bits / 8;
    const LONG inFrame = m_inCount * b;
    const LONG frames = n / inFrame;
    const LONGLONG outBytes = static_cast<LONGLONG>(frames) * m_outCount * b;
    if (!output) output = AllocateOutput(PendingBytes() + outBytes + 1024);
    LONG written = 0, done = 0;
    m_runCarry.Grow(static_cast<size_t>(kRunFrames) * inFrame);
    if (m_runCarryFrames > 0) {
        // Complete the partial run of the calls before.
        LONG take = std::min(kRunFrames - m_runCarryFrames, frames);
        std::memcpy(m_runCarry.Data() + static_cast<size_t>(m_runCarryFrames) * inFrame, input,
                    static_cast<size_t>(take) * inFrame);
        m_runCarryFrames += take;
        done = take;
        if (m_runCarryFrames == kRunFrames) {
            written += MixRun(m_runCarry.Data(), kRunFrames, output);
            m_runCarryFrames = 0;
        }
    }
    for (; frames - done >= kRunFrames; done += kRunFrames)
        written +=
            MixRun(input + static_cast<size_t>(done) * inFrame, kRunFrames, output + written);
    if (done < frames) {
        m_runCarryFrames = frames - done;
        std::memcpy(m_runCarry.Data(), input + static_cast<size_t>(done) * inFrame,
                    static_cast<size_t>(m_runCarryFrames) * inFrame);
    }
    if (frames == 0 && !LfeActive()) written = DeliverHeldBack(output);
    return written;
}

LONG CMixer::MixBlock(BYTE* input, BYTE*& output, LONG n) {
    if (!SameLayout()) return Mix(input, output, n);
    if (!m_reverbOn && !m_delayOn) {
        output = input;
        return n;
    }
    const LONG b = m_bits / 8;
    const LONG frameBytes = m_outCount * b;
    const LONG frames = n / frameBytes;
    const LONG result = frames * frameBytes;
    if (!output) output = AllocateOutput(static_cast<LONGLONG>(result) + 1024);
    if (!m_reverbOn) {
        std::memcpy(output, input, static_cast<size_t>(result));
        return result;
    }
    for (LONG done = 0; done < frames;) {
        LONG chunk = std::min(kChunkFrames, frames - done);
        ApplyReverbEqual(input + static_cast<size_t>(done) * frameBytes, chunk);
        Interleave(output + static_cast<size_t>(done) * frameBytes, chunk, m_outBuf);
        done += chunk;
    }
    return result;
}

LONG CMixer::Process(BYTE* input, BYTE*& output, LONG n, LONG bits) {
    if (n < 1 || !SupportedBits(bits)) {
        // Widths the mixer cannot read pass only where nothing needs mixing.
        output = input;
        return n >= 1 && SameLayout() ? n : 0;
    }
    m_bits = bits;
    if (m_geometryDirty) UpdateGeometry();
    LONG result = MixBlock(input, output, n);
    if (m_delayOn && output != input) RunDelayLines(output, result);
    m_delayRebuild = false;
    return result;
}

// Samples a delay line of speaker s owes per stream: trunc(total delay / 1000 * rate).
static LONG DelaySamples(double totalMs, LONG rate) {
    if (!(totalMs >= 0.001)) return 0; // no delay, a negative or a NaN one
    double ms = std::min(totalMs, CMixer::kMaxDelayMs);
    double samples = std::trunc(ms / 1000.0 * rate);
    return static_cast<LONG>(std::min(samples, static_cast<double>(kMaxTailFrames)));
}

// The line is a ring of the D samples owed to the channel, oldest at the head: each frame
// takes the oldest owed sample and leaves its own in its place, so the channel comes out D
// frames late (the first D frames after a rebuild are silence).
template <int B>
static void DelayRing(BYTE* line, LONG d, LONG& head, BYTE* channel, size_t stride, LONG frames) {
    for (LONG f = 0; f < frames; ++f, channel += stride) {
        BYTE* owed = line + static_cast<size_t>(head) * B;
        BYTE sample[B];
        std::memcpy(sample, channel, B);
        std::memcpy(channel, owed, B);
        std::memcpy(owed, sample, B);
        if (++head == d) head = 0;
    }
}

void CMixer::RunDelayLine(LONG s, LONG k, BYTE* output, LONG frames) {
    const LONG b = m_bits / 8;
    const size_t stride = static_cast<size_t>(m_outCount) * b;
    BYTE* line = m_delayLine[s].Data();
    BYTE* channel = output + static_cast<size_t>(k) * b;
    LONG d = m_delayLength[s];
    LONG& head = m_delayHead[s];
    switch (b) {
    case 1:
        return DelayRing<1>(line, d, head, channel, stride, frames);
    case 2:
        return DelayRing<2>(line, d, head, channel, stride, frames);
    case 3:
        return DelayRing<3>(line, d, head, channel, stride, frames);
    default:
        return DelayRing<4>(line, d, head, channel, stride, frames);
    }
}

void CMixer::RunDelayLines(BYTE* output, LONG bytes) {
    const LONG b = m_bits / 8;
    const LONG frameBytes = m_outCount * b;
    const LONG frames = bytes / frameBytes;
    for (LONG k = 0; k < UsedOutputs(); ++k) {
        LONG s = m_outList[k];
        if (m_delayRebuild) {
            m_delayLine[s].Free();
            m_delayReady[s] = false;
        }
        if (!m_delayReady[s]) {
            m_delayLength[s] = DelaySamples(TotalDelay(s), m_rate);
            m_delayHead[s] = 0;
            m_delayLine[s].Allocate(static_cast<size_t>(m_delayLength[s]) * b);
            if (m_bits == 8 && !m_delayLine[s].Empty())
                std::memset(m_delayLine[s].Data(), 0x80, m_delayLine[s].Capacity());
            m_delayReady[s] = true;
        }
        if (m_delayLength[s] > 0) RunDelayLine(s, k, output, frames);
    }
    m_delayRebuild = false;
}

LONG CMixer::TailFrames() {
    LONGLONG tail = 0;
    if (m_delayOn)
        for (LONG k = 0; k < UsedOutputs(); ++k) {
            LONG s = m_outList[k];
            LONG d = m_delayReady[s] && !m_delayRebuild ? m_delayLength[s]
                                                        : DelaySamples(TotalDelay(s), m_rate);
            tail = std::max<LONGLONG>(tail, d);
        }
    if (m_reverbOn)
        for (const CReverb* unit : m_reverb)
            if (unit) tail = std::max<LONGLONG>(tail, unit->TailLength(m_rate));
    return static_cast<LONG>(std::min(tail, kMaxTailFrames));
}

namespace {

// A process-heap block owned until handed on.
struct HeapOwned {
    BYTE* p = nullptr;
    ~HeapOwned() {
        if (p) HeapFree(GetProcessHeap(), 0, p);
    }
};

} // namespace

LONG CMixer::Drain(BYTE*& output, LONG bits) {
    output = nullptr;
    if (!SupportedBits(bits)) return 0;
    m_bits = bits;
    const LONG b = bits / 8;
    // The runs still waiting go first: the reverb units they reach then exist and say how
    // long they ring.
    HeapOwned head, mixed, silence;
    LONG headBytes = 0, mixedBytes = 0;
    if (m_runCarryFrames + m_pendFrames > 0) {
        head.p = AllocateOutput(PendingBytes() + 1024);
        headBytes = FlushRuns(head.p);
    }
    LONG tail = TailFrames();
    if (tail > 0) {
        // Silence through the mixer lets the reverb ring out and the delay lines empty.
        LONGLONG silenceBytes = static_cast<LONGLONG>(tail) * m_inCount * b;
        silence.p = AllocateOutput(silenceBytes);
        std::memset(silence.p, SilenceByte(bits), static_cast<size_t>(silenceBytes));
        BYTE* out = nullptr;
        mixedBytes = MixBlock(silence.p, out, static_cast<LONG>(silenceBytes));
        if (out != silence.p) mixed.p = out;
    }
    const BYTE* mixedData = mixed.p ? mixed.p : silence.p;
    LONG total = 0;
    const LONGLONG owed = headBytes + mixedBytes + PendingBytes();
    if (owed > 0) {
        output = AllocateOutput(owed + 1024);
        if (headBytes > 0) std::memcpy(output, head.p, static_cast<size_t>(headBytes));
        if (mixedBytes > 0)
            std::memcpy(output + headBytes, mixedData, static_cast<size_t>(mixedBytes));
        total = headBytes + mixedBytes;
        total += FlushRuns(output + total);
        total += DeliverHeldBack(output + total);
        if (m_delayOn) RunDelayLines(output, total);
    }
    RestartStream();
    return total;
}

} // namespace PCM_CODEC
