/*
 * Builds, stores and measures PCM for tests of a conversion chain. Samples travel as interleaved
 * little-endian bytes in Pcm: MakePcm quantises a generator's output into them, WriteWav and
 * ReadWav move them to and from disk, and RunChain pushes them through a CPcmConvert that
 * PrepareChain has set up first. The measurements work on vectors of doubles such as Pcm::Channel
 * returns, so integer and float formats are compared on one scale, with full scale at 1.
 */
#include "support/pcm_test_util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include <sys/wait.h>

namespace pcmtest {

namespace {

constexpr double kPi = 3.14159265358979323846;

void Put16(std::vector<BYTE>& v, uint32_t x) {
    v.push_back(static_cast<BYTE>(x));
    v.push_back(static_cast<BYTE>(x >> 8));
}
void Put32(std::vector<BYTE>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}
uint32_t Get16(const BYTE* p) {
    return p[0] | p[1] << 8;
}
uint32_t Get32(const BYTE* p) {
    return Get16(p) | Get16(p + 2) << 16;
}

} // namespace

// Reads integer formats only: for float data the 32-bit case would return the raw bit pattern, so
// Norm handles isFloat before it calls this. Frame and channel are not range-checked.
int64_t Pcm::At(size_t frame, int channel) const {
    const BYTE* p = bytes.data() + (frame * channels + channel) * BytesPerSample();
    switch (bits) {
    case 8:
        return static_cast<int>(p[0]) - 128;
    case 16:
        return static_cast<int16_t>(Get16(p));
    case 24:
        // The three bytes fill the top of a 32-bit word and the shift back by 8 extends the sign:
        // FF FF FF becomes 0xFFFFFF00, then -1.
        return static_cast<int32_t>((p[0] << 8) | (p[1] << 16) | (p[2] << 24)) >> 8;
    default:
        return static_cast<int32_t>(Get32(p));
    }
}

double Pcm::Norm(size_t frame, int channel) const {
    if (isFloat) {
        float f;
        // Copied bytewise because the sample sits in a BYTE buffer, which must not be read through
        // a float pointer.
        std::memcpy(&f, bytes.data() + (frame * channels + channel) * 4, 4);
        return f;
    }
    // At 16 bits the divisor is 32768, so -32768 gives exactly -1 and 32767 stays just below 1.
    return static_cast<double>(At(frame, channel)) / std::ldexp(1.0, bits - 1);
}

std::vector<double> Pcm::Channel(int channel) const {
    std::vector<double> v(Frames());
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = Norm(i, channel);
    return v;
}

Pcm MakePcm(DWORD rate, int channels, int bits, size_t frames,
            double (*gen)(size_t, int, DWORD, void*), void* ctx) {
    Pcm p;
    p.rate = rate;
    p.channels = channels;
    p.bits = bits;
    const int b = bits / 8;
    p.bytes.resize(frames * channels * b);
    const double scale = std::ldexp(1.0, bits - 1);
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            double v = std::nearbyint(gen(f, c, rate, ctx) * scale);
            // Positive full scale has no code of its own: at 16 bits 1.0 scales to 32768 and is
            // clamped to 32767, while -1.0 fits as -32768.
            int64_t q = static_cast<int64_t>(std::clamp(v, -scale, scale - 1));
            // 8-bit WAV samples are unsigned with silence at 128; At subtracts the same offset.
            if (bits == 8) q += 128;
            BYTE* dst = p.bytes.data() + (f * channels + c) * b;
            for (int k = 0; k < b; ++k)
                dst[k] = static_cast<BYTE>(q >> (8 * k));
        }
    return p;
}

Pcm Sine(DWORD rate, int channels, int bits, size_t frames, double hz, double amplitude) {
    struct Ctx {
        double hz, amp;
    } ctx{hz, amplitude};
    // The lambda captures nothing, so it converts to the plain function pointer MakePcm takes; its
    // parameters travel through ctx, which outlives the call.
    return MakePcm(
        rate, channels, bits, frames,
        [](size_t f, int c, DWORD r, void* p) {
            auto* k = static_cast<Ctx*>(p);
            // Neighbouring channels differ in phase by 0.5 rad, so their samples differ and
            // swapped channels can be noticed.
            return k->amp * std::sin(2 * kPi * k->hz * f / r + c * 0.5);
        },
        &ctx);
}

TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/qvpcm-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    m_dir = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::filesystem::remove_all(m_dir, ec);
}

void WriteWav(const std::string& path, const Pcm& pcm) {
    std::vector<BYTE> h;
    const uint32_t block = pcm.channels * pcm.bits / 8;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data header make 36.
    Put32(h, static_cast<uint32_t>(36 + pcm.bytes.size()));
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(h, 16);
    Put16(h, pcm.isFloat ? 3 : 1);
    Put16(h, pcm.channels);
    Put32(h, pcm.rate);
    Put32(h, pcm.rate * block);
    Put16(h, block);
    Put16(h, pcm.bits);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    Put32(h, static_cast<uint32_t>(pcm.bytes.size()));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(h.data()), h.size());
    out.write(reinterpret_cast<const char*>(pcm.bytes.data()), pcm.bytes.size());
}

// Walks the chunks and stops at the first data chunk that follows a usable fmt chunk. On a false
// return pcm may already hold the format fields of the fmt chunk.
bool ReadWav(const std::string& path, Pcm& pcm) {
    std::ifstream in(path, std::ios::binary);
    std::vector<BYTE> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) || std::memcmp(f.data() + 8, "WAVE", 4))
        return false;
    size_t pos = 12;
    bool haveFmt = false;
    while (pos + 8 <= f.size()) {
        uint32_t size = Get32(f.data() + pos + 4);
        const BYTE* body = f.data() + pos + 8;
        if (!std::memcmp(f.data() + pos, "fmt ", 4) && size >= 16) {
            uint32_t tag = Get16(body);
            pcm.channels = static_cast<int>(Get16(body + 2));
            pcm.rate = Get32(body + 4);
            pcm.bits = static_cast<int>(Get16(body + 14));
            // In an extensible header the real format tag is the first two bytes of the sub-format
            // GUID, at offset 24 of the chunk.
            if (tag == 0xFFFE && size >= 40) tag = Get16(body + 24);
            pcm.isFloat = tag == 3;
            haveFmt = true;
        } else if (!std::memcmp(f.data() + pos, "data", 4) && haveFmt) {
            // A declared size larger than the file, as in streamed or cut-off WAVs, is limited to
            // the bytes present.
            size_t n = std::min<size_t>(size, f.size() - pos - 8);
            pcm.bytes.assign(body, body + n);
            return true;
        }
        // Chunks are padded to even length: an odd size of 5 moves pos by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return false;
}

Pcm RunChain(PCM_CODEC::CPcmConvert& chain, const Pcm& in, const Pcm& outFormat,
             const std::vector<size_t>& pieces, bool drain) {
    Pcm out = outFormat;
    out.bytes.clear();
    std::vector<BYTE> src(in.bytes);
    auto take = [&](BYTE* data, LONGLONG n) {
        BYTE* o = nullptr;
        LONGLONG got = 0;
        chain.Convert(data, o, n, got);
        if (got > 0) out.bytes.insert(out.bytes.end(), o, o + got);
        // Convert may hand back the input block itself, which belongs to the caller's vector; only
        // a different block is freed to the process heap.
        if (o && o != data) HeapFree(GetProcessHeap(), 0, o);
    };
    size_t pos = 0, k = 0;
    while (pos < src.size()) {
        // Sizes {3, 5} over 10 bytes give pieces of 3, 5 and 2. A list needs a nonzero size, or
        // pos would never advance.
        size_t n = pieces.empty() ? src.size() - pos : pieces[k++ % pieces.size()];
        n = std::min(n, src.size() - pos);
        // Each piece in a block of its own, so a read past it would be a read past a block.
        std::vector<BYTE> piece(src.begin() + pos, src.begin() + pos + n);
        take(piece.data(), static_cast<LONGLONG>(n));
        pos += n;
    }
    // Appends what the chain still gives out after the last piece; without draining, the result
    // can lack its tail.
    if (drain) {
        BYTE* o = nullptr;
        LONGLONG got = 0;
        chain.Drain(o, got);
        if (got > 0) out.bytes.insert(out.bytes.end(), o, o + got);
        if (o) HeapFree(GetProcessHeap(), 0, o);
    }
    return out;
}

