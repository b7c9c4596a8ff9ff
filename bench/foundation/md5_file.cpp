// Prints the MD5 of a host file through the MD5 class, the way the installer
// verifies its package: a buffered stream read in 1 KiB chunks.
#include <cstdio>

#include "commonlib/util/MD5.h"
#include "platform/PathSpace.h"
#include "platform/File.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: md5_file <host path>\n");
        return 2;
    }
    FILE* file = platform::OpenStdioFile(platform::FromHostPath(argv[1]), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "md5_file: cannot open %s\n", argv[1]);
        return 1;
    }
    std::atomic<int> progress{0};
    MD5 md5(file, &progress, 1);
    std::printf("%s\n", md5.hex_digest().c_str());
    return 0;
}
