// Channel mixer of the PCM chain: turns interleaved integer PCM for one set of speaker
// positions into PCM for another (down- and up-mixing through a mix matrix), derives a
// low-frequency channel from the fronts, and applies per-speaker gain and delay, reverb and a
// listener-position correction.
#pragma once

#include <windows.h>

#include "pcm/fft_filter.h"
#include "dsp/heap_array.h"
#include "pcm/reverb.h"

namespace PCM_CODEC {

// Speaker positions: index k is bit k of a channel mask.
enum Speaker : LONG {
    kFL,
    kFR,
    kFC,
    kLFE,
    kBL,
    kBR,
    kFLC,
    kFRC,
    kBC,
    kSL,
    kSR,
    kTC,
    kTFL,
    kTFC,
    kTFR,
    kTBL,
    kTBC,
    kTBR,
    kSpeakers
};

class CMixer {
public:
    // Upper bound of any speaker's delay, user and geometry together.
    static constexpr double kMaxDelayMs = 10000.0;
    // A mix is worked through in runs of this many frames, whatever pieces the host hands in:
    // the overload gain is measured per run and ramps from run to run, one run ahead.
    static constexpr LONG kRunFrames = 1024;

    CMixer();
    virtual ~CMixer();
    CMixer(const CMixer&) = delete;
    CMixer& operator=(const CMixer&) = delete;

    // Layouts: the count is the number of speakers in the mask, or `count` when not 0.
    void SetInputChannels(DWORD mask, LONG count);
    void SetOutputChannels(DWORD mask, LONG count);

    // Drops every held-back frame, delay-line content and reverb tail, restarts the LFE filter
    // and rebuilds the matrix for the current layouts; `rate` is the rate of the data that
    // Process will be given.
    void Reset(LONG rate);

    // Mixes n bytes of interleaved PCM of `bits` (8, 16, 24 or 32) per sample. `output` null
    // asks the mixer to allocate the result on the process heap (the caller frees it); it may
    // come back as `input` itself when nothing changes. Returns the output byte count. A
    // change of layout works in runs of kRunFrames: the frames of the last run or two wait for
    // the next call (or Drain), so the output does not depend on how the stream is cut.
    LONG Process(BYTE* input, BYTE*& output, LONG n, LONG bits);

    // End of the stream: releases the frames held back for their LFE sample, the samples owed
    // by the delay lines and the reverb tails, as one process-heap block in `output` (null when
    // nothing was owed). Returns its byte count. The mixer then starts afresh.
    LONG Drain(BYTE*& output, LONG bits);

    // Output bytes Process may write for n input bytes at `bits` (for a caller's own buffer).
    LONGLONG OutputBytesNeeded(LONG n, LONG bits) const;

    // Settings; they survive Reset.
    void SetDelayTime(DWORD mask, double ms);
    void SetDelayPreset(LONG preset);
    void SetDbGain(DWORD mask, LONG db);
    void SetDbGainPreset(LONG preset);
    void SetLfeFrequency(LONG hz);
    void SetReverbPreset(LONG preset);
    void SetDelayEnabled(bool on) { m_delayOn = on; }
    void SetLfeEnabled(bool on) { m_lfeOn = on; }
    void SetReverbEnabled(bool on) { m_reverbOn = on; }
    void SetAsIsEnabled(bool on) { m_asIs = on; }
    void MarkDelayRebuild() { m_delayRebuild = true; }
    // Listener position in grid units; each clamped to -100..100. A change marks the geometry.
    void SetListenerPosition(LONG x, LONG y);
    // Room size: ignored for a height below 1 or |width / height| below 0.001; otherwise the
    // room scale is sqrt(width^2 + height^2) (at least 1) and the aspect factor width / height.
    void SetRoomWidthHeight(LONG width, LONG height);

    bool DelayEnabled() const { return m_delayOn; }
    bool LfeEnabled() const { return m_lfeOn; }
    bool ReverbEnabled() const { return m_reverbOn; }
    bool AsIsEnabled() const { return m_asIs; }
    LONG ListenerX() const { return m_listenerX; }
    LONG ListenerY() const { return m_listenerY; }
    LONG RoomScale() const { return m_roomScale; }
    double AspectFactor() const { return m_aspect; }
    double Coefficient(LONG out, LONG in) const { return m_matrix[out][in]; }
    double Gain(LONG speaker) const { return m_gain[speaker]; }
    double LevelRatio(LONG speaker) const { return m_levelRatio[speaker]; }
    double TotalDelay(LONG speaker) const {
        return m_userDelay[speaker] + m_geometryDelay[speaker];
    }
    LONG HeldBackBytes() const { return m_heldBack; }
    // Output bytes still owed for frames already handed in: those held back for their LFE
    // sample, the partial run and the run waiting for the next one's overload gain.
    LONGLONG PendingBytes() const;
    LONG Rate() const { return m_rate; }
    const CFftFilter& LfeFilter() const { return *m_lfeFilter; }

