/*
 * Keeps two process-wide stores, each behind its own mutex: byte spans registered by (type, id),
 * and the one loaded zip archive with its change counter. A load takes a span, opens it as a
 * ZipArchive, and swaps it in only once it has opened. Later reads go through that shared archive
 * with its lock held. The bytes are never copied, so the memory behind a registered or loaded span
 * must stay valid for as long as it is in use.
 */
#include "toolkit/Resource.h"

#include <zip.h>

#include <map>
#include <mutex>

#include "toolkit/Types.h"

namespace toolkit {

namespace {

struct ResourceTable {
    std::mutex mutex;
    std::map<std::pair<std::u16string, int>, std::span<const uint8_t>> entries;
};

ResourceTable& Table() {
    static ResourceTable table;
    return table;
}

struct ArchiveState {
    std::mutex mutex;
    std::unique_ptr<ZipArchive> archive;
    // Moves on a successful load and on a release that had something to release; a failed load
    // leaves it alone.
    uint64_t generation = 0;
};

ArchiveState& Archive() {
    static ArchiveState state;
    return state;
}

}  // namespace

void RegisterResource(std::u16string_view type, int id, std::span<const uint8_t> bytes) {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    // Registering the same pair again replaces the earlier span.
    t.entries[{std::u16string(type), id}] = bytes;
}

std::span<const uint8_t> FindResource(std::u16string_view type, int id) {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    auto it = t.entries.find({std::u16string(type), id});
    // NativeResource runs with the table locked, and the mutex is not recursive, so it must not
    // call back into these two functions.
    return it == t.entries.end() ? NativeResource(type, id) : it->second;
}

ZipArchive::~ZipArchive() {
    zip_discard(static_cast<zip_t*>(m_handle));
}

std::unique_ptr<ZipArchive> ZipArchive::Open(std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which stays with the caller.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return nullptr;
    }
    // A successful open hands the source to the archive, which frees it on zip_discard. After a
    // failed open it is still ours, so only that branch frees it.
    zip_t* za = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (za == nullptr) {
        zip_source_free(source);
        return nullptr;
    }
    return std::unique_ptr<ZipArchive>(new ZipArchive(za));
}

bool ZipArchive::ReadFile(std::u16string_view name, std::string& out) const {
    auto* za = static_cast<zip_t*>(m_handle);
    std::string utf8 = Utf8(name);
    zip_int64_t index = zip_name_locate(za, utf8.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        return false;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    // The size is checked before the buffer is allocated. An entry of exactly 64 << 20 = 67108864
    // bytes still passes.
    if (zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0 || st.size > kMaxEntrySize) {
        return false;
    }
    zip_file_t* file = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
        return false;
    }
    std::string data(static_cast<size_t>(st.size), '\0');
    zip_int64_t got = data.empty() ? 0 : zip_fread(file, data.data(), data.size());
    // A damaged entry shows as a short read or a checksum error at close.
    bool ok = got == static_cast<zip_int64_t>(data.size());
    if (zip_fclose(file) != 0) {
        ok = false;
    }
    if (!ok) {
        return false;
    }
    // The caller's string changes only here, so a failed read leaves it as it was.
    out = std::move(data);
    return true;
}

std::vector<std::u16string> ZipArchive::Names() const {
    auto* za = static_cast<zip_t*>(m_handle);
    std::vector<std::u16string> names;
    zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_UTF_8);
        if (name != nullptr) {
            // Entries without a readable name are skipped, so a position in the result need not
            // equal the zip index.
            names.push_back(Utf16(name));
        }
    }
    return names;
}

namespace resources {

bool LoadArchiveFromMemory(std::span<const uint8_t> bytes) {
    // Opened before the lock is taken, so readers are not held up by the parsing.
    auto archive = ZipArchive::Open(bytes);
    if (!archive) {
        return false;
    }
    auto& s = Archive();
    std::lock_guard lock(s.mutex);
    s.archive = std::move(archive);
    ++s.generation;
    return true;
}

bool LoadArchiveFromResource(std::u16string_view type, int id) {
    return LoadArchiveFromMemory(FindResource(type, id));
}

bool IsArchiveLoaded() {
    auto& s = Archive();
    std::lock_guard lock(s.mutex);
    return s.archive != nullptr;
}

bool ReadFile(std::u16string_view name, std::string& out) {
    auto& s = Archive();
    std::lock_guard lock(s.mutex);
    // The lock covers the whole read, so another thread cannot replace or release the archive in
    // the middle of it.
    return s.archive != nullptr && s.archive->ReadFile(name, out);
}

void ReleaseArchive() {
    auto& s = Archive();
    std::lock_guard lock(s.mutex);
    if (s.archive) {
        s.archive.reset();
        ++s.generation;
    }
}

uint64_t Generation() {
    auto& s = Archive();
    std::lock_guard lock(s.mutex);
    return s.generation;
}

}  // namespace resources

}  // namespace toolkit
