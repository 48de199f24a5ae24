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

// The output array of one conversion call, built while its payload is encoded: room for the
// header first, then the payload as it is appended (the array grows to fit). Deliver puts the
// header in front and cuts the array to its size, so the call holds its output only once.
class OutputArray {
public:
    OutputArray() = default;
    ~OutputArray() { Drop(); }
    OutputArray(const OutputArray&) = delete;
    OutputArray& operator=(const OutputArray&) = delete;

    // A fresh array with room for a header of `headerBytes` and `payloadBytes` of payload.
    bool Start(ULONG headerBytes, ULONG payloadBytes);
    // False when memory is short or the array would pass the size an array can have.
    bool Append(const BYTE* bytes, ULONG count);
    ULONG PayloadBytes() const { return m_payload; }
    // The array of `header` (of any size) and the payload, handed to the caller; null when
    // memory is short.
    SAFEARRAY* Deliver(const BYTE* header, ULONG headerBytes);
    void Drop();

private:
    bool Resize(ULONGLONG elements);

    SAFEARRAY* m_array = nullptr;
    ULONG m_headerRoom = 0;
    ULONG m_payload = 0;
};
