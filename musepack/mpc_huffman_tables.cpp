// The Huffman code lists of the Musepack bitstreams. Our own stream version 0xF7 gives a code
// length per symbol and builds canonical codes from it (encoder and decoder from the same
// lists); versions 7 and 0x17 give every code explicitly as value/length. All are complete.
#include "musepack/mpc_huffman.h"

namespace MUSEPACK {

namespace {

// Symbols run from -1 to 31; 24 and 25 are the cheapest at 2 bits.
constexpr uint8_t kF7BandCount[] = {
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 7, 6, 5, 5, 5, 4, 4, 2, 2, 3, 5, 6, 7, 8, 8,
};
// Symbols -5 to 4. The lengths form a staircase: 3 is nine zeros, and each other code is zeros
// ending in a single 1, down to the one-bit code of 0.
constexpr uint8_t kF7ResDelta[] = {
    8, 7, 5, 4, 2, 1, 3, 6, 9, 9,
};
constexpr uint8_t kF7Scfi[] = {
    3,
    1,
    3,
    2,
};
// Symbols -7 to 8. Steps of 1 or 2 either way take 3 bits, one less than 0 does, and 8 takes 4
// bits although 7 takes 6.
constexpr uint8_t kF7ScfDelta[] = {
    6, 5, 5, 5, 4, 3, 3, 4, 3, 3, 4, 4, 5, 5, 6, 4,
};
// One symbol stands for three samples of -1 to 1, hence 27 entries, and 13 is three zeros. A code
// takes 3 bits plus one per nonzero sample, so the 12 codes of an all-zero band take 36 bits.
constexpr uint8_t kF7Quant1_0[] = {
    6, 5, 6, 5, 4, 5, 6, 5, 6, 5, 4, 5, 4, 3, 4, 5, 4, 5, 6, 5, 6, 5, 4, 5, 6, 5, 6,
};
// Three zeros take a single bit, so an all-zero band costs 12 bits, while triples without a zero
// cost 8 or 9. Symbol 9 must keep its 6 bits: with 7, like its mirror 17, the code would no longer
// be complete.
constexpr uint8_t kF7Quant1_1[] = {
    8, 7, 9, 7, 4, 7, 8, 7, 9, 6, 4, 7, 4, 1, 4, 7, 4, 7, 9, 7, 8, 7, 4, 7, 9, 7, 8,
};
// One symbol stands for two samples of -2 to 2, 25 in all, with 12 for two zeros.
constexpr uint8_t kF7Quant2_0[] = {
    7, 6, 5, 5, 7, 5, 4, 4, 4, 5, 5, 4, 3, 4, 5, 5, 4, 4, 4, 5, 7, 5, 5, 6, 7,
};
// Two zeros take 2 bits; the four pairs with both samples at 2 or -2 take 10. Symbol 3 has 8 bits
// instead of 7, which frees exactly the room those four codes fill.
constexpr uint8_t kF7Quant2_1[] = {
    10, 7, 6, 8, 10, 7, 5, 3, 5, 7, 6, 3, 2, 3, 6, 7, 5, 3, 5, 7, 10, 7, 6, 7, 10,
};
// From here on a symbol is one sample's value, here -3 to 3. The lengths are not symmetric: -1
// takes 2 bits and 1 takes 3.
constexpr uint8_t kF7Quant3_0[] = {
    4, 3, 2, 2, 3, 3, 4,
};
constexpr uint8_t kF7Quant3_1[] = {
    5, 4, 2, 2, 2, 3, 5,
};
// Nearly flat: 3 bits for -3 to 3 and 4 for the two extremes.
constexpr uint8_t kF7Quant4_0[] = {
    4, 3, 3, 3, 3, 3, 3, 3, 4,
};
// Favours small values: -1 and 0 take 2 bits, while -4 and 4 take 5.
constexpr uint8_t kF7Quant4_1[] = {
    5, 4, 3, 2, 2, 3, 4, 4, 5,
};
// Samples of -7 to 7; the 3-bit codes cover -2 to 1.
constexpr uint8_t kF7Quant5_0[] = {
    6, 5, 4, 4, 4, 3, 3, 3, 3, 4, 4, 4, 5, 5, 6,
};
// The 3-bit codes reach further, from -3 to 2, at the price of 8 bits for -7 and 7 against 6 in
// the other table.
constexpr uint8_t kF7Quant5_1[] = {
    8, 6, 5, 4, 3, 3, 3, 3, 3, 3, 4, 5, 5, 7, 8,
};
// Samples of -15 to 15 in 4 to 7 bits, so the codes of a band never exceed 36 * 7 = 252 bits.
constexpr uint8_t kF7Quant6_0[] = {
    7, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 7,
};
// 0 takes 3 bits and magnitudes up to 5 take 4, but 14 and 15 take 13 on either side, so a few
// large samples can make the other table the shorter one.
constexpr uint8_t kF7Quant6_1[] = {
    13, 13, 10, 9, 8, 7, 6, 5, 5, 5, 4, 4, 4,  4,  4,  3,
    4,  4,  4,  4, 4, 5, 5, 5, 6, 7, 8, 8, 11, 13, 13,
};
constexpr uint8_t kF7Quant7_0[] = {
    8, 8, 8, 8, 7, 7, 7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 5,
    5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8,
};
// The 14 bits of magnitudes 28 to 31 are the longest codes of all lists. They make the lookup
// 16384 entries large and still fit its 4-bit length field.
constexpr uint8_t kF7Quant7_1[] = {
    14, 14, 14, 14, 12, 10, 10, 9, 9, 9, 8, 8, 7, 7,  7,  6,  6,  6,  6,  6,  6,
    5,  5,  5,  5,  5,  5,  5,  5, 5, 5, 4, 4, 5, 5,  5,  5,  5,  5,  5,  5,  5,
    5,  6,  6,  6,  6,  6,  7,  7, 7, 8, 8, 9, 9, 10, 10, 10, 12, 14, 14, 14, 14,
};
// This and the following explicit lists have the same lengths as their 0xF7 counterparts, symbol
// by symbol; only the bit patterns differ. A band costs the same in both, yet neither can be read
// with the other's table: 00 is symbol 3 here but begins symbols 0 and 2 there.
constexpr MpcCode kSv7Scfi[] = {
    {2, 3},
    {1, 1},
    {3, 3},
    {0, 2},
};
// The length supplies the leading zeros of a value: {0, 3} for -2 is 000, and {4, 5} for -6 is
// 00100.
constexpr MpcCode kSv7ScfDelta[] = {
    {32, 6}, {4, 5}, {17, 5}, {30, 5}, {13, 4}, {0, 3}, {3, 3},  {9, 4},
    {5, 3},  {2, 3}, {14, 4}, {3, 4},  {31, 5}, {5, 5}, {33, 6}, {12, 4},
};
constexpr MpcCode kSv7ResDelta[] = {
    {92, 8}, {47, 7}, {10, 5}, {4, 4}, {0, 2}, {1, 1}, {3, 3}, {22, 6}, {187, 9}, {186, 9},
};
constexpr MpcCode kSv7Quant1_0[] = {
    {54, 6}, {9, 5}, {32, 6}, {5, 5},  {10, 4}, {7, 5},  {52, 6}, {0, 5}, {35, 6},
    {10, 5}, {6, 4}, {4, 5},  {11, 4}, {7, 3},  {12, 4}, {3, 5},  {7, 4}, {11, 5},
    {34, 6}, {1, 5}, {53, 6}, {6, 5},  {9, 4},  {2, 5},  {33, 6}, {8, 5}, {55, 6},
};
constexpr MpcCode kSv7Quant1_1[] = {
    {103, 8}, {62, 7}, {225, 9}, {55, 7}, {3, 4}, {52, 7}, {101, 8}, {60, 7}, {227, 9},
    {24, 6},  {0, 4},  {61, 7},  {4, 4},  {1, 1}, {5, 4},  {63, 7},  {1, 4},  {59, 7},
    {226, 9}, {57, 7}, {100, 8}, {53, 7}, {2, 4}, {54, 7}, {224, 9}, {58, 7}, {102, 8},
};
constexpr MpcCode kSv7Quant2_0[] = {
    {89, 7}, {47, 6}, {15, 5}, {0, 5}, {91, 7}, {4, 5},  {6, 4},  {13, 4}, {4, 4},
    {5, 5},  {20, 5}, {12, 4}, {4, 3}, {15, 4}, {14, 5}, {3, 5},  {3, 4},  {14, 4},
    {5, 4},  {1, 5},  {90, 7}, {2, 5}, {21, 5}, {46, 6}, {88, 7},
};
// The codes 920 to 923 share their first eight bits, 230, and symbol 3 has the 8-bit code 231
// beside them.
constexpr MpcCode kSv7Quant2_1[] = {
    {921, 10}, {113, 7}, {51, 6},   {231, 8}, {922, 10}, {104, 7}, {30, 5},   {0, 3},  {29, 5},
    {105, 7},  {50, 6},  {1, 3},    {2, 2},   {3, 3},    {49, 6},  {107, 7},  {27, 5}, {2, 3},
    {31, 5},   {112, 7}, {920, 10}, {106, 7}, {48, 6},   {114, 7}, {923, 10},
};
constexpr MpcCode kSv7Quant3_0[] = {
    {12, 4}, {4, 3}, {0, 2}, {1, 2}, {7, 3}, {5, 3}, {13, 4},
};
constexpr MpcCode kSv7Quant3_1[] = {
    {4, 5}, {3, 4}, {2, 2}, {3, 2}, {1, 2}, {0, 3}, {5, 5},
};
constexpr MpcCode kSv7Quant4_0[] = {
    {5, 4}, {0, 3}, {4, 3}, {6, 3}, {7, 3}, {5, 3}, {3, 3}, {1, 3}, {4, 4},
};
constexpr MpcCode kSv7Quant4_1[] = {
    {9, 5}, {12, 4}, {3, 3}, {0, 2}, {2, 2}, {7, 3}, {13, 4}, {5, 4}, {8, 5},
};
// The codes starting with 0 are exactly the four 3-bit ones, for -2 to 1.
constexpr MpcCode kSv7Quant5_0[] = {
    {57, 6}, {23, 5}, {8, 4},  {10, 4}, {13, 4}, {0, 3},  {2, 3},  {3, 3},
    {1, 3},  {15, 4}, {12, 4}, {9, 4},  {29, 5}, {22, 5}, {56, 6},
};
// The 3-bit values 1 and 7 are left out because the longer codes begin with 001 or 111.
constexpr MpcCode kSv7Quant5_1[] = {
    {229, 8}, {56, 6}, {7, 5},  {2, 4},  {0, 3}, {3, 3},   {5, 3},   {6, 3},
    {4, 3},   {2, 3},  {15, 4}, {29, 5}, {6, 5}, {115, 7}, {228, 8},
};
constexpr MpcCode kSv7Quant6_0[] = {
    {65, 7}, {6, 6},  {44, 6}, {45, 6}, {59, 6}, {13, 5}, {17, 5}, {19, 5},
    {23, 5}, {21, 5}, {26, 5}, {30, 5}, {0, 4},  {2, 4},  {5, 4},  {7, 4},
    {3, 4},  {4, 4},  {31, 5}, {28, 5}, {25, 5}, {27, 5}, {24, 5}, {20, 5},
    {18, 5}, {12, 5}, {2, 5},  {58, 6}, {33, 6}, {7, 6},  {64, 7},
};
constexpr MpcCode kSv7Quant6_1[] = {
    {6472, 13}, {6474, 13}, {808, 10}, {405, 9}, {203, 8},   {102, 7},   {49, 6},    {9, 5},
    {15, 5},    {31, 5},    {2, 4},    {6, 4},   {8, 4},     {11, 4},    {13, 4},    {0, 3},
    {14, 4},    {10, 4},    {9, 4},    {5, 4},   {3, 4},     {30, 5},    {14, 5},    {8, 5},
    {48, 6},    {103, 7},   {201, 8},  {200, 8}, {1619, 11}, {6473, 13}, {6475, 13},
};
constexpr MpcCode kSv7Quant7_0[] = {
    {103, 8}, {153, 8}, {181, 8}, {233, 8}, {64, 7}, {65, 7},  {77, 7},  {81, 7},  {91, 7},
    {113, 7}, {112, 7}, {24, 6},  {29, 6},  {35, 6}, {37, 6},  {41, 6},  {44, 6},  {46, 6},
    {51, 6},  {49, 6},  {54, 6},  {55, 6},  {57, 6}, {60, 6},  {0, 5},   {2, 5},   {10, 5},
    {5, 5},   {9, 5},   {6, 5},   {13, 5},  {7, 5},  {11, 5},  {15, 5},  {8, 5},   {4, 5},
    {3, 5},   {1, 5},   {63, 6},  {62, 6},  {61, 6}, {53, 6},  {59, 6},  {52, 6},  {48, 6},
    {47, 6},  {43, 6},  {42, 6},  {39, 6},  {36, 6}, {33, 6},  {28, 6},  {117, 7}, {101, 7},
    {100, 7}, {80, 7},  {69, 7},  {68, 7},  {50, 7}, {232, 8}, {180, 8}, {152, 8}, {102, 8},
};
// The 14-bit codes extend the unused 12-bit values 3561 and 3563; 3560 and 3562 are the codes of
// 27 and -27.
constexpr MpcCode kSv7Quant7_1[] = {
    {14244, 14}, {14253, 14}, {14246, 14}, {14254, 14}, {3562, 12},  {752, 10},   {753, 10},
    {160, 9},    {162, 9},    {444, 9},    {122, 8},    {223, 8},    {60, 7},     {73, 7},
    {110, 7},    {14, 6},     {24, 6},     {25, 6},     {34, 6},     {37, 6},     {54, 6},
    {3, 5},      {9, 5},      {11, 5},     {16, 5},     {19, 5},     {21, 5},     {24, 5},
    {26, 5},     {29, 5},     {31, 5},     {2, 4},      {0, 4},      {30, 5},     {28, 5},
    {25, 5},     {22, 5},     {20, 5},     {14, 5},     {13, 5},     {8, 5},      {6, 5},
    {2, 5},      {46, 6},     {35, 6},     {31, 6},     {21, 6},     {15, 6},     {95, 7},
    {72, 7},     {41, 7},     {189, 8},    {123, 8},    {377, 9},    {161, 9},    {891, 10},
    {327, 10},   {326, 10},   {3560, 12},  {14255, 14}, {14247, 14}, {14252, 14}, {14245, 14},
};

} // namespace

const MpcCodeSources& F7CodeSources() {
    // The entries follow the member order of MpcCodeSources, and quant runs from resolution 1 to 7
    // with table 0 before table 1. Each count comes from the array's own size; the base must be
    // kept in step by hand, as it fixes which symbol the first entry means.
    static const MpcCodeSources sources = {
        MpcCodeSource::From(-1, kF7BandCount),
        MpcCodeSource::From(-5, kF7ResDelta),
        MpcCodeSource::From(0, kF7Scfi),
        MpcCodeSource::From(-7, kF7ScfDelta),
        {{
            {MpcCodeSource::From(0, kF7Quant1_0), MpcCodeSource::From(0, kF7Quant1_1)},
            {MpcCodeSource::From(0, kF7Quant2_0), MpcCodeSource::From(0, kF7Quant2_1)},
            {MpcCodeSource::From(-3, kF7Quant3_0), MpcCodeSource::From(-3, kF7Quant3_1)},
            {MpcCodeSource::From(-4, kF7Quant4_0), MpcCodeSource::From(-4, kF7Quant4_1)},
            {MpcCodeSource::From(-7, kF7Quant5_0), MpcCodeSource::From(-7, kF7Quant5_1)},
            {MpcCodeSource::From(-15, kF7Quant6_0), MpcCodeSource::From(-15, kF7Quant6_1)},
            {MpcCodeSource::From(-31, kF7Quant7_0), MpcCodeSource::From(-31, kF7Quant7_1)},
        }},
    };
    return sources;
}

const MpcCodeSources& Sv7CodeSources() {
    // The leading empty source keeps the other lists in their places; its count of 0 tells
    // BuildSet to make no band-count table.
    static const MpcCodeSources sources = {
        MpcCodeSource{},
        MpcCodeSource::From(-5, kSv7ResDelta),
        MpcCodeSource::From(0, kSv7Scfi),
        MpcCodeSource::From(-7, kSv7ScfDelta),
        {{
            {MpcCodeSource::From(0, kSv7Quant1_0), MpcCodeSource::From(0, kSv7Quant1_1)},
            {MpcCodeSource::From(0, kSv7Quant2_0), MpcCodeSource::From(0, kSv7Quant2_1)},
            {MpcCodeSource::From(-3, kSv7Quant3_0), MpcCodeSource::From(-3, kSv7Quant3_1)},
            {MpcCodeSource::From(-4, kSv7Quant4_0), MpcCodeSource::From(-4, kSv7Quant4_1)},
            {MpcCodeSource::From(-7, kSv7Quant5_0), MpcCodeSource::From(-7, kSv7Quant5_1)},
            {MpcCodeSource::From(-15, kSv7Quant6_0), MpcCodeSource::From(-15, kSv7Quant6_1)},
            {MpcCodeSource::From(-31, kSv7Quant7_0), MpcCodeSource::From(-31, kSv7Quant7_1)},
        }},
    };
    return sources;
}

} // namespace MUSEPACK
