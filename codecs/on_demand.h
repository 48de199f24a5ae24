// Libraries the module loads when a conversion first calls them. A codec whose library is
// heavy to load (with everything it brings along) defines, in one file of its folder, each
// entry point it calls with the signature the library's header declares (the compiler checks
// them against each other); the definition resolves the library's own function through the
// library's handle at its first call. The module then links no such library, and a process
// pays for loading it only when a conversion needs it. Without the library an entry point
// fails as the library's own do (null, a negative error, nothing), so no codec of it opens.
#pragma once

#include <dlfcn.h>

#include <cerrno>
#include <type_traits>

namespace ondemand {

// A library's handle for the rest of the process's life; null when it cannot be loaded. A
// symbol looked up through it is the library's own definition, never the module's (nor one of
// a process that links the library itself).
inline void* Open(const char* soname) {
    return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

template <typename F> F Resolve(void* handle, const char* name) {
    return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
}

template <typename R> R Unavailable() {
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else if constexpr (std::is_enum_v<R>)
        return static_cast<R>(-1);
    else
        return static_cast<R>(-ENOSYS);
}

} // namespace ondemand

// `handle` is an expression giving the library's handle (opened once).
#define QV_ON_DEMAND(handle, ret, name, params, args)                                              \
    ret name params {                                                                              \
        static const auto fn = ondemand::Resolve<decltype(&name)>(handle, #name);                  \
        if (!fn) return ondemand::Unavailable<ret>();                                              \
        return fn args;                                                                            \
    }

// A freeing call that takes the address of a pointer: with nothing behind it (a codec object
// destroyed without ever opening) there is nothing to free, and no library to load for it.
#define QV_ON_DEMAND_FREE(handle, type, name)                                                      \
    void name(type** p) {                                                                          \
        if (!p || !*p) return;                                                                     \
        static const auto fn = ondemand::Resolve<decltype(&name)>(handle, #name);                  \
        if (fn) fn(p);                                                                             \
    }
