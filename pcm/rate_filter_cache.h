// Designed FIRs of the rate stage, kept for rate pairs already seen. A design depends only on
// its kind and its two rates, so converters share the results read-only: a stream whose format
// changes back and forth, or many converters at the same rates, design each filter once.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "pcm/fir_designer.h"

namespace PCM_CODEC {

struct RateFilter {
    std::vector<double> taps; // empty: no usable design, the filter stays off
};

enum class RateFilterKind { kAntiImaging, kAntiAliasing };

// The design for the pair: from the cache, or designed now (anti-imaging with `designer`, the
// chain's own 50-tap designer) and remembered. The cache holds at most kRateFilterCacheSize
// designs, the least recently used going first; it is safe to call from any thread.
std::shared_ptr<const RateFilter> FindRateFilter(RateFilterKind kind, DWORD inRate, DWORD outRate,
                                                 CFirDesigner& designer);

constexpr size_t kRateFilterCacheSize = 64;

} // namespace PCM_CODEC
