// MP3 and AAC output formats set from format objects, and SetFormatAudio, which takes any of
// the format component's objects.
#include "front/tavlek3.h"

STDMETHODIMP CTavlek3::SetFormatMP3(LONG, LONG, LONG) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatMP3Ex(IAudioFormatMP3*) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatAAC(IAudioFormatAAC*) {
    return E_NOTIMPL;
}
STDMETHODIMP CTavlek3::SetFormatAudio(IUnknown*) {
    return E_NOTIMPL;
}
