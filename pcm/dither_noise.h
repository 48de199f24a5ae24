// Dither noise generators. Each is a 32-bit linear congruential generator shaped into one
// distribution; all start from the same seed, so a generator's sequence depends only on its kind
// (and, for coloured noise, on the rate bracket).
#pragma once

#include <windows.h>

namespace PCM_CODEC::DITHERNG {

class RandomNumber {
public:
    virtual ~RandomNumber() = default;
    virtual double Next() = 0;

    static constexpr DWORD kSeed = 0xDEADBEEF;
    DWORD State() const { return m_state; }

protected:
    // One draw: the next state read as a fraction 0 <= u < 1.
    double Draw() {
        m_state = m_state * 140359821u + 1u;
        return m_state * (1.0 / 4294967296.0);
    }

private:
    DWORD m_state = kSeed;
};

// Sum of two uniform draws minus 1.
class UniformRandom : public RandomNumber {
public:
    double Next() override;
};

// Triangular on -1..1: the smaller of two draws, with a sign chosen by which one it was.
class TriangleRandom : public RandomNumber {
public:
    double Next() override;
};

// Standard normal values by the polar Box-Muller method.
class GaussRandom : public RandomNumber {
public:
    double Next() override;
};

// Gaussian noise through a 6th-order recursive filter whose colour depends on the rate.
class ColoredRandom : public GaussRandom {
public:
    explicit ColoredRandom(LONG sampleRate);
    ~ColoredRandom() override;
    ColoredRandom(const ColoredRandom&) = delete;
    ColoredRandom& operator=(const ColoredRandom&) = delete;

    double Next() override;
    // Selects the filter for the rate, clears its state and runs it in for six values.
    void SetSampleRate(LONG sampleRate);

    // The filters by rate bracket: two rates of one bracket give the same sequence.
    static constexpr int kBrackets = 7;
    static int Bracket(LONG sampleRate);

    struct FilterRecord {
        double a[7]; // a[0] is 1 and unused
        double b[7];
    };

private:
    double* m_w;
    const double* m_b = nullptr;
    const double* m_a = nullptr;
};

} // namespace PCM_CODEC::DITHERNG
