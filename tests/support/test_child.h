#pragma once
// A test's forked child dies with the test: a test that times out (ctest kills it) or crashes
// leaves no child of its own running, holding a socket, a port file or a mount. The parent-death
// signal is sent when the thread that forked ends, so a child forked from a thread of the test
// must outlive that thread only as long as it may; the kernel also clears it when the child's
// credentials change, so a child that drops to another user sets it again (DieWithTest).

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace testing_support {

// In the child: SIGKILL once `parent` ends; if it has already gone, now.
inline void DieWithTest(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
}

// fork(), with the child set to die with the test.
inline pid_t ForkChild() {
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) DieWithTest(parent);
    return child;
}

// Runs a program (looked up in PATH) as a child of the test, with its standard output and error
// into `output`; its wait status, or -1 if it could not be started. No shell: the arguments
// reach the program as given.
inline int RunCapturing(const std::vector<std::string>& command, std::string& output) {
    output.clear();
    if (command.empty()) return -1;
    // Everything the child uses is made before the fork: a test may have threads running.
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    const pid_t child = ForkChild();
    if (child == 0) {
        ::dup2(pipefd[1], STDOUT_FILENO);
        ::dup2(pipefd[1], STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    if (child < 0) {
        ::close(pipefd[0]);
        return -1;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipefd[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipefd[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace testing_support
