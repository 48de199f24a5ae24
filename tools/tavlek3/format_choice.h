// The output format as the user chose it, in the component's own terms: the arguments of a
// format-setting member (or the properties of its format object), with their names, order,
// types and defaults read from the converter's type information, so that the host states
// none of them itself.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "QvTavlek3.h"
#include "formats.h"

#include <string>
#include <vector>

struct Argument {
    std::string name; // the parameter's or property's name in the type library
    VARTYPE vt = VT_I4;
    double value = 0;    // the default until given
    bool known = true;   // a default could be read
    bool given = false;  // on the command line
    bool preset = false; // a channel count written pN: the channels preset N
};

struct FormatChoice {
    const OutputFormat* format = nullptr;
    LONG type = 0; // for InitConverter
    std::vector<Argument> args;

    Argument* Find(const std::string& name);
    const Argument* Find(const std::string& name) const;
};

// The arguments of `format` with their defaults; false with the reason in `error`.
bool DescribeFormat(ITavlek3* converter, const OutputFormat& format, FormatChoice& choice,
                    std::string& error);
// "SampleRate=44100,Bitrate=128,Channels=2", for --help.
std::string ArgumentList(const FormatChoice& choice);

// Parses "NAME[,ARG...]" (an empty ARG keeps its default) for the format-setting member of
// NAME; `what` names the option for messages. 0, or the exit status after printing why not.
int ParseFormat(ITavlek3* converter, const std::string& spec, const std::string& what,
                const std::string& module, FormatChoice& choice);
// Hands the choice to the converter's format-setting member; on failure `error` holds the
// converter's text.
HRESULT ApplyFormat(ITavlek3* converter, const FormatChoice& choice, std::string& error);

// After InitConverter: one line on standard error for each argument given that the converter
// took otherwise, with what it took, as the output's figures show it.
void ReportTaken(ITavlek3* converter, const FormatChoice& choice, const std::string& what);
// After InitConverter refused the choice: which argument given it does not take, and which of
// the usual values of that argument it does take, found by asking it.
void ExplainRefusal(ITavlek3* converter, const FormatChoice& choice, const std::string& what);

// The wave-format header the converter writes for the format `spec` names (--in-format: the
// header of a raw stream of that format). 0, or the exit status after printing why not.
int HeaderOfFormat(const std::string& spec, const std::string& module, std::vector<BYTE>& header);
