#pragma once
// A program run under trainer-board-run as a child of the test: its standard output on a pipe
// to the test, its standard error into a file, its standard input on a pipe from the test (or
// the test's own), XDG_RUNTIME_DIR set to the test's runtime folder (where the board server
// listens) and the environment otherwise the test's, with the changes asked for. The child is
// the leader of a process group of its own, so that a hung run is ended with all the processes
// it started, and it dies with the test (test_child.h).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_child.h"
#include "tests/support/wait_until.h"

extern char** environ;

namespace testing_support {

struct BoardRunStart {
    std::vector<std::string> program;  // the program and its arguments
    std::string runtime;               // XDG_RUNTIME_DIR
    std::string errPath;               // where its standard error goes
    bool input = false;                // its standard input on a pipe from the test
    // Variables set (a value) or removed (none) in its environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

class BoardRunChild {
  public:
    enum class Read { Some, End, Silent };

    explicit BoardRunChild(const BoardRunStart& start) {
        // Everything the child uses is made before the fork: the board server's threads run.
        std::vector<std::string> words;
        words.push_back(TRAINER_BOARD_RUN);
        words.insert(words.end(), start.program.begin(), start.program.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> vars = Environment(start);
        std::vector<char*> envp;
        for (std::string& var : vars) envp.push_back(var.data());
        envp.push_back(nullptr);
        const char* errPath = start.errPath.c_str();

        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (start.input && ::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            CloseBoth(in);
            return;
        }
        pid_ = ForkChild();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            if (start.input) ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const int err = ::open(errPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(err, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (pid_ > 0) ::setpgid(pid_, pid_);  // as the child does, whichever comes first
        if (start.input) ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        if (pid_ < 0) {
            CloseInput();
            ::close(fromChild_);
            fromChild_ = -1;
        }
    }
    BoardRunChild(const BoardRunChild&) = delete;
    BoardRunChild& operator=(const BoardRunChild&) = delete;
    ~BoardRunChild() {
        if (pid_ > 0 && !status_) {
            Kill();
            ::waitpid(pid_, nullptr, 0);
        }
        CloseInput();
        if (fromChild_ >= 0) ::close(fromChild_);
    }

    bool Started() const { return pid_ > 0; }
    int Input() const { return toChild_; }
    void CloseInput() {
        if (toChild_ >= 0) ::close(toChild_);
        toChild_ = -1;
    }
    // SIGKILL to it and every process it started.
    void Kill() {
        if (pid_ > 0) ::kill(-pid_, SIGKILL);
    }

    // Appends what it writes next to `into`: Some; End once its output has ended; Silent when
    // it has written nothing within `timeoutMs`.
    Read ReadSome(std::string& into, int timeoutMs) {
        if (fromChild_ < 0) return Read::End;
        pollfd p{fromChild_, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        if (ready != 1) return Read::Silent;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fromChild_, buffer, sizeof buffer)) < 0 && errno == EINTR) {
        }
        if (n <= 0) return Read::End;
        into.append(buffer, static_cast<std::size_t>(n));
        return Read::Some;
    }
    // All it writes up to the end of its output; false if it fell silent for `timeoutMs` first.
    bool ReadToEnd(std::string& into, int timeoutMs) {
        for (;;) {
            switch (ReadSome(into, timeoutMs)) {
                case Read::Some:
                    break;
                case Read::End:
                    return true;
                case Read::Silent:
                    return false;
            }
        }
    }

    // Its wait status once it has ended. Within `limit`, or else it is killed with all it
    // started and `ended` (if given) is set false.
    int Wait(std::chrono::milliseconds limit = WaitLimit, bool* ended = nullptr) {
        if (status_) return *status_;
        int status = -1;
        const bool inTime = WaitUntil(
            [&] {
                const pid_t got = ::waitpid(pid_, &status, WNOHANG);
                return got != 0 && !(got < 0 && errno == EINTR);
            },
            limit);
        if (!inTime) {
            Kill();
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (ended != nullptr) *ended = inTime;
        status_ = status;
        return status;
    }

  private:
    static std::vector<std::string> Environment(const BoardRunStart& start) {
        std::vector<std::pair<std::string, std::optional<std::string>>> changes = start.env;
        changes.emplace_back("XDG_RUNTIME_DIR", start.runtime);
        // The lines the tests read are English unless a test asks for a language itself.
        bool language = false;
        for (const auto& change : start.env) language = language || change.first == "TRAINER_LANG";
        if (!language) changes.emplace_back("TRAINER_LANG", "en");
        std::vector<std::string> vars;
        for (char** var = environ; *var != nullptr; ++var) {
            const std::string entry = *var;
            const std::string name = entry.substr(0, entry.find('='));
            bool changed = false;
            for (const auto& change : changes) changed = changed || change.first == name;
            if (!changed) vars.push_back(entry);
        }
        for (const auto& [name, value] : changes) {
            if (value) vars.push_back(name + "=" + *value);
        }
        return vars;
    }
    static void CloseBoth(int fds[2]) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i] >= 0) ::close(fds[i]);
        }
    }

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::optional<int> status_;
};

}  // namespace testing_support
