// RIFF WAVE files: the fmt chunk is the wave-format header, the data chunk the payload.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct WaveFile {
    std::vector<BYTE> header;  // WAVEFORMATEX with its extra bytes
    std::vector<BYTE> payload; // the data chunk
};

// Reads a RIFF WAVE file; false with a reason when it is not one (or is damaged).
bool ReadWaveFile(const std::string& path, WaveFile& wave, std::string& error);
// Parses RIFF WAVE bytes already in memory.
bool ParseWave(const std::vector<BYTE>& bytes, WaveFile& wave, std::string& error);
bool WriteWaveFile(const std::string& path, const WaveFile& wave, std::string& error);

bool ReadWholeFile(const std::string& path, std::vector<BYTE>& bytes, std::string& error);
bool WriteWholeFile(const std::string& path, const std::vector<BYTE>& bytes, std::string& error);
