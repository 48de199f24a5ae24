// CAcmDriver: one conversion stream of the audio compression manager, between 16-bit PCM and
// the codec format it was opened with (decoding: codec to PCM; encoding: PCM to codec).
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <msacm.h>

#include <string>

#include "engine/wave_format.h"

class CAcmDriver {
public:
    enum Direction : WORD { None = 0, Decoding = 1, Encoding = 2 };

    CAcmDriver() = default;
    virtual ~CAcmDriver() { Close(); }
    CAcmDriver(const CAcmDriver&) = delete;
    CAcmDriver& operator=(const CAcmDriver&) = delete;

    bool Open(const WaveFormatRecord& record, WORD direction);
    void Close();
    // Converts whole source blocks; *count holds the input bytes on entry and the bytes used
    // on return. Decoding (*out null) allocates the output from the process heap; a failed
    // allocation, here or in the stream, throws std::bad_alloc. `end`
    // finishes the stream: the codec's last frames come out. `room`, when not 0, bounds what
    // is written into a caller's area.
    bool Convert(BYTE* input, BYTE** out, ULONG* count, ULONG* outBytes, bool end = false,
                 ULONG room = 0);
    ULONG GetOutputSize(ULONG sourceBytes) const;
    // A conversion may write this many bytes beyond the size GetOutputSize gives; an area
    // handed to Convert is sized with it.
    static constexpr ULONG kConvertSlack = 1024;
    void GetFormatName(std::u16string& name) const;
    static std::u16string GetPcmDescription(const WAVEFORMATEX& w);

    const WAVEFORMATEX& PcmFormat() const { return m_pcm.wfx; }
    bool IsOpen() const { return m_stream != nullptr; }
    // The room a format needs: the manager's largest format, at least the record itself.
    static ULONG FormatRoom(ULONG largest, const WaveFormatRecord& record);

private:
    WaveFormatRecord m_pcm{};
    WaveFormatRecord m_codec{};
    HACMDRIVERID m_driver = nullptr;
    HACMSTREAM m_stream = nullptr;
    WORD m_direction = None;
};
