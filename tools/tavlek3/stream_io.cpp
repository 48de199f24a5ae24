/*
 * Reads and writes files, pipes and the standard streams through POSIX descriptors. Input can be
 * put back with Unread, and Read serves those bytes before it turns to the descriptor. Output
 * collects in a buffer until Write overflows it or Flush, Patch or Close empties it, so Close has
 * to be called to keep the last bytes. Failures return false with a message in error.
 */
#include "stream_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kWriteBuffer = 256 * 1024;

// Uses errno, so it has to run before another call can change it.
std::string Reason(const std::string& name, const char* what) {
    return name + ": " + what + ": " + std::strerror(errno);
}

} // namespace

InputFile::~InputFile() {
    if (m_fd > 0) close(m_fd);
}

bool InputFile::Open(const std::string& path, std::string& error) {
    if (path == "-") {
        m_fd = 0;
        m_name = "standard input";
    } else {
        m_name = path;
        m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) {
            error = Reason(path, "cannot open");
            return false;
        }
    }
    struct stat info {};
    if (fstat(m_fd, &info) != 0) {
        error = Reason(m_name, "cannot read");
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = m_name + ": is a directory, not an audio file";
        return false;
    }
    m_device = info.st_dev;
    m_inode = info.st_ino;
    if (S_ISREG(info.st_mode)) {
        m_size = static_cast<uint64_t>(info.st_size);
        // Standard input redirected from a file may already be partly read, so the offset starts
        // where it stands.
        off_t at = lseek(m_fd, 0, SEEK_CUR);
        m_seekable = at >= 0;
        m_offset = at > 0 ? static_cast<uint64_t>(at) : 0;
    }
    return true;
}

// Device and inode match through links and other spellings of the path; a path that does not exist
// is not the same file.
bool InputFile::SameFileAs(const std::string& path) const {
    struct stat info {};
    return m_fd >= 0 && stat(path.c_str(), &info) == 0 && info.st_dev == m_device &&
           info.st_ino == m_inode;
}

// Adds to got, which Read may have partly filled from pending bytes: 10 pending of 100 wanted
// leaves 90 to read. Reaching the end is a success with got below n.
bool InputFile::ReadRaw(BYTE* to, size_t n, size_t& got, std::string& error) {
    while (got < n) {
        ssize_t r = read(m_fd, to + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error = Reason(m_name, "cannot read");
            return false;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
        m_offset += static_cast<uint64_t>(r);
    }
    return true;
}

bool InputFile::Read(BYTE* to, size_t n, size_t& got, std::string& error) {
    got = 0;
    if (m_pendingPos < m_pending.size()) {
        got = std::min(n, m_pending.size() - m_pendingPos);
        std::memcpy(to, m_pending.data() + m_pendingPos, got);
        m_pendingPos += got;
        if (m_pendingPos == m_pending.size()) {
            m_pending.clear();
            m_pendingPos = 0;
        }
    }
    return ReadRaw(to, n, got, error);
}

// Consumed bytes are dropped first, then the new ones go in front of the rest: 6 pending with 4
// consumed and 3 put back leave 5.
void InputFile::Unread(const BYTE* bytes, size_t n) {
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<ptrdiff_t>(m_pendingPos));
    m_pending.insert(m_pending.begin(), bytes, bytes + n);
    m_pendingPos = 0;
}

// Succeeds even when the input ends early; the next Read then gets 0 bytes.
bool InputFile::Skip(uint64_t n, std::string& error) {
    if (m_seekable) return SeekTo(Offset() + n, error);
    BYTE scratch[64 * 1024];
    while (n > 0) {
        size_t got = 0;
        if (!Read(scratch, static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch)), got, error))
            return false;
        if (got == 0) break;
        n -= got;
    }
    return true;
}

bool InputFile::SeekTo(uint64_t offset, std::string& error) {
    if (!m_seekable || offset > static_cast<uint64_t>(INT64_MAX) ||
        lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        error = m_name + ": cannot seek";
        return false;
    }
    m_offset = offset;
    // Pending bytes belong to the old position.
    m_pending.clear();
    m_pendingPos = 0;
    return true;
}

OutputFile::~OutputFile() {
    if (m_fd > 1) close(m_fd);
}

bool OutputFile::Open(const std::string& path, std::string& error) {
    if (path == "-") {
        m_fd = 1;
        m_name = "standard output";
    } else {
        m_name = m_path = path;
        m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            error = Reason(path, "cannot create");
            return false;
        }
    }
    struct stat info {};
    if (fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode)) {
        m_created = m_fd != 1;
        // Patch offsets count from the start of the file, so output that begins further in is
        // treated as not seekable.
        m_seekable = lseek(m_fd, 0, SEEK_CUR) == 0;
    }
    m_buffer.reserve(kWriteBuffer);
    return true;
}

bool OutputFile::WriteAll(const BYTE* bytes, size_t n, std::string& error) {
    while (n > 0) {
        ssize_t w = write(m_fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            error = Reason(m_name, "cannot write");
            return false;
        }
        bytes += w;
        n -= static_cast<size_t>(w);
        m_written += static_cast<uint64_t>(w);
    }
    return true;
}

bool OutputFile::Flush(std::string& error) {
    bool ok = WriteAll(m_buffer.data(), m_buffer.size(), error);
    m_buffer.clear();
    return ok;
}

bool OutputFile::Write(const BYTE* bytes, size_t n, std::string& error) {
    // With 200 KiB buffered, another 100 KiB flushes first and then waits in the buffer; 300 KiB
    // would go straight to the descriptor.
    if (m_buffer.size() + n <= kWriteBuffer) {
        m_buffer.insert(m_buffer.end(), bytes, bytes + n);
        return true;
    }
    return Flush(error) && (n < kWriteBuffer ? (m_buffer.assign(bytes, bytes + n), true)
                                             : WriteAll(bytes, n, error));
}

bool OutputFile::Patch(uint64_t offset, const BYTE* bytes, size_t n, std::string& error) {
    // The bytes to patch may still be in the buffer, and writing them later would undo the patch.
    // pwrite leaves the write position alone, so output can go on at the end.
    if (!Flush(error)) return false;
    if (!m_seekable ||
        pwrite(m_fd, bytes, n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) {
        error = Reason(m_name, "cannot update the header");
        return false;
    }
    return true;
}

bool OutputFile::Close(std::string& error) {
    bool ok = Flush(error);
    if (m_fd > 1) {
        // close can report a late write error; an earlier one from Flush is kept.
        if (close(m_fd) != 0 && ok) {
            error = Reason(m_name, "cannot write");
            ok = false;
        }
        m_fd = -1;
    }
    return ok;
}

void OutputFile::Discard() {
    m_buffer.clear();
    if (m_fd > 1) close(m_fd);
    m_fd = -1;
    // The mark outlives Close, so a finished file can still be removed; standard output and
    // devices never get it.
    if (m_created) unlink(m_path.c_str());
    m_created = false;
}
