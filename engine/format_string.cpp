/*
 * Turns a FormatDescription into one line of text, and a finished text into an OLE string.
 * DescribeFormat joins prefix, rate, channel part, bitrate and bits in that order. The pieces
 * after the prefix bring their own trailing separator, so a field left at 0 drops out cleanly and
 * callers can append more. No state is kept between calls.
 */
#include "engine/format_string.h"

#include <qvtext.h>

#include <charconv>

namespace {

std::string Fixed2(double value) {
    char buffer[64];
    // to_chars ignores the locale and writes no terminator, so r.ptr marks the end of the text:
    // 127.5 gives "127.50".
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, r.ptr);
}

struct SpeakerName {
    DWORD bit;
    const char* name;
};

// The order in which a speaker list names the speakers.
constexpr SpeakerName kSpeakerOrder[] = {
    {0x1, " FL"},     {0x4, " FC"},      {0x2, " FR"},      {0x8, " LFE"},    {0x10, " BL"},
    {0x100, " BC"},   {0x20, " BR"},     {0x200, " SL"},    {0x400, " SR"},   {0x40, " FLC"},
    {0x80, " FRC"},   {0x800, " TC"},    {0x1000, " TFL"},  {0x2000, " TFC"}, {0x4000, " TFR"},
    {0x8000, " TBL"}, {0x10000, " TBC"}, {0x20000, " TBR"},
};

struct LayoutName {
    DWORD mask;
    const char* name;
};

constexpr LayoutName kLayouts[] = {
    {0x0B, " Surr. 2.1, "}, {0x0F, " Surr. 3.1, "},       {0x3B, " Surr. 4.1, "},
    {0x3F, " Surr. 5.1, "}, {0x63F, " Surr. 7.1, "},      {0x33, " Quadrophonic 4, "},
    {0x37, " Surr. 5.0, "}, {0x633, " Quadrophonic 6, "},
};

} // namespace

std::string ChannelText(LONG channels, DWORD mask) {
    if (channels == 1) return " Mono, ";
    if (channels == 2) return " Stereo, ";
    // The whole mask must match, so 0x3F gives " Surr. 5.1, " while 0x7 falls through to the list
    // below.
    for (const LayoutName& l : kLayouts)
        if (l.mask == mask) return l.name;
    // Three channels with mask 0x7 give " Channels 3 ( FL FC FR ), ".
    std::string text = " Channels " + std::to_string(channels) + " (";
    for (const SpeakerName& s : kSpeakerOrder)
        if (mask & s.bit) text += s.name;
    return text + " ), ";
}

std::string DescribeFormat(const FormatDescription& d) {
    std::string text = d.prefix;
    if (d.rate != 0) text += std::to_string(d.rate) + " Hz, ";
    text += ChannelText(d.channels, d.mask);
    if (d.bitrate != 0) {
        if (d.bitrate < d.upper)
            text += Fixed2(d.bitrate) + "-" + Fixed2(d.upper) + " kbps; ";
        else
            text += Fixed2(d.bitrate) + " kbps; ";
    }
    if (d.bits != 0) text += std::to_string(d.bits) + " bits, ";
    return text;
}

BSTR AllocBstr(const std::string& text) {
    return qvtext::Utf8ToBstr(text); // assembled in the ANSI code page, which is UTF-8 here
}
