// The meta file reader on arbitrary bytes: loading must never crash or throw, and
// a record is accepted only when every gap lies inside the file, in order of
// neither overlap nor reversal; anything else starts the download afresh.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commonlib/download/TaskMetaFile.h"
#include "commonlib/nettool/TaskLog.h"
#include "platform/PathSpace.h"

namespace {
constexpr uint64_t kSize = 1000;

const std::string& MetaHostPath() {
    static const std::string path = [] {
        char folder[] = "/tmp/vk_meta_fuzzXXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            std::abort();
        }
        ::setenv("VK_PREFIX", (std::string(folder) + "/prefix").c_str(), 1);
        platform::ResetPrefixForTesting();
        return std::string(folder) + "/file.xqdt.xqmt";
    }();
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& host = MetaHostPath();
    FILE* file = std::fopen(host.c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    CTaskMetaFile meta;
    if (!meta.LoadFile(platform::FromHostPath(host))) {
        return 0;
    }
    AcceptedProgress accepted = AcceptProgressRecord(meta, kSize, u"key", static_cast<int64_t>(kSize));
    if (!accepted.progress) {
        return 0;
    }
    const std::vector<ByteRange> gaps = accepted.progress->gaps.Ranges();
    for (size_t i = 0; i < gaps.size(); ++i) {
        const ByteRange& a = gaps[i];
        if (a.start > a.end || a.end >= kSize) {
            std::abort();
        }
        for (size_t j = i + 1; j < gaps.size(); ++j) {
            const ByteRange& b = gaps[j];
            if (a.start <= b.end && b.start <= a.end) {
                std::abort();  // overlapping gaps would count bytes twice
            }
        }
    }
    CTaskLog log;
    log.Load(accepted.progress->log);
    return 0;
}
