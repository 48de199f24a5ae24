#include "codecs/gsm/gsm.h"

#include <cstring>

#include "codecs/block_limits.h"
#include "codecs/gsm/gsm_lpc.h"
#include "codecs/gsm/gsm_ops.h"
#include "codecs/gsm/gsm_rpe.h"
#include "pcm/heap_block.h"

using namespace GSM_OPS;

CGsm::CGsm() = default;

CGsm::~CGsm() = default;

void CGsm::Reset() {
    m_enc = EncoderState{};
    m_dec = DecoderState{};
    // The lag used until a usable one arrives. Zero would make the synthesis read the sample it is
    // about to write.
    m_dec.nrp = 40;
}

// Downscaling, offset compensation (a high-pass with memories z1, L_z2) and pre-emphasis.
void CGsm::Preprocess(const SHORT* s, SHORT* so) {
    word z1 = m_enc.z1;
    longword L_z2 = m_enc.L_z2;
    word mp = m_enc.mp;
    for (int k = 0; k < kFrameSamples; ++k) {
        // Drops the low 3 bits and halves the scale: 1000 becomes 500. The range is then -16384 to
        // 16380, so the difference on the next line fits in 16 bits.
        const word SO = static_cast<word>((s[k] >> 3) << 2);
        const word s1 = static_cast<word>(SO - z1);
        z1 = SO;
        longword L_s2 = longword{s1} << 15;
        // L_z2 is split into a high part and its low 15 bits, because the product with 32735
        // (about 0.999) is formed in two halves.
        const word msp = static_cast<word>(L_z2 >> 15);
        const word lsp = static_cast<word>(L_z2 - (longword{msp} << 15));
        L_s2 += MultR(lsp, 32735);
        L_z2 = LAdd(longword{msp} * 32735, L_s2);
        const longword L_temp = LAdd(L_z2, 16384);
        // Must use the previous mp, before the next line replaces it; the factor is about -0.86.
        const word emphasis = MultR(mp, -28180);
        mp = static_cast<word>(L_temp >> 15);
        so[k] = Add(mp, emphasis);
    }
    m_enc.z1 = z1;
    m_enc.L_z2 = L_z2;
    m_enc.mp = mp;
}

void CGsm::ShortTermAnalysis(const SHORT* LARc, SHORT* s) {
    word current[kOrder];
    // The filter uses the coefficients as decoded from the quantised codes, not the exact ones, so
    // that it matches the decoder's inverse filter.
    DecodeLars(LARc, current);
    word* u = m_enc.u;
    for (int part = 0; part < 4; ++part) {
        word rp[kOrder];
        // The first parts of the frame blend the previous frame's coefficients with the new ones,
        // which avoids a jump at the border.
        InterpolatedReflection(m_enc.LARpp, current, part, rp);
        for (int k = kPartStart[part]; k < kPartStart[part + 1]; ++k) {
            word di = s[k];
            word sav = di;
            for (int i = 0; i < kOrder; ++i) {
                // One lattice stage: both sums need the old u[i], so it is saved before being
                // overwritten, and di changes last because sav still needs its old value.
                const word ui = u[i];
                u[i] = sav;
                sav = Add(ui, MultR(rp[i], di));
                di = Add(di, MultR(rp[i], ui));
            }
            s[k] = di;
        }
    }
    // Only now, since all four parts interpolate from the previous frame's values.
    std::memcpy(m_enc.LARpp, current, sizeof current);
}

void CGsm::EncodeFrame(const SHORT pcm[kFrameSamples], GsmFrameParams& params) {
    word so[kFrameSamples];
    Preprocess(pcm, so);
    LpcAnalysis(so, params.LARc);
    ShortTermAnalysis(params.LARc, so);

    // History of 120 samples followed by the four sub-frames reconstructed now.
    word dp[120 + kFrameSamples];
    std::memcpy(dp, m_enc.dp, sizeof m_enc.dp);
    for (int j = 0; j < 4; ++j) {
        word* dpj = dp + 120 + kSubframeSamples * j;
        const word* d = so + kSubframeSamples * j;
        word dpp[kSubframeSamples];
        word e[kSubframeSamples];
        LtpParameters(d, dpj, params.bc[j], params.Nc[j]);
        LongTermAnalysis(params.bc[j], params.Nc[j], dpj, d, dpp, e);
        RpeEncode(e, params.xmaxc[j], params.Mc[j], params.xmc[j]);
        // Stored before the next sub-frame is searched, because its lag can reach back into these
        // samples. The prediction thus rests on reconstructed samples, which the decoder has too.
        for (int i = 0; i < kSubframeSamples; ++i)
            dpj[i] = Add(e[i], dpp[i]);
    }
    // Keeps the last 120 samples as the history of the next frame.
    std::memcpy(m_enc.dp, dp + kFrameSamples, sizeof m_enc.dp);
}

