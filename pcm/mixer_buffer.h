// A typed work buffer on the process heap for the channel mixer and its units: allocated on
// first need, kept from block to block, grown (to twice the need) only when a larger block
// arrives.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace PCM_CODEC {

template <class T> class CMixerBuffer {
public:
    CMixerBuffer() = default;
    ~CMixerBuffer() { Free(); }
    CMixerBuffer(const CMixerBuffer&) = delete;
    CMixerBuffer& operator=(const CMixerBuffer&) = delete;

    T* Data() { return m_data; }
    const T* Data() const { return m_data; }
    size_t Capacity() const { return m_capacity; }
    bool Empty() const { return m_data == nullptr; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }

    void Free() {
        if (m_data) HeapFree(GetProcessHeap(), 0, m_data);
        m_data = nullptr;
        m_capacity = 0;
    }

    // Exactly `count` zeroed elements; the old contents are dropped.
    void Allocate(size_t count) {
        Free();
        if (count == 0) return;
        if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
        m_data = static_cast<T*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, count * sizeof(T)));
        if (!m_data) throw std::bad_alloc();
        m_capacity = count;
    }

    // At least `count` elements: when too small, reallocated zeroed to twice the need and the
    // old contents dropped (work buffers whose contents do not outlive a block).
    void Reserve(size_t count) {
        if (m_capacity < count) Allocate(Twice(count));
    }

    // At least `count` elements, keeping the current contents (held-back data).
    void Grow(size_t count) {
        if (m_capacity >= count) return;
        size_t capacity = Twice(count);
        if (capacity > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
        void* mem =
            m_data ? HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, m_data, capacity * sizeof(T))
                   : HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, capacity * sizeof(T));
        if (!mem) throw std::bad_alloc();
        m_data = static_cast<T*>(mem);
        m_capacity = capacity;
    }

    void Swap(CMixerBuffer& other) {
        std::swap(m_data, other.m_data);
        std::swap(m_capacity, other.m_capacity);
    }

    void Zero() {
        if (m_data) std::memset(static_cast<void*>(m_data), 0, m_capacity * sizeof(T));
    }

private:
    static size_t Twice(size_t count) {
        return count > std::numeric_limits<size_t>::max() / 2 ? count : 2 * count;
    }

    T* m_data = nullptr;
    size_t m_capacity = 0;
};

} // namespace PCM_CODEC
