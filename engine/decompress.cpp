#include "engine/decompress.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// kbit/s of PCM, in 64 bits: a header's rate times its channels and bits can exceed 32 bits.
LONG PcmKbps(LONG bits, LONG rate, LONG channels) {
    LONGLONG kbps = static_cast<LONGLONG>(bits) * rate * channels / 1000;
    return static_cast<LONG>(kbps < 0 ? 0 : (kbps > 0x7FFFFFFF ? 0x7FFFFFFF : kbps));
}

// One block holding `a` and then `b`; empty when there is no memory for it (or it would not
// fit a byte count).
CPcmBlock Joined(const CPcmBlock& a, const CPcmBlock& b) {
    const ULONGLONG total = static_cast<ULONGLONG>(a.Bytes()) + b.Bytes();
    auto* joined = total <= 0xFFFFFFFFull
                       ? static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, total ? total : 1))
                       : nullptr;
    if (!joined) return {};
    if (a.Bytes()) std::memcpy(joined, a.Data(), a.Bytes());
    if (b.Bytes()) std::memcpy(joined + a.Bytes(), b.Data(), b.Bytes());
    return CPcmBlock(joined, static_cast<ULONG>(total), true);
}

} // namespace

void CDecodedLength::Add(ULONGLONG frames, LONG rate) {
    if (rate != m_rate) {
        if (m_rate > 0) m_earlierMs += static_cast<double>(m_frames) * 1000 / m_rate;
        m_frames = 0;
        m_rate = rate;
    }
    m_frames += frames;
}

double CDecodedLength::Milliseconds() const {
    if (m_rate <= 0) return std::floor(m_earlierMs);
    const ULONGLONG ms = m_frames * 1000;
    const auto rate = static_cast<ULONGLONG>(m_rate);
    return static_cast<double>(ms / rate) +
           std::floor(m_earlierMs + static_cast<double>(ms % rate) / static_cast<double>(rate));
}

CDecompress::CDecompress() : m_slots(MakeDecoderSlots()) {
    for (auto& slot : m_slots)
        slot->Attach(this);
}

CDecompress::~CDecompress() {
    SysFreeString(m_name);
}

CDecoderSlot* CDecompress::Slot(LONG type) const {
    for (const auto& slot : m_slots)
        if (slot->Type() == type) return slot.get();
    return nullptr;
}

void CDecompress::SetName(const char16_t* name) {
    BSTR fresh = SysAllocString(name);
    if (!fresh) return;
    SysFreeString(m_name);
    m_name = fresh;
}

// The decoder found its stream's real format (or a change of it mid-way): the chain is
// prepared again for it.
void CDecompress::StreamFormatFound(LONG rate, LONG channels, LONG bits, DWORD mask) {
    KeepChainTail();
    m_output.rate = rate;
    m_output.channels = channels;
    m_output.bits = bits;
    m_output.mask = mask;
    m_pcm.SetInputFormat(rate, channels, bits, mask);
    // A format the chain cannot serve refuses the stream, as a PCM header of it would.
    m_refused = !m_pcm.Prepare();
    ++m_formatChanges;
}

void CDecoderSlot::SetName(const char16_t* name) {
    m_host->SetName(name);
}

void CDecoderSlot::StreamFormatFound(LONG rate, LONG channels, LONG bits, DWORD mask) {
    m_host->StreamFormatFound(rate, channels, bits, mask);
}

void CDecoderSlot::SetStreamBitrate(LONG kbps) {
    m_host->m_output.bitrate = kbps;
}

void CDecoderSlot::RefuseStream() {
    m_host->m_refused = true;
}

ULONG CDecoderSlot::CallPcmBudget() const {
    return m_host->CallPcmBudget();
}

PCM_CODEC::CPcmConvert& CDecoderSlot::Chain() const {
    return m_host->m_pcm;
}

bool CDecompress::Init(LONG type, LONG rate, LONG channels, LONG bits, DWORD mask) {
    if (m_type != CodecType::None) Close();
    m_type = type;
    m_refused = false;
    m_decodedLength.Clear();
    StartCall();
    m_pcm.SetOutputFormat(rate, channels, bits, mask);
    // A type without a decoder is refused: its input could only pile up unconsumed.
    m_current = Slot(type);
    if (!m_current) return false;
    DecoderFormat format = m_output;
    format.rate = rate;
    format.channels = channels;
    format.bits = 16;
    format.mask = 0;
    format.bitrate = 0; // the last stream's bitrate says nothing about this one
    if (!m_current->Init(format)) return false;
    m_output = format;
    const bool fromHeader = m_current->HeaderStatesFormat();
    if (!fromHeader) m_pcm.SetInputFormat(format.rate, format.channels, format.bits, format.mask);
    if (m_output.bitrate == 0)
        m_output.bitrate = PcmKbps(m_output.bits, m_output.rate, m_output.channels);
    bool prepared = m_pcm.Prepare();
    // A format the decoder states now (from the header) that the chain cannot serve refuses
    // the stream; a decoder that learns rate or channels only from the stream prepares again
    // then, and is refused then.
    const bool stated = fromHeader || (format.rate > 0 && format.channels > 0);
    return prepared || !stated;
}

