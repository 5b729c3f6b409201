#pragma once
// A test's own folder under /tmp, removed with everything in it at the end of the test; as root
// it can be made a full disk (a small tmpfs mounted on it, then filled up), for the writers that
// must leave nothing, or the earlier file as it was, when the disk has no room.

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

class ScratchFolder {
  public:
    ScratchFolder() {
        char name[] = "/tmp/trainer-scratch-XXXXXX";
        if (::mkdtemp(name) != nullptr) path_ = name;
    }
    ~ScratchFolder() {
        if (mounted_) ::umount(path_.c_str());
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // The names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A full disk: a 64 kB tmpfs mounted here, with `keep` (when named) holding "the earlier
    // file\n", then filled up by a file "fill". False when it cannot be mounted (not root).
    bool MakeFull(const std::string& keep = "") {
        if (::geteuid() != 0 || ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k") != 0)
            return false;
        mounted_ = true;
        if (!keep.empty()) std::ofstream(*this / keep) << "the earlier file\n";
        FillUp();
        return true;
    }

    // Grows "fill" until the disk takes no more (after a test has freed some room).
    void FillUp() const {
        std::ofstream fill(*this / "fill", std::ios::binary | std::ios::app);
        const std::string block(4096, '\0');
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) &&
               fill.flush()) {
        }
    }

  private:
    std::string path_;
    bool mounted_ = false;
};

// A file's bytes; empty when it cannot be read.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testing_support