    static void MaskToSpeakers(DWORD mask, LONG flags[kSpeakers]);
    static void SpeakerList(const LONG flags[kSpeakers], LONG list[kSpeakers], LONG& count);

private:
    bool BuildMatrix(DWORD in, DWORD out);
    bool BuildMatrixAsIs(DWORD in, DWORD out);
    void BuildMonoOutput(DWORD in);
    void BuildFrontRules(DWORD in, DWORD out);
    void BuildSurroundRules(DWORD in, DWORD out);
    void BuildSurroundsFromFronts(DWORD in, DWORD out);
    void FoldSides(DWORD out);
    void BuildFallbackMatrix();
    void FoldMonoInput();
    void FreeBuffers();
    void RestartStream();

    bool SameLayout() const;
    bool LfeActive() const;
    LONG UsedInputs() const;
    LONG UsedOutputs() const;
    LONG MixBlock(BYTE* input, BYTE*& output, LONG n);
    LONG Mix(BYTE* input, BYTE*& output, LONG n);
    LONG MixRun(const BYTE* input, LONG frames, BYTE* output);
    LONG EmitPending(BYTE* output, double nextTarget);
    LONG FlushRuns(BYTE* output);
    void LfeSource(LONG frames);
    double MixMatrix(LONG frames);
    void PrepareChannelBuffers(LONG frames);
    LONG MakeLfe(const double* source, LONG frames);
    void ApplyReverb(const LONG* list, LONG used, LONG frames, DSP::CHeapArray<double>* buffers);
    void ApplyReverbEqual(BYTE* input, LONG frames);
    LONG DeliverHeldBack(BYTE* output);
    LONG TakeLfeSamples(double* lfe, LONG m);
    void PlaceLfe(BYTE* output, LONG m, LONG bytes);
    void UpdateGeometry();
    LONG TailFrames();
    void RunDelayLines(BYTE* output, LONG bytes);
    void RunDelayLine(LONG speaker, LONG channel, BYTE* output, LONG frames);
    void Deinterleave(const BYTE* input, LONG frames);
    void Interleave(BYTE* output, LONG frames, const DSP::CHeapArray<double>* buffers);
    double Limit() const;
    double ReadSample(const BYTE* p) const;
    void WriteSample(BYTE* p, double v) const;
    BYTE* AllocateOutput(LONGLONG bytes) const;

    // 1: mix matrix, speaker flags and lists.
    double m_matrix[kSpeakers][kSpeakers] = {};
    LONG m_inFlags[kSpeakers] = {};
    LONG m_outFlags[kSpeakers] = {};
    LONG m_inList[kSpeakers] = {};
    LONG m_outList[kSpeakers] = {};
    // LFE work area and filter.
    DSP::CHeapArray<double> m_lfeIn;
    DSP::CHeapArray<double> m_lfeOut;
    CFftFilter* m_lfeFilter = nullptr;
    // Hold-back area: frames mixed but waiting for their LFE sample; LFE samples in output format.
    DSP::CHeapArray<BYTE> m_holdBack;
    DSP::CHeapArray<BYTE> m_lfeSamples;
    // Delay lines: rings of owed samples in output format, oldest at the head.
    LONG m_delayLength[kSpeakers] = {};
    LONG m_delayHead[kSpeakers] = {};
    bool m_delayReady[kSpeakers] = {};
    DSP::CHeapArray<BYTE> m_delayLine[kSpeakers];
    double m_userDelay[kSpeakers] = {};
    double m_geometryDelay[kSpeakers] = {};
    LONG m_roomScale = 5;
    double m_aspect = 1.0;
    double m_gain[kSpeakers];
    double m_levelRatio[kSpeakers];
    double m_largestDelay = 0;
    bool m_delayRebuild = false;
    CReverb* m_reverb[kSpeakers] = {};
    LONG m_reverbPreset = 0;
    DSP::CHeapArray<double> m_reverbScratch;
    DSP::CHeapArray<double> m_inBuf[kSpeakers];
    DSP::CHeapArray<double> m_outBuf[kSpeakers];
    LONG m_bufferFrames = 0;
    // Runs: the input frames of the partial run; the mixed run waiting for the next one's
    // overload gain (unscaled), with the LFE source of its frames; its gain target; the gain
    // at its start (where the ramp from the run before ended).
    DSP::CHeapArray<BYTE> m_runCarry;
    LONG m_runCarryFrames = 0;
    DSP::CHeapArray<double> m_pendBuf[kSpeakers];
    DSP::CHeapArray<double> m_curLfe;
    DSP::CHeapArray<double> m_pendLfe;
    LONG m_pendFrames = 0;
    double m_pendTarget = 1.0;
    double m_runGain = 1.0;
    bool m_runStarted = false;
    bool m_delayOn = false;
    bool m_lfeOn = true;
    bool m_reverbOn = false;
    bool m_asIs = false;
    DWORD m_inMask = 3;
    DWORD m_outMask = 3;
    LONG m_heldBack = 0;
    LONG m_inCount = 2;
    LONG m_outCount = 2;
    bool m_geometryDirty = false;
    LONG m_listenerX = 0;
    LONG m_listenerY = 0;
    LONG m_bits = 16;
    LONG m_rate = 44100;
};

} // namespace PCM_CODEC
