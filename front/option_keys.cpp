// Option keys: named settings a host passes with SetAddParam and facts it reads back with
// GetAddParam.
#include "front/tavlek3.h"

STDMETHODIMP CTavlek3::SetAddParam(BSTR, VARIANT) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::GetAddParam(BSTR, VARIANT* pVal) {
    if (pVal) VariantInit(pVal);
    return E_NOTIMPL;
}
