/*
 * Turns a format spec such as "NAME,ARG,ARG" into arguments for the converter, sends them through
 * IDispatch and tells the user what became of them. ParseFormat builds the argument list from the
 * type library or from a new format object and lays the user's text over it; ApplyFormat then
 * hands it to the format's setter. InitConverter has the last word, so ReportTaken belongs after
 * its success and ExplainRefusal after its failure. ExplainRefusal finds the culprit by setting up
 * the same converter again and again, which leaves it in the last state tried, not in the caller's
 * choice. HeaderOfFormat runs the whole path on a converter of its own to obtain a header.
 */
#include "format_choice.h"

#include "host.h"
#include "riff.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The values tried when the converter refuses an argument, to tell the user which it takes.
struct Candidates {
    const char* argument;
    std::vector<double> values;
};
// These values only feed the hint in an error message; they do not limit what a user may pass. The
// order here is the order in the message, and each value costs one full setup of the converter. An
// argument whose name is not listed is reported as refused without suggestions.
const Candidates kCandidates[] = {
    {"SampleRate",
     {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000, 176400,
      192000}},
    {"Channels", {1, 2, 3, 4, 5, 6, 7, 8}},
    {"SampleSize", {2, 3, 4, 5, 8, 12, 16, 20, 24, 32}},
    {"Bitrate", {8,   16,  24,  32,  40,  48,  56,  64,  80,  96,  112, 128, 144,
                 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 512, 576, 640}},
    {"Mode", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    // Speaker layouts: mono, stereo, 3/0, 2/1, 3/1, 2/2, 3/2, with and without LFE, and 7.1.
    {"ChannelsMask",
     {0x4, 0x3, 0x7, 0x103, 0x107, 0x33, 0x37, 0xC, 0xB, 0xF, 0x10B, 0x10F, 0x3B, 0x3F, 0x63F}},
};

// The figures of the output stream that show what the converter took of an argument.
struct Shown {
    LONG rate = 0, channels = 0, bits = 0, bitrate = 0, mask = 0, tag = 0;
};

// False means that the output stream has no figure of that name (Mode, for instance), so there is
// nothing to compare and ReportTaken says nothing about the argument.
bool ShownValue(const Shown& s, const std::string& name, LONG& value) {
    const std::pair<const char*, LONG> fields[] = {
        {"SampleRate", s.rate}, {"Channels", s.channels}, {"SampleSize", s.bits},
        {"Bitrate", s.bitrate}, {"ChannelsMask", s.mask}, {"FormatTag", s.tag}};
    for (const auto& [field, v] : fields)
        if (name == field) {
            value = v;
            return true;
        }
    return false;
}

// %g drops the trailing zeros of a double and keeps six significant digits: 44100.0 gives "44100",
// 192000.0 gives "192000" and 0.5 gives "0.5".
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string MaskText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(v));
    return text;
}

// Masks and tags read better in hex, so a ChannelsMask of 63 becomes "0x3F". Zero stays a plain
// "0".
std::string ValueText(const Argument& a, double v) {
    const bool hex = a.name == "ChannelsMask" || a.name == "FormatTag";
    return hex && v != 0 ? MaskText(v) : Number(v);
}

// A member of a dispatch interface by name: its identifier and its description.
class Member {
public:
    // The description was handed out by m_info and has to go back to it, so it is released before
    // the type info itself. Both pointers may be null after a Find that failed half way.
    ~Member() {
        if (m_desc) m_info->ReleaseFuncDesc(m_desc);
        if (m_info) m_info->Release();
    }

