// The FIRs of the rate stage: an anti-imaging low-pass at the output rate for a rising rate, an
// anti-aliasing low-pass at the input rate for a falling one. A design depends only on its kind
// and its two rates.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

#include "pcm/fir_designer.h"

namespace PCM_CODEC {

enum class RateFilterKind { kAntiImaging, kAntiAliasing };

struct RateFilter {
    std::vector<double> taps; // empty: no usable design, the filter stays off
};

// Designs the filter of the pair (anti-imaging with `designer`, which then holds its taps).
std::vector<double> DesignRateFilter(RateFilterKind kind, DWORD inRate, DWORD outRate,
                                     CFirDesigner& designer);

// The designs of the rate pairs that streams mostly have, made at build time by
// DesignRateFilter itself (tables/rate_filter_maker.cpp), so that the first stream at such a
// pair designs nothing. Sorted by kind, input rate and output rate; a pair without a usable
// design has no taps.
struct DesignedRateFilter {
    RateFilterKind kind;
    DWORD inRate, outRate;
    const double* taps;
    size_t count;
};
extern const DesignedRateFilter kDesignedRateFilters[];
extern const size_t kDesignedRateFilterCount;

} // namespace PCM_CODEC
