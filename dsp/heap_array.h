// The one typed array on the process heap for signal-processing work: the chain's stages,
// the channel mixer, the transforms and the codecs that build on them. It is allocated on
// first need, kept from block to block and grown (to twice the need) only when a larger
// block arrives; every element it hands out starts zeroed.
#pragma once

#include <windows.h>

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace DSP {

template <class T> class CHeapArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    CHeapArray() = default;
    ~CHeapArray() { Free(); }
    CHeapArray(const CHeapArray&) = delete;
    CHeapArray& operator=(const CHeapArray&) = delete;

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
    T* Allocate(size_t count) {
        Free();
        if (count == 0) return m_data;
        m_data = static_cast<T*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, Bytes(count)));
        if (!m_data) throw std::bad_alloc();
        m_capacity = count;
        return m_data;
    }

    // At least `count` elements: when too small, reallocated zeroed to twice the need with the
    // old contents dropped (work areas whose contents do not outlive a block).
    T* Reserve(size_t count) {
        if (m_capacity < count) Allocate(Twice(count));
        return m_data;
    }

    // At least `count` elements, keeping the current contents (held-back data); the added
    // elements are zeroed.
    T* Grow(size_t count) {
        if (m_capacity >= count) return m_data;
        const size_t capacity = Twice(count);
        void* mem = m_data
                        ? HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, m_data, Bytes(capacity))
                        : HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, Bytes(capacity));
        if (!mem) throw std::bad_alloc();
        m_data = static_cast<T*>(mem);
        m_capacity = capacity;
        return m_data;
    }

    void Swap(CHeapArray& other) {
        std::swap(m_data, other.m_data);
        std::swap(m_capacity, other.m_capacity);
    }

private:
    static size_t Bytes(size_t count) {
        if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
        return count * sizeof(T);
    }
    static size_t Twice(size_t count) {
        return count > std::numeric_limits<size_t>::max() / 2 ? count : 2 * count;
    }

    T* m_data = nullptr;
    size_t m_capacity = 0;
};

} // namespace DSP
