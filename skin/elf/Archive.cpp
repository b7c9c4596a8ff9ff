// The archive's bytes, assembled straight into read-only data of an ELF object.
// VK_SKIN_ARCHIVE is the path of the archive in the build tree.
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
