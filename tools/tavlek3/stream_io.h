// Files and standard streams in pieces: the host never holds more of a stream than one piece.
// "-" names standard input or standard output.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Refuses a directory or anything else that is not a stream of bytes.
    bool Open(const std::string& path, std::string& error);
    const std::string& Name() const { return m_name; }
    bool IsStandardInput() const { return m_fd == 0; }

    // Fills `to` up to `n` bytes; fewer only at the end of the stream.
    bool Read(BYTE* to, size_t n, size_t& got, std::string& error);
    bool Skip(uint64_t n, std::string& error); // seeks where it can, reads over elsewhere
    // Puts bytes read by Read back in front of the stream.
    void Unread(const BYTE* bytes, size_t n);

    bool Seekable() const { return m_seekable; }
    uint64_t Offset() const { return m_offset - (m_pending.size() - m_pendingPos); }
    bool SeekTo(uint64_t offset, std::string& error);
    // The file's size when it is a regular file, else UINT64_MAX.
    uint64_t Size() const { return m_size; }
    // Device and inode, to tell whether two names are one file.
    bool SameFileAs(const std::string& path) const;

private:
    bool ReadRaw(BYTE* to, size_t n, size_t& got, std::string& error);

    int m_fd = -1;
    std::string m_name;
    bool m_seekable = false;
    uint64_t m_size = UINT64_MAX;
    uint64_t m_offset = 0; // of the descriptor
    unsigned long long m_device = 0, m_inode = 0;
    std::vector<BYTE> m_pending;
    size_t m_pendingPos = 0;
};

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    bool Open(const std::string& path, std::string& error);
    const std::string& Path() const { return m_path; }
    bool Seekable() const { return m_seekable; }

    // Buffered: small outputs of small pieces become few system calls.
    bool Write(const BYTE* bytes, size_t n, std::string& error);
    uint64_t Offset() const { return m_written + m_buffer.size(); }
    // Writes at a place already written (header fields that wait for the final sizes).
    bool Patch(uint64_t offset, const BYTE* bytes, size_t n, std::string& error);
    bool Close(std::string& error);
    // Closes and deletes a file this object created, after a failed conversion.
    void Discard();

private:
    bool Flush(std::string& error);
    bool WriteAll(const BYTE* bytes, size_t n, std::string& error);

    int m_fd = -1;
    std::string m_name, m_path;
    bool m_seekable = false;
    bool m_created = false;
    uint64_t m_written = 0;
    std::vector<BYTE> m_buffer;
};
