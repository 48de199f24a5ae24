// Names under which the module registers its classes.
#pragma once

// CurVer under the version-independent ProgID holds this text. Removal goes by name, so changing
// it strands keys registered under the old one.
inline constexpr char16_t kTavlek3VersionedProgId[] = u"QvTavlek3.Tavlek3.1";
inline constexpr char16_t kTavlek3ProgId[] = u"QvTavlek3.Tavlek3";
inline constexpr char16_t kTavlek3ClassName[] = u"Tavlek3 Class";
inline constexpr char16_t kAudioInfoVersionedProgId[] = u"QvTavlek3.AudioInfo.1";
inline constexpr char16_t kAudioInfoProgId[] = u"QvTavlek3.AudioInfo";
inline constexpr char16_t kAudioInfoClassName[] = u"AudioInfo Class";
