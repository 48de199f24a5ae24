// tavlek3: an example host. It drives the converter only through its host-facing interface:
// it loads the module, creates a converter, sets the output format, and streams a file
// through ConvertArray one piece at a time, writing what comes out as it comes.
#include "commands.h"
#include "format_choice.h"
#include "formats.h"
#include "host.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Each format's arguments and defaults, as the converter's type information states them.
void PrintFormats(FILE* to, const std::string& module) {
    // Without a converter the loop still runs, so the help lists each format name with a note in
    // place of its arguments.
    ITavlek3* converter = CreateConverter(module);
    for (const OutputFormat& f : OutputFormats()) {
        FormatChoice choice;
        std::string text;
        if (!converter)
            text = "(the converter module did not load)";
        else if (!DescribeFormat(converter, f, choice, text))
            text = "(" + text + ")";
        else
            text = ArgumentList(choice);
        // When DescribeFormat fails, its text is printed in brackets as the reason, and the list
        // goes on with the next format.
        std::fprintf(to, "  %-10s %s\n", f.name, text.c_str());
    }
    if (converter) converter->Release();
}

// Prints in three steps, since the format list in the middle is built at run time from the
// converter. The status is handed back unchanged so that main can return the result directly. Both
// long texts are printf formats, so a literal percent sign added to them must be doubled.
int Usage(FILE* to, int status, const std::string& module) {
    std::fprintf(
        to,
        "usage: tavlek3 convert IN OUT [--to FORMAT[,ARG...]] [options]\n"
        "       tavlek3 info IN [--in-type EXT | --in-format FORMAT[,ARG...]] [--piece BYTES]\n"
        "                       [--module PATH]\n"
        "       tavlek3 register|unregister [--module PATH]\n"
        "       tavlek3 --help | --version\n"
        "\n"
        "IN is a RIFF WAVE file or a raw stream (%s), '-' for standard input; OUT is written\n"
        "as RIFF WAVE when it ends in .wav (or with --wav), else as the raw stream, '-' for\n"
        "standard output. Without --to (or --mp3, --aac) the format is the one OUT's extension\n"
        "names, with its defaults (%s; .awb is amr,16000),\n"
        "and .wav keeps the PCM format the input decodes to.\n"
        "\n"
        "options:\n"
        "  --to FORMAT[,ARG...]  output format; ARGs in order, an empty one keeps its default\n"
        "  --mp3 PROP=VALUE,...  MP3 settings by property (Bitrate, VbrCodingMethod, VbrQuality,\n"
        "                        EncoderQuality, SampleRate, Channels, WritingVBRHeader ...)\n"
        "  --aac PROP=VALUE,...  AAC settings by property (Bitrate, SampleRate, Channels ...)\n"
        "  --set KEY=VALUE       an option key (true/false, a number, HIGH:LOW, or text)\n"
        "  --hq                  high-quality resampling\n"
        "  --dither TYPE         dither: 1 triangular, 2 Gaussian, 3 uniform, 4 coloured\n"
        "  --noise-shaping TYPE  noise shaping 1 or 2 (with --dither)\n"
        "  --type N              codec type for InitConverter (default: the format's)\n"
        "  --in-type EXT         read IN as a raw stream of this kind (for standard input)\n"
        "  --in-format FORMAT[,ARG...]\n"
        "                        read IN as a raw stream of a --to format with these arguments,\n"
        "                        as --to writes it (--in-format pcm,44100,2,16; ulaw,8000,1)\n"
        "  --wav                 write OUT as RIFF WAVE whatever its name\n"
        "  --piece BYTES         bytes per conversion call, at most 1 GiB (default 1 MiB for\n"
        "                        PCM input, 64 KiB for compressed input)\n"
        "  --quiet               no progress line\n"
        "  --verbose             print the output format and counts at the end\n"
        "  --module PATH         the converter module (default: beside this program)\n"
        "\n"
        "formats (--to NAME,ARG,...), with each argument's default:\n",
        RawInputNames().c_str(), OutputExtensionNames().c_str());
    PrintFormats(to, module);
    std::fprintf(
        to,
        "\n"
        "  pcm: CHANNELS is a channel count with its usual speakers; give MASK for others\n"
        "  (0x3F is 5.1), or pN for the channels preset N (p3 2.1, p6 quadraphonic, p9 5.1,\n"
        "  p12 7.1). imaadpcm Platform: 2 Microsoft, 1 QuickTime. mp2 Channels: 1 mono,\n"
        "  2 stereo, 3 joint stereo. ogg Quality in thousandths rules over the bitrates when\n"
        "  above 0. A raw amr stream is written behind its magic line, raw gsm as 33-byte\n"
        "  frames. A setting the converter changes is named on standard error with what it\n"
        "  took; one it refuses, with the values it takes.\n"
        "\n"
        "exit status: 0 done, 1 the conversion failed, 2 a usage error.\n"
        "\n"
        "examples:\n"
        "  tavlek3 convert in.wav out.mp3                                     (MP3, defaults)\n"
        "  tavlek3 convert in.wav out.mp3 --to mp3,44100,192,2\n"
        "  tavlek3 convert in.wav out.mp3 --mp3 VbrCodingMethod=1,VbrQuality=2   (VBR, quality 2)\n"
        "  tavlek3 convert in51.wav stereo.wav --to pcm,48000,2,16               (5.1 to stereo)\n"
        "  tavlek3 convert in.wav out.wav --to pcm,44100,2,16 --hq --dither 1 --noise-shaping 1\n"
        "                                                 (48 kHz 24-bit to 44.1 kHz 16-bit)\n"
        "  tavlek3 convert in.wav phone.wav --to alaw,8000,1\n"
        "  sox in.flac -t wav - | tavlek3 convert - - --to mp3 > out.mp3\n"
        "  tavlek3 convert voice.raw voice.wav --in-format pcm,8000,1,16\n"
        "  tavlek3 info song.mp3\n");
    return status;
}

