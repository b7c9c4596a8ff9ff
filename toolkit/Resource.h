#pragma once
// The executable's custom resources and the skin archive read from one of them.
//
// A library that carries resource bytes registers them once by (type, id); the
// toolkit then loads its skin archive from such a resource and keeps it as the
// process-wide source of layouts, images and text tables.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

void RegisterResource(std::u16string_view type, int id, std::span<const uint8_t> bytes);
// What is registered under (type, id), else the executable's own resource of that
// type and id; an empty span when there is neither.
std::span<const uint8_t> FindResource(std::u16string_view type, int id);
// The executable's own resource (Windows keeps them in the executable's file; other
// systems have none). The native host's folder implements it.
std::span<const uint8_t> NativeResource(std::u16string_view type, int id);

// A zip archive read from memory that it does not own.
class ZipArchive {
public:
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Null for bytes that are not a readable zip archive.
    static std::unique_ptr<ZipArchive> Open(std::span<const uint8_t> bytes);
    // False when the entry is missing, unreadable or larger than kMaxEntrySize.
    bool ReadFile(std::u16string_view name, std::string& out) const;
    std::vector<std::u16string> Names() const;

    static constexpr uint64_t kMaxEntrySize = 64u << 20;

private:
    explicit ZipArchive(void* handle) : m_handle(handle) {}
    void* m_handle;
};

// The process-wide resource archive that windows read their skins from.
namespace resources {
// False when the resource is missing or is not a zip archive; a previous archive stays.
bool LoadArchiveFromResource(std::u16string_view type, int id);
bool LoadArchiveFromMemory(std::span<const uint8_t> bytes);
bool IsArchiveLoaded();
// False when no archive is loaded or it has no such file.
bool ReadFile(std::u16string_view name, std::string& out);
// Also forgets the images decoded from it.
void ReleaseArchive();
// Counts archive loads and releases; lets windows drop cached images of an old archive.
uint64_t Generation();
}  // namespace resources

}  // namespace toolkit
