// Our own Musepack encoder: 16-bit PCM in, a stream of version 0xF7 out (the stream header,
// then frames of 1152 samples per channel in 32 subbands of 36 samples). Single-precision
// arithmetic throughout; the thread's floating-point settings are left alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "musepack/mpc_bitstream.h"
#include "musepack/mpc_frame.h"

struct AVTXContext;

namespace MPC_ENCODER {

// A complex forward FFT of one length, X(k) = sum x(j) e^(-2 pi i jk/n), not normalised:
// interleaved (re, im) pairs in and out, both buffers 32-byte aligned.
class CComplexFft {
public:
    using TxFn = void (*)(AVTXContext*, void*, void*, std::ptrdiff_t);
    CComplexFft() = default;
    ~CComplexFft();
    CComplexFft(const CComplexFft&) = delete;
    CComplexFft& operator=(const CComplexFft&) = delete;
    // False when the transform cannot be set up (out of memory).
    bool Init(int points);
    bool Ready() const { return m_ctx != nullptr; }
    void Forward(float* in, float* out);

private:
    AVTXContext* m_ctx = nullptr;
    TxFn m_fn = nullptr;
    int m_points = 0;
};

// The profile parameters of one quality (interpolated columns as floats).
struct MpcProfile {
    float shortBlockFactor;
    int lowBoostMode;
    int athCurve;
    float athSlope;
    float athOffset;
    float tonalOffset;
    float noiseOffset;
    float minSmr;
    float athCeiling;
    float bandwidth;
    int temporalMasking;
    int harmonicMode;
    float loudAthFactor;
    int msMode;
    int scfTolerance;
    int noiseShaping;
    float pnsThreshold;
};

// The profile of a quality (clamped to 0..10) and the profile number its parameters earn.
MpcProfile InterpolateProfile(float quality);
int ChooseProfileNumber(const MpcProfile& p);
// The highest coded band for a bandwidth at a sample rate, 1..31.
int MaxBandFor(float bandwidth, float rate);

constexpr int kPartitions = 57;
constexpr int kSpectrumLines = 512; // lines of the model's 1024-point spectra
constexpr int kBands = MUSEPACK::kMpcBands;
constexpr int kLinesPerBand = kSpectrumLines / kBands;
constexpr int kShapedBands = 16; // bands 0..15, the bands noise shaping may take
constexpr int kShapingLines = kShapedBands * kLinesPerBand;
constexpr float kUnbounded = 3.4e38f; // the start of a search for the least value
constexpr int kShortPartitions = 19;
constexpr int kCepstrumBins = 707; // the scoring windows read c[0..706]
constexpr int kHarmonicMarks = 304;
constexpr int kStoreReleaseWords = 8192;
// The most one call can release: the whole word store.
constexpr unsigned kMaxReleaseBytes = 12545 * 4;

class CMpcEncoder {
public:
    CMpcEncoder();
    virtual ~CMpcEncoder() = default;
    CMpcEncoder(const CMpcEncoder&) = delete;
    CMpcEncoder& operator=(const CMpcEncoder&) = delete;

    void SetFormat(int rate, int channels, float quality);
    void SetQuality(float quality);
    // False for a sample rate the stream header cannot name.
    bool InitEncoder();
    // Codes one frame from at most 1152 samples per channel (zero-filled); returns the samples
    // per channel taken. Words are released into `out` (room kMaxReleaseBytes) once 8192 are
    // held.
    int EncodeFrame(const int16_t* pcm, unsigned bytes, uint8_t* out, unsigned* outBytes);
    // The end of the stream: codes the tail frame behind the last one (when the stream has
    // frames), then releases every word held and the partly filled one, zero-padded. `out`
    // takes kMaxReleaseBytes.
    unsigned Finish(uint8_t* out);
    int ChooseProfile();
    int ConfigureForRate();
    static bool IsSilentInput(const uint8_t* input, unsigned bytes);

    // The analysis filterbank of one channel: 1152 new samples in, 32 x 36 subband samples
    // (band major) out, bands 0..maxBand. `state` carries 480 samples between frames.
    static void AnalysisFilterbank(const float* in, float* state, float* out, int maxBand);
    // Up to two fundamental periods (cepstral bins, 0 = none) in a cepstrum c[0..706]; the
    // second only with mode 2 or more.
    static void FindFundamentals(const float* cepstrum, int mode, float* p1, float* p2);
    // Marks the harmonics of both channels; sets each channel's harmonic flag.
    void DetectHarmonics();

private:
    // Model
    void InitRateTables();
    void InitAbsoluteThreshold();
    void InitSpreadingFunction();
    void InitOuterEarWeights();
    // Transient limit by short windows: lowers the partition thresholds where a short
    // partition starts a transient.
    void ShortWindowLimit(int ch, float* threshold);
    float Loudness(int ch, const float* partE);
    void TemporalMasking(int ch, float* threshold);
    void ResetModel();
    void PsychoacousticModel();
    // Both channels' 1024-point spectra of a block from one transform, their mid and side
    // energies and the energies of the block's short windows.
    void BlockSpectra(int block);
    void ChannelBlock(int ch, float* partE);
    void StereoBlock(const float* partL, const float* partR);
    void LineThresholdsToSmr(const float* bandE, const float* threshold, float lambda, float* smr,
                             float* lines, float* least);
    // Allocation and quantisation
    void ApplySmrFloor();
    void ChooseMsBands();
    void CalcScaleFactors(int ch);
    void DesignNoiseShaping(int ch);
    void AllocateBits(int ch);
    void AllocateBand(int ch, int band);
    bool QuantizeShaped(int ch, int band);
    void QuantizeSubbands(int ch);
    bool IsStationaryBand(int ch, int band);
    unsigned Release(uint8_t* out);
    // Sets up the three transforms where they are not yet; false when one cannot be.
    bool TransformsReady();