    // `kind`: INVOKE_FUNC for a method, INVOKE_PROPERTYGET for a property.
    bool Find(IDispatch* object, const std::string& name, INVOKEKIND kind) {
        // Expects a fresh Member: m_info is overwritten and the search below runs only while
        // m_desc is null. When this returns false, m_info may already be held; the destructor
        // releases it.
        if (FAILED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, &m_info)) || !m_info) return false;
        BSTR wide = Widen(name);
        MEMBERID id = 0;
        HRESULT hr = m_info->GetIDsOfNames(&wide, 1, &id);
        SysFreeString(wide);
        TYPEATTR* attr = nullptr;
        if (FAILED(hr) || FAILED(m_info->GetTypeAttr(&attr))) return false;
        // The count is copied out because attr must not be read after ReleaseTypeAttr.
        const UINT count = attr->cFuncs;
        m_info->ReleaseTypeAttr(attr);
        for (UINT i = 0; i < count && !m_desc; ++i) {
            FUNCDESC* desc = nullptr;
            if (FAILED(m_info->GetFuncDesc(i, &desc))) continue;
            // The getter and the setter of a property share one member id, so the id alone would
            // not tell them apart; invkind picks the one asked for. The match is kept for the
            // destructor and the others are given back at once.
            if (desc->memid == id && desc->invkind == kind)
                m_desc = desc;
            else
                m_info->ReleaseFuncDesc(desc);
        }
        return m_desc != nullptr;
    }

    // Id, Desc and ParameterNames dereference m_desc, so they may be called only after Find has
    // returned true.
    MEMBERID Id() const { return m_desc->memid; }
    const FUNCDESC& Desc() const { return *m_desc; }

    // The member's parameter names, in order.
    std::vector<std::string> ParameterNames() const {
        // GetNames puts the member's own name first and the parameters after it, hence the extra
        // slot and the skipped index 0. Every returned BSTR belongs to the caller and is freed,
        // the skipped one too.
        std::vector<BSTR> names(static_cast<size_t>(m_desc->cParams) + 1, nullptr);
        UINT count = 0;
        m_info->GetNames(m_desc->memid, names.data(), static_cast<UINT>(names.size()), &count);
        std::vector<std::string> out;
        for (UINT i = 0; i < count; ++i) {
            if (i > 0) out.push_back(Narrow(names[i]));
            SysFreeString(names[i]);
        }
        return out;
    }

private:
    ITypeInfo* m_info = nullptr;
    FUNCDESC* m_desc = nullptr;
};

// Calls a member through IDispatch with `args` in order; on failure `error` holds its text.
HRESULT Call(IDispatch* object, MEMBERID id, WORD flags, std::vector<VARIANT> args, VARIANT* result,
             std::string& error) {
    std::reverse(args.begin(), args.end()); // dispatch arguments come last first
    // A property put must pass its new value as a named argument with this identifier; a method
    // call and a property get have no named arguments.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{args.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                      static_cast<UINT>(args.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    EXCEPINFO exception{};
    UINT argError = 0;
    HRESULT hr = object->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, &params, result,
                                &exception, &argError);
    // DISP_E_EXCEPTION only says that the member itself failed. The member's own code and
    // description tell more, so they replace it; with no description, the text of the code is used
    // further down.
    if (hr == DISP_E_EXCEPTION) {
        hr = exception.scode;
        if (exception.bstrDescription) error = Narrow(exception.bstrDescription);
    }
    // The three strings belong to the caller after Invoke. They are null when nothing was raised,
    // which SysFreeString accepts.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    if (FAILED(hr) && error.empty()) error = ErrorText(hr);
    return hr;
}

// Types other than float, double and bool travel as VT_I4, rounded to the nearest integer, so
// 44099.6 is sent as 44100. The result owns no memory and needs no VariantClear.
VARIANT Value(VARTYPE vt, double v) {
    VARIANT out;
    VariantInit(&out);
    if (vt == VT_R4) {
        out.vt = VT_R4;
        out.fltVal = static_cast<FLOAT>(v);
    } else if (vt == VT_R8) {
        out.vt = VT_R8;
        out.dblVal = v;
    } else if (vt == VT_BOOL) {
        out.vt = VT_BOOL;
        out.boolVal = v != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
        out.vt = VT_I4;
        out.lVal = static_cast<LONG>(std::llround(v));
    }
    return out;
}

bool ToNumber(const VARIANT& v, double& out) {
    VARIANT r8;
    VariantInit(&r8);
    if (FAILED(VariantChangeType(&r8, &v, 0, VT_R8))) return false;
    out = r8.dblVal;
    return true;
}

IDispatch* CreateObject(const CLSID& clsid) {
    IDispatch* object = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                                reinterpret_cast<void**>(&object))))
        return nullptr;
    return object;
}

