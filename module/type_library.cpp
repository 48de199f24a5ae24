// The type library QvTavlek3Lib: the converter's and the stream views' dual interfaces, the
// three format interfaces that the format component implements, and the two classes.
#include "QvTavlek3.h"
#include "module/type_info.h"

namespace qvcom {

namespace {

using K = MemberKind;

// Lists 33 members in the order in which GetFuncDesc numbers them, while the first argument of
// each is the dispatch id that ends up in FUNCDESC.memid. The two numberings differ because the
// ids have gaps, such as 4, 7 to 10 and 23: ConvertArray is at position 2 with id 3, and the
// getter of FormatString follows at position 3 with id 5. Late-bound clients may have stored the
// ids, so a new member needs an unused id and the existing ones must stay as they are.
InterfaceDesc DescribeTavlek3() {
    using I = ITavlek3;
    // The order of the parameters matters to callers that pass arguments by position:
    // SetFormatMP2, SetFormatMP3 and SetFormatAC3 take Bitrate before Channels, but
    // SetFormatOggVorbis takes Channels first. ArrayOut is marked Out and stays a parameter in the
    // function description, so ConvertArray shows two; the Retval of GetAddParam becomes the
    // return type, which leaves one. Ids 55 and 60 each stand twice, getter before putter, and
    // lookups by id such as GetNames stop at the first, so both halves must keep the same name.
    return {
        &IID_ITavlek3,
        u"ITavlek3",
        u"ITavlek3 Interface",
        {
            Member<&I::get_AudioInfoInput>(1, u"AudioInfoInput", K::PropertyGet),
            Member<&I::InitConverter>(2, u"InitConverter", K::Method, {In(u"type")}),
            Member<&I::ConvertArray>(3, u"ConvertArray", K::Method,
                                     {In(u"ArrayInp"), Out(u"ArrayOut")}),
            Member<&I::get_FormatString>(5, u"FormatString", K::PropertyGet),
            Member<&I::get_Status>(6, u"Status", K::PropertyGet),
            Member<&I::SetFormatPCM>(11, u"SetFormatPCM", K::Method,
                                     {Opt(u"SampleRate", 8000), Opt(u"Channels", 1),
                                      Opt(u"SampleSize", 16), Opt(u"ChannelsMask", 0)}),
            Member<&I::SetFormatGSM>(12, u"SetFormatGSM", K::Method, {Opt(u"SampleRate", 8000)}),
            Member<&I::SetFormatMSADPCM>(13, u"SetFormatMSADPCM", K::Method,
                                         {Opt(u"SampleRate", 44100), Opt(u"Channels", 2)}),
            Member<&I::SetFormatIMAADPCM>(
                14, u"SetFormatIMAADPCM", K::Method,
                {Opt(u"SampleRate", 44100), Opt(u"Channels", 2), Opt(u"Platform", 1)}),
            Member<&I::SetFormatALAW>(15, u"SetFormatALAW", K::Method,
                                      {Opt(u"SampleRate", 8000), Opt(u"Channels", 1)}),
            Member<&I::SetFormatULAW>(16, u"SetFormatULAW", K::Method,
                                      {Opt(u"SampleRate", 8000), Opt(u"Channels", 1)}),
            Member<&I::SetFormatDSP>(17, u"SetFormatDSP", K::Method),
            Member<&I::SetFormatOggVorbis>(18, u"SetFormatOggVorbis", K::Method,
                                           {Opt(u"SampleRate", 44100), Opt(u"Channels", 2),
                                            Opt(u"Bitrate", 128), Opt(u"MinBitrate", 0),
                                            Opt(u"MaxBitrate", 0), Opt(u"Quality", -1)}),
            Member<&I::SetFormatG721>(19, u"SetFormatG721", K::Method, {Opt(u"SampleRate", 8000)}),
            Member<&I::SetFormatG723>(20, u"SetFormatG723", K::Method,
                                      {Opt(u"SampleRate", 8000), Opt(u"SampleSize", 3)}),
            Member<&I::SetFormatG726>(21, u"SetFormatG726", K::Method,
                                      {Opt(u"SampleRate", 8000), Opt(u"SampleSize", 4)}),
            Member<&I::SetFormatG729>(22, u"SetFormatG729", K::Method, {Opt(u"SampleRate", 8000)}),
            Member<&I::SetFormatVOX>(24, u"SetFormatVOX", K::Method, {Opt(u"SampleRate", 8000)}),
            Member<&I::SetFormatMP2>(
                25, u"SetFormatMP2", K::Method,
                {Opt(u"SampleRate", 44100), Opt(u"Bitrate", 128), Opt(u"Channels", 2)}),
            Member<&I::SetFormatMP3>(
                26, u"SetFormatMP3", K::Method,
                {Opt(u"SampleRate", 44100), Opt(u"Bitrate", 128), Opt(u"Channels", 2)}),
            Member<&I::SetFormatMP3Ex>(27, u"SetFormatMP3Ex", K::Method, {In(u"Format")}),
            Member<&I::SetFormatMPC>(
                28, u"SetFormatMPC", K::Method,
                {Opt(u"SampleRate", 44100), Opt(u"Channels", 2), Opt(u"Quality", 5.0)}),
            Member<&I::SetFormatAC3>(29, u"SetFormatAC3", K::Method,
                                     {Opt(u"SampleRate", 44100), Opt(u"Bitrate", 192),
                                      Opt(u"Channels", 2), Opt(u"ChannelsMask", 3)}),
            Member<&I::SetFormatAAC>(30, u"SetFormatAAC", K::Method, {In(u"Format")}),
            Member<&I::SetFormatAMR>(31, u"SetFormatAMR", K::Method,
                                     {Opt(u"SampleRate", 8000), Opt(u"Mode", 8)}),
            Member<&I::SetFormatAudio>(40, u"SetFormatAudio", K::Method, {In(u"Format")}),
            Member<&I::get_AudioInfo>(50, u"AudioInfo", K::PropertyGet),
            Member<&I::get_qtFormatEnabled>(55, u"qtFormatEnabled", K::PropertyGet),
            Member<&I::put_qtFormatEnabled>(55, u"qtFormatEnabled", K::PropertyPut),
            Member<&I::get_VariantTypeRangeMode>(60, u"VariantTypeRangeMode", K::PropertyGet),
            Member<&I::put_VariantTypeRangeMode>(60, u"VariantTypeRangeMode", K::PropertyPut),
            Member<&I::SetAddParam>(70, u"SetAddParam", K::Method,
                                    {In(u"ParamName"), In(u"ParamValue")}),
            Member<&I::GetAddParam>(71, u"GetAddParam", K::Method,
                                    {In(u"ParamName"), Retval(u"ParamValue")}),
        }};
}

// These are 13 getters without a single putter, so a late-bound client can read the values but
// finds nothing to assign to. Here the ids run from 1 to 13 without a gap, and each is one more
// than the member's position in the list.
InterfaceDesc DescribeAudioInfo() {
    using I = IAudioInfo;
    // The names SampleRate, Bitrate, Channels and others recur in the format interfaces under
    // different ids: SampleRate is 2 here, 30 in IAudioFormatMP3 and 3 in IAudioFormat. An id
    // therefore means something only together with the interface it was looked up in.
    return {&IID_IAudioInfo,
            u"IAudioInfo",
            u"IAudioInfo Interface",
            {
                Member<&I::get_ChannelsMask>(1, u"ChannelsMask", K::PropertyGet),
                Member<&I::get_SampleRate>(2, u"SampleRate", K::PropertyGet),
                Member<&I::get_Bitrate>(3, u"Bitrate", K::PropertyGet),
                Member<&I::get_Duration>(4, u"Duration", K::PropertyGet),
                Member<&I::get_Samples>(5, u"Samples", K::PropertyGet),
                Member<&I::get_Channels>(6, u"Channels", K::PropertyGet),
                Member<&I::get_SampleSize>(7, u"SampleSize", K::PropertyGet),
                Member<&I::get_FormatTag>(8, u"FormatTag", K::PropertyGet),
                Member<&I::get_FormatString>(9, u"FormatString", K::PropertyGet),
                Member<&I::get_BlockAlign>(10, u"BlockAlign", K::PropertyGet),
                Member<&I::get_CompressRate>(11, u"CompressRate", K::PropertyGet),
                Member<&I::get_Size>(12, u"Size", K::PropertyGet),
                Member<&I::get_Position>(13, u"Position", K::PropertyGet),
            }};
}

// A property with both accessors.
#define QV_PROPERTY(I, id, name, ...)                                                              \
    Member<&I::get_##name>(id, u## #name, K::PropertyGet, {}, __VA_ARGS__),                        \
        Member<&I::put_##name>(id, u## #name, K::PropertyPut, {}, __VA_ARGS__)

// Each QV_PROPERTY line expands to two entries with one id, getter first, so the 24 properties and
// GetAudioFormat make 49 functions in the type's attributes. The macro builds the published name
// from the same token as the accessors, which keeps Preset, get_Preset and put_Preset from
// drifting apart.
InterfaceDesc DescribeAudioFormatMP3() {
    using I = IAudioFormatMP3;
    // The last macro argument is the help text. WritingVBRHeader passes its own because the text
    // spells the name differently, with Vbr instead of VBR; the other properties pass nullptr. Id
    // 28 is not used, so the ids after HighPassWidth go on at 29.
    return {&IID_IAudioFormatMP3,
            u"IAudioFormatMP3",
            u"IAudioFormatMP3 Interface",
            {
                QV_PROPERTY(I, 5, Preset, nullptr),
                QV_PROPERTY(I, 6, AltPreset, nullptr),
                QV_PROPERTY(I, 10, VbrBitrate, nullptr),
                QV_PROPERTY(I, 11, VbrQuality, nullptr),
                QV_PROPERTY(I, 12, VbrCodingMethod, nullptr),
                QV_PROPERTY(I, 13, AbrBitrate, nullptr),
                QV_PROPERTY(I, 14, TypeStereo, nullptr),
                QV_PROPERTY(I, 15, EncoderQuality, nullptr),
                QV_PROPERTY(I, 16, WritingVBRHeader, u"property WritingVbrHeader"),
                QV_PROPERTY(I, 17, BitReservoir, nullptr),
                QV_PROPERTY(I, 18, BlockTypeControl, nullptr),
                QV_PROPERTY(I, 19, ShortBlocks, nullptr),
                QV_PROPERTY(I, 20, Emphasis, nullptr),
                QV_PROPERTY(I, 21, StrictISOCompliance, nullptr),
                QV_PROPERTY(I, 22, StrictlyEnforceMinBitrate, nullptr),
                QV_PROPERTY(I, 23, ATHControlMode, nullptr),
                QV_PROPERTY(I, 24, LowPassFrequency, nullptr),
                QV_PROPERTY(I, 25, HighPassFrequency, nullptr),
                QV_PROPERTY(I, 26, LowPassWidth, nullptr),
                QV_PROPERTY(I, 27, HighPassWidth, nullptr),
                QV_PROPERTY(I, 29, ErrorProtection, nullptr),
                QV_PROPERTY(I, 30, SampleRate, nullptr),
                QV_PROPERTY(I, 31, Channels, nullptr),
                QV_PROPERTY(I, 32, Bitrate, nullptr),
                Member<&I::GetAudioFormat>(40, u"GetAudioFormat", K::Method, {Retval(u"Format")}),
            }};
}

// Describes a wave format field by field, each one readable and writable, followed by three
// methods that fill it from a menu or a file. Eight properties give 16 entries, so with the
// methods the type reports 19 functions.
InterfaceDesc DescribeAudioFormat() {
    using I = IAudioFormat;
    // The three methods mark Result as Retval, so a late-bound caller gets it as the value of the
    // call and does not pass it. SetFromFile thus shows one parameter, FileName, although two are
    // listed.
    return {&IID_IAudioFormat,
            u"IAudioFormat",
            u"IAudioFormat Interface",
            {
                QV_PROPERTY(I, 1, FormatTag, nullptr),
                QV_PROPERTY(I, 2, Channels, nullptr),
                QV_PROPERTY(I, 3, SampleRate, nullptr),
                QV_PROPERTY(I, 4, BlockAlign, nullptr),
                QV_PROPERTY(I, 5, AvgBytesPerSec, nullptr),
                QV_PROPERTY(I, 6, SampleSize, nullptr),
                QV_PROPERTY(I, 7, ExtraDataSize, nullptr),
                QV_PROPERTY(I, 8, ExtraData, nullptr),
                Member<&I::SetFromQuickTimeMenu>(9, u"SetFromQuickTimeMenu", K::Method,
                                                 {Retval(u"Result")}),
                Member<&I::SetFromACMMenu>(10, u"SetFromACMMenu", K::Method, {Retval(u"Result")}),
                Member<&I::SetFromFile>(11, u"SetFromFile", K::Method,
                                        {In(u"FileName"), Retval(u"Result")}),
            }};
}

// Nine properties with both accessors and GetAudioFormat make 19 functions, the same number as
// IAudioFormat by coincidence only. The ids jump from 9 to 15 before GetAudioFormat.
InterfaceDesc DescribeAudioFormatAAC() {
    using I = IAudioFormatAAC;
    // The property with id 9 is published in lower case as type, because the macro takes the name
    // from the accessors get_type and put_type. Its help text is given by hand to show the
    // capitalised form.
    return {&IID_IAudioFormatAAC,
            u"IAudioFormatAAC",
            u"IAudioFormatAAC Interface",
            {
                QV_PROPERTY(I, 1, ChannelsMask, nullptr),
                QV_PROPERTY(I, 2, SampleRate, nullptr),
                QV_PROPERTY(I, 3, Channels, nullptr),
                QV_PROPERTY(I, 4, Bitrate, nullptr),
                QV_PROPERTY(I, 5, Quality, nullptr),
                QV_PROPERTY(I, 6, BandWidth, nullptr),
                QV_PROPERTY(I, 7, TNS, nullptr),
                QV_PROPERTY(I, 8, LFE, nullptr),
                QV_PROPERTY(I, 9, type, u"property Type"),
                Member<&I::GetAudioFormat>(15, u"GetAudioFormat", K::Method, {Retval(u"Format")}),
            }};
}

#undef QV_PROPERTY

} // namespace

// Builds the whole description on the first call and returns the same object ever after. C++ runs
// the initialisation of function-local statics once even when threads race to it, so callers need
// no lock. The type objects keep pointers and references into this data instead of copies, which
// works because it stays in place until the program or module shuts down.
const TypeLibDesc& QvTavlek3TypeLib() {
    // The interfaces have to be declared before the library, which stores their addresses. Statics
    // are also destroyed in reverse order, so the library goes first and never holds pointers to
    // interfaces that are already gone.
    static const InterfaceDesc tavlek3 = DescribeTavlek3();
    static const InterfaceDesc audioInfo = DescribeAudioInfo();
    static const InterfaceDesc mp3 = DescribeAudioFormatMP3();
    static const InterfaceDesc format = DescribeAudioFormat();
    static const InterfaceDesc aac = DescribeAudioFormatAAC();
    // The order of the lists fixes the type indexes: the interfaces take 0 to 4, then the classes
    // Tavlek3 and AudioInfo take 5 and 6. Each class names its default interface by IID, and that
    // interface must be in the list, or GetRefTypeOfImplType cannot resolve it. The three format
    // interfaces have no class here, so their types can be browsed but not created through this
    // library.
    static const TypeLibDesc library{
        &LIBID_QvTavlek3Lib,
        u"QvTavlek3Lib",
        u"QvTavlek 3.0 Type Library",
        1,
        0,
        0x409,
        {&tavlek3, &audioInfo, &mp3, &format, &aac},
        {
            {&CLSID_Tavlek3, u"Tavlek3", u"Tavlek3 Class", &IID_ITavlek3},
            {&CLSID_AudioInfo, u"AudioInfo", u"AudioInfo Class", &IID_IAudioInfo},
        }};
    return library;
}

// Searches only the five interfaces; a class id or an IID from elsewhere, IUnknown included, gives
// nullptr. The result points into the static description, so the caller must not free it.
const InterfaceDesc* FindInterfaceDesc(REFIID iid) {
    // IIDs are compared by value, since the caller's reference may be to another copy of the same
    // GUID.
    for (const InterfaceDesc* desc : QvTavlek3TypeLib().interfaces)
        if (IsEqualIID(*desc->iid, iid)) return desc;
    return nullptr;
}

} // namespace qvcom
