// The shared libraries an ELF file needs: its own NEEDED entries, or everything the loader
// would map for it (ldd).
#pragma once

#include <string>
#include <vector>

namespace qvtest {

std::vector<std::string> NeededLibraries(const std::string& file); // readelf -d
std::vector<std::string> LoadedLibraries(const std::string& file); // ldd
// The C and C++ runtimes (and the loader), which every library here needs.
bool IsRuntimeLibrary(const std::string& soname);

} // namespace qvtest
