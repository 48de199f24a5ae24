// The output formats the example host can ask for: the converter's format-setting methods
// by their names without the SetFormat prefix, with the type library's default arguments.
#pragma once

#include "QvTavlek3.h"

#include <string>
#include <vector>

struct OutputFormat {
    const char* name;
    LONG codecType;
    std::vector<double> defaults;
    HRESULT (*apply)(ITavlek3* converter, const std::vector<double>& args);
};

const OutputFormat* FindOutputFormat(const std::string& name);
std::string OutputFormatNames();

// Raw (headerless) input streams recognised by their file extension: the host builds the
// wave-format header the converter's tag map expects.
struct RawInput {
    const char* extension; // ".mp3"
    // Fills `header` for the stream in `bytes`; false when the stream is not recognised.
    bool (*makeHeader)(const std::vector<BYTE>& bytes, std::vector<BYTE>& header);
};

const RawInput* FindRawInput(const std::string& path);
