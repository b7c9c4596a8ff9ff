// The words for a refused file, the same on every system.
#include "platform/Errors.h"
#include "platform/RegularFile.h"

namespace platform {

std::string RefusalText(FileRefusal refusal, uint64_t maxBytes) {
    switch (refusal) {
        case FileRefusal::None:
            return "read";
        case FileRefusal::Missing:
            return "no such file or folder";
        case FileRefusal::NotRegular:
            return "not a regular file";
        case FileRefusal::TooLarge:
            return "larger than " + std::to_string(maxBytes) + " bytes";
        case FileRefusal::Failed:
            break;
    }
    return "cannot be opened or read (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace platform