// Leaves `piece` untouched on failure. Zero is refused because a piece of 0 in Options means that
// none was given, which makes Info use DefaultPiece.
bool ParsePiece(const std::string& text, size_t& piece) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps the number, so the sign is checked apart. A number
    // too large comes back as the greatest value and fails the limit, and "64K" fails because its
    // K is left over.
    if (text.empty() || *end != 0 || text[0] == '-' || value == 0 || value > kMaxPiece) {
        std::fprintf(stderr, "tavlek3: --piece takes 1 to %zu bytes, not %s\n", kMaxPiece,
                     text.c_str());
        return false;
    }
    piece = static_cast<size_t>(value);
    return true;
}

// A flag or an option with its value; false for an unknown one or a missing value.
bool ParseOption(int argc, char** argv, int& i, Options& o) {
    const std::string a = argv[i];
    // Takes the next argument as it stands, even one with leading dashes. `i` is the loop index of
    // ParseOptions, so advancing it here keeps the value from being read again as an option or a
    // file name.
    auto value = [&](std::string& into) {
        if (i + 1 >= argc) return false;
        into = argv[++i];
        return true;
    };
    std::string v;
    if (a == "--to") return value(o.to);
    if (a == "--module") return value(o.module);
    if (a == "--mp3") return value(o.mp3);
    if (a == "--aac") return value(o.aac);
    if (a == "--in-type") return value(o.inType);
    if (a == "--in-format") return value(o.inFormat);
    // push_back returns nothing, so the comma operator supplies the true that reports success; a
    // missing value stops at the && and stores nothing.
    if (a == "--set") return value(v) && (o.sets.push_back(v), true);
    if (a == "--type") return value(v) && (o.type = std::atoi(v.c_str()), true);
    if (a == "--piece") return value(v) && ParsePiece(v, o.piece);
    // The shorthand flags add KEY=VALUE texts to the same list as --set, so they stay in
    // command-line order with the explicit keys.
    if (a == "--hq") return o.sets.push_back("HighQualityResampling=true"), true;
    if (a == "--dither") {
        // The value is fetched before anything is stored, so a missing one leaves no half-made
        // setting. `--dither 1` adds DitheringEnabled=true and DitheringType=1.
        if (!value(v)) return false;
        o.sets.push_back("DitheringEnabled=true");
        o.sets.push_back("DitheringType=" + v);
        return true;
    }
    if (a == "--noise-shaping") {
        if (!value(v)) return false;
        // This adds only the noise-shaping keys and doesn't switch dithering on, which is left to
        // --dither.
        o.sets.push_back("DitheringNoiseShapingEnabled=true");
        o.sets.push_back("DitheringNoiseShapingType=" + v);
        return true;
    }
    // The assignment is also the result: it sets the flag and returns true.
    if (a == "--verbose") return o.verbose = true;
    if (a == "--quiet") return o.quiet = true;
    if (a == "--wav") return o.wave = true;
    // Only a name that matched nothing above gets here. A known option without its value has
    // already returned false without this message, and main then prints the short usage.
    std::fprintf(stderr, "tavlek3: unknown option %s\n", a.c_str());
    return false;
}

