// Word-length conversion between 8-, 16-, 24- and 32-bit integer PCM, with optional dither from
// a precomputed noise table and optional 9-tap error-feedback noise shaping when narrowing.
#pragma once

#include <windows.h>

#include <array>

#include "dsp/heap_array.h"
#include "pcm/pcm_buffer.h"

namespace PCM_CODEC {

class CDither;

// One setting of the converter, reached through its getter and setter.
struct DitherProperty {
    CDither* owner = nullptr;
    LONG (CDither::*get)() const = nullptr;
    void (CDither::*set)(LONG) = nullptr;

    LONG Get() const { return (owner->*get)(); }
    void Set(LONG v) const { (owner->*set)(v); }
};

class CDither {
public:
    enum Slot {
        kDitherType,
        kInputBits,
        kOutputBits,
        kSampleRate,
        kNoiseShaping,
        kChannels,
        kDitherEnabled,
        kNoiseShapingType,
        kSlotCount
    };
    enum DitherType { kTriangle = 0, kGauss = 1, kUniform = 2, kColored = 3 };
    static constexpr int kNoiseTableSize = 32768;
    static constexpr int kShapingTaps = 9;

    CDither();
    CDither(const CDither&) = delete;
    CDither& operator=(const CDither&) = delete;

    const DitherProperty& Property(Slot s) const { return m_props[s]; }

    // Allocates the shaping history when absent, selects the noise table of the dither type and
    // restarts it, and selects the shaping coefficients.
    void Prepare();
    // Converts the whole frames of `n` input bytes into buffer->output (allocated when null);
    // returns the bytes written.
    LONGLONG Convert(const BYTE* in, PcmBuffer* buffer, LONGLONG n);

    const double* NoiseTable() const { return m_noise; }
    int NoiseIndex() const { return m_noiseIndex; }

private:
    LONG GetDitherType() const { return m_ditherType; }
    void SetDitherType(LONG v) { m_ditherType = v; }
    LONG GetInputBits() const { return m_inputBits; }
    void SetInputBits(LONG v) { m_inputBits = v <= 0 ? 16 : v; }
    LONG GetOutputBits() const { return m_outputBits; }
    void SetOutputBits(LONG v) { m_outputBits = v <= 0 ? 16 : v; }
    LONG GetSampleRate() const { return m_sampleRate; }
    void SetSampleRate(LONG v) { m_sampleRate = v < 100 ? 100 : v; }
    LONG GetNoiseShaping() const { return m_noiseShaping; }
    void SetNoiseShaping(LONG v) { m_noiseShaping = v != 0; }
    LONG GetChannels() const { return m_channels; }
    void SetChannels(LONG v);
    LONG GetDitherEnabled() const { return m_ditherEnabled; }
    void SetDitherEnabled(LONG v) { m_ditherEnabled = v != 0; }
    LONG GetNoiseShapingType() const { return m_noiseShapingType; }
    void SetNoiseShapingType(LONG v) { m_noiseShapingType = v; }

    void AllocateShaping();
    void SelectNoiseTable();
    template <int InBytes, int OutBytes>
    void ConvertFrames(const BYTE* in, BYTE* out, LONGLONG frames);
    void ConvertGeneric(const BYTE* in, BYTE* out, LONGLONG frames);

    std::array<DitherProperty, kSlotCount> m_props;
    LONG m_ditherType = kTriangle;
    LONG m_inputBits = 16;
    LONG m_outputBits = 8;
    LONG m_sampleRate = 44100;
    bool m_noiseShaping = false;
    int m_noiseIndex = 0;
    LONG m_channels = 2;
    bool m_ditherEnabled = true;
    LONG m_noiseShapingType = 1;
    const double* m_coefficients;
    DSP::CHeapArray<double> m_shaping; // kShapingTaps per channel, newest error first
    bool m_shapingPresent = false;
    // One of the shared tables: silence until the first Prepare.
    const double* m_noise;
};

} // namespace PCM_CODEC
