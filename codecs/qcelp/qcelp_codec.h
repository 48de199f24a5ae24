// CQcelpCodec: QCELP 13K speech packets to 8000 Hz mono 16-bit PCM through the decoder library
// libNurv.so, loaded at run time from the module's folder or else the installed library folder.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct NurvDecoder;

namespace QCELP_CODEC {

class CQcelpCodec {
public:
    // Looks for the library where the module is installed.
    CQcelpCodec();
    // Looks for it at these paths, in order.
    explicit CQcelpCodec(const std::vector<std::string>& candidates);
    virtual ~CQcelpCodec();
    CQcelpCodec(const CQcelpCodec&) = delete;
    CQcelpCodec& operator=(const CQcelpCodec&) = delete;

    bool InitDecoder();
    // Decodes the whole packets of `count` bytes that fit in the output, as many as reach
    // `mostBytes` of PCM (one at least, and no more than 4 MiB); *out is a process-heap block
    // the caller frees. Returns the input bytes consumed.
    ULONG Decode(BYTE* input, BYTE** out, ULONG count, ULONG* outBytes,
                 ULONG mostBytes = 0xFFFFFFFF);

    // Where the library is looked for: the module's own folder, then the installed one.
    static std::vector<std::string> LibraryCandidates();

private:
    void Load(const std::vector<std::string>& candidates);

    void* m_module = nullptr;
    NurvDecoder* m_object = nullptr;
};

} // namespace QCELP_CODEC
