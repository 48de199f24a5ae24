// CPcmBlock: PCM handed out by the decoder dispatcher, either a process-heap block it owns
// (and frees when it goes) or bytes of the caller's own input passed through unchanged.
#pragma once

#include <windows.h>

#include <utility>

class CPcmBlock {
public:
    CPcmBlock() = default;
    // `owned`: a process-heap block this object frees; otherwise borrowed bytes.
    CPcmBlock(BYTE* data, ULONG bytes, bool owned) : m_data(data), m_bytes(bytes), m_owned(owned) {}
    // A block a decoder or the chain returned for `input`: owned unless it is `input` itself.
    static CPcmBlock For(BYTE* data, ULONG bytes, const BYTE* input) {
        return CPcmBlock(data, bytes, data && data != input);
    }
    ~CPcmBlock() { Reset(); }
    CPcmBlock(CPcmBlock&& other) noexcept { *this = std::move(other); }
    CPcmBlock& operator=(CPcmBlock&& other) noexcept {
        if (this != &other) {
            Reset();
            m_data = std::exchange(other.m_data, nullptr);
            m_bytes = std::exchange(other.m_bytes, 0);
            m_owned = std::exchange(other.m_owned, false);
        }
        return *this;
    }
    CPcmBlock(const CPcmBlock&) = delete;
    CPcmBlock& operator=(const CPcmBlock&) = delete;

    BYTE* Data() const { return m_data; }
    ULONG Bytes() const { return m_bytes; }
    bool Empty() const { return !m_data || m_bytes == 0; }
    void SetBytes(ULONG bytes) { m_bytes = bytes; }
    void Reset() {
        if (m_owned && m_data) HeapFree(GetProcessHeap(), 0, m_data);
        m_data = nullptr;
        m_bytes = 0;
        m_owned = false;
    }

private:
    BYTE* m_data = nullptr;
    ULONG m_bytes = 0;
    bool m_owned = false;
};
