// The platform's functions and the modules' exports are called from C and through COM
// interfaces, where a C++ exception must never arrive: an entry point runs its work through
// Guarded, which turns a failed allocation into the caller's out-of-memory result and any
// other exception into a plain failure.
#pragma once

#include <windows.h>

#include <new>
#include <utility>

namespace qvguard {

template <class R, class F> R Guarded(R outOfMemory, R failure, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (const std::bad_alloc&) {
        return outOfMemory;
    } catch (...) {
        return failure;
    }
}

// For the entry points that return an HRESULT.
template <class F> HRESULT Guarded(F&& body) noexcept {
    return Guarded<HRESULT>(E_OUTOFMEMORY, E_UNEXPECTED, std::forward<F>(body));
}

} // namespace qvguard
