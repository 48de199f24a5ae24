#include "codecs/acm/acm_slots.h"

#include <new>
#include <string>

#include "engine/format_string.h"

namespace {

// The record the codec really writes for `given`: block align, byte rate and extra bytes
// as its encoder sets them, so that the stream's header describes the stream.
WaveFormatRecord Completed(const WaveFormatRecord& given) {
    WaveFormatRecord done = given;
    WaveFormatRecord pcm = WaveFormatRecord::Pcm(given.wfx.nSamplesPerSec, given.wfx.nChannels, 16);
    // With these flags the manager reads tag, channels and rate from the destination, which is why
    // done starts as a copy of given.
    const DWORD restrict = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                           ACM_FORMATSUGGESTF_NSAMPLESPERSEC;
    if (acmFormatSuggest(nullptr, &pcm.wfx, &done.wfx, sizeof done, restrict) != MMSYSERR_NOERROR)
        return given;
    return done;
}

void Append(BYTE*& block, ULONG& bytes, BYTE* more, ULONG moreBytes) {
    if (!more) return;
    if (!block) {
        block = more;
        bytes = moreBytes;
        return;
    }
    void* grown = moreBytes ? HeapReAlloc(GetProcessHeap(), 0, block, bytes + moreBytes) : block;
    if (grown) {
        block = static_cast<BYTE*>(grown);
        std::memcpy(block + bytes, more, moreBytes);
        bytes += moreBytes;
    }
    HeapFree(GetProcessHeap(), 0, more);
    if (!grown) { // no memory to join them: the call fails as any failed allocation does
        HeapFree(GetProcessHeap(), 0, block);
        block = nullptr;
        bytes = 0;
        throw std::bad_alloc();
    }
}

} // namespace

bool CAcmEncoderSlot::Init(EncoderPcm& pcm) {
    // Open refuses while a stream is open, so a repeated Init must close the old one first.
    m_driver.Close();
    m_stream = Completed(Records().acm);
    if (!m_driver.Open(m_stream, CAcmDriver::Encoding)) return false;
    pcm.rate = static_cast<LONG>(m_stream.wfx.nSamplesPerSec);
    pcm.channels = m_stream.wfx.nChannels;
    pcm.bits = 16;
    pcm.mask = 0;
    return true;
}

bool CAcmEncoderSlot::Restart() {
    m_driver.Close();
    return m_driver.Open(m_stream, CAcmDriver::Encoding);
}

// out must not be null: Convert would then allocate into this local copy of the pointer, which the
// caller never sees.
ULONG CAcmEncoderSlot::Encode(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes) {
    ULONG used = count;
    m_driver.Convert(pcm, &out, &used, outBytes);
    return used;
}

ULONG CAcmEncoderSlot::Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size) {
    const ULONG room = *size;
    *size = 0;
    if (!m_driver.IsOpen() || !area) return 0;
    // The codec's last frame, padded with silence, and its delayed frames end the stream.
    ULONG used = pcm ? count : 0;
    ULONG written = 0;
    m_driver.Convert(pcm, &area, &used, &written, true, room);
    // What the stream still holds beyond that follows, as far as the area goes.
    for (ULONG more = written; more > 0 && written < room; written += more) {
        BYTE* at = area + written;
        ULONG none = 0;
        more = 0;
        if (!m_driver.Convert(nullptr, &at, &none, &more, true, room - written)) break;
    }
    *size = written;
    return used;
}

bool CAcmEncoderSlot::Header(WaveFormatRecord& h) const {
    h = m_driver.IsOpen() ? m_stream : Records().acm;
    return true;
}

std::string CAcmEncoderSlot::Description() const {
    const WAVEFORMATEX& w = Records().acm.wfx;
    // A separate driver, opened without a direction, finds the name and leaves a running stream
    // alone.
    CAcmDriver probe;
    std::u16string name;
    if (probe.Open(Records().acm, CAcmDriver::None)) probe.GetFormatName(name);
    // The codec's name heads the text as it stands, with no separator after it.
    const std::string prefix(name.begin(), name.end());
    FormatDescription d =
        Described(prefix.c_str(), static_cast<LONG>(w.nSamplesPerSec), w.nChannels);
    // Bytes per second over 125 gives kbit/s: 16000 becomes 128.
    d.bitrate = w.nAvgBytesPerSec / 125;
    return DescribeFormat(d);
}

bool CAcmDecoderSlot::Init(DecoderFormat& format) {
    m_driver.Close();
    if (!m_driver.Open(m_input, CAcmDriver::Decoding)) return false;
    format.rate = static_cast<LONG>(m_driver.PcmFormat().nSamplesPerSec);
    format.channels = m_driver.PcmFormat().nChannels;
    format.bits = 16;
    format.mask = 0;
    format.bitrate = static_cast<LONG>(m_input.wfx.nAvgBytesPerSec / 125);
    std::u16string name;
    m_driver.GetFormatName(name);
    SetName(name.c_str());
    return true;
}

// The null *out makes Convert allocate the PCM from the process heap.
ULONG CAcmDecoderSlot::Decode(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    ULONG used = count;
    *out = nullptr;
    m_driver.Convert(input, out, &used, outBytes);
    return used;
}

ULONG CAcmDecoderSlot::DecodeFinal(BYTE* input, ULONG count, BYTE** out, ULONG* outBytes) {
    *out = nullptr;
    *outBytes = 0;
    // The rest and the codec's delayed frames, until the stream gives nothing more.
    ULONG used = count;
    // The first round passes the remaining input, later ones none. The limit of 64 ends the loop
    // even if a codec keeps giving output.
    for (int round = 0; round < 64 && m_driver.IsOpen(); ++round) {
        BYTE* piece = nullptr;
        ULONG pieceBytes = 0;
        ULONG n = used;
        if (!m_driver.Convert(round == 0 ? input : nullptr, &piece, &n, &pieceBytes, true)) break;
        used = 0;
        Append(*out, *outBytes, piece, pieceBytes);
        if (pieceBytes == 0) break;
    }
    // The whole rest counts as taken, whatever the codec used, because the stream ends here.
    return count;
}