// The setter's parameters, with their types and the defaults the type library gives.
bool DescribeSetter(ITavlek3* converter, const OutputFormat& f, FormatChoice& choice,
                    std::string& error) {
    Member setter;
    if (!setter.Find(converter, f.setter, INVOKE_FUNC)) {
        error = std::string("the converter has no member ") + f.setter;
        return false;
    }
    const std::vector<std::string> names = setter.ParameterNames();
    // Bounded by the names as well as by cParams, since the type info may report fewer names than
    // there are parameters.
    for (SHORT i = 0; i < setter.Desc().cParams && static_cast<size_t>(i) < names.size(); ++i) {
        const ELEMDESC& e = setter.Desc().lprgelemdescParam[i];
        Argument a;
        a.name = names[static_cast<size_t>(i)];
        a.vt = e.tdesc.vt;
        // pparamdescex is meaningful only with the default flag set, so the flag is tested first.
        // A default that does not convert to a number leaves the argument unknown, and
        // ArgumentList shows it as "?".
        a.known = (e.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT) && e.paramdesc.pparamdescex &&
                  ToNumber(e.paramdesc.pparamdescex->varDefaultValue, a.value);
        choice.args.push_back(a);
    }
    return true;
}

// The format object's properties named by the row, with the values of a new object.
bool DescribeObject(const OutputFormat& f, FormatChoice& choice, std::string& error) {
    IDispatch* object = CreateObject(*f.objectClass);
    if (!object) {
        error = "the format component's objects cannot be created (tavlek3 register)";
        return false;
    }
    bool ok = true;
    for (const char* property : f.properties) {
        Member get;
        Argument a;
        a.name = property;
        VARIANT value;
        VariantInit(&value);
        std::string ignored;
        // The break leaves the loop instead of returning, so that the object is still released
        // below.
        if (!get.Find(object, property, INVOKE_PROPERTYGET) ||
            FAILED(Call(object, get.Id(), DISPATCH_PROPERTYGET, {}, &value, ignored))) {
            error = std::string("the format object has no property ") + property;
            ok = false;
            break;
        }
        a.vt = get.Desc().elemdescFunc.tdesc.vt;
        a.known = ToNumber(value, a.value);
        VariantClear(&value);
        choice.args.push_back(a);
    }
    object->Release();
    return ok;
}

// A channel count with no mask would be read as a preset code (3 is 2.1, 6 is four channels):
// the count gets its default mask unless pN asked for the preset.
void CompleteMask(std::vector<Argument>& args) {
    // Arguments are looked up by name because their positions differ from format to format. A
    // format without both Channels and ChannelsMask is left as it is.
    auto find = [&](const char* name) -> Argument* {
        for (Argument& a : args)
            if (a.name == name) return &a;
        return nullptr;
    };
    Argument* channels = find("Channels");
    Argument* mask = find("ChannelsMask");
    if (!channels || !mask) return;
    if (channels->preset)
        mask->value = 0;
    else if (mask->value == 0)
        mask->value = DefaultChannelMask(static_cast<LONG>(channels->value));
}

HRESULT PutProperty(IDispatch* object, const std::string& name, VARTYPE vt, double value,
                    std::string& error) {
    BSTR wide = Widen(name);
    DISPID id = 0;
    HRESULT hr = object->GetIDsOfNames(GUID_NULL, &wide, 1, LOCALE_USER_DEFAULT, &id);
    SysFreeString(wide);
    if (FAILED(hr)) {
        error = "the format object has no property " + name;
        return hr;
    }
    // The value goes out in the type the getter declared, as DescribeObject recorded it in
    // Argument::vt, or as VT_I4 for the row's fixed values.
    return Call(object, id, DISPATCH_PROPERTYPUT, {Value(vt, value)}, nullptr, error);
}

