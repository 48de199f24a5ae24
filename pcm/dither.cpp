#include "pcm/dither.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "pcm/dither_noise.h"
#include "pcm/heap_block.h"

namespace PCM_CODEC {

namespace {

// Error-feedback filters c0..c8: type 1 moves the requantisation noise out of the ear's most
// sensitive band (about 2 to 5 kHz) towards the top of the spectrum; type 2 only lifts the top.
constexpr double kShapingType1[CDither::kShapingTaps] = {2.412,  -3.37, 3.937,  -4.174, 3.353,
                                                         -2.205, 1.281, -0.569, 0.0847};
constexpr double kShapingType2[CDither::kShapingTaps] = {
    0.14406479065657,  -0.57757701897693, 1.26274452380826,  -1.91943925162854, 2.19234882985939,
    -1.91943925162854, 1.26274452380826,  -0.57757701897693, 0.14406479065657};

// Adding and subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51 to the nearest
// integer, ties to even, in the default rounding mode, without a library call.
inline double RoundEven(double v) {
    constexpr double kMagic = 6755399441055744.0;
    return (v + kMagic) - kMagic;
}

template <int Bytes> inline double ReadNormalised(const BYTE* p) {
    if constexpr (Bytes == 1) return (static_cast<int>(p[0]) - 128) * (1.0 / 128.0);
    if constexpr (Bytes == 2) {
        SHORT v;
        std::memcpy(&v, p, 2);
        return v * (1.0 / 32768.0);
    }
    if constexpr (Bytes == 3) {
        LONG v = static_cast<LONG>(static_cast<DWORD>(p[0]) << 8 | static_cast<DWORD>(p[1]) << 16 |
                                   static_cast<DWORD>(p[2]) << 24) >>
                 8;
        return v * (1.0 / 8388608.0);
    }
    if constexpr (Bytes == 4) {
        LONG v;
        std::memcpy(&v, p, 4);
        return v * (1.0 / 2147483648.0);
    }
}

template <int Bytes> inline void WriteInteger(BYTE* p, LONG q) {
    if constexpr (Bytes == 1) p[0] = static_cast<BYTE>(q + 128);
    if constexpr (Bytes == 2) {
        SHORT v = static_cast<SHORT>(q);
        std::memcpy(p, &v, 2);
    }
    if constexpr (Bytes == 3) {
        p[0] = static_cast<BYTE>(q);
        p[1] = static_cast<BYTE>(q >> 8);
        p[2] = static_cast<BYTE>(q >> 16);
    }
    if constexpr (Bytes == 4) std::memcpy(p, &q, 4);
}

int BytesOf(LONG bits) {
    return bits / 8 + (bits % 8 ? 1 : 0);
}

// Noise tables: silence, triangle, uniform, Gauss, then coloured noise per rate bracket.
enum NoiseKey { kSilence, kTriangleNoise, kUniformNoise, kGaussNoise, kColoredNoise };
constexpr int kNoiseKeys = kColoredNoise + DITHERNG::ColoredRandom::kBrackets;

// A table for one key, whose lowest rate bracket starts at `rate` for coloured noise.
std::unique_ptr<double[]> MakeNoiseTable(int key, LONG rate) {
    auto table = std::make_unique<double[]>(CDither::kNoiseTableSize); // zeros
    std::unique_ptr<DITHERNG::RandomNumber> gen;
    switch (key) {
    case kSilence:
        return table;
    case kTriangleNoise:
        gen = std::make_unique<DITHERNG::TriangleRandom>();
        break;
    case kUniformNoise:
        gen = std::make_unique<DITHERNG::UniformRandom>();
        break;
    case kGaussNoise:
        gen = std::make_unique<DITHERNG::GaussRandom>();
        break;
    default:
        gen = std::make_unique<DITHERNG::ColoredRandom>(rate);
        break;
    }
    for (int i = 0; i < CDither::kNoiseTableSize; ++i)
        table[i] = gen->Next();
    return table;
}

// Every generator starts from the same seed, so a table depends on its key alone: each is
// made once, on first use, and then only read, by any number of converters in any thread.
const double* SharedNoiseTable(int key, LONG rate) {
    static std::once_flag once[kNoiseKeys];
    static std::unique_ptr<double[]> tables[kNoiseKeys];
    std::call_once(once[key], [&] { tables[key] = MakeNoiseTable(key, rate); });
    return tables[key].get();
}

} // namespace

CDither::CDither() : m_coefficients(kShapingType1), m_noise(SharedNoiseTable(kSilence, 0)) {
    auto slot = [this](Slot s, LONG (CDither::*get)() const, void (CDither::*set)(LONG)) {
        m_props[s] = DitherProperty{this, get, set};
    };
    slot(kDitherType, &CDither::GetDitherType, &CDither::SetDitherType);
    slot(kInputBits, &CDither::GetInputBits, &CDither::SetInputBits);
    slot(kOutputBits, &CDither::GetOutputBits, &CDither::SetOutputBits);
    slot(kSampleRate, &CDither::GetSampleRate, &CDither::SetSampleRate);
    slot(kNoiseShaping, &CDither::GetNoiseShaping, &CDither::SetNoiseShaping);
    slot(kChannels, &CDither::GetChannels, &CDither::SetChannels);
    slot(kDitherEnabled, &CDither::GetDitherEnabled, &CDither::SetDitherEnabled);
    slot(kNoiseShapingType, &CDither::GetNoiseShapingType, &CDither::SetNoiseShapingType);
    AllocateShaping();
}

void CDither::SetChannels(LONG v) {
    // A new channel count invalidates the per-channel error history.
    m_shapingPresent = false;
    m_channels = v <= 0 ? 1 : v;
}

void CDither::AllocateShaping() {
    SIZE_T count = static_cast<SIZE_T>(m_channels) * kShapingTaps;
    std::fill_n(m_shaping.Reserve(count), count, 0.0);
    m_shapingPresent = true;
}

void CDither::Prepare() {
    if (!m_shapingPresent) AllocateShaping();
    SelectNoiseTable();
    m_noiseIndex = 0;
    if (m_noiseShapingType == 1) m_coefficients = kShapingType1;
    if (m_noiseShapingType == 2) m_coefficients = kShapingType2;
}

void CDither::SelectNoiseTable() {
    switch (m_ditherType) {
    case kTriangle:
        m_noise = SharedNoiseTable(kTriangleNoise, 0);
        return;
    case kUniform:
        m_noise = SharedNoiseTable(kUniformNoise, 0);
        return;
    case kColored:
        m_noise = SharedNoiseTable(kColoredNoise + DITHERNG::ColoredRandom::Bracket(m_sampleRate),
                                   m_sampleRate);
        return;
    default:
        m_noise = SharedNoiseTable(kGaussNoise, 0);
        return;
    }
}

LONGLONG CDither::Convert(const BYTE* in, PcmBuffer* buffer, LONGLONG n) {
    const int e = BytesOf(m_inputBits);
    const LONGLONG frames = n > 0 ? n / e / m_channels : 0;
    const LONGLONG outBytes = frames * m_channels * (m_outputBits / 8);
    if (!buffer->output) buffer->output = HeapBlock(static_cast<SIZE_T>(outBytes) + 1024);
    if (!m_shapingPresent) AllocateShaping();
    if (frames == 0) return outBytes;
    BYTE* out = buffer->output;
    const int o = m_outputBits / 8;
    bool known =
        (e >= 1 && e <= 4) && m_inputBits % 8 == 0 && m_outputBits % 8 == 0 && o >= 1 && o <= 4;
    if (!known) {
        ConvertGeneric(in, out, frames);
        return outBytes;
    }
    // One instantiation per pair of widths keeps the per-sample loop free of width tests.
    using Fn = void (CDither::*)(const BYTE*, BYTE*, LONGLONG);
    static constexpr Fn kTable[4][4] = {
        {&CDither::ConvertFrames<1, 1>, &CDither::ConvertFrames<1, 2>,
         &CDither::ConvertFrames<1, 3>, &CDither::ConvertFrames<1, 4>},
        {&CDither::ConvertFrames<2, 1>, &CDither::ConvertFrames<2, 2>,
         &CDither::ConvertFrames<2, 3>, &CDither::ConvertFrames<2, 4>},
        {&CDither::ConvertFrames<3, 1>, &CDither::ConvertFrames<3, 2>,
         &CDither::ConvertFrames<3, 3>, &CDither::ConvertFrames<3, 4>},
        {&CDither::ConvertFrames<4, 1>, &CDither::ConvertFrames<4, 2>,
         &CDither::ConvertFrames<4, 3>, &CDither::ConvertFrames<4, 4>},
    };
    (this->*kTable[e - 1][o - 1])(in, out, frames);
    return outBytes;
}

// Widths the chain never configures (its Prepare admits 8, 16, 24 and 32 bits only): the
// output is silence of the right size rather than a read of an unknown layout.
void CDither::ConvertGeneric(const BYTE*, BYTE* out, LONGLONG frames) {
    SIZE_T bytes = static_cast<SIZE_T>(frames) * m_channels * (m_outputBits / 8);
    std::memset(out, m_outputBits == 8 ? 128 : 0, bytes);
}

template <int InBytes, int OutBytes>
void CDither::ConvertFrames(const BYTE* in, BYTE* out, LONGLONG frames) {
    // Normalised samples are read at 2^-(bits-1) and written at 2^(bits-1), so widening is exact
    // and narrowing rounds; full scale clamps instead of wrapping.
    constexpr double kOutScale = static_cast<double>(1LL << (OutBytes * 8 - 1));
    constexpr double kInvOutScale = 1.0 / kOutScale;
    constexpr double kLow = -kOutScale;
    constexpr double kHigh = kOutScale - 1.0;
    // The fed-back error stays within two steps, so a clipped sample cannot make the filter run
    // away; unclipped errors are within one step (half a step of rounding plus the dither).
    constexpr double kErrorLimit = 2.0 * kInvOutScale;
    const double m = 0.5 * kInvOutScale;
    const int channels = m_channels;
    const bool shape = m_noiseShaping && m_inputBits > m_outputBits;
    const bool dither = m_ditherEnabled;
    const double* noise = m_noise;
    const double* c = m_coefficients;
    double* history = m_shaping.Data();
    int index = m_noiseIndex;
    for (LONGLONG f = 0; f < frames; ++f) {
        const double d = dither ? noise[index] * m : 0.0;
        for (int k = 0; k < channels; ++k) {
            double x = ReadNormalised<InBytes>(in);
            in += InBytes;
            double* s = history + k * kShapingTaps;
            if (shape) {
                x += c[0] * s[0] + c[1] * s[1] + c[2] * s[2] + c[3] * s[3] + c[4] * s[4] +
                     c[5] * s[5] + c[6] * s[6] + c[7] * s[7] + c[8] * s[8];
                std::memmove(s + 1, s, (kShapingTaps - 1) * sizeof(double));
            }
            double q = std::clamp(RoundEven((x + d) * kOutScale), kLow, kHigh);
            if (shape) s[0] = std::clamp(x - q * kInvOutScale, -kErrorLimit, kErrorLimit);
            WriteInteger<OutBytes>(out, static_cast<LONG>(q));
            out += OutBytes;
        }
        index = (index + 1) & (kNoiseTableSize - 1);
    }
    m_noiseIndex = index;
}

} // namespace PCM_CODEC
