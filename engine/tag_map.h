// The one table of wave-format tags and the codec types that serve them, read both ways: a
// tag to its decoder type (input headers), a tag to the encoder type that takes a host-given
// record of it (SetFormatAudio), and a type to the tag its output header carries.
#pragma once

#include <windows.h>

// The decoder type for an input header's format tag; tags without an entry go to the
// system codec path (type 1).
LONG DecoderTypeForTag(WORD tag);
// The built-in encoder type for a system-codec record's tag; type 1 when none serves it.
LONG EncoderTypeForTag(WORD tag);
// The tag that heads the output of encoder type `type`; 0 when the type has none.
WORD TagForEncoderType(LONG type);
