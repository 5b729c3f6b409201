// The board's socket is trusted only as the user's own, on both ends. Each attack of another
// user (uid 65534, a forked child that drops to it) is played against the real server and the
// real client check: the attacker gets nothing, the user is told in one line naming the folder
// and its owner, and the files afterwards are as expected. Needs root, to be the second user.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "rt/said.h"
#include "sim_board/board_server.h"
#include "sim_board/sim_board.h"
#include "sim_board/socket_trust.h"
#include "tests/support/test_child.h"

namespace {

constexpr uid_t Attacker = 65534;  // nobody

// A world-writable folder without the sticky bit, as a careless XDG_RUNTIME_DIR would be.
class OpenScratch {
  public:
    OpenScratch() {
        char name[] = "/tmp/trainer-trust-XXXXXX";
        path_ = ::mkdtemp(name);
        ::chmod(path_.c_str(), 0777);
    }
    ~OpenScratch() { std::filesystem::remove_all(path_); }
    const std::string& Path() const { return path_; }

    // Every entry below the folder, as paths relative to it, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> entries;
        for (const auto& e : std::filesystem::recursive_directory_iterator(path_))
            entries.push_back(e.path().lexically_relative(path_).string());
        std::sort(entries.begin(), entries.end());
        return entries;
    }

  private:
    std::string path_;
};

int Listening(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    sim::trust::SocketAddress(path, address);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
    ::chmod(path.c_str(), 0777);
    return fd;
}

// The other user's program: it sets up its trap (as root first, where `asRoot` says, then as
// the other user), listens, and counts the connections it is given and the bytes it is sent
// until told to stop.
class AttackerProgram {
  public:
    struct Plan {
        std::function<void()> asRoot;      // before dropping to the other user
        std::function<void()> asAttacker;  // after
        std::string socket;                // where it listens; bound as root when asRoot binds
        bool bindAsRoot = false;
    };

