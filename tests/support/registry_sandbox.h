// A registry of the test's own: the registry variable points into a temporary directory for
// the sandbox's life, and the built modules can be loaded and registered there.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <string>

#include "support/converter_fixture.h"

namespace qvtest {

// The four exported entry points of a module loaded with dlopen.
struct ModuleEntries {
    void* handle = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, LPVOID*) = nullptr;
    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;
};

// Loads QV_BIN_DIR/<file>; the entries stay null when it cannot be loaded.
ModuleEntries LoadModule(const std::string& file);
std::string ModuleFile(const std::string& file); // the module's real path

class RegistrySandbox {
public:
    RegistrySandbox();
    ~RegistrySandbox();
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    const std::string& File() const { return m_file; }
    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
    std::string m_file;
    std::string m_previous;
    bool m_hadPrevious = false;
};

// The converter (libQvTavlek3.so) and the format component (libQvTavlek3Formats.so).
inline constexpr char kConverterModule[] = "libQvTavlek3.so";
inline constexpr char kFormatsModule[] = "libQvTavlek3Formats.so";

} // namespace qvtest
