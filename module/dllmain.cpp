#include <windows.h>
STDAPI DllCanUnloadNow() {
    return S_OK;
}
STDAPI DllGetClassObject(REFCLSID, REFIID, LPVOID* out) {
    if (out) *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}
STDAPI DllRegisterServer() {
    return E_NOTIMPL;
}
STDAPI DllUnregisterServer() {
    return E_NOTIMPL;
}