    explicit AttackerProgram(const Plan& plan) {
        int ready[2];
        int stop[2];
        int report[2];
        if (::pipe(ready) != 0 || ::pipe(stop) != 0 || ::pipe(report) != 0) return;
        const pid_t test = ::getpid();
        pid_ = testing_support::ForkChild();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            ::close(report[0]);
            if (plan.asRoot) plan.asRoot();
            int fd = plan.bindAsRoot ? Listening(plan.socket) : -1;
            if (::setgid(Attacker) != 0 || ::setuid(Attacker) != 0) ::_exit(3);
            testing_support::DieWithTest(test);  // cleared by the change of user
            if (plan.asAttacker) plan.asAttacker();
            if (!plan.bindAsRoot) fd = Listening(plan.socket);
            if (fd < 0 || ::listen(fd, 16) != 0) ::_exit(4);
            [[maybe_unused]] ssize_t n = ::write(ready[1], "R", 1);
            int connections = 0;
            long bytes = 0;
            std::vector<int> accepted;
            for (;;) {
                std::vector<pollfd> p = {{stop[0], POLLIN, 0}, {fd, POLLIN, 0}};
                for (int a : accepted) p.push_back({a, POLLIN, 0});
                if (::poll(p.data(), p.size(), 20000) <= 0 || p[0].revents != 0) break;
                if (p[1].revents & POLLIN) {
                    const int a = ::accept(fd, nullptr, nullptr);
                    if (a >= 0) {
                        ++connections;
                        accepted.push_back(a);
                    }
                }
                for (std::size_t i = 2; i < p.size(); ++i) {
                    if (!(p[i].revents & POLLIN)) continue;
                    char buffer[256];
                    const ssize_t got = ::recv(p[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (got > 0) bytes += got;
                }
            }
            const std::string counts = std::to_string(connections) + " " + std::to_string(bytes);
            n = ::write(report[1], counts.data(), counts.size());
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        ::close(report[1]);
        stop_ = stop[1];
        report_ = report[0];
        pollfd p{ready[0], POLLIN, 0};
        char r = 0;
        ready_ = ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &r, 1) == 1;
        ::close(ready[0]);
    }
    ~AttackerProgram() { Stop(); }

    bool Ready() const { return ready_; }

    // Stops it; what it was given: "connections bytes".
    std::string Stop() {
        if (pid_ <= 0) return result_;
        ::close(stop_);
        char buffer[64] = {};
        pollfd p{report_, POLLIN, 0};
        if (::poll(&p, 1, 10000) == 1) {
            const ssize_t n = ::read(report_, buffer, sizeof buffer - 1);
            if (n > 0) result_.assign(buffer, static_cast<std::size_t>(n));
        }
        ::close(report_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return result_;
    }

  private:
    pid_t pid_ = -1;
    int stop_ = -1;
    int report_ = -1;
    bool ready_ = false;
    std::string result_;
};

std::string Owner(uid_t uid) {
    return sim::trust::OwnerText(uid);
}

// Each attack: what the other user sets up, what the user's panel says (or that it serves),
// what the user's program is told before it sends anything, and the files left.
TEST(SocketTrust, EachAttackOfAnotherUserFailsAndTheUserIsTold) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play the second user";
    struct Case {
        const char* attack;
        // Set-up with the scratch folder's path; the attacker's listening socket is "socket".
        std::function<AttackerProgram::Plan(const std::string&)> plan;
        // Before the panel starts, the user's program finds (in its refusal line):
        std::function<std::string(const std::string&)> clientBefore;
        // The panel: empty when it serves, else a part of its error.
        std::function<std::string(const std::string&)> panel;
        std::function<void(sim::BoardServer&, const std::string&)> duringStart;
        // After the panel's start, the user's program: empty when welcomed, else its line.
        std::function<std::string(const std::string&)> clientAfter;
        std::vector<std::string> files;
    };
    const std::string me = Owner(::geteuid());
    const std::string nobody = Owner(Attacker);
    const Case cases[] = {
        {"another user made the folder first, with a socket listening in it",
         [](const std::string& base) {
             AttackerProgram::Plan p;
             p.asAttacker = [base] { ::mkdir((base + "/trainer-panel").c_str(), 0755); };
             p.socket = base + "/trainer-panel/board";
             return p;
         },
         [&](const std::string& base) {
             return base + "/trainer-panel belongs to " + nobody + ", not to this user (" + me +
                    "): nothing is sent to a board there";
         },
         [&](const std::string& base) {
             return base + "/trainer-panel belongs to " + nobody + ", not to this user";
         },
         {},
         [&](const std::string& base) {
             return base + "/trainer-panel belongs to " + nobody + ", not to this user (" + me +
                    "): nothing is sent to a board there";
         },
         {"trainer-panel", "trainer-panel/board"}},
        {"the user's folder left open (0777), another user's socket listening in it",
         [](const std::string& base) {
             AttackerProgram::Plan p;
             p.asRoot = [base] {
                 ::mkdir((base + "/trainer-panel").c_str(), 0777);
                 ::chmod((base + "/trainer-panel").c_str(), 0777);
             };
             p.socket = base + "/trainer-panel/board";
             return p;
         },
         [&](const std::string& base) {
             return base + "/trainer-panel (" + me +
                    ") may be written by other users (mode 0777): nothing is sent to a board "
                    "there";
         },
         [](const std::string&) { return std::string(); },
         {},
         [](const std::string&) { return std::string(); },
         {"trainer-panel", "trainer-panel/board"}},
        {"the user's folder left open (0777), another user's links and files left in it",
         [](const std::string& base) {
             AttackerProgram::Plan p;
             const std::string folder = base + "/trainer-panel";
             p.asRoot = [folder] {
                 ::mkdir(folder.c_str(), 0777);
                 ::chmod(folder.c_str(), 0777);
             };
             p.asAttacker = [base, folder] {
                 ::mkdir((base + "/evil").c_str(), 0755);
                 ::mkdir((folder + "/proc-parport").c_str(), 0755);
                 ::mkdir((folder + "/proc-parport/parport0").c_str(), 0755);
                 [[maybe_unused]] int r =
                     ::symlink((base + "/evil").c_str(), (folder + "/port-956.lock").c_str());
                 r = ::symlink((base + "/evil/lock").c_str(), (folder + "/port-888.lock").c_str());
                 r = ::open((folder + "/port-632.lock").c_str(), O_CREAT | O_WRONLY, 0666);
             };
             p.socket = folder + "/board";
             return p;
         },
         [&](const std::string& base) {
             return base + "/trainer-panel (" + me +
                    ") may be written by other users (mode 0777): nothing is sent to a board "
                    "there";
         },
         [](const std::string&) { return std::string(); },
         {},
         [](const std::string&) { return std::string(); },
         {"evil", "trainer-panel", "trainer-panel/board"}},
        {"the folder is a link to another user's folder with a socket listening in it",
         [](const std::string& base) {
             AttackerProgram::Plan p;
             p.asAttacker = [base] {
                 ::mkdir((base + "/evil").c_str(), 0777);
                 [[maybe_unused]] int r =
                     ::symlink((base + "/evil").c_str(), (base + "/trainer-panel").c_str());
             };
             p.socket = base + "/evil/board";
             return p;
         },
         [](const std::string& base) {
             return base +
                    "/trainer-panel is a symbolic link, not a folder of this user's own: nothing "
                    "is sent to a board there";
         },
         [](const std::string& base) {
             return base + "/trainer-panel is a symbolic link, not a folder of this user's own";
         },
         {},
         [](const std::string& base) {
             return base +
                    "/trainer-panel is a symbolic link, not a folder of this user's own: nothing "
                    "is sent to a board there";
         },
         {"evil", "evil/board", "trainer-panel"}},
        {"the folder swapped for a link to another user's folder while the panel starts",
         [](const std::string& base) {
             AttackerProgram::Plan p;
             p.asAttacker = [base] { ::mkdir((base + "/evil").c_str(), 0777); };
             p.socket = base + "/evil/board";
             return p;
         },
         [&](const std::string& base) {
             return "no simulated board at " + base +
                    "/trainer-panel/board: start trainer-panel or trainer-panel --board-only";
         },
         [](const std::string& base) {
             return "the folder " + base + "/trainer-panel was replaced while the board started";
         },
         // Between the panel's opening its folder and binding its socket, the folder is moved
         // away and a link to the attacker's put in its place (a world-writable parent allows
         // it).
         [](sim::BoardServer& server, const std::string& base) {
             server.SetBeforeBind([base] {
                 std::filesystem::rename(base + "/trainer-panel", base + "/moved");
                 std::filesystem::create_directory_symlink(base + "/evil", base + "/trainer-panel");
             });
         },
         [](const std::string& base) {
             return base +
                    "/trainer-panel is a symbolic link, not a folder of this user's own: nothing "
                    "is sent to a board there";
         },
         {"evil", "evil/board", "moved", "trainer-panel"}},
        {"another user's program listens on a socket in the user's own folder",
         [](const std::string& base) {
             AttackerProgram::Plan p;
             // Bound by root in root's private folder, then served by the other user: only the
             // server's credentials (SO_PEERCRED) tell.
             p.asRoot = [base] { ::mkdir((base + "/trainer-panel").c_str(), 0700); };
             p.bindAsRoot = true;
             p.socket = base + "/trainer-panel/board";
             return p;
         },
         [&](const std::string& base) {
             return "the board at " + base + "/trainer-panel/board is served by " + nobody +
                    ", not by this user: nothing is sent to it";
         },
         [](const std::string&) { return std::string(); },
         {},
         [](const std::string&) { return std::string(); },
         {"trainer-panel", "trainer-panel/board"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attack);
        OpenScratch scratch;
        const std::string& base = scratch.Path();
        const std::string path = base + "/trainer-panel/board";
        AttackerProgram attacker(c.plan(base));
        ASSERT_TRUE(attacker.Ready());

        sim::trust::Connection before = sim::trust::ConnectToBoard(path, 1000);
        EXPECT_EQ(before.fd, -1);
        EXPECT_EQ(before.problem.rfind(c.clientBefore(base), 0), 0u) << before.problem;

        sim::SimBoard board;
        {
            sim::BoardServer server(board, path);
            if (c.duringStart) c.duringStart(server, base);
            const sim::BoardServer::Start start = server.Listen();
            const std::string panel = c.panel(base);
            if (panel.empty()) {
                EXPECT_EQ(start, sim::BoardServer::Start::Serving) << server.Error();
                struct stat st {};
                ASSERT_EQ(::stat((base + "/trainer-panel").c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0700u);
                EXPECT_EQ(st.st_uid, ::geteuid());
            } else {
                EXPECT_EQ(start, sim::BoardServer::Start::Failed);
                EXPECT_NE(server.Error().find(panel), std::string::npos) << server.Error();
            }

            sim::trust::Connection after = sim::trust::ConnectToBoard(path, 5000);
            const std::string expected = c.clientAfter(base);
            if (expected.empty()) {
                EXPECT_EQ(after.problem, "");
            } else {
                EXPECT_EQ(after.problem.rfind(expected, 0), 0u) << after.problem;
            }
            EXPECT_EQ(after.fd >= 0, expected.empty());
            if (after.fd >= 0) ::close(after.fd);
            EXPECT_EQ(scratch.Entries(), c.files);
        }
        // Whatever connections the attacker was given (a look whether it is a board of the
        // user's), not one byte came through them.
        const std::string given = attacker.Stop();
        ASSERT_FALSE(given.empty()) << "the attacker did not report";
        EXPECT_EQ(given.substr(given.find(' ') + 1), "0") << "connections and bytes: " << given;
    }
}

}  // namespace

namespace {

// The folder check on its own, for every way a folder of the user's may be open: written by
// its group or by others it is refused (or, where the server may, made private), read or
// searched by them it is not.
TEST(SocketTrust, AFolderOthersOrItsGroupMayWriteIsRefusedOrMadePrivate) {
    struct Case {
        mode_t mode;
        bool refused;
    };
    const Case cases[] = {{0700, false}, {0750, false}, {0755, false}, {0705, false},
                          {0710, false}, {0770, true},  {0775, true},  {0720, true},
                          {0730, true},  {0702, true},  {0707, true},  {0777, true}};
    char name[] = "/tmp/trainer-folder-XXXXXX";
    const std::string folder = ::mkdtemp(name);
    for (const Case& c : cases) {
        for (const bool mayTighten : {false, true}) {
            SCOPED_TRACE(std::to_string(c.mode) + (mayTighten ? " (the server's)" : ""));
            ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const std::string problem = sim::trust::CheckFolder(fd, folder, mayTighten);
            ::close(fd);
            struct stat st {};
            ASSERT_EQ(::stat(folder.c_str(), &st), 0);
            if (mayTighten) {
                EXPECT_EQ(problem, "");
                EXPECT_EQ(st.st_mode & 07777, (c.mode & 077) != 0 ? 0700u : c.mode);
            } else {
                EXPECT_EQ(problem, c.refused ? folder + " (" + Owner(::geteuid()) +
                                                   ") may be written by other users (mode " +
                                                   sim::trust::ModeText(c.mode) + ")"
                                             : "");
                EXPECT_EQ(st.st_mode & 07777, c.mode);
            }
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

// Every way a program's folder check fails is said in the lines' language: in Spanish with no
// English word around the paths and the commands to type, in English with no Spanish one.
TEST(SocketTrust, EachFolderProblemIsSaidInTheLinesLanguage) {
    char name[] = "/tmp/trainer-folder-XXXXXX";
    const std::string base = ::mkdtemp(name);
    const std::string folder = base + "/trainer-panel";
    const std::string elsewhere = base + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::function<void()> make;  // sets `folder` up
        const char *english, *spanish;
    };
    const Case cases[] = {
        {"missing", [] {}, "no simulated board at ", "no hay tarjeta simulada en "},
        {"link", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0); },
         " is a symbolic link, not a folder of this user's own: nothing is sent",
         " es un enlace simbólico, no una carpeta propia de este usuario: no se envía nada"},
        {"file",
         [&] {
             const int fd = ::open(folder.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
             ASSERT_GE(fd, 0);
             ::close(fd);
         },
         " is not a folder: nothing is sent", " no es una carpeta: no se envía nada"},
        {"open to others",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         },
         ") may be written by other users (mode 0777): nothing is sent",
         ") puede ser escrita por otros usuarios (modo 0777): no se envía nada"},
    };
    // What only one language says; the paths and the commands are taken out first.
    const std::regex english(
        "\\b(the|is|not|folder|user|users|may|be|written|by|other|nothing|sent|board|there|"
        "start|remove|set|private|yours|again|cannot|make)\\b");
    const std::regex spanish(
        "\\b(la|el|es|una|carpeta|usuario|usuarios|tarjeta|nada|allí|inicie|bórrela|fije|"
        "suya|nuevo|puede|crear)\\b");
    const auto words = [&](std::string said) {
        for (const std::string& typed :
             {folder + "/board", folder, base, std::string("trainer-panel"),
              std::string("--board-only"), std::string("XDG_RUNTIME_DIR"),
              std::string(std::strerror(ENOENT))}) {
            for (std::size_t at; (at = said.find(typed)) != std::string::npos;)
                said.erase(at, typed.size());
        }
        return said;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        c.make();
        for (const bool inSpanish : {false, true}) {
            rt::SetSpanishLines(inSpanish);
            const std::string said = sim::trust::ConnectToBoard(folder + "/board", 100).problem;
            EXPECT_NE(said.find(inSpanish ? c.spanish : c.english), std::string::npos) << said;
            EXPECT_FALSE(std::regex_search(words(said), inSpanish ? english : spanish)) << said;
        }
        rt::SetSpanishLines(false);
    }
    // The server's own folder, where it cannot be made.
    for (const bool inSpanish : {false, true}) {
        rt::SetSpanishLines(inSpanish);
        const std::string said = sim::trust::MakePrivateFolder(base + "/none/folder").Problem();
        EXPECT_EQ(said, (inSpanish ? "no se puede crear la carpeta " : "cannot make the folder ") +
                            base + "/none/folder: " + std::strerror(ENOENT));
    }
    rt::SetSpanishLines(false);
    std::filesystem::remove_all(base);
}

}  // namespace
