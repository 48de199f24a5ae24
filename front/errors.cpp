#include "front/errors.h"

#include <ole2.h>

#include <new>
#include <string>

#include "QvTavlek3.h"
#include "module/registration_names.h"

const char16_t* ErrorText(HRESULT code) {
    switch (code) {
    case kMemoryError:
        return u"Memory error.";
    case kFileFormatError:
        return u"File format error.";
    case kAudioFormatUnsupported:
        return u"Audio format unsupported.";
    case kInvalidArgument:
        return u"Invalid argument.";
    case kControlNotInstalled:
        return u"Control not installed.";
    default:
        return nullptr;
    }
}

namespace {

// The source is the ProgID registered for the class; an unregistered module still names the
// ProgID its registration would write. Activation keeps the parsed registry while its store
// reads the same, so a stream refused array after array does not parse it on every call.
std::u16string ErrorSource() {
    LPOLESTR progId = nullptr;
    if (FAILED(ProgIDFromCLSID(CLSID_Tavlek3, &progId)) || !progId) return kTavlek3VersionedProgId;
    std::u16string source = progId;
    CoTaskMemFree(progId);
    return source;
}

} // namespace

HRESULT ReportError(HRESULT code) {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) return code;
    create->SetGUID(IID_ITavlek3);
    const std::u16string source = ErrorSource();
    create->SetSource(const_cast<LPOLESTR>(source.c_str()));
    create->SetDescription(const_cast<LPOLESTR>(ErrorText(code)));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
    return code;
}

HRESULT CaughtErrorCode() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return kMemoryError;
    } catch (...) {
        return kAudioFormatUnsupported;
    }
}
