// The example host's RIFF WAVE reader on arbitrary bytes: it either refuses the file or hands
// on a wave-format header whose extra-byte count agrees with its length, and a payload read
// in pieces ends where the file or the data chunk does.
#include "riff.h"
#include "stream_io.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("wave", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    InputFile in;
    std::string error;
    if (in.Open("/proc/self/fd/" + std::to_string(fd), error)) {
        WaveHeader wave;
        if (ReadWaveHeader(in, wave, error)) {
            const auto& f = wave.format;
            if (f.size() < 18 || f.size() > 180 || size_t(f[16] | f[17] << 8) != f.size() - 18)
                std::abort();
            uint64_t left = wave.dataBytes, read = 0;
            BYTE piece[4096];
            for (size_t got = 1; got && left; left -= left == kToTheEnd ? 0 : got) {
                if (!in.Read(piece, static_cast<size_t>(std::min<uint64_t>(sizeof piece, left)),
                             got, error))
                    std::abort();
                read += got;
            }
            if (read > size) std::abort();
        }
    }
    close(fd);
    return 0;
}
