// Hands PCM a decoder gathered in a vector to the dispatcher as a process-heap block (the
// dispatcher frees it). A block that cannot be had gives no output.
#pragma once

#include <windows.h>

#include <cstring>
#include <vector>

inline void HandOut(const std::vector<BYTE>& pcm, BYTE** out, ULONG* outBytes) {
    *outBytes = 0;
    if (pcm.empty() || pcm.size() > 0xFFFFFFFFu) return;
    auto* block = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, pcm.size()));
    if (!block) return;
    std::memcpy(block, pcm.data(), pcm.size());
    *out = block;
    *outBytes = static_cast<ULONG>(pcm.size());
}