void CDecompress::StartCall(ULONG inputBytes) {
    m_callDecoded = m_callConverted = 0;
    m_callInput = inputBytes;
}

// The bound of a call, before and after the chain: kMaxCallPcmBytes, or what the input it
// brought would be as PCM of the decoder's format, so that PCM (whose output the input fixes)
// is never held back, however large the host's arrays.
ULONGLONG CDecompress::CallDecodedLimit() const {
    return std::max<ULONGLONG>(kMaxCallPcmBytes, m_callInput);
}

double CDecompress::CallConvertedLimit() const {
    return std::max(double(kMaxCallPcmBytes), double(m_callInput) * ChainGrowth());
}

bool CDecompress::CallBoundReached() const {
    return m_callDecoded >= CallDecodedLimit() || double(m_callConverted) >= CallConvertedLimit();
}

double CDecompress::ChainGrowth() const {
    const PCM_CODEC::PcmFormat& in = m_pcm.InputFormat();
    const PCM_CODEC::PcmFormat& out = m_pcm.OutputFormat();
    const double inRate = double(in.nSamplesPerSec) * in.nChannels * in.wBitsPerSample;
    const double outRate = double(out.nSamplesPerSec) * out.nChannels * out.wBitsPerSample;
    return inRate > 0 && outRate > 0 ? outRate / inRate : 1.0;
}

ULONG CDecompress::CallPcmBudget() const {
    const double decodedLeft = double(CallDecodedLimit()) - double(m_callDecoded);
    const double convertedLeft = CallConvertedLimit() - double(m_callConverted);
    const double budget = std::min(decodedLeft, convertedLeft / ChainGrowth());
    return budget >= 1 ? static_cast<ULONG>(std::min(budget, double(0xFFFFFFFFu))) : 1;
}

// A decoder ends a call where its stream changes format, so that the PCM of one call has one
// format; the decode goes on from there in the same call, every portion through the chain
// prepared for it, until the input is used up, the decoder waits for more or the call holds
// all the PCM it may.
ULONG CDecompress::Decode(BYTE* input, ULONG count, CPcmBlock& pcm) {
    pcm.Reset();
    m_decodedFrames = 0;
    if (!m_current) return 0;
    ULONG consumed = 0;
    for (;;) {
        const ULONG changesBefore = m_formatChanges;
        const ULONG budget = CallPcmBudget();
        BYTE* at = input + consumed;
        BYTE* decoded = nullptr;
        ULONG decodedBytes = 0;
        const ULONG used = m_current->Decode(at, count - consumed, &decoded, &decodedBytes);
        CPcmBlock block = CPcmBlock::For(decoded, decodedBytes, at);
        // A refused part goes no further; the PCM before it stays the call's.
        if (m_refused) return consumed + used;
        TakePortion(std::move(block), pcm);
        consumed += used;
        const bool inputLeft = used > 0 && consumed < count;
        if (decodedBytes >= budget) break;
        // A format change found or ahead: the rest of the array is decoded in its format. A
        // decoder that stopped in front of one it holds itself is called on with no input,
        // as long as it delivers.
        const bool stopped = m_current->StoppedAtFormatChange();
        const bool again = m_formatChanges != changesBefore || stopped;
        if (!again || pcm.Data() == input || !(inputLeft || (stopped && decoded))) break;
    }
    return consumed;
}

