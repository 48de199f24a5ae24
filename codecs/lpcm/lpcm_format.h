// LpcmFormat: the DVD LPCM stream parameters, shared by the LPCM encoder and decoder.
#pragma once

#include <windows.h>

struct LpcmFormat {
    LONG rate = 44100;
    LONG bits = 16;
    LONG channels = 2;
    DWORD mask = 0;
    DWORD word1 = 0; // further header words the converter keeps but does not read
    DWORD word2 = 0;
};
