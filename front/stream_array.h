// Stream arrays: one-dimensional OLE Automation byte arrays with lower bound 0.
#pragma once

#include <windows.h>
#include <ole2.h>

// A checked view of a host's stream array.
class StreamArray {
public:
    // False for a null array or one that is not a one-dimensional VT_UI1 array with lower
    // bound 0.
    bool Open(SAFEARRAY* array);
    BYTE* Data() const { return m_data; }
    ULONG Size() const { return m_size; }

private:
    BYTE* m_data = nullptr;
    ULONG m_size = 0;
};

// A VT_UI1 vector of `count` elements with lower bound 0; null when memory is short.
SAFEARRAY* CreateByteArray(ULONG count);
