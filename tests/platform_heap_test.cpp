/*
 * Pins down the rounding and overflow results of MulDiv, and how process heap blocks are zeroed,
 * resized, measured and freed.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include <climits>

TEST(MulDiv, RoundsHalfAwayFromZeroAndReportsOverflow) {
    // Here 7*3/2 is 10.5 and gives 11, while -5/2 gives -3. A zero divisor or a quotient beyond
    // int yields -1, yet INT_MAX*INT_MAX/INT_MAX succeeds because the product is held in more than
    // 32 bits.
    struct Case {
        int n, num, den, want;
    } cases[] = {
        {5, 1, 2, 3},
        {-5, 1, 2, -3},
        {5, 1, -2, -3},
        {7, 3, 2, 11},
        {44100, 1000, 3, 14700000},
        {1, 1, 0, -1},
        {INT_MAX, 2, 1, -1},
        {INT_MIN, 1, 1, INT_MIN},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {4, 1, 3, 1},
        {-4, 1, 3, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MulDiv(c.n, c.num, c.den), c.want) << c.n << "*" << c.num << "/" << c.den;
}

TEST(ProcessHeap, ZeroesGrowsAndKnowsSizes) {
    HANDLE heap = GetProcessHeap();
    auto* p = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 7));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(p[i], 0);
    p[6] = 42;
    // Growing may move the block, so the returned pointer replaces p.
    p = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[6], 42);
    EXPECT_EQ(p[4095], 0);
    EXPECT_EQ(HeapSize(heap, 0, p), 4096u);
    EXPECT_TRUE(HeapFree(heap, 0, p));
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    EXPECT_EQ(HeapAlloc(nullptr, 0, 4), nullptr);
}
