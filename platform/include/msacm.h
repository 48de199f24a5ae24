// The audio compression manager: conversion streams between PCM and the wave formats of the
// installed codecs, under the usual names. The codecs installed here are those of the
// machine's libavcodec; a wave-format tag finds its codec through libavformat's RIFF table.
#pragma once

#include <windows.h>
#include <mmreg.h>

using MMRESULT = UINT;
// These types are only declared, so callers can hold pointers to them but not look inside, and the
// compiler rejects passing a driver where a stream is expected. HACMOBJ is a void pointer and
// gives up that check.
struct AcmStreamObject;
struct AcmDriverObject;
struct AcmDriverEntry;
using HACMSTREAM = AcmStreamObject*;
using HACMDRIVER = AcmDriverObject*;
using HACMDRIVERID = const AcmDriverEntry*;
using HACMOBJ = void*;
using LPHACMSTREAM = HACMSTREAM*;
using LPHACMDRIVER = HACMDRIVER*;
using LPHACMDRIVERID = HACMDRIVERID*;
using LPWAVEFILTER = void*;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
// The ACM's own errors start at 512, clear of the general MMSYSERR_ values, so one MMRESULT can
// carry either kind.
constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
constexpr MMRESULT ACMERR_BUSY = 513;
constexpr MMRESULT ACMERR_UNPREPARED = 514;

// Flag values are unique only within one function's group: 0x1 is also ACM_STREAMSIZEF_DESTINATION
// and ACM_FORMATTAGDETAILSF_FORMATTAG.
constexpr DWORD ACM_STREAMOPENF_QUERY = 0x00000001;
constexpr DWORD ACM_STREAMOPENF_NONREALTIME = 0x00000004;
// Being zero, this cannot be tested with a bitwise AND; it is the case where
// ACM_STREAMSIZEF_DESTINATION is not set.
constexpr DWORD ACM_STREAMSIZEF_SOURCE = 0x00000000;
constexpr DWORD ACM_STREAMSIZEF_DESTINATION = 0x00000001;
constexpr DWORD ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
constexpr DWORD ACM_STREAMCONVERTF_START = 0x00000010;
constexpr DWORD ACM_STREAMCONVERTF_END = 0x00000020;
constexpr DWORD ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
constexpr DWORD ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;
// Each flag marks a field of the destination format that the caller has already filled in and
// wants kept; fields without a flag are left to the suggestion.
constexpr DWORD ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
constexpr DWORD ACM_FORMATSUGGESTF_NCHANNELS = 0x00020000;
constexpr DWORD ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x00040000;
constexpr DWORD ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x00080000;
constexpr DWORD ACM_FORMATTAGDETAILSF_FORMATTAG = 0x00000001;
// Asks acmMetrics for the largest format structure in bytes, which is how a caller sizes the
// buffer given to acmFormatSuggest.
constexpr UINT ACM_METRIC_MAX_SIZE_FORMAT = 50;
constexpr DWORD ACMFORMATTAGDETAILS_FORMATTAG_CHARS = 48;

struct ACMSTREAMHEADER {
    DWORD cbStruct;
    DWORD fdwStatus;
    DWORD_PTR dwUser;
    LPBYTE pbSrc;
    DWORD cbSrcLength;
    // Can be less than cbSrcLength after a conversion. The caller must present the unused tail
    // again in front of its next input or those bytes are lost.
    DWORD cbSrcLengthUsed;
    DWORD_PTR dwSrcUser;
    LPBYTE pbDst;
    DWORD cbDstLength;
    DWORD cbDstLengthUsed;
    DWORD_PTR dwDstUser;
    DWORD dwReservedDriver[10];
};
using LPACMSTREAMHEADER = ACMSTREAMHEADER*;

struct ACMFORMATTAGDETAILSA {
    DWORD cbStruct;
    DWORD dwFormatTagIndex;
    DWORD dwFormatTag;
    DWORD cbFormatSize;
    DWORD fdwSupport;
    DWORD cStandardFormats;
    char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
};
using LPACMFORMATTAGDETAILSA = ACMFORMATTAGDETAILSA*;
// Six 4-byte fields and 48 name characters: 24 + 48 = 72.
static_assert(sizeof(ACMFORMATTAGDETAILSA) == 72);

extern "C" {
MMRESULT WINAPI acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX pwfxSrc,
                              LPWAVEFORMATEX pwfxDst, LPWAVEFILTER pwfltr, DWORD_PTR dwCallback,
                              DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT WINAPI acmStreamClose(HACMSTREAM has, DWORD fdwClose);
MMRESULT WINAPI acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD* pdwOutputBytes, DWORD fdwSize);
// A header goes through prepare, any number of conversions, then unprepare, all on the same stream
// and before that stream is closed. The buffers should stay in place between prepare and
// unprepare.
MMRESULT WINAPI acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwPrepare);
MMRESULT WINAPI acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash,
                                         DWORD fdwUnprepare);
MMRESULT WINAPI acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwConvert);
MMRESULT WINAPI acmFormatSuggest(HACMDRIVER had, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst,
                                 DWORD cbwfxDst, DWORD fdwSuggest);
MMRESULT WINAPI acmMetrics(HACMOBJ hao, UINT uMetric, LPVOID pMetric);
MMRESULT WINAPI acmDriverID(HACMOBJ hao, LPHACMDRIVERID phadid, DWORD fdwDriverID);
MMRESULT WINAPI acmDriverOpen(LPHACMDRIVER phad, HACMDRIVERID hadid, DWORD fdwOpen);
MMRESULT WINAPI acmDriverClose(HACMDRIVER had, DWORD fdwClose);
MMRESULT WINAPI acmFormatTagDetailsA(HACMDRIVER had, LPACMFORMATTAGDETAILSA paftd,
                                     DWORD fdwDetails);
}
