// One-line descriptions of audio formats, such as "PCM: 44100 Hz,  Stereo, 16 bits, ".
// Numbers are formatted with a point as the decimal separator whatever the process locale.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <string>

struct FormatDescription {
    std::string prefix;
    DWORD rate = 0;    // "%u Hz, " when not 0
    LONG channels = 1; // with the mask: the channel part
    DWORD mask = 0;
    double bitrate = 0; // kbit/s: "%.2f kbps; " when not 0
    double upper = 0;   // a range "%.2f-%.2f kbps; " when above the bitrate
    LONG bits = 0;      // "%d bits, " when not 0
};

std::string ChannelText(LONG channels, DWORD mask);
std::string DescribeFormat(const FormatDescription& d);

// The text as an OLE string (ASCII widened); null when memory is short.
BSTR AllocBstr(const std::string& text);

// A description of a prefix, a rate and a channel layout, to which a caller adds the rest.
inline FormatDescription Described(const char* prefix, LONG rate, LONG channels = 1,
                                   DWORD mask = 0) {
    FormatDescription d;
    d.prefix = prefix;
    d.rate = static_cast<DWORD>(rate);
    d.channels = channels;
    d.mask = mask;
    return d;
}
