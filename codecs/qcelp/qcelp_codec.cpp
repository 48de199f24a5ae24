#include "codecs/qcelp/qcelp_codec.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "codecs/qcelp/nurv/nurv.h"
#include "engine/coder_calls.h"
#include "pcm/heap_block.h"

namespace QCELP_CODEC {

namespace {

constexpr const char* kLibrary = "libNurv.so";
// The largest output a byte of input can give: a one-byte blank packet's 160 samples.
constexpr ULONG kMaxOutputPerByte = 2 * kNurvSamplesPerPacket;
constexpr ULONG kMaxOutputBytes = 1u << 22;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

std::vector<std::string> CQcelpCodec::LibraryCandidates() {
    std::vector<std::string> paths;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&CQcelpCodec::LibraryCandidates), &info) && info.dli_fname)
        paths.push_back(FolderOf(info.dli_fname) + "/" + kLibrary);
#ifdef QV_LIBRARY_DIR
    paths.push_back(std::string(QV_LIBRARY_DIR) + "/" + kLibrary);
#endif
    return paths;
}

CQcelpCodec::CQcelpCodec() : CQcelpCodec(LibraryCandidates()) {}

CQcelpCodec::CQcelpCodec(const std::vector<std::string>& candidates) {
    Load(candidates);
    InitDecoder();
}

void CQcelpCodec::Load(const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates) {
        // Kept mapped after the last close: the decoder library holds libavcodec, which is
        // not made to be unloaded and loaded again in one process.
        m_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (m_module) break;
    }
    if (!m_module) return;
    auto init = reinterpret_cast<NurvInitFunction>(dlsym(m_module, "Init"));
    if (init) m_object = init(&kNurvIdLibrary, &kNurvIdDecoder);
}

CQcelpCodec::~CQcelpCodec() {
    if (m_object) m_object->base->Release(m_object);
    if (m_module) dlclose(m_module);
}

bool CQcelpCodec::InitDecoder() {
    if (!m_object) return false;
    uint8_t coded[kNurvCodedRecordBytes] = {};
    uint8_t pcm[kNurvPcmRecordBytes] = {};
    std::memcpy(coded, &kNurvIdDecoder, 16);
    std::memcpy(coded + 16, &kNurvIdQcelp, 16);
    std::memcpy(coded + 32, &kNurvIdLibrary, 16);
    std::memcpy(pcm, &kNurvIdDecoder, 16);
    std::memcpy(pcm + 16, &kNurvIdPcm, 16);
    const int32_t rate = 8000, bits = 16;
    std::memcpy(pcm + 60, &rate, 4);
    std::memcpy(pcm + 64, &bits, 4);
    m_object->ops->Open(m_object, &kNurvIdQcelp, 0);
    m_object->ops->SetFormats(m_object, coded, pcm);
    m_object->ops->Start(m_object);
    return true;
}

ULONG CQcelpCodec::Decode(BYTE* input, BYTE** out, ULONG count, ULONG* outBytes, ULONG mostBytes) {
    *outBytes = 0;
    *out = nullptr;
    if (!m_object || count == 0) return 0;
    // Packets differ in size, so the block is sized for the worst case of these bytes (and
    // bounded, in whole packets); the decoder stops after the packets that fit and the rest
    // comes back.
    const ULONG most = std::min<ULONG>(FramesForBudget(mostBytes, kMaxOutputPerByte),
                                       kMaxOutputBytes / kMaxOutputPerByte);
    const ULONG bytes = std::min(count, most) * kMaxOutputPerByte;
    *out = PCM_CODEC::HeapBlock(SIZE_T{bytes} + 1024);
    long consumed = 0;
    const long samples =
        m_object->ops->Decode(m_object, reinterpret_cast<int16_t*>(*out), input,
                              static_cast<long>(count), static_cast<long>(bytes / 2), &consumed);
    *outBytes = samples > 0 ? static_cast<ULONG>(samples) * 2 : 0;
    return consumed > 0 ? static_cast<ULONG>(consumed) : 0;
}

} // namespace QCELP_CODEC