bool PrepareChain(PCM_CODEC::CPcmConvert& chain, const Pcm& in, const Pcm& out) {
    WaveFormatRecord r =
        WaveFormatRecord::Pcm(in.rate, static_cast<WORD>(in.channels), static_cast<WORD>(in.bits));
    // The header is first built as integer PCM, so float input needs its tag replaced before the
    // chain sees it.
    if (in.isFloat) r.wfx.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    chain.SetOutputFormat(static_cast<LONG>(out.rate), out.channels, out.bits, 0);
    chain.SetInputWaveFormat(r);
    return chain.Prepare();
}

// Both bounds can occur, and a seed repeats its sequence, so a failing split can be run again.
std::vector<size_t> RandomPieces(unsigned seed, size_t lo, size_t hi, size_t count) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<size_t> d(lo, hi);
    std::vector<size_t> v(count);
    for (auto& x : v)
        x = d(gen);
    return v;
}

int Run(const std::string& command) {
    int rc = std::system(command.c_str());
    // std::system returns a wait status, not the exit code itself; -1 stands for anything but a
    // normal exit.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

double ToneAmplitude(const std::vector<double>& x, double hz, double rate, size_t from,
                     size_t count) {
    // A count of 0 means everything from `from` to the end.
    if (count == 0) count = x.size() - from;
    double ss = 0, sc = 0, s2 = 0, c2 = 0, cs = 0;
    for (size_t i = from; i < from + count; ++i) {
        double w = 2 * kPi * hz * i / rate;
        double s = std::sin(w), c = std::cos(w);
        ss += x[i] * s, sc += x[i] * c;
        s2 += s * s, c2 += c * c, cs += s * c;
    }
    // Solve the 2x2 normal equations of x ~ a sin + b cos.
    double det = s2 * c2 - cs * cs;
    // The cross term cs keeps the fit right when the span is not a whole number of periods. At hz
    // = 0 every sine value is 0, det is 0 and the result is not a number.
    double a = (ss * c2 - sc * cs) / det, b = (sc * s2 - ss * cs) / det;
    return std::hypot(a, b);
}

double WindowedAmplitude(const std::vector<double>& x, double hz, double rate, size_t from,
                         size_t count) {
    if (count == 0) count = x.size() - from;
    double re = 0, im = 0, wsum = 0;
    for (size_t i = 0; i < count; ++i) {
        // The window falls to zero at both ends, which limits leakage from other tones. It divides
        // by count - 1, so the span needs at least two samples.
        double w = 0.5 - 0.5 * std::cos(2 * kPi * i / (count - 1));
        double ph = 2 * kPi * hz * (from + i) / rate;
        re += w * x[from + i] * std::cos(ph);
        im -= w * x[from + i] * std::sin(ph);
        wsum += w;
    }
    // A sine of amplitude A correlates to about A / 2 times the window sum, hence the factor 2.
    return 2 * std::hypot(re, im) / wsum;
}

double BandPower(const std::vector<double>& x, double lo, double hi, double rate) {
    const size_t n = x.size();
    const double binHz = rate / n;
    std::vector<double> xw(n);
    for (size_t i = 0; i < n; ++i)
        xw[i] = x[i] * (0.5 - 0.5 * std::cos(2 * kPi * i / n));
    double total = 0;
    // Starts at the first bin at or above lo: at 48000 Hz with 4800 samples bins are 10 Hz apart,
    // so lo = 95 starts at 100.
    for (double f = std::ceil(lo / binHz) * binHz; f <= hi; f += binHz) {
        // Goertzel recurrence for one bin.
        const double w = 2 * kPi * f / rate, coeff = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < n; ++i) {
            double s = xw[i] + coeff * s1 - s2;
            s2 = s1, s1 = s;
        }
        double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
        total += re * re + im * im;
    }
    // The sum is not divided by length or window gain, so only results from vectors of equal
    // length compare directly.
    return total;
}

double SnrDb(const std::vector<double>& reference, const std::vector<double>& test, size_t from,
             size_t count) {
    double sig = 0, err = 0;
    for (size_t i = from; i < from + count; ++i) {
        sig += reference[i] * reference[i];
        double d = test[i] - reference[i];
        err += d * d;
    }
    // The floor on err keeps identical signals at a large finite value instead of a division by
    // zero; a silent reference gives minus infinity.
    return 10 * std::log10(sig / std::max(err, 1e-300));
}

} // namespace pcmtest
