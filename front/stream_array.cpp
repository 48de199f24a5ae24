/*
 * Checks a caller's byte array for direct access and builds an output array in place. Start
 * reserves header room, Append copies payload behind it and grows the array when needed, and
 * Deliver writes the header and gives the array away. Append and Deliver fail without an array, so
 * Start must succeed first.
 */
#include "front/stream_array.h"

#include <algorithm>
#include <cstring>

bool StreamArray::Open(SAFEARRAY* array) {
    VARTYPE vt = VT_EMPTY;
    LONG lower = 0, upper = -1;
    if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &vt)) ||
        vt != VT_UI1 || array->cbElements != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        lower != 0 || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return false;
    m_size = array->rgsabound[0].cElements;
    m_data = static_cast<BYTE*>(array->pvData);
    // An empty array passes even with a null data pointer.
    return m_size == 0 || m_data != nullptr;
}

SAFEARRAY* CreateByteArray(ULONG count) {
    SAFEARRAYBOUND bound = {count, 0};
    return SafeArrayCreate(VT_UI1, 1, &bound);
}

namespace {
// The largest array a host can index with a LONG.
constexpr ULONGLONG kMaxArrayBytes = 0x7FFFFFFF;
} // namespace

bool OutputArray::Start(ULONG headerBytes, ULONG payloadBytes) {
    Drop();
    const ULONGLONG total = static_cast<ULONGLONG>(headerBytes) + payloadBytes;
    m_array = CreateByteArray(static_cast<ULONG>(std::min(total, kMaxArrayBytes)));
    m_headerRoom = headerBytes;
    m_payload = 0;
    return m_array != nullptr;
}

bool OutputArray::Resize(ULONGLONG elements) {
    if (!m_array || elements > kMaxArrayBytes) return false;
    SAFEARRAYBOUND bound = {static_cast<ULONG>(elements), 0};
    return SUCCEEDED(SafeArrayRedim(m_array, &bound));
}

bool OutputArray::Append(const BYTE* bytes, ULONG count) {
    if (!m_array) return false;
    if (count == 0) return true;
    const ULONGLONG need = static_cast<ULONGLONG>(m_headerRoom) + m_payload + count;
    // Spare room saves a reallocation on later appends: a need of 1000 bytes asks for 1250. If
    // that cannot be had, the exact need is tried.
    if (need > m_array->rgsabound[0].cElements &&
        !Resize(std::min(need + need / 4, kMaxArrayBytes)) && !Resize(need))
        return false;
    std::memcpy(static_cast<BYTE*>(m_array->pvData) + m_headerRoom + m_payload, bytes, count);
    m_payload += count;
    return true;
}

SAFEARRAY* OutputArray::Deliver(const BYTE* header, ULONG headerBytes) {
    if (!m_array) return nullptr;
    const ULONGLONG total = static_cast<ULONGLONG>(headerBytes) + m_payload;
    // A header larger than the room first makes space behind it.
    if (total > m_array->rgsabound[0].cElements && !Resize(total)) return nullptr;
    auto* data = static_cast<BYTE*>(m_array->pvData);
    // The payload must move before the header is copied, or a longer header would overwrite its
    // start: with room 18 and a header of 40 it shifts up 22 bytes. The ranges can overlap, hence
    // memmove.
    if (headerBytes != m_headerRoom && m_payload)
        std::memmove(data + headerBytes, data + m_headerRoom, m_payload);
    std::memcpy(data, header, headerBytes);
    if (total < m_array->rgsabound[0].cElements) Resize(total); // shrinking cannot fail
    SAFEARRAY* out = m_array;
    // The caller owns the array from here, so Drop must no longer find it.
    m_array = nullptr;
    m_payload = 0;
    return out;
}

void OutputArray::Drop() {
    SafeArrayDestroy(m_array);
    m_array = nullptr;
    m_payload = 0;
}
