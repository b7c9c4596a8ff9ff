#pragma once
// Host files that outside input names (a settings file, a run log, an output
// file given on a command line). Only a regular file is read: the open never
// waits, so a FIFO or a device in its place cannot hold the reader. Output goes
// to a new temporary beside the target and replaces it only when complete.

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace platform {

enum class FileRefusal {
    None,
    Missing,     // nothing there (or a folder on the way is missing)
    NotRegular,  // a folder, FIFO, socket or device
    TooLarge,    // more bytes than the caller accepts
    Failed,      // open, read or write failed; the last error says why
};

// A few words for a message: "not a regular file", "larger than 1048576 bytes", ...
std::string RefusalText(FileRefusal refusal, uint64_t maxBytes = 0);

struct RegularFileBytes {
    FileRefusal refusal = FileRefusal::None;
    std::string bytes;  // the whole file when refusal is None
};

// Reads a regular file of at most maxBytes; anything else is refused unread.
RegularFileBytes ReadRegularHostFile(const std::string& hostPath, uint64_t maxBytes);

// True when both paths (links followed) name one existing file.
bool IsSameHostFile(const std::string& a, const std::string& b);

// An input stream over one regular host file; owns its descriptor.
class CRegularFileReader : public std::istream {
public:
    CRegularFileReader();
    ~CRegularFileReader() override;
    FileRefusal Open(const std::string& hostPath);
    uint64_t Size() const { return m_size; }

private:
    class Buffer;
    std::unique_ptr<Buffer> m_buffer;
    uint64_t m_size = 0;
};

// An output stream to a temporary beside a regular file (made when missing).
// Commit renames it over the file, through a link to the link's target, with
// the old file's mode; destroying it uncommitted removes the temporary, so a
// failed run leaves the old file whole.
class CReplacingFileWriter : public std::ostream {
public:
    CReplacingFileWriter();
    ~CReplacingFileWriter() override;
    // NotRegular when the target exists but is not a regular file.
    FileRefusal Open(const std::string& hostPath);
    // Flushes, syncs and renames; false (last error set) when any write failed.
    bool Commit();

private:
    void Discard();

    class Buffer;
    std::unique_ptr<Buffer> m_buffer;
    std::string m_target;  // the file replaced (a link's target)
    std::string m_temp;    // empty once committed or discarded
};

}  // namespace platform
