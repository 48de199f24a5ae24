/*
 * Routes a rate pair to the designer of its filter kind and returns the taps in a vector of their
 * own, empty when no usable design results.
 */
#include "pcm/rate_filter.h"

namespace PCM_CODEC {

std::vector<double> DesignRateFilter(RateFilterKind kind, DWORD inRate, DWORD outRate,
                                     CFirDesigner& designer) {
    if (kind == RateFilterKind::kAntiImaging) {
        if (!DesignAntiImaging(designer, inRate, outRate).usable) return {};
        return {designer.Taps(), designer.Taps() + designer.TapCount()};
    }
    AntiAliasingDesign d = DesignAntiAliasing(inRate, outRate);
    return d.usable ? std::move(d.taps) : std::vector<double>{};
}

} // namespace PCM_CODEC
