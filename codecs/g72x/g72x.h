// CCITT G.72x ADPCM for one channel: G.721 (4-bit codes), G.723 (3- and 5-bit codes) and
// G.726 (2 to 5 bits). spandsp codes the 3-, 4- and 5-bit sizes; the 2-bit coder is our own,
// built from the G.726 adaptive predictor and quantiser with the 16 kbit/s tables. Codes are
// packed least significant bit first and only whole groups of 128 samples are coded, so a
// group is always 16 x bits bytes.
#pragma once

#include <windows.h>

#include <cstdint>

struct g726_state_s;

class CG72x {
public:
    static constexpr LONG kGroupSamples = 128;

    CG72x();
    virtual ~CG72x();
    CG72x(const CG72x&) = delete;
    CG72x& operator=(const CG72x&) = delete;

    // True for the code sizes a type can code: 4 for G.721 (type 6), 3 or 5 for G.723 (7),
    // 2 to 5 for G.726 (8).
    static bool Usable(LONG type, LONG bits);

    void Reset();
    // True when `bits` can be coded here: the 2-bit coder is our own; the other sizes need
    // spandsp, which is loaded at its first call and may be missing.
    bool Ready(LONG bits);
    // Whole groups of 128 samples: returns the PCM bytes consumed, *outCount the code bytes.
    LONG Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount, LONG type, LONG bits);
    // Whole groups of 16 x bits bytes into a process-heap block (*out, freed by the caller):
    // returns the bytes consumed, *outCount the PCM bytes.
    LONG Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount, LONG type, LONG bits);
    // Every whole code in `byteCount` bytes (the end of a stream, where the last group may be
    // short).
    LONG DecodeRest(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount, LONG bits);

    // The own 16 kbit/s coder, one sample or code at a time.
    int Encode2Bit(int sample);
    int Decode2Bit(int code);

    // The G.726 coder state (the state of the 2-bit coder).
    struct State {
        int32_t yl;
        int16_t yu, dms, dml, ap;
        int16_t a[2], b[6], pk[2], dq[6], sr[2];
        int16_t td;
    };

private:
    struct Step {
        int se, sez, y;
    };
    Step Predict() const;
    int Finish2Bit(const Step& step, int code);
    g726_state_s* Spandsp(LONG bits);
    void CodeSamples(const int16_t* pcm, LONG samples, uint8_t* codes, LONG bits);
    void DecodeCodes(const uint8_t* codes, LONG samples, int16_t* pcm, LONG bits);
    LONG DecodeSamples(const BYTE* in, LONG samples, BYTE** out, LONG* outCount, LONG bits);

    State m_state{};
    g726_state_s* m_spandsp = nullptr;
    LONG m_spandspBits = 0;
};
