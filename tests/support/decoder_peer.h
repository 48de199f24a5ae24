// Comparing a raw-stream decoder with ffmpeg's decode of the same file: the stream through a
// converter to PCM, ffmpeg's float PCM, and the SNR at the best alignment of the two.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/framed_decoder_slot.h"
#include "support/converter_fixture.h"

namespace qvtest {

// The raw stream (behind an 18-byte header of `tag` with no format fields) in pieces of
// `piece` bytes through a converter set to 16-bit PCM of `rate`, `channels` and `mask`.
Stream DecodeRawStream(const Bytes& stream, WORD tag, DWORD rate, WORD channels, DWORD mask,
                       size_t piece);
// ffmpeg's decode of `file` as interleaved 32-bit floats (its own channel order).
std::vector<float> FfmpegFloats(const std::string& file);
std::vector<std::int16_t> Samples16(const Bytes& pcm);
Bytes FileBytes(const std::string& path);

// A 1.5-second 48 kHz file of ffmpeg's channel layout `layout` (each of its `channels` a tone
// of its own, so a channel in the wrong place cannot match) coded by ffmpeg with `codec`
// ("-c:a ac3 -b:a 192k"); returns its path.
std::string FfmpegTones(const TempDir& dir, const std::string& layout, int channels,
                        const std::string& codec, const std::string& name);

// The whole stream through a frame decoder, at the end of the stream; its info after it.
template <class Decoder>
std::vector<std::int16_t> DecodeWhole(const Bytes& stream, FramedStreamInfo* info) {
    Decoder d;
    CHeapBuffer pcm;
    d.Decode(stream.data(), static_cast<ULONG>(stream.size()), true, pcm);
    *info = d.Info();
    return Samples16(Bytes(pcm.Data(), pcm.Data() + pcm.Count()));
}

// The SNR in dB of channel `channel` (every channel when -1) of `ours` against `reference`
// scaled by `scale`, at the lag within +-maxLag frames that gives the best SNR.
double AlignedSnr(const std::vector<std::int16_t>& ours, const std::vector<float>& reference,
                  int channels, double scale, int maxLag, int channel = -1);

} // namespace qvtest
