#pragma once
// trainer-adapter-sim run for a test: the shipped firmware on the emulated chip, its pty's
// path, its switches set by lines on its stdin (each answered "ok" once the pins have them).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "port/linux/adapter_backend.h"

extern char** environ;

namespace testing_support {

// Waits long enough for an emulator that a loaded machine (two sanitizer builds beside the tests)
// holds back: what the tests check is the order and the values, never the time taken.
inline port::AdapterTiming Patient() {
    port::AdapterTiming t;
    t.handshakeMs = 30000;
    t.answerMs = 10000;
    t.writeMs = 30000;
    return t;
}

class EmulatedAdapter {
  public:
    explicit EmulatedAdapter(const std::vector<std::string>& options) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> args = {TRAINER_ADAPTER_SIM, TRAINER_ADAPTER_FIRMWARE};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toStdin_ = in[1];
        fromStdout_ = ::fdopen(out[0], "r");
        pty_ = Line();
    }
    ~EmulatedAdapter() {
        End(SIGTERM);
        if (toStdin_ >= 0) ::close(toStdin_);
        if (fromStdout_) std::fclose(fromStdout_);
    }
    EmulatedAdapter(const EmulatedAdapter&) = delete;
    EmulatedAdapter& operator=(const EmulatedAdapter&) = delete;

    // The pty's path; empty if the emulator did not start.
    const std::string& Pty() const { return pty_; }

    // Sets a switch ("dip 90", "status 5") and waits until the chip's pins have it.
    bool Say(const std::string& command) {
        const std::string line = command + "\n";
        if (::write(toStdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return false;
        return Line() == "ok";
    }

    // Ends the emulator with the signal (SIGKILL: as a plug pulled out) and reaps it.
    void End(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    std::string Line() {
        char line[512];
        if (!fromStdout_ || !std::fgets(line, sizeof line, fromStdout_)) return "";
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    pid_t pid_ = -1;
    int toStdin_ = -1;
    FILE* fromStdout_ = nullptr;
    std::string pty_;
};

}  // namespace testing_support
