/*
 * Redirects the registry variable to a file in a temporary directory while a sandbox lives, and
 * loads built modules and looks up their entry points, so a module meant to register there needs
 * the sandbox created before registerServer is called.
 */
#include "support/registry_sandbox.h"

#include <registry.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace qvtest {

std::string ModuleFile(const std::string& file) {
    std::string path = std::string(QV_BIN_DIR) + "/" + file;
    char resolved[PATH_MAX];
    // When realpath fails, for example on a missing file, the unresolved path is returned and
    // dlopen reports the failure.
    return realpath(path.c_str(), resolved) ? resolved : path;
}

ModuleEntries LoadModule(const std::string& file) {
    ModuleEntries e;
    // RTLD_LOCAL keeps the modules' equally named exports apart; RTLD_NOW makes unresolved
    // functions fail here rather than at a later call.
    e.handle = dlopen(ModuleFile(file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!e.handle) return e;
    e.canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(e.handle, "DllCanUnloadNow"));
    e.getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, LPVOID*)>(
        dlsym(e.handle, "DllGetClassObject"));
    e.registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(e.handle, "DllRegisterServer"));
    e.unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(e.handle, "DllUnregisterServer"));
    return e;
}

RegistrySandbox::RegistrySandbox() : m_file(m_dir.Path("registry")) {
    if (const char* previous = std::getenv(qvreg::kRegistryVariable)) {
        // Copied, because the setenv below may invalidate getenv's pointer. The flag tells an
        // empty value from an unset one.
        m_previous = previous;
        m_hadPrevious = true;
    }
    setenv(qvreg::kRegistryVariable, m_file.c_str(), 1);
}

RegistrySandbox::~RegistrySandbox() {
    if (m_hadPrevious)
        setenv(qvreg::kRegistryVariable, m_previous.c_str(), 1);
    else
        unsetenv(qvreg::kRegistryVariable);
}

} // namespace qvtest
