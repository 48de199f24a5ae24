#include "front/tavlek3.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "codecs/lpcm/lpcm_slots.h"
#include "engine/channel_presets.h"
#include "engine/tag_map.h"
#include "front/audio_info.h"
#include "front/errors.h"
#include "front/stream_array.h"

namespace {

constexpr ULONG kFlushAreaSlack = 1024;
// The input a call decodes, converts and encodes at a time: up to 64 KiB, less for a stream
// whose PCM (at the encoder's format) takes many times its bytes, down to 16 KiB.
constexpr ULONG kSliceBytes = 64 * 1024;
constexpr ULONG kSmallestSliceBytes = 16 * 1024;
// The payload room of a stream's first output array.
constexpr ULONG kFirstOutputBytes = 64 * 1024;

} // namespace

// ---------------------------------------------------------------------------------------------
// AudioInfoBlock

void AudioInfoBlock::Clear() {
    // Has to come before the assignment, which overwrites the owned pointer with null.
    // SysFreeString accepts null.
    SysFreeString(formatString);
    *this = AudioInfoBlock{};
}

// Leaves the format fields, the string and averageBitrate alone, so SetInputFormat can fill those
// first and reset the counts afterwards.
void AudioInfoBlock::ClearCounters() {
    duration = 0;
    samples = 0;
    size = 0;
    position = 0;
}

bool AudioInfoBlock::SetFormatString(BSTR text) {
    // Copied before the old string is freed, so passing the record's own string works. Going by
    // byte length keeps embedded nulls. If the copy fails, the record ends up with no string, not
    // the old one.
    BSTR copy = text ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text))
                     : nullptr;
    SysFreeString(formatString);
    formatString = copy;
    return copy || !text;
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

CTavlek3::CTavlek3() = default;

CTavlek3::~CTavlek3() {
    // A host may still hold a view after this reference is released, so each is detached from the
    // converter before the records go. The pointers are null when FinalConstruct failed.
    for (CAudioInfo* view : {m_outputView, m_inputView}) {
        if (!view) continue;
        view->Detach();
        static_cast<IAudioInfo*>(view)->Release();
    }
    m_outputInfo.Clear();
    m_inputInfo.Clear();
}

HRESULT CTavlek3::FinalConstruct() {
    qvcom::CComObject<CAudioInfo>* views[2] = {nullptr, nullptr};
    for (auto*& view : views) {
        if (FAILED(qvcom::CComObject<CAudioInfo>::CreateInstance(&view))) {
            for (auto* made : views)
                if (made) static_cast<IAudioInfo*>(made)->Release();
            return ReportError(kControlNotInstalled);
        }
        // This is the converter's own reference, which the destructor gives back.
        static_cast<IAudioInfo*>(view)->AddRef();
    }
    // The members are set only once both views exist; after a failure they stay null and the
    // destructor skips them.
    m_outputView = views[0];
    m_inputView = views[1];
    m_outputView->Attach(this, CAudioInfo::kOutput);
    m_inputView->Attach(this, CAudioInfo::kInput);
    return S_OK;
}

LONG CTavlek3::ChannelsToPreset(LONG channels) {
    // The leading :: picks the free function; without it this would call itself.
    return ::ChannelsToPreset(channels);
}

// ---------------------------------------------------------------------------------------------
// Output format and initialisation

