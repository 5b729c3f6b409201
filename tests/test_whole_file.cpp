// The whole-file writer (rt/whole_file.h) that the exports and the VCD share: an existing file
// keeps its mode and owner, a link stays a link and its target takes the bytes, a failure at any
// step leaves the earlier file as it was and nothing beside it, and a file that is no regular
// file is written in place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "rt/whole_file.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_child.h"
#include "ui/file_export.h"

namespace {

using testing_support::ReadAll;
using testing_support::ScratchFolder;

struct stat Lstat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Runs `step` in a child whose files may grow to 16 bytes at most (a write past that fails with
// EFBIG, as on a full disk, without root); the child's result, or -1 if it did not end.
int InChildLimitedTo16Bytes(const std::function<int()>& step) {
    const pid_t child = testing_support::ForkChild();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(step());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(WholeFile, AnExistingFileKeepsItsModeAndANewOneGetsTheUsual) {
    ScratchFolder folder;
    const mode_t before = ::umask(022);
    for (const mode_t mode : {0600, 0640, 0604, 0755}) {
        SCOPED_TRACE(mode);
        const std::string path = folder / "kept";
        std::ofstream(path) << "old";
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_EQ(rt::WriteWholeFile(path, "new bytes"), 0);
        EXPECT_EQ(ReadAll(path), "new bytes");
        EXPECT_EQ(Lstat(path).st_mode & 07777, mode);
        // Through the windows' exports too.
        ASSERT_FALSE(ui::WriteWholeFile(QString::fromStdString(path), "export").has_value());
        EXPECT_EQ(Lstat(path).st_mode & 07777, mode);
        ::unlink(path.c_str());
    }
    ASSERT_EQ(rt::WriteWholeFile(folder / "new", "x"), 0);
    EXPECT_EQ(Lstat(folder / "new").st_mode & 07777, 0644u);
    ::umask(before);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"new"}));
}

