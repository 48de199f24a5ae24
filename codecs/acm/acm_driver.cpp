/*
 * Opens, runs and closes an audio compression manager stream and puts wave formats into words.
 * Open stores the codec record, works out the matching PCM format and, by direction, makes one the
 * source and the other the destination. Convert needs the stream that Open leaves behind and sizes
 * its output through GetOutputSize; its header is prepared and released within the call.
 * GetFormatName works from the codec record and driver id that Open stored.
 */
#include "codecs/acm/acm_driver.h"

#include <algorithm>
#include <new>

#include "pcm/heap_block.h"

namespace {

bool PcmLikeTag(WORD tag) {
    return tag == WAVE_FORMAT_PCM || tag == 6 || tag == 7;
}

// Remainders come out lowest digit first, so each goes in at the front; the do loop lets 0 give
// "0".
std::u16string Digits(DWORD value) {
    std::u16string s;
    do {
        s.insert(s.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value);
    return s;
}

} // namespace

ULONG CAcmDriver::FormatRoom(ULONG largest, const WaveFormatRecord& record) {
    return std::max<ULONG>(largest, kWaveHeaderBytes + record.wfx.cbSize);
}

bool CAcmDriver::Open(const WaveFormatRecord& record, WORD direction) {
    if (m_stream) return false;
    m_codec = record;
    std::memset(&m_pcm, 0, sizeof m_pcm);
    DWORD largest = 0;
    acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest);
    // Capped at the record's own size, so the manager is never told of more room than m_pcm has.
    const ULONG room = std::min<ULONG>(FormatRoom(largest, record), sizeof m_pcm);
    const WAVEFORMATEX& c = m_codec.wfx;
    if (PcmLikeTag(c.wFormatTag)) {
        m_pcm.wfx = WaveFormatRecord::Pcm(c.nSamplesPerSec, c.nChannels, 16).wfx;
    } else if (acmFormatSuggest(nullptr, &m_codec.wfx, &m_pcm.wfx, room, 0) != MMSYSERR_NOERROR) {
        return false;
    }
    // With any other direction the formats are filled in but no stream exists: Open succeeds while
    // IsOpen stays false.
    if (direction != Decoding && direction != Encoding) return true;
    WAVEFORMATEX* src = direction == Decoding ? &m_codec.wfx : &m_pcm.wfx;
    WAVEFORMATEX* dst = direction == Decoding ? &m_pcm.wfx : &m_codec.wfx;
    // The encoder's input is 16-bit PCM at the codec's rate and channel count, whatever was
    // suggested above; src already points at m_pcm, so the stream sees this format.
    if (direction == Encoding)
        m_pcm.wfx = WaveFormatRecord::Pcm(c.nSamplesPerSec, c.nChannels, 16).wfx;
    if (acmStreamOpen(&m_stream, nullptr, src, dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) !=
        MMSYSERR_NOERROR) {
        m_stream = nullptr;
        return false;
    }
    acmDriverID(m_stream, &m_driver, 0);
    m_direction = direction;
    return true;
}

void CAcmDriver::Close() {
    if (m_stream) acmStreamClose(m_stream, 0);
    m_stream = nullptr;
    m_direction = None;
}

ULONG CAcmDriver::GetOutputSize(ULONG sourceBytes) const {
    DWORD size = 0;
    if (!m_stream || acmStreamSize(m_stream, sourceBytes, &size, ACM_STREAMSIZEF_SOURCE) != 0)
        return 0;
    return size;
}