// A stream whose last bytes change format is decoded a format at a time, as in Decode, and
// the PCM beyond what one call may hold waits for another call.
ULONG CDecompress::DecodeFramed(BYTE* input, ULONG count, CPcmBlock& pcm, ULONG* consumedOut) {
    pcm.Reset();
    m_decodedFrames = 0;
    m_moreToCome = false;
    if (consumedOut) *consumedOut = 0;
    if (!m_current) return 0;
    ULONG consumed = 0;
    for (;;) {
        const ULONG budget = CallPcmBudget();
        BYTE* at = input + consumed;
        BYTE* decoded = nullptr;
        ULONG decodedBytes = 0;
        const ULONG used = m_current->DecodeFinal(at, count - consumed, &decoded, &decodedBytes);
        CPcmBlock block = CPcmBlock::For(decoded, decodedBytes, at);
        // The stream's last samples count as decoded input too; a refused part does not.
        if (!m_refused) TakePortion(std::move(block), pcm);
        consumed += used;
        // On with the rest of the input, or with none from a decoder that holds the part of
        // the next format itself, as long as it delivers. What the bound leaves (input the
        // decoder did not take, an incomplete last frame the next call finds, or PCM the
        // decoder holds) takes another call, as long as each call moves the stream on.
        const bool inputLeft = used > 0 && consumed < count;
        const bool stopped = m_current->StoppedAtFormatChange();
        const bool held = (m_current->HasMore() || stopped) && (used > 0 || decodedBytes > 0);
        m_moreToCome = !m_refused && (inputLeft || held);
        if (m_refused || decodedBytes >= budget || !stopped || !(inputLeft || decoded)) break;
    }
    if (consumedOut) *consumedOut = consumed;
    if (m_moreToCome) return pcm.Bytes();
    // What the chain still holds (the rate stage's last samples) ends the stream's PCM.
    BYTE* tailData = nullptr;
    LONGLONG tailBytes = 0;
    m_pcm.Drain(tailData, tailBytes);
    CPcmBlock tail(tailData, tailBytes > 0 ? static_cast<ULONG>(tailBytes) : 0, true);
    if (tailBytes <= 0) return pcm.Bytes();
    if (pcm.Bytes() == 0) {
        pcm = std::move(tail);
        return pcm.Bytes();
    }
    if (CPcmBlock joined = Joined(pcm, tail); !joined.Empty()) pcm = std::move(joined);
    return pcm.Bytes();
}

// Counts a portion's frames in the decoder's own format (which a format pick-up during the
// decode may just have changed), runs it through the chain and joins it to `pcm`, behind
// the chain tail kept from a change of format. Without memory to join them it throws
// std::bad_alloc, as the chain does, and the converter answers "Memory error.".
void CDecompress::TakePortion(CPcmBlock decoded, CPcmBlock& pcm) {
    const ULONG frame = m_pcm.InputFormat().nBlockAlign;
    if (decoded.Data() && frame) {
        m_decodedFrames += decoded.Bytes() / frame;
        m_decodedLength.Add(decoded.Bytes() / frame,
                            static_cast<LONG>(m_pcm.InputFormat().nSamplesPerSec));
    }
    if (decoded.Data()) m_callDecoded += decoded.Bytes();
    CPcmBlock converted = decoded.Data() ? ConvertDecoded(std::move(decoded)) : CPcmBlock();
    m_callConverted += converted.Bytes();
    PrependChainTail(converted);
    if (pcm.Empty()) {
        pcm = std::move(converted);
        return;
    }
    if (converted.Empty()) return;
    CPcmBlock joined = Joined(pcm, converted);
    if (joined.Empty()) throw std::bad_alloc();
    pcm = std::move(joined);
}

void CDecompress::KeepChainTail() {
    if (!m_pcm.StreamStarted()) return; // nothing went in: nothing is owed
    BYTE* data = nullptr;
    LONGLONG bytes = 0;
    try {
        m_pcm.Drain(data, bytes);
    } catch (...) {
        return; // without memory for it the tail is lost
    }
    CPcmBlock tail(data, bytes > 0 && bytes <= 0xFFFFFFFFll ? static_cast<ULONG>(bytes) : 0, true);
    if (tail.Empty()) return;
    // A tail kept before (formats changing before any PCM went out) stays in front; without
    // memory to join them the older one is kept.
    if (m_chainTail.Empty())
        m_chainTail = std::move(tail);
    else if (CPcmBlock joined = Joined(m_chainTail, tail); !joined.Empty())
        m_chainTail = std::move(joined);
}

void CDecompress::PrependChainTail(CPcmBlock& pcm) {
    if (m_chainTail.Empty()) return;
    if (pcm.Empty()) {
        pcm = std::move(m_chainTail);
        return;
    }
    // Without memory to join them the tail waits for the next call.
    if (CPcmBlock joined = Joined(m_chainTail, pcm); !joined.Empty()) {
        pcm = std::move(joined);
        m_chainTail.Reset();
    }
}

CPcmBlock CDecompress::ConvertDecoded(CPcmBlock decoded) {
    BYTE* converted = nullptr;
    LONGLONG convertedBytes = 0;
    m_pcm.Convert(decoded.Data(), converted, decoded.Bytes(), convertedBytes);
    const ULONG bytes = static_cast<ULONG>(convertedBytes);
    if (converted == decoded.Data()) {
        decoded.SetBytes(bytes);
        return decoded;
    }
    // The chain made a block of its own; the decoder's goes with `decoded`.
    return CPcmBlock(converted, bytes, converted != nullptr);
}

void CDecompress::Close() {
    if (m_current) m_current->Close();
    m_current = nullptr;
    m_type = CodecType::None;
}

void CDecompress::SetInput(LONG type, const WaveFormatRecord& header) {
    if (CDecoderSlot* slot = Slot(type)) slot->SetInput(header);
}

bool CDecompress::Matches(LONG type, const WaveFormatRecord& header) const {
    const CDecoderSlot* slot = Slot(type);
    return slot && slot->Matches(header);
}