// A format object holding the choice, handed to the setter.
HRESULT ApplyObject(ITavlek3* converter, const FormatChoice& choice, MEMBERID setter,
                    std::string& error) {
    const OutputFormat& f = *choice.format;
    IDispatch* object = CreateObject(*f.objectClass);
    if (!object) {
        error = "the format component's objects cannot be created (tavlek3 register)";
        return REGDB_E_CLASSNOTREG;
    }
    std::vector<Argument> args = choice.args;
    // The layout follows the channel count where the object has a mask of its own.
    const Argument* channels = choice.Find("Channels");
    Member mask;
    // The mask is added to the local copy only, so it never appears among the user's arguments or
    // in messages. The channels pointer refers to choice.args, not to args, so this push_back
    // cannot invalidate it.
    if (channels && !choice.Find("ChannelsMask") &&
        mask.Find(object, "ChannelsMask", INVOKE_PROPERTYGET))
        args.push_back({"ChannelsMask", VT_I4}); // 0: CompleteMask gives the count's own
    CompleteMask(args);
    HRESULT hr = S_OK;
    // The first failure stops further puts, and its error text is the one that reaches the user.
    for (const Argument& a : args)
        if (SUCCEEDED(hr)) hr = PutProperty(object, a.name, a.vt, a.value, error);
    // Put after the arguments, so a fixed value wins if both name the same property.
    for (const HostDefault& d : f.fixed)
        if (SUCCEEDED(hr)) hr = PutProperty(object, d.argument, VT_I4, d.value, error);
    VARIANT given;
    VariantInit(&given);
    given.vt = VT_DISPATCH;
    given.pdispVal = object;
    // The VARIANT merely borrows the object pointer and is never cleared, so the one reference
    // taken by CreateObject is given up by the Release below, whether or not the call succeeds.
    if (SUCCEEDED(hr)) hr = Call(converter, setter, DISPATCH_METHOD, {given}, nullptr, error);
    object->Release();
    return hr;
}

// Whether the converter takes `choice` at InitConverter.
bool Takes(ITavlek3* converter, const FormatChoice& choice) {
    std::string ignored;
    return SUCCEEDED(ApplyFormat(converter, choice, ignored)) &&
           SUCCEEDED(converter->InitConverter(choice.type));
}

// The usual values of argument `index` that the converter takes with the other arguments as
// in `choice`; a mask is tried with the channel count it names.
std::vector<double> TakenValues(ITavlek3* converter, FormatChoice choice, size_t index,
                                bool& tried) {
    std::vector<double> taken;
    tried = false;
    // choice is a by-value copy, so the trial values written through this pointer never reach the
    // caller.
    Argument* channels = choice.Find("Channels");
    for (const Candidates& c : kCandidates) {
        if (choice.args[index].name != c.argument) continue;
        tried = true;
        for (double v : c.values) {
            choice.args[index].value = v;
            if (choice.args[index].name == "ChannelsMask" && channels) {
                // Mask and channel count have to agree or the trial would fail for the wrong
                // reason: 0x3F has six bits set, so it is tried with 6 channels, and 0x10F with 5.
                channels->value = std::popcount(static_cast<unsigned>(v));
                channels->preset = false;
            }
            if (Takes(converter, choice)) taken.push_back(v);
        }
    }
    return taken;
}

void SayRefused(ITavlek3* converter, const FormatChoice& choice, size_t index,
                const std::string& what, const std::string& context) {
    const Argument& a = choice.args[index];
    bool tried = false;
    const std::vector<double> taken = TakenValues(converter, choice, index, tried);
    std::string line = what + ": " + a.name + " " + ValueText(a, a.value) + " is not accepted";
    // Three outcomes: values were tried and none passed, some passed and are listed, or the
    // argument has no candidates and the line ends at "is not accepted".
    if (tried && taken.empty()) {
        line += "; no usual value of it is, " + context;
    } else if (tried) {
        line += "; it takes ";
        for (size_t i = 0; i < taken.size(); ++i)
            line += (i ? ", " : "") + ValueText(a, taken[i]);
        line += " " + context;
    }
    Complain(line);
}

} // namespace

// The pointer refers into args and is invalid once args is cleared or grows.
Argument* FormatChoice::Find(const std::string& name) {
    for (Argument& a : args)
        if (a.name == name) return &a;
    return nullptr;
}

const Argument* FormatChoice::Find(const std::string& name) const {
    return const_cast<FormatChoice*>(this)->Find(name);
}

// Starts from an empty list, so a FormatChoice can be used again. The host's defaults are laid
// over those of the library, and one whose name the format lacks is skipped. On failure args may
// be partly filled.
bool DescribeFormat(ITavlek3* converter, const OutputFormat& format, FormatChoice& choice,
                    std::string& error) {
    choice.format = &format;
    choice.type = format.codecType;
    choice.args.clear();
    if (!(format.objectClass ? DescribeObject(format, choice, error)
                             : DescribeSetter(converter, format, choice, error)))
        return false;
    for (const HostDefault& d : format.defaults)
        if (Argument* a = choice.Find(d.argument)) {
            a->value = d.value;
            a->known = true;
        }
    return true;
}

