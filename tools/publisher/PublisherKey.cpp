/*
 * Creates, stores and reloads the publisher's Ed25519 signing key and gives its public key and
 * signatures as base64. Creating and loading both return the raw private key, which the two text
 * functions take; the PEM form is used only in the file.
 */
#include "tools/publisher/PublisherKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commonlib/util/Ed25519.h"

namespace {

constexpr off_t kKeyFileLimit = 64 * 1024;

// Adds the system's reason only when errno is not 0, so callers clear errno first and build the
// message before any cleanup call can change it.
std::string Because(const std::string& path, const char* what) {
    return path + ": " + what + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
}

// write may accept only part of the bytes or be interrupted by a signal, so it is repeated from
// where it stopped.
bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> CreatePublisherKey(const std::string& path, std::string& error) {
    const std::optional<Ed25519KeyPair> pair = GenerateEd25519KeyPair();
    if (!pair) {
        error = "cannot make an Ed25519 key pair";
        return std::nullopt;
    }
    errno = 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = Because(path, "cannot create the key file (an existing one is never replaced)");
        return std::nullopt;
    }
    // The mode asked for may have been narrowed by the umask, never widened; make it exact.
    const bool written =
        ::fchmod(fd, 0600) == 0 && WriteAll(fd, Ed25519PrivateKeyPem(pair->privateKey)) && ::fsync(fd) == 0;
    // Closed even after a failed write, and its result counts because some write errors show up
    // only here.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        error = Because(path, "cannot write the key file");
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return pair->privateKey;
}

std::optional<std::string> LoadPublisherKey(const std::string& path, std::string& error) {
    errno = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // O_NOFOLLOW already makes open fail on a symbolic link. When only the file type or size is
    // refused, errno is still 0 and the message gives no system reason.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kKeyFileLimit) {
        error = Because(path, "is not a readable key file");
        if (fd >= 0) {
            ::close(fd);
        }
        return std::nullopt;
    }
    std::string pem(static_cast<size_t>(st.st_size), '\0');
    const ssize_t n = ::read(fd, pem.data(), pem.size());
    ::close(fd);
    // A read shorter than the size from fstat counts as holding no key.
    std::optional<std::string> key =
        n == st.st_size ? Ed25519PrivateKeyFromPem(pem) : std::optional<std::string>();
    if (!key) {
        errno = 0;
        error = Because(path, "holds no Ed25519 private key");
    }
    return key;
}

std::optional<std::string> LoadOrCreatePublisherKey(const std::string& path, std::string& error) {
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as present and goes to
    // LoadPublisherKey, which refuses it, and no new key is made.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        return CreatePublisherKey(path, error);
    }
    return LoadPublisherKey(path, error);
}

std::string PublicKeyText(const std::string& privateKey) {
    return Base64Encode(Ed25519PublicKeyOf(privateKey).value_or(""));
}

std::string DescriptionSignatureText(const std::string& privateKey, const std::string& description) {
    return Base64Encode(SignEd25519(privateKey, description).value_or(""));
}
