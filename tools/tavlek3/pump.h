// The input as the converter sees it (a wave-format header and a payload stream) and the loop
// that pushes it through the converter piece by piece.
#pragma once

#include <windows.h>

#include "QvTavlek3.h"
#include "formats.h"
#include "riff.h"
#include "stream_io.h"

#include <functional>
#include <string>
#include <vector>

struct Input {
    InputFile file;
    std::vector<BYTE> header;     // handed to the converter with every piece
    uint64_t payload = kToTheEnd; // bytes, when known
    bool wave = false;
    WaveHeader waveHeader;         // for a RIFF WAVE file
    const RawInput* raw = nullptr; // for a raw stream
    RawInput given{"", "", {0}};   // a raw stream of the format --in-format names
    // What the decoder found in the stream, as the converter writes it back into the header
    // of each array it is given.
    DWORD decodedRate = 0;
    WORD decodedChannels = 0;

    // The payload's length: known, or the rest of a regular file; kToTheEnd for a pipe.
    uint64_t PayloadLength() const;
};

// Opens IN: a RIFF WAVE file (recognised by its content) or a raw stream of a known kind (by
// its extension, or by `type` for standard input), or, when `given` has a header, a raw stream
// of that format. False after printing why not.
bool OpenInput(const std::string& path, const std::string& type, Input& in,
               const std::vector<BYTE>& given = {});

// Bytes per conversion call unless the user chose: large pieces for PCM, which passes through
// with few calls, and smaller ones for compressed input, whose decoded PCM is many times larger.
size_t DefaultPiece(const Input& in);

// Sets the converter up to decode the input to PCM at its own rate and channels where its header
// tells them, so that the decoder's count is not disturbed by a rate stage.
HRESULT PrepareDecoding(ITavlek3* converter, const Input& in);

// Receives each output array's header and payload.
using OutputSink = std::function<bool(const BYTE* header, size_t headerBytes, const BYTE* payload,
                                      size_t payloadBytes)>;

struct PumpOptions {
    size_t piece = 64 * 1024;
    bool progress = false;  // a progress line on standard error
    uint64_t stopAfter = 0; // stop after this many payload bytes (0: the whole stream)
    // Where the bytes read from the input are kept (null: nowhere), for a look at the
    // stream's start that puts them back afterwards.
    std::vector<BYTE>* keep = nullptr;
};

// Pushes the payload through and ends the stream; returns 0 or the exit status after printing
// the error.
int Pump(ITavlek3* converter, Input& in, const PumpOptions& options, const OutputSink& sink);