std::string ArgumentList(const FormatChoice& choice) {
    std::string list;
    for (const Argument& a : choice.args)
        list += (list.empty() ? "" : ",") + a.name + "=" + (a.known ? ValueText(a, a.value) : "?");
    return list;
}

int ParseFormat(ITavlek3* converter, const std::string& spec, const std::string& what,
                const std::string& module, FormatChoice& choice) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        size_t comma = spec.find(',', start);
        // At the last part comma is npos and the length is far too large, which substr cuts to the
        // end of the text. An empty spec still gives one empty part, so parts[0] exists.
        parts.push_back(spec.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    const OutputFormat* format = FindOutputFormat(parts[0]);
    if (!format) return Misuse("unknown format " + parts[0] + " (tavlek3 --help lists them)");
    if (format->needsFormatComponent && !EnsureFormatComponent(module)) return 1;
    std::string error;
    if (!DescribeFormat(converter, *format, choice, error)) return Complain(error);
    if (parts.size() - 1 > choice.args.size())
        return Misuse("too many arguments for " + std::string(format->name) + " (it takes " +
                      ArgumentList(choice) + ")");
    // Arguments go by position and an empty one keeps its default: in "NAME,44100,,16" the first
    // becomes 44100, the second is untouched and the third becomes 16.
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& text = parts[i];
        if (text.empty()) continue;
        Argument& a = choice.args[i - 1];
        a.preset = text[0] == 'p' || text[0] == 'P';
        if (a.preset && !(a.name == "Channels" && choice.Find("ChannelsMask")))
            return Misuse(what + " " + spec +
                          ": pN (a channels preset) is for the Channels of "
                          "a format with a ChannelsMask");
        const char* digits = text.c_str() + (a.preset ? 1 : 0);
        char* end = nullptr;
        // strtod also reads hex, so a mask can be given as 0x3F. The check below rejects trailing
        // characters ("16x") and a lone "p", which leaves no digits.
        a.value = std::strtod(digits, &end);
        if (end == digits || *end != 0)
            return Misuse("not a number: " + text + " in " + what + " " + spec);
        a.given = a.known = true;
    }
    return 0;
}

HRESULT ApplyFormat(ITavlek3* converter, const FormatChoice& choice, std::string& error) {
    Member setter;
    if (!setter.Find(converter, choice.format->setter, INVOKE_FUNC)) {
        error = std::string("the converter has no member ") + choice.format->setter;
        return DISP_E_MEMBERNOTFOUND;
    }
    if (choice.format->objectClass) return ApplyObject(converter, choice, setter.Id(), error);
    // Worked on as a copy, so that choice keeps what the user typed; ReportTaken relies on still
    // seeing a mask of 0 there.
    std::vector<Argument> args = choice.args;
    CompleteMask(args);
    std::vector<VARIANT> values;
    for (const Argument& a : args)
        values.push_back(Value(a.vt, a.value));
    return Call(converter, setter.Id(), DISPATCH_METHOD, values, nullptr, error);
}

void ReportTaken(ITavlek3* converter, const FormatChoice& choice, const std::string& what) {
    IAudioInfo* info = nullptr;
    if (FAILED(converter->get_AudioInfo(&info)) || !info) return;
    Shown s;
    info->get_SampleRate(&s.rate);
    info->get_Channels(&s.channels);
    info->get_SampleSize(&s.bits);
    info->get_Bitrate(&s.bitrate);
    info->get_ChannelsMask(&s.mask);
    info->get_FormatTag(&s.tag);
    info->Release();
    const std::string notShown = choice.format->notShown ? choice.format->notShown : "";
    std::vector<std::string> lines;
    for (const Argument& a : choice.args) {
        LONG taken = 0;
        // A mask of 0 and a preset ask for the format's own layout; a bitrate of 0, given or
        // shown, is none (a given 0 asks for quality mode).
        if (!a.given || a.preset || a.name == notShown || !ShownValue(s, a.name, taken) ||
            taken == static_cast<LONG>(std::llround(a.value)) ||
            (a.name == "ChannelsMask" && a.value == 0) ||
            (a.name == "Bitrate" && (taken == 0 || a.value == 0)))
            continue;
        lines.push_back(what + ": " + a.name + " " + ValueText(a, a.value) + " is taken as " +
                        ValueText(a, taken));
    }
    if (lines.empty()) return;
    BSTR text = nullptr;
    converter->get_FormatString(&text);
    std::string format = Narrow(text);
    SysFreeString(text);
    // Trailing spaces and semicolons go, as the text is put in parentheses: "a; b; " becomes "a;
    // b".
    while (!format.empty() && (format.back() == ' ' || format.back() == ';'))
        format.pop_back();
    for (const std::string& line : lines)
        Complain("warning: " + line + " (" + format + ")");
}