// Long-term synthesis of one sub-frame into drp[120..159], copied to `out`; the history then
// moves on by one sub-frame.
void CGsm::LongTermSynthesis(SHORT Nc, SHORT bc, const SHORT* erp, SHORT* out) {
    // A lag outside the permitted range, as from damaged input, is replaced by the last good one,
    // which bounds how far back drp[k - lag] reads.
    const word lag = (Nc < kMinLag || Nc > kMaxLag) ? m_dec.nrp : Nc;
    m_dec.nrp = lag;
    const word gain = kQLB[bc & 3];
    word* drp = m_dec.drp + 120;
    for (int k = 0; k < kSubframeSamples; ++k) {
        drp[k] = Add(erp[k], MultR(gain, drp[k - lag]));
        out[k] = drp[k];
    }
    // Source and destination overlap by 80 samples, which memcpy does not allow.
    std::memmove(m_dec.drp, m_dec.drp + kSubframeSamples, 120 * sizeof(word));
}

void CGsm::ShortTermSynthesis(const SHORT* LARc, const SHORT* wt, SHORT* s) {
    word current[kOrder];
    DecodeLars(LARc, current);
    word* v = m_dec.v;
    for (int part = 0; part < 4; ++part) {
        word rrp[kOrder];
        InterpolatedReflection(m_dec.LARpp, current, part, rrp);
        for (int k = kPartStart[part]; k < kPartStart[part + 1]; ++k) {
            word sri = wt[k];
            // Runs the stages from last to first, undoing the analysis lattice. v[i + 1] is
            // written after its own stage has used it, and the first pass writes v[kOrder], so v
            // holds one element more than there are stages.
            for (int i = kOrder - 1; i >= 0; --i) {
                sri = Sub(sri, MultR(rrp[i], v[i]));
                v[i + 1] = Add(v[i], MultR(rrp[i], sri));
            }
            v[0] = sri;
            s[k] = sri;
        }
    }
    std::memcpy(m_dec.LARpp, current, sizeof current);
}

// De-emphasis, upscaling and truncation to the 13 significant bits.
void CGsm::Postprocess(SHORT* s) {
    word msr = m_dec.msr;
    for (int k = 0; k < kFrameSamples; ++k) {
        msr = Add(s[k], MultR(msr, 28180));
        // msr itself keeps its low bits for the feedback; only the output is cut. 1003 doubles to
        // 2006 and comes out as 2000.
        s[k] = static_cast<word>(Add(msr, msr) & 0xFFF8);
    }
    m_dec.msr = msr;
}

void CGsm::DecodeFrame(const GsmFrameParams& params, SHORT pcm[kFrameSamples]) {
    word wt[kFrameSamples];
    for (int j = 0; j < 4; ++j) {
        word erp[kSubframeSamples];
        RpeDecode(params.xmaxc[j], params.Mc[j], params.xmc[j], erp);
        // Sub-frames must go in order, since each one extends the history that the next one's lag
        // points into.
        LongTermSynthesis(params.Nc[j], params.bc[j], erp, wt + kSubframeSamples * j);
    }
    ShortTermSynthesis(params.LARc, wt, pcm);
    Postprocess(pcm);
}

LONG CGsm::Encode(const BYTE* pcm, BYTE* out, LONG byteCount, LONG* outCount) {
    LONG consumed = 0;
    LONG written = 0;
    // A rest shorter than a block is left unconsumed for the caller, and no padding is added.
    while (byteCount - consumed >= kPcmBytesPerBlock) {
        SHORT samples[2 * kFrameSamples];
        std::memcpy(samples, pcm + consumed, sizeof samples);
        // Both frames are packed into this one block, so it is cleared once, before the first, and
        // not in between.
        BYTE block[kBlockBytes] = {};
        GsmFrameParams params;
        EncodeFrame(samples, params);
        PackFirstFrame(block, params);
        EncodeFrame(samples + kFrameSamples, params);
        PackSecondFrame(block, params);
        std::memcpy(out + written, block, kBlockBytes);
        consumed += kPcmBytesPerBlock;
        written += kBlockBytes;
    }
    if (outCount) *outCount = written;
    return consumed;
}

LONG CGsm::Decode(const BYTE* in, BYTE** out, LONG byteCount, LONG* outCount) {
    if (outCount) *outCount = 0;
    if (!out) return 0;
    *out = nullptr;
    const LONG blocks = DecodableBlocks(byteCount, kBlockBytes, kPcmBytesPerBlock);
    BYTE* pcm = PCM_CODEC::HeapBlock(static_cast<SIZE_T>(blocks) * kPcmBytesPerBlock + 1024);
    *out = pcm;
    for (LONG b = 0; b < blocks; ++b) {
        GsmFrameParams params;
        SHORT samples[2 * kFrameSamples];
        UnpackFirstFrame(in + b * kBlockBytes, params);
        DecodeFrame(params, samples);
        UnpackSecondFrame(in + b * kBlockBytes, params);
        DecodeFrame(params, samples + kFrameSamples);
        std::memcpy(pcm + b * kPcmBytesPerBlock, samples, sizeof samples);
    }
    if (outCount) *outCount = blocks * kPcmBytesPerBlock;
    return blocks * kBlockBytes;
}
