// The archive's bytes, assembled straight into read-only data of a PE/COFF object
// (no hidden symbols there: an executable exports nothing unless told to).
// VK_SKIN_ARCHIVE is the path of the archive in the build tree.
asm(".section .rdata$vk_skin_archive,\"dr\"\n"
    ".balign 16\n"
    ".globl vk_skin_archive_begin\n"
    "vk_skin_archive_begin:\n"
    ".incbin \"" VK_SKIN_ARCHIVE
    "\"\n"
    ".globl vk_skin_archive_end\n"
    "vk_skin_archive_end:\n"
    ".byte 0\n"
    ".text\n");