bool CAcmDriver::Convert(BYTE* input, BYTE** out, ULONG* count, ULONG* outBytes, bool end,
                         ULONG room) {
    *outBytes = 0;
    const ULONG given = *count;
    *count = 0; // nothing is dropped: what the stream did not take comes back with more bytes
    if (!m_stream) return false;
    const ULONG size = GetOutputSize(given);
    if (size == 0) return false;
    const bool allocated = *out == nullptr;
    // An own block, or a caller's area given without a bound, counts as the estimate plus the
    // slack: 4096 gives 5120. A caller's room of 4608 would lower that to 4608.
    room = allocated || room == 0 ? size + kConvertSlack : std::min(room, size + kConvertSlack);
    if (allocated) *out = PCM_CODEC::HeapBlock(room);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = input;
    h.cbSrcLength = given;
    h.pbDst = *out;
    h.cbDstLength = room;
    // Block alignment leaves a partial block at the end of the input unconverted; cbSrcLengthUsed
    // then tells the caller how much to offer again.
    DWORD flags = ACM_STREAMCONVERTF_BLOCKALIGN | (end ? ACM_STREAMCONVERTF_END : 0);
    bool ok = acmStreamPrepareHeader(m_stream, &h, 0) == MMSYSERR_NOERROR;
    // A failed prepare skips the conversion and takes the refusal path below, not the
    // out-of-memory one.
    const MMRESULT converted = ok ? acmStreamConvert(m_stream, &h, flags) : MMSYSERR_ERROR;
    ok = ok && converted == MMSYSERR_NOERROR;
    // Tests the header's own flag, not ok, because a conversion can fail after a good prepare. It
    // has to come before the output block is freed, as the header still points to it.
    if (h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) acmStreamUnprepareHeader(m_stream, &h, 0);
    if (!ok) {
        if (allocated) HeapFree(GetProcessHeap(), 0, *out), *out = nullptr;
        // A stream out of memory says so, as every other failed allocation does.
        if (converted == MMSYSERR_NOMEM) throw std::bad_alloc();
        *count = given; // a block the codec refuses is not offered again
        return false;
    }
    *outBytes = h.cbDstLengthUsed;
    *count = h.cbSrcLengthUsed;
    return true;
}

std::u16string CAcmDriver::GetPcmDescription(const WAVEFORMATEX& w) {
    static constexpr const char16_t* kChannels[] = {u"",
                                                    u"Mono; ",
                                                    u"Stereo; ",
                                                    u"3 channels; ",
                                                    u"Quadro; ",
                                                    u"5 channels; ",
                                                    u"6 channels; ",
                                                    u"7 channels; ",
                                                    u"8 channels; ",
                                                    u"9 channels; "};
    std::u16string s = u"PCM " + Digits(w.nSamplesPerSec) + u" kHz; ";
    // The table ends at 9 channels; larger counts get no channel text.
    if (w.nChannels < 10) s += kChannels[w.nChannels];
    switch (w.wBitsPerSample) {
    case 8:
        s += u"8 Bit";
        break;
    case 16:
        s += u"16 Bit";
        break;
    case 24:
        s += u"24 Bit";
        break;
    case 32:
        s += u"32 Bit";
        break;
    default:
        break;
    }
    return s;
}

void CAcmDriver::GetFormatName(std::u16string& name) const {
    name.clear();
    const WORD tag = m_codec.wfx.wFormatTag;
    if (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_EXTENSIBLE) {
        name = GetPcmDescription(m_codec.wfx);
        return;
    }
    // Without a stream every installed driver is asked, as the manager does for a null driver.
    HACMDRIVER driver = nullptr;
    // Only a known driver is opened; otherwise the handle stays null and there is nothing to close
    // afterwards. Failures leave the name empty.
    if (m_driver && acmDriverOpen(&driver, m_driver, 0) != MMSYSERR_NOERROR) return;
    ACMFORMATTAGDETAILSA details{};
    details.cbStruct = sizeof details;
    details.dwFormatTag = tag;
    const bool ok = acmFormatTagDetailsA(driver, &details, ACM_FORMATTAGDETAILSF_FORMATTAG) == 0;
    if (driver) acmDriverClose(driver, 0);
    if (!ok) return;
    // The cast through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (const char* p = details.szFormatTag;
         *p && p < details.szFormatTag + sizeof details.szFormatTag; ++p)
        name += static_cast<char16_t>(static_cast<unsigned char>(*p));
}