    MpcProfile m_p{};
    float m_quality = 4.0f;
    int m_channels = 2;
    float m_rate = 44100.0f;
    int m_profile = 9;
    int m_maxBand = 22;
    bool m_previousSilent = false;
    bool m_coded = false; // a frame of this stream has been written

    float m_buffer[2][1792] = {};
    float m_fbState[2][1632] = {};
    float m_sub[2][32][36] = {};
    // Per channel and band: the energy of each third of the frame, the noise allowance (what
    // merging and noise shaping let the quantiser's noise grow by), and the noise shaping:
    // filter order (0: plain quantiser), predictor coefficients and the gain it earned.
    float m_thirdEnergy[2][32][3] = {};
    float m_allowance[2][32] = {};
    int m_shapingOrder[2][32] = {};
    float m_shapingFilter[2][32][6] = {};
    float m_shapingGain[2][32] = {};
    int m_msFlag[32] = {};
    // Model outputs: [signal L R M S][band], max over the blocks; line thresholds min over them.
    float m_smr[4][32] = {};
    float m_lineThresholds[4][kShapingLines] = {};
    float m_blockSmr[4][32] = {};
    float m_blockLineThresholds[4][kShapingLines] = {};

    // Model tables
    float m_window1024[1024] = {};
    float m_window1792[1792] = {};
    float m_window256[256] = {};
    float m_earWeight[kPartitions] = {};
    // Smoothing coefficients per block: the loudness estimate's and the temporal masking's
    // slow and fast averages; the harmonic cap of a line's unpredictability.
    float m_loudnessSmoothing = 0, m_slowSmoothing = 0, m_fastSmoothing = 0, m_harmonicCap = 0;
    float m_ath[kSpectrumLines] = {};
    float m_athRoot[kSpectrumLines] = {};
    float m_athPart[kPartitions] = {};
    float m_offsetLimit[kPartitions] = {};
    float m_spread[kPartitions][kPartitions] = {};
    int m_partCount = 52;
    // Partitions a masker spreads to below and above itself.
    int m_spreadBelow = 5;
    int m_spreadAbove = 8;
    // The tonality law: a masker whose unpredictability is at most the tonal limit masks with
    // the tonal factor, from the noise limit on with the noise factor, and in between with
    // scale x unpredictability ^ exponent.
    float m_tonalLimit = 0, m_noiseLimit = 0;
    float m_tonalFactor = 0, m_noiseFactor = 0;
    float m_tonalityExponent = 0, m_tonalityScale = 0;
    // Model history per channel
    float m_magnitude[2][2][kSpectrumLines] = {};
    // Phases of the two previous blocks as unit vectors (cos, -sin).
    float m_phaseRe[2][2][kSpectrumLines] = {};
    float m_phaseIm[2][2][kSpectrumLines] = {};
    // Partition thresholds of the block before (ahead of the growth limit) and of this block
    // after it.
    float m_previousThreshold[2][kPartitions] = {};
    float m_limitedThreshold[2][kPartitions] = {};
    float m_bandE[4][32] = {};
    float m_shortPrev[2][kShortPartitions] = {};
    float m_shortPrev2[2][kShortPartitions] = {};
    // Temporal masking per partition: the slow and fast averages of the threshold (over the
    // threshold in quiet), the decay exponent and the last threshold it gave.
    float m_fastAverage[2][kPartitions] = {};
    float m_slowAverage[2][kPartitions] = {};
    float m_maskingExponent[2][kPartitions] = {};
    float m_maskingOutput[2][kPartitions] = {};
    float m_loudness[2] = {};
    float m_lambda[2] = {1.0f, 1.0f};
    uint8_t m_marks[2][kHarmonicMarks] = {};
    bool m_harmonic[2] = {};
    // The current block's spectra: line energies and transform values of left and right,
    // mid and side energies, short-window partition energies [channel][window][partition].
    float m_lineE[2][kSpectrumLines] = {};
    float m_lineRe[2][kSpectrumLines] = {};
    float m_lineIm[2][kSpectrumLines] = {};
    float m_midE[kSpectrumLines] = {};
    float m_sideE[kSpectrumLines] = {};
    float m_shortE[2][3][kShortPartitions] = {};
    alignas(32) float m_txIn[2 * 2048] = {};
    alignas(32) float m_txOut[2 * 2048] = {};
    CComplexFft m_fft256, m_fft1024, m_fft2048;

    MUSEPACK::MpcFrameData m_frame{};
    MUSEPACK::MpcScfWriterState m_scfState{};
    MUSEPACK::CMpcBitWriter m_writer;
};

} // namespace MPC_ENCODER
