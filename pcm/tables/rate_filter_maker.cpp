// Writes the source of the rate stage's build-time table: the designs of every pair of the
// common sample rates, made by DesignRateFilter as a stream would make them, each tap written
// as a hexadecimal floating-point literal so that the table holds exactly those bits.
// Usage: rate_filter_maker OUT.cpp
#include <cstdio>
#include <string>
#include <vector>

#include "pcm/rate_filter.h"

using namespace PCM_CODEC;

namespace {

// The rates of telephone, CD, DVD and broadcast audio and their halves and doubles.
constexpr DWORD kRates[] = {8000,  11025, 12000, 16000, 22050, 24000,
                            32000, 44100, 48000, 88200, 96000};

struct Entry {
    RateFilterKind kind;
    DWORD in, out;
    std::vector<double> taps;
};

std::vector<Entry> MakeAll() {
    std::vector<Entry> all;
    // Sorted by kind, input rate, output rate, as the lookup's binary search wants.
    for (RateFilterKind kind : {RateFilterKind::kAntiImaging, RateFilterKind::kAntiAliasing})
        for (DWORD in : kRates)
            for (DWORD out : kRates) {
                const bool rising = out > in;
                if (in == out || rising != (kind == RateFilterKind::kAntiImaging)) continue;
                CFirDesigner designer;
                all.push_back({kind, in, out, DesignRateFilter(kind, in, out, designer)});
            }
    return all;
}

bool Write(FILE* f, const std::vector<Entry>& all) {
    std::fprintf(f, "// Made at build time by rate_filter_maker; not to be edited.\n"
                    "#include \"pcm/rate_filter.h\"\n\nnamespace PCM_CODEC {\n\nnamespace {\n");
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].taps.empty()) continue;
        std::fprintf(f, "const double kTaps%zu[] = {", i);
        for (size_t k = 0; k < all[i].taps.size(); ++k)
            std::fprintf(f, "%s%a", k == 0 ? "\n    " : k % 4 ? ", " : ",\n    ", all[i].taps[k]);
        std::fprintf(f, "};\n");
    }
    std::fprintf(f, "} // namespace\n\nconst DesignedRateFilter kDesignedRateFilters[] = {\n");
    for (size_t i = 0; i < all.size(); ++i) {
        const Entry& e = all[i];
        const char* kind =
            e.kind == RateFilterKind::kAntiImaging ? "kAntiImaging" : "kAntiAliasing";
        const std::string taps = e.taps.empty() ? "nullptr" : "kTaps" + std::to_string(i);
        std::fprintf(f, "    {RateFilterKind::%s, %lu, %lu, %s, %zu},\n", kind,
                     static_cast<unsigned long>(e.in), static_cast<unsigned long>(e.out),
                     taps.c_str(), e.taps.size());
    }
    std::fprintf(f,
                 "};\nconst size_t kDesignedRateFilterCount = %zu;\n\n} // namespace PCM_CODEC\n",
                 all.size());
    return std::ferror(f) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rate_filter_maker OUT.cpp\n");
        return 2;
    }
    // Written beside and renamed, so that a failed run leaves no half table for the build.
    const std::string part = std::string(argv[1]) + ".part";
    FILE* f = std::fopen(part.c_str(), "w");
    if (!f) return 1;
    const bool written = Write(f, MakeAll());
    if (std::fclose(f) != 0 || !written || std::rename(part.c_str(), argv[1]) != 0) {
        std::remove(part.c_str());
        return 1;
    }
    return 0;
}
