// CCompress: the encoder side of a converter. It keeps one encoder slot per codec type (each
// with its settings and its coder, engine/encoder_slot.h), the PCM and system-codec records
// and the output description; it selects the slot by codec type, reports the PCM that encoder
// takes and forwards each block of PCM to it.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <string>

#include "engine/codec_types.h"
#include "engine/encoder_slot.h"
#include "engine/wave_format.h"

class CCompress {
public:
    CCompress();
    virtual ~CCompress();
    CCompress(const CCompress&) = delete;
    CCompress& operator=(const CCompress&) = delete;

    // Creates or resets the encoder of `type` and reports the PCM it takes.
    bool Init(LONG type, LONG& rate, LONG& channels, LONG& bits, DWORD& mask);
    // Encodes whole blocks of `count` PCM bytes into `out`; returns the PCM bytes consumed.
    ULONG Compress(BYTE* pcm, ULONG count, BYTE* out, ULONG* outBytes);
    // The largest output the current encoder can produce from `count` PCM bytes.
    ULONG GetOutputSize(ULONG count) const;
    // Ends the stream: codes what the encoder can of the rest and writes its tail into `area`
    // (`size`: usable bytes on entry, bytes written on return). Returns `count`; `coded`, when
    // given, receives the PCM bytes of the rest that the encoder coded.
    ULONG Flush(BYTE* pcm, ULONG count, BYTE* area, ULONG* size, ULONG* coded = nullptr);
    // The room Flush needs for the current encoder's tail after `count` PCM bytes (0 without
    // an encoder).
    ULONG FlushRoom(ULONG count) const { return m_current ? m_current->FlushRoom(count) : 0; }
    // Before a stream's first PCM or its end: after an end of stream (Flush) the encoder
    // starts a new stream with the set-up's settings. False when it cannot be made; the
    // stream is then refused.
    bool StartStream();
    void Close();

    // The header of the encoded stream for the current type.
    void GetOutputFormat(WaveFormatRecord& header) const;

    // The PCM output record and the record of a system codec's format.
    void SetFormatPCM(const WaveFormatRecord& record);
    void SetWaveFormat(const WaveFormatRecord& record);
    // Maps the system-codec record's tag to the built-in type that serves it and copies the
    // record's parameters into that type's settings; other tags stay type 1.
    LONG FormatTagToType();

    // The slot of codec type `type`; null when this build has none.
    CEncoderSlot* Slot(LONG type) const;
    // The slot of class S (of type S::kType), whose settings the format setters fill.
    template <class S> S& Encoder() const { return dynamic_cast<S&>(*Slot(S::kType)); }
    // Runs `set` on the slot S and rebuilds the description of its type.
    template <class S, class F> void Configure(F&& set) {
        set(Encoder<S>());
        BuildFormatString(S::kType);
    }

    // Description of the output format configured last.
    void BuildFormatString(LONG type);
    BSTR Description() const { return m_description; }
    // False when the last description could not be allocated (the one before stays).
    bool DescriptionOk() const { return m_descriptionOk; }

    LONG Type() const { return m_type; }
    const WaveFormatRecord& PcmRecord() const { return m_records.pcm; }
    const WaveFormatRecord& AcmRecord() const { return m_records.acm; }

private:
    void SetDescription(const std::string& text);
    void BuildHeader(WaveFormatRecord& header) const;

    EncoderRecords m_records;
    // The header of the encoder Init set up: a format set later describes the next stream,
    // not the running one.
    WaveFormatRecord m_header{};
    EncoderSlots m_slots;
    CEncoderSlot* m_current = nullptr;
    // The stream has ended (Flush ran): the next one needs the encoder restarted. Lazily, so
    // that what the host still asks of the ended stream (the MP3 VBR header) finds it intact.
    bool m_ended = false;
    BSTR m_description = nullptr;
    bool m_descriptionOk = true;
    LONG m_type = CodecType::None;
};
