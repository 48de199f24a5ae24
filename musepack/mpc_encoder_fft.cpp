// The encoder's complex FFTs, run by libavutil: its transforms of a power-of-two length are
// several times faster than a plain radix-2 loop, which the model's 42 transforms per frame
// would spend most of the encoding time in.
extern "C" {
#include <libavutil/tx.h>
}

#include <type_traits>

#include "musepack/mpc_encoder.h"

namespace MPC_ENCODER {

static_assert(std::is_same_v<CComplexFft::TxFn, av_tx_fn>);

CComplexFft::~CComplexFft() {
    av_tx_uninit(&m_ctx);
}

bool CComplexFft::Init(int points) {
    if (m_ctx && m_points == points) return true;
    av_tx_uninit(&m_ctx);
    m_points = 0;
    const float scale = 1.0f;
    if (av_tx_init(&m_ctx, &m_fn, AV_TX_FLOAT_FFT, 0, points, &scale, 0) < 0 || !m_ctx) {
        m_ctx = nullptr;
        return false;
    }
    m_points = points;
    return true;
}

void CComplexFft::Forward(float* in, float* out) {
    m_fn(m_ctx, out, in, 2 * sizeof(float));
}

} // namespace MPC_ENCODER
