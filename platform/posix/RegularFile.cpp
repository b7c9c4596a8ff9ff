/*
 * Reads and replaces host files while refusing everything that is not a regular file, such as
 * devices, pipes and folders. Reading goes through OpenRegular, either into one string with a size
 * limit or as an istream over a descriptor. Writing is an ostream onto a temporary beside the
 * target: Open creates it, Commit syncs it and renames it over the target, and Discard removes it.
 * Until Commit succeeds the old file stays as it was, and a writer destroyed without Commit leaves
 * no change.
 */
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <streambuf>
#include <vector>

#include "platform/Errors.h"

namespace platform {

namespace {

constexpr size_t kBufferSize = 65536;
std::atomic<unsigned> g_tempCounter{0};  // temporaries of one process never share a name

FileRefusal FailureFromErrno() {
    // Saved first, because the call below may itself change errno.
    const int err = errno;
    SetLastErrorFromErrno();
    // ENOTDIR means that a part of the path is a file, so the name cannot exist either.
    return (err == ENOENT || err == ENOTDIR) ? FileRefusal::Missing : FileRefusal::Failed;
}

FileRefusal NotRegular() {
    SetLastError(ERROR_ACCESS_DENIED);
    return FileRefusal::NotRegular;
}

// Checks the name first, so that a device is never even opened, then checks
// what was opened, in case the name changed in between.
FileRefusal OpenRegular(const std::string& hostPath, int* fd, struct stat* st) {
    if (::stat(hostPath.c_str(), st) != 0) {
        return FailureFromErrno();
    }
    if (!S_ISREG(st->st_mode)) {
        return NotRegular();
    }
    *fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (*fd < 0) {
        return FailureFromErrno();
    }
    // The second check refills st from the descriptor, so callers see the size of the file really
    // opened. O_NONBLOCK above keeps a pipe swapped in after the first check from blocking the
    // open.
    if (::fstat(*fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(*fd);
        *fd = -1;
        return NotRegular();
    }
    return FileRefusal::None;
}

// Returns the bytes read, 0 at the end of the file, or -1 with the last error set. An interrupted
// read is repeated.
ssize_t ReadSome(int fd, char* data, size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        SetLastErrorFromErrno();
    }
    return n;
}

// Goes on after a short write: if 60 of 100 bytes are taken, the next round offers the other 40.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that takes nothing counts as a full disk; trying again could loop forever.
            SetLastError(n == 0 ? ERROR_DISK_FULL : ErrorFromErrno(errno));
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Gives "." for "a", "/" for "/a" and "/x" for "/x/a".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A link is replaced through: the file written is what it points at.
std::string ThroughLinks(const std::string& hostPath) {
    char resolved[PATH_MAX];
    if (::realpath(hostPath.c_str(), resolved) != nullptr) {
        return resolved;
    }
    return hostPath;  // missing, or a link to nothing: the name itself becomes the file
}

}  // namespace

RegularFileBytes ReadRegularHostFile(const std::string& hostPath, uint64_t maxBytes) {
    RegularFileBytes result;
    int fd = -1;
    struct stat st {};
    result.refusal = OpenRegular(hostPath, &fd, &st);
    if (result.refusal != FileRefusal::None) {
        return result;
    }
    // Refuses by the reported size before reading anything.
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        result.refusal = FileRefusal::TooLarge;
        return result;
    }
    // The size may change while reading (or be 0 for a generated file): the
    // limit holds for what is actually read.
    std::vector<char> buffer(kBufferSize);
    for (;;) {
        const ssize_t n = ReadSome(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            result.refusal = n < 0 ? FileRefusal::Failed : FileRefusal::None;
            break;
        }
        // Checked before appending, so the result never grows past the limit. With a limit of
        // 100000, reads of 65536 and 40000 bytes would make 105536, and the second is refused.
        if (result.bytes.size() + static_cast<size_t>(n) > maxBytes) {
            result.refusal = FileRefusal::TooLarge;
            break;
        }
        result.bytes.append(buffer.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    // A refused read hands out no partial contents.
    if (result.refusal != FileRefusal::None) {
        result.bytes.clear();
    }
    return result;
}

// Device and inode together identify a file, so two links to it compare equal. If either name
// cannot be examined the answer is false.
bool IsSameHostFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// ---- Reading

class CRegularFileReader::Buffer : public std::streambuf {
public:
    // Takes over the descriptor; the destructor closes it.
    explicit Buffer(int fd) : m_fd(fd), m_data(kBufferSize) {}
    ~Buffer() override { ::close(m_fd); }

protected:
    int_type underflow() override {
        const ssize_t n = ReadSome(m_fd, m_data.data(), m_data.size());
        if (n <= 0) {
            return traits_type::eof();
        }
        setg(m_data.data(), m_data.data(), m_data.data() + n);
        // to_int_type keeps a byte of 0xFF apart from the end-of-file value.
        return traits_type::to_int_type(m_data[0]);
    }

private:
    int m_fd;  // owned
    std::vector<char> m_data;
};

// With no buffer attached, every read fails until Open succeeds.
CRegularFileReader::CRegularFileReader() : std::istream(nullptr) {
    setstate(std::ios::badbit);
}

// Defined here because destroying m_buffer needs the complete Buffer type.
CRegularFileReader::~CRegularFileReader() = default;

FileRefusal CRegularFileReader::Open(const std::string& hostPath) {
    // Detached before the old buffer is freed. This also sets badbit, so after a failed Open reads
    // fail too.
    rdbuf(nullptr);
    m_buffer.reset();
    int fd = -1;
    struct stat st {};
    const FileRefusal refusal = OpenRegular(hostPath, &fd, &st);
    if (refusal == FileRefusal::None) {
        m_buffer = std::make_unique<Buffer>(fd);
        // The size at the time of opening; the file may still grow or shrink.
        m_size = static_cast<uint64_t>(st.st_size);
        rdbuf(m_buffer.get());  // also clears the state
    }
    return refusal;
}

// ---- Writing

class CReplacingFileWriter::Buffer : public std::streambuf {
public:
    explicit Buffer(int fd) : m_fd(fd), m_data(kBufferSize) {
        setp(m_data.data(), m_data.data() + m_data.size());
    }
    // Closes without flushing; only SyncAndClose writes out what is still buffered.
    ~Buffer() override { Close(); }

    // False (last error set) when a write failed, or the sync or the close does.
    bool SyncAndClose() {
        bool ok = sync() == 0;
        if (ok && ::fsync(m_fd) != 0) {
            m_error = SetLastErrorFromErrno();
            ok = false;
        }
        // Forgotten before the close, so that the destructor cannot close the same number again,
        // even when the close fails.
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0 && ok) {
            m_error = SetLastErrorFromErrno();
            ok = false;
        }
        // Reports the first failure, whatever the later calls did to the last error.
        SetLastError(m_error);
        return ok;
    }
    void Close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

protected:
    // Called when the buffer is full. Flushing empties it, so there is room for c; an end-of-file
    // argument asks for the flush alone.
    int_type overflow(int_type c) override {
        if (sync() != 0) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        if (m_error != ERROR_SUCCESS) {
            return -1;  // later bytes would leave a hole: every write after a failure fails too
        }
        // Counted before setp, which moves pptr back to the start.
        const size_t pending = static_cast<size_t>(pptr() - pbase());
        setp(m_data.data(), m_data.data() + m_data.size());
        if (pending > 0 && !WriteAll(m_fd, m_data.data(), pending)) {
            m_error = GetLastError();
            return -1;
        }
        return 0;
    }

private:
    int m_fd;                          // owned; -1 once closed
    uint32_t m_error = ERROR_SUCCESS;  // the first failure
    std::vector<char> m_data;
};

CReplacingFileWriter::CReplacingFileWriter() : std::ostream(nullptr) {
    setstate(std::ios::badbit);
}

CReplacingFileWriter::~CReplacingFileWriter() {
    Discard();
}

FileRefusal CReplacingFileWriter::Open(const std::string& hostPath) {
    Discard();
    m_target = ThroughLinks(hostPath);
    struct stat st {};
    const bool exists = ::stat(m_target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        return NotRegular();
    }
    // The rename needs write access to the folder only, so the file's own permission has to be
    // asked for.
    if (exists && ::access(m_target.c_str(), W_OK) != 0) {
        return FailureFromErrno();  // a read-only file stays as it is, though its folder would allow a rename
    }
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole name is taken.
    const std::string base = m_target.substr(m_target.rfind('/') + 1);
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        // In the target's own folder, so the rename stays within one file system. For /x/a.txt,
        // process 42 and counter 0 the name is /x/.a.txt.tmp42_0.
        m_temp = FolderOf(m_target) + "/." + base + ".tmp" + std::to_string(::getpid()) + "_" +
                 std::to_string(g_tempCounter++);
        fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already in use is worth another try, with the next counter value.
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        // Cleared so that Discard cannot delete a file this writer did not create.
        m_temp.clear();
        return FailureFromErrno();
    }
    // A new file gets its mode from the umask; a replaced one keeps its permission bits.
    if (exists) {
        ::fchmod(fd, st.st_mode & 07777);
    }
    m_buffer = std::make_unique<Buffer>(fd);
    rdbuf(m_buffer.get());
    return FileRefusal::None;
}

bool CReplacingFileWriter::Commit() {
    // An empty m_temp means nothing is open: before Open, after a failure or after an earlier
    // Commit.
    if (m_temp.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The contents must be on disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (!m_buffer->SyncAndClose()) {
        Discard();
        return false;
    }
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        SetLastErrorFromErrno();
        Discard();
        return false;
    }
    // The temporary has become the target, so Discard must no longer remove it.
    m_temp.clear();
    return true;
}

// Does nothing harmful when no file is open, so Open and the destructor call it without asking.
void CReplacingFileWriter::Discard() {
    rdbuf(nullptr);
    m_buffer.reset();
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
}

}  // namespace platform
