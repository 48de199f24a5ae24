// The host's commands and the options they share.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

struct Options {
    std::string command, in, out, to, module, mp3, aac, inType, inFormat;
    std::vector<std::string> sets;
    LONG type = -1;
    size_t piece = 0; // 0: the input's default (DefaultPiece)
    bool verbose = false;
    bool wave = false;  // OUT is written as RIFF WAVE whatever its name
    bool quiet = false; // no progress line
};

constexpr size_t kMaxPiece = size_t{1} << 30;

int Convert(const Options& o);
int Info(const Options& o);
int Register(const Options& o, bool registering);
