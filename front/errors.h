// The converter's error codes, with their texts set as the thread's error information.
#pragma once

#include <windows.h>

constexpr HRESULT kMemoryError = static_cast<HRESULT>(0x80040302);
constexpr HRESULT kFileFormatError = static_cast<HRESULT>(0x80040304);
constexpr HRESULT kAudioFormatUnsupported = static_cast<HRESULT>(0x80040306);
constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80040308);
constexpr HRESULT kControlNotInstalled = static_cast<HRESULT>(0x80040309);

// The fixed text of one of the codes above; null for any other value.
const char16_t* ErrorText(HRESULT code);

// Sets the thread's error information for `code` (interface ITavlek3, source the converter's
// ProgID, description the code's text) and returns `code`.
HRESULT ReportError(HRESULT code);

// Inside a catch block: the code for the exception being handled. A failed allocation is
// "Memory error."; any other fault of a decoder, the chain or an encoder is "Audio format
// unsupported.".
HRESULT CaughtErrorCode();
