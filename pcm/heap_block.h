// The byte blocks the chain's stages hand to each other and to the caller: raw blocks on the
// process heap, so that whoever ends up with one can free it with HeapFree.
#pragma once

#include <windows.h>

#include <new>

namespace PCM_CODEC {

// Allocates `bytes` from the process heap; throws std::bad_alloc when the heap refuses.
inline BYTE* HeapBlock(SIZE_T bytes) {
    auto* p = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1));
    if (!p) throw std::bad_alloc();
    return p;
}

// Resizes a block from HeapBlock, keeping its bytes; throws std::bad_alloc (the block stays
// the caller's) when the heap refuses.
inline BYTE* HeapGrow(BYTE* block, SIZE_T bytes) {
    auto* p = static_cast<BYTE*>(HeapReAlloc(GetProcessHeap(), 0, block, bytes ? bytes : 1));
    if (!p) throw std::bad_alloc();
    return p;
}

inline void HeapRelease(void* p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

} // namespace PCM_CODEC
