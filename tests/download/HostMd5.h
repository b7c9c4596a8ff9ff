#pragma once
// The MD5 of a host file as the md5sum command prints it: an outside opinion on
// the bytes a download produced.

#include <cstdio>
#include <string>

inline std::string HostMd5Sum(const std::string& hostPath) {
    std::string out(32, '\0');
    FILE* pipe = ::popen(("md5sum '" + hostPath + "'").c_str(), "r");
    if (pipe == nullptr || std::fread(out.data(), 1, 32, pipe) != 32) {
        out.clear();
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return out;
}
