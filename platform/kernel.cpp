// Process heap, MulDiv and interlocked counters over the C runtime.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Each block carries its size in front of it, so HeapSize and HeapReAlloc with
// HEAP_ZERO_MEMORY know how much was there before.
struct alignas(16) BlockHeader {
    SIZE_T size;
};

int g_processHeap; // only its address matters: the one heap handle there is

BlockHeader* HeaderOf(LPCVOID mem) {
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(mem))) - 1;
}

bool ValidHeap(HANDLE heap) {
    return heap == &g_processHeap;
}

} // namespace

extern "C" {

HANDLE WINAPI GetProcessHeap() {
    return &g_processHeap;
}

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    if (!ValidHeap(heap) || bytes > std::numeric_limits<SIZE_T>::max() - sizeof(BlockHeader))
        return nullptr;
    auto* block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
    if (!block) return nullptr;
    block->size = bytes;
    if (flags & HEAP_ZERO_MEMORY) std::memset(block + 1, 0, bytes);
    return block + 1;
}

LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID mem, SIZE_T bytes) {
    if (!ValidHeap(heap) || !mem ||
        bytes > std::numeric_limits<SIZE_T>::max() - sizeof(BlockHeader))
        return nullptr;
    BlockHeader* old = HeaderOf(mem);
    SIZE_T oldSize = old->size;
    if (flags & HEAP_REALLOC_IN_PLACE_ONLY)
        return bytes <= oldSize ? (old->size = bytes, mem) : nullptr;
    auto* block = static_cast<BlockHeader*>(std::realloc(old, sizeof(BlockHeader) + bytes));
    if (!block) return nullptr; // the old block stays valid, as on Windows
    block->size = bytes;
    if ((flags & HEAP_ZERO_MEMORY) && bytes > oldSize)
        std::memset(reinterpret_cast<char*>(block + 1) + oldSize, 0, bytes - oldSize);
    return block + 1;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID mem) {
    if (!ValidHeap(heap)) return FALSE;
    if (mem) std::free(HeaderOf(mem));
    return TRUE;
}

SIZE_T WINAPI HeapSize(HANDLE heap, DWORD, LPCVOID mem) {
    if (!ValidHeap(heap) || !mem) return static_cast<SIZE_T>(-1);
    return HeaderOf(mem)->size;
}

int WINAPI MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    long long product = static_cast<long long>(number) * numerator;
    long long half = (denominator < 0 ? -static_cast<long long>(denominator) : denominator) / 2;
    // Round half away from zero: move the product away from zero by half the divisor, then
    // divide with truncation toward zero.
    long long adjusted = product + ((product < 0) ? -half : half);
    long long result = adjusted / denominator;
    if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min())
        return -1;
    return static_cast<int>(result);
}

LONG WINAPI InterlockedIncrement(LONG volatile* value) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_add(1) + 1;
}

LONG WINAPI InterlockedDecrement(LONG volatile* value) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_sub(1) - 1;
}
}
