// The skin archive of a Linux executable: ELF has no resource section, so the
// archive's bytes are assembled straight into read-only data. VK_SKIN_ARCHIVE is
// the path of the archive in the build tree.

#include "skin/SkinResource.h"

asm(".section .rodata.vk_skin_archive,\"a\",@progbits\n"
    ".balign 16\n"
    ".hidden vk_skin_archive_begin\n"
    ".globl vk_skin_archive_begin\n"
    "vk_skin_archive_begin:\n"
    ".incbin \"" VK_SKIN_ARCHIVE
    "\"\n"
    ".hidden vk_skin_archive_end\n"
    ".globl vk_skin_archive_end\n"
    "vk_skin_archive_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const uint8_t vk_skin_archive_begin[];
extern "C" const uint8_t vk_skin_archive_end[];

namespace skin {

std::span<const uint8_t> ArchiveBytes() {
    return {vk_skin_archive_begin, static_cast<size_t>(vk_skin_archive_end - vk_skin_archive_begin)};
}

}  // namespace skin
