// Input format tags and the decoder types that serve them.
#pragma once

#include <windows.h>

// The decoder type for an input header's format tag; tags without an entry go to the
// system codec path (type 1).
LONG DecoderTypeForTag(WORD tag);
