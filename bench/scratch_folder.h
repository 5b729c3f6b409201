#pragma once
// A private folder under /tmp for one benchmark's board socket and files, removed with what it
// holds at the end.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace bench_support {

struct Scratch {
    std::string path;
    explicit Scratch(const std::string& name) {
        std::string pattern = "/tmp/trainer-bench-" + name + "-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        path = made != nullptr ? made : "";
    }
    ~Scratch() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    // The board's socket as the panel makes it under XDG_RUNTIME_DIR = path.
    std::string Socket() const { return path + "/trainer-panel/board"; }
};

}  // namespace bench_support
