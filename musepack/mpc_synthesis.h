// From a decoded Musepack frame to PCM: requantisation of the resolutions, scale-factor
// indexes and quantised samples into 36 x 32 subband samples per channel, and the 32-band
// polyphase synthesis filter bank of MPEG-1 audio (ISO/IEC 11172-3) with its 512-tap window.
#pragma once

#include <cstdint>

#include "musepack/mpc_frame.h"
#include "musepack/mpc_stream_header.h"

namespace MPC_DECODER {

// The synthesis window of ISO/IEC 11172-3 (table 3-B.3), 512 coefficients.
const float* SynthesisWindow();

// Subband samples of one channel, time slot major: sample t of band b at 32 t + b.
using MpcSubbands = float[MUSEPACK::kMpcFrameSamples];

class CMpcRequantizer {
public:
    // Sets the band limits, the step table and the scale-factor table for a stream; the max
    // band is the header's (0 takes the default of the nominal bitrate), g the output scale.
    void InitRequantTables(int maxBand, bool intensityStereo, double g, int version,
                           int nominalKbps);
    int MaxBand() const { return m_maxBand; }
    int IntensityStart() const { return m_intensityStart; }
    bool IntensityStereo() const { return m_intensityStereo; }

    // Requantises bands 0 to maxBand of both channels by the stream version's rules.
    void Requantize(const MUSEPACK::MpcFrameData& frame, MpcSubbands* out) const;

    void RequantizeSV7(int lastBand, const MUSEPACK::MpcFrameData& frame, MpcSubbands* out) const;
    void RequantizeF7(int lastBand, const MUSEPACK::MpcFrameData& frame, MpcSubbands* out) const;
    void RequantizeIntensity(int firstBand, int lastBand, const MUSEPACK::MpcFrameData& frame,
                             MpcSubbands* out) const;

    // Table lookups: SCF6(s) and SCF4(s) of the current stream, the step of a resolution.
    float Scf6(int s) const { return m_scf[s + 6]; }
    float Scf4(int s) const { return m_scf[s + 4]; }
    float Step(int resolution) const { return m_step[resolution - MUSEPACK::kMpcMinResolution]; }

private:
    static constexpr int kScfEntries = 134;
    void SetBandLimits(int maxBand, int kbps);
    float m_scf[kScfEntries] = {};
    float m_step[MUSEPACK::kMpcMaxResolution - MUSEPACK::kMpcMinResolution + 1] = {};
    int m_version = MUSEPACK::kMpcVersionF7;
    int m_maxBand = 31;
    int m_intensityStart = 32;
    bool m_intensityStereo = false;
};

// The synthesis filter of one channel: its history carries from frame to frame.
class CMpcSynthesisFilter {
public:
    void Reset();
    // 36 time slots of 32 samples from `subbands`, rounded and clipped to 16 bits, written to
    // out[0], out[stride], out[2 * stride] ...
    void SynthesizeFrame(const float* subbands, int16_t* out, int stride);
    // The 64 matrixed values of one slot's 32 subband samples.
    static void CalculateNewV(const float* subbands, float* v);

private:
    static constexpr int kHistory = 2112; // 1152 + 960
    float m_history[kHistory] = {};
    int m_position = 0;
};

} // namespace MPC_DECODER
