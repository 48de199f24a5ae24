#include "pcm/audio_resample.h"

#include "pcm/pcm_buffer.h"

#include <libresample.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace PCM_CODEC {

namespace {

float ReadSample(const BYTE* p, int bits) {
    switch (bits) {
    case 8:
        return static_cast<float>(static_cast<int>(p[0]) - 128);
    case 16: {
        SHORT v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 24: {
        LONG v = static_cast<LONG>(static_cast<DWORD>(p[0]) << 8 | static_cast<DWORD>(p[1]) << 16 |
                                   static_cast<DWORD>(p[2]) << 24);
        return static_cast<float>(v); // the sample times 256
    }
    default: {
        LONG v;
        std::memcpy(&v, p, 4);
        return static_cast<float>(v);
    }
    }
}

void WriteSample(BYTE* p, double y, int bits) {
    const double full = ResampleFullScale(bits);
    LONGLONG v = static_cast<LONGLONG>(std::clamp(std::trunc(y), -full - 1, full));
    switch (bits) {
    case 8:
        p[0] = static_cast<BYTE>(v + 128);
        break;
    case 16: {
        SHORT s = static_cast<SHORT>(v);
        std::memcpy(p, &s, 2);
        break;
    }
    case 24: {
        LONG s = static_cast<LONG>(v) >> 8;
        p[0] = static_cast<BYTE>(s);
        p[1] = static_cast<BYTE>(s >> 8);
        p[2] = static_cast<BYTE>(s >> 16);
        break;
    }
    default: {
        LONG s = static_cast<LONG>(v);
        std::memcpy(p, &s, 4);
        break;
    }
    }
}

} // namespace

double ResampleFullScale(int bits) {
    switch (bits) {
    case 8:
        return 127.0;
    case 16:
        return 32767.0;
    default:
        return 2147483647.0;
    }
}

CAudioResample::~CAudioResample() {
    if (m_handle) resample_close(m_handle);
}

void CAudioResample::Reset() {
    if (m_handle) resample_close(m_handle);
    m_handle = nullptr;
    m_reopen = true;
    m_in.Free();
    m_out.Free();
    m_leveled.Free();
    m_kept = 0;
    m_gain = 1.0;
    m_peak = 0.0;
    m_totalIn = m_totalOut = 0;
}

bool CAudioResample::Open(DWORD inRate, DWORD outRate) {
    if (m_handle) resample_close(m_handle);
    m_factor = static_cast<double>(outRate) / inRate;
    m_handle = resample_open(m_quality, m_factor, m_factor);
    if (!m_handle) return false;
    m_inRate = inRate;
    m_outRate = outRate;
    m_reopen = false;
    ++m_opens;
    return true;
}

LONG CAudioResample::Process(const BYTE* in, LONG stride, LONG n, DWORD inRate, DWORD outRate,
                             int bits) {
    if (m_reopen && !Open(inRate, outRate)) return 0;
    if (n < 0) n = 0;
    float* buf = m_in.Grow(static_cast<SIZE_T>(m_kept) + n);
    for (LONG i = 0; i < n; ++i)
        buf[m_kept + i] = ReadSample(in + i * stride, bits);
    const LONG count = m_kept + n;
    // The engine's output depends on how its input is portioned, so it always gets portions
    // of kFeed samples, whatever the host's blocks; the rest waits for the next call.
    const double factor = static_cast<double>(outRate) / inRate;
    const LONG perFeed = static_cast<LONG>(std::ceil(kFeed * m_factor)) + 1000;
    LONG offset = 0, produced = 0;
    while (count - offset >= kFeed) {
        m_out.Grow(static_cast<SIZE_T>(produced) + perFeed);
        int used = 0;
        // The factor of these rates: the engine refuses it (-1) when it differs from the one
        // it was opened with, which only a Reset changes.
        int got = resample_process(m_handle, factor, m_in.Data() + offset, kFeed, 0, &used,
                                   m_out.Data() + produced, perFeed);
        if (got < 0 || used < 0 || used > kFeed || got > perFeed) {
            // A block the engine refused is lost; the engine starts afresh with the next one.
            m_reopen = true;
            m_kept = 0;
            return -1;
        }
        if (used == 0 && got == 0) break;
        offset += used;
        produced += got;
    }
    m_kept = count - offset;
    if (m_kept > 0 && offset > 0)
        std::memmove(m_in.Data(), m_in.Data() + offset, m_kept * sizeof(float));
    m_totalIn += n;
    m_totalOut += produced;
    Level(produced, bits);
    return produced;
}

LONG CAudioResample::Drain(int bits) {
    if (!m_handle || m_reopen) return 0;
    // The engine holds back about half its filter's width of input (wider by 1 / factor when
    // lowering the rate); the flush turns that and the kept input into output.
    const double hold = 64.0 * std::max(1.0, 1.0 / m_factor) + 64.0;
    const LONG capacity = static_cast<LONG>(std::ceil((m_kept + hold) * m_factor)) + 1024;
    m_out.Reserve(capacity);
    int used = 0;
    LONG produced =
        resample_process(m_handle, m_factor, m_in.Data(), m_kept, 1, &used, m_out.Data(), capacity);
    if (produced < 0 || produced > capacity) produced = 0;
    m_kept = 0;
    produced = Trim(produced);
    Level(produced, bits);
    m_reopen = true; // the engine has been flushed; a new stream reopens it
    return produced;
}

// The stream's length follows its input exactly: the engine's flush may give a sample more or
// less than round(N x ratio), so the tail is cut or padded with silence.
LONG CAudioResample::Trim(LONG produced) {
    const LONGLONG target = ScaleRounded(m_totalIn, m_outRate, m_inRate);
    LONGLONG want = target - m_totalOut;
    if (want < 0) want = 0;
    want = std::min(want, static_cast<LONGLONG>(m_out.Capacity()));
    for (LONGLONG i = produced; i < want; ++i)
        m_out.Data()[i] = 0.0f;
    m_totalOut += want;
    return static_cast<LONG>(want);
}

// The gain falls at the sample that first goes beyond full scale (or beyond the peak so far)
// and holds from there on; the samples before it keep the gain they had. A gain set for the
// whole output of a call would make the level depend on where the host cut the stream.
void CAudioResample::Level(LONG count, int bits) {
    const double full = ResampleFullScale(bits);
    const float* y = m_out.Data();
    double* z = m_leveled.Reserve(static_cast<SIZE_T>(std::max<LONG>(count, 1)));
    for (LONG i = 0; i < count; ++i) {
        Raise(y[i], -full - 1, full);
        z[i] = y[i] * m_gain;
    }
}

void CAudioResample::Store(BYTE* out, LONG stride, LONG count, int bits) const {
    const double* z = m_leveled.Data();
    for (LONG i = 0; i < count; ++i)
        WriteSample(out + i * stride, z[i], bits);
}

void CAudioResample::TrackPeak(const float* y, LONG count, double low, double high) {
    for (LONG i = 0; i < count; ++i)
        Raise(y[i], low, high);
}

void CAudioResample::Raise(double v, double low, double high) {
    const double magnitude = v > high ? v : v < low ? -v : 0.0;
    if (magnitude > m_peak) {
        m_peak = magnitude;
        m_gain = (high - 5) / magnitude;
    }
}

} // namespace PCM_CODEC