STDMETHODIMP CTavlek3::SetFormatPCM(LONG SampleRate, LONG Channels, LONG SampleSize,
                                    LONG ChannelsMask) {
    LONG channels = Channels;
    DWORD mask = static_cast<DWORD>(ChannelsMask);
    if (mask == 0)
        PresetToChannelMask(channels, mask);
    else
        DefaultChannelMask(channels, mask);

    WaveFormatRecord record{};
    WAVEFORMATEX& w = record.wfx;
    w.nSamplesPerSec = static_cast<DWORD>(SampleRate);
    w.wBitsPerSample = static_cast<WORD>(SampleSize);
    w.nChannels = static_cast<WORD>(channels);
    // More than two channels need the extensible header, which has a field for the speaker mask.
    // Mono and stereo get the plain PCM header, and their mask is not stored in it.
    if (channels > 2) {
        w.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        w.cbSize = kExtensibleExtraBytes;
        WAVEFORMATEXTENSIBLE& x = record.Extensible();
        x.Samples.wValidBitsPerSample = static_cast<WORD>(SampleSize);
        x.dwChannelMask = mask;
        x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    } else {
        w.wFormatTag = WAVE_FORMAT_PCM;
        w.cbSize = 0;
    }
    // Six channels of 16 bits give 6 * 16 / 8 = 12 bytes a frame, and at 48000 Hz 576000 bytes a
    // second.
    w.nBlockAlign = static_cast<WORD>(channels * SampleSize / 8);
    w.nAvgBytesPerSec = static_cast<DWORD>(w.nBlockAlign) * w.nSamplesPerSec;

    m_compress.Configure<CLpcmEncoderSlot>([&](auto& s) { s.SetFormat(record); });
    m_compress.SetFormatPCM(record);
    return CopyFormatString();
}

HRESULT CTavlek3::CopyFormatString() {
    if (!m_compress.DescriptionOk()) return E_OUTOFMEMORY; // the settings are stored
    BSTR description = m_compress.Description();
    // An unchanged description keeps the existing string. The byte lengths are compared as well
    // because VarBstrCmp compares by locale rules, under which strings of different length can
    // count as equal.
    if (description && m_outputInfo.formatString &&
        VarBstrCmp(description, m_outputInfo.formatString, 0, 0) == VARCMP_EQ &&
        SysStringByteLen(description) == SysStringByteLen(m_outputInfo.formatString))
        return S_OK;
    return m_outputInfo.SetFormatString(description) ? S_OK : E_OUTOFMEMORY;
}

void CTavlek3::GetOutputFormat(WaveFormatRecord& header) const {
    m_compress.GetOutputFormat(header);
}