TEST(WholeFile, AnExistingFileKeepsItsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    ScratchFolder folder;
    const std::string path = folder / "theirs";
    std::ofstream(path) << "old";
    ASSERT_EQ(::chown(path.c_str(), 65534, 65533), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(rt::WriteWholeFile(path, "new"), 0);
    const struct stat st = Lstat(path);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65533u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(WholeFile, ALinkStaysALinkAndTheFileItNamesTakesTheBytes) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link -> what it names
        std::string file;                                        // where the bytes must go
        bool fileBefore;
    };
    const Case cases[] = {
        {"a link", {{"link", "file"}}, "file", true},
        {"a link by its full path", {{"link", "@/file"}}, "file", true},
        {"a chain of links", {{"link", "middle"}, {"middle", "sub/file"}}, "sub/file", true},
        {"a link to a file not made yet", {{"link", "sub/later"}}, "sub/later", false},
        {"a relative link in a folder", {{"sub/link", "../file"}}, "file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::filesystem::create_directory(folder / "sub");
        if (c.fileBefore) {
            std::ofstream(folder / c.file) << "old";
            ASSERT_EQ(::chmod((folder / c.file).c_str(), 0600), 0);
        }
        for (const auto& [link, named] : c.links) {
            const std::string to = named[0] == '@' ? folder / named.substr(2) : named;
            ASSERT_EQ(::symlink(to.c_str(), (folder / link).c_str()), 0);
        }
        const std::string written = folder / c.links.front().first;
        EXPECT_EQ(std::filesystem::path(rt::FileBehind(written)).lexically_normal(),
                  folder / c.file);
        for (const auto& write : std::vector<std::function<bool()>>{
                 [&] { return rt::WriteWholeFile(written, "new") == 0; },
                 [&] {
                     return !ui::WriteWholeFile(QString::fromStdString(written), "new").has_value();
                 },
                 [&] {
                     int fd = -1;
                     const bool ok = rt::ReplaceFile(written, "new", fd) == 0;
                     if (fd >= 0) ::close(fd);
                     return ok;
                 },
             }) {
            ASSERT_TRUE(write());
            for (const auto& [link, named] : c.links)
                EXPECT_TRUE(S_ISLNK(Lstat(folder / link).st_mode)) << link;
            EXPECT_EQ(ReadAll(folder / c.file), "new");
            if (c.fileBefore) {
                EXPECT_EQ(Lstat(folder / c.file).st_mode & 07777, 0600u);
            }
        }
    }
}

// A failure at any step leaves the earlier file's bytes and mode, and no file beside it.
TEST(WholeFile, AFailureLeavesTheEarlierFileAsItWasAndNothingBesideIt) {
    const std::string big(64 * 1024, 'x');
    {
        SCOPED_TRACE("a file that cannot grow (EFBIG, as a full disk)");
        ScratchFolder folder;
        const std::string path = folder / "kept";
        std::ofstream(path) << "the earlier file\n";
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        EXPECT_EQ(InChildLimitedTo16Bytes([&] { return rt::WriteWholeFile(path, big); }), EFBIG);
        EXPECT_EQ(InChildLimitedTo16Bytes([&] {
                      int fd = -1;
                      const int error = rt::ReplaceFile(path, big, fd);
                      return fd == -1 ? error : 0;
                  }),
                  EFBIG);
        EXPECT_EQ(ReadAll(path), "the earlier file\n");
        EXPECT_EQ(Lstat(path).st_mode & 07777, 0640u);
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"kept"}));
        // A new file is not made at all.
        EXPECT_EQ(InChildLimitedTo16Bytes([&] { return rt::WriteWholeFile(folder / "n", big); }),
                  EFBIG);
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"kept"}));
    }
    {
        SCOPED_TRACE("a full disk");
        ScratchFolder folder;
        if (!folder.MakeFull("kept")) {
            std::cout << "SKIP the full disk: needs root to mount a tmpfs\n";
        } else {
            EXPECT_EQ(rt::WriteWholeFile(folder / "kept", big), ENOSPC);
            EXPECT_EQ(rt::WriteWholeFile(folder / "new", big), ENOSPC);
            EXPECT_EQ(ReadAll(folder / "kept"), "the earlier file\n");
            EXPECT_EQ(folder.Names(), (std::vector<std::string>{"fill", "kept"}));
        }
    }
    {
        SCOPED_TRACE("no such folder, a folder in the way");
        ScratchFolder folder;
        EXPECT_EQ(rt::WriteWholeFile(folder / "none/file", "x"), ENOENT);
        std::filesystem::create_directory(folder / "dir");
        EXPECT_EQ(rt::WriteWholeFile(folder / "dir", "x"), EISDIR);
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dir"}));
    }
}

// A device takes the bytes in place: the node stays, and its own failure is the answer.
TEST(WholeFile, AFileThatIsNoRegularFileIsWrittenInPlace) {
    EXPECT_EQ(rt::WriteWholeFile("/dev/null", "x"), 0);
    EXPECT_EQ(rt::WriteWholeFile("/dev/full", "x"), ENOSPC);
    EXPECT_TRUE(S_ISCHR(Lstat("/dev/full").st_mode));
    int fd = -1;
    EXPECT_EQ(rt::ReplaceFile("/dev/null", "x", fd), EINVAL);
    EXPECT_EQ(fd, -1);
}

// The VCD's use: the new file has the name once its beginning is on disk, and the descriptor
// goes on at its end.
TEST(WholeFile, AReplacedFileStaysOpenForWhatFollows) {
    ScratchFolder folder;
    const std::string path = folder / "pins.vcd";
    std::ofstream(path) << "an earlier recording\n";
    int fd = -1;
    ASSERT_EQ(rt::ReplaceFile(path, "header\n", fd), 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadAll(path), "header\n");
    ASSERT_EQ(::write(fd, "body\n", 5), 5);
    EXPECT_EQ(ReadAll(path), "header\nbody\n");
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
}

}  // namespace
