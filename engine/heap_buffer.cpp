/*
 * Keeps a growing byte block on the process heap, with its count and capacity. Append,
 * KeepRemainder and Extend request a bigger block through Grow only when the present one is too
 * small or absent, and change the count only after that succeeded. Growth may move the block, so
 * pointers from Data or Extend last only until the next growth.
 */
#include "engine/heap_buffer.h"

#include <limits>

namespace {
constexpr ULONGLONG kGrowthPad = 1024;
}

void CHeapBuffer::Free() {
    if (m_data) HeapFree(GetProcessHeap(), 0, m_data);
    m_data = nullptr;
    m_count = m_capacity = 0;
}

bool CHeapBuffer::Grow(ULONGLONG capacity) {
    if (capacity + m_slack > std::numeric_limits<ULONG>::max()) return false;
    SIZE_T bytes = static_cast<SIZE_T>(capacity + m_slack);
    void* fresh = m_data ? HeapReAlloc(GetProcessHeap(), 0, m_data, bytes)
                         : HeapAlloc(GetProcessHeap(), 0, bytes);
    // A failed HeapReAlloc leaves the old block valid, so content, count and capacity stay usable.
    if (!fresh) return false;
    m_data = static_cast<BYTE*>(fresh);
    m_capacity = static_cast<ULONG>(capacity);
    return true;
}

bool CHeapBuffer::Reserve(ULONG capacity) {
    return capacity <= m_capacity && m_data ? true : Grow(capacity);
}

bool CHeapBuffer::Append(const BYTE* bytes, ULONG count) {
    ULONGLONG joined = static_cast<ULONGLONG>(m_count) + count;
    // With 100 bytes held and 50 added, the new capacity is 2 * 150 + 1024 = 1324.
    if ((joined > m_capacity || !m_data) && !Grow(2 * joined + kGrowthPad)) return false;
    if (count) std::memmove(m_data + m_count, bytes, count);
    m_count = static_cast<ULONG>(joined);
    return true;
}

bool CHeapBuffer::KeepRemainder(const BYTE* bytes, ULONG count, ULONG processed) {
    // A remainder inside this buffer always fits, so growing never moves bytes still needed.
    if ((count > m_capacity || !m_data) &&
        !Grow(static_cast<ULONGLONG>(count) + 2ull * processed + kGrowthPad))
        return false;
    // The remainder may lie in this same buffer and overlap its new place, hence memmove.
    if (count) std::memmove(m_data, bytes, count);
    m_count = count;
    return true;
}

BYTE* CHeapBuffer::Extend(ULONG count) {
    ULONGLONG joined = static_cast<ULONGLONG>(m_count) + count;
    if ((joined > m_capacity || !m_data) && !Grow(2 * joined + kGrowthPad)) return nullptr;
    BYTE* start = m_data + m_count;
    m_count = static_cast<ULONG>(joined);
    return start;
}

BYTE* CHeapBuffer::Detach() {
    BYTE* data = m_data;
    m_data = nullptr;
    m_count = m_capacity = 0;
    return data;
}