STDMETHODIMP CTavlek3::InitConverter(LONG type) {
    if (m_encoderReady) m_compress.Close();
    m_encoderReady = false;
    m_outputInfo.Clear();
    m_outputType = type;
    m_inputCarry.Clear();
    m_pcmCarry.Clear();
    m_decompress.DropChainTail();
    m_streamEnded = false;
    if (type == CodecType::None) return ReportError(kFileFormatError);

    EncoderPcm& e = m_encoderPcm;
    m_encoderReady = m_compress.Init(type, e.rate, e.channels, e.bits, e.mask);

    WaveFormatRecord header;
    GetOutputFormat(header);
    const WAVEFORMATEX& w = header.wfx;
    AudioInfoBlock& out = m_outputInfo;
    out.sampleRate = w.nSamplesPerSec;
    out.nominalBitrate = w.nAvgBytesPerSec / 125;
    out.channels = w.nChannels;
    out.channelMask = e.mask;
    out.bitsPerSample = w.wBitsPerSample;
    out.formatTag = w.wFormatTag;
    out.blockAlign = w.nBlockAlign;
    if (w.wFormatTag == WAVE_FORMAT_PCM || w.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        out.compressionRate = 1.0;
    } else {
        // The rate stands in for a zero byte rate; both zero leave the rate at 0.
        ULONGLONG divisor = w.nAvgBytesPerSec ? w.nAvgBytesPerSec : w.nSamplesPerSec;
        out.compressionRate =
            divisor ? static_cast<double>(2ull * w.nChannels * w.nSamplesPerSec / divisor) : 0;
    }

    m_decoderReady = m_decompress.Init(m_decoderType, e.rate, e.channels, e.bits, e.mask);
    // The decoder was prepared for the last input type, not for this stream's header: the
    // first array of the stream sets it up from its own header and fills the input view.
    m_inputDescribed = false;
    if (!m_encoderReady) return ReportError(kFileFormatError);
    m_outputType = m_compress.Type();
    m_outputInfo.SetFormatString(m_compress.Description());
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Conversion

void CTavlek3::DescribeInputFormat() {
    const DecoderFormat& d = m_decompress.Output();
    AudioInfoBlock& in = m_inputInfo;
    in.sampleRate = static_cast<DWORD>(d.rate);
    in.channels = static_cast<DWORD>(d.channels);
    // The chain takes mono as a pair of front speakers; the view shows the one carried.
    DWORD mask = d.mask;
    DefaultChannelMask(d.channels, mask);
    in.channelMask = mask;
    in.bitsPerSample = static_cast<DWORD>(d.bits);
    in.nominalBitrate = d.bitrate;
    // Remembers which of the decoder's format changes the view shows; FollowInputFormat compares
    // against it after each decode and refreshes the view only when the count has moved.
    m_inputFormatChanges = m_decompress.FormatChanges();
}

void CTavlek3::FollowInputFormat() {
    if (m_decompress.FormatChanges() != m_inputFormatChanges) DescribeInputFormat();
}

bool CTavlek3::SetInputFormat(const WaveFormatRecord& header) {
    LONG previous = m_decoderType;
    m_decoderType = DecoderTypeForTag(header.wfx.wFormatTag);
    // The running decoder is kept only if type, readiness and header all agree. InitConverter
    // clears m_inputDescribed, so the first array of a new stream always takes the full path
    // below, even with the same header as before.
    if (m_decoderType == previous && m_decoderReady && m_inputDescribed &&
        m_decompress.Matches(m_decoderType, header))
        return true;

    // The previous format's last samples still in the chain go out ahead of the new ones.
    if (m_decoderReady) m_decompress.KeepChainTail();
    // The order matters: the tail is kept before Close, and the new header is set before Init. If
    // Init fails, m_decoderReady stays false and the next array tries again.
    m_decompress.Close();
    m_decompress.SetInput(m_decoderType, header);
    const EncoderPcm& e = m_encoderPcm;
    m_decoderReady = m_decompress.Init(m_decoderType, e.rate, e.channels, e.bits, e.mask);
    if (!m_decoderReady) return false;

    DescribeInputFormat();
    AudioInfoBlock& in = m_inputInfo;
    in.averageBitrate = m_decompress.Output().bitrate;
    in.formatTag = header.wfx.wFormatTag;
    in.blockAlign = header.wfx.nBlockAlign;
    in.ClearCounters();
    in.SetFormatString(m_decompress.InputName());
    // Bytes left over from the previous format would be misread by the new decoder.
    m_inputCarry.Clear();
    m_inputDescribed = true;
    return true;
}

STDMETHODIMP CTavlek3::ConvertArray(SAFEARRAY** ArrayInp, SAFEARRAY** ArrayOut) {
    if (!ArrayOut) return ReportError(kInvalidArgument);
    *ArrayOut = nullptr;
    // No exception leaves the call: an encoder's fault (or its failed allocation) fails the
    // call as a decoder's does.
    try {
        return Convert(ArrayInp, ArrayOut);
    } catch (...) {
        return FailCall(ArrayOut, CaughtErrorCode());
    }
}

HRESULT CTavlek3::FailCall(SAFEARRAY** ArrayOut, HRESULT code) {
    m_out.Drop();
    SafeArrayDestroy(*ArrayOut);
    *ArrayOut = CreateByteArray(0);
    m_status = 0;
    return ReportError(code);
}

HRESULT CTavlek3::Convert(SAFEARRAY** ArrayInp, SAFEARRAY** ArrayOut) {
    auto fail = [&](HRESULT code) { return FailCall(ArrayOut, code); };
    if (!m_encoderReady) return fail(kFileFormatError);

    StreamArray input;
    if (!ArrayInp || !input.Open(*ArrayInp)) return fail(kInvalidArgument);
    if (input.Size() == 0) return FinishConversion(ArrayOut);
    WaveFormatRecord header;
    if (ReadWaveHeader(input.Data(), input.Size(), header) != HeaderRead::Ok)
        return fail(kInvalidArgument);
    ULONG payloadBytes = input.Size() - header.TotalBytes();
    if (payloadBytes == 0) return FinishConversion(ArrayOut);
    if (!SetInputFormat(header)) return fail(kFileFormatError);
    if (m_decompress.Refused()) { // refused in an earlier call, and still the same stream
        m_inputCarry.Clear();
        return fail(kFileFormatError);
    }
    m_streamEnded = false; // more of the stream, or a new one

    BYTE* payload = input.Data() + header.TotalBytes();
    if (payloadBytes + m_inputCarry.Count() < 2) {
        // Too little to decode: keep the byte for the next call, so that a host cutting the
        // stream anywhere loses nothing.
        m_inputInfo.size += payloadBytes;
        if (!m_inputCarry.Append(payload, payloadBytes)) return fail(kMemoryError);
        *ArrayOut = CreateByteArray(0);
        return *ArrayOut ? S_OK : fail(kMemoryError);
    }

    m_status = 1;
    if (!StartOutput()) return fail(kMemoryError);
    m_decompress.StartCall(payloadBytes);
    HRESULT result = ConvertPayload(payload, payloadBytes, header.wfx.nAvgBytesPerSec);
    if (result == kMemoryError || result == kFileFormatError) return fail(result);

    // The input array's header now tells the host what the decoder delivers.
    const DecoderFormat& d = m_decompress.Output();
    WAVEFORMATEX& seen = *reinterpret_cast<WAVEFORMATEX*>(input.Data());
    seen.nChannels = static_cast<WORD>(d.channels);
    seen.nSamplesPerSec = static_cast<DWORD>(d.rate);
    seen.nAvgBytesPerSec = static_cast<DWORD>(d.bitrate) * 125u;

    HRESULT delivered = DeliverOutput(ArrayOut, nullptr, 0);
    m_status = 0;
    if (FAILED(delivered)) return delivered;
    return result;
}

HRESULT CTavlek3::ConvertPayload(BYTE* payload, ULONG payloadBytes, DWORD inputByteRate) {
    m_inputInfo.size += payloadBytes;
    HRESULT result = S_OK;
    const ULONG first = SliceBytes(inputByteRate);
    ULONG done = 0;
    if (m_inputCarry.Count()) {
        const HRESULT failed = ConvertCarried(payload, payloadBytes, first, done, result);
        if (failed != S_OK) return failed;
    }
    ULONG consumed = 0;
    const HRESULT failed =
        ConvertSlices(payload + done, payloadBytes - done, first, consumed, result);
    if (failed != S_OK) return failed;
    done += consumed;
    if (m_decompress.Refused()) {
        // Refused behind PCM of this call: that PCM is the call's output, the rest goes.
        m_inputCarry.Clear();
        return result;
    }
    if (done < payloadBytes &&
        !m_inputCarry.KeepRemainder(payload + done, payloadBytes - done, done))
        return kMemoryError;
    return result;
}

// Input carried from the last call is decoded joined to the payload's first bytes, not copied
// in front of the whole payload; once the decoder is past the carried bytes it goes on in
// the payload where it lies (`done` says where). While it takes nothing of them, it is
// offered more of the payload, up to all of it, which then waits carried for the next call.
HRESULT CTavlek3::ConvertCarried(BYTE* payload, ULONG payloadBytes, ULONG first, ULONG& done,
                                 HRESULT& result) {
    ULONG take = std::min(first, payloadBytes);
    for (;;) {
        const ULONG carried = m_inputCarry.Count();
        if (!m_inputCarry.Append(payload, take)) return kMemoryError;
        const ULONG joined = carried + take;
        ULONG consumed = 0;
        const HRESULT failed =
            ConvertSlice(m_inputCarry.Data(), joined, carried + payloadBytes, consumed, result);
        if (failed != S_OK) return failed;
        if (m_decompress.Refused()) { // behind PCM of this call: the rest goes
            done = payloadBytes;
            return S_OK;
        }
        if (consumed >= carried) {
            m_inputCarry.Clear();
            done = consumed - carried;
            return S_OK;
        }
        BYTE* rest = m_inputCarry.Data() + consumed;
        if (take == payloadBytes || m_decompress.CallBoundReached()) {
            // All of it waits for the next call: the decoder wants more, or this call holds
            // all the PCM it may.
            done = payloadBytes;
            return m_inputCarry.KeepRemainder(rest, joined - consumed, consumed) &&
                           m_inputCarry.Append(payload + take, payloadBytes - take)
                       ? S_OK
                       : kMemoryError;
        }
        // The payload's bytes are offered again from the payload itself.
        if (!m_inputCarry.KeepRemainder(rest, carried - consumed, consumed)) return kMemoryError;
        if (consumed == 0) take = take > payloadBytes / 2 ? payloadBytes : 2 * take;
    }
}

// The input goes through decoder, chain and encoder a slice at a time, as if the host had cut
// it so (which changes no output): what the stages hold at once stays the same however large
// the host's pieces are. A decoder that takes nothing from a slice (a frame or header larger
// than it) is offered twice as much, up to the whole rest. Once the call holds all the PCM it
// may, the rest waits for the next call.
HRESULT CTavlek3::ConvertSlices(BYTE* input, ULONG count, ULONG first, ULONG& done,
                                HRESULT& result) {
    done = 0;
    ULONG slice = first;
    while (done < count && !m_decompress.CallBoundReached() && !m_decompress.Refused()) {
        const ULONG offer = std::min(slice, count - done);
        ULONG consumed = 0;
        const HRESULT failed = ConvertSlice(input + done, offer, count - done, consumed, result);
        if (failed != S_OK) return failed;
        done += consumed;
        if (consumed > 0)
            slice = first;
        else if (offer == count - done)
            break; // the decoder waits for more input
        else
            slice = slice > count / 2 ? count : 2 * slice;
    }
    return S_OK;
}

// The input's byte rate from its header (from the decoder's bitrate when the header has
// none) against the byte rate of the encoder's PCM.
ULONG CTavlek3::SliceBytes(DWORD inputByteRate) const {
    const EncoderPcm& e = m_encoderPcm;
    const double in =
        inputByteRate ? inputByteRate : static_cast<double>(m_decompress.Output().bitrate) * 125;
    const double out = static_cast<double>(e.rate) * e.channels * e.bits / 8;
    if (in <= 0 || out <= in) return kSliceBytes;
    return std::max(kSmallestSliceBytes, static_cast<ULONG>(kSliceBytes * in / out));
}

HRESULT CTavlek3::ConvertSlice(BYTE* input, ULONG count, ULONG rest, ULONG& consumed,
                               HRESULT& result) {
    CPcmBlock pcm;
    try {
        consumed = std::min(m_decompress.Decode(input, count, pcm), count);
    } catch (...) {
        // A decoder or chain fault drops the rest of this call's input; the converter stays
        // usable.
        result = ReportError(CaughtErrorCode());
        pcm.Reset();
        consumed = rest;
    }
    if (result == kMemoryError) return result;
    // The stream's own format is one the chain cannot serve: nothing of it is converted or
    // kept. The PCM this call decoded before it still comes out, and the refusal is the next
    // call's, so that the output is the same wherever the host cut the stream; a call that
    // decoded nothing is refused at once.
    if (m_decompress.Refused() && !m_decompress.CallDecoded()) {
        pcm.Reset();
        m_inputCarry.Clear();
        return kFileFormatError;
    }
    CountInput(consumed);
    // The PCM may point into `input` (PCM passed through), so it is encoded before the
    // unconsumed rest moves to the front of the carry buffer.
    const bool encodedOk = pcm.Empty() || EncodePcm(pcm.Data(), pcm.Bytes());
    return encodedOk ? S_OK : kMemoryError;
}

bool CTavlek3::GrowOutput(ULONG pcmBytes) {
    // Computed in 64 bits so that a large need is refused instead of truncated. A buffer that is
    // too small grows to twice the need plus 1024: 10000 bytes lead to 21024, which spares later
    // calls a new allocation.
    ULONGLONG need = m_compress.GetOutputSize(pcmBytes);
    if (m_output.Data() && m_output.Capacity() >= need) return true;
    ULONGLONG grown = 2 * need + 1024;
    return grown <= std::numeric_limits<ULONG>::max() &&
           m_output.Reserve(static_cast<ULONG>(grown));
}

bool CTavlek3::EncodePcm(BYTE* pcm, ULONG pcmBytes) {
    BYTE* block = pcm;
    ULONG count = pcmBytes;
    if (m_pcmCarry.Count()) {
        if (!m_pcmCarry.Append(pcm, pcmBytes)) return false;
        block = m_pcmCarry.Data();
        count = m_pcmCarry.Count();
        m_pcmCarry.Clear();
    }
    if (!m_compress.StartStream() || !GrowOutput(count)) return false;
    ULONG outBytes = 0;
    ULONG encoded = m_compress.Compress(block, count, m_output.Data(), &outBytes);
    if (encoded > count) encoded = count;
    CountOutput(encoded, outBytes);
    if (!m_out.Append(m_output.Data(), outBytes)) return false;
    return encoded == count || m_pcmCarry.KeepRemainder(block + encoded, count - encoded, encoded);
}

void CTavlek3::CountInput(ULONG consumed) {
    // The input's samples are the frames its decoder produced, at the decoder's rate: dividing
    // the input bytes by the encoder's frame size would only be right for PCM input that is
    // already in the encoder's format.
    AudioInfoBlock& in = m_inputInfo;
    in.samples += m_decompress.LastDecodedFrames();
    // A decoder that found its stream's format in the stream (a raw stream's header said
    // nothing, or something else) has the view follow it.
    FollowInputFormat();
    // The duration is the sum of each part's at its own rate (the links of a chained stream).
    in.duration = m_decompress.DecodedLength().Milliseconds();
    in.position += consumed;
    if (in.duration > 0) in.averageBitrate = static_cast<double>(in.size) * 8 / in.duration;
}

void CTavlek3::CountOutput(ULONG encoded, ULONG outBytes) {
    const EncoderPcm& e = m_encoderPcm;
    AudioInfoBlock& out = m_outputInfo;
    // PCM bytes to samples per channel: 4608 bytes of 16-bit stereo are 4608 / 2 / 2 = 1152. The
    // test also keeps both divisors from being zero.
    if (e.channels > 0 && e.bits >= 8)
        out.samples += encoded / static_cast<ULONG>(e.channels) / static_cast<ULONG>(e.bits / 8);
    if (e.rate > 0) out.duration = static_cast<double>(out.samples * 1000 / e.rate);
    out.size += outBytes;
    out.position += outBytes;
    if (out.duration > 0) out.averageBitrate = static_cast<double>(out.size) * 8 / out.duration;
}

// The output array of a call starts a little above the size of the last call's, which a
// steady stream (whose output varies by a frame or so from call to call) fills without
// growing it; it grows by a quarter beyond what it needs, and is cut to its size when
// delivered.
bool CTavlek3::StartOutput() {
    WaveFormatRecord header;
    GetOutputFormat(header);
    const ULONG last = std::min<ULONG>(m_lastOutputBytes, 0x7FFFFFFF / 2);
    return m_out.Start(header.TotalBytes(), std::max(last + last / 64 + 4096, kFirstOutputBytes));
}

HRESULT CTavlek3::DeliverOutput(SAFEARRAY** ArrayOut, const BYTE* tail, ULONG tailBytes) {
    WaveFormatRecord header;
    GetOutputFormat(header);
    SAFEARRAY* out = nullptr;
    if (m_out.Append(tail, tailBytes)) {
        m_lastOutputBytes = m_out.PayloadBytes();
        out = m_out.Deliver(reinterpret_cast<const BYTE*>(&header), header.TotalBytes());
    }
    if (!out) return FailCall(ArrayOut, kMemoryError);
    *ArrayOut = out;
    return S_OK;
}

// Decodes one call's worth of what is left at the end of the stream: the input still carried,
// as a call would (input kept because it was too short to decode, or left by the bound), and
// once that gives nothing more, the decoder's end-of-stream step on what remains. `pcm`
// receives the PCM to encode; `more` says that input or decoder PCM is left for another
// round. Returns S_OK, or the code of a fault (the round's input is dropped), of a refused
// stream or of a memory failure.
HRESULT CTavlek3::DecodeFinalRound(CPcmBlock& pcm, bool& more) {
    more = false;
    HRESULT result = S_OK;
    m_decompress.StartCall();
    if (ULONG count = m_inputCarry.Count()) {
        ULONG consumed = count;
        try {
            consumed = std::min(m_decompress.Decode(m_inputCarry.Data(), count, pcm), count);
        } catch (...) {
            result = CaughtErrorCode();
            pcm.Reset();
        }
        if (result == kMemoryError) return result;
        if (m_decompress.Refused()) return RefusedRound(pcm, consumed, more);
        CountInput(consumed);
        if (!m_inputCarry.KeepRemainder(m_inputCarry.Data() + consumed, count - consumed, consumed))
            return kMemoryError;
        // PCM from it (or input it left) makes this round; the end-of-stream step comes with
        // the next, so that a round holds one call's worth.
        if (!pcm.Empty() || (consumed > 0 && consumed < count)) {
            more = true;
            return result;
        }
    }
    const ULONG rest = m_inputCarry.Count();
    ULONG used = rest;
    try {
        m_decompress.DecodeFramed(m_inputCarry.Data(), rest, pcm, &used);
    } catch (...) {
        result = CaughtErrorCode();
        pcm.Reset();
        used = rest;
    }
    if (result == kMemoryError) return result;
    // The stream's last bytes can show a format the decoder cannot deliver, or that the
    // stream is none of its decoder's format at all.
    used = std::min(used, rest);
    if (m_decompress.Refused()) return RefusedRound(pcm, used, more);
    CountInput(used);
    more = FAILED(result) ? false : m_decompress.MoreToCome();
    if (!more) {
        m_inputCarry.Clear();
        return result;
    }
    return m_inputCarry.KeepRemainder(m_inputCarry.Data() + used, rest - used, used) ? result
                                                                                     : kMemoryError;
}

// A refusal found in a round: the PCM decoded before it goes out with this array (the refusal
// is the next one's, as in mid-stream), and the rest of the input goes; a round that decoded
// nothing is refused at once.
HRESULT CTavlek3::RefusedRound(CPcmBlock& pcm, ULONG consumed, bool& more) {
    m_inputCarry.Clear();
    if (pcm.Empty()) return kFileFormatError;
    CountInput(consumed);
    more = true;
    return S_OK;
}

HRESULT CTavlek3::FinishConversion(SAFEARRAY** ArrayOut) {
    auto refuse = [&] {
        m_inputCarry.Clear();
        m_pcmCarry.Clear();
        return FailCall(ArrayOut, kFileFormatError);
    };
    auto failMemory = [&] { return FailCall(ArrayOut, kMemoryError); };
    if (m_decompress.Refused()) return refuse();
    if (!StartOutput()) return failMemory();
    // Once the stream is ended, a further end-of-stream array has nothing left to hand out.
    if (m_streamEnded) return DeliverOutput(ArrayOut, nullptr, 0);

    // Each round is bounded as a call is; what is beyond it comes with the next empty array.
    // A round whose PCM the encoder only keeps (less than a block) goes straight on to the
    // next, so that the host's loop stops only at the true end.
    HRESULT result = S_OK;
    CPcmBlock pcm;
    bool more = false;
    do {
        const HRESULT round = DecodeFinalRound(pcm, more);
        if (round == kFileFormatError) return refuse();
        if (round == kMemoryError) return failMemory();
        if (FAILED(round)) result = ReportError(round);
        if (!more) break;
        const bool encoded = pcm.Empty() ? m_pcmCarry.Count() == 0 || EncodePcm(nullptr, 0)
                                         : EncodePcm(pcm.Data(), pcm.Bytes());
        pcm.Reset();
        if (!encoded) return failMemory();
    } while (m_out.PayloadBytes() == 0 && !m_decompress.Refused());
    if (more) {
        const HRESULT delivered = DeliverOutput(ArrayOut, nullptr, 0);
        return FAILED(delivered) ? delivered : result;
    }

    BYTE* block = pcm.Data();
    ULONG count = pcm.Data() ? pcm.Bytes() : 0;
    bool memoryOk = true;
    if (m_pcmCarry.Count()) {
        memoryOk = m_pcmCarry.Append(pcm.Data(), count);
        block = m_pcmCarry.Data();
        count = m_pcmCarry.Count();
        m_pcmCarry.Clear();
    }
    ULONG encoded = 0, outBytes = 0;
    // A stream that follows an ended one starts its encoder afresh.
    memoryOk = memoryOk && m_compress.StartStream();
    if (memoryOk && count > 0 && (memoryOk = GrowOutput(count)))
        encoded = m_compress.Compress(block, count, m_output.Data(), &outBytes);
    if (encoded > count) encoded = count;
    if (memoryOk) memoryOk = m_out.Append(m_output.Data(), outBytes);
    if (memoryOk) CountOutput(encoded, outBytes);

    // The encoder's tail is asked for even when no PCM is left: an encoder may hold frames
    // of its own.
    ULONG flushBytes = 0;
    const ULONG room = m_compress.FlushRoom(count - encoded);
    BYTE* area = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, room + kFlushAreaSlack));
    if (area && memoryOk) {
        flushBytes = room;
        ULONG coded = 0;
        m_compress.Flush(block ? block + encoded : nullptr, count - encoded, area, &flushBytes,
                         &coded);
        if (flushBytes > room) flushBytes = room;
        // The view counts the samples and bytes the tail carries, too.
        CountOutput(coded, flushBytes);
        m_streamEnded = true;
    }
    pcm.Reset();

    HRESULT delivered = area && memoryOk ? DeliverOutput(ArrayOut, area, flushBytes) : failMemory();
    if (area) HeapFree(GetProcessHeap(), 0, area);
    return FAILED(delivered) ? delivered : result;
}

