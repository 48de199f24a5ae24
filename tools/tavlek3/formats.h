// The two tables a codec adds a line to:
//   - kOutputFormats (formats.cpp): a `--to` name, the codec type for InitConverter, the
//     arguments with their defaults, and the format-setting call;
//   - kRawInputs (formats.cpp): a file extension of a headerless stream, the wave-format
//     header handed to the converter with every piece, and how `info` finds the exact length.
#pragma once

#include "QvTavlek3.h"

#include <cstdint>
#include <string>
#include <vector>

// The arguments of a --to format after its name. A channel count may be written pN to give
// the channels-preset code N instead.
struct FormatArgs {
    std::vector<double> values;
    std::vector<bool> preset;
    LONG I(size_t i) const { return static_cast<LONG>(values[i]); }
    float F(size_t i) const { return static_cast<float>(values[i]); }
    bool Preset(size_t i) const { return preset[i]; }
};

struct OutputFormat {
    const char* name;      // the --to name, compared without regard to case
    LONG codecType;        // for InitConverter
    const char* arguments; // their names, for --help: "RATE,CHANNELS,BITS,MASK"
    std::vector<double> defaults;
    HRESULT (*apply)(ITavlek3* converter, const FormatArgs& args);
    // The format-setting call creates a format object of the format component.
    bool needsFormatComponent = false;
};

const OutputFormat* FindOutputFormat(const std::string& name);
const std::vector<OutputFormat>& OutputFormats();

// How `info` finds a stream's exact sample count.
enum class Figures {
    ByDecoding, // the decoder's own count over the whole stream
    FromSize,   // payload bytes / block align x samples per block (a fixed-size frame format)
};

// The header handed to the converter for a raw stream. Fields left 0 are read by the decoder
// from the stream itself.
struct RawHeader {
    WORD tag;
    WORD channels = 0;
    DWORD rate = 0;
    WORD blockAlign = 1;
    WORD bits = 0;
    std::vector<BYTE> extra = {}; // the extra bytes after the 18-byte header
};

struct RawInput {
    const char* extension; // ".mp3"
    const char* name;      // "MPEG audio", for messages
    RawHeader header;
    Figures figures = Figures::ByDecoding;
    DWORD samplesPerBlock = 0; // with Figures::FromSize
    // Optional look at the stream's first bytes (at most 64 KiB): false when the stream is not
    // of this kind; may complete `header` and set how many leading bytes are not payload.
    bool (*inspect)(const BYTE* head, size_t bytes, std::vector<BYTE>& header,
                    size_t& skip) = nullptr;
    // The size of a stream that is its header alone (0: no such stream): it holds no audio,
    // and that is no error.
    uint64_t headerOnlyBytes = 0;
};

// True for a payload that is a stream's header alone (`header` the input's wave-format
// header, raw or from a WAVE file), which decodes to nothing as it should.
bool IsHeaderOnly(const std::vector<BYTE>& header, uint64_t payloadBytes);

// By the extension of `path`, or by the extension given as `type` ("mp3" or ".mp3").
const RawInput* FindRawInput(const std::string& path, const std::string& type);
std::vector<BYTE> MakeRawHeader(const RawHeader& h);
std::string RawInputNames();

// The default speaker mask of a channel count, so that a count is never read as a preset code.
DWORD DefaultChannelMask(LONG channels);
