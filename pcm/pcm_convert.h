// The PCM chain between decoder and encoder: float input to integers, word length (with dither
// and noise shaping), channel layout and sample rate (linear or high quality), in a fixed stage
// order over interleaved integer PCM, streaming without seams across blocks.
#pragma once

#include <windows.h>

#include <array>
#include <memory>

#include "engine/wave_format.h"
#include "pcm/audio_resample.h"
#include "pcm/dither.h"
#include "pcm/filter.h"
#include "pcm/fir_designer.h"
#include "dsp/heap_array.h"
#include "pcm/mixer.h"
#include "pcm/pcm_buffer.h"
#include "pcm/rate_filter_cache.h"

namespace PCM_CODEC {

constexpr int kChainChannels = 18;
// Rate ratios beyond this are refused: the high-quality engine serves no more, and a larger
// expansion would let a tiny input demand unbounded output.
constexpr double kMaxRateRatio = 256.0;
// The stages work on at most this many frames at a time, on the wider side of the rate stage.
constexpr LONGLONG kSubBlockFrames = 4096;

class CPcmConvert {
public:
    CPcmConvert();
    virtual ~CPcmConvert();
    CPcmConvert(const CPcmConvert&) = delete;
    CPcmConvert& operator=(const CPcmConvert&) = delete;

    void SetOutputFormat(LONG rate, LONG channels, LONG bits, DWORD mask);
    void SetInputFormat(LONG rate, LONG channels, LONG bits, DWORD mask);
    void SetInputWaveFormat(const WaveFormatRecord& header);

    // Configures every stage for the stored formats and starts a new stream. False when no
    // stage can serve the pair (no channels or more than 18, no rate, a width other than
    // 8/16/24/32 bits or float other than 32, an unknown sample format, a rate ratio beyond
    // 256, or a change of channel layout from an input whose mask names no speaker).
    bool Prepare();

    // Converts `inputBytes` of input PCM. `output` is the input pointer itself when no stage
    // changes anything, else a process-heap block the caller frees. A partial frame at the end
    // is kept and joined to the next block.
    void Convert(BYTE* input, BYTE*& output, LONGLONG inputBytes, LONGLONG& outputBytes);
    // Ends the stream: releases what the stages hold back (the rate stage's last samples and
    // filter tail) as a process-heap block the caller frees (null when there is nothing), and
    // leaves the chain ready for a new stream of the same formats.
    void Drain(BYTE*& output, LONGLONG& outputBytes);
    // True when samples went in since the last Prepare or Drain.
    bool StreamStarted() const { return m_streamStarted; }

    // Option setters.
    void SetHighQualityResampling(bool on) { m_highQuality = on; }
    void SetDitheringType(LONG n) { m_dither.Property(CDither::kDitherType).Set(n - 1); }
    void SetDitheringEnabled(bool on) { m_dither.Property(CDither::kDitherEnabled).Set(on); }
    void SetDitheringNoiseShapingType(LONG n) {
        m_dither.Property(CDither::kNoiseShapingType).Set(n);
    }
    void SetDitheringNoiseShapingEnabled(bool on) {
        m_dither.Property(CDither::kNoiseShaping).Set(on);
    }
    // Channel mixer settings; read from the next Convert on (the as-is flag at Prepare).
    void SetChannelsConfigDelayTime(DWORD mask, double ms) {
        m_mixer.SetDelayTime(mask, ms);
        m_mixer.MarkDelayRebuild();
    }
    void SetChannelsConfigDelayEnabled(bool on) {
        m_mixer.SetDelayEnabled(on);
        m_mixer.MarkDelayRebuild();
    }
    void SetChannelsConfigDelayPreset(LONG n);
    void SetChannelsConfigLFEFrequency(LONG hz) { m_mixer.SetLfeFrequency(hz); }
    void SetLFERedirectEnabled(bool on) { m_mixer.SetLfeEnabled(on); }
    void SetChannelsConfigDbGain(DWORD mask, LONG db) { m_mixer.SetDbGain(mask, db); }
    // The flag itself is not looked at: every speaker goes back to 0 dB.
    void SetChannelsConfigDbGainEnabled(bool) { m_mixer.SetDbGainPreset(0); }
    void SetChannelsConfigDbGainPreset(LONG n) { m_mixer.SetDbGainPreset(n); }
    void SetChannelsConfigAsIsEnabled(bool on) { m_mixer.SetAsIsEnabled(on); }
    void SetChannelsConfigReverbEnabled(bool on) { m_mixer.SetReverbEnabled(on); }
    void SetChannelsConfigReverbPreset(LONG n);
    void SetCalibratePosition(LONG x, LONG y) { m_mixer.SetListenerPosition(x, y); }
    void SetRoomWidthHeight(LONG width, LONG height) { m_mixer.SetRoomWidthHeight(width, height); }
    const CMixer& Mixer() const { return m_mixer; }

    const PcmFormat& InputFormat() const { return m_input; }
    const PcmFormat& OutputFormat() const { return m_output; }
    DWORD InputMask() const { return m_inputMask; }
    DWORD OutputMask() const { return m_outputMask; }
    // The rate stage's low-pass is designed at the stream's first block in linear mode; these
    // report it from then on (false and null before, and for the high-quality engine).
    bool AntiImagingReady() const { return m_filterReady; }
    // True when linear interpolation at a falling rate has its anti-aliasing low-pass.
    bool AntiAliasingReady() const { return m_aliasReady; }
    // The rate stage's designed filter for the current formats (shared with other chains at
    // the same rates), or null.
    const RateFilter* RateFilterDesign() const { return m_rateFilter.get(); }
    const CDither& Dither() const { return m_dither; }

private:
    enum class Rate { kLinear, kHighQuality };
    enum class Stage { kFloat, kWiden, kDownmix, kRate, kMix, kNarrow };

