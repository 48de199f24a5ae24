/*
 * Turns a fixed-seed stream of uniform draws into dither samples, either by combining two draws
 * directly or by forming normal values that a recursive filter can then colour. The filter is
 * picked by sample-rate bracket, and the same bracket number selects a shared table in
 * pcm/dither.cpp, so numbering and count must agree in both places. Each sample changes the
 * generator's own state, so one object must not serve two threads at once.
 */
#include "pcm/dither_noise.h"

#include <cmath>
#include <iterator>

namespace PCM_CODEC::DITHERNG {

namespace {

using Record = ColoredRandom::FilterRecord;

// Filters by rate bracket, from the lowest bracket up.
constexpr Record kBelow88200 = {{1, 3.949477415633611, 7.658600495925644, 8.892695113540098,
                                 6.478092136578558, 2.803797491223221, 0.573652073890407},
                                {0.006579161333725, -0.001289437186538, 0.012655499535795,
                                 -0.004525591460994, 0.012655499535795, -0.001289437186538,
                                 0.006579161333725}};
constexpr Record k88200 = {{1, 0.89143107001295, 2.083576014969462, 1.614467774307858,
                            1.532145432650785, 0.742241282621667, 0.381241872538008},
                           {0.038307500869172, -0.139642293442333, 0.273272338283193,
                            -0.335627742080925, 0.273272338283194, -0.139642293442333,
                            0.038307500869172}};
constexpr Record k96000 = {{1, 0.335751105596555, 1.750775366776665, 0.894426457829767,
                            1.181271405663957, 0.474775824378595, 0.358834106687077},
                           {0.049861545851769, -0.201119275435848, 0.409311937569053,
                            -0.510110948491673, 0.409311937569053, -0.201119275435849,
                            0.049861545851769}};
constexpr Record k176400 = {{1, -2.680172232805095, 3.964176542092563, -3.410630244497322,
                             2.150297027784583, -0.892287944945475, 0.302512317038696},
                            {0.183930103386938, -1.001182972690989, 2.364796729497082,
                             -3.094653706732169, 2.364796729497078, -1.001182972690986,
                             0.183930103386937}};
constexpr Record k192000 = {{1, -2.978821630466128, 4.577114965208674, -4.136828406561367,
                             2.585875722527048, -1.065727786562233, 0.307793878708116},
                            {0.207765912421253, -1.149270512362719, 2.739513500198506,
                             -3.595728314939432, 2.739513500198507, -1.14927051236272,
                             0.207765912421253}};
constexpr Record k352800 = {{1, -4.499248368494582, 8.850223636186996, -9.739288852203094,
                             6.391483057685792, -2.410870633298861, 0.420572099322781},
                            {0.381429442342256, -2.236307786799697, 5.514290809420275,
                             -7.318812055480535, 5.514290809420257, -2.236307786799682,
                             0.381429442342252}};
constexpr Record k384000 = {{1, -4.641939229489662, 9.349500533529495, -10.466994516842435,
                             6.927098540384701, -2.603069352988616, 0.443555590931599},
                            {0.403506756381572, -2.374405006386153, 5.867506962258728,
                             -7.793209270722348, 5.867506962258704, -2.374405006386133,
                             0.403506756381567}};

struct Bracket {
    LONG lowest;
    const Record* record;
};
// Tested from the top; the brackets from 44100 to 64000 share the lowest record.
constexpr Bracket kBracketTable[] = {
    {384000, &k384000}, {352800, &k352800}, {192000, &k192000},
    {176400, &k176400}, {96000, &k96000},   {88200, &k88200},
};

} // namespace

// The extra one is the lowest record, which has no row. A row added without raising kBrackets
// would let Bracket index past the arrays pcm/dither.cpp sizes from it.
static_assert(std::size(kBracketTable) + 1 == ColoredRandom::kBrackets);

// Finds the first row whose lowest rate is reached, which relies on the rows descending: 100000
// fails four rows and gives 4, 44100 fails all six and gives 6.
int ColoredRandom::Bracket(LONG sampleRate) {
    int k = 0;
    while (k < static_cast<int>(std::size(kBracketTable)) && sampleRate < kBracketTable[k].lowest)
        ++k;
    return k;
}

namespace {

const Record& RecordFor(LONG rate) {
    const int k = ColoredRandom::Bracket(rate);
    return k < static_cast<int>(std::size(kBracketTable)) ? *kBracketTable[k].record : kBelow88200;
}

} // namespace

double UniformRandom::Next() {
    double u1 = Draw();
    double u2 = Draw();
    return u1 + u2 - 1.0;
}

// Draws of 0.3 then 0.8 give 0.3, and 0.8 then 0.3 give -0.3; equal draws take the negative
// branch.
double TriangleRandom::Next() {
    double u1 = Draw();
    double u2 = Draw();
    return u1 < u2 ? u1 : -u2;
}

// Points outside the unit circle are redrawn, so the number of draws per value varies. Only one
// value of each pair is kept. For x1 = 0.6 and x2 = 0, s is 0.36 and the result about 1.43.
double GaussRandom::Next() {
    double x1, s;
    do {
        x1 = 2.0 * Draw() - 1.0;
        double x2 = 2.0 * Draw() - 1.0;
        s = x1 * x1 + x2 * x2;
    } while (s > 1.0 || s == 0.0); // s == 0 would divide by zero; it has probability 2^-64
    return x1 * std::sqrt(-2.0 * std::log(s) / s);
}

ColoredRandom::ColoredRandom(LONG sampleRate) : m_w(new double[7]()) {
    SetSampleRate(sampleRate);
}

ColoredRandom::~ColoredRandom() {
    delete[] m_w;
}

// Restarts the filter but not the random state, so a later call continues the draws instead of
// repeating them.
void ColoredRandom::SetSampleRate(LONG sampleRate) {
    const Record& r = RecordFor(sampleRate);
    m_a = r.a;
    m_b = r.b;
    for (int i = 0; i < 7; ++i)
        m_w[i] = 0.0;
    // Six steps put a computed value in each of the six delays that feed the filter.
    for (int i = 0; i < 6; ++i)
        ColoredRandom::Next();
}

double ColoredRandom::Next() {
    double g = GaussRandom::Next();
    double* w = m_w;
    // w[1] to w[6] hold earlier values of this sum, newest first; feedback and output taps share
    // that one delay line.
    w[0] = g - (m_a[1] * w[1] + m_a[2] * w[2] + m_a[3] * w[3] + m_a[4] * w[4] + m_a[5] * w[5] +
                m_a[6] * w[6]);
    double y = m_b[0] * w[0] + m_b[1] * w[1] + m_b[2] * w[2] + m_b[3] * w[3] + m_b[4] * w[4] +
               m_b[5] * w[5] + m_b[6] * w[6];
    // Runs from the oldest end down, because going upwards would copy w[0] into every delay.
    for (int i = 6; i > 0; --i)
        w[i] = w[i - 1];
    return y;
}

} // namespace PCM_CODEC::DITHERNG
