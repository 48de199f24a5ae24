/*
 * Admits a host's SAFEARRAY only when it is a flat byte vector, so that its size and data pointer
 * can be read directly, and makes such vectors for output. An empty array passes even without
 * data.
 */
#include "front/stream_array.h"

bool StreamArray::Open(SAFEARRAY* array) {
    VARTYPE vt = VT_EMPTY;
    LONG lower = 0, upper = -1;
    if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &vt)) ||
        vt != VT_UI1 || array->cbElements != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        lower != 0 || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return false;
    m_size = array->rgsabound[0].cElements;
    m_data = static_cast<BYTE*>(array->pvData);
    return m_size == 0 || m_data != nullptr;
}

SAFEARRAY* CreateByteArray(ULONG count) {
    SAFEARRAYBOUND bound = {count, 0};
    return SafeArrayCreate(VT_UI1, 1, &bound);
}