// ---------------------------------------------------------------------------------------------
// Properties

STDMETHODIMP CTavlek3::get_AudioInfoInput(IAudioInfo** pVal) {
    // Each call returns the same view with a reference added for the caller. It reads the
    // converter's current record, so its values move on as conversion does.
    if (!pVal) return E_POINTER;
    *pVal = m_inputView;
    (*pVal)->AddRef();
    return S_OK;
}

STDMETHODIMP CTavlek3::get_AudioInfo(IAudioInfo** pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_outputView;
    (*pVal)->AddRef();
    return S_OK;
}

STDMETHODIMP CTavlek3::get_FormatString(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    // The caller gets a copy of its own to free. Without a description the result is null, still
    // with S_OK.
    BSTR text = m_outputInfo.formatString;
    *pVal = text ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text))
                 : nullptr;
    return S_OK;
}

STDMETHODIMP CTavlek3::get_Status(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_status;
    return S_OK;
}

STDMETHODIMP CTavlek3::get_qtFormatEnabled(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_qtFormatEnabled;
    return S_OK;
}

STDMETHODIMP CTavlek3::put_qtFormatEnabled(VARIANT_BOOL newVal) {
    m_qtFormatEnabled = newVal;
    return S_OK;
}

STDMETHODIMP CTavlek3::get_VariantTypeRangeMode(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_variantTypeRangeMode;
    return S_OK;
}

STDMETHODIMP CTavlek3::put_VariantTypeRangeMode(LONG newVal) {
    // Values outside 1 to 2 are pulled to the nearer end and not refused: 0 becomes 1, 5 becomes
    // 2.
    m_variantTypeRangeMode = newVal < 1 ? 1 : (newVal > 2 ? 2 : newVal);
    return S_OK;
}
