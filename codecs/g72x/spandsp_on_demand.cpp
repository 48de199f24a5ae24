// spandsp's G.726 coder, loaded at its first call (codecs/on_demand.h): the library brings
// libtiff and the image codecs behind it, which make up half the loading a host pays at its
// start when the module links them.
#include <spandsp.h>

#include "codecs/on_demand.h"

namespace {

void* Spandsp() {
    static void* const handle = ondemand::Open(QV_SPANDSP_SONAME);
    return handle;
}

} // namespace

extern "C" {

QV_ON_DEMAND(Spandsp(), g726_state_t*, g726_init,
             (g726_state_t * s, int bit_rate, int ext_coding, int packing),
             (s, bit_rate, ext_coding, packing))
QV_ON_DEMAND(Spandsp(), int, g726_free, (g726_state_t * s), (s))
QV_ON_DEMAND(Spandsp(), int, g726_decode,
             (g726_state_t * s, int16_t amp[], const uint8_t g726_data[], int g726_bytes),
             (s, amp, g726_data, g726_bytes))
QV_ON_DEMAND(Spandsp(), int, g726_encode,
             (g726_state_t * s, uint8_t g726_data[], const int16_t amp[], int len),
             (s, g726_data, amp, len))
}
