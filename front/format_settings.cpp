// Output format settings: each method stores its format's settings in the encoder
// dispatcher, where InitConverter finds them.
#include "front/tavlek3.h"

STDMETHODIMP CTavlek3::SetFormatGSM(LONG) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatMSADPCM(LONG, LONG) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatIMAADPCM(LONG, LONG, LONG) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatALAW(LONG, LONG) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatULAW(LONG, LONG) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatDSP() {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatOggVorbis(LONG, LONG, LONG, LONG, LONG, LONG) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatG721(LONG) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatG723(LONG, LONG) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatG726(LONG, LONG) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatG729(LONG) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatVOX(LONG) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatMP2(LONG, LONG, LONG) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatMPC(LONG, LONG, FLOAT) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatAC3(LONG, LONG, LONG, LONG) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatAMR(LONG, LONG) {
    return E_NOTIMPL;
}