void ExplainRefusal(ITavlek3* converter, const FormatChoice& choice, const std::string& what) {
    FormatChoice defaults;
    std::string ignored;
    if (!DescribeFormat(converter, *choice.format, defaults, ignored)) return;
    // DescribeFormat has just set the row's codec type, but the caller may have replaced it
    // (--type), and the trials must run with the type that was refused.
    defaults.type = choice.type;
    // An argument that the converter takes once it alone is back at its default is the one
    // it refuses.
    bool named = false;
    // If two given arguments only clash with each other, resetting either one helps, and both are
    // named, each with the other in its context.
    for (size_t i = 0; i < choice.args.size(); ++i) {
        if (!choice.args[i].given) continue;
        FormatChoice without = choice;
        without.args[i] = defaults.args[i];
        if (!Takes(converter, without)) continue;
        std::string others;
        for (size_t k = 0; k < choice.args.size(); ++k)
            if (k != i && choice.args[k].given)
                others += (others.empty() ? "" : ", ") + choice.args[k].name + " " +
                          ValueText(choice.args[k], choice.args[k].value);
        SayRefused(converter, choice, i, what,
                   others.empty() ? "with the other arguments at their defaults"
                                  : "with " + others);
        named = true;
    }
    // Getting here means that no single reset helped. With two bad values, for example, undoing
    // one still leaves the other, so each is now tried alone.
    if (named) return;
    // Several together: each given argument that is refused even with all others at their
    // defaults.
    for (size_t i = 0; i < choice.args.size(); ++i) {
        if (!choice.args[i].given) continue;
        FormatChoice alone = defaults;
        alone.args[i] = choice.args[i];
        if (!Takes(converter, alone)) {
            SayRefused(converter, alone, i, what, "with the other arguments at their defaults");
            named = true;
        }
    }
    if (!named) Complain(what + ": the converter does not take these arguments together");
}

int HeaderOfFormat(const std::string& spec, const std::string& module, std::vector<BYTE>& header) {
    ITavlek3* converter = CreateConverter(module);
    if (!converter) return 1;
    FormatChoice choice;
    int status = ParseFormat(converter, spec, "--in-format", module, choice);
    std::string error;
    if (status == 0 && FAILED(ApplyFormat(converter, choice, error)))
        status = Complain("--in-format " + spec + ": " + error);
    // After an earlier failure hr stays S_OK, so that error is not reported a second time. It also
    // means that choice.format is set whenever ExplainRefusal is reached.
    HRESULT hr = status == 0 ? converter->InitConverter(choice.type) : S_OK;
    if (FAILED(hr)) {
        status = Fail("--in-format " + spec, hr);
        ExplainRefusal(converter, choice, std::string("--in-format ") + choice.format->name);
    }
    // The header of the converter's output arrays: an empty array ends the stream at once.
    SAFEARRAY* in = status == 0 ? SafeArrayCreateVector(VT_UI1, 0, 0) : nullptr;
    SAFEARRAY* out = nullptr;
    const auto* data = in && SUCCEEDED(converter->ConvertArray(&in, &out)) && out
                           ? static_cast<const BYTE*>(out->pvData)
                           : nullptr;
    // Zero covers every way of getting nothing: no input array, a failed conversion, no output
    // array or no recognisable header. Only with status still 0 is that a new error to report.
    const size_t bytes = data ? HeaderBytesOf(data, out->rgsabound[0].cElements) : 0;
    if (bytes) {
        // Copied before the arrays are destroyed, because data points into out.
        header.assign(data, data + bytes);
    } else if (status == 0) {
        status = Complain("--in-format " + spec + ": the converter gave no header");
    }
    SafeArrayDestroy(in);
    SafeArrayDestroy(out);
    converter->Release();
    return status;
}