    bool FormatsUsable() const;
    bool InputIsFloat() const;
    int FloatWidth() const;
    void ResetRateState();
    void PrepareRateFilter();
    void PrepareDither();

    // One stage: the block `cur` of `bytes` at the current format goes in; the stage's output
    // replaces it. Returns false when the stage did not run.
    bool RunStage(Stage s, BYTE*& cur, bool& owned, LONGLONG& bytes, PcmBuffer& buf, bool drain);
    // Every stage over the block `cur` of `bytes` (whole input frames), which the output
    // replaces; `owned` when it is a heap block of the chain's.
    void RunStages(BYTE*& cur, bool& owned, LONGLONG& bytes);
    LONGLONG SubBlockFrames() const;
    void ConvertSubBlocks(BYTE*& cur, bool& owned, LONGLONG& bytes);
    LONGLONG FloatToPcm(const BYTE* in, PcmBuffer& buf, LONGLONG n);
    LONGLONG ResampleInterleaved(const BYTE* in, PcmBuffer& buf, LONGLONG n, int channels,
                                 int bits);
    LONGLONG RateTail(PcmBuffer& buf, int channels, int bits);
    // The channel mixer's place in the chain: a downmix before the rate stage, the same count
    // or an upmix after it.
    bool MixerRuns(bool downmix, const PcmFormat& current) const;
    // Runs the mixer over n bytes at the current width; `passed` when it handed its input back.
    LONGLONG MixInterleaved(BYTE* in, PcmBuffer& buf, LONGLONG n, int bits, bool& passed);
    // End of stream: mixes what the stages before released, then what the mixer holds.
    LONGLONG MixTail(BYTE* in, PcmBuffer& buf, LONGLONG n, int bits);
    // End of stream: converts what the stages before released, then the rate stage's tail.
    LONGLONG RateWithTail(const BYTE* in, PcmBuffer& buf, LONGLONG n, int channels, int bits);

    // Rate stage, linear: positions of output samples in input samples are exact fractions,
    // index + rem / den, kept relative to the current block.
    template <int Bytes, typename Source>
    LONGLONG InterpolateLinear(const Source& in, LONGLONG frames, BYTE* out, LONGLONG maxOut,
                               int channels, bool tail);
    template <int Bytes>
    LONGLONG InterpolateBlock(const BYTE* in, LONGLONG frames, BYTE* out, LONGLONG maxOut,
                              int channels);
    // Runs the anti-aliasing low-pass over a block (zeros when `in` is null), channel after
    // channel, into m_prefiltered; returns its samples.
    template <int Bytes> const double* Prefilter(const BYTE* in, LONGLONG frames, int channels);
    LONGLONG PrefilterDelayFrames() const;
    template <int Bytes>
    void FilterAndStore(LONGLONG count, LONGLONG pitch, int channels, BYTE* out, LONGLONG& written);
    LONGLONG HighQualityBlock(const BYTE* in, LONGLONG frames, BYTE* out, int channels, int bits,
                              LONGLONG capacity);
    LONGLONG HighQualityTail(PcmBuffer& buf, int channels, int bits);
    LONGLONG RateCapacityFrames(LONGLONG frames) const;
    LONGLONG LinearTarget() const;

    PcmFormat m_input;
    PcmFormat m_output;
    DWORD m_inputMask = 3;
    DWORD m_outputMask = 3;
    bool m_highQuality = false;
    CMixer m_mixer;
    std::array<std::unique_ptr<CAudioResample>, kChainChannels> m_resamplers;
    CDither m_dither;
    std::array<CFilter, kChainChannels> m_filters;
    CFirDesigner m_designer;
    bool m_filterReady = false;
    bool m_aliasReady = false;
    bool m_rateFilterDue = false; // the rates differ and the low-pass is not designed yet
    std::shared_ptr<const RateFilter> m_rateFilter;
    bool m_ready = false;
    bool m_floatInput = false;
    bool m_streamStarted = false;

    // Rate-stage stream state.
    bool m_rateStarted = false;
    Rate m_rateMode = Rate::kLinear;
    bool m_firActive = false;                    // anti-imaging low-pass after the interpolator
    bool m_aliasActive = false;                  // anti-aliasing low-pass before it
    std::array<double, kChainChannels> m_last{}; // the previous block's last frame (signed)
    LONGLONG m_posIndex = 0; // integer part of the next output's position, relative to block
    LONGLONG m_posRem = 0;   // fractional part times m_posDen
    LONGLONG m_posDen = 1;
    LONGLONG m_stepIndex = 0, m_stepRem = 0;
    LONGLONG m_rateIn = 0;            // input frames seen by the rate stage in this stream
    LONGLONG m_rateOut = 0;           // frames produced by the interpolator in this stream
    LONGLONG m_firSkip = 0;           // filtered frames still to drop (the filter's delay)
    DSP::CHeapArray<double> m_interp; // interpolated frames, channel after channel
    DSP::CHeapArray<double> m_filtered;
    DSP::CHeapArray<double> m_planar;      // a block, channel after channel, for the anti-aliasing
    DSP::CHeapArray<double> m_prefiltered; // ... and after it

    // A partial frame waiting for the rest of its bytes.
    std::array<BYTE, 18 * 4> m_carry{};
    LONG m_carryBytes = 0;
};

// True for integer PCM the chain handles: 1..18 channels, a rate, 8/16/24/32 bits.
bool IsUsablePcm(LONG rate, LONG channels, LONG bits);

} // namespace PCM_CODEC