// Options may stand before, between or after the positional arguments, which are gathered first
// and checked by count once the command is known. A wrong count or an unknown command returns
// false without a message of its own.
bool ParseOptions(int argc, char** argv, Options& o) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // The length test keeps "--" positional, and the prefix test does the same for "-", which
        // names standard input or output. An argument with a single dash, such as "-x", is
        // positional too.
        if (a.size() > 2 && a.rfind("--", 0) == 0) {
            if (!ParseOption(argc, argv, i, o)) return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty()) return false;
    o.command = positional[0];
    // Both commands take no file, so they are accepted before the checks that concern an input.
    if ((o.command == "register" || o.command == "unregister") && positional.size() == 1)
        return true;
    if (!o.inType.empty() && !o.inFormat.empty()) {
        std::fprintf(stderr, "tavlek3: --in-type and --in-format name the input twice\n");
        return false;
    }
    // The count includes the command itself: convert, IN and OUT make three, while info and IN
    // make two.
    if (o.command == "convert" && positional.size() == 3) {
        o.in = positional[1];
        o.out = positional[2];
        return true;
    }
    if (o.command == "info" && positional.size() == 2) {
        o.in = positional[1];
        return true;
    }
    return false;
}

} // namespace

// Registers (or unregisters) the converter and the format component beside it for this user.
int Register(const Options& o, bool registering) {
    // The converter comes first and the first failure ends the loop, so a failure on the format
    // component leaves the converter's change in place. Both paths derive from the same --module
    // value, or from the program's own folder when it is empty.
    for (const std::string& path : {ConverterModulePath(o.module), FormatsModulePath(o.module)}) {
        std::string error;
        if (!RegisterModule(path, registering, error)) return Complain(error);
    }
    return 0;
}

int main(int argc, char** argv) {
    // --module is looked up ahead of the real parsing because --help needs it to list the formats
    // and is answered before ParseOptions runs. The last one given wins, and the loop bound
    // ensures that a value follows it.
    std::string module;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--module") module = argv[i + 1];
    // --help and --version win wherever they stand, even beside arguments that ParseOptions would
    // refuse. Whichever comes first is answered.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return Usage(stdout, 0, module);
        if (a == "--version") {
            std::printf("tavlek3 %s\n", QV_VERSION);
            return 0;
        }
    }
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: tavlek3 convert IN OUT [--to FORMAT[,ARG...]] [options]\n"
                             "       tavlek3 info IN\n"
                             "       tavlek3 register|unregister\n"
                             "tavlek3 --help lists the formats and options, with examples\n");
        // Status 2 marks a usage error, as the help text states, and keeps it apart from the 1 of
        // a failed conversion.
        return 2;
    }
    if (o.command == "register" || o.command == "unregister")
        return Register(o, o.command == "register");
    // ParseOptions lets only four commands through, and two were handled above, so whatever isn't
    // convert is info here. A new command needs a branch of its own, or it would run as info.
    return o.command == "convert" ? Convert(o) : Info(o);
}
