#include "front/errors.h"

#include <ole2.h>
#include <registry.h>
#include <sys/stat.h>

#include <mutex>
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

// The registry file as it stands: which file, its owner and mode, its size and when it last
// changed (a missing file has none). Any save renames a new file into place, so a change of
// content shows as a change here without reading the file.
struct RegistryFile {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    mode_t mode = 0;
    off_t size = 0;
    long long modifiedSeconds = 0, modifiedNanoseconds = 0;
    long long changedSeconds = 0, changedNanoseconds = 0;
    bool operator==(const RegistryFile&) const = default;
};

RegistryFile ReadRegistryFile(const std::string& path) {
    RegistryFile file;
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) return file;
    file.exists = true;
    file.device = info.st_dev;
    file.inode = info.st_ino;
    file.owner = info.st_uid;
    file.mode = info.st_mode;
    file.size = info.st_size;
    file.modifiedSeconds = info.st_mtim.tv_sec;
    file.modifiedNanoseconds = info.st_mtim.tv_nsec;
    file.changedSeconds = info.st_ctim.tv_sec;
    file.changedNanoseconds = info.st_ctim.tv_nsec;
    return file;
}

// The source is the ProgID registered for the class; an unregistered module still names the
// ProgID its registration would write. Looking it up reads and parses the whole registry, which
// a stream refused array after array would pay on every call, so the answer is kept for as long
// as the registry file stays the same.
std::u16string ErrorSource() {
    static std::mutex mutex;
    static bool known = false;
    static RegistryFile seen;
    static std::u16string source;
    RegistryFile now = ReadRegistryFile(qvreg::RegistryPath());
    std::lock_guard<std::mutex> lock(mutex);
    if (known && now == seen) return source;
    LPOLESTR progId = nullptr;
    if (SUCCEEDED(ProgIDFromCLSID(CLSID_Tavlek3, &progId)) && progId) {
        source = progId;
        CoTaskMemFree(progId);
    } else {
        source = kTavlek3VersionedProgId;
    }
    known = true;
    seen = std::move(now);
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
