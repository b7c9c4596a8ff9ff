// Packs the skin archive. Run at build time:
//   vk_skinpack <archive.zip> <entry-name>=<file> ...
// Entries keep the order given and a fixed time stamp, so the same inputs give
// the same archive. Pictures are stored (they are compressed already), text is
// deflated. The archive is written beside its final name and renamed into place.

#include <zip.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool ReadAll(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vk_skinpack <archive.zip> <entry-name>=<file> ...\n");
        return 2;
    }
    std::string target = argv[1];
    std::string temp = target + ".part";
    std::remove(temp.c_str());
    int error = 0;
    zip_t* za = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (za == nullptr) {
        std::fprintf(stderr, "vk_skinpack: cannot create %s (libzip error %d)\n", temp.c_str(), error);
        return 1;
    }
    // The buffers must live until zip_close writes them.
    std::vector<std::string> contents(static_cast<size_t>(argc));
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "vk_skinpack: bad argument %s\n", arg.c_str());
            zip_discard(za);
            return 2;
        }
        std::string name = arg.substr(0, eq);
        std::string path = arg.substr(eq + 1);
        std::string& data = contents[static_cast<size_t>(i)];
        if (!ReadAll(path, data)) {
            std::fprintf(stderr, "vk_skinpack: cannot read %s\n", path.c_str());
            zip_discard(za);
            return 1;
        }
        zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
        zip_int64_t index = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            std::fprintf(stderr, "vk_skinpack: cannot add %s: %s\n", name.c_str(), zip_strerror(za));
            zip_source_free(src);
            zip_discard(za);
            return 1;
        }
        auto entry = static_cast<zip_uint64_t>(index);
        zip_int32_t method = EndsWith(name, ".png") ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        // 2017-03-09 00:00:00 UTC: a fixed stamp keeps the archive reproducible.
        if (zip_set_file_compression(za, entry, method, 9) != 0 ||
            zip_file_set_mtime(za, entry, 1489017600, 0) != 0) {
            std::fprintf(stderr, "vk_skinpack: %s: %s\n", name.c_str(), zip_strerror(za));
            zip_discard(za);
            return 1;
        }
    }
    if (zip_close(za) != 0) {
        std::fprintf(stderr, "vk_skinpack: cannot write %s: %s\n", temp.c_str(), zip_strerror(za));
        zip_discard(za);
        std::remove(temp.c_str());
        return 1;
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        std::perror("vk_skinpack: rename");
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
