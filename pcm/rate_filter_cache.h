// Designed FIRs of the rate stage, kept for rate pairs already seen. Converters share the
// results read-only: a stream whose format changes back and forth, or many converters at the
// same rates, design each filter once, and the pairs of the build-time table not at all.
#pragma once

#include <windows.h>

#include <memory>

#include "pcm/rate_filter.h"

namespace PCM_CODEC {

// The design for the pair: from the cache, from the build-time table, or designed now
// (anti-imaging with `designer`, the chain's own 50-tap designer), and remembered. The cache
// holds at most kRateFilterCacheSize designs, the least recently used going first; it is safe
// to call from any thread.
std::shared_ptr<const RateFilter> FindRateFilter(RateFilterKind kind, DWORD inRate, DWORD outRate,
                                                 CFirDesigner& designer);

// The build-time table's entry of the pair, or null when it does not hold the pair.
const DesignedRateFilter* FindDesignedRateFilter(RateFilterKind kind, DWORD inRate, DWORD outRate);

constexpr size_t kRateFilterCacheSize = 64;

} // namespace PCM_CODEC
