// What the host adds to the component's own description of its output formats:
//   - kOutputFormats (formats.cpp): a `--to` name, the format-setting member of the converter
//     it calls and the codec type for InitConverter. The arguments, their order and their
//     defaults are the member's own, read from the component's type information
//     (format_choice.h); a row states only the defaults the host chooses otherwise, with its
//     reason;
//   - kRawInputs (formats.cpp): a file extension of a raw stream, the wave-format header
//     handed to the converter with every piece, and how `info` finds the exact length;
//   - kFramings (formats.cpp): how a raw stream is laid out in a file where that differs
//     from the converter's payload, by wave-format tag;
//   - kOutputExtensions (formats.cpp): the format an output file's extension stands for
//     when no --to is given.
#pragma once

#include "QvTavlek3.h"

#include <cstdint>
#include <string>
#include <vector>

// How a raw stream is laid out in a file, where that differs from the payload the converter
// gives and takes (formats.cpp: kFramings, by wave-format tag).
enum class RawFraming {
    AsIs,
    AmrMagic,  // the storage frames behind "#!AMR\n" (8000 Hz) or "#!AMR-WB\n" (16000 Hz)
    GsmFrames, // 33-byte GSM 06.10 frames; the converter's blocks carry two in 65 bytes
};

// An argument value the host chooses in place of the component's default.
struct HostDefault {
    const char* argument;
    double value;
};

struct OutputFormat {
    const char* name;   // the --to name, compared without regard to case
    const char* setter; // the converter's format-setting member
    LONG codecType;     // for InitConverter
    // For a setter that takes a format object: its class, and the properties that are the
    // --to arguments, in order; their defaults are those of a new object.
    const CLSID* objectClass = nullptr;
    std::vector<const char*> properties = {};
    std::vector<HostDefault> defaults = {};
    // Properties of the object set to a fixed value whatever the arguments.
    std::vector<HostDefault> fixed = {};
    // An argument that the output's figures do not show as it was meant (a channel mode
    // is not a channel count): left out when the host reports settings the converter changed.
    const char* notShown = nullptr;
    // The setter creates a format object of the format component.
    bool needsFormatComponent = false;
};

const OutputFormat* FindOutputFormat(const std::string& name);
const std::vector<OutputFormat>& OutputFormats();

// The --to FORMAT[,ARG...] that an output file's extension stands for (".awb": "amr,16000");
// "" for an extension that names none. kKeepInputPcm for ".wav": PCM in the input's format.
std::string FormatForExtension(const std::string& path);
// Whether `path` ends in `extension` (".wav"), without regard to case.
bool HasExtension(const std::string& path, const std::string& extension);
constexpr const char* kKeepInputPcm = "=input";
std::string OutputExtensionNames();

// How `info` finds a stream's exact sample count.
enum class Figures {
    ByDecoding, // the decoder's own count over the whole stream
    FromSize,   // payload bytes / block bytes x samples per block (a fixed-size frame format)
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
    std::string name;      // "MPEG audio", for messages
    RawHeader header;
    Figures figures = Figures::ByDecoding;
    DWORD samplesPerBlock = 0; // with Figures::FromSize, per `blockBytes` of the file
    // Optional look at the stream's first bytes (at most 64 KiB): false when the stream is not
    // of this kind; may complete `header` and set how many leading bytes are not payload.
    bool (*inspect)(const BYTE* head, size_t bytes, std::vector<BYTE>& header,
                    size_t& skip) = nullptr;
    // The size of a stream that is its header alone (0: no such stream): it holds no audio,
    // and that is no error.
    uint64_t headerOnlyBytes = 0;
    DWORD blockBytes = 0; // with Figures::FromSize; 0: the header's block align
    // The whole wave-format header, where it was made by the converter (--in-format).
    std::vector<BYTE> madeHeader = {};
};

// True for a payload that is a stream's header alone (`header` the input's wave-format
// header, raw or from a WAVE file), which decodes to nothing as it should.
bool IsHeaderOnly(const std::vector<BYTE>& header, uint64_t payloadBytes);

// By the extension of `path`, or by the extension given as `type` ("mp3" or ".mp3").
const RawInput* FindRawInput(const std::string& path, const std::string& type);
std::vector<BYTE> MakeRawHeader(const RawHeader& h);
std::string RawInputNames();

// How a raw stream of the format that `header` (a wave-format header) describes is laid out
// in a file, and the storage magic line of a raw AMR stream at `rate`.
RawFraming FramingOf(const std::vector<BYTE>& header);
std::string AmrMagic(DWORD rate);

// The default speaker mask of a channel count, so that a count is never read as a preset code.
DWORD DefaultChannelMask(LONG channels);
