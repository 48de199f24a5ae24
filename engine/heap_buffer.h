// A byte buffer on the process heap that only grows. It carries stream data between calls:
// partial blocks of input, PCM the encoder has not consumed yet, and the output area.
#pragma once

#include <windows.h>

#include <cstring>

class CHeapBuffer {
public:
    CHeapBuffer() = default;
    explicit CHeapBuffer(ULONG slack) : m_slack(slack) {}
    ~CHeapBuffer() { Free(); }
    CHeapBuffer(const CHeapBuffer&) = delete;
    CHeapBuffer& operator=(const CHeapBuffer&) = delete;

    BYTE* Data() const { return m_data; }
    ULONG Count() const { return m_count; }
    ULONG Capacity() const { return m_capacity; }
    void SetCount(ULONG count) { m_count = count; }
    void Clear() { m_count = 0; }
    void Free();

    // Makes room for `capacity` bytes, keeping the content; false when memory is short.
    bool Reserve(ULONG capacity);

    // Appends bytes to the carried content, growing to twice the joined count plus 1024.
    bool Append(const BYTE* bytes, ULONG count);

    // Keeps `count` bytes from `bytes` as the new content (the remainder of a block that was
    // processed only in part). `processed` is the part that was used, for the growth rule.
    bool KeepRemainder(const BYTE* bytes, ULONG count, ULONG processed);

    // Makes `count` more bytes part of the content (growing as Append does) and returns where
    // they start, for the caller to fill; null when memory is short.
    BYTE* Extend(ULONG count);
    // Hands the block over to the caller, who frees it with HeapFree; the buffer is empty.
    BYTE* Detach();

private:
    bool Grow(ULONGLONG capacity);

    BYTE* m_data = nullptr;
    ULONG m_count = 0;
    ULONG m_capacity = 0;
    ULONG m_slack = 0; // allocated beyond the capacity
};
