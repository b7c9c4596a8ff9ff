// Path comparison on the host: links and dots resolved, names kept as bytes.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/PathSpace.h"

namespace platform {

namespace {

// weakly_canonical accepts a path whose last parts do not exist, so files yet to be created can be
// compared. Trailing slashes are dropped to give a folder one spelling, but "/" itself stays.
std::optional<std::string> Resolved(const std::u16string& path) {
    const std::optional<std::string> host = ToHostPath(path);
    if (!host) {
        return std::nullopt;
    }
    std::error_code ec;
    std::string resolved = std::filesystem::weakly_canonical(*host, ec).string();
    if (ec || resolved.empty()) {
        return std::nullopt;
    }
    while (resolved.size() > 1 && resolved.back() == '/') {
        resolved.pop_back();
    }
    return resolved;
}

}  // namespace

// Two paths that cannot be resolved are not equal, even when their text is identical.
bool SamePath(const std::u16string& a, const std::u16string& b) {
    const std::optional<std::string> first = Resolved(a);
    const std::optional<std::string> second = Resolved(b);
    return first && second && *first == *second;
}

bool PathIsInside(const std::u16string& path, const std::u16string& folder) {
    const std::optional<std::string> inner = Resolved(path);
    std::optional<std::string> outer = Resolved(folder);
    if (!inner || !outer) {
        return false;
    }
    // The added slash stops "/a/bc" from counting as inside "/a/b". A folder is not inside itself,
    // because the size test below fails.
    if (outer->back() != '/') {
        outer->push_back('/');
    }
    return inner->size() > outer->size() && inner->starts_with(*outer);
}

bool FileNamesIgnoreCase() {
    return false;
}

}  // namespace platform
