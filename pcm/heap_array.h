// Work buffers of the signal-processing stages: arrays on the process heap that are allocated
// on first need, kept between blocks and grown to twice the need when a larger block arrives.
#pragma once

#include <windows.h>

#include <cstring>
#include <new>
#include <type_traits>

namespace PCM_CODEC {

// Allocates `bytes` from the process heap; throws std::bad_alloc when the heap refuses.
inline BYTE* HeapBlock(SIZE_T bytes) {
    auto* p = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1));
    if (!p) throw std::bad_alloc();
    return p;
}

inline void HeapRelease(void* p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

template <typename T> class HeapArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    HeapArray() = default;
    ~HeapArray() { Release(); }
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;

    // Makes room for at least `count` elements; existing contents are not kept.
    T* Reserve(SIZE_T count) {
        if (count > m_capacity) {
            Release();
            SIZE_T grown = count * 2;
            m_data = reinterpret_cast<T*>(HeapBlock(grown * sizeof(T)));
            m_capacity = grown;
        }
        return m_data;
    }
    // Like Reserve, but the first `keep` elements survive a regrowth.
    T* Grow(SIZE_T count, SIZE_T keep) {
        if (count <= m_capacity) return m_data;
        SIZE_T grown = count * 2;
        T* fresh = reinterpret_cast<T*>(HeapBlock(grown * sizeof(T)));
        if (keep && m_data) std::memcpy(fresh, m_data, keep * sizeof(T));
        Release();
        m_data = fresh;
        m_capacity = grown;
        return m_data;
    }
    void Release() {
        HeapRelease(m_data);
        m_data = nullptr;
        m_capacity = 0;
    }
    T* Data() { return m_data; }
    const T* Data() const { return m_data; }
    SIZE_T Capacity() const { return m_capacity; }

private:
    T* m_data = nullptr;
    SIZE_T m_capacity = 0;
};

} // namespace PCM_CODEC
