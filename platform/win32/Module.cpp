/*
 * Answers questions about the running program itself: its command line split into words, and the
 * resources stored in its image. Both resource lookups pass through one helper that turns a found
 * resource into a byte view, empty when a step fails. The string loader decodes that view into
 * strings of its own, while the plain lookup hands out the module's memory directly.
 */
#include "platform/Module.h"

#include "platform/win32/WinApi.h"

namespace platform {

std::vector<std::u16string> GetCommandLineArguments() {
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::u16string> result;
    if (words == nullptr) {
        return result;
    }
    for (int i = 0; i < count; ++i) {
        result.push_back(win32::FromWide(words[i]));
    }
    ::LocalFree(words);
    return result;
}

namespace {

std::span<const uint8_t> Bytes(HRSRC found) {
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data == nullptr) {
        return {};
    }
    // The span points into the loaded image, so there is nothing to free and it stays valid while
    // the module is loaded.
    return {static_cast<const uint8_t*>(data), ::SizeofResource(nullptr, found)};
}

}  // namespace

std::span<const uint8_t> FindModuleResource(std::u16string_view type, int id) {
    // The copy supplies the terminating zero that a string_view need not have.
    const std::u16string name(type);
    return Bytes(::FindResourceW(nullptr, MAKEINTRESOURCEW(id), win32::Wide(name)));
}

std::vector<std::u16string> LoadModuleStringBlock(uint16_t block, uint16_t language) {
    const std::span<const uint8_t> bytes = Bytes(
        ::FindResourceExW(nullptr, MAKEINTRESOURCEW(6) /* RT_STRING */, MAKEINTRESOURCEW(block), language));
    // A block is 16 counted strings: a length in UTF-16 units, then the units.
    std::vector<std::u16string> strings;
    size_t at = 0;
    // A whole block gives 16 entries, empty strings included, so string id 100 is in block 7 at
    // index 4. A truncated block gives none.
    while (!bytes.empty() && strings.size() < 16) {
        if (at + 2 > bytes.size()) {
            return {};
        }
        // The low byte comes first: 05 00 is length 5, so the next string starts 12 bytes after
        // this one.
        const size_t length = bytes[at] | (bytes[at + 1] << 8);
        at += 2;
        if (at + length * 2 > bytes.size()) {
            return {};
        }
        std::u16string text(length, u'\0');
        for (size_t i = 0; i < length; ++i) {
            text[i] = static_cast<char16_t>(bytes[at + 2 * i] | (bytes[at + 2 * i + 1] << 8));
        }
        at += length * 2;
        strings.push_back(std::move(text));
    }
    return strings;
}

}  // namespace platform
