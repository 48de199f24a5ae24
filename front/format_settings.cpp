// Output format settings: each method stores its format's settings in the encoder
// dispatcher, where InitConverter finds them.
#include "front/tavlek3.h"

#include <algorithm>

STDMETHODIMP CTavlek3::SetFormatGSM(LONG) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatMSADPCM(LONG, LONG) {
    return E_NOTIMPL;
}
// The sample coders take one or two channels; more are stored as two.
STDMETHODIMP CTavlek3::SetFormatIMAADPCM(LONG SampleRate, LONG Channels, LONG Platform) {
    m_compress.SetFormatIMAADPCM(SampleRate, std::min<LONG>(Channels, 2), 4, Platform);
    CopyFormatString();
    return S_OK;
}
STDMETHODIMP CTavlek3::SetFormatALAW(LONG SampleRate, LONG Channels) {
    m_compress.SetFormatALAW(SampleRate, std::min<LONG>(Channels, 2));
    CopyFormatString();
    return S_OK;
}
STDMETHODIMP CTavlek3::SetFormatULAW(LONG SampleRate, LONG Channels) {
    m_compress.SetFormatULAW(SampleRate, std::min<LONG>(Channels, 2));
    CopyFormatString();
    return S_OK;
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
STDMETHODIMP CTavlek3::SetFormatVOX(LONG SampleRate) {
    m_compress.SetFormatVOX(SampleRate);
    CopyFormatString();
    return S_OK;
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
